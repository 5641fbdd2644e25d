// The radio control frame on the simulated board and the manual clock: the
// extension session of each kind of control (open, initialise, join, watch),
// its failures and their lines, the re-join to the slot's current RTP
// session after a codec change, the source filter, the status timer and
// destruction.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Multiplexer.h"
#include "core/MuxTime.h"
#include "hardware/RtpDevice.h"
#include "hardware/RtpExtDevice.h"
#include "radio/RadioControl.h"
#include "sim/Board.h"
#include "sim/RtpExtModel.h"
#include "tests/radio/ControlFixture.h"
#include "testing/LoopDriver.h"

namespace {

using RTPSignalling::RadioControl;
using Sim::RequestKind;
using Sim::RtpExtModel;
using ::testing::ElementsAre;

// The smallest dialect: records what the loop and the timer hand it.
class Control : public RadioControl {
 public:
  using RadioControl::RadioControl;
  using RadioControl::UpdateAccess;

  void OnRtpExtEvent(int fd, short revents) override { events.emplace_back(fd, revents); }
  unsigned long ProcessRadioStatus(unsigned long now, unsigned long interval) override {
    ticks.emplace_back(now, interval);
    return onTick ? onTick(now, interval) : interval;
  }

  std::vector<std::pair<int, short>> events;
  std::vector<std::pair<unsigned long, unsigned long>> ticks;
  std::function<unsigned long(unsigned long, unsigned long)> onTick;
};

rtp_ext_init_params ed137Init() {
  rtp_ext_init_params p{};
  p.etype = RtpExt::kProtoEd137;
  p.params[0] = 1;
  p.params[1] = 123;
  p.params[2] = 10;
  p.params[3] = 1;
  return p;
}

in_addr addr(const char* text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a;
}

class RadioControlTest : public radio_test::ControlFixture {
 protected:
  std::unique_ptr<Control> ownSession(int channel = 7) {
    // As the factory makes it: the slot's session number of now.
    rtp_ext_attach_session_params attach{rtp.get(), 4242};
    return std::make_unique<Control>(channel, rtp, attach, ed137Init());
  }
  // The extension requests, decoded.
  std::vector<std::string> extCalls() {
    std::vector<std::string> out;
    for (const Sim::Request& r : ext.requests(RequestKind::Ioctl)) out.push_back(RtpExtModel::decode(r));
    return out;
  }
};

const char* const kPrefix7 = "rtp_ext[7] 2001-09-09 01:46:40.123456:";

TEST_F(RadioControlTest, OwnSessionIsInitialisedJoinedToTheSlotsSessionAndWatched) {
  auto c = ownSession();
  EXPECT_EQ(RadioControl::OwnSession, c->type());
  EXPECT_EQ(7u, c->channel());
  EXPECT_EQ(1000u, c->interval());
  EXPECT_EQ(Mux::milliseconds(), c->nowStamp());
  EXPECT_FALSE(c->timerOn());
  EXPECT_FALSE(c->tickPending());
  EXPECT_FALSE(c->filterOn());
  EXPECT_EQ(nullptr, c->notify());
  EXPECT_EQ(kPrefix7, c->GetPrefix());

  const std::string attach = "RTP_EXT_ATTACH fd=" + std::to_string(rtp.get()) + " pid=4242";
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_INIT etype=0x0167 params=1,123,10,1", attach));
  ASSERT_TRUE(c->extension());
  const RtpExtModel::Session* s = ext.session(fileOf(c->extension()));
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->attached);
  EXPECT_EQ(fileOf(rtp), s->rtpFile);

