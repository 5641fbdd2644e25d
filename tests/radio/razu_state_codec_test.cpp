// The RAZU radio state and its mappings, as tables: packets of every type
// to a state, a state to the packets of each role, the controller's status
// and every modifier alternative to a state, and a state back to the status
// and the modifier of the "rtpExt" report (which the control link must be
// able to encode). Squelch, RTE and standby bytes outside their enumerations
// make a packet one to drop.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/TERM.h"
#include "radio/RazuRadioState.h"
#include "radio/sig_proto.h"
#include "testing/Hex.h"

namespace {

using RTPSignalling::RazuRadioMapping;
using RTPSignalling::RazuRadioState;
using Params = TERM::RazuRadioModifierParams;

// Copies the octets in memory order, so the value is in network byte order, as socket addresses
// are held. On a little-endian host ip(10, 1, 2, 3) is 0x0302010A, which is why the packets in the
// tables below carry that address as 03 02 01 0A.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t octets[4] = {a, b, c, d};
  uint32_t address;
  std::memcpy(&address, octets, 4);
  return address;
}

std::string dotted(uint32_t address) {
  uint8_t o[4];
  std::memcpy(o, &address, 4);
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]) + "." + std::to_string(o[3]);
}

// Every field, for comparing whole states.
std::string describe(const RazuRadioState& s) {
  // The whole-state tests compare this text rather than the structs, so a mismatch shows the
  // values by name. A field added to the state has to be added here too, or those tests will not
  // notice a mapping that loses it.
  std::ostringstream o;
  o << "command " << s.command << ", priority " << s.priority << ", ptt " << s.ptt << ", session "
    << dotted(s.session_addr) << "/" << s.session_ssrc << ", caller \""
    << std::string(s.caller_id, strnlen(s.caller_id, 256)) << "\", bss " << s.bss << ", vad_rx " << s.vad_rx
    << ", vad_tx " << s.vad_tx << ", sql " << s.sql << ", sh " << s.sh << ", pwr " << s.pwr << ", rv " << s.rv
    << ", resv " << s.resv << ", selcall " << s.selcall << ", li " << s.li << ", rc " << s.rc_interface << "/"
    << s.rc_channel << ", channel " << s.channel_id << ", frequency " << s.frequency << ", squelch " << s.squelch
    << ", rte " << s.rte << ", standby " << s.standby_state << "/" << s.standby_group << "/" << s.standby_receiver
    << ", quality " << s.radio_quality << ", source " << dotted(s.src_addr) << "/" << s.src_ssrc;
  return o.str();
}

// Clears the whole array first, so that nothing of a longer earlier caller-id stays behind a
// shorter one. The text must be shorter than the array: the zero left after it is what ends the
// string, and the copy does not check the length.
void setCaller(RazuRadioState& s, const std::string& text) {
  std::memset(s.caller_id, 0, sizeof s.caller_id);
  std::memcpy(s.caller_id, text.data(), text.size());
}

// A state with a distinct value in every field (header bytes 3D A9 65).
RazuRadioState radio() {
  // The command keeps its default of 0, and tests that need a packet type set it themselves. The
  // flags vad_rx, pwr and rv are 0 here as in the default state, so a decode into a default state
  // cannot show whether these three were written; the tables that use event(), where they are 1,
  // cover them.
  RazuRadioState s;
  s.priority = 3, s.ptt = 1, s.bss = 1, s.vad_rx = 0, s.vad_tx = 1, s.sql = 1, s.sh = 1, s.pwr = 0, s.rv = 0;
  s.resv = 1, s.selcall = 2, s.li = 300;
  s.session_addr = ip(10, 1, 2, 3), s.session_ssrc = 258;
  setCaller(s, "ABC");
  // 146.5, like the 0.75 below and the 121.5 and 0.25 of event(), is exact in binary. It can
  // therefore be compared without a tolerance and has one packet form: 146.5 is 43 12 80 00 and
  // 0.75 is 3F 40 00 00.
  s.rc_interface = 3, s.rc_channel = 9, s.channel_id = 7, s.frequency = 146.5f;
  s.squelch = 2, s.rte = 5, s.standby_state = 1, s.standby_group = 42, s.standby_receiver = 0;
  s.radio_quality = 0.75f;
  s.src_addr = ip(172, 16, 0, 9), s.src_ssrc = 0x5555;
  return s;
}

// Another state whose every field differs from radio()'s: the values of the
// controller texts in the tables below.
RazuRadioState event() {
  // The command is the exception: it stays 0 here as in radio(). Because the other fields differ,
  // a test that starts from one state and applies values of the other sees both a field that was
  // not carried over and one that was overwritten by mistake.
  RazuRadioState s;
  s.priority = 4, s.ptt = 0, s.bss = 0, s.vad_rx = 1, s.vad_tx = 0, s.sql = 0, s.sh = 0, s.pwr = 1, s.rv = 1;
  s.resv = 0, s.selcall = 1, s.li = 17;
  s.session_addr = ip(192, 168, 1, 2), s.session_ssrc = 99;
  setCaller(s, "XYZ");
  s.rc_interface = 5, s.rc_channel = 6, s.channel_id = 12, s.frequency = 121.5f;
  s.squelch = 1, s.rte = 7, s.standby_state = 0, s.standby_group = 200, s.standby_receiver = 1;
  s.radio_quality = 0.25f;
  s.src_addr = ip(10, 9, 8, 7), s.src_ssrc = 1234;
  return s;
}

