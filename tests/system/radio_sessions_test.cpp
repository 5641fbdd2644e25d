// The radio slots' extension sessions against a peer's odd packets, a
// driver's faults and a controller's bad addresses, through molvane-sim: an
// empty extension packet ends only its batch; a codec change that loses the
// radio session is answered by the codec and says the loss after; a packet
// whose information request failed is never reported with another's
// source; an address that does not parse is refused and leaves the filter;
// a peer's packets the slot drops, and a filter the driver refuses, cost a
// bounded number of lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/RadioCommands.h"
#include "testing/SlotCommands.h"

namespace {

using systest::radioText;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;

class RadioSessions : public systest::DaemonTest {
 protected:
  RadioSessions() : DaemonTest(SimSocket::atStart) {}

  // Adds m to out, but the stream announcements and an ED-137 slot's
  // keep-alive "abort 151" (real time passes).
  static void take(Strings& out, LGCP::Message const& m) {
    std::string const s = radioText(m);
    if (s.rfind("signal", 0) != 0 && s.rfind("abort 151 ", 0) != 0) out.push_back(s);
  }
  // The answer, the messages before it and those sent with it.
  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    if (!controller.send(ControllerClient::command(command, seq, slot))) return {"not sent"};
    Strings out;
    if (!systest::readToAnswer(controller, [&](LGCP::Message const& m) { take(out, m); })) return out;
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }
  // The next n messages, and what else the daemon sent up to the answers to
  // two pings.
  Strings events(size_t n) {
    Strings out;
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; out.size() < n && systest::nowMs() < end;)
      if (controller.receive(m, 100)) take(out, m);
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }
  // The open files of the device, by number.
  Strings files(std::string const& path) {
    Strings out;
    for (std::string const& line : sim("files " + path)) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }
  // Creates a radio slot of the dialect; the extension session it opened,
  // "" when the create failed or opened none.
  std::string create(bool ed137, long long slot) {
    Strings const before = files("/dev/rtp_ext");
    Strings const answer = ask(systest::radioSlot(ed137), 1, slot);
    EXPECT_EQ(Strings{"success seq=1 slot=" + std::to_string(slot)}, answer) << daemon.err();
    for (std::string const& file : files("/dev/rtp_ext"))
      if (std::find(before.begin(), before.end(), file) == before.end()) return file;
    return "";
  }
  void destroy(long long slot) {
    EXPECT_EQ(Strings{"success seq=9 slot=" + std::to_string(slot)}, ask(LGCP::Command(Cmd::destroy), 9, slot));
  }
  // An extension packet (hex, "." for none) from address and ssrc on the
  // session file: what the simulated driver did with it.
  std::string packet(std::string const& file, std::string const& address, unsigned ssrc, std::string const& hex) {
    Strings const lines =
        sim("packet /dev/rtp_ext " + file + " " + address + " " + std::to_string(ssrc) + " " + hex);
    return lines.size() == 1 ? lines[0] : ::testing::PrintToString(lines);
  }
  std::string session(std::string const& file) { return get("/dev/rtp_ext session " + file); }
  // An "rtpExt" modifier of the dialect without an address of consequence.
  static LGCP::Command modifier(bool ed137) {
    return ed137 ? systest::ed137Rx("10.0.0.7", false) : systest::razuFlags();
  }
  // A Tx header (PTT normal, id 9) or a GW_FLAG (priority 5, PTT and
  // squelch) from the network.
  static std::string header(bool ed137) { return ed137 ? "22400000" : "01550000"; }
};

// An extension packet of no bytes is the driver's "nothing more": the slot's
// radio session stays, its later packets are reported and its "rtpExt"
// answered, and no "abort" comes; the slot beside it is untouched.
TEST_F(RadioSessions, AnEmptyExtensionPacketEndsOnlyItsBatch) {
  for (bool ed137 : {true, false}) {
    SCOPED_TRACE(ed137 ? "ED-137" : "RAZU");
    std::string const a = create(ed137, 20);
    std::string const b = create(ed137, 21);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ("queued", packet(a, "127.0.0.3", 51, header(ed137)));
    EXPECT_EQ("queued", packet(b, "127.0.0.4", 52, header(ed137)));
    Strings got = events(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ((Strings{"rtpExt 127.0.0.3 slot=20", "rtpExt 127.0.0.4 slot=21"}), got);

    EXPECT_EQ("queued", packet(a, "127.0.0.3", 51, "."));
    EXPECT_TRUE(systest::eventually([&] { return session(a).find(" queued=0 ") != std::string::npos; }))
        << session(a);
    EXPECT_EQ("queued", packet(a, "127.0.0.5", 53, header(ed137))) << daemon.err();
    EXPECT_EQ(Strings{"rtpExt 127.0.0.5 slot=20"}, events(1));
    EXPECT_EQ(Strings{"success seq=2 slot=20"}, ask(modifier(ed137), 2, 20));
    EXPECT_EQ("queued", packet(b, "127.0.0.6", 54, header(ed137)));
    EXPECT_EQ(Strings{"rtpExt 127.0.0.6 slot=21"}, events(1));
    EXPECT_EQ((Strings{a, b}), files("/dev/rtp_ext"));

    destroy(20);
    destroy(21);
  }
}

}  // namespace
