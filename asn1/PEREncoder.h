// The aligned PER writer: walks a value as its ConstVisitor and appends the
// encoding to an octet buffer. Bits fill each octet from its most
// significant end; an aligned field starts a new octet, the skipped bits
// staying 0.
//
// A value that cannot be written (out of its constraint, a CHOICE without a
// selection, a length of 16384 or more in the unconstrained length form, ...)
// makes the visit answer false and leaves a partial buffer, which the caller
// throws away. Usually reached through ASN1::encode (asn1/CoderEnv.h).
#ifndef MOLVANE_ASN1_PERENCODER_H
#define MOLVANE_ASN1_PERENCODER_H

#include <cstdint>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class PEREncoder : public ConstVisitor {
 public:
  // The longest length of the unconstrained form (the format has no
  // fragments): a longer string or list is refused.
  static constexpr unsigned kLongestLength = 16383;

  // Writes into buffer (not owned), which is emptied and reserved at 256 octets.
  explicit PEREncoder(std::vector<char>& buffer);
  ~PEREncoder() override;

  using ConstVisitor::do_visit;

  bool do_visit(const Null& value) override;
  bool do_visit(const BOOLEAN& value) override;
  bool do_visit(const INTEGER& value) override;
  bool do_visit(const ENUMERATED& value) override;
  bool do_visit(const OBJECT_IDENTIFIER& value) override;
  bool do_visit(const BIT_STRING& value) override;
  bool do_visit(const OCTET_STRING& value) override;
  bool do_visit(const AbstractString& value) override;
  bool do_visit(const BMPString& value) override;
  bool do_visit(const CHOICE& value) override;
  bool do_visit(const OpenData& value) override;
  bool do_visit(const GeneralizedTime& value) override;
  bool do_visit(const SEQUENCE_OF_Base& value) override;
  bool preVisitExtensionRoots(const SEQUENCE& value) override;
  bool visitExtensionRoot(const SEQUENCE& value, int fieldIndex) override;
  bool preVisitExtensions(const SEQUENCE& value) override;
  bool visitKnownExtension(const SEQUENCE& value, int fieldIndex) override;

  // Bit-level writing.
  void encodeSingleBit(bool bit);
  // The low n bits of value (n up to 32), most significant first.
  void encodeMultiBit(unsigned value, unsigned n);
  // The first n bits of map, eight per octet, most significant first.
  void encodeBitMap(const std::vector<char>& map, unsigned n);
  void byteAlign() { freeBits = 8; }
  // Constrained whole number lb..ub; false (nothing written) outside the range.
  bool encodeUnsigned(unsigned value, unsigned lb, unsigned ub);
  // Length determinant for the bounds lb..ub; false outside them, and for
  // 16384 or more in the unconstrained form.
  bool encodeLength(unsigned n, unsigned lb, unsigned ub);
  // The length of a sized value for its description's size constraint.
  bool encodeConstrainedLength(const ConstrainedObject& value, unsigned n);
  // Writes what the value's constraint kind needs before the value (the
  // extension bit of kind 3); true when the unconstrained form follows.
  bool encodeConstraint(const ConstrainedObject& value, unsigned n);
  // Normally small non-negative whole number.
  void encodeSmallUnsigned(unsigned n);
  // An open type: the value encoded on its own, then its octet count and octets.
  bool encodeAnyType(const AbstractData* value);
  // n octets from an octet boundary (nothing when n is 0).
  void encodeBlock(const char* p, unsigned n);
  void encodeByte(unsigned octet);

  std::vector<char>& getBuffer() { return *buffer; }

 private:
  bool encodeUnconstrainedInteger(int value);
  // The number of extension bits that are written: those of known fields.
  static unsigned writtenExtensionBits(const SEQUENCE& value);

  std::vector<char>* buffer;
  uint16_t freeBits;  // free bits in the last octet, 1..8; 8: the next bit starts a new octet
};

// Encodes value into octets (emptied first); false when it cannot be written.
bool encodeAlignedPER(const AbstractData& value, std::vector<char>& octets);

}  // namespace ASN1

#endif
