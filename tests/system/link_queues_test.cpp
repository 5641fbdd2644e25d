// What a LAPD user link and the HDLC link slot hold for the controller,
// through the whole daemon, the test playing the far end frame by frame on
// the simulated controller channel: a "userData" the link's queue cannot
// take is refused and every one answered success leaves, once and in
// order, when the peer is ready again, with the congestion reported on the
// way; an "hdlcPackages" the queue cannot take whole is refused whole; a
// loss the controller did not ask for (a hang-up, an identity remove)
// during a release drops what was taken meanwhile, while a release that
// ends as asked sends it on the new link; messages dropped at a give-up or
// a peer's re-establishment are counted in a line; refused data commands
// keep their lines to a budget, each still answered with its error.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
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

LGCP::Command createPstnIsdn() {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(LGCP::IsdnType::pri);
  isdn.set_trunk(2);
  isdn.set_log(0);
  isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

LGCP::Command createHdlcLink() {
  auto* h = new LGCP::CreateParams(LGCP::CreateParams::Id::hdlcParams);
  h->get_hdlcParams()->set_trunk(2);
  h->get_hdlcParams()->set_log(0);
  h->get_hdlcParams()->set_address(0x0102);
  return LGCP::Command(LGCP::Command::Id::create, h);
}

// n HDLC packages, the k-th of body <from + k> as one octet.
LGCP::Command packages(unsigned from, unsigned n) {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
  for (unsigned i = from; i < from + n; ++i) {
    LGCP::HdlcPackage p;
    p.set_body(std::vector<char>{static_cast<char>(i)});
    params->get_hdlcPackages()->push_back(p);
  }
  return LGCP::Command(LGCP::Command::Id::ioctl, params);
}

LGCP::Command activate() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}
LGCP::Command deactivate() { return LGCP::Command(LGCP::Command::Id::deactivate); }

std::string hex2(unsigned v) {
  char s[4];
  std::snprintf(s, sizeof s, "%02x", v & 0xFF);
  return s;
}
// Message number i: 08 01 and i in two octets.
std::string message(unsigned i) { return "0801" + hex2(i >> 8) + hex2(i); }

std::string error(LGCP::ErrorCause::NamedNumber cause) { return "error:" + std::to_string(cause); }

class LinkQueues : public systest::DaemonTest {
 public:
  // The next answer or signal of the link slot: "success seq=1",
  // "error:<cause>", "status congested" or "status normal" for an
  // isdnLinkStatus, the signal's value notation for the rest; other "ioctl"
  // signals and the switch's are passed over; "" when nothing came.
  std::string next(int timeoutMs = systest::kSlowMs) {
    const int64_t end = systest::nowMs() + timeoutMs;
    LGCP::Message m;
    while (systest::nextOfSlot(controller, m, kLink, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal && signal->is(LGCP::Signal::Id::ioctl)) {
        const LGCP::IoctlResponse& r = *signal->get_ioctl();
        if (!r.is(LGCP::IoctlResponse::Id::isdnLinkStatus)) continue;
        return r.get_isdnLinkStatus()->getValue() == LGCP::IsdnLinkStatus::congested ? "status congested"
                                                                                     : "status normal";
      }
      if (signal && (signal->is(LGCP::Signal::Id::receiver) || signal->is(LGCP::Signal::Id::transmitter))) continue;
      if (signal) return systest::unbroken(*signal);
      return systest::answerText(m);
    }
    return "";
  }
  bool send(const LGCP::Command& c, long long seq, long long slot = kLink) {
    return controller.send(ControllerClient::command(c, seq, slot));
  }
  std::string command(const LGCP::Command& c, long long seq, long long slot = kLink) {
    if (!send(c, seq, slot)) return "not sent";
    return next();
  }
  std::string channel() {
    Strings lines = sim("get /dev/mcc/ctl channels");
    return lines.empty() ? "" : lines[0];
  }
  Strings frames(const std::string& ch, size_t from = 0) {
    Strings out;
    Strings lines = sim("get /dev/mcc/ctl sent " + ch);
    std::istringstream in(lines.empty() ? "" : lines[0]);
    size_t i = 0;
    for (std::string w; in >> w; ++i)
      if (i >= from) out.push_back(w.substr(w.find(':') + 1));
    return out;
  }
  void line(const std::string& ch, const std::string& hex) { sim("receive /dev/mcc/ctl " + ch + " " + hex); }
  // The number of the first frame hex from number from on, waited for; -1.
  long wrote(const std::string& ch, size_t from, const std::string& hex) {
    long at = -1;
    systest::eventually([&] {
      Strings f = frames(ch);
      for (size_t i = from; i < f.size(); ++i)
        if (f[i] == hex) return (at = static_cast<long>(i)) >= 0;
      return false;
    });
    return at;
  }
  std::string file() {
    Strings files = sim("files /dev/mcc/ctl");
    return files.empty() ? "" : files[0].substr(0, files[0].find(' '));
  }

