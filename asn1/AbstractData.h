// The common base of every ASN.1 value, the constant type descriptions that
// values are bound to, the two visitor interfaces through which the coders
// walk a value, and a few small helpers shared by the coders.
//
// A value carries one pointer to a constant description of its schema type
// and owns its children. The coders never switch on a kind: each value's
// do_accept calls the visitor operation of its own class.
//
// Descriptions and typed classes (read by the generator):
// - Description records are aggregates that derive from one another
//   (AbstractData::InfoType <- ConstrainedObject::InfoType <- ...); write
//   them fully braced, base first, e.g. for an IA5String (SIZE (1..64)):
//     const ASN1::AbstractString::InfoType X::theInfo = {
//         {{&ASN1::IA5String::create, 22}, ASN1::FixedConstraint, 1, 64},
//         ASN1::IA5StringSet, 128, 7, 7, 8};
//   so they are constant-initialized.
// - Every value is made by its description's create function, and cloning
//   goes through the same function (then copies the content), so a value's
//   dynamic type is always the class that its description's create makes.
//   A class through which values are read by a downcast (a generated
//   SEQUENCE, CHOICE or ENUMERATED class, a Constrained_INTEGER, IA5String,
//   a SEQUENCE_OF/SET_OF view) must therefore be the class that the create
//   function of every description of that type makes. Each such class has
//   a constructor from the description pointer and a static
//   `create(const void* info)` returning `new T(info)`; ASN1::typed_create<T>
//   below is that function for any class with such a constructor, and can be
//   used directly as the `create` field of a generated description.
#ifndef MOLVANE_ASN1_ABSTRACTDATA_H
#define MOLVANE_ASN1_ABSTRACTDATA_H

#include <cstdint>
#include <ios>
#include <iosfwd>
#include <string>

namespace ASN1 {

class Visitor;
class ConstVisitor;
class Null;
class BOOLEAN;
class INTEGER;
class IntegerWithNamedNumber;
class ENUMERATED;
class OBJECT_IDENTIFIER;
class BIT_STRING;
class OCTET_STRING;
class AbstractString;
class BMPString;
class GeneralizedTime;
class CHOICE;
class SEQUENCE;
class SEQUENCE_OF_Base;
class OpenData;
class TypeConstrainedOpenData;

namespace detail {
// Empty mixin of the concrete value classes; values come from the ordinary heap.
template <class T>
struct Allocator {};
}  // namespace detail

enum ConstraintType : int32_t {
  Unconstrained = 0,
  PartiallyConstrained = 1,  // lower bound only
  FixedConstraint = 2,       // lower to upper
  ExtendableConstraint = 3,  // lower to upper, with an extension marker
};

class AbstractData {
 public:
  typedef AbstractData* (*CreateFun)(const void* info);

  // Common header of every description.
  struct InfoType {
    CreateFun create;  // makes a new heap value bound to the description
    uint32_t tag;      // class in bits 16..23 (0 universal, 0x80 context), number in 0..15
  };

  virtual ~AbstractData() {}
  // Negative, zero or positive as this orders before, equal to or after
  // other; other must be of the same type.
  virtual int do_compare(const AbstractData& other) const = 0;
  // Deep copy bound to the same description, made through its create function.
  virtual AbstractData* do_clone() const = 0;
  virtual bool do_accept(Visitor& v) = 0;
  virtual bool do_accept(ConstVisitor& v) const = 0;

  const void* info() const { return info_; }
  const InfoType* baseInfo() const { return static_cast<const InfoType*>(info_); }

  // Whether the value satisfies the constraints of its description:
  // isValid accepts what an extendable type may carry beyond its root,
  // isStrictlyValid demands the root (asn1/ValidChecker.h).
  bool isValid() const;
  bool isStrictlyValid() const;

  // Value notation (written by the notation printer and reader).
  std::string asValueNotation() const;
  std::ios_base::iostate print_on(std::ostream& os) const;
  bool setFromValueNotation(const std::string& text);
  std::ios_base::iostate get_from(std::istream& is);

 protected:
  explicit AbstractData(const void* info) : info_(info) {}
  AbstractData(const AbstractData&) = default;
  // Assignment copies content only; the description stays.
  AbstractData& operator=(const AbstractData&) { return *this; }

 private:
  const void* info_;
};

// Base of the kinds whose description carries a value or size constraint.
class ConstrainedObject : public AbstractData {
 public:
  struct InfoType : AbstractData::InfoType {
    ConstraintType constraint;
    int32_t lowerBound;
    uint32_t upperBound;
  };
  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

