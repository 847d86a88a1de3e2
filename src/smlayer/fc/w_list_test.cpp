// Tests of the intrusive lists: orders at both ends, iteration with unlinking,
// keyed and descending search, and the printed forms of links and lists.
#include "w_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Two links let one item sit in two lists at once, because each list is told the offset of a
// different link.
struct Item {
  int key;
  w_link_t link;
  w_link_t other;  // a second list the same item can be in
  explicit Item(int k = 0) : key(k) {}
};

// A list adds its link offset to an element's address to reach the link, and subtracts it again to
// get from a link back to the element.
constexpr unsigned long kLink = offsetof(Item, link);
constexpr unsigned long kOther = offsetof(Item, other);
constexpr unsigned long kKey = offsetof(Item, key);

// Reads through the iterator instead of popping, so the list stays as it was. A forward walk
// follows the _next pointers and a backward one the _prev pointers, so comparing both checks the
// two chains separately.
std::vector<int> Keys(const w_list_t<Item>& l, bool backwards = false) {
  std::vector<int> keys;
  w_list_i<Item> i(l, backwards);
  while (Item* t = i.next()) keys.push_back(t->key);
  return keys;
}

// Each of the four end operations tests the count first. Without that test the sentinel, which
// lies in no Item, would be converted to an element pointer.
TEST(WList, EmptyListPopsAndChopsNull) {
  w_list_t<Item> l(kLink);
  EXPECT_TRUE(l.is_empty());
  EXPECT_EQ(l.pop(), nullptr);
  EXPECT_EQ(l.chop(), nullptr);
  EXPECT_EQ(l.top(), nullptr);
  EXPECT_EQ(l.bottom(), nullptr);
  EXPECT_EQ(l.num_members(), 0u);
  EXPECT_TRUE(Keys(l).empty());
}

