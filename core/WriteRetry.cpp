/*
 * Failed stores the verdict and arms one timer, whose expiry hands it to the owner.
 */
#include "core/WriteRetry.h"

#include <cstring>

#include "core/MuxTime.h"

bool WriteRetry::Failed() {
  const uint32_t now = Mux::milliseconds();
  // Unsigned subtraction survives counter wrap; a gap of exactly 250 ms continues the stretch.
  const bool fresh = !failing_ || now - last_ > kQuietMs;
  if (fresh) {
    failing_ = true;
    since_ = now;
  }
  last_ = now;
  letGo_ = now - since_ >= kGiveUpMs;
  // A rest already running keeps its deadline, yet delivers the newest letGo_.
  if (!timer_.is_set()) timer_.set(letGo_ ? 0 : kRestMs, &WriteRetry::OnRest, this);
  return fresh;
}

void WriteRetry::Cancel() {
  timer_.reset();
  failing_ = false;
  letGo_ = false;
}

void WriteRetry::OnRest(Timer*) {
  // Last: the owner may go inside.
  if (retry_) retry_(letGo_);
}

void WriteRetry::Describe(std::ostream& os, ssize_t written, int err, size_t length) {
  os << "write error: ";
  if (written < 0)
    os << strerror(err);
  else
    os << "frame of " << length << " octets cut to " << written;
  os << ", sent again" << std::endl;
}
