// Containers::CyclicList: an intrusive, cyclic, doubly linked list node. A
// list is a head node linked to itself when empty; members are linked in
// before the head, so walking from the head visits them in the order they
// were added. Containers::offset turns a member node (CyclicNode) back into
// the object that holds it; Containers::best picks a member by rank,
// Containers::any tells whether one satisfies a predicate.
#ifndef MOLVANE_HARDWARE_CYCLICLIST_H
#define MOLVANE_HARDWARE_CYCLICLIST_H

#include <cstddef>

namespace Containers {

class CyclicList {
 public:
  CyclicList() { InternalInit(); }
  CyclicList(const CyclicList&) = delete;
  CyclicList& operator=(const CyclicList&) = delete;

  // Links the node to itself (an empty list, or a node on no list).
  void InternalInit() { next = previous = this; }
  // Joins the two neighbours, taking whatever sat between them out.
  static void InternalDel(CyclicList* prev, CyclicList* nxt) {
    nxt->previous = prev;
    prev->next = nxt;
  }
  // Links node in before this node (at the end when this is the head).
  void InsertBefore(CyclicList* node) {
    node->next = this;
    node->previous = previous;
    previous->next = node;
    previous = node;
  }
  // Takes this node off its list and links it to itself.
  void Unlink() {
    InternalDel(previous, next);
    InternalInit();
  }
  bool empty() const { return next == this; }

  class TIterator {
   public:
    explicit TIterator(CyclicList* node) : node_(node) {}
    TIterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    CyclicList* operator*() const { return node_; }
    bool operator==(const TIterator& o) const { return node_ == o.node_; }
    bool operator!=(const TIterator& o) const { return node_ != o.node_; }

   private:
    CyclicList* node_;
  };
  // The members of the list this node heads.
  TIterator begin() { return TIterator(next); }
  TIterator end() { return TIterator(this); }

  CyclicList* next;
  CyclicList* previous;
};

// A list node that knows the object holding it: the member a class puts on
// a list of its kind.
template <class T>
class CyclicNode : public CyclicList {
 public:
  explicit CyclicNode(T* owner) : owner_(owner) {}
  T* owner() const { return owner_; }

 private:
  T* owner_;
};

// The object that holds node (a CyclicNode<T> on a list of T).
template <class T>
T* offset(CyclicList* node) {
  return static_cast<CyclicNode<T>*>(node)->owner();
}

// Of the members of the list that head heads, the first that rank gives the
// highest rank; members ranked below 0 are never chosen (null when none is).
template <class T, class Rank>
T* best(CyclicList& head, Rank rank) {
  T* chosen = nullptr;
  int chosenRank = -1;
  for (CyclicList* node : head) {
    T* member = offset<T>(node);
    const int r = rank(*member);
    if (r > chosenRank) {
      chosen = member;
      chosenRank = r;
    }
  }
  return chosen;
}

// Whether any member of the list that head heads satisfies pred.
template <class T, class Pred>
bool any(CyclicList& head, Pred pred) {
  for (CyclicList* node : head)
    if (pred(*offset<T>(node))) return true;
  return false;
}

}  // namespace Containers

#endif
