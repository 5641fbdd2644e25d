// Arbitrary bytes from the dial-up authentication program, cut into records
// as a connection reads them, in reads of varying sizes. Checks: every
// record delivered has a length of 12 to 512 and is exactly the next bytes
// of the stream; a bad length word stops the stream there; a login, an
// accounting and an address record decode, and encode back to a record that
// decodes to the same values.
//
// Input: byte 0 seeds the read sizes (1 to 64 bytes); the rest is the stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "slots/AuthRecord.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "auth_fuzz: %s\n", what);
    std::abort();
  }
}

void roundTrip(attr const& record) {
  switch (record.type()) {
    case Auth::kLogin: {
      voauth login = voauth::Decode(record);
      check(login.username.size() <= Auth::kTextField && login.password.size() <= Auth::kTextField, "field size");
      check(login.username.find('\0') == std::string::npos, "zero in a text");
      voauth again = voauth::Decode(login.Encode(record.session()));
      check(again.username == login.username && again.password == login.password, "login round trip");
      break;
    }
    case Auth::kAccounting: {
      voacct acct = voacct::Decode(record);
      voacct again = voacct::Decode(acct.Encode(record.session()));
      check(std::memcmp(&again.octetsOut, &acct.octetsOut, 4 * sizeof acct.octetsOut) == 0 && again.time == acct.time,
            "accounting round trip");
      break;
    }
    case Auth::kAddress: {
      AuthAddress address = AuthAddress::Decode(record);
      attr encoded = address.Encode(record.session());
      check(std::memcmp(encoded.bytes + 16, record.bytes + 16, 20) == 0, "address round trip");
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned seed = data[0];
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  AuthBuffer buffer;
  size_t at = 0;
  size_t recordStart = 0;
  while (at < length) {
    seed = seed * 1103515245u + 12345u;
    size_t n = 1 + (seed >> 16) % 64;
    if (n > buffer.missing()) n = buffer.missing();
    if (n > length - at) n = length - at;
    check(n > 0, "nothing wanted");
    std::memcpy(buffer.space(), stream + at, n);
    at += n;
    switch (buffer.Received(n)) {
      case AuthBuffer::Step::More:
        break;
      case AuthBuffer::Step::Bad: {
        uint32_t word = buffer.record().length();
        check(word < Auth::kHeaderSize || word > Auth::kMaxRecord, "good length refused");
        check(at - recordStart == 4, "refused after more than the length word");
        return 0;
      }
      case AuthBuffer::Step::Complete: {
        attr const& record = buffer.record();
        const uint32_t recordLength = record.length();
        check(recordLength >= Auth::kHeaderSize && recordLength <= Auth::kMaxRecord, "length out of range");
        check(at - recordStart == recordLength, "record not cut at its length");
        check(std::memcmp(record.bytes, stream + recordStart, recordLength) == 0, "record bytes differ");
        check(buffer.fill() == 0 && buffer.missing() == 4, "not started again");
        roundTrip(record);
        recordStart = at;
        break;
      }
    }
  }
  return 0;
}
