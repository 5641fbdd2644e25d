// The PSTN signalling-link slot through the Slots service and a real
// controller link, on the simulated HDLC controller, with the test playing
// the line: each kind (SS7, ISDN primary and basic rate on either side, the
// basic-rate network side, CAS) made and wired on an E1 timeslot and a BRI
// channel, the refused line numbers, "activated"/"deactivated", "userData"
// both ways, the statistics every 3000 ms, the SS7 I/O controls and the
// trunk-status path.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Hex.h"
#include "isdn/LAPD_NT.h"
#include "sim/MccModel.h"
#include "slots/PstnSlot.h"
#include "slots/TrunkSlot.h"
#include "ss7/SLC.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Sim::RequestKind;

// The factories of this program: the trunk slots' (static; reading the
// address through a volatile keeps them linked) and this one.
TrunkFactory* volatile const trunks = &trunk0;
PstnFactory pstn;

// A line slot with the trunk and timeslot a test chooses (made for `map`).
class LineSlot : public Slot {
 public:
  LineSlot(int trunk, int timeslot) : trunk_(trunk), timeslot_(timeslot) {}
  int GetTrunk() override { return trunk_; }
  int GetTrunkTimeSlot() override { return timeslot_; }
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return 7; }
  int IGetReceiveChannel() override { return 7; }
  const char* GetName() const override { return "line"; }

 private:
  int trunk_;
  int timeslot_;
};

class LineFactory : public SlotFactory {
 public:
  const char* GetName() const override { return "line"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override {
    return params.is(Create::map) ? new LineSlot(trunk, timeslot) : nullptr;
  }
  void Query(LGCP::Resources&) override {}
  int trunk = 0;
  int timeslot = 0;
};

// ---- commands --------------------------------------------------------------

LGCP::Command createWith(LGCP::PstnParams* params) {
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::pstn, params));
}

LGCP::Command createSs7(int trunk, bool emergency = false) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::ss7);
  LGCP::SS7Params& s = *p->get_ss7();
  s.set_trunk(trunk);
  s.set_slc(3);
  s.set_dpc(1234);
  s.set_opc(4321);
  s.set_emergency(emergency);
  return createWith(p);
}

LGCP::Command createIsdn(LGCP::IsdnType::NamedNumber type, bool network, int trunk = 1, int log = 0) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(trunk);
  isdn.set_log(log);
  LGCP::IsdnSide side;
  if (network)
    side.select_network();
  else
    side.select_user();
  isdn.set_side(side);
  return createWith(p);
}

LGCP::Command createCas(int trunk) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::cas);
  p->get_cas()->set_trunk(trunk);
  return createWith(p);
}

LGCP::Command userDataHex(const std::string& hex) {
  Bytes b = bytes(hex);
  return userDataCommand(std::string(b.begin(), b.end()));
}

LGCP::Command ss7LogCommand(bool on) {
  auto* params = new LGCP::IoctlParams(Ioctl::ss7Log);
  LGCP::SS7L2Log& log = *params->get_ss7Log();
  log.get_state() = on;
  log.get_raw_receive() = !on;
  log.get_raw_transmit() = on;
  log.get_mtp_transmit() = !on;
  log.get_mtp_receive() = on;
  log.get_mtp_activate() = !on;
  log.get_timers() = on;
  log.get_msu_processing() = !on;
  return LGCP::Command(Cmd::ioctl, params);
}

LGCP::Signal trunkStatus(int trunk, ACP::TrunkState::NamedNumber state,
                         ACP::TrunkType::NamedNumber type = ACP::TrunkType::e1) {
  LGCP::Signal signal(LGCP::Signal::Id::trunkStatus);
  ACP::TrunkStatus& status = *signal.get_trunkStatus();
  status.set_trunk(trunk);
  status.set_state(state);
  status.set_type(type);
  return signal;
}

