/*
 * Streams a channel to a TCP peer in two asynchronous stages. A new input stream starts a connect;
 * its callback drops the connect and starts a copy from the channel's descriptor to the socket. A
 * failed connect or the end of the copy leads to StopRecording, which clears both stages and
 * signals the cause.
 */
#include "slots/RecordSlot.h"

#include "core/Driver.h"
#include "core/Log.h"
#include "hardware/HwMux.h"

namespace {

constexpr unsigned kConnectTimeoutMs = 5000;

}  // namespace

RecordSlot::RecordSlot(DriverFd const& fd, int channel, std::string address)
    : channel_(channel), fd_(Driver::instance().Dup(fd.get())), address_(std::move(address)) {}

void RecordSlot::IAfterCreate() { OnChangeInputStream(true); }

bool RecordSlot::IBeforeDestroy() {
  VoiceFactory::instance()->OnDestroy(this);
  return true;
}

// Hold runs in the body, while fd_ is still a live member; the members go after it.
RecordSlot::~RecordSlot() { HwMux::instance().Hold(channel_, fd_.get()); }

void RecordSlot::PutHeader(std::ostream& os) const { os << GetName() << "[" << channel_ << "]: "; }

bool RecordSlot::IOnInputStream() {
  // Replaces an attempt still pending; a copy already running stays until OnConnect replaces it.
  connect_ = std::make_unique<ASync::Connect>();
  connect_->Bind(&RecordSlot::OnConnect, this);
  connect_->Start(address_, kConnectTimeoutMs);
  return true;
}

void RecordSlot::OnConnect(ASync::Connect::Status::Type status, Fd socket) {
  if (status != ASync::Connect::Status::connected) {
    Log::debug(*this) << "connection to " << address_ << " fail." << std::endl;
    StopRecording(LGCP::StopRecordingCause::connectionFail);
    return;
  }
  Log::debug(*this) << "connected to " << address_ << "." << std::endl;
  connect_.reset();
  copy_ = std::make_unique<ASync::Copy>();
  ASync::Copy::EventsParams events;
  events.flush = 0;
  copy_->set_events(events);
  copy_->Bind(&RecordSlot::OnRecordComplete, this);
  copy_->Start(fd_, socket, ASync::Copy::Device::source);
}

void RecordSlot::OnRecordComplete(ASync::Copy::Status::Type status) {
  // A status of done alone does not mean a normal end: source_failed() tells a broken channel from
  // a finished one. copy_ is asked before StopRecording destroys it.
  if (status == ASync::Copy::Status::done && !copy_->source_failed()) {
    Log::debug(*this) << "connection to " << address_ << " closed." << std::endl;
    StopRecording(LGCP::StopRecordingCause::userRequest);
  } else if (status == ASync::Copy::Status::done) {
    // The channel failed or hung up part-way: not the end of the input.
    Log::error(*this) << "record aborted: channel " << channel_ << " failed after " << copy_->count() << " octets"
                      << std::endl;
    StopRecording(LGCP::StopRecordingCause::connectionAborted);
  } else {
    Log::error(*this) << "record aborted" << std::endl;
    StopRecording(LGCP::StopRecordingCause::connectionAborted);
  }
}

void RecordSlot::StopRecording(LGCP::StopRecordingCause::NamedNumber cause) {
  // Both go before the signal, so connecting() and recording() are already false when it is sent.
  copy_.reset();
  connect_.reset();
  LGCP::IoctlResponse response;
  response.select_stopRecording().setValue(cause);
  OnIoctlResponse(response);
}
