// The tone unit: the requests each operation makes and their records, the
// lines it logs, the routing of the unit's event records to the receiver of
// their timeslot, DTMF dialling and the ring-back cadence on the manual
// clock, the generator of a timeslot that receivers share or leave, and
// SELCAL dialling.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/DeviceWatch.h"
#include "core/MuxTime.h"
#include "hardware/DtmfDevice.h"
#include "hardware/TonecReceiver.h"
#include "hardware/TonecReceiverService.h"
#include "sim/Board.h"
#include "sim/DtmfModel.h"
#include "tests/hardware/ToneTestSupport.h"
#include "testing/LoopDriver.h"

namespace {

using Hardware::TonecReceiver;
using Hardware::TonecReceiverService;
using Sim::DtmfModel;
using Sim::RequestKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bytes = std::vector<uint8_t>;
using Event = std::pair<uint32_t, uint32_t>;  // code, timestamp

// A slot's use of the mixin, reduced to what the tests look at.
class Owner : public TonecReceiver {
 public:
  explicit Owner(unsigned int timeslot) : timeslot_(timeslot) {}
  ~Owner() override = default;
  void tonec_event(const Params& p) override { events.emplace_back(p.code, p.timestamp); }
  unsigned int tonec_timeslot() const override { return timeslot_; }
  void tone_gen_complete() override { completed.push_back(Mux::milliseconds()); }

  std::vector<Event> events;
  std::vector<uint32_t> completed;

 private:
  unsigned int timeslot_;
};

LGCP::DTMFParams dtmfParams(unsigned twist, unsigned ratio, unsigned noise, unsigned silence) {
  LGCP::DTMFParams p;
  p.get_threshold().set_twist(twist);
  p.get_threshold().set_ratio(ratio);
  p.get_threshold().set_noise(noise);
  p.get_level().set_silence(silence);
  return p;
}

LGCP::IVAParams ivaParams(int level) {
  LGCP::IVAParams p;
  p.set_det_lvl_dB(level);
  return p;
}

LGCP::TranslateDtmfParams dialParams(const std::vector<std::pair<int, int>>& tones) {
  LGCP::TranslateDtmfParams p;
  for (const auto& t : tones) {
    LGCP::DualTone d;
    d.set_freq1(t.first);
    d.set_freq2(t.second);
    p.get_digits().push_back(d);
  }
  return p;
}

TERM::SelcalCommand selcal(const std::string& signs) {
  TERM::SelcalCommand c;
  c.set_signs(signs);
  return c;
}

template <class T>
void put(Bytes& b, T v) {
  uint8_t raw[sizeof v];
  std::memcpy(raw, &v, sizeof v);
  b.insert(b.end(), raw, raw + sizeof v);
}

std::string errnoText(int err) { return std::string(" errno=\"") + std::strerror(err) + "\""; }

class Tonec : public ::testing::Test {
 protected:
  Tonec() : model(board.add(std::make_unique<DtmfModel>())), installed(board.install()) {}
  ~Tonec() override { TonecReceiverService::shutdown(); }

  TonecReceiverService& service() { return TonecReceiverService::instance(); }
  // The loop found the device readable.
  void deliver() {
    loop.ready(service().descriptor(), POLLIN);
    loop.passes(1);
  }
  // Loop passes in 10 ms steps for ms milliseconds.
  void runFor(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += 10) {
      LoopDriver::Result r;
      r.advanceMillis = 10;
      loop.script(r);
      loop.passes(1);
    }
  }
  // Loop passes that see the device as poll finds it (see ToneTestSupport.h).
  void passesAsPolled(int n, short extra = 0) {
    ::passesAsPolled(loop, [this] { return service().descriptor(); }, n, extra);
  }
  void hangUp() { ::hangUp(model); }
  std::vector<std::string> calls() const { return model.calls(); }
  DtmfModel::Tone tone(uint32_t when, uint16_t f1, uint16_t f2, uint16_t l1, uint16_t l2) const {
    return DtmfModel::Tone{when, 5, f1, f2, l1, l2};
  }

  Sim::Board board;
  DtmfModel& model;
  Sim::Board::Installer installed;
  LoopDriver loop;
  StreamCapture out;
};

// ---- opening ----

TEST_F(Tonec, OpensReadOnlyNonBlockingAndWatchesOnlyItsOwnDuplicate) {
  const int fd = service().descriptor();
  ASSERT_GE(fd, 0);
  auto opens = model.requests(RequestKind::Open);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(static_cast<int>(opens[0].number) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(opens[0].number & O_NONBLOCK);
  // The descriptor the open gave is closed; the event keeps its duplicate.
  auto closes = model.requests(RequestKind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].result, 0);
  EXPECT_NE(opens[0].result, fd);
  EXPECT_EQ(model.openFiles().size(), 1u);
  EXPECT_EQ(service().event().event_name(), "TonecReceiverService::OnEvent");
  EXPECT_EQ(service().event().events(), POLLIN);
  EXPECT_TRUE(service().event().is_attached());
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(Tonec, AFailedOpenLeavesEveryRequestFailingButTheConfigurationsRetry) {
  model.failNext(RequestKind::Open, ENOENT);
  Owner owner(5);
  EXPECT_FALSE(owner.enableDTMF(true));
  EXPECT_EQ(service().descriptor(), -1);
  EXPECT_THAT(out.err(), ElementsAre("open tonec fail, DTMF proceeding disabled: " + std::string(std::strerror(ENOENT)),
                                     "DTMF_ENABLE_DETECTOR fail: timeslot=5 id=1" + errnoText(EBADF)));
  out.clear();

  model.failNext(RequestKind::Open, ENOENT);
  EXPECT_FALSE(owner.configureIVA(ivaParams(-20)));
  EXPECT_THAT(out.err(), ElementsAre("open tonec fail, DTMF proceeding disabled: " + std::string(std::strerror(ENOENT)),
                                     "configure IVA fail: (interface not opened) timeslot=5"));
  EXPECT_THAT(calls(), IsEmpty());

  // The next configuration opens it.
  EXPECT_TRUE(owner.configureDTMF(dtmfParams(1, 2, 3, 4)));
  EXPECT_GE(service().descriptor(), 0);
  EXPECT_THAT(calls(), ElementsAre("DTMF_CONFIGURE_DETECTOR ts=5 twist=1 ratio=2 silence=4 noise=3"));
  EXPECT_TRUE(owner.enableDTMF(true));
  EXPECT_THAT(calls().back(), "DTMF_ENABLE_DETECTOR ts=5 id=2");  // the failed enable spent id 1
}

// ---- requests, records and lines ----

struct Operation {
  const char* what;
  bool (*run)(Owner&);
  const char* call;     // as the model decodes it
  const char* logLine;  // on the log stream; "" for none
  const char* errLine;  // on the error stream; "" for none
};

const Operation kOperations[] = {
    {"configureDTMF", [](Owner& o) { return o.configureDTMF(dtmfParams(11, 22, 33, 44)); },
     "DTMF_CONFIGURE_DETECTOR ts=5 twist=11 ratio=22 silence=44 noise=33",
     "DTMF_CONFIGURE_DETECTOR ts=5 twist=11 ratio=22 noise=33 silence=44", ""},
    {"enableDTMF", [](Owner& o) { return o.enableDTMF(true); }, "DTMF_ENABLE_DETECTOR ts=5 id=1", "",
     "DTMF_ENABLE_DETECTOR done: timeslot=5 id=1"},
    {"disableDTMF", [](Owner& o) { return o.disableDTMF() || true; }, "", "", ""},
    {"echoCancel on", [](Owner& o) { return o.echoCancel(true); }, "CHANNEL_LMS_ON ts=5", "CHANNEL_LMS_ON[5] ok", ""},
    {"echoCancel off", [](Owner& o) { return o.echoCancel(false); }, "CHANNEL_LMS_OFF ts=5", "CHANNEL_LMS_OFF[5] ok",
     ""},
    {"reject on", [](Owner& o) { return o.enableDTMFReject(true); }, "DTMF_REJECTION_ENABLE ts=5",
     "DTMF_REJECTION_ENABLE[5] ok", ""},
    {"reject off", [](Owner& o) { return o.enableDTMFReject(false); }, "DTMF_REJECTION_DISABLE ts=5",
     "DTMF_REJECTION_DISABLE[5] ok", ""},
    {"iva on", [](Owner& o) { return o.enableIVA(true); }, "IVA_DETECTOR_ENABLE ts=5", "IVA_DETECTOR_ENABLE[5] ok", ""},
    {"iva off", [](Owner& o) { return o.enableIVA(false); }, "IVA_DETECTOR_DISABLE ts=5", "IVA_DETECTOR_DISABLE[5] ok",
     ""},
    {"configureIVA", [](Owner& o) { return o.configureIVA(ivaParams(-30)); },
     "IVA_CONFIGURE_DETECTOR ts=5 det_lvl_dB=-30", "IVA_CONFIGURE_DETECTOR ts=5 det_lvl_dB=-30", ""},
    {"tone generator", [](Owner& o) { return o.enableToneGenerator(697, 1209, 100, 200); },
     "DTMF_DIAL ts=5 697 1209 100 200", "", ""},
    {"silence", [](Owner& o) { return o.enableSilence(); }, "DTMF_DIAL ts=5 1000 1000 0 0", "", ""},
    {"generator off", [](Owner& o) { return o.disableToneGenerator(true); }, "DTMF_DIAL ts=5 0 0 0 0", "", ""},
};

TEST_F(Tonec, EachOperationMakesItsRequestAndLogsItsLine) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.what);
    TonecReceiverService::shutdown();
    model.clearRequests();
    out.clear();
    Owner owner(5);
    EXPECT_TRUE(op.run(owner));
    if (*op.call)
      EXPECT_THAT(calls(), ElementsAre(op.call));
    else
      EXPECT_THAT(calls(), IsEmpty());
    if (*op.logLine)
      EXPECT_THAT(out.log(), ElementsAre(op.logLine));
    else
      EXPECT_THAT(out.log(), IsEmpty());
    if (*op.errLine)
      EXPECT_THAT(out.err(), ElementsAre(op.errLine));
    else
      EXPECT_THAT(out.err(), IsEmpty());
  }
}

