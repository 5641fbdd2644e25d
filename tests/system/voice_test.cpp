// Voice and T.38 slots end to end in molvane-sim: a controller creates a
// trunk slot, a file player that plays two prompts from the sim root into
// the trunk through the switch, a recorder that sends what the trunk's
// channel carries to the test's TCP server, and a T.38 slot whose program
// (the project's stand-in, placed in the sim root) gets its arguments and
// the channel's bytes on its standard input and whose exit comes back as
// "abort" with the wait status; the resource report gives the program's
// instance count. A network player connects to the test's TCP server,
// sends it the stream id and plays what the server streams into the trunk
// until the server closes. A file player's names that lead out of its
// folder are never played. A 32 MiB prompt, and a peer that streams as fast
// as it can, through a channel that takes every write, are played whole and
// in order a share a pass: the connect is not held for the prompt and no
// pass of the loop is long by its own measure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/Event.h"
#include "core/Hex.h"
#include "testing/DaemonProcess.h"
#include "testing/LoopMeasure.h"
#include "testing/SlotCommands.h"
#include "testing/TcpPeer.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::describe;
using systest::eventually;
using systest::filePlayer;
using systest::null;
using systest::recorder;
using systest::trunk;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;

LGCP::Command networkPlayer(unsigned port, int id) {
  auto* params = new LGCP::CreateParams(Create::voice);
  LGCP::PlayerParams_network& network = params->get_voice()->select_player().select_network();
  network.get_host().set_iaddr("127.0.0.1");
  network.get_host().set_port(port);
  network.set_id(id);
  return LGCP::Command(Cmd::create, params);
}

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((seed + i * 13) % 256);
  return s;
}

std::string hexOf(std::string const& bytes) { return ext::hexOf(bytes.data(), bytes.size()); }

// The channel number at the end of "transmitter : active : 512 slot=2".
std::string channelOf(std::string const& line) {
  size_t end = line.find(" slot=");
  size_t start = line.rfind(": ", end) + 2;
  return line.substr(start, end - start);
}

class VoiceSystem : public systest::DaemonTest {
 protected:
  void SetUp() override {
    MOLVANE_REQUIRE_SIM();
    std::filesystem::create_directories(daemon.path("/usr/local/voice"));
    std::filesystem::create_directories(daemon.path("/usr/local/sbin"));
    std::filesystem::copy_file(MOLVANE_T38_STANDIN, daemon.path("/usr/local/sbin/t38"));
    std::ofstream(daemon.path("/usr/local/sbin/t38.conf")) << "instances 6\n";
    std::ofstream(daemon.path("/usr/local/voice/hello.raw"), std::ios::binary) << hello;
    std::ofstream(daemon.path("/usr/local/voice/bye.raw"), std::ios::binary) << bye;
    ASSERT_TRUE(daemon.start()) << daemon.err();
    ASSERT_TRUE(daemon.connect(controller));
    ASSERT_TRUE(daemon.waitError("controller connect.")) << daemon.err();
    ASSERT_TRUE(daemon.sim().isConnected());
  }

  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    return systest::ask(controller, command, seq, slot);
  }
  // The next n signals of the slots.
  Strings signals(size_t n, int timeoutMs = systest::kSlowMs) {
    Strings out;
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + timeoutMs; out.size() < n && systest::nowMs() < end;)
      if (controller.receive(m, 100) && !systest::daemonNoise(m)) out.push_back(describe(m));
    return out;
  }
  std::string sim(std::string const& command) {
    SimControlClient::Answer a = daemon.sim().command(command);
    EXPECT_TRUE(a.ok) << command << ": " << a.error;
    std::string out;
    for (auto const& l : a.lines) out += l;
    return out;
  }
  // The bytes of "get /dev/mcc/ctl sent <channel>" ("<when>:<hex> ...").
  std::string sentOn(std::string const& channel) {
    std::string text = sim("get /dev/mcc/ctl sent " + channel), hex;
    for (size_t at = 0; (at = text.find(':', at)) != std::string::npos; ++at) {
      size_t end = text.find(' ', at);
      hex += text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      if (end == std::string::npos) break;
    }
    return hex;
  }
  // The stand-in's runs, by their files "t38.<pid>.args".
  Strings t38Runs() {
    Strings out;
    for (auto const& e : std::filesystem::directory_iterator(daemon.path("/usr/local/sbin"))) {
      std::string name = e.path().filename().string();
      if (name.size() > 9 && name.compare(name.size() - 5, 5, ".args") == 0) out.push_back(e.path().string());
    }
    return out;
  }

  const std::string hello = pattern(3000, 1), bye = pattern(1700, 99);
};

