/*
 * Answers the ioctls of a simulated RTP driver from one session record for each open file, stored
 * under the file's id. onRecord refuses unknown requests and copies the argument into the log
 * entry, while onIoctl changes the session: it has to be begun before a channel is added, and
 * needs a channel before input is switched or packet detection enabled. Closing only marks the
 * record as ended, so tests can still read it until forget() drops it. Events travel the other
 * way, from a channel number through the open session holding it to the file they are queued on.
 */
#include "sim/RtpModel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>

#include <cstring>
#include <sstream>

#include "sim/Board.h"
#include "sim/RtpExtModel.h"

namespace Sim {
namespace {

// The value goes in without a byte swap because s_addr is itself in network order: the bytes 10,
// 0, 0, 2 in memory print as 10.0.0.2.
std::string dotted(uint32_t networkOrder) {
  in_addr a;
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

RtpModel::RtpModel() : DeviceModel(kPath) {}

const char* RtpModel::name(unsigned long request) {
  switch (request) {
    case Rtp::RTP_BEGIN_SESSION: return "RTP_BEGIN_SESSION";
    case Rtp::RTP_ADD_CHANNEL: return "RTP_ADD_CHANNEL";
    case Rtp::RTP_END_3: return "RTP_END_3";
    case Rtp::RTP_INPUT_ON: return "RTP_INPUT_ON";
    case Rtp::RTP_INPUT_OFF: return "RTP_INPUT_OFF";
    case Rtp::RTP_END_10: return "RTP_END_10";
    case Rtp::RTP_END_11: return "RTP_END_11";
    case Rtp::RTP_PD_ENABLE: return "RTP_PD_ENABLE";
    case Rtp::RTP_PD_DISABLE: return "RTP_PD_DISABLE";
    case Rtp::RTP_ATTACH_SESSION: return "RTP_ATTACH_SESSION";
    default: return "?";
  }
}

// Works from the logged bytes alone. When take() refuses them, none of the later branches matches
// the request number either, so the text is just the name and the result.
std::string RtpModel::decode(const Request& r) {
  std::ostringstream os;
  os << name(r.number);
  rtp_connection_params p;
  rtp_channel_info c;
  Rtp::PacketDetection pd;
  uint32_t word;
  rtp_attach_session_params a;
  if (r.number == Rtp::RTP_BEGIN_SESSION && take(r.bytes, &p)) {
    // std::hex stays in force on the stream, so std::dec has to follow tos; otherwise errno 16 of
    // a refused begin would print as 10.
    os << " remote=" << dotted(p.remote_ip) << ':' << p.remote_port << " local=" << dotted(p.local_ip) << ':'
       << p.local_port << " rx_pt=" << p.rx_pt << " tx_pt=" << p.tx_pt << " pf=" << p.packet_factor
       << " vad=" << unsigned(p.vad) << " crate=" << unsigned(p.crate) << " ssrc=" << p.ssrc << " ttl=" << p.ttl
       << " tos=0x" << std::hex << p.tos << std::dec;
  } else if (r.number == Rtp::RTP_ADD_CHANNEL && take(r.bytes, &c)) {
    os << " tdm=" << c.tdm << " dev_no=" << c.dev_no << " chn=" << c.chn;
  } else if (r.number == Rtp::RTP_PD_ENABLE && take(r.bytes, &pd)) {
    os << " timeout=" << pd.words[2];
  } else if (r.number == Rtp::RTP_PD_DISABLE && take(r.bytes, &word)) {
    os << ' ' << word;
  } else if (r.number == Rtp::RTP_ATTACH_SESSION && take(r.bytes, &a)) {
    os << " fd=" << a.fd_rtp << " pid=" << a.pid_rtp;
  }
  // Successful requests show no result, except RTP_ADD_CHANNEL, whose result is always written
  // out.
  if (r.result == -1)
    os << " = -1 errno " << r.error;
  else if (r.number == Rtp::RTP_ADD_CHANNEL)
    os << " = " << r.result;
  return os.str();
}

std::vector<RtpModel::Session> RtpModel::sessions() const {
  std::vector<Session> out;
  for (const auto& s : sessions_) out.push_back(s.second);
  return out;
}

const RtpModel::Session* RtpModel::session(uint64_t file) const {
  auto it = sessions_.find(file);
  return it == sessions_.end() ? nullptr : &it->second;
}

RtpModel::Session* RtpModel::find(uint64_t file) {
  auto it = sessions_.find(file);
  return it == sessions_.end() ? nullptr : &it->second;
}

const RtpModel::Session* RtpModel::sessionOnChannel(int channel) const { return holder(channel); }

// Sessions without a channel carry -1, so the guard keeps a negative argument from matching one of
// them. Ended sessions keep their channel number but are passed over here, which is what frees the
// channel on close.
const RtpModel::Session* RtpModel::holder(int channel) const {
  if (channel < 0) return nullptr;
  for (const auto& s : sessions_)
    if (s.second.open && s.second.channel == channel) return &s.second;
  return nullptr;
}

// Scans upwards from firstChannel_: with the defaults the range is 256 to 383, and with 256 and
// 258 held the answer is 257. Returns -1 when every channel of the range is held.
int RtpModel::freeChannel() const {
  for (int c = firstChannel_; c < firstChannel_ + capacity_; ++c)
    if (!holder(c)) return c;
  return -1;
}

std::vector<uint8_t> RtpModel::record(const rtp_event& event) {
  std::vector<uint8_t> bytes(sizeof event);
  std::memcpy(bytes.data(), &event, sizeof event);
  return bytes;
}

// The session leads back to its open file by id, and the record is queued there; false also covers
// a session whose file findFile() no longer finds.
bool RtpModel::raiseEvent(int channel, const rtp_event& event) {
  const Session* s = sessionOnChannel(channel);
  OpenFile* file = s ? findFile(s->file) : nullptr;
  if (!file) return false;
  raise(*file, record(event));
  return true;
}

bool RtpModel::raisePacketDetection(int channel, uint32_t value, uint32_t timeout) {
  // The braces zero the whole record, so the reserved words go out as 0.
  rtp_event event{};
  event.type = Rtp::kEventPacketDetection;
  event.value = value;
  event.timeout = timeout;
  return raiseEvent(channel, event);
}

int RtpModel::onOpen(OpenFile& file) {
  Session s;
  s.file = file.id;
  s.flags = file.flags;
  sessions_[file.id] = s;
  // Trimming happens only here, so more than kKeptSessions ended sessions can pile up between two
  // opens. The session just added is open and cannot be dropped. A pointer from session() to an
  // ended session may dangle after this call.
  forget();
  return 0;
}

void RtpModel::onClose(OpenFile& file) {
  if (Session* s = find(file.id)) s->open = false;
}

// Ended sessions beyond the bound go, oldest first (ids grow with time).
void RtpModel::forget() {
  size_t ended = 0;
  for (const auto& s : sessions_) ended += s.second.open ? 0 : 1;
  // The map is ordered by id, so the walk meets the oldest first: with 258 ended sessions it
  // erases the two lowest ended ids and stops. Open sessions are stepped over and not counted.
  for (auto it = sessions_.begin(); it != sessions_.end() && ended > kKeptSessions;) {
    if (it->second.open) {
      ++it;
      continue;
    }
    it = sessions_.erase(it);
    --ended;
  }
}

// Rests on name(), so a request must be listed there to be accepted; one that onIoctl() has no
// case for then lands in the session's ends.
bool RtpModel::knowsRequest(unsigned long request) const { return std::strcmp(name(request), "?") != 0; }

std::string RtpModel::reading(const Request& r) const { return r.kind == RequestKind::Ioctl ? decode(r) : ""; }

std::vector<Command> RtpModel::commands() {
  return {hangUpCommand(), {"timeslots", 0, "timeslots <path>", "keeps no timeslots", [this](const Words&) {
                              // sessions_ is ordered by file id, so the lines are gathered in a
                              // map keyed by channel to come out lowest channel first.
                              std::map<int, std::string> held;
                              for (const auto& s : sessions_)
                                if (s.second.open && s.second.channel >= 0)
                                  held[s.second.channel] = "file=" + std::to_string(s.first) +
                                                           " input=" + (s.second.inputOn ? "1" : "0") +
                                                           " pd=" + (s.second.pdOn ? "1" : "0");
                              std::vector<std::string> lines;
                              for (const auto& h : held) lines.push_back(std::to_string(h.first) + ' ' + h.second);
                              return lines;
                            }}};
}

int RtpModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (!knowsRequest(request)) return -ENOTTY;
  size_t size = Rtp::requestSize(request);
  if (size) {
    if (!arg) return -EFAULT;
    const uint8_t* p = static_cast<const uint8_t*>(arg);
    // The log needs its own copy because RTP_ADD_CHANNEL writes the chosen channel back into the
    // caller's record.
    entry.bytes.assign(p, p + size);
  }
  return 0;
}

// The cases copy from arg without a null check and so depend on onRecord() having refused a null
// argument with EFAULT.
int RtpModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request&) {
  Session* s = find(file.id);
  if (!s) return -EBADF;
  switch (request) {
    case Rtp::RTP_BEGIN_SESSION:
      // One session an open file.
      if (s->begun) return -EBUSY;
      std::memcpy(&s->params, arg, sizeof s->params);
      s->begun = true;
      return 0;
    case Rtp::RTP_ADD_CHANNEL: {
      rtp_channel_info info;
      std::memcpy(&info, arg, sizeof info);
      // Stored ahead of the checks, so tests can read the record even of a refused request, and
      // with tdm as the caller passed it.
      s->added = info;
      if (!s->begun) return -EINVAL;
      if (s->channel >= 0) return -EBUSY;
      int channel = info.tdm;
      // Any negative number asks for a free channel. A given number is checked only against the
      // open sessions, not against the range freeChannel() searches.
      if (channel < 0) {
        channel = freeChannel();
        if (channel < 0) return -ENOSPC;
      } else if (holder(channel)) {
        return -EBUSY;
      }
      s->channel = channel;
      // The caller learns its channel from the record, not from the return value, which is 0:
      // tdm=-1 comes back as 256 on an empty board with the defaults.
      info.tdm = channel;
      std::memcpy(arg, &info, sizeof info);
      return 0;
    }
    case Rtp::RTP_INPUT_ON:
    case Rtp::RTP_INPUT_OFF:
      if (s->channel < 0) return -EINVAL;
      s->inputOn = request == Rtp::RTP_INPUT_ON;
      return 0;
    case Rtp::RTP_PD_ENABLE: {
      if (s->channel < 0) return -EINVAL;
      Rtp::PacketDetection pd;
      std::memcpy(&pd, arg, sizeof pd);
      s->pdOn = true;
      s->pdTimeout = pd.words[2];
      return 0;
    }
    case Rtp::RTP_PD_DISABLE:
      // Needs no channel, unlike enabling, and leaves pdTimeout at its last value.
      s->pdOn = false;
      return 0;
    case Rtp::RTP_ATTACH_SESSION: {
      // Joins an extension session of another process, which the
      // radio-extension model keeps.
      rtp_attach_session_params p;
      std::memcpy(&p, arg, sizeof p);
      // Looked up at each request; without a board or an extension model the request fails with
      // ENODEV. file.id is what the extension session remembers as its rtpFile.
      auto* ext = board() ? dynamic_cast<RtpExtModel*>(board()->findModel(RtpExtModel::kPath)) : nullptr;
      return ext ? ext->attachRtp(file.id, p) : -ENODEV;
    }
    default:  // the requests of the end of a session
      s->ends.push_back(request);
      return 0;
  }
}

}  // namespace Sim
