// Sequences of legal commands drawn from a seeded generator, through the
// whole daemon in molvane-sim: creates of the kinds that hold switch
// channels on a few slot numbers and channels, so that they collide,
// connects, disconnects, destroys (asked, and by a create on a busy number
// or a held channel), activates, codec changes, tones, digits, ring-back,
// unit functions, delays and gain, and the controller link lost and taken
// again. The test keeps its own model, built from the commands and the
// answers alone, and after every command reads the simulated board (the
// switch outputs, the tone and DSP units' timeslots, the RTP timeslots
// handed out) and checks:
//  - every output a live link names carries the link's source;
//  - no output is fed but by a live link (or the path of a signalling
//    channel), and none from a channel no live slot holds;
//  - no tone or unit function is on for a timeslot with no live receiver
//    that asked for it (SD, mute and the echo canceller stay on purpose);
//  - delays and receive gain are those the last asking live receiver of the
//    timeslot set, 0 when none did.
// A failure prints the seed and the commands, cut down to the fewest that
// still fail.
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
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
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
  ext,        // a: transmit, b: receive channel
  rtp,
  mixerIn,    // a: tdm
  mixerOut,   // a: tdm
  hdlc,       // a: trunk
  pstn,       // a: trunk (SS7)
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
    case Op::pstn: return "pstn ss7";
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

std::string text(Step const& s) {
  std::ostringstream os;
  if (s.op == Op::linkLoss) return "link loss, new controller";
  os << "slot " << s.slot << ' ' << name(s.op);
  switch (s.op) {
    case Op::trunk:
    case Op::bri:
    case Op::ext:
    case Op::qsigB:
      os << ' ' << s.a << ' ' << s.b;
      break;
    case Op::map:
    case Op::mixerIn:
    case Op::mixerOut:
    case Op::hdlc:
    case Op::pstn:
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
    if (op == "pstn") words >> op, op = "pstn " + op;
    bool known = false;
    for (int o = 0; o <= static_cast<int>(Op::linkLoss) && !known; ++o)
      if (op == name(static_cast<Op>(o))) s.op = static_cast<Op>(o), known = true;
    if (!known) return false;
    words >> s.a >> s.b;
    out.push_back(s);
  }
  return true;
}

LGCP::Command ioctl(LGCP::IoctlParams* p) { return LGCP::Command(Cmd::ioctl, p); }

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
      return systest::mixerIn(0, s.a);
    case Op::mixerOut:
      return systest::mixerOut(0, s.a);
    case Op::hdlc:
      return systest::hdlcLink(static_cast<unsigned>(s.a), 1);
    case Op::pstn:
      return systest::pstnSs7(static_cast<unsigned>(s.a));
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

// The bus channels' first switch channel (map and ext slots), and the
// mixer timeslots'.
constexpr int kMapBase = 8192;
constexpr unsigned kSteady = 1, kDigits = 2, kRingBack = 4;
constexpr int kMixerBase = 768;

