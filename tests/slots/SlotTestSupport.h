// Test support for the slot model and the Slots service: the simulated board
// installed for the whole test program (the TDM switch keeps its "/dev/hal"
// descriptor for the process), a configurable slot kind and its factory that
// write every hook call into one journal, a command service that records the
// signals the slots send, builders of controller commands, the answers as
// the tests compare them, and a fixture with a real controller link to the
// Slots service.
#ifndef MOLVANE_TESTS_SLOTS_SLOTTESTSUPPORT_H
#define MOLVANE_TESTS_SLOTS_SLOTTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "control/CtrlSrv.h"
#include "core/Hex.h"
#include "hardware/HwMux.h"
#include "radio/Factories.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "sim/MccModel.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"
#include "slots/Slots.h"
#include "tests/control/ControlLoop.h"
#include "tests/control/CtrlSrvLoop.h"
#include "testing/ControllerClient.h"

namespace slottest {

// ---- the board -------------------------------------------------------------

class BoardEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    board_ = Sim::Board::standard();
    previous_ = Driver::install(board_.get());
    HwMux::instance();
  }
  void TearDown() override {
    Driver::install(previous_);
    // The board stays: the switch's descriptor outlives the tests.
  }
  static Sim::Board& board() { return *board_; }
  static Sim::HalModel& hal() { return board().model<Sim::HalModel>(Sim::HalModel::kPath); }

 private:
  static inline std::unique_ptr<Sim::Board> board_;
  Driver* previous_ = nullptr;
};

inline ::testing::Environment* const boardEnvironment = ::testing::AddGlobalTestEnvironment(new BoardEnvironment);

inline Sim::HalModel& hal() { return BoardEnvironment::hal(); }

// "connected <source>", "idle" (the idle byte), "off" or "untouched".
inline std::string switchOutput(int channel) {
  Sim::HalModel::Output o = hal().output(channel);
  switch (o.state) {
    case Sim::HalModel::OutputState::Connected:
      return "connected " + std::to_string(o.source);
    case Sim::HalModel::OutputState::Constant:
      return o.byte == HwMux::kIdleByte ? "idle" : "constant " + std::to_string(o.byte);
    case Sim::HalModel::OutputState::Off:
      return "off";
    default:
      return "untouched";
  }
}

// ---- value text ----------------------------------------------------------------

// Value notation on one line: "receiver : active : 5".
inline std::string text(ASN1::AbstractData const& value) { return ControllerClient::oneLine(value); }

// ---- journal --------------------------------------------------------------------

inline std::vector<std::string>& journal() {
  static std::vector<std::string> lines;
  return lines;
}

// ---- a configurable slot kind ---------------------------------------------------------

struct SlotConfig {
  std::string tag = "S";
  int tx = -1;
  int rx = -1;
  bool output = true;
  bool input = true;
  int priority = 0;
  // IBeforeDestroy answers false; release() completes the destroy.
  bool deferRelease = false;
  bool activate = false;
  bool deactivate = false;
  bool userData = false;
  bool ioctl = false;
  // Announce both streams (output first) in IAfterCreate.
  bool announce = false;
};

class TestSlot : public Slot {
 public:
  explicit TestSlot(SlotConfig config) : config_(std::move(config)) {}
  ~TestSlot() override { note("deleted"); }

  std::string const& tag() const { return config_.tag; }
  SlotConfig& config() { return config_; }
  void release() { on_release(); }

