// The radio slots' extension sessions against a peer's odd packets, a
// driver's faults and a controller's bad addresses, through molvane-sim: an
// empty extension packet ends only its batch; a codec change that loses the
// radio session is answered by the codec and says the loss after; a packet
// whose information request failed is never reported with another's
// source; an address that does not parse is refused and leaves the filter;
// a peer's packets the slot drops, and a filter the driver refuses, cost a
// bounded number of lines; a codec change reports what the old session
// still held; a RAZU run longer than a pass's share is one report.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/RadioCommands.h"
#include "testing/SlotCommands.h"

namespace {

using systest::radioText;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;

class RadioSessions : public systest::DaemonTest {
 protected:
  RadioSessions() : DaemonTest(SimSocket::atStart) {}

  // Adds m to out, but the stream announcements and an ED-137 slot's
  // keep-alive "abort 151" (real time passes). With ssrcs, a report's
  // source is "<address>/<ssrc>".
  void take(Strings& out, LGCP::Message const& m) const {
    std::string s = radioText(m);
    if (s.rfind("signal", 0) == 0 || s.rfind("abort 151 ", 0) == 0) return;
    LGCP::Signal const* signal = ControllerClient::signal(m);
    if (ssrcs && signal && signal->is(LGCP::Signal::Id::rtpExt)) {
      TERM::RtpRadioRequest const& r = *signal->get_rtpExt();
      long long ssrc = -1;
      if (r.has_request()) {
        if (TERM::ED137RadioModifier const* e = r.get_request().get_ed_137())
          ssrc = e->get_addr().get_session_ssrc().getValue();
        else if (TERM::RazuRadioModifier const* z = r.get_request().get_razu())
          ssrc = z->get_addr().get_session_ssrc().getValue();
      }
      s.insert(s.find(" slot="), "/" + std::to_string(ssrc));
    }
    out.push_back(s);
  }
  // The answer, the messages before it and those sent with it.
  Strings ask(LGCP::Command const& command, long long seq, long long slot) {
    if (!controller.send(ControllerClient::command(command, seq, slot))) return {"not sent"};
    Strings out;
    if (!systest::readToAnswer(controller, [&](LGCP::Message const& m) { take(out, m); })) return out;
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }
  // The next n messages, and what else the daemon sent up to the answers to
  // two pings.
  Strings events(size_t n) {
    Strings out;
    LGCP::Message m;
    for (int64_t end = systest::nowMs() + systest::kSlowMs; out.size() < n && systest::nowMs() < end;)
      if (controller.receive(m, 100)) take(out, m);
    if (!systest::readToMark(controller, [&](LGCP::Message const& m) { take(out, m); }))
      out.push_back("no answer to a ping");
    return out;
  }
  // The open files of the device, by number.
  Strings files(std::string const& path) {
    Strings out;
    for (std::string const& line : sim("files " + path)) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }
  // Creates a radio slot of the dialect; the extension session it opened,
  // "" when the create failed or opened none.
  std::string create(bool ed137, long long slot) {
    Strings const before = files("/dev/rtp_ext");
    LGCP::Command const radio = systest::radioSlot(ed137);
    Strings const answer =
        systest::againWhilePortTaken(daemon, [&] { return ask(systest::onFreshLocalPort(radio), 1, slot); });
    EXPECT_EQ(Strings{"success seq=1 slot=" + std::to_string(slot)}, answer) << daemon.err();
    for (std::string const& file : files("/dev/rtp_ext"))
      if (std::find(before.begin(), before.end(), file) == before.end()) return file;
    return "";
  }
  void destroy(long long slot) {
    EXPECT_EQ(Strings{"success seq=9 slot=" + std::to_string(slot)}, ask(LGCP::Command(Cmd::destroy), 9, slot));
  }
  // An extension packet (hex, "." for none) from address and ssrc on the
  // session file: what the simulated driver did with it.
  std::string packet(std::string const& file, std::string const& address, unsigned ssrc, std::string const& hex) {
    Strings const lines =
        sim("packet /dev/rtp_ext " + file + " " + address + " " + std::to_string(ssrc) + " " + hex);
    return lines.size() == 1 ? lines[0] : ::testing::PrintToString(lines);
  }
  std::string session(std::string const& file) { return get("/dev/rtp_ext session " + file); }
  // Sends the sim lines in one write and reads their answers.
  void simAll(Strings const& lines) {
    std::string text;
    for (std::string const& line : lines) text += line + "\n";
    ASSERT_TRUE(daemon.sim().sendRaw(text));
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_TRUE(daemon.sim().receive().ok) << lines[i];
  }
  // An "rtpExt" modifier of the dialect without an address of consequence.
  static LGCP::Command modifier(bool ed137) {
    return ed137 ? systest::ed137Rx("10.0.0.7", false) : systest::razuFlags();
  }
  // A Tx header (PTT normal, id 9) or a GW_FLAG (priority 5, PTT and
  // squelch) from the network.
  static std::string header(bool ed137) { return ed137 ? "22400000" : "01550000"; }

