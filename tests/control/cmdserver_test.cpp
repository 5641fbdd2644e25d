// CtrlSrv::Server and CtrlSrv::Service through a real controller link: a
// test controller on a loopback socket sends TPKT frames of LGCP messages to
// the server's AcceptorNetCheckConnection and decodes what comes back.
// Covered: the answer rule (one answer per command), seq and slot in the
// answers and signals, bind order, refusals, decode failures, several frames
// in one read, running out of buffers, connection and loss, deactivation, and
// the base operations of an unbound service.
#include "control/CtrlSrv.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "core/LineBudget.h"
#include "core/Packet.h"
#include "tests/control/CtrlSrvLoop.h"
#include "testing/PoolDrain.h"

namespace {

using namespace ctltest;
using Strings = std::vector<std::string>;
using Cause = LGCP::ErrorCause;

// Each test gets a fresh server, loop, controller and journal. The usual order is add() for the
// services in bind order, then activate(), then connect(); prefix() needs connect() first because
// that sets peer. The base destructor deactivates the server after the test's locals are gone.
// That works for scripts that capture locals by reference, because ScriptedService::OnDisconnect
// only counts and writes the journal and never calls the script.
class CmdServerTest : public ::testing::Test, public CtrlSrvLoop {};

// ---- the answer rule -------------------------------------------------------------

using Step = std::function<void(ScriptedService&)>;

Step success() {
  return [](ScriptedService& s) { s.Success(); };
}
// The cause is captured by value because the step runs later, inside OnCommand, when this call has
// long returned.
Step error(Cause::NamedNumber c) {
  return [c](ScriptedService& s) { s.Error(c); };
}
// delayResponse now and delayedSuccess with what it returned, as a service
// that finishes at once would.
Step delayThenDelayedSuccess() {
  // The seq comes from delayResponse() and the slot from GetSlot(), both read while the command is
  // still being handled, so the delayed answer must carry the same fields as a plain Success()
  // would.
  return [](ScriptedService& s) {
    CtrlSrv::DelayedSeq seq = s.delayResponse();
    s.delayedSuccess(s.GetSlot(), seq);
  };
}
// delayedSuccess with the command's own seq and slot, without delaying.
Step delayedSuccessOnly() {
  // An absent seq has to be passed on as nullopt. Handing over srv->seq() regardless would put a
  // seq into the answer to a command that came without one.
  return [](ScriptedService& s) {
    CtrlSrv::Server* srv = s.server();
    s.delayedSuccess(s.GetSlot(), srv->has_seq() ? CtrlSrv::DelayedSeq(srv->seq()) : std::nullopt);
  };
}
// The returned seq is dropped, so nothing can finish the command later. The cases built on this
// step show what delaying alone does to the answers that follow.
Step delay() {
  return [](ScriptedService& s) { s.delayResponse(); };
}

// One row of the answer table. The steps run in order within a single OnCommand, takes is what
// OnCommand then returns, and answers lists the frames expected back in the order of sending.
// softwareError says whether the server must also write its missing-answer report.
struct AnswerCase {
  char const* what;
  std::vector<Step> steps;
  bool takes;
  Strings answers;  // without seq and slot; those are checked per variant
  bool softwareError;
};

TEST_F(CmdServerTest, AnswerRuleOneTablePerSeqAndSlotVariant) {
  std::string const unexpected = "error:" + std::to_string(Cause::unexpectedMsgType);
  std::string const internal = "error:" + std::to_string(Cause::internal);
  std::string const params = "error:" + std::to_string(Cause::invalidParams);
  std::string const busError = "error:" + std::to_string(Cause::busError);
  // Success() is sent only while the command is unanswered and not delayed, Error() is still sent
  // after a success or a delay, and after an error nothing more goes out. delayedSuccess() goes
  // past this state: in "delayedSuccess alone" the delayed answer is the first success, the first
  // Success() the second, and the second Success() is silent. With no step at all the server
  // answers by itself, internal if the command was taken and unexpectedMsgType if not.
  AnswerCase const cases[] = {
      {"success", {success()}, true, {"success"}, false},
      {"error", {error(Cause::invalidParams)}, true, {params}, false},
      {"success then error: both", {success(), error(Cause::busError)}, true, {"success", busError}, false},
      {"second success is silent", {success(), success()}, true, {"success"}, false},
      {"error then anything: only the error", {error(Cause::invalidParams), success(), error(Cause::busError)},
       true, {params}, false},
      {"delayResponse silences the missing-answer report", {delay()}, true, {}, false},
      {"delayResponse then success: nothing", {delay(), success()}, true, {}, false},
      {"delayResponse then error: the error", {delay(), error(Cause::busError)}, true, {busError}, false},
      {"delayResponse then delayedSuccess", {delayThenDelayedSuccess()}, true, {"success"}, false},
      {"delayedSuccess leaves the answer state alone", {delayThenDelayedSuccess(), error(Cause::busError)}, true,
       {"success", busError}, false},
      {"delayedSuccess alone: a success still follows", {delayedSuccessOnly(), success(), success()}, true,
       {"success", "success"}, false},
      {"taken without an answer", {}, true, {internal}, true},
      {"not taken", {}, false, {unexpected}, false},
  };
  // A value of -1 leaves the field out of the command. Zero is a real value for both fields and
  // must come back in the answer, which the variants {0, 1023} and {-1, 0} check along with the
  // highest slot.
  struct Variant {
    long long seq, slot;
  } const variants[] = {{7, 3}, {-1, -1}, {0, 1023}, {12345, -1}, {-1, 0}};

  ScriptedService& svc = add("svc");
  activate();
  connect();
  // The 13 cases with 5 variants each send 65 commands over one connection, so an answer state,
  // seq or slot left over from one command would spoil the expectation of the next.
  for (auto const& c : cases) {
    for (auto const& v : variants) {
      SCOPED_TRACE(std::string(c.what) + " seq=" + std::to_string(v.seq) + " slot=" + std::to_string(v.slot));
      svc.script = [&c](ScriptedService& s, LGCP::Command const&) {
        for (auto const& step : c.steps) step(s);
        return c.takes;
      };
      output.clear();
      // Some cases expect no frame, so the wait cannot be for a number of frames. It ends when the
      // service has been offered the command, and framesAfter() then collects whatever came back,
      // including an answer too many.
      size_t seen = svc.commands.size();
      ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), v.seq, v.slot)));
      Strings got = describeAll(decodeAll(framesAfter([&] { return svc.commands.size() > seen; })));

      std::string fields;
      if (v.seq >= 0) fields += " seq=" + std::to_string(v.seq);
      if (v.slot >= 0) fields += " slot=" + std::to_string(v.slot);
      Strings expected;
      // The same fields are appended to each expected answer, so the server's own errors must
      // carry the command's seq and slot just as the service's answers do.
      for (auto const& a : c.answers) expected.push_back(a + fields);
      EXPECT_EQ(expected, got);

      // The text stops at the opening bracket, so what the server prints after it is not compared.
      std::string const report = prefix() +
                                 "software error: server do NOT send ack!!!\n"
                                 "please contact with techsupport (";
      EXPECT_EQ(c.softwareError ? 1u : 0u, count(output.err(), report)) << output.err();
      // The slot is forgotten once the command has been handled.
      EXPECT_FALSE(server.IsSlotPresent());
    }
  }
}

