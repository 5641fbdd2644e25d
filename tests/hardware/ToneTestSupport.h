// Helpers of the tone- and DSP-unit tests: catching what the error and log
// streams got, as lines.
#ifndef MOLVANE_TESTS_HARDWARE_TONETESTSUPPORT_H
#define MOLVANE_TESTS_HARDWARE_TONETESTSUPPORT_H

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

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
