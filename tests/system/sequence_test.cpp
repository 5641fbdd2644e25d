// Sequences of legal commands drawn from a seeded generator, through the
// whole daemon in molvane-sim: creates of the kinds that hold switch
// channels on a few slot numbers and channels, so that they collide (link
// slots, HDLC and PSTN in every mode, linked with slots that share a line
// channel; QSIG B slots on the live D slot; ext slots on other slots'
// channels and on channels the board hands out; mixer outputs listing
// inputs), connects (self-connects too), disconnects, destroys (asked, and
// by a create on a busy number or a held channel), activates, codec changes,
// tones, digits, ring-back, unit functions, delays and gain, and the
// controller link lost and taken again. The test keeps its own model, built
// from the commands, the answers and the signals alone (a channel it was not
// told is not read back from the board), and after every command reads the
// simulated board (the switch outputs, the tone and DSP units' timeslots,
// the mixer's sums) and checks:
//  - a connect the slots' links and channels say will be refused is refused;
//  - every output a live link stands on carries the one source the model
//    expects; a link slot's own channel (a controller channel no other slot
//    holds) feeds its line and is fed from it (on BRI: hears its source's
//    line and feeds its receivers', and keeps feeding them, hearing no line,
//    when the source's link goes);
//  - no output is fed, controller channels (512 and up) included, but by a
//    live link;
//  - a tone or unit function answered success is on while its receiver
//    lives (a steady tone while it is the timeslot's last tone request), and
//    off once no live receiver of the timeslot asked for it (SD, mute and
//    the echo canceller stay on purpose);
//  - delays and receive gain are those the last asking live receiver of the
//    timeslot set, 0 when none did;
//  - each mixer output sums each tdm a live input summed by it is on and
//    those the live output slot on it lists (its own tdm when it lists
//    none), and no other.
// A failure prints the seed, the check and the commands, cut down to the
// fewest that still fail the same check. A run ends with how many seeds it
// ran and how often each shape the generator draws on purpose was drawn.
// The default run replays the listings of kReplays, then the fixed seeds.
//
// MOLVANE_SEQUENCE_SECONDS=N runs fresh seeds for N seconds instead of the
// fixed ones; MOLVANE_SEQUENCE_SEED=S runs one seed; MOLVANE_SEQUENCE_STEPS
// sets the commands of a sequence; MOLVANE_SEQUENCE_LEAVE_OUT=hdlcParams,...
// leaves those commands out (to look past a fault already known);
// MOLVANE_SEQUENCE_TRACE=1 writes each command and its answer and the
// daemon's log of the shortest failing run; MOLVANE_SEQUENCE_REPLAY="slot 17
// trunk 0 14; slot 18 rtp; ..." runs those commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

// ---- commands ----------------------------------------------------------------------

enum class Op {
  trunk,      // a: trunk, b: timeslot
  bri,        // a: port, b: channel
  map,        // a: bus channel (both ways)
  ext,        // a: transmit, b: receive channel (bus numbers: 8192 + a)
  rtp,
  mixerIn,    // a: tdm, b: summator (0: none)
  mixerOut,   // a: tdm, b: the inputs it lists (kListsTdm3, kListsTdm4)
  hdlc,       // a: trunk
  pstn,       // a: trunk, b: mode (kPstnModes)
  qsigD,
  qsigB,      // a: the D slot, b: subslot
  isdn,       // a: trunk
  connect,    // slot feeds a
  disconnect,
  destroy,
  activate,
  deactivate,
  codec,      // a: 0 alaw, 1 ulaw
  toneOn,     // a: Hz
  toneOff,
  dial,
  dialStop,
  ringBack,
  ringBackOff,
  dtmf,       // a: on
  vad,        // a: on
  delays,     // a: receive delay
  gain,       // a: dB
  linkLoss,
};

// The PSTN slot's modes: SS7, ISDN primary rate, ISDN basic rate (user and
// network side), CAS.
const char* const kPstnModes[] = {"ss7", "pri", "bri", "bri-nt", "cas"};
constexpr int kPstnModeCount = 5;
constexpr int kPstnBri = 2, kPstnBriNetwork = 3;
// The inputs a mixer output's create lists: tdm 3, tdm 4.
constexpr int kListsTdm3 = 1, kListsTdm4 = 2;
constexpr int kListGain = 100;

struct Step {
  Op op = Op::linkLoss;
  int slot = 0;
  int a = 0;
  int b = 0;
};

const char* name(Op op) {
  switch (op) {
    case Op::trunk: return "trunk";
    case Op::bri: return "trunk_bri";
    case Op::map: return "map";
    case Op::ext: return "ext";
    case Op::rtp: return "rtp";
    case Op::mixerIn: return "mixerIn";
    case Op::mixerOut: return "mixerOut";
    case Op::hdlc: return "hdlcParams";
    case Op::pstn: return "pstn";
    case Op::qsigD: return "ats-qsig";
    case Op::qsigB: return "ats-qsig-b";
    case Op::isdn: return "isdn";
    case Op::connect: return "connect";
    case Op::disconnect: return "disconnect";
    case Op::destroy: return "destroy";
    case Op::activate: return "activate";
    case Op::deactivate: return "deactivate";
    case Op::codec: return "encoder-mode";
    case Op::toneOn: return "tone-gen-enable";
    case Op::toneOff: return "tone-gen-disable";
    case Op::dial: return "translateDTMF";
    case Op::dialStop: return "dtmf-disable";
    case Op::ringBack: return "activateWaitTone";
    case Op::ringBackOff: return "deactivateWaitTone";
    case Op::dtmf: return "dtmf-enable";
    case Op::vad: return "vad-enable";
    case Op::delays: return "delays";
    case Op::gain: return "rx-gain";
    case Op::linkLoss: return "link loss";
  }
  return "?";
}

// The names MOLVANE_SEQUENCE_LEAVE_OUT knows a step by: its command's, a
// PSTN slot's with its mode ("pstn bri"), "mixerIn summed" and
// "self-connect".
std::vector<std::string> names(Step const& s) {
  std::vector<std::string> out{name(s.op)};
  if (s.op == Op::pstn) out.push_back(std::string("pstn ") + kPstnModes[s.b]);
  if (s.op == Op::connect && s.a == s.slot) out.push_back("self-connect");
  if (s.op == Op::mixerIn && s.b) out.push_back("mixerIn summed");
  if (s.op == Op::mixerOut && s.b) out.push_back("mixerOut lists");
  return out;
}

std::string text(Step const& s) {
  std::ostringstream os;
  if (s.op == Op::linkLoss) return "link loss, new controller";
  os << "slot " << s.slot << ' ' << name(s.op);
  switch (s.op) {
    case Op::pstn:
      os << ' ' << kPstnModes[s.b] << ' ' << s.a;
      break;
    case Op::trunk:
    case Op::bri:
    case Op::ext:
    case Op::qsigB:
      os << ' ' << s.a << ' ' << s.b;
      break;
    case Op::mixerIn:
      os << ' ' << s.a;
      if (s.b) os << ' ' << s.b;
      break;
    case Op::mixerOut:
      os << ' ' << s.a;
      if (s.b) os << " lists";
      if (s.b & kListsTdm3) os << " 3";
      if (s.b & kListsTdm4) os << " 4";
      break;
    case Op::map:
    case Op::hdlc:
    case Op::isdn:
    case Op::connect:
    case Op::codec:
    case Op::toneOn:
    case Op::dtmf:
    case Op::vad:
    case Op::delays:
    case Op::gain:
      os << ' ' << s.a;
      break;
    default:
      break;
  }
  return os.str();
}

// A listing's commands again ("slot 17 trunk 0 14; slot 18 connect 17;
// link loss"); false when one is not understood.
bool parse(std::string const& listing, std::vector<Step>& out) {
  std::istringstream in(listing);
  for (std::string one; std::getline(in, one, ';');) {
    if (one.find("link loss") != std::string::npos) {
      out.push_back(Step{});
      continue;
    }
    const size_t at = one.find("slot ");
    if (at == std::string::npos) return false;
    std::istringstream words(one.substr(at + 5));
    Step s;
    std::string op;
    if (!(words >> s.slot >> op)) return false;
    bool known = false;
    for (int o = 0; o <= static_cast<int>(Op::linkLoss) && !known; ++o)
      if (op == name(static_cast<Op>(o))) s.op = static_cast<Op>(o), known = true;
    if (!known) return false;
    if (s.op == Op::pstn) {
      std::string mode;
      words >> mode;
      s.b = -1;
      for (int m = 0; m < kPstnModeCount; ++m)
        if (mode == kPstnModes[m]) s.b = m;
      if (s.b < 0) return false;
      words >> s.a;
    } else if (s.op == Op::mixerOut) {
      words >> s.a;
      std::string lists;
      if (words >> lists && lists != "lists") return false;
      for (int tdm = 0; words >> tdm;) s.b |= tdm == 3 ? kListsTdm3 : tdm == 4 ? kListsTdm4 : 0;
    } else {
      words >> s.a >> s.b;
    }
    out.push_back(s);
  }
  return true;
}

LGCP::Command ioctl(LGCP::IoctlParams* p) { return LGCP::Command(Cmd::ioctl, p); }

