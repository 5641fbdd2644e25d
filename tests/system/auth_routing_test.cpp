// Which call a record of the dial-up authentication link belongs to, end to
// end in molvane-sim with the PPP and fax stand-ins and a peer of the test
// that writes the records by hand: a call's connection left open after the
// call ended gets none of the next call's replies on the same modem and
// reaches no slot; two digital modems' logins and replies reach their own
// slot and program, not an idle DSP modem or a connection that has sent
// nothing; a fax slot that gave its modem to its program takes none of the
// logins of the next call on that modem; a connection that moved on to
// another call sends its ended call's late accounting to no slot, also once
// the next call holds that modem; a call's session stays with the
// connection that logged in for it first until that connection closes.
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
#include "testing/AuthPeer.h"
#include "testing/DaemonProcess.h"
#include "testing/DialupDaemon.h"
#include "testing/SlotCommands.h"
#include "testing/Standin.h"

namespace {

using systest::connect;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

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


using systest::AuthPeer;

class AuthRouting : public systest::DialupDaemon {};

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
  ASSERT_TRUE(old.send(systest::authLogin(0, "dialer", "s3cret")));
  EXPECT_TRUE(hears(kAuthLine + std::string("20"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.2"), 5, 20));
  ASSERT_TRUE(old.receivedAtLeast(16 + 36)) << daemon.err();

  // The call ends; its connection stays.
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 6, 20));
  EXPECT_TRUE(standins->waitFor(kPppd, first, "exit 0"));

  // The next call takes modem 0; its program logs in and gets the accept
  // and its addresses.
  standins->configure(kPppd, "login dialer s3cret\n");
  ASSERT_EQ("success", ask(modem(Kind::dsp), 7, 22));
  ASSERT_EQ("success", ask(connect(21), 8, 22));
  int const second = startedWith(kPppd, "/dev/mdm0", {first});
  ASSERT_NE(0, second) << daemon.err();
  EXPECT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.3"), 9, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, second, "address")) << daemon.err();
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, second, "accept"));
  EXPECT_EQ(Strings{"address remote=10.0.0.3 netmask=255.255.255.0 gateway=10.0.0.1 dns=10.0.0.53 mtu=1500 "
                    "session=0"},
            standins->lines(kPppd, second, "address"));
  // Both records went out in one pass: the old connection got none.
  EXPECT_EQ(16u + 36u, old.received().size());

  // The ended call's accounting reaches no slot.
  ASSERT_TRUE(old.send(systest::authRecord(64, 4, 0, {0, 0, 0, 0, 0, 7})));
  EXPECT_TRUE(daemon.waitError("receive auth request for unknown session 0\n")) << daemon.err();
  listen();
  EXPECT_EQ(Strings{}, heardWith("acct")) << ::testing::PrintToString(heard);
}

// One connection logs in for a call on modem 0, then for a call on modem 1.
// The first call ends and the next call on modem 0 logs in on a connection
// of its own: the late accounting of the ended call reaches no slot, the
// connection's records for its live call still reach that call.
TEST_F(AuthRouting, ALateRecordOfAnEndedCallReachesNotTheNextCallOnItsModem) {
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  int const first = startedWith(kPppd, "/dev/mdm0");
  ASSERT_NE(0, first) << daemon.err();
  ASSERT_EQ("success", ask(modem(Kind::dsp), 5, 22));
  ASSERT_EQ("success", ask(connect(21), 6, 22));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm1")) << daemon.err();

  AuthPeer kept(authPort);
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send(systest::authLogin(0, "dialer", "s3cret")));
  ASSERT_TRUE(hears(kAuthLine + std::string("20"))) << ::testing::PrintToString(heard);
  ASSERT_TRUE(kept.send(systest::authLogin(1, "dialer", "s3cret")));
  ASSERT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 7, 20));
  EXPECT_TRUE(standins->waitFor(kPppd, first, "exit 0"));

  // The next call on modem 0, its program on a connection of its own.
  standins->configure(kPppd, "login dialer s3cret\n");
  ASSERT_EQ("success", ask(modem(Kind::dsp), 8, 24));
  ASSERT_EQ("success", ask(connect(19), 9, 24));
  int const next = startedWith(kPppd, "/dev/mdm0", {first});
  ASSERT_NE(0, next) << daemon.err();
  ASSERT_TRUE(hears(kAuthLine + std::string("24"))) << ::testing::PrintToString(heard);

  std::string const unknown = "receive auth request for unknown session 0\n";
  size_t const before = systest::count(daemon.err(), unknown);
  ASSERT_TRUE(kept.send(systest::authAccounting(0, 4321)));
  EXPECT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), unknown) == before + 1; }))
      << daemon.err();
  ASSERT_TRUE(kept.send(systest::authAccounting(1, 1234)));
  EXPECT_TRUE(systest::eventually([&] {
    listen();
    return heardWith("octetsIn { low 1234, high 0 }").size() == 1;
  })) << ::testing::PrintToString(heard);
  EXPECT_EQ(Strings{}, heardWith("octetsIn { low 4321")) << ::testing::PrintToString(heard);
  Strings const acct = heardWith("acct");
  ASSERT_EQ(1u, acct.size()) << ::testing::PrintToString(heard);
  EXPECT_NE(std::string::npos, acct[0].find(" slot=22")) << acct[0];
  // The next call's replies go to its own program.
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.5"), 10, 24));
  EXPECT_TRUE(standins->waitFor(kPppd, next, "address")) << daemon.err();
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, next, "accept"));
  EXPECT_EQ("", kept.received());
}

