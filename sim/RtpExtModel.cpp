/*
 * Models a device whose open files each carry a session with a queue of extension packets.
 * RTP_EXT_INIT has to come before RTP_EXT_ATTACH, which ties the session to an open RTP file.
 * Packets then enter through inject, pass the session's filter and wait until RTP_EXT_GET_INFO
 * describes the first and a read takes it. Code that changes a queue must also bring the session's
 * queued count up to date and call mark, which makes the descriptor readable while packets wait.
 */
#include "sim/RtpExtModel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/Hex.h"
#include "core/MuxTime.h"
#include "sim/Board.h"

namespace Sim {
namespace {

template <class T>
void keepRecord(Request& entry, const void* arg) {
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + sizeof(T));
}

std::string dotted(uint32_t addr) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a;
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The result stays in network byte order, as s_addr holds it, so it compares with a filter address
// and prints through dotted without conversion.
uint32_t address(const std::string& text) {
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) throw Refused("bad address '" + text + "'");
  return a.s_addr;
}

std::string hex4(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(v));
  return text;
}

uint64_t fileNumber(const std::string& w) { return static_cast<uint64_t>(number(w, "file", 0, 0x7FFFFFFFFFFFFFFFll)); }

int32_t int32(const std::string& w, const char* what) {
  return static_cast<int32_t>(number(w, what, -0x80000000ll, 0x7FFFFFFF));
}

}  // namespace

RtpExtModel::RtpExtModel() : DeviceModel(kPath) {}

// The "?" is also how knowsRequest tells an unknown request, so one missing here counts as
// unknown.
const char* RtpExtModel::name(unsigned long request) {
  switch (request) {
    case RtpExt::RTP_EXT_INIT:
      return "RTP_EXT_INIT";
    case RtpExt::RTP_EXT_ATTACH:
      return "RTP_EXT_ATTACH";
    case RtpExt::RTP_EXT_DETACH:
      return "RTP_EXT_DETACH";
    case RtpExt::RTP_EXT_GET_INFO:
      return "RTP_EXT_GET_INFO";
    case RtpExt::RTP_EXT_SET_FILTER:
      return "RTP_EXT_SET_FILTER";
    case RtpExt::RTP_EXT_RESET_FILTER:
      return "RTP_EXT_RESET_FILTER";
    default:
      return "?";
  }
}

std::string RtpExtModel::decode(const Request& r) {
  std::ostringstream os;
  os << name(r.number);
  rtp_ext_init_params init;
  rtp_ext_attach_session_params attach;
  rtp_ext_packet_info info;
  rtp_ext_filter filter;
  if (r.number == RtpExt::RTP_EXT_INIT && takeLeading(r.bytes, &init)) {
    os << " etype=" << hex4(init.etype) << " params=" << init.params[0] << ',' << init.params[1] << ','
       << init.params[2] << ',' << init.params[3];
  } else if (r.number == RtpExt::RTP_EXT_ATTACH && takeLeading(r.bytes, &attach)) {
    os << " fd=" << attach.fd_rtp << " pid=" << attach.pid_rtp;
  } else if (r.number == RtpExt::RTP_EXT_GET_INFO && takeLeading(r.bytes, &info)) {
    char ssrc[16];
    snprintf(ssrc, sizeof ssrc, "0x%08x", static_cast<unsigned>(info.ssrc));
    os << " ssrc=" << ssrc << " src=" << dotted(info.src_addr);
  } else if (r.number == RtpExt::RTP_EXT_SET_FILTER && takeLeading(r.bytes, &filter)) {
    os << " addr=" << dotted(filter.addr);
  }
  if (r.result == -1) os << " = -1 errno " << r.error;
  return os.str();
}

std::vector<RtpExtModel::Session> RtpExtModel::sessions() {
  std::vector<Session> out;
  for (auto& f : openFiles()) out.push_back(state(*f.second).session);
  return out;
}

const RtpExtModel::Session* RtpExtModel::session(uint64_t file) {
  OpenFile* f = findFile(file);
  return f ? &state(*f).session : nullptr;
}

const RtpExtModel::Session* RtpExtModel::sessionOnRtp(uint64_t rtpFile) {
  // 0 means no RTP file; it is also what a detached session holds.
  if (rtpFile == 0) return nullptr;
  for (auto& f : openFiles()) {
    const Session& s = state(*f.second).session;
    if (s.attached && s.rtpFile == rtpFile) return &s;
  }
  return nullptr;
}

