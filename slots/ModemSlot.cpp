/*
 * Runs the child process behind a modem slot and carries authentication records between the link
 * and the controller. pppd_exec starts the child and attaches the waiter, whose callback
 * on_terminate either reports an abort or completes a destroy that was held back for the child.
 * pid_ is the shared state: -1 means no child is known, and both starting and destroying depend on
 * it. Records travel through OnAuth, which checks their size, decodes them and raises a controller
 * signal; IActivate sends the answer back through the factory.
 */
#include "slots/ModemSlot.h"

#include <arpa/inet.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

#include "core/ChildStart.h"
#include "core/ExtFormat.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "slots/ModemFactory.h"

namespace {

// A 32-bit word of the records carries an INTEGER's value bit for bit.
int asInteger(uint32_t word) { return static_cast<int>(static_cast<int32_t>(word)); }

// Cuts a 64-bit counter into two signed halves without losing bits: 4294967301 (0x100000005) gives
// high 1 and low 5, while a low half of 0xFFFFFFFF reads as -1.
BASE::INTEGER64Bits split(uint64_t value) {
  BASE::INTEGER64Bits out;
  out.set_low(asInteger(static_cast<uint32_t>(value)));
  out.set_high(asInteger(static_cast<uint32_t>(value >> 32)));
  return out;
}

}  // namespace

ModemSlot::ModemSlot(TERM::ModemParams const& params) : params_(params) {
  waiter_.Bind(this, &ModemSlot::on_terminate);
}

// Only the child is dealt with here: unbind() is pure virtual and the derived part is already
// gone, so a kind has to call Unbind() from its own destructor.
ModemSlot::~ModemSlot() { pppd_kill(); }

ModemFactory* ModemSlot::GetSlotFactory() const { return dynamic_cast<ModemFactory*>(factory()); }

void ModemSlot::Unbind() {
  if (unbound_) return;
  // Set before the call, so that a nested Unbind() returns at once.
  unbound_ = true;
  unbind();
}

// ---- the child --------------------------------------------------------------

