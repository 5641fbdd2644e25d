// asn1tool: looks at protocol values by hand. Decodes the octets of a value
// of any type of the given modules (in hex) and prints it in ASN.1 value
// notation, or reads value notation on standard input and prints the octets
// of its encoding in hex:
//
//   asn1tool decode LGCP.Message 80010518
//   echo '{ seq 5, pdu command : ping : NULL }' | asn1tool encode LGCP.Message
//
// The type is "Module.Type", looked up among the modules. --rules picks the
// encoding: per (aligned PER, the default), ber (basic encoding rules,
// definite lengths) or text (value notation both ways; decode then takes the
// text instead of hex). Failures print one line on the error stream and exit
// with 1 (2 for a wrong command line).
//
// tools/asn1tool.cpp runs it over the message schema; the tests run it over
// their own modules.
#ifndef MOLVANE_TOOLS_ASN1TOOL_H
#define MOLVANE_TOOLS_ASN1TOOL_H

#include <vector>

namespace ASN1 {
struct Module;
}

// The whole command: returns the exit status.
int asn1toolMain(int argc, char** argv, const std::vector<const ASN1::Module*>& modules);

#endif
