// The ISDN and SS7 link layers through the whole daemon, the test playing
// the far end frame by frame on the simulated controller channel: an
// activate that follows a deactivate brings the link up again once the
// release ends; "userData" a link will not carry (too long, or the link
// down) is refused; a write the channel refuses or cuts short goes out again
// whole, and a channel that keeps cutting is given up; UI frames during an
// establishment do not keep it from giving up; an unsolicited UA drops
// nothing. An SS7 link stays in service while the far end is busy until T6
// runs out, and a far end busy on and off leaves MSUs unacknowledged no
// longer; it carries an SIO and 272 octets and no more, gets its MSU out
// after a refused write, and keeps the lines about units with a spare length
// bit, and about the far end busy on and off, to a few. An MSU its buffers
// cannot take is refused, and every one answered success leaves; MSUs left
// when it goes down are counted then and never sent. A channel given up
// under a PSTN or HDLC link slot (writes refused for a second, or a
// hang-up) takes the link down at once ("deactivated"), data is refused
// until an "activate" opens a new channel, and the link works on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

LGCP::Command createIsdn(LGCP::IsdnType::NamedNumber type) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::isdn);
  LGCP::IsdnParams& isdn = *params->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(0);
  isdn.set_log(0);
  isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, params);
}

LGCP::Command createTrunk() {
  auto* p = new LGCP::TrunkParams;
  p->set_trunk(1);
  p->set_timeslot(16);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk, p));
}

LGCP::Command createSs7() {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::ss7);
  LGCP::SS7Params& s = *p->get_ss7();
  s.set_trunk(2);
  s.set_slc(0);
  s.set_dpc(100);
  s.set_opc(200);
  s.set_emergency(true);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

LGCP::Command createPstnIsdn(LGCP::IsdnType::NamedNumber type, bool network) {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(2);
  isdn.set_log(0);
  if (network)
    isdn.get_side().select_network();
  else
    isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

LGCP::Command createBriPort() {
  auto* p = new LGCP::TrunkParams;
  p->set_trunk(3);
  p->set_timeslot(2);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk_bri, p));
}

LGCP::Command createHdlcLink() {
  auto* h = new LGCP::CreateParams(LGCP::CreateParams::Id::hdlcParams);
  h->get_hdlcParams()->set_trunk(2);
  h->get_hdlcParams()->set_log(0);
  h->get_hdlcParams()->set_address(0x0102);
  return LGCP::Command(LGCP::Command::Id::create, h);
}

// One HDLC package, 11 22.
LGCP::Command package() {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
  LGCP::HdlcPackage p;
  p.set_body(std::vector<char>{'\x11', '\x22'});
  params->get_hdlcPackages()->push_back(p);
  return LGCP::Command(LGCP::Command::Id::ioctl, params);
}

LGCP::Command activate() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}

// n octets of v, as hex.
std::string octets(size_t n, const char* v = "ab") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += v;
  return s;
}

std::string error(LGCP::ErrorCause::NamedNumber cause) { return "error:" + std::to_string(cause); }

struct Sent {
  long ms;
  std::string hex;
};

