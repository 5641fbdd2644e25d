// The typed-class interface of the schema that the services are written
// against: accessor signatures, unsigned reads of fixed ranges, and values
// built through the typed classes reading back after a decoding.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "tests/schema/SchemaWalk.h"

namespace {

using namespace SchemaTest;

template <class Class, class Arg>
constexpr bool setterTakes(void (Class::*)(Arg)) {
  return true;
}

// Setter parameter types: INTEGER int, fixed range unsigned int, BOOLEAN
// bool, strings by const std::string&, ENUMERATED by NamedNumber, records
// by const reference to their class.
static_assert(std::is_same<decltype(&TERM::RadioFlags::set_prio), void (TERM::RadioFlags::*)(int)>::value, "");
static_assert(std::is_same<decltype(&TERM::RadioFlags::set_ptt), void (TERM::RadioFlags::*)(bool)>::value, "");
static_assert(std::is_same<decltype(&TERM::RadioRemote::set_no), void (TERM::RadioRemote::*)(unsigned int)>::value,
              "");
static_assert(std::is_same<decltype(&TERM::RadioFrequency::set_frequency),
                           void (TERM::RadioFrequency::*)(const std::string&)>::value,
              "");
static_assert(std::is_same<decltype(&TERM::RadioCommandWMStandby::set_state_channel),
                           void (TERM::RadioCommandWMStandby::*)(TERM::RadioStandby::NamedNumber)>::value,
              "");
static_assert(std::is_same<decltype(&TERM::RadioCommandWMChan::set_freq),
                           void (TERM::RadioCommandWMChan::*)(const TERM::RadioFrequency&)>::value,
              "");
static_assert(std::is_same<decltype(&LGCP::Message::set_slot), void (LGCP::Message::*)(unsigned int)>::value, "");
// Hyphens become underscores.
static_assert(setterTakes(&LGCP::BpcTestParams::set_timeslot_start), "");
static_assert(setterTakes(&TERM::RtpParams::set_qos_dscp), "");
// The typed classes add no data.
static_assert(sizeof(LGCP::Message) == sizeof(ASN1::SEQUENCE), "");
static_assert(sizeof(LGCP::Signal) == sizeof(ASN1::CHOICE), "");
static_assert(sizeof(TERM::Payload) == sizeof(ASN1::ENUMERATED), "");

TEST(SchemaAccessors, SlotAndConnectTargetReadAsUnsigned) {
  LGCP::Message m;
  ASSERT_TRUE(decodePER(fromHex("4003ff0403ff"), m));  // slot 1023, connect 1023
  ASSERT_TRUE(m.has_slot());
  const unsigned slot = m.get_slot().getValue();
  EXPECT_EQ(1023u, slot);
  const LGCP::Command* command = m.get_pdu().get_command();
  ASSERT_NE(nullptr, command);
  ASSERT_TRUE(command->is(LGCP::Command::Id::connect));
  typedef ASN1::Constrained_INTEGER<ASN1::FixedConstraint, 0, 1023> Slot;
  static_assert(std::is_same<decltype(command->get_connect()), const Slot*>::value, "the typed view");
  EXPECT_EQ(&Slot::theInfo, LGCP::Command::theInfo.selectionInfos[static_cast<int>(LGCP::Command::Id::connect)]);
  const unsigned target = command->get_connect()->getValue();
  EXPECT_EQ(1023u, target);
}

// A radio request built field by field, as the radio controls do, comes
// back from its octets with the same content and classes.
TEST(SchemaAccessors, RadioRequestBuiltThroughTheTypedClasses) {
  TERM::RtpRadioRequest request;
  TERM::RazuRadioStatus* razu = &request.get_status().select_razu();
  TERM::RadioFlags flags;
  flags.set_prio(-3);
  flags.set_ptt(true);
  flags.set_selcall(3);
  flags.set_li(300);
  razu->set_flags(flags);
  TERM::RadioFrequency freq;
  freq.set_channel(7);
  freq.set_frequency("124.500");
  razu->set_freq(freq);
  razu->get_remote().set_no(255);
  razu->set_squelshe(TERM::RadioSquelshe::on);
  razu->set_rte(TERM::RadioRTE::j3e);
  razu->set_standby_state_channel(TERM::RadioStandby::standby);
  razu->set_standby_group(9);

  request.set_rx_delay(40);
  request.include_request();
  TERM::RazuRadioModifier& modifier = request.get_request().select_razu();
  modifier.get_addr().set_session_addr("10.1.1.1");
  modifier.get_addr().set_session_ssrc(4000000000u);
  TERM::RadioCommandWMChan& chan = modifier.get_params().select_wm_chan();
  chan.set_freq(freq);
  chan.set_rte(TERM::RadioRTE::a1b);

  std::vector<char> octets;
  ASSERT_TRUE(encodePER(request, octets));
  TERM::RtpRadioRequest back;
  ASSERT_TRUE(decodePER(octets, back));
  EXPECT_TRUE(equal(request, back)) << text(back);
  EXPECT_EQ("", shapeDifference(request, back));
  ASSERT_NE(nullptr, static_cast<const TERM::RtpRadioRequest&>(back).get_status().get_razu());
  const TERM::RazuRadioStatus& r = *static_cast<const TERM::RtpRadioRequest&>(back).get_status().get_razu();
  EXPECT_EQ(-3, r.get_flags().get_prio().getValue());
  EXPECT_EQ(300u, r.get_flags().get_li().getValue());
  EXPECT_EQ("124.500", std::string(r.get_freq().get_frequency()));
  EXPECT_EQ(TERM::RadioStandby::standby, r.get_standby_state_channel().getValue());
  EXPECT_EQ(TERM::RadioStandby::active, r.get_standby_state_receiver().getValue());
  EXPECT_FALSE(back.has_tx_delay());
  EXPECT_EQ(40, back.get_rx_delay().getValue());
}

}  // namespace
