// The rest after a refused write, on the manual clock: the writer is called
// back kRestMs after a failure to offer its frame again; only the first
// failure of a stretch asks for a line; failures that go on for kGiveUpMs
// with no good write between end in a let-go; a good write or a quiet gap
// begins afresh; a cancel calls nothing back.
#include "core/WriteRetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Multiplexer.h"
#include "testing/ManualClock.h"

namespace {

// A writer whose writes fail while `refusing`; it writes again at each call
// back, as a link offers its queued frame when its channel is ready.
class Writer {
 public:
  Writer() { retry.Bind(this, &Writer::OnRest); }
  void write() {
    if (!refusing) {
      retry.Succeeded();
      events.push_back("sent");
      return;
    }
    if (retry.Failed()) events.push_back("line");
  }
  void OnRest(bool letGo) {
    events.push_back(letGo ? "let go" : "again");
    if (!letGo && pending) write();
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }

  bool refusing = true;
  bool pending = true;  // a frame waits to be offered again
  WriteRetry retry;
  std::vector<std::string> events;
};

class Retry : public ::testing::Test {
 protected:
  void advance(unsigned ms) {
    clock.advanceMillis(ms);
    multiplexer.timers_schedule();
  }
  // As the loop goes: in steps of 10 ms.
  void run(unsigned ms) {
    for (unsigned done = 0; done < ms; done += 10) advance(ms - done < 10 ? ms - done : 10);
  }
  ManualClock clock;
};

using Events = std::vector<std::string>;

TEST_F(Retry, OneRefusalIsOfferedAgainAfterTheRest) {
  Writer w;
  w.write();
  EXPECT_EQ((Events{"line"}), w.take());
  EXPECT_TRUE(w.retry.resting());
  advance(WriteRetry::kRestMs - 1);
  EXPECT_EQ(Events{}, w.take());
  w.refusing = false;
  advance(1);
  EXPECT_EQ((Events{"again", "sent"}), w.take());
  EXPECT_FALSE(w.retry.resting());
  EXPECT_FALSE(w.retry.failing());
}

TEST_F(Retry, RefusalsForASecondLetGoWithOneLine) {
  Writer w;
  w.write();
  EXPECT_EQ((Events{"line"}), w.take());
  unsigned ms = 0;
  Events all;
  while (ms < 2 * WriteRetry::kGiveUpMs) {
    advance(10);
    ms += 10;
    for (const std::string& e : w.take()) all.push_back(e);
    if (!all.empty() && all.back() == "let go") break;
  }
  ASSERT_FALSE(all.empty());
  EXPECT_EQ("let go", all.back());
  EXPECT_GE(ms, WriteRetry::kGiveUpMs);
  EXPECT_LE(ms, WriteRetry::kGiveUpMs + WriteRetry::kRestMs + 10);
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ("again", all[i]) << i;
}

TEST_F(Retry, AGoodWriteOrAQuietGapBeginsAfresh) {
  struct Case {
    const char* what;
    bool good;  // a good write between, else a quiet gap
  } const cases[] = {{"good write", true}, {"quiet gap", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w;
    w.write();
    run(WriteRetry::kGiveUpMs - 100);  // refused all along
    EXPECT_TRUE(w.retry.failing());
    if (c.good) {
      w.refusing = false;
      run(WriteRetry::kRestMs);
      EXPECT_EQ("sent", w.take().back());
      w.refusing = true;
    } else {
      // Nothing more to offer: no failure for longer than the quiet gap.
      w.pending = false;
      run(WriteRetry::kRestMs + WriteRetry::kQuietMs + 10);
      w.pending = true;
    }
    w.take();
    w.write();
    EXPECT_EQ((Events{"line"}), w.take()) << "a new stretch, with its line";
    run(WriteRetry::kGiveUpMs - 100);
    for (const std::string& e : w.take()) EXPECT_EQ("again", e);
    w.retry.Cancel();
  }
}

TEST_F(Retry, ACancelCallsNothingBack) {
  Writer w;
  w.write();
  w.retry.Cancel();
  advance(2 * WriteRetry::kGiveUpMs);
  EXPECT_EQ((Events{"line"}), w.take());
  EXPECT_FALSE(w.retry.failing());
}

}  // namespace
