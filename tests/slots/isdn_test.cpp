// The ISDN D-channel slot through the Slots service and a real controller
// link, on the simulated controller channel, with the test playing the line:
// creation and its failures, the link established from either end, layer-3
// messages both ways with the right sequence numbers, the statistics record
// before "activated" and "deactivated", a blocked write, frames that meet an
// empty packet pool, destroy, and a channel that hangs up or fails ending in
// one "deactivated" without spinning the loop.
#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/DeviceWatch.h"
#include "core/Driver.h"
#include "core/DriverRetry.h"
#include "core/Hex.h"
#include "sim/MccModel.h"
#include "slots/IsdnSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/PoolDrain.h"

namespace {

using namespace slottest;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Sim::RequestKind;

// The slots of this program come from the ISDN factory alone.
IsdnFactory* const factory = IsdnFactory::instance();

Sim::MccModel& mcc() { return BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath); }

LGCP::Command createIsdn(LGCP::IsdnType::NamedNumber type, bool network, int trunk = 1, int log = 0) {
  auto* params = new LGCP::CreateParams(Create::isdn);
  LGCP::IsdnParams& isdn = *params->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(trunk);
  isdn.set_log(log);
  LGCP::IsdnSide side;
  if (network)
    side.select_network();
  else
    side.select_user();
  isdn.set_side(side);
  return LGCP::Command(Cmd::create, params);
}

// "success seq=1 slot=2", "error:3 seq=1 slot=2", "signal <value> slot=2";
// the statistics record shows as "signal ioctl isdnLinkInfo slot=2".
std::string describe(LGCP::Message const& m) {
  LGCP::Signal const* signal = ControllerClient::signal(m);
  if (!signal) return ctltest::describe(m);
  std::string s = "signal " + text(*signal);
  if (signal->is(LGCP::Signal::Id::ioctl) && signal->get_ioctl()->is(LGCP::IoctlResponse::Id::isdnLinkInfo))
    s = "signal ioctl isdnLinkInfo";
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

LGCP::Command userDataHex(const std::string& hex) {
  Bytes b = bytes(hex);
  return userDataCommand(std::string(b.begin(), b.end()));
}

class IsdnSlotTest : public ::testing::Test {
 protected:
  IsdnSlotTest() {
    mcc().clearRequests();
    mcc().clearWritten();
    ctl.server.Bind(Slots::instance());
    ctl.activate();
    ctl.connect();
  }
  ~IsdnSlotTest() override { destroyAllSlots(); }

  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    return receive(n);
  }
  // n = 0: whatever arrives within 200 ms of loop time.
  Strings receive(size_t n) { return receiveFrames(ctl, n, describe); }

  // A primary-rate user-side slot at n (or as asked), created with success.
  IsdnSlot& create(unsigned n = 5, LGCP::IsdnType::NamedNumber type = LGCP::IsdnType::pri, bool network = false) {
    EXPECT_EQ(Strings{"success seq=1 slot=" + std::to_string(n)}, exchange(createIsdn(type, network), 1, n));
    auto* slot = dynamic_cast<IsdnSlot*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, slot);
    return *slot;
  }

  // A frame from the line on the slot's channel, read by the next pass.
  void line(IsdnSlot& slot, const std::string& hex) {
    ASSERT_TRUE(mcc().receive(slot.IGetReceiveChannel(), bytes(hex)));
    ctl.loop.pass();
  }
  // The frames the slot wrote since the last call, in hex.
  Strings sent(IsdnSlot& slot) {
    Strings out;
    for (const Bytes& b : mcc().takeSent(slot.IGetTransmitChannel())) out.push_back(ext::hexOf(b));
    return out;
  }
  // Established by the line's SABME; the UA and the signals are taken.
  IsdnSlot& established(unsigned n = 5) {
    IsdnSlot& slot = create(n);
    line(slot, "02017f");
    EXPECT_EQ(Strings{"020173"}, sent(slot));
    std::string at = " slot=" + std::to_string(n);
    EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo" + at, "signal activated : NULL" + at}), receive(2));
    return slot;
  }
  size_t reads() { return mcc().requests(RequestKind::Read).size(); }

  SleepGuard sleep;
  ctltest::CtrlSrvLoop ctl;
  ctltest::Output& output = ctl.output;
};

// ---- creation ------------------------------------------------------------

