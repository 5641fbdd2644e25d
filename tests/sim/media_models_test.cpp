// The simulated RTP driver "/dev/rtp" and codec driver "/dev/voice": sessions
// begun and joined to TDM channels (handed out lowest first, a held channel
// refused, freed when the session's descriptors are all closed), requests out
// of order refused, event records raised on the session of a channel, reads
// that never block; the free-channel counts per codec class, and both as the
// control socket shows and sets them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "hardware/RtpDevice.h"
#include "hardware/VoiceDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/RtpModel.h"
#include "sim/VoiceModel.h"

namespace {

using Sim::RtpModel;
using Sim::VoiceModel;
using Strings = std::vector<std::string>;

// Puts a board with just the RTP and codec models in place and sends them requests through
// Driver::instance(), then checks the answers against the state and the logs the models keep. An
// RTP test opens descriptors, has session() begin and join them, and finds the result again by its
// channel number with sessionOnChannel(). The control socket's commands work on the same board, so
// what one route sets the other reads. The board belongs to the fixture, so each test starts with
// fresh models, and it closes the descriptors it opened itself.
class MediaModelsTest : public ::testing::Test {
 protected:
  MediaModelsTest()
      : rtp(board.add(std::make_unique<RtpModel>())),
        voice(board.add(std::make_unique<VoiceModel>())),
        installed(board.install()) {}

  Driver& driver() { return Driver::instance(); }
  int open() { return driver().Open(RtpModel::kPath, O_RDONLY | O_NONBLOCK); }
  // A session begun with rx/tx payload 8 and joined to channel tdm (-1: any);
  // the channel, or -errno.
  int session(int fd, int32_t tdm = -1) {
    rtp_connection_params p{};
    p.rx_pt = p.tx_pt = 8;
    // A refusal comes back negative and so can't be mistaken for a channel: one EXPECT_EQ checks
    // for 256 as well as for -ENOSPC.
    if (driver().Ioctl(fd, Rtp::RTP_BEGIN_SESSION, &p) < 0) return -errno;
    // tdm carries the wanted channel in and the given one out: -1 goes in and, on a fresh model,
    // 256 comes back.
    rtp_channel_info info{tdm, -1, -1, 0};
    if (driver().Ioctl(fd, Rtp::RTP_ADD_CHANNEL, &info) < 0) return -errno;
    return info.tdm;
  }