TEST_F(VoiceSystem, PlayerRecorderAndT38SlotOnATrunk) {
  // ---- the instance count, read at start-up ----
  std::string report;
  EXPECT_TRUE(eventually([&] {
    Strings r = ask(null(Cmd::query), 1, -1);
    report = r.size() == 2 ? r[1] : "";
    return report.find("t38-instances 6") != std::string::npos;
  }))
      << report;

  // ---- a trunk and a file player feeding it ----
  EXPECT_EQ((Strings{"success seq=2 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 2, 1));
  EXPECT_EQ(Strings{"success seq=3 slot=2"}, ask(filePlayer({"hello.raw", "missing.raw", "bye.raw"}, 2), 3, 2));
  // The prompts are short: the end may come with the answer.
  Strings connected = ask(connect(1), 4, 2);
  ASSERT_GE(connected.size(), 2u);
  const std::string player = channelOf(connected[0]);
  if (connected.size() < 4) {
    Strings more = signals(4 - connected.size());
    connected.insert(connected.end(), more.begin(), more.end());
  }
  EXPECT_EQ((Strings{"transmitter : active : " + player + " slot=2", "success seq=4 slot=2",
                     "transmitter : inactive : NULL slot=2", "abort : 0 slot=2"}),
            connected);
  EXPECT_EQ(hexOf(hello + bye + hello + bye), sentOn(player)) << "the prompts, intact, twice";
  EXPECT_NE(std::string::npos, sim("log /dev/hal").find("connect(1, " + player + ")")) << sim("log /dev/hal");

  // ---- a recorder of the trunk's channel ----
  TcpPeer server;
  Strings made = ask(recorder(server.port), 5, 3);
  ASSERT_EQ(2u, made.size());
  const std::string rec = channelOf(made[1]);
  EXPECT_EQ((Strings{"success seq=5 slot=3", "receiver : active : " + rec + " slot=3"}), made);
  EXPECT_EQ(Strings{"success seq=6 slot=1"}, ask(connect(3), 6, 1));
  ASSERT_TRUE(eventually([&] { return server.accept(); }));
  const std::string voice = pattern(480, 7);
  sim("receive /dev/mcc/ctl " + rec + " " + hexOf(voice.substr(0, 160)));
  sim("receive /dev/mcc/ctl " + rec + " " + hexOf(voice.substr(160)));
  EXPECT_TRUE(eventually([&] { return server.read().size() >= voice.size(); }));
  EXPECT_TRUE(voice == server.received) << "recorded bytes intact";
  server.closeConnection();
  EXPECT_EQ(Strings{"success seq=7 slot=3"}, ask(null(Cmd::destroy), 7, 3));

  // ---- a T.38 slot on the trunk ----
  made = ask(systest::t38Soft({"--verbose"}), 8, 4);
  ASSERT_EQ(3u, made.size()) << daemon.err();
  const std::string fax = channelOf(made[1]);
  EXPECT_EQ((Strings{"success seq=8 slot=4", "transmitter : active : " + fax + " slot=4",
                     "receiver : active : " + fax + " slot=4"}),
            made);
  EXPECT_EQ(Strings{"success seq=9 slot=4"}, ask(connect(1), 9, 4));
  EXPECT_EQ(Strings{"success seq=10 slot=1"}, ask(connect(4), 10, 1));
  Strings runs;
  ASSERT_TRUE(eventually([&] { return !(runs = t38Runs()).empty() && !systest::readFile(runs[0]).empty(); }));
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("arg[0]=/usr/local/sbin/t38\narg[1]=--child\narg[2]=--remote\narg[3]=192.0.2.7/6000/7000\n"
            "arg[4]=--verbose\n",
            systest::readFile(runs[0]));
  const std::string base = runs[0].substr(0, runs[0].size() - 5);
  const std::string page = pattern(200, 42);
  sim("receive /dev/mcc/ctl " + fax + " " + hexOf(page));
  EXPECT_TRUE(eventually([&] { return systest::readFile(base + ".stdin") == page; })) << "the channel is its input";
  std::ofstream(base + ".exit") << "5\n";
  EXPECT_EQ(Strings{"abort : " + std::to_string(5 << 8) + " slot=4"}, signals(1));

  for (long long slot : {4, 2, 1})
    EXPECT_EQ(Strings{"success seq=" + std::to_string(20 + slot) + " slot=" + std::to_string(slot)},
              ask(null(Cmd::destroy), 20 + slot, slot));
  EXPECT_TRUE(eventually([&] { return sim("get /dev/mcc/ctl channels").empty(); })) << "every channel is free";
}

TEST_F(VoiceSystem, NetworkPlayerPlaysWhatItsServerStreamsUntilItCloses) {
  TcpPeer server;
  EXPECT_EQ((Strings{"success seq=1 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 1, 1));
  EXPECT_EQ(Strings{"success seq=2 slot=2"}, ask(networkPlayer(server.port, 0x0A0B0C0D), 2, 2));

  // A source now: it connects and reports the connection, with the answer
  // or just after it (the order of the two is not checked).
  Strings connected = ask(connect(1), 3, 2);
  ASSERT_GE(connected.size(), 2u);
  const std::string player = channelOf(connected[0]);
  if (connected.size() < 3) {
    Strings more = signals(3 - connected.size());
    connected.insert(connected.end(), more.begin(), more.end());
  }
  std::sort(connected.begin() + 1, connected.end());
  EXPECT_EQ((Strings{"transmitter : active : " + player + " slot=2", "ioctl : startPlaying : NULL slot=2",
                     "success seq=3 slot=2"}),
            connected);
  EXPECT_NE(std::string::npos, sim("log /dev/hal").find("connect(1, " + player + ")")) << sim("log /dev/hal");
  ASSERT_TRUE(eventually([&] { return server.accept(); }));
  EXPECT_TRUE(eventually([&] { return server.read().size() >= 4; }));
  EXPECT_EQ(std::string("\x0A\x0B\x0C\x0D", 4), server.received) << "the stream id, big-endian";
  EXPECT_EQ("", sentOn(player)) << "nothing played before the server sends";

  // Played as it comes: the first part before the second is sent.
  const std::string first = pattern(2500, 3), second = pattern(4100, 77);
  ASSERT_TRUE(server.write(first));
  EXPECT_TRUE(eventually([&] { return sentOn(player) == hexOf(first); })) << sentOn(player);
  ASSERT_TRUE(server.write(second));
  EXPECT_TRUE(eventually([&] { return sentOn(player).size() >= hexOf(first + second).size(); }));
  EXPECT_EQ(hexOf(first + second), sentOn(player)) << "the stream, intact and in order";

  // The server closes: the player's end, once.
  server.closeConnection();
  EXPECT_EQ((Strings{"transmitter : inactive : NULL slot=2", "abort : 0 slot=2"}), signals(2));
  EXPECT_EQ(Strings{}, systest::unread(controller)) << "one end";
  EXPECT_EQ(hexOf(first + second), sentOn(player)) << "nothing more after the end";

  // Destroyed: its channel is freed.
  EXPECT_EQ(Strings{"success seq=4 slot=2"}, ask(null(Cmd::destroy), 4, 2));
  EXPECT_TRUE(eventually([&] {
    std::string channels = " " + sim("get /dev/mcc/ctl channels") + " ";
    return channels.find(" " + player + " ") == std::string::npos;
  })) << sim("get /dev/mcc/ctl channels");
  EXPECT_EQ(Strings{"success seq=5 slot=1"}, ask(null(Cmd::destroy), 5, 1));
  EXPECT_TRUE(eventually([&] { return sim("get /dev/mcc/ctl channels").empty(); })) << "every channel is free";
  EXPECT_EQ(std::string::npos, daemon.err().find("play failed")) << daemon.err();
}

// The names come from the controller: one that leads out of the voice
// folder (to the daemon's pid file, or past the board root to a file of the
// host) or holds a NUL is never played, and is named once in the error log.
TEST_F(VoiceSystem, FilePlayerPlaysNoNameOutsideItsFolder) {
  const std::string pidFile = "../../../var/run/server.pid";
  const std::string outside = "../../../../outside.raw";
  const std::string withNul("bye.raw\0x", 9);
  ASSERT_FALSE(systest::readFile(daemon.path("/var/run/server.pid")).empty());
  std::ofstream(daemon.root() + "/../outside.raw", std::ios::binary) << pattern(900, 5);
  ASSERT_TRUE(std::filesystem::exists(daemon.path("/usr/local/voice/" + outside)));
  EXPECT_EQ((Strings{"success seq=1 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 1, 1));

  // Nothing playable: the connection is refused and one abort follows.
  EXPECT_EQ(Strings{"success seq=2 slot=2"}, ask(filePlayer({pidFile, outside}, 1), 2, 2));
  const std::string refusedPlayer = sim("get /dev/mcc/ctl channels");
  ASSERT_FALSE(refusedPlayer.empty());
  Strings refused = ask(connect(1), 3, 2);
  if (refused.size() < 2) {
    Strings more = signals(2 - refused.size());
    refused.insert(refused.end(), more.begin(), more.end());
  }
  EXPECT_EQ((Strings{"error:" + std::to_string(LGCP::ErrorCause::connectFail) + " seq=3 slot=2", "abort : 0 slot=2"}),
            refused);
  EXPECT_EQ(Strings{}, systest::unread(controller)) << "one abort";
  EXPECT_EQ("", sentOn(refusedPlayer)) << "nothing played";
  for (std::string const& name : {pidFile, outside}) {
    std::string line = "player[" + refusedPlayer + "]: refuse voice file <" + name + ">\n";
    std::string err = daemon.err();
    size_t at = err.find(line);
    EXPECT_NE(std::string::npos, at) << err;
    EXPECT_EQ(std::string::npos, err.find(line, at + 1)) << "named once: " << err;
  }

  // Mixed: only the plain name plays.
  EXPECT_EQ(Strings{"success seq=4 slot=3"}, ask(filePlayer({pidFile, withNul, "hello.raw"}, 1), 4, 3));
  Strings connected = ask(connect(1), 5, 3);
  ASSERT_GE(connected.size(), 2u);
  const std::string player = channelOf(connected[0]);
  if (connected.size() < 4) {
    Strings more = signals(4 - connected.size());
    connected.insert(connected.end(), more.begin(), more.end());
  }
  EXPECT_EQ((Strings{"transmitter : active : " + player + " slot=3", "success seq=5 slot=3",
                     "transmitter : inactive : NULL slot=3", "abort : 0 slot=3"}),
            connected);
  EXPECT_EQ(hexOf(hello), sentOn(player));
  EXPECT_NE(std::string::npos, daemon.err().find("player[" + player + "]: refuse voice file <" + pidFile + ">\n"))
      << daemon.err();
  EXPECT_NE(std::string::npos, daemon.err().find("player[" + player + "]: refuse voice file <bye.raw?x>\n"))
      << daemon.err();

  for (long long slot : {3, 2, 1})
    EXPECT_EQ(Strings{"success seq=" + std::to_string(20 + slot) + " slot=" + std::to_string(slot)},
              ask(null(Cmd::destroy), 20 + slot, slot));
}

// ---- big streams: a share of the loop a pass ----

// Bytes that never repeat in step with a frame or buffer size, so that
// frames out of order change the hash.
std::string noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// What the sim's "sent-digest" gives for these bytes: the count and the
// FNV-1a hash.
std::string digest(std::string const& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(bytes.size()) + " " + hex;
}

// The loop's longest pass by its own measure: under the watchdog's second,
// and under half the time the whole stream took to play. A copy held
// in one pass makes that pass most of the time, however fast or slow the
// machine; a share a pass makes it hundreds of passes.
constexpr long kWatchdogMs = 1000;
constexpr int64_t kPartsOfThePlay = 2;
constexpr size_t kBigStream = size_t(32) << 20;

void expectShortPasses(systest::LoopMeasure const& m, int64_t playedMs) {
  ASSERT_TRUE(m.read);
  EXPECT_LT(m.longestMs(), kWatchdogMs) << m.text;
  EXPECT_LT(m.longestMs() * kPartsOfThePlay, playedMs) << m.text << "played in " << playedMs << " ms";
}

// The voice fixture with a sim that keeps few of the frames it is written
// (the digest covers them all), and whose transparent channels take every
// write at once, as a fast channel would.
class VoiceShare : public VoiceSystem {
 protected:
  void SetUp() override {
    ::setenv("MOLVANE_SIM_LOG_LIMIT", "1000", 1);
    VoiceSystem::SetUp();
    ::unsetenv("MOLVANE_SIM_LOG_LIMIT");
    // Not every sim paces the channel: the answer is not looked at.
    daemon.sim().command("pace /dev/mcc/ctl 0");
  }
  // The signals up to the player's abort, after those already seen.
  Strings untilAbort(Strings seen, std::string const& abort) {
    while (std::find(seen.begin(), seen.end(), abort) == seen.end()) {
      Strings more = signals(1);
      if (more.empty()) break;
      seen.push_back(more[0]);
    }
    return seen;
  }
};

// A 32 MiB prompt: the connect is answered without waiting for it, no pass
// of the loop holds it long, and it is played whole and in order.
TEST_F(VoiceShare, ABigPromptIsPlayedAShareAPassAndTheConnectIsNotHeldForIt) {
  const std::string big = noise(kBigStream, 5);
  std::ofstream(daemon.path("/usr/local/voice/big.raw"), std::ios::binary) << big;
  EXPECT_EQ((Strings{"success seq=1 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 1, 1));
  EXPECT_EQ(Strings{"success seq=2 slot=2"}, ask(filePlayer({"big.raw"}, 1), 2, 2));
  int64_t const start = systest::nowMs();
  Strings got = ask(connect(1), 3, 2);
  ASSERT_GE(got.size(), 2u) << daemon.err();
  const std::string player = channelOf(got[0]);
  EXPECT_EQ((Strings{"transmitter : active : " + player + " slot=2", "success seq=3 slot=2"}),
            Strings(got.begin(), got.begin() + 2));
  got = untilAbort(Strings(got.begin() + 2, got.end()), "abort : 0 slot=2");
  int64_t const played = systest::nowMs() - start;
  EXPECT_EQ((Strings{"transmitter : inactive : NULL slot=2", "abort : 0 slot=2"}), got);
  EXPECT_EQ(Strings{digest(big)}, Strings{sim("get /dev/mcc/ctl sent-digest " + player)}) << "all of it, in order";

  expectShortPasses(systest::loopMeasure(daemon), played);
  for (long long slot : {2, 1})
    EXPECT_EQ(Strings{"success seq=" + std::to_string(10 + slot) + " slot=" + std::to_string(slot)},
              ask(null(Cmd::destroy), 10 + slot, slot));
}

// A peer that streams 32 MiB as fast as its socket takes it, then closes:
// no pass of the loop holds it long, and the stream is played whole and in
// order.
TEST_F(VoiceShare, APeerStreamingFlatOutIsPlayedAShareAPass) {
  const std::string stream = noise(kBigStream, 9);
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(listener.get(), 1));
  ASSERT_EQ(0, ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len));
  size_t streamed = 0;
  std::thread peer([&] {
    pollfd p{listener.get(), POLLIN, 0};
    if (::poll(&p, 1, systest::kSlowMs) != 1) return;
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char id[4];
    if (!conn || ::recv(conn.get(), id, sizeof id, MSG_WAITALL) != 4) return;
    while (streamed < stream.size()) {
      ssize_t n = ::send(conn.get(), stream.data() + streamed, std::min<size_t>(1 << 18, stream.size() - streamed),
                         MSG_NOSIGNAL);
      if (n <= 0) return;
      streamed += static_cast<size_t>(n);
    }
  });
  EXPECT_EQ((Strings{"success seq=1 slot=1", "transmitter : active : 1 slot=1", "receiver : active : 1 slot=1"}),
            ask(trunk(0, 1), 1, 1));
  EXPECT_EQ(Strings{"success seq=2 slot=2"}, ask(networkPlayer(ntohs(a.sin_port), 7), 2, 2));
  int64_t const start = systest::nowMs();
  Strings got = ask(connect(1), 3, 2);
  ASSERT_GE(got.size(), 2u) << daemon.err();
  const std::string player = channelOf(got[0]);
  got = untilAbort(Strings(got.begin() + 1, got.end()), "abort : 0 slot=2");
  int64_t const played = systest::nowMs() - start;
  peer.join();
  EXPECT_EQ(stream.size(), streamed);
  std::sort(got.begin(), got.begin() + std::min<size_t>(2, got.size()));
  EXPECT_EQ((Strings{"ioctl : startPlaying : NULL slot=2", "success seq=3 slot=2",
                     "transmitter : inactive : NULL slot=2", "abort : 0 slot=2"}),
            got);
  EXPECT_EQ(Strings{digest(stream)}, Strings{sim("get /dev/mcc/ctl sent-digest " + player)}) << "all of it, in order";
  EXPECT_EQ(std::string::npos, daemon.err().find("play failed")) << daemon.err();

  expectShortPasses(systest::loopMeasure(daemon), played);
  for (long long slot : {2, 1})
    EXPECT_EQ(Strings{"success seq=" + std::to_string(10 + slot) + " slot=" + std::to_string(slot)},
              ask(null(Cmd::destroy), 10 + slot, slot));
}

}  // namespace
