/*
 * Starts the fax program on a newly allocated controller channel and ties that child process to a
 * slot. INewSlot opens and allocates the channel, learns its number, builds the arguments and
 * starts the child, then hands pid, channel number and descriptor to the slot. The child's end
 * comes back through a ChildWait callback: to the slot while it lives, or to an Ending in the
 * factory's list once the slot has been destroyed. IBeforeDestroy is where the pid passes from one
 * to the other.
 */
#include "slots/T38SoftSlot.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "core/ChildStart.h"
#include "core/DriverFd.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"

namespace {

constexpr const char* kProgram = "/usr/local/sbin/t38";
// What a child whose exec failed exits with (its parent sees 237).
constexpr int kExecFailed = 1005;

}  // namespace

// ---- T38SoftSlot

T38SoftSlot::T38SoftSlot(int pid, int channel, DriverFd held) : pid_(pid), channel_(channel), held_(std::move(held)) {
  // Bound before attaching, so the callback is in place by the time the waiter can report an end.
  wait_.Bind(this, &T38SoftSlot::OnT38Terminate);
  wait_.Attach(pid);
}

// A line still fed from the channel keeps it from the driver.
T38SoftSlot::~T38SoftSlot() {
  wait_.Detach();
  // Hold needs an open descriptor, and held_ is still open here because members are destroyed
  // after this body.
  if (held_) HwMux::instance().Hold(channel_, held_.get());
}

void T38SoftSlot::IAfterCreate() {
  OnChangeOutputStream(true);
  OnChangeInputStream(true);
}

bool T38SoftSlot::IBeforeDestroy() {
  // A pid_ of -1 means the end was already reported, so no signal goes to a number the system may
  // have reused.
  if (pid_ >= 1 && wait_.Signal(SIGTERM)) {
    // The slot goes now; the factory follows the program to its end.
    wait_.Detach();
    // Follow attaches another waiter to the same pid, so this slot's own is detached first.
    if (auto* factory = dynamic_cast<T38SoftFactory*>(GetSlotFactory())) factory->Follow(pid_);
  }
  return true;
}

void T38SoftSlot::OnT38Terminate(int status) {
  // Decodes the raw wait status: low seven bits of 0 mean a normal exit with the code in the next
  // byte, so 0xED00 logs code=237. A low byte of 0x7F means stopped and is not logged; otherwise
  // the low seven bits are the signal, so 9 logs signal=9.
  if ((status & 0x7F) == 0)
    Log::debug(*this) << "t38 daemon terminated with code=" << ((status >> 8) & 0xFF) << std::endl;
  else if ((status & 0xFF) != 0x7F)
    Log::debug(*this) << "t38 daemon terminated by signal=" << (status & 0x7F) << std::endl;
  // Cleared before the abort is raised, so a destroy that follows from it finds no child to
  // signal.
  pid_ = -1;
  OnAbort(status);
}

// ---- T38SoftFactory

T38SoftFactory::T38SoftFactory() { start_.set(0, &T38SoftFactory::OnStart, this); }

// Each Ending kills a program that still runs.
T38SoftFactory::~T38SoftFactory() = default;

void T38SoftFactory::Follow(int pid) { ending_.push_back(std::make_unique<Ending>(this, pid)); }

void T38SoftFactory::Forget(Ending* ending) {
  ending_.remove_if([ending](std::unique_ptr<Ending> const& e) { return e.get() == ending; });
}

T38SoftFactory::Ending::Ending(T38SoftFactory* factory, int pid) : factory_(factory) {
  wait_.Bind(this, &Ending::OnEnd);
  wait_.Attach(pid);
  kill_.set(kKillAfterMs, &Ending::OnTimeOut, this);
}

T38SoftFactory::Ending::~Ending() { Kill(); }

void T38SoftFactory::Ending::Kill() {
  if (wait_.Signal(SIGKILL))
    Log::error(*factory_) << "t38 daemon[" << wait_.pid() << "] isn't terminated, killing" << std::endl;
}

