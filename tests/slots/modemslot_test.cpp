// Modem slots and their children: the PPP daemon and the fax programs run as
// real child processes (the stand-in program copied into a sim root under
// the board's paths), the controller is a real TCP client of the command
// server, and the stand-in plays the authentication program on the
// factory's local socket. The loop polls for real but its clock moves only
// when a test moves it, so the 5000 ms terminate time-out is reached exactly
// when a test says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/HeartBeatCtl.h"
#include "core/ChildWait.h"
#include "core/Multiplexer.h"
#include "core/Paths.h"
#include "sim/MctlModel.h"
#include "sim/NetIfModel.h"
#include "slots/DspModemSlot.h"
#include "slots/ModemFactory.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/Standin.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Strings = std::vector<std::string>;

constexpr const char* kPppd = "/usr/local/sbin/pppd";
constexpr const char* kFax = "/usr/local/sbin/fax";
constexpr const char* kFaxReceiver = "/usr/local/bin/fax";

Sim::MctlModel& mctl() { return BoardEnvironment::board().model<Sim::MctlModel>(Sim::MctlModel::kPath); }

// Waits for real, at most 10 ms a pass, and leaves the manual clock alone.
int realPoll(pollfd* fds, nfds_t n, int timeout) {
  return ::poll(fds, n, timeout < 0 || timeout > 10 ? 10 : timeout);
}

using Fill = std::function<void(TERM::ModemParams&)>;

LGCP::Command createModem(Fill const& fill = {}) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("");
  m.set_cdid("");
  if (fill) fill(m);
  return LGCP::Command(Cmd::create, params);
}

void setArgs(TERM::ModemParams& m, Strings const& args) {
  m.include_execargs();
  for (std::string const& a : args) m.get_execargs().push_back(ASN1::IA5String(a));
}

Strings numbered(std::string const& stem, int n) {
  Strings out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

LGCP::Command activateModem(std::string const& remote, std::string const& mask, std::string const& gateway,
                            std::string const& dns, int mtu) {
  LGCP::Command command;
  TERM::ModemUserParameters& user = command.select_activate().select_modem();
  user.set_remoteAddr(remote);
  user.set_netmask(mask);
  user.set_gateway(gateway);
  user.set_dns(dns);
  user.set_mtu(mtu);
  return command;
}


bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

size_t count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Sim::NetIfModel& netif() { return BoardEnvironment::board().model<Sim::NetIfModel>(Sim::NetIfModel::kPath); }

// Where a forked child that ran this program's exit handlers leaves a mark.
std::string exitMarks;
pid_t const testPid = ::getpid();

void markExit() {
  if (::getpid() == testPid || exitMarks.empty()) return;
  std::string const file = exitMarks + "/exit-handlers." + std::to_string(::getpid());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

class ModemSlotTest : public ::testing::Test {
 protected:
  ModemSlotTest() {
    static bool reaping = false;
    if (!reaping) {
      ChildWait::Activate();
      std::atexit(&markExit);
    }
    reaping = true;

    char dir[] = "/tmp/mlv-modem-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root = dir;
    exitMarks = root;
    Paths::setRoot(root);
    ::setenv("MOLVANE_SIM_ROOT", root.c_str(), 1);
    standins = std::make_unique<standin::Standins>(root);
    for (const char* program : {kPppd, kFax, kFaxReceiver}) EXPECT_TRUE(standins->install(program)) << program;

    mctl().setModems(4);
    mctl().clearRequests();
    netif().setInterfaces(0);
    Paths::movePort(ModemFactory::kAuthPort, 0);
    factory = std::make_unique<ModemFactory>();
    Paths::movePort(ModemFactory::kAuthPort, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    EXPECT_EQ(0, ::getsockname(factory->listener().get(), reinterpret_cast<sockaddr*>(&a), &len));
    authPort = ntohs(a.sin_port);
    for (const char* program : {kPppd, kFax, kFaxReceiver}) configure(program, "");

    ctl.server.Bind(Slots::instance());
    ctl.server.Bind(&heartbeat);
    ctl.activate();
    ctl.connect();
    multiplexer.setPollFunction(&realPoll);
  }
  ~ModemSlotTest() override {
    destroyAllSlots();
    factory.reset();
    Paths::setRoot("");
    ::unsetenv("MOLVANE_SIM_ROOT");
    exitMarks.clear();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // What the stand-in at program does, the authentication port included.
  void configure(const char* program, std::string const& text) {
    standins->configure(program, "port " + std::to_string(authPort) + "\n" + text);
  }

  // Loop passes until cond() holds, for at most ms of real time.
  bool run(std::function<bool()> const& cond, int ms = systest::kSlowMs) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      ctl.loop.pass();
    }
    return true;
  }

  // n messages from the daemon; n = 0: what came before the answer to a
  // ping sent now ("no answer to a ping" added when none came in time).
  Strings receive(size_t n, int ms = systest::kSlowMs) {
    if (n == 0) return slottest::beforePingAnswer(ctl, [&](std::function<bool()> const& c) { return run(c, ms); });
    Strings out;
    run([&] { return ctl.client.framesReady() >= n; }, ms);
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(ctl.client.receiveAll(0))) out.push_back(describe(m));
    return out;
  }

  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    return receive(n);
  }

  // A modem slot at n made by the factory.
  ModemSlot& create(unsigned n, Fill const& fill = {}) {
    EXPECT_EQ(Strings{"success seq=1 slot=" + std::to_string(n)}, exchange(createModem(fill), 1, n));
    auto* slot = dynamic_cast<ModemSlot*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, slot);
    return *slot;
  }

  // Connects the modem at n to a test slot at 9 (made at the first call):
  // the modem starts. What the controller got up to the answer, without
  // the test slot's own signals.
  Strings start(unsigned n) {
    if (!Slots::instance()->Find(9)) {
      EXPECT_TRUE(ctl.client.send(ControllerClient::command(createCommand(Create::rtp), 1, 9)));
      receive(1);
    }
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(connectCommand(9), 2, n)));
    return untilAnswer(n);
  }

  // The messages up to the next answer (bounded), without those of
  // other slots than n.
  Strings untilAnswer(unsigned n) {
    Strings out;
    std::string const at = " slot=" + std::to_string(n);
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(systest::kSlowMs);
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < end;) {
      for (std::string const& m : receive(1)) {
        if (m.compare(0, 7, "signal ") != 0) answered = true;
        if (m.size() >= at.size() && m.compare(m.size() - at.size(), at.size(), at) == 0) out.push_back(m);
      }
    }
    return out;
  }

  // The child's journal once it has started.
  int startedChild(ModemSlot& slot, const char* program = kPppd) {
    int const pid = slot.childPid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(standins->waitFor(program, pid, "started", systest::kSlowMs, [this] { ctl.loop.pass(); }));
    return pid;
  }

  std::string channelText(int modem) { return std::to_string(Sim::MctlModel::kDefaultFirstChannel + modem); }

  SleepGuard sleep;
  ChainGuard chain;
  std::string root;
  std::unique_ptr<standin::Standins> standins;
  uint16_t authPort = 0;
  HeartBeatCtl heartbeat;  // answers the pings (outlives the server it is bound to)
  ctltest::CtrlSrvLoop ctl;
  TestFactory peer{"peer", Create::rtp, config("peer", 10, 11)};
  std::unique_ptr<ModemFactory> factory;

 private:
  static SlotConfig config(std::string tag, int tx, int rx) {
    SlotConfig c;
    c.tag = std::move(tag);
    c.tx = tx;
    c.rx = rx;
    return c;
  }
};