  bool ssrcs = false;
};

// An extension packet of no bytes is the driver's "nothing more": the slot's
// radio session stays, its later packets are reported and its "rtpExt"
// answered, and no "abort" comes; the slot beside it is untouched.
TEST_F(RadioSessions, AnEmptyExtensionPacketEndsOnlyItsBatch) {
  for (bool ed137 : {true, false}) {
    SCOPED_TRACE(ed137 ? "ED-137" : "RAZU");
    std::string const a = create(ed137, 20);
    std::string const b = create(ed137, 21);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ("queued", packet(a, "127.0.0.3", 51, header(ed137)));
    EXPECT_EQ("queued", packet(b, "127.0.0.4", 52, header(ed137)));
    Strings got = events(2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ((Strings{"rtpExt 127.0.0.3 slot=20", "rtpExt 127.0.0.4 slot=21"}), got);

    EXPECT_EQ("queued", packet(a, "127.0.0.3", 51, "."));
    EXPECT_TRUE(systest::eventually([&] { return session(a).find(" queued=0 ") != std::string::npos; }))
        << session(a);
    EXPECT_EQ("queued", packet(a, "127.0.0.5", 53, header(ed137))) << daemon.err();
    EXPECT_EQ(Strings{"rtpExt 127.0.0.5 slot=20"}, events(1));
    EXPECT_EQ(Strings{"success seq=2 slot=20"}, ask(modifier(ed137), 2, 20));
    EXPECT_EQ("queued", packet(b, "127.0.0.6", 54, header(ed137)));
    EXPECT_EQ(Strings{"rtpExt 127.0.0.6 slot=21"}, events(1));
    EXPECT_EQ((Strings{a, b}), files("/dev/rtp_ext"));

    destroy(20);
    destroy(21);
  }
}

// A codec change whose new radio session cannot be had (the extension device
// refuses its open, INIT or ATTACH; a type-1 slot's new RTP session refuses
// to attach) is answered success, as the codec did change, and the loss is
// told after the answer: "abort" with the error number of the refusal. The
// slot then refuses "rtpExt" (a type-1 slot answers it as before), and the
// next change brings the session back without a word.
TEST_F(RadioSessions, ACodecChangeThatLosesTheRadioSessionSaysSoAfterItsAnswer) {
  struct Case {
    const char* what;
    const char* fail;
  } const cases[] = {
      {"open", "fail /dev/rtp_ext open EIO"},
      {"init", "fail /dev/rtp_ext 0xc0144500 EIO"},
      {"attach", "fail /dev/rtp_ext 0xc0084501 EIO"},
  };
  for (bool ed137 : {true, false}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(ed137 ? "ED-137 " : "RAZU ") + c.what);
      ASSERT_FALSE(create(ed137, 1).empty());
      sim(c.fail);
      EXPECT_EQ((Strings{"success seq=2 slot=1", "abort 5 slot=1"}),
                ask(systest::encoderMode(LGCP::CodecMode::ulaw), 2, 1))
          << daemon.err();
      EXPECT_TRUE(files("/dev/rtp_ext").empty());
      EXPECT_EQ(Strings{"error:1 seq=3 slot=1"}, ask(modifier(ed137), 3, 1));
      EXPECT_EQ(Strings{"success seq=4 slot=1"}, ask(systest::encoderMode(LGCP::CodecMode::alaw), 4, 1));
      EXPECT_EQ(1u, files("/dev/rtp_ext").size());
      EXPECT_EQ(Strings{"success seq=5 slot=1"}, ask(modifier(ed137), 5, 1));
      destroy(1);
    }
  }

