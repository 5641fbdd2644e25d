// Sequences drawn from a seeded generator against each kind of signalling
// link, through the whole daemon in molvane-sim, the test playing the far
// end frame by frame on the simulated controller channel (testing/
// LinkFarEnd.h): the user side of LAPD (the ISDN slot on primary and basic
// rate, the PSTN slot on primary rate), the basic-rate network side (PSTN
// slot) with one terminal and with two, and SS7 (PSTN slot). The
// controller's "userData" (one at a time or in bursts past what the link
// holds), "deactivate" and "activate", and the far end's conduct (a frame
// lost, a data frame held back or taken twice; busy spells; REJ; an
// acknowledgement lost; SABME, DISC, an identity remove; its own messages;
// the channel hung up; for SS7 SIB, SIPO, SIOS and acknowledgements
// withheld) come from one seed. Checked, from the answers, the signals and
// what the far end takes:
//  - a "userData" answered success reaches the far end once and in order,
//    unless the link was reset, released or lost after it was taken; a
//    refused one reaches nothing;
//  - nothing taken before a "deactivated" the controller did not ask for
//    leaves on a link established after it;
//  - every message the link acknowledged to the far end reaches the
//    controller once and in order, and none other does;
//  - at the end, the far end ready again and the link brought up, every
//    message owed, and a last one given then, leaves within a bound from
//    the link's timers (no stall with frames outstanding).
// The basic-rate network side is not released or activated by the
// controller, nor its terminals released or removed: the far end plays no
// new identity request there.
// A failure prints the seed, the check and the steps, cut down to the
// fewest that still fail the same check.
//
// MOLVANE_LINK_SEQUENCE_SECONDS=N runs fresh seeds for N seconds instead of
// the fixed ones (each test its link kind); MOLVANE_LINK_SEQUENCE_SEED=S
// runs one seed; MOLVANE_LINK_SEQUENCE_STEPS sets the steps of a sequence;
// MOLVANE_LINK_SEQUENCE_SHRINK_MS bounds the cutting down (60000);
// MOLVANE_LINK_SEQUENCE_TRACE=1 writes a summary of each run, and the
// steps and the daemon's log of the shortest failing run;
// MOLVANE_LINK_SEQUENCE_REPLAY="lose next frame; deactivate, activate;
// userData 2; hang up" runs those steps (with a filter naming the kind).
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
#include "testing/DaemonProcess.h"
#include "testing/LinkFarEnd.h"
#include "testing/SlotCommands.h"

