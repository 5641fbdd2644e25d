/*
 * Runs one modem of the board from allocation to release. TakeModem allocates and configures it
 * and fills control_, modem_ and channel_ together; InitModem then announces the streams and picks
 * a data call, a fax transfer, a driver fax call or a fax receiver. Both stream requests lead to
 * InitModem, and ITakeChannel may have taken the modem earlier. For the fax programs the session
 * is given up before the spawn and the modem is lent through the factory after it, and the
 * program's end comes back through waiter_ to one of the two terminate handlers.
 */
#include "slots/DspModemSlot.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <set>

#include "core/Driver.h"
#include "core/Log.h"
#include "core/MuxTime.h"
#include "core/Paths.h"
#include "hardware/DevNames.h"
#include "hardware/HwMux.h"
#include "hardware/ModemDevice.h"
#include "slots/ModemFactory.h"

namespace {

uint32_t ddmMask(TERM::ModemParams::ddm::value_type const& modes) {
  uint32_t mask = 0;
  for (TERM::DigitalDataModeEnum const& mode : modes) {
    switch (mode.getValue()) {
      case TERM::DigitalDataModeEnum::ddmV110:
        mask |= Mdm::kDdmV110;
        break;
      case TERM::DigitalDataModeEnum::ddm8BIT:
        mask |= Mdm::kDdm8Bit;
        break;
      case TERM::DigitalDataModeEnum::ddm7BIT:
        mask |= Mdm::kDdm7Bit;
        break;
      default:
        break;
    }
  }
  return mask;
}

}  // namespace

DspModemSlot::DspModemSlot(TERM::ModemParams const& params) : ModemSlot(params) {}

DspModemSlot::~DspModemSlot() {
  // While it still holds the modem: its session's connections go with it.
  Unbind();
  if (receiver_ != -1)
    if (ModemFactory* factory = GetSlotFactory()) factory->EndLentModem(modem_, receiver_);
  // A line still fed from the channel keeps it from the driver.
  HwMux::instance().Hold(channel_, control_.get());
  control_.close();
}

// A modem that could not be started has no stream to offer.
bool DspModemSlot::IOnOutputStream() {
  InitModem();
  return modem_ != -1;
}

bool DspModemSlot::IOnInputStream() {
  InitModem();
  return modem_ != -1;
}

void DspModemSlot::unbind() {
  if (ModemFactory* factory = GetSlotFactory()) factory->ReleaseModemSlot(this);
}

// A start at 15:04:05 local time gives "/var/fax-15-04-05.g3". The result is empty when the time
// cannot be converted or formatted.
std::string DspModemSlot::FaxFileName(long seconds) {
  time_t const t = static_cast<time_t>(seconds);
  struct tm local;
  char name[64];
  if (!::localtime_r(&t, &local) || ::strftime(name, sizeof name, kFaxFile, &local) == 0) return "";
  return name;
}

std::string DspModemSlot::NewFaxFile(long seconds) {
  // Names handed out whose files have not appeared yet (a receiver creates
  // its file after its start).
  static std::set<std::string> handedOut;
  auto exists = [](std::string const& name) {
    struct stat st;
    return ::lstat(Paths::resolve(name).c_str(), &st) == 0;
  };
  // A name whose file has appeared is dropped from the set, since exists() now finds it taken;
  // this keeps the set from growing with each fax.
  for (auto it = handedOut.begin(); it != handedOut.end();) it = exists(*it) ? handedOut.erase(it) : std::next(it);

  std::string const base = FaxFileName(seconds);
  if (base.empty()) return base;
  size_t const dot = base.rfind(".g3");
  std::string const stem = base.substr(0, dot), tail = dot == std::string::npos ? "" : base.substr(dot);
  std::string name = base;
  // A second receiver in the same second finds "/var/fax-15-04-05.g3" taken and gets
  // "/var/fax-15-04-05-1.g3", the next one "-2".
  for (unsigned n = 1; handedOut.count(name) || exists(name); ++n) name = stem + "-" + std::to_string(n) + tail;
  handedOut.insert(name);
  return name;
}

// ---- start-up -------------------------------------------------------------------

void DspModemSlot::ITakeChannel() { TakeModem(); }

