// The dial-up authentication link: the records at the byte level, the
// cutting of the byte stream into records, and the connections of the
// modem factory's listening socket (accepting, routing by session, bad
// lengths, peers that go, peers that flood or stay silent, bursts of
// connections, the cap).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "sim/MctlModel.h"
#include "slots/AuthClient.h"
#include "slots/AuthRecord.h"
#include "slots/ModemFactory.h"
#include "testing/Hex.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;

std::string bytesOf(attr const& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes), record.length());
}

std::string hex(std::string const& text) { return toHex(std::vector<char>(text.begin(), text.end())); }

attr recordOf(std::string const& hexText) {
  std::vector<char> bytes = fromHex(hexText);
  attr record;
  std::memcpy(record.bytes, bytes.data(), bytes.size());
  return record;
}

// A text field of a login: the text, then zero bytes to 64.
std::string field(std::string const& text) { return text + std::string(Auth::kTextField - text.size(), '\0'); }

// ---- records ---------------------------------------------------------------------------------

TEST(AuthRecordTest, FixedRecordsAreBigEndianWords) {
  AuthAddress address;
  address.remoteAddr = inet_addr("10.0.0.2");
  address.netmask = inet_addr("255.255.255.0");
  address.gateway = inet_addr("10.0.0.1");
  address.dns = inet_addr("192.0.2.53");
  address.mtu = 1500;
  voacct acct;
  acct.octetsOut = 0x0102030405060708ull;
  acct.octetsIn = 0x1112131415161718ull;
  acct.packetsOut = 0x21;
  acct.packetsIn = 0x0000000100000000ull;
  acct.time = 3600;

  struct Case {
    const char* name;
    attr record;
    const char* hex;
  } const cases[] = {
      {"accept", MakeAuthAccept(2), "00 00 00 10 00 00 00 02 00 00 00 02 00 00 00 01"},
      {"accept without session", MakeAuthAccept(-1), "00 00 00 10 00 00 00 02 ff ff ff ff 00 00 00 01"},
      {"address", address.Encode(2),
       "00 00 00 24 00 00 00 03 00 00 00 02 00 00 00 00 0a 00 00 02 ff ff ff 00 0a 00 00 01 c0 00 02 35 "
       "00 00 05 dc"},
      {"accounting", acct.Encode(7),
       "00 00 00 40 00 00 00 04 00 00 00 07 00 00 00 00 00 00 00 00 00 00 00 00 "
       "01 02 03 04 05 06 07 08 11 12 13 14 15 16 17 18 00 00 00 00 00 00 00 21 "
       "00 00 00 01 00 00 00 00 00 00 0e 10 00 00 00 00"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.hex, hex(bytesOf(c.record)));
  }

  // And read back from those bytes.
  AuthAddress back = AuthAddress::Decode(recordOf(cases[2].hex));
  EXPECT_EQ(address.remoteAddr, back.remoteAddr);
  EXPECT_EQ(address.netmask, back.netmask);
  EXPECT_EQ(address.gateway, back.gateway);
  EXPECT_EQ(address.dns, back.dns);
  EXPECT_EQ(1500u, back.mtu);
  attr accounting = recordOf(cases[3].hex);
  EXPECT_EQ(64u, accounting.length());
  EXPECT_EQ(Auth::kAccounting, accounting.type());
  EXPECT_EQ(7, accounting.session());
  voacct read = voacct::Decode(accounting);
  EXPECT_EQ(acct.octetsOut, read.octetsOut);
  EXPECT_EQ(acct.octetsIn, read.octetsIn);
  EXPECT_EQ(acct.packetsOut, read.packetsOut);
  EXPECT_EQ(acct.packetsIn, read.packetsIn);
  EXPECT_EQ(3600u, read.time);
}

