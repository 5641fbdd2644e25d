/*
 * Builds the message front to back in the context's buffer. BER puts a length before its content,
 * so the message, PDU and binding-list headers are first written with length 0 and filled in by
 * trap_pack_end(). The state field enforces the order trap_init(), trap_pack_begin(), any number
 * of trap_pack_add(), trap_pack_end(). Below them, the asn_build functions take a position and the
 * space left, check the fit before writing, and return the next position. They refuse a null
 * position, so a failure passes through a chain of calls and one check at its end is enough.
 */
#include "stat/SnmpTrap.h"

#include <time.h>

#include <cstring>

namespace SnmpTrap {

namespace {

char const defaultCommunity[] = "varnok";

// Size of the length field itself: 127 takes 1 byte, 200 takes 2 (81 C8), 300 takes 3 (82 01 2C).
// Callers refuse anything above 0xFFFF.
std::uint32_t lengthSize(std::uint32_t length) { return length < 0x80 ? 1 : length <= 0xFF ? 2 : 3; }

// Bytes of a sub-identifier in base 128.
std::uint32_t subidSize(std::uint64_t subid) {
  // Starts at 1 because a zero still takes one byte.
  std::uint32_t n = 1;
  while (subid >>= 7) ++n;
  return n;
}

// Seven bits to a byte, highest group first, with the top bit set on all but the last byte: 840 is
// 6 x 128 + 72 and becomes 86 48.
std::uint8_t* putSubid(std::uint8_t* p, std::uint64_t subid) {
  for (std::uint32_t i = subidSize(subid); i-- > 0;)
    *p++ = static_cast<std::uint8_t>(((subid >> (7 * i)) & 0x7F) | (i ? 0x80 : 0));
  return p;
}

// The bytes of value from the top, n of them.
std::uint8_t* putBigEndian(std::uint8_t* p, std::uint32_t value, std::uint32_t n) {
  while (n-- > 0) *p++ = static_cast<std::uint8_t>(n < 4 ? value >> (8 * n) : 0);
  return p;
}

std::uint32_t used(std::uint8_t const* from, std::uint8_t const* to) { return static_cast<std::uint32_t>(to - from); }

// Writes a long-form length over the placeholder of a header written by
// asn_build_sequence.
bool fillSequence(std::uint8_t* header, std::uint8_t type, std::uint32_t length) {
  // A local count, since these four bytes were taken off the real space when the placeholder was
  // written.
  std::uint32_t space = 4;
  return asn_build_sequence(header, space, type, length) != nullptr;
}

}  // namespace

int snmp_session_seed(trap_context* t, std::uint32_t seed) {
  if (t) t->request_id = static_cast<std::int32_t>(seed);
  return 0;
}

// request_id must hold a value before this call, from snmp_session_seed() or an earlier message,
// because the new id is computed from it.
int trap_init(trap_context* t, trap_settings const* settings) {
  if (!t) return 0;
  std::uint32_t id = static_cast<std::uint32_t>(t->request_id);
  // The mask keeps the id non-negative as a signed 32-bit integer, and the low bit keeps it from
  // being zero. A seed of 1 gives 1841882, which becomes 1841883.
  id = ((id * 850009u + 991873u) & 0x7FFFFFFFu) | 1u;
  t->version = 1;
  t->pdu_tag = tagTrapPdu;
  t->request_id = static_cast<std::int32_t>(id);
  t->error_status = 0;
  t->error_index = 0;
  std::memset(t->community, 0, sizeof t->community);
  char const* community = settings ? settings->community : defaultCommunity;
  // Copies at most 30 characters over the zeroed field, so the last byte stays NUL and a longer
  // community is cut.
  std::memcpy(t->community, community, ::strnlen(community, communitySize - 1));
  std::memset(t->buffer, 0, sizeof t->buffer);
  t->space_left = trapBufferSize;
  t->message_length = 0;
  t->state = trapInitialised;
  // Null positions let trap_pack_add() and trap_pack_end() refuse a context whose
  // trap_pack_begin() failed halfway, as the state is already trapBegun by then.
  t->message_start = t->pdu_header = t->pdu_start = t->bindings_header = t->bindings_start = t->position = nullptr;
  return 0;
}

int trap_pack_begin(trap_context* t) {
  if (!t || t->state != trapInitialised) return -1;
  t->state = trapBegun;
  std::uint8_t* p = asn_build_sequence(t->buffer, t->space_left, tagSequence, 0);
  if (!p) return -1;
  t->message_start = p;
  p = asn_build_int(p, t->space_left, tagInteger, t->version);
  p = asn_build_string(p, t->space_left, tagOctetString, reinterpret_cast<std::uint8_t const*>(t->community),
                       static_cast<std::uint32_t>(::strnlen(t->community, sizeof t->community)));
  if (!p) return -1;
  // With the community "varnok" this is offset 15: 4 bytes of message header, 3 for the version
  // and 8 for the string.
  t->pdu_header = p;
  p = asn_build_sequence(p, t->space_left, static_cast<std::uint8_t>(t->pdu_tag), 0);
  if (!p) return -1;
  t->pdu_start = p;
  p = asn_build_int(p, t->space_left, tagInteger, t->request_id);
  p = asn_build_int(p, t->space_left, tagInteger, t->error_status);
  p = asn_build_int(p, t->space_left, tagInteger, t->error_index);
  if (!p) return -1;
  t->bindings_header = p;
  p = asn_build_sequence(p, t->space_left, tagSequence, 0);
  if (!p) return -1;
  t->bindings_start = t->position = p;
  return 0;
}

int trap_pack_add(trap_context* t, std::uint32_t const* oid, std::uint32_t oid_count, std::uint8_t type,
                  void const* value, std::uint32_t value_length) {
  if (!t || (t->state != trapBegun && t->state != trapBindingsAdded) || !t->position) return -1;
  // On failure neither position nor space_left has moved. Bytes of a half-built binding may lie
  // beyond position, where the next binding overwrites them or message_length leaves them out.
  std::uint8_t* p = snmp_build_var_op(t->position, oid, oid_count, type, value_length, value, t->space_left);
  if (!p) return -1;
  t->position = p;
  t->state = trapBindingsAdded;
  return 0;
}

int trap_pack_end(trap_context* t) {
  if (!t || (t->state != trapBegun && t->state != trapBindingsAdded)) return -1;
  if (!t->message_start || !t->pdu_header || !t->pdu_start || !t->bindings_header || !t->bindings_start ||
      !t->position)
    return -1;
  // The three parts all end at position, so each length is the distance from the end of its own
  // header. For seed 0, the default community and no bindings the lengths are 0, 15 and 30, and
  // message_length, which includes the outer header, is 34.
  if (!fillSequence(t->bindings_header, tagSequence, used(t->bindings_start, t->position)) ||
      !fillSequence(t->pdu_header, static_cast<std::uint8_t>(t->pdu_tag), used(t->pdu_start, t->position)) ||
      !fillSequence(t->buffer, tagSequence, used(t->message_start, t->position)))
    return -1;
  t->message_length = used(t->buffer, t->position);
  t->state = trapEnded;
  return 0;
}

// One clock for both parts: the seconds and their fraction can't disagree,
// and the count never steps back with the time of day.
std::uint32_t get_uptime() {
  // Zeroed first, so a failing clock call gives 0.
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  // 12.345 seconds give 1200 + 34 = 1234. The cast wraps the count to 0 after 2^32 hundredths,
  // about 497 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 100u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 10000000u);
}

int parse_oid(std::uint32_t* out, int max, char const* text) {
  if (!out || !text || max < 1) return 0;
  char copy[128] = {};
  std::strncpy(copy, text, sizeof copy - 1);
  int count = 0;
  char const* p = copy;
  while (*p && count < max) {
    // Dots are merely skipped, so a leading dot or a doubled one does no harm: ".1.3" and "1..3"
    // both give 1, 3.
    if (*p == '.') {
      ++p;
      continue;
    }
    std::uint64_t subid = 0;
    char const* start = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
      subid = subid * 10 + static_cast<unsigned>(*p - '0');
      // Tested after every digit, which also keeps the 64-bit sum from overflowing on a long run
      // of digits.
      if (subid > 0xFFFFFFFFu) return count;
    }
    // The piece that breaks the rule is dropped whole: "1.3x" returns 1, not 2.
    if (p == start || (*p && *p != '.')) return count;
    out[count++] = static_cast<std::uint32_t>(subid);
  }
  return count;
}

