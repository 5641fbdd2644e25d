// LinkFarEnd: the far end of a signalling link on a simulated controller
// channel ("/dev/mcc/ctl"), played frame by frame through the sim's control
// socket. LapdFarEnd plays the network facing a user-side LAPD link, or a
// terminal facing the basic-rate network side; Ss7FarEnd plays the far end
// of an SS7 link (basic error correction, no negative acknowledgement).
//
// serve() reads the frames the link wrote since the last call and answers
// them; the far end keeps the messages it took in sequence, each with the
// number of the link period it came on (one more at each establishment or
// entry into service), and the messages it sent itself with how many of
// them the link acknowledged. Its conduct is set between calls: the next
// data frame lost, held back until after the next data frame (never past
// a frame of another kind: the channel keeps its order), or taken twice; busy;
// acknowledgements withheld.
//
//   systest::LapdFarEnd peer(sim, channel, true, 0);
//   peer.sabme();
//   peer.serve();
#ifndef MOLVANE_TESTING_LINKFAREND_H
#define MOLVANE_TESTING_LINKFAREND_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace systest {

// A sim control command; its data lines.
using SimCall = std::function<std::vector<std::string>(const std::string&)>;

std::string hexByte(unsigned v);

struct TakenMessage {
  std::string body;  // hex
  int period;
};

class LinkFarEnd {
 public:
  LinkFarEnd(SimCall sim, std::string channel) : sim_(std::move(sim)), ch_(std::move(channel)) {}
  virtual ~LinkFarEnd() = default;

  // Reads and answers what the link wrote since the last call.
  virtual void serve() = 0;
  // The link's channel changed (opened anew): what the old one wrote is
  // served first; the link is down until established on the new one.
  void follow(const std::string& channel);
  const std::string& channel() const { return ch_; }

  std::vector<TakenMessage> taken;   // the link's messages taken in sequence
  std::vector<std::string> own;          // the far end's messages, in the order sent
  std::vector<size_t> ownAcknowledged;   // those the link acknowledged (indices in own)
  int period = 0;
  bool up = false;
  bool busy = false;
  // Conduct for the next data frame the link writes; loseAnyNext: the next
  // frame of any kind lost.
  bool loseAnyNext = false;
  bool loseNext = false;
  bool delayNext = false;
  bool repeatNext = false;

 protected:
  virtual bool isData(const std::string& hex) const = 0;
  // The frames written since the last call, the conduct applied.
  std::vector<std::string> fresh();
  void send(const std::string& hex);

  SimCall sim_;
  std::string ch_;
  std::map<std::string, size_t> seen_;  // frames read, per channel number
  std::vector<std::string> held_;
};

class LapdFarEnd : public LinkFarEnd {
 public:
  // network: the far end is the network (the link the user side); tei: the
  // link's TEI.
  LapdFarEnd(SimCall sim, std::string channel, bool network, unsigned tei);

  void serve() override;
  void sabme();
  void disc();
  // A receive-ready or -not-ready response (busy set to match), or a REJ.
  void ready();
  void notReady();
  void reject();
  // A message in an I frame (P = 0), one outstanding at a time; false when
  // one is outstanding or the link is not up.
  bool message(const std::string& body);

  // The network's TEI management: an identity request is answered with
  // the next TEI from 64 on (which this far end then serves); remove
  // takes the TEI back.
  void removeTei();
  bool assignsTei = false;
  unsigned nextTei = 64;

  bool rejectGaps = true;
  bool loseAck = false;  // the next acknowledgement it would send is not sent
  unsigned tei;

 protected:
  bool isData(const std::string& hex) const override;

 private:
  void established();
  void acknowledged(unsigned nr);
  void response(unsigned type, bool final);
  std::string address(bool command) const;

  bool network_;
  unsigned vr_ = 0, vs_ = 0;
  bool rejected_ = false;
  bool sabmeSent_ = false;
  int outstanding_ = -1;  // N(S) of its own message not yet acknowledged
};

class Ss7FarEnd : public LinkFarEnd {
 public:
  Ss7FarEnd(SimCall sim, std::string channel) : LinkFarEnd(std::move(sim), std::move(channel)) {}

  void serve() override;
  // Status units: busy (SIB), processor outage (SIPO), out of service (SIOS).
  void status(unsigned sf);
  void fisu();
  // An MSU (SIO and SIF); false when the link is not in service.
  bool message(const std::string& body);

  bool withholdAcks = false;

 protected:
  bool isData(const std::string& hex) const override;

 private:
  std::string head() const;

  unsigned lastTaken_ = 127, fsn_ = 127;
  std::vector<std::pair<unsigned, size_t>> unacked_;  // own FSN, index in own
};

}  // namespace systest

#endif
