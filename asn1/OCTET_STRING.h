// The ASN.1 OCTET STRING value; the octets are the object's own vector.
#ifndef MOLVANE_ASN1_OCTET_STRING_H
#define MOLVANE_ASN1_OCTET_STRING_H

#include <string>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

// The value is itself a vector, so the coders resize and fill it directly. A size constraint lives
// in the description that info points to and is not enforced when octets are put in.
class OCTET_STRING : public ConstrainedObject,
                     public std::vector<char>,
                     public detail::Allocator<OCTET_STRING> {
 public:
  explicit OCTET_STRING(const void* info = &theInfo) : ConstrainedObject(info) {}
  OCTET_STRING(size_type n, char fill, const void* info = &theInfo)
      : ConstrainedObject(info), std::vector<char>(n, fill) {}
  OCTET_STRING(const std::vector<char>& octets, const void* info = &theInfo)
      : ConstrainedObject(info), std::vector<char>(octets) {}
  OCTET_STRING(const OCTET_STRING&) = default;
  // Copies the octets alone: the target keeps its own description, and with it the size constraint
  // of its own type.
  OCTET_STRING& operator=(const OCTET_STRING& other) {
    std::vector<char>::operator=(other);
    return *this;
  }
  OCTET_STRING& operator=(const std::vector<char>& octets) {
    std::vector<char>::operator=(octets);
    return *this;
  }

  // Built from the range, not from a C string, so zero octets inside the value are kept.
  operator std::string() const { return std::string(begin(), end()); }

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;
};

}  // namespace ASN1

#endif
