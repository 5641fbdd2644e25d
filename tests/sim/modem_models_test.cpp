// The modem models: the DSP modem driver (enumeration, allocation per open
// file, the modem's terminal line under the sim root, the requests kept)
// and the generic-HDLC interfaces reached by interface requests on the
// daemon's own sockets, through the board and through the control socket.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "hardware/HdlcInterface.h"
#include "hardware/ModemDevice.h"
#include "sim/Board.h"
#include "sim/ControlCommands.h"
#include "sim/MctlModel.h"
#include "sim/NetIfModel.h"

namespace {

using Sim::MctlModel;
using Sim::NetIfModel;
using Reply = Sim::ControlCommands::Reply;

// Checks two kinds of model on a standard board, both reached through Driver::instance(). Modem
// requests go to descriptors opened on the modem driver's path, and the open file decides which
// modem they may touch. Interface requests go out on an ordinary socket, where the name in the
// record decides whether a model or the host answers. Paths are rooted in a new temporary
// directory, so the terminal lines are looked up there. run() gives commands to the same board,
// and readings() turns a model's logged requests into text for comparison.
class ModemModelsTest : public ::testing::Test {
 protected:
  ModemModelsTest() : board(Sim::Board::standard()), installed(board->install()), commands(*board) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/molvane-mdm-XXXXXX";
    root = ::mkdtemp(dir);
    Paths::setRoot(root);
  }
  ~ModemModelsTest() override {
    board.reset();
    Paths::setRoot("");
    std::string cmd = "rm -rf " + root;
    EXPECT_EQ(0, std::system(cmd.c_str()));
  }

  MctlModel& mctl() { return board->model<MctlModel>(MctlModel::kPath); }
  NetIfModel& interfaces() { return board->model<NetIfModel>(NetIfModel::kPath); }
  Reply run(const std::string& line) { return commands.execute(line); }
  std::vector<std::string> readings(Sim::DeviceModel& model) {
    std::vector<std::string> out;
    // Opens and closes are left out, so the positions the tests check count requests alone.
    for (Sim::Request const& r : model.requests(Sim::RequestKind::Ioctl)) out.push_back(model.reading(r));
    return out;
  }

  std::string root;
  std::unique_ptr<Sim::Board> board;
  Sim::Board::Installer installed;
  Sim::ControlCommands commands;
};

TEST_F(ModemModelsTest, ModemsAreEnumeratedAndHeldByTheirOpenFile) {
  ASSERT_TRUE(run("set /dev/mctl modems 2").ok);
  Driver& driver = Driver::instance();
  int fd = driver.Open(MctlModel::kPath, O_RDWR);
  ASSERT_GE(fd, 0);
  // The argument is a number put in the pointer itself, not an address. The result is the modem
  // after it: -1 gives 0, 0 gives 1, and 1, the last of two, gives ENODEV.
  EXPECT_EQ(0, driver.Ioctl(fd, Mdm::MDM_ENUM, reinterpret_cast<void*>(intptr_t{-1})));
  EXPECT_EQ(1, driver.Ioctl(fd, Mdm::MDM_ENUM, reinterpret_cast<void*>(intptr_t{0})));
  EXPECT_EQ(-1, driver.Ioctl(fd, Mdm::MDM_ENUM, reinterpret_cast<void*>(intptr_t{1})));
  EXPECT_EQ(ENODEV, errno);

  int a = driver.Open(MctlModel::kPath, O_RDONLY);
  int b = driver.Open(MctlModel::kPath, O_RDONLY);
  EXPECT_EQ(0, driver.Ioctl(a, Mdm::MDM_ALLOCATE, nullptr));
  EXPECT_EQ(0, driver.Ioctl(a, Mdm::MDM_ALLOCATE, nullptr)) << "the file keeps its modem";
  EXPECT_EQ(-1, driver.Ioctl(fd, Mdm::MDM_GET_TIMESLOT, nullptr)) << "no modem on this file";
  EXPECT_EQ(1, driver.Ioctl(b, Mdm::MDM_ALLOCATE, nullptr));
  // a and b hold both modems by now, so a third file gets EBUSY.
  EXPECT_EQ(-1, driver.Ioctl(fd, Mdm::MDM_ALLOCATE, nullptr));
  EXPECT_EQ(EBUSY, errno);
  // b was given modem 1, hence the first channel plus one.
  EXPECT_EQ(MctlModel::kDefaultFirstChannel + 1, driver.Ioctl(b, Mdm::MDM_GET_TIMESLOT, nullptr));

  // Setting up and starting a modem the file holds; another's is refused.
  Mdm::mdm_modem_arg ddm{1, static_cast<int32_t>(Mdm::kDdm8Bit)};
  Mdm::mdm_dmp_arg dmp{1, 7, 42};
  Mdm::mdm_modem_arg answer{1, -1};
  EXPECT_EQ(0, driver.Ioctl(b, Mdm::MDM_SET_DDM, &ddm));
  EXPECT_EQ(0, driver.Ioctl(b, Mdm::MDM_SET_DMP, &dmp));
  EXPECT_EQ(0, driver.Ioctl(b, Mdm::MDM_ANSWER, &answer));
  // The record names modem 1. b holds it and may start it; a holds modem 0, so the same record is
  // refused.
  EXPECT_EQ(-1, driver.Ioctl(a, Mdm::MDM_ANSWER, &answer));
  EXPECT_EQ(EINVAL, errno);
  Reply modem = run("get /dev/mctl modem 1");
  ASSERT_EQ(1u, modem.lines.size());
  EXPECT_EQ("answer ddm=2 dmp=7:42", modem.lines[0]);
  std::vector<std::string> seen = readings(mctl());
  EXPECT_EQ("MDM_ENUM after=-1", seen[0]);
  // Third from the end: the two MDM_ANSWER requests came after it, and the one refused to a is
  // logged as well.
  EXPECT_EQ("MDM_SET_DMP modem=1 offset=7 value=42", seen[seen.size() - 3]);

  // The terminal line: the board path leads to a terminal whose far end the
  // model holds.
  const MctlModel::Modem* m = mctl().modem(1);
  ASSERT_TRUE(m && m->master >= 0);
  std::string line = Paths::resolve(MctlModel::ttyPath(1));
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
  int tty = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0) << line;
  EXPECT_TRUE(::isatty(tty));
  // The newline completes a line, so the read below returns even when the terminal holds input
  // back until a line ends.
  ASSERT_EQ(3, ::write(m->master, "at\n", 3));
  char got[16] = {};
  EXPECT_GT(::read(tty, got, sizeof got), 0);
  EXPECT_EQ('a', got[0]);
  ::close(tty);

  // Closing the file frees the modem and takes its line away.
  driver.Close(b);
  // Modem 0 is still a's; just the one held through b was freed.
  EXPECT_EQ(std::vector<int>{0}, mctl().allocated());
  struct stat st;
  // lstat looks at the path itself, so a link left behind would be found even with its target
  // gone.
  EXPECT_NE(0, ::lstat(line.c_str(), &st));
  driver.Close(a);
  driver.Close(fd);
  EXPECT_TRUE(mctl().allocated().empty());
}

