/*
 * Turns received frames into commands for the bound services and sends their answers and signals
 * back in aligned PER. OnMessage decodes a frame, and HandleMessage stores its seq and slot in the
 * server and offers the command to the services, which reply through the forwarding methods of
 * Service. SendResponse and the SendSignal without a slot argument read those stored fields, so
 * their result depends on the command in hand. state_ records whether that command has been
 * answered. Every outgoing message ends in SendMsg, which encodes it and passes it to the
 * transport.
 */
#include "control/CtrlSrv.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>

#include "asn1/ASN1.h"
#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "control/SendCheck.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "core/Packet.h"

CtrlSrv::Server ctrlServer;

namespace CtrlSrv {

namespace {

// The highest slot accepted, not the number of slots.
constexpr int32_t maxSlot = 1023;
constexpr unsigned statTimerMs = 5000;

// A signal of a slot as it goes to the controller.
LGCP::Message slotSignal(unsigned int slot, LGCP::Signal const& signal) {
  LGCP::Message msg;
  msg.set_slot(slot);
  msg.get_pdu().set_signal(signal);
  return msg;
}

}  // namespace

// ---- Service ---------------------------------------------------------------

Service::~Service() = default;

void Service::OnSignal(LGCP::Signal const&) {}

bool Service::CheckBound() const {
  if (server_) return true;
  std::cerr << "CtrlSrv::Service error! service not connected to server." << std::endl;
  return false;
}

void Service::Success() {
  if (CheckBound()) server_->Success();
}

void Service::ErrorCode(int cause) {
  if (CheckBound()) server_->ErrorCode(cause);
}

void Service::SendSignal(LGCP::Signal const& signal) {
  if (!CheckBound()) return;
  // The other services see the signal even when the send below then fails, for instance without a
  // transport.
  server_->FanOutSignal(this, signal);
  server_->SendSignal(signal);
}

void Service::SendSignal(unsigned int slot, LGCP::Signal const& signal) {
  if (!CheckBound()) return;
  server_->FanOutSignal(this, signal);
  server_->SendSignal(slot, signal);
}

size_t Service::SignalOctets(unsigned int slot, LGCP::Signal const& signal) {
  // Encodes the same message SendSignal would build and counts the result, so each call costs a
  // full encoding. It needs no bound server.
  std::vector<char> out;
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(slotSignal(slot, signal), &env, std::back_inserter(out))) return 0;
  return out.size();
}

unsigned int Service::GetSlot() {
  if (!CheckBound()) return noSlot;
  // A slot of -1 converts to 0xFFFFFFFF, which is noSlot.
  return static_cast<unsigned int>(server_->slot());
}

bool Service::IsSlotPresent() {
  if (!CheckBound()) return false;
  return server_->IsSlotPresent();
}

DelayedSeq Service::delayResponse() {
  if (!CheckBound()) return std::nullopt;
  return server_->delayResponse();
}

void Service::delayedSuccess(unsigned int slot, DelayedSeq seq) {
  if (CheckBound()) server_->delayedSuccess(slot, seq);
}

bool Service::CheckServerConnection(bool& connected) {
  if (!server_) return false;
  return server_->CheckServerConnection(connected);
}

// ---- Server ----------------------------------------------------------------

Server::Server()
    : decodeErrors_(kDecodeErrorLines, [this](unsigned long n) {
        Log::error(*this) << "receive fail: decode error: " << n << " more not logged" << std::endl;
      }),
      outOfBuffers_(1, [this](unsigned long n) {
        Log::error(*this) << n << " more commands dropped: out of buffers" << std::endl;
      }) {}

// With a transport still attached this calls OnDisconnect on the bound services, so they must
// outlive the server or its last Deactivate.
Server::~Server() { Deactivate(); }

void Server::Bind(Service* service) {
  // The place in this list decides who is offered a command first. Duplicates are not filtered: a
  // service bound twice gets each connect and disconnect call twice.
  services_.push_back(service);
  service->server_ = this;
}

bool Server::Activate(Control::Service* transport) {
  // Deletes the transport held so far, so the one passed in must not be the one already attached.
  Deactivate();
  transport_ = transport;
  transport_->service_name("server");
  // Bound before activation, so that a connection made during Activate already reaches OnConnect.
  // If activation fails, the transport stays attached and owned until Deactivate.
  transport_->Bind(this);
  return transport_->Activate();
}

