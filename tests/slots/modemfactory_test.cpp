// The modem factory: what it counts and lists, which modem kind a request
// gets, how digital modems take and give back their interfaces across
// re-enumerations, and the interface requests of a digital modem.
#include <dirent.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "hardware/HdlcInterface.h"
#include "sim/MctlModel.h"
#include "sim/NetIfModel.h"
#include "slots/DspModemSlot.h"
#include "slots/HdlcModemSlot.h"
#include "slots/ModemFactory.h"
#include "tests/slots/SlotTestSupport.h"

namespace {

using namespace slottest;
using Strings = std::vector<std::string>;

// Counts the entries of /proc/self/fd except "." and "..". The directory stream itself holds a
// descriptor during the scan, so the result is one too high; that cancels out when two results are
// compared, which is the only use made of it.
size_t openDescriptors() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n;
}

// How the request carries its digital data modes: no list at all, a list without entries, or a
// list with one mode. Only the last form can get a digital modem.
enum class Ddm { absent, empty, one };

LGCP::CreateParams modemParams(Ddm ddm) {
  LGCP::CreateParams params(Create::modem);
  TERM::ModemParams& m = *params.get_modem();
  m.set_cid("");
  m.set_cdid("");
  if (ddm != Ddm::absent) m.include_ddm();
  if (ddm == Ddm::one) m.get_ddm().push_back(TERM::DigitalDataModeEnum(TERM::DigitalDataModeEnum::ddm8BIT));
  return params;
}

class ModemFactoryTest : public ::testing::Test {
 protected:
  // The models are set before the factory is built, because its constructor already enumerates the
  // interfaces. Each test thus starts with three modems and the free interfaces hdlc0 and hdlc1.
  ModemFactoryTest()
      : mctl(BoardEnvironment::board().model<Sim::MctlModel>(Sim::MctlModel::kPath)),
        interfaces(BoardEnvironment::board().model<Sim::NetIfModel>(Sim::NetIfModel::kPath)) {
    mctl.setPresent(true);
    mctl.setModems(3);
    mctl.setEnumEnd(ENODEV);
    interfaces.setInterfaces(2);
    interfaces.clearRequests();
    Paths::movePort(ModemFactory::kAuthPort, 0);
    factory = std::make_unique<ModemFactory>();
  }
  // Slots go before the factory, since release() calls back into it. Each release() takes its slot
  // out of made, which is what ends the loop. The interface model belongs to the shared board and
  // outlives the test, so its count is set back to 0.
  ~ModemFactoryTest() override {
    while (!made.empty()) release(made.back());
    factory.reset();
    interfaces.setInterfaces(0);
    Paths::movePort(ModemFactory::kAuthPort, 0);
  }

  // The fixture owns the slot returned: end it with release() or leave it to the destructor, but
  // don't delete it directly. A null result is passed on and not recorded.
  Slot* make(Ddm ddm) {
    Slot* slot = factory->NewSlot(modemParams(ddm));
    if (slot) made.push_back(slot);
    return slot;
  }
  // The destroy of a slot without a child: the factory forgets it now.
  void release(Slot* slot) {
    if (!slot) return;
    EXPECT_TRUE(slot->IBeforeDestroy());
    slot->factory()->Remove(slot);
    delete slot;
    made.erase(std::remove(made.begin(), made.end(), slot), made.end());
  }

  // The model's reading of each interface request so far.
  Strings interfaceRequests() {
    Strings out;
    for (Sim::Request const& r : interfaces.requests(Sim::RequestKind::Ioctl))
      out.push_back(interfaces.reading(r) + (r.result < 0 ? " -> " + std::string(strerror(r.error)) : ""));
    // Clearing makes the next call return just the requests sent after this one, so a test can
    // check step by step.
    interfaces.clearRequests();
    return out;
  }

  static Strings list(std::list<std::string> const& names) { return Strings(names.begin(), names.end()); }

  ctltest::Output output;
  ChainGuard chain;
  Sim::MctlModel& mctl;
  Sim::NetIfModel& interfaces;
  // Slots made and not yet released, in order of creation.
  std::vector<Slot*> made;
  std::unique_ptr<ModemFactory> factory;
};

