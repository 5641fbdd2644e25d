// The radio-extension driver model "/dev/rtp_ext": sessions initialised and
// joined to a "/dev/rtp" descriptor of the caller (a stale number shows),
// injected packets read one at a time with their source, readiness exactly
// while packets wait, the source filter, writes with their time, sessions of
// other processes, and the control socket.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/RtpExtDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/RtpExtModel.h"
#include "testing/ManualClock.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Delivery = Sim::RtpExtModel::Delivery;
using Sim::RequestKind;
using Sim::RtpExtModel;

// Gives the address in network byte order, the form in which inject, the filter record and
// src_addr carry it. The text must be a complete dotted quad, since inet_pton leaves a unset for
// anything else.
uint32_t ip(const char* text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

class RtpExtModelTest : public ::testing::Test {
 protected:
  // Both models have to be on the board before the installer makes it the driver in use. A plain
  // DeviceModel is enough for "/dev/rtp", because the sessions need only an open file there to
  // join.
  RtpExtModelTest()
      : ext(board.add(std::make_unique<RtpExtModel>())),
        rtpModel(board.add(std::make_unique<Sim::DeviceModel>(RtpExtModel::kRtpPath))),
        installed(board.install()) {}

  int openExt() { return board.Open(RtpExt::kDevice, O_RDWR); }
  int openRtp() { return board.Open(RtpExtModel::kRtpPath, O_RDWR); }
  // The id names the open file behind the number, so duplicates share it and a reused number gets
  // a new one. Sessions are looked up by this id. The descriptor must be open on the board,
  // because the lookup result is dereferenced unchecked.
  uint64_t fileOf(int fd) { return board.lookup(fd).second->id; }
  int init(int fd, uint16_t etype = RtpExt::kProtoRazu) {
    rtp_ext_init_params p{};
    p.etype = etype;
    return board.Ioctl(fd, RtpExt::RTP_EXT_INIT, &p);
  }
  // The pid is recorded with the session and shown in its text; the descriptor number is what
  // decides which RTP file is joined.
  int attach(int fd, int rtpFd, int pid = -1) {
    rtp_ext_attach_session_params p{rtpFd, pid};
    return board.Ioctl(fd, RtpExt::RTP_EXT_ATTACH, &p);
  }
  // An initialised session joined to a new RTP session (lastRtp).
  int session() {
    int fd = openExt();
    EXPECT_EQ(0, init(fd));
    // The descriptor stays open after the return, because packets are delivered only while the RTP
    // session lives. A second call overwrites lastRtp, so a test that wants to close the first one
    // does so before that.
    lastRtp = openRtp();
    EXPECT_EQ(0, attach(fd, lastRtp));
    return fd;
  }
  int filter(int fd, const char* source) {
    rtp_ext_filter f{ip(source), 0};
    return board.Ioctl(fd, RtpExt::RTP_EXT_SET_FILTER, &f);
  }
  // A failed read and an empty packet both give empty Bytes. Tests that care about the error call
  // board.Read themselves and look at errno.
  Bytes read(int fd) {
    uint8_t buf[RtpExt::kPacketBuffer];
    ssize_t n = board.Read(fd, buf, sizeof buf);
    return n < 0 ? Bytes{} : Bytes(buf, buf + n);
  }
  bool readable(int fd) {
    // A zero timeout makes this a snapshot of the readiness now. It goes to the system's poll and
    // not to the board, so the model has to keep a real descriptor ready.
    struct pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  }
  // GET_INFO's answer as "ssrc@source"; "" when it fails.
  std::string info(int fd) {
    rtp_ext_packet_info i{};
    if (board.Ioctl(fd, RtpExt::RTP_EXT_GET_INFO, &i) < 0) return "";
    char text[64];
    in_addr a;
    a.s_addr = i.src_addr;
    snprintf(text, sizeof text, "%x@%s", static_cast<unsigned>(i.ssrc), inet_ntoa(a));
    return text;
  }

  // Declaration order matters here: the board is built before the references into it, and the
  // installer comes after both models. Destruction runs backwards, so the board is uninstalled
  // before it goes away.
  Sim::Board board;
  RtpExtModel& ext;
  Sim::DeviceModel& rtpModel;
  Sim::Board::Installer installed;
  int lastRtp = -1;
};

// An attach turns the number into an open file once, when the request is made, and the session
// keeps that file's id. The test follows one session through init, attach, detach, a failed and a
// repeated attach, and close.
TEST_F(RtpExtModelTest, AttachResolvesTheCallersRtpDescriptorAtRequestTime) {
  int rtpA = openRtp();
  int fd = openExt();
  rtp_ext_init_params p{};
  p.etype = RtpExt::kProtoEd137;
  p.params[0] = 1;
  p.params[1] = 123;
  p.params[2] = 10;
  p.params[3] = 1;
  ASSERT_EQ(0, board.Ioctl(fd, RtpExt::RTP_EXT_INIT, &p));
  ASSERT_EQ(0, attach(fd, rtpA, 321));
  const RtpExtModel::Session* s = ext.session(fileOf(fd));
  ASSERT_NE(nullptr, s);
  EXPECT_TRUE(s->initialised);
  EXPECT_EQ(RtpExt::kProtoEd137, s->init.etype);
  EXPECT_TRUE(s->attached);
  EXPECT_EQ(fileOf(rtpA), s->rtpFile);
  EXPECT_EQ(321, s->attach.pid_rtp);
  EXPECT_EQ(s, ext.sessionOnRtp(fileOf(rtpA)));
  // The text shows both the number the caller passed (fd) and the id of the file it meant (rtp),
  // so a stale number can be told from the right one.
  EXPECT_EQ("init=0x0167,1,123,10,1 attached=1 fd=" + std::to_string(rtpA) +
                " pid=321 rtp=" + std::to_string(fileOf(rtpA)) + " filter=0.0.0.0 queued=0 dropped=0",
            RtpExtModel::sessionText(*s));

  ASSERT_EQ(0, board.Ioctl(fd, RtpExt::RTP_EXT_DETACH, nullptr));
  // Detaching undoes the join only. The session is still found and still initialised, which is why
  // the later attach needs no second init.
  EXPECT_FALSE(ext.session(fileOf(fd))->attached);
  EXPECT_EQ(nullptr, ext.sessionOnRtp(fileOf(rtpA)));
  std::vector<Sim::Request> log = ext.requests(RequestKind::Ioctl);
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("RTP_EXT_INIT etype=0x0167 params=1,123,10,1", ext.reading(log[0]));
  EXPECT_EQ("RTP_EXT_ATTACH fd=" + std::to_string(rtpA) + " pid=321", ext.reading(log[1]));
  EXPECT_EQ("RTP_EXT_DETACH", ext.reading(log[2]));

  // A number closed and handed out again names whatever holds it now.
  int stale = rtpA;
  board.Close(rtpA);
  // The session is initialised and detached at this point, so neither EINVAL nor EBUSY can hide
  // the EBADF of the closed number.
  EXPECT_EQ(-1, attach(fd, stale));
  EXPECT_EQ(EBADF, errno);
  int rtpB = openRtp();
  // The steps below prove something only if the number really is reused, hence an ASSERT. Open
  // hands out the lowest free number, which is the one just closed.
  ASSERT_EQ(stale, rtpB);
  ASSERT_EQ(0, attach(fd, stale));
  EXPECT_EQ(fileOf(rtpB), ext.session(fileOf(fd))->rtpFile);

  // Closing the last descriptor ends the session.
  board.Close(fd);
  EXPECT_EQ(nullptr, ext.sessionOnRtp(fileOf(rtpB)));
  EXPECT_TRUE(ext.sessions().empty());
}

TEST_F(RtpExtModelTest, RefusedRequests) {
  struct Case {
    const char* what;
    bool initialised, attached;
    unsigned long number;
    int error;
  };
  int other = openExt();
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  // One RTP descriptor serves all the cases in turn; closing the extension descriptor at the end
  // of each case ends the session joined to it.
  const int rtpFd = openRtp();
  const Case cases[] = {
      {"attach before init", false, false, RtpExt::RTP_EXT_ATTACH, EINVAL},
      {"attach twice", true, true, RtpExt::RTP_EXT_ATTACH, EBUSY},
      {"detach unattached", true, false, RtpExt::RTP_EXT_DETACH, EINVAL},
      {"info with nothing queued", true, true, RtpExt::RTP_EXT_GET_INFO, EAGAIN},
      {"unknown request", true, true, 0x20004509ul, ENOTTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = openExt();
    if (c.initialised) {
      ASSERT_EQ(0, init(fd));
    }
    if (c.attached) {
      ASSERT_EQ(0, attach(fd, rtpFd));
    }
    // The record names a valid RTP descriptor, so an attach refused in these cases is refused for
    // the state of the session and not for its argument.
    rtp_ext_attach_session_params rec{rtpFd, -1};
    // Cleared because several cases expect the same error, and a value left from an earlier one
    // would otherwise pass.
    errno = 0;
    EXPECT_EQ(-1, board.Ioctl(fd, c.number, &rec));
    EXPECT_EQ(c.error, errno);
    board.Close(fd);
  }
  // Attach names no "/dev/rtp" descriptor: another device's, a pipe, none.
  for (int bad : {other, pipeFds[0], -1, 999}) {
    SCOPED_TRACE(bad);
    int fd = openExt();
    // Without this init the attach would fail with EINVAL before the descriptor number mattered.
    ASSERT_EQ(0, init(fd));
    EXPECT_EQ(-1, attach(fd, bad));
    EXPECT_EQ(EBADF, errno);
    board.Close(fd);
  }
  // Records that are not there.
  int fd = openExt();
  // This session was never initialised, yet attach answers EFAULT and not EINVAL: the missing
  // record is noticed before the state is looked at.
  for (unsigned long number :
       {RtpExt::RTP_EXT_INIT, RtpExt::RTP_EXT_ATTACH, RtpExt::RTP_EXT_GET_INFO, RtpExt::RTP_EXT_SET_FILTER}) {
    EXPECT_EQ(-1, board.Ioctl(fd, number, nullptr));
    EXPECT_EQ(EFAULT, errno);
  }
  // A write before the dialect is known.
  EXPECT_EQ(-1, board.Write(fd, "\x01", 1));
  EXPECT_EQ(EINVAL, errno);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(RtpExtModelTest, OneReadOnePacketReadableExactlyWhileQueued) {
  int fd = session();
  const uint64_t file = fileOf(fd);
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(Delivery::Queued, ext.inject(file, ip("10.0.0.2"), 0x11, Bytes{1, 2, 3}));
  EXPECT_EQ(Delivery::Queued, ext.inject(file, ip("10.0.0.3"), 0x22, Bytes{4}));
  EXPECT_EQ(2u, ext.session(file)->queued);
  EXPECT_TRUE(readable(fd));

  // Info tells the head; a duplicate reads the same queue.
  int dup = board.Dup(fd);
  // GET_INFO looks at the head without removing it, so the read after it, through the duplicate,
  // still returns the packet from 10.0.0.2.
  EXPECT_EQ("11@10.0.0.2", info(fd));
  EXPECT_EQ(Bytes({1, 2, 3}), read(dup));
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ("22@10.0.0.3", info(dup));
  EXPECT_EQ(Bytes({4}), read(fd));
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ("", info(fd));
  uint8_t one[16];
  EXPECT_EQ(-1, board.Read(fd, one, sizeof one));
  EXPECT_EQ(EAGAIN, errno);
  // Index 2 is the first GET_INFO, after the init and attach made by session(). The reading shows
  // the values the model filled in, not what the caller passed.
  EXPECT_EQ("RTP_EXT_GET_INFO ssrc=0x00000011 src=10.0.0.2", ext.reading(ext.requests(RequestKind::Ioctl)[2]));

  // A packet longer than the buffer is cut, as a datagram is.
  ext.inject(file, ip("10.0.0.2"), 1, Bytes{9, 8, 7});
  uint8_t two[2];
  // Two of the three bytes are returned and the third is lost with its packet. Nothing is left for
  // a next read, so the readiness goes too.
  EXPECT_EQ(2, board.Read(fd, two, sizeof two));
  EXPECT_FALSE(readable(fd));

  // No packets reach a session without a live RTP session.
  int loose = openExt();
  init(loose);
  EXPECT_EQ(Delivery::NoSession, ext.inject(fileOf(loose), ip("10.0.0.2"), 1, Bytes{1}));
  EXPECT_EQ(Delivery::NoSession, ext.inject(9999, ip("10.0.0.2"), 1, Bytes{1}));
  // The extension descriptor stays open and was never detached; losing the RTP file alone is
  // enough to stop delivery.
  board.Close(lastRtp);
  EXPECT_EQ(Delivery::NoSession, ext.inject(file, ip("10.0.0.2"), 1, Bytes{1}));

  // The queue is bounded.
  int full = session();
  // Exactly kQueueLimit packets fit. The next one is refused and counted, and a dropped count of 1
  // shows that none of the earlier ones was lost.
  for (size_t i = 0; i < RtpExtModel::kQueueLimit; ++i) ext.inject(fileOf(full), ip("10.0.0.2"), 1, Bytes{1});
  EXPECT_EQ(Delivery::Full, ext.inject(fileOf(full), ip("10.0.0.2"), 1, Bytes{1}));
  EXPECT_EQ(1u, ext.session(fileOf(full))->dropped);
}

TEST_F(RtpExtModelTest, FilterKeepsOneSourceQueuedAndArriving) {
  int fd = session();
  const uint64_t file = fileOf(fd);
  for (const char* source : {"10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.3"})
    ext.inject(file, ip(source), 7, Bytes{static_cast<uint8_t>(source[7])});

  ASSERT_EQ(0, filter(fd, "10.0.0.2"));
  EXPECT_EQ(2u, ext.session(file)->queued);
  EXPECT_EQ(2u, ext.session(file)->dropped);
  EXPECT_EQ(Delivery::Filtered, ext.inject(file, ip("10.0.0.3"), 7, Bytes{'3'}));
  EXPECT_EQ(Delivery::Queued, ext.inject(file, ip("10.0.0.2"), 7, Bytes{'2'}));
  EXPECT_EQ("7@10.0.0.2", info(fd));
  // Three reads match the two packets that survived the filter and the one that arrived after it.
  EXPECT_EQ(Bytes{'2'}, read(fd));
  EXPECT_EQ(Bytes{'2'}, read(fd));
  EXPECT_EQ(Bytes{'2'}, read(fd));
  EXPECT_FALSE(readable(fd));

  // A filter that leaves nothing queued takes the readiness back at once.
  ext.inject(file, ip("10.0.0.2"), 7, Bytes{'2'});
  EXPECT_TRUE(readable(fd));
  ASSERT_EQ(0, filter(fd, "10.0.0.4"));
  EXPECT_FALSE(readable(fd));

  // Address 0 and the reset both deliver every source again.
  ASSERT_EQ(0, filter(fd, "0.0.0.0"));
  EXPECT_EQ(Delivery::Queued, ext.inject(file, ip("10.0.0.3"), 7, Bytes{'3'}));
  ASSERT_EQ(0, filter(fd, "10.0.0.2"));
  ASSERT_EQ(0, board.Ioctl(fd, RtpExt::RTP_EXT_RESET_FILTER, nullptr));
  EXPECT_EQ(0u, ext.session(file)->filter);
  EXPECT_EQ(Delivery::Queued, ext.inject(file, ip("10.0.0.3"), 7, Bytes{'3'}));
  EXPECT_EQ("RTP_EXT_SET_FILTER addr=10.0.0.2", ext.reading(ext.requests(RequestKind::Ioctl)[2]));

  // Leaving the RTP session drops what waits.
  EXPECT_TRUE(readable(fd));
  ASSERT_EQ(0, board.Ioctl(fd, RtpExt::RTP_EXT_DETACH, nullptr));
  EXPECT_FALSE(readable(fd));
  EXPECT_EQ(0u, ext.session(file)->queued);
}

TEST_F(RtpExtModelTest, WritesAreKeptWithTheirTimeAndSession) {
  // Created before the first write, so that the recorded times come from a clock that moves only
  // when the test advances it and can be compared exactly.
  ManualClock clock;
  int fd = session();
  const uint64_t rtpFile = ext.session(fileOf(fd))->rtpFile;
  const uint32_t t0 = Mux::milliseconds();
  EXPECT_EQ(3, board.Write(fd, "\x01\x02\x03", 3));
  clock.advanceMillis(40);
  EXPECT_EQ(1, board.Write(fd, "\x04", 1));
  int other = openExt();
  // Initialised but never attached: a write needs only the init, and it is recorded with RTP file
  // 0.
  init(other);
  EXPECT_EQ(1, board.Write(other, "\x05", 1));

  ASSERT_EQ(3u, ext.written().size());
  std::vector<RtpExtModel::Written> mine = ext.writtenOn(fileOf(fd));
  ASSERT_EQ(2u, mine.size());
  EXPECT_EQ(t0, mine[0].when);
  EXPECT_EQ(rtpFile, mine[0].rtpFile);
  EXPECT_EQ(Bytes({1, 2, 3}), mine[0].bytes);
  EXPECT_EQ(t0 + 40, mine[1].when);
  // written() keeps the writes of all sessions in order of arrival, so the third entry belongs to
  // the other session, while writtenOn picks out those of one.
  EXPECT_EQ(0u, ext.written()[2].rtpFile);
  ext.clearWritten();
  EXPECT_TRUE(ext.written().empty());
}

TEST_F(RtpExtModelTest, SessionsOfOtherProcessesAreJoinedByDescriptorAndProcess) {
  ext.addForeign(41, 4242);
  int rtpFd = openRtp();
  EXPECT_EQ(0u, ext.foreign(41, 4242)->rtpFile);
  // Here the join comes from the RTP side: the record names a descriptor and a process, and both
  // must match a session announced by addForeign. Errors are returned as negative numbers, not
  // through errno.
  EXPECT_EQ(0, ext.attachRtp(fileOf(rtpFd), rtp_attach_session_params{41, 4242}));
  EXPECT_EQ(fileOf(rtpFd), ext.foreign(41, 4242)->rtpFile);
  EXPECT_EQ(-EBADF, ext.attachRtp(fileOf(rtpFd), rtp_attach_session_params{42, 4242}));
  // An unknown process gives ESRCH, while a known process with an unknown descriptor gives EBADF,
  // as in the line above.
  EXPECT_EQ(-ESRCH, ext.attachRtp(fileOf(rtpFd), rtp_attach_session_params{41, 4243}));
  EXPECT_EQ(nullptr, ext.foreign(41, 4243));
}

TEST(RtpExtModelControl, TheControlSocketInjectsAndReads) {
  auto board = Sim::Board::standard();
  // Adds a plain "/dev/rtp" only when the standard board brings none, so the test runs with
  // either.
  if (!board->findModel(RtpExtModel::kRtpPath)) board->add(std::make_unique<Sim::DeviceModel>(RtpExtModel::kRtpPath));
  auto installed = board->install();
  Sim::ControlCommands commands(*board);
  auto run = [&](const std::string& line) { return commands.execute(line); };

  int rtpFd = board->Open(RtpExtModel::kRtpPath, O_RDWR);
  int fd = board->Open(RtpExt::kDevice, O_RDWR);
  rtp_ext_init_params p{};
  p.etype = RtpExt::kProtoRazu;
  ASSERT_EQ(0, board->Ioctl(fd, RtpExt::RTP_EXT_INIT, &p));
  rtp_ext_attach_session_params a{rtpFd, 77};
  ASSERT_EQ(0, board->Ioctl(fd, RtpExt::RTP_EXT_ATTACH, &a));
  // Control lines name a session by its file id in decimal, not by its descriptor number.
  const std::string file = std::to_string(board->lookup(fd).second->id);
  const std::string rtpFile = std::to_string(board->lookup(rtpFd).second->id);

  EXPECT_EQ(std::vector<std::string>{"queued"}, run("packet /dev/rtp_ext " + file + " 10.0.0.2 0x01020304 0a0b").lines);
  EXPECT_EQ(std::vector<std::string>{file}, run("get /dev/rtp_ext session-on-rtp " + rtpFile).lines);
  EXPECT_EQ(std::vector<std::string>{"init=0x1337,0,0,0,0 attached=1 fd=" + std::to_string(rtpFd) +
                                     " pid=77 rtp=" + rtpFile + " filter=0.0.0.0 queued=1 dropped=0"},
            run("get /dev/rtp_ext session " + file).lines);
  uint8_t buf[16];
  EXPECT_EQ(2, board->Read(fd, buf, sizeof buf));

  // No manual clock is used here, so the time of the write can only be bracketed between two
  // readings.
  const auto before = Mux::milliseconds();
  ASSERT_EQ(2, board->Write(fd, "\xca\xfe", 2));
  const auto after = Mux::milliseconds();
  std::vector<std::string> written = run("get /dev/rtp_ext written " + file).lines;
  ASSERT_EQ(1u, written.size());
  // The write's time on the loop clock, which runs on while the test does.
  const std::string::size_type colon = written[0].find(':');
  ASSERT_NE(std::string::npos, colon) << written[0];
  EXPECT_EQ(":cafe", written[0].substr(colon));
  const auto when = std::stoull(written[0].substr(0, colon));
  EXPECT_LE(before, when);
  EXPECT_GE(after, when);

  // The number is that of RTP_EXT_SET_FILTER, so the valid filter request below fails with EIO. It
  // is still logged, with its arguments and with errno 5, which is EIO.
  EXPECT_TRUE(run("fail /dev/rtp_ext 0xC0084504 EIO").ok);
  rtp_ext_filter f{ip("10.0.0.2"), 0};
  EXPECT_EQ(-1, board->Ioctl(fd, RtpExt::RTP_EXT_SET_FILTER, &f));
  std::vector<std::string> log = run("log /dev/rtp_ext").lines;
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::string::npos, log.back().find("| RTP_EXT_SET_FILTER addr=10.0.0.2 = -1 errno 5")) << log.back();

  EXPECT_TRUE(run("set /dev/rtp_ext foreign 41 4242").ok);
  EXPECT_EQ(std::vector<std::string>{"rtp=0"}, run("get /dev/rtp_ext foreign 41 4242").lines);

  EXPECT_EQ("no attached session 9999", run("packet /dev/rtp_ext 9999 10.0.0.2 1 00").error);
  // The session is a valid one, so the refusal is due to the address alone, which has three parts
  // instead of four.
  EXPECT_EQ("bad address '10.0.0'", run("packet /dev/rtp_ext " + file + " 10.0.0 1 00").error);
  board->Close(fd);
  board->Close(rtpFd);
}

}  // namespace
