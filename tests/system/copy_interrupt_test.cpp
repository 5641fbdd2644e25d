// A voice recorder whose channel's reads, and a network player whose
// channel's writes, keep being interrupted (EINTR), through the whole daemon
// and the sim's driver faults: each read or write is made again a few times
// at most, the loop goes on answering, and the copy ends as for any other
// error: a recorder is aborted, a player fails. A recording its channel
// ends (an error, a hang-up) is never the user's stop; a read that would
// block loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/DriverRetry.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/TcpPeer.h"

namespace {

using systest::connect;
using systest::describe;
using systest::eventually;
using systest::null;
using systest::recorder;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;

LGCP::Command networkPlayer(unsigned port) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::voice);
  LGCP::PlayerParams_network& network = params->get_voice()->select_player().select_network();
  network.get_host().set_iaddr("127.0.0.1");
  network.get_host().set_port(port);
  network.set_id(7);
  return LGCP::Command(Cmd::create, params);
}

// The channel number at the end of "receiver : active : 512 slot=2".
std::string channelOf(std::string const& line) {
  size_t end = line.find(" slot=");
  size_t start = line.rfind(": ", end) + 2;
  return line.substr(start, end - start);
}

class CopyInterrupted : public systest::DaemonTest {
 protected:
  CopyInterrupted() : DaemonTest(SimSocket::atStart) {}

  // Sends the command; what came up to its answer and with it, heard.
  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    Strings got = systest::ask(controller, command, seq, slot);
    heard.insert(heard.end(), got.begin(), got.end());
    return got;
  }
  // Waits until message has been heard (the daemon's own signals aside).
  bool hears(std::string const& message) {
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs;;) {
      if (std::find(heard.begin(), heard.end(), message) != heard.end()) return true;
      if (systest::nowMs() >= end) return false;
      if (controller.receive(m, 100) && !systest::daemonNoise(m)) heard.push_back(describe(m));
    }
  }
  // The requests of kind ("read", "write") on the MCC device that ended
  // with EINTR.
  size_t interrupted(std::string const& kind) {
    size_t n = 0;
    for (std::string const& line : sim("log /dev/mcc/ctl", " " + kind + " file="))
      n += line.find("-> -1 EINTR") != std::string::npos;
    return n;
  }

  Strings heard;
};

TEST_F(CopyInterrupted, ARecorderStopsWhenItsChannelsReadsStayInterrupted) {
  ASSERT_EQ("success seq=1 slot=1", ask(trunk(0, 1), 1, 1).at(0));
  struct Row {
    const char* what;
    bool bytesFirst;    // some bytes recorded before the reads fail
    const char* cause;  // of the recorder's stop
  } const rows[] = {
      {"after some bytes: aborted", true, "connectionAborted"},
      {"before any byte: a failure", false, "connectionAborted"},
  };
  long long seq = 10, slot = 3;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    sim("clear /dev/mcc/ctl");
    TcpPeer server;
    Strings made = ask(recorder(server.port), ++seq, slot);
    ASSERT_EQ(2u, made.size());
    std::string const channel = channelOf(made[1]);
    if (!row.bytesFirst) sim("set /dev/mcc/ctl read-error EINTR");
    ++seq;
    EXPECT_EQ("success seq=" + std::to_string(seq) + " slot=1", ask(connect(slot), seq, 1).at(0));
    ASSERT_TRUE(eventually([&] { return server.accept(); }));
    if (row.bytesFirst) {
      sim("receive /dev/mcc/ctl " + channel + " 0102030405");
      EXPECT_TRUE(eventually([&] { return server.read().size() == 5; }));
      sim("set /dev/mcc/ctl read-error EINTR");
      // Readable again: the next read is interrupted, and again.
      sim("receive /dev/mcc/ctl " + channel + " 0607");
    }
    EXPECT_TRUE(hears("ioctl : stopRecording : " + std::string(row.cause) + " slot=" + std::to_string(slot)))
        << daemon.err();
    EXPECT_EQ(static_cast<size_t>(kInterruptRetries + 1), interrupted("read"));
    EXPECT_EQ(row.bytesFirst ? 5u : 0u, server.read().size());
    // The loop answers.
    EXPECT_EQ(Strings{}, systest::unread(controller));
    sim("set /dev/mcc/ctl read-error 0");
    ++seq;
    EXPECT_EQ("success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot),
              ask(null(Cmd::destroy), seq, slot).at(0));
    ++slot;
  }
}

