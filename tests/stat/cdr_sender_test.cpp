// The call-record sender over real UDP on the loopback: each address of the
// list gets the record as one datagram, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stat/CdrSender.h"
#include "testing/DescriptorFill.h"
#include "testing/UdpSocket.h"

namespace {

using Strings = std::vector<std::string>;

// What arrived at s: the datagrams already queued (loopback delivery is done
// when sendto returns).
Strings got(UdpSocket& s) { return s.receiveAll(); }

TEST(CdrSender, SendsTheRecordOnceToEveryAddressOfTheList) {
  UdpSocket a("127.0.0.1"), b("127.0.0.2"), c("127.0.0.3");
  ASSERT_NE(0, a.port());
  ASSERT_NE(0, b.port());
  ASSERT_NE(0, c.port());
  std::string const record("call 42\x00\xff end\n", 14);
  struct Case {
    char const* what;
    std::string list;
    std::string record;
    Strings a, b, c;
  } const cases[] = {
      {"blanks", a.endpoint() + " " + b.endpoint(), record, {record}, {record}, {}},
      {"line breaks, tabs and leading space", "\n " + a.endpoint() + "\n\t" + c.endpoint() + "\n", record, {record},
       {}, {record}},
      {"all three", a.endpoint() + " " + b.endpoint() + " " + c.endpoint(), record, {record}, {record}, {record}},
      {"an address twice", a.endpoint() + " " + a.endpoint(), record, {record, record}, {}, {}},
      {"empty record", a.endpoint() + " " + b.endpoint(), "", {""}, {""}, {}},
      {"empty list", "", record, {}, {}, {}},
      {"only white space", " \n\t ", record, {}, {}, {}},
  };
  CDR_Sender::Sender sender;
  for (Case const& k : cases) {
    EXPECT_TRUE(sender.SendTo(k.record, k.list)) << k.what;
    EXPECT_EQ(k.a, got(a)) << k.what;
    EXPECT_EQ(k.b, got(b)) << k.what;
    EXPECT_EQ(k.c, got(c)) << k.what;
  }
}

// A word that is no address goes nowhere: not to 0.0.0.0, which is this host.
TEST(CdrSender, SkipsWordsThatAreNotAnAddress) {
  UdpSocket local("127.0.0.1"), other("127.0.0.2");
  ASSERT_NE(0, local.port());
  std::string const port = std::to_string(local.port());
  CDR_Sender::Sender sender;
  EXPECT_TRUE(sender.SendTo("r1", "bogus:" + port + " 1.2.3.4.5:" + port + " :" + port + " " + other.endpoint()));
  EXPECT_EQ(Strings{}, got(local));
  EXPECT_EQ(Strings{"r1"}, got(other));
}

// Every address is tried; one failed send makes the result false.
TEST(CdrSender, ReportsAFailedSendAndStillServesTheOthers) {
  UdpSocket a("127.0.0.1");
  ASSERT_NE(0, a.port());
  CDR_Sender::Sender sender;
  struct Case {
    char const* what;
    std::string list, record;
    Strings a;
  } const cases[] = {
      // Broadcast without SO_BROADCAST: EACCES.
      {"broadcast first", "255.255.255.255:9 " + a.endpoint(), "r", {"r"}},
      {"broadcast last", a.endpoint() + " 255.255.255.255:9", "r", {"r"}},
      // No port: port 0 is no destination.
      {"no port", "127.0.0.1 " + a.endpoint(), "r", {"r"}},
      // Larger than any UDP datagram: EMSGSIZE.
      {"record too large", a.endpoint(), std::string(70000, 'x'), {}},
  };
  for (Case const& k : cases) {
    EXPECT_FALSE(sender.SendTo(k.record, k.list)) << k.what;
    EXPECT_EQ(k.a, got(a)) << k.what;
  }
  // The socket is still good afterwards.
  EXPECT_TRUE(sender.SendTo("again", a.endpoint()));
  EXPECT_EQ(Strings{"again"}, got(a));
}

#ifndef MOLVANE_UNDER_SANITIZER
TEST(CdrSender, WithoutASocketNothingIsSent) {
  UdpSocket a("127.0.0.1");
  ASSERT_NE(0, a.port());
  DescriptorFill fill;
  ASSERT_GT(fill.held(), 0u);
  CDR_Sender::Sender sender;
  fill.release();
  EXPECT_FALSE(sender.SendTo("r", a.endpoint()));
  EXPECT_EQ(Strings{}, got(a));
}
#endif

}  // namespace
