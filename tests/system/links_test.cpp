// The QSIG D- and B-channel slots and the HDLC link slot through the whole
// daemon, with the test playing the far end through the sim control socket:
// the QSIG link established on "/dev/dsp-data" and a B channel handed out
// and given back; packages both ways on an HDLC link switched to an E1
// timeslot, a long burst in signals of at most 128, bursts of long frames in
// signals of one TPKT frame each. Destroy frees the channels.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::DaemonProcess;
using systest::connect;
using Strings = std::vector<std::string>;
using Create = LGCP::CreateParams::Id;

LGCP::Command create(LGCP::CreateParams* params) { return LGCP::Command(LGCP::Command::Id::create, params); }

class LinksThroughTheDaemon : public systest::DaemonTest {
 protected:
  // The next answer or signal of slot: "success seq=1", "error:<cause>",
  // "packages 11 aa|12 00" for received HDLC packages, or the signal's value
  // notation; the statistics and stream announcements are passed over; ""
  // when nothing came.
  std::string next(long long slot, int timeoutMs = systest::kSlowMs) {
    const int64_t end = systest::nowMs() + timeoutMs;
    LGCP::Message m;
    while (systest::nextOfSlot(controller, m, slot, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      if (signal && (signal->is(LGCP::Signal::Id::receiver) || signal->is(LGCP::Signal::Id::transmitter))) continue;
      if (signal && signal->is(LGCP::Signal::Id::ioctl)) {
        const auto* list = signal->get_ioctl()->get_hdlcPackages();
        if (!list) continue;
        std::string out = "packages ";
        for (unsigned i = 0; i < list->size(); ++i) {
          const ASN1::OCTET_STRING& body = (*list)[i].get_body();
          out += (i ? "|" : "") + ControllerClient::hex(std::string(body.begin(), body.end()));
        }
        return out;
      }
      if (signal) return systest::unbroken(*signal);
      return systest::answerText(m);
    }
    return "";
  }
  std::string command(const LGCP::Command& c, long long seq, long long slot) {
    if (!controller.send(ControllerClient::command(c, seq, slot))) return "not sent";
    return next(slot);
  }
  // An HDLC link slot (2) with its own address on trunk 1, connected to the
  // trunk slot (1) on 0/3 (commands seq 1 to 3); its MCC channel, "" when
  // none was made.
  std::string hdlcLink(unsigned address) {
    auto* t = new LGCP::CreateParams(Create::trunk);
    t->get_trunk()->set_trunk(0);
    t->get_trunk()->set_timeslot(3);
    EXPECT_EQ("success seq=1", command(create(t), 1, 1));
    auto* h = new LGCP::CreateParams(Create::hdlcParams);
    h->get_hdlcParams()->set_trunk(1);
    h->get_hdlcParams()->set_log(0);
    h->get_hdlcParams()->set_address(address);
    EXPECT_EQ("success seq=2", command(create(h), 2, 2));
    EXPECT_EQ("success seq=3", command(connect(2), 3, 1));
    return get("/dev/mcc/ctl channels");
  }
  // The frames written so far, in hex, from a "sent" reading.
  static Strings frames(const std::string& reading) {
    Strings out;
    std::istringstream in(reading);
    for (std::string w; in >> w;) out.push_back(w.substr(w.find(':') + 1));
    return out;
  }
};

TEST_F(LinksThroughTheDaemon, QsigDChannelAndABChannel) {
  auto* d = new LGCP::CreateParams(Create::ats_qsig);
  d->get_ats_qsig()->get_side().select_user();
  EXPECT_EQ("success seq=1", command(create(d), 1, 5));
  const std::string ch = get("/dev/dsp-data channels");
  ASSERT_EQ("640", ch);

  LGCP::Command activate;
  activate.select_activate().select_empty();
  EXPECT_EQ("success seq=2", command(activate, 2, 5));
  Strings sent;
  ASSERT_TRUE(systest::eventually([&] { return !(sent = frames(get("/dev/dsp-data sent " + ch))).empty(); }));
  EXPECT_EQ("00017f", sent[0]) << "SABME";
  sim("receive /dev/dsp-data " + ch + " 000173");
  EXPECT_EQ("activated : NULL", next(5));

  auto* b = new LGCP::CreateParams(Create::ats_qsig_b);
  b->get_ats_qsig_b()->set_slot(5);
  b->get_ats_qsig_b()->set_subslot(2);
  EXPECT_EQ("success seq=3", command(create(b), 3, 6));
  EXPECT_EQ("-1 642 -1", get("/dev/dsp-data b-channels " + ch));
  EXPECT_EQ("success seq=4", command(LGCP::Command(LGCP::Command::Id::destroy), 4, 6));
  EXPECT_EQ("-1 -1 -1", get("/dev/dsp-data b-channels " + ch));

  EXPECT_EQ("success seq=5", command(LGCP::Command(LGCP::Command::Id::destroy), 5, 5));
  EXPECT_TRUE(systest::eventually([&] { return get("/dev/dsp-data channels").empty(); }));
}

TEST_F(LinksThroughTheDaemon, HdlcLinkPackagesBothWays) {
  const std::string ch = hdlcLink(0x0102);
  ASSERT_FALSE(ch.empty());

  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
  for (const char* body : {"\xaa", "\xbb\xcc"}) {
    LGCP::HdlcPackage package;
    package.set_body(std::vector<char>(body, body + std::string(body).size()));
    params->get_hdlcPackages()->push_back(package);
  }
  EXPECT_EQ("success seq=4", command(LGCP::Command(LGCP::Command::Id::ioctl, params), 4, 2));
  Strings sent;
  ASSERT_TRUE(systest::eventually([&] { return (sent = frames(get("/dev/mcc/ctl sent " + ch))).size() >= 2; }));
  EXPECT_EQ((Strings{"010200aa", "010220bbcc"}), sent);

  // A burst of two from the far end comes as one signal: both in one write,
  // so they reach the channel well within the 100 ms a burst may wait.
  ASSERT_TRUE(daemon.sim().sendRaw("receive /dev/mcc/ctl " + ch + " 01024011aa\nreceive /dev/mcc/ctl " + ch +
                                   " 0102401200\n"));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(daemon.sim().receive().ok) << i;
  EXPECT_EQ("packages 11 aa|12 00", next(2));

  EXPECT_EQ("success seq=5", command(LGCP::Command(LGCP::Command::Id::destroy), 5, 2));
  EXPECT_TRUE(systest::eventually([&] { return get("/dev/mcc/ctl channels").empty(); }));
}

// A burst of 200 frames from the far end reaches the controller in signals
// it can decode, none over 128 packages, every package in order.
TEST_F(LinksThroughTheDaemon, LongHdlcBurstComesInSignalsTheControllerDecodes) {
  ASSERT_EQ(128u, ASN1::MaximumArraySize);
  const std::string ch = hdlcLink(5);
  ASSERT_FALSE(ch.empty());

  // All 200 in one write, so they reach the channel well within the 100 ms
  // a burst may wait: frames 00 05 20 <n> 80, bit 0x80 of the second body
  // octet set in each.
  Strings bodies;
  std::string lines;
  for (int i = 0; i < 200; ++i) {
    const std::string body(1, static_cast<char>(i));
    bodies.push_back(ControllerClient::hex(body + "\x80"));
    lines += "receive /dev/mcc/ctl " + ch + " 000520" + ControllerClient::hex(body) + "80\n";
  }
  ASSERT_TRUE(daemon.sim().sendRaw(lines));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(daemon.sim().receive().ok) << i;

  Strings got;
  int signals = 0;
  while (got.size() < bodies.size()) {
    const std::string s = next(2);
    ASSERT_EQ(0u, s.find("packages ")) << "after " << got.size() << " packages: \"" << s << "\"";
    ++signals;
    std::istringstream in(s.substr(9));
    size_t n = 0;
    for (std::string package; std::getline(in, package, '|'); ++n) got.push_back(package);
    EXPECT_LE(n, 128u);
  }
  EXPECT_EQ(bodies, got);
  EXPECT_GE(signals, 2);
}

// Bursts of long frames reach the controller in signals that each fit one
// TPKT frame, every body once and in order; a body longer than any signal
// carries (16384 octets) is dropped alone, with one line.
TEST_F(LinksThroughTheDaemon, LongFramesComeInSignalsThatFitAFrame) {
  struct Case {
    size_t body;   // octets of each body
    int frames;
    int tooLong;   // the frame whose body is 16384 octets; -1: none
  };
  const Case cases[] = {{509, 130, -1}, {520, 130, -1}, {1500, 130, -1}, {1500, 130, 64}};
  const std::string ch = hdlcLink(5);
  ASSERT_FALSE(ch.empty());
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body) + (c.tooLong >= 0 ? " with one too long" : ""));
    ++tag;
    // Frames 00 05 20 <body>; the body's second octet has bit 0x80 set, so
    // each frame says the burst goes on.
    Strings bodies;
    std::string lines;
    for (int i = 0; i < c.frames; ++i) {
      std::string body(i == c.tooLong ? 16384 : c.body, static_cast<char>(tag));
      body[0] = static_cast<char>(i);
      body[1] = static_cast<char>(0x80 | tag);
      body.back() = static_cast<char>(i);
      const std::string hex = ControllerClient::hex(body);
      std::string packed;
      for (char h : hex)
        if (h != ' ') packed += h;
      if (i != c.tooLong) bodies.push_back(packed);
      lines += "receive /dev/mcc/ctl " + ch + " 000520" + packed + "\n";
    }
    ASSERT_TRUE(daemon.sim().sendRaw(lines));
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(daemon.sim().receive(10000).ok) << i;

    Strings got;
    const int64_t end = systest::nowMs() + 20000;
    LGCP::Message m;
    while (got.size() < bodies.size() && systest::nextOfSlot(controller, m, 2, end)) {
      const LGCP::Signal* signal = ControllerClient::signal(m);
      const auto* list = signal && signal->get_ioctl() ? signal->get_ioctl()->get_hdlcPackages() : nullptr;
      if (!list) continue;
      EXPECT_LE(controller.lastPayload().size(), 65531u);
      EXPECT_LE(list->size(), 128u);
      for (unsigned i = 0; i < list->size(); ++i) {
        const ASN1::OCTET_STRING& body = (*list)[i].get_body();
        std::string packed;
        for (char h : ControllerClient::hex(std::string(body.begin(), body.end())))
          if (h != ' ') packed += h;
        got.push_back(packed);
      }
    }
    ASSERT_EQ(bodies.size(), got.size());
    for (size_t i = 0; i < bodies.size(); ++i) ASSERT_EQ(bodies[i], got[i]) << "package " << i;
  }
  const std::string err = daemon.err();
  EXPECT_EQ(std::string::npos, err.find("drop message of")) << err.substr(0, 2000);
  const std::string dropped = "package of 16384 octets dropped: longer than a signal carries";
  EXPECT_NE(std::string::npos, err.find(dropped));
  EXPECT_EQ(err.find(dropped), err.rfind(dropped)) << "one line";
}

}  // namespace
