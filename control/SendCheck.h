// The check of every message a link has just encoded: off in the board's
// program, installed by molvane-sim and the tests. The link hands over the
// value and its octets; the check decodes the octets again with the same
// rules into a fresh value of the same type, and a character string of the
// result must keep to its kind's alphabet, as a strict decoder demands. A
// message that fails is told to the installed reporter as one line:
//
//   SEND CHECK: LGCP.Message.pdu.signal.query.mixer refused by its own decoder (200 elements)
//
// naming the deepest part that is refused on its own (".field" for a
// SEQUENCE field or a CHOICE alternative, "[n]" for a list element). The
// message still goes out: the check only tells.
#ifndef MOLVANE_CONTROL_SENDCHECK_H
#define MOLVANE_CONTROL_SENDCHECK_H

#include <cstddef>
#include <string>

#include "asn1/AbstractData.h"

namespace Control {

// What every report line starts with.
constexpr const char* kSendCheckMark = "SEND CHECK: ";

// Receives the line of a refused message.
using SendCheckReport = void (*)(const std::string& line);

// Installs the reporter (null, the default: no check); returns the one
// installed before.
SendCheckReport setSendCheck(SendCheckReport report);
SendCheckReport sendCheck();

// The link's call after encoding value into [data, data + size); typeName
// ("LGCP.Message") starts the path. Nothing without a reporter.
void checkSent(const char* typeName, const ASN1::AbstractData& value, const char* data, size_t size);

// The check itself: "" when the octets pass, else the report line.
std::string sendCheckFailure(const char* typeName, const ASN1::AbstractData& value, const char* data, size_t size);

// The reporter molvane-sim installs: the line on the error stream.
void reportToErrorStream(const std::string& line);

}  // namespace Control

#endif
