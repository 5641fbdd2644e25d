/*
 * Turns hex text into octets, and octets or 32-bit words into hex text, for tests; the parser and
 * the spaced form come from ext, while the rest is formatted here with snprintf.
 */
#include "testing/Hex.h"

#include <cstdio>
#include <stdexcept>

#include "core/Hex.h"

std::vector<char> fromHex(const std::string& text) {
  std::vector<char> out;
  std::string why;
  if (!ext::parseHex(text, out, &why)) throw std::invalid_argument("fromHex(\"" + text + "\"): " + why);
  return out;
}

std::string toHex(const std::vector<char>& octets) { return ext::hexOf(octets, ' '); }

std::string upperHex(const void* data, size_t size) {
  const auto* b = static_cast<const uint8_t*>(data);
  std::string s;
  char part[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", b[i]);
    s += part;
  }
  return s;
}

std::string upperHex(const std::vector<uint8_t>& octets) { return upperHex(octets.data(), octets.size()); }

std::string boardWordsHex(const uint32_t* words, size_t count) {
  std::string hex;
  char eight[9];
  for (size_t i = 0; i < count; ++i) {
    // The value is printed, not its bytes in memory, so 5 gives "00000005" on any host.
    std::snprintf(eight, sizeof eight, "%08x", static_cast<unsigned>(words[i]));
    hex += eight;
  }
  return hex;
}
