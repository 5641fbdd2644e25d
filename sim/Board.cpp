/*
 * Routes the driver calls made on descriptors to simulated device models. Open finds a model by
 * path and records its descriptor in a table indexed by number; Ioctl, Read, Write and Close then
 * look the number up and hand the call to the model with its OpenFile. A descriptor without an
 * entry goes to the host in Dup and Close, fails with EBADF in Read and Write, and in Ioctl is
 * first checked for an interface request. Calls reach a board while it is the installed Driver,
 * which an Installer arranges for its own lifetime.
 */
#include "sim/Board.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hardware/HdlcInterface.h"

#include "sim/DspDataModel.h"
#include "sim/DspModel.h"
#include "sim/DtmfModel.h"
#include "sim/E1CasModel.h"
#include "sim/HalModel.h"
#include "sim/MaintenanceModel.h"
#include "sim/MccModel.h"
#include "sim/MixerModel.h"
#include "sim/MctlModel.h"
#include "sim/NetIfModel.h"
#include "sim/RtpModel.h"
#include "sim/LoopClock.h"
#include "sim/VoiceModel.h"
#include "sim/RtpExtModel.h"
#include "sim/WatchdogModel.h"

namespace Sim {

Board::Board() = default;

Board::~Board() {
  // Never leave the seam pointing at a dead board.
  if (&Driver::instance() == this) Driver::install(nullptr);
}

// Created on first use, then the same clock for the life of the board.
LoopClock& Board::loopClock() {
  if (!clock_) clock_ = std::make_unique<LoopClock>();
  return *clock_;
}

std::unique_ptr<Board> Board::standard() {
  auto board = std::make_unique<Board>();
  board->add(std::make_unique<WatchdogModel>());
  board->add(std::make_unique<HalModel>());
  board->add(std::make_unique<MccModel>());
  board->add(std::make_unique<MaintenanceModel>());
  board->add(std::make_unique<E1CasModel>());
  board->add(std::make_unique<DtmfModel>());
  board->add(std::make_unique<DspModel>());
  board->add(std::make_unique<RtpModel>());
  board->add(std::make_unique<VoiceModel>());
  board->add(std::make_unique<MixerModel>());
  board->add(std::make_unique<RtpExtModel>());
  board->add(std::make_unique<DspDataModel>());
  board->add(std::make_unique<MctlModel>());
  board->add(std::make_unique<NetIfModel>());
  return board;
}

// The path is copied first because emplace takes the model away, and the error text still needs
// it.
void Board::addModel(std::unique_ptr<DeviceModel> model) {
  std::string path = model->path();
  model->setLogLimit(logLimit_);
  model->board_ = this;
  if (!models_.emplace(path, std::move(model)).second)
    throw std::logic_error("sim: two models at " + path);
}

DeviceModel* Board::findModel(const std::string& path) {
  auto it = models_.find(path);
  return it == models_.end() ? nullptr : it->second.get();
}

// Reaches the models already added; addModel gives the stored limit to later ones.
void Board::setLogLimit(size_t limit) {
  logLimit_ = limit;
  for (auto& m : models_) m.second->setLogLimit(limit);
}

// Needs fd >= 0. Growth at least doubles: with 4 rows, fd 9 gives max(10, 8) = 10 rows, then fd 10
// gives max(11, 20) = 20. A resize invalidates pointers obtained from entry().
void Board::set(int fd, DeviceModel* model, OpenFile* file) {
  size_t at = static_cast<size_t>(fd);
  if (at >= table_.size()) table_.resize(std::max(at + 1, table_.size() * 2));
  table_[at] = Entry{model, file};
}

void Board::forget(int fd) {
  const Entry* e = entry(fd);
  if (!e) return;
  // Copied because e points into the slot cleared next.
  Entry stale = *e;
  table_[static_cast<size_t>(fd)] = Entry();
  stale.model->lost(*stale.file);
}

// Keeps the driver it displaces, so nested installers must end in reverse order.
Board::Installer::Installer(Board& board) : previous_(Driver::install(&board)) {}

Board::Installer::~Installer() { Driver::install(previous_); }

int Board::Open(const char* path, int flags) {
  DeviceModel* m = path ? findModel(path) : nullptr;
  if (!m) {
    errno = ENOENT;
    return -1;
  }
  OpenFile* file = nullptr;
  int fd = m->open(flags, &file);
  if (fd < 0) return -1;
  // Runs only after the model's open succeeded, so a failed open leaves the table unchanged.
  forget(file->kept);
  forget(fd);
  set(fd, m, file);
  return fd;
}

int Board::Dup(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  // The host just handed out this number, so an entry still there belongs to a descriptor closed
  // without Close.
  forget(copy);
  if (const Entry* e = entry(fd)) {
    // Copied because set may resize the table under e. Both numbers share one OpenFile, hence the
    // raised count.
    Entry same = *e;
    ++same.file->descriptors;
    set(copy, same.model, same.file);
  }
  return copy;
}

int Board::Ioctl(int fd, unsigned long request, void* arg) {
  const Entry* e = entry(fd);
  if (!e) {
    // Interface requests on the daemon's own sockets: the board's
    // generic-HDLC interfaces are the model's, any other is the host's.
    if (arg && HdlcIf::isInterfaceRequest(request)) {
      // The cast relies on the request check above: other requests may carry a different argument
      // type.
      const ifreq* named = static_cast<const ifreq*>(arg);
      DeviceModel* interfaces = findModel(NetIfModel::kPath);
      if (interfaces && std::strncmp(named->ifr_name, HdlcIf::kNamePrefix, std::strlen(HdlcIf::kNamePrefix)) == 0)
        return interfaces->socketIoctl(fd, request, arg);
      return ::ioctl(fd, request, arg);
    }
    errno = EBADF;
    return -1;
  }
  return e->model->ioctl(*e->file, fd, request, arg);
}

ssize_t Board::Read(int fd, void* buf, size_t len) {
  const Entry* e = entry(fd);
  if (!e) {
    errno = EBADF;
    return -1;
  }
  return e->model->read(*e->file, fd, buf, len);
}

ssize_t Board::Write(int fd, const void* buf, size_t len) {
  const Entry* e = entry(fd);
  if (!e) {
    errno = EBADF;
    return -1;
  }
  return e->model->write(*e->file, buf, len);
}

int Board::Close(int fd) {
  const Entry* e = entry(fd);
  if (!e) return ::close(fd);
  Entry closing = *e;
  // Cleared before the model closes, so the number has no stale entry once it can be reused.
  table_[static_cast<size_t>(fd)] = Entry();
  return closing.model->close(*closing.file, fd);
}

}  // namespace Sim
