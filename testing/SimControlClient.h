// SimControlClient: a test's end of molvane-sim's control socket. It sends
// one command line and waits for the answer (status line, data lines, ".").
//
// With a daemon in another process the waits simply block (bounded by
// systest::kSlowMs unless told otherwise); with the loop in the same process
// set `idle`, which is called between short polls while an answer is awaited
// (e.g. one loop pass).
//
//   SimControlClient sim;
//   ASSERT_TRUE(sim.connect(root + "/sim-control"));
//   auto log = sim.command("log /dev/misc/gw-wd");
//   ASSERT_TRUE(log.ok) << log.error;
#ifndef MOLVANE_TESTING_SIMCONTROLCLIENT_H
#define MOLVANE_TESTING_SIMCONTROLCLIENT_H

#include <functional>
#include <string>
#include <vector>

#include "testing/Bounds.h"

class SimControlClient {
 public:
  struct Answer {
    bool ok = false;        // "ok" came back
    bool answered = false;  // a whole answer came back in time
    std::string error;      // the reason after "error ", or what went wrong here
    std::vector<std::string> lines;
    // The data lines that contain text.
    std::vector<std::string> matching(const std::string& text) const;
  };

  SimControlClient() = default;
  ~SimControlClient();
  SimControlClient(const SimControlClient&) = delete;
  SimControlClient& operator=(const SimControlClient&) = delete;

  // Connects to the socket at path, trying again until timeoutMs when it is
  // not there yet.
  bool connect(const std::string& path, int timeoutMs = systest::kSlowMs);
  void close();
  bool isConnected() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Sends line (an end of line is added) and waits for its answer.
  Answer command(const std::string& line, int timeoutMs = systest::kSlowMs);
  // Sends bytes as they are.
  bool sendRaw(const std::string& bytes);
  // Waits for one answer to a command sent with sendRaw.
  Answer receive(int timeoutMs = systest::kSlowMs);
  // True when the other end closes within timeoutMs (answers are read past).
  bool waitClosed(int timeoutMs = systest::kSlowMs);

  std::function<void()> idle;

 private:
  // Reads what is there, waiting up to waitMs for the first bytes; false
  // at end of file or on an error.
  bool fill(int waitMs);

  int fd_ = -1;
  std::string in_;
};

#endif
