/*
 * Simulates a set of modems whose requests mostly record what each modem was told. modems_ holds
 * the state by number and order_ the numbers on offer; they differ when a held modem has been
 * dropped from the list. onRecord copies a request's argument into the log entry, and onIoctl
 * carries out the set-up and start requests from that copy, for the file holding the modem only.
 * MDM_ALLOCATE ties a modem to a file and opens a pseudo-terminal for it; onClose ends both but
 * leaves the settings readable.
 */
#include "sim/MctlModel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "core/Paths.h"

namespace Sim {

namespace {

// The words of a request's record, as many as it has.
std::vector<int32_t> words(const Request& r) {
  // Bytes that do not fill a word are dropped: a record of 10 bytes gives 2 words.
  std::vector<int32_t> out(r.bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), r.bytes.data(), out.size() * 4);
  return out;
}

// 0 means there is no struct to copy. onIoctl() has answered MDM_ENUM, MDM_ALLOCATE and
// MDM_GET_TIMESLOT before it asks, so there a 0 means an unknown request.
size_t recordSize(unsigned long request) {
  switch (request) {
    case Mdm::MDM_SET_DDM:
    case Mdm::MDM_RESET_DMP:
    case Mdm::MDM_ANSWER:
    case Mdm::MDM_ORIGINATE:
    case Mdm::MDM_FAX_ORIGINATE:
      return sizeof(Mdm::mdm_modem_arg);
    case Mdm::MDM_SET_DMP:
      return sizeof(Mdm::mdm_dmp_arg);
    default:
      return 0;
  }
}

const char* requestName(unsigned long request) {
  switch (request) {
    case Mdm::MDM_ALLOCATE:
      return "MDM_ALLOCATE";
    case Mdm::MDM_ENUM:
      return "MDM_ENUM";
    case Mdm::MDM_GET_TIMESLOT:
      return "MDM_GET_TIMESLOT";
    case Mdm::MDM_SET_DDM:
      return "MDM_SET_DDM";
    case Mdm::MDM_RESET_DMP:
      return "MDM_RESET_DMP";
    case Mdm::MDM_SET_DMP:
      return "MDM_SET_DMP";
    case Mdm::MDM_ANSWER:
      return "MDM_ANSWER";
    case Mdm::MDM_ORIGINATE:
      return "MDM_ORIGINATE";
    case Mdm::MDM_FAX_ORIGINATE:
      return "MDM_FAX_ORIGINATE";
    default:
      return nullptr;
  }
}

}  // namespace

MctlModel::MctlModel() : DeviceModel(kPath), enumEnd_(ENODEV) { setModems(kDefaultModems); }

// Closing the lines also removes their board links, which would otherwise outlive the model and
// point at terminals that are gone.
MctlModel::~MctlModel() {
  for (auto& m : modems_) closeLine(m.second);
}

void MctlModel::setModems(int count) {
  std::vector<int> numbers;
  for (int n = 0; n < count; ++n) numbers.push_back(n);
  setModemNumbers(std::move(numbers));
}

// A held modem missing from numbers keeps working for its file and still shows in allocated(), but
// order_ no longer offers it, so it is not handed out again after the close.
void MctlModel::setModemNumbers(std::vector<int> numbers) {
  // Modems held by an open file stay until it closes.
  std::map<int, Modem> kept;
  for (auto& m : modems_) {
    if (m.second.file != 0)
      kept.emplace(m.first, std::move(m.second));
    else
      closeLine(m.second);
  }
  modems_ = std::move(kept);
  for (int n : numbers) {
    // Finds a held modem with its settings intact, or creates a fresh one.
    Modem& m = modems_[n];
    m.number = n;
  }
  order_ = std::move(numbers);
}

std::vector<int> MctlModel::modemNumbers() const { return order_; }

const MctlModel::Modem* MctlModel::modem(int number) const {
  auto it = modems_.find(number);
  return it == modems_.end() ? nullptr : &it->second;
}

MctlModel::Modem* MctlModel::find(int number) {
  auto it = modems_.find(number);
  return it == modems_.end() ? nullptr : &it->second;
}

// file must not be 0, since free modems carry that value and one of them would match. A file holds
// at most one modem, because MDM_ALLOCATE returns the one it already has.
MctlModel::Modem* MctlModel::heldBy(uint64_t file) {
  for (auto& m : modems_)
    if (m.second.file == file) return &m.second;
  return nullptr;
}

