// The slot factories of start-up: their place in the chain, what their
// constructors read from the board, what they put into the resource report,
// and that creates no factory takes yet are answered "insufficientResources".
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "sim/MccModel.h"
#include "sim/MctlModel.h"
#include "sim/NetIfModel.h"
#include "sim/VoiceModel.h"
#include "slots/EchoSlot.h"
#include "radio/Factories.h"
#include "slots/MccSlot.h"
#include "hardware/ModemDevice.h"
#include "slots/ModemFactory.h"
#include "radio/RadioFactories.h"
#include "slots/RtpSlot.h"
#include "slots/TrunkSlot.h"
#include "hardware/VoiceDevice.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using Strings = std::vector<std::string>;

// The codec and modem models on the board, reset for each test.
class BoardModelsTest : public ::testing::Test {
 protected:
  // The models belong to the board, not to the fixture, so what one test sets would still hold in
  // the next. This constructor runs before those of the derived fixtures, so factories built there
  // already read the reset values.
  BoardModelsTest() {
    Sim::Board& board = BoardEnvironment::board();
    voice = &board.model<Sim::VoiceModel>(Sim::VoiceModel::kPath);
    mctl = &board.model<Sim::MctlModel>(Sim::MctlModel::kPath);
    voice->setPresent(true);
    voice->setCounts({});
    voice->clearRequests();
    mctl->setPresent(true);
    mctl->setModems(0);
    // This error answers the request that follows the last modem.
    // ModemFactoryCountsTheDriversModems puts EIO in its place to get an "enum fail" line.
    mctl->setEnumEnd(ENODEV);
    mctl->clearRequests();
  }

  // The arguments of the MDM_ENUM requests logged so far.
  std::vector<long> enumAsked() const {
    // An argument is the modem number the caller got last, or -1 to start, so n modems leave n + 1
    // entries: modems 0, 1 and 5 give -1, 0, 1, 5.
    std::vector<long> out;
    for (Sim::Request const& r : mctl->requests(Sim::RequestKind::Ioctl))
      if (r.number == Mdm::MDM_ENUM && r.bytes.size() == 4) {
        // The log keeps raw bytes, so the number is copied out rather than read through a cast
        // pointer; the size check above makes sure that four bytes are there.
        int32_t previous;
        std::memcpy(&previous, r.bytes.data(), sizeof previous);
        out.push_back(previous);
      }
    return out;
  }

  ctltest::Output output;
  Sim::VoiceModel* voice = nullptr;
  Sim::MctlModel* mctl = nullptr;
};

// Factories built by a test leave the chain with it.
class FactoriesTest : public BoardModelsTest {
 protected:
  // As a fixture member the guard outlives the factories, which are locals of the test bodies.
  ChainGuard chain;
};

// The order in which one factory asks for its classes. The report maps them as 4 to g729, 2 to
// g723, 1 to g711, 8 to g711mcc and 0x41 to universal.
std::vector<uint32_t> const kClassOrder{4, 2, 1, 8, 0x41};

// A factory puts itself at the head of the chain when built, so the last one built, ed137, comes
// first. The header prints the counts in another order than they are asked: classes 2, 4, 1 and
// 0x41, hence 20,10,30,50. Class 8 is left out of it and is checked through g711mcc.
TEST_F(FactoriesTest, RtpFactoriesReadTheFreeChannelsOfEachCodecClass) {
  voice->setCounts({{4, 10}, {2, 20}, {1, 30}, {8, 40}, {0x41, 50}});
  RtpFactory rtp;
  RtpRAZUFactory razu;
  RtpED137Factory ed137;
  EXPECT_EQ(&ed137, firstFactory);
  EXPECT_EQ(&razu, ed137.next());
  EXPECT_EQ(&rtp, razu.next());

  struct Case {
    std::function<void(std::ostream&)> header;
    VoiceChannels const& channels;
    const char* text;
  } const cases[] = {
      {[&](std::ostream& os) { rtp.PutHeader(os); }, rtp.channels(), "rtp[20,10,30,50]: "},
      {[&](std::ostream& os) { razu.PutHeader(os); }, razu.channels(), "rtp ext RAZU[20,10,30,50]: "},
      {[&](std::ostream& os) { ed137.PutHeader(os); }, ed137.channels(), "rtp ext ED137[20,10,30,50]: "},
  };
  for (Case const& c : cases) {
    std::ostringstream os;
    c.header(os);
    EXPECT_EQ(c.text, os.str());
    EXPECT_EQ(40u, c.channels.g711mcc);
  }
  // Three constructors with five requests apiece make 15. The comparison also shows that printing
  // a header asks the driver nothing.
  std::vector<uint32_t> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), kClassOrder.begin(), kClassOrder.end());
  EXPECT_EQ(three, voice->asked());
  EXPECT_EQ("", output.err());

  // Each report asks again; a class the driver has none of, or refuses, is 0.
  voice->setCounts({{4, 3}, {2, 0}, {1, -EIO}});
  // Classes 8 and 0x41 are missing from the new counts, so they must fall from 40 and 50 to 0, and
  // the negative answer for class 1 must not reach the report as a count.
  LGCP::Resources resources;
  rtp.Query(resources);
  EXPECT_EQ(3, resources.get_rtp_g729().getValue());
  EXPECT_EQ(0, resources.get_rtp_g723().getValue());
  EXPECT_EQ(0, resources.get_rtp_g711().getValue());
  EXPECT_EQ(0, resources.get_rtp_g711mcc().getValue());
  EXPECT_EQ(0, resources.get_universal().getValue());
}