void Server::Deactivate() {
  if (!transport_) return;
  transport_->Deactivate();
  // Called by hand, because stopping the transport tells its client nothing. transport_ is still
  // set here, so services can query it from their OnDisconnect.
  OnDisconnect();
  transport_->UnBind();
  delete transport_;
  transport_ = nullptr;
}

void Server::OnConnect() {
  Log::debug(*this) << "controller connect." << std::endl;
  for (Service* s : services_) s->OnConnect();
  statTimer_.set(statTimerMs, &Server::OnUpdateAvgStat, this);
}

void Server::OnDisconnect() {
  for (Service* s : services_) s->OnDisconnect();
  statTimer_.reset();
}

void Server::OnUpdateAvgStat(Timer*) {}

void Server::OnMessage(char const* data, int length) {
  // A negative length counts as an empty frame, so that data + length never lies before data.
  if (length < 0) length = 0;
  // Separates running out of memory while decoding, when there is no command to answer and state_
  // still belongs to an earlier one, from running out while handling.
  bool handling = false;
  try {
    LGCP::Message msg;
    ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
    if (ASN1::decode(data, data + length, &env, msg, true)) {
      handling = true;
      HandleMessage(msg);
    } else if (decodeErrors_.Take()) {
      auto first = reinterpret_cast<unsigned char const*>(data);
      // A frame of 300 octets shows its first 256, followed by "... (300 octets)".
      const int shown = std::min<int>(length, kDumpOctets);
      std::ostream& os = Log::error(*this);
      os << "receive fail: decode error!" << std::endl << " msg: " << ext::OutBufInHex(first, first + shown);
      if (shown < length) os << "... (" << length << " octets)";
      os << std::endl;
    }
  } catch (const std::bad_alloc&) {
    // No packet block (or memory) left somewhere on the command's way: the
    // command goes no further, and is answered when that is still possible.
    // The lines keep to a budget: the pool stays empty for many commands.
    const bool logged = outOfBuffers_.Take();
    if (logged)
      Log::error(*this) << "command dropped: out of buffers, " << Packet::pool_free() << " packet blocks left"
                        << std::endl;
    // A command already answered gets no second answer. The error answer needs memory as well,
    // hence the inner try.
    if (handling && state_ == NotAnswered) {
      try {
        Error(LGCP::ErrorCause::insufficientResources);
      } catch (const std::bad_alloc&) {
        if (logged) Log::error(*this) << "no answer sent: out of buffers" << std::endl;
      }
    }
  }
  // Signals sent between commands must not carry the slot of the last one.
  slot_ = -1;
}

void Server::HandleMessage(LGCP::Message const& msg) {
  state_ = NotAnswered;
  hasSeq_ = msg.has_seq();
  if (hasSeq_) seq_ = msg.get_seq().getValue();

  // Checked before the slot is stored: slot_ is still -1, so this error carries the seq, if there
  // was one, but no slot.
  LGCP::Command const* command = msg.get_pdu().get_command();
  if (!command) {
    Error(LGCP::ErrorCause::unexpectedMsgType);
    return;
  }

  if (msg.has_slot()) {
    // The field's two octets carry up to 65535; the table ends at 1023.
    unsigned int slot = msg.get_slot().getValue();
    // 1023 passes and 1024 is refused. The error goes out without a slot instead of echoing the
    // bad number.
    if (slot > static_cast<unsigned int>(maxSlot)) {
      slot_ = -1;
      Error(LGCP::ErrorCause::invalidSlot);
      return;
    }
    slot_ = static_cast<int32_t>(slot);
  } else {
    slot_ = -1;
  }

  bool taken = false;
  // The first taker ends the round, so services bound after it never see the command. This matters
  // for a service that acts on commands it does not take, as HeartBeatCtl does with its timer.
  for (Service* s : services_) {
    if (s->OnCommand(*command)) {
      taken = true;
      break;
    }
  }
  if (!taken) {
    Error(LGCP::ErrorCause::unexpectedMsgType);
  } else if (state_ == NotAnswered) {
    // Reached when a service took the command but called none of Success, Error or delayResponse.
    // The error keeps the controller from being left without an answer.
    Log::error(*this) << "software error: server do NOT send ack!!!" << std::endl
                      << "please contact with techsupport (support@molvane.example)" << std::endl;
    Error(LGCP::ErrorCause::internal);
  }
}