// An "ioctl" signal: its alternative, with the number it carries
// ("ioctl ss7BSN 5", "ioctl hdlcLinkInfo").
std::string ioctlText(LGCP::IoctlResponse const& r) {
  std::string s = "ioctl " + ControllerClient::alternative(r);
  if (const ASN1::INTEGER* bsn = r.get_ss7BSN()) s += " " + std::to_string(bsn->getValue());
  if (const LGCP::IsdnLinkStatus* status = r.get_isdnLinkStatus()) s += " " + std::to_string(status->getValue());
  if (const ACP::SS7LinkInfo* info = r.get_ss7LinkInfo()) s += " " + std::to_string(info->get_ss7state().getValue());
  return s;
}

// The answers and signals of a command: n messages (stream announcements
// not counted), or with n = 0 whatever arrives within 200 ms.
class PstnSlotTest : public LinkSlotsTest {
 protected:
  PstnSlotTest() : LinkSlotsTest(ioctlText, 200) {
    (void)trunks;  // the read keeps the trunk factories linked
    mcc().clearRequests();
    mcc().clearWritten();
    hal().clearRequests();
  }

  PstnSlot& create(LGCP::Command const& command, unsigned n) {
    EXPECT_EQ(Strings{success(1, static_cast<int>(n))}, exchange(command, 1, n));
    auto* slot = dynamic_cast<PstnSlot*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, slot);
    return *slot;
  }
  // An E1 trunk slot (trunk 1, timeslot 16: channel 48) at 1, the link at 2
  // connected from it.
  PstnSlot& onE1(LGCP::Command const& command) {
    EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(Create::trunk, 1, 16), 1, 1));
    PstnSlot& slot = create(command, 2);
    EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
    return slot;
  }
  // A BRI channel slot (port 3, channel 2: channel 14) at 1 and the link at
  // 2, connected both ways.
  PstnSlot& onBri(LGCP::Command const& command) {
    EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(Create::trunk_bri, 3, 2), 1, 1));
    PstnSlot& slot = create(command, 2);
    EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
    Strings answer{success(3, 2)};
    // The network side is up as soon as its channel is.
    if (slot.mode() == PstnSlot::ModeBriNetwork) answer.insert(answer.begin(), "signal activated : NULL slot=2");
    EXPECT_EQ(answer, exchange(connectCommand(1), 3, 2, answer.size()));
    return slot;
  }

  // Destroys the slots; the link's last signals may come first.
  void destroy(std::vector<int> const& numbers) {
    for (int n : numbers) {
      EXPECT_TRUE(ctl.client.send(ControllerClient::command(nullCommand(Cmd::destroy), 9, n)));
      Strings out = receive(0);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(success(9, n), out.back());
    }
  }

  std::vector<Mcc::Allocation> allocations() {
    std::vector<Mcc::Allocation> out;
    for (auto const& r : mcc().requests(RequestKind::Ioctl))
      if (r.number == Mcc::MCC_ALLOCATE) out.push_back(Sim::MccModel::allocationOf(r));
    return out;
  }

  ctltest::Output& output = ctl.output;
};

// ---- creation and wiring ---------------------------------------------------

