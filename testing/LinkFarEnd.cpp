/*
 * Plays the far end of a LAPD or SS7 link by asking the simulator for the hex frames the link
 * wrote and sending replies back through the same call. The base class applies the one-shot faults
 * in fresh(), so serve() in each protocol class sees the frames as if the channel itself had lost,
 * delayed or repeated them. serve() then moves the shared state: up, period, taken and
 * ownAcknowledged. message() works only while up is set, so a test must first let serve() see the
 * link come up.
 */
#include "testing/LinkFarEnd.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace systest {

namespace {

// i counts octets, so octet 2 is characters 4 and 5; substr throws past the end, so callers check
// the length first.
unsigned octet(const std::string& hex, size_t i) {
  return static_cast<unsigned>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
}

}  // namespace

std::string hexByte(unsigned v) {
  char s[4];
  std::snprintf(s, sizeof s, "%02x", v & 0xFF);
  return s;
}

// ---- any link

void LinkFarEnd::follow(const std::string& channel) {
  if (channel == ch_) return;
  // Serving must come before ch_ changes, since both fresh() and send() address the channel in
  // ch_.
  if (!ch_.empty()) serve();
  ch_ = channel;
  held_.clear();
  up = false;
}

std::vector<std::string> LinkFarEnd::fresh() {
  std::vector<std::string> all;
  const std::vector<std::string> lines = sim_("get /dev/mcc/ctl sent " + ch_);
  std::istringstream in(lines.empty() ? "" : lines[0]);
  for (std::string w; in >> w;) all.push_back(w.substr(w.find(':') + 1));
  std::vector<std::string> out;
  // The sim's reply is read as the channel's frames from the start, so this count marks where the
  // new ones begin.
  size_t& seen = seen_[ch_];
  for (size_t i = seen; i < all.size(); ++i) {
    const std::string& f = all[i];
    if (loseAnyNext) {
      loseAnyNext = false;
      continue;
    }
    // Each data frame uses up one flag, in the order lose, delay, repeat; with lose and delay both
    // set, the first is lost and the second held.
    if (isData(f) && (loseNext || delayNext || repeatNext)) {
      if (loseNext) {
        loseNext = false;
        continue;
      }
      if (delayNext) {
        delayNext = false;
        held_.push_back(f);
        continue;
      }
      repeatNext = false;
      out.push_back(f);
    }
    // The channel keeps its order past anything but a data frame: a frame
    // held back never crosses a reset or a release.
    if (!held_.empty() && !isData(f)) {
      out.insert(out.end(), held_.begin(), held_.end());
      held_.clear();
    }
    out.push_back(f);
    // A frame held back comes after the next one.
    if (!held_.empty() && isData(f)) {
      // With A delayed and B next, the caller gets B, A; without a next frame A stays in held_ for
      // a later call.
      out.insert(out.end(), held_.begin(), held_.end());
      held_.clear();
    }
  }
  seen = all.size();
  return out;
}

void LinkFarEnd::send(const std::string& hex) { sim_("receive /dev/mcc/ctl " + ch_ + " " + hex); }

// ---- LAPD

LapdFarEnd::LapdFarEnd(SimCall sim, std::string channel, bool network, unsigned t)
    : LinkFarEnd(std::move(sim), std::move(channel)), tei(t), network_(network) {}

// Commands of the network and responses of the user carry C/R = 1.
std::string LapdFarEnd::address(bool command) const {
  // TEI 64 gives a second octet of 81: the TEI shifted past the extension bit, which is 1.
  return std::string(command == network_ ? "02" : "00") + hexByte(tei << 1 | 1);
}

bool LapdFarEnd::isData(const std::string& hex) const {
  return hex.size() >= 8 && hex.compare(2, 2, hexByte(tei << 1 | 1)) == 0 && (octet(hex, 2) & 1) == 0 &&
         hex.compare(0, 2, "fc") != 0 && hex.compare(0, 2, "fe") != 0;
}

