// The message schema on the wire: known octets of values of both links and
// of the types inside them, the alternative positions the generated names
// stand for, the widths of enumerations with explicit and gapped numbers, values
// that cannot be written, and the decoder's list limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/ACP.h"
#include "asn1/schema/BASE.h"
#include "asn1/schema/CCP.h"
#include "asn1/schema/HSP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MEDIA.h"
#include "asn1/schema/MON.h"
#include "asn1/schema/TERM.h"
#include "asn1/schema/VOZUZA.h"
#include "tests/schema/SchemaWalk.h"

namespace {

using namespace SchemaTest;

const std::vector<const ASN1::Module*>& schemaModules() {
  static const std::vector<const ASN1::Module*> modules = {
      &LGCP::theModule, &TERM::theModule,  &VOZUZA::theModule, &ACP::theModule, &HSP::theModule,
      &MON::theModule,  &MEDIA::theModule, &BASE::theModule,   &CCP::theModule};
  return modules;
}

// A value of "Module.Type" read from value notation; null when it does not read.
Value fromText(const std::string& type, const std::string& notation) {
  std::string::size_type dot = type.find('.');
  for (const ASN1::Module* m : schemaModules()) {
    if (type.compare(0, dot, m->name) != 0 || std::string(m->name).size() != dot) continue;
    const void* info = m->findType(type.c_str() + dot + 1);
    if (info == nullptr) return nullptr;
    Value v = make(info);
    if (!v->setFromValueNotation(notation)) return nullptr;
    return v;
  }
  return nullptr;
}

std::string encodeHex(const AbstractData& v) {
  std::vector<char> out;
  if (!encodePER(v, out)) return "(refused)";
  return ext::hexOf(out);
}

struct Known {
  const char* type;
  const char* notation;
  const char* hex;
};

// Both ways: the value's octets, and the octets decode to the same value.
void checkKnown(const Known& k) {
  SCOPED_TRACE(std::string(k.type) + " " + k.notation);
  Value v = fromText(k.type, k.notation);
  ASSERT_TRUE(v);
  EXPECT_EQ(k.hex, encodeHex(*v));
  Value decoded = make(v->info());
  ASSERT_TRUE(decodePER(fromHex(k.hex), *decoded));
  EXPECT_TRUE(equal(*v, *decoded)) << text(*decoded);
}

// ---- the controller link ------------------------------------------------------

TEST(SchemaOctets, PingAndItsResponses) {
  const Known rows[] = {
      {"LGCP.Message", "{ seq 5, pdu command : ping : NULL }", "80010518"},
      {"LGCP.Message", "{ seq 5, pdu response : success : NULL }", "80010540"},
      {"LGCP.Message", "{ seq 5, pdu response : error : internal }", "80010565"},
      {"MON.Message", "{ pdu command : ping : NULL }", "18"},
  };
  for (const Known& k : rows) checkKnown(k);
}

// The same three messages as the command server builds them.
TEST(SchemaOctets, PingBuiltThroughTheTypedClasses) {
  LGCP::Message ping;
  ping.set_seq(5);
  ping.get_pdu().select_command().select_ping();
  EXPECT_EQ("80010518", encodeHex(ping));

  LGCP::Message answer;
  answer.set_seq(ping.get_seq().getValue());
  answer.get_pdu().select_response().select_success();
  EXPECT_EQ("80010540", encodeHex(answer));
  answer.get_pdu().select_response().set_error(LGCP::ErrorCause::internal);
  EXPECT_EQ("80010565", encodeHex(answer));
  answer.set_pdu(LGCP::PDU(LGCP::PDU::Id::response, new LGCP::Response(LGCP::Response::Id::success)));
  EXPECT_EQ("80010540", encodeHex(answer));

  LGCP::Message decoded;
  ASSERT_TRUE(decodePER(fromHex("80010565"), decoded));
  EXPECT_TRUE(decoded.has_seq());
  EXPECT_FALSE(decoded.has_slot());
  EXPECT_EQ(nullptr, decoded.get_pdu().get_command());
  EXPECT_EQ(nullptr, decoded.get_pdu().get_signal());
  const LGCP::Response* response = decoded.get_pdu().get_response();
  ASSERT_NE(nullptr, response);
  EXPECT_TRUE(response->is(LGCP::Response::Id::error));
  EXPECT_FALSE(response->is(LGCP::Response::Id::success));
  EXPECT_EQ(nullptr, response->get_success());
  ASSERT_NE(nullptr, response->get_error());
  EXPECT_EQ(LGCP::ErrorCause::internal, response->get_error()->getValue());

  MON::Message monPing;
  monPing.get_pdu().select_command().select_ping();
  EXPECT_EQ("18", encodeHex(monPing));
}

TEST(SchemaOctets, ControllerLinkTypes) {
  const Known rows[] = {
      // slot (0..1023) and the connect target in two aligned octets.
      {"LGCP.Message", "{ slot 7, pdu command : connect : 1023 }", "4000070403ff"},
      {"LGCP.Command", "connect : 1023", "1003ff"},
      // Signal: extension bit and a 5-bit index.
      {"LGCP.Message", "{ slot 1, pdu signal : activated : NULL }", "40000185"},
      {"LGCP.Message",
       "{ slot 1, pdu signal : trunkStatus : { trunk 1, state lossCarrier, slips 0, lossBF 0, lossCarrier 0,"
       " lossAIS 0, lossRAI 0, name \"E1\", clockMaster TRUE, type bri } }",
       "4000018b0001014001000100010001000100024531a0"},
      {"LGCP.ErrorCause", "destroyInProgress", "60"},
      // The one extension item a link message can hold.
      {"LGCP.TonecCode", "dtmfDone : NULL", "800100"},
      {"LGCP.TonecEvent", "{ timestamp 1000, event dtmf : 5 }", "0203e800a0"},
      {"LGCP.SDEvent", "{ sd-rx TRUE }", "c0"},
      {"LGCP.SDEvent", "{ sd-rx FALSE }", "80"},
      {"LGCP.SDEvent", "{ }", "00"},
      // CreateParams: extension bit and a 5-bit index.
      {"LGCP.CreateParams", "trunk : { trunk 255, timeslot 31 }", "1cfff8"},
      {"LGCP.CreateParams", "trunk_bri : { trunk 1, timeslot 2 }", "200110"},
      {"LGCP.CreateParams", "map : { }", "24"},
      {"LGCP.CreateParams", "map : { transmitter { bus 3, channel 5 } }", "2630a0"},
      {"LGCP.MapParams", "{ }", "00"},
      {"LGCP.AtsQsigBParams", "{ slot 1023, subslot 3 }", "0003ff80"},
      {"LGCP.AtsQsigBParams", "{ slot 0, subslot 1 }", "00000000"},
      // IoctlParams: extension bit and a 6-bit index; a SET OF as a SEQUENCE OF.
      {"LGCP.IoctlParams", "activateTonec : { dtmf : NULL, r1 : NULL }", "040240"},
      {"LGCP.IoctlParams", "selcal : { amp 3, signs \"AB\" }", "4b0103024142"},
      {"LGCP.IoctlResponse", "ss7BSN : 5", "300105"},
      {"LGCP.TranslateDtmfParams", "{ digits { }, amp1 1 }", "80000101"},
  };
  for (const Known& k : rows) checkKnown(k);
}

TEST(SchemaOctets, TermTypes) {
  const Known rows[] = {
      {"TERM.RtpParams", "{ payload ptG729, dhost { iaddr \"a\", port 1 } }", "00003001610001"},
      // dname: a 6-bit length - 1, then aligned characters.
      {"TERM.RtpParams", "{ payload ptG711-Alaw, dhost { iaddr \"\", port 0 }, dname \"ab\" }",
       "200000000000046162"},
      {"TERM.HostAddress", "{ iaddr \"10.0.0.1\", port 5060 }", "0831302e302e302e3113c4"},
      {"TERM.ED137RadioStatus",
       "{ header { ptt emergency-ptt-on, squ squ-on, ptt-id 63, ptt-mute TRUE, ptt-summation FALSE, sct TRUE } }",
       "047fa0"},
      {"TERM.RadioFlags",
       "{ prio 1, ptt TRUE, bss FALSE, vad-rx TRUE, vad-tx FALSE, sql TRUE, sh FALSE, pwr TRUE, rv FALSE,"
       " resv TRUE, selcall 2, li 511 }",
       "000101aac001ff"},
      // An extension addition: the map of one bit, then an open type.
      {"TERM.TermParams", "{ echo TRUE, traceLevel 5 }", "9101020105"},
      // The map runs to the last addition made present: sd is the tenth.
      {"TERM.TermParams", "{ sd TRUE }", "8024010180"},
      {"TERM.ED137RadioRecorderParams", "{ bss-quality -5 }", "047b"},
  };
  for (const Known& k : rows) checkKnown(k);
}

// The extension map of a value built through its typed class holds the
// additions up to the last one included, not all thirteen.
TEST(SchemaOctets, TermParamsExtensionMapThroughTheTypedClass) {
  TERM::TermParams p;
  p.set_traceLevel(5);
  p.set_echo(true);
  EXPECT_EQ("9101020105", encodeHex(p));
  TERM::TermParams q;
  q.set_sd(true);
  EXPECT_EQ("8024010180", encodeHex(q));
  TERM::TermParams back;
  ASSERT_TRUE(decodePER(fromHex("9101020105"), back));
  EXPECT_TRUE(back.has_traceLevel());
  EXPECT_FALSE(back.has_tone());
  EXPECT_EQ(5, back.get_traceLevel().getValue());
  EXPECT_TRUE(back.get_echo().getValue());
}

TEST(SchemaOctets, OtherModules) {
  const Known rows[] = {
      {"ACP.AcpCommand", "channel-block : { trunk 1, timeslot 2 }", "80050001010102"},
      {"ACP.SS7LinkInfo",
       "{ msuTxCount 0, msuRxCount 0, octetsTx 0, octetsRx 0, speedRx 0, speedTx 0, overflowCntr 0,"
       " rtbSize 0, repeatCntr 0, badSeqCntr 0, ss7state worked }",
       "0100010001000100010001000100010001000100a0"},
      {"VOZUZA.ProtoRazuPacketPayload",
       "ali-server-p1 : { command p1-srv-ack, session 1, payload p1-any-packet : NULL }", "41002001010100"},
      {"VOZUZA.ProtoRazuPacketPayloadAnalogRadState",
       "{ channel 1, type stateBits, payload stateBits : { attach TRUE, ptt TRUE, self-hear TRUE,"
       " radio-power TRUE, radio-reserv TRUE, detected-rx TRUE, detected-tx TRUE, rs-tx TRUE, rs-error TRUE } }",
       "0001011ff0"},
      {"VOZUZA.ProtoRazuPacketPayloadGgsChannelSignalingAnalog", "em : { agc TRUE, duplex FALSE, mode wink }",
       "7240"},
      {"HSP.HspInfoAddress", "{ host-id 0, service-id 65536, packet-id 4294967295 }", "000080010000c0ffffffff"},
      {"MEDIA.MediaPDU", "{ ref 2047, pdu command : destroy : NULL }", "07ff10"},
      // MON.Signal has one alternative: no index bits after its extension bit.
      {"MON.Message",
       "{ pdu signal : snmp-set : { oid \"1\", name { section \"s\", name \"n\", index 0 }, value \"v\" } }",
       "800131000173016e01000176"},
  };
  for (const Known& k : rows) checkKnown(k);
}

// ---- positions behind the alternatives' names ----------------------------------

// The code names alternatives only through the generated Id enumerations;
// their positions are the index on the wire. Pinned here, so that a schema
// edit that moves an alternative (and so changes the bytes of a message
// the code builds under the same name) shows.
TEST(SchemaPositions, AlternativesByIndex) {
  struct Row {
    const ASN1::CHOICE::InfoType& choice;
    int id;     // the generated Id
    int index;  // its position, written out
    const char* name;
    const void* type;
  };
  auto id = [](auto alternative) { return static_cast<int>(alternative); };
  const Row rows[] = {
      {LGCP::PDU::theInfo, id(LGCP::PDU::Id::command), 0, "command", &LGCP::Command::theInfo},
      {LGCP::PDU::theInfo, id(LGCP::PDU::Id::response), 1, "response", &LGCP::Response::theInfo},
      {LGCP::PDU::theInfo, id(LGCP::PDU::Id::signal), 2, "signal", &LGCP::Signal::theInfo},
      {LGCP::Response::theInfo, id(LGCP::Response::Id::success), 0, "success", &ASN1::Null::theInfo},
      {LGCP::Response::theInfo, id(LGCP::Response::Id::error), 1, "error", &LGCP::ErrorCause::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::query), 0, "query", &LGCP::Resources::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::receiver), 9, "receiver", &LGCP::Stream::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::trunkStatus), 11, "trunkStatus", &ACP::TrunkStatus::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::ioctl), 12, "ioctl", &LGCP::IoctlResponse::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::cas), 14, "cas", &LGCP::CasSignalling::theInfo},
      {LGCP::Signal::theInfo, id(LGCP::Signal::Id::protoRazu), 18, "protoRazu", &VOZUZA::ProtoRazuPackets::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::testBpc), 1, "testBpc", &LGCP::BpcTestParams::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::create), 4, "create", &LGCP::CreateParams::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::ioctl), 9, "ioctl", &LGCP::IoctlParams::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::clockCfg), 11, "clockCfg", &LGCP::ClockCfg::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::ping), 12, "ping", &ASN1::Null::theInfo},
      {LGCP::Command::theInfo, id(LGCP::Command::Id::display), 13, "display", &LGCP::DisplayParams::theInfo},
      {LGCP::IoctlParams::theInfo, id(LGCP::IoctlParams::Id::cas), 15, "cas", &LGCP::CasCommand::theInfo},
      {LGCP::DisplayParams::theInfo, id(LGCP::DisplayParams::Id::snmp_set), 6, "snmp-set",
       &MON::SnmpSetCommands::theInfo},
      {LGCP::CreateParams::theInfo, id(LGCP::CreateParams::Id::trunk_bri), 8, "trunk_bri", &LGCP::TrunkParams::theInfo},
      {LGCP::CreateParams::theInfo, id(LGCP::CreateParams::Id::spi_tdm), 16, "spi-tdm",
       &LGCP::CreateSpiTdmParams::theInfo},
      {LGCP::TonecCode::theInfo, id(LGCP::TonecCode::Id::dtmfDone), 6, "dtmfDone", &ASN1::Null::theInfo},
      {LGCP::CasCommandSignal::theInfo, id(LGCP::CasCommandSignal::Id::get), 3, "get", &ASN1::Null::theInfo},
      {TERM::TermActivateParams::theInfo, id(TERM::TermActivateParams::Id::empty), 0, "empty", &ASN1::Null::theInfo},
      {TERM::TermSignal::theInfo, id(TERM::TermSignal::Id::info), 2, "info", &TERM::TermInformation::theInfo},
      {ACP::ExtResourceID::theInfo, id(ACP::ExtResourceID::Id::id), 1, "id", &ASN1::INTEGER::theInfo},
      {MON::Command::theInfo, id(MON::Command::Id::ping), 3, "ping", &ASN1::Null::theInfo},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.index, r.id);
    EXPECT_STREQ(r.name, r.choice.selectionNames[r.index]);
    EXPECT_EQ(r.type, r.choice.selectionInfos[r.index]);
  }
  EXPECT_EQ(15u, LGCP::Command::theInfo.rootSelectionCount);
  EXPECT_EQ(23u, LGCP::Signal::theInfo.rootSelectionCount);
  EXPECT_EQ(6u, LGCP::TonecCode::theInfo.rootSelectionCount);
  EXPECT_EQ(7u, LGCP::TonecCode::theInfo.selectionCount);
}