TEST_F(PstnSlotTest, EachKindIsBuiltWithItsLinkAndNoChannelYet) {
  struct Case {
    const char* name;
    LGCP::Command command;
    int mode;
    int trunkRef;
    bool slc, lapd, nt;
  } const cases[] = {
      {"ss7", createSs7(3), PstnSlot::ModeSs7OrCas, 2, true, false, false},
      {"isdn pri user", createIsdn(LGCP::IsdnType::pri, false, 2), PstnSlot::ModePri, 1, false, true, false},
      {"isdn pri network", createIsdn(LGCP::IsdnType::pri, true, 2), PstnSlot::ModePri, 1, false, true, false},
      {"isdn bri user", createIsdn(LGCP::IsdnType::bri, false, 2), PstnSlot::ModeBri, 1, false, true, false},
      {"isdn bri network", createIsdn(LGCP::IsdnType::bri, true, 2), PstnSlot::ModeBriNetwork, 0, false, false, true},
      {"cas", createCas(4), PstnSlot::ModeSs7OrCas, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PstnSlot& slot = create(c.command, 6);
    EXPECT_EQ(c.mode, slot.mode());
    EXPECT_EQ(c.trunkRef, slot.trunkReference());
    EXPECT_EQ(c.slc, slot.slc() != nullptr);
    EXPECT_EQ(c.lapd, slot.lapd() != nullptr);
    EXPECT_EQ(c.nt, slot.lapdNt() != nullptr);
    EXPECT_EQ(c.slc || c.lapd || c.nt ? 1u : 0u, slot.count());
    EXPECT_EQ(1, slot.GetConnectionPriority());
    if (c.slc) {
      EXPECT_EQ(3u, slot.slc()->trunk);
      EXPECT_EQ(3u, slot.slc()->slc);
      EXPECT_EQ(1234u, slot.slc()->dpc);
      EXPECT_EQ(4321u, slot.slc()->opc);
      EXPECT_EQ(&slot.hdlc(), slot.slc()->hdlc);
    }
    if (c.lapd) {
      EXPECT_EQ(std::string(c.name).find("network") != std::string::npos ? ISDN::Side::network : ISDN::Side::user,
                slot.lapd()->side);
      EXPECT_EQ(c.mode == PstnSlot::ModeBri, slot.lapd()->is_bri());
      EXPECT_EQ(2u, slot.lapd()->link_id);
      EXPECT_EQ(&slot.hdlc(), slot.lapd()->hdlc);
    }
    EXPECT_FALSE(slot.hdlc().is_open());
    EXPECT_TRUE(mcc().requests(RequestKind::Open).empty());
    EXPECT_EQ(Strings{success(2, 6)}, exchange(nullCommand(Cmd::destroy), 2, 6));
  }
  EXPECT_TRUE(pstn.slots().empty());
}

// On E1 the receive connection alone opens the channel of the link's type
// and switches it to the timeslot both ways; connecting the link as a
// source changes nothing in hardware.
TEST_F(PstnSlotTest, E1ReceiveConnectionActivates) {
  struct Case {
    const char* name;
    LGCP::Command command;
    int32_t type;
  } const cases[] = {
      {"ss7", createSs7(2), Mcc::kTypeSs7},
      {"isdn pri", createIsdn(LGCP::IsdnType::pri, false, 2), Mcc::kTypeData},
      {"cas", createCas(2), Mcc::kTypeSs7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mcc().clearRequests();
    PstnSlot& slot = onE1(c.command);
    ASSERT_TRUE(slot.hdlc().is_open());
    std::vector<Mcc::Allocation> a = allocations();
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(c.type, a[0].type);
    const int channel = channelOf(slot);
    EXPECT_EQ("connected " + std::to_string(channel), switchOutput(48));
    EXPECT_EQ("connected 48", switchOutput(channel));
    EXPECT_EQ(1, slot.hdlc().trunk);
    EXPECT_EQ(16, slot.hdlc().timeslot);

    const size_t halRequests = hal().requests().size();
    EXPECT_EQ(Strings{success(3, 2)}, exchange(connectCommand(1), 3, 2));
    EXPECT_EQ(halRequests, hal().requests().size());
    EXPECT_EQ(1u, allocations().size());
    destroy({1, 2});
  }
}

// On BRI the channel opens only when both directions are connected, in
// either order.
TEST_F(PstnSlotTest, BriNeedsBothDirections) {
  for (bool receiveFirst : {true, false}) {
    for (bool network : {false, true}) {
      SCOPED_TRACE(std::string(receiveFirst ? "receive first" : "transmit first") + (network ? " network" : " user"));
      mcc().clearRequests();
      EXPECT_EQ(Strings{success(1, 1)}, exchange(trunkCreate(Create::trunk_bri, 3, 2), 1, 1));
      PstnSlot& slot = create(createIsdn(LGCP::IsdnType::bri, network), 2);
      if (receiveFirst)
        EXPECT_EQ(Strings{success(2, 1)}, exchange(connectCommand(2), 2, 1));
      else
        EXPECT_EQ(Strings{success(2, 2)}, exchange(connectCommand(1), 2, 2));
      EXPECT_FALSE(slot.hdlc().is_open());
      EXPECT_TRUE(allocations().empty());
      Strings answer{receiveFirst ? success(3, 2) : success(3, 1)};
      if (network) answer.insert(answer.begin(), "signal activated : NULL slot=2");
      if (receiveFirst)
        EXPECT_EQ(answer, exchange(connectCommand(1), 3, 2, answer.size()));
      else
        EXPECT_EQ(answer, exchange(connectCommand(2), 3, 1, answer.size()));
      ASSERT_TRUE(slot.hdlc().is_open());
      std::vector<Mcc::Allocation> a = allocations();
      ASSERT_EQ(1u, a.size());
      EXPECT_EQ(Mcc::kTypeBri, a[0].type);
      const int channel = channelOf(slot);
      EXPECT_EQ("connected " + std::to_string(channel), switchOutput(14));
      EXPECT_EQ("connected 14", switchOutput(channel));
      destroy({1, 2});
    }
  }
}

// Disconnected both ways and connected to another port, a BRI link waits
// for both directions of the new connection before it opens its channel
// again; the old port is left alone.
TEST_F(PstnSlotTest, BriReconnectionWaitsForBothNewDirections) {
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network" : "user");
    PstnSlot& slot = onBri(createIsdn(LGCP::IsdnType::bri, network));
    EXPECT_EQ(Strings{success(4, 3)}, exchange(trunkCreate(Create::trunk_bri, 1, 1), 4, 3));
    const int port = Slots::instance()->Find(3)->IGetTransmitChannel();
    ASSERT_NE(14, port);
    for (int n : {2, 1}) {
      EXPECT_TRUE(ctl.client.send(ControllerClient::command(nullCommand(Cmd::disconnect), 5, n)));
      Strings out = receive(0);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(success(5, n), out.back());
    }
    EXPECT_EQ("idle", switchOutput(14));
    mcc().clearRequests();

    EXPECT_EQ(Strings{success(6, 3)}, exchange(connectCommand(2), 6, 3));
    EXPECT_TRUE(allocations().empty());
    EXPECT_EQ("idle", switchOutput(14));
    Strings answer{success(7, 2)};
    if (network) answer.insert(answer.begin(), "signal activated : NULL slot=2");
    EXPECT_EQ(answer, exchange(connectCommand(3), 7, 2, answer.size()));
    ASSERT_EQ(1u, allocations().size());
    const int channel = channelOf(slot);
    EXPECT_EQ("connected " + std::to_string(channel), switchOutput(port));
    EXPECT_EQ("connected " + std::to_string(port), switchOutput(channel));
    EXPECT_EQ("idle", switchOutput(14));
    destroy({1, 2, 3});
  }
}

TEST_F(PstnSlotTest, E1LineNumbersOutOfRangeRefuseTheConnection) {
  ChainGuard chain;
  LineFactory lines;
  struct Case {
    int trunk, timeslot;
    const char* log;
  } const cases[] = {
      {4, 1, "to 02:pstn: invalid trunk number\n"},
      {-1, 1, "to 02:pstn: invalid trunk number\n"},
      {3, 32, "to 02:pstn: invalid timeslot\n"},
      {0, -1, "to 02:pstn: invalid timeslot\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    lines.trunk = c.trunk;
    lines.timeslot = c.timeslot;
    EXPECT_EQ(Strings{success(1, 1)}, exchange(LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::map)), 1, 1));
    create(createSs7(1), 2);
    output.clear();
    EXPECT_EQ(Strings{error(LGCP::ErrorCause::connectFail, 2, 1)}, exchange(connectCommand(2), 2, 1));
    EXPECT_NE(std::string::npos, output.err().find(c.log)) << output.err();
    EXPECT_TRUE(mcc().requests(RequestKind::Open).empty());
    destroy({1, 2});
  }
}

