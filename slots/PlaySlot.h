// Players: voice slots that feed their transparent channel, sources only.
//
// PlaySlotGeneric holds the channel. PlaySlotNetwork connects to a TCP peer
// when it first becomes a source, sends the peer the stream id (4 bytes,
// big-endian) and plays what the peer sends until the peer closes.
// PlaySlotFile plays its prompt files from "/usr/local/voice/" in order,
// `repeat` times (0 or less: until destroyed), skipping the files it
// cannot open and the names that are no plain file name (with a log line).
// Either reports its end with "transmitter" inactive and "abort" 0, and
// then stays, silent, until destroyed.
#ifndef MOLVANE_SLOTS_PLAYSLOT_H
#define MOLVANE_SLOTS_PLAYSLOT_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/ASync.h"
#include "core/Dpc.h"
#include "core/Event.h"
#include "slots/VoiceSlot.h"

class PlaySlotGeneric : public VoiceSlot {
 public:
  // Keeps a duplicate of fd, an allocated transparent channel.
  explicit PlaySlotGeneric(DriverFd const& fd);
  // A line still fed from the channel keeps it from the driver.
  ~PlaySlotGeneric() override;

  // The factory forgets the slot; destroyed at once.
  bool IBeforeDestroy() override;
  int IGetTransmitChannel() override { return channel_; }
  const char* GetName() const override { return "player"; }

  // "player[513]: ".
  void PutHeader(std::ostream& os) const;

 protected:
  int channel_ = -1;
  Fd fd_;
};

class PlaySlotNetwork : public PlaySlotGeneric {
 public:
  enum State { idle = 0, connecting = 1, playing = 2, ended = 3 };

  PlaySlotNetwork(DriverFd const& fd, std::string address, uint32_t id);

  // Connects on the first request only; false when the address is refused
  // at once (the end already reported).
  bool IOnOutputStream() override;

  int state() const { return state_; }
  std::string const& address() const { return address_; }

 private:
  void OnConnect(ASync::Connect::Status::Type status, Fd socket);
  void OnPlayComplete(ASync::Copy::Status::Type status);
  void Release();

  std::string address_;
  uint32_t id_;
  int state_ = idle;
  std::unique_ptr<ASync::Copy> copy_;
  std::unique_ptr<ASync::Connect> connect_;
};

class PlaySlotFile : public PlaySlotGeneric {
 public:
  PlaySlotFile(DriverFd const& fd, std::vector<std::string> names, int repeat);
  ~PlaySlotFile() override;

  // Starts playing on the first request; false (and "abort" 0 on the next
  // pass) when the list plays nothing.
  bool IOnOutputStream() override;

  int repeat() const { return repeat_; }
  bool started() const { return started_; }
  bool playing() const { return copy_ != nullptr; }

 private:
  enum class Next { playing, end, failed };

  // From the first phrase.
  Next restart();
  // Starts the next phrase that opens. Phrases that end inside the start
  // (empty files) are passed over here, so nothing recurses.
  Next next_phrase();
  void OnPlayComplete(ASync::Copy::Status::Type status);
  // After a phrase: the next one, a new round, or the end.
  void Advance();
  void Release();
  void delayed_abort();

  std::unique_ptr<ASync::Copy> copy_;
  Fd file_;
  int repeat_;
  bool started_ = false;
  bool ended_ = false;
  Dpc abort_;
  std::vector<std::string> names_;
  size_t position_ = 0;
  // Bytes played since the list was last started from its first phrase.
  uint64_t played_ = 0;
  // Set while a copy starts: its end is taken by next_phrase.
  bool starting_ = false;
  int endedInStart_ = -1;
};

#endif
