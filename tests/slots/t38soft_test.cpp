// The software T.38 slot through the Slots service and a real controller
// link, with the project's stand-in for the T.38 program in a sim root: the
// channel and the program's argument vector, the channel as the program's
// standard input, the program's end as "abort" with its wait status (exit
// code, signal, a program that cannot be run), destroy with SIGTERM and an
// answer at once, refused creates; and the instance count, read without
// stopping the loop and within a time limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/HeartBeatCtl.h"
#include "core/ChildWait.h"
#include "core/Paths.h"
#include "sim/MccModel.h"
#include "slots/T38SoftSlot.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/Bounds.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Strings = std::vector<std::string>;

Sim::MccModel& mcc() { return BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath); }


LGCP::Command createT38(std::string const& iaddr, unsigned dport, unsigned sport, int size, int rx, int tx,
                        Strings const& args) {
  auto* params = new LGCP::CreateParams(Create::t38soft);
  LGCP::T38Soft& t38 = *params->get_t38soft();
  t38.get_dhost().set_iaddr(iaddr);
  t38.get_dhost().set_port(dport);
  t38.get_shost().set_iaddr("0.0.0.0");
  t38.get_shost().set_port(sport);
  t38.set_rx_packet_size(size);
  t38.set_rx_threshold(rx);
  t38.set_tx_threshold(tx);
  for (auto const& a : args) t38.get_args().push_back(ASN1::IA5String(a));
  return LGCP::Command(Cmd::create, params);
}

std::string slurp(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

class T38SoftTest : public ::testing::Test {
 public:
  std::string run(int pid) const { return sbin_ + "/t38." + std::to_string(pid); }

 protected:
  static void SetUpTestSuite() {
    ChildWait::Activate();
    ::signal(SIGPIPE, SIG_IGN);
  }

  T38SoftTest() {
    char dir[] = "/tmp/molvane-t38-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root_ = dir;
    sbin_ = root_ + "/usr/local/sbin";
    std::string cmd = "mkdir -p '" + sbin_ + "' && cp '" MOLVANE_T38_STANDIN "' '" + sbin_ + "/t38'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    Paths::setRoot(root_);
    mcc().clearRequests();
    ctl.server.Bind(Slots::instance());
    ctl.server.Bind(&heartbeat);
    ctl.activate();
    ctl.connect();
    factory = std::make_unique<T38SoftFactory>();
    // The factory's first count is read on its first pass; started here,
    // so that it is read before the loop can skip its clock to the time
    // limit.
    factory->instances().Refresh();
    realWait([&] { return answers() == 1; });
    ctl.loop.until([&] { return factory->instances().reads() == 1; }, 100);
  }
  ~T38SoftTest() override {
    destroyAllSlots();
    Paths::setRoot("");
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
  }

  // Waits in real time without passing the loop (whose clock skips ahead
  // when nothing is ready).
  static bool realWait(std::function<bool()> const& cond, int ms = systest::kSlowMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond() && std::chrono::steady_clock::now() < end) ::usleep(2000);
    return cond();
  }
  // Passes of the loop in real time, for what a child process does.
  bool realUntil(std::function<bool()> const& cond, int ms = systest::kSlowMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond() && std::chrono::steady_clock::now() < end) {
      ctl.loop.pass();
      ::usleep(2000);
    }
    return cond();
  }

  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    return receive(n);
  }
  // n messages; n = 0: what came before the answer to a ping sent after
  // 200 ms of loop time ("no answer to a ping" added when none came).
  Strings receive(size_t n) {
    std::vector<std::string> frames;
    if (n == 0) {
      ctl.loop.advance(200);
      return slottest::beforePingAnswer(ctl, [&](std::function<bool()> const& c) { return realUntil(c); });
    } else {
      realUntil([&] { return ctl.client.framesReady() >= n; });
      frames = ctl.client.receiveAll(0);
    }
    Strings out;
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(frames)) out.push_back(describe(m));
    return out;
  }

  // A slot at 3 whose program runs and has written its arguments.
  T38SoftSlot& create(Strings const& args = {}) {
    Strings answer = exchange(createT38("10.1.2.3", 6000, 7000, 160, 2, 3, args), 1, 3, 3);
    auto* slot = dynamic_cast<T38SoftSlot*>(Slots::instance()->Find(3));
    EXPECT_NE(nullptr, slot);
    if (!slot) return *slot;
    const std::string ch = std::to_string(slot->IGetTransmitChannel());
    EXPECT_EQ((Strings{"success seq=1 slot=3", "signal transmitter : active : " + ch + " slot=3",
                       "signal receiver : active : " + ch + " slot=3"}),
              answer);
    EXPECT_TRUE(realUntil([&] { return !slurp(run(slot->pid()) + ".args").empty(); }));
    return *slot;
  }
  void conf(std::string const& text) { std::ofstream(sbin_ + "/t38.conf") << text << "\n"; }
  size_t answers() const {
    std::string a = slurp(sbin_ + "/t38.answered");
    return static_cast<size_t>(std::count(a.begin(), a.end(), '\n'));
  }

  std::string root_, sbin_;
  SleepGuard sleep;
  ChainGuard chain;
  HeartBeatCtl heartbeat;  // answers the pings (outlives the server it is bound to)
  ctltest::CtrlSrvLoop ctl;
  ctltest::Output& output = ctl.output;
  std::unique_ptr<T38SoftFactory> factory;
};

