// The QSIG D- and B-channel slots through the Slots service and a real
// controller link, on the simulated QSIG data driver with the test playing
// the line: the D channel's link and its frames both ways, the B channels
// handed out and given back, the requests refused, and a B-channel slot
// that outlives its D-channel slot (also when another takes its number).
#include <cstring>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "sim/DspDataModel.h"
#include "sim/MccModel.h"
#include "slots/AtsQsigSlot.h"
#include "slots/IsdnSlot.h"
#include "slots/TrunkSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Sim::RequestKind;

TrunkFactory* volatile const trunks = &trunk0;
IsdnFactory* const factory = IsdnFactory::instance();

Sim::DspDataModel& dsp() {
  return BoardEnvironment::board().model<Sim::DspDataModel>(Sim::DspDataModel::kPath);
}

LGCP::Command createD(bool network = false) {
  auto* p = new LGCP::AtsQsigParams;
  LGCP::IsdnSide side;
  if (network)
    side.select_network();
  else
    side.select_user();
  p->set_side(side);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::ats_qsig, p));
}

LGCP::Command createB(unsigned slot, unsigned subslot) {
  auto* p = new LGCP::AtsQsigBParams;
  p->set_slot(slot);
  p->set_subslot(subslot);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::ats_qsig_b, p));
}

LGCP::Command createIsdn() {
  auto* p = new LGCP::IsdnParams;
  p->set_type(LGCP::IsdnType::pri);
  p->set_trunk(1);
  p->set_log(0);
  p->get_side().select_user();
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::isdn, p));
}

// An "ioctl" signal as "ioctl" alone (signal text of a link slot).
std::string ioctlText(LGCP::IoctlResponse const&) { return "ioctl"; }

// The B-channel indexes of the logged requests of one kind.
std::vector<uint32_t> indexes(unsigned long number) {
  std::vector<uint32_t> out;
  for (auto const& r : dsp().requests(RequestKind::Ioctl))
    if (r.number == number && r.bytes.size() >= 4) {
      uint32_t index;
      std::memcpy(&index, r.bytes.data(), sizeof index);
      out.push_back(index);
    }
  return out;
}

class QsigSlotTest : public LinkSlotsTest {
 protected:
  QsigSlotTest() : LinkSlotsTest(ioctlText) {
    (void)trunks;  // the read keeps the trunk factories linked
    dsp().clearRequests();
    dsp().clearWritten();
  }

  AtsQsigSlot& d(unsigned n) {
    auto* slot = dynamic_cast<AtsQsigSlot*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, slot);
    return *slot;
  }
  AtsQsigBSlot* b(unsigned n) { return dynamic_cast<AtsQsigBSlot*>(Slots::instance()->Find(n)); }

  void line(AtsQsigSlot& slot, const std::string& hex) {
    ASSERT_TRUE(dsp().receive(slot.channel(), bytes(hex)));
    ctl.loop.pass();
  }
  Strings sent(AtsQsigSlot& slot) {
    Strings out;
    for (const Bytes& f : dsp().takeSent(slot.channel())) out.push_back(ext::hexOf(f));
    return out;
  }

  ctltest::Output& output = ctl.output;
};

// ---- the D channel -----------------------------------------------------------

TEST_F(QsigSlotTest, DChannelRunsAPrimaryRateLinkOnTheDevice) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network" : "user");
    dsp().clearRequests();
    EXPECT_EQ(Strings{success(1, 5)}, exchange(createD(network), 1, 5));
    AtsQsigSlot& slot = d(5);
    EXPECT_EQ(Sim::DspDataModel::kDefaultFirstChannel, slot.channel());
    EXPECT_EQ(slot.channel(), slot.IGetTransmitChannel());
    EXPECT_EQ(static_cast<uint32_t>(slot.channel()), slot.link()->link_id);
    EXPECT_EQ(network ? ISDN::Side::network : ISDN::Side::user, slot.link()->side);
    EXPECT_FALSE(slot.link()->is_bri());
    EXPECT_EQ(0u, slot.link()->log_level);
    EXPECT_EQ(std::string("ATS-QSIG"), slot.GetName());
    // The channel request passes a 4-byte record; no allocation is asked.
    std::vector<Sim::Request> ioctls = dsp().requests(RequestKind::Ioctl);
    ASSERT_EQ(1u, ioctls.size());
    EXPECT_EQ(DspData::DSPDATA_GET_DCHANNEL, ioctls[0].number);
    EXPECT_EQ(0, ioctls[0].error);
    EXPECT_EQ(1u, dsp().openFiles().size()) << "the factory's descriptor is closed";
    EXPECT_TRUE(BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath).requests().empty());
  }
}