  // The watch: readable reaches the dialect's handler with the watch's own
  // descriptor, a duplicate of the session's.
  const Event& ev = c->event();
  EXPECT_EQ("RadioControl::OnRtpExtEvent", ev.event_name());
  EXPECT_TRUE(ev.is_attached());
  EXPECT_EQ(POLLIN, ev.events());
  EXPECT_EQ(fileOf(c->extension()), board.lookup(ev.descriptor().get()).second->id);
  loop.ready(ev.descriptor().get(), POLLIN);
  loop.passes(1);
  EXPECT_THAT(c->events, ElementsAre(std::make_pair(ev.descriptor().get(), static_cast<short>(POLLIN))));
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(RadioControlTest, AFailedStartLeavesNoSessionAndOneLine) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* line;
  };
  const Case cases[] = {
      {"device missing", [&] { ext.failNext(RequestKind::Open, ENOENT); }, "create rtp_ext session fail !!!"},
      {"init refused", [&] { ext.failRequest(RtpExt::RTP_EXT_INIT, EIO); }, "init rtp_ext session fail !!!"},
      {"attach refused", [&] { ext.failRequest(RtpExt::RTP_EXT_ATTACH, EINVAL); }, "attach rtp_ext session fail !!!"},
      // The slot has no session: nothing to join.
      {"no RTP session", [&] { rtp.close(); }, "attach rtp_ext session fail !!!"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    k.arrange();
    auto c = ownSession();
    EXPECT_FALSE(c->extension());
    EXPECT_FALSE(c->event().is_attached());
    EXPECT_TRUE(ext.openFiles().empty());
    EXPECT_THAT(errorLines(), ElementsAre(std::string(kPrefix7) + k.line));
    // The control lives on; stopping it tells of the missing session.
    EXPECT_TRUE(c->RtpExtStop());
    EXPECT_THAT(errorLines(), ElementsAre(std::string(kPrefix7) + "detach rtp_ext session fail !!!"));
    if (!rtp) rtp = DriverFd::Open(RtpExtModel::kRtpPath, O_RDWR);
  }
}

TEST_F(RadioControlTest, ACodecChangeRejoinsTheSlotsCurrentSession) {
  auto c = ownSession();
  const uint64_t first = fileOf(rtp);
  const int firstNumber = rtp.get();
  ASSERT_EQ(first, ext.session(fileOf(c->extension()))->rtpFile);

  // Stop: the session leaves the RTP session and ends.
  ext.clearRequests();
  EXPECT_TRUE(c->RtpExtStop());
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_DETACH"));
  EXPECT_FALSE(c->extension());
  EXPECT_FALSE(c->event().is_attached());
  EXPECT_TRUE(ext.openFiles().empty());

  // The slot begins a new RTP session; another slot's new session gets the
  // old number.
  rtp = DriverFd::Open(RtpExtModel::kRtpPath, O_RDWR);
  DriverFd other = DriverFd::Open(RtpExtModel::kRtpPath, O_RDWR);
  ASSERT_EQ(firstNumber, other.get());

  ext.clearRequests();
  EXPECT_TRUE(c->RtpExtStart(false));
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_INIT etype=0x0167 params=1,123,10,1",
                                      "RTP_EXT_ATTACH fd=" + std::to_string(rtp.get()) + " pid=4242"));
  const RtpExtModel::Session* s = ext.session(fileOf(c->extension()));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(fileOf(rtp), s->rtpFile);
  EXPECT_NE(fileOf(other), s->rtpFile);
  EXPECT_TRUE(c->event().is_attached());
  EXPECT_TRUE(errorLines().empty());
}

TEST_F(RadioControlTest, AttachRtpJoinsTheSlotsCurrentSessionToTheNamedOne) {
  ext.addForeign(41, 4242);
  rtp_attach_session_params named{41, 4242};
  Control c(3, rtp, named);
  EXPECT_EQ(RadioControl::AttachRtp, c.type());
  EXPECT_FALSE(c.extension());
  EXPECT_FALSE(c.event().is_bound());
  EXPECT_EQ(fileOf(rtp), ext.foreign(41, 4242)->rtpFile);
  ASSERT_EQ(1u, rtpModel.requests(RequestKind::Ioctl).size());
  EXPECT_EQ(Rtp::RTP_ATTACH_SESSION, rtpModel.requests(RequestKind::Ioctl)[0].number);

  // A codec change: nothing to stop; the new session is attached.
  EXPECT_TRUE(c.RtpExtStop());
  rtp = DriverFd::Open(RtpExtModel::kRtpPath, O_RDWR);
  EXPECT_TRUE(c.RtpExtStart(false));
  EXPECT_EQ(fileOf(rtp), ext.foreign(41, 4242)->rtpFile);
  EXPECT_EQ(fileOf(rtp), rtpModel.requests(RequestKind::Ioctl).back().file);
  EXPECT_TRUE(ext.requests().empty());
  EXPECT_TRUE(errorLines().empty());

  // A session the named process does not have.
  Control missing(3, rtp, rtp_attach_session_params{42, 4242});
  EXPECT_THAT(errorLines(), ElementsAre("rtp_ext[3] 2001-09-09 01:46:40.123456:attach rtp session fail !!!"));
  EXPECT_FALSE(missing.RtpExtStart(false));
  EXPECT_EQ(1u, errorLines().size());
}