// A trunk status signal as the E1 service builds it: index 11 on the wire.
TEST(SchemaPositions, TrunkStatusSignalAndDisplayCommand) {
  ACP::TrunkStatus* status = new ACP::TrunkStatus;
  status->set_trunk(2);
  status->set_state(ACP::TrunkState::ais);
  status->set_name("E1-2");
  status->set_type(ACP::TrunkType::e1);
  LGCP::Message signal;
  signal.set_slot(3);
  signal.get_pdu().set_signal(LGCP::Signal(LGCP::Signal::Id::trunkStatus, status));
  std::vector<char> octets;
  ASSERT_TRUE(encodePER(signal, octets));
  ASSERT_LE(4u, octets.size());
  // presence 01, padding, slot 00 03, then PDU 10, extension 0, index 01011.
  EXPECT_EQ("4000038b", ext::hexOf(std::vector<char>(octets.begin(), octets.begin() + 4)));
  LGCP::Message back;
  ASSERT_TRUE(decodePER(octets, back));
  const LGCP::Signal* s = back.get_pdu().get_signal();
  ASSERT_NE(nullptr, s);
  ASSERT_TRUE(s->is(LGCP::Signal::Id::trunkStatus));
  EXPECT_EQ("E1-2", std::string(s->get_trunkStatus()->get_name()));
  EXPECT_EQ(ACP::TrunkState::ais, s->get_trunkStatus()->get_state().getValue());

  // display: index 13 of 15 after the extension bit, then DisplayParams'
  // extension bit and its 3-bit index 4 (controller), ControllerInfo's
  // extension bit, the host and the status (0..5) in 3 bits.
  Value display = fromText("LGCP.Command",
                           "display : controller : { host { iaddr \"h\", port 2 }, status standby }");
  ASSERT_TRUE(display);
  EXPECT_TRUE(static_cast<LGCP::Command&>(*display).is(LGCP::Command::Id::display));
  EXPECT_EQ("6a000168000260", encodeHex(*display));
}

