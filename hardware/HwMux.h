// HwMux: the board's time-division switch. One process-wide object owns a
// descriptor of "/dev/hal" and makes a TDM output carry a source channel,
// send a constant byte or go quiet, and reads the byte seen on a channel.
// Every hardware connection between two slots ends here.
//
// Channel numbers (plain int, -1 = none) are the board's one numbering:
//   E1 trunk t, timeslot s      32*t + s            0..127
//   BRI port p, B channel c     4*p + c             0..31
//   shared bus b, channel c     8192 + 128*b + c    8192..10239
//   extension-board channel n   8192 + n
//   echo slot on bus b, ch. c   32*b + c
//   HDLC, mixer, RTP, modem, MCC, T.38: what their driver hands out.
// The 2048 shared-bus outputs 8192..10239 are tracked: the switch remembers
// what each carries as the driver took it (a refused request leaves the
// record as it was) and keeps re-disabling those switched off, a few at a
// time from a Dpc.
//
// The switch opens the device on first use and keeps it for the life of the
// process; when the open fails, every later operation tries again.
//
// The switch remembers the source of every output it connected, so that an
// output a slot lets go (its slot destroyed, its channel given back) is not
// left fed: one the driver will neither idle nor switch off is kept in a
// list that the refresh works through until the output is idle or off.
// Meanwhile the channel that fed it (or that it fed) is not given back to
// its driver, which could hand it to another slot: the switch holds a
// duplicate of its descriptor until the last such output is idle or off,
// and for a channel given back by a request rather than a close, runs the
// give-back request on that duplicate only then. A channel no driver hands
// out (a mixer timeslot) is not taken by a new slot while the switch still
// retries an output of it (retrying).
//
// A channel let go may still be named by a link another slot stands on (a
// slot may name any channel as its own): the slots tell the switch which
// (SetStanding). Release leaves such an output as it is, and the channel
// stays held until that link goes.
//
// hardware/SlotResources.md tables what each slot holds of the board against
// the ways it lets go.
#ifndef MOLVANE_HARDWARE_HWMUX_H
#define MOLVANE_HARDWARE_HWMUX_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/Dpc.h"
#include "core/DriverFd.h"

class HwMux {
 public:
  static constexpr int kFirstTracked = 8192;
  static constexpr int kTracked = 2048;
  static constexpr int kRefreshPerRun = 128;
  // Map entries besides a source's low 16 bits.
  static constexpr uint16_t kConstant = 0xFFFE;  // sends a constant byte
  static constexpr uint16_t kOff = 0xFFFF;       // switched off
  static constexpr unsigned char kIdleByte = 0xD5;

  // The one switch, built (and the device opened) on first use.
  static HwMux& instance();

  // Tests may build a switch of their own; the daemon uses instance().
  HwMux();
  ~HwMux();
  HwMux(const HwMux&) = delete;
  HwMux& operator=(const HwMux&) = delete;

  // True when "/dev/hal" is open, opening it (and switching every tracked
  // output off) if it is not.
  bool IsOpened();
  // Output dst carries channel src.
  bool Connect(int src, int dst);
  // Output dst sends the idle byte 0xD5; when the driver refuses that, it is
  // switched off instead. False when neither worked: dst still carries what
  // it carried.
  bool Disconnect(int dst);
  // Output dst switched off.
  bool Disable(int dst);
  // Output ch sends byte.
  bool Write(int ch, unsigned char byte);
  // The byte seen on ch, 0..255; 255 when closed, ch < 0 or on failure.
  int Read(int ch);
  // The source channel output dst carries as this switch connected it; -1
  // when it is idle, off, never connected, or dst < 0.
  int source(int dst) const;
  // Output dst is let go for good: when it still carries a source (its
  // disconnect was refused), the refresh retries it until it is idle or off,
  // with one line now and one when it is done. A Connect to dst ends that.
  void Abandon(int dst);
  // Gives a channel back to its driver by a request on a descriptor of the
  // device that handed it out.
  using GiveBack = std::function<void(int fd)>;
  // Whether a live link stands on output out so that it must stay as it is
  // while channel ch is let go: for out == ch, any link receiving on it;
  // else a link that feeds out from ch. One rule for every switch, told by
  // the slots; none stands while none is told.
  using Standing = std::function<bool(int out, int ch)>;
  static void SetStanding(Standing standing) { standingRule() = std::move(standing); }
  static bool standing(int out, int ch) {
    Standing const& rule = standingRule();
    return rule && out >= 0 && rule(out, ch);
  }
  // Channel ch is let go for good: every output it still feeds goes idle (or
  // off) and its own output is switched off, each abandoned when refused,
  // but for the outputs a link stands on (standing). fd, when valid, is the
  // channel's descriptor, held as Hold does.
  void Release(int ch, int fd = -1, GiveBack giveBack = nullptr);
  // fd, a descriptor of channel ch, is about to be closed: while an output
  // is still fed from ch, or ch's own output is fed, the switch keeps a
  // duplicate of it and closes that once every one is idle or off. With
  // giveBack, fd is the descriptor that gives ch back: giveBack runs on it
  // now when nothing is fed, else on the duplicate just before its close.
  void Hold(int ch, int fd, GiveBack giveBack = nullptr);
  // The channel ch whose descriptor the switch holds.
  bool holds(int ch) const { return held_.count(ch) != 0; }
  // An output the refresh still retries is ch or is fed from ch.
  bool retrying(int ch) const;
  // Re-disables tracked output kFirstTracked + index if it is switched off.
  void RefreshChannel(int index);
  // One refresh step: the abandoned outputs, then the next kRefreshPerRun
  // map entries.
  void OnDPC();
  // Does nothing.
  void Reset();
  // Log prefix: "hwMux: ".
  void PutHeader(std::ostream& os) const;

  // For tests and status output.
  int descriptor() const { return fd_.get(); }
  uint16_t mapEntry(int index) const { return map_[index]; }
  uint32_t refreshIndex() const { return refreshIndex_; }
  std::set<int> const& abandoned() const { return abandoned_; }
  const Dpc& dpc() const { return dpc_; }
  // Tests that count requests pause the refresh with it.
  Dpc& dpc() { return dpc_; }

 private:
  static bool tracked(int ch) { return ch >= kFirstTracked && ch < kFirstTracked + kTracked; }
  // The map entry of a tracked output dst, once the driver took the change.
  void record(int dst, uint16_t entry);
  // The output carries nothing from a source any longer.
  void settled(int dst);
  // An output is fed from ch or ch's own output is fed.
  bool feeds(int ch) const;
  // Closes the descriptor held for ch once ch feeds nothing.
  void letGo(int ch);
  // One quiet try of an abandoned output: the idle byte, else off.
  bool retry(int dst);

  DriverFd fd_;
  uint16_t map_[kTracked];
  uint32_t refreshIndex_ = 0;
  // Output -> source of every output connected and not since idled or off.
  std::unordered_map<int, int> sources_;
  // Outputs let go while still fed, in the refresh's care.
  std::set<int> abandoned_;
  // A duplicate held while its channel feeds an output or is fed, and what
  // gives the channel back on it.
  struct Held {
    DriverFd fd;
    GiveBack giveBack;
  };
  std::unordered_map<int, std::vector<Held>> held_;
  static Standing& standingRule();
  Dpc dpc_;
};

#endif
