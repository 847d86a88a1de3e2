// The 2-3 tree of the sweep line: its invariants under random inserts and
// removes checked against a sorted model, the sweep order's cases and
// ties, the neighbours, the print form and the guards.
#include "tree23.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

namespace spatial {
namespace {

Tree23Key key(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t set = 0, int32_t at = 0) {
  Tree23Key k;
  k.x1 = x1, k.y1 = y1, k.x2 = x2, k.y2 = y2, k.set = set;
  k.sweepX = at;
  k.sweepY = heightAt(k, at);
  return k;
}

// Checks every invariant of the tree below n; returns its leaves' depth and
// appends its keys in order.
int check(const Tree23* n, const Tree23* parent, std::vector<Tree23Key>& keys) {
  EXPECT_EQ(n->parentNode(), parent);
  EXPECT_TRUE(n->count() == 1 || n->count() == 2) << n->count();
  if (n->isLeaf()) {
    for (int i = 0; i < n->count(); ++i) keys.push_back(n->value(i));
    EXPECT_EQ(n->childAt(n->count()), nullptr);
    return 0;
  }
  int depth = -1;
  for (int i = 0; i <= n->count(); ++i) {
    const Tree23* c = n->childAt(i);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return -100;
    const int d = check(c, n, keys);
    if (depth < 0) depth = d;
    EXPECT_EQ(d, depth) << "every leaf at one depth";
    if (i < n->count()) keys.push_back(n->value(i));
  }
  return depth + 1;
}

std::vector<Tree23Key> walk(const Tree23* root) {
  std::vector<Tree23Key> keys;
  if (root != nullptr && root->count() > 0) check(root, nullptr, keys);
  return keys;
}

TEST(Tree23, RandomInsertsAndRemovesKeepTheInvariants) {
  // Segments that all cross the sweep line x = 0 and do not cross each
  // other there in a way that changes the order: the order at 0 is total.
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> left(-1000, -1), right(1, 1000), height(-500, 500);
  for (int round = 0; round < 4; ++round) {
    Tree23* root = new Tree23;
    std::vector<Tree23Key> model;
    auto less = [](const Tree23Key& a, const Tree23Key& b) { return !before(b, a); };
    for (int step = 0; step < 600; ++step) {
      const bool insert = model.empty() || rng() % 3 != 0 || step < 40;
      if (insert) {
        const Tree23Key k =
            key(left(rng), height(rng), right(rng), height(rng), static_cast<int32_t>(rng() % 2));
        root = root->insert(k);
        model.insert(
            std::upper_bound(model.begin(), model.end(), k,
                             [](const Tree23Key& p, const Tree23Key& s) { return before(p, s); }),
            k);
      } else {
        const size_t at = rng() % model.size();
        const Tree23Key k = model[at];
        root = root->remove(k);
        model.erase(model.begin() + static_cast<long>(at));
        if (root == nullptr) root = new Tree23;
      }
      const std::vector<Tree23Key> keys = walk(root);
      ASSERT_EQ(keys.size(), model.size()) << "step " << step;
      for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(keys[i].sameSegment(model[i])) << "step " << step << " key " << i;
        if (i > 0) {
          EXPECT_TRUE(less(keys[i - 1], keys[i]));
        }
      }
    }
    // Every key is found, with its neighbours those of the model.
    for (size_t i = 0; i < model.size(); ++i) {
      int pos = -2;
      const Tree23* n = root->search(model[i], pos);
      ASSERT_NE(n, nullptr) << i;
      EXPECT_TRUE(n->value(pos).sameSegment(model[i]));
      int b = -2, a = -2;
      const Tree23* down = n->below(model[i], b);
      const Tree23* up = n->above(model[i], a);
      if (i == 0) {
        EXPECT_EQ(down, nullptr);
        EXPECT_EQ(b, -1);
      } else {
        ASSERT_NE(down, nullptr);
        EXPECT_TRUE(down->value(b).sameSegment(model[i - 1]));
      }
      if (i + 1 == model.size()) {
        EXPECT_EQ(up, nullptr);
        EXPECT_EQ(a, -1);
      } else {
        ASSERT_NE(up, nullptr);
        EXPECT_TRUE(up->value(a).sameSegment(model[i + 1]));
      }
    }
    // Emptied key by key.
    while (!model.empty()) {
      root = root->remove(model.back());
      model.pop_back();
      if (model.empty()) {
        EXPECT_EQ(root, nullptr);
      } else {
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(walk(root).size(), model.size());
      }
    }
  }
}

TEST(Tree23, EmptyRootAndLastKey) {
  Tree23* root = new Tree23;
  int pos = 5;
  EXPECT_EQ(root->search(key(-1, 0, 1, 0), pos), nullptr);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(root->remove(key(-1, 0, 1, 0)), root) << "nothing to remove";
  Tree23* same = root->insert(key(-1, 0, 1, 0));
  EXPECT_EQ(same, root) << "the empty root takes the first key";
  EXPECT_EQ(root->remove(key(-1, 5, 1, 5)), root) << "a key not in the tree";
  EXPECT_EQ(root->count(), 1);
  EXPECT_EQ(root->remove(key(-1, 0, 1, 0)), nullptr);
}

TEST(Tree23, SweepOrderCasesAndTies) {
  // Both begin on the sweep line: by their heights just right of it.
  EXPECT_TRUE(before(key(0, 0, 10, 5, 0, 0), key(0, 0, 10, 10, 0, 0)));
  EXPECT_FALSE(before(key(0, 0, 10, 10, 0, 0), key(0, 0, 10, 5, 0, 0)));
  // Both end on it: by their heights just left of it.
  EXPECT_TRUE(before(key(-10, -10, 0, 0, 0, 0), key(-10, 10, 0, 0, 0, 0)));
  // The probe begins where the stored one ends: the stored line goes on.
  EXPECT_TRUE(before(key(0, 0, 10, 0, 0, 0), key(-10, -10, 0, 0, 0, 0)));
  // The same height: by y2, x2, y1, x1; identical ones put set 0 first and
  // a new key in front of an equal one.
  EXPECT_TRUE(before(key(-10, 0, 10, 0, 0, 0), key(-5, -5, 5, 5, 0, 0)));
  EXPECT_TRUE(before(key(-10, 0, 10, 5, 0, 0), key(-20, 0, 20, 5, 0, 0)));
  EXPECT_FALSE(before(key(-20, 0, 20, 5, 0, 0), key(-10, 0, 10, 5, 0, 0)));
  EXPECT_TRUE(before(key(-10, 0, 10, 0, 0, 0), key(-10, 0, 10, 0, 1, 0)));
  EXPECT_FALSE(before(key(-10, 0, 10, 0, 1, 0), key(-10, 0, 10, 0, 0, 0)));
  EXPECT_TRUE(before(key(-10, 0, 10, 0, 1, 0), key(-10, 0, 10, 0, 1, 0)));
  // A probe's own height is used as given where no end is on the line.
  Tree23Key high = key(-10, 0, 10, 0, 0, 0);
  high.sweepY = 7;
  EXPECT_FALSE(before(high, key(-10, 5, 10, 5, 0, 0)));
  Tree23* root = new Tree23;
  root = root->insert(key(-10, 5, 10, 5));
  root = root->insert(high);
  const std::vector<Tree23Key> keys = walk(root);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].y1, 0) << "placed by the height it was given";
  delete root;

  // Two keys of one identity are both kept, the later one first.
  root = new Tree23;
  Tree23Key first = key(-10, 0, 10, 0), second = first;
  first.sweepY = second.sweepY = 0;
  first.sweepX = -3;  // tells them apart, not part of identity
  root = root->insert(first);
  root = root->insert(second);
  const std::vector<Tree23Key> twins = walk(root);
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].sweepX, 0);
  EXPECT_EQ(twins[1].sweepX, -3);
  delete root;
}

