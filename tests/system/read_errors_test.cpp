// A driver session whose reads keep being interrupted (EINTR), or that
// stays readable while every read finds nothing (EAGAIN), through the whole
// daemon and the sim's read errors on an RTP slot with a record waiting:
// while it lasts the loop answers pings and reads the session once a rest,
// and SIGTERM ends it; when it ends the waiting record comes up
// (interruptions that pass within the let-go time, nothing to read however
// long), or the session was let go after a second of interrupted reads.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/DeviceWatch.h"
#include "core/DriverRetry.h"
#include "core/ReadPace.h"
#include "testing/Hex.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;

constexpr const char* kPd = "rtp : pd : { value 7, timeout 30 } slot=1";

LGCP::Command pdEnable(int timeout) {
  auto* p = new LGCP::PDParams;
  p->set_timeout(timeout);
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(LGCP::IoctlParams::Id::pd_enable, p));
}

// A packet-detection record of the RTP driver (type 1), in the board's byte order,
// as hex for the sim's "raise".
std::string pdRecord(uint32_t value, uint32_t timeout) {
  uint32_t const words[9] = {1, value, timeout, 0, 0, 0, 0, 0, 0};
  return boardWordsHex(words);
}

struct Row {
  const char* what;   // the test's name suffix
  const char* error;  // the sim's setting of the RTP device
  bool lift;          // lifted by the test once the watch is over
  const char* line;   // written while it lasts
  bool letGo;         // the session is let go ("events stopped")
};

void PrintTo(Row const& r, std::ostream* os) { *os << r.what; }

std::string nameOf(::testing::TestParamInfo<Row> const& info) { return info.param.what; }

class ReadErrors : public systest::DaemonTest, public ::testing::WithParamInterface<Row> {
 protected:
  ReadErrors() : DaemonTest(SimSocket::atStart) {}

  // The next message but the daemon's own signals, as describe gives it;
  // "" when none came in time.
  std::string next() {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; systest::nowMs() < end;) {
      if (!controller.receive(m, static_cast<int>(end - systest::nowMs()))) break;
      if (!systest::daemonNoise(m)) return systest::describe(m);
    }
    return "";
  }
  // Sends the command and waits for its answer ("success", "error:1"); the
  // signals before it are kept in seen.
  std::string ask(LGCP::Command const& command, long long slot) {
    if (!controller.send(ControllerClient::command(command, ++seq, slot))) return "not sent";
    std::string const mine = " seq=" + std::to_string(seq);
    for (;;) {
      std::string s = next();
      if (s.empty()) return "no answer";
      size_t const at = s.find(mine);
      if (at == std::string::npos) {
        seen.push_back(s);
        continue;
      }
      return s.substr(0, at);
    }
  }
  // Whether a signal with text came, waiting for it.
  bool signalled(std::string const& text) {
    for (;;) {
      for (std::string const& s : seen)
        if (s == text) return true;
      std::string s = next();
      if (s.empty()) return false;
      seen.push_back(s);
    }
  }

  // An RTP slot 1 with packet detection on and one record read; its
  // session's file number.
  void openSession() {
    LGCP::Command const create = systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree());
    ASSERT_EQ("success",
              systest::againWhilePortTaken(daemon, [&] { return ask(systest::onFreshLocalPort(create), 1); }))
        << daemon.err();
    Strings const files = sim("files /dev/rtp");
    ASSERT_EQ(1u, files.size());
    session = files[0].substr(0, files[0].find(' '));
    ASSERT_EQ("success", ask(pdEnable(30), 1));
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pdRecord(7, 30) + " " + session));
    ASSERT_TRUE(signalled(kPd));
    seen.clear();
  }
  // The error on, and a record waiting behind it.
  void failReads(Row const& row) {
    sim(std::string("set /dev/rtp ") + row.error);
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pdRecord(7, 30) + " " + session));
  }

  // The reads the sim has logged on the session.
  size_t reads() { return sim("log /dev/rtp", " read file=" + session + " ").size(); }

  long long seq = 0;
  Strings seen;
  std::string session;
};

