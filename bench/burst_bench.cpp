// Bursts of legal input against the whole daemon: for each kind of
// controller command (every alternative of the command, and of the display
// command), for many SNMP agent links connecting at once, for the dial-up
// authentication socket and for a radio peer, a fresh molvane-sim gets the
// stored state that makes the burst dear, then thousands of commands in
// writes of up to 64 KiB (or the peer's input as fast as it is taken), and
// answers them all. Reported per burst: the daemon's own longest callbacks
// (the status dump's event, dpc and timer measures, microseconds), the
// longest time between two watchdog PINGs (the sim's log, milliseconds),
// the time from the burst's first write to its last answer, and how many
// commands got the command's normal answer (success, or for a command no
// service takes, the error cause it is answered with, as the row says). The
// loop is judged by the watchdog's longest gap over the burst (the sim's own
// record, wd_gap_ms; over kGapBoundMs sets wd_over_bound), the longest
// callbacks beside it.
// Nothing is measured when molvane-sim is not built.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asn1/CoderEnv.h"
#include "asn1/schema/LGCP.h"
#include "asn1/schema/MON.h"
#include "asn1/schema/VOZUZA.h"
#include "testing/AuthPeer.h"
#include "testing/Commands.h"
#include "testing/DaemonProcess.h"
#include "testing/LoopMeasure.h"
#include "testing/RadioCommands.h"
#include "testing/SnmpSet.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using Commands = std::vector<LGCP::Command>;

struct Figures {
  uint32_t eventUs = 0, dpcUs = 0, timerUs = 0, gapMs = 0;
};

// The watchdog's PINGs so far, by the sim's loop milliseconds.
std::vector<uint32_t> pings(DaemonProcess& daemon) {
  std::vector<uint32_t> out;
  for (std::string const& l : daemon.sim().command("log /dev/misc/gw-wd").lines) {
    size_t const t = l.find(" t=");
    if (t != std::string::npos && l.find("\"PING\"") != std::string::npos)
      out.push_back(static_cast<uint32_t>(std::strtoul(l.c_str() + t + 3, nullptr, 10)));
  }
  return out;
}

// The gap the board would reset for: the watchdog's second and a pass.
constexpr uint32_t kGapBoundMs = 1700;

// Taken once the watchdog had a PING after the burst, so that the gap
// around its end counts too; the gap is the sim's longest since the burst
// began (restarted then).
Figures figures(DaemonProcess& daemon) {
  Figures f;
  std::vector<uint32_t> const before = pings(daemon);
  systest::eventually([&] {
    std::vector<uint32_t> const now = pings(daemon);
    return !now.empty() && (before.empty() || now.back() != before.back());
  });
  systest::LoopMeasure const m = systest::loopMeasure(daemon);
  f.dpcUs = static_cast<uint32_t>(std::max(0L, m.dpcUs));
  f.eventUs = static_cast<uint32_t>(std::max(0L, m.eventUs));
  f.timerUs = static_cast<uint32_t>(std::max(0L, m.timerUs));
  auto const gap = daemon.sim().command("get /dev/misc/gw-wd longest-gap");
  if (gap.ok && gap.lines.size() == 1) f.gapMs = static_cast<uint32_t>(std::strtoul(gap.lines[0].c_str(), nullptr, 10));
  return f;
}

// Sends the commands (seq from first; command i to slot i % slots, to no
// slot when slots is 0), in writes of up to 64 KiB, and reads until every
// one is answered.
// counted counts the answers that were a success (cause < 0), or an error
// of that cause.
bool sendAll(ControllerClient& controller, Commands const& commands, long long first, size_t slots = 1000,
             size_t* counted = nullptr, int cause = -1) {
  std::string bytes;
  size_t answered = 0;
  auto drain = [&](int waitMs) {
    LGCP::Message m;
    while (controller.receive(m, waitMs)) {
      if (!m.get_pdu().get_response()) continue;
      ++answered;
      if (counted && (cause < 0 ? ControllerClient::isSuccess(m) : ControllerClient::errorCause(m) == cause))
        ++*counted;
    }
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string const frame = ControllerClient::frame(ControllerClient::encode(ControllerClient::command(
        commands[i], first + static_cast<long long>(i), slots ? static_cast<long long>(i % slots) : -1)));
    if (bytes.size() + frame.size() > 65536) {
      if (!controller.sendBytes(bytes)) return false;
      bytes.clear();
      drain(0);
    }
    bytes += frame;
  }
  if (!bytes.empty() && !controller.sendBytes(bytes)) return false;
  int64_t const end = systest::nowMs() + systest::kSlowMs;
  while (answered < commands.size() && systest::nowMs() < end) drain(200);
  return answered >= commands.size();
}