 protected:
  explicit ConstrainedObject(const void* info) : AbstractData(info) {}
  ConstrainedObject(const ConstrainedObject&) = default;
  ConstrainedObject& operator=(const ConstrainedObject&) { return *this; }
};

// The create function of a description whose values are read through class T
// (T has a constructor from the description pointer).
template <class T>
AbstractData* typed_create(const void* info) {
  return new T(info);
}

// Filling visitor (the decoders). A SEQUENCE is walked by visit(), which
// calls the SEQUENCE hooks; a hook answers a sequence status.
class Visitor {
 public:
  enum SequenceStatus { FAIL = 0, STOP = 1, NO_EXTENSIONS = 2, CONTINUE = 3 };

  virtual ~Visitor() {}
  virtual bool do_visit(Null& value) = 0;
  virtual bool do_visit(BOOLEAN& value) = 0;
  virtual bool do_visit(INTEGER& value) = 0;
  virtual bool do_visit(IntegerWithNamedNumber& value);
  virtual bool do_visit(ENUMERATED& value) = 0;
  virtual bool do_visit(OBJECT_IDENTIFIER& value) = 0;
  virtual bool do_visit(OCTET_STRING& value) = 0;
  virtual bool do_visit(BIT_STRING& value) = 0;
  virtual bool do_visit(AbstractString& value) = 0;
  virtual bool do_visit(BMPString& value) = 0;
  virtual bool do_visit(CHOICE& value) = 0;
  virtual bool do_visit(SEQUENCE_OF_Base& value) = 0;
  virtual bool do_visit(OpenData& value) = 0;
  virtual bool do_revisit(OpenData& value) = 0;
  virtual bool do_visit(TypeConstrainedOpenData& value) = 0;
  virtual bool do_visit(GeneralizedTime& value) = 0;
  virtual int preVisitExtensionRoots(SEQUENCE&) { return CONTINUE; }
  virtual int visitExtensionRoot(SEQUENCE&, int /*fieldIndex*/, int /*optionalId*/) { return FAIL; }
  virtual int preVisitExtensions(SEQUENCE&) { return CONTINUE; }
  virtual int visitKnownExtension(SEQUENCE&, int /*fieldIndex*/, int /*optionalId*/) { return FAIL; }
  virtual bool visitUnknownExtensions(SEQUENCE&) { return true; }

  // The SEQUENCE walk, called by SEQUENCE::do_accept.
  bool visit(SEQUENCE& value);
};

// Reading visitor (the encoders, the printer, the validity checks).
class ConstVisitor {
 public:
  virtual ~ConstVisitor() {}
  virtual bool do_visit(const AbstractData&) { return true; }
  virtual bool do_visit(const Null& value);
  virtual bool do_visit(const BOOLEAN& value);
  virtual bool do_visit(const INTEGER& value);
  virtual bool do_visit(const IntegerWithNamedNumber& value);
  virtual bool do_visit(const ENUMERATED& value);
  virtual bool do_visit(const OBJECT_IDENTIFIER& value);
  virtual bool do_visit(const BIT_STRING& value);
  virtual bool do_visit(const OCTET_STRING& value);
  virtual bool do_visit(const AbstractString& value);
  virtual bool do_visit(const BMPString& value);
  virtual bool do_visit(const CHOICE& value);
  virtual bool do_visit(const OpenData& value);
  virtual bool do_visit(const GeneralizedTime& value);
  virtual bool do_visit(const SEQUENCE_OF_Base& value);
  virtual bool preVisitExtensionRoots(const SEQUENCE& value);
  virtual bool visitExtensionRoot(const SEQUENCE&, int /*fieldIndex*/) { return false; }
  virtual bool preVisitExtensions(const SEQUENCE&) { return true; }
  virtual bool visitKnownExtension(const SEQUENCE&, int /*fieldIndex*/) { return false; }
  virtual bool afterVisitSequence(const SEQUENCE&) { return true; }

  // The SEQUENCE walk, called by SEQUENCE::do_accept.
  bool visit(const SEQUENCE& value);
};

// Decoding limits of the aligned PER decoder.
extern unsigned MaximumArraySize;   // 128
extern unsigned MaximumStringSize;  // 16384

// Bits needed to number n distinct values; 0 stands for the full 32-bit range.
unsigned CountBits(unsigned n);

// Compares two byte ranges with the bytes taken as unsigned: the difference of
// the first differing bytes, else -1/1 for a proper prefix, else 0.
template <class It1, class It2>
int lexicographic_compare_bytes(It1 first1, It1 last1, It2 first2, It2 last2) {
  for (; first1 != last1 && first2 != last2; ++first1, ++first2) {
    int a = static_cast<unsigned char>(*first1);
    int b = static_cast<unsigned char>(*first2);
    if (a != b) return a - b;
  }
  if (first1 == last1) return first2 == last2 ? 0 : -1;
  return 1;
}

}  // namespace ASN1

#endif