// ---- the PPP daemon -----------------------------------------------------------

TEST_F(ModemSlotTest, PppDaemonArgumentsByDirectionAndParameters) {
  struct Case {
    const char* name;
    Fill fill;
    Strings argv;  // "<mdm>" stands for the modem's terminal
  };
  std::vector<Case> cases = {
      {"answer with a calling number", [](TERM::ModemParams& m) { m.set_cid("5551234"); },
       {kPppd, "file", "/usr/local/etc/ppp/aoptions", "<mdm>", "remotenumber", "5551234"}},
      {"answer without a calling number", {}, {kPppd, "file", "/usr/local/etc/ppp/aoptions", "<mdm>"}},
      {"originate", [](TERM::ModemParams& m) {
         m.set_cid("77");
         m.include_originate();
       },
       {kPppd, "file", "/usr/local/etc/ppp/coptions", "<mdm>", "remotenumber", "77"}},
      {"execargs replace all", [](TERM::ModemParams& m) {
         m.set_cid("77");
         setArgs(m, {"nodetach", "debug"});
       },
       {kPppd, "nodetach", "debug"}},
      {"execfile", [](TERM::ModemParams& m) { m.set_execfile("/usr/local/sbin/pppd-alt"); },
       {"/usr/local/sbin/pppd-alt", "file", "/usr/local/etc/ppp/aoptions", "<mdm>"}},
  };
  ASSERT_TRUE(standins->install("/usr/local/sbin/pppd-alt"));
  mctl().setModems(8);
  configure("/usr/local/sbin/pppd-alt", "");

  unsigned n = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ModemSlot& slot = create(n, c.fill);
    auto& dsp = dynamic_cast<DspModemSlot&>(slot);
    start(n);
    int const modem = dsp.modemNumber();
    ASSERT_GE(modem, 0);
    std::string const program = c.argv[0];
    int const pid = startedChild(slot, program.c_str());
    Strings expected = c.argv;
    for (std::string& a : expected)
      if (a == "<mdm>") a = "/dev/mdm" + std::to_string(modem);
    EXPECT_EQ(expected, standins->argv(program, pid));
    EXPECT_NE(std::string::npos, ctl.output.log().find("pppd executed cid=\"" + std::string(slot.params().get_cid()) +
                                                         "\" pid=" + std::to_string(pid) + "\n"))
        << ctl.output.log();
    // The daemon's environment reaches the child.
    EXPECT_EQ(Strings{"env MOLVANE_SIM_ROOT=" + root}, standins->lines(program, pid, "env MOLVANE_SIM_ROOT="));
    ++n;
  }
  // The driver was told how each modem starts.
  Strings starts;
  for (int number : mctl().allocated()) starts.push_back(mctl().modem(number)->start);
  EXPECT_EQ((Strings{"answer", "answer", "originate", "answer", "answer"}), starts);
}

