// Arbitrary frames received by an HDLC link slot, mixed with packages sent
// and the clock moving on. Checks: every package reported is the body of a
// received frame of the slot's address, in order and once; a package never
// waits more than 100 ms; the peer counter stays within 0..7; the transmit
// queue keeps its bound. At the end every packet block is back in the pool.
//
// Input: bytes 0-1 the slot's address (big-endian); then steps, each a byte
// whose low 2 bits choose:
//   0 a frame: the next byte is its length, the octets follow; with bit 2
//     set its first two octets become the slot's address
//   1 the clock moves on by the next byte times 2 ms
//   2 packages: (next byte % 8) of them, each of (next byte % 16) octets
//   3 the clock moves on by 100 ms
#include <cstdint>
#include <deque>
#include <vector>

#include "control/CtrlSrv.h"
#include "core/Packet.h"
#include "fuzz/FuzzRun.h"
#include "slots/HdlcSlot.h"
#include "slots/Slots.h"
#include "testing/HdlcChannelDouble.h"

namespace {

using fuzzrun::check;
using Bytes = std::vector<uint8_t>;

// Takes the packages the slot reports and checks them against the bodies
// expected, oldest first.
class Recorder : public CtrlSrv::Service {
 public:
  void OnConnect() override {}
  void OnDisconnect() override {}
  bool OnCommand(LGCP::Command const&) override { return false; }
  void OnSignal(LGCP::Signal const& signal) override {
    const LGCP::IoctlResponse* r = signal.get_ioctl();
    if (!r || !r->get_hdlcPackages()) return;
    const auto& list = *r->get_hdlcPackages();
    check(list.size() > 0, "an empty package list reported");
    for (unsigned i = 0; i < list.size(); ++i) {
      check(!expected->empty(), "a package reported that was never received");
      const ASN1::OCTET_STRING& body = list[i].get_body();
      check(Bytes(body.begin(), body.end()) == expected->front(), "a package reported with another body");
      expected->pop_front();
    }
  }
  std::deque<Bytes>* expected = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzzrun::Run run("hdlc_slot_fuzz");
  const fuzzrun::Clock& clock = run.clock;

  std::deque<Bytes> expected;
  {
    Recorder recorder;
    recorder.expected = &expected;
    CtrlSrv::Server server;
    server.Bind(Slots::instance());
    server.Bind(&recorder);

    const unsigned address = unsigned(data[0]) << 8 | data[1];
    LGCP::HdlcParams params;
    params.set_trunk(1);
    params.set_log(0);
    params.set_address(static_cast<int>(address));
    HdlcSlot slot(params);

    // Loop time of the oldest package still waiting.
    bool waiting = false;
    uint64_t since = 0;
    auto advance = [&run](uint64_t ms) { run.advance(ms * 1000); };

    size_t i = 2;
    while (i < size) {
      const uint8_t step = data[i++];
      switch (step & 3) {
        case 0: {
          if (i >= size) break;
          size_t n = data[i++];
          if (n > size - i) n = size - i;
          Bytes frame(data + i, data + i + n);
          i += n;
          if ((step & 4) && frame.size() >= 2) {
            frame[0] = static_cast<uint8_t>(address >> 8);
            frame[1] = static_cast<uint8_t>(address);
          }
          const bool ours = (frame.size() >= 2 && (unsigned(frame[0]) << 8 | frame[1]) == address) ||
                            (frame.size() == 1 && frame[0] == address) || (frame.empty() && address == 0);
          if (ours) expected.emplace_back(frame.size() > 3 ? frame.begin() + 3 : frame.end(), frame.end());
          Packet p = hdlcdouble::packetOf(frame, 0);
          slot.on_hdlc_receive(p);
          break;
        }
        case 1:
          if (i < size) advance(2u * data[i++]);
          break;
        case 2: {
          if (i >= size) break;
          const unsigned count = data[i++] % 8;
          auto* request = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
          for (unsigned k = 0; k < count && i < size; ++k) {
            const unsigned len = data[i++] % 16;
            LGCP::HdlcPackage package;
            package.set_body(std::vector<char>(len, static_cast<char>(k)));
            request->get_hdlcPackages()->push_back(package);
          }
          check(slot.Ioctl(*request), "packages refused");
          delete request;
          break;
        }
        case 3:
          advance(100);
          break;
      }
      check(slot.peerCounter() < 8, "peer counter out of range");
      check(slot.queued() <= HdlcSlot::kQueue, "transmit queue past its bound");
      check(slot.pending() == expected.size(), "pending packages and received frames disagree");
      if (slot.pending() == 0) {
        waiting = false;
      } else if (!waiting) {
        waiting = true;
        since = clock.now;
      }
      check(!waiting || clock.now - since <= 100000, "a package waited more than 100 ms");
    }
  }
  return 0;
}
