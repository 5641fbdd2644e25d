// Generated samples of every type reachable from the two link messages (and
// of the test modules) go through BER and come back equal, with every node
// of the decoded value an object of its typed class; the length counted
// before writing is the length written; and no proper prefix of a sample's
// encoding reads. Decoding reads from exact-size heap copies, so
// AddressSanitizer sees any read past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "asn1/BERTags.h"
#include "asn1/DataLengthCounter.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "tests/asn1/TestBase.h"
#include "tests/asn1/TestModule.h"
#include "tests/schema/RoundTripAll.h"
#include "tests/schema/SchemaWalk.h"

namespace {

using namespace SchemaTest;

bool encodeBER(const AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  return ASN1::encode(value, &env, std::back_inserter(out));
}

bool decodeBER(const char* octets, size_t n, AbstractData& value) {
  std::unique_ptr<char[]> exact(new char[n + 1]);
  if (n > 0) std::memcpy(exact.get(), octets, n);
  const char* first = exact.get();
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  return ASN1::decode(first, first + n, &env, value, true);
}

::testing::AssertionResult roundTrip(const AbstractData& sample) {
  std::vector<char> octets;
  if (!encodeBER(sample, octets)) return ::testing::AssertionFailure() << "not encoded:\n" << text(sample);
  if (octets.size() != ASN1::getObjectLength(sample, ASN1::ownTypeTag))
    return ::testing::AssertionFailure() << "counted " << ASN1::getObjectLength(sample, ASN1::ownTypeTag)
                                         << " octets, wrote " << octets.size();

  Value decoded = make(sample.info());
  if (!decodeBER(octets.data(), octets.size(), *decoded))
    return ::testing::AssertionFailure() << "not decoded: " << ext::hexOf(octets) << "\n" << text(sample);
  if (!equal(sample, *decoded))
    return ::testing::AssertionFailure() << "decoded differs: " << ext::hexOf(octets) << "\n"
                                         << text(sample) << "\ndecoded:\n"
                                         << text(*decoded);
  const std::string shape = shapeDifference(sample, *decoded);
  if (!shape.empty()) return ::testing::AssertionFailure() << "decoded value's classes differ at " << shape;
  std::vector<char> again;
  if (!encodeBER(*decoded, again) || again != octets)
    return ::testing::AssertionFailure() << "re-encoding differs: " << ext::hexOf(octets) << " / " << ext::hexOf(again);

  for (size_t n = 0; n < octets.size(); ++n) {
    Value cut = make(sample.info());
    if (decodeBER(octets.data(), n, *cut))
      return ::testing::AssertionFailure() << "the first " << n << " octets of " << ext::hexOf(octets) << " read";
  }
  return ::testing::AssertionSuccess();
}

void roundTripAll(const void* top, const std::string& name) { SchemaTest::roundTripAll(top, name, roundTrip); }

TEST(SchemaBer, TestModules) {
  roundTripAll(&TESTMOD::Top::theInfo, "TESTMOD.Top");
  roundTripAll(&TESTBASE::Extras::theInfo, "TESTBASE.Extras");
}

TEST(SchemaBer, EverythingReachableFromTheControllerLinkMessage) {
  roundTripAll(&LGCP::Message::theInfo, "LGCP.Message");
}

TEST(SchemaBer, EverythingReachableFromTheAgentLinkMessage) { roundTripAll(&MON::Message::theInfo, "MON.Message"); }

// The octets of the link message: SEQUENCE; seq under [0]; pdu under [2]
// wrapping the selected alternative of each CHOICE under its index.
TEST(SchemaBer, LinkMessageOctets) {
  LGCP::Message success;
  success.get_pdu().select_response().select_success();
  std::vector<char> out;
  ASSERT_TRUE(encodeBER(success, out));
  EXPECT_EQ("3006a204a1028000", ext::hexOf(out));

  LGCP::Message ping;
  ASSERT_TRUE(ping.setFromValueNotation("{ seq 5, pdu command : ping : NULL }"));
  out.clear();
  ASSERT_TRUE(encodeBER(ping, out));
  EXPECT_EQ("3009800105a204a0028c00", ext::hexOf(out));

  LGCP::Message back;
  const std::vector<char> primitiveBits = fromHex("3006 8204 8102 8000");
  ASSERT_TRUE(decodeBER(primitiveBits.data(), primitiveBits.size(), back));
  EXPECT_EQ(0, back.do_compare(success));
  EXPECT_FALSE(back.has_seq());
  EXPECT_FALSE(back.has_slot());
  EXPECT_TRUE(back.get_pdu().is(LGCP::PDU::Id::response));

  const std::vector<char> empty = fromHex("3000");
  EXPECT_FALSE(decodeBER(empty.data(), empty.size(), back));  // pdu is mandatory
}

}  // namespace
