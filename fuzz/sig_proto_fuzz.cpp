// RAZU signalling packets from the network: arbitrary bytes through the
// decoder. What decodes must encode again and decode to the same record;
// what fails must leave the record as the result code says. A decoded packet
// then goes through the state mapping, and what the mapping accepts must
// make an "rtpExt" report that the control link can encode. The dump of the
// record stays inside a buffer of a size the input chooses.
//
// Input: byte 0 = dump buffer size (1 to 256); the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/TERM.h"
#include "radio/RazuRadioState.h"
#include "radio/sig_proto.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A full, valid radio state as the controller gives it at creation.
RTPSignalling::RazuRadioState radio() {
  RTPSignalling::RazuRadioState s;
  s.squelch = 1, s.rte = 2, s.standby_state = 0, s.standby_group = 3, s.standby_receiver = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const long dumpSize = long(data[0]) + 1;
  const uint8_t* packet = data + 1;
  const int length = int(size - 1);

  // An exact copy, so that a read past the end shows.
  std::vector<uint8_t> exact(packet, packet + length);
  sig_proto before;
  std::memset(&before, 0x5A, sizeof before);
  sig_proto p = before;
  if (length == 0) {
    const uint8_t none = 0;
    check(sig_proto_unpack(&p, &none, 0) == PROTO_SHORT);
    return 0;
  }
  const int result = sig_proto_unpack(&p, exact.data(), length);
  if (result == PROTO_SHORT) {
    check(std::memcmp(&before, &p, sizeof p) == 0);
    return 0;
  }
  if (result == PROTO_UNCODABLE) {
    sig_proto expected = before;
    expected.type = packet[0];
    check(std::memcmp(&expected, &p, sizeof p) == 0);
    return 0;
  }
  check(result == 0);

  // Encode and decode again: the same record.
  sig_proto decoded;
  sig_proto_init(&decoded);
  check(sig_proto_unpack(&decoded, exact.data(), length) == 0);
  uint8_t buffer[1024];
  const int n = sig_proto_pack(&decoded, buffer, sizeof buffer);
  check(n >= 4 && n <= length + 3 && n % 4 == 0);
  check(std::memcmp(buffer, packet, 4) == 0);
  sig_proto again;
  sig_proto_init(&again);
  check(sig_proto_unpack(&again, buffer, n) == 0);
  check(std::memcmp(&decoded, &again, sizeof again) == 0);

  // The dump stays inside its buffer and ends with a zero byte.
  std::vector<char> text(size_t(dumpSize) + 8, '#');
  const long written = sprintf_sig_proto(text.data(), dumpSize, &decoded, SIG_PROTO_DUMP_NAME);
  check(written >= 0 && written < dumpSize && text[size_t(written)] == '\0');
  for (size_t i = size_t(dumpSize); i < text.size(); ++i) check(text[i] == '#');

  // Through the state mapping to the controller's report.
  RTPSignalling::RazuRadioState event;
  if (RTPSignalling::RazuRadioMapping::DecodeProto(decoded, event) != 0) return 0;
  TERM::RtpRadioRequest request;
  RTPSignalling::RazuRadioMapping::EncodeASN(radio(), event, request);
  std::vector<char> octets;
  ASN1::CoderEnv env;
  check(ASN1::encode(request, &env, std::back_inserter(octets)));
  return 0;
}