class LinkLayers : public systest::DaemonTest {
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
  Strings frames(const std::string& ch, size_t from = 0) {
    Strings out;
    std::vector<Sent> all = sent(ch);
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].hex);
    return out;
  }
  void line(const std::string& ch, const std::string& hex) { sim("receive /dev/mcc/ctl " + ch + " " + hex); }
  // Waits for the channel to have written hex as one of its frames from
  // number from on; its number, or -1.
  long wrote(const std::string& ch, size_t from, const std::string& hex, int timeoutMs = systest::kSlowMs) {
    long at = -1;
    systest::eventually(
        [&] {
          Strings f = frames(ch);
          for (size_t i = from; i < f.size(); ++i)
            if (f[i] == hex) return (at = static_cast<long>(i)) >= 0;
          return false;
        },
        timeoutMs);
    return at;
  }

  // A primary-rate user link on its own channel, brought up by the far
  // end's SABME.
  std::string establish() {
    EXPECT_EQ("success seq=1", command(createIsdn(LGCP::IsdnType::pri), 1));
    std::string ch = channel();
    EXPECT_FALSE(ch.empty());
    line(ch, "02017f");  // SABME
    EXPECT_EQ("activated : NULL", next());
    return ch;
  }

  // An SS7 link on trunk 1 timeslot 16, aligned (emergency) and in service.
  std::string inService() {
    EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
    EXPECT_EQ("success seq=2", command(createSs7(), 2));
    EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
    const std::string ch = channel();
    EXPECT_FALSE(ch.empty());
    EXPECT_LE(0, wrote(ch, 0, "ffff0100")) << "SIO";
    line(ch, "ffff0102");  // SIE
    EXPECT_LE(0, wrote(ch, 1, "ffff0102")) << "SIE";
    line(ch, "ffff0102");
    EXPECT_LE(0, wrote(ch, 2, "ffff00")) << "FISU: proving done";
    line(ch, "ffff00");
    EXPECT_EQ("activated : NULL", next());
    return ch;
  }

  // The channel's writes refused (EIO) until the channel gives up; first has
  // the link write once they are, poke (when given) again and again. False
  // when it did not give up.
  bool refuseWritesUntilGivenUp(const std::string& ch, const std::function<void()>& first,
                                const std::function<void()>& poke) {
    const Strings file = sim("get /dev/mcc/ctl file " + ch);
    if (file.empty() || file[0].empty()) return false;
    sim("write-error /dev/mcc/ctl " + file[0] + " EIO");
    first();
    const int64_t end = systest::nowMs() + 30000;
    while (systest::nowMs() < end) {
      if (daemon.err().find("write error for 1000 ms: channel closed") != std::string::npos) return true;
      if (poke) poke();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // A link made on channel ch and brought up, its channel given up under it
  // (hung up, or its writes refused from the data the link is given on):
  // the link says "deactivated" at once (before the answer to the data sent
  // right after the give-up, which is refused); an "activate" opens a new
  // channel, on which comeBack (given the activate's answer to read) brings
  // the link up again.
  void givenUpAndBack(const std::string& ch, bool hangUp, const LGCP::Command& data,
                      const std::function<void()>& poke,
                      const std::function<void(const std::string& ch, size_t from)>& comeBack) {
    if (hangUp) {
      sim("hangup /dev/mcc/ctl " + ch);
      ASSERT_TRUE(daemon.waitError("read error: ")) << daemon.err();
    } else {
      auto first = [&] { EXPECT_EQ("success seq=19", command(data, 19)); };
      ASSERT_TRUE(refuseWritesUntilGivenUp(ch, first, poke)) << daemon.err();
    }
    ASSERT_TRUE(controller.send(ControllerClient::command(data, 20, kLink)));
    EXPECT_EQ("deactivated : networkError", next()) << "at the give-up";
    EXPECT_EQ(error(LGCP::ErrorCause::unexpectedMsgType), next()) << "data refused";
    EXPECT_TRUE(daemon.waitError("channel given up")) << daemon.err();
    EXPECT_EQ(error(LGCP::ErrorCause::unexpectedMsgType), command(data, 21)) << "still refused";
    ASSERT_TRUE(systest::eventually([&] { return channel().empty(); })) << "the channel is closed";

    // The activate's answer, and what the link says, are comeBack's.
    const size_t before = frames(ch).size();
    ASSERT_TRUE(controller.send(ControllerClient::command(activate(), 22, kLink)));
    std::string again;
    ASSERT_TRUE(systest::eventually([&] { return !(again = channel()).empty(); })) << "a new channel";
    comeBack(again, again == ch ? before : 0);
  }
};

// ---- ISDN

// "deactivate" and "activate" back to back: DISC, the far end's UA ends the
// release ("deactivated"), and the kept activate sends SABME; the far end's
// UA brings "activated". Released again, with no activate: "userData" is
// refused, the link being down.
TEST_F(LinkLayers, AnActivateAfterADeactivateBringsTheLinkUpAgain) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  ASSERT_TRUE(controller.send(ControllerClient::command(LGCP::Command(LGCP::Command::Id::deactivate), 2, kLink)));
  ASSERT_TRUE(controller.send(ControllerClient::command(activate(), 3, kLink)));
  EXPECT_EQ("success seq=2", next());
  EXPECT_EQ("success seq=3", next());
  const long disc = wrote(ch, before, "000153");
  ASSERT_LE(0, disc) << "DISC";
  line(ch, "000173");  // UA F=1
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_LE(0, wrote(ch, static_cast<size_t>(disc) + 1, "00017f")) << "SABME";
  line(ch, "000173");
  EXPECT_EQ("activated : NULL", next());

  const size_t up = frames(ch).size();
  EXPECT_EQ("success seq=4", command(LGCP::Command(LGCP::Command::Id::deactivate), 4));
  EXPECT_LE(0, wrote(ch, up, "000153")) << "DISC";
  line(ch, "000173");
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_EQ(error(LGCP::ErrorCause::unexpectedMsgType), command(userData(ControllerClient::fromHex("08018102")), 5));
  EXPECT_TRUE(daemon.waitError("userData of 4 octets refused: link down")) << daemon.err();
}

