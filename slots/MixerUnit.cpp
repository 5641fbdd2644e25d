/*
 * Makes the input and output slots of one mixer unit and keeps the driver's sums in step with what
 * those slots hold. The wanted state is not stored: it is worked out from the slot list whenever
 * an output is cleared, refilled or left by an input. A create checks channel and timeslot, then
 * talks to the driver, and lists the slot last; a release corrects the driver first and unlists
 * the slot last. Unlisting the last slot of a vanished unit deletes the unit.
 */
#include "slots/MixerUnit.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <optional>

#include "core/Driver.h"
#include "core/Log.h"
#include "hardware/DevNames.h"
#include "hardware/HwMux.h"
#include "slots/MixerFactory.h"
#include "slots/MixerSlot.h"

namespace Mixer {

using MixerDev::mix_rx;
using MixerDev::mix_slot;

int mixer_ctl(unsigned long request, void* arg) {
  Driver& driver = Driver::instance();
  int fd = driver.Open(GetMixerDevName(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = driver.Ioctl(fd, request, arg);
  // Close may change errno, and callers print the reason after this returns, so the request's
  // value is kept across it.
  int err = errno;
  driver.Close(fd);
  errno = err;
  return rc;
}

// Only the channel kind is checked, not the number's range; on false the slot is left as it was.
bool Mixer::Channel2Slot(LGCP::MixerChannel const& channel, mix_slot& slot) const {
  if (channel.id() != LGCP::MixerChannel::Id::tdm) return false;
  slot = tdm(channel.get_tdm()->getValue());
  return true;
}

bool Mixer::inRange(LGCP::MixerChannel const& channel) const {
  if (channel.id() != LGCP::MixerChannel::Id::tdm) return false;
  int value = channel.get_tdm()->getValue();
  // The bound is exclusive: with a minTdm of 32, channels 0 to 31 pass. Before a unit was seen
  // minTdm is -1 and no channel passes, nor does one after Detach.
  return factory_ && value >= 0 && value < factory_->minTdm();
}

int Mixer::channel2timeslot(int n) {
  mix_slot slot = tdm(n);
  int rc = mixer_ctl(MixerDev::MIX_TDM, &slot);
  if (rc < 0) {
    // errno is copied before the log stream is used, which could overwrite it.
    int err = errno;
    Log::error(*this) << "MIX_TDM"
                      << " dev_no=" << unit_ << " type=" << MixerDev::kTypeTdm << " number=" << n
                      << " fail : " << strerror(err) << std::endl;
  }
  return rc;
}

// A negative result from channel2timeslot skips both checks and is returned as it is, already
// logged.
int Mixer::freeTimeslot(int n) {
  const int timeslot = channel2timeslot(n);
  if (timeslot >= 0 && HwMux::instance().retrying(timeslot)) {
    Log::error(*this) << "timeslot " << timeslot << " still switched for a slot gone: refused" << std::endl;
    return -1;
  }
  if (timeslot >= 0 && factory_ && factory_->heldByGoneUnit(timeslot)) {
    Log::error(*this) << "timeslot " << timeslot << " still held by a slot of the unit that vanished: refused"
                      << std::endl;
    return -1;
  }
  return timeslot;
}

// ---- creation ------------------------------------------------------------------------

MixerSlot* Mixer::New(LGCP::MixerInParams const& params) {
  if (!inRange(params.get_channel())) return nullptr;
  int input = params.get_channel().get_tdm()->getValue();
  int timeslot = freeTimeslot(input);
  if (timeslot < 0) return nullptr;
  TdmInput* slot = new TdmInput(*this, input, timeslot);
  // A summator that is wrong or that the driver refuses does not fail the create. The slot then
  // has no summator, so its release removes nothing from an output.
  if (params.has_summator()) {
    mix_slot summator{};
    // Only a TDM output can sum the input; anything else is not added.
    if (!Channel2Slot(params.get_summator(), summator)) {
      Log::error(*this) << "wrong summator coding !" << std::endl;
    } else if (add(summator.number, input, MixerDev::kFullGain)) {
      slot->setSummator(summator.number);
    }
  }
  if (params.has_ecm()) {
    LGCP::EchoCancelMode const& ecm = params.get_ecm();
    // One switch serves both flags: echo cancelling is asked for when either ec or es is set.
    slot->echoCancel(ecm.get_ec().getValue() || ecm.get_es().getValue());
  }
  Register(slot);
  return slot;
}

MixerSlot* Mixer::New(LGCP::MixerOutParams const& params) {
  // The channel is checked before the driver is touched, so that a refused
  // create leaves no inputs on an output nobody owns.
  if (!inRange(params.get_channel())) return nullptr;
  int output = params.get_channel().get_tdm()->getValue();
  // One slot holds an output: another create would take its sums away.
  if (TdmOutput* holder = outputSlot(output)) {
    Log::error(*this) << "output " << output << " is held by " << *holder << std::endl;
    return nullptr;
  }
  int timeslot = freeTimeslot(output);
  if (timeslot < 0) return nullptr;
  // The new slot is not listed yet, so SetTX sees only the entries of the slots already there and
  // can go back to them on failure.
  if (!SetTX(params)) return nullptr;
  TdmOutput* slot = new TdmOutput(*this, output, timeslot);
  // The slot remembers its own list, from which held() rebuilds the output after later clears.
  slot->setSums(listed(params));
  Register(slot);
  return slot;
}

bool Mixer::ClearTX(LGCP::MixerChannel const& channel) {
  mix_slot out{};
  if (!Channel2Slot(channel, out)) {
    Log::debug(*this) << "ClearTX error: translation fail" << std::endl;
    return false;
  }
  if (mixer_ctl(MixerDev::MIX_RX_CLEAR, &out) < 0) {
    int err = errno;
    Log::error(*this) << "MIX_RX_CLEAR"
                      << " dev_no=" << out.dev_no << " type=" << out.type << " number=" << out.number
                      << " fail : " << strerror(err) << std::endl;
    return false;
  }
  return true;
}

std::vector<Sum> Mixer::listed(LGCP::MixerOutParams const& params) const {
  auto const& inputs = params.get_inputs();
  std::vector<Sum> out;
  mix_slot own{};
  // An empty list means the output sums its own channel: output 4 created without inputs gets
  // input 4 at full gain.
  if (inputs.size() == 0 && Channel2Slot(params.get_channel(), own)) out.push_back({own.number, MixerDev::kFullGain});
  for (unsigned i = 0; i < inputs.size(); ++i) {
    LGCP::MixerInput const& input = static_cast<LGCP::MixerInput const&>(inputs[i]);
    mix_slot in{};
    // Inputs that are not TDM channels are left out here; SetTX has refused such a list before it
    // gets this far.
    if (Channel2Slot(input.get_channel(), in))
      out.push_back({in.number, static_cast<int32_t>(input.get_gain().getValue())});
  }
  return out;
}

bool Mixer::SetTX(LGCP::MixerOutParams const& params) {
  auto const& inputs = params.get_inputs();
  // Every input is translated before the output is cleared, so that a list
  // the driver cannot be given leaves the output as it was.
  for (unsigned i = 0; i < inputs.size(); ++i) {
    mix_slot in{};
    if (!Channel2Slot(static_cast<LGCP::MixerInput const&>(inputs[i]).get_channel(), in)) {
      Log::error(*this) << "SetTX error: translation fail [2]" << std::endl;
      return false;
    }
  }
  if (!ClearTX(params.get_channel())) return false;
  mix_slot out{};
  if (!Channel2Slot(params.get_channel(), out)) {
    Log::error(*this) << "SetTX error: " << (inputs.size() == 0 ? "mixer translation fail" : "translation fail [1]")
                      << std::endl;
    return false;
  }
  // The live inputs summed into the output first: they were there before.
  bool ok = resum(out.number, nullptr);
  // Counts the listed inputs the driver took. With none taken there is nothing of the list to
  // undo, also when the live inputs themselves could not be summed again.
  int added = 0;
  // The list is added after the live inputs, so an input in both ends at the listed gain, as
  // held() will report once the slot is registered.
  for (Sum const& sum : listed(params)) {
    if (!ok) break;
    ok = add(out.number, sum.tdm, sum.gain);
    added += ok;
  }
  if (!ok && added) {
    // The list goes again: the output is nobody's, its live inputs stay.
    mixer_ctl(MixerDev::MIX_RX_CLEAR, &out);
    resum(out.number, nullptr);
  }
  return ok;
}

// ---- release -----------------------------------------------------------------------------

void Mixer::Release(TdmInput& input) {
  // A dial sequence still running is silenced and its generator stopped before the slot goes.
  if (input.dialling()) {
    input.enableSilence();
    input.disableToneGenerator(true);
  }
  if (cleared_) {
    Log::debug(*this) << "input " << input.input() << " left: the unit vanished, its sums with it" << std::endl;
  } else if (input.hasSummator()) {
    const int output = input.summator();
    // The slot is still listed here, so the gain with it and the gain without it can be compared.
    // Say it was made last and holds input 3 at full gain, while an output slot lists input 3 at
    // 50: now is full gain, after is 50, and the entry is added again at 50. Had the output slot
    // been made last, both would be 50 and nothing is sent.
    const std::optional<int32_t> now = heldGain(output, input.input(), nullptr);
    const std::optional<int32_t> after = heldGain(output, input.input(), &input);
    // No other slot holds the entry, so it leaves the driver's sum. A failure is logged, and the
    // slot is released all the same.
    if (!after) {
      mix_rx rx{tdm(output), tdm(input.input()), 0};
      if (mixer_ctl(MixerDev::MIX_RX_REMOVE, &rx) < 0) {
        int err = errno;
        Log::error(*this) << "MIX_RX_REMOVE"
                          << " rx.number=" << output << " tx.number=" << input.input() << " fail : " << strerror(err)
                          << std::endl;
      }
    } else {
      Log::debug(*this) << "input " << input.input() << " stays in summator " << output
                        << ": another slot sums it there" << std::endl;
      if (after != now) add(output, input.input(), *after);
    }
  }
  // Must stay last: it may delete this unit.
  UnRegister(&input);
}

// Merges the holders into one entry per input. Take an input slot feeding input 5 at full gain,
// then an output slot listing 7 at 10 and 5 at 20: 5 is pushed, 7 is pushed, then 5 is
// overwritten, giving 5 at 20 and 7 at 10.
std::vector<Sum> Mixer::held(int output, MixerSlot const* without) const {
  std::vector<Sum> out;
  auto hold = [&out](int tdm, int32_t gain) {
    for (Sum& sum : out)
      if (sum.tdm == tdm) {
        sum.gain = gain;
        return;
      }
    out.push_back({tdm, gain});
  };
  // The slots in the order they were made: the last holder's gain is the
  // one the driver took last.
  for (MixerSlot* slot : slots_) {
    if (slot == without) continue;
    if (const auto* in = dynamic_cast<TdmInput const*>(slot)) {
      // An input slot counts only if the driver took its addition, since only then was its
      // summator set.
      if (in->hasSummator() && in->summator() == output) hold(in->input(), MixerDev::kFullGain);
    } else if (const auto* sums = dynamic_cast<TdmOutput const*>(slot)) {
      if (sums->output() == output)
        for (Sum const& sum : sums->sums()) hold(sum.tdm, sum.gain);
    }
  }
  return out;
}

// An empty result means that no slot holds the input, which differs from an entry held at gain 0.
std::optional<int32_t> Mixer::heldGain(int output, int input, MixerSlot const* without) const {
  for (Sum const& sum : held(output, without))
    if (sum.tdm == input) return sum.gain;
  return std::nullopt;
}

bool Mixer::add(int output, int input, int32_t gain) {
  mix_rx rx{tdm(output), tdm(input), gain};
  if (mixer_ctl(MixerDev::MIX_RX_ADD, &rx) >= 0) return true;
  int err = errno;
  Log::error(*this) << "MIX_RX_ADD"
                    << " fail : " << strerror(err) << std::endl;
  return false;
}

bool Mixer::resum(int output, MixerSlot const* without) {
  bool ok = true;
  // add() stands before the && so that it runs for each entry: one failure does not keep the later
  // inputs out of the sum.
  for (Sum const& sum : held(output, without)) ok = add(output, sum.tdm, sum.gain) && ok;
  return ok;
}

void Mixer::Release(TdmOutput& output) {
  if (output.dialling()) {
    output.enableSilence();
    output.disableToneGenerator(true);
  }
  if (cleared_) {
    Log::debug(*this) << "output " << output.output() << " left: the unit vanished, its sums with it" << std::endl;
  } else {
    Log::debug(*this) << "clear tdm output " << output.output() << std::endl;
    mix_slot out = tdm(output.output());
    // The clear empties the whole output, including what input slots put there, so their entries
    // must be added again after it. The leaving slot is still listed and is therefore left out by
    // name.
    mixer_ctl(MixerDev::MIX_RX_CLEAR, &out);
    // The live inputs summed into it stay there.
    resum(output.output(), &output);
  }
  // Last for the same reason as with an input: the unit may be gone afterwards.
  UnRegister(&output);
}

// ---- the unit's life ------------------------------------------------------------------------

void Mixer::Reset() {
  Log::debug(*this) << "clear all inputs" << std::endl;
  int failures = 0;
  // Without a factory the channel count is unknown and nothing is sent. A failing output does not
  // stop the loop; the failures are counted and logged in one line.
  const int outputs = factory_ ? factory_->minTdm() : 0;
  for (int n = 0; n < outputs; ++n) {
    mix_slot out = tdm(n);
    if (mixer_ctl(MixerDev::MIX_RX_CLEAR, &out) < 0) ++failures;
  }
  if (failures) Log::error(*this) << "reset fail: " << failures << " errors." << std::endl;
}

void Mixer::Clear() {
  // The driver dropped the outputs, or empties them for the unit found
  // again: nothing a slot of this object does may reach them.
  cleared_ = true;
  // The list is copied: a signal may reach code that changes it.
  std::vector<MixerSlot*> slots = slots_;
  for (MixerSlot* slot : slots) slot->OnAbort(0);
  // Covers a unit without slots, for which no release would come to delete it. It acts only if the
  // unit is marked vanished.
  CheckForDestroy();
}

void Mixer::Register(MixerSlot* slot) { slots_.push_back(slot); }

// New refuses a second holder, so at most one slot can match.
TdmOutput* Mixer::outputSlot(int output) const {
  for (MixerSlot* slot : slots_)
    if (auto* out = dynamic_cast<TdmOutput*>(slot))
      if (out->output() == output) return out;
  return nullptr;
}

// Callers must not touch the unit after this call; a slot that is not listed changes nothing in
// the list.
void Mixer::UnRegister(MixerSlot* slot) {
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
  CheckForDestroy();
}

void Mixer::CheckForDestroy() {
  if (!vanished_ || !slots_.empty()) return;
  // The factory drops its pointer before the object is freed. After Detach there is no factory
  // left to tell.
  if (factory_) factory_->Forget(this);
  delete this;
}

bool Mixer::holds(int timeslot) const {
  for (MixerSlot* slot : slots_)
    if (slot->timeslot() == timeslot) return true;
  return false;
}

}  // namespace Mixer