TEST_F(QsigSlotTest, LinkFramesBothWays) {
  EXPECT_EQ(Strings{success(1, 5)}, exchange(createD(), 1, 5));
  AtsQsigSlot& slot = d(5);
  EXPECT_EQ(Strings{success(2, 5)}, exchange(activateCommand(), 2, 5));
  EXPECT_EQ(Strings{"00017f"}, sent(slot));
  line(slot, "000173");
  EXPECT_EQ((Strings{"signal ioctl slot=5", "signal activated : NULL slot=5"}), receive(2));
  line(slot, "020100000801010504038090a3");
  EXPECT_EQ(Strings{"signal userData : '08 01 01 05 04 03 80 90 a3'H slot=5"}, receive(1));
  EXPECT_EQ(Strings{"02010102"}, sent(slot));
  auto data = bytes("08018102");
  EXPECT_EQ(Strings{success(4, 5)}, exchange(userDataCommand(std::string(data.begin(), data.end())), 4, 5));
  EXPECT_EQ(Strings{"0001000208018102"}, sent(slot));
}

TEST_F(QsigSlotTest, DChannelFailures) {
  dsp().setPresent(false);
  EXPECT_EQ(Strings{refused(1, 5)}, exchange(createD(), 1, 5));
  dsp().setPresent(true);
  EXPECT_NE(std::string::npos, output.err().find("mcc/isdn: fail to open dsp-data device: No such file or directory\n"))
      << output.err();

  dsp().failRequest(DspData::DSPDATA_GET_DCHANNEL, EIO);
  EXPECT_EQ(Strings{success(2, 5)}, exchange(createD(), 2, 5));
  EXPECT_EQ(-1, d(5).channel());
  EXPECT_EQ(0xFFFFFFFFu, d(5).link()->link_id);
}

// ---- B channels ----------------------------------------------------------------

TEST_F(QsigSlotTest, BChannelsAreHandedOutAndGivenBack) {
  EXPECT_EQ(Strings{success(1, 5)}, exchange(createD(), 1, 5));
  const int dChannel = d(5).channel();
  for (unsigned subslot : {1u, 2u, 3u})
    EXPECT_EQ(Strings{success(2, 5 + static_cast<int>(subslot))}, exchange(createB(5, subslot), 2, 5 + subslot));
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), indexes(DspData::DSPDATA_ADD_BCHANNEL));
  EXPECT_EQ((std::vector<int>{dChannel + 1, dChannel + 2, dChannel + 3}), dsp().bChannels(dChannel));
  for (unsigned n : {6u, 7u, 8u}) {
    ASSERT_NE(nullptr, b(n));
    EXPECT_EQ(dChannel + static_cast<int>(n) - 5, b(n)->IGetTransmitChannel());
    EXPECT_EQ(b(n)->IGetTransmitChannel(), b(n)->IGetReceiveChannel());
  }

  // A B channel is a plain switch channel.
  auto* trunk = new LGCP::TrunkParams;
  trunk->set_trunk(1);
  trunk->set_timeslot(16);
  EXPECT_EQ(Strings{success(3, 1)},
            exchange(LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::trunk, trunk)), 3, 1));
  EXPECT_EQ(Strings{success(4, 1)}, exchange(connectCommand(7), 4, 1));
  EXPECT_EQ("connected 48", switchOutput(dChannel + 2));

  EXPECT_EQ(Strings{success(5, 7)}, exchange(nullCommand(Cmd::destroy), 5, 7));
  EXPECT_EQ(std::vector<uint32_t>{1}, indexes(DspData::DSPDATA_DEL_BCHANNEL));
  EXPECT_EQ((std::vector<int>{dChannel + 1, -1, dChannel + 3}), dsp().bChannels(dChannel));
}

