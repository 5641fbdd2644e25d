// E1Ctl behind a real command server and a test controller over loopback, on
// the simulated maintenance and CAS drivers and the manual clock: the trunk
// status reports, the TCLK mask, the CAS commands and the received bits, and
// what happens when the drivers are missing or fail.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "core/DriverRetry.h"
#include "core/ReadPace.h"
#include "hardware/E1CasDevice.h"
#include "hardware/E1Ctl.h"
#include "hardware/MaintenanceDevice.h"
#include "sim/Board.h"
#include "sim/E1CasModel.h"
#include "sim/MaintenanceModel.h"
#include "tests/hardware/LinesTest.h"

namespace {

using linestest::exchange;
using linestest::without;
using Cas = Sim::E1CasModel;
using Maint = Sim::MaintenanceModel;
using Lines = std::vector<std::string>;

std::unique_ptr<Sim::Board> makeBoard() {
  auto b = std::make_unique<Sim::Board>();
  b->add(std::make_unique<Maint>());
  b->add(std::make_unique<Cas>());
  return b;
}

LGCP::Command trunkCfg(int trunk, LGCP::TrunkMode::NamedNumber mode) {
  LGCP::Command command;
  LGCP::TrunkCfg& cfg = command.select_trunkCfg();
  cfg.set_trunk(trunk);
  cfg.set_mode(mode);
  return command;
}

using CasCmd = LGCP::CasCommandSignal::Id;

// An "ioctl" of the cas alternative; bits go to the alternatives that carry them.
LGCP::Command casCommand(int path, int timeslot, CasCmd cmd, int bits = 0) {
  LGCP::Command command;
  LGCP::CasCommand& c = command.select_ioctl().select_cas();
  c.get_channel().set_path(path);
  c.get_channel().set_timeslot(timeslot);
  LGCP::CasCommandSignal& s = c.get_cmd();
  s = LGCP::CasCommandSignal(cmd);
  if (auto v = dynamic_cast<ASN1::INTEGER*>(s.getSelection())) v->setValue(bits);
  return command;
}
LGCP::Command casOpen(int path, int ts, int bits) { return casCommand(path, ts, CasCmd::open, bits); }
LGCP::Command casClose(int path, int ts) { return casCommand(path, ts, CasCmd::close); }
LGCP::Command casSet(int path, int ts, int bits) { return casCommand(path, ts, CasCmd::set, bits); }
LGCP::Command casGet(int path, int ts) { return casCommand(path, ts, CasCmd::get); }

std::string status(int trunk, const char* state, int slips = 0, int bf = 0, int carrier = 0, int ais = 0, int rai = 0) {
  return "trunkStatus{" + std::to_string(trunk) + "," + state + ",slips=" + std::to_string(slips) + "," +
         std::to_string(bf) + "," + std::to_string(carrier) + "," + std::to_string(ais) + "," + std::to_string(rai) +
         ",e1}";
}
std::string cas(int t, int ts, int rx, int tx) {
  return "cas{" + std::to_string(t) + "," + std::to_string(ts) + "," + std::to_string(rx) + "," + std::to_string(tx) +
         "}";
}
Lines normalStatus() { return {status(0, "normal"), status(1, "normal"), status(2, "normal"), status(3, "normal")}; }

Cas::Call failed(Cas::Call c, int err) {
  c.result = -1;
  c.error = err;
  return c;
}

class E1Test : public ::testing::Test {
 protected:
  E1Test()
      : board_(makeBoard()),
        installed_(*board_),
        maint(board_->model<Maint>(Maint::kPath)),
        casDev(board_->model<Cas>(Cas::kPath)),
        e1(ctl.addService<E1Ctl>()) {}

  // The controller connects; the trunk reports of the connect are taken.
  Lines start(size_t reports = 4) {
    ctl.activate();
    ctl.connect();
    return linestest::showAll(ctl.frames(reports));
  }

  // Without the maintenance device: only CAS traffic reaches the controller.
  void startCasOnly() {
    maint.setPresent(false);
    start(0);
  }

