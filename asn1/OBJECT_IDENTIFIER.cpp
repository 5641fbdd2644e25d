/*
 * Keeps an object identifier as a list of arcs and converts it to and from its BER contents
 * octets. Encoding folds the first two arcs into one subidentifier and decoding splits them again,
 * so both must use the same factor of 40.
 */
#include "asn1/OBJECT_IDENTIFIER.h"

#include "asn1/Clone.h"

namespace ASN1 {

const AbstractData::InfoType OBJECT_IDENTIFIER::theInfo = {&OBJECT_IDENTIFIER::create, 6};

AbstractData* OBJECT_IDENTIFIER::create(const void* info) { return new OBJECT_IDENTIFIER(info); }

namespace {

// Writes x in groups of 7 bits, highest first, with the top bit set on all but the last: 840
// becomes 0x86 0x48.
void put_subidentifier(std::vector<char>& out, uint32_t x) {
  // Five groups cover 32 bits; leading zero groups are skipped, but the last one is written even
  // for 0.
  int shift = 28;
  while (shift > 0 && (x >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) out.push_back(static_cast<char>(0x80 | ((x >> shift) & 0x7F)));
  out.push_back(static_cast<char>(x & 0x7F));
}

}  // namespace

void OBJECT_IDENTIFIER::encodeCommon(std::vector<char>& out) const {
  if (arcs.size() < 2) return;
  out.reserve(arcs.size());
  put_subidentifier(out, arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put_subidentifier(out, arcs[i]);
}

// The first subidentifier is split into the first two arcs as soon as it is
// complete, so the arcs kept after a truncated subidentifier are real arcs.
bool OBJECT_IDENTIFIER::decodeCommon(const char* data, unsigned length) {
  arcs.clear();
  uint32_t x = 0;
  bool inside = false;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned char octet = static_cast<unsigned char>(data[i]);
    x = (x << 7) | (octet & 0x7F);
    inside = (octet & 0x80) != 0;
    if (inside) continue;
    if (arcs.empty()) {
      // 85 is above 79 and gives 2 and 5; 42 is above 39 and gives 1 and 2.
      if (x > 79) {
        arcs.push_back(2);
        arcs.push_back(x - 80);
      } else if (x > 39) {
        arcs.push_back(1);
        arcs.push_back(x - 40);
      } else {
        arcs.push_back(0);
        arcs.push_back(x);
      }
    } else {
      arcs.push_back(x);
    }
    x = 0;
  }
  // False when the data ends inside a subidentifier; empty data gives true and no arcs.
  return !inside;
}

int OBJECT_IDENTIFIER::do_compare(const AbstractData& other) const {
  const Arcs& o = static_cast<const OBJECT_IDENTIFIER&>(other).arcs;
  // The first differing arc decides; otherwise the shorter list sorts first, 1.2 before 1.2.840.
  for (size_t i = 0; i < arcs.size() && i < o.size(); ++i)
    if (arcs[i] != o[i]) return arcs[i] < o[i] ? -1 : 1;
  return detail::sign_of_compare(arcs.size(), o.size());
}

AbstractData* OBJECT_IDENTIFIER::do_clone() const { return detail::clone_via_create(*this); }
bool OBJECT_IDENTIFIER::do_accept(Visitor& v) { return v.do_visit(*this); }
bool OBJECT_IDENTIFIER::do_accept(ConstVisitor& v) const { return v.do_visit(*this); }

}  // namespace ASN1
