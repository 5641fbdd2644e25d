// The bound of a test's wait for evidence that another process or the
// network brings (an answer, a log line, a file, a closed socket): ample for
// a sanitized build or a build under the emulator on a machine loaded far
// beyond its processors (a sanitized molvane-sim takes a second of
// processor time just to start and end). A wait ends as soon as its
// evidence is there; only a failing one lasts this long.
#ifndef MOLVANE_TESTING_BOUNDS_H
#define MOLVANE_TESTING_BOUNDS_H

namespace systest {

constexpr int kSlowMs = 60000;

}  // namespace systest

#endif