TEST_F(ModemSlotTest, DigitalModemRunsTheDaemonOnItsInterface) {
  netif().setInterfaces(2);
  factory->IQuery();
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) {
    m.set_cid("42");
    m.include_ddm();
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV110));
  });
  ASSERT_STREQ("digital-modem", slot.GetName());
  start(1);
  int const pid = startedChild(slot);
  EXPECT_EQ((Strings{kPppd, "file", "/usr/local/etc/ppp/ioptions", "hdlc0", "remotenumber", "42"}),
            standins->argv(kPppd, pid));
  // Destroyed: the daemon is hung up on and the interface is free again.
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));
  EXPECT_EQ(Strings{"hup"}, standins->lines(kPppd, pid, "hup"));
  EXPECT_EQ((std::list<std::string>{"hdlc1", "hdlc0"}), factory->freeInterfaces());
}

TEST_F(ModemSlotTest, TooManyExecArgsAreCutToTheArgumentVector) {
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) { setArgs(m, numbered("a", 70)); });
  start(1);
  int const pid = startedChild(slot);
  Strings argv = standins->argv(kPppd, pid);
  ASSERT_EQ(63u, argv.size());  // the program and 62 strings; the null makes 64
  EXPECT_EQ("a61", argv.back());
  EXPECT_NE(std::string::npos, ctl.output.err().find("01:dsp-modem: pppd: 70 arguments, 62 passed\n"))
      << ctl.output.err();
}

TEST_F(ModemSlotTest, ChildEndBecomesAbortWithTheRawWaitStatus) {
  struct Case {
    const char* name;
    std::string conf;
    Fill fill;
    int killWith;  // the test's own signal to the child, 0 for none
    int status;
  };
  std::vector<Case> cases = {
      {"exit code 1", "exit 1\n", {}, 0, 256},
      {"killed", "", {}, SIGKILL, SIGKILL},
      {"no program", "", [](TERM::ModemParams& m) { m.set_execfile("/usr/local/sbin/none"); }, 0, 512},
  };
  unsigned n = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    configure(kPppd, c.conf);
    ModemSlot& slot = create(n, c.fill);
    start(n);
    int const pid = slot.childPid();
    ASSERT_GT(pid, 0);
    if (c.killWith) {
      ASSERT_TRUE(standins->waitFor(kPppd, pid, "started", systest::kSlowMs, [this] { ctl.loop.pass(); }));
      ::kill(pid, c.killWith);
    }
    std::string const at = " slot=" + std::to_string(n);
    EXPECT_EQ(Strings{"signal abort : " + std::to_string(c.status) + at}, receive(1));
    EXPECT_EQ(-1, slot.childPid());
    EXPECT_NE(std::string::npos,
              ctl.output.log().find("pppd terminated with code " + std::to_string(c.status) + "\n"));
    // The slot stays, without a child; its destroy is answered at once.
    EXPECT_EQ(&slot, Slots::instance()->Find(n));
    EXPECT_EQ(Strings{"success seq=3" + at}, exchange(nullCommand(Cmd::destroy), 3, n));
    EXPECT_EQ(nullptr, Slots::instance()->Find(n));
    ++n;
  }
  EXPECT_TRUE(factory->modemSlots().empty());
}

// ---- destroy ----------------------------------------------------------------

TEST_F(ModemSlotTest, DestroyIsAnsweredWhenTheDaemonHasEnded) {
  configure(kPppd, "hup-exit 3\n");
  ModemSlot& slot = create(1);
  start(1);
  int const pid = startedChild(slot);

  EXPECT_TRUE(ctl.client.send(ControllerClient::command(nullCommand(Cmd::destroy), 4, 1)));
  ASSERT_TRUE(standins->waitFor(kPppd, pid, "exit 3", systest::kSlowMs, [this] { ctl.loop.pass(); }));
  EXPECT_EQ(Strings{"success seq=4 slot=1"}, receive(1));
  Strings const journal = standins->journal(kPppd, pid);
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ((Strings{"hup", "exit 3"}), Strings(journal.end() - 2, journal.end()));
  EXPECT_NE(std::string::npos, ctl.output.err().find("01:dsp-modem: sent HUP to pppd.\n"));
  EXPECT_NE(std::string::npos, ctl.output.log().find("01:dsp-modem: pppd terminated with code 768\n"));
  EXPECT_EQ(nullptr, Slots::instance()->Find(1));
  EXPECT_TRUE(factory->modemSlots().empty());
  EXPECT_TRUE(factory->dspModemSlots().empty());
  // The modem went back to the driver with the slot's descriptor.
  EXPECT_TRUE(mctl().allocated().empty());
  EXPECT_EQ(std::string::npos, ctl.output.err().find("killing"));
}

