// Extension, MCC and echo slots through the Slots service of start-up and a
// controller link: the channel numbers each kind takes, the extension
// slot's input offered only while activated, the MCC channel allocated on
// the simulated controller with the bytes of "userData" going both ways
// (partial and refused writes, several reads in one pass, a channel the
// driver drops), and echo slots made only on a bus that is present.
#include <errno.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/DeviceWatch.h"
#include "hardware/MccDevice.h"
#include "radio/Factories.h"
#include "sim/MccModel.h"
#include "slots/EchoSlot.h"
#include "slots/ExtSlot.h"
#include "slots/MccSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;

Sim::MccModel& mccModel() { return BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath); }

LGCP::Command extCreate(int transmitter, int receiver) {
  LGCP::ExtParams* p = new LGCP::ExtParams;
  p->set_transmitter(transmitter);
  p->set_receiver(receiver);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::ext, p));
}

LGCP::Command mccCreate(LGCP::MccType::NamedNumber type, LGCP::MccMode::NamedNumber mode) {
  LGCP::MccParams* p = new LGCP::MccParams;
  p->get_type().setValue(type);
  p->get_mode().setValue(mode);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mcc, p));
}

LGCP::Command echoCreate(int bus, int channel) {
  LGCP::EchoParams* p = new LGCP::EchoParams;
  p->set_bus(bus);
  p->set_channel(channel);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::echo, p));
}

class SmallSlotsTest : public LinkedSlotsTest {
 protected:
  SmallSlotsTest() {
    createFactories();
    mccModel().setPresent(true);
    mccModel().setWriteLimit(0);
    clear();
  }
  void clear() {
    ctl.output.clear();
    hal().clearRequests();
    mccModel().clearRequests();
  }
};

// ---- extension ---------------------------------------------------------------------------

TEST_F(SmallSlotsTest, ExtensionChannelsFollowTheSwitchsFirst8192) {
  struct Case {
    int transmitter, receiver, tx, rx;
  };
  // No range test: whatever comes is added, the sum wrapping at 32 bits.
  Case const cases[] = {{5, 6, 8197, 8198},
                        {0, 0, 8192, 8192},
                        {2047, 1, 10239, 8193},
                        {-1, -8192, 8191, 0},
                        {INT32_MAX, INT32_MIN, INT32_MIN + 8191, INT32_MIN + 8192}};
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.transmitter);
    ++n;
    EXPECT_EQ((Strings{success(n, n), stream("transmitter", c.tx, n)}),
              exchange(extCreate(c.transmitter, c.receiver), n, n, 2));
    Slot* slot = Slots::instance()->Find(n);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(c.tx, slot->IGetTransmitChannel());
    EXPECT_EQ(c.rx, slot->IGetReceiveChannel());
    EXPECT_STREQ("bri", slot->GetName());
  }
}

TEST_F(SmallSlotsTest, AnExtensionTakesInputOnlyWhileActivated) {
  ASSERT_EQ(2u, exchange(extCreate(5, 6), 1, 1, 2).size());
  ASSERT_EQ(3u, exchange(trunkCreate(1, 4), 2, 2, 3).size());
  Slot* ext = Slots::instance()->Find(1);

  // Not activated: no input to connect, refused before the source starts.
  clear();
  EXPECT_EQ("error:" + std::to_string(Cause::connectFail) + " seq=3 slot=2", exchange(connectCommand(1), 3, 2).at(0));
  EXPECT_EQ("slot 02:trunk to 01:bri: no input (not activated)\n", ctl.output.err());
  EXPECT_EQ(nullptr, ext->source());

  // Activated: the input is announced and idles until connected.
  clear();
  EXPECT_EQ((Strings{stream("receiver", 8198, 1), success(4, 1)}), exchange(activateCommand(), 4, 1, 2));
  EXPECT_EQ("idle", switchOutput(8198));
  EXPECT_EQ(Strings{success(5, 2)}, exchange(connectCommand(1), 5, 2));
  EXPECT_EQ("connected 36", switchOutput(8198));
  EXPECT_EQ(Slots::instance()->Find(2), ext->source());

  // Deactivated: the source goes first, then "receiver" inactive, then the
  // channel is switched off.
  clear();
  EXPECT_EQ((Strings{"signal receiver : inactive : NULL slot=1", success(6, 1)}),
            exchange(nullCommand(Cmd::deactivate), 6, 1, 2));
  EXPECT_EQ(nullptr, ext->source());
  EXPECT_EQ("off", switchOutput(8198));
  std::vector<Sim::HalModel::Call> calls = hal().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(Sim::HalModel::disable(8198), calls.back());

  // Destroy switches the receive channel off once more.
  clear();
  EXPECT_EQ(Strings{success(7, 1)}, exchange(nullCommand(Cmd::destroy), 7, 1));
  EXPECT_EQ(std::vector<Sim::HalModel::Call>{Sim::HalModel::disable(8198)}, hal().calls());
}

