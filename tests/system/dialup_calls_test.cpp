// Dial-up calls one after another, end to end in molvane-sim with the PPP
// and fax stand-ins and a peer of the test that writes the authentication
// records by hand: one connection that stays open serves call after call,
// on one modem and then another; connections of ended calls make room at
// the connection cap, never a live call's nor one that speaks for a live
// call besides an ended one, nor one whose login is already at the daemon
// (whole or in part); a fax program's modem goes to no
// other call while the program runs, also once its slot is gone; a fax
// program that could not be started is reported by the abort alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/AuthPeer.h"
#include "testing/DialupDaemon.h"

namespace {

using systest::AuthPeer;
using systest::authAccounting;
using systest::authLogin;
using systest::modemActivate;
using systest::connect;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

enum class Kind { dsp, faxTransfer, faxReceiver };

LGCP::Command modem(Kind kind, std::string const& execfile = "") {
  auto* params = new LGCP::CreateParams(Create::modem);
  TERM::ModemParams& m = *params->get_modem();
  m.set_cid("5550001");
  m.set_cdid("100");
  if (kind != Kind::dsp) m.include_fax();
  if (kind == Kind::faxTransfer) {
    m.include_execargs();
    m.get_execargs().push_back(ASN1::IA5String("send"));
    m.get_execargs().push_back(ASN1::IA5String("/var/spool/x.g3"));
  }
  if (!execfile.empty()) m.set_execfile(execfile);
  return LGCP::Command(Cmd::create, params);
}

std::string authLine(std::string const& user, long long slot) {
  return "modemProceeding : auth : { username \"" + user + "\", password \"s3cret\" } slot=" + std::to_string(slot);
}

class DialupCalls : public systest::DialupDaemon {
 protected:
  // The modems the driver has allocated, as "get /dev/mctl allocated".
  std::string allocated() { return get("/dev/mctl allocated"); }
  // The outputs of the switch fed from channel.
  size_t fedFrom(int channel) {
    std::string const source = " source " + std::to_string(channel);
    size_t n = 0;
    for (std::string const& line : sim("outputs /dev/hal"))
      n += line.size() > source.size() && line.compare(line.size() - source.size(), source.size(), source) == 0;
    return n;
  }

};

// One connection of the authentication program serves three calls, one
// after another: two on modem 0, then one on modem 1. Each call's login is
// signalled on its own slot and the accept and address reach the
// connection; accounting of an ended call sent before the next login
// reaches no slot, also not the next call's on the same modem.
TEST_F(DialupCalls, OneConnectionKeptServesCallAfterCall) {
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  AuthPeer peer(authPort);
  ASSERT_TRUE(peer.connected());
  // Accounting for session 0 from the peer is dropped as for no session.
  auto reachesNoSlot = [&](uint32_t octetsIn) {
    std::string const line = "receive auth request for unknown session 0\n";
    size_t const before = systest::count(daemon.err(), line);
    return peer.send(authAccounting(0, octetsIn)) &&
           systest::eventually([&] { return systest::count(daemon.err(), line) == before + 1; });
  };

  // Call 1, modem 0; its accounting comes before its slot is destroyed.
  ASSERT_EQ("success", ask(modem(Kind::dsp), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm0")) << daemon.err();
  ASSERT_TRUE(peer.send(authLogin(0, "first", "s3cret")));
  EXPECT_TRUE(hears(authLine("first", 20))) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(modemActivate("10.0.0.2"), 5, 20));
  ASSERT_TRUE(peer.waitRecords(2)) << daemon.err();
  ASSERT_TRUE(peer.send(authAccounting(0, 11)));
  EXPECT_TRUE(systest::eventually([&] {
    listen();
    return heardWith("octetsIn { low 11, high 0 }").size() == 1;
  })) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 6, 20));

