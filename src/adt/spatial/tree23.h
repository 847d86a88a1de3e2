// Tree23: the 2-3 search tree of line segments that holds the status of the
// edge-intersection sweep: the segments the sweep line cuts, from bottom to
// top by their heights where the line cuts them. The tree keeps no sweep
// position of its own: every probe key carries the position it asks at,
// and the stored segments' heights are computed there afresh.
//
// There is no tree object apart from the nodes: the caller holds the root,
// and insert and remove return the root to use from then on (remove returns
// null when the last key left, the root then destroyed).
//
// Invariants between operations: every node but an empty root holds one or
// two keys; an internal node with n keys has n + 1 children; all leaves lie
// at one depth; each child's parent is the node holding it; an in-order
// walk is ascending in the sweep order. Slots beyond valueCnt are not read.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace spatial {

// A segment with the sweep position it was keyed at. Identity is the
// endpoints and the set; sweepX and sweepY take no part in it. Only a
// probe's own sweepY is read, where no endpoint lies on the sweep line.
struct Tree23Key {
  int32_t sweepX = 0;
  double sweepY = 0;
  int32_t x1 = 0, y1 = 0;  // the sweep stores the left endpoint here
  int32_t x2 = 0, y2 = 0;  // and the right one here
  int32_t set = 0;

  bool sameSegment(const Tree23Key& o) const {
    return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2 && set == o.set;
  }
};

// The height of the segment at abscissa x; a vertical one has none, which
// is reported on the standard error stream and answered with the largest
// float.
double heightAt(const Tree23Key& k, int64_t x);
// Whether probe p lies before stored key s in the sweep order at p.sweepX.
bool before(const Tree23Key& p, const Tree23Key& s);
// The key print form, one line.
std::ostream& operator<<(std::ostream& o, const Tree23Key& k);

// Non-zero: insertx, removex and search trace their steps on standard
// output. Nothing in the system sets it.
extern int _tr23_deb;

class Tree23 {
 public:
  // An empty node: the root of an empty tree.
  Tree23() = default;
  Tree23(const Tree23&) = delete;
  Tree23& operator=(const Tree23&) = delete;
  // Destroys the subtree, unless valueCnt is 0 (an emptied node owns no
  // children any more).
  ~Tree23();

  // On the root: the root to use from then on.
  Tree23* insert(Tree23Key key);
  // On the root: removes the key of the same identity; the new root, or
  // null when it was the last key (the root is then destroyed). A key not
  // in the tree changes nothing. The probe's sweepX and sweepY steer the
  // descent and must be the current sweep position.
  Tree23* remove(const Tree23Key& key);
  // On the root: the node holding a key of the same identity, its index
  // into pos; null with pos -1 when there is none.
  Tree23* search(const Tree23Key& key, int& pos) const;
  // On the node search returned for key: the node and index of the key just
  // below (above) it in the sweep order; null with -1 for none. A node not
  // holding key stops the process.
  Tree23* below(const Tree23Key& key, int& pos) const;
  Tree23* above(const Tree23Key& key, int& pos) const;
  // The leaf reached by always following child[0] (child[valueCnt]).
  Tree23* leftmost() const;
  Tree23* rightmost() const;
  void setParent();
  // The subtree's keys in order, one line each; a null tree writes "Empty
  // Tree!!" on the standard error stream instead.
  void inorder(std::ostream& o) const;
  static void inorder(const Tree23* t, std::ostream& o);

  int32_t count() const { return valueCnt; }
  const Tree23Key& value(int i) const { return values[i]; }
  const Tree23* childAt(int i) const { return child[i]; }
  const Tree23* parentNode() const { return parent; }
  bool isLeaf() const { return child[0] == nullptr && child[1] == nullptr; }

 private:
  // The index of the first key p lies before; valueCnt when none.
  int position(const Tree23Key& p) const;
  int indexOf(const Tree23Key& p) const;
  Tree23* insertx(Tree23Key key, Tree23Key& promoted);
  Tree23* removex(const Tree23Key& key);
  // Repairs this level after a key left it (emptied null) or after child
  // emptied merged away; i is the index found or followed.
  Tree23* fix(int i, Tree23* emptied);
  void traceNode() const;

  Tree23Key values[2];
  Tree23* child[3] = {nullptr, nullptr, nullptr};
  int32_t valueCnt = 0;
  Tree23* parent = nullptr;
};

}  // namespace spatial