TEST_F(Tonec, RecordsCarryTheirFieldsAtTheDriversOffsets) {
  Owner owner(0x01020304);
  owner.enableToneGenerator(0x1111, 0x2222, 0x3333, 0x4444);
  owner.configureDTMF(dtmfParams(1, 2, 3, 4));
  owner.enableDTMF(true);
  owner.configureIVA(ivaParams(-2));
  owner.echoCancel(true);
  TERM::SelcalCommand c = selcal("ABCDE");
  c.set_amp(0x5555);
  owner.translateSelcal(c);

  auto r = model.requests(RequestKind::Ioctl);
  ASSERT_EQ(r.size(), 6u);
  Bytes dial, config, enable, iva, lms, sel;
  put<uint32_t>(dial, 0x01020304);
  put<uint16_t>(dial, 0x1111);
  put<uint16_t>(dial, 0x2222);
  put<uint16_t>(dial, 0x3333);
  put<uint16_t>(dial, 0x4444);
  for (uint32_t v : {0x01020304u, 1u, 2u, 4u, 3u}) put(config, v);  // timeslot, twist, ratio, silence, noise
  for (uint32_t v : {0x01020304u, 1u}) put(enable, v);
  put<uint32_t>(iva, 0x01020304);
  put<int32_t>(iva, -2);
  put<uint32_t>(lms, 0x01020304);  // by value: the argument is the timeslot
  put<uint32_t>(sel, 0x01020304);
  put<uint16_t>(sel, 0x5555);
  sel.insert(sel.end(), {'A', 'B', 'C', 'D', 0, 0});
  EXPECT_EQ(r[0].number, 0x400C4205ul);
  EXPECT_EQ(r[0].bytes, dial);
  EXPECT_EQ(r[1].number, 0x40144202ul);
  EXPECT_EQ(r[1].bytes, config);
  EXPECT_EQ(r[2].number, 0x40084203ul);
  EXPECT_EQ(r[2].bytes, enable);
  EXPECT_EQ(r[3].number, 0x4008420Dul);
  EXPECT_EQ(r[3].bytes, iva);
  EXPECT_EQ(r[4].number, 0x40044206ul);
  EXPECT_EQ(r[4].bytes, lms);
  EXPECT_EQ(r[5].number, 0x400C420Eul);
  EXPECT_EQ(r[5].bytes, sel);
}

struct Failure {
  const char* what;
  unsigned long number;
  bool (*run)(Owner&);
  const char* line;  // before the error suffix
};

const Failure kFailures[] = {
    {"configureDTMF", Dtmf::DTMF_CONFIGURE_DETECTOR, [](Owner& o) { return o.configureDTMF(dtmfParams(1, 2, 3, 4)); },
     "DTMF_CONFIGURE_DETECTOR fail: timeslot=5"},
    {"enableDTMF", Dtmf::DTMF_ENABLE_DETECTOR, [](Owner& o) { return o.enableDTMF(true); },
     "DTMF_ENABLE_DETECTOR fail: timeslot=5 id=1"},
    {"echoCancel", Dtmf::CHANNEL_LMS_ON, [](Owner& o) { return o.echoCancel(true); },
     "CHANNEL_LMS_ON fail: timeslot=5"},
    {"echoCancel off", Dtmf::CHANNEL_LMS_OFF, [](Owner& o) { return o.echoCancel(false); },
     "CHANNEL_LMS_OFF fail: timeslot=5"},
    {"reject", Dtmf::DTMF_REJECTION_ENABLE, [](Owner& o) { return o.enableDTMFReject(true); },
     "DTMF_REJECTION_ENABLE fail: timeslot=5"},
    {"reject off", Dtmf::DTMF_REJECTION_DISABLE, [](Owner& o) { return o.enableDTMFReject(false); },
     "DTMF_REJECTION_DISABLE fail: timeslot=5"},
    {"iva", Dtmf::IVA_DETECTOR_ENABLE, [](Owner& o) { return o.enableIVA(true); },
     "IVA_DETECTOR_ENABLE fail: timeslot=5"},
    {"iva off", Dtmf::IVA_DETECTOR_DISABLE, [](Owner& o) { return o.enableIVA(false); },
     "IVA_DETECTOR_DISABLE fail: timeslot=5"},
    {"configureIVA", Dtmf::IVA_CONFIGURE_DETECTOR, [](Owner& o) { return o.configureIVA(ivaParams(1)); },
     "IVA_CONFIGURE_DETECTOR fail: timeslot=5"},
    {"dial", Dtmf::DTMF_DIAL, [](Owner& o) { return o.enableToneGenerator(1, 2, 3, 4); }, "DTMF_DIAL fail: timeslot=5"},
    {"selcal", Dtmf::SELCAL_DIAL, [](Owner& o) { return o.translateSelcal(selcal("ABCD")) == 0; },
     "SELCAL_DIAL fail: timeslot=5"},
};