// The generator: a few slot numbers and channels that collide. Commands
// named in leaveOut (as name() gives them, comma separated) are not drawn.
std::vector<Step> generate(uint32_t seed, size_t steps, std::string const& leaveOut = "") {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const int slots[] = {17, 18, 19, 20, 21, 22};
  auto slot = [&] { return slots[pick(6)]; };
  std::vector<Step> out, pairs;
  while (out.size() < steps) {
    Step s;
    s.slot = slot();
    const int r = pick(100);
    if (r < 8) {
      s.op = Op::trunk;
      const int lines[][2] = {{0, 14}, {0, 10}, {3, 16}};
      s.a = lines[pick(3)][0];
      s.b = s.a == 0 ? (pick(2) ? 14 : 10) : 16;
    } else if (r < 11) {
      s.op = Op::bri;
      s.a = 3;
      s.b = 2;  // channel 14, as trunk 0 timeslot 14
    } else if (r < 14) {
      s.op = Op::map;
      s.a = 6;  // 8198
    } else if (r < 17) {
      // Bus channel 6 (8198, the map's) or, past the bus, switch channel 14.
      s.op = Op::ext;
      s.a = pick(2) ? 6 : 14 - kMapBase;
      s.b = pick(2) ? 6 : 14 - kMapBase;
    } else if (r < 23) {
      s.op = Op::rtp;
    } else if (r < 27) {
      s.op = Op::mixerIn;
      s.a = 3 + pick(2);
    } else if (r < 30) {
      s.op = Op::mixerOut;
      s.a = 3 + pick(2) * 2;
    } else if (r < 50) {
      // A third of the connects make a pair again.
      s.op = Op::connect;
      s.a = slot();
      if (!pairs.empty() && pick(3) == 0) {
        const Step& again = pairs[static_cast<size_t>(pick(static_cast<int>(pairs.size())))];
        s.slot = again.slot;
        s.a = again.a;
      }
      pairs.push_back(s);
    } else if (r < 56) {
      s.op = Op::disconnect;
    } else if (r < 62) {
      s.op = Op::destroy;
    } else if (r < 65) {
      s.op = Op::activate;
    } else if (r < 67) {
      s.op = Op::deactivate;
    } else if (r < 70) {
      s.op = Op::codec;
      s.a = pick(2);
    } else if (r < 73) {
      s.op = Op::toneOn;
      s.a = pick(2) ? 425 : 1000;
    } else if (r < 75) {
      s.op = Op::toneOff;
    } else if (r < 77) {
      s.op = Op::dial;
    } else if (r < 78) {
      s.op = Op::dialStop;
    } else if (r < 80) {
      s.op = Op::ringBack;
    } else if (r < 81) {
      s.op = Op::ringBackOff;
    } else if (r < 84) {
      s.op = Op::dtmf;
      s.a = pick(3) != 0;
    } else if (r < 87) {
      s.op = Op::vad;
      s.a = pick(3) != 0;
    } else if (r < 92) {
      s.op = Op::delays;
      const int values[] = {0, 10, 30};
      s.a = values[pick(3)];
    } else if (r < 96) {
      s.op = Op::gain;
      const int values[] = {0, 3, 6};
      s.a = values[pick(3)];
    } else if (r < 97) {
      const Op kinds[] = {Op::qsigB, Op::qsigD, Op::isdn};
      s.op = kinds[pick(3)];
      s.a = s.op == Op::isdn ? 3 : slot();
      s.b = s.op == Op::qsigB ? 1 + pick(2) : 0;
    } else if (r < 98) {
      s.op = Op::hdlc;
      s.a = 3;
    } else if (r < 99) {
      s.op = Op::pstn;
      s.a = 3;
    } else {
      s.op = Op::linkLoss;
    }
    if (("," + leaveOut + ",").find("," + std::string(name(s.op)) + ",") != std::string::npos) continue;
    out.push_back(s);
  }
  return out;
}

// ---- the model -----------------------------------------------------------------------

struct Model {
  // A signalling link switches its controller channel both ways with the
  // slot it is linked with: an HDLC link in either direction, a PSTN slot
  // (SS7) with its source.
  // A QSIG D slot holds a D channel; its B slots a B channel each, until
  // the D slot goes.
  // An ISDN slot takes a controller channel at create, a plain one to link.
  enum class Kind { trunk, bri, map, ext, rtp, mixerIn, mixerOut, hdlc, pstn, qsigD, qsigB, isdn };
  struct Slot {
    Slot(Kind k = Kind::trunk, int t = -1, int r = -1, int l = -1, int lb = -1)
        : kind(k), tx(t), rx(r), line(l), lineB(lb) {}
    Kind kind;
    int tx, rx;  // switch channels; -1: none
    int line;    // trunk/BRI: a, b of the create; map: bus channel
    int lineB;
    int dChannel = -1;  // QSIG D: its channel; B: its D slot's
    bool lost = false;  // a B slot whose D slot went: no channel, no links
    int source = -1;       // the slot that feeds it
    // Unit functions this slot asked for (while it has a timeslot).
    unsigned generator = 0;  // what it asked the generator to play (kSteady, ...)
    bool detector = false, vad = false;
    long long delaysAt = 0, gainAt = 0;  // order of its last request; 0: none
    int delay = 0, gain = 0;
    bool unit() const { return kind == Kind::rtp || kind == Kind::mixerIn || kind == Kind::mixerOut; }
    bool link() const { return kind == Kind::hdlc || kind == Kind::pstn; }
    int timeslot() const { return kind == Kind::mixerIn ? rx : tx; }
  };
  std::map<int, Slot> slots;
  long long order = 0;