// ---- the links -------------------------------------------------------------

// An ISDN user-side link on E1: the connection starts the establishment,
// the UA brings "activated" after the record; layer-3 messages pass both
// ways; "deactivate" ends in the record, the counters and "deactivated".
TEST_F(PstnSlotTest, IsdnLinkActivatesAndCarriesUserData) {
  PstnSlot& slot = onE1(createIsdn(LGCP::IsdnType::pri, false));
  EXPECT_EQ(Strings{"00017f"}, sent(slot)) << "SABME P=1";
  line(slot, "000173");
  EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=2", "signal activated : NULL slot=2"}), receive(2));

  line(slot, "020100000801010504038090a3");
  EXPECT_EQ(Strings{"signal userData : '08 01 01 05 04 03 80 90 a3'H slot=2"}, receive(1));
  EXPECT_EQ(Strings{"02010102"}, sent(slot));
  EXPECT_EQ(Strings{success(3, 2)}, exchange(userDataHex("08018102"), 3, 2));
  EXPECT_EQ(Strings{"0001000208018102"}, sent(slot));

  EXPECT_EQ(Strings{success(4, 2)}, exchange(nullCommand(Cmd::deactivate), 4, 2));
  EXPECT_EQ(Strings{"000153"}, sent(slot)) << "DISC P=1";
  line(slot, "000173");
  EXPECT_EQ((Strings{"signal ioctl isdnLinkInfo slot=2", "signal ioctl hdlcLinkInfo slot=2",
                     "signal deactivated : networkError slot=2"}),
            receive(3));
}

