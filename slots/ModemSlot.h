// ModemSlot: the base of the modem slot kinds (DspModemSlot, HdlcModemSlot).
// It keeps the controller's modem parameters and runs one child process, the
// PPP daemon (or, for a DSP modem in fax mode, a fax program): the child's
// exit becomes an "abort" signal, or completes a destroy that waited for it
// (SIGHUP first, SIGKILL when the child is still there after 5000 ms). It
// turns the authentication program's login and accounting records into
// "modemProceeding" signals and the controller's "activate" into the accept
// and address records sent back to it.
//
// A kind gives its number in the authentication link (modem_id) and gives
// its device back to the factory (unbind). unbind() runs once per slot: on
// each destroy path, and from the kind's destructor (Unbind) when the slot
// is freed while its destroy still waits for the child (the controller link
// went).
#ifndef MOLVANE_SLOTS_MODEMSLOT_H
#define MOLVANE_SLOTS_MODEMSLOT_H

#include <string>
#include <vector>

#include "asn1/schema/TERM.h"
#include "core/ChildWait.h"
#include "core/Timer.h"
#include "slots/AuthRecord.h"
#include "slots/Slot.h"

class ModemFactory;

class ModemSlot : public Slot {
 public:
  static constexpr const char* kPppd = "/usr/local/sbin/pppd";
  // A child that has not ended this long after SIGHUP is killed.
  static constexpr unsigned kTerminateTimeoutMs = 5000;
  // Entries of a child's argument vector, the terminating null included.
  static constexpr size_t kMaxArgs = 64;

  explicit ModemSlot(TERM::ModemParams const& params);
  // A child still known gets SIGKILL; a later exit of it reaches nobody.
  ~ModemSlot() override;

  // With a child: SIGHUP, the answer waits for its exit (or the time-out).
  // Without: unbind() and destroyed now.
  bool IBeforeDestroy() override;
  // `modem`: the accept and address records to the authentication program;
  // any other alternative is refused.
  bool IActivate(TERM::TermActivateParams const& params) override;
  const char* GetName() const override { return "generic-modem"; }

  // The session of the modem or interface the slot holds now in the
  // authentication link (Auth::InterfaceSession), Auth::kNoSession when it
  // holds none.
  virtual int modem_id() const = 0;
  // Gives the slot's device back to the factory.
  virtual void unbind() = 0;

  // The factory that made the slot (always the ModemFactory), or null.
  ModemFactory* GetSlotFactory() const;
  // Whether the slot holds the modem or interface of session id.
  bool EqAuthId(int id) const { return id != Auth::kNoSession && modem_id() == id; }

  // Starts the PPP daemon on device with options_file, unless a child is
  // known already.
  void pppd_exec(const char* device, const char* options_file);
  // SIGKILL to a child still known that has not ended.
  void pppd_kill();
  // The child waiter's callback: the child ended with this raw wait status.
  void on_terminate(int status);
  void on_terminate_timeout(Timer*);

  // A whole record for this slot's session.
  void OnAuth(attr const* record);
  void OnAuthRequest(voauth const& login);
  void OnAcctInformation(voacct const& accounting);

  TERM::ModemParams const& params() const { return params_; }
  // The child's process id, -1 when no child is known.
  int childPid() const { return pid_; }
  bool terminateTimerSet() const { return terminateTimer_.is_set(); }

 protected:
  // unbind() unless it ran already.
  void Unbind();
  // Forks a child running program (a board path) with args (args[0] is the
  // program as the child sees it; at most kMaxArgs - 1 entries are passed).
  // With announce, the child first sleeps pause seconds and writes announce
  // on the output stream, and writes "fail to exec!" when execv fails. A
  // child whose execv fails ends with _exit(failCode). Returns the child's
  // process id, or -1 with errno set (ChildStart).
  static int Spawn(std::string const& program, std::vector<std::string> const& args, const char* announce = nullptr,
                   unsigned pause = 0, int failCode = 2);
  // Appends what of more fits behind args (room: entries args may hold);
  // a cut is logged on the slot naming what.
  void AppendArgs(std::vector<std::string>& args, std::vector<std::string> const& more, size_t room,
                  const char* what) const;
  // The strings of `execargs` (empty when absent).
  std::vector<std::string> ExecArgs() const;

  TERM::ModemParams params_;
  int pid_ = -1;
  ChildWait waiter_;
  Timer terminateTimer_;

 private:
  bool unbound_ = false;
};

#endif
