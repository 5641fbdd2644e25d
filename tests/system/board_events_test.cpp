// The board's shared event devices end to end in molvane-sim: the DSP and
// tone units after a short record and after a hang-up, the CAS driver
// hanging up while trunks and channels are open, and the DSP and tone
// units' records on a timeslot that a mixer output and a mixer input share.
// Records are raised and devices hung up through the sim control socket;
// the controller sees the signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Hex.h"
#include "hardware/DspDevice.h"
#include "hardware/DtmfDevice.h"
#include "testing/Hex.h"
#include "testing/BoardCommands.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::casCommand;
using systest::describe;
using systest::mixerIn;
using systest::mixerOut;
using systest::null;
using Strings = std::vector<std::string>;

using Cmd = LGCP::Command::Id;
using Io = LGCP::IoctlParams::Id;

// Generous: a sanitized daemon on a loaded machine.
constexpr int kWaitMs = systest::kSlowMs;

// ---- commands ------------------------------------------------------------------------

LGCP::Command flag(Io alternative, bool on) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(alternative);
  static_cast<ASN1::BOOLEAN*>(p->getSelection())->setValue(on);
  return LGCP::Command(Cmd::ioctl, p);
}

LGCP::Command toneFilter(int freq) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(Io::tone_filter);
  LGCP::ToneFilter& f = *p->get_tone_filter();
  f.set_freq(freq);
  f.set_enable(true);
  f.set_duration_th_msec(40);
  f.set_det_level_dB(-30);
  return LGCP::Command(Cmd::ioctl, p);
}

// ---- records ---------------------------------------------------------------------------

// A record as the request log shows it (host order).
template <class Record>
std::string hexOf(const Record& r) {
  return ext::hexOf(&r, sizeof r);
}

// A record of 32-bit words as the sim's "raise" takes it: the board's
// big-endian order.
template <class Record>
std::string boardHex(const Record& r) {
  static_assert(sizeof r % 4 == 0, "a record of 32-bit words");
  uint32_t words[sizeof r / 4];
  std::memcpy(words, &r, sizeof r);
  return boardWordsHex(words);
}

// A tone-filter record as the driver lays it out: the frequency, then the
// detection byte (the first byte of w4).
Dsp::EventRecord toneFilterRecord(uint32_t ts, int32_t freq, unsigned char detected) {
  return Dsp::EventRecord{ts, 0, Dsp::kEventToneFilter, static_cast<uint32_t>(freq), uint32_t{detected} << 24, 0};
}

class BoardEvents : public systest::DaemonTest {
 protected:
  BoardEvents() : DaemonTest(SimSocket::atStart) {}

  // The command with the next seq; its answer and the signals around it.
  Strings ask(LGCP::Command const& command, long long slot = -1) {
    ++seq;
    return systest::ask(controller, command, seq, slot);
  }
  bool succeeded(LGCP::Command const& command, long long slot = -1) {
    Strings got = ask(command, slot);
    std::string const s = "success seq=" + std::to_string(seq) + (slot >= 0 ? " slot=" + std::to_string(slot) : "");
    return std::find(got.begin(), got.end(), s) != got.end();
  }


  // The id the daemon gave with its last request on path that reads
  // "<request> ts=<timeslot> id=<id>" and contains more; 0 when none did.
  uint32_t lastId(std::string const& path, std::string const& request, unsigned timeslot,
                  std::string const& more = "") {
    uint32_t id = 0;
    std::string const head = request + " ts=" + std::to_string(timeslot) + " id=";
    for (std::string const& l : sim("log " + path, head)) {
      if (!more.empty() && l.find(more) == std::string::npos) continue;
      id = static_cast<uint32_t>(std::stoul(l.substr(l.find(head) + head.size())));
    }
    return id;
  }

  size_t logEnd(std::string const& path) { return systest::logEnd(daemon, path); }
  Strings requests(std::string const& path, size_t from) { return systest::requests(daemon, path, from); }

  Strings signals(std::set<long long> const& slots, size_t n) { return systest::signals(controller, slots, n); }

  long long seq = 0;
};

// ---- the DSP and tone units after a driver fault ------------------------------------------