// Copies the twelve fields of the packet header and nothing else: command, session, caller-id and
// source stay as they are in the target. The signature is that of Carry below, so the function can
// stand in a table directly.
void header(const RazuRadioState& from, RazuRadioState& to) {
  to.priority = from.priority, to.ptt = from.ptt, to.bss = from.bss, to.vad_rx = from.vad_rx;
  to.vad_tx = from.vad_tx, to.sql = from.sql, to.sh = from.sh, to.pwr = from.pwr, to.rv = from.rv;
  to.resv = from.resv, to.selcall = from.selcall, to.li = from.li;
}

// Splits the text at white space and reads each part as one hexadecimal byte, so "3D A9" gives two
// bytes. A part that is no hexadecimal number makes std::stoul throw, which fails the test that
// uses the text.
std::vector<uint8_t> bytes(const std::string& hexText) {
  std::vector<uint8_t> out;
  std::istringstream in(hexText);
  std::string part;
  while (in >> part) out.push_back(uint8_t(std::stoul(part, nullptr, 16)));
  return out;
}

// Takes the packet by value because sig_proto_pack wants a pointer to one that is not const. When
// packing gives zero or less, the result is a text such as "pack -1", which equals no expected hex
// string and shows the return code in the failure.
std::string packed(sig_proto p) {
  uint8_t buffer[1024];
  const int n = sig_proto_pack(&p, buffer, sizeof buffer);
  return n > 0 ? upperHex(buffer, size_t(n)) : "pack " + std::to_string(n);
}

using Carry = std::function<void(const RazuRadioState& from, RazuRadioState& to)>;

// Squelch, RTE and the three standby fields start at -1, which means not set, since 0 is a real
// value for them. The mappings further down rely on being able to tell the two apart.
TEST(RazuStateCodec, Defaults) {
  EXPECT_EQ(
      "command 0, priority 15, ptt 0, session 0.0.0.0/0, caller \"\", bss 0, vad_rx 0, vad_tx 0, sql 0, sh 0, pwr 0, "
      "rv 0, resv 0, selcall 0, li 0, rc 0/0, channel 0, frequency 0, squelch -1, rte -1, standby -1/-1/-1, "
      "quality 0, source 0.0.0.0/0",
      describe(RazuRadioState()));
  // The range begins below zero and covers every value a type byte can take. The PTT commands are
  // the flags, PTT and selective call types of both roles: 1, 3 and 9 from the workstation, 129,
  // 130 and 133 from the gateway. Everything up to and including 0 counts as the initial command.
  for (int command = -3; command < 256; ++command) {
    const bool ptt = command == 1 || command == 3 || command == 9 || command == 129 || command == 130 || command == 133;
    EXPECT_EQ(ptt, RTPSignalling::isPTTCommand(command)) << command;
    EXPECT_EQ(command <= 0, RTPSignalling::isDefaultInitCommand(command)) << command;
  }
}

