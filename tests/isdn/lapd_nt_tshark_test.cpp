// Every frame of an ISDN::LAPD_NT session with three terminals, both ways,
// held against Debian's tshark: one capture (raw Q.921, link type 203; the
// manager's frames inbound, the terminals' outbound), one tshark run. Each
// frame must decode as the session's script says (SAPI, TEI, C/R, type,
// N(S), N(R), P/F; TEI management with message type, Ai and reference; a
// Q.931 message type in every I and UI frame with a message) and none may be
// malformed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Tshark.h"
#include "tests/isdn/LapdNtHarness.h"

namespace lapdnttest {
namespace {

// Plays a scripted exchange, then renders each frame as text twice, once from its octets and once
// from tshark's dissection, and holds both against one table. session() gives the frames in
// channel order and kScript is matched by index, so a step added to session() needs its lines at
// the same place in the table. scriptLine() and textOf() have to spell a frame identically. The
// octets are compared first, so a change in what was sent shows up before any question of
// decoding.
constexpr uint8_t RR = 0x01, RNR = 0x05, REJ = 0x09;

// The session; returns every frame on the channel in order.
std::vector<Frame> session() {
  NtHarness h;
  h.owner.activate();
  Terminal a = h.join(0x11), b = h.join(0x12);
  h.rx(a.i(q931(0x01, 0x05, {0x04, 0x03, 0x80, 0x90, 0xA3})));
  h.down(q931(0x81, 0x02));
  h.rx(a.s(RR, 1));
  h.down(q931(0x02, 0x05, {0x04, 0x03, 0x80, 0x90, 0xA3}));
  h.rx(b.i(q931(0x02, 0x01)));
  h.down(q931(0x82, 0x07));
  h.down(q931(0x82, 0x4D));
  // N(R) 1 acknowledges ns=0 alone, so ns=1 is sent again.
  h.rx(b.s(REJ, 1));
  h.rx(b.s(RNR, 2));
  // Held back because the RNR marked b busy: the script has ns=2 only after b's RR command, behind
  // the RR response that answers its poll.
  h.down(q931(0x82, 0x5A));
  h.rx(b.s(RR, 2, true, false));
  h.rx(b.s(RR, 3));
  // Both links have been idle for T203, so each is polled with an RR command; the two F=1
  // responses below answer those polls.
  h.advance(ISDN::LAPD_NT_user::T203_ms);
  h.rx(a.s(RR, 1, true));
  h.rx(b.s(RR, 3, true));
  // Asks for the particular TEI 70 and is denied (type 3). The reference octets 0x34 0x12 read as
  // 0x3412, which is 13330.
  h.rx(management(1, 0x34, 0x12, 70));
  Terminal c = h.join(0x13);
  // Sets b's counters by hand: N(R) 3 fits what b has received, but N(S) 9 is out of sequence
  // where 1 is expected, which draws the REJ with nr=1.
  b.vr = 3;
  b.vs = 9;
  h.rx(b.i(q931(0x02, 0x7B)));
  // Starts a TEI check. Two answers for 64 with different references mean a duplicate, and the
  // remove (type 6) goes out twice right after the second answer, before 66 has replied.
  h.rx(management(7, 0x00, 0x00, 64));
  h.rx(management(5, 0x21, 0x00, 64));
  h.rx(management(5, 0x22, 0x00, 64));
  h.rx(management(5, 0x23, 0x00, 66));
  h.advance(ISDN::LAPD_NT_user::Tcheck_ms);
  Terminal stranger;
  // No terminal was given TEI 90, yet its poll is answered with F=1, after a SABME to that TEI.
  stranger.tei = 90;
  h.rx(stranger.s(RR, 0, true, false));
  h.rx(c.u(0x43, true, false));
  h.rx(stranger.u(0x0F, false, true));
  return h.frames;
}

// What the frames are: "<" from the manager, ">" from a terminal, then the
// frame text; management frames with "type/Ai/reference".
const Strings kScript = {
    "< [63/127] UI c P0 4/127/0",
    "> [63/127] UI c P0 1/127/4386",
    "< [63/127] UI c P0 2/64/4386",
    "< [0/64] SABME c P1",
    "> [0/64] UA r F1",
    "> [63/127] UI c P0 1/127/4642",
    "< [63/127] UI c P0 2/65/4642",
    "< [0/65] SABME c P1",
    "> [0/65] UA r F1",
    "> [0/64] I c P1 ns=0 nr=0",
    "< [0/64] RR r F1 nr=1",
    "< [0/64] I c P1 ns=0 nr=1",
    "> [0/64] RR r F0 nr=1",
    "< [0/127] UI c P0",
    "> [0/65] I c P1 ns=0 nr=0",
    "< [0/65] RR r F1 nr=1",
    "< [0/65] I c P1 ns=0 nr=1",
    "< [0/65] I c P1 ns=1 nr=1",
    "> [0/65] REJ r F0 nr=1",
    "< [0/65] I c P1 ns=1 nr=1",
    "> [0/65] RNR r F0 nr=2",
    "> [0/65] RR c P1 nr=2",
    "< [0/65] RR r F1 nr=1",
    "< [0/65] I c P1 ns=2 nr=1",
    "> [0/65] RR r F0 nr=3",
    "< [0/64] RR c P1 nr=1",
    "< [0/65] RR c P1 nr=1",
    "> [0/64] RR r F1 nr=1",
    "> [0/65] RR r F1 nr=3",
    "> [63/127] UI c P0 1/70/13330",
    "< [63/127] UI c P0 3/70/13330",
    "> [63/127] UI c P0 1/127/4898",
    "< [63/127] UI c P0 2/66/4898",
    "< [0/66] SABME c P1",
    "> [0/66] UA r F1",
    "> [0/65] I c P1 ns=9 nr=3",
    "< [0/65] REJ r F1 nr=1",
    "> [63/127] UI c P0 7/64/0",
    "< [63/127] UI c P0 4/127/0",
    "> [63/127] UI c P0 5/64/8448",
    "> [63/127] UI c P0 5/64/8704",
    "< [63/127] UI c P0 6/64/0",
    "< [63/127] UI c P0 6/64/0",
    "> [63/127] UI c P0 5/66/8960",
    "> [0/90] RR c P1 nr=0",
    "< [0/90] SABME c P1",
    "< [0/90] RR r F1 nr=0",
    "> [0/66] DISC c P1",
    "< [0/66] UA r F1",
    "> [0/90] DM r F0",
};

std::string scriptLine(const Frame& f) {
  const ISDN::Side::type sender = f.fromNetwork ? ISDN::Side::network : ISDN::Side::user;
  std::string s = std::string(f.fromNetwork ? "< " : "> ") + lapdtest::describe(f.bytes, sender);
  const Bytes& b = f.bytes;
  // A management frame is eight octets on SAPI 63: reference in 4 and 5, message type in 6, Ai in
  // the upper seven bits of 7. Octets 0x11 0x22 give 4386, and 0xFF gives Ai 127.
  if (b.size() == 8 && (b[0] >> 2) == 63)
    s += " " + std::to_string(b[6]) + "/" + std::to_string(b[7] >> 1) + "/" + std::to_string(b[4] << 8 | b[5]);
  return s;
}

// The frame text from tshark's fields.
std::string textOf(const std::vector<std::string>& f, bool fromNetwork) {
  // Column numbers, in the order of the -e options in the test below. The columns after TeiRef are
  // read there as 15, 16 and 17, so a new field has to be placed with both in mind.
  enum { Sapi, Tei, Cr, Ftype, UCmd, UResp, SType, Ns, Nr, P, F, Info, TeiMsg, TeiAction, TeiRef };
  std::ostringstream os;
  os << (fromNetwork ? "< " : "> ");
  if (f[Sapi] != "0" || f[Tei] != "0") os << "[" << f[Sapi] << "/" << f[Tei] << "] ";
  const long ftype = std::strtol(f[Ftype].c_str(), nullptr, 16);
  // The network side sends commands with C/R 1, terminals with C/R 0.
  const bool crCommand = (f[Cr] == "1") == fromNetwork;
  auto bit = [&](bool command) {
    const std::string& v = command ? f[P] : f[F];
    return std::string(command ? "c P" : "r F") + (v.empty() ? "0" : v);
  };
  if (ftype == 3) {
    // The frame's name is taken from the Info column, the text after "func=" up to a space or
    // comma.
    const size_t func = f[Info].find("func=");
    std::string kind = func == std::string::npos ? "?" : f[Info].substr(func + 5);
    kind = kind.substr(0, kind.find_first_of(" ,"));
    os << kind << " " << bit(!f[UCmd].empty());
  } else if (ftype == 1) {
    static const char* const kinds[] = {"RR", "RNR", "REJ", "S?"};
    const long s = std::strtol(f[SType].c_str(), nullptr, 16);
    // A filled P or F column settles command or response; with both empty, C/R decides. A
    // terminal's RR with C/R 1 is thus a response, "r F0".
    const bool command = !f[P].empty() ? true : !f[F].empty() ? false : crCommand;
    os << kinds[s & 3] << " " << bit(command) << " nr=" << f[Nr];
  } else {
    os << "I " << bit(crCommand) << " ns=" << f[Ns] << " nr=" << f[Nr];
  }
  if (!f[TeiMsg].empty()) os << " " << f[TeiMsg] << "/" << f[TeiAction] << "/" << f[TeiRef];
  return os.str();
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream is(line);
  while (std::getline(is, field, sep)) out.push_back(field);
  // getline drops an empty last field. The expert message column is last and empty for a good
  // frame, so without this the row would have 17 fields, not 18.
  if (!line.empty() && line.back() == sep) out.push_back("");
  return out;
}

TEST(LapdNtTshark, EveryFrameOfASessionDecodesAsScripted) {
  const std::vector<Frame> frames = session();
  Strings script;
  for (const Frame& f : frames) script.push_back(scriptLine(f));
  for (size_t i = 0; i < script.size() && i < kScript.size(); ++i) EXPECT_EQ(script[i], kScript[i]) << "frame " << i;
  // Must stop the test on a mismatch, since kScript is indexed by frame number further down.
  ASSERT_EQ(script.size(), kScript.size());

  ASSERT_TRUE(tshark::installed()) << "tshark and text2pcap are needed (scripts/setup installs them)";
  char dir[] = "/tmp/lapd-nt-tshark-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/frames.txt", capture = std::string(dir) + "/frames.pcapng";
  {
    // The inner scope closes the stream, so the file is complete before text2pcap reads it.
    std::ofstream os(in);
    for (const Frame& f : frames) {
      // The network side's frames inbound, the terminals' outbound.
      os << (f.fromNetwork ? "I" : "O") << " 0000";
      char hexbyte[4];
      for (uint8_t b : f.bytes) {
        std::snprintf(hexbyte, sizeof hexbyte, " %02x", b);
        os << hexbyte;
      }
      os << "\n";
    }
  }
  int status = 0;
  tshark::run("text2pcap -q -D -l 203 " + in + " " + capture + " >/dev/null 2>&1", status);
  ASSERT_EQ(status, 0);
  const std::string fields =
      " -e lapd.sapi -e lapd.tei -e lapd.cr -e lapd.control.ftype -e lapd.control.u_modifier_cmd"
      " -e lapd.control.u_modifier_resp -e lapd.control.s_ftype -e lapd.control.n_s -e lapd.control.n_r"
      " -e lapd.control.p -e lapd.control.f -e _ws.col.Info -e tei.msg -e tei.action -e tei.reference"
      " -e q931.message_type -e _ws.malformed -e _ws.expert.message";
  const std::string out = tshark::run(
      "tshark -r " + capture + " -T fields -E separator=/t -E occurrence=f" + fields + " 2>/dev/null", status);
  tshark::run("rm -rf " + std::string(dir), status);
  std::vector<std::string> lines = split(out, '\n');
  // The newline ending the output leaves one empty element, which is not a frame.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), frames.size()) << out.substr(0, 2000);

  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_GE(f.size(), 18u) << lines[i];
    SCOPED_TRACE(std::to_string(i) + ": " + hex(frames[i].bytes) + " -> " + lines[i]);
    EXPECT_EQ(textOf(f, frames[i].fromNetwork), kScript[i]);
    const Bytes& b = frames[i].bytes;
    const bool message = (b.size() > 4 && (b[2] & 1) == 0) || (b.size() > 3 && b[0] >> 2 == 0 && b[2] == 0x03);
    if (message) {
      EXPECT_FALSE(f[15].empty()) << "no Q.931 message type";
    }
    EXPECT_EQ(f[16], "") << "malformed";
    EXPECT_EQ(f[17], "") << "expert message";
  }
}

}  // namespace
}  // namespace lapdnttest
