// The board descriptors the hardware objects and the loop keep: each one
// they open goes back through the driver when its owner is done with it, so
// the simulated board (and the real driver) sees every close.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Multiplexer.h"
#include "hardware/BusCtl.h"
#include "hardware/E1Ctl.h"
#include "hardware/HwMux.h"
#include "hardware/spiCtrl.h"
#include "sim/Board.h"
#include "tests/control/ControlLoop.h"

namespace {

using Sim::RequestKind;

struct Case {
  const char* owner;
  // Opens the owner's devices and lets the owner go.
  std::function<void()> useAndDrop;
  std::vector<std::string> devices;
};

TEST(BoardDescriptors, EachOneOpenedIsClosedThroughTheDriverWhenItsOwnerIsDone) {
  const Case cases[] = {
      {"HwMux", [] { EXPECT_GE(HwMux().descriptor(), 0); }, {"/dev/hal"}},
      {"BusCtl", [] { EXPECT_TRUE(BusCtl().IsOpen()); }, {"/dev/hal"}},
      {"spiCtrl", [] { EXPECT_TRUE(spiCtrl().isOpen()); }, {"/dev/hal"}},
      {"E1Ctl",
       [] {
         E1Ctl e1;
         EXPECT_TRUE(e1.IsOpen());
         EXPECT_TRUE(e1.CheckOpenCas());
       },
       {"/dev/maintenance", "/dev/e1-cas"}},
      {"Multiplexer",
       [] {
         multiplexer.begin_run(true, true);
         EXPECT_TRUE(multiplexer.watchdog_open());
         multiplexer.end_run();
       },
       {"/dev/misc/gw-wd"}},
  };
  for (const Case& c : cases) {
    ctltest::Output out;
    auto board = Sim::Board::standard();
    auto installed = board->install();
    c.useAndDrop();
    for (const std::string& path : c.devices) {
      Sim::DeviceModel& model = board->model(path);
      EXPECT_EQ(1u, model.requests(RequestKind::Open).size()) << c.owner << " " << path;
      // The duplicate an Event watches is closed through the driver too.
      EXPECT_LE(1u, model.requests(RequestKind::Close).size()) << c.owner << " " << path;
      EXPECT_TRUE(model.openFiles().empty()) << c.owner << " " << path;
    }
  }
}

}  // namespace