// Two RTP slots switch VAD (DSP unit) or DTMF detection (tone unit) on. A
// short record is dropped with its line and the next records of both slots
// come. The driver hangs up: the device is opened again by itself, no slot
// asking for it (no configuration request at all), and the events of both
// slots come again.
TEST_F(BoardEvents, TheDspAndToneUnitsReadOnAfterAShortRecordAndComeBackAfterAHangUp) {
  struct Case {
    const char* device;
    const char* line;  // of a failed read
    size_t shortRecord;
    Io enable;
    const char* enableRequest;
    const char* configRequest;
    std::function<std::string(unsigned ts, uint32_t id)> record;
    const char* signal;  // without its slot
  };
  const Case cases[] = {
      {"/dev/dsp", "fail to read from dsproc: ", 10, Io::vad_enable, "DSPROC_ENABLE", "DSPROC_CONFIGURE",
       [](unsigned ts, uint32_t id) { return boardHex(Dsp::EventRecord{ts, id, Dsp::kEventVAD, 1, 1, 0}); },
       "vad : { vad-rx TRUE }"},
      {"/dev/dtmf", "fail to read from tonec: ", 4, Io::dtmf_enable, "DTMF_ENABLE_DETECTOR",
       "DTMF_CONFIGURE_DETECTOR", [](unsigned ts, uint32_t id) { return boardHex(Dtmf::EventRecord{7, ts, 12, id}); },
       "tonec : { timestamp 12, event dtmf : 7 }"},
  };
  UdpSocket peer;  // takes the RTCP of both sessions
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    std::string const device = c.device;
    unsigned ts[3] = {};
    uint32_t id[3] = {};
    for (long long slot : {1, 2}) {
      LGCP::Command const rtp = systest::rtp(peer.port() - 1u, UdpSocket::rtpPortBelowFree());
      Strings made = systest::askRtp(daemon, controller, rtp, ++seq, slot);
      ASSERT_EQ(3u, made.size()) << daemon.err();
      ASSERT_EQ("transmitter : active : ", made[1].substr(0, 23)) << made[1];
      ts[slot] = static_cast<unsigned>(std::stoul(made[1].substr(23)));
      ASSERT_TRUE(succeeded(flag(c.enable, true), slot));
      id[slot] = lastId(device, c.enableRequest, ts[slot]);
      ASSERT_NE(0u, id[slot]);
    }
    Strings const both{std::string(c.signal) + " slot=1", std::string(c.signal) + " slot=2"};
    auto raiseBoth = [&] {
      for (int slot : {1, 2}) EXPECT_EQ(Strings{"1"}, sim("raise " + device + " " + c.record(ts[slot], id[slot])));
    };
    auto sorted = [](Strings s) {
      std::sort(s.begin(), s.end());
      return s;
    };

    // A short record, then a good one of each slot.
    EXPECT_EQ(Strings{"1"}, sim("raise " + device + " " + std::string(2 * c.shortRecord, '5')));
    raiseBoth();
    EXPECT_EQ(both, sorted(signals({1, 2}, 2)));
    EXPECT_TRUE(daemon.waitError(c.line + std::string("short record of ") + std::to_string(c.shortRecord) + " bytes",
                                 kWaitMs));

    // The driver hangs up; the device comes back by itself.
    auto fileOf = [](std::string const& line) { return line.substr(0, line.find(' ')); };
    Strings const before = sim("files " + device);
    ASSERT_EQ(1u, before.size());
    sim("hangup " + device);
    std::string const closed = c.line + std::string("end of file, device closed");
    ASSERT_TRUE(daemon.waitError(closed, kWaitMs)) << daemon.err();
    ASSERT_TRUE(systest::eventually(
        [&] {
          Strings now = sim("files " + device);
          return now.size() == 1 && fileOf(now[0]) != fileOf(before[0]);
        },
        kWaitMs));
    raiseBoth();
    EXPECT_EQ(both, sorted(signals({1, 2}, 2)));
    EXPECT_TRUE(sim("log " + device, c.configRequest).empty());
    EXPECT_EQ(1u, systest::count(daemon.err(), closed)) << daemon.err();

    // A read of 0 bytes with no hang-up: the unit reads it as the device
    // gone all the same, and opens it again.
    Strings const back = sim("files " + device);
    ASSERT_EQ(1u, back.size());
    sim("empty " + device + " " + fileOf(back[0]));
    ASSERT_TRUE(systest::eventually([&] { return systest::count(daemon.err(), closed) == 2; }, kWaitMs))
        << daemon.err();
    ASSERT_TRUE(systest::eventually(
        [&] {
          Strings now = sim("files " + device);
          return now.size() == 1 && fileOf(now[0]) != fileOf(back[0]);
        },
        kWaitMs));
    raiseBoth();
    EXPECT_EQ(both, sorted(signals({1, 2}, 2)));

    for (long long slot : {1, 2}) ASSERT_TRUE(succeeded(null(Cmd::destroy), slot));
  }
}

