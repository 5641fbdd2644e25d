// RtpExtModel: the board's radio-extension driver "/dev/rtp_ext". Each open
// file is one extension session. RTP_EXT_INIT stores the dialect's record;
// RTP_EXT_ATTACH joins the "/dev/rtp" session that the record names by
// descriptor number, looked up at request time in the caller's descriptor
// table (the board's), so a descriptor that is closed, or that is no
// "/dev/rtp" descriptor, fails with EBADF, and a number handed out again
// joins whatever session holds it now; RTP_EXT_DETACH leaves it.
//
// Extension packets arriving with the RTP stream are injected by tests with
// their source address and SSRC and queued on the session; RTP_EXT_GET_INFO
// tells the SSRC and source of the head packet, one read returns one packet
// (EAGAIN at once when none is queued), and the descriptor polls readable
// exactly while packets are queued. RTP_EXT_SET_FILTER keeps only the
// packets of one source address: those of other sources already queued are
// dropped, and so are those that arrive later; address 0, like
// RTP_EXT_RESET_FILTER, delivers every source again. Every write is one
// packet into the outgoing stream, kept with its time. A test may keep a
// session quiet: its descriptor does not poll readable while packets wait
// (a driver slow to wake its reader); requests and reads work as ever.
//
// Extension sessions of other processes (a "/dev/rtp" session joins one with
// RTP_ATTACH_SESSION, naming it by descriptor and process id) are registered
// by tests; attachRtp() is what the "/dev/rtp" model calls for that request.
#ifndef MOLVANE_SIM_RTPEXTMODEL_H
#define MOLVANE_SIM_RTPEXTMODEL_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hardware/RtpExtDevice.h"
#include "sim/DeviceModel.h"

namespace Sim {

class RtpExtModel : public DeviceModel {
 public:
  static constexpr const char* kPath = RtpExt::kDevice;
  // The device whose descriptors RTP_EXT_ATTACH names.
  static constexpr const char* kRtpPath = "/dev/rtp";
  // Packets queued on one session beyond this are dropped.
  static constexpr size_t kQueueLimit = 512;

  // One extension session (an open file).
  struct Session {
    uint64_t file = 0;  // OpenFile::id
    bool initialised = false;
    rtp_ext_init_params init{};  // the last RTP_EXT_INIT record
    bool attached = false;
    rtp_ext_attach_session_params attach{};  // the last RTP_EXT_ATTACH record
    uint64_t rtpFile = 0;                    // the "/dev/rtp" open file joined; 0 when none
    uint32_t filter = 0;                     // source address delivered (network order); 0: all
    size_t queued = 0;                       // packets waiting to be read
    uint64_t dropped = 0;                    // packets the filter or the queue bound dropped
  };

  // A packet the daemon wrote.
  struct Written {
    uint32_t when = 0;     // Mux::milliseconds()
    uint64_t file = 0;     // the extension session
    uint64_t rtpFile = 0;  // the RTP session it was attached to; 0: none
    std::vector<uint8_t> bytes;
  };

  // An extension session of another process.
  struct Foreign {
    int32_t fd = -1;
    int32_t pid = -1;
    uint64_t rtpFile = 0;  // the "/dev/rtp" open file attached to it; 0: none
  };

  enum class Delivery { Queued, Filtered, Full, NoSession };

  RtpExtModel();

  // The name of a request number ("RTP_EXT_ATTACH"), "?" for others.
  static const char* name(unsigned long request);
  // One logged ioctl as text, e.g. "RTP_EXT_INIT etype=0x0167
  // params=1,123,10,1", "RTP_EXT_ATTACH fd=7 pid=-1", "RTP_EXT_GET_INFO
  // ssrc=0x01020304 src=10.0.0.2", "RTP_EXT_SET_FILTER addr=10.0.0.2".
  static std::string decode(const Request& r);

  // The open sessions, oldest first.
  std::vector<Session> sessions();
  // The open session of an open file, or null.
  const Session* session(uint64_t file);
  // The open session attached to a "/dev/rtp" open file, or null.
  const Session* sessionOnRtp(uint64_t rtpFile);

  // An extension packet from the source (IPv4 address in network order)
  // and SSRC arrives on the session of open file `file`; a session that is
  // not attached to an RTP session gets none (NoSession).
  Delivery inject(uint64_t file, uint32_t addr, uint32_t ssrc, const std::vector<uint8_t>& bytes);

  // Every packet written since construction or clearWritten(), oldest first
  // (the newest, within the request log's bound).
  const std::vector<Written>& written() const { return written_; }
  // The packets written on one session, oldest first.
  std::vector<Written> writtenOn(uint64_t file) const;
  void clearWritten() { written_.clear(); }

  // Registers an extension session of process pid with descriptor fd.
  void addForeign(int32_t fd, int32_t pid);
  const Foreign* foreign(int32_t fd, int32_t pid) const;
  // RTP_ATTACH_SESSION on "/dev/rtp" open file rtpFile: joins it to the
  // named session of another process. 0, or -ESRCH when no session of
  // that process is registered, -EBADF when the process has none with
  // that descriptor.
  int attachRtp(uint64_t rtpFile, const rtp_attach_session_params& params);

  bool knowsRequest(unsigned long request) const override;
  std::string reading(const Request& r) const override;
  // Control socket: "session <file>" (get: one line as sessionText),
  // "session-on-rtp <rtpfile>" (get: the extension file), "written <file>"
  // (get: "<ms>:<hex>" a packet, blank-separated; refused past
  // kAnswerTextLimit), "quiet" (set: <file>
  // on|off, taking effect with the next packet queued or read; get:
  // <file>), "foreign" (set: <fd>
  // <pid> registers one; get: <fd> <pid> gives "rtp=<file>").
  std::vector<Property> properties() override;
  // "packet <path> <file> <addr> <ssrc> <hex>": one injected packet;
  // data: queued, filtered or full. And "hangup <path> <file>".
  std::vector<Command> commands() override;

  // "init=0x0167,1,123,10,1 attached=1 fd=7 pid=-1 rtp=12 filter=0.0.0.0
  // queued=0 dropped=0" ("init=-" before RTP_EXT_INIT, "attached=0" with
  // nothing after it when not attached).
  static std::string sessionText(const Session& s);

 protected:
  int onOpen(OpenFile& file) override;
  int onRecord(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  int onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) override;
  ssize_t onWrite(OpenFile& file, const uint8_t* data, size_t len) override;
  ssize_t onRead(OpenFile& file, int fd, void* buf, size_t len) override;

 private:
  struct Packet {
    uint32_t addr;
    uint32_t ssrc;
    std::vector<uint8_t> bytes;
  };
  struct State : FileState {
    Session session;
    std::deque<Packet> queue;
    // A one-byte record sits on the daemon's end while packets are queued,
    // so poll() reports it readable exactly then.
    bool marked = false;
    // Kept from polling readable (a test's).
    bool quiet = false;
  };
  static State& state(OpenFile& file) { return static_cast<State&>(*file.state); }
  // Raises or takes back the readiness mark after the queue changed; fd is
  // a descriptor of the file to take it back through (-1: none at hand).
  void mark(OpenFile& file, int fd);
  // Drops the queued packets the filter refuses.
  void applyFilter(OpenFile& file);
  // The "/dev/rtp" open file descriptor fd of the caller reaches; 0 when fd
  // is not open or not a "/dev/rtp" descriptor.
  uint64_t rtpFileOf(int fd);

  std::vector<Written> written_;
  std::vector<Foreign> foreign_;
};

}  // namespace Sim

#endif
