// The Q.921/Q.931 trace decoder: frames in, text out; and its bounds: it reads
// only the frame's octets and writes at most the 1024-byte buffer.
#include "isdn/dlogframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "isdn/LAPD.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes from a copy of exactly the frame's size, into a guarded buffer.
std::string decode(const Bytes& frame, int direction = 0) {
  // The 64 extra characters behind the buffer and the 0x55 fill make two mistakes visible: a write
  // past DLOGFRAME_SIZE changes the tail, and a missing terminator leaves no zero to be found by
  // accident.
  std::vector<char> out(DLOGFRAME_SIZE + 64, '\x55');
  // A heap block of exactly the frame's size lets a sanitizer catch a read of even one octet too
  // many, which spare capacity in the vector could hide. An empty frame gets a one-octet block but
  // is still passed with size 0.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[frame.size() ? frame.size() : 1]);
  // An empty vector may return a null data(), which memcpy must not be given even for zero octets.
  if (!frame.empty()) std::memcpy(copy.get(), frame.data(), frame.size());
  dlogframe(copy.get(), static_cast<int>(frame.size()), direction, out.data());
  for (size_t i = DLOGFRAME_SIZE; i < out.size(); ++i) EXPECT_EQ(out[i], '\x55') << "written past the buffer at " << i;
  // The search stops at DLOGFRAME_SIZE, so a terminator that lies only in the guard area does not
  // count.
  const void* nul = std::memchr(out.data(), '\0', DLOGFRAME_SIZE);
  EXPECT_NE(nul, nullptr) << "no NUL within the buffer";
  // Without a terminator the string constructor would run on through the guard, so the caller gets
  // an empty string after the failure is recorded.
  return nul ? std::string(out.data()) : std::string();
}

// An I frame on SAPI 0, TEI 0 from the user carrying these message octets.
Bytes iframe(const Bytes& message) {
  // The vector starts zeroed, which already gives SAPI 0 and N(S) = N(R) = 0; only the second
  // address octet needs its low bit, the end-of-address mark. The message follows the four header
  // octets.
  Bytes f(4 + message.size());
  f[1] = 0x01;
  std::copy(message.begin(), message.end(), f.begin() + 4);
  return f;
}

// The text after the dump and the "frame ... " direction.
std::string body(const std::string& text) {
  // The first newline ends the hex dump. Adding 6 steps over "frame ", so the next space is the
  // one after "user->network", and the result begins with the frame kind, as in "IFrame tei = 0".
  size_t line = text.find('\n');
  size_t kind = text.find(' ', text.find("frame ", line) + 6);
  return text.substr(kind + 1);
}

// Compares the whole text, dump and direction included, whereas MessagesAndElements drops both
// through body(). Direction 0 reads user->network and 1 network->user.
TEST(Dlogframe, ExamplesOfTheFormat) {
  struct Case {
    const char* what;
    Bytes frame;
    int direction;
    std::string text;
  };
  // The printed size leaves out the link header: SETUP has 9 octets less 4, so 5, while the
  // broadcast UI frame has a header of only 3, so 7 gives 4. In the address, 0x40 >> 2 is sapi 16
  // and 0x0B >> 1 is tei 5. Cause values print in hex without the top bit, so 0x90 appears as 10.
  const Case cases[] = {
      {"two octets", {0x00, 0x01}, 0, ""},
      {"SETUP", {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0xA1}, 0,
       " 00 01 00 00 08 01 01 05 A1\n"
       "frame user->network IFrame tei = 0\n"
       "callref 1 caller size 5 message type SETUP\n"
       "  Sending complete\n"},
      {"DISCONNECT with cause", {0x02, 0x01, 0x00, 0x00, 0x08, 0x01, 0x81, 0x45, 0x08, 0x02, 0x80, 0x90}, 1,
       " 02 01 00 00 08 01 81 45 08 02 80 90\n"
       "frame network->user IFrame tei = 0\n"
       "callref 1 called size 8 message type DISCONNECT\n"
       "  Cause\n"
       "    coding 00 location 0000\n"
       "  cause value 10 : Normal call clearing \n"},
      {"TEI management", {0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x01, 0xFF}, 0,
       " FC FF 03 0F 12 34 01 FF\nframe user->network tei management:\n"},
      {"S frame", {0x00, 0x01, 0x01, 0x01}, 0, " 00 01 01 01\nframe user->network SFrame tei = 0 (01 01 )\n"},
      {"U frame", {0x02, 0x03, 0x7F}, 1, " 02 03 7F\nframe network->user SFrame tei = 1 (7F )\n"},
      {"broadcast", {0x02, 0xFF, 0x03, 0x08, 0x01, 0x01, 0x05}, 1,
       " 02 FF 03 08 01 01 05\nframe network->user broadcast\ncallref 1 caller size 4 message type SETUP\n"},
      {"group TEI, not UI", {0x02, 0xFF, 0x7F}, 1, " 02 FF 7F\nframe network->user no UI broadcast\n"},
      {"group TEI, sapi 16", {0x40, 0xFF, 0x03}, 0, " 40 FF 03\nframe user->network unknown sapi 16 broadcast\n"},
      {"sapi 16", {0x40, 0x0B, 0x00, 0x00}, 0, " 40 0B 00 00\nframe user->network unknown sapi = 16; tei = 5\n"},
      {"header only", {0x00, 0x01, 0x00, 0x00}, 0, " 00 01 00 00\nframe user->network IFrame tei = 0\nframe too short\n"},
      {"unknown protocol", {0x00, 0x01, 0x00, 0x00, 0x09, 0x01}, 0,
       " 00 01 00 00 09 01\nframe user->network IFrame tei = 0\nUnknown protocol 9!"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.frame, c.direction), c.text) << c.what;
}

