#include "slots/RTPC.h"

#include <algorithm>
#include <cstring>

namespace RTPC {

namespace {

constexpr unsigned kHeader = 4;
constexpr unsigned kSsrc = 4;
// The length field counts 32-bit words less one in 16 bits.
constexpr unsigned kMaxPacket = 4u * 65536u;
constexpr unsigned kMaxText = 255;

constexpr unsigned roundUp4(unsigned n) { return (n + 3u) & ~3u; }

// Zero bytes from used up to the next 32-bit boundary; the new length.
unsigned pad(char* buf, unsigned used) {
  while (used % 4) buf[used++] = 0;
  return used;
}

}  // namespace

void Msg::putSsrc(char* buf) const {
  buf[0] = static_cast<char>(ssrc_ >> 24);
  buf[1] = static_cast<char>(ssrc_ >> 16);
  buf[2] = static_cast<char>(ssrc_ >> 8);
  buf[3] = static_cast<char>(ssrc_);
}

unsigned Msg::encode(char* buf, unsigned size) const {
  if (size < kHeader + kSsrc) return 0;
  size = std::min(size, kMaxPacket);
  unsigned body = encode_body(buf + kHeader, size - kHeader);
  unsigned total = kHeader + body;
  if (body == 0 || total % 4) return 0;
  unsigned words = total / 4 - 1;
  buf[0] = static_cast<char>(0x80 | (count() & 31));
  buf[1] = static_cast<char>(pt());
  buf[2] = static_cast<char>(words >> 8);
  buf[3] = static_cast<char>(words);
  return total;
}

unsigned SDES::encode_body(char* buf, unsigned size) const {
  // The SSRC and the null item that ends the chunk, padded.
  if (size < roundUp4(kSsrc + 1)) return 0;
  putSsrc(buf);
  unsigned used = kSsrc;
  for (Item const& item : items_) {
    unsigned length = static_cast<unsigned>(std::min<size_t>(item.text.size(), kMaxText));
    // This item, then room for the null item and the padding after it.
    if (roundUp4(used + 2 + length + 1) > size) break;
    buf[used++] = static_cast<char>(item.type);
    buf[used++] = static_cast<char>(length);
    std::memcpy(buf + used, item.text.data(), length);
    used += length;
  }
  buf[used++] = 0;
  return pad(buf, used);
}

unsigned BYE::encode_body(char* buf, unsigned size) const {
  if (size < kSsrc) return 0;
  putSsrc(buf);
  // Whole words only, so the padding stays inside too; a reason needs its
  // length byte and at least one byte of text.
  unsigned room = size & ~3u;
  if (reason_.empty() || room < roundUp4(kSsrc + 2)) return kSsrc;
  unsigned length = static_cast<unsigned>(std::min<size_t>({reason_.size(), kMaxText, room - kSsrc - 1}));
  buf[kSsrc] = static_cast<char>(length);
  std::memcpy(buf + kSsrc + 1, reason_.data(), length);
  return pad(buf, kSsrc + 1 + length);
}

}  // namespace RTPC
