// The controller's link to the whole daemon over TCP: a ping and its exact
// answer, a command no service takes, a frame that does not decode, floods
// of bad bytes, slot numbers beyond the table, a second controller while the
// first is connected, a controller that comes back after leaving, and
// commands still waiting in a link lost from below, which never run. (A
// silent controller dropped after the heartbeat, and one that the lost
// link's commands leave alone, are shown on the manual clock in the
// command server's tests.)
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/VOZUZA.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;

// The daemon up, with one controller connected.
class ControllerLink : public systest::DaemonTest {
 protected:
  // Sends a ping with seq and returns the answer's octets in hex.
  std::string ping(ControllerClient& c, long long seq) {
    if (!c.send(ControllerClient::ping(seq))) return "not sent";
    return systest::answerHex(c);
  }
};

TEST_F(ControllerLink, PingIsAnsweredWithItsSeq) {
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
  EXPECT_EQ("80 01 00 40", ping(controller, 0));
}

TEST_F(ControllerLink, CommandNoServiceTakesIsAnsweredUnexpectedMsgType) {
  // protoRazu: a command of the schema that none of the daemon's services
  // handles.
  LGCP::Command nobodys(LGCP::Command::Id::protoRazu);
  ASSERT_TRUE(controller.send(ControllerClient::command(nobodys, 7)));
  LGCP::Message answer;
  ASSERT_TRUE(systest::receiveAnswer(controller, answer)) << ControllerClient::hex(controller.lastPayload());
  EXPECT_EQ(LGCP::ErrorCause::unexpectedMsgType, ControllerClient::errorCause(answer))
      << ControllerClient::text(answer);
  ASSERT_TRUE(answer.has_seq());
  EXPECT_EQ(7, answer.get_seq().getValue());
  EXPECT_EQ("80 01 09 40", ping(controller, 9));
}

TEST_F(ControllerLink, UndecodableFrameGetsNoAnswerAndTheLinkStays) {
  ASSERT_TRUE(controller.sendPayload(std::string("\xff\xff\xff\xff", 4)));
  EXPECT_TRUE(daemon.waitError("receive fail: decode error!")) << daemon.err();
  // The first answer after the frame is the ping's.
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
  EXPECT_FALSE(controller.closedByPeer());
}

// What the framing's lines say was skipped: bad bytes and frames too small,
// from the first line of each run and the counts of the rest.
struct Skipped {
  unsigned long bytes = 0, frames = 0;
  size_t lines = 0;
};

Skipped skippedIn(const std::string& err) {
  Skipped s;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("TPKT ", 0) != 0) continue;
    ++s.lines;
    const std::string text = line.substr(5);
    if (text == "bad TPKT packet start.") s.bytes += 1;
    if (text == "bad TPKT reserved.") s.bytes += 2;  // with its version byte
    if (text.rfind("too small ", 0) == 0) s.frames += 1;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (end != text.c_str() && std::string(end) == " bad bytes skipped") s.bytes += n;
    if (end != text.c_str() && std::string(end) == " frames too small") s.frames += n;
  }
  return s;
}

// 1 MB floods of zero bytes, of 03 05 and of 03 00 00 00: each is followed
// by a ping that is framed and answered, and a few lines account for every
// byte and every frame start skipped.
TEST_F(ControllerLink, FloodsOfBadBytesAreCountedInAFewLinesAndThePingAfterIsAnswered) {
  struct Flood {
    const char* name;
    std::string unit;
  } const floods[] = {
      {"zero bytes", std::string(1, '\0')},
      {"03 05", "\x03\x05"},
      {"03 00 00 00", std::string("\x03\0\0\0", 4)},
  };
  int seq = 1;
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    std::string chunk;
    while (chunk.size() < 65536) chunk += f.unit;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(controller.sendBytes(chunk)) << i << "\n" << daemon.err().substr(0, 2000);
    ASSERT_TRUE(controller.send(ControllerClient::ping(seq)));
    EXPECT_EQ("80 01 0" + std::to_string(seq) + " 40", systest::answerHex(controller, 20000));
    ++seq;
  }
  // The last counts come at most a second after their flood.
  Skipped s;
  EXPECT_TRUE(systest::eventually(
      [&] {
        s = skippedIn(daemon.err());
        return s.bytes == 2u * 1048576u && s.frames == 1048576u / 4u;
      },
      10000))
      << s.bytes << " bytes, " << s.frames << " frames\n"
      << daemon.err().substr(0, 2000);
  // A first line and a closing count per flood, a count per second while
  // they went on.
  EXPECT_LT(s.lines, 60u) << daemon.err().substr(0, 4000);
  EXPECT_EQ(0u, systest::count(daemon.err(), "decode error")) << daemon.err().substr(0, 2000);
  EXPECT_FALSE(controller.closedByPeer());
}