TEST(AuthRecordTest, LoginFieldsEndAtAZeroOrAtTheFieldsEnd) {
  std::string const full(64, 'u');
  struct Case {
    const char* name;
    std::string user, password;  // as encoded
    std::string wire;            // the 128 bytes of the two fields
    std::string readUser, readPassword;
  } const cases[] = {
      {"short texts", "alice", "secret", field("alice") + field("secret"), "alice", "secret"},
      {"empty texts", "", "", field("") + field(""), "", ""},
      {"name fills its field", full, "p", full + field("p"), full, "p"},
      {"too long is cut", full + "xyz", std::string(70, 'p'), full + std::string(64, 'p'), full, std::string(64, 'p')},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    attr record = voauth{c.user, c.password}.Encode(3);
    std::string bytes = bytesOf(record);
    ASSERT_EQ(140u, bytes.size());
    EXPECT_EQ("00 00 00 8c 00 00 00 01 00 00 00 03", hex(bytes.substr(0, 12)));
    EXPECT_EQ(c.wire, bytes.substr(12));
    voauth read = voauth::Decode(record);
    EXPECT_EQ(c.readUser, read.username);
    EXPECT_EQ(c.readPassword, read.password);
  }
  // Bytes after a field's first zero are not part of its text.
  attr record = voauth{"bob", "pw"}.Encode(0);
  record.bytes[12 + 4] = 'x';
  EXPECT_EQ("bob", voauth::Decode(record).username);
}

// ---- cutting the stream ----------------------------------------------------------------------

// Feeds bytes in chunks of at most `chunk`, as reads of missing() bytes
// would take them; returns what happened, record by record.
std::vector<std::string> cut(std::string const& stream, size_t chunk) {
  AuthBuffer buffer;
  std::vector<std::string> out;
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = std::min({chunk, buffer.missing(), stream.size() - at});
    std::memcpy(buffer.space(), stream.data() + at, n);
    at += n;
    switch (buffer.Received(n)) {
      case AuthBuffer::Step::More:
        break;
      case AuthBuffer::Step::Bad:
        out.push_back("bad");
        return out;
      case AuthBuffer::Step::Complete:
        out.push_back(hex(bytesOf(buffer.record())));
        break;
    }
  }
  if (buffer.fill() != 0) out.push_back("partial");
  return out;
}

// A digital modem's session comes from its interface's name by a fixed
// rule its program follows too.
TEST(AuthRecordTest, InterfaceSessionsLieBelowEveryModemNumber) {
  struct Case {
    const char* name;
    int32_t session;
  } const cases[] = {
      {"hdlc0", -2}, {"hdlc1", -3},  {"hdlc12", -14}, {"hdlc255", -257}, {"hdlc256", Auth::kNoSession},
      {"hdlc", Auth::kNoSession},    {"hdlc01", Auth::kNoSession},       {"hdlc1x", Auth::kNoSession},
      {"eth0", Auth::kNoSession},    {"", Auth::kNoSession},
  };
  for (Case const& c : cases) EXPECT_EQ(c.session, Auth::InterfaceSession(c.name)) << c.name;
}

TEST(AuthBufferTest, CutsRecordsExactlyWhateverTheReadSizes) {
  std::string const accept = bytesOf(MakeAuthAccept(2));
  std::string const login = bytesOf(voauth{"alice", "secret"}.Encode(1));
  std::string const stream = login + accept + login;
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{512}}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ((std::vector<std::string>{hex(login), hex(accept), hex(login)}), cut(stream, chunk));
    EXPECT_EQ((std::vector<std::string>{hex(login), "partial"}), cut(stream.substr(0, 150), chunk));
  }
}

