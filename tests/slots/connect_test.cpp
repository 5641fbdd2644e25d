// The slot model: log prefixes, Connect and Disconnect with the priority rule
// and re-routing as the simulated switch sees them, the stream announcements,
// and the restoring of the old path when a re-route fails.
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hardware/HalDevice.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using Sim::HalModel;

// The tests observe a link from four sides: the hook and signal order in journal(), the stream
// announcements in recorder.signals, the requests in hal().calls(), and the resulting state of an
// output in switchOutput(). Setup is normally followed by clearRecords(), because many checks
// compare whole lists and would otherwise also see what the setup left there.
class SlotModelTest : public SlotModelFixture {
 protected:
  // The journal lines of the switch hooks only.
  static std::vector<std::string> hwHooks() {
    std::vector<std::string> out;
    // The substring "connect" also matches "disconnect", so one filter catches both directions,
    // while release lines such as "B.inputRelease" and signal lines drop out.
    for (auto const& line : journal())
      if (line.find("connect") != std::string::npos) out.push_back(line);
    return out;
  }

  // Calls are compared whole, result and errno included, so an expected call that the driver
  // refuses has to be stamped with -1 and the errno before it can equal the recorded one.
  static HalModel::Call failed(HalModel::Call call, int err) {
    call.result = -1;
    call.error = err;
    return call;
  }
};

TEST_F(SlotModelTest, LogPrefixZeroFillsTwoDigitsAndMarksUnnumberedSlots) {
  struct Case {
    unsigned number;
    const char* text;
  };
  // Two digits are a minimum width, not a limit: 3 is padded to "03", while 1023 keeps its four
  // digits.
  for (Case c : {Case{3, "03:test"}, Case{0, "00:test"}, Case{42, "42:test"}, Case{1023, "1023:test"}}) {
    std::ostringstream os;
    os << make(c.number, SlotConfig());
    EXPECT_EQ(c.text, os.str());
  }
  // Built directly instead of through make(), this slot has no number and prints "na". The 7
  // streamed after it shows that the prefix adds no separator of its own.
  TestSlot loose{SlotConfig()};
  std::ostringstream os;
  os << loose << 7;
  EXPECT_EQ("na:test7", os.str());
  std::ostringstream header;
  make(7, SlotConfig()).PutHeader(header);
  // The width makes a leftover fill visible: with '0' still set the 1 would come out as "001"
  // instead of two spaces and a 1.
  header << std::setw(3) << 1;
  EXPECT_EQ("07:test:   1", header.str()) << "fill must be a space again";
}

TEST_F(SlotModelTest, FirstReceiverAnnouncesTheSourceOnceAndSwitchesTheChannel) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  TestSlot& c = make(3, config("C", -1, 10));
  clearRecords();

  // Connect takes the source first and the receiver second. In config() the first number is the
  // transmit channel and the second the receive channel, with -1 on the side these slots do not
  // use, so output 9 ends up fed from channel 5.
  ASSERT_TRUE(Connect(a, b));
  EXPECT_EQ((std::vector<std::string>{"transmitter : active : 5", "receiver : active : 9"}), recorder.signals);
  EXPECT_EQ("connected 5", switchOutput(9));
  EXPECT_NE(std::string::npos, output.log().find("mux: slot 01:test [5] -> 02:test [9]\n")) << output.log();
  EXPECT_EQ(&a, b.source());
  EXPECT_TRUE(a.outputActive());
  EXPECT_TRUE(b.inputActive());

  recorder.signals.clear();
  // The source is already active for its first receiver, so its transmitter signal must not come a
  // second time.
  ASSERT_TRUE(Connect(a, c));
  EXPECT_EQ((std::vector<std::string>{"receiver : active : 10"}), recorder.signals);
  EXPECT_EQ("connected 5", switchOutput(10));
  std::vector<Slot*> both{&b, &c};
  // receivers() yields the slots in address order, which need not be the order of creation, so the
  // expected list is sorted the same way.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, a.receivers());

  // Connecting again to the same source does nothing at all.
  clearRecords();
  EXPECT_TRUE(Connect(a, b));
  EXPECT_TRUE(recorder.signals.empty());
  EXPECT_TRUE(hal().calls().empty());
  EXPECT_TRUE(journal().empty());
}

