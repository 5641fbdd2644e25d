// The voice slots through the Slots service and a real controller link, on
// simulated transparent controller channels: the file player's phrase list,
// repeats, missing and empty files and destroy while playing; the network
// player and the recorder against a TCP peer on the loopback (streaming
// both ways, the peer closing, refusing or never answering, an address
// text that is none); the connection rules of players and recorders.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "sim/MccModel.h"
#include "slots/PlaySlot.h"
#include "slots/RecordSlot.h"
#include "slots/VoiceSlot.h"
#include "testing/HeldPort.h"
#include "testing/TcpPeer.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using namespace slottest::answers;
using Strings = std::vector<std::string>;

// Lets the tests see the factory's lists of players and recorders, which must be empty again once
// the slots are gone.
VoiceFactory* const factory = VoiceFactory::instance();

// The model belongs to the board environment and not to a fixture, so its records outlive a test.
// That is why the fixture and some cases clear them or put its state back.
Sim::MccModel& mcc() { return BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath); }


// The names are looked up below the voice directory when played, and a name without a file is
// allowed. A repeat of 1 or more is the number of rounds; zero or less plays on until the slot is
// destroyed or a round yields nothing.
LGCP::Command createFilePlayer(Strings const& names, int repeat) {
  auto* params = new LGCP::CreateParams(Create::voice);
  LGCP::PlayerParams_file& file = params->get_voice()->select_player().select_file();
  for (auto const& n : names) file.get_name().push_back(ASN1::IA5String(n));
  file.set_repeat(repeat);
  return LGCP::Command(Cmd::create, params);
}

// The address is passed as text without a check, so a test can also send one that does not parse.
// The id is what the player writes to the peer first, as four bytes.
LGCP::Command createNetworkPlayer(std::string const& iaddr, unsigned port, int id) {
  auto* params = new LGCP::CreateParams(Create::voice);
  LGCP::PlayerParams_network& network = params->get_voice()->select_player().select_network();
  network.get_host().set_iaddr(iaddr);
  network.get_host().set_port(port);
  network.set_id(id);
  return LGCP::Command(Cmd::create, params);
}

// The record alternative is the host address itself, with no id beside it, so the peer receives
// nothing but the recorded bytes.
LGCP::Command createRecorder(std::string const& iaddr, unsigned port) {
  auto* params = new LGCP::CreateParams(Create::voice);
  TERM::HostAddress& host = params->get_voice()->select_record();
  host.set_iaddr(iaddr);
  host.set_port(port);
  return LGCP::Command(Cmd::create, params);
}

// A loopback listener whose queue is full: a connect to it is never
// answered.
class SilentPeer {
 public:
  // No port is set before bind, so the system picks a free one and getsockname writes it back into
  // the address. The filling connects below use that same address, which is why they have to come
  // after it.
  SilentPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    // A backlog of 0 still lets some connections complete, and how many depends on the system. So
    // the queue is filled by trial, with at most 16 attempts, until one connect stays unanswered.
    for (int i = 0; i < 16 && !full; ++i) {
      // The socket must not block, or the connect that finds the queue full would hang the
      // constructor instead of being noticed by the poll.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int r = ::connect(c, reinterpret_cast<sockaddr*>(&a), len);
      (void)r;
      pollfd p{c, POLLOUT, 0};
      // A poll result of 0 means that the socket did not become writable within 100 ms, so the
      // connect is still waiting.
      full = ::poll(&p, 1, 100) == 0;
      // The sockets stay open until the destructor. Nobody accepts them, so they keep the queue
      // occupied.
      fillers_.push_back(c);
    }
  }
  ~SilentPeer() {
    for (int c : fillers_) ::close(c);
    ::close(listener_);
  }
  unsigned port = 0;
  // Stays false if all attempts were answered. Tests assert on it first, because a "never answers"
  // case would otherwise connect.
  bool full = false;

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
};


// The bytes repeat after 251 positions, so a lost, doubled or swapped stretch shows unless it is a
// multiple of that. With seed 'a' (97) the first bytes are 97, 104 and 111, and byte 36 is 97 +
// 252 % 251 = 98. Different seeds tell files and frames apart.
std::string pattern(size_t size, char seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
  return s;
}

