// Trunk, BRI trunk and bus-channel ("map") slots through the Slots service of
// start-up and a real controller link: which creates the factories take and
// which channel each slot gets, the order of its stream announcements, a
// second slot on a held channel replacing the first, a bus slot that uses one
// bus channel both ways, and the switch requests of connecting and releasing.
#include <string>
#include <vector>

#include "radio/Factories.h"
#include "slots/MapSlot.h"
#include "slots/TrunkSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;
using Call = Sim::HalModel::Call;

// ---- commands ------------------------------------------------------------------

struct Bus {
  int bus = -1;  // -1: absent
  int channel = 0;
};

// A direction whose bus is negative is left out of the record: mapCreate(none, {1, 3}) carries
// just the receiver, and mapCreate(none, none) is a create with neither. The params come from new
// and are handed on inside the command, so nothing is deleted here.
LGCP::Command mapCreate(Bus transmitter, Bus receiver) {
  LGCP::MapParams* p = new LGCP::MapParams;
  // Runs only behind the bus >= 0 checks below, so the -1 of an absent bus is not cast to a huge
  // unsigned number.
  auto set = [](LGCP::SharedChannel& c, Bus b) {
    c.set_bus(static_cast<unsigned>(b.bus));
    c.set_channel(static_cast<unsigned>(b.channel));
  };
  if (transmitter.bus >= 0) {
    p->include_transmitter();
    set(p->get_transmitter(), transmitter);
  }
  if (receiver.bus >= 0) {
    p->include_receiver();
    set(p->get_receiver(), receiver);
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::map, p));
}

Bus const none;

// ---- fixture -------------------------------------------------------------------

class TrunkSlotsTest : public LinkedSlotsTest {
 protected:
  // The trunk factories are reached by name in the tests, but the bus factory has to be picked out
  // of the chain by its type, which works only after createFactories() has built the chain. The
  // final clear() drops whatever start-up printed or requested, so a test begins with empty
  // records.
  TrunkSlotsTest() {
    createFactories();
    for (SlotFactory* f = firstFactory; f; f = f->next())
      if (MapFactory* m = dynamic_cast<MapFactory*>(f)) map = m;
    clear();
  }
  Slot* at(unsigned n) { return Slots::instance()->Find(n); }
  // The slot's own log prefix, such as "11:trunk", or an empty string when the number is free.
  std::string prefix(unsigned n) {
    std::ostringstream os;
    if (Slot* s = at(n)) os << *s;
    return os.str();
  }

  // Output text and switch calls pile up until cleared. A test that compares them exactly has to
  // call this after its set-up steps, or the set-up would show in the comparison.
  void clear() {
    ctl.output.clear();
    hal().clearRequests();
  }

  // Stays null if the chain holds no MapFactory; the first test asserts on that before it builds
  // its table from the pointer.
  MapFactory* map = nullptr;
};

// ---- create -----------------------------------------------------------------------