// Slot numbers travel in two octets: numbers beyond the slot table are
// answered, not dropped as undecodable.
TEST_F(ControllerLink, SlotNumbersAbove1023AreAnsweredInvalidSlot) {
  // ping, seq 5, slot 1024: refused before any service, the answer has no slot.
  ASSERT_TRUE(controller.sendPayload(ControllerClient::fromHex("C0 01 05 04 00 18")));
  EXPECT_EQ("80 01 05 62", systest::answerHex(controller)) << daemon.err();
  // seq 30, slot 9, connect to receiver 1024.
  ASSERT_TRUE(controller.sendPayload(ControllerClient::fromHex("C0 01 1E 00 09 04 04 00")));
  EXPECT_EQ("c0 01 1e 00 09 62", systest::answerHex(controller)) << daemon.err();
  EXPECT_EQ(0u, systest::count(daemon.err(), "decode error")) << daemon.err();
}

TEST_F(ControllerLink, SecondControllerIsTurnedAwayWhileTheFirstStays) {
  ControllerClient second;
  ASSERT_TRUE(daemon.connect(second));
  EXPECT_TRUE(second.waitClosed(systest::kSlowMs));
  EXPECT_EQ(0u, second.framesReady());
  EXPECT_EQ("80 01 05 40", ping(controller, 5));
}

TEST_F(ControllerLink, ControllerThatLeftCanComeBack) {
  controller.close();
  // Until the daemon has seen the first one go, a new one is turned away:
  // each try ends closed, or taken as the controller.
  ControllerClient again;
  auto taken = [&] { return systest::count(daemon.err(), "controller connect.") == 2; };
  ASSERT_TRUE(systest::eventually([&] {
    if (!daemon.connect(again)) return false;
    systest::eventually([&] {
      again.framesReady();
      return again.closedByPeer() || taken();
    });
    return taken();
  })) << daemon.err();
  // Answered once the daemon is done with the first one's departure (its
  // slots' clean-up holds the loop for a second).
  ASSERT_TRUE(again.send(ControllerClient::ping(6)));
  EXPECT_EQ("80 01 06 40", systest::answerHex(again)) << daemon.err();
  EXPECT_EQ(2u, systest::count(daemon.err(), "controller connect.")) << daemon.err();
}

