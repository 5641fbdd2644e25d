// Board: the simulated board behind the driver seam. It holds one model per
// board device path and hands every driver call to the model that owns the
// descriptor's open file. Descriptors are matched by their open file (fstat
// device and inode), never by number, so dup()'ed descriptors reach the same
// open file.
//
// molvane-sim builds Board::standard() and installs it for the whole run;
// tests build a board, add or fetch models and install it for one test.
#ifndef MOLVANE_SIM_BOARD_H
#define MOLVANE_SIM_BOARD_H

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/Driver.h"
#include "sim/DeviceModel.h"

namespace Sim {

class Board : public Driver {
 public:
  Board();
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // A board with a model of every simulated device.
  static std::unique_ptr<Board> standard();

  // Adds a model; its path must be new on this board.
  template <class T>
  T& add(std::unique_ptr<T> model) {
    T& ref = *model;
    addModel(std::move(model));
    return ref;
  }

  // The model at path; throws std::logic_error when there is none of type T.
  template <class T = DeviceModel>
  T& model(const std::string& path) {
    T* m = dynamic_cast<T*>(findModel(path));
    if (!m) throw std::logic_error("sim: no such model at " + path);
    return *m;
  }
  DeviceModel* findModel(const std::string& path);
  // The paths of the models, in path order.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& m : models_) out.push_back(m.first);
    return out;
  }

  // The model and open file of a descriptor, or {nullptr, nullptr}.
  std::pair<DeviceModel*, OpenFile*> lookup(int fd);

  // Installs the board as the driver while it lives and then puts back the
  // driver it replaced.
  class Installer {
   public:
    explicit Installer(Board& board);
    ~Installer();
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

   private:
    Driver* previous_;
  };
  [[nodiscard]] Installer install() { return Installer(*this); }

  // Unknown path: -1/ENOENT. Unknown descriptor: -1/EBADF.
  int Open(const char* path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  // One record from the descriptor; -1/EAGAIN when none is queued.
  ssize_t Read(int fd, void* buf, size_t len) override;
  // Hands the bytes to the model.
  ssize_t Write(int fd, const void* buf, size_t len) override;
  // The model hears of it when this was the open file's last descriptor.
  int Close(int fd) override;

 private:
  void addModel(std::unique_ptr<DeviceModel> model);

  std::map<std::string, std::unique_ptr<DeviceModel>> models_;
};

}  // namespace Sim

#endif