// SNMP agents on one port, in a thread of their own so that they keep up
// while the bench writes to the controller link: every link accepted, what
// comes read and thrown away undecoded, and a ping answer once a second on
// each link, so that none is dropped as silent.
class DrainAgents {
 public:
  explicit DrainAgents(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4096) != 0) abort();
    MON::Message reply;
    reply.get_pdu().select_response().select_ping().select_success();
    ASN1::CoderEnv env(ASN1::CoderEnv::per_Aligned);
    std::vector<char> out;
    ASN1::encode(reply, &env, std::back_inserter(out));
    size_t const total = out.size() + 4;
    pingAnswer_ = std::string{3, 0, static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)};
    pingAnswer_.append(out.data(), out.size());
    thread_ = std::thread([this] { run(); });
  }
  ~DrainAgents() {
    stop_ = true;
    thread_.join();
    for (Link const& l : links_) ::close(l.fd);
    ::close(listener_);
  }
  DrainAgents(DrainAgents const&) = delete;
  DrainAgents& operator=(DrainAgents const&) = delete;

  size_t accepted() const { return accepted_; }
  uint64_t bytes() const { return bytes_; }

 private:
  struct Link {
    int fd;
    int64_t answeredMs;
  };
  void run() {
    std::vector<pollfd> fds;
    char buf[65536];
    while (!stop_) {
      fds.assign(1, pollfd{listener_, POLLIN, 0});
      for (Link const& l : links_) fds.push_back({l.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        links_.push_back({fd, 0});
        ++accepted_;
      }
      int64_t const now = systest::nowMs();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Link& l = links_[i - 1];
        for (int reads = 0; reads < 16; ++reads) {
          ssize_t const n = ::recv(l.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n <= 0) break;
          bytes_ += static_cast<uint64_t>(n);
        }
        if (now - l.answeredMs >= 1000) {
          ::send(l.fd, pingAnswer_.data(), pingAnswer_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          l.answeredMs = now;
        }
      }
    }
  }

  int listener_ = -1;
  std::string pingAnswer_;
  std::vector<Link> links_;  // the thread's own
  std::atomic<bool> stop_{false};
  std::atomic<size_t> accepted_{0};
  std::atomic<uint64_t> bytes_{0};
  std::thread thread_;
};

// ---- the commands ---------------------------------------------------------------------

Commands times(size_t n, std::function<LGCP::Command(size_t)> const& make) {
  Commands out;
  for (size_t i = 0; i < n; ++i) out.push_back(make(i));
  return out;
}

std::vector<char> octets(std::string const& text) { return std::vector<char>(text.begin(), text.end()); }

LGCP::Command counter(LGCP::TermCounterOwner::NamedNumber owner, int id, int cnt) {
  LGCP::Command display;
  LGCP::TermCounter& counter = display.select_display().select_termCounter();
  counter.set_owner(owner);
  counter.set_ownerId(id);
  counter.set_cnt(cnt);
  return display;
}

LGCP::Command setValues(int from, int count) {
  LGCP::Command set;
  auto& list = set.select_display().select_snmp_set().get_commands();
  for (int i = from; i < from + count; ++i) list.push_back(systest::namedSet(i, "sip", "value", i, std::to_string(i)));
  return set;
}

LGCP::Command boardStatus(int position, int version) {
  LGCP::Command d;
  LGCP::BoardStatusParams& b = d.select_display().select_board().select_boardStatus();
  b.set_position(position);
  b.set_version(octets("1.2." + std::to_string(version)));
  b.set_status(version % 2 ? LGCP::ExtBoardStatus::ready : LGCP::ExtBoardStatus::waitBoard);
  b.set_type(LGCP::ExtBoardType::fxs);
  return d;
}

