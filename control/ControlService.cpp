/*
 * Runs one framed connection over a two-layer stack and gates its traffic by state. Established
 * attaches the socket and activates the stack; received frames then climb to on_message and the
 * client, while Send passes messages down. A loss takes two steps: on_deactivated marks the state
 * and arms a deferred call, and OnDeactivateDPC later lets the subclass carry on and tells the
 * client.
 */
#include "control/ControlService.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <new>

#include "core/Profile.h"

namespace Control {

namespace {

Profile::Point sendPrepare("Control::Service::Send [1]");
Profile::Point sendWrite("Control::Service::Send [2]");

}  // namespace

Notify::~Notify() = default;

char const* GetTextNotation(Service::State::Type state) {
  switch (state) {
    case Service::State::Idle:
      return "Idle";
    case Service::State::Connecting:
      return "Connecting";
    case Service::State::Deactivating:
      return "Deactivating";
    case Service::State::Connected:
      return "Connected";
  }
  return "Unknown";
}

Service::Service()
    : notConnected_(1,
                    [this](unsigned long n) {
                      if (verbose_)
                        std::cerr << "Control::Service::Send() ignored " << n << " more Send requests while not connected."
                                  << std::endl;
                    }),
      noBlock_(1, [](unsigned long n) {
        std::cerr << "Control::Service::Send() dropped " << n << " more messages: no packet block left." << std::endl;
      }) {
  // Layers are added from the bottom up, so the stream must come before the framing. The family
  // owns both; these pointers only give direct access.
  stream_ = new StrmProtocol;
  add_protocol_tail(stream_);
  framing_ = new Tpkt_protocol;
  add_protocol_tail(framing_);
  // Frames of a read left for a later pass: the socket rests meanwhile.
  framing_->on_hold([this](bool held) { stream_->hold_reading(held); });
  dpc_.Bind(this, &Service::OnDeactivateDPC);
}

Service::~Service() {
  // The layers go with the family; the deferred part must not run after.
  dpc_.Deactivate();
}

void Service::service_name(std::string const& name) { stream_->service_name(name); }

std::string const& Service::service_name() const { return stream_->service_name(); }

bool Service::Activate() {
  Deactivate();
  // Set before ImplActivate, so that a connection established inside that call keeps its Connected
  // state.
  state_ = State::Connecting;
  bool started = ImplActivate();
  if (!started) state_ = State::Idle;
  return started;
}

void Service::Deactivate() {
  ImplDeactivate();
  // Replacing Deactivating by Idle is what makes a pending OnDeactivateDPC skip ImplOnDisconnect;
  // the client still gets its OnDisconnect.
  state_ = State::Idle;
}

void Service::Disconnect() {
  if (state_ == State::Deactivating) return;
  ProtocolsFamily::deactivate();
}

void Service::Release() { stream_->release(); }

uint32_t Service::GetOverflowCounter() const { return stream_->failed_writes(); }

Measure const& Service::get_read_measure() const { return stream_->read_measure(); }

Measure const& Service::get_write_measure() const { return stream_->write_measure(); }

void Service::Send(char const* data, int length) {
  switch (state_) {
    case State::Connected:
      break;
    case State::Deactivating:
      // Silent, because the loss is already being dealt with and OnDisconnect will follow.
      return;
    default:
      // verbose_ is tested first, so a quiet service takes nothing from the line budget.
      if (verbose_ && notConnected_.Take())
        std::cerr << "Control::Service::Send() ignore Send request in " << GetTextNotation(state_) << " state."
                  << std::endl;
      return;
  }
  // One message is one frame: a longer one cannot be described by its header.
  if (length < 0 || static_cast<unsigned>(length) > Tpkt_protocol::max_payload) {
    std::cerr << "Control::Service::Send() drop message of " << length << " bytes: a frame carries at most "
              << Tpkt_protocol::max_payload << "." << std::endl;
    return;
  }
  sendPrepare.begin();
  Packet p;
  try {
    prepare_head(p);
  } catch (const std::bad_alloc&) {
    // The measured span has to be closed on this early exit too.
    sendPrepare.end();
    if (noBlock_.Take())
      std::cerr << "Control::Service::Send() drop message of " << length << " bytes: no packet block left."
                << std::endl;
    return;
  }
  noBlock_.EndRun();
  // Zero length is allowed: the copy is skipped, data is not read, and the frame goes out without
  // payload.
  if (length > 0) std::memcpy(p.put(static_cast<unsigned>(length)), data, static_cast<size_t>(length));
  sendPrepare.end();
  sendWrite.begin();
  ProtocolsFamily::message(p);
  sendWrite.end();
}

void Service::Established(Fd const& fd, std::string const& peer) {
  peer_ = peer;
  // Connected comes before the client is told, so OnConnect may already call Send. The client call
  // stays last because the client may delete this service in it.
  state_ = State::Connected;
  notConnected_.EndRun();
  stream_->attach(fd);
  ProtocolsFamily::activate();
  if (client_) client_->OnConnect();
}

void Service::on_message(Packet& p) {
  if (state_ == State::Deactivating || !client_) return;
  Packet const& frame = p;
  // The client gets a pointer into the packet, not a copy, and must copy what it wants to keep
  // after the call.
  client_->OnMessage(reinterpret_cast<char const*>(frame->fdata), static_cast<int>(frame.length()));
}

// Nothing to do here: Established calls OnConnect itself once the stack is activated.
void Service::on_activated(::Protocol*) {}

void Service::on_deactivated(::Protocol*, Smart_pointer<Internal_protocol_status>) {
  if (verbose_) std::cerr << "control connection " << peer_ << " closed." << std::endl;
  // Takes effect at once: from here Send and on_message drop their messages, although the client
  // hears of the loss only in the deferred call.
  state_ = State::Deactivating;
  dpc_.Activate();
}

void Service::OnDeactivateDPC() {
  dpc_.Deactivate();
  // Deactivated while the loss was pending: stay idle, no reconnection.
  if (state_ == State::Deactivating) {
    // The state must leave Deactivating before the subclass carries on, since
    // ServiceNet::Connected ignores a new socket in that state.
    state_ = State::Connecting;
    ImplOnDisconnect();
  }
  if (client_) client_->OnDisconnect();
}

void ServiceNet::Connected(Fd const& fd, INet4::Addr const& address) {
  if (state() == State::Deactivating) return;
  // Both options are best effort: a failure is at most logged and the connection is used all the
  // same.
  int one = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 && verbose())
    std::cerr << "fail set keepalive to control socket." << std::endl;
  if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 && verbose())
    std::cerr << "fail to turn off Nagle algorithm." << std::endl;
  address_ = address;
  Established(fd, address_.GetString());
}

}  // namespace Control