void LapdFarEnd::established() {
  up = true;
  ++period;
  vr_ = vs_ = 0;
  rejected_ = false;
  outstanding_ = -1;
}

void LapdFarEnd::acknowledged(unsigned nr) {
  // Only N(R) one past the outstanding N(S) counts, so 127 is acknowledged by 0; the last entry of
  // own is that message because one is outstanding at a time.
  if (outstanding_ >= 0 && nr == (static_cast<unsigned>(outstanding_) + 1) % 128) {
    ownAcknowledged.push_back(own.size() - 1);
    outstanding_ = -1;
  }
}

void LapdFarEnd::response(unsigned type, bool final) {
  send(address(false) + hexByte(type) + hexByte(vr_ << 1 | (final ? 1 : 0)));
}

void LapdFarEnd::serve() {
  bool ack = false;
  for (const std::string& f : fresh()) {
    if (assignsTei && f.size() == 16 && f.compare(0, 8, "fcff030f") == 0 && f.compare(12, 2, "01") == 0) {
      tei = nextTei++;
      send("feff030f" + f.substr(8, 4) + "02" + hexByte(tei << 1 | 1));
      continue;
    }
    if (f.size() < 6 || f.compare(2, 2, hexByte(tei << 1 | 1)) != 0) continue;
    // A command from the link carries the same C/R bit as a response from this end.
    const bool command = f.compare(0, 2, address(false).substr(0, 2)) == 0;
    const unsigned c = octet(f, 2);
    if ((c & 1) == 0 || (c & 3) == 1) {
      if (f.size() < 8) continue;
      const unsigned o4 = octet(f, 3);
      const bool pf = o4 & 1;
      if (!up) continue;
      acknowledged(o4 >> 1);
      if ((c & 1) == 0) {
        // A busy end drops the frame and leaves vr_ alone, so the link has to send it again.
        if (busy) {
          if (pf) response(0x05, true);
          continue;
        }
        if (c >> 1 == vr_) {
          taken.push_back({f.substr(8), period});
          vr_ = (vr_ + 1) % 128;
          rejected_ = false;
          if (pf) {
            response(0x01, true);
            ack = false;
          } else {
            ack = true;
          }
        } else if (rejectGaps && !rejected_) {
          // One REJ per gap: rejected_ holds back more until an in-sequence frame arrives.
          response(0x09, pf);
          rejected_ = true;
        } else if (pf) {
          response(0x01, true);
        }
        continue;
      }
      // S frame: a poll is answered; its own message sent again when the
      // link asks for it.
      if (command && pf) response(busy ? 0x05 : 0x01, true);
      if (outstanding_ >= 0 && ((c & 0x0c) == 0x08 || (command && pf)))
        send(address(true) + hexByte(static_cast<unsigned>(outstanding_) << 1) + hexByte(vr_ << 1) + own.back());
      continue;
    }
    const bool p = c & 0x10;
    switch (c & ~0x10u) {
      case 0x6f:  // SABME
        send(address(false) + hexByte(0x63 | (p ? 0x10 : 0)));
        established();
        break;
      case 0x43:  // DISC
        send(address(false) + hexByte(0x63 | (p ? 0x10 : 0)));
        up = false;
        break;
      case 0x63:  // UA
        // A UA that answers disc() must not bring the link up.
        if (sabmeSent_) established();
        sabmeSent_ = false;
        break;
      case 0x0f:  // DM
        sabmeSent_ = false;
        up = false;
        break;
      default: break;
    }
  }
  if (ack) {
    if (loseAck)
      loseAck = false;
    else
      response(busy ? 0x05 : 0x01, false);
  }
}

// Until the UA it takes no I frame and acknowledges nothing.
void LapdFarEnd::sabme() {
  up = false;
  sabmeSent_ = true;
  send(address(true) + "7f");
}

