/*
 * Checks how trace switches are read from the "traces" section of a configuration file. Most tests
 * write a text to a temporary server.conf, parse it with IniFile, pass the section to the global
 * traces object and compare two results: the four switches and what was printed to std::cerr. The
 * global object and the Paths root are shared by the whole process, so the fixture resets both
 * after each test. The last test uses neither and configures a local object from a string.
 */
#include "core/TraceCtl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/IniFile.h"
#include "core/Paths.h"

namespace {

// Captures std::cerr while alive.
class CerrCapture {
 public:
  CerrCapture() : old_(std::cerr.rdbuf(buf_.rdbuf())) {}
  // Must run before buf_ is destroyed, or std::cerr would keep a pointer to a dead buffer. A
  // destructor's body runs before its members go.
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  // Must stay above old_: members are built in the order of declaration, and the initializer of
  // old_ already uses buf_.rdbuf().
  std::ostringstream buf_;
  std::streambuf* old_;
};

struct Switches {
  bool hdlc, vozuza, events, monitoring;
  bool operator==(const Switches& o) const {
    return hdlc == o.hdlc && vozuza == o.vozuza && events == o.events && monitoring == o.monitoring;
  }
};
// Lets a failed EXPECT_EQ print the switches by name.
std::ostream& operator<<(std::ostream& os, const Switches& s) {
  return os << "{hdlc=" << s.hdlc << " vozuza=" << s.vozuza << " events=" << s.events
            << " monitoring=" << s.monitoring << "}";
}
// Positional: the order here must match the declaration order in Switches.
Switches of(const TraceCtl& t) { return {t.hdlc, t.vozuza, t.events, t.monitoring}; }

TEST(TraceCtlStart, GlobalStartsOff) { EXPECT_EQ(of(traces), (Switches{false, false, false, false})); }

// Configures the global switches the way start-up does: from the file's
// section "traces", every switch off first.
class TracesFromFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char tmpl[] = "/tmp/traces_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    Paths::setRoot(dir_);
  }
  void TearDown() override {
    Paths::setRoot("");
    // The file goes first, since rmdir() removes only an empty directory.
    std::remove((dir_ + "/server.conf").c_str());
    rmdir(dir_.c_str());
    traces = TraceCtl();
  }
  // Returns what went to the error stream.
  std::string configure(const std::string& text) {
    {
      // The inner block closes the stream, so the text is on disk before Open() reads it. Opening
      // also truncates, so a test may call configure() repeatedly.
      std::ofstream out(dir_ + "/server.conf", std::ios::binary);
      out << text;
    }
    IniFile::File file;
    EXPECT_TRUE(file.Open("/server.conf"));
    // Needed between calls, because Configure() leaves events alone when the key is absent: in
    // EachKeyTurnsOnItsSwitch the third case would otherwise leak into the fourth.
    traces.hdlc = traces.vozuza = traces.events = traces.monitoring = false;
    // Begins after the file is opened, so only the output of Configure() is returned.
    CerrCapture cap;
    traces.Configure(file["traces"]);
    return cap.text();
  }

  std::string dir_;
};

TEST_F(TracesFromFile, NoSectionLeavesAllOff) {
  // The key is a known one but stands in another section, so it has no effect and is not reported.
  EXPECT_EQ(configure("[other]\nsignalling.hdlc = yes\n"), "");
  EXPECT_EQ(of(traces), (Switches{false, false, false, false}));
}

TEST_F(TracesFromFile, EachKeyTurnsOnItsSwitch) {
  const struct {
    const char* text;
    Switches want;
  } cases[] = {
      {"signalling.hdlc = 1", {true, false, false, false}},
      {"signalling.vozuza = enabled", {false, true, false, false}},
      {"signalling.events = true", {false, false, true, false}},
      {"monitoring.internal = yes", {false, false, false, true}},
      {"signalling.hdlc = yes\nsignalling.vozuza = enable\nsignalling.events = 1\nmonitoring.internal = true",
       {true, true, true, true}},
      {"signalling.hdlc = no\nsignalling.events = disabled", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(configure(std::string("[traces]\n") + c.text + "\n"), "") << c.text;
    EXPECT_EQ(of(traces), c.want) << c.text;
  }
}

TEST_F(TracesFromFile, LaterOccurrenceKeepsEventsOnly) {
  // events survives an occurrence without it; the others are cleared.
  EXPECT_EQ(configure("[traces]\nsignalling.events = yes\nmonitoring.internal = yes\nsignalling.vozuza = yes\n"
                      "[traces]\nsignalling.hdlc = 1\n"),
            "");
  // The second occurrence names only hdlc: vozuza and monitoring fall back to off, events stays on
  // from the first.
  EXPECT_EQ(of(traces), (Switches{true, false, true, false}));
}

TEST_F(TracesFromFile, LaterOccurrenceOverridesEvents) {
  EXPECT_EQ(configure("[traces]\nsignalling.events = yes\n[traces]\nsignalling.events = no\n"), "");
  EXPECT_FALSE(traces.events);
}

TEST_F(TracesFromFile, BadValueIsReportedAndLeavesTheSwitchOff) {
  EXPECT_EQ(configure("[traces]\nsignalling.hdlc = maybe\nsignalling.events = on\nmonitoring.internal = yes\n"),
            "traces: optional key \"signalling.hdlc\" has invalid value=\"maybe\", line 2. Key will be ignored.\n"
            "traces: optional key \"signalling.events\" has invalid value=\"on\", line 3. Key will be ignored.\n");
  EXPECT_EQ(of(traces), (Switches{false, false, false, true}));
}

TEST_F(TracesFromFile, RepeatedKeyIsReportedAndIgnored) {
  // Both entries are dropped even though their values agree. This concerns a key repeated within
  // one occurrence of the section; a repeat in a later occurrence overrides, as in the test for
  // events above.
  EXPECT_EQ(configure("[traces]\nsignalling.hdlc = yes\nsignalling.hdlc = yes\n"),
            "traces: optional key \"signalling.hdlc\" is duplicated!\n"
            "traces:  first occurence at 2 line.\n"
            "traces:  second occurence at 3 line. Both keys will be ignored.\n");
  EXPECT_FALSE(traces.hdlc);
}

TEST(TraceCtlOccurrence, BadEventsValueKeepsTheEarlierSetting) {
  std::istringstream in("[traces]\nsignalling.events = sometimes\n");
  IniFile::File file;
  in >> file;
  TraceCtl t;
  t.events = true;
  t.hdlc = true;
  CerrCapture cap;
  // Passes a single occurrence instead of the whole set. The invalid value leaves events as it
  // was, while hdlc, absent from the text, is cleared.
  t.Configure(*file["traces"].First());
  EXPECT_EQ(of(t), (Switches{false, false, true, false}));
  EXPECT_NE(cap.text().find("traces: optional key \"signalling.events\""), std::string::npos);
}

}  // namespace