  // The next n signals but the status reports, the loop running as long as
  // they take; fewer when ten rounds of status reports came without one.
  Lines casSignals(size_t n) {
    Lines got;
    for (int quiet = 0; got.size() < n && quiet < 10;) {
      Lines more = without(linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; }), "trunkStatus");
      if (more.empty() && ::testing::Test::HasFailure()) break;  // none came in time
      quiet = more.empty() ? quiet + 1 : 0;
      got.insert(got.end(), more.begin(), more.end());
    }
    return got;
  }

  // A command's exchange without the status reports of the poll.
  Lines cmd(LGCP::Command const& c, long long seq) { return without(exchange(ctl, c, seq), "trunkStatus"); }

  // The E1_GET_STATUS requests, one entry per status round: its time and
  // the trunks asked, in order.
  std::vector<std::pair<uint32_t, std::vector<int64_t>>> polls() const {
    std::vector<std::pair<uint32_t, std::vector<int64_t>>> out;
    for (Sim::Request const& r : maint.requests(Sim::RequestKind::Ioctl)) {
      Maint::Call c = Maint::decode(r);
      if (c.op != Maint::Op::GetStatus) continue;
      if (out.empty() || c.value == 0 || out.back().first != r.when) out.push_back({r.when, {}});
      out.back().second.push_back(c.value);
    }
    return out;
  }

  std::unique_ptr<Sim::Board> board_;
  Sim::Board::Installer installed_;
  Maint& maint;
  Cas& casDev;
  ctltest::CtrlSrvLoop ctl;
  E1Ctl& e1;
};

// ---- trunk status and TCLK -------------------------------------------------

TEST_F(E1Test, ConnectReportsTheFourTrunksWritesTclkZeroAndOpensCas) {
  maint.status(1) = {3, 1, 2, 4, 5, ACP::TrunkState::lossCarrier};
  maint.status(3).state = ACP::TrunkState::disabled;

  EXPECT_EQ(
      (Lines{status(0, "normal"), status(1, "lossCarrier", 3, 1, 2, 4, 5), status(2, "normal"), status(3, "disabled")}),
      start());

  EXPECT_EQ((std::vector<Maint::Call>{Maint::getStatus(0), Maint::getStatus(1), Maint::getStatus(2),
                                      Maint::getStatus(3), Maint::setTclk(0)}),
            maint.calls());
  auto opens = maint.requests(Sim::RequestKind::Open);
  ASSERT_EQ(1u, opens.size());
  EXPECT_EQ(O_RDWR, static_cast<int>(opens[0].number) & O_ACCMODE);
  EXPECT_TRUE(opens[0].number & O_NONBLOCK);
  // The status record: the trunk big-endian at offset 0, the rest zero.
  std::vector<uint8_t> record(80, 0);
  record[3] = 2;
  EXPECT_EQ(record, maint.requests(Sim::RequestKind::Ioctl)[2].bytes);

  std::string log = ctl.output.log();
  EXPECT_NE(std::string::npos, log.find("E1: TCLT = 0x0\n"));
  EXPECT_LT(log.find("E1: TCLT = 0x0\n"), log.find("E1: cas interface opened!\n"));
  auto casOpens = casDev.requests(Sim::RequestKind::Open);
  ASSERT_EQ(1u, casOpens.size());
  EXPECT_EQ(O_RDWR, static_cast<int>(casOpens[0].number) & O_ACCMODE);
  EXPECT_TRUE(casOpens[0].number & O_NONBLOCK);
  EXPECT_TRUE(e1.casEvent().descriptor());
  EXPECT_EQ("E1/Cas", e1.casEvent().event_name());
  EXPECT_EQ(POLLIN, e1.casEvent().events());
  EXPECT_EQ("", ctl.output.err());
}

// One poll a second from the connect on; a lost link does not stop it and a
// new connect replaces it, so there is never more than one.
TEST_F(E1Test, StatusPollRunsEverySecondAcrossReconnects) {
  start();
  ctl.loop.advance(3000);
  Lines more = linestest::showAll(ctl.client.receiveAll(20));
  ASSERT_GE(more.size(), 12u);
  EXPECT_EQ(normalStatus(), Lines(more.begin(), more.begin() + 4));

  ctl.client.close();
  ASSERT_TRUE(ctl.loop.until([&] { return !ctl.connected(); }, 5000));
  size_t before = polls().size();
  ctl.loop.advance(2000);
  EXPECT_GE(polls().size(), before + 2);

  ctl.connect();
  ctl.loop.advance(3500);

  // Four trunks a poll, polls a second apart but for the one at the
  // reconnect: a second poll chain would show as more short gaps.
  auto groups = polls();
  int shortGaps = 0;
  uint32_t previous = groups.front().first;
  for (auto const& g : groups) {
    EXPECT_EQ((std::vector<int64_t>{0, 1, 2, 3}), g.second) << "at " << g.first;
    if (&g != &groups.front() && g.first - previous != 1000) ++shortGaps;
    previous = g.first;
  }
  EXPECT_LE(shortGaps, 1);
  EXPECT_GE(groups.size(), 10u);
}