// The link's flow status goes to the controller: congested when too many
// messages wait, normal again once they have left.
TEST_F(PstnSlotTest, IsdnFlowStatusIsReported) {
  PstnSlot& slot = onE1(createIsdn(LGCP::IsdnType::pri, false));
  line(slot, "000173");
  receive(2);
  line(slot, "00010500");  // RNR: the peer is busy
  for (int i = 0; i < 89; ++i) slot.IUserData({0x08, 0x01});
  EXPECT_EQ(ISDN::LAPD::FlowStatus::stopped, slot.lapd()->flow_status());
  EXPECT_EQ(Strings{"signal ioctl isdnLinkStatus 1 slot=2"}, receive(1));
  sent(slot);
  line(slot, "00010100");  // RR: ready again
  for (int round = 0; round < 40 && slot.lapd()->flow_status() == ISDN::LAPD::FlowStatus::stopped; ++round) {
    // Acknowledge what was sent so far.
    const ISDN::LAPDFullState& st = slot.lapd()->full_state();
    const unsigned vs = unsigned(st.VS);
    line(slot, ext::hexOf(Bytes{0x00, 0x01, 0x01, static_cast<uint8_t>(vs << 1)}));
  }
  EXPECT_EQ(ISDN::LAPD::FlowStatus::flowing, slot.lapd()->flow_status());
  Strings signals = receive(0);
  EXPECT_NE(signals.end(), std::find(signals.begin(), signals.end(), "signal ioctl isdnLinkStatus 0 slot=2"));
}

// The channel cannot be opened: "deactivated", and "activate" is still
// answered with success.
TEST_F(PstnSlotTest, ChannelThatCannotOpenReportsDeactivated) {
  PstnSlot& slot = create(createIsdn(LGCP::IsdnType::pri, false), 2);
  mcc().setCapacity(0, 8, 16);
  EXPECT_EQ((Strings{"signal deactivated : networkError slot=2", success(2, 2)}),
            exchange(activateCommand(), 2, 2, 2));
  mcc().setCapacity(16, 8, 16);
  EXPECT_FALSE(slot.hdlc().is_open());
  EXPECT_NE(std::string::npos, output.err().find("MCC_ALLOCATE fail")) << output.err();
}

// A CAS link has no protocol: user data is accepted and dropped; frames
// from the line go nowhere.
TEST_F(PstnSlotTest, CasLinkDropsUserData) {
  PstnSlot& slot = onE1(createCas(2));
  EXPECT_EQ(Strings{success(3, 2)}, exchange(userDataHex("0801"), 3, 2));
  line(slot, "0102");
  EXPECT_TRUE(sent(slot).empty());
  EXPECT_TRUE(receive(0).empty());
}