// ---- enumerations ---------------------------------------------------------------

// Every encodable number of every ENUMERATED of the schema is written as
// itself (not its item's position) in the width of 0..maxValue, after an
// extension bit when the type has one.
TEST(SchemaEnumerations, EveryNumberInTheWidthOfItsRange) {
  unsigned types = 0;
  for (const ASN1::Module* m : schemaModules()) {
    for (uint32_t i = 0; i < m->typeCount; ++i) {
      Value v = make(m->types[i].info);
      ASN1::ENUMERATED* e = dynamic_cast<ASN1::ENUMERATED*>(v.get());
      if (e == nullptr) continue;
      ++types;
      const uint32_t range = uint32_t(e->info()->maxValue) + 1;
      for (int number : encodableNumbers(*e->info())) {
        SCOPED_TRACE(std::string(m->name) + "." + m->types[i].name + " " + std::to_string(number));
        // The expected octets: extension bit, then the number in b bits
        // (r < 256), one aligned octet (r = 256) or two (up to 65536).
        std::vector<int> bits;
        if (e->extendable()) bits.push_back(0);
        unsigned width = 0;
        if (range == 256 || range > 256) {
          while (bits.size() % 8 != 0) bits.push_back(0);
          width = range == 256 ? 8 : 16;
        } else {
          while ((1u << width) < range) ++width;
        }
        for (unsigned b = width; b-- > 0;) bits.push_back((number >> b) & 1);
        std::vector<char> expected((bits.size() + 7) / 8, 0);
        for (size_t b = 0; b < bits.size(); ++b)
          if (bits[b]) expected[b / 8] = static_cast<char>(expected[b / 8] | (0x80 >> (b % 8)));
        e->setValue(number);
        std::vector<char> octets;
        ASSERT_TRUE(encodePER(*e, octets));
        EXPECT_EQ(ext::hexOf(expected), ext::hexOf(octets));
        Value back = make(e->info());
        ASSERT_TRUE(decodePER(octets, *back));
        EXPECT_EQ(number, static_cast<ASN1::ENUMERATED&>(*back).getValue());
      }
    }
  }
  EXPECT_EQ(107u, types);
}

