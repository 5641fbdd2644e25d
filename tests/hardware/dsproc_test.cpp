// The DSP unit: configuration records and lines, switching functions with
// their ids, muting, what a leaving receiver switches off, and the routing
// of the unit's event records to the receiver of their timeslot.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "asn1/Null.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/DeviceWatch.h"
#include "core/Hex.h"
#include "core/MuxTime.h"
#include "core/TraceCtl.h"
#include "hardware/DSProcReceiver.h"
#include "hardware/DSProcReceiverService.h"
#include "hardware/DspDevice.h"
#include "sim/Board.h"
#include "sim/DspModel.h"
#include "tests/hardware/ToneTestSupport.h"
#include "testing/LoopDriver.h"

namespace {

using Hardware::DSProcReceiver;
using Hardware::DSProcReceiverService;
using Sim::DspModel;
using Sim::RequestKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bytes = std::vector<uint8_t>;

class Owner : public DSProcReceiver {
 public:
  explicit Owner(unsigned int timeslot) : timeslot_(timeslot) {}
  ~Owner() override = default;
  void dsproc_vad_event(const Hardware::DSProcVADEvent& e) override {
    got.push_back("vad " + std::to_string(e.rx) + " " + std::to_string(e.tx));
  }
  void dsproc_bss_event(const ::dsproc_bss_event* e) override {
    std::ostringstream os;
    os << "bss " << e->score;
    got.push_back(os.str());
  }
  void dsproc_sd_event(const Hardware::DSProcSDEvent& e) override { got.push_back("sd " + std::to_string(e.sd_rx)); }
  void dsproc_tone_flt_event(const ::dsproc_tone_event* e) override {
    got.push_back("tone " + std::to_string(e->words[0]) + " " + std::to_string(e->words[1]) + " " +
                  std::to_string(e->words[2]));
  }
  void dsproc_flags_event(const ::dsproc_flags_event* e) override {
    got.push_back("flags " + std::to_string(e->flags) + " " + std::to_string(e->mask));
  }
  unsigned int dsproc_timeslot() const override { return timeslot_; }

  std::vector<std::string> got;