TEST_F(E1Test, TrunkCfgSetsTheTclkMaskAndIsAnsweredSuccess) {
  start();
  struct Case {
    int trunk;
    LGCP::TrunkMode::NamedNumber mode;
    uint32_t mask;
    bool written;
  };
  const Case cases[] = {
      {2, LGCP::TrunkMode::slave, 0x4, true},
      {0, LGCP::TrunkMode::slave, 0x5, true},
      {2, LGCP::TrunkMode::master, 0x1, true},
      {-1, LGCP::TrunkMode::slave, 0x1, false},
      // No bit for these: ignored like a negative trunk.
      {32, LGCP::TrunkMode::slave, 0x1, false},
      {40, LGCP::TrunkMode::master, 0x1, false},
      {31, LGCP::TrunkMode::slave, 0x80000001, true},
  };
  int seq = 10;
  for (Case const& c : cases) {
    SCOPED_TRACE("trunk " + std::to_string(c.trunk));
    ctl.output.clear();
    size_t writes = maint.tclkWrites();
    EXPECT_EQ((Lines{"success seq=" + std::to_string(seq)}), cmd(trunkCfg(c.trunk, c.mode), seq));
    ++seq;
    EXPECT_EQ(c.mask, maint.tclk());
    EXPECT_EQ(writes + (c.written ? 1 : 0), static_cast<size_t>(maint.tclkWrites()));
    std::ostringstream line;
    line << "E1: TCLT = 0x" << std::hex << c.mask << "\n";
    EXPECT_EQ(c.written ? line.str() : "", ctl.output.log());
  }
  EXPECT_EQ(0x80000001u, e1.tclk());

  // A new controller starts over from 0.
  ctl.client.close();
  ASSERT_TRUE(ctl.loop.until([&] { return !ctl.connected(); }, 5000));
  ctl.connect();
  ASSERT_TRUE(ctl.loop.until([&] { return maint.tclk() == 0; }, 5000));
  EXPECT_EQ(0u, e1.tclk());
}

TEST_F(E1Test, StateBeyondTheProtocolsRangeIsReportedUnknown) {
  maint.status(0).state = 7;
  maint.status(2).state = 0xFFFFFFFF;
  EXPECT_EQ((Lines{status(0, "unknown"), status(1, "normal"), status(2, "unknown"), status(3, "normal")}), start());
  EXPECT_EQ("", ctl.output.err());
}

// ---- CAS commands --------------------------------------------------------

TEST_F(E1Test, CasOpenOpensTheTrunkOnceThenTheChannel) {
  start();
  casDev.setReceived(1, 5, 0x9);  // the line's bits before the channel is opened

  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 9, 15), "success seq=7"}), cmd(casOpen(1, 5, 0x1F), 7));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::openTrunk(1), Cas::channelOpen(1, 5, 15), Cas::get(1, 5)}), casDev.calls());
  // CAS_CHANNEL {trunk 1, timeslot 5, rx 0, tx 0xF, padding, open}, big-endian.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 5, 0, 0x0F, 0, 0, 0, 0, 0, 0}),
            casDev.requests(Sim::RequestKind::Ioctl)[1].bytes);
  EXPECT_NE(std::string::npos, ctl.output.log().find("E1: open cas signalling on trunk(1) - ok\n"));
  EXPECT_TRUE(e1.casTrunkOpen(1));

  // The trunk is open: its outcome is 0 without a request.
  casDev.clearRequests();
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 6, 0, 2), "success seq=8"}), cmd(casOpen(1, 6, 0x2), 8));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::channelOpen(1, 6, 2), Cas::get(1, 6)}), casDev.calls());

  // "set" takes the same road as "open".
  casDev.clearRequests();
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 9, 3), "success seq=9"}), cmd(casSet(1, 5, 0x13), 9));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::channelOpen(1, 5, 3), Cas::get(1, 5)}), casDev.calls());
}

TEST_F(E1Test, CasOpenOnTimeslot0Or16OpensOnlyTheTrunk) {
  start();
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), "success seq=1"}), cmd(casOpen(1, 16, 0xF), 1));
  EXPECT_EQ((Lines{cas(2, 0, 0, 0), "success seq=2"}), cmd(casOpen(2, 0, 0xF), 2));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::openTrunk(1), Cas::openTrunk(2)}), casDev.calls());
}

