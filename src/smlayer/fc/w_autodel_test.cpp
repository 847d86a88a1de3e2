// Tests of the scope holders and of w_vector_t. Small stand-ins play the
// tuple streams (a virtual destructor) and predicate expressions (an array
// element with a destructor) that the holders are used for.
#include "w_autodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Destructors append here in the order they run, so a test can check both which objects died and
// in what order. Locals of a test body add their entries after its last check.
std::vector<std::string> destroyed;

// Stand-in for a stream: deleted through its base, it must be destroyed as
// its most derived class.
class InputStream {
 public:
  // Runs after the derived destructor's body, so deleting one FileInputStream leaves two entries,
  // the derived name first.
  virtual ~InputStream() { destroyed.push_back("InputStream"); }
};
class FileInputStream : public InputStream {
 public:
  ~FileInputStream() override { destroyed.push_back("FileInputStream"); }
};

// Stand-in for a predicate expression in an array.
class PredExpr {
 public:
  // Ids follow construction order: new PredExpr[3] gives its elements 0, 1 and 2 from the front.
  PredExpr() : id(next_id++) {}
  ~PredExpr() { destroyed.push_back("pred" + std::to_string(id)); }
  static int next_id;
  int id;
};
int PredExpr::next_id = 0;

class AutoDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both statics outlive a test, so entries left by the previous one go, and ids restart at 0
    // for the expected names.
    destroyed.clear();
    PredExpr::next_id = 0;
  }
};

TEST_F(AutoDeleteTest, EmptyHolderDeletesNothing) {
  { w_auto_delete_t<InputStream> h; }
  { w_auto_delete_array_t<PredExpr> h; }
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(AutoDeleteTest, DeletesThroughVirtualDestructor) {
  { w_auto_delete_t<InputStream> h(new FileInputStream); }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"FileInputStream", "InputStream"}));
}

TEST_F(AutoDeleteTest, SetNullHandsObjectOn) {
  InputStream* s = new FileInputStream;
  {
    w_auto_delete_t<InputStream> h(s);
    // The holder lets go without deleting, so the object outlives the scope and the test must
    // delete it itself.
    h.set(nullptr);
  }
  EXPECT_TRUE(destroyed.empty());
  delete s;
  // One object, two entries: one from each destructor body.
  EXPECT_EQ(destroyed.size(), 2u);
}

TEST_F(AutoDeleteTest, SetReplacesWithoutDeletingOld) {
  InputStream* a = new InputStream;
  {
    w_auto_delete_t<InputStream> h(a);
    // The holder forgets a and takes the new stream, so just the new one dies at the end of the
    // scope; a stays the test's to delete.
    h.set(new FileInputStream);
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"FileInputStream", "InputStream"}));
  destroyed.clear();
  delete a;
  EXPECT_EQ(destroyed, (std::vector<std::string>{"InputStream"}));
}

TEST_F(AutoDeleteTest, ArrayRunsDestructorsLastFirst) {
  { w_auto_delete_array_t<PredExpr> h(new PredExpr[3]); }
  // delete[] destroys elements in reverse order of construction, so the highest id comes first.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"pred2", "pred1", "pred0"}));
}

