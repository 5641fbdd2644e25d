// Which call a record of the dial-up authentication link belongs to, end to
// end in molvane-sim with the PPP and fax stand-ins and a peer of the test
// that writes the records by hand: a call's connection left open after the
// call ended gets none of the next call's replies on the same modem and
// reaches no slot; two digital modems' logins and replies reach their own
// slot and program, not an idle DSP modem or a connection that has sent
// nothing; a fax slot that gave its modem to its program takes none of the
// logins of the next call on that modem.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using systest::connect;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

constexpr const char* kPppd = "/usr/local/sbin/pppd";
constexpr const char* kFax = "/usr/local/sbin/fax";
constexpr const char* kFaxReceiver = "/usr/local/bin/fax";
constexpr const char* kAuthLine = "modemProceeding : auth : { username \"dialer\", password \"s3cret\" } slot=";

enum class Kind { dsp, digital, faxTransfer, faxReceiver };

LGCP::Command modem(Kind kind) {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  if (kind == Kind::digital) {
    m.include_ddm();
    m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddmV110));
  }
  if (kind == Kind::faxTransfer || kind == Kind::faxReceiver) m.include_fax();
  if (kind == Kind::faxTransfer) {
    m.include_execargs();
    m.get_execargs().push_back(ASN1::IA5String("send"));
    m.get_execargs().push_back(ASN1::IA5String("/var/spool/x.g3"));
  }
  return LGCP::Command(Cmd::create, params);
}

LGCP::Command activate(std::string const& remote) {
  LGCP::Command c;
  TERM::ModemUserParameters& user = c.select_activate().select_modem();
  user.set_remoteAddr(remote);
  user.set_netmask("255.255.255.0");
  user.set_gateway("10.0.0.1");
  user.set_dns("10.0.0.53");
  user.set_mtu(1500);
  return c;
}

// A record's bytes, words big-endian, the body zero but for the words given
// from offset 12 on.
std::string record(uint32_t length, uint32_t type, int32_t session, std::vector<uint32_t> const& body = {}) {
  std::string r(length, '\0');
  auto put = [&r](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, length);
  put(4, type);
  put(8, static_cast<uint32_t>(session));
  for (size_t i = 0; i < body.size(); ++i) put(12 + 4 * i, body[i]);
  return r;
}

std::string login(int32_t session, std::string const& user, std::string const& password) {
  std::string r = record(140, 1, session);
  r.replace(12, user.size(), user);
  r.replace(76, password.size(), password);
  return r;
}

// The test's own peer of the authentication socket.
class AuthPeer {
 public:
  explicit AuthPeer(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~AuthPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  AuthPeer(AuthPeer const&) = delete;
  AuthPeer& operator=(AuthPeer const&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string const& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What it has received so far.
  std::string const& received() {
    char buf[512];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0;) received_.append(buf, static_cast<size_t>(n));
    return received_;
  }
  // Waits until it has received at least size bytes.
  bool receivedAtLeast(size_t size) {
    return systest::eventually([&] { return received().size() >= size; });
  }

 private:
  int fd_ = -1;
  std::string received_;
};

class AuthRouting : public systest::DaemonTest {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    standins = std::make_unique<standin::Standins>(daemon.root());
    for (const char* program : {kPppd, kFax, kFaxReceiver}) {
      ASSERT_TRUE(standins->install(program)) << "no molvane-standin";
      standins->configure(program, "");
    }
    authPort = systest::freePort();
    ::setenv("MOLVANE_SIM_PORTS", ("52000=" + std::to_string(authPort)).c_str(), 1);
    DaemonTest::SetUp();
    ::unsetenv("MOLVANE_SIM_PORTS");
  }

  // Sends the command; its answer, all that came with it heard.
  std::string ask(LGCP::Command const& command, long long seq, long long slot) {
    Strings got = systest::ask(controller, command, seq, slot);
    heard.insert(heard.end(), got.begin(), got.end());
    std::string const mark = " seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    for (std::string const& m : got)
      if (m.size() > mark.size() && m.compare(m.size() - mark.size(), mark.size(), mark) == 0 &&
          (m.compare(0, 7, "success") == 0 || m.compare(0, 6, "error:") == 0))
        return m.substr(0, m.size() - mark.size());
    return "no answer";
  }