TEST_F(E1Test, CasCloseOfChannelsAndTrunks) {
  start();
  // Not open: nothing at all, but answered.
  EXPECT_EQ((Lines{"success seq=1"}), cmd(casClose(1, 0), 1));
  EXPECT_TRUE(casDev.calls().empty());

  cmd(casOpen(1, 5, 0x1), 2);
  casDev.clearRequests();
  EXPECT_EQ((Lines{cas(1, 5, -1, 1), "success seq=3"}), cmd(casClose(1, 5), 3));
  EXPECT_EQ((Lines{"success seq=4"}), cmd(casClose(1, 16), 4));
  EXPECT_EQ((Lines{cas(1, 0, 1, 0), "success seq=5"}), cmd(casClose(1, 0), 5));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::channelClose(1, 5), Cas::closeTrunk(1)}), casDev.calls());
  EXPECT_FALSE(e1.casTrunkOpen(1));
  EXPECT_FALSE(casDev.trunkOpen(1));

  // A closed trunk takes no get and no close.
  casDev.clearRequests();
  EXPECT_EQ((Lines{"success seq=6"}), cmd(casGet(1, 5), 6));
  EXPECT_EQ((Lines{"success seq=7"}), cmd(casClose(1, 0), 7));
  EXPECT_TRUE(casDev.calls().empty());
}

TEST_F(E1Test, CasGetReportsTheChannelsBits) {
  startCasOnly();
  cmd(casOpen(0, 1, 0x5), 1);
  casDev.setReceived(0, 1, 0xA);
  linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; });
  casDev.clearRequests();
  EXPECT_EQ((Lines{cas(0, 1, 10, 5), "success seq=2"}), cmd(casGet(0, 1), 2));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::get(0, 1)}), casDev.calls());
}

// Commands the service answers without touching a trunk.
TEST_F(E1Test, CasCommandsBeyondTrunk3AndOtherIoctlsDoNothingButAreAnswered) {
  start();
  const LGCP::Command commands[] = {
      casOpen(4, 5, 1),
      casClose(4, 0),
      casGet(4, 5),
      casSet(4, 5, 1),
      casOpen(-1, 5, 1),
      LGCP::Command(LGCP::Command::Id::ioctl, new LGCP::IoctlParams(LGCP::IoctlParams::Id::deactivateRecord)),
  };
  int seq = 20;
  for (LGCP::Command const& c : commands) {
    EXPECT_EQ((Lines{"success seq=" + std::to_string(seq)}), cmd(c, seq));
    ++seq;
  }
  EXPECT_TRUE(casDev.calls().empty());
}

TEST_F(E1Test, ReceivedBitsBecomeCasSignalsWithoutSlot) {
  startCasOnly();
  cmd(casOpen(3, 7, 0x1), 1);
  casDev.raise(std::vector<uint8_t>{0, 0, 0, 3, 0});  // not a whole record: ignored
  casDev.setReceived(3, 7, 0x6);
  Lines got = linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; });
  EXPECT_EQ((Lines{cas(3, 7, 6, 1)}), without(got, "trunkStatus"));
  auto reads = casDev.requests(Sim::RequestKind::Read);
  ASSERT_EQ(2u, reads.size());
  EXPECT_EQ(5, reads[0].result);
  EXPECT_EQ(12, reads[1].result);
  EXPECT_TRUE(e1.casOpen());
}

// Every failed CAS request reaches the controller in the rx field.
TEST_F(E1Test, FailedCasRequestsAreReportedInRx) {
  start();
  casDev.failRequest(E1Cas::CAS_OPEN_TRUNK, EIO);
  EXPECT_EQ((Lines{cas(1, 0, -1, 0), "success seq=1"}), cmd(casOpen(1, 5, 1), 1));
  EXPECT_NE(std::string::npos, ctl.output.log().find("E1: open cas signalling on trunk(1) - fail(-1)\n"));
  EXPECT_FALSE(e1.casTrunkOpen(1));
  EXPECT_EQ((std::vector<Cas::Call>{failed(Cas::openTrunk(1), EIO)}), casDev.calls());

  casDev.clearRequests();
  casDev.failRequest(E1Cas::CAS_CHANNEL, EBUSY);
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, -1, 0), "success seq=2"}), cmd(casOpen(1, 5, 1), 2));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::openTrunk(1), failed(Cas::channelOpen(1, 5, 1), EBUSY)}), casDev.calls());

  casDev.clearRequests();
  casDev.failRequest(E1Cas::CAS_GET, EIO);
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, -1, 0), "success seq=3"}), cmd(casOpen(1, 5, 1), 3));
  casDev.failRequest(E1Cas::CAS_GET, EIO);
  EXPECT_EQ((Lines{cas(1, 5, -1, 0), "success seq=4"}), cmd(casGet(1, 5), 4));

  casDev.failRequest(E1Cas::CAS_CHANNEL, EIO);
  EXPECT_EQ((Lines{cas(1, 5, -1, 0), "success seq=5"}), cmd(casClose(1, 5), 5));
  casDev.failRequest(E1Cas::CAS_CLOSE_TRUNK, EIO);
  EXPECT_EQ((Lines{cas(1, 0, -1, 0), "success seq=6"}), cmd(casClose(1, 0), 6));
  EXPECT_TRUE(e1.casTrunkOpen(1));  // still open: a later close goes to the driver again
  EXPECT_EQ((Lines{cas(1, 0, 1, 0), "success seq=7"}), cmd(casClose(1, 0), 7));
  EXPECT_EQ("", ctl.output.err());
}