// Raw octets are compared here, so the check does not rest on ControllerClient's encoding and
// decoding as the other tests do. The script takes every command but answers only ping, which
// leaves the query to the server's own internal error.
TEST_F(CmdServerTest, PingOctetsAndTheErrorOfATakenButUnansweredCommand) {
  ScriptedService& svc = add("svc");
  svc.script = [](ScriptedService& s, LGCP::Command const& c) {
    if (c.id() == Cmd::ping) s.Success();
    return true;
  };
  activate();
  connect();
  ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex("80 01 05 18")));
  Strings got = frames(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("80 01 05 40", ControllerClient::hex(got[0]));
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 5)));
  got = frames(1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("80 01 05 65", ControllerClient::hex(got[0]));  // error internal
}

// A delayed answer names its own command, never one handled before it.
TEST_F(CmdServerTest, DelayedSuccessCarriesTheSeqOfItsOwnCommandOnly) {
  // What a service has to keep in order to answer later. Both values must be fetched during
  // OnCommand, because the server forgets the slot once the command has been handled.
  struct Pending {
    unsigned slot;
    CtrlSrv::DelayedSeq seq;
  };
  std::vector<Pending> pending;
  ScriptedService& svc = add("svc");
  svc.script = [&](ScriptedService& s, LGCP::Command const& c) {
    if (c.id() != Cmd::destroy) return false;
    pending.push_back({s.GetSlot(), s.delayResponse()});
    return true;
  };
  activate();
  connect();
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::destroy), 9, 4)));
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::destroy), -1, 6)));
  // Seq -1 is a seq like any other, not "no seq".
  LGCP::Message minusOne = ControllerClient::command(nullCommand(Cmd::destroy), -1, 7);
  // command() reads -1 as "leave the seq out", so a seq that really is -1 has to be set on the
  // message afterwards.
  minusOne.set_seq(-1);
  ASSERT_TRUE(client.send(minusOne));
  ASSERT_TRUE(loop.until([&] { return pending.size() == 3; }));
  // Three delayed commands and not one frame: delaying sends nothing, neither an answer nor an
  // error for the missing one.
  EXPECT_EQ(0u, client.framesReady());
  EXPECT_EQ(CtrlSrv::DelayedSeq(9), pending[0].seq);
  EXPECT_FALSE(pending[1].seq.has_value());
  EXPECT_EQ(CtrlSrv::DelayedSeq(-1), pending[2].seq);

  // All finish later, outside command handling, in another order.
  svc.delayedSuccess(pending[1].slot, pending[1].seq);
  svc.delayedSuccess(pending[2].slot, pending[2].seq);
  svc.delayedSuccess(pending[0].slot, pending[0].seq);
  // The answers come in the order of the delayedSuccess() calls, 1, 2, 0. The one for slot 6 must
  // have no seq although commands with seq 9 and -1 were handled around it; a server filling in a
  // remembered seq would fail here.
  EXPECT_EQ((Strings{"success slot=6", "success seq=-1 slot=7", "success seq=9 slot=4"}),
            describeAll(decodeAll(frames(3))));
  EXPECT_EQ("", output.err());
}

