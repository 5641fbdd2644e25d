// Fuzzes the aligned PER decoding of the two link messages, LGCP::Message
// (controller link) and MON::Message (SNMP-agent links), as the daemon
// decodes every frame it receives. What decodes must read through its typed
// classes, print as value notation, and, unless it is not valid (a number
// above a closed range), encode again to octets that decode to an equal
// value and encode to the same octets once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "schema_per_fuzz: %s\n", what);
  std::abort();
}

template <class Message>
void roundTrip(const char* data, size_t size) {
  ASN1::CoderEnv env;
  Message value;
  if (!ASN1::decode(data, data + size, &env, value, true)) return;
  // The selection is an object of its typed class, as the services read it.
  const ASN1::AbstractData* selection = value.get_pdu().getSelection();
  if (selection == nullptr) fail("a decoded message has no PDU selection");
  const ASN1::AbstractData::InfoType* d = selection->baseInfo();
  std::unique_ptr<ASN1::AbstractData> made(d->create(d));
  const ASN1::AbstractData& fresh = *made;
  if (typeid(fresh) != typeid(*selection)) fail("a decoded selection is not of its class");
  const auto& pdu = value.get_pdu();
  if (!pdu.get_command() && !pdu.get_response() && !pdu.get_signal())
    fail("a decoded selection does not read through its alternative's accessor");

  std::ostringstream text;
  text << value;
  if (!text) fail("a decoded message does not print");

  std::vector<char> first;
  if (!ASN1::encode(value, &env, std::back_inserter(first))) {
    // A slot of 1024 decodes (the server answers it) but is not written.
    if (value.isValid()) fail("a decoded valid message cannot be encoded");
    return;
  }
  Message again;
  const char* p = first.data();
  if (!ASN1::decode(p, p + first.size(), &env, again, true)) fail("the re-encoding does not decode");
  if (again.do_compare(value) != 0 || value.do_compare(again) != 0) fail("the re-decoded message differs");
  std::vector<char> second;
  if (!ASN1::encode(again, &env, std::back_inserter(second))) fail("the re-decoded message cannot be encoded");
  if (second != first) fail("the second encoding differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  roundTrip<LGCP::Message>(p, size);
  roundTrip<MON::Message>(p, size);
  return 0;
}