void Server::Success() {
  if (state_ != NotAnswered) return;
  SendResponse(new LGCP::Response(LGCP::Response::Id::success));
  // Set only after the send: if SendResponse throws bad_alloc, the command still counts as
  // unanswered and OnMessage can try insufficientResources.
  state_ = Answered;
}

void Server::ErrorCode(int cause) {
  // Only a second error is held back; after delayResponse, for instance, an error can still go
  // out.
  if (state_ == ErrorSent) return;
  auto* value = new LGCP::ErrorCause(static_cast<LGCP::ErrorCause::NamedNumber>(cause));
  SendResponse(new LGCP::Response(LGCP::Response::Id::error, value));
  state_ = ErrorSent;
}

DelayedSeq Server::delayResponse() {
  // Nothing is sent here; the mark only keeps HandleMessage from reporting a missing answer.
  state_ = Answered;
  // Without a seq of its own the command's later answer carries none; the
  // seq field still holds an earlier command's.
  return hasSeq_ ? DelayedSeq(seq_) : std::nullopt;
}

void Server::delayedSuccess(unsigned int slot, DelayedSeq seq) {
  LGCP::Message msg;
  // Works from its arguments alone, since hasSeq_, seq_ and slot_ may describe another command by
  // now.
  if (seq) msg.set_seq(*seq);
  // noSlot lies above 1023, so the result of GetSlot can be passed back unchanged and leaves the
  // field out.
  if (slot <= static_cast<unsigned int>(maxSlot)) msg.set_slot(slot);
  msg.get_pdu().select_response().select_success();
  SendMsg(msg);
}

void Server::SendResponse(LGCP::Response* response) {
  LGCP::Message msg;
  if (hasSeq_) msg.set_seq(seq_);
  if (slot_ != -1) msg.set_slot(static_cast<unsigned int>(slot_));
  msg.set_pdu(LGCP::PDU(LGCP::PDU::Id::response, response));
  SendMsg(msg);
}

void Server::SendSignal(LGCP::Signal const& signal) {
  LGCP::Message msg;
  if (slot_ != -1) msg.set_slot(static_cast<unsigned int>(slot_));
  msg.get_pdu().set_signal(signal);
  SendMsg(msg);
}

void Server::SendSignal(unsigned int slot, LGCP::Signal const& signal) { SendMsg(slotSignal(slot, signal)); }

void Server::FanOutSignal(Service const* sender, LGCP::Signal const& signal) {
  for (Service* s : services_)
    if (s != sender) s->OnSignal(signal);
}

void Server::SendMsg(LGCP::Message const& msg) {
  std::vector<char> out;
  // A starting size to save regrowth, not a limit.
  out.reserve(200);
  ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
  if (!ASN1::encode(msg, &env, std::back_inserter(out))) {
    Log::error(*this) << "send fail: encode error!" << msg << std::endl;
    return;
  }
  Control::checkSent("LGCP.Message", msg, out.data(), out.size());
  if (!transport_) {
    Log::error(*this) << "send fail: Service not attached!" << std::endl;
    return;
  }
  transport_->Send(out.data(), static_cast<int>(out.size()));
}

bool Server::CheckServerConnection(bool& connected) const {
  // connected is left untouched when there is no transport, so callers must look at the return
  // value first.
  if (!transport_) return false;
  connected = transport_->state() == Control::Service::State::Connected;
  return true;
}

void Server::OnHeartbeatTimeout() {
  // Only the link is dropped. The transport stays attached and can carry on through its
  // ImplOnDisconnect.
  if (transport_) transport_->Disconnect();
}

void Server::PutHeader(std::ostream& os) const {
  if (!transport_)
    os << "ctrl [null]: ";
  else if (transport_->state() == Control::Service::State::Connected)
    os << "ctrl [" << transport_->peer() << "]: ";
  else
    os << "ctrl [not connected]: ";
}

}  // namespace CtrlSrv
