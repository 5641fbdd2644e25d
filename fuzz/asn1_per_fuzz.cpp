// Fuzzes the aligned PER decoder and encoder: the input is decoded as each
// of a few top types (one of them holds every construct the coders know).
// What decodes is encoded again (unless it is not valid: a number above a
// closed range decodes, but is not written); that encoding must decode to an
// equal value, and encoding that value must give the same octets once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "testing/HandTypes.h"
#include "testing/PerTypes.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "asn1_per_fuzz: %s\n", what);
  std::abort();
}

void roundTrip(const ASN1::AbstractData::InfoType& type, const char* data, size_t size) {
  ASN1::CoderEnv env;
  std::unique_ptr<ASN1::AbstractData> value(type.create(&type));
  if (!ASN1::decode(data, data + size, &env, *value, true)) return;

  std::vector<char> first;
  if (!ASN1::encode(*value, &env, std::back_inserter(first))) {
    // Numbers above a closed range or enumeration decode but are not written.
    if (value->isValid()) fail("a decoded valid value cannot be encoded");
    return;
  }

  std::unique_ptr<ASN1::AbstractData> again(type.create(&type));
  const char* p = first.data();
  if (!ASN1::decode(p, p + first.size(), &env, *again, true)) fail("the re-encoding does not decode");
  if (again->do_compare(*value) != 0 || value->do_compare(*again) != 0) fail("the re-decoded value differs");

  std::vector<char> second;
  if (!ASN1::encode(*again, &env, std::back_inserter(second))) fail("the re-decoded value cannot be encoded");
  if (second != first) fail("the second encoding differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  roundTrip(PerTest::Everything::theInfo, p, size);
  roundTrip(Hand::Message::theInfo, p, size);
  roundTrip(Hand::Record::theInfo, p, size);
  roundTrip(Hand::Lists::theInfo, p, size);
  return 0;
}