TEST(SchemaEnumerations, ExplicitAndGappedNumbers) {
  const Known rows[] = {
      {"TERM.Payload", "ptR2S", "f6"},  // 123 in 7 bits, not its position 14
      {"TERM.Payload", "ptG729", "06"},
      {"TERM.Payload", "ptG728", "1a"},
      {"TERM.IpQoSDSCP", "count", "5c"},  // 23 in 6 bits, listed after 56
      {"TERM.IpQoSDSCP", "cs7", "e0"},
      {"TERM.RadioStandby", "standby", "80"},
      {"TERM.RadioStandby", "active", "00"},
      {"TERM.ED137CauseCode", "radio-session-pre-emption", "0007d0"},
      {"TERM.ED137CauseCode", "radio-no-permissions", "000833"},
      {"TERM.ED137CallPriority", "emergency", "10"},  // numbered from 1
      {"ACP.TrunkState", "disabled", "c0"},
      {"ACP.TrunkType", "bri", "40"},
      {"VOZUZA.ProtoRazuMsgID", "gw-get-id", "001001"},
      {"VOZUZA.ProtoRazuMsgID", "ali-server-p1", "003300"},
      {"VOZUZA.ProtoRazuPacketP1ServerCommand", "p1-srv-ack", "002001"},
      {"VOZUZA.ProtoRazuGwRadioState", "selCh", "70"},  // the one item, 14: 4 bits
      {"VOZUZA.ProtoRazuAnalogRadioState", "stateBits", "00"},
      {"VOZUZA.ProtoRazuDigitalRadioCommand", "sqlOff", "42"},
      {"VOZUZA.ProtoRazuDigitalRadioCommand", "selCh", "0e"},
      {"VOZUZA.ProtoRazuAnalogGainIDV1", "fake", "00ff"},
      {"VOZUZA.ProtoRazuAnalogGainIDV1", "max", "000a"},  // shares 10 with rsh
      {"HSP.StandbyState", "active", "40"},
      {"HSP.StandbyState", "speak", "10"},
  };
  for (const Known& k : rows) checkKnown(k);
  // Items sharing a number are one value; it prints as the first of them.
  Value gain = fromText("VOZUZA.ProtoRazuAnalogGainIDV1", "min");
  ASSERT_TRUE(gain);
  EXPECT_EQ("rtx1", text(*gain));
  EXPECT_EQ(-1, TERM::RadioStandby::not_use);
  EXPECT_EQ(123, TERM::Payload::ptR2S);
  EXPECT_EQ(23, TERM::IpQoSDSCP::count);
}

