// The basic-rate network side through the whole daemon, the test playing a
// terminal on TEI 64 frame by frame on the simulated controller channel:
// the controller's messages for the terminal's call go out seven I frames
// at a time and each reaches the terminal once and in order, also when an I
// frame is lost (recovered by the terminal's REJ, or by the link's T200 when
// the terminal stays silent) and across the N(S) wrap; a message no
// terminal will carry, or that a busy terminal's queue cannot take, is
// refused, the held ones keeping their order; the terminal's I frames sent
// without a poll are acknowledged at once; messages dropped when the
// terminal is freed or re-establishes its link are counted in a line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/RefusalCounts.h"
#include "testing/SlotCommands.h"

namespace {

using systest::connect;
using systest::userData;
using Strings = std::vector<std::string>;

constexpr long long kLine = 1;
constexpr long long kLink = 3;
// The terminal's SETUP, call reference 1.
const char* const kSetup = "0801010504038090";

std::string hex2(unsigned v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}

// The controller's message number i for the terminal's call (call
// reference 1, from the network's side).
std::string message(unsigned i) { return "0801817b" + hex2(i >> 8) + hex2(i); }

std::string error(LGCP::ErrorCause::NamedNumber cause) { return "error:" + std::to_string(cause); }

// The terminal's data link as the test plays it: it takes the network's I
// frames in sequence and acknowledges them; an I frame it is told to lose
// makes the next one out of sequence, answered by one REJ or by nothing.
struct Terminal {
  unsigned vr = 0;  // the N(S) it expects next
  unsigned vs = 0;  // its own next N(S)
  Strings taken;    // information fields taken in sequence
  bool loseNext = false;
  bool rejOnGap = true;
  bool rejected = false;
};

class BriNetworkSide : public systest::DaemonTest {
 protected:
  // The next answer or signal of the link slot, as "success seq=1",
  // "error:<cause>" or the signal's value notation; "ioctl" signals and the
  // switch's are passed over; "" when nothing came.
  std::string next(int timeoutMs = systest::kSlowMs) {
    const int64_t end = systest::nowMs() + timeoutMs;
    LGCP::Message m;
    while (systest::nextOfSlot(controller, m, kLink, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal && (signal->is(LGCP::Signal::Id::ioctl) || signal->is(LGCP::Signal::Id::receiver) ||
                     signal->is(LGCP::Signal::Id::transmitter)))
        continue;
      if (signal) return systest::unbroken(*signal);
      return systest::answerText(m);
    }
    return "";
  }
  std::string command(const LGCP::Command& c, long long seq, long long slot = kLink) {
    if (!controller.send(ControllerClient::command(c, seq, slot))) return "not sent";
    return next();
  }
  // The frames the channel wrote, in hex.
  Strings frames() {
    Strings out;
    Strings lines = sim("get /dev/mcc/ctl sent " + ch_);
    std::istringstream in(lines.empty() ? "" : lines[0]);
    for (std::string w; in >> w;) out.push_back(w.substr(w.find(':') + 1));
    return out;
  }
  // The frames written since the last call.
  Strings fresh() {
    Strings all = frames();
    Strings out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return out;
  }
  // Waits for the channel to write hex among the frames not seen yet; those
  // up to it are seen then.
  bool await(const std::string& hex, int timeoutMs = systest::kSlowMs) {
    return systest::eventually(
        [&] {
          const Strings all = frames();
          for (size_t i = seen_; i < all.size(); ++i)
            if (all[i] == hex) return (seen_ = i + 1) > 0;
          return false;
        },
        timeoutMs);
  }
  void line(const std::string& hex) { sim("receive /dev/mcc/ctl " + ch_ + " " + hex); }
  // The frames given by line() so far are served before anything sent after.
  void served() { systest::unread(controller); }

