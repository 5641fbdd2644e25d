// The local-socket forms of the control transport (Control::AcceptorUnix,
// Control::ConnectorUnix) on real sockets in a scratch folder and the real
// loop with the manual clock, and the acceptor's pause when accept runs out
// of descriptors.
#include "control/UnixTransport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/control/ControlLoop.h"
#include "testing/DescriptorFill.h"

namespace {

using namespace ctltest;
using State = Control::Service::State;

class UnixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/molvane-unix-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Notes the loop time of each socket made through this hook. A lambda without captures can't
    // reach the fixture object, so attempts is static and has to be emptied for each test.
    Control::socketCalls.socket = [](int d, int t, int p) {
      attempts.push_back(WarpLoop::now());
      return ::socket(d, t, p);
    };
    attempts.clear();
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so a test that leaves a file under a new name must add
    // that name here. Unlinking a name that was not created just fails.
    for (char const* name : {"/server", "/client", "/stale-client"}) unlink((dir + name).c_str());
    rmdir(dir.c_str());
  }

  static inline std::vector<uint32_t> attempts;

  WarpLoop loop;
  Output output;
  std::string dir;
  Recorder server, client;
};

bool exists(std::string const& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(UnixTest, AcceptorAndConnectorMakeOneLinkAndReconnectAfterALoss) {
  std::string path = dir + "/server";
  std::string own = dir + "/client";
  {
    // A socket file left behind by an earlier run.
    Fd stale(socket(AF_UNIX, SOCK_STREAM, 0));
    // bind creates the file and closing the socket leaves it there. A plain second bind to the
    // path would fail with EADDRINUSE, which Activate has to get past.
    sockaddr_un a = Control::UnixAddress(path);
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ASSERT_TRUE(exists(path));
  Control::AcceptorUnix acceptor(path);
  acceptor.Bind(&server);
  EXPECT_TRUE(acceptor.Activate());
  EXPECT_TRUE(acceptor.listening_socket());
  EXPECT_EQ(output.err(), "");

  Control::ConnectorUnix connector(path, own);
  connector.Bind(&client);
  // A local connect completes once the listener's queue takes it, so the client side is up before
  // the loop runs. The server side has to accept first, hence the wait below.
  EXPECT_TRUE(connector.Activate());
  EXPECT_EQ(output.log(), "connected to " + path + "\n");
  EXPECT_EQ(client.connects, 1);
  EXPECT_EQ(connector.peer(), path);
  ASSERT_TRUE(loop.until([&] { return server.connects == 1; }, 100));
  EXPECT_EQ(output.out(), "new connection from " + own + "\n");
  // The acceptor knows its peer by the path the connector bound before connecting.
  EXPECT_EQ(acceptor.peer(), own);

  connector.Send("up", 2);
  ASSERT_TRUE(loop.until([&] { return server.messages.size() == 1; }, 100));
  EXPECT_EQ(server.messages[0], "up");
  acceptor.Send("down", 4);
  ASSERT_TRUE(loop.until([&] { return client.messages.size() == 1; }, 100));
  EXPECT_EQ(client.messages[0], "down");

  // A second peer, with no path of its own, is turned away.
  Fd other(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a = Control::UnixAddress(path);
  // This succeeds although the link is taken: the kernel queues the connection, and the refusal
  // comes only after accept. With no path bound, the name in the message is empty.
  ASSERT_EQ(connect(other.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(loop.until([&] { return !output.err().empty(); }, 100));
  EXPECT_EQ(output.err(), "refuse connection from \n");
  EXPECT_TRUE(closedByOtherSide(other));

  // The acceptor drops the link: both sides learn it, the connector comes
  // back 10 s later.
  output.clear();
  uint32_t lost = 0;
  // Clearing here leaves only sockets made after the loss, so attempts[0] is the first try to
  // reconnect.
  client.onDisconnect = [&] {
    lost = WarpLoop::now();
    attempts.clear();
  };
  acceptor.Disconnect();
  ASSERT_TRUE(loop.until([&] { return client.disconnects == 1 && server.disconnects == 1; }, 100));
  // Each side names its peer, so the acceptor's line carries the connector's path, and it comes
  // first.
  EXPECT_EQ(output.err(), "control connection " + own + " closed.\ncontrol connection " + path + " closed.\n");
  ASSERT_TRUE(loop.until([&] { return server.connects == 2; }, 11000));
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0] - lost, 10000u);
  EXPECT_EQ(client.connects, 2);

  connector.Deactivate();
  acceptor.Deactivate();
  EXPECT_TRUE(exists(path));  // the socket file stays
}

TEST_F(UnixTest, ConnectorWhoseServerIsNotListeningRetriesOnTheFixedSchedule) {
  std::string path = dir + "/server";
  Control::ConnectorUnix connector(path);
  uint32_t start = WarpLoop::now();
  connector.Activate();
  // Eight tries a second apart reach 7000 and two more, 20000 apart, reach 47000. The extra 1
  // carries the clock just past the last, far short of a next one at 67000.
  loop.advance(7000 + 2 * 20000 + 1);
  std::vector<uint32_t> got;
  for (uint32_t t : attempts) got.push_back(t - start);
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 27000, 47000}));
  std::string line = "can't connect to " + path + " : " + strerror(ENOENT) + "\n";
  EXPECT_EQ(count(output.err(), line), got.size());
  // The count alone would let other text through; the equal total length shows that err holds
  // these ten lines and nothing else.
  EXPECT_EQ(output.err().size(), line.size() * got.size());
  EXPECT_EQ(connector.state(), State::Connecting);
}

