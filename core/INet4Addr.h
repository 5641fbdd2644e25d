// INet4::Addr: the daemon's IPv4 endpoint (controller peer, SNMP agent,
// authentication client, outgoing TCP connection). It is a sockaddr_in, so
// it goes to bind/connect/accept as it is (Sockaddr(), Length()).
//
// Texts are "a.b.c.d" or "a.b.c.d:port"; the address goes through
// inet_aton, so there is never a name lookup. Printed as "a.b.c.d:port".
#ifndef MOLVANE_CORE_INET4ADDR_H
#define MOLVANE_CORE_INET4ADDR_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace INet4 {

struct Addr : sockaddr_in {
  // Starts as 0.0.0.0:0 (Reset).
  Addr() { Reset(); }

  // All bytes zero, family AF_INET.
  void Reset();

  // Parses "a.b.c.d[:port]". With a ':', the decimal number after it (atoi
  // rules: nothing is rejected, no digits give 0) goes through port (one
  // beyond an int as INT_MAX or INT_MIN, never cut) and its low 16 bits into
  // the port field; without one, -1 goes through port and the port field is
  // kept. Returns whether inet_aton took the address part.
  bool Assign(char const* text, int* port);
  // The same; an address part holding a NUL character is refused.
  bool Assign(std::string const& text, int* port);
  // Stores a network-order address as it is (the low 32 bits).
  void Assign(unsigned long address);

  // Same address and port (family and padding are not compared).
  bool IsEqual(Addr const& other) const;

  // "a.b.c.d:port", no line end.
  void Put(std::ostream& os) const;
  std::string GetString() const;
  // The four address bytes in network order.
  std::vector<char> GetVector() const;

  // Port in host order.
  std::uint16_t Port() const { return ntohs(sin_port); }

  sockaddr* Sockaddr() { return reinterpret_cast<sockaddr*>(static_cast<sockaddr_in*>(this)); }
  sockaddr const* Sockaddr() const {
    return reinterpret_cast<sockaddr const*>(static_cast<sockaddr_in const*>(this));
  }
  static constexpr socklen_t Length() { return sizeof(sockaddr_in); }
};

static_assert(sizeof(Addr) == 16, "INet4::Addr must be laid out as sockaddr_in");

// "a.b.c.d" of an address in network order.
std::string dotted(std::uint32_t address);

}  // namespace INet4

std::ostream& operator<<(std::ostream& os, INet4::Addr const& addr);

#endif