TEST_F(ModemModelsTest, InterfaceRequestsOfHdlcInterfacesReachTheModelAndOthersTheHost) {
  ASSERT_TRUE(run("set hdlc interfaces 2").ok);
  ASSERT_TRUE(run("set hdlc channel 1 77").ok);
  Driver& driver = Driver::instance();
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);

  ifreq request;
  std::memset(&request, 0, sizeof request);
  std::strcpy(request.ifr_name, "hdlc1");
  ASSERT_EQ(0, driver.Ioctl(sock, SIOCGIFINDEX, &request));
  // Interfaces are numbered from 0, so hdlc1 has the second index. The answer shares a union in
  // ifreq with the flags, so it must be read before the next request overwrites it.
  EXPECT_EQ(NetIfModel::kFirstIndex + 1, request.ifr_ifindex);
  ASSERT_EQ(0, driver.Ioctl(sock, SIOCGIFFLAGS, &request));
  // IFF_UP is in the mask but not in the expected value: the interface must be point-to-point and
  // not up.
  EXPECT_EQ(IFF_POINTOPOINT, request.ifr_flags & (IFF_POINTOPOINT | IFF_UP));

  uint8_t settings[HdlcIf::kIfaceSize] = {};
  // Four bytes are too few on purpose. The refusal writes the needed size into the record, so the
  // same record, sent again unchanged, succeeds.
  HdlcIf::setSettings(request, HdlcIf::WanSettings{HdlcIf::IF_GET_IFACE, 4, settings});
  EXPECT_EQ(-1, driver.Ioctl(sock, HdlcIf::kSIOCWANDEV, &request)) << "buffer too small";
  EXPECT_EQ(ENOBUFS, errno);
  EXPECT_EQ(HdlcIf::kIfaceSize, HdlcIf::settings(request).size);
  ASSERT_EQ(0, driver.Ioctl(sock, HdlcIf::kSIOCWANDEV, &request));
  uint32_t channel;
  // The channel set by command sits 12 bytes into the answer; memcpy reads it from the byte buffer
  // without relying on alignment.
  std::memcpy(&channel, settings + 12, sizeof channel);
  EXPECT_EQ(77u, channel);

  uint8_t ppp[HdlcIf::kProtoSize] = {};
  HdlcIf::setSettings(request, HdlcIf::WanSettings{HdlcIf::IF_PROTO_PPP, sizeof ppp, ppp});
  ASSERT_EQ(0, driver.Ioctl(sock, HdlcIf::kSIOCWANDEV, &request));
  EXPECT_EQ(std::vector<std::string>{"ppp"}, run("get hdlc protocol 1").lines);

  std::strcpy(request.ifr_name, "hdlc2");
  // Two interfaces means hdlc0 and hdlc1. The model still takes the request for hdlc2 and logs it,
  // but answers ENODEV.
  EXPECT_EQ(-1, driver.Ioctl(sock, SIOCGIFINDEX, &request));
  EXPECT_EQ(ENODEV, errno);

  // Not the board's: the host answers.
  std::strcpy(request.ifr_name, "lo");
  ASSERT_EQ(0, driver.Ioctl(sock, SIOCGIFFLAGS, &request));
  EXPECT_TRUE(request.ifr_flags & IFF_LOOPBACK);

  // The request for lo is missing because the host answered it. The sizes 4 and 128 are the two
  // tries with the one record.
  EXPECT_EQ((std::vector<std::string>{"hdlc1 SIOCGIFINDEX", "hdlc1 SIOCGIFFLAGS", "hdlc1 SIOCWANDEV IF_GET_IFACE size=4",
                                      "hdlc1 SIOCWANDEV IF_GET_IFACE size=128", "hdlc1 SIOCWANDEV IF_PROTO_PPP size=4",
                                      "hdlc2 SIOCGIFINDEX"}),
            readings(interfaces()));
  Reply log = run("log hdlc");
  // Six lines for six requests: the socket was opened directly, not through the driver, and leaves
  // no entry.
  ASSERT_EQ(6u, log.lines.size());
  EXPECT_NE(std::string::npos, log.lines[4].find("| hdlc1 SIOCWANDEV IF_PROTO_PPP size=4")) << log.lines[4];
  ::close(sock);
}

}  // namespace