  void IAfterCreate() override {
    note("afterCreate");
    if (config_.announce) {
      OnChangeOutputStream(true);
      OnChangeInputStream(true);
    }
  }
  bool IBeforeDestroy() override {
    note("beforeDestroy");
    return !config_.deferRelease;
  }
  bool IActivate(TERM::TermActivateParams const&) override {
    note("activate");
    return config_.activate;
  }
  bool IDeactivate() override {
    note("deactivate");
    return config_.deactivate;
  }
  bool IUserData(std::vector<char> const& data) override {
    note("userData " + std::string(data.begin(), data.end()));
    return config_.userData;
  }
  bool Ioctl(LGCP::IoctlParams const& params) override {
    note("ioctl " + ControllerClient::alternative(params));
    return config_.ioctl;
  }
  int GetConnectionPriority() override { return config_.priority; }
  bool IHwConnectTransmitter(Slot& receiver) override {
    note("connectTransmitter " + tagOf(receiver));
    return Slot::IHwConnectTransmitter(receiver);
  }
  bool IHwConnectReceiver(Slot& transmitter) override {
    note("connectReceiver " + tagOf(transmitter));
    return Slot::IHwConnectReceiver(transmitter);
  }
  bool IHwDisconnectTransmitter(Slot& receiver) override {
    note("disconnectTransmitter " + tagOf(receiver));
    return Slot::IHwDisconnectTransmitter(receiver);
  }
  bool IHwDisconnectReceiver(Slot& transmitter) override {
    note("disconnectReceiver " + tagOf(transmitter));
    return Slot::IHwDisconnectReceiver(transmitter);
  }
  bool IOnOutputStream() override { return config_.output; }
  bool IOnInputStream() override { return config_.input; }
  void IOnOutputRelease() override { note("outputRelease"); }
  void IOnInputRelease() override { note("inputRelease"); }
  int IGetTransmitChannel() override { return config_.tx; }
  int IGetReceiveChannel() override { return config_.rx; }
  const char* GetName() const override { return "test"; }

  static std::string tagOf(Slot& s) {
    TestSlot* t = dynamic_cast<TestSlot*>(&s);
    return t ? t->tag() : "?";
  }

 private:
  void note(std::string const& what) { journal().push_back(config_.tag + "." + what); }

  SlotConfig config_;
};

// ---- a factory of test slots -----------------------------------------------------------

// Takes the creates of one LGCP::CreateParams alternative while `accept`
// holds, making slots from `config`.
class TestFactory : public SlotFactory {
 public:
  TestFactory(std::string name, LGCP::CreateParams::Id alternative, SlotConfig config = SlotConfig())
      : name_(std::move(name)), alternative_(alternative), config_(std::move(config)) {}

  const char* GetName() const override { return name_.c_str(); }
  Slot* INewSlot(LGCP::CreateParams const& params) override {
    journal().push_back(name_ + ".asked");
    if (params.id() != alternative_ || !accept) return nullptr;
    if (onCreate) onCreate();
    TestSlot* slot = new TestSlot(config_);
    made.push_back(slot);
    return slot;
  }
  void Query(LGCP::Resources& resources) override {
    journal().push_back(name_ + ".query");
    if (onQuery) onQuery(resources);
  }
  void SelfSignal(LGCP::Signal const& signal) override {
    journal().push_back(name_ + ".selfSignal " + ControllerClient::alternative(signal));
  }

  SlotConfig& config() { return config_; }
  bool accept = true;
  std::function<void()> onCreate;
  std::function<void(LGCP::Resources&)> onQuery;
  std::vector<TestSlot*> made;

 private:
  std::string name_;
  LGCP::CreateParams::Id alternative_;
  SlotConfig config_;
};

// Restores the factory chain as it was, which unlinks the factories a test
// built (they must die with the test).
class ChainGuard {
 public:
  ChainGuard() : saved_(firstFactory) {}
  ~ChainGuard() { firstFactory = saved_; }

 private:
  SlotFactory* saved_;
};

// ---- the sleep of link loss ----------------------------------------------------------------

inline std::vector<unsigned>& sleeps() {
  static std::vector<unsigned> calls;
  return calls;
}

inline unsigned recordSleep(unsigned seconds) {
  sleeps().push_back(seconds);
  journal().push_back("sleep " + std::to_string(seconds));
  return 0;
}

// Installs recordSleep while it lives.
class SleepGuard {
 public:
  SleepGuard() : previous_(Slots::setSleep(&recordSleep)) { sleeps().clear(); }
  ~SleepGuard() { Slots::setSleep(previous_); }

 private:
  Slots::SleepFunction previous_;
};

// Destroys every slot left (the link-loss path, without the wait).
inline void destroyAllSlots() {
  SleepGuard guard;
  Slots::instance()->OnDisconnect();
}

// ---- a service that records the signals of the others ----------------------------------------

// Each signal also goes into the journal as "signal <value notation>".
class SignalRecorder : public CtrlSrv::Service {
 public:
  void OnConnect() override {}
  void OnDisconnect() override {}
  bool OnCommand(LGCP::Command const&) override { return false; }
  void OnSignal(LGCP::Signal const& signal) override {
    signals.push_back(text(signal));
    journal().push_back("signal " + signals.back());
  }

