// DspModemSlot: an analog modem of the board's DSP modem driver ("/dev/mctl";
// each modem's terminal is "/dev/mdm" and its number). At its first stream
// request it allocates a modem, configures it from the modem parameters,
// announces its TDM channel and then either answers or originates a data
// call with the PPP daemon on the modem's terminal, or, in fax mode, runs a
// fax transfer program with the controller's arguments, lets the driver
// originate a fax call, or starts the fax receiver that stores the pages in
// a file named from the time of day (no two receivers get one file).
//
// A fax program is given the modem by its number ("-m N"; it reaches the
// modem through the modem's terminal "/dev/mdmN"). The slot keeps the
// control descriptor, and the factory a duplicate of it until the program
// has ended (ModemFactory::LendModem): the modem goes back to the driver
// once the program has ended and the slot is gone, and no other call gets
// it meanwhile. A receiver still running ModemFactory::kLentEndMs after its
// slot went is ended as the PPP daemon is (SIGHUP, SIGKILL after
// kTerminateTimeoutMs); the destroy does not wait for it. From the
// hand-over on the slot owns no session of the
// authentication link. A fax program that could not be started ends with
// kExecFailed: the slot reports the abort alone, never a page count; the
// transfer's and the receiver's alike (the receiver's other ends are not
// the slot's business).
#ifndef MOLVANE_SLOTS_DSPMODEMSLOT_H
#define MOLVANE_SLOTS_DSPMODEMSLOT_H

#include <string>

#include "core/Event.h"
#include "slots/ModemSlot.h"

class DspModemSlot : public ModemSlot {
 public:
  static constexpr const char* kAnswerOptions = "/usr/local/etc/ppp/aoptions";
  static constexpr const char* kOriginateOptions = "/usr/local/etc/ppp/coptions";
  static constexpr const char* kFax = "/usr/local/sbin/fax";
  static constexpr const char* kFaxReceiver = "/usr/local/bin/fax";
  // strftime format of the fax receiver's file, on the local time.
  static constexpr const char* kFaxFile = "/var/fax-%H-%M-%S.g3";
  // The exit code of a fax child whose program could not be started, as
  // the T.38 program's: not one a fax program ends with for a page count.
  static constexpr int kExecFailed = 237;

  explicit DspModemSlot(TERM::ModemParams const& params);
  // Closes the control descriptor (the driver frees the modem unless a fax
  // program still runs on it). A fax receiver still running is ended by the
  // factory (ModemFactory::EndLentModem).
  ~DspModemSlot() override;

  void IAfterCreate() override {}
  // InitModem; whether a modem is allocated.
  bool IOnOutputStream() override;
  bool IOnInputStream() override;
  int IGetTransmitChannel() override { return channel_; }
  int IGetReceiveChannel() override { return channel_; }
  const char* GetName() const override { return "dsp-modem"; }
  // The modem number while the slot holds the modem (not once it went to a
  // fax program).
  int modem_id() const override { return control_ && !toFax_ ? modem_ : Auth::kNoSession; }
  void unbind() override;

  // The modem and its channel, allocated and configured; nothing once a
  // modem is allocated.
  void ITakeChannel() override;
  // A modem not started yet goes back to the driver (nothing is switched
  // from its channel or announced).
  void IGiveChannelBack() override;
  void TakeModem();
  // TakeModem, then announces the channel and starts the call or the fax
  // program; nothing once started.
  void InitModem();
  void RunFaxReceiver();
  // The fax transfer program ended with this raw wait status.
  void on_fax_terminate(int status);
  // The fax receiver ended with this raw wait status.
  void on_receiver_terminate(int status);
  // Whether the modem went to a fax program.
  bool givenToFax() const { return toFax_; }

  // The fax receiver's file for a start at this time of day (seconds).
  static std::string FaxFileName(long seconds);
  // The file for a receiver that starts now: FaxFileName while it is free,
  // else the same with "-1", "-2", ... before ".g3". A name is taken while
  // a file of that name exists, or once handed out until its file appears.
  static std::string NewFaxFile(long seconds);

  int channel() const { return channel_; }
  int modemNumber() const { return modem_; }
  Fd const& control() const { return control_; }

 private:
  // The fax transfer; fd is the descriptor InitModem opened.
  void RunFaxTransfer(Fd& fd);
  // The modem goes to a fax program: the slot owns no session from now on
  // and its session ends for every connection that spoke for it.
  void GiveModemToFax();
  // The fax program pid runs on the modem: the factory keeps the modem for
  // it until it has ended.
  void LendModem(int pid);
  // Whether a fax child ended because its program could not be started
  // (said on the slot).
  bool ExecFailed(int status) const;
  // The pages a fax transfer ended with (its exit code) to the controller.
  void ReportPages(int status);
  // A start-up step failed: logged, "abort" with the error.
  void failModem(const char* what, int err);

  Fd control_;
  int channel_ = -1;
  int modem_ = -1;
  bool toFax_ = false;
  bool started_ = false;
  // The fax receiver while it runs, else -1.
  int receiver_ = -1;
};

#endif
