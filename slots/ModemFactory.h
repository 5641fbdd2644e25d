// ModemFactory: the factory of the "modem" slots. It counts the analog
// modems of the DSP modem driver ("/dev/mctl") and lists the free digital
// modems, the point-to-point generic-HDLC interfaces "hdlc0", "hdlc1", ...
// A request for digital data modes gets a digital modem (HdlcModemSlot)
// while an interface is free, any other a DSP modem (DspModemSlot). An
// interface whose channel still feeds a line the switch is retrying (its
// slot's disconnect was refused) is not free until the retry gets through:
// the next modem on it would be heard on that line.
//
// It also owns the local listening socket (127.0.0.1 port 52000) of the
// dial-up authentication program and its connections (AuthClient), and
// routes the records between them and the modem slots by session: a record
// to the slot that holds its session's modem or interface now (unless that
// session has ended for its connection), a reply to the connection that
// holds the session. A call's session is held by the first connection
// that logs in for it: a login from another connection while that one is
// open is refused with a line. The connections are capped
// (kMaxAuthClients): at the cap a new connection takes the place of one
// that serves no call (every session it spoke for has ended, no login
// since), the one idle longest first, once what it has sent is read: one
// that a login binds then, or with a record part-way, stays. The new one
// is refused only when there is none. Connections coming and going, bad record lengths and records for
// sessions no slot has are logged a few lines a second each, the rest
// counted.
//
// A DSP modem given to a fax program stays allocated until the program has
// ended: the factory keeps a duplicate of the modem's control descriptor
// until the child wait reports the program's end (LendModem), whether or
// not the slot is still there, so the driver hands that modem to no other
// call meanwhile. A program whose slot has gone is ended (EndLentModem), so
// that the modem comes back within a bound.
#ifndef MOLVANE_SLOTS_MODEMFACTORY_H
#define MOLVANE_SLOTS_MODEMFACTORY_H

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "control/SocketCalls.h"
#include "core/Event.h"
#include "core/INet4Addr.h"
#include "core/LineBudget.h"
#include "core/Timer.h"
#include "slots/AuthRecord.h"
#include "slots/SlotFactory.h"

class AuthClient;
class DspModemSlot;
class HdlcModemSlot;
class ModemSlot;

class ModemFactory : public SlotFactory {
 public:
  static constexpr uint16_t kAuthPort = 52000;
  static constexpr int kAuthBacklog = 64;
  // The link needs one connection per modem call, and calls are bounded by
  // the 4 E1 trunks' 120 bearer channels. Each connection holds two
  // descriptors, so the cap keeps the link to 256 of the daemon's 1024 and
  // leaves the rest to devices, media and the controller. A connection
  // beyond it takes the place of one that serves no call (MakeRoom), or is
  // closed at once.
  static constexpr size_t kMaxAuthClients = 128;
  // Connections taken in one pass; the rest wait in the backlog for the
  // next (the listener stays ready).
  static constexpr unsigned kAcceptsPerPass = 16;
  // Each line about the link's peers (a connection, its end, a bad record
  // length, a record for an unknown session): this many, then the rest are
  // counted and the count written once a second while they go on.
  static constexpr unsigned kPeerLines = 10;
  static constexpr unsigned kUnknownLines = kPeerLines;
  static constexpr unsigned kUnknownPeriodMs = LineBudget::kPeriodMs;
  // A listening socket that cannot be bound or set up is tried again after
  // this pause.
  static constexpr unsigned kAuthRetryMs = 5000;
  // Interfaces "hdlc0".."hdlc255" are looked at.
  static constexpr int kMaxHdlcInterfaces = 256;
  // A program lent a modem is left alone this long after its slot went
  // (EndLentModem); with the grace after SIGHUP, the modem is back within
  // 8 s.
  static constexpr unsigned kLentEndMs = 3000;

  // Enumerates the modems, then opens the authentication socket.
  ModemFactory();
  // Closes the listening socket and the connections; deletes no slot.
  ~ModemFactory() override;

