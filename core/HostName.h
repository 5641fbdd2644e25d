// The host name, read and set.
#ifndef MOLVANE_CORE_HOSTNAME_H
#define MOLVANE_CORE_HOSTNAME_H

#include <string>

namespace Net {

// The host name; "" when it can't be had.
std::string hostname();
// Sets the host name; sethostname's result.
int hostname(std::string const& name);

}  // namespace Net

#endif