void LapdFarEnd::disc() {
  up = false;
  send(address(true) + "53");
}

void LapdFarEnd::removeTei() {
  up = false;
  send("feff030f000006" + hexByte(tei << 1 | 1));
}

void LapdFarEnd::ready() {
  busy = false;
  response(0x01, false);
}

void LapdFarEnd::notReady() {
  busy = true;
  response(0x05, false);
}

void LapdFarEnd::reject() { response(0x09, false); }

bool LapdFarEnd::message(const std::string& body) {
  if (!up || outstanding_ >= 0) return false;
  own.push_back(body);
  outstanding_ = static_cast<int>(vs_);
  send(address(true) + hexByte(vs_ << 1) + hexByte(vr_ << 1) + body);
  vs_ = (vs_ + 1) % 128;
  return true;
}

// ---- SS7

bool Ss7FarEnd::isData(const std::string& hex) const { return hex.size() >= 6 && (octet(hex, 2) & 0x3f) >= 3; }

// Both indicator bits stay 1, and the BSN makes every unit sent an acknowledgement up to
// lastTaken_.
std::string Ss7FarEnd::head() const { return hexByte(0x80 | lastTaken_) + hexByte(0x80 | fsn_); }

void Ss7FarEnd::serve() {
  bool took = false;
  for (const std::string& f : fresh()) {
    if (f.size() < 6) continue;
    const unsigned li = octet(f, 2) & 0x3f;
    const unsigned bsn = octet(f, 0) & 0x7f;
    if (li == 1 || li == 2) {
      const unsigned sf = f.size() >= 8 ? octet(f, 3) & 7 : 0;
      if (sf <= 2) {  // SIO, SIN, SIE: an alignment begins
        up = false;
        // From 127 the next number wraps to 0, the FSN of the first MSU in each direction.
        lastTaken_ = fsn_ = 127;
        unacked_.clear();
        send(head() + "0102");
      } else if (sf == 3) {
        up = false;
      }
      continue;
    }
    if (!up && li == 0) {  // the end of proving
      up = true;
      ++period;
      send(head() + "00");
      continue;
    }
    if (!up) continue;
    // Acknowledged: its own MSUs up to the BSN.
    for (size_t i = 0; i < unacked_.size(); ++i) {
      if (unacked_[i].first != bsn) continue;
      // A BSN confirms everything before it too: with 0, 1 and 2 waiting, BSN 1 removes 0 and 1.
      for (size_t j = 0; j <= i; ++j) ownAcknowledged.push_back(unacked_[j].second);
      unacked_.erase(unacked_.begin(), unacked_.begin() + static_cast<long>(i) + 1);
      break;
    }
    if (li >= 3) {
      const unsigned fsn = octet(f, 1) & 0x7f;
      if (fsn == (lastTaken_ + 1) % 128) {
        taken.push_back({f.substr(6), period});
        lastTaken_ = fsn;
        took = true;
      }
    }
  }
  // Busy, it takes MSUs but acknowledges them only when the spell ends.
  if (took && !withholdAcks && !busy) send(head() + "00");
}

void Ss7FarEnd::status(unsigned sf) {
  if (sf == 5) busy = true;
  if (sf == 3) up = false;
  send(head() + "01" + hexByte(sf));
}

void Ss7FarEnd::fisu() {
  busy = false;
  send(head() + "00");
}

bool Ss7FarEnd::message(const std::string& body) {
  // Six hex digits are three octets, the least an MSU may have, since a length indicator of 1 or 2
  // means a status unit.
  if (!up || body.size() < 6 || body.size() > 2 * 62) return false;
  fsn_ = (fsn_ + 1) % 128;
  own.push_back(body);
  unacked_.push_back({fsn_, own.size() - 1});
  send(head() + hexByte(static_cast<unsigned>(body.size() / 2)) + body);
  return true;
}

}  // namespace systest