// Packets from the wire (header 3D A9 65 = radio()'s flags) into a default
// state: the header always, the payload by type.
TEST(RazuStateCodec, PacketToState) {
  // The payload function copies from radio() into the expected state just the fields that the
  // packet's type carries. What it does not copy must still have its default after decoding.
  struct Row {
    const char* packet;
    Carry payload;
  };
  const Carry none = [](const RazuRadioState&, RazuRadioState&) {};
  // The channel is four bytes, high byte first, followed by the frequency as a four-byte IEEE
  // float: 00 00 00 07 is channel 7 and 43 12 80 00 is 146.5.
  const Carry channel = [](const RazuRadioState& f, RazuRadioState& t) {
    t.channel_id = f.channel_id, t.frequency = f.frequency;
  };
  const Carry session = [](const RazuRadioState& f, RazuRadioState& t) {
    t.session_addr = f.session_addr, t.session_ssrc = f.session_ssrc;
  };
  const Carry caller = [](const RazuRadioState& f, RazuRadioState& t) { setCaller(t, f.caller_id); };
  const Carry remote = [](const RazuRadioState& f, RazuRadioState& t) {
    t.rc_interface = f.rc_interface, t.rc_channel = f.rc_channel;
  };
  // Payloads are filled up with zero bytes to a multiple of four. Type 0A has two bytes of data
  // and two of padding; type 09 has a length byte of 3 and three characters, which needs none. The
  // same layouts are expected from the encoders in StateToPacketsOfEachRole.
  const Row rows[] = {
      {"01 3D A9 65", none},
      {"02 3D A9 65 00 00 00 07 43 12 80 00", channel},
      {"03 3D A9 65", none},
      {"04 3D A9 65", none},
      {"05 3D A9 65", none},
      {"06 3D A9 65", none},
      {"07 3D A9 65", none},
      {"08 3D A9 65", none},
      {"09 3D A9 65 03 41 42 43", caller},
      {"0A 3D A9 65 03 09 00 00", remote},
      {"0B 3D A9 65 02 00 00 00", [](const RazuRadioState& f, RazuRadioState& t) { t.squelch = f.squelch; }},
      {"0C 3D A9 65 05 00 00 00", [](const RazuRadioState& f, RazuRadioState& t) { t.rte = f.rte; }},
      {"0D 3D A9 65 01 00 00 00",
       [](const RazuRadioState& f, RazuRadioState& t) { t.standby_state = f.standby_state; }},
      {"81 3D A9 65", none},
      {"82 3D A9 65 03 02 01 0A 00 00 01 02", session},
      {"83 3D A9 65 3F 40 00 00",
       [](const RazuRadioState& f, RazuRadioState& t) { t.radio_quality = f.radio_quality; }},
      {"84 3D A9 65 00 00 00 07 43 12 80 00 02 05 00 00",
       [&](const RazuRadioState& f, RazuRadioState& t) {
         // The lambdas of this row and of the 85 and 87 rows describe payloads made of several
         // parts. This one and the 85 row capture by reference to reuse the helpers above, which
         // outlive the table.
         channel(f, t);
         t.squelch = f.squelch, t.rte = f.rte;
       }},
      {"85 3D A9 65 03 02 01 0A 00 00 01 02 03 41 42 43",
       [&](const RazuRadioState& f, RazuRadioState& t) {
         session(f, t);
         caller(f, t);
       }},
      {"86 3D A9 65 03 09 00 00", remote},
      {"87 3D A9 65 01 2A 00 00",
       [](const RazuRadioState& f, RazuRadioState& t) {
         t.standby_state = f.standby_state, t.standby_group = f.standby_group;
         t.standby_receiver = f.standby_receiver;
       }},
  };
  const RazuRadioState from = radio();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const std::vector<uint8_t> wire = bytes(row.packet);
    sig_proto p;
    sig_proto_init(&p);
    ASSERT_EQ(0, sig_proto_unpack(&p, wire.data(), int(wire.size())));
    // The source is not part of the packet bytes, so unpacking cannot supply it. It has to be set
    // after the unpack and before the decode, which copies it into the state.
    p.src_addr = from.src_addr, p.src_ssrc = from.src_ssrc;
    RazuRadioState state;
    EXPECT_EQ(0, RazuRadioMapping::DecodeProto(p, state));
    RazuRadioState expected;
    // The command of a decoded state is the type byte itself, with no translation: 81 becomes 129.
    expected.command = wire[0];
    expected.src_addr = from.src_addr, expected.src_ssrc = from.src_ssrc;
    header(from, expected);
    row.payload(from, expected);
    EXPECT_EQ(describe(expected), describe(state));
  }

  // A type without a mapping: -1, the header part filled all the same.
  sig_proto p;
  // The header is mapped whatever the type, and only the payload depends on it. A caller therefore
  // has to look at the result: after -1 the state has already been changed and holds the unknown
  // type as its command.
  sig_proto_init(&p);
  p.type = 77, p.priority = 2, p.flag_p = 1;
  RazuRadioState state;
  EXPECT_EQ(-1, RazuRadioMapping::DecodeProto(p, state));
  EXPECT_EQ(77, state.command);
  EXPECT_EQ(2, state.priority);
  EXPECT_EQ(1, state.ptt);
}

// A squelch, RTE or standby byte that its enumeration does not hold, or a
// frequency or radio quality that is no finite number, could not be
// reported to the controller: the packet is one to drop.
TEST(RazuStateCodec, ValuesOutsideTheirEnumerationsAreRefused) {
  struct Row {
    const char* packet;
    int result;
  };
  // Each pair of rows sits on the border of an enumeration: squelch accepts 0 to 2, RTE 0 to 7,
  // and the standby states 0 and 1. The standby group has no such limit, so FF is accepted there
  // while the same byte as a receiver state is refused. A float is refused when its exponent bits
  // are all ones, as in 7F C0 00 00 or FF 80 00 00.
  const Row rows[] = {
      {"0B 00 00 00 00 00 00 00", 0},
      {"0B 00 00 00 02 00 00 00", 0},
      {"0B 00 00 00 03 00 00 00", RazuRadioMapping::kValueOutOfRange},
      {"0B 00 00 00 FF 00 00 00", RazuRadioMapping::kValueOutOfRange},
      {"0C 00 00 00 07 00 00 00", 0},
      {"0C 00 00 00 08 00 00 00", RazuRadioMapping::kValueOutOfRange},
      {"0D 00 00 00 01 00 00 00", 0},
      {"0D 00 00 00 02 00 00 00", RazuRadioMapping::kValueOutOfRange},
      {"0D 00 00 00 FF 00 00 00", RazuRadioMapping::kValueOutOfRange},  // not-use cannot be encoded
      {"84 00 00 00 00 00 00 01 00 00 00 00 02 07 00 00", 0},
      {"84 00 00 00 00 00 00 01 00 00 00 00 03 07 00 00", RazuRadioMapping::kValueOutOfRange},
      {"84 00 00 00 00 00 00 01 00 00 00 00 02 09 00 00", RazuRadioMapping::kValueOutOfRange},
      {"87 00 00 00 00 FF 01 00", 0},
      {"87 00 00 00 05 FF 01 00", RazuRadioMapping::kValueOutOfRange},
      {"87 00 00 00 00 FF FF 00", RazuRadioMapping::kValueOutOfRange},
      // Frequencies (GW_ADJUST_CHAN, WM_CHAN) and the radio quality: 146.5,
      // NaN, infinity.
      {"02 00 00 00 00 00 00 07 43 12 80 00", 0},
      {"02 00 00 00 00 00 00 07 7F C0 00 00", RazuRadioMapping::kValueOutOfRange},
      {"02 00 00 00 00 00 00 07 FF 80 00 00", RazuRadioMapping::kValueOutOfRange},
      {"84 00 00 00 00 00 00 01 7F 80 00 00 02 07 00 00", RazuRadioMapping::kValueOutOfRange},
      {"83 00 00 00 43 12 80 00", 0},
      {"83 00 00 00 FF C0 00 01", RazuRadioMapping::kValueOutOfRange},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packet);
    const std::vector<uint8_t> wire = bytes(row.packet);
    sig_proto p;
    sig_proto_init(&p);
    ASSERT_EQ(0, sig_proto_unpack(&p, wire.data(), int(wire.size())));
    RazuRadioState state;
    EXPECT_EQ(row.result, RazuRadioMapping::DecodeProto(p, state));
    // A refused packet has no report to check. A decoder that let a bad value through would fail
    // the comparison above.
    if (row.result != 0) continue;
    // What is accepted reaches the controller as a report it can encode.
    TERM::RtpRadioRequest request;
    // The first argument supplies the status part of the report and the second the modifier, so
    // the decoded value under test travels in the modifier. The encode below then proves that the
    // ranges accepted by DecodeProto fit what the control link can carry.
    RazuRadioMapping::EncodeASN(radio(), state, request);
    std::vector<char> octets;
    ASN1::CoderEnv env;
    EXPECT_TRUE(ASN1::encode(request, &env, std::back_inserter(octets))) << request.asValueNotation();
  }
}

