// RtpSession: what an RTP create opens before its slot exists, the RTCP UDP
// socket bound on the port above the local RTP port and the "/dev/rtp"
// session begun with the stream's record and its channel added, and the
// slot's start on them. Shared by RtpFactory and the radio factories;
// whatever is still held here when a create gives up closes with the
// session.
#ifndef MOLVANE_SLOTS_RTPSESSION_H
#define MOLVANE_SLOTS_RTPSESSION_H

#include <ostream>

#include "asn1/schema/LGCP.h"
#include "core/DriverFd.h"
#include "core/Event.h"
#include "hardware/RtpDevice.h"

class RtpSlot;

class RtpSession {
 public:
  Fd rtcp;
  DriverFd rtp;
  rtp_connection_params record{};
  int channel = -1;  // the TDM channel of the added RTP channel

  // How the RTCP socket is bound and what the added channel asks.
  struct Options {
    bool reuseRtcpPort = false;  // SO_REUSEADDR on the RTCP socket
    int bss = 0;                 // the channel's best-signal-selection word
  };

  // Payload check, RTCP socket, driver session and channel; false after a
  // log line with owner's prefix (an owner has PutHeader(std::ostream&)).
  template <class Owner>
  bool open(const Owner& owner, LGCP::CreateRtpParams const& create, Options options) {
    return open(Prefix(owner), create, options);
  }

  // The new slot on this session: RTCP from the session's socket towards
  // the far end (the port above its RTP port), and the echo canceller when
  // rtp asks for echo suppression.
  void start(RtpSlot& slot, TERM::RtpParams const& rtp) const;

 private:
  // A log owner of any type.
  class Prefix {
   public:
    template <class Owner>
    explicit Prefix(const Owner& owner)
        : owner_(&owner), put_([](const void* o, std::ostream& os) { static_cast<const Owner*>(o)->PutHeader(os); }) {}
    void PutHeader(std::ostream& os) const { put_(owner_, os); }

   private:
    const void* owner_;
    void (*put_)(const void*, std::ostream&);
  };

  bool open(const Prefix& owner, LGCP::CreateRtpParams const& create, Options options);
};

#endif