TEST_F(CopyInterrupted, APlayerFailsWhenItsChannelsWritesStayInterrupted) {
  TcpPeer server;
  ASSERT_EQ("success seq=1 slot=1", ask(trunk(0, 1), 1, 1).at(0));
  ASSERT_EQ(Strings{"success seq=2 slot=2"}, ask(networkPlayer(server.port), 2, 2));
  Strings connected = ask(connect(1), 3, 2);
  ASSERT_FALSE(connected.empty());
  std::string const player = channelOf(connected[0]);
  ASSERT_TRUE(eventually([&] { return server.accept(); }));
  EXPECT_TRUE(eventually([&] { return server.read().size() >= 4; })) << "the stream id";

  // More interruptions than a write is made again for.
  sim("clear /dev/mcc/ctl");
  for (int i = 0; i < kInterruptRetries + 3; ++i) sim("fail /dev/mcc/ctl write EINTR");
  ASSERT_TRUE(server.write(std::string(100, 'x')));
  EXPECT_TRUE(hears("abort : 0 slot=2")) << daemon.err();
  EXPECT_TRUE(daemon.waitError("play failed")) << daemon.err();
  EXPECT_EQ(static_cast<size_t>(kInterruptRetries + 1), interrupted("write"));
  EXPECT_EQ(Strings{}, sim("get /dev/mcc/ctl sent " + player, ":")) << "nothing played";
  EXPECT_EQ(Strings{"success seq=4 slot=2"}, ask(null(Cmd::destroy), 4, 2));
}

TEST_F(CopyInterrupted, ARecordingItsChannelEndsIsNotTheUsersStop) {
  ASSERT_EQ("success seq=1 slot=1", ask(trunk(0, 1), 1, 1).at(0));
  std::string const first(500, '\x11'), second(700, '\x22');
  struct Row {
    const char* what;
    bool bytesFirst;    // 500 octets recorded before the fault
    const char* fault;  // sim command, "<ch>" for the channel; "" for none
    const char* lift;   // sim command that ends the fault, or ""
    const char* cause;  // of the stop, "" for none (the recording goes on)
  } const rows[] = {
      {"EIO once", true, "fail /dev/mcc/ctl read EIO", "", "connectionAborted"},
      {"a hang-up", true, "hangup /dev/mcc/ctl <ch>", "", "connectionAborted"},
      {"EIO before any octet", false, "fail /dev/mcc/ctl read EIO", "", "connectionAborted"},
      {"EAGAIN once", true, "set /dev/mcc/ctl read-error EAGAIN", "set /dev/mcc/ctl read-error 0", ""},
  };
  long long seq = 10, slot = 3;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    sim("clear /dev/mcc/ctl");
    TcpPeer server;
    Strings made = ask(recorder(server.port), ++seq, slot);
    ASSERT_EQ(2u, made.size());
    std::string const channel = channelOf(made[1]);
    std::string fault = row.fault;
    if (fault.find("<ch>") != std::string::npos) fault.replace(fault.find("<ch>"), 4, channel);
    ++seq;
    EXPECT_EQ("success seq=" + std::to_string(seq) + " slot=1", ask(connect(slot), seq, 1).at(0));
    ASSERT_TRUE(eventually([&] { return server.accept(); }));
    size_t expected = 0;
    if (row.bytesFirst) {
      sim("receive /dev/mcc/ctl " + channel + " " + std::string(2 * first.size(), '1'));
      EXPECT_TRUE(eventually([&] { return server.read().size() == first.size(); }));
      expected = first.size();
    }
    sim(fault);
    if (*row.lift) {
      sim("receive /dev/mcc/ctl " + channel + " " + std::string(2 * second.size(), '2'));
      sim(row.lift);
      expected += second.size();
    } else if (fault.rfind("hangup", 0) != 0) {
      sim("receive /dev/mcc/ctl " + channel + " " + std::string(2 * second.size(), '2'));
    }
    if (*row.cause) {
      EXPECT_TRUE(hears("ioctl : stopRecording : " + std::string(row.cause) + " slot=" + std::to_string(slot)))
          << daemon.err();
      EXPECT_TRUE(daemon.waitError("record aborted")) << daemon.err();
      EXPECT_EQ(expected, server.read().size());
    } else {
      EXPECT_TRUE(eventually([&] { return server.read().size() == expected; })) << server.read().size();
    }
    EXPECT_EQ(std::string(row.bytesFirst ? first : "") + (*row.lift ? second : ""), server.read());
    EXPECT_EQ(heard.end(), std::find_if(heard.begin(), heard.end(), [](std::string const& m) {
                return m.find("userRequest") != std::string::npos;
              }));
    ++seq;
    EXPECT_EQ("success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot),
              ask(null(Cmd::destroy), seq, slot).at(0));
    ++slot;
  }
}

}  // namespace
