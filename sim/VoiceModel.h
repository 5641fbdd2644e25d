// VoiceModel: the board's codec driver "/dev/voice". One board state behind
// every open file: the number of free voice channels of each codec class,
// which VOICE_FREE_CHANNELS returns as the request's result (0 for a class
// never set). A negative count makes the request for that class fail with
// the errno -count, as a driver that refuses the class.
//
// The counts are set by tests in-process, and from the sim control socket
// as the property "counts": five words, the counts of classes 4, 2, 1, 8 and
// 0x41 in that order ("10 20 30 40 50"; decimal or 0x-prefixed, a negative
// count -errno). The control socket reads the log decoded (decode()).
//
// VOICE_VERSION fills the 20-byte version record with the version text
// (zero-padded; default "sim-voice 1.0"), the property "version".
#ifndef MOLVANE_SIM_VOICEMODEL_H
#define MOLVANE_SIM_VOICEMODEL_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/DeviceModel.h"

namespace Sim {

class VoiceModel : public DeviceModel {
 public:
  static constexpr const char* kPath = "/dev/voice";
  // The classes the daemon counts, in the order it asks for them.
  static const std::vector<uint32_t>& classes();

  VoiceModel();

  void setCount(uint32_t codecClass, int count) { counts_[codecClass] = count; }
  // Replaces every count (classes left out read 0).
  void setCounts(const std::map<uint32_t, int>& counts) { counts_ = counts; }
  int count(uint32_t codecClass) const;

  // At most 20 bytes are kept.
  void setVersion(const std::string& text) { version_ = text.substr(0, 20); }
  const std::string& version() const { return version_; }

  // The classes asked for, oldest first, from the request log.
  std::vector<uint32_t> asked() const;
  // "VOICE_FREE_CHANNELS class=4 = 10"; "" for another request.
  static std::string decode(const Request& r);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "counts" <g729> <g723> <g711> <g711mcc> <universal>;
  // "version" <text>.
  std::vector<Property> properties() override;

 protected:
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;

 private:
  std::map<uint32_t, int> counts_;
  std::string version_ = "sim-voice 1.0";
};

}  // namespace Sim

#endif
