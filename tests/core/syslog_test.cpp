#include "core/SysLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/Multiplexer.h"
#include "tests/core/LoggerSocket.h"
#include "testing/Bounds.h"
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

// The count line of lost messages, with ident "mlv".
std::string countLine(unsigned lost) {
  return "<27>" + kStamp + "mlv: SysLogManager: " + std::to_string(lost) + " messages lost";
}

// Handlers the event loop knows of.
uint32_t loopHandlers() { return multiplexer.watched_count() + multiplexer.new_count(); }

// One pass of the event loop with its wait bounded, so a test never hangs.
void loopPass() {
  auto bounded = [](pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout < 0 || timeout > 100 ? 100 : timeout); };
  Multiplexer::PollFunction old = multiplexer.setPollFunction(bounded);
  multiplexer.run_pass();
  multiplexer.setPollFunction(old);
}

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
  EXPECT_EQ(syslogManager.lostMessages(), 255u);
  conn = streamLogger.acceptWithin();
  ASSERT_GE(conn, 0);
  syslogManager.sendmsg();
  const std::string expected = "<29>" + kStamp + "mlv: m255" + '\0' + countLine(255) + '\0';
  std::string got, piece;
  while (got.size() < expected.size() && LoggerSocket::receiveOn(conn, piece, 2000) && !piece.empty()) got += piece;
  EXPECT_EQ(got, expected);
  close(conn);
}

// A logger that goes away and comes back, or restarts at once (a stream
// logger closes its connection, removes its socket and listens anew): a
// send that fails for good closes the socket, and the next message connects
// again. Every message logged meanwhile arrives or is counted, and the count
// comes once, after the first message that goes through.
TEST_F(SyslogTest, LoggerThatRestartsIsReachedAgainAndHearsWhatWasLost) {
  struct Case {
    const char* what;
    int type;
    int away;   // messages logged while no logger is there
    int after;  // messages logged once it is back
  };
  const Case cases[] = {
      {"stream logger restarts at once", SOCK_STREAM, 0, 300},
      {"stream logger gone and back", SOCK_STREAM, 20, 5},
      {"datagram logger restarts at once", SOCK_DGRAM, 0, 20},
      {"datagram logger gone and back", SOCK_DGRAM, 20, 5},
  };
  const std::string path = root_ / "/dev/log";
  logger_.close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggerSocket first(path, c.type);
    ASSERT_TRUE(first.ok());
    syslogManager.openlog("mlv", 8, 0);
    ASSERT_TRUE(syslogManager.connected());
    ASSERT_EQ(syslogManager.socketType(), c.type);
    int conn = c.type == SOCK_STREAM ? first.acceptWithin() : first.fd();
    ASSERT_GE(conn, 0);
    syslogManager.syslog(29, "%s", "before");
    syslogManager.sendmsg();
    std::string got;
    ASSERT_TRUE(LoggerSocket::receiveOn(conn, got, 2000));
    EXPECT_EQ(got, "<29>" + kStamp + "mlv: before" + '\0');
    if (c.type == SOCK_STREAM) close(conn);
    first.close();

    int logged = 0;
    auto log = [&](int n) {
      for (int i = 0; i < n; ++i) {
        syslogManager.syslog(29, "m%d", logged++);
        syslogManager.sendmsg();
      }
    };
    log(c.away);
    LoggerSocket second(path, c.type);
    ASSERT_TRUE(second.ok());
    log(c.after);
    conn = c.type == SOCK_STREAM ? second.acceptWithin() : second.fd();
    ASSERT_GE(conn, 0) << "never connected again";

    // What the new logger's socket could not take yet goes from the loop.
    const std::string last = "<29>" + kStamp + "mlv: m" + std::to_string(logged - 1);
    std::string received, piece;
    for (int round = 0; round < 5000 && received.find(last + '\0') == std::string::npos; ++round) {
      const bool waiting = syslogManager.backlogBatches() > 0;
      if (LoggerSocket::receiveOn(conn, piece, waiting ? 0 : 2000))
        received += piece;
      else if (waiting)
        loopPass();
      else
        break;
    }
    if (c.type == SOCK_STREAM) close(conn);

    int arrived = 0, next = 0, counts = 0;
    unsigned lost = 0;
    for (const std::string& m : splitMessages(received)) {
      const std::string count = countLine(0).substr(0, countLine(0).find("0 messages"));
      if (m.compare(0, count.size(), count) == 0) {
        ++counts;
        lost = static_cast<unsigned>(std::stoul(m.substr(count.size())));
        EXPECT_EQ(countLine(lost), m);
        EXPECT_GT(arrived, 0) << "the count follows a message that went through";
        continue;
      }
      const std::string h = "<29>" + kStamp + "mlv: m";
      ASSERT_EQ(0u, m.find(h)) << m;
      const int n = std::stoi(m.substr(h.size()));
      EXPECT_GE(n, next) << m;
      next = n + 1;
      ++arrived;
    }
    EXPECT_EQ(next, logged) << "the last message arrived";
    EXPECT_LE(counts, 1);
    EXPECT_EQ(static_cast<unsigned>(arrived) + lost, static_cast<unsigned>(logged)) << received;
    if (c.away > 0) {
      EXPECT_GE(lost, static_cast<unsigned>(c.away));
    }
    EXPECT_EQ(syslogManager.lostMessages(), 0u);
    syslogManager.closelog();
  }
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

