/*
 * Feeds a voice channel from a TCP peer or from a list of files. Nothing runs at construction: the
 * first IOnOutputStream starts the work, and completion callbacks carry it on from there. The
 * network player goes from OnConnect to OnPlayComplete to Release, while the file player loops
 * through Advance and next_phrase. A callback may also arrive inside Start, so both players set
 * their state before starting and read it again afterwards.
 */
#include "slots/PlaySlot.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/Driver.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "hardware/HwMux.h"
#include "hardware/MccDevice.h"

namespace {

constexpr unsigned kConnectTimeoutMs = 5000;
constexpr unsigned kFileBufsize = 8192;
// Names are appended to this directly, so the trailing slash is needed.
constexpr const char* kVoiceDir = "/usr/local/voice/";

}  // namespace

// ---- PlaySlotGeneric

PlaySlotGeneric::PlaySlotGeneric(DriverFd const& fd) : channel_(fd.Ioctl(Mcc::MCC_TIMESLOT, nullptr)) {
  fd_ = Fd(Driver::instance().Dup(fd.get()));
}

bool PlaySlotGeneric::IBeforeDestroy() {
  VoiceFactory::instance()->OnDestroy(this);
  return true;
}

// Members are destroyed after this body, so fd_ is still valid when it is passed on.
PlaySlotGeneric::~PlaySlotGeneric() { HwMux::instance().Hold(channel_, fd_.get()); }

void PlaySlotGeneric::PutHeader(std::ostream& os) const { os << GetName() << "[" << channel_ << "]: "; }

// ---- PlaySlotNetwork

PlaySlotNetwork::PlaySlotNetwork(DriverFd const& fd, std::string address, uint32_t id)
    : PlaySlotGeneric(fd), address_(std::move(address)), id_(id) {}

bool PlaySlotNetwork::IOnOutputStream() {
  if (state_ == idle) {
    // Set before Start: a failure inside Start moves the state to ended, and a later assignment
    // would overwrite that.
    state_ = connecting;
    connect_ = std::make_unique<ASync::Connect>();
    connect_->Bind(&PlaySlotNetwork::OnConnect, this);
    connect_->Start(address_, kConnectTimeoutMs);
    // A text that is no address fails inside Start.
    if (state_ == ended) return false;
  }
  OnChangeOutputStream(true);
  return channel_ >= 0;
}

void PlaySlotNetwork::OnConnect(ASync::Connect::Status::Type status, Fd socket) {
  if (status != ASync::Connect::Status::connected) {
    Log::debug(*this) << "connection to " << address_ << " fail." << std::endl;
    Release();
    return;
  }
  Log::debug(*this) << "connected to " << address_ << "." << std::endl;
  LGCP::IoctlResponse response;
  response.select_startPlaying();
  OnIoctlResponse(response);
  state_ = playing;
  connect_.reset();
  copy_ = std::make_unique<ASync::Copy>();
  copy_->Bind(&PlaySlotNetwork::OnPlayComplete, this);
  // Shifting keeps the order independent of the host: 0x01020304 goes out as 01 02 03 04.
  const unsigned char id[4] = {static_cast<unsigned char>(id_ >> 24), static_cast<unsigned char>(id_ >> 16),
                               static_cast<unsigned char>(id_ >> 8), static_cast<unsigned char>(id_)};
  ssize_t written = ::write(socket.get(), id, sizeof id);
  (void)written;
  copy_->Start(socket, fd_, ASync::Copy::Device::destination);
}

void PlaySlotNetwork::OnPlayComplete(ASync::Copy::Status::Type status) {
  if (status == ASync::Copy::Status::done)
    Log::debug(*this) << "connection to " << address_ << " closed." << std::endl;
  else
    Log::error(*this) << "play failed" << std::endl;
  Release();
}

void PlaySlotNetwork::Release() {
  state_ = ended;
  OnChangeOutputStream(false);
  copy_.reset();
  connect_.reset();
  OnAbort(0);
}