TEST_F(ModemSlotTest, DaemonIgnoringHangupIsKilledAfter5000ms) {
  configure(kPppd, "ignore-hup\n");
  ModemSlot& slot = create(1);
  start(1);
  int const pid = startedChild(slot);

  EXPECT_TRUE(ctl.client.send(ControllerClient::command(nullCommand(Cmd::destroy), 4, 1)));
  EXPECT_TRUE(run([&] { return slot.terminateTimerSet(); }));
  EXPECT_EQ(Strings{}, receive(0));
  ctl.loop.clock.advanceMillis(4999);
  EXPECT_EQ(Strings{}, receive(0));
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(&slot, Slots::instance()->Find(1));

  ctl.loop.clock.advanceMillis(1);
  EXPECT_EQ(Strings{"success seq=4 slot=1"}, receive(1));
  EXPECT_EQ(nullptr, Slots::instance()->Find(1));
  EXPECT_TRUE(factory->modemSlots().empty());
  std::string const err = ctl.output.err();
  EXPECT_NE(std::string::npos, err.find("01:dsp-modem: pppd terminate timeout!\n01:dsp-modem: pppd isn't terminated, "
                                        "killing ...\n"))
      << err;
  // Killed once: the slot's end does not signal the forgotten child again.
  EXPECT_EQ(1u, count(err, "killing"));
  EXPECT_TRUE(run([&] { return !alive(pid); }));
}

TEST_F(ModemSlotTest, DestroyWithoutDaemonIsAnsweredAtOnce) {
  create(1);
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));
  EXPECT_EQ(std::string::npos, ctl.output.err().find("sent HUP"));
  EXPECT_TRUE(factory->modemSlots().empty());
}

TEST_F(ModemSlotTest, LinkLossFreesSlotsWhoseDaemonStillRuns) {
  configure(kPppd, "ignore-hup\n");
  ModemSlot& slot = create(1);
  start(1);
  int const pid = startedChild(slot);
  destroyAllSlots();
  EXPECT_EQ(nullptr, Slots::instance()->Find(1));
  // Unbound exactly once, and the daemon killed.
  EXPECT_TRUE(factory->modemSlots().empty());
  EXPECT_TRUE(mctl().allocated().empty());
  EXPECT_TRUE(run([&] { return !alive(pid); }));
}

// A slot freed after its daemon's end was reaped but before the end reached
// the slot (a link loss whose wait took no record): the daemon is not
// signalled, since its process id may be another process's by now.
TEST_F(ModemSlotTest, AnEndedDaemonIsNotKilledWhenItsSlotIsFreed) {
  ModemSlot& slot = create(1);
  start(1);
  static int ended;
  ended = startedChild(slot);
  Slots::SleepFunction const recording = Slots::setSleep([](unsigned) -> unsigned {
    // Until the SIGCHLD handler has reaped it.
    for (int i = 0; i < 5000 && ::kill(ended, 0) == 0; ++i) ::usleep(1000);
    return 0;
  });
  Slots::instance()->OnDisconnect();
  Slots::setSleep(recording);
  EXPECT_NE(0, ::kill(ended, 0)) << "reaped";
  EXPECT_EQ(nullptr, Slots::instance()->Find(1));
  EXPECT_NE(std::string::npos, ctl.output.err().find("01:dsp-modem: sent HUP to pppd.\n"));
  EXPECT_EQ(std::string::npos, ctl.output.err().find("killing")) << ctl.output.err();
}

// ---- the authentication link ---------------------------------------------------------

TEST_F(ModemSlotTest, LoginActivationAndAccountingThroughTheDaemon) {
  configure(kPppd, "login alice s3cret\naccounting 5000000000 1234 7 8 99\n");
  ModemSlot& slot = create(1);
  start(1);
  int const pid = slot.childPid();
  int const modem = slot.modem_id();
  ASSERT_GE(modem, 0);

  EXPECT_EQ(Strings{"signal modemProceeding : auth : { username \"alice\", password \"s3cret\" } slot=1"}, receive(1));
  // The controller accepts with the addresses of the link.
  EXPECT_EQ(Strings{"success seq=5 slot=1"},
            exchange(activateModem("10.1.2.3", "255.255.255.0", "10.1.2.1", "10.1.2.2", 1500), 5, 1));
  ASSERT_TRUE(standins->waitFor(kPppd, pid, "accounting sent", systest::kSlowMs, [this] { ctl.loop.pass(); }));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, pid, "accept"));
  EXPECT_EQ(Strings{"address remote=10.1.2.3 netmask=255.255.255.0 gateway=10.1.2.1 dns=10.1.2.2 mtu=1500 session=" +
                    std::to_string(modem)},
            standins->lines(kPppd, pid, "address"));
  // 5000000000 = 1 * 2^32 + 705032704.
  EXPECT_EQ(Strings{"signal modemProceeding : acct : { octetsOut { low 705032704, high 1 }, octetsIn { low 1234, "
                    "high 0 }, packetsOut { low 7, high 0 }, packetsIn { low 8, high 0 }, time { low 99, high 0 } } "
                    "slot=1"},
            receive(1));
}

