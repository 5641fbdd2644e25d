// MccSlot: one transparent channel of the multi-channel controller
// ("/dev/mcc/ctl"). The bytes the controller sends as "userData" are
// written to the channel; the bytes read from it go back as "userData"
// signals, one per read. The channel's TDM timeslot is the slot's transmit
// and receive channel. The slot holds a duplicate of the allocated
// channel's descriptor until it is destroyed, and watches another.
//
// A failed read is ridden out (the watch reads again after a rest), a read
// of 0 bytes only ends the batch (the driver's "nothing more"); a
// channel that hangs up or whose reads keep failing (DeviceWatch) is no
// longer read, and the slot keeps it allocated to itself until destroy, so
// that no other slot is given its number meanwhile. Its connections are
// undone, the controller is told "transmitter" and "receiver" inactive
// once, and from then on "connect" fails and "userData" is refused.
//
// MccFactory allocates the channel for an "mcc" create and reports the
// controller's channel counts.
#ifndef MOLVANE_SLOTS_MCCSLOT_H
#define MOLVANE_SLOTS_MCCSLOT_H

#include <cstdint>
#include <cstddef>
#include <ostream>
#include <vector>

#include "core/DeviceWatch.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "core/Liveness.h"
#include "slots/Slot.h"
#include "slots/SlotFactory.h"

class MccSlot : public Slot {
 public:
  // The most bytes one read takes.
  static constexpr size_t kReadSize = 1024;

  // Asks fd, an allocated channel, for its timeslot (-1 when that fails),
  // holds a duplicate of it and watches another; fd stays the caller's.
  explicit MccSlot(int fd);
  ~MccSlot() override;

  // One write of all the bytes; a short or refused write is logged, and
  // the command is answered success all the same. On a lost channel it is
  // refused with "insufficientResources".
  bool IUserData(std::vector<char> const& data) override;
  // Until the channel is lost.
  bool IOnOutputStream() override { return !lost_; }
  bool IOnInputStream() override { return !lost_; }
  // A lost channel: refused before the partner starts.
  const char* IRefusesLink(Slot&, bool) override { return lost_ ? "channel lost" : nullptr; }
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "MCC"; }

  void OnEvent(int fd, short revents);
  // Reads until the channel is drained, each read a "userData" signal. A
  // 0-byte read (end of file) or a failed read (other than EAGAIN and
  // EINTR) ends the loop, logged; the watch decides whether it lets go.
  void DoRead();
  // The channel hung up or failed: connections undone, streams reported
  // inactive.
  void OnChannelLost(int err);

  int channel() const { return channel_; }
  Event const& event() const { return watch_.event(); }
  bool lost() const { return lost_; }

 private:
  int channel_ = -1;
  // The channel's descriptor, held until destroy; written to.
  DriverFd held_;
  DeviceWatch watch_;
  bool lost_ = false;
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
