// CDR_Sender::Sender: sends one call record as a UDP datagram to each
// address of a list ("a.b.c.d:port" words separated by white space).
#ifndef MOLVANE_STAT_CDRSENDER_H
#define MOLVANE_STAT_CDRSENDER_H

#include <string>

#include "core/Event.h"

namespace CDR_Sender {

class Sender {
 public:
  // Opens a close-on-exec IPv4 UDP socket; when that fails every SendTo
  // gives false.
  Sender();
  virtual ~Sender();
  Sender(Sender const&) = delete;
  Sender& operator=(Sender const&) = delete;

  // Sends the record's bytes as one datagram to each address of the list;
  // words that are not an address are skipped. False without a socket or
  // when any send failed (the other addresses still get the record).
  bool SendTo(std::string const& record, std::string const& list);

 private:
  Fd fd_;
};

}  // namespace CDR_Sender

#endif