// An SS7 link aligns with the line playing the far end: SIO, SIN, proving
// for T4, then the far end's FISU puts it in service ("activated" after its
// counters); an MSU goes up and one goes down with the right sequence
// numbers.
TEST_F(PstnSlotTest, Ss7LinkAlignsAndCarriesUserData) {
  PstnSlot& slot = onE1(createSs7(2));
  EXPECT_EQ(Strings{"ffff0100"}, sent(slot)) << "SIO";
  line(slot, "ffff0100");  // the far end's SIO
  EXPECT_EQ(Strings{"ffff0101"}, sent(slot)) << "SIN";
  line(slot, "ffff0101");  // SIN: proving
  EXPECT_EQ(SS7::SLC::State::proving, slot.slc()->get_state_id());
  ctl.loop.advance(SS7::SLC::T4n.ms);
  receive(0);  // the statistics of the wait
  EXPECT_EQ(SS7::SLC::State::aligned_ready, slot.slc()->get_state_id());
  line(slot, "ffff00");  // FISU
  EXPECT_EQ((Strings{"signal ioctl ss7LinkInfo 5 slot=2", "signal activated : NULL slot=2"}), receive(2));

  line(slot, "ff80050312345678");  // MSU fsn=0, LI=5
  EXPECT_EQ(Strings{"signal userData : '03 12 34 56 78'H slot=2"}, receive(1));
  sent(slot);
  EXPECT_EQ(Strings{success(3, 2)}, exchange(userDataHex("03aabb"), 3, 2));
  EXPECT_EQ(Strings{"80800303aabb"}, sent(slot)) << "bsn=0 fsn=0 LI=3";

  // The line's timeslot goes down: the link falls to idle.
  Slots::instance()->OnSignal(trunkStatus(1, ACP::TrunkState::lossBF));
  EXPECT_EQ((Strings{"signal ioctl ss7LinkInfo 0 slot=2", "signal ioctl hdlcLinkInfo slot=2",
                     "signal ioctl ss7LinkInfo 0 slot=2", "signal deactivated : networkError slot=2"}),
            receive(4));
}

// Trunk status reaches only an SS7 link, only for its own E1 trunk, and
// only when the state changed.
TEST_F(PstnSlotTest, TrunkStatusReachesTheSs7LinkOfItsTrunk) {
  PstnSlot& slot = onE1(createSs7(2));
  sent(slot);
  ASSERT_NE(SS7::SLC::State::idle, slot.slc()->get_state_id());
  struct Step {
    int trunk;
    ACP::TrunkState::NamedNumber state;
    bool idle;
    ACP::TrunkType::NamedNumber type = ACP::TrunkType::e1;
  } const steps[] = {
      {1, ACP::TrunkState::unknown, false},  // the state it started with
      {0, ACP::TrunkState::lossBF, false},   // another trunk
      {2, ACP::TrunkState::lossBF, false},
      {1, ACP::TrunkState::normal, false},
      {1, ACP::TrunkState::normal, false},
      {1, ACP::TrunkState::lossCarrier, false, ACP::TrunkType::bri},  // BRI port 1, not trunk 1
      {1, ACP::TrunkState::ais, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.trunk) + " " + std::to_string(s.state));
    Slots::instance()->OnSignal(trunkStatus(s.trunk, s.state, s.type));
    EXPECT_EQ(s.idle, slot.slc()->get_state_id() == SS7::SLC::State::idle);
  }
}

// The trunk reference is the controller's unchecked number minus one,
// wrapping at 32 bits like the trunk numbers of the reports it is compared
// with.
TEST_F(PstnSlotTest, SmallestTrunkNumberWrapsToTheLargestReference) {
  EXPECT_EQ(INT32_MAX, create(createSs7(INT32_MIN), 3).trunkReference());
  EXPECT_EQ(INT32_MAX, create(createIsdn(LGCP::IsdnType::pri, false, INT32_MIN), 4).trunkReference());
}