TEST_F(IsdnSlotTest, CreateAllocatesTheChannelAndSetsUpTheLink) {
  struct Case {
    LGCP::IsdnType::NamedNumber type;
    bool network;
    int32_t allocation;
    ISDN::Side::type side;
  } const cases[] = {
      {LGCP::IsdnType::pri, false, Mcc::kTypeData, ISDN::Side::user},
      {LGCP::IsdnType::pri, true, Mcc::kTypeData, ISDN::Side::network},
      {LGCP::IsdnType::bri, false, Mcc::kTypeBri, ISDN::Side::user},
      {LGCP::IsdnType::bri, true, Mcc::kTypeBri, ISDN::Side::network},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.network ? " network" : " user"));
    mcc().clearRequests();
    EXPECT_EQ(Strings{"success seq=1 slot=7"}, exchange(createIsdn(c.type, c.network, 3, 2), 1, 7));
    auto* slot = dynamic_cast<IsdnSlot*>(Slots::instance()->Find(7));
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(factory->FindSlot(7), slot);
    EXPECT_EQ(nullptr, factory->FindSlot(8));

    std::vector<Sim::Request> ioctls = mcc().requests(RequestKind::Ioctl);
    ASSERT_EQ(2u, ioctls.size());
    EXPECT_EQ(Mcc::MCC_ALLOCATE, ioctls[0].number);
    Mcc::Allocation a = Sim::MccModel::allocationOf(ioctls[0]);
    EXPECT_EQ((std::vector<int32_t>{c.allocation, 512, 0, 1, 1}),
              (std::vector<int32_t>{a.type, a.size, a.reserved, a.rx, a.tx}));
    EXPECT_EQ(Mcc::MCC_TIMESLOT, ioctls[1].number);
    EXPECT_EQ(ioctls[1].result, slot->IGetTransmitChannel());
    EXPECT_EQ(slot->IGetTransmitChannel(), slot->IGetReceiveChannel());
    ASSERT_NE(nullptr, mcc().channel(slot->IGetTransmitChannel()));

    ISDN::LAPD& link = *slot->link();
    EXPECT_EQ(c.side, link.side);
    EXPECT_EQ(c.type == LGCP::IsdnType::bri, link.is_bri());
    EXPECT_EQ(3u, link.link_id);
    EXPECT_EQ(2u, link.log_level);
    EXPECT_EQ(3u, link.full_state().state) << "not started before activate";
    EXPECT_EQ(static_cast<Protocol*>(&link), slot->top());
    EXPECT_EQ(1u, slot->count());
    // The factory's own descriptor is closed: one open file, the slot's.
    EXPECT_EQ(1u, mcc().openFiles().size());
    EXPECT_TRUE(slot->is_open());
    EXPECT_EQ(std::string("07:MCC"), [&] {
      std::ostringstream os;
      slot->Put(os);
      return os.str();
    }());
  }
}

TEST_F(IsdnSlotTest, CreateFailuresLeaveNoSlotAndNoDescriptor) {
  std::string const refused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=1 slot=4";
  mcc().setPresent(false);
  EXPECT_EQ(Strings{refused}, exchange(createIsdn(LGCP::IsdnType::pri, false), 1, 4));
  mcc().setPresent(true);
  EXPECT_NE(std::string::npos, output.err().find("mcc/isdn: fail to open MCC device: No such file or directory\n"))
      << output.err();

  mcc().setCapacity(0, 8, 16);
  EXPECT_EQ(Strings{refused}, exchange(createIsdn(LGCP::IsdnType::pri, false), 1, 4));
  mcc().setCapacity(16, 8, 16);
  EXPECT_NE(std::string::npos, output.err().find("mcc/isdn: MCC_ALLOCATE fail: No space left on device\n"))
      << output.err();
  EXPECT_EQ(nullptr, Slots::instance()->Find(4));
  EXPECT_TRUE(mcc().openFiles().empty());
}

// (The QSIG alternatives are the factory's too: tests/slots/qsig_test.cpp.)
TEST_F(IsdnSlotTest, OnlyTheIsdnAlternativeIsTaken) {
  for (Create alternative : {Create::pstn, Create::mcc, Create::hdlcParams}) {
    SCOPED_TRACE(LGCP::CreateParams::selectionNames[static_cast<int>(alternative)]);
    LGCP::CreateParams params(alternative);
    EXPECT_EQ(nullptr, factory->INewSlot(params));
    EXPECT_EQ(nullptr, factory->NewIsdnSlot(params));
  }
  for (Create alternative : {Create::ats_qsig, Create::ats_qsig_b})
    EXPECT_EQ(nullptr, factory->NewIsdnSlot(LGCP::CreateParams(alternative)));
  EXPECT_TRUE(mcc().requests(RequestKind::Open).empty());
}

