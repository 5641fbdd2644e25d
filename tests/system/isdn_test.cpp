// An ISDN D channel through the whole daemon: the controller creates a
// primary-rate user-side slot, the test plays the network side on the
// simulated controller channel through the sim control socket (SABME in, UA
// out, I frames both ways), and destroy frees the channel. A read error
// that passes leaves the link up; a channel that hangs up or whose reads
// fail on ends in "deactivated" and leaves the daemon idle.
// A basic-rate network-side link shrugs off the TEI messages meant for a
// user side and goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using systest::userData;
using Strings = std::vector<std::string>;

constexpr long long kSlot = 3;

LGCP::Command createIsdn(LGCP::IsdnType::NamedNumber type = LGCP::IsdnType::pri, bool network = false) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::isdn);
  LGCP::IsdnParams& isdn = *params->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(network ? 1 : 0);
  isdn.set_log(0);
  LGCP::IsdnSide side;
  if (network)
    side.select_network();
  else
    side.select_user();
  isdn.set_side(side);
  return LGCP::Command(LGCP::Command::Id::create, params);
}

// One frame written on the channel: "<ms>:<hex>".
struct Sent {
  long ms;
  std::string hex;
};

class IsdnThroughTheDaemon : public systest::DaemonTest {
 protected:
  // The next answer or signal of the slot, as "success seq=1",
  // "error:<cause>", "ioctl isdnLinkInfo" or the signal's value notation;
  // the daemon's own signals are passed over; "" when nothing came.
  std::string next(int timeoutMs = systest::kSlowMs) {
    const int64_t end = systest::nowMs() + timeoutMs;
    LGCP::Message m;
    while (systest::nextOfSlot(controller, m, kSlot, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal) {
        if (signal->is(LGCP::Signal::Id::ioctl)) return "ioctl " + ControllerClient::alternative(*signal->get_ioctl());
        return systest::unbroken(*signal);
      }
      return systest::answerText(m);
    }
    return "";
  }
  std::string command(const LGCP::Command& c, long long seq) {
    if (!controller.send(ControllerClient::command(c, seq, kSlot))) return "not sent";
    return next();
  }

  // The created slot's channel, from the model.
  std::string channel() {
    Strings lines = sim("get /dev/mcc/ctl channels");
    return lines.empty() ? "" : lines[0];
  }
  std::vector<Sent> sent(const std::string& ch) {
    std::vector<Sent> out;
    Strings lines = sim("get /dev/mcc/ctl sent " + ch);
    std::istringstream in(lines.empty() ? "" : lines[0]);
    for (std::string w; in >> w;) {
      size_t colon = w.find(':');
      out.push_back({std::atol(w.substr(0, colon).c_str()), w.substr(colon + 1)});
    }
    return out;
  }
  size_t reads() { return daemon.sim().command("log /dev/mcc/ctl").matching(" read ").size(); }
  // Whether a frame is a poll of the link's own (RR command, P = 1): it
  // sends one when the far end here answers after T200.
  static bool poll(const std::string& hex) {
    return hex.size() == 8 && hex.compare(2, 4, "0101") == 0 && std::stoul(hex.substr(6), nullptr, 16) % 2 == 1;
  }
  // "" when nothing more comes for the slot (systest::unreadBy).
  std::string unread() {
    return systest::unreadBy(controller, [&] { return next(); });
  }

  // The slot created, the line's SABME answered by a UA and "activated".
  std::string establish() {
    EXPECT_EQ("success seq=1", command(createIsdn(), 1));
    std::string ch = channel();
    EXPECT_FALSE(ch.empty());
    sim("receive /dev/mcc/ctl " + ch + " 02017f");
    EXPECT_EQ("ioctl isdnLinkInfo", next());
    EXPECT_EQ("activated : NULL", next());
    return ch;
  }
};

