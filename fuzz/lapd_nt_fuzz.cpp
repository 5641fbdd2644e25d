// Arbitrary frames received by an ISDN::LAPD_NT manager, mixed with what its
// owner and the clock do to it (activation, deactivation, layer-3 messages
// from above, timer expiries), so frames reach the manager and its users in
// every state. After each step: every user's state is one of the three, its
// queues keep their bounds and no two assigned users hold one TEI; every
// frame sent has a valid address; every I frame sent carries exactly one
// header in front of one message from above; every message delivered up came
// from a received frame. At the end every packet block is back in the pool.
//
// Input: byte 0 = log level (0 to 3, low 2 bits); then steps, each a byte
// whose low 3 bits choose:
//   0 a frame: the next byte is its length, the octets follow; with bit 3
//     set its address is made SAPI 0 and the TEI of user (bits 4-6), C/R
//     from bit 7
//   1 the clock moves on by the next byte times 50 ms
//   2 a message from above of (next byte % 40) octets, call reference from
//     the byte after
//   3 activate   4 deactivate
//   5 an identity request with Ai = next byte
//   6 an identity check response with Ai = next byte, reference the byte after
//   7 an identity verify
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/Packet.h"
#include "core/Protocol.h"
#include "fuzz/FuzzRun.h"
#include "isdn/LAPD_NT.h"
#include "testing/HdlcChannelDouble.h"

namespace {

using fuzzrun::check;
using hdlcdouble::Bytes;
using hdlcdouble::bytesOf;

// The manager's stack: checks the frames going down and the messages going up.
class Owner : public ProtocolsFamily {
 public:
  void transmit(Packet& p) override {
    const Bytes b = bytesOf(p);
    check(b.size() >= 3, "frame sent shorter than 3 octets");
    check((b[0] & 1) == 0 && (b[1] & 1) == 1, "frame sent with a bad address");
    if ((b[2] & 1) == 0) {
      // An I frame: one header, then one message from above as it was given.
      check(b.size() >= 10, "I frame sent without a message");
      const unsigned index = b[8] | unsigned(b[9]) << 8;
      check(index < messages.size(), "I frame sent with an unknown message");
      const Bytes& m = messages[index];
      check(b.size() == 4 + m.size() && std::equal(m.begin(), m.end(), b.begin() + 4),
            "I frame sent with other than one header and one message");
    }
  }
  void on_message(Packet& p) override { check(p.length() + 3 <= lastFrame, "message up longer than its frame"); }
  void on_activated(Protocol*) override {}
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status>) override {}

  std::vector<Bytes> messages;
  size_t lastFrame = 0;
};

void invariants(ISDN::LAPD_NT& nt) {
  for (unsigned i = 0; i < ISDN::LAPD_NT::kUsers; ++i) {
    const ISDN::LAPD_NT_user& u = nt.user(i);
    check(u.state() >= 0 && u.state() <= 2, "user state out of range");
    check(u.ack_count() <= ISDN::LAPD_NT_user::kAckLimit, "acknowledgement queue past 7");
    check(u.out_count() <= ISDN::LAPD_NT_user::kOutLimit, "out queue past 128");
    check(u.vr() < 128 && u.vs() < 128 && u.va() < 128, "sequence variable past 127");
    if (u.is_free()) continue;
    for (unsigned j = i + 1; j < ISDN::LAPD_NT::kUsers; ++j)
      check(nt.user(j).is_free() || nt.user(j).tei() != u.tei(), "two users hold one TEI");
  }
}

void receive(Owner& owner, const Bytes& frame) {
  Packet p = hdlcdouble::packetOf(frame, 0);
  owner.lastFrame = frame.size();
  owner.receive(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzrun::Run run("lapd_nt_fuzz");
  {
    Owner owner;
    auto* nt = new ISDN::LAPD_NT;
    nt->set_log(data[0] & 3);
    owner.add_protocol_tail(nt);

    fuzzrun::Input in(data, size, 1);
    while (in.more()) {
      const uint8_t step = in.next();
      switch (step & 7) {
        case 0: {
          Bytes frame = in.frame();
          if ((step & 8) && frame.size() >= 2) {
            frame[0] = static_cast<uint8_t>((step & 0x80) ? 0x02 : 0x00);
            frame[1] = static_cast<uint8_t>(nt->user((step >> 4) & 7).tei() << 1 | 1);
          }
          receive(owner, frame);
          break;
        }
        case 1:
          run.advance(uint64_t(in.next()) * 50000u);
          break;
        case 2: {
          // Each message names itself in octets 4 and 5.
          unsigned length = in.next() % 40;
          if (length > 3 && length < 6) length = 6;
          const uint8_t callRef = in.next();
          Bytes m;
          for (unsigned i = 0; i < length; ++i) {
            const size_t index = owner.messages.size();
            m.push_back(i == 0   ? 0x08
                        : i == 1 ? 0x01
                        : i == 2 ? callRef
                        : i == 3 ? uint8_t(length % 7)
                        : i == 4 ? uint8_t(index)
                        : i == 5 ? uint8_t(index >> 8)
                                 : uint8_t(i));
          }
          Packet p;
          owner.prepare_head(p);
          for (uint8_t b : m) p.put(b);
          owner.messages.push_back(m);
          owner.message(p);
          break;
        }
        case 3: owner.activate(); break;
        case 4: owner.deactivate(); break;
        case 5: receive(owner, {0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x01, in.next()}); break;
        case 6: {
          const uint8_t ai = in.next();
          receive(owner, {0xFC, 0xFF, 0x03, 0x0F, in.next(), 0x00, 0x05, ai});
          break;
        }
        case 7: receive(owner, {0xFC, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x07, 0xFF}); break;
      }
      invariants(*nt);
    }
  }
  return 0;
}
