// Test harness for SS7::SLC: a recording channel, a recording owner, signal
// units written and read as short texts, and a fixture that drives the link
// on the manual clock.
//
// A unit text: "SIO", "SIN", "SIE", "SIOS" (an LSSU with BSN and FSN 127 and
// both indicator bits set), "LSSU ..." for any other LSSU, "FISU b=127/1
// f=127/1" (BSN/BIB, FSN/FIB) and "MSU b=127/1 f=0/1 li=3".
#ifndef MOLVANE_TESTS_SS7_SLCHARNESS_H
#define MOLVANE_TESTS_SS7_SLCHARNESS_H

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/MuxTime.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "hardware/HDLC.h"
#include "ss7/SLC.h"
#include "testing/HdlcChannelDouble.h"
#include "testing/TimerLoop.h"

namespace slctest {

using hdlcdouble::Bytes;
using Strings = std::vector<std::string>;
using SS7::SLC;

using hdlcdouble::bytesOf;
using hdlcdouble::hex;

inline Packet packet(const Bytes& bytes, unsigned head = 0) { return hdlcdouble::packetOf(bytes, head); }

// A unit from its fields; li < 0 gives the number of octets that follow.
inline Bytes unit(unsigned bsn, bool bib, unsigned fsn, bool fib, const Bytes& rest = {}, int li = -1) {
  Bytes b;
  b.push_back(static_cast<uint8_t>((bib ? 0x80 : 0) | (bsn & 0x7F)));
  b.push_back(static_cast<uint8_t>((fib ? 0x80 : 0) | (fsn & 0x7F)));
  b.push_back(static_cast<uint8_t>(li >= 0 ? li : rest.size() < 63 ? rest.size() : 63));
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
inline Bytes fisu(unsigned bsn, bool bib, unsigned fsn, bool fib) { return unit(bsn, bib, fsn, fib); }
inline Bytes lssu(uint8_t status) { return {0xFF, 0xFF, 0x01, status}; }
// An MSU whose SIO and SIF are the body.
inline Bytes msu(unsigned bsn, bool bib, unsigned fsn, bool fib, const Bytes& body) {
  return unit(bsn, bib, fsn, fib, body);
}
// A body of n octets that names itself by k.
inline Bytes body(unsigned k, unsigned n = 5) {
  Bytes b{0x03};
  b.push_back(static_cast<uint8_t>(k));
  b.push_back(static_cast<uint8_t>(k >> 8));
  while (b.size() < n) b.push_back(static_cast<uint8_t>(0xA0 + b.size()));
  b.resize(n);
  return b;
}

inline std::string describe(const Bytes& b) {
  if (b.size() < 3) return "? " + hex(b);
  const unsigned n = static_cast<unsigned>(b.size()) - 3;
  if (n == 1 || n == 2) {
    static const char* const names[] = {"SIO", "SIN", "SIE", "SIOS"};
    if (n == 1 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 1 && b[3] < 4) return names[b[3]];
    return "LSSU " + hex(b);
  }
  std::ostringstream os;
  os << (n == 0 ? "FISU" : "MSU") << " b=" << (b[0] & 0x7F) << "/" << (b[0] >> 7) << " f=" << (b[1] & 0x7F) << "/"
     << (b[1] >> 7);
  if (n) os << " li=" << unsigned(b[2]);
  return os.str();
}

// ---- doubles

// The channel the link sends through: records every unit with its time.
using FakeChannel = hdlcdouble::RecordingChannel;

// The stack around the link: records what reaches the owner.
using Owner = hdlcdouble::RecordingOwner;

// Catches what the link writes on a stream while it lives.
class Capture {
 public:
  explicit Capture(std::ostream& os) : os_(os), saved_(os.rdbuf(buf_.rdbuf())) {}
  ~Capture() { os_.rdbuf(saved_); }
  std::string take() {
    std::string s = buf_.str();
    buf_.str("");
    return s;
  }

 private:
  std::ostream& os_;
  std::ostringstream buf_;
  std::streambuf* saved_;
};

// ---- fixture

// One link in its owner's stack.
class LinkHarness {
 public:
  explicit LinkHarness(bool emergency = false) {
    link = new SLC();
    link->hdlc = &channel;
    link->trunk = 1;
    link->dpc = 5;
    link->slc = 0;
    link->emergency = emergency;
    owner.add_protocol_tail(link);
  }

  void rx(const Bytes& b) {
    Packet p = packet(b);
    link->receive(p);
  }
  // An MSU from above with this SIO and SIF.
  void send(const Bytes& body) { hdlcdouble::messageDown(owner, body); }

  // Texts of the units sent since the last call.
  Strings sent() {
    Strings out;
    for (; taken_ < channel.sent.size(); ++taken_) out.push_back(describe(channel.sent[taken_].bytes));
    return out;
  }
  // Owner events since the last call.
  Strings events() { return owner.newEvents(); }
  void forget() {
    sent();
    events();
  }
  const char* state() const { return SLC::state_text(link->get_state_id()); }

  // Brings the link into service by normal alignment with a far end that
  // answers by the book; what was sent and reported is forgotten (the
  // channel's record starts again).
  void bringUp() {
    owner.activate();
    rx(lssu(SLC::SIO));
    rx(lssu(SLC::SIN));
    loop.run(link->emergency ? 500 : 8200);
    rx(fisu(127, true, 127, true));
    forget();
    channel.sent.clear();
    taken_ = 0;
  }

  TimerLoop loop;
  FakeChannel channel;
  Owner owner;
  SLC* link = nullptr;

 private:
  size_t taken_ = 0;
};

}  // namespace slctest

#endif