// ---- who takes a command ---------------------------------------------------------

TEST_F(CmdServerTest, BindOrderDecidesWhoTakesACommand) {
  ScriptedService& a = add("a");
  ScriptedService& b = add("b");
  ScriptedService& c = add("c");
  a.script = [](ScriptedService&, LGCP::Command const&) { return false; };
  // This service takes query and passes on the rest, so the two commands below end at different
  // places in the bind order.
  b.script = [](ScriptedService& s, LGCP::Command const& cmd) {
    if (cmd.id() != Cmd::query) return false;
    s.Success();
    return true;
  };
  c.script = [](ScriptedService& s, LGCP::Command const&) {
    s.Error(Cause::busError);
    return true;
  };
  activate();
  connect();

  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 1)));
  EXPECT_EQ((Strings{"success seq=1"}), describeAll(decodeAll(frames(1))));
  // There is no "c:command": the offer stops at the first service that returns true. Otherwise c
  // would have added a busError to the success.
  EXPECT_EQ((Strings{"a:connect", "b:connect", "c:connect", "a:command", "b:command"}), journal);

  journal.clear();
  // Here disconnect is just another command alternative that a and b decline. It reaches c, whose
  // error is the only answer, and the link stays up.
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::disconnect), 2, 8)));
  EXPECT_EQ((Strings{"error:" + std::to_string(Cause::busError) + " seq=2 slot=8"}),
            describeAll(decodeAll(frames(1))));
  EXPECT_EQ((Strings{"a:command", "b:command", "c:command"}), journal);
}

// A ScriptedService without a script declines every command but still records it, so both services
// show one offer. Unlike a command that is taken and left unanswered, this refusal writes no line.
TEST_F(CmdServerTest, ACommandNobodyTakesIsUnexpected) {
  ScriptedService& a = add("a");
  ScriptedService& b = add("b");
  activate();
  connect();
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::deactivate), 3, 2)));
  EXPECT_EQ((Strings{"error:" + std::to_string(Cause::unexpectedMsgType) + " seq=3 slot=2"}),
            describeAll(decodeAll(frames(1))));
  EXPECT_EQ(1u, a.commands.size());
  EXPECT_EQ(1u, b.commands.size());
  EXPECT_EQ("", output.err());
}