TEST_F(TrunkSlotsTest, EachCreateTakesItsChannelAndAnnouncesItsStreams) {
  ASSERT_NE(nullptr, map);
  struct Case {
    const char* name;
    LGCP::Command command;
    // Written as "direction channel". The channel numbers follow from the create: trunk * 32 +
    // timeslot (2/5 gives 69), port * 4 + channel for BRI (3/2 gives 14), and 8192 + bus * 128 +
    // channel for a bus (1/3 gives 8323).
    Strings signals;  // after the answer; slot= is added
    const char* prefix;
    SlotFactory* factory;
    // A bus slot has neither, and its getters are expected to answer -1 for both.
    int trunk, timeslot;  // trunk kinds only
  } const cases[] = {
      {"trunk 2/5", trunkCreate(Create::trunk, 2, 5), {"transmitter 69", "receiver 69"}, "trunk", &trunk2, 2, 5},
      {"trunk 0/0", trunkCreate(Create::trunk, 0, 0), {"transmitter 0", "receiver 0"}, "trunk", &trunk0, 0, 0},
      {"trunk 3/31", trunkCreate(Create::trunk, 3, 31), {"transmitter 127", "receiver 127"}, "trunk", &trunk3, 3, 31},
      {"bri 3/2", trunkCreate(Create::trunk_bri, 3, 2), {"transmitter 14", "receiver 14"}, "trunkBRI", &trunk_bri3, 3,
       2},
      {"bri 7/3", trunkCreate(Create::trunk_bri, 7, 3), {"transmitter 31", "receiver 31"}, "trunkBRI", &trunk_bri7, 7,
       3},
      {"bus rx 1/3", mapCreate(none, {1, 3}), {"receiver 8323"}, "map", map, -1, -1},
      {"bus tx 0/0", mapCreate({0, 0}, none), {"transmitter 8192"}, "map", map, -1, -1},
      // Receiver first, then transmitter: the other order from the trunks.
      {"bus tx 2/5 rx 15/127", mapCreate({2, 5}, {15, 127}), {"receiver 10239", "transmitter 8453"}, "map", map, -1,
       -1},
      {"bus without channels", mapCreate(none, none), {}, "map", map, -1, -1},
  };
  // The nine cases use slots 11 to 19, with the same value as sequence number. Starting above 9
  // matters for the prefix check: slot numbers are printed with two digits (slot 3 as 03), which
  // std::to_string would not give.
  unsigned n = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // The answer comes before the stream announcements, and the expected size is also the number
    // of messages to wait for. The bus slot without channels therefore waits for the answer alone.
    Strings expected{success(n, n)};
    for (std::string const& s : c.signals) {
      size_t space = s.find(' ');
      expected.push_back(stream(s.substr(0, space).c_str(), std::stoi(s.substr(space + 1)), n));
    }
    EXPECT_EQ(expected, exchange(c.command, n, n, expected.size()));
    Slot* slot = at(n);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(std::to_string(n) + ":" + c.prefix, prefix(n));
    EXPECT_EQ(c.factory, slot->factory());
    EXPECT_EQ(c.trunk, slot->GetTrunk());
    EXPECT_EQ(c.timeslot, slot->GetTrunkTimeSlot());
    // Bus slots fall through here. For a trunk or BRI slot the table names a trunk factory, which
    // is what the static_cast relies on, and the factory's entry must point back at this very
    // slot.
    if (TrunkSlot* t = dynamic_cast<TrunkSlot*>(slot)) {
      EXPECT_EQ(c.timeslot, t->GetTimeSlot());
      EXPECT_EQ(t, static_cast<TrunkFactory*>(c.factory)->entry(c.timeslot));
    }
    // Nothing is cleared between the cases, so this and the next check cover the creates so far,
    // not just the latest one.
    EXPECT_EQ("", ctl.output.err());
    EXPECT_TRUE(hal().calls().empty()) << "creating touches no switch output";
  }

  // Destroying frees the entries; a trunk leaves the switch as it is.
  for (unsigned k = 11; k <= n; ++k)
    EXPECT_EQ(Strings{success(k, k)}, exchange(ctltest::nullCommand(Cmd::destroy), k, k));
  // Slots 11 and 14 held these two entries.
  EXPECT_EQ(nullptr, trunk2.entry(5));
  EXPECT_EQ(nullptr, trunk_bri3.entry(2));
  // The bus factory's entries are numbered without the 8192 offset, as bus * 128 + channel: 1/3 is
  // 131, 0/0 is 0, 2/5 is 261 and 15/127 is 2047.
  for (int logical : {131, 0, 261, 2047}) EXPECT_EQ(nullptr, map->entry(logical)) << logical;
  // The order is that of the destroys: slot 16 received on 8323 and slot 18 on 10239. Slot 17 and
  // the sending side of slot 18 add no call.
  EXPECT_EQ((std::vector<Call>{Call(Sim::HalModel::disable(8323)), Call(Sim::HalModel::disable(10239))}),
            hal().calls())
      << "only the bus receive outputs are switched off";
}