LGCP::Command pstn(int trunk, int mode) {
  if (mode == 0) return systest::pstnSs7(static_cast<unsigned>(trunk));
  LGCP::PstnParams* p = nullptr;
  if (mode == 4) {
    p = new LGCP::PstnParams(LGCP::PstnParams::Id::cas);
    p->get_cas()->set_trunk(trunk);
  } else {
    p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
    systest::priUserSide(*p->get_isdn(), static_cast<unsigned>(trunk));
    if (mode == kPstnBri || mode == kPstnBriNetwork) p->get_isdn()->set_type(LGCP::IsdnType::bri);
    if (mode == kPstnBriNetwork) p->get_isdn()->get_side().select_network();
  }
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
}

LGCP::Command command(Step const& s) {
  switch (s.op) {
    case Op::trunk:
      return systest::trunk(static_cast<unsigned>(s.a), static_cast<unsigned>(s.b));
    case Op::bri: {
      LGCP::TrunkParams* p = new LGCP::TrunkParams;
      p->set_trunk(s.a);
      p->set_timeslot(s.b);
      return LGCP::Command(Cmd::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk_bri, p));
    }
    case Op::map: {
      LGCP::MapParams* p = new LGCP::MapParams;
      p->include_transmitter();
      p->get_transmitter().set_bus(0);
      p->get_transmitter().set_channel(s.a);
      p->include_receiver();
      p->get_receiver().set_bus(0);
      p->get_receiver().set_channel(s.a);
      return LGCP::Command(Cmd::create, new LGCP::CreateParams(LGCP::CreateParams::Id::map, p));
    }
    case Op::ext: {
      LGCP::ExtParams* p = new LGCP::ExtParams;
      p->set_transmitter(s.a);
      p->set_receiver(s.b);
      return LGCP::Command(Cmd::create, new LGCP::CreateParams(LGCP::CreateParams::Id::ext, p));
    }
    case Op::rtp:
      return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree());
    case Op::mixerIn:
      return systest::mixerIn(0, s.a, s.b ? s.b : -1);
    case Op::mixerOut: {
      std::vector<std::pair<int, int>> inputs;
      if (s.b & kListsTdm3) inputs.emplace_back(3, kListGain);
      if (s.b & kListsTdm4) inputs.emplace_back(4, kListGain);
      return systest::mixerOut(0, s.a, inputs);
    }
    case Op::hdlc:
      return systest::hdlcLink(static_cast<unsigned>(s.a), 1);
    case Op::pstn:
      return pstn(s.a, s.b);
    case Op::isdn:
      return systest::isdnLink(static_cast<unsigned>(s.a));
    case Op::qsigD: {
      auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::ats_qsig);
      p->get_ats_qsig()->get_side().select_user();
      return LGCP::Command(Cmd::create, p);
    }
    case Op::qsigB: {
      auto* p = new LGCP::CreateParams(LGCP::CreateParams::Id::ats_qsig_b);
      p->get_ats_qsig_b()->set_slot(s.a);
      p->get_ats_qsig_b()->set_subslot(s.b);
      return LGCP::Command(Cmd::create, p);
    }
    case Op::connect:
      return systest::connect(static_cast<unsigned>(s.a));
    case Op::disconnect:
      return systest::null(Cmd::disconnect);
    case Op::destroy:
      return systest::null(Cmd::destroy);
    case Op::activate:
      return systest::activate();
    case Op::deactivate:
      return systest::null(Cmd::deactivate);
    case Op::codec:
      return ioctl(new LGCP::IoctlParams(
          Io::encoder_mode, new LGCP::CodecMode(s.a ? LGCP::CodecMode::ulaw : LGCP::CodecMode::alaw)));
    case Op::toneOn: {
      LGCP::IoctlParams* p = new LGCP::IoctlParams(Io::tone_gen_enable);
      p->get_tone_gen_enable()->set_freq(s.a);
      p->get_tone_gen_enable()->set_amp(2048);
      return ioctl(p);
    }
    case Op::toneOff:
      return ioctl(new LGCP::IoctlParams(Io::tone_gen_disable));
    case Op::dial: {
      LGCP::TranslateDtmfParams* p = new LGCP::TranslateDtmfParams;
      LGCP::DualTone digit;
      digit.set_freq1(697);
      digit.set_freq2(1209);
      p->get_digits().push_back(digit);
      p->get_digits().push_back(digit);
      p->set_toneDuration(200);
      p->set_pauseDuration(100);
      return ioctl(new LGCP::IoctlParams(Io::translateDTMF, p));
    }
    case Op::dialStop:
      return ioctl(new LGCP::IoctlParams(Io::dtmf_disable));
    case Op::ringBack:
      return ioctl(new LGCP::IoctlParams(Io::activateWaitTone));
    case Op::ringBackOff:
      return ioctl(new LGCP::IoctlParams(Io::deactivateWaitTone));
    case Op::dtmf: {
      LGCP::IoctlParams* p = new LGCP::IoctlParams(Io::dtmf_enable);
      p->get_dtmf_enable()->setValue(s.a != 0);
      return ioctl(p);
    }
    case Op::vad: {
      if (!s.a) return ioctl(new LGCP::IoctlParams(Io::vad_disable));
      LGCP::IoctlParams* p = new LGCP::IoctlParams(Io::vad_enable);
      p->get_vad_enable()->setValue(true);
      return ioctl(p);
    }
    case Op::delays:
      return systest::delays(s.a, 0);
    case Op::gain:
      return systest::rxGain(s.a);
    case Op::linkLoss:
      break;
  }
  return systest::null(Cmd::query);
}

// The bus channels' first switch channel (map and ext slots), the mixer
// timeslots', and the controller channels' (HDLC links, ISDN and QSIG
// channels) from which the board hands them out.
constexpr int kMapBase = 8192;
constexpr int kMixerBase = 768;
constexpr int kControllerBase = 512;
// The mixer outputs mixer inputs are summed by: tdm 5 (where a mixerOut
// may be, with inputs of its own listed), tdm 6 (no mixerOut's). The sums
// the check reads are those of tdm 3 to 6.
constexpr int kSummedBy[] = {5, 6};
constexpr int kFirstSum = 3, kLastSum = 6;
constexpr int kRtpBase = 256;
constexpr unsigned kSteady = 1, kDigits = 2, kRingBack = 4;

// The shapes the generator draws on purpose, counted so that a long run can
// say each was drawn.
enum Shape {
  kExtOnController,  // an ext slot naming a controller channel
  kExtOnRtp,         // ... an RTP timeslot
  kExtOnQsigB,       // ... a QSIG B channel
  kExtSource,        // such an ext slot feeding another slot
  kExtReceiver,      // ... fed by another slot
  kExtSelf,          // ... connected to itself
  kExtTaken,         // ... followed by a slot the board may hand its channel
  kBriTwoReceivers,  // a PSTN slot on BRI feeding a BRI port and a trunk on one line
  kMixerOutLists,    // a mixer output listing inputs
  kShapeCount
};
const char* const kShapeNames[kShapeCount] = {
    "ext on a controller channel", "ext on an RTP timeslot", "ext on a QSIG B channel",
    "ext as source", "ext as receiver", "ext connected to itself", "ext's channel handed out",
    "BRI PSTN with two receivers on one line", "mixer output with listed inputs"};
using Drawn = std::vector<long>;

