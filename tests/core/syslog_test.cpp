#include "core/SysLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/core/LoggerSocket.h"
#include "testing/ManualClock.h"

namespace {

using logtest::LoggerSocket;
using logtest::splitMessages;
using logtest::TempRoot;
using Messages = std::vector<std::string>;

static_assert(std::is_trivially_destructible<SysLogManager>::value, "the log client must never be destroyed");

// Read during static initialisation, in no particular order with the library:
// only a constant-initialised client is already usable here.
const std::string identBeforeMain = syslogManager.ident();

// ManualClock time of day: 2001-09-09 01:46:40 UTC.
const std::string kStamp = "Sep  9 01:46:40 ";

class SyslogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    syslogManager.setlogmask(255);
    syslogManager.openlog(nullptr, 0, 8);  // options 0, facility user; no socket
    syslogManager.closelog();
  }

  // The next datagram's messages; empty when none came.
  Messages next(int timeoutMs = 2000) {
    std::string d;
    if (!logger_.receive(d, timeoutMs)) return {};
    return splitMessages(d);
  }

  ManualClock clock_;
  TempRoot root_;
  LoggerSocket logger_{root_ / "/dev/log"};
};

TEST_F(SyslogTest, ClientIsReadyBeforeMain) {
  EXPECT_EQ(identBeforeMain, "syslog-ovra");
  EXPECT_EQ(syslogManager.descriptor(), -1);
  EXPECT_FALSE(syslogManager.connected());
  EXPECT_EQ(syslogManager.socketType(), SOCK_DGRAM);
  EXPECT_EQ(syslogManager.facility(), 8);
}

// ---- message format ----

TEST_F(SyslogTest, MessageBytes) {
  ASSERT_TRUE(logger_.ok());
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* ident;
    int options;
    int priority;
    Mux::timeval time;
    std::string expected;  // the whole datagram
  };
  const Case cases[] = {
      {"mlv-T231012-1026", 8, 29, {1000000000, 0}, "<29>" + kStamp + "mlv-T231012-1026: hello" + '\0'},
      {"mlv-T231012-1026", 8, 27, {1000000000, 0}, "<27>" + kStamp + "mlv-T231012-1026: hello" + '\0'},
      {"mlv-T231012-1026", 8, 31, {1000000000, 0}, "<31>" + kStamp + "mlv-T231012-1026: hello" + '\0'},
      {"", 8, 29, {1000000000, 0}, "<29>" + kStamp + "hello" + '\0'},
      // No facility bits: the default facility (user, 8) is added.
      {"x", 8, 5, {1000000000, 0}, "<13>" + kStamp + "x: hello" + '\0'},
      {"x", 8 | 1, 27, {1000000000, 0}, "<27>" + kStamp + "x[" + pid + "]: hello" + '\0'},
      // 2023-10-12 10:26:05 UTC: two-digit day, microseconds ignored.
      {"x", 8, 29, {1697106365, 999999}, std::string("<29>Oct 12 10:26:05 x: hello") + '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    clock_.setTimeOfDay(c.time);
    syslogManager.openlog(c.ident, c.options, 0);
    syslogManager.syslog(c.priority, "%s", "hello");
    EXPECT_EQ(syslogManager.queuedMessages(), 1);
    EXPECT_GT(syslogManager.sendmsg(), 0);
    std::string d;
    ASSERT_TRUE(logger_.receive(d));
    EXPECT_EQ(d, c.expected);
  }
}

TEST_F(SyslogTest, OpenlogKeepsIdentAndFacilityUnlessGivenValidOnes) {
  syslogManager.openlog("first", 8, 24);
  EXPECT_EQ(syslogManager.facility(), 24);
  syslogManager.openlog(nullptr, 8, 0x400 | 16);  // bits outside the facility field
  EXPECT_EQ(syslogManager.facility(), 24);
  EXPECT_STREQ(syslogManager.ident(), "first");
  syslogManager.syslog(5, "%s", "notice");
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{"<29>" + kStamp + "first: notice"}));
}

