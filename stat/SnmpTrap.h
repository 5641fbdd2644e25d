// SnmpTrap: encodes one SNMPv2c trap (an SNMP message of version 1 carrying
// an SNMPv2-Trap-PDU, BER) into the fixed buffer of a trap_context:
//
//   trap_context t;
//   snmp_session_seed(&t, seed);
//   trap_init(&t, nullptr);              // community "varnok"
//   trap_pack_begin(&t);
//   trap_pack_add(&t, sysUpTime, 9, tagTimeTicks, &ticks, 4);   // then the rest
//   trap_pack_end(&t);                   // t.buffer, t.message_length
//
// Nothing is sent and nothing is logged: the calls give 0 or -1, the builders
// the position after what they wrote or null when it does not fit (the space
// left is then unchanged). Object identifiers are arrays of 32-bit
// sub-identifiers. A context holds positions into its own buffer: it is not
// copied once begun.
#ifndef MOLVANE_STAT_SNMPTRAP_H
#define MOLVANE_STAT_SNMPTRAP_H

#include <cstdint>

namespace SnmpTrap {

// Value types of a variable binding, and the tags the message is built of.
constexpr std::uint8_t tagInteger = 0x02;
constexpr std::uint8_t tagBitString = 0x03;
constexpr std::uint8_t tagOctetString = 0x04;
constexpr std::uint8_t tagNull = 0x05;
constexpr std::uint8_t tagObjectId = 0x06;
constexpr std::uint8_t tagSequence = 0x30;
constexpr std::uint8_t tagIpAddress = 0x40;
constexpr std::uint8_t tagCounter32 = 0x41;
constexpr std::uint8_t tagGauge32 = 0x42;
constexpr std::uint8_t tagTimeTicks = 0x43;
constexpr std::uint8_t tagOpaque = 0x44;
constexpr std::uint8_t tagNsapAddress = 0x45;
constexpr std::uint8_t tagCounter64 = 0x46;
constexpr std::uint8_t tagUInteger32 = 0x47;
constexpr std::uint8_t tagTrapPdu = 0xA7;

constexpr std::uint32_t trapBufferSize = 2048;
constexpr int communitySize = 31;
// Sub-identifiers of one object identifier, at most.
constexpr std::uint32_t maxOidLength = 128;

enum TrapState : std::uint32_t { trapInitialised = 0, trapBegun = 1, trapBindingsAdded = 2, trapEnded = 3 };

struct trap_settings {
  char community[communitySize];  // NUL-terminated
};

struct trap_context {
  std::int32_t version;
  std::uint32_t pdu_tag;
  std::int32_t request_id;
  std::int32_t error_status;
  std::int32_t error_index;
  char community[communitySize];  // NUL-terminated
  std::uint32_t state;
  std::uint8_t buffer[trapBufferSize];
  std::uint32_t space_left;
  std::uint32_t message_length;  // 0 until trap_pack_end
  std::uint8_t* message_start;   // after the message header
  std::uint8_t* pdu_header;
  std::uint8_t* pdu_start;
  std::uint8_t* bindings_header;
  std::uint8_t* bindings_start;
  std::uint8_t* position;  // where the next byte goes
};

// The request id that trap_init scrambles. 0; a null context is ignored.
int snmp_session_seed(trap_context* t, std::uint32_t seed);
// Starts a message: the next request id, the community of the settings (or
// "varnok" without them), an empty buffer. 0; a null context is ignored.
int trap_init(trap_context* t, trap_settings const* settings);
// Writes the message, PDU and binding-list headers: 0, or -1 when the
// context is not fresh from trap_init or the headers do not fit.
int trap_pack_begin(trap_context* t);
// Adds one binding; value_length is in bytes (4 for the 32-bit types, 4 per
// sub-identifier for an object identifier). -1 out of order, for a refused
// value or when it does not fit; the message then stays as it was and can
// still be ended.
int trap_pack_add(trap_context* t, std::uint32_t const* oid, std::uint32_t oid_count, std::uint8_t type,
                  void const* value, std::uint32_t value_length);
// Fills in the lengths; message_length is then the size of the message.
int trap_pack_end(trap_context* t);

// Hundredths of a second since boot, for a TimeTicks value.
std::uint32_t get_uptime();

// Reads "1.3.6.1..." into out, at most max sub-identifiers (of the first 127
// characters); returns how many. A piece that is not a decimal number of at
// most 32 bits ends the reading.
int parse_oid(std::uint32_t* out, int max, char const* text);

// True when position is null or fewer than needed bytes are left.
bool _asn_build_header_check(std::uint8_t const* position, std::uint32_t space, std::uint32_t needed);
// A length: short form up to 127, 0x81 and one byte up to 255, else 0x82
// and two bytes (at most 65535).
std::uint8_t* asn_build_length(std::uint8_t* position, std::uint32_t& space, std::uint32_t length);
// Type byte and length.
std::uint8_t* asn_build_header(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                               std::uint32_t length);
// Type byte and a length always in the long form 0x82, high byte, low byte.
std::uint8_t* asn_build_sequence(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                 std::uint32_t length);
// Shortest two's complement, 1 to 4 bytes.
std::uint8_t* asn_build_int(std::uint8_t* position, std::uint32_t& space, std::uint8_t type, std::int32_t value);
// Shortest form with a leading zero byte when the top bit is set, 1 to 5 bytes.
std::uint8_t* asn_build_unsigned_int(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                     std::uint32_t value);
// The bytes as they are; a null value gives length zero bytes.
std::uint8_t* asn_build_string(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                               std::uint8_t const* value, std::uint32_t length);
// The bytes as they are (the unused-bits count first); refused empty or null.
std::uint8_t* asn_build_bitstring(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                                  std::uint8_t const* value, std::uint32_t length);
std::uint8_t* asn_build_null(std::uint8_t* position, std::uint32_t& space, std::uint8_t type);
// The first two arcs as one sub-identifier 40 x first + second (first at
// most 2; second at most 39 under a first of 0 or 1), each in base 128.
std::uint8_t* asn_build_objid(std::uint8_t* position, std::uint32_t& space, std::uint8_t type,
                              std::uint32_t const* oid, std::uint32_t oid_count);
// One variable binding: SEQUENCE (long-form length) of the name and the value.
std::uint8_t* snmp_build_var_op(std::uint8_t* position, std::uint32_t const* oid, std::uint32_t oid_count,
                                std::uint8_t type, std::uint32_t value_length, void const* value,
                                std::uint32_t& space);

}  // namespace SnmpTrap

#endif