TEST_F(T38SoftTest, RunsTheProgramWithItsArgumentsOnTheChannel) {
  Strings extra;
  for (int i = 0; i < 40; ++i) extra.push_back("x" + std::to_string(i));
  T38SoftSlot& slot = create(extra);
  const int channel = slot.IGetTransmitChannel();
  EXPECT_EQ(channel, slot.IGetReceiveChannel());
  EXPECT_EQ(factory.get(), slot.GetSlotFactory());

  auto opens = mcc().requests(Sim::RequestKind::Open);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR | O_CLOEXEC, static_cast<int>(opens[0].number));
  auto ioctls = mcc().requests(Sim::RequestKind::Ioctl);
  ASSERT_EQ(2u, ioctls.size());
  Mcc::Allocation a = Sim::MccModel::allocationOf(ioctls[0]);
  EXPECT_EQ((std::vector<int32_t>{2, 160, 0, 2, 3}), (std::vector<int32_t>{a.type, a.size, a.reserved, a.rx, a.tx}));
  EXPECT_EQ(channel, ioctls[1].result);

  // 4 fixed entries and the first 27 of the 40 extra ones.
  std::string expected = "arg[0]=/usr/local/sbin/t38\narg[1]=--child\narg[2]=--remote\narg[3]=10.1.2.3/6000/7000\n";
  for (int i = 0; i < 27; ++i) expected += "arg[" + std::to_string(i + 4) + "]=x" + std::to_string(i) + "\n";
  EXPECT_TRUE(realUntil([&] { return slurp(run(slot.pid()) + ".args") == expected; }))
      << slurp(run(slot.pid()) + ".args");
  const std::string log = output.log();
  EXPECT_NE(std::string::npos, log.find("t38soft: args for run t38 daemon:\n"));
  EXPECT_NE(std::string::npos, log.find("t38soft: arg[3]=10.1.2.3/6000/7000\n"));
  EXPECT_NE(std::string::npos, log.find("t38soft: arg[30]=x26\n"));
  EXPECT_EQ(std::string::npos, log.find("arg[31]"));
  EXPECT_NE(std::string::npos, log.find("t38soft: t38 daemon[" + std::to_string(slot.pid()) + "] successfully started\n"));

  // The channel is the program's standard input and stays allocated while
  // the program runs.
  ASSERT_NE(nullptr, mcc().channel(channel));
  const std::string fax1 = "fax page one", fax2 = std::string("\x00\xff\x10", 3);
  ASSERT_TRUE(mcc().receive(channel, std::vector<uint8_t>(fax1.begin(), fax1.end())));
  ASSERT_TRUE(mcc().receive(channel, std::vector<uint8_t>(fax2.begin(), fax2.end())));
  EXPECT_TRUE(realUntil([&] { return slurp(run(slot.pid()) + ".stdin") == fax1 + fax2; }))
      << slurp(run(slot.pid()) + ".stdin");
}

