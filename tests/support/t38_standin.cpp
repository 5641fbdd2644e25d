// A stand-in for the board's T.38 program, placed by the tests at
// "/usr/local/sbin/t38" in a sim root. Everything it does is settled by
// files in its own folder:
//
//   t38.conf            optional lines: "instances <answer line>",
//                       "instances-hang" (never answers), "instances-silent"
//                       (ends without a word), "exit <code>" (a run ends at
//                       once with that code), "ignore-term" (a run notes
//                       SIGTERM and goes on)
//   t38.answered        one line per answer to --num-of-instances
//   t38.<pid>.args      a run's arguments, "arg[i]=text" per line
//   t38.<pid>.stdin     the bytes a run read on its standard input
//   t38.<pid>.exit      written by a test: the run ends with that code
//   t38.<pid>.signals   "SIGTERM" when a run was asked to end
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dir;
std::string signalsPath;
bool ignoreTerm = false;

void onTerm(int) {
  int fd = ::open(signalsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ssize_t n = ::write(fd, "SIGTERM\n", 8);
    (void)n;
    ::close(fd);
  }
  if (ignoreTerm) return;
  ::signal(SIGTERM, SIG_DFL);
  ::raise(SIGTERM);
}

std::string conf(const std::string& key, bool* present = nullptr) {
  std::ifstream in(dir + "/t38.conf");
  std::string line;
  while (std::getline(in, line)) {
    if (line == key || line.compare(0, key.size() + 1, key + " ") == 0) {
      if (present) *present = true;
      return line.size() > key.size() ? line.substr(key.size() + 1) : std::string();
    }
  }
  if (present) *present = false;
  return std::string();
}

int instances() {
  bool hang = false, silent = false, given = false;
  conf("instances-hang", &hang);
  conf("instances-silent", &silent);
  std::string answer = conf("instances", &given);
  if (hang)
    for (;;) ::pause();
  if (!silent) {
    std::string line = (given ? answer : "4") + "\n";
    ssize_t n = ::write(1, line.data(), line.size());
    (void)n;
  }
  // The reader sees the end of the answer before the journal line that
  // tests wait for.
  ::close(1);
  std::ofstream(dir + "/t38.answered", std::ios::app) << (silent ? "silent" : "answered") << "\n";
  return 0;
}

int run(int argc, char** argv) {
  const std::string base = dir + "/t38." + std::to_string(::getpid());
  signalsPath = base + ".signals";
  conf("ignore-term", &ignoreTerm);
  ::signal(SIGTERM, onTerm);
  {
    std::ofstream out(base + ".args");
    for (int i = 0; i < argc; ++i) out << "arg[" << i << "]=" << argv[i] << "\n";
  }
  bool given = false;
  std::string code = conf("exit", &given);
  if (given) return std::stoi(code);
  bool stdinOpen = true;
  for (;;) {
    std::ifstream exitFile(base + ".exit");
    int exitCode;
    if (exitFile >> exitCode) return exitCode;
    pollfd p{0, POLLIN, 0};
    if (!stdinOpen || ::poll(&p, 1, 20) <= 0) {
      if (!stdinOpen) ::usleep(20000);
      continue;
    }
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      stdinOpen = false;
      continue;
    }
    std::ofstream(base + ".stdin", std::ios::app | std::ios::binary).write(buf, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = 0;
  dir = self;
  dir = dir.substr(0, dir.rfind('/'));
  if (argc == 2 && strcmp(argv[1], "--num-of-instances") == 0) return instances();
  return run(argc, argv);
}