// N201 is 260 octets: a message of 260 goes out in one I frame, 261 and
// 16383 are refused.
TEST_F(LinkLayers, IsdnUserDataOverN201IsRefused) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex(octets(260))), 2));
  EXPECT_LE(0, wrote(ch, before, "00010000" + octets(260))) << "I ns=0 nr=0";
  EXPECT_EQ(error(LGCP::ErrorCause::invalidParams), command(userData(ControllerClient::fromHex(octets(261))), 3));
  EXPECT_EQ(error(LGCP::ErrorCause::invalidParams), command(userData(ControllerClient::fromHex(octets(16383))), 4));
  EXPECT_TRUE(daemon.waitError("userData of 16383 octets refused: longer than N201 (260 octets)")) << daemon.err();
  for (const std::string& f : frames(ch)) EXPECT_GE(528u, f.size()) << "no frame over 264 octets";
}

// The channel refuses frames over 100 octets (a frame device takes a frame
// whole or not at all): the link offers the frame again after each rest;
// once the channel takes it, the frame goes out whole, with one line for
// the stretch.
TEST_F(LinkLayers, AFrameTheChannelRefusesGoesOutWholeOnceItTakesItAgain) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  sim("set /dev/mcc/ctl write-limit 100");
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex(octets(200))), 2));
  ASSERT_TRUE(daemon.waitError("write error: No buffer space available, sent again")) << daemon.err();
  sim("set /dev/mcc/ctl write-limit 0");
  const std::string whole = "00010000" + octets(200);
  EXPECT_LE(0, wrote(ch, before, whole)) << "whole";
  EXPECT_EQ(Strings{whole}, frames(ch, before)) << "nothing cut";
  EXPECT_EQ(1u, systest::count(daemon.err(), "write error: No buffer space available, sent again")) << daemon.err();
  EXPECT_EQ(std::string::npos, daemon.err().find("link down")) << daemon.err();
}

// The channel polls unwritable for 2 s (its transmit queue full): the
// frames the controller sends meanwhile wait while the loop goes on
// answering, and once the channel drains they go out in order, none lost,
// none doubled, with no write error.
TEST_F(LinkLayers, FramesWaitInOrderWhileTheChannelStaysUnwritable) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  ASSERT_LT(0u, before) << "the UA";
  Strings files = sim("files /dev/mcc/ctl");
  ASSERT_EQ(1u, files.size());
  const std::string file = files[0].substr(0, files[0].find(' '));
  sim("hold /dev/mcc/ctl " + file + " 2000");
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex("0801a1")), 2));
  EXPECT_EQ("success seq=3", command(userData(ControllerClient::fromHex("0801a2")), 3));
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("0801a3")), 4));
  EXPECT_EQ(Strings{ch}, sim("get /dev/mcc/ctl channels")) << "the loop answers";
  const Strings sentNow = {"000100000801a1", "000102000801a2", "000104000801a3"};
  ASSERT_LE(0, wrote(ch, before, sentNow.back())) << daemon.err();
  const std::vector<Sent> all = sent(ch);
  ASSERT_LT(before, all.size());
  EXPECT_LE(all[before - 1].ms + 2000, all[before].ms) << "out once the hold ended";
  EXPECT_EQ(sentNow, frames(ch, before));
  EXPECT_EQ(std::string::npos, daemon.err().find("write error")) << daemon.err();
}

// A channel that cuts every write is given up after a second: the link
// says so ("deactivated"), and "userData" is refused.
TEST_F(LinkLayers, AChannelThatKeepsCuttingIsGivenUp) {
  const std::string ch = establish();
  sim("set /dev/mcc/ctl write-limit 100");
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex(octets(200))), 2));
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_TRUE(daemon.waitError("write error for 1000 ms, link down")) << daemon.err();
  EXPECT_EQ(error(LGCP::ErrorCause::insufficientResources), command(userData(ControllerClient::fromHex("0801")), 3));
  sim("set /dev/mcc/ctl write-limit 0");
}

// One refused write: the I frame goes out after a short rest, not with the
// link's next poll 10 s later.
TEST_F(LinkLayers, AFrameARefusedWriteHeldGoesOutAfterARest) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  sim("fail /dev/mcc/ctl write EIO");
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex("08018102")), 2));
  const long at = wrote(ch, before, "0001000008018102");
  ASSERT_LE(0, at) << "I ns=0 nr=0";
  EXPECT_EQ(Strings{"0001000008018102"}, frames(ch, before)) << "before anything else";
  EXPECT_TRUE(daemon.waitError("write error: Input/output error, sent again")) << daemon.err();
}

