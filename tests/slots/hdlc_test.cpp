// The HDLC link slot through the Slots service and a real controller link,
// on the simulated HDLC controller with the test playing the line: the
// channel switched to the connected timeslot, packages both ways with the
// 3-bit counters, a burst gathered into one signal (at its last frame or
// 100 ms after its first), the 120-frame queue and the packet pool's
// reserve, and the statistics.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "sim/MccModel.h"
#include "slots/HdlcSlot.h"
#include "slots/TrunkSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/PoolDrain.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Sim::RequestKind;

// The trunk slots' factories (static; reading the address through a
// volatile keeps them linked) and this one.
TrunkFactory* volatile const trunks = &trunk0;
HdlcSlotFactory* const factory = HdlcSlotFactory::instance();

constexpr int kAddress = 0x0102;

LGCP::Command createHdlc(int trunk = 2, int address = kAddress) {
  auto* p = new LGCP::HdlcParams;
  p->set_trunk(trunk);
  p->set_log(0);
  p->set_address(address);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::hdlcParams, p));
}

// An "ioctl" hdlcPackages with these bodies (hex).
LGCP::Command packages(Strings const& bodies) {
  auto* params = new LGCP::IoctlParams(Ioctl::hdlcPackages);
  for (auto const& hex : bodies) {
    Bytes b = bytes(hex);
    LGCP::HdlcPackage package;
    package.set_body(std::vector<char>(b.begin(), b.end()));
    params->get_hdlcPackages()->push_back(package);
  }
  return LGCP::Command(Cmd::ioctl, params);
}

// "packages aa01|bb02" for received packages, "ioctl hdlcLinkInfo" for
// the others (signal text of a link slot).
std::string ioctlText(LGCP::IoctlResponse const& r) {
  const auto* list = r.get_hdlcPackages();
  if (!list) return "ioctl " + ControllerClient::alternative(r);
  std::string s = "packages ";
  for (unsigned i = 0; i < list->size(); ++i) {
    const ASN1::OCTET_STRING& body = (*list)[i].get_body();
    s += (i ? "|" : "") + ext::hexOf(Bytes(body.begin(), body.end()));
  }
  return s;
}

// receive(0, ms): whatever arrives within ms of loop time.
class HdlcSlotTest : public LinkSlotsTest {
 protected:
  HdlcSlotTest() : LinkSlotsTest(ioctlText) {
    (void)trunks;  // the read keeps the trunk factories linked
    mcc().clearRequests();
    mcc().clearWritten();
  }

  HdlcSlot& create(unsigned n = 2) {
    EXPECT_EQ(Strings{success(1, static_cast<int>(n))}, exchange(createHdlc(), 1, n));
    auto* slot = dynamic_cast<HdlcSlot*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, slot);
    return *slot;
  }
  // Trunk 1 timeslot 5 (channel 37) at 1, the link at 2 connected from it,
  // and the channel ready for frames.
  HdlcSlot& connected() {
    EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(1, 5), 1, 1));
    HdlcSlot& slot = create();
    EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
    ctl.loop.pass();
    EXPECT_TRUE(slot.hdlc().is_ready());
    return slot;
  }

  ctltest::Output& output = ctl.output;
};

// ---- wiring ----------------------------------------------------------------

TEST_F(HdlcSlotTest, ConnectionOpensADataChannelOnTheTimeslot) {
  HdlcSlot& slot = create();
  EXPECT_FALSE(slot.hdlc().is_open());
  EXPECT_EQ(kAddress, slot.address());
  EXPECT_EQ(2u, slot.hdlc().id);
  EXPECT_EQ("HdlcSlot[1/*]: ", [&] {
    std::ostringstream os;
    slot.PutHeader(os);
    return os.str();
  }());
  EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(1, 5), 1, 1));
  EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
  ASSERT_TRUE(slot.hdlc().is_open());
  std::vector<Sim::Request> ioctls = mcc().requests(RequestKind::Ioctl);
  ASSERT_FALSE(ioctls.empty());
  EXPECT_EQ(Mcc::kTypeData, Sim::MccModel::allocationOf(ioctls[0]).type);
  const int channel = channelOf(slot);
  EXPECT_EQ("connected " + std::to_string(channel), switchOutput(37));
  EXPECT_EQ("connected 37", switchOutput(channel));
  EXPECT_EQ(HDLC::LinkData, slot.hdlc().link_type);

  // "deactivate" keeps the channel, and its connections, and reports the
  // counters at once; disconnection closes it: the timeslot goes idle and
  // the channel's output off.
  EXPECT_EQ((Strings{"signal ioctl hdlcLinkInfo slot=2", success(3, 2)}),
            exchange(nullCommand(Cmd::deactivate), 3, 2, 2));
  EXPECT_TRUE(slot.hdlc().is_open());
  EXPECT_EQ("connected " + std::to_string(channel), switchOutput(37));
  EXPECT_EQ(Strings{success(4, 2)}, exchange(nullCommand(Cmd::disconnect), 4, 2));
  EXPECT_FALSE(slot.hdlc().is_open());
  EXPECT_EQ("idle", switchOutput(37));
  EXPECT_EQ("off", switchOutput(channel));
}