  SCOPED_TRACE("only-rtp");
  sim("set /dev/rtp_ext foreign 21 4321");
  ASSERT_EQ(Strings{"success seq=1 slot=2"}, ask(systest::razuOnlyRtpSlot(21, 4321), 1, 2)) << daemon.err();
  sim("fail /dev/rtp 0xc0085209 EIO");
  EXPECT_EQ((Strings{"success seq=2 slot=2"}), ask(modifier(false), 2, 2));
  EXPECT_EQ((Strings{"success seq=3 slot=2", "abort 5 slot=2"}),
            ask(systest::encoderMode(LGCP::CodecMode::ulaw), 3, 2))
      << daemon.err();
  EXPECT_EQ((Strings{"success seq=4 slot=2"}), ask(modifier(false), 4, 2));
  EXPECT_EQ(Strings{"success seq=5 slot=2"}, ask(systest::encoderMode(LGCP::CodecMode::alaw), 5, 2));
  EXPECT_NE("rtp=0", get("/dev/rtp_ext foreign 21 4321"));
  destroy(2);
}

// A packet whose information request the driver refuses (not EAGAIN) is
// read and dropped with a line: it never reaches the controller with the
// source of the packet before it, and the packet after it comes with its
// own.
TEST_F(RadioSessions, APacketWithoutItsInformationIsNotReportedWithAnothersSource) {
  for (bool ed137 : {true, false}) {
    SCOPED_TRACE(ed137 ? "ED-137" : "RAZU");
    std::string const file = create(ed137, 1);
    ASSERT_FALSE(file.empty());
    // Tx headers of PTT ids 9, 13 and 17; GW_FLAGs.
    Strings const packets = ed137 ? Strings{"22400000", "23400000", "24400000"}
                                  : Strings{"01550000", "01550000", "01550000"};
    EXPECT_EQ("queued", packet(file, "10.0.0.1", 111, packets[0]));
    EXPECT_EQ(Strings{"rtpExt 10.0.0.1 slot=1"}, events(1));
    size_t const lines = systest::count(daemon.err(), "get info rtp_ext session fail !!! Input/output error");
    sim("fail /dev/rtp_ext 0xc00c4503 EIO");
    EXPECT_EQ("queued", packet(file, "10.0.0.2", 222, packets[1]));
    EXPECT_EQ("queued", packet(file, "10.0.0.3", 333, packets[2]));
    EXPECT_EQ(Strings{"rtpExt 10.0.0.3 slot=1"}, events(1));
    EXPECT_EQ(lines + 1, systest::count(daemon.err(), "get info rtp_ext session fail !!! Input/output error"))
        << daemon.err();
    EXPECT_EQ(Strings{"success seq=2 slot=1"}, ask(modifier(ed137), 2, 1));
    destroy(1);
  }
}

