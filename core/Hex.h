// Hex text of octets and octets of hex text, for the tools, the simulated
// board's control socket and the tests (log lines use ext::OutBufInHex).
#ifndef MOLVANE_CORE_HEX_H
#define MOLVANE_CORE_HEX_H

#include <cstddef>
#include <string>
#include <utility>

namespace ext {

// Pairs of lower-case hex digits, separator between pairs unless it is '\0':
// "800105", or "80 01 05" with ' '.
std::string hexOf(const void* data, std::size_t size, char separator = '\0');
template <class Octets, class = decltype(std::declval<const Octets&>().data())>
std::string hexOf(const Octets& octets, char separator = '\0') {
  return hexOf(octets.data(), octets.size(), separator);
}

// Reads pairs of hex digits (either case) into octets. White space, ':' and
// '.' are skipped, and "0x" before a pair. False on any other character or an
// odd number of digits, with the reason in *why: "\"z\" is not a hex digit",
// "odd number of hex digits".
bool parseHex(const std::string& text, std::string& octets, std::string* why = nullptr);
template <class Octets>
bool parseHex(const std::string& text, Octets& octets, std::string* why = nullptr) {
  std::string s;
  if (!parseHex(text, s, why)) return false;
  octets.assign(s.begin(), s.end());
  return true;
}

}  // namespace ext

#endif