// Running out of buffers (std::bad_alloc) on a command's way drops that
// command, not the server: one that has no answer yet is answered
// insufficientResources, one already answered keeps its answer, and when
// not even the answer finds a packet block, the answer is dropped with a
// line. Each time the command's line names the pool, and the next command is
// served.
TEST_F(CmdServerTest, RunningOutOfBuffersDropsTheCommandAndTheServerGoesOn) {
  PoolDrain drain(packet_pool_blocks);
  ScriptedService& svc = add("svc");
  // Each alternative fails at a different point: query before any answer, destroy after its
  // Success(), and deactivate with the pool really empty, so that asking for a packet block throws
  // by itself. Any other command is served normally and shows that the server goes on.
  svc.script = [&drain](ScriptedService& s, LGCP::Command const& c) {
    switch (c.id()) {
      case Cmd::query:
        throw std::bad_alloc();
      case Cmd::destroy:
        s.Success();
        throw std::bad_alloc();
      case Cmd::deactivate: {
        drain.leave(0);
        Packet p;
        p.reserve_head(0);
        return true;
      }
      default:
        s.Success();
        return true;
    }
  };
  activate();
  connect();
  // These strings are built after connect() because prefix() contains the controller's address,
  // which is known only then.
  const std::string dropped = prefix() + "command dropped: out of buffers, ";
  const std::string refused = "error:" + std::to_string(Cause::insufficientResources);

  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 5)));
  EXPECT_EQ(Strings{refused + " seq=5"}, describeAll(decodeAll(frames(1))));
  // The lines keep to a budget: after a quiet second the next one has its
  // line again.
  loop.advance(LineBudget::kPeriodMs);
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::destroy), 6, 2)));
  // Waiting for the service's second command instead of one frame lets an extra
  // insufficientResources answer show up in the list. The success already sent must stay the only
  // answer.
  EXPECT_EQ(Strings{"success seq=6 slot=2"}, describeAll(decodeAll(framesAfter([&] { return svc.commands.size() == 2; }))));
  EXPECT_EQ(2u, ctltest::count(output.err(), dropped)) << output.err();

  output.clear();
  loop.advance(LineBudget::kPeriodMs);
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::deactivate), 7)));
  // With no block left even the error answer cannot be built, so the controller gets nothing. The
  // wait is therefore for the third command to arrive, not for a frame.
  EXPECT_EQ(Strings{}, describeAll(decodeAll(framesAfter([&] { return svc.commands.size() == 3; }))));
  // The blocks must be back before the ping, whose answer needs one.
  drain.release();
  EXPECT_NE(std::string::npos, output.err().find(dropped + "0 packet blocks left")) << output.err();
  EXPECT_NE(std::string::npos, output.err().find("Control::Service::Send() drop message of ")) << output.err();

  ASSERT_TRUE(client.send(ControllerClient::ping(8)));
  EXPECT_EQ(Strings{"success seq=8"}, describeAll(decodeAll(frames(1))));
  EXPECT_TRUE(connected());
}

// A run of commands that find no buffer: each is answered, but the line
// keeps to a budget, the first, then a count at most once a second.
TEST_F(CmdServerTest, CommandsDroppedForWantOfBuffersWriteAFewLines) {
  ScriptedService& svc = add("svc");
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not convert to a Script returning bool.
  svc.script = [](ScriptedService&, LGCP::Command const&) -> bool { throw std::bad_alloc(); };
  activate();
  connect();
  constexpr int kCommands = 2000;
  std::string burst;
  for (int i = 0; i < kCommands; ++i)
    burst += ControllerClient::frame(ControllerClient::encode(ControllerClient::command(nullCommand(Cmd::query), i)));
  ASSERT_TRUE(client.sendBytes(burst));
  size_t answers = 0;
  // The answers are drained while the loop runs. If 2000 of them piled up unread in the
  // controller's socket, a write of the server could time out and drop the link.
  ASSERT_TRUE(loop.until([&] {
    answers += client.receiveAll(0).size();
    return answers == size_t(kCommands);
  }));
  // Dropped commands not yet counted in a line are reported once the budget's period has passed,
  // so the totals are taken after that.
  loop.advance(2 * LineBudget::kPeriodMs);
  const std::string dropped = prefix() + "command dropped: out of buffers, ";
  const std::string countTail = " more commands dropped: out of buffers";
  EXPECT_EQ(1u, count(output.err(), dropped)) << output.err().substr(0, 2000);
  unsigned long counted = 0;
  size_t countLines = 0;
  for (size_t at = output.err().find(countTail); at != std::string::npos;
       at = output.err().find(countTail, at + 1)) {
    // countTail begins with a space, so the number lies between that space and the one before it.
    // In ": 1999 more commands dropped", at points behind the last 9 and start at the 1.
    size_t const start = output.err().rfind(' ', at - 1) + 1;
    counted += std::stoul(output.err().substr(start, at - start));
    ++countLines;
  }
  // The first drop has its own full line and the other 1999 must appear in the counts, however
  // they are spread over the count lines. A drop reported twice or not at all breaks the sum.
  EXPECT_EQ(counted, static_cast<unsigned long>(kCommands - 1)) << output.err().substr(0, 2000);
  EXPECT_LE(countLines, 3u) << output.err().substr(0, 2000);
}