// The prefix shows the controller's unchecked trunk number minus one,
// wrapping at 32 bits.
TEST_F(HdlcSlotTest, SmallestTrunkNumberWrapsInThePrefix) {
  EXPECT_EQ(Strings{success(1, 2)}, exchange(createHdlc(INT32_MIN), 1, 2));
  auto* slot = dynamic_cast<HdlcSlot*>(Slots::instance()->Find(2));
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(0x80000000u, slot->hdlc().id);
  std::ostringstream os;
  slot->PutHeader(os);
  EXPECT_EQ("HdlcSlot[2147483647/*]: ", os.str());
}

TEST_F(HdlcSlotTest, OnlyPackagesAreServed) {
  create();
  const std::string unsupported = "error:" + std::to_string(LGCP::ErrorCause::unsupported) + " seq=3 slot=2";
  EXPECT_EQ(Strings{unsupported}, exchange(ioctlCommand(Ioctl::ss7RqBSN), 3, 2));
  EXPECT_EQ(Strings{unsupported}, exchange(userDataCommand("ab"), 3, 2));
  LGCP::CreateParams other(Create::pstn);
  EXPECT_EQ(nullptr, factory->INewSlot(other));
}

// ---- packages down ---------------------------------------------------------------

// Each package is one frame: address, control (own counter modulo 8 in bits
// 7-5, the peer's in bits 4-0), body.
TEST_F(HdlcSlotTest, PackagesCarryTheCounters) {
  HdlcSlot& slot = connected();
  EXPECT_EQ(Strings{success(3, 2)}, exchange(packages({"aa", "bbcc"}), 3, 2));
  EXPECT_EQ((Strings{"010200aa", "010220bbcc"}), sent(slot));
  EXPECT_EQ(Strings{success(4, 2)}, exchange(packages({"01", "02", "03", "04", "05", "06", "07"}), 4, 2));
  EXPECT_EQ((Strings{"01024001", "01026002", "01028003", "0102a004", "0102c005", "0102e006", "01020007"}),
            sent(slot))
      << "the ninth carries 0 again";

  line(slot, "0102601122");  // the peer's counter 3
  receive(0, 150);
  EXPECT_EQ(3, slot.peerCounter());
  EXPECT_EQ(Strings{success(5, 2)}, exchange(packages({"dd"}), 5, 2));
  EXPECT_EQ(Strings{"010223dd"}, sent(slot));
}

// While the channel is closed frames wait, up to 120. A request the queue
// has no room for is refused whole (none of its packages queued, the
// counter untouched); one that fits is taken, and they all leave in order
// once the channel takes frames.
TEST_F(HdlcSlotTest, QueueHoldsOneHundredTwentyFrames) {
  HdlcSlot& slot = create();
  auto bodies = [](int from, int n) {
    Strings b;
    for (int i = from; i < from + n; ++i) b.push_back(ext::hexOf(Bytes{static_cast<uint8_t>(i)}));
    return b;
  };
  EXPECT_EQ(Strings{error(LGCP::ErrorCause::insufficientResources, 3, 2)}, exchange(packages(bodies(0, 121)), 3, 2));
  EXPECT_EQ(0u, slot.queued());
  EXPECT_EQ(0, slot.txCounter());
  EXPECT_NE(std::string::npos,
            output.err().find("HdlcSlot[1/*]: 121 packages refused: queue full (0 of 120 frames waiting)"))
      << output.err();
  EXPECT_EQ(Strings{success(4, 2)}, exchange(packages(bodies(0, 100)), 4, 2));
  EXPECT_EQ(Strings{error(LGCP::ErrorCause::insufficientResources, 5, 2)}, exchange(packages(bodies(200, 21)), 5, 2));
  EXPECT_EQ(Strings{success(6, 2)}, exchange(packages(bodies(100, 20)), 6, 2));
  EXPECT_EQ(120u, slot.queued());
  EXPECT_EQ(120, slot.txCounter());

  EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(1, 5), 1, 1));
  EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
  ctl.loop.pass();
  Strings frames = sent(slot);
  ASSERT_EQ(120u, frames.size());
  EXPECT_EQ("010200" "00", frames[0]);
  EXPECT_EQ("0102e0" "77", frames[119]) << "the 120th: counter 119 modulo 8";
  EXPECT_EQ(0u, slot.queued());
}

// A request of more packages than the pool has blocks above its reserve is
// refused whole: nothing queued, the counter untouched; one that fits is
// taken.
TEST_F(HdlcSlotTest, PackagesBeyondThePoolsReserveAreRefused) {
  HdlcSlot& slot = create();
  // The request's read and frame hold two blocks while it is handled: three
  // are left above the reserve.
  PoolDrain drain(packet_pool_reserve + 2 + 3);
  Strings bodies;
  for (int i = 0; i < 10; ++i) bodies.push_back(ext::hexOf(Bytes{static_cast<uint8_t>(i)}));
  EXPECT_EQ(Strings{error(LGCP::ErrorCause::insufficientResources, 3, 2)}, exchange(packages(bodies), 3, 2));
  EXPECT_EQ(0u, slot.queued());
  EXPECT_EQ(0, slot.txCounter());
  EXPECT_NE(std::string::npos, output.err().find("HdlcSlot[1/*]: 10 packages refused: only ")) << output.err();
  EXPECT_EQ(Strings{success(4, 2)}, exchange(packages({"aa", "bb", "cc"}), 4, 2));
  EXPECT_EQ(3u, slot.queued());

  drain.release();
  EXPECT_EQ(Strings{success(5, 2)}, exchange(packages({"dd"}), 5, 2));
  EXPECT_EQ(4u, slot.queued());
  EXPECT_EQ(4, slot.txCounter());
}

