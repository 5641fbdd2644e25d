// Dial-up end to end: a controller creates a DSP modem and a digital modem in
// molvane-sim and connects each to a trunk timeslot; the stand-in PPP daemon
// started for each logs in over the authentication socket (moved to a port of
// this test's own), the controller accepts with the link's addresses, which
// reach the stand-in, and the accounting that follows comes back as a
// signal. A destroy is answered only once the daemon has ended. And the
// authentication socket against local clients that misbehave: one that
// floods it with records, and more connections than the link needs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::describe;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kPppd = "/usr/local/sbin/pppd";

LGCP::Command modem(std::string const& cid, bool digital) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid(cid);
  m.set_cdid("100");
  if (digital) {
    m.include_ddm();
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV110));
  }
  return LGCP::Command(Cmd::create, params);
}

LGCP::Command activate(std::string const& remote, std::string const& gateway, int mtu) {
  LGCP::Command c;
  TERM::ModemUserParameters& user = c.select_activate().select_modem();
  user.set_remoteAddr(remote);
  user.set_netmask("255.255.255.252");
  user.set_gateway(gateway);
  user.set_dns("192.0.2.53");
  user.set_mtu(mtu);
  return c;
}

class ModemDaemon : public systest::DaemonTest {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    ASSERT_TRUE(standins->install(kPppd)) << "no molvane-standin";
    standins->configure(kPppd, "login dialer s3cret\naccounting 4294967301 2048 30 40 61\nhup-delay 300\n");
    // The daemon's authentication socket on a port of this test, which the
    // stand-in learns from the same variable.
    daemon.movePort(52000);
    ASSERT_TRUE(daemon.start()) << daemon.err();
    authPort = daemon.movedPort(52000);
    ASSERT_TRUE(daemon.connect(controller));
    ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
  }

  // Sends the command; returns its answer with the signals that came before
  // it and those sent with it (systest::ask), each heard.
  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    Strings out = systest::ask(controller, command, seq, slot);
    heard.insert(heard.end(), out.begin(), out.end());
    return out;
  }

  // The next message that is not a trunk's status or the power.
  bool next(std::string& out, int timeoutMs) {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + timeoutMs;;) {
      int left = static_cast<int>(end - systest::nowMs());
      if (left <= 0 || !controller.receive(m, left)) return false;
      if (systest::daemonNoise(m)) continue;
      out = describe(m);
      heard.push_back(out);
      return true;
    }
  }

  // The answer among messages; "" when none.
  static std::string answerOf(Strings const& messages) {
    for (std::string const& m : messages)
      if (m.compare(0, 7, "success") == 0 || m.compare(0, 6, "error:") == 0) return m;
    return "";
  }

  // Whether every one of messages has been heard, waiting for them.
  bool heardAll(Strings const& messages) {
    auto missing = [&] {
      for (std::string const& m : messages)
        if (std::find(heard.begin(), heard.end(), m) == heard.end()) return true;
      return false;
    };
    std::string m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; missing() && systest::nowMs() < end;) next(m, 100);
    return !missing();
  }


  // The stand-in started with this argument, waited for.
  int daemonFor(std::string const& argument) {
    int found = 0;
    systest::eventually(
        [&] {
          for (int pid : standins->pids(kPppd)) {
            Strings argv = standins->argv(kPppd, pid);
            if (std::find(argv.begin(), argv.end(), argument) != argv.end()) found = pid;
          }
          return found != 0;
        });
    return found;
  }

  std::unique_ptr<standin::Standins> standins;
  uint16_t authPort = 0;
  // Every message heard so far (but the trunks' status and power).
  Strings heard;
};

