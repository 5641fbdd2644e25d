// Linked into every test program: the board's fixed local ports (the
// authentication socket's 52000) are moved to free ones before any test
// runs, so test programs run side by side never meet on them. A test that
// moves a port elsewhere puts it back to 0.
#include "core/Paths.h"

namespace {

struct FreePorts {
  FreePorts() { Paths::movePort(52000, 0); }
} freePorts;

}  // namespace