// The end with the higher priority works the switch. Ties differ by direction: at 0/0 and 1/1 the
// receiver makes the path but the source undoes it. At 1/0 the source does both, and at 0/1 the
// receiver does both.
TEST_F(SlotModelTest, HigherPriorityMakesAndUndoesThePathOnATieTheReceiverConnectsAndTheSourceDisconnects) {
  struct Case {
    int source, receiver;
    const char* connect;
    const char* disconnect;
  } const cases[] = {
      {0, 0, "B.connectReceiver A", "A.disconnectTransmitter B"},
      {1, 0, "A.connectTransmitter B", "A.disconnectTransmitter B"},
      {0, 1, "B.connectReceiver A", "B.disconnectReceiver A"},
      {1, 1, "B.connectReceiver A", "A.disconnectTransmitter B"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "priorities " << c.source << " -> " << c.receiver);
    TestSlot& a = make(1, config("A", 5, -1, c.source));
    TestSlot& b = make(2, config("B", -1, 9, c.receiver));
    clearRecords();
    ASSERT_TRUE(Connect(a, b));
    EXPECT_EQ(std::vector<std::string>{c.connect}, hwHooks());
    EXPECT_EQ("connected 5", switchOutput(9));
    // Emptied between the two steps so that hwHooks() returns the disconnect hook alone.
    journal().clear();
    ASSERT_TRUE(Disconnect(b));
    EXPECT_EQ(std::vector<std::string>{c.disconnect}, hwHooks());
    EXPECT_EQ("idle", switchOutput(9));
    EXPECT_NE(std::string::npos, output.log().find("mux: disconnect slot 02:test [9]\n"));
  }
}

TEST_F(SlotModelTest, MissingOutputOrInputRefusesTheConnection) {
  SlotConfig deaf = config("B", -1, 9);
  deaf.input = false;
  SlotConfig mute = config("M", 6, -1);
  mute.output = false;
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, deaf);
  TestSlot& m = make(3, mute);
  TestSlot& c = make(4, config("C", -1, 10));
  clearRecords();

  // A source without output is refused before anything is announced, and the error names the
  // source slot first.
  EXPECT_FALSE(Connect(m, c));
  EXPECT_EQ("slot 03:test don't have output stream to 04:test\n", output.err());
  EXPECT_TRUE(recorder.signals.empty());

  output.clear();
  // Here the source can send, so it is started before the receiver turns out to have no input.
  // That start has to be rolled back.
  EXPECT_FALSE(Connect(a, b));
  EXPECT_NE(std::string::npos, output.err().find("slot 02:test don't have input stream from 01:test\n"))
      << output.err();
  // The source started on the way is released, and nothing is announced.
  EXPECT_TRUE(recorder.signals.empty());
  EXPECT_FALSE(a.outputActive());
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "A.outputRelease"));
  EXPECT_EQ(nullptr, b.source());
  // Both refusals come before the switch is asked for anything.
  EXPECT_TRUE(hal().calls().empty());
}

// The announcements go out before the switch request, so a refusal by the driver cannot take them
// back. Both ends are still released once and no link remains.
TEST_F(SlotModelTest, RefusedSwitchRequestReleasesBothEndsButKeepsTheAnnouncements) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  clearRecords();
  hal().failRequest(Hal::MUX_CONNECT, EIO);

  EXPECT_FALSE(Connect(a, b));
  EXPECT_EQ(nullptr, b.source());
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "B.inputRelease"));
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "A.outputRelease"));
  EXPECT_EQ((std::vector<std::string>{"transmitter : active : 5", "receiver : active : 9"}), recorder.signals);
  EXPECT_EQ(std::string::npos, output.log().find("mux: slot")) << "no line for a refused connection";
}

TEST_F(SlotModelTest, ReRouteUndoesTheOldPathFirstAndReleasesTheAbandonedSource) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  TestSlot& c = make(3, config("C", 7, -1));
  ASSERT_TRUE(Connect(a, b));
  clearRecords();

  ASSERT_TRUE(Connect(c, b));
  // Output 9 is idled before it is connected to channel 7, so the order of the two calls is part
  // of the check.
  EXPECT_EQ((std::vector<HalModel::Call>{HalModel::write(9, HwMux::kIdleByte), HalModel::connect(9, 7)}),
            hal().calls());
  EXPECT_EQ("connected 7", switchOutput(9));
  EXPECT_EQ(&c, b.source());
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(std::vector<Slot*>{&b}, c.receivers());
  // A loses its last receiver and is released. B stays in use across the change, so its input must
  // not be released.
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "A.outputRelease"));
  EXPECT_EQ(0, std::count(journal().begin(), journal().end(), "B.inputRelease"));
  // The receiver's input is not announced again.
  EXPECT_EQ((std::vector<std::string>{"transmitter : active : 7"}), recorder.signals);
}