// A state to the packets of each role: what each sends, and -1 with the
// header alone for the commands of the other role.
TEST(RazuStateCodec, StateToPacketsOfEachRole) {
  // One table serves both roles. The commands 1 to 13 belong to the workstation and 129 to 135 to
  // the gateway; 0, 14, 128 and 136 lie just outside these ranges and must be refused by both
  // encoders.
  struct Row {
    int command;
    const char* gateway;      // null: -1
    const char* workstation;  // null: -1
  };
  const Row rows[] = {
      {0, nullptr, nullptr},
      {1, nullptr, "01 3D A9 65"},
      {2, nullptr, "02 3D A9 65 00 00 00 07 43 12 80 00"},
      {3, nullptr, "03 3D A9 65"},
      {4, nullptr, "04 3D A9 65"},
      {5, nullptr, "05 3D A9 65"},
      {6, nullptr, "06 3D A9 65"},
      {7, nullptr, "07 3D A9 65"},
      {8, nullptr, "08 3D A9 65"},
      {9, nullptr, "09 3D A9 65 03 41 42 43"},
      {10, nullptr, "0A 3D A9 65 03 09 00 00"},
      {11, nullptr, "0B 3D A9 65 02 00 00 00"},
      {12, nullptr, "0C 3D A9 65 05 00 00 00"},
      {13, nullptr, "0D 3D A9 65 01 00 00 00"},
      {14, nullptr, nullptr},
      {128, nullptr, nullptr},
      {129, "81 3D A9 65", nullptr},
      {130, "82 3D A9 65 03 02 01 0A 00 00 01 02", nullptr},
      {131, "83 3D A9 65 3F 40 00 00", nullptr},
      {132, "84 3D A9 65 00 00 00 07 43 12 80 00 02 05 00 00", nullptr},
      {133, "85 3D A9 65 03 02 01 0A 00 00 01 02 03 41 42 43", nullptr},
      {134, "86 3D A9 65 03 09 00 00", nullptr},
      {135, "87 3D A9 65 01 2A 00 00", nullptr},
      {136, nullptr, nullptr},
  };
  using Encode = int (*)(const RazuRadioState&, sig_proto&);
  struct Role {
    const char* name;
    Encode encode;
    // A pointer to a member of Row selects the column that holds this role's expected packet, so
    // one loop can check both encoders.
    const char* Row::*expected;
  };
  const Role roles[] = {{"gateway", RazuRadioMapping::EncodeGatewayProto, &Row::gateway},
                        {"workstation", RazuRadioMapping::EncodeWorkstationProto, &Row::workstation}};
  for (const Role& role : roles) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(role.name) + ", command " + std::to_string(row.command));
      RazuRadioState state = radio();
      state.command = row.command;
      sig_proto p;
      // The packet starts full of EE bytes because the encoder is expected to clear it itself. A
      // field it forgot would show up as EE in the packed text or in the payload check below.
      std::memset(&p, 0xEE, sizeof p);
      const char* expected = row.*role.expected;
      EXPECT_EQ(expected ? 0 : -1, role.encode(state, p));
      EXPECT_EQ(uint32_t(row.command), p.type);
      // Type and source are filled in even when the result is -1, so these checks stand outside
      // the branch.
      EXPECT_EQ(state.src_addr, p.src_addr);
      EXPECT_EQ(state.src_ssrc, p.src_ssrc);
      if (expected != nullptr) {
        EXPECT_EQ(expected, packed(p));
      } else {
        // The header alone: the payload stays cleared.
        const size_t at = offsetof(sig_proto, gw_adjust_chan);
        // Compares everything from the start of the payload to the end of the struct with zeros.
        // This needs the payload to be laid out after the header and the source fields, whose
        // values are not zero here.
        EXPECT_EQ(std::string(sizeof p - at, '\0'), std::string(reinterpret_cast<const char*>(&p) + at, sizeof p - at));
        EXPECT_EQ(3u, p.priority);
        EXPECT_EQ(300u, p.status);
      }
    }
  }
}