// ---- the link ------------------------------------------------------------

// The line establishes the link; I frames both ways carry the layer-3
// octets unchanged with the right N(S) and N(R).
TEST_F(IsdnSlotTest, LayerThreeMessagesBothWays) {
  IsdnSlot& slot = established();
  EXPECT_EQ(POLLIN, slot.watched()) << "ready after the first writable report";

  line(slot, "020100000801010504038090a3");  // I ns=0 nr=0: SETUP
  EXPECT_EQ(Strings{"signal userData : '08 01 01 05 04 03 80 90 a3'H slot=5"}, receive(1));
  EXPECT_EQ(Strings{"02010102"}, sent(slot)) << "RR nr=1";

  EXPECT_EQ(Strings{"success seq=2 slot=5"}, exchange(userDataHex(("08018102")), 2, 5));
  EXPECT_EQ(Strings{"0001000208018102"}, sent(slot)) << "I ns=0 nr=1";
  EXPECT_EQ(Strings{"success seq=3 slot=5"}, exchange(userDataHex(("08018107")), 3, 5));
  EXPECT_EQ(Strings{"0001020208018107"}, sent(slot)) << "I ns=1 nr=1";

  line(slot, "0201020408010f");  // I ns=1 nr=2: acknowledges both
  EXPECT_EQ(Strings{"signal userData : '08 01 0f'H slot=5"}, receive(1));
  EXPECT_EQ(Strings{"02010104"}, sent(slot));
  const ISDN::LAPDFullState& s = slot.link()->full_state();
  EXPECT_EQ(2u, unsigned(s.VS));
  EXPECT_EQ(2u, unsigned(s.VA));
  EXPECT_EQ(2u, unsigned(s.VR));
  EXPECT_EQ(0u, slot.link()->ack_count());
  EXPECT_TRUE(receive(0).empty());
}

// A frame from the line that meets an empty packet pool is dropped with a
// line: on the read (the frame is read off all the same) or in the link
// (here the RR that would acknowledge it, after the message it carried went
// up and its signal was dropped for want of a block too). The channel stays
// watched and the link goes on with the next frame.
TEST_F(IsdnSlotTest, FramesMeetingAnEmptyPoolAreDropped) {
  IsdnSlot& slot = established();
  const size_t before = reads();
  {
    PoolDrain drain(0);
    line(slot, "020100000801010504038090a3");  // I ns=0 nr=0: SETUP
  }
  EXPECT_EQ(before + 1, reads());
  EXPECT_TRUE(sent(slot).empty());
  EXPECT_TRUE(receive(0).empty());
  EXPECT_EQ(1u, ctltest::count(output.err(), "05:MCC: frame dropped: no packet block left\n")) << output.err();

  {
    PoolDrain drain(1);  // the read's block, none for what the frame brings about
    line(slot, "020100000801010504038090a3");
  }
  EXPECT_TRUE(sent(slot).empty());
  EXPECT_TRUE(receive(0).empty());
  EXPECT_EQ(1u, ctltest::count(output.err(), "05:MCC: frame dropped: out of buffers\n")) << output.err();
  EXPECT_EQ(1u, ctltest::count(output.err(), "Control::Service::Send() drop message of ")) << output.err();
  EXPECT_EQ(POLLIN, slot.watched());

  line(slot, "0201020008010f");  // I ns=1 nr=0
  EXPECT_EQ(Strings{"signal userData : '08 01 0f'H slot=5"}, receive(1));
  EXPECT_EQ(Strings{"02010104"}, sent(slot)) << "RR nr=2";
}

// "activate" is answered at once; "activated" follows the UA, after the
// record; "deactivate" likewise ends with "deactivated". A re-establishment
// by the peer that changes nothing of the record brings no "ioctl".
TEST_F(IsdnSlotTest, ActivateAndDeactivateFromTheController) {
  IsdnSlot& slot = create();
  EXPECT_EQ(Strings{"success seq=2 slot=5"}, exchange(activateCommand(), 2, 5));
  EXPECT_EQ(Strings{"00017f"}, sent(slot)) << "SABME P=1";
  EXPECT_EQ(4u, slot.link()->full_state().state);
  line(slot, "000173");  // UA F=1
  EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=5", "signal activated : NULL slot=5"}), receive(2));

  line(slot, "02017f");  // the peer's SABME in state 6
  EXPECT_EQ(Strings{"020173"}, sent(slot));
  EXPECT_EQ(Strings{"signal activated : NULL slot=5"}, receive(1));

  EXPECT_EQ(Strings{"success seq=3 slot=5"}, exchange(nullCommand(Cmd::deactivate), 3, 5));
  EXPECT_EQ(Strings{"000153"}, sent(slot)) << "DISC P=1";
  line(slot, "000173");
  EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=5", "signal deactivated : networkError slot=5"}), receive(2));
  EXPECT_EQ(3u, slot.link()->full_state().state);
}

