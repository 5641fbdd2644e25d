// main of the gateway daemon (molvane and molvane-sim alike): reads the
// configuration, installs the signal handlers, reads the command line, builds
// the slot factories and the hardware and monitoring services, binds the
// command services to the command server, listens for the controller and
// runs the event loop until SIGTERM or SIGINT.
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

  int status = CommandLine::Parse(argc, argv, options, std::cout, std::cerr, [] {
    TakeBoard();
    BusCtl::instance().DisableControl();
  });
  if (status != CommandLine::proceed) return status;

  // A daemon that runs on this board already keeps its files and devices.
  TakeBoard();

  CreateSlotFactories();
  HwMux::instance();
  MonitoringCtl::instance()->Configure(config);

  // After the devices are open (the daemon keeps them), before the pid file
  // (it must hold the daemon's own process id). The child keeps the board
  // lock: it shares the locked open file.
  if (options.daemon) RunDaemon();

  Linux::Run pidFile("server");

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

  ChildWait::Activate();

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