 private:
  unsigned int timeslot_;
};

LGCP::VADParams vadV2(int voice, int silence, int eth) {
  TERM::VADParamsV2* v = new TERM::VADParamsV2;
  v->set_voice_th_msec(voice);
  v->set_silence_th_msec(silence);
  v->set_e_th_dB(eth);
  return LGCP::VADParams(LGCP::VADParams::Id::v2, v);
}

LGCP::VADParams vadV1() { return LGCP::VADParams(LGCP::VADParams::Id::v1); }

template <class T>
void put(Bytes& b, T v) {
  uint8_t raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  b.insert(b.end(), raw, raw + sizeof v);
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

std::string errnoText(int err) { return std::string(" errno=\"") + std::strerror(err) + "\""; }

// The process's descriptors of the model's open files.
size_t descriptorsOf(Sim::Board& board, Sim::DeviceModel& model) {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  ::closedir(d);
  size_t n = 0;
  for (int fd : fds)
    if (board.lookup(fd).first == &model) ++n;
  return n;
}

// Sets the "signalling.events" switch while it lives.
class EventsTrace {
 public:
  explicit EventsTrace(bool on) : old_(traces.events) { traces.events = on; }
  ~EventsTrace() { traces.events = old_; }

 private:
  bool old_;
};

class Dsproc : public ::testing::Test {
 protected:
  Dsproc() : model(board.add(std::make_unique<DspModel>())), installed(board.install()) {}
  ~Dsproc() override { DSProcReceiverService::shutdown(); }

  DSProcReceiverService& service() { return DSProcReceiverService::instance(); }
  void deliver() {
    loop.ready(service().descriptor(), POLLIN);
    loop.passes(1);
  }
  // Loop passes that see the device as poll finds it (see ToneTestSupport.h).
  void passesAsPolled(int n, short extra = 0) {
    ::passesAsPolled(loop, [this] { return service().descriptor(); }, n, extra);
  }
  std::vector<std::string> calls() const { return model.calls(); }
  Bytes params(uint32_t timeslot, uint32_t function) const {
    auto ch = model.channel(timeslot);
    auto it = ch.params.find(function);
    return it == ch.params.end() ? Bytes() : it->second;
  }

  Sim::Board board;
  DspModel& model;
  Sim::Board::Installer installed;
  LoopDriver loop;
  StreamCapture out;
};

// ---- opening ----

TEST_F(Dsproc, OpensReadWriteNonBlockingAndKeepsOneDescriptor) {
  ASSERT_GE(service().descriptor(), 0);
  auto opens = model.requests(RequestKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(static_cast<int>(opens[0].number) & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(opens[0].number & O_NONBLOCK);
  EXPECT_EQ(service().event().event_name(), "DSProcReceiverService::OnEvent");
  EXPECT_EQ(service().event().events(), POLLIN);
  // The opened descriptor is closed once the event has its duplicate.
  EXPECT_EQ(model.requests(RequestKind::Close).size(), 1u);
  EXPECT_EQ(descriptorsOf(board, model), 1u);
  // Opening again leaves no descriptor behind either.
  service().init();
  EXPECT_EQ(descriptorsOf(board, model), 1u);
  EXPECT_EQ(model.openFiles().size(), 1u);
}

TEST_F(Dsproc, AClosedDeviceIsReopenedByTheConfigurationsOnly) {
  model.failNext(RequestKind::Open, ENODEV);
  Owner owner(7);
  EXPECT_FALSE(owner.enableVAD(true));
  const std::string openFail = "open dsproc fail, VAD proceeding disabled: " + std::string(std::strerror(ENODEV));
  EXPECT_THAT(out.err(), ElementsAre(openFail, "DSPROC_ENABLE VAD fail: timeslot=7 id=1" + errnoText(EBADF)));

  struct Case {
    const char* line;
    bool (*run)(Owner&);
  };
  const Case cases[] = {
      {"configure VAD fail: (interface not opened)", [](Owner& o) { return o.configureVAD(vadV2(1, 2, 3)); }},
      {"configure SD fail: (interface not opened)", [](Owner& o) { return o.configureSD(); }},
      {"configure Delays fail: (interface not opened)", [](Owner& o) { return o.configureDelays(1, 2, 3); }},
      {"Configure Rx gain fail: (interface not opened)", [](Owner& o) { return o.configureRxGain(3); }},
      {"Configure Tone Filter fail: (interface not opened)",
       [](Owner& o) { return o.configureToneFilter(1000, 1, 10, -3); }},
      {"Disable All Tone fail: (interface not opened)", [](Owner& o) { return o.disableToneAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.clear();
    model.failNext(RequestKind::Open, ENODEV);
    EXPECT_FALSE(c.run(owner));
    EXPECT_THAT(out.err(), ElementsAre(openFail, std::string(c.line) + " timeslot=7"));
  }
  // The failed enable never reached the model (EBADF on descriptor -1).
  EXPECT_THAT(calls(), IsEmpty());

  EXPECT_TRUE(owner.configureSD());
  EXPECT_GE(service().descriptor(), 0);
  EXPECT_EQ(calls().back(), "DSPROC_CONFIGURE ts=7 fn=2 params=000000000000000000000000");
}

// ---- configuration ----

TEST_F(Dsproc, VadParametersFollowTheDriversInterfaceVersion) {
  Owner owner(7);
  EXPECT_TRUE(owner.configureVAD(vadV2(100, 200, -30)));
  Bytes v2;
  put<uint16_t>(v2, 100);
  put<uint16_t>(v2, 200);
  put<int8_t>(v2, -30);
  Bytes rest = zeros(7);
  v2.insert(v2.end(), rest.begin(), rest.end());
  EXPECT_EQ(params(7, 1), v2);
  EXPECT_EQ(calls().at(0), "DSPROC_VERSION = 2");
  EXPECT_THAT(out.log(), ElementsAre("DSPROC_CONFIGURE VAD ts=7"));

  // Any other version: fixed words, the given parameters unused.
  model.setVadVersion(1);
  EXPECT_TRUE(owner.configureVAD(vadV1()));
  Bytes words;
  for (uint32_t w : {3u, 127u, 0u}) put(words, w);
  EXPECT_EQ(params(7, 1), words);

  // Version 2 needs the v2 alternative: nothing is sent without it.
  model.setVadVersion(2);
  model.clearRequests();
  out.clear();
  EXPECT_FALSE(owner.configureVAD(vadV1()));
  EXPECT_THAT(calls(), ElementsAre("DSPROC_VERSION = 2"));
  EXPECT_THAT(out.err(), ElementsAre("DSPROC_CONFIGURE VAD: params not specified for v2:  timeslot=7"));
}

TEST_F(Dsproc, ConfigurationRecordsAndLines) {
  Owner owner(7);
  EXPECT_TRUE(owner.configureSD());
  EXPECT_TRUE(owner.configureDelays(40, 60, 80));
  EXPECT_TRUE(owner.configureRxGain(-6));
  EXPECT_TRUE(owner.configureToneFilter(2100, 1, 300, -25));

  Bytes sd = zeros(12);
  Bytes delays;
  for (uint32_t w : {40u, 60u, 80u}) put(delays, w);
  Bytes gain = zeros(12);
  gain[0] = 0xFA;  // -6 as a signed byte
  Bytes filter;
  put<uint16_t>(filter, 2100);
  put<uint8_t>(filter, 1);
  put<uint8_t>(filter, 0);
  put<uint16_t>(filter, 300);
  put<int8_t>(filter, -25);
  Bytes rest = zeros(5);
  filter.insert(filter.end(), rest.begin(), rest.end());
  EXPECT_EQ(params(7, Dsp::kSD), sd);
  EXPECT_EQ(params(7, Dsp::kDelays), delays);
  EXPECT_EQ(params(7, Dsp::kRxGain), gain);
  EXPECT_EQ(params(7, Dsp::kToneFilter), filter);

  auto r = model.requests(RequestKind::Ioctl);
  ASSERT_EQ(r.size(), 4u);
  Bytes head;
  put<uint32_t>(head, 7);
  put<uint32_t>(head, Dsp::kDelays);
  head.insert(head.end(), delays.begin(), delays.end());
  EXPECT_EQ(r[1].number, 0x40146401ul);
  EXPECT_EQ(r[1].bytes, head);

  EXPECT_THAT(out.log(),
              ElementsAre("DSPROC_CONFIGURE SD ts=7", "DSPROC_CONFIGURE DELAYS ts=7 rx=40 tx=60 selcal=80",
                          "DSPROC_CONFIGURE RX GAIN ts=7 gain_dB=-6",
                          "DSPROC_CONFIGURE TONE FILTER ts=7 freq=2100, en=1, dur_th_msec=300, det_lvl_dB=-25"));
  EXPECT_THAT(out.err(), IsEmpty());
}

TEST_F(Dsproc, FailedConfigurationsLogTheirNameTimeslotAndSystemError) {
  struct Case {
    const char* line;
    bool (*run)(Owner&);
  };
  const Case cases[] = {
      {"DSPROC_CONFIGURE VAD fail:", [](Owner& o) { return o.configureVAD(vadV2(1, 2, 3)); }},
      {"DSPROC_CONFIGURE SD fail:", [](Owner& o) { return o.configureSD(); }},
      {"DSPROC_CONFIGURE DELAYS fail:", [](Owner& o) { return o.configureDelays(1, 2, 3); }},
      {"DSPROC_CONFIGURE Rx Gain fail:", [](Owner& o) { return o.configureRxGain(3); }},
      {"DSPROC_CONFIGURE Tone Filter fail:", [](Owner& o) { return o.configureToneFilter(1000, 1, 10, -3); }},
  };
  Owner owner(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.clear();
    model.failRequest(Dsp::DSPROC_CONFIGURE, EINVAL);
    EXPECT_FALSE(c.run(owner));
    EXPECT_THAT(out.err(), ElementsAre(std::string(c.line) + " timeslot=7" + errnoText(EINVAL)));
    EXPECT_THAT(out.log(), IsEmpty());
  }
  // Whether or not the request went through, the flags follow the values.
  EXPECT_TRUE(owner.delaysSet());
  EXPECT_TRUE(owner.rxGainSet());
}

// ---- switching ----

TEST_F(Dsproc, FunctionsShareOneIdCounterAndSwitchOnlyOnChange) {
  Owner owner(7);
  EXPECT_TRUE(owner.enableVAD(true));
  EXPECT_TRUE(owner.enableSD(true));
  EXPECT_TRUE(owner.enableBSS(true));
  EXPECT_TRUE(owner.enableBSS(true));  // already on
  EXPECT_TRUE(owner.enableNG(true));
  EXPECT_TRUE(owner.disableNG());
  EXPECT_TRUE(owner.disableNG());  // already off
  EXPECT_EQ(owner.vadId(), 1u);
  EXPECT_EQ(owner.sdId(), 2u);
  EXPECT_EQ(owner.bssId(), 3u);
  EXPECT_EQ(owner.ngId(), 4u);
  EXPECT_EQ(owner.ngState(), 0);
  EXPECT_THAT(calls(), ElementsAre("DSPROC_ENABLE ts=7 id=1 fn=1", "DSPROC_ENABLE ts=7 id=2 fn=2",
                                   "DSPROC_ENABLE ts=7 id=3 fn=16", "DSPROC_ENABLE ts=7 id=4 fn=128",
                                   "DSPROC_DISABLE ts=7 id=0 fn=128"));
  EXPECT_THAT(out.err(),
              ElementsAre("DSPROC_ENABLE VAD done: timeslot=7 id=1", "DSPROC_ENABLE SD done: timeslot=7 id=2",
                          "DSPROC_ENABLE BSS done: timeslot=7 id=3", "DSPROC_ENABLE NG done: timeslot=7 id=4",
                          "DSPROC_DISABLE NG done: timeslot=7"));
  EXPECT_EQ(model.channel(7).enabled, Dsp::kVAD | Dsp::kSD | Dsp::kBSS);
}

TEST_F(Dsproc, AFunctionNeverSetIsSwitchedOffOnRequest) {
  Owner owner(7);
  EXPECT_EQ(owner.vadState(), -1);
  EXPECT_TRUE(owner.disableVAD());
  EXPECT_EQ(owner.vadState(), 0);
  EXPECT_TRUE(owner.disableVAD());
  EXPECT_THAT(calls(), ElementsAre("DSPROC_DISABLE ts=7 id=0 fn=1"));
}

TEST_F(Dsproc, FailedSwitchesKeepTheStateAndSpendTheId) {
  Owner owner(7);
  model.failRequest(Dsp::DSPROC_ENABLE, EBUSY);
  EXPECT_FALSE(owner.enableBSS(true));
  EXPECT_EQ(owner.bssState(), 0);
  EXPECT_EQ(owner.bssId(), 0u);
  EXPECT_TRUE(owner.enableBSS(true));
  EXPECT_EQ(owner.bssId(), 2u);
  model.failRequest(Dsp::DSPROC_DISABLE, EIO);
  EXPECT_FALSE(owner.disableBSS());
  EXPECT_EQ(owner.bssState(), 1);
  service().set_counter(0xFFFFFFFFu);
  EXPECT_TRUE(owner.enableSD(true));
  EXPECT_EQ(owner.sdId(), 1u);
  EXPECT_THAT(out.err(), ElementsAre("DSPROC_ENABLE BSS fail: timeslot=7 id=1" + errnoText(EBUSY),
                                     "DSPROC_ENABLE BSS done: timeslot=7 id=2",
                                     "DSPROC_DISABLE BSS fail: timeslot=7" + errnoText(EIO),
                                     "DSPROC_ENABLE SD done: timeslot=7 id=1"));
}

TEST_F(Dsproc, MutingSendsBothDirectionsInOneRequest) {
  Owner owner(7);
  EXPECT_TRUE(owner.enableMute(true, true));
  EXPECT_TRUE(owner.enableMute(true, true));  // unchanged
  EXPECT_TRUE(owner.enableMute(true, false));
  EXPECT_TRUE(owner.disableMute());
  EXPECT_TRUE(owner.disableMute());
  EXPECT_THAT(calls(), ElementsAre("DSPROC_ENABLE ts=7 id=1 fn=12", "DSPROC_ENABLE ts=7 id=2 fn=4",
                                   "DSPROC_DISABLE ts=7 id=0 fn=12"));
  EXPECT_THAT(out.err(),
              ElementsAre("DSPROC_ENABLE MUTE done: timeslot=7 id=1", "DSPROC_ENABLE MUTE done: timeslot=7 id=2",
                          "DSPROC_DISABLE MUTE done: timeslot=7"));
  out.clear();
  model.failRequest(Dsp::DSPROC_ENABLE, EIO);
  EXPECT_FALSE(owner.enableMute(false, true));
  model.failRequest(Dsp::DSPROC_DISABLE, EIO);
  owner.enableMute(true, true);
  EXPECT_FALSE(owner.disableMute());
  EXPECT_THAT(out.err(), ElementsAre("DSPROC_ENABLE MUTE fail: timeslot=7 id=3" + errnoText(EIO),
                                     "DSPROC_ENABLE MUTE done: timeslot=7 id=4",
                                     "DSPROC_DISABLE MUTE fail: timeslot=7" + errnoText(EIO)));
}

// ---- leaving ----

TEST_F(Dsproc, CleanBeforeDestroySwitchesOffWhatIsOn) {
  Owner owner(7);
  owner.enableVAD(true);
  owner.enableSD(true);
  owner.enableBSS(true);
  owner.enableNG(true);
  owner.enableMute(true, true);
  owner.configureDelays(0, 0, 20);
  owner.configureRxGain(3);
  model.clearRequests();
  out.clear();
  owner.CleanBeforeDestroy();
  Bytes noDelays = zeros(12);
  EXPECT_THAT(
      calls(),
      ElementsAre("DSPROC_DISABLE ts=7 id=0 fn=1", "DSPROC_DISABLE ts=7 id=0 fn=16", "DSPROC_DISABLE ts=7 id=0 fn=128",
                  "DSPROC_CONFIGURE ts=7 fn=32 params=000000000000000000000000",
                  "DSPROC_CONFIGURE ts=7 fn=64 params=000000000000000000000000", "DSPROC_DISABLE ts=7 id=0 fn=256"));
  EXPECT_EQ(out.log().back(), "DISABLE ALL TONE done:  ts=7");
  // SD and mute are left as they are.
  EXPECT_EQ(model.channel(7).enabled, Dsp::kSD | Dsp::kMuteRx | Dsp::kMuteTx);
}

TEST_F(Dsproc, AGainOfZeroOrNoSettingsLeaveOnlyTheToneFiltersToSwitchOff) {
  Owner owner(7);
  owner.configureRxGain(5);
  owner.configureRxGain(0);
  owner.configureDelays(0, 0, 0);
  model.clearRequests();
  owner.CleanBeforeDestroy();
  EXPECT_THAT(calls(), ElementsAre("DSPROC_DISABLE ts=7 id=0 fn=256"));

  model.failRequest(Dsp::DSPROC_DISABLE, EIO);
  out.clear();
  EXPECT_FALSE(owner.disableToneAll());
  EXPECT_THAT(out.err(), ElementsAre("Disable All Tone fail: timeslot=7" + errnoText(EIO)));
}

// A receiver leaves while the device is away: the switch-offs of its VAD,
// BSS, NG and tone filters fail, and each is sent from the loop once the
// device is open again (here opened by the next receiver's configuration),
// unless the next receiver of the timeslot has switched the function on by
// then. SD and mute stay, so nothing of theirs is kept.
TEST_F(Dsproc, SwitchOffsThatFailedWhileTheDeviceWasAwayAreSentWhenItIsBackUnlessOnAgain) {
  struct Case {
    const char* what;
    bool again;  // the next receiver switches VAD and a tone filter on
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"none on again", false,
       {"DSPROC_DISABLE ts=7 id=0 fn=1", "DSPROC_DISABLE ts=7 id=0 fn=16", "DSPROC_DISABLE ts=7 id=0 fn=128",
        "DSPROC_DISABLE ts=7 id=0 fn=256"}},
      {"VAD and a tone filter on again", true, {"DSPROC_DISABLE ts=7 id=0 fn=16", "DSPROC_DISABLE ts=7 id=0 fn=128"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DSProcReceiverService::shutdown();
    auto leaver = std::make_unique<Owner>(7);
    leaver->enableVAD(true);
    leaver->enableSD(true);
    leaver->enableBSS(true);
    leaver->enableNG(true);
    leaver->enableMute(true, true);
    leaver->configureToneFilter(2100, 1, 40, -30);
    hangUp(model);
    for (int i = 0; i < 200 && service().descriptor() >= 0; ++i) passesAsPolled(1);
    ASSERT_EQ(service().descriptor(), -1);
    // Away: the tone filters' switch-off tries to open it.
    model.failNext(RequestKind::Open, ENODEV);
    leaver->CleanBeforeDestroy();
    leaver->disableSD();
    leaver->disableMute();
    leaver.reset();
    model.clearRequests();

    Owner next(7);
    ASSERT_TRUE(next.configureSD());
    if (c.again) {
      next.enableVAD(true);
      next.configureToneFilter(1000, 1, 40, -30);
    }
    const std::vector<std::string> own = calls();
    passesAsPolled(3);
    const std::vector<std::string> all = calls();
    ASSERT_GE(all.size(), own.size());
    EXPECT_EQ(c.sent, std::vector<std::string>(all.begin() + static_cast<long>(own.size()), all.end()));
    passesAsPolled(3);
    EXPECT_EQ(all, calls());
    next.CleanBeforeDestroy();
  }
}

// ---- events ----

TEST_F(Dsproc, EventsReachTheReceiverOfTheirTimeslotByType) {
  Owner a(3), b(7);
  b.enableVAD(true);
  b.enableSD(true);
  b.enableBSS(true);
  ASSERT_TRUE(model.raiseVad(7, 1, 11, 22));
  ASSERT_TRUE(model.raiseVad(7, 2, 11, 22));
  ASSERT_TRUE(model.raiseVad(7, 3, 11, 22));
  ASSERT_TRUE(model.raiseSd(7, 5));
  ASSERT_TRUE(model.raiseBss(7, 2.5f));
  model.raiseToneFilter(7, 1, 2, 3);
  model.raiseFlags(3, 0x30, 0xF0);
  deliver();
  EXPECT_THAT(b.got, ElementsAre("vad 11 -1", "vad -1 22", "vad 11 22", "sd 5", "bss 2.5", "tone 1 2 3"));
  EXPECT_THAT(a.got, ElementsAre("flags 48 240"));
  EXPECT_THAT(out.log(), IsEmpty());  // the trace switch is off
}

TEST_F(Dsproc, TheLoopServesTheDeviceWhenReadable) {
  LoopDriver loop;
  Owner owner(7);
  service();
  model.raiseToneFilter(7, 4, 5, 6);
  loop.ready(service().descriptor(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(owner.got, ElementsAre("tone 4 5 6"));
}

TEST_F(Dsproc, AVadEventWithIdZeroReachesAReceiverNeverSwitched) {
  Owner owner(7);
  service();
  model.raiseEvent(Dsp::EventRecord{7, 0, Dsp::kEventVAD, 1, 9, 0});
  model.raiseEvent(Dsp::EventRecord{7, 4, Dsp::kEventVAD, 1, 8, 0});
  deliver();
  EXPECT_THAT(owner.got, ElementsAre("vad 9 -1"));
}

TEST_F(Dsproc, DroppedEventsAreTracedOnlyWithTheEventsSwitch) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "traced" : "quiet");
    EventsTrace trace(on);
    DSProcReceiverService::shutdown();
    Owner owner(7);
    owner.enableVAD(true);  // id 1
    owner.enableSD(true);   // id 2
    out.clear();
    model.raiseEvent(Dsp::EventRecord{7, 9, Dsp::kEventVAD, 3, 1, 1});  // stale id
    model.raiseEvent(Dsp::EventRecord{7, 9, Dsp::kEventSD, 1, 0, 0});   // stale id
    model.raiseEvent(Dsp::EventRecord{7, 3, Dsp::kEventBSS, 0, 0, 0});  // BSS off
    model.raiseEvent(Dsp::EventRecord{8, 1, 1024, 0, 0, 0});            // nobody's timeslot
    model.raiseEvent(Dsp::EventRecord{7, 1, 1024, 0, 0, 0});            // unknown type
    deliver();
    owner.disableVAD();
    out.clear();
    model.raiseEvent(Dsp::EventRecord{7, 1, Dsp::kEventVAD, 1, 1, 1});  // VAD off
    deliver();
    EXPECT_THAT(owner.got, IsEmpty());
    if (!on) {
      EXPECT_THAT(out.log(), IsEmpty());
      EXPECT_THAT(out.err(), IsEmpty());
      continue;
    }
    EXPECT_THAT(out.log(),
                ElementsAre("dsproc event:  timeslot=7 id=1 type=1", "dsproc vad event:  dir_mask=1 vad_rx=1 vad_tx=1",
                            "ignore spurious dsproc vad event (dsproc disabled):  timeslot=7 id=1 type=1"));
  }
}

TEST_F(Dsproc, TracedEventLinesOfEachType) {
  EventsTrace trace(true);
  Owner owner(7);
  owner.enableVAD(true);  // id 1
  owner.enableSD(true);   // id 2
  out.clear();
  model.raiseEvent(Dsp::EventRecord{7, 9, Dsp::kEventVAD, 3, 4, 5});
  model.raiseEvent(Dsp::EventRecord{7, 9, Dsp::kEventSD, 6, 0, 0});
  model.raiseEvent(Dsp::EventRecord{7, 3, Dsp::kEventBSS, 0x40200000, 0, 0});  // 2.5f
  model.raiseEvent(Dsp::EventRecord{7, 0, Dsp::kEventFlags, 0x1F, 0xFF00, 0});
  model.raiseEvent(Dsp::EventRecord{8, 1, Dsp::kEventVAD, 0, 0, 0});
  deliver();
  EXPECT_THAT(out.log(),
              ElementsAre("dsproc event:  timeslot=7 id=9 type=1", "dsproc vad event:  dir_mask=3 vad_rx=4 vad_tx=5",
                          "ignore spurious dsproc vad event:  timeslot=7 id=9 type=1 rid=1",
                          "dsproc event:  timeslot=7 id=9 type=2", "dsproc sd event:  sd_rx=6",
                          "ignore spurious dsproc sd event:  timeslot=7 id=9 type=2 rid=2",
                          "dsproc event:  timeslot=7 id=3 type=16", "dsproc bss event:  score=2.5",
                          "ignore spurious dsproc bss event (dsproc disabled):  timeslot=7 id=3 type=16",
                          "dsproc event:  timeslot=7 id=0 type=512", "dsproc flags event:  flags=1f, mask=ff00",
                          "dsproc event:  timeslot=8 id=1 type=1", "dsproc vad event:  dir_mask=0 vad_rx=0 vad_tx=0"));
  EXPECT_THAT(out.err(), ElementsAre("receive dsproc event from unknown timeslot 8"));
  EXPECT_THAT(owner.got, ElementsAre("flags 31 65280"));
}

// Two receivers on one timeslot (a mixer output and a mixer input of the
// same unit channel): each event goes to the one that switched its function
// on, whichever was made first. Where both switched the same function on
// (a tone filter: on the same frequency), the unit has one for the timeslot
// under the id of the last enable, and both get its events. Flags carry the
// VAD state: they go to the receivers whose VAD is on.
TEST_F(Dsproc, OnASharedTimeslotEachEventReachesTheReceiversThatSwitchedItsFunctionOn) {
  struct Case {
    const char* what;
    std::function<void(Owner&)> on;
    std::function<void(Owner&)> rival;  // on the other receiver; null: none
    bool shared;                        // the rival is the same function
    std::function<Dsp::EventRecord(const Owner&)> record;
    std::string got;
  };
  const float score = 2.5f;
  uint32_t scoreWord;
  std::memcpy(&scoreWord, &score, sizeof scoreWord);
  const Case cases[] = {
      {"VAD", [](Owner& o) { o.enableVAD(true); }, [](Owner& o) { o.enableVAD(true); }, true,
       [](const Owner& o) { return Dsp::EventRecord{7, o.vadId(), Dsp::kEventVAD, 1, 11, 0}; }, "vad 11 -1"},
      {"SD", [](Owner& o) { o.enableSD(true); }, [](Owner& o) { o.enableSD(true); }, true,
       [](const Owner& o) { return Dsp::EventRecord{7, o.sdId(), Dsp::kEventSD, 5, 0, 0}; }, "sd 5"},
      {"BSS", [](Owner& o) { o.enableBSS(true); }, [](Owner& o) { o.enableBSS(true); }, true,
       [&](const Owner& o) { return Dsp::EventRecord{7, o.bssId(), Dsp::kEventBSS, scoreWord, 0, 0}; }, "bss 2.5"},
      {"tone filter", [](Owner& o) { o.configureToneFilter(1000, 1, 40, -30); },
       [](Owner& o) { o.configureToneFilter(2100, 1, 40, -30); }, false,
       [](const Owner&) { return Dsp::EventRecord{7, 0, Dsp::kEventToneFilter, 1000, 1, 0}; }, "tone 1000 1 0"},
      {"tone filter, one frequency", [](Owner& o) { o.configureToneFilter(3000, 1, 40, -30); },
       [](Owner& o) { o.configureToneFilter(3000, 1, 20, -20); }, true,
       [](const Owner&) { return Dsp::EventRecord{7, 0, Dsp::kEventToneFilter, 3000, 1, 0}; }, "tone 3000 1 0"},
      {"flags", [](Owner& o) { o.enableVAD(true); }, [](Owner& o) { o.enableVAD(true); }, true,
       [](const Owner&) { return Dsp::EventRecord{7, 0, Dsp::kEventFlags, 1u << 29, 1u << 29, 0}; },
       "flags 536870912 536870912"},
  };
  for (const Case& c : cases) {
    for (bool switcherFirst : {true, false}) {
      for (bool rivalOn : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (switcherFirst ? ", switched first" : ", switched second") +
                     (rivalOn ? ", the other's on too" : ""));
        DSProcReceiverService::shutdown();
        auto first = std::make_unique<Owner>(7);
        Owner second(7);
        Owner& switcher = switcherFirst ? *first : second;
        Owner& other = switcherFirst ? second : *first;
        if (rivalOn) c.rival(other);
        c.on(switcher);
        model.raiseEvent(c.record(switcher));
        deliver();
        EXPECT_THAT(switcher.got, ElementsAre(c.got));
        if (rivalOn && c.shared)
          EXPECT_THAT(other.got, ElementsAre(c.got));
        else
          EXPECT_THAT(other.got, IsEmpty());
      }
    }
  }
}

// A receiver that reports only tone filters (a mixer output) and one that
// reports every kind share a timeslot, both with VAD, SD and BSS on, the
// quiet one's enables last: the unit puts the quiet one's ids on its
// records, and they reach the reporter, flags too. Tone filters reach both.
// Once the quiet one has left (leaving the functions on for the reporter),
// the records under its ids still reach the reporter.
TEST_F(Dsproc, OnASharedTimeslotRecordsReachTheReceiversThatReportTheirKindUnderEitherId) {
  class Quiet : public Owner {
   public:
    Quiet() : Owner(7) {}
    bool dsproc_reports(uint32_t type) const override { return type == Dsp::kEventToneFilter; }
  };
  const float score = 2.5f;
  uint32_t scoreWord;
  std::memcpy(&scoreWord, &score, sizeof scoreWord);
  for (bool quietFirst : {true, false}) {
    SCOPED_TRACE(quietFirst ? "the quiet one made first" : "the quiet one made second");
    DSProcReceiverService::shutdown();
    std::unique_ptr<Quiet> quiet;
    if (quietFirst) quiet = std::make_unique<Quiet>();
    Owner reporter(7);
    if (!quietFirst) quiet = std::make_unique<Quiet>();
    for (Owner* o : {static_cast<Owner*>(&reporter), static_cast<Owner*>(quiet.get())}) {
      ASSERT_TRUE(o->enableVAD(true));
      ASSERT_TRUE(o->enableSD(true));
      ASSERT_TRUE(o->enableBSS(true));
      ASSERT_TRUE(o->configureToneFilter(3000, 1, 40, -30));
    }
    const std::vector<Dsp::EventRecord> records{{7, quiet->vadId(), Dsp::kEventVAD, 3, 1, 0},
                                                {7, quiet->sdId(), Dsp::kEventSD, 1, 0, 0},
                                                {7, quiet->bssId(), Dsp::kEventBSS, scoreWord, 0, 0},
                                                {7, 0, Dsp::kEventFlags, 1u << 30, 1u << 30, 0},
                                                {7, 0, Dsp::kEventToneFilter, 3000, 1, 0}};
    const std::vector<std::string> all{"vad 1 0", "sd 1", "bss 2.5", "flags 1073741824 1073741824", "tone 3000 1 0"};
    for (const Dsp::EventRecord& r : records) model.raiseEvent(r);
    passesAsPolled(1);
    EXPECT_EQ(reporter.got, all);
    EXPECT_THAT(quiet->got, ElementsAre("tone 3000 1 0"));

    quiet->CleanBeforeDestroy();
    quiet.reset();
    reporter.got.clear();
    for (const Dsp::EventRecord& r : records) model.raiseEvent(r);
    passesAsPolled(1);
    EXPECT_EQ(reporter.got, all);
  }
}

// Of two receivers of a timeslot that have the same function on or set,
// the first to leave switches nothing of it off at the unit (a line says
// so), whichever was made first; the other keeps it on, and switches it off
// when it leaves in turn. A tone filter is told by its frequency: the first
// to leave switches off its own 1000 Hz, not the 3000 Hz both listen on.
TEST_F(Dsproc, ALeavingReceiverSwitchesOffOnlyWhatNoOtherReceiverOfItsTimeslotHasOn) {
  struct Case {
    const char* what;
    std::function<void(Owner&)> both;
    std::function<bool(const Owner&)> isOn;
    std::vector<std::string> firstLeaves;  // the requests of each leaving
    std::vector<std::string> lastLeaves;
    std::string line;  // of the first leaving
  };
  Dsp::ToneFilter off1000{};
  off1000.freq = 1000;
  const std::string zero12(24, '0');
  const std::string tonesOff = "DSPROC_DISABLE ts=7 id=0 fn=256";
  const Case cases[] = {
      {"VAD", [](Owner& o) { o.enableVAD(true); }, [](const Owner& o) { return o.vadState() == 1; },
       {tonesOff}, {"DSPROC_DISABLE ts=7 id=0 fn=1", tonesOff},
       "DSPROC_DISABLE VAD not sent: timeslot=7 (on for another receiver)"},
      {"BSS", [](Owner& o) { o.enableBSS(true); }, [](const Owner& o) { return o.bssState() == 1; },
       {tonesOff}, {"DSPROC_DISABLE ts=7 id=0 fn=16", tonesOff},
       "DSPROC_DISABLE BSS not sent: timeslot=7 (on for another receiver)"},
      {"NG", [](Owner& o) { o.enableNG(true); }, [](const Owner& o) { return o.ngState() == 1; },
       {tonesOff}, {"DSPROC_DISABLE ts=7 id=0 fn=128", tonesOff},
       "DSPROC_DISABLE NG not sent: timeslot=7 (on for another receiver)"},
      {"delays", [](Owner& o) { o.configureDelays(10, 20, 0); }, [](const Owner& o) { return o.delaysSet(); },
       {tonesOff}, {"DSPROC_CONFIGURE ts=7 fn=32 params=" + zero12, tonesOff}, "DISABLE ALL TONE done:  ts=7"},
      {"receive gain", [](Owner& o) { o.configureRxGain(3); }, [](const Owner& o) { return o.rxGainSet(); },
       {tonesOff}, {"DSPROC_CONFIGURE ts=7 fn=64 params=" + zero12, tonesOff}, "DISABLE ALL TONE done:  ts=7"},
      {"tone filter", [](Owner& o) { o.configureToneFilter(3000, 1, 40, -30); },
       [](const Owner& o) { return o.toneFilterOn(3000); },
       {"DSPROC_CONFIGURE ts=7 fn=256 params=" + ext::hexOf(&off1000, sizeof off1000)}, {tonesOff},
       "DSPROC_CONFIGURE TONE FILTER not sent: ts=7 freq=3000 (on for another receiver)"},
  };
  for (const Case& c : cases) {
    for (bool firstMadeLeaves : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (firstMadeLeaves ? ", the first made leaves" : ", the second made leaves"));
      DSProcReceiverService::shutdown();
      auto first = std::make_unique<Owner>(7);
      auto second = std::make_unique<Owner>(7);
      std::unique_ptr<Owner>& leaver = firstMadeLeaves ? first : second;
      std::unique_ptr<Owner>& stayer = firstMadeLeaves ? second : first;
      c.both(*first);
      c.both(*second);
      ASSERT_TRUE(leaver->configureToneFilter(1000, 1, 40, -30));
      model.clearRequests();
      out.clear();
      leaver->CleanBeforeDestroy();
      leaver.reset();
      EXPECT_EQ(calls(), c.firstLeaves);
      EXPECT_THAT(out.log(), ::testing::Contains(c.line));
      EXPECT_TRUE(c.isOn(*stayer));

      model.clearRequests();
      stayer->CleanBeforeDestroy();
      EXPECT_EQ(calls(), c.lastLeaves);
    }
  }
}

// Delays and the receive gain are one value per timeslot at the unit. Of
// two receivers of a timeslot (first and second made), each keeps what it
// asked: one leaving after its own request was the timeslot's last gives the
// unit back the other's values (0 when the other set none or set 0), and
// sends nothing when the other asked later or asked the same; the last to
// leave then gives 0 back, as a lone receiver does.
TEST_F(Dsproc, ALeavingReceiverGivesTheUnitBackTheDelaysAndGainTheOtherAskedLast) {
  struct Kind {
    const char* what;
    std::function<void(Owner&, int)> set;
    std::function<std::string(unsigned ts, int)> request;
  };
  auto configure = [](unsigned ts, uint32_t fn, const void* p) {
    return "DSPROC_CONFIGURE ts=" + std::to_string(ts) + " fn=" + std::to_string(fn) + " params=" + ext::hexOf(p, 12);
  };
  const Kind kinds[] = {
      {"delays", [](Owner& o, int v) { o.configureDelays(v, 2 * v, 0); },
       [&](unsigned ts, int v) {
         const Dsp::Words p{{static_cast<uint32_t>(v), static_cast<uint32_t>(2 * v), 0}};
         return configure(ts, Dsp::kDelays, &p);
       }},
      {"receive gain", [](Owner& o, int v) { o.configureRxGain(static_cast<int8_t>(v)); },
       [&](unsigned ts, int v) {
         Dsp::RxGain p{};
         p.gain_dB = static_cast<int8_t>(v);
         return configure(ts, Dsp::kRxGain, &p);
       }},
  };
  struct Step {
    bool first;  // which receiver asks
    int value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool firstLeaves;
    std::vector<int> leaving;  // the values the unit is given at each leave
    std::vector<int> last;
  };
  const Case cases[] = {
      {"10 then 30, the second leaves", {{true, 10}, {false, 30}}, false, {10}, {0}},
      {"10 then 30, the first leaves", {{true, 10}, {false, 30}}, true, {}, {0}},
      {"10, 30, the second 0, the second leaves", {{true, 10}, {false, 30}, {false, 0}}, false, {10}, {0}},
      {"10, 30, the first 0, the second leaves", {{true, 10}, {false, 30}, {true, 0}}, false, {}, {}},
      {"10, 30, the first 20, the second leaves", {{true, 10}, {false, 30}, {true, 20}}, false, {}, {0}},
      {"only the second 30, the first leaves", {{false, 30}}, true, {}, {0}},
      {"both 10, the second leaves", {{true, 10}, {false, 10}}, false, {}, {0}},
  };
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.what) + ": " + c.what);
      auto first = std::make_unique<Owner>(7);
      auto second = std::make_unique<Owner>(7);
      Owner elsewhere(8);
      k.set(elsewhere, 5);
      for (const Step& s : c.steps) k.set(s.first ? *first : *second, s.value);
      std::unique_ptr<Owner>& leaver = c.firstLeaves ? first : second;
      std::unique_ptr<Owner>& stayer = c.firstLeaves ? second : first;
      auto settingRequests = [&](const std::vector<int>& values) {
        std::vector<std::string> out;
        for (int v : values) out.push_back(k.request(7, v));
        out.push_back("DSPROC_DISABLE ts=7 id=0 fn=256");
        return out;
      };
      model.clearRequests();
      leaver->CleanBeforeDestroy();
      leaver.reset();
      EXPECT_EQ(calls(), settingRequests(c.leaving));
      model.clearRequests();
      stayer->CleanBeforeDestroy();
      stayer.reset();
      EXPECT_EQ(calls(), settingRequests(c.last));
      model.clearRequests();
      elsewhere.CleanBeforeDestroy();
      // A receiver of another timeslot is no one's survivor.
      EXPECT_EQ(calls(), (std::vector<std::string>{k.request(8, 0), "DSPROC_DISABLE ts=8 id=0 fn=256"}));
    }
  }
}

