/*
 * Checks how INet4::Addr turns text into an IPv4 socket address and back, down to the bytes in
 * memory. The text is split at the first colon and the two halves are handled apart: the result of
 * Assign speaks for the address alone, while a port is stored even if the address is refused. One
 * table of cases drives the C string and std::string forms, which must agree. The remaining tests
 * cover raw layout, embedded NULs, Reset and comparison.
 */
#include "core/INet4Addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Layout is what bind/connect expect.
static_assert(offsetof(sockaddr_in, sin_family) == 0, "family first");
// FieldsInNetworkOrder compares raw octets from offset 2 onwards, which relies on the port being
// here and the address directly behind it.
static_assert(offsetof(sockaddr_in, sin_port) == 2, "port at 2");
static_assert(offsetof(sockaddr_in, sin_addr) == 4, "address at 4");

struct ParseCase {
  char const* text;
  // Reports only whether the address was accepted; a port that is not a number still gives true
  // and reads as 0.
  bool ok;
  char const* printed;  // GetString() after parsing into 9.9.9.9:1234
  // The number after the colon as an int, or -1 if there is no colon, which cannot be told from a
  // written ":-1". The port field keeps just the low 16 bits, so 70000 is returned here but
  // printed as 70000 - 65536 = 4464.
  int outPort;
};

// Every case starts from 9.9.9.9:1234, so a kept port or address shows.
const ParseCase kParseCases[] = {
    {"192.168.1.10:20001", true, "192.168.1.10:20001", 20001},
    {"192.168.1.10", true, "192.168.1.10:1234", -1},
    {"10.0.0.1:", true, "10.0.0.1:0", 0},
    {"10.0.0.1:abc", true, "10.0.0.1:0", 0},
    {"10.0.0.1:70000", true, "10.0.0.1:4464", 70000},
    // Past an int: the nearest end of the range, never the low 32 bits (a
    // port again); the port field still takes the low 16 bits.
    {"10.0.0.1:4295013075", true, "10.0.0.1:45779", INT_MAX},
    {"10.0.0.1:-4294932217", true, "10.0.0.1:35079", INT_MIN},
    {"10.0.0.1:2147483647", true, "10.0.0.1:65535", INT_MAX},
    {"10.0.0.1:-2147483648", true, "10.0.0.1:0", INT_MIN},
    {"10.0.0.1:99999999999999999999999", true, "10.0.0.1:65535", INT_MAX},
    {"10.0.0.1: 80x", true, "10.0.0.1:80", 80},
    {"10.0.0.1:+81", true, "10.0.0.1:81", 81},
    {"10.0.0.1:-1", true, "10.0.0.1:65535", -1},
    {"10.0.0.1:80:90", true, "10.0.0.1:80", 80},
    // inet_aton's short, octal and hexadecimal forms.
    {"10.1", true, "10.0.0.1:1234", -1},
    {"127.1:7", true, "127.0.0.1:7", 7},
    {"0x7f.1", true, "127.0.0.1:1234", -1},
    {"010.0.0.1", true, "8.0.0.1:1234", -1},
    {"3232235786", true, "192.168.1.10:1234", -1},
    {"255.255.255.255:65535", true, "255.255.255.255:65535", 65535},
    // Refused: names are never looked up; the port is stored all the same.
    {"localhost:8080", false, "9.9.9.9:8080", 8080},
    {"gateway.example", false, "9.9.9.9:1234", -1},
    {"", false, "9.9.9.9:1234", -1},
    {":80", false, "9.9.9.9:80", 80},
    {"256.1.1.1", false, "9.9.9.9:1234", -1},
    {"1.2.3.4.5", false, "9.9.9.9:1234", -1},
    {"1.2.3.x", false, "9.9.9.9:1234", -1},
    {"09.1.1.1", false, "9.9.9.9:1234", -1},
};

INet4::Addr preset() {
  INet4::Addr a;
  EXPECT_TRUE(a.Assign("9.9.9.9:1234", nullptr));
  return a;
}

TEST(INet4Addr, ParseTable) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    INet4::Addr a = preset();
    // No case yields 12345, so this value would show if Assign left the out parameter unwritten,
    // also when it refuses the address.
    int port = 12345;
    EXPECT_EQ(a.Assign(c.text, &port), c.ok);
    EXPECT_EQ(port, c.outPort);
    EXPECT_EQ(a.GetString(), c.printed);
    EXPECT_EQ(a.sin_family, AF_INET);

    INet4::Addr b = preset();
    int portS = 12345;
    EXPECT_EQ(b.Assign(std::string(c.text), &portS), c.ok);
    EXPECT_EQ(portS, c.outPort);
    EXPECT_EQ(b.GetString(), c.printed);

    INet4::Addr d = preset();
    // A null pointer only means the caller does not want the number; the port must still reach the
    // address itself.
    EXPECT_EQ(d.Assign(c.text, nullptr), c.ok);
    EXPECT_EQ(d.GetString(), c.printed);
  }
}