// True means refuse. Callers ask for the full size of what they are about to write, so that
// nothing is written and space stays unchanged on failure.
bool _asn_build_header_check(std::uint8_t const* position, std::uint32_t space, std::uint32_t needed) {
  return !position || space < needed;
}

std::uint8_t* asn_build_length(std::uint8_t* position, std::uint32_t& space, std::uint32_t length) {
  std::uint32_t const n = lengthSize(length);
  if (length > 0xFFFF || _asn_build_header_check(position, space, n)) return nullptr;
  if (n == 2)
    *position++ = 0x81;
  else if (n == 3)
    *position++ = 0x82;
  space -= n;
  return putBigEndian(position, length, n == 1 ? 1 : n - 1);
}

std::uint8_t* asn_build_header(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                               std::uint32_t length) {
  // Checks type and length together; otherwise the type byte could be written and charged before
  // asn_build_length() refused.
  if (length > 0xFFFF || _asn_build_header_check(position, space, 1 + lengthSize(length))) return nullptr;
  *position++ = type;
  --space;
  return asn_build_length(position, space, length);
}

std::uint8_t* asn_build_sequence(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                 std::uint32_t length) {
  // Always four bytes, even for a short length, so that fillSequence() can later replace the
  // length without moving the content behind it.
  if (length > 0xFFFF || _asn_build_header_check(position, space, 4)) return nullptr;
  *position++ = type;
  *position++ = 0x82;
  space -= 4;
  return putBigEndian(position, length, 2);
}