LGCP::Command boardChannel(int position, int channel, int call) {
  LGCP::Command d;
  LGCP::BoardChannelStatusParams& b = d.select_display().select_board().select_boardChannelStatus();
  b.set_position(position);
  b.set_channel(channel);
  b.get_status().set_callerID(octets("7495" + std::to_string(call)));
  b.get_status().set_calledID(octets("7812" + std::to_string(call)));
  return d;
}

LGCP::Command phoneStatus(int id, int version) {
  LGCP::Command d;
  LGCP::EmPhoneStatusParams& p = d.select_display().select_emPhone().select_phoneStatus();
  p.set_id(id);
  p.set_panelSV(octets("p" + std::to_string(version)));
  p.set_ctrlSV(octets("c" + std::to_string(version)));
  p.set_fpgaSV(octets("f" + std::to_string(version)));
  p.set_status(LGCP::EmPhoneStatus::ready);
  p.set_powerStatus(version % 2 ? LGCP::POWERStatus::main : LGCP::POWERStatus::both);
  p.set_mode(LGCP::EmPhoneMode::active);
  p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
  p.set_baseStatus(LGCP::EmPhoneConnectionStatus::connected);
  return d;
}

LGCP::Command phoneChannel(int id, int channel) {
  LGCP::Command d;
  LGCP::EmPhoneChannelStatusParams& p = d.select_display().select_emPhone().select_phoneChannelStatus();
  p.set_phoneId(id);
  p.set_channel(channel);
  return d;
}

LGCP::Command framer(int e1, bool line, bool up) {
  LGCP::Command d;
  LGCP::FramerInfo& f = d.select_display().select_framer();
  f.set_e1(e1);
  if (line)
    f.get_info().select_line() = up;
  else
    f.get_info().select_link() = up;
  return d;
}

// The most a list may hold: 128 trap receivers.
LGCP::Command trapReceivers(size_t n) {
  LGCP::Command d;
  auto& list = d.select_display().select_snmpTrapReceivers();
  for (size_t i = 0; i < 128; ++i)
    list.push_back(ASN1::IA5String("10.1." + std::to_string(n % 250) + "." + std::to_string(i)));
  return d;
}

LGCP::Command controllerInfo(size_t i) {
  LGCP::Command d;
  LGCP::ControllerInfo& c = d.select_display().select_controller();
  c.get_host().set_iaddr("10.0.0." + std::to_string(i % 200));
  c.get_host().set_port(static_cast<unsigned>(i % 7));
  return d;
}

// "ioctl" commands: a receive gain (a slot's), CAS bits on a timeslot (the
// trunks').
LGCP::Command rxGain(int dB) {
  LGCP::Command c;
  c.select_ioctl().select_rx_gain().set_gainDB(dB);
  return c;
}

LGCP::Command cas(int path, int timeslot, bool open, int bits) {
  LGCP::Command c;
  LGCP::CasCommand& cas = c.select_ioctl().select_cas();
  cas.get_channel().set_path(path);
  cas.get_channel().set_timeslot(timeslot);
  if (open)
    cas.get_cmd().set_open(bits);
  else
    cas.get_cmd().set_set(bits);
  return c;
}

LGCP::Command bpcTest(size_t i, LGCP::BpcTestMode::Id mode) {
  LGCP::Command c;
  LGCP::BpcTestParams& t = c.select_testBpc();
  t.set_bus(static_cast<int>(i % 16));
  t.set_seed(static_cast<int>(i));
  t.get_mode() = LGCP::BpcTestMode(mode);
  t.set_timeslot_start(0);
  t.set_timeslot_length(127);
  return c;
}

LGCP::Command trunkCfg(size_t i) {
  LGCP::Command c;
  LGCP::TrunkCfg& t = c.select_trunkCfg();
  t.set_trunk(static_cast<int>(i % 4));
  t.set_mode(i % 8 < 4 ? LGCP::TrunkMode::master : LGCP::TrunkMode::slave);
  return c;
}

LGCP::Command clockCfg(size_t i) {
  LGCP::Command c;
  LGCP::ClockCfg& k = c.select_clockCfg();
  k.set_clkSel0(i % 2 ? LGCP::ClkSel0::external : LGCP::ClkSel0::internal);
  k.set_bextEn(LGCP::BExtEn::enabled);
  k.set_source(static_cast<int>(i % 5));
  return c;
}

