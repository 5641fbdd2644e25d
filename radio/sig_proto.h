// sig_proto: the RAZU radio signalling packets that travel beside the RTP
// voice of a radio session (push-to-talk, squelch and the other radio flags,
// channel and frequency, selective call, remote-control channel, standby).
// GW_ types (1 to 13) go from an operator workstation to the radio gateway,
// WM_ types (129 to 135) back. Plain records and free functions, no logging;
// results are 0 (or the bytes written) or one of the codes of
// radio/proto_codes.h.
//
// A packet is a 4-byte header and the payload of its type, numbers
// big-endian; addresses of WM_TRANS and WM_SEL_CALL_TRANS travel with their
// octets reversed (a.b.c.d as d, c, b, a) on every host.
//   byte 0: type
//   byte 1: priority (4 bits), t, p, r, s
//   byte 2: b, rv, sh, pw, status bits 8-5
//   byte 3: status bits 4-0, c (2 bits), rs
#ifndef MOLVANE_RADIO_SIG_PROTO_H
#define MOLVANE_RADIO_SIG_PROTO_H

#include <netinet/in.h>

#include <cstdint>

#include "radio/proto_codes.h"

enum sig_proto_type : uint32_t {
  GW_FLAG = 1,
  GW_ADJUST_CHAN = 2,
  GW_FLAG_PTT = 3,
  GW_FLAG_BSS = 4,
  GW_FLAG_RV = 5,
  GW_FLAG_SH = 6,
  GW_FLAG_PW = 7,
  GW_FLAG_RS = 8,
  GW_SEL_CALL = 9,
  GW_SELECT_RC_CHAN = 10,
  GW_ADJUST_SQUELSHE = 11,
  GW_ADJUST_RTE = 12,
  GW_ADJUST_STANDBY = 13,
  WM_FLAG = 129,
  WM_TRANS = 130,
  WM_RADIO_QUALITY = 131,
  WM_CHAN = 132,
  WM_SEL_CALL_TRANS = 133,
  WM_SELECT_RC_CHAN = 134,
  WM_STANDBY = 135,
};

// The caller-id area: a text of at most 255 bytes and a zero byte.
constexpr int SIG_PROTO_CALLER_ID_SIZE = 256;

struct sig_proto_gw_adjust_chan {
  uint32_t id;
  float freq;
};
struct sig_proto_gw_sel_call {
  uint8_t callerID_length;
  char callerID[SIG_PROTO_CALLER_ID_SIZE];
};
struct sig_proto_select_rc_chan {
  uint8_t interface;
  uint8_t channel;
};
struct sig_proto_gw_adjust_squelsh {
  uint8_t squelsh;
};
struct sig_proto_gw_adjust_rte {
  uint8_t rte;
};
struct sig_proto_gw_adjust_standby {
  uint8_t state;
};
struct sig_proto_wm_trans {
  uint32_t session_addr;  // IPv4, network order
  uint32_t ssrc;
};
struct sig_proto_wm_radio_quality {
  float radio_quality;
};
struct sig_proto_wm_chan {
  uint32_t id;
  float freq;
  uint8_t squelsh;
  uint8_t rte;
};
struct sig_proto_wm_sel_call_trans {
  uint32_t session_addr;  // IPv4, network order
  uint32_t ssrc;
  uint8_t callerID_length;
  char callerID[SIG_PROTO_CALLER_ID_SIZE];
};
struct sig_proto_wm_standby {
  uint8_t state;
  uint8_t group;
  uint8_t receiver_state;
};

struct sig_proto {
  // Origin of a received packet (IPv4 in network order, RTP SSRC); set by
  // the receiver from the driver's packet info, never on the wire.
  uint32_t src_addr;
  uint32_t src_ssrc;
  uint32_t type;
  uint32_t priority;  // 0..15
  uint32_t flag_t;    // vad-tx
  uint32_t flag_p;    // ptt
  uint32_t flag_r;    // vad-rx
  uint32_t flag_s;    // sql
  uint32_t flag_b;    // bss
  uint32_t flag_rv;
  uint32_t flag_sh;
  uint32_t flag_rs;  // resv
  uint32_t flag_pw;  // pwr
  uint32_t flag_c;   // selcall 0..3
  uint32_t status;   // li 0..511
  union {
    sig_proto_gw_adjust_chan gw_adjust_chan;
    sig_proto_gw_sel_call gw_sel_call;
    sig_proto_select_rc_chan gw_select_rc_chan;
    sig_proto_gw_adjust_squelsh gw_adjust_squelsh;
    sig_proto_gw_adjust_rte gw_adjust_rte;
    sig_proto_gw_adjust_standby gw_adjust_standby;
    sig_proto_wm_trans wm_trans;
    sig_proto_wm_radio_quality wm_radio_quality;
    sig_proto_wm_chan wm_chan;
    sig_proto_wm_sel_call_trans wm_sel_call_trans;
    sig_proto_select_rc_chan wm_select_rc_chan;
    sig_proto_wm_standby wm_standby;
  };
};

