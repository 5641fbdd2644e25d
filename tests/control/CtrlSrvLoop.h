// Test support for the command server: a CtrlSrv::Server listening through a
// real Control::AcceptorNetCheckConnection on a loopback port, the real loop
// on the manual clock (ctltest::WarpLoop), a ControllerClient as the
// controller, and scripted command services that record what they see.
#ifndef MOLVANE_TESTS_CONTROL_CTRLSRVLOOP_H
#define MOLVANE_TESTS_CONTROL_CTRLSRVLOOP_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asn1/ASN1.h"
#include "control/AcceptorNet.h"
#include "control/CtrlSrv.h"
#include "tests/control/ControlLoop.h"
#include "testing/ControllerClient.h"

namespace ctltest {

// A command service driven by a script; it records what it is told, and
// every event also goes to a journal shared by the services of a test.
class ScriptedService : public CtrlSrv::Service {
 public:
  using Script = std::function<bool(ScriptedService&, LGCP::Command const&)>;

  ScriptedService(std::string name, std::vector<std::string>* journal) : name_(std::move(name)), journal_(journal) {}

  void OnConnect() override {
    ++connects;
    note("connect");
  }
  void OnDisconnect() override {
    ++disconnects;
    note("disconnect");
  }
  bool OnCommand(LGCP::Command const& command) override {
    commands.push_back(command.id());
    note("command");
    return script ? script(*this, command) : false;
  }
  void OnSignal(LGCP::Signal const& signal) override {
    signals.push_back(signal.id());
    note("signal");
    if (onSignal) onSignal(signal);
  }

  std::string const& name() const { return name_; }

  Script script;
  std::function<void(LGCP::Signal const&)> onSignal;
  std::vector<LGCP::Command::Id> commands;  // alternatives offered
  std::vector<LGCP::Signal::Id> signals;    // alternatives of the signals seen
  int connects = 0;
  int disconnects = 0;

 private:
  void note(char const* what) {
    if (journal_) journal_->push_back(name_ + ":" + what);
  }

  std::string name_;
  std::vector<std::string>* journal_;
};

using Cmd = LGCP::Command::Id;

// A command of a NULL alternative.
inline LGCP::Command nullCommand(Cmd alternative) { return LGCP::Command(alternative); }
inline LGCP::Signal activatedSignal() { return LGCP::Signal(LGCP::Signal::Id::activated); }


class CtrlSrvLoop {
 public:
  CtrlSrvLoop() = default;
  ~CtrlSrvLoop() {
    client.close();
    // The services' OnDisconnect runs here; they are still alive.
    server.Deactivate();
  }

  // A new service bound behind the others.
  ScriptedService& add(std::string const& name) {
    owned_.push_back(std::make_unique<ScriptedService>(name, &journal));
    auto& s = static_cast<ScriptedService&>(*owned_.back());
    server.Bind(&s);
    return s;
  }
  template <class T>
  T& addService() {
    owned_.push_back(std::make_unique<T>());
    T& s = static_cast<T&>(*owned_.back());
    server.Bind(&s);
    return s;
  }

  // Listens on a free loopback port.
  void activate() {
    acceptor = new Control::AcceptorNetCheckConnection(0);
    ASSERT_TRUE(server.Activate(acceptor));
    port = acceptor->bound_port();
    ASSERT_NE(0, port);
  }

  bool connected() const {
    return server.transport() && server.transport()->state() == Control::Service::State::Connected;
  }

  // The controller connects and the server has seen it.
  void connect() {
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(loop.until([this] { return connected(); }, 5000));
    peer = client.localName();
  }

  // Runs the loop until at least n frames have come back; returns them all.
  std::vector<std::string> frames(size_t n, unsigned limitMs = 5000) {
    loop.until([&] { return client.framesReady() >= n; }, limitMs);
    return client.receiveAll(0);
  }

  // Runs the loop until handled() holds, then takes what came back.
  std::vector<std::string> framesAfter(std::function<bool()> const& handled) {
    EXPECT_TRUE(loop.until(handled, 5000));
    return client.receiveAll(20);
  }

  static std::vector<LGCP::Message> decodeAll(std::vector<std::string> const& payloads) {
    std::vector<LGCP::Message> out(payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i)
      EXPECT_TRUE(ControllerClient::decode(payloads[i], out[i])) << ControllerClient::hex(payloads[i]);
    return out;
  }

  // "ctrl [127.0.0.1:port]: " of the connected controller.
  std::string prefix() const { return "ctrl [" + peer + "]: "; }

  WarpLoop loop;
  Output output;
  std::vector<std::string> journal;

 private:
  std::vector<std::unique_ptr<CtrlSrv::Service>> owned_;

 public:
  CtrlSrv::Server server;
  Control::AcceptorNetCheckConnection* acceptor = nullptr;
  uint16_t port = 0;
  ControllerClient client;
  std::string peer;
};

// How an answer reads, for comparing lists: "success", "error:<cause>",
// "signal:<alternative name>", each with " seq=<n>" and " slot=<n>" when present.
inline std::string describe(LGCP::Message const& m) {
  std::string s;
  int cause = ControllerClient::errorCause(m);
  if (ControllerClient::isSuccess(m))
    s = "success";
  else if (cause >= 0)
    s = "error:" + std::to_string(cause);
  else if (LGCP::Signal const* sig = ControllerClient::signal(m))
    s = "signal:" + ControllerClient::alternative(*sig);
  else
    s = "other";
  if (m.has_seq()) s += " seq=" + std::to_string(m.get_seq().getValue());
  if (m.has_slot()) s += " slot=" + std::to_string(m.get_slot().getValue());
  return s;
}

inline std::vector<std::string> describeAll(std::vector<LGCP::Message> const& ms) {
  std::vector<std::string> out;
  for (auto const& m : ms) out.push_back(describe(m));
  return out;
}

}  // namespace ctltest

#endif
