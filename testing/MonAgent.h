// MonAgent: a stand-in for an SNMP agent process in tests. A real TCP server
// on 127.0.0.1 that accepts the gateway's connections, takes the TPKT frames
// apart, decodes each MON::Message (aligned PER) and records it with the
// loop time of its arrival; it answers every command (ping, snmp-set,
// snmp-trapsink-set) with a success response unless told to stay silent.
//
// It runs inside the event loop (its sockets are loop Events), so on the
// manual clock it answers in the same pass the message arrives. pump() does
// the same work without the loop, for tests that run the daemon apart; it
// also sends the bodies of answers split in two (splitMs).
#ifndef MOLVANE_TESTING_MONAGENT_H
#define MOLVANE_TESTING_MONAGENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Event.h"

namespace MON {
class Message;
}

class MonAgent {
 public:
  struct Received {
    int connection;  // number of the accepted connection, from 0
    uint32_t at;     // loop milliseconds
    std::shared_ptr<MON::Message> message;  // null when it did not decode
    std::string payload;
  };

  // Listens on 127.0.0.1 at a free port (or the given one).
  explicit MonAgent(uint16_t port = 0);
  ~MonAgent();
  MonAgent(MonAgent const&) = delete;
  MonAgent& operator=(MonAgent const&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:port"
  std::string address() const;

  // Accepts and reads what is there, without the loop; waits up to waitMs
  // for something to happen.
  void pump(int waitMs = 0);

  // Closes every accepted connection (the listener stays).
  void dropConnections();
  // Sends a raw TPKT frame with this payload on the newest connection.
  void sendFrame(std::string const& payload);
  // Sends the bytes as they are on the newest connection, whole: waits up
  // to 10 s for room when the socket is full.
  void sendBytes(std::string const& bytes);
  // Sends a message on the newest connection.
  void send(MON::Message const& message);

  // Answer commands with a success response (default true).
  bool answer = true;
  // Above 0: each answer's TPKT header goes at once and its body this many
  // milliseconds (real time) later, from pump(); answers keep their order.
  int splitMs = 0;
  std::vector<Received> received;
  int accepted = 0;
  int open() const;

 private:
  struct Connection;
  void OnAccept(int fd, short revents);
  void accept();
  void read(Connection& c);
  // Sends the parts of split answers that are due.
  void sendDue(Connection& c);

  uint16_t port_ = 0;
  Fd listener_;
  Event acceptEvent_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

#endif