TEST_F(IsdnThroughTheDaemon, LayerThreeMessagesBothWaysThenDestroy) {
  std::string ch = establish();
  EXPECT_EQ(1u, daemon.sim().command("log /dev/mcc/ctl").matching("MCC_ALLOCATE type=0 size=512 rx=1 tx=1").size());

  sim("receive /dev/mcc/ctl " + ch + " 020100000801010504038090a3");  // I ns=0 nr=0
  EXPECT_EQ("userData : '08 01 01 05 04 03 80 90 a3'H", next());
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex("08018102")), 2));
  sim("receive /dev/mcc/ctl " + ch + " 0201020208010f");  // I ns=1 nr=1
  EXPECT_EQ("userData : '08 01 0f'H", next());

  std::vector<Sent> frames;
  ASSERT_TRUE(systest::eventually([&] {
    frames = sent(ch);
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const Sent& f) { return poll(f.hex); }), frames.end());
    return frames.size() >= 4;
  }));
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ("020173", frames[0].hex) << "UA F=1";
  EXPECT_EQ("02010102", frames[1].hex) << "RR nr=1";
  EXPECT_EQ("0001000208018102", frames[2].hex) << "I ns=0 nr=1";
  EXPECT_EQ("02010104", frames[3].hex) << "RR nr=2";
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_LE(frames[i - 1].ms, frames[i].ms);

  EXPECT_EQ("success seq=3", command(LGCP::Command(LGCP::Command::Id::destroy), 3));
  EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
  EXPECT_EQ("", unread());
}

// A layer-3 message longer than a message to the controller can carry
// (16383 octets) is dropped with one line; the link goes on, and the next
// message reaches the controller.
TEST_F(IsdnThroughTheDaemon, ALayerThreeMessageTooLongForTheControllerIsDroppedWithALine) {
  std::string ch = establish();
  sim("receive /dev/mcc/ctl " + ch + " 02010000" + std::string(2 * 20000, 'a'));  // I ns=0 nr=0
  EXPECT_TRUE(daemon.waitError("userData of 20000 octets dropped: longer than a message carries")) << daemon.err();
  sim("receive /dev/mcc/ctl " + ch + " 0201020008010f");  // I ns=1 nr=0
  EXPECT_EQ("userData : '08 01 0f'H", next());
  EXPECT_EQ(std::string::npos, daemon.err().find("send fail")) << daemon.err().substr(0, 300);
}

// A read error that passes (one failed read, three in a row, half a second
// of failures): the frames behind it reach the controller, the link stays
// up and "userData" is answered success.
TEST_F(IsdnThroughTheDaemon, AReadErrorThatPassesLeavesTheLinkUp) {
  struct Case {
    const char* what;
    Strings lines;  // sim commands before the first frame
    size_t failures;
  } const cases[] = {
      {"one failed read", {"fail /dev/mcc/ctl read EIO"}, 1},
      {"three failed reads in a row",
       {"fail /dev/mcc/ctl read EIO", "fail /dev/mcc/ctl read EIO", "fail /dev/mcc/ctl read EIO"},
       3},
      // Timed by the daemon's own clock, so a slow test cannot stretch it.
      {"reads that fail for half a second", {"set /dev/mcc/ctl read-error-for EIO 500"}, 2},
  };
  const std::string failed = "03:MCC: read error: Input/output error\n";
  long long seq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ch = establish();
    const size_t before = systest::count(daemon.err(), failed);
    for (const std::string& line : c.lines) sim(line);
    sim("receive /dev/mcc/ctl " + ch + " 020100000801010504038090a3");  // I ns=0 nr=0
    EXPECT_EQ("userData : '08 01 01 05 04 03 80 90 a3'H", next()) << daemon.err();
    EXPECT_EQ("success seq=" + std::to_string(seq), command(userData(ControllerClient::fromHex("08018102")), seq));
    ++seq;
    sim("receive /dev/mcc/ctl " + ch + " 0201020208010f");  // I ns=1 nr=1
    EXPECT_EQ("userData : '08 01 0f'H", next());

    const size_t lines = systest::count(daemon.err(), failed) - before;
    EXPECT_GE(lines, c.failures) << daemon.err();
    EXPECT_LE(lines, 21u);
    EXPECT_EQ(std::string::npos, daemon.err().find("link down")) << daemon.err();
    EXPECT_EQ("success seq=" + std::to_string(seq), command(LGCP::Command(LGCP::Command::Id::destroy), seq));
    ++seq;
    EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
  }
}

