/*
 * Speaks length-framed ASN.1 messages over one non-blocking TCP socket. Outgoing values are
 * encoded, given a four-byte header and pushed through sendBytes. Incoming bytes collect in in_,
 * where fill cuts them into payloads queued in frames_; the receive methods take them from there
 * in order of arrival. Each blocking receive goes through wait, which reads and tests a condition
 * until it holds, time runs out or the peer closes. Nothing reads in the background: data moves
 * only while a method is being called.
 */
#include "testing/ControllerClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "core/Hex.h"

namespace {

constexpr size_t headerSize = 4;
constexpr int pollSliceMs = 5;

// Steady clock, so a change of the system time cannot stretch or cut a deadline.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ControllerClient::~ControllerClient() { close(); }

// Any earlier connection is dropped first, even when this attempt then fails. Only a success
// resets peerClosed_ and discards old bytes and frames, so after a failure the frames already
// queued can still be taken.
bool ControllerClient::connect(uint16_t port, char const* host, int timeoutMs) {
  close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Before the connect: the window it offers follows it.
  if (receiveBuffer_ > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer_, sizeof receiveBuffer_);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_aton(host, &a.sin_addr) == 0) {
    ::close(fd);
    return false;
  }
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome. On
    // a time-out r stays -1 and the socket is closed below.
    if (::poll(&p, 1, timeoutMs) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      r = err == 0 ? 0 : -1;
    }
  }
  if (r != 0) {
    ::close(fd);
    return false;
  }
  int one = 1;
  // Sends small frames at once instead of holding them back until earlier data is acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  peerClosed_ = false;
  in_.clear();
  frames_.clear();
  return true;
}

// Leaves frames_ and peerClosed_ as they are, so frames that were complete before the close can
// still be received. May be called repeatedly.
void ControllerClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ControllerClient::localName() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
  return std::string(inet_ntoa(a.sin_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

bool ControllerClient::send(ASN1::AbstractData const& value) {
  std::vector<char> out;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(value, &env, std::back_inserter(out))) return false;
  return sendPayload(std::string(out.begin(), out.end()));
}

bool ControllerClient::sendPayload(std::string const& payload) { return sendBytes(frame(payload)); }

// Handles partial writes, with about two seconds for the whole of bytes. On false, a first part
// may already have gone out, leaving the peer in the middle of a frame.
bool ControllerClient::sendBytes(std::string const& bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  int64_t deadline = nowMs() + 2000;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && nowMs() < deadline) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, pollSliceMs);
      // With the peer's loop in this same process, only running it empties the full socket buffer;
      // without this the send would wait until its deadline.
      if (idle) idle();
      continue;
    }
    return false;
  }
  return true;
}

// The result tells whether bytes came, not whether a frame is complete: half a frame gives true
// and stays in in_ for the next call.
bool ControllerClient::fill(int waitMs) {
  if (fd_ < 0 || peerClosed_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, waitMs) != 1) return false;
  bool got = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      got = true;
      continue;
    }
    // Zero is the peer's orderly close; errors other than "nothing now" or an interruption, such
    // as a reset, count as closed too. Bytes read before it are still cut into frames below.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peerClosed_ = true;
    break;
  }
  // Cut complete frames off the buffer.
  while (in_.size() >= headerSize) {
    // The length is big-endian and counts the header: 03 00 00 09 announces five payload bytes.
    size_t len = (static_cast<unsigned char>(in_[2]) << 8) | static_cast<unsigned char>(in_[3]);
    // Without this, len - headerSize would wrap around below zero, and a length of 0 would erase
    // nothing and loop forever.
    if (len < headerSize) len = headerSize;  // a broken header: take it as an empty frame
    if (in_.size() < len) break;
    frames_.push_back(in_.substr(headerSize, len - headerSize));
    in_.erase(0, len);
  }
  return got;
}

size_t ControllerClient::framesReady() {
  while (fill(0)) {
  }
  return frames_.size();
}

