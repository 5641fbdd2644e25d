// Numbers that must differ from board to board and from start to start: two
// starts of molvane-sim each create an RTP slot without an SSRC of its own and
// a basic-rate user-side ISDN slot that is told three times to drop its TEI.
// The SSRC in the driver's session record (the "/dev/rtp" request log) and
// the reference numbers of the TEI requests on the channel differ between
// the two starts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"
#include "testing/UdpSocket.h"

namespace {

using systest::DaemonProcess;
using Strings = std::vector<std::string>;

LGCP::Command basicRateUser() {
  auto* params = new LGCP::CreateParams(LGCP::CreateParams::Id::isdn);
  LGCP::IsdnParams& isdn = *params->get_isdn();
  isdn.set_type(LGCP::IsdnType::bri);
  isdn.set_trunk(0);
  isdn.set_log(0);
  LGCP::IsdnSide side;
  side.select_user();
  isdn.set_side(side);
  return LGCP::Command(LGCP::Command::Id::create, params);
}

// What one start hands out.
struct Drawn {
  std::string ssrc;   // "ssrc=<decimal>" of the session record
  Strings requests;   // the TEI requests sent, in hex
};

Drawn oneStart() {
  Drawn drawn;
  DaemonProcess daemon;
  ControllerClient controller;
  EXPECT_TRUE(daemon.start()) << daemon.err();
  EXPECT_TRUE(daemon.connect(controller));
  EXPECT_TRUE(daemon.waitError("controller connect.")) << daemon.err();

  UdpSocket peer;  // the session's far end; its RTCP port above
  // No SSRC of its own.
  LGCP::Command const rtp = systest::rtp(peer.port() - 1u, UdpSocket::rtpPortBelowFree());
  Strings made = systest::askRtp(daemon, controller, rtp, 1, 1);
  EXPECT_EQ("success seq=1 slot=1", made.empty() ? "" : made[0]) << daemon.err();
  Strings begins = systest::simLines(daemon, "log /dev/rtp", "RTP_BEGIN_SESSION");
  EXPECT_EQ(1u, begins.size());
  if (!begins.empty()) {
    std::istringstream words(begins[0]);
    for (std::string w; words >> w;)
      if (w.rfind("ssrc=", 0) == 0) drawn.ssrc = w;
  }

  EXPECT_EQ(Strings{"success seq=2 slot=2"}, systest::ask(controller, basicRateUser(), 2, 2));
  Strings channels = systest::simLines(daemon, "get /dev/mcc/ctl channels");
  EXPECT_EQ(1u, channels.size());
  if (channels.empty()) return drawn;
  const std::string ch = channels[0];
  // Each identity remove for the group: a new identity request at once.
  for (int i = 0; i < 3; ++i) systest::simLines(daemon, "receive /dev/mcc/ctl " + ch + " feff030f000006ff");
  systest::eventually([&] {
    drawn.requests.clear();
    Strings sent = systest::simLines(daemon, "get /dev/mcc/ctl sent " + ch);
    std::istringstream in(sent.empty() ? "" : sent[0]);
    for (std::string w; in >> w;) drawn.requests.push_back(w.substr(w.find(':') + 1));
    return drawn.requests.size() >= 3;
  });
  // The first three: a request not answered goes again after 2 s.
  if (drawn.requests.size() > 3) drawn.requests.resize(3);
  EXPECT_EQ(0, daemon.stop()) << daemon.err();
  return drawn;
}

TEST(TwoStarts, DrawTheirOwnSsrcAndTeiReferenceNumbers) {
  MOLVANE_REQUIRE_SIM();
  const Drawn first = oneStart();
  const Drawn second = oneStart();
  for (const Drawn* d : {&first, &second}) {
    EXPECT_NE("", d->ssrc);
    ASSERT_EQ(3u, d->requests.size());
    for (const std::string& r : d->requests) {
      // FC FF 03 0F, Ri (two octets), 01 (identity request), FF (Ai 127).
      ASSERT_EQ(16u, r.size()) << r;
      EXPECT_EQ("fcff030f", r.substr(0, 8));
      EXPECT_EQ("01ff", r.substr(12));
    }
  }
  EXPECT_NE(first.ssrc, second.ssrc);
  EXPECT_NE(first.requests, second.requests);
}

}  // namespace
