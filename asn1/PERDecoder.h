// The aligned PER reader: fills a value, as its Visitor, from an encoding in
// the caller's buffer. It reads bit fields in place (a position, the unread
// bits of the octet there and the end of the input) and copies octets only
// into string values.
//
// Every fault of the input makes the visit answer false: bits or octets
// running out, a length or open type reaching past the end, a length of
// 16384 or more, a length outside its size range, a CHOICE index without
// a known alternative, more than MaximumArraySize elements or more than
// MaximumStringSize characters. The value then holds what was read before
// the fault and must not be used. Usually reached through ASN1::decode.
//
// A range-constrained INTEGER or an ENUMERATED number takes whatever its
// bit field holds, even above the upper bound (a slot of 1024 in a 0..1023
// field): the services that read it answer such numbers themselves. Unless
// the type is extensible, such a value is not isValid() and the encoder
// refuses it.
#ifndef MOLVANE_ASN1_PERDECODER_H
#define MOLVANE_ASN1_PERDECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class CoderEnv;

class PERDecoder : public Visitor {
 public:
  // A saved position: where an open type read in place ends.
  struct memento_type {
    const char* position = nullptr;
    uint16_t bitOffset = 8;
  };

  PERDecoder(const char* first, const char* last, CoderEnv* env = nullptr);
  ~PERDecoder() override;

  using Visitor::do_visit;
  bool do_visit(Null& value) override;
  bool do_visit(BOOLEAN& value) override;
  bool do_visit(INTEGER& value) override;
  bool do_visit(ENUMERATED& value) override;
  bool do_visit(OBJECT_IDENTIFIER& value) override;
  bool do_visit(OCTET_STRING& value) override;
  bool do_visit(BIT_STRING& value) override;
  bool do_visit(AbstractString& value) override;
  bool do_visit(BMPString& value) override;
  bool do_visit(CHOICE& value) override;
  bool do_visit(SEQUENCE_OF_Base& value) override;
  bool do_visit(OpenData& value) override;
  bool do_revisit(OpenData& value) override;
  bool do_visit(TypeConstrainedOpenData& value) override;
  bool do_visit(GeneralizedTime& value) override;
  int preVisitExtensionRoots(SEQUENCE& value) override;
  int visitExtensionRoot(SEQUENCE& value, int fieldIndex, int optionalId) override;
  int preVisitExtensions(SEQUENCE& value) override;
  int visitKnownExtension(SEQUENCE& value, int fieldIndex, int optionalId) override;
  bool visitUnknownExtensions(SEQUENCE& value) override;

  // Bit-level reading.
  size_t getBitsLeft() const { return size_t(endPosition - position) * 8 + bitOffset - 8; }
  const char* getPosition() const { return position; }
  void byteAlign();
  // position = min(p, end), at an octet boundary.
  void setPosition(const char* p);
  // The next bit; 0 without moving when none is left.
  int decodeSingleBit();
  // The next n bits (n up to 32), first one most significant.
  bool decodeMultiBit(unsigned n, unsigned& value);
  // n bits into map, eight per octet from the most significant bit.
  bool decodeBitMap(std::vector<char>& map, unsigned n);
  // Constrained whole number lb..ub: lb plus the offset in the field, not
  // compared with ub; 0, or -1 on failure.
  int decodeUnsigned(unsigned lb, unsigned ub, unsigned& value);
  // Length determinant for the bounds lb..ub; 0, or -1 on failure.
  int decodeLength(unsigned lb, unsigned ub, unsigned& n);
  // The length of a sized value for its description's constraint; 0 or -1.
  int decodeConstrainedLength(ConstrainedObject& value, unsigned& n);
  // Normally small non-negative whole number.
  bool decodeSmallUnsigned(unsigned& n);
  // Aligns and copies up to n octets to dst; returns how many were copied
  // (0 and no alignment for n = 0).
  unsigned decodeBlock(char* dst, unsigned n);
  // Reads a CHOICE's extension bit and index and selects the alternative;
  // for an extension alternative m marks where its open type ends.
  bool decodeChoicePreamle(CHOICE& value, memento_type& m);

 private:
  // Reads an open type's octet count; m marks its end, which lies in the input.
  bool openTypeStart(memento_type& m);
  // Reads value from the open type that ends at m, then moves to m.
  bool decodeInOpenType(AbstractData& value, const memento_type& m);
  bool decodeUnconstrainedInteger(int& value);

  CoderEnv* env;
  const char* position;
  const char* endPosition;
  uint16_t bitOffset;  // unread bits of the octet at position, 1..8
};

}  // namespace ASN1

#endif
