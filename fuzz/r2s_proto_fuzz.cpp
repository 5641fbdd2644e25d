// ED-137 header extensions from the network: arbitrary bytes through the
// decoder of either direction. What decodes must encode again and decode to
// the same record; what is cut short keeps at most 16 features.
//
// Input: byte 0 bit 0 = direction (1 Rx, 0 Tx); the rest is the extension.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "radio/r2s_proto.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int unpack(bool rx, r2s_proto& p, const uint8_t* bytes, int length) {
  r2s_proto_init(&p, 0);
  return rx ? r2s_proto_unpack_rx(&p, bytes, length) : r2s_proto_unpack_tx(&p, bytes, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool rx = data[0] & 1;
  // An exact copy, so that a read past the end shows.
  std::vector<uint8_t> exact(data + 1, data + size);
  const int length = int(exact.size());

  r2s_proto p;
  if (length == 0) {
    const uint8_t none = 0;
    check(unpack(rx, p, &none, 0) == PROTO_SHORT);
    return 0;
  }
  const int result = unpack(rx, p, exact.data(), length);
  check(p.additional_count <= R2S_PROTO_MAX_ADDITIONALS);
  if (result != 0) {
    check(result == PROTO_SHORT);
    return 0;
  }
  check(p.type == (rx ? R2S_PROTO_TYPE_RX : R2S_PROTO_TYPE_TX));

  // Encode and decode again: the same record, the same header bits.
  uint8_t buffer[1024];
  const int n = r2s_proto_pack(&p, buffer, sizeof buffer);
  check(n >= 2 && n <= 2 + 16 * 13);
  check((buffer[0] & (rx ? 0xFF : 0xEF)) == (exact[0] & (rx ? 0xFF : 0xEF)));
  check((buffer[1] & (rx ? 0xF8 : 0xF0)) == (exact[1] & (rx ? 0xF8 : 0xF0)));
  r2s_proto again;
  check(unpack(rx, again, buffer, n) == 0);
  check(std::memcmp(&p, &again, sizeof p) == 0);
  check(cmp_r2s_proto_source(&p, &again) == 0);
  return 0;
}
