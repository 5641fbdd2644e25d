/*
 * Asks the t38 program how many instances it has and keeps the number as the count. Refresh starts
 * the child and returns; OnReadable or OnTimeOut later ends the read through Finish, which sets
 * the count. The child's exit is reported separately by OnExit, so pid_ may outlast the read.
 */
#include "slots/T38Instances.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/ChildStart.h"
#include "core/Log.h"
#include "core/Paths.h"

namespace {

constexpr const char* kProgram = "/usr/local/sbin/t38";

}  // namespace

T38Instances::T38Instances() {
  pipe_.Bind("T38Instances::OnReadable", &T38Instances::OnReadable, this);
  wait_.Bind(this, &T38Instances::OnExit);
}

T38Instances::~T38Instances() {
  if (pid_ > 0) wait_.Signal(SIGKILL);
}

int T38Instances::Parse(std::string const& line) {
  long long value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<int>(value);
}

// True once the line is complete, by a newline (not stored) or by reaching kLineLimit; the bytes
// after it are dropped.
bool T38Instances::Take(std::string& line, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' || line.size() >= kLineLimit) return true;
    line += data[i];
  }
  return line.size() >= kLineLimit;
}

void T38Instances::Refresh() {
  if (reading()) return;
  // A program that answered but did not end is not left running beside
  // the next one.
  if (pid_ > 0) wait_.Signal(SIGKILL);
  const std::string path = Paths::resolve(kProgram);
  int p[2];
  if (::access(path.c_str(), X_OK) != 0 || ::pipe2(p, O_CLOEXEC) != 0) {
    std::clog << "t38 daemon not found!" << std::endl;
    count_ = 0;
    ++reads_;
    return;
  }
  char arg0[] = "/usr/local/sbin/t38";
  char arg1[] = "--num-of-instances";
  char* argv[] = {arg0, arg1, nullptr};
  ChildStart::Setup setup;
  // The parent closes its copy of this end after the start, or end of file would never arrive.
  setup.output = p[1];
  const int pid = ChildStart::Run(path.c_str(), argv, setup);
  ::close(p[1]);
  Fd readEnd(p[0]);
  if (pid < 0) {
    std::clog << "t38 daemon not found!" << std::endl;
    count_ = 0;
    ++reads_;
    return;
  }
  pid_ = pid;
  wait_.Attach(pid);
  line_.clear();
  lineDone_ = false;
  // Lets OnReadable read until EAGAIN without blocking.
  fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  pipe_.Schedule(readEnd, POLLIN);
  timer_.set(kTimeLimitMs, &T38Instances::OnTimeOut, this);
}

void T38Instances::OnReadable(int fd, short) {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) break;
    if ((lineDone_ = Take(line_, buf, static_cast<size_t>(n)))) break;
  }
  Finish();
}

void T38Instances::OnTimeOut(Timer*) {
  if (pid_ > 0) wait_.Signal(SIGKILL);
  Finish();
}

void T38Instances::Finish() {
  // A last line without newline counts too: "8" and then end of file gives 8.
  const bool answered = lineDone_ || !line_.empty();
  pipe_.Release();
  timer_.reset();
  ++reads_;
  if (!answered) {
    Log::debug(*this) << "can't detect T38 resources" << std::endl;
    count_ = 0;
    return;
  }
  count_ = Parse(line_);
}

void T38Instances::OnExit(int) { pid_ = -1; }