// A record that several receivers take is handed to each in turn; one that
// an earlier callback deleted gets nothing, and a callback that shuts the
// service down ends the handing out.
TEST_F(Dsproc, OnASharedTimeslotACallbackMayDeleteTheNextTakerOrShutTheServiceDown) {
  class Taker : public Owner {
   public:
    explicit Taker(std::function<void()> onTone) : Owner(7), onTone_(std::move(onTone)) {}
    void dsproc_tone_flt_event(const ::dsproc_tone_event* e) override {
      Owner::dsproc_tone_flt_event(e);
      if (onTone_) onTone_();
    }

   private:
    std::function<void()> onTone_;
  };
  for (bool shutService : {false, true}) {
    SCOPED_TRACE(shutService ? "service shut down" : "next taker deleted");
    DSProcReceiverService::shutdown();
    std::unique_ptr<Taker> next;
    Taker first([&] {
      if (shutService)
        DSProcReceiverService::shutdown();
      else
        next.reset();
    });
    next = std::make_unique<Taker>(nullptr);
    Taker last(nullptr);
    for (Owner* o : {static_cast<Owner*>(&first), static_cast<Owner*>(next.get()), static_cast<Owner*>(&last)})
      ASSERT_TRUE(o->configureToneFilter(3000, 1, 40, -30));
    model.raiseToneFilter(7, 3000, 1, 0);
    deliver();
    EXPECT_THAT(first.got, ElementsAre("tone 3000 1 0"));
    if (shutService) {
      EXPECT_THAT(next->got, IsEmpty());
      EXPECT_THAT(last.got, IsEmpty());
    } else {
      EXPECT_EQ(next, nullptr);
      EXPECT_THAT(last.got, ElementsAre("tone 3000 1 0"));
    }
  }
}

