// The received-event table of ISDN::LAPD: one row per event and starting
// point, each run on the user and on the network side. Shared by the event
// test and the tshark check, which decodes every frame these rows make.
#ifndef MOLVANE_TESTS_ISDN_LAPDCASES_H
#define MOLVANE_TESTS_ISDN_LAPDCASES_H

#include <string>
#include <vector>

#include "tests/isdn/LapdHarness.h"

namespace lapdtest {

// Where a row starts.
enum class Start {
  S0,   // basic-rate user side, TEI removed
  S1,   // basic-rate user side, TEI request after a DL-DATA (queue holds 1)
  S2,   // basic-rate user side, TEI request after a DL-ESTABLISH
  S3,   // new link
  S4,   // DL-ESTABLISH sent SABME
  S5,   // established, then DL-RELEASE sent DISC
  S6,   // established by the peer's SABME, idle (T203)
  S6q,  // S6 with I frames 0, 1, 2 sent and unacknowledged (T200)
  S7,   // S6 after T203: enquiry sent, timer recovery
  S7q,  // S6q after T200: enquiry sent, timer recovery, RC 1
};

inline const char* name(Start s) {
  static const char* const names[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S6q", "S7", "S7q"};
  return names[static_cast<int>(s)];
}

// Basic-rate user side only.
inline bool teiStart(Start s) { return s == Start::S0 || s == Start::S1 || s == Start::S2; }

// The frames the link sends on its way to a start.
inline Strings broughtBy(Start s) {
  const std::string request = "[63/127] UI c P0";
  const Strings sent3 = {"UA r F1", "I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"};
  switch (s) {
    case Start::S0: return {};
    case Start::S1:
    case Start::S2: return {request};
    case Start::S3: return {};
    case Start::S4: return {"SABME c P1"};
    case Start::S5: return {"UA r F1", "DISC c P1"};
    case Start::S6: return {"UA r F1"};
    case Start::S6q: return sent3;
    case Start::S7: return {"UA r F1", "RR c P1 nr=0"};
    case Start::S7q: {
      Strings s7q = sent3;
      s7q.push_back("RR c P1 nr=0");
      return s7q;
    }
  }
  return {};
}

inline void bring(LinkHarness& h, Start s) {
  switch (s) {
    case Start::S0: h.link->mdl_remove(); break;
    case Start::S1:
      h.link->mdl_remove();
      h.send({0x08, 0x01, 0x01, 0x05});
      break;
    case Start::S2:
      h.link->mdl_remove();
      h.owner.activate();
      break;
    case Start::S3: break;
    case Start::S4: h.owner.activate(); break;
    case Start::S5:
      h.rx(cmd("SABME", true));
      h.owner.deactivate();
      break;
    case Start::S6: h.rx(cmd("SABME", true)); break;
    case Start::S6q:
      h.rx(cmd("SABME", true));
      for (uint8_t i = 1; i <= 3; ++i) h.send({0x08, 0x01, i, 0x05});
      break;
    case Start::S7:
      h.rx(cmd("SABME", true));
      h.advance(LAPD::T203_ms);
      break;
    case Start::S7q:
      bring(h, Start::S6q);
      h.advance(LAPD::T200_ms);
      break;
  }
}

struct EventCase {
  std::vector<Start> starts;
  FrameSpec frame;    // from the peer
  Strings sent;       // frames the link answers with
  Strings events;     // what reaches the owner
  int state;          // -1: the state it started in
  std::string timers; // "" : not checked
  std::string vars;   // "" : not checked
};

inline const std::vector<EventCase>& eventCases() {
  using S = Start;
  const Strings none;
  const std::string uaF1 = "status UA (F = 1)", uaF0 = "status UA (F = 0)";
  const std::string peerSabme = "status Peer initiated re-establishment - SABME";
  const std::string nrError = "status Other - N(R) error";
  const std::string dmF1 = "status DM (F = 1)", dmF0 = "status Receipt of DM response (F = 0)";
  const std::string msg = "message 08 01 01 05";
  static const std::vector<EventCase> cases = {
      // SABME: V(S), V(A), V(R) and the acknowledge queue reset everywhere.
      {{S::S3}, cmd("SABME", true), {"UA r F1"}, {"activated"}, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S3}, cmd("SABME", false), {"UA r F0"}, {"activated"}, 6, "T203", ""},
      {{S::S4}, cmd("SABME", true), {"UA r F1"}, none, 4, "T200", ""},
      {{S::S5}, cmd("SABME", true), {"DM r F1"}, none, 5, "T200", ""},
      {{S::S6q}, cmd("SABME", true), {"UA r F1"}, {peerSabme, "activated"}, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S7}, cmd("SABME", false), {"UA r F0"}, {peerSabme, "activated"}, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S0, S::S1, S::S2}, cmd("SABME", true), none, none, -1, "", ""},
      // DISC.
      {{S::S3}, cmd("DISC", true), {"DM r F1"}, none, 3, "-", ""},
      {{S::S4}, cmd("DISC", true), {"DM r F1"}, none, 4, "T200", ""},
      {{S::S5}, cmd("DISC", false), {"UA r F0"}, none, 5, "T200", ""},
      {{S::S6q}, cmd("DISC", true), {"UA r F1"}, {"deactivated- remote error (DISC received)"}, 3, "-", ""},
      {{S::S7}, cmd("DISC", false), {"UA r F0"}, {"deactivated- remote error (DISC received)"}, 3, "-", ""},
      {{S::S0, S::S1, S::S2}, cmd("DISC", true), none, none, -1, "", ""},
      // UA.
      {{S::S3}, resp("UA", true), none, {uaF1}, 3, "-", ""},
      {{S::S3}, resp("UA", false), none, {uaF0}, 3, "-", ""},
      {{S::S4}, resp("UA", true), none, {"activated"}, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S4}, resp("UA", false), none, {uaF0}, 4, "T200", ""},
      {{S::S5}, resp("UA", true), none, {"deactivated+ success (UA received)"}, 3, "-", ""},
      {{S::S5}, resp("UA", false), none, {uaF0}, 5, "T200", ""},
      // Unsolicited in multiple-frame operation: reported, nothing else.
      {{S::S6q}, resp("UA", true), none, {uaF1}, 6, "T200", "VS=3 VA=0 VR=0"},
      {{S::S7q}, resp("UA", false), none, {uaF0}, 7, "T200", "VS=3 VA=0 VR=0"},
      {{S::S0, S::S1, S::S2}, resp("UA", true), none, none, -1, "", ""},
      // DM.
      {{S::S3}, resp("DM", false), {"SABME c P1"}, none, 4, "T200", ""},
      {{S::S3}, resp("DM", true), none, none, 3, "-", ""},
      {{S::S3}, cmd("DM", false), none, none, 3, "-", ""},
      {{S::S4}, resp("DM", true), none, {"deactivated- error (DM received)"}, 3, "-", ""},
      {{S::S4}, cmd("DM", true), none, none, 4, "T200", ""},
      {{S::S4}, resp("DM", false), none, none, 4, "T200", ""},
      {{S::S5}, resp("DM", true), none, {"deactivated- error (DM received)"}, 3, "-", ""},
      {{S::S5}, resp("DM", false), none, none, 5, "T200", ""},
      {{S::S6q}, resp("DM", true), none, {dmF1}, 6, "T200", "VS=3 VA=0 VR=0"},
      {{S::S6q}, resp("DM", false), {"SABME c P1"}, {dmF0}, 4, "T200", ""},
      {{S::S7}, resp("DM", true), {"SABME c P1"}, {dmF1}, 4, "T200", ""},
      {{S::S7}, cmd("DM", false), {"SABME c P1"}, {dmF0}, 4, "T200", ""},
      {{S::S0, S::S1, S::S2}, resp("DM", true), none, none, -1, "", ""},
      // FRMR.
      {{S::S6q, S::S7}, resp("FRMR", false), {"SABME c P1"}, {"status Other - Receipt of FRMR response"}, 4, "T200", ""},
      {{S::S3}, resp("FRMR", false), none, none, 3, "-", ""},
      {{S::S4}, resp("FRMR", true), none, none, 4, "T200", ""},
      // RR, RNR, REJ in state 6 with V(S) 3, V(A) 0.
      {{S::S6q}, resp("RR", false, 3), none, none, 6, "T203", "VS=3 VA=3 VR=0"},
      {{S::S6q}, resp("RR", false, 1), none, none, 6, "T200", "VS=3 VA=1 VR=0"},
      {{S::S6q}, resp("RR", false, 0), none, none, 6, "T200", "VS=3 VA=0 VR=0"},
      {{S::S6q}, resp("RR", false, 5), {"SABME c P1"}, {nrError}, 4, "T200", ""},
      {{S::S6q}, cmd("RR", true, 3), {"RR r F1 nr=0"}, none, 6, "T203", "VS=3 VA=3 VR=0"},
      {{S::S6q}, resp("RR", true, 3), none, none, 6, "T203", "VS=3 VA=3 VR=0"},
      {{S::S6q}, resp("REJ", true, 1), {"I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"}, {"status Supervisory (F = 1)"}, 6,
       "T200", "VS=3 VA=1 VR=0"},
      {{S::S6q}, cmd("REJ", false, 0), {"I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"}, none, 6, "T200",
       "VS=3 VA=0 VR=0"},
      {{S::S6q}, resp("RNR", false, 2), none, none, 6, "T200", "VS=3 VA=2 VR=0"},
      {{S::S6q}, resp("RNR", true, 2), none, {"status Supervisory (F = 1)"}, 6, "T200", "VS=3 VA=2 VR=0"},
      {{S::S6q}, cmd("RNR", true, 0), {"RR r F1 nr=0"}, none, 6, "T200", "VS=3 VA=0 VR=0"},
      {{S::S6q}, cmd("REJ", false, 4), {"SABME c P1"}, {nrError}, 4, "T200", ""},
      {{S::S3, S::S4, S::S5}, cmd("RR", true, 0), none, none, -1, "", ""},
      {{S::S0, S::S1, S::S2}, resp("REJ", true, 0), none, none, -1, "", ""},
      // The same in timer recovery, V(S) 3, V(A) 0, enquiry pending.
      {{S::S7q}, resp("RR", true, 3), none, none, 6, "T203", "VS=3 VA=3 VR=0"},
      {{S::S7q}, resp("RR", true, 1), {"I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"}, none, 6, "T200", "VS=3 VA=1 VR=0"},
      {{S::S7q}, resp("REJ", true, 0), {"I c P0 ns=0 nr=0", "I c P0 ns=1 nr=0", "I c P0 ns=2 nr=0"}, none, 6, "T200",
       "VS=3 VA=0 VR=0"},
      {{S::S7q}, resp("RNR", true, 3), none, none, 6, "T200", "VS=3 VA=3 VR=0"},
      {{S::S7q}, resp("RR", true, 7), {"SABME c P1"}, {nrError}, 4, "T200", ""},
      {{S::S7q}, resp("RR", false, 2), none, none, 7, "T200", "VS=3 VA=2 VR=0"},
      {{S::S7q}, cmd("RR", true, 2), {"RR r F1 nr=0"}, none, 7, "T200", "VS=3 VA=2 VR=0"},
      {{S::S7q}, resp("RNR", false, 5), {"SABME c P1"}, {nrError}, 4, "T200", ""},
      {{S::S7q}, cmd("REJ", false, 9), {"SABME c P1"}, {nrError}, 4, "T200", ""},
      // I frames.
      {{S::S6}, iframe(0, 0), {"RR r F0 nr=1"}, {msg}, 6, "T203", "VS=0 VA=0 VR=1"},
      {{S::S6}, iframe(0, 0, true), {"RR r F1 nr=1"}, {msg}, 6, "T203", "VS=0 VA=0 VR=1"},
      {{S::S6}, iframe(1, 0), {"REJ r F0 nr=0"}, none, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S6}, iframe(1, 0, true), {"REJ r F1 nr=0"}, none, 6, "T203", "VS=0 VA=0 VR=0"},
      {{S::S6q}, iframe(0, 2), {"RR r F0 nr=1"}, {msg}, 6, "T200", "VS=3 VA=2 VR=1"},
      {{S::S6q}, iframe(0, 3), {"RR r F0 nr=1"}, {msg}, 6, "T203", "VS=3 VA=3 VR=1"},
      {{S::S6q}, iframe(0, 6), {"SABME c P1"}, {msg, nrError}, 4, "T200", ""},
      {{S::S7q}, iframe(0, 1), {"RR r F0 nr=1"}, {msg}, 7, "T200", "VS=3 VA=1 VR=1"},
      {{S::S3, S::S4, S::S5}, iframe(0, 0, true), none, none, -1, "", "VS=0 VA=0 VR=0"},
      // UI on sapi 0 with a layer-3 message: only basic rate takes it.
      {{S::S3, S::S6}, [] {
         FrameSpec f = cmd("UI");
         f.tei = 127;
         f.info = {0x08, 0x01, 0x01, 0x05};
         return f;
       }(),
       none, none, -1, "", ""},
  };
  return cases;
}

}  // namespace lapdtest

#endif