// Nothing waits for a logger whose queue is full: what it cannot take now
// waits in the backlog (single flushes and a batch sent early alike), and the
// event loop, watching the socket, sends it in order as soon as the logger
// reads again. Only what the backlog cannot hold (in batches or in bytes) is
// lost, and one line after the backlog says how many.
TEST_F(SyslogTest, LoggerThatStopsReadingGetsTheBacklogFromTheLoopAndHearsWhatOverflowed) {
  struct Case {
    const char* what;
    int flushes;
    size_t pad;  // characters after "m<nnn> "
    int kept;
  };
  const Case cases[] = {
      // 30 bytes a message: the bound in batches.
      {"batches", 300, 0, SysLogManager::kBacklogBatches},
      // 26 + 5 + 969 = 1000 bytes a message: the bound in bytes.
      {"bytes", 40, 969, static_cast<int>(SysLogManager::kBacklogBytes / 1000)},
      {"nothing overflows", 20, 0, 20},
  };
  const std::string h = "<29>" + kStamp + "mlv: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    syslogManager.openlog("mlv", 8, 0);
    ASSERT_TRUE(fcntl(syslogManager.descriptor(), F_GETFL) & O_NONBLOCK);
    const uint32_t handlers = loopHandlers();
    ASSERT_GT(logger_.fillQueue(), 0);

    std::vector<std::string> texts;
    for (int i = 0; i < c.flushes; ++i) {
      char number[16];
      snprintf(number, sizeof number, "m%03d", i);
      texts.push_back(number + (c.pad ? " " + std::string(c.pad, '.') : ""));
      syslogManager.syslog(29, "%s", texts.back().c_str());
      EXPECT_EQ(syslogManager.sendmsg(), 0);
    }
    EXPECT_TRUE(syslogManager.connected());
    EXPECT_EQ(syslogManager.backlogBatches(), c.kept);
    EXPECT_EQ(syslogManager.lostMessages(), static_cast<unsigned>(c.flushes - c.kept));
    EXPECT_EQ(loopHandlers(), handlers + 1) << "the loop watches the socket";

    // The logger reads again; the loop sends what waits as the queue takes it.
    Messages got;
    for (int round = 0; round < 1000 && (got.empty() || got.back().find("SysLogManager") == std::string::npos); ++round) {
      std::string d;
      while (logger_.receive(d, 0))
        if (d != std::string("filler", 7))
          for (const std::string& m : splitMessages(d)) got.push_back(m);
      if (syslogManager.backlogBatches() > 0) loopPass();
      if (c.kept == c.flushes && syslogManager.backlogBatches() == 0 && got.size() == texts.size()) break;
    }
    Messages expected;
    for (int i = 0; i < c.kept; ++i) expected.push_back(h + texts[i]);
    if (c.kept < c.flushes) expected.push_back(countLine(static_cast<unsigned>(c.flushes - c.kept)));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(syslogManager.backlogBatches(), 0);
    EXPECT_EQ(syslogManager.lostMessages(), 0u);
    EXPECT_EQ(loopHandlers(), handlers) << "no longer watched";

    syslogManager.syslog(29, "%s", "again");
    EXPECT_GT(syslogManager.sendmsg(), 0);
    EXPECT_EQ(next(), (Messages{h + "again"}));
    EXPECT_TRUE(logger_.quiet());
    syslogManager.closelog();
  }
}