  // What feeds an output on a link's behalf: a slot's transmit channel, or
  // (channel -1) a signalling link's own channel, which the model does not
  // know. Two links feed alike when they name one slot or one channel.
  struct Feed {
    int slot, channel;
    bool same(Feed const& o) const { return slot == o.slot || (channel >= 0 && channel == o.channel); }
  };
  // The outputs a link from src to dst feeds: the receiver's; with a
  // signalling link receiving, the source's line too.
  std::map<int, Feed> fedBy(int src, int dst) const {
    std::map<int, Feed> out;
    auto s = slots.find(src), d = slots.find(dst);
    if (s == slots.end() || d == slots.end() || s->second.kind == Kind::pstn) return out;
    if (d->second.rx >= 0) out[d->second.rx] = s->second.link() ? Feed{src, -1} : Feed{src, s->second.tx};
    if (d->second.link() && s->second.tx >= 0) out[s->second.tx] = Feed{dst, -1};
    return out;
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
      if (b.second.kind == Kind::qsigB && b.second.dChannel == was.dChannel && !b.second.lost) loseChannel(b.first);
  }
  void loseChannel(int n) {
    Slot& b = slots[n];
    b.tx = b.rx = -1;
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
};

// What the board shows.
struct Board {
  std::map<int, std::string> outputs;  // output -> "source N", "byte N", "off"
  std::set<int> rtpTimeslots;
  struct Tone {
    bool detector = false, generator = false;
  };
  std::map<int, Tone> tone;
  struct Dsp {
    unsigned functions = 0;
    int delay = 0, gain = 0;
  };
  std::map<int, Dsp> dsp;
  std::set<int> dynamic;  // controller channels: the signalling links' own
  std::set<int> held;     // QSIG D and B channels the driver has handed out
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
  // "" when every check held after every step; else what failed, at which step.
  std::string go(std::vector<Step> const& steps, size_t* failedAt = nullptr) {
    if (!daemon_.start()) return "daemon did not start: " + daemon_.err();
    controller_ = std::make_unique<ControllerClient>();
    if (!daemon_.connect(*controller_) || !daemon_.waitError("controller connect.")) return "no controller link";
    if (!daemon_.sim().isConnected()) return "no sim control socket";
    // A mixer unit of 32 TDM channels, which the daemon finds at the
    // resource query.
    if (!daemon_.sim().command("set /dev/mixer unit 0 32 8").ok) return "no mixer unit";
    const Strings query = systest::ask(*controller_, systest::null(Cmd::query), ++seq_, -1);
    if (query.empty() || query.back() == "no answer to a ping") return "no answer to the resource query";
    for (size_t i = 0; i < steps.size(); ++i) {
      std::string const what = step(steps[i]);
      std::string const wrong = what.empty() ? check() : what;
      if (!wrong.empty()) {
        if (failedAt) *failedAt = i;
        return "after step " + std::to_string(i + 1) + " (" + text(steps[i]) + "): " + wrong;
      }
    }
    if (daemon_.stop() != 0) return "daemon did not end cleanly: " + daemon_.err();
    return "";
  }
  std::string err() const { return daemon_.err(); }

 private:
  using Kind = Model::Kind;

