// The ASN.1 BMPString value: one 16-bit code per wide character of the
// object's own std::wstring.
#ifndef MOLVANE_ASN1_BMPSTRING_H
#define MOLVANE_ASN1_BMPSTRING_H

#include <string>

#include "asn1/AbstractData.h"

namespace ASN1 {

class BMPString : public ConstrainedObject, public std::wstring {
 public:
  struct InfoType : ConstrainedObject::InfoType {  // size bounds in characters
    wchar_t firstChar;
    wchar_t lastChar;
    uint32_t unalignedBits;
    uint32_t alignedBits;
  };

  BMPString() : ConstrainedObject(&theInfo) {}
  explicit BMPString(const void* info) : ConstrainedObject(info) {}
  BMPString(const std::wstring& text, const void* info) : ConstrainedObject(info), std::wstring(text) {}
  BMPString(const wchar_t* text, const void* info) : ConstrainedObject(info), std::wstring(text) {}
  BMPString(const BMPString&) = default;
  BMPString& operator=(const BMPString& other) {
    std::wstring::operator=(other);
    return *this;
  }
  BMPString& operator=(const std::wstring& text) {
    std::wstring::operator=(text);
    return *this;
  }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  bool legalCharacter(wchar_t c) const { return info()->firstChar <= c && c <= info()->lastChar; }
  // Position of the first character that is not legal, or size() when all are.
  size_type first_illegal_at() const;
  // Size within the bounds (above the upper one allowed when extendable) and
  // every character legal.
  bool isValid() const;
  // The same with the upper bound always enforced.
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
  static const InfoType theInfo;
};

}  // namespace ASN1

#endif
