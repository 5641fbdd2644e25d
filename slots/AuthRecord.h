// The records of the dial-up authentication link: what the board's
// authentication program and the modem slots exchange over local TCP. A
// record (`attr`) is kept as its wire bytes; every word is read and written
// big-endian through the accessors, so nothing depends on the host's byte
// order or on casting the buffer. `voauth` and `voacct` are the decoded
// login and accounting bodies; AuthBuffer cuts records out of a byte stream.
#ifndef MOLVANE_SLOTS_AUTHRECORD_H
#define MOLVANE_SLOTS_AUTHRECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace Auth {

// Record types.
enum Type : uint32_t {
  kLogin = 1,
  kAccept = 2,
  kAddress = 3,
  kAccounting = 4,
};

constexpr size_t kHeaderSize = 12;  // length, type, session
constexpr size_t kMaxRecord = 512;
constexpr size_t kLoginSize = 140;
constexpr size_t kAcceptSize = 16;
constexpr size_t kAddressSize = 36;
constexpr size_t kAccountingSize = 64;
// Each text field of a login: ended by a zero byte or by the field's end.
constexpr size_t kTextField = 64;

// The session of no modem: a record carrying it reaches no slot, and a
// reply for it is not sent.
constexpr int32_t kNoSession = -1;
// A DSP modem's session is its modem number (its program's device is
// "/dev/mdmN"). A digital modem's is -2 - K for its interface "hdlcK"
// (K 0..255), below every modem number and kNoSession; its program knows
// the interface from its arguments. kNoSession for any other name.
int32_t InterfaceSession(std::string const& name);

}  // namespace Auth

// One record as it travels: the length word (whole record, itself
// included), the type word, the session word (Auth::InterfaceSession and
// Auth::kNoSession) and the body.
struct attr {
  uint8_t bytes[Auth::kMaxRecord] = {};

  uint32_t length() const { return word(0); }
  uint32_t type() const { return word(4); }
  // The session word as the signed modem number it carries.
  int32_t session() const { return static_cast<int32_t>(word(8)); }

  // Big-endian words at a byte offset (offset + size <= kMaxRecord).
  uint32_t word(size_t offset) const;
  void setWord(size_t offset, uint32_t value);
  // 64-bit value, high word first.
  uint64_t quad(size_t offset) const;
  void setQuad(size_t offset, uint64_t value);

  // A zeroed record with its length, type and session words set.
  static attr Make(uint32_t length, uint32_t type, int32_t session);
};

// Login body: user name and password.
struct voauth {
  std::string username;
  std::string password;

  // Reads a login record (type and length not checked here).
  static voauth Decode(attr const& record);
  // A login record of kLoginSize bytes; texts longer than a field are cut.
  attr Encode(int32_t session) const;
};

// Accounting body.
struct voacct {
  uint64_t octetsOut = 0;
  uint64_t octetsIn = 0;
  uint64_t packetsOut = 0;
  uint64_t packetsIn = 0;
  uint32_t time = 0;  // session time

  static voacct Decode(attr const& record);
  // An accounting record of kAccountingSize bytes, unread bytes zero.
  attr Encode(int32_t session) const;
};

// Addresses sent with an accepted login; addresses are as inet_addr gives
// them (network order in memory), written to the record byte for byte.
struct AuthAddress {
  uint32_t remoteAddr = 0;
  uint32_t netmask = 0;
  uint32_t gateway = 0;
  uint32_t dns = 0;
  uint32_t mtu = 0;

  // The address-parameters record (kAddressSize bytes).
  attr Encode(int32_t session) const;
  // Reads an address-parameters record back.
  static AuthAddress Decode(attr const& record);
};

// The accept record (kAcceptSize bytes, body: the value 1).
attr MakeAuthAccept(int32_t session);

// Cuts records out of a byte stream: read at most missing() bytes into
// space(), then report them with Received(). A record is delivered whole;
// reads never go past the current record, so records that follow stay in
// the stream.
class AuthBuffer {
 public:
  enum class Step {
    More,      // wants more bytes
    Complete,  // record() holds a whole record; the buffer starts again
    Bad,       // the length word is below 12 or above 512
  };

  uint8_t* space() { return record_.bytes + fill_; }
  size_t missing() const { return wanted_ - fill_; }
  Step Received(size_t count);

  attr const& record() const { return record_; }
  // Bytes of the current record received so far.
  size_t fill() const { return fill_; }

 private:
  attr record_;
  size_t fill_ = 0;
  size_t wanted_ = 4;
};

#endif