// For 3 s of the error, a ping every 50 ms is answered, and the session is
// read once a rest at most (its interruptions retried a few times each): a
// descriptor read on every pass, or a read made again on and on, makes
// thousands, whatever the machine; a slow one makes fewer. Then the error
// ends: the record waiting comes up, or the session was let go
// ("pd-enable" is refused).
TEST_P(ReadErrors, WhileTheErrorLastsTheLoopAnswersAtLittleCostAndAfterItRecordsFlowOrTheSessionWasLetGo) {
  Row const& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(openSession());
  size_t const linesBefore = systest::count(daemon.err(), "fail to read from rtp: ");

  size_t const readsBefore = reads();
  int64_t const start = systest::nowMs();
  failReads(row);
  int pings = 0;
  while (systest::nowMs() - start < 3000) {
    ASSERT_EQ("success", ask(systest::null(Cmd::ping), -1)) << "ping " << pings;
    ++pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int64_t const elapsed = systest::nowMs() - start;
  size_t const read = reads() - readsBefore;
  EXPECT_LE(read, static_cast<size_t>(1 + kInterruptRetries) * (static_cast<size_t>(elapsed / DeviceWatch::kRestMs) + ReadPace::kIdlePasses))
      << "reads over " << elapsed << " ms of the error";
  EXPECT_TRUE(daemon.waitError(row.line)) << daemon.err();
  if (row.lift) sim("set /dev/rtp read-error 0");

  if (row.letGo) {
    EXPECT_EQ("error:1", ask(pdEnable(30), 1));
    EXPECT_TRUE(seen.empty()) << seen[0];
  } else {
    EXPECT_TRUE(signalled(kPd)) << daemon.err();
    EXPECT_EQ(0u, systest::count(daemon.err(), "events stopped")) << daemon.err();
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pdRecord(7, 30) + " " + session));
    seen.clear();
    EXPECT_TRUE(signalled(kPd));
  }
  // One line a rest at most (a loop stalled on a loaded machine past the
  // quiet time begins a stretch afresh, so that bound and not one line).
  size_t const lines = systest::count(daemon.err(), "fail to read from rtp: ") - linesBefore;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<size_t>(elapsed / DeviceWatch::kRestMs) + 2) << daemon.err();
  ASSERT_EQ("success", ask(systest::null(Cmd::destroy), 1));
}

// SIGTERM ends the daemon while the error lasts, as at any time.
TEST_P(ReadErrors, SigtermEndsTheDaemonWhileTheErrorLasts) {
  Row const& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(openSession());
  failReads(row);
  ASSERT_TRUE(daemon.waitError("fail to read from rtp: ")) << daemon.err();
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
  EXPECT_EQ(1u, systest::count(daemon.err() + daemon.out(), "terminating..."));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReadErrors,
    ::testing::Values(
        Row{"InterruptedForGood", "read-error EINTR", true,
            "fail to read from rtp: Interrupted system call, events stopped", true},
        Row{"InterruptedForHalfASecond", "read-error-for EINTR 500", false,
            "fail to read from rtp: Interrupted system call", false},
        Row{"NothingToReadForGood", "read-error EAGAIN", true,
            "fail to read from rtp: nothing to read though ready (Resource temporarily unavailable), resting", false}),
    nameOf);

}  // namespace

namespace {

// The driver's other ways to end a read, from the sim: a read of 0 bytes
// with no hang-up, and POLLERR.
class SessionFaults : public ReadErrors {};

// An RTP session's driver says "nothing pending" by a 0-byte read: the
// session goes on, and the record after it comes up.
TEST_F(SessionFaults, AZeroByteReadIsNothingToAnRtpSession) {
  ASSERT_NO_FATAL_FAILURE(openSession());
  ASSERT_EQ(Strings{}, sim("empty /dev/rtp " + session));
  EXPECT_EQ(Strings{"1"}, sim("raise /dev/rtp " + pdRecord(7, 30) + " " + session));
  EXPECT_TRUE(signalled(kPd)) << daemon.err();
  EXPECT_EQ(0u, systest::count(daemon.err(), "events stopped")) << daemon.err();
  EXPECT_EQ(0u, systest::count(daemon.err(), "fail to read from rtp")) << daemon.err();
  EXPECT_EQ("success", ask(pdEnable(30), 1));
}

// POLLERR on an RTP session: a device error, one line a rest while it
// lasts, the loop answering, and the session let go after a second.
TEST_F(SessionFaults, PollErrorOnAnRtpSessionLetsItGoAfterASecond) {
  ASSERT_NO_FATAL_FAILURE(openSession());
  ASSERT_EQ(Strings{}, sim("pollerr /dev/rtp " + session + " on"));
  EXPECT_TRUE(daemon.waitError("fail to read from rtp: device error")) << daemon.err();
  EXPECT_EQ("success", ask(systest::null(Cmd::ping), -1));
  EXPECT_TRUE(daemon.waitError("fail to read from rtp: device error, events stopped")) << daemon.err();
  EXPECT_EQ("error:1", ask(pdEnable(30), 1));
}

}  // namespace