  std::vector<std::string> signals;
};

// ---- commands -------------------------------------------------------------------------------

using Cmd = LGCP::Command::Id;
using Create = LGCP::CreateParams::Id;
using Ioctl = LGCP::IoctlParams::Id;

// A "create" with the default value of the alternative.
inline LGCP::Command createCommand(Create alternative) {
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(alternative));
}

// A command of a NULL alternative.
inline LGCP::Command nullCommand(Cmd alternative) { return LGCP::Command(alternative); }

inline LGCP::Command connectCommand(unsigned receiver) {
  LGCP::Command command;
  command.set_connect(receiver);
  return command;
}

inline LGCP::Command userDataCommand(std::string const& bytes) {
  LGCP::Command command;
  command.set_userData(std::vector<char>(bytes.begin(), bytes.end()));
  return command;
}

inline LGCP::Command activateCommand() {
  LGCP::Command command;
  command.select_activate().select_empty();
  return command;
}

// An "ioctl" with the default value of the alternative.
inline LGCP::Command ioctlCommand(Ioctl alternative) {
  return LGCP::Command(Cmd::ioctl, new LGCP::IoctlParams(alternative));
}

// An "ioctl" whose value fill() sets up (a default value without it).
inline LGCP::Command ioctl(Ioctl alternative, std::function<void(ASN1::AbstractData&)> const& fill = nullptr) {
  LGCP::IoctlParams* params = new LGCP::IoctlParams(alternative);
  if (fill) fill(*params->getSelection());
  return LGCP::Command(Cmd::ioctl, params);
}

// An "ioctl" of a BOOLEAN alternative.
inline LGCP::Command flagIoctl(Ioctl alternative, bool on) {
  return ioctl(alternative, [on](ASN1::AbstractData& v) { static_cast<ASN1::BOOLEAN&>(v).setValue(on); });
}

// A "create" of a trunk kind (trunk, trunk_bri) on trunk and timeslot.
inline LGCP::Command trunkCreate(Create alternative, unsigned trunk, unsigned timeslot) {
  LGCP::TrunkParams* p = new LGCP::TrunkParams;
  p->set_trunk(trunk);
  p->set_timeslot(timeslot);
  return LGCP::Command(Cmd::create, new LGCP::CreateParams(alternative, p));
}
inline LGCP::Command trunkCreate(unsigned trunk, unsigned timeslot) {
  return trunkCreate(Create::trunk, trunk, timeslot);
}

// ---- line bytes -------------------------------------------------------------------------------

// The octets of hex text such as "08 01 01" (a typo fails the test).
inline std::vector<uint8_t> bytes(std::string const& hex) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ext::parseHex(hex, out)) << hex;
  return out;
}

// ---- a fixture with slots made through the service -----------------------------------------

// Slots bound to a server without a transport (answers and signals are not
// sent; the recorder sees the signals), a factory of test slots, and every
// slot destroyed at the end.
class SlotModelFixture : public ::testing::Test {
 protected:
  SlotModelFixture() {
    server.Bind(Slots::instance());
    server.Bind(&recorder);
    journal().clear();
  }
  ~SlotModelFixture() override { destroyAllSlots(); }

  // A test slot created at number n through the service.
  TestSlot& make(unsigned n, SlotConfig config) {
    factory.config() = std::move(config);
    std::string bytes = ControllerClient::encode(ControllerClient::command(createCommand(Create::rtp), n, n));
    server.OnMessage(bytes.data(), static_cast<int>(bytes.size()));
    Slot* slot = Slots::instance()->Find(n);
    EXPECT_NE(nullptr, slot);
    return *static_cast<TestSlot*>(slot);
  }

  static SlotConfig config(std::string tag, int tx, int rx, int priority = 0) {
    SlotConfig c;
    c.tag = std::move(tag);
    c.tx = tx;
    c.rx = rx;
    c.priority = priority;
    return c;
  }

  void clearRecords() {
    journal().clear();
    recorder.signals.clear();
    output.clear();
    hal().clearRequests();
  }

  ChainGuard chain;
  ctltest::Output output;
  SignalRecorder recorder;
  CtrlSrv::Server server;
  TestFactory factory{"F", Create::rtp};
};