TEST_F(ModemDaemon, DspAndDigitalModemsAuthenticateThroughTheController) {
  sim("set hdlc interfaces 1");
  Strings query = ask(LGCP::Command(Cmd::query), 1, -1);
  ASSERT_FALSE(query.empty());
  bool counted = false;
  for (std::string const& m : query)
    counted |= m.find("modem 4") != std::string::npos && m.find("digital-modems 1") != std::string::npos;
  EXPECT_TRUE(counted) << ::testing::PrintToString(query);

  EXPECT_EQ("success seq=2 slot=1", answerOf(ask(modem("5550001", false), 2, 1)));
  EXPECT_EQ("success seq=3 slot=2", answerOf(ask(modem("5550002", true), 3, 2)));
  EXPECT_EQ("success seq=4 slot=3", answerOf(ask(trunk(0, 1), 4, 3)));
  EXPECT_EQ("success seq=5 slot=4", answerOf(ask(trunk(0, 2), 5, 4)));

  // The DSP modem answers the call with its daemon on the modem's terminal;
  // the digital one runs it on its interface.
  Strings got = ask(connect(3), 6, 1);
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "transmitter : active : 448 slot=1"))
      << ::testing::PrintToString(got);
  EXPECT_EQ("success seq=6 slot=1", answerOf(got));
  got = ask(connect(4), 7, 2);
  EXPECT_EQ("success seq=7 slot=2", answerOf(got)) << ::testing::PrintToString(got);

  EXPECT_EQ(Strings{"answer ddm=-1 dmp="}, sim("get /dev/mctl modem 0"));
  EXPECT_EQ(Strings{"ppp"}, sim("get hdlc protocol 0"));
  int const dsp = daemonFor("/dev/mdm0");
  int const digital = daemonFor("hdlc0");
  ASSERT_NE(0, dsp) << daemon.err();
  ASSERT_NE(0, digital) << daemon.err();
  // Each writes its journal a line at a time: whole once it has started.
  ASSERT_TRUE(standins->waitFor(kPppd, dsp, "started")) << daemon.err();
  ASSERT_TRUE(standins->waitFor(kPppd, digital, "started")) << daemon.err();
  EXPECT_EQ((Strings{kPppd, "file", "/usr/local/etc/ppp/aoptions", "/dev/mdm0", "remotenumber", "5550001"}),
            standins->argv(kPppd, dsp));
  EXPECT_EQ((Strings{kPppd, "file", "/usr/local/etc/ppp/ioptions", "hdlc0", "remotenumber", "5550002"}),
            standins->argv(kPppd, digital));
  EXPECT_TRUE(standins->waitFor(kPppd, dsp, "env MOLVANE_SIM_PORTS="));
  EXPECT_EQ(Strings{"env MOLVANE_SIM_PORTS=52000=" + std::to_string(authPort)},
            standins->lines(kPppd, dsp, "env MOLVANE_SIM_PORTS="));

  // Both log in; the controller hears of each on its slot.
  std::string const login = "modemProceeding : auth : { username \"dialer\", password \"s3cret\" }";
  EXPECT_TRUE(heardAll({login + " slot=1", login + " slot=2"})) << ::testing::PrintToString(heard);

  // The controller accepts each with its addresses.
  EXPECT_EQ("success seq=8 slot=1", answerOf(ask(activate("192.0.2.10", "192.0.2.9", 1500), 8, 1)));
  EXPECT_EQ("success seq=9 slot=2", answerOf(ask(activate("198.51.100.6", "198.51.100.5", 1492), 9, 2)));
  ASSERT_TRUE(standins->waitFor(kPppd, dsp, "accounting sent")) << daemon.err();
  ASSERT_TRUE(standins->waitFor(kPppd, digital, "accounting sent")) << daemon.err();
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, dsp, "accept"));
  EXPECT_EQ(Strings{"address remote=192.0.2.10 netmask=255.255.255.252 gateway=192.0.2.9 dns=192.0.2.53 mtu=1500 "
                    "session=0"},
            standins->lines(kPppd, dsp, "address"));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, digital, "accept"));
  EXPECT_EQ(Strings{"address remote=198.51.100.6 netmask=255.255.255.252 gateway=198.51.100.5 dns=192.0.2.53 "
                    "mtu=1492 session=-2"},
            standins->lines(kPppd, digital, "address"));

  // Its accounting: 4294967301 octets out are high 1, low 5.
  std::string const acct =
      "modemProceeding : acct : { octetsOut { low 5, high 1 }, octetsIn { low 2048, high 0 }, packetsOut { low 30, "
      "high 0 }, packetsIn { low 40, high 0 }, time { low 61, high 0 } }";
  EXPECT_TRUE(heardAll({acct + " slot=1", acct + " slot=2"})) << ::testing::PrintToString(heard);

  // Destroyed: the daemon is hung up on and takes 300 ms to go; the answer
  // waits for it.
  for (auto [slot, pid] : {std::pair<int, int>{1, dsp}, std::pair<int, int>{2, digital}}) {
    SCOPED_TRACE(slot);
    int64_t const sent = systest::nowMs();
    got = ask(LGCP::Command(Cmd::destroy), 10 + slot, slot);
    int64_t const answered = systest::nowMs();
    EXPECT_EQ("success seq=" + std::to_string(10 + slot) + " slot=" + std::to_string(slot), answerOf(got))
        << ::testing::PrintToString(got);
    EXPECT_GE(answered - sent, 250);
    Strings const journal = standins->journal(kPppd, pid);
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ((Strings{"hup", "exit 0"}), Strings(journal.end() - 2, journal.end()));
  }
  EXPECT_TRUE(daemon.waitError("01:dsp-modem: sent HUP to pppd.")) << daemon.err();
  EXPECT_TRUE(daemon.waitError("02:digital-modem: sent HUP to pppd.")) << daemon.err();
  // The modem went back to the driver and the interface to raw HDLC.
  EXPECT_EQ(Strings{""}, sim("get /dev/mctl allocated"));
  EXPECT_EQ(Strings{"hdlc"}, sim("get hdlc protocol 0"));
}

