// The value-notation reader: fills a value of a known type from ASN.1 value
// notation text, the text the printer writes and hand-written text of the
// same shape. The value being filled decides what text comes next: each
// kind reads its own form, a SEQUENCE its "{ name value, ... }" block with
// OPTIONAL fields left out as the text leaves them out.
//
// One decoder reads one value: make it on the stream and let the value
// accept it (value.do_accept(decoder)). Usually reached through operator>>,
// AbstractData::get_from or AbstractData::setFromValueNotation. A failed
// read leaves what it had stored so far in the value; there are no messages.
#ifndef MOLVANE_ASN1_AVNDECODER_H
#define MOLVANE_ASN1_AVNDECODER_H

#include <istream>
#include <string>
#include <vector>

#include "asn1/AbstractData.h"

namespace ASN1 {

class CoderEnv;

class AVNDecoder : public Visitor {
 public:
  explicit AVNDecoder(std::istream& is, CoderEnv* coderEnv = nullptr) : env(coderEnv), strm(is) {}
  ~AVNDecoder() override;

  // Kept for the coder interface; this reader never uses it.
  CoderEnv* environment() const { return env; }

  using Visitor::do_visit;
  bool do_visit(Null& value) override;
  bool do_visit(BOOLEAN& value) override;
  bool do_visit(INTEGER& value) override;
  bool do_visit(IntegerWithNamedNumber& value) override;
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

 private:
  int readField(SEQUENCE& value, int fieldIndex, int optionalId);

  CoderEnv* env;
  std::istream& strm;
  // Top: the field identifier most recently read from the text.
  std::vector<std::string> identifiers;
};

// Reads value from the text of is; nothing happens when a state flag of is is
// set, and a failure sets the fail flag (the characters read stay consumed).
std::istream& operator>>(std::istream& is, AbstractData& value);

// Lexical routines of the reader.

// A double-quoted text (no escapes) into text. Without a closing quote the
// characters up to the end of the input count when there is at least one.
bool get_string(std::istream& is, std::string& text);
// A 'digits'B or 'digits'H value into octets (see get_from_string).
bool get_value_from(std::istream& is, std::vector<char>& octets, unsigned int& bitCount);
// Converts binary (base 2) or hexadecimal (base 16) digits into octets, the
// first digit most significant, a short last group filled with 0 digits on
// the right; spaces and line feeds are dropped first. bitCount becomes the
// number of bits the digits give (one per binary, four per hexadecimal
// digit). On a bad digit the result is false, octets hold the octets made
// before the bad group and bitCount covers exactly those octets.
bool get_from_string(const std::string& text, std::vector<char>& octets, unsigned int& bitCount, int base);
// The index of the first of count names equal to name.
bool get_id(const char* const* names, unsigned int count, const std::string& name, int& index);
// True for the space and the line feed only.
bool is_space_or_newline(char c);

}  // namespace ASN1

#endif
