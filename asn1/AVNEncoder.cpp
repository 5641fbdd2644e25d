/*
 * Scalar kinds are written straight to the stream, and the state of the stream afterwards is their
 * result. Containers pass the same encoder on to their children through do_accept, so indent and
 * separators describe the current nesting depth while a child is being written. For a SEQUENCE the
 * walk in ConstVisitor::visit calls the hooks in a fixed order: the opening brace, one writeField
 * for each present field, then the closing brace. The functions at the end start such a walk on a
 * fresh encoder and differ in how they treat an unknown alternative and report a failure.
 */
#include "asn1/AVNEncoder.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <iomanip>
#include <sstream>
#include <string>

#include "asn1/ASN1.h"
#include "asn1/IOWrapper.h"

namespace ASN1 {

namespace {

bool is_good(const std::ostream& os) { return os.rdstate() == std::ios_base::goodbit; }

// The wide text in the process's character locale; false when a character
// has no multibyte form there.
bool to_multibyte(const std::wstring& wide, std::string& out) {
  // One conversion state serves the whole text, because in a stateful encoding the bytes of a
  // character can depend on those before it.
  std::mbstate_t state = std::mbstate_t();
  char buf[MB_LEN_MAX];
  for (wchar_t c : wide) {
    const size_t n = std::wcrtomb(buf, c, &state);
    // The characters converted before the failure stay in out, so the caller must not use out
    // after a false result.
    if (n == static_cast<size_t>(-1)) return false;
    out.append(buf, n);
  }
  return true;
}

}  // namespace

const char AVNEncoder::kUnknownAlternative[] = "<unknown alternative>";

AVNEncoder::~AVNEncoder() {}

bool AVNEncoder::do_visit(const Null&) {
  strm << "NULL";
  return is_good(strm);
}

bool AVNEncoder::do_visit(const BOOLEAN& value) {
  strm << (value.getValue() ? "TRUE" : "FALSE");
  return is_good(strm);
}

bool AVNEncoder::do_visit(const INTEGER& value) {
  // The signedness has to match the reader's choice: an unsigned 4294967295 printed through the
  // signed branch would come out as -1.
  if (value.isUnsigned())
    strm << value.getUnsignedValue();
  else
    strm << value.getValue();
  return is_good(strm);
}

bool AVNEncoder::do_visit(const IntegerWithNamedNumber& value) {
  std::string name;
  // A number without a name is printed as digits, which the reader tells from a name by the first
  // character. The cast selects the INTEGER overload; without it this function would call itself
  // forever.
  if (!value.getName(name)) return do_visit(static_cast<const INTEGER&>(value));
  strm << name;
  return is_good(strm);
}

bool AVNEncoder::do_visit(const ENUMERATED& value) {
  std::string name;
  if (value.getName(name))
    strm << name;
  else
    strm << value.getValue();
  return is_good(strm);
}

bool AVNEncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  // The arcs 1, 2 and 840 give "{ 1 2 840 }", and an empty list gives "{ }".
  strm << "{ ";
  for (uint32_t arc : value.arcs) {
    strm << arc << ' ';
    if (!is_good(strm)) break;
  }
  strm << '}';
  return is_good(strm);
}

// The binary form keeps the exact bit count: five bits print as '10110'B, where hexadecimal digits
// could only express multiples of four.
bool AVNEncoder::do_visit(const BIT_STRING& value) {
  strm << '\'';
  for (unsigned i = 0; i < value.size(); ++i) {
    strm << (value[i] ? '1' : '0');
    if (!is_good(strm)) break;
  }
  if (is_good(strm)) strm << "'B";
  return is_good(strm);
}

bool AVNEncoder::do_visit(const OCTET_STRING& value) { return writeOctets(value.data(), value.size()); }

// Two hex digits per octet whatever the caller's adjustment or base prefix;
// only the uppercase flag is taken over. The caller's flags come back
// afterwards and the fill becomes a space.
bool AVNEncoder::writeOctets(const char* data, size_t count) {
  strm << '\'';
  const std::ios_base::fmtflags saved = strm.flags();
  for (size_t i = 0; i < count; ++i) {
    // The reader drops these spaces before it groups the digits.
    if (i != 0) strm << ' ';
    strm.flags((saved & std::ios_base::uppercase) | std::ios_base::hex | std::ios_base::right);
    // The stream resets the width after each formatted output, so it must be set again for every
    // octet.
    strm.width(2);
    strm.fill('0');
    // Going through unsigned char prevents sign extension: the octet 0xFF prints as ff, not as
    // ffffffff. The octets 0x0A 0xFF give '0a ff'H without the uppercase flag.
    strm << static_cast<unsigned>(static_cast<unsigned char>(data[i]));
    if (!is_good(strm)) break;
  }
  strm.flags(saved);
  strm.fill(' ');
  if (is_good(strm)) strm << "'H";
  return is_good(strm);
}

bool AVNEncoder::do_visit(const AbstractString& value) {
  strm << '"';
  strm.write(value.data(), static_cast<std::streamsize>(value.size()));
  strm << '"';
  return is_good(strm);
}

