/*
 * Talks to the DSP unit by ioctl and hands its event records to the receivers. Requests pass
 * through configure, enableFunction or toneAllOff, and a function shared on a timeslot is switched
 * off only when no other receiver there has it on. The maps unitIds_, unitDelays_ and unitGain_
 * hold what the unit last accepted for each timeslot; giveBack and the event matching depend on
 * them. Switch-offs that fail are passed to offWhenBack, and sendOff decides afresh whether they
 * are still wanted. Incoming records go through route, which selects receivers with takes and
 * falls back on fit.
 */
#include "hardware/DSProcReceiverService.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <iostream>

#include "asn1/schema/LGCP.h"
#include "asn1/schema/TERM.h"
#include "core/Driver.h"
#include "core/TraceCtl.h"
#include "hardware/DevNames.h"

namespace Hardware {

// The log lines of one switchable function.
struct DSProcReceiverService::Function {
  // Goes into the driver's switch record and, together with the timeslot, forms the key in
  // unitIds_.
  uint32_t bit;
  const char* name;
  const char* enableDone;
  const char* enableFail;
  const char* disableDone;
  const char* disableFail;
};

namespace {

const ReceiverDevice::Spec kDevice{GetDSPDevName, O_RDWR | O_NONBLOCK | O_CLOEXEC, "DSProcReceiverService::OnEvent",
                                   "open dsproc fail, VAD proceeding disabled: ", "fail to read from dsproc: "};

// The three header fields of an event record.
struct EventFields {
  const Dsp::EventRecord& r;
};
std::ostream& operator<<(std::ostream& os, EventFields f) {
  return os << " timeslot=" << f.r.timeslot << " id=" << f.r.id << " type=" << f.r.type;
}

// The driver receives the number itself in the pointer argument, not the address of a variable.
// Going through uintptr_t widens it to pointer size first.
void* byValue(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace

namespace {
const DSProcReceiverService::Function kVAD{Dsp::kVAD,
                                           "VAD",
                                           "DSPROC_ENABLE VAD done:",
                                           "DSPROC_ENABLE VAD fail:",
                                           "DSPROC_DISABLE VAD done:",
                                           "DSPROC_DISABLE VAD fail:"};
const DSProcReceiverService::Function kSD{Dsp::kSD,
                                          "SD",
                                          "DSPROC_ENABLE SD done:",
                                          "DSPROC_ENABLE SD fail:",
                                          "DSPROC_DISABLE SD done:",
                                          "DSPROC_DISABLE SD fail:"};
const DSProcReceiverService::Function kBSS{Dsp::kBSS,
                                           "BSS",
                                           "DSPROC_ENABLE BSS done:",
                                           "DSPROC_ENABLE BSS fail:",
                                           "DSPROC_DISABLE BSS done:",
                                           "DSPROC_DISABLE BSS fail:"};
const DSProcReceiverService::Function kNG{Dsp::kNG,
                                          "NG",
                                          "DSPROC_ENABLE NG done:",
                                          "DSPROC_ENABLE NG fail:",
                                          "DSPROC_DISABLE NG done:",
                                          "DSPROC_DISABLE NG fail:"};
}  // namespace

DSProcReceiverService::DSProcReceiverService() : ReceiverService(kDevice) {}

bool DSProcReceiverService::configure(unsigned int timeslot, uint32_t function, const void* params, unsigned size,
                                      const char* failLine) {
  // Zeroed first, so parameter bytes beyond size reach the driver as 0.
  Dsp::Configure record{};
  record.timeslot = timeslot;
  record.function = function;
  // configureSD passes a null pointer with size 0, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (size) std::memcpy(record.params, params, size);
  if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_CONFIGURE, &record) == -1) {
    // Saved before any output, because the stream calls may change errno.
    int err = errno;
    std::cerr << failLine << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    return false;
  }
  return true;
}

bool DSProcReceiverService::configureVAD(unsigned int timeslot, const LGCP::VADParams& params) {
  if (!opened("configure VAD fail: (interface not opened)", timeslot)) return false;
  // The version decides the layout of the parameters, so it is asked before each VAD
  // configuration.
  const int version = Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_VERSION, byValue(0));
  bool done;
  if (version == Dsp::kVadVersion2) {
    const TERM::VADParamsV2* v2 = params.get_v2();
    // A version 2 unit needs the v2 part of the request; without it nothing is sent and the call
    // fails.
    if (!v2) {
      std::cerr << "DSPROC_CONFIGURE VAD: params not specified for v2: "
                << " timeslot=" << timeslot << std::endl;
      return false;
    }
    Dsp::VadParamsV2 p{};
    p.voice_th_msec = static_cast<uint16_t>(v2->get_voice_th_msec().getValue());
    p.silence_th_msec = static_cast<uint16_t>(v2->get_silence_th_msec().getValue());
    p.e_th_dB = static_cast<int8_t>(v2->get_e_th_dB().getValue());
    done = configure(timeslot, Dsp::kVAD, &p, sizeof p, "DSPROC_CONFIGURE VAD fail:");
  } else {
    // For any other answer to the version query the request's params are not read: the same three
    // words are sent each time.
    const Dsp::Words p{{3, 127, 0}};
    done = configure(timeslot, Dsp::kVAD, &p, sizeof p, "DSPROC_CONFIGURE VAD fail:");
  }
  if (done)
    std::clog << "DSPROC_CONFIGURE VAD"
              << " ts=" << timeslot << std::endl;
  return done;
}

