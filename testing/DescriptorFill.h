// DescriptorFill: takes every descriptor the process may still open (the
// soft limit lowered to at most 256 first), so that the next socket, accept
// or dup fails with EMFILE. release() gives them back; the destructor also
// puts the limit back.
//
// Under the sanitizers a full table is no test: their own checks open a
// pipe to probe memory and report false faults when they cannot; tests that
// fill it are left out of that build (MOLVANE_UNDER_SANITIZER).
#ifndef MOLVANE_TESTING_DESCRIPTORFILL_H
#define MOLVANE_TESTING_DESCRIPTORFILL_H

#include <sys/resource.h>

#include <cstddef>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOLVANE_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MOLVANE_UNDER_SANITIZER 1
#endif

class DescriptorFill {
 public:
  DescriptorFill();
  ~DescriptorFill();
  DescriptorFill(const DescriptorFill&) = delete;
  DescriptorFill& operator=(const DescriptorFill&) = delete;

  void release();
  // How many are held; 0 when the table could not be filled.
  size_t held() const { return held_.size(); }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> held_;
};

// Whether fd is a listening socket (asks without a new descriptor).
bool isListeningSocket(int fd);

#endif
