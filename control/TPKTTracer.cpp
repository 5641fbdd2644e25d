/*
 * Accepts TCP connections and exchanges frames with them, each a short header with version and
 * total length followed by the payload. OnDataEvent collects header and payload in turn and hands
 * each payload to the receiver. While it runs, current_ names the connection being served, so a
 * Send made from OnReceive answers that peer alone; at other times Send goes to every connection.
 */
#include "control/TPKTTracer.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <iostream>
#include <iterator>

#include "control/SocketCalls.h"
#include "core/INet4Addr.h"

namespace {

constexpr int kBacklog = 1;
constexpr uint8_t kVersion = 3;
constexpr unsigned kMaxFrame = 0xFFFF;

}  // namespace

TPKTTracer::Receiver::~Receiver() = default;

TPKTTracer::TPKTTracer() : current_(connections_.end()) {}

TPKTTracer::~TPKTTracer() {
  for (Connection* c : connections_) delete c;
  connections_.clear();
  current_ = connections_.end();
}

// Asks the system for the bound port, so it also gives the real number after Listen(0). The result
// is 0 while nothing listens.
uint16_t TPKTTracer::port() const {
  INet4::Addr a;
  socklen_t len = INet4::Addr::Length();
  if (!listen_.descriptor() || getsockname(listen_.descriptor().get(), a.Sockaddr(), &len) != 0) return 0;
  return a.Port();
}

bool TPKTTracer::Listen(unsigned short port) {
  Fd s(Control::socketCalls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!s) return false;
  INet4::Addr any;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(port);
  if (bind(s.get(), any.Sockaddr(), INet4::Addr::Length()) != 0) return false;
  if (Control::socketCalls.listen(s.get(), kBacklog) != 0) return false;
  if (!Control::socketCalls.nonblock(s.get())) return false;
  listen_.Bind("TPKTTracer::OnEvent", &TPKTTracer::OnEvent, this);
  listen_.Schedule(s, POLLIN);
  return true;
}

void TPKTTracer::OnEvent(int fd, short revents) {
  if (!(revents & POLLIN)) return;
  // Accepts until nothing is pending or the listener is paused; the listener must be non-blocking,
  // or the last accept would stall the loop.
  for (;;) {
    INet4::Addr peer;
    socklen_t len = INet4::Addr::Length();
    Fd s(accept4(fd, peer.Sockaddr(), &len, SOCK_CLOEXEC));
    if (!s) {
      int error = errno;
      if (backOff_.Failed(listen_, error, true) == Control::AcceptBackOff::Next::Again) continue;
      return;
    }
    std::clog << "ACP connection open from " << peer << std::endl;
    // The reads carry no flag against waiting, so a connection that cannot be made non-blocking is
    // not kept.
    if (!Control::socketCalls.nonblock(s.get())) continue;
    Connection* c = new Connection;
    c->event.Bind("TPKTTracer::OnDataEvent", &TPKTTracer::OnDataEvent, this);
    c->event.Schedule(s, POLLIN);
    connections_.push_back(c);
  }
}

TPKTTracer::Connections::iterator TPKTTracer::FindConnection(int fd) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it)
    if ((*it)->event.descriptor().get() == fd) return it;
  return connections_.end();
}

void TPKTTracer::CloseConnection(Connections::iterator it) {
  if (it == connections_.end()) return;
  // Resetting current_ ends the loop in OnDataEvent and keeps Send from using an erased entry.
  if (it == current_) current_ = connections_.end();
  Connection* c = *it;
  connections_.erase(it);
  delete c;
}

void TPKTTracer::OnDataEvent(int fd, short revents) {
  current_ = FindConnection(fd);
  if (current_ == connections_.end()) return;
  if (revents & (POLLERR | POLLHUP)) {
    CloseConnection(current_);
    return;
  }
  while (current_ != connections_.end()) {
    Connection* c = *current_;
    ssize_t n = recv(fd, c->buffer + c->received, c->expected - c->received, MSG_NOSIGNAL);
    if (n == 0) {
      CloseConnection(current_);
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) CloseConnection(current_);
      break;
    }
    c->received += static_cast<unsigned>(n);
    // The frame is still incomplete: received keeps the count, and the next event goes on from
    // there.
    if (c->received < c->expected) break;
    c->received = 0;
    if (c->header) {
      // The length is big-endian and includes the header: bytes 0x01 0x2C give 300, of which
      // header_size is subtracted for the payload. The upper bound limits what is then read into
      // the buffer.
      unsigned length = (unsigned(c->buffer[2]) << 8) | c->buffer[3];
      if (c->buffer[0] != kVersion || c->buffer[1] != 0 || length < header_size ||
          length > header_size + max_payload) {
        CloseConnection(current_);
        break;
      }
      if (length == header_size) continue;  // an empty frame is skipped
      c->header = false;
      c->expected = length - header_size;
      continue;
    }
    unsigned length = c->expected;
    // The state is made ready for the next header before the receiver runs, because its answer may
    // close and delete this connection; c must not be used after that call.
    c->header = true;
    c->expected = header_size;
    if (receiver_) receiver_->OnReceive(c->buffer, length);
  }
  current_ = connections_.end();
}

void TPKTTracer::Send(void const* data, unsigned int length) {
  // Keeps the total within the 16-bit length field; a longer payload is dropped without a message.
  if (length > kMaxFrame - header_size) return;
  unsigned total = length + header_size;
  uint8_t header[header_size] = {kVersion, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  iovec pieces[2] = {{header, header_size}, {const_cast<void*>(data), length}};
  msghdr m{};
  m.msg_iov = pieces;
  m.msg_iovlen = 2;
  // A frame that does not go out whole costs the peer its connection.
  auto sendTo = [&](Connections::iterator it) {
    ssize_t n = sendmsg((*it)->event.descriptor().get(), &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) return;
    if (n != static_cast<ssize_t>(total)) CloseConnection(it);
  };
  if (current_ != connections_.end()) {
    sendTo(current_);
    return;
  }
  for (auto it = connections_.begin(); it != connections_.end();) {
    // Fetched first, since sendTo may erase the entry that it points to.
    auto next = std::next(it);
    sendTo(it);
    it = next;
  }
}