// The generator: a few slot numbers and channels that collide, and the
// shapes where a slot keeps a path of its own: link slots (HDLC, PSTN in
// every mode) linked with slots that share one line channel (trunk 0
// timeslot 14 and BRI port 3 channel 2, two mixer inputs on one tdm), QSIG B
// slots on the live D slot, ext slots on another slot's channel (a trunk's,
// a controller channel, a QSIG B channel, a mixer timeslot's, an RTP
// timeslot), self-connects, mixer inputs summed by two outputs, one of them
// a mixer output's that lists inputs of its own; now and then three
// receivers of one timeslot, two asking for delays or gain, one of which
// leaves; an ext slot on a channel the board hands out, as source, receiver
// or connected to itself, with a slot that may be handed that channel; a
// PSTN slot on BRI feeding two receivers on one line. Steps named in
// leaveOut (as names() gives them, comma separated) are not drawn; drawn
// counts the shapes.
std::vector<Step> generate(uint32_t seed, size_t steps, std::string const& leaveOut = "", Drawn* drawn = nullptr) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int slots[] = {17, 18, 19, 20, 21, 22};
  auto slot = [&] { return slots[pick(6)]; };
  // The slots made so far (whether answered success or not), by kind: most
  // commands go to one of them, most creates to a free number.
  std::map<int, Op> made;
  auto live = [&](std::function<bool(Op)> const& fits) {
    std::vector<int> some;
    for (auto const& m : made)
      if (fits(m.second)) some.push_back(m.first);
    return some.empty() || pick(8) == 0 ? slot() : some[static_cast<size_t>(pick(static_cast<int>(some.size())))];
  };
  auto any = [](Op) { return true; };
  auto unit = [](Op o) { return o == Op::rtp || o == Op::mixerIn || o == Op::mixerOut; };
  auto linkSlot = [](Op o) { return o == Op::hdlc || o == Op::pstn; };
  auto free = [&] {
    std::vector<int> some;
    for (int n : slots)
      if (!made.count(n)) some.push_back(n);
    return some.empty() || pick(4) == 0 ? slot() : some[static_cast<size_t>(pick(static_cast<int>(some.size())))];
  };
  std::vector<Step> out, pairs;
  // Each shape drawn, with the commands drawn by its end: one the cut at
  // `steps` leaves unfinished is not counted.
  std::vector<std::pair<int, size_t>> marks;
  auto mark = [&](int shape) { marks.emplace_back(shape, out.size()); };
  auto keep = [&](Step const& s) {
    for (std::string const& n : names(s))
      if (("," + leaveOut + ",").find("," + n + ",") != std::string::npos) return false;
    if (s.op == Op::linkLoss)
      made.clear();
    else if (s.op == Op::destroy)
      made.erase(s.slot);
    else if (s.op < Op::connect)
      made[s.slot] = s.op;
    out.push_back(s);
    if (s.op == Op::mixerOut && s.b) mark(kMixerOutLists);
    return true;
  };
  auto summator = [&] { return pick(2) ? kSummedBy[pick(2)] : 0; };
  while (out.size() < steps) {
    if (pick(40) == 0) {
      // Three receivers of one timeslot (two mixer inputs and the output on
      // tdm 3), two of which ask for delays or gain, and one leaves.
      int n[3];
      for (int& one : n) one = free();
      if (n[0] == n[1] || n[1] == n[2] || n[0] == n[2]) continue;
      keep(Step{Op::mixerIn, n[0], 3, summator()});
      keep(Step{Op::mixerIn, n[1], 3, summator()});
      keep(Step{Op::mixerOut, n[2], 3, pick(2) ? kListsTdm4 : 0});
      const int values[] = {10, 30};
      const Op what = pick(2) ? Op::delays : Op::gain;
      const int first = pick(3), second = (first + 1 + pick(2)) % 3;
      keep(Step{what, n[first], what == Op::delays ? values[pick(2)] : 3 + 3 * pick(2), 0});
      keep(Step{what, n[second], what == Op::delays ? values[pick(2)] : 3 + 3 * pick(2), 0});
      keep(Step{Op::destroy, n[pick(3)], 0, 0});
      continue;
    }
    if (pick(16) == 0) {
      // An ext slot naming a channel the board hands out (a controller
      // channel, a QSIG B channel, an RTP timeslot) one way, any channel
      // the other; a source, a receiver or connected to itself; then, half
      // the time, a slot the board may hand that channel, which half the
      // time lets it go again.
      const int handed[] = {kControllerBase, kControllerBase + 1, 641, 642, kRtpBase, kRtpBase + 1};
      const int other[] = {8198, 14, 112, kControllerBase, 641, kMixerBase + 3, kRtpBase};
      const int n = free(), c = handed[pick(6)], o = other[pick(7)];
      const bool transmits = pick(2) != 0;
      if (!keep(Step{Op::ext, n, (transmits ? c : o) - kMapBase, (transmits ? o : c) - kMapBase})) continue;
      mark(c >= kControllerBase && c < 640 ? kExtOnController : c >= 640 ? kExtOnQsigB : kExtOnRtp);
      if (pick(2)) keep(Step{Op::activate, n, 0, 0});
      const int role = pick(3);
      const int partner = pick(2) ? live(linkSlot) : live(any);
      if (role == 0 || partner == n) {
        if (keep(Step{Op::connect, n, n, 0})) mark(kExtSelf);
      } else if (role == 1) {
        if (keep(Step{Op::connect, n, partner, 0})) mark(kExtSource);
      } else {
        if (keep(Step{Op::connect, partner, n, 0})) mark(kExtReceiver);
      }
      if (pick(2)) {
        Step taker{Op::isdn, free(), 3, 0};
        if (taker.slot == n) continue;
        const int t = pick(4);
        if (t == 1) taker.op = Op::hdlc;
        if (t == 2) taker.op = Op::rtp;
        if (t == 3) {
          taker.op = Op::qsigB;
          taker.a = live([](Op op) { return op == Op::qsigD; });
          taker.b = 1 + pick(2);
          if (taker.a == taker.slot) continue;
        }
        if (!keep(taker)) continue;
        mark(kExtTaken);
        if (taker.op == Op::hdlc && pick(2)) keep(Step{Op::connect, live(any), taker.slot, 0});
        if (pick(2)) keep(Step{pick(3) ? Op::destroy : pick(2) ? Op::deactivate : Op::disconnect, taker.slot, 0, 0});
      }
      continue;
    }
    if (pick(24) == 0) {
      // A PSTN slot on BRI fed from a line and feeding a BRI port and a
      // trunk that share one line channel; now and then one of them
      // links back.
      int n[4];
      for (int& one : n) one = free();
      bool distinct = true;
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) distinct = distinct && n[i] != n[j];
      if (!distinct) continue;
      const int pstnSlot = n[0], port = n[1], trunk = n[2], source = n[3];
      bool all = keep(Step{Op::pstn, pstnSlot, 3, pick(2) ? kPstnBri : kPstnBriNetwork});
      all = keep(Step{Op::bri, port, 3, 2}) && all;
      all = keep(Step{Op::trunk, trunk, 0, 14}) && all;
      const int sourceKind = pick(3);
      if (sourceKind == 0) keep(Step{Op::trunk, source, 0, 10});
      if (sourceKind == 1) keep(Step{Op::rtp, source, 0, 0});
      if (sourceKind == 2) keep(Step{Op::mixerOut, source, 3, 0});
      std::vector<Step> links{Step{Op::connect, source, pstnSlot, 0}, Step{Op::connect, pstnSlot, port, 0},
                              Step{Op::connect, pstnSlot, trunk, 0}};
      if (pick(2)) links.push_back(Step{Op::connect, pick(2) ? port : trunk, pstnSlot, 0});
      std::shuffle(links.begin(), links.end(), rng);
      for (Step const& l : links) all = keep(l) && all;
      if (all) mark(kBriTwoReceivers);
      continue;
    }
    Step s;
    s.slot = free();
    const int r = pick(100);
    if (r < 7) {
      s.op = Op::trunk;
      const int lines[][2] = {{0, 14}, {0, 14}, {0, 10}, {3, 16}};
      const int* line = lines[pick(4)];
      s.a = line[0];
      s.b = line[1];
    } else if (r < 10) {
      s.op = Op::bri;
      s.a = 3;
      s.b = 2;  // channel 14, as trunk 0 timeslot 14
    } else if (r < 12) {
      s.op = Op::map;
      s.a = 6;  // 8198
    } else if (r < 15) {
      const int channels[] = {8198, 14, 112, kControllerBase, 641, kMixerBase + 3, kRtpBase};
      s.op = Op::ext;
      s.a = channels[pick(7)] - kMapBase;
      s.b = channels[pick(7)] - kMapBase;
    } else if (r < 21) {
      s.op = Op::rtp;
    } else if (r < 26) {
      // Half of them summed by an output, which two on one tdm share.
      s.op = Op::mixerIn;
      s.a = pick(3) ? 3 : 4;
      s.b = summator();
    } else if (r < 28) {
      // Half of them list inputs of their own.
      s.op = Op::mixerOut;
      s.a = 3 + pick(2) * 2;
      s.b = pick(2) ? 1 + pick(3) : 0;
    } else if (r < 46) {
      // A third of the connects make a pair again; a few are self-connects;
      // many link a link slot.
      s.op = Op::connect;
      s.slot = live(any);
      s.a = pick(12) ? live(any) : s.slot;
      if (pick(2) && s.a != s.slot) {
        const int l = live(linkSlot), p = live([&](Op o) { return !linkSlot(o); });
        s.slot = pick(2) ? l : p;
        s.a = s.slot == l ? p : l;
      }
      if (!pairs.empty() && pick(3) == 0) {
        const Step& again = pairs[static_cast<size_t>(pick(static_cast<int>(pairs.size())))];
        s.slot = again.slot;
        s.a = again.a;
      }
      pairs.push_back(s);
    } else if (r < 51) {
      s.op = Op::disconnect;
      s.slot = live(any);
    } else if (r < 57) {
      s.op = Op::destroy;
      s.slot = live(any);
    } else if (r < 60) {
      s.op = Op::activate;
      s.slot = live(any);
    } else if (r < 62) {
      s.op = Op::deactivate;
      s.slot = live(any);
    } else if (r < 84) {
      // The units' requests, with their own shares.
      s.slot = live(unit);
      const int u = 62 + pick(26);
      if (u < 64) {
        s.op = Op::codec;
        s.a = pick(2);
      } else if (u < 67) {
        s.op = Op::toneOn;
        s.a = pick(2) ? 425 : 1000;
      } else if (u < 69) {
        s.op = Op::toneOff;
      } else if (u < 71) {
        s.op = Op::dial;
      } else if (u < 72) {
        s.op = Op::dialStop;
      } else if (u < 74) {
        s.op = Op::ringBack;
      } else if (u < 75) {
        s.op = Op::ringBackOff;
      } else if (u < 78) {
        s.op = Op::dtmf;
        s.a = pick(3) != 0;
      } else if (u < 81) {
        s.op = Op::vad;
        s.a = pick(3) != 0;
      } else if (u < 85) {
        s.op = Op::delays;
        const int values[] = {0, 10, 30};
        s.a = values[pick(3)];
      } else {
        s.op = Op::gain;
        const int values[] = {0, 3, 6};
        s.a = values[pick(3)];
      }
    } else if (r < 88) {
      s.op = Op::hdlc;
      s.a = 3;
    } else if (r < 91) {
      s.op = Op::pstn;
      s.a = 3;
      s.b = pick(kPstnModeCount);
    } else if (r < 93) {
      s.op = Op::qsigD;
    } else if (r < 96) {
      // Mostly on a D slot made, a few on any slot.
      s.op = Op::qsigB;
      s.a = live([](Op o) { return o == Op::qsigD; });
      s.b = 1 + pick(2);
      if (s.slot == s.a) continue;
    } else if (r < 99) {
      s.op = Op::isdn;
      s.a = 3;
    } else {
      s.op = Op::linkLoss;
    }
    keep(s);
  }
  out.resize(steps);
  if (drawn) {
    drawn->resize(kShapeCount);
    for (auto const& m : marks)
      if (m.second <= steps) ++(*drawn)[static_cast<size_t>(m.first)];
  }
  return out;
}