TEST_F(FactoriesTest, RtpFactoriesWithoutTheCodecDeviceSayWhyAndReportNothing) {
  voice->setCounts({{4, 10}, {2, 20}, {1, 30}, {8, 40}, {0x41, 50}});
  // This one is built while the device is still there and holds real counts; it meets the missing
  // device only in Query(). The other two meet it in their constructors, which is why the rtp line
  // comes last in the expected text.
  RtpFactory rtp;
  voice->setPresent(false);
  output.clear();
  RtpRAZUFactory razu;
  RtpED137Factory ed137;
  LGCP::Resources resources;
  rtp.Query(resources);
  EXPECT_EQ(
      "rtp ext RAZU[0,0,0,0]: device \"/dev/voice\" open fail: No such file or directory\n"
      "rtp ext ED137[0,0,0,0]: device \"/dev/voice\" open fail: No such file or directory\n"
      "rtp[0,0,0,0]: device \"/dev/voice\" open fail: No such file or directory\n",
      output.err());
  EXPECT_EQ(0u, rtp.channels().g711mcc) << "no stale count survives a failed read";
  EXPECT_EQ(0, resources.get_rtp_g711().getValue());
}

TEST_F(FactoriesTest, ModemFactoryCountsTheDriversModems) {
  mctl->setModemNumbers({0, 1, 5});
  {
    ModemFactory modem;
    EXPECT_EQ(3, modem.modemCount());
    // The jump from 1 to 5 shows that the factory passes on the number the driver gave, not a
    // running index.
    EXPECT_EQ((std::vector<long>{-1, 0, 1, 5}), enumAsked());
    LGCP::Resources resources;
    // Changed after construction, so the 1 in the report can only come from a new enumeration
    // inside Query().
    mctl->setModemNumbers({2});
    modem.Query(resources);
    EXPECT_EQ(1, resources.get_modem().getValue());
    // The test sets no network interfaces, so the figure is checked against the factory's own list
    // instead of a fixed number.
    EXPECT_EQ(static_cast<int>(modem.freeInterfaces().size()), resources.get_digital_modems().getValue());
  }
  output.clear();
  mctl->setModemNumbers({0, 1});
  mctl->setEnumEnd(EIO);
  {
    ModemFactory modem;
    // An enumeration that breaks off with an error keeps the modems found before it.
    EXPECT_EQ(2, modem.modemCount());
    EXPECT_NE(std::string::npos, output.err().find("modem[2,0]: enum fail: Input/output error\n")) << output.err();
  }
  output.clear();
  mctl->setPresent(false);
  {
    ModemFactory modem;
    EXPECT_EQ(0, modem.modemCount());
    EXPECT_NE(std::string::npos,
              output.err().find("modem[0,0]: fail to open \"/dev/mctl\" : No such file or directory\n"))
        << output.err();
  }
}