TEST_F(ModemFactoryTest, ListsPointToPointInterfacesUpToTheFirstMissingOne) {
  interfaces.setInterfaces(5);
  // Interface 1 lacks the point-to-point flag and interface 2 has it together with loopback; both
  // must be left out. The others keep the model's default flags.
  interfaces.setFlags(1, IFF_BROADCAST);
  interfaces.setFlags(2, IFF_POINTOPOINT | IFF_LOOPBACK);
  interfaces.clearRequests();
  output.clear();
  // The new factory is built before the assignment destroys the old one, so for a moment both
  // exist.
  factory = std::make_unique<ModemFactory>();
  EXPECT_EQ((Strings{"hdlc0", "hdlc3", "hdlc4"}), list(factory->freeInterfaces()));
  EXPECT_EQ("modem[3,0]: found point-o-point devices: hdlc0 hdlc3 hdlc4\n", output.log());
  Strings asked = interfaceRequests();
  // Five interfaces with an index and a flags request each make 10, and the failing index request
  // for hdlc5 is the 11th. Skipped interfaces are asked about too, and only a missing one ends the
  // scan.
  ASSERT_EQ(11u, asked.size());
  EXPECT_EQ("hdlc4 SIOCGIFFLAGS", asked[9]);
  EXPECT_EQ("hdlc5 SIOCGIFINDEX -> No such device", asked[10]) << "and no further";

  interfaces.setInterfaces(0);
  output.clear();
  LGCP::Resources resources;
  factory->Query(resources);
  EXPECT_EQ(3, resources.get_modem().getValue());
  EXPECT_EQ(0, resources.get_digital_modems().getValue());
  EXPECT_EQ("", output.log()) << "nothing found, nothing said";
}

TEST_F(ModemFactoryTest, DigitalRequestsTakeFreeInterfacesAndTheRestGetDspModems) {
  struct Case {
    Ddm ddm;
    const char* kind;
    const char* interface;  // digital modems
  } const cases[] = {
      {Ddm::absent, "dsp-modem", ""},  {Ddm::empty, "dsp-modem", ""},  {Ddm::one, "digital-modem", "hdlc0"},
      {Ddm::one, "digital-modem", "hdlc1"}, {Ddm::one, "dsp-modem", ""},  // none left
  };
  // The order of the cases matters, as the slots stay alive through the loop: the third and fourth
  // use up the two interfaces, so the fifth, the same request again, falls back to a DSP modem.
  for (Case const& c : cases) {
    Slot* slot = make(c.ddm);
    ASSERT_NE(nullptr, slot);
    EXPECT_STREQ(c.kind, slot->GetName());
    if (auto* digital = dynamic_cast<HdlcModemSlot*>(slot)) {
      EXPECT_EQ(c.interface, digital->interface());
    }
  }
  EXPECT_EQ(5u, factory->modemSlots().size());
  EXPECT_EQ(3u, factory->dspModemSlots().size());
  EXPECT_EQ(2u, factory->hdlcModemSlots().size());
  // DSP modem slots take no modem before they connect: the count stays the
  // driver's.
  LGCP::Resources resources;
  factory->Query(resources);
  EXPECT_EQ(3, resources.get_modem().getValue());
}

TEST_F(ModemFactoryTest, AnInterfaceServesOneDigitalModemAtATimeAndIsListedOnce) {
  HdlcModemSlot* first = dynamic_cast<HdlcModemSlot*>(make(Ddm::one));
  HdlcModemSlot* second = dynamic_cast<HdlcModemSlot*>(make(Ddm::one));
  ASSERT_TRUE(first && second);
  LGCP::Resources resources;
  // Enumerates again and then reads the free list. Calling freeInterfaces() alone shows the list
  // as the last release or request left it.
  auto query = [&] {
    factory->Query(resources);
    return list(factory->freeInterfaces());
  };
  // Re-enumerations leave held interfaces out.
  EXPECT_EQ(Strings{}, query());
  EXPECT_EQ(0, resources.get_digital_modems().getValue());
  release(first);
  // Read before any new enumeration: the release itself puts hdlc0 back. The query after it finds
  // hdlc0 again and must not add a second entry.
  EXPECT_EQ(Strings{"hdlc0"}, list(factory->freeInterfaces()));
  EXPECT_EQ(Strings{"hdlc0"}, query());
  EXPECT_EQ(1, resources.get_digital_modems().getValue());
  // The next digital modem gets hdlc0 back, not the one still held.
  HdlcModemSlot* third = dynamic_cast<HdlcModemSlot*>(make(Ddm::one));
  ASSERT_TRUE(third);
  EXPECT_EQ("hdlc0", third->interface());
  // Released after a query listed the interface again: still once.
  factory->ReleaseModemSlot(second);
  release(second);  // released twice: listed once
  EXPECT_EQ(Strings{"hdlc1"}, list(factory->freeInterfaces()));
  release(third);
  EXPECT_EQ((Strings{"hdlc1", "hdlc0"}), list(factory->freeInterfaces())) << "released ones go to the end";
  // Releases append, so the list was hdlc1, hdlc0; a query puts it back in the order of the
  // interface numbers.
  EXPECT_EQ((Strings{"hdlc0", "hdlc1"}), query());
  EXPECT_TRUE(factory->modemSlots().empty());
}