// 128 gateway packets, the most a list may hold.
LGCP::Command razuPackets(size_t n) {
  LGCP::Command c;
  auto& packets = c.select_protoRazu().get_packets();
  for (size_t i = 0; i < 128; ++i) {
    VOZUZA::ProtoRazuPacket p;
    p.set_msgLength(12);
    p.set_msgSeqNum(static_cast<int>(n * 128 + i));
    p.set_msgID(VOZUZA::ProtoRazuMsgID::gw_get_id);
    p.set_stateProtocol(VOZUZA::ProtoRazuProtocol::protocol_v2);
    p.set_stateMode(VOZUZA::ProtoRazuMode::radio);
    p.set_stateMaster(1);
    p.set_srcAddr(VOZUZA::ProtoRazuAddress::lgw);
    p.set_srcChannel(static_cast<int>(i % 8));
    p.set_dstAddr(VOZUZA::ProtoRazuAddress::rgw);
    p.set_dstChannel(static_cast<int>(i % 8));
    p.get_payload().select_gw_get_id();
    packets.push_back(p);
  }
  return c;
}

// ---- the bursts that do not come from the controller ---------------------------------

struct Peers {
  DaemonProcess& daemon;
  ControllerClient& controller;
  uint16_t authPort;
};

// 128 connections to the authentication socket (the daemon's cap), each
// writing 400 logins of sessions no slot has as fast as they are taken.
bool authFlood(Peers& p) {
  constexpr int kLinks = 128, kRecords = 400;
  std::string records;
  for (int i = 0; i < kRecords; ++i) records += systest::authLogin(1000 + i, "dialer", "s3cret");
  std::vector<int> fds;
  for (int i = 0; i < kLinks; ++i) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p.authPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  std::vector<size_t> sent(fds.size(), 0);
  size_t done = 0;
  int64_t const end = systest::nowMs() + systest::kSlowMs;
  while (done < fds.size() && systest::nowMs() < end) {
    std::vector<pollfd> ask;
    for (size_t i = 0; i < fds.size(); ++i)
      if (sent[i] < records.size()) ask.push_back({fds[i], POLLOUT, 0});
    ::poll(ask.data(), ask.size(), 100);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] >= records.size()) continue;
      ssize_t const n = ::send(fds[i], records.data() + sent[i], records.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent[i] += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) sent[i] = records.size();
      if (sent[i] >= records.size()) ++done;
    }
  }
  // Every record taken: the lines and the counts of the unknown sessions.
  size_t const total = fds.size() * kRecords;
  size_t taken = 0;
  bool const all = systest::eventually([&] {
    std::string const err = p.daemon.err();
    std::string const line = "receive auth request for unknown session";
    taken = systest::count(err, line + " ");
    std::string const counted = line + ": ";
    for (size_t at = err.find(counted); at != std::string::npos; at = err.find(counted, at + 1))
      taken += std::strtoul(err.c_str() + at + counted.size(), nullptr, 10);
    return taken >= total;
  });
  for (int fd : fds) ::close(fd);
  return all && sendAll(p.controller, {systest::null(LGCP::Command::Id::ping)}, 900000);
}

// RAZU radio slots, each fed its driver queue's worth of GW_FLAG packets
// from two sources by turns (each a change of source, so each reported to
// the controller), the daemon reading them as fast as it can.
bool radioFlood(Peers& p) {
  constexpr size_t kSlots = 16, kPackets = 500;
  std::vector<std::string> files;
  for (std::string const& line : p.daemon.sim().command("files /dev/rtp_ext").lines)
    files.push_back(line.substr(0, line.find(' ')));
  if (files.size() < kSlots) return false;
  for (std::string const& file : files) {
    std::string text;
    for (size_t i = 0; i < kPackets; ++i)
      text += "packet /dev/rtp_ext " + file + (i % 2 ? " 10.0.0.2 " : " 10.0.0.1 ") + std::to_string(i) + " 01550000\n";
    if (!p.daemon.sim().sendRaw(text)) return false;
    for (size_t i = 0; i < kPackets; ++i)
      if (!p.daemon.sim().receive().answered) return false;
    LGCP::Message m;
    while (p.controller.receive(m, 0)) {
    }
  }
  for (std::string const& file : files)
    if (!systest::eventually([&] {
          LGCP::Message m;
          while (p.controller.receive(m, 0)) {
          }
          auto const a = p.daemon.sim().command("get /dev/rtp_ext session " + file);
          return a.lines.size() == 1 && a.lines[0].find(" queued=0 ") != std::string::npos;
        }))
      return false;
  // The signals read past up to the answer of a ping sent after them.
  return sendAll(p.controller, {systest::null(LGCP::Command::Id::ping)}, 900000);
}