// ---- the model -----------------------------------------------------------------------

// A failure: the check that found it (the shrinking keeps a shorter
// sequence only when it fails the same one) and what it saw.
struct Failure {
  Failure() = default;
  Failure(std::string c, std::string w, std::set<std::string> a = {})
      : check(std::move(c)), what(std::move(w)), also(std::move(a)) {}
  std::string check, what;
  std::set<std::string> also;  // every check that failed at that step
  bool empty() const { return check.empty(); }
  std::string text() const { return empty() ? "" : "[" + check + "] " + what; }
};

struct Model {
  // A link slot (HDLC, PSTN) switches a controller channel of its own with
  // its line, both ways: an HDLC link with the slot it is linked with either
  // way, a PSTN slot on E1 with its source, a PSTN slot on BRI from its
  // source to its receivers once both stand. On BRI the path to the
  // receivers stays when the source's link goes (the channel then hears no
  // line) while a receiver's link stands. The model does not know that
  // channel's number; the check finds it from the line's output and checks
  // it both ways and against every other slot's. A slot giving back a
  // channel leaves the outputs other links stand on as they are; a connect
  // may be refused when the channel the board hands its link slot is one a
  // standing link names, so a refused connect is taken as the answer says.
  // A QSIG D slot holds a D channel; its B slots a B channel each, until
  // the D slot goes. An ISDN slot holds a controller channel from its
  // create, a plain one to link. Their numbers come with the stream signals
  // of their first link, as an RTP slot's timeslot comes with its create.
  enum class Kind { trunk, bri, map, ext, rtp, mixerIn, mixerOut, hdlc, pstn, qsigD, qsigB, isdn };
  struct Slot {
    Slot(Kind k = Kind::trunk, int t = -1, int r = -1, int l = -1, int lb = -1)
        : kind(k), tx(t), rx(r), line(l), lineB(lb) {}
    Kind kind;
    int tx, rx;  // switch channels; -1: none, or not told yet (unknown)
    int line;    // trunk/BRI: a, b of the create; map: bus channel
    int lineB;
    bool unknown = false;  // a channel it has, not told yet
    int mode = 0;          // PSTN
    long long id = 0;      // one per create
    long long dId = 0;     // a B slot's D slot
    bool lost = false;     // a B slot whose D slot went: no channel, no links
    int summator = 0;      // a mixer input's: the output summing it (0: none)
    unsigned listed = 0;   // a mixer output's: the inputs its create lists
    bool briFed = false;   // a PSTN slot on BRI: its channel feeds its receivers
    int source = -1;       // the slot that feeds it
    // Unit functions this slot asked for (while it has a timeslot).
    unsigned generator = 0;  // what it asked the generator to play (kSteady, ...)
    bool detector = false, vad = false;
    long long delaysAt = 0, gainAt = 0;  // order of its last request; 0: none
    int delay = 0, gain = 0;
    bool unit() const { return kind == Kind::rtp || kind == Kind::mixerIn || kind == Kind::mixerOut; }
    bool link() const { return kind == Kind::hdlc || kind == Kind::pstn; }
    bool bri() const { return kind == Kind::pstn && (mode == kPstnBri || mode == kPstnBriNetwork); }
    int timeslot() const { return kind == Kind::mixerIn ? rx : tx; }
    // The output a link slot's link with partner stands on besides the
    // partner's receive channel (the daemon's IGetLineOutput).
    int lineOutput(Slot const& partner) const { return link() && !bri() ? partner.tx : -1; }
  };
  std::map<int, Slot> slots;
  long long order = 0, ids = 0;
  // The generator's last request per timeslot: its order, the asker (id)
  // and whether it was a steady tone.
  struct ToneRequest {
    long long id = 0;
    bool steady = false;
  };
  std::map<int, ToneRequest> toneLast;

  Slot const* find(int n) const {
    auto it = slots.find(n);
    return it == slots.end() ? nullptr : &it->second;
  }

  // What feeds an output on a link's behalf: a slot's transmit channel, or
  // (channel -1) a link slot's own channel. Two links feed alike when they
  // name one slot or one channel.
  struct Feed {
    int slot, channel;
    bool same(Feed const& o) const { return slot == o.slot || (channel >= 0 && channel == o.channel); }
  };
  // The outputs the link from src to dst stands on, as the daemon names
  // them: the receiver's receive channel, and the line a link slot
  // receiving from src feeds back.
  std::map<int, Feed> fedBy(int src, int dst) const {
    std::map<int, Feed> out;
    Slot const* s = find(src);
    Slot const* d = find(dst);
    if (!s || !d) return out;
    if (d->rx >= 0) out[d->rx] = Feed{src, s->link() ? -1 : s->tx};
    const int line = d->lineOutput(*s);
    if (line >= 0) out[line] = Feed{dst, -1};
    return out;
  }
  // An output the link from src to dst stands on that another link feeds
  // from another source; -1 when none.
  int outputTaken(int src, int dst) const {
    for (auto const& mine : fedBy(src, dst))
      for (auto const& o : slots)
        if (o.first != dst && o.second.source >= 0)
          for (auto const& theirs : fedBy(o.second.source, o.first))
            if (theirs.first == mine.first && !theirs.second.same(mine.second)) return mine.first;
    return -1;
  }
  // A line a link slot at either end serves for another link than src to
  // dst: a link slot's one channel serves one line each way, the source's
  // transmit channel or the receiver's receive channel (the partner's too:
  // an ext slot linked both ways with it names two lines).
  int otherLine(int n, int line, bool asReceiver) const {
    Slot const* slot = find(n);
    if (line < 0 || !slot) return -1;
    int other = -1;
    auto check = [&](int p, bool fromP) {
      Slot const* ps = find(p);
      if (!ps || ps->link()) return;
      // On BRI the channel hears its source and feeds its receiver, each
      // one line; on E1 one line both ways.
      if (slot->bri() && fromP != asReceiver) return;
      const int l = fromP ? ps->tx : ps->rx;
      if (l >= 0 && l != line) other = l;
    };
    if (!asReceiver) check(slot->source, true);
    for (auto const& o : slots)
      if (o.second.source == n) check(o.first, false);
    return other;
  }
  int lineServed(int src, int dst) const {
    Slot const* s = find(src);
    Slot const* d = find(dst);
    if (s->link() == d->link()) return -1;
    if (d->link()) return otherLine(dst, s->tx, true);
    return otherLine(src, d->rx, false);
  }
  // Why a connect from src to dst must be refused; "" when it may stand.
  std::string mustRefuse(int src, int dst) const {
    Slot const* s = find(src);
    Slot const* d = find(dst);
    if (!s || !d) return "a slot that is not";
    if (s->lost || d->lost) return "a B slot whose channel is gone";
    if (src == dst && s->link()) return "a link slot connected to itself";
    const bool plain = !s->link() && !d->link();
    if (plain && ((s->tx < 0 && !s->unknown) || (d->rx < 0 && !d->unknown))) return "a slot without a channel";
    if (d->source == src) return "";
    if (const int o = outputTaken(src, dst); o >= 0) return "output " + std::to_string(o) + " is fed for another link";
    if (const int l = lineServed(src, dst); l >= 0) return "a link slot's channel serves line " + std::to_string(l);
    return "";
  }

  void drop(int n) {
    auto gone = slots.find(n);
    if (gone == slots.end()) return;
    const Slot was = gone->second;
    slots.erase(gone);
    for (auto& s : slots)
      if (s.second.source == n) s.second.source = -1;
    if (was.kind != Kind::qsigD) return;
    // Its B slots let their channels go.
    for (auto& b : slots)
      if (b.second.kind == Kind::qsigB && b.second.dId == was.id && !b.second.lost) loseChannel(b.first);
  }
  void loseChannel(int n) {
    Slot& b = slots[n];
    b.tx = b.rx = -1;
    b.unknown = false;
    b.lost = true;
    b.source = -1;
    for (auto& s : slots)
      if (s.second.source == n) s.second.source = -1;
  }
  // The slots a create of this kind there destroys besides the one on the number.
  void takeFixed(Slot const& made) {
    std::vector<int> gone;
    for (auto const& s : slots) {
      Slot const& o = s.second;
      if (made.kind == Kind::trunk && o.kind == Kind::trunk && o.line == made.line && o.lineB == made.lineB)
        gone.push_back(s.first);
      if (made.kind == Kind::bri && o.kind == Kind::bri && o.line == made.line && o.lineB == made.lineB)
        gone.push_back(s.first);
      if (made.kind == Kind::map && o.kind == Kind::map && o.line == made.line) gone.push_back(s.first);
    }
    for (int n : gone) drop(n);
  }
  // A stream signal of slot n: "transmitter : active : 641" tells a channel
  // not told before; "receiver : inactive" (an ext slot deactivated) says
  // its input went with the link from its source.
  void told(int n, std::string const& signal) {
    auto it = slots.find(n);
    if (it == slots.end()) return;
    if (signal.rfind("receiver : inactive", 0) == 0) it->second.source = -1;
    if (!it->second.unknown) return;
    for (const char* head : {"transmitter : active : ", "receiver : active : "})
      if (signal.rfind(head, 0) == 0) {
        const int c = std::atoi(signal.c_str() + std::strlen(head));
        if (c < 0) return;
        it->second.tx = it->second.rx = c;
        it->second.unknown = false;
      }
  }
};