// ---- CAS ------------------------------------------------------------------------------------

// The CAS driver hangs its descriptor up and so gives up every trunk and
// channel opened on it. The daemon opens the device again and, on it, each
// trunk and channel that was open, with the transmit bits it last set,
// reporting them as an open does; the received bits of those channels are
// reported again as they change. A channel closed before stays closed.
TEST_F(BoardEvents, AHungUpCasDeviceComesBackWithTheTrunksAndChannelsThatWereOpen) {
  using Cas = LGCP::CasCommandSignal::Id;
  sim("set /dev/e1-cas rx-bits 3 2 6");
  ASSERT_TRUE(succeeded(casCommand(3, 2, Cas::open, 5)));
  ASSERT_TRUE(succeeded(casCommand(0, 1, Cas::open, 1)));
  ASSERT_TRUE(succeeded(casCommand(0, 4, Cas::open, 2)));
  ASSERT_TRUE(succeeded(casCommand(0, 1, Cas::set, 9)));
  ASSERT_TRUE(succeeded(casCommand(0, 4, Cas::close)));
  Strings const files = sim("files /dev/e1-cas");
  ASSERT_EQ(1u, files.size());

  sim("hangup /dev/e1-cas");
  ASSERT_TRUE(daemon.waitError("cas interface closed [cause=end of file]", kWaitMs)) << daemon.err();
  EXPECT_EQ((Strings{"cas : { channel { path 0, timeslot 0 }, rx 0, tx 0 }",
                     "cas : { channel { path 0, timeslot 1 }, rx 0, tx 9 }",
                     "cas : { channel { path 3, timeslot 0 }, rx 0, tx 0 }",
                     "cas : { channel { path 3, timeslot 2 }, rx 6, tx 5 }"}),
            signals({-1}, 4));
  Strings const now = sim("files /dev/e1-cas");
  ASSERT_EQ(1u, now.size());
  EXPECT_NE(files[0], now[0]) << "a new open file";
  EXPECT_EQ(Strings{"9"}, sim("get /dev/e1-cas tx-bits 0 1"));
  EXPECT_EQ(Strings{"5"}, sim("get /dev/e1-cas tx-bits 3 2"));
  EXPECT_EQ(Strings{"0"}, sim("get /dev/e1-cas tx-bits 0 4"));

  // The line changes on each channel that was open.
  sim("set /dev/e1-cas rx-bits 3 2 10");
  sim("set /dev/e1-cas rx-bits 0 1 3");
  EXPECT_EQ((Strings{"cas : { channel { path 3, timeslot 2 }, rx 10, tx 5 }",
                     "cas : { channel { path 0, timeslot 1 }, rx 3, tx 9 }"}),
            signals({-1}, 2));
}

// ---- a timeslot shared by a mixer output and a mixer input --------------------------------