TEST(Dlogframe, MessagesAndElements) {
  struct Case {
    const char* what;
    Bytes message;
    std::string text;
  };
  // The top bit of an octet decides much here. In a call reference it is the flag: 0x81 0x02 reads
  // as called, 0x0102 = 258. In an element it ends an octet group: after 0x82 the next octet is 4,
  // but after 0x02 it is 3a. Cause 0xC5 loses it and prints as 45, which is 69 in decimal. A
  // display octet that does not print, such as 0x0A, becomes a dot.
  const Case cases[] = {
      {"unknown message type", {0x08, 0x01, 0x01, 0x99},
       "callref 1 caller size 4 unknown message type 99!\n"},
      {"no call reference", {0x08, 0x00, 0x7D}, "callref 0 caller size 3 message type STATUS\n"},
      {"two-octet call reference", {0x08, 0x02, 0x00, 0x05, 0x05}, "callref 5 caller size 5 message type SETUP\n"},
      {"two-octet call reference, flag set", {0x08, 0x02, 0x81, 0x02, 0x4D},
       "callref 258 called size 5 message type RELEASE\n"},
      {"call reference cut", {0x08, 0x02, 0x00, 0x05}, "frame too short\n"},
      {"general: 3 and 4", {0x08, 0x01, 0x01, 0x05, 0x1E, 0x02, 0x82, 0x88},
       "callref 1 caller size 8 message type SETUP\n  Progress indicator\n"
       "    octet 3  10000010\n    octet 4  10001000\n"},
      {"general: 3 and 3a", {0x08, 0x01, 0x01, 0x05, 0x1E, 0x02, 0x02, 0x88},
       "callref 1 caller size 8 message type SETUP\n  Progress indicator\n"
       "    octet 3  00000010\n    octet 3a 10001000\n"},
      {"general: empty", {0x08, 0x01, 0x01, 0x05, 0x1E, 0x00},
       "callref 1 caller size 6 message type SETUP\n  Progress indicator\n"},
      {"called number", {0x08, 0x01, 0x01, 0x05, 0x70, 0x05, 0x81, 0x31, 0x32, 0x33, 0x34},
       "callref 1 caller size 11 message type SETUP\n  Called party number\n"
       "    octet 3 10000001\n    number digits 1234\n"},
      {"calling number with 3a", {0x08, 0x01, 0x01, 0x05, 0x6C, 0x04, 0x01, 0x81, 0x35, 0x36},
       "callref 1 caller size 10 message type SETUP\n  Calling party number\n"
       "    octet 3 00000001\n    octet 3a 10000001\n    number digits 56\n"},
      {"bearer capability", {0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA3},
       "callref 1 caller size 9 message type SETUP\n  Bearer capability\n"
       "    octet 3  10000000\n    octet 4  10010000\n    octet 5  10100011\n"},
      {"bearer capability, multirate and 5a 6 7",
       {0x08, 0x01, 0x01, 0x05, 0x04, 0x07, 0x88, 0x18, 0x81, 0x21, 0x91, 0xC2, 0xE6},
       "callref 1 caller size 13 message type SETUP\n  Bearer capability\n"
       "    octet 3  10001000\n    octet 4  00011000\n    octet 4.1 10000001\n"
       "    octet 5  00100001\n    octet 5a 10010001\n    octet 6  11000010\n    octet 7  11100110\n"},
      {"channel identification", {0x08, 0x01, 0x01, 0x05, 0x18, 0x03, 0xA9, 0x83, 0x81},
       "callref 1 caller size 9 message type SETUP\n  Channel identification\n    octet 3 10101001\n"},
      {"display", {0x08, 0x01, 0x01, 0x05, 0x28, 0x04, 0x41, 0x42, 0x0A, 0x43},
       "callref 1 caller size 10 message type SETUP\n  Display\n   \"AB.C\"\n"},
      {"facility", {0x08, 0x01, 0x01, 0x62, 0x1C, 0x05, 0x91, 0xA1, 0x02, 0x01, 0x1F},
       "callref 1 caller size 11 message type FACILITY\n  Facility\n    octet 3 10010001\n"
       "   octet 4 10100001\n   octet 5 2\n   contents  1 1f \n"},
      {"cause with diagnostics", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x05, 0x00, 0x82, 0xD8, 0x05, 0x81},
       "callref 1 called size 11 message type RELEASE COMPLETE\n  Cause\n    coding 00 location 0000\n"
       "  cause value 58 : Incompatible destination \n    diag attribute 5  rej 1 \n"},
      {"cause 69", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x02, 0xE2, 0xC5},
       "callref 1 called size 8 message type RELEASE COMPLETE\n  Cause\n    coding 11 location 0010\n"
       "  cause value 45 : Requested facility not implemented \n"},
      {"cause 70", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x02, 0x80, 0xC6},
       "callref 1 called size 8 message type RELEASE COMPLETE\n  Cause\n    coding 00 location 0000\n"
       "  cause value 46 : Only restricted digital information bearer capability is available \n"},
      {"cause 67 does not exist", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x02, 0x80, 0xC3},
       "callref 1 called size 8 message type RELEASE COMPLETE\n  Cause\n    coding 00 location 0000\n"
       "Unknown cause type 43!\n"},
      {"single-octet elements", {0x08, 0x01, 0x01, 0x05, 0x96, 0xA0, 0xA2, 0xB3, 0xD1, 0x81, 0xE5},
       "callref 1 caller size 11 message type SETUP\n  Shift 6\n  More data\n  Congestion level 3\n"
       "  Repeat indicator 1\n  Reserved 81\n  Reserved e5\n"},
      {"unknown element", {0x08, 0x01, 0x01, 0x05, 0x7B, 0x01, 0x00},
       "callref 1 caller size 7 message type SETUP\n  attribute 7b attribute size 1\n"},
      {"element past the end", {0x08, 0x01, 0x01, 0x05, 0x70, 0x09, 0x81, 0x31},
       "callref 1 caller size 8 message type SETUP\n  Called party number\n"
       "    element runs past the end of the frame\n"},
      {"length octet missing", {0x08, 0x01, 0x01, 0x05, 0x7B},
       "callref 1 caller size 5 message type SETUP\n  attribute 7b attribute size 0\n"
       "    element runs past the end of the frame\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(decode(iframe(c.message))), "IFrame tei = 0\n" + c.text) << c.what;
}