// A batch that comes while others wait goes behind them, a batch sent early
// as well: the logger gets every message in the order written.
TEST_F(SyslogTest, BacklogKeepsTheOrderOfLaterSends) {
  syslogManager.openlog("mlv", 8, 0);
  const int filled = logger_.fillQueue();
  ASSERT_GT(filled, 0);
  syslogManager.syslog(29, "%s", "first");
  syslogManager.sendmsg();
  for (int i = 0; i < 256; ++i) syslogManager.syslog(29, "early %d", i);  // the 256th sends at once
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  EXPECT_EQ(syslogManager.backlogBatches(), 2);
  // Room for one datagram: the next send tries the backlog first, and
  // what does not go waits behind it.
  std::string d;
  ASSERT_TRUE(logger_.receive(d, 0));
  syslogManager.syslog(29, "%s", "last");
  EXPECT_EQ(syslogManager.sendmsg(), 0);
  EXPECT_EQ(syslogManager.backlogBatches(), 2);
  EXPECT_EQ(syslogManager.lostMessages(), 0u);

  const std::string h = "<29>" + kStamp + "mlv: ";
  std::vector<Messages> got;
  for (int round = 0; round < 100 && syslogManager.backlogBatches() > 0; ++round) {
    while (logger_.receive(d, 0))
      if (d != std::string("filler", 7)) got.push_back(splitMessages(d));
    loopPass();
  }
  while (logger_.receive(d, 0))
    if (d != std::string("filler", 7)) got.push_back(splitMessages(d));
  Messages early;
  for (int i = 0; i < 256; ++i) early.push_back(h + "early " + std::to_string(i));
  EXPECT_EQ(got, (std::vector<Messages>{{h + "first"}, early, {h + "last"}}));
}

// At the end of the process no loop sends the backlog: finish() waits for
// the logger to take it, and a line written after it (a static object's
// end) waits within the same bound. A logger that never reads costs the
// bound, and what it did not take stays unsent.
TEST_F(SyslogTest, AnEndingProcessGivesTheLoggerItsBacklogWithinABound) {
  const std::string h = "<29>" + kStamp + "mlv: ";
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "the logger reads" : "the logger never reads");
    syslogManager.openlog("mlv", 8, 0);
    const uint32_t handlers = loopHandlers();
    ASSERT_GT(logger_.fillQueue(), 0);
    for (const char* text : {"one", "two", "three"}) {
      syslogManager.syslog(29, "%s", text);
      EXPECT_EQ(syslogManager.sendmsg(), 0);
    }
    ASSERT_EQ(syslogManager.backlogBatches(), 3);
    ASSERT_EQ(loopHandlers(), handlers + 1);

    Messages got;
    std::thread reader;
    if (reads)
      reader = std::thread([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(systest::kSlowMs);
        std::string d;
        while (got.size() < 4 && std::chrono::steady_clock::now() < end)
          if (logger_.receive(d, 20) && d != std::string("filler", 7))
            for (const std::string& m : splitMessages(d)) got.push_back(m);
      });
    syslogManager.finish(reads ? systest::kSlowMs : 100);
    EXPECT_EQ(loopHandlers(), handlers) << "the loop no longer watches";
    EXPECT_EQ(syslogManager.backlogBatches(), reads ? 0 : 3);
    syslogManager.syslog(29, "%s", "late");
    syslogManager.sendmsg();
    if (reads) {
      reader.join();
      EXPECT_EQ(got, (Messages{h + "one", h + "two", h + "three", h + "late"}));
      EXPECT_EQ(syslogManager.backlogBatches(), 0);
    } else {
      EXPECT_EQ(syslogManager.backlogBatches(), 4);
    }
    EXPECT_EQ(syslogManager.lostMessages(), 0u);
    syslogManager.closelog();
    logger_.discardWaiting();
  }
}