// ---- refusals and limits ----------------------------------------------------------

TEST(SchemaRefusals, ValuesWithoutAnEncoding) {
  EXPECT_EQ("(refused)", encodeHex(TERM::RadioStandby(TERM::RadioStandby::not_use)));

  // A message holding not-use is refused as a whole and writes nothing.
  const char* modifier =
      "{ slot 1, pdu command : ioctl : rtpExt : razu : { addr { session-addr \"x\", session-ssrc 1 },"
      " params gw-set-standby : { state %s } } }";
  char notation[256];
  std::snprintf(notation, sizeof notation, modifier, "not-use");
  Value refused = fromText("LGCP.Message", notation);
  ASSERT_TRUE(refused);
  std::vector<char> out(3, 'x');
  EXPECT_FALSE(encodePER(*refused, out));
  EXPECT_EQ(std::vector<char>(3, 'x'), out);
  std::snprintf(notation, sizeof notation, modifier, "standby");
  Value accepted = fromText("LGCP.Message", notation);
  ASSERT_TRUE(accepted);
  EXPECT_NE("(refused)", encodeHex(*accepted));

  // dname holds 1 to 64 characters.
  TERM::RtpParams rtp;
  rtp.get_dhost().set_iaddr("a");
  for (unsigned n : {0u, 65u}) {
    rtp.set_dname(std::string(n, 'd'));
    EXPECT_EQ("(refused)", encodeHex(rtp)) << n;
  }
  for (unsigned n : {1u, 64u}) {
    rtp.set_dname(std::string(n, 'd'));
    EXPECT_NE("(refused)", encodeHex(rtp)) << n;
  }
}