class VoiceTest : public ::testing::Test {
 protected:
  // As in the daemon: a peer that goes is a failed write, not a signal.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  VoiceTest() {
    // An array and not a literal pointer, because mkdtemp writes the final name into it.
    char dir[] = "/tmp/molvane-voice-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    root_ = dir;
    // Set before any slot exists, so that phrase files are looked up in the temporary tree and not
    // on the real system.
    Paths::setRoot(root_);
    ::mkdir((root_ + "/usr").c_str(), 0755);
    ::mkdir((root_ + "/usr/local").c_str(), 0755);
    ::mkdir((root_ + "/usr/local/voice").c_str(), 0755);
    mcc().clearRequests();
    mcc().clearWritten();
    // The Slots service is bound before the client connects, so it is in place when the first
    // command arrives.
    ctl.server.Bind(Slots::instance());
    ctl.activate();
    ctl.connect();
  }
  // The slots go first, while the root and the link members still exist. The path root is global
  // and is reset for later tests before the tree is removed.
  ~VoiceTest() override {
    destroyAllSlots();
    Paths::setRoot("");
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
  }

  void prompt(std::string const& name, std::string const& bytes) {
    // Opening truncates, so a second call replaces the phrase and an empty text empties it. The
    // temporary stream is closed at the end of the statement, which puts the bytes in the file
    // before the next step runs.
    std::ofstream(root_ + "/usr/local/voice/" + name, std::ios::binary) << bytes;
  }

  // Waits for n frames, the answer and any signals, in the order of arrival. Frames beyond n are
  // left for the next call, so a wrong count shows up in a later comparison.
  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    return receive(n);
  }
  // n = 0: whatever arrives within 200 ms of loop time.
  Strings receive(size_t n) { return receiveFrames(ctl, n, describe); }

  // A receiver (slot 9, channel 100) or source (slot 8, channel 101) of
  // the test factory.
  void makeReceiver() {
    // The test factory reads its config when it makes the slot, so the values must be set before
    // the create is sent.
    test.config() = slotConfig("R", -1, 100);
    EXPECT_EQ(Strings{"success seq=2 slot=9"}, exchange(createCommand(Create::rtp), 2, 9));
  }
  void makeSource() {
    // Transmit only, the mirror image of the receiver, so each helper slot can stand at just one
    // end of a connection.
    test.config() = slotConfig("S", 101, -1);
    EXPECT_EQ(Strings{"success seq=2 slot=8"}, exchange(createCommand(Create::rtp), 2, 8));
  }
  // A channel of -1 means that the slot lacks that direction.
  static SlotConfig slotConfig(std::string tag, int tx, int rx) {
    SlotConfig c;
    c.tag = std::move(tag);
    c.tx = tx;
    c.rx = rx;
    return c;
  }

  // What the slot's channel carried so far (added to played).
  std::string const& channelBytes(int channel) {
    // takeSent hands over what has not been taken yet, and played collects it. Repeated calls
    // inside a wait or a comparison therefore lose nothing, but a test with several rounds has to
    // clear played itself.
    for (auto const& frame : mcc().takeSent(channel)) played.append(frame.begin(), frame.end());
    return played;
  }

  template <class T>
  T& slot(unsigned n) {
    auto* s = dynamic_cast<T*>(Slots::instance()->Find(n));
    EXPECT_NE(nullptr, s);
    return *s;
  }

  // Members are built in this order and destroyed in reverse. The guards thus exist before the
  // test factory and the link, and are still there when those two go.
  std::string root_;
  SleepGuard sleep;
  ChainGuard chain;
  // Takes the rtp creates, so the helper slots do not compete with the voice factory for the voice
  // creates.
  TestFactory test{"T", Create::rtp};
  ctltest::CtrlSrvLoop ctl;
  ctltest::Output& output = ctl.output;
  std::string played;
};

// Fits a connect sent with sequence number 3 to slot 1, the numbers the player tests use.
std::string const kRefused = "error:" + std::to_string(LGCP::ErrorCause::connectFail) + " seq=3 slot=1";

// ---- creation --------------------------------------------------------------