// Not reached by the controller: set with a get, and the clock source.
TEST_F(E1Test, HandleCasSetAndSelectSource) {
  startCasOnly();
  cmd(casOpen(2, 9, 0x1), 1);
  casDev.setReceived(2, 9, 0x4);
  linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; });
  casDev.clearRequests();

  e1.HandleCasSet(cas_channel::make(2, 9), 0x1A);
  Lines got = linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; });
  EXPECT_EQ((Lines{cas(2, 9, 4, 10)}), without(got, "trunkStatus"));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::set(2, 9, 10), Cas::get(2, 9)}), casDev.calls());

  casDev.failRequest(E1Cas::CAS_SET, EIO);
  e1.HandleCasSet(cas_channel::make(2, 9), 0x1);
  got = linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 1; });
  EXPECT_EQ((Lines{cas(2, 9, -1, 0)}), without(got, "trunkStatus"));

  maint.setPresent(true);
  e1.select_source(3);
  EXPECT_EQ(3, maint.source());
  maint.failRequest(Maintenance::E1_SELECT_SOURCE, EIO);
  e1.select_source(4);
  EXPECT_EQ("fail to set clock source\n", ctl.output.err());

  LGCP::CasChannel ch;
  Assign(ch, cas_channel::make(3, 17));
  EXPECT_EQ(3, ch.get_path().getValue());
  EXPECT_EQ(17, ch.get_timeslot().getValue());
}

// ---- missing and failing drivers ---------------------------------------

TEST_F(E1Test, MissingMaintenanceDeviceIsSilentAndRetriedEverySecond) {
  maint.setPresent(false);
  start(0);
  // No framer took the mask: an error, and nothing kept.
  EXPECT_EQ((Lines{"error:" + std::to_string(LGCP::ErrorCause::internal) + " seq=1"}),
            exchange(ctl, trunkCfg(1, LGCP::TrunkMode::slave), 1));
  EXPECT_EQ(0x0u, e1.tclk());
  EXPECT_TRUE(maint.calls().empty());
  EXPECT_EQ("", ctl.output.err());
  EXPECT_EQ(std::string::npos, ctl.output.log().find("TCLT"));
  // CAS does not need it.
  EXPECT_EQ((Lines{cas(0, 0, 0, 0), "success seq=2"}), exchange(ctl, casOpen(0, 0, 0), 2));

  size_t opens = maint.requests(Sim::RequestKind::Open).size();
  ctl.loop.advance(2000);
  EXPECT_GE(maint.requests(Sim::RequestKind::Open).size(), opens + 2);
  EXPECT_TRUE(ctl.client.receiveAll(20).empty());

  maint.setPresent(true);
  Lines got = linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 4; });
  EXPECT_EQ(normalStatus(), Lines(got.begin(), got.begin() + 4));
  EXPECT_TRUE(e1.maintenanceOpen());
}

TEST_F(E1Test, StatusReadFailureSkipsThatTrunkWithALogLine) {
  maint.failStatus(2, EIO);
  EXPECT_EQ((Lines{status(0, "normal"), status(1, "normal"), status(3, "normal")}), start(3));
  EXPECT_EQ("E1: synchronization status read fail, trunk = 2 cause = Input/output error\n", ctl.output.err());
  // The next poll has it again.
  Lines got = linestest::collectUntil(ctl, [&] { return ctl.client.framesReady() >= 4; });
  EXPECT_EQ(normalStatus(), Lines(got.begin(), got.begin() + 4));
}

TEST_F(E1Test, TclkWriteFailureIsLoggedAndTheNextCfgWritesAgain) {
  maint.failRequest(Maintenance::E1_SET_TCLK, EIO);
  start();
  EXPECT_EQ("E1: fail to set TCLK [cause=Input/output error]\n", ctl.output.err());
  EXPECT_EQ(std::string::npos, ctl.output.log().find("TCLT"));
  EXPECT_EQ((Lines{"success seq=1"}), cmd(trunkCfg(2, LGCP::TrunkMode::slave), 1));
  EXPECT_NE(std::string::npos, ctl.output.log().find("E1: TCLT = 0x4\n"));
}