TEST(AuthBufferTest, LengthWordsOutsideTwelveTo512AreBad) {
  struct Case {
    uint32_t length;
    bool good;
  } const cases[] = {{0, false}, {3, false}, {4, false}, {11, false}, {12, true},
                     {13, true}, {512, true}, {513, false}, {0xffffffff, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.length);
    attr record = attr::Make(c.length, 9, 5);
    std::string bytes(reinterpret_cast<const char*>(record.bytes), sizeof record.bytes);
    bytes.resize(c.good ? c.length : 4);
    std::vector<std::string> steps = cut(bytes, 512);
    ASSERT_EQ(1u, steps.size());
    if (c.good)
      EXPECT_EQ(hex(bytes), steps[0]);
    else
      EXPECT_EQ("bad", steps[0]);
  }
}

// ---- the factory's connections ---------------------------------------------------------------

// The fixed port moved while it lives (0: any free port), so that runs
// side by side never meet and no test touches the board's own port.
class MovedPort {
 public:
  explicit MovedPort(uint16_t to) { Paths::movePort(ModemFactory::kAuthPort, to); }
  ~MovedPort() { Paths::movePort(ModemFactory::kAuthPort, 0); }
};

class AuthLinkTest : public ::testing::Test {
 protected:
  AuthLinkTest() {
    Sim::MctlModel& mctl = BoardEnvironment::board().model<Sim::MctlModel>(Sim::MctlModel::kPath);
    mctl.setPresent(true);
    mctl.setModems(4);
    mctl.setEnumEnd(ENODEV);
    MovedPort anyPort(0);
    factory = std::make_unique<ModemFactory>();
    port = ctltest::localName(factory->listener().get()).Port();
    output.clear();
  }

  // A connection the factory has taken.
  Fd connect() {
    size_t before = factory->authClients().size();
    Fd peer = ctltest::connectTo(port);
    EXPECT_TRUE(loop.until([&] { return factory->authClients().size() > before; }, 2000));
    return peer;
  }

  void send(Fd const& peer, std::string const& bytes) {
    ctltest::writeAll(peer, bytes);
    loop.advance(20);
  }

  ctltest::Output output;
  ctltest::WarpLoop loop;
  ChainGuard chain;
  std::unique_ptr<ModemFactory> factory;
  uint16_t port = 0;
};

TEST_F(AuthLinkTest, AcceptsAndRoutesEachRecordBySession) {
  Fd peer = connect();
  ASSERT_EQ(1u, factory->authClients().size());
  AuthClient* client = factory->authClients().front();
  EXPECT_EQ(-1, client->session()) << "no record yet";
  EXPECT_NE(std::string::npos, output.err().find("modem[4,0]: incoming auth connection from 127.0.0.1:")) << output.err();

  // Two records in one write, then one split over three writes.
  std::string const login = bytesOf(voauth{"alice", "secret"}.Encode(5));
  std::string const acct = bytesOf(voacct{}.Encode(6));
  output.clear();
  send(peer, login + acct);
  EXPECT_EQ(
      "modem[4,0]: receive auth request for unknown session 5\n"
      "modem[4,0]: receive auth request for unknown session 6\n",
      output.err());
  EXPECT_EQ(6, client->session());
  output.clear();
  send(peer, login.substr(0, 2));
  send(peer, login.substr(2, 60));
  EXPECT_EQ("", output.err()) << "nothing before the record is whole";
  send(peer, login.substr(62));
  EXPECT_EQ("modem[4,0]: receive auth request for unknown session 5\n", output.err());
  EXPECT_EQ(5, client->session());

  // Replies go to the connection that spoke for the session last.
  attr accept = MakeAuthAccept(5);
  EXPECT_TRUE(factory->SendAuth(&accept));
  EXPECT_EQ(hex(bytesOf(accept)), hex(ctltest::readSome(peer)));
  output.clear();
  attr other = MakeAuthAccept(6);
  EXPECT_FALSE(factory->SendAuth(&other));
  EXPECT_EQ("modem[4,0]: send error: unknown auth 6 session.\n", output.log());
}

