// The search for a process by its command name in "/proc" (through
// Paths::resolve).
#ifndef MOLVANE_CORE_PROCSEARCH_H
#define MOLVANE_CORE_PROCSEARCH_H

// The process id of a process whose command name is name, or -1. pid is a
// hint (the one found last time), tried before "/proc" is scanned.
int find_proc_by_name(char const* name, int pid);

#endif
