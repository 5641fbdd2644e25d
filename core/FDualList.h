// Intrusive doubly linked lists: the elements carry their own links, so
// linking and unlinking never allocate. Used for the loop's handlers and
// timers, child waiters, protocol layers and the packet pool's free blocks.
//
// A list does not own its elements and an element carries no mark of the list
// it is on: unlinking leaves its links as they were.
#ifndef MOLVANE_CORE_FDUALLIST_H
#define MOLVANE_CORE_FDUALLIST_H

#include <cstdint>

template <class T>
struct F_dual_list_item {
  T* next = nullptr;  // towards the tail
  T* prev = nullptr;  // towards the head
};

template <class T>
class F_dual_list {
 public:
  class iterator {
   public:
    explicit iterator(T* e = nullptr) : e_(e) {}
    iterator& operator++() {
      e_ = e_->next;
      return *this;
    }
    T* operator->() const { return e_; }
    T& operator*() const { return *e_; }
    T* get() const { return e_; }
    bool operator!=(const iterator& o) const { return e_ != o.e_; }
    bool operator==(const iterator& o) const { return e_ == o.e_; }

   private:
    T* e_;
  };

  F_dual_list() = default;
  F_dual_list(const F_dual_list&) = delete;
  F_dual_list& operator=(const F_dual_list&) = delete;

  T* insert_to_tail(T* e) {
    ++count_;
    e->next = nullptr;
    e->prev = tail_;
    if (tail_) tail_->next = e;
    tail_ = e;
    if (!head_) head_ = e;
    return e;
  }
  T* push_back(T* e) { return insert_to_tail(e); }

  T* insert_to_head(T* e) {
    ++count_;
    e->prev = nullptr;
    e->next = head_;
    if (head_) head_->prev = e;
    head_ = e;
    if (!tail_) tail_ = e;
    return e;
  }

  T* insert_after(T* pos, T* e) {
    ++count_;
    e->next = pos->next;
    e->prev = pos;
    if (pos->next)
      pos->next->prev = e;
    else
      tail_ = e;
    pos->next = e;
    return e;
  }

  // e must be on this very list.
  T* remove(T* e) {
    if (e->prev)
      e->prev->next = e->next;
    else
      head_ = e->next;
    if (e->next)
      e->next->prev = e->prev;
    else
      tail_ = e->prev;
    --count_;
    return e;
  }

  T* remove_from_head() {
    T* e = head_;
    if (!e) return nullptr;
    head_ = e->next;
    if (head_)
      head_->prev = nullptr;
    else
      tail_ = nullptr;
    --count_;
    return e;
  }

  // Exchanges the contents of the two lists.
  void merge(F_dual_list& other) {
    T* h = head_;
    T* t = tail_;
    uint32_t c = count_;
    head_ = other.head_;
    tail_ = other.tail_;
    count_ = other.count_;
    other.head_ = h;
    other.tail_ = t;
    other.count_ = c;
  }

  // Links n elements that lie one after another in an array.
  void init(T* storage, uint32_t n) {
    head_ = tail_ = nullptr;
    count_ = n;
    if (n == 0) return;
    for (uint32_t i = 0; i < n; ++i) {
      storage[i].prev = i ? &storage[i - 1] : nullptr;
      storage[i].next = i + 1 < n ? &storage[i + 1] : nullptr;
    }
    head_ = &storage[0];
    tail_ = &storage[n - 1];
  }

  // True when e is linked on this list (a walk from the head).
  bool contains(const T* e) const {
    for (T* p = head_; p; p = p->next)
      if (p == e) return true;
    return false;
  }

  uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T* head() const { return head_; }
  T* tail() const { return tail_; }
  iterator begin() const { return iterator(head_); }
  iterator end() const { return iterator(nullptr); }
  iterator last() const { return iterator(tail_); }

 private:
  T* head_ = nullptr;
  T* tail_ = nullptr;
  uint32_t count_ = 0;
};

// An F_dual_list kept in ascending order of T::compare(const T*) (negative:
// this element sorts before the argument).
template <class T>
class F_sorted_list : public F_dual_list<T> {
 public:
  uint32_t count() const { return this->size(); }

  // Walks back from the tail; equal keys keep the order of insertion.
  T* insert_to_tail_by_grown(T* e) {
    T* p = this->tail();
    while (p && p->compare(e) > 0) p = p->prev;
    if (p) return this->insert_after(p, e);
    return this->insert_to_head(e);
  }
};

#endif
