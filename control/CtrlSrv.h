// The command server of the controller link.
//
// CtrlSrv::Server (the global `ctrlServer`) is the client of the controller's
// Control::Service: it decodes every frame as one LGCP::Message in aligned
// PER, offers each command to the bound services in bind order until one
// takes it, keeps to one answer per command, and encodes and sends the
// responses and signals the services produce.
//
// CtrlSrv::Service is the base of every command service. A service answers
// the command it took with Success() or Error() while it handles it, or calls
// delayResponse() and later delayedSuccess() with what that returned.
#ifndef MOLVANE_CONTROL_CTRLSRV_H
#define MOLVANE_CONTROL_CTRLSRV_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "control/ControlService.h"
#include "core/LineBudget.h"
#include "core/Timer.h"

// The schema (asn1/schema/LGCP.h) is left to the files that use its types.
namespace LGCP {
class Command;
class ErrorCause;
class Message;
class Response;
class Signal;
}  // namespace LGCP

namespace CtrlSrv {

class Server;

// The seq of a command whose answer is sent later: empty when the command
// carried none, and then delayedSuccess() sends its response without one.
// Kept apart from the value, since every 32-bit value is a valid seq.
using DelayedSeq = std::optional<int32_t>;
// GetSlot() of a command without a slot number.
constexpr unsigned int noSlot = 0xFFFFFFFFu;

class Service {
 public:
  Service() = default;
  Service(Service const&) = delete;
  Service& operator=(Service const&) = delete;
  // Does not unbind the service.
  virtual ~Service();

  virtual void OnConnect() = 0;
  virtual void OnDisconnect() = 0;
  // True: this service takes the command (and answers it).
  virtual bool OnCommand(LGCP::Command const& command) = 0;
  // A signal another bound service is sending to the controller.
  virtual void OnSignal(LGCP::Signal const& signal);

  // Each of these needs the service bound; an unbound service prints
  // "CtrlSrv::Service error! service not connected to server." and gets
  // nothing done (GetSlot noSlot, IsSlotPresent false, delayResponse empty,
  // CheckServerConnection false without the line).
  void Success();
  // cause: one of LGCP::ErrorCause's named numbers. A template only so that
  // this header needs no schema: the type is checked where it is called.
  template <class Cause = LGCP::ErrorCause>
  void Error(typename Cause::NamedNumber cause) {
    ErrorCode(static_cast<int>(cause));
  }
  // Offered to every other bound service's OnSignal first, then sent with
  // the slot of the command being handled (none outside command handling).
  void SendSignal(LGCP::Signal const& signal);
  // The same, sent with the given slot.
  void SendSignal(unsigned int slot, LGCP::Signal const& signal);
  // The octets of the message SendSignal(slot, signal) sends; 0 when it
  // cannot be encoded.
  static size_t SignalOctets(unsigned int slot, LGCP::Signal const& signal);
  unsigned int GetSlot();
  bool IsSlotPresent();
  // Marks the command answered for now; returns its seq (empty when it had
  // none) for the later delayedSuccess.
  DelayedSeq delayResponse();
  // A success response with the given slot and seq, whatever the command
  // being handled (slot above 1023 or no seq: that field is left out).
  void delayedSuccess(unsigned int slot, DelayedSeq seq);
  // False without a transport; else connected := transport Connected.
  bool CheckServerConnection(bool& connected);

  Server* server() const { return server_; }

 private:
  friend class Server;
  bool CheckBound() const;
  // Error, with the cause as its number.
  void ErrorCode(int cause);

  Server* server_ = nullptr;
};

class Server : public Control::Notify {
 public:
  // Answer state of the message being handled.
  enum AnswerState { NotAnswered = 0, Answered = 1, ErrorSent = 2 };
  // Undecodable frames: this many get their two lines (a dump of at most
  // kDumpOctets, with the frame's length when cut), then a count a second.
  static constexpr unsigned kDecodeErrorLines = 10;
  static constexpr unsigned kDumpOctets = 256;

  Server();
  Server(Server const&) = delete;
  Server& operator=(Server const&) = delete;
  ~Server() override;

  // Appends the service (services are never unbound).
  void Bind(Service* service);
  // Deactivate(), then takes the transport (owned), names it "server",
  // becomes its client and activates it.
  bool Activate(Control::Service* transport);
  // Stops the transport, runs every service's OnDisconnect, deletes it.
  void Deactivate();

  void OnConnect() override;
  void OnDisconnect() override;
  void OnMessage(char const* data, int length) override;

  void Success();
  // As Service::Error.
  template <class Cause = LGCP::ErrorCause>
  void Error(typename Cause::NamedNumber cause) {
    ErrorCode(static_cast<int>(cause));
  }
  void SendSignal(LGCP::Signal const& signal);
  void SendSignal(unsigned int slot, LGCP::Signal const& signal);
  DelayedSeq delayResponse();
  void delayedSuccess(unsigned int slot, DelayedSeq seq);
  bool IsSlotPresent() const { return slot_ != -1; }
  bool CheckServerConnection(bool& connected) const;
  // Drops the controller link (heartbeat expired).
  void OnHeartbeatTimeout();

  // "ctrl [null]: ", "ctrl [<peer>]: " or "ctrl [not connected]: ".
  void PutHeader(std::ostream& os) const;

  std::vector<Service*> const& services() const { return services_; }
  Control::Service* transport() const { return transport_; }
  bool has_seq() const { return hasSeq_; }
  int32_t seq() const { return seq_; }
  int32_t slot() const { return slot_; }
  AnswerState answer_state() const { return state_; }
  bool stat_timer_pending() const { return statTimer_.is_set(); }

 private:
  friend class Service;

  // An error response with cause (an LGCP::ErrorCause value).
  void ErrorCode(int cause);
  void HandleMessage(LGCP::Message const& msg);
  // Seq and slot of the command being handled, then the pdu.
  void SendResponse(LGCP::Response* response);
  void SendMsg(LGCP::Message const& msg);
  void FanOutSignal(Service const* sender, LGCP::Signal const& signal);
  void OnUpdateAvgStat(Timer*);

  std::vector<Service*> services_;
  Control::Service* transport_ = nullptr;
  bool hasSeq_ = false;
  int32_t seq_ = 0;
  int32_t slot_ = -1;
  AnswerState state_ = NotAnswered;
  Timer statTimer_;
  LineBudget decodeErrors_;
  // Commands dropped for want of a buffer: the first line, then a count a
  // second.
  LineBudget outOfBuffers_;
};

}  // namespace CtrlSrv

extern CtrlSrv::Server ctrlServer;

#endif
