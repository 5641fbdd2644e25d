// Every frame ISDN::LAPD sends in the received-event table and in a data
// transfer run, held against Debian's tshark: one capture (raw Q.921, link
// type 203, direction flags by side), one tshark run. Each frame must decode
// with the SAPI, TEI, C/R, type, N(S), N(R) and P/F the test expects, TEI
// management frames with their message type, action and reference, and no
// frame may be malformed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Tshark.h"
#include "tests/isdn/LapdCases.h"
#include "tests/isdn/LapdHarness.h"

namespace lapdtest {
namespace {

struct Captured {
  Bytes bytes;
  Side::type sender;
  std::string expected;  // frame text
  std::string tei;       // "msg/action/reference" of a TEI management frame, or ""
  std::string where;
};

// The identity request of a test link: reference 0x1234 (the harness's first
// random number), sent low octet first; tshark reads the two octets as one
// number, high octet first.
const std::string kIdentityRequest = "1/127/" + std::to_string(0x3412);

// Takes the frames the link sent since the last call, each with the text the
// test expects for it; the TEI management frames among them (those on SAPI
// 63) with "type/action/reference" in the order of tei.
void take(LinkHarness& l, size_t& from, const Strings& expected, const std::string& where,
          std::vector<Captured>& out, Strings tei = {}) {
  const size_t n = l.channel.sent.size() - from;
  EXPECT_EQ(n, expected.size()) << where;
  size_t management = 0;
  for (size_t i = 0; i < n && i < expected.size(); ++i) {
    const Bytes& b = l.channel.sent[from + i].bytes;
    std::string t;
    if (expected[i].rfind("[63/", 0) == 0) {
      EXPECT_LT(management, tei.size()) << where;
      if (management < tei.size()) t = tei[management++];
    }
    out.push_back({b, l.link->side, expected[i], t, where});
  }
  from = l.channel.sent.size();
}

std::vector<Captured> tableFrames() {
  std::vector<Captured> out;
  for (const EventCase& c : eventCases()) {
    for (Start start : c.starts) {
      for (Side::type side : {Side::user, Side::network}) {
        if (teiStart(start) && side == Side::network) continue;
        LinkHarness l;
        l.make(side, teiStart(start));
        size_t from = 0;
        const std::string where = std::string(name(start)) + (side == Side::user ? " user " : " network ") +
                                  describe(encode(l.peerSide(), c.frame), l.peerSide());
        bring(l, start);
        take(l, from, broughtBy(start), where + " (start)", out, {kIdentityRequest});
        l.rx(c.frame);
        take(l, from, c.sent, where, out);
      }
    }
  }
  return out;
}

// Q.931 messages through a window, a REJ, timer recovery and release, both
// sides; and the TEI check response of a basic-rate link.
std::vector<Captured> transferFrames() {
  std::vector<Captured> out;
  for (Side::type side : {Side::user, Side::network}) {
    LinkHarness l;
    l.make(side);
    size_t from = 0;
    const std::string where = side == Side::user ? "transfer user" : "transfer network";
    l.owner.activate();
    l.rx(resp("UA", true));
    for (uint8_t i = 1; i <= 9; ++i) l.send({0x08, 0x01, i, 0x05, 0xA1});
    take(l, from,
         {"SABME c P1", "I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0", "I c P0 ns=3 nr=0",
          "I c P0 ns=4 nr=0", "I c P0 ns=5 nr=0", "I c P0 ns=6 nr=0"},
         where, out);
    l.rx(iframe(0, 0, false, {0x08, 0x01, 0x81, 0x01}));
    l.rx(iframe(1, 5, true, {0x08, 0x01, 0x81, 0x07}));
    take(l, from, {"RR r F0 nr=1", "RR r F1 nr=2", "I c P0 ns=7 nr=2", "I c P0 ns=8 nr=2"}, where, out);
    l.rx(resp("REJ", false, 6));
    take(l, from, {"I c P0 ns=6 nr=2", "I c P0 ns=7 nr=2", "I c P0 ns=8 nr=2"}, where, out);
    l.advance(LAPD::T200_ms);
    l.rx(iframe(5, 9));  // out of sequence
    take(l, from, {"RR c P1 nr=2", "REJ r F0 nr=2"}, where, out);
    l.rx(resp("RR", true, 9));
    l.owner.deactivate();
    l.rx(resp("UA", true));
    take(l, from, {"DISC c P1"}, where, out);
  }
  LinkHarness b;
  b.make(Side::user, true);
  size_t from = 0;
  b.rx(Bytes{0xFE, 0xFF, 0x03, 0x0F, 0x00, 0x00, 0x04, 0xFF});
  b.link->mdl_remove();
  b.owner.activate();
  take(b, from, {"[63/127] UI c P0", "[63/127] UI c P0"}, "TEI", out, {"5/0/0", kIdentityRequest});
  return out;
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream is(line);
  while (std::getline(is, field, sep)) out.push_back(field);
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

// The frame text from tshark's fields; the P/F of an S or I frame with the
// bit clear tells nothing of command or response, so C/R decides there.
std::string textOf(const std::vector<std::string>& f, Side::type sender) {
  enum { Sapi, Tei, Cr, Ftype, UCmd, UResp, SType, Ns, Nr, P, F, Info };
  std::ostringstream os;
  if (f[Sapi] != "0" || f[Tei] != "0") os << "[" << f[Sapi] << "/" << f[Tei] << "] ";
  const long ftype = std::strtol(f[Ftype].c_str(), nullptr, 16);
  const bool crCommand = (f[Cr] == "1") == (sender == Side::network);
  auto bit = [&](bool command) {
    const std::string& v = command ? f[P] : f[F];
    return std::string(command ? "c P" : "r F") + (v.empty() ? "0" : v);
  };
  if (ftype == 3) {
    const size_t func = f[Info].find("func=");
    std::string kind = func == std::string::npos ? "?" : f[Info].substr(func + 5);
    kind = kind.substr(0, kind.find_first_of(" ,"));
    const bool command = !f[UCmd].empty();
    os << kind << " " << bit(command);
  } else if (ftype == 1) {
    static const char* const kinds[] = {"RR", "RNR", "REJ", "S?"};
    const long s = std::strtol(f[SType].c_str(), nullptr, 16);
    const bool command = !f[P].empty() ? true : !f[F].empty() ? false : crCommand;
    os << kinds[s & 3] << " " << bit(command) << " nr=" << f[Nr];
  } else {
    os << "I " << bit(crCommand) << " ns=" << f[Ns] << " nr=" << f[Nr];
  }
  return os.str();
}

std::string run(const std::string& command) {
  int status = 0;
  return tshark::run(command, status);
}

TEST(LapdTshark, EveryFrameDecodesAsExpected) {
  if (!tshark::installed())
    FAIL() << "tshark and text2pcap are needed (scripts/setup installs them)";

  std::vector<Captured> frames = tableFrames();
  std::vector<Captured> transfer = transferFrames();
  frames.insert(frames.end(), transfer.begin(), transfer.end());
  ASSERT_GT(frames.size(), 200u);

  char dir[] = "/tmp/lapd-tshark-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/frames.txt", capture = std::string(dir) + "/frames.pcapng";
  {
    std::ofstream os(in);
    for (const Captured& c : frames) {
      // Sent by the user side: outbound; by the network side: inbound.
      os << (c.sender == Side::user ? "O" : "I") << " 0000";
      char hexbyte[4];
      for (uint8_t b : c.bytes) {
        std::snprintf(hexbyte, sizeof hexbyte, " %02x", b);
        os << hexbyte;
      }
      os << "\n";
    }
  }
  ASSERT_EQ(system(("text2pcap -q -D -l 203 " + in + " " + capture + " >/dev/null 2>&1").c_str()), 0);
  const std::string fields =
      " -e lapd.sapi -e lapd.tei -e lapd.cr -e lapd.control.ftype -e lapd.control.u_modifier_cmd"
      " -e lapd.control.u_modifier_resp -e lapd.control.s_ftype -e lapd.control.n_s -e lapd.control.n_r"
      " -e lapd.control.p -e lapd.control.f -e _ws.col.Info -e tei.msg -e tei.action -e tei.reference"
      " -e q931.message_type -e _ws.malformed -e _ws.expert.message";
  const std::string out =
      run("tshark -r " + capture + " -T fields -E separator=/t -E occurrence=f" + fields + " 2>/dev/null");
  std::vector<std::string> lines = split(out, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), frames.size()) << out.substr(0, 2000);

  for (size_t i = 0; i < frames.size(); ++i) {
    const Captured& c = frames[i];
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_GE(f.size(), 18u) << lines[i];
    SCOPED_TRACE(c.where + ": " + hex(c.bytes) + " -> " + lines[i]);
    EXPECT_EQ(textOf(f, c.sender), c.expected);
    if (!c.tei.empty()) {
      EXPECT_EQ(f[12] + "/" + f[13] + "/" + f[14], c.tei);
    }
    if (c.bytes.size() > 4 && (c.bytes[2] & 1) == 0) {
      EXPECT_FALSE(f[15].empty()) << "no Q.931 message type";
    }
    EXPECT_EQ(f[16], "") << "malformed";
    EXPECT_EQ(f[17], "") << "expert message";
  }
  run("rm -rf " + std::string(dir));
}

}  // namespace
}  // namespace lapdtest
