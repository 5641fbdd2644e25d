// main of the gateway daemon (molvane and molvane-sim alike): reads the
// configuration, installs the signal handlers, reads the command line, builds
// the slot factories and the hardware and monitoring services, takes the
// watchdog, the pid file and the child wait, makes the SNMP agent links,
// binds the command services to the command server, listens for the
// controller and runs the event loop until SIGTERM or SIGINT.
//
// The signal handlers only set flags; the permanent signal Dpc acts on them
// inside the loop: SIGUSR2 rewrites the status file, SIGHUP sends the
// controller the current hardware resources.
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include "control/AcceptorNet.h"
#include "control/CtrlSrv.h"
#include "control/HeartBeatCtl.h"
#include "core/ChildWait.h"
#include "core/CommandLine.h"
#include "core/Daemon.h"
#include "core/Dpc.h"
#include "core/IniFile.h"
#include "core/Multiplexer.h"
#include "core/PidFile.h"
#include "core/Signal.h"
#include "core/StatusDump.h"
#include "core/TraceCtl.h"
#include "core/Version.h"
#include "hardware/BusCtl.h"
#include "hardware/E1Ctl.h"
#include "hardware/HwMux.h"
#include "hardware/HwTests.h"
#include "hardware/spiCtrl.h"
#include "monitoring/MonitoringCtl.h"
#include "radio/Factories.h"
#include "slots/Slots.h"

namespace {

const char* const configFile = "/usr/local/etc/server.conf";

// Written by the signal handlers, cleared by CheckSignals.
static_assert(std::atomic<bool>::is_always_lock_free, "signal flags must be lock-free");
std::atomic<bool> doDumpStatus{false};
std::atomic<bool> updateResources{false};

void SigPipeHandler(int) {}

void SigTermHandler(int) { multiplexer.terminate(); }

void SigUsr2Handler(int) { doDumpStatus.store(true, std::memory_order_relaxed); }

void SigHupHandler(int) { updateResources.store(true, std::memory_order_relaxed); }

// The information signals would end the process by default until their
// handlers are in place: they are held from the process's first moment,
// before the static set-up, and one that came meanwhile is acted on once
// the handlers are installed. SIGTERM keeps its meaning throughout.
void InfoSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGHUP);
  sigprocmask(how, &set, nullptr);
}

void HoldInfoSignals(int, char**, char**) { InfoSignals(SIG_BLOCK); }

// Runs before every static initializer of the program.
__attribute__((section(".preinit_array"), used)) void (*holdInfoSignals)(int, char**, char**) = HoldInfoSignals;

void CheckDumpStatus() {
  if (!doDumpStatus.exchange(false, std::memory_order_relaxed)) return;
  StatusDump::Dump();
}

void CheckUpdateResources() {
  if (!updateResources.exchange(false, std::memory_order_relaxed)) return;
  std::clog << "update hardware resources" << std::endl;
  Slots::instance()->UpdateHardwareResources();
}

void CheckSignals() {
  CheckDumpStatus();
  CheckUpdateResources();
}

// One daemon per board, taken before anything touches the board or its
// files: a start that finds it held says so and ends, touching nothing. A
// board folder that cannot be locked is said (BoardLock) and the start goes on.
void TakeBoard() {
  if (Linux::BoardLock::Take() != Linux::BoardLock::kHeld) return;
  std::cerr << "server is running already";
  if (pid_t running = Linux::Run::Running("server")) std::cerr << ", pid " << running;
  std::cerr << std::endl;
  std::exit(1);
}

void RunDaemon() {
  Daemon::Params params;
  params.ident = std::string("mlv-") + Version::current.tag();
  Daemon::Init(params);
}

}  // namespace

int main(int argc, char* argv[]) {
  CommandLine::Options options;

  IniFile::File config;
  if (config.Open(configFile)) {
    traces.hdlc = false;
    traces.vozuza = false;
    traces.events = false;
    traces.monitoring = false;
    traces.Configure(config["traces"]);
  }

  IPC::Signal::handle(SIGPIPE, SigPipeHandler, SA_RESTART);
  IPC::Signal::handle(SIGTERM, SigTermHandler, 0);
  IPC::Signal::handle(SIGINT, SigTermHandler, 0);
  IPC::Signal::handle(SIGUSR2, SigUsr2Handler, SA_RESTART);
  IPC::Signal::handle(SIGHUP, SigHupHandler, SA_RESTART);
  InfoSignals(SIG_UNBLOCK);

  int status = CommandLine::Parse(argc, argv, options, std::cout, std::cerr, [] {
    TakeBoard();
    BusCtl::instance().DisableControl();
  });
  if (status != CommandLine::proceed) return status;

  // A daemon that runs on this board already keeps its files and devices.
  TakeBoard();

  CreateSlotFactories();
  HwMux::instance();
  MonitoringCtl::instance();

  // The board is not run unwatched. From here the loop must ping within a
  // second; the daemon keeps the open device.
  if (!multiplexer.open_watchdog()) {
    std::cerr << "server not started: no watchdog" << std::endl;
    return 1;
  }

  // After the devices are open (the daemon keeps them), before the pid file
  // (it must hold the daemon's own process id). The child keeps the board
  // lock: it shares the locked open file.
  if (options.daemon) RunDaemon();

  Linux::Run pidFile("server");
  ChildWait::Activate();

  // The agent links come after everything the board needs to run, so that
  // no number of them can take its descriptors.
  MonitoringCtl::instance()->Configure(config, options.port);

  std::cout << "Starting server " << "[";
  Version::current.put(std::cout);
  std::cout << "]" << ", port=" << options.port << std::endl;

  ctrlServer.Bind(HeartBeatCtl::instance());
  ctrlServer.Bind(Slots::instance());
  ctrlServer.Bind(&HwTests::instance());
  ctrlServer.Bind(&BusCtl::instance());
  ctrlServer.Bind(E1Ctl::instance());
  ctrlServer.Bind(spiCtrl::instance());
  ctrlServer.Bind(MonitoringCtl::instance());

  Dpc signalDpc;
  signalDpc.Bind(new DpcHandler1(CheckSignals));
  signalDpc.Activate();

  ctrlServer.Activate(new Control::AcceptorNetCheckConnection(options.port));

  multiplexer.run(true, true);

  ctrlServer.Deactivate();

  signalDpc.Deactivate();
  signalDpc.Bind(nullptr);
  return 0;
}
