// The ASN.1 OBJECT IDENTIFIER value: its arcs, the first two kept apart.
#ifndef MOLVANE_ASN1_OBJECT_IDENTIFIER_H
#define MOLVANE_ASN1_OBJECT_IDENTIFIER_H

#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class OBJECT_IDENTIFIER : public AbstractData, public detail::Allocator<OBJECT_IDENTIFIER> {
 public:
  typedef std::vector<uint32_t> Arcs;

  explicit OBJECT_IDENTIFIER(const void* info = &theInfo) : AbstractData(info) {}
  OBJECT_IDENTIFIER(const OBJECT_IDENTIFIER&) = default;
  OBJECT_IDENTIFIER& operator=(const OBJECT_IDENTIFIER& other) {
    arcs = other.arcs;
    return *this;
  }

  unsigned levels() const { return static_cast<unsigned>(arcs.size()); }
  uint32_t operator[](unsigned i) const { return arcs[i]; }

  // The content octets of the standard encoding (the coder frames the length).
  // With fewer than two arcs out stays empty.
  void encodeCommon(std::vector<char>& out) const;
  // Replaces the arcs by those of the content octets; false when the data ends
  // inside a subidentifier (the arcs read so far stay).
  bool decodeCommon(const char* data, unsigned length);

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;

  Arcs arcs;
};

}  // namespace ASN1

#endif
