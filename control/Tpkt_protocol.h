// Tpkt_protocol: the framing layer of a control link's stack, above the
// stream layer. It cuts the received byte stream into TPKT frames (version 3,
// reserved 0, 16-bit big-endian length including the 4 header bytes) and
// hands each payload up in arrival order; it frames outgoing payloads in the
// 4 bytes of head room reserved when the packet was prepared.
//
// Bad bytes never stop the link: they are skipped, and so is a frame that
// finds no packet block left to gather it in. A run of bad bytes (or of
// frames too small, or of frames without a block) gets its first line, then
// a count at most once a second while it lasts, and a closing count when a
// good frame starts or the link ends. A frame left incomplete is dropped
// 3000 ms after the last read that added to it.
//
// Whatever waits in the layer (the partial frame, the frames of a read left
// for a later turn, their timers) goes when the link ends, from above or by
// an error from below, before the end is passed on.
//
// A link to a peer outside the board (an SNMP agent) holds the block of a
// frame that a read leaves incomplete against a share of the pool
// (hold_incomplete_frames); a frame whose bytes all came in the read takes
// its block as before, since it is handed up before the read is served. When
// the share gives such a frame's claim to a newer frame, the rest of it is
// skipped.
//
// The frames of one read take a bounded share of a loop pass: once a turn
// (a read, or a resumption) has handed up share_frames frames or run for
// share_us, the rest of the read waits in the layer, the layer below is
// told to hold its reading, and a later pass goes on with it (a 1-ms timer,
// not a socket event, brings it back), in order and nothing dropped. The
// bytes that wait are kept outside the packet pool, so that links waiting
// for their turn hold no block; each turn copies them into a block it holds
// while it runs. All links together take one share of frames a pass, by
// turns (PassShare::frames(), core/PassShare.h): a read or a resumption
// whose turn has not come, or comes when that share is spent, waits the
// same way.
#ifndef MOLVANE_CONTROL_TPKT_PROTOCOL_H
#define MOLVANE_CONTROL_TPKT_PROTOCOL_H

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "core/LineBudget.h"
#include "core/Packet.h"
#include "core/PassShare.h"
#include "core/Protocol.h"
#include "core/Timer.h"

class Tpkt_protocol : public Protocol, private Packet_share::Holder {
 public:
  enum State : int {
    idle = 0,           // expects the version byte 3
    wait_reserved = 1,  // expects 0
    length_1 = 2,       // first length byte
    length_2 = 3,       // second length byte
    body = 4,           // payload bytes
    ignore = 5          // skips a payload that does not fit a packet or the pool
  };

  static constexpr unsigned header_size = 4;
  static constexpr uint8_t version = 3;
  // The most a 16-bit length (header included) can describe.
  static constexpr unsigned max_payload = 0xFFFF - header_size;
  static constexpr unsigned timeout_ms = 3000;
  // A turn's share: frames handed up, microseconds spent.
  static constexpr unsigned share_frames = 64;
  static constexpr uint32_t share_us = 20000;

  Tpkt_protocol();
  ~Tpkt_protocol() override;

  void local_prepare_head(Packet& p) override;  // 4 bytes
  void local_prepare_tail(Packet& p) override;  // 0 bytes
  // reset() only; activation ends here.
  void local_activate() override;
  // reset(), then a success "TPKT deactivated" that goes on down.
  void local_deactivate() override;
  // The link ends (from above, or an error from below that passes on up):
  // reset(), and the runs of bad input end too.
  void on_deactivate(Smart_pointer<Internal_protocol_status> status) override;
  // Puts the header in front of the payload and sends it down. A payload
  // over max_payload is refused with a line on the error stream and not
  // sent; a packet without 4 bytes of head room is copied into one that has.
  void message(Packet& p) override;
  // Takes the bytes of one read; complete frames go up in order, as many
  // as the turn's share allows, the rest in later passes.
  void receive(Packet& p) override;
  // Told true when bytes wait in the layer (the layer below should stop
  // reading), false once they have all been taken up.
  void on_hold(std::function<void(bool)> hold) { hold_ = std::move(hold); }
  // Bytes of earlier reads waiting for their turn.
  bool holding() const { return heldFrom_ < held_.size(); }

  // From now on a frame left incomplete by a read holds its block against
  // share; one the share refuses is skipped to its end, with the line
  // "TPKT <holder>: frame of N bytes dropped: ..." (one a second, then a
  // count). Null: blocks as the pool gives them (the controller link).
  void hold_incomplete_frames(Packet_share* share, const std::string& holder);

  // The incomplete-frame time-out.
  void on_timeout(Timer* t);

  // Per-state handlers; each takes bytes from the front of p.
  void receive_idle(Packet& p);
  void receive_wait_r(Packet& p);
  void receive_len_1(Packet& p);
  void receive_len_2(Packet& p);
  void receive_body(Packet& p);
  void receive_ignore(Packet& p);
  void next_state(State s) { state_ = s; }

  // Cancels the timer, drops the partial frame and what waits, state idle.
  void reset();

  State state() const { return state_; }
  uint32_t expected() const { return expected_; }
  const Packet& frame() const { return frame_; }
  bool timer_pending() const { return timer_.is_set(); }
  const Protocol_name_str& protocol_name() const { return protocolName_; }
  // Log prefix: the protocol name and a space, "TPKT ".
  void PutHeader(std::ostream& os) const;

 private:
  Protocol_name_str protocolName_{"TPKT"};
  uint32_t expected_ = 0;
  Timer timer_;
  State state_ = idle;
  Packet frame_;
  // The share an incomplete frame's block counts against, and the claim of
  // the frame being gathered.
  Packet_share* share_ = nullptr;
  std::string holder_;
  Packet_share::Claim claim_;

  // Hands the completed frame up; the layer is idle by then.
  void deliver();
  // The share takes back the claim of the frame being gathered: the frame
  // is dropped and the rest of it skipped.
  void give_back() override;

  // How a turn with one packet ended.
  enum class Taken { all, held, stopped };
  // Runs the handlers over p within the turn's share; when held, what the
  // share left stays in p.
  Taken take(Packet& p);
  bool shareSpent() const;
  // What waits is taken up by a later pass: the incomplete-frame time-out
  // stops and the layer below is told to hold its reading.
  void wait();
  // The next pass's turn with what waits.
  void on_resume(Timer*);
  void setHeld(bool held);

  // Bytes waiting for their turn: held_ from heldFrom_ on.
  std::string held_;
  size_t heldFrom_ = 0;
  Timer resume_;
  std::function<void(bool)> hold_;
  bool holdTold_ = false;
  // The link's place in the links' share of a pass.
  PassShare::Member turn_;
  unsigned turnFrames_ = 0;
  uint32_t turnStart_ = 0;
  // A good frame starts or the link ends: the closing counts.
  void EndBadRuns();

  // Bad version or reserved bytes, weighed in bytes skipped; frame starts
  // whose length is below the header's.
  LineBudget badBytes_;
  LineBudget tooSmall_;
  // Frames the share refused; frames whose claim it took back; frames the
  // pool had no block for.
  LineBudget refused_;
  LineBudget takenBack_;
  LineBudget noBlock_;

  // The receive() calls in progress: reset() and the destructor stop them, so
  // that no byte of a dropped connection is read on and a layer deleted from
  // above is not touched again.
  struct Receiving;
  Receiving* receiving_ = nullptr;
};

#endif