// What the board shows.
struct Board {
  std::map<int, std::string> outputs;  // output -> "source N", "byte N", "off"
  struct Tone {
    bool detector = false, generator = false;
  };
  std::map<int, Tone> tone;
  struct Dsp {
    unsigned functions = 0;
    int delay = 0, gain = 0;
  };
  std::map<int, Dsp> dsp;
  std::map<int, std::set<int>> sums;  // mixer output tdm -> the tdms it sums
  int source(int output) const {
    auto o = outputs.find(output);
    return o != outputs.end() && o->second.rfind("source ", 0) == 0 ? std::atoi(o->second.c_str() + 7) : -1;
  }
  std::string at(int output) const {
    auto o = outputs.find(output);
    return o == outputs.end() ? "untouched" : o->second;
  }
};

std::string field(std::string const& line, std::string const& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// ---- one run ---------------------------------------------------------------------------

class Drive {
 public:
  // Empty when every check held after every step; else what failed, at which step.
  Failure go(std::vector<Step> const& steps, size_t* failedAt = nullptr) {
    if (!daemon_.start()) return {"start", "daemon did not start: " + daemon_.err()};
    controller_ = std::make_unique<ControllerClient>();
    if (!daemon_.connect(*controller_) || !daemon_.waitError("controller connect.")) return {"start", "no controller link"};
    if (!daemon_.sim().isConnected()) return {"start", "no sim control socket"};
    // A mixer unit of 32 TDM channels, which the daemon finds at the
    // resource query.
    if (!daemon_.sim().command("set /dev/mixer unit 0 32 8").ok) return {"start", "no mixer unit"};
    const Strings query = systest::ask(*controller_, systest::null(Cmd::query), ++seq_, -1);
    if (query.empty() || query.back() == "no answer to a ping") return {"start", "no answer to the resource query"};
    for (size_t i = 0; i < steps.size(); ++i) {
      Failure wrong = step(steps[i]);
      if (wrong.empty()) wrong = check();
      if (!wrong.empty()) {
        if (failedAt) *failedAt = i;
        wrong.what = "after step " + std::to_string(i + 1) + " (" + text(steps[i]) + "): " + wrong.what;
        return wrong;
      }
    }
    if (daemon_.stop() != 0) return {"exit", "daemon did not end cleanly: " + daemon_.err()};
    return {};
  }
  std::string err() const { return daemon_.err(); }

 private:
  using Kind = Model::Kind;

  Failure step(Step const& s) {
    if (s.op == Op::linkLoss) {
      std::string const wrong = loseLink();
      return wrong.empty() ? Failure{} : Failure{"link loss", wrong};
    }
    std::map<int, Strings> signals;
    // A connect the slots' links and channels say will be refused.
    const std::string refuse = s.op == Op::connect ? model_.mustRefuse(s.slot, s.a) : "";
    std::string const answer = ask(command(s), s.slot, signals);
    if (std::getenv("MOLVANE_SEQUENCE_TRACE")) {
      std::cerr << text(s) << ": " << answer;
      for (auto const& g : signals) std::cerr << " {" << g.first << ": " << join(g.second) << "}";
      std::cerr << std::endl;
    }
    if (answer == "no answer") return {"no answer", "no answer"};
    bool const ok = answer == "success";
    for (auto const& g : signals)
      for (std::string const& one : g.second) model_.told(g.first, one);
    auto it = model_.slots.find(s.slot);
    Model::Slot* slot = it == model_.slots.end() ? nullptr : &it->second;
    switch (s.op) {
      case Op::trunk:
      case Op::bri:
      case Op::map:
      case Op::ext:
      case Op::rtp:
      case Op::mixerIn:
      case Op::mixerOut:
      case Op::hdlc:
      case Op::pstn:
      case Op::qsigD:
      case Op::qsigB:
      case Op::isdn: {
        // A create on a busy number destroys the old slot first, answered
        // success or not.
        model_.drop(s.slot);
        if (!ok) break;
        Model::Slot made;
        switch (s.op) {
          case Op::trunk:
            made = {Kind::trunk, 32 * s.a + s.b, 32 * s.a + s.b, s.a, s.b};
            break;
          case Op::bri:
            made = {Kind::bri, 4 * s.a + s.b, 4 * s.a + s.b, s.a, s.b};
            break;
          case Op::map:
            made = {Kind::map, kMapBase + s.a, kMapBase + s.a, s.a};
            break;
          case Op::ext:
            made = {Kind::ext, kMapBase + s.a, kMapBase + s.b};
            break;
          case Op::rtp: {
            made = {Kind::rtp};
            std::string const head = "transmitter : active : ";
            for (std::string const& g : signals[s.slot])
              if (g.rfind(head, 0) == 0) made.tx = made.rx = std::atoi(g.c_str() + head.size());
            if (made.tx < 0) return {"create", "RTP slot created without its channel: " + join(signals[s.slot])};
            break;
          }
          case Op::mixerIn:
            made = {Kind::mixerIn, -1, kMixerBase + s.a};
            made.line = s.a;
            made.summator = s.b;
            break;
          case Op::hdlc:
            made = {Kind::hdlc};
            break;
          case Op::pstn:
            made = {Kind::pstn};
            made.mode = s.b;
            break;
          case Op::isdn:
          case Op::qsigD:
            made = {s.op == Op::isdn ? Kind::isdn : Kind::qsigD};
            made.unknown = true;
            break;
          case Op::qsigB: {
            made = {Kind::qsigB};
            made.unknown = true;
            Model::Slot const* d = model_.find(s.a);
            if (!d || d->kind != Kind::qsigD)
              return {"create", "B slot made on slot " + std::to_string(s.a) + ", no D slot"};
            made.dId = d->id;
            break;
          }
          default:
            made = {Kind::mixerOut, kMixerBase + s.a, -1, s.a};
            made.listed = static_cast<unsigned>(s.b);
            break;
        }
        made.id = ++model_.ids;
        model_.takeFixed(made);
        model_.slots[s.slot] = made;
        break;
      }
      case Op::connect: {
        if (!ok) break;
        if (!refuse.empty()) return {"refusal", "connect answered success: " + refuse};
        model_.slots[s.a].source = s.slot;
        break;
      }
      case Op::disconnect:
        if (ok && slot) slot->source = -1;
        break;
      case Op::destroy:
        if (ok) model_.drop(s.slot);
        break;
      case Op::codec:
      case Op::activate:
      case Op::deactivate:
        break;
      case Op::toneOn:
      case Op::toneOff:
      case Op::dial:
      case Op::dialStop:
      case Op::ringBack:
      case Op::ringBackOff:
        if (!ok || !slot) break;
        if (s.op == Op::toneOn || s.op == Op::dial || s.op == Op::ringBack)
          slot->generator |= s.op == Op::toneOn ? kSteady : s.op == Op::dial ? kDigits : kRingBack;
        else
          // Each stops its own; a steady tone's stop, whatever plays.
          slot->generator &= s.op == Op::toneOff ? 0 : s.op == Op::dialStop ? ~kDigits : ~kRingBack;
        if (slot->unit()) model_.toneLast[slot->timeslot()] = Model::ToneRequest{slot->id, s.op == Op::toneOn};
        break;
      case Op::dtmf:
        if (ok && slot) slot->detector = s.a != 0;
        break;
      case Op::vad:
        if (ok && slot) slot->vad = s.a != 0;
        break;
      case Op::delays:
        if (ok && slot) {
          slot->delay = s.a;
          slot->delaysAt = ++model_.order;
        }
        break;
      case Op::gain:
        if (ok && slot) {
          slot->gain = s.a;
          slot->gainAt = ++model_.order;
        }
        break;
      case Op::linkLoss:
        break;
    }
    return {};
  }

  // The answer ("success", "error:<cause>", "no answer"); the signals by
  // slot. An RTP create is made again on a new local port while another
  // program took its port.
  std::string ask(LGCP::Command const& c, int slot, std::map<int, Strings>& signals) {
    const long long seq = ++seq_;
    std::string answer = "no answer";
    const std::string tail = " seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
    for (std::string const& g : systest::askRtp(daemon_, *controller_, c, seq, slot)) {
      if (g.size() > tail.size() && g.compare(g.size() - tail.size(), tail.size(), tail) == 0 &&
          (g.rfind("success", 0) == 0 || g.rfind("error:", 0) == 0)) {
        answer = g.substr(0, g.size() - tail.size());
        continue;
      }
      const size_t at = g.rfind(" slot=");
      if (at != std::string::npos && g.find(" seq=") == std::string::npos)
        signals[std::atoi(g.c_str() + at + 6)].push_back(g.substr(0, at));
    }
    return answer;
  }

  std::string loseLink() {
    size_t const closed = systest::count(daemon_.err(), "control connection ");
    size_t const taken = systest::count(daemon_.err(), "controller connect.");
    controller_->close();
    if (!systest::eventually([&] { return systest::count(daemon_.err(), "control connection ") > closed; }))
      return "the daemon did not see the link go";
    controller_ = std::make_unique<ControllerClient>();
    if (!daemon_.connect(*controller_)) return "no new controller link";
    if (!systest::eventually([&] { return systest::count(daemon_.err(), "controller connect.") > taken; }))
      return "the daemon did not take the new link";
    // Every slot went with the old link.
    model_.slots.clear();
    return "";
  }

  bool read(Board& b, std::string& wrong) {
    auto lines = [&](std::string const& c, Strings& out) {
      SimControlClient::Answer a = daemon_.sim().command(c);
      if (!a.ok) wrong = c + ": " + a.error;
      out = a.lines;
      return a.ok;
    };
    Strings l;
    if (!lines("outputs /dev/hal", l)) return false;
    for (std::string const& x : l) b.outputs[std::atoi(x.c_str())] = x.substr(x.find(' ') + 1);
    for (int output = kFirstSum; output <= kLastSum; ++output) {
      if (!lines("get /dev/mixer output 0 " + std::to_string(output), l)) return false;
      if (l.empty()) continue;
      // "0.0.3@32767 0.0.4@32767": unit, bus and tdm of each input, its gain.
      std::istringstream in(l[0]);
      for (std::string one; in >> one;)
        b.sums[output].insert(std::atoi(one.c_str() + one.rfind('.', one.find('@')) + 1));
    }
    if (!lines("timeslots /dev/dtmf", l)) return false;
    for (std::string const& x : l) {
      Board::Tone& t = b.tone[std::atoi(x.c_str())];
      t.detector = field(x, "detector") == "on";
      std::string const tone = field(x, "tone");
      int f1 = 0, f2 = 0, l1 = 0, l2 = 0;
      std::sscanf(tone.c_str(), "%d,%d,%d,%d", &f1, &f2, &l1, &l2);
      t.generator = l1 != 0 || l2 != 0;
    }
    if (!lines("timeslots /dev/dsp", l)) return false;
    for (std::string const& x : l) {
      Board::Dsp& d = b.dsp[std::atoi(x.c_str())];
      d.functions = static_cast<unsigned>(std::atoi(field(x, "functions").c_str()));
      d.delay = std::atoi(field(x, "delays").c_str());
      d.gain = std::atoi(field(x, "gain").c_str());
    }
    return true;
  }

  // The switch outputs the live links stand on, each with the one source the
  // model expects; a link slot's own channel found from its line's output.
  Failure checkOutputs(Board const& b) {
    auto const& slots = model_.slots;
    struct Expect {
      int source;
      std::string link;
    };
    std::map<int, Expect> expect;
    std::ostringstream bad;
    std::string check;
    std::set<std::string> also;
    auto fail = [&](std::string const& what, std::string const& c) {
      if (check.empty()) check = c;
      also.insert(c);
      bad << what << "; ";
    };
    auto want = [&](int output, int source, std::string const& link) {
      auto e = expect.find(output);
      if (e != expect.end() && e->second.source != source)
        fail("output " + std::to_string(output) + " is named by two links with other sources (" + e->second.link +
                 ", " + link + ")",
             "two sources");
      expect[output] = Expect{source, link};
    };
    // Each link slot's lines: the line its channel hears (fed from) and the
    // output its channel feeds.
    struct Lines {
      int hears = -1, feeds = -1;
      bool optional = false;  // a path the link may keep, not one it makes
      std::string link;
    };
    std::map<int, Lines> linkSlots;
    // Lines a link slot's channel may hear without feeding one: a PSTN slot
    // on BRI activated with its source alone.
    std::set<int> mayHear;
    for (auto const& d : slots) {
      Model::Slot const* from = model_.find(d.second.source);
      if (!from) continue;
      const int src = d.second.source;
      Model::Slot const& to = d.second;
      std::string const link = "slot " + std::to_string(src) + " feeds " + std::to_string(d.first);
      if (!from->link() && !to.link()) {
        if (from->tx >= 0 && to.rx >= 0) want(to.rx, from->tx, link);
        continue;
      }
      if (from->link() && to.link()) continue;
      const int l = from->link() ? src : d.first;
      Model::Slot const& ls = from->link() ? *from : to;
      Model::Slot const& partner = from->link() ? to : *from;
      Lines& lines = linkSlots[l];
      if (ls.bri()) {
        // From the source to the receiver, once both links stand.
        if (from->link()) continue;
        if (partner.tx >= 0) mayHear.insert(partner.tx);
        for (auto const& r : slots)
          if (r.second.source == l && !r.second.link() && r.second.rx >= 0 && partner.tx >= 0) {
            lines.hears = partner.tx;
            lines.feeds = r.second.rx;
            lines.link = link + " and " + std::to_string(l) + " feeds " + std::to_string(r.first);
          }
        continue;
      }
      // A PSTN slot on E1 switches with its source, and keeps that path
      // while its link back to the line stands; an HDLC link with either.
      // Both ways with one line (the connect refuses a second).
      const int line = from->link() ? partner.rx : partner.tx;
      if (line < 0) continue;
      const bool optional = ls.kind == Kind::pstn && from->link();
      if (optional && lines.hears >= 0) continue;
      lines.hears = line;
      lines.feeds = line;
      lines.optional = optional;
      lines.link = link;
    }
    // A PSTN slot on BRI whose source's link went keeps feeding its
    // receivers (one line: the connect refuses a second), hearing no line;
    // one activated with receivers alone may feed them.
    for (auto& p : model_.slots) {
      Model::Slot& ls = p.second;
      if (!ls.bri()) continue;
      Lines& lines = linkSlots[p.first];
      bool feeds = false;
      for (auto const& r : slots)
        if (r.second.source == p.first && !r.second.link() && r.second.rx >= 0) {
          feeds = true;
          if (lines.hears >= 0) continue;
          lines.feeds = r.second.rx;
          lines.optional = !ls.briFed;
          lines.link = "slot " + std::to_string(p.first) + " feeds " + std::to_string(r.first) + ", no source";
        }
      if (!feeds) ls.briFed = false;
    }
    // The link slots' channels: each from its line's output, a controller
    // channel no other slot holds (an ext slot only names channels), fed
    // from the line.
    std::set<int> taken;
    for (auto const& s : slots)
      if (s.second.kind != Kind::ext && s.second.kind != Kind::map)
        for (int c : {s.second.tx, s.second.rx})
          if (c >= 0) taken.insert(c);
    for (auto const& ls : linkSlots) {
      if (ls.second.feeds < 0) continue;
      Lines const& l = ls.second;
      const int x = b.source(l.feeds);
      std::string const who = "slot " + std::to_string(ls.first) + "'s channel (" + l.link + ")";
      if (l.optional && (x < kControllerBase || x >= kMixerBase || taken.count(x) || b.source(x) != l.hears)) continue;
      if (x < kControllerBase || x >= kMixerBase || taken.count(x)) {
        fail("output " + std::to_string(l.feeds) + " is " + b.at(l.feeds) + ", not fed from " + who,
             "link slot channel");
        want(l.feeds, -2, who);
        continue;
      }
      taken.insert(x);
      want(l.feeds, x, who);
      // Hearing no line: any source it has is named by no live link.
      if (l.hears >= 0) want(x, l.hears, who + ", from its line");
      Model::Slot& fed = model_.slots[ls.first];
      if (fed.bri()) fed.briFed = true;
    }
    for (auto const& e : expect) {
      if (e.second.source < 0) continue;
      if (b.source(e.first) != e.second.source)
        fail("output " + std::to_string(e.first) + " (" + e.second.link + ") is " + b.at(e.first) + ", not source " +
                 std::to_string(e.second.source),
             "output source");
    }
    // Every fed output is a live link's, controller channels included.
    for (auto const& o : b.outputs) {
      const int source = b.source(o.first);
      const bool heard = mayHear.count(source) && o.first >= kControllerBase && o.first < kMixerBase && !taken.count(o.first);
      if (source >= 0 && !expect.count(o.first) && !heard)
        fail("output " + std::to_string(o.first) + " fed from " + std::to_string(source) + " with no live link",
             "output unnamed");
    }
    return {check, bad.str(), also};
  }

  // Tone and unit functions: on for a live receiver of the timeslot that
  // asked, answered success, and off once none does; delays and gain those
  // the last asking live receiver set, 0 when none did.
  Failure checkUnits(Board const& b) {
    auto const& slots = model_.slots;
    std::ostringstream bad;
    std::string check;
    std::set<std::string> also;
    auto fail = [&](std::string const& what, std::string const& c) {
      if (check.empty()) check = c;
      also.insert(c);
      bad << what << "; ";
    };
    std::set<int> timeslots;
    for (auto const& t : b.tone) timeslots.insert(t.first);
    for (auto const& d : b.dsp) timeslots.insert(d.first);
    for (auto const& s : slots)
      if (s.second.unit() && s.second.timeslot() >= 0) timeslots.insert(s.second.timeslot());
    for (int ts : timeslots) {
      bool generator = false, detector = false, vad = false, steady = false;
      long long delayAt = 0, gainAt = 0;
      int delay = 0, gain = 0;
      for (auto const& s : slots) {
        Model::Slot const& r = s.second;
        if (!r.unit() || r.timeslot() != ts) continue;
        generator |= r.generator != 0;
        detector |= r.detector;
        vad |= r.vad;
        auto last = model_.toneLast.find(ts);
        steady |= last != model_.toneLast.end() && last->second.id == r.id && last->second.steady;
        if (r.delaysAt > delayAt) delayAt = r.delaysAt, delay = r.delay;
        if (r.gainAt > gainAt) gainAt = r.gainAt, gain = r.gain;
      }
      auto t = b.tone.find(ts);
      const Board::Tone tone = t == b.tone.end() ? Board::Tone{} : t->second;
      auto d = b.dsp.find(ts);
      const Board::Dsp dsp = d == b.dsp.end() ? Board::Dsp{} : d->second;
      std::string const at = " of timeslot " + std::to_string(ts);
      if (tone.generator && !generator) fail("tone generator" + at + " on with no live receiver that asked", "generator off");
      if (!tone.generator && steady) fail("tone generator" + at + " off, its steady tone answered success", "generator on");
      if (tone.detector != detector)
        fail("DTMF detector" + at + (detector ? " off, answered success" : " on with no live receiver that asked"),
             detector ? "detector on" : "detector off");
      if (((dsp.functions & 1u) != 0) != vad)
        fail("VAD" + at + (vad ? " off, answered success" : " on with no live receiver that asked"),
             vad ? "vad on" : "vad off");
      if (dsp.delay != delay)
        fail("receive delay" + at + " is " + std::to_string(dsp.delay) + ", not " + std::to_string(delay), "delays");
      if (dsp.gain != gain)
        fail("receive gain" + at + " is " + std::to_string(dsp.gain) + ", not " + std::to_string(gain), "gain");
    }
    // A mixer output sums each tdm a live mixer input summed by it is on,
    // and those the live mixer output slot on it lists, and no other.
    std::map<int, std::set<int>> sums;
    for (auto const& s : slots) {
      Model::Slot const& m = s.second;
      if (m.kind == Kind::mixerIn && m.summator) sums[m.summator].insert(m.line);
      // A mixer output that lists none sums its own tdm.
      if (m.kind == Kind::mixerOut && !m.listed) sums[m.line].insert(m.line);
      if (m.kind == Kind::mixerOut && (m.listed & kListsTdm3)) sums[m.line].insert(3);
      if (m.kind == Kind::mixerOut && (m.listed & kListsTdm4)) sums[m.line].insert(4);
    }
    for (int output = kFirstSum; output <= kLastSum; ++output) {
      std::set<int> const& want = sums[output];
      auto was = b.sums.find(output);
      std::set<int> const got = was == b.sums.end() ? std::set<int>{} : was->second;
      if (want == got) continue;
      std::string wanted, seen;
      for (int t : want) wanted += " " + std::to_string(t);
      for (int t : got) seen += " " + std::to_string(t);
      fail("mixer output " + std::to_string(output) + " sums tdm" + (seen.empty() ? " none" : seen) + ", not" +
               (wanted.empty() ? " none" : wanted),
           "sums");
    }
    return {check, bad.str(), also};
  }

  Failure check() {
    Board b;
    std::string wrong;
    if (!read(b, wrong)) return {"board", wrong};
    Failure outputs = checkOutputs(b);
    Failure units = checkUnits(b);
    if (outputs.empty()) return units;
    if (!units.empty()) outputs.what += units.text();
    outputs.also.insert(units.also.begin(), units.also.end());
    return outputs;
  }

  static std::string join(Strings const& s) {
    std::string out;
    for (std::string const& x : s) out += (out.empty() ? "" : ", ") + x;
    return out;
  }

  DaemonProcess daemon_;
  std::unique_ptr<ControllerClient> controller_;
  Model model_;
  long long seq_ = 0;
};

// ---- shrinking and the cases ---------------------------------------------------------------

std::string listing(std::vector<Step> const& steps) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + text(steps[i]) + "\n";
  return out;
}

