// Value forwarding to the SNMP agents: every monitored value's item, index
// and text form, the driver-build text, and the full push that follows an
// agent connect (one push however many agents connect in a pass, received
// by every connected agent, in its order), and an agent down at start: its
// link's connection attempts on the manual clock, and everything pushed to
// it once it comes up. Board files live in a scratch root.
#include "monitoring/SnmpForwarding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/Version.h"
#include "monitoring/FramerDataHolder.h"
#include "monitoring/MonitoringDataHolder.h"
#include "monitoring/NetIfDataHolder.h"
#include "testing/HeldPort.h"
#include "testing/MonAgent.h"
#include "testing/SteppingClock.h"
#include "tests/control/ControlLoop.h"

namespace {

using namespace ctltest;

// "section/name/index=value" of each queued command of a list.
std::vector<std::string> flat(MON::SnmpSetCommands const* list) {
  std::vector<std::string> out;
  // A null list gives an empty vector, so a test compares "nothing queued" like any other result.
  if (!list) return out;
  for (auto const& c : list->get_commands()) {
    // Commands given here must be of the name kind; commandsOf tests for an oid first and passes
    // on the rest.
    MON::IniName const* n = c.get_id().get_name();
    out.push_back(std::string(n->get_section()) + "/" + std::string(n->get_name()) + "/" +
                  std::to_string(n->get_index().getValue()) + "=" + std::string(c.get_value()));
  }
  return out;
}

// Copies by length, so a zero byte inside the string reaches the record.
std::vector<char> octets(std::string const& s) { return std::vector<char>(s.begin(), s.end()); }

// The first three tests call the send methods directly and read the queued lists with take(). The
// others bind the forwarding to the agent control and look at what real connections deliver.
class ForwardingTest : public ::testing::Test {
 protected:
  ForwardingTest() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/molvane-snmpfwd-XXXXXX";
    root = mkdtemp(dir);
    // Set before the holder is built, because the holder already clears and makes folders below
    // the root in its constructor.
    Paths::setRoot(root);
    mkdir((root + "/proc").c_str(), 0755);
    mkdir((root + "/proc/voice").c_str(), 0755);
    mkdir((root + "/var").c_str(), 0755);
    holder = std::make_unique<MonitoringDataHolder>();
    // The holder looks for framers and network interfaces when it starts. What it found on the
    // test machine is dropped, or the expected lists would depend on that machine.
    holder->framers.clear();
    holder->netIfs.clear();
    forwarding = std::make_unique<SnmpForwarding>(ctrl, *holder);
  }
  ~ForwardingTest() override {
    // The forwarding works on the holder, so it goes first. The holder goes while the root is
    // still set, since its end removes state files below it.
    forwarding.reset();
    holder.reset();
    Paths::setRoot("");
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  // The temporary stream is closed at the end of the statement, so the file is complete when the
  // method returns.
  void voiceVersion(std::string const& text) { std::ofstream(root + "/proc/voice/version") << text; }

  // What is queued now, list 2 then list 4, and empties the lists.
  std::pair<std::vector<std::string>, std::vector<std::string>> take() {
    // Both lists are turned into text before OnDpcSend empties them; the other way round there
    // would be nothing left to compare.
    auto out = std::make_pair(flat(ctrl.pending(2)), flat(ctrl.pending(4)));
    ctrl.OnDpcSend();
    return out;
  }

  // Members are destroyed in reverse order: forwarding and holder before ctrl, and ctrl before the
  // loop it runs on.
  WarpLoop loop;
  Output output;
  std::string root;
  SnmpAgentCtrl ctrl;
  std::unique_ptr<MonitoringDataHolder> holder;
  std::unique_ptr<SnmpForwarding> forwarding;
};

// The cases run in table order on one holder, and what a case sets stays set. "DIP never read"
// therefore has to stand before the case that sets the DIP to 5.
TEST_F(ForwardingTest, EachValueGoesToItsItemWithItsIndexAndTextForm) {
  LGCP::BoardStatusParams board;
  board.set_position(0);
  // The length 5 keeps the zero byte and the "x" behind it in the record. The expected text "1.2"
  // then proves that the cut happens in forwarding.
  board.set_version(octets(std::string("1.2\0x", 5)));
  board.set_status(LGCP::ExtBoardStatus::ready);
  board.set_type(LGCP::ExtBoardType::e0);
  LGCP::EmPhoneStatusParams phone;
  // Phone ids are sent with one added, so id 0 gives index 1, while the board at position 0 below
  // keeps index 0.
  phone.set_id(0);
  phone.set_panelSV(octets("p1"));
  phone.set_ctrlSV(octets("c2"));
  phone.set_fpgaSV(octets("f3"));
  phone.set_status(LGCP::EmPhoneStatus::notConfigured);
  phone.set_powerStatus(LGCP::POWERStatus::both);
  phone.set_mode(LGCP::EmPhoneMode::sleep);
  phone.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
  phone.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
  FramerDataHolder framer(3, "/proc/driver/hdlc/peb22554/2");
  framer.connected = true;
  framer.state = "Normal Operation";
  // The two loss flags differ, so exchanging their items would show as 1 and 0 instead of 0 and 1.
  framer.lossOfSignal = false;
  framer.lossOfFrameAlignment = true;
  // A negative slip count must come out as "-2", not as the unsigned 4294967294.
  framer.slipNegative = -2;
  framer.slipPositive = 7;
  NetIfDataHolder netIf(5, "eth1");
  netIf.operStatus = 1;
  netIf.adminStatus = 2;

  // The lambdas capture the test's locals by reference, which holds because they run before the
  // test returns. list2 and list4 are the complete expected content of the two queues.
  struct Case {
    char const* name;
    std::function<void()> run;
    std::vector<std::string> list2, list4;
  };
  std::string g = "gatewayCommon/";
  // An unset DIP is -1 and is sent as unsigned 32 bits, hence 4294967295. The temperature, board,
  // phone and framer cases expect list 4 to stay empty.
  std::vector<Case> cases = {
      {"DIP never read", [&] { forwarding->sendSnmpGatewayDip(); },
       {g + "gatewayDip/0=4294967295"}, {g + "gatewayDip/0=4294967295"}},
      {"DIP", [&] { holder->dip = 5; forwarding->sendSnmpGatewayDip(); }, {g + "gatewayDip/0=5"}, {g + "gatewayDip/0=5"}},
      {"config version never found", [&] { forwarding->sendSnmpGatewayConfigVersion(); },
       {g + "gatewayConfigVersion/0=4294967295"}, {g + "gatewayConfigVersion/0=4294967295"}},
      {"power", [&] { holder->powerStatus = LGCP::POWERStatus(LGCP::POWERStatus::main); forwarding->sendSnmpPowerStatus(); },
       {g + "powerStatus/0=2"}, {g + "powerStatus/0=2"}},
      {"controller status", [&] { holder->selfStatus.setValue(5); forwarding->sendSnmpControllerStatus(); },
       {g + "controllerStatus/0=5"}, {g + "controllerStatus/0=5"}},
      {"software build", [&] { forwarding->sendSnmpSoftwareBuild(); },
       {g + "softwareBuild/0=" + Version::current.tag()}, {g + "softwareBuild/0=" + Version::current.tag()}},
      {"temperature", [&] { holder->temperature = "41.5"; forwarding->sendSnmpTemperature(); },
       {g + "temperature/0=41.5"}, {}},
      {"versions", [&] {
         // Four different letters, so a value sent under another version's item is noticed. These
         // four are expected in list 4 alone.
         holder->buildVersion = "b"; holder->fpgaVersion = "f"; holder->bootVersion = "u"; holder->boardVersion = "r";
         forwarding->sendSnmpStatusBuildVersion(); forwarding->sendSnmpStatusFPGAVersion();
         forwarding->sendSnmpStatusBootVersion(); forwarding->sendSnmpStatusBoardVersion(); },
       {}, {"statusGeneral/sgBuildVersion/0=b", "statusGeneral/sgFPGAVersion/0=f", "statusGeneral/sgBootVersion/0=u",
            "statusGeneral/sgBoardVersion/0=r"}},
      {"board record, position 0, version cut at its zero byte", [&] { forwarding->sendSnmpBoardStatus(board); },
       {"extBoardTable/extBoardStatus/0=3", "extBoardTable/extBoardSoftVer/0=1.2", "extBoardTable/extBoardType/0=4"}, {}},
      {"em-phone id 0 has index 1", [&] { forwarding->sendSnmpEmPhoneStatus(phone); },
       {"emPhoneTable/emPhonePanelSoftVer/1=p1", "emPhoneTable/emPhoneCtrlSoftVer/1=c2",
        "emPhoneTable/emPhoneFpgaSoftVer/1=f3", "emPhoneTable/emPhoneStatus/1=1", "emPhoneTable/emPhonePowerStatus/1=3",
        "emPhoneTable/emPhoneMode/1=2", "emPhoneTable/emPhoneHookStatus/1=1", "emPhoneTable/emPhoneBaseStatus/1=2"},
       {}},
      {"framer: flags, text, signed slips", [&] { forwarding->sendSnmpFramerStatus(framer); },
       {"e1Table/e1Connected/3=1", "e1Table/e1StatusDsc/3=Normal Operation", "e1Table/e1SignalLoss/3=0",
        "e1Table/e1FrameAlignLoss/3=1", "e1Table/e1NegSlipCount/3=-2", "e1Table/e1PosSlipCount/3=7"},
       {}},
      {"interface: 33, 32, 31", [&] { forwarding->sendSnmpNetIfStatus(netIf); },
       {"ifTable/ifOperStatus/5=1", "ifTable/ifAdminStatus/5=2", "ifTable/ifDescr/5=eth1"},
       {"ifTable/ifOperStatus/5=1", "ifTable/ifAdminStatus/5=2", "ifTable/ifDescr/5=eth1"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    // take() also empties the lists, so a case that fails leaves nothing behind for the next one.
    auto got = take();
    EXPECT_EQ(got.first, c.list2);
    EXPECT_EQ(got.second, c.list4);
  }
}

TEST_F(ForwardingTest, TermCountersByOwner) {
  // A negative ownerId leaves the optional field unset, which is different from setting it to -1.
  auto counter = [](LGCP::TermCounterOwner::NamedNumber owner, int cnt, int ownerId = -1) {
    LGCP::TermCounter c;
    c.set_owner(owner);
    c.set_cnt(cnt);
    if (ownerId >= 0) c.set_ownerId(ownerId);
    return c;
  };
  // The entries that must not be sent are mixed in: the one without an owner, and the board
  // counter that has no ownerId to serve as index.
  holder->termCounters = {counter(LGCP::TermCounterOwner::none, 1), counter(LGCP::TermCounterOwner::extBoard, 9),
                          counter(LGCP::TermCounterOwner::extBoard, 8, 3), counter(LGCP::TermCounterOwner::server, -1),
                          counter(LGCP::TermCounterOwner::router, 2), counter(LGCP::TermCounterOwner::controller, 4)};
  forwarding->sendSnmpRouterTermCnt();
  forwarding->sendSnmpControllerTermCnt();
  forwarding->sendSnmpServerTermCnt();
  forwarding->sendSnmpBoardTermCnt();
  auto got = take();
  // The order follows the four calls above, not the order of termCounters. The server's -1 goes
  // out as unsigned 32 bits, 4294967295.
  EXPECT_EQ(got.first, (std::vector<std::string>{"gatewayTermCounters/routerTermCnt/0=2",
                                                 "gatewayTermCounters/controllerTermCnt/0=4",
                                                 "gatewayTermCounters/serverTermCnt/0=4294967295",
                                                 "extBoardTermCntTable/extBoardTermCnt/3=8"}));
  // The board counter is missing here: it is queued in list 2 only.
  EXPECT_EQ(got.second, (std::vector<std::string>{"gatewayTermCounters/routerTermCnt/0=2",
                                                  "gatewayTermCounters/controllerTermCnt/0=4",
                                                  "gatewayTermCounters/serverTermCnt/0=4294967295"}));
}

TEST_F(ForwardingTest, DriverBuildFromTheVoiceVersionLine) {
  // The value is the second word, then the third and fourth in brackets. Runs of spaces count as
  // one separator, a space at the end stays inside the bracket, and a tab separates nothing, so
  // "w0\tx w1" has two words. Fewer than three words give "none"; an empty or absent file queues
  // nothing.
  struct Case {
    char const* file;  // null: no file
    char const* value;  // null: nothing queued
  } cases[] = {
      {"w0 w1 w2 w3\n", "w1 [w2 w3]"},
      {"w0 w1 w2 w3 w4\nsecond line\n", "w1 [w2 w3]"},
      {"w0 w1 w2\n", "w1 [w2]"},
      {"w0  w1   w2", "w1 [w2]"},
      {"w0 w1 w2 \n", "w1 [w2 ]"},
      {"w0\tx w1\n", "none"},
      {"w0 w1\n", "none"},
      {"", nullptr},
      {nullptr, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    // Removes the file of the case before, so that the null case really runs without one. On the
    // first round there is nothing to remove and the result doesn't matter.
    unlink((root + "/proc/voice/version").c_str());
    if (c.file) voiceVersion(c.file);
    forwarding->sendSnmpDriverBuild();
    std::vector<std::string> expect;
    if (c.value) expect = {"gatewayCommon/driverBuild/0=" + std::string(c.value)};
    EXPECT_EQ(take().first, expect);
  }
}

TEST_F(ForwardingTest, AConnectPushesEverythingToEveryConnectedAgentOnce) {
  // Three words, so the driver build expected below is the second with the third in brackets: "v7
  // [2026]".
  voiceVersion("voice v7 2026\n");
  holder->trapReceivers = {"10.0.0.9"};
  MON::SnmpSetCommand stored;
  stored.set_uniq(77);
  MON::IniName& name = stored.get_id().select_name();
  name.set_section("sip");
  name.set_name("proxy");
  name.set_index(1);
  stored.set_value("10.1.1.1");
  // Put straight into the stored list, so the push is tested without the holder's own merging and
  // file writing.
  holder->snmpCommands.get_commands().push_back(stored);
  // Nothing is set on the framer or the interface, so the push shows their starting values: state
  // "absent" with both loss flags 1, and both interface states 2.
  holder->framers.emplace_back(1, "/proc/driver/hdlc/peb22554/0");
  holder->netIfs.emplace_back(2, "eth0");

  MonAgent a, b;
  // Two sections of the same name make two agents. The addresses come from agents that already
  // exist, so both can be reached on the first attempt.
  std::istringstream in("[snmpagent]\nhost = " + a.address() + "\nname = vesk\n[snmpagent]\nhost = " + b.address() +
                        "\nname = vozuza\n");
  IniFile::File file;
  in >> file;
  ctrl.CreateInstances(file["snmpagent"]);
  // Bound before the loop first runs, so the forwarding is in place when the connects happen.
  ctrl.Bind(forwarding.get());
  // Both connect within the first pass: one push.
  ASSERT_TRUE(loop.until([&] { return a.received.size() >= 4 && b.received.size() >= 4; }, 200));
  // Gives a second push time to arrive; the exact count of 4 below would then fail.
  loop.advance(100);
  for (MonAgent* agent : {&a, &b}) {
    // The four messages are the trap receivers, the stored set list, list 2 and list 4, in that
    // order. The indexes below need all of them, hence the assert.
    ASSERT_EQ(agent->received.size(), 4u);
    auto cmd = [&](int i) { return agent->received[i].message->get_pdu().get_command(); };
    ASSERT_TRUE(cmd(0)->get_snmp_trapsink_set());
    EXPECT_EQ(std::string(cmd(0)->get_snmp_trapsink_set()->get_trapsinks().begin()->get_host()), "10.0.0.9");
    EXPECT_EQ(flat(cmd(1)->get_snmp_set()), std::vector<std::string>{"sip/proxy/1=10.1.1.1"});
    std::vector<std::string> two = flat(cmd(2)->get_snmp_set());
    std::vector<std::string> four = flat(cmd(3)->get_snmp_set());
    // The holder has no boards, phones or term counters here, so the list holds only the gateway,
    // framer and interface values.
    std::vector<std::string> expect2 = {
        "gatewayCommon/driverBuild/0=v7 [2026]",
        "gatewayCommon/softwareBuild/0=" + std::string(Version::current.tag()),
        "gatewayCommon/powerStatus/0=0",
        "gatewayCommon/controllerStatus/0=0",
        "gatewayCommon/gatewayDip/0=4294967295",
        "gatewayCommon/gatewayConfigVersion/0=4294967295",
        "gatewayCommon/temperature/0=",
        "e1Table/e1Connected/1=0",
        "e1Table/e1StatusDsc/1=absent",
        "e1Table/e1SignalLoss/1=1",
        "e1Table/e1FrameAlignLoss/1=1",
        "e1Table/e1NegSlipCount/1=0",
        "e1Table/e1PosSlipCount/1=0",
        "ifTable/ifOperStatus/2=2",
        "ifTable/ifAdminStatus/2=2",
        "ifTable/ifDescr/2=eth0",
    };
    EXPECT_EQ(two, expect2);
    // Six gatewayCommon values (the seven of list 2 less the temperature), four version values and
    // three interface values. Index 6 is thus the first of the versions.
    EXPECT_EQ(four.size(), 6u + 4u + 3u);
    EXPECT_EQ(four[6], "statusGeneral/sgBuildVersion/0=");
  }
  EXPECT_FALSE(forwarding->push_pending());
}

// Loop time of every socket the links make: one per connection attempt.
std::vector<uint32_t> attempts;

// Unsigned subtraction gives the right distance even if the 32-bit clock wraps between start and
// an attempt.
std::vector<uint32_t> since(uint32_t start) {
  std::vector<uint32_t> out;
  for (uint32_t t : attempts) out.push_back(t - start);
  return out;
}

// Every command an agent received, pings left out: "trapsink <host>",
// "section/name/index=value" or "oid <oid>=value".
std::vector<std::string> commandsOf(MonAgent const& agent) {
  std::vector<std::string> out;
  for (auto const& r : agent.received) {
    // The message or its command may be null; such entries, pings among them, are skipped.
    MON::Command const* c = r.message ? r.message->get_pdu().get_command() : nullptr;
    if (!c) continue;
    if (auto const* t = c->get_snmp_trapsink_set())
      for (auto const& sink : t->get_trapsinks()) out.push_back("trapsink " + std::string(sink.get_host()));
    if (auto const* set = c->get_snmp_set()) {
      for (auto const& one : set->get_commands()) {
        if (auto const* oid = one.get_id().get_oid()) {
          out.push_back("oid " + std::string(*oid) + "=" + std::string(one.get_value()));
        } else {
          // Wrapped into a list of one so that flat() gives the text and both helpers keep the
          // same format; one command in means one line out.
          MON::SnmpSetCommands single;
          single.get_commands().push_back(one);
          out.push_back(flat(&single)[0]);
        }
      }
    }
  }
  return out;
}

// A push's share also ends when its time is spent, whatever values are
// left of it: the rest follows in the next passes, in order.
TEST_F(ForwardingTest, APushShareEndsWhenItsTimeIsSpent) {
  MonAgent a;
  std::istringstream in("[snmpagent]\nhost = " + a.address() + "\nname = vesk\n");
  IniFile::File file;
  in >> file;
  ctrl.CreateInstances(file["snmpagent"]);
  ctrl.Bind(forwarding.get());
  // The push caused by the connect has to be over first. It has two messages here, list 2 and list
  // 4, as there are no trap receivers and no stored values.
  ASSERT_TRUE(loop.until([&] { return a.received.size() >= 2 && !forwarding->push_pending(); }, 200));
  loop.advance(100);

  int const n = 1000;
  // With fewer values than the share's count limit, only the time limit can end the share early.
  ASSERT_LT(static_cast<size_t>(n), SnmpForwarding::kPushShare);
  std::vector<std::string> stored;
  for (int i = 0; i < n; ++i) {
    // Each value gets its own oid and its number as text, so a lost, repeated or misplaced one
    // shows in the comparison.
    MON::SnmpSetCommand c;
    c.set_uniq(i);
    c.get_id().set_oid("1.3.6.1.4.1.40000." + std::to_string(i));
    c.set_value(std::to_string(i));
    holder->snmpCommands.get_commands().push_back(c);
    stored.push_back("oid 1.3.6.1.4.1.40000." + std::to_string(i) + "=" + std::to_string(i));
  }
  // Drops the messages of the first push, so only the new one is judged.
  a.received.clear();
  // Each reading of the clock a few milliseconds on.
  {
    // The inner block limits the stepping clock to this one call; the loop below runs on the
    // normal clock again. The direct call begins a new full push, which must stop part-way.
    SteppingClock stepping(3000);
    forwarding->OnDpcSend();
  }
  EXPECT_TRUE(forwarding->push_pending());

  ASSERT_TRUE(loop.until([&] { return !forwarding->push_pending(); }, 1000));
  loop.advance(100);
  std::vector<std::string> got;
  // The push also carries the gateway values of lists 2 and 4; the oid prefix picks out the stored
  // ones.
  for (std::string const& c : commandsOf(a))
    if (c.rfind("oid 1.3.6.1.4.1.40000.", 0) == 0) got.push_back(c);
  // Compared inside EXPECT_TRUE, so a failure prints two counts instead of two lists of 1000
  // strings.
  EXPECT_TRUE(got == stored) << got.size() << " of " << stored.size() << ", every one once, in order";
}

TEST_F(ForwardingTest, AnAgentDownAtStartIsRetriedOnTheFixedScheduleAndGetsEverythingOnceUp) {
  // Each refusal must be seen before loop time moves on to the next retry.
  loop.settleMs = 200;
  attempts.clear();
  // The list of attempts stands at namespace scope, so this lambda needs no capture. It notes the
  // loop time and then makes a real socket.
  Control::socketCalls.socket = [](int d, int t, int p) {
    attempts.push_back(WarpLoop::now());
    return ::socket(d, t, p);
  };
  systest::HeldPort held;  // refuses every link until the agent listens there
  uint16_t const port = held.port();
  holder->trapReceivers = {"10.0.0.9"};
  MON::SnmpSetCommand stored;
  stored.set_uniq(77);
  stored.get_id().set_oid("1.3.6.1.2.1.1.5.0");
  stored.set_value("gw");
  holder->snmpCommands.get_commands().push_back(stored);

  std::istringstream in("[snmpagent]\nhost = 127.0.0.1:" + std::to_string(port) + "\nname = vesk\n");
  IniFile::File file;
  in >> file;
  // Taken before the instances are created, so the first attempt counts as 0.
  uint32_t const start = WarpLoop::now();
  ctrl.CreateInstances(file["snmpagent"]);
  ctrl.Bind(forwarding.get());
  // The same link object is used through refusals, loss and reconnect, so the reference is good to
  // the end of the test.
  SnmpAgentInstance const& link = *ctrl.agents()[0];

  // Seven retries one second apart, then one every 15 s (on the loopback
  // the refusal shows while connecting).
  loop.advance(7000 + 2 * 15000 + 1);
  // The loop went to 37001, one past the attempt due at 37000; a tenth attempt is in the list and
  // the one due at 52000 is not.
  EXPECT_EQ(since(start), (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 22000, 37000}));
  std::string const refused = "fail to connect to 127.0.0.1:" + std::to_string(port) + "\n";
  // One log line for each attempt, none left out and none doubled.
  EXPECT_EQ(count(output.err(), refused), attempts.size());
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(forwarding->push_pending());

  // A value forwarded meanwhile is flushed into nothing, not kept for later.
  holder->temperature = "41";
  forwarding->sendSnmpTemperature();
  ASSERT_TRUE(ctrl.flush_pending());
  ctrl.OnDpcSend();
  // The queue is empty although no agent took the value. It survives only in the holder, from
  // where the next full push reads it.
  EXPECT_TRUE(flat(ctrl.pending(2)).empty());

  // The agent comes up: the next slow retry finds it, and the agent gets the
  // receivers, the stored set list and every value, the dropped one too.
  held.share();
  auto agent = std::make_unique<MonAgent>(port);
  // The next attempt is due 15 s after the one at 37000, so a limit of 16000 is enough for it.
  ASSERT_TRUE(loop.until([&] { return link.connected(); }, 16000));
  EXPECT_EQ(since(start), (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 22000, 37000, 52000}));
  ASSERT_TRUE(loop.until([&] { return agent->received.size() >= 4; }, 200));
  loop.advance(100);
  std::vector<std::string> everything = commandsOf(*agent);
  ASSERT_GE(everything.size(), 4u);
  EXPECT_EQ(everything[0], "trapsink 10.0.0.9");
  EXPECT_EQ(everything[1], "oid 1.3.6.1.2.1.1.5.0=gw");
  // This test writes no voice version file, so no driver build is sent and the software build
  // leads the list.
  EXPECT_EQ(everything[2], "gatewayCommon/softwareBuild/0=" + std::string(Version::current.tag()));
  // Exactly one: the full push brings the value, and the one flushed earlier doesn't turn up as
  // well.
  EXPECT_EQ(std::count(everything.begin(), everything.end(), "gatewayCommon/temperature/0=41"), 1);
  EXPECT_EQ(agent->accepted, 1);

  // The agent goes away: the link tries again 10 s after the loss, then
  // every 15 s, the activation having spent the one-second retries; the
  // agent back, it gets everything again.
  attempts.clear();
  agent.reset();
  ASSERT_TRUE(loop.until([&] { return !link.connected(); }, 100));
  uint32_t const lost = WarpLoop::now();
  // Ends at 40001 after the loss, just past the third attempt: 10000, then 15000 more twice.
  loop.advance(10000 + 2 * 15000 + 1);
  EXPECT_EQ(since(lost), (std::vector<uint32_t>{10000, 25000, 40000}));
  agent = std::make_unique<MonAgent>(port);
  ASSERT_TRUE(loop.until([&] { return link.connected(); }, 16000));
  EXPECT_EQ(since(lost), (std::vector<uint32_t>{10000, 25000, 40000, 55000}));
  ASSERT_TRUE(loop.until([&] { return agent->received.size() >= 4; }, 200));
  loop.advance(100);
  // The new agent object starts with nothing received, so equality means the second push is
  // complete and in the same order as the first.
  EXPECT_EQ(commandsOf(*agent), everything);
}

}  // namespace
