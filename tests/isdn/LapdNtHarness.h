// Test harness for ISDN::LAPD_NT: the manager alone in a recording stack on
// the manual clock, simulated terminals that build their frames, and the
// frames both ways kept with their time and direction (for the tshark check).
#ifndef MOLVANE_TESTS_ISDN_LAPDNTHARNESS_H
#define MOLVANE_TESTS_ISDN_LAPDNTHARNESS_H

#include <string>
#include <vector>

#include "isdn/LAPD_NT.h"
#include "tests/isdn/LapdHarness.h"

namespace lapdnttest {

using lapdtest::Bytes;
using lapdtest::hex;
using lapdtest::Strings;

// One frame on the D channel.
struct Frame {
  Bytes bytes;
  bool fromNetwork;  // sent by the manager; else sent by a terminal
  uint32_t at;
};

// The stack around the manager: keeps what leaves it at either end.
class NtOwner : public ProtocolsFamily {
 public:
  void on_activated(Protocol*) override { events.push_back("activated"); }
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status>) override { events.push_back("deactivated"); }
  void on_message(Packet& p) override { up.push_back(lapdtest::bytesOf(p)); }
  void transmit(Packet& p) override { frames->push_back({lapdtest::bytesOf(p), true, Mux::milliseconds()}); }

  std::vector<Frame>* frames = nullptr;
  Strings events;
  std::vector<Bytes> up;
};

// A terminal's side of its data link: the frames it sends for one TEI.
struct Terminal {
  unsigned tei = 0;
  unsigned vs = 0;
  unsigned vr = 0;

  static Bytes address(unsigned sapi, unsigned tei, bool response) {
    return {static_cast<uint8_t>(sapi << 2 | (response ? 2 : 0)), static_cast<uint8_t>(tei << 1 | 1)};
  }
  // An I frame with N(S) = vs (then advanced) and N(R) = vr.
  Bytes i(const Bytes& info, bool p = true) {
    Bytes b = address(0, tei, false);
    b.push_back(static_cast<uint8_t>(vs << 1));
    b.push_back(static_cast<uint8_t>(vr << 1 | (p ? 1 : 0)));
    b.insert(b.end(), info.begin(), info.end());
    vs = (vs + 1) % 128;
    return b;
  }
  // 0x01 RR, 0x05 RNR, 0x09 REJ.
  Bytes s(uint8_t type, unsigned nr, bool pf = false, bool response = true) const {
    Bytes b = address(0, tei, response);
    b.push_back(type);
    b.push_back(static_cast<uint8_t>(nr << 1 | (pf ? 1 : 0)));
    return b;
  }
  Bytes u(uint8_t type, bool pf, bool response) const {
    Bytes b = address(0, tei, response);
    b.push_back(static_cast<uint8_t>(type | (pf ? 0x10 : 0)));
    return b;
  }
};

// A TEI management frame from a terminal.
inline Bytes management(uint8_t type, uint8_t ri0, uint8_t ri1, unsigned ai) {
  return {0xFC, 0xFF, 0x03, 0x0F, ri0, ri1, type, static_cast<uint8_t>(ai << 1 | 1)};
}

// A Q.931 message with a one-octet call reference.
inline Bytes q931(uint8_t callRef, uint8_t type, Bytes rest = {}) {
  Bytes b{0x08, 0x01, callRef, type};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

class NtHarness {
 public:
  explicit NtHarness(unsigned log = 0) {
    owner.frames = &frames;
    nt = new ISDN::LAPD_NT;
    nt->set_log(log);
    owner.add_protocol_tail(nt);
  }

  // A frame from a terminal.
  void rx(const Bytes& b) {
    frames.push_back({b, false, Mux::milliseconds()});
    Packet p = lapdtest::packet(b, 0);
    owner.receive(p);
  }
  // A layer-3 message from above.
  void down(const Bytes& message) { hdlcdouble::messageDown(owner, message); }
  void advance(uint32_t ms) { loop.advance(ms); }
  // Steps of at most 1000 ms.
  void advanceBy(uint32_t ms) { loop.run(ms, 1000); }

  // The frames the manager sent since the last call, in hex.
  Strings sent() {
    Strings out;
    for (; taken_ < frames.size(); ++taken_)
      if (frames[taken_].fromNetwork) out.push_back(hex(frames[taken_].bytes));
    return out;
  }
  // The same as frame texts ("[0/64] SABME c P1").
  Strings sentText() {
    Strings out;
    for (; taken_ < frames.size(); ++taken_)
      if (frames[taken_].fromNetwork) out.push_back(lapdtest::describe(frames[taken_].bytes, ISDN::Side::network));
    return out;
  }
  std::vector<Bytes> upTaken() {
    std::vector<Bytes> out(owner.up.begin() + static_cast<long>(upTaken_), owner.up.end());
    upTaken_ = owner.up.size();
    return out;
  }
  void forget() {
    sent();
    upTaken();
  }

  // Assigns a TEI to a new terminal through an identity request; the
  // terminal answers the SABME with UA. Returns the terminal.
  Terminal join(uint8_t ri = 0x11) {
    const size_t from = frames.size();
    rx(management(1, ri, 0x22, 127));
    Terminal t;
    for (size_t i = from; i < frames.size(); ++i) {
      const Bytes& b = frames[i].bytes;
      if (frames[i].fromNetwork && b.size() == 8 && b[0] == 0xFE && b[6] == 2) {
        t.tei = b[7] >> 1;
        rx(t.u(0x63, true, true));
      }
    }
    return t;
  }

  // The user holding tei, or null.
  const ISDN::LAPD_NT_user* user(unsigned tei) { return nt->find_Tei(static_cast<unsigned char>(tei)); }

  TimerLoop loop;
  std::vector<Frame> frames;
  NtOwner owner;
  ISDN::LAPD_NT* nt = nullptr;

 private:
  size_t taken_ = 0;
  size_t upTaken_ = 0;
};

}  // namespace lapdnttest

#endif