// Drops chunks of commands while the sequence still fails the same check
// (delta debugging), within a time budget.
std::vector<Step> shrink(std::vector<Step> steps, Failure& failure, int64_t budgetMs) {
  const int64_t end = systest::nowMs() + budgetMs;
  size_t chunks = 2;
  while (steps.size() > 1 && systest::nowMs() < end) {
    const size_t size = (steps.size() + chunks - 1) / chunks;
    bool cut = false;
    for (size_t from = 0; from < steps.size() && systest::nowMs() < end; from += size) {
      std::vector<Step> fewer(steps.begin(), steps.begin() + static_cast<long>(from));
      fewer.insert(fewer.end(), steps.begin() + static_cast<long>(std::min(steps.size(), from + size)), steps.end());
      size_t at = fewer.size();
      Drive run;
      const Failure got = run.go(fewer, &at);
      if (got.check == failure.check || got.also.count(failure.check)) {
        fewer.resize(std::min(fewer.size(), at + 1));
        steps = fewer;
        const std::string kept = failure.check;
        failure = got;
        failure.check = kept;
        cut = true;
        break;
      }
    }
    if (cut) {
      chunks = std::max<size_t>(2, chunks - 1);
    } else {
      if (size == 1) break;
      chunks = std::min(steps.size(), chunks * 2);
    }
  }
  return steps;
}