  const char* GetName() const override { return "Modem"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Enumerates again; `modem` = DSP modems, `digital-modems` = free
  // interfaces.
  void Query(LGCP::Resources& resources) override;

  void IQuery();
  void update_modemDevices();
  // Lists the point-to-point "hdlc%d" interfaces not held by a digital
  // modem.
  void update_hdlcDevices();
  // Opens the listening socket; when that fails, tries again on a timer.
  void Init();
  void OnSocketEvent(int fd, short revents);

  // Called by the slots' unbind(): the factory forgets the slot and its
  // session ends for the connections (ForgetSession); a digital modem's interface
  // goes back to the end of the free list, or waits for the switch while its
  // channel still feeds a line.
  void ReleaseModemSlot(DspModemSlot* slot);
  void ReleaseModemSlot(HdlcModemSlot* slot);
  // A slot gave up the modem or interface of session: it ends for every
  // connection that spoke for it (AuthClient::EndSession).
  void ForgetSession(int32_t session);
  // The modem slot that holds the modem or interface of session now, or
  // null (always for Auth::kNoSession).
  ModemSlot* FindModemByDsp(int number) const;

  // A whole record from a connection. A login binds the connection to its
  // session (AuthClient::Login), unless another open connection holds the
  // session of a slot (Holder): then it is refused with a line and reaches
  // no slot. A record reaches a slot only when the connection routes its
  // session (AuthClient::Routes).
  void OnAuth(AuthClient& from, attr const* record);
  // To the slot that holds the record's session, else the line "receive
  // auth request for unknown session".
  void OnAuth(attr const* record);
  // Sends a record on the connection whose login for the record's session
  // is newest (AuthClient::Owns); false when there is none or the write
  // failed.
  bool SendAuth(attr const* record);
  // The order of a login just received (1, 2, ...).
  uint64_t NextLoginOrder() { return ++logins_; }
  // A connection has ended: the factory forgets and deletes it.
  void OnAuthSocketDisconnect(AuthClient* client);
  // A connection sent a length word outside 4..512 (it is closed).
  void OnBadRecordLength(INet4::Addr const& peer, uint32_t length);
  // The order of a whole record just received (1, 2, ...): the connection
  // whose last record has the lowest has been idle longest.
  uint64_t NextRecordOrder() { return ++records_; }

  // The modem (its control descriptor control) goes to the program pid:
  // a duplicate of the descriptor is kept until the program has ended.
  void LendModem(Fd const& control, int modem, int pid);
  // The slot of the program pid on modem is gone: a program that has not
  // ended kLentEndMs later gets SIGHUP, and SIGKILL when it has not ended
  // ModemSlot::kTerminateTimeoutMs after that.
  void EndLentModem(int modem, int pid);
  // The modems kept for programs still running.
  std::vector<int> lentModems() const;

  // "modem[" DSP modem count "," modem slots "]: ".
  void PutHeader(std::ostream& os) const;

  int modemCount() const { return modemCount_; }
  std::list<std::string> const& freeInterfaces() const { return freeInterfaces_; }
  std::list<ModemSlot*> const& modemSlots() const { return modemSlots_; }
  std::list<DspModemSlot*> const& dspModemSlots() const { return dspModemSlots_; }
  std::list<HdlcModemSlot*> const& hdlcModemSlots() const { return hdlcModemSlots_; }
  std::list<AuthClient*> const& authClients() const { return authClients_; }
  Fd const& listener() const { return listener_; }
  Event const& listenerEvent() const { return event_; }
  // Whether a failed listening socket waits for its next try.
  bool authRetryPending() const { return retry_.is_set(); }

 private:
  // One try at the listening socket; false when a step failed (said on the
  // error stream when verbose).
  bool OpenListener(bool verbose);
  void OnRetry(Timer*);
  void CloseListener();
  // At the cap: closes the connection that serves no call and has been
  // idle longest, to take one from peer; each candidate's pending input is
  // read first, and one that a login binds, or that holds a record
  // part-way, is passed over. False when every connection may still serve
  // a call.
  bool MakeRoom(INet4::Addr const& peer);
  // The open connection other than other that holds session, a slot's,
  // for its replies; null when none.
  AuthClient const* Holder(int32_t session, AuthClient const& other) const;
  // The interfaces of retried_ whose channel the switch has let go join the
  // free list.
  void Reclaim();
  // A count line: "<what>: <count> more not logged".
  void Unlogged(std::ostream& os, char const* what, unsigned long count) const;

  std::list<DspModemSlot*> dspModemSlots_;
  std::list<HdlcModemSlot*> hdlcModemSlots_;
  std::list<ModemSlot*> modemSlots_;
  int modemCount_ = 0;
  Fd listener_;
  Event event_;
  std::list<AuthClient*> authClients_;
  std::list<std::string> freeInterfaces_;
  // Interfaces given back whose channel the switch still retries.
  std::list<std::pair<std::string, int>> retried_;
  Control::AcceptBackOff backOff_;
  Timer retry_;
  class LentModem;
  std::list<std::unique_ptr<LentModem>> lent_;
  // Refusals at the cap are said once until a connection is taken again.
  bool refusing_ = false;
  uint64_t logins_ = 0;
  uint64_t records_ = 0;
  LineBudget incomingLines_;
  LineBudget disconnectedLines_;
  LineBudget badLengthLines_;
  LineBudget unknownLines_;
  LineBudget refusedLines_;
  LineBudget takenLines_;
};

#endif