void DspModemSlot::IGiveChannelBack() {
  if (started_ || modem_ == -1) return;
  // Read while control_ and modem_ still stand, as modem_id() is computed from both.
  int32_t const session = modem_id();
  control_.close();
  modem_ = -1;
  channel_ = -1;
  if (ModemFactory* factory = GetSlotFactory()) factory->ForgetSession(session);
}

void DspModemSlot::failModem(const char* what, int err) {
  Log::error(*this) << what << strerror(err) << std::endl;
  OnAbort(err);
}

// The members are written only after the last step, so a failed step leaves modem_ at -1:
// InitModem then stops, and a later call begins again from the open. Allocation, time slot and
// digital data mode must succeed; a failed parameter reset or parameter set is only logged and the
// modem is used all the same.
void DspModemSlot::TakeModem() {
  if (modem_ != -1) return;
  Driver& driver = Driver::instance();

  Fd fd(driver.Open(GetModemDevName(), O_RDONLY));
  if (!fd) return failModem("fail to open device: ", errno);

  int const modem = driver.Ioctl(fd.get(), Mdm::MDM_ALLOCATE, nullptr);
  if (modem < 0) return failModem("insufficient resources : ", errno);
  int const channel = driver.Ioctl(fd.get(), Mdm::MDM_GET_TIMESLOT, nullptr);
  if (channel < 0) return failModem("get timeslot fail : ", errno);

  if (params_.has_ddm()) {
    Mdm::mdm_modem_arg ddm{modem, static_cast<int32_t>(ddmMask(params_.get_ddm()))};
    if (driver.Ioctl(fd.get(), Mdm::MDM_SET_DDM, &ddm) < 0) return failModem("set DDM failed : ", errno);
  }
  // The reset comes first, so that it does not undo the parameters set below.
  Mdm::mdm_modem_arg reset{modem, -1};
  if (driver.Ioctl(fd.get(), Mdm::MDM_RESET_DMP, &reset) < 0)
    Log::error(*this) << "reset dmp parameters failed : " << strerror(errno) << std::endl;
  if (params_.has_dmp()) {
    for (TERM::DDModemParam const& p : params_.get_dmp()) {
      Mdm::mdm_dmp_arg dmp{modem, p.get_offset().getValue(), p.get_value().getValue()};
      if (driver.Ioctl(fd.get(), Mdm::MDM_SET_DMP, &dmp) < 0) {
        int const err = errno;
        Log::error(*this) << "set dmp parameter " << "index=" << dmp.offset << " value=" << dmp.value << " failed : "
                          << strerror(err) << std::endl;
      }
    }
  }

  channel_ = channel;
  modem_ = modem;
  control_ = fd;
}

void DspModemSlot::InitModem() {
  if (started_) return;
  TakeModem();
  if (modem_ == -1) return;
  // Set before the announcements and the call, so that a later stream request does not start a
  // second call and IGiveChannelBack leaves the modem alone, even when a step below fails.
  started_ = true;
  Driver& driver = Driver::instance();
  Fd fd(control_);
  const int modem = modem_;
  OnChangeOutputStream(true);
  OnChangeInputStream(true);

  Mdm::mdm_modem_arg call{modem, -1};
  // In fax mode program arguments win over originate: the transfer program runs if both are given,
  // the driver originates if only originate is, and the receiver starts if neither is.
  if (!params_.has_fax()) {
    char device[32];
    snprintf(device, sizeof device, "/dev/mdm%d", modem);
    if (!params_.has_originate()) {
      if (driver.Ioctl(fd.get(), Mdm::MDM_ANSWER, &call) < 0) return failModem("answer failed : ", errno);
      pppd_exec(device, kAnswerOptions);
    } else {
      if (driver.Ioctl(fd.get(), Mdm::MDM_ORIGINATE, &call) < 0) return failModem("originate failed : ", errno);
      pppd_exec(device, kOriginateOptions);
    }
  } else if (params_.has_execargs()) {
    RunFaxTransfer(fd);
  } else if (params_.has_originate()) {
    if (driver.Ioctl(fd.get(), Mdm::MDM_FAX_ORIGINATE, &call) < 0) return failModem("originate failed : ", errno);
  } else {
    RunFaxReceiver();
  }
}

// ---- fax ------------------------------------------------------------------------