  // An ISDN slot on primary rate, brought up by the far end's SABME.
  std::string isdnSlotUp() {
    EXPECT_EQ("success seq=1", command(createIsdn(LGCP::IsdnType::pri), 1));
    const std::string ch = channel();
    EXPECT_FALSE(ch.empty());
    line(ch, "02017f");  // SABME
    EXPECT_EQ("activated : NULL", next());
    return ch;
  }
  // A PSTN slot on trunk 1 timeslot 16, primary-rate user side: its SABME
  // answered by a UA.
  std::string pstnSlotUp() {
    EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
    EXPECT_EQ("success seq=2", command(createPstnIsdn(), 2));
    EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
    const std::string ch = channel();
    EXPECT_FALSE(ch.empty());
    EXPECT_LE(0, wrote(ch, 0, "00017f")) << "SABME";
    line(ch, "000173");  // UA F=1
    EXPECT_EQ("activated : NULL", next());
    return ch;
  }
};

// The network side of a LAPD user link on TEI tei: takes the link's I
// frames in sequence (their layer-3 octets into messages), acknowledges
// them, and answers each poll, busy (RNR) or ready (RR).
struct FarEnd {
  FarEnd(LinkQueues& t, const std::string& c) : test(t), ch(c) {}

  LinkQueues& test;
  std::string ch;
  std::string tei = "01";
  size_t seen = 0;
  unsigned expected = 0;
  bool busy = false;
  Strings messages;

  void reply(bool final) {
    test.line(ch, "00" + tei + (busy ? "05" : "01") + hex2((expected << 1) | (final ? 1u : 0u)));
  }
  // Serves the frames the link wrote since the last call.
  void serve() {
    const Strings f = test.frames(ch, seen);
    seen += f.size();
    bool took = false;
    for (const std::string& hex : f) {
      if (hex.size() < 8 || hex.compare(0, 4, "00" + tei) != 0) continue;
      const unsigned control = static_cast<unsigned>(std::stoul(hex.substr(4, 2), nullptr, 16));
      const unsigned o4 = static_cast<unsigned>(std::stoul(hex.substr(6, 2), nullptr, 16));
      if ((control & 1) == 0) {
        if (!busy && control >> 1 == expected) {
          messages.push_back(hex.substr(8));
          expected = (expected + 1) % 128;
          took = true;
        }
      } else if ((control & 3) == 1 && (o4 & 1)) {
        reply(true);
        took = false;
      }
    }
    if (took) reply(false);
  }
};

// ---- a peer busy: refused past 128 waiting, every success delivered

// The peer answers RNR; 140 "userData" at once: 128 answered success, with
// "isdnLinkStatus congested" at the 89th, and the last 12 refused
// (insufficientResources). The peer ready again: the 128 leave, each once
// and in order, and the status is "normal" again.
struct SlotRow {
  const char* name;
  bool pstn;
};

class BusyPeer : public LinkQueues, public ::testing::WithParamInterface<SlotRow> {};

