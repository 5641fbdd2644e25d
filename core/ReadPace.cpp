/*
 * Trades the event's place on the loop for a 50 ms timer, from the third idle pass in a row.
 */
#include "core/ReadPace.h"

#include <cstring>

#include "core/MuxTime.h"

void ReadPace::Rest() {
  event_.mux_detach();
  timer_.set(kRestMs, &ReadPace::OnRested, this);
}

void ReadPace::OnRested(Timer*) {
  if (event_.descriptor()) event_.mux_attach();
}

void ReadPace::Record() {
  idle_ = 0;
  told_ = false;
}

bool ReadPace::Idle() {
  const uint32_t now = Mux::milliseconds();
  // Unsigned subtraction survives a wrap of the clock; a gap of 250 ms still counts on, 251 starts
  // afresh.
  if (idle_ > 0 && now - lastIdle_ > kQuietMs) Record();
  lastIdle_ = now;
  if (idle_ < kIdlePasses) ++idle_;
  if (idle_ < kIdlePasses) return false;
  Rest();
  const bool tell = !told_;
  told_ = true;
  return tell;
}

std::string ReadPace::IdleText(int err) {
  return std::string("nothing to read though ready (") + (err != 0 ? std::strerror(err) : "0 bytes") + "), resting";
}

void ReadPace::Clear() {
  Stop();
  Record();
}