bool DSProcReceiverService::configureSD(unsigned int timeslot) {
  if (!opened("configure SD fail: (interface not opened)", timeslot)) return false;
  if (!configure(timeslot, Dsp::kSD, nullptr, 0, "DSPROC_CONFIGURE SD fail:")) return false;
  std::clog << "DSPROC_CONFIGURE SD"
            << " ts=" << timeslot << std::endl;
  return true;
}

bool DSProcReceiverService::configureDelays(unsigned int timeslot, unsigned int rx, unsigned int tx,
                                            unsigned int selcal) {
  if (!opened("configure Delays fail: (interface not opened)", timeslot)) return false;
  const Dsp::Words p{{rx, tx, selcal}};
  if (!configure(timeslot, Dsp::kDelays, &p, sizeof p, "DSPROC_CONFIGURE DELAYS fail:")) return false;
  // Recorded only after the unit accepted the values. giveBack compares against this entry to
  // decide whether anything needs sending, so an entry written after a refusal would hide a
  // difference.
  unitDelays_[timeslot] = DSProcReceiver::Delays{rx, tx, selcal};
  std::clog << "DSPROC_CONFIGURE DELAYS"
            << " ts=" << timeslot << " rx=" << rx << " tx=" << tx << " selcal=" << selcal << std::endl;
  return true;
}

bool DSProcReceiverService::configureRxGain(unsigned int timeslot, int8_t dB) {
  if (!opened("Configure Rx gain fail: (interface not opened)", timeslot)) return false;
  Dsp::RxGain p{};
  p.gain_dB = dB;
  if (!configure(timeslot, Dsp::kRxGain, &p, sizeof p, "DSPROC_CONFIGURE Rx Gain fail:")) return false;
  // Kept for giveBack in the same way as the delays, and likewise only on success.
  unitGain_[timeslot] = dB;
  std::clog << "DSPROC_CONFIGURE RX GAIN"
            << " ts=" << timeslot << " gain_dB=" << static_cast<int>(dB) << std::endl;
  return true;
}

