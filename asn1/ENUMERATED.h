// The ASN.1 ENUMERATED value: holds the item's number (not its position).
//
// The description lists the items in schema order; an entry is "name" or
// "name=number", an item without a number being the previous one's plus one
// (the first 0).
#ifndef MOLVANE_ASN1_ENUMERATED_H
#define MOLVANE_ASN1_ENUMERATED_H

#include <string>

#include "asn1/AbstractData.h"

namespace ASN1 {

class ENUMERATED : public AbstractData, public detail::Allocator<ENUMERATED> {
 public:
  struct InfoType : AbstractData::InfoType {
    bool extendable;
    int32_t maxValue;               // the largest item number
    const char* const* valueNames;  // one entry per item, schema order
    uint32_t valueNameCount;
  };

  explicit ENUMERATED(const void* info) : AbstractData(info), value(0) {}
  ENUMERATED(const ENUMERATED&) = default;
  // Copies the number only; the description stays.
  ENUMERATED& operator=(const ENUMERATED& other) {
    value = other.value;
    return *this;
  }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  int getValue() const { return value; }
  void setValue(int v) { value = v; }
  int getMaximum() const { return info()->maxValue; }
  bool extendable() const { return info()->extendable; }
  bool isStrictlyValid() const { return value <= info()->maxValue; }
  // The name of the first item (in list order) numbered as the value; empty
  // when no item has the number.
  std::string getName() const;
  // Same; false (name untouched) when no item has the number.
  bool getName(std::string& name) const;
  // Sets the number of the first item so named; otherwise the value becomes
  // maxValue + 1 and the result is false.
  bool setFromName(const std::string& name);

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);

 private:
  int32_t value;
};

}  // namespace ASN1

#endif