TEST_F(Tonec, EachFailedRequestLogsItsNameTimeslotAndSystemError) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.what);
    TonecReceiverService::shutdown();
    out.clear();
    Owner owner(5);
    model.failRequest(f.number, ENODEV);
    EXPECT_FALSE(f.run(owner));
    EXPECT_THAT(out.err(), ElementsAre(std::string(f.line) + errnoText(ENODEV)));
    EXPECT_THAT(out.log(), IsEmpty());
    // Nothing was taken as switched on.
    EXPECT_FALSE(owner.dtmfOn());
    EXPECT_FALSE(owner.ivaOn());
    EXPECT_FALSE(owner.rejectionOn());
    EXPECT_FALSE(owner.detectorActive());
  }
}

TEST_F(Tonec, DisablingTheDetectorLogsOnTheErrorStream) {
  Owner owner(5);
  owner.enableDTMF(true);
  out.clear();
  model.failRequest(Dtmf::DTMF_DISABLE_DETECTOR, EIO);
  EXPECT_FALSE(owner.disableDTMF());
  EXPECT_TRUE(owner.dtmfActive());
  EXPECT_TRUE(owner.disableDTMF());
  EXPECT_FALSE(owner.dtmfActive());
  EXPECT_THAT(out.err(), ElementsAre("DTMF_DISABLE_DETECTOR fail: timeslot=5" + errnoText(EIO),
                                     "DTMF_DISABLE_DETECTOR done: timeslot=5"));
  EXPECT_THAT(calls(), ElementsAre("DTMF_ENABLE_DETECTOR ts=5 id=1", "DTMF_DISABLE_DETECTOR ts=5 = -1 errno 5",
                                   "DTMF_DISABLE_DETECTOR ts=5"));
}

// ---- detector ids ----

TEST_F(Tonec, DetectorIdsStartAtOneAreSpentByFailuresAndSkipZero) {
  Owner a(1), b(2);
  EXPECT_TRUE(a.enableDTMF(true));
  EXPECT_TRUE(a.enableDTMF(true));  // already on: no request
  EXPECT_EQ(a.detectorId(), 1u);
  model.failRequest(Dtmf::DTMF_ENABLE_DETECTOR, EBUSY);
  EXPECT_FALSE(b.enableDTMF(true));
  EXPECT_TRUE(b.enableDTMF(true));
  EXPECT_EQ(b.detectorId(), 3u);
  service().set_counter(0xFFFFFFFFu);
  EXPECT_TRUE(a.disableDTMF());
  EXPECT_TRUE(a.enableDTMF(true));
  EXPECT_EQ(a.detectorId(), 1u);
  EXPECT_THAT(calls(), ElementsAre("DTMF_ENABLE_DETECTOR ts=1 id=1", "DTMF_ENABLE_DETECTOR ts=2 id=2 = -1 errno 16",
                                   "DTMF_ENABLE_DETECTOR ts=2 id=3", "DTMF_DISABLE_DETECTOR ts=1",
                                   "DTMF_ENABLE_DETECTOR ts=1 id=1"));
}

// The IVA detector has its own flag: with it on, switching DTMF on still
// reaches the driver, and switching it off leaves DTMF digits coming.
TEST_F(Tonec, IvaAndDtmfDetectorsAreSwitchedIndependently) {
  Owner owner(5);
  EXPECT_TRUE(owner.enableIVA(true));
  EXPECT_TRUE(owner.enableDTMF(true));
  EXPECT_TRUE(model.channel(5).detector);
  EXPECT_TRUE(model.channel(5).iva);
  EXPECT_TRUE(owner.enableIVA(false));
  EXPECT_TRUE(owner.dtmfActive());
  EXPECT_TRUE(model.detect(5, 7, 100));
  deliver();
  EXPECT_THAT(owner.events, ElementsAre(Event(7, 100)));
  EXPECT_THAT(calls(),
              ElementsAre("IVA_DETECTOR_ENABLE ts=5", "DTMF_ENABLE_DETECTOR ts=5 id=1", "IVA_DETECTOR_DISABLE ts=5"));

  // Switching DTMF off leaves the IVA detector's events coming.
  EXPECT_TRUE(owner.enableIVA(true));
  EXPECT_TRUE(owner.disableDTMF());
  EXPECT_TRUE(owner.detectorActive());
  model.raiseEvent(40, 5, 200, 1);
  deliver();
  EXPECT_THAT(owner.events, ElementsAre(Event(7, 100), Event(40, 200)));
}

// ---- event routing ----

TEST_F(Tonec, EventsReachTheReceiverOfTheirTimeslot) {
  Owner a(3), b(5);
  a.enableDTMF(true);
  b.enableDTMF(true);
  out.clear();
  model.raiseEvent(0x31, 5, 1000, 2);
  model.raiseEvent(0x32, 3, 1001, 1);
  model.raiseEvent(0x33, 5, 1002, 2);
  deliver();
  EXPECT_THAT(b.events, ElementsAre(Event(0x31, 1000), Event(0x33, 1002)));
  EXPECT_THAT(a.events, ElementsAre(Event(0x32, 1001)));
  EXPECT_THAT(out.log(), ElementsAre("dtmf event:  timestamp=1000 timeslot=5 code=49 id=2",
                                     "dtmf event:  timestamp=1001 timeslot=3 code=50 id=1",
                                     "dtmf event:  timestamp=1002 timeslot=5 code=51 id=2"));
  EXPECT_THAT(out.err(), IsEmpty());
}