// An "rtpExt" whose address text is no IPv4 address is refused
// ("unsupported") and the driver's filter stays on the holder: the session
// address of ED-137, the ip of RAZU's wm-trans, wm-selcall and
// gw-set-selcall.
TEST_F(RadioSessions, AnAddressThatDoesNotParseIsRefusedAndTheFilterStays) {
  Strings const bad = {"radio-7", "", "1.2.3.4.5"};
  std::string const ed = create(true, 1);
  ASSERT_FALSE(ed.empty());
  EXPECT_EQ(Strings{"success seq=2 slot=1"}, ask(systest::ed137Rx("127.0.0.2", true), 2, 1));
  EXPECT_NE(std::string::npos, session(ed).find(" filter=127.0.0.2 ")) << session(ed);
  for (std::string const& text : bad) {
    SCOPED_TRACE("ED-137 '" + text + "'");
    EXPECT_EQ(Strings{"error:6 seq=3 slot=1"}, ask(systest::ed137Rx(text, true), 3, 1));
    EXPECT_NE(std::string::npos, session(ed).find(" filter=127.0.0.2 ")) << session(ed);
  }

  using systest::RazuIp;
  std::string const razu = create(false, 2);
  ASSERT_FALSE(razu.empty());
  EXPECT_EQ(Strings{"success seq=2 slot=2"}, ask(systest::razuIp(RazuIp::wmTrans, "127.0.0.4"), 2, 2));
  EXPECT_NE(std::string::npos, session(razu).find(" filter=127.0.0.4 ")) << session(razu);
  for (RazuIp kind : {RazuIp::wmTrans, RazuIp::wmSelcall, RazuIp::gwSetSelcall}) {
    for (std::string const& text : bad) {
      SCOPED_TRACE("RAZU " + std::to_string(static_cast<int>(kind)) + " '" + text + "'");
      EXPECT_EQ(Strings{"error:6 seq=3 slot=2"}, ask(systest::razuIp(kind, text), 3, 2));
      EXPECT_NE(std::string::npos, session(razu).find(" filter=127.0.0.4 ")) << session(razu);
    }
  }
  // A text inet_aton takes is taken as before.
  EXPECT_EQ(Strings{"success seq=4 slot=2"}, ask(systest::razuIp(RazuIp::wmSelcall, "127.6"), 4, 2));
  EXPECT_NE(std::string::npos, session(razu).find(" filter=127.0.0.6 ")) << session(razu);
  destroy(1);
  destroy(2);
}

// A burst of RAZU packets whose values the controller link cannot carry,
// from two sources by turns, is dropped with a few lines a second and then
// the count; so are the driver's refusals of the filter that the holder's
// packets ask for again and again. Every event is a line or in a count.
TEST_F(RadioSessions, APeersPacketsTheSlotDropsCostABoundedLog) {
  constexpr int kPackets = 200;
  // The lines that hold what, and the events the count lines ("<counted>
  // <n> more not logged") add up to.
  auto tally = [&](std::string const& what, std::string const& counted) {
    std::pair<int, long> out{0, 0};
    std::istringstream in(daemon.err());
    for (std::string line; std::getline(in, line);) {
      if (line.find(what) != std::string::npos) ++out.first;
      size_t const at = line.find(counted);
      if (at != std::string::npos && line.find(" more not logged") != std::string::npos)
        out.second += std::stol(line.substr(at + counted.size()));
    }
    return out;
  };
  // Sends the sim lines at once and reads their answers.
  auto send = [&](Strings const& lines) {
    std::string text;
    for (std::string const& line : lines) text += line + "\n";
    ASSERT_TRUE(daemon.sim().sendRaw(text));
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_TRUE(daemon.sim().receive().ok) << lines[i];
  };

  std::string const file = create(false, 1);
  ASSERT_FALSE(file.empty());
  // GW_ADJUST_SQUELSHE, squelch 3.
  Strings burst;
  for (int i = 0; i < kPackets; ++i)
    burst.push_back("packet /dev/rtp_ext " + file + (i % 2 ? " 10.0.0.2 " : " 10.0.0.1 ") + "7 0B00000003000000");
  send(burst);
  std::string const drop = "drop GW_ADJUST_SQUELSHE from 10.0.0.";
  std::pair<int, long> got;
  EXPECT_TRUE(systest::eventually([&] {
    got = tally(drop, "drop out of range: ");
    return got.first + got.second >= kPackets;
  })) << got.first << " lines, " << got.second << " counted";
  EXPECT_EQ(kPackets, got.first + got.second);
  EXPECT_LT(got.first, kPackets / 4) << daemon.err();
  EXPECT_GT(got.second, 0);
  EXPECT_EQ(Strings{}, events(0));

  // The radio's PTT held by 10.0.0.1 while the driver refuses the filter:
  // every packet of the holder (each its own run: SSRCs differ) is
  // reported and asks for the filter again.
  send(Strings(kPackets, "fail /dev/rtp_ext 0xc0084504 EIO"));
  EXPECT_EQ(Strings{"success seq=2 slot=1"}, ask(systest::razuIp(systest::RazuIp::wmTrans, "10.0.0.1"), 2, 1));
  Strings flags;
  for (int i = 1; i < kPackets; ++i)
    flags.push_back("packet /dev/rtp_ext " + file + " 10.0.0.1 " + std::to_string(i) + " 01550000");
  send(flags);
  EXPECT_EQ(Strings(kPackets - 1, "rtpExt 10.0.0.1 slot=1"), events(kPackets - 1));
  std::string const refused = "set filer rtp_ext session fail !!!";
  EXPECT_TRUE(systest::eventually([&] {
    got = tally(refused, "filer rtp_ext session fail !!! ");
    return got.first + got.second >= kPackets;
  })) << got.first << " lines, " << got.second << " counted";
  EXPECT_EQ(kPackets, got.first + got.second);
  EXPECT_LT(got.first, kPackets / 4) << daemon.err();
  EXPECT_NE(std::string::npos, session(file).find(" filter=0.0.0.0 ")) << session(file);
  destroy(1);
}