// One write of more frames than a turn takes: pings, then creates of trunk
// timeslots 1..20 on slots 100..119 with 100 and 101 connected both ways,
// then pings; the link is lost from below while most of it waits in the
// framing layer (a controller that stops reading keeps writing such groups
// until its answers fill the socket and a write times out). The
// link-loss clean-up takes slot 99, made before; the next controller finds
// none of the slots and both timeslots as they were.
TEST_F(ControllerLink, CommandsWaitingInALostLinkNeverRun) {
  struct Loss {
    const char* name;
    unsigned pings;  // before the creates
    // Loses the link after the first write; lost() tells when the daemon
    // has seen it go.
    std::function<void(ControllerClient&, std::string const& burst, std::function<bool()> const& lost)> lose;
  };
  const Loss losses[] = {
      {"close", 1000,
       [](ControllerClient& c, std::string const&, std::function<bool()> const&) { c.close(); }},
      {"reset", 1000,
       [](ControllerClient& c, std::string const&, std::function<bool()> const&) {
         // Once the daemon has read the write.
         LGCP::Message first;
         EXPECT_TRUE(c.receive(first, systest::kSlowMs));
         linger abort{1, 0};
         ::setsockopt(c.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
         c.close();
       }},
      {"write time-out", 200,
       [](ControllerClient& c, std::string const& burst, std::function<bool()> const& lost) {
         // Until the daemon gives up on its answers (each write also fails
         // once it has).
         for (int64_t const end = systest::nowMs() + 12 * systest::kSlowMs; !lost() && systest::nowMs() < end;)
           c.sendBytes(burst);
       }},
  };
  auto output = [&](int n) { return get("/dev/hal output " + std::to_string(n)); };
  std::unique_ptr<ControllerClient> current;
  ControllerClient* link = &controller;
  long long seq = 1;
  size_t connects = 1;
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    ASSERT_EQ("success", systest::answerTo(*link, systest::trunk(0, 21), seq++, 99)) << daemon.err();
    const size_t closed = systest::count(daemon.err(), " closed.");

    auto lost = [&] { return systest::count(daemon.err(), " closed.") > closed; };
    std::string burst;
    auto add = [&](LGCP::Command const& c, long long slot) {
      burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::command(c, seq++, slot)));
    };
    for (unsigned i = 0; i < loss.pings; ++i) add(systest::null(LGCP::Command::Id::ping), -1);
    for (unsigned t = 1; t <= 20; ++t) add(systest::trunk(0, t), 99 + t);
    add(systest::connect(101), 100);
    add(systest::connect(100), 101);
    for (int i = 0; i < 200; ++i) add(systest::null(LGCP::Command::Id::ping), -1);
    ASSERT_LE(burst.size(), 65536u);
    ASSERT_TRUE(link->sendBytes(burst));
    loss.lose(*link, burst, lost);
    ASSERT_TRUE(systest::eventually(lost, systest::kSlowMs)) << daemon.err().substr(0, 4000);
    // The clean-up's second, and time for anything left to run after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    link->close();

    current = std::make_unique<ControllerClient>();
    // A reader that stops fills the daemon's sending side soon.
    current->setReceiveBuffer(4096);
    ++connects;
    ASSERT_TRUE(systest::eventually([&] {
      if (!daemon.connect(*current)) return false;
      systest::eventually([&] {
        current->framesReady();
        return current->closedByPeer() || systest::count(daemon.err(), "controller connect.") == connects;
      });
      return systest::count(daemon.err(), "controller connect.") == connects;
    })) << daemon.err().substr(0, 4000);
    link = current.get();
    // Never switched, or given back idle by the clean-up.
    for (int timeslot : {1, 2}) {
      std::string const o = output(timeslot);
      EXPECT_TRUE(o == "untouched" || o == "byte 213") << "timeslot " << timeslot << ": " << o;
    }
    for (long long slot = 99; slot <= 119; ++slot)
      EXPECT_NE("success", systest::answerTo(*link, systest::null(LGCP::Command::Id::destroy), seq++, slot))
          << "slot " << slot;
  }
}

// Signals keep coming while no controller is linked (the trunks' status,
// each trunk's every second): the line of a message sent to nobody keeps to
// a budget, its first line, then a count at most once a second, and the
// closing count when the next controller links.
TEST_F(ControllerLink, MessagesToNobodyKeepToABudget) {
  const std::string ignored = "Control::Service::Send() ignore Send request in ";
  const std::string countTail = " more Send requests while not connected.";
  // The signals counted so far and the count lines.
  auto counted = [&](size_t* countLines = nullptr) {
    std::istringstream in(daemon.err());
    unsigned long n = 0;
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
      size_t const at = line.find("Control::Service::Send() ignored ");
      if (at == std::string::npos || line.size() < countTail.size() ||
          line.compare(line.size() - countTail.size(), countTail.size(), countTail) != 0)
        continue;
      n += std::strtoul(line.c_str() + at + std::strlen("Control::Service::Send() ignored "), nullptr, 10);
      ++lines;
    }
    if (countLines) *countLines = lines;
    return n;
  };
  controller.close();
  int64_t const left = systest::nowMs();
  // Some 5 s of signals to nobody.
  ASSERT_TRUE(systest::eventually([&] { return counted() >= 20; }, 4 * systest::kSlowMs))
      << daemon.err().substr(0, 4000);
  int64_t const seconds = (systest::nowMs() - left) / 1000;
  size_t countLines = 0;
  counted(&countLines);
  // A line for the first and a count a second (a quiet second between two
  // signals would give the next its line again).
  EXPECT_LE(systest::count(daemon.err(), ignored) + countLines, static_cast<size_t>(seconds) + 3)
      << daemon.err().substr(0, 4000);

  ControllerClient again;
  ASSERT_TRUE(systest::eventually([&] {
    if (!daemon.connect(again)) return false;
    systest::eventually([&] {
      again.framesReady();
      return again.closedByPeer() || systest::count(daemon.err(), "controller connect.") == 2;
    });
    return systest::count(daemon.err(), "controller connect.") == 2;
  })) << daemon.err().substr(0, 4000);
  // The run's count is written as the controller links: nothing is left
  // uncounted after the line that says it linked.
  std::string const err = daemon.err();
  size_t const linked = err.rfind("controller connect.");
  size_t const lastCount = err.rfind(countTail);
  ASSERT_NE(std::string::npos, lastCount);
  EXPECT_LT(lastCount, linked);
}

}  // namespace