// Two connections log in for one session: replies go to the newer login.
// Once the session's slot gives it up, neither owns it any more, and what
// they send reaches no slot; a connection that has sent nothing, or logged
// in for -1, owns nothing.
TEST_F(AuthLinkTest, RepliesGoToTheNewestLoginUntilTheSessionIsForgotten) {
  Fd quiet = connect();
  Fd older = connect();
  Fd newer = connect();
  Fd none = connect();
  send(older, bytesOf(voauth{"a", "b"}.Encode(5)));
  send(newer, bytesOf(voauth{"c", "d"}.Encode(5)));
  send(older, bytesOf(voacct{}.Encode(5)));
  send(none, bytesOf(voauth{"e", "f"}.Encode(Auth::kNoSession)));
  attr const accept = MakeAuthAccept(5);
  EXPECT_TRUE(factory->SendAuth(&accept));
  EXPECT_EQ(hex(bytesOf(accept)), hex(ctltest::readSome(newer)));
  EXPECT_EQ("", ctltest::readSome(older, 0)) << "written in the same call, to one connection";
  EXPECT_EQ("", ctltest::readSome(quiet, 0));
  attr const unowned = MakeAuthAccept(Auth::kNoSession);
  output.clear();
  EXPECT_FALSE(factory->SendAuth(&unowned));
  EXPECT_EQ("modem[4,0]: send error: unknown auth -1 session.\n", output.log());

  factory->ForgetSession(5);
  output.clear();
  EXPECT_FALSE(factory->SendAuth(&accept));
  EXPECT_EQ("modem[4,0]: send error: unknown auth 5 session.\n", output.log());
  for (AuthClient const* client : factory->authClients())
    EXPECT_EQ(client->session() == 5, client->forgotten()) << client->session();
  output.clear();
  send(older, bytesOf(voacct{}.Encode(5)));
  EXPECT_EQ("modem[4,0]: receive auth request for unknown session 5\n", output.err());
  EXPECT_EQ(4u, factory->authClients().size()) << "the connections stay";
}

TEST_F(AuthLinkTest, BadLengthsCloseTheConnectionAndDeliverNothing) {
  for (uint32_t length : {3u, 4u, 11u, 513u}) {
    SCOPED_TRACE(length);
    Fd peer = connect();
    output.clear();
    attr bad = attr::Make(length, Auth::kLogin, 5);
    send(peer, std::string(reinterpret_cast<const char*>(bad.bytes), 12));
    EXPECT_TRUE(loop.until([&] { return factory->authClients().empty(); }, 2000));
    EXPECT_EQ(std::string::npos, output.err().find("unknown session")) << output.err();
    EXPECT_NE(std::string::npos, output.log().find(" disconnected.\n")) << output.log();
    EXPECT_EQ("", ctltest::readSome(peer)) << "closed by the gateway";
  }
}

TEST_F(AuthLinkTest, APeerThatSendsHalfARecordAndGoesIsForgotten) {
  Fd peer = connect();
  std::string const login = bytesOf(voauth{"alice", "secret"}.Encode(5));
  send(peer, login.substr(0, 70));
  output.clear();
  peer.close();
  EXPECT_TRUE(loop.until([&] { return factory->authClients().empty(); }, 2000));
  EXPECT_EQ("", output.err());
  EXPECT_NE(std::string::npos, output.log().find("modem[4,0]: auth client 127.0.0.1:")) << output.log();
  // The next connection starts afresh.
  Fd next = connect();
  output.clear();
  send(next, login);
  EXPECT_EQ("modem[4,0]: receive auth request for unknown session 5\n", output.err());
}

