/*
 * Sends the same record over one IPv4 UDP socket, opened by the constructor and kept for every
 * SendTo, to each address parsed from the list.
 */
#include "stat/CdrSender.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "core/INet4Addr.h"

namespace CDR_Sender {

Sender::Sender() : fd_(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {
  if (fd_) SetCloexec(fd_.get());
}

Sender::~Sender() = default;

bool Sender::SendTo(std::string const& record, std::string const& list) {
  if (!fd_) return false;
  // Stays true when no word is a valid address, so an empty list counts as sent.
  bool sent = true;
  std::istringstream words(list);
  std::string word;
  while (words >> word) {
    INet4::Addr to;
    if (!to.Assign(word, nullptr)) continue;
    ssize_t n = ::sendto(fd_.get(), record.data(), record.size(), 0, to.Sockaddr(), to.Length());
    if (n < 0 || static_cast<size_t>(n) != record.size()) sent = false;
  }
  return sent;
}

}  // namespace CDR_Sender
