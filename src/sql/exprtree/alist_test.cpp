// Alist_t: the order of Insert and InsertAtEnd, where the cursor stands after
// every change, popping and finding, the array and length walks, and handles
// that share their links.
#include "alist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Elements are the letters of one string, so the order reads at a glance.
class AlistTest : public testing::Test {
 protected:
  char* e(char c) { return &letters[static_cast<size_t>(c - 'a')]; }
  // The elements from the first link on, as letters; the cursor is moved.
  static std::string walk(Alist_t<char>& l) {
    std::string s;
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) s += *l.Element();
    return s;
  }
  Alist_t<char> of(const char* s) {
    Alist_t<char> l;
    for (; *s != '\0'; ++s) l.InsertAtEnd(e(*s));
    return l;
  }
  // Moves the cursor to the n-th element.
  static void cursorAt(Alist_t<char>& l, int n) {
    l.StartTraversal();
    for (int i = 0; i < n; ++i) l.Advance();
  }

  std::string letters = "abcdefghijklmnopqrstuvwxyz";
};

TEST_F(AlistTest, InsertGivesReverseOrderAndInsertAtEndKeepsIt) {
  Alist_t<char> front, back;
  for (char c : std::string("abc")) {
    front.Insert(e(c));
    back.InsertAtEnd(e(c));
  }
  EXPECT_EQ(walk(front), "cba");
  EXPECT_EQ(walk(back), "abc");
  EXPECT_EQ(front.Length(), 3);
  EXPECT_EQ(*front.FirstElement(), 'c');
  front.DeleteList();
  back.DeleteList();
}

TEST_F(AlistTest, InsertGoesBeforeTheCursorWhichThenHoldsTheNewElement) {
  Alist_t<char> l = of("abc");
  cursorAt(l, 2);
  l.Insert(e('x'));
  EXPECT_EQ(*l.Element(), 'x');
  EXPECT_FALSE(l.Advance());
  EXPECT_EQ(*l.Element(), 'c');
  EXPECT_EQ(walk(l), "abxc");
  l.DeleteList();
}

TEST_F(AlistTest, InsertAtEndLeavesTheCursorOnItsElement) {
  for (int at = 0; at < 3; ++at) {
    Alist_t<char> l = of("abc");
    cursorAt(l, at);
    const char before = *l.Element();
    l.InsertAtEnd(e('x'));
    EXPECT_EQ(*l.Element(), before) << "cursor at " << at;
    EXPECT_EQ(walk(l), "abcx");
    l.DeleteList();
  }
}

TEST_F(AlistTest, DeleteAndAdvanceAtEachPosition) {
  struct Case {
    const char* list;
    int at;
    bool result;
    const char* left;
    char cursor;  // 0: the list is empty
  };
  const Case cases[] = {
      {"abc", 2, true, "ab", 'a'},   // the last element: the cursor wraps to the first
      {"abc", 0, false, "bc", 'b'},  // the first of several is not the last
      {"abc", 1, false, "ac", 'c'},
      {"a", 0, true, "", 0},
  };
  for (const Case& c : cases) {
    Alist_t<char> l = of(c.list);
    cursorAt(l, c.at);
    EXPECT_EQ(l.DeleteAndAdvance(), c.result) << c.list << " at " << c.at;
    if (c.cursor == 0) {
      EXPECT_TRUE(l.IsEmpty());
      EXPECT_EQ(l.Element(), nullptr);
      EXPECT_EQ(l.FirstElement(), nullptr);
    } else {
      EXPECT_EQ(*l.Element(), c.cursor) << c.list << " at " << c.at;
    }
    EXPECT_EQ(walk(l), c.left);
    l.DeleteList();
  }
  Alist_t<char> empty;
  EXPECT_TRUE(empty.DeleteAndAdvance());
}