bool DSProcReceiverService::configureToneFilter(unsigned int timeslot, unsigned int freq, unsigned int enable,
                                                int duration_ms, int level_dB) {
  if (!opened("Configure Tone Filter fail: (interface not opened)", timeslot)) return false;
  Dsp::ToneFilter p{};
  // The casts cut the values to the widths of the driver's record. The log line below prints these
  // fields and not the arguments, so a value that did not fit shows up as it was sent.
  p.freq = static_cast<uint16_t>(freq);
  p.enable = static_cast<uint8_t>(enable);
  p.duration_th_msec = static_cast<uint16_t>(duration_ms);
  p.det_level_dB = static_cast<int8_t>(level_dB);
  if (!configure(timeslot, Dsp::kToneFilter, &p, sizeof p, "DSPROC_CONFIGURE Tone Filter fail:")) return false;
  // The values as the driver got them.
  std::clog << "DSPROC_CONFIGURE TONE FILTER"
            << " ts=" << timeslot << " freq=" << p.freq << ", en=" << static_cast<unsigned>(p.enable)
            << ", dur_th_msec=" << p.duration_th_msec << ", det_lvl_dB=" << static_cast<int>(p.det_level_dB)
            << std::endl;
  return true;
}

// Switches one function for a receiver. The member pointers select which state and id to use, so
// VAD, SD, BSS and NG share this code. Returns true when the receiver's state is as asked, even if
// nothing had to be sent.
bool DSProcReceiverService::enableFunction(DSProcReceiver& receiver, bool on, const Function& f,
                                           int DSProcReceiver::*stateOf, uint32_t DSProcReceiver::*idOf) {
  int& state = receiver.*stateOf;
  // A state of -1 matches neither request, so the first switch-off of VAD or SD is really handled.
  // BSS and NG start at 0, so switching them off before they were ever on returns here.
  if (state != -1 && (state == 1) == on) return true;
  const unsigned int timeslot = receiver.dsproc_timeslot();
  if (on) {
    const uint32_t newId = nextId();
    Dsp::Switch record{timeslot, newId, f.bit};
    if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_ENABLE, &record) == -1) {
      int err = errno;
      std::cerr << f.enableFail << " timeslot=" << timeslot << " id=" << newId << ErrnoText{err} << std::endl;
      return false;
    }
    // Id and state change only after the driver accepted the request; on failure the receiver
    // keeps its former ones and a repeated call tries again.
    receiver.*idOf = newId;
    state = 1;
    // The newest id replaces the timeslot's earlier one. If receiver A enabled VAD with id 5 and B
    // then with id 6, the entry is 6 while A still holds 5; unitGave lets A take events that carry
    // 6.
    unitIds_[{timeslot, f.bit}] = newId;
    std::cerr << f.enableDone << " timeslot=" << timeslot << " id=" << newId << std::endl;
    return true;
  }
  // The unit's function is the timeslot's: it stays on while another
  // receiver of the timeslot has it on.
  if (receiver.heldByAnother([stateOf](const DSProcReceiver& o) { return o.*stateOf == 1; })) {
    // The unit's id entry stays, since the function is still running for the other receiver.
    state = 0;
    std::clog << "DSPROC_DISABLE " << f.name << " not sent:"
              << " timeslot=" << timeslot << " (on for another receiver)" << std::endl;
    return true;
  }
  // On failure the receiver's state is left as it was, so it still counts as on for heldByAnother.
  if (!functionOff(timeslot, f)) return false;
  state = 0;
  return true;
}

// Switches a function off for the whole timeslot without looking at the receivers: callers must
// first make sure that none still needs it.
bool DSProcReceiverService::functionOff(unsigned int timeslot, const Function& f) {
  Dsp::Switch record{timeslot, 0, f.bit};
  if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_DISABLE, &record) == -1) {
    int err = errno;
    std::cerr << f.disableFail << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    // SD stays on at a receiver's leave: no switch-off of it is kept.
    if (f.bit != Dsp::kSD) offWhenBack(timeslot, f.bit);
    return false;
  }
  // With the entry gone, unitGave no longer matches late events that carry the old id.
  unitIds_.erase({timeslot, f.bit});
  std::cerr << f.disableDone << " timeslot=" << timeslot << std::endl;
  return true;
}