  // Call 2, modem 0 again. The ended call's accounting, sent late, reaches
  // no slot; the next login binds the connection to call 2.
  std::vector<int> const before = standins->pids(kPppd);
  ASSERT_EQ("success", ask(modem(Kind::dsp), 7, 22));
  ASSERT_EQ("success", ask(connect(21), 8, 22));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm0", before)) << daemon.err();
  EXPECT_TRUE(reachesNoSlot(12)) << daemon.err();
  ASSERT_TRUE(peer.send(authLogin(0, "second", "s3cret")));
  EXPECT_TRUE(hears(authLine("second", 22))) << ::testing::PrintToString(heard) << daemon.err();
  EXPECT_EQ("success", ask(modemActivate("10.0.0.3"), 9, 22));
  ASSERT_TRUE(peer.waitRecords(4)) << daemon.err();
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 10, 22));

  // Call 3 on modem 1, while another slot holds modem 0.
  ASSERT_EQ("success", ask(modem(Kind::dsp), 11, 24));
  ASSERT_EQ("success", ask(connect(19), 12, 24));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 13, 26));
  ASSERT_EQ("success", ask(connect(21), 14, 26));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm1")) << daemon.err();
  EXPECT_TRUE(reachesNoSlot(13)) << daemon.err();
  ASSERT_TRUE(peer.send(authLogin(1, "third", "s3cret")));
  EXPECT_TRUE(hears(authLine("third", 26))) << ::testing::PrintToString(heard) << daemon.err();
  EXPECT_EQ("success", ask(modemActivate("10.0.0.4"), 15, 26));
  ASSERT_TRUE(peer.waitRecords(6)) << daemon.err();

  EXPECT_EQ((Strings{"accept 1 session=0", "address remote=10.0.0.2 session=0", "accept 1 session=0",
                     "address remote=10.0.0.3 session=0", "accept 1 session=1", "address remote=10.0.0.4 session=1"}),
            peer.records());
  listen();
  EXPECT_EQ(Strings{"modemProceeding : acct : { octetsOut { low 0, high 0 }, octetsIn { low 11, high 0 }, packetsOut "
                    "{ low 0, high 0 }, packetsIn { low 0, high 0 }, time { low 0, high 0 } } slot=20"},
            heardWith("acct"))
      << ::testing::PrintToString(heard);
  EXPECT_EQ(3u, heardWith("modemProceeding : auth").size()) << ::testing::PrintToString(heard);
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 16, 24));
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 17, 26));
}

// 130 calls on one modem, each with a connection of its own that stays
// open after the call; a call on another modem lives through all of them.
// Every call logs in: from the cap on, each new connection takes the place
// of the ended call's connection idle longest, never the live call's.
TEST_F(DialupCalls, ConnectionsOfEndedCallsMakeRoomAtTheCap) {
  constexpr int kCalls = 130;
  constexpr size_t kCap = 128;
  standins->configure(kPppd, "exit 0\n");
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  AuthPeer live(authPort);
  ASSERT_TRUE(live.connected());
  ASSERT_TRUE(live.send(authLogin(0, "live", "s3cret")));
  ASSERT_TRUE(hears(authLine("live", 20))) << ::testing::PrintToString(heard);

  std::vector<std::unique_ptr<AuthPeer>> peers;
  long long seq = 10;
  for (int call = 0; call < kCalls; ++call) {
    std::string const user = "u" + std::to_string(call);
    ASSERT_EQ("success", ask(modem(Kind::dsp), ++seq, 22)) << call;
    ASSERT_EQ("success", ask(connect(21), ++seq, 22)) << call;
    peers.push_back(std::make_unique<AuthPeer>(authPort));
    ASSERT_TRUE(peers.back()->connected()) << call;
    ASSERT_TRUE(peers.back()->send(authLogin(1, user, "s3cret"))) << call;
    ASSERT_TRUE(hears(authLine(user, 22))) << call << " " << daemon.err();
    ASSERT_EQ("success", ask(systest::null(Cmd::destroy), ++seq, 22)) << call;
  }

  // The oldest ended calls' connections made room, one for each
  // connection beyond the cap, with a line each.
  size_t const made = 1 + kCalls - kCap;
  EXPECT_EQ(made, systest::count(daemon.err(), " serves no call: closed for a new connection from 127.0.0.1:"))
      << daemon.err();
  EXPECT_EQ(0u, systest::count(daemon.err(), "too many auth connections")) << daemon.err();
  EXPECT_TRUE(systest::eventually([&] {
    for (size_t i = 0; i < made; ++i)
      if (!peers[i]->closed()) return false;
    return true;
  }));
  for (size_t i = made; i < peers.size(); ++i) EXPECT_FALSE(peers[i]->closed()) << i;

  // The live call is served still.
  EXPECT_FALSE(live.closed());
  EXPECT_EQ("success", ask(modemActivate("10.0.0.9"), ++seq, 20));
  ASSERT_TRUE(live.waitRecords(2)) << daemon.err();
  EXPECT_EQ((Strings{"accept 1 session=0", "address remote=10.0.0.9 session=0"}), live.records());
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), ++seq, 20));
}