// ---- statistics and I/O controls -----------------------------------------------

// Every kind reports its channel's counters every 3000 ms from creation,
// activated or not; an SS7 link adds its own; an ISDN link its record only
// when it changed.
TEST_F(PstnSlotTest, StatisticsEvery3000Ms) {
  create(createCas(1), 3);
  create(createSs7(1), 4);
  create(createIsdn(LGCP::IsdnType::pri, false), 5);
  ctl.loop.advance(2900);
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());
  ctl.loop.advance(100);
  Strings first = receive(0);
  EXPECT_EQ((Strings{"signal ioctl hdlcLinkInfo slot=3", "signal ioctl hdlcLinkInfo slot=4",
                     "signal ioctl ss7LinkInfo 0 slot=4", "signal ioctl hdlcLinkInfo slot=5",
                     "signal ioctl isdnLinkInfo slot=5"}),
            first);
  ctl.loop.advance(2800);
  EXPECT_EQ((Strings{"signal ioctl hdlcLinkInfo slot=3", "signal ioctl hdlcLinkInfo slot=4",
                     "signal ioctl ss7LinkInfo 0 slot=4", "signal ioctl hdlcLinkInfo slot=5"}),
            receive(0));
}

TEST_F(PstnSlotTest, Ss7IoctlsAndTheirRefusal) {
  PstnSlot& slot = create(createSs7(1), 4);
  EXPECT_EQ((Strings{"signal ioctl ss7BSN 127 slot=4", success(2, 4)}), exchange(ioctlCommand(Ioctl::ss7RqBSN), 2, 4, 2));
  for (bool on : {true, false}) {
    EXPECT_EQ(Strings{success(3, 4)}, exchange(ss7LogCommand(on), 3, 4));
    const SS7::SLC::LogSwitches& log = slot.slc()->log;
    EXPECT_EQ((std::vector<bool>{on, !on, on, !on, on, !on, on, !on}),
              (std::vector<bool>{log.state, log.raw_receive, log.raw_transmit, log.mtp_transmit, log.mtp_receive,
                                 log.mtp_activate, log.timers, log.msu_processing}));
  }
  EXPECT_EQ(Strings{error(LGCP::ErrorCause::unsupported, 4, 4)}, exchange(ioctlCommand(Ioctl::dtmf_disable), 4, 4));

  create(createIsdn(LGCP::IsdnType::pri, false), 5);
  create(createCas(1), 6);
  for (int n : {5, 6})
    for (Ioctl alternative : {Ioctl::ss7RqBSN, Ioctl::ss7Log})
      EXPECT_EQ(Strings{error(LGCP::ErrorCause::unsupported, 7, n)}, exchange(ioctlCommand(alternative), 7, n));
}

// ---- the basic-rate network side ---------------------------------------------------

// The network side on a BRI channel is active as soon as the channel is
// open; a terminal's TEI request is answered on the channel, and its
// layer-3 messages go up; the controller's answer goes back down to it.
TEST_F(PstnSlotTest, BasicRateNetworkSidePassesFramesBothWays) {
  PstnSlot& slot = onBri(createIsdn(LGCP::IsdnType::bri, true));
  EXPECT_EQ(Strings{"feff030f000004ff"}, sent(slot)) << "identity check of every TEI";
  line(slot, "fcff030f123401ff");  // identity request, Ri 0x1234, any TEI
  Strings frames = sent(slot);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ("feff030f12340281", frames[0]) << "TEI 64 assigned";
  line(slot, "00810000080101050403809090");  // I ns=0 nr=0 from TEI 64: SETUP, call reference 1
  EXPECT_EQ(Strings{"signal userData : '08 01 01 05 04 03 80 90 90'H slot=2"}, receive(1));
  sent(slot);
  EXPECT_EQ(Strings{success(4, 2)}, exchange(userDataHex("08018102"), 4, 2));
  frames = sent(slot);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ("0281", frames[0].substr(0, 4)) << "to TEI 64";
  EXPECT_EQ("08018102", frames[0].substr(8));
}

}  // namespace
