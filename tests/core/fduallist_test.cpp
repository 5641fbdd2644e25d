// Intrusive lists: order, counts and the ends of the list.
#include "core/FDualList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The links prev and next live in the base class, inside the element. The list allocates nothing,
// and an element can be in only one list at a time through them.
struct Item : F_dual_list_item<Item> {
  explicit Item(int k = 0) : key(k) {}
  int32_t compare(const Item* o) const { return key - o->key; }
  int key;
};

// Empties the list while reading it, relying on remove_from_head to return null at the end.
// Comparing the pointers checks identity as well as order, which matters where keys are equal.
std::vector<Item*> drain(F_dual_list<Item>& l) {
  std::vector<Item*> out;
  while (Item* e = l.remove_from_head()) out.push_back(e);
  return out;
}

TEST(FDualList, EmptyListAndOnlyElement) {
  F_dual_list<Item> l;
  EXPECT_EQ(l.remove_from_head(), nullptr);
  EXPECT_EQ(l.size(), 0u);

  Item a;
  l.insert_to_tail(&a);
  // The only element is both ends at once, so removing it has to clear head and tail together.
  l.remove(&a);
  EXPECT_EQ(l.head(), nullptr);
  EXPECT_EQ(l.tail(), nullptr);
  EXPECT_EQ(l.size(), 0u);
}

TEST(FDualList, InsertAtBothEndsAndAfter) {
  F_dual_list<Item> l;
  Item a(1), b(2), c(3), d(4);
  // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4. The last insertion is in the middle
  // and must leave the tail alone.
  l.insert_to_tail(&b);
  l.insert_to_head(&a);
  l.insert_after(&b, &d);  // b was the tail: d becomes the tail
  l.insert_after(&b, &c);
  EXPECT_EQ(l.tail(), &d);
  EXPECT_EQ(l.size(), 4u);
  std::vector<int> keys;
  for (auto it = l.begin(); it != l.end(); ++it) keys.push_back(it->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4}));
  l.remove(&c);
  EXPECT_EQ(b.next, &d);
  EXPECT_EQ(d.prev, &b);
  EXPECT_EQ(drain(l), (std::vector<Item*>{&a, &b, &d}));
}

TEST(FDualList, MergeSwapsContents) {
  F_dual_list<Item> empty, three;
  Item a, b, c;
  three.push_back(&a);
  three.push_back(&b);
  three.push_back(&c);
  // The receiver is empty here, so swapping and appending would give the same result; the test
  // does not settle what happens when both lists hold elements.
  empty.merge(three);
  EXPECT_EQ(three.size(), 0u);
  EXPECT_EQ(three.head(), nullptr);
  EXPECT_EQ(drain(empty), (std::vector<Item*>{&a, &b, &c}));
}

TEST(FDualList, InitLinksAnArrayInOrder) {
  Item items[4];
  F_dual_list<Item> l;
  // Links the array's own elements without copying them, so the array has to stay alive as long as
  // the list is used.
  l.init(items, 4);
  EXPECT_EQ(items[0].prev, nullptr);
  EXPECT_EQ(items[3].next, nullptr);
  EXPECT_EQ(drain(l), (std::vector<Item*>{&items[0], &items[1], &items[2], &items[3]}));
}

TEST(FSortedList, EqualKeysKeepInsertionOrder) {
  F_sorted_list<Item> l;
  Item a(5), b(5), c(5), low(1), tailEq(9), last(9);
  l.insert_to_tail_by_grown(&a);
  l.insert_to_tail_by_grown(&tailEq);
  l.insert_to_tail_by_grown(&b);
  // An equal key goes behind the last element that is not greater: with 5 5 9 in the list, c lands
  // between b and tailEq.
  l.insert_to_tail_by_grown(&c);
  l.insert_to_tail_by_grown(&low);   // smaller than all: the head
  l.insert_to_tail_by_grown(&last);  // equal to the tail: behind it
  EXPECT_EQ(l.count(), 6u);
  EXPECT_EQ(drain(l), (std::vector<Item*>{&low, &a, &b, &c, &tailEq, &last}));
}

TEST(FSortedList, SignedDifferenceOrderSurvivesTheWrap) {
  struct Stamp : F_dual_list_item<Stamp> {
    explicit Stamp(uint32_t d) : deadline(d) {}
    // The unsigned subtraction wraps and the cast gives it a sign: 15 - 0xFFFFFFF0 is 31, so 15
    // counts as later although it is the smaller number. This ordering holds only while deadlines
    // lie less than 2^31 apart.
    int32_t compare(const Stamp* o) const { return static_cast<int32_t>(deadline - o->deadline); }
    uint32_t deadline;
  };
  F_sorted_list<Stamp> l;
  Stamp after(15), before(0xFFFFFFF0u);  // 16 ms after and before the wrap
  // The later stamp goes in first, so the second insertion has to pass it and become the new head.
  l.insert_to_tail_by_grown(&after);
  l.insert_to_tail_by_grown(&before);
  EXPECT_EQ(l.head(), &before);
  EXPECT_EQ(l.tail(), &after);
}

}  // namespace