// ---- answers as the slot tests compare them ---------------------------------------

// Taken in with `using namespace slottest::answers;`.
namespace answers {

// "success seq=1 slot=2", "error:3 seq=1 slot=2", "signal <value> slot=2".
inline std::string describe(LGCP::Message const& m) {
  LGCP::Signal const* signal = ControllerClient::signal(m);
  if (!signal) return ctltest::describe(m);
  std::string s = "signal " + text(*signal);
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

inline std::string success(unsigned seq, unsigned slot) {
  return "success seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
}
inline std::string error(LGCP::ErrorCause::NamedNumber cause, unsigned seq, unsigned slot) {
  return "error:" + std::to_string(cause) + " seq=" + std::to_string(seq) + " slot=" + std::to_string(slot);
}
// The messages of a link slot: as describe, but the stream announcements of
// connecting are left out (empty) and an "ioctl" signal reads
// "signal <ioctl(response)> slot=2".
inline std::string describeLink(LGCP::Message const& m, std::string (*ioctl)(LGCP::IoctlResponse const&)) {
  LGCP::Signal const* signal = ControllerClient::signal(m);
  if (!signal) return ctltest::describe(m);
  if (signal->is(LGCP::Signal::Id::receiver) || signal->is(LGCP::Signal::Id::transmitter)) return "";
  LGCP::IoctlResponse const* response = signal->get_ioctl();
  std::string s = "signal " + (response ? ioctl(*response) : text(*signal));
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

// The answer of a command refused for want of resources.
inline std::string refused(unsigned seq, unsigned slot) {
  return error(LGCP::ErrorCause::insufficientResources, seq, slot);
}
// The announcement of a slot's stream: "signal <kind> : active : <channel> slot=<n>".
inline std::string stream(const char* kind, int channel, unsigned slot) {
  return std::string("signal ") + kind + " : active : " + std::to_string(channel) + " slot=" + std::to_string(slot);
}

}  // namespace answers

// ---- a controller linked to the slots ---------------------------------------------------------

// The messages of n frames as describe writes them, fewer when they do not
// come; n = 0: whatever arrives within 200 ms of loop time.
inline std::vector<std::string> receiveFrames(ctltest::CtrlSrvLoop& ctl, size_t n,
                                              std::string (*describe)(LGCP::Message const&)) {
  std::vector<std::string> frames;
  if (n == 0) {
    ctl.loop.advance(200);
    frames = ctl.client.receiveAll(20);
  } else {
    frames = ctl.frames(n);
  }
  std::vector<std::string> out;
  for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(frames)) out.push_back(describe(m));
  return out;
}

// The seq of the ping beforePingAnswer sends; no command of a test uses it.
constexpr long long kMarkSeq = 1000000;

// What came before the answer to a ping sent now, as answers::describe
// writes it, read while until(cond) passes the loop until cond holds
// ("no answer to a ping" added when none came): that nothing came is judged
// by a later answer, not by a wait.
inline std::vector<std::string> beforePingAnswer(
    ctltest::CtrlSrvLoop& ctl, std::function<bool(std::function<bool()> const&)> const& until) {
  EXPECT_TRUE(ctl.client.send(ControllerClient::ping(kMarkSeq)));
  std::string const mark = "success seq=" + std::to_string(kMarkSeq);
  std::vector<std::string> out;
  bool marked = false;
  until([&] {
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(ctl.client.receiveAll(0))) {
      std::string const got = answers::describe(m);
      if (got.rfind(mark, 0) == 0)
        marked = true;
      else if (!marked)
        out.push_back(got);
    }
    return marked;
  });
  if (!marked) out.push_back("no answer to a ping");
  return out;
}

// The Slots service behind a command server that a real controller link
// reaches, on the manual clock, the bus-output refresh held (switch requests
// are counted); every slot left is destroyed at the end. What comes back is
// compared as text (messageText), one string a message.
class LinkedSlotsTest : public ::testing::Test {
 protected:
  using Strings = std::vector<std::string>;

  // How exchange collects what a command brings back.
  enum class Collect {
    // The n messages, then whatever follows within 20 ms of loop time.
    thenQuiet,
    // n messages with a text (receive).
    counted,
  };