TEST_F(VoiceTest, CreateAllocatesATransparentChannelPerKind) {
  struct Case {
    const char* what;
    LGCP::Command command;
    int openMode;
    // In the order type, size, reserved, rx, tx, as unpacked below. The two players ask for 5 in
    // the tx place and the recorder for 5 in the rx place; the rest is the same.
    std::vector<int32_t> record;
    const char* prefix;
  } const cases[] = {
      {"file player", createFilePlayer({"a"}, 1), O_WRONLY, {2, 1024, 0, 0, 5}, "player["},
      {"network player", createNetworkPlayer("127.0.0.1", 1, 1), O_WRONLY, {2, 1024, 0, 0, 5}, "player["},
      {"recorder", createRecorder("127.0.0.1", 1), O_RDONLY, {2, 1024, 0, 5, 0}, "recorder["},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the first open and the first ioctls below belong to this case.
    mcc().clearRequests();
    // A recorder announces its receiver stream right at creation, so two frames are due. Taking
    // one would leave the signal to be mistaken for the answer to the destroy.
    Strings answer = exchange(c.command, 1, 1, std::string(c.what) == "recorder" ? 2 : 1);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ("success seq=1 slot=1", answer[0]);
    Slot* s = Slots::instance()->Find(1);
    ASSERT_NE(nullptr, s);
    auto opens = mcc().requests(Sim::RequestKind::Open);
    ASSERT_EQ(1u, opens.size());
    // The channel is opened for one direction only, and without blocking, since the slot shares
    // the loop with the rest of the service.
    EXPECT_EQ(c.openMode | O_NONBLOCK | O_CLOEXEC, static_cast<int>(opens[0].number));
    auto ioctls = mcc().requests(Sim::RequestKind::Ioctl);
    // The allocation has to come first, because the second request is the one that returns the
    // channel number checked below.
    ASSERT_GE(ioctls.size(), 2u);
    Mcc::Allocation a = Sim::MccModel::allocationOf(ioctls[0]);
    EXPECT_EQ(c.record, (std::vector<int32_t>{a.type, a.size, a.reserved, a.rx, a.tx}));
    // A player has just a transmit channel and a recorder just a receive channel; the missing one
    // is negative.
    const int channel = s->IGetTransmitChannel() >= 0 ? s->IGetTransmitChannel() : s->IGetReceiveChannel();
    EXPECT_EQ(ioctls[1].result, channel);
    // Only the slot's duplicate is left open.
    EXPECT_EQ(1u, mcc().openFiles().size());
    // One of the two casts matches, so the text is the header of the kind that was created.
    std::ostringstream os;
    if (auto* p = dynamic_cast<PlaySlotGeneric*>(s)) p->PutHeader(os);
    if (auto* r = dynamic_cast<RecordSlot*>(s)) r->PutHeader(os);
    EXPECT_EQ(std::string(c.prefix) + std::to_string(channel) + "]: ", os.str());
    EXPECT_EQ(Strings{"success seq=2 slot=1"}, exchange(nullCommand(Cmd::destroy), 2, 1));
    EXPECT_EQ(nullptr, mcc().channel(channel)) << "the channel is freed with the slot";
    // The lists hold pointers to slots, so a destroyed slot left in them would dangle.
    EXPECT_TRUE(factory->players().empty());
    EXPECT_TRUE(factory->recorders().empty());
  }
}

TEST_F(VoiceTest, NoChannelNoSlot) {
  std::string const refused =
      "error:" + std::to_string(LGCP::ErrorCause::insufficientResources) + " seq=1 slot=1";
  // The faults strike at successive steps: opening the device, allocating a channel, and asking
  // for its timeslot.
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* line;
  } const cases[] = {
      {"absent", [] { mcc().setPresent(false); },
       "voice/mcc[0]: fail to open /dev/mcc/ctl device for writing: No such file or directory\n"},
      {"allocate", [] { mcc().failRequest(Mcc::MCC_ALLOCATE, ENOSPC); },
       "voice/mcc[0]: MCC_ALLOCATE fail: No space left on device\n"},
      {"timeslot", [] { mcc().failRequest(Mcc::MCC_TIMESLOT, EINVAL); },
       "voice/mcc[0]: MCC_TIMESLOT request failed.\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    output.clear();
    c.fault();
    // The controller gets the same cause for the three faults; what went wrong is told in the
    // error output alone.
    EXPECT_EQ(Strings{refused}, exchange(createFilePlayer({"a"}, 1), 1, 1));
    // The model outlives the case, so a device left absent would make the next case fail at the
    // open instead of at its own step.
    mcc().setPresent(true);
    EXPECT_NE(std::string::npos, output.err().find(c.line)) << output.err();
    EXPECT_EQ(nullptr, Slots::instance()->Find(1));
    // In the second and third case the device had been opened before the failure, so the refused
    // create has to close it again.
    EXPECT_TRUE(mcc().openFiles().empty());
  }
  // The recorder opens the device for reading, so its message differs from the player's in that
  // word.
  mcc().setPresent(false);
  output.clear();
  EXPECT_EQ(Strings{refused}, exchange(createRecorder("127.0.0.1", 1), 1, 1));
  mcc().setPresent(true);
  EXPECT_NE(std::string::npos,
            output.err().find("voice/mcc[0]: fail to open /dev/mcc/ctl device for reading: No such file"))
      << output.err();
}

