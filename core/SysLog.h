// The process's own system logger client and the stream buffers that feed it.
//
// `syslogManager` formats each message in the logger's line format
// ("<pri>Mmm dd hh:mm:ss ident: text" and a zero byte), queues the messages of
// one flush in a batch and sends the batch to "/dev/log" with one sendmsg()
// call, so the lines of one flush leave in one datagram. The send never
// waits for the logger: a batch it cannot take now waits in a bounded
// backlog, which goes out in order, before any later batch, as soon as the
// socket takes more (the event loop watches the socket for writing while
// the backlog holds anything; each later send tries it first as well).
// Only a batch the backlog cannot hold is lost. A send that fails for any
// other reason closes the socket, and the next message connects again.
// Every message lost is counted, and the next send that goes through is
// followed by one line with the count. At the end of the process, when no
// loop sends the backlog any more, finish() gives the logger a bounded time
// to take what waits. The stream buffers cut what a
// std::ostream writes into lines, one message a line; daemon mode installs
// ManagedSysLogStreamBuf objects on the standard streams.
//
// `syslogManager` is constant-initialised and trivially destructible: it can
// be used by any static object's constructor or destructor. One thread only.
#ifndef MOLVANE_CORE_SYSLOG_H
#define MOLVANE_CORE_SYSLOG_H

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstdarg>
#include <cstddef>
#include <streambuf>

class EventHandler;

class SysLogManager {
 public:
  // Option bits, as the platform's logging interface numbers them.
  enum : int {
    kOptPid = 1,      // add "[pid]" after the ident
    kOptConsole = 2,  // write to the console when the logger can't be reached
    kOptNow = 8,      // open the socket at once
    kOptStderr = 32,  // copy each message to descriptor 2
  };
  static constexpr int kMessageSize = 1024;     // message buffer
  static constexpr int kBatchSize = 16384;      // batch buffer
  static constexpr int kBatchMessages = 256;    // sent at once when reached
  static constexpr unsigned kBatchBytes = 12288;  // sent at once when exceeded
  static constexpr int kLostPriority = 27;        // daemon.err: the line with the count of lost messages
  // The backlog of batches the socket could not take yet: at most this many
  // bytes (a few hundred lines) in at most this many batches.
  static constexpr unsigned kBacklogBytes = 32768;
  static constexpr int kBacklogBatches = 256;
  // How long an ending process gives the logger to take what waits.
  static constexpr unsigned kFinishMs = 1000;

  constexpr SysLogManager() = default;
  SysLogManager(const SysLogManager&) = delete;
  SysLogManager& operator=(const SysLogManager&) = delete;

