// Arbitrary byte streams through the stream layer and the TPKT framing over a
// socket pair, cut into reads at points the input chooses, with the
// incomplete-frame time-out firing between some reads. The frames handed up
// must be exactly those a plain reading of the stream finds, each one, sent
// back, must reach the peer correctly framed, and the lines must account for
// every bad byte and frame start skipped.
//
// Input: byte 0 = number of cuts (low 3 bits); then 2 bytes per cut (15-bit
// position, top bit: let the time-out pass after this read); the rest is
// the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "control/StrmProtocol.h"
#include "control/Tpkt_protocol.h"
#include "core/Multiplexer.h"
#include "core/MuxTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FuzzClock : public Mux::Clock {
 public:
  uint64_t monotonicMicroseconds() override { return now; }
  Mux::timeval timeOfDay() override { return {1000000000, 0}; }
  uint64_t now = 1000000;
};

class Link : public ProtocolsFamily {
 public:
  Link() {
    strm = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol));
    tpkt = static_cast<Tpkt_protocol*>(add_protocol_tail(new Tpkt_protocol));
  }
  void on_message(Packet& p) override {
    const Packet& c = p;
    frames.emplace_back(c->fdata, c->fdata + c.length());
  }
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status>) override { ++deactivations; }

  StrmProtocol* strm;
  Tpkt_protocol* tpkt;
  std::vector<Bytes> frames;
  int deactivations = 0;
};

// A plain reading of the stream: the frames, and the lines the framing logs.
struct Model {
  std::vector<Bytes> frames;
  size_t badStart = 0, badReserved = 0, tooSmall = 0, timeouts = 0;
  size_t pos = 0;        // start of the frame being read
  bool partial = false;  // a frame has begun and is not complete

  // Reads what it can of s from pos on; leaves pos at an incomplete frame.
  void scan(const Bytes& s) {
    while (pos < s.size()) {
      if (s[pos] != 3) {
        ++badStart;
        ++pos;
        continue;
      }
      if (pos + 1 >= s.size()) break;
      if (s[pos + 1] != 0) {
        ++badReserved;
        pos += 2;
        continue;
      }
      if (pos + 3 >= s.size()) break;
      size_t len = size_t(s[pos + 2]) << 8 | s[pos + 3];
      if (len < 4) {
        ++tooSmall;
        pos += 4;
        continue;
      }
      if (pos + len > s.size()) break;
      frames.emplace_back(s.begin() + long(pos) + 4, s.begin() + long(pos + len));
      pos += len;
    }
    partial = pos < s.size();
  }
  // The time-out drops the frame begun before it.
  void timeout(size_t end) {
    if (!partial) return;
    ++timeouts;
    pos = end;
    partial = false;
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The sum of N over the lines "TPKT N <words>".
size_t counted(const std::string& text, const std::string& words) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("TPKT ", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(line.c_str() + 5, &end, 10);
    if (end != line.c_str() + 5 && std::string(end) == " " + words) n += v;
  }
  return n;
}

void check(bool ok, const char* what) {
  if (!ok) {
    // The log streams are captured: report straight to the descriptor.
    std::fprintf(stderr, "tpkt_fuzz: %s\n", what);
    std::abort();
  }
}

Bytes drain(int fd) {
  Bytes out;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t cuts = data[0] & 7;
  if (size < 1 + 2 * cuts) return 0;
  struct Cut {
    size_t at;
    bool timeout;
  };
  std::vector<Cut> points;
  const Bytes stream(data + 1 + 2 * cuts, data + size);
  for (size_t i = 0; i < cuts; ++i) {
    unsigned v = unsigned(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
    points.push_back({(v & 0x7FFF) % (stream.size() + 1), (v & 0x8000) != 0});
  }
  std::stable_sort(points.begin(), points.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
  points.push_back({stream.size(), false});

  FuzzClock clock;
  Mux::Clock* previousClock = Mux::setClock(&clock);
  std::ostringstream log, err;
  std::streambuf* savedLog = std::clog.rdbuf(log.rdbuf());
  std::streambuf* savedErr = std::cerr.rdbuf(err.rdbuf());

  int sv[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv) == 0, "socketpair");
  Fd ours(sv[0]), peer(sv[1]);
  Model model;
  size_t clockMoves = 0;
  {
    Link link;
    link.strm->attach(ours);
    link.activate();
    size_t from = 0, handed = 0;
    for (const Cut& cut : points) {
      if (cut.at > from) {
        check(::write(peer.get(), stream.data() + from, cut.at - from) == ssize_t(cut.at - from), "write");
        // One receive call per readable event, as the loop would serve them.
        while (link.strm->inq_space() > 0) link.strm->on_event(link.strm->event().descriptor().get(), POLLIN);
        // Frames past a turn's share come in the next passes.
        while (link.tpkt->holding()) {
          clock.now += 1000u;
          multiplexer.timers_schedule();
        }
        from = cut.at;
      }
      Bytes prefix(stream.begin(), stream.begin() + long(from));
      model.scan(prefix);
      if (cut.timeout) {
        clock.now += Tpkt_protocol::timeout_ms * 1000u;
        multiplexer.timers_schedule();
        model.timeout(from);
        ++clockMoves;
      }
      check(link.frames.size() == model.frames.size(), "frame count");
      // Each new frame goes back framed.
      for (; handed < link.frames.size(); ++handed) {
        check(link.frames[handed] == model.frames[handed], "frame bytes");
        const Bytes& payload = link.frames[handed];
        Packet p;
        link.prepare_head(p);
        if (!payload.empty()) std::memcpy(p.put(unsigned(payload.size())), payload.data(), payload.size());
        link.message(p);
        Bytes sent = drain(peer.get());
        check(sent.size() == payload.size() + 4, "sent size");
        check(sent[0] == 3 && sent[1] == 0 && (size_t(sent[2]) << 8 | sent[3]) == payload.size() + 4, "sent header");
        check(std::equal(payload.begin(), payload.end(), sent.begin() + 4), "sent payload");
      }
      check(link.deactivations == 0, "link dropped");
      check((link.tpkt->state() != Tpkt_protocol::idle) == model.partial, "partial frame");
      check(link.tpkt->timer_pending() == model.partial, "time-out armed");
    }
    // A second more: the counts still pending are written.
    clock.now += LineBudget::kPeriodMs * 1000u;
    multiplexer.timers_schedule();
  }
  // Bad input: the first line of a run (a bad reserved byte stands for two
  // bytes), then counts; one first line between two moves of the clock.
  const std::string lines = log.str();
  const size_t badStart = count(lines, "TPKT bad TPKT packet start.\n");
  const size_t badReserved = count(lines, "TPKT bad TPKT reserved.\n");
  const size_t tooSmall = count(lines, "TPKT too small ");
  check(badStart + 2 * badReserved + counted(lines, "bad bytes skipped") == model.badStart + 2 * model.badReserved,
        "bad bytes counted");
  check(tooSmall + counted(lines, "frames too small") == model.tooSmall, "frames too small counted");
  check(badStart + badReserved <= 1 + clockMoves, "bad byte lines");
  check(tooSmall <= 1 + clockMoves, "too small lines");
  check(count(lines, " TPKT packet timeout.\n") == model.timeouts, "time-out lines");
  check(err.str().empty(), "error lines");

  std::clog.rdbuf(savedLog);
  std::cerr.rdbuf(savedErr);
  Mux::setClock(previousClock);
  return 0;
}