  // The link up on BRI port 3 channel 2, a terminal on TEI 64 that has
  // sent its SETUP with call reference 1 (I frame, P = 1).
  void up() {
    ASSERT_EQ("success seq=1", command(systest::briTrunk(3, 2), 1, kLine));
    ASSERT_EQ("success seq=2", command(systest::pstnBri(3, true), 2));
    ASSERT_EQ("success seq=3", command(connect(kLink), 3, kLine));
    ASSERT_TRUE(controller.send(ControllerClient::command(connect(kLine), 4, kLink)));
    ASSERT_EQ("activated : NULL", next());
    ASSERT_EQ("success seq=4", next());
    Strings lines = sim("get /dev/mcc/ctl channels");
    ch_ = lines.empty() ? "" : lines[0];
    ASSERT_FALSE(ch_.empty());
    ASSERT_TRUE(await("feff030f000004ff")) << "identity check";
    line("fcff030f123401ff");  // identity request
    ASSERT_TRUE(await("feff030f12340281")) << "TEI 64 assigned";
    ASSERT_TRUE(await("02817f")) << "SABME";
    line("028173");  // UA
    line(std::string("00810001") + kSetup);
    ASSERT_EQ("userData : '08 01 01 05 04 03 80 90'H", next());
    ASSERT_TRUE(await("00810103")) << "RR F=1 nr=1";
    t_.vs = 1;
  }

  // Sends messages first to first + n - 1, all at once, and reads their
  // answers.
  Strings send(unsigned first, unsigned n) {
    for (unsigned i = first; i < first + n; ++i)
      EXPECT_TRUE(controller.send(ControllerClient::command(userData(ControllerClient::fromHex(message(i))),
                                                            seq_ + i - first, kLink)));
    Strings answers;
    for (unsigned i = 0; i < n; ++i) answers.push_back(next());
    seq_ += n;
    return answers;
  }

