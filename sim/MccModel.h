// MccModel: the board's multi-channel HDLC controller ("/dev/mcc/ctl"). An
// open file becomes one controller channel with MCC_ALLOCATE (HDLC types 0,
// 1 and 3, transparent type 2) and MCC_TIMESLOT tells its TDM channel. Each
// write on the channel is one frame towards the line; the model keeps it for
// the test, which plays the far end, with the time it was written. Frames
// from the line are queued with receive() and the daemon reads them one per
// read.
//
// Channels come from three pools (data and SS7, BRI, transparent) with the
// sizes MCC_COUNT reports as free; TDM channel numbers are handed out lowest
// first from firstChannel(). Closing the channel's last descriptor frees it
// (once a child process given it lets it go, too).
#ifndef MOLVANE_SIM_MCCMODEL_H
#define MOLVANE_SIM_MCCMODEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/MccDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class MccModel : public DeviceModel {
 public:
  static constexpr const char* kPath = Mcc::kDevice;
  static constexpr int kDefaultFirstChannel = 512;

  enum Pool { DataPool, BriPool, TransparentPool, kPools };

  // One allocated controller channel.
  struct Channel {
    uint64_t file = 0;      // OpenFile::id
    int number = -1;        // TDM channel
    Mcc::Allocation allocation{};
    bool hungUp = false;    // dropped by hangUp()
    std::vector<std::vector<uint8_t>> sent;  // frames towards the line, oldest first
    // Every byte written since the allocation, however many frames are kept:
    // their count and their FNV-1a hash.
    uint64_t sentBytes = 0;
    uint64_t sentHash = 14695981039346656037ull;
  };

  // A frame the daemon wrote, kept after its channel is gone.
  struct Frame {
    int channel;
    std::vector<uint8_t> bytes;
    uint32_t when = 0;  // Mux::milliseconds() of the write
  };

  MccModel();

  // Pool sizes (default 16 data, 8 BRI, 16 transparent); channels already
  // allocated stay.
  void setCapacity(int data, int bri, int transparent);
  int freeChannels(Pool pool);
  // The first TDM channel number handed out.
  void setFirstChannel(int first) { firstChannel_ = first; }
  int firstChannel() const { return firstChannel_; }

  // Allocated channels in TDM channel order.
  std::vector<const Channel*> channels();
  // The allocated channel with that TDM number; nullptr when none.
  const Channel* channel(int number);
  // The TDM channel of an open file; -1 when it has none.
  int channelOf(uint64_t file);

  // A frame from the line on that channel; false when there is no such
  // channel or it was hung up.
  bool receive(int number, const std::vector<uint8_t>& frame);
  // Takes the frames written on the channel so far (including any written
  // on the descriptor past the driver seam).
  std::vector<std::vector<uint8_t>> takeSent(int number);
  // Every frame written since construction or clearWritten(), in order
  // (the newest, within the request log's bound; so are a channel's).
  const std::vector<Frame>& written() const { return written_; }
  void clearWritten() { written_.clear(); }
  // The frames of written() on one TDM channel, oldest first.
  std::vector<Frame> writtenOn(int number) const;
  // The same as text: "<when>:<hex>" per frame, separated by spaces.
  std::string writtenText(int number) const;
  // The length of writtenText(number), found without building it.
  size_t writtenTextSize(int number) const;

  // A write on a transparent channel takes at most limit bytes (the rest
  // is refused, as a channel whose buffer is nearly full); a frame longer
  // than limit on an HDLC channel is refused whole (ENOBUFS): a frame
  // driver takes a frame whole or not at all. 0: no limit.
  void setWriteLimit(size_t limit) { writeLimit_ = limit; }
  size_t writeLimit() const { return writeLimit_; }

  // Transparent channels carry rate octets a second each (the line's
  // 8000 a timeslot by default) through a buffer of kPaceBuffer octets: a
  // write takes what the buffer has room for, a full buffer refuses it
  // (EAGAIN) and polls unwritable until it has drained to half. 0: every
  // write is taken at once.
  static constexpr uint32_t kDefaultPace = 8000;
  static constexpr uint32_t kPaceBuffer = 1024;
  bool setPace(uint32_t rate) override;
  uint32_t pace() const { return pace_; }

  // The driver drops the channel, a hang-up (DeviceModel::hangUpFile):
  // writes fail with EPIPE. False when there
  // is no such channel.
  bool hangUp(int number);

  // Decodes a recorded MCC_ALLOCATE request.
  static Mcc::Allocation allocationOf(const Request& r);
  // The pool of an allocation type; kPools for an unknown type.
  static Pool poolOf(int32_t type);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "capacity" (set: <data> <bri> <transparent>);
  // "first-channel" <n>; "write-limit" <bytes>; "free data|bri|transparent" (get); "channels"
  // (get: the allocated TDM channels); "file <channel>" (get: the open file
  // that holds it, for the file commands); "sent <channel>" (get: writtenText,
  // refused past kAnswerTextLimit);
  // "sent-digest <channel>" (get: "<bytes> <FNV-1a hash in hex>" of all the
  // channel's bytes, for streams longer than the frames kept).
  std::vector<Property> properties() override;
  // "receive <path> <channel> <hex>", "hangup <path> <channel>".
  std::vector<Command> commands() override;

 protected:
  int onOpen(OpenFile& file) override;
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len) override;
  void onClose(OpenFile& file) override;
  void paceCheck(OpenFile& file) override;

 private:
  struct State : FileState {
    bool allocated = false;
    Channel channel;
    // Paced: what the buffer holds (octets x 1000) as of drainedAt.
    uint64_t level = 0;
    uint32_t drainedAt = 0;
  };
  bool paced(const State& s) const { return pace_ > 0 && s.allocated && poolOf(s.channel.allocation.type) == TransparentPool; }
  // Drains the buffer up to now.
  void drain(State& s);
  void paceTimer(Timer*);
  void armPaceTimer();
  static State& state(OpenFile& file) { return static_cast<State&>(*file.state); }
  OpenFile* fileOf(int number);
  int lowestFreeNumber();
  // Records sent on the descriptor itself, past the board.
  void drainDirect(OpenFile& file);
  // Keeps the channel's newest sent frame in written() too, with its time.
  void keepWritten(Channel& channel);

  int capacity_[kPools] = {16, 8, 16};
  int firstChannel_ = kDefaultFirstChannel;
  size_t writeLimit_ = 0;
  uint32_t pace_ = kDefaultPace;
  Timer paceTimer_;  // gives held paced channels back as they drain
  std::vector<Frame> written_;
};

}  // namespace Sim

#endif
