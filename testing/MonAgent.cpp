/*
 * Serves TCP connections on loopback, cuts the byte stream into frames, records each one and
 * writes a success answer to the commands it decodes. The loop's events and pump() both end in
 * accept() and read(), so a test can drive it either way. Closed connections stay in connections_
 * with an empty descriptor, which open(), read() and the senders check first. Split answers wait
 * in each connection's queue and leave through sendDue(), which read() and pump() call.
 */
#include "testing/MonAgent.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <utility>

#include "asn1/CoderEnv.h"
#include "asn1/schema/MON.h"
#include "core/MuxTime.h"

struct MonAgent::Connection {
  int number = 0;
  Fd fd;
  Event event;
  std::string buffer;
  // Parts of split answers, each with the steady-clock millisecond it is due.
  std::deque<std::pair<int64_t, std::string>> due;
};

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

MonAgent::MonAgent(uint16_t port) {
  listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int one = 1;
  // Lets a given port be bound again soon after an earlier agent on it closed.
  setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_.get(), 8) != 0)
    abort();
  // With port 0 the kernel picks one, so the real number is read back.
  socklen_t len = sizeof a;
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptEvent_.Bind("MonAgent::OnAccept", &MonAgent::OnAccept, this);
  acceptEvent_.Schedule(listener_, POLLIN);
}

MonAgent::~MonAgent() = default;

std::string MonAgent::address() const { return "127.0.0.1:" + std::to_string(port_); }

int MonAgent::open() const {
  int n = 0;
  for (auto const& c : connections_)
    if (c->fd) ++n;
  return n;
}

void MonAgent::OnAccept(int, short) { accept(); }

void MonAgent::accept() {
  for (;;) {
    int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener does not block, so a failure here normally means the queue is empty.
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->number = accepted++;
    c->fd = Fd(fd);
    // The vector holds pointers, so the Connection stays in place when it grows and Reader's
    // pointer stays valid.
    Connection* raw = c.get();
    struct Reader : Event::Handler {
      Reader(MonAgent* a, Connection* c) : agent(a), conn(c) {}
      void Invoke(int, short) override { agent->read(*conn); }
      MonAgent* agent;
      Connection* conn;
    };
    c->event.Bind(new Reader(this, raw));
    c->event.Schedule(c->fd, POLLIN);
    connections_.push_back(std::move(c));
  }
}

void MonAgent::read(Connection& c) {
  if (!c.fd) return;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The event goes before the descriptor closes; whole frames already buffered are still
      // recorded below, but not answered.
      c.event.Release();
      c.fd.close();
    }
    break;
  }
  while (c.buffer.size() >= 4) {
    // The length counts its own four-byte header: 00 1A is 26, a payload of 22; an incomplete
    // frame waits for more data.
    size_t len = (static_cast<unsigned char>(c.buffer[2]) << 8) | static_cast<unsigned char>(c.buffer[3]);
    if (len < 4 || c.buffer.size() < len) break;
    Received r;
    r.connection = c.number;
    r.at = Mux::milliseconds();
    r.payload = c.buffer.substr(4, len - 4);
    c.buffer.erase(0, len);
    auto message = std::make_shared<MON::Message>();
    ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
    if (ASN1::decode(r.payload.data(), r.payload.data() + r.payload.size(), &env, *message, true))
      r.message = message;
    // Recorded before the checks, so undecoded and unanswered frames show up too.
    received.push_back(r);
    if (!answer || !r.message || !c.fd) continue;
    MON::Command const* command = r.message->get_pdu().get_command();
    if (!command) continue;
    MON::Message reply;
    MON::Response& response = reply.get_pdu().select_response();
    if (auto const* set = command->get_snmp_set()) {
      MON::SnmpSetResponses& all = response.select_snmp_set();
      // One result per command, each with that command's uniq.
      for (auto const& one : set->get_commands()) {
        MON::SnmpSetResponse each;
        each.set_uniq(one.get_uniq().getValue());
        each.get_response().select_success();
        all.get_responses().push_back(each);
      }
    } else if (command->get_snmp_trapsink_set()) {
      response.select_snmp_trapsink_set().select_success();
    } else {
      response.select_ping().select_success();
    }
    std::vector<char> out;
    if (!ASN1::encode(reply, &env, std::back_inserter(out))) continue;
    size_t total = out.size() + 4;
    std::string frame{3, 0, static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
    frame.append(out.data(), out.size());
    if (splitMs <= 0) {
      ::send(c.fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
      continue;
    }
    // Never earlier than the last queued part: with splitMs 50, answers at 1000 and 1010 give
    // headers at 1000 and 1050, bodies at 1050 and 1100.
    int64_t const at = std::max(steadyMs(), c.due.empty() ? 0 : c.due.back().first);
    c.due.emplace_back(at, frame.substr(0, 4));
    c.due.emplace_back(at + splitMs, frame.substr(4));
  }
  sendDue(c);
}

void MonAgent::sendDue(Connection& c) {
  int64_t const now = steadyMs();
  // Due times never decrease along the queue, so the first part not yet due ends the work.
  while (c.fd && !c.due.empty() && c.due.front().first <= now) {
    std::string const& part = c.due.front().second;
    ::send(c.fd.get(), part.data(), part.size(), MSG_NOSIGNAL);
    c.due.pop_front();
  }
}

void MonAgent::pump(int waitMs) {
  std::vector<pollfd> fds;
  fds.push_back({listener_.get(), POLLIN, 0});
  for (auto const& c : connections_)
    if (c->fd) fds.push_back({c->fd.get(), POLLIN, 0});
  if (::poll(fds.data(), fds.size(), waitMs) > 0) {
    accept();
    // Every connection is tried; recv returns at once where nothing waits.
    for (size_t i = 0; i < connections_.size(); ++i) read(*connections_[i]);
  }
  // Done even when nothing arrived, so a waiting body still goes out; poll does not wake for it,
  // so it can leave up to waitMs late.
  for (auto const& c : connections_) sendDue(*c);
}

void MonAgent::dropConnections() {
  for (auto& c : connections_) {
    c->event.Release();
    c->fd.close();
  }
}

void MonAgent::sendFrame(std::string const& payload) {
  // The header's 16-bit length limits the payload to 65531 bytes.
  size_t total = payload.size() + 4;
  std::string frame{3, 0, static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
  frame += payload;
  sendBytes(frame);
}

void MonAgent::sendBytes(std::string const& bytes) {
  // Newest first, skipping closed ones; with none open nothing is sent.
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if (!(*it)->fd) continue;
    int const fd = (*it)->fd.get();
    size_t sent = 0;
    // Real time: a manual loop clock would never end the wait.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < bytes.size() && std::chrono::steady_clock::now() < end) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Short waits let the loop recheck its ten-second end.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
    return;
  }
}

void MonAgent::send(MON::Message const& message) {
  std::vector<char> out;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (ASN1::encode(message, &env, std::back_inserter(out))) sendFrame(std::string(out.data(), out.size()));
}
