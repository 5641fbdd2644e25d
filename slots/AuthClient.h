// AuthClient: one accepted connection of the dial-up authentication
// program. It cuts the incoming byte stream into records, hands each whole
// record to its ModemFactory and writes records back. It keeps the
// sessions it spoke for (logged in for, or sent a record that reached their
// slot), each live or ended: once the slot of a session gives up its modem
// or interface, the session is ended for every connection that spoke for
// it, and their records for it reach no slot until their next login for
// it; their other sessions stay live. A connection whose every session
// has ended serves no call: its records reach no slot until its next
// login. A reply finds its connection by the session of the connection's
// newest login, while that session is live for it. One
// readiness report reads at most kReadBudget bytes, so a peer that keeps the
// connection full cannot hold the loop; a connection that has not brought
// one whole record within kLoginTimeoutMs of its accept is closed. The
// factory owns it; it is deleted only through the factory, and never while
// one of its own operations runs (busy depth).
#ifndef MOLVANE_SLOTS_AUTHCLIENT_H
#define MOLVANE_SLOTS_AUTHCLIENT_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/Event.h"
#include "core/INet4Addr.h"
#include "core/Timer.h"
#include "slots/AuthRecord.h"

class ModemFactory;

class AuthClient {
 public:
  // Bytes read for one readiness report at most: one buffer's worth. The
  // rest stays readable and is read on the next pass of the loop.
  static constexpr size_t kReadBudget = Auth::kMaxRecord;
  // The program sends its login at once; a connection still without a whole
  // record this long after its accept is closed.
  static constexpr unsigned kLoginTimeoutMs = 10000;

  AuthClient(Fd fd, INet4::Addr const& peer, ModemFactory& factory);
  ~AuthClient();
  AuthClient(AuthClient const&) = delete;
  AuthClient& operator=(AuthClient const&) = delete;

  // Starts watching for input and the wait for the first record.
  void Activate();
  // Reads what the socket holds now, as a readiness report would (whole
  // records go to the factory). Whether it holds part of a record then, in
  // its buffer or left unread past the budget. The connection may be gone
  // (deleted) on return.
  bool TakePending();
  // Writes the whole record; false (and the connection ends) when a write
  // fails or would block; false alone when the connection is closed or the
  // record's length word is outside 12..512.
  bool Send(attr const* record);
  void OnSocketEvent(int fd, short revents);
  // Closes the socket and stops watching; the object stays.
  void OnDisconnect();
  // With the socket closed and no operation running: hands the connection
  // to ModemFactory::OnAuthSocketDisconnect, which deletes it.
  void CheckDisconnect();

  // The session word of the last whole record received, -1 before the first.
  int32_t session() const { return session_; }
  // Whether replies of session may go here: its newest login was for that
  // session (never Auth::kNoSession) and the session is live for it.
  bool Owns(int32_t session) const;
  // The factory's order of its newest login, 0 before the first.
  uint64_t loginOrder() const { return loginOrder_; }
  // The session of its newest login (Auth::kNoSession before the first).
  int32_t loginSession() const { return loginSession_; }
  // The factory's order of its last whole record, 0 before the first.
  uint64_t recordOrder() const { return recordOrder_; }
  // A login for session, of the factory's order: the session is live for
  // it and its replies come here. The session of the previous login is no
  // longer one it spoke for when unheld (no slot holds it).
  void Login(int32_t session, uint64_t order, bool previousUnheld);
  // A record of it reached the slot of session: the session is live for it
  // unless it has ended for it.
  void Spoke(int32_t session);
  // The slot of session gave it up: ended for this connection, if it spoke
  // for it. Whether it was live until now.
  bool EndSession(int32_t session);
  // Whether its records for session may reach a slot: it serves a call (or
  // has not spoken for one yet) and session has not ended for it.
  bool Routes(int32_t session) const;
  // It serves no call: it spoke for a session and every session it spoke
  // for has ended.
  bool forgotten() const;
  INet4::Addr const& peer() const { return peer_; }
  bool connected() const { return static_cast<bool>(fd_); }

  // The factory's prefix.
  void PutHeader(std::ostream& os) const;

 private:
  // Reads what the socket holds, up to kReadBudget bytes; whole records go
  // to the factory. True when it stopped at the budget with the socket
  // still open (input may be left).
  bool ReadInput();
  // No whole record within kLoginTimeoutMs: the connection ends.
  void OnLoginTimeout(Timer*);

  Event event_;
  Fd fd_;
  INet4::Addr peer_;
  int busy_ = 0;
  AuthBuffer buffer_;
  ModemFactory& factory_;
  int32_t session_ = -1;
  int32_t loginSession_ = Auth::kNoSession;
  uint64_t loginOrder_ = 0;
  uint64_t recordOrder_ = 0;
  // Sessions it spoke for; ended: the slot gave it up since. At most one
  // entry no slot holds and is live (its newest login's), so the list is
  // bounded by the sessions slots can hold.
  struct Spoken {
    int32_t session;
    bool ended;
  };
  std::vector<Spoken> spoken_;
  Spoken* find(int32_t session);
  Spoken const* find(int32_t session) const;
  Timer loginTimer_;
};

#endif
