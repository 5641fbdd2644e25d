// The Slots command service through a real controller link: creation through
// the factory chain, the answers of every command and error, destroy at once
// and deferred, the resource query, the trunk status fan-out and the loss of
// the link.
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Packet.h"
#include "hardware/HalDevice.h"
#include "tests/control/CtrlSrvLoop.h"
#include "tests/slots/SlotTestSupport.h"
#include "testing/PoolDrain.h"

namespace {

using namespace slottest;
using Cause = LGCP::ErrorCause;
using Strings = std::vector<std::string>;

// Builds the front part of an expected answer, to which tests append seq and slot. The cause
// appears as its number, not its name, to match what describe() returns.
std::string error(Cause::NamedNumber cause) { return "error:" + std::to_string(cause); }

// "success seq=1 slot=2", "error:3 seq=1 slot=2", "signal <value> slot=2".
std::string describe(LGCP::Message const& m) {
  // A message that is no signal is left to the common describer. For signals seq and slot are
  // added only when present, so an expected line without " seq=" also checks that the signal
  // carries none.
  LGCP::Signal const* signal = ControllerClient::signal(m);
  if (!signal) return ctltest::describe(m);
  std::string s = "signal " + text(*signal);
  if (m.has_seq()) s += " seq=" + std::to_string(m.get_seq().getValue());
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

// A command to a slot, the answer it gets (seq and slot appended) and the
// slot hook it reaches (none: nullptr).
struct CommandCase {
  // Names the case in failure output. The answer is written without seq and slot because
  // expectAnswersAndHooks() numbers the commands itself.
  const char* what;
  LGCP::Command command;
  unsigned slot;
  std::string answer;
  const char* hook;
};

// Each test talks to the singleton Slots service over a client link, and the hooks of slots and
// factories write to one journal. The order of the members matters: factories are asked from the
// last declared to the first, and the loop, declared last, is destroyed before the services and
// factories it uses.
class SlotsServiceTest : public ::testing::Test {
 protected:
  // Sends each case's command in turn (seq from 101) and checks its answer
  // and the hooks it reached.
  template <size_t N>
  void expectAnswersAndHooks(CommandCase const (&cases)[N]) {
    int seq = 100;
    for (CommandCase const& c : cases) {
      SCOPED_TRACE(c.what);
      journal().clear();
      ++seq;
      EXPECT_EQ(Strings{c.answer + " seq=" + std::to_string(seq) + " slot=" + std::to_string(c.slot)},
                exchange(c.command, seq, c.slot));
      // Compares the whole journal, so a hook called twice or one that wasn't expected fails the
      // case as well. The journal is cleared before each command for this reason.
      EXPECT_EQ(c.hook ? Strings{c.hook} : Strings{}, journal());
    }
  }

  SlotsServiceTest() {
    journal().clear();
    front.script = [this](ctltest::ScriptedService&, LGCP::Command const& command) {
      return frontScript ? frontScript(command) : false;
    };
    ctl.server.Bind(&front);
    ctl.server.Bind(Slots::instance());
    ctl.activate();
    ctl.connect();
  }

  // Sends one command and returns the n messages that come back (fewer when
  // they don't come).
  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    // A seq or slot of -1 sends the command without that field. With n = 0 the call proves
    // silence: it returns what arrived in the waiting time, which callers expect to be empty.
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    return receive(n);
  }
  // n = 0: whatever arrives within 200 ms of loop time.
  Strings receive(size_t n) { return receiveFrames(ctl, n, describe); }

  // The cast holds because the factories of this fixture make only test slots. The result is null
  // for a free number, which tests use to check that a slot is gone.
  TestSlot* slotAt(unsigned n) { return static_cast<TestSlot*>(Slots::instance()->Find(n)); }

  // Creates a test slot of rtp's factory at n; the answer must be success.
  TestSlot& create(unsigned n, SlotConfig config) {
    // The configuration stays in the factory and also applies to later creates that rtp takes,
    // until it is set again. The seq is 1000 + n, which keeps these answers apart from the small
    // numbers the tests use.
    rtp.config() = std::move(config);
    Strings answers = exchange(createCommand(Create::rtp), 1000 + n, n);
    EXPECT_EQ(Strings{"success seq=" + std::to_string(1000 + n) + " slot=" + std::to_string(n)}, answers);
    return *slotAt(n);
  }

  // tx is the stream the slot sends on and rx the switch output it receives through; -1 leaves
  // that side out. Connecting tx 5 to rx 9 makes switchOutput(9) read "connected 5".
  static SlotConfig config(std::string tag, int tx = -1, int rx = -1) {
    SlotConfig c;
    c.tag = std::move(tag);
    c.tx = tx;
    c.rx = rx;
    return c;
  }

  size_t count(std::string const& line) { return std::count(journal().begin(), journal().end(), line); }

  // Declared ahead of the factories, so it is set up before the first of them exists and is
  // destroyed after the last is gone.
  ChainGuard chain;
  SleepGuard sleep;
  // Old and Rtp both take Create::rtp, so only the order of asking decides between them. Rtp is
  // newer and wins; Old gets the request only when Rtp declines.
  TestFactory old{"Old", Create::rtp};
  TestFactory rtp{"Rtp", Create::rtp};
  TestFactory map{"Map", Create::map};
  std::function<bool(LGCP::Command const&)> frontScript;
  ctltest::ScriptedService front{"front", nullptr};
  ctltest::Output output;
  ctltest::CtrlSrvLoop ctl;
};

// ---- create ---------------------------------------------------------------------

TEST_F(SlotsServiceTest, NewestFactoryIsAskedFirstAndTheFirstTakerWins) {
  journal().clear();
  EXPECT_EQ(Strings{"success seq=7 slot=5"}, exchange(createCommand(Create::rtp), 7, 5));
  // Map is asked first and declines, since it takes only Create::map. Rtp takes the request, and
  // Old must not be asked after that.
  EXPECT_EQ((Strings{"Map.asked", "Rtp.asked", "S.afterCreate"}), journal());
  ASSERT_EQ(1u, rtp.made.size());
  EXPECT_EQ(rtp.made[0], slotAt(5));
  EXPECT_EQ(&rtp, slotAt(5)->factory());
  EXPECT_EQ(std::list<Slot*>{slotAt(5)}, rtp.slots());
  EXPECT_EQ(5, slotAt(5)->number());

  // A factory that declines passes the request on.
  rtp.accept = false;
  // Only rtp's consent has changed, so the same request now travels the whole chain and ends at
  // Old.
  journal().clear();
  EXPECT_EQ(Strings{"success seq=8 slot=6"}, exchange(createCommand(Create::rtp), 8, 6));
  EXPECT_EQ((Strings{"Map.asked", "Rtp.asked", "Old.asked", "S.afterCreate"}), journal());
  EXPECT_EQ(&old, slotAt(6)->factory());
}

TEST_F(SlotsServiceTest, SuccessGoesOutBeforeTheSlotsFirstSignals) {
  SlotConfig c = config("A", 69, 69);
  // Makes the slot announce both its streams as part of its creation. The controller must learn
  // that the slot exists before it gets signals bearing its number, so the answer has to be first
  // of the three messages.
  c.announce = true;
  rtp.config() = c;
  EXPECT_EQ((Strings{"success seq=3 slot=12", "signal transmitter : active : 69 slot=12",
                     "signal receiver : active : 69 slot=12"}),
            exchange(createCommand(Create::rtp), 3, 12, 3));
}

TEST_F(SlotsServiceTest, CreateThatNoFactoryTakesIsInsufficientResources) {
  // None of the three factories takes these alternatives, so the request runs off the end of the
  // chain. Number 9 must stay free after each attempt, or the next one would meet a live slot.
  for (Create alternative : {Create::rtpOnMixer, Create::spi_tdm, Create::trunk}) {
    SCOPED_TRACE(LGCP::CreateParams::selectionNames[static_cast<int>(alternative)]);
    EXPECT_EQ(Strings{error(Cause::insufficientResources) + " seq=4 slot=9"},
              exchange(createCommand(alternative), 4, 9));
    EXPECT_EQ(nullptr, slotAt(9));
  }
  EXPECT_TRUE(Slots::instance()->live().empty());
}

TEST_F(SlotsServiceTest, CreateOverALiveSlotDestroysItFirst) {
  // A connect command is addressed to the source and names the receiver: slot 1 sends on 5, slot 2
  // listens through output 9.
  TestSlot& source = create(1, config("Src", 5, -1));
  create(2, config("Old2", -1, 9));
  // The stream announcements of the connection go out before its answer.
  EXPECT_EQ((Strings{"signal transmitter : active : 5 slot=1", "signal receiver : active : 9 slot=2",
                     "success seq=1 slot=1"}),
            exchange(connectCommand(2), 1, 1, 3));
  EXPECT_EQ("connected 5", switchOutput(9));
  journal().clear();

  EXPECT_EQ(Strings{"success seq=2 slot=2"}, exchange(createCommand(Create::map), 2, 2));
  // The old slot must be gone completely before a factory is asked: first the source lets go of
  // it, then both stream ends are released, and only then is it deleted. Otherwise the new slot 2
  // could inherit the old path to output 9.
  EXPECT_EQ((Strings{"Src.disconnectTransmitter Old2", "Old2.inputRelease", "Src.outputRelease",
                     "Old2.beforeDestroy", "Old2.deleted", "Map.asked", "S.afterCreate"}),
            journal());
  EXPECT_EQ("idle", switchOutput(9));
  EXPECT_TRUE(source.receivers().empty());
  EXPECT_EQ(&map, slotAt(2)->factory());
  EXPECT_TRUE(receive(0).empty()) << "one answer only";
}

TEST_F(SlotsServiceTest, CreateOverADeferredDestroyIsBusyThenInProgress) {
  SlotConfig lazy = config("L");
  lazy.deferRelease = true;
  TestSlot& slot = create(3, lazy);
  journal().clear();

  // The create starts the destroy, but the slot holds back its release, so the number is busy.
  // From then on the slot counts as destroying, and both another create and a destroy get
  // destroyInProgress without running beforeDestroy again.
  EXPECT_EQ(Strings{error(Cause::slotIdBusy) + " seq=5 slot=3"}, exchange(createCommand(Create::map), 5, 3));
  EXPECT_EQ((Strings{"L.beforeDestroy"}), journal()) << "no factory is asked";
  EXPECT_TRUE(slot.destroying());
  EXPECT_EQ(Strings{error(Cause::destroyInProgress) + " seq=6 slot=3"}, exchange(createCommand(Create::map), 6, 3));
  EXPECT_EQ(Strings{error(Cause::destroyInProgress) + " seq=7 slot=3"}, exchange(nullCommand(Cmd::destroy), 7, 3));

  // Released without a "destroy" waiting: nothing is answered.
  slot.release();
  EXPECT_EQ(nullptr, slotAt(3));
  EXPECT_TRUE(rtp.slots().empty());
  EXPECT_TRUE(receive(0).empty());
  // The refused creates were not queued: the number is free only after the release, and a new
  // command is needed to fill it.
  EXPECT_EQ(Strings{"success seq=8 slot=3"}, exchange(createCommand(Create::map), 8, 3));
}

// ---- destroy ----------------------------------------------------------------------

TEST_F(SlotsServiceTest, DestroyAtOnceDisconnectsBothSidesAndFreesTheNumber) {
  // B sits in the middle of a chain, fed by A and feeding C, so destroying it must undo a link on
  // each side: A loses its receiver and C its source.
  TestSlot& a = create(1, config("A", 5, -1));
  create(2, config("B", 6, 9));
  create(3, config("C", -1, 10));
  exchange(connectCommand(2), 1, 1, 3);
  exchange(connectCommand(3), 2, 2, 2);
  journal().clear();

  EXPECT_EQ(Strings{"success seq=9 slot=2"}, exchange(nullCommand(Cmd::destroy), 9, 2));
  EXPECT_EQ(nullptr, slotAt(2));
  // Output 9 is B's own and output 10 belongs to C, which lives on. Both must be idle, or C would
  // go on hearing the stream of a deleted slot.
  EXPECT_EQ("idle", switchOutput(9));
  EXPECT_EQ("idle", switchOutput(10));
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(nullptr, slotAt(3)->source());
  EXPECT_EQ(1u, count("B.deleted"));
  EXPECT_EQ(2u, Slots::instance()->live().size());
  EXPECT_EQ(Strings{error(Cause::slotNotExists) + " seq=10 slot=2"}, exchange(nullCommand(Cmd::destroy), 10, 2));
}

TEST_F(SlotsServiceTest, DeferredDestroyAnswersOnceWithItsSeqWhenReleased) {
  // The slot accepts activate, which lets the test show below that a waiting slot still handles
  // commands.
  SlotConfig lazy = config("L");
  lazy.deferRelease = true;
  lazy.activate = true;
  TestSlot& slot = create(4, lazy);

  // No answer may come yet, and holding it back must not be logged as an acknowledgement that was
  // not sent.
  EXPECT_TRUE(exchange(nullCommand(Cmd::destroy), 42, 4, 0).empty());
  EXPECT_EQ(std::string::npos, output.err().find("do NOT send ack")) << output.err();
  ASSERT_EQ(&slot, slotAt(4));
  // The second destroy is answered at once under its own seq 43. It must not replace the stored
  // 42, which the release still has to answer.
  EXPECT_EQ(Strings{error(Cause::destroyInProgress) + " seq=43 slot=4"}, exchange(nullCommand(Cmd::destroy), 43, 4));
  // Other commands still reach it.
  EXPECT_EQ(Strings{"success seq=44 slot=4"}, exchange(activateCommand(), 44, 4));

  // The release deletes the slot, so the reference is dead from here on; the checks that follow go
  // through the table and the journal.
  slot.release();
  EXPECT_EQ(Strings{"success seq=42 slot=4"}, receive(1));
  EXPECT_EQ(nullptr, slotAt(4));
  EXPECT_EQ(1u, count("L.deleted"));
  EXPECT_TRUE(rtp.slots().empty());
  EXPECT_TRUE(receive(0).empty());

  // A destroy without a seq is answered later without one.
  TestSlot& again = create(4, lazy);
  // The absent seq has to be remembered as absent: the late answer must carry neither a default
  // number nor the 42 of the earlier destroy.
  EXPECT_TRUE(exchange(nullCommand(Cmd::destroy), -1, 4, 0).empty());
  again.release();
  EXPECT_EQ(Strings{"success slot=4"}, receive(1));
}

// Its paths went with the destroy: one made while the release waits would
// outlive the slot, fed and linked to it.
TEST_F(SlotsServiceTest, ConnectOfASlotWhoseDestroyWaitsIsRefused) {
  SlotConfig lazy = config("L", 7, 11);
  lazy.deferRelease = true;
  TestSlot& slot = create(4, lazy);
  TestSlot& other = create(5, config("O", 6, 12));
  EXPECT_TRUE(exchange(nullCommand(Cmd::destroy), 42, 4, 0).empty());
  journal().clear();

  // Tries the waiting slot in both roles, first as the source and then as the receiver. The error
  // goes to the slot the command was addressed to, 4 and then 5, even though slot 4 is the cause
  // both times.
  EXPECT_EQ(Strings{error(Cause::destroyInProgress) + " seq=43 slot=4"}, exchange(connectCommand(5), 43, 4));
  EXPECT_EQ(Strings{error(Cause::destroyInProgress) + " seq=44 slot=5"}, exchange(connectCommand(4), 44, 5));
  EXPECT_TRUE(journal().empty()) << ::testing::PrintToString(journal());
  // "untouched" is stricter than "idle": it shows that the outputs were not connected and then
  // taken back, but were left alone.
  EXPECT_EQ("untouched", switchOutput(11));
  EXPECT_EQ("untouched", switchOutput(12));
  EXPECT_TRUE(other.receivers().empty());
  EXPECT_EQ(nullptr, other.source());

  // The refused connects must not disturb the waiting destroy, which is still answered under seq
  // 42.
  slot.release();
  EXPECT_EQ(Strings{"success seq=42 slot=4"}, receive(1));
}

TEST_F(SlotsServiceTest, ReleaseOutsideADestroyDoesNothing) {
  // A slot may call release() while no destroy is under way; it must then stay in the table, since
  // nobody asked for it to go.
  TestSlot& slot = create(6, config("A"));
  slot.release();
  EXPECT_EQ(&slot, slotAt(6));
  EXPECT_EQ(0u, count("A.deleted"));
}

// ---- the other commands ------------------------------------------------------------

TEST_F(SlotsServiceTest, SlotCommandAnswers) {
  SlotConfig yes = config("Y", 5, 9);
  // Slot 1 accepts these four commands, slot 2 keeps the refusing defaults and slot 3 does not
  // exist. Each command thus shows its three answers: success, unsupported after the hook has
  // declined, and slotNotExists without a hook.
  yes.activate = yes.deactivate = yes.userData = yes.ioctl = true;
  create(1, yes);
  create(2, config("N", 6, 10));
  CommandCase const cases[] = {
      {"activate", activateCommand(), 1, "success", "Y.activate"},
      {"activate refused", activateCommand(), 2, error(Cause::unsupported), "N.activate"},
      {"activate missing", activateCommand(), 3, error(Cause::slotNotExists), nullptr},
      {"deactivate", nullCommand(Cmd::deactivate), 1, "success", "Y.deactivate"},
      {"deactivate refused", nullCommand(Cmd::deactivate), 2, error(Cause::unsupported), "N.deactivate"},
      {"deactivate missing", nullCommand(Cmd::deactivate), 3, error(Cause::slotNotExists), nullptr},
      {"userData", userDataCommand("hi"), 1, "success", "Y.userData hi"},
      {"userData refused", userDataCommand("ho"), 2, error(Cause::unsupported), "N.userData ho"},
      {"userData missing", userDataCommand("x"), 3, error(Cause::slotNotExists), nullptr},
      {"ioctl", ioctlCommand(Ioctl::dtmf_enable), 1, "success", "Y.ioctl dtmf-enable"},
      {"ioctl refused", ioctlCommand(Ioctl::vad_disable), 2, error(Cause::unsupported), "N.ioctl vad-disable"},
      {"ioctl missing", ioctlCommand(Ioctl::vad_disable), 3, error(Cause::slotNotExists), nullptr},
      {"connect missing receiver", connectCommand(3), 1, error(Cause::slotNotExists), nullptr},
      {"connect missing source", connectCommand(1), 3, error(Cause::slotNotExists), nullptr},
      {"disconnect missing", nullCommand(Cmd::disconnect), 3, error(Cause::slotNotExists), nullptr},
      {"disconnect unlinked", nullCommand(Cmd::disconnect), 1, "success", nullptr},
      {"destroy missing", nullCommand(Cmd::destroy), 3, error(Cause::slotNotExists), nullptr},
  };
  expectAnswersAndHooks(cases);
}

// What the controller sends a link waits in the link's queue, one packet
// block each: once the pool is down to its reserve, userData and HDLC
// packages are refused, with a line each, and reach no slot. Other commands
// pass, and so does all once blocks are back.
TEST_F(SlotsServiceTest, DataForLinksIsRefusedWhileThePoolIsDownToItsReserve) {
  SlotConfig yes = config("Y", 5, 9);
  yes.activate = yes.userData = yes.ioctl = true;
  create(1, yes);
  // Drained only after the slot exists, so its creation isn't affected by the shortage.
  PoolDrain drain(packet_pool_reserve);
  // The missing slot is reported as such even now, so the slot is looked up before the pool is
  // checked. The ioctl pair shows that the refusal depends on the kind of ioctl: hdlcPackages
  // carries data for the link, dtmf_enable does not.
  CommandCase const cases[] = {
      {"userData", userDataCommand("hi"), 1, error(Cause::insufficientResources), nullptr},
      {"hdlcPackages", ioctlCommand(Ioctl::hdlcPackages), 1, error(Cause::insufficientResources), nullptr},
      {"userData missing", userDataCommand("x"), 3, error(Cause::slotNotExists), nullptr},
      {"other ioctl", ioctlCommand(Ioctl::dtmf_enable), 1, "success", "Y.ioctl dtmf-enable"},
      {"activate", activateCommand(), 1, "success", "Y.activate"},
  };
  expectAnswersAndHooks(cases);
  // Exactly one line, although two userData commands were sent: the one for the missing slot 3
  // must not be counted as refused for lack of blocks.
  EXPECT_EQ(1u, ctltest::count(ctl.output.err(), "userData refused: only ")) << ctl.output.err();
  EXPECT_EQ(1u, ctltest::count(ctl.output.err(), "hdlcPackages refused: only ")) << ctl.output.err();

  drain.release();
  journal().clear();
  EXPECT_EQ(Strings{"success seq=200 slot=1"}, exchange(userDataCommand("hi"), 200, 1));
  EXPECT_EQ(Strings{"Y.userData hi"}, journal());
}

TEST_F(SlotsServiceTest, ConnectAndDisconnectAnswers) {
  create(1, config("A", 5, -1));
  create(2, config("B", -1, 9));
  // This slot has a receive output but declines input, so connecting to it fails with connectFail,
  // not with slotNotExists.
  SlotConfig deaf = config("D", -1, 11);
  deaf.input = false;
  create(3, deaf);

  EXPECT_EQ((Strings{"signal transmitter : active : 5 slot=1", "signal receiver : active : 9 slot=2",
                     "success seq=1 slot=1"}),
            exchange(connectCommand(2), 1, 1, 3));
  EXPECT_EQ("connected 5", switchOutput(9));
  EXPECT_EQ(Strings{error(Cause::connectFail) + " seq=2 slot=1"}, exchange(connectCommand(3), 2, 1));

  // An output the switch will neither idle nor switch off stays connected,
  // and so does its link, until a retry gets through.
  ctltest::Output quiet;
  // Requests for output 9 now fail with EIO until the error is set back to 0.
  slottest::hal().setStuck(9, EIO);
  EXPECT_EQ(Strings{error(Cause::disconnectFail) + " seq=3 slot=2"}, exchange(nullCommand(Cmd::disconnect), 3, 2));
  // The link must keep matching the switch. If it were dropped while output 9 still carries stream
  // 5, a later disconnect would find nothing to undo and report success with the stream still
  // running.
  EXPECT_EQ(slotAt(1), slotAt(2)->source());
  EXPECT_EQ("connected 5", switchOutput(9));
  EXPECT_EQ(Strings{error(Cause::disconnectFail) + " seq=4 slot=2"}, exchange(nullCommand(Cmd::disconnect), 4, 2));
  slottest::hal().setStuck(9, 0);
  EXPECT_EQ(Strings{"success seq=5 slot=2"}, exchange(nullCommand(Cmd::disconnect), 5, 2));
  EXPECT_EQ(nullptr, slotAt(2)->source());
  EXPECT_EQ("idle", switchOutput(9));
  // Disconnecting a slot that has no source succeeds, so a controller may repeat the command.
  EXPECT_EQ(Strings{"success seq=6 slot=2"}, exchange(nullCommand(Cmd::disconnect), 6, 2));
}

TEST_F(SlotsServiceTest, ConnectToANumberBeyondTheTableIsInvalidSlot) {
  // The receiver's two octets carry up to 65535; the frames as the
  // controller sends them (seq 30, slot 9, connect).
  create(9, config("A", 5, -1));
  create(1, config("B", -1, 7));
  // The last two octets are the receiver, high octet first: 04 00 is 4 * 256 = 1024. Such a number
  // must be refused before it is used as an index into the table.
  const char* const frames[] = {
      "C0 01 1E 00 09 04 04 00",  // receiver 1024
      "C0 01 1E 00 09 04 FF FF",  // receiver 65535
  };
  for (const char* hex : frames) {
    SCOPED_TRACE(hex);
    ASSERT_TRUE(ctl.client.sendPayload(ControllerClient::fromHex(hex)));
    EXPECT_EQ(Strings{error(Cause::invalidSlot) + " seq=30 slot=9"}, receive(1));
  }
  EXPECT_EQ(nullptr, slotAt(1)->source());
  // Receiver 1, within the table, in the same layout.
  ASSERT_TRUE(ctl.client.sendPayload(ControllerClient::fromHex("C0 01 1F 00 09 04 00 01")));
  // Two stream announcements come before the answer, so only the last of the three messages is
  // compared.
  EXPECT_EQ("success seq=31 slot=9", receive(3).back());
  EXPECT_EQ(slotAt(9), slotAt(1)->source());
}

TEST_F(SlotsServiceTest, CommandsTheServiceLeavesToOthers) {
  create(1, config("A"));
  // Query and ping are not meant for a slot, while destroy and create need one. A slot of -1
  // leaves the field out, and the error then carries no slot either.
  struct Case {
    const char* what;
    LGCP::Command command;
    long long slot;
  } const cases[] = {
      {"query with a slot", nullCommand(Cmd::query), 1},
      {"ping with a slot", nullCommand(Cmd::ping), 1},
      {"destroy without a slot", nullCommand(Cmd::destroy), -1},
      {"create without a slot", createCommand(Create::rtp), -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = error(Cause::unexpectedMsgType) + " seq=3";
    if (c.slot >= 0) expected += " slot=" + std::to_string(c.slot);
    EXPECT_EQ(Strings{expected}, exchange(c.command, 3, c.slot));
  }
  // Slot 1 is still the only one: the destroy without a number hit nothing and the create made
  // nothing.
  EXPECT_EQ(1u, Slots::instance()->live().size());
}

// ---- query and signals ---------------------------------------------------------------

TEST_F(SlotsServiceTest, QueryAnswersThenSendsTheResourcesFilledInChainOrder) {
  // The factories fill one shared record in chain order, and a later one overwrites an earlier
  // one. Rtp sets rtp_g711 to 2, then Old sets it to 1, so the signal shows 1 and not the sum 3;
  // modem is 4 from Old alone.
  old.onQuery = [](LGCP::Resources& r) {
    r.set_rtp_g711(1);
    r.set_modem(4);
  };
  rtp.onQuery = [](LGCP::Resources& r) { r.set_rtp_g711(2); };
  journal().clear();
  EXPECT_EQ((Strings{"success seq=11",
                     "signal query : { boardMajor 0, boardMinor 0, rtp-g729 0, rtp-g723 0, rtp-g711 1, "
                     "rtp-g711mcc 0, modem 4, mixer { }, mux TRUE, mcc-data 0, mcc-bri 0, mcc-trans 0, "
                     "echoBus { }, t38-instances 0, digital-modems 0, lin16 0, universal 0 }"}),
            exchange(nullCommand(Cmd::query), 11, -1, 2));
  EXPECT_EQ((Strings{"Map.query", "Rtp.query", "Old.query"}), journal());
}

TEST_F(SlotsServiceTest, TrunkStatusReachesEveryFactoryInChainOrder) {
  journal().clear();
  // Given to the service directly, without the controller link. Only trunkStatus is handed on to
  // the factories; the second signal, activated, must reach none.
  LGCP::Signal status(LGCP::Signal::Id::trunkStatus);
  Slots::instance()->OnSignal(status);
  EXPECT_EQ((Strings{"Map.selfSignal trunkStatus", "Rtp.selfSignal trunkStatus", "Old.selfSignal trunkStatus"}),
            journal());

  journal().clear();
  LGCP::Signal other(LGCP::Signal::Id::activated);
  Slots::instance()->OnSignal(other);
  EXPECT_TRUE(journal().empty());
}

// ---- link loss ------------------------------------------------------------------------

TEST_F(SlotsServiceTest, LinkLossDestroysEverySlotThenWaitsThenFreesThePendingOnes) {
  // Four slots cover the cases: 1 and 3 are connected and go at once, 2 defers its release when
  // the link is lost, and 4 is already waiting on an earlier destroy.
  SlotConfig lazy = config("L");
  lazy.deferRelease = true;
  create(1, config("A", 5, -1));
  create(2, lazy);
  create(3, config("B", -1, 9));
  SlotConfig lazy2 = config("P");
  lazy2.deferRelease = true;
  create(4, lazy2);
  exchange(connectCommand(3), 1, 1, 3);
  // This runs P's beforeDestroy before the journal is cleared, which is why the expected list
  // below has no such line for slot 4.
  EXPECT_TRUE(exchange(nullCommand(Cmd::destroy), 50, 4, 0).empty());
  journal().clear();
  sleeps().clear();

  ctl.client.close();
  ASSERT_TRUE(ctl.loop.until([] { return !sleeps().empty(); }, 5000));
  EXPECT_EQ(std::vector<unsigned>{1}, sleeps());
  // Slots go in order of number: A is first cut off from B and deleted, L only starts its destroy,
  // B follows. Those still waiting get one second to release themselves, and after it L and P are
  // deleted without their release.
  EXPECT_EQ((Strings{"A.disconnectTransmitter B", "B.inputRelease", "A.outputRelease", "A.beforeDestroy",
                     "A.deleted", "L.beforeDestroy", "B.beforeDestroy", "B.deleted", "sleep 1", "L.deleted",
                     "P.deleted"}),
            journal());
  EXPECT_TRUE(Slots::instance()->live().empty());
  EXPECT_TRUE(rtp.slots().empty());
  // Numbers 2 and 4 must be free too, although their slots never called release(); a controller
  // that connects again can then use all four.
  for (unsigned n = 1; n <= 4; ++n) EXPECT_EQ(nullptr, slotAt(n));
  EXPECT_EQ("idle", switchOutput(9));
}

TEST_F(SlotsServiceTest, LinkLossWithoutSlotsStillWaitsOneSecond) {
  sleeps().clear();
  ctl.client.close();
  // Runs the loop until the wait is recorded, for at most 5000 ms. The wait does not depend on
  // there being slots to free, so it must also show up here, once and for one second.
  ASSERT_TRUE(ctl.loop.until([] { return !sleeps().empty(); }, 5000));
  EXPECT_EQ(std::vector<unsigned>{1}, sleeps());
}

}  // namespace