namespace {

using systest::hexByte;
using Strings = std::vector<std::string>;

constexpr long long kLine = 1;
constexpr long long kLink = 3;

enum class Kind { isdnPri, isdnBri, pstnPri, briNetwork, briNetworkTwo, ss7 };
const char* kindName(Kind k) {
  switch (k) {
    case Kind::isdnPri: return "ISDN slot, primary-rate user side";
    case Kind::isdnBri: return "ISDN slot, basic-rate user side";
    case Kind::pstnPri: return "PSTN slot, primary-rate user side";
    case Kind::briNetwork: return "PSTN slot, basic-rate network side";
    case Kind::briNetworkTwo: return "PSTN slot, basic-rate network side, two terminals";
    case Kind::ss7: return "PSTN slot, SS7";
  }
  return "?";
}
bool networkSide(Kind k) { return k == Kind::briNetwork || k == Kind::briNetworkTwo; }
bool lapd(Kind k) { return k != Kind::ss7; }

// The longest a link may hold a message owed once the far end is ready
// and the link up: LAPD's T200 (1 s) N200 + 1 times and T203 (10 s); SS7's
// T7 (12 s) and an alignment; both doubled, for a slow machine.
int stallBoundMs(Kind k) { return lapd(k) ? 2 * (4 * 1000 + 10000) : 2 * (12000 + 5000); }

// ---- steps --------------------------------------------------------------------------

enum class Op {
  data,        // a: how many "userData" at once
  deactivate,
  activate,
  wait,        // a: ms
  lose,        // the next data frame of the link lost
  loseAny,     // the next frame of any kind lost
  delay,       // ... held back until after the one following
  repeat,      // ... taken twice
  busy,        // RNR, SIB
  ready,       // RR, FISU
  reject,      // REJ
  loseAck,     // the far end's next acknowledgement lost
  reset,       // the far end's SABME
  release,     // the far end's DISC, SIOS
  hangUp,      // the channel hung up
  message,     // a: how many messages of the far end
  withhold,    // SS7: acknowledgements withheld (a: on)
  outage,      // SS7: SIPO
  removeTei,   // the network's identity remove
  releaseAndActivate,  // "deactivate" and "activate" at once
};

const char* opName(Op op) {
  switch (op) {
    case Op::data: return "userData";
    case Op::deactivate: return "deactivate";
    case Op::activate: return "activate";
    case Op::wait: return "wait";
    case Op::lose: return "lose next";
    case Op::loseAny: return "lose next frame";
    case Op::delay: return "delay next";
    case Op::repeat: return "repeat next";
    case Op::busy: return "far end busy";
    case Op::ready: return "far end ready";
    case Op::reject: return "far end REJ";
    case Op::loseAck: return "lose far end's ack";
    case Op::reset: return "far end SABME";
    case Op::release: return "far end DISC/SIOS";
    case Op::hangUp: return "hang up";
    case Op::message: return "far end messages";
    case Op::withhold: return "withhold acks";
    case Op::outage: return "far end SIPO";
    case Op::removeTei: return "identity remove";
    case Op::releaseAndActivate: return "deactivate, activate";
  }
  return "?";
}

struct Step {
  Op op;
  int a = 0;
};

// a: a count, a time, on or off; for the other steps of the far end, the
// terminal (1: the second).
std::string text(const Step& s) {
  std::string out = opName(s.op);
  if (s.op == Op::data || s.op == Op::wait || s.op == Op::message || s.op == Op::withhold)
    out += " " + std::to_string(s.a);
  else if (s.a)
    out += " (second terminal)";
  return out;
}

// Of every 100 steps: 35 "userData" (half of them 1 to 3, a third 5 to 12,
// the rest a burst past what the link holds), 10 waits, 10 turns of the
// far end's messages, 32 of the far end's conduct that keeps the link, 13
// that resets, releases or loses it (or the controller's). One step in ten
// begins a shape drawn on purpose: a burst while the far end is busy, a
// data frame lost from a run of them, a loss the controller did not ask
// for while a release with an establishment kept is under way (its DISC
// lost), a burst the SS7 far end leaves unacknowledged.
std::vector<Step> generate(Kind kind, uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  auto draw = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Op> conduct, breaks;
  if (lapd(kind)) {
    conduct = {Op::lose, Op::lose, Op::delay, Op::repeat, Op::busy, Op::ready, Op::reject, Op::loseAck};
    if (networkSide(kind)) {
      breaks = {Op::reset};
    } else {
      breaks = {Op::reset, Op::release, Op::deactivate, Op::activate, Op::releaseAndActivate};
      if (kind == Kind::pstnPri) breaks.push_back(Op::hangUp);
      if (kind == Kind::isdnBri) breaks.push_back(Op::removeTei);
    }
  } else {
    conduct = {Op::busy, Op::ready, Op::withhold, Op::withhold, Op::outage, Op::ready};
    breaks = {Op::release, Op::deactivate, Op::activate, Op::releaseAndActivate, Op::hangUp};
  }
  const int big = kind == Kind::ss7 ? 340 : 140;
  auto pick = [&](const std::vector<Op>& ops) { return ops[static_cast<size_t>(draw(static_cast<int>(ops.size())))]; };
  std::vector<std::vector<Step>> shapes{{{Op::busy}, {Op::data, big}, {Op::wait, 300}, {Op::ready}}};
  if (lapd(kind)) shapes.push_back({{Op::lose}, {Op::data, 10}});
  if (kind == Kind::ss7) shapes.push_back({{Op::withhold, 1}, {Op::data, big}, {Op::wait, 500}, {Op::withhold, 0}});
  if (kind == Kind::pstnPri || kind == Kind::isdnBri || kind == Kind::isdnPri)
    shapes.push_back({{Op::loseAny},
                      {Op::releaseAndActivate},
                      {Op::data, 2},
                      {kind == Kind::pstnPri ? Op::hangUp : kind == Kind::isdnBri ? Op::removeTei : Op::release}});
  std::vector<Step> out;
  while (out.size() < count) {
    if (draw(10) == 0) {
      const std::vector<Step>& shape = shapes[static_cast<size_t>(draw(static_cast<int>(shapes.size())))];
      out.insert(out.end(), shape.begin(), shape.end());
      continue;
    }
    const int r = draw(100);
    Step s{Op::data};
    if (r < 35) {
      const int size = draw(100);
      s.a = size < 50 ? 1 + draw(3) : size < 80 ? 5 + draw(8) : big;
    } else if (r < 45) {
      s = {Op::wait, 100 * (1 + draw(15))};
    } else if (r < 55) {
      s = {Op::message, 1 + draw(4)};
    } else {
      s.op = pick(r < 87 ? conduct : breaks);
      if (s.op == Op::withhold) s.a = draw(2);
      if (kind == Kind::briNetworkTwo && s.op != Op::withhold) s.a = draw(2);
    }
    if (kind == Kind::briNetworkTwo && s.op == Op::message) s.a = 2 * (1 + draw(2)) + draw(2);
    out.push_back(s);
  }
  return out;
}

// Steps in the listing's words, separated by ";": "userData 3; hang up".
bool parse(const std::string& in, std::vector<Step>& out) {
  std::istringstream all(in);
  for (std::string item; std::getline(all, item, ';');) {
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty()) continue;
    bool known = false;
    for (int o = 0; o <= static_cast<int>(Op::releaseAndActivate) && !known; ++o) {
      const std::string name = opName(static_cast<Op>(o));
      if (item.compare(0, name.size(), name) != 0) continue;
      const std::string rest = item.substr(name.size());
      if (!rest.empty() && rest[0] != ' ') continue;
      Step st{static_cast<Op>(o)};
      if (rest.find("second terminal") != std::string::npos)
        st.a = 1;
      else if (!rest.empty())
        st.a = std::atoi(rest.c_str());
      out.push_back(st);
      known = true;
    }
    if (!known) return false;
  }
  return true;
}