// One connection logs in for call A (modem 0), then for call B (modem 1),
// and sends A's accounting last; 127 more connections speak for A alone.
// A ends: B's replies and accounting still go through that connection, and
// the connection beyond the cap takes the place of one of A's others.
TEST_F(DialupCalls, AConnectionKeepsItsLiveCallWhenAnEarlierCallEnds) {
  constexpr size_t kCap = 128;
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm0")) << daemon.err();
  ASSERT_EQ("success", ask(modem(Kind::dsp), 5, 22));
  ASSERT_EQ("success", ask(connect(21), 6, 22));
  ASSERT_NE(0, startedWith(kPppd, "/dev/mdm1")) << daemon.err();

  AuthPeer both(authPort);
  ASSERT_TRUE(both.connected());
  ASSERT_TRUE(both.send(authLogin(0, "a", "s3cret")));
  ASSERT_TRUE(hears(authLine("a", 20))) << ::testing::PrintToString(heard);
  ASSERT_TRUE(both.send(authLogin(1, "b", "s3cret")));
  ASSERT_TRUE(hears(authLine("b", 22))) << ::testing::PrintToString(heard);
  ASSERT_TRUE(both.send(authAccounting(0, 1)));
  std::vector<std::unique_ptr<AuthPeer>> others;
  for (size_t i = 1; i < kCap; ++i) {
    others.push_back(std::make_unique<AuthPeer>(authPort));
    ASSERT_TRUE(others.back()->connected()) << i;
    ASSERT_TRUE(others.back()->send(authAccounting(0, static_cast<uint32_t>(1 + i)))) << i;
  }
  ASSERT_TRUE(systest::eventually([&] {
    listen();
    return heardWith("acct").size() == kCap;
  })) << heardWith("acct").size() << " " << daemon.err();
  Strings const acct = heardWith("acct");
  EXPECT_EQ(kCap, static_cast<size_t>(std::count_if(acct.begin(), acct.end(), [](std::string const& m) {
              return m.size() > 8 && m.compare(m.size() - 8, 8, " slot=20") == 0;
            }))) << ::testing::PrintToString(acct);
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 7, 20));

  AuthPeer newcomer(authPort);
  ASSERT_TRUE(newcomer.connected());
  EXPECT_TRUE(systest::eventually([&] { return others.front()->closed(); })) << daemon.err();
  EXPECT_EQ(1u, systest::count(daemon.err(), " serves no call: closed for a new connection from ")) << daemon.err();
  EXPECT_FALSE(both.closed());

  EXPECT_EQ("success", ask(modemActivate("10.0.0.7"), 8, 22));
  ASSERT_TRUE(both.waitRecords(2)) << daemon.err();
  EXPECT_EQ((Strings{"accept 1 session=1", "address remote=10.0.0.7 session=1"}), both.records());
  ASSERT_TRUE(both.send(authAccounting(1, 4242)));
  EXPECT_TRUE(systest::eventually([&] {
    listen();
    return heardWith("octetsIn { low 4242, high 0 }").size() == 1;
  })) << ::testing::PrintToString(heard) << daemon.err();
  EXPECT_EQ(Strings{"modemProceeding : acct : { octetsOut { low 0, high 0 }, octetsIn { low 4242, high 0 }, "
                    "packetsOut { low 0, high 0 }, packetsIn { low 0, high 0 }, time { low 0, high 0 } } slot=22"},
            heardWith("low 4242"));
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 9, 22));
}

// 128 connections of an ended call stay open. Call after call takes modem
// 0; the idlest of those connections has a login for it on its way when a
// connection beyond the cap comes: the whole login sent just before the
// connect (so that both are mostly read in one pass), or its first 20
// bytes already at the daemon. The login reaches its call and its
// connection stays; the next idlest makes room.
enum class OnItsWay { wholeLogin, halfLogin };

class LoginOnItsWay : public DialupCalls, public ::testing::WithParamInterface<OnItsWay> {};