TEST_F(AuthLinkTest, InputReportedWithAHangUpIsReadFirst) {
  // A local stream pair: the closing peer's last bytes and the hang-up come
  // in the same event.
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair));
  Fd peer(pair[1]);
  INet4::Addr from;
  from.Assign("127.0.0.1:4000", nullptr);
  AuthClient* client = new AuthClient(Fd(pair[0]), from, *factory);
  std::string const acct = bytesOf(voacct{}.Encode(8));
  ctltest::writeAll(peer, acct);
  peer.close();
  pollfd ready{client->connected() ? pair[0] : -1, POLLIN, 0};
  ASSERT_EQ(1, ::poll(&ready, 1, 1000));
  EXPECT_EQ(POLLIN | POLLHUP, ready.revents & (POLLIN | POLLHUP));
  output.clear();
  client->OnSocketEvent(pair[0], ready.revents);  // deletes the client
  EXPECT_EQ("modem[4,0]: receive auth request for unknown session 8\n", output.err());
  EXPECT_EQ("modem[4,0]: auth client 127.0.0.1:4000 disconnected.\n", output.log());
}

TEST_F(AuthLinkTest, ATakenPortIsTriedAgainUntilItIsFree) {
  // Hold a port, then ask the factory for it.
  Fd holder = ctltest::listener();
  uint16_t taken = ctltest::localName(holder.get()).Port();
  MovedPort moved(taken);
  output.clear();
  ModemFactory second;
  EXPECT_FALSE(second.listener());
  EXPECT_TRUE(second.authRetryPending());
  EXPECT_EQ(
      "modem[4,0]: fail to bind auth socket: Address already in use\n"
      "modem[4,0]: auth socket: trying again every 5000 ms\n",
      output.err());
  // Still taken at the next try: quiet.
  loop.advance(ModemFactory::kAuthRetryMs + 10);
  EXPECT_FALSE(second.listener());
  EXPECT_EQ(2u, ctltest::count(output.err(), "\n"));
  holder.close();
  loop.advance(ModemFactory::kAuthRetryMs + 10);
  ASSERT_TRUE(second.listener());
  EXPECT_FALSE(second.authRetryPending());
  EXPECT_EQ(taken, ctltest::localName(second.listener().get()).Port());
  EXPECT_NE(std::string::npos, output.err().find("modem[4,0]: auth socket listening.\n"));
  // And it serves.
  Fd peer = ctltest::connectTo(taken);
  EXPECT_TRUE(loop.until([&] { return second.authClients().size() == 1; }, 2000));
}

TEST_F(AuthLinkTest, TheListenerIsReusableWhileOldConnectionsLinger) {
  // A connection the gateway's side closed first lingers in TIME_WAIT on
  // the listener's port; a new listener must still bind.
  Fd peer = connect();
  AuthClient* client = factory->authClients().front();
  client->OnDisconnect();
  client->CheckDisconnect();
  ASSERT_TRUE(factory->authClients().empty());
  EXPECT_EQ("", ctltest::readSome(peer));
  peer.close();
  factory.reset();
  MovedPort moved(port);
  output.clear();
  ModemFactory again;
  EXPECT_TRUE(again.listener()) << output.err();
}

TEST_F(AuthLinkTest, AcceptFailuresPauseTheListener) {
  // A failure that waiting does not cure (out of descriptors, or here a
  // descriptor that does not listen): the listener waits a second instead
  // of being served again pass after pass.
  Fd peer = ctltest::connectTo(port);
  // accept fails on a descriptor that is not listening.
  int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(plain, 0);
  output.clear();
  factory->OnSocketEvent(plain, POLLIN);
  ::close(plain);
  EXPECT_NE(std::string::npos, output.err().find("can't accept connection: Invalid argument")) << output.err();
  EXPECT_FALSE(factory->listenerEvent().is_attached()) << "paused";
  loop.advance(Control::AcceptBackOff::pause_ms + 10);
  EXPECT_TRUE(factory->listenerEvent().is_attached()) << "watched again";
  EXPECT_TRUE(loop.until([&] { return factory->authClients().size() == 1; }, 2000));
}

// A stream of records of a type no slot reads, sessions first, first + 1, ...
std::string unknownRecords(int32_t first, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += bytesOf(attr::Make(Auth::kHeaderSize, 9, first + i));
  return out;
}

