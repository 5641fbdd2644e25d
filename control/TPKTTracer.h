// TPKTTracer: a small TCP server that exchanges TPKT frames with any number of
// peers at once, without a protocol stack. It reads frames of at most 512
// payload bytes from each peer and hands them to an optional receiver; Send
// frames one payload and writes it to every connected peer or, from inside
// the receiver, to the peer whose frame is being handled. A peer that breaks
// the framing, hangs up or cannot take a whole frame is dropped. When accept
// runs out of descriptors the listener pauses a second (AcceptBackOff).
#ifndef MOLVANE_CONTROL_TPKTTRACER_H
#define MOLVANE_CONTROL_TPKTTRACER_H

#include <cstdint>
#include <list>

#include "control/SocketCalls.h"
#include "core/Event.h"

class TPKTTracer {
 public:
  static constexpr unsigned max_payload = 512;
  static constexpr unsigned header_size = 4;

  // Takes each received payload.
  class Receiver {
   public:
    virtual ~Receiver();
    virtual void OnReceive(void const* data, unsigned int length) = 0;
  };

  struct Connection {
    bool header = true;          // reading the 4-byte header, else the payload
    unsigned int expected = header_size;
    unsigned int received = 0;
    Event event;                 // owns the socket
    uint8_t buffer[max_payload];
  };
  using Connections = std::list<Connection*>;

  TPKTTracer();
  ~TPKTTracer();
  TPKTTracer(TPKTTracer const&) = delete;
  TPKTTracer& operator=(TPKTTracer const&) = delete;

  // Listens on port (every local address); false, without a line, when any
  // step fails.
  bool Listen(unsigned short port);
  // Accepts every pending peer.
  void OnEvent(int fd, short revents);
  // Reads from one peer.
  void OnDataEvent(int fd, short revents);
  // One frame to every peer, or only to the current one from inside the
  // receiver. A payload above 65531 bytes cannot be framed and is not sent.
  void Send(void const* data, unsigned int length);

  Connections::iterator FindConnection(int fd);
  void CloseConnection(Connections::iterator it);

  void SetReceiver(Receiver* r) { receiver_ = r; }
  Receiver* receiver() const { return receiver_; }
  size_t connection_count() const { return connections_.size(); }
  // The port listened on; 0 when not listening.
  uint16_t port() const;
  bool accept_paused() const { return backOff_.paused(); }

 private:
  Receiver* receiver_ = nullptr;
  Event listen_;
  Control::AcceptBackOff backOff_;
  Connections connections_;
  Connections::iterator current_;
};

#endif
