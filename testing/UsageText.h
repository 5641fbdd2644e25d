// The usage text that the daemon's command line prints for a program name,
// as the command-line tests expect it.
#ifndef MOLVANE_TESTING_USAGETEXT_H
#define MOLVANE_TESTING_USAGETEXT_H

#include <string>

inline std::string usageText(const std::string& program) {
  return "Usage:\n"
         " " + program + " -Dh\n"
         "  -D --daemon                      run as daemon\n"
         "  -p --port                        use this port\n"
         "     --disable-clock               disable clock control\n"
         "     --version                     print version\n"
         "  -h --help                        display this information\n"
         "\n";
}

#endif