TEST_F(AuthLinkTest, OneReadinessReportReadsOneBuffersWorth) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair));
  Fd peer(pair[1]);
  INet4::Addr from;
  from.Assign("127.0.0.1:4000", nullptr);
  AuthClient* client = new AuthClient(Fd(pair[0]), from, *factory);
  auto serve = [&] {
    pollfd ready{pair[0], POLLIN, 0};
    EXPECT_EQ(1, ::poll(&ready, 1, 1000));
    client->OnSocketEvent(pair[0], ready.revents);
  };

  // Two logins in one segment fit: both in the same event.
  std::string const login = bytesOf(voauth{"alice", "secret"}.Encode(5));
  ctltest::writeAll(peer, login + login);
  serve();
  EXPECT_EQ(2u, ctltest::count(output.err(), "unknown session 5\n")) << output.err();
  loop.advance(ModemFactory::kUnknownPeriodMs + 10);  // a quiet period: lines in full again

  // A hundred records (1200 bytes) then the hang-up: the first event reads
  // one buffer's worth and leaves the rest, the hang-up waits for it, and
  // every record is delivered in order before the connection ends.
  output.clear();
  int const kRecords = 100;
  ctltest::writeAll(peer, unknownRecords(1000, kRecords));
  peer.close();
  serve();
  ASSERT_EQ("", output.log()) << "the connection ended in the first event";
  EXPECT_TRUE(client->connected());
  EXPECT_GT(client->session(), 1000);
  EXPECT_LT(client->session(), 1000 + kRecords - 1);
  for (int i = 0; i < 10 && output.log().empty(); ++i) serve();  // deletes the client
  EXPECT_EQ("modem[4,0]: auth client 127.0.0.1:4000 disconnected.\n", output.log());
  std::string lines;
  for (unsigned i = 0; i < ModemFactory::kUnknownLines; ++i)
    lines += "modem[4,0]: receive auth request for unknown session " + std::to_string(1000 + i) + "\n";
  EXPECT_EQ(lines, output.err());
  loop.advance(ModemFactory::kUnknownPeriodMs + 10);
  EXPECT_EQ(lines + "modem[4,0]: receive auth request for unknown session: " +
                std::to_string(kRecords - ModemFactory::kUnknownLines) + " more not logged\n",
            output.err());
}

TEST_F(AuthLinkTest, UnknownSessionsAreLoggedAFewLinesASecond) {
  auto unknown = [&](int32_t session, int count) {
    for (int i = 0; i < count; ++i) {
      attr record = attr::Make(Auth::kHeaderSize, 9, session);
      factory->OnAuth(&record);
    }
  };
  std::string const line = "modem[4,0]: receive auth request for unknown session 777\n";
  std::string const more = "modem[4,0]: receive auth request for unknown session: ";
  unknown(777, 1000);
  EXPECT_EQ(ModemFactory::kUnknownLines, ctltest::count(output.err(), line));
  EXPECT_EQ(ModemFactory::kUnknownLines, ctltest::count(output.err(), "\n"));
  // The count once a second while they go on.
  output.clear();
  loop.advance(ModemFactory::kUnknownPeriodMs / 2);
  unknown(777, 500);
  EXPECT_EQ("", output.err());
  loop.advance(ModemFactory::kUnknownPeriodMs / 2 + 10);
  EXPECT_EQ(more + std::to_string(1000 - ModemFactory::kUnknownLines + 500) + " more not logged\n", output.err());
  output.clear();
  unknown(777, 3);
  loop.advance(ModemFactory::kUnknownPeriodMs);
  EXPECT_EQ(more + "3 more not logged\n", output.err());
  // A quiet second ends the limit: the next one is said again.
  output.clear();
  loop.advance(ModemFactory::kUnknownPeriodMs + 10);
  EXPECT_EQ("", output.err());
  unknown(8, 1);
  EXPECT_EQ("modem[4,0]: receive auth request for unknown session 8\n", output.err());
}

