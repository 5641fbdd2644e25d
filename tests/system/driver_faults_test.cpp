// Slots whose driver descriptor fails, through the whole daemon and the
// sim's fault injection (a hang-up, failed reads that pass, reads that fail
// for good): an MCC slot and an ISDN link ride out a read error that
// passes; an ISDN D-channel slot whose channel dies gives it up and
// allocates a new one on the next "activate"; an MCC slot keeps its dead
// channel to itself, undoes its connections and says so; an RTP slot's
// events survive failed reads and stop only for a session that stays in
// error, at little cost to the daemon meanwhile; a radio slot whose
// extension session cannot start is refused, and one whose session fails
// is told by an "abort". No answer is success for work that is not done,
// and a descriptor that stays in error is not read on and on: the count of
// reads the sim records stays put over a run of controller round trips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/DeviceWatch.h"
#include "testing/Hex.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::connect;
using systest::null;
using systest::trunk;
using systest::userData;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Ioctl = LGCP::IoctlParams::Id;

constexpr const char* kMcc = "/dev/mcc/ctl";

// ---- commands ----------------------------------------------------------------------------

LGCP::Command isdn() {
  auto* params = new LGCP::CreateParams(Create::isdn);
  LGCP::IsdnParams& p = *params->get_isdn();
  p.set_type(LGCP::IsdnType::pri);
  p.set_trunk(1);
  p.set_log(0);
  p.get_side().select_user();
  return LGCP::Command(Cmd::create, params);
}

LGCP::Command mcc() {
  auto* p = new LGCP::MccParams;
  p->set_type(LGCP::MccType::transparent);
  p->set_mode(LGCP::MccMode::standard);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(Create::mcc, p));
}

LGCP::Command activate() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}

LGCP::Command pdEnable(int timeout) {
  auto* p = new LGCP::PDParams;
  p->set_timeout(timeout);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::pd_enable, p));
}

LGCP::Command encoderMode(LGCP::CodecMode::NamedNumber mode) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(Ioctl::encoder_mode, new LGCP::CodecMode(mode)));
}

LGCP::Command rtpSlot() { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); }

LGCP::Command radio(bool ed137) {
  return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree(), [ed137](TERM::RtpParams& r) {
    r.include_radio();
    if (!ed137) {
      r.get_radio().get_status().select_razu();
      return;
    }
    TERM::ED137RadioStatus& s = r.get_radio().get_status().select_ed_137();
    s.get_header().set_ptt(TERM::ED137RadioPTT::ptt_off);
    s.get_header().set_squ(TERM::ED137RadioSQU::squ_off);
  });
}

// An "rtpExt" ioctl of the dialect.
LGCP::Command rtpExt(bool ed137) {
  auto* params = new LGCP::IoctlParams(Ioctl::rtpExt);
  if (ed137) {
    TERM::ED137RadioModifier& m = params->get_rtpExt()->select_ed_137();
    m.get_addr().set_session_addr("10.0.0.7");
    m.get_addr().set_session_ssrc(77);
    TERM::ED137RadioHeader& h = m.get_params().select_rx().get_header();
    h.set_ptt(TERM::ED137RadioPTT::ptt_off);
    h.set_squ(TERM::ED137RadioSQU::squ_on);
  } else {
    TERM::RazuRadioModifier& m = params->get_rtpExt()->select_razu();
    m.get_addr().set_session_addr("10.0.0.9");
    m.get_addr().set_session_ssrc(99);
    m.get_params().select_wm_flags().get_flags().set_prio(3);
  }
  return LGCP::Command(Cmd::ioctl, params);
}

// A packet-detection record of the RTP driver (type 1), in the board's byte order.
std::string pdRecord(uint32_t value, uint32_t timeout) {
  uint32_t const words[9] = {1, value, timeout, 0, 0, 0, 0, 0, 0};
  return boardWordsHex(words);
}

// line with every mark replaced by value.
std::string fill(std::string line, std::string const& mark, std::string const& value) {
  for (size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, mark.size(), value);
  return line;
}

// ---- fixture -------------------------------------------------------------------------------

class DriverFaults : public systest::DaemonTest {
 protected:
  DriverFaults() : DaemonTest(SimSocket::atStart) {}

