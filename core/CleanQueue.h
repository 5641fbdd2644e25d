// CleanQueue: a fixed-capacity ring of handles (in practice Packet) for the
// link layers: frames waiting to be sent, waiting for an acknowledgement, or
// waiting for a channel. It never allocates; a full queue refuses a new
// element instead of growing. Every slot that no element occupies holds a
// null handle, so a queued packet's pool block goes back as soon as its last
// holder lets go.
#ifndef MOLVANE_CORE_CLEANQUEUE_H
#define MOLVANE_CORE_CLEANQUEUE_H

#include <cstdint>

template <class T, unsigned N>
class CleanQueue {
  static_assert(N > 0, "a queue needs at least one slot");

 public:
  CleanQueue() = default;
  CleanQueue(const CleanQueue&) = delete;
  CleanQueue& operator=(const CleanQueue&) = delete;
  ~CleanQueue() {
    for (unsigned i = N; i-- > 0;) slots_[i] = T();
  }

  // Appends p at the back; false when full.
  bool put(const T& p) {
    if (count_ >= N) return false;
    ++count_;
    slots_[tail_] = p;
    tail_ = next(tail_);
    return true;
  }

  // Puts p in front: it is the next element get returns. False when full.
  bool append(const T& p) {
    if (count_ >= N) return false;
    head_ = prev(head_);
    slots_[head_] = p;
    ++count_;
    return true;
  }

  // Takes the oldest element; false when empty. A null out drops it.
  bool get(T* out) {
    if (count_ == 0) return false;
    if (out) *out = slots_[head_];
    slots_[head_] = T();
    --count_;
    head_ = next(head_);
    return true;
  }
  bool get(T& out) { return get(&out); }

  // Takes the most recently put element; false when empty.
  bool get_last(T* out) {
    if (count_ == 0) return false;
    tail_ = prev(tail_);
    if (out) *out = slots_[tail_];
    slots_[tail_] = T();
    --count_;
    return true;
  }

  // A share of the oldest element, which stays queued; with a null out just
  // a test for a non-empty queue.
  bool preview(T* out) const {
    if (count_ == 0) return false;
    if (out) *out = slots_[head_];
    return true;
  }

  // Empties the queue and lets go of every queued element.
  void clear() {
    for (unsigned i = 0; i < N; ++i) slots_[i] = T();
    head_ = tail_ = count_ = 0;
  }

  unsigned size() const { return N; }  // the capacity
  unsigned count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Inspection of the ring itself.
  unsigned head() const { return head_; }
  unsigned tail() const { return tail_; }
  const T& slot(unsigned i) const { return slots_[i]; }

 private:
  static unsigned next(unsigned i) { return i + 1 == N ? 0 : i + 1; }
  static unsigned prev(unsigned i) { return i == 0 ? N - 1 : i - 1; }

  T slots_[N];
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  uint32_t count_ = 0;
};

#endif
