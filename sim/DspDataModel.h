// DspDataModel: the QSIG data driver ("/dev/dsp-data"). Each open file is
// one QSIG D channel with a TDM channel of its own (handed out lowest first
// from firstChannel(), in steps of four); DSPDATA_GET_DCHANNEL tells it.
// DSPDATA_ADD_BCHANNEL hands out B channel 0..2 of that D channel as the TDM
// channel right after the D channel's (D + 1 + index) and refuses an index
// that is out of range or already handed out; DSPDATA_DEL_BCHANNEL gives it
// back. Each write is one frame towards the line, kept with its time for the
// test that plays the far end; frames from the line are queued with
// receive() and read one per read. Closing the last descriptor frees the D
// channel and its B channels.
#ifndef MOLVANE_SIM_DSPDATAMODEL_H
#define MOLVANE_SIM_DSPDATAMODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "hardware/DspDataDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class DspDataModel : public DeviceModel {
 public:
  static constexpr const char* kPath = DspData::kDevice;
  static constexpr int kDefaultFirstChannel = 640;

  // A frame the daemon wrote, kept after its D channel is gone.
  struct Frame {
    int channel;  // the D channel's TDM channel
    std::vector<uint8_t> bytes;
    uint32_t when = 0;  // Mux::milliseconds() of the write
  };

  DspDataModel();

  void setFirstChannel(int first) { firstChannel_ = first; }
  int firstChannel() const { return firstChannel_; }

  // The D channels of the open files, in order.
  std::vector<int> dChannels();
  // The TDM channels of the B channels handed out on that D channel, by
  // index (-1: not handed out); empty when there is no such D channel.
  std::vector<int> bChannels(int dChannel);

  // A frame from the line on that D channel; false when there is none.
  bool receive(int dChannel, const std::vector<uint8_t>& frame);
  // Takes the frames written on the D channel so far.
  std::vector<std::vector<uint8_t>> takeSent(int dChannel);
  // Every frame written since construction or clearWritten(), in order.
  const std::vector<Frame>& written() const { return written_; }
  void clearWritten() { written_.clear(); }
  // "<when>:<hex>" per frame written on the D channel, separated by spaces.
  std::string writtenText(int dChannel) const;

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "first-channel" <n>; "channels" (get: the D channels);
  // "b-channels <d>" (get); "sent <d>" (get: writtenText, refused past
  // kAnswerTextLimit).
  std::vector<Property> properties() override;
  // "receive <path> <channel> <hex>".
  std::vector<Command> commands() override;

 protected:
  int onOpen(OpenFile& file) override;
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len) override;

 private:
  struct State : FileState {
    int channel = -1;
    int b[DspData::kBChannels] = {-1, -1, -1};
    std::vector<std::vector<uint8_t>> sent;
  };
  static State& state(OpenFile& file) { return static_cast<State&>(*file.state); }
  OpenFile* fileOf(int dChannel);
  void drainDirect(OpenFile& file);
  void keep(State& s, std::vector<uint8_t> frame);

  int firstChannel_ = kDefaultFirstChannel;
  std::vector<Frame> written_;
};

}  // namespace Sim

#endif
