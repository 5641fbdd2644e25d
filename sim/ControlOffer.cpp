#include "sim/ControlOffer.h"

#include <errno.h>

#include <cstdlib>

namespace Sim {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

long long number(const std::string& text, const char* what) {
  if (text.empty()) throw Refused(std::string("bad ") + what);
  char* end = nullptr;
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
  int high = -1;
  for (char c : text) {
    if (c == ':' || c == '.') continue;
    int d = hexDigit(c);
    if (d < 0) throw Refused("bad hex '" + text + "'");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) throw Refused("odd number of hex digits '" + text + "'");
  return out;
}

}  // namespace Sim