// A basic-rate user link establishing gets no UA, while the network
// broadcasts a SETUP every 0.8 s until the fourth SABME: each reaches the
// controller, and the link gives up with that fourth SABME (a count the
// broadcasts had reset would take it on for four more); a broadcast after
// that starts it again. (None is sent once the fourth SABME is out: one
// crossing the link's giving-up would rightly start it again.)
TEST_F(LinkLayers, UiFramesDuringAnEstablishmentDoNotKeepItGoing) {
  EXPECT_EQ("success seq=1", command(createIsdn(LGCP::IsdnType::bri), 1));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  EXPECT_EQ("success seq=2", command(activate(), 2));
  const std::string ui = "02ff0308010105";
  auto sabmes = [&] {
    const Strings f = frames(ch);
    return std::count(f.begin(), f.end(), "00017f");
  };
  bool down = false;
  const int64_t end = systest::nowMs() + 20000;
  while (!down && systest::nowMs() < end) {
    if (sabmes() < 4) line(ch, ui);
    // What comes meanwhile: the SETUPs as "userData", and at last "deactivated".
    for (const int64_t pause = systest::nowMs() + 800; !down && systest::nowMs() < pause;)
      down = next(static_cast<int>(pause - systest::nowMs())) == "deactivated : networkError";
  }
  ASSERT_TRUE(down);
  Strings f = frames(ch);
  EXPECT_EQ(4, std::count(f.begin(), f.end(), "00017f")) << "SABME";
  const size_t before = f.size();
  line(ch, ui);
  EXPECT_EQ("userData : '08 01 01 05'H", next());
  EXPECT_LE(0, wrote(ch, before, "00017f")) << "SABME again";
}

// Two I frames unacknowledged; the far end sends a UA nobody asked for,
// then the RR that acknowledges both: the link takes it and numbers its next
// I frame 2, with no new establishment.
TEST_F(LinkLayers, AnUnsolicitedUaDropsNothing) {
  const std::string ch = establish();
  const size_t before = frames(ch).size();
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex("08018102")), 2));
  EXPECT_EQ("success seq=3", command(userData(ControllerClient::fromHex("08018202")), 3));
  ASSERT_LE(0, wrote(ch, before, "0001020008018202")) << "I ns=1 nr=0";
  line(ch, "000173");    // UA F=1
  line(ch, "00010104");  // RR nr=2
  EXPECT_TRUE(daemon.waitError("unsolicited UA ignored")) << daemon.err();
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("08018302")), 4));
  EXPECT_LE(0, wrote(ch, before, "0001040008018302")) << "I ns=2 nr=0";
  Strings f = frames(ch, before);
  EXPECT_EQ(f.end(), std::find(f.begin(), f.end(), "00017f")) << "no SABME";
  EXPECT_EQ(1u, systest::count(daemon.err(), "unsolicited UA ignored"));
}

// ---- SS7

// An SIO and 272 octets go out in one unit; one octet more is refused, and
// so is an MSU of fewer than 3 octets.
TEST_F(LinkLayers, Ss7UserDataOverAnSioAnd272OctetsIsRefused) {
  const std::string ch = inService();
  const size_t before = frames(ch).size();
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex(octets(273))), 4));
  EXPECT_LE(0, wrote(ch, before, "ff803f" + octets(273))) << "bsn=127 fsn=0 LI=63";
  EXPECT_EQ(error(LGCP::ErrorCause::invalidParams), command(userData(ControllerClient::fromHex(octets(274))), 5));
  EXPECT_EQ(error(LGCP::ErrorCause::invalidParams), command(userData(ControllerClient::fromHex(octets(16383))), 6));
  for (const std::string& f : frames(ch)) EXPECT_GE(552u, f.size()) << "no unit over 276 octets";
  // Fewer than 3 octets would leave as a FISU or an LSSU: refused, not sent.
  long long seq = 6;
  for (size_t n : {1u, 2u}) {
    const std::string answer = command(userData(ControllerClient::fromHex(octets(n, "03"))), ++seq);
    EXPECT_EQ(0u, answer.rfind("error:", 0)) << n << ": " << answer;
  }
  const size_t after = frames(ch).size();
  EXPECT_EQ("success seq=9", command(userData(ControllerClient::fromHex("03aabb")), 9));
  EXPECT_LE(0, wrote(ch, after, "ff810303aabb")) << "the next MSU is FSN 1";
  EXPECT_EQ(0u, systest::count(daemon.err(), "ignoring short msu"));
}

