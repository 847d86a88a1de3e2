// The 2-3 tree of the sweep line: the sweep order, insertion with splits,
// removal with borrows and merges, search and the neighbours of a key.
#include "tree23.h"

#include <iostream>

#include "spatial_shape.h"

namespace spatial {

int _tr23_deb = 0;

namespace {

constexpr double kVerticalHeight = 3.4028234663852886e38;

}  // namespace

// Differences are taken in 64 bits, because two 32-bit coordinates can lie further apart than an
// int32_t holds; x is 64-bit too, so the callers' x0 + 1 and x0 - 1 cannot wrap. For (0, 0) to (4,
// 2) at x = 2 the slope is 0.5 and the height 1.
double heightAt(const Tree23Key& k, int64_t x) {
  if (k.x1 == k.x2) {
    std::cerr << "Error : Vertical Line " << std::endl;
    return kVerticalHeight;
  }
  // The quotient first, then the product, then the sum: the ties of the
  // order rest on exact equality, so the order of the operations is fixed.
  const double slope =
      static_cast<double>(int64_t{k.y2} - k.y1) / static_cast<double>(int64_t{k.x2} - k.x1);
  return k.y1 + slope * static_cast<double>(x - k.x1);
}

// Where both segments have an endpoint on the sweep line, they are measured one unit to the side,
// since segments sharing that endpoint would tie at x0 itself. Equal heights fall through to the
// endpoint comparisons, so different segments still get a definite order.
bool before(const Tree23Key& p, const Tree23Key& s) {
  const int64_t x0 = p.sweepX;
  double hp, hs;
  if (p.x1 == s.x1 && s.x1 == x0) {
    // Both begin on the sweep line: just to its right.
    hp = heightAt(p, x0 + 1);
    hs = heightAt(s, x0 + 1);
  } else if (p.x2 == s.x2 && s.x2 == x0) {
    // Both end on the sweep line, so they are compared just to its left. With x0 = 4, p from (0,
    // 0) to (4, 4) and s from (0, 8) to (4, 4) meet at height 4, but at 3 their heights are 3 and
    // 5, which puts p before s.
    hp = heightAt(p, x0 - 1);
    hs = heightAt(s, x0 - 1);
  } else if (p.x1 == s.x2 && s.x2 == x0) {
    // The stored segment's line taken past its end.
    hp = heightAt(p, x0 + 1);
    hs = heightAt(s, x0 + 1);
  } else {
    // Only the stored segment is computed here; the probe's height is taken as given, so the
    // caller must have set sweepY for this same sweepX.
    hs = heightAt(s, x0);
    hp = p.sweepY;
  }
  // A NaN places the probe before.
  if (hp != hs) return !(hs < hp);
  if (p.y2 != s.y2) return p.y2 < s.y2;
  if (p.x2 != s.x2) return p.x2 < s.x2;
  if (p.y1 != s.y1) return p.y1 < s.y1;
  if (p.x1 != s.x1) return p.x1 < s.x1;
  // Among identical segments set 0 comes first; a new key goes in front.
  return !(s.set == 0 && p.set != 0);
}

std::ostream& operator<<(std::ostream& o, const Tree23Key& k) {
  return o << k.sweepY << ", " << k.sweepX << ": "
           << "(" << k.x1 << ", " << k.y1 << ") "
           << "(" << k.x2 << ", " << k.y2 << ") "
           << " Set-" << k.set << std::endl;
}

Tree23::~Tree23() {
  // fix relies on this early return: it zeroes valueCnt on a node whose children now belong
  // elsewhere and then deletes it, and without the test those live subtrees would go with it.
  if (valueCnt == 0) return;
  for (int i = 0; i <= valueCnt; ++i) delete child[i];
}

// The result is also the index of the child to descend into. It is meaningful only while the
// stored keys are ascending at p.sweepX.
int Tree23::position(const Tree23Key& p) const {
  int i = 0;
  while (i < valueCnt && !before(p, values[i])) ++i;
  return i;
}

// Compares identity only, with no heights, so a key in this node is found even if the probe's
// sweep position would sort it elsewhere.
int Tree23::indexOf(const Tree23Key& p) const {
  for (int i = 0; i < valueCnt; ++i)
    if (values[i].sameSegment(p)) return i;
  return -1;
}

// Must follow any change to the child slots, since below, above and fix climb through parent. It
// reaches one level only; deeper nodes keep their parents when a subtree moves whole.
void Tree23::setParent() {
  for (int i = 0; i <= valueCnt; ++i)
    if (child[i] != nullptr) child[i]->parent = this;
}

Tree23* Tree23::leftmost() const {
  const Tree23* n = this;
  while (!n->isLeaf()) n = n->child[0];
  return const_cast<Tree23*>(n);
}

Tree23* Tree23::rightmost() const {
  const Tree23* n = this;
  while (!n->isLeaf()) n = n->child[n->valueCnt];
  return const_cast<Tree23*>(n);
}

void Tree23::traceNode() const {
  std::cout << "valueCnt=" << valueCnt << " values in node are:";
  for (int i = 0; i < valueCnt; ++i) std::cout << '\t' << values[i];
  std::cout << std::endl;
}

// A non-null result from insertx means this node split: it keeps the lower part and right is the
// upper. Putting a new root over both is the one way insertion deepens the tree, and it does so
// for all leaves at once.
Tree23* Tree23::insert(Tree23Key key) {
  Tree23Key up;
  Tree23* right = insertx(key, up);
  if (right == nullptr) return this;
  auto* root = new Tree23;
  root->values[0] = up;
  root->valueCnt = 1;
  root->child[0] = this;
  root->child[1] = right;
  root->setParent();
  return root;
}

// Returns null when the key was absorbed at or below this node. Otherwise the node split: the
// return value is its new right sibling, and promoted is the key that separates the two, which the
// caller must place.
Tree23* Tree23::insertx(Tree23Key key, Tree23Key& promoted) {
  if (_tr23_deb) traceNode();
  if (valueCnt == 0) {
    values[0] = key;
    valueCnt = 1;
    return nullptr;
  }
  const int i = position(key);
  Tree23Key k = key;
  Tree23* n = nullptr;
  if (child[i] != nullptr) {
    if (_tr23_deb) std::cout << "child was not NULL" << std::endl;
    if (_tr23_deb) std::cout << "going to follow child " << i << std::endl;
    Tree23Key up;
    n = child[i]->insertx(key, up);
    if (n == nullptr) return nullptr;
    k = up;
    if (_tr23_deb) {
      std::cout << "child split into two nodes. value returned was " << k;
      std::cout << "inorder traversal of new child yields:" << std::endl;
      std::cout << "Inorder traversal : " << std::endl;
      n->inorder(std::cout);
    }
  }
  // There is room for one more key. The child that split keeps its slot i, so its new sibling n
  // goes into slot i + 1; in a leaf n is null and the child moves only shift nulls.
  if (valueCnt == 1) {
    if (i == 0) {
      values[1] = values[0];
      child[2] = child[1];
      values[0] = k;
      child[1] = n;
    } else {
      values[1] = k;
      child[2] = n;
    }
    valueCnt = 2;
    setParent();
    return nullptr;
  }
  if (_tr23_deb) std::cout << "current node must be split, pos=" << i << std::endl;
  // Of the three keys the lowest stays here, the middle one is promoted and the highest goes to m.
  // With A and B stored and K between them, i is 1: this node keeps A, K goes up and m gets B. The
  // old slots are copied first because the cases overwrite them.
  const Tree23Key a = values[0], b = values[1];
  Tree23* const c0 = child[0];
  Tree23* const c1 = child[1];
  Tree23* const c2 = child[2];
  auto* m = new Tree23;
  m->valueCnt = 1;
  valueCnt = 1;
  child[2] = nullptr;
  switch (i) {
    case 0:
      values[0] = k;
      child[0] = c0;
      child[1] = n;
      promoted = a;
      m->values[0] = b;
      m->child[0] = c1;
      m->child[1] = c2;
      break;
    case 1:
      values[0] = a;
      child[0] = c0;
      child[1] = c1;
      promoted = k;
      m->values[0] = b;
      m->child[0] = n;
      m->child[1] = c2;
      break;
    default:
      values[0] = a;
      child[0] = c0;
      child[1] = c1;
      promoted = b;
      m->values[0] = k;
      m->child[0] = c2;
      m->child[1] = n;
      break;
  }
  setParent();
  m->setParent();
  return m;
}

Tree23* Tree23::search(const Tree23Key& key, int& pos) const {
  const int found = indexOf(key);
  if (found >= 0) {
    pos = found;
    return const_cast<Tree23*>(this);
  }
  const int a = position(key);
  if (child[a] == nullptr) {
    pos = -1;
    return nullptr;
  }
  if (_tr23_deb) std::cout << "going to follow child " << a << std::endl;
  if (Tree23* r = child[a]->search(key, pos)) return r;
  // Segments that begin at one x can change places against the order the
  // descent used: the right neighbour's subtree covers it.
  if (a == 0 && key.x1 == values[0].x1) return child[1]->search(key, pos);
  if (a == 1 && valueCnt == 2 && key.x1 == values[1].x1) return child[2]->search(key, pos);
  pos = -1;
  return nullptr;
}

Tree23* Tree23::below(const Tree23Key& key, int& pos) const {
  const int i = indexOf(key);
  if (i < 0) {
    std::cerr << "ERROR !!!" << std::endl;
    checkFailed("tree23", __LINE__);
  }
  // child[i] holds the keys just before values[i], so the nearest lower key is the last one of its
  // rightmost leaf.
  if (child[i] != nullptr) {
    Tree23* n = child[i]->rightmost();
    pos = n->valueCnt - 1;
    return n;
  }
  if (i == 1) {
    pos = 0;
    return const_cast<Tree23*>(this);
  }
  // In a leaf with nothing lower, climb while the node is a first child, as such parents hold only
  // higher keys. The first ancestor entered from another child has the answer just left of that
  // child: values[0] for child[1], values[1] for child[2].
  const Tree23* cur = this;
  while (cur->parent != nullptr && cur->parent->child[0] == cur) cur = cur->parent;
  if (cur->parent == nullptr) {
    pos = -1;
    return nullptr;
  }
  pos = cur->parent->child[1] == cur ? 0 : 1;
  return cur->parent;
}

Tree23* Tree23::above(const Tree23Key& key, int& pos) const {
  const int i = indexOf(key);
  if (i < 0) {
    std::cerr << "ERROR !!!" << std::endl;
    checkFailed("tree23", __LINE__);
  }
  if (child[i + 1] != nullptr) {
    pos = 0;
    return child[i + 1]->leftmost();
  }
  if (i == 0 && valueCnt == 2) {
    pos = 1;
    return const_cast<Tree23*>(this);
  }
  // The mirror of the climb in below: last children are passed over, and the answer is the key
  // just right of the child climbed from.
  const Tree23* cur = this;
  while (cur->parent != nullptr && cur->parent->child[cur->parent->valueCnt] == cur)
    cur = cur->parent;
  if (cur->parent == nullptr) {
    pos = -1;
    return nullptr;
  }
  pos = cur->parent->child[0] == cur ? 0 : 1;
  return cur->parent;
}

Tree23* Tree23::remove(const Tree23Key& key) {
  // The last key is handled here because fix, on a root that lost its only key, expects a
  // remaining child to promote.
  if (isLeaf() && valueCnt == 1 && values[0].sameSegment(key)) {
    delete this;
    return nullptr;
  }
  Tree23* r = removex(key);
  return r != nullptr ? r : this;
}

// Null means the subtree is settled. Otherwise the result is a node emptied by a merge, which the
// caller's fix must unlink and delete; at the root it is the new root instead.
Tree23* Tree23::removex(const Tree23Key& key) {
  if (_tr23_deb) traceNode();
  int i = indexOf(key);
  Tree23* emptied = nullptr;
  if (i >= 0 && !isLeaf()) {
    // Replace the key by its in-order predecessor, taken from its leaf.
    Tree23* leaf = child[i]->rightmost();
    // A leaf with two keys can give one up without being emptied, so nothing needs rebalancing.
    if (leaf->valueCnt == 2) {
      values[i] = leaf->values[1];
      leaf->valueCnt = 1;
      return nullptr;
    }
    // Stored keys carry the sweep position of their insertion, while the descent compares at the
    // probe's. Both copies are therefore moved to the current position before they steer removex
    // and search.
    Tree23Key pred = leaf->values[0];
    pred.sweepX = key.sweepX;
    pred.sweepY = heightAt(pred, key.sweepX);
    Tree23Key gone = values[i];
    gone.sweepX = key.sweepX;
    gone.sweepY = heightAt(gone, key.sweepX);
    if (_tr23_deb) std::cout << "going to follow child " << i << std::endl;
    emptied = child[i]->removex(pred);
    int pos;
    if (emptied == nullptr) {
      // A borrow may have rotated the key down.
      if (Tree23* n = search(gone, pos)) n->values[pos] = pred;
      return nullptr;
    }
    if (i == 0) {
      // The merge pulled the key down.
      if (Tree23* n = child[0]->search(gone, pos)) n->values[pos] = pred;
    } else {
      // Here i is 1, and child[1] merges to its left, pulling down values[0] and leaving the
      // removed key in values[1]. fix then shifts pred into values[0].
      values[1] = pred;
    }
  } else if (i < 0) {
    i = position(key);
    if (child[i] == nullptr) return nullptr;
    if (_tr23_deb) std::cout << "going to follow child " << i << std::endl;
    emptied = child[i]->removex(key);
    if (emptied == nullptr) return nullptr;
  }
  return fix(i, emptied);
}

Tree23* Tree23::fix(int i, Tree23* emptied) {
  if (valueCnt == 2) {
    // A merge involving child 0 or 1 leaves its result in child[0] and uses up values[0], so the
    // second key and third child move down. After a merge of child 2, or the removal of a leaf's
    // second key, dropping the last slot is enough.
    if (i == 0 || (i == 1 && emptied != nullptr)) {
      values[0] = values[1];
      child[1] = child[2];
    }
    child[2] = nullptr;
    delete emptied;
    valueCnt = 1;
    return nullptr;
  }
  if (parent == nullptr) {
    // The root lost its only key: its one child is the new root.
    delete emptied;
    Tree23* root = child[0];
    root->parent = nullptr;
    // Zeroed before the delete so that the destructor spares the child that has just become the
    // root.
    valueCnt = 0;
    delete this;
    return root;
  }
  // From here this node has no key and at most one subtree, in child[0]. It borrows from a sibling
  // with two keys, left first, or else merges with one.
  Tree23* p = parent;
  int k = 0;
  while (p->child[k] != this) ++k;
  Tree23* left = k >= 1 ? p->child[k - 1] : nullptr;
  Tree23* right = (k == 0 || (k == 1 && p->valueCnt == 2)) ? p->child[k + 1] : nullptr;
  if (left != nullptr && left->valueCnt == 2) {
    // The key rotates through the parent to keep the order: with A and B on the left and C as
    // separator, the left keeps A, B goes up and C comes down here. The left's last subtree moves
    // along as this node's first.
    values[0] = p->values[k - 1];
    p->values[k - 1] = left->values[1];
    left->valueCnt = 1;
    child[1] = child[0];
    child[0] = left->child[2];
    left->child[2] = nullptr;
    delete emptied;
    setParent();
    return nullptr;
  }
  if (right != nullptr && right->valueCnt == 2) {
    values[0] = p->values[k];
    p->values[k] = right->values[0];
    right->values[0] = right->values[1];
    right->valueCnt = 1;
    child[1] = right->child[0];
    right->child[0] = right->child[1];
    right->child[1] = right->child[2];
    right->child[2] = nullptr;
    delete emptied;
    setParent();
    right->setParent();
    return nullptr;
  }
  if (left != nullptr) {
    // The separator comes down into left together with this node's remaining subtree. The parent
    // still holds its copy of that key until its own fix drops it, along with this emptied node.
    left->values[1] = p->values[k - 1];
    left->child[2] = child[0];
    left->valueCnt = 2;
    left->setParent();
    delete emptied;
    valueCnt = 0;
    child[0] = child[1] = child[2] = nullptr;
    return this;
  }
  // Without a left sibling the merge runs the other way: this node takes the separator and all of
  // right, and right is returned as the emptied one.
  values[0] = p->values[k];
  values[1] = right->values[0];
  child[1] = right->child[0];
  child[2] = right->child[1];
  valueCnt = 2;
  setParent();
  delete emptied;
  right->valueCnt = 0;
  right->child[0] = right->child[1] = right->child[2] = nullptr;
  return right;
}

void Tree23::inorder(std::ostream& o) const {
  // An emptied root still shows its first slot.
  if (valueCnt == 0) {
    o << values[0];
    return;
  }
  for (int i = 0; i < valueCnt; ++i) {
    if (child[i] != nullptr) child[i]->inorder(o);
    o << values[i];
  }
  if (child[valueCnt] != nullptr) child[valueCnt]->inorder(o);
}

void Tree23::inorder(const Tree23* t, std::ostream& o) {
  if (t == nullptr) {
    std::cerr << "Empty Tree!!" << std::endl;
    return;
  }
  t->inorder(o);
}

}  // namespace spatial
