/*
 * Converts between an r2s_proto record and the bytes of a radio header extension. A caller sets a
 * header, appends features with the add functions and packs; unpacking does the reverse and fills
 * the same array through nextAdditional. Both directions share one pack and one unpack, steered by
 * an rx flag, because a feature type number means different things towards and from the radio. Tx
 * and Rx headers overlay each other in a union, so the header setter and the encoder used must
 * name the same direction.
 */
#include "radio/r2s_proto.h"

#include <cstring>

namespace {

// Feature type/length bytes on the wire.
constexpr unsigned char kRxSqi = 0x11;
// Each constant joins a feature type in the high four bits with its value length in the low four,
// so 0x34 is type 3 with four value bytes, five bytes in all. getAdditional tests the same pairs
// as plain numbers and has to change with them.
constexpr unsigned char kRxRrcShort = 0x31;
constexpr unsigned char kRxRrcLong = 0x34;
constexpr unsigned char kRxMam = 0x4C;
constexpr unsigned char kTxTimeDelay = 0x21;
constexpr unsigned char kTxRrc = 0x31;
constexpr unsigned char kTxRrm = 0x43;

// Takes the next free entry and counts it at once; null when 16 are stored. Clearing the entry
// matters when the array is reused after r2s_proto_reset_additionals, which drops only the count,
// and it leaves 0 in fields the wire does not carry. p itself must not be null.
r2s_proto_additional* nextAdditional(r2s_proto* p, uint32_t kind) {
  if (p->additional_count >= R2S_PROTO_MAX_ADDITIONALS) return nullptr;
  r2s_proto_additional* a = &p->additional[p->additional_count++];
  std::memset(a, 0, sizeof *a);
  a->kind = kind;
  return a;
}

unsigned char bit(uint32_t v, int at) { return static_cast<unsigned char>((v & 1) << at); }

unsigned char flagsByte(uint32_t f1, uint32_t f2, uint32_t f3, uint32_t f4, uint32_t f5, uint32_t f6, uint32_t f7,
                        uint32_t f8) {
  return bit(f1, 7) | bit(f2, 6) | bit(f3, 5) | bit(f4, 4) | bit(f5, 3) | bit(f6, 2) | bit(f7, 1) | bit(f8, 0);
}

template <typename Flags>
void readFlags(unsigned char b, Flags& r) {
  r.f1 = (b >> 7) & 1;
  r.f2 = (b >> 6) & 1;
  r.f3 = (b >> 5) & 1;
  r.f4 = (b >> 4) & 1;
  r.f5 = (b >> 3) & 1;
  r.f6 = (b >> 2) & 1;
  r.f7 = (b >> 1) & 1;
  r.f8 = b & 1;
}

// A flag bit and a 23-bit value in three bytes.
void putFlagged23(unsigned char* at, uint32_t flag, uint32_t value) {
  // Flag 1 with value 0x012345 becomes 0x81 0x23 0x45. Value bits above the 23rd are dropped and
  // cannot reach the flag.
  at[0] = bit(flag, 7) | static_cast<unsigned char>((value >> 16) & 0x7F);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value);
}

void getFlagged23(const unsigned char* at, uint32_t& flag, uint32_t& value) {
  flag = at[0] >> 7;
  value = (uint32_t(at[0] & 0x7F) << 16) | (uint32_t(at[1]) << 8) | at[2];
}

// The two header bytes; the Tx header leaves SQU and SCT zero.
void putHeader(const r2s_proto& p, bool rx, unsigned char* out) {
  uint32_t ptt_type, ptt_id, mute, summation, squ = 0, sct = 0;
  if (rx) {
    ptt_type = p.rx.ptt_type, squ = p.rx.squ, ptt_id = p.rx.ptt_id, mute = p.rx.ptt_mute;
    summation = p.rx.ptt_summation, sct = p.rx.sct;
  } else {
    ptt_type = p.tx.ptt_type, ptt_id = p.tx.ptt_id, mute = p.tx.ptt_mute, summation = p.tx.ptt_summation;
  }
  // The six bits of the PTT id straddle the bytes: id 45 gives 11 in the low half of byte 0 and 1
  // in the top two bits of byte 1. With PTT type 1, SQU 1 and the rest zero that makes 0x3B 0x40.
  // Fields wider than their place are cut by the masks.
  out[0] = static_cast<unsigned char>(((ptt_type & 7) << 5) | ((squ & 1) << 4) | ((ptt_id >> 2) & 0x0F));
  out[1] = static_cast<unsigned char>(((ptt_id & 3) << 6) | ((mute & 1) << 5) | ((summation & 1) << 4) |
                                      ((sct & 1) << 3) | (p.additional_count != 0 ? 1 : 0));
}