// Forget deletes this very object, so nothing may touch a member after the call.
void T38SoftFactory::Ending::OnEnd(int) { factory_->Forget(this); }

// Followed on until its end is reaped.
void T38SoftFactory::Ending::OnTimeOut(Timer*) { Kill(); }

void T38SoftFactory::OnStart(Timer*) { instances_.Refresh(); }

std::vector<std::string> T38SoftFactory::Arguments(LGCP::T38Soft const& params) {
  TERM::HostAddress const& dhost = params.get_dhost();
  std::vector<std::string> args{kProgram, "--child", "--remote",
                                std::string(dhost.get_iaddr().c_str()) + "/" +
                                    std::to_string(dhost.get_port().getValue()) + "/" +
                                    std::to_string(params.get_shost().get_port().getValue())};
  auto const& extra = params.get_args();
  // Four fixed entries plus at most 27 extra ones and the closing null make 32, which is kMaxArgs;
  // extra arguments past the 27th are dropped.
  for (unsigned i = 0; i < extra.size() && i < kMaxExtraArgs; ++i) args.emplace_back(extra[i].c_str());
  return args;
}

Slot* T38SoftFactory::INewSlot(LGCP::CreateParams const& params) {
  const LGCP::T38Soft* t38 = params.get_t38soft();
  if (!params.is(LGCP::CreateParams::Id::t38soft) || !t38) return nullptr;

  // Close-on-exec keeps this descriptor out of other programs the process starts; the fax program
  // gets the channel through setup.input.
  DriverFd fd = DriverFd::Open(Mcc::kDevice, O_RDWR | O_CLOEXEC);
  if (!fd) {
    Log::error(*this) << "T38SoftFactory::INewSlot - FAIL to open </dev/mcc/ctl> [" << errno << "]" << std::endl;
    return nullptr;
  }
  Mcc::Allocation record{Mcc::kTypeTransparent, t38->get_rx_packet_size().getValue(), 0,
                         t38->get_rx_threshold().getValue(), t38->get_tx_threshold().getValue()};
  if (fd.Ioctl(Mcc::MCC_ALLOCATE, &record) < 0) {
    Log::error(*this) << "T38SoftFactory::INewSlot - FAIL to ioctl MCC_ALLOCATE [" << errno << "]" << std::endl;
    return nullptr;
  }
  const int channel = fd.Ioctl(Mcc::MCC_TIMESLOT, nullptr);
  if (channel < 0) {
    Log::error(*this) << "T38SoftFactory::INewSlot - FAIL to ioctl MCC_TIMESLOT [" << errno << "]" << std::endl;
    return nullptr;
  }

  std::vector<std::string> args = Arguments(*t38);
  Log::debug(*this) << "args for run t38 daemon:" << std::endl;
  for (size_t i = 0; i < args.size(); ++i) Log::debug(*this) << "arg[" << i << "]=" << args[i] << std::endl;

  // Everything the child needs is made before the fork.
  const std::string path = Paths::resolve(kProgram);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay alive and unchanged until Run
  // has returned.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int channelFd = fd.get();

  ChildStart::Setup setup;
  setup.input = channelFd;
  setup.failCode = kExecFailed;
  const int pid = ChildStart::Run(path.c_str(), argv.data(), setup);
  // Covers only a child that could not be started; a failed exec shows up later, as exit code 237
  // in OnT38Terminate.
  if (pid < 0) return nullptr;
  Log::debug(*this) << "t38 daemon[" << pid << "] successfully started" << std::endl;
  // The child and the slot share the channel.
  return new T38SoftSlot(pid, channel, std::move(fd));
}

void T38SoftFactory::Query(LGCP::Resources& resources) { resources.set_t38_instances(QueryNumOfInstances()); }

int T38SoftFactory::QueryNumOfInstances() {
  // Taken before Refresh so the query answers at once: if the program's answer changes from 4 to
  // 6, this query still reports 4 and one made after the new read ends reports 6.
  const int count = instances_.count();
  instances_.Refresh();
  return count;
}