// The far end busy (SIB): the link stays in service and sends the MSU it is
// given; with no word from the far end for T6 (4.5 s) it goes out of
// service (SIOS, "deactivated").
TEST_F(LinkLayers, Ss7LinkStaysInServiceWhileTheFarEndIsBusyUntilT6) {
  const std::string ch = inService();
  const size_t before = frames(ch).size();
  line(ch, "ffff0105");  // SIB
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("03aabb")), 4));
  const long msu = wrote(ch, before, "ff800303aabb");
  ASSERT_LE(0, msu) << "the MSU goes out";
  EXPECT_EQ("deactivated : networkError", next());
  const long sios = wrote(ch, static_cast<size_t>(msu), "ffff0103");
  ASSERT_LE(0, sios) << "SIOS";
  const std::vector<Sent> all = sent(ch);
  EXPECT_LE(3000, all[static_cast<size_t>(sios)].ms - all[static_cast<size_t>(msu)].ms) << "T6, not at once";
}

// One refused write: the MSU goes out after a short rest.
TEST_F(LinkLayers, Ss7MsuARefusedWriteHeldGoesOutAfterARest) {
  const std::string ch = inService();
  const size_t before = frames(ch).size();
  sim("fail /dev/mcc/ctl write EIO");
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("03aabb")), 4));
  EXPECT_LE(0, wrote(ch, before, "ff800303aabb", 5000)) << "the MSU";
  EXPECT_TRUE(daemon.waitError("write error: Input/output error, sent again")) << daemon.err();
}

// 200 MSUs with a spare bit set in their length octet: each is delivered,
// and a few lines say so, with a count for the rest.
TEST_F(LinkLayers, Ss7UnitsWithASpareLengthBitKeepToAFewLines) {
  const std::string ch = inService();
  char hex[8];
  for (unsigned i = 0; i < 200; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", 0x80 | (i % 128));
    line(ch, std::string("ff") + hex + "45" + "0312345678");
  }
  for (unsigned i = 0; i < 200; ++i) ASSERT_EQ("userData : '03 12 34 56 78'H", next()) << i;
  EXPECT_TRUE(daemon.waitError("more units with a bad length not logged")) << daemon.err();
  EXPECT_GE(5u, systest::count(daemon.err(), "invalid packet length,"));
}

// ---- a far end busy on and off

// One MSU unacknowledged, then SIB and FISU by turns every 0.1 s, the FISUs
// acknowledging nothing: only an acknowledgement would end the busy state,
// so the link leaves service (SIOS, "deactivated") within T7 of the MSU,
// and the controller's next MSU is refused.
TEST_F(LinkLayers, Ss7BusyAndFisusByTurnsWithAnMsuUnacknowledgedLeaveService) {
  const std::string ch = inService();
  const size_t before = frames(ch).size();
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("03aabb")), 4));
  const long msu = wrote(ch, before, "ff800303aabb");
  ASSERT_LE(0, msu) << "the MSU goes out";
  bool down = false;
  const int64_t end = systest::nowMs() + 20000;
  for (unsigned i = 0; !down && systest::nowMs() < end; ++i) {
    line(ch, i % 2 ? "ffff00" : "ffff0105");  // FISU bsn=127, SIB
    down = next(100) == "deactivated : networkError";
  }
  ASSERT_TRUE(down) << "still in service";
  const long sios = wrote(ch, static_cast<size_t>(msu), "ffff0103");
  ASSERT_LE(0, sios) << "SIOS";
  const std::vector<Sent> all = sent(ch);
  EXPECT_GE(12000, all[static_cast<size_t>(sios)].ms - all[static_cast<size_t>(msu)].ms) << "within T7";
  EXPECT_EQ(error(LGCP::ErrorCause::unexpectedMsgType), command(userData(ControllerClient::fromHex("03aabb")), 5));
}