TEST_F(RadioControlTest, UnattachedSessionIsInitialisedOnce) {
  Control c(ed137Init());
  EXPECT_EQ(RadioControl::Unattached, c.type());
  EXPECT_EQ(0u, c.channel());
  EXPECT_EQ("rtp_ext 2001-09-09 01:46:40.123456:", c.GetPrefix());
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_INIT etype=0x0167 params=1,123,10,1"));
  ASSERT_TRUE(c.extension());
  EXPECT_TRUE(c.event().is_attached());
  EXPECT_FALSE(ext.session(fileOf(c.extension()))->attached);

  EXPECT_TRUE(c.RtpExtStop());
  EXPECT_TRUE(c.RtpExtStart(false));
  EXPECT_EQ(1u, ext.requests(RequestKind::Ioctl).size());
  EXPECT_TRUE(c.extension());
}

TEST_F(RadioControlTest, FilterRequestsFollowTheStateTheDriverTook) {
  auto c = ownSession();
  const uint64_t file = fileOf(c->extension());
  const in_addr a = addr("10.0.0.2"), b = addr("10.0.0.3"), none{};
  ext.clearRequests();

  c->UpdateAccess(true, a);
  c->UpdateAccess(true, a);
  c->UpdateAccess(true, b);
  EXPECT_EQ(b.s_addr, ext.session(file)->filter);
  c->UpdateAccess(false, none);
  c->UpdateAccess(false, none);
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.2", "RTP_EXT_SET_FILTER addr=10.0.0.3",
                                      "RTP_EXT_RESET_FILTER"));
  EXPECT_EQ(0u, ext.session(file)->filter);

  // A refused request changes nothing, so the next call asks again.
  ext.clearRequests();
  ext.failRequest(RtpExt::RTP_EXT_SET_FILTER, EIO);
  EXPECT_EQ(-1, c->UpdateAccess(true, a));
  EXPECT_FALSE(c->filterOn());
  EXPECT_EQ(0, c->UpdateAccess(true, a));
  EXPECT_TRUE(c->filterOn());
  EXPECT_EQ(a.s_addr, c->filter().addr);
  ext.failRequest(RtpExt::RTP_EXT_RESET_FILTER, EIO);
  EXPECT_EQ(-1, c->UpdateAccess(false, none));
  EXPECT_TRUE(c->filterOn());
  EXPECT_EQ(0, c->UpdateAccess(false, none));
  EXPECT_FALSE(c->filterOn());
  EXPECT_THAT(extCalls(),
              ElementsAre("RTP_EXT_SET_FILTER addr=10.0.0.2 = -1 errno 5", "RTP_EXT_SET_FILTER addr=10.0.0.2",
                          "RTP_EXT_RESET_FILTER = -1 errno 5", "RTP_EXT_RESET_FILTER"));
  EXPECT_THAT(errorLines(), ElementsAre(std::string(kPrefix7) + "set filer rtp_ext session fail !!!",
                                        std::string(kPrefix7) + "reset filer rtp_ext session fail !!!"));

  // The filter goes with the session, and the one asked for comes back with
  // the next session at its start; asking for it again asks nothing more.
  c->UpdateAccess(true, a);
  c->RtpExtStop();
  EXPECT_FALSE(c->filterOn());
  ext.clearRequests();
  ASSERT_TRUE(c->RtpExtStart(false));
  EXPECT_THAT(extCalls(), ElementsAre("RTP_EXT_INIT etype=0x0167 params=1,123,10,1",
                                      "RTP_EXT_ATTACH fd=" + std::to_string(rtp.get()) + " pid=4242",
                                      "RTP_EXT_SET_FILTER addr=10.0.0.2"));
  EXPECT_TRUE(c->filterOn());
  EXPECT_EQ(a.s_addr, ext.session(fileOf(c->extension()))->filter);
  ext.clearRequests();
  c->UpdateAccess(true, a);
  EXPECT_TRUE(extCalls().empty());

  // Refused at the start: the session starts unfiltered, and the next call
  // asks again.
  c->RtpExtStop();
  ext.clearRequests();
  errorLines();
  ext.failRequest(RtpExt::RTP_EXT_SET_FILTER, EIO);
  EXPECT_TRUE(c->RtpExtStart(false));
  EXPECT_TRUE(c->extension());
  EXPECT_FALSE(c->filterOn());
  EXPECT_THAT(errorLines(), ElementsAre(std::string(kPrefix7) + "set filer rtp_ext session fail !!!"));
  EXPECT_EQ(0, c->UpdateAccess(true, a));
  EXPECT_EQ(a.s_addr, ext.session(fileOf(c->extension()))->filter);

  // Asked off: the next session starts without a request.
  c->UpdateAccess(false, none);
  c->RtpExtStop();
  ext.clearRequests();
  ASSERT_TRUE(c->RtpExtStart(false));
  EXPECT_EQ(2u, extCalls().size()) << ::testing::PrintToString(extCalls());
  EXPECT_FALSE(c->filterOn());
  EXPECT_EQ(0u, ext.session(fileOf(c->extension()))->filter);
}