TEST(WList, PushAndAppendOrders) {
  Item a(1), b(2), c(3);
  w_list_t<Item> pushed(kLink);
  // Each push links right behind the sentinel, so the list grows as 1, then 2 1, then 3 2 1.
  pushed.push(&a).push(&b).push(&c);
  EXPECT_EQ(Keys(pushed), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(Keys(pushed, true), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pushed.top(), &c);
  EXPECT_EQ(pushed.bottom(), &a);
  EXPECT_EQ(pushed.num_members(), 3u);

  // This list needs the other link: attach requires a link that is in no list, and the items'
  // first link is still held by pushed.
  w_list_t<Item> appended(kOther);
  appended.append(&a).append(&b).append(&c);
  EXPECT_EQ(Keys(appended), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Keys(appended, true), (std::vector<int>{3, 2, 1}));

  // Each item is in both lists through its two links.
  EXPECT_EQ(a.link.member_of(), &pushed);
  EXPECT_EQ(a.other.member_of(), &appended);
}

TEST(WList, PopAndChopRemoveFromTheEnds) {
  Item a(1), b(2), c(3);
  w_list_t<Item> l(kLink);
  l.append(&a).append(&b).append(&c);
  EXPECT_EQ(l.pop(), &a);
  EXPECT_EQ(l.chop(), &c);
  EXPECT_EQ(l.num_members(), 1u);
  EXPECT_EQ(a.link.member_of(), nullptr);
  // An unlinked link points at itself on both sides. detach recognises that state, and the link
  // can then be attached again.
  EXPECT_EQ(a.link.next(), &a.link);
  EXPECT_EQ(a.link.prev(), &a.link);
  EXPECT_EQ(l.pop(), &b);
  EXPECT_EQ(l.pop(), nullptr);
  EXPECT_EQ(l.num_members(), 0u);
  EXPECT_TRUE(l.is_empty());
}

TEST(WList, DetachFromTheMiddleAndOfAnUnlinkedItem) {
  Item a(1), b(2), c(3), loose(9);
  w_list_t<Item> l(kLink);
  l.append(&a).append(&b).append(&c);
  // The link knows its own list, so the count drops to 2 without the list being named.
  b.link.detach();
  EXPECT_EQ(Keys(l), (std::vector<int>{1, 3}));
  EXPECT_EQ(Keys(l, true), (std::vector<int>{3, 1}));
  EXPECT_EQ(l.num_members(), 2u);
  // detach stops when _next is the link itself; going on would decrement a count through the null
  // _list.
  b.link.detach();  // already out: nothing changes
  loose.link.detach();
  EXPECT_EQ(l.num_members(), 2u);
  EXPECT_EQ(loose.link.member_of(), nullptr);
  // A detached item can go back in.
  l.push(&b);
  EXPECT_EQ(Keys(l), (std::vector<int>{2, 1, 3}));
}

TEST(WList, UnlinkingTheCurrentItemDoesNotDisturbIteration) {
  for (bool backwards : {false, true}) {
    Item items[5] = {Item(0), Item(1), Item(2), Item(3), Item(4)};
    w_list_t<Item> l(kLink);
    for (Item& t : items) l.append(&t);
    std::vector<int> seen;
    w_list_i<Item> i(l, backwards);
    while (Item* t = i.next()) {
      EXPECT_EQ(i.curr(), t);
      seen.push_back(t->key);
      // next() stored the neighbour before it returned t. Detaching makes t's link point at
      // itself, so an iterator that read the neighbour only afterwards would never leave t.
      if (t->key % 2 == 0) t->link.detach();
    }
    EXPECT_EQ(seen,
              backwards ? (std::vector<int>{4, 3, 2, 1, 0}) : (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(Keys(l), (std::vector<int>{1, 3}));
    // Only 1 and 3 are still linked here; for the other items detach does nothing.
    for (Item& t : items) t.link.detach();
  }
}

TEST(WList, IteratorStaysAtTheEnd) {
  Item a(1);
  w_list_t<Item> l(kLink);
  l.push(&a);
  w_list_i<Item> i(l);
  EXPECT_EQ(i.curr(), nullptr);
  EXPECT_EQ(i.next(), &a);
  EXPECT_EQ(i.next(), nullptr);
  EXPECT_EQ(i.curr(), nullptr);
  // On reaching the sentinel the iterator clears its _next. Had it kept the sentinel, the
  // following step would lead to the first element again.
  EXPECT_EQ(i.next(), nullptr);  // does not wrap round to the front
  // An iterator without a list has a null _next, so next() returns null before it looks at the
  // list.
  w_list_i<Item> none;
  EXPECT_EQ(none.next(), nullptr);
  none.reset(l, true);
  EXPECT_EQ(none.next(), &a);
  l.pop();
}

TEST(WList, OffsetSetAfterConstruction) {
  w_list_t<Item> l;
  // This must come before the first push: until then the sentinel's _list is null, and attach
  // copies that pointer and counts through it.
  l.set_offset(kOther);
  Item a(1), b(2);
  l.push(&a).put_in_order(&b);  // a plain list puts in order at the front
  EXPECT_EQ(Keys(l), (std::vector<int>{2, 1}));
  EXPECT_EQ(a.other.member_of(), &l);
  EXPECT_EQ(a.link.member_of(), nullptr);
  l.pop();
  l.pop();
}

// A list with static storage is ready before any dynamic initialisation runs.
constinit w_list_t<Item> static_list(kLink);

TEST(WList, StaticListIsConstantInitialised) {
  EXPECT_TRUE(static_list.is_empty());
  Item a(1);
  static_list.append(&a);
  EXPECT_EQ(static_list.top(), &a);
  EXPECT_EQ(a.link.member_of(), &static_list);
  // The list outlives this test's item, so the item has to leave it before the scope ends, or the
  // list would keep a pointer into a dead stack frame.
  EXPECT_EQ(static_list.pop(), &a);
}

TEST(WList, CopiedItemStartsUnlinked) {
  Item a(1);
  w_list_t<Item> l(kLink);
  l.push(&a);
  Item copy(a);
  EXPECT_EQ(copy.link.member_of(), nullptr);
  EXPECT_EQ(copy.link.next(), &copy.link);
  Item assigned(5);
  // Assignment copies the key, but the link's own operator= keeps the target's place, here in no
  // list.
  assigned = a;
  EXPECT_EQ(assigned.link.member_of(), nullptr);
  EXPECT_EQ(assigned.key, 1);
  EXPECT_EQ(Keys(l), (std::vector<int>{1}));
  l.pop();
}

// Chosen for keyed lists over the overload above, because binding to it needs no conversion to the
// base class.
std::vector<int> Keys(const w_keyed_list_t<Item, int>& l) {
  std::vector<int> keys;
  w_list_i<Item> i(l);
  while (Item* t = i.next()) keys.push_back(t->key);
  return keys;
}

TEST(WKeyedList, SearchFindsFirstEqualKeyFromTheFront) {
  w_keyed_list_t<Item, int> l(kKey, kLink);
  Item a(4), b(7), c(4);
  // A keyed list inherits the plain put_in_order, which pushes to the front whatever the key. The
  // order becomes 4, then 7 4, then 4 7 4, so c, the last to arrive, is found first.
  l.put_in_order(&a);
  l.put_in_order(&b);
  l.put_in_order(&c);
  EXPECT_EQ(Keys(l), (std::vector<int>{4, 7, 4}));
  EXPECT_EQ(l.search(4), &c);
  EXPECT_EQ(l.search(7), &b);
  EXPECT_EQ(l.search(5), nullptr);
  EXPECT_EQ(l.first(), &c);
  EXPECT_EQ(l.last(), &a);
  EXPECT_EQ(l.pop(), &c);
  EXPECT_EQ(l.search(4), &a);
  a.link.detach();
  b.link.detach();
  EXPECT_TRUE(l.is_empty());
  EXPECT_EQ(l.search(4), nullptr);
}

TEST(WKeyedList, OffsetsSetAfterConstruction) {
  w_keyed_list_t<Item, int> l;
  // The key offset comes first, then the link offset: search reads the key through one, and
  // insertion reaches the link through the other.
  l.set_offset(kKey, kOther);
  Item a(3);
  l.put_in_order(&a);
  EXPECT_EQ(l.search(3), &a);
  EXPECT_EQ(a.other.member_of(), &l);
  l.pop();
}

struct Prio {
  uint32_t prio;
  int arrival;
  w_link_t link;
};

TEST(WDescendList, KeepsDescendingOrderAndArrivalAmongEquals) {
  w_descend_list_t<Item, int> l(kKey, kLink);
  Item items[4] = {Item(5), Item(7), Item(5), Item(3)};
  // The 5 goes in alone, 7 goes before it, the second 5 is not above the back's 5 and goes behind
  // it, and 3 goes last: 7 5 5 3.
  for (Item& t : items) l.put_in_order(&t);
  std::vector<Item*> order;
  w_list_i<Item> i(l);
  while (Item* t = i.next()) order.push_back(t);
  EXPECT_EQ(order, (std::vector<Item*>{&items[1], &items[0], &items[2], &items[3]}));

  struct Case {
    int key;
    Item* want;
  };
  // search returns the first key not greater than the one asked for. For 6 it skips 7 and stops at
  // the earlier 5; for 4 it passes both fives and stops at 3; for 2 every key is greater, so the
  // result is null.
  for (Case c : {Case{6, &items[0]}, Case{5, &items[0]}, Case{2, nullptr}, Case{3, &items[3]},
                 Case{100, &items[1]}, Case{7, &items[1]}, Case{4, &items[3]}}) {
    EXPECT_EQ(l.search(c.key), c.want) << c.key;
  }
  for (Item& t : items) t.link.detach();
  EXPECT_EQ(l.search(100), nullptr);
}

// A key that counts its comparisons.
struct CountedKey {
  int v;
  static int compares;
  // The counter is static because the operator is const and the total spans all keys. Insertion
  // compares with this operator alone, so the total is the cost of the insertions.
  bool operator<(const CountedKey& o) const {
    ++compares;
    return v < o.v;
  }
  // The base keyed list's search compares with ==, though the descending list itself uses only <.
  bool operator==(const CountedKey& o) const { return v == o.v; }
};
int CountedKey::compares = 0;

struct CountedItem {
  CountedKey key;
  w_link_t link;
};

// An element whose key is not above the back's goes to the back at the cost
// of one comparison; others still walk to their place, before the first
// smaller key, behind the equal ones.
TEST(WDescendList, ANewSmallestOrEqualKeyGoesToTheBackWithoutAWalk) {
  w_descend_list_t<CountedItem, CountedKey> l(offsetof(CountedItem, key),
                                              offsetof(CountedItem, link));
  // Sized in full before any insertion: links refer to each other by address, so growing the
  // vector later would leave the list pointing into freed storage.
  std::vector<CountedItem> items(300);
  for (int i = 0; i < 300; i++) items[static_cast<size_t>(i)].key.v = i < 200 ? 5 : 3;
  CountedKey::compares = 0;
  for (CountedItem& t : items) l.put_in_order(&t);
  // The empty list is recognised before any key is compared, so the first insertion costs nothing
  // and the other 299 cost one each.
  EXPECT_EQ(CountedKey::compares, 299);  // one a time but the first's
  CountedItem higher{{5}, {}}, top{{9}, {}};
  l.put_in_order(&higher);  // behind the 200 fives, before the first 3
  l.put_in_order(&top);
  std::vector<CountedItem*> order;
  w_list_i<CountedItem> i(l);
  while (CountedItem* t = i.next()) order.push_back(t);
  ASSERT_EQ(order.size(), 302u);
  EXPECT_EQ(order[0], &top);
  // The 9 at the front shifts the fives by one place; the late five at index 201 shifts the threes
  // by one more, so items[200] is at index 202.
  for (size_t k = 0; k < 200; k++) ASSERT_EQ(order[k + 1], &items[k]) << k;
  EXPECT_EQ(order[201], &higher);
  for (size_t k = 200; k < 300; k++) ASSERT_EQ(order[k + 2], &items[k]) << k;
  for (CountedItem* t : order) t->link.detach();
}

TEST(WDescendList, UnsignedKeysCompareUnsigned) {
  w_descend_list_t<Prio, uint32_t> l(offsetof(Prio, prio), offsetof(Prio, link));
  // As signed numbers 0x80000000 would be negative and sort last. Compared unsigned it is the
  // largest, just above 0x7FFFFFFF, and so is popped first.
  Prio big{0x80000000u, 0, {}}, small{1, 1, {}}, mid{0x7FFFFFFFu, 2, {}};
  l.put_in_order(&small);
  l.put_in_order(&big);
  l.put_in_order(&mid);
  EXPECT_EQ(l.pop(), &big);
  EXPECT_EQ(l.pop(), &mid);
  EXPECT_EQ(l.pop(), &small);
}

TEST(WList, PrintsLinkAndDump) {
  Item a(1);
  std::ostringstream o;
  o << a.link;
  std::ostringstream want;
  // The expected text goes through the same stream conversion, since the printed form of a pointer
  // depends on the library.
  want << "_list = " << static_cast<const void*>(nullptr)
       << "\n_next = " << static_cast<const void*>(&a.link)
       << "\n_prev = " << static_cast<const void*>(&a.link);
  EXPECT_EQ(o.str(), want.str());

  w_list_t<Item> l(kLink);
  l.push(&a);
  testing::internal::CaptureStdout();
  l.dump();
  std::string dumped = testing::internal::GetCapturedStdout();
  std::ostringstream tail;
  // With a single element both neighbours of the sentinel are that element's link, and the
  // sentinel's _list is the list itself.
  tail << "_tail = _list = " << static_cast<const void*>(&l)
       << "\n_next = " << static_cast<const void*>(&a.link)
       << "\n_prev = " << static_cast<const void*>(&a.link) << "\n_cnt = 1\n_adj = " << kLink
       << "\n";
  EXPECT_EQ(dumped, tail.str());

  w_list_t<Item> unset;
  testing::internal::CaptureStdout();
  unset.dump();
  // An offset not yet set is all ones in 32 bits, which prints as 4294967295.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("_adj = 4294967295\n"), std::string::npos);
  l.pop();
}

}  // namespace