std::uint8_t* asn_build_int(std::uint8_t* position, std::uint32_t& space, std::uint8_t type, std::int32_t value) {
  std::uint32_t const u = static_cast<std::uint32_t>(value);
  std::uint32_t n = 4;
  // Drop a top byte while the nine top bits are all equal.
  while (n > 1) {
    // Nine equal bits mean that the top byte only repeats the sign bit below it. 128 stops at two
    // bytes (00 80), because a lone 80 would read as -128; -1 shrinks to the single byte FF.
    std::uint32_t const top9 = (u >> (8 * n - 9)) & 0x1FF;
    if (top9 != 0 && top9 != 0x1FF) break;
    --n;
  }
  // Covers type, one length byte and content, so the header call below cannot fail and its result
  // needs no test.
  if (_asn_build_header_check(position, space, 2 + n)) return nullptr;
  position = asn_build_header(position, space, type, n);
  space -= n;
  return putBigEndian(position, u, n);
}

std::uint8_t* asn_build_unsigned_int(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                     std::uint32_t value) {
  std::uint32_t n = 1;
  while (n < 4 && (value >> (8 * n)) != 0) ++n;
  if (value >> (8 * n - 1)) ++n;  // top bit set: a leading zero byte
  if (_asn_build_header_check(position, space, 2 + n)) return nullptr;
  position = asn_build_header(position, space, type, n);
  space -= n;
  // For 0xFFFFFFFF n is 5; putBigEndian() writes the extra top byte as zero instead of shifting by
  // 32, which is undefined for a 32-bit value.
  return putBigEndian(position, value, n);
}

std::uint8_t* asn_build_string(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                               std::uint8_t const* value, std::uint32_t length) {
  // The limit on length comes first, which keeps the sum in the second test from overflowing.
  if (length > 0xFFFF || _asn_build_header_check(position, space, 1 + lengthSize(length) + length))
    return nullptr;
  position = asn_build_header(position, space, type, length);
  if (value)
    std::memcpy(position, value, length);
  else
    std::memset(position, 0, length);
  // asn_build_header() has already taken its own bytes off space; only the content remains to be
  // charged.
  space -= length;
  return position + length;
}