// ---- MCC ---------------------------------------------------------------------------------------

TEST_F(SmallSlotsTest, AnMccCreateAllocatesAChannelOfItsTypeAndTakesItsTimeslot) {
  using T = LGCP::MccType;
  using M = LGCP::MccMode;
  struct Case {
    T::NamedNumber type;
    M::NamedNumber mode;
    int32_t allocated;
  };
  Case const cases[] = {{T::data, M::standard, 0}, {T::bri, M::standard, 1}, {T::transparent, M::standard, 2},
                        {T::bri, M::ss7, 3},       {T::transparent, M::ss7, 3}};
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(n);
    ++n;
    clear();
    EXPECT_EQ(Strings{success(n, n)}, exchange(mccCreate(c.type, c.mode), n, n));
    auto* slot = dynamic_cast<MccSlot*>(Slots::instance()->Find(n));
    ASSERT_NE(nullptr, slot);
    std::vector<Sim::Request> allocations;
    for (Sim::Request const& r : mccModel().requests(Sim::RequestKind::Ioctl))
      if (r.number == Mcc::MCC_ALLOCATE) allocations.push_back(r);
    ASSERT_EQ(1u, allocations.size());
    Mcc::Allocation a = Sim::MccModel::allocationOf(allocations[0]);
    EXPECT_EQ(c.allocated, a.type);
    EXPECT_EQ((std::vector<int32_t>{512, 0, 1, 1}), (std::vector<int32_t>{a.size, a.reserved, a.rx, a.tx}));
    EXPECT_EQ(mccModel().channelOf(allocations[0].file), slot->channel());
    EXPECT_EQ(slot->channel(), slot->IGetTransmitChannel());
    EXPECT_EQ(slot->channel(), slot->IGetReceiveChannel());
    EXPECT_EQ("mcc: MCC_ALLOCATE type=" + std::to_string(c.allocated) + "\n", ctl.output.log());
    // The slot's own duplicates, held and watched, are the descriptors left
    // on the channel.
    EXPECT_EQ(2, mccModel().findFile(allocations[0].file)->descriptors);
  }

  // Destroy frees the channel.
  size_t const before = mccModel().channels().size();
  exchange(nullCommand(Cmd::destroy), 20, 1);
  EXPECT_EQ(before - 1, mccModel().channels().size());
}

TEST_F(SmallSlotsTest, RefusedMccCreatesSayWhyAndKeepNoChannel) {
  mccModel().setPresent(false);
  EXPECT_EQ(Strings{refused(1, 1)}, exchange(mccCreate(LGCP::MccType::data, LGCP::MccMode::standard), 1, 1));
  EXPECT_EQ("mcc: fail to open MCC device: No such file or directory\n", ctl.output.err());
  mccModel().setPresent(true);

  clear();
  size_t const open = mccModel().openFiles().size();
  mccModel().failRequest(Mcc::MCC_ALLOCATE, EBUSY);
  EXPECT_EQ(Strings{refused(2, 2)}, exchange(mccCreate(LGCP::MccType::data, LGCP::MccMode::standard), 2, 2));
  EXPECT_EQ("mcc: MCC_ALLOCATE fail: Device or resource busy\n", ctl.output.err());
  EXPECT_EQ(open, mccModel().openFiles().size()) << "the descriptor is closed";
}