TEST_F(SyslogTest, MessageIsCutAt1023BytesWithItsZero) {
  syslogManager.openlog("mlv", 8, 0);
  syslogManager.syslog(29, "%s", std::string(2000, 'a').c_str());
  syslogManager.sendmsg();
  std::string d;
  ASSERT_TRUE(logger_.receive(d));
  const std::string head = "<29>" + kStamp + "mlv: ";
  ASSERT_EQ(d.size(), 1023u);
  EXPECT_EQ(d.back(), '\0');
  EXPECT_EQ(d.substr(0, head.size()), head);
  EXPECT_EQ(d.substr(head.size(), 1022 - head.size()), std::string(1022 - head.size(), 'a'));
}

TEST_F(SyslogTest, MaskedSeverityIsDropped) {
  syslogManager.openlog("mlv", 8, 0);
  EXPECT_EQ(syslogManager.setlogmask(255 & ~(1 << 7)), 255);
  EXPECT_EQ(syslogManager.setlogmask(0), 255 & ~(1 << 7));  // 0 only reads
  syslogManager.syslog(31, "%s", "debug");
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  syslogManager.syslog(24 | 6, "%s", "info");
  EXPECT_EQ(syslogManager.queuedMessages(), 1);
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{"<30>" + kStamp + "mlv: info"}));
}

TEST_F(SyslogTest, CopyToDescriptor2) {
  syslogManager.openlog("mlv", 8 | 32, 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int saved = dup(2);
  dup2(pipeFds[1], 2);
  syslogManager.syslog(27, "%s", "plain");
  syslogManager.syslog(27, "%s", "ends\n");
  dup2(saved, 2);
  close(saved);
  close(pipeFds[1]);
  char buf[256];
  ssize_t n = read(pipeFds[0], buf, sizeof buf);
  close(pipeFds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0u), "mlv: plain\nmlv: ends\n");
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{"<27>" + kStamp + "mlv: plain", "<27>" + kStamp + "mlv: ends\n"}));
}

// ---- batches ----

TEST_F(SyslogTest, SendmsgWithNothingQueuedSendsNothing) {
  syslogManager.openlog("mlv", 8, 0);
  EXPECT_EQ(syslogManager.sendmsg(), 0);
  EXPECT_TRUE(logger_.quiet());
}

TEST_F(SyslogTest, The256thMessageSendsTheBatch) {
  syslogManager.openlog("mlv", 8, 0);
  for (int i = 0; i < 255; ++i) syslogManager.syslog(29, "m%d", i);
  EXPECT_EQ(syslogManager.queuedMessages(), 255);
  EXPECT_TRUE(logger_.quiet());

  syslogManager.syslog(29, "m%d", 255);
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  Messages first = next();
  ASSERT_EQ(first.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(first[i], "<29>" + kStamp + "mlv: m" + std::to_string(i));

  syslogManager.syslog(29, "m%d", 256);
  EXPECT_EQ(syslogManager.queuedMessages(), 1);
  EXPECT_TRUE(logger_.quiet());
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{"<29>" + kStamp + "mlv: m256"}));
}

TEST_F(SyslogTest, MoreThan12288BytesSendsTheBatch) {
  syslogManager.openlog("", 8, 0);  // header "<29>" + stamp: 20 bytes
  const std::string text979(979, 'x');  // 20 + 979 + zero = 1000 bytes
  for (int i = 0; i < 12; ++i) syslogManager.syslog(29, "%s", text979.c_str());
  syslogManager.syslog(29, "%s", std::string(267, 'y').c_str());  // 288 bytes
  EXPECT_EQ(syslogManager.queuedBytes(), 12288u);
  EXPECT_EQ(syslogManager.queuedMessages(), 13);
  EXPECT_TRUE(logger_.quiet());

  syslogManager.syslog(29, "%s", "z");
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  std::string d;
  ASSERT_TRUE(logger_.receive(d));
  EXPECT_EQ(d.size(), 12288u + 22u);
  Messages m = splitMessages(d);
  ASSERT_EQ(m.size(), 14u);
  EXPECT_EQ(m[0], "<29>" + kStamp + text979);
  EXPECT_EQ(m[13], "<29>" + kStamp + "z");
}

// ---- connection ----

TEST_F(SyslogTest, ConnectsOnDemandWithoutImmediateOption) {
  syslogManager.openlog("mlv", 0, 0);
  EXPECT_EQ(syslogManager.descriptor(), -1);
  EXPECT_FALSE(syslogManager.connected());
  syslogManager.syslog(29, "%s", "late");
  EXPECT_TRUE(syslogManager.connected());
  EXPECT_GE(syslogManager.descriptor(), 0);
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{"<29>" + kStamp + "mlv: late"}));
}