// The encoders cut a value to one byte without a range check: 0x12A leaves as 2A, 0x1FF as FF, and
// the unset -1 as FF. A receiver would refuse such a standby state, as DecodeProto does above, so
// whoever sends has to see to it that the fields are set.
TEST(RazuStateCodec, OneByteFieldsTakeTheLowByte) {
  RazuRadioState state = radio();
  state.command = WM_STANDBY;
  state.standby_state = -1, state.standby_group = 0x12A, state.standby_receiver = -1;
  sig_proto p;
  ASSERT_EQ(0, RazuRadioMapping::EncodeGatewayProto(state, p));
  EXPECT_EQ("87 3D A9 65 FF 2A FF 00", packed(p));
  state.command = WM_SELECT_RC_CHAN;
  state.rc_interface = 0x1FF;
  ASSERT_EQ(0, RazuRadioMapping::EncodeGatewayProto(state, p));
  EXPECT_EQ("86 3D A9 65 FF 09 00 00", packed(p));
}

// The length travels in a single byte, which limits a caller-id to 255 bytes. In the state one
// more byte is needed for the zero that ends the text.
TEST(RazuStateCodec, CallerIdOfAtMost255Bytes) {
  RazuRadioState state = radio();
  state.command = WM_SEL_CALL_TRANS;
  // Overwrites the first 255 bytes only. The byte after them is still zero from setCaller() in
  // radio(), and it ends the text for the encoder.
  std::memset(state.caller_id, 'z', 255);
  sig_proto p;
  ASSERT_EQ(0, RazuRadioMapping::EncodeGatewayProto(state, p));
  EXPECT_EQ(255, p.wm_sel_call_trans.callerID_length);
  uint8_t buffer[1024];
  // The 13 bytes before the text are the type (1), the header (3), the session address (4), the
  // SSRC (4) and the length (1). The sum of 268 is a multiple of four, so no padding follows.
  ASSERT_EQ(13 + 255, sig_proto_pack(&p, buffer, sizeof buffer));
  state.command = GW_SEL_CALL;
  ASSERT_EQ(0, RazuRadioMapping::EncodeWorkstationProto(state, p));
  EXPECT_EQ(255, p.gw_sel_call.callerID_length);

  // From the controller: a longer text is cut, a shorter one replaces the
  // whole caller-id.
  for (const std::string& cid : {std::string(300, 'q'), std::string(255, 'r'), std::string("ab"), std::string()}) {
    TERM::RazuRadioModifier m;
    m.get_addr().set_session_addr("10.0.0.1");
    TERM::RadioCommandWMSelCall& v = m.get_params().select_wm_selcall();
    v.set_ip("10.0.0.2");
    v.set_cid(cid);
    // The state starts with the caller-id "ABC". After "ab" a C left in the third place would make
    // the text "abC", and after an empty text all of it has to be gone.
    RazuRadioState s = radio();
    RazuRadioMapping::DecodeASN(m, s);
    EXPECT_EQ(cid.substr(0, 255), std::string(s.caller_id));
  }
}

// Caller-id bytes from the network outside IA5 (0x80 and up) reach the
// controller's IA5String as '?'; the packet keeps them as they came.
TEST(RazuStateCodec, CallerIdBytesOutsideIa5GoUpAsQuestionMarks) {
  // The length byte 05 covers 41 FF 80 7F 42, and the zeros after it are padding. The bytes 80 and
  // 7F lie on either side of the IA5 limit: 7F is still a valid character and must go up
  // unchanged.
  const struct {
    const char* packet;
    int command;
  } rows[] = {
      {"09 00 00 00 05 41 FF 80 7F 42 00 00", GW_SEL_CALL},
      {"85 00 00 00 01 02 00 0A 00 00 00 63 05 41 FF 80 7F 42 00 00", WM_SEL_CALL_TRANS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.packet);
    const std::vector<uint8_t> wire = bytes(row.packet);
    sig_proto p;
    sig_proto_init(&p);
    ASSERT_EQ(0, sig_proto_unpack(&p, wire.data(), int(wire.size())));
    RazuRadioState e;
    ASSERT_EQ(0, RazuRadioMapping::DecodeProto(p, e));
    // The literal is split before the B because a hexadecimal escape takes every hex digit that
    // follows, and \x7FB would be read as one character. The state keeps the raw bytes; the
    // replacement happens in EncodeASN.
    EXPECT_EQ(std::string("A\xFF\x80\x7F" "B"), std::string(e.caller_id));
    TERM::RtpRadioRequest request;
    RazuRadioMapping::EncodeASN(radio(), e, request);
    ASSERT_TRUE(request.has_request());
    const TERM::RazuRadioModifierParams& params = request.get_request().get_razu()->get_params();
    const std::string cid = row.command == GW_SEL_CALL ? std::string(params.get_gw_set_selcall()->get_cid())
                                                       : std::string(params.get_wm_selcall()->get_cid());
    EXPECT_EQ("A??\x7F" "B", cid);
  }
}