TEST_F(SmallSlotsTest, UserDataGoesBothWaysThroughTheMccChannel) {
  ASSERT_EQ(Strings{success(1, 1)}, exchange(mccCreate(LGCP::MccType::transparent, LGCP::MccMode::standard), 1, 1));
  auto* slot = dynamic_cast<MccSlot*>(Slots::instance()->Find(1));
  ASSERT_NE(nullptr, slot);
  int const channel = slot->channel();

  // Controller to line: one write each, answered success however it went.
  struct Write {
    const char* name;
    std::string bytes;
    size_t limit;
    int refuse;  // errno of a refused write, 0 for none
    std::string written;
    std::string err;
  };
  Write const writes[] = {
      {"full", "hello", 0, 0, "hello", ""},
      {"partial", "abcdefgh", 3, 0, "abc", "01:MCC: userData of 8 bytes: only 3 written\n"},
      {"refused", "xyz", 0, EAGAIN, "", "01:MCC: userData of 3 bytes lost: Resource temporarily unavailable\n"},
  };
  unsigned seq = 1;
  for (Write const& w : writes) {
    SCOPED_TRACE(w.name);
    clear();
    mccModel().setWriteLimit(w.limit);
    if (w.refuse) mccModel().failNext(Sim::RequestKind::Write, w.refuse);
    ++seq;
    EXPECT_EQ(Strings{success(seq, 1)}, exchange(userDataCommand(w.bytes), seq, 1));
    std::vector<std::vector<uint8_t>> sent = mccModel().takeSent(channel);
    std::vector<std::vector<uint8_t>> expected;
    if (!w.written.empty()) expected.emplace_back(w.written.begin(), w.written.end());
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(w.err, ctl.output.err());
  }

  // Line to controller: each frame read is one "userData", in order, all
  // in one pass.
  clear();
  ASSERT_TRUE(mccModel().receive(channel, {0x01, 0x02}));
  ASSERT_TRUE(mccModel().receive(channel, std::vector<uint8_t>(1024, 0xAA)));
  ASSERT_TRUE(mccModel().receive(channel, {0x7E}));
  Strings got = unasked();
  ASSERT_EQ(3u, got.size());
  std::string aa = "aa";
  for (int i = 1; i < 1024; ++i) aa += " aa";
  EXPECT_EQ("signal userData : '01 02'H slot=1", got[0]);
  EXPECT_EQ("signal userData : '" + aa + "'H slot=1", got[1]);
  EXPECT_EQ("signal userData : '7e'H slot=1", got[2]);

  // The driver drops the channel: frames queued still come, then the
  // hang-up ends the loop and the channel is no longer watched.
  ASSERT_TRUE(mccModel().receive(channel, {0x55}));
  ASSERT_TRUE(mccModel().hangUp(channel));
  EXPECT_EQ((Strings{"signal userData : '55'H slot=1", "signal transmitter : inactive : NULL slot=1",
                     "signal receiver : inactive : NULL slot=1"}),
            unasked());
  EXPECT_FALSE(slot->event().is_attached());
  EXPECT_EQ("01:MCC: read error: hang-up, channel lost\n", ctl.output.err());
  EXPECT_EQ(Strings{success(10, 1)}, exchange(nullCommand(Cmd::destroy), 10, 1));
}

