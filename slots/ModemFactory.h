// ModemFactory: the factory of the "modem" slots. It counts the analog
// modems of the DSP modem driver ("/dev/mctl") and lists the free digital
// modems, the point-to-point generic-HDLC interfaces "hdlc0", "hdlc1", ...
// It also owns the local listening socket (127.0.0.1 port 52000) of the
// dial-up authentication program.
#ifndef MOLVANE_SLOTS_MODEMFACTORY_H
#define MOLVANE_SLOTS_MODEMFACTORY_H

#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "core/Event.h"
#include "slots/SlotFactory.h"

class ModemFactory : public SlotFactory {
 public:
  static constexpr uint16_t kAuthPort = 52000;
  static constexpr int kAuthBacklog = 64;
  // Interfaces "hdlc0".."hdlc255" are looked at.
  static constexpr int kMaxHdlcInterfaces = 256;

  // Enumerates the modems, then opens the authentication socket.
  ModemFactory();
  // Closes the listening socket.
  ~ModemFactory() override;

  const char* GetName() const override { return "Modem"; }
  Slot* INewSlot(LGCP::CreateParams const& params) override;
  // Enumerates again; `modem` = DSP modems, `digital-modems` = free
  // interfaces.
  void Query(LGCP::Resources& resources) override;

  void IQuery();
  void update_modemDevices();
  void update_hdlcDevices();
  void Init();
  void OnSocketEvent(int fd, short revents);

  // "modem[" DSP modem count "," modem slots "]: ".
  void PutHeader(std::ostream& os) const;

  int modemCount() const { return modemCount_; }
  std::list<std::string> const& freeInterfaces() const { return freeInterfaces_; }
  Fd const& listener() const { return listener_; }
  Event const& listenerEvent() const { return event_; }

 private:
  std::list<Slot*> modemSlots_;
  int modemCount_ = 0;
  Fd listener_;
  Event event_;
  std::list<std::string> freeInterfaces_;
};

#endif
