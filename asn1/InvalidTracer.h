// Says where a value breaks the constraints of its type: a visitor that
// writes one message for the first invalid part it meets, with the path to
// it built on the way back (".field" for a SEQUENCE field or a CHOICE
// alternative, "[n]" for a list element), and trace_invalid, which prints
// that message as one line:
//
//   if (!ASN1::trace_invalid(std::cerr, "bad message", msg)) ...
//   // bad message.pdu.command This CHOICE is not selected
//
// The tracer follows the validity check of AbstractData::isValid() with two
// stricter points: a number below the lower bound of an extendable range
// and an ENUMERATED number above maxValue of an extendable type are
// reported as well.
#ifndef MOLVANE_ASN1_INVALIDTRACER_H
#define MOLVANE_ASN1_INVALIDTRACER_H

#include <iosfwd>
#include <sstream>
#include <string>

#include "asn1/AbstractData.h"

namespace ASN1 {

class InvalidTracer : public ConstVisitor {
 public:
  InvalidTracer();
  ~InvalidTracer() override;

  // The messages and path written so far.
  std::string str() const { return strm.str(); }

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
  // The size checks of a sized kind; what names the kind in the message.
  bool traceSize(const char* what, const ConstrainedObject::InfoType& d, size_t size);
  bool traceField(const SEQUENCE& value, int fieldIndex);

  std::basic_stringstream<char> strm;
};

// Runs an InvalidTracer over value. When the value is invalid, writes prefix,
// the tracer's text and an end of line to out and returns false; otherwise
// writes nothing and returns true.
bool trace_invalid(std::ostream& out, const char* prefix, const AbstractData& value);

}  // namespace ASN1

#endif