  // "success seq=1 slot=2", "error:1 seq=1 slot=2", a signal as one line
  // with its slot ("ioctl" and "rtpExt" by name only); "" for the daemon's
  // own signals and the ED-137 keep-alive "abort 151".
  static std::string text(LGCP::Message const& m) {
    LGCP::Signal const* signal = ControllerClient::signal(m);
    if (!signal) return systest::describe(m);
    if (signal->is(LGCP::Signal::Id::trunkStatus) || signal->is(LGCP::Signal::Id::power)) return "";
    std::string s;
    if (signal->is(LGCP::Signal::Id::ioctl))
      s = "ioctl";
    else if (signal->is(LGCP::Signal::Id::rtpExt))
      s = "rtpExt";
    else if (signal->is(LGCP::Signal::Id::abort))
      s = "abort " + std::to_string(signal->get_abort()->getValue());
    else
      s = ControllerClient::oneLine(*signal);
    if (s == "abort 151") return "";
    if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
    return s;
  }
  // The next message, "" when none came within waitMs.
  std::string next(int waitMs = 5000) {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + waitMs; systest::nowMs() < end;) {
      if (!controller.receive(m, static_cast<int>(end - systest::nowMs()))) break;
      std::string s = text(m);
      if (!s.empty()) return s;
    }
    return "";
  }
  // The next n messages.
  Strings take(size_t n) {
    Strings out;
    while (out.size() < n) {
      std::string s = next();
      if (s.empty()) break;
      out.push_back(s);
    }
    return out;
  }
  // The messages up to the command's answer; the answer to this command
  // without its seq ("success slot=3").
  Strings ask(LGCP::Command const& command, long long slot) {
    if (!controller.send(ControllerClient::command(command, ++seq, slot))) return {"not sent"};
    std::string const mine = " seq=" + std::to_string(seq);
    Strings out;
    for (;;) {
      std::string s = next();
      if (s.empty()) break;
      const bool answer = s.rfind("success seq=", 0) == 0 || s.rfind("error:", 0) == 0;
      if (answer && s.find(mine + " ") != std::string::npos) s.erase(s.find(mine), mine.size());
      if (answer && s.size() >= mine.size() && s.compare(s.size() - mine.size(), mine.size(), mine) == 0)
        s.erase(s.size() - mine.size());
      out.push_back(s);
      if (answer) break;
    }
    return out;
  }
  // ask for an RTP create, made again on a new local port while another
  // program took its port.
  Strings askRtp(LGCP::Command const& create, long long slot) {
    return systest::againWhilePortTaken(daemon, [&] { return ask(systest::onFreshLocalPort(create), slot); });
  }
  static std::string answer(char const* result, long long slot) {
    return std::string(result) + " slot=" + std::to_string(slot);
  }
  static std::string ok(long long slot) { return answer("success", slot); }

  std::string one(std::string const& line) {
    Strings lines = sim(line);
    return lines.size() == 1 ? lines[0] : ::testing::PrintToString(lines);
  }
  size_t reads(std::string const& path) { return sim("log " + path, " read ").size(); }
  // Whether a frame written on the controller channel holds hex.
  bool wrote(std::string const& channel, std::string const& hex) {
    return systest::eventually(
        [&] { return one("get /dev/mcc/ctl sent " + channel).find(":" + hex) != std::string::npos; });
  }
  // The open files of a model, by number.
  Strings files(std::string const& path) {
    Strings out;
    for (std::string const& line : sim("files " + path)) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }
  // Whether the daemon's error stream holds text, waiting for it.
  bool said(std::string const& text) { return daemon.waitError(text, 5000); }

  // A run of controller round trips (each some passes of the loop) after
  // which a descriptor read on every pass would have been read again.
  void roundTrips() {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Strings{"success"}, ask(null(Cmd::ping), -1));
  }

  long long seq = 0;
};

// ---- 1: an ISDN D channel ---------------------------------------------------------------------