// Settles delays and gain for a timeslot that a receiver leaves. For each of the two, the latest
// request among the remaining receivers wins: if A asked for delays as request 3, B as request 7
// and the leaving one as request 9, B's values are sent. The two are chosen separately, so they
// may come from different receivers.
void DSProcReceiverService::giveBack(unsigned int timeslot, const DSProcReceiver* leaving) {
  const DSProcReceiver* delays = nullptr;
  const DSProcReceiver* gain = nullptr;
  for (Containers::CyclicList* node : DSProcReceiver::receivers()) {
    const DSProcReceiver& r = *Containers::offset<DSProcReceiver>(node);
    // A null leaving matches no receiver, so then every receiver of the timeslot is considered.
    if (&r == leaving || r.dsproc_timeslot() != timeslot) continue;
    // Tests the order and not the value, so a receiver that deliberately asked for 0 can still win
    // over an older request.
    if (r.delays_.order && (!delays || r.delays_.order > delays->delays_.order)) delays = &r;
    if (r.rxGain_.order && (!gain || r.rxGain_.order > gain->rxGain_.order)) gain = &r;
  }
  const DSProcReceiver::Delays d = delays ? delays->delays_.value : DSProcReceiver::Delays{};
  const auto atDelays = unitDelays_.find(timeslot);
  // A timeslot without an entry counts as having zero delays. Nothing is sent when the unit
  // already holds the wanted values, which also covers a timeslot where delays were never
  // configured.
  if (!(d == (atDelays == unitDelays_.end() ? DSProcReceiver::Delays{} : atDelays->second)) &&
      !configureDelays(timeslot, d.rx, d.tx, d.selcal))
    offWhenBack(timeslot, Dsp::kDelays);
  const int8_t g = gain ? gain->rxGain_.value : 0;
  const auto atGain = unitGain_.find(timeslot);
  // Works as for the delays: only a gain that differs from the recorded one is sent, and a refused
  // one is noted through offWhenBack under its own function.
  if (g != (atGain == unitGain_.end() ? 0 : atGain->second) && !configureRxGain(timeslot, g))
    offWhenBack(timeslot, Dsp::kRxGain);
}

// Carries out a switch-off that was put aside by offWhenBack. Receivers may have come or changed
// in between, so the decision is made from their present state and not from that at the time of
// the failure.
void DSProcReceiverService::sendOff(unsigned int timeslot, uint32_t function) {
  if (function == Dsp::kDelays || function == Dsp::kRxGain) {
    // Nobody is leaving now, so all present receivers count and the latest request among them is
    // sent, or 0 when there is none.
    giveBack(timeslot, nullptr);
    return;
  }
  // The switchable functions a leaving receiver switches off.
  static const struct {
    const Function* f;
    int DSProcReceiver::*state;
  } kKept[] = {{&kVAD, &DSProcReceiver::vadState_}, {&kBSS, &DSProcReceiver::bssState_},
               {&kNG, &DSProcReceiver::ngState_}};
  // A function that is not in the table is treated as the tone filters. SD is not listed, because
  // functionOff puts no switch-off of it aside.
  const auto* kept = std::find_if(std::begin(kKept), std::end(kKept), [&](const auto& k) { return k.f->bit == function; });
  const bool known = kept != std::end(kKept);
  // With null as the exception, any receiver of the timeslot that has the function on is enough to
  // cancel the switch-off.
  if (DSProcReceiver::heldOn(timeslot, nullptr, [&](const DSProcReceiver& o) {
        return known ? o.*(kept->state) == 1 : o.anyToneFilter();
      })) {
    std::clog << "DSPROC_DISABLE " << (known ? kept->f->name : "TONE FILTER") << " not sent:"
              << " timeslot=" << timeslot << " (on again)" << std::endl;
    return;
  }
  if (known)
    functionOff(timeslot, *kept->f);
  else
    toneAllOff(timeslot);
}

bool DSProcReceiverService::enableVAD(DSProcReceiver& r, bool on) {
  return enableFunction(r, on, kVAD, &DSProcReceiver::vadState_, &DSProcReceiver::vadId_);
}

bool DSProcReceiverService::enableSD(DSProcReceiver& r, bool on) {
  return enableFunction(r, on, kSD, &DSProcReceiver::sdState_, &DSProcReceiver::sdId_);
}