TEST_F(FactoriesTest, ModemFactoryListensForTheAuthenticationProgramOnce) {
  // Declared before the factories, so the loop is destroyed after them and their listener events.
  ctltest::WarpLoop loop;
  // The fixed port moved to a free one, so that runs side by side never meet.
  Paths::movePort(ModemFactory::kAuthPort, 0);
  ModemFactory first;
  ASSERT_TRUE(first.listener());
  // Port 0 lets the system choose, so the real number has to be read back from the socket.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(0, getsockname(first.listener().get(), reinterpret_cast<sockaddr*>(&bound), &length));
  EXPECT_EQ(htonl(INADDR_LOOPBACK), bound.sin_addr.s_addr);
  const uint16_t port = ntohs(bound.sin_port);
  // Points the second factory at the very port the first one holds. The setting goes back to 0 as
  // soon as that constructor has tried to bind, so factories built later get a free port again.
  Paths::movePort(ModemFactory::kAuthPort, port);
  ModemFactory second;
  Paths::movePort(ModemFactory::kAuthPort, 0);
  EXPECT_FALSE(second.listener()) << "the port is taken";
  EXPECT_NE(std::string::npos, output.err().find("fail to bind auth socket: Address already in use\n"))
      << output.err();

  EXPECT_EQ("ModemFactory::OnSocketEvent", first.listenerEvent().event_name());
  EXPECT_TRUE(first.listenerEvent().is_attached());
  // A waiting connection is taken (and, with no modem slot to serve it,
  // dropped). The client resets it, so that no side is left in TIME_WAIT
  // to keep the port from the next run.
  Fd client = ctltest::connectTo(port);
  ASSERT_TRUE(client);
  linger reset{1, 0};
  setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // Waits until the connection is queued on the listener. Without this step the final poll could
  // find nothing simply because the connection had not arrived yet.
  pollfd waiting{first.listener().get(), POLLIN, 0};
  ASSERT_EQ(1, ::poll(&waiting, 1, 1000));
  client.close();
  loop.advance(50);
  waiting.revents = 0;
  // A zero timeout looks at the queue as it is now: the loop's handler must already have accepted
  // the connection.
  EXPECT_EQ(0, ::poll(&waiting, 1, 0)) << "the connection was taken";
  EXPECT_TRUE(first.listenerEvent().is_attached()) << "still listening";
}

TEST_F(FactoriesTest, EchoFactoryScansWithoutFindingABus) {
  EchoFactory echo;
  EXPECT_EQ("Scanning echo channels ...\n", output.log());
  for (int bus = 0; bus < EchoFactory::kBuses; ++bus) EXPECT_FALSE(echo.present(bus));
  LGCP::Resources resources;
  echo.Query(resources);
  EXPECT_EQ(0u, resources.get_echoBus().size());
}

TEST_F(FactoriesTest, MccFactoryReportsTheControllersFreeChannels) {
  Sim::MccModel& mcc = BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath);
  // Three different numbers, so that a mix-up between the fields would show.
  mcc.setCapacity(5, 6, 7);
  MccFactory factory;
  LGCP::Resources resources;
  factory.Query(resources);
  EXPECT_EQ(5, resources.get_mcc_data().getValue());
  EXPECT_EQ(6, resources.get_mcc_bri().getValue());
  EXPECT_EQ(7, resources.get_mcc_trans().getValue());

  mcc.setPresent(false);
  // The same resources object is used again, so the zeros must overwrite the 5 and the 7 of the
  // first report.
  factory.Query(resources);
  EXPECT_EQ(0, resources.get_mcc_data().getValue());
  EXPECT_EQ(0, resources.get_mcc_trans().getValue());
  // The fixture resets only the codec and modem models, so presence is put back by hand. The
  // capacity stays as set here; a test that depends on it sets its own, as
  // QueryReportsWhatTheFactoriesRead does.
  mcc.setPresent(true);
}

// The chain of start-up, built once and kept for the rest of this program.
using StartUpChainTest = BoardModelsTest;