TEST_P(LoginOnItsWay, KeepsItsConnectionAtTheCap) {
  constexpr size_t kCap = 128;
  constexpr int kTries = 4;
  OnItsWay const way = GetParam();
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(modem(Kind::dsp), 2, 20));
  ASSERT_EQ("success", ask(connect(19), 3, 20));
  int ppp = startedWith(kPppd, "/dev/mdm0");
  ASSERT_NE(0, ppp) << daemon.err();
  std::vector<std::unique_ptr<AuthPeer>> peers;
  for (size_t i = 0; i < kCap; ++i) {
    peers.push_back(std::make_unique<AuthPeer>(authPort));
    ASSERT_TRUE(peers.back()->connected()) << i;
    ASSERT_TRUE(peers.back()->send(authAccounting(0, static_cast<uint32_t>(i)))) << i;
  }
  ASSERT_TRUE(systest::eventually([&] {
    listen();
    return heardWith("acct").size() == kCap;
  })) << heardWith("acct").size() << " " << daemon.err();

  long long seq = 10;
  long long slot = 20;
  std::vector<std::unique_ptr<AuthPeer>> newcomers;
  for (int k = 0; k < kTries; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ("success", ask(systest::null(Cmd::destroy), ++seq, slot));
    ASSERT_TRUE(standins->waitFor(kPppd, ppp, "exit ")) << daemon.err();
    slot += 2;
    std::vector<int> const before = standins->pids(kPppd);
    ASSERT_EQ("success", ask(modem(Kind::dsp), ++seq, slot));
    ASSERT_EQ("success", ask(connect(19), ++seq, slot));
    ppp = startedWith(kPppd, "/dev/mdm0", before);
    ASSERT_NE(0, ppp) << daemon.err();

    // Each try's login connection is live while its call runs and idlest
    // but one of the ended calls' connections after it; so the 2k-th is
    // idlest now and the one after it makes room.
    AuthPeer& idlest = *peers[2 * k];
    AuthPeer& next = *peers[2 * k + 1];
    std::string const user = "u" + std::to_string(k);
    std::string const login = authLogin(0, user, "s3cret");
    if (way == OnItsWay::halfLogin) {
      ASSERT_TRUE(idlest.send(login.substr(0, 20)));
      // A round trip to the daemon: the bytes, there before it, are read.
      Strings const got = systest::ask(controller, systest::null(Cmd::query), ++seq, -1);
      heard.insert(heard.end(), got.begin(), got.end());
      ASSERT_EQ(1, std::count(got.begin(), got.end(), "success seq=" + std::to_string(seq)));
    } else {
      ASSERT_TRUE(idlest.send(login));
    }
    newcomers.push_back(std::make_unique<AuthPeer>(authPort));
    ASSERT_TRUE(newcomers.back()->connected());
    EXPECT_TRUE(systest::eventually([&] { return next.closed(); })) << daemon.err();
    if (way == OnItsWay::halfLogin) {
      ASSERT_TRUE(idlest.send(login.substr(20)));
    }
    EXPECT_TRUE(hears(authLine(user, slot))) << ::testing::PrintToString(heard) << daemon.err();
    EXPECT_FALSE(idlest.closed());
    EXPECT_EQ(static_cast<size_t>(k + 1),
              systest::count(daemon.err(), " serves no call: closed for a new connection from "))
        << daemon.err();
  }
}

INSTANTIATE_TEST_SUITE_P(Cap, LoginOnItsWay, ::testing::Values(OnItsWay::wholeLogin, OnItsWay::halfLogin),
                         [](::testing::TestParamInfo<OnItsWay> const& info) {
                           return std::string(info.param == OnItsWay::wholeLogin ? "WholeLogin" : "HalfLogin");
                         });

// A fax program runs on modem 0 while a PPP call comes: the call gets modem
// 1 and each trunk's line is fed from its own call's modem. Modem 0 goes
// back to the driver only once the program has ended and its slot is gone:
// the receiver's slot goes first, the transfer's program ends first.
class FaxProgramModem : public DialupCalls, public ::testing::WithParamInterface<Kind> {};

