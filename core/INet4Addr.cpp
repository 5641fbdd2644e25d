#include "core/INet4Addr.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace INet4 {

namespace {

// atoi on the text after the colon: leading spaces, a sign, digits up to the
// first non-digit. strtoll saturates instead of overflowing, and reads the
// same 64 bits on the board as here.
long long parsePort(char const* text) { return std::strtoll(text, nullptr, 10); }

void storePort(Addr& addr, char const* text, int* port) {
  long long value = parsePort(text);
  addr.sin_port = htons(static_cast<std::uint16_t>(static_cast<unsigned long long>(value) & 0xFFFFu));
  // A number past an int goes through as the nearest end of the range, so
  // a range check never sees a cut-down number that looks like a port.
  if (port)
    *port = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace

void Addr::Reset() {
  std::memset(static_cast<sockaddr_in*>(this), 0, sizeof(sockaddr_in));
  sin_family = AF_INET;
}

bool Addr::Assign(char const* text, int* port) {
  if (!text) text = "";
  char const* colon = std::strchr(text, ':');
  if (!colon) {
    if (port) *port = -1;
    return inet_aton(text, &sin_addr) != 0;
  }
  storePort(*this, colon + 1, port);
  std::string host(text, colon);
  return inet_aton(host.c_str(), &sin_addr) != 0;
}

bool Addr::Assign(std::string const& text, int* port) {
  std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) {
    if (port) *port = -1;
  } else {
    storePort(*this, text.c_str() + colon + 1, port);
  }
  std::string host = text.substr(0, colon);
  // inet_aton would stop at the NUL and take what comes before it.
  if (host.find('\0') != std::string::npos) return false;
  return inet_aton(host.c_str(), &sin_addr) != 0;
}

void Addr::Assign(unsigned long address) { sin_addr.s_addr = static_cast<in_addr_t>(address & 0xFFFFFFFFul); }

bool Addr::IsEqual(Addr const& other) const {
  return sin_addr.s_addr == other.sin_addr.s_addr && sin_port == other.sin_port;
}

void Addr::Put(std::ostream& os) const { os << GetString(); }

std::string Addr::GetString() const {
  char buf[INET_ADDRSTRLEN + 8];
  if (!inet_ntop(AF_INET, &sin_addr, buf, INET_ADDRSTRLEN)) buf[0] = '\0';
  std::string s(buf);
  s += ':';
  s += std::to_string(static_cast<int>(Port()));
  return s;
}

std::vector<char> Addr::GetVector() const {
  unsigned char bytes[4];
  std::memcpy(bytes, &sin_addr.s_addr, 4);
  return std::vector<char>(bytes, bytes + 4);
}

std::string dotted(std::uint32_t address) {
  unsigned char o[4];
  std::memcpy(o, &address, sizeof o);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
  return text;
}

}  // namespace INet4

std::ostream& operator<<(std::ostream& os, INet4::Addr const& addr) {
  addr.Put(os);
  return os;
}
