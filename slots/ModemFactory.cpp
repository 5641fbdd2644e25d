/*
 * Makes the modem slots, on a free HDLC interface when digital modems are asked for and one is
 * left, otherwise on a DSP modem. It counts the driver's modems and tracks which interfaces are
 * free, held by a slot, or waiting for the switch to let go of their channel. It also listens on
 * the loopback address for authentication clients and passes records between their connections and
 * the slots, matched by session number. Modems lent to programs are kept allocated until the
 * program ends. Slots must be released here so that their session and interface are given up.
 */
#include "slots/ModemFactory.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "core/ChildWait.h"
#include "core/Driver.h"
#include "core/ExtFormat.h"
#include "core/INet4Addr.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "hardware/DevNames.h"
#include "hardware/HdlcInterface.h"
#include "hardware/HwMux.h"
#include "hardware/ModemDevice.h"
#include "slots/AuthClient.h"
#include "slots/DspModemSlot.h"
#include "slots/HdlcModemSlot.h"

namespace {

// More modems than any driver has: a driver that never ends its list is
// not followed further.
constexpr int kMaxModems = 1024;

// Compares with ==, so a list of pointers is searched by address and nothing is dereferenced.
// MakeRoom relies on this to ask about a client that may already be deleted.
template <class T>
bool contains(std::list<T> const& list, T const& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// A modem a program was given: the duplicate of its control descriptor that
// keeps it allocated, and the wait for the program's end.
class ModemFactory::LentModem {
 public:
  LentModem(ModemFactory& factory, Fd const& control, int modem, int pid)
      : factory_(factory), control_(control), modem_(modem) {
    // The callback is bound before the wait starts, and it holds this address, so the object must
    // not be moved; the factory keeps it behind a unique_ptr.
    wait_.Bind(this, &LentModem::OnEnd);
    wait_.Attach(pid);
  }
  // A program being ended goes with the factory.
  ~LentModem() {
    // Only a program on which End was called is killed here; another gets no signal from this
    // destructor.
    if (ending_) Kill();
  }

  bool held() const { return static_cast<bool>(control_); }
  int modem() const { return modem_; }
  // Both must match, so that ending one loan does not hit another program on the same modem
  // number.
  bool runs(int modem, int pid) const { return modem_ == modem && wait_.pid() == pid; }

  // Left alone for kLentEndMs, then SIGHUP, and SIGKILL after the grace;
  // once.
  void End() {
    // A repeated call does not restart the wait, so the deadline cannot be pushed back.
    if (ending_) return;
    ending_ = true;
    kill_.set(kLentEndMs, &LentModem::OnLeftAlone, this);
  }

 private:
  void OnLeftAlone(Timer*) {
    if (wait_.Signal(SIGHUP))
      Log::error(factory_) << "modem " << modem_ << ": sent HUP to its program (pid " << wait_.pid() << ")."
                           << std::endl;
    // The second stage is armed whether or not the signal could be sent. Counted from End, SIGKILL
    // is due after kLentEndMs plus kTerminateTimeoutMs.
    kill_.set(ModemSlot::kTerminateTimeoutMs, &LentModem::OnGrace, this);
  }
  // Followed on until its end is reaped.
  void OnGrace(Timer*) { Kill(); }
  void Kill() {
    if (wait_.Signal(SIGKILL))
      Log::error(factory_) << "modem " << modem_ << ": its program (pid " << wait_.pid()
                           << ") isn't terminated, killing" << std::endl;
  }

  // The program ended: the modem goes back to the driver once its slot, if
  // still there, lets it go too. Deletes this.
  void OnEnd(int) {
    // Logged first, because removing the entry destroys this object and its descriptor; nothing
    // here may use a member afterwards.
    Log::debug(factory_) << "modem " << modem_ << ": its program (pid " << wait_.pid() << ") ended." << std::endl;
    factory_.lent_.remove_if([this](std::unique_ptr<LentModem> const& p) { return p.get() == this; });
  }

  ModemFactory& factory_;
  Fd control_;
  int modem_;
  ChildWait wait_;
  Timer kill_;
  bool ending_ = false;
};

// Each kind of peer message has its own line limiter, so a flood of one kind does not silence the
// others. What a limiter held back is reported as a count through Unlogged, on the stream given
// here.
ModemFactory::ModemFactory()
    : incomingLines_(kPeerLines, [this](unsigned long n) { Unlogged(std::cerr, "incoming auth connection", n); }),
      disconnectedLines_(kPeerLines,
                         [this](unsigned long n) { Unlogged(std::clog, "auth client disconnected", n); }),
      badLengthLines_(kPeerLines, [this](unsigned long n) { Unlogged(std::cerr, "bad record length", n); }),
      unknownLines_(kPeerLines,
                    [this](unsigned long n) { Unlogged(std::cerr, "receive auth request for unknown session", n); }),
      refusedLines_(kPeerLines, [this](unsigned long n) { Unlogged(std::cerr, "auth login refused", n); }),
      takenLines_(kPeerLines,
                  [this](unsigned long n) { Unlogged(std::cerr, "auth connection closed for a new one", n); }) {
  // Bound before Init, which may open the listener and schedule this event at once.
  event_.Bind("ModemFactory::OnSocketEvent", &ModemFactory::OnSocketEvent, this);
  IQuery();
  Init();
}

ModemFactory::~ModemFactory() {
  // The retry timer and the accept back-off are stopped before the listener closes, so that
  // neither brings it back during teardown.
  retry_.reset();
  backOff_.Cancel();
  CloseListener();
  for (AuthClient* client : authClients_) delete client;
  authClients_.clear();
  // Cleared while the other members are alive: ending a loan may log, and the log header reads the
  // modem count and the slot list.
  lent_.clear();
  // The slot lists hold plain pointers; clearing them does not delete the slots.
  modemSlots_.clear();
  dspModemSlots_.clear();
  hdlcModemSlots_.clear();
  freeInterfaces_.clear();
}

// Returns null when the parameters are not for a modem.
Slot* ModemFactory::INewSlot(LGCP::CreateParams const& params) {
  TERM::ModemParams const* modem = params.get_modem();
  if (!modem) return nullptr;
  // Interfaces the switch has let go of meanwhile are made available before one is looked for.
  Reclaim();
  // A request for digital modems is not refused when no interface is free: it falls through to a
  // DSP modem.
  if (modem->has_ddm() && modem->get_ddm().size() > 0 && !freeInterfaces_.empty()) {
    std::string interface = freeInterfaces_.front();
    freeInterfaces_.pop_front();
    HdlcModemSlot* slot = new HdlcModemSlot(*modem, interface);
    modemSlots_.push_back(slot);
    hdlcModemSlots_.push_back(slot);
    return slot;
  }
  DspModemSlot* slot = new DspModemSlot(*modem);
  modemSlots_.push_back(slot);
  dspModemSlots_.push_back(slot);
  return slot;
}

void ModemFactory::Query(LGCP::Resources& resources) {
  IQuery();
  resources.set_modem(modemCount_);
  // Only free interfaces are reported here, whereas the modem count above includes modems in use.
  resources.set_digital_modems(static_cast<int>(freeInterfaces_.size()));
}

void ModemFactory::IQuery() {
  update_modemDevices();
  update_hdlcDevices();
}

void ModemFactory::update_modemDevices() {
  // Reset first, so that a device that does not open leaves a count of 0 and not the previous one.
  modemCount_ = 0;
  Driver& driver = Driver::instance();
  int fd = driver.Open(GetModemDevName(), O_RDWR);
  if (fd < 0) {
    int err = errno;
    Log::error(*this) << "fail to open " << ext::quoted(GetModemDevName()) << " : " << strerror(err) << std::endl;
    return;
  }
  // The driver's list is walked by handing back the number it returned last, passed as the
  // argument's value and not as an address; -1 starts it. Answers of 0, 1 and 4 followed by a
  // failure give a count of 3.
  intptr_t previous = -1;
  int err = 0;
  while (modemCount_ < kMaxModems) {
    int next = driver.Ioctl(fd, Mdm::MDM_ENUM, reinterpret_cast<void*>(previous));
    if (next < 0) {
      err = errno;
      break;
    }
    ++modemCount_;
    previous = next;
  }
  // ENODEV is the normal end of the list, and 0 means the limit was reached. Any other error is
  // logged, and the modems counted so far stand.
  if (err != 0 && err != ENODEV) Log::error(*this) << "enum fail: " << strerror(err) << std::endl;
  driver.Close(fd);
}

void ModemFactory::update_hdlcDevices() {
  // Interfaces live digital modems hold are theirs until released, and
  // those the switch still retries wait for it.
  Reclaim();
  // Names that Reclaim has just put back are dropped too, but the scan finds them again, as they
  // are no longer in retried_. If no socket can be had, the list stays empty.
  freeInterfaces_.clear();
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return;
  std::list<std::string> held;
  for (HdlcModemSlot const* slot : hdlcModemSlots_) held.push_back(slot->interface());
  for (auto const& entry : retried_) held.push_back(entry.first);
  Driver& driver = Driver::instance();
  for (int n = 0; n < kMaxHdlcInterfaces; ++n) {
    ifreq request;
    memset(&request, 0, sizeof request);
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s%d", HdlcIf::kNamePrefix, n);
    // The scan stops at the first number without an interface, so numbering must have no gaps:
    // with 0, 1 and 3 present, only 0 and 1 are found.
    if (driver.Ioctl(sock.get(), SIOCGIFINDEX, &request) < 0) break;
    // Index and flags share a union in ifreq, so this call overwrites the index, which only served
    // to show that the interface exists. The name lies outside the union and survives both calls.
    if (driver.Ioctl(sock.get(), SIOCGIFFLAGS, &request) < 0) break;
    std::string name(request.ifr_name);
    // Only point-to-point interfaces that are not loopback qualify, and one held by a slot or
    // waiting for the switch must not be offered twice.
    if ((request.ifr_flags & IFF_POINTOPOINT) && !(request.ifr_flags & IFF_LOOPBACK) && !contains(held, name))
      freeInterfaces_.push_back(name);
  }
  if (freeInterfaces_.empty()) return;
  Log::debug(*this) << "found point-o-point devices:";
  for (std::string const& name : freeInterfaces_) std::clog << ' ' << name;
  std::clog << std::endl;
}

void ModemFactory::Init() {
  if (OpenListener(true)) return;
  // Kept trying: after a restart the port may be held for a while by
  // connections of the previous run.
  Log::error(*this) << "auth socket: trying again every " << kAuthRetryMs << " ms" << std::endl;
  retry_.set(kAuthRetryMs, &ModemFactory::OnRetry, this);
}

void ModemFactory::OnRetry(Timer*) {
  // Failures were told at the first try.
  if (OpenListener(false)) {
    Log::error(*this) << "auth socket listening." << std::endl;
    return;
  }
  // Armed again after each failed try, so the attempts go on until the listener opens.
  retry_.set(kAuthRetryMs, &ModemFactory::OnRetry, this);
}

// Works on a local descriptor and moves it into listener_ only when every step has succeeded; an
// early return closes it and leaves listener_ untouched.
bool ModemFactory::OpenListener(bool verbose) {
  auto fail = [&](const char* what) {
    // Read before anything is logged. With verbose false the failure stays silent, which keeps the
    // periodic retries out of the log.
    int err = errno;
    if (verbose) Log::error(*this) << what << strerror(err) << std::endl;
    return false;
  };
  Fd sock(Control::socketCalls.socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return fail("fail to bind auth socket: ");
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT.
  int on = 1;
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return fail("fail to bind auth socket: ");
  INet4::Addr address;
  address.sin_port = htons(Paths::port(kAuthPort));
  // Bound to loopback, so only programs on this host can connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(sock.get(), address.Sockaddr(), INet4::Addr::Length()) != 0) return fail("fail to bind auth socket: ");
  if (Control::socketCalls.listen(sock.get(), kAuthBacklog) != 0) return fail("fail to listen auth socket: ");
  // The accept loop goes on until a call fails, so on a blocking socket it would hang once the
  // queue is empty.
  if (!Control::socketCalls.nonblock(sock.get())) return fail("can't set socket to non block mode: ");
  listener_ = std::move(sock);
  event_.Schedule(listener_, POLLIN);
  return true;
}

void ModemFactory::CloseListener() {
  // The event lets go before the descriptor is closed, so that a closed or reused number is not
  // polled.
  event_.Release();
  listener_.close();
}

void ModemFactory::OnSocketEvent(int fd, short revents) {
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    Log::error(*this) << "auth server socket error." << std::endl;
    backOff_.Cancel();
    // Closed before Init, which tries to open a new listener at once and turns to the retry timer
    // only if that fails.
    CloseListener();
    // Opened again later, as after a failed start.
    Init();
    return;
  }
  if (!(revents & POLLIN)) return;
  // Limits the work of one pass. Connections beyond it stay in the listen queue, and poll reports
  // the socket readable again.
  for (unsigned taken = 0; taken < kAcceptsPerPass; ++taken) {
    INet4::Addr peer;
    socklen_t length = INet4::Addr::Length();
    Fd client(::accept4(fd, peer.Sockaddr(), &length, SOCK_CLOEXEC));
    if (!client) {
      int err = errno;
      // The back-off decides by errno whether to try the next connection or to leave the loop; a
      // retry uses up one of the pass's tries.
      if (backOff_.Failed(event_, err, true) == Control::AcceptBackOff::Next::Again) continue;
      return;
    }
    // With the table full, an idle client has to give way. If none can, the accepted descriptor is
    // closed as it goes out of scope.
    if (authClients_.size() >= kMaxAuthClients && !MakeRoom(peer)) {
      // One line per run of refusals; the flag is cleared when a connection gets a place again.
      if (!refusing_)
        Log::error(*this) << "too many auth connections (" << authClients_.size() << "), closing new ones from "
                          << peer << std::endl;
      refusing_ = true;
      continue;
    }
    refusing_ = false;
    if (!Control::socketCalls.nonblock(client.get())) {
      Log::error(*this) << "fail to set nonblock mode." << std::endl;
      continue;
    }
    AuthClient* auth = new AuthClient(std::move(client), peer, *this);
    // Listed before it is activated, so that code reached from Activate finds the client in the
    // list.
    authClients_.push_back(auth);
    auth->Activate();
    if (incomingLines_.Take()) Log::error(*this) << "incoming auth connection from " << peer << std::endl;
  }
}

// True once there is a place for peer. The clients are tried from the lowest recordOrder up, and
// only those that are forgotten and still connected. Each one passed over goes into kept, so no
// client is tried twice and the loop ends.
bool ModemFactory::MakeRoom(INet4::Addr const& peer) {
  // Connections read and kept: a login bound them, or a record is part-way.
  std::vector<AuthClient const*> kept;
  for (;;) {
    AuthClient* idlest = nullptr;
    for (AuthClient* client : authClients_)
      if (client->forgotten() && client->connected() &&
          std::find(kept.begin(), kept.end(), client) == kept.end() &&
          (!idlest || client->recordOrder() < idlest->recordOrder()))
        idlest = client;
    if (!idlest) return false;
    // What it has sent already is read first; it may end meanwhile.
    if (idlest->TakePending()) {
      kept.push_back(idlest);
      continue;
    }
    // Reading the pending data may itself have ended connections, in which case nobody has to be
    // closed.
    if (authClients_.size() < kMaxAuthClients) return true;
    // Checked for membership first, since the client may have been deleted while its data was
    // read; only then may its methods be called. The pointer put into kept is only compared, not
    // followed.
    if (!contains(authClients_, idlest) || !idlest->forgotten() || !idlest->connected()) {
      kept.push_back(idlest);
      continue;
    }
    // Logged before the client is disconnected, while its address can still be read.
    if (takenLines_.Take())
      Log::error(*this) << "auth client " << idlest->peer() << " serves no call: closed for a new connection from "
                        << peer << std::endl;
    idlest->OnDisconnect();
    idlest->CheckDisconnect();
    return true;
  }
}

// Records the loan of a modem to the program pid. If the control descriptor could not be
// duplicated, the loan is dropped and the program is not followed.
void ModemFactory::LendModem(Fd const& control, int modem, int pid) {
  auto lent = std::make_unique<LentModem>(*this, control, modem, pid);
  if (!lent->held()) {
    int const err = errno;
    Log::error(*this) << "modem " << modem << " not kept for its program: " << strerror(err) << std::endl;
    return;
  }
  lent_.push_back(std::move(lent));
}

void ModemFactory::EndLentModem(int modem, int pid) {
  // End only starts a timer, so the list does not change under this loop. Without a matching loan
  // nothing happens.
  for (auto const& lent : lent_)
    if (lent->runs(modem, pid)) lent->End();
}

std::vector<int> ModemFactory::lentModems() const {
  std::vector<int> out;
  for (auto const& lent : lent_) out.push_back(lent->modem());
  return out;
}

void ModemFactory::ReleaseModemSlot(DspModemSlot* slot) {
  // The session ends together with its slot, so that clients bound to it stop counting as its
  // owner. The slot object itself is not deleted here.
  ForgetSession(slot->modem_id());
  modemSlots_.remove(slot);
  dspModemSlots_.remove(slot);
}

void ModemFactory::ReleaseModemSlot(HdlcModemSlot* slot) {
  modemSlots_.remove(slot);
  // A second release of the same slot stops here and cannot give back an interface that another
  // slot may hold by then.
  if (!contains(hdlcModemSlots_, slot)) return;
  ForgetSession(slot->modem_id());
  hdlcModemSlots_.remove(slot);
  // While the switch still retries the channel, the interface is set aside with its channel number
  // and not offered to a new slot; Reclaim returns it later.
  if (slot->channel() >= 0 && HwMux::instance().retrying(slot->channel())) {
    Log::error(*this) << slot->interface() << " free once the switch lets go of channel " << slot->channel()
                      << std::endl;
    retried_.emplace_back(slot->interface(), slot->channel());
    return;
  }
  if (!contains(freeInterfaces_, slot->interface())) freeInterfaces_.push_back(slot->interface());
}

void ModemFactory::Reclaim() {
  // The iterator advances either by ++ or through erase, which returns the next entry, so removal
  // does not skip one.
  for (auto it = retried_.begin(); it != retried_.end();) {
    if (HwMux::instance().retrying(it->second)) {
      ++it;
      continue;
    }
    if (!contains(freeInterfaces_, it->first)) freeInterfaces_.push_back(it->first);
    it = retried_.erase(it);
  }
}

ModemSlot* ModemFactory::FindModemByDsp(int number) const {
  for (ModemSlot* slot : modemSlots_)
    if (slot->EqAuthId(number)) return slot;
  return nullptr;
}

void ModemFactory::ForgetSession(int32_t session) {
  // A slot that has no modem has no session to end.
  if (session == Auth::kNoSession) return;
  for (AuthClient* client : authClients_)
    if (client->EndSession(session))
      Log::debug(*this) << "auth client " << client->peer() << ": session " << session << " ended." << std::endl;
}

void ModemFactory::OnAuth(AuthClient& from, attr const* record) {
  int32_t const session = record->session();
  if (record->type() == Auth::kLogin) {
    // A live session already owned by another connected client is not taken over: the login is
    // dropped and does not reach the slot.
    if (AuthClient const* holder = Holder(session, from)) {
      if (refusedLines_.Take())
        Log::error(*this) << "auth client " << from.peer() << ": login for session " << session
                          << " refused, held by " << holder->peer() << std::endl;
      return;
    }
    // A login binds the connection to its session, an ended one too.
    from.Login(session, NextLoginOrder(), !FindModemByDsp(from.loginSession()));
  }
  // An accepted login goes on to the slot like any other record. A connection may only reach
  // sessions it routes to; otherwise the record is treated as one for an unknown session.
  ModemSlot* slot = from.Routes(session) ? FindModemByDsp(session) : nullptr;
  if (slot) {
    from.Spoke(session);
    slot->OnAuth(record);
    return;
  }
  if (unknownLines_.Take())
    Log::error(*this) << "receive auth request for unknown session " << session << std::endl;
}

AuthClient const* ModemFactory::Holder(int32_t session, AuthClient const& other) const {
  // A session without a slot has no holder, so a login for it is not refused. The asking client is
  // skipped below and may log in again to its own session.
  if (!FindModemByDsp(session)) return nullptr;
  for (AuthClient const* client : authClients_)
    if (client != &other && client->connected() && client->Owns(session)) return client;
  return nullptr;
}

// Takes a record without a connection, so it is matched by session alone, with no login and no
// routing check.
void ModemFactory::OnAuth(attr const* record) {
  if (ModemSlot* slot = FindModemByDsp(record->session())) {
    slot->OnAuth(record);
    return;
  }
  if (unknownLines_.Take())
    Log::error(*this) << "receive auth request for unknown session " << record->session() << std::endl;
}

bool ModemFactory::SendAuth(attr const* record) {
  AuthClient* owner = nullptr;
  // Among several owners the newest login wins: with login orders 4 and 9, the record goes to 9.
  for (AuthClient* client : authClients_)
    if (client->Owns(record->session()) && (!owner || client->loginOrder() > owner->loginOrder())) owner = client;
  if (owner) return owner->Send(record);
  Log::debug(*this) << "send error: unknown auth " << record->session() << " session." << std::endl;
  return false;
}

void ModemFactory::OnAuthSocketDisconnect(AuthClient* client) {
  if (disconnectedLines_.Take())
    Log::debug(*this) << "auth client " << client->peer() << " disconnected." << std::endl;
  // Taken off the list before it is deleted; the caller must not use the client afterwards.
  authClients_.remove(client);
  delete client;
}

void ModemFactory::OnBadRecordLength(INet4::Addr const& peer, uint32_t length) {
  if (badLengthLines_.Take())
    Log::error(*this) << "auth client " << peer << ": bad record length " << length << std::endl;
}

void ModemFactory::Unlogged(std::ostream& os, char const* what, unsigned long count) const {
  Log::line(os, *this) << what << ": " << count << " more not logged" << std::endl;
}

void ModemFactory::PutHeader(std::ostream& os) const {
  // Shows the modems the driver listed, then the live slots: 30 modems with 2 slots give
  // "modem[30,2]: ".
  os << "modem[" << modemCount_ << ',' << modemSlots_.size() << "]: ";
}