TEST_F(VoiceTest, PlayersAreSourcesOnlyAndRecordersReceiversOnly) {
  EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer({"a"}, 1), 1, 1));
  // The recorder exists only after the exchange: take the answers first.
  systest::HeldPort const refusing;
  Strings created = exchange(createRecorder("127.0.0.1", refusing.port()), 1, 2, 2);
  EXPECT_EQ((Strings{"success seq=1 slot=2", "signal receiver : active : " +
                                                   std::to_string(slot<RecordSlot>(2).IGetReceiveChannel()) +
                                                   " slot=2"}),
            created);
  // These two slots are sound partners, one sending and one receiving. The refusals below
  // therefore come from the player and the recorder, not from the other end.
  makeSource();
  makeReceiver();
  // A player as a receiver, a recorder as a source.
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::connectFail) + " seq=3 slot=8"},
            exchange(connectCommand(1), 3, 8));
  // Here the recorder is addressed as the source, and slot 9 could receive from it if it had
  // anything to send.
  EXPECT_EQ(Strings{"error:" + std::to_string(LGCP::ErrorCause::connectFail) + " seq=3 slot=2"},
            exchange(connectCommand(9), 3, 2));
}

// ---- file player -------------------------------------------------------------

TEST_F(VoiceTest, FilePlayerPlaysTheListInOrderRepeatTimes) {
  // The different lengths and seeds make a swapped order visible. One round is 8000 bytes, three
  // are 24000.
  const std::string a = pattern(3000, 'a'), b = pattern(5000, 'b');
  prompt("a.raw", a);
  prompt("b.raw", b);
  for (int repeat : {1, 2, 3}) {
    SCOPED_TRACE(repeat);
    played.clear();
    output.clear();
    // The middle name has no file. The create succeeds all the same and gives no signal yet, as
    // the transmitter is announced when the player is connected.
    EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer({"a.raw", "gone.raw", "b.raw"}, repeat), 1, 1));
    makeReceiver();
    const int channel = slot<PlaySlotFile>(1).IGetTransmitChannel();
    // Both streams are announced before the connect is answered.
    EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1",
                       "signal receiver : active : 100 slot=9", "success seq=3 slot=1"}),
              exchange(connectCommand(9), 3, 1, 3));
    // The end comes unasked, once the last round is out: first the stream goes inactive, then the
    // abort tells the controller that the slot is done. The slot stays until it is destroyed.
    EXPECT_EQ((Strings{"signal transmitter : inactive : NULL slot=1", "signal abort : 0 slot=1"}), receive(2));
    std::string expected;
    for (int i = 0; i < repeat; ++i) expected += a + b;
    // The size is compared on its own first, so a short or long stream is reported as two numbers.
    // The next check compares as a bool and does not print thousands of bytes on failure.
    EXPECT_EQ(expected.size(), channelBytes(channel).size());
    EXPECT_TRUE(expected == channelBytes(channel)) << "the bytes arrive intact and in order";
    EXPECT_FALSE(slot<PlaySlotFile>(1).playing());
    EXPECT_EQ(Strings{}, receive(0)) << "nothing more once ended";
    EXPECT_EQ("", output.err());
    EXPECT_EQ(std::string::npos, output.log().find("gone")) << "a missing phrase is skipped silently";
    // Both numbers are freed for the next repeat count, which uses slots 1 and 9 again.
    EXPECT_EQ((Strings{"success seq=4 slot=1"}), exchange(nullCommand(Cmd::destroy), 4, 1));
    EXPECT_EQ((Strings{"success seq=5 slot=9"}), exchange(nullCommand(Cmd::destroy), 5, 9));
  }
}