TEST_F(Tonec, TheLoopServesTheDeviceWhenReadable) {
  Owner owner(5);
  owner.enableDTMF(true);
  model.detect(5, 9, 77);
  loop.ready(service().descriptor(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(owner.events, ElementsAre(Event(9, 77)));

  // A pass in which only another descriptor was ready reads nothing.
  model.detect(5, 8, 78);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd otherRead(p[0]), otherWrite(p[1]);
  ::Event other;
  other.Schedule(otherRead, POLLIN);
  loop.ready(other.descriptor().get(), POLLIN);
  loop.passes(1);
  EXPECT_EQ(owner.events.size(), 1u);
  // An error bit without the readable one is a failed read, and the device
  // rests; after the rest, with the readable bit, the record is read. An
  // error that stays lets the device go.
  out.clear();
  loop.ready(service().descriptor(), POLLERR);
  loop.passes(1);
  EXPECT_EQ(owner.events.size(), 1u);
  EXPECT_FALSE(service().event().is_attached());
  for (int i = 0; i < 10 && !service().event().is_attached(); ++i) loop.passes(1);
  loop.ready(service().descriptor(), POLLIN | POLLERR);
  loop.passes(1);
  EXPECT_THAT(owner.events, ElementsAre(Event(9, 77), Event(8, 78)));
  const uint32_t from = Mux::milliseconds();
  for (int i = 0; i < 100 && service().descriptor() >= 0; ++i) {
    if (service().event().is_attached()) loop.ready(service().descriptor(), POLLERR);
    loop.passes(1);
  }
  EXPECT_EQ(service().descriptor(), -1);
  EXPECT_GE(Mux::milliseconds() - from, DeviceWatch::kGiveUpMs);
  const std::vector<std::string> lines = out.err();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("fail to read from tonec: device error, device closed", lines.back());
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ("fail to read from tonec: device error", lines[i]) << i;
}

TEST_F(Tonec, EventsForAnOffDetectorOrAStaleIdAreDropped) {
  Owner owner(5);
  owner.enableDTMF(true);  // id 1
  owner.disableDTMF();
  owner.enableDTMF(true);  // id 2
  out.clear();
  model.raiseEvent(2, 5, 20, 1);
  model.raiseEvent(3, 5, 30, 2);
  deliver();
  EXPECT_THAT(owner.events, ElementsAre(Event(3, 30)));
  EXPECT_THAT(out.log(), ElementsAre("dtmf event:  timestamp=20 timeslot=5 code=2 id=1",
                                     "ignore spurious dtmf event:  timestamp=20 timeslot=5 code=2 id=1 rid=2",
                                     "dtmf event:  timestamp=30 timeslot=5 code=3 id=2"));
}

TEST_F(Tonec, AnEventOfAnOffDetectorIsLoggedAsDisabled) {
  Owner owner(5);
  service();
  model.raiseEvent(1, 5, 10, 0);
  deliver();
  EXPECT_THAT(owner.events, IsEmpty());
  EXPECT_THAT(out.log(),
              ElementsAre("dtmf event:  timestamp=10 timeslot=5 code=1 id=0",
                          "ignore spurious dtmf event (DTMF disabled):  timestamp=10 timeslot=5 code=1 id=0"));
}

TEST_F(Tonec, EventsOfAnUnclaimedTimeslotAreReportedAndDropped) {
  Owner owner(5);
  owner.enableDTMF(true);
  out.clear();
  model.raiseEvent(1, 9, 10, 1);
  deliver();
  EXPECT_THAT(owner.events, IsEmpty());
  EXPECT_THAT(out.err(), ElementsAre("receive tonec event from unknown timeslot 9"));
}

// Two receivers on one timeslot (a mixer output and a mixer input of the
// same unit channel): an event goes to the receiver whose detector has the
// event's id, whichever was made first. The unit has one DTMF detector per
// timeslot, under the id of the last enable: where both switched DTMF on,
// both get its events; an IVA detector alone does not take another's id.
// With no detector on, the first gets it and drops it.
TEST_F(Tonec, OnASharedTimeslotEachEventReachesTheDetectorsOfItsId) {
  struct Rival {
    const char* what;
    std::function<void(Owner&)> on;
    bool gets;  // the other gets the event too
  };
  const Rival rivals[] = {
      {"nothing", [](Owner&) {}, false},
      {"DTMF", [](Owner& o) { o.enableDTMF(true); }, true},
      {"IVA", [](Owner& o) { o.enableIVA(true); }, false},
  };
  for (const Rival& rival : rivals) {
    for (bool switcherFirst : {true, false}) {
      SCOPED_TRACE(std::string(switcherFirst ? "switched first" : "switched second") + ", the other on: " +
                   rival.what);
      TonecReceiverService::shutdown();
      auto first = std::make_unique<Owner>(5);
      Owner second(5);
      Owner& switcher = switcherFirst ? *first : second;
      Owner& other = switcherFirst ? second : *first;
      rival.on(other);
      ASSERT_TRUE(switcher.enableDTMF(true));
      ASSERT_TRUE(model.detect(5, 7, 10));
      deliver();
      EXPECT_THAT(switcher.events, ElementsAre(Event(7, 10)));
      if (rival.gets)
        EXPECT_THAT(other.events, ElementsAre(Event(7, 10)));
      else
        EXPECT_THAT(other.events, IsEmpty());
    }
  }

  // Neither detector on: the first constructed gets it and drops it.
  TonecReceiverService::shutdown();
  auto first = std::make_unique<Owner>(5);
  Owner second(5);
  service();
  out.clear();
  model.raiseEvent(1, 5, 10, 1);
  deliver();
  EXPECT_THAT(out.log(), ElementsAre("dtmf event:  timestamp=10 timeslot=5 code=1 id=1",
                                     "ignore spurious dtmf event (DTMF disabled):  timestamp=10 timeslot=5 code=1 id=1"));
  first.reset();
  second.enableDTMF(true);
  model.raiseEvent(3, 5, 12, second.detectorId());
  deliver();
  EXPECT_THAT(second.events, ElementsAre(Event(3, 12)));
}

// A receiver that reports no events (a mixer output) and one that does
// share a timeslot, both with DTMF on, the quiet one's enable last: the
// unit's records carry the quiet one's id and reach the reporter. Once the
// quiet one has left, leaving the detector on for the reporter, they still
// do.
TEST_F(Tonec, OnASharedTimeslotEventsReachTheReceiversThatReportThemUnderEitherId) {
  class Quiet : public Owner {
   public:
    Quiet() : Owner(5) {}
    bool tonec_reports() const override { return false; }
  };
  for (bool quietFirst : {true, false}) {
    SCOPED_TRACE(quietFirst ? "the quiet one made first" : "the quiet one made second");
    TonecReceiverService::shutdown();
    std::unique_ptr<Quiet> quiet;
    if (quietFirst) quiet = std::make_unique<Quiet>();
    Owner reporter(5);
    if (!quietFirst) quiet = std::make_unique<Quiet>();
    ASSERT_TRUE(reporter.enableDTMF(true));
    ASSERT_TRUE(quiet->enableDTMF(true));
    ASSERT_EQ(model.channel(5).detectorId, quiet->detectorId());
    ASSERT_TRUE(model.detect(5, 7, 10));
    deliver();
    EXPECT_THAT(reporter.events, ElementsAre(Event(7, 10)));
    EXPECT_THAT(quiet->events, IsEmpty());

    quiet->CleanBeforeDestroy();
    quiet.reset();
    ASSERT_TRUE(model.detect(5, 8, 11));
    deliver();
    EXPECT_THAT(reporter.events, ElementsAre(Event(7, 10), Event(8, 11)));
  }
}

// Of two receivers of a timeslot that have the DTMF or IVA detector or the
// DTMF rejection on, the first to leave switches it off only for itself (a
// line says so, no request), whichever was made first; the other's stays on
// at the unit, and goes off when the other leaves in turn.
TEST_F(Tonec, ALeavingReceiverSwitchesOffOnlyWhatNoOtherReceiverOfItsTimeslotHasOn) {
  struct Case {
    const char* what;
    std::function<bool(Owner&)> on;
    std::function<bool(const DtmfModel::Channel&)> unitOn;
    std::string request;
    std::string line;
  };
  const Case cases[] = {
      {"DTMF", [](Owner& o) { return o.enableDTMF(true); },
       [](const DtmfModel::Channel& ch) { return ch.detector; }, "DTMF_DISABLE_DETECTOR ts=5",
       "DTMF_DISABLE_DETECTOR not sent: timeslot=5 (on for another receiver)"},
      {"IVA", [](Owner& o) { return o.enableIVA(true); }, [](const DtmfModel::Channel& ch) { return ch.iva; },
       "IVA_DETECTOR_DISABLE ts=5", "IVA_DETECTOR_DISABLE not sent: timeslot=5 (on for another receiver)"},
      {"rejection", [](Owner& o) { return o.enableDTMFReject(true); },
       [](const DtmfModel::Channel& ch) { return ch.rejection; }, "DTMF_REJECTION_DISABLE ts=5",
       "DTMF_REJECTION_DISABLE not sent: timeslot=5 (on for another receiver)"},
  };
  for (const Case& c : cases) {
    for (bool firstMadeLeaves : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (firstMadeLeaves ? ", the first made leaves" : ", the second made leaves"));
      TonecReceiverService::shutdown();
      auto first = std::make_unique<Owner>(5);
      auto second = std::make_unique<Owner>(5);
      ASSERT_TRUE(c.on(*first));
      ASSERT_TRUE(c.on(*second));
      std::unique_ptr<Owner>& leaver = firstMadeLeaves ? first : second;
      std::unique_ptr<Owner>& stayer = firstMadeLeaves ? second : first;
      model.clearRequests();
      out.clear();
      leaver->CleanBeforeDestroy();
      leaver.reset();
      EXPECT_THAT(calls(), IsEmpty());
      EXPECT_THAT(out.log(), ElementsAre(c.line));
      EXPECT_TRUE(c.unitOn(model.channel(5)));

      stayer->CleanBeforeDestroy();
      EXPECT_THAT(calls(), ElementsAre(c.request));
      EXPECT_FALSE(c.unitOn(model.channel(5)));
    }
  }
}

TEST_F(Tonec, AReceiverLeavingWithCleanBeforeDestroyGetsNothingMore) {
  auto owner = std::make_unique<Owner>(5);
  owner->enableDTMF(true);
  owner->enableIVA(true);
  owner->enableDTMFReject(true);
  owner->echoCancel(true);
  model.clearRequests();
  owner->CleanBeforeDestroy();
  EXPECT_THAT(calls(),
              ElementsAre("DTMF_DISABLE_DETECTOR ts=5", "IVA_DETECTOR_DISABLE ts=5", "DTMF_REJECTION_DISABLE ts=5"));
  EXPECT_FALSE(owner->detectorActive());
  // An event already queued for it is dropped as spurious.
  model.raiseEvent(1, 5, 10, 1);
  deliver();
  EXPECT_THAT(owner->events, IsEmpty());
  owner.reset();
  out.clear();
  model.raiseEvent(2, 5, 11, 1);
  deliver();
  EXPECT_THAT(out.err(), ElementsAre("receive tonec event from unknown timeslot 5"));
}

TEST_F(Tonec, CleanBeforeDestroyOfAnIdleReceiverMakesNoRequest) {
  Owner owner(5);
  owner.CleanBeforeDestroy();
  EXPECT_THAT(calls(), IsEmpty());
}

// ---- reading ----

// A short record, or a failed read or a burst of them, has been read out:
// it is dropped with its line and the record behind it is read once the
// device's rest is over.
TEST_F(Tonec, AShortRecordOrABurstOfFailedReadsIsDroppedAndReadingGoesOn) {
  const std::string failed = "fail to read from tonec: " + std::string(std::strerror(EIO));
  struct Case {
    const char* what;
    std::function<void()> provoke;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"short record", [&] { model.raise(Bytes(10, 0)); }, {"fail to read from tonec: short record of 10 bytes"}},
      {"read error", [&] { model.failNext(RequestKind::Read, EIO); }, {failed}},
      {"three read errors",
       [&] {
         for (int i = 0; i < 3; ++i) model.failNext(RequestKind::Read, EIO);
       },
       {failed, failed, failed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TonecReceiverService::shutdown();
    model.clearRequests();
    Owner owner(5);
    ASSERT_TRUE(owner.enableDTMF(true));
    out.clear();
    c.provoke();
    ASSERT_TRUE(model.detect(5, 1, 10));
    passesAsPolled(20);
    EXPECT_EQ(c.lines, out.err());
    EXPECT_THAT(owner.events, ElementsAre(Event(1, 10)));
    EXPECT_GE(service().descriptor(), 0);
    EXPECT_EQ(model.requests(RequestKind::Open).size(), 1u);
  }
}

// A device at end of file or hung up is let go at once; one whose reads
// fail on is read once a rest and let go when they have failed for the
// stretch (the loop does not spin on it). The service opens it again a
// second later, every second until it opens, with no line per attempt and
// no request of a receiver. The detectors the receivers switched on belong
// to the unit's timeslots: they report again.
TEST_F(Tonec, ADeviceThatKeepsFailingIsLetGoAndOpenedAgainEverySecond) {
  struct Case {
    const char* what;
    std::function<void()> provoke;
    short extra;  // readiness bits beside what poll finds
    std::string reason;
    bool lasting;  // let go after the stretch, not at once
  };
  const Case cases[] = {
      {"end of file", [&] { hangUp(); }, 0, "end of file", false},
      {"an empty record", [&] { model.raise(Bytes{}); }, 0, "end of file", false},
      {"hang-up with nothing to read", [] {}, POLLHUP, "hang-up", false},
      {"read errors that last",
       [&] {
         model.setReadError(EIO);
         model.detect(5, 1, 10);
       },
       0, std::strerror(EIO), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TonecReceiverService::shutdown();
    model.clearRequests();
    Owner owner(5);
    ASSERT_TRUE(owner.enableDTMF(true));
    out.clear();
    c.provoke();
    const uint32_t from = Mux::milliseconds();
    for (int i = 0; i < 200 && service().descriptor() >= 0; ++i) passesAsPolled(1, c.extra);
    model.setReadError(0);
    const uint32_t lostAt = Mux::milliseconds();
    const std::string line = "fail to read from tonec: " + c.reason;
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
    EXPECT_THAT(calls(), ElementsAre("DTMF_ENABLE_DETECTOR ts=5 id=1"));
    ASSERT_TRUE(model.detect(5, 2, 20));
    passesAsPolled(1);
    EXPECT_THAT(owner.events, ElementsAre(Event(2, 20)));
  }
}

TEST_F(Tonec, AnInterruptedOrWouldBlockReadKeepsTheDevice) {
  Owner owner(5);
  owner.enableDTMF(true);
  out.clear();
  model.failNext(RequestKind::Read, EINTR);
  model.failNext(RequestKind::Read, EAGAIN);
  model.detect(5, 1, 10);
  // An interrupted read is made again at once; EAGAIN ends the pass.
  deliver();
  EXPECT_THAT(owner.events, IsEmpty());
  EXPECT_TRUE(service().event().is_attached());
  deliver();
  EXPECT_THAT(owner.events, ElementsAre(Event(1, 10)));
  EXPECT_THAT(out.err(), IsEmpty());
}

// A receiver's event may delete the receiver or shut the whole service down;
// the service reads no further record for it, and touches nothing of itself
// once it is gone.
TEST_F(Tonec, AReceiverMayDeleteItselfOrShutTheServiceDownInsideItsEvent) {
  class Leaving : public TonecReceiver {
   public:
    Leaving(bool shutService, std::unique_ptr<Leaving>& holder, int& events)
        : shut_(shutService), holder_(holder), events_(events) {}
    void tonec_event(const Params&) override {
      ++events_;
      if (shut_)
        TonecReceiverService::shutdown();
      else
        holder_.reset();
    }
    unsigned int tonec_timeslot() const override { return 5; }

   private:
    bool shut_;
    std::unique_ptr<Leaving>& holder_;
    int& events_;
  };
  for (bool shutService : {false, true}) {
    SCOPED_TRACE(shutService ? "service shut down" : "receiver deleted");
    TonecReceiverService::shutdown();
    model.clearRequests();
    int events = 0;
    std::unique_ptr<Leaving> receiver = std::make_unique<Leaving>(shutService, receiver, events);
    ASSERT_TRUE(receiver->enableDTMF(true));
    out.clear();
    model.raiseEvent(1, 5, 10, 1);
    model.raiseEvent(2, 5, 11, 1);
    hangUp();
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
      EXPECT_THAT(out.err(), ElementsAre("receive tonec event from unknown timeslot 5"));
      passesAsPolled(1);
      EXPECT_THAT(out.err(), ElementsAre("receive tonec event from unknown timeslot 5",
                                         "fail to read from tonec: end of file, device closed"));
    }
  }
}

// ---- DTMF dialling ----

TEST_F(Tonec, DiallingPlaysEachToneThenAPauseThenSignalsCompletion) {
  Owner owner(5);
  const uint32_t t0 = Mux::milliseconds();
  EXPECT_TRUE(owner.translateDTMF(dialParams({{697, 1209}, {852, 1477}})));
  EXPECT_TRUE(owner.dialling());
  runFor(400);
  EXPECT_THAT(model.tones(), ElementsAre(tone(t0, 697, 1209, 16384, 16384), tone(t0 + 70, 1000, 1000, 0, 0),
                                         tone(t0 + 140, 852, 1477, 16384, 16384), tone(t0 + 210, 1000, 1000, 0, 0),
                                         tone(t0 + 280, 0, 0, 0, 0)));
  EXPECT_THAT(owner.completed, ElementsAre(t0 + 280));
  EXPECT_FALSE(owner.dialling());
  EXPECT_FALSE(owner.timer().is_set());
}

TEST_F(Tonec, DiallingUsesTheGivenLevelsAndDurations) {
  Owner owner(5);
  LGCP::TranslateDtmfParams p = dialParams({{941, 1336}});
  p.set_amp1(1000);
  p.set_amp2(70000);  // taken as 16 bits
  p.set_toneDuration(120);
  p.set_pauseDuration(30);
  const uint32_t t0 = Mux::milliseconds();
  EXPECT_TRUE(owner.translateDTMF(p));
  runFor(300);
  EXPECT_THAT(model.tones(), ElementsAre(tone(t0, 941, 1336, 1000, 70000 & 0xFFFF), tone(t0 + 120, 1000, 1000, 0, 0),
                                         tone(t0 + 150, 0, 0, 0, 0)));
  EXPECT_THAT(owner.completed, ElementsAre(t0 + 150));
}

TEST_F(Tonec, ANewListGoesOnFromTheRunningSequencesNextStep) {
  Owner owner(5);
  const uint32_t t0 = Mux::milliseconds();
  owner.translateDTMF(dialParams({{697, 1209}, {770, 1209}}));
  runFor(30);
  EXPECT_TRUE(owner.translateDTMF(dialParams({{852, 1209}})));
  EXPECT_EQ(model.tones().size(), 1u);  // nothing at once
  runFor(300);
  EXPECT_THAT(model.tones(), ElementsAre(tone(t0, 697, 1209, 16384, 16384), tone(t0 + 70, 1000, 1000, 0, 0),
                                         tone(t0 + 140, 852, 1209, 16384, 16384), tone(t0 + 210, 1000, 1000, 0, 0),
                                         tone(t0 + 280, 0, 0, 0, 0)));
  EXPECT_EQ(owner.completed.size(), 1u);
}

TEST_F(Tonec, DisablingTheGeneratorEndsASequenceWithoutCompletion) {
  Owner owner(5);
  EXPECT_FALSE(owner.disableToneGenerator(false));  // nothing runs: no request
  EXPECT_THAT(calls(), IsEmpty());
  owner.translateDTMF(dialParams({{697, 1209}, {770, 1209}}));
  runFor(30);
  EXPECT_TRUE(owner.disableToneGenerator(false));
  EXPECT_FALSE(owner.dialling());
  EXPECT_FALSE(owner.timer().is_set());
  runFor(500);
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 697 1209 16384 16384", "DTMF_DIAL ts=5 0 0 0 0"));
  EXPECT_THAT(owner.completed, IsEmpty());
}

TEST_F(Tonec, AnEmptyDigitListSwitchesOffAndCompletesAtOnce) {
  Owner owner(5);
  EXPECT_TRUE(owner.translateDTMF(dialParams({})));
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 0 0 0 0"));
  EXPECT_EQ(owner.completed.size(), 1u);
  EXPECT_FALSE(owner.dialling());
}

// Longer steps would trip the loop's two-hour rule; such a command is
// refused and changes nothing.
TEST_F(Tonec, DialStepsAreLimitedToTwoHours) {
  struct Case {
    int tone, pause;
    bool accepted;
  };
  const Case cases[] = {{7200000, 70, true},  {70, 7200000, true}, {7200001, 70, false},
                        {70, 7200001, false}, {-1, 70, false},     {70, -5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tone << "/" << c.pause);
    Owner owner(5);
    model.clearRequests();
    LGCP::TranslateDtmfParams p = dialParams({{697, 1209}});
    p.set_toneDuration(c.tone);
    p.set_pauseDuration(c.pause);
    EXPECT_EQ(owner.translateDTMF(p), c.accepted);
    EXPECT_EQ(owner.dialling(), c.accepted);
    EXPECT_EQ(calls().size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      ASSERT_TRUE(owner.timer().is_set());
      EXPECT_EQ(owner.timer().get()->deadline - Mux::milliseconds(), static_cast<uint32_t>(c.tone));
    }
  }

  // Refused while a sequence runs: it goes on with its own list.
  Owner owner(5);
  model.clearRequests();
  owner.translateDTMF(dialParams({{697, 1209}}));
  LGCP::TranslateDtmfParams bad = dialParams({{1, 2}});
  bad.set_pauseDuration(100000000);
  EXPECT_FALSE(owner.translateDTMF(bad));
  runFor(200);
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 697 1209 16384 16384", "DTMF_DIAL ts=5 1000 1000 0 0",
                                   "DTMF_DIAL ts=5 0 0 0 0"));
}