TEST_F(IsdnSlotTest, IoctlIsUnsupportedAndFlowStatusIsReported) {
  IsdnSlot& slot = established();
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::unsupported) + " seq=2 slot=5"},
            exchange(ioctlCommand(Ioctl::ss7RqBSN), 2, 5));
  // The peer is busy: messages wait until more than 88 stop the flow.
  line(slot, "00010500");  // RNR r nr=0
  for (int i = 0; i < 90; ++i) slot.IUserData({0x08, 0x01});
  EXPECT_EQ(ISDN::LAPD::FlowStatus::stopped, slot.link()->flow_status());
  EXPECT_EQ(Strings{"signal ioctl : isdnLinkStatus : congested slot=5"}, receive(0));
}

// A write that would block holds the frame; the next writable report sends
// it, once, and the watch goes back to read only.
TEST_F(IsdnSlotTest, BlockedWriteWaitsForTheChannel) {
  IsdnSlot& slot = established();
  mcc().failNext(RequestKind::Write, EAGAIN);
  EXPECT_EQ(Strings{"success seq=2 slot=5"}, exchange(userDataHex(("0801")), 2, 5));
  EXPECT_FALSE(slot.is_ready());
  EXPECT_EQ(POLLIN | POLLOUT, slot.watched());
  EXPECT_TRUE(sent(slot).empty());
  ctl.loop.pass();
  EXPECT_TRUE(slot.is_ready());
  EXPECT_EQ(POLLIN, slot.watched());
  EXPECT_EQ(Strings{"000100000801"}, sent(slot));
  ctl.loop.pass();
  EXPECT_TRUE(sent(slot).empty());

  // An empty frame is taken without a write.
  const size_t writes = mcc().requests(RequestKind::Write).size();
  Packet empty;
  empty.reserve_head(0);
  EXPECT_TRUE(slot.hdlc_transmit(empty));
  EXPECT_EQ(writes, mcc().requests(RequestKind::Write).size());
}

// A write a signal interrupts is made again, a few times in a row; one
// interrupted on and on fails as a driver error does: the channel rests,
// not ready, before the link offers the frame again.
TEST_F(IsdnSlotTest, AWriteInterruptedOnAndOnFails) {
  IsdnSlot& slot = established();
  for (int interruptions : {kInterruptRetries, kInterruptRetries + 1}) {
    SCOPED_TRACE(interruptions);
    mcc().clearRequests();
    for (int i = 0; i < interruptions; ++i) mcc().failNext(RequestKind::Write, EINTR);
    Packet p;
    p.reserve_head(0);
    p.put(static_cast<uint8_t>(0x42));
    EXPECT_EQ(interruptions <= kInterruptRetries, slot.hdlc_transmit(p));
    EXPECT_EQ(static_cast<size_t>(std::min(interruptions + 1, kInterruptRetries + 1)),
              mcc().requests(RequestKind::Write).size());
    EXPECT_EQ(interruptions <= kInterruptRetries, slot.is_ready());
    EXPECT_EQ(POLLIN, slot.watched());
  }
}

TEST_F(IsdnSlotTest, DestroyReleasesTheChannel) {
  IsdnSlot& slot = established();
  const int channel = slot.IGetTransmitChannel();
  EXPECT_EQ(Strings{"success seq=2 slot=5"}, exchange(nullCommand(Cmd::destroy), 2, 5));
  EXPECT_EQ(nullptr, Slots::instance()->Find(5));
  EXPECT_EQ(nullptr, mcc().channel(channel));
  EXPECT_TRUE(mcc().openFiles().empty());
  EXPECT_TRUE(factory->slots().empty());
  // The link's timer went with it.
  EXPECT_TRUE(receive(0).empty());
  ctl.loop.advance(20000);
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());
}

