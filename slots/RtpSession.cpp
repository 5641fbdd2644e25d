/*
 * Opens in order what an RTP slot stands on: payload and port checks, the RTCP socket, the driver
 * session and its channel. A step that fails logs and returns false, leaving what was opened in
 * the members rtcp and rtp. After a successful open the caller builds the slot from rtp, record
 * and channel, then calls start, which hands over rtcp and the far end's address.
 */
#include "slots/RtpSession.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

#include "core/ExtFormat.h"
#include "core/Log.h"
#include "core/Random.h"
#include "hardware/DevNames.h"
#include "slots/RtpSlot.h"
#include "slots/Slots.h"

namespace {

// The highest port with a port above it for RTCP.
constexpr unsigned kLastRtpPort = 65534;

constexpr int kDriverFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

}  // namespace

bool RtpSession::open(const Prefix& owner, LGCP::CreateRtpParams const& create, Options options) {
  TERM::RtpParams const& params = create.get_codecRTP();
  int payload = params.get_payload().getValue();
  // Checked before anything is opened. The range takes every enum value between its two ends;
  // ptG728 is let in by name.
  if (!((payload >= TERM::Payload::ptG711_Alaw && payload <= TERM::Payload::ptG711mcc_Ulaw) ||
        payload == TERM::Payload::ptG728)) {
    Log::debug(owner) << "rtp do not created: payload " << params.get_payload() << "not found" << std::endl;
    return false;
  }
  TERM::HostAddress const& dhost = params.get_dhost();
  unsigned const remotePort = dhost.get_port().getValue();
  // Without a local host the remote port serves for both ends: dhost port 5004 alone gives local
  // RTP port 5004 and RTCP on 5005.
  unsigned const port = params.has_shost() ? params.get_shost().get_port().getValue() : remotePort;
  // RTCP runs on the port above each RTP port: the last port has none.
  if (port > kLastRtpPort || remotePort > kLastRtpPort) {
    Log::debug(owner) << "rtp do not created: no RTCP port above " << (port > kLastRtpPort ? port : remotePort)
                      << std::endl;
    Slots::instance()->Error(LGCP::ErrorCause::invalidParams);
    return false;
  }

  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0) {
    int err = errno;
    Log::debug(owner) << "rtp do not created: can not create socket [errno=" << strerror(err) << "]" << std::endl;
    return false;
  }
  rtcp = Fd(udp);
  if (options.reuseRtcpPort) {
    int one = 1;
    ::setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port + 1));
  if (::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    int err = errno;
    Log::debug(owner) << "rtp do not created: can not bind socket [errno=" << strerror(err) << ", port=" << port + 1
                      << "]" << std::endl;
    return false;
  }

  rtp = DriverFd::Open(GetRtpDevName(), kDriverFlags);
  if (!rtp) {
    int err = errno;
    Log::error(owner) << "device " << ext::quoted(GetRtpDevName()) << " open fail: " << strerror(err) << std::endl;
    return false;
  }

  record.remote_ip = ::inet_addr(dhost.get_iaddr().c_str());
  record.remote_port = static_cast<uint16_t>(remotePort);
  record.local_ip = params.has_shost() ? ::inet_addr(params.get_shost().get_iaddr().c_str()) : 0;
  record.local_port = static_cast<uint16_t>(port);
  record.rx_pt = RtpFactory::translateCodec(payload, create.get_rxPayload().getValue());
  record.tx_pt = RtpFactory::translateCodec(payload, create.get_txPayload().getValue());
  record.packet_factor = params.has_pfactor() ? static_cast<uint16_t>(params.get_pfactor().getValue() & 0xFFFF) : 0;
  record.vad = params.has_vad() && params.get_vad().getValue() ? 1 : 0;
  record.crate = params.has_crate() && params.get_crate().getValue() != 0 ? 1 : 0;
  // The slot puts this same number in its SDES and BYE packets, so RTCP and the RTP session name
  // the same source.
  record.ssrc = params.has_ssrc() ? params.get_ssrc().getValue() : Random::next();
  record.ttl = params.has_ttl() ? params.get_ttl().getValue() : 0;
  // DSCP is the upper six bits of the TOS byte: 46 becomes 46 * 4 = 184. All ones stands for none
  // given, a value the mask can never produce.
  record.tos = params.has_qos_dscp() ? (static_cast<uint32_t>(params.get_qos_dscp().getValue()) << 2) & 0xFCu : 0xFFFFFFFFu;
  if (rtp.Ioctl(Rtp::RTP_BEGIN_SESSION, &record) < 0) {
    int err = errno;
    Log::error(owner) << "begin session fail !!! " << strerror(err) << std::endl;
    return false;
  }
  // The driver returns the timeslot in info.tdm, read below as the slot's channel.
  rtp_channel_info info{-1, -1, -1, options.bss};
  if (rtp.Ioctl(Rtp::RTP_ADD_CHANNEL, &info) < 0) {
    Log::error(owner) << "add channel fail !!!" << std::endl;
    return false;
  }
  channel = info.tdm;
  return true;
}

void RtpSession::start(RtpSlot& slot, TERM::RtpParams const& rtp) const {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Taken from the record, so open must have succeeded first.
  peer.sin_addr.s_addr = record.remote_ip;
  peer.sin_port = htons(static_cast<uint16_t>(rtp.get_dhost().get_port().getValue() + 1));
  slot.startRTPC(rtcp, peer);
  // The suppressor decides whether echoCancel is called; the canceller's value is only its
  // argument, so a canceller without a suppressor changes nothing here.
  if (rtp.has_echo() && rtp.get_echo().get_suppressor().getValue())
    slot.echoCancel(rtp.get_echo().get_canceller().getValue());
}