// The link is up on channel 512, connected both ways to trunk 1 timeslot 16
// (switch channel 48), when the channel dies: one "deactivated"; then
// "userData" is refused, "deactivate" answers as on a released link, an
// "activate" with no channel to be had is refused, and the next one gets a
// new channel (512 went to an MCC slot meanwhile) and brings the link up;
// the loss took the connections, which the controller makes again.
TEST_F(DriverFaults, AnIsdnSlotWhoseChannelDiesRefusesWorkAndAllocatesANewChannelOnActivate) {
  struct Case {
    const char* what;
    Strings lines;  // sim commands; <ch> stands for the channel
    const char* log;
  } const cases[] = {
      {"hang-up", {"hangup /dev/mcc/ctl <ch>"}, "03:MCC: read error: hang-up, link down"},
      {"a failed read, then reads that fail for good",
       {"fail /dev/mcc/ctl read EIO", "set /dev/mcc/ctl read-error EIO", "receive /dev/mcc/ctl <ch> 02010100"},
       "03:MCC: read error: Input/output error, link down"},
      {"reads that fail for good", {"set /dev/mcc/ctl read-error EIO", "receive /dev/mcc/ctl <ch> 02010100"},
       "03:MCC: read error: Input/output error, link down"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Strings{ok(2)}, ask(trunk(1, 16), 2));
    EXPECT_EQ((Strings{"transmitter : active : 48 slot=2", "receiver : active : 48 slot=2"}), take(2));
    ASSERT_EQ(Strings{ok(3)}, ask(isdn(), 3)) << daemon.err();
    ASSERT_EQ("512", one("get /dev/mcc/ctl channels"));
    EXPECT_EQ((Strings{"transmitter : active : 512 slot=3", ok(3)}), ask(connect(2), 3));
    EXPECT_EQ((Strings{"receiver : active : 512 slot=3", ok(2)}), ask(connect(3), 2));
    EXPECT_EQ("source 512", one("get /dev/hal output 48"));
    EXPECT_EQ("source 48", one("get /dev/hal output 512"));

    EXPECT_EQ(Strings{ok(3)}, ask(activate(), 3));
    EXPECT_TRUE(wrote("512", "00017f")) << "SABME";
    sim("receive /dev/mcc/ctl 512 000173");  // UA
    EXPECT_EQ((Strings{"ioctl slot=3", "activated : NULL slot=3"}), take(2));

    for (std::string const& line : c.lines) sim(fill(line, "<ch>", "512"));
    EXPECT_EQ((Strings{"ioctl slot=3", "deactivated : networkError slot=3"}), take(2));
    EXPECT_TRUE(said(c.log)) << daemon.err();
    size_t const read = reads(kMcc);
    roundTrips();
    EXPECT_EQ(read, reads(kMcc)) << "the channel is read on";
    sim("set /dev/mcc/ctl read-error 0");
    EXPECT_EQ("", one("get /dev/mcc/ctl channels")) << "the channel is given up";

    // Nothing is taken that would go nowhere; a release is answered as a
    // released link answers it.
    EXPECT_EQ(Strings{answer("error:1", 3)}, ask(userData("\x08\x02"), 3));
    EXPECT_EQ((Strings{"deactivated : networkError slot=3", ok(3)}), ask(null(Cmd::deactivate), 3));

    // No channel to be had: refused, nothing changes.
    sim("fail /dev/mcc/ctl open EIO");
    EXPECT_EQ(Strings{answer("error:1", 3)}, ask(activate(), 3));
    EXPECT_TRUE(said("03:MCC: fail to open MCC device: Input/output error")) << daemon.err();

    // 512 goes to an MCC slot; the link comes up on 513, connected again.
    ASSERT_EQ(Strings{ok(4)}, ask(mcc(), 4));
    EXPECT_EQ(Strings{ok(3)}, ask(activate(), 3));
    EXPECT_EQ("512 513", one("get /dev/mcc/ctl channels"));
    EXPECT_TRUE(wrote("513", "00017f")) << "SABME on the new channel";
    EXPECT_EQ("byte 213", one("get /dev/hal output 48")) << "the loss took the connections";
    EXPECT_EQ(Strings{ok(3)}, ask(connect(2), 3));
    EXPECT_EQ(Strings{ok(2)}, ask(connect(3), 2));
    EXPECT_EQ("source 513", one("get /dev/hal output 48"));
    EXPECT_EQ("source 48", one("get /dev/hal output 513"));
    sim("receive /dev/mcc/ctl 513 000173");  // UA
    EXPECT_EQ((Strings{"ioctl slot=3", "activated : NULL slot=3"}), take(2));
    EXPECT_EQ(Strings{ok(3)}, ask(userData("\x08\x02"), 3));
    EXPECT_TRUE(wrote("513", "000100000802")) << "I frame";

    for (long long slot : {4, 3, 2}) ASSERT_EQ(Strings{ok(slot)}, ask(null(Cmd::destroy), slot)) << slot;
    EXPECT_EQ("", one("get /dev/mcc/ctl channels"));
  }
}