// The board's 128 RTP channels, each a slot, each /dev/rtp file given 2 000
// packet-detection records (a signal each to the controller), which a
// thread reads as fast as they come.
bool rtpRecords(Peers& p) {
  constexpr size_t kFiles = 128, kRecords = 2000;
  if (p.daemon.sim().command("files /dev/rtp").lines.size() < kFiles) return false;
  std::atomic<size_t> signals{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    LGCP::Message m;
    while (!stop)
      if (p.controller.receive(m, 100) && ControllerClient::signal(m)) ++signals;
  });
  std::string raise;
  for (size_t r = 1; r <= kRecords; ++r)
    raise += "raise-fields /dev/rtp 1 " + std::to_string(r % 2) + " " + std::to_string(r) + "\n";
  bool ok = p.daemon.sim().sendRaw(raise);
  for (size_t r = 0; ok && r < kRecords; ++r) ok = p.daemon.sim().receive().ok;
  int64_t const end = systest::nowMs() + systest::kSlowMs;
  while (ok && signals < kFiles * kRecords && systest::nowMs() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  reader.join();
  return ok && signals >= kFiles * kRecords && sendAll(p.controller, {systest::null(LGCP::Command::Id::ping)}, 900000);
}

// ---- the table ------------------------------------------------------------------------

struct Burst {
  const char* name;
  int agents;                                  // SNMP agent links (0: none)
  std::function<Commands()> state;             // sent before the burst
  std::function<Commands()> burst;             // from the controller
  size_t slots = 1000;                         // the commands go to slots 0 .. slots-1 by turns (0: none)
  std::function<bool(Peers&)> peer = nullptr;  // then from another peer
  long long burstSlots = -1;                   // the burst's own slots, as slots (-1: those of the state)
  int cause = -1;                              // the burst's normal answer: success (-1), or this error cause
  const char* counted = "success";             // the counter of the answers of that kind
};