// Responses and signals from the controller are refused with unexpectedMsgType,
// carrying the seq and no slot; no service sees them.
TEST_F(CmdServerTest, NonCommandMessagesAreUnexpected) {
  ScriptedService& svc = add("svc");
  activate();
  connect();
  LGCP::Message response;
  response.set_seq(5);
  response.set_slot(3);
  response.get_pdu().select_response().select_success();
  LGCP::Message signal;
  signal.set_slot(4);
  signal.get_pdu().set_signal(activatedSignal());
  ASSERT_TRUE(client.send(response));
  ASSERT_TRUE(client.send(signal));
  std::string const unexpected = "error:" + std::to_string(Cause::unexpectedMsgType);
  // The second answer has no fields at all: the signal came without a seq, and its slot 4 is not
  // sent back.
  EXPECT_EQ((Strings{unexpected + " seq=5", unexpected}), describeAll(decodeAll(frames(2))));
  EXPECT_TRUE(svc.commands.empty());
  EXPECT_TRUE(svc.signals.empty());
}

// The slot field holds 0..1023 in two octets, which can carry more: a larger
// number is answered invalidSlot, without a slot, and reaches no service.
TEST_F(CmdServerTest, ASlotAbove1023IsAnsweredInvalidSlotAndReachesNoService) {
  ScriptedService& svc = add("svc");
  svc.script = [](ScriptedService& s, LGCP::Command const&) {
    s.Success();
    return true;
  };
  activate();
  connect();
  ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex("40 03 FF 18")));  // slot 1023: fine
  EXPECT_EQ((Strings{"success slot=1023"}), describeAll(decodeAll(frames(1))));
  std::string const invalidSlot = "error:" + std::to_string(Cause::invalidSlot);
  // The slots are written as raw octets because a message with a slot above 1023 does not encode.
  // The two slot octets come high one first, so 03 FF is 3 * 256 + 255 = 1023 and 04 00 is 1024.
  struct {
    char const* hex;
    char const* fields;
  } const cases[] = {
      {"40 04 00 18", ""},              // ping, slot 1024
      {"C0 01 05 04 00 18", " seq=5"},  // ping, seq 5, slot 1024
      {"40 FF FF 18", ""},              // ping, slot 65535
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.hex);
    ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex(c.hex)));
    EXPECT_EQ((Strings{invalidSlot + c.fields}), describeAll(decodeAll(frames(1))));
    EXPECT_FALSE(server.IsSlotPresent());
  }
  EXPECT_EQ("", output.err());
  // The one command counted is the ping with slot 1023; the three with larger slots were answered
  // before any service was offered them.
  EXPECT_EQ(1u, svc.commands.size());
}

// ---- frames ----------------------------------------------------------------------

TEST_F(CmdServerTest, UndecodableFramesAreReportedInHexAndNotAnswered) {
  ScriptedService& svc = add("svc");
  activate();
  connect();
  // The dump holds two hex digits and a space for each octet, so it ends in a space, and an empty
  // payload gives an empty dump.
  struct Case {
    char const* hex;
    char const* dump;
  } const cases[] = {
      {"FF", "FF "},
      {"80 01", "80 01 "},
      {"60", "60 "},  // a slot announced, its octets missing
      {"", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.hex);
    output.clear();
    ASSERT_TRUE(client.sendPayload(ControllerClient::fromHex(c.hex)));
    // Neither a service nor a frame tells when the payload has been handled, so the wait is for
    // the report itself.
    Strings got = framesAfter([&] { return output.err().find("decode error") != std::string::npos; });
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(prefix() + "receive fail: decode error!\n msg: " + c.dump + "\n", output.err());
  }
  EXPECT_TRUE(svc.commands.empty());
  EXPECT_TRUE(connected());
  // The link still works.
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 4)));
  EXPECT_EQ(1u, frames(1).size());
}