TEST_F(AlistTest, PopFirstElementRemovesTheFrontAndRefusesNull) {
  Alist_t<char> l = of("ab");
  cursorAt(l, 1);
  EXPECT_EQ(*l.PopFirstElement(), 'a');
  EXPECT_EQ(*l.Element(), 'b');  // on the first link
  EXPECT_EQ(*l.PopFirstElement(), 'b');
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(l.PopFirstElement(), nullptr);

  Alist_t<char> nulls;
  nulls.InsertAtEnd(nullptr);
  nulls.InsertAtEnd(e('a'));
  EXPECT_EQ(nulls.PopFirstElement(), nullptr);
  EXPECT_EQ(nulls.Length(), 2) << "a null first element stays";
  nulls.DeleteList();
}

TEST_F(AlistTest, PushAndPopAtTheFrontMakeAStack) {
  Alist_t<char> stack;
  stack.Insert(e('a'));
  stack.Insert(e('b'));
  EXPECT_EQ(*stack.PopFirstElement(), 'b');
  stack.Insert(e('c'));  // the cursor is on the first link after a pop
  EXPECT_EQ(walk(stack), "ca");
  stack.DeleteList();
}

TEST_F(AlistTest, FindAndDeleteKeepsTheCursorOnItsElement) {
  struct Case {
    const char* list;
    int cursor;
    char remove;
    bool found;
    const char* left;
    char after;
  };
  const Case cases[] = {
      {"abcd", 3, 'b', true, "acd", 'd'},    // elsewhere: the cursor is untouched
      {"abcd", 2, 'b', true, "acd", 'c'},    // the element after the removed one
      {"abcd", 1, 'b', true, "acd", 'c'},    // the cursor's own: the next one
      {"abcd", 3, 'd', true, "abc", 'a'},    // the cursor's own and last: the first
      {"abcd", 0, 'd', true, "abc", 'a'},    // the last, cursor on the first
      {"abcd", 2, 'x', false, "abcd", 'c'},  // not there: nothing moves
  };
  for (const Case& c : cases) {
    Alist_t<char> l = of(c.list);
    cursorAt(l, c.cursor);
    EXPECT_EQ(l.FindAndDelete(e(c.remove)), c.found) << c.remove;
    EXPECT_EQ(*l.Element(), c.after)
        << "removing " << c.remove << " with the cursor at " << c.cursor;
    EXPECT_EQ(walk(l), c.left);
    l.DeleteList();
  }
  Alist_t<char> one = of("a");
  EXPECT_TRUE(one.FindAndDelete(e('a')));
  EXPECT_TRUE(one.IsEmpty());
  EXPECT_EQ(one.Element(), nullptr);
}

TEST_F(AlistTest, ListToArrayAndLengthLeaveTheCursorOnTheFirstLink) {
  Alist_t<char> l = of("abc");
  cursorAt(l, 2);
  int n = -1;
  char** a = l.ListToArray(&n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string({*a[0], *a[1], *a[2]}), "abc");
  delete[] a;
  EXPECT_EQ(*l.Element(), 'a');
  cursorAt(l, 1);
  EXPECT_EQ(l.Length(), 3);
  EXPECT_EQ(*l.Element(), 'a');
  l.DeleteList();

  Alist_t<char> empty;
  n = -1;
  char** none = empty.ListToArray(&n);
  EXPECT_NE(none, nullptr);
  EXPECT_EQ(n, 0);
  delete[] none;
  EXPECT_TRUE(empty.StartTraversal());
  EXPECT_TRUE(empty.Advance());
}

TEST_F(AlistTest, ACopySharesTheLinksWithItsOwnCursor) {
  Alist_t<char> l = of("abc");
  Alist_t<char> view = l;
  cursorAt(view, 2);
  EXPECT_EQ(*l.Element(), 'a');
  EXPECT_EQ(*view.Element(), 'c');
  l.InsertAtEnd(e('d'));  // a change through one handle: the view is left unused
  EXPECT_EQ(walk(l), "abcd");
  l.DeleteList();
  EXPECT_TRUE(l.IsEmpty());
}

TEST_F(AlistTest, DeleteListFreesLinksNotElements) {
  std::vector<std::string*> owned = {new std::string("x"), new std::string("y")};
  Alist_t<std::string> l;
  for (std::string* s : owned) l.InsertAtEnd(s);
  l.DeleteList();
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_EQ(*owned[1], "y");  // still alive: the caller frees them
  for (std::string* s : owned) delete s;
}

}  // namespace
