// Every unit SS7::SLC sends in an alignment, a transfer with negative
// acknowledgement and retransmission, a far end busy, and a failure, held
// against Debian's tshark: one capture (MTP2 without pseudo-header, link
// type 140, MTP3 not dissected), one tshark run. Each unit must decode with
// the BSN, BIB, FSN, FIB, LI (and status) the test expects, and none may be
// malformed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/Tshark.h"
#include "tests/ss7/SlcHarness.h"

namespace slctest {
namespace {

struct Captured {
  Bytes bytes;
  std::string expected;
  std::string where;
};

// Takes the units the link sent since the last call, each with the text the
// test expects for it.
void take(LinkHarness& l, size_t& from, const Strings& expected, const std::string& where,
          std::vector<Captured>& out) {
  const size_t n = l.channel.sent.size() - from;
  EXPECT_EQ(n, expected.size()) << where;
  for (size_t i = 0; i < n && i < expected.size(); ++i) out.push_back({l.channel.sent[from + i].bytes, expected[i], where});
  from = l.channel.sent.size();
}

std::vector<Captured> scenarioUnits() {
  std::vector<Captured> out;
  for (bool emergency : {false, true}) {
    LinkHarness l(emergency);
    size_t at = 0;
    const std::string a = emergency ? "SIE" : "SIN";
    l.owner.activate();
    take(l, at, {"SIO"}, "activate", out);
    l.rx(lssu(SLC::SIO));
    take(l, at, {a}, "aligned", out);
    l.rx(lssu(SLC::SIN));
    take(l, at, {a}, "proving", out);
    l.loop.run(emergency ? 500 : 8200);
    take(l, at, {"FISU b=127/1 f=127/1"}, "aligned ready", out);
    l.rx(fisu(127, true, 127, true));
    take(l, at, {"FISU b=127/1 f=127/1", "FISU b=127/1 f=127/1"}, "worked", out);
    for (unsigned n : {3u, 62u, 63u, 70u}) l.send(body(n, n));
    take(l, at, {"MSU b=127/1 f=0/1 li=3", "MSU b=127/1 f=1/1 li=62", "MSU b=127/1 f=2/1 li=63", "MSU b=127/1 f=3/1 li=63"},
         "sizes", out);
    l.rx(msu(0, true, 0, true, body(0)));
    take(l, at, {"FISU b=0/1 f=3/1"}, "acknowledgement", out);
    l.rx(msu(0, true, 2, true, body(2)));
    take(l, at, {"FISU b=0/0 f=3/1"}, "negative acknowledgement", out);
    l.rx(msu(1, true, 1, false, body(1)));
    take(l, at, {"FISU b=1/0 f=3/1"}, "retransmitted MSU", out);
    l.rx(fisu(1, false, 1, false));
    take(l, at, {"MSU b=1/0 f=2/0 li=63", "MSU b=1/0 f=3/0 li=63"}, "retransmission", out);
    l.send(body(4));
    take(l, at, {"MSU b=1/0 f=4/0 li=5"}, "after retransmission", out);
    l.loop.run(12000, 1000);
    take(l, at, {"SIOS"}, "T7", out);
  }
  return out;
}

// A far end busy twice: MSUs go out while it is busy, an acknowledgement
// ends the first spell, and the second, with an MSU unacknowledged, ends in
// T6 with SIOS.
std::vector<Captured> busyUnits() {
  std::vector<Captured> out;
  LinkHarness l;
  l.bringUp();
  size_t at = 0;
  l.send(body(0));
  l.rx(lssu(SLC::SIB));
  l.send(body(1));
  take(l, at, {"MSU b=127/1 f=0/1 li=5", "MSU b=127/1 f=1/1 li=5"}, "busy", out);
  l.rx(fisu(1, true, 127, true));
  l.rx(lssu(SLC::SIB));
  l.send(body(2));
  l.rx(fisu(1, true, 127, true));
  take(l, at, {"MSU b=127/1 f=2/1 li=5"}, "busy again", out);
  l.loop.run(SLC::T6.ms, 100);
  take(l, at, {"SIOS"}, "T6", out);
  return out;
}

// The units of two links carrying traffic both ways.
std::vector<Captured> trafficUnits() {
  std::vector<Captured> out;
  LinkHarness l;
  l.bringUp();
  for (unsigned k = 0; k < 130; ++k) {
    l.send(body(k, 3 + k % 66));
    if (k % 7 == 6) l.rx(fisu(k - 3, true, (k / 7) % 128, true));
    if (k % 11 == 10) l.rx(msu(k - 3, true, (k / 11) % 128, true, body(k)));
  }
  for (const FakeChannel::Sent& s : l.channel.sent) out.push_back({s.bytes, describe(s.bytes), "traffic"});
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = s.find(sep, from)) != std::string::npos; from = at + 1) out.push_back(s.substr(from, at - from));
  out.push_back(s.substr(from));
  return out;
}