// The refused values start right after the highest accepted ones of the test above, trunk 3, BRI
// port 7 and BRI channel 3. Slot number 20 can serve all the cases because no create succeeds.
TEST_F(TrunkSlotsTest, CreatesOutsideTheTrunksAndPortsAreTakenByNoFactory) {
  struct Case {
    const char* name;
    LGCP::Command command;
  } const cases[] = {
      {"trunk 4", trunkCreate(Create::trunk, 4, 0)},
      {"trunk 255", trunkCreate(Create::trunk, 255, 31)},
      {"bri channel 4", trunkCreate(Create::trunk_bri, 3, 4)},
      {"bri channel 31", trunkCreate(Create::trunk_bri, 0, 31)},
      {"bri port 8", trunkCreate(Create::trunk_bri, 8, 0)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Strings{error(Cause::insufficientResources, 1, 20)}, exchange(c.command, 1, 20));
    EXPECT_EQ(nullptr, at(20));
  }

  // Timeslot 32 cannot be sent on the link; a record holding it is still
  // taken by no factory of the chain.
  for (Create alternative : {Create::trunk, Create::trunk_bri}) {
    LGCP::TrunkParams* p = new LGCP::TrunkParams;
    p->set_trunk(1);
    // By the numbering of the trunks, 1/32 would work out as 64, the channel of timeslot 0 on
    // trunk 2, so letting it through would mix up two trunks.
    p->set_timeslot(32);
    LGCP::CreateParams params(alternative, p);
    for (SlotFactory* f = firstFactory; f; f = f->next()) EXPECT_EQ(nullptr, f->NewSlot(params)) << f->GetName();
  }
  EXPECT_TRUE(Slots::instance()->live().empty());
}

// ---- two slots on one channel -------------------------------------------------------