// A mask the framer refuses is answered with an error and not kept: the
// daemon's mask stays the one the framer holds, so a later setting of
// another trunk carries only what the framer took, and a new controller's
// reset that the framer refuses keeps the mask as well.
TEST_F(E1Test, ATclkMaskTheFramerRefusesIsAnsweredAnErrorAndNotKept) {
  start();
  struct Step {
    int trunk;
    LGCP::TrunkMode::NamedNumber mode;
    bool refused;
    uint32_t mask;  // what the framer and the daemon hold after
  };
  const Step steps[] = {
      {2, LGCP::TrunkMode::slave, false, 0x4},  {0, LGCP::TrunkMode::slave, true, 0x4},
      {1, LGCP::TrunkMode::slave, false, 0x6},  {2, LGCP::TrunkMode::master, true, 0x6},
      {2, LGCP::TrunkMode::master, false, 0x2},
  };
  int seq = 1;
  for (Step const& s : steps) {
    SCOPED_TRACE("trunk " + std::to_string(s.trunk) + (s.refused ? ", refused" : ""));
    if (s.refused) maint.failRequest(Maintenance::E1_SET_TCLK, EIO);
    const std::string answer = s.refused ? "error:" + std::to_string(LGCP::ErrorCause::internal) : "success";
    EXPECT_EQ((Lines{answer + " seq=" + std::to_string(seq)}), cmd(trunkCfg(s.trunk, s.mode), seq));
    ++seq;
    EXPECT_EQ(s.mask, maint.tclk());
    EXPECT_EQ(s.mask, e1.tclk());
  }

  // A new controller's reset to 0, refused: the mask stays what the framer holds.
  ctl.client.close();
  ASSERT_TRUE(ctl.loop.until([&] { return !ctl.connected(); }, 5000));
  maint.failRequest(Maintenance::E1_SET_TCLK, EIO);
  ctl.output.clear();
  ctl.connect();
  ASSERT_TRUE(ctl.loop.until([&] { return ctl.output.err().find("fail to set TCLK") != std::string::npos; }, 5000));
  EXPECT_EQ(0x2u, maint.tclk());
  EXPECT_EQ(0x2u, e1.tclk());
}

TEST_F(E1Test, MissingCasDeviceLeavesCommandsAnsweredAndIsRetried) {
  casDev.setPresent(false);
  start();
  EXPECT_EQ((Lines{"success seq=1"}), cmd(casOpen(1, 5, 1), 1));
  EXPECT_EQ(std::string::npos, ctl.output.log().find("cas interface opened!"));
  EXPECT_FALSE(e1.casOpen());
  size_t tries = casDev.requests(Sim::RequestKind::Open).size();
  EXPECT_GE(tries, 2u);  // the connect and the command
  ctl.loop.advance(1000);
  EXPECT_GT(casDev.requests(Sim::RequestKind::Open).size(), tries);

  casDev.setPresent(true);
  casDev.failNext(Sim::RequestKind::Open, EACCES);  // refused once more
  ASSERT_TRUE(ctl.loop.until([&] { return casDev.requests(Sim::RequestKind::Open).back().error == EACCES; }));
  EXPECT_FALSE(e1.casOpen());
  ASSERT_TRUE(ctl.loop.until([&] { return e1.casOpen(); }));
  // Every second after the command.
  auto opens = casDev.requests(Sim::RequestKind::Open);
  for (size_t i = 2; i < opens.size(); ++i) EXPECT_EQ(1000u, opens[i].when - opens[i - 1].when) << i;
  EXPECT_EQ(1u, ctltest::count(ctl.output.log(), "E1: cas interface opened!\n"));
  // The open made while the device was missing is made now.
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 0, 1)}), casSignals(2));
  EXPECT_TRUE(casDev.channelOpen(1, 5));
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 0, 2), "success seq=2"}), cmd(casOpen(1, 5, 2), 2));
  EXPECT_EQ("", ctl.output.err());
}