// ---- ring-back (wait tone) ----

TEST_F(Tonec, RingBackIsOneSecondOfToneAndThreeOfSilenceWithoutEnd) {
  Owner owner(5);
  const uint32_t t0 = Mux::milliseconds();
  owner.activateAudibleCall();
  runFor(9000);
  EXPECT_THAT(model.tones(), ElementsAre(tone(t0, 425, 0, 2048, 2048), tone(t0 + 1000, 1000, 1000, 0, 0),
                                         tone(t0 + 4000, 425, 0, 2048, 2048), tone(t0 + 5000, 1000, 1000, 0, 0),
                                         tone(t0 + 8000, 425, 0, 2048, 2048)));
}

TEST_F(Tonec, CancellingTheRingBackStopsTheCadence) {
  for (bool inSilence : {false, true}) {
    SCOPED_TRACE(inSilence ? "in silence" : "in tone");
    Owner owner(5);
    model.clearRequests();
    owner.activateAudibleCall();
    runFor(inSilence ? 2000 : 500);
    owner.cancelAudibleCall();
    EXPECT_FALSE(owner.timer().is_set());
    const size_t count = calls().size();
    EXPECT_EQ(calls().back(), "DTMF_DIAL ts=5 0 0 0 0");
    runFor(20000);
    EXPECT_EQ(calls().size(), count);
    EXPECT_EQ(model.channel(5).tone.freq1, 0);
  }
}

