// A path the switch refuses is never counted as made, through the whole
// daemon and the sim's "/dev/hal" faults (a refused MUX_CONNECT, or an
// output stuck in error), read back from the switch's request log and
// outputs. The links whose channel activation makes the paths (the HDLC
// link, the PSTN links) fail the activation: the channel goes back with what
// the switch made of the other path, "deactivated" says so, and the next
// "activate" asks for both paths again. An ISDN D-channel slot that takes a
// new channel after a hang-up has no connections left to switch: the
// controller's connects ask for them, and one refused answers "connectFail".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/DaemonProcess.h"
#include "testing/SlotCommands.h"

namespace {

using systest::activate;
using systest::connect;
using systest::null;
using systest::trunk;
using Strings = std::vector<std::string>;
using Cmd = LGCP::Command::Id;

constexpr const char* kRefuseConnect = "fail /dev/hal 0x80084d02 EIO";  // the next MUX_CONNECT

LGCP::Command packages() {
  auto* params = new LGCP::IoctlParams(LGCP::IoctlParams::Id::hdlcPackages);
  LGCP::HdlcPackage package;
  package.set_body(std::vector<char>{'\x11', '\x22'});
  params->get_hdlcPackages()->push_back(package);
  return LGCP::Command(Cmd::ioctl, params);
}

class RefusedPaths : public systest::DaemonTest {
 protected:
  // The command's answer ("success", "error:9") after the signals that came
  // before it ("deactivated : networkError slot=2"); statistics, stream
  // announcements and the daemon's own signals are passed over.
  Strings ask(const LGCP::Command& c, long long slot) {
    const long long seq = ++seq_;
    if (!controller.send(ControllerClient::command(c, seq, slot))) return {"not sent"};
    Strings out;
    LGCP::Message m;
    for (const int64_t end = systest::nowMs() + systest::kSlowMs;;) {
      const int left = static_cast<int>(end - systest::nowMs());
      if (left <= 0 || !controller.receive(m, left)) {
        out.push_back("no answer");
        return out;
      }
      if (!ControllerClient::signal(m)) break;
      if (!passedOver(m)) out.push_back(systest::describe(m));
    }
    EXPECT_EQ(seq, m.get_seq().getValue());
    out.push_back(ControllerClient::isSuccess(m) ? "success" : "error:" + std::to_string(ControllerClient::errorCause(m)));
    return out;
  }
  // The signals sent so far and not read (up to the answers to two pings),
  // passed over as ask does.
  Strings unread() {
    Strings out;
    if (!systest::readToMark(controller, [&](const LGCP::Message& m) {
          if (!passedOver(m)) out.push_back(systest::describe(m));
        }))
      out.push_back("no answer to a ping");
    return out;
  }
  static bool passedOver(const LGCP::Message& m) {
    const LGCP::Signal* signal = ControllerClient::signal(m);
    return systest::daemonNoise(m) || (signal && (signal->is(LGCP::Signal::Id::ioctl) ||
                                                  signal->is(LGCP::Signal::Id::receiver) ||
                                                  signal->is(LGCP::Signal::Id::transmitter)));
  }
  // The switch connections asked for since the log was cleared, as the sim
  // decodes them: "connect(<output>, <source>)", with " = -1 errno 5" when
  // refused.
  Strings connects() {
    Strings out;
    for (const std::string& line : sim("log /dev/hal", "| connect(")) out.push_back(line.substr(line.find("| ") + 2));
    return out;
  }
  // Waits for the daemon's error stream to hold text n times.
  bool said(const std::string& text, size_t n) {
    return systest::eventually([&] {
      const std::string err = daemon.err();
      size_t count = 0;
      for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++count;
      return count == n;
    });
  }
  std::string output(int channel) { return get("/dev/hal output " + std::to_string(channel)); }
  bool mccChannelsAre(const std::string& channels) {
    return systest::eventually([&] { return get("/dev/mcc/ctl channels") == channels; });
  }
  // The frames written so far on a controller channel number.
  size_t sent(int channel) {
    const std::string reading = get("/dev/mcc/ctl sent " + std::to_string(channel));
    size_t n = 0;
    for (size_t at = reading.find(':'); at != std::string::npos; at = reading.find(':', at + 1)) ++n;
    return n;
  }
  bool sentMoreThan(int channel, size_t before) {
    return systest::eventually([&] { return sent(channel) > before; });
  }

