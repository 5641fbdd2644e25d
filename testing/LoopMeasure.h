// LoopMeasure: the daemon's own measure of its loop, from the status dump
// (SIGUSR2 writes "/var/log/server-status"): the longest DPC run, descriptor
// event and timer callback since it started, in microseconds. A slow
// machine stretches every pass a little; a pass held by one piece of work
// shows here as that piece's whole time, whatever the machine.
//
//   systest::LoopMeasure m = systest::loopMeasure(daemon);
//   ASSERT_TRUE(m.read);
//   EXPECT_LT(m.longestMs(), 500) << m.text;
#ifndef MOLVANE_TESTING_LOOPMEASURE_H
#define MOLVANE_TESTING_LOOPMEASURE_H

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/DaemonProcess.h"

namespace systest {

struct LoopMeasure {
  bool read = false;
  long dpcUs = -1, eventUs = -1, timerUs = -1;
  std::string text;  // the three lines, for a failure's message

  long longestUs() const { return std::max({dpcUs, eventUs, timerUs}); }
  long longestMs() const { return longestUs() / 1000; }
};

// The "max=" figure of the line that begins with title; -1 when none.
inline long measureMax(std::string const& dump, std::string const& title) {
  size_t at = dump.find(title);
  if (at == std::string::npos) return -1;
  at = dump.find(" max=", at);
  if (at == std::string::npos) return -1;
  return std::strtol(dump.c_str() + at + 5, nullptr, 10);
}

// Asks the daemon for a fresh status dump and reads its measures; read is
// false when none came within the bound.
inline LoopMeasure loopMeasure(DaemonProcess& daemon) {
  LoopMeasure m;
  std::string const path = daemon.path("/var/log/server-status");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  daemon.signal(SIGUSR2);
  std::string dump;
  // The file is put in place whole.
  if (!eventually([&] { return !(dump = readFile(path)).empty(); })) return m;
  m.dpcUs = measureMax(dump, "dpc transition measurement");
  m.eventUs = measureMax(dump, "event transition measurement");
  m.timerUs = measureMax(dump, "timer transition measurement");
  m.read = m.dpcUs >= 0 && m.eventUs >= 0 && m.timerUs >= 0;
  for (const char* title : {"dpc transition", "event transition", "timer transition"}) {
    size_t const at = dump.find(title);
    if (at != std::string::npos) m.text += dump.substr(at, dump.find('\n', at) - at + 1);
  }
  return m;
}

}  // namespace systest

#endif