// The far end busy now and then, longer than T6 in all, keeps the link in
// service when each busy spell ends with a FISU that acknowledges the MSU
// sent meanwhile, and when nothing waits for acknowledgement and plain
// FISUs follow.
TEST_F(LinkLayers, Ss7BusyEndedByAnAcknowledgementOrWithNothingToAcknowledgeKeepsTheLink) {
  const std::string ch = inService();
  long long seq = 3;
  char fisu[16];
  // Every 0.2 s for 6 s: SIB, an MSU from the controller, the FISU that
  // acknowledges it.
  for (unsigned n = 0; n < 30; ++n) {
    const size_t before = frames(ch).size();
    line(ch, "ffff0105");
    char msu[24];
    std::snprintf(msu, sizeof msu, "ff%02x0303aabb", 0x80 | n);
    ++seq;
    ASSERT_EQ("success seq=" + std::to_string(seq), command(userData(ControllerClient::fromHex("03aabb")), seq));
    ASSERT_LE(0, wrote(ch, before, msu)) << n;
    std::snprintf(fisu, sizeof fisu, "%02xff00", 0x80 | n);
    line(ch, fisu);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ("", systest::unreadBy(controller, [&] { return next(); })) << n;
  }
  // A short busy spell with nothing unacknowledged, then plain FISUs for 6 s.
  line(ch, "ffff0105");
  for (unsigned n = 0; n < 30; ++n) {
    line(ch, fisu);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ("", systest::unreadBy(controller, [&] { return next(); })) << n;
  }
  ++seq;
  EXPECT_EQ("success seq=" + std::to_string(seq), command(userData(ControllerClient::fromHex("03aabb")), seq));
  EXPECT_EQ(std::string::npos, daemon.err().find("out of service")) << daemon.err();
}

// A burst of 100 busy spells, each ended by a FISU with nothing to
// acknowledge: a few lines and a count for the rest.
TEST_F(LinkLayers, Ss7BusyOnAndOffKeepsToAFewLines) {
  const std::string ch = inService();
  std::string burst;
  for (unsigned i = 0; i < 100; ++i)
    burst += "receive /dev/mcc/ctl " + ch + " ffff0105\nreceive /dev/mcc/ctl " + ch + " ffff00\n";
  ASSERT_TRUE(daemon.sim().sendRaw(burst));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(daemon.sim().receive().ok) << i;
  ASSERT_TRUE(daemon.waitOutput("more far end busy or outage lines not logged")) << daemon.out();
  const std::string out = daemon.out();
  EXPECT_GE(5u, systest::count(out, "far end busy: T6 started") + systest::count(out, "far end busy ended")) << out;
  EXPECT_EQ(std::string::npos, daemon.err().find("out of service")) << daemon.err();
}

// ---- MSUs the buffers cannot take, and MSUs left when the link goes down

// An MSU whose SIO and SIF name it: 03, then k in two octets.
std::string msuBody(unsigned k) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "03%04x", k & 0xFFFFu);
  return hex;
}

// The MSU bodies (of 3 octets) among the units written from number from on.
Strings msuBodies(const Strings& units) {
  Strings out;
  for (const std::string& u : units)
    if (u.size() == 12 && u.compare(4, 2, "03") == 0) out.push_back(u.substr(6));
  return out;
}

// The far end acknowledges nothing while n MSUs are given at once: 127 go
// out and wait for acknowledgement, 200 wait to be sent, and each one past
// those is refused (insufficientResources), with no MSU dropped. The far end then
// acknowledges what it got, step by step: every MSU answered success leaves
// once and in order. The rows run one after the other on one link.
TEST_F(LinkLayers, Ss7MsusPastTheBuffersAreRefusedAndEverySuccessLeaves) {
  const std::string ch = inService();
  struct Row {
    unsigned given;
    unsigned taken;
  } const rows[] = {{327, 327}, {328, 327}, {340, 327}, {20, 20}};
  long long seq = 3;
  unsigned k = 0;  // names the next MSU
  unsigned refused = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    const size_t before = frames(ch).size();
    for (unsigned i = 0; i < row.given; ++i)
      ASSERT_TRUE(controller.send(
          ControllerClient::command(userData(ControllerClient::fromHex(msuBody(k + i))), seq + 1 + i, kLink)));
    Strings taken;
    for (unsigned i = 0; i < row.given; ++i) {
      const std::string answer = next();
      if (answer == "success seq=" + std::to_string(seq + 1 + i)) {
        taken.push_back(msuBody(k + i));
      } else {
        EXPECT_EQ(error(LGCP::ErrorCause::insufficientResources), answer) << i;
        ++refused;
      }
    }
    seq += row.given;
    k += row.given;
    EXPECT_EQ(row.taken, taken.size());
    // The far end acknowledges the last MSU it got each time the link has
    // sent all it may.
    Strings got;
    while (got.size() < taken.size()) {
      const size_t want = std::min<size_t>(taken.size(), got.size() + 127);
      ASSERT_TRUE(systest::eventually([&] { return (got = msuBodies(frames(ch, before))).size() >= want; }))
          << got.size() << " of " << want;
      ASSERT_EQ(want, got.size()) << "no more than the window";
      const Strings all = frames(ch, before);
      unsigned fsn = 0;
      for (const std::string& u : all)
        if (u.size() == 12) fsn = std::stoul(u.substr(2, 2), nullptr, 16) & 0x7F;
      char fisu[16];
      std::snprintf(fisu, sizeof fisu, "%02xff00", 0x80u | (fsn & 0x7Fu));
      line(ch, fisu);
    }
    EXPECT_EQ(taken, got) << "each once, in order";
  }
  // Each refusal has its line or is counted in a line.
  std::string err;
  EXPECT_TRUE(systest::eventually([&] {
    err = daemon.err();
    return systest::count(err, "refused: queue full (no space in TB buffer)") + systest::notLogged(err) == refused;
  })) << err;
  EXPECT_EQ(0u, systest::count(err, "ignoring msu")) << "none dropped";
}

