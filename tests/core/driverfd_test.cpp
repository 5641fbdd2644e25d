// DriverFd: every descriptor it owns is closed once, through the installed
// driver, whichever way ownership ends.
#include "core/DriverFd.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Driver.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hands out 10, 11, ... (or fails with ENOENT) and records every call.
class RecordingDriver : public Driver {
 public:
  // Driver::install hands back the driver that was active before, and the destructor puts it back,
  // so recorders must end in the reverse order of their creation.
  RecordingDriver() { previous_ = Driver::install(this); }
  ~RecordingDriver() override { Driver::install(previous_); }

  int Open(const char* path, int) override {
    calls.push_back(std::string("open ") + path);
    if (failOpen) {
      errno = ENOENT;
      return -1;
    }
    return next++;
  }
  int Ioctl(int fd, unsigned long request, void*) override {
    calls.push_back("ioctl " + std::to_string(fd) + " " + std::to_string(request));
    // 7 here and 3 in Read are arbitrary results that match no argument, so a test can tell that
    // DriverFd passed on the driver's own return value.
    return 7;
  }
  ssize_t Read(int fd, void*, size_t len) override {
    calls.push_back("read " + std::to_string(fd) + " " + std::to_string(len));
    return 3;
  }
  ssize_t Write(int fd, const void*, size_t len) override {
    calls.push_back("write " + std::to_string(fd) + " " + std::to_string(len));
    return static_cast<ssize_t>(len);
  }
  int Close(int fd) override {
    // Closes go to their own list, not to calls, so a test can check the order of closing apart
    // from the other requests.
    closed.push_back(fd);
    return 0;
  }

  int next = 10;
  bool failOpen = false;
  std::vector<std::string> calls;
  std::vector<int> closed;

 private:
  Driver* previous_ = nullptr;
};

TEST(DriverFd, OwnershipEndsInExactlyOneCloseThroughTheDriver) {
  RecordingDriver drv;
  {
    DriverFd a = DriverFd::Open("/dev/hal", 0);  // 10
    DriverFd b = DriverFd::Open("/dev/hal", 0);  // 11
    DriverFd c(std::move(a));                    // c: 10, a empty
    EXPECT_FALSE(a);
    EXPECT_EQ(10, c.get());
    // Move assignment has to close the target's old descriptor, 10, before taking 11 over;
    // otherwise 10 would leak. b is left empty and closes nothing later.
    c = std::move(b);  // 10 closed, c: 11
    EXPECT_THAT(drv.closed, ElementsAre(10));
    // Going through a reference makes source and target the same object. An assignment that closed
    // its target first would lose 11 here.
    DriverFd& same = c;
    c = std::move(same);  // a self-move keeps it
    EXPECT_EQ(11, c.get());
    DriverFd d = DriverFd::Open("/dev/dsp", 0);  // 12
    EXPECT_EQ(0, d.close());
    EXPECT_EQ(0, d.close());  // empty: nothing more
    DriverFd e = DriverFd::Open("/dev/mcc/ctl", 0);  // 13
    EXPECT_EQ(13, e.release());
    EXPECT_FALSE(e);
  }
  // 11 at the end of scope; 13 was given up; empty ones close nothing.
  EXPECT_THAT(drv.closed, ElementsAre(10, 12, 11));
}

TEST(DriverFd, AFailedOpenIsEmptyAndKeepsTheDriversErrno) {
  RecordingDriver drv;
  drv.failOpen = true;
  // Cleared first, so the ENOENT seen below can only come from the failed open.
  errno = 0;
  {
    DriverFd fd = DriverFd::Open("/dev/e1-cas", 0);
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(fd);
    EXPECT_EQ(-1, fd.get());
  }
  EXPECT_THAT(drv.calls, ElementsAre("open /dev/e1-cas"));
  EXPECT_THAT(drv.closed, IsEmpty());
}

TEST(DriverFd, RequestsGoToTheDriverWithTheOwnedDescriptor) {
  RecordingDriver drv;
  // Declared after drv and so destroyed before it, which means its close still reaches the
  // recorder.
  DriverFd fd = DriverFd::Open("/dev/maintenance", 0);
  char buf[8] = {};
  EXPECT_EQ(7, fd.Ioctl(0x40045a01ul, nullptr));
  EXPECT_EQ(3, fd.Read(buf, sizeof buf));
  EXPECT_EQ(4, fd.Write("PING", 4));
  // Descriptor 10 is the first one handed out, the 8 is sizeof buf, and the request is expected in
  // decimal because the recorder formats it with std::to_string.
  EXPECT_THAT(drv.calls, ElementsAre("open /dev/maintenance", "ioctl 10 " + std::to_string(0x40045a01ul),
                                     "read 10 8", "write 10 4"));
}

}  // namespace