// Lists without a size limit are written at any length; the decoder takes
// at most 128 elements.
TEST(SchemaRefusals, DecoderTakesAtMost128ListElements) {
  SampleBuilder samples;
  auto fillList = [&samples](ASN1::SEQUENCE_OF_Base& list, unsigned n) {
    list.resize(n);
    for (unsigned i = 0; i < n; ++i) samples.fill(list[i], i);
  };
  struct Case {
    const char* what;
    std::function<Value(unsigned)> build;
  };
  const Case cases[] = {
      {"snmpTrapReceivers",
       [&](unsigned n) {
         Value v = fromText("LGCP.Message", "{ seq 1, pdu command : display : snmpTrapReceivers : { } }");
         LGCP::Message& m = static_cast<LGCP::Message&>(*v);
         fillList(*m.get_pdu().get_command()->get_display()->get_snmpTrapReceivers(), n);
         return v;
       }},
      {"packets",
       [&](unsigned n) {
         Value v(new VOZUZA::ProtoRazuPackets);
         fillList(static_cast<VOZUZA::ProtoRazuPackets&>(*v).get_packets(), n);
         return v;
       }},
      {"mixer",
       [&](unsigned n) {
         Value v = samples.build(&LGCP::Resources::theInfo, 0);
         fillList(static_cast<LGCP::Resources&>(*v).get_mixer(), n);
         return v;
       }},
      {"echoBus",
       [&](unsigned n) {
         Value v = samples.build(&LGCP::Resources::theInfo, 0);
         fillList(static_cast<LGCP::Resources&>(*v).get_echoBus(), n);
         return v;
       }},
      {"variants",
       [&](unsigned n) {
         Value v(new TERM::RequestMode);
         TERM::RequestMode& r = static_cast<TERM::RequestMode&>(*v);
         fillList(r.select_variants(), n);
         return v;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (unsigned n : {128u, 129u}) {
      Value v = c.build(n);
      std::vector<char> octets;
      ASSERT_TRUE(encodePER(*v, octets)) << n;
      Value back = make(v->info());
      EXPECT_EQ(n <= 128, decodePER(octets, *back)) << n;
      if (n <= 128) {
        EXPECT_TRUE(equal(*v, *back));
      }
    }
  }
}

}  // namespace
