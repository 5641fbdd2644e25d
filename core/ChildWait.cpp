#include "core/ChildWait.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "core/Log.h"
#include "core/Signal.h"

ChildWaitService* ChildWaitService::childWaitService = nullptr;

namespace {

struct Record {
  int32_t pid;
  int32_t status;
};

static_assert(std::atomic<unsigned>::is_always_lock_free, "the SIGCHLD handler needs lock-free counters");

int users = 0;

// Shared with the SIGCHLD handler. The store is touched only by the handler
// itself (SIGCHLD is blocked while it runs); the loop reads the counters.
volatile sig_atomic_t handlerWriteFd = -1;
Record store[ChildWaitService::kStoredRecords];
unsigned storeHead = 0;
unsigned storeCount = 0;
std::atomic<unsigned> storedRecords{0};
std::atomic<unsigned> lostRecords{0};
unsigned lostReported = 0;  // loop side
uint64_t attaches = 0;      // loop side: Attach calls so far

bool sendRecord(int fd, Record r) {
  iovec iov[2] = {{&r.pid, sizeof r.pid}, {&r.status, sizeof r.status}};
  return writev(fd, iov, 2) == static_cast<ssize_t>(sizeof(Record));
}

// Blocks SIGCHLD for the life of the object.
class ChildSignalBlock {
 public:
  ChildSignalBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGCHLD);
    sigprocmask(SIG_BLOCK, &s, &old_);
  }
  ~ChildSignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

// ---- waiter ----

ChildWait::Handler::~Handler() = default;

ChildWait::UsageCounter::UsageCounter() {
  if (users++ == 0) ChildWait::Initialize();
}

ChildWait::UsageCounter::~UsageCounter() {
  if (--users == 0) ChildWait::Cleanup();
}

ChildWait::ChildWait() : handler_(new (storage_) DummyHandler) {}

ChildWait::~ChildWait() {
  handler_->~Handler();
  Detach();
}

void ChildWait::Attach(int pid) {
  pid_ = pid;
  attachOrder_ = ++attaches;
  ChildWaitService* s = ChildWaitService::childWaitService;
  if (!s) return;
  if (s->waiters.contains(this)) s->waiters.remove(this);
  s->waiters.insert_to_tail(this);
}

void ChildWait::Detach() {
  ChildWaitService* s = ChildWaitService::childWaitService;
  if (s && s->waiters.contains(this)) s->waiters.remove(this);
}

bool ChildWait::is_attached() const {
  ChildWaitService* s = ChildWaitService::childWaitService;
  return s && s->waiters.contains(this);
}

bool ChildWait::Signal(int sig) {
  if (pid_ <= 0 || !is_attached()) return false;
  // The handler cannot reap the child between the look and the kill.
  ChildSignalBlock block;
  siginfo_t info;
  info.si_pid = 0;
  // Reaped already (no such child any more), or ended and waiting to be.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  if (info.si_pid == pid_) return false;
  return kill(pid_, sig) == 0;
}

void ChildWait::Serve(int timeoutMs) {
  ChildWaitService* s = ChildWaitService::childWaitService;
  const int fd = s ? s->event.descriptor().get() : -1;
  pollfd p{fd, POLLIN, 0};
  // Without the service the wait is only a wait (poll ignores fd -1).
  if (poll(&p, 1, timeoutMs) == 1 && s) s->OnChildEvent(fd, p.revents);
}

// ---- service ----

void ChildWait::Initialize() {
  if (!ChildWaitService::childWaitService) ChildWaitService::childWaitService = new ChildWaitService;
}

void ChildWait::Cleanup() {
  ChildWaitService* s = ChildWaitService::childWaitService;
  if (!s) return;
  ChildSignalBlock block;
  handlerWriteFd = -1;
  ChildWaitService::childWaitService = nullptr;
  s->event.Release();
  s->writeEnd.close();
  while (s->waiters.remove_from_head()) {
  }
  delete s;
}

void ChildWait::Activate() {
  ChildWaitService* s = ChildWaitService::childWaitService;
  if (!s) return;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) {
    Log::error(*s) << "initialize fails" << std::endl;
    return;
  }
  // The handler must not see a half-replaced write end.
  ChildSignalBlock block;
  Fd first(sv[0]);
  Fd second(sv[1]);
  SetCloexec(first.get());
  // A full socket pair must never hold the handler.
  first.NonBlock();
  s->writeEnd = first;
  handlerWriteFd = s->writeEnd.get();

  s->event.Bind("ChildWaitService::OnChildEvent", &ChildWaitService::OnChildEvent, s);
  SetCloexec(second.get());
  second.NonBlock();
  s->event.Schedule(second, POLLIN);

  IPC::Signal::handle(SIGCHLD, &ChildWaitService::SigChldHandlerWrapper, SA_RESTART);
}

void ChildWaitService::SigChldHandlerWrapper(int, siginfo_t*, void*) {
  const int savedErrno = errno;
  const int fd = handlerWriteFd;
  // What was kept goes first, so the records keep their order.
  while (storeCount && fd >= 0 && sendRecord(fd, store[storeHead])) {
    storeHead = (storeHead + 1) % kStoredRecords;
    --storeCount;
  }
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (fd < 0) continue;
    Record r{static_cast<int32_t>(pid), static_cast<int32_t>(status)};
    if (storeCount == 0 && sendRecord(fd, r)) continue;
    if (storeCount < kStoredRecords) {
      store[(storeHead + storeCount) % kStoredRecords] = r;
      ++storeCount;
    } else {
      lostRecords.fetch_add(1, std::memory_order_relaxed);
    }
  }
  storedRecords.store(storeCount, std::memory_order_relaxed);
  errno = savedErrno;
}

void ChildWaitService::OnChildEvent(int fd, short revents) {
  if (!(revents & POLLIN)) return;
  Record r;
  iovec iov[2] = {{&r.pid, sizeof r.pid}, {&r.status, sizeof r.status}};
  while (readv(fd, iov, 2) == static_cast<ssize_t>(sizeof(Record))) {
    std::clog << "terminate child process, pid=" << r.pid << " status=" << r.status << std::endl;
    // Each waiter of the pid once; the list is searched again after each
    // handler, which may have destroyed or attached waiters.
    const uint64_t last = attaches;
    for (;;) {
      ChildWait* w = waiters.head();
      while (w && (w->pid_ != r.pid || w->attachOrder_ > last)) w = w->next;
      if (!w) break;
      // Off the list first: the handler may destroy or re-attach the waiter.
      waiters.remove(w);
      w->handler_->Invoke(*w, r.status);
    }
  }
  const unsigned lost = lostRecords.load(std::memory_order_relaxed);
  if (lost != lostReported) {
    Log::debug(*this) << "child records lost=" << lost - lostReported << std::endl;
    lostReported = lost;
  }
  // The socket pair is empty now: let the handler pass on what it kept.
  if (storedRecords.load(std::memory_order_relaxed)) raise(SIGCHLD);
}

void ChildWaitService::PutHeader(std::ostream& os) const { os << "ChildWaitService: "; }

unsigned ChildWaitService::stored() { return storedRecords.load(std::memory_order_relaxed); }

unsigned ChildWaitService::lost() { return lostRecords.load(std::memory_order_relaxed); }
