#include "asn1/AVNDecoder.h"

#include <cwchar>
#include <locale>
#include <sstream>

#include "asn1/ASN1.h"
#include "asn1/IOWrapper.h"

namespace ASN1 {

namespace {

// The character routines below never read past the end of the input: a
// stream that has met the end answers EOF without gaining the fail flag, so
// a value that ends the text reads successfully.
int peek_char(std::istream& is) {
  if (!is.good()) return std::char_traits<char>::eof();
  return is.peek();
}

bool is_space(std::istream& is, int c) {
  return c != std::char_traits<char>::eof() && std::isspace(static_cast<char>(c), is.getloc());
}

void skip_space(std::istream& is) {
  while (is_space(is, peek_char(is))) is.get();
}

// The next character after white space; false at the end of the input.
bool next_char(std::istream& is, char& c) {
  skip_space(is);
  if (peek_char(is) == std::char_traits<char>::eof()) return false;
  return static_cast<bool>(is.get(c));
}

// A word after white space, up to the next white space.
bool read_identifier(std::istream& is, std::string& word) {
  skip_space(is);
  return static_cast<bool>(is >> word);
}

// Letters, each read after white space, up to the first other character.
void read_letters(std::istream& is, std::string& word) {
  word.clear();
  for (;;) {
    skip_space(is);
    const int c = peek_char(is);
    if (c == std::char_traits<char>::eof() || !std::isalpha(static_cast<char>(c), is.getloc())) return;
    word.push_back(static_cast<char>(is.get()));
  }
}

// A name after white space; it ends before white space, "," or "}".
void read_name(std::istream& is, std::string& word) {
  word.clear();
  skip_space(is);
  for (;;) {
    const int c = peek_char(is);
    if (c == std::char_traits<char>::eof() || is_space(is, c) || c == ',' || c == '}') return;
    word.push_back(static_cast<char>(is.get()));
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits from text[pos] on, up to the first other character; false
// when the number does not fit in 32 bits.
bool parse_arc(const std::string& text, size_t pos, uint32_t& arc) {
  uint64_t n = 0;
  for (; pos < text.size() && is_digit(text[pos]); ++pos) {
    n = n * 10 + static_cast<unsigned>(text[pos] - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  arc = static_cast<uint32_t>(n);
  return true;
}

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

bool is_space_or_newline(char c) { return c == ' ' || c == '\n'; }

bool get_id(const char* const* names, unsigned int count, const std::string& name, int& index) {
  for (unsigned int i = 0; i < count; ++i) {
    if (name == names[i]) {
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool get_string(std::istream& is, std::string& text) {
  char c;
  if (!next_char(is, c) || c != '"') return false;
  text.clear();
  // With no closing quote getline stops at the end of the input, and fails
  // only when there was not a single character.
  return static_cast<bool>(std::getline(is, text, '"'));
}

bool get_from_string(const std::string& text, std::vector<char>& octets, unsigned int& bitCount, int base) {
  if (base != 2 && base != 16) return false;
  std::string digits;
  for (char c : text)
    if (!is_space_or_newline(c)) digits.push_back(c);

  const size_t perOctet = base == 16 ? 2 : 8;
  const unsigned bitsPerDigit = base == 16 ? 4 : 1;
  octets.clear();
  for (size_t start = 0; start < digits.size(); start += perOctet) {
    unsigned octet = 0;
    for (size_t k = 0; k < perOctet; ++k) {
      const size_t at = start + k;
      const int v = at < digits.size() ? digit_value(digits[at], base) : 0;
      if (v < 0) {
        bitCount = static_cast<unsigned>(octets.size() * 8);
        return false;
      }
      octet = octet * static_cast<unsigned>(base) + static_cast<unsigned>(v);
    }
    octets.push_back(static_cast<char>(octet));
  }
  bitCount = static_cast<unsigned>(digits.size()) * bitsPerDigit;
  return true;
}

bool get_value_from(std::istream& is, std::vector<char>& octets, unsigned int& bitCount) {
  char c;
  if (!next_char(is, c) || c != '\'') return false;
  std::string text;
  if (!std::getline(is, text, '\'')) return false;
  if (!next_char(is, c)) return false;
  if (c == 'H') return get_from_string(text, octets, bitCount, 16);
  if (c == 'B') return get_from_string(text, octets, bitCount, 2);
  return false;
}

AVNDecoder::~AVNDecoder() {}

bool AVNDecoder::do_visit(Null&) {
  std::string word;
  read_letters(strm, word);
  return word == "NULL";
}

bool AVNDecoder::do_visit(BOOLEAN& value) {
  std::string word;
  read_letters(strm, word);
  if (word == "TRUE")
    value.setValue(true);
  else if (word == "FALSE")
    value.setValue(false);
  else
    return false;
  return true;
}

// Read as the printer writes it: unsigned for a range starting at 0 or more.
bool AVNDecoder::do_visit(INTEGER& value) {
  skip_space(strm);
  if (value.isUnsigned()) {
    unsigned v = 0;
    strm >> v;
    if (strm.fail()) return false;
    value.setUnsignedValue(v);
  } else {
    int v = 0;
    strm >> v;
    if (strm.fail()) return false;
    value.setValue(v);
  }
  return true;
}

bool AVNDecoder::do_visit(IntegerWithNamedNumber& value) {
  char c;
  if (!next_char(strm, c)) return false;
  strm.unget();
  if (is_digit(c) || c == '-') return do_visit(static_cast<INTEGER&>(value));
  std::string name;
  read_name(strm, name);
  return value.setFromName(name);
}

bool AVNDecoder::do_visit(ENUMERATED& value) {
  std::string name;
  read_name(strm, name);
  return value.setFromName(name);
}

// "{ 1 2 840 }", an arc also as "name(1)" or as the two items "name (1)".
// A name that is not followed by its number is refused.
bool AVNDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  char c;
  if (!next_char(strm, c) || c != '{') return false;
  std::string text;
  if (!std::getline(strm, text, '}')) return false;

  std::istringstream items(text);
  items.imbue(strm.getloc());
  std::string item;
  bool numberDue = false;
  while (items >> item) {
    uint32_t arc = 0;
    if (is_digit(item[0])) {
      if (numberDue || !parse_arc(item, 0, arc)) return false;
    } else {
      const size_t open = item.find('(');
      if (open != std::string::npos && open + 1 < item.size() && is_digit(item[open + 1])) {
        if (numberDue && open != 0) return false;
        if (!parse_arc(item, open + 1, arc)) return false;
      } else {
        if (numberDue) return false;
        numberDue = true;
        continue;
      }
    }
    numberDue = false;
    value.arcs.push_back(arc);
  }
  return !numberDue;
}

bool AVNDecoder::do_visit(OCTET_STRING& value) {
  unsigned bits = 0;
  return get_value_from(strm, value, bits);
}

bool AVNDecoder::do_visit(BIT_STRING& value) {
  unsigned bits = value.size();
  const bool ok = get_value_from(strm, value.getData(), bits);
  value.resize(bits);
  return ok;
}

bool AVNDecoder::do_visit(AbstractString& value) { return get_string(strm, value); }

bool AVNDecoder::do_visit(BMPString& value) {
  std::string text;
  if (!get_string(strm, text)) return false;
  std::wstring wide;
  std::mbstate_t state = std::mbstate_t();
  const char* p = text.data();
  size_t left = text.size();
  while (left != 0) {
    wchar_t wc = 0;
    size_t n = std::mbrtowc(&wc, p, left, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return false;
    if (n == 0) n = 1;  // a zero byte is a character of its own
    wide.push_back(wc);
    p += n;
    left -= n;
  }
  static_cast<std::wstring&>(value) = wide;
  return true;
}

bool AVNDecoder::do_visit(GeneralizedTime& value) {
  std::string text;
  if (!get_string(strm, text)) return false;
  value.set(text.c_str());
  return true;
}

bool AVNDecoder::do_visit(CHOICE& value) {
  std::string name;
  if (!read_identifier(strm, name)) return false;
  char c;
  if (!next_char(strm, c) || c != ':') return false;
  const CHOICE::InfoType* d = value.info();
  int index = -1;
  if (!get_id(d->selectionNames, d->selectionCount, name, index)) return false;
  if (index != value.choiceID || value.getSelection() == nullptr) {
    value.choiceID = index;
    if (!value.createSelection()) return false;
  }
  return value.getSelection()->do_accept(*this);
}

bool AVNDecoder::do_visit(SEQUENCE_OF_Base& value) {
  char c;
  if (!next_char(strm, c) || c != '{') return false;
  if (!next_char(strm, c)) return false;
  value.clear();
  if (c == '}') return true;
  strm.unget();
  for (;;) {
    AbstractData* element = value.append();
    if (element == nullptr) return false;
    // An element that does not read completely is not kept.
    if (!element->do_accept(*this) || !next_char(strm, c)) {
      value.erase(value.end() - 1, value.end());
      return false;
    }
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

bool AVNDecoder::do_visit(OpenData&) { return false; }

bool AVNDecoder::do_revisit(OpenData&) { return false; }

bool AVNDecoder::do_visit(TypeConstrainedOpenData& value) {
  AbstractData* data = value.get_data();
  return data != nullptr && data->do_accept(*this);
}

int AVNDecoder::preVisitExtensionRoots(SEQUENCE&) {
  char c;
  if (!next_char(strm, c) || c != '{') return FAIL;
  if (!next_char(strm, c)) return FAIL;
  if (c == '}') return STOP;
  strm.unget();
  std::string id;
  if (!read_identifier(strm, id)) return FAIL;
  identifiers.push_back(id);
  return CONTINUE;
}

int AVNDecoder::readField(SEQUENCE& value, int fieldIndex, int optionalId) {
  const char* name = value.info()->fieldNames[fieldIndex];
  if (identifiers.empty() || identifiers.back() != name) return optionalId != -1 ? CONTINUE : FAIL;
  if (optionalId != -1) value.includeOptionalField(static_cast<unsigned>(optionalId), static_cast<unsigned>(fieldIndex));
  AbstractData* field = value.getField(static_cast<unsigned>(fieldIndex));
  if (field == nullptr || !field->do_accept(*this)) return FAIL;
  char c;
  if (!next_char(strm, c)) return FAIL;
  if (c == ',') return read_identifier(strm, identifiers.back()) ? CONTINUE : FAIL;
  if (c == '}') return STOP;
  return FAIL;
}

int AVNDecoder::visitExtensionRoot(SEQUENCE& value, int fieldIndex, int optionalId) {
  return readField(value, fieldIndex, optionalId);
}

int AVNDecoder::visitKnownExtension(SEQUENCE& value, int fieldIndex, int optionalId) {
  return readField(value, fieldIndex, optionalId);
}

// Reached when the fields ran out before a "}": only a comma before the
// closing brace gets here successfully.
bool AVNDecoder::visitUnknownExtensions(SEQUENCE&) {
  if (identifiers.empty() || identifiers.back() != "}") return false;
  identifiers.pop_back();
  return true;
}

std::istream& operator>>(std::istream& is, AbstractData& value) {
  if (is.rdstate() != std::ios_base::goodbit) return is;
  return g_extractor(is, value);
}

std::ios_base::iostate AbstractData::get_from(std::istream& is) {
  AVNDecoder decoder(is);
  return do_accept(decoder) ? std::ios_base::goodbit : std::ios_base::failbit;
}

bool AbstractData::setFromValueNotation(const std::string& text) {
  std::istringstream is(text);
  AVNDecoder decoder(is);
  return do_accept(decoder);
}

}  // namespace ASN1