TEST_F(Tonec, ForcingTheGeneratorOffStopsTheCadenceToo) {
  Owner owner(5);
  owner.activateAudibleCall();
  runFor(500);
  EXPECT_TRUE(owner.disableToneGenerator(true));
  runFor(10000);
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 425 0 2048 2048", "DTMF_DIAL ts=5 0 0 0 0"));
}

TEST_F(Tonec, CancellingTheRingBackLeavesARunningDialSequence) {
  Owner owner(5);
  owner.translateDTMF(dialParams({{697, 1209}}));
  owner.cancelAudibleCall();
  EXPECT_TRUE(owner.dialling());
  runFor(200);
  EXPECT_EQ(owner.completed.size(), 1u);
}

TEST_F(Tonec, DiallingTakesTheTimerOverFromTheRingBack) {
  Owner owner(5);
  owner.activateAudibleCall();
  runFor(500);
  owner.translateDTMF(dialParams({{697, 1209}}));
  runFor(10000);
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 425 0 2048 2048", "DTMF_DIAL ts=5 697 1209 16384 16384",
                                   "DTMF_DIAL ts=5 1000 1000 0 0", "DTMF_DIAL ts=5 0 0 0 0"));
}

// The ring-back takes the timer over from a dial sequence, which ends it: a
// later cancel and a later dial work as usual.
TEST_F(Tonec, TheRingBackEndsARunningDialSequence) {
  Owner owner(5);
  owner.translateDTMF(dialParams({{697, 1209}, {770, 1209}}));
  owner.activateAudibleCall();
  EXPECT_FALSE(owner.dialling());
  runFor(500);
  owner.cancelAudibleCall();
  EXPECT_TRUE(owner.translateDTMF(dialParams({{852, 1209}})));
  runFor(500);
  EXPECT_THAT(calls(), ElementsAre("DTMF_DIAL ts=5 697 1209 16384 16384", "DTMF_DIAL ts=5 425 0 2048 2048",
                                   "DTMF_DIAL ts=5 0 0 0 0", "DTMF_DIAL ts=5 852 1209 16384 16384",
                                   "DTMF_DIAL ts=5 1000 1000 0 0", "DTMF_DIAL ts=5 0 0 0 0"));
  EXPECT_EQ(owner.completed.size(), 1u);
}