  std::string step(Step const& s) {
    if (s.op == Op::linkLoss) return loseLink();
    Strings signals;
    std::string const answer = ask(command(s), s.slot, signals);
    if (std::getenv("MOLVANE_SEQUENCE_TRACE")) std::cerr << text(s) << ": " << answer << std::endl;
    if (answer == "no answer") return "no answer";
    bool const ok = answer == "success";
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
        const int freed = slot && slot->kind == Kind::isdn ? slot->tx : -1;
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
            for (std::string const& g : signals)
              if (g.rfind(head, 0) == 0) made.tx = made.rx = std::atoi(g.c_str() + head.size());
            if (made.tx < 0) return "RTP slot created without its channel: " + join(signals);
            break;
          }
          case Op::mixerIn:
            made = {Kind::mixerIn, -1, kMixerBase + s.a};
            break;
          case Op::hdlc:
            made = {Kind::hdlc};
            break;
          case Op::pstn:
            made = {Kind::pstn};
            break;
          case Op::isdn: {
            // The controller channel that was not there before, or the one
            // the slot it replaced let go.
            made = {Kind::isdn};
            Strings l;
            if (!simLines("get /dev/mcc/ctl channels", l)) return "no controller channels to read";
            std::istringstream in(l.empty() ? "" : l[0]);
            for (int c; in >> c;)
              if (made.tx < 0 && (!controllerChannels_.count(c) || c == freed)) made.tx = made.rx = c;
            if (made.tx < 0) return "ISDN slot made without a new controller channel: " + (l.empty() ? "" : l[0]);
            break;
          }
          case Op::qsigD: {
            made = {Kind::qsigD};
            Strings l;
            if (!simLines("get /dev/dsp-data channels", l)) return "no D channels to read";
            std::istringstream in(l.empty() ? "" : l[0]);
            for (int c; in >> c;) {
              bool taken = false;
              for (auto const& o : model_.slots) taken |= o.second.kind == Kind::qsigD && o.second.dChannel == c;
              if (!taken) made.dChannel = made.tx = made.rx = c;
            }
            break;
          }
          case Op::qsigB: {
            made = {Kind::qsigB};
            auto d = model_.slots.find(s.a);
            if (d == model_.slots.end() || d->second.kind != Kind::qsigD)
              return "B slot made on slot " + std::to_string(s.a) + ", no D slot";
            made.dChannel = d->second.dChannel;
            Strings l;
            if (!simLines("get /dev/dsp-data b-channels " + std::to_string(made.dChannel), l) || l.empty())
              return "no B channels to read";
            std::istringstream in(l[0]);
            for (int i = 1, c; in >> c; ++i)
              if (i == s.b) made.tx = made.rx = c;
            if (made.tx < 0) return "B slot made without its channel: " + l[0];
            break;
          }
          default:
            made = {Kind::mixerOut, kMixerBase + s.a, -1};
            break;
        }
        model_.takeFixed(made);
        model_.slots[s.slot] = made;
        break;
      }
      case Op::connect: {
        if (!ok) break;
        auto dst = model_.slots.find(s.a);
        if (!slot || dst == model_.slots.end()) return "connect answered success between slots that are not";
        if (slot->lost || dst->second.lost) return "connect answered success for a slot whose channel is gone";
        // One holder per output: another link that feeds an output of this
        // one from another source is gone (or the connect would have been
        // refused); links from one source may share an output.
        const auto fed = model_.fedBy(s.slot, s.a);
        for (auto& o : model_.slots)
          if (o.second.source >= 0 && !(o.first == s.a && o.second.source == s.slot))
            for (auto const& out : model_.fedBy(o.second.source, o.first)) {
              auto mine = fed.find(out.first);
              if (mine != fed.end() && !mine->second.same(out.second)) o.second.source = -1;
            }
        // An HDLC link switches one line: its newest link is the one.
        for (int end : {s.slot, s.a})
          if (model_.slots[end].kind == Kind::hdlc)
            for (auto& o : model_.slots)
              if ((o.first == end && o.second.source >= 0) || (o.first != s.a && o.second.source == end))
                o.second.source = -1;
        dst->second.source = s.slot;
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
      case Op::dial:
      case Op::ringBack:
        if (ok && slot) slot->generator |= s.op == Op::toneOn ? kSteady : s.op == Op::dial ? kDigits : kRingBack;
        break;
      case Op::toneOff:
      case Op::dialStop:
      case Op::ringBackOff:
        // Each stops its own; a steady tone's stop, whatever plays.
        if (ok && slot) slot->generator &= s.op == Op::toneOff ? 0 : s.op == Op::dialStop ? ~kDigits : ~kRingBack;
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
    return "";
  }

  // The answer ("success", "error:<cause>", "no answer"); the slot's signals into signals.
  std::string ask(LGCP::Command const& c, int slot, Strings& signals) {
    const long long seq = ++seq_;
    std::string answer = "no answer";
    const std::string mine = " slot=" + std::to_string(slot);
    const std::string tail = " seq=" + std::to_string(seq) + mine;
    for (std::string const& g : systest::ask(*controller_, c, seq, slot)) {
      if (g.size() > tail.size() && g.compare(g.size() - tail.size(), tail.size(), tail) == 0 &&
          (g.rfind("success", 0) == 0 || g.rfind("error:", 0) == 0))
        answer = g.substr(0, g.size() - tail.size());
      else if (g.size() > mine.size() && g.compare(g.size() - mine.size(), mine.size(), mine) == 0)
        signals.push_back(g.substr(0, g.size() - mine.size()));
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

  bool simLines(std::string const& c, Strings& out) {
    SimControlClient::Answer a = daemon_.sim().command(c);
    out = a.lines;
    return a.ok;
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
    if (!lines("timeslots /dev/rtp", l)) return false;
    for (std::string const& x : l) b.rtpTimeslots.insert(std::atoi(x.c_str()));
    if (!lines("get /dev/mcc/ctl channels", l)) return false;
    if (!l.empty()) {
      std::istringstream in(l[0]);
      for (int c; in >> c;) b.dynamic.insert(c);
    }
    controllerChannels_ = b.dynamic;
    // QSIG D channels and the B channels handed out, held by a slot or the switch.
    if (!lines("get /dev/dsp-data channels", l)) return false;
    Strings ds;
    if (!l.empty()) {
      std::istringstream in(l[0]);
      for (int c; in >> c;) {
        b.held.insert(c);
        if (!lines("get /dev/dsp-data b-channels " + std::to_string(c), ds)) return false;
        std::istringstream bs(ds.empty() ? "" : ds[0]);
        for (int x; bs >> x;)
          if (x >= 0) b.held.insert(x);
      }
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

  std::string check() {
    Board b;
    std::string wrong;
    if (!read(b, wrong)) return wrong;
    std::ostringstream bad;
    auto const& slots = model_.slots;

    // Every output a live link names carries its source (a signalling
    // link's: one of the controller channels).
    std::set<int> named;
    auto carries = [&](int output, int source, std::string const& link) {
      named.insert(output);
      auto o = b.outputs.find(output);
      std::string const got = o == b.outputs.end() ? "untouched" : o->second;
      bool const fed = got.rfind("source ", 0) == 0;
      if (source >= 0 ? got != "source " + std::to_string(source)
                      : !fed || !b.dynamic.count(std::atoi(got.c_str() + 7)))
        bad << "output " << output << " (" << link << ") is " << got << ", not "
            << (source >= 0 ? "source " + std::to_string(source) : std::string("fed from its controller channel"))
            << "; ";
    };
    for (auto const& d : slots) {
      if (d.second.source < 0) continue;
      auto src = slots.find(d.second.source);
      if (src == slots.end()) continue;
      std::string const link = "slot " + std::to_string(src->first) + " feeds " + std::to_string(d.first);
      Model::Slot const& from = src->second;
      Model::Slot const& to = d.second;
      if (from.kind == Kind::hdlc && to.rx >= 0) carries(to.rx, -1, link);
      if (to.link() && from.tx >= 0) carries(from.tx, -1, link);
      if (!from.link() && !to.link() && from.tx >= 0 && to.rx >= 0) carries(to.rx, from.tx, link);
    }
    // Every fed output is a live link's, from a channel a live slot holds.
    std::set<int> held(b.rtpTimeslots.begin(), b.rtpTimeslots.end());
    held.insert(b.dynamic.begin(), b.dynamic.end());
    held.insert(b.held.begin(), b.held.end());
    for (auto const& s : slots)
      for (int c : {s.second.tx, s.second.rx})
        if (c >= 0) held.insert(c);
    for (auto const& o : b.outputs) {
      if (o.second.rfind("source ", 0) != 0) continue;
      int const source = std::atoi(o.second.c_str() + 7);
      if (!held.count(source))
        bad << "output " << o.first << " fed from " << source << ", which no live slot holds; ";
      else if (!named.count(o.first) && !b.dynamic.count(o.first))
        bad << "output " << o.first << " fed from " << source << " with no live link; ";
    }
    // Tone and unit functions only for a live receiver that asked.
    auto asked = [&](int ts, auto Model::Slot::*what) {
      for (auto const& s : slots)
        if (s.second.unit() && s.second.timeslot() == ts && s.second.*what) return true;
      return false;
    };
    for (auto const& t : b.tone) {
      if (t.second.generator && !asked(t.first, &Model::Slot::generator))
        bad << "tone generator of timeslot " << t.first << " on with no live receiver that asked; ";
      if (t.second.detector && !asked(t.first, &Model::Slot::detector))
        bad << "DTMF detector of timeslot " << t.first << " on with no live receiver that asked; ";
    }
    for (auto const& d : b.dsp) {
      if ((d.second.functions & 1u) && !asked(d.first, &Model::Slot::vad))
        bad << "VAD of timeslot " << d.first << " on with no live receiver that asked; ";
      // Delays and gain: the last asking live receiver's, else 0.
      long long delayAt = 0, gainAt = 0;
      int delay = 0, gain = 0;
      for (auto const& s : slots) {
        Model::Slot const& r = s.second;
        if (!r.unit() || r.timeslot() != d.first) continue;
        if (r.delaysAt > delayAt) delayAt = r.delaysAt, delay = r.delay;
        if (r.gainAt > gainAt) gainAt = r.gainAt, gain = r.gain;
      }
      if (d.second.delay != delay)
        bad << "receive delay of timeslot " << d.first << " is " << d.second.delay << ", not " << delay << "; ";
      if (d.second.gain != gain)
        bad << "receive gain of timeslot " << d.first << " is " << d.second.gain << ", not " << gain << "; ";
    }
    return bad.str();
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
  std::set<int> controllerChannels_;  // at the last check
};

// ---- shrinking and the cases ---------------------------------------------------------------

std::string listing(std::vector<Step> const& steps) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + text(steps[i]) + "\n";
  return out;
}

// Drops chunks of commands while the sequence still fails (delta debugging),
// within a time budget.
std::vector<Step> shrink(std::vector<Step> steps, std::string& failure, int64_t budgetMs) {
  const int64_t end = systest::nowMs() + budgetMs;
  size_t chunks = 2;
  while (steps.size() > 1 && systest::nowMs() < end) {
    const size_t size = (steps.size() + chunks - 1) / chunks;
    bool cut = false;
    for (size_t from = 0; from < steps.size() && systest::nowMs() < end; from += size) {
      std::vector<Step> fewer(steps.begin(), steps.begin() + static_cast<long>(from));
      fewer.insert(fewer.end(), steps.begin() + static_cast<long>(std::min(steps.size(), from + size)), steps.end());
      size_t at = 0;
      Drive run;
      const std::string got = run.go(fewer, &at);
      if (!got.empty()) {
        fewer.resize(at + 1);
        steps = fewer;
        failure = got;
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
void runSeed(uint32_t seed, size_t steps) {
  const char* leaveOut = std::getenv("MOLVANE_SEQUENCE_LEAVE_OUT");
  std::vector<Step> sequence = generate(seed, steps, leaveOut ? leaveOut : "");
  size_t at = 0;
  std::string failure;
  {
    Drive run;
    failure = run.go(sequence, &at);
  }
  if (failure.empty()) return;
  sequence.resize(at + 1);
  std::vector<Step> shortest = shrink(sequence, failure, envNumber("MOLVANE_SEQUENCE_SHRINK_MS", 60000));
  if (std::getenv("MOLVANE_SEQUENCE_TRACE")) {
    Drive again;
    std::cerr << "again: " << again.go(shortest) << "\n" << again.err();
  }
  ADD_FAILURE() << "seed " << seed << " (MOLVANE_SEQUENCE_SEED=" << seed << "): " << failure << "\n"
                << "shortest failing sequence (" << shortest.size() << " of " << at + 1 << " commands):\n"
                << listing(shortest);
}

TEST(Sequence, CommandsFromSeedsKeepTheBoardAsTheAnswersSay) {
  MOLVANE_REQUIRE_SIM();
  const size_t steps = static_cast<size_t>(envNumber("MOLVANE_SEQUENCE_STEPS", 50));
  if (const char* replay = std::getenv("MOLVANE_SEQUENCE_REPLAY")) {
    std::vector<Step> sequence;
    ASSERT_TRUE(parse(replay, sequence)) << replay;
    Drive run;
    EXPECT_EQ("", run.go(sequence)) << listing(sequence) << run.err();
    return;
  }
  if (const long seed = envNumber("MOLVANE_SEQUENCE_SEED", -1); seed >= 0) {
    runSeed(static_cast<uint32_t>(seed), steps);
    return;
  }
  if (const long seconds = envNumber("MOLVANE_SEQUENCE_SECONDS", 0); seconds > 0) {
    const int64_t end = systest::nowMs() + seconds * 1000;
    std::random_device fresh;
    while (systest::nowMs() < end && !::testing::Test::HasFailure()) runSeed(fresh(), steps);
    return;
  }
  for (uint32_t seed : {1u, 2u, 4u}) runSeed(seed, steps);
}

}  // namespace