// Clears the record; 0 (a null record is left alone).
int sig_proto_init(sig_proto* p);

// Decodes one packet of len bytes: 0, -7 (null record or buffer), -8 (a type
// without a layout: only the record's type changes), -9 (shorter than the
// header or the type's payload: the record is unchanged). Bytes after the
// payload are ignored; src_addr and src_ssrc are never touched.
int sig_proto_unpack(sig_proto* p, const unsigned char* buf, int len);

// Encodes the record into buf (all size bytes are cleared first): the packet
// length, -9 when buf is too small, 0 when p or buf is null.
int sig_proto_pack(sig_proto* p, unsigned char* buf, int size);

// 0 when type, src_ssrc and src_addr are equal; otherwise the first
// difference b minus a in that order; -1 for a null record.
int cmp_sig_proto_header(const sig_proto* a, const sig_proto* b);

// The packet names: rows 0 to 19 the twenty types (1 to 13, 129 to 135),
// row 20 {-1, ""} ends the table, the other rows are empty.
struct s_sig_proto_table_name {
  int id = 0;
  const char* name = "";
};
constexpr int SIG_PROTO_NAME_TABLE_ROWS = 128;
extern const s_sig_proto_table_name sig_proto_packet_const_name[SIG_PROTO_NAME_TABLE_ROWS];

// Scan at most 128 rows, stopping at the first negative id: the name of id,
// or null; the id of name, or -1.
const char* sig_proto_find_name_by_id(const s_sig_proto_table_name* table, int id);
int sig_proto_find_id_by_name(const s_sig_proto_table_name* table, const char* name);

// Dump modes (bits): 1 the type as a number, 2 the type by name (wins over
// 1), 4 stop after the flags.
constexpr int SIG_PROTO_DUMP_TYPE = 1;
constexpr int SIG_PROTO_DUMP_NAME = 2;
constexpr int SIG_PROTO_DUMP_FLAGS = 4;

// Text dump of p into dst: the length of the text, which always ends with a
// zero byte inside the size bytes of dst (lines that do not fit are cut).
// 0 for a null pointer, a size below 1 or a type that has no dump.
long sprintf_sig_proto(char* dst, long size, const sig_proto* p, int mode);

// Compare the dumps of two records (mode 1, or mode 4 for the flags only):
// the difference of the dump lengths b minus a, else the byte comparison of
// the texts; -1 for a null record.
int cmp_sig_proto(const sig_proto* a, const sig_proto* b);
int cmp_sig_proto_flags(const sig_proto* a, const sig_proto* b);

// 1 for the push-to-talk types 1, 3, 9, 129, 130 and 133, else (and for a
// null record) 0.
int sig_proto_is_ptt_command(const sig_proto* p);

// 1 when the host keeps the least significant byte of a word first.
int is_little_endian();

// Setters: a null record is left alone; each returns 0.
// sig_proto_set_base: every argument of 0 or more replaces its field.
int sig_proto_set_base(sig_proto* p, int priority, int t, int ptt, int r, int s, int b, int rv, int sh, int pw, int rs,
                       int c, int status);
int sig_proto_set_ptt(sig_proto* p, int ptt);
int sig_proto_set_gw_adjust_chan(sig_proto* p, unsigned id, float freq);
// The caller-id setters copy at most 255 bytes of text, stopping at its
// zero byte, and clear the rest of the area; a null text is empty and sets
// length 0.
int sig_proto_set_gw_selcall(sig_proto* p, const char* text, unsigned char length);
int sig_proto_set_gw_select_rc_chan(sig_proto* p, unsigned char interface, unsigned char channel);
// The three share the payload's first byte.
int sig_proto_set_gw_adjust_squelsh(sig_proto* p, unsigned char squelsh);
int sig_proto_set_gw_adjust_rte(sig_proto* p, unsigned char rte);
int sig_proto_set_gw_adjust_standby(sig_proto* p, unsigned char state);
int sig_proto_set_wm_transmite(sig_proto* p, in_addr address, unsigned ssrc);
int sig_proto_set_wm_selcall_transmite(sig_proto* p, in_addr address, unsigned ssrc, const char* text,
                                       unsigned char length);
int sig_proto_set_wm_radio_quality(sig_proto* p, float quality);
int sig_proto_set_wm_chan(sig_proto* p, unsigned id, float freq, unsigned char squelch, unsigned char rte);
int sig_proto_set_wm_select_rc_chan(sig_proto* p, unsigned char interface, unsigned char channel);
int sig_proto_set_wm_standby(sig_proto* p, unsigned char state, unsigned char group, unsigned char receiver_state);

// A queue of 32 records and a 128-byte block; init gives records 0 to 16 the
// types of init_sig_proto_type and the others type 0xFFFFFFFF.
struct sig_proto_queue {
  sig_proto records[32];
  unsigned char block[128];
};
constexpr int SIG_PROTO_QUEUE_INIT_TYPES = 17;
extern const uint32_t init_sig_proto_type[SIG_PROTO_QUEUE_INIT_TYPES];
int init_sig_proto_queue(sig_proto_queue* q);

#endif
