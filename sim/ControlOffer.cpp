/*
 * Turns the words of a control command into numbers, flags and bytes, and bounds the length of
 * answers. Bad input leaves as a thrown Refused, whose text names the offending word, so callers
 * get only usable values.
 */
#include "sim/ControlOffer.h"

#include <errno.h>

#include <cstdlib>

#include "core/Hex.h"

namespace Sim {
long long number(const std::string& text, const char* what) {
  // Without this check strtoll would read an empty word as 0 with no error.
  if (text.empty()) throw Refused(std::string("bad ") + what);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') throw Refused(std::string("bad ") + what + " '" + text + "'");
  return v;
}

long long number(const std::string& text, const char* what, long long low, long long high) {
  long long v = number(text, what);
  if (v < low || v > high) throw Refused(std::string(what) + " out of range '" + text + "'");
  return v;
}

bool flag(const std::string& text) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") return true;
  if (text == "0" || text == "off" || text == "false" || text == "no") return false;
  throw Refused("bad flag '" + text + "'");
}

std::vector<uint8_t> hexBytes(const std::string& text) {
  std::vector<uint8_t> out;
  std::string why;
  if (!ext::parseHex(text, out, &why)) {
    throw Refused(why == "odd number of hex digits" ? "odd number of hex digits '" + text + "'" : "bad hex '" + text + "'");
  }
  return out;
}

size_t stampedHexSize(uint32_t when, size_t octets) {
  size_t digits = 1;
  // For 1234 the loop runs three times, giving 4 digits; with 3 octets the size is 4 + 1 + 6 = 11.
  for (uint32_t v = when; v >= 10; v /= 10) ++digits;
  return digits + 1 + 2 * octets;
}

void refuseLongAnswer(size_t size, const std::string& what, const std::string& instead) {
  if (size <= kAnswerTextLimit) return;
  throw Refused(what + " would answer " + std::to_string(size) + " characters, more than " +
                std::to_string(kAnswerTextLimit) + (instead.empty() ? "" : ": " + instead));
}

}  // namespace Sim