  // ident (copied; null keeps the current one), options, facility (kept when
  // 0 or not a facility code), then connects.
  void openlog(const char* ident, int options, int facility);
  // Closes the connection, resets ident and socket type, drops the batch;
  // ends finishing.
  void closelog();
  // Formats one message and queues it; the batch goes out early when full.
  void syslog(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Sends the queued batch in one call that never waits, after the backlog
  // (which goes first); what sendmsg returned, 0 when empty or when the
  // batch joined the backlog, -1 when the send failed (the connection is
  // closed then, the batch lost and counted). When the backlog cannot hold
  // a batch the logger does not take now, the batch is lost and counted. On
  // a stream socket the rest of a batch cut by a short send waits in the
  // backlog, so the logger never sees a message cut. The first send that
  // goes through with the backlog empty is followed by one message
  // "SysLogManager: <n> messages lost"; the standard streams' failed state
  // is cleared then.
  int sendmsg();
  // Sends what the backlog holds, in order, as far as the socket takes it
  // without waiting (the event loop calls it when the socket is writable).
  void sendBacklog();
  // The process ends and no loop will send the backlog any more: sends the
  // queued batch and the backlog, waiting for the socket to take them until
  // ms after the first call; every later send waits within the same bound.
  // What the logger has not taken by then stays unsent. A logger that cannot
  // be reached from then on is tried once, not for every message (the rest
  // are counted lost). Detaches the loop's
  // watch, so call it while the loop still exists.
  void finish(unsigned ms);
  // Bit s allows severity s; 0 leaves the mask as it is. Returns the old mask.
  int setlogmask(int mask);

  int descriptor() const { return fd_; }
  bool connected() const { return connected_; }
  int socketType() const { return type_; }
  const char* ident() const { return ident_; }
  int options() const { return options_; }
  int facility() const { return facility_; }
  int queuedMessages() const { return count_; }
  unsigned queuedBytes() const { return batchLength_; }
  // Batches and bytes waiting in the backlog.
  int backlogBatches() const { return pending_; }
  unsigned backlogBytes() const { return backlogLength_; }
  // Messages lost since the last send that went through.
  unsigned lostMessages() const { return lost_; }
  // Counts messages lost before they reached the client (a writer's pipe
  // was full); said with the next count.
  void countLost(unsigned messages) { lost_ += messages; }

 private:
  // The connection procedure; once finishing, after one that failed,
  // nothing more is tried.
  void connectLog(int options);
  void tryConnect(int options);
  void closeConnection();
  // Builds a message in the message buffer; returns its length, and in text
  // where the text after the time stamp starts.
  unsigned vformat(int priority, const char* format, va_list args, unsigned& text);
  unsigned format(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Queues the message buffer's first n bytes; <0 when an early send failed.
  int queue(unsigned n);
  // One send of the batch (the backlog being empty), empties it: what the
  // socket did not take joins the backlog.
  int sendBatch();
  // Whether errno says the socket cannot take more now.
  static bool tryAgain();
  // The batch from byte `sent` on joins the backlog (or is lost and
  // counted when the backlog cannot hold it); the batch is emptied.
  void keepUnsent(size_t sent);
  // A send failed for good: batch and backlog are lost and counted, the
  // connection closed.
  void fail();
  // After a datagram found the logger's queue full (see retarget in .cpp).
  void retarget();
  // Watches the socket for writing from the loop while the backlog holds
  // anything; once finishing, sends it at once (drain).
  void watch();
  // Waits for the socket to take the batch and the backlog, up to finishEnd_.
  void drain();
  // After a send went through with the backlog empty: the count, if any,
  // and the standard streams may write again.
  void wentThrough();
  // Queues and sends the count of lost messages.
  void reportLost();
  void writeConsole(const char* text);

  int type_ = SOCK_DGRAM;
  int fd_ = -1;
  bool connected_ = false;
  int options_ = 0;
  // Inline, so the object needs no destructor; a message never shows more
  // than kMessageSize - 2 characters of it anyway.
  char ident_[kMessageSize - 1] = "syslog-ovra";
  int facility_ = 8;  // user
  int mask_ = 255;
  sockaddr_un address_{};
  char message_[kMessageSize]{};
  char batch_[kBatchSize]{};
  unsigned batchLength_ = 0;
  msghdr header_{};
  iovec vectors_[kBatchMessages]{};
  int count_ = 0;
  unsigned lost_ = 0;
  // The backlog: batches back to back, the first one's first `headSent_`
  // bytes already sent (on a stream).
  struct Pending {
    unsigned bytes;
    unsigned messages;
  };
  char backlog_[kBacklogBytes]{};
  unsigned backlogLength_ = 0;
  Pending batches_[kBacklogBatches]{};
  int pending_ = 0;
  unsigned headSent_ = 0;
  bool waited_ = false;  // a send had to leave something for later
  bool finishing_ = false;  // finish() ran: no loop sends the backlog
  bool draining_ = false;
  bool gaveUp_ = false;  // finishing, a connection failed: no more tries
  long long finishEnd_ = 0;  // when finishing ends, CLOCK_MONOTONIC ms
  // The loop's watch of the socket: made on first use and never destroyed,
  // so that it outlives the loop's lists whatever the order of static ends.
  EventHandler* writer_ = nullptr;
};

extern SysLogManager syslogManager;

// Cuts written text into lines and logs each through the platform's syslog().
// Owns its put area; the last byte of the area is kept for a zero byte.
class SysLogStreamBuf : public std::streambuf {
 public:
  // facility: a facility code (24 daemon); severity 0..7.
  SysLogStreamBuf(int facility, int severity);
  ~SysLogStreamBuf() override;
  SysLogStreamBuf(const SysLogStreamBuf&) = delete;
  SysLogStreamBuf& operator=(const SysLogStreamBuf&) = delete;

  int priority() const { return priority_; }

 protected:
  // Takes ownership of a buffer from new[]; sizes below 2 are ignored.
  std::streambuf* setbuf(char_type* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

  using LogLine = void (*)(int priority, const char* line);
  // Logs each pending line through log and empties the put area (text
  // without a line feed waits unless the area is full); returns how many.
  int cutLines(LogLine log);

 private:
  int priority_;
  char* buffer_ = nullptr;
};

// The form daemon mode uses: lines go to syslogManager, and every sync that
// logged anything sends the batch.
class ManagedSysLogStreamBuf : public SysLogStreamBuf {
 public:
  static constexpr int kBufferSize = 16384;

  ManagedSysLogStreamBuf(int facility, int severity);

 protected:
  int sync() override;
};

#endif