// ---- 2: an MCC channel -------------------------------------------------------------------------

// An MCC slot on channel 512 connected both ways to trunk 0 timeslot 10
// when its channel dies: its connections go, "transmitter" and "receiver"
// inactive follow once, "userData" and "connect" are refused, and the slot
// keeps 512, so that the next MCC slot gets 513 and stays connected to
// trunk 0 timeslot 12 when the dead slot is destroyed.
TEST_F(DriverFaults, AnMccSlotWhoseChannelDiesLetsItsConnectionsGoAndKeepsItsNumberToItself) {
  struct Case {
    const char* what;
    Strings lines;
    const char* log;
  } const cases[] = {
      {"hang-up", {"hangup /dev/mcc/ctl 512"}, "03:MCC: read error: hang-up, channel lost"},
      {"a failed read, then reads that fail for good",
       {"fail /dev/mcc/ctl read EIO", "set /dev/mcc/ctl read-error EIO", "receive /dev/mcc/ctl 512 0c0d"},
       "03:MCC: read error: Input/output error, channel lost"},
      {"reads that fail for good", {"set /dev/mcc/ctl read-error EIO", "receive /dev/mcc/ctl 512 0c0d"},
       "03:MCC: read error: Input/output error, channel lost"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Strings{ok(1)}, ask(trunk(0, 10), 1));
    EXPECT_EQ(2u, take(2).size());
    ASSERT_EQ(Strings{ok(2)}, ask(trunk(0, 12), 2));
    EXPECT_EQ(2u, take(2).size());
    ASSERT_EQ(Strings{ok(3)}, ask(mcc(), 3)) << daemon.err();
    ASSERT_EQ("512", one("get /dev/mcc/ctl channels"));
    EXPECT_EQ((Strings{"transmitter : active : 512 slot=3", ok(3)}), ask(connect(1), 3));
    EXPECT_EQ((Strings{"receiver : active : 512 slot=3", ok(1)}), ask(connect(3), 1));
    EXPECT_EQ("source 512", one("get /dev/hal output 10"));
    EXPECT_EQ("source 10", one("get /dev/hal output 512"));

    for (std::string const& line : c.lines) sim(line);
    EXPECT_EQ((Strings{"transmitter : inactive : NULL slot=3", "receiver : inactive : NULL slot=3"}), take(2));
    EXPECT_TRUE(said(c.log)) << daemon.err();
    size_t const read = reads(kMcc);
    roundTrips();
    EXPECT_EQ(read, reads(kMcc)) << "the channel is read on";
    sim("set /dev/mcc/ctl read-error 0");
    EXPECT_EQ(0u, one("get /dev/hal output 10").rfind("byte ", 0)) << "the trunk hears idle";
    EXPECT_EQ(0u, one("get /dev/hal output 512").rfind("byte ", 0));

    EXPECT_EQ(Strings{answer("error:1", 3)}, ask(userData("\x01\x02"), 3));
    EXPECT_EQ(Strings{answer("error:9", 3)}, ask(connect(1), 3));
    EXPECT_EQ(Strings{answer("error:9", 1)}, ask(connect(3), 1));
    EXPECT_EQ(0u, one("get /dev/hal output 10").rfind("byte ", 0));

    // The dead slot keeps 512: the next one is 513, and the dead slot's
    // destroy leaves it connected.
    ASSERT_EQ(Strings{ok(4)}, ask(mcc(), 4));
    EXPECT_EQ("512 513", one("get /dev/mcc/ctl channels"));
    EXPECT_EQ((Strings{"transmitter : active : 513 slot=4", ok(4)}), ask(connect(2), 4));
    EXPECT_EQ((Strings{"receiver : active : 513 slot=4", ok(2)}), ask(connect(4), 2));
    ASSERT_EQ(Strings{ok(3)}, ask(null(Cmd::destroy), 3));
    EXPECT_EQ("513", one("get /dev/mcc/ctl channels"));
    EXPECT_EQ("source 513", one("get /dev/hal output 12"));
    EXPECT_EQ("source 12", one("get /dev/hal output 513"));

    for (long long slot : {4, 2, 1}) ASSERT_EQ(Strings{ok(slot)}, ask(null(Cmd::destroy), slot)) << slot;
    EXPECT_EQ("", one("get /dev/mcc/ctl channels"));
  }
}