TEST_F(AutoDeleteTest, ArrayOfPointersLeavesPointeesAlone) {
  PredExpr a, b;
  {
    // The elements are plain pointers, so delete[] frees the array alone. Deleting a or b here
    // would be wrong, since they are locals that are destroyed when the test ends.
    w_auto_delete_array_t<PredExpr*> h(new PredExpr* [2] { &a, &b });
  }
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(AutoDeleteTest, ArraySetNullKeepsArray) {
  PredExpr* arr = new PredExpr[2];
  {
    w_auto_delete_array_t<PredExpr> h(arr);
    h.set(nullptr);
  }
  EXPECT_TRUE(destroyed.empty());
  delete[] arr;
  EXPECT_EQ(destroyed.size(), 2u);
}

w_vector_t<int> vec(std::initializer_list<int> xs) {
  w_vector_t<int> v(static_cast<uint32_t>(xs.size()));
  uint32_t i = 0;
  for (int x : xs) v[i++] = x;
  return v;
}

// Copies the elements out so that checks use std::vector's equality and printing rather than the
// comparison operators under test.
std::vector<int> elems(const w_vector_t<int>& v) {
  std::vector<int> out;
  for (uint32_t i = 0; i < v.vectorSize(); ++i) out.push_back(v[i]);
  return out;
}

TEST(WVector, CompareWithValueAndSum) {
  w_vector_t<int> v = vec({3, 4});
  // A comparison with a value holds when it holds for each element: 3 >= 3 and 4 >= 3 pass, while
  // 3 > 3 fails the next check.
  EXPECT_TRUE(v >= 3);
  EXPECT_FALSE(v > 3);
  EXPECT_FALSE(v == 3);
  EXPECT_TRUE(v <= 4);
  EXPECT_FALSE(v < 4);
  EXPECT_EQ(v.sum(), 7);
  // Assigning a value sets every element and keeps the size, here 2.
  v = 5;
  EXPECT_TRUE(v == 5);
  EXPECT_EQ(elems(v), (std::vector<int>{5, 5}));
}

TEST(WVector, AllElementsComparisonIsNotAnOrder) {
  EXPECT_TRUE(vec({1, 5}) < vec({2, 6}));
  // 1 < 2 holds but 7 < 6 does not, and 1 >= 2 fails too, so <, >= and > are all false for this
  // pair. Code must not take !(a < b) to mean a >= b.
  EXPECT_FALSE(vec({1, 7}) < vec({2, 6}));
  EXPECT_FALSE(vec({1, 7}) >= vec({2, 6}));
  EXPECT_FALSE(vec({1, 7}) > vec({2, 6}));
  EXPECT_TRUE(vec({1, 7}) != vec({2, 6}));
  EXPECT_TRUE(vec({2, 6}) == vec({2, 6}));
  EXPECT_FALSE(vec({2, 6}) != vec({2, 6}));
  EXPECT_TRUE(vec({2, 6}) <= vec({2, 7}));
}

TEST(WVector, EmptyVectors) {
  w_vector_t<int> a(0), b(0);
  // With no elements nothing can fail, so even a < b and a > b hold together; != stays the
  // opposite of ==.
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(a == 1);
  EXPECT_TRUE(a < 0);
  EXPECT_EQ(a.sum(), 0);
}

TEST(WVector, ElementWiseArithmetic) {
  w_vector_t<int> v = vec({4, 9});
  v.max(vec({6, 1}));
  EXPECT_EQ(elems(v), (std::vector<int>{6, 9}));
  v.min(vec({7, 2}));
  EXPECT_EQ(elems(v), (std::vector<int>{6, 2}));

  w_vector_t<int> d = vec({4, 9});
  d /= vec({2, 4});
  EXPECT_EQ(elems(d), (std::vector<int>{2, 2}));
  d += vec({1, -5});
  EXPECT_EQ(elems(d), (std::vector<int>{3, -3}));
  d -= vec({1, 1});
  EXPECT_EQ(elems(d), (std::vector<int>{2, -4}));
  d *= vec({3, 3});
  EXPECT_EQ(elems(d), (std::vector<int>{6, -12}));
  d /= vec({4, 5});  // integer division truncates toward zero
  EXPECT_EQ(elems(d), (std::vector<int>{1, -2}));
}

TEST(WVector, CopyAndAssignAreDeep) {
  w_vector_t<int> a = vec({1, 2, 3});
  w_vector_t<int> b(a);
  a[0] = 10;
  EXPECT_EQ(elems(b), (std::vector<int>{1, 2, 3}));
  w_vector_t<int> c(3);
  // The target already has three elements, as assignment demands equal sizes. It picks up the
  // earlier 10 but not the 20 written afterwards.
  c = a;
  a[1] = 20;
  EXPECT_EQ(elems(c), (std::vector<int>{10, 2, 3}));
  EXPECT_EQ(c.vectorSize(), 3u);
}

// Short vectors keep their elements in themselves, longer ones on the heap:
// on either side of the bound a copy is its own, and assignment and
// arithmetic reach every element.
TEST(WVector, ShortAndLongVectorsCopyAndCombineAlike) {
  // The sizes lie below, at and above the bound. The index n - 1 used below needs n to be at least
  // 1, so kInline must exceed 1.
  for (uint32_t n : {1u, w_vector_t<int>::kInline - 1, w_vector_t<int>::kInline,
                     w_vector_t<int>::kInline + 1, 3 * w_vector_t<int>::kInline}) {
    w_vector_t<int> a(n);
    for (uint32_t i = 0; i < n; ++i) a[i] = static_cast<int>(i);
    w_vector_t<int> b(a);
    a = 7;
    // b must still hold 0 to n - 1 after a was overwritten; for n = 3 the sum is 3 * 2 / 2 = 3.
    EXPECT_EQ(b.sum(), static_cast<int>(n * (n - 1) / 2)) << n;
    EXPECT_TRUE(a == 7) << n;
    b += a;
    EXPECT_EQ(b[n - 1], static_cast<int>(n - 1) + 7) << n;
    w_vector_t<int> c(n);
    c = b;
    b = 0;
    EXPECT_EQ(c[0], 7) << n;
    EXPECT_EQ(c.vectorSize(), n);
  }
}

TEST(WVectorDeathTest, CombiningDifferentSizesIsRefused) {
  w_vector_t<int> a = vec({1, 2});
  w_vector_t<int> b = vec({1, 2, 3});
  // Each statement runs in a child process, so its abort leaves a and b here untouched for the
  // next check.
  EXPECT_DEATH(a += b, "assertion failed in");
  EXPECT_DEATH(a = b, "assertion failed in");
}

}  // namespace