  // Declared ahead of the references and the installer: members are built in this order and
  // destroyed in reverse, so the installer goes while the board still exists.
  Sim::Board board;
  RtpModel& rtp;
  VoiceModel& voice;
  Sim::Board::Installer installed;
};

TEST_F(MediaModelsTest, RtpSessionsTakeChannelsLowestFirstAndFreeThemWhenClosed) {
  // Two channels make 256 and 257 the whole pool, which is why the third session finds none.
  rtp.setCapacity(2);
  int a = open(), b = open(), c = open();
  EXPECT_EQ(256, session(a));
  EXPECT_EQ(257, session(b));
  EXPECT_EQ(-ENOSPC, session(c)) << "no channel left";
  // A given channel joins unless an open session holds it.
  int d = open();
  // Both channels are taken by now, yet asking for one by number gives EBUSY, not the ENOSPC that
  // a search for any channel gives.
  EXPECT_EQ(-EBUSY, session(d, 256));

  // The descriptor and its duplicate: the session ends with the last one.
  int dup = driver().Dup(a);
  ASSERT_LE(0, dup);
  driver().Close(a);
  ASSERT_NE(nullptr, rtp.sessionOnChannel(256));
  driver().Close(dup);
  EXPECT_EQ(nullptr, rtp.sessionOnChannel(256));
  int e = open();
  EXPECT_EQ(256, session(e, 256));

  // Closing a session leaves its record in the list: entry 0 is the one begun on a, no longer open
  // but still with its channel, payload types and open flags. The size check keeps the indexing
  // below within bounds.
  std::vector<RtpModel::Session> all = rtp.sessions();
  ASSERT_LE(4u, all.size());
  EXPECT_FALSE(all[0].open);
  EXPECT_EQ(256, all[0].channel);
  EXPECT_EQ(8, all[0].params.tx_pt);
  EXPECT_EQ(O_RDONLY | O_NONBLOCK, all[0].flags);
  for (int fd : {b, c, d, e}) driver().Close(fd);
}

TEST_F(MediaModelsTest, RtpRequestsOutOfOrderAreRefused) {
  int fd = open();
  rtp_channel_info info{-1, -1, -1, 0};
  Rtp::PacketDetection pd = Rtp::packetDetection(5);
  uint32_t one = 1;
  EXPECT_EQ(-1, driver().Ioctl(fd, Rtp::RTP_ADD_CHANNEL, &info)) << "before the session is begun";
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, driver().Ioctl(fd, Rtp::RTP_INPUT_ON, nullptr)) << "before a channel is added";
  EXPECT_EQ(-1, driver().Ioctl(fd, Rtp::RTP_PD_ENABLE, &pd));
  // An unknown request gives ENOTTY, which tells it apart from a known one that comes too early
  // and gives EINVAL.
  EXPECT_EQ(-1, driver().Ioctl(fd, 0x20005201ul, nullptr)) << "a request the driver does not know";
  EXPECT_EQ(ENOTTY, errno);
  ASSERT_EQ(256, session(fd));
  // The refused second begin must leave the first session whole: the requests that follow still
  // work on channel 256.
  EXPECT_EQ(-EBUSY, session(fd)) << "begun twice";
  EXPECT_EQ(0, driver().Ioctl(fd, Rtp::RTP_INPUT_ON, nullptr));
  EXPECT_EQ(0, driver().Ioctl(fd, Rtp::RTP_PD_ENABLE, &pd));
  EXPECT_TRUE(rtp.sessionOnChannel(256)->inputOn);
  EXPECT_TRUE(rtp.sessionOnChannel(256)->pdOn);
  EXPECT_EQ(5u, rtp.sessionOnChannel(256)->pdTimeout);
  // None of the three end requests gives up the channel. sessionOnChannel(256) still finds the
  // session afterwards, and its list holds them in the order they were sent.
  for (unsigned long end : {Rtp::RTP_END_10, Rtp::RTP_END_3, Rtp::RTP_END_11})
    EXPECT_EQ(0, driver().Ioctl(fd, end, nullptr));
  EXPECT_EQ(0, driver().Ioctl(fd, Rtp::RTP_PD_DISABLE, &one));
  EXPECT_FALSE(rtp.sessionOnChannel(256)->pdOn);
  EXPECT_EQ((std::vector<unsigned long>{Rtp::RTP_END_10, Rtp::RTP_END_3, Rtp::RTP_END_11}),
            rtp.sessionOnChannel(256)->ends);
  // A refusal the test asks for is logged with its record.
  rtp.failRequest(Rtp::RTP_PD_ENABLE, EIO);
  EXPECT_EQ(-1, driver().Ioctl(fd, Rtp::RTP_PD_ENABLE, &pd));
  // The 5 after timeout= comes from the record built above with packetDetection(5); the 5 after
  // errno is EIO.
  EXPECT_EQ("RTP_PD_ENABLE timeout=5 = -1 errno 5", rtp.calls().back());
  driver().Close(fd);
}

TEST_F(MediaModelsTest, RtpEventsGoToTheSessionOfTheChannelAndReadsNeverBlock) {
  int a = open(), b = open();
  ASSERT_EQ(256, session(a));
  ASSERT_EQ(257, session(b));
  rtp_event got{};
  EXPECT_EQ(-1, driver().Read(b, &got, sizeof got));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_TRUE(rtp.raisePacketDetection(257, 1, 30));
  EXPECT_FALSE(rtp.raisePacketDetection(300, 1, 30)) << "no session on that channel";
  // The event was raised on 257, which is b's channel, so a still has nothing to read.
  EXPECT_EQ(-1, driver().Read(a, &got, sizeof got));
  // One read takes the whole 36-byte record and uses the event up; the next read on b is back to
  // EAGAIN.
  ASSERT_EQ(36, driver().Read(b, &got, sizeof got));
  EXPECT_EQ(Rtp::kEventPacketDetection, got.type);
  EXPECT_EQ(1u, got.value);
  EXPECT_EQ(30u, got.timeout);
  EXPECT_EQ(-1, driver().Read(b, &got, sizeof got));
  EXPECT_EQ(EAGAIN, errno);
  driver().Close(a);
  driver().Close(b);
}

TEST_F(MediaModelsTest, VoiceCountsAreTheRequestsResults) {
  // A count below zero is a refusal: 3 is returned as the request's result, while -EIO turns into
  // -1 with errno EIO.
  voice.setCounts({{Voice::kClassG729, 3}, {Voice::kClassG711Mcc, -EIO}});
  int fd = driver().Open(VoiceModel::kPath, O_RDONLY);
  uint32_t cls = Voice::kClassG729;
  EXPECT_EQ(3, driver().Ioctl(fd, Voice::VOICE_FREE_CHANNELS, &cls));
  cls = Voice::kClassG723;
  EXPECT_EQ(0, driver().Ioctl(fd, Voice::VOICE_FREE_CHANNELS, &cls)) << "a class never set";
  cls = Voice::kClassG711Mcc;
  EXPECT_EQ(-1, driver().Ioctl(fd, Voice::VOICE_FREE_CHANNELS, &cls));
  EXPECT_EQ(EIO, errno);
  // The model keeps each class asked for, in order, the unset and the refused one included: 4 is
  // G729, 2 is G723 and 8 is G711Mcc.
  EXPECT_EQ((std::vector<uint32_t>{4, 2, 8}), voice.asked());
  driver().Close(fd);
}