TEST(INet4Addr, FieldsInNetworkOrder) {
  INet4::Addr a;
  int port = 0;
  ASSERT_TRUE(a.Assign("192.168.1.10:20001", &port));
  unsigned char raw[16];
  std::memcpy(raw, static_cast<sockaddr_in*>(&a), sizeof raw);
  // 20001 is 0x4E21, stored high octet first. The four address octets follow, and the last two
  // zeros are the start of sin_zero.
  const unsigned char expected[8] = {0x4E, 0x21, 192, 168, 1, 10, 0, 0};
  EXPECT_EQ(0, std::memcmp(raw + 2, expected, sizeof expected));
  EXPECT_EQ(a.Port(), 20001);
  // The casts are needed because 192 and 168 do not fit a signed char, and a braced list does not
  // allow that narrowing.
  EXPECT_EQ(a.GetVector(), (std::vector<char>{static_cast<char>(192), static_cast<char>(168), 1, 10}));
  // Sockaddr points at the object itself, not at a copy, so the pointer is valid only as long as
  // the address lives.
  EXPECT_EQ(static_cast<void const*>(a.Sockaddr()), static_cast<void const*>(&a));
  EXPECT_EQ(INet4::Addr::Length(), 16u);
}

TEST(INet4Addr, StringFormRefusesHiddenNul) {
  INet4::Addr a = preset();
  int port = 0;
  // The C form sees only "1.2.3.4"; the string form refuses the hidden tail.
  EXPECT_TRUE(a.Assign("1.2.3.4\0junk:80", &port));
  EXPECT_EQ(port, -1);
  INet4::Addr b = preset();
  // The explicit length 15 keeps the NUL and the tail in the string. The colon behind the NUL is
  // found, so port 80 is stored while the address stays as it was.
  EXPECT_FALSE(b.Assign(std::string("1.2.3.4\0junk:80", 15), &port));
  EXPECT_EQ(port, 80);
  EXPECT_EQ(b.GetString(), "9.9.9.9:80");
  // Past the colon a NUL just ends the number.
  EXPECT_TRUE(b.Assign(std::string("1.2.3.4:8\0" "9", 10), &port));
  EXPECT_EQ(port, 8);
}

TEST(INet4Addr, ResetAndPrinters) {
  INet4::Addr a = preset();
  // Family and padding are spoiled first, so the checks below pass only if Reset writes both
  // again.
  a.sin_family = AF_UNIX;
  std::memset(a.sin_zero, 0x5a, sizeof a.sin_zero);
  a.Reset();
  EXPECT_EQ(a.sin_family, AF_INET);
  for (unsigned char z : a.sin_zero) EXPECT_EQ(z, 0);
  EXPECT_EQ(a.GetString(), "0.0.0.0:0");
  std::ostringstream os;
  a.Put(os);
  os << '|' << preset();
  EXPECT_EQ(os.str(), "0.0.0.0:0|9.9.9.9:1234");

  INet4::Addr b;
  EXPECT_EQ(b.GetString(), "0.0.0.0:0");
  // The numeric form takes the address in network order, hence htonl; the port remains 0 from
  // construction.
  b.Assign(htonl(0x0A000001ul));
  EXPECT_EQ(b.GetString(), "10.0.0.1:0");
}

TEST(INet4Addr, IsEqualComparesAddressAndPortOnly) {
  INet4::Addr a = preset();
  INet4::Addr b = preset();
  // Different padding and family would make a bytewise comparison of the two structures fail,
  // while IsEqual must still say true in both directions.
  std::memset(b.sin_zero, 0xff, sizeof b.sin_zero);
  b.sin_family = AF_INET6;
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_TRUE(b.IsEqual(a));
  // From here on one part differs at a time: first only the port, then only the address.
  b.Assign("9.9.9.9:1235", nullptr);
  EXPECT_FALSE(a.IsEqual(b));
  b.Assign("9.9.9.8:1234", nullptr);
  EXPECT_FALSE(a.IsEqual(b));
}

}  // namespace