// A write the channel refuses keeps the frame at the head until the channel
// is ready again.
TEST_F(HdlcSlotTest, RefusedFrameWaitsForTheChannel) {
  HdlcSlot& slot = connected();
  mcc().failNext(RequestKind::Write, EAGAIN);
  EXPECT_EQ(Strings{success(3, 2)}, exchange(packages({"aa", "bb"}), 3, 2));
  EXPECT_EQ(2u, slot.queued());
  EXPECT_TRUE(sent(slot).empty());
  ctl.loop.pass();
  EXPECT_EQ((Strings{"010200aa", "010220bb"}), sent(slot));
  EXPECT_EQ(0u, slot.queued());
}

// ---- packages up -----------------------------------------------------------------

// The package signals among these (the statistics left out).
Strings packagesIn(Strings const& signals) {
  Strings out;
  for (auto const& s : signals)
    if (s.find("signal packages") == 0) out.push_back(s);
  return out;
}

// A burst is gathered into one signal: at the first frame whose second body
// octet has bit 0x80 clear, or 100 ms after its first frame. A frame of
// another address is not reported, yet ends a burst; a frame whose body is
// too short to say ends one too.
TEST_F(HdlcSlotTest, BurstsAreGatheredIntoOneSignal) {
  struct Case {
    const char* name;
    Strings frames;
    Strings within90;  // signals before 90 ms
    Strings after;     // signals by 200 ms
  } const cases[] = {
      {"ended by a clear bit",
       {"01020011aa", "01020012bb", "01020013cc", "0102001400"},
       {"signal packages 11aa|12bb|13cc|1400 slot=2"},
       {}},
      {"ended by time", {"01020011aa", "01020012bb", "01020013cc"}, {}, {"signal packages 11aa|12bb|13cc slot=2"}},
      {"single frame", {"0102005500"}, {"signal packages 5500 slot=2"}, {}},
      {"another address ends it", {"01020011aa", "0103001100"}, {"signal packages 11aa slot=2"}, {}},
      {"another address alone", {"0103001100"}, {}, {}},
      {"short body ends it", {"01020011aa", "01020077"}, {"signal packages 11aa|77 slot=2"}, {}},
      {"no body ends it", {"01020011aa", "010200"}, {"signal packages 11aa| slot=2"}, {}},
      {"short frame", {"01"}, {}, {}},
  };
  HdlcSlot& slot = connected();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto const& f : c.frames) line(slot, f);
    EXPECT_EQ(c.within90, packagesIn(receive(0, 80)));
    EXPECT_EQ(c.after, packagesIn(receive(0, 120)));
    EXPECT_EQ(0u, slot.pending());
    EXPECT_FALSE(slot.flushArmed());
  }
}

// A burst longer than the controller's decoder takes leaves in signals of at
// most that many packages, in order: the full one at once, the rest by the
// burst's rules (here its time, 100 ms after the first frame after the cut).
TEST_F(HdlcSlotTest, ALongBurstIsCutAtTheDecodersLimit) {
  ASSERT_EQ(128u, ASN1::MaximumArraySize);
  HdlcSlot& slot = connected();
  Strings bodies;
  for (int i = 0; i < 200; ++i) {
    bodies.push_back(ext::hexOf(Bytes{static_cast<uint8_t>(i), 0x80}));
    line(slot, "010200" + bodies.back());
  }
  auto signal = [](Strings::const_iterator from, Strings::const_iterator to) {
    std::string s = "signal packages ";
    for (auto it = from; it != to; ++it) s += (it == from ? "" : "|") + *it;
    return s + " slot=2";
  };
  EXPECT_EQ(Strings{signal(bodies.begin(), bodies.begin() + 128)}, packagesIn(receive(0, 80)));
  EXPECT_EQ(72u, slot.pending());
  EXPECT_EQ(Strings{signal(bodies.begin() + 128, bodies.end())}, packagesIn(receive(0, 120)));
  EXPECT_EQ(0u, slot.pending());
  EXPECT_FALSE(slot.flushArmed());
}

// ---- statistics ------------------------------------------------------------------

TEST_F(HdlcSlotTest, CountersEvery3000MsFromCreation) {
  create();
  EXPECT_TRUE(receive(0, 2990).empty());
  EXPECT_EQ(Strings(3, "signal ioctl hdlcLinkInfo slot=2"), receive(0, 6100)) << "at 3000, 6000 and 9000 ms";
}

}  // namespace
