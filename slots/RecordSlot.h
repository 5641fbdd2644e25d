// RecordSlot: a voice slot that sends what arrives on its transparent
// channel to a TCP peer; a receiver only. Its "receiver" stream is active
// from creation; it connects whenever it is given a source and reports the
// end of a recording with an "ioctl" `stopRecording` signal, then stays
// until destroyed: `userRequest` at the end of the channel's input,
// `connectionAborted` when the peer goes or the channel fails or hangs up,
// `connectionFail` when the peer cannot be reached.
#ifndef MOLVANE_SLOTS_RECORDSLOT_H
#define MOLVANE_SLOTS_RECORDSLOT_H

#include <memory>
#include <ostream>
#include <string>

#include "core/ASync.h"
#include "core/Event.h"
#include "slots/VoiceSlot.h"

class RecordSlot : public VoiceSlot {
 public:
  // Keeps a duplicate of fd, an allocated transparent channel on `channel`.
  RecordSlot(DriverFd const& fd, int channel, std::string address);
  // A line still feeding the channel keeps it from the driver.
  ~RecordSlot() override;

  void IAfterCreate() override;
  // The factory forgets the slot; destroyed at once.
  bool IBeforeDestroy() override;
  // Connects to the peer (again); always true.
  bool IOnInputStream() override;
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "recorder"; }

  // "recorder[513]: ".
  void PutHeader(std::ostream& os) const;

  std::string const& address() const { return address_; }
  bool connecting() const { return connect_ != nullptr; }
  bool recording() const { return copy_ != nullptr; }

 private:
  void OnConnect(ASync::Connect::Status::Type status, Fd socket);
  void OnRecordComplete(ASync::Copy::Status::Type status);
  void StopRecording(LGCP::StopRecordingCause::NamedNumber cause);

  int channel_;
  Fd fd_;
  std::string address_;
  std::unique_ptr<ASync::Copy> copy_;
  std::unique_ptr<ASync::Connect> connect_;
};

#endif
