// Generated samples of every type reachable from the two link messages,
// LGCP::Message and MON::Message (and of the schema's other top types), go
// through aligned PER and (but in the sanitized and the board's builds,
// tests/CMakeLists.txt) through value notation and come back equal, with
// every node of the decoded value an object of its typed class. The samples
// together visit every CHOICE alternative, every ENUMERATED number and every
// OPTIONAL and extension field, present and absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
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
#include "tests/asn1/TestBase.h"
#include "tests/asn1/TestModule.h"
#include "tests/schema/RoundTripAll.h"
#include "tests/schema/SchemaWalk.h"

namespace {

using namespace SchemaTest;

const std::vector<const ASN1::Module*>& schemaModules() {
  static const std::vector<const ASN1::Module*> modules = {
      &LGCP::theModule, &TERM::theModule,  &VOZUZA::theModule, &ACP::theModule, &HSP::theModule,
      &MON::theModule,  &MEDIA::theModule, &BASE::theModule,   &CCP::theModule};
  return modules;
}

// One sample through both codings; the failure says where it went wrong.
::testing::AssertionResult roundTrip(const AbstractData& sample) {
  const void* info = sample.info();
  std::vector<char> octets;
  if (!encodePER(sample, octets)) return ::testing::AssertionFailure() << "not encoded:\n" << text(sample);

  Value decoded = make(info);
  if (!decodePER(octets, *decoded))
    return ::testing::AssertionFailure() << "not decoded: " << ext::hexOf(octets) << "\n" << text(sample);
  if (!equal(sample, *decoded))
    return ::testing::AssertionFailure() << "decoded differs: " << ext::hexOf(octets) << "\n"
                                         << text(sample) << "\ndecoded:\n"
                                         << text(*decoded);
  std::string shape = shapeDifference(sample, *decoded);
  if (!shape.empty()) return ::testing::AssertionFailure() << "decoded value's classes differ at " << shape;
  std::vector<char> again;
  if (!encodePER(*decoded, again) || again != octets)
    return ::testing::AssertionFailure() << "re-encoding differs: " << ext::hexOf(octets) << " / " << ext::hexOf(again);

#ifndef MOLVANE_SCHEMA_PER_ONLY
  const std::string written = text(sample);
  Value read = make(info);
  if (!read->setFromValueNotation(written))
    return ::testing::AssertionFailure() << "value notation not read back:\n" << written;
  if (!equal(sample, *read))
    return ::testing::AssertionFailure() << "value notation reads back differently:\n"
                                         << written << "\nread:\n"
                                         << text(*read);
  if (!shapeDifference(sample, *read).empty())
    return ::testing::AssertionFailure() << "read value's classes differ at " << shapeDifference(sample, *read);
  if (text(*read) != written) return ::testing::AssertionFailure() << "printed differently after reading";
#endif
  return ::testing::AssertionSuccess();
}

size_t roundTripAll(const void* top, const std::string& name) { return SchemaTest::roundTripAll(top, name, roundTrip); }

// ---- the machinery, on the test modules -----------------------------------

TEST(SampleBuilder, CoversEveryAlternativeNumberAndOptionalField) {
  SampleBuilder b;
  const size_t n = b.variants(&TESTMOD::Top::theInfo);
  std::set<std::string> texts;
  for (size_t k = 0; k < n; ++k) texts.insert(text(*b.build(&TESTMOD::Top::theInfo, k)));
  EXPECT_EQ(n, texts.size()) << "samples repeat";

  const Reach r = reach(&TESTMOD::Top::theInfo);
  EXPECT_EQ(r.alternatives, b.visitedAlternatives);
  EXPECT_EQ(r.optionalFields, b.visitedOptionalFields);
  EXPECT_EQ(r.numbers, b.visitedNumbers);
  // Body's six alternatives (done is an extension) and Mask's two.
  EXPECT_EQ(8u, r.alternatives.size());
  // TESTMOD.Cause: not-use (-1) has no encoding; the other four numbers do.
  EXPECT_EQ(1u, r.numbers.count(std::make_pair(static_cast<const void*>(&TESTMOD::Cause::theInfo), 101)));
  EXPECT_EQ(0u, r.numbers.count(std::make_pair(static_cast<const void*>(&TESTMOD::Cause::theInfo), -1)));
  // Config's four OPTIONAL and two extension fields, Top's two, Report's one.
  EXPECT_EQ(9u, r.optionalFields.size());
}

TEST(SampleBuilder, SamplesStayWithinTheConstraints) {
  SampleBuilder b;
  std::set<unsigned> labelSizes;
  std::set<unsigned> counts;
  for (size_t k = 0; k < b.variants(&TESTMOD::Config::theInfo); ++k) {
    Value v = b.build(&TESTMOD::Config::theInfo, k);
    const TESTMOD::Config& c = static_cast<const TESTMOD::Config&>(*v);
    if (c.has_label()) labelSizes.insert(unsigned(c.get_label().size()));
    for (const auto& x : c.get_values()) counts.insert(x.getValue());
    // A range with a negative bound is read as a signed number.
    const int offset = static_cast<const ASN1::INTEGER&>(c.get_offset()).getValue();
    EXPECT_LE(-128, offset);
    EXPECT_GE(127, offset);
  }
  EXPECT_EQ((std::set<unsigned>{1, 8, 16}), labelSizes);  // SIZE (1..16)
  EXPECT_EQ((std::set<unsigned>{0, 127, 255}), counts);    // INTEGER (0..255)
}

TEST(SchemaRoundTrip, TestModules) {
  roundTripAll(&TESTMOD::Top::theInfo, "TESTMOD.Top");
  roundTripAll(&TESTBASE::Extras::theInfo, "TESTBASE.Extras");
}

// ---- the message schema ----------------------------------------------------

TEST(SchemaRoundTrip, EverythingReachableFromTheControllerLinkMessage) {
  const size_t n = roundTripAll(&LGCP::Message::theInfo, "LGCP.Message");
  const Reach r = reach(&LGCP::Message::theInfo);
  // The link carries types of six modules, not a subset of them.
  std::set<std::string> modules;
  for (const void* t : r.types) {
    std::string name = nameOf(t, schemaModules());
    if (!name.empty()) modules.insert(name.substr(0, name.find('.')));
  }
  EXPECT_EQ((std::set<std::string>{"ACP", "BASE", "HSP", "LGCP", "MON", "TERM", "VOZUZA"}), modules);
  EXPECT_TRUE(r.types.count(&TERM::RtpParams::dname::value_type::theInfo));
  EXPECT_TRUE(r.types.count(&VOZUZA::ProtoRazuPacketPayloadAnalogHwState::theInfo));
  EXPECT_TRUE(r.types.count(&MON::SnmpSetCommands::theInfo));
  RecordProperty("samples", static_cast<int>(n));
}

TEST(SchemaRoundTrip, EverythingReachableFromTheAgentLinkMessage) {
  roundTripAll(&MON::Message::theInfo, "MON.Message");
}

// The types that no link carries still have working descriptions: every
// type of the schema that no other type contains is a top of its own.
TEST(SchemaRoundTrip, EveryOtherTopTypeOfTheSchema) {
  std::set<const void*> all;
  for (const ASN1::Module* m : schemaModules())
    for (uint32_t i = 0; i < m->typeCount; ++i) all.insert(m->types[i].info);
  std::set<const void*> contained;
  for (const void* t : all) {
    Reach r = reach(t);
    for (const void* u : r.types)
      if (u != t) contained.insert(u);
  }
  std::vector<std::string> tops;
  for (const void* t : all) {
    if (contained.count(t) || t == &LGCP::Message::theInfo || t == &MON::Message::theInfo) continue;
    tops.push_back(nameOf(t, schemaModules()));
    roundTripAll(t, tops.back());
  }
  // The three other protocols and what the link messages leave out.
  for (const char* expected : {"CCP.Message", "HSP.HspPDU", "HSP.HspServiceMonState", "LGCP.DriverVersion",
                               "VOZUZA.ProtoRazuCountersNSizes", "VOZUZA.ProtoRazuAnalogGainV2"})
    EXPECT_NE(tops.end(), std::find(tops.begin(), tops.end(), expected)) << expected;
}

}  // namespace
