// How the daemon starts a program: from the fork on the child holds only its
// standard three descriptors (whichever way the closing goes: close_range,
// the list in /proc/self/fd), also through a pause before its exec; its
// standard output and error are those set for children, its output the
// setup's own when given.
#include "core/ChildStart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "testing/Processes.h"

namespace {

using proctest::descriptorsOf;

// The first descriptor from 3 on open in this process; 0 when none is
// (below 1024).
int firstOpenFrom3() {
  for (int fd = 3; fd < 1024; ++fd)
    if (::fcntl(fd, F_GETFD) >= 0) return fd;
  return 0;
}

// What a pipe's read end gives until its writers are gone.
std::string readAll(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(ChildStart, EachWayOfClosingLeavesOnlyTheStandardThree) {
  struct Way {
    const char* name;
    void (*close)(int first);
  };
  const Way ways[] = {
      {"CloseFrom", [](int first) { ChildStart::CloseFrom(first); }},
      {"CloseListed", [](int first) { (void)ChildStart::CloseListed(first); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Descriptors of all kinds, close-on-exec or not, low and high.
      int p[2];
      if (::pipe(p) != 0 || ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0) < 0 || ::dup2(p[0], 200) != 200 ||
          ::open("/dev/null", O_RDONLY) < 0)
        ::_exit(100);
      way.close(3);
      const int left = firstOpenFrom3();
      ::_exit(left == 0 ? 0 : left > 99 ? 99 : left);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "first descriptor left open (99: 99 or above)";
  }
}

// In the pause before its exec (and after it) the child holds only its
// standard three: none of the daemon's, close-on-exec or not.
TEST(ChildStart, AChildHoldsOnlyItsStandardThreeFromTheFork) {
  int kept[2], closing[2];
  ASSERT_EQ(0, ::pipe(kept));
  ASSERT_EQ(0, ::pipe2(closing, O_CLOEXEC));
  char sleep[] = "/bin/sleep";
  char seconds[] = "5";
  char* argv[] = {sleep, seconds, nullptr};
  ChildStart::Setup setup;
  setup.announce = "executing";
  setup.pause = 1;
  setup.output = kept[1];
  const pid_t pid = ChildStart::Run(sleep, argv, setup);
  ASSERT_GT(pid, 0);
  std::set<int> held;
  for (int i = 0; i < 2000 && (held = descriptorsOf(pid)) != std::set<int>{0, 1, 2}; ++i) ::usleep(5000);
  EXPECT_EQ((std::set<int>{0, 1, 2}), held);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (int fd : {kept[0], kept[1], closing[0], closing[1]}) ::close(fd);
}

TEST(ChildStart, StandardOutputAndErrorAreThoseSetForChildren) {
  int out[2], err[2], own[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(own, O_CLOEXEC));
  ChildStart::SetStandardStreams(out[1], err[1]);
  char sh[] = "/bin/sh";
  char c[] = "-c";
  char script[] = "echo to-out; echo to-err >&2";
  char* argv[] = {sh, c, script, nullptr};

  ChildStart::Setup plain;
  pid_t first = ChildStart::Run(sh, argv, plain);
  ChildStart::Setup withOutput;
  withOutput.output = own[1];
  pid_t second = ChildStart::Run(sh, argv, withOutput);
  ChildStart::SetStandardStreams(-1, -1);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ::waitpid(first, nullptr, 0);
  ::waitpid(second, nullptr, 0);
  for (int fd : {out[1], err[1], own[1]}) ::close(fd);

  EXPECT_EQ("to-out\n", readAll(out[0]));
  EXPECT_EQ("to-err\nto-err\n", readAll(err[0]));
  EXPECT_EQ("to-out\n", readAll(own[0]));
  for (int fd : {out[0], err[0], own[0]}) ::close(fd);
}

}  // namespace
