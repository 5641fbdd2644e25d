// StrmProtocol: the bottom layer of a control link's stack, over one connected
// stream socket. Going up, each readable event becomes one Packet holding what
// one receive call returned, with no framing of its own; with no packet block
// left to read into, the connection is dropped as on a read error (bytes left
// unread would keep the socket readable, and skipping them would break the
// framing above). Going down, a packet is written whole and synchronously,
// giving up after 1000 ms (the watchdog is fed while it waits); or, on a
// stream told to queue its writes, never waiting: what the socket cannot take
// at once waits in a bounded backlog that the loop sends as the socket takes
// it, each packet again within 1000 ms of reaching the head of the backlog.
// Every socket failure closes the socket and becomes an error status that
// climbs to the owner of the stack.
#ifndef MOLVANE_CONTROL_STRMPROTOCOL_H
#define MOLVANE_CONTROL_STRMPROTOCOL_H

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>

#include "core/Event.h"
#include "core/Measure.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "core/Timer.h"

// Process-wide: when on, the destructor logs its entry. Nothing sets it.
extern bool strm_protocol_debug;

class StrmProtocol : public Protocol {
 public:
  // How long a write may wait for the peer, from its first attempt.
  static constexpr uint32_t write_timeout_ms = 1000;

  using PollFunction = int (*)(pollfd*, nfds_t, int);

  // Detached.
  StrmProtocol();
  // Detached, then attach(fd).
  explicit StrmProtocol(const Fd& fd);
  ~StrmProtocol() override;

  // Text name, failed-write count and debug switch cleared, Event bound.
  void init();
  // release(), then keeps a duplicate of fd; does not start watching.
  void attach(const Fd& fd);
  // The same with a plain descriptor, which stays the caller's.
  void attach(int fd);
  // Stops watching and closes the descriptor; nothing when detached.
  void release();
  bool attached() const { return static_cast<bool>(fd_); }

  // Socket statistics, one system call each (-1 when it fails).
  int32_t sendbuf_space() const;  // SO_SNDBUF
  int32_t recvbuf_space() const;  // SO_RCVBUF
  int32_t inq_space() const;      // FIONREAD
  int32_t outq_space() const;     // TIOCOUTQ
  // TIOCOUTQ when it reports free space, else SO_SNDBUF - TIOCOUTQ.
  int32_t free_space() const;

  // Writes that never wait, for a peer the loop must not wait for (0, the
  // default: each write waits up to write_timeout_ms). What the socket
  // cannot take at once joins a backlog of at most backlogLimit bytes, sent
  // in order as the socket takes it; the packet at its head must be taken
  // within write_timeout_ms of reaching it ("write timeout"), and a packet
  // the backlog cannot hold is a "write backlog full"; either drops the link
  // with what the backlog held. Stays set across attach and release.
  void queue_writes(size_t backlogLimit) { backlogLimit_ = backlogLimit; }
  size_t backlog_limit() const { return backlogLimit_; }
  // Bytes waiting in the backlog (a packet partly written counts whole).
  size_t backlog_bytes() const { return backlogBytes_; }

  // Readiness of the socket: error, hang-up, the backlog's turn, one read.
  void on_event(int fd, short revents);

  // While held the socket is not read (the layer above still has bytes of
  // an earlier read to hand up); the backlog is still sent. Stays set
  // across attach and release until lifted.
  void hold_reading(bool held);
  bool reading_held() const { return held_; }

  // The layer adds no header or trailer; reserving 0 takes a pool block for
  // a null packet.
  void local_prepare_head(Packet& p) override;
  void local_prepare_tail(Packet& p) override;
  // "fd not attached" when detached; else watches for reading, then up.
  void local_activate() override;
  // release(), then a success "success".
  void local_deactivate() override;
  // Writes the payload whole, or queues what the socket did not take; a
  // failure or time-out drops the link.
  void message(Packet& p) override;

  // "SockStream[" + service name + "]: "
  void PutHeader(std::ostream& os) const;

  void service_name(const std::string& name) { serviceName_ = name; }
  const std::string& service_name() const { return serviceName_; }

  void debug(bool on) { debug_ = on; }
  bool debug() const { return debug_; }

  // Write time-outs and write errors since construction.
  uint32_t failed_writes() const { return failedWrites_; }
  const Measure& read_measure() const { return readMeasure_; }
  const Measure& write_measure() const { return writeMeasure_; }

  const std::string& text_name() const { return textName_; }
  const Protocol_name_str& protocol_name() const { return protocolName_; }
  const Fd& descriptor() const { return fd_; }
  const Event& event() const { return event_; }
  bool outq_reports_free() const { return outqFree_; }

  // Replaces the poll() a blocked write waits in (tests); nullptr restores
  // it. Returns the previous one.
  static PollFunction setWritePoll(PollFunction f);

 private:
  // release(), then an error status with text climbs the stack.
  void on_error(const std::string& text);
  void read_once();
  // The write that never waits: what the socket does not take joins the
  // backlog (after anything already in it).
  void queue_write(const Packet& p);
  // Sends from the backlog what the socket takes; false when that failed
  // and dropped the link (touch nothing then).
  bool send_backlog();
  // The head of the backlog had its time.
  void on_backlog_timer(Timer*);
  // The failures of a write: the line, the count, the error status.
  void write_error(int err);
  void write_timeout();
  // Watches the socket for what it waits for now: reading unless held,
  // writing while the backlog holds something.
  void watch();
  // ", sendbuf=.. , recvbuf=.. , free=.. , inq=.. , outq=.."
  void put_statistics(std::ostream& os) const;

  std::string textName_;
  Protocol_name_str protocolName_{"StrmProtocol"};
  Fd fd_;
  bool outqFree_ = false;
  bool debug_ = false;
  std::string serviceName_;
  Event event_;
  Measure readMeasure_;
  Measure writeMeasure_;
  uint32_t failedWrites_ = 0;
  size_t backlogLimit_ = 0;
  std::deque<std::string> backlog_;
  size_t backlogBytes_ = 0;
  size_t headSent_ = 0;      // bytes of the head packet taken
  uint32_t headSince_ = 0;   // when the head packet reached the head
  Timer backlogTimer_;
  bool held_ = false;
};

#endif
