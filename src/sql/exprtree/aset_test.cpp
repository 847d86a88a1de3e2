// Aset_t: membership by an object's number, the algebra within the universe
// of the current graph, walks with the cursor, and the free functions that
// return new sets.
#include "aset.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Numbered objects of a graph whose size a test chooses.
struct Obj {
  int id;
  static std::vector<Obj>& all() {
    static std::vector<Obj> objects;
    return objects;
  }
  static int TotalNumber() { return static_cast<int>(all().size()); }
  // The pointer goes into the vector's storage, so it is good only until universe() refills the
  // vector.
  static Obj* NthElement(int i) { return &all()[static_cast<size_t>(i)]; }
};

class AsetTest : public testing::Test {
 protected:
  // A graph of n objects.
  static void universe(int n) {
    Obj::all().clear();
    // Each id equals its index, so the object NthElement(i) returns is the one whose bit is i.
    for (int i = 0; i < n; ++i) Obj::all().push_back(Obj{i});
  }
  void SetUp() override { universe(10); }
  static Obj* o(int i) { return Obj::NthElement(i); }
  static Aset_t<Obj> of(std::initializer_list<int> ids) {
    Aset_t<Obj> s;
    for (int i : ids) s.Insert(o(i));
    return s;
  }
  // The members' numbers, as Bprintset writes them.
  static std::string str(const Aset_t<Obj>& s) {
    std::ostringstream out;
    // Bprintset takes the set by value, so a const set can be printed and its own cursor stays
    // put.
    Bprintset(out, s);
    return out.str();
  }
};

TEST_F(AsetTest, MembersByNumber) {
  Aset_t<Obj> s = of({1, 4});
  EXPECT_TRUE(s.HasElement(o(4)));
  EXPECT_FALSE(s.HasElement(o(2)));
  EXPECT_EQ(s.Cardinality(), 2);
  EXPECT_EQ(s.FirstElement(), o(1));
  s.Delete(o(1));
  EXPECT_EQ(s.FirstElement(), o(4));
  s.Delete(o(4));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.FirstElement(), nullptr);
  EXPECT_EQ(s.MaxElements(), 10);
}

TEST_F(AsetTest, AlgebraStaysInTheUniverse) {
  Aset_t<Obj> a = of({0, 2, 9}), b = of({2, 3});
  Aset_t<Obj> u = ASetUnion(a, b), i = ASetIntersect(a, b), c = ASetComplement(a);
  EXPECT_EQ(str(u), " 0 2 3 9");
  EXPECT_EQ(str(i), " 2");
  EXPECT_EQ(str(c), " 1 3 4 5 6 7 8");
  EXPECT_EQ(str(a), " 0 2 9") << "the operands stay as they were";
  EXPECT_EQ(str(b), " 2 3");
  // Minus works in place, and a is still needed whole below, hence the copy.
  Aset_t<Obj> m = a;
  m.Minus(b);
  EXPECT_EQ(str(m), " 0 9");
  EXPECT_TRUE(i.IsSubsetOf(a));
  EXPECT_FALSE(a.IsSubsetOf(b));
  c.Union(a);
  EXPECT_TRUE(c.IsFull());
  EXPECT_TRUE(c.IsEqualTo(ASetComplement(Aset_t<Obj>())));
  c.Clear();
  EXPECT_TRUE(c.IsEmpty());
}

TEST_F(AsetTest, FortyPredicatesComplementOfTheEmptySet) {
  // This must come before the set is made, since the constructor sizes the bitmap from the current
  // number of objects.
  universe(40);
  Aset_t<Obj> s;
  s.Complement();
  EXPECT_TRUE(s.IsFull());
  EXPECT_EQ(s.Cardinality(), 40);
  EXPECT_EQ(s.Hash(), 254);
  EXPECT_TRUE(s.HasElement(o(39)));
}

TEST_F(AsetTest, WalksVisitTheMembersInOrder) {
  universe(70);
  Aset_t<Obj> s = of({3, 31, 32, 64, 69});
  std::vector<int> seen;
  for (bool done = s.StartTraversal(); !done; done = s.Advance())
    seen.push_back(s.CurrentElement()->id);
  EXPECT_EQ(seen, (std::vector<int>{3, 31, 32, 64, 69}));
  EXPECT_TRUE(Aset_t<Obj>().StartTraversal()) << "nothing to visit";

  // Deleting on the way: every other member goes.
  bool keep = true;
  // The flag flips after each step: 3 stays, 31 goes, 32 stays, 64 goes, 69 stays. Deleting clears
  // only the bit under the cursor, and the search resumes at the next number, so no member is
  // skipped.
  for (bool done = s.StartTraversal(); !done; keep = !keep) {
    if (keep)
      done = s.AdvanceToNextElement();
    else
      done = s.DeleteAndAdvance();
  }
  EXPECT_EQ(str(s), " 3 32 69");
  // The finished walk left the cursor past the last element; starting again puts it on 3, the
  // member deleted next.
  s.StartTraversal();
  s.DeleteCurrentElement();
  EXPECT_EQ(str(s), " 32 69");
}

TEST_F(AsetTest, PrintsEachMemberAfterABlank) {
  EXPECT_EQ(str(of({0, 3, 5})), " 0 3 5");
  EXPECT_EQ(str(of({})), "");
}

TEST_F(AsetTest, AnObjectOutsideTheUniverseStopsTheProcess) {
  // SetUp made numbers 0 to 9, so 10 is the first one outside.
  Obj stranger{10};
  Aset_t<Obj> s;
  // The insertion runs in a child process, so the abort does not end the test run. The pattern
  // stops before the line number, which may shift.
  EXPECT_DEATH(s.Insert(&stranger), "KEL checking failed in \"aset.h");
}

}  // namespace
