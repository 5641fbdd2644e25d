/*
 * Turns octets into lower-case hex text and reads hex text back, two digits to an octet, holding
 * the first digit of a pair until the second arrives.
 */
#include "core/Hex.h"

#include <cctype>

namespace ext {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexOf(const void* data, std::size_t size, char separator) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0 && separator != '\0') out += separator;
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool parseHex(const std::string& text, std::string& octets, std::string* why) {
  std::string out;
  int high = -1;
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '.') continue;
    // A "0x" is skipped only where a pair would start: "0x80" gives the one octet 80, while in
    // "10x2" the 0 completes the octet 10 and the x is refused.
    if (high < 0 && c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    const int d = hexDigit(c);
    if (d < 0) {
      if (why) *why = std::string("\"") + c + "\" is not a hex digit";
      return false;
    }
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) {
    if (why) *why = "odd number of hex digits";
    return false;
  }
  // Swapped in last, so a failed parse leaves octets as it was.
  octets.swap(out);
  return true;
}

}  // namespace ext