  // Plays the terminal until it has taken `want` messages in all; false
  // when they did not come in time.
  bool serve(size_t want, int timeoutMs = 30000) {
    const int64_t end = systest::nowMs() + timeoutMs;
    while (t_.taken.size() < want && systest::nowMs() < end) {
      bool took = false;
      for (const std::string& f : fresh()) {
        if (f.size() < 8 || f.compare(0, 4, "0281") != 0) continue;
        const unsigned control = static_cast<unsigned>(std::strtoul(f.substr(4, 2).c_str(), nullptr, 16));
        const unsigned second = static_cast<unsigned>(std::strtoul(f.substr(6, 2).c_str(), nullptr, 16));
        if (!(control & 1)) {
          if (t_.loseNext) {
            t_.loseNext = false;
            continue;
          }
          if (control >> 1 == t_.vr) {
            t_.taken.push_back(f.substr(8));
            t_.vr = (t_.vr + 1) % 128;
            t_.rejected = false;
            took = true;
          } else if (t_.rejOnGap && !t_.rejected) {
            line("028109" + hex2(t_.vr << 1 | (second & 1)));
            t_.rejected = true;
          }
        } else if (second & 1) {
          line("028101" + hex2(t_.vr << 1 | 1));  // a poll answered
        }
      }
      if (took) line("028101" + hex2(t_.vr << 1 | 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return t_.taken.size() >= want;
  }

  // The controller's messages first to first + n - 1 as the terminal takes them.
  static Strings messages(unsigned first, unsigned n) {
    Strings out;
    for (unsigned i = first; i < first + n; ++i) out.push_back(message(i));
    return out;
  }

  std::string ch_;
  size_t seen_ = 0;
  long long seq_ = 10;
  Terminal t_;
};

// Ten messages at once, the first I frame lost: the terminal's REJ at the
// next frame, or the link's T200 while the terminal stays silent, sends the
// frames outstanding again from the oldest, and each message reaches the
// terminal once and in order. Then 200 more in two bursts, N(S) wrapping.
TEST_F(BriNetworkSide, EveryMessageReachesTheTerminalOnceAndInOrder) {
  struct Row {
    const char* name;
    bool rejOnGap;
  } const rows[] = {{"REJ at the next frame", true}, {"silent until sent again", false}};
  ASSERT_NO_FATAL_FAILURE(up());
  unsigned sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    t_.loseNext = true;
    t_.rejOnGap = row.rejOnGap;
    for (const std::string& a : send(sent, 10)) EXPECT_EQ(0u, a.find("success")) << a;
    sent += 10;
    ASSERT_TRUE(serve(sent)) << t_.taken.size() << " taken";
    EXPECT_EQ(messages(0, sent), t_.taken);
  }
  for (int burst = 0; burst < 2; ++burst) {
    const Strings answers = send(sent, 100);
    for (const std::string& a : answers) ASSERT_EQ(0u, a.find("success")) << a;
    sent += 100;
    ASSERT_TRUE(serve(sent)) << t_.taken.size() << " taken";
  }
  EXPECT_EQ(messages(0, sent), t_.taken);
  EXPECT_EQ(sent % 128, t_.vr) << "N(S) wrapped";
}

// What the network side will not carry is refused: a busy terminal's 129th
// waiting message (insufficientResources; the 128 held leave in order once
// it is ready), and (unexpectedMsgType) a message for a terminal that was
// unassigned, for a call reference no terminal used, or of 3 octets.
TEST_F(BriNetworkSide, MessagesNoTerminalCarriesOrWillHoldAreRefused) {
  struct Row {
    const char* name;
    const char* before;  // the terminal's frame first, "" for none
    Strings data;        // the controller's messages
    unsigned taken;      // how many of them are answered success
    LGCP::ErrorCause::NamedNumber cause;
    const char* refusal;  // the line of each refusal
    const char* after;    // the terminal's frame then, "" for none
  };
  Strings busy;
  for (unsigned i = 0; i < 140; ++i) busy.push_back(message(i));
  const Row rows[] = {
      {"busy terminal", "02810500", busy, 128, LGCP::ErrorCause::insufficientResources,
       "userData of 6 octets refused: queue full (the terminal holds 128 messages)", "02810100"},
      {"unused call reference", "", {"0801827b00", "0801027b01"}, 0, LGCP::ErrorCause::unexpectedMsgType,
       "userData of 5 octets refused: no terminal with its call reference", ""},
      {"3 octets", "", {"080181"}, 0, LGCP::ErrorCause::unexpectedMsgType,
       "userData of 3 octets refused: no call reference and message type", ""},
      {"unassigned terminal", "02810104", {message(200), message(201), message(202)}, 0,
       LGCP::ErrorCause::unexpectedMsgType, "userData of 6 octets refused: no terminal with its call reference", ""},
  };
  ASSERT_NO_FATAL_FAILURE(up());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each refusal has its line or is counted among those not logged.
    auto accounted = [&] {
      const std::string err = daemon.err();
      return systest::count(err, row.refusal) + systest::notLogged(err);
    };
    const size_t before = accounted();
    if (*row.before) {
      line(row.before);
      served();
    }
    for (size_t i = 0; i < row.data.size(); ++i)
      ASSERT_TRUE(controller.send(
          ControllerClient::command(userData(ControllerClient::fromHex(row.data[i])), seq_ + static_cast<long long>(i), kLink)));
    for (size_t i = 0; i < row.data.size(); ++i) {
      const std::string a = next();
      if (i < row.taken)
        EXPECT_EQ("success seq=" + std::to_string(seq_ + static_cast<long long>(i)), a) << i;
      else
        EXPECT_EQ(error(row.cause), a) << i;
    }
    seq_ += static_cast<long long>(row.data.size());
    const size_t refused = row.data.size() - row.taken;
    EXPECT_TRUE(systest::eventually([&] { return accounted() >= before + refused; })) << daemon.err();
    if (*row.after) {
      line(row.after);
      ASSERT_TRUE(serve(row.taken)) << t_.taken.size() << " taken";
      EXPECT_EQ(messages(0, row.taken), t_.taken);
    }
  }
}

// The terminal's I frames without a poll: each is acknowledged at once by
// an RR response, not left to the link's poll, and each message reaches the
// controller once and in order.
TEST_F(BriNetworkSide, IFramesWithoutAPollAreAcknowledgedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(up());
  for (unsigned i = 0; i < 10; ++i) {
    const unsigned ns = t_.vs;
    line("0081" + hex2(ns << 1) + "00" + "08010145" + hex2(i));  // I P=0
    t_.vs = (t_.vs + 1) % 128;
    // The first frame that acknowledges it: an RR response, or the link's
    // own poll were it left waiting.
    const std::string nr = hex2(t_.vs << 1);
    std::string ack;
    ASSERT_TRUE(systest::eventually([&] {
      for (const std::string& f : fresh())
        if (f.size() == 8 && f.substr(4, 2) == "01" && (f.substr(6, 2) == nr || f.substr(6, 2) == hex2(t_.vs << 1 | 1)))
          return !(ack = f).empty();
      return false;
    })) << i;
    ASSERT_EQ("008101" + nr, ack) << i << ": an RR response, F = 0";
    EXPECT_EQ("userData : '08 01 01 45 " + hex2(i) + "'H", next()) << i;
  }
}

// ---- drops counted

// Messages held for the terminal when it is freed (the channel's give-up,
// its DISC, an N(R) out of range, N200 T200 expiries) are dropped then with
// one line that counts them. At its SABME the frames outstanding are
// dropped with a line, and the messages waiting go out on the new link.
enum class Drop { giveUp, disc, badNr, n200, sabme };

struct DropRow {
  const char* name;
  Drop drop;
  bool busy;  // the three messages held by an RNR, else sent unacknowledged
  const char* line;
};

class DroppedMessages : public BriNetworkSide, public ::testing::WithParamInterface<DropRow> {};

TEST_P(DroppedMessages, AreCountedInALineWhenTheyAreDropped) {
  const DropRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(up());
  if (row.busy) {
    line("02810500");  // RNR
    served();
  }
  for (const std::string& a : send(0, 3)) EXPECT_EQ(0u, a.find("success")) << a;
  if (!row.busy) {
    ASSERT_TRUE(await("02810403" + message(2))) << "I 2";
  }
  switch (row.drop) {
    case Drop::giveUp:
      sim("hangup /dev/mcc/ctl " + ch_);
      break;
    case Drop::disc:
      line("008153");
      ASSERT_TRUE(await("008173")) << "UA";
      break;
    case Drop::badNr:
      line("02810108");  // RR N(R) = 4
      break;
    case Drop::n200:
      break;  // the terminal stays silent
    case Drop::sabme:
      line("02810500");  // RNR, nothing acknowledged
      served();
      for (const std::string& a : send(3, 2)) EXPECT_EQ(0u, a.find("success")) << a;
      line("00817f");
      ASSERT_TRUE(await("008173")) << "UA";
      break;
  }
  EXPECT_TRUE(daemon.waitError(row.line, 15000)) << daemon.err();
  EXPECT_EQ(1u, systest::count(daemon.err(), row.line)) << daemon.err();
  if (row.drop == Drop::sabme) {
    ASSERT_TRUE(await("02810001" + message(3))) << "I 0 on the new link";
    ASSERT_TRUE(await("02810201" + message(4))) << "I 1";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedMessages,
    ::testing::Values(DropRow{"ChannelGivenUp", Drop::giveUp, true, "3 waiting messages dropped"},
                      DropRow{"Disc", Drop::disc, true, "3 waiting messages dropped"},
                      DropRow{"NrOutOfRange", Drop::badNr, false, "3 waiting messages dropped"},
                      DropRow{"N200", Drop::n200, false, "3 waiting messages dropped"},
                      DropRow{"Sabme", Drop::sabme, false, "3 unacknowledged messages dropped: link reset by the peer"}),
    [](const ::testing::TestParamInfo<DropRow>& info) { return info.param.name; });

}  // namespace