TEST_F(SlotModelTest, FailedReRouteRestoresTheOldPath) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  TestSlot& c = make(3, config("C", 7, -1));
  ASSERT_TRUE(Connect(a, b));
  clearRecords();
  // One failRequest() spoils one request: the connect to channel 7 fails, and the connect back to
  // channel 5 that follows goes through.
  hal().failRequest(Hal::MUX_CONNECT, EIO);

  EXPECT_FALSE(Connect(c, b));
  EXPECT_EQ((std::vector<HalModel::Call>{HalModel::write(9, HwMux::kIdleByte), failed(HalModel::connect(9, 7), EIO),
                                         HalModel::connect(9, 5)}),
            hal().calls());
  EXPECT_EQ("connected 5", switchOutput(9)) << "the switch carries the old source again";
  EXPECT_EQ(&a, b.source());
  EXPECT_EQ(std::vector<Slot*>{&b}, a.receivers());
  EXPECT_TRUE(c.receivers().empty());
  // The new source was started for nothing and is released. A and B show no release, so the old
  // source must be held until the new path is known to work.
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "C.outputRelease"));
  EXPECT_EQ(0, std::count(journal().begin(), journal().end(), "A.outputRelease"));
  EXPECT_EQ(0, std::count(journal().begin(), journal().end(), "B.inputRelease"));

  // And a later disconnect undoes that path as usual.
  EXPECT_TRUE(Disconnect(b));
  EXPECT_EQ("idle", switchOutput(9));
}

TEST_F(SlotModelTest, FailedReRouteThatCannotRestoreDropsTheLinkTheSwitchLost) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  TestSlot& c = make(3, config("C", 7, -1));
  ASSERT_TRUE(Connect(a, b));
  clearRecords();
  // Two failures are queued: the first hits the new path from channel 7, the second the attempt to
  // restore channel 5.
  hal().failRequest(Hal::MUX_CONNECT, EIO);
  hal().failRequest(Hal::MUX_CONNECT, EIO);

  EXPECT_FALSE(Connect(c, b));
  // The old path was idled before the first failed connect and nothing could replace it, so the
  // slots must drop their link too, or they would claim a path the switch no longer has.
  EXPECT_EQ("idle", switchOutput(9));
  EXPECT_EQ(nullptr, b.source());
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "B.inputRelease"));
  EXPECT_EQ(1, std::count(journal().begin(), journal().end(), "A.outputRelease"));
  EXPECT_NE(std::string::npos, output.err().find("slot 02:test lost its connection from 01:test\n"));
}

