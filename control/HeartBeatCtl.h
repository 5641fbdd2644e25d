// HeartBeatCtl: the command service that supervises the controller. Bound
// first, it sees every command; each one re-arms a 120000 ms timer, and when
// it expires the controller link is dropped. It also answers "ping". A
// connection alone does not arm the timer: only the first command does.
#ifndef MOLVANE_CONTROL_HEARTBEATCTL_H
#define MOLVANE_CONTROL_HEARTBEATCTL_H

#include <ostream>

#include "control/CtrlSrv.h"
#include "core/Timer.h"

class HeartBeatCtl : public CtrlSrv::Service {
 public:
  static constexpr unsigned timeout_ms = 120000;

  // The process-wide instance that main binds.
  static HeartBeatCtl* instance();

  HeartBeatCtl() = default;
  ~HeartBeatCtl() override = default;

  void OnConnect() override;
  void OnDisconnect() override;
  bool OnCommand(LGCP::Command const& command) override;

  void ResetTimeOut();
  void OnHeartbeatTimeout(Timer*);

  // "heartbeat: ".
  void PutHeader(std::ostream& os) const;

  bool armed() const { return timer_.is_set(); }

 private:
  Timer timer_;
};

#endif