TEST_F(SmallSlotsTest, AnMccChannelRidesOutAFailedReadAndIsLetGoWhenItsReadsFailOn) {
  ASSERT_EQ(Strings{success(1, 1)}, exchange(mccCreate(LGCP::MccType::transparent, LGCP::MccMode::standard), 1, 1));
  auto* slot = dynamic_cast<MccSlot*>(Slots::instance()->Find(1));
  ASSERT_NE(nullptr, slot);
  // The frame stays queued behind the failed read, so the channel stays
  // readable: it is read again once the channel's rest is over.
  ASSERT_TRUE(mccModel().receive(slot->channel(), {0x11}));
  mccModel().failNext(Sim::RequestKind::Read, EIO);
  ctl.loop.advance(2 * DeviceWatch::kRestMs);
  EXPECT_EQ(Strings{"signal userData : '11'H slot=1"}, unasked());
  EXPECT_TRUE(slot->event().is_attached());
  EXPECT_EQ("01:MCC: read error: Input/output error\n", ctl.output.err());

  // Reads that fail on: read once a rest, let go after the stretch.
  clear();
  mccModel().setReadError(EIO);
  ASSERT_TRUE(mccModel().receive(slot->channel(), {0x22}));
  ctl.loop.advance(DeviceWatch::kGiveUpMs / 2);
  EXPECT_EQ(Strings{}, unasked());
  EXPECT_FALSE(slot->lost());
  ctl.loop.advance(DeviceWatch::kGiveUpMs / 2 + 2 * DeviceWatch::kRestMs);
  mccModel().setReadError(0);
  EXPECT_EQ((Strings{"signal transmitter : inactive : NULL slot=1", "signal receiver : inactive : NULL slot=1"}),
            unasked());
  EXPECT_FALSE(slot->event().is_attached());
  const std::string err = ctl.output.err();
  EXPECT_THAT(err, testing::StartsWith("01:MCC: read error: Input/output error\n"));
  EXPECT_THAT(err, testing::EndsWith("01:MCC: read error: Input/output error, channel lost\n"));
  EXPECT_LE(mccModel().requests(Sim::RequestKind::Read).size(), DeviceWatch::kGiveUpMs / DeviceWatch::kRestMs + 2);
  EXPECT_EQ(Strings{success(2, 1)}, exchange(nullCommand(Cmd::destroy), 2, 1));
}

// ---- echo ----------------------------------------------------------------------------------------

// An echo factory on a board whose buses 2 and 15 are present.
class TwoBusEchoFactory : public EchoFactory {
 public:
  TwoBusEchoFactory() {
    setPresent(2, true);
    setPresent(15, true);
  }
};

TEST_F(SmallSlotsTest, EchoSlotsAreMadeOnPresentBusesOnly) {
  // The start-up chain's factory found no bus.
  EXPECT_EQ(Strings{refused(1, 1)}, exchange(echoCreate(0, 0), 1, 1));

  ChainGuard chain;
  TwoBusEchoFactory echo;
  struct Case {
    int bus, channel;
    int made;  // the slot's channel, -1 for a refusal
  };
  Case const cases[] = {{2, 0, 64},  {2, 31, 95},  {15, 5, 485}, {0, 1, -1}, {16, 0, -1}, {-1, 0, -1},
                        {2, INT32_MAX, INT32_MIN + 63}};
  unsigned n = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.bus);
    ++n;
    if (c.made == -1) {
      EXPECT_EQ(Strings{refused(n, n)}, exchange(echoCreate(c.bus, c.channel), n, n));
      continue;
    }
    EXPECT_EQ((Strings{success(n, n), stream("transmitter", c.made, n), stream("receiver", c.made, n)}),
              exchange(echoCreate(c.bus, c.channel), n, n, 3));
    EXPECT_EQ(c.made, Slots::instance()->Find(n)->IGetReceiveChannel());
  }
  LGCP::Resources resources;
  echo.Query(resources);
  EXPECT_EQ("{ 2, 15 }", text(resources.get_echoBus()));
  destroyAllSlots();
}

}  // namespace