  // Reads what the controller was sent so far into heard.
  void listen() {
    Strings got = systest::unread(controller);
    heard.insert(heard.end(), got.begin(), got.end());
  }
  // Waits until message has been heard.
  bool hears(std::string const& message) {
    return systest::eventually([&] {
      listen();
      return std::find(heard.begin(), heard.end(), message) != heard.end();
    });
  }
  // The messages heard that hold text.
  Strings heardWith(std::string const& text) {
    Strings out;
    for (std::string const& m : heard)
      if (m.find(text) != std::string::npos) out.push_back(m);
    return out;
  }

  // The copy of program started with this argument (but not the copy
  // before), waited for; 0 when none came.
  int startedWith(const char* program, std::string const& argument, int before = 0) {
    int found = 0;
    systest::eventually([&] {
      for (int pid : standins->pids(program)) {
        if (pid == before) continue;
        Strings const argv = standins->argv(program, pid);
        if (std::find(argv.begin(), argv.end(), argument) != argv.end() &&
            !standins->lines(program, pid, "started").empty())
          found = pid;
      }
      return found != 0;
    });
    return found;
  }

  std::unique_ptr<standin::Standins> standins;
  uint16_t authPort = 0;
  Strings heard;
};

// A DSP modem's call ends while its authentication connection stays open;
// the next call on the same modem logs in on a connection of its own.
TEST_F(AuthRouting, AnEndedCallsConnectionGetsNothingOfTheNextCallOnItsModem) {
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  int const first = startedWith(kPppd, "/dev/mdm0");
  ASSERT_NE(0, first) << daemon.err();

  // The first call's peer logs in by hand and is accepted.
  AuthPeer old(authPort);
  ASSERT_TRUE(old.connected());
  ASSERT_TRUE(old.send(login(0, "dialer", "s3cret")));
  EXPECT_TRUE(hears(kAuthLine + std::string("20"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(activate("10.0.0.2"), 5, 20));
  ASSERT_TRUE(old.receivedAtLeast(16 + 36)) << daemon.err();

  // The call ends; its connection stays.
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 6, 20));
  EXPECT_TRUE(standins->waitFor(kPppd, first, "exit 0"));

  // The next call takes modem 0; its program logs in and gets the accept
  // and its addresses.
  standins->configure(kPppd, "login dialer s3cret\n");
  ASSERT_EQ("success", ask(modem(Kind::dsp), 7, 22));
  ASSERT_EQ("success", ask(connect(21), 8, 22));
  int const second = startedWith(kPppd, "/dev/mdm0", first);
  ASSERT_NE(0, second) << daemon.err();
  EXPECT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(activate("10.0.0.3"), 9, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, second, "address")) << daemon.err();
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, second, "accept"));
  EXPECT_EQ(Strings{"address remote=10.0.0.3 netmask=255.255.255.0 gateway=10.0.0.1 dns=10.0.0.53 mtu=1500 "
                    "session=0"},
            standins->lines(kPppd, second, "address"));
  // Both records went out in one pass: the old connection got none.
  EXPECT_EQ(16u + 36u, old.received().size());

  // The ended call's accounting reaches no slot.
  ASSERT_TRUE(old.send(record(64, 4, 0, {0, 0, 0, 0, 0, 7})));
  EXPECT_TRUE(daemon.waitError("receive auth request for unknown session 0\n")) << daemon.err();
  listen();
  EXPECT_EQ(Strings{}, heardWith("acct")) << ::testing::PrintToString(heard);
}

