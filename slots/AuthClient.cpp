/*
 * Cuts one authentication connection's input into records and tracks which sessions it speaks for.
 * Readiness reports and TakePending both go through ReadInput, which passes each whole record to
 * the factory's OnAuth. Closing and deletion are separate steps: OnDisconnect only closes, and an
 * operation that raised busy_ calls CheckDisconnect once the count is back at zero, which may
 * delete the object. Routes judges incoming records by spoken_, while Owns judges replies by the
 * newest login as well.
 */
#include "slots/AuthClient.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/Log.h"
#include "slots/ModemFactory.h"

AuthClient::AuthClient(Fd fd, INet4::Addr const& peer, ModemFactory& factory)
    : fd_(std::move(fd)), peer_(peer), factory_(factory) {
  event_.Bind("AuthClient::OnSocketEvent", &AuthClient::OnSocketEvent, this);
}

AuthClient::~AuthClient() {
  loginTimer_.reset();
  event_.Release();
  fd_.close();
}

void AuthClient::Activate() {
  event_.Schedule(fd_, POLLIN);
  loginTimer_.set(kLoginTimeoutMs, &AuthClient::OnLoginTimeout, this);
}

void AuthClient::OnLoginTimeout(Timer*) {
  Log::error(*this) << "auth client " << peer_ << ": no record within " << kLoginTimeoutMs << " ms, closed."
                    << std::endl;
  ++busy_;
  OnDisconnect();
  if (--busy_ == 0) CheckDisconnect();
}

bool AuthClient::TakePending() {
  ++busy_;
  bool const left = ReadInput();
  // Worked out before CheckDisconnect, which may delete this object; after that call only locals
  // may be used.
  bool const holding = fd_ && (left || buffer_.fill() > 0);
  if (--busy_ == 0) CheckDisconnect();
  return holding;
}

void AuthClient::PutHeader(std::ostream& os) const { factory_.PutHeader(os); }

bool AuthClient::Send(attr const* record) {
  ++busy_;
  bool sent = false;
  const size_t length = record->length();
  if (fd_ && length >= Auth::kHeaderSize && length <= Auth::kMaxRecord) {
    size_t done = 0;
    while (done < length) {
      ssize_t n = ::send(fd_.get(), record->bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // A full socket ends the loop like any other error. Part of the record may be out already,
      // and the peer could not tell where the next one starts, so the connection is closed below.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    sent = done == length;
    if (!sent) OnDisconnect();
  }
  if (--busy_ == 0) CheckDisconnect();
  return sent;
}

void AuthClient::OnSocketEvent(int, short revents) {
  ++busy_;
  // Input reported with a hang-up is read first: the peer's last record
  // (accounting at the end of a call) comes just before it closes. When
  // the budget left input unread, the hang-up waits for the next pass.
  bool left = (revents & POLLIN) && ReadInput();
  if (fd_ && !left && (revents & (POLLERR | POLLHUP | POLLNVAL))) OnDisconnect();
  if (--busy_ == 0) CheckDisconnect();
}

bool AuthClient::ReadInput() {
  size_t budget = kReadBudget;
  while (fd_) {
    if (budget == 0) return true;
    // The budget caps the read as well as the buffer's need: after a 100-byte record 412 of the
    // 512 bytes remain, so a longer second record is finished on a later pass.
    ssize_t n = ::read(fd_.get(), buffer_.space(), std::min(buffer_.missing(), budget));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) OnDisconnect();
      return false;
    }
    if (n == 0) {
      OnDisconnect();
      return false;
    }
    budget -= static_cast<size_t>(n);
    switch (buffer_.Received(static_cast<size_t>(n))) {
      case AuthBuffer::Step::More:
        break;
      case AuthBuffer::Step::Bad:
        factory_.OnBadRecordLength(peer_, buffer_.record().length());
        OnDisconnect();
        return false;
      case AuthBuffer::Step::Complete:
        loginTimer_.reset();
        // Session and order are set before OnAuth, so they describe this record while the factory
        // handles it. If the connection is closed during that call, the loop's fd_ test ends the
        // reading.
        session_ = buffer_.record().session();
        recordOrder_ = factory_.NextRecordOrder();
        factory_.OnAuth(*this, &buffer_.record());
        break;
    }
  }
  return false;
}

AuthClient::Spoken* AuthClient::find(int32_t session) {
  for (Spoken& s : spoken_)
    if (s.session == session) return &s;
  return nullptr;
}

AuthClient::Spoken const* AuthClient::find(int32_t session) const {
  for (Spoken const& s : spoken_)
    if (s.session == session) return &s;
  return nullptr;
}

bool AuthClient::Owns(int32_t session) const {
  Spoken const* s = find(session);
  return loginOrder_ != 0 && session != Auth::kNoSession && loginSession_ == session && s && !s->ended;
}

void AuthClient::Login(int32_t session, uint64_t order, bool previousUnheld) {
  // After a login for 5, one for 7 with previousUnheld drops the live entry for 5; if a slot holds
  // 5, both stay. An ended entry is kept in either case.
  if (loginOrder_ != 0 && loginSession_ != session && previousUnheld) {
    // Bound by its login alone: no slot has held it since.
    spoken_.erase(std::remove_if(spoken_.begin(), spoken_.end(),
                                 [this](Spoken const& s) { return s.session == loginSession_ && !s.ended; }),
                  spoken_.end());
  }
  loginSession_ = session;
  loginOrder_ = order;
  // A login without a session still replaces the newest one, so Owns is false for every session
  // until a login names one.
  if (session == Auth::kNoSession) return;
  if (Spoken* s = find(session))
    s->ended = false;
  else
    spoken_.push_back({session, false});
}

// An entry that has ended stays ended here; only Login makes it live again.
void AuthClient::Spoke(int32_t session) {
  if (session != Auth::kNoSession && !find(session)) spoken_.push_back({session, false});
}

bool AuthClient::EndSession(int32_t session) {
  Spoken* s = find(session);
  if (!s || s->ended) return false;
  s->ended = true;
  return true;
}

// With 5 ended and 7 live, 5 is refused while 7 and a session not yet spoken for pass. Once 7 ends
// too, every session is refused.
bool AuthClient::Routes(int32_t session) const {
  Spoken const* s = find(session);
  return !forgotten() && !(s && s->ended);
}

bool AuthClient::forgotten() const {
  // Stays false for an empty list, so a new connection can still route its first record.
  bool ended = false;
  for (Spoken const& s : spoken_) {
    if (!s.ended) return false;
    ended = true;
  }
  return ended;
}

void AuthClient::OnDisconnect() {
  loginTimer_.reset();
  fd_.close();
  event_.Release();
}

void AuthClient::CheckDisconnect() {
  if (busy_ == 0 && !fd_) factory_.OnAuthSocketDisconnect(this);
}
