// The daemon's command line: what each option does, the usage text, the
// version line, and the exit status of every way start-up can end here.
#include "core/CommandLine.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Version.h"
#include "testing/UsageText.h"

namespace {

// Everything one parse leaves behind. The options are kept even when the status ends start-up, so
// tests can see what was read before the stop.
struct Outcome {
  int status = 0;
  std::string out;
  std::string err;  // getopt's complaints and ours, as the error stream got them
  CommandLine::Options options;
  int disableClockCalls = 0;
};

// Runs one parse on a writable, null-terminated argv, as main would get it, with the program's
// name put in front.
Outcome parse(std::vector<std::string> args, const std::string& program = "molvane") {
  args.insert(args.begin(), program);
  // The pointers lead into the strings of args, so they are taken only after the insert above,
  // which may move those strings; args must not change again before Parse is done.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Outcome o;
  std::ostringstream out;
  // getopt writes its complaints to the process's standard error by itself, not to a stream handed
  // in. Capturing that and passing std::cerr to Parse brings both kinds of message into one text.
  testing::internal::CaptureStderr();
  o.status = CommandLine::Parse(static_cast<int>(args.size()), argv.data(), o.options, out, std::cerr,
                                [&o] { ++o.disableClockCalls; });
  o.err = testing::internal::GetCapturedStderr();
  o.out = out.str();
  return o;
}

// Built from the current version's tag, so the expected line follows a version change.
std::string versionLine() { return std::string("server version: ") + Version::current.tag() + "\n"; }

// One row of the table. port and daemon are expected in rows that end start-up too: they show
// which options took effect before the end.
struct Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  int port;
  bool daemon;
};