TEST_F(RadioControlTest, FilterWithoutASessionFailsEveryTime) {
  Control c(3, rtp, rtp_attach_session_params{41, 4242});
  errorLines();
  EXPECT_EQ(-1, c.UpdateAccess(true, addr("10.0.0.2")));
  EXPECT_EQ(-1, c.UpdateAccess(true, addr("10.0.0.2")));
  EXPECT_FALSE(c.filterOn());
  EXPECT_EQ(0, c.UpdateAccess(false, in_addr{}));
  EXPECT_EQ(2u, errorLines().size());
  EXPECT_TRUE(ext.requests().empty());
}

TEST_F(RadioControlTest, StatusTicksOnTheManualClock) {
  auto c = ownSession();
  const uint32_t start = Mux::milliseconds();

  // Enabling twice leaves one tick, one interval after the second call.
  c->SetTimerEnable(true);
  loop.clock.advanceMillis(300);
  c->SetTimerEnable(true);
  EXPECT_TRUE(c->timerOn());
  EXPECT_EQ(1u, multiplexer.timer_count());

  // The tick hands now and the interval to the dialect and waits what it
  // returns; a new interval applies from the next arming.
  c->onTick = [&](unsigned long, unsigned long) {
    c->SetTimerInterval(500);
    return 250ul;
  };
  // (A pass fires what is due, then waits in poll, which moves the clock
  // to the next deadline.)
  loop.passes(2);
  ASSERT_EQ(1u, c->ticks.size());
  EXPECT_EQ(start + 1300u, c->ticks[0].first);
  EXPECT_EQ(1000u, c->ticks[0].second);
  EXPECT_EQ(start + 1300u, c->nowStamp());
  c->onTick = nullptr;
  loop.passes(1);
  ASSERT_EQ(2u, c->ticks.size());
  EXPECT_EQ(start + 1550u, c->ticks[1].first);
  EXPECT_EQ(500u, c->ticks[1].second);
  loop.passes(1);
  ASSERT_EQ(3u, c->ticks.size());
  EXPECT_EQ(start + 2050u, c->ticks[2].first);

  // Off cancels the pending tick.
  c->SetTimerEnable(false);
  EXPECT_FALSE(c->tickPending());
  loop.clock.advanceMillis(5000);
  loop.passes(2);
  EXPECT_EQ(3u, c->ticks.size());

  // A tick that switches the timer off is the last.
  c->SetTimerEnable(true);
  c->onTick = [&](unsigned long, unsigned long interval) {
    c->SetTimerEnable(false);
    return interval;
  };
  loop.passes(2);
  EXPECT_EQ(4u, c->ticks.size());
  EXPECT_FALSE(c->tickPending());
}

TEST_F(RadioControlTest, TicksGoOnAcrossTheMillisecondWrap) {
  loop.clock.setMonotonicMicros((uint64_t{1} << 32) * 1000u - 400000u);  // 400 ms before the wrap
  auto c = ownSession();
  c->SetTimerEnable(true);
  loop.passes(3);
  ASSERT_EQ(2u, c->ticks.size());
  EXPECT_EQ(600u, c->ticks[0].first);
  EXPECT_EQ(1600u, c->ticks[1].first);
}

TEST_F(RadioControlTest, DestructionLeavesNoTickNoWatchAndSendsNothing) {
  auto c = ownSession();
  c->SetTimerEnable(true);
  c->UpdateAccess(true, addr("10.0.0.2"));
  ASSERT_EQ(1u, multiplexer.timer_count());
  const size_t watched = multiplexer.watched_count() + multiplexer.new_count();
  ext.clearRequests();
  c.reset();
  EXPECT_EQ(0u, multiplexer.timer_count());
  EXPECT_EQ(watched - 1, multiplexer.watched_count() + multiplexer.new_count());
  EXPECT_TRUE(ext.openFiles().empty());
  EXPECT_TRUE(ext.requests(RequestKind::Ioctl).empty());

  // A dialect may end its own slot from a tick.
  auto d = ownSession();
  Control* raw = d.get();
  raw->onTick = [&](unsigned long, unsigned long interval) {
    d.reset();
    return interval;
  };
  raw->SetTimerEnable(true);
  loop.passes(2);
  EXPECT_EQ(nullptr, d);
  EXPECT_EQ(0u, multiplexer.timer_count());
}

}  // namespace