// radio()'s full state as the controller's status.
const char* const kRadioStatus =
    "razu : { flags { prio 3, ptt TRUE, bss TRUE, vad-rx FALSE, vad-tx TRUE, sql TRUE, sh TRUE, pwr FALSE, rv FALSE, "
    "resv TRUE, selcall 2, li 300 }, freq { channel 7, frequency \"146.500000\" }, remote { no 3, ch 9 }, "
    "squelshe on, rte h3e, standby-state-channel standby, standby-group 42, standby-state-receiver active }";

// ASN.1 values are compared through their value notation, so a failed comparison prints both
// values in readable form.
std::string notation(const ASN1::AbstractData& v) { return v.asValueNotation(); }

// Text that does not parse is reported with EXPECT_TRUE, so the test fails but runs on with
// whatever value resulted. An assertion that returns could not be used in a function with a
// result.
template <typename T>
T fromNotation(const std::string& text) {
  T v;
  EXPECT_TRUE(v.setFromValueNotation(text)) << text;
  return v;
}

TEST(RazuStateCodec, StatusBothWays) {
  const TERM::RadioStatus status = fromNotation<TERM::RadioStatus>(kRadioStatus);
  // To a state: every status field; session, caller-id, quality and source
  // keep their values.
  RazuRadioState state = event();
  // A command left over from earlier must not survive a status: decoding one sets it to 0, the
  // value for a full state.
  state.command = 130;
  EXPECT_EQ(0, RazuRadioMapping::DecodeASN(*status.get_razu(), state));
  RazuRadioState expected = radio();
  expected.command = 0;
  // A status has no place for session, caller-id, quality and source. They are expected with
  // event()'s values, the ones the state held before the decode.
  expected.session_addr = event().session_addr, expected.session_ssrc = event().session_ssrc;
  setCaller(expected, event().caller_id);
  expected.radio_quality = event().radio_quality;
  expected.src_addr = event().src_addr, expected.src_ssrc = event().src_ssrc;
  EXPECT_EQ(describe(expected), describe(state));

  // From a state.
  TERM::RtpRadioRequest request;
  EXPECT_EQ(0, RazuRadioMapping::EncodeStatusASN(radio(), request));
  EXPECT_EQ(notation(status), notation(request.get_status()));
  EXPECT_FALSE(request.has_request());

  // The text of the frequency: "%4.6f" up, a number down.
  struct Frequency {
    float value;
    const char* up;
    const char* down;
  };
  // Six decimals are all that goes up, so 1e-7 is reported as "0.000000" although the state holds
  // it exactly. On the way down the text may have any number of decimals, or an exponent.
  for (const Frequency& f : {Frequency{146.5f, "146.500000", "146.5"}, Frequency{0.0f, "0.000000", "0"},
                             Frequency{-2.25f, "-2.250000", "-2.25"}, Frequency{1e-7f, "0.000000", "1e-7"}}) {
    RazuRadioState s;
    s.frequency = f.value;
    RazuRadioMapping::EncodeStatusASN(s, request);
    EXPECT_EQ(f.up, std::string(request.get_status().get_razu()->get_freq().get_frequency()));
    TERM::RadioStatus down = fromNotation<TERM::RadioStatus>(kRadioStatus);
    down.get_razu()->get_freq().set_frequency(f.down);
    RazuRadioMapping::DecodeASN(*down.get_razu(), s);
    EXPECT_EQ(f.value, s.frequency) << f.down;
  }

  // Squelch and RTE the controller has not set yet go up as no-config.
  RazuRadioMapping::EncodeStatusASN(RazuRadioState(), request);
  // The unset -1 has no encoding in the status, so it is replaced on the way up. The state itself
  // keeps -1.
  EXPECT_EQ(TERM::RadioSquelshe::no_config, request.get_status().get_razu()->get_squelshe().getValue());
  EXPECT_EQ(TERM::RadioRTE::no_config, request.get_status().get_razu()->get_rte().getValue());
}

// A report before the creation status: the default state, with the standby
// fields unset (-1), still encodes on the control link (states active, group
// 0) and reads back the same; values the controller set go up unchanged.
TEST(RazuStateCodec, TheDefaultStateEncodes) {
  // The replacement is made field by field: in the last row the state alone is unset, and the
  // group and receiver go up as they are. Unlike the packet encoders, which send -1 as FF, the
  // status turns an unset group into 0.
  const int active = TERM::RadioStandby::active, standby = TERM::RadioStandby::standby;
  const struct {
    int state, group, receiver;  // in the state
    int upState;
    unsigned upGroup;
    int upReceiver;
  } rows[] = {
      {-1, -1, -1, active, 0, active},
      {standby, 7, active, standby, 7, active},
      {active, 255, standby, active, 255, standby},
      {-1, 0, standby, active, 0, standby},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.state << " " << row.group << " " << row.receiver);
    RazuRadioState state;
    state.standby_state = row.state, state.standby_group = row.group, state.standby_receiver = row.receiver;
    TERM::RtpRadioRequest request;
    ASSERT_EQ(0, RazuRadioMapping::EncodeStatusASN(state, request));
    const TERM::RazuRadioStatus& status = *request.get_status().get_razu();
    EXPECT_EQ(row.upState, status.get_standby_state_channel().getValue());
    EXPECT_EQ(row.upGroup, status.get_standby_group().getValue());
    EXPECT_EQ(row.upReceiver, status.get_standby_state_receiver().getValue());

    std::vector<char> octets;
    ASN1::CoderEnv env;
    // Encoding checks the constraints of the schema, which a look at the fields alone would not,
    // and decoding the octets again shows that nothing was lost on the way.
    ASSERT_TRUE(ASN1::encode(request, &env, std::back_inserter(octets))) << request.asValueNotation();
    TERM::RtpRadioRequest back;
    const char* first = octets.data();
    ASSERT_TRUE(ASN1::decode(first, first + octets.size(), &env, back, true));
    EXPECT_EQ(notation(request), notation(back));
  }
}