bool DSProcReceiverService::enableBSS(DSProcReceiver& r, bool on) {
  return enableFunction(r, on, kBSS, &DSProcReceiver::bssState_, &DSProcReceiver::bssId_);
}

bool DSProcReceiverService::enableNG(DSProcReceiver& r, bool on) {
  return enableFunction(r, on, kNG, &DSProcReceiver::ngState_, &DSProcReceiver::ngId_);
}

bool DSProcReceiverService::enableMute(DSProcReceiver& r, bool rx, bool tx) {
  // Both directions must be known and equal to the request before it is skipped. Their states
  // start at -1, so a receiver's first call is sent even when it asks for no muting.
  if (r.muteRxState_ != -1 && r.muteTxState_ != -1 && (r.muteRxState_ == 1) == rx && (r.muteTxState_ == 1) == tx)
    return true;
  const unsigned int timeslot = r.dsproc_timeslot();
  if (!rx && !tx) {
    // Both directions are cleared by one record, so their states change together or, on failure,
    // not at all.
    Dsp::Switch record{timeslot, 0, Dsp::kMuteRx | Dsp::kMuteTx};
    if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_DISABLE, &record) == -1) {
      int err = errno;
      std::cerr << "DSPROC_DISABLE MUTE fail:"
                << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
      return false;
    }
    r.muteRxState_ = r.muteTxState_ = 0;
    std::cerr << "DSPROC_DISABLE MUTE done:"
              << " timeslot=" << timeslot << std::endl;
    return true;
  }
  const uint32_t id = nextId();
  // Muting only the receive side gives kMuteRx as the mask, muting both gives the two bits
  // combined. At least one bit is set here, since the case of neither returned above.
  Dsp::Switch record{timeslot, id, (rx ? Dsp::kMuteRx : 0u) | (tx ? Dsp::kMuteTx : 0u)};
  if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_ENABLE, &record) == -1) {
    int err = errno;
    std::cerr << "DSPROC_ENABLE MUTE fail:"
              << " timeslot=" << timeslot << " id=" << id << ErrnoText{err} << std::endl;
    return false;
  }
  r.muteId_ = id;
  r.muteRxState_ = rx ? 1 : 0;
  r.muteTxState_ = tx ? 1 : 0;
  std::cerr << "DSPROC_ENABLE MUTE done:"
            << " timeslot=" << timeslot << " id=" << id << std::endl;
  return true;
}

bool DSProcReceiverService::disableToneAll(DSProcReceiver& r) { return toneAllOff(r.dsproc_timeslot()); }

// Switches off every tone filter of the timeslot in one request. Returns false both when the
// device is not open and when the driver refuses, and in both cases leaves the switch-off with
// offWhenBack for sendOff.
bool DSProcReceiverService::toneAllOff(unsigned int timeslot) {
  if (!opened("Disable All Tone fail: (interface not opened)", timeslot)) {
    offWhenBack(timeslot, Dsp::kToneFilter);
    return false;
  }
  Dsp::Switch record{timeslot, 0, Dsp::kToneFilter};
  if (Driver::instance().Ioctl(descriptor(), Dsp::DSPROC_DISABLE, &record) == -1) {
    int err = errno;
    std::cerr << "Disable All Tone fail:"
              << " timeslot=" << timeslot << ErrnoText{err} << std::endl;
    offWhenBack(timeslot, Dsp::kToneFilter);
    return false;
  }
  std::clog << "DISABLE ALL TONE done: "
            << " ts=" << timeslot << std::endl;
  return true;
}