// The order of the tests decides the answer: a live session first, then the filter, then room in
// the queue. A filtered packet or a full queue counts in dropped, a missing session does not. A
// filter of 0 lets any address through.
RtpExtModel::Delivery RtpExtModel::inject(uint64_t file, uint32_t addr, uint32_t ssrc,
                                          const std::vector<uint8_t>& bytes) {
  OpenFile* f = findFile(file);
  if (!f) return Delivery::NoSession;
  State& st = state(*f);
  Session& s = st.session;
  // Packets come with the RTP stream: none without a live RTP session.
  DeviceModel* rtp = board() ? board()->findModel(kRtpPath) : nullptr;
  // attached alone does not show that the RTP file is still open, so the file is looked up for
  // each packet.
  if (!s.attached || !rtp || !rtp->findFile(s.rtpFile)) return Delivery::NoSession;
  if (s.filter != 0 && addr != s.filter) {
    ++s.dropped;
    return Delivery::Filtered;
  }
  if (st.queue.size() >= kQueueLimit) {
    ++s.dropped;
    return Delivery::Full;
  }
  st.queue.push_back(Packet{addr, ssrc, bytes});
  s.queued = st.queue.size();
  // No descriptor is at hand, and none is needed: a packet just added can raise the mark but gives
  // no reason to drain it.
  mark(*f, -1);
  return Delivery::Queued;
}

std::vector<RtpExtModel::Written> RtpExtModel::writtenOn(uint64_t file) const {
  std::vector<Written> out;
  for (const Written& w : written_)
    if (w.file == file) out.push_back(w);
  return out;
}

void RtpExtModel::addForeign(int32_t fd, int32_t pid) {
  // Adding a known pair again changes nothing, so its rtpFile survives.
  if (!foreign(fd, pid)) foreign_.push_back(Foreign{fd, pid, 0});
}

const RtpExtModel::Foreign* RtpExtModel::foreign(int32_t fd, int32_t pid) const {
  for (const Foreign& f : foreign_)
    if (f.fd == fd && f.pid == pid) return &f;
  return nullptr;
}

// A descriptor number has meaning only within its process, so both must match. With descriptor 7
// of process 100 registered, descriptor 8 of process 100 gives EBADF and any descriptor of process
// 200 gives ESRCH. Attaching the same pair again replaces its rtpFile.
int RtpExtModel::attachRtp(uint64_t rtpFile, const rtp_attach_session_params& params) {
  bool process = false;
  for (Foreign& f : foreign_) {
    if (f.pid != params.pid_rtp) continue;
    process = true;
    if (f.fd == params.fd_rtp) {
      f.rtpFile = rtpFile;
      return 0;
    }
  }
  return process ? -EBADF : -ESRCH;
}

bool RtpExtModel::knowsRequest(unsigned long request) const { return std::strcmp(name(request), "?") != 0; }

std::string RtpExtModel::reading(const Request& r) const {
  return r.kind == RequestKind::Ioctl ? decode(r) : std::string();
}

std::string RtpExtModel::sessionText(const Session& s) {
  std::ostringstream os;
  if (s.initialised)
    os << "init=" << hex4(s.init.etype) << ',' << s.init.params[0] << ',' << s.init.params[1] << ',' << s.init.params[2]
       << ',' << s.init.params[3];
  else
    os << "init=-";
  os << " attached=" << (s.attached ? 1 : 0);
  if (s.attached) os << " fd=" << s.attach.fd_rtp << " pid=" << s.attach.pid_rtp << " rtp=" << s.rtpFile;
  os << " filter=" << dotted(s.filter) << " queued=" << s.queued << " dropped=" << s.dropped;
  return os.str();
}

