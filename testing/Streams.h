// Streams: points the standard output, error and log streams at strings for
// its life; a test reads (and may empty) each one.
#ifndef MOLVANE_TESTING_STREAMS_H
#define MOLVANE_TESTING_STREAMS_H

#include <iostream>
#include <sstream>

class Streams {
 public:
  Streams()
      : savedOut_(std::cout.rdbuf(out.rdbuf())),
        savedErr_(std::cerr.rdbuf(err.rdbuf())),
        savedLog_(std::clog.rdbuf(log.rdbuf())) {}
  ~Streams() {
    std::cout.rdbuf(savedOut_);
    std::cerr.rdbuf(savedErr_);
    std::clog.rdbuf(savedLog_);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  std::ostringstream out, err, log;

 private:
  std::streambuf* savedOut_;
  std::streambuf* savedErr_;
  std::streambuf* savedLog_;
};

#endif