// A conference leg: output and input of one unit channel have one timeslot.
// The input switches VAD, SD, DTMF and a tone filter on, the output a tone
// filter of its own; each record goes to the slot that switched its
// function on, whichever slot was made first. Flags carry the VAD state and
// go with VAD.
TEST_F(BoardEvents, OnASharedMixerTimeslotEachSlotGetsTheEventsItSwitchedOn) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_TRUE(succeeded(null(Cmd::query)));
  unsigned const ts = static_cast<unsigned>(std::stoul(sim("get /dev/mixer first-timeslot").at(0))) + 3;
  long long const in = 21, out = 20;
  for (bool outputFirst : {true, false}) {
    SCOPED_TRACE(outputFirst ? "output made first" : "input made first");
    if (outputFirst) {
      ASSERT_TRUE(succeeded(mixerOut(0, 3), out));
      ASSERT_TRUE(succeeded(mixerIn(0, 3), in));
    } else {
      ASSERT_TRUE(succeeded(mixerIn(0, 3), in));
      ASSERT_TRUE(succeeded(mixerOut(0, 3), out));
    }
    ASSERT_TRUE(succeeded(flag(Io::vad_enable, true), in));
    ASSERT_TRUE(succeeded(flag(Io::sd_enable, true), in));
    ASSERT_TRUE(succeeded(flag(Io::dtmf_enable, true), in));
    ASSERT_TRUE(succeeded(toneFilter(1000), in));
    ASSERT_TRUE(succeeded(toneFilter(2100), out));
    uint32_t const vadId = lastId("/dev/dsp", "DSPROC_ENABLE", ts, "fn=1");
    uint32_t const sdId = lastId("/dev/dsp", "DSPROC_ENABLE", ts, "fn=2");
    uint32_t const dtmfId = lastId("/dev/dtmf", "DTMF_ENABLE_DETECTOR", ts);
    ASSERT_NE(0u, vadId * sdId * dtmfId);

    for (Dsp::EventRecord const& r : {Dsp::EventRecord{ts, vadId, Dsp::kEventVAD, 1, 1, 0},
                                      Dsp::EventRecord{ts, sdId, Dsp::kEventSD, 1, 0, 0},
                                      toneFilterRecord(ts, 1000, 1),
                                      toneFilterRecord(ts, 2100, 1),
                                      Dsp::EventRecord{ts, 0, Dsp::kEventFlags, 0, 1u << 30, 0}})
      EXPECT_EQ(Strings{"1"}, sim("raise /dev/dsp " + boardHex(r)));
    EXPECT_EQ(Strings{"1"}, sim("raise /dev/dtmf " + boardHex(Dtmf::EventRecord{5, ts, 77, dtmfId})));

    Strings got = signals({in, out}, 6);
    std::sort(got.begin(), got.end());
    Strings expected{"vad : { vad-rx TRUE } slot=21",
                     "sd : { sd-rx TRUE } slot=21",
                     "tonec : { timestamp 0, event tone-presence : { freq 1000, presence TRUE } } slot=21",
                     "tonec : { timestamp 0, event tone-presence : { freq 2100, presence TRUE } } slot=20",
                     "vad : { vad-tx FALSE } slot=21",
                     "tonec : { timestamp 77, event dtmf : 5 } slot=21"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, got);

    ASSERT_TRUE(succeeded(null(Cmd::destroy), in));
    ASSERT_TRUE(succeeded(null(Cmd::destroy), out));
  }
}

