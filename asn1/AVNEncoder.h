// The value-notation printer: writes any value as ASN.1 value notation text,
// the log form of every protocol value. A SEQUENCE or a SEQUENCE OF is a
// block of lines indented two fill characters per nesting level; the text
// never ends with a line feed of its own.
//
// One encoder writes one value: make it on the stream, let the value accept
// it (value.do_accept(encoder)) and drop it. Usually reached through
// operator<<, AbstractData::print_on or AbstractData::asValueNotation.
#ifndef MOLVANE_ASN1_AVNENCODER_H
#define MOLVANE_ASN1_AVNENCODER_H

#include <ostream>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class AVNEncoder : public ConstVisitor {
 public:
  // What becomes of a CHOICE whose alternative is unknown here (an extension
  // alternative of a later version): a failure, or the marker
  // kUnknownAlternative in its place.
  enum Unknown { failOnUnknown, markUnknown };
  static const char kUnknownAlternative[];

  explicit AVNEncoder(std::ostream& os, Unknown unknown = failOnUnknown) : strm(os), indent(0), unknown(unknown) {}
  ~AVNEncoder() override;

  using ConstVisitor::do_visit;

  bool do_visit(const Null& value) override;
  bool do_visit(const BOOLEAN& value) override;
  bool do_visit(const INTEGER& value) override;
  bool do_visit(const IntegerWithNamedNumber& value) override;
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
  bool afterVisitSequence(const SEQUENCE& value) override;

 private:
  bool writeOctets(const char* data, size_t count);
  bool writeField(const SEQUENCE& value, int fieldIndex);

  std::ostream& strm;
  int indent;
  Unknown unknown;
  std::vector<bool> separators;  // per open SEQUENCE: a field has been written
};

// Writes value in value notation, the form of log and trace lines; nothing
// when a state flag of os is set, and the fail flag when the value cannot be
// written. An alternative unknown here is written as the marker and does
// not fail the stream, so the lines after it still appear. Tools that must
// refuse such a value use AbstractData::print_on.
std::ostream& operator<<(std::ostream& os, const AbstractData& value);

}  // namespace ASN1

#endif