TEST_F(TrunkSlotsTest, ASecondSlotOnAHeldChannelDestroysTheFirst) {
  // The first slot is number 3 and its rival number 4, so the numbers do not clash and the
  // conflict lies in the channel alone.
  struct Case {
    const char* name;
    LGCP::Command first;
    size_t firstMessages;  // the answer and the stream announcements
    LGCP::Command second;
    Strings secondSignals;
    // What the second create may print. The old slot's number and kind appear in the error text,
    // and a bus receiver also logs that its channel is switched off.
    std::string err, log;
  } const cases[] = {
      {"trunk",
       trunkCreate(Create::trunk, 2, 5),
       3,
       trunkCreate(Create::trunk, 2, 5),
       {stream("transmitter", 69, 4), stream("receiver", 69, 4)},
       "trunk-slot: two slots require the same timeslot, remove old.\n old slot 03:trunk\n",
       ""},
      {"bri",
       trunkCreate(Create::trunk_bri, 3, 2),
       3,
       trunkCreate(Create::trunk_bri, 3, 2),
       {stream("transmitter", 14, 4), stream("receiver", 14, 4)},
       "trunk-slot: two slots require the same timeslot, remove old.\n old slot 03:trunkBRI\n",
       ""},
      // The old slot receives on the bus channel the new one sends on.
      {"bus",
       mapCreate(none, {1, 3}),
       2,
       mapCreate({1, 3}, none),
       {stream("transmitter", 8323, 4)},
       "map-slot: two slots require the same ipc-slot, remove old.\nnew slot na:map <-> old slot 03:map\n",
       "map: disable map channel 131\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting for the announcements as well as the answer keeps them from turning up among the
    // messages of the second create.
    ASSERT_EQ(c.firstMessages, exchange(c.first, 1, 3, c.firstMessages).size());
    clear();
    Strings expected{success(2, 4)};
    expected.insert(expected.end(), c.secondSignals.begin(), c.secondSignals.end());
    EXPECT_EQ(expected, exchange(c.second, 2, 4, expected.size()));
    EXPECT_EQ(nullptr, at(3)) << "the old number is free";
    ASSERT_NE(nullptr, at(4));
    EXPECT_EQ(c.err, ctl.output.err());
    EXPECT_EQ(c.log, ctl.output.log());
    // The number must be unknown to the service too, not merely gone from the factory's table.
    EXPECT_EQ(Strings{error(Cause::slotNotExists, 3, 3)}, exchange(ctltest::nullCommand(Cmd::destroy), 3, 3));
    // Frees the channel and slot 4, so the next case starts with both numbers unused.
    EXPECT_EQ(Strings{success(5, 4)}, exchange(ctltest::nullCommand(Cmd::destroy), 5, 4));
  }
  EXPECT_EQ(nullptr, trunk2.entry(5));
  EXPECT_EQ(nullptr, trunk_bri3.entry(2));
  EXPECT_EQ(nullptr, map->entry(131));

  // Under the same number the service destroys the old slot before any
  // factory looks: no complaint.
  exchange(trunkCreate(Create::trunk, 2, 5), 6, 4, 3);
  clear();
  EXPECT_EQ((Strings{success(7, 4), stream("transmitter", 69, 4), stream("receiver", 69, 4)}),
            exchange(trunkCreate(Create::trunk, 2, 5), 7, 4, 3));
  EXPECT_EQ("", ctl.output.err());
  // The entry has to follow the new slot; the destroy of the old one must not leave it empty.
  EXPECT_EQ(at(4), trunk2.entry(5));
}

TEST_F(TrunkSlotsTest, TheReplacedSlotIsDisconnectedFirst) {
  exchange(trunkCreate(Create::trunk, 1, 7), 1, 1, 3);
  // Bus 0, channel 9 is switch output 8192 + 9 = 8201, and trunk 1/7 is channel 1 * 32 + 7 = 39.
  exchange(mapCreate(none, {0, 9}), 2, 2, 2);
  EXPECT_EQ(Strings{success(3, 1)}, exchange(connectCommand(2), 3, 1));
  EXPECT_EQ("connected 39", switchOutput(8201));
  clear();

  // The trunk slot goes with its receiver: the bus output idles.
  exchange(trunkCreate(Create::trunk, 1, 7), 4, 5, 3);
  EXPECT_EQ(nullptr, at(1));
  // Slot 2 itself survives. It must not keep a pointer to the destroyed trunk slot as its source.
  EXPECT_EQ(nullptr, at(2)->source());
  EXPECT_EQ("idle", switchOutput(8201));
  // The receiver is free again, so the replacement slot can feed it on the same channel 39.
  EXPECT_EQ(Strings{success(6, 5)}, exchange(connectCommand(2), 6, 5));
  EXPECT_EQ("connected 39", switchOutput(8201));
}

TEST_F(TrunkSlotsTest, ABusSlotOnOneChannelBothWaysHoldsItOnce) {
  Strings const both{success(1, 8), stream("receiver", 8323, 8), stream("transmitter", 8323, 8)};
  EXPECT_EQ(both, exchange(mapCreate({1, 3}, {1, 3}), 1, 8, 3));
  ASSERT_NE(nullptr, at(8));
  EXPECT_EQ(at(8), map->entry(131));
  // Sending and receiving use the same entry, yet the slot may be listed once only; a second
  // listing would make the slot look like its own rival.
  EXPECT_EQ(std::list<Slot*>{at(8)}, map->slots());
  EXPECT_EQ("", ctl.output.err());
  EXPECT_EQ(8323, at(8)->IGetTransmitChannel());
  EXPECT_EQ(8323, at(8)->IGetReceiveChannel());

  // A slot for the same channel replaces it as a whole.
  EXPECT_EQ((Strings{success(2, 9), stream("receiver", 8323, 9)}), exchange(mapCreate(none, {1, 3}), 2, 9, 2));
  EXPECT_EQ(nullptr, at(8));
  EXPECT_EQ("map-slot: two slots require the same ipc-slot, remove old.\nnew slot na:map <-> old slot 08:map\n",
            ctl.output.err());
  EXPECT_EQ(at(9), map->entry(131));
  // Frees channel 131, since otherwise the create below would print the replacement complaint
  // again.
  exchange(ctltest::nullCommand(Cmd::destroy), 3, 9);

  // Released on its own: one switch-off, no bookkeeping complaint.
  exchange(mapCreate({1, 3}, {1, 3}), 4, 8, 3);
  clear();
  EXPECT_EQ(Strings{success(5, 8)}, exchange(ctltest::nullCommand(Cmd::destroy), 5, 8));
  EXPECT_EQ("", ctl.output.err());
  EXPECT_EQ("map: disable map channel 131\n", ctl.output.log());
  EXPECT_EQ(std::vector<Call>{Call(Sim::HalModel::disable(8323))}, hal().calls());
  EXPECT_EQ(nullptr, map->entry(131));
  EXPECT_TRUE(map->slots().empty());
}

// ---- connections -------------------------------------------------------------------

TEST_F(TrunkSlotsTest, ConnectionsArePlainSwitchConnections) {
  exchange(trunkCreate(Create::trunk, 2, 5), 1, 1, 3);
  exchange(trunkCreate(Create::trunk_bri, 3, 2), 2, 2, 3);
  exchange(mapCreate(none, {1, 3}), 3, 3, 2);
  exchange(mapCreate({0, 1}, none), 4, 4, 2);
  clear();

  // The command goes to the source slot and names the receiver. In the expected call the
  // receiver's channel comes first: connect(14, 69) makes output 14 carry what arrives on 69.
  struct Case {
    unsigned source, receiver;
    Strings answers;
    std::vector<Call> calls;
    std::string log, err;
  } const cases[] = {
      {1, 2, {success(10, 1)}, {Sim::HalModel::connect(14, 69)}, "mux: slot 01:trunk [69] -> 02:trunkBRI [14]\n", ""},
      {2, 1, {success(10, 2)}, {Sim::HalModel::connect(69, 14)}, "mux: slot 02:trunkBRI [14] -> 01:trunk [69]\n", ""},
      {4, 3, {success(10, 4)}, {Sim::HalModel::connect(8323, 8193)}, "mux: slot 04:map [8193] -> 03:map [8323]\n", ""},
      // A receive-only bus slot has no output; a transmit-only one no input.
      {3, 1, {error(Cause::connectFail, 10, 3)}, {}, "", "slot 03:map has no channel to 01:trunk\n"},
      {1, 4, {error(Cause::connectFail, 10, 1)}, {}, "", "slot 01:trunk has no channel to 04:map\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.receiver));
    EXPECT_EQ(c.answers, exchange(connectCommand(c.receiver), 10, c.source));
    // A refused connection must make no switch call at all. In the case 3 -> 1 the trunk slot is
    // already fed by slot 2, and that connection is left alone.
    EXPECT_EQ(c.calls, hal().calls());
    EXPECT_EQ(c.log, ctl.output.log());
    EXPECT_EQ(c.err, ctl.output.err());
    clear();
  }
}

TEST_F(TrunkSlotsTest, ReleasingABusSlotSwitchesItsReceiveOutputOff) {
  exchange(trunkCreate(Create::trunk, 2, 5), 1, 1, 3);
  // It sends on 4/4 and receives on 1/3, two different entries, so the release has to free both.
  exchange(mapCreate({4, 4}, {1, 3}), 2, 2, 3);
  exchange(connectCommand(2), 3, 1);
  EXPECT_EQ("connected 69", switchOutput(8323));
  clear();

  EXPECT_EQ(Strings{success(4, 2)}, exchange(ctltest::nullCommand(Cmd::destroy), 4, 2));
  // Disconnected from the trunk (idle byte), then switched off.
  EXPECT_EQ((std::vector<Call>{Call(Sim::HalModel::write(8323, HwMux::kIdleByte)),
                               Call(Sim::HalModel::disable(8323))}),
            hal().calls());
  EXPECT_EQ("off", switchOutput(8323));
  EXPECT_EQ(nullptr, map->entry(131));
  // The sending side's entry, 516, is freed as well, although no switch call is made for it.
  EXPECT_EQ(nullptr, map->entry(4 * 128 + 4));
  EXPECT_EQ("", ctl.output.err());

  // The trunk slot leaves its outputs as they are.
  clear();
  EXPECT_EQ(Strings{success(5, 1)}, exchange(ctltest::nullCommand(Cmd::destroy), 5, 1));
  EXPECT_TRUE(hal().calls().empty());
  EXPECT_EQ(nullptr, trunk2.entry(5));
}

}  // namespace
