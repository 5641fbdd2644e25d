// The monitoring service's board probes and its E1 LEDs, against the
// simulated "/dev/hal" and board files under a root of their own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/Driver.h"
#include "core/Paths.h"
#include "monitoring/MonitoringCtl.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "tests/control/CtrlSrvLoop.h"

namespace {

using Strings = std::vector<std::string>;

// Runs the service's checks one at a time against inputs the test controls. A test sets a byte in
// the simulated device or writes a file, calls the matching check, then compares the service's
// data, its state file, the LED mask or the signals sent to a connected controller. The service is
// a single instance shared by all the tests, so what one test stores is still there in the next.
Sim::Board& board() {
  static Sim::Board b;
  return b;
}
// Not owned: the board holds the model, and this stays null until SetUp has added it.
Sim::HalModel* hal = nullptr;

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/molvane-probes-XXXXXX";
    if (mkdtemp(dir)) Paths::setRoot(dir);
    // mkdir makes one level at a time, so the parent comes first.
    for (char const* folder : {"/var", "/var/monitoring"}) mkdir(Paths::resolve(folder).c_str(), 0755);
    hal = &board().add(std::make_unique<Sim::HalModel>());
    Driver::install(&board());
  }
  void TearDown() override { Driver::install(nullptr); }
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