const std::vector<Burst>& bursts() {
  using Id = LGCP::Command::Id;
  using Owner = LGCP::TermCounterOwner;
  using Mode = LGCP::BpcTestMode::Id;
  auto none = [](Id id, size_t n) { return [id, n] { return times(n, [id](size_t) { return systest::null(id); }); }; };
  auto trunkSlots = [] {
    return times(
        124, [](size_t i) { return systest::trunk(static_cast<unsigned>(i / 31), static_cast<unsigned>(1 + i % 31)); });
  };
  // D-channel links on the four trunks, brought up.
  auto isdnLinks = [] {
    Commands all = times(4, [](size_t i) { return systest::isdnLink(static_cast<unsigned>(i)); });
    for (int i = 0; i < 4; ++i) all.push_back(systest::activate());
    return all;
  };
  auto rtpSlots = [] {
    return times(100,
                 [](size_t) { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); });
  };
  // Ext slots: each deactivate switches its receive channel off.
  auto extSlots = [] { return times(124, [](size_t i) { return systest::ext(int(2 * i), int(2 * i + 1)); }); };
  auto allRtpSlots = [] {
    return times(128,
                 [](size_t) { return systest::rtp(UdpSocket::rtpPortBelowFree(), UdpSocket::rtpPortBelowFree()); });
  };
  auto boardCounters = [] { return times(2000, [](size_t i) { return counter(Owner::extBoard, int(i), 1); }); };
  static const std::vector<Burst> all = {
      {"ping", 0, nullptr, none(Id::ping, 6000)},
      // A query names no slot: one naming a slot is no query.
      {"query, 124 slots", 0, trunkSlots, none(Id::query, 6000), 124, nullptr, 0},
      {"destroy, 124 slots", 0, trunkSlots, none(Id::destroy, 6000), 124},
      {"deactivate, 124 ext slots", 0, extSlots, none(Id::deactivate, 6000), 124},
      {"disconnect, 124 slots connected", 0,
       [trunkSlots] {
         Commands all = trunkSlots();
         for (unsigned i = 0; i < 124; ++i) all.push_back(systest::connect((i + 1) % 124));
         return all;
       },
       none(Id::disconnect, 6000), 124},
      {"connect, 124 slots", 0, trunkSlots,
       [] { return times(6000, [](size_t i) { return systest::connect(static_cast<unsigned>((i + 1) % 124)); }); },
       124},
      {"userData, 4 ISDN links up", 0, isdnLinks,
       [] { return times(4000, [](size_t i) { return systest::userData(std::string(100, char('a' + i % 26))); }); }, 4},
      {"create trunk slots", 0, nullptr,
       [] {
         return times(2000, [](size_t i) {
           return systest::trunk(static_cast<unsigned>(i % 4), static_cast<unsigned>(1 + i % 31));
         });
       }},
      {"activate, 4 ISDN links", 0, isdnLinks, [] { return times(4000, [](size_t) { return systest::activate(); }); },
       4},
      {"ioctl rx-gain, 100 RTP slots", 0, rtpSlots,
       [] { return times(4000, [](size_t i) { return rxGain(int(i % 12)); }); }, 100},
      {"ioctl cas set, 124 channels open", 0,
       [] { return times(124, [](size_t i) { return cas(int(i / 31), int(1 + i % 31), true, 1); }); },
       [] { return times(4000, [](size_t i) { return cas(int(i % 124 / 31), int(1 + i % 31), false, int(i % 16)); }); },
       0},
      {"testBpc write, 127 timeslots", 0, nullptr,
       [] { return times(4000, [](size_t i) { return bpcTest(i, Mode::write); }); }, 0},
      // Each bus written first with the seed its reads check.
      {"testBpc read, 127 timeslots", 0, [] { return times(16, [](size_t i) { return bpcTest(i, Mode::write); }); },
       [] { return times(4000, [](size_t i) { return bpcTest(i % 16, Mode::read); }); }, 0},
      {"trunkCfg", 0, nullptr, [] { return times(4000, trunkCfg); }, 0},
      {"clockCfg", 0, nullptr, [] { return times(4000, clockCfg); }, 0},
      {"protoRazu, 128 packets each (no service takes it: answered unexpectedMsgType)", 0, nullptr,
       [] { return times(400, razuPackets); }, 1000, nullptr, -1, LGCP::ErrorCause::unexpectedMsgType,
       "unexpectedMsgType"},
      {"display termCounter, 2000 held", 1, boardCounters,
       [] { return times(1000, [](size_t i) { return counter(Owner::extBoard, int(i % 2000), int(i)); }); }},
      {"display termCounter router, 1000 held", 1,
       [] { return times(1000, [](size_t i) { return counter(Owner::router, int(i), 1); }); },
       [] { return times(1000, [](size_t i) { return counter(Owner::router, int(i), int(i)); }); }},
      // Each value goes to its own file, written whole: 20 000 files.
      {"display snmp-set x200 (100 values), 4000 stored", 1,
       [] { return times(40, [](size_t i) { return setValues(int(i) * 100, 100); }); },
       [] { return times(200, [](size_t i) { return setValues(int(i % 40) * 100, 100); }); }},
      {"display controller", 1, nullptr, [] { return times(4000, controllerInfo); }},
      {"display board status, 1000 held", 1,
       [] { return times(1000, [](size_t i) { return boardStatus(int(i), 0); }); },
       [] { return times(4000, [](size_t i) { return boardStatus(int(i % 1000), int(i)); }); }},
      {"display board channel status, 1000 held", 1,
       [] { return times(1000, [](size_t i) { return boardChannel(int(i / 30), int(i % 30), 0); }); },
       [] { return times(4000, [](size_t i) { return boardChannel(int(i % 1000) / 30, int(i % 30), int(i)); }); }},
      {"display emPhone status, 1000 held", 1,
       [] { return times(1000, [](size_t i) { return phoneStatus(int(i), 0); }); },
       [] { return times(4000, [](size_t i) { return phoneStatus(int(i % 1000), int(i)); }); }},
      {"display emPhone channel status", 1, nullptr,
       [] { return times(4000, [](size_t i) { return phoneChannel(int(i % 100), int(i % 30)); }); }},
      {"display framer", 1, nullptr,
       [] { return times(4000, [](size_t i) { return framer(int(i % 4), i % 3 != 0, i % 2 != 0); }); }},
      {"display snmpTrapReceivers, 128 each", 1, nullptr, [] { return times(1000, trapReceivers); }},
      {"agent links connecting, 1000", 1000,
       [] { return times(20, [](size_t i) { return setValues(int(i) * 100, 100); }); }, none(Id::ping, 10)},
      {"auth links, 128 x 400 logins", 0, nullptr, nullptr, 1000, authFlood},
      {"radio peer, 16 RAZU slots x 500 packets", 0,
       [] { return times(16, [](size_t) { return systest::radioSlot(false); }); }, nullptr, 1000, radioFlood},
      {"driver records, 128 RTP files x 2000", 0, allRtpSlots, nullptr, 128, rtpRecords},
  };
  return all;
}