TEST_F(ModemSlotTest, ActivationOtherThanModemIsRefusedAndSendsNothing) {
  configure(kPppd, "login bob pw\n");
  ModemSlot& slot = create(1);
  start(1);
  int const pid = slot.childPid();
  EXPECT_EQ(1u, receive(1).size());  // the login

  LGCP::Command empty;
  empty.select_activate().select_empty();
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::unsupported) + " seq=5 slot=1"},
            exchange(empty, 5, 1));
  EXPECT_NE(std::string::npos, ctl.output.err().find("01:dsp-modem: modem's activation requests parameter.\n"));
  receive(0);
  EXPECT_TRUE(standins->lines(kPppd, pid, "accept").empty());
  EXPECT_TRUE(standins->lines(kPppd, pid, "error").empty());
}

TEST_F(ModemSlotTest, ActivationWithoutConnectionIsStillAnswered) {
  ModemSlot& slot = create(1);
  start(1);
  startedChild(slot);
  EXPECT_EQ(Strings{"success seq=5 slot=1"},
            exchange(activateModem("10.0.0.1", "bad", "10.0.0.2", "10.0.0.3", 576), 5, 1));
  EXPECT_NE(std::string::npos, ctl.output.log().find("send error: unknown auth " + std::to_string(slot.modem_id()) +
                                                     " session.\n"));
}

// The records a slot gets, by type and length (the link hands them over
// whatever they hold).
TEST_F(ModemSlotTest, RecordsBySizeAndType) {
  ModemSlot& slot = create(1);
  receive(0);
  struct Case {
    attr record;
    std::string err;      // "" when none
    std::string signal;   // "" when none
  };
  voauth login{std::string(64, 'u'), "pw"};
  voacct acct;
  acct.octetsIn = 1;
  std::vector<Case> cases = {
      {login.Encode(-1), "", "signal modemProceeding : auth : { username \"" + std::string(64, 'u') +
                                 "\", password \"pw\" } slot=1"},
      {attr::Make(139, Auth::kLogin, -1), "auth request, invalid size: 139", ""},
      {MakeAuthAccept(-1), "auth accept, ignored.", ""},
      {AuthAddress().Encode(-1), "auth ip, ignored.", ""},
      {acct.Encode(-1), "",
       "signal modemProceeding : acct : { octetsOut { low 0, high 0 }, octetsIn { low 1, high 0 }, packetsOut { low 0, "
       "high 0 }, packetsIn { low 0, high 0 }, time { low 0, high 0 } } slot=1"},
      {attr::Make(68, Auth::kAccounting, -1), "auth accounting, invalid size: 68", ""},
      {attr::Make(12, 0x2a, -1), "unknown request from portslave: 0x2a", ""},
  };
  for (Case const& c : cases) {
    ctl.output.clear();
    slot.OnAuth(&c.record);
    EXPECT_EQ(c.err.empty() ? "" : "01:dsp-modem: " + c.err + "\n", ctl.output.err());
    EXPECT_EQ(c.signal.empty() ? Strings{} : Strings{c.signal}, receive(c.signal.empty() ? 0 : 1));
  }
}

// ---- start-up of a DSP modem ------------------------------------------------------------

TEST_F(ModemSlotTest, StartUpConfiguresTheModemOnce) {
  configure(kPppd, "ignore-hup\n");
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) {
    m.include_ddm();
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV110));
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddm7BIT));
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV120));
    m.include_dmp();
    for (int offset : {3, 4, 5}) {
      TERM::DDModemParam p;
      p.set_offset(offset);
      p.set_value(offset * 10);
      m.get_dmp().push_back(p);
    }
  });
  auto& dsp = dynamic_cast<DspModemSlot&>(slot);
  mctl().failRequest(Mdm::MDM_SET_DMP, EIO);  // the first entry only
  mctl().failRequest(Mdm::MDM_RESET_DMP, EINVAL);
  Strings got = start(1);
  int const modem = dsp.modemNumber();
  ASSERT_EQ(0, modem);
  std::string const ch = channelText(modem);
  EXPECT_EQ((Strings{"signal transmitter : active : " + ch + " slot=1", "signal receiver : active : " + ch + " slot=1",
                     "success seq=2 slot=1"}),
            got);
  Sim::MctlModel::Modem const* m = mctl().modem(modem);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(static_cast<int32_t>(Mdm::kDdmV110 | Mdm::kDdm7Bit), m->ddm);
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{4, 40}, {5, 50}}), m->dmp);
  EXPECT_EQ("answer", m->start);
  std::string const err = ctl.output.err();
  EXPECT_NE(std::string::npos, err.find("01:dsp-modem: reset dmp parameters failed : Invalid argument\n")) << err;
  EXPECT_NE(std::string::npos, err.find("01:dsp-modem: set dmp parameter index=3 value=30 failed : Input/output "
                                        "error\n"))
      << err;
  EXPECT_EQ(modem, dsp.IGetTransmitChannel() - Sim::MctlModel::kDefaultFirstChannel);

  // A second connection, the modem as receiver: nothing starts again.
  int const pid = startedChild(slot);
  size_t const requests = mctl().requests().size();
  EXPECT_TRUE(ctl.client.send(ControllerClient::command(connectCommand(1), 6, 9)));
  EXPECT_EQ((Strings{"signal transmitter : active : 10 slot=9", "success seq=6 slot=9"}), untilAnswer(9));
  EXPECT_EQ(requests, mctl().requests().size());
  EXPECT_EQ(pid, slot.childPid());
  EXPECT_EQ(1u, standins->pids(kPppd).size());
}

