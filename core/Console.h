// Two modes of the console (standard input).
#ifndef MOLVANE_CORE_CONSOLE_H
#define MOLVANE_CORE_CONSOLE_H

namespace Console {

// Standard input without line editing and echo (signals stay on).
void SwitchToBinaryMode();
// Standard input non-blocking.
void SwitchToNonBlockMode();

}  // namespace Console

#endif