// Room a feature claims, and its bytes; 0 claimed for a kind the direction
// does not carry.
int claim(uint32_t kind, bool rx) {
  // A zero makes pack leave the feature out without an error. The claim is checked against the
  // buffer before the feature is written, so it may not be smaller than what putAdditional writes.
  // An Rx RRC claims the 5 bytes of its long form even when the short form then takes 2.
  switch (kind) {
    case R2S_PROTO_SQI:
      return rx ? 2 : 0;
    case R2S_PROTO_CLIMAX_TIME_DELAY:
      return rx ? 0 : 2;
    case R2S_PROTO_RRC:
      return rx ? 5 : 2;
    // R2S_PROTO_RRM is the same number, so this case also covers the Tx RRM and its 4 bytes.
    case R2S_PROTO_MAM:
      return rx ? 13 : 4;
    default:
      return 0;
  }
}

// Writes one feature at out; the bytes written or a negative code.
int putAdditional(const r2s_proto_additional& a, bool rx, unsigned char* out) {
  if (rx) {
    switch (a.kind) {
      case R2S_PROTO_SQI:
        out[0] = kRxSqi;
        out[1] = static_cast<unsigned char>(((a.rx_sqi.quality_index & 0x1F) << 3) | (a.rx_sqi.method & 7));
        return 2;
      case R2S_PROTO_RRC: {
        const r2s_proto_rx_additional_rrc& r = a.rx_rrc;
        if (r.form > 1) return PROTO_UNCODABLE;
        out[0] = r.form == 0 ? kRxRrcShort : kRxRrcLong;
        out[1] = flagsByte(r.f1, r.f2, r.f3, r.f4, r.f5, r.f6, r.f7, r.f8);
        if (r.form == 0) return 2;
        out[2] = bit(r.g1, 7) | bit(r.g2, 6);
        out[3] = static_cast<unsigned char>(r.b1);
        out[4] = static_cast<unsigned char>(r.b2);
        return 5;
      }
      case R2S_PROTO_MAM: {
        const r2s_proto_rx_additional_mam& m = a.rx_mam;
        out[0] = kRxMam;
        putFlagged23(out + 1, m.flag1, m.value1);
        putFlagged23(out + 4, m.flag2, m.value2);
        const uint32_t words[3] = {m.value3, m.value4, m.value5};
        for (int i = 0; i < 3; ++i) {
          out[7 + 2 * i] = static_cast<unsigned char>(words[i] >> 8);
          out[8 + 2 * i] = static_cast<unsigned char>(words[i]);
        }
        return 13;
      }
      default:
        return 0;
    }
  }
  switch (a.kind) {
    case R2S_PROTO_CLIMAX_TIME_DELAY:
      out[0] = kTxTimeDelay;
      out[1] = static_cast<unsigned char>(a.tx_time_delay.delay);
      return 2;
    case R2S_PROTO_RRC: {
      const r2s_proto_tx_additional_rrc& r = a.tx_rrc;
      out[0] = kTxRrc;
      out[1] = flagsByte(r.f1, r.f2, r.f3, r.f4, r.f5, r.f6, r.f7, r.f8);
      return 2;
    }
    case R2S_PROTO_RRM:
      out[0] = kTxRrm;
      putFlagged23(out + 1, a.tx_rrm.r1, a.tx_rrm.value);
      return 4;
    default:
      return 0;
  }
}

// Clears the whole buffer before encoding, so a call that fails after that leaves it changed as
// well. Without features the answer is 4, the header and two zero bytes left by the clearing, and
// a size of 3 is refused. With them it is the sum written: an Rx SQI and a long RRC give 2 + 2 + 5
// = 9.
int pack(r2s_proto* p, unsigned char* buffer, int size, bool rx) {
  if (p == nullptr || buffer == nullptr) return 0;
  if (size < 2) return PROTO_SHORT;
  std::memset(buffer, 0, static_cast<size_t>(size));
  putHeader(*p, rx, buffer);
  if (p->additional_count == 0) return size >= 4 ? 4 : PROTO_SHORT;
  int space = 2, written = 2;
  // The cap keeps the reads inside the array if the count was set by hand to more than 16.
  const uint32_t count =
      p->additional_count < R2S_PROTO_MAX_ADDITIONALS ? p->additional_count : R2S_PROTO_MAX_ADDITIONALS;
  for (uint32_t i = 0; i < count; ++i) {
    const int room = claim(p->additional[i].kind, rx);
    if (room == 0) continue;
    space += room;
    if (space > size) return PROTO_SHORT;
    const int n = putAdditional(p->additional[i], rx, buffer + written);
    if (n < 0) return n;
    written += n;
  }
  return written;
}