TEST_F(VoiceTest, FilePlayerWithRepeatZeroPlaysUntilDestroyed) {
  const std::string b = pattern(4000, 'x');
  prompt("b", b);
  // The first name has no file, so each round has to skip it again and must not end because of it.
  EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer({"a", "b"}, 0), 1, 1));
  makeReceiver();
  const int channel = slot<PlaySlotFile>(1).IGetTransmitChannel();
  EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1",
                     "signal receiver : active : 100 slot=9", "success seq=3 slot=1"}),
            exchange(connectCommand(9), 3, 1, 3));
  // Five rounds, 20000 bytes, show that the zero is not taken as a count. The limit keeps a player
  // that stops early from hanging the test.
  ASSERT_TRUE(ctl.loop.until([&] { return channelBytes(channel).size() >= 5 * b.size(); }, 5000));
  EXPECT_EQ(0u, played.size() % b.size());
  // More rounds may have arrived by now, so only the first five are compared.
  EXPECT_TRUE(played.substr(0, 5 * b.size()) == b + b + b + b + b);
  EXPECT_TRUE(slot<PlaySlotFile>(1).playing());
  // Destroyed while playing: at once, no end signal, the channel freed.
  EXPECT_EQ((Strings{"success seq=4 slot=1"}), exchange(nullCommand(Cmd::destroy), 4, 1));
  // An end signal here would name a slot that the controller has already destroyed.
  EXPECT_EQ(Strings{}, receive(0));
  EXPECT_EQ(nullptr, mcc().channel(channel));
  EXPECT_EQ("", output.err());
}

TEST_F(VoiceTest, FilePlayerWithANegativeRepeatPlaysOn) {
  const std::string a = pattern(1500, 'n');
  prompt("a", a);
  // The smallest int is included because counting down from it would overflow, which a plain -1
  // would not reveal.
  for (int repeat : {-1, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(repeat);
    // The earlier repeat's bytes would otherwise satisfy the wait below at once.
    played.clear();
    EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer({"a"}, repeat), 1, 1));
    makeReceiver();
    const int channel = slot<PlaySlotFile>(1).IGetTransmitChannel();
    // Taking the three expected frames here means that anything received after the wait would have
    // to be an end signal.
    exchange(connectCommand(9), 3, 1, 3);
    ASSERT_TRUE(ctl.loop.until([&] { return channelBytes(channel).size() >= 4 * a.size(); }, 5000));
    EXPECT_TRUE(played.substr(0, 4 * a.size()) == a + a + a + a);
    EXPECT_TRUE(slot<PlaySlotFile>(1).playing());
    // What the passes that played four rounds sent: no end. (The sim's
    // channel takes every write at once, so waiting on would only play on.)
    EXPECT_TRUE(ctl.client.receiveAll(20).empty()) << "no end";
    exchange(nullCommand(Cmd::destroy), 4, 1);
    exchange(nullCommand(Cmd::destroy), 5, 9);
  }
}

TEST_F(VoiceTest, FilePlayerThatPlaysNothingEndsOnce) {
  prompt("empty1", "");
  prompt("empty2", "");
  // The normal end of a player that was connected, even though it has sent no byte.
  const std::string ended[] = {"signal transmitter : inactive : NULL slot=1", "signal abort : 0 slot=1"};
  struct Case {
    const char* what;
    Strings names;
    int repeat;
    // No file opens: the connection is refused and the abort follows;
    // else the first round plays nothing and ends the player.
    bool refused;
  } const cases[] = {
      {"all missing", {"x", "y"}, 1, true},
      {"all missing, forever", {"x"}, 0, true},
      {"all empty, forever", {"empty1", "empty2"}, 0, false},
      {"empty and missing, twice", {"empty1", "y"}, 2, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer(c.names, c.repeat), 1, 1));
    makeReceiver();
    const int channel = slot<PlaySlotFile>(1).IGetTransmitChannel();
    // Read before the connect, so the passes counted below include the whole life of the player,
    // from its start to its end.
    const int passes = ctl.loop.passes;
    if (c.refused) {
      // With no file to open the player cannot be a source, so the connect itself fails. The
      // refusal arrives first and the abort after it, and no stream is announced.
      EXPECT_EQ((Strings{kRefused, "signal abort : 0 slot=1"}), exchange(connectCommand(9), 3, 1, 2));
    } else {
      EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1",
                         "signal receiver : active : 100 slot=9", "success seq=3 slot=1"}),
                exchange(connectCommand(9), 3, 1, 3));
      // The empty files do open, so the connection stands and is announced, and the end follows as
      // for any player that has finished.
      EXPECT_EQ((Strings{ended[0], ended[1]}), receive(2));
    }
    EXPECT_EQ(Strings{}, receive(0)) << "one end";
    // A player told to repeat forever could start round after round without ever writing, keeping
    // the loop spinning. The low count shows that it stops instead.
    EXPECT_LT(ctl.loop.passes - passes, 200) << "the loop is not kept busy";
    EXPECT_FALSE(slot<PlaySlotFile>(1).playing());
    exchange(nullCommand(Cmd::destroy), 5, 1);
    exchange(nullCommand(Cmd::destroy), 6, 9);
  }
}