// A codec change reads out what the old extension session still holds and
// reports it, in order and each packet once, before its answer; the slots
// beside it keep theirs, and the new session's packets follow. The sessions
// are kept quiet while the burst waits, so the change surely finds it
// there. The same for encoder-mode and decoder-mode; a destroy still drops
// what waits.
TEST_F(RadioSessions, ACodecChangeReportsWhatTheOldRadioSessionStillHolds) {
  constexpr int kBurst = 400, kAfter = 50;
  ssrcs = true;
  // Packet k of a slot comes from 10.<slot>.<k / 256>.<k % 256>, SSRC
  // slot * 100000 + k: each its own run.
  auto source = [](long long slot, int k) {
    return "10." + std::to_string(slot) + "." + std::to_string(k / 256) + "." + std::to_string(k % 256) + " " +
           std::to_string(slot * 100000 + k);
  };
  auto reports = [&](long long slot, int from, int to) {
    Strings out;
    for (int k = from; k < to; ++k) {
      std::string text = source(slot, k);
      text[text.find(' ')] = '/';
      out.push_back("rtpExt " + text + " slot=" + std::to_string(slot));
    }
    return out;
  };
  auto ofSlot = [](Strings const& all, long long slot) {
    std::string const tail = " slot=" + std::to_string(slot);
    Strings out;
    for (std::string const& s : all)
      if (s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) out.push_back(s);
    return out;
  };
  auto codec = [](LGCP::IoctlParams::Id id) {
    return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(id, new LGCP::CodecMode(LGCP::CodecMode::ulaw)));
  };

  for (bool ed137 : {true, false}) {
    SCOPED_TRACE(ed137 ? "ED-137" : "RAZU");
    std::map<long long, std::string> file;
    for (long long slot : {20, 21, 22}) {
      file[slot] = create(ed137, slot);
      ASSERT_FALSE(file[slot].empty());
    }
    Strings lines;
    for (auto const& f : file) lines.push_back("set /dev/rtp_ext quiet " + f.second + " on");
    for (int k = 0; k < kBurst; ++k)
      for (auto const& f : file)
        lines.push_back("packet /dev/rtp_ext " + f.second + " " + source(f.first, k) + " " + header(ed137));
    simAll(lines);
    for (auto const& f : file)
      ASSERT_NE(std::string::npos, session(f.second).find(" queued=" + std::to_string(kBurst) + " "))
          << session(f.second);

    // Slot 20 changes its encoder, 21 its decoder: each reports its burst
    // before the answer, and goes on with a new session.
    std::map<long long, std::string> fresh;
    auto change = [&](long long slot, LGCP::IoctlParams::Id id) {
      Strings const before = files("/dev/rtp_ext");
      Strings want = reports(slot, 0, kBurst);
      want.push_back("success seq=2 slot=" + std::to_string(slot));
      EXPECT_EQ(want, ask(codec(id), 2, slot)) << daemon.err();
      for (std::string const& f : files("/dev/rtp_ext"))
        if (std::find(before.begin(), before.end(), f) == before.end()) fresh[slot] = f;
    };
    change(20, LGCP::IoctlParams::Id::encoder_mode);
    change(21, LGCP::IoctlParams::Id::decoder_mode);
    ASSERT_EQ(2u, fresh.size());
    lines.clear();
    for (int k = kBurst; k < kBurst + kAfter; ++k)
      for (auto const& f : fresh)
        lines.push_back("packet /dev/rtp_ext " + f.second + " " + source(f.first, k) + " " + header(ed137));
    simAll(lines);
    Strings got = events(2 * kAfter);
    EXPECT_EQ(reports(20, kBurst, kBurst + kAfter), ofSlot(got, 20));
    EXPECT_EQ(reports(21, kBurst, kBurst + kAfter), ofSlot(got, 21));
    EXPECT_EQ(2u * kAfter, got.size());

    // Slot 22 changed nothing: its burst comes once it may be read.
    sim("set /dev/rtp_ext quiet " + file[22] + " off");
    EXPECT_EQ(reports(22, 0, kBurst), events(kBurst));
    // A destroy drops what waits, without a report.
    lines = {"set /dev/rtp_ext quiet " + file[22] + " on"};
    for (int k = kBurst; k < kBurst + kAfter; ++k)
      lines.push_back("packet /dev/rtp_ext " + file[22] + " " + source(22, k) + " " + header(ed137));
    simAll(lines);
    for (long long slot : {20, 21, 22}) destroy(slot);
  }
}

