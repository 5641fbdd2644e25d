// Arbitrary frames through the Q.921/Q.931 trace decoder. The frame sits in
// a block of exactly its size and the text goes to a block of exactly the
// decoder's buffer size, so a read past the frame or a write past the
// buffer stops the run; the text must end within the buffer.
//
// Input: byte 0 bit 0 = direction (network to user); the rest is the frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "isdn/dlogframe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int direction = data[0] & 1;
  const size_t length = size - 1;
  std::unique_ptr<unsigned char[]> frame(new unsigned char[length ? length : 1]);
  if (length) std::memcpy(frame.get(), data + 1, length);
  std::unique_ptr<char[]> out(new char[DLOGFRAME_SIZE]);
  dlogframe(frame.get(), static_cast<int>(length), direction, out.get());
  if (!std::memchr(out.get(), '\0', DLOGFRAME_SIZE)) {
    std::fprintf(stderr, "dlogframe_fuzz: no end of text within the buffer\n");
    std::abort();
  }
  return 0;
}