// An MCC slot on channel 512 whose reads fail for a moment (one failed
// read, three in a row, half a second of failures) rides it out: the frames
// behind the failures arrive, no "inactive" comes, and "connect" and
// "userData" are answered success.
TEST_F(DriverFaults, AnMccSlotRidesOutAReadErrorThatPasses) {
  struct Case {
    const char* what;
    Strings lines;
    size_t failures;  // lines at least
  } const cases[] = {
      {"one failed read", {"fail /dev/mcc/ctl read EIO"}, 1},
      {"three failed reads in a row",
       {"fail /dev/mcc/ctl read EIO", "fail /dev/mcc/ctl read EIO", "fail /dev/mcc/ctl read EIO"},
       3},
      // Timed by the daemon's own clock, so a slow test cannot stretch it.
      {"reads that fail for half a second", {"set /dev/mcc/ctl read-error-for EIO 500"}, 2},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Strings{ok(1)}, ask(trunk(0, 10), 1));
    EXPECT_EQ(2u, take(2).size());
    ASSERT_EQ(Strings{ok(3)}, ask(mcc(), 3)) << daemon.err();
    ASSERT_EQ("512", one("get /dev/mcc/ctl channels"));
    const std::string failed = "03:MCC: read error: Input/output error\n";
    size_t const linesBefore = systest::count(daemon.err(), failed);

    for (std::string const& line : c.lines) sim(line);
    sim("receive /dev/mcc/ctl 512 0a0b");
    EXPECT_EQ("userData : '0a 0b'H slot=3", next()) << daemon.err();
    sim("receive /dev/mcc/ctl 512 0c0d");
    EXPECT_EQ("userData : '0c 0d'H slot=3", next());
    EXPECT_EQ((Strings{"transmitter : active : 512 slot=3", ok(3)}), ask(connect(1), 3));
    EXPECT_EQ(Strings{ok(3)}, ask(userData("\x01\x02"), 3));
    EXPECT_EQ("source 512", one("get /dev/hal output 10"));

    size_t const lines = systest::count(daemon.err(), failed) - linesBefore;
    EXPECT_GE(lines, c.failures) << daemon.err();
    EXPECT_LE(lines, 21u);
    EXPECT_EQ(std::string::npos, daemon.err().find("channel lost")) << daemon.err();
    for (long long slot : {3, 1}) ASSERT_EQ(Strings{ok(slot)}, ask(null(Cmd::destroy), slot)) << slot;
    EXPECT_EQ("", one("get /dev/mcc/ctl channels"));
  }
}

// ---- 3: RTP events ---------------------------------------------------------------------------------

