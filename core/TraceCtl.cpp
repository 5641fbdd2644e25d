#include "core/TraceCtl.h"

#include <iostream>

#include "core/IniFile.h"
#include "core/IniReader.h"

// Constant-initialised: usable by other static objects whatever their order.
TraceCtl traces;

void TraceCtl::Configure(IniFile::Section& section) {
  for (IniFile::SubSection& sub : section) Configure(sub);
}

void TraceCtl::Configure(IniFile::SubSection& sub) {
  IniFile::Reader reader("traces: ", std::cerr);
  hdlc = false;
  vozuza = false;
  reader.optional.add(&hdlc, "signalling.hdlc");
  reader.optional.add(&vozuza, "signalling.vozuza");
  // Kept when this occurrence lacks the key: an earlier one may have set it.
  reader.optional.add(&events, "signalling.events");
  monitoring = false;
  reader.optional.add(&monitoring, "monitoring.internal");
  reader.parse(sub);
}