std::string listing(const std::vector<Step>& steps) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + text(steps[i]) + "\n";
  return out;
}

// ---- a run --------------------------------------------------------------------------

struct Failure {
  std::string check;  // "" when none
  std::string detail;
  bool empty() const { return check.empty(); }
};

LGCP::Command activateCommand() {
  LGCP::Command c;
  c.select_activate().select_empty();
  return c;
}

LGCP::Command createTrunk() {
  auto* p = new LGCP::TrunkParams;
  p->set_trunk(1);
  p->set_timeslot(16);
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::trunk, p));
}

LGCP::Command createIsdnSlot(LGCP::IsdnType::NamedNumber type) {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::isdn);
  LGCP::IsdnParams& isdn = *params->get_isdn();
  isdn.set_type(type);
  isdn.set_trunk(0);
  isdn.set_log(0);
  isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, params);
}

LGCP::Command createPstnPri() {
  auto* p = new LGCP::PstnParams(LGCP::PstnParams::Id::isdn);
  LGCP::IsdnParams& isdn = *p->get_isdn();
  isdn.set_type(LGCP::IsdnType::pri);
  isdn.set_trunk(2);
  isdn.set_log(0);
  isdn.get_side().select_user();
  return LGCP::Command(LGCP::Command::Id::create, new LGCP::CreateParams(LGCP::CreateParams::Id::pstn, p));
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

// One sequence against a fresh daemon.
class Drive {
 public:
  explicit Drive(Kind kind) : kind_(kind) {}

  Failure go(const std::vector<Step>& steps, size_t* failedAt = nullptr) {
    if (!daemon_.start() || !daemon_.connect(controller_)) return {"start", daemon_.err()};
    daemon_.waitError("controller connect.");
    Failure f = setUp();
    for (size_t i = 0; f.empty() && i < steps.size(); ++i) {
      if (failedAt) *failedAt = i;
      apply(steps[i]);
      f = check(false);
    }
    if (f.empty()) {
      if (failedAt) *failedAt = steps.size();
      f = drain();
    }
    if (f.empty()) f = check(true);
    if (std::getenv("MOLVANE_LINK_SEQUENCE_TRACE")) {
      size_t excused = 0, taken = 0;
      for (const auto& [id, a] : accepted_) excused += a.excused || excusedSent_.count(id);
      size_t own = 0, acknowledged = 0;
      for (systest::LinkFarEnd* e : ends()) {
        taken += e->taken.size();
        own += e->own.size();
        acknowledged += e->ownAcknowledged.size();
      }
      std::cerr << "run: " << accepted_.size() << " answered success (" << excused << " excused), " << refused_.size()
                << " refused, " << taken << " taken by the far end; the far end sent " << own << ", "
                << acknowledged << " acknowledged, " << got_.size() << " heard by the controller\n";
    }
    daemon_.stop();
    return f;
  }
  std::string err() { return daemon_.err(); }

 private:
  // A channel may close under the far end: a refused command is no fault.
  Strings sim(const std::string& command) { return daemon_.sim().command(command).lines; }
  // The link's channel: the newest open.
  std::string channel() {
    const Strings lines = sim("get /dev/mcc/ctl channels");
    std::istringstream in(lines.empty() ? "" : lines[0]);
    std::string last;
    for (std::string w; in >> w;) last = w;
    return last;
  }

  // The controller's message number id; the far end's number k.
  std::string body(unsigned id) const {
    const std::string n = hexByte(id >> 8) + hexByte(id);
    if (kind_ == Kind::ss7) return "03" + n;
    if (networkSide(kind_)) return "0801817b" + n;
    return "0801" + n;
  }
  std::string farBody(unsigned k) const {
    const std::string n = hexByte(k >> 8) + hexByte(k);
    return kind_ == Kind::ss7 ? "04" + n : "08010145" + n;
  }

  bool send(const LGCP::Command& c, long long slot = kLink) {
    return controller_.send(ControllerClient::command(c, ++seq_, slot));
  }

  // Reads what the controller was sent.
  void read(int waitMs) {
    LGCP::Message m;
    while (controller_.receive(m, waitMs)) {
      waitMs = 1;
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal) {
        if (!m.has_slot() || m.get_slot().getValue() != kLink) continue;
        const std::string s = systest::unbroken(*signal);
        if (s.rfind("userData : '", 0) == 0) {
          std::string hex;
          for (size_t i = 12; i < s.size() && s[i] != '\''; ++i)
            if (s[i] != ' ') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
          got_.push_back(hex);
        } else if (s.rfind("activated", 0) == 0) {
          if (linkUp_) excuseAnswered();
          linkUp_ = true;
        } else if (s.rfind("deactivated", 0) == 0) {
          linkUp_ = false;
          downSince_ = systest::nowMs();
          // Asked, it drops what was taken before the "deactivate" (excused
          // then); what it took during the release leaves on the next link.
          const bool unasked = !deactivatePending_ || lostSinceDeactivate_;
          deactivatePending_ = false;
          if (unasked) {
            excuseAnswered();
            far_->serve();
            for (auto& [id, a] : accepted_)
              if (a.doomedAfter < 0) a.doomedAfter = far_->period;
          }
        }
        continue;
      }
      if (!m.has_seq()) continue;
      const auto it = pending_.find(m.get_seq().getValue());
      if (it == pending_.end()) continue;
      if (ControllerClient::isSuccess(m))
        accepted_[it->second] = Accepted{};
      else
        refused_.insert(it->second);
      pending_.erase(it);
    }
  }
  // The link reset, released or lost, as the controller heard it: the
  // messages answered success so far need not leave.
  void excuseAnswered() {
    for (auto& [id, a] : accepted_) a.excused = true;
  }
  // The same as the test did it: the messages sent so far need not leave.
  void excuseSent() {
    excuseAnswered();
    for (auto& [seq, id] : pending_) excusedSent_.insert(id);
  }

  void pump(int ms) {
    const int64_t end = systest::nowMs() + ms;
    do {
      const std::string ch = channel();
      for (systest::LinkFarEnd* f : ends()) {
        if (!ch.empty()) f->follow(ch);
        f->serve();
      }
      read(5);
    } while (systest::nowMs() < end);
  }

  // The link up, as each kind is brought up.
  Failure setUp() {
    auto call = [this](const std::string& c) { return sim(c); };
    switch (kind_) {
      case Kind::isdnPri:
      case Kind::isdnBri: {
        const bool bri = kind_ == Kind::isdnBri;
        send(createIsdnSlot(bri ? LGCP::IsdnType::bri : LGCP::IsdnType::pri));
        std::string ch;
        if (!systest::eventually([&] { return !(ch = channel()).empty(); })) return {"set-up", "no channel"};
        auto far = std::make_unique<systest::LapdFarEnd>(call, ch, true, 0);
        lapd_ = far.get();
        far_ = std::move(far);
        // Basic rate: TEI 0 to begin with, then what the far end assigns.
        lapd_->assignsTei = bri;
        if (bri)
          send(activateCommand());
        else
          lapd_->sabme();
        break;
      }
      case Kind::pstnPri:
      case Kind::ss7:
        send(createTrunk(), kLine);
        send(kind_ == Kind::ss7 ? createSs7() : createPstnPri());
        send(systest::connect(kLink), kLine);
        if (kind_ == Kind::ss7) {
          auto far = std::make_unique<systest::Ss7FarEnd>(call, "");
          ss7_ = far.get();
          far_ = std::move(far);
        } else {
          auto far = std::make_unique<systest::LapdFarEnd>(call, "", true, 0);
          lapd_ = far.get();
          far_ = std::move(far);
        }
        break;
      case Kind::briNetwork:
      case Kind::briNetworkTwo: {
        send(systest::briTrunk(3, 2), kLine);
        send(systest::pstnBri(3, true));
        send(systest::connect(kLink), kLine);
        send(systest::connect(kLine));
        auto far = std::make_unique<systest::LapdFarEnd>(call, "", false, 64);
        lapd_ = far.get();
        far_ = std::move(far);
        // The terminal asks for a TEI at the link's identity check.
        const bool asked = systest::eventually([&] {
          const std::string ch = channel();
          if (ch.empty()) return false;
          far_->follow(ch);
          const Strings lines = sim("get /dev/mcc/ctl sent " + ch);
          return !lines.empty() && lines[0].find("feff030f000004ff") != std::string::npos;
        });
        if (!asked) return {"set-up", "no identity check"};
        sim("receive /dev/mcc/ctl " + far_->channel() + " fcff030f123401ff");
        break;
      }
    }
    for (const int64_t end = systest::nowMs() + systest::kSlowMs; !far_->up || !linkUp_;) {
      if (systest::nowMs() > end) return {"set-up", "the link did not come up"};
      pump(10);
    }
    if (networkSide(kind_)) {
      lapd_->message("0801010504038090");  // SETUP, call reference 1
      for (const int64_t end = systest::nowMs() + systest::kSlowMs; got_.empty();) {
        if (systest::nowMs() > end) return {"set-up", "the terminal's SETUP did not come up"};
        pump(10);
      }
    }
    if (kind_ == Kind::briNetworkTwo) {
      // A second terminal, TEI 65, that answers for the same call.
      second_ = std::make_unique<systest::LapdFarEnd>(call, far_->channel(), false, 65);
      sim("receive /dev/mcc/ctl " + far_->channel() + " fcff030f567801ff");
      for (const int64_t end = systest::nowMs() + systest::kSlowMs; !second_->up;) {
        if (systest::nowMs() > end) return {"set-up", "the second terminal's link did not come up"};
        pump(10);
      }
      second_->message(farBody(nextFar_++));
    }
    return {};
  }

  std::vector<systest::LinkFarEnd*> ends() {
    std::vector<systest::LinkFarEnd*> out{far_.get()};
    if (second_) out.push_back(second_.get());
    return out;
  }

  void apply(const Step& s) {
    systest::LapdFarEnd* const lapd = second_ && s.a % 2 ? second_.get() : lapd_;
    systest::LinkFarEnd* const far = lapd ? static_cast<systest::LinkFarEnd*>(lapd) : far_.get();
    switch (s.op) {
      case Op::data:
        for (int i = 0; i < s.a; ++i) {
          send(systest::userData(ControllerClient::fromHex(body(nextId_))));
          pending_[seq_] = nextId_++;
        }
        break;
      case Op::deactivate:
        excuseSent();
        deactivatePending_ = true;
        lostSinceDeactivate_ = false;
        send(LGCP::Command(LGCP::Command::Id::deactivate));
        break;
      case Op::activate:
        // An establishment drops what the link holds, but one kept for the
        // end of a release.
        if (!deactivatePending_) excuseSent();
        send(activateCommand());
        break;
      case Op::releaseAndActivate:
        excuseSent();
        deactivatePending_ = true;
        lostSinceDeactivate_ = false;
        send(LGCP::Command(LGCP::Command::Id::deactivate));
        send(activateCommand());
        break;
      case Op::wait: pump(s.a); break;
      case Op::lose: far->loseNext = true; break;
      case Op::loseAny: far->loseAnyNext = true; break;
      case Op::delay: far->delayNext = true; break;
      case Op::repeat: far->repeatNext = true; break;
      case Op::busy:
        if (lapd)
          lapd->notReady();
        else
          ss7_->status(5);
        break;
      case Op::ready:
        if (lapd)
          lapd->ready();
        else
          ss7_->fisu();
        break;
      case Op::reject: lapd->reject(); break;
      case Op::loseAck: lapd->loseAck = true; break;
      case Op::reset:
        excuseSent();
        lapd->sabme();
        break;
      case Op::release:
        excuseSent();
        if (lapd)
          lapd->disc();
        else
          ss7_->status(3);
        break;
      case Op::removeTei:
        excuseSent();
        lostSinceDeactivate_ = true;
        lapd->removeTei();
        break;
      case Op::hangUp:
        excuseSent();
        lostSinceDeactivate_ = true;
        sim("hangup /dev/mcc/ctl " + far_->channel());
        far_->up = false;
        break;
      case Op::message:
        for (int i = 0; i < (second_ ? s.a / 2 : s.a); ++i) {
          pump(5);
          const bool sent = lapd ? lapd->message(farBody(nextFar_)) : ss7_->message(farBody(nextFar_));
          if (sent) ++nextFar_;
        }
        break;
      case Op::withhold:
        ss7_->withholdAcks = s.a != 0;
        if (!s.a && ss7_->up) ss7_->fisu();
        break;
      case Op::outage: ss7_->status(4); break;
    }
    pump(s.op == Op::wait ? 0 : 30 + static_cast<int>(seq_ % 7) * 30);
  }

  // The far end ready, the link up: waits for every message owed (those
  // answered success and not excused) and for every message of the far end
  // the link acknowledged.
  Failure drain() {
    for (systest::LinkFarEnd* f : ends()) f->loseAnyNext = f->loseNext = f->delayNext = f->repeatNext = false;
    if (lapd_) {
      for (systest::LinkFarEnd* f : ends()) {
        auto* l = static_cast<systest::LapdFarEnd*>(f);
        l->loseAck = false;
        if (l->up) l->ready();
      }
    } else {
      ss7_->withholdAcks = false;
      if (ss7_->up) ss7_->fisu();
    }
    int64_t activated = systest::nowMs();
    // A last message once the link is up again: what it still held from
    // before leaves ahead of it.
    long marker = -1;
    const int64_t end = systest::nowMs() + stallBoundMs(kind_);
    for (;;) {
      pump(20);
      if (lapd_)
        for (systest::LinkFarEnd* f : ends())
          if (f->up && f->busy) static_cast<systest::LapdFarEnd*>(f)->ready();
      if (pending_.empty()) {
        // An establishment under way (its SABME lost) ends by itself within
        // T200 N200 + 1 times: an "activate" then would drop what it holds.
        if (!linkUp_ && systest::nowMs() - std::max(activated, downSince_) > 6000 && !networkSide(kind_)) {
          apply({Op::activate});
          activated = systest::nowMs();
        }
        if (marker >= 0 && refused_.count(static_cast<unsigned>(marker))) marker = -1;
        if (marker < 0 && linkUp_ && far_->up) {
          marker = nextId_;
          apply({Op::data, 1});
        }
        const std::vector<unsigned> left = owed();
        if (marker >= 0 && accepted_.count(static_cast<unsigned>(marker)) && left.empty() && farOwed() == 0)
          return {};
      }
      if (systest::nowMs() > end) {
        const std::vector<unsigned> left = owed();
        std::string ids = " " + std::to_string(left.size()) + " messages, from";
        for (size_t i = 0; i < left.size() && i < 8; ++i) ids += " " + std::to_string(left[i]);
        return {"stall", "still owed after " + std::to_string(stallBoundMs(kind_)) + " ms with the far end ready:" +
                             ids + "; far end's messages not heard: " + std::to_string(farOwed()) +
                             (marker < 0 ? "; the link did not come up" : "")};
      }
    }
  }

  std::vector<unsigned> owed() {
    std::set<unsigned> delivered;
    for (systest::LinkFarEnd* f : ends())
      for (const auto& t : f->taken) delivered.insert(idOf(t.body));
    std::vector<unsigned> out;
    for (const auto& [id, a] : accepted_)
      if (!a.excused && !excusedSent_.count(id) && !delivered.count(id)) out.push_back(id);
    return out;
  }
  size_t farOwed() {
    size_t owed = 0;
    for (systest::LinkFarEnd* f : ends())
      for (size_t i : f->ownAcknowledged)
        if (std::find(got_.begin(), got_.end(), f->own[i]) == got_.end()) ++owed;
    return owed;
  }
  unsigned idOf(const std::string& b) const {
    if (b.size() < 4) return ~0u;
    const unsigned id = static_cast<unsigned>(std::strtoul(b.substr(b.size() - 4).c_str(), nullptr, 16));
    return body(id) == b ? id : ~0u;
  }

  // What the far end took and the controller heard, so far.
  Failure check(bool end) {
    std::set<unsigned> seen;
    for (systest::LinkFarEnd* f : ends()) {
      unsigned last = 0;
      bool any = false;
      for (const auto& t : f->taken) {
        const unsigned id = idOf(t.body);
        if (id == ~0u) return {"unknown message", t.body};
        if (refused_.count(id)) return {"refused message left", std::to_string(id)};
        if (seen.count(id)) return {"message left twice", std::to_string(id)};
        if (any && id < last) return {"message out of order", std::to_string(id) + " after " + std::to_string(last)};
        const auto a = accepted_.find(id);
        if (a != accepted_.end() && a->second.doomedAfter >= 0 && t.period > a->second.doomedAfter)
          return {"message left after an unasked deactivated",
                  std::to_string(id) + " in link period " + std::to_string(t.period) +
                      ", taken before the loss in " + std::to_string(a->second.doomedAfter)};
        if (a == accepted_.end() && end) return {"unanswered message left", std::to_string(id)};
        seen.insert(id);
        last = id;
        any = true;
      }
    }
    // The controller heard each far end's messages in order, each once.
    std::map<systest::LinkFarEnd*, size_t> at;
    for (const std::string& g : got_) {
      bool known = false;
      for (systest::LinkFarEnd* f : ends()) {
        const auto it = std::find(f->own.begin() + static_cast<long>(at[f]), f->own.end(), g);
        if (it == f->own.end()) continue;
        at[f] = static_cast<size_t>(it - f->own.begin()) + 1;
        known = true;
        break;
      }
      if (!known) return {"far end's message heard twice, out of order or unknown", g};
    }
    return {};
  }

  struct Accepted {
    bool excused = false;
    int doomedAfter = -1;  // must not leave in a later link period
  };

  Kind kind_;
  systest::DaemonProcess daemon_;
  ControllerClient controller_;
  std::unique_ptr<systest::LinkFarEnd> far_;
  std::unique_ptr<systest::LapdFarEnd> second_;  // the second terminal
  systest::LapdFarEnd* lapd_ = nullptr;
  systest::Ss7FarEnd* ss7_ = nullptr;
  long long seq_ = 0;
  unsigned nextId_ = 0, nextFar_ = 0;
  std::map<long long, unsigned> pending_;  // seq of a "userData" not answered yet
  std::map<unsigned, Accepted> accepted_;
  std::set<unsigned> refused_, excusedSent_;
  Strings got_;
  bool linkUp_ = false;
  int64_t downSince_ = 0;
  bool deactivatePending_ = false;
  bool lostSinceDeactivate_ = false;
};

