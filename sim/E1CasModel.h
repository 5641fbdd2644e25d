// E1CasModel: the channel-associated signalling driver "/dev/e1-cas" of the
// board's four E1 trunks. CAS is opened on a trunk, then on its timeslots
// (1 to 31 but 16, which carries the signalling multiframe); an open timeslot
// has the four bits it transmits and the four bits the line brings in. A
// change of the received bits of an open timeslot is reported to every open
// file as a 12-byte cas_channel record. Closing the open file that opened a
// trunk closes that trunk and its timeslots.
//
// Every request stays in the request log with its record as the daemon passed
// it (a by-value trunk as four big-endian bytes); calls() decodes the log.
#ifndef MOLVANE_SIM_E1CASMODEL_H
#define MOLVANE_SIM_E1CASMODEL_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class E1CasModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/e1-cas";
  static constexpr int kTrunks = 4;
  static constexpr int kTimeslots = 32;

  // One decoded ioctl of the log.
  enum class Op { OpenTrunk, CloseTrunk, Set, Get, ChannelOpen, ChannelClose, Other };
  struct Call {
    Op op = Op::Other;
    int64_t trunk = -1;     // -1 when the record was not taken
    int64_t timeslot = -1;  // channel requests only
    int rx = -1;            // the bits as passed in (channel requests only)
    int tx = -1;
    long result = 0;
    int error = 0;
    bool operator==(const Call& o) const {
      return op == o.op && trunk == o.trunk && timeslot == o.timeslot && rx == o.rx && tx == o.tx &&
             result == o.result && error == o.error;
    }
  };
  static Call decode(const Request& r);
  std::vector<Call> calls() const;
  // Shorthands for expected calls (result 0, no error).
  static Call openTrunk(int trunk) { return {Op::OpenTrunk, trunk, -1, -1, -1, 0, 0}; }
  static Call closeTrunk(int trunk) { return {Op::CloseTrunk, trunk, -1, -1, -1, 0, 0}; }
  static Call set(int trunk, int ts, int tx) { return {Op::Set, trunk, ts, 0, tx, 0, 0}; }
  static Call get(int trunk, int ts) { return {Op::Get, trunk, ts, 0, 0, 0, 0}; }
  static Call channelOpen(int trunk, int ts, int tx) { return {Op::ChannelOpen, trunk, ts, 0, tx, 0, 0}; }
  static Call channelClose(int trunk, int ts) { return {Op::ChannelClose, trunk, ts, 0, 0, 0, 0}; }

  E1CasModel();

  bool trunkOpen(int trunk) const { return trunks_[trunk].open; }
  bool channelOpen(int trunk, int ts) const { return channels_[trunk][ts].open; }
  uint8_t txBits(int trunk, int ts) const { return channels_[trunk][ts].tx; }
  uint8_t rxBits(int trunk, int ts) const { return channels_[trunk][ts].rx; }

  // The line brings new bits in on a timeslot; reported when it is open and
  // the bits changed. Returns whether a record was raised.
  bool setReceived(int trunk, int ts, uint8_t bits);
  // The driver hangs every open file up (DeviceModel::hangUpFile).
  void hangUp();

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "rx-bits <trunk> <ts>" 0..15 (raises the change when
  // open); "tx-bits <trunk> <ts>" (get).
  std::vector<Property> properties() override;
  // "hangup <path>".
  std::vector<Command> commands() override;
  // The event record: trunk, timeslot (32-bit), rx, tx bits, two pad octets.
  std::vector<unsigned> recordFields() const override { return {4, 4, 1, 1, 2}; }

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  void onClose(OpenFile& file) override;

 private:
  struct Trunk {
    bool open = false;
    uint64_t owner = 0;  // the open file that opened it
  };
  struct Channel {
    bool open = false;
    uint8_t rx = 0;
    uint8_t tx = 0;
  };
  static bool validTimeslot(uint32_t ts) { return ts >= 1 && ts < kTimeslots && ts != 16; }
  void dropTrunk(int trunk);

  Trunk trunks_[kTrunks];
  Channel channels_[kTrunks][kTimeslots];
};

// "openTrunk(1)", "channelOpen(1, 5, tx 15)", "get(1, 5) = -1 errno 22".
std::ostream& operator<<(std::ostream& os, const E1CasModel::Call& c);

}  // namespace Sim

#endif