// ---- PlaySlotFile

PlaySlotFile::PlaySlotFile(DriverFd const& fd, std::vector<std::string> names, int repeat)
    : PlaySlotGeneric(fd), repeat_(repeat) {
  abort_.Bind(this, &PlaySlotFile::delayed_abort);
  // The names come from the controller link: one that is no plain file
  // name would open a file outside the voice folder. It never plays, as
  // a file that does not open.
  for (std::string& name : names) {
    // Kept names stay in order. If none is kept, the first request finds an empty list and fails.
    if (Paths::isPlainName(name))
      names_.push_back(std::move(name));
    else
      Log::error(*this) << "refuse voice file <" << Paths::printable(name) << ">" << std::endl;
  }
}

// Stops a pending delayed_abort from being called on a destroyed slot.
PlaySlotFile::~PlaySlotFile() { abort_.Deactivate(); }

bool PlaySlotFile::IOnOutputStream() {
  if (!started_) {
    // After a failed start, later requests stop here, so the abort is not scheduled again.
    if (ended_) return false;
    if (restart() != Next::playing) {
      ended_ = true;
      copy_.reset();
      file_.close();
      abort_.Activate();
      return false;
    }
    started_ = true;
  }
  OnChangeOutputStream(true);
  return channel_ >= 0;
}

PlaySlotFile::Next PlaySlotFile::restart() {
  position_ = 0;
  played_ = 0;
  return next_phrase();
}

// Advances position_ before opening, so a file that fails is not retried in the same round. With
// three names and the second missing, the call after the first phrase skips to the third and
// leaves position_ at 3; the following call returns end.
PlaySlotFile::Next PlaySlotFile::next_phrase() {
  while (position_ < names_.size()) {
    std::string path = Paths::resolve(kVoiceDir + names_[position_]);
    copy_.reset();
    file_.close();
    ++position_;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    file_ = Fd(fd);
    ::lseek(fd, 0, SEEK_SET);
    copy_ = std::make_unique<ASync::Copy>();
    copy_->set_bufsize(kFileBufsize);
    copy_->Bind(&PlaySlotFile::OnPlayComplete, this);
    // While this is set, OnPlayComplete only records the status, leaving copy_ alive for the count
    // below.
    starting_ = true;
    endedInStart_ = -1;
    copy_->Start(file_, fd_, ASync::Copy::Device::destination);
    starting_ = false;
    if (endedInStart_ < 0) return Next::playing;
    played_ += copy_->count();
    copy_.reset();
    if (endedInStart_ != ASync::Copy::Status::done) return Next::failed;
  }
  return Next::end;
}

void PlaySlotFile::OnPlayComplete(ASync::Copy::Status::Type status) {
  if (starting_) {
    endedInStart_ = status;
    return;
  }
  played_ += copy_->count();
  copy_.reset();
  // A failed copy ends the whole player, not just the phrase.
  if (status != ASync::Copy::Status::done) {
    Release();
    return;
  }
  Advance();
}

void PlaySlotFile::Advance() {
  for (;;) {
    Next next = next_phrase();
    if (next == Next::playing) return;
    if (next == Next::failed || played_ == 0) {
      // A round that played no byte would only start again at once.
      Release();
      return;
    }
    // A negative count never comes down to 1: it plays on, as 0 does.
    if (repeat_ > 0 && repeat_-- == 1) {
      Release();
      return;
    }
    position_ = 0;
    // Cleared so that the zero-byte test judges each round by itself, even if earlier rounds
    // played.
    played_ = 0;
  }
}

void PlaySlotFile::Release() {
  ended_ = true;
  OnChangeOutputStream(false);
  copy_.reset();
  file_.close();
  OnAbort(0);
}

// Reached only when the first start failed; the output was never reported active, so only the
// abort is sent.
void PlaySlotFile::delayed_abort() {
  OnAbort(0);
  abort_.Deactivate();
}