TEST(Tree23, RemovalFromAnInnerNodeRestampsThePredecessor) {
  Tree23* root = new Tree23;
  for (int y : {10, 20, 30}) root = root->insert(key(-100, y, 100, y));
  ASSERT_FALSE(root->isLeaf());
  ASSERT_EQ(root->count(), 1);
  ASSERT_EQ(root->value(0).y1, 20);
  // The root's key goes; its predecessor's leaf holds one key.
  Tree23Key probe = key(-100, 20, 100, 20, 0, 7);
  root = root->remove(probe);
  const std::vector<Tree23Key> keys = walk(root);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].y1, 10);
  EXPECT_EQ(keys[0].sweepX, 7) << "restamped at the probe's position";
  EXPECT_EQ(keys[0].sweepY, 10.0);
  EXPECT_EQ(keys[1].y1, 30);
  delete root;
}

TEST(Tree23, PrintFormAndGuards) {
  Tree23* root = new Tree23;
  root = root->insert(key(-2, 1, 4, 3, 1, 0));
  std::ostringstream out;
  root->inorder(out);
  EXPECT_EQ(out.str(), "1.66667, 0: (-2, 1) (4, 3)  Set-1\n");
  delete root;
  testing::internal::CaptureStderr();
  Tree23::inorder(nullptr, out);
  heightAt(key(3, 0, 3, 9), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Empty Tree!!\n"), std::string::npos);
  EXPECT_NE(err.find("Error : Vertical Line \n"), std::string::npos);
  Tree23Key vertical;
  vertical.x1 = vertical.x2 = 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(heightAt(vertical, 3), 3.4028234663852886e38);
  testing::internal::GetCapturedStderr();
}

TEST(Tree23, TraceSwitchWritesTheSteps) {
  testing::internal::CaptureStdout();
  _tr23_deb = 1;
  Tree23* root = new Tree23;
  for (int y : {10, 20, 30, 40, 50}) root = root->insert(key(-100, y, 100, y));
  int pos;
  root->search(key(-100, 40, 100, 40), pos);
  root = root->remove(key(-100, 10, 100, 10));
  _tr23_deb = 0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("valueCnt=1 values in node are:\t"), std::string::npos) << out;
  EXPECT_NE(out.find("current node must be split, pos=2"), std::string::npos) << out;
  EXPECT_NE(out.find("child split into two nodes. value returned was "), std::string::npos);
  EXPECT_NE(out.find("going to follow child "), std::string::npos);
  EXPECT_EQ(walk(root).size(), 4u);
  delete root;
}

TEST(Tree23DeathTest, NeighboursOfAKeyNotInTheNodeStop) {
  Tree23* root = new Tree23;
  root = root->insert(key(-1, 0, 1, 0));
  int pos;
  EXPECT_DEATH(root->below(key(-1, 9, 1, 9), pos), "ERROR !!!");
  EXPECT_DEATH(root->above(key(-1, 9, 1, 9), pos), "KEL checking failed in \"tree23");
  delete root;
}

}  // namespace
}  // namespace spatial