std::uint8_t* asn_build_bitstring(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                  std::uint8_t const* value, std::uint32_t length) {
  if (!value || length == 0) return nullptr;
  return asn_build_string(position, space, type, value, length);
}

std::uint8_t* asn_build_null(std::uint8_t* position, std::uint32_t& space, std::uint8_t type) {
  return asn_build_header(position, space, type, 0);
}

std::uint8_t* asn_build_objid(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                              std::uint32_t const* oid, std::uint32_t oid_count) {
  if (oid_count > maxOidLength || (oid_count > 0 && !oid)) return nullptr;
  // The first encoded sub-identifier joins the first two arcs; 2.x may take
  // it past 32 bits.
  std::uint64_t first = 0;
  // 1.3 becomes 40 + 3 = 43, the single byte 2B. With one arc only 40 times that arc is encoded,
  // and an empty identifier gives one zero byte.
  if (oid_count >= 1) {
    if (oid[0] > 2) return nullptr;
    first = 40u * oid[0];
  }
  if (oid_count >= 2) {
    if (oid[0] < 2 && oid[1] > 39) return nullptr;
    first += oid[1];
  }
  // The length stands before the content, so the arcs are sized in a first pass and written in a
  // second. Both rely on subidSize() and so agree.
  std::uint32_t length = subidSize(first);
  for (std::uint32_t i = 2; i < oid_count; ++i) length += subidSize(oid[i]);
  if (_asn_build_header_check(position, space, 1 + lengthSize(length) + length)) return nullptr;
  position = asn_build_header(position, space, type, length);
  position = putSubid(position, first);
  for (std::uint32_t i = 2; i < oid_count; ++i) position = putSubid(position, oid[i]);
  space -= length;
  return position;
}

std::uint8_t* snmp_build_var_op(std::uint8_t* position, std::uint32_t const* oid, std::uint32_t oid_count,
                                std::uint8_t type, std::uint32_t value_length, void const* value,
                                std::uint32_t& space) {
  if (_asn_build_header_check(position, space, 4)) return nullptr;
  std::uint8_t* const header = position;
  // Works on a copy of the space, less four bytes for the header, and stores it back only on
  // success; a refusal at any step leaves the caller's count as it was.
  std::uint32_t left = space - 4;
  std::uint8_t* p = asn_build_objid(position + 4, left, tagObjectId, oid, oid_count);
  if (!p) return nullptr;
  std::uint8_t const* bytes = static_cast<std::uint8_t const*>(value);
  switch (type) {
    case tagInteger: {
      if (!value || value_length != 4) return nullptr;
      std::int32_t v;
      // Copied rather than read through a cast, so the caller's value may have any alignment. It
      // is taken in the byte order of the machine.
      std::memcpy(&v, value, 4);
      p = asn_build_int(p, left, type, v);
      break;
    }
    case tagBitString:
      p = asn_build_bitstring(p, left, type, bytes, value_length);
      break;
    case tagOctetString:
    case tagIpAddress:
    case tagOpaque:
    case tagNsapAddress:
      p = asn_build_string(p, left, type, bytes, value_length);
      break;
    case tagNull:
      p = asn_build_null(p, left, type);
      break;
    case tagObjectId:
      // Unlike the integers, the identifier is read in place, so value must point to an aligned
      // array of 32-bit sub-identifiers. The byte length is turned into a count here.
      p = asn_build_objid(p, left, type, static_cast<std::uint32_t const*>(value), value_length / 4);
      break;
    case tagCounter32:
    case tagGauge32:
    case tagTimeTicks:
    case tagUInteger32: {
      if (!value || value_length != 4) return nullptr;
      std::uint32_t v;
      std::memcpy(&v, value, 4);
      p = asn_build_unsigned_int(p, left, type, v);
      break;
    }
    default:
      return nullptr;
  }
  // The name 1.3.6.1.2.1.1.3.0 takes 10 bytes and a TimeTicks value of 1234 takes 4 (43 02 04 D2),
  // so the length filled in is 14 and the binding occupies 18 bytes.
  if (!p || !fillSequence(header, tagSequence, used(header + 4, p))) return nullptr;
  space = left;
  return p;
}

}  // namespace SnmpTrap
