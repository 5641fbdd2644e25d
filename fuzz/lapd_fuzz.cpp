// Arbitrary frames received by an ISDN::LAPD link, mixed with what its owner
// and the clock do to it (DL-DATA, DL-ESTABLISH, DL-RELEASE, TEI assignment
// and removal, a channel that refuses frames, timer expiries), so frames
// reach the link in every state. After each step: the state is one of the
// eight, at most seven frames are outstanding and the queues keep their
// bounds; every frame sent has a valid address; every I frame sent carries
// exactly one header in front of one message from above; every message
// delivered up came from a received frame. At the end every packet block is
// back in the pool.
//
// Input: byte 0 = bit 0 network side, bit 1 basic rate, bits 2-3 log level
// (0, 1, 3, 4); then steps, each a byte whose low 3 bits choose:
//   0 a frame: the next byte is its length, the octets follow; with bit 3
//     set its address is made this link's own (SAPI 0, TEI 0, C/R bit 4)
//   1 the clock moves on by the next byte times 50 ms
//   2 DL-DATA with a message of (next byte % 40) octets
//   3 DL-ESTABLISH   4 DL-RELEASE   7 the channel is ready again
//   5 the channel refuses the next (next byte % 4) frames
//   6 the next byte: bit 7 MDL-REMOVE, else MDL-ASSIGN of its low 7 bits
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Packet.h"
#include "core/Protocol.h"
#include "fuzz/FuzzRun.h"
#include "hardware/HDLC.h"
#include "isdn/LAPD.h"
#include "testing/HdlcChannelDouble.h"

namespace {

using fuzzrun::check;
using hdlcdouble::Bytes;
using hdlcdouble::bytesOf;

// The channel: checks and keeps every frame, refuses some.
class Channel : public hdlcdouble::RefusingChannel {
 public:
  bool hdlc_transmit(Packet& p) override {
    if (refuseNext()) return false;
    Bytes b = bytesOf(p);
    check(b.size() >= 3, "frame sent shorter than 3 octets");
    check((b[0] & 1) == 0 && (b[1] & 1) == 1, "frame sent with a bad address");
    if ((b[2] & 1) == 0) {
      // An I frame: one header, then one message from above as it was given.
      check(b.size() >= 6, "I frame sent without a message");
      const unsigned index = b[4] | unsigned(b[5]) << 8;
      check(index < messages->size(), "I frame sent with an unknown message");
      const Bytes& m = (*messages)[index];
      check(b.size() == 4 + m.size() && std::equal(m.begin(), m.end(), b.begin() + 4),
            "I frame sent with other than one header and one message");
    }
    return true;
  }
  const std::vector<Bytes>* messages = nullptr;
};

// The link's stack: checks what comes up.
class Owner : public ProtocolsFamily, public ISDN::LAPD::Notify {
 public:
  void on_message(Packet& p) override {
    check(p.length() + 3 <= lastFrame, "message up longer than its frame");
    ++delivered;
  }
  void on_activated(Protocol*) override {}
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status> s) override {
    check(!s.is_null(), "deactivated without a status");
  }
  void transmit(Packet&) override { check(false, "a frame went down the stack"); }
  void OnLAPD_FlowStatusChange(ISDN::LAPD*) override {}

  size_t lastFrame = 0;
  unsigned delivered = 0;
};

void invariants(const ISDN::LAPD& link) {
  const ISDN::LAPDFullState& s = link.full_state();
  check(s.state <= 7, "state out of range");
  const unsigned outstanding = (unsigned(s.VS) + 128u - unsigned(s.VA)) % 128u;
  check(outstanding <= ISDN::LAPD::k, "more than k frames outstanding");
  check(link.ack_count() <= ISDN::LAPD::k, "acknowledge queue past k");
  check(link.outgoing_count() <= 135, "outgoing queue past its capacity");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzrun::Run run("lapd_fuzz");

  static const unsigned levels[] = {0, 1, 3, 4};
  std::vector<Bytes> messages;
  Channel channel;
  channel.messages = &messages;
  {
    Owner owner;
    auto* link = new ISDN::LAPD(ISDN::Side::user, 0);
    link->side = data[0] & 1 ? ISDN::Side::network : ISDN::Side::user;
    link->log_level = levels[(data[0] >> 2) & 3];
    if (data[0] & 2) link->change_to_bri();
    unsigned seed = 1;
    link->random = [&seed] { return static_cast<int>(seed = seed * 1103515245u + 12345u); };
    link->hdlc = &channel;
    link->notify = &owner;
    owner.add_protocol_tail(link);

    fuzzrun::Input in(data, size, 1);
    while (in.more()) {
      const uint8_t step = in.next();
      switch (step & 7) {
        case 0: {
          const Bytes frame = in.frame();
          Packet p = hdlcdouble::packetOf(frame, 0);
          if ((step & 8) && frame.size() >= 2) {
            p[0] = static_cast<uint8_t>((step & 0x10) ? 0x02 : 0x00);
            p[1] = 0x01;
          }
          owner.lastFrame = frame.size();
          owner.receive(p);
          break;
        }
        case 1:
          run.advance(uint64_t(in.next()) * 50000u);
          break;
        case 2: {
          // Each message names itself in its first two octets.
          const unsigned length = in.next() % 40;
          Bytes m;
          for (unsigned i = 0; i < length; ++i)
            m.push_back(i == 0 ? uint8_t(messages.size()) : i == 1 ? uint8_t(messages.size() >> 8) : uint8_t(i));
          if (length == 1) m.clear();  // no room for the name: send none
          Packet p;
          owner.prepare_head(p);
          for (uint8_t b : m) p.put(b);
          if (!m.empty()) messages.push_back(m);
          owner.message(p);
          break;
        }
        case 3: owner.activate(); break;
        case 4: owner.deactivate(); break;
        case 5: channel.refuse = in.next() % 4; break;
        case 6: {
          const uint8_t v = in.next();
          if (v & 0x80)
            link->mdl_remove();
          else
            link->mdl_assign(v & 0x7F);
          break;
        }
        case 7: link->on_hdlc_ready(); break;
      }
      invariants(*link);
    }
  }
  return 0;
}