// A dead channel: one "deactivated", the error logged, and no more reads.
TEST_F(IsdnThroughTheDaemon, DeadChannelEndsInDeactivatedWithoutSpinning) {
  struct Case {
    const char* what;
    Strings lines;  // sim commands; <ch> stands for the channel
    const char* log;
  } const cases[] = {
      {"hang-up", {"hangup /dev/mcc/ctl <ch>"}, "03:MCC: read error: hang-up, link down"},
      {"reads that fail on", {"set /dev/mcc/ctl read-error EIO", "receive /dev/mcc/ctl <ch> 02010100"},
       "03:MCC: read error: Input/output error, link down"},
  };
  long long seq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ch = establish();
    for (std::string line : c.lines) {
      size_t at = line.find("<ch>");
      if (at != std::string::npos) line.replace(at, 4, ch);
      sim(line);
    }
    EXPECT_EQ("ioctl isdnLinkInfo", next());
    EXPECT_EQ("deactivated : networkError", next());
    EXPECT_TRUE(daemon.waitError(c.log)) << daemon.err();

    const size_t before = reads();
    EXPECT_EQ("", unread());
    EXPECT_EQ(before, reads()) << "the channel is read on";
    sim("set /dev/mcc/ctl read-error 0");
    EXPECT_EQ("success seq=" + std::to_string(seq), command(LGCP::Command(LGCP::Command::Id::destroy), seq));
    ++seq;
    EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
  }
}

// A basic-rate network-side link: identity remove and identity check request
// are messages for a user side. The link logs them and stays as it was: up,
// it carries messages and releases on request; down, it establishes again.
TEST_F(IsdnThroughTheDaemon, BasicRateNetworkSideIgnoresTeiMessagesForTheUserSide) {
  const std::string remove = "fcff030f000006ff", check = "fcff030f000004ff";
  LGCP::Command activate;
  activate.select_activate().select_empty();

  EXPECT_EQ("success seq=1", command(createIsdn(LGCP::IsdnType::bri, true), 1));
  EXPECT_EQ(1u, daemon.sim().command("log /dev/mcc/ctl").matching("MCC_ALLOCATE type=1 ").size());
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  auto frames = [&] {
    Strings hex;
    for (const Sent& f : sent(ch)) hex.push_back(f.hex);
    return hex;
  };
  // Waits for hex among the frames from number from on.
  auto wrote = [&](size_t from, const std::string& hex) {
    return systest::eventually([&] {
      Strings f = frames();
      return f.size() > from && std::find(f.begin() + static_cast<long>(from), f.end(), hex) != f.end();
    });
  };

  // Down (TEI assigned): the messages change nothing, "activate" brings it up.
  sim("receive /dev/mcc/ctl " + ch + " " + remove);
  sim("receive /dev/mcc/ctl " + ch + " " + check);
  EXPECT_TRUE(daemon.waitError("LAPD[1] (TEI assigned): TEI management message type 4 (Ai=127) is for the user "
                               "side, ignored"))
      << daemon.err();
  EXPECT_EQ("success seq=2", command(activate, 2));
  ASSERT_TRUE(systest::eventually([&] { return !frames().empty(); }));
  const Strings sabmes = frames();
  EXPECT_EQ(Strings(sabmes.size(), "02017f"), sabmes) << "SABME (again while no UA comes), and nothing for the TEI "
                                                         "messages";
  sim("receive /dev/mcc/ctl " + ch + " 020173");  // UA
  EXPECT_EQ("ioctl isdnLinkInfo", next());
  EXPECT_EQ("activated : NULL", next());

  // Up: no "deactivated", the link carries on.
  const size_t up = frames().size();
  sim("receive /dev/mcc/ctl " + ch + " " + remove);
  sim("receive /dev/mcc/ctl " + ch + " " + check);
  EXPECT_TRUE(daemon.waitError("LAPD[1] (Multiple frame established): TEI management message type 6 (Ai=127) is "
                               "for the user side, ignored"))
      << daemon.err();
  EXPECT_EQ("", unread());
  EXPECT_EQ("success seq=3", command(userData(ControllerClient::fromHex("08018102")), 3));
  ASSERT_TRUE(wrote(up, "0201000008018102")) << "I ns=0 nr=0";
  Strings since = frames();
  since.erase(since.begin(), since.begin() + static_cast<long>(up));
  since.erase(std::remove_if(since.begin(), since.end(), poll), since.end());
  EXPECT_EQ(Strings{"0201000008018102"}, since) << "and nothing for the TEI messages";
  sim("receive /dev/mcc/ctl " + ch + " 00010102");  // RR nr=1

  const size_t before = frames().size();
  EXPECT_EQ("success seq=4", command(LGCP::Command(LGCP::Command::Id::deactivate), 4));
  EXPECT_TRUE(wrote(before, "020153")) << "DISC";
  sim("receive /dev/mcc/ctl " + ch + " 020173");  // UA
  EXPECT_EQ("ioctl isdnLinkInfo", next());
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_EQ("success seq=5", command(LGCP::Command(LGCP::Command::Id::destroy), 5));
}

}  // namespace
