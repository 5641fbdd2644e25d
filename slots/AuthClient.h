// AuthClient: one accepted connection of the dial-up authentication
// program. It cuts the incoming byte stream into records, hands each whole
// record to its ModemFactory and writes records back. A reply finds its
// connection by the session of the connection's newest login; once the slot
// of that session gives up its modem or interface, the factory forgets the
// connection: it owns no session and its records reach no slot until its
// next login, which binds it to that login's session anew. One
// readiness report reads at most kReadBudget bytes, so a peer that keeps the
// connection full cannot hold the loop; a connection that has not brought
// one whole record within kLoginTimeoutMs of its accept is closed. The
// factory owns it; it is deleted only through the factory, and never while
// one of its own operations runs (busy depth).
#ifndef MOLVANE_SLOTS_AUTHCLIENT_H
#define MOLVANE_SLOTS_AUTHCLIENT_H

#include <cstdint>
#include <ostream>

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
  // session (never Auth::kNoSession) and it is not forgotten.
  bool Owns(int32_t session) const;
  // The factory's order of its newest login, 0 before the first.
  uint64_t loginOrder() const { return loginOrder_; }
  // The factory's order of its last whole record, 0 before the first.
  uint64_t recordOrder() const { return recordOrder_; }
  // Whether it spoke for session (its newest login or its last record).
  bool BoundTo(int32_t session) const;
  // Its call has ended: it owns no session and its records reach no slot
  // until its next login.
  void Forget() { forgotten_ = true; }
  bool forgotten() const { return forgotten_; }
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
  bool forgotten_ = false;
  Timer loginTimer_;
};

#endif
