/*
 * Registers a callback with the event loop; active_ guards attach and dettach, so repeated
 * Activate or Deactivate calls change nothing.
 */
#include "core/Dpc.h"

#include "core/Multiplexer.h"

Dpc::~Dpc() {
  Deactivate();
  delete handler_;
  handler_ = nullptr;
}

DpcHandler::~DpcHandler() = default;

void Dpc::Bind(DpcHandler* h) {
  DpcHandler* old = handler_;
  handler_ = h;
  // Binding the same handler again must not free it.
  if (old != h) delete old;
}

void Dpc::Activate() {
  if (!active_) multiplexer.attach(this);
  active_ = true;
}

void Dpc::Deactivate() {
  if (active_) multiplexer.dettach(this);
  active_ = false;
}