  // quietMs: how long receive(0) waits.
  explicit LinkedSlotsTest(Collect collect = Collect::thenQuiet, unsigned quietMs = 20)
      : collect_(collect), quietMs_(quietMs) {
    HwMux::instance().dpc().Deactivate();
    ctl.server.Bind(Slots::instance());
    ctl.activate();
    ctl.connect();
  }
  ~LinkedSlotsTest() override {
    destroyAllSlots();
    HwMux::instance().dpc().Activate();
  }

  // Makes the slot factories and runs one loop pass, so that what their
  // start-up timers do (the T.38 instance count and its log line) happens
  // before the test clears the logs.
  void createFactories() {
    CreateSlotFactories();
    ctl.loop.pass();
  }

  // A message as the test compares it (answers::describe); an empty text
  // leaves it out.
  virtual std::string messageText(LGCP::Message const& m) { return answers::describe(m); }
  // Adds what m says to out.
  virtual void take(LGCP::Message const& m, Strings& out) {
    std::string t = messageText(m);
    if (!t.empty()) out.push_back(t);
  }
  Strings take(std::vector<std::string> const& frames) {
    Strings out;
    for (auto const& m : ctltest::CtrlSrvLoop::decodeAll(frames)) take(m, out);
    return out;
  }

  // Sends one command and returns what comes back for it (Collect).
  Strings exchange(LGCP::Command const& command, long long seq, long long slot, size_t n = 1) {
    EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
    if (collect_ == Collect::counted) return receive(n);
    Strings out = take(ctl.frames(n));
    for (std::string const& t : unasked()) out.push_back(t);
    return out;
  }
  // What comes without a command within 20 ms of loop time.
  Strings unasked() {
    ctl.loop.advance(20);
    return take(ctl.client.receiveAll(0));
  }
  // n messages with a text, fewer when they do not come; n = 0: whatever
  // arrives within ms of loop time (quietMs when 0).
  Strings receive(size_t n, unsigned ms = 0) {
    Strings out;
    if (n == 0) {
      ctl.loop.advance(ms ? ms : quietMs_);
      return take(ctl.client.receiveAll(20));
    }
    for (int round = 0; round < 20 && out.size() < n; ++round)
      for (std::string const& t : take(ctl.frames(1, 500))) out.push_back(t);
    return out;
  }

  SleepGuard sleep;
  ctltest::CtrlSrvLoop ctl;

 private:
  Collect collect_;
  unsigned quietMs_;
};

// The link slots (PSTN, HDLC, Q.SIG): what a command brings back is counted
// in messages with a text (Collect::counted), the stream announcements of
// connecting left out and an "ioctl" signal written by ioctl
// (answers::describeLink).
class LinkSlotsTest : public LinkedSlotsTest {
 protected:
  explicit LinkSlotsTest(std::string (*ioctl)(LGCP::IoctlResponse const&), unsigned quietMs = 20)
      : LinkedSlotsTest(Collect::counted, quietMs), ioctl_(ioctl) {}

  std::string messageText(LGCP::Message const& m) override { return answers::describeLink(m, ioctl_); }

  // ---- on the simulated HDLC controller (PstnSlot, HdlcSlot) ----
  static Sim::MccModel& mcc() { return BoardEnvironment::board().model<Sim::MccModel>(Sim::MccModel::kPath); }
  // The controller channel of the slot's HDLC descriptor; -1 without one.
  template <class LinkSlot>
  int channelOf(LinkSlot& slot) {
    const Sim::OpenFile* file = BoardEnvironment::board().lookup(slot.hdlc().event().descriptor().get()).second;
    return file ? mcc().channelOf(file->id) : -1;
  }
  // A frame (hex) from the line, and one loop pass.
  template <class LinkSlot>
  void line(LinkSlot& slot, const std::string& hex) {
    ASSERT_TRUE(mcc().receive(channelOf(slot), bytes(hex)));
    ctl.loop.pass();
  }
  // The frames the slot sent to the line since the last call, in hex.
  template <class LinkSlot>
  Strings sent(LinkSlot& slot) {
    Strings out;
    for (const std::vector<uint8_t>& b : mcc().takeSent(channelOf(slot))) out.push_back(ext::hexOf(b));
    return out;
  }

 private:
  std::string (*ioctl_)(LGCP::IoctlResponse const&);
};

}  // namespace slottest

#endif
