// The bound of a test's wait for evidence that another process or the
// network brings (an answer, a log line, a file, a closed socket): ample for
// a sanitized build on a loaded machine or a build under the emulator. A
// wait ends as soon as its evidence is there; only a failing one lasts this
// long.
#ifndef MOLVANE_TESTING_BOUNDS_H
#define MOLVANE_TESTING_BOUNDS_H

namespace systest {

constexpr int kSlowMs = 20000;

}  // namespace systest

#endif