// Two digital modems and an idle DSP modem: each login is signalled on its
// own slot and each activation's records reach its own program.
TEST_F(AuthRouting, TwoDigitalModemsEachGetTheirOwnLoginsAndReplies) {
  sim("set hdlc interfaces 2");
  ask(systest::null(Cmd::query), 1, -1);  // finds the interfaces
  standins->configure(kPppd, "login dialer s3cret\n");
  ASSERT_EQ("success", ask(trunk(0, 1), 2, 21));
  ASSERT_EQ("success", ask(trunk(0, 2), 3, 23));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 4, 20));
  ASSERT_EQ("success", ask(modem(Kind::digital), 5, 22));
  ASSERT_EQ("success", ask(modem(Kind::digital), 6, 24));
  ASSERT_EQ("success", ask(connect(21), 7, 22));
  ASSERT_EQ("success", ask(connect(23), 8, 24));
  int const b = startedWith(kPppd, "hdlc0");
  int const c = startedWith(kPppd, "hdlc1");
  ASSERT_NE(0, b) << daemon.err();
  ASSERT_NE(0, c) << daemon.err();
  EXPECT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);
  EXPECT_TRUE(hears(kAuthLine + std::string("24"))) << ::testing::PrintToString(heard);

  // A connection that has sent nothing owns no session.
  AuthPeer quiet(authPort);
  ASSERT_TRUE(quiet.connected());
  ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), "incoming auth connection from") == 3; }))
      << daemon.err();

  EXPECT_EQ("success", ask(activate("198.51.100.10"), 9, 24));
  EXPECT_EQ("success", ask(activate("198.51.100.6"), 10, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, b, "address")) << daemon.err();
  EXPECT_TRUE(standins->waitFor(kPppd, c, "address")) << daemon.err();
  std::string const tail = " netmask=255.255.255.0 gateway=10.0.0.1 dns=10.0.0.53 mtu=1500 session=";
  EXPECT_EQ(Strings{"address remote=198.51.100.6" + tail + "-2"}, standins->lines(kPppd, b, "address"));
  EXPECT_EQ(Strings{"address remote=198.51.100.10" + tail + "-3"}, standins->lines(kPppd, c, "address"));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, b, "accept"));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, c, "accept"));
  EXPECT_EQ("", quiet.received());

  // A login no slot can be told to own (session -1) reaches none.
  ASSERT_TRUE(quiet.send(login(-1, "nobody", "x")));
  EXPECT_TRUE(daemon.waitError("receive auth request for unknown session -1\n")) << daemon.err();
  listen();
  Strings logins = heardWith("modemProceeding");
  std::sort(logins.begin(), logins.end());
  EXPECT_EQ((Strings{kAuthLine + std::string("22"), kAuthLine + std::string("24")}), logins)
      << ::testing::PrintToString(heard);
}

// A fax slot gives modem 0 to its program; the next slot gets modem 1 while
// the program runs, and its program's login is signalled on that slot.
class FaxThenPpp : public AuthRouting, public ::testing::WithParamInterface<Kind> {};

TEST_P(FaxThenPpp, TheLoginOfTheNextCallOnTheModemReachesItsOwnSlot) {
  Kind const fax = GetParam();
  const char* const program = fax == Kind::faxTransfer ? kFax : kFaxReceiver;
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(fax), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  // The program runs with the modem (the receiver after its pause).
  ASSERT_NE(0, startedWith(program, "0")) << daemon.err();

  standins->configure(kPppd, "login dialer s3cret\n");
  ASSERT_EQ("success", ask(modem(Kind::dsp), 5, 22));
  ASSERT_EQ("success", ask(connect(21), 6, 22));
  int const ppp = startedWith(kPppd, "/dev/mdm1");
  ASSERT_NE(0, ppp) << daemon.err();
  EXPECT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(activate("10.0.0.3"), 7, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, ppp, "address")) << daemon.err();
  listen();
  EXPECT_EQ(Strings{}, heardWith("modemProceeding : auth : { username \"dialer\", password \"s3cret\" } slot=20"))
      << ::testing::PrintToString(heard);
}

INSTANTIATE_TEST_SUITE_P(Fax, FaxThenPpp, ::testing::Values(Kind::faxTransfer, Kind::faxReceiver),
                         [](::testing::TestParamInfo<Kind> const& info) {
                           return std::string(info.param == Kind::faxTransfer ? "Transfer" : "Receiver");
                         });

}  // namespace