// Two RTP slots; the first's session fails its reads. Failed reads that
// pass (one, a burst of three, half a second of them) are logged and its
// events go on; a session that hangs up is no longer read at once, one
// that stays in error after a second of failed reads ("events stopped"),
// "pd-enable" is refused, and a codec change (a new session) brings the
// events back. The second slot's events go on throughout.
TEST_F(DriverFaults, AnRtpSlotsEventsSurviveAFailedReadAndStopOnlyForASessionThatStaysInError) {
  struct Case {
    const char* what;
    Strings lines;     // <file> stands for the first slot's session
    const char* last;  // the last line of the first slot's session
    // Lines a failed read; maxLines 0: one a rest at most over the time
    // until the let-go was seen (a loop stalled past the quiet time starts
    // the stretch afresh, so a loaded machine takes longer and logs more).
    size_t minLines, maxLines;
    bool eventsGoOn;
  } const cases[] = {
      {"one failed read",
       {"fail /dev/rtp read EIO", "raise /dev/rtp <pd> <file>"},
       "fail to read from rtp: Input/output error",
       1,
       1,
       true},
      {"a burst of three failed reads",
       {"fail /dev/rtp read EIO", "fail /dev/rtp read EIO", "fail /dev/rtp read EIO", "raise /dev/rtp <pd> <file>"},
       "fail to read from rtp: Input/output error",
       3,
       3,
       true},
      {"reads that fail for half a second",
       {"set /dev/rtp read-error-for EIO 500", "raise /dev/rtp <pd> <file>"},
       "fail to read from rtp: Input/output error",
       2,
       21,
       true},
      {"hang-up", {"hangup /dev/rtp <file>"}, "fail to read from rtp: hang-up, events stopped", 1, 1, false},
      {"reads that fail for good",
       {"set /dev/rtp read-error EIO", "raise /dev/rtp <pd> <file>"},
       "fail to read from rtp: Input/output error, events stopped",
       2,
       0,
       false},
  };
  std::string const pd = pdRecord(7, 30);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Strings{ok(1)}, askRtp(rtpSlot(), 1)) << daemon.err();
    Strings const announced = take(2);
    ASSERT_EQ(2u, announced.size());
    size_t const from = announced[0].rfind(": ") + 2;
    std::string const channel = announced[0].substr(from, announced[0].find(" slot") - from);
    Strings const before = files("/dev/rtp");
    ASSERT_EQ(Strings{ok(2)}, askRtp(rtpSlot(), 2));
    EXPECT_EQ(2u, take(2).size());
    Strings after = files("/dev/rtp");
    ASSERT_EQ(1u, before.size());
    ASSERT_EQ(2u, after.size());
    std::string const first = before[0], second = after[0] == first ? after[1] : after[0];
    EXPECT_EQ(Strings{ok(1)}, ask(pdEnable(30), 1));
    EXPECT_EQ(Strings{ok(2)}, ask(pdEnable(30), 2));
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pd + " " + first));
    EXPECT_EQ("rtp : pd : { value 7, timeout 30 } slot=1", next());

    std::string const prefix = "rtp[" + channel + "]: ";
    size_t const linesBefore = systest::count(daemon.err(), prefix + "fail to read from rtp: ");
    int64_t const started = systest::nowMs();
    for (std::string const& line : c.lines) sim(fill(fill(line, "<file>", first), "<pd>", pd));
    EXPECT_TRUE(said(prefix + c.last)) << daemon.err();
    int64_t const took = systest::nowMs() - started;
    if (c.eventsGoOn) {
      EXPECT_EQ("rtp : pd : { value 7, timeout 30 } slot=1", next()) << "the record behind the failed read";
      EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pd + " " + first));
      EXPECT_EQ("rtp : pd : { value 7, timeout 30 } slot=1", next());
      EXPECT_EQ(Strings{ok(1)}, ask(pdEnable(30), 1));
    } else {
      size_t const read = reads("/dev/rtp");
      roundTrips();
      EXPECT_EQ(read, reads("/dev/rtp")) << "the session is read on";
      sim("set /dev/rtp read-error 0");
      EXPECT_EQ(Strings{answer("error:1", 1)}, ask(pdEnable(30), 1));
      // A new session reads again.
      EXPECT_EQ(Strings{ok(1)}, ask(encoderMode(LGCP::CodecMode::ulaw), 1));
      EXPECT_EQ(Strings{ok(1)}, ask(pdEnable(30), 1));
      std::string renewed;
      for (std::string const& f : files("/dev/rtp"))
        if (f != first && f != second) renewed = f;
      ASSERT_FALSE(renewed.empty());
      EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pd + " " + renewed));
      EXPECT_EQ("rtp : pd : { value 7, timeout 30 } slot=1", next());
    }
    // One line a failed read.
    size_t const lines = systest::count(daemon.err(), prefix + "fail to read from rtp: ") - linesBefore;
    EXPECT_GE(lines, c.minLines) << daemon.err();
    EXPECT_LE(lines, c.maxLines ? c.maxLines : static_cast<size_t>(took / DeviceWatch::kRestMs) + 2) << daemon.err();

    // The other slot never noticed.
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pdRecord(9, 30) + " " + second));
    EXPECT_EQ("rtp : pd : { value 9, timeout 30 } slot=2", next());
    for (long long slot : {1, 2}) ASSERT_EQ(Strings{ok(slot)}, ask(null(Cmd::destroy), slot)) << slot;
    EXPECT_TRUE(files("/dev/rtp").empty());
  }
}

