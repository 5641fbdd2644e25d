// PSTN signalling links through the whole daemon, with the test playing the
// far end on the simulated controller channel through the sim control
// socket: an SS7 link on an E1 timeslot aligns (emergency proving), comes
// into service and carries MSUs both ways; a basic-rate network-side link on
// a BRI channel assigns a TEI to a terminal and carries its messages both
// ways. Both report their counters, and destroy frees the channel. The
// other kinds (ISDN user and network side on an E1 timeslot, ISDN user side
// on a BRI channel, CAS) are each made, switched to their line, fed both ways
// and destroyed, the channel given back. Links that are down and keep what
// the controller sends them cannot drain the packet pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Packet.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using systest::userData;
using Strings = std::vector<std::string>;

constexpr long long kLine = 1;
constexpr long long kLink = 3;

LGCP::Command createTrunk(LGCP::CreateParams::Id alternative, unsigned trunk, unsigned timeslot) {
  auto* p = new LGCP::TrunkParams;
  p->set_trunk(trunk);
  p->set_timeslot(timeslot);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(alternative, p));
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

LGCP::Command createBriNetwork() {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(LGCP::IsdnType::bri);
  isdn.set_trunk(4);
  isdn.set_log(0);
  isdn.get_side().select_network();
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

LGCP::Command createIsdn(LGCP::IsdnType::NamedNumber type, bool network) {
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

LGCP::Command createCas() {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::cas);
  p->get_cas()->set_trunk(2);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

class PstnThroughTheDaemon : public systest::DaemonTest {
 protected:
  // The next answer, or signal of the link slot, as "success seq=1",
  // "error:<cause>" or the signal's value notation; the statistics ("ioctl"
  // signals) are counted in stats and passed over, as are the signals of
  // other slots; "" when nothing came.
  std::string next(int timeoutMs = systest::kSlowMs) {
    const int64_t end = systest::nowMs() + timeoutMs;
    LGCP::Message m;
    while (systest::nextOfSlot(controller, m, kLink, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal && signal->is(LGCP::Signal::Id::ioctl)) {
        stats.push_back(ControllerClient::alternative(*signal->get_ioctl()));
        continue;
      }
      if (signal && (signal->is(LGCP::Signal::Id::receiver) || signal->is(LGCP::Signal::Id::transmitter))) continue;
      if (signal) return systest::unbroken(*signal);
      return systest::answerText(m);
    }
    return "";
  }
  std::string command(const LGCP::Command& c, long long seq, long long slot = kLink) {
    if (!controller.send(ControllerClient::command(c, seq, slot))) return "not sent";
    return next();
  }
  // The answer to the message, the signals before it passed over: "success"
  // or "error:<cause>"; "" when none came.
  std::string answer(const LGCP::Message& m) {
    if (!controller.send(m)) return "not sent";
    return answerTo(m.get_seq().getValue());
  }
  // The next answer, as answer() gives it, which is to the message of seq.
  std::string answerTo(long long seq) {
    LGCP::Message a;
    if (!systest::receiveAnswer(controller, a)) return "";
    EXPECT_EQ(seq, a.get_seq().getValue());
    return ControllerClient::isSuccess(a) ? "success" : "error:" + std::to_string(ControllerClient::errorCause(a));
  }

  std::string channel() {
    Strings lines = sim("get /dev/mcc/ctl channels");
    return lines.empty() ? "" : lines[0];
  }
  // The frames written on the channel so far, in hex.
  Strings sent(const std::string& ch) {
    Strings out;
    Strings lines = sim("get /dev/mcc/ctl sent " + ch);
    std::istringstream in(lines.empty() ? "" : lines[0]);
    for (std::string w; in >> w;) out.push_back(w.substr(w.find(':') + 1));
    return out;
  }
  // Waits for the channel to have written `hex` as its frame number n.
  bool sentAt(const std::string& ch, size_t n, const std::string& hex) {
    Strings frames;
    bool ok = systest::eventually([&] { return (frames = sent(ch)).size() > n; });
    EXPECT_TRUE(ok) << "only " << frames.size() << " frames";
    if (!ok) return false;
    EXPECT_EQ(hex, frames[n]) << "frame " << n;
    return frames[n] == hex;
  }
  void line(const std::string& ch, const std::string& hex) { sim("receive /dev/mcc/ctl " + ch + " " + hex); }
  // Waits for the channel to have written `hex` as one of its frames from
  // number `from` on.
  bool wrote(const std::string& ch, size_t from, const std::string& hex) {
    Strings frames;
    bool ok = systest::eventually([&] {
      frames = sent(ch);
      return frames.size() > from &&
             std::find(frames.begin() + static_cast<long>(from), frames.end(), hex) != frames.end();
    });
    EXPECT_TRUE(ok) << hex << " not among " << frames.size() - std::min(from, frames.size()) << " frames";
    return ok;
  }
  // The free channels of an MCC pool ("data", "bri").
  std::string free(const std::string& pool) {
    Strings lines = sim("get /dev/mcc/ctl free " + pool);
    return lines.empty() ? "" : lines[0];
  }
  // What the last MCC_ALLOCATE asked for ("type=0 size=512 rx=1 tx=4").
  std::string lastAllocation() {
    Strings lines = daemon.sim().command("log /dev/mcc/ctl").matching("MCC_ALLOCATE");
    if (lines.empty()) return "";
    return lines.back().substr(lines.back().find("MCC_ALLOCATE ") + 13);
  }

  Strings stats;
};

TEST_F(PstnThroughTheDaemon, Ss7LinkAlignsAndCarriesMessageSignalUnits) {
  EXPECT_EQ("success seq=1", command(createTrunk(LGCP::CreateParams::Id::trunk, 1, 16), 1, kLine));
  EXPECT_EQ("success seq=2", command(createSs7(), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  EXPECT_EQ(1u, daemon.sim().command("log /dev/mcc/ctl").matching("MCC_ALLOCATE type=3 size=512 rx=1 tx=4").size());

  ASSERT_TRUE(sentAt(ch, 0, "ffff0100")) << "SIO";
  line(ch, "ffff0102");  // the far end: SIE
  ASSERT_TRUE(sentAt(ch, 1, "ffff0102")) << "SIE: emergency proving";
  line(ch, "ffff0102");
  // Emergency proving lasts 500 ms; then the link sends a FISU (aligned
  // ready), and the far end's FISU brings it into service.
  ASSERT_TRUE(sentAt(ch, 2, "ffff00")) << "FISU: proving done";
  line(ch, "ffff00");
  EXPECT_EQ("activated : NULL", next());
  EXPECT_NE(stats.end(), std::find(stats.begin(), stats.end(), "ss7LinkInfo"));

  line(ch, "ff80050312345678");  // MSU fsn=0
  EXPECT_EQ("userData : '03 12 34 56 78'H", next());
  EXPECT_EQ("success seq=4", command(userData(ControllerClient::fromHex("03aabb")), 4));
  Strings frames;
  ASSERT_TRUE(systest::eventually([&] {
    frames = sent(ch);
    return !frames.empty() && frames.back().size() == 12;
  }));
  EXPECT_EQ("80800303aabb", frames.back()) << "bsn=0 fsn=0 LI=3";

  // The counters come every 3000 ms, and nothing else comes meanwhile.
  stats.clear();
  auto counted = [&](const char* name) { return std::find(stats.begin(), stats.end(), name) != stats.end(); };
  for (int64_t end = systest::nowMs() + systest::kSlowMs;
       !(counted("hdlcLinkInfo") && counted("ss7LinkInfo")) && systest::nowMs() < end;)
    EXPECT_EQ("", next(100));
  EXPECT_NE(stats.end(), std::find(stats.begin(), stats.end(), "hdlcLinkInfo"));
  EXPECT_NE(stats.end(), std::find(stats.begin(), stats.end(), "ss7LinkInfo"));

  // Destroy disconnects first: the link goes down, then the slot.
  EXPECT_EQ("deactivated : networkError", command(LGCP::Command(LGCP::Command::Id::destroy), 5));
  EXPECT_EQ("success seq=5", next());
  EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
}

TEST_F(PstnThroughTheDaemon, BasicRateNetworkSideServesATerminal) {
  EXPECT_EQ("success seq=1", command(createTrunk(LGCP::CreateParams::Id::trunk_bri, 3, 2), 1, kLine));
  EXPECT_EQ("success seq=2", command(createBriNetwork(), 2));
  EXPECT_EQ("success seq=3", command(connect(kLink), 3, kLine));
  EXPECT_TRUE(channel().empty()) << "a BRI link waits for both directions";
  controller.send(ControllerClient::command(connect(kLine), 4, kLink));
  EXPECT_EQ("activated : NULL", next());
  EXPECT_EQ("success seq=4", next());
  const std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  EXPECT_EQ(1u, daemon.sim().command("log /dev/mcc/ctl").matching("MCC_ALLOCATE type=1 size=512 rx=1 tx=4").size());

  ASSERT_TRUE(sentAt(ch, 0, "feff030f000004ff")) << "identity check of every TEI";
  line(ch, "fcff030f123401ff");  // a terminal asks for a TEI
  ASSERT_TRUE(sentAt(ch, 1, "feff030f12340281")) << "TEI 64 assigned";
  line(ch, "00810000080101050403809090");  // I from TEI 64: SETUP, call reference 1
  EXPECT_EQ("userData : '08 01 01 05 04 03 80 90 90'H", next());
  const size_t before = sent(ch).size();
  EXPECT_EQ("success seq=5", command(userData(ControllerClient::fromHex("08018102")), 5));
  Strings frames;
  ASSERT_TRUE(systest::eventually([&] {
    frames = sent(ch);
    for (size_t i = before; i < frames.size(); ++i)
      if (frames[i].size() > 8 && frames[i].substr(8) == "08018102") return true;
    return false;
  }));
  bool toTerminal = false;
  for (size_t i = before; i < frames.size(); ++i)
    if (frames[i].size() > 8 && frames[i].substr(8) == "08018102") toTerminal = frames[i].substr(0, 4) == "0281";
  EXPECT_TRUE(toTerminal) << "the answer goes to TEI 64";

  EXPECT_EQ("success seq=6", command(LGCP::Command(LGCP::Command::Id::destroy), 6));
  EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
}

// Each other kind of link, one after the other on one daemon: made and
// connected to its line (an E1 timeslot: the receive connection alone; a
// BRI channel: both directions), which opens a channel of its type and
// switches it to the line both ways. The test plays the far end of an ISDN
// link (the UA to its SABME brings "activated"; an I frame with a SETUP goes
// up as "userData" and is acknowledged; the controller's "userData" leaves
// in an I frame); a CAS link has no protocol: it never activates, drops the
// controller's data and passes nothing from the line up. Destroy releases
// an established ISDN link (DISC) and gives the channel back to its pool.
TEST_F(PstnThroughTheDaemon, EveryOtherKindIsMadeFedAndDestroyed) {
  struct Case {
    const char* name;
    LGCP::Command create;
    bool bri;                // on a BRI channel, else on an E1 timeslot
    const char* allocation;  // the channel's MCC_ALLOCATE
    const char* pool;
    // The far end's part in hex, "" where the kind has none: the link's
    // SABME and the UA that answers it; an I frame from the far end, the
    // "userData" it brings and the RR that acknowledges it; the controller's
    // message and the I frame it leaves in; the link's DISC at destroy.
    const char *sabme, *ua, *up, *upData, *ack, *down, *downFrame, *disc;
  } const cases[] = {
      {"isdn pri user", createIsdn(LGCP::IsdnType::pri, false), false, "type=0 size=512 rx=1 tx=4", "data", "00017f",
       "000173", "020100000801010504038090a3", "userData : '08 01 01 05 04 03 80 90 a3'H", "02010102", "08018102",
       "0001000208018102", "000153"},
      {"isdn pri network", createIsdn(LGCP::IsdnType::pri, true), false, "type=0 size=512 rx=1 tx=4", "data", "02017f",
       "020173", "000100000801010504038090a3", "userData : '08 01 01 05 04 03 80 90 a3'H", "00010102", "08018102",
       "0201000208018102", "020153"},
      {"isdn bri user", createIsdn(LGCP::IsdnType::bri, false), true, "type=1 size=512 rx=1 tx=4", "bri", "00017f",
       "000173", "0201000008010205040380909a", "userData : '08 01 02 05 04 03 80 90 9a'H", "02010102", "08018202",
       "0001000208018202", "000153"},
      {"cas", createCas(), false, "type=3 size=512 rx=1 tx=4", "data", "", "", "0102", "", "", "0801", "", ""},
  };
  // What earlier cases wrote on a channel number.
  std::map<std::string, size_t> earlier;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string freeBefore = free(c.pool);
    const std::string lineChannel = c.bri ? "14" : "48";  // BRI port 3 channel 2; E1 trunk 1 timeslot 16
    const LGCP::Command lineSlot = c.bri ? createTrunk(LGCP::CreateParams::Id::trunk_bri, 3, 2)
                                         : createTrunk(LGCP::CreateParams::Id::trunk, 1, 16);
    ASSERT_EQ("success seq=1", command(lineSlot, 1, kLine));
    ASSERT_EQ("success seq=2", command(c.create, 2));
    ASSERT_EQ("success seq=3", command(connect(kLink), 3, kLine));
    if (c.bri) {
      EXPECT_TRUE(channel().empty()) << "a BRI link waits for both directions";
      ASSERT_EQ("success seq=4", command(connect(kLine), 4, kLink));
    }
    const std::string ch = channel();
    ASSERT_FALSE(ch.empty());
    EXPECT_EQ(c.allocation, lastAllocation());
    EXPECT_EQ(Strings{"source " + lineChannel}, sim("get /dev/hal output " + ch));
    EXPECT_EQ(Strings{"source " + ch}, sim("get /dev/hal output " + lineChannel));
    EXPECT_EQ(std::to_string(std::stoi(freeBefore) - 1), free(c.pool));
    const size_t first = earlier[ch];

    if (*c.sabme) {
      ASSERT_TRUE(wrote(ch, first, c.sabme)) << "SABME";
      line(ch, c.ua);
      EXPECT_EQ("activated : NULL", next());
      EXPECT_NE(stats.end(), std::find(stats.begin(), stats.end(), "isdnLinkInfo"));
    }

    size_t before = sent(ch).size();
    line(ch, c.up);
    if (*c.upData) {
      EXPECT_EQ(c.upData, next());
      EXPECT_TRUE(wrote(ch, before, c.ack)) << "RR";
    } else {
      EXPECT_EQ("", systest::unreadBy(controller, [&] { return next(); })) << "nothing goes up, not even activated";
    }
    before = sent(ch).size();
    EXPECT_EQ("success seq=5", command(userData(ControllerClient::fromHex(c.down)), 5));
    if (*c.downFrame) {
      EXPECT_TRUE(wrote(ch, before, c.downFrame)) << "I frame";
    } else {
      EXPECT_EQ("", systest::unreadBy(controller, [&] { return next(); }));
      EXPECT_EQ(before, sent(ch).size()) << "the controller's data is dropped";
    }

    before = sent(ch).size();
    EXPECT_EQ("success seq=6", command(LGCP::Command(LGCP::Command::Id::destroy), 6));
    if (*c.disc) {
      EXPECT_TRUE(wrote(ch, before, c.disc)) << "DISC";
    }
    EXPECT_TRUE(systest::eventually([&] { return channel().empty(); }));
    EXPECT_EQ(freeBefore, free(c.pool));
    EXPECT_EQ("success seq=7", command(LGCP::Command(LGCP::Command::Id::destroy), 7, kLine));
    earlier[ch] = sent(ch).size();
    stats.clear();
  }
}

// Links on their way up (activated, their SABME unanswered) keep what the
// controller sends them, up to 128 messages of one packet block each: nine
// such links would hold more blocks than the pool has. What would take the
// pool's last blocks is refused instead ("insufficientResources"): seven
// links take all theirs, the ninth none, the daemon stays up, the
// controller's ping is answered, and a link brought up then takes the
// line's frames, acknowledges them and passes them up. Once a link that is
// coming up goes, its blocks are back and the link that is up sends again.
// The links' establishment gives up on the loop's clock (four SABMEs a
// second apart), which the test holds, however slow the machine.
TEST_F(PstnThroughTheDaemon, LinksThatAreDownCannotDrainThePacketPool) {
  const std::string refused = "error:" + std::to_string(LGCP::ErrorCause::insufficientResources);
  const LGCP::Command setup = userData(ControllerClient::fromHex("08010105"));
  LGCP::Command activate;
  activate.select_activate().select_empty();
  sim("clock hold");
  long long seq = 10;
  std::vector<int> taken;  // per link that is down
  bool refusing = false;
  std::string takenAfter;  // the first message taken after a refusal
  for (long long slot = 10; slot < 19; ++slot) {
    // A slot's messages go out together; the answers come in their order.
    const long long first = seq;
    ASSERT_TRUE(controller.send(ControllerClient::command(createIsdn(LGCP::IsdnType::pri, false), seq++, slot)));
    ASSERT_TRUE(controller.send(ControllerClient::command(activate, seq++, slot)));
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(controller.send(ControllerClient::command(setup, seq++, slot)));
    ASSERT_EQ("success", answerTo(first));
    ASSERT_EQ("success", answerTo(first + 1));
    int n = 0;
    for (int i = 0; i < 128; ++i) {
      const std::string a = answerTo(first + 2 + i);
      ASSERT_TRUE(a == "success" || a == refused) << "slot " << slot << " message " << i << ": " << a << "\n"
                                                  << daemon.err();
      if (a == "success") {
        if (refusing && takenAfter.empty())
          takenAfter = "slot " + std::to_string(slot) + " message " + std::to_string(i);
        ++n;
      }
      refusing = refusing || a == refused;
    }
    taken.push_back(n);
  }
  ASSERT_TRUE(daemon.alive()) << daemon.err();
  EXPECT_EQ("", takenAfter) << "taken after a refusal";
  EXPECT_EQ((std::vector<int>{128, 128, 128, 128, 128, 128, 128}), std::vector<int>(taken.begin(), taken.begin() + 7));
  EXPECT_EQ(0, taken[8]);
  int total = 0;
  for (int n : taken) total += n;
  EXPECT_LE(total, static_cast<int>(packet_pool_blocks - packet_pool_reserve));
  EXPECT_NE(std::string::npos, daemon.err().find("userData refused: only ")) << daemon.err();

  EXPECT_EQ("success", answer(ControllerClient::ping(seq++)));

  // A link brought up now: an I frame from the line goes up and is
  // acknowledged; what the controller sends it waits for blocks too.
  ASSERT_EQ("success", answer(ControllerClient::command(createTrunk(LGCP::CreateParams::Id::trunk, 1, 16), seq++, kLine)));
  ASSERT_EQ("success", answer(ControllerClient::command(createIsdn(LGCP::IsdnType::pri, false), seq++, kLink)));
  ASSERT_EQ("success", answer(ControllerClient::command(connect(kLink), seq++, kLine)));
  // The newest of the channels, the others' first.
  std::string ch = channel();
  ASSERT_FALSE(ch.empty());
  ch = ch.substr(ch.rfind(' ') + 1);
  ASSERT_TRUE(wrote(ch, 0, "00017f")) << "SABME";
  line(ch, "000173");
  ASSERT_EQ("activated : NULL", next());

  size_t before = sent(ch).size();
  line(ch, "020100000801010504038090a3");
  EXPECT_EQ("userData : '08 01 01 05 04 03 80 90 a3'H", next());
  EXPECT_TRUE(wrote(ch, before, "02010102")) << "RR";
  const std::string a = answer(ControllerClient::command(userData(ControllerClient::fromHex("08018102")), seq++, kLink));
  EXPECT_EQ(refused, a);

  EXPECT_EQ("success", answer(ControllerClient::command(LGCP::Command(LGCP::Command::Id::destroy), seq++, 10)));
  before = sent(ch).size();
  EXPECT_EQ("success", answer(ControllerClient::command(userData(ControllerClient::fromHex("08018102")), seq++, kLink)));
  EXPECT_TRUE(wrote(ch, before, "0001000208018102")) << "I frame";

  // Nothing gave up while the clock stood. Moved a second at a time, the
  // links coming up send their SABME again, and at the fourth time-out give
  // up: what they kept goes with them, each saying how much.
  const std::string dropped = "waiting messages dropped";
  EXPECT_EQ(std::string::npos, daemon.err().find(dropped)) << daemon.err();
  std::string down;  // slot 11's channel, the oldest left
  std::istringstream(channel()) >> down;
  for (size_t n = 1; n <= 3; ++n) {
    sim("clock advance 1000");
    ASSERT_TRUE(sentAt(down, n, "00017f")) << "SABME " << n + 1;
  }
  sim("clock advance 1000");
  std::vector<int> gone;
  EXPECT_TRUE(systest::eventually([&] {
    gone.clear();
    const std::string err = daemon.err();
    for (size_t at = err.find(dropped); at != std::string::npos; at = err.find(dropped, at + 1)) {
      const size_t lineStart = err.rfind('\n', at) + 1;
      gone.push_back(std::atoi(err.c_str() + err.rfind(": ", at) + 2));
      EXPECT_EQ("LAPD[2] (Awaiting establishment)", err.substr(lineStart, err.rfind(": ", at) - lineStart));
    }
    return gone.size() >= 7;
  })) << daemon.err();
  EXPECT_EQ(std::vector<int>(taken.begin() + 1, taken.begin() + 8), gone);

  // Their blocks are back: a new link coming up takes its 128 again.
  seq = 1000;
  ASSERT_TRUE(controller.send(ControllerClient::command(createIsdn(LGCP::IsdnType::pri, false), seq++, 20)));
  ASSERT_TRUE(controller.send(ControllerClient::command(activate, seq++, 20)));
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(controller.send(ControllerClient::command(setup, seq++, 20)));
  for (long long s = 1000; s < seq; ++s) EXPECT_EQ("success", answerTo(s)) << "message " << s - 1002;
}

}  // namespace