// A device at end of file stays readable: the service must let go of it, or
// the loop would spin. The driver gave up the trunks and channels of that
// descriptor: at the next poll the device is opened again, and each trunk
// and channel that was open is opened again with the transmit bits it last
// had and reported as an open reports it; a channel closed before is not.
TEST_F(E1Test, CasDeviceAtEndOfFileIsReopenedWithTheTrunksAndChannelsThatWereOpen) {
  start();
  cmd(casOpen(1, 5, 0x1), 1);
  cmd(casOpen(1, 7, 0x2), 2);
  cmd(casOpen(3, 2, 0x5), 3);
  cmd(casOpen(2, 0, 0x0), 4);
  cmd(casSet(1, 5, 0x9), 5);
  cmd(casClose(1, 7), 6);
  casDev.clearRequests();
  casDev.hangUp();
  ASSERT_TRUE(ctl.loop.until([&] { return !e1.casOpen(); }, 5000));
  EXPECT_FALSE(e1.casEvent().descriptor());
  EXPECT_EQ(1u, casDev.requests(Sim::RequestKind::Read).size());
  EXPECT_EQ("E1: cas interface closed [cause=end of file]\n", ctl.output.err());
  EXPECT_FALSE(casDev.trunkOpen(1));
  casDev.setReceived(1, 5, 0x3);  // while no trunk is open in the driver

  casDev.clearRequests();
  ASSERT_TRUE(ctl.loop.until([&] { return e1.casOpen(); }, 5000));
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 3, 9), cas(2, 0, 0, 0), cas(3, 0, 0, 0), cas(3, 2, 0, 5)}),
            casSignals(5));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::openTrunk(1), Cas::channelOpen(1, 5, 9), Cas::get(1, 5), Cas::openTrunk(2),
                                    Cas::openTrunk(3), Cas::channelOpen(3, 2, 5), Cas::get(3, 2)}),
            casDev.calls());
  EXPECT_EQ(1u, casDev.requests(Sim::RequestKind::Open).size());
  EXPECT_FALSE(casDev.channelOpen(1, 7));

  // The line's changes are reported again; the next command finds all open.
  casDev.setReceived(3, 2, 0xA);
  EXPECT_EQ((Lines{cas(3, 2, 10, 5)}), casSignals(1));
  casDev.clearRequests();
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 7, 0, 4), "success seq=7"}), cmd(casOpen(1, 7, 0x4), 7));
  EXPECT_EQ((std::vector<Cas::Call>{Cas::channelOpen(1, 7, 4), Cas::get(1, 7)}), casDev.calls());
}

// While the device is away, a set, an open and a close are answered success
// with no request, and the restore brings back what the controller asked
// last: channel 1/5 was opened with bits 3 before.
TEST_F(E1Test, CasCommandsWhileTheDeviceIsAwayAreWhatTheRestoreOpens) {
  struct Case {
    const char* what;
    std::vector<LGCP::Command> away;
    std::vector<Cas::Call> restore;
    Lines signals;
  };
  using C = Cas;
  const Case cases[] = {
      {"a set of the channel", {casSet(1, 5, 0xA)}, {C::openTrunk(1), C::channelOpen(1, 5, 10), C::get(1, 5)},
       {cas(1, 0, 0, 0), cas(1, 5, 0, 10)}},
      {"an open of another channel",
       {casOpen(1, 9, 5)},
       {C::openTrunk(1), C::channelOpen(1, 5, 3), C::get(1, 5), C::channelOpen(1, 9, 5), C::get(1, 9)},
       {cas(1, 0, 0, 0), cas(1, 5, 0, 3), cas(1, 9, 0, 5)}},
      {"an open of a trunk and of timeslot 16 of another",
       {casOpen(2, 0, 0), casOpen(0, 16, 7)},
       {C::openTrunk(0), C::openTrunk(1), C::channelOpen(1, 5, 3), C::get(1, 5), C::openTrunk(2)},
       {cas(0, 0, 0, 0), cas(1, 0, 0, 0), cas(1, 5, 0, 3), cas(2, 0, 0, 0)}},
      {"a set of a channel on a closed trunk",
       {casSet(3, 4, 0x1F)},
       {C::openTrunk(1), C::channelOpen(1, 5, 3), C::get(1, 5), C::openTrunk(3), C::channelOpen(3, 4, 15), C::get(3, 4)},
       {cas(1, 0, 0, 0), cas(1, 5, 0, 3), cas(3, 0, 0, 0), cas(3, 4, 0, 15)}},
      {"an open then a close of a channel",
       {casOpen(1, 9, 5), casClose(1, 9)},
       {C::openTrunk(1), C::channelOpen(1, 5, 3), C::get(1, 5)},
       {cas(1, 0, 0, 0), cas(1, 5, 0, 3)}},
      {"a close of the trunk then an open of a channel",
       {casClose(1, 0), casOpen(1, 9, 5)},
       {C::openTrunk(1), C::channelOpen(1, 9, 5), C::get(1, 9)},
       {cas(1, 0, 0, 0), cas(1, 9, 0, 5)}},
      {"a close then a set of the channel, and trunk 4",
       {casClose(1, 5), casSet(1, 5, 6), casOpen(4, 1, 1)},
       {C::openTrunk(1), C::channelOpen(1, 5, 6), C::get(1, 5)},
       {cas(1, 0, 0, 0), cas(1, 5, 0, 6)}},
  };
  start();
  long long seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmd(casOpen(1, 5, 3), ++seq);
    casDev.setPresent(false);
    casDev.hangUp();
    ASSERT_TRUE(ctl.loop.until([&] { return !e1.casOpen(); }, 5000));
    casDev.clearRequests();
    for (LGCP::Command const& command : c.away) {
      ++seq;
      EXPECT_EQ((Lines{"success seq=" + std::to_string(seq)}), cmd(command, seq));
    }
    EXPECT_EQ(std::vector<Cas::Call>{}, casDev.calls());

    casDev.setPresent(true);
    ASSERT_TRUE(ctl.loop.until([&] { return e1.casOpen(); }, 5000));
    EXPECT_EQ(c.signals, casSignals(c.signals.size()));
    EXPECT_EQ(c.restore, casDev.calls());

    for (int t = 0; t < E1Ctl::kTrunks; ++t) cmd(casClose(t, 0), ++seq);
    casDev.clearRequests();
  }
}

