#include "core/SysLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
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

// ---- a logger that stops reading ----

// Nothing waits for a logger whose queue is full: what it cannot take now is
// lost and counted (single flushes, a batch, a batch sent early), and the
// first send that goes through again is followed by one line with the count.
TEST_F(SyslogTest, LoggerThatStopsReadingLosesMessagesAndHearsTheirCount) {
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_TRUE(fcntl(syslogManager.descriptor(), F_GETFL) & O_NONBLOCK);
  ASSERT_GT(logger_.fillQueue(), 0);

  syslogManager.syslog(29, "%s", "lost 1");
  EXPECT_EQ(syslogManager.sendmsg(), 0);
  for (int i = 0; i < 3; ++i) syslogManager.syslog(29, "batch %d", i);
  EXPECT_EQ(syslogManager.sendmsg(), 0);
  // The 256th message sends its batch at once: lost as well, no reconnection.
  for (int i = 0; i < 256; ++i) syslogManager.syslog(29, "early %d", i);
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  EXPECT_TRUE(syslogManager.connected());
  EXPECT_EQ(syslogManager.lostMessages(), 260u);

  // Only the filler waits in the queue.
  std::string d;
  while (logger_.receive(d, 0)) EXPECT_EQ(d, std::string("filler", 7));
  const std::string h = "<29>" + kStamp + "mlv: ";
  syslogManager.syslog(29, "%s", "back");
  EXPECT_GT(syslogManager.sendmsg(), 0);
  EXPECT_EQ(next(), (Messages{h + "back"}));
  EXPECT_EQ(next(), (Messages{"<27>" + kStamp + "mlv: SysLogManager: 260 messages lost"}));
  EXPECT_EQ(syslogManager.lostMessages(), 0u);
  syslogManager.syslog(29, "%s", "again");
  syslogManager.sendmsg();
  EXPECT_EQ(next(), (Messages{h + "again"}));
  EXPECT_TRUE(logger_.quiet());
}

// A stream logger takes a batch in bytes: a message cut by a short send
// keeps its rest for the next send, so the logger never sees a message run
// into the next one, and the count covers exactly the messages it missed.
TEST_F(SyslogTest, StreamLoggerThatStopsReadingNeverGetsACutMessage) {
  logger_.close();
  LoggerSocket streamLogger(root_ / "/dev/log", SOCK_STREAM);
  ASSERT_TRUE(streamLogger.ok());
  syslogManager.openlog("mlv", 8, 0);
  int conn = streamLogger.acceptWithin();
  ASSERT_GE(conn, 0);
  ASSERT_EQ(syslogManager.socketType(), SOCK_STREAM);
  ASSERT_TRUE(fcntl(syslogManager.descriptor(), F_GETFL) & O_NONBLOCK);
  // A send buffer smaller than two batches, so that a batch can leave in
  // part: the kernel takes it in pieces of about half the buffer.
  int size = 4096;
  ASSERT_EQ(setsockopt(syslogManager.descriptor(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);

  const std::string pad(100, '.');
  int logged = 0;
  auto flush = [&](int messages) {
    for (int i = 0; i < messages; ++i) syslogManager.syslog(29, "m%d %s", logged++, pad.c_str());
    syslogManager.sendmsg();
  };
  // Until a batch is cut: the rest of the message it stopped in waits.
  for (int n = 0; n < 1000 && syslogManager.lostMessages() == 0; ++n) flush(90);
  EXPECT_GT(syslogManager.queuedBytes(), 0u);
  // While it waits, a whole batch is lost and the rest stays first in line.
  flush(90);
  EXPECT_EQ(syslogManager.queuedMessages(), 1);
  EXPECT_GT(syslogManager.lostMessages(), 90u);

  // The logger reads again; a message now and then until the count comes.
  std::string received;
  for (int round = 0; round < 1000 && received.find("SysLogManager: ") == std::string::npos; ++round) {
    std::string more;
    while (LoggerSocket::receiveOn(conn, more, 20)) received += more;
    flush(1);
  }
  std::string more;
  while (LoggerSocket::receiveOn(conn, more, 20)) received += more;
  close(conn);

  const std::string h = "<29>" + kStamp + "mlv: m";
  const std::string countLine = "<27>" + kStamp + "mlv: SysLogManager: ";
  int got = 0, last = -1, counted = -1;
  unsigned lost = 0;
  for (const std::string& m : splitMessages(received)) {
    if (m.compare(0, countLine.size(), countLine) == 0) {
      EXPECT_EQ(0u, lost) << "one count line";
      lost = static_cast<unsigned>(std::stoul(m.substr(countLine.size())));
      EXPECT_EQ(countLine + std::to_string(lost) + " messages lost", m);
      counted = last;
      continue;
    }
    ASSERT_EQ(0u, m.find(h)) << m;
    const size_t space = m.find(' ', h.size());
    ASSERT_NE(std::string::npos, space) << m;
    ASSERT_EQ(pad, m.substr(space + 1)) << m;
    const int n = std::stoi(m.substr(h.size(), space - h.size()));
    EXPECT_GT(n, last) << m;
    last = n;
    if (counted < 0) ++got;
  }
  ASSERT_GE(counted, 0) << "no count line";
  EXPECT_GT(lost, 0u);
  // Every message logged before the count line arrived whole or was counted.
  EXPECT_EQ(static_cast<unsigned>(counted + 1), got + lost);
}

// Standard error written straight to the logger socket (descriptor 2, as in
// daemon mode) fails while the logger's queue is full; once a send goes
// through again the stream may write again.
TEST_F(SyslogTest, StandardStreamThatMetTheFullSocketWritesAgain) {
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_TRUE(fcntl(syslogManager.descriptor(), F_GETFL) & O_NONBLOCK);
  ASSERT_GT(logger_.fillQueue(), 0);
  fflush(stderr);
  const int saved = dup(2);
  dup2(syslogManager.descriptor(), 2);
  std::cerr << "straight to the socket" << std::endl;
  std::fprintf(stderr, "%s\n", "through stdio");
  syslogManager.syslog(29, "%s", "lost");
  syslogManager.sendmsg();
  const bool failed = std::cerr.fail();
  const bool stdioFailed = std::ferror(stderr) != 0;
  logger_.discardWaiting();
  syslogManager.syslog(29, "%s", "back");
  syslogManager.sendmsg();
  const bool failedAfter = std::cerr.fail();
  const bool stdioFailedAfter = std::ferror(stderr) != 0;
  dup2(saved, 2);
  close(saved);
  std::cerr.clear();
  clearerr(stderr);

  EXPECT_TRUE(failed);
  EXPECT_TRUE(stdioFailed);
  EXPECT_FALSE(failedAfter);
  EXPECT_FALSE(stdioFailedAfter);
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