std::vector<int> MctlModel::allocated() const {
  std::vector<int> out;
  for (auto const& m : modems_)
    if (m.second.file != 0) out.push_back(m.first);
  return out;
}

std::string MctlModel::ttyPath(int number) { return "/dev/mdm" + std::to_string(number); }

// Returns 0 or a negative errno. The modem's fields are set only after every step has worked, so a
// failure leaves master at -1 and the modem can be tried again.
int MctlModel::openLine(Modem& modem) {
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and O_CLOEXEC
  // keeps the master out of programs it executes.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -errno;
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(master);
    return -err;
  }
  // The board path is linked only under a sim root: the host's own /dev
  // is never touched.
  if (!Paths::root().empty()) {
    ::mkdir(Paths::resolve("/dev").c_str(), 0755);
    // symlink() fails with EEXIST if the name is taken, so an old link is removed first. The
    // result of mkdir() is not needed: an existing directory is fine, and a missing one makes
    // symlink() fail.
    std::string link = Paths::resolve(ttyPath(modem.number));
    ::unlink(link.c_str());
    if (::symlink(name, link.c_str()) != 0) {
      int err = errno;
      ::close(master);
      return -err;
    }
  }
  modem.master = master;
  modem.tty = name;
  return 0;
}

void MctlModel::closeLine(Modem& modem) {
  // Makes a second close harmless, and keeps a modem without a line from removing a link.
  if (modem.master < 0) return;
  ::close(modem.master);
  if (!Paths::root().empty()) ::unlink(Paths::resolve(ttyPath(modem.number)).c_str());
  modem.master = -1;
  modem.tty.clear();
}

bool MctlModel::knowsRequest(unsigned long request) const { return requestName(request) != nullptr; }

std::string MctlModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Ioctl) return "";
  const char* name = requestName(r.number);
  if (!name) return "";
  std::ostringstream os;
  os << name;
  std::vector<int32_t> w = words(r);
  // The word count is checked before any indexing, so a record of unexpected length prints the
  // name alone. The plain two-word branch must come last, or it would hide the mask of
  // MDM_SET_DDM. A full reading looks like "MDM_SET_DMP modem=1 offset=5 value=7".
  if (r.number == Mdm::MDM_ENUM && w.size() == 1)
    os << " after=" << w[0];
  else if (r.number == Mdm::MDM_SET_DMP && w.size() == 3)
    os << " modem=" << w[0] << " offset=" << w[1] << " value=" << w[2];
  else if (r.number == Mdm::MDM_SET_DDM && w.size() == 2)
    os << " modem=" << w[0] << " mask=" << w[1];
  else if (w.size() == 2)
    os << " modem=" << w[0];
  return os.str();
}

std::vector<Property> MctlModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  // A get counts order_, which leaves out a held modem that is no longer listed.
  out.push_back({"modems", 1, 0,
                 [this](const Words& a) { setModems(static_cast<int>(number(a[0], "modem count", 0, 256))); },
                 [this](const Words&) { return std::to_string(order_.size()); }});
  out.push_back({"first-channel", 1, 0,
                 [this](const Words& a) { setFirstChannel(static_cast<int>(number(a[0], "channel", 0, 4095))); },
                 [this](const Words&) { return std::to_string(firstChannel_); }});
  out.push_back({"allocated", 0, 0, nullptr, [this](const Words&) {
                   std::string text;
                   for (int n : allocated()) text += (text.empty() ? "" : " ") + std::to_string(n);
                   return text;
                 }});
  // "<start> ddm=<mask> dmp=<offset>:<value>,..." of one modem.
  out.push_back({"modem", 0, 1, nullptr, [this](const Words& a) {
                   const Modem* m = modem(static_cast<int>(number(a[0], "modem")));
                   if (!m) throw Refused("no modem " + a[0]);
                   std::ostringstream os;
                   // A modem that was told nothing reads "idle ddm=-1 dmp=".
                   os << (m->start.empty() ? "idle" : m->start) << " ddm=" << m->ddm << " dmp=";
                   for (size_t i = 0; i < m->dmp.size(); ++i)
                     os << (i ? "," : "") << m->dmp[i].first << ':' << m->dmp[i].second;
                   return os.str();
                 }});
  out.push_back({"tty", 0, 1, nullptr, [this](const Words& a) {
                   const Modem* m = modem(static_cast<int>(number(a[0], "modem")));
                   if (!m) throw Refused("no modem " + a[0]);
                   // Empty while the modem has no open line.
                   return m->tty;
                 }});
  return out;
}