TEST_F(VoiceTest, FilePlayerRoundsThatPlayNothingEndIt) {
  // The only file is emptied while it plays: the next round plays nothing
  // and ends the player instead of starting again at once.
  const std::string a = pattern(2000, 'q');
  prompt("a", a);
  EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createFilePlayer({"a", "empty"}, 0), 1, 1));
  // Written after the create but before the connect. Whether found empty or missing, it adds no
  // bytes to a round.
  prompt("empty", "");
  makeReceiver();
  const int channel = slot<PlaySlotFile>(1).IGetTransmitChannel();
  exchange(connectCommand(9), 3, 1, 3);
  // Two full rounds, 4000 bytes, prove that the player was really repeating before its file is
  // emptied.
  ASSERT_TRUE(ctl.loop.until([&] { return channelBytes(channel).size() >= 2 * a.size(); }, 5000));
  prompt("a", "");
  const int passes = ctl.loop.passes;
  // The emptied file still opens, so this end comes from the round without bytes and not from a
  // refused open.
  EXPECT_EQ((Strings{"signal transmitter : inactive : NULL slot=1", "signal abort : 0 slot=1"}), receive(2));
  EXPECT_LT(ctl.loop.passes - passes, 100);
  // No phrase was cut off: the total is a multiple of 2000, however many rounds were out before
  // the file changed.
  EXPECT_EQ(0u, channelBytes(channel).size() % a.size());
}

// ---- network player ------------------------------------------------------------

TEST_F(VoiceTest, NetworkPlayerSendsTheIdAndPlaysWhatThePeerSends) {
  TcpPeer peer;
  // The four bytes of the id differ, so a wrong byte order would show at the peer.
  EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createNetworkPlayer("127.0.0.1", peer.port, 0x01020304), 1, 1));
  makeReceiver();
  PlaySlotNetwork& player = slot<PlaySlotNetwork>(1);
  const int channel = player.IGetTransmitChannel();
  EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1",
                     "signal receiver : active : 100 slot=9", "success seq=3 slot=1"}),
            exchange(connectCommand(9), 3, 1, 3));
  // The connect command is answered without waiting for the peer; the TCP connection is still
  // being set up at this point.
  EXPECT_EQ(PlaySlotNetwork::connecting, player.state());
  // The peer is polled from inside the loop, since player and peer share one thread and a blocking
  // accept would stop the player.
  ASSERT_TRUE(ctl.loop.until([&] { return peer.accept(); }, 5000));
  // Reports that the peer was reached, which the earlier stream announcements do not.
  EXPECT_EQ((Strings{"signal ioctl : startPlaying : NULL slot=1"}), receive(1));
  EXPECT_EQ(PlaySlotNetwork::playing, player.state());
  ASSERT_TRUE(ctl.loop.until([&] { return peer.read().size() >= 4; }, 5000));
  EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), peer.received) << "the stream id, big-endian";

  const std::string voice = pattern(6000, 'v');
  ASSERT_TRUE(peer.write(voice));
  // The channel carries exactly what the peer wrote. The player's own id went the other way and is
  // not part of it.
  ASSERT_TRUE(ctl.loop.until([&] { return channelBytes(channel).size() >= voice.size(); }, 5000));
  EXPECT_TRUE(voice == played);
  // For a network player, the peer closing is the normal end of the voice and gives the same two
  // signals as a finished file.
  peer.closeConnection();
  EXPECT_EQ((Strings{"signal transmitter : inactive : NULL slot=1", "signal abort : 0 slot=1"}), receive(2));
  EXPECT_EQ(PlaySlotNetwork::ended, player.state());
  std::string const prefix = "player[" + std::to_string(channel) + "]: ";
  EXPECT_NE(std::string::npos, output.log().find(prefix + "connected to " + peer.address() + ".\n"));
  EXPECT_NE(std::string::npos, output.log().find(prefix + "connection to " + peer.address() + " closed.\n"));

  // Ended: a new source request does not connect again.
  exchange(nullCommand(Cmd::disconnect), 4, 9);
  // Drains the answer and any signals of the disconnect, whatever their number, so that they do
  // not mix with the next exchange.
  receive(0);
  // The switch connection can be made again and is announced, although the player has ended; just
  // the TCP side stays closed.
  EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1", "success seq=5 slot=1"}),
            exchange(connectCommand(9), 5, 1, 2));
  // The wait is expected to run out, which shows that no second connection reached the peer in
  // that time.
  EXPECT_FALSE(ctl.loop.until([&] { return peer.accept(); }, 500));
}

