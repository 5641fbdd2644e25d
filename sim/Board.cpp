#include "sim/Board.h"

#include <errno.h>
#include <sys/stat.h>

#include "sim/DspModel.h"
#include "sim/DtmfModel.h"
#include "sim/E1CasModel.h"
#include "sim/HalModel.h"
#include "sim/MaintenanceModel.h"
#include "sim/MccModel.h"
#include "sim/RtpModel.h"
#include "sim/VoiceModel.h"
#include "sim/WatchdogModel.h"

namespace Sim {

Board::Board() = default;

Board::~Board() {
  // Never leave the seam pointing at a dead board.
  if (&Driver::instance() == this) Driver::install(nullptr);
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
  return board;
}

void Board::addModel(std::unique_ptr<DeviceModel> model) {
  std::string path = model->path();
  if (!models_.emplace(path, std::move(model)).second)
    throw std::logic_error("sim: two models at " + path);
}

DeviceModel* Board::findModel(const std::string& path) {
  auto it = models_.find(path);
  return it == models_.end() ? nullptr : it->second.get();
}

std::pair<DeviceModel*, OpenFile*> Board::lookup(int fd) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return {nullptr, nullptr};
  FileKey key(st.st_dev, st.st_ino);
  for (auto& m : models_) {
    OpenFile* f = m.second->find(key);
    if (!f) continue;
    // An open file whose descriptors are all gone only shares a recycled
    // inode number with this one.
    if (DeviceModel::hungUp(*f)) {
      m.second->collect();
      break;
    }
    return {m.second.get(), f};
  }
  return {nullptr, nullptr};
}

Board::Installer::Installer(Board& board) : previous_(Driver::install(&board)) {}

Board::Installer::~Installer() { Driver::install(previous_); }

int Board::Open(const char* path, int flags) {
  DeviceModel* m = path ? findModel(path) : nullptr;
  if (!m) {
    errno = ENOENT;
    return -1;
  }
  // Forget files closed behind the board's back before inode numbers repeat.
  for (auto& each : models_) each.second->collect();
  return m->open(flags);
}

int Board::Ioctl(int fd, unsigned long request, void* arg) {
  auto found = lookup(fd);
  if (!found.first) {
    errno = EBADF;
    return -1;
  }
  return found.first->ioctl(*found.second, request, arg);
}

ssize_t Board::Read(int fd, void* buf, size_t len) {
  auto found = lookup(fd);
  if (!found.first) {
    errno = EBADF;
    return -1;
  }
  return found.first->read(*found.second, fd, buf, len);
}

ssize_t Board::Write(int fd, const void* buf, size_t len) {
  auto found = lookup(fd);
  if (!found.first) {
    errno = EBADF;
    return -1;
  }
  return found.first->write(*found.second, buf, len);
}

int Board::Close(int fd) {
  auto found = lookup(fd);
  if (!found.first) {
    errno = EBADF;
    return -1;
  }
  return found.first->close(*found.second, fd);
}

}  // namespace Sim