// Call A logs in on its connection and ends; call B gets modem 0 and logs
// in on its own. The connection of A logs in for session 0 again: refused
// with a line, not signalled, and B's replies go to B's connection alone.
// Once B's connection has closed, a login from A's connection is taken.
TEST_F(AuthRouting, ALiveCallsSessionStaysWithItsFirstConnection) {
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 2, 20));
  ASSERT_EQ("success", ask(connect(19), 3, 20));
  int const first = startedWith(kPppd, "/dev/mdm0");
  ASSERT_NE(0, first) << daemon.err();
  AuthPeer old(authPort);
  ASSERT_TRUE(old.connected());
  ASSERT_TRUE(old.send(systest::authLogin(0, "dialer", "s3cret")));
  ASSERT_TRUE(hears(kAuthLine + std::string("20"))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 4, 20));
  EXPECT_TRUE(standins->waitFor(kPppd, first, "exit 0"));

  ASSERT_EQ("success", ask(modem(Kind::dsp), 5, 22));
  ASSERT_EQ("success", ask(connect(19), 6, 22));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm0", {first})) << daemon.err();
  auto own = std::make_unique<AuthPeer>(authPort);
  ASSERT_TRUE(own->connected());
  ASSERT_TRUE(own->send(systest::authLogin(0, "dialer", "s3cret")));
  ASSERT_TRUE(hears(kAuthLine + std::string("22"))) << ::testing::PrintToString(heard);

  ASSERT_TRUE(old.send(systest::authLogin(0, "dialer", "s3cret")));
  EXPECT_TRUE(daemon.waitError(": login for session 0 refused, held by 127.0.0.1:")) << daemon.err();
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.3"), 7, 22));
  ASSERT_TRUE(own->waitRecords(2)) << daemon.err();
  EXPECT_EQ((Strings{"accept 1 session=0", "address remote=10.0.0.3 session=0"}), own->records());
  EXPECT_EQ("", old.received());
  listen();
  EXPECT_EQ(1u, heardWith(kAuthLine + std::string("22")).size()) << ::testing::PrintToString(heard);

  // B's connection closes: the session is free for the next login.
  size_t const gone = systest::count(daemon.err(), " disconnected.\n");
  own.reset();
  ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), " disconnected.\n") > gone; }))
      << daemon.err();
  ASSERT_TRUE(old.send(systest::authLogin(0, "dialer", "s3cret")));
  EXPECT_TRUE(systest::eventually([&] {
    listen();
    return heardWith(kAuthLine + std::string("22")).size() == 2;
  })) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.4"), 8, 22));
  ASSERT_TRUE(old.waitRecords(2)) << daemon.err();
  EXPECT_EQ((Strings{"accept 1 session=0", "address remote=10.0.0.4 session=0"}), old.records());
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

  EXPECT_EQ("success", ask(systest::modemActivate("198.51.100.10"), 9, 24));
  EXPECT_EQ("success", ask(systest::modemActivate("198.51.100.6"), 10, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, b, "address")) << daemon.err();
  EXPECT_TRUE(standins->waitFor(kPppd, c, "address")) << daemon.err();
  std::string const tail = " netmask=255.255.255.0 gateway=10.0.0.1 dns=10.0.0.53 mtu=1500 session=";
  EXPECT_EQ(Strings{"address remote=198.51.100.6" + tail + "-2"}, standins->lines(kPppd, b, "address"));
  EXPECT_EQ(Strings{"address remote=198.51.100.10" + tail + "-3"}, standins->lines(kPppd, c, "address"));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, b, "accept"));
  EXPECT_EQ(Strings{"accept 1"}, standins->lines(kPppd, c, "accept"));
  EXPECT_EQ("", quiet.received());

  // A login no slot can be told to own (session -1) reaches none.
  ASSERT_TRUE(quiet.send(systest::authLogin(-1, "nobody", "x")));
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
  EXPECT_EQ("success", ask(systest::modemActivate("10.0.0.3"), 7, 22));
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