// This fixture has no ChainGuard, since the chain built here has to stay for the tests that
// follow.
TEST_F(StartUpChainTest, StartUpChainIsAskedNewestFirstAndTrunksLast) {
  CreateSlotFactories();
  SlotFactory* head = firstFactory;
  CreateSlotFactories();
  EXPECT_EQ(head, firstFactory) << "built once";

  Strings names;
  std::vector<SlotFactory*> chain;
  for (SlotFactory* f = firstFactory; f; f = f->next()) {
    names.push_back(f->GetName());
    chain.push_back(f);
  }
  Strings expected{"HdlcSlotFactory", "RTP Ext ED137", "RTP Ext RAZU", "ISDN", "T.38 soft", "Voice/mcc", "Echo",
                   "MCC", "Ext", "Mixer", "Modem", "RTP", "PSTN", "Map"};
  for (int i = 0; i < 8; ++i) expected.push_back("TrunksBRI");
  for (int i = 0; i < 4; ++i) expected.push_back("Trunks");
  EXPECT_EQ(expected, names);
  // Must stop the test on a mismatch, because the slice below starts at index 14 and needs that
  // many entries. The 26 are 14 named factories, 8 BRI trunks and 4 trunks.
  ASSERT_EQ(26u, chain.size());
  std::vector<SlotFactory*> trunks(chain.begin() + 14, chain.end());
  EXPECT_EQ((std::vector<SlotFactory*>{&trunk_bri7, &trunk_bri6, &trunk_bri5, &trunk_bri4, &trunk_bri3,
                                        &trunk_bri2, &trunk_bri1, &trunk_bri0, &trunk3, &trunk2, &trunk1, &trunk0}),
            trunks);
  // A trunk's base is its number times 32, so 3 gives 96; a BRI trunk's is its number times 4, so
  // 7 gives 28.
  EXPECT_EQ(96, trunk3.base());
  EXPECT_EQ(3, trunk3.trunk());
  EXPECT_EQ(28, trunk_bri7.base());
  EXPECT_EQ(7, trunk_bri7.trunk());
}

class StartUpChainServiceTest : public BoardModelsTest {
 protected:
  StartUpChainServiceTest() {
    // Safe to repeat for each test, as a second call leaves the chain unchanged.
    CreateSlotFactories();
    ctl.server.Bind(Slots::instance());
    ctl.activate();
    ctl.connect();
  }

  // n is the number of frames to expect, and a command may bring more than its answer: a query
  // brings "success" and then the report as a signal.
  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    Strings out;
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(ctl.frames(n)))
      out.push_back(ControllerClient::signal(m) ? text(*ControllerClient::signal(m)) : ctltest::describe(m));
    return out;
  }

  SleepGuard sleep;
  ctltest::CtrlSrvLoop ctl;
};

TEST_F(StartUpChainServiceTest, NoFactoryMakesASlotYet) {
  std::string const refused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=1 slot=";
  // Every alternative whose default value the controller can send, but for
  // the RTP, modem, trunk, BRI trunk, bus, HDLC link, extension and MCC kinds, which are made.
  for (Create alternative : {Create::rtpOnMixer, Create::echo, Create::t38soft, Create::spi_tdm}) {
    SCOPED_TRACE(LGCP::CreateParams::selectionNames[static_cast<int>(alternative)]);
    // The number comes back in the answer, which ties a refusal to its own request.
    int slot = static_cast<int>(alternative);  // one slot per alternative
    EXPECT_EQ(Strings{refused + std::to_string(slot)}, exchange(createCommand(alternative), 1, slot));
  }
  EXPECT_TRUE(Slots::instance()->live().empty());
}

TEST_F(StartUpChainServiceTest, QueryReportsWhatTheFactoriesRead) {
  // Set after the fixture has built the chain, so these figures can reach the report only if the
  // factories read the board again when queried.
  voice->setCounts({{4, 1}, {2, 2}, {1, 3}, {8, 4}, {0x41, 5}});
  mctl->setModems(4);
  Sim::NetIfModel& interfaces = BoardEnvironment::board().model<Sim::NetIfModel>(Sim::NetIfModel::kPath);
  interfaces.setInterfaces(2);
  BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath).setCapacity(16, 8, 16);
  Strings answers = exchange(ctltest::nullCommand(Cmd::query), 2, -1, 2);
  // Put back before the first ASSERT, which would leave the test early; the fixture does not reset
  // this model.
  interfaces.setInterfaces(0);
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ("success seq=2", answers[0]);
  std::string digital = "digital-modems 2";
  // The whole text is compared, so a factory that starts to fill another field, or a change in the
  // order of the fields, changes this expectation too.
  EXPECT_EQ("query : { boardMajor 0, boardMinor 0, rtp-g729 1, rtp-g723 2, rtp-g711 3, rtp-g711mcc 4, modem 4, "
            "mixer { { unit 0, tdm_inputs 32, tdm_outputs 32, mixer_inputs 8, dpu_per_mixer 770, dpu_per_ec 17, "
            "dpu_per_lms 24 } }, mux TRUE, mcc-data 16, mcc-bri 8, mcc-trans 16, echoBus { }, t38-instances 0, " +
                digital + ", lin16 0, universal 5 }",
            answers[1]);
}

}  // namespace