// ---- shrinking and the cases ---------------------------------------------------------------

std::vector<Step> shrink(Kind kind, std::vector<Step> steps, Failure& failure, int64_t budgetMs) {
  const int64_t end = systest::nowMs() + budgetMs;
  size_t chunks = 2;
  while (steps.size() > 1 && systest::nowMs() < end) {
    const size_t size = (steps.size() + chunks - 1) / chunks;
    bool cut = false;
    for (size_t from = 0; from < steps.size() && systest::nowMs() < end; from += size) {
      std::vector<Step> fewer(steps.begin(), steps.begin() + static_cast<long>(from));
      fewer.insert(fewer.end(), steps.begin() + static_cast<long>(std::min(steps.size(), from + size)), steps.end());
      Drive run(kind);
      const Failure got = run.go(fewer);
      if (got.check == failure.check) {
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

void runSeed(Kind kind, uint32_t seed, size_t count) {
  std::vector<Step> sequence = generate(kind, seed, count);
  size_t at = sequence.size();
  Failure failure;
  {
    Drive run(kind);
    failure = run.go(sequence, &at);
  }
  if (failure.empty()) return;
  sequence.resize(std::min(sequence.size(), at + 1));
  const size_t ran = sequence.size();
  const std::vector<Step> shortest =
      shrink(kind, sequence, failure, envNumber("MOLVANE_LINK_SEQUENCE_SHRINK_MS", 60000));
  if (std::getenv("MOLVANE_LINK_SEQUENCE_TRACE")) {
    Drive again(kind);
    std::cerr << listing(shortest);
    const Failure f = again.go(shortest);
    std::cerr << "again: " << f.check << ": " << f.detail << "\n" << again.err();
  }
  ADD_FAILURE() << kindName(kind) << ", seed " << seed << " (MOLVANE_LINK_SEQUENCE_SEED=" << seed
                << " MOLVANE_LINK_SEQUENCE_STEPS=" << count << "): " << failure.check << ": " << failure.detail
                << "\nshortest failing sequence (" << shortest.size() << " of " << ran << " steps):\n"
                << listing(shortest);
}

struct Fixed {
  uint32_t seed;
  size_t steps;
};

// Fresh seeds for MOLVANE_LINK_SEQUENCE_SECONDS, one seed, or the fixed ones.
void runKind(Kind kind, std::initializer_list<Fixed> fixed) {
  const long stepsSet = envNumber("MOLVANE_LINK_SEQUENCE_STEPS", 0);
  const size_t steps = static_cast<size_t>(stepsSet > 0 ? stepsSet : 20);
  if (const char* replay = std::getenv("MOLVANE_LINK_SEQUENCE_REPLAY")) {
    std::vector<Step> sequence;
    ASSERT_TRUE(parse(replay, sequence)) << replay;
    Drive run(kind);
    const Failure f = run.go(sequence);
    EXPECT_TRUE(f.empty()) << f.check << ": " << f.detail << "\n" << listing(sequence) << run.err();
    if (std::getenv("MOLVANE_LINK_SEQUENCE_TRACE")) std::cerr << run.err();
    return;
  }
  if (const long seed = envNumber("MOLVANE_LINK_SEQUENCE_SEED", -1); seed >= 0) {
    runSeed(kind, static_cast<uint32_t>(seed), steps);
    return;
  }
  if (const long seconds = envNumber("MOLVANE_LINK_SEQUENCE_SECONDS", 0); seconds > 0) {
    const int64_t end = systest::nowMs() + seconds * 1000;
    std::random_device fresh;
    long seeds = 0;
    for (; systest::nowMs() < end && !::testing::Test::HasFailure(); ++seeds) runSeed(kind, fresh(), steps);
    std::cout << "link sequence: " << kindName(kind) << ": " << seeds << " seeds of " << steps << " steps"
              << std::endl;
    return;
  }
  for (const Fixed& f : fixed) runSeed(kind, f.seed, stepsSet > 0 ? steps : f.steps);
}

// The fixed seeds, each with the fault it caught when that fault was put
// back by hand (the one of two terminals is a plain run).

// 1: a "userData" past 128 waiting, answered success and dropped.
TEST(LinkSequence, IsdnSlotPrimaryRateUserSide) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::isdnPri, {{1u, 20}});
}

// 7: the messages taken during a release with an establishment kept
// survive an identity remove and leave on the link of the next TEI.
TEST(LinkSequence, IsdnSlotBasicRateUserSide) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::isdnBri, {{7u, 20}});
}

// 1: a "userData" past 128 waiting, answered success and dropped; 7: the
// messages taken during a release with an establishment kept survive the
// channel's hang-up and leave on the next link.
TEST(LinkSequence, PstnSlotPrimaryRateUserSide) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::pstnPri, {{1u, 20}, {7u, 20}});
}

// 1: I frames sent past the acknowledgement queue, so one lost is never
// sent again and the terminal's link stalls.
TEST(LinkSequence, PstnSlotBasicRateNetworkSide) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::briNetwork, {{1u, 20}});
}

TEST(LinkSequence, PstnSlotBasicRateNetworkSideTwoTerminals) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::briNetworkTwo, {{1u, 20}});
}

// 1: an MSU past what the transmission buffer holds answered success and
// dropped.
TEST(LinkSequence, PstnSlotSs7) {
  MOLVANE_REQUIRE_SIM();
  runKind(Kind::ss7, {{1u, 20}});
}

}  // namespace
