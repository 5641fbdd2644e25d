// Helpers of the tone- and DSP-unit tests: catching what the error and log
// streams got, as lines; a device model hanging up; loop passes that see a
// device as poll finds it; the read failures that close a device.
#ifndef MOLVANE_TESTS_HARDWARE_TONETESTSUPPORT_H
#define MOLVANE_TESTS_HARDWARE_TONETESTSUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Event.h"
#include "sim/DeviceModel.h"
#include "testing/LoopDriver.h"

// The driver's end of every open file of the model stops sending: reads
// there see end of file once the queued records are read.
inline void hangUp(Sim::DeviceModel& model) {
  for (auto& f : model.openFiles()) ::shutdown(f.second->kept, SHUT_WR);
}

// A read failure of a receiver service's device: how a case brings it
// about, the readiness bits beside what poll finds, and the one line logged.
struct ReadFailure {
  const char* what;
  std::function<void()> provoke;
  short extra;
  std::string line;
};

// The read failures of `device` ("dsproc") served by `model`: end of file,
// an empty record, a short record of shortSize bytes, a read error, and a
// hang-up with nothing to read. `behind` raises an event after the fault,
// which is never read from this open file.
inline std::vector<ReadFailure> readFailures(Sim::DeviceModel& model, const std::string& device, size_t shortSize,
                                             const std::function<void()>& behind) {
  const std::string prefix = "fail to read from " + device + ": ";
  return {
      {"end of file", [&model] { hangUp(model); }, 0, prefix + "end of file"},
      {"empty record",
       [&model, behind] {
         model.raise(std::vector<uint8_t>{});
         behind();
       },
       0, prefix + "end of file"},
      {"short record",
       [&model, behind, shortSize] {
         model.raise(std::vector<uint8_t>(shortSize, 0));
         behind();
       },
       0, prefix + "short record of " + std::to_string(shortSize) + " bytes"},
      {"read error",
       [&model, behind] {
         model.failNext(Sim::RequestKind::Read, EIO);
         behind();
       },
       0, prefix + std::strerror(EIO)},
      {"hang-up with nothing to read", [] {}, POLLHUP, prefix + "hang-up"},
  };
}

// Loop passes of 10 ms in which the descriptor that `descriptor` gives
// (none while it is -1) shows what poll finds on it now, with extra bits
// added. A quiet pipe stays watched beside it, so a pass never finds the
// loop empty.
inline void passesAsPolled(LoopDriver& loop, const std::function<int()>& descriptor, int n, short extra = 0) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Fd quietRead(p[0]), quietWrite(p[1]);
  Event quiet;
  quiet.Schedule(quietRead, POLLIN);
  for (int i = 0; i < n; ++i) {
    LoopDriver::Result r;
    r.advanceMillis = 10;
    const int fd = descriptor();
    if (fd >= 0) {
      pollfd pfd{fd, POLLIN, 0};
      ASSERT_GE(::poll(&pfd, 1, 0), 0);
      if (pfd.revents | extra) r.ready[fd] = static_cast<short>(pfd.revents | extra);
    }
    loop.script(r);
    loop.passes(1);
  }
}

// Takes over std::cerr and std::clog while it lives.
class StreamCapture {
 public:
  StreamCapture() : oldErr_(std::cerr.rdbuf(err_.rdbuf())), oldLog_(std::clog.rdbuf(log_.rdbuf())) {}
  ~StreamCapture() {
    std::cerr.rdbuf(oldErr_);
    std::clog.rdbuf(oldLog_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // The lines written since the last clear.
  std::vector<std::string> err() const { return lines(err_.str()); }
  std::vector<std::string> log() const { return lines(log_.str()); }
  void clear() {
    err_.str("");
    log_.str("");
  }

 private:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::ostringstream err_;
  std::ostringstream log_;
  std::streambuf* oldErr_;
  std::streambuf* oldLog_;
};

#endif
