// r2s_proto: the radio signalling that ED-137 radios carry in the RTP header
// extension of profile 0x0167, one extension's content at a time. The Tx
// header travels with voice towards the radio (PTT), the Rx header with voice
// from it (PTT echo, squelch); either may be followed by additional-feature
// records. Plain records and free functions, no logging; results are 0 (or
// the bytes written) or one of the codes of radio/proto_codes.h.
//
// Wire format of the two header bytes (bit 7 first):
//   byte 0: PTT type (3 bits), SQU (Rx only), PTT id bits 5-2
//   byte 1: PTT id bits 1-0, PTT mute, PTT summation, SCT (Rx only), 0, 0, X
// X = 1: features follow, each a byte of type (high 4 bits) and value length
// (low 4 bits) and its value bytes; X = 0: two zero bytes end the header.
#ifndef MOLVANE_RADIO_R2S_PROTO_H
#define MOLVANE_RADIO_R2S_PROTO_H

#include <cstdint>

#include "radio/proto_codes.h"

constexpr uint32_t R2S_PROTO_TYPE_NONE = 0;
constexpr uint32_t R2S_PROTO_TYPE_TX = 1;
constexpr uint32_t R2S_PROTO_TYPE_RX = 2;

// Feature kinds (the kind word of a stored feature).
constexpr uint32_t R2S_PROTO_SQI = 1;                // Rx
constexpr uint32_t R2S_PROTO_CLIMAX_TIME_DELAY = 2;  // Tx
constexpr uint32_t R2S_PROTO_RRC = 3;                // Rx and Tx
constexpr uint32_t R2S_PROTO_MAM = 4;                // Rx (MAM), Tx (RRM)
constexpr uint32_t R2S_PROTO_RRM = R2S_PROTO_MAM;

constexpr int R2S_PROTO_MAX_ADDITIONALS = 16;

// Rx SQI: quality index (5 bits), method (3 bits).
struct r2s_proto_rx_additional_sqi {
  uint32_t quality_index;
  uint32_t method;
};

// Tx CLIMAX time delay (8 bits).
struct r2s_proto_tx_additional_climax_time_delay {
  uint32_t delay;
};

// Rx RRC: form 0 (short) carries f1 to f8; form 1 (long) also g1, g2, b1, b2.
struct r2s_proto_rx_additional_rrc {
  uint32_t f1, f2, f3, f4, f5, f6, f7, f8;
  uint32_t form;
  uint32_t g1, g2;
  uint32_t b1, b2;
};

// Tx RRC: flags f1 to f8.
struct r2s_proto_tx_additional_rrc {
  uint32_t f1, f2, f3, f4, f5, f6, f7, f8;
};

// Rx MAM: two flagged 23-bit values and three 16-bit values.
struct r2s_proto_rx_additional_mam {
  uint32_t flag1, value1;
  uint32_t flag2, value2;
  uint32_t value3, value4, value5;
};

// Tx RRM: flag r1 and a 23-bit value.
struct r2s_proto_tx_additional_rrm {
  uint32_t r1;
  uint32_t value;
};

// One stored feature: its kind and thirteen value words, read through the
// record of its kind and direction.
struct r2s_proto_additional {
  uint32_t kind;
  union {
    uint32_t words[13];
    r2s_proto_rx_additional_sqi rx_sqi;
    r2s_proto_tx_additional_climax_time_delay tx_time_delay;
    r2s_proto_rx_additional_rrc rx_rrc;
    r2s_proto_tx_additional_rrc tx_rrc;
    r2s_proto_rx_additional_mam rx_mam;
    r2s_proto_tx_additional_rrm tx_rrm;
  };
};

// The six header words; a Tx header uses the first four.
struct r2s_proto_rx_header {
  uint32_t ptt_type, squ, ptt_id, ptt_mute, ptt_summation, sct;
};
struct r2s_proto_tx_header {
  uint32_t ptt_type, ptt_id, ptt_mute, ptt_summation, unused1, unused2;
};

struct r2s_proto {
  // Origin of a received extension (IPv4 in network order, SSRC); set by the
  // receiver from the driver's packet info, never coded.
  uint32_t src_addr;
  uint32_t ssrc;
  uint32_t type;  // R2S_PROTO_TYPE_*
  union {
    r2s_proto_rx_header rx;
    r2s_proto_tx_header tx;
  };
  uint32_t additional_count;  // 0 to 16
  r2s_proto_additional additional[R2S_PROTO_MAX_ADDITIONALS];
};

// Setters: a null record is left alone; each returns 0.
int r2s_proto_init(r2s_proto* p, unsigned long type);
int r2s_proto_set_type(r2s_proto* p, unsigned long type);
int r2s_proto_set_tx_header(r2s_proto* p, unsigned long ptt_type, unsigned long ptt_id, unsigned long ptt_mute,
                            unsigned long ptt_summation);
int r2s_proto_set_rx_header(r2s_proto* p, unsigned long ptt_type, unsigned long squ, unsigned long ptt_id,
                            unsigned long ptt_mute, unsigned long ptt_summation, unsigned long sct);
int r2s_proto_reset_additionals(r2s_proto* p);

// Append one feature of the record's kind; nothing when 16 are stored or the
// feature record is null.
int r2s_proto_add_rx_sqi(r2s_proto* p, const r2s_proto_rx_additional_sqi* sqi);
int r2s_proto_add_rx_sqi(r2s_proto* p, unsigned long quality_index, unsigned long method);
int r2s_proto_add_rx_rrc(r2s_proto* p, const r2s_proto_rx_additional_rrc* rrc);
int r2s_proto_add_rx_mam(r2s_proto* p, const r2s_proto_rx_additional_mam* mam);
int r2s_proto_add_tx_time_delay(r2s_proto* p, const r2s_proto_tx_additional_climax_time_delay* delay);
int r2s_proto_add_tx_rrc(r2s_proto* p, const r2s_proto_tx_additional_rrc* rrc);
int r2s_proto_add_tx_rrm(r2s_proto* p, const r2s_proto_tx_additional_rrm* rrm);

// Encodes by type (Tx or Rx): the bytes written, or -7 (null record), -8
// (another type, an Rx RRC form other than 0 and 1), -9 (buffer too short).
// The result is not padded to a multiple of four.
int r2s_proto_pack(r2s_proto* p, unsigned char* buffer, int size);
// The direction's encoder itself: 0 for a null record or buffer.
int r2s_proto_pack_tx(r2s_proto* p, unsigned char* buffer, int size);
int r2s_proto_pack_rx(r2s_proto* p, unsigned char* buffer, int size);

// Decodes one extension of the named direction into a zeroed record: 0, -7
// (null record or buffer) or -9 (shorter than the header, or a feature's
// value bytes run past the end; the features before it stay stored).
// Feature pairs other than the direction's known ones are skipped.
int r2s_proto_unpack_tx(r2s_proto* p, const unsigned char* buffer, int length);
int r2s_proto_unpack_rx(r2s_proto* p, const unsigned char* buffer, int length);

// 0 when both come from the same origin (type, SSRC, source address);
// otherwise the first difference b minus a in that order; -1 for a null one.
int cmp_r2s_proto_source(const r2s_proto* a, const r2s_proto* b);

#endif