TEST_F(Dsproc, OfTwoReceiversOfATimeslotNeitherOfWhichSwitchedTheFunctionTheFirstGetsTheEvents) {
  auto first = std::make_unique<Owner>(7);
  Owner second(7);
  service();
  model.raiseToneFilter(7, 1, 0, 0);
  deliver();
  EXPECT_THAT(first->got, ElementsAre("tone 1 0 0"));
  EXPECT_THAT(second.got, IsEmpty());
  first.reset();
  model.raiseToneFilter(7, 2, 0, 0);
  deliver();
  EXPECT_THAT(second.got, ElementsAre("tone 2 0 0"));
}

TEST_F(Dsproc, AReceiverLeavingWithCleanBeforeDestroyGetsNothingMore) {
  EventsTrace trace(true);
  auto owner = std::make_unique<Owner>(7);
  owner->enableVAD(true);
  owner->enableBSS(true);
  owner->CleanBeforeDestroy();
  model.raiseEvent(Dsp::EventRecord{7, 1, Dsp::kEventVAD, 1, 1, 0});
  model.raiseEvent(Dsp::EventRecord{7, 2, Dsp::kEventBSS, 0, 0, 0});
  deliver();
  EXPECT_THAT(owner->got, IsEmpty());
  owner.reset();
  out.clear();
  model.raiseToneFilter(7, 1, 2, 3);
  deliver();
  EXPECT_THAT(out.err(), ElementsAre("receive dsproc event from unknown timeslot 7"));
}

