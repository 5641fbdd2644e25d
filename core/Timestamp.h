// A local time stamp, read from the loop's clock (Mux::gettimeval).
#ifndef MOLVANE_CORE_TIMESTAMP_H
#define MOLVANE_CORE_TIMESTAMP_H

#include <iosfwd>

// Local time as "%d/%m %H:%M:%S"; nothing when the time can't be had.
void timestamp(std::ostream& out);

#endif
