// Test harness for ISDN::LAPD: a recording channel, a recording owner, frames
// written and read as short texts, and a fixture that drives the link on the
// manual clock.
//
// A frame text names the frame as its sender means it: "SABME c P1",
// "UA r F1", "RR r F0 nr=3", "I c P0 ns=2 nr=1", with "[sapi/tei] " in front
// when either is not 0. The same texts are what the tshark check compares.
#ifndef MOLVANE_TESTS_ISDN_LAPDHARNESS_H
#define MOLVANE_TESTS_ISDN_LAPDHARNESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/MuxTime.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "hardware/HDLC.h"
#include "isdn/LAPD.h"
#include "testing/HdlcChannelDouble.h"
#include "testing/TimerLoop.h"

namespace lapdtest {

using hdlcdouble::Bytes;
using Strings = std::vector<std::string>;
using ISDN::LAPD;
using ISDN::Side;

using hdlcdouble::bytesOf;
using hdlcdouble::hex;

inline Packet packet(const Bytes& bytes, unsigned head = 4) { return hdlcdouble::packetOf(bytes, head); }

// ---- frame texts

// What a frame says, as its sender meant it.
struct FrameSpec {
  std::string kind;  // SABME UA DM DISC UI FRMR RR RNR REJ I
  bool command = true;
  bool pf = false;
  int ns = -1;
  int nr = -1;
  unsigned sapi = 0;
  unsigned tei = 0;
  Bytes info;
};

inline bool commandBit(Side::type sender, bool command) {
  // The user side sends commands with C/R 0, the network side with C/R 1.
  return sender == Side::user ? !command : command;
}

// The octets of a frame sent by `sender`.
inline Bytes encode(Side::type sender, const FrameSpec& f) {
  Bytes b;
  b.push_back(static_cast<uint8_t>(f.sapi << 2 | (commandBit(sender, f.command) ? 2 : 0)));
  b.push_back(static_cast<uint8_t>(f.tei << 1 | 1));
  const uint8_t pf = f.pf ? 1 : 0;
  struct U {
    const char* kind;
    uint8_t control;
  };
  static const U us[] = {{"SABME", 0x6F}, {"UA", 0x63}, {"DM", 0x0F}, {"DISC", 0x43}, {"UI", 0x03}, {"FRMR", 0x87}};
  for (const U& u : us)
    if (f.kind == u.kind) {
      b.push_back(static_cast<uint8_t>(u.control | pf << 4));
      b.insert(b.end(), f.info.begin(), f.info.end());
      return b;
    }
  if (f.kind == "I") {
    b.push_back(static_cast<uint8_t>(f.ns << 1));
    b.push_back(static_cast<uint8_t>(f.nr << 1 | pf));
  } else {
    const int code = f.kind == "RR" ? 0 : f.kind == "RNR" ? 1 : 2;
    b.push_back(static_cast<uint8_t>(code << 2 | 1));
    b.push_back(static_cast<uint8_t>(f.nr << 1 | pf));
  }
  b.insert(b.end(), f.info.begin(), f.info.end());
  return b;
}

// The text of frame sent by `sender`; "?" and the octets when it is none.
inline std::string describe(const Bytes& b, Side::type sender) {
  if (b.size() < 3) return "? " + hex(b);
  const bool cr = (b[0] & 2) != 0;
  const bool command = sender == Side::user ? !cr : cr;
  const unsigned sapi = b[0] >> 2, tei = b[1] >> 1;
  std::ostringstream os;
  if (sapi || tei) os << "[" << sapi << "/" << tei << "] ";
  const uint8_t c = b[2];
  auto bit = [&](bool v) { return std::string(command ? "c P" : "r F") + (v ? "1" : "0"); };
  if ((c & 3) == 3) {
    const char* kind = nullptr;
    switch (c & ~0x10 & 0xFF) {
      case 0x6F: kind = "SABME"; break;
      case 0x63: kind = "UA"; break;
      case 0x0F: kind = "DM"; break;
      case 0x43: kind = "DISC"; break;
      case 0x03: kind = "UI"; break;
      case 0x87: kind = "FRMR"; break;
      default: return "? " + hex(b);
    }
    os << kind << " " << bit(c & 0x10);
    return os.str();
  }
  if (b.size() < 4) return "? " + hex(b);
  if (c & 1) {
    static const char* const kinds[] = {"RR", "RNR", "REJ", "S?"};
    os << kinds[(c >> 2) & 3] << " " << bit(b[3] & 1) << " nr=" << (b[3] >> 1);
  } else {
    os << "I " << bit(b[3] & 1) << " ns=" << (c >> 1) << " nr=" << (b[3] >> 1);
  }
  return os.str();
}

// ---- doubles

// The channel the link sends through: records every frame with its time.
using FakeChannel = hdlcdouble::RecordingChannel;

// The stack around the link: records what reaches the owner, its status
// and flow reports too.
class Owner : public hdlcdouble::RecordingOwner, public LAPD::Notify {
 public:
  void on_status(Smart_pointer<Internal_protocol_status> s) override { events.push_back("status " + s->message()); }
  void OnLAPD_FlowStatusChange(LAPD* link) override {
    events.push_back("flow " + std::to_string(static_cast<int>(link->flow_status())));
  }
};

// ---- fixture

// One link in its owner's stack on the manual clock.
class LinkHarness {
 public:
  LAPD& make(Side::type side, bool bri = false, unsigned log = 0) {
    link = new LAPD(Side::user, 0);
    link->side = side;
    link->log_level = log;
    link->hdlc = &channel;
    link->notify = &owner;
    link->random = [this] { return nextRandom++; };
    if (bri) link->change_to_bri();
    owner.add_protocol_tail(link);
    return *link;
  }

