// HdlcModemSlot: a digital modem, one of the board's point-to-point
// generic-HDLC interfaces ("hdlc%d") lent by the ModemFactory. At its first
// stream request it switches the interface to PPP framing and runs the PPP
// daemon on it; when it goes it takes the interface down and puts it back
// to raw HDLC, and the factory lists the interface as free again.
#ifndef MOLVANE_SLOTS_HDLCMODEMSLOT_H
#define MOLVANE_SLOTS_HDLCMODEMSLOT_H

#include <string>

#include "slots/ModemSlot.h"

class HdlcModemSlot : public ModemSlot {
 public:
  static constexpr const char* kOptions = "/usr/local/etc/ppp/ioptions";

  HdlcModemSlot(TERM::ModemParams const& params, std::string interface);
  // Ends the daemon, then the interface goes down and back to raw HDLC.
  ~HdlcModemSlot() override;

  void IAfterCreate() override {}
  bool IOnOutputStream() override;
  bool IOnInputStream() override;
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "digital-modem"; }
  // The interface's session (Auth::InterfaceSession).
  int modem_id() const override { return Auth::InterfaceSession(interface_); }
  void unbind() override;

  // The interface's channel, read at the first link (before its refusals).
  void ITakeChannel() override;
  // Reads the interface's channel, switches it to PPP and runs the daemon;
  // nothing when a child is known already.
  void initModem();

  std::string const& interface() const { return interface_; }
  int channel() const { return channel_; }

 private:
  // The channel from the interface's settings; false (logged) when they
  // cannot be read.
  bool readChannel(int sock);
  int channel_ = -1;
  std::string interface_;
};

#endif
