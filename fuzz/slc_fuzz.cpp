// Arbitrary signal units received by an SS7::SLC link, mixed with what its
// owner, the trunk and the clock do to it (MSUs from above, activation,
// deactivation, trunk down, a channel that refuses units, timer expiries), so
// units reach the link in every state. After each step: the state is one of
// the six and the buffers keep their bounds; every unit sent is well formed
// (an LSSU is FF FF 01 and a status of 0 to 3, a FISU or MSU carries the LI
// of its length) and every MSU sent is one header in front of one MSU from
// above; every MSU delivered up came from a received unit. At the end every
// packet block is back in the pool.
//
// Input: byte 0 = bit 0 emergency, bit 1 all log switches on; then steps,
// each a byte whose low 3 bits choose:
//   0 a unit: the next byte is its length, the octets follow
//   1 the clock moves on by the next byte times 100 ms
//   2 an MSU from above of 3 + (next byte % 70) octets
//   3 activation   4 deactivation   5 trunk down (bit 3: up)
//   6 the channel refuses the next (next byte % 4) units
//   7 the channel is ready again
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Packet.h"
#include "core/Protocol.h"
#include "fuzz/FuzzRun.h"
#include "hardware/HDLC.h"
#include "ss7/SLC.h"
#include "testing/HdlcChannelDouble.h"

namespace {

using fuzzrun::check;
using hdlcdouble::Bytes;
using hdlcdouble::bytesOf;

// The channel: checks every unit, refuses some.
class Channel : public hdlcdouble::RefusingChannel {
 public:
  bool hdlc_transmit(Packet& p) override {
    const Bytes b = bytesOf(p);
    check(b.size() >= 3, "unit sent shorter than 3 octets");
    const size_t n = b.size() - 3;
    if (n == 1 && b[0] == 0xFF && b[1] == 0xFF && b[2] == 1) {
      check(b[3] <= 3, "LSSU sent with a bad status");
      return true;  // LSSUs are sent whatever the channel says
    }
    if (refuseNext()) return false;
    check(b[2] == std::min<size_t>(n, 63), "unit sent with a wrong LI");
    check(n == 0 || n >= 3, "unit sent that reads as an LSSU");
    if (n > 0) {
      // An MSU: one header, then one MSU from above as it was given.
      const unsigned index = b[4] | unsigned(b[5]) << 8;
      check(index < messages->size(), "MSU sent that nobody gave");
      const Bytes& m = (*messages)[index];
      check(n == m.size() && std::equal(m.begin(), m.end(), b.begin() + 3),
            "MSU sent with other than one header and one MSU from above");
    }
    return true;
  }
  const std::vector<Bytes>* messages = nullptr;
};

// The link's stack: checks what comes up.
class Owner : public ProtocolsFamily {
 public:
  void on_message(Packet& p) override {
    check(p.length() >= 3 && p.length() + 3 <= lastUnit, "MSU up of a wrong size");
    ++delivered;
  }
  void on_activated(Protocol*) override {}
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status> s) override {
    check(!s.is_null() && !s->success(), "deactivated without an error status");
  }
  void transmit(Packet&) override { check(false, "a unit went down the stack"); }

  size_t lastUnit = 0;
  unsigned delivered = 0;
};

void invariants(const SS7::SLC& link) {
  check(unsigned(link.get_state_id()) <= 5, "state out of range");
  check(link.rtb_count() <= SS7::SLC::kRtbLimit, "RTB past its limit");
  check(link.tb_count() <= SS7::SLC::kTbCapacity, "TB past its capacity");
  check((link.fsnl() + 128u - link.fsnf() + 1u) % 128u == link.rtb_count(), "RTB count off its window");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzrun::Run run("slc_fuzz");

  std::vector<Bytes> messages;
  Channel channel;
  channel.messages = &messages;
  {
    Owner owner;
    auto* link = new SS7::SLC();
    link->emergency = (data[0] & 1) != 0;
    if (data[0] & 2) {
      SS7::SLC::LogSwitches& l = link->log;
      l.state = l.raw_receive = l.raw_transmit = l.mtp_transmit = l.mtp_receive = l.mtp_activate = l.timers =
          l.msu_processing = true;
    }
    link->hdlc = &channel;
    owner.add_protocol_tail(link);

    fuzzrun::Input in(data, size, 1);
    while (in.more()) {
      const uint8_t step = in.next();
      switch (step & 7) {
        case 0: {
          const Bytes unit = in.frame();
          Packet p = hdlcdouble::packetOf(unit, 0);
          owner.lastUnit = unit.size();
          owner.receive(p);
          break;
        }
        case 1:
          run.advance(uint64_t(in.next()) * 100000u);
          break;
        case 2: {
          // Each MSU names itself in its octets 1 and 2.
          const unsigned length = 3 + in.next() % 70;
          Bytes m;
          for (unsigned i = 0; i < length; ++i)
            m.push_back(i == 1 ? uint8_t(messages.size()) : i == 2 ? uint8_t(messages.size() >> 8) : uint8_t(i));
          Packet p;
          owner.prepare_head(p);
          for (uint8_t b : m) p.put(b);
          messages.push_back(m);
          owner.message(p);
          break;
        }
        case 3: owner.activate(); break;
        case 4: owner.deactivate(); break;
        case 5: link->OnTrunkHardStatus((step & 8) != 0); break;
        case 6: channel.refuse = in.next() % 4; break;
        case 7: link->on_hdlc_ready(); break;
      }
      invariants(*link);
    }
  }
  return 0;
}