TEST_F(MediaModelsTest, TheControlSocketShowsAndSetsBoth) {
  Sim::ControlCommands commands(board);
  struct Case {
    const char* line;
    bool ok;
    Strings lines;
    const char* error;
  } const cases[] = {
      {"get /dev/voice counts", true, {"0 0 0 0 0"}, ""},
      {"set /dev/voice counts 10 20 30 40 0x32", true, {}, ""},
      {"get /dev/voice counts", true, {"10 20 30 40 50"}, ""},
      {"set /dev/voice counts 1 2 3", false, {}, "counts takes 5 value(s)"},
      {"set /dev/voice counts 1 2 3 4 x", false, {}, "bad count 'x'"},
      {"set /dev/voice counts 1 2 3 4 -99999", false, {}, "bad count '-99999'"},
      {"get /dev/voice counts 4", false, {}, "counts takes 0 argument(s)"},
  };
  // The cases share one board, so their order matters. The third reads back what the second set,
  // with 0x32 shown as 50, and the bad sets after it must change nothing.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.line);
    Sim::ControlCommands::Reply r = commands.execute(c.line);
    EXPECT_EQ(c.ok, r.ok);
    EXPECT_EQ(c.lines, r.lines);
    EXPECT_EQ(c.error, r.error);
  }
  // Still the values of the one good set: its second, 20, belongs to G723 and its fifth, 50, to
  // the universal class. The third, 30, is what the G711 request below gets.
  EXPECT_EQ(20, voice.count(Voice::kClassG723));
  EXPECT_EQ(50, voice.count(Voice::kClassUniversal));

  // The request logs read as the drivers took them.
  int fd = open();
  ASSERT_EQ(256, session(fd));
  int vfd = driver().Open(VoiceModel::kPath, O_RDONLY);
  uint32_t cls = Voice::kClassG711;
  driver().Ioctl(vfd, Voice::VOICE_FREE_CHANNELS, &cls);
  Strings rtpLog = commands.execute("log /dev/rtp").lines;
  // The open is an entry too, so the two requests stand at 1 and 2.
  ASSERT_EQ(3u, rtpLog.size());
  EXPECT_NE(std::string::npos,
            rtpLog[1].find(" | RTP_BEGIN_SESSION remote=0.0.0.0:0 local=0.0.0.0:0 rx_pt=8 tx_pt=8 pf=0 vad=0 crate=0 "
                           "ssrc=0 ttl=0 tos=0x0"))
      << rtpLog[1];
  // The log shows the record as it was passed in: tdm=-1, although the driver answered 256 in that
  // same field.
  EXPECT_NE(std::string::npos, rtpLog[2].find(" | RTP_ADD_CHANNEL tdm=-1 dev_no=-1 chn=-1 = 0")) << rtpLog[2];
  Strings voiceLog = commands.execute("log /dev/voice").lines;
  ASSERT_EQ(2u, voiceLog.size());
  EXPECT_NE(std::string::npos, voiceLog[1].find(" | VOICE_FREE_CHANNELS class=1 = 30")) << voiceLog[1];
  // Refusals by request number, of requests the drivers know.
  EXPECT_TRUE(commands.execute("fail /dev/rtp 0xc024520c EIO").ok);
  Rtp::PacketDetection pd = Rtp::packetDetection(1);
  // 0xc024520c is the number of RTP_PD_ENABLE, so this request meets the refusal just set.
  EXPECT_EQ(-1, driver().Ioctl(fd, Rtp::RTP_PD_ENABLE, &pd));
  EXPECT_EQ(EIO, errno);
  // A refusal can be set just for a request the model knows; this is the number that gave ENOTTY
  // in the test of requests out of order.
  EXPECT_EQ("/dev/rtp has no request 0x20005201", commands.execute("fail /dev/rtp 0x20005201 EIO").error);
  EXPECT_TRUE(commands.execute("fail /dev/voice 0x40045602 EBUSY").ok);
  EXPECT_EQ(-1, driver().Ioctl(vfd, Voice::VOICE_FREE_CHANNELS, &cls));
  EXPECT_EQ(EBUSY, errno);
  voiceLog = commands.execute("log /dev/voice 2").lines;
  // By now the log has three entries, the open, the answered count and the refused one; the 2 in
  // the command skips the first two.
  ASSERT_EQ(1u, voiceLog.size());
  EXPECT_NE(std::string::npos, voiceLog[0].find("-> -1 EBUSY | VOICE_FREE_CHANNELS class=1")) << voiceLog[0];
  driver().Close(fd);
  driver().Close(vfd);
}

}  // namespace
