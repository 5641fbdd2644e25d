// The monitoring data holder and its state files under "/var/monitoring/",
// in a scratch root: the tree and each file's content, files replaced whole,
// the "controller/self" link, the directory mode, the records and values
// kept when a file can't be written or its name is refused, and writes that
// fail (a full disk, a folder gone) done again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ftw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Interfaces.h"
#include "core/Paths.h"
#include "core/TraceCtl.h"
#include "monitoring/MonitoringDataHolder.h"
#include "testing/FileFaults.h"

namespace {

namespace fs = std::filesystem;
using testfiles::FullDisk;
using testfiles::InodeWatch;

// The board's interfaces as ifconfig sees them: one address or none.
class OneAddress : public Net::InterfaceQuery {
 public:
  // install() hands back the query that was active, and the destructor puts it back. Objects may
  // therefore be nested, as long as they end in reverse order.
  explicit OneAddress(std::string address) : address_(std::move(address)) { previous_ = install(this); }
  ~OneAddress() override { install(previous_); }
  // A made-up handle: no socket is opened, and Close accepts it without touching a descriptor.
  int Socket() override { return 1000; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* arg) override {
    // The length is in bytes: 0 says there is no interface, the size of one ifreq says there is
    // one.
    if (request == SIOCGIFCONF) {
      auto* c = static_cast<ifconf*>(arg);
      if (address_.empty()) {
        c->ifc_len = 0;
        return 0;
      }
      fill(c->ifc_req[0]);
      c->ifc_len = sizeof(ifreq);
      return 0;
    }
    // Answers with the same entry whatever interface name the caller put into the request.
    if (request == SIOCGIFADDR) {
      fill(*static_cast<ifreq*>(arg));
      return 0;
    }
    return -1;
  }