// Ranks a receiver of the record's timeslot for the fallback in route: best is a function held
// under the record's id or frequency, then the function merely being on, then only the timeslot in
// common.
RecordFit DSProcReceiverService::fit(const DSProcReceiver& r, const Dsp::EventRecord& record) {
  switch (record.type) {
    case Dsp::kEventVAD:
      // A VAD never switched (-1) holds id 0, as the delivery below takes it.
      if (r.vadState_ != 0 && r.vadId_ == record.id) return kFunctionHeld;
      return r.vadState_ == 1 ? kFunctionOn : kSameTimeslot;
    case Dsp::kEventSD:
      if (r.sdState_ != 0 && r.sdId_ == record.id) return kFunctionHeld;
      return r.sdState_ == 1 ? kFunctionOn : kSameTimeslot;
    case Dsp::kEventBSS:
      // BSS is never at -1, so anything but 1 means off. An id that differs still ranks as on,
      // because the score is not tied to the id when it is delivered.
      if (r.bssState_ != 1) return kSameTimeslot;
      return r.bssId_ == record.id ? kFunctionHeld : kFunctionOn;
    case Dsp::kEventToneFilter:
      // No id: the filter is told by its frequency, the record's first word.
      if (r.toneFilterOn(record.w3)) return kFunctionHeld;
      return r.anyToneFilter() ? kFunctionOn : kSameTimeslot;
    case Dsp::kEventFlags:
      // No id: the flags carry the VAD state of both directions.
      return r.vadState_ == 1 ? kFunctionOn : kSameTimeslot;
    default:
      return kSameTimeslot;
  }
}

// Tells whether id is the one the unit accepted last for this function on the timeslot, whichever
// receiver asked for it. False once functionOff has removed the entry.
bool DSProcReceiverService::unitGave(unsigned int timeslot, uint32_t function, uint32_t id) const {
  auto it = unitIds_.find({timeslot, function});
  return it != unitIds_.end() && it->second == id;
}

// Decides who gets a record in the normal case. It is stricter than fit: a function never switched
// (-1) does not count, and the receiver must report the record's type.
bool DSProcReceiverService::takes(const DSProcReceiver& r, const Dsp::EventRecord& record) const {
  if (!r.dsproc_reports(record.type)) return false;
  switch (record.type) {
    case Dsp::kEventVAD:
      // Either id will do: the receiver's own, or the newest of the timeslot, which another
      // receiver's later enable may have brought in.
      return r.vadState_ == 1 && (r.vadId_ == record.id || unitGave(record.timeslot, Dsp::kVAD, record.id));
    case Dsp::kEventSD:
      return r.sdState_ == 1 && (r.sdId_ == record.id || unitGave(record.timeslot, Dsp::kSD, record.id));
    case Dsp::kEventBSS:
      return r.bssState_ == 1;
    case Dsp::kEventToneFilter:
      // Matching is by frequency, so two receivers listening on different tones of one timeslot
      // each get only their own.
      return r.toneFilterOn(record.w3);
    case Dsp::kEventFlags:
      return r.vadState_ == 1;
    default:
      return false;
  }
}

void DSProcReceiverService::deliver(DSProcReceiver& r, const Dsp::EventRecord& record) {
  switch (record.type) {
    case Dsp::kEventVAD: {
      // The two low bits of w3 say which directions the record covers. With w3 = 1, w4 = 1 and w5
      // = 0 the event is rx 1 and tx -1, so the receiver does not mistake the unused 0 for silence
      // on tx.
      DSProcVADEvent event{(record.w3 & 1) ? static_cast<int>(record.w4) : -1,
                           (record.w3 & 2) ? static_cast<int>(record.w5) : -1};
      r.dsproc_vad_event(event);
      break;
    }
    case Dsp::kEventSD:
      r.dsproc_sd_event(DSProcSDEvent{static_cast<int>(record.w3)});
      break;
    case Dsp::kEventBSS: {
      dsproc_bss_event event;
      // The word holds the bits of a float. Copying them keeps the score, where an integer
      // conversion would turn the bit pattern into a large, meaningless number.
      std::memcpy(&event.score, &record.w3, sizeof event.score);
      r.dsproc_bss_event(&event);
      break;
    }
    case Dsp::kEventToneFilter: {
      dsproc_tone_event event{{record.w3, record.w4, record.w5}};
      r.dsproc_tone_flt_event(&event);
      break;
    }
    case Dsp::kEventFlags: {
      dsproc_flags_event event{record.w3, record.w4};
      r.dsproc_flags_event(&event);
      break;
    }
    default:
      break;
  }
}