// 140 MSUs unacknowledged (127 sent, 13 waiting) when the link goes down:
// one line at once says how many are dropped, and none of them leaves when
// the link is back in service. The link goes down by the far end's SIOS,
// the controller's "deactivate" and a channel hang-up, one after the other.
TEST_F(LinkLayers, Ss7MsusLeftWhenTheLinkGoesDownAreCountedThenAndNeverSent) {
  std::string ch = inService();
  enum class Down { farEnd, deactivate, hangUp };
  struct Row {
    const char* name;
    Down down;
  } const rows[] = {{"far end's SIOS", Down::farEnd}, {"deactivate", Down::deactivate}, {"hang-up", Down::hangUp}};
  const std::string dropped = "discard 13 msu in TB and 127 unacknowledged in RTB";
  long long seq = 3;
  unsigned k = 0;
  unsigned n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = frames(ch).size();
    Strings old;
    for (unsigned i = 0; i < 140; ++i) {
      old.push_back(msuBody(k + i));
      ASSERT_TRUE(controller.send(
          ControllerClient::command(userData(ControllerClient::fromHex(old.back())), seq + 1 + i, kLink)));
    }
    for (unsigned i = 0; i < 140; ++i) ASSERT_EQ("success seq=" + std::to_string(seq + 1 + i), next());
    seq += 140;
    k += 140;
    ASSERT_TRUE(systest::eventually([&] { return msuBodies(frames(ch, before)).size() == 127; }));
    // Down, and "deactivated" then.
    if (row.down == Down::farEnd) {
      line(ch, "ffff0103");
      EXPECT_EQ("deactivated : networkError", next());
    } else if (row.down == Down::deactivate) {
      ++seq;
      ASSERT_TRUE(controller.send(ControllerClient::command(LGCP::Command(LGCP::Command::Id::deactivate), seq, kLink)));
      Strings answers{next(), next()};
      std::sort(answers.begin(), answers.end());
      EXPECT_EQ((Strings{"deactivated : networkError", "success seq=" + std::to_string(seq)}), answers);
    } else {
      sim("hangup /dev/mcc/ctl " + ch);
      EXPECT_EQ("deactivated : networkError", next());
    }
    ++n;
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), dropped) == n; })) << daemon.err();

    // Back in service: an "activate" (a new channel after the hang-up), and
    // the far end aligns the link again.
    if (row.down == Down::hangUp) {
      ASSERT_TRUE(systest::eventually([&] { return channel().empty(); })) << "the channel is closed";
    }
    size_t up = frames(ch).size();
    if (row.down != Down::farEnd) {
      ++seq;
      EXPECT_EQ("success seq=" + std::to_string(seq), command(activate(), seq));
      std::string again;
      ASSERT_TRUE(systest::eventually([&] { return !(again = channel()).empty(); })) << "a channel";
      if (again != ch) up = 0;
      ch = again;
    }
    line(ch, "ffff0102");  // SIE
    ASSERT_LE(0, wrote(ch, up, "ffff0102")) << "SIE";
    line(ch, "ffff0102");
    ASSERT_LE(0, wrote(ch, up, "ffff00")) << "FISU: proving done";
    line(ch, "ffff00");
    EXPECT_EQ("activated : NULL", next());
    // A new MSU is the first of the new period; none of the old follows.
    ++seq;
    ASSERT_EQ("success seq=" + std::to_string(seq), command(userData(ControllerClient::fromHex(msuBody(k))), seq));
    ASSERT_LE(0, wrote(ch, up, "ff8003" + msuBody(k))) << "FSN 0";
    ++k;
    line(ch, "80ff00");  // acknowledged
    for (const std::string& b : msuBodies(frames(ch, up)))
      EXPECT_EQ(old.end(), std::find(old.begin(), old.end(), b)) << b;
    EXPECT_EQ(n, systest::count(daemon.err(), "msu in TB")) << "no line at the new period";
  }
}

// ---- a channel given up under a link slot