TEST_F(ModemFactoryTest, AuthRecordsGoOnlyToTheSlotHoldingTheirSession) {
  Slot* dsp = make(Ddm::absent);
  Slot* digital = make(Ddm::one);
  // The DSP modem holds no modem yet; the digital one holds hdlc0, session
  // -2. No slot has -1.
  EXPECT_EQ(nullptr, factory->FindModemByDsp(-1));
  EXPECT_EQ(digital, factory->FindModemByDsp(-2));
  release(dsp);
  EXPECT_EQ(nullptr, factory->FindModemByDsp(-1));
  EXPECT_EQ(nullptr, factory->FindModemByDsp(0));
  EXPECT_EQ(nullptr, factory->FindModemByDsp(-3));
}

TEST_F(ModemFactoryTest, ADigitalModemSwitchesItsInterfaceToPppAndBackToHdlc) {
  interfaces.clearRequests();
  HdlcModemSlot* slot = dynamic_cast<HdlcModemSlot*>(make(Ddm::one));
  ASSERT_TRUE(slot);

  // Each early stop of the start-up closes its socket.
  const size_t descriptors = openDescriptors();
  // The failure hits one request only: the same request succeeds in the second start-up below.
  interfaces.failRequest(HdlcIf::kSIOCWANDEV, EIO);
  slot->initModem();
  EXPECT_EQ(-1, slot->channel());
  EXPECT_EQ(descriptors, openDescriptors());
  EXPECT_EQ(Strings{"hdlc0 SIOCWANDEV IF_GET_IFACE size=128 -> Input/output error"}, interfaceRequests());
  EXPECT_NE(std::string::npos, output.err().find("SIOCWANDEV/IF_GET_IFACE fail!\n")) << output.err();

  // Up, the interface refuses a protocol change.
  interfaces.setFlags(0, IFF_POINTOPOINT | IFF_UP);
  EXPECT_TRUE(slot->IOnOutputStream());
  // The channel comes from the first request, so it is kept although the protocol change after it
  // fails. The failure does keep the daemon from being started.
  EXPECT_EQ(Sim::NetIfModel::kDefaultFirstChannel, slot->channel());
  EXPECT_EQ(Sim::NetIfModel::kDefaultFirstChannel, slot->IGetTransmitChannel());
  EXPECT_EQ(Sim::NetIfModel::kDefaultFirstChannel, slot->IGetReceiveChannel());
  EXPECT_EQ(descriptors, openDescriptors());
  EXPECT_EQ((Strings{"hdlc0 SIOCWANDEV IF_GET_IFACE size=128",
                     "hdlc0 SIOCWANDEV IF_PROTO_PPP size=4 -> Device or resource busy"}),
            interfaceRequests());
  EXPECT_NE(std::string::npos, output.err().find("SIOCWANDEV/IF_PROTO_PPP fail!\n")) << output.err();
  EXPECT_EQ(-1, slot->childPid()) << "no daemon";

  // Going: down, then raw HDLC again; the interface is free.
  release(slot);
  // The interface must go down first, since it refuses a protocol change while up, as seen above.
  // Flags 0x11 (point-to-point and up) become 0x10 with the up bit cleared.
  EXPECT_EQ((Strings{"hdlc0 SIOCGIFFLAGS", "hdlc0 SIOCSIFFLAGS flags=0x10", "hdlc0 SIOCWANDEV IF_PROTO_HDLC size=4"}),
            interfaceRequests());
  EXPECT_EQ(IFF_POINTOPOINT, interfaces.interfaces()[0].flags);
  EXPECT_EQ(HdlcIf::IF_PROTO_HDLC, interfaces.interfaces()[0].protocol);
  EXPECT_EQ((Strings{"hdlc1", "hdlc0"}), list(factory->freeInterfaces()));
}

// The slot was never started, yet its release still tries to reset the interface. Without the
// current flags it can't clear just the up bit, so neither the flags nor the protocol request
// follows.
TEST_F(ModemFactoryTest, ADigitalModemThatCannotReadItsFlagsLeavesTheInterfaceAlone) {
  Slot* slot = make(Ddm::one);
  interfaces.clearRequests();
  interfaces.failRequest(SIOCGIFFLAGS, EIO);
  release(slot);
  EXPECT_EQ(Strings{"hdlc0 SIOCGIFFLAGS -> Input/output error"}, interfaceRequests());
  EXPECT_NE(std::string::npos, output.err().find("SIOCGIFFLAGS fail!!!\n")) << output.err();
  EXPECT_EQ((Strings{"hdlc1", "hdlc0"}), list(factory->freeInterfaces())) << "given back all the same";
}

}  // namespace
