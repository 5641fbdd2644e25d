// An INTEGER whose description names some of its numbers.
#ifndef MOLVANE_ASN1_INTEGERWITHNAMEDNUMBER_H
#define MOLVANE_ASN1_INTEGERWITHNAMEDNUMBER_H

#include <string>

#include "asn1/INTEGER.h"

namespace ASN1 {

class IntegerWithNamedNumber : public INTEGER {
 public:
  struct NameEntry {
    int32_t value;
    const char* name;
  };
  struct NameEntryCmp {
    bool operator()(const NameEntry& a, const NameEntry& b) const { return a.value < b.value; }
    bool operator()(const NameEntry& a, int32_t b) const { return a.value < b; }
  };
  struct InfoType : ConstrainedObject::InfoType {
    const NameEntry* nameEntries;  // sorted by ascending value
    uint32_t nameEntryCount;
  };

  explicit IntegerWithNamedNumber(const void* info) : INTEGER(info) {}
  IntegerWithNamedNumber(int v, const void* info) : INTEGER(v, info) {}
  IntegerWithNamedNumber(const IntegerWithNamedNumber&) = default;
  IntegerWithNamedNumber& operator=(const IntegerWithNamedNumber&) = default;

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  // The name of the current value; false (name untouched) when it has none.
  bool getName(std::string& name) const;
  // Sets the value of the first entry named text; false leaves the value.
  bool setFromName(const std::string& text);

  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
};

}  // namespace ASN1

#endif