std::string run(const std::string& command) {
  int status = 0;
  return tshark::run(command, status);
}

// The unit's text from tshark's fields: bsn bib fsn fib li sf.
std::string textOf(const std::vector<std::string>& f) {
  const std::string b = "b=" + f[0] + "/" + f[1], fs = " f=" + f[2] + "/" + f[3];
  const int li = std::atoi(f[4].c_str());
  if (li == 0) return "FISU " + b + fs;
  if (li <= 2) {
    static const char* const names[] = {"SIO", "SIN", "SIE", "SIOS"};
    const int sf = std::atoi(f[5].c_str());
    if (b + fs == "b=127/1 f=127/1" && li == 1 && !f[5].empty() && sf >= 0 && sf < 4) return names[sf];
    return "LSSU " + b + fs + " sf=" + f[5];
  }
  return "MSU " + b + fs + " li=" + f[4];
}

TEST(SlcTshark, EveryUnitDecodesAsExpected) {
  if (!tshark::installed())
    FAIL() << "tshark and text2pcap are needed (scripts/setup installs them)";

  std::vector<Captured> units = scenarioUnits();
  std::vector<Captured> traffic = trafficUnits();
  units.insert(units.end(), traffic.begin(), traffic.end());
  std::vector<Captured> busy = busyUnits();
  units.insert(units.end(), busy.begin(), busy.end());
  ASSERT_GT(units.size(), 150u);

  char dir[] = "/tmp/slc-tshark-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/units.txt", capture = std::string(dir) + "/units.pcapng";
  {
    std::ofstream os(in);
    for (const Captured& c : units) {
      os << "O 0000";
      char hexbyte[4];
      for (uint8_t b : c.bytes) {
        std::snprintf(hexbyte, sizeof hexbyte, " %02x", b);
        os << hexbyte;
      }
      os << "\n";
    }
  }
  ASSERT_EQ(system(("text2pcap -q -D -l 140 " + in + " " + capture + " >/dev/null 2>&1").c_str()), 0);
  const std::string fields =
      " -e mtp2.bsn -e mtp2.bib -e mtp2.fsn -e mtp2.fib -e mtp2.li -e mtp2.sf -e mtp2.li.bad -e _ws.malformed"
      " -e _ws.expert.message";
  const std::string out = run("tshark -r " + capture + " --disable-protocol mtp3 -T fields -E separator=/t" +
                              " -E occurrence=f" + fields + " 2>/dev/null");
  std::vector<std::string> lines = split(out, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  ASSERT_EQ(lines.size(), units.size()) << out.substr(0, 2000);

  for (size_t i = 0; i < units.size(); ++i) {
    const Captured& c = units[i];
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_GE(f.size(), 9u) << lines[i];
    SCOPED_TRACE(c.where + ": " + hex(c.bytes) + " -> " + lines[i]);
    EXPECT_EQ(textOf(f), c.expected);
    EXPECT_EQ(f[6], "") << "bad length indicator";
    EXPECT_EQ(f[7], "") << "malformed";
    EXPECT_EQ(f[8], "") << "expert message";
  }
  run("rm -rf " + std::string(dir));
}

}  // namespace
}  // namespace slctest
