// SlotCommands: what the whole-daemon tests share as the controller: the
// slot commands (testing/Commands.h), answers and signals as one-line text,
// a command sent and its answer collected (an RTP create made again on new
// ports when another program took its port), what the daemon sent up to the
// answer to a ping, the sim control socket's lines, and a fixture with the
// daemon up and one controller connected.
#ifndef MOLVANE_TESTING_SLOTCOMMANDS_H
#define MOLVANE_TESTING_SLOTCOMMANDS_H

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"
#include "testing/UdpSocket.h"

namespace systest {

// ---- answers --------------------------------------------------------------------------

// "success seq=1 slot=2", "error:1 seq=1 slot=2", "<signal> slot=2".
inline std::string describe(LGCP::Message const& m) {
  std::string s;
  if (LGCP::Signal const* signal = ControllerClient::signal(m))
    s = ControllerClient::oneLine(*signal);
  else if (ControllerClient::isSuccess(m))
    s = "success";
  else
    s = "error:" + std::to_string(ControllerClient::errorCause(m));
  if (m.has_seq()) s += " seq=" + std::to_string(m.get_seq().getValue());
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

// An answer as "success seq=1" or "error:<cause>".
inline std::string answerText(LGCP::Message const& m) {
  if (ControllerClient::isSuccess(m)) return "success seq=" + std::to_string(m.get_seq().getValue());
  return "error:" + std::to_string(ControllerClient::errorCause(m));
}

// Value notation without its line breaks.
inline std::string unbroken(ASN1::AbstractData const& value) {
  std::string out;
  for (char c : ControllerClient::text(value))
    if (c != '\n') out += c;
  return out;
}

// The next message before end (on the nowMs() clock) that is an answer or
// a signal of slot; false when none came in time.
inline bool nextOfSlot(ControllerClient& controller, LGCP::Message& m, long long slot, int64_t end) {
  for (;;) {
    int left = static_cast<int>(end - nowMs());
    if (left <= 0 || !controller.receive(m, left)) return false;
    LGCP::Signal const* signal = ControllerClient::signal(m);
    if (signal && (!m.has_slot() || m.get_slot().getValue() != slot)) continue;
    return true;
  }
}

// Whether m is one of the daemon's own signals: a trunk's status or the power.
inline bool daemonNoise(LGCP::Message const& m) {
  LGCP::Signal const* s = ControllerClient::signal(m);
  return s && (s->is(LGCP::Signal::Id::trunkStatus) || s->is(LGCP::Signal::Id::power));
}

// The seq of the ping with which a test marks how far it has read; no
// command of a test uses it.
constexpr long long kMarkSeq = 1000000;

// Whether m is the answer to that ping.
inline bool isMark(LGCP::Message const& m) {
  return !ControllerClient::signal(m) && !m.has_slot() && m.has_seq() && m.get_seq().getValue() == kMarkSeq;
}

// Passes each message up to and with the next answer to take; false when
// none came in time.
inline bool readToAnswer(ControllerClient& controller, std::function<void(LGCP::Message const&)> const& take) {
  LGCP::Message m;
  for (int64_t end = nowMs() + kSlowMs;;) {
    int left = static_cast<int>(end - nowMs());
    if (left <= 0 || !controller.receive(m, left)) return false;
    take(m);
    if (!ControllerClient::signal(m)) return true;
  }
}

// Sends a ping and, once it is answered, another, and passes each message
// that comes before the second answer to take. The loop takes the first
// ping in a later pass than the one that sent the last message read, and
// serves in that pass all that was due when the ping went out (a channel's
// data that a sim command queued); what it sends then comes before the
// second answer. False when a ping was not answered in time.
inline bool readToMark(ControllerClient& controller, std::function<void(LGCP::Message const&)> const& take) {
  for (int ping = 0; ping < 2; ++ping) {
    if (!controller.send(ControllerClient::ping(kMarkSeq))) return false;
    LGCP::Message m;
    for (int64_t end = nowMs() + kSlowMs;;) {
      int left = static_cast<int>(end - nowMs());
      if (left <= 0 || !controller.receive(m, left)) return false;
      if (isMark(m)) break;
      take(m);
    }
  }
  return true;
}

// "" when next() gives nothing but the answers to two pings, sent as
// readToMark sends them; else the first other thing it gives. next() gives
// an answer as answerText does.
inline std::string unreadBy(ControllerClient& controller, std::function<std::string()> const& next) {
  std::string const mark = "success seq=" + std::to_string(kMarkSeq);
  for (int ping = 0; ping < 2; ++ping) {
    if (!controller.send(ControllerClient::ping(kMarkSeq))) return "not sent";
    std::string const got = next();
    if (got != mark) return got.empty() ? "no answer to a ping" : got;
  }
  return "";
}

// What the daemon has sent but not been read yet (but its own signals), up
// to the answer to the second of two pings (readToMark).
inline std::vector<std::string> unread(ControllerClient& controller) {
  std::vector<std::string> out;
  bool marked = readToMark(controller, [&](LGCP::Message const& m) {
    if (!daemonNoise(m)) out.push_back(describe(m));
  });
  if (!marked) out.push_back("no answer to a ping");
  return out;
}

// Sends the command; returns its answer, with the signals (but the daemon's
// own) that came before it and those sent with it (read up to the pings'
// answers, readToMark).
inline std::vector<std::string> ask(ControllerClient& controller, LGCP::Command const& command, long long seq,
                                    long long slot) {
  if (!controller.send(ControllerClient::command(command, seq, slot))) return {"not sent"};
  std::vector<std::string> out;
  auto take = [&](LGCP::Message const& m) {
    if (!daemonNoise(m)) out.push_back(describe(m));
  };
  if (!readToAnswer(controller, take)) return out;
  if (!readToMark(controller, take)) out.push_back("no answer to a ping");
  return out;
}

// The answer to seq among what ask gave: "success" or "error:<cause>"; "no
// answer" when none came.
inline std::string answerIn(std::vector<std::string> const& asked, long long seq) {
  const std::string mark = " seq=" + std::to_string(seq);
  for (std::string got : asked) {
    got += ' ';
    const size_t at = got.find(mark + ' ');
    if (at != std::string::npos && got.find(' ') == at) return got.substr(0, at);
  }
  return "no answer";
}

// The answer alone to the command: "success" or "error:<cause>"; "no
// answer" when none came.
inline std::string answerTo(ControllerClient& controller, LGCP::Command const& command, long long seq,
                            long long slot) {
  return answerIn(ask(controller, command, seq, slot), seq);
}

// Runs attempt (which sends an RTP create on a fresh local port, as
// onFreshLocalPort makes it) again while the daemon refused it because
// another program bound that port between the look and the daemon's bind
// (its log says so), up to 5 times in all. Returns what the last one
// returned.
template <typename Attempt>
auto againWhilePortTaken(DaemonProcess const& daemon, Attempt const& attempt) -> decltype(attempt()) {
  return UdpSocket::againWhilePortTaken([&] { return daemon.err(); }, attempt);
}

// ask for an RTP create on a fresh local port, made again on a new one
// while the port was taken (againWhilePortTaken), all with seq. Any other
// command goes once, as ask sends it.
inline std::vector<std::string> askRtp(DaemonProcess const& daemon, ControllerClient& controller,
                                       LGCP::Command const& create, long long seq, long long slot) {
  if (!isRtpCreate(create)) return ask(controller, create, seq, slot);
  return againWhilePortTaken(daemon, [&] { return ask(controller, onFreshLocalPort(create), seq, slot); });
}

// The answer alone to askRtp: "success" or "error:<cause>".
inline std::string answerRtp(DaemonProcess const& daemon, ControllerClient& controller, LGCP::Command const& create,
                             long long seq, long long slot) {
  return answerIn(askRtp(daemon, controller, create, seq, slot), seq);
}

// The data lines of a sim control-socket command that contain text.
inline std::vector<std::string> simLines(DaemonProcess& daemon, std::string const& command,
                                         std::string const& text = "") {
  SimControlClient::Answer a = daemon.sim().command(command);
  EXPECT_TRUE(a.ok) << command << ": " << a.error;
  return a.matching(text);
}

// ---- fixture --------------------------------------------------------------------------

// The daemon up with one controller connected (and the sim control socket
// too when asked); stopped at the end, its exit status 0.
class DaemonTest : public ::testing::Test {
 protected:
  enum class SimSocket { later, atStart };
  explicit DaemonTest(SimSocket sim = SimSocket::later) : simAtStart_(sim == SimSocket::atStart) {}

  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    ASSERT_TRUE(daemon.start()) << daemon.err();
    ASSERT_TRUE(daemon.connect(controller));
    ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
    if (simAtStart_) {
      ASSERT_TRUE(daemon.sim().isConnected());
    }
  }
  void TearDown() override {
    if (daemon.pid() > 0) {
      EXPECT_EQ(0, daemon.stop()) << daemon.err();
    }
  }

  // The sim's answer to a control command, checked (only the lines that
  // contain text, when given).
  std::vector<std::string> sim(std::string const& command, std::string const& text = "") {
    return simLines(daemon, command, text);
  }
  // The first line of the sim's "get what"; "" when it has none.
  std::string get(std::string const& what) {
    std::vector<std::string> const lines = sim("get " + what);
    return lines.empty() ? "" : lines[0];
  }

  DaemonProcess daemon;
  ControllerClient controller;

 private:
  bool simAtStart_;
};

// The daemon with the sim's control socket from the start, for tests that
// read the switch back after every step.
class SwitchTest : public DaemonTest {
 protected:
  SwitchTest() : DaemonTest(SimSocket::atStart) {}

  // "success" or "error:<cause>"; an RTP create as answerRtp makes it.
  std::string answer(const LGCP::Command& c, long long slot) {
    return answerRtp(daemon, controller, c, ++seq_, slot);
  }
  // "source 10", "byte 213", "off" or "untouched".
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  // The controller channels open now, "" when none is.
  std::string channels() { return get("/dev/mcc/ctl channels"); }
  // Mixer unit 0 found by the daemon; its first timeslot.
  int mixerUnit() {
    sim("set /dev/mixer unit 0 32 8");
    EXPECT_EQ("success", answer(null(LGCP::Command::Id::query), -1));
    return std::stoi(get("/dev/mixer first-timeslot"));
  }
  void destroy(std::initializer_list<long long> slots) {
    for (long long s : slots) EXPECT_EQ("success", answer(null(LGCP::Command::Id::destroy), s)) << "slot " << s;
  }

  long long seq_ = 0;
};

}  // namespace systest

#endif