void DspModemSlot::RunFaxTransfer(Fd& fd) {
  std::string const program = params_.has_execfile() ? std::string(params_.get_execfile()) : kFax;
  std::vector<std::string> args{program, "-m", std::to_string(modem_)};
  AppendArgs(args, ExecArgs(), kMaxArgs - 1, "fax transfer");

  // The fax program takes the modem over.
  GiveModemToFax();
  fd.close();
  int const pid = Spawn(program, args, "executing fax transfer", 0, kExecFailed);
  if (pid < 0) {
    int const err = errno;
    Log::error(*this) << "vfork fail: " << strerror(err) << std::endl;
    OnAbort(err);
    return;
  }
  pid_ = pid;
  waiter_.Bind(this, &DspModemSlot::on_fax_terminate);
  waiter_.Attach(pid);
  LendModem(pid);
  Log::debug(*this) << "fax transfer executed" << " modem=" << modem_ << " ts=" << channel_ << std::endl;
}

void DspModemSlot::GiveModemToFax() {
  // Read before toFax_ is set: from then on modem_id() gives kNoSession, and the factory would be
  // told to forget the wrong session.
  int32_t const session = modem_id();
  toFax_ = true;
  if (ModemFactory* factory = GetSlotFactory()) factory->ForgetSession(session);
}

void DspModemSlot::LendModem(int pid) {
  if (ModemFactory* factory = GetSlotFactory()) factory->LendModem(control_, modem_, pid);
}

// A child killed by a signal has no exit code, so WIFEXITED is tested before the code is compared.
bool DspModemSlot::ExecFailed(int status) const {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != kExecFailed) return false;
  Log::error(*this) << "fax program not started." << std::endl;
  return true;
}

void DspModemSlot::RunFaxReceiver() {
  GiveModemToFax();
  std::string const file = NewFaxFile(static_cast<long>(Mux::seconds()));
  std::vector<std::string> args{kFaxReceiver, "-m", std::to_string(modem_), "receive", file};
  // The destroy does not wait for the receiver: of its end the slot hears
  // only that the program could not be started.
  int const pid = Spawn(kFaxReceiver, args, "executing", 1, kExecFailed);
  if (pid < 0) {
    int const err = errno;
    Log::error(*this) << "vfork fail: " << strerror(err) << std::endl;
    OnAbort(err);
    return;
  }
  receiver_ = pid;
  waiter_.Bind(this, &DspModemSlot::on_receiver_terminate);
  waiter_.Attach(pid);
  LendModem(pid);
  Log::debug(*this) << "fax receiver executed" << " modem=" << modem_ << " ts=" << channel_ << std::endl;
}

void DspModemSlot::on_receiver_terminate(int status) {
  // Cleared first, so the destructor does not ask the factory to end a process that is already
  // gone.
  receiver_ = -1;
  if (ExecFailed(status) && !destroying()) OnAbort(status);
}

void DspModemSlot::on_fax_terminate(int status) {
  Log::debug(*this) << "fax terminated with code " << status << std::endl;
  pid_ = -1;
  // A program that never ran received no pages: the abort alone.
  if (!ExecFailed(status)) ReportPages(status);
  // During a destroy the slot unbinds and calls on_release instead of aborting. Otherwise the raw
  // wait status goes out with the abort, so an exit code of 3 is passed as 768.
  if (destroying()) {
    Unbind();
    on_release();
    return;
  }
  OnAbort(status);
}

void DspModemSlot::ReportPages(int status) {
  if (status & 0xFF) Log::debug(*this) << "fax transfer failed" << std::endl;
  // The exit code is the second byte of the wait status: 0x0300 means 3 pages. A child killed by a
  // signal has 0 there, so a killed transfer still reports, with no pages.
  int const pages = (status >> 8) & 0xFF;
  Log::debug(*this) << "pages received: " << pages << std::endl;

  TERM::ModemProceeding proceeding;
  TERM::MdmAccounting& acct = proceeding.select_acct();
  BASE::INTEGER64Bits zero;
  zero.set_low(0);
  zero.set_high(0);
  BASE::INTEGER64Bits in = zero;
  // The page count travels in octetsIn; the other counters are sent as zero.
  in.set_low(pages);
  acct.set_octetsOut(zero);
  acct.set_octetsIn(in);
  acct.set_packetsOut(zero);
  acct.set_packetsIn(zero);
  acct.set_time(zero);
  OnModem(proceeding);
}
