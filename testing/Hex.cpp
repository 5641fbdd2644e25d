#include "testing/Hex.h"

#include <stdexcept>

#include "core/Hex.h"

std::vector<char> fromHex(const std::string& text) {
  std::vector<char> out;
  std::string why;
  if (!ext::parseHex(text, out, &why)) throw std::invalid_argument("fromHex(\"" + text + "\"): " + why);
  return out;
}

std::string toHex(const std::vector<char>& octets) { return ext::hexOf(octets, ' '); }
