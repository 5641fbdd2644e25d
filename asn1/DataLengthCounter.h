// Lengths of BER encodings, computed before anything is written: the BER
// writer puts each value's content length in its header, so it counts the
// value's subtree first. DataLengthCounter is the counting walk (its visits
// add the content octets of the value they meet); the functions below are
// how the writer uses it.
#ifndef MOLVANE_ASN1_DATALENGTHCOUNTER_H
#define MOLVANE_ASN1_DATALENGTHCOUNTER_H

#include <cstdint>

#include "asn1/AbstractData.h"

namespace ASN1 {

class DataLengthCounter : public ConstVisitor {
 public:
  DataLengthCounter() : counter(0) {}
  unsigned getCount() const { return counter; }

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
  bool visitKnownExtension(const SEQUENCE& value, int fieldIndex) override;

 private:
  unsigned counter;
};

// Content octets (1 to 4) of a 32-bit two's-complement number in its
// shortest form.
unsigned getIntegerDataLength(int value);
// Content octets (1 to 5) of an INTEGER value: a type whose range starts at
// 0 or above holds unsigned numbers, and those of 2^31 and above take a
// leading zero octet so that they read back as positive numbers.
unsigned getIntegerDataLength(const INTEGER& value);
// Content octets of a value.
unsigned getDataLength(const AbstractData& value);
// Octets of the whole encoding of a value under a tag word (identifier,
// length and contents; the contents alone for tag word 0; ownTypeTag is the
// value's own tag).
unsigned getObjectLength(const AbstractData& value, unsigned tag);

}  // namespace ASN1

#endif