int MctlModel::onRecord(OpenFile&, unsigned long request, void* arg, Request& entry) {
  if (request == Mdm::MDM_ENUM) {
    // The argument is the previous modem number itself: logged as a word.
    const int32_t previous = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
    uint8_t word[sizeof previous];
    std::memcpy(word, &previous, sizeof word);
    entry.bytes.assign(word, word + sizeof word);
    return 0;
  }
  const size_t size = recordSize(request);
  if (size == 0) return 0;
  // Refusing null here is what lets onIoctl() work from entry.bytes without a check of its own.
  if (!arg) return -EFAULT;
  const uint8_t* p = static_cast<const uint8_t*>(arg);
  entry.bytes.assign(p, p + size);
  return 0;
}

int MctlModel::onIoctl(OpenFile& file, unsigned long request, void* arg, Request& entry) {
  switch (request) {
    case Mdm::MDM_ENUM: {
      // A negative argument starts the walk. With modems 0 to 3, -1 gives 0, 1 gives 2, and 3
      // gives the end error; so does a number that is not in the list, because the search then
      // runs past the end.
      const long previous = static_cast<long>(reinterpret_cast<intptr_t>(arg));
      size_t next = 0;
      if (previous >= 0) {
        while (next < order_.size() && order_[next] != previous) ++next;
        ++next;
      }
      return next < order_.size() ? order_[next] : -enumEnd_;
    }
    case Mdm::MDM_ALLOCATE: {
      // A repeated MDM_ALLOCATE returns the same modem and leaves its settings and line alone.
      if (Modem* held = heldBy(file.id)) return held->number;
      for (int n : order_) {
        Modem& m = modems_[n];
        if (m.file != 0) continue;
        // The line is opened before the modem is marked as held, so a failure leaves it free. The
        // error is returned without trying the next modem.
        if (int err = openLine(m)) return err;
        m.file = file.id;
        // Old settings are cleared here and not in onClose(), so they can still be read between a
        // close and the next allocation.
        m.ddm = -1;
        m.reset = false;
        m.dmp.clear();
        m.start.clear();
        return n;
      }
      return -EBUSY;
    }
    case Mdm::MDM_GET_TIMESLOT: {
      Modem* m = heldBy(file.id);
      if (!m) return -EINVAL;
      // With the default first channel, modem 2 is on 448 + 2 = 450.
      return firstChannel_ + m->number;
    }
    default:
      break;
  }
  const size_t size = recordSize(request);
  if (size == 0) return -ENOTTY;
  std::vector<int32_t> w(size / 4);
  // Needs onRecord() to have stored size bytes for this request; both functions take the length
  // from recordSize(), so the two stay in step.
  std::memcpy(w.data(), entry.bytes.data(), size);
  Modem* m = find(w[0]);
  // A modem the file does not hold.
  if (!m || m->file != file.id) return -EINVAL;
  switch (request) {
    case Mdm::MDM_SET_DDM:
      m->ddm = w[1];
      break;
    case Mdm::MDM_RESET_DMP:
      m->reset = true;
      // After a reset the list holds only the pairs set since then. Setting one offset twice adds
      // two entries, in the order they came.
      m->dmp.clear();
      break;
    case Mdm::MDM_SET_DMP:
      m->dmp.emplace_back(w[1], w[2]);
      break;
    case Mdm::MDM_ANSWER:
      m->start = "answer";
      break;
    case Mdm::MDM_ORIGINATE:
      m->start = "originate";
      break;
    case Mdm::MDM_FAX_ORIGINATE:
      m->start = "fax-originate";
      break;
  }
  return 0;
}

void MctlModel::onClose(OpenFile& file) {
  Modem* m = heldBy(file.id);
  if (!m) return;
  closeLine(*m);
  // From here MDM_ALLOCATE can hand the modem out again, provided order_ still lists it.
  m->file = 0;
}

}  // namespace Sim
