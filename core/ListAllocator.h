// List_allocator: a fixed pool of N objects of type T in static storage, handed
// out and taken back in constant time at the two ends of a free list. Blocks
// are reused in the order they were freed. The packet pool is one of these.
//
// All the pool's state is zero- or constant-initialised static storage, so it
// is valid before any constructor runs; set-up (linking the free list) happens
// on first use, whichever translation unit gets there first.
#ifndef MOLVANE_CORE_LISTALLOCATOR_H
#define MOLVANE_CORE_LISTALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "core/FDualList.h"

// Lock type of a pool used by one thread only: locks nothing.
struct Dummy_critical_section {
  void lock() {}
  void unlock() {}
};

// One pool record: the free list's links, then the object. The links are plain
// members (not F_dual_list_item, whose initialisers would make the record
// non-trivial) so the pool array needs no constructor at all.
template <class T>
struct List_storage {
  List_storage* next;
  List_storage* prev;
  T data;
};

template <class T, unsigned N, class Lock>
class List_allocator {
 public:
  using Storage = List_storage<T>;
  static_assert(std::is_trivially_default_constructible<Storage>::value,
                "pool records must need no construction");
  static_assert(std::is_standard_layout<Storage>::value,
                "pool records must be standard-layout");

  // Links every block into the free list in address order; init(T&) is
  // called on each object first. Runs once; later calls do nothing.
  template <class Init>
  static void setup(Init init) {
    if (ready_) return;
    ready_ = true;
    for (unsigned i = 0; i < N; ++i) init(blocks_[i].data);
    free_list_.init(blocks_, N);
  }

  // The head block of the free list, or null when the pool is empty.
  static T* allocate() {
    std::lock_guard<Lock> guard(lock_);
    Storage* s = free_list_.remove_from_head();
    if (!s) return nullptr;
    s->next = s->prev = nullptr;
    return &s->data;
  }

  // Puts the block of p at the tail of the free list.
  static void deallocate(T* p) {
    std::lock_guard<Lock> guard(lock_);
    free_list_.insert_to_tail(storage_of(p));
  }

  static unsigned free_count() { return free_list_.size(); }
  static constexpr unsigned capacity() { return N; }

 private:
  static Storage* storage_of(T* p) {
    return reinterpret_cast<Storage*>(reinterpret_cast<char*>(p) -
                                      offsetof(Storage, data));
  }

  static Storage blocks_[N];
  static F_dual_list<Storage> free_list_;
  static bool ready_;
  static Lock lock_;
};

template <class T, unsigned N, class Lock>
List_storage<T> List_allocator<T, N, Lock>::blocks_[N];
template <class T, unsigned N, class Lock>
F_dual_list<List_storage<T>> List_allocator<T, N, Lock>::free_list_;
template <class T, unsigned N, class Lock>
bool List_allocator<T, N, Lock>::ready_;
template <class T, unsigned N, class Lock>
Lock List_allocator<T, N, Lock>::lock_;

#endif
