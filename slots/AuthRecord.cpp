/*
 * Turns logins, accounting counts and addresses into fixed-size records and back, and finds where
 * one record ends in a byte stream. Encoding starts from attr::Make, which zeroes the bytes and
 * writes the 12-byte header, then fills in the body at fixed offsets that the matching Decode
 * reads again. Decode looks at neither type nor length, so the caller must choose the right one
 * for a record that AuthBuffer reported complete.
 */
#include "slots/AuthRecord.h"

#include <cstring>

#include "hardware/HdlcInterface.h"

namespace {

// Text of a field: up to its first zero byte or its end.
std::string field(attr const& record, size_t offset) {
  const uint8_t* begin = record.bytes + offset;
  const void* zero = std::memchr(begin, 0, Auth::kTextField);
  size_t size = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - begin) : Auth::kTextField;
  return std::string(reinterpret_cast<const char*>(begin), size);
}

// Writes no terminator: the rest of the field is zero because Make zeroed the record. A text of 64
// bytes or more fills the field completely, and field() then stops at the field's end.
void setField(attr& record, size_t offset, std::string const& text) {
  std::memcpy(record.bytes + offset, text.data(), text.size() < Auth::kTextField ? text.size() : Auth::kTextField);
}

// Copies the value as it lies in memory; going through setWord would swap the bytes on a
// little-endian host.
void setRaw(attr& record, size_t offset, uint32_t networkOrder) {
  std::memcpy(record.bytes + offset, &networkOrder, sizeof networkOrder);
}

uint32_t raw(attr const& record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, record.bytes + offset, sizeof value);
  return value;
}

}  // namespace

// At most three digits get through, so k cannot overflow before the range test. With the prefix
// "hdlc", "hdlc7" gives -9 and "hdlc255" gives -257, while "hdlc", "hdlc07" and "hdlc256" give
// kNoSession; refusing leading zeros leaves one spelling per session.
int32_t Auth::InterfaceSession(std::string const& name) {
  size_t const prefix = std::strlen(HdlcIf::kNamePrefix);
  if (name.compare(0, prefix, HdlcIf::kNamePrefix) != 0 || name.size() == prefix || name.size() > prefix + 3)
    return kNoSession;
  int k = 0;
  for (size_t i = prefix; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return kNoSession;
    k = k * 10 + (name[i] - '0');
  }
  if (k > 255 || (name[prefix] == '0' && name.size() > prefix + 1)) return kNoSession;
  return -2 - k;
}

uint32_t attr::word(size_t offset) const {
  const uint8_t* p = bytes + offset;
  // Widened before the shift, because a byte of 0x80 or more moved up 24 bits would not fit a
  // signed int.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

void attr::setWord(size_t offset, uint32_t value) {
  uint8_t* p = bytes + offset;
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

uint64_t attr::quad(size_t offset) const {
  return static_cast<uint64_t>(word(offset)) << 32 | word(offset + 4);
}

void attr::setQuad(size_t offset, uint64_t value) {
  setWord(offset, static_cast<uint32_t>(value >> 32));
  setWord(offset + 4, static_cast<uint32_t>(value));
}

attr attr::Make(uint32_t length, uint32_t type, int32_t session) {
  attr record;
  record.setWord(0, length);
  record.setWord(4, type);
  record.setWord(8, static_cast<uint32_t>(session));
  return record;
}

voauth voauth::Decode(attr const& record) {
  voauth login;
  login.username = field(record, 12);
  login.password = field(record, 12 + Auth::kTextField);
  return login;
}

attr voauth::Encode(int32_t session) const {
  attr record = attr::Make(Auth::kLoginSize, Auth::kLogin, session);
  setField(record, 12, username);
  setField(record, 12 + Auth::kTextField, password);
  return record;
}

voacct voacct::Decode(attr const& record) {
  voacct acct;
  acct.octetsOut = record.quad(24);
  acct.octetsIn = record.quad(32);
  acct.packetsOut = record.quad(40);
  acct.packetsIn = record.quad(48);
  acct.time = record.word(56);
  return acct;
}

attr voacct::Encode(int32_t session) const {
  attr record = attr::Make(Auth::kAccountingSize, Auth::kAccounting, session);
  record.setQuad(24, octetsOut);
  record.setQuad(32, octetsIn);
  record.setQuad(40, packetsOut);
  record.setQuad(48, packetsIn);
  record.setWord(56, time);
  return record;
}

attr AuthAddress::Encode(int32_t session) const {
  attr record = attr::Make(Auth::kAddressSize, Auth::kAddress, session);
  record.setWord(12, 0);
  setRaw(record, 16, remoteAddr);
  setRaw(record, 20, netmask);
  setRaw(record, 24, gateway);
  setRaw(record, 28, dns);
  record.setWord(32, mtu);
  return record;
}

AuthAddress AuthAddress::Decode(attr const& record) {
  AuthAddress address;
  address.remoteAddr = raw(record, 16);
  address.netmask = raw(record, 20);
  address.gateway = raw(record, 24);
  address.dns = raw(record, 28);
  address.mtu = record.word(32);
  return address;
}

attr MakeAuthAccept(int32_t session) {
  attr record = attr::Make(Auth::kAcceptSize, Auth::kAccept, session);
  record.setWord(12, 1);
  return record;
}

// For a 16-byte accept record the first 4 bytes give the length, wanted_ becomes 16 and the answer
// is More; 12 further bytes give Complete. Complete and Bad reset only the counters, so record()
// must be read before the next bytes overwrite it.
AuthBuffer::Step AuthBuffer::Received(size_t count) {
  fill_ += count;
  if (fill_ < wanted_) return Step::More;
  const uint32_t length = record_.length();
  // Shorter than its own header, or longer than the buffer.
  if (length < Auth::kHeaderSize || length > Auth::kMaxRecord) {
    fill_ = 0;
    wanted_ = 4;
    return Step::Bad;
  }
  if (fill_ >= length) {
    fill_ = 0;
    wanted_ = 4;
    return Step::Complete;
  }
  wanted_ = length;
  return Step::More;
}