TEST_P(FaxProgramModem, IsNoOtherCallsWhileTheProgramRuns) {
  Kind const fax = GetParam();
  const char* const program = fax == Kind::faxTransfer ? kFax : kFaxReceiver;
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(trunk(0, 2), 2, 21));
  ASSERT_EQ("success", ask(modem(fax), 3, 20));
  ASSERT_EQ("success", ask(connect(19), 4, 20));
  ASSERT_EQ("success", ask(connect(20), 5, 19));
  int const faxPid = startedWith(program, "0");
  ASSERT_NE(0, faxPid) << daemon.err();
  Strings const faxArgs = standins->argv(program, faxPid);
  ASSERT_LE(3u, faxArgs.size());
  EXPECT_EQ((Strings{"-m", "0"}), Strings(faxArgs.begin() + 1, faxArgs.begin() + 3));

  // A PPP call meanwhile: modem 1, its line fed from modem 1 alone.
  ASSERT_EQ("success", ask(modem(Kind::dsp), 6, 22));
  ASSERT_EQ("success", ask(connect(21), 7, 22));
  EXPECT_EQ("success", ask(connect(22), 8, 21));
  int const ppp = startedWith(kPppd, "file");
  ASSERT_NE(0, ppp) << daemon.err();
  EXPECT_EQ("/dev/mdm1", standins->argv(kPppd, ppp).at(3));
  EXPECT_EQ("0 1", allocated());
  // Trunk 19's line from modem 0, trunk 21's from modem 1.
  EXPECT_EQ(1u, fedFrom(448)) << ::testing::PrintToString(sim("outputs /dev/hal"));
  EXPECT_EQ(1u, fedFrom(449)) << ::testing::PrintToString(sim("outputs /dev/hal"));
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 9, 22));
  EXPECT_TRUE(standins->waitFor(kPppd, ppp, "exit "));
  EXPECT_TRUE(systest::eventually([&] { return allocated() == "0"; })) << allocated();

  if (fax == Kind::faxReceiver) {
    // The slot goes, the program runs on: modem 0 stays its, and the next
    // call gets modem 1.
    EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 10, 20));
    ASSERT_EQ("success", ask(modem(Kind::dsp), 11, 22));
    ASSERT_EQ("success", ask(connect(21), 12, 22));
    int const next = startedWith(kPppd, "/dev/mdm1", {ppp});
    EXPECT_NE(0, next) << daemon.err();
    EXPECT_EQ("0 1", allocated());
    EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 13, 22));
    EXPECT_TRUE(systest::eventually([&] { return allocated() == "0"; })) << allocated();
    end(program, faxPid);
  } else {
    // The program ends, the slot stays: modem 0 is the slot's until it goes.
    end(program, faxPid);
    EXPECT_TRUE(hears("abort : " + std::to_string(143 << 8) + " slot=20")) << ::testing::PrintToString(heard);
    EXPECT_EQ("0", allocated());
    EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 13, 20));
  }
  EXPECT_TRUE(systest::eventually([&] { return allocated().empty(); })) << allocated();

  // Free again: the next call gets modem 0.
  ASSERT_EQ("success", ask(modem(Kind::dsp), 14, 22));
  ASSERT_EQ("success", ask(connect(21), 15, 22));
  EXPECT_NE(0, startedWith(kPppd, "/dev/mdm0")) << daemon.err();
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 16, 22));
}

INSTANTIATE_TEST_SUITE_P(Fax, FaxProgramModem, ::testing::Values(Kind::faxTransfer, Kind::faxReceiver),
                         [](::testing::TestParamInfo<Kind> const& info) {
                           return std::string(info.param == Kind::faxTransfer ? "Transfer" : "Receiver");
                         });

// A fax program that is not there: the slot's abort alone tells it, no
// page count, for a transfer (a missing execfile) and a receiver (its
// program missing from the root).
class MissingFaxProgram : public DialupCalls, public ::testing::WithParamInterface<Kind> {};

TEST_P(MissingFaxProgram, IsReportedByTheAbortAlone) {
  Kind const fax = GetParam();
  if (fax == Kind::faxReceiver) std::filesystem::remove(daemon.root() + kFaxReceiver);
  ASSERT_EQ("success", ask(trunk(0, 1), 1, 19));
  ASSERT_EQ("success", ask(modem(fax, fax == Kind::faxTransfer ? "/usr/local/sbin/nofax" : ""), 2, 20));
  ASSERT_EQ("success", ask(connect(19), 3, 20));
  EXPECT_TRUE(hears("abort : " + std::to_string(237 << 8) + " slot=20")) << ::testing::PrintToString(heard)
                                                                          << daemon.err();
  listen();
  EXPECT_EQ(Strings{}, heardWith("modemProceeding")) << ::testing::PrintToString(heard);
  EXPECT_EQ(0u, systest::count(daemon.out() + daemon.err(), "pages received"));
  EXPECT_TRUE(daemon.waitError("dsp-modem: fax program not started.\n")) << daemon.err();
  EXPECT_EQ("success", ask(systest::null(Cmd::destroy), 4, 20));
}

INSTANTIATE_TEST_SUITE_P(Fax, MissingFaxProgram, ::testing::Values(Kind::faxTransfer, Kind::faxReceiver),
                         [](::testing::TestParamInfo<Kind> const& info) {
                           return std::string(info.param == Kind::faxTransfer ? "Transfer" : "Receiver");
                         });

}  // namespace