std::vector<Property> RtpExtModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"session", 0, 1, nullptr, [this](const Words& a) {
                   const Session* s = session(fileNumber(a[0]));
                   if (!s) throw Refused("no session " + a[0]);
                   return sessionText(*s);
                 }});
  out.push_back({"session-on-rtp", 0, 1, nullptr, [this](const Words& a) {
                   const Session* s = sessionOnRtp(fileNumber(a[0]));
                   if (!s) throw Refused("no session on " + a[0]);
                   return std::to_string(s->file);
                 }});
  out.push_back({"quiet", 2, 1,
                 [this](const Words& a) {
                   OpenFile* f = findFile(fileNumber(a[0]));
                   if (!f) throw Refused("no session " + a[0]);
                   state(*f).quiet = flag(a[1]);
                   // Turning quiet off raises the mark for packets already waiting. Turning it on
                   // leaves a raised mark in place until a call that brings a descriptor.
                   mark(*f, -1);
                 },
                 [this](const Words& a) {
                   OpenFile* f = findFile(fileNumber(a[0]));
                   if (!f) throw Refused("no session " + a[0]);
                   return std::string(state(*f).quiet ? "on" : "off");
                 }});
  out.push_back({"written", 0, 1, nullptr, [this](const Words& a) {
                   const uint64_t file = fileNumber(a[0]);
                   refuseLongAnswer(stampedHexSize(written_, [&](const Written& w) { return w.file == file; }),
                                    "written on session " + a[0]);
                   std::string text;
                   for (const Written& w : writtenOn(file))
                     text += (text.empty() ? "" : " ") + std::to_string(w.when) + ":" + ext::hexOf(w.bytes);
                   return text;
                 }});
  out.push_back({"foreign", 2, 2, [this](const Words& a) { addForeign(int32(a[0], "fd"), int32(a[1], "pid")); },
                 [this](const Words& a) {
                   const Foreign* f = foreign(int32(a[0], "fd"), int32(a[1], "pid"));
                   if (!f) throw Refused("no session " + a[0] + " of " + a[1]);
                   return "rtp=" + std::to_string(f->rtpFile);
                 }});
  return out;
}

std::vector<Command> RtpExtModel::commands() {
  std::vector<Command> out{hangUpCommand()};
  out.push_back(
      {"packet", 4, "packet <path> <file> <addr> <ssrc> <hex>", "takes no extension packets", [this](const Words& a) {
         uint32_t ssrc = static_cast<uint32_t>(number(a[2], "ssrc", 0, 0xFFFFFFFFll));
         std::vector<uint8_t> bytes = hexBytes(a[3]);
         switch (inject(fileNumber(a[0]), address(a[1]), ssrc, bytes)) {
           case Delivery::Queued:
             return std::vector<std::string>{"queued"};
           case Delivery::Filtered:
             return std::vector<std::string>{"filtered"};
           case Delivery::Full:
             return std::vector<std::string>{"full"};
           case Delivery::NoSession:
             break;
         }
         throw Refused("no attached session " + a[0]);
       }});
  return out;
}

int RtpExtModel::onOpen(OpenFile& file) {
  file.state = std::make_unique<State>();
  state(file).session.file = file.id;
  return 0;
}

// RTP_EXT_DETACH and RTP_EXT_RESET_FILTER use no argument, so they fall to the default without a
// null test. For the others null is refused here, as onIoctl uses arg unchecked.
int RtpExtModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  switch (request) {
    case RtpExt::RTP_EXT_INIT:
      if (!arg) return -EFAULT;
      keepRecord<rtp_ext_init_params>(entry, arg);
      return 0;
    case RtpExt::RTP_EXT_ATTACH:
      if (!arg) return -EFAULT;
      keepRecord<rtp_ext_attach_session_params>(entry, arg);
      return 0;
    case RtpExt::RTP_EXT_SET_FILTER:
      if (!arg) return -EFAULT;
      keepRecord<rtp_ext_filter>(entry, arg);
      return 0;
    case RtpExt::RTP_EXT_GET_INFO:
      // The record is filled in; the log shows the answer.
      return arg ? 0 : -EFAULT;
    default:
      return 0;
  }
}

int RtpExtModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) {
  State& st = state(file);
  Session& s = st.session;
  switch (request) {
    case RtpExt::RTP_EXT_INIT:
      // May be repeated, even while attached: it replaces the parameters and leaves the rest of
      // the session alone.
      std::memcpy(&s.init, arg, sizeof s.init);
      s.initialised = true;
      return 0;
    case RtpExt::RTP_EXT_ATTACH: {
      rtp_ext_attach_session_params p;
      std::memcpy(&p, arg, sizeof p);
      // The tests come before the first change, so a failed attach leaves the session as it was.
      if (!s.initialised) return -EINVAL;
      if (s.attached) return -EBUSY;
      uint64_t rtp = rtpFileOf(p.fd_rtp);
      if (rtp == 0) return -EBADF;
      s.attach = p;
      s.rtpFile = rtp;
      s.attached = true;
      return 0;
    }
    case RtpExt::RTP_EXT_DETACH:
      if (!s.attached) return -EINVAL;
      // Waiting packets are discarded without counting as dropped. The parameters and the filter
      // stay, so the file can attach again without another RTP_EXT_INIT. The queue has to be empty
      // before mark is called, or the mark would stay raised.
      s.attached = false;
      s.rtpFile = 0;
      st.queue.clear();
      s.queued = 0;
      mark(file, requestFd());
      return 0;
    case RtpExt::RTP_EXT_GET_INFO: {
      if (st.queue.empty()) return -EAGAIN;
      // The packet stays in the queue for the read that takes its bytes, so asking twice describes
      // the same packet.
      const Packet& head = st.queue.front();
      rtp_ext_packet_info info{head.ssrc, head.addr, 0};
      std::memcpy(arg, &info, sizeof info);
      // Kept here and not in onRecord, because the answer exists only now; a call that ends in
      // EAGAIN does not get this far.
      keepRecord<rtp_ext_packet_info>(entry, &info);
      return 0;
    }
    case RtpExt::RTP_EXT_SET_FILTER: {
      rtp_ext_filter f;
      std::memcpy(&f, arg, sizeof f);
      s.filter = f.addr;
      // The new filter also applies to packets already queued and may empty the queue, so mark
      // must follow. Resetting the filter removes nothing and needs neither step.
      applyFilter(file);
      mark(file, requestFd());
      return 0;
    }
    case RtpExt::RTP_EXT_RESET_FILTER:
      s.filter = 0;
      return 0;
    default:
      return -ENOTTY;
  }
}