// Each modifier alternative, the packet type it stands for and the fields
// it carries, with event()'s values in the text.
struct Alternative {
  // The same text is used in both directions: ModifierToState parses it as input, and
  // EventToReport expects it as output. It therefore has to be written as the encoder writes it,
  // for example with six decimals in a frequency.
  std::string params;
  int command;
  Carry carry;
};

// The table and its helpers are static, so they are built on the first call and the returned
// reference stays valid for the rest of the run.
const std::vector<Alternative>& alternatives() {
  const char* const flags =
      "flags { prio 4, ptt FALSE, bss FALSE, vad-rx TRUE, vad-tx FALSE, sql FALSE, sh FALSE, pwr TRUE, rv TRUE, "
      "resv FALSE, selcall 1, li 17 }";
  static const std::string f = flags;
  static const std::string freq = "freq { channel 12, frequency \"121.500000\" }";
  static const Carry headerOnly = header;
  // No header here: a modifier that sets the frequency has no flags, so those of the state must
  // stay. This lambda is static, which lets the wm-chan row use it without capturing it.
  static const Carry frequency = [](const RazuRadioState& from, RazuRadioState& to) {
    to.channel_id = from.channel_id, to.frequency = from.frequency;
  };
  static const Carry selcall = [](const RazuRadioState& from, RazuRadioState& to) {
    header(from, to);
    to.session_addr = from.session_addr, to.session_ssrc = from.session_ssrc;
    setCaller(to, from.caller_id);
  };
  static const Carry remote = [](const RazuRadioState& from, RazuRadioState& to) {
    to.rc_interface = from.rc_interface, to.rc_channel = from.rc_channel;
  };
  // The command is a packet type and not the position in the list: gw-set-sh (6) and gw-set-pwr
  // (7) come before gw-set-rv (5). A mapping that computed one from the other would mix up these
  // three.
  static const std::vector<Alternative> all = {
      {"gw-set-flags : { " + f + " }", 1, headerOnly},
      {"gw-set-freq : { " + freq + " }", 2, frequency},
      {"gw-set-ptt : { " + f + " }", 3, headerOnly},
      {"gw-set-bss : { " + f + " }", 4, headerOnly},
      {"gw-set-sh : { " + f + " }", 6, headerOnly},
      {"gw-set-pwr : { " + f + " }", 7, headerOnly},
      {"gw-set-rv : { " + f + " }", 5, headerOnly},
      {"gw-set-resv : { " + f + " }", 8, headerOnly},
      {"gw-set-selcall : { " + f + ", ip \"192.168.1.2\", ssrc 99, cid \"XYZ\" }", 9, selcall},
      {"gw-set-remote : { remote { no 5, ch 6 } }", 10, remote},
      {"gw-set-squelshe : { squelshe off }", 11,
       [](const RazuRadioState& from, RazuRadioState& to) { to.squelch = from.squelch; }},
      {"gw-set-rte : { rte j3e }", 12, [](const RazuRadioState& from, RazuRadioState& to) { to.rte = from.rte; }},
      {"gw-set-standby : { state active }", 13,
       [](const RazuRadioState& from, RazuRadioState& to) { to.standby_state = from.standby_state; }},
      {"wm-flags : { " + f + " }", 129, headerOnly},
      {"wm-trans : { " + f + ", ip \"192.168.1.2\", ssrc 99 }", 130,
       [](const RazuRadioState& from, RazuRadioState& to) {
         // The ip and ssrc of the parameters go to the session fields, unlike those of the
         // enclosing addr, which go to the source. There is no caller-id in this alternative, so
         // the old one stays.
         header(from, to);
         to.session_addr = from.session_addr, to.session_ssrc = from.session_ssrc;
       }},
      {"wm-quality : { bss-val \"0.250000\" }", 131,
       [](const RazuRadioState& from, RazuRadioState& to) { to.radio_quality = from.radio_quality; }},
      {"wm-chan : { " + freq + ", squelshe off, rte j3e }", 132,
       [](const RazuRadioState& from, RazuRadioState& to) {
         frequency(from, to);
         to.squelch = from.squelch, to.rte = from.rte;
       }},
      {"wm-selcall : { " + f + ", ip \"192.168.1.2\", ssrc 99, cid \"XYZ\" }", 133, selcall},
      {"wm-remote : { remote { no 5, ch 6 } }", 134, remote},
      {"wm-standby : { state-channel active, group 200, state-receiver standby }", 135,
       [](const RazuRadioState& from, RazuRadioState& to) {
         to.standby_state = from.standby_state, to.standby_group = from.standby_group;
         to.standby_receiver = from.standby_receiver;
       }},
  };
  return all;
}