// Decodes a known feature pair into the next entry; false for another pair.
bool getAdditional(r2s_proto* p, bool rx, unsigned type, unsigned length, const unsigned char* v) {
  // unpack calls this only while the array has room, which is why the nextAdditional results are
  // used here without a null test; another caller would have to keep that rule.
  if (rx) {
    if (type == 1 && length == 1) {
      r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_SQI);
      a->rx_sqi.quality_index = v[0] >> 3;
      a->rx_sqi.method = v[0] & 7;
      return true;
    }
    if (type == 3 && (length == 1 || length == 4)) {
      r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_RRC);
      readFlags(v[0], a->rx_rrc);
      // With one value byte, form stays at the 0 from nextAdditional, the short form.
      if (length == 4) {
        a->rx_rrc.form = 1;
        a->rx_rrc.g1 = v[1] >> 7;
        a->rx_rrc.g2 = (v[1] >> 6) & 1;
        a->rx_rrc.b1 = v[2];
        a->rx_rrc.b2 = v[3];
      }
      return true;
    }
    if (type == 4 && length == 12) {
      r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_MAM);
      getFlagged23(v, a->rx_mam.flag1, a->rx_mam.value1);
      getFlagged23(v + 3, a->rx_mam.flag2, a->rx_mam.value2);
      a->rx_mam.value3 = (uint32_t(v[6]) << 8) | v[7];
      a->rx_mam.value4 = (uint32_t(v[8]) << 8) | v[9];
      a->rx_mam.value5 = (uint32_t(v[10]) << 8) | v[11];
      return true;
    }
    return false;
  }
  if (type == 2 && length == 1) {
    nextAdditional(p, R2S_PROTO_CLIMAX_TIME_DELAY)->tx_time_delay.delay = v[0];
    return true;
  }
  if (type == 3 && length == 1) {
    readFlags(v[0], nextAdditional(p, R2S_PROTO_RRC)->tx_rrc);
    return true;
  }
  if (type == 4 && length == 3) {
    r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_RRM);
    getFlagged23(v, a->tx_rrm.r1, a->tx_rrm.value);
    return true;
  }
  return false;
}

// Stores header fields and features as it meets them, so after PROTO_SHORT from a feature the
// header is already in the record. src_addr and ssrc are left alone. Bytes after the sixteenth
// stored feature are not looked at.
int unpack(r2s_proto* p, const unsigned char* buffer, int length, bool rx) {
  if (p == nullptr || buffer == nullptr) return PROTO_MISSING;
  if (length < 2) return PROTO_SHORT;
  const uint32_t ptt_type = buffer[0] >> 5;
  const uint32_t ptt_id = (uint32_t(buffer[0] & 0x0F) << 2) | (buffer[1] >> 6);
  const uint32_t mute = (buffer[1] >> 5) & 1, summation = (buffer[1] >> 4) & 1;
  if (rx) {
    p->type = R2S_PROTO_TYPE_RX;
    p->rx = {ptt_type, uint32_t((buffer[0] >> 4) & 1), ptt_id, mute, summation, uint32_t((buffer[1] >> 3) & 1)};
  } else {
    p->type = R2S_PROTO_TYPE_TX;
    p->tx.ptt_type = ptt_type;
    p->tx.ptt_id = ptt_id;
    p->tx.ptt_mute = mute;
    p->tx.ptt_summation = summation;
  }
  p->additional_count = 0;
  if ((buffer[1] & 1) == 0) return 0;
  int at = 2;
  while (p->additional_count < R2S_PROTO_MAX_ADDITIONALS && at < length) {
    const unsigned type = buffer[at] >> 4, n = buffer[at] & 0x0F;
    // The type/length byte and its value must both lie inside the buffer: at offset 2 with length
    // 4, a 0x34 byte would need 7 bytes and ends the decoding.
    if (at + 1 + int(n) > length) return PROTO_SHORT;
    // The result is not needed, as an unknown pair is stepped over by its length. A zero padding
    // byte reads as type 0 with no value and so moves on by one byte.
    getAdditional(p, rx, type, n, buffer + at + 1);
    at += 1 + int(n);
  }
  return 0;
}

}  // namespace

int r2s_proto_init(r2s_proto* p, unsigned long type) {
  if (p == nullptr) return 0;
  std::memset(p, 0, sizeof *p);
  p->type = static_cast<uint32_t>(type);
  return 0;
}

// Only the type word changes. The second header word is SQU in an Rx header and the PTT id in a Tx
// one, so after a change of direction the header has to be set again.
int r2s_proto_set_type(r2s_proto* p, unsigned long type) {
  if (p != nullptr) p->type = static_cast<uint32_t>(type);
  return 0;
}