TEST_F(SyslogTest, StreamSocketFallBackOnEPROTOTYPE) {
  logger_.close();
  LoggerSocket streamLogger(root_ / "/dev/log", SOCK_STREAM);
  ASSERT_TRUE(streamLogger.ok());
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_TRUE(syslogManager.connected());
  EXPECT_EQ(syslogManager.socketType(), SOCK_STREAM);

  int conn = streamLogger.acceptWithin();
  ASSERT_GE(conn, 0);
  ManagedSysLogStreamBuf buf(24, 5);
  std::ostream os(&buf);
  os << "a\nb\n" << std::flush;
  const std::string expected = "<29>" + kStamp + "mlv: a" + '\0' + "<29>" + kStamp + "mlv: b" + '\0';
  std::string got, piece;
  while (got.size() < expected.size() && LoggerSocket::receiveOn(conn, piece, 2000) && !piece.empty()) got += piece;
  EXPECT_EQ(got, expected);
  close(conn);

  syslogManager.closelog();
  EXPECT_EQ(syslogManager.socketType(), SOCK_DGRAM);
}

TEST_F(SyslogTest, FailedEarlySendReconnectsForTheCurrentMessage) {
  logger_.close();
  LoggerSocket streamLogger(root_ / "/dev/log", SOCK_STREAM);
  ASSERT_TRUE(streamLogger.ok());
  syslogManager.openlog("mlv", 8, 0);
  int conn = streamLogger.acceptWithin();
  ASSERT_GE(conn, 0);
  close(conn);  // the logger drops the connection

  for (int i = 0; i < 256; ++i) syslogManager.syslog(29, "m%d", i);
  // The batch of 256 is lost; the 256th message waits on a new connection.
  EXPECT_TRUE(syslogManager.connected());
  EXPECT_EQ(syslogManager.queuedMessages(), 1);
  conn = streamLogger.acceptWithin();
  ASSERT_GE(conn, 0);
  syslogManager.sendmsg();
  std::string got;
  ASSERT_TRUE(LoggerSocket::receiveOn(conn, got, 2000));
  EXPECT_EQ(got, "<29>" + kStamp + "mlv: m255" + '\0');
  close(conn);
}

TEST_F(SyslogTest, LoggerBoundAnewGetsTheNextBatch) {
  syslogManager.openlog("mlv", 8, 0);
  logger_.close();
  LoggerSocket restarted(root_ / "/dev/log");
  ASSERT_TRUE(restarted.ok());
  syslogManager.syslog(29, "%s", "after restart");
  EXPECT_GT(syslogManager.sendmsg(), 0);
  std::string d;
  ASSERT_TRUE(restarted.receive(d));
  EXPECT_EQ(splitMessages(d), (Messages{"<29>" + kStamp + "mlv: after restart"}));
}

TEST_F(SyslogTest, UnreachableLoggerLosesTheMessageAndRetriesLater) {
  logger_.close();
  const std::string console = root_ / "/dev/console";
  { std::ofstream touch(console); }

  syslogManager.openlog("mlv", 0, 0);
  syslogManager.syslog(27, "lost %d%%", 1);
  EXPECT_FALSE(syslogManager.connected());
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  EXPECT_EQ(logtest::readFile(console), "");  // no console copy without option 2

  syslogManager.openlog("mlv", 2, 0);
  syslogManager.syslog(27, "lost %d%%", 2);
  EXPECT_EQ(logtest::readFile(console), "mlv: lost 2%\r\n");

  LoggerSocket back(root_ / "/dev/log");
  ASSERT_TRUE(back.ok());
  syslogManager.syslog(27, "%s", "found");
  EXPECT_TRUE(syslogManager.connected());
  syslogManager.sendmsg();
  std::string d;
  ASSERT_TRUE(back.receive(d));
  EXPECT_EQ(splitMessages(d), (Messages{"<27>" + kStamp + "mlv: found"}));
}

