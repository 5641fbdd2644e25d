// Control::Service: one framed stream connection of the control protocol (the
// controller link, the SNMP agent links). It is a protocol family holding the
// stream layer at the bottom and the TPKT framing on top; it hands every
// received frame's payload to its client (Control::Notify) (a read's frames a
// bounded share a pass, the socket resting while some wait), frames and writes
// the client's messages with Send, and turns every kind of link loss into one
// "control connection ... closed." line at once and one OnDisconnect at the
// loop's next run of deferred calls, never inside the failing read, write or
// timer. How a connection comes about is the business of the subclasses
// (acceptors and connectors over TCP or local sockets).
#ifndef MOLVANE_CONTROL_CONTROLSERVICE_H
#define MOLVANE_CONTROL_CONTROLSERVICE_H

#include <cstdint>
#include <string>

#include "control/StrmProtocol.h"
#include "control/Tpkt_protocol.h"
#include "core/Dpc.h"
#include "core/Event.h"
#include "core/INet4Addr.h"
#include "core/LineBudget.h"
#include "core/Liveness.h"
#include "core/Measure.h"
#include "core/Protocol.h"

namespace Control {

// The client of a Service; not owned by it.
class Notify {
 public:
  virtual ~Notify();
  virtual void OnConnect() = 0;
  virtual void OnDisconnect() = 0;
  virtual void OnMessage(char const* data, int length) = 0;
};

class Service : private ProtocolsFamily {
 public:
  struct State {
    enum Type : int { Idle = 0, Connecting = 1, Deactivating = 2, Connected = 3 };
  };

  Service();
  ~Service() override;

  void Bind(Notify* client) { client_ = client; }
  void UnBind() { client_ = nullptr; }

  // The stream layer's log prefix ("SockStream[" + name + "]: ").
  void service_name(std::string const& name);
  std::string const& service_name() const;

  // Deactivate(), Connecting, then ImplActivate(); Idle again when that fails.
  bool Activate();
  // ImplDeactivate(), then Idle. Calls no client operation and leaves an
  // established connection alone.
  void Deactivate();
  // Drops the link through the stack (the loss road); nothing while
  // Deactivating.
  void Disconnect();
  // Frames and writes one message while Connected; the write is over (done
  // or failed) when Send returns, unless the stream layer queues its writes
  // (StrmProtocol::queue_writes). A message that finds no packet block left
  // is dropped with a line on the error stream. Outside Connected the
  // message is ignored with a line. Both lines keep to a budget: the first
  // of a run, then a count at most once a second, and the run's count when
  // it ends (a message sent, a connection established).
  void Send(char const* data, int length);
  // Closes the stream layer's socket at once, without any callback.
  void Release();

  uint32_t GetOverflowCounter() const;
  Measure const& get_read_measure() const;
  Measure const& get_write_measure() const;

  State::Type state() const { return state_; }
  std::string const& peer() const { return peer_; }
  bool verbose() const { return verbose_; }
  Notify* client() const { return client_; }
  StrmProtocol* stream() const { return stream_; }
  Tpkt_protocol* framing() const { return framing_; }

 protected:
  void set_verbose(bool on) { verbose_ = on; }

  // The common end of every connection: peer text, Connected, the stream
  // layer takes a duplicate of fd, the stack is activated, OnConnect.
  void Established(Fd const& fd, std::string const& peer);

  // From the stack: a complete frame, the top layer up, the stack down.
  void on_message(Packet& p) override;
  void on_activated(::Protocol* p) override;
  void on_deactivated(::Protocol* p, Smart_pointer<Internal_protocol_status> status) override;

  // Start listening or connecting (false: starting failed); stop it; carry on
  // after a connection ended (listen on, or schedule a reconnection).
  virtual bool ImplActivate() = 0;
  virtual void ImplDeactivate() = 0;
  virtual void ImplOnDisconnect() = 0;

  // The client may delete the service from its callbacks (OnConnect...).
  Liveness liveness_;

 private:
  void OnDeactivateDPC();

  std::string peer_;
  bool verbose_ = true;
  State::Type state_ = State::Idle;
  Notify* client_ = nullptr;
  StrmProtocol* stream_ = nullptr;
  Tpkt_protocol* framing_ = nullptr;
  Dpc dpc_;
  // Send's lines: messages ignored outside Connected, messages without a
  // packet block.
  LineBudget notConnected_;
  LineBudget noBlock_;
};

// "Idle", "Connecting", "Deactivating", "Connected"; "Unknown" otherwise.
char const* GetTextNotation(Service::State::Type state);

// A Service over TCP: the peer's address and the socket set-up.
class ServiceNet : public Service {
 public:
  ServiceNet() = default;

  // A new connected socket (the caller keeps fd): keep-alive on, Nagle off,
  // the peer address kept, then the connection is established. Nothing while
  // Deactivating.
  void Connected(Fd const& fd, INet4::Addr const& address);

  INet4::Addr const& address() const { return address_; }

 protected:
  INet4::Addr address_;
};

}  // namespace Control

#endif
