// Board: the simulated board behind the driver seam. It holds one model per
// board device path and hands every driver call to the model that owns the
// descriptor's open file. A table indexed by descriptor number says which
// open file each of the daemon's device descriptors reaches: an open adds
// one, Dup adds the copy to the same open file, Close takes one away (and
// the open file ends with its last). A request costs a look in that table.
//
// The daemon duplicates and closes its descriptors through the seam (Fd
// does). A descriptor closed past the seam is noticed when the system hands
// its number out again to an open or a Dup of the board; until then the
// board takes the number for the old open file.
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

class LoopClock;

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
  std::pair<DeviceModel*, OpenFile*> lookup(int fd) {
    const Entry* e = entry(fd);
    return e ? std::make_pair(e->model, e->file) : std::make_pair(nullptr, nullptr);
  }

  // The daemon's descriptors that reach file, lowest first.
  std::vector<int> descriptorsOf(const OpenFile* file) const {
    std::vector<int> out;
    for (size_t fd = 0; fd < table_.size(); ++fd)
      if (table_[fd].file == file && table_[fd].model) out.push_back(static_cast<int>(fd));
    return out;
  }

  // The bound of every model's request log (models added later too); 0
  // keeps no requests.
  void setLogLimit(size_t limit);

  // The loop's clock as the control socket's "clock" drives it, installed
  // at the first call and kept while the board lives.
  LoopClock& loopClock();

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

  // Unknown path: -1/ENOENT. Unknown descriptor: -1/EBADF, except for the
  // network-interface requests of the generic-HDLC interfaces ("hdlc%d"),
  // which go to the model at NetIfModel::kPath (other interfaces: the
  // host's own request).
  int Open(const char* path, int flags) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  // One record from the descriptor; -1/EAGAIN when none is queued.
  ssize_t Read(int fd, void* buf, size_t len) override;
  // Hands the bytes to the model.
  ssize_t Write(int fd, const void* buf, size_t len) override;
  // The model hears of it when this was the open file's last descriptor.
  // A descriptor that is not the board's: the system's close.
  int Close(int fd) override;
  // The copy reaches the same open file as fd.
  int Dup(int fd) override;

 private:
  struct Entry {
    DeviceModel* model = nullptr;
    OpenFile* file = nullptr;
  };
  const Entry* entry(int fd) const {
    if (fd < 0 || static_cast<size_t>(fd) >= table_.size() || !table_[static_cast<size_t>(fd)].model) return nullptr;
    return &table_[static_cast<size_t>(fd)];
  }
  void set(int fd, DeviceModel* model, OpenFile* file);
  // The system gave out fd anew: a descriptor the table has there was
  // closed past the board.
  void forget(int fd);
  void addModel(std::unique_ptr<DeviceModel> model);

  std::map<std::string, std::unique_ptr<DeviceModel>> models_;
  std::vector<Entry> table_;  // by descriptor number
  size_t logLimit_ = RequestLog::kDefaultLimit;
  std::unique_ptr<LoopClock> clock_;
};

}  // namespace Sim

#endif