TEST_P(BusyPeer, UserDataPastWhatTheQueueHoldsIsRefusedAndEverySuccessLeaves) {
  const SlotRow& c = GetParam();
  {
    const std::string ch = c.pstn ? pstnSlotUp() : isdnSlotUp();
    FarEnd peer{*this, ch};
    peer.seen = frames(ch).size();
    peer.busy = true;
    peer.reply(false);  // RNR
    // Taken before any data: nothing comes of it.
    EXPECT_EQ("", systest::unreadBy(controller, [&] { return next(); }));
    constexpr unsigned kSent = 140, kTaken = 128;
    for (unsigned i = 0; i < kSent; ++i) ASSERT_TRUE(send(userData(ControllerClient::fromHex(message(i))), 10 + i));
    Strings answers;
    int congestedAt = -1, normal = 0;
    for (const int64_t end = systest::nowMs() + systest::kSlowMs; answers.size() < kSent && systest::nowMs() < end;) {
      peer.serve();
      const std::string m = next(200);
      if (m == "status congested")
        congestedAt = static_cast<int>(answers.size());
      else if (m == "status normal")
        ++normal;
      else if (!m.empty())
        answers.push_back(m);
    }
    ASSERT_EQ(kSent, answers.size());
    for (unsigned i = 0; i < kSent; ++i)
      EXPECT_EQ(i < kTaken ? "success seq=" + std::to_string(10 + i) : error(LGCP::ErrorCause::insufficientResources),
                answers[i])
          << i;
    EXPECT_EQ(88, congestedAt) << "before the answer to the 89th";
    EXPECT_TRUE(daemon.waitError("userData of 4 octets refused: queue full")) << daemon.err().substr(0, 3000);

    peer.busy = false;
    peer.reply(false);  // RR
    for (const int64_t end = systest::nowMs() + systest::kSlowMs;
         (peer.messages.size() < kTaken || normal == 0) && systest::nowMs() < end;) {
      peer.serve();
      const std::string m = next(20);
      if (m == "status normal") ++normal;
    }
    ASSERT_EQ(kTaken, peer.messages.size());
    for (unsigned i = 0; i < kTaken; ++i) EXPECT_EQ(message(i), peer.messages[i]) << i;
    EXPECT_EQ(1, normal);
    EXPECT_EQ(std::string::npos, daemon.err().find("buffer overflow")) << daemon.err().substr(0, 3000);
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, BusyPeer, ::testing::Values(SlotRow{"IsdnSlot", false}, SlotRow{"PstnSlot", true}),
                         [](const ::testing::TestParamInfo<SlotRow>& info) { return info.param.name; });

// The HDLC link slot's channel held: 100 packages are taken, 21 more
// refused whole (insufficientResources), 20 taken; released, the 120 leave
// in order and none of the refused.
TEST_F(LinkQueues, PackagesTheQueueCannotTakeWholeAreRefusedWhole) {
  EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
  EXPECT_EQ("success seq=2", command(createHdlcLink(), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  const std::string f = file();
  sim("hold /dev/mcc/ctl " + f);
  EXPECT_EQ("success seq=4", command(packages(0, 100), 4));
  EXPECT_EQ(error(LGCP::ErrorCause::insufficientResources), command(packages(200, 21), 5));
  EXPECT_TRUE(daemon.waitError("21 packages refused: queue full (100 of 120 frames waiting)")) << daemon.err();
  EXPECT_EQ("success seq=6", command(packages(100, 20), 6));
  sim("release /dev/mcc/ctl " + f);
  Strings sent;
  ASSERT_TRUE(systest::eventually([&] { return (sent = frames(ch)).size() >= 120; })) << sent.size();
  ASSERT_EQ(120u, sent.size());
  for (unsigned i = 0; i < 120; ++i) EXPECT_EQ("0102" + hex2((i % 8) << 5) + hex2(i), sent[i]) << i;
}

// ---- a loss during a release

// "deactivate" and "activate" (DISC out, the establishment kept), then two
// "userData" answered success. The release ends as asked (UA): both leave
// on the new link. The channel hangs up instead: "deactivated", and on the
// link an "activate" brings up they do not leave; the first I frame there
// carries the message given after it.
struct ReleaseRow {
  const char* name;
  bool hangUp;
};

class ReleaseEnd : public LinkQueues, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(ReleaseEnd, MessagesTakenDuringAReleaseLeaveOnlyIfItEndsAsAsked) {
  const ReleaseRow& c = GetParam();
  {
    const std::string ch = pstnSlotUp();
    const size_t up = frames(ch).size();
    ASSERT_TRUE(send(deactivate(), 4));
    ASSERT_TRUE(send(activate(), 5));
    EXPECT_EQ("success seq=4", next());
    EXPECT_EQ("success seq=5", next());
    ASSERT_LE(0, wrote(ch, up, "000153")) << "DISC";
    // The "activate" opened the channel anew (taken before the old one
    // went: another number).
    const std::string now = channel();
    ASSERT_FALSE(now.empty());
    EXPECT_EQ("success seq=6", command(userData(ControllerClient::fromHex(message(1))), 6));
    EXPECT_EQ("success seq=7", command(userData(ControllerClient::fromHex(message(2))), 7));
    if (!c.hangUp) {
      const size_t before = frames(now).size();
      line(now, "000173");  // UA F=1
      EXPECT_EQ("deactivated : networkError", next());
      ASSERT_LE(0, wrote(now, before, "00017f")) << "SABME";
      const size_t sabme = frames(now).size();
      line(now, "000173");
      EXPECT_EQ("activated : NULL", next());
      EXPECT_LE(0, wrote(now, sabme, "00010000" + message(1))) << "I 0";
      EXPECT_LE(0, wrote(now, sabme, "00010200" + message(2))) << "I 1";
      return;
    }
    sim("hangup /dev/mcc/ctl " + now);
    EXPECT_EQ("deactivated : networkError", next());
    EXPECT_TRUE(daemon.waitError("2 waiting messages dropped")) << daemon.err();
    ASSERT_TRUE(systest::eventually([&] { return channel().empty(); })) << "the channel is closed";
    const size_t before = frames(now).size();
    EXPECT_EQ("success seq=8", command(activate(), 8));
    std::string again;
    ASSERT_TRUE(systest::eventually([&] { return !(again = channel()).empty(); })) << "a new channel";
    const size_t from = again == now ? before : 0;
    ASSERT_LE(0, wrote(again, from, "00017f")) << "SABME";
    line(again, "000173");
    EXPECT_EQ("activated : NULL", next());
    EXPECT_EQ("success seq=9", command(userData(ControllerClient::fromHex(message(3))), 9));
    ASSERT_LE(0, wrote(again, from, "00010000" + message(3))) << "I 0 carries the new message";
    for (const std::string& f : frames(again, from)) {
      EXPECT_EQ(std::string::npos, f.find(message(1))) << f;
      EXPECT_EQ(std::string::npos, f.find(message(2))) << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ReleaseEnd,
                         ::testing::Values(ReleaseRow{"AsAsked", false}, ReleaseRow{"ChannelHangsUp", true}),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) { return info.param.name; });

// A basic-rate ISDN slot (TEI 0 from its create) in a release with an
// establishment kept and two messages taken; the network removes the TEI
// ("deactivated") and assigns TEI 70 to the link's request: the link an
// "activate" brings up on TEI 70 carries only the message given after.
TEST_F(LinkQueues, AnIdentityRemoveDuringAReleaseDropsWhatWasTaken) {
  EXPECT_EQ("success seq=1", command(createIsdn(LGCP::IsdnType::bri), 1));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  // The TEI request's reference number, from frame number from on.
  auto request = [&](size_t from) {
    std::string ri;
    systest::eventually([&] {
      for (const std::string& f : frames(ch, from))
        if (f.size() == 16 && f.compare(0, 8, "fcff030f") == 0 && f.compare(12, 4, "01ff") == 0) ri = f.substr(8, 4);
      return !ri.empty();
    });
    return ri;
  };
  EXPECT_EQ("success seq=2", command(activate(), 2));
  ASSERT_LE(0, wrote(ch, 0, "00017f")) << "SABME on TEI 0";
  line(ch, "000173");
  EXPECT_EQ("activated : NULL", next());

  size_t at = frames(ch).size();
  ASSERT_TRUE(send(deactivate(), 3));
  ASSERT_TRUE(send(activate(), 4));
  EXPECT_EQ("success seq=3", next());
  EXPECT_EQ("success seq=4", next());
  ASSERT_LE(0, wrote(ch, at, "000153")) << "DISC";
  EXPECT_EQ("success seq=5", command(userData(ControllerClient::fromHex(message(1))), 5));
  EXPECT_EQ("success seq=6", command(userData(ControllerClient::fromHex(message(2))), 6));

  at = frames(ch).size();
  line(ch, "feff030f00000601");  // identity remove, TEI 0
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_TRUE(daemon.waitError("2 waiting messages dropped")) << daemon.err();
  const std::string ri = request(at);
  ASSERT_FALSE(ri.empty());
  line(ch, "feff030f" + ri + "028d");  // TEI 70
  at = frames(ch).size();
  EXPECT_EQ("success seq=7", command(activate(), 7));
  ASSERT_LE(0, wrote(ch, at, "008d7f")) << "SABME on TEI 70";
  line(ch, "008d73");
  EXPECT_EQ("activated : NULL", next());
  EXPECT_EQ("success seq=8", command(userData(ControllerClient::fromHex(message(3))), 8));
  ASSERT_LE(0, wrote(ch, at, "008d0000" + message(3))) << "I 0 on TEI 70 carries the new message";
}

// ---- drops counted

// Three messages held by the peer's RNR when the PSTN slot's channel hangs
// up; two unacknowledged when the peer of an ISDN slot sends SABME (UA,
// "activated" again): each drop has its line with the number.
TEST_F(LinkQueues, MessagesDroppedAtAGiveUpAreCountedInALine) {
  const std::string ch = pstnSlotUp();
  line(ch, "00010500");  // RNR
  EXPECT_EQ("", systest::unreadBy(controller, [&] { return next(); }));
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ("success seq=" + std::to_string(4 + i), command(userData(ControllerClient::fromHex(message(i))), 4 + i));
  sim("hangup /dev/mcc/ctl " + ch);
  EXPECT_EQ("deactivated : networkError", next());
  EXPECT_TRUE(daemon.waitError("3 waiting messages dropped")) << daemon.err();
}

TEST_F(LinkQueues, MessagesDroppedAtAPeersSabmeAreCountedInALine) {
  const std::string ch = isdnSlotUp();
  const size_t up = frames(ch).size();
  EXPECT_EQ("success seq=2", command(userData(ControllerClient::fromHex(message(1))), 2));
  EXPECT_EQ("success seq=3", command(userData(ControllerClient::fromHex(message(2))), 3));
  ASSERT_LE(0, wrote(ch, up, "00010200" + message(2))) << "I 1";
  line(ch, "02017f");  // SABME
  EXPECT_EQ("activated : NULL", next());
  EXPECT_TRUE(daemon.waitError("2 unacknowledged messages dropped: link reset by the peer")) << daemon.err();
}

// ---- refusal lines keep to a budget

// 300 data commands refused at once, a row per kind of refusal: every one
// is answered with its error; the slot writes a few of their lines and
// counts the rest in "<n> more refusals not logged", so that each refusal
// is written or counted.
enum class Refused { hdlcGivenUp, hdlcQueueFull, isdnLinkDown, isdnNoChannel, pstnGivenUp, pstnLinkDown };

struct RefusalRow {
  const char* name;
  Refused kind;
  LGCP::ErrorCause::NamedNumber cause;
  const char* refusal;  // each refusal's line
};

class RefusalLines : public LinkQueues, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(RefusalLines, RefusedCommandsAreAllAnsweredAndTheirLinesKeepToABudget) {
  const RefusalRow& row = GetParam();
  constexpr unsigned kRefused = 300;
  constexpr unsigned kHandful = 10;
  const bool hdlc = row.kind == Refused::hdlcGivenUp || row.kind == Refused::hdlcQueueFull;
  // Brought to refuse.
  std::string ch;
  if (hdlc) {
    EXPECT_EQ("success seq=1", command(createTrunk(), 1, kLine));
    EXPECT_EQ("success seq=2", command(createHdlcLink(), 2));
    EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
    ch = channel();
    ASSERT_FALSE(ch.empty());
  } else if (row.kind == Refused::pstnGivenUp || row.kind == Refused::pstnLinkDown) {
    ch = pstnSlotUp();
  } else {
    ch = isdnSlotUp();
  }
  switch (row.kind) {
    case Refused::hdlcGivenUp:
    case Refused::isdnNoChannel:
    case Refused::pstnGivenUp:
      sim("hangup /dev/mcc/ctl " + ch);
      EXPECT_EQ("deactivated : networkError", next());
      break;
    case Refused::hdlcQueueFull:
      sim("hold /dev/mcc/ctl " + file());
      EXPECT_EQ("success seq=4", command(packages(0, 120), 4));
      break;
    case Refused::isdnLinkDown:
    case Refused::pstnLinkDown: {
      const size_t up = frames(ch).size();
      EXPECT_EQ("success seq=4", command(deactivate(), 4));
      ASSERT_LE(0, wrote(ch, up, "000153")) << "DISC";
      line(ch, "000173");  // UA F=1
      EXPECT_EQ("deactivated : networkError", next());
      break;
    }
  }
  ASSERT_FALSE(HasFailure()) << daemon.err().substr(0, 3000);

  const size_t linesBefore = systest::count(daemon.err(), row.refusal);
  for (unsigned i = 0; i < kRefused; ++i) {
    const LGCP::Command c = hdlc ? packages(i, 1) : userData(ControllerClient::fromHex(message(i)));
    ASSERT_TRUE(send(c, 10 + i));
  }
  for (unsigned i = 0; i < kRefused; ++i) ASSERT_EQ(error(row.cause), next()) << i;
  size_t lines = 0;
  unsigned long counted = 0;
  EXPECT_TRUE(systest::eventually([&] {
    const std::string err = daemon.err();
    lines = systest::count(err, row.refusal) - linesBefore;
    counted = systest::notLogged(err);
    return lines + counted >= kRefused;
  })) << lines << " lines, " << counted << " counted";
  EXPECT_EQ(kRefused, lines + counted) << "each refusal written or counted";
  EXPECT_LE(1u, lines);
  EXPECT_GE(kHandful, lines) << daemon.err().substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusalLines,
    ::testing::Values(RefusalRow{"HdlcChannelGivenUp", Refused::hdlcGivenUp, LGCP::ErrorCause::unexpectedMsgType,
                                 "1 packages refused: channel given up"},
                      RefusalRow{"HdlcQueueFull", Refused::hdlcQueueFull, LGCP::ErrorCause::insufficientResources,
                                 "1 packages refused: queue full (120 of 120 frames waiting)"},
                      RefusalRow{"IsdnLinkDown", Refused::isdnLinkDown, LGCP::ErrorCause::unexpectedMsgType,
                                 "userData of 4 octets refused: link down"},
                      RefusalRow{"IsdnNoChannel", Refused::isdnNoChannel, LGCP::ErrorCause::insufficientResources,
                                 "userData of 4 octets refused: no channel"},
                      RefusalRow{"PstnChannelGivenUp", Refused::pstnGivenUp, LGCP::ErrorCause::unexpectedMsgType,
                                 "userData of 4 octets refused: channel given up"},
                      RefusalRow{"PstnLinkDown", Refused::pstnLinkDown, LGCP::ErrorCause::unexpectedMsgType,
                                 "userData of 4 octets refused: link down"}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

}  // namespace