TEST(CommandLine, EveryOutcomeAsATable) {
  const int go = CommandLine::proceed;
  const std::string usage = usageText("molvane");
  // Usage goes to the output stream even after an error; only the complaint goes to the error
  // stream. --version does not end the reading: a later --help or unknown option still decides the
  // result, and the version line is then not printed. Options before a stop keep their effect, so
  // -Dh leaves daemon set and a bad second --port leaves 3000. A long option may be shortened
  // while it stays unique: --po works, --d fits two options.
  const Case cases[] = {
      {"no options", {}, go, "", "", 20001, false},
      {"--help", {"--help"}, 0, usage, "", 20001, false},
      {"-h", {"-h"}, 0, usage, "", 20001, false},
      {"-D", {"-D"}, go, "", "", 20001, true},
      {"--daemon", {"--daemon"}, go, "", "", 20001, true},
      {"-Dh", {"-Dh"}, 0, usage, "", 20001, true},
      {"--version", {"--version"}, 2, versionLine(), "", 20001, false},
      {"--help after --version", {"--version", "--help"}, 0, usage, "", 20001, false},
      {"unknown after --version", {"--version", "--bogus"}, 2, usage,
       "molvane: unrecognized option '--bogus'\n", 20001, false},
      {"-p is no option", {"-p", "3000"}, 2, usage, "molvane: invalid option -- 'p'\n", 20001, false},
      {"unknown long option", {"--bogus"}, 2, usage, "molvane: unrecognized option '--bogus'\n", 20001, false},
      {"unknown short option", {"-x"}, 2, usage, "molvane: invalid option -- 'x'\n", 20001, false},
      {"ambiguous abbreviation", {"--d"}, 2, usage,
       "molvane: option '--d' is ambiguous; possibilities: '--daemon' '--disable-clock'\n", 20001, false},
      {"--help with an argument", {"--help=1"}, 2, usage, "molvane: option '--help' doesn't allow an argument\n",
       20001, false},
      {"--port and -D", {"--port", "3000", "-D"}, go, "", "", 3000, true},
      {"--port=", {"--port=3000"}, go, "", "", 3000, false},
      {"abbreviated --port", {"--po", "4000"}, go, "", "", 4000, false},
      {"last --port wins", {"--port", "1000", "--port", "2000"}, go, "", "", 2000, false},
      {"lowest port", {"--port", "1"}, go, "", "", 1, false},
      {"highest port", {"--port", "65535"}, go, "", "", 65535, false},
      {"leading zeros", {"--port", "03000"}, go, "", "", 3000, false},
      {"--port without value", {"--port"}, 2, usage, "molvane: option '--port' requires an argument\n", 20001,
       false},
      {"port text", {"--port", "abc"}, 2, usage, "molvane: invalid port 'abc'\n", 20001, false},
      {"port 0", {"--port", "0"}, 2, usage, "molvane: invalid port '0'\n", 20001, false},
      {"port 65536", {"--port", "65536"}, 2, usage, "molvane: invalid port '65536'\n", 20001, false},
      {"port 70000", {"--port", "70000"}, 2, usage, "molvane: invalid port '70000'\n", 20001, false},
      {"huge port", {"--port", "99999999999999999999"}, 2, usage,
       "molvane: invalid port '99999999999999999999'\n", 20001, false},
      {"negative port", {"--port=-5"}, 2, usage, "molvane: invalid port '-5'\n", 20001, false},
      {"trailing text", {"--port", "3000x"}, 2, usage, "molvane: invalid port '3000x'\n", 20001, false},
      {"leading blank", {"--port", " 3000"}, 2, usage, "molvane: invalid port ' 3000'\n", 20001, false},
      {"empty port", {"--port="}, 2, usage, "molvane: invalid port ''\n", 20001, false},
      {"bad port after a good one", {"--port", "3000", "--port", "x"}, 2, usage, "molvane: invalid port 'x'\n",
       3000, false},
      {"plain arguments are ignored", {"extra", "-D"}, go, "", "", 20001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = parse(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.options.port, c.port);
    EXPECT_EQ(o.options.daemon, c.daemon);
    // No row gives --disable-clock in full, and the ambiguous --d must not set it off either.
    EXPECT_EQ(o.disableClockCalls, 0);
  }
}

TEST(CommandLine, DisableClockActsWhileTheOptionsAreRead) {
  Outcome o = parse({"--disable-clock", "-D"});
  EXPECT_EQ(o.status, CommandLine::proceed);
  EXPECT_EQ(o.disableClockCalls, 1);
  EXPECT_TRUE(o.options.daemon);

  // Already done when a later option ends the process.
  o = parse({"--disable-clock", "--bogus", "--disable-clock"});
  EXPECT_EQ(o.status, 2);
  // The first --disable-clock has acted before --bogus stops the reading; the one after it is
  // never reached, so the count is 1 and not 2.
  EXPECT_EQ(o.disableClockCalls, 1);

  o = parse({"--help", "--disable-clock"});
  EXPECT_EQ(o.status, 0);
  // Unlike --version, --help ends the reading at once, so the option behind it has no effect.
  EXPECT_EQ(o.disableClockCalls, 0);
}

TEST(CommandLine, TheUsageTextNamesTheProgramByTheBaseNameOfItsPath) {
  // The name is what follows the last slash; an empty argv[0] falls back to molvane.
  const std::pair<std::string, std::string> cases[] = {
      {"molvane", "molvane"},
      {"/usr/local/sbin/molvane", "molvane"},
      {"build/molvane-sim", "molvane-sim"},
      {"", "molvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Asked for or printed after an error, the usage text must carry the same name.
    EXPECT_EQ(parse({"--help"}, c.first).out, usageText(c.second));
    EXPECT_EQ(parse({"--bogus"}, c.first).out, usageText(c.second));
  }
}

TEST(CommandLine, ParsingAgainStartsAfresh) {
  // getopt keeps its place between calls; every parse must start at argv[1].
  Outcome first = parse({"-D", "--bogus"});
  EXPECT_EQ(first.status, 2);
  Outcome second = parse({"--port", "3000"});
  EXPECT_EQ(second.status, CommandLine::proceed);
  // The first parse leaves getopt's index at 3, which is also the second call's argument count.
  // Without a reset the second parse would find nothing to read and the port would stay 20001.
  EXPECT_EQ(second.options.port, 3000);
  EXPECT_FALSE(second.options.daemon);
}

TEST(CommandLine, ParsePortLeavesThePortAloneWhenItRefuses) {
  // A value that is neither the default port nor one of those tried below, so any write by a
  // refused call would show.
  int port = 1234;
  EXPECT_FALSE(CommandLine::ParsePort(nullptr, port));
  // A sign or a trailing blank is refused, though the usual C number conversions would read 80
  // from both texts.
  EXPECT_FALSE(CommandLine::ParsePort("+80", port));
  EXPECT_FALSE(CommandLine::ParsePort("80 ", port));
  // One check covers the three refusals above, since nothing in between sets port back.
  EXPECT_EQ(port, 1234);
  EXPECT_TRUE(CommandLine::ParsePort("80", port));
  EXPECT_EQ(port, 80);
}

}  // namespace