// An ending process tries a logger it cannot reach once, not once a line:
// the lines after that are counted lost even when a logger is there by
// then. A connected logger at the end still gets every line.
TEST_F(SyslogTest, AnEndingProcessTriesAMissingLoggerOnce) {
  logger_.close();
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_FALSE(syslogManager.connected());
  syslogManager.finish(100);
  syslogManager.syslog(29, "%s", "nobody");
  EXPECT_FALSE(syslogManager.connected());
  LoggerSocket late(root_ / "/dev/log");
  ASSERT_TRUE(late.ok());
  for (const char* text : {"later", "and later"}) {
    syslogManager.syslog(29, "%s", text);
    syslogManager.sendmsg();
  }
  EXPECT_FALSE(syslogManager.connected());
  EXPECT_EQ(syslogManager.lostMessages(), 3u);
  EXPECT_TRUE(late.quiet(0)) << "a datagram sent is there at once";
  syslogManager.closelog();

  // A new start connects again; its end sends what it logs.
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_TRUE(syslogManager.connected());
  syslogManager.finish(systest::kSlowMs);
  syslogManager.syslog(29, "%s", "heard");
  syslogManager.sendmsg();
  std::string d;
  ASSERT_TRUE(late.receive(d));
  EXPECT_EQ(splitMessages(d), (Messages{"<29>" + kStamp + "mlv: heard"}));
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
  // Until the backlog overflows: the rest of the batch that was cut waits
  // first in line, whole batches behind it.
  for (int n = 0; n < 1000 && syslogManager.lostMessages() == 0; ++n) flush(90);
  EXPECT_GT(syslogManager.backlogBytes(), 0u);
  const int waiting = syslogManager.backlogBatches();
  EXPECT_GT(waiting, 1);
  // While it waits, a batch the backlog cannot hold is lost.
  const unsigned lostBefore = syslogManager.lostMessages();
  flush(90);
  EXPECT_EQ(syslogManager.backlogBatches(), waiting);
  EXPECT_EQ(syslogManager.lostMessages(), lostBefore + 90u);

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

// A standard stream written straight to the logger socket fails while the
// logger's queue is full; once a send goes through again the stream may
// write again. (Stdio's error flags on descriptors 1 and 2 are the output
// relay's: it counts them as lost lines.)
TEST_F(SyslogTest, StandardStreamThatMetTheFullSocketWritesAgain) {
  syslogManager.openlog("mlv", 8, 0);
  ASSERT_TRUE(fcntl(syslogManager.descriptor(), F_GETFL) & O_NONBLOCK);
  ASSERT_GT(logger_.fillQueue(), 0);
  fflush(stderr);
  const int saved = dup(2);
  dup2(syslogManager.descriptor(), 2);
  std::cerr << "straight to the socket" << std::endl;
  syslogManager.syslog(29, "%s", "lost");
  syslogManager.sendmsg();
  const bool failed = std::cerr.fail();
  logger_.discardWaiting();
  syslogManager.syslog(29, "%s", "back");
  syslogManager.sendmsg();
  const bool failedAfter = std::cerr.fail();
  dup2(saved, 2);
  close(saved);
  std::cerr.clear();
  clearerr(stderr);

  EXPECT_TRUE(failed);
  EXPECT_FALSE(failedAfter);
}

TEST_F(SyslogTest, CloselogDropsTheBatchAndResets) {
  syslogManager.openlog("mlv", 8, 0);
  const uint32_t handlers = loopHandlers();
  ASSERT_GT(logger_.fillQueue(), 0);
  syslogManager.syslog(29, "%s", "waiting");
  syslogManager.sendmsg();
  EXPECT_EQ(syslogManager.backlogBatches(), 1);
  logger_.discardWaiting();
  syslogManager.syslog(29, "%s", "queued");
  syslogManager.closelog();
  EXPECT_EQ(syslogManager.queuedMessages(), 0);
  EXPECT_EQ(syslogManager.queuedBytes(), 0u);
  EXPECT_EQ(syslogManager.backlogBatches(), 0);
  EXPECT_EQ(syslogManager.backlogBytes(), 0u);
  EXPECT_EQ(syslogManager.lostMessages(), 0u);
  EXPECT_EQ(loopHandlers(), handlers);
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
