// RtpModel: the board's RTP driver "/dev/rtp". Each open file is one RTP
// session: the daemon begins it with the stream's addresses and codecs
// (RTP_BEGIN_SESSION), adds a TDM channel to it (RTP_ADD_CHANNEL: -1 asks for
// a free one, handed out lowest first from firstChannel(); a given channel is
// joined unless another open session holds it), switches the TDM input on
// and off, switches packet-detection events on and off, and joins an
// extension session of another process (RTP_ATTACH_SESSION, which the
// "/dev/rtp_ext" model keeps; ENODEV without one). Closing the
// session's last descriptor ends it and frees its channel.
//
// The model keeps every session, ended ones too (the oldest ended ones go
// beyond kKeptSessions), with the records the daemon passed, for tests to
// read. It raises the driver's 36-byte event records on a session on
// demand; a read with nothing queued fails at once with EAGAIN, as a
// non-blocking read of the driver does. The control socket reads its log
// decoded (decode()); failRequest() aims at any of its request numbers.
#ifndef MOLVANE_SIM_RTPMODEL_H
#define MOLVANE_SIM_RTPMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hardware/DevNames.h"
#include "hardware/RtpDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class RtpModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/rtp";
  static constexpr int kDefaultFirstChannel = 256;
  static constexpr int kDefaultCapacity = 128;
  static constexpr size_t kKeptSessions = 256;

  struct Session {
    uint64_t file = 0;  // OpenFile::id
    int flags = 0;      // the flags given to open
    bool open = true;   // false once its last descriptor is closed
    bool begun = false;
    rtp_connection_params params{};  // the last RTP_BEGIN_SESSION record
    rtp_channel_info added{};        // the last RTP_ADD_CHANNEL record as passed
    int32_t channel = -1;            // the TDM channel joined
    bool inputOn = false;
    bool pdOn = false;
    uint32_t pdTimeout = 0;
    // The argument-less requests other than input on/off, in order.
    std::vector<unsigned long> ends;
  };

  RtpModel();

  // The name of a request number ("RTP_ADD_CHANNEL"), "?" for others.
  static const char* name(unsigned long request);
  // One logged ioctl as text, e.g. "RTP_ADD_CHANNEL tdm=-1 dev_no=-1 chn=-1
  // = 0", "RTP_BEGIN_SESSION remote=127.0.0.1:4000 local=0.0.0.0:4000 rx_pt=8
  // tx_pt=8 pf=0 vad=0 crate=0 ssrc=1 ttl=0 tos=0xffffffff".
  static std::string decode(const Request& r);

  void setFirstChannel(int first) { firstChannel_ = first; }
  int firstChannel() const { return firstChannel_; }
  void setCapacity(int channels) { capacity_ = channels; }

  // Every kept session, oldest first.
  std::vector<Session> sessions() const;
  // The session of an open file (ended ones too), or null.
  const Session* session(uint64_t file) const;
  // The open session holding a channel, or null.
  const Session* sessionOnChannel(int channel) const;

  static std::vector<uint8_t> record(const rtp_event& event);
  // Queues an event record on the open session holding the channel; false
  // (nothing raised) when there is none.
  bool raiseEvent(int channel, const rtp_event& event);
  // A packet-detection event (type 1) with value and timeout.
  bool raisePacketDetection(int channel, uint32_t value, uint32_t timeout);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // "hangup <path> <file>": the driver hangs a session up. "timeslots
  // <path>": the channels open sessions hold, one line each, lowest first:
  // "<channel> file=<id> input=0|1 pd=0|1".
  std::vector<Command> commands() override;
  // The event record: type, value, timeout, six reserved: nine 32-bit words.
  std::vector<unsigned> recordFields() const override { return std::vector<unsigned>(9, 4); }
  // The daemon reads the record's words in host order.
  std::vector<uint8_t> fromBoardOrder(std::vector<uint8_t> record) const override { return hostWords(std::move(record)); }

 protected:
  int onOpen(OpenFile& file) override;
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  void onClose(OpenFile& file) override;

 private:
  Session* find(uint64_t file);
  const Session* holder(int channel) const;
  int freeChannel() const;
  void forget();

  std::map<uint64_t, Session> sessions_;
  int firstChannel_ = kDefaultFirstChannel;
  int capacity_ = kDefaultCapacity;
};

}  // namespace Sim

#endif
