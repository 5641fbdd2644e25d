/*
 * Watches for a silent controller: commands offered to this service restart one timer, and when it
 * runs out the server is told to drop the link.
 */
#include "control/HeartBeatCtl.h"

#include <iostream>

#include "asn1/schema/LGCP.h"

HeartBeatCtl* HeartBeatCtl::instance() {
  static HeartBeatCtl theInstance;
  return &theInstance;
}

void HeartBeatCtl::OnConnect() {}

void HeartBeatCtl::OnDisconnect() { timer_.reset(); }

bool HeartBeatCtl::OnCommand(LGCP::Command const& command) {
  // Comes before the ping test, so other commands count as signs of life too.
  ResetTimeOut();
  if (!command.is(LGCP::Command::Id::ping)) return false;
  Success();
  return true;
}

void HeartBeatCtl::ResetTimeOut() { timer_.set(timeout_ms, &HeartBeatCtl::OnHeartbeatTimeout, this); }

void HeartBeatCtl::OnHeartbeatTimeout(Timer*) {
  std::clog << "heartbeat timeout!!!" << std::endl;
  // The server this service is bound to: ctrlServer in the daemon.
  if (server()) server()->OnHeartbeatTimeout();
}

void HeartBeatCtl::PutHeader(std::ostream& os) const { os << "heartbeat: "; }
