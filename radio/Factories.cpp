#include "radio/Factories.h"

#include "slots/EchoSlot.h"
#include "slots/ExtSlot.h"
#include "slots/HdlcSlot.h"
#include "slots/IsdnSlot.h"
#include "slots/MapSlot.h"
#include "slots/MccSlot.h"
#include "slots/MixerFactory.h"
#include "slots/ModemFactory.h"
#include "slots/PstnSlot.h"
#include "radio/RadioFactories.h"
#include "slots/RtpSlot.h"
#include "slots/T38SoftSlot.h"
#include "slots/TrunkSlot.h"
#include "slots/VoiceSlot.h"

void CreateSlotFactories() {
  // The trunk factories live in this library's static objects; reading the
  // address of one here keeps them in every program that builds the chain
  // (a plain (void)&trunk0 is optimised away, and the linker then leaves
  // them out).
  static TrunkFactory* volatile const trunks = &trunk0;
  (void)trunks;
  static MapFactory map;
  static PstnFactory pstn;
  static RtpFactory rtp;
  static ModemFactory modem;
  static Mixer::MixerFactory mixer;
  static ExtFactory ext;
  static MccFactory mcc;
  static EchoFactory echo;
  VoiceFactory::instance();
  static T38SoftFactory t38soft;
  IsdnFactory::instance();
  static RtpRAZUFactory rtpRazu;
  static RtpED137Factory rtpEd137;
  HdlcSlotFactory::instance();
}