// The marker keeps a file that was never written apart from an empty one.
std::string readFile(std::string const& path) {
  std::ifstream in(Paths::resolve(path));
  if (!in) return "<missing>";
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

void writeFile(std::string const& path, std::string const& text) {
  std::string const host = Paths::resolve(path);
  // Makes every parent directory in turn, from the one nearest the root. Those that exist already
  // make mkdir fail, which is ignored.
  for (size_t slash = host.find('/', 1); slash != std::string::npos; slash = host.find('/', slash + 1))
    mkdir(host.substr(0, slash).c_str(), 0755);
  // The temporary stream closes at the end of the statement, so the text is on disk before a check
  // reads it.
  std::ofstream(host) << text;
}

class ProbesTest : public ::testing::Test, public ctltest::CtrlSrvLoop {
 protected:
  ProbesTest() {
    server.Bind(mon);
    activate();
    connect();
    // Takes the power signal a controller gets on connecting, which a test would otherwise count
    // as its own.
    signals(1);
  }

  // What came back within a short while (n frames, or nothing more).
  Strings signals(size_t n) { return ctltest::describeAll(decodeAll(frames(n ? n : 1, n ? 5000 : 100))); }

  Strings framer(int e1, bool isLine, bool value) {
    LGCP::Command command;
    LGCP::FramerInfo& info = command.select_display().select_framer();
    info.set_e1(static_cast<unsigned>(e1));
    if (isLine)
      info.get_info().set_line(value);
    else
      info.get_info().set_link(value);
    EXPECT_TRUE(client.send(ControllerClient::command(command, 3)));
    return ctltest::describeAll(decodeAll(frames(1)));
  }

  MonitoringCtl* mon = MonitoringCtl::instance();
};

TEST_F(ProbesTest, PowerIsMappedStoredAndSignalledOnChange) {
  // The signal depends on the mapped value, not the byte: 7 and 255 both store "0", so the step
  // from 7 to 255 is silent.
  struct Case {
    int byte;
    char const* file;
    bool signalled;
  } const cases[] = {{1, "1", true}, {0, "3", true}, {2, "2", true}, {2, "2", false},
                     {3, "3", true}, {7, "0", true}, {255, "0", false}};
  for (Case const& c : cases) {
    hal->setPower(static_cast<uint8_t>(c.byte));
    mon->doPowerCheck();
    EXPECT_EQ(c.file, readFile("/var/monitoring/powerstatus")) << c.byte;
    EXPECT_EQ(c.signalled ? Strings{"signal:power"} : Strings{}, signals(c.signalled ? 1 : 0)) << c.byte;
  }
}

TEST_F(ProbesTest, DipIsStoredAsItsByte) {
  // A value above 127 shows that the byte is not read as signed.
  hal->setDip(200);
  mon->doDipCheck();
  EXPECT_EQ(200, mon->data().dip);
  hal->setDip(0);
  mon->doDipCheck();
  EXPECT_EQ(0, mon->data().dip);
  EXPECT_EQ(Strings{}, signals(0));
}

TEST_F(ProbesTest, FramerReportsDriveTheLedMask) {
  // Each port has two bits, starting at bit 2 * e1. For port 2 the line alone gives 0x30, and a
  // link on top leaves 0x20. Dropping the line clears both, and other ports keep theirs: 0xC3
  // becomes 0xC0 when port 0 goes down.
  struct Step {
    int e1;
    bool isLine, value;
    int mask;
  } const steps[] = {{2, true, true, 0x30},  {2, false, true, 0x20}, {2, false, false, 0x30},
                     {2, false, true, 0x20}, {2, true, true, 0x20},  {2, true, false, 0x00},
                     {0, true, true, 0x03},  {3, true, true, 0xC3},  {0, true, false, 0xC0}};
  for (Step const& s : steps) {
    EXPECT_EQ(Strings{"success seq=3"}, framer(s.e1, s.isLine, s.value));
    EXPECT_EQ(s.mask, mon->ledMaskValue()) << s.e1 << s.isLine << s.value;
    EXPECT_EQ(s.mask, hal->ledMask()) << s.e1 << s.isLine << s.value;
  }
  // Clears port 3 again, as the mask outlives this test.
  framer(3, true, false);
}

TEST_F(ProbesTest, TemperatureIsCutAtItsFirstBlank) {
  struct Case {
    char const* text;
    char const* value;
  } const cases[] = {{"45 C\n", "45"}, {"46\n", "46"}, {"47", "47"}, {"48\tx", "48"}, {"", ""}};
  // Tab and line feed end the value like a space does, and an empty file replaces the old reading
  // with an empty one.
  for (Case const& c : cases) {
    writeFile("/proc/temperature", c.text);
    mon->doTemperatureCheck();
    EXPECT_EQ(c.value, mon->data().temperature) << c.text;
  }
}

TEST_F(ProbesTest, VersionsKeepTheirLineEnd) {
  writeFile("/var/version", "build 7\nsecond\n");
  // Longer than is kept: the value is cut to 254 characters.
  writeFile("/var/board-version", std::string(300, 'b'));
  mon->doVersionsCheck();
  EXPECT_EQ("build 7\n", mon->data().buildVersion);
  EXPECT_EQ(std::string(254, 'b'), mon->data().boardVersion);
  writeFile("/var/version", "build 7");
  mon->doVersionsCheck();
  EXPECT_EQ("build 7", mon->data().buildVersion);
}

TEST_F(ProbesTest, ConfigVersionComesFromTheFileName) {
  mkdir(Paths::resolve("/usr").c_str(), 0755);
  mkdir(Paths::resolve("/usr/local").c_str(), 0755);
  mkdir(Paths::resolve("/usr/local/etc").c_str(), 0755);
  // The name fits the pattern, but a directory must not be taken for a configuration file.
  mkdir(Paths::resolve("/usr/local/etc/config.00000099-0000000000000099").c_str(), 0755);
  writeFile("/usr/local/etc/config.2save.tar.bz2", "");
  writeFile("/usr/local/etc/server.conf", "");
  mon->doConfigCheck();
  EXPECT_EQ(0xFFFFFFFFu, mon->data().configVersion32);  // no matching name: untouched

  // Both parts of the name are read as hexadecimal, so 2a is 42 and 1f4 is 500.
  writeFile("/usr/local/etc/config.0000002a-00000000000001f4.tar.bz2", "");
  mon->doConfigCheck();
  EXPECT_EQ(0x2Au, mon->data().configVersion32);
  EXPECT_EQ(0x1F4u, mon->data().configVersion64);
  // Leaves the next name as the only match for the following scan.
  std::remove(Paths::resolve("/usr/local/etc/config.0000002a-00000000000001f4.tar.bz2").c_str());

  // Reading stops at the first character that is no hexadecimal digit, so the first part gives 1
  // and the second 0.
  writeFile("/usr/local/etc/config.0000001G-GGGGGGGGGGGGGGGG", "");
  mon->doConfigCheck();
  EXPECT_EQ(1u, mon->data().configVersion32);
  EXPECT_EQ(0u, mon->data().configVersion64);
}

}  // namespace