// An RTP slot whose session's reads fail for 5 s: its events stop after a
// second of failures and "pd-enable" is refused; the session is read once a
// rest meanwhile and never after, as the sim's log of its reads shows (a
// count no machine's speed makes larger).
TEST_F(DriverFaults, AnRtpSessionFailingForSecondsIsLetGoAtLittleCost) {
  ASSERT_EQ(Strings{ok(1)}, askRtp(rtpSlot(), 1)) << daemon.err();
  EXPECT_EQ(2u, take(2).size());
  Strings const session = files("/dev/rtp");
  ASSERT_EQ(1u, session.size());
  EXPECT_EQ(Strings{ok(1)}, ask(pdEnable(30), 1));
  std::string const pd = pdRecord(7, 30);
  EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pd + " " + session[0]));
  EXPECT_EQ("rtp : pd : { value 7, timeout 30 } slot=1", next());

  auto reads = [&] { return sim("log /dev/rtp", " read file=" + session[0] + " ").size(); };
  size_t const readsBefore = reads();
  int64_t const start = systest::nowMs();
  sim("set /dev/rtp read-error EIO");
  EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pd + " " + session[0]));
  EXPECT_TRUE(said("fail to read from rtp: Input/output error, events stopped")) << daemon.err();
  int64_t const letGo = systest::nowMs() - start;
  EXPECT_GE(letGo, 1000) << "let go before the reads had failed for a second";
  int64_t const left = 5000 - (systest::nowMs() - start);
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  size_t const read = reads() - readsBefore;
  sim("set /dev/rtp read-error 0");
  // A descriptor read on every pass for the second before the let-go would
  // make thousands of reads.
  EXPECT_LE(read, static_cast<size_t>(letGo / DeviceWatch::kRestMs) + 2) << "reads over 5 s of failed reads";
  // One read a rest at most until the let-go (about 20 on an idle machine).
  EXPECT_LE(systest::count(daemon.err(), "fail to read from rtp: "), static_cast<size_t>(letGo / DeviceWatch::kRestMs) + 2)
      << daemon.err();

  EXPECT_EQ(Strings{answer("error:1", 1)}, ask(pdEnable(30), 1));
  ASSERT_EQ(Strings{ok(1)}, ask(null(Cmd::destroy), 1));
}

// ---- 4: radio slots --------------------------------------------------------------------------------

// A radio slot of either dialect whose extension session cannot be opened,
// initialised or attached is refused like a create whose device is missing,
// and leaves no session behind; the same create then succeeds.
TEST_F(DriverFaults, ARadioSlotWhoseSessionCannotStartIsRefused) {
  struct Case {
    const char* what;
    const char* fail;
    const char* log;
  } const cases[] = {
      {"open", "fail /dev/rtp_ext open EIO", "create rtp_ext session fail !!!"},
      {"init", "fail /dev/rtp_ext 0xc0144500 EIO", "init rtp_ext session fail !!!"},
      {"attach", "fail /dev/rtp_ext 0xc0084501 EIO", "attach rtp_ext session fail !!!"},
  };
  for (bool ed137 : {true, false}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(ed137 ? "ED-137 " : "RAZU ") + c.what);
      size_t const lines = systest::count(daemon.err(), c.log);
      sim(c.fail);
      EXPECT_EQ(Strings{answer("error:1", 5)}, askRtp(radio(ed137), 5)) << daemon.err();
      EXPECT_EQ(lines + 1, systest::count(daemon.err(), c.log)) << daemon.err();
      EXPECT_TRUE(files("/dev/rtp").empty()) << "the RTP session is undone";
      EXPECT_TRUE(files("/dev/rtp_ext").empty());
      EXPECT_EQ(Strings{answer("error:3", 5)}, ask(null(Cmd::destroy), 5)) << "no slot";
    }
    EXPECT_EQ(Strings{ok(5)}, askRtp(radio(ed137), 5)) << daemon.err();
    EXPECT_EQ(1u, files("/dev/rtp_ext").size());
    take(2);  // the streams
    EXPECT_EQ(Strings{ok(5)}, ask(null(Cmd::destroy), 5));
  }
}

