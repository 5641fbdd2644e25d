// The BER reader: fills a value, as its Visitor, from an encoding in the
// caller's buffer (definite lengths; the indefinite length form reads as
// length 0 and end-of-contents octets are not recognised).
//
// The reader is lenient in shape: it matches the elements of a SEQUENCE to
// its fields by tag, takes a field whose tag does not come next as absent,
// skips whatever a SEQUENCE's contents hold after its last known field,
// and ignores the primitive/constructed bit. It is strict about the input:
// every length must fit in what is left of the input and of each enclosing
// element, so no read goes past the end of the buffer or of its parent.
//
// Every fault makes the visit answer false; the value then holds what was
// read before the fault and must not be used. Usually reached through
// ASN1::decode with rule 1 (asn1/CoderEnv.h).
#ifndef MOLVANE_ASN1_BERDECODER_H
#define MOLVANE_ASN1_BERDECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class CoderEnv;

class BERDecoder : public Visitor {
 public:
  BERDecoder(const char* first, const char* last, CoderEnv* env = nullptr);
  ~BERDecoder() override;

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
  int visitKnownExtension(SEQUENCE& value, int fieldIndex, int optionalId) override;
  bool visitUnknownExtensions(SEQUENCE& value) override;

  const char* getPosition() const { return position; }

  // Reads one identifier and length: the tag word, whether the constructed
  // bit is clear, and the content length, which must fit in what is left.
  // On failure the read position stays where it was.
  bool decodeHeader(unsigned& tag, bool& primitive, unsigned& length);
  // The same, and the tag must be value's own type tag, unless the next
  // header may carry another tag (a field or alternative tag). On failure
  // the read position stays where it was.
  bool decodeHeader(AbstractData& value, unsigned& length);
  // Copies up to count octets to dst (fewer when the input ends first) and
  // moves past them; returns how many were copied.
  unsigned decodeBlock(char* dst, unsigned count);
  // Reads the header of the alternative that comes next (after the CHOICE's
  // own wrapping header, when it has one) and selects that alternative. On
  // success the read position is at the alternative's header, the end of
  // the input is the end of the alternative's element, and elementEnd is
  // the end of the whole CHOICE element.
  bool decodeChoicePreamle(CHOICE& value, const char*& elementEnd);

 private:
  // The octets of an open type's contained encoding: a wrapping header's
  // contents, or without one the complete element at the read position.
  bool openTypeEncoding(const AbstractData& value, const char*& first, const char*& last);
  bool decodeInteger(unsigned length, bool allowUnsigned, int32_t& value);
  int visitField(SEQUENCE& value, int fieldIndex, int optionalId, bool optional);

  CoderEnv* env;
  const char* position;
  const char* endPosition;  // end of the input, or of the element being read
  // One entry per SEQUENCE being read: the end of the input outside it.
  std::vector<const char*> contentsEnds;
  // While above 0, the next header may carry a tag other than the value's
  // own (it drops on every header read).
  int dontCheckTag;
};

}  // namespace ASN1

#endif