TEST_F(ModemSlotTest, StartUpFailuresAbortAndStop) {
  struct Case {
    const char* name;
    unsigned long request;  // 0: the open fails
    Fill fill;
    std::string line;
    bool streams;  // the streams were announced before the failure
  };
  std::vector<Case> cases = {
      {"open", 0, {}, "fail to open device: No such file or directory", false},
      {"allocate", Mdm::MDM_ALLOCATE, {}, "insufficient resources : No such file or directory", false},
      {"timeslot", Mdm::MDM_GET_TIMESLOT, {}, "get timeslot fail : No such file or directory", false},
      {"ddm", Mdm::MDM_SET_DDM, [](TERM::ModemParams& m) {
         m.include_ddm();
         m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV120));
       },
       "set DDM failed : No such file or directory", false},
      {"answer", Mdm::MDM_ANSWER, {}, "answer failed : No such file or directory", true},
      {"originate", Mdm::MDM_ORIGINATE, [](TERM::ModemParams& m) { m.include_originate(); },
       "originate failed : No such file or directory", true},
      {"fax originate", Mdm::MDM_FAX_ORIGINATE, [](TERM::ModemParams& m) {
         m.include_originate();
         m.include_fax();
       },
       "originate failed : No such file or directory", true},
  };
  unsigned n = 1;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ctl.output.clear();
    ModemSlot& slot = create(n, c.fill);
    if (c.request == 0)
      mctl().setPresent(false);
    else
      mctl().failRequest(c.request, ENOENT);
    std::string const at = " slot=" + std::to_string(n);
    Strings got = start(n);
    mctl().setPresent(true);
    std::string const ch = std::to_string(slot.IGetTransmitChannel());
    // Announced only once the modem is allocated; the connection stands
    // then, and fails without a modem.
    Strings expected = {"signal abort : " + std::to_string(ENOENT) + at,
                        "error:" + std::to_string(LGCP::ErrorCause::connectFail) + " seq=2" + at};
    if (c.streams)
      expected = {"signal transmitter : active : " + ch + at, "signal receiver : active : " + ch + at, expected[0],
                  "success seq=2" + at};
    EXPECT_EQ(expected, got);
    EXPECT_NE(std::string::npos, ctl.output.err().find(c.line + "\n")) << ctl.output.err();
    EXPECT_EQ(-1, slot.childPid());
    EXPECT_EQ(c.streams, slot.modem_id() >= 0);
    ++n;
  }
  EXPECT_TRUE(standins->pids(kPppd).empty());
}

// ---- fax ------------------------------------------------------------------------------

TEST_F(ModemSlotTest, FaxTransferReportsItsPages) {
  configure(kFax, "exit 5\n");
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) {
    m.include_fax();
    setArgs(m, {"-s", "/var/fax/out.g3"});
  });
  auto& dsp = dynamic_cast<DspModemSlot&>(slot);
  start(1);
  int const modem = dsp.modemNumber();
  ASSERT_GE(modem, 0);
  int const pid = slot.childPid();
  ASSERT_GT(pid, 0);
  // The program has the modem: it stays allocated for it, and the slot owns
  // no session any more.
  EXPECT_TRUE(dsp.control());
  EXPECT_EQ(std::vector<int>{modem}, mctl().allocated());
  EXPECT_EQ(std::vector<int>{modem}, factory->lentModems());
  EXPECT_EQ(Auth::kNoSession, slot.modem_id());

  EXPECT_EQ((Strings{"signal modemProceeding : acct : { octetsOut { low 0, high 0 }, octetsIn { low 5, high 0 }, "
                     "packetsOut { low 0, high 0 }, packetsIn { low 0, high 0 }, time { low 0, high 0 } } slot=1",
                     "signal abort : 1280 slot=1"}),
            receive(2));
  EXPECT_EQ((Strings{kFax, "-m", std::to_string(modem), "-s", "/var/fax/out.g3"}), standins->argv(kFax, pid));
  std::string const log = ctl.output.log();
  EXPECT_NE(std::string::npos,
            log.find("01:dsp-modem: fax transfer executed modem=" + std::to_string(modem) + " ts=" +
                     channelText(modem) + "\n"))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("01:dsp-modem: fax terminated with code 1280\n01:dsp-modem: pages received: 5\n"));
  EXPECT_EQ(std::string::npos, log.find("fax transfer failed"));
  EXPECT_EQ(-1, slot.childPid());
  // The program ended: the modem is the slot's until it goes.
  EXPECT_TRUE(factory->lentModems().empty());
  EXPECT_EQ(std::vector<int>{modem}, mctl().allocated());
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));
  EXPECT_TRUE(mctl().allocated().empty());
}