// A RAZU run of equal packets longer than a pass's share is one report,
// however the share cuts it; the run's end is still told when another
// packet follows, and a run whose packets change after the cut reports its
// last one as well.
TEST_F(RadioSessions, ARazuRunLongerThanAShareIsOneReport) {
  ssrcs = true;
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> burst;  // count, "<address> <ssrc> <hex>"
    Strings reports;
  } const cases[] = {
      {"512 equal", {{512, "10.0.0.9 77 01550000"}}, {"rtpExt 10.0.0.9/77 slot=1"}},
      {"300 equal, then another source",
       {{300, "10.0.0.9 77 01550000"}, {1, "10.0.0.8 78 01550000"}},
       {"rtpExt 10.0.0.9/77 slot=1", "rtpExt 10.0.0.8/78 slot=1"}},
      {"300 equal, then 100 of other flags",
       {{300, "10.0.0.9 77 01550000"}, {100, "10.0.0.9 77 01510000"}},
       {"rtpExt 10.0.0.9/77 slot=1", "rtpExt 10.0.0.9/77 slot=1"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string const file = create(false, 1);
    ASSERT_FALSE(file.empty());
    Strings lines{"set /dev/rtp_ext quiet " + file + " on"};
    size_t total = 0;
    for (auto const& run : c.burst) {
      lines.insert(lines.end(), run.first, "packet /dev/rtp_ext " + file + " " + run.second);
      total += run.first;
    }
    simAll(lines);
    ASSERT_NE(std::string::npos, session(file).find(" queued=" + std::to_string(total) + " ")) << session(file);
    sim("set /dev/rtp_ext quiet " + file + " off");
    EXPECT_TRUE(systest::eventually([&] { return session(file).find(" queued=0 ") != std::string::npos; }))
        << session(file);
    EXPECT_EQ(c.reports, events(c.reports.size())) << daemon.err();
    destroy(1);
  }
}

}  // namespace