TEST_F(AuthLinkTest, AConnectionWithoutAWholeRecordIsClosedAfterTenSeconds) {
  std::string const login = bytesOf(voauth{"alice", "secret"}.Encode(5));
  struct Case {
    const char* name;
    std::string sent;
    bool closed;
  } const cases[] = {
      {"silent", "", true},
      {"half a record", login.substr(0, 70), true},
      {"one record", login, false},
      {"a record and a half", login + login.substr(0, 70), false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    Fd peer = connect();
    ASSERT_EQ(1u, factory->authClients().size());
    if (!c.sent.empty()) send(peer, c.sent);
    loop.advance(AuthClient::kLoginTimeoutMs - 500);
    EXPECT_EQ(1u, factory->authClients().size()) << "not yet";
    loop.advance(1000);
    if (c.closed) {
      EXPECT_TRUE(factory->authClients().empty());
      EXPECT_NE(std::string::npos, output.err().find(": no record within 10000 ms, closed.\n")) << output.err();
      EXPECT_TRUE(ctltest::closedByOtherSide(peer)) << "closed by the gateway";
    } else {
      // As long as its peer keeps it.
      loop.advance(5 * AuthClient::kLoginTimeoutMs);
      ASSERT_EQ(1u, factory->authClients().size());
      EXPECT_EQ(5, factory->authClients().front()->session());
      EXPECT_EQ(std::string::npos, output.err().find("no record")) << output.err();
      peer.close();
      EXPECT_TRUE(loop.until([&] { return factory->authClients().empty(); }, 2000));
    }
  }
}

// Bursts of connections that come and go, or that send a bad length: each
// line ten times, then a count a second; the link still serves the next
// peer.
TEST_F(AuthLinkTest, BurstsOfConnectionsAreLoggedTenLinesEachThenCounted) {
  int const kBurst = 50;
  std::string const more = " more not logged\n";
  std::string const prefix = "modem[4,0]: ";
  struct Case {
    const char* name;
    std::string sent;  // by each connection before it goes ("": it closes)
    bool badLength;
  } const cases[] = {
      {"connect and close", "", false},
      {"bad length", std::string("\0\0\0\x03\0\0\0\x01\0\0\0\x05", 12), true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    // All connected before the loop runs, so that the burst is one event.
    std::vector<Fd> peers;
    for (int i = 0; i < kBurst; ++i) peers.push_back(ctltest::connectTo(port));
    ASSERT_TRUE(loop.until([&] { return factory->authClients().size() == size_t(kBurst); }, 2000));
    for (Fd& peer : peers) {
      if (c.sent.empty())
        peer.close();
      else
        ctltest::writeAll(peer, c.sent);
    }
    ASSERT_TRUE(loop.until([&] { return factory->authClients().empty(); }, 2000));
    std::string const unlogged = std::to_string(kBurst - ModemFactory::kPeerLines) + more;
    EXPECT_EQ(ModemFactory::kPeerLines, ctltest::count(output.err(), "incoming auth connection from 127.0.0.1:"));
    EXPECT_EQ(ModemFactory::kPeerLines, ctltest::count(output.log(), " disconnected.\n")) << output.log();
    EXPECT_EQ(c.badLength ? ModemFactory::kPeerLines : 0u, ctltest::count(output.err(), ": bad record length 3\n"));
    // The counts, once a second.
    loop.advance(ModemFactory::kUnknownPeriodMs + 10);
    EXPECT_EQ(1u, ctltest::count(output.err(), prefix + "incoming auth connection: " + unlogged)) << output.err();
    EXPECT_EQ(1u, ctltest::count(output.log(), prefix + "auth client disconnected: " + unlogged)) << output.log();
    EXPECT_EQ(c.badLength ? 1u : 0u, ctltest::count(output.err(), prefix + "bad record length: " + unlogged));
    EXPECT_EQ(c.badLength ? 22u : 11u, ctltest::count(output.err(), "\n")) << output.err();
    EXPECT_EQ(11u, ctltest::count(output.log(), "\n")) << output.log();
    // Then a quiet second: lines in full again.
    loop.advance(ModemFactory::kUnknownPeriodMs + 10);
  }
  // The next peer is served: its login is routed and answered.
  output.clear();
  Fd peer = connect();
  EXPECT_EQ(1u, ctltest::count(output.err(), "incoming auth connection from 127.0.0.1:")) << output.err();
  send(peer, bytesOf(voauth{"alice", "secret"}.Encode(5)));
  ASSERT_EQ(1u, factory->authClients().size());
  EXPECT_EQ(5, factory->authClients().front()->session());
  attr accept = MakeAuthAccept(5);
  EXPECT_TRUE(factory->SendAuth(&accept));
  EXPECT_EQ(hex(bytesOf(accept)), hex(ctltest::readSome(peer)));
}

// Connections waiting together are taken a share a pass, in the order
// they came, the rest in the next passes.
TEST_F(AuthLinkTest, AWaitingBurstIsTakenAShareAPass) {
  size_t const kBurst = 2 * ModemFactory::kAcceptsPerPass + 5;
  std::vector<Fd> peers;
  for (size_t i = 0; i < kBurst; ++i) peers.push_back(ctltest::connectTo(port));
  std::vector<size_t> taken;
  for (int i = 0; i < 10 && factory->authClients().size() < kBurst; ++i) {
    loop.pass();
    taken.push_back(factory->authClients().size());
  }
  size_t const share = ModemFactory::kAcceptsPerPass;
  EXPECT_EQ((std::vector<size_t>{share, 2 * share, kBurst}), taken);
  // In order: the first peer's connection is the first taken.
  std::vector<uint16_t> ports;
  for (AuthClient const* c : factory->authClients()) ports.push_back(c->peer().Port());
  std::vector<uint16_t> sent;
  for (Fd const& peer : peers) sent.push_back(ctltest::localName(peer.get()).Port());
  EXPECT_EQ(sent, ports);
}

TEST_F(AuthLinkTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  std::vector<Fd> held;
  for (size_t i = 0; i < ModemFactory::kMaxAuthClients; ++i) held.push_back(connect());
  ASSERT_EQ(ModemFactory::kMaxAuthClients, factory->authClients().size());
  // A burst beyond the cap: each closed, one line for all.
  output.clear();
  std::vector<Fd> extra;
  for (int i = 0; i < 3; ++i) extra.push_back(ctltest::connectTo(port));
  loop.advance(50);
  EXPECT_EQ(ModemFactory::kMaxAuthClients, factory->authClients().size());
  for (Fd const& peer : extra) EXPECT_TRUE(ctltest::closedByOtherSide(peer, 0));
  EXPECT_EQ(1u, ctltest::count(output.err(), "too many auth connections (128), closing new ones from 127.0.0.1:"))
      << output.err();
  EXPECT_EQ(1u, ctltest::count(output.err(), "\n")) << output.err();
  EXPECT_EQ(std::string::npos, output.err().find("incoming auth connection from")) << output.err();
  // One goes: the next is taken, and the next burst is said again (after a
  // quiet second, so that the new connection has its line).
  held.front().close();
  EXPECT_TRUE(loop.until([&] { return factory->authClients().size() < ModemFactory::kMaxAuthClients; }, 2000));
  loop.advance(2 * ModemFactory::kUnknownPeriodMs + 10);
  output.clear();
  held.front() = connect();
  EXPECT_EQ(1u, ctltest::count(output.err(), "incoming auth connection from")) << output.err();
  Fd more = ctltest::connectTo(port);
  loop.advance(50);
  EXPECT_TRUE(ctltest::closedByOtherSide(more, 0));
  EXPECT_EQ(1u, ctltest::count(output.err(), "too many auth connections")) << output.err();
}

}  // namespace
