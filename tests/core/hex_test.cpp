// Hex text of octets and back: the forms the tools, the sim control socket
// and the tests accept, the reasons for refusing the rest, octets above 0x7f.
#include "core/Hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(Hex, WritesLowerCasePairsWithAnOptionalSeparator) {
  const std::vector<uint8_t> octets{0x80, 0x01, 0xff, 0x0a};
  EXPECT_EQ("8001ff0a", ext::hexOf(octets));
  EXPECT_EQ("80 01 ff 0a", ext::hexOf(octets, ' '));
  EXPECT_EQ("80:01", ext::hexOf(std::string("\x80\x01"), ':'));
  const char signedOctets[] = {'\xc8', '\x7f'};
  EXPECT_EQ("c87f", ext::hexOf(signedOctets, sizeof signedOctets));
  EXPECT_EQ("", ext::hexOf(std::vector<char>(), ' '));
}

TEST(Hex, ReadsPairsSkippingBlanksColonsDotsAndAPrefix) {
  struct Case {
    const char* text;
    std::vector<uint8_t> octets;
  };
  const Case cases[] = {
      {"800105", {0x80, 0x01, 0x05}},
      {"80 01\t05\n", {0x80, 0x01, 0x05}},
      {"0x80 01:05 00", {0x80, 0x01, 0x05, 0x00}},
      {"0XfF.Aa", {0xff, 0xaa}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out{0x99};
    std::string why;
    EXPECT_TRUE(ext::parseHex(c.text, out, &why)) << c.text << ": " << why;
    EXPECT_EQ(c.octets, out) << c.text;
  }
}

TEST(Hex, RefusesOtherCharactersAndOddCountsLeavingTheOutputAlone) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"80zz", "\"z\" is not a hex digit"},
      {"8-1", "\"-\" is not a hex digit"},
      {"800", "odd number of hex digits"},
      // "0x" only counts before a pair: here the 0 is the second digit of one.
      {"10x1", "\"x\" is not a hex digit"},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    std::string why;
    EXPECT_FALSE(ext::parseHex(c.text, out, &why)) << c.text;
    EXPECT_EQ(c.why, why) << c.text;
    EXPECT_EQ("kept", out) << c.text;
  }
  std::string out;
  EXPECT_FALSE(ext::parseHex("8", out));  // no reason asked for
}

}  // namespace