// ---- misbehaving local clients of the authentication socket ----------------------------

// The daemon up with its authentication socket on a port of this test.
class AuthSocketDaemon : public systest::DaemonTest {
 protected:
  // The daemon's cap on open authentication connections.
  static constexpr int kCap = 128;

  void SetUp() override {
    daemon.movePort(52000);
    DaemonTest::SetUp();
    authPort = daemon.movedPort(52000);
  }

  // A blocking connection to the authentication socket; -1 when refused.
  int connectAuth() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(authPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The daemon closes fd within timeoutMs.
  static bool closedByDaemon(int fd, int timeoutMs = systest::kSlowMs) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  // A ping (seq 0 to 9) answered within a bounded wait.
  bool pinged(int seq) {
    return controller.send(ControllerClient::ping(seq)) &&
           systest::answerHex(controller) == "80 01 0" + std::to_string(seq) + " 40";
  }

  // Connections the daemon says it took: a line each for the first ones of
  // a second, a count for the rest.
  size_t taken() const {
    std::string const err = daemon.err();
    size_t n = systest::count(err, "incoming auth connection from");
    std::string const counted = "incoming auth connection: ";
    for (size_t at = err.find(counted); at != std::string::npos; at = err.find(counted, at + 1))
      n += std::strtoul(err.c_str() + at + counted.size(), nullptr, 10);
    return n;
  }

  uint16_t authPort = 0;
};

TEST_F(AuthSocketDaemon, AFloodOfRecordsLeavesTheLoopServingAndTheErrorStreamShort) {
  // Records of 12 bytes for session 777, which no slot has, written as fast
  // as the connection takes them.
  int flood = connectAuth();
  ASSERT_GE(flood, 0);
  std::string chunk;
  for (int i = 0; i < 1024; ++i) chunk += std::string("\0\0\0\x0c\0\0\0\x09\0\0\x03\x09", 12);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};  // lock-free on a 32-bit target too
  std::thread writer([&] {
    while (!stop) {
      pollfd p{flood, POLLOUT, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      ssize_t n = ::send(flood, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += n;
      if (n < 0 && errno != EAGAIN) break;
    }
  });
  // Under way: the daemon has read some of it.
  EXPECT_TRUE(daemon.waitError("receive auth request for unknown session 777\n")) << daemon.err();
  EXPECT_TRUE(systest::eventually([&] { return sent / 12 > 10000; })) << sent / 12 << " records written";
  // The controller is answered while it goes on.
  for (int seq = 1; seq <= 3; ++seq) {
    EXPECT_TRUE(pinged(seq)) << seq;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  writer.join();
  ::close(flood);
  // A few lines, then a count of the rest once a second.
  EXPECT_TRUE(daemon.waitError(" more not logged\n")) << daemon.err().substr(0, 2000);
  std::string const err = daemon.err();
  EXPECT_GT(sent / 12, 10000) << "records written";
  EXPECT_LE(systest::count(err, "receive auth request for unknown session 777\n"), 10u) << err.substr(0, 2000);
  EXPECT_LT(err.size(), 20000u);
  EXPECT_TRUE(pinged(4));
}

TEST_F(AuthSocketDaemon, ConnectionsBeyondTheCapAreClosedAndTheControllerIsServed) {
  std::vector<int> held;
  for (int i = 0; i < kCap; ++i) {
    int fd = connectAuth();
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  EXPECT_TRUE(systest::eventually([&] { return taken() == static_cast<size_t>(kCap); })) << taken();
  // Beyond the cap: closed at once, one line for the burst.
  std::vector<int> extra;
  for (int i = 0; i < 8; ++i) extra.push_back(connectAuth());
  for (int fd : extra) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedByDaemon(fd));
    ::close(fd);
  }
  EXPECT_EQ(1u, systest::count(daemon.err(), "too many auth connections (128), closing new ones from 127.0.0.1:"))
      << daemon.err().substr(daemon.err().size() > 2000 ? daemon.err().size() - 2000 : 0);
  // The controller's commands still get descriptors: a query opens devices.
  ASSERT_TRUE(controller.send(ControllerClient::command(systest::null(Cmd::query), 2)));
  LGCP::Message answer;
  ASSERT_TRUE(systest::receiveAnswer(controller, answer));
  EXPECT_TRUE(ControllerClient::isSuccess(answer)) << ControllerClient::text(answer);
  EXPECT_TRUE(pinged(3));
  for (int fd : held) ::close(fd);
}

// A login whose user name and password hold bytes outside IA5 (the user
// name is the 64 bytes 0x80 to 0xBF) reaches the controller with '?' for
// each of them; the message decodes strictly (the daemon's own check of
// sent messages would fail the test otherwise).
TEST_F(ModemDaemon, LoginBytesOutsideIa5ReachTheControllerAsQuestionMarks) {
  std::string user;
  for (int c = 0x80; c <= 0xBF; ++c) user += static_cast<char>(c);
  standins->configure(kPppd, "login " + user + " p\xFFss\x7F\n");
  EXPECT_EQ("success seq=1 slot=1", answerOf(ask(modem("5550001", false), 1, 1)));
  EXPECT_EQ("success seq=2 slot=3", answerOf(ask(trunk(0, 1), 2, 3)));
  EXPECT_EQ("success seq=3 slot=1", answerOf(ask(connect(3), 3, 1)));
  ASSERT_NE(0, daemonFor("/dev/mdm0")) << daemon.err();
  std::string const login = "modemProceeding : auth : { username \"" + std::string(64, '?') +
                            "\", password \"p?ss\x7F\" } slot=1";
  EXPECT_TRUE(heardAll({login})) << ::testing::PrintToString(heard);
}

}  // namespace