  long long seq_ = 0;
};

// How the switch refuses one of the paths of a channel and its line.
struct Refusal {
  const char* name;
  const char* refuse;  // sim commands
  const char* accept;
  Strings asked;          // the connections the failed activation asked for
  const char* lineAfter;  // the line's output after it; null: as before
};

// An HDLC link and the PSTN links, connected from the trunk slot, their
// controller channel 512 and line 112 (E1 trunk 3 timeslot 16). The switch
// refuses the line's output from the channel (asked first; the channel's
// path is then not asked for), or the channel's output from the line (the
// line's output, made, goes idle again with the channel). The connect is
// answered as a failed activation is (success, "deactivated"), the channel
// goes back to the driver, and no line is left fed from it. The
// controller's "activate" asks the switch for both paths again.
TEST_F(RefusedPaths, AChannelActivationFailsWhenTheSwitchRefusesAPath) {
  struct Kind {
    const char* name;
    std::function<LGCP::Command()> create;
    bool sendsItself;  // the link writes its own frames once up
  };
  const Kind kinds[] = {{"hdlc link", [] { return systest::hdlcLink(4, 5); }, false},
                        {"pstn isdn", [] { return systest::pstnIsdn(4); }, true},
                        {"pstn ss7", [] { return systest::pstnSs7(4); }, true}};
  const Refusal refusals[] = {
      {"the line's output", kRefuseConnect, "", {"connect(112, 512) = -1 errno 5"}, nullptr},
      {"the channel's output",
       "set /dev/hal stuck 512 EIO",
       "set /dev/hal stuck 512 none",
       {"connect(112, 512)", "connect(512, 112) = -1 errno 5"},
       "byte 213"},
  };
  const long long line = 1, link = 2;
  size_t refused = 0;
  for (const Kind& k : kinds) {
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(std::string(k.name) + ", " + r.name);
      ++refused;
      ASSERT_EQ(Strings{"success"}, ask(trunk(3, 16), line));
      ASSERT_EQ(Strings{"success"}, ask(k.create(), link));
      sim("clear /dev/hal");
      sim(r.refuse);
      const std::string lineBefore = output(112);

      EXPECT_EQ((Strings{"deactivated : networkError slot=2", "success"}), ask(connect(link), line));
      EXPECT_EQ(r.asked, connects());
      EXPECT_TRUE(said("channel 512: the switch refused a connection to output ", refused)) << daemon.err();
      EXPECT_TRUE(mccChannelsAre("")) << "the channel is given back";
      EXPECT_EQ(r.lineAfter ? r.lineAfter : lineBefore, output(112));

      if (*r.accept) sim(r.accept);
      sim("clear /dev/hal");
      const size_t before = sent(512);
      EXPECT_EQ(Strings{"success"}, ask(activate(), link));
      EXPECT_EQ((Strings{"connect(112, 512)", "connect(512, 112)"}), connects()) << "both asked for again";
      EXPECT_EQ("source 512", output(112));
      EXPECT_EQ("source 112", output(512));
      ASSERT_TRUE(mccChannelsAre("512"));
      if (!k.sendsItself) {
        EXPECT_EQ(Strings{"success"}, ask(packages(), link));
      }
      EXPECT_TRUE(sentMoreThan(512, before)) << "the link's frames go out on the channel";

      // A PSTN link going down with its slot says so first.
      EXPECT_EQ("success", ask(null(Cmd::destroy), link).back());
      EXPECT_EQ(Strings{"success"}, ask(null(Cmd::destroy), line));
      ASSERT_TRUE(mccChannelsAre(""));
    }
  }
}

// An ISDN D-channel slot connected both ways with line 48 (E1 trunk 1
// timeslot 16) whose channel 512 hung up: the loss took its connections, so
// the activate that allocates the channel again asks the switch for nothing
// and the line stays idle. The controller's connects then ask for the slot's
// receive (512 from 48) and the line's output (48 from 512); one the switch
// refuses is answered "connectFail" and leaves its output as it was; taken
// again, the connects make both, and the link calls on the line.
TEST_F(RefusedPaths, AnIsdnSlotsConnectsAfterAHangUpAnswerARefusedPath) {
  const Refusal refusals[] = {
      {"its receive", kRefuseConnect, "", {"connect(512, 48) = -1 errno 5"}, nullptr},
      {"the line's output", "set /dev/hal stuck 48 EIO", "set /dev/hal stuck 48 none", {"connect(48, 512) = -1 errno 5"},
       nullptr},
  };
  const long long line = 19, isdn = 20;
  const std::string connectFail = "error:" + std::to_string(static_cast<int>(LGCP::ErrorCause::connectFail));
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const bool receive = r.asked[0].rfind("connect(512", 0) == 0;
    ASSERT_EQ(Strings{"success"}, ask(trunk(1, 16), line));
    ASSERT_EQ(Strings{"success"}, ask(systest::isdnLink(1), isdn));
    ASSERT_EQ(Strings{"success"}, ask(connect(line), isdn));
    ASSERT_EQ(Strings{"success"}, ask(connect(isdn), line));
    sim("hangup /dev/mcc/ctl 512");
    ASSERT_TRUE(mccChannelsAre(""));
    ASSERT_EQ(Strings{"deactivated : networkError slot=20"}, unread());
    ASSERT_EQ("byte 213", output(48));
    sim("clear /dev/hal");

    EXPECT_EQ(Strings{"success"}, ask(activate(), isdn));
    EXPECT_TRUE(connects().empty()) << "the loss took the connections";
    ASSERT_TRUE(mccChannelsAre("512"));
    EXPECT_EQ("byte 213", output(48));

    sim(r.refuse);
    EXPECT_EQ(Strings{connectFail}, receive ? ask(connect(isdn), line) : ask(connect(line), isdn));
    EXPECT_EQ(r.asked, connects());
    EXPECT_EQ("byte 213", output(48));
    if (*r.accept) sim(r.accept);
    sim("clear /dev/hal");
    const size_t before = sent(512);
    EXPECT_EQ(Strings{"success"}, ask(connect(isdn), line));
    EXPECT_EQ(Strings{"success"}, ask(connect(line), isdn));
    EXPECT_EQ((Strings{"connect(512, 48)", "connect(48, 512)"}), connects()) << "every connection asked for";
    EXPECT_EQ("source 512", output(48));
    EXPECT_EQ("source 48", output(512));
    EXPECT_TRUE(sentMoreThan(512, before)) << "the link's SABME";

    EXPECT_EQ(Strings{"success"}, ask(null(Cmd::destroy), isdn));
    EXPECT_EQ(Strings{"success"}, ask(null(Cmd::destroy), line));
    ASSERT_TRUE(mccChannelsAre(""));
  }
}

}  // namespace