// A run of undecodable frames: the first ten reported with their dump (the
// first 256 octets, and the frame's length when it is longer), the rest
// counted once a second; the command behind them is answered.
TEST_F(CmdServerTest, ARunOfUndecodableFramesIsReportedTenTimesThenCounted) {
  ScriptedService& svc = add("svc");
  svc.script = [](ScriptedService& s, LGCP::Command const&) {
    s.Success();
    return true;
  };
  activate();
  connect();
  // All in one write, so that they are read in one go.
  std::string bytes = ControllerClient::frame(std::string(600, '\xff'));
  // With the 600-octet frame this makes 50 bad frames. The differing lengths show that each report
  // names the length of its own frame.
  for (int i = 1; i < 50; ++i) bytes += ControllerClient::frame(std::string(531, '\xff'));
  bytes += ControllerClient::frame(ControllerClient::encode(ControllerClient::command(nullCommand(Cmd::query), 4)));
  ASSERT_TRUE(client.sendBytes(bytes));
  EXPECT_EQ((Strings{"success seq=4"}), describeAll(decodeAll(frames(1))));
  EXPECT_EQ(1u, svc.commands.size());

  std::string dump;
  for (int i = 0; i < 256; ++i) dump += "FF ";
  std::string const report = prefix() + "receive fail: decode error!\n msg: " + dump;
  std::string const reports = report + "... (600 octets)\n" + report + "... (531 octets)\n";
  EXPECT_EQ(reports, output.err().substr(0, reports.size()));
  EXPECT_EQ(10u, count(output.err(), "receive fail: decode error!\n")) << output.err();
  // Ten reports of two lines each make 20 newlines. The other 40 frames have left no trace so far,
  // since their count is written only after the period has passed.
  EXPECT_EQ(20u, count(output.err(), "\n")) << output.err();
  loop.advance(LineBudget::kPeriodMs + 10);
  EXPECT_EQ(1u, count(output.err(), prefix() + "receive fail: decode error: 40 more not logged\n")) << output.err();
  EXPECT_EQ(21u, count(output.err(), "\n"));
  EXPECT_TRUE(connected());
}

TEST_F(CmdServerTest, SeveralFramesOfOneReadAreHandledInOrderInOnePass) {
  ScriptedService& svc = add("svc");
  std::vector<int> passes;
  // Each command notes the loop pass in which it is handled. Equal numbers prove that the frames
  // of one read are worked off together, without waiting for another round of the loop.
  svc.script = [&](ScriptedService& s, LGCP::Command const& c) {
    passes.push_back(loop.passes);
    if (c.id() == Cmd::query) s.Success();
    return c.id() == Cmd::query;
  };
  activate();
  connect();
  std::string bytes = ControllerClient::frame(ControllerClient::encode(
                          ControllerClient::command(nullCommand(Cmd::query), 1))) +
                      ControllerClient::frame(ControllerClient::fromHex("FF")) +
                      ControllerClient::frame(ControllerClient::encode(
                          ControllerClient::command(nullCommand(Cmd::deactivate), 2, 7))) +
                      ControllerClient::frame(ControllerClient::encode(
                          ControllerClient::command(nullCommand(Cmd::query), 3, 9)));
  ASSERT_TRUE(client.sendBytes(bytes));
  Strings got = describeAll(decodeAll(frames(3)));
  std::string const unexpected = "error:" + std::to_string(Cause::unexpectedMsgType);
  EXPECT_EQ((Strings{"success seq=1", unexpected + " seq=2 slot=7", "success seq=3 slot=9"}), got);
  // Three entries for four frames: the undecodable one is reported and skipped, and the commands
  // behind it still arrive.
  ASSERT_EQ(3u, passes.size());
  EXPECT_EQ(passes[0], passes[1]);
  EXPECT_EQ(passes[0], passes[2]);
  EXPECT_EQ(1u, count(output.err(), "receive fail: decode error!"));
}

// ---- signals ---------------------------------------------------------------------