TEST_F(ModemSlotTest, FaxTransferKilledOrDestroyed) {
  ModemSlot& killed = create(1, [](TERM::ModemParams& m) {
    m.include_fax();
    setArgs(m, {"x"});
  });
  start(1);
  int const pid = startedChild(killed, kFax);
  ASSERT_GT(pid, 0);  // never kill(-1)
  ::kill(pid, SIGKILL);
  Strings got = receive(2);
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(std::string::npos, got[0].find("octetsIn { low 0, high 0 }")) << got[0];
  EXPECT_EQ("signal abort : 9 slot=1", got[1]);
  EXPECT_NE(std::string::npos,
            ctl.output.log().find("01:dsp-modem: fax transfer failed\n01:dsp-modem: pages received: 0\n"));

  // Destroyed while the program runs: SIGHUP, and the answer after the
  // accounting; no abort.
  configure(kFax, "hup-exit 2\n");
  ModemSlot& destroyed = create(2, [](TERM::ModemParams& m) {
    m.include_fax();
    setArgs(m, {"y"});
  });
  EXPECT_EQ(3u, start(2).size());
  int const second = startedChild(destroyed, kFax);
  got = exchange(nullCommand(Cmd::destroy), 3, 2, 2);
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(std::string::npos, got[0].find("octetsIn { low 2, high 0 }")) << got[0];
  EXPECT_EQ("success seq=3 slot=2", got[1]);
  EXPECT_EQ(Strings{"hup"}, standins->lines(kFax, second, "hup"));
  EXPECT_EQ(nullptr, Slots::instance()->Find(2));
  EXPECT_EQ(std::list<ModemSlot*>{&killed}, factory->modemSlots());
}

TEST_F(ModemSlotTest, FaxTransferArgumentsAreCutToTheRoomLeft) {
  configure(kFax, "exit 0\n");
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) {
    m.include_fax();
    setArgs(m, numbered("p", 61));
  });
  start(1);
  int const pid = slot.childPid();
  EXPECT_EQ(2u, receive(2).size());
  Strings argv = standins->argv(kFax, pid);
  ASSERT_EQ(63u, argv.size());  // program, "-m", the modem, 60 strings
  EXPECT_EQ("p59", argv.back());
  EXPECT_NE(std::string::npos, ctl.output.err().find("01:dsp-modem: fax transfer: 61 arguments, 60 passed\n"))
      << ctl.output.err();
}

// A child whose program cannot be run ends at once, without running the
// daemon's exit handlers or flushing its buffers: the PPP daemon's with
// status 2, a fax program's with 237, which reports no pages.
TEST_F(ModemSlotTest, ChildWithoutProgramEndsWithoutTheDaemonsExitHandlers) {
  ModemSlot& pppd = create(1, [](TERM::ModemParams& m) { m.set_execfile("/usr/local/sbin/none"); });
  start(1);
  EXPECT_EQ(Strings{"signal abort : 512 slot=1"}, receive(1));
  EXPECT_EQ(-1, pppd.childPid());

  create(2, [](TERM::ModemParams& m) {
    m.include_fax();
    m.set_execfile("/usr/local/sbin/none");
    setArgs(m, {"x"});
  });
  start(2);
  EXPECT_EQ(Strings{"signal abort : " + std::to_string(DspModemSlot::kExecFailed << 8) + " slot=2"}, receive(1));
  EXPECT_EQ(Strings{}, receive(0));

  for (auto const& entry : std::filesystem::directory_iterator(root))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("exit-handlers")) << entry.path();
}

TEST_F(ModemSlotTest, FaxReceiverStoresIntoAFileNamedByTheTime) {
  configure(kFaxReceiver, "exit 0\n");
  // 14:03:09 local time today.
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  local.tm_hour = 14;
  local.tm_min = 3;
  local.tm_sec = 9;
  ctl.loop.clock.setTimeOfDay(Mux::timeval{static_cast<int32_t>(::mktime(&local)), 0});

  ModemSlot& slot = create(1, [](TERM::ModemParams& m) { m.include_fax(); });
  auto& dsp = dynamic_cast<DspModemSlot&>(slot);
  start(1);
  int const modem = dsp.modemNumber();
  EXPECT_EQ(-1, slot.childPid());
  EXPECT_TRUE(dsp.control());
  EXPECT_EQ(std::vector<int>{modem}, factory->lentModems());
  EXPECT_NE(std::string::npos, ctl.output.log().find("01:dsp-modem: fax receiver executed modem=" +
                                                     std::to_string(modem) + " ts=" + channelText(modem) + "\n"));
  // Nobody waits for the receiver: the destroy is answered at once.
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));

  // It starts a second later.
  ASSERT_TRUE(run([&] { return standins->pids(kFaxReceiver).size() == 1; }));
  int const pid = standins->pids(kFaxReceiver)[0];
  EXPECT_TRUE(standins->waitFor(kFaxReceiver, pid, "exit 0"));
  EXPECT_EQ((Strings{kFaxReceiver, "-m", std::to_string(modem), "receive", "/var/fax-14-03-09.g3"}),
            standins->argv(kFaxReceiver, pid));
  // Its modem stayed allocated until it ended, its slot gone before.
  EXPECT_TRUE(run([&] { return factory->lentModems().empty(); }));
  EXPECT_TRUE(mctl().allocated().empty());
}

