// The BER writer (definite lengths, primitive strings): walks a value as its
// ConstVisitor and appends the encoding to an octet buffer. Before each
// header it counts the content length of the value's subtree
// (DataLengthCounter) and asks whether the value is constructed
// (PrimitiveChecker), so nothing is patched afterwards.
//
// Tags: the writer holds the tag word for the next header, ownTypeTag
// meaning the value's own type tag; a SEQUENCE field and a CHOICE
// alternative are written under their context tags (asn1/BERTags.h),
// implicitly for every kind except CHOICE and open type, whose header wraps
// the complete encoding of what they hold.
//
// Values are written as they are held, without range checks. The only
// failures are a CHOICE without a selection and an open type that holds
// neither a value nor octets; the visit then answers false and leaves a
// partial buffer. Usually reached through ASN1::encode with rule 1
// (asn1/CoderEnv.h), which writes nothing on failure.
#ifndef MOLVANE_ASN1_BERENCODER_H
#define MOLVANE_ASN1_BERENCODER_H

#include <cstdint>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class BEREncoder : public ConstVisitor {
 public:
  // Appends to buffer (not owned).
  explicit BEREncoder(std::vector<char>& buffer);
  ~BEREncoder() override;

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

  // Writes the identifier and length octets of value under the next tag
  // (nothing under tag word 0).
  void encodeHeader(const AbstractData& value);

 private:
  void encodeByte(unsigned octet) { encodedBuffer->push_back(static_cast<char>(octet)); }
  void encodeBlock(const char* p, size_t n) { encodedBuffer->insert(encodedBuffer->end(), p, p + n); }

  std::vector<char>* encodedBuffer;
  uint32_t tag;  // for the next header; ownTypeTag: the value's own
};

}  // namespace ASN1

#endif