TEST_F(CmdServerTest, SignalsCarryTheSlotOfTheCommandBeingHandledAndNoSeq) {
  ScriptedService& svc = add("svc");
  // The signals stand on both sides of the answer to fix the order on the wire. The first takes
  // its slot from the command, while the explicit 9 wins over the command's slot.
  svc.script = [](ScriptedService& s, LGCP::Command const&) {
    s.SendSignal(activatedSignal());
    s.Success();
    s.SendSignal(9, activatedSignal());
    return true;
  };
  activate();
  connect();
  std::string const sig = "signal:activated";
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 11, 5)));
  EXPECT_EQ((Strings{sig + " slot=5", "success seq=11 slot=5", sig + " slot=9"}), describeAll(decodeAll(frames(3))));
  ASSERT_TRUE(client.send(ControllerClient::command(nullCommand(Cmd::query), 12)));
  // The first signal has no slot now: slot 5 of the previous command must not stick.
  EXPECT_EQ((Strings{sig, "success seq=12", sig + " slot=9"}), describeAll(decodeAll(frames(3))));

  // From a timer, after the commands: no slot.
  struct Later {
    void Fire(Timer*) { service->SendSignal(activatedSignal()); }
    ScriptedService* service;
  } later{&svc};
  Timer t;
  // The timer fires once frames() runs the loop, when no command is being handled, so there is no
  // slot to take.
  t.set(10, &Later::Fire, &later);
  EXPECT_EQ((Strings{sig}), describeAll(decodeAll(frames(1))));
}

TEST_F(CmdServerTest, ASignalGoesToEveryOtherServiceFirstInBindOrder) {
  add("a");
  ScriptedService& sender = add("sender");
  ScriptedService& c = add("c");
  activate();
  connect();
  // 99 means that c has not been told yet. Only the first call stores the number of frames,
  // because by the second signal the first may already have reached the controller. If c were
  // never called, 99 would remain and the check for 0 would fail.
  size_t arrivedBeforeOnSignal = 99;
  c.onSignal = [&](LGCP::Signal const&) {
    if (arrivedBeforeOnSignal == 99) arrivedBeforeOnSignal = client.framesReady();
  };
  journal.clear();
  sender.SendSignal(activatedSignal());
  sender.SendSignal(17, activatedSignal());
  // The loop has not run since the signals were sent, so the services are called directly from
  // within SendSignal(). The sender is left out.
  EXPECT_EQ((Strings{"a:signal", "c:signal", "a:signal", "c:signal"}), journal);
  EXPECT_EQ(0u, arrivedBeforeOnSignal);
  EXPECT_TRUE(sender.signals.empty());
  std::string const sig = "signal:activated";
  EXPECT_EQ((Strings{sig, sig + " slot=17"}), describeAll(decodeAll(frames(2))));
}

TEST_F(CmdServerTest, AMessageThatDoesNotEncodeIsReportedAndNotSent) {
  ScriptedService& svc = add("svc");
  activate();
  connect();
  // Slot 2000 is outside 0..1023, so encoding fails. The message is printed in readable form and
  // dropped, and nothing incomplete reaches the controller.
  svc.SendSignal(2000, activatedSignal());
  EXPECT_EQ(prefix() + "send fail: encode error!{\n  slot 2000,\n  pdu signal : activated : NULL\n}\n", output.err());
  EXPECT_TRUE(client.receiveAll(20).empty());
}

// ---- connection, loss, activation ------------------------------------------------

TEST_F(CmdServerTest, ConnectAndLossReachEveryServiceInBindOrder) {
  add("a");
  add("b");
  activate();
  // The statistics timer runs only while a controller is connected: not while merely listening,
  // and no longer after the loss.
  EXPECT_FALSE(server.stat_timer_pending());
  connect();
  EXPECT_EQ(prefix() + "controller connect.\n", output.log());
  EXPECT_EQ((Strings{"a:connect", "b:connect"}), journal);
  EXPECT_TRUE(server.stat_timer_pending());

  journal.clear();
  client.close();
  ASSERT_TRUE(loop.until([&] { return !journal.empty(); }));
  EXPECT_EQ((Strings{"a:disconnect", "b:disconnect"}), journal);
  EXPECT_FALSE(server.stat_timer_pending());
  EXPECT_EQ(1u, count(output.err(), "control connection " + peer + " closed.\n"));
  EXPECT_EQ(prefix() + "controller connect.\n", output.log());  // no line of its own

  // The next controller is welcome.
  journal.clear();
  // connect() overwrites peer, so the checks that name the first controller have to stand above
  // this call.
  connect();
  EXPECT_EQ((Strings{"a:connect", "b:connect"}), journal);
}