TEST(Dlogframe, BitFunctions) {
  const unsigned char octet = 0xA5;
  char out[9] = {};
  // The third argument is the bit to start from, with 8 as the highest, and the fourth is how many
  // to print; the return value is the number of characters.
  EXPECT_EQ(printbits(out, &octet, 8, 8), 8);
  EXPECT_STREQ(out, "10100101");
  // Clears the eight digits of the first call, so that none of them can follow the two new ones in
  // the comparison.
  std::memset(out, 0, sizeof out);
  // 0xA5 is 10100101, so bits 7 and 6 are 0 and 1.
  EXPECT_EQ(printbits(out, &octet, 7, 2), 2);
  EXPECT_STREQ(out, "01");
  EXPECT_EQ(printbits(out, &octet, 4, 0), 0);

  // 0x83 is the first octet with the top bit set and so closes the group; the result points just
  // behind it, at 0x04.
  const unsigned char group[] = {0x01, 0x02, 0x83, 0x04};
  EXPECT_EQ(skipext(group, group + 4), group + 3);
  // With the end set before 0x83 no octet closes the group, and the result is the end itself, not
  // a position beyond it.
  EXPECT_EQ(skipext(group, group + 2), group + 2);
}

// Every prefix of a frame rich in elements: nothing read past the frame,
// nothing written past the buffer (the sanitized build checks the reads).
TEST(Dlogframe, EveryPrefixStaysInBounds) {
  const Bytes rich = iframe({0x08, 0x02, 0x00, 0x05, 0x05, 0xA1, 0x04, 0x07, 0x88, 0x18, 0x81, 0x21, 0x91, 0xC2,
                             0xE6, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1C, 0x05, 0x91, 0xA1, 0x02, 0x01, 0x1F, 0x08,
                             0x05, 0x00, 0x82, 0xD8, 0x05, 0x01, 0x6C, 0x04, 0x01, 0x81, 0x35, 0x36, 0x70, 0x03,
                             0x81, 0x31, 0x32, 0x28, 0x02, 0x41, 0x42, 0x1E, 0x02, 0x02, 0x88});
  // Starts at the empty frame and includes the full one, so each element is cut at each of its
  // octets, between its type and its length as well.
  for (size_t n = 0; n <= rich.size(); ++n) {
    SCOPED_TRACE(n);
    // The text is not compared, since a cut frame may read in many ways; the checks inside
    // decode() are the test.
    decode(Bytes(rich.begin(), rich.begin() + static_cast<long>(n)));
  }
  // Diagnostics and facility counts that claim more than there is.
  decode(iframe({0x08, 0x01, 0x01, 0x5A, 0x08, 0x04, 0x80, 0x90, 0x05, 0x01}));
  // The last octet, 0x7F, stands where the facility count is read and claims 127 octets when none
  // follow.
  decode(iframe({0x08, 0x01, 0x01, 0x62, 0x1C, 0x03, 0x91, 0xA1, 0x7F}));
}