TEST_F(VoiceTest, NetworkPlayerThatCannotConnectEnds) {
  SilentPeer silent;
  // Without a full queue the "never answers" case would connect and test something else.
  ASSERT_TRUE(silent.full);
  systest::HeldPort const refusing;
  struct Case {
    const char* what;
    std::string iaddr;
    unsigned port;
    // Empty when the connect command succeeds and the failure follows later; otherwise the full
    // reply to a connect that fails at once.
    Strings connectAnswer;
    std::string line;
  } const cases[] = {
      {"refused", "127.0.0.1", refusing.port(), {}, "fail."},
      {"never answers", "127.0.0.1", silent.port, {}, "fail."},
      {"no address", "voice.example", 80, {"signal abort : 0 slot=1", kRefused}, "fail."},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    output.clear();
    EXPECT_EQ(Strings{"success seq=1 slot=1"}, exchange(createNetworkPlayer(c.iaddr, c.port, 7), 1, 1));
    makeReceiver();
    const int channel = slot<PlaySlotNetwork>(1).IGetTransmitChannel();
    // Loop time, not wall time, so the long wait of the unanswered connect can be measured without
    // really being spent.
    const uint32_t started = ctltest::WarpLoop::now();
    if (c.connectAnswer.empty()) {
      EXPECT_EQ((Strings{"signal transmitter : active : " + std::to_string(channel) + " slot=1",
                         "signal receiver : active : 100 slot=9", "success seq=3 slot=1"}),
                exchange(connectCommand(9), 3, 1, 3));
      // The streams had been announced, so the transmitter has to be taken back before the abort.
      EXPECT_EQ((Strings{"signal transmitter : inactive : NULL slot=1", "signal abort : 0 slot=1"}), receive(2));
    } else {
      // The address text fails inside the connect request, so the abort is sent before the
      // refusal. For a file player without files the order is the other way round.
      EXPECT_EQ(c.connectAnswer, exchange(connectCommand(9), 3, 1, 2));
    }
    if (std::string(c.what) == "never answers") {
      // The player gives an unanswered peer at least 5000 ms of loop time before it gives up.
      EXPECT_GE(ctltest::WarpLoop::now() - started, 5000u);
    }
    EXPECT_NE(std::string::npos,
              output.log().find("player[" + std::to_string(channel) + "]: connection to " + c.iaddr + ":" +
                                std::to_string(c.port) + " fail.\n"))
        << output.log();
    EXPECT_EQ(Strings{}, receive(0));
    exchange(nullCommand(Cmd::destroy), 4, 1);
    exchange(nullCommand(Cmd::destroy), 5, 9);
  }
}

// ---- recorder --------------------------------------------------------------------

TEST_F(VoiceTest, RecorderSendsTheChannelToThePeer) {
  TcpPeer peer;
  std::string const created = "success seq=1 slot=2";
  // The answer is stored before the slot is looked up, because the recorder and its channel number
  // exist only once the exchange is over.
  Strings answer = exchange(createRecorder("127.0.0.1", peer.port), 1, 2, 2);
  RecordSlot& recorder = slot<RecordSlot>(2);
  const int channel = recorder.IGetReceiveChannel();
  EXPECT_EQ((Strings{created, "signal receiver : active : " + std::to_string(channel) + " slot=2"}), answer)
      << "the receiver stream is announced before any connection";
  // Creating a recorder does not contact the peer; the connection starts when a source is
  // connected to it.
  EXPECT_FALSE(recorder.connecting());
  makeSource();
  // Two frames here and not three: the receiver stream was announced at creation and is not
  // announced again.
  EXPECT_EQ((Strings{"signal transmitter : active : 101 slot=8", "success seq=3 slot=8"}),
            exchange(connectCommand(2), 3, 8, 2));
  ASSERT_TRUE(ctl.loop.until([&] { return peer.accept(); }, 5000));
  // The accept at the peer may come before the recorder has noticed the connection, so its own
  // state is awaited separately before any frame is fed in.
  ASSERT_TRUE(ctl.loop.until([&] { return recorder.recording(); }, 5000));
  EXPECT_EQ(Strings{}, receive(0)) << "no signal when the recording starts";

  std::string expected;
  for (int i = 0; i < 5; ++i) {
    // The frames are 160 to 164 bytes long and start with different characters, so a dropped or
    // swapped frame changes the joined text.
    std::string frame = pattern(160 + i, static_cast<char>('0' + i));
    ASSERT_TRUE(mcc().receive(channel, std::vector<uint8_t>(frame.begin(), frame.end())));
    expected += frame;
  }
  ASSERT_TRUE(ctl.loop.until([&] { return peer.read().size() >= expected.size(); }, 5000));
  EXPECT_TRUE(expected == peer.received);

  // The channel's input ends: the recording is complete.
  ASSERT_TRUE(mcc().queueEmptyRead(mcc().channel(channel)->file));
  // An empty read on the channel counts as the end of the input, and the recorder reports that as
  // a requested stop, not as an error.
  EXPECT_EQ((Strings{"signal ioctl : stopRecording : userRequest slot=2"}), receive(1));
  EXPECT_NE(std::string::npos,
            output.log().find("recorder[" + std::to_string(channel) + "]: connection to " + peer.address() + " closed.\n"));
  EXPECT_TRUE(Slots::instance()->Find(2)) << "the recorder stays until destroyed";
  // The switch side is untouched by the end of the recording; the source remains connected.
  EXPECT_TRUE(slot<RecordSlot>(2).inputActive());
}