// A radio slot whose extension session fails: one failed read is logged and
// the packet behind it still arrives; a session that hangs up, or stays in
// error for a second of failed reads, is closed, and the controller told
// once with an "abort" carrying the error number (EPIPE for the hang-up);
// then "rtpExt" is refused, and the descriptor is not read on.
TEST_F(DriverFaults, ARadioSlotWhoseSessionFailsSaysSoOnceAndStopsReading) {
  struct Case {
    const char* what;
    Strings lines;  // <file> stands for the slot's extension session
    const char* log;
    int abort;  // 0: the session goes on
  } const cases[] = {
      {"one failed read", {"fail /dev/rtp_ext read EIO", "packet /dev/rtp_ext <file> 10.0.0.2 2571 <packet>"},
       "read rtp_ext session fail !!! Input/output error", 0},
      {"hang-up", {"hangup /dev/rtp_ext <file>"}, "read rtp_ext session fail !!! hang-up, session closed", 32},
      {"reads that fail for good",
       {"set /dev/rtp_ext read-error EIO", "packet /dev/rtp_ext <file> 10.0.0.2 2571 <packet>"},
       "read rtp_ext session fail !!! Input/output error, session closed", 5},
  };
  for (bool ed137 : {true, false}) {
    // A Tx header (ED-137) or a GW_FLAG (RAZU) from the network.
    std::string const packet = ed137 ? "22400000" : "01550000";
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(ed137 ? "ED-137 " : "RAZU ") + c.what);
      ASSERT_EQ(Strings{ok(6)}, askRtp(radio(ed137), 6)) << daemon.err();
      take(2);  // the streams
      Strings const ext = files("/dev/rtp_ext");
      ASSERT_EQ(1u, ext.size());
      size_t const lines = systest::count(daemon.err(), c.log);

      for (std::string const& line : c.lines) sim(fill(fill(line, "<file>", ext[0]), "<packet>", packet));
      EXPECT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), c.log) > lines; }))
          << daemon.err();
      if (!c.abort) {
        EXPECT_EQ("rtpExt slot=6", next());
        EXPECT_EQ(Strings{ok(6)}, ask(rtpExt(ed137), 6));
      } else {
        EXPECT_EQ("abort " + std::to_string(c.abort) + " slot=6", next());
        size_t const read = reads("/dev/rtp_ext");
        roundTrips();
        EXPECT_EQ(read, reads("/dev/rtp_ext")) << "the session is read on";
        sim("set /dev/rtp_ext read-error 0");
        EXPECT_TRUE(files("/dev/rtp_ext").empty()) << "the session is closed";
        EXPECT_EQ(Strings{answer("error:1", 6)}, ask(rtpExt(ed137), 6));
      }
      ASSERT_EQ(Strings{ok(6)}, ask(null(Cmd::destroy), 6));
      EXPECT_TRUE(files("/dev/rtp").empty());
    }
  }
}

// A receive gain the unit refuses (its DSPROC_CONFIGURE failed) is
// answered as refused, not success; the next one the unit takes is success.
TEST_F(DriverFaults, AReceiveGainTheUnitRefusesIsAnsweredAsRefused) {
  ASSERT_EQ(Strings{ok(1)}, askRtp(rtpSlot(), 1)) << daemon.err();
  ASSERT_EQ(2u, take(2).size());
  sim("fail /dev/dsp 0x40146401 EIO w1=64");  // DSPROC_CONFIGURE of the receive gain
  Strings const refused = ask(systest::rxGain(6), 1);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(0u, refused.back().rfind("error:", 0)) << refused.back();
  EXPECT_TRUE(daemon.waitError("DSPROC_CONFIGURE Rx Gain fail:")) << daemon.err();
  EXPECT_EQ(Strings{ok(1)}, ask(systest::rxGain(6), 1));
}

}  // namespace