// Tests done at least once, even with a timeout of 0, and always after reading what has already
// arrived.
bool ControllerClient::wait(std::function<bool()> const& done, int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    framesReady();
    if (done()) return true;
    // Nothing more can arrive, so waiting out the time is pointless; frames already queued may
    // still satisfy done.
    if (peerClosed_ || fd_ < 0) return done();
    int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    if (idle) {
      // No sleeping in poll here: the answer may depend on work that idle itself does on this
      // thread.
      idle();
      fill(0);
    } else {
      // Sleeps at most 100 ms a round, less near the deadline: with 30 ms left it polls for 30.
      // Arriving bytes end the sleep early.
      fill(static_cast<int>(left < pollSliceMs * 20 ? left : pollSliceMs * 20));
    }
  }
}

bool ControllerClient::takeFrame(std::string& payload) {
  if (frames_.empty()) return false;
  payload = frames_.front();
  frames_.pop_front();
  // Kept so that a payload that fails to decode can still be looked at, as it has left the queue.
  last_ = payload;
  return true;
}

bool ControllerClient::receivePayload(std::string& payload, int timeoutMs) {
  if (!wait([this] { return !frames_.empty(); }, timeoutMs)) return false;
  return takeFrame(payload);
}

// A frame that does not decode is used up all the same; the next call goes on with the one after
// it.
bool ControllerClient::receive(ASN1::AbstractData& value, int timeoutMs) {
  std::string payload;
  if (!receivePayload(payload, timeoutMs)) return false;
  return decode(payload, value);
}

std::vector<std::string> ControllerClient::receiveAll(int waitMs) {
  // The condition never holds, so this collects for the full waitMs unless the peer closes sooner.
  wait([] { return false; }, waitMs);
  std::vector<std::string> out;
  std::string p;
  while (takeFrame(p)) out.push_back(p);
  return out;
}

bool ControllerClient::waitClosed(int timeoutMs) { return wait([this] { return peerClosed_; }, timeoutMs); }

// ---- helpers ---------------------------------------------------------------

std::string ControllerClient::frame(std::string const& payload) {
  size_t len = payload.size() + headerSize;
  std::string out{3, 0, static_cast<char>((len >> 8) & 0xFF), static_cast<char>(len & 0xFF)};
  return out + payload;
}

std::string ControllerClient::encode(ASN1::AbstractData const& value) {
  std::vector<char> out;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(value, &env, std::back_inserter(out))) return std::string();
  return std::string(out.begin(), out.end());
}

bool ControllerClient::decode(std::string const& payload, ASN1::AbstractData& value) {
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  return ASN1::decode(payload.data(), payload.data() + payload.size(), &env, value, true);
}

std::string ControllerClient::hex(std::string const& bytes) { return ext::hexOf(bytes, ' '); }

// Throws on malformed text, so a mistyped literal stops the test instead of passing as empty
// bytes.
std::string ControllerClient::fromHex(std::string const& text) {
  std::string out;
  std::string why;
  if (!ext::parseHex(text, out, &why)) throw std::invalid_argument("fromHex(\"" + text + "\"): " + why);
  return out;
}

std::string ControllerClient::text(ASN1::AbstractData const& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// A gap is written only before the next visible character, so leading and trailing blanks vanish:
// "a {\n  b 1\n}\n" becomes "a { b 1 }".
std::string ControllerClient::oneLine(ASN1::AbstractData const& value) {
  std::string out;
  bool space = false;
  for (char c : text(value)) {
    if (c == '\n' || c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Zero is a real number here and is sent; only negative values leave the field out.
LGCP::Message ControllerClient::command(LGCP::Command const& command, long long seq, long long slot) {
  LGCP::Message m;
  if (seq >= 0) m.set_seq(static_cast<int>(seq));
  if (slot >= 0) m.set_slot(static_cast<unsigned int>(slot));
  m.get_pdu().set_command(command);
  return m;
}

LGCP::Message ControllerClient::ping(long long seq, long long slot) {
  return command(LGCP::Command(LGCP::Command::Id::ping), seq, slot);
}

bool ControllerClient::isSuccess(LGCP::Message const& m) {
  LGCP::Response const* r = m.get_pdu().get_response();
  return r && r->id() == LGCP::Response::Id::success;
}

// Gives -1 both for a message that is no response and for a response without an error.
int ControllerClient::errorCause(LGCP::Message const& m) {
  LGCP::Response const* r = m.get_pdu().get_response();
  LGCP::ErrorCause const* cause = r ? r->get_error() : nullptr;
  return cause ? cause->getValue() : -1;
}

LGCP::Signal const* ControllerClient::signal(LGCP::Message const& m) {
  return m.get_pdu().get_signal();
}