TEST_F(VoiceTest, RecorderWhosePeerGoesOrNeverComes) {
  struct Case {
    const char* what;
    std::string iaddr;
    unsigned port;
    // Chooses between a connection that is made and then lost, and one that never comes about. The
    // two differ in the cause reported and in where the message is printed.
    bool peerCloses;
    std::string cause;
  };
  TcpPeer peer;
  SilentPeer silent;
  ASSERT_TRUE(silent.full);
  systest::HeldPort const refusing;
  Case const cases[] = {
      {"peer closes", "127.0.0.1", peer.port, true, "connectionAborted"},
      {"refused", "127.0.0.1", refusing.port(), false, "connectionFail"},
      {"never answers", "127.0.0.1", silent.port, false, "connectionFail"},
      {"no address", "", 9, false, "connectionFail"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    output.clear();
    exchange(createRecorder(c.iaddr, c.port), 1, 2, 2);
    const int channel = slot<RecordSlot>(2).IGetReceiveChannel();
    makeSource();
    // The first two frames may already hold the stop signal, so they are kept and searched instead
    // of being compared in a fixed order.
    Strings got = exchange(connectCommand(2), 3, 8, 2);
    if (c.peerCloses) {
      ASSERT_TRUE(ctl.loop.until([&] { return peer.accept(); }, 5000));
      ASSERT_TRUE(ctl.loop.until([&] { return slot<RecordSlot>(2).recording(); }, 5000));
      // Closing alone tells the recorder nothing here, as it only writes. Several frames are fed
      // because TCP may still accept the first write after the peer has closed.
      peer.closeConnection();
      // The loss shows at the next write.
      for (int i = 0; i < 3; ++i) mcc().receive(channel, std::vector<uint8_t>(100, 0x55));
    }
    // A text that is no address fails inside the connect request.
    const std::string stop = "signal ioctl : stopRecording : " + c.cause + " slot=2";
    // Waits for one more frame just when the stop signal has not come yet. An unconditional wait
    // would fail in the case where it arrived with the answer.
    if (std::count(got.begin(), got.end(), stop) == 0) {
      Strings more = receive(1);
      got.insert(got.end(), more.begin(), more.end());
    }
    // Exactly one stop signal, whichever way the peer was lost, so the controller does not handle
    // the end twice.
    EXPECT_EQ(1, std::count(got.begin(), got.end(), stop)) << ::testing::PrintToString(got);
    // The switch connection succeeds even if the peer cannot be reached. This differs from a
    // network player, whose connect is refused when the address text is no address.
    EXPECT_EQ(1, std::count(got.begin(), got.end(), "success seq=3 slot=8"));
    EXPECT_EQ(Strings{}, receive(0));
    if (c.peerCloses)
      EXPECT_NE(std::string::npos, output.err().find("recorder[" + std::to_string(channel) + "]: record aborted\n"));
    else
      EXPECT_NE(std::string::npos, output.log().find("connection to " + c.iaddr + ":" + std::to_string(c.port) + " fail.\n"));
    // Neither state may linger after a failure, or the slot would seem to be waiting for a peer or
    // still recording.
    EXPECT_FALSE(slot<RecordSlot>(2).connecting());
    EXPECT_FALSE(slot<RecordSlot>(2).recording());
    // Frees slots 2 and 8 for the next case; the check below confirms that the recorder's channel
    // went with it.
    exchange(nullCommand(Cmd::destroy), 4, 2);
    exchange(nullCommand(Cmd::destroy), 5, 8);
    EXPECT_EQ(nullptr, mcc().channel(channel));
  }
}

}  // namespace
