// The monitoring service as a command service: it takes "display" and
// answers it, and leaves every other command to the other services. Each
// alternative of "display" is stored, written to its state file and
// forwarded to a connected test agent. Without "/dev/hal" the service goes
// on silently and opens the device at its first use once it is there; at
// exit it switches the E1 LEDs off when the device is open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "core/Driver.h"
#include "core/IniFile.h"
#include "core/Paths.h"
#include "hardware/HalDevice.h"
#include "monitoring/MonitoringCtl.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "testing/MonAgent.h"
#include "tests/control/CtrlSrvLoop.h"

namespace {

using Strings = std::vector<std::string>;

// Set in a child process about to exit: every E1 LED mask written from then
// on is also told on the standard error, where the parent reads it.
bool tapLeds = false;

// The simulated board, without "/dev/hal" until a test adds it.
class TapBoard : public Sim::Board {
 public:
  int Ioctl(int fd, unsigned long request, void* arg) override {
    if (tapLeds && request == Hal::E1_LED_WRITE) {
      std::string const line = "led-write " + std::to_string(*static_cast<uint8_t*>(arg)) + "\n";
      if (::write(2, line.data(), line.size()) < 0) abort();
    }
    return Sim::Board::Ioctl(fd, request, arg);
  }
};

TapBoard& board() {
  static TapBoard b;
  return b;
}

// The service's state files go under a root of their own.
class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char dir[] = "/tmp/molvane-monctl-XXXXXX";
    if (mkdtemp(dir)) Paths::setRoot(dir);
    mkdir(Paths::resolve("/var").c_str(), 0755);
    Driver::install(&board());
  }
  void TearDown() override { Driver::install(nullptr); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

// Ends the process as the daemon ends; "exit" goes first on the standard
// error, then any LED write made on the way out. The state files it clears
// on its way are looked for elsewhere, so the parent keeps its own.
[[noreturn]] void exitTelling() {
  Paths::setRoot(Paths::resolve("/exited"));
  tapLeds = true;
  if (::write(2, "exit\n", 5) < 0) abort();
  std::exit(0);
}

std::string readFile(std::string const& path) {
  std::ifstream in(Paths::resolve(path));
  if (!in) return "<missing>";
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

// Everything under "/var/monitoring/": a file as its content, a directory
// as "<dir>", a link as "-> " and its target.
std::map<std::string, std::string> monitoringTree() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  fs::path const top = Paths::resolve("/var/monitoring");
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string const name = fs::relative(it->path(), top).string();
    if (it->is_symlink())
      out[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[name] = "<dir>";
    else
      out[name] = readFile("/var/monitoring/" + name);
  }
  return out;
}

// The entries new or changed since before; removed ones as "<removed>".
std::map<std::string, std::string> changes(std::map<std::string, std::string> const& before,
                                           std::map<std::string, std::string> const& after) {
  std::map<std::string, std::string> out;
  for (auto const& entry : after) {
    auto was = before.find(entry.first);
    if (was == before.end() || was->second != entry.second) out.insert(entry);
  }
  for (auto const& entry : before)
    if (!after.count(entry.first)) out[entry.first] = "<removed>";
  return out;
}

// One message an agent received: "trapsinks[host;...]" or
// "set[section/name/index=value;...]" (an "oid" id as "oid <oid>"); pings
// are left out.
Strings agentMessages(MonAgent const& agent) {
  Strings out;
  for (auto const& r : agent.received) {
    MON::Command const* c = r.message ? r.message->get_pdu().get_command() : nullptr;
    if (!c) {
      out.push_back("not a command");
    } else if (auto const* sinks = c->get_snmp_trapsink_set()) {
      std::string text = "trapsinks[";
      for (auto const& sink : sinks->get_trapsinks()) text += std::string(sink.get_host()) + ";";
      out.push_back(text + "]");
    } else if (auto const* set = c->get_snmp_set()) {
      std::string text = "set[";
      for (auto const& one : set->get_commands()) {
        if (auto const* name = one.get_id().get_name())
          text += std::string(name->get_section()) + "/" + std::string(name->get_name()) + "/" +
                  std::to_string(name->get_index().getValue());
        else
          text += "oid " + std::string(*one.get_id().get_oid());
        text += "=" + std::string(one.get_value()) + ";";
      }
      out.push_back(text + "]");
    } else if (!c->get_ping()) {
      out.push_back("other command");
    }
  }
  return out;
}

class MonitoringServiceTest : public ::testing::Test, public ctltest::CtrlSrvLoop {
 protected:
  MonitoringServiceTest() {
    server.Bind(MonitoringCtl::instance());
    activate();
    connect();
    // A controller that connects is told the power state once.
    EXPECT_EQ(Strings{"signal:power"}, ctltest::describeAll(decodeAll(frames(1))));
  }

  Strings exchange(LGCP::Command const& command, long long seq, long long slot = -1) {
    EXPECT_TRUE(client.send(ControllerClient::command(command, seq, slot)));
    return ctltest::describeAll(decodeAll(frames(1)));
  }

  static LGCP::Command display() {
    LGCP::Command command;
    command.select_display().select_termCounter();
    return command;
  }

  // A "display" with "framer": the line (or link) of an E1 port up or down.
  Strings framer(int e1, bool isLine, bool value, long long seq) {
    LGCP::Command command;
    LGCP::FramerInfo& info = command.select_display().select_framer();
    info.set_e1(static_cast<unsigned>(e1));
    if (isLine)
      info.get_info().set_line(value);
    else
      info.get_info().set_link(value);
    return exchange(command, seq);
  }

  MonitoringCtl* mon = MonitoringCtl::instance();
};

TEST_F(MonitoringServiceTest, DisplayIsTakenAndAnswered) {
  EXPECT_EQ(MonitoringCtl::instance(), MonitoringCtl::instance());
  EXPECT_EQ(Strings{"success seq=4"}, exchange(display(), 4));
  EXPECT_EQ(Strings{"success seq=5 slot=9"}, exchange(display(), 5, 9));
}

TEST_F(MonitoringServiceTest, OtherCommandsAreLeftToOtherServices) {
  std::string const unexpected = "error:" + std::to_string(LGCP::ErrorCause::unexpectedMsgType);
  EXPECT_EQ(Strings{unexpected + " seq=6"}, exchange(ctltest::nullCommand(ctltest::Cmd::query), 6));
  EXPECT_EQ(Strings{unexpected + " seq=7 slot=2"}, exchange(ctltest::nullCommand(ctltest::Cmd::destroy), 7, 2));
}

TEST(MonitoringConfigure, AcceptsAFileWithoutAgents) {
  IniFile::File file;
  MonitoringCtl::instance()->Configure(file);
  std::ostringstream os;
  MonitoringCtl::instance()->PutHeader(os);
  EXPECT_EQ("monitoring: ", os.str());
}

TEST_F(MonitoringServiceTest, WithoutTheHalDeviceItGoesOnSilentlyAndOpensItAtItsFirstUseOnceThere) {
  ASSERT_EQ(nullptr, board().findModel(Sim::HalModel::kPath)) << "the device is there from an earlier test";
  // The power, DIP and LED requests find no device: nothing is stored,
  // nothing said, and a framer report is answered all the same.
  mon->doPowerCheck();
  mon->doDipCheck();
  EXPECT_EQ(Strings{"success seq=3"}, framer(0, true, true, 3));
  EXPECT_EQ(0, mon->ledMaskValue());
  EXPECT_EQ(-1, mon->data().dip);
  EXPECT_EQ(LGCP::POWERStatus::unknown, mon->data().powerStatus.getValue());
  EXPECT_EQ("<missing>", readFile("/var/monitoring/dip"));
  EXPECT_EQ("<missing>", readFile("/var/monitoring/powerstatus"));
  for (std::string const& text : {output.out(), output.err(), output.log()})
    EXPECT_EQ(std::string::npos, text.find("hal")) << text;
  // Leaving, it writes nothing to a device it never opened.
  EXPECT_EXIT(exitTelling(), ::testing::ExitedWithCode(0), "^exit\n$");

  // The device appears: the next use opens it, switches every LED off and
  // applies its own report only; the one made while it was missing is gone.
  Sim::HalModel& hal = board().add(std::make_unique<Sim::HalModel>());
  EXPECT_EQ(Strings{"success seq=4"}, framer(2, true, true, 4));
  EXPECT_EQ((std::vector<int>{0x00, 0x30}), hal.ledWrites());
  EXPECT_EQ(0x30, mon->ledMaskValue());
  // The power and DIP checks read it from now on.
  hal.setPower(2);
  hal.setDip(9);
  mon->doPowerCheck();
  mon->doDipCheck();
  EXPECT_EQ(Strings{"signal:power"}, ctltest::describeAll(decodeAll(frames(1))));
  EXPECT_EQ("2", readFile("/var/monitoring/powerstatus"));
  EXPECT_EQ("9", readFile("/var/monitoring/dip"));
  // Leaving, it switches them off, once.
  EXPECT_EXIT(exitTelling(), ::testing::ExitedWithCode(0), "^exit\nled-write 0\n$");
}

TEST_F(MonitoringServiceTest, EachDisplayIsAnsweredWrittenAndForwardedToTheAgents) {
  MonAgent agent;
  std::istringstream in("[snmpagent]\nhost = " + agent.address() + "\nname = vesk\n");
  IniFile::File file;
  in >> file;
  mon->Configure(file);
  SnmpAgentInstance const& link = *mon->agents().agents().back();
  ASSERT_TRUE(loop.until([&] { return link.connected() && agent.received.size() >= 2; }, 1000));
  // The checks that may find a change here run until they find none (a
  // running interface is up from its second sample), their values forwarded
  // before the displays.
  mon->doPowerCheck();
  mon->doDipCheck();
  for (int i = 0; i < 3; ++i) mon->doNetIfCheck();
  loop.advance(100);

  char self[INET_ADDRSTRLEN] = {};
  ASSERT_TRUE(inet_ntop(AF_INET, &mon->data().selfAddress.sin_addr, self, sizeof self));
  std::string const selfDir = std::string("controller/") + self;
  auto octets = [](std::string const& text) { return std::vector<char>(text.begin(), text.end()); };
  auto board = [&](int position, std::string const& version, LGCP::ExtBoardStatus::NamedNumber status,
                   LGCP::ExtBoardType::NamedNumber type) {
    return [=](LGCP::DisplayParams& d) {
      LGCP::BoardStatusParams& b = d.select_board().select_boardStatus();
      b.set_position(position);
      b.set_version(octets(version));
      b.set_status(status);
      b.set_type(type);
    };
  };
  auto receivers = [](Strings const& hosts) {
    return [=](LGCP::DisplayParams& d) {
      auto& list = d.select_snmpTrapReceivers();
      for (std::string const& host : hosts) list.push_back(ASN1::IA5String(host.c_str()));
    };
  };
  auto controller = [](std::string const& iaddr, unsigned port, HSP::ControllerStatus::NamedNumber status) {
    return [=](LGCP::DisplayParams& d) {
      LGCP::ControllerInfo& c = d.select_controller();
      c.get_host().get_iaddr() = iaddr;
      c.get_host().get_port() = port;
      c.set_status(status);
    };
  };
  auto counter = [](LGCP::TermCounterOwner::NamedNumber owner, int cnt, int ownerId) {
    return [=](LGCP::DisplayParams& d) {
      LGCP::TermCounter& c = d.select_termCounter();
      c.set_owner(owner);
      c.set_cnt(cnt);
      if (ownerId >= 0) c.set_ownerId(ownerId);
    };
  };
  std::string const ext = "extBoardTable/", phone = "emPhoneTable/", counters = "gatewayTermCounters/";
  std::string const own = "set[gatewayCommon/controllerStatus/0=1;]";

  struct Case {
    char const* name;
    std::function<void(LGCP::DisplayParams&)> fill;
    std::map<std::string, std::string> files;  // under "/var/monitoring/"; nothing else changes
    Strings forwarded;                         // the messages each agent gets
  };
  std::vector<Case> const cases = {
      {"board status", board(4, "1.2", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs),
       {{"board4", "3\n1.2\n2\n"}},
       {"set[" + ext + "extBoardStatus/4=3;" + ext + "extBoardSoftVer/4=1.2;" + ext + "extBoardType/4=2;]"}},
      {"the same board again", board(4, "1.3", LGCP::ExtBoardStatus::waitBoard, LGCP::ExtBoardType::isdn),
       {{"board4", "2\n1.3\n1\n"}},
       {"set[" + ext + "extBoardStatus/4=2;" + ext + "extBoardSoftVer/4=1.3;" + ext + "extBoardType/4=1;]"}},
      {"board channel status",
       [](LGCP::DisplayParams& d) {
         LGCP::BoardChannelStatusParams& c = d.select_board().select_boardChannelStatus();
         c.set_position(4);
         c.set_channel(1);
       },
       {},
       {}},
      {"trap receivers", receivers({"10.0.0.9", "10.0.0.10:1162"}), {}, {"trapsinks[10.0.0.9;10.0.0.10:1162;]"}},
      {"trap receivers replaced", receivers({"10.0.0.11"}), {}, {"trapsinks[10.0.0.11;]"}},
      {"framer",
       [](LGCP::DisplayParams& d) {
         LGCP::FramerInfo& f = d.select_framer();
         f.set_e1(1);
         f.get_info().set_link(true);
       },
       {},
       {}},
      {"em-phone status",
       [&](LGCP::DisplayParams& d) {
         LGCP::EmPhoneStatusParams& p = d.select_emPhone().select_phoneStatus();
         p.set_id(-1);
         p.set_panelSV(octets("p1"));
         p.set_ctrlSV(octets("c2"));
         p.set_fpgaSV(octets("f3"));
         p.set_status(LGCP::EmPhoneStatus::notConfigured);
         p.set_powerStatus(LGCP::POWERStatus::both);
         p.set_mode(LGCP::EmPhoneMode::sleep);
         p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
         p.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
       },
       {{"emphone-1", "p1\nc2\nf3\n1\n3\n2\n1\n2\n"}},
       {"set[" + phone + "emPhonePanelSoftVer/0=p1;" + phone + "emPhoneCtrlSoftVer/0=c2;" + phone +
        "emPhoneFpgaSoftVer/0=f3;" + phone + "emPhoneStatus/0=1;" + phone + "emPhonePowerStatus/0=3;" + phone +
        "emPhoneMode/0=2;" + phone + "emPhoneHookStatus/0=1;" + phone + "emPhoneBaseStatus/0=2;]"}},
      {"em-phone channel status",
       [](LGCP::DisplayParams& d) {
         LGCP::EmPhoneChannelStatusParams& c = d.select_emPhone().select_phoneChannelStatus();
         c.set_phoneId(-1);
         c.set_channel(2);
       },
       {},
       {}},
      // The own status goes to both lists, changed or not, whichever
      // controller the display names.
      {"controller at the own address", controller(self, 0, HSP::ControllerStatus::ok), {{selfDir + "/status", "1"}},
       {own, own}},
      {"the same again", controller(self, 0, HSP::ControllerStatus::ok), {}, {own, own}},
      {"another controller", controller("10.9.9.9", 2000, HSP::ControllerStatus::active),
       {{"controller/10.9.9.9", "<dir>"}, {"controller/10.9.9.9/status", "2"}},
       {own, own}},
      // Every stored counter goes again with each new one.
      {"router counter", counter(LGCP::TermCounterOwner::router, 5, -1), {{"term_cnts/router", "5"}},
       {"set[" + counters + "routerTermCnt/0=5;]", "set[" + counters + "routerTermCnt/0=5;]"}},
      {"board counter", counter(LGCP::TermCounterOwner::extBoard, 8, 3), {{"term_cnts/board3", "8"}},
       {"set[" + counters + "routerTermCnt/0=5;extBoardTermCntTable/extBoardTermCnt/3=8;]",
        "set[" + counters + "routerTermCnt/0=5;]"}},
      {"snmp-set",
       [](LGCP::DisplayParams& d) {
         auto& list = d.select_snmp_set().get_commands();
         MON::SnmpSetCommand named;
         named.set_uniq(5);
         MON::IniName& name = named.get_id().select_name();
         name.set_section("sip");
         name.set_name("proxy");
         name.set_index(1);
         named.set_value("10.77.1.1");
         list.push_back(named);
         MON::SnmpSetCommand byOid;
         byOid.set_uniq(6);
         byOid.get_id().set_oid("1.3.6.1.2.1.1.5.0");
         byOid.set_value("gw");
         list.push_back(byOid);
       },
       {{"sip", "<dir>"}, {"sip/1", "<dir>"}, {"sip/1/proxy", "10.77.1.1"}},
       {"set[sip/proxy/1=10.77.1.1;oid 1.3.6.1.2.1.1.5.0=gw;]"}},
  };

  long long seq = 20;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const before = monitoringTree();
    agent.received.clear();
    LGCP::Command command;
    c.fill(command.select_display());
    EXPECT_EQ(Strings{"success seq=" + std::to_string(seq)}, exchange(command, seq));
    ++seq;
    loop.until([&] { return agentMessages(agent).size() >= c.forwarded.size(); }, 1000);
    loop.advance(100);
    EXPECT_EQ(c.forwarded, agentMessages(agent));
    auto const after = monitoringTree();
    for (auto const& f : c.files)
      EXPECT_EQ(f.second, after.count(f.first) ? after.at(f.first) : "<missing>") << f.first;
    for (auto const& changed : changes(before, after))
      EXPECT_EQ(1u, c.files.count(changed.first)) << "also changed: " << changed.first << " " << changed.second;
  }

  // What the holder keeps: one board, the last receivers.
  ASSERT_EQ(1u, mon->data().boards.size());
  EXPECT_EQ("1.3", std::string(mon->data().boards.front().get_version()));
  EXPECT_EQ((std::list<std::string>{"10.0.0.11"}), mon->data().trapReceivers);
  EXPECT_EQ(HSP::ControllerStatus::ok, mon->data().selfStatus.getValue());
}

}  // namespace
