// Result codes shared by the radio packet codecs (sig_proto, r2s_proto):
// 0, or the number of bytes written, is success.
#ifndef MOLVANE_RADIO_PROTO_CODES_H
#define MOLVANE_RADIO_PROTO_CODES_H

// A required record or buffer is missing (null).
constexpr int PROTO_MISSING = -7;
// The record's type (or an RRC form) cannot be coded.
constexpr int PROTO_UNCODABLE = -8;
// The buffer is too short or the input is truncated.
constexpr int PROTO_SHORT = -9;

#endif
