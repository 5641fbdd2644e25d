// The ASN.1 SEQUENCE value: one owned value (or none) per field of the
// description, root fields first, then the known extension fields, and the
// presence bits of the OPTIONAL root fields (optionalMap, by optional id)
// and of the extension fields (extensionMap). Presence is decided by the
// bits alone; mandatory root fields always have their object.
//
// Optional ids: an OPTIONAL root field's id is its fieldIds entry; extension
// field k has id optionalFieldCount + k.
#ifndef MOLVANE_ASN1_SEQUENCE_H
#define MOLVANE_ASN1_SEQUENCE_H

#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class SEQUENCE : public AbstractData, public detail::Allocator<SEQUENCE> {
 public:
  struct InfoType : AbstractData::InfoType {
    bool extendable;
    const void* const* fieldInfos;    // one description per field (root, then extensions)
    const int32_t* fieldIds;          // -1 mandatory, else optional id; 0 for extension fields
    uint32_t rootFieldCount;
    uint32_t extensionFieldCount;
    uint32_t optionalFieldCount;
    const unsigned char* presetExtensionMap;  // bits of the extension fields made present; may be null
    const uint32_t* fieldTags;                // BER tags, null or defaultTag
    const char* const* fieldNames;
  };

  // Marker for InfoType::fieldTags.
  static constexpr uint32_t defaultTag[1] = {0};

  // Presence bits: bit i under mask 0x80 >> (i % 8) of byte i / 8.
  struct BitMap {
    uint32_t bitCount = 0;
    std::vector<char> bytes;

    unsigned size() const { return bitCount; }
    // n bits; new bits clear.
    void resize(unsigned n);
    bool operator[](unsigned i) const;  // false at or beyond bitCount
    void set(unsigned i);               // ignored at or beyond bitCount
    void clear(unsigned i);             // ignored at or beyond bitCount
    bool any() const;                   // some bit set
    void swap(BitMap& other);
  };

  // Owned field objects, one slot per field; a slot may be null.
  typedef std::vector<AbstractData*> FieldVector;

  // Creates the mandatory root fields (and preset extensions).
  explicit SEQUENCE(const void* info);
  SEQUENCE(const SEQUENCE& other);
  ~SEQUENCE() override;
  // Builds a complete copy first, then exchanges it in; the description stays.
  SEQUENCE& operator=(const SEQUENCE& other);

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  unsigned fieldCount() const { return static_cast<unsigned>(fields.size()); }
  AbstractData* getField(unsigned position) { return position < fields.size() ? fields[position] : nullptr; }
  const AbstractData* getField(unsigned position) const {
    return position < fields.size() ? fields[position] : nullptr;
  }

  bool hasOptionalField(unsigned id) const;
  // Marks optional id present (growing extensionMap for an extension id) and
  // creates the object in slot position when it is empty. A position beyond
  // the slots changes nothing.
  void includeOptionalField(unsigned id, unsigned position);
  // Clears the presence bit; the object stays.
  void removeOptionalField(unsigned id);
  void swap(SEQUENCE& other);

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);

  FieldVector fields;
  BitMap optionalMap;
  BitMap extensionMap;
};

}  // namespace ASN1

#endif
