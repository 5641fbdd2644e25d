// The 8-bit ASN.1 character strings: one value class, AbstractString (the
// characters are the object's own std::string), for every kind; the kind
// (NumericString, PrintableString, VisibleString, IA5String, GeneralString)
// follows from the description. IA5String is the typed class of IA5String
// descriptions.
#ifndef MOLVANE_ASN1_ABSTRACTSTRING_H
#define MOLVANE_ASN1_ABSTRACTSTRING_H

#include <string>

#include "asn1/AbstractData.h"

namespace ASN1 {

class AbstractString : public ConstrainedObject,
                       public std::string,
                       public detail::Allocator<AbstractString> {
 public:
  struct InfoType : ConstrainedObject::InfoType {  // size bounds in characters
    const char* charSet;    // the permitted characters, ascending
    uint32_t charSetSize;   // 0: any character
    uint32_t canonicalBits;
    uint32_t unalignedBits;
    uint32_t alignedBits;
  };

  explicit AbstractString(const void* info) : ConstrainedObject(info) {}
  AbstractString(const void* info, const std::string& text)
      : ConstrainedObject(info), std::string(text) {}
  AbstractString(const void* info, const char* text) : ConstrainedObject(info), std::string(text) {}
  AbstractString(const AbstractString&) = default;
  AbstractString& operator=(const AbstractString& other) {
    std::string::operator=(other);
    return *this;
  }
  AbstractString& operator=(const std::string& text) {
    std::string::operator=(text);
    return *this;
  }
  AbstractString& operator=(const char* text) {
    std::string::operator=(text);
    return *this;
  }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  // Text from outside (a line, a peer, a local program) for a field of this
  // kind: every byte outside the kind's alphabet is replaced by '?' (by the
  // alphabet's first character where '?' is not in it, as for
  // NumericString), so no such byte reaches the encoder; a controller's
  // strict decoder refuses a whole message for one of them.
  static std::string inAlphabet(const InfoType& kind, const std::string& text);
  // Stores text, made fit for this value's kind by inAlphabet.
  void assignInAlphabet(const std::string& text) { std::string::operator=(inAlphabet(*info(), text)); }

  // Size within the bounds (above the upper one allowed when extendable) and
  // every character in charSet (unless charSetSize is 0).
  bool isValid() const;
  // The same with the upper bound always enforced.
  bool isStrictlyValid() const;

  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& v) override;
  bool do_accept(ConstVisitor& v) const override;

  static AbstractData* create(const void* info);
};

// The permitted characters of each kind, ascending.
extern const char NumericStringSet[];    // 11
extern const char PrintableStringSet[];  // 74
extern const char VisibleStringSet[];    // 95
extern const char IA5StringSet[];        // 128
extern const char GeneralStringSet[];    // 256

// Descriptions of the unconstrained kinds (values are AbstractString).
struct NumericString {
  static const AbstractString::InfoType theInfo;
};
struct PrintableString {
  static const AbstractString::InfoType theInfo;
};
struct VisibleString {
  static const AbstractString::InfoType theInfo;
};
struct GeneralString {
  static const AbstractString::InfoType theInfo;
};

class IA5String : public AbstractString {
 public:
  IA5String() : AbstractString(&theInfo) {}
  explicit IA5String(const void* info) : AbstractString(info) {}
  IA5String(const std::string& text) : AbstractString(&theInfo, text) {}
  IA5String(const char* text) : AbstractString(&theInfo, text) {}
  IA5String(const IA5String&) = default;
  ~IA5String() override {}
  IA5String& operator=(const IA5String&) = default;
  IA5String& operator=(const std::string& text) {
    AbstractString::operator=(text);
    return *this;
  }
  IA5String& operator=(const char* text) {
    AbstractString::operator=(text);
    return *this;
  }

  // The create function of every IA5String description.
  static AbstractData* create(const void* info) { return new IA5String(info); }
  static const AbstractString::InfoType theInfo;
};

}  // namespace ASN1

#endif