// Writing needs RTP_EXT_INIT but no attachment; without one the record carries 0 as its RTP file.
ssize_t RtpExtModel::onWrite(OpenFile& file, const uint8_t* data, size_t len) {
  const Session& s = state(file).session;
  if (!s.initialised) return -EINVAL;
  written_.push_back(
      Written{Mux::milliseconds(), file.id, s.attached ? s.rtpFile : 0, std::vector<uint8_t>(data, data + len)});
  bound(written_);
  return static_cast<ssize_t>(len);
}

ssize_t RtpExtModel::onRead(OpenFile& file, int fd, void* buf, size_t len) {
  State& st = state(file);
  if (st.queue.empty()) {
    // The queue was emptied while the mark stayed raised. Its byte is drained here, or the base
    // class read below could hand it out as data.
    if (st.marked) {
      mark(file, fd);
      return -EAGAIN;
    }
    // A raw record a test raised on the file, if any.
    return DeviceModel::onRead(file, fd, buf, len);
  }
  // Moved out before the pop, which destroys the queue's own packet. mark judges by the queue as
  // it stands, so it has to come after the pop.
  Packet head = std::move(st.queue.front());
  st.queue.pop_front();
  st.session.queued = st.queue.size();
  mark(file, fd);
  // As a datagram read: what does not fit is lost.
  size_t n = std::min(len, head.bytes.size());
  // A packet of 100 octets read into a buffer of 60 returns 60; the other 40 left the queue with
  // it.
  if (n) std::memcpy(buf, head.bytes.data(), n);
  return static_cast<ssize_t>(n);
}

// One raised byte stands for the whole queue: with three packets waiting, the first two reads
// leave it and the third drains it. st.marked remembers the byte so that it is not raised twice.
// With a negative fd there is nothing to drain from, and the byte stays for a later call.
void RtpExtModel::mark(OpenFile& file, int fd) {
  State& st = state(file);
  const bool ready = !st.queue.empty() && !st.quiet;
  if (ready && !st.marked) {
    raise(file, std::vector<uint8_t>{1});
    st.marked = true;
  } else if (!ready && st.marked && fd >= 0) {
    uint8_t b;
    ssize_t n;
    // MSG_DONTWAIT keeps a missing byte from blocking the caller. Only EINTR is retried; after
    // another failure the mark is cleared all the same.
    do n = ::recv(fd, &b, sizeof b, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    st.marked = false;
  }
}

// Five packets queued with two from the filter's address leave two and add 3 to dropped. Calling
// mark is left to the caller, which knows the descriptor.
void RtpExtModel::applyFilter(OpenFile& file) {
  State& st = state(file);
  Session& s = st.session;
  if (s.filter == 0) return;
  const size_t before = st.queue.size();
  st.queue.erase(std::remove_if(st.queue.begin(), st.queue.end(), [&](const Packet& p) { return p.addr != s.filter; }),
                 st.queue.end());
  s.dropped += before - st.queue.size();
  s.queued = st.queue.size();
}

// 0 stands for each way to fail: no board, a descriptor the board does not know, or a file of
// another device. RTP_EXT_ATTACH turns it into EBADF.
uint64_t RtpExtModel::rtpFileOf(int fd) {
  if (!board()) return 0;
  std::pair<DeviceModel*, OpenFile*> found = board()->lookup(fd);
  if (!found.first || found.first->path() != kRtpPath) return 0;
  return found.second->id;
}

}  // namespace Sim