long envNumber(const char* name, long otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : otherwise;
}

// One seed: its sequence run, and on a failure cut down and reported.
void runSeed(uint32_t seed, size_t steps, Drawn& drawn) {
  const char* leaveOut = std::getenv("MOLVANE_SEQUENCE_LEAVE_OUT");
  std::vector<Step> sequence = generate(seed, steps, leaveOut ? leaveOut : "", &drawn);
  size_t at = sequence.size();
  Failure failure;
  {
    Drive run;
    failure = run.go(sequence, &at);
  }
  if (failure.empty()) return;
  sequence.resize(std::min(sequence.size(), at + 1));
  const size_t ran = sequence.size();
  std::vector<Step> shortest = shrink(sequence, failure, envNumber("MOLVANE_SEQUENCE_SHRINK_MS", 60000));
  if (std::getenv("MOLVANE_SEQUENCE_TRACE")) {
    Drive again;
    std::cerr << "again: " << again.go(shortest).text() << "\n" << again.err();
  }
  ADD_FAILURE() << "seed " << seed << " (MOLVANE_SEQUENCE_SEED=" << seed << " MOLVANE_SEQUENCE_STEPS=" << steps
                << "): " << failure.text() << "\n"
                << "shortest failing sequence (" << shortest.size() << " of " << ran << " commands):\n"
                << listing(shortest);
}

// "N seeds of S commands", and "and M of T" for each further length in
// the order first run.
std::string seedsText(std::vector<size_t> const& lengths) {
  std::vector<std::pair<size_t, long>> counts;
  for (size_t n : lengths) {
    auto it = std::find_if(counts.begin(), counts.end(), [n](auto const& c) { return c.first == n; });
    if (it == counts.end())
      counts.emplace_back(n, 1);
    else
      ++it->second;
  }
  std::string out;
  for (auto const& c : counts)
    out += (out.empty() ? "" : " and ") + std::to_string(c.second) + (out.empty() ? " seeds of " : " of ") +
           std::to_string(c.first) + (out.empty() ? " commands" : "");
  return out.empty() ? "0 seeds" : out;
}

// How many seeds ran, of which lengths, and how often each shape was drawn.
void tell(std::vector<size_t> const& lengths, Drawn const& drawn) {
  std::cout << "sequence: " << seedsText(lengths) << "; shapes drawn:";
  for (int i = 0; i < kShapeCount; ++i)
    std::cout << (i ? ", " : " ") << kShapeNames[i] << " "
              << (static_cast<size_t>(i) < drawn.size() ? drawn[static_cast<size_t>(i)] : 0);
  std::cout << std::endl;
}

