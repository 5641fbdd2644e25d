// The board, loop and clock under a radio control: "/dev/rtp_ext" (the
// extension model) and a "/dev/rtp" whose open files stand for the slot's
// RTP session, the loop driven pass by pass on the manual clock, the
// slot's notify side recorded, and the error stream captured.
#ifndef MOLVANE_TESTS_RADIO_CONTROLFIXTURE_H
#define MOLVANE_TESTS_RADIO_CONTROLFIXTURE_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/TERM.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/MuxTime.h"
#include "hardware/RtpDevice.h"
#include "hardware/RtpExtDevice.h"
#include "radio/RadioControl.h"
#include "sim/Board.h"
#include "sim/RtpExtModel.h"
#include "testing/LoopDriver.h"

namespace radio_test {

// "/dev/rtp" as far as the radio controls use it: every open file is an
// RTP session; RTP_ATTACH_SESSION joins it to an extension session of
// another process, which the extension model keeps.
class RtpSessions : public Sim::DeviceModel {
 public:
  RtpSessions() : DeviceModel(Sim::RtpExtModel::kRtpPath) {}

 protected:
  int onRecord(Sim::OpenFile&, unsigned long request, void* arg, Sim::Request& entry) override {
    if (request != Rtp::RTP_ATTACH_SESSION) return 0;
    if (!arg) return -EFAULT;
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    entry.bytes.assign(p, p + sizeof(rtp_attach_session_params));
    return 0;
  }
  int onIoctl(Sim::OpenFile& file, unsigned long request, void* arg, Sim::Request&) override {
    if (request != Rtp::RTP_ATTACH_SESSION) return -ENOTTY;
    rtp_attach_session_params p;
    std::memcpy(&p, arg, sizeof p);
    return board()->model<Sim::RtpExtModel>(Sim::RtpExtModel::kPath).attachRtp(file.id, p);
  }
};

// The slot's side of the control.
struct Reports : RTPSignalling::IRadioControlNotify {
  void RadioControlNotify(TERM::RtpRadioRequest const& request) override { reports.push_back(request); }
  void RadioControlNotify(int cause) override { aborts.push_back(cause); }
  std::vector<TERM::RtpRadioRequest> reports;
  std::vector<int> aborts;
};

inline uint32_t ip(const char* text) {
  in_addr a;
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

template <typename T>
T fromNotation(const std::string& text) {
  T v;
  EXPECT_TRUE(v.setFromValueNotation(text)) << text;
  return v;
}

class ControlFixture : public ::testing::Test {
 protected:
  ControlFixture()
      : ext(board.add(std::make_unique<Sim::RtpExtModel>())),
        rtpModel(board.add(std::make_unique<RtpSessions>())),
        installed(board.install()) {
    setenv("TZ", "UTC", 1);
    tzset();
    loop.clock.setTimeOfDay(Mux::timeval{1000000000, 123456});
    int p[2];
    if (pipe(p) != 0) abort();
    quietRead = Fd(p[0]);
    quietWrite = Fd(p[1]);
    quiet.Schedule(quietRead, POLLIN);
    rtp = DriverFd::Open(Sim::RtpExtModel::kRtpPath, O_RDWR);
    err_ = std::cerr.rdbuf(errText.rdbuf());
  }
  ~ControlFixture() override { std::cerr.rdbuf(err_); }

  // The open file a descriptor reaches; 0 for none.
  uint64_t fileOf(const DriverFd& fd) {
    Sim::OpenFile* f = board.lookup(fd.get()).second;
    return f ? f->id : 0;
  }

  // Packets from a source arrive on the control's session and the loop
  // reports it readable once (the clock stands still).
  void arrive(RTPSignalling::RadioControl& c, const char* source, uint32_t ssrc,
              const std::vector<std::vector<uint8_t>>& packets) {
    for (const auto& bytes : packets)
      ASSERT_EQ(Sim::RtpExtModel::Delivery::Queued, ext.inject(fileOf(c.extension()), ip(source), ssrc, bytes));
    readable(c);
  }
  void readable(RTPSignalling::RadioControl& c) {
    loop.script(LoopDriver::Result{{{c.event().descriptor().get(), POLLIN}}, 0, 0});
    loop.passes(1);
  }
  // Moves the clock by ms and runs one pass: the timers then due fire.
  void after(uint32_t ms) {
    loop.clock.advanceMillis(ms);
    loop.script(LoopDriver::Result{{}, 0, 0});
    loop.passes(1);
  }

  // What the control wrote on its session since the last call.
  std::vector<std::vector<uint8_t>> sent(RTPSignalling::RadioControl& c) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& w : ext.writtenOn(fileOf(c.extension()))) out.push_back(w.bytes);
    ext.clearWritten();
    return out;
  }
  // The filter requests, decoded.
  std::vector<std::string> filterCalls() {
    std::vector<std::string> out;
    for (const Sim::Request& r : ext.requests(Sim::RequestKind::Ioctl)) {
      const std::string text = Sim::RtpExtModel::decode(r);
      if (text.find("FILTER") != std::string::npos) out.push_back(text);
    }
    return out;
  }
  std::vector<std::string> errorLines() {
    std::vector<std::string> out;
    std::istringstream in(errText.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    errText.str("");
    return out;
  }

  LoopDriver loop;
  Sim::Board board;
  Sim::RtpExtModel& ext;
  RtpSessions& rtpModel;
  Sim::Board::Installer installed;
  Fd quietRead, quietWrite;
  Event quiet;
  DriverFd rtp;  // the slot's "/dev/rtp" session
  std::ostringstream errText;
  Reports notify;

 private:
  std::streambuf* err_;
};

}  // namespace radio_test

#endif