bool AVNEncoder::do_visit(const BMPString& value) {
  std::string text;
  // The conversion is finished before anything is written, so the choice between the two forms
  // never leaves half a string on the stream.
  if (to_multibyte(value, text)) {
    strm << '"';
    strm.write(text.data(), static_cast<std::streamsize>(text.size()));
    strm << '"';
    return is_good(strm);
  }
  strm << '{';
  for (size_t i = 0; i < value.size(); ++i) {
    const uint32_t code = static_cast<uint32_t>(value[i]);
    if (i != 0) strm << ", ";
    // Each character becomes four numbers, the last two being its high and low byte: 0x4E2D prints
    // as { 0, 0, 78, 45}.
    strm << "{ 0, 0, " << (code >> 8) << ", " << (code & 0xFF) << '}';
    if (!is_good(strm)) break;
  }
  if (is_good(strm)) strm << '}';
  return is_good(strm);
}

bool AVNEncoder::do_visit(const GeneralizedTime& value) {
  strm << '"' << value.get() << '"';
  return is_good(strm);
}

// Nothing selected (or an index that names no alternative) writes nothing.
bool AVNEncoder::do_visit(const CHOICE& value) {
  const CHOICE::InfoType* d = value.info();
  const AbstractData* selection = value.getSelection();
  // The marker is only for an alternative that was recorded as unknown and has no value; a CHOICE
  // with nothing selected still fails below, even in marking mode.
  if (value.choiceID == CHOICE::unknownSelection_ && selection == nullptr && unknown == markUnknown) {
    strm << kUnknownAlternative;
    return is_good(strm);
  }
  // The negative test must come before the cast, and both guard the index into selectionNames.
  if (value.choiceID < 0 || selection == nullptr || static_cast<uint32_t>(value.choiceID) >= d->selectionCount)
    return false;
  strm << d->selectionNames[value.choiceID] << " : ";
  return selection->do_accept(*this);
}

bool AVNEncoder::do_visit(const OpenData& value) {
  // A decoded value takes precedence over the raw octets; with neither there is nothing to print
  // and the visit fails.
  if (value.has_data()) return value.get_data()->do_accept(*this);
  if (value.has_buf()) return writeOctets(value.get_buf()->data(), value.get_buf()->size());
  return false;
}

bool AVNEncoder::do_visit(const SEQUENCE_OF_Base& value) {
  strm << "{\n";
  indent += 2;
  for (SEQUENCE_OF_Base::const_iterator it = value.begin(); it != value.end() && is_good(strm); ++it) {
    // Padding a single space to the width indent yields exactly indent columns.
    strm << std::setw(indent) << ' ';
    if (!(*it)->do_accept(*this)) return false;
    // The comma goes only between elements, so the last one is followed by the plain line feed
    // below.
    if (it + 1 != value.end()) strm << ",\n";
  }
  indent -= 2;
  if (!value.empty() && is_good(strm)) strm << '\n';
  strm << std::setw(indent + 1) << '}';
  return is_good(strm);
}

bool AVNEncoder::preVisitExtensionRoots(const SEQUENCE&) {
  // Each open SEQUENCE has its own entry, so a nested one cannot disturb the comma state of the
  // block around it. afterVisitSequence removes it.
  separators.push_back(false);
  strm << "{\n";
  return is_good(strm);
}

bool AVNEncoder::writeField(const SEQUENCE& value, int fieldIndex) {
  const AbstractData* field = value.getField(static_cast<unsigned>(fieldIndex));
  if (field == nullptr || separators.empty()) return false;
  if (separators.back()) strm << ",\n";
  const char* name = value.info()->fieldNames[fieldIndex];
  // The name is right-aligned in a field wide enough for the indentation: at indent 0, "id" gets
  // width 4 and so two fill characters before it.
  strm << std::setw(indent + 2 + static_cast<int>(std::strlen(name))) << name << ' ';
  // A nested block closes at this deeper indent, which puts its brace under the first letter of
  // the field name.
  indent += 2;
  const bool ok = field->do_accept(*this);
  indent -= 2;
  separators.back() = true;
  return ok;
}

bool AVNEncoder::visitExtensionRoot(const SEQUENCE& value, int fieldIndex) { return writeField(value, fieldIndex); }

bool AVNEncoder::visitKnownExtension(const SEQUENCE& value, int fieldIndex) { return writeField(value, fieldIndex); }

bool AVNEncoder::afterVisitSequence(const SEQUENCE&) {
  if (separators.empty()) return false;
  // With no field written, the line feed after the opening brace is the only one, and the block is
  // "{", a line feed and "}".
  if (separators.back()) strm << '\n';
  separators.pop_back();
  strm << std::setw(indent + 1) << '}';
  return is_good(strm);
}

namespace {

// A value as operator<< prints it: unknown alternatives marked.
struct MarkedValue {
  const AbstractData& value;
  std::ios_base::iostate print_on(std::ostream& os) const {
    AVNEncoder encoder(os, AVNEncoder::markUnknown);
    return value.do_accept(encoder) ? std::ios_base::goodbit : std::ios_base::failbit;
  }
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const AbstractData& value) {
  if (os.rdstate() != std::ios_base::goodbit) return os;
  return g_inserter(os, MarkedValue{value});
}

std::ios_base::iostate AbstractData::print_on(std::ostream& os) const {
  // The encoder's default mode applies, so an unknown alternative sets failbit in the result.
  AVNEncoder encoder(os);
  return do_accept(encoder) ? std::ios_base::goodbit : std::ios_base::failbit;
}

std::string AbstractData::asValueNotation() const {
  std::ostringstream os;
  AVNEncoder encoder(os);
  // The result is not passed on: after a failure the caller gets the text written up to that
  // point.
  do_accept(encoder);
  return os.str();
}

}  // namespace ASN1