// A trunk the reopened device refuses is reported as a failed open, and its
// channels are given up with it.
TEST_F(E1Test, ATrunkThatCannotBeOpenedAgainIsReportedAndDropped) {
  start();
  cmd(casOpen(1, 5, 0x1), 1);
  cmd(casOpen(2, 3, 0x2), 2);
  casDev.hangUp();
  ASSERT_TRUE(ctl.loop.until([&] { return !e1.casOpen(); }, 5000));
  casDev.clearRequests();
  casDev.failRequest(E1Cas::CAS_OPEN_TRUNK, EIO);
  EXPECT_EQ((Lines{cas(1, 0, -1, 0), cas(2, 0, 0, 0), cas(2, 3, 0, 2)}), casSignals(3));
  EXPECT_FALSE(e1.casTrunkOpen(1));
  EXPECT_FALSE(e1.casChannelOpen(1, 5));
  EXPECT_TRUE(e1.casChannelOpen(2, 3));
}

// Reads a signal interrupts on and on are a read error: the device is
// closed and opened again. A device reported readable while every read
// finds nothing rests after a few such reports, with one line, and stays
// open; its next record ends the stretch.
TEST_F(E1Test, CasReadsInterruptedOnAndOnCloseAndNothingToReadRests) {
  start();
  cmd(casOpen(1, 5, 1), 1);
  casDev.clearRequests();
  casDev.setReadError(EINTR);
  const int fd = e1.casEvent().descriptor().get();
  e1.OnUpdateCas(fd, POLLIN);
  EXPECT_FALSE(e1.casOpen());
  EXPECT_EQ("E1: cas interface closed [cause=Interrupted system call]\n", ctl.output.err());
  EXPECT_EQ(static_cast<size_t>(kInterruptRetries + 1), casDev.requests(Sim::RequestKind::Read).size());
  casDev.setReadError(0);
  ASSERT_TRUE(ctl.loop.until([&] { return e1.casOpen(); }, 5000));
  EXPECT_EQ((Lines{cas(1, 0, 0, 0), cas(1, 5, 0, 1)}), casSignals(2)) << "opened again";

  casDev.setReadError(EAGAIN);
  const int again = e1.casEvent().descriptor().get();
  for (unsigned i = 0; i + 1 < ReadPace::kIdlePasses; ++i) e1.OnUpdateCas(again, POLLIN);
  EXPECT_TRUE(e1.casEvent().is_attached());
  e1.OnUpdateCas(again, POLLIN);
  EXPECT_FALSE(e1.casEvent().is_attached()) << "resting";
  e1.OnUpdateCas(again, POLLIN);
  EXPECT_EQ(
      "E1: cas interface closed [cause=Interrupted system call]\n"
      "E1: cas interface: nothing to read though ready (Resource temporarily unavailable), resting\n",
      ctl.output.err());
  EXPECT_TRUE(e1.casOpen());
  casDev.setReadError(0);
  ASSERT_TRUE(ctl.loop.until([&] { return e1.casEvent().is_attached(); }, 5000)) << "the rest ends";
  casDev.setReceived(1, 5, 0x3);
  EXPECT_EQ((Lines{cas(1, 5, 3, 1)}), casSignals(1));
}

TEST_F(E1Test, CasReadErrorClosesTheDevice) {
  start();
  cmd(casOpen(1, 5, 1), 1);
  casDev.failNext(Sim::RequestKind::Read, EIO);
  casDev.setReceived(1, 5, 0x3);
  ASSERT_TRUE(ctl.loop.until([&] { return !e1.casOpen(); }, 5000));
  EXPECT_EQ("E1: cas interface closed [cause=Input/output error]\n", ctl.output.err());
  EXPECT_TRUE(ctl.loop.until([&] { return e1.casOpen(); }, 5000));
}

}  // namespace