// Long frames: the text is cut inside the buffer and says so.
TEST(Dlogframe, LongFramesAreCutWithinTheBuffer) {
  // Each octet takes three characters in the dump, so 1000 octets need 3000 and the dump alone
  // overflows the buffer.
  Bytes dumpOnly(1000, 0x11);
  std::string text = decode(dumpOnly);
  // One place must remain for the terminator.
  EXPECT_LE(text.size(), DLOGFRAME_SIZE - 1u);
  // The cut may waste at most 7 characters, so a decoder that gives up much too early fails too.
  EXPECT_GE(text.size(), DLOGFRAME_SIZE - 8u);
  EXPECT_EQ(text.substr(text.size() - 4), "...\n");
  EXPECT_EQ(text.substr(0, 12), " 11 11 11 11");

  // Many elements: the decoded part overflows after the dump fits.
  Bytes message{0x08, 0x01, 0x01, 0x05};
  // 40 elements make a frame of 168 octets, whose dump takes 505 characters with its newline and
  // fits. At 65 characters of text for each element, the decoded part then needs about 2600.
  for (int i = 0; i < 40; ++i) message.insert(message.end(), {0x1E, 0x02, 0x82, 0x88});
  text = decode(iframe(message));
  EXPECT_LE(text.size(), DLOGFRAME_SIZE - 1u);
  EXPECT_EQ(text.substr(text.size() - 4), "...\n");
  // Shows that decoding got as far as a complete octet line before the cut.
  EXPECT_NE(text.find("  Progress indicator\n    octet 3  10000010\n"), std::string::npos);

  // The link's shared buffer is the decoder's buffer.
  EXPECT_EQ(sizeof ISDN::logbuf, static_cast<size_t>(DLOGFRAME_SIZE));
}

}  // namespace