TEST_F(QsigSlotTest, BChannelRequestsRefused) {
  EXPECT_EQ(Strings{success(1, 5)}, exchange(createD(), 1, 5));
  EXPECT_EQ(Strings{success(1, 6)}, exchange(createB(5, 1), 1, 6));
  EXPECT_EQ(Strings{success(1, 9)}, exchange(createIsdn(), 1, 9));
  dsp().clearRequests();
  struct Case {
    const char* name;
    unsigned slot, subslot;
  } const cases[] = {
      {"no such slot", 4, 1},
      {"an ISDN D-channel slot", 9, 1},
      {"a B-channel slot", 6, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Strings{refused(2, 10)}, exchange(createB(c.slot, c.subslot), 2, 10));
  }
  EXPECT_TRUE(dsp().requests(RequestKind::Ioctl).empty());

  // The driver refuses: index 0 is handed out already.
  output.clear();
  EXPECT_EQ(Strings{refused(3, 10)}, exchange(createB(5, 1), 3, 10));
  EXPECT_NE(std::string::npos, output.err().find("ats-qsig: add B channel fail !!!\n")) << output.err();
  EXPECT_EQ(nullptr, Slots::instance()->Find(10));
}

// The D-channel slot goes first: it gives its B channels back before its
// descriptor closes, and the B-channel slots forget their numbers; at their
// destroy they log that they cannot find it and give nothing back, also
// when a new D-channel slot has taken the number (its own B channels stay).
TEST_F(QsigSlotTest, BChannelOutlivingItsDChannel) {
  EXPECT_EQ(Strings{success(1, 5)}, exchange(createD(), 1, 5));
  EXPECT_EQ(Strings{success(2, 6)}, exchange(createB(5, 1), 2, 6));
  EXPECT_EQ(Strings{success(2, 7)}, exchange(createB(5, 2), 2, 7));
  EXPECT_EQ(Strings{success(3, 5)}, exchange(nullCommand(Cmd::destroy), 3, 5));
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), indexes(DspData::DSPDATA_DEL_BCHANNEL));
  EXPECT_EQ(-1, b(6)->channel());
  EXPECT_EQ(-1, b(7)->IGetTransmitChannel());
  EXPECT_TRUE(dsp().openFiles().empty()) << "the descriptor closed with the slot";
  output.clear();
  EXPECT_EQ(Strings{success(4, 6)}, exchange(nullCommand(Cmd::destroy), 4, 6));
  EXPECT_NE(std::string::npos, output.out().find("ats-qsig-b: Can't find signalling slot\n")) << output.out();

  // A new D-channel slot under the same number, with a B channel 1 of its own.
  EXPECT_EQ(Strings{success(5, 5)}, exchange(createD(), 5, 5));
  const int dChannel = d(5).channel();
  EXPECT_EQ(Strings{success(6, 8)}, exchange(createB(5, 2), 6, 8));
  dsp().clearRequests();
  output.clear();
  EXPECT_EQ(Strings{success(7, 7)}, exchange(nullCommand(Cmd::destroy), 7, 7));
  EXPECT_NE(std::string::npos, output.out().find("ats-qsig-b: Can't find signalling slot\n")) << output.out();
  EXPECT_TRUE(indexes(DspData::DSPDATA_DEL_BCHANNEL).empty());
  EXPECT_EQ((std::vector<int>{-1, dChannel + 2, -1}), dsp().bChannels(dChannel));
}

}  // namespace