// An output that will not take the idle byte is switched off instead. One
// that takes neither is still fed: a link that goes anyway (a slot
// destroyed) hands it to the switch's refresh, which retries it until it is
// idle or off; a disconnect that may be retried keeps the link.
TEST_F(SlotModelTest, DisconnectLeavesNoOutputFedFromItsSource) {
  struct Case {
    const char* what;
    bool writeFails;
    bool stuck;  // the output refuses the switch-off too
    // Passed to Disconnect() as its second argument. It matters when the output can be neither
    // idled nor switched off: true keeps the link for a later try, false gives it up.
    bool keepWhenFed;
    bool result;
    bool linked;  // afterwards
    const char* output;
    // Whether output 9 is then listed in HwMux's abandoned(), which happens when the link is gone
    // but the output is still fed.
    bool abandoned;
  };
  // Switching off counts as success even with keepWhenFed set, as "off instead" shows. Both stuck
  // rows return false and leave the output on channel 5, and differ in who still answers for it:
  // the switch's refresh or the surviving link.
  const Case cases[] = {
      {"idle", false, false, false, true, false, "idle", false},
      {"off instead", true, false, true, true, false, "off", false},
      {"stuck, let go", false, true, false, false, false, "connected 5", true},
      {"stuck, kept", false, true, true, false, true, "connected 5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestSlot& a = make(1, config("A", 5, -1));
    TestSlot& b = make(2, config("B", -1, 9));
    ASSERT_TRUE(Connect(a, b));
    clearRecords();
    // This spoils a single idle write, so the switch-off that follows can succeed. setStuck()
    // makes the output refuse both until it is cleared with 0.
    if (c.writeFails) hal().failRequest(Hal::MUX_WRITE, EIO);
    if (c.stuck) hal().setStuck(9, EIO);

    EXPECT_EQ(c.result, Disconnect(b, c.keepWhenFed));
    EXPECT_EQ(c.linked ? &a : nullptr, b.source());
    EXPECT_EQ(c.linked, !a.receivers().empty());
    if (c.linked) {
      // A kept link releases neither end; the hook was tried, but source and receiver stay in use.
      EXPECT_EQ((std::vector<std::string>{"A.disconnectTransmitter B"}), journal());
    } else {
      EXPECT_EQ((std::vector<std::string>{"A.disconnectTransmitter B", "B.inputRelease", "A.outputRelease"}),
                journal());
    }
    EXPECT_EQ(c.output, switchOutput(9));
    EXPECT_EQ(c.abandoned, HwMux::instance().abandoned().count(9) == 1);
    EXPECT_EQ(c.result, output.log().find("mux: disconnect slot") != std::string::npos);

    // The driver takes the output again: the refresh idles an abandoned one.
    hal().setStuck(9, 0);
    HwMux::instance().OnDPC();
    // The refresh touches abandoned outputs and leaves the others as they were: the kept one still
    // carries channel 5 until the second Disconnect() below.
    EXPECT_EQ(c.abandoned ? "idle" : c.output, switchOutput(9));
    EXPECT_TRUE(HwMux::instance().abandoned().empty());
    if (c.linked) {
      EXPECT_TRUE(Disconnect(b, true));
      EXPECT_EQ("idle", switchOutput(9));
    }
    clearRecords();
    EXPECT_TRUE(Disconnect(b)) << "no source: nothing to do";
    EXPECT_TRUE(journal().empty());
    EXPECT_TRUE(hal().calls().empty());
    destroyAllSlots();
  }
}

TEST_F(SlotModelTest, OutputOffDisconnectsEveryReceiverBeforeTheSignal) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  TestSlot& c = make(3, config("C", -1, 10));
  ASSERT_TRUE(Connect(a, b));
  ASSERT_TRUE(Connect(a, c));
  clearRecords();

  a.OnChangeOutputStream(false);
  // Two receivers give two entries each, the disconnect hook and the input release. A's own
  // release follows at index 4, once the last receiver has left, and the signal comes at index 5.
  ASSERT_EQ(6u, journal().size());
  EXPECT_EQ("signal transmitter : inactive : NULL", journal().back());
  EXPECT_EQ("A.outputRelease", journal()[4]);
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(nullptr, b.source());
  EXPECT_EQ(nullptr, c.source());
  EXPECT_EQ("idle", switchOutput(9));
  EXPECT_EQ("idle", switchOutput(10));
  EXPECT_FALSE(a.outputActive());

  clearRecords();
  a.OnChangeOutputStream(false);
  EXPECT_TRUE(journal().empty()) << "announced once per change";
}

TEST_F(SlotModelTest, InputOffLeavesTheSourceBeforeTheSignal) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  ASSERT_TRUE(Connect(a, b));
  clearRecords();

  b.OnChangeInputStream(false);
  // The link is taken down completely, including the release of the source, before the receiver
  // reports itself inactive.
  EXPECT_EQ((std::vector<std::string>{"A.disconnectTransmitter B", "B.inputRelease", "A.outputRelease",
                                      "signal receiver : inactive : NULL"}),
            journal());
  EXPECT_FALSE(b.inputActive());

  // On again: the receive channel is announced.
  clearRecords();
  b.OnChangeInputStream(true);
  // The repeated call changes nothing, so a single announcement is expected.
  b.OnChangeInputStream(true);
  EXPECT_EQ((std::vector<std::string>{"receiver : active : 9"}), recorder.signals);
}

TEST_F(SlotModelTest, ReceiverSetHoldsEachSlotOnce) {
  TestSlot& a = make(1, config("A", 5, -1));
  TestSlot& b = make(2, config("B", -1, 9));
  // LogicalConnect() is called on the receiver with the source as argument. Repeating it must not
  // add a second entry, or one disconnect would leave a stale receiver behind in the source.
  b.LogicalConnect(a);
  b.LogicalConnect(a);
  EXPECT_EQ(std::vector<Slot*>{&b}, a.receivers());
  b.LogicalDisconnect();
  // With no source left the second call has nothing to undo and must be harmless.
  b.LogicalDisconnect();
  EXPECT_TRUE(a.receivers().empty());
  EXPECT_EQ(nullptr, b.source());
}

}  // namespace
