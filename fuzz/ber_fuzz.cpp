// Fuzzes the BER reader with the controller link's message, LGCP::Message,
// and a test type that holds every construct of the runtime, the kinds the
// schema lacks among them (BIT STRING, BMPString, GeneralizedTime, open
// types, extendable ranges, extension fields).
// What decodes must pass the validity checks consistently, encode again
// (unless it is invalid: a CHOICE left without a selection cannot be
// written) to octets that decode to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "testing/HandTypes.h"
#include "testing/PerTypes.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "ber_fuzz: %s\n", what);
  std::abort();
}

template <class T>
void roundTrip(const char* data, size_t size) {
  ASN1::CoderEnv env(ASN1::CoderEnv::ber);
  T value;
  if (!ASN1::decode(data, data + size, &env, value, true)) return;

  const bool valid = value.isValid();
  if (value.isStrictlyValid() && !valid) fail("strictly valid but not valid");
  std::ostringstream trace;
  const bool traced = ASN1::trace_invalid(trace, "", value);
  if (traced != trace.str().empty()) fail("the trace's result and text disagree");
  if (!valid && traced) fail("an invalid value traces as valid");

  std::vector<char> first;
  if (!ASN1::encode(value, &env, std::back_inserter(first))) {
    if (valid) fail("a valid decoded value cannot be encoded");
    return;
  }
  T again;
  const char* p = first.data();
  if (!ASN1::decode(p, p + first.size(), &env, again, true)) fail("the re-encoding does not decode");
  if (again.do_compare(value) != 0 || value.do_compare(again) != 0) fail("the re-decoded value differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer's copy of the input is exactly size octets long.
  const char* p = reinterpret_cast<const char*>(data);
  roundTrip<LGCP::Message>(p, size);
  roundTrip<PerTest::Everything>(p, size);
  return 0;
}