// ---- reading ----

// A short record, or a failed read or a burst of them, has been read out:
// it is dropped with its line and the record behind it is read once the
// device's rest is over.
TEST_F(Dsproc, AShortRecordOrABurstOfFailedReadsIsDroppedAndReadingGoesOn) {
  const std::string failed = "fail to read from dsproc: " + std::string(std::strerror(EIO));
  struct Case {
    const char* what;
    std::function<void()> provoke;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"short record", [&] { model.raise(Bytes(16, 0)); }, {"fail to read from dsproc: short record of 16 bytes"}},
      {"read error", [&] { model.failNext(RequestKind::Read, EIO); }, {failed}},
      {"three read errors",
       [&] {
         for (int i = 0; i < 3; ++i) model.failNext(RequestKind::Read, EIO);
       },
       {failed, failed, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DSProcReceiverService::shutdown();
    model.clearRequests();
    Owner owner(7);
    service();
    out.clear();
    c.provoke();
    model.raiseToneFilter(7, 1, 2, 3);
    passesAsPolled(20);
    EXPECT_EQ(c.lines, out.err());
    EXPECT_THAT(owner.got, ElementsAre("tone 1 2 3"));
    EXPECT_GE(service().descriptor(), 0);
    EXPECT_EQ(model.requests(RequestKind::Open).size(), 1u);
  }
}

// A device at end of file or hung up is let go at once; one whose reads
// fail on is read once a rest and let go when they have failed for the
// stretch (the loop does not spin on it). The service opens it again a
// second later, every second until it opens, with no line per attempt and
// no request of a receiver. The functions the receivers switched on belong
// to the unit's timeslots: they report again.
TEST_F(Dsproc, ADeviceThatKeepsFailingIsLetGoAndOpenedAgainEverySecond) {
  struct Case {
    const char* what;
    std::function<void()> provoke;
    short extra;  // readiness bits beside what poll finds
    std::string reason;
    bool lasting;  // let go after the stretch, not at once
  };
  const Case cases[] = {
      {"end of file", [&] { hangUp(model); }, 0, "end of file", false},
      {"an empty record", [&] { model.raise(Bytes{}); }, 0, "end of file", false},
      {"hang-up with nothing to read", [] {}, POLLHUP, "hang-up", false},
      {"read errors that last",
       [&] {
         model.setReadError(EIO);
         model.raiseToneFilter(7, 1, 2, 3);
       },
       0, std::strerror(EIO), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DSProcReceiverService::shutdown();
    model.clearRequests();
    Owner owner(7);
    ASSERT_TRUE(owner.enableVAD(true));
    out.clear();
    c.provoke();
    const uint32_t from = Mux::milliseconds();
    for (int i = 0; i < 200 && service().descriptor() >= 0; ++i) passesAsPolled(1, c.extra);
    model.setReadError(0);
    const uint32_t lostAt = Mux::milliseconds();
    const std::string line = "fail to read from dsproc: " + c.reason;
    const std::vector<std::string> lines = out.err();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(line + ", device closed", lines.back());
    if (c.lasting) {
      EXPECT_GE(lostAt - from, DeviceWatch::kGiveUpMs);
      // One read a rest (10 ms passes here: a rest is 5 or 6 of them).
      EXPECT_GE(lines.size(), 2u);
      EXPECT_LE(lines.size(), DeviceWatch::kGiveUpMs / DeviceWatch::kRestMs + 2);
      for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(line, lines[i]) << i;
    } else {
      EXPECT_EQ(10u, lostAt - from);
      EXPECT_EQ(1u, lines.size());
    }
    EXPECT_EQ(service().descriptor(), -1);
    EXPECT_FALSE(service().event().is_attached());
    EXPECT_TRUE(service().reopenTimer().is_set());
    passesAsPolled(5, c.extra);
    EXPECT_EQ(model.requests(RequestKind::Open).size(), 1u);

    // Two attempts fail, the third opens it.
    model.failNext(RequestKind::Open, ENODEV);
    model.failNext(RequestKind::Open, ENODEV);
    passesAsPolled(350);
    auto opens = model.requests(RequestKind::Open);
    ASSERT_EQ(opens.size(), 4u);
    for (size_t i = 1; i < opens.size(); ++i) EXPECT_EQ(opens[i].when - lostAt, 1000u * i) << i;
    EXPECT_TRUE(service().event().is_attached());
    EXPECT_FALSE(service().reopenTimer().is_set());
    EXPECT_EQ(lines, out.err());
    EXPECT_THAT(calls(), ElementsAre("DSPROC_ENABLE ts=7 id=1 fn=1"));
    ASSERT_TRUE(model.raiseVad(7, 1, 11, 0));
    passesAsPolled(1);
    EXPECT_THAT(owner.got, ElementsAre("vad 11 -1"));
  }
}

TEST_F(Dsproc, AnInterruptedOrWouldBlockReadKeepsTheDevice) {
  Owner owner(7);
  service();
  model.failNext(RequestKind::Read, EINTR);
  model.failNext(RequestKind::Read, EAGAIN);
  model.raiseToneFilter(7, 1, 2, 3);
  // An interrupted read is made again at once; EAGAIN ends the pass.
  deliver();
  EXPECT_THAT(owner.got, IsEmpty());
  EXPECT_TRUE(service().event().is_attached());
  deliver();
  EXPECT_THAT(owner.got, ElementsAre("tone 1 2 3"));
  EXPECT_THAT(out.err(), IsEmpty());
}

// A receiver's event may delete the receiver or shut the whole service down;
// the service reads no further record for it, and touches nothing of itself
// once it is gone.
TEST_F(Dsproc, AReceiverMayDeleteItselfOrShutTheServiceDownInsideItsEvent) {
  class Leaving : public Owner {
   public:
    Leaving(bool shutService, std::unique_ptr<Leaving>& holder, int& events)
        : Owner(7), shut_(shutService), holder_(holder), events_(events) {}
    void dsproc_tone_flt_event(const ::dsproc_tone_event*) override {
      ++events_;
      if (shut_)
        DSProcReceiverService::shutdown();
      else
        holder_.reset();
    }

   private:
    bool shut_;
    std::unique_ptr<Leaving>& holder_;
    int& events_;
  };
  EventsTrace trace(true);
  for (bool shutService : {false, true}) {
    SCOPED_TRACE(shutService ? "service shut down" : "receiver deleted");
    DSProcReceiverService::shutdown();
    model.clearRequests();
    int events = 0;
    std::unique_ptr<Leaving> receiver = std::make_unique<Leaving>(shutService, receiver, events);
    service();
    out.clear();
    model.raiseToneFilter(7, 1, 0, 0);
    model.raiseToneFilter(7, 2, 0, 0);
    hangUp(model);
    passesAsPolled(1);
    EXPECT_EQ(events, 1);
    if (shutService) {
      // Nothing more was read, and nothing logged.
      EXPECT_EQ(model.requests(RequestKind::Read).size(), 1u);
      EXPECT_THAT(out.err(), IsEmpty());
      receiver.reset();
    } else {
      // The end of file behind the records is read on the next pass.
      EXPECT_EQ(receiver, nullptr);
      EXPECT_THAT(out.err(), ElementsAre("receive dsproc event from unknown timeslot 7"));
      passesAsPolled(1);
      EXPECT_THAT(out.err(), ElementsAre("receive dsproc event from unknown timeslot 7",
                                         "fail to read from dsproc: end of file, device closed"));
    }
  }
}

}  // namespace