TERM::RazuRadioModifier modifier(const Alternative& a) {
  return fromNotation<TERM::RazuRadioModifier>("{ addr { session-addr \"10.9.8.7\", session-ssrc 1234 }, params " +
                                               a.params + " }");
}

TEST(RazuStateCodec, ModifierToState) {
  // A new alternative in the table needs this count changed as well. The count checks the table
  // only, so one added to the schema has to be entered by hand.
  ASSERT_EQ(20u, alternatives().size()) << "every alternative of the schema";
  for (const Alternative& a : alternatives()) {
    SCOPED_TRACE(a.params);
    // Starting from radio() rather than from a default state shows that a modifier changes its own
    // fields and leaves the others alone. For gw-set-rte, for instance, RTE goes from 5 to 7 while
    // squelch stays 2.
    RazuRadioState state = radio();
    EXPECT_EQ(0, RazuRadioMapping::DecodeASN(modifier(a), state));
    RazuRadioState expected = radio();
    expected.command = a.command;
    expected.src_addr = event().src_addr, expected.src_ssrc = event().src_ssrc;
    a.carry(event(), expected);
    EXPECT_EQ(describe(expected), describe(state));
  }

  // No alternative: the command stays 0 (a full state), only the source
  // changes.
  TERM::RazuRadioModifier none;
  // Text that is no address ends up as 0xFFFFFFFF, the value of INADDR_NONE, and the SSRC beside
  // it is still taken over.
  none.get_addr().set_session_addr("not an address");
  none.get_addr().set_session_ssrc(5);
  RazuRadioState state = radio();
  state.command = 9;
  RazuRadioMapping::DecodeASN(none, state);
  RazuRadioState expected = radio();
  expected.command = 0;
  expected.src_addr = 0xFFFFFFFF, expected.src_ssrc = 5;
  EXPECT_EQ(describe(expected), describe(state));
}

TEST(RazuStateCodec, EventToReport) {
  const RazuRadioState radioState = radio();
  const TERM::RadioStatus status = fromNotation<TERM::RadioStatus>(kRadioStatus);
  for (const Alternative& a : alternatives()) {
    SCOPED_TRACE(a.params);
    // The status must come from radioState and the modifier from this event. As the two states
    // differ in their fields, a value taken from the wrong one changes the notation compared
    // below.
    RazuRadioState e = event();
    e.command = a.command;
    TERM::RtpRadioRequest request;
    EXPECT_EQ(0, RazuRadioMapping::EncodeASN(radioState, e, request));
    EXPECT_EQ(notation(status), notation(request.get_status()));
    ASSERT_TRUE(request.has_request());
    ASSERT_TRUE(request.get_request().is(TERM::RadioModifier::Id::razu));
    EXPECT_EQ(notation(modifier(a)), notation(*request.get_request().get_razu()));

    // The control link encodes the report, and it reads back the same.
    std::vector<char> octets;
    ASN1::CoderEnv env;
    ASSERT_TRUE(ASN1::encode(request, &env, std::back_inserter(octets)));
    TERM::RtpRadioRequest back;
    const char* first = octets.data();
    ASSERT_TRUE(ASN1::decode(first, first + octets.size(), &env, back, true));
    EXPECT_EQ(notation(request), notation(back));
  }

  // A command that stands for no alternative: the status alone.
  for (int command : {0, 14, 128, 136}) {
    // These are the values next to the two command ranges. The report is still filled in, so the
    // test for has_request() is how a reader of the report learns that there is no modifier.
    RazuRadioState e = event();
    e.command = command;
    TERM::RtpRadioRequest request;
    RazuRadioMapping::EncodeASN(radioState, e, request);
    EXPECT_FALSE(request.has_request()) << command;
    EXPECT_EQ(notation(status), notation(request.get_status()));
  }
}

// A packet from the network through to the report: GW_FLAG_RV stands for
// gw-set-rv (index 6), not for index 5.
TEST(RazuStateCodec, PacketTypeToAlternativeByMeaning) {
  // These are the three types whose order differs from that of the alternatives, taken the whole
  // way from bytes through DecodeProto to EncodeASN. The tables above check the two halves
  // separately.
  const struct {
    const char* packet;
    Params::Id id;
  } rows[] = {{"05 00 40 00", Params::Id::gw_set_rv},
              {"06 00 20 00", Params::Id::gw_set_sh},
              {"07 00 10 00", Params::Id::gw_set_pwr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.packet);
    const std::vector<uint8_t> wire = bytes(row.packet);
    sig_proto p;
    sig_proto_init(&p);
    ASSERT_EQ(0, sig_proto_unpack(&p, wire.data(), int(wire.size())));
    RazuRadioState e;
    ASSERT_EQ(0, RazuRadioMapping::DecodeProto(p, e));
    TERM::RtpRadioRequest request;
    RazuRadioMapping::EncodeASN(radio(), e, request);
    ASSERT_TRUE(request.has_request());
    EXPECT_TRUE(request.get_request().get_razu()->get_params().is(row.id));
  }
}

}  // namespace
