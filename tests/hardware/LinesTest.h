// Test support for the E1 and BRI line services: one line of text per
// message the controller receives, so a test compares whole exchanges.
//   "success seq=3", "error:4", "cas{1,5,9,15}", "trunkStatus{2,lossCarrier,
//   slips=0,0,0,0,0,e1}", with " slot=<n>" when the message carries one.
#ifndef MOLVANE_TESTS_HARDWARE_LINESTEST_H
#define MOLVANE_TESTS_HARDWARE_LINESTEST_H

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "asn1/schema/ACP.h"
#include "asn1/schema/LGCP.h"
#include "tests/control/CtrlSrvLoop.h"
#include "testing/ControllerClient.h"

namespace linestest {

inline const char* stateName(int s) {
  static const char* const names[] = {"normal", "lossBF", "lossCarrier", "ais", "rai", "unknown", "disabled"};
  return s >= 0 && s < 7 ? names[s] : "?";
}

inline std::string show(LGCP::Message const& m) {
  LGCP::Signal const* sig = ControllerClient::signal(m);
  if (!sig) return ctltest::describe(m);
  std::ostringstream os;
  if (auto cas = sig->get_cas()) {
    os << "cas{" << cas->get_channel().get_path().getValue() << ',' << cas->get_channel().get_timeslot().getValue()
       << ',' << cas->get_rx().getValue() << ',' << cas->get_tx().getValue() << '}';
  } else if (auto ts = sig->get_trunkStatus()) {
    os << "trunkStatus{" << ts->get_trunk().getValue() << ',' << stateName(ts->get_state().getValue())
       << ",slips=" << ts->get_slips().getValue() << ',' << ts->get_lossBF().getValue() << ','
       << ts->get_lossCarrier().getValue() << ',' << ts->get_lossAIS().getValue() << ',' << ts->get_lossRAI().getValue()
       << ',' << (ts->get_type().getValue() == 0 ? "e1" : "bri");
    // Left as created by the services.
    if (!ts->get_name().empty()) os << ",name=" << static_cast<std::string const&>(ts->get_name());
    if (ts->get_clockMaster().getValue()) os << ",clockMaster";
    os << '}';
  } else {
    os << ctltest::describe(m);
  }
  if (m.has_seq()) os << " seq=" << m.get_seq().getValue();
  if (m.has_slot()) os << " slot=" << m.get_slot().getValue();
  return os.str();
}

inline std::vector<std::string> showAll(std::vector<std::string> const& payloads) {
  std::vector<std::string> out;
  for (auto const& p : payloads) {
    LGCP::Message m;
    if (ControllerClient::decode(p, m))
      out.push_back(show(m));
    else
      out.push_back("undecodable " + ControllerClient::hex(p));
  }
  return out;
}

inline bool isAnswer(std::string const& line) {
  return line.compare(0, 7, "success") == 0 || line.compare(0, 6, "error:") == 0;
}

inline std::vector<std::string> without(std::vector<std::string> lines, std::string const& prefix) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](std::string const& l) { return l.compare(0, prefix.size(), prefix) == 0; }),
              lines.end());
  return lines;
}

// Sends the command and runs the loop until its answer is back; returns
// everything that came, in order.
inline std::vector<std::string> exchange(ctltest::CtrlSrvLoop& ctl, LGCP::Command const& command, long long seq = -1,
                                         long long slot = -1) {
  std::vector<std::string> got;
  EXPECT_TRUE(ctl.client.send(ControllerClient::command(command, seq, slot)));
  EXPECT_TRUE(ctl.loop.until(
      [&] {
        for (auto const& l : showAll(ctl.client.receiveAll(0))) got.push_back(l);
        return !got.empty() && isAnswer(got.back());
      },
      10000));
  return got;
}

// Runs the loop until cond holds; returns what came meanwhile.
inline std::vector<std::string> collectUntil(ctltest::CtrlSrvLoop& ctl, std::function<bool()> const& cond) {
  EXPECT_TRUE(ctl.loop.until(cond, 10000));
  return showAll(ctl.client.receiveAll(20));
}

}  // namespace linestest

#endif
