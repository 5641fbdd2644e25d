// MccSlot: one transparent channel of the multi-channel controller
// ("/dev/mcc/ctl"). The bytes the controller sends as "userData" are
// written to the channel; the bytes read from it go back as "userData"
// signals, one per read. The channel's TDM timeslot is the slot's transmit
// and receive channel. The slot's one descriptor is a duplicate of the
// allocated channel's, watched for reading and closed with the slot.
//
// MccFactory allocates the channel for an "mcc" create and reports the
// controller's channel counts.
#ifndef MOLVANE_SLOTS_MCCSLOT_H
#define MOLVANE_SLOTS_MCCSLOT_H

#include <cstdint>
#include <cstddef>
#include <ostream>
#include <vector>

#include "core/Event.h"
#include "core/Liveness.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class MccSlot : public Slot {
 public:
  // The most bytes one read takes.
  static constexpr size_t kReadSize = 1024;

  // Asks fd, an allocated channel, for its timeslot (-1 when that fails)
  // and watches a duplicate of it; fd stays the caller's.
  explicit MccSlot(int fd);
  ~MccSlot() override;

  // One write of all the bytes; a short or refused write is logged, and
  // the command is answered success all the same.
  bool IUserData(std::vector<char> const& data) override;
  bool IOnOutputStream() override { return true; }
  bool IOnInputStream() override { return true; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "MCC"; }

  void OnEvent(int fd, short revents);
  // Reads until the channel is drained, each read a "userData" signal. A
  // 0-byte read (end of file) or a failed read (other than EAGAIN and
  // EINTR) ends the loop and the watch, logged.
  void DoRead();

  int channel() const { return channel_; }
  Event const& event() const { return event_; }

 private:
  int channel_ = -1;
  Event event_;
  Liveness liveness_;
};

class MccFactory : public SlotFactory {
 public:
  // The buffer size of an allocated channel.
  static constexpr int32_t kBufferSize = 512;

  MccFactory() = default;

  const char* GetName() const override { return "MCC"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // `mcc-data`, `mcc-bri` and `mcc-trans` from the driver; 0 when it can't
  // tell.
  void Query(LGCP::Resources& resources) override;

  // The allocation type of a create: data 0, bri 1, transparent 2, and 3 for
  // the ss7 mode whatever the type.
  static int32_t channelType(LGCP::MccParams const& params);

  // "mcc: ".
  void PutHeader(std::ostream& os) const { os << "mcc: "; }
};

#endif
