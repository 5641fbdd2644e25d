// print_trace: a debugging aid beside the switch that prints the caller's
// stack. Nothing in the daemon calls it.
#ifndef MOLVANE_HARDWARE_PRINTTRACE_H
#define MOLVANE_HARDWARE_PRINTTRACE_H

// Writes the caller's stack (at most 10 frames) to the standard output:
// "Obtained <n> stack frames.", then one line per frame.
void print_trace();

#endif
