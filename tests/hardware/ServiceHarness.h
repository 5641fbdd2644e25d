// Test support for the hardware command services: one simulated board for
// the whole test program (the switch and the SPI service open "/dev/hal"
// once and keep the descriptor for the life of the process), and a
// controller connected over loopback to a command server of the test's own,
// on the real loop with a manual clock.
#ifndef MOLVANE_TESTS_HARDWARE_SERVICEHARNESS_H
#define MOLVANE_TESTS_HARDWARE_SERVICEHARNESS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "control/AcceptorNet.h"
#include "control/CtrlSrv.h"
#include "core/Driver.h"
#include "sim/Board.h"
#include "sim/HalModel.h"
#include "tests/control/ControlLoop.h"
#include "testing/ControllerClient.h"

namespace hwtest {

// The board, installed on first use and kept until exit (after the
// singletons built later are gone).
inline Sim::Board& board() {
  static std::unique_ptr<Sim::Board> b = [] {
    auto made = Sim::Board::standard();
    Driver::install(made.get());
    return made;
  }();
  return *b;
}

inline Sim::HalModel& hal() { return board().model<Sim::HalModel>(Sim::HalModel::kPath); }

// A command server with the given services, a controller connected to it,
// and the three output streams captured (emptied once connected).
class Controller {
 public:
  explicit Controller(std::initializer_list<CtrlSrv::Service*> services) {
    for (CtrlSrv::Service* s : services) server.Bind(s);
    acceptor_ = new Control::AcceptorNet(0, false);
    server.Activate(acceptor_);
    client.idle = [this] { loop.pass(); };
  }

  // Connects the controller; the services have seen OnConnect on return.
  bool connect() {
    if (!client.connect(acceptor_->bound_port())) return false;
    // The server arms its statistics timer when it has told the services.
    return loop.until([this] {
      return acceptor_->state() == Control::Service::State::Connected && server.stat_timer_pending();
    });
  }
  // Drops the controller; the services have seen OnDisconnect on return.
  bool disconnect() {
    client.close();
    return loop.until([this] {
      return acceptor_->state() != Control::Service::State::Connected && !server.stat_timer_pending();
    });
  }

  // Sends the command with seq 1 and returns the answer (seq checked).
  LGCP::Message ask(LGCP::Command const& command) {
    LGCP::Message answer;
    EXPECT_TRUE(client.send(ControllerClient::command(command, 1)));
    EXPECT_TRUE(client.receive(answer)) << "no answer";
    EXPECT_TRUE(answer.has_seq());
    return answer;
  }

  ctltest::WarpLoop loop;
  ctltest::Output out;
  CtrlSrv::Server server;
  ControllerClient client;

 private:
  Control::AcceptorNet* acceptor_;
};

}  // namespace hwtest

#endif
