// BoardCommands: the commands of the board's units as a controller sends
// them (CAS, delays and receive gain; mixer slots are in Commands.h), and the
// sim's request log read from a point on, and the signals awaited, for the
// whole-daemon tests.
#ifndef MOLVANE_TESTING_BOARDCOMMANDS_H
#define MOLVANE_TESTING_BOARDCOMMANDS_H

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "asn1/schema/LGCP.h"
#include "testing/Commands.h"
#include "testing/SlotCommands.h"

namespace systest {

// An "ioctl" of the cas alternative; bits go to the alternatives that carry them.
inline LGCP::Command casCommand(int path, int timeslot, LGCP::CasCommandSignal::Id cmd, int bits = 0) {
  LGCP::Command command;
  LGCP::CasCommand& c = command.select_ioctl().select_cas();
  c.get_channel().set_path(path);
  c.get_channel().set_timeslot(timeslot);
  c.get_cmd() = LGCP::CasCommandSignal(cmd);
  if (auto v = dynamic_cast<ASN1::INTEGER*>(c.get_cmd().getSelection())) v->setValue(bits);
  return command;
}

// "delays" with receive and transmit delays; "rx-gain".
inline LGCP::Command delays(int rx, int tx) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(LGCP::IoctlParams::Id::delays);
  p->get_delays()->set_rx(rx);
  p->get_delays()->set_tx(tx);
  return LGCP::Command(LGCP::Command::Id::ioctl, p);
}
inline LGCP::Command rxGain(int dB) {
  LGCP::IoctlParams* p = new LGCP::IoctlParams(LGCP::IoctlParams::Id::rx_gain);
  p->get_rx_gain()->set_gainDB(dB);
  return LGCP::Command(LGCP::Command::Id::ioctl, p);
}

// The index the next request on path will have in the sim's log.
inline size_t logEnd(DaemonProcess& daemon, std::string const& path) {
  std::vector<std::string> const lines = simLines(daemon, "log " + path);
  return lines.empty() ? 0 : std::stoul(lines.back()) + 1;
}
// The sim's reading of each request on path from index from on (those that
// contain text, when given).
inline std::vector<std::string> requests(DaemonProcess& daemon, std::string const& path, size_t from,
                                         std::string const& text = "") {
  std::vector<std::string> out;
  for (std::string const& l : simLines(daemon, "log " + path + " " + std::to_string(from), " | ")) {
    std::string reading = l.substr(l.find(" | ") + 3);
    if (reading.find(text) != std::string::npos) out.push_back(reading);
  }
  return out;
}

// The next n signals of the slots (-1: signals without a slot) but the
// daemon's own, waiting as long as they take up to kSlowMs; fewer when no
// more came.
inline std::vector<std::string> signals(ControllerClient& controller, std::set<long long> const& slots, size_t n) {
  std::vector<std::string> out;
  int64_t const end = nowMs() + kSlowMs;
  LGCP::Message m;
  while (out.size() < n) {
    int const left = static_cast<int>(end - nowMs());
    if (left <= 0 || !controller.receive(m, left)) break;
    if (!ControllerClient::signal(m) || daemonNoise(m)) continue;
    if (slots.count(m.has_slot() ? static_cast<long long>(m.get_slot().getValue()) : -1)) out.push_back(describe(m));
  }
  return out;
}

}  // namespace systest

#endif