// ---- the generator of a timeslot ----

// A receiver that goes while the generator carries its tone leaves it
// silent and off; its sequence or cadence plays no more. One that carries
// no tone (never did, or its sequence ended) makes no request.
TEST_F(Tonec, AReceiverThatGoesWhileTheGeneratorCarriesItsToneLeavesItSilentAndOff) {
  const std::vector<std::string> silentAndOff = {"DTMF_DIAL ts=5 1000 1000 0 0", "DTMF_DIAL ts=5 0 0 0 0"};
  struct Case {
    const char* what;
    std::function<void(Owner&)> start;
    uint32_t after;
    std::vector<std::string> leaving;
  };
  const std::vector<Case> cases = {
      {"mid digit", [](Owner& o) { o.translateDTMF(dialParams({{697, 1209}, {770, 1336}})); }, 30, silentAndOff},
      {"mid pause", [](Owner& o) { o.translateDTMF(dialParams({{697, 1209}, {770, 1336}})); }, 100, silentAndOff},
      {"ring-back tone", [](Owner& o) { o.activateAudibleCall(); }, 300, silentAndOff},
      {"ring-back silence", [](Owner& o) { o.activateAudibleCall(); }, 2000, silentAndOff},
      {"steady tone", [](Owner& o) { o.enableToneGenerator(1000, 0, 4000, 0); }, 300, silentAndOff},
      {"sequence ended", [](Owner& o) { o.translateDTMF(dialParams({{697, 1209}})); }, 500, {}},
      {"tone switched off", [](Owner& o) { o.enableToneGenerator(1000, 0, 4000, 0);
         o.disableToneGenerator(true);
       },
       0,
       {}},
      {"never played", [](Owner&) {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = std::make_unique<Owner>(5);
    c.start(*owner);
    runFor(c.after);
    model.clearRequests();
    owner->CleanBeforeDestroy();
    EXPECT_FALSE(owner->timer().is_set());
    owner.reset();
    runFor(10000);
    EXPECT_EQ(calls(), c.leaving);
    EXPECT_EQ(model.channel(5).tone.freq1, 0);
    EXPECT_EQ(model.channel(5).tone.level1, 0);
  }
}

// A receiver leaves while the device is away: its switch-offs fail, and
// each is sent from the loop once the device is open again (here opened by
// the next receiver's configuration), unless the next receiver of the
// timeslot has switched the function on by then.
TEST_F(Tonec, SwitchOffsThatFailedWhileTheDeviceWasAwayAreSentWhenItIsBackUnlessOnAgain) {
  struct Case {
    const char* what;
    std::function<void(Owner&)> on;  // the leaver's, and the next receiver's when again
    bool again;
    std::vector<std::string> sent;  // after the next receiver's own requests
  };
  const std::function<void(Owner&)> detector = [](Owner& o) { o.enableDTMF(true); },
                                    iva = [](Owner& o) { o.enableIVA(true); },
                                    rejection = [](Owner& o) { o.enableDTMFReject(true); },
                                    tone = [](Owner& o) { o.enableToneGenerator(1000, 0, 4000, 0); },
                                    dialling = [](Owner& o) { o.translateDTMF(dialParams({{697, 1209}})); };
  const std::vector<std::string> silentAndOff = {"DTMF_DIAL ts=5 1000 1000 0 0", "DTMF_DIAL ts=5 0 0 0 0"};
  const std::vector<Case> cases = {
      {"detector", detector, false, {"DTMF_DISABLE_DETECTOR ts=5"}},
      {"detector on again", detector, true, {}},
      {"IVA", iva, false, {"IVA_DETECTOR_DISABLE ts=5"}},
      {"IVA on again", iva, true, {}},
      {"rejection", rejection, false, {"DTMF_REJECTION_DISABLE ts=5"}},
      {"rejection on again", rejection, true, {}},
      {"steady tone", tone, false, silentAndOff},
      {"steady tone on again", tone, true, {}},
      {"mid dial sequence", dialling, false, silentAndOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TonecReceiverService::shutdown();
    auto leaver = std::make_unique<Owner>(5);
    c.on(*leaver);
    hangUp();
    for (int i = 0; i < 200 && service().descriptor() >= 0; ++i) passesAsPolled(1);
    ASSERT_EQ(service().descriptor(), -1);
    leaver->CleanBeforeDestroy();
    leaver.reset();
    model.clearRequests();

    Owner next(5);
    ASSERT_TRUE(next.configureDTMF(dtmfParams(1, 2, 3, 4)));
    if (c.again) c.on(next);
    const std::vector<std::string> own = calls();
    passesAsPolled(3);
    const std::vector<std::string> all = calls();
    ASSERT_GE(all.size(), own.size());
    EXPECT_EQ(c.sent, std::vector<std::string>(all.begin() + static_cast<long>(own.size()), all.end()));
    // Once sent, nothing is sent again.
    passesAsPolled(3);
    EXPECT_EQ(all, calls());
    next.CleanBeforeDestroy();
  }
}

// receiver's off, the end of its sequence and the stop of its ring-back
// leave another's tone alone; a sequence or cadence whose generator was
// taken goes on mute (a sequence still completes on time); a tone taken
// over is not given back; the one that carries the tone when it goes
// silences it, whichever goes first.
TEST_F(Tonec, OnASharedTimeslotTheLastRequestTakesTheGenerator) {
  using Owners = std::unique_ptr<Owner>[2];
  const std::string notSent = "DTMF_DIAL off not sent: timeslot=5 (taken by another receiver)";
  const std::string digit = "DTMF_DIAL ts=5 697 1209 16384 16384", silence = "DTMF_DIAL ts=5 1000 1000 0 0",
                    off = "DTMF_DIAL ts=5 0 0 0 0", steady = "DTMF_DIAL ts=5 1000 0 4000 0",
                    ring = "DTMF_DIAL ts=5 425 0 2048 2048";
  // One digit: 600 ms of tone, 200 ms of pause; two with `twice`.
  auto dial = [](Owner& o, bool twice = false) {
    LGCP::TranslateDtmfParams p = dialParams(twice ? std::vector<std::pair<int, int>>{{697, 1209}, {697, 1209}}
                                                   : std::vector<std::pair<int, int>>{{697, 1209}});
    p.set_toneDuration(600);
    p.set_pauseDuration(200);
    o.translateDTMF(p);
  };
  auto tone = [](Owner& o) { o.enableToneGenerator(1000, 0, 4000, 0); };
  auto leave = [](std::unique_ptr<Owner>& o) {
    o->CleanBeforeDestroy();
    o.reset();
  };
  struct Case {
    const char* what;
    std::function<void(Owners&)> run;
    std::vector<std::string> calls;
    std::vector<std::string> lines;  // on the log stream
    uint16_t playing;                // the generator's first frequency at the end
  };
  const std::vector<Case> cases = {
      {"an off does not cut another's digit",
       [&](Owners& o) {
         dial(*o[1]);
         runFor(300);
         o[0]->disableToneGenerator(true);
         runFor(1000);
         EXPECT_EQ(o[1]->completed.size(), 1u);
       },
       {digit, silence, off},
       {notSent},
       0},
      {"a sequence takes a steady tone over and does not give it back",
       [&](Owners& o) {
         tone(*o[0]);
         dial(*o[1]);
         runFor(1000);
       },
       {steady, digit, silence, off},
       {},
       0},
      {"a steady tone takes a sequence over, which completes on mute",
       [&](Owners& o) {
         dial(*o[1], true);
         runFor(300);
         tone(*o[0]);
         runFor(2000);
         EXPECT_EQ(o[1]->completed.size(), 1u);
         EXPECT_FALSE(o[1]->dialling());
       },
       {digit, steady},
       {},
       1000},
      {"a steady tone takes the ring-back over; its stop leaves the tone",
       [&](Owners& o) {
         o[1]->activateAudibleCall();
         runFor(500);
         tone(*o[0]);
         runFor(9000);
         o[1]->cancelAudibleCall();
         EXPECT_FALSE(o[1]->timer().is_set());
         runFor(5000);
       },
       {ring, steady},
       {notSent},
       1000},
      {"a sequence whose generator was taken and switched off ends without a request",
       [&](Owners& o) {
         dial(*o[1], true);
         runFor(300);
         tone(*o[0]);
         o[0]->disableToneGenerator(true);
         EXPECT_FALSE(o[1]->enableSilence());
         o[1]->disableToneGenerator(true);
         EXPECT_FALSE(o[1]->dialling());
         leave(o[1]);
       },
       {digit, steady, off},
       {notSent},
       0},
      {"the tone's owner goes first, then the digit's",
       [&](Owners& o) {
         tone(*o[0]);
         dial(*o[1]);
         runFor(300);
         leave(o[0]);
         EXPECT_EQ(model.channel(5).tone.freq1, 697);
         leave(o[1]);
       },
       {steady, digit, silence, off},
       {},
       0},
      {"the digit's owner goes first, then the taken tone's",
       [&](Owners& o) {
         tone(*o[0]);
         dial(*o[1]);
         runFor(300);
         leave(o[1]);
         leave(o[0]);
       },
       {steady, digit, silence, off},
       {},
       0},
      {"the mute sequence's owner goes first, then the tone's",
       [&](Owners& o) {
         dial(*o[1], true);
         runFor(300);
         tone(*o[0]);
         leave(o[1]);
         EXPECT_EQ(model.channel(5).tone.freq1, 1000);
         leave(o[0]);
       },
       {digit, steady, silence, off},
       {},
       0},
      {"the tone's owner goes first, then the mute sequence's",
       [&](Owners& o) {
         dial(*o[1], true);
         runFor(300);
         tone(*o[0]);
         leave(o[0]);
         runFor(2000);
         leave(o[1]);
       },
       {digit, steady, silence, off},
       {},
       0},
  };
  for (const Case& c : cases) {
    for (bool firstMadeTakesFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (firstMadeTakesFirst ? ", first made first" : ", second made first"));
      TonecReceiverService::shutdown();
      Owners made = {std::make_unique<Owner>(5), std::make_unique<Owner>(5)};
      Owners o;
      o[0] = std::move(made[firstMadeTakesFirst ? 0 : 1]);
      o[1] = std::move(made[firstMadeTakesFirst ? 1 : 0]);
      model.clearRequests();
      out.clear();
      c.run(o);
      runFor(10000);
      EXPECT_EQ(calls(), c.calls);
      EXPECT_EQ(out.log(), c.lines);
      EXPECT_EQ(model.channel(5).tone.freq1, c.playing);
    }
  }
}

// ---- SELCAL ----

TEST_F(Tonec, SelcalSendsTheFirstFourSignsAtTheGivenOrDefaultAmplitude) {
  Owner owner(5);
  EXPECT_EQ(owner.translateSelcal(selcal("ABC")), -1);
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_THAT(out.err(), ElementsAre("SELCAL_DIAL fail: timeslot=5 incorect signs:ABC"));

  EXPECT_EQ(owner.translateSelcal(selcal("ABCD")), 0);
  EXPECT_EQ(owner.translateSelcal(selcal("PQRSX")), 0);
  TERM::SelcalCommand loud = selcal("EFGH");
  loud.set_amp(3000);
  EXPECT_EQ(owner.translateSelcal(loud), 0);
  EXPECT_THAT(calls(), ElementsAre("SELCAL_DIAL ts=5 amp=12000 signs=ABCD", "SELCAL_DIAL ts=5 amp=12000 signs=PQRS",
                                   "SELCAL_DIAL ts=5 amp=3000 signs=EFGH"));
  EXPECT_EQ(out.err().size(), 1u);
  EXPECT_THAT(out.log(), IsEmpty());
}

}  // namespace