 private:
  void fill(ifreq& r) {
    // Clearing first also ends the name with a zero byte, since strncpy copies at most IFNAMSIZ -
    // 1 characters.
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.ifr_name, "eth0", IFNAMSIZ - 1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_aton(address_.c_str(), &a.sin_addr);
    // Copied as bytes, because the field has the general type sockaddr while the address was built
    // as sockaddr_in.
    std::memcpy(&r.ifr_addr, &a, sizeof a);
  }
  std::string address_;
  Net::InterfaceQuery* previous_ = nullptr;
};

// Callback for nftw. The walks use FTW_DEPTH, so a folder comes after its content and can be
// removed; FTW_PHYS keeps them from following links out of the tree. A failed remove returns
// nonzero and ends the walk.
int removeEntry(char const* path, struct stat const*, int, FTW*) { return ::remove(path); }

// The log stream, captured.
class LogCapture {
 public:
  // text_ is declared before old_, so its buffer exists when the initializer of old_ puts it into
  // std::clog.
  LogCapture() : old_(std::clog.rdbuf(text_.rdbuf())) {}
  // The old buffer goes back before text_ is destroyed, or std::clog would keep writing into a
  // dead one.
  ~LogCapture() { std::clog.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// A writer of a state file with a first and a second write: a scalar
// changes its value, a report comes again with the same value.
struct Writer {
  // The path as the holder uses it, without the scratch root; host() adds that.
  char const* path;
  std::function<void(MonitoringDataHolder&)> first;
  std::function<void(MonitoringDataHolder&)> second;
  std::string firstText;
  std::string secondText;
};

// The holder is made on the first call of holder(), so a test can first lay out what an earlier
// run would have left. Setting holder_ back to null and calling holder() again acts as a restart.
class StateFiles : public ::testing::Test {
 protected:
  static constexpr char const* kSelf = "192.168.5.9";

  StateFiles() : interfaces_(kSelf) {
    char dir[] = "/tmp/molvane-monfiles-XXXXXX";
    // The tests write and delete below this folder, so nothing may run without it.
    if (!::mkdtemp(dir)) std::abort();
    root_ = dir;
    Paths::setRoot(root_);
    // Only the parent: /var/monitoring itself is left for the holder to make.
    makeDir("/var");
  }
  ~StateFiles() override {
    // The holder clears its files when it ends, so it has to go while the root is still set.
    holder_.reset();
    // The trace switch is global. Tests that turn it on leave it on, so it is turned off here for
    // the next one.
    traces.monitoring = false;
    Paths::setRoot("");
    ::nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  MonitoringDataHolder& holder() {
    if (!holder_) holder_.reset(new MonitoringDataHolder);
    return *holder_;
  }

  // Turns a path of the program into the real one in the scratch root; the helpers below take
  // program paths and call this themselves.
  static std::string host(std::string const& path) { return Paths::resolve(path); }
  static void makeDir(std::string const& path) { ::mkdir(host(path).c_str(), 0755); }
  static void writeFile(std::string const& path, std::string const& text) {
    std::ofstream(host(path), std::ios::binary) << text;
  }
  // lstat looks at the link itself, so a link that points nowhere still counts as existing.
  static bool exists(std::string const& path) {
    struct stat st;
    return ::lstat(host(path).c_str(), &st) == 0;
  }
  // An absent file gives "<missing>", which can't be confused with an empty file, which gives "".
  static std::string read(std::string const& path) {
    std::ifstream in(host(path), std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A file renamed over another brings its own inode, so a changed number shows a replacement and
  // an equal one shows that the file was left alone. 0 means there is no file.
  static ino_t inode(std::string const& path) {
    struct stat st;
    return ::stat(host(path).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static std::string link(std::string const& path) {
    char buf[4096];
    ssize_t n = ::readlink(host(path).c_str(), buf, sizeof buf);
    // readlink doesn't end the text with a zero byte, so the string is built from the returned
    // length.
    return n < 0 ? "<no link>" : std::string(buf, static_cast<size_t>(n));
  }

  static LGCP::BoardInfo board(int position, std::string const& version, LGCP::ExtBoardStatus::NamedNumber status,
                               LGCP::ExtBoardType::NamedNumber type) {
    LGCP::BoardInfo info;
    auto& b = info.select_boardStatus();
    b.set_position(position);
    // Built from iterators, so zero bytes in the version stay in.
    b.set_version({version.begin(), version.end()});
    b.set_status(status);
    b.set_type(type);
    return info;
  }
  static LGCP::ControllerInfo controller(std::string const& iaddr, unsigned port,
                                         HSP::ControllerStatus::NamedNumber status) {
    LGCP::ControllerInfo info;
    // The address is text and the port a separate field. The self link test uses both, also with a
    // port inside the text.
    info.get_host().get_iaddr() = iaddr;
    info.get_host().get_port() = port;
    info.set_status(status);
    return info;
  }
  static LGCP::TermCounter counter(LGCP::TermCounterOwner::NamedNumber owner, int cnt, int ownerId = -1,
                                   bool withId = false) {
    LGCP::TermCounter c;
    c.set_owner(owner);
    c.set_cnt(cnt);
    // ownerId counts only if withId is set; without it the optional field stays absent whatever
    // number was passed.
    if (withId) c.set_ownerId(ownerId);
    return c;
  }
  static MON::SnmpSetCommands setNamed(std::string const& section, std::string const& name, int index,
                                       std::string const& value, int uniq = 1) {
    MON::SnmpSetCommands commands;
    MON::SnmpSetCommand c;
    c.set_uniq(uniq);
    auto& n = c.get_id().select_name();
    n.set_section(section);
    n.set_name(name);
    n.set_index(index);
    c.set_value(value);
    commands.get_commands().push_back(c);
    return commands;
  }

  std::string root_;
  OneAddress interfaces_;
  std::unique_ptr<MonitoringDataHolder> holder_;


  // Every writer of a state file.
  static std::vector<Writer> writers();
};

// Start and end both clear only the top level: files, links and empty folders go, while a folder
// with content stays with everything in it.
TEST_F(StateFiles, StartClearsTheTopLevelAndMakesTheDirectories) {
  makeDir("/var/monitoring");
  writeFile("/var/monitoring/dip", "9");
  makeDir("/var/monitoring/empty");
  makeDir("/var/monitoring/term_cnts");
  writeFile("/var/monitoring/term_cnts/router", "4");
  makeDir("/var/monitoring/full");
  writeFile("/var/monitoring/full/f", "x");
  ::symlink("/nowhere", host("/var/monitoring/link").c_str());

  // The holder is built here, after the leftovers are in place; its constructor does the clearing.
  holder();
  EXPECT_FALSE(exists("/var/monitoring/dip"));
  EXPECT_FALSE(exists("/var/monitoring/empty"));
  EXPECT_FALSE(exists("/var/monitoring/link"));
  EXPECT_EQ("4", read("/var/monitoring/term_cnts/router"));
  EXPECT_EQ("x", read("/var/monitoring/full/f"));

  holder().setDipValue(3);
  EXPECT_TRUE(exists("/var/monitoring/dip"));
  // The end of the holder clears the same way as its start: "dip" goes, while term_cnts keeps its
  // file.
  holder_.reset();
  EXPECT_FALSE(exists("/var/monitoring/dip"));
  EXPECT_TRUE(exists("/var/monitoring/term_cnts/router"));
}

TEST_F(StateFiles, DirectoriesGetModeValue666DecimalLessTheUmask) {
  // mkdir takes the umask out of the requested mode, so the test fixes the umask to know the
  // result. It stays in force until the three calls below have made their folders.
  mode_t old = ::umask(022);
  holder();
  holder().setSnmpCommands(setNamed("sec", "item", 1, "v"));
  holder().setControllerStatus(controller("10.1.1.1", 0, HSP::ControllerStatus::ok));
  ::umask(old);
  // 666 decimal is 1232 octal (512 + 128 + 24 + 2); taking out 022 leaves 01210.
  mode_t const expected = 01232 & ~022;  // 666 decimal
  // Covers three makers of folders: the start, the set values with section and index, and the
  // controller status.
  for (char const* dir : {"/var/monitoring", "/var/monitoring/term_cnts", "/var/monitoring/sec",
                          "/var/monitoring/sec/1", "/var/monitoring/controller",
                          "/var/monitoring/controller/10.1.1.1"}) {
    struct stat st;
    ASSERT_EQ(0, ::stat(host(dir).c_str(), &st)) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    // The mask 07777 keeps the sticky bit in the comparison; it is part of the expected 01210.
    EXPECT_EQ(expected, st.st_mode & 07777) << dir;
  }
}

TEST_F(StateFiles, ScalarFilesHoldTheirValues) {
  MonitoringDataHolder& h = holder();
  // -1 is what an unread DIP already holds, so it is no change and no file appears.
  EXPECT_FALSE(h.setDipValue(-1));
  EXPECT_FALSE(exists("/var/monitoring/dip"));
  EXPECT_TRUE(h.setDipValue(37));
  EXPECT_EQ("37", read("/var/monitoring/dip"));
  // The setters return whether the value changed. That says nothing about the file, which may have
  // failed or may be written again without a change.
  EXPECT_FALSE(h.setDipValue(37));

  struct Power {
    LGCP::POWERStatus::NamedNumber value;
    bool changed;
    std::string file;
  };
  // Run in order on one holder: each row's "changed" depends on the row before, and the first one
  // compares with the starting value unknown.
  Power const powers[] = {{LGCP::POWERStatus::unknown, false, "<missing>"},
                          {LGCP::POWERStatus::standby, true, "1"},
                          {LGCP::POWERStatus::main, true, "2"},
                          {LGCP::POWERStatus::main, false, "2"},
                          {LGCP::POWERStatus::both, true, "3"},
                          {LGCP::POWERStatus::unknown, true, "0"}};
  for (Power const& p : powers) {
    EXPECT_EQ(p.changed, h.setPowerStatus(LGCP::POWERStatus(p.value))) << p.value;
    EXPECT_EQ(p.file, read("/var/monitoring/powerstatus")) << p.value;
  }
  LGCP::POWERStatus odd;
  odd.setValue(9);
  // 9 is none of the named values. It counts as a change from unknown, but the file gets "0", the
  // same text as for unknown.
  EXPECT_TRUE(h.setPowerStatus(odd));
  EXPECT_EQ("0", read("/var/monitoring/powerstatus"));

  // Both parts start with all bits set, so a real configuration version differs from them.
  EXPECT_EQ(0xFFFFFFFFu, h.configVersion32);
  EXPECT_EQ(~0ull, h.configVersion64);
  EXPECT_TRUE(h.setConfigVersion(0x2A, 0x1F4));
  // Lower-case hex filled with zeros to 8 and 16 digits: 0x2A gives 0000002a and 0x1F4 gives
  // 00000000000001f4.
  EXPECT_EQ("0000002a-00000000000001f4", read("/var/monitoring/config_version"));
  EXPECT_FALSE(h.setConfigVersion(0x2A, 0x1F4));
  // A change in the 64-bit part alone is enough to count as one.
  EXPECT_TRUE(h.setConfigVersion(0x2A, 0xFEDCBA9876543210ull));
  EXPECT_EQ("0000002a-fedcba9876543210", read("/var/monitoring/config_version"));

  EXPECT_TRUE(h.setTemperature("41"));
  EXPECT_FALSE(h.setTemperature("41"));
  // Values are compared over their full length, so three bytes ending in a zero differ from "41".
  EXPECT_TRUE(h.setTemperature(std::string("41\0", 3)));
  EXPECT_TRUE(h.setBuildVersion("b"));
  EXPECT_TRUE(h.setFPGAVersion("f"));
  EXPECT_TRUE(h.setBootVersion("u"));
  EXPECT_TRUE(h.setBoardVersion("v"));
  EXPECT_FALSE(h.setBoardVersion("v"));
  EXPECT_EQ("b", h.buildVersion);
}

// One entry for each kind of state file, shared by the replacement test and the full disk test. A
// new kind of file should be added here to get both checks.
std::vector<Writer> StateFiles::writers() {
  using O = LGCP::TermCounterOwner;
  auto phone = [](MonitoringDataHolder& h) {
    LGCP::EmPhoneInfo info;
    auto& p = info.select_phoneStatus();
    p.set_id(2);
    // Only the id and the panel text are set, so the file has two empty lines for the other texts
    // and five zeros for the states.
    p.set_panelSV({'p'});
    h.setEmPhoneInfo(info);
  };
  auto board3 = [](MonitoringDataHolder& h) {
    // The same report serves as first and second write: a board file is written again even if
    // nothing in the record changed.
    h.setBoardStatus(board(3, "long version text", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::isdn));
  };
  auto router = [](MonitoringDataHolder& h) { h.setTermCounter(counter(O::router, 7)); };
  auto snmp = [](MonitoringDataHolder& h) { h.setSnmpCommands(setNamed("a", "b", 2, "value")); };
  return {
      {"/var/monitoring/dip", [](MonitoringDataHolder& h) { h.setDipValue(123); },
       [](MonitoringDataHolder& h) { h.setDipValue(5); }, "123", "5"},
      {"/var/monitoring/powerstatus",
       [](MonitoringDataHolder& h) { h.setPowerStatus(LGCP::POWERStatus(LGCP::POWERStatus::standby)); },
       [](MonitoringDataHolder& h) { h.setPowerStatus(LGCP::POWERStatus(LGCP::POWERStatus::main)); }, "1", "2"},
      {"/var/monitoring/config_version", [](MonitoringDataHolder& h) { h.setConfigVersion(1, 2); },
       [](MonitoringDataHolder& h) { h.setConfigVersion(0x2A, 0x1F4); }, "00000001-0000000000000002",
       "0000002a-00000000000001f4"},
      {"/var/monitoring/controller/10.1.1.1/status",
       [](MonitoringDataHolder& h) {
         h.setControllerStatus(controller("10.1.1.1", 0, HSP::ControllerStatus::ok));
       },
       [](MonitoringDataHolder& h) {
         // Another status than in the first write, because an unchanged controller entry leaves
         // its file alone.
         h.setControllerStatus(controller("10.1.1.1", 0, HSP::ControllerStatus::active));
       },
       "1", "2"},
      {"/var/monitoring/board3", board3, board3, "3\nlong version text\n1\n", "3\nlong version text\n1\n"},
      {"/var/monitoring/emphone2", phone, phone, "p\n\n\n0\n0\n0\n0\n0\n", "p\n\n\n0\n0\n0\n0\n0\n"},
      {"/var/monitoring/term_cnts/router", router, router, "7", "7"},
      {"/var/monitoring/a/2/b", snmp, snmp, "value", "value"},
  };
}

// A reader of a state file gets the old file or the new one, never one that
// is being written: the file a name gives is never opened for writing again
// (no open, no write on its inode), the new content arrives whole under
// the name, and no temporary file stays behind.
TEST_F(StateFiles, FilesAreReplacedWhole) {
  for (Writer const& w : writers()) {
    SCOPED_TRACE(w.path);
    MonitoringDataHolder& h = holder();
    w.first(h);
    ASSERT_EQ(w.firstText, read(w.path));
    std::string const folder = host(w.path).substr(0, host(w.path).rfind('/'));
    // Counted once the file exists, so a temporary file left in the folder would raise the number
    // after the second write.
    std::size_t const entries = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    ino_t const before = inode(w.path);
    // Set on the inode of the first file; any later open for writing or write to it would be
    // counted.
    InodeWatch watch(host(w.path));
    // Without a working watch the count of 0 below would prove nothing.
    ASSERT_TRUE(watch.watched());
    LogCapture log;
    w.second(h);
    EXPECT_EQ(0, watch.writes());
    EXPECT_EQ(w.secondText, read(w.path));
    // The new file was made while the old one still existed, so the two can't have the same inode.
    EXPECT_NE(before, inode(w.path));
    EXPECT_EQ(entries, std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())));
    EXPECT_EQ("", log.text());
  }
}

// A write that fails when its bytes go out (a full disk, here a file size
// limit of 0) leaves the old file as it was, says so in one line, and the
// value is written again at the next probe or report once the fault is gone.
TEST_F(StateFiles, FullDiskLeavesTheOldFileAndTheValueIsWrittenAgain) {
  for (Writer const& w : writers()) {
    SCOPED_TRACE(w.path);
    MonitoringDataHolder& h = holder();
    w.first(h);
    ASSERT_EQ(w.firstText, read(w.path));
    LogCapture log;
    {
      // The fault covers the second write only; it ends with this block, before the value is
      // written again.
      FullDisk full;
      w.second(h);
    }
    // The message names the state file, not the temporary one. EFBIG is the error of a write
    // beyond the file size limit.
    EXPECT_EQ("FAIL create temporary file <" + std::string(w.path) + "> with code=" + std::to_string(EFBIG) + "\n",
              log.text());
    EXPECT_EQ(w.firstText, read(w.path));
    // The next probe or report, with the same value.
    w.second(h);
    // For a scalar the holder already had this value in memory, so the write comes from
    // remembering the failure and not from a change.
    EXPECT_EQ(w.secondText, read(w.path));
    std::string const text = log.text();
    // Still the one line of the failure: the successful repeat adds nothing to the log.
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
    // The next writer gets a newly started holder, so no value of this round can make its first
    // write a repeat.
    holder_.reset();
  }
}

// The folders made at start are made again when a write finds them gone;
// a folder that is a file meanwhile fails the write with one line, and the
// value is written once the folder can be made again.
TEST_F(StateFiles, FoldersGoneAreMadeAgain) {
  MonitoringDataHolder& h = holder();
  h.setDipValue(1);
  ::nftw(host("/var/monitoring").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  LogCapture log;
  // The whole tree is gone at this point. The write has to make the folder again before it can put
  // the file there.
  h.setDipValue(2);
  EXPECT_EQ("2", read("/var/monitoring/dip"));
  // The counter folder comes back too, although the DIP file doesn't need it: the start-up folders
  // are made again together.
  EXPECT_TRUE(fs::is_directory(host("/var/monitoring/term_cnts")));
  ::rmdir(host("/var/monitoring/term_cnts").c_str());
  h.setTermCounter(counter(LGCP::TermCounterOwner::router, 4));
  EXPECT_EQ("4", read("/var/monitoring/term_cnts/router"));
  // Stored first with another status, so that the "ok" further down is a change and its file is
  // written.
  h.setControllerStatus(controller("10.1.1.1", 0, HSP::ControllerStatus::notrun));
  ::nftw(host("/var/monitoring").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  h.setSnmpCommands(setNamed("s", "n", 1, "v"));
  EXPECT_EQ("v", read("/var/monitoring/s/1/n"));
  ::nftw(host("/var/monitoring").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  h.setControllerStatus(controller("10.1.1.1", 0, HSP::ControllerStatus::ok));
  EXPECT_EQ("1", read("/var/monitoring/controller/10.1.1.1/status"));
  // Making lost folders again is no failure, so nothing has been logged so far.
  EXPECT_EQ("", log.text());

  ::nftw(host("/var/monitoring").c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  // A plain file where the folder belongs: it can't be made again, and paths through it fail with
  // ENOTDIR.
  writeFile("/var/monitoring", "not a folder");
  // Returns true although the file could not be written, because the value in memory did change.
  EXPECT_TRUE(h.setPowerStatus(LGCP::POWERStatus(LGCP::POWERStatus::main)));
  EXPECT_EQ("FAIL create temporary file </var/monitoring/powerstatus> with code=" + std::to_string(ENOTDIR) + "\n",
            log.text());
  ::unlink(host("/var/monitoring").c_str());
  // The next probe: the same value, no change, but written.
  EXPECT_FALSE(h.setPowerStatus(LGCP::POWERStatus(LGCP::POWERStatus::main)));
  EXPECT_EQ("2", read("/var/monitoring/powerstatus"));
  EXPECT_TRUE(fs::is_directory(host("/var/monitoring/term_cnts")));
}

TEST_F(StateFiles, BoardRecordsAndTheirFiles) {
  MonitoringDataHolder& h = holder();
  h.setBoardStatus(board(4, "1.2", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs));
  // The lines are status, version and type: ready is 3, fxs is 2.
  EXPECT_EQ("3\n1.2\n2\n", read("/var/monitoring/board4"));
  h.setBoardStatus(board(3, "a", LGCP::ExtBoardStatus::none, LGCP::ExtBoardType::unknown));
  h.setBoardStatus(board(3, std::string("b\0c", 3), LGCP::ExtBoardStatus::waitResources, LGCP::ExtBoardType::e0));
  // Eight bytes with the zero byte inside: the file keeps the version whole, whereas the SNMP text
  // is cut at that byte.
  EXPECT_EQ(std::string("1\nb\0c\n4\n", 8), read("/var/monitoring/board3"));
  // Three reports but two records: the second report for position 3 replaced the first. The order
  // is that of first arrival, so position 4 stays in front.
  ASSERT_EQ(2u, h.boards.size());
  EXPECT_EQ(4, h.boards.front().get_position().getValue());
  EXPECT_EQ(std::string("b\0c", 3), std::string(h.boards.back().get_version()));
  EXPECT_EQ(LGCP::ExtBoardType::e0, h.boards.back().get_type().getValue());

  LGCP::BoardInfo channel;
  // A channel report is another alternative of the same type; it makes neither a record nor a
  // file.
  channel.select_boardChannelStatus().set_position(7);
  h.setBoardStatus(channel);
  EXPECT_EQ(2u, h.boards.size());
  EXPECT_FALSE(exists("/var/monitoring/board7"));
}

TEST_F(StateFiles, EmPhoneRecordsAndTheirFiles) {
  MonitoringDataHolder& h = holder();
  LGCP::EmPhoneInfo info;
  auto& p = info.select_phoneStatus();
  p.set_id(-1);
  p.set_panelSV({'p', '1'});
  p.set_ctrlSV({'c'});
  p.set_fpgaSV({});
  p.set_status(LGCP::EmPhoneStatus::ready);
  p.set_powerStatus(LGCP::POWERStatus::both);
  p.set_mode(LGCP::EmPhoneMode::sleep);
  p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
  p.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
  h.setEmPhoneInfo(info);
  // Three text lines, the empty one for the fpga text, then status 2, power 3, mode 2, hook 1 and
  // base 2. The id goes into the name as it is, so -1 gives "emphone-1".
  EXPECT_EQ("p1\nc\n\n2\n3\n2\n1\n2\n", read("/var/monitoring/emphone-1"));
  p.set_mode(LGCP::EmPhoneMode::active);
  h.setEmPhoneInfo(info);
  // The second report has the same id, so it updates the record instead of adding one.
  ASSERT_EQ(1u, h.emPhones.size());
  EXPECT_EQ(LGCP::EmPhoneMode::active, h.emPhones.front().get_mode().getValue());

  LGCP::EmPhoneInfo channel;
  channel.select_phoneChannelStatus().set_phoneId(5);
  h.setEmPhoneInfo(channel);
  // The phone channel report is ignored, just like the board channel report.
  EXPECT_EQ(1u, h.emPhones.size());
}

TEST_F(StateFiles, TermCountersMergeByOwnerAndId) {
  MonitoringDataHolder& h = holder();
  using O = LGCP::TermCounterOwner;
  // The repeated router counter and the repeated counter of board 1 must update their entries; the
  // others are new.
  h.setTermCounter(counter(O::router, 5));
  h.setTermCounter(counter(O::router, 7));
  h.setTermCounter(counter(O::controller, 8));
  h.setTermCounter(counter(O::server, 9));
  h.setTermCounter(counter(O::extBoard, 11, 1, true));
  h.setTermCounter(counter(O::extBoard, 12, 2, true));
  h.setTermCounter(counter(O::extBoard, 13, 1, true));
  h.setTermCounter(counter(O::none, 14));
  EXPECT_EQ("7", read("/var/monitoring/term_cnts/router"));
  EXPECT_EQ("8", read("/var/monitoring/term_cnts/controller"));
  EXPECT_EQ("9", read("/var/monitoring/term_cnts/server"));
  EXPECT_EQ("13", read("/var/monitoring/term_cnts/board1"));
  EXPECT_EQ("12", read("/var/monitoring/term_cnts/board2"));

  std::vector<std::string> held;
  // Written as owner/ownerId=count, with "-" for an absent id.
  for (auto const& c : h.termCounters)
    held.push_back(std::to_string(c.get_owner().getValue()) + "/" +
                   (c.has_ownerId() ? std::to_string(c.get_ownerId().getValue()) : "-") + "=" +
                   std::to_string(c.get_cnt().getValue()));
  // Entries keep the place of their first report: board 1 went from 11 to 13 but still stands
  // before board 2. The entry without an owner is kept, though it has no file.
  EXPECT_EQ((std::vector<std::string>{"1/-=7", "2/-=8", "3/-=9", "4/1=13", "4/2=12", "0/-=14"}), held);

  // Without ownerId: no file, and appended rather than taken by an entry
  // that has one.
  h.setTermCounter(counter(O::extBoard, 20));
  // Six entries before, seven now. Board 1 still has 13 in its file, so the counter without an id
  // did not reach it.
  EXPECT_EQ(7u, h.termCounters.size());
  EXPECT_EQ(20, h.termCounters.back().get_cnt().getValue());
  EXPECT_EQ("13", read("/var/monitoring/term_cnts/board1"));
}

TEST_F(StateFiles, ControllerStatusFilesAndTheSelfLink) {
  MonitoringDataHolder& h = holder();
  // The holder takes its own address from the installed interface query when it is built, with
  // port 0.
  EXPECT_EQ(std::string(kSelf) + ":0", h.selfAddress.GetString());
  using S = HSP::ControllerStatus;
  std::string const selfDir = std::string("/var/monitoring/controller/") + kSelf;

  // False although the status is new: the result is true only when the status of the own address
  // changed. The file is written in both cases.
  EXPECT_FALSE(h.setControllerStatus(controller("10.1.1.1", 5000, S::notrun)));
  EXPECT_EQ("5", read("/var/monitoring/controller/10.1.1.1/status"));
  EXPECT_FALSE(exists("/var/monitoring/controller/self"));

  EXPECT_TRUE(h.setControllerStatus(controller(kSelf, 0, S::ok)));
  EXPECT_EQ(S::ok, h.selfStatus.getValue());
  EXPECT_EQ("1", read(selfDir + "/status"));
  // The link holds the full host path with the scratch root, not the program's path.
  EXPECT_EQ(host(selfDir), link("/var/monitoring/controller/self"));

  // Unchanged entry: no file, but the own status is stored all the same.
  h.selfStatus = S::unknown;
  ino_t before = inode(selfDir + "/status");
  EXPECT_FALSE(h.setControllerStatus(controller(kSelf, 0, S::ok)));
  EXPECT_EQ(S::ok, h.selfStatus.getValue());
  // The same inode, so the unchanged report did not replace the file.
  EXPECT_EQ(before, inode(selfDir + "/status"));

  // A port in the text: another entry, never the own address, same file.
  EXPECT_FALSE(h.setControllerStatus(controller(std::string(kSelf) + ":7", 0, S::active)));
  EXPECT_EQ(S::ok, h.selfStatus.getValue());
  // The folder name is the address without its port, so this entry writes into the same file as
  // the own address.
  EXPECT_EQ("2", read(selfDir + "/status"));
  // The port field separates entries, but the own-address test looks at the
  // text alone: a new entry for the own address.
  EXPECT_TRUE(h.setControllerStatus(controller(kSelf, 20000, S::standby)));
  EXPECT_EQ("3", read(selfDir + "/status"));
  EXPECT_EQ(S::standby, h.selfStatus.getValue());
  // The remote controller and three for the own address: port 0, ":7" in the text, and port 20000.
  EXPECT_EQ(4u, h.controllers.size());

  // Not a dotted quad: address 0.0.0.0.
  h.setControllerStatus(controller("nonsense", 0, S::notconnection));
  EXPECT_EQ("4", read("/var/monitoring/controller/0.0.0.0/status"));
}

// A link left by an earlier run with another own address is replaced, both
// when the own directory is new and when it was left too.
TEST_F(StateFiles, StaleSelfLinkIsReplaced) {
  // The order matters: the first round makes the own folder, so the case where it is new has to
  // come first.
  for (bool ownDirLeft : {false, true}) {
    SCOPED_TRACE(ownDirLeft ? "own directory left" : "own directory new");
    // Ends the holder of the round before, so that holder() below is a new start that meets the
    // leftovers.
    holder_.reset();
    makeDir("/var/monitoring");
    makeDir("/var/monitoring/controller");
    makeDir("/var/monitoring/controller/10.9.9.9");
    if (ownDirLeft) makeDir(std::string("/var/monitoring/controller/") + kSelf);
    ::unlink(host("/var/monitoring/controller/self").c_str());
    // The link lies inside the controller folder, which is not empty. The clearing at start
    // therefore leaves it, and the status report has to replace it.
    ASSERT_EQ(0, ::symlink(host("/var/monitoring/controller/10.9.9.9").c_str(),
                           host("/var/monitoring/controller/self").c_str()));
    LogCapture log;
    EXPECT_TRUE(holder().setControllerStatus(controller(kSelf, 0, HSP::ControllerStatus::active)));
    EXPECT_EQ(host(std::string("/var/monitoring/controller/") + kSelf), link("/var/monitoring/controller/self"));
    EXPECT_EQ(std::string::npos, log.text().find("FAIL")) << log.text();
  }
}

TEST_F(StateFiles, NoPrivateAddressMeansLoopback) {
  // Goes on top of the fixture's query and is declared before the holder, so it is still installed
  // while the holder is built and used.
  OneAddress none("");
  MonitoringDataHolder h;
  EXPECT_EQ("127.0.0.1:0", h.selfAddress.GetString());
  // Loopback now counts as the own address, so a report for it makes the self link.
  h.setControllerStatus(controller("127.0.0.1", 0, HSP::ControllerStatus::notrun));
  EXPECT_EQ(host("/var/monitoring/controller/127.0.0.1"), link("/var/monitoring/controller/self"));
}

TEST_F(StateFiles, ClearControllerFilesRemovesOnlyBoardFiles) {
  MonitoringDataHolder& h = holder();
  h.setBoardStatus(board(1, "x", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::isdn));
  h.setBoardStatus(board(2, "y", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::isdn));
  // A counter file also named board1, but in term_cnts: the removal must not reach into that
  // folder.
  h.setTermCounter(counter(LGCP::TermCounterOwner::extBoard, 3, 1, true));
  LGCP::EmPhoneInfo phone;
  phone.select_phoneStatus().set_id(2);
  h.setEmPhoneInfo(phone);
  h.setDipValue(1);
  // The lines about removed files are looked for below, so the monitoring trace is turned on.
  traces.monitoring = true;
  LogCapture log;
  h.ClearControllerFiles();
  EXPECT_FALSE(exists("/var/monitoring/board1"));
  EXPECT_FALSE(exists("/var/monitoring/board2"));
  EXPECT_TRUE(h.boards.empty());
  EXPECT_TRUE(exists("/var/monitoring/emphone2"));
  EXPECT_TRUE(exists("/var/monitoring/term_cnts/board1"));
  EXPECT_TRUE(exists("/var/monitoring/dip"));
  EXPECT_NE(std::string::npos, log.text().find("remove monitoring info: board1\n"));
  EXPECT_NE(std::string::npos, log.text().find("remove monitoring info: board2\n"));
}

TEST_F(StateFiles, FileThatCannotBeWrittenIsReportedAndTheValueKept) {
  MonitoringDataHolder& h = holder();
  // A folder under the name of the file makes replacing it fail with EISDIR. It is made after the
  // holder, because the start would remove an empty folder.
  makeDir("/var/monitoring/dip");
  makeDir("/var/monitoring/board6");
  makeDir("/var/monitoring/emphone6");
  LogCapture log;
  EXPECT_TRUE(h.setDipValue(4));
  EXPECT_EQ(4, h.dip);
  h.setBoardStatus(board(6, "v", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::ffe));
  LGCP::EmPhoneInfo phone;
  phone.select_phoneStatus().set_id(6);
  h.setEmPhoneInfo(phone);
  std::string const eisdir = std::to_string(EISDIR);
  // One line for each failed write, in the order of the calls; one failure doesn't stop the next
  // writer.
  EXPECT_EQ("FAIL create temporary file </var/monitoring/dip> with code=" + eisdir + "\n" +
                "FAIL create temporary file </var/monitoring/board6> with code=" + eisdir + "\n" +
                "FAIL create temporary file </var/monitoring/emphone6> with code=" + eisdir + "\n",
            log.text());
  // The records stay, so a reconnecting agent still gets them.
  ASSERT_EQ(1u, h.boards.size());
  EXPECT_EQ(6, h.boards.front().get_position().getValue());
  ASSERT_EQ(1u, h.emPhones.size());
}

TEST_F(StateFiles, SnmpSetValuesAreMergedAndWritten) {
  MonitoringDataHolder& h = holder();
  h.setSnmpCommands(setNamed("a", "b", 2, "1", 10));
  h.setSnmpCommands(setNamed("a", "b", 2, "3", 11));
  // The index is part of the identity, and a negative one is taken as it is: a second value in its
  // own folder "-1".
  h.setSnmpCommands(setNamed("a", "b", -1, "4", 12));
  EXPECT_EQ("3", read("/var/monitoring/a/2/b"));
  EXPECT_EQ("4", read("/var/monitoring/a/-1/b"));
  // A reference to the live list, so the size checks further down see the oid values as well.
  auto const& stored = h.snmpCommands.get_commands();
  ASSERT_EQ(2u, stored.size());
  EXPECT_EQ("3", std::string(stored[0].get_value()));
  // The second command brought 11, but the merge takes only the value and keeps the stored 10.
  EXPECT_EQ(10, stored[0].get_uniq().getValue());
  EXPECT_EQ("4", h.lastSetValue);

  MON::SnmpSetCommands byOid;
  MON::SnmpSetCommand c;
  c.get_id().set_oid("1.3.6.1.2");
  c.set_value("x");
  byOid.get_commands().push_back(c);
  h.setSnmpCommands(byOid);
  c.set_value("y");
  byOid.get_commands()[0] = c;
  h.setSnmpCommands(byOid);
  // Two named values and one oid: the second oid command replaced "x" and added nothing.
  ASSERT_EQ(3u, stored.size());
  EXPECT_EQ("y", std::string(stored[2].get_value()));
}

// Section and name come from the controller link: anything but a plain file
// name is refused for the file, while the value is still kept.
TEST_F(StateFiles, UnsafeSnmpSetNamesWriteNoFile) {
  struct Case {
    // Tried as section and as name: empty, ".", "..", a text with a slash, one with a zero byte,
    // and one of 256 characters.
    std::string section;
    std::string name;
  };
  Case const cases[] = {
      {"", "n"},        {"s", ""},         {".", "n"},         {"s", "."},
      {"..", "n"},      {"s", ".."},       {"../..", "n"},     {"s", "../../escape"},
      {"/tmp", "n"},    {"s", "a/b"},      {std::string("x\0y", 3), "n"},
      {"s", std::string("n\0", 2)},        {std::string(256, 's'), "n"},
      {"s", std::string(256, 'n')},
  };
  MonitoringDataHolder& h = holder();
  unsigned count = 0;
  for (Case const& c : cases) {
    LogCapture log;
    h.setSnmpCommands(setNamed(c.section, c.name, 2, "v" + std::to_string(count)));
    ++count;
    EXPECT_NE(std::string::npos, log.text().find("FAIL refuse monitoring file <")) << c.section << " " << c.name;
    // Some of the refused names contain a zero byte; it must not reach the log as it is.
    EXPECT_EQ(std::string::npos, log.text().find('\0'));
    // The identities all differ, so each refused name still adds one stored value.
    EXPECT_EQ(count, h.snmpCommands.get_commands().size());
  }
  // Nothing but the start-up directories under the monitoring folder, and
  // nothing beside it.
  EXPECT_FALSE(exists("/var/2"));
  // These two are where the sections ".." and "../.." would have led, with the index 2 as folder
  // name.
  EXPECT_FALSE(exists("/2"));
  // A refused name doesn't leave the folder of its valid section behind either.
  EXPECT_FALSE(exists("/var/monitoring/s"));
  EXPECT_FALSE(exists("/var/escape"));

  // The longest file name is fine.
  h.setSnmpCommands(setNamed(std::string(255, 's'), std::string(255, 'n'), 1, "ok"));
  // 255 bytes is the longest single name on common Linux file systems; the cases with 256 were
  // refused above.
  EXPECT_EQ("ok", read("/var/monitoring/" + std::string(255, 's') + "/1/" + std::string(255, 'n')));
}

TEST_F(StateFiles, DisplayDispatchesEachAlternative) {
  MonitoringDataHolder& h = holder();
  LGCP::DisplayParams p;
  p.set_board(board(5, "v", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::isdn));
  h.setDisplayStatus(p);
  EXPECT_EQ("3\nv\n1\n", read("/var/monitoring/board5"));

  LGCP::DisplayParams receivers;
  auto& list = receivers.select_snmpTrapReceivers();
  list.push_back(ASN1::IA5String("10.0.0.1"));
  list.push_back(ASN1::IA5String("10.0.0.2:162"));
  h.setDisplayStatus(receivers);
  // The receivers keep their order, and a port in the text stays part of it.
  EXPECT_EQ((std::list<std::string>{"10.0.0.1", "10.0.0.2:162"}), h.trapReceivers);

  LGCP::DisplayParams c;
  c.set_controller(controller("10.2.2.2", 0, HSP::ControllerStatus::standby));
  h.setDisplayStatus(c);
  EXPECT_EQ("3", read("/var/monitoring/controller/10.2.2.2/status"));

  LGCP::DisplayParams t;
  t.set_termCounter(counter(LGCP::TermCounterOwner::server, 6));
  h.setDisplayStatus(t);
  EXPECT_EQ("6", read("/var/monitoring/term_cnts/server"));

  LGCP::DisplayParams s;
  s.set_snmp_set(setNamed("sec", "nm", 0, "val"));
  h.setDisplayStatus(s);
  EXPECT_EQ("val", read("/var/monitoring/sec/0/nm"));

  LGCP::DisplayParams f;
  f.select_framer().set_e1(1);
  h.setDisplayStatus(f);
  // The framer alternative is accepted without effect here: the one board from the first report is
  // still the only one.
  EXPECT_EQ(1u, h.boards.size());
}

TEST_F(StateFiles, TraceLinesUnderTheMonitoringSwitch) {
  MonitoringDataHolder& h = holder();
  traces.monitoring = true;
  LogCapture log;
  h.setControllerStatus(controller("10.3.3.3", 0, HSP::ControllerStatus::notrun));
  LGCP::DisplayParams::snmpTrapReceivers::value_type list;
  h.setSnmpTrapReceivers(list);
  // Found at position 0, so nothing was logged before these lines; what follows "Trap receivers:"
  // is left open.
  EXPECT_EQ(0u, log.text().find("New controller 10.3.3.3 status - notrun\nTrap receivers:")) << log.text();
}

TEST_F(StateFiles, FindsFramerPortsAndInterfacesAtStart) {
  makeDir("/proc");
  makeDir("/proc/driver");
  makeDir("/proc/driver/hdlc");
  makeDir("/proc/driver/hdlc/peb22554");
  writeFile("/proc/driver/hdlc/peb22554/0", "");
  writeFile("/proc/driver/hdlc/peb22554/2", "");
  // The port files must be there first, since the holder looks for them once, in its constructor.
  MonitoringDataHolder& h = holder();
  ASSERT_EQ(2u, h.framers.size());
  // The index is the port number plus one: port 0 gives 1 and port 2 gives 3. Port 1 has no file
  // and so no entry.
  EXPECT_EQ(1, h.framers.front().index);
  EXPECT_EQ("/proc/driver/hdlc/peb22554/0", h.framers.front().path);
  EXPECT_EQ(3, h.framers.back().index);
  EXPECT_EQ("/proc/driver/hdlc/peb22554/2", h.framers.back().path);

  // The interface list comes from the real system, not from the query installed by the fixture, so
  // the test compares with the loopback of the machine it runs on.
  unsigned lo = if_nametoindex("lo");
  ASSERT_TRUE(lo != 0 && lo <= 15 && !h.netIfs.empty()) << "no packet socket or loopback";
  bool found = false;
  int last = -1;
  for (auto const& n : h.netIfs) {
    // Strictly rising from -1, so the list is sorted by index and has no index twice.
    EXPECT_LT(last, n.ifIndex);
    last = n.ifIndex;
    if (n.name == "lo") found = static_cast<unsigned>(n.ifIndex) == lo;
  }
  EXPECT_TRUE(found);
}

}  // namespace
