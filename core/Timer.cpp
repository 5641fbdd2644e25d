/*
 * Links events into the multiplexer by deadline; destruction unlinks them, leaving no dangling
 * pointer.
 */
#include "core/Timer.h"

#include "core/Multiplexer.h"
#include "core/MuxTime.h"

TimerEvent::~TimerEvent() { reset(); }

void TimerEvent::schedule(unsigned ms) {
  deadline = Mux::milliseconds() + ms;
  multiplexer.set(this);
}

void TimerEvent::reset() { multiplexer.reset(this); }