// A conference leg shared by an output (20) and an input (21), the output's
// VAD enable last, so that the unit puts the output's id on its VAD records.
// VAD records and flags reach the input, the one that reports VAD; a tone
// reaches every slot that listens on its frequency (3000 Hz both). A destroy,
// in either order, switches off at the unit only what the other slot does
// not have on: VAD and the 3000 Hz filter stay, DTMF too while the input
// stays, and the other slot's events go on; its own destroy then switches
// them off.
TEST_F(BoardEvents, OnASharedMixerTimeslotRecordsReachTheSlotsThatReportThemAndADestroyLeavesTheOthersFunctions) {
  sim("set /dev/mixer unit 0 32 8");
  ASSERT_TRUE(succeeded(null(Cmd::query)));
  unsigned const ts = static_cast<unsigned>(std::stoul(sim("get /dev/mixer first-timeslot").at(0))) + 3;
  std::string const t = " ts=" + std::to_string(ts);
  long long const in = 21, out = 20;
  auto tone = [](int freq, long long slot) {
    return "tonec : { timestamp 0, event tone-presence : { freq " + std::to_string(freq) + ", presence TRUE } } slot=" +
           std::to_string(slot);
  };
  auto toneOff = [&](uint16_t freq) {
    Dsp::ToneFilter p{};
    p.freq = freq;
    return "DSPROC_CONFIGURE" + t + " fn=256 params=" + hexOf(p);
  };
  std::string const vadRx = "vad : { vad-rx TRUE } slot=21", vadFlags = "vad : { vad-tx FALSE } slot=21",
                    dtmf = "tonec : { timestamp 77, event dtmf : 5 } slot=21";
  struct Order {
    const char* what;
    long long leaver, stayer;
    Strings dspRequests, dtmfRequests;  // of the leaver's destroy
    std::string dtmfAfter;              // the unit's detector after it
    bool flagsAfter;                    // raised after it, with VAD and
    std::vector<int> tonesAfter;        // these tones
    Strings signalsAfter;
    Strings lastDspRequests, lastDtmfRequests;  // of the stayer's destroy
  };
  const Order orders[] = {
      {"output destroyed first", out, in, {toneOff(2100)}, {}, "on", true, {1000, 3000},
       {vadRx, vadFlags, tone(1000, in), tone(3000, in), dtmf},
       {"DSPROC_DISABLE" + t + " id=0 fn=1", "DSPROC_DISABLE" + t + " id=0 fn=256"},
       {"DTMF_DISABLE_DETECTOR" + t}},
      {"input destroyed first", in, out, {toneOff(1000)}, {"DTMF_DISABLE_DETECTOR" + t}, "off", false, {2100, 3000},
       {tone(2100, out), tone(3000, out)},
       {"DSPROC_DISABLE" + t + " id=0 fn=1", "DSPROC_DISABLE" + t + " id=0 fn=256"},
       {}},
  };
  for (Order const& o : orders) {
    SCOPED_TRACE(o.what);
    ASSERT_TRUE(succeeded(mixerOut(0, 3), out));
    ASSERT_TRUE(succeeded(mixerIn(0, 3), in));
    ASSERT_TRUE(succeeded(flag(Io::vad_enable, true), in));
    ASSERT_TRUE(succeeded(flag(Io::dtmf_enable, true), in));
    ASSERT_TRUE(succeeded(toneFilter(1000), in));
    ASSERT_TRUE(succeeded(flag(Io::vad_enable, true), out));
    ASSERT_TRUE(succeeded(toneFilter(2100), out));
    ASSERT_TRUE(succeeded(toneFilter(3000), in));
    ASSERT_TRUE(succeeded(toneFilter(3000), out));
    uint32_t const vadId = lastId("/dev/dsp", "DSPROC_ENABLE", ts, "fn=1");
    uint32_t const dtmfId = lastId("/dev/dtmf", "DTMF_ENABLE_DETECTOR", ts);
    ASSERT_NE(0u, vadId * dtmfId);

    // The VAD record first: a signal of it from the wrong slot would stand
    // among the ones awaited.
    auto raise = [&](bool withFlags, std::vector<int> const& freqs, bool withDtmf) {
      EXPECT_EQ(Strings{"1"}, sim("raise /dev/dsp " + boardHex(Dsp::EventRecord{ts, vadId, Dsp::kEventVAD, 1, 1, 0})));
      if (withFlags) {
        EXPECT_EQ(Strings{"1"},
                  sim("raise /dev/dsp " + boardHex(Dsp::EventRecord{ts, 0, Dsp::kEventFlags, 0, 1u << 30, 0})));
      }
      for (int f : freqs) EXPECT_EQ(Strings{"1"}, sim("raise /dev/dsp " + boardHex(toneFilterRecord(ts, f, 1))));
      if (withDtmf) {
        EXPECT_EQ(Strings{"1"}, sim("raise /dev/dtmf " + boardHex(Dtmf::EventRecord{5, ts, 77, dtmfId})));
      }
    };
    auto sorted = [](Strings v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    raise(true, {1000, 2100, 3000}, true);
    EXPECT_EQ(sorted({vadRx, vadFlags, tone(1000, in), tone(2100, out), tone(3000, out), tone(3000, in), dtmf}),
              sorted(signals({in, out}, 7)));

    size_t dspFrom = logEnd("/dev/dsp"), dtmfFrom = logEnd("/dev/dtmf");
    ASSERT_TRUE(succeeded(null(Cmd::destroy), o.leaver));
    EXPECT_EQ(o.dspRequests, requests("/dev/dsp", dspFrom));
    EXPECT_EQ(o.dtmfRequests, requests("/dev/dtmf", dtmfFrom));
    EXPECT_EQ(std::to_string(Dsp::kVAD), get("/dev/dsp functions " + std::to_string(ts)));
    EXPECT_EQ(o.dtmfAfter, get("/dev/dtmf detector " + std::to_string(ts)).substr(0, o.dtmfAfter.size()));
    raise(o.flagsAfter, o.tonesAfter, o.dtmfAfter == "on");
    EXPECT_EQ(sorted(o.signalsAfter), sorted(signals({in, out}, o.signalsAfter.size())));
    // Still on at the unit: a new enable has nothing to do.
    dspFrom = logEnd("/dev/dsp");
    ASSERT_TRUE(succeeded(flag(Io::vad_enable, true), o.stayer));
    EXPECT_EQ(Strings{}, requests("/dev/dsp", dspFrom));

    dtmfFrom = logEnd("/dev/dtmf");
    ASSERT_TRUE(succeeded(null(Cmd::destroy), o.stayer));
    EXPECT_EQ(o.lastDspRequests, requests("/dev/dsp", dspFrom));
    EXPECT_EQ(o.lastDtmfRequests, requests("/dev/dtmf", dtmfFrom));
    EXPECT_EQ("0", get("/dev/dsp functions " + std::to_string(ts)));
    EXPECT_EQ("off", get("/dev/dtmf detector " + std::to_string(ts)));
  }
}

// CAS is open on trunk 1, timeslots 5 (bits 3, then set to 0xA) and 7 (bits
// 9), and on trunk 2 as a whole. The device goes away, the controller closes
// some of them (each close answered success, with no request), and the
// device comes back: the restore opens again exactly what is still open.
TEST_F(BoardEvents, ACasCloseWhileTheDeviceIsAwayIsNotUndoneByTheRestore) {
  using Cas = LGCP::CasCommandSignal::Id;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> closes;  // trunk, timeslot
    Strings restore;                          // the restore's requests
    Strings signals;
  };
  const Case cases[] = {
      {"channel 1/7 and trunk 2",
       {{1, 7}, {2, 0}},
       {"openTrunk(1)", "channelOpen(1, 5, tx 10)", "get(1, 5)"},
       {"cas : { channel { path 1, timeslot 0 }, rx 0, tx 0 }", "cas : { channel { path 1, timeslot 5 }, rx 0, tx 10 }"}},
      {"trunk 1",
       {{1, 0}},
       {"openTrunk(2)"},
       {"cas : { channel { path 2, timeslot 0 }, rx 0, tx 0 }"}},
      {"both channels of trunk 1",
       {{1, 5}, {1, 7}},
       {"openTrunk(1)", "openTrunk(2)"},
       {"cas : { channel { path 1, timeslot 0 }, rx 0, tx 0 }", "cas : { channel { path 2, timeslot 0 }, rx 0, tx 0 }"}},
      {"nothing",
       {},
       {"openTrunk(1)", "channelOpen(1, 5, tx 10)", "get(1, 5)", "channelOpen(1, 7, tx 9)", "get(1, 7)",
        "openTrunk(2)"},
       {"cas : { channel { path 1, timeslot 0 }, rx 0, tx 0 }", "cas : { channel { path 1, timeslot 5 }, rx 0, tx 10 }",
        "cas : { channel { path 1, timeslot 7 }, rx 0, tx 9 }", "cas : { channel { path 2, timeslot 0 }, rx 0, tx 0 }"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(succeeded(casCommand(1, 5, Cas::open, 3)));
    ASSERT_TRUE(succeeded(casCommand(1, 5, Cas::set, 0xA)));
    ASSERT_TRUE(succeeded(casCommand(1, 7, Cas::open, 9)));
    ASSERT_TRUE(succeeded(casCommand(2, 0, Cas::open)));

    sim("set /dev/e1-cas present 0");
    sim("hangup /dev/e1-cas");
    ASSERT_TRUE(systest::eventually([&] { return sim("files /dev/e1-cas").empty(); }, kWaitMs));
    size_t const from = logEnd("/dev/e1-cas");
    for (auto const& ch : c.closes) {
      Strings const got = ask(casCommand(ch.first, ch.second, Cas::close));
      EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "success seq=" + std::to_string(seq)));
    }
    EXPECT_EQ(Strings{}, requests("/dev/e1-cas", from));

    sim("set /dev/e1-cas present 1");
    EXPECT_EQ(c.signals, signals({-1}, c.signals.size()));
    // The restore runs in one pass: a command answered after it sees all.
    ASSERT_TRUE(succeeded(null(Cmd::query)));
    EXPECT_EQ(c.restore, requests("/dev/e1-cas", from));

    // Closed for the next case.
    ASSERT_TRUE(succeeded(casCommand(1, 0, Cas::close)));
    ASSERT_TRUE(succeeded(casCommand(2, 0, Cas::close)));
  }
}

}  // namespace