// A receiver that ignores SIGHUP and SIGTERM, its slot destroyed: left
// alone for 3000 ms, then SIGHUP, then SIGKILL 5000 ms later; its modem is
// its own until its end is reaped, then back with the driver.
TEST_F(ModemSlotTest, FaxReceiverOutlivingItsSlotIsEndedWithinEightSeconds) {
  configure(kFaxReceiver, "ignore-hup\nignore-term\n");
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) { m.include_fax(); });
  auto& dsp = dynamic_cast<DspModemSlot&>(slot);
  start(1);
  int const modem = dsp.modemNumber();
  ASSERT_TRUE(run([&] { return standins->pids(kFaxReceiver).size() == 1; }));
  int const pid = standins->pids(kFaxReceiver)[0];
  ASSERT_TRUE(standins->waitFor(kFaxReceiver, pid, "started", systest::kSlowMs, [this] { ctl.loop.pass(); }));
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));

  std::string const at = "modem " + std::to_string(modem) + ": ";
  std::string const hup = at + "sent HUP to its program (pid " + std::to_string(pid) + ").\n";
  std::string const kill = at + "its program (pid " + std::to_string(pid) + ") isn't terminated, killing\n";
  // The clock moves by step; what is due then is done in the next pass.
  struct Step {
    unsigned ms;
    size_t hups, kills;
  };
  for (Step const step : {Step{2999, 0, 0}, Step{1, 1, 0}, Step{4999, 1, 0}, Step{1, 1, 1}}) {
    SCOPED_TRACE(step.ms);
    ctl.loop.clock.advanceMillis(step.ms);
    ctl.loop.pass();
    EXPECT_EQ(step.hups, count(ctl.output.err(), hup)) << ctl.output.err();
    EXPECT_EQ(step.kills, count(ctl.output.err(), kill)) << ctl.output.err();
    if (step.kills == 0) {
      EXPECT_TRUE(alive(pid));
      EXPECT_EQ(std::vector<int>{modem}, factory->lentModems());
      EXPECT_EQ(std::vector<int>{modem}, mctl().allocated());
    }
  }
  EXPECT_TRUE(run([&] { return factory->lentModems().empty(); }));
  EXPECT_TRUE(mctl().allocated().empty());
  EXPECT_FALSE(alive(pid));
  if (alive(pid)) ::kill(pid, SIGKILL);  // nothing left behind by a failure here
}

// Receivers that start in one second get files of their own, and a file
// that exists already is not handed out again: the name gets a count before
// ".g3".
TEST_F(ModemSlotTest, FaxReceiversNeverShareAFile) {
  configure(kFaxReceiver, "exit 0\n");
  auto at = [this](int hour, int minute, int second) {
    time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    ctl.loop.clock.setTimeOfDay(Mux::timeval{static_cast<int32_t>(::mktime(&local)), 0});
  };
  std::filesystem::create_directories(root + "/var");
  std::ofstream(root + "/var/fax-09-26-54.g3") << "an earlier fax";

  struct Case {
    unsigned slot;
    int second;
    std::string file;
  };
  std::vector<Case> const cases{
      {1, 53, "/var/fax-09-26-53.g3"},
      {2, 53, "/var/fax-09-26-53-1.g3"},  // the first one's, not yet written
      {3, 54, "/var/fax-09-26-54-1.g3"},  // an existing file's
  };
  std::map<std::string, std::string> expected;  // file -> modem number
  for (Case const& c : cases) {
    at(9, 26, c.second);
    auto& dsp = dynamic_cast<DspModemSlot&>(create(c.slot, [](TERM::ModemParams& m) { m.include_fax(); }));
    start(c.slot);
    ASSERT_NE(-1, dsp.modemNumber()) << c.file;
    expected[c.file] = std::to_string(dsp.modemNumber());
  }

  // Each starts a second later (a loaded machine may take much longer).
  ASSERT_TRUE(run([&] { return standins->pids(kFaxReceiver).size() == cases.size(); }));
  std::map<std::string, std::string> got;
  for (int pid : standins->pids(kFaxReceiver)) {
    ASSERT_TRUE(standins->waitFor(kFaxReceiver, pid, "exit 0"));
    Strings const argv = standins->argv(kFaxReceiver, pid);
    ASSERT_EQ(5u, argv.size());
    got[argv[4]] = argv[2];
  }
  EXPECT_EQ(expected, got);
  std::ifstream earlier(root + "/var/fax-09-26-54.g3");
  EXPECT_EQ("an earlier fax", std::string(std::istreambuf_iterator<char>(earlier), {}));
}

TEST_F(ModemSlotTest, DriverOriginatedFaxRunsNoChild) {
  ModemSlot& slot = create(1, [](TERM::ModemParams& m) {
    m.include_fax();
    m.include_originate();
  });
  auto& dsp = dynamic_cast<DspModemSlot&>(slot);
  EXPECT_EQ(3u, start(1).size());
  EXPECT_EQ("fax-originate", mctl().modem(dsp.modemNumber())->start);
  EXPECT_EQ(-1, slot.childPid());
  EXPECT_TRUE(dsp.control());
  EXPECT_EQ(Strings{"success seq=3 slot=1"}, exchange(nullCommand(Cmd::destroy), 3, 1));
  EXPECT_TRUE(mctl().allocated().empty());
}

}  // namespace