int ModemSlot::Spawn(std::string const& program, std::vector<std::string> const& args, const char* announce,
                     unsigned pause, int failCode) {
  // Everything the child touches is made before the fork.
  std::string const path = Paths::resolve(program);
  std::vector<char*> argv;
  for (std::string const& a : args) {
    // Stops at 63 entries, which keeps the last of the 64 places for the terminating null. The
    // pointers borrow from args, which outlives the Run call.
    if (argv.size() == kMaxArgs - 1) break;
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  ChildStart::Setup setup;
  setup.announce = announce;
  setup.pause = pause;
  setup.failCode = failCode;
  return ChildStart::Run(path.c_str(), argv.data(), setup);
}

std::vector<std::string> ModemSlot::ExecArgs() const {
  std::vector<std::string> out;
  if (!params_.has_execargs()) return out;
  for (ASN1::IA5String const& s : params_.get_execargs()) out.push_back(s);
  return out;
}

void ModemSlot::AppendArgs(std::vector<std::string>& args, std::vector<std::string> const& more, size_t room,
                           const char* what) const {
  // The test keeps the unsigned subtraction from wrapping when args is already full. With room 63
  // and one entry present, 62 fit; of 70 offered, the last 8 are dropped and the cut is logged.
  size_t const fit = args.size() >= room ? 0 : room - args.size();
  if (more.size() > fit)
    Log::error(*this) << what << ": " << more.size() << " arguments, " << fit << " passed" << std::endl;
  for (size_t i = 0; i < more.size() && i < fit; ++i) args.push_back(more[i]);
}

void ModemSlot::pppd_exec(const char* device, const char* options_file) {
  if (pid_ != -1) return;
  std::string const program = params_.has_execfile() ? std::string(params_.get_execfile()) : kPppd;
  std::string const cid = params_.get_cid();
  std::vector<std::string> args{program};
  // Controller-supplied arguments replace the default list entirely: options_file, device and the
  // caller's number are then not added.
  if (params_.has_execargs()) {
    AppendArgs(args, ExecArgs(), kMaxArgs - 1, "pppd");
  } else {
    args.insert(args.end(), {"file", options_file, device});
    if (!cid.empty()) args.insert(args.end(), {"remotenumber", cid});
  }

  int const pid = Spawn(program, args);
  if (pid < 0) {
    // Saved first, because writing the log line may change errno before it is used.
    int const err = errno;
    Log::error(*this) << "vfork fail: " << strerror(err) << std::endl;
    OnAbort(err);
    return;
  }
  pid_ = pid;
  waiter_.Attach(pid);
  Log::debug(*this) << "pppd executed" << " cid=" << ext::quoted(cid) << " pid=" << pid << std::endl;
}

void ModemSlot::pppd_kill() {
  // A child that has ended is not signalled (its id may be reused).
  if (pid_ == -1 || !waiter_.Signal(SIGKILL)) return;
  Log::error(*this) << "pppd isn't terminated, killing ..." << std::endl;
  ::sleep(0);
}

// ---- destruction ------------------------------------------------------------

bool ModemSlot::IBeforeDestroy() {
  // Returning false holds the destroy open; on_terminate or on_terminate_timeout, whichever comes
  // first, later unbinds and calls on_release.
  if (pid_ != -1) {
    Log::error(*this) << "sent HUP to pppd." << std::endl;
    waiter_.Signal(SIGHUP);
    terminateTimer_.set(kTerminateTimeoutMs, &ModemSlot::on_terminate_timeout, this);
    return false;
  }
  Unbind();
  return true;
}

void ModemSlot::on_terminate(int status) {
  Log::debug(*this) << "pppd terminated with code " << status << std::endl;
  // Cleared before anything else, so that whatever follows sees no child to signal and a new one
  // may be started.
  pid_ = -1;
  if (destroying()) {
    Unbind();
    on_release();
    return;
  }
  // The status is passed on undecoded: on Linux a child that exits with code 2 arrives as 512. A
  // failed start in pppd_exec passes an errno value instead.
  OnAbort(status);
}

void ModemSlot::on_terminate_timeout(Timer*) {
  Log::error(*this) << "pppd terminate timeout!" << std::endl;
  // Must precede the detach, since the kill is sent through the waiter.
  pppd_kill();
  // The killed child is not waited for any more: its id may be handed out
  // again once it is reaped, so it is never signalled again.
  waiter_.Detach();
  pid_ = -1;
  if (destroying()) {
    Unbind();
    on_release();
  }
}

// ---- the authentication link ----------------------------------------------------

bool ModemSlot::IActivate(TERM::TermActivateParams const& params) {
  TERM::ModemUserParameters const* user = params.get_modem();
  if (params.id() != TERM::TermActivateParams::Id::modem || !user) {
    Log::error(*this) << "modem's activation requests parameter." << std::endl;
    return false;
  }
  AuthAddress address;
  // inet_addr yields the addresses in network byte order, whereas the MTU below is a plain host
  // integer.
  address.remoteAddr = ::inet_addr(user->get_remoteAddr().c_str());
  address.netmask = ::inet_addr(user->get_netmask().c_str());
  address.gateway = ::inet_addr(user->get_gateway().c_str());
  address.dns = ::inet_addr(user->get_dns().c_str());
  address.mtu = static_cast<uint32_t>(user->get_mtu().getValue());

  // Both records carry modem_id() as their session, by which SendAuth picks the connection; the
  // accept goes out ahead of the addresses.
  attr const accept = MakeAuthAccept(modem_id());
  attr const parameters = address.Encode(modem_id());
  if (ModemFactory* factory = GetSlotFactory()) {
    factory->SendAuth(&accept);
    factory->SendAuth(&parameters);
  }
  return true;
}

void ModemSlot::OnAuth(attr const* record) {
  uint32_t const length = record->length();
  switch (record->type()) {
    case Auth::kLogin:
      // The exact size is required before decoding, so a short or overlong record never reaches
      // Decode.
      if (length == Auth::kLoginSize)
        OnAuthRequest(voauth::Decode(*record));
      else
        Log::error(*this) << "auth request, invalid size: " << length << std::endl;
      break;
    // Accept and address records are ones this side sends, so an incoming one is only logged.
    case Auth::kAccept:
      Log::error(*this) << "auth accept, ignored." << std::endl;
      break;
    case Auth::kAddress:
      Log::error(*this) << "auth ip, ignored." << std::endl;
      break;
    case Auth::kAccounting:
      if (length == Auth::kAccountingSize)
        OnAcctInformation(voacct::Decode(*record));
      else
        Log::error(*this) << "auth accounting, invalid size: " << length << std::endl;
      break;
    default:
      Log::error(*this) << "unknown request from portslave: 0x" << std::hex << record->type() << std::dec << std::endl;
      break;
  }
}

void ModemSlot::OnAuthRequest(voauth const& login) {
  TERM::ModemProceeding proceeding;
  // select_auth returns a reference into proceeding, so filling auth fills the signal that OnModem
  // sends.
  TERM::MdmRequestUserAuth& auth = proceeding.select_auth();
  auth.get_username().assignInAlphabet(login.username);
  auth.get_password().assignInAlphabet(login.password);
  OnModem(proceeding);
}

void ModemSlot::OnAcctInformation(voacct const& accounting) {
  TERM::ModemProceeding proceeding;
  TERM::MdmAccounting& acct = proceeding.select_acct();
  acct.set_octetsOut(split(accounting.octetsOut));
  acct.set_octetsIn(split(accounting.octetsIn));
  acct.set_packetsOut(split(accounting.packetsOut));
  acct.set_packetsIn(split(accounting.packetsIn));
  acct.set_time(split(accounting.time));
  OnModem(proceeding);
}