void BM_Burst(benchmark::State& state) {
  Burst const& b = bursts()[static_cast<size_t>(state.range(0))];
  state.SetLabel(b.name);
  for (auto _ : state) {
    rlimit limit{}, saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    limit = saved;
    if (b.agents > 1) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(4 * b.agents + 200));
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    systest::HeldPort const agentHold(systest::HeldPort::shared), authHold(systest::HeldPort::shared);
    uint16_t const port = agentHold.port(), authPort = authHold.port();
    ::setenv("MOLVANE_SIM_PORTS", ("52000=" + std::to_string(authPort)).c_str(), 1);
    std::string config;
    for (int i = 0; i < b.agents; ++i)
      config += "[snmpagent]\nhost = 127.0.0.1:" + std::to_string(port) + "\nname = vozuza\n";
    std::unique_ptr<DrainAgents> agents;
    if (b.agents) agents = std::make_unique<DrainAgents>(port);
    DaemonProcess daemon;
    daemon.writeConfig(config);
    std::filesystem::create_directories(daemon.path("/var/monitoring"));
    ControllerClient controller;
    if (!daemon.start() || !daemon.connect(controller) || !daemon.waitError("controller connect.")) {
      state.SkipWithError("molvane-sim did not come up");
      return;
    }
    if (b.state && !sendAll(controller, b.state(), 1, b.slots)) state.SkipWithError("state not answered");
    if (agents) {
      // Every link up, and what was pushed to them all taken.
      systest::eventually([&] { return agents->accepted() >= static_cast<size_t>(b.agents); });
      uint64_t seen = 0;
      systest::eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        uint64_t const now = agents->bytes();
        return std::exchange(seen, now) == now;
      });
    }
    size_t counted = 0;
    daemon.sim().command("set /dev/misc/gw-wd longest-gap 0");
    int64_t const start = systest::nowMs();
    size_t const burstSlots = b.burstSlots < 0 ? b.slots : static_cast<size_t>(b.burstSlots);
    if (b.burst && !sendAll(controller, b.burst(), 100000, burstSlots, &counted, b.cause))
      state.SkipWithError("burst not answered");
    Peers peers{daemon, controller, authPort};
    if (b.peer && !b.peer(peers)) state.SkipWithError("the peer's burst was not taken");
    state.counters["burst_ms"] = static_cast<double>(systest::nowMs() - start);
    Figures const f = figures(daemon);
    state.counters["event_us"] = f.eventUs;
    state.counters["dpc_us"] = f.dpcUs;
    state.counters["timer_us"] = f.timerUs;
    state.counters["wd_gap_ms"] = f.gapMs;
    state.counters["wd_over_bound"] = f.gapMs > kGapBoundMs ? 1 : 0;
    if (b.burst) state.counters[b.counted] = static_cast<double>(counted);
    if (agents) {
      state.counters["agent_kb"] = static_cast<double>(agents->bytes() / 1024);
      state.counters["agent_accepts"] = static_cast<double>(agents->accepted());
    }
    daemon.stop();
    agents.reset();
    ::unsetenv("MOLVANE_SIM_PORTS");
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
}

[[maybe_unused]] const bool registered = [] {
  if (systest::simBinary().empty()) return false;
  for (size_t i = 0; i < bursts().size(); ++i)
    benchmark::RegisterBenchmark("Burst", BM_Burst)
        ->Arg(static_cast<int64_t>(i))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