TEST_F(LinkLayers, AnSs7LinkWhoseChannelRefusesWritesGoesDownAndComesBack) {
  const std::string ch = inService();
  givenUpAndBack(ch, false, userData(ControllerClient::fromHex("03aabb")), nullptr,
                 [&](const std::string& again, size_t from) {
                   EXPECT_EQ("success seq=22", next());
                   // The far end aligns it again (the first SIO may meet a
                   // refusal still armed).
                   line(again, "ffff0102");
                   ASSERT_LE(0, wrote(again, from, "ffff0102")) << "SIE";
                   line(again, "ffff0102");
                   ASSERT_LE(0, wrote(again, from, "ffff00")) << "FISU";
                   line(again, "ffff00");
                   EXPECT_EQ("activated : NULL", next());
                 });
}

TEST_F(LinkLayers, AnSs7LinkWhoseChannelHangsUpGoesDownAndComesBack) {
  const std::string ch = inService();
  givenUpAndBack(ch, true, userData(ControllerClient::fromHex("03aabb")), nullptr,
                 [&](const std::string& again, size_t from) {
                   EXPECT_EQ("success seq=22", next());
                   ASSERT_LE(0, wrote(again, from, "ffff0100")) << "SIO";
                   line(again, "ffff0102");
                   ASSERT_LE(0, wrote(again, from, "ffff0102")) << "SIE";
                   line(again, "ffff0102");
                   ASSERT_LE(0, wrote(again, from, "ffff00")) << "FISU";
                   line(again, "ffff00");
                   EXPECT_EQ("activated : NULL", next());
                 });
}

TEST_F(LinkLayers, APrimaryRateLinkWhoseChannelRefusesWritesGoesDownAndComesBack) {
  EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
  EXPECT_EQ("success seq=2", command(createPstnIsdn(LGCP::IsdnType::pri, false), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  ASSERT_LE(0, wrote(ch, 0, "00017f")) << "SABME";
  line(ch, "000173");  // UA
  EXPECT_EQ("activated : NULL", next());
  givenUpAndBack(ch, false, userData(ControllerClient::fromHex("08018202")), nullptr,
                 [&](const std::string& again, size_t from) {
                   EXPECT_EQ("success seq=22", next());
                   ASSERT_LE(0, wrote(again, from, "00017f")) << "SABME";
                   line(again, "000173");
                   EXPECT_EQ("activated : NULL", next());
                   const size_t up = frames(again).size();
                   EXPECT_EQ("success seq=23", command(userData(ControllerClient::fromHex("08018302")), 23));
                   EXPECT_LE(0, wrote(again, up, "0001000008018302")) << "I ns=0 nr=0";
                 });
}

TEST_F(LinkLayers, ABasicRateNetworkSideWhoseChannelRefusesWritesGoesDownAndComesBack) {
  EXPECT_EQ("success seq=1", command(createBriPort(), 1, kLine));
  EXPECT_EQ("success seq=2", command(createPstnIsdn(LGCP::IsdnType::bri, true), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  ASSERT_TRUE(controller.send(ControllerClient::command(connect(kLine), 4, kLink)));
  EXPECT_EQ("activated : NULL", next());
  EXPECT_EQ("success seq=4", next());
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  line(ch, "fcff030f123401ff");  // a terminal asks for a TEI
  ASSERT_LE(0, wrote(ch, 0, "feff030f12340281")) << "TEI 64";
  // Each RR poll of the terminal has the link answer (the last may find the
  // channel gone).
  auto poll = [&] { daemon.sim().command("receive /dev/mcc/ctl " + ch + " 00810101"); };
  givenUpAndBack(ch, false, userData(ControllerClient::fromHex("0801010504038090")), poll,
                 [&](const std::string& again, size_t from) {
                   EXPECT_EQ("activated : NULL", next());
                   EXPECT_EQ("success seq=22", next());
                   line(again, "fcff030f567801ff");
                   EXPECT_LE(0, wrote(again, from, "feff030f56780281")) << "TEI 64 again";
                 });
}

TEST_F(LinkLayers, AnHdlcLinkWhoseChannelRefusesWritesGoesDownAndComesBack) {
  EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
  EXPECT_EQ("success seq=2", command(createHdlcLink(), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  givenUpAndBack(ch, false, package(), nullptr, [&](const std::string& again, size_t from) {
    EXPECT_EQ("success seq=22", next());
    EXPECT_EQ("success seq=23", command(package(), 23));
    EXPECT_LE(0, wrote(again, from, "0102201122")) << "the package goes out";
  });
  EXPECT_TRUE(daemon.waitError("waiting frames dropped")) << daemon.err();
}

}  // namespace