TEST_F(T38SoftTest, ALongRemoteAddressTextIsPassedWhole) {
  const std::string iaddr(3000, 'h');
  EXPECT_EQ(3u, exchange(createT38(iaddr, 1, 65535, 160, 1, 1, {"--last"}), 1, 3, 3).size());
  auto* slot = dynamic_cast<T38SoftSlot*>(Slots::instance()->Find(3));
  ASSERT_NE(nullptr, slot);
  // The program writes its arguments a line at a time.
  const std::string expected =
      "arg[0]=/usr/local/sbin/t38\narg[1]=--child\narg[2]=--remote\narg[3]=" + iaddr + "/1/65535\narg[4]=--last\n";
  EXPECT_TRUE(realUntil([&] { return slurp(run(slot->pid()) + ".args") == expected; }))
      << slurp(run(slot->pid()) + ".args");
}

TEST_F(T38SoftTest, TheProgramsEndIsAnAbortWithItsWaitStatus) {
  struct Case {
    const char* what;
    std::function<void(T38SoftTest&, int pid)> end;
    int status;
    std::string line;
  } const cases[] = {
      {"exit code", [](T38SoftTest& t, int pid) { std::ofstream(t.run(pid) + ".exit") << "3\n"; }, 3 << 8,
       "03:t38 soft: t38 daemon terminated with code=3\n"},
      {"killed", [](T38SoftTest&, int pid) { ::kill(pid, SIGKILL); }, SIGKILL,
       "03:t38 soft: t38 daemon terminated by signal=9\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    output.clear();
    T38SoftSlot& slot = create();
    const int pid = slot.pid(), channel = slot.IGetTransmitChannel();
    ASSERT_GT(pid, 0);  // a program that ended already has -1, and kill(-1) reaches every process
    c.end(*this, pid);
    EXPECT_EQ(Strings{"signal abort : " + std::to_string(c.status) + " slot=3"}, receive(1));
    EXPECT_NE(std::string::npos, output.log().find(c.line)) << output.log();
    EXPECT_EQ(-1, slot.pid());
    // The slot still stands for its channel, so the channel stays the
    // slot's: the driver cannot hand the number to another slot.
    EXPECT_EQ(channel, slot.IGetTransmitChannel());
    EXPECT_NE(nullptr, mcc().channel(channel)) << "kept by the slot after the program's end";
    EXPECT_EQ(Strings{"success seq=2 slot=3"}, exchange(nullCommand(Cmd::destroy), 2, 3));
    EXPECT_TRUE(realUntil([&] { return mcc().channel(channel) == nullptr; })) << "freed with the slot";
  }
}

TEST_F(T38SoftTest, AProgramThatCannotRunEndsWithCode237) {
  ASSERT_EQ(0, ::chmod((sbin_ + "/t38").c_str(), 0644));
  EXPECT_EQ(3u, exchange(createT38("10.0.0.1", 1, 2, 160, 1, 1, {}), 1, 3, 3).size());
  EXPECT_EQ(Strings{"signal abort : " + std::to_string(237 << 8) + " slot=3"}, receive(1));
  EXPECT_NE(std::string::npos, output.log().find("03:t38 soft: t38 daemon terminated with code=237\n"));
  // The failed child ran none of this process's exit code: nothing of
  // ours was written twice.
  EXPECT_EQ(1, ctltest::count(output.log(), "successfully started"));
}

TEST_F(T38SoftTest, DestroySendsSigtermAndAnswersAtOnce) {
  T38SoftSlot& slot = create();
  const int pid = slot.pid();
  EXPECT_EQ(Strings{"success seq=2 slot=3"}, exchange(nullCommand(Cmd::destroy), 2, 3));
  EXPECT_EQ(nullptr, Slots::instance()->Find(3));
  EXPECT_TRUE(realUntil([&] { return slurp(run(pid) + ".signals") == "SIGTERM\n"; }));
  // The program's end is reaped and reaches nobody.
  EXPECT_TRUE(realUntil([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_EQ(Strings{}, receive(0));
}

TEST_F(T38SoftTest, NoChannelNoSlotAndNoProgram) {
  std::string const refused =
      "error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=1 slot=3";
  struct Case {
    std::function<void()> fault;
    const char* line;
  } const cases[] = {
      {[] { mcc().setPresent(false); }, "t38soft: T38SoftFactory::INewSlot - FAIL to open </dev/mcc/ctl> [2]\n"},
      {[] { mcc().failRequest(Mcc::MCC_ALLOCATE, ENOSPC); },
       "t38soft: T38SoftFactory::INewSlot - FAIL to ioctl MCC_ALLOCATE [28]\n"},
      {[] { mcc().failRequest(Mcc::MCC_TIMESLOT, EINVAL); },
       "t38soft: T38SoftFactory::INewSlot - FAIL to ioctl MCC_TIMESLOT [22]\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    output.clear();
    c.fault();
    EXPECT_EQ(Strings{refused}, exchange(createT38("10.0.0.1", 1, 2, 160, 1, 1, {}), 1, 3));
    mcc().setPresent(true);
    EXPECT_NE(std::string::npos, output.err().find(c.line)) << output.err();
    EXPECT_EQ(std::string::npos, output.log().find("args for run")) << "no program started";
    EXPECT_TRUE(mcc().openFiles().empty());
  }
}

// ---- the instance count ----------------------------------------------------

TEST_F(T38SoftTest, InstanceCountParsesTheLeadingDigits) {
  struct Case {
    const char* line;
    int count;
  } const cases[] = {{"12", 12}, {"7 instances", 7}, {"none", 0}, {"", 0}, {"-3", 0}, {"99999999999999", 0x7FFFFFFF}};
  for (Case const& c : cases) EXPECT_EQ(c.count, T38Instances::Parse(c.line)) << c.line;

  // The line over several reads: up to its newline, or 31 characters.
  std::string line;
  EXPECT_FALSE(T38Instances::Take(line, "1", 1));
  EXPECT_TRUE(T38Instances::Take(line, "2\n34", 4));
  EXPECT_EQ("12", line);
  line.clear();
  const std::string digits(40, '9');
  EXPECT_TRUE(T38Instances::Take(line, digits.data(), digits.size()));
  EXPECT_EQ(std::string(T38Instances::kLineLimit, '9'), line);
}

TEST_F(T38SoftTest, TheFirstCountIsAskedOnTheFirstPass) {
  ChainGuard guard;
  T38SoftFactory another;
  EXPECT_FALSE(another.instances().reading());
  ctl.loop.pass();
  EXPECT_TRUE(another.instances().reading() || another.instances().reads() == 1);
}

TEST_F(T38SoftTest, InstanceCountIsAskedOfTheProgram) {
  struct Case {
    const char* conf;
    int count;
    const char* line;  // logged, or ""
  } const cases[] = {
      {"instances 7", 7, ""},
      {"instances 12 channels", 12, ""},
      {"instances 0123456789012345678901234567890123456789", 0x7FFFFFFF, ""},
      {"instances-silent", 0, "t38: can't detect T38 resources\n"},
  };
  EXPECT_EQ(4, factory->instances().count()) << "the stand-in's count, read at start";
  for (Case const& c : cases) {
    SCOPED_TRACE(c.conf);
    output.clear();
    conf(c.conf);
    const size_t before = answers();
    const unsigned reads = factory->instances().reads();
    LGCP::Resources resources;
    factory->Query(resources);
    EXPECT_TRUE(factory->instances().reading()) << "a query starts the next read";
    EXPECT_TRUE(realWait([&] { return answers() > before; }));
    EXPECT_TRUE(ctl.loop.until([&] { return factory->instances().reads() > reads; }, 100));
    factory->Query(resources);
    EXPECT_EQ(c.count, resources.get_t38_instances().getValue());
    if (*c.line)
      EXPECT_NE(std::string::npos, output.log().find(c.line)) << output.log();
    else
      EXPECT_EQ(std::string::npos, output.log().find("t38: ")) << output.log();
    // The program's status came to the reader's own waiter.
    EXPECT_TRUE(realUntil([&] { return factory->instances().pid() == -1 && !factory->instances().reading(); }));
  }
}

TEST_F(T38SoftTest, InstanceCountOfAHangingOrMissingProgramIsZero) {
  conf("instances-hang");
  factory->instances().Refresh();
  EXPECT_TRUE(factory->instances().reading()) << "the loop goes on while the program runs";
  const int pid = factory->instances().pid();
  ASSERT_GT(pid, 0);
  const uint32_t asked = ctltest::WarpLoop::now();
  ASSERT_TRUE(ctl.loop.until([&] { return !factory->instances().reading(); }, 2000));
  EXPECT_GE(ctltest::WarpLoop::now() - asked, T38Instances::kTimeLimitMs);
  EXPECT_EQ(0, factory->instances().count());
  EXPECT_NE(std::string::npos, output.log().find("t38: can't detect T38 resources\n"));
  EXPECT_TRUE(realUntil([&] { return factory->instances().pid() == -1; })) << "the program was stopped and reaped";
  EXPECT_NE(0, ::kill(pid, 0));

  output.clear();
  ASSERT_EQ(0, ::unlink((sbin_ + "/t38").c_str()));
  factory->instances().Refresh();
  EXPECT_FALSE(factory->instances().reading());
  EXPECT_EQ(0, factory->instances().count());
  EXPECT_NE(std::string::npos, output.log().find("t38 daemon not found!\n"));
}

TEST_F(T38SoftTest, AProgramThatAnswersAndStaysIsNotLeftRunning) {
  // Answers, marks that it did, then stays.
  const std::string program = sbin_ + "/t38", marker = program + ".said";
  ASSERT_EQ(0, ::unlink(program.c_str()));
  std::ofstream(program) << "#!/bin/sh\necho 5\n: > \"$0.said\"\nexec sleep 30\n";
  ASSERT_EQ(0, ::chmod(program.c_str(), 0755));
  auto ask = [&] {
    ::unlink(marker.c_str());
    const unsigned reads = factory->instances().reads();
    factory->instances().Refresh();
    const int pid = factory->instances().pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(realWait([&] { return ::access(marker.c_str(), F_OK) == 0; }));
    EXPECT_TRUE(ctl.loop.until([&] { return factory->instances().reads() > reads; }, 100));
    EXPECT_EQ(5, factory->instances().count());
    return pid;
  };
  const int first = ask();
  EXPECT_EQ(0, ::kill(first, 0)) << "the answer is taken while the program runs";
  const int second = ask();
  EXPECT_NE(first, second);
  EXPECT_TRUE(realUntil([&] { return ::kill(first, 0) != 0; })) << "the earlier program was stopped and reaped";
  EXPECT_EQ(0, ::kill(second, 0));
  factory.reset();
  EXPECT_TRUE(realWait([&] { return ::kill(second, 0) != 0 || ::waitpid(second, nullptr, WNOHANG) == second; }));
}

}  // namespace