TEST_F(CmdServerTest, DeactivateRunsEveryOnDisconnectAndDropsTheTransport) {
  ScriptedService& a = add("a");
  ScriptedService& b = add("b");
  activate();
  // OnDisconnect depends on there being a transport, not a controller, so a service can see a
  // disconnect without a connect before it.
  server.Deactivate();  // no controller ever connected
  EXPECT_EQ(nullptr, server.transport());
  EXPECT_EQ((Strings{"a:disconnect", "b:disconnect"}), journal);
  server.Deactivate();  // nothing more without a transport
  EXPECT_EQ(1, a.disconnects);

  activate();
  connect();
  server.Deactivate();
  // One call for each Deactivate() that found a transport: the listening one above and the
  // connected one here.
  EXPECT_EQ(2, b.disconnects);
  EXPECT_TRUE(client.waitClosed(2000));
  loop.advance(3000);  // the link's own loss road has nothing left to call
  EXPECT_EQ(2, b.disconnects);
}

TEST_F(CmdServerTest, ActivateReplacesTheTransportAndNamesIt) {
  add("a");
  activate();
  EXPECT_EQ("server", server.transport()->service_name());
  EXPECT_EQ(&server, server.transport()->client());
  // The pointer is kept only for comparison, since the second activate() deletes what it points
  // to. activate() creates the new acceptor before the server lets go of the old one, so the two
  // cannot share an address.
  auto* first = acceptor;
  activate();  // the first one is deactivated and deleted
  EXPECT_NE(first, server.transport());
  EXPECT_EQ((Strings{"a:disconnect"}), journal);
  connect();
  EXPECT_TRUE(connected());
}

TEST_F(CmdServerTest, HeaderAndConnectionCheckFollowTheTransport) {
  ScriptedService& svc = add("svc");
  auto header = [&] {
    std::ostringstream os;
    server.PutHeader(os);
    return os.str();
  };
  // Starting from true makes the false that the listening server reports visible as a change and
  // not as a leftover.
  bool isConnected = true;
  EXPECT_EQ("ctrl [null]: ", header());
  EXPECT_FALSE(svc.CheckServerConnection(isConnected));
  activate();
  EXPECT_EQ("ctrl [not connected]: ", header());
  EXPECT_TRUE(svc.CheckServerConnection(isConnected));
  EXPECT_FALSE(isConnected);
  connect();
  EXPECT_EQ("ctrl [" + client.localName() + "]: ", header());
  EXPECT_TRUE(svc.CheckServerConnection(isConnected));
  EXPECT_TRUE(isConnected);
  EXPECT_EQ("", output.err());
}

// ---- without a server or a transport ---------------------------------------------

TEST(CmdServerUnbound, EveryBaseOperationReportsAndDoesNothing) {
  Output output;
  // The null journal makes note() do nothing, so the service can be used without a fixture.
  ScriptedService svc("lonely", nullptr);
  std::string const line = "CtrlSrv::Service error! service not connected to server.\n";
  struct Case {
    char const* what;
    std::function<void()> call;
  } const cases[] = {
      {"Success", [&] { svc.Success(); }},
      {"Error", [&] { svc.Error(Cause::internal); }},
      {"SendSignal", [&] { svc.SendSignal(activatedSignal()); }},
      {"SendSignal slot", [&] { svc.SendSignal(3, activatedSignal()); }},
      {"GetSlot", [&] { EXPECT_EQ(CtrlSrv::noSlot, svc.GetSlot()); }},
      {"IsSlotPresent", [&] { EXPECT_FALSE(svc.IsSlotPresent()); }},
      {"delayResponse", [&] { EXPECT_FALSE(svc.delayResponse().has_value()); }},
      {"delayedSuccess", [&] { svc.delayedSuccess(1, 2); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    output.clear();
    c.call();
    EXPECT_EQ(line, output.err());
  }
  output.clear();
  // Unlike the operations above, this query writes no line when there is no server. It returns
  // false and leaves its argument as it was.
  bool connected = true;
  EXPECT_FALSE(svc.CheckServerConnection(connected));
  EXPECT_TRUE(connected);
  EXPECT_EQ("", output.err());
}

TEST(CmdServerUnbound, WithoutATransportNothingIsSent) {
  Output output;
  CtrlSrv::Server server;
  ScriptedService svc("svc", nullptr);
  server.Bind(&svc);
  EXPECT_EQ(&server, svc.server());
  // Bound to a server that has no transport, the service no longer reports an error of its own.
  // The server drops each message with one line, headed [null] in place of an address.
  svc.Success();
  svc.SendSignal(activatedSignal());
  EXPECT_EQ(
      "ctrl [null]: send fail: Service not attached!\n"
      "ctrl [null]: send fail: Service not attached!\n",
      output.err());
  EXPECT_EQ(0, svc.disconnects);  // Deactivate without a transport calls nobody
}

}  // namespace