int r2s_proto_set_tx_header(r2s_proto* p, unsigned long ptt_type, unsigned long ptt_id, unsigned long ptt_mute,
                            unsigned long ptt_summation) {
  if (p == nullptr) return 0;
  p->type = R2S_PROTO_TYPE_TX;
  p->tx.ptt_type = static_cast<uint32_t>(ptt_type);
  p->tx.ptt_id = static_cast<uint32_t>(ptt_id);
  p->tx.ptt_mute = static_cast<uint32_t>(ptt_mute);
  p->tx.ptt_summation = static_cast<uint32_t>(ptt_summation);
  return 0;
}

int r2s_proto_set_rx_header(r2s_proto* p, unsigned long ptt_type, unsigned long squ, unsigned long ptt_id,
                            unsigned long ptt_mute, unsigned long ptt_summation, unsigned long sct) {
  if (p == nullptr) return 0;
  p->type = R2S_PROTO_TYPE_RX;
  p->rx = {uint32_t(ptt_type), uint32_t(squ),           uint32_t(ptt_id),
           uint32_t(ptt_mute), uint32_t(ptt_summation), uint32_t(sct)};
  return 0;
}

int r2s_proto_reset_additionals(r2s_proto* p) {
  if (p != nullptr) p->additional_count = 0;
  return 0;
}

// 0 is also the answer when the array is full and the feature was dropped; a caller that has to
// know can compare additional_count before and after. The other add functions work alike.
int r2s_proto_add_rx_sqi(r2s_proto* p, const r2s_proto_rx_additional_sqi* sqi) {
  if (p == nullptr || sqi == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_SQI)) a->rx_sqi = *sqi;
  return 0;
}

int r2s_proto_add_rx_sqi(r2s_proto* p, unsigned long quality_index, unsigned long method) {
  const r2s_proto_rx_additional_sqi sqi = {uint32_t(quality_index), uint32_t(method)};
  return r2s_proto_add_rx_sqi(p, &sqi);
}

int r2s_proto_add_rx_rrc(r2s_proto* p, const r2s_proto_rx_additional_rrc* rrc) {
  if (p == nullptr || rrc == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_RRC)) a->rx_rrc = *rrc;
  return 0;
}

int r2s_proto_add_rx_mam(r2s_proto* p, const r2s_proto_rx_additional_mam* mam) {
  if (p == nullptr || mam == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_MAM)) a->rx_mam = *mam;
  return 0;
}

int r2s_proto_add_tx_time_delay(r2s_proto* p, const r2s_proto_tx_additional_climax_time_delay* delay) {
  if (p == nullptr || delay == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_CLIMAX_TIME_DELAY)) a->tx_time_delay = *delay;
  return 0;
}

int r2s_proto_add_tx_rrc(r2s_proto* p, const r2s_proto_tx_additional_rrc* rrc) {
  if (p == nullptr || rrc == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_RRC)) a->tx_rrc = *rrc;
  return 0;
}

int r2s_proto_add_tx_rrm(r2s_proto* p, const r2s_proto_tx_additional_rrm* rrm) {
  if (p == nullptr || rrm == nullptr) return 0;
  if (r2s_proto_additional* a = nextAdditional(p, R2S_PROTO_RRM)) a->tx_rrm = *rrm;
  return 0;
}

// Only here does the record's type choose the encoder; the two direction functions below use their
// own layout whatever type says.
int r2s_proto_pack(r2s_proto* p, unsigned char* buffer, int size) {
  if (p == nullptr) return PROTO_MISSING;
  if (p->type == R2S_PROTO_TYPE_TX) return r2s_proto_pack_tx(p, buffer, size);
  if (p->type == R2S_PROTO_TYPE_RX) return r2s_proto_pack_rx(p, buffer, size);
  return PROTO_UNCODABLE;
}

int r2s_proto_pack_tx(r2s_proto* p, unsigned char* buffer, int size) { return pack(p, buffer, size, false); }

int r2s_proto_pack_rx(r2s_proto* p, unsigned char* buffer, int size) { return pack(p, buffer, size, true); }

int r2s_proto_unpack_tx(r2s_proto* p, const unsigned char* buffer, int length) {
  return unpack(p, buffer, length, false);
}

int r2s_proto_unpack_rx(r2s_proto* p, const unsigned char* buffer, int length) {
  return unpack(p, buffer, length, true);
}

int cmp_r2s_proto_source(const r2s_proto* a, const r2s_proto* b) {
  if (a == nullptr || b == nullptr) return -1;
  // The unsigned differences are cast to int, so for values far apart the sign can turn. Use the
  // result to tell same from different, not as an order for sorting.
  if (a->type != b->type) return static_cast<int>(b->type - a->type);
  if (a->ssrc != b->ssrc) return static_cast<int>(b->ssrc - a->ssrc);
  return static_cast<int>(b->src_addr - a->src_addr);
}