TEST_F(SyslogTest, CloselogDropsTheBatchAndResets) {
  syslogManager.openlog("mlv", 8, 0);
  syslogManager.syslog(29, "%s", "queued");
  syslogManager.closelog();
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  EXPECT_EQ(syslogManager.queuedBytes(), 0u);
  EXPECT_EQ(syslogManager.descriptor(), -1);
  EXPECT_FALSE(syslogManager.connected());
  EXPECT_STREQ(syslogManager.ident(), "syslog-ovra");
  EXPECT_EQ(syslogManager.sendmsg(), 0);
  EXPECT_TRUE(logger_.quiet());
}

// ---- stream buffers ----

TEST_F(SyslogTest, StreamBufferCutsLinesAndSendsEachFlushInOneDatagram) {
  syslogManager.openlog("mlv", 8, 0);
  const std::string h = "<29>" + kStamp + "mlv: ";
  struct Case {
    std::vector<std::string> flushes;   // text written before each flush
    std::vector<Messages> datagrams;    // what the logger receives in all
  };
  const Case cases[] = {
      {{"one\ntwo\nthree\n"}, {{h + "one", h + "two", h + "three"}}},
      // Text without a line feed waits, through a flush, for the rest of its line.
      {{"partial", " more\n"}, {{h + "partial more"}}},
      // The piece after the last line feed goes along as a message of its own.
      {{"a\nb"}, {{h + "a", h + "b"}}},
      {{"a\n\nb\n"}, {{h + "a", h, h + "b"}}},
      // Never read as a format.
      {{"100% %s %n %d\n"}, {{h + "100% %s %n %d"}}},
      {{"x\n", "y\n"}, {{h + "x"}, {h + "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flushes[0]);
    ManagedSysLogStreamBuf buf(24, 5);
    EXPECT_EQ(buf.priority(), 29);
    std::ostream os(&buf);
    for (const std::string& text : c.flushes) os << text << std::flush;
    std::vector<Messages> got;
    for (Messages m = next(100); !m.empty(); m = next(100)) got.push_back(m);
    EXPECT_EQ(got, c.datagrams);
  }
}

TEST_F(SyslogTest, EndlOnEachStreamGivesItsPriority) {
  syslogManager.openlog("mlv-T231012-1026", 8, 0);
  ManagedSysLogStreamBuf out(24, 5), err(24, 3), log(24, 7);
  std::ostream o(&out), e(&err), l(&log);
  e << "error line" << std::endl;
  EXPECT_EQ(next(), (Messages{"<27>" + kStamp + "mlv-T231012-1026: error line"}));
  o << "output line" << std::endl;
  EXPECT_EQ(next(), (Messages{"<29>" + kStamp + "mlv-T231012-1026: output line"}));
  l << "log line" << std::endl;
  EXPECT_EQ(next(), (Messages{"<31>" + kStamp + "mlv-T231012-1026: log line"}));
}

TEST_F(SyslogTest, FullBufferIsLoggedInPieces) {
  syslogManager.openlog("mlv", 8, 0);
  ManagedSysLogStreamBuf buf(24, 5);
  std::ostream os(&buf);
  // 16383 bytes fill the put area: they leave as one (cut) message before the rest.
  os << std::string(16383, 'a') << "bbbb\n" << std::flush;
  std::string d;
  ASSERT_TRUE(logger_.receive(d));
  const std::string head = "<29>" + kStamp + "mlv: ";
  EXPECT_EQ(d, head + std::string(1022 - head.size(), 'a') + '\0');
  EXPECT_EQ(next(), (Messages{head + "bbbb"}));
  EXPECT_TRUE(logger_.quiet());
}

TEST_F(SyslogTest, SetbufKeepsTheLastByteSpare) {
  syslogManager.openlog("mlv", 8, 0);
  ManagedSysLogStreamBuf buf(24, 5);
  char tiny[1];
  buf.pubsetbuf(tiny, 1);  // ignored: nothing is taken over
  char* small = new char[8];
  buf.pubsetbuf(small, 8);  // put area of 7
  std::ostream os(&buf);
  os << "abcdefghij\n" << std::flush;
  const std::string h = "<29>" + kStamp + "mlv: ";
  EXPECT_EQ(next(), (Messages{h + "abcdefg"}));
  EXPECT_EQ(next(), (Messages{h + "hij"}));
}

}  // namespace