// Offers a record to all receivers that take it and, if there are none, to the single best fit.
// The switch at the end then applies its own checks on state and id, so a late event for a
// function already off is dropped there.
void DSProcReceiverService::route(const Dsp::EventRecord& record) {
  const bool trace = traces.events;
  if (trace) {
    std::clog << "dsproc event: " << EventFields{record} << std::endl;
    switch (record.type) {
      case Dsp::kEventVAD:
        std::clog << "dsproc vad event: "
                  << " dir_mask=" << record.w3 << " vad_rx=" << record.w4 << " vad_tx=" << record.w5 << std::endl;
        break;
      case Dsp::kEventSD:
        std::clog << "dsproc sd event: "
                  << " sd_rx=" << record.w3 << std::endl;
        break;
      case Dsp::kEventBSS: {
        float score;
        std::memcpy(&score, &record.w3, sizeof score);
        std::clog << "dsproc bss event: "
                  << " score=" << score << std::endl;
        break;
      }
      case Dsp::kEventFlags:
        // std::dec restores the stream, which would otherwise print later numbers in hex.
        std::clog << "dsproc flags event: "
                  << " flags=" << std::hex << record.w3 << ", mask=" << record.w4 << std::dec << std::endl;
        break;
      default:
        break;
    }
  }

  // Each receiver of the timeslot that reports the record's kind and has
  // its function on, under whichever id of the timeslot's the unit used.
  if (deliverToEach<DSProcReceiver>(
          DSProcReceiver::receivers(),
          [&](const DSProcReceiver& r) { return r.dsproc_timeslot() == record.timeslot && takes(r, record); },
          [&](DSProcReceiver& r) { deliver(r, record); }))
    return;

  // None: the receiver that fits best, which may drop it.
  DSProcReceiver* owner = Containers::best<DSProcReceiver>(DSProcReceiver::receivers(), [&](const DSProcReceiver& r) {
    // Among receivers of equal rank the one constructed first is chosen, because best replaces its
    // choice only for a higher rank.
    return r.dsproc_timeslot() == record.timeslot ? fit(r, record) : kOtherTimeslot;
  });
  if (!owner) {
    if (trace) std::cerr << "receive dsproc event from unknown timeslot " << record.timeslot << std::endl;
    return;
  }

  switch (record.type) {
    case Dsp::kEventVAD:
      // Only 0 is dropped outright. A VAD never switched is at -1 with id 0, so a record with id 0
      // passes the next test and is delivered.
      if (owner->vadState_ == 0) {
        if (trace)
          std::clog << "ignore spurious dsproc vad event (dsproc disabled): " << EventFields{record} << std::endl;
      } else if (owner->vadId_ == record.id) {
        deliver(*owner, record);
      } else if (trace) {
        std::clog << "ignore spurious dsproc vad event: " << EventFields{record} << " rid=" << owner->vadId_
                  << std::endl;
      }
      break;
    case Dsp::kEventSD:
      // As with VAD, -1 does not count as off: an SD event with id 0 reaches a receiver that has
      // never switched SD.
      if (owner->sdState_ == 0 || owner->sdId_ != record.id) {
        if (trace)
          std::clog << "ignore spurious dsproc sd event: " << EventFields{record} << " rid=" << owner->sdId_
                    << std::endl;
      } else {
        deliver(*owner, record);
      }
      break;
    case Dsp::kEventBSS:
      if (owner->bssState_ == 0) {
        if (trace)
          std::clog << "ignore spurious dsproc bss event (dsproc disabled): " << EventFields{record} << std::endl;
      } else {
        deliver(*owner, record);
      }
      break;
    default:
      // Tone and flags events go to the best fit without a further check, so its callbacks must
      // cope with a tone or flags it did not ask for. Unknown types end in deliver, which ignores
      // them.
      deliver(*owner, record);
      break;
  }
}

}  // namespace Hardware
