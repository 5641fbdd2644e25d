// PoolDrain: holds blocks of the packet pool so that a test meets a pool with
// only a chosen number of blocks free, empty or down to its reserve. The
// blocks go back when it goes or when it is told to leave more free.
#ifndef MOLVANE_TESTING_POOLDRAIN_H
#define MOLVANE_TESTING_POOLDRAIN_H

#include <vector>

#include "core/Packet.h"

class PoolDrain {
 public:
  explicit PoolDrain(unsigned free = 0) { leave(free); }
  PoolDrain(const PoolDrain&) = delete;
  PoolDrain& operator=(const PoolDrain&) = delete;

  // Takes or gives back blocks until exactly `free` are free (or none are
  // held when more were free to begin with).
  void leave(unsigned free) {
    while (Packet::pool_free() > free) {
      held_.emplace_back();
      held_.back().reserve_head(0);
    }
    while (Packet::pool_free() < free && !held_.empty()) held_.pop_back();
  }
  void release() { held_.clear(); }

 private:
  std::vector<Packet> held_;
};

#endif