  Side::type peerSide() const { return link->side == Side::user ? Side::network : Side::user; }

  // A frame from the peer.
  void rx(const Bytes& b) {
    Packet p = packet(b, 0);
    link->receive(p);
  }
  void rx(const FrameSpec& f) { rx(encode(peerSide(), f)); }

  // DL-DATA with a message of these octets.
  void send(const Bytes& message) { hdlcdouble::messageDown(owner, message); }

  // Moves the clock and runs the timers now due.
  void advance(uint32_t ms) { loop.advance(ms); }

  // Texts of the frames sent since the last call.
  Strings sent() {
    Strings out;
    for (; taken_ < channel.sent.size(); ++taken_) out.push_back(describe(channel.sent[taken_].bytes, link->side));
    return out;
  }
  // Owner events since the last call.
  Strings events() { return owner.newEvents(); }
  void forget() {
    sent();
    events();
  }
  // Forgets the frames and events so far altogether.
  void clear() {
    channel.sent.clear();
    owner.clearEvents();
    taken_ = 0;
  }

  unsigned state() const { return link->full_state().state; }
  std::string timers() const {
    const ISDN::LAPDFullState& s = link->full_state();
    std::string t;
    if (s.T200_running) t += "T200 ";
    if (s.T202_running) t += "T202 ";
    if (s.T203_running) t += "T203 ";
    return t.empty() ? "-" : t.substr(0, t.size() - 1);
  }
  std::string vars() const {
    const ISDN::LAPDFullState& s = link->full_state();
    return "VS=" + std::to_string(unsigned(s.VS)) + " VA=" + std::to_string(unsigned(s.VA)) +
           " VR=" + std::to_string(unsigned(s.VR));
  }

  TimerLoop loop;
  FakeChannel channel;
  Owner owner;
  LAPD* link = nullptr;
  int nextRandom = 0x1234;

 private:
  size_t taken_ = 0;
};

inline FrameSpec cmd(const std::string& kind, bool p = false, int nr = -1, int ns = -1) {
  FrameSpec f;
  f.kind = kind;
  f.command = true;
  f.pf = p;
  f.nr = nr;
  f.ns = ns;
  return f;
}
inline FrameSpec resp(const std::string& kind, bool f_ = false, int nr = -1) {
  FrameSpec f = cmd(kind, f_, nr);
  f.command = false;
  return f;
}
inline FrameSpec iframe(int ns, int nr, bool p = false, Bytes info = {0x08, 0x01, 0x01, 0x05}) {
  FrameSpec f = cmd("I", p, nr, ns);
  f.info = std::move(info);
  return f;
}

}  // namespace lapdtest

#endif