// ---- a dead channel ------------------------------------------------------

// However the channel dies (a hang-up at once, reads or an error state
// that last after the stretch, the channel read once a rest meanwhile), the
// slot stops watching it, logs it, reports "deactivated" once and the link
// falls silent; the loop does not spin.
TEST_F(IsdnSlotTest, DeadChannelEndsInOneDeactivated) {
  struct Case {
    const char* what;
    std::function<void(IsdnSlot&)> kill;
    const char* log;
    const char* failing;  // the line of each failure before, if any
  };
  // Marks the slot's descriptor with these poll bits from now on.
  auto mark = [this](short bits) {
    return [this, bits](IsdnSlot& slot) {
      const Sim::OpenFile* file = nullptr;
      for (auto const& f : mcc().openFiles())
        if (mcc().channelOf(f.first) == slot.IGetTransmitChannel()) file = f.second.get();
      ASSERT_NE(nullptr, file);
      ctl.loop.filter = [file, bits](pollfd& p) {
        if (BoardEnvironment::board().lookup(p.fd).second == file) p.revents |= bits;
      };
    };
  };
  const Case cases[] = {
      {"hang-up", [](IsdnSlot& s) { ASSERT_TRUE(mcc().hangUp(s.IGetTransmitChannel())); },
       "read error: hang-up, link down", nullptr},
      {"reads that fail on",
       [](IsdnSlot& s) {
         mcc().setReadError(EIO);
         ASSERT_TRUE(mcc().receive(s.IGetTransmitChannel(), {0x02, 0x01, 0x01, 0x00}));
       },
       "read error: Input/output error, link down", "read error: Input/output error"},
      {"POLLERR", mark(POLLERR), "read error: device error, link down", "read error: device error"},
      {"POLLHUP", mark(POLLHUP), "read error: hang-up, link down", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsdnSlot& slot = established();
    output.clear();
    const size_t before = reads();
    const uint32_t from = ctl.loop.now();
    const int channel = slot.IGetTransmitChannel();
    ASSERT_GE(channel, 0);
    c.kill(slot);
    EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=5", "signal deactivated : networkError slot=5"}), receive(2));
    EXPECT_EQ(-1, slot.IGetTransmitChannel()) << "the number is forgotten";
    mcc().setReadError(0);
    const size_t readsMax = before + (c.failing ? DeviceWatch::kGiveUpMs / DeviceWatch::kRestMs + 2 : 1);
    const std::string last = "05:MCC: " + std::string(c.log) + "\n";
    std::string failures;
    if (c.failing) {
      EXPECT_GE(ctl.loop.now() - from, DeviceWatch::kGiveUpMs);
      const std::string line = "05:MCC: " + std::string(c.failing) + "\n";
      ASSERT_GE(output.err().size(), last.size());
      const size_t n = (output.err().size() - last.size()) / line.size();
      EXPECT_GE(n, 2u);
      for (size_t i = 0; i < n; ++i) failures += line;
    }
    EXPECT_EQ(failures + last, output.err());
    EXPECT_FALSE(slot.is_open());
    EXPECT_EQ(0, slot.watched());
    EXPECT_LE(reads(), readsMax);

    // Long after: no read, no frame, no second report; what the controller
    // sends is refused.
    const int passes = ctl.loop.passes;
    ctl.loop.advance(60000);
    EXPECT_LT(ctl.loop.passes - passes, 100) << "the loop spins";
    EXPECT_LE(reads(), readsMax);
    EXPECT_TRUE(ctl.client.receiveAll(20).empty());
    EXPECT_EQ(Strings{"error:1 seq=3 slot=5"}, exchange(userDataHex(("0801")), 3, 5));
    EXPECT_TRUE(receive(0).empty());
    EXPECT_EQ(1u, mcc().writtenOn(channel).size()) << "the UA only";

    ctl.loop.filter = nullptr;
    EXPECT_EQ(Strings{"success seq=4 slot=5"}, exchange(nullCommand(Cmd::destroy), 4, 5));
    mcc().clearWritten();
  }
}

// A channel lost before the link came up reports "deactivated" all the same.
TEST_F(IsdnSlotTest, DeadChannelBeforeTheLinkIsUp) {
  IsdnSlot& slot = create();
  ASSERT_TRUE(mcc().hangUp(slot.IGetTransmitChannel()));
  EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=5", "signal deactivated : networkError slot=5"}), receive(2));
  EXPECT_TRUE(receive(0).empty());
}

}  // namespace