// Sequences found by fresh seeds, cut down, kept as listings since the
// generator changes: each once failed a check.
const char* const kReplays[] = {
    // An ISDN slot's destroy switches off the controller channel an ext
    // slot feeds a BRI port from.
    "slot 21 ext -7680 -8080; slot 22 trunk_bri 3 2; slot 21 connect 22; slot 20 isdn 3; slot 20 destroy",
    // An RTP slot destroyed by a create on its number switches off its
    // timeslot, which an ext slot names and an HDLC link stands on.
    "slot 19 ext -7936 -7680; slot 22 hdlcParams 3; slot 20 rtp; slot 19 connect 22; slot 20 hdlcParams 3",
    "slot 21 ext -7936 -8080; slot 18 hdlcParams 3; slot 21 connect 18; slot 22 rtp; slot 22 isdn 3",
    // ... an ext slot connected to itself on that timeslot.
    "slot 20 rtp; slot 18 ext 6 -7936; slot 18 activate; slot 18 connect 18; slot 22 isdn 3; slot 20 trunk 0 14",
    // An ISDN slot destroyed by a create on its number switches off the
    // controller channel an ext slot connected to itself feeds.
    "slot 18 ext -7936 -7680; slot 18 activate; slot 18 connect 18; slot 20 isdn 3; slot 20 mixerIn 3 6",
    // A PSTN slot on BRI keeps hearing a trunk destroyed by a create on
    // its number, and a mixer output likewise.
    "slot 18 trunk 0 10; slot 17 pstn bri-nt 3; slot 22 trunk 0 14; slot 18 connect 17; slot 17 connect 22; "
    "slot 18 mixerIn 4",
    "slot 21 mixerIn 4 6; slot 17 pstn bri-nt 3; slot 17 connect 21; slot 22 mixerOut 3; slot 22 connect 17; "
    "slot 22 rtp",
    // A PSTN slot on BRI handed the very controller channel it must feed.
    "slot 17 ext -7936 -7680; slot 20 pstn bri-nt 3; slot 17 connect 20; slot 17 activate; slot 20 connect 17",
    // A PSTN slot on BRI feeding a BRI port and a trunk on one line: the
    // trunk replaced, its source re-routed, the channel keeps hearing the
    // old source.
    "slot 18 pstn bri 3; slot 20 trunk_bri 3 2; slot 21 trunk 0 14; slot 19 mixerOut 3; slot 19 connect 18; "
    "slot 18 connect 21; slot 18 connect 20; slot 21 ext -7935 -8080; slot 21 connect 18",
    // An RTP slot handed the timeslot an ext slot connected to itself
    // receives on switches it off at its destroy.
    "slot 18 ext -7551 -7936; slot 18 activate; slot 18 connect 18; slot 19 rtp; slot 19 destroy",
    // A PSTN slot on BRI feeding a map slot, its source gone, asked to hear
    // an ext slot transmitting on its own channel: refused, and the map
    // slot still fed.
    "slot 18 map 6; slot 22 pstn bri-nt 3; slot 21 rtp; slot 22 connect 18; slot 21 connect 22; slot 21 destroy; "
    "slot 19 trunk 3 16; slot 19 ext -7680 -7936; slot 19 connect 22",
    // An HDLC link slot linked with a slot of no channel of its own (another
    // link slot) forgets the line its channel serves for its other link,
    // and lets it go with a later leave.
    "slot 18 pstn bri 3; slot 22 hdlcParams 3; slot 17 ext -7680 -7936; slot 17 activate; slot 22 connect 17; "
    "slot 18 connect 22; slot 20 rtp; slot 19 isdn 3; slot 20 mixerIn 3 6",
    "slot 18 hdlcParams 3; slot 22 mixerIn 4 6; slot 20 hdlcParams 3; slot 20 connect 22; slot 18 connect 20; "
    "slot 20 connect 18; slot 18 connect 21; slot 17 mixerIn 4; slot 18 ext -7680 -7679",
    // A PSTN slot on BRI that stops hearing its source's line idles its
    // channel, which an ext slot fed from that line receives on.
    "slot 21 pstn bri 3; slot 18 trunk 0 14; slot 19 trunk 0 10; slot 19 connect 21; slot 21 connect 18; "
    "slot 18 ext -7680 -7680; slot 18 activate; slot 19 connect 18; slot 21 mixerIn 3",
    // An HDLC link slot re-routed onto the line its channel serves closed
    // it and, handed that very line, could put back neither link.
    "slot 20 isdn 3; slot 17 ext -7680 -7679; slot 22 hdlcParams 3; slot 17 connect 22; slot 20 destroy; "
    "slot 21 ext -7680 6; slot 21 connect 22",
    // An HDLC link slot opened anew (re-routed onto another line, or
    // activated again) was handed back the number its old channel let go
    // of, refused it, and was left without a channel under a standing link.
    "slot 22 mixerIn 3 5; slot 21 mixerOut 3 lists 4; slot 18 isdn 3; slot 22 ext -7680 -7680; slot 22 connect 22; "
    "slot 20 hdlcParams 3; slot 22 connect 20; slot 18 ext 6 -8178; slot 21 connect 21; slot 21 connect 20",
    "slot 21 isdn 3; slot 21 connect 21; slot 17 hdlcParams 3; slot 19 ext 6 -7679; slot 19 activate; "
    "slot 19 connect 19; slot 22 isdn 3; slot 21 connect 21; slot 17 connect 19; slot 21 connect 21; "
    "slot 22 isdn 3; slot 22 deactivate; slot 17 activate",
    // A PSTN slot on BRI re-routed onto another line stopped its link and
    // left its old line before the new channel was had; refused, neither
    // path came back.
    "slot 22 trunk 0 14; slot 19 isdn 3; slot 21 pstn bri 3; slot 20 trunk_bri 3 2; slot 17 trunk 0 14; "
    "slot 18 trunk 0 10; slot 21 connect 17; slot 18 connect 21; slot 21 connect 20; slot 19 ext -7936 -7935; "
    "slot 17 ext -7550 -7680; slot 17 activate; slot 17 connect 17; slot 22 mixerOut 5 lists 4; slot 22 connect 21",
    // An HDLC link slot's channel hears ext slot 22's receive channel; a
    // link from 22's transmit channel into an ext slot whose receive channel
    // is that channel was taken for the same source and re-fed it.
    "slot 20 hdlcParams 3; slot 22 ext -8080 -7551; slot 22 activate; slot 20 connect 22; slot 18 ext -7421 -7680; "
    "slot 18 activate; slot 22 connect 18",
};

TEST(Sequence, CommandsFromSeedsKeepTheBoardAsTheAnswersSay) {
  MOLVANE_REQUIRE_SIM();
  const long stepsSet = envNumber("MOLVANE_SEQUENCE_STEPS", 0);
  const size_t steps = static_cast<size_t>(stepsSet > 0 ? stepsSet : 50);
  if (const char* replay = std::getenv("MOLVANE_SEQUENCE_REPLAY")) {
    std::vector<Step> sequence;
    ASSERT_TRUE(parse(replay, sequence)) << replay;
    Drive run;
    EXPECT_EQ("", run.go(sequence).text()) << listing(sequence) << run.err();
    return;
  }
  Drawn drawn;
  if (const long seed = envNumber("MOLVANE_SEQUENCE_SEED", -1); seed >= 0) {
    runSeed(static_cast<uint32_t>(seed), steps, drawn);
    tell({steps}, drawn);
    return;
  }
  if (const long seconds = envNumber("MOLVANE_SEQUENCE_SECONDS", 0); seconds > 0) {
    const int64_t end = systest::nowMs() + seconds * 1000;
    std::random_device fresh;
    long seeds = 0;
    for (; systest::nowMs() < end && !::testing::Test::HasFailure(); ++seeds) runSeed(fresh(), steps, drawn);
    tell(std::vector<size_t>(static_cast<size_t>(seeds), steps), drawn);
    return;
  }
  for (const char* replay : kReplays) {
    std::vector<Step> sequence;
    ASSERT_TRUE(parse(replay, sequence)) << replay;
    Drive run;
    EXPECT_EQ("", run.go(sequence).text()) << listing(sequence);
  }
  // The fixed seeds, each with its length: together they fail for each slot
  // fault tried by hand: an output left fed at a destroy (seeds 216, 221), a
  // tone generator (216), VAD and a receive delay (55) left on at a destroy,
  // the one-source refusal gone (221), a DTMF detector answered success but
  // never switched on (3, 55); 1 meets an ext slot's link on a controller
  // channel another slot gives back, 30 a PSTN slot on BRI whose source's
  // trunk is replaced. Between them they draw every shape.
  // The longer ones fail for a fault planted in what each check guards:
  //  [refusal]            a link into another slot left out of the
  //                       one-source refusal (20; 4 as [two sources])
  //  [two sources]        a link slot handed a channel a standing link names
  //                       as its output (120159352)
  //  [output unnamed]     a channel given back leaving the outputs it feeds (4)
  //  [output source]      a disconnect switching off an output another link
  //                       still carries (20)
  //  [link slot channel]  a link slot's channel not switched to its E1 line (4)
  //  [delays], [gain]     given back to the first asker, not the last (2)
  //  [sums]               a summed input removed at its leave though another
  //                       slot sums it there (2)
  //  [generator off]      a destroy leaving the tone playing (2)
  //  [generator on]       a tone answered success, never played (20)
  //  [detector on]        a detector switched off though another receiver of
  //                       the timeslot has it on (2154514614)
  //  [detector off]       a destroy leaving the detector on (20)
  //  [vad on]             VAD switched off though another receiver has it
  //                       on (2)
  //  [vad off]            a destroy leaving VAD on (2)
  //  [create]             an RTP slot not telling its channel at its create (2)
  //  [link loss]          no controller taken after the first one goes (4)
  //  [no answer]          a connect naming an empty slot ending the daemon (2)
  //  [exit]               the slots left undestroyed at the daemon's end (2)
  const struct {
    uint32_t seed;
    size_t steps;
  } kFixed[] = {{1u, 50},   {3u, 50},   {30u, 50},  {55u, 50},          {216u, 50},
                {221u, 50}, {2u, 200},  {4u, 200},  {20u, 200},         {2154514614u, 200},
                {120159352u, 200}};
  std::vector<size_t> lengths;
  for (auto const& f : kFixed) {
    lengths.push_back(stepsSet > 0 ? steps : f.steps);
    runSeed(f.seed, lengths.back(), drawn);
  }
  tell(lengths, drawn);
}

}  // namespace