TEST_F(UnixTest, ConnectorWithAnOwnPathThatCannotBeBoundStillConnects) {
  std::string path = dir + "/server";
  Control::AcceptorUnix acceptor(path);
  acceptor.Bind(&server);
  acceptor.Activate();
  // The folder in between does not exist, so bind fails with ENOENT and the connector goes on
  // unbound. The acceptor has no link yet and takes the nameless peer, unlike the second one in
  // the first test.
  std::string own = dir + "/missing/client";
  Control::ConnectorUnix connector(path, own);
  connector.Bind(&client);
  connector.Activate();
  EXPECT_EQ(output.err(), "can't bind to domain socket '" + own + "': \"" + strerror(ENOENT) + "\n");
  EXPECT_EQ(client.connects, 1);
  ASSERT_TRUE(loop.until([&] { return server.connects == 1; }, 100));
  EXPECT_EQ(output.out(), "new connection from \n");
}

// Under the sanitizers a full descriptor table is no test: their own checks
// need free descriptors and report false faults without them.
#ifndef MOLVANE_UNDER_SANITIZER
TEST_F(UnixTest, AcceptorOutOfDescriptorsPausesASecondAndThenTakesTheWaitingPeer) {
  std::string path = dir + "/server";
  Control::AcceptorUnix acceptor(path);
  acceptor.Bind(&server);
  acceptor.Activate();
  std::vector<uint32_t> polled;  // loop times at which the listener was polled
  loop.filter = [&](pollfd& p) {
    if (isListeningSocket(p.fd)) polled.push_back(WarpLoop::now());
  };
  // Connected before the table fills, because this end needs a descriptor as well. The connection
  // stays queued through the whole pause.
  Fd peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a = Control::UnixAddress(path);
  ASSERT_EQ(connect(peer.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  uint32_t failed = 0;
  {
    DescriptorFill fill;
    ASSERT_GT(fill.held(), 0u);
    loop.pass();
    failed = WarpLoop::now();
    EXPECT_TRUE(acceptor.accept_paused());
    // The waiting peer keeps the listener readable, so a listener still polled would add an entry
    // on each pass. A single entry shows it was left out.
    for (int i = 0; i < 200 && WarpLoop::now() - failed < 999; ++i) loop.pass();
    EXPECT_EQ(polled.size(), 1u);
  }
  ASSERT_TRUE(loop.until([&] { return server.connects == 1; }, 1000));
  // Unsigned subtraction gives the right span even if the 32-bit clock wraps in between.
  EXPECT_GE(WarpLoop::now() - failed, Control::AcceptBackOff::pause_ms);
  EXPECT_EQ(output.err(), "can't accept connection: " + std::string(strerror(EMFILE)) + "\n");
  EXPECT_FALSE(acceptor.accept_paused());
}
#endif

TEST_F(UnixTest, AddressesCutLongPaths) {
  std::string longPath(200, 'p');
  sockaddr_un a = Control::UnixAddress(longPath);
  EXPECT_EQ(a.sun_family, AF_UNIX);
  // sun_path holds 108 bytes, so 200 characters are cut to 107 plus the terminating zero. The
  // address length of 110 is the two bytes of sun_family and the full 108.
  EXPECT_EQ(strnlen(a.sun_path, sizeof a.sun_path), 107u);
  EXPECT_EQ(Control::unix_address_length, 110u);
}

}  // namespace
