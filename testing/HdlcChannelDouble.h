// Channel doubles for the links that send through an HDLC channel, shared by
// their tests and fuzz targets: packets to and from octets, a channel that
// refuses frames on demand and one that also records what it takes; and the
// stack above a link: messages handed down, and an owner that records what
// reaches it.
#ifndef MOLVANE_TESTING_HDLCCHANNELDOUBLE_H
#define MOLVANE_TESTING_HDLCCHANNELDOUBLE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/MuxTime.h"
#include "core/Packet.h"
#include "core/Protocol.h"
#include "hardware/HDLC.h"

namespace hdlcdouble {

using Bytes = std::vector<uint8_t>;

// A packet of these octets with room for `head` octets in front.
inline Packet packetOf(const Bytes& bytes, unsigned head) {
  Packet p;
  p.reserve_head(head);
  for (uint8_t b : bytes) p.put(b);
  return p;
}

inline Bytes bytesOf(const Packet& p) {
  Bytes out;
  for (unsigned i = 0; i < p.length(); ++i) out.push_back(p[static_cast<int>(i)]);
  return out;
}

// "01 A2 FF".
inline std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// A channel that is always open and refuses the next `refuse` frames offered
// to it; it is not ready while it has frames still to refuse.
class RefusingChannel : public GenericHDLC {
 public:
  bool is_open() const override { return true; }
  bool is_ready() const override { return refuse == 0; }

  int refuse = 0;  // frames still to refuse

 protected:
  // Whether to refuse the frame now offered; counts it off if so.
  bool refuseNext() {
    if (refuse <= 0) return false;
    --refuse;
    return true;
  }
};

// A refusing channel that records every frame it takes with its time.
class RecordingChannel : public RefusingChannel {
 public:
  struct Sent {
    Bytes bytes;
    uint32_t at;
  };
  bool hdlc_transmit(Packet& p) override {
    if (refuseNext()) return false;
    sent.push_back({bytesOf(p), Mux::milliseconds()});
    if (onSend) onSend(sent.back().bytes);
    return true;
  }

  std::vector<Sent> sent;
  std::function<void(const Bytes&)> onSend;
};

// A message from above with these octets, handed to the stack's top.
inline void messageDown(ProtocolsFamily& stack, const Bytes& message) {
  Packet p;
  stack.prepare_head(p);
  for (uint8_t b : message) p.put(b);
  stack.message(p);
}

// The stack around a link: records what reaches it as texts ("activated",
// "deactivated+ text", "message 01 02", "transmit") and the messages.
class RecordingOwner : public ProtocolsFamily {
 public:
  void on_activated(Protocol*) override { events.push_back("activated"); }
  void on_deactivated(Protocol*, Smart_pointer<Internal_protocol_status> s) override {
    events.push_back(std::string("deactivated") + (s->success() ? "+ " : "- ") + s->message());
  }
  void on_message(Packet& p) override {
    messages.push_back(bytesOf(p));
    events.push_back("message " + hex(messages.back()));
  }
  void transmit(Packet&) override { events.push_back("transmit"); }

  // The texts since the last call.
  std::vector<std::string> newEvents() {
    std::vector<std::string> out(events.begin() + static_cast<long>(taken_), events.end());
    taken_ = events.size();
    return out;
  }
  // Forgets the texts so far altogether.
  void clearEvents() {
    events.clear();
    taken_ = 0;
  }

  std::vector<std::string> events;
  std::vector<Bytes> messages;

 private:
  size_t taken_ = 0;
};

}  // namespace hdlcdouble

#endif
