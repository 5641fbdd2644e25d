// ISDN::LAPD_NT: the TEI manager, frame dispatch and downlink routing.
#include "isdn/LAPD_NT.h"

#include <ostream>

#include "core/Log.h"

namespace ISDN {

namespace {

constexpr unsigned kHead = 4;  // address and control octets of an I frame
constexpr unsigned char kBroadcastTei = 127;
constexpr unsigned char kManagementSapi = 63;
// Automatic assignment hands out 64 to 126; lower values are left to terminals that choose their
// own TEI.
constexpr unsigned char kFirstAutoTei = 64;
constexpr unsigned char kLastAutoTei = 126;
// Compared with octet 3, where the message type stands after the protocol discriminator, the call
// reference length and a call reference of one octet.
constexpr uint8_t kSetup = 0x05;

}  // namespace

LAPD_NT::LAPD_NT() {
  // The users send and deliver through the manager, so each needs the pointer before its first
  // frame.
  for (LAPD_NT_user& u : users_) u.set_lapd(this);
}

// The timer's callback walks the users, so it is stopped before anything is torn down.
LAPD_NT::~LAPD_NT() { check_timer_.reset(); }

void LAPD_NT::set_log(unsigned int level) {
  log_level = level;
  for (LAPD_NT_user& u : users_) u.set_log(level);
}

void LAPD_NT::PutHeader(std::ostream& os) const { os << "LAPD(NT BRI):"; }

void LAPD_NT::local_prepare_head(Packet& p) { p.reserve_head(kHead); }

void LAPD_NT::local_prepare_tail(Packet& p) { p.reserve_tail(0); }

void LAPD_NT::local_activate() {
  if (log_level) Log::debug(*this) << "activate" << std::endl;
  check_all_Tei();
  on_activate();
}

void LAPD_NT::local_deactivate() {
  if (log_level) Log::debug(*this) << "deactivate" << std::endl;
  // Stopped first so that no new identity check begins for users about to be freed.
  check_timer_.reset();
  for (LAPD_NT_user& u : users_) u.unassign();
}

void LAPD_NT::message(Packet& p) {
  if (p.length() <= 3) return;
  if (p[3] == kSetup) {
    ensure_head(p, 3);
    // Each push goes in front of the last, so the octets are written backwards: the frame starts
    // 02 FF 03, that is SAPI 0 as a command, TEI 127, UI.
    p.push(uint8_t{0x03});
    p.push(uint8_t{0xFF});
    p.push(uint8_t{0x02});
    transmit(p);
    return;
  }
  // The message is dropped without notice when no terminal matches or its queue is full; refuses()
  // gives the reason beforehand.
  if (LAPD_NT_user* u = route(p)) u->message(p);
}

LAPD_NT_user* LAPD_NT::route(const Packet& p) {
  for (LAPD_NT_user& u : users_)
    if (u.carries(p)) return &u;
  return nullptr;
}

const char* LAPD_NT::refuses(const Packet& p, bool* full) {
  if (full) *full = false;
  // These tests mirror message() and must change along with it, or the owner is told something
  // else than what happens.
  if (p.length() <= 3) return "no call reference and message type";
  if (p[3] == kSetup) return nullptr;
  const LAPD_NT_user* u = route(p);
  if (!u) return "no terminal with its call reference";
  if (!u->full()) return nullptr;
  if (full) *full = true;
  return "queue full (the terminal holds 128 messages)";
}

void LAPD_NT::receive(Packet& p) {
  if (p.length() <= 2) return;
  const uint8_t a0 = p[0], a1 = p[1];
  // The extension bit must be 0 in the first address octet and 1 in the second; other frames are
  // not valid two-octet addresses.
  if (a0 & 0x01) return;
  if (!(a1 & 0x01)) return;
  const unsigned char tei = static_cast<unsigned char>(a1 >> 1);
  if (tei == kBroadcastTei) {
    // Only UI frames may use the broadcast TEI, as no numbered link exists on it.
    if (p[2] != 0x03) return;
    p.pull(3);
    if ((a0 >> 2) == kManagementSapi)
      on_tei_procedure(p);
    else
      send_to_layer3(p);
    return;
  }
  // A terminal sets C/R to 1 in responses and 0 in commands, the reverse of the network side: for
  // SAPI 0, 0x02 is a response and 0x00 a command.
  const bool response = (a0 & 0x02) != 0;
  p.pull(2);
  if (LAPD_NT_user* u = find_Tei(tei)) {
    u->receive(p, response);
    return;
  }
  // An unknown TEI is adopted while a user is free, and the frame that revealed it is still
  // handled. With all eight taken, the terminal is told to give the TEI up.
  if (LAPD_NT_user* u = find_free_Tei(tei)) {
    if (log_level) Log::debug(*this) << "Warning:recieved packet with unassigned TEI=" << unsigned(tei) << std::endl;
    u->assign();
    u->receive(p, response);
    return;
  }
  if (log_level) Log::debug(*this) << "recieved packet with unassigned TEI=" << unsigned(tei) << ",removed" << std::endl;
  remove_twice(tei);
}

void LAPD_NT::on_tei_procedure(Packet& p) {
  if (p.length() < 5 || p[0] != 0x0F) return;
  // Low octet first, as tx_identity() writes it, so a reference is echoed unchanged: 0x34 0x12
  // reads as 0x1234 and goes back as the same two octets.
  const unsigned short ri = static_cast<unsigned short>(p[1] | p[2] << 8);
  const uint8_t type = p[3];
  const unsigned char ai = static_cast<unsigned char>(p[4] >> 1);
  switch (type) {
    case IdRequest:
      // Ai decides the answer: 0 to 63 is ignored, 64 to 126 is denied because a particular
      // automatic value cannot be asked for, and 127 gets the lowest free one.
      if (ai < kFirstAutoTei) {
        if (log_level) Log::debug(*this) << "recieved identity request with wrong Ai=" << unsigned(ai) << ",ignored" << std::endl;
      } else if (ai < kBroadcastTei) {
        if (log_level) Log::debug(*this) << "recieved identity request with wrong Ai=" << unsigned(ai) << ",denied" << std::endl;
        tx_identity(ri, ai, IdDenied);
      } else if (LAPD_NT_user* u = find_free_Tei(kBroadcastTei)) {
        if (log_level) Log::debug(*this) << "recieved identity request,TEI assigned:" << unsigned(u->tei()) << std::endl;
        // The terminal has to learn its TEI before assign() sends a SABME addressed to it.
        tx_identity(ri, u->tei(), IdAssigned);
        u->assign();
      } else {
        if (log_level) Log::debug(*this) << "recieved identity request, but all TEI values is ussigned" << std::endl;
        tx_identity(ri, kBroadcastTei, IdDenied);
      }
      break;
    case IdVerify:
      if (log_level) Log::debug(*this) << "recieved verify request" << std::endl;
      check_all_Tei();
      break;
    case IdCheckResponse:
      if (ai == kBroadcastTei) {
        if (log_level) Log::debug(*this) << "recieved check response with wrong Ai=" << unsigned(ai) << ",removed" << std::endl;
        remove_twice(ai);
      } else if (LAPD_NT_user* u = find_Tei(ai)) {
        // The first answer ends the check and its Ri is remembered. A later one with a different
        // Ri means two terminals share the TEI, so the link is freed and both are told to drop it;
        // the same Ri again is ignored.
        if (u->check_pending()) {
          if (log_level) Log::debug(*this) << "TEI " << unsigned(ai) << " checked" << std::endl;
          u->assign();
          u->set_check_ri(ri);
        } else if (ri != u->check_ri()) {
          if (log_level)
            Log::debug(*this) << "recieved check response with dublicated Ai=" << unsigned(ai) << ",removed" << std::endl;
          u->unassign();
          remove_twice(ai);
        }
      } else if (LAPD_NT_user* f = find_free_Tei(ai)) {
        if (log_level) Log::debug(*this) << "TEI " << unsigned(ai) << " checked" << std::endl;
        f->assign();
        f->set_check_ri(ri);
      } else {
        if (log_level) Log::debug(*this) << "recieved check response with wrong Ai=" << unsigned(ai) << ",removed" << std::endl;
        remove_twice(ai);
      }
      break;
    default:
      break;
  }
}

void LAPD_NT::tx_identity(unsigned short ri, int ai, unsigned char type) {
  Packet p;
  prepare_head(p);
  // SAPI 63 as a command from the network, TEI 127, UI, then the management entity octet.
  for (uint8_t b : {uint8_t{0xFE}, uint8_t{0xFF}, uint8_t{0x03}, uint8_t{0x0F}}) p.put(b);
  p.put(static_cast<uint8_t>(ri & 0xFF));
  p.put(static_cast<uint8_t>(ri >> 8));
  p.put(type);
  p.put(static_cast<uint8_t>(ai << 1 | 1));
  transmit(p);
}

// The removal gets no acknowledgement, so a second copy covers the loss of the first.
void LAPD_NT::remove_twice(unsigned char tei) {
  tx_identity(0, tei, IdRemove);
  tx_identity(0, tei, IdRemove);
}

LAPD_NT_user* LAPD_NT::find_Tei(unsigned char tei) {
  // A free user may still carry a TEI number, set by find_free_Tei() or left from before, so that
  // number alone does not count as held.
  for (LAPD_NT_user& u : users_)
    if (!u.is_free() && u.tei() == tei) return &u;
  return nullptr;
}

// Only writes the TEI into the user; the user stays free until assign(). A second call before that
// returns the same user and may overwrite the value.
LAPD_NT_user* LAPD_NT::find_free_Tei(unsigned char tei) {
  LAPD_NT_user* free = nullptr;
  for (LAPD_NT_user& u : users_)
    if (u.is_free()) {
      free = &u;
      break;
    }
  if (!free) return nullptr;
  if (tei == kBroadcastTei) {
    for (unsigned t = kFirstAutoTei; t <= kLastAutoTei; ++t)
      if (!find_Tei(static_cast<unsigned char>(t))) {
        free->set_tei(static_cast<unsigned char>(t));
        return free;
      }
    return nullptr;
  }
  free->set_tei(tei);
  return free;
}

void LAPD_NT::check_all_Tei() {
  if (log_level) Log::debug(*this) << "Checking Tei values...." << std::endl;
  check_timer_.reset();
  // Each assigned user starts waiting before the request goes out, so a quick answer already finds
  // its check pending.
  for (LAPD_NT_user& u : users_) u.checking();
  tx_identity(0, kBroadcastTei, IdCheckRequest);
  // Rearms itself through on_check_timer(), which makes the check periodic; the reset above keeps
  // a check asked for in between from leaving two cycles running.
  check_timer_.set(TeiCheck_ms, &LAPD_NT::on_check_timer, this);
}

void LAPD_NT::on_check_timer(Timer*) { check_all_Tei(); }

void LAPD_NT::ensure_head(Packet& p, unsigned len) {
  // Enough room leaves the packet untouched. Otherwise the contents are copied behind kHead
  // octets, so len must not exceed 4.
  if (p._headroom() >= len) return;
  Packet fresh;
  fresh.reserve_head(kHead);
  fresh.put(p);
  p = fresh;
}

}  // namespace ISDN
