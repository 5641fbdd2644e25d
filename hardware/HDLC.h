// HDLC: one channel of the board's multi-channel HDLC controller
// ("/dev/mcc/ctl"), joined through the TDM switch to a line timeslot of an
// E1 or BRI trunk. It hands each received frame to its client (HDLC::Notify)
// and sends the client's frames (GenericHDLC). A read or write on the
// channel's descriptor carries one whole frame, without flags and FCS.
//
// The owner (a signalling-link or HDLC-link slot) sets trunk, timeslot, the
// line channels, link type, log, id and its client, then calls activate().
// Everything runs in the event loop; client callbacks come from on_event,
// and a client may delete the channel inside any of them. A received frame
// that meets an empty packet pool, on the read or anywhere on its way up, is
// dropped with a log line. A channel reads one frame a pass, in turns with
// the other driver readers (PassShare::records(), core/PassShare.h).
//
// A write the driver refuses (other than EAGAIN), or takes only in part, is
// not sent: the channel rests (WriteRetry), then reports ready again so that
// the client offers the frame anew; writes failing for a second close the
// channel like a read error (Cause::WriteError).
//
// A channel that closes (deactivate, a read error, activate again, or the
// channel's destruction) goes back to the driver, which may hand its number
// to another slot: the switch connections made for it are undone first (the
// line it fed goes idle, its own output off; see HwMux::Release). A channel
// that another slot's standing link names as an output is not switched.
#ifndef MOLVANE_HARDWARE_HDLC_H
#define MOLVANE_HARDWARE_HDLC_H

#include <sys/types.h>

#include <cstdint>
#include <ostream>

#include "core/Event.h"
#include "core/Liveness.h"
#include "core/Packet.h"
#include "core/PassShare.h"
#include "core/ReadPace.h"
#include "core/WriteRetry.h"

namespace LGCP {
class HdlcLinkInfo;
}

// Reads one frame off a controller channel's descriptor into scratch room
// and drops it: what a reader does that finds no packet block left, so that
// the frame does not keep the descriptor readable. Returns what the read did.
ssize_t DropMccFrame(int fd);

// A frame transmitter: an HDLC channel, or a slot standing in for one.
class GenericHDLC {
 public:
  virtual ~GenericHDLC();
  // Sends one frame; false when it was not sent.
  virtual bool hdlc_transmit(Packet& p) = 0;
  virtual bool is_open() const = 0;
  // The controller takes frames now.
  virtual bool is_ready() const = 0;
};

class HDLC : public GenericHDLC {
 public:
  // The client's side of a channel.
  class Notify {
   public:
    struct Cause {
      enum Type { ReadError = 0, WriteError = 1 };
    };
    virtual ~Notify();
    virtual void on_hdlc_receive(Packet& p) = 0;
    // The channel was closed after a failure.
    virtual void on_hdlc_error(Cause::Type cause) = 0;
    // The channel takes frames again.
    virtual void on_hdlc_ready() = 0;
  };

  // Link types.
  enum { LinkSS7 = 0, LinkData = 1, LinkBRI = 2 };

  HDLC();
  ~HDLC() override;
  HDLC(const HDLC&) = delete;
  HDLC& operator=(const HDLC&) = delete;

  // (Re)opens the channel and switches it to the line (the paths to a line
  // channel of -1 are not asked for); false (with an error line) when the
  // device or the switch refuses, the channel then given back with what the
  // switch made of it. The new channel is taken before the old one goes:
  // a channel refused (refusedChannel) leaves the old one open.
  bool activate();
  void deactivate();
  // Takes the channel the next activate opens, the open one left as it is:
  // false, as activate, when the driver or the check refuses it. The owner
  // may stop its link on the old channel in between; dropNext (and
  // deactivate) give the taken one back.
  bool takeNext();
  void dropNext();
  // The last activate was refused: the driver handed out a channel that a
  // link standing on the switch names as an output (HwMux::standing), or
  // the very line it would feed (given back unswitched); or the channel
  // open already is that line (kept as it is).
  bool refusedChannel() const { return refusedChannel_; }
  // The open channel's paths to the line made again where the switch lacks
  // them; false when the switch refuses one (the channel stays open).
  bool rejoin();

  bool hdlc_transmit(Packet& p) override;
  bool is_open() const override { return event_.descriptor().get() >= 0; }
  bool is_ready() const override { return ready_; }
  // The controller channel's TDM number while it is open; -1 when closed.
  int channel() const { return channel_; }

  // The client; null gives the null client, which drops every callback.
  void bind(Notify* client) { client_ = client ? client : nullClient(); }
  void unbind() { client_ = nullClient(); }
  Notify* client() const { return client_; }

  // Readiness of the descriptor (the event's handler "HDLC::OnEvent").
  void on_event(int fd, short revents);
  // Reads one frame and hands it to the client.
  void do_read();

  // The counters as the owner reports them to the controller.
  void link_info(LGCP::HdlcLinkInfo& info) const;

  // Log prefix: "hdlc [id/timeslot]: ".
  void PutHeader(std::ostream& os) const;

  // What the loop watches; its descriptor is the channel's.
  const Event& event() const { return event_; }

  // Set by the owner before activation.
  int trunk = 0;
  int timeslot = 0;
  int line_channel = -1;     // TDM channel of the line timeslot (receive side for BRI)
  int line_tx_channel = -1;  // TDM channel towards the line, BRI only
  int link_type = LinkSS7;
  uint32_t log = 0;  // the owner's log level
  uint32_t id = 0;   // the owner's identifier, in the log prefix and traces

  // Counters, reset by activate(); reported in this order as HdlcLinkInfo.
  uint32_t txSU = 0;        // frames sent
  uint32_t txDiscard = 0;   // frames given while the channel was closed
  uint32_t txError = 0;     // failed writes
  uint32_t txOverflow = 0;  // never counted here
  uint32_t rxSU = 0;        // frames received

 private:
  static Notify* nullClient();
  // Closes the channel without a word, undoing its switch connections.
  void release();
  // The rest after a refused write is over.
  void OnWriteRest(bool letGo);

  // Switches the channel to the line: the output the switch refused, -1
  // when none.
  int switchLine(int channel, bool onlyMissing);

  bool ready_ = false;
  bool refusedChannel_ = false;
  // The controller channel's TDM number while it is open; -1 when closed.
  int channel_ = -1;
  // The channel takeNext took for the next activate: its descriptor and
  // number; -1 when none.
  int nextFd_ = -1;
  int nextChannel_ = -1;
  Event event_;
  // Rests the channel while it reports readable with nothing to read.
  ReadPace pace_{event_};
  // The channel's place in the turns of the driver readers' share.
  PassShare::Member turn_;
  Notify* client_ = nullptr;
  WriteRetry writes_;
  // Changes whenever the channel opens, closes or blocks, so that on_event
  // knows the writable bit it holds is out of date after a client callback.
  uint32_t generation_ = 0;
  // Tells on_event whether a client callback deleted the channel.
  Liveness liveness_;
};

#endif
