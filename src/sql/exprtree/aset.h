// Aset_t<T>: a set of the numbered objects of the current query graph
// (relations, attributes, predicates), a bitmap whose universe is the number
// of T objects the graph has, with a cursor for walks; and the set algebra
// that returns new sets. T gives static TotalNumber() and NthElement(i), and
// each object's number in its field `id`, which is its bit.
//
// Invariants:
//   1. The universe is asked anew at every operation and never kept: a set
//      is not used across a change in the number of T objects.
//   2. A walk keeps its position in the set's cursor:
//        done = StartTraversal(); while (!done) { CurrentElement();
//        done = Advance(); }
//      so one set is not walked by two nested loops at once.
#pragma once

#include <ostream>

#include "abitmap.h"
#include "kel_check.h"

template <typename T>
class Aset_t : public Abitmap_t {
 public:
  Aset_t() : Abitmap_t(universe()) {}
  Aset_t(const Aset_t& other) : Abitmap_t(other, universe()) {}
  // Both sets were made for the same universe.
  Aset_t& operator=(const Aset_t& other) {
    if (this != &other) Copy(other, universe());
    return *this;
  }
  ~Aset_t() override = default;

  void Insert(T* e) { SetBit(bit_of(e)); }
  void Delete(T* e) { ClearBit(bit_of(e)); }
  bool HasElement(const T* e) const { return TestBit(bit_of(e)); }

  void Union(const Aset_t& other) { Or(other, universe()); }
  void Intersect(const Aset_t& other) { And(other, universe()); }
  void Minus(const Aset_t& other) { Abitmap_t::Minus(other, universe()); }
  // Within the universe: never adds an element outside it.
  void Complement() { Not(universe()); }
  void Clear() { Abitmap_t::Clear(universe()); }

  bool IsEmpty() const { return Abitmap_t::IsEmpty(universe()); }
  bool IsFull() const { return AreAllBitsOn(universe()); }
  int Cardinality() const { return NumberOfBitsOn(universe()); }
  bool IsEqualTo(const Aset_t& other) const { return Abitmap_t::IsEqualTo(other, universe()); }
  // This set is contained in other.
  bool IsSubsetOf(const Aset_t& other) const { return Abitmap_t::IsSubsetOf(other, universe()); }
  int32_t Hash() const { return Abitmap_t::Hash(universe()); }
  int MaxElements() const { return universe(); }

  // The element of the lowest number; null for the empty set.
  T* FirstElement() const {
    const int bit = FirstBit(universe());
    return bit < 0 ? nullptr : T::NthElement(bit);
  }

  // True when there is nothing to visit. The walk keeps the universe it
  // started with, which cannot change while the set is in use.
  bool StartTraversal() {
    walk_end = universe();
    cursor = NextBit(0, walk_end);
    return cursor >= walk_end;
  }
  // True once the cursor has passed the last element.
  bool Advance() {
    if (walk_end < 0) walk_end = universe();
    cursor = NextBit(cursor + 1, walk_end);
    return cursor >= walk_end;
  }
  bool AdvanceToNextElement() { return Advance(); }
  T* CurrentElement() const { return T::NthElement(cursor); }
  void DeleteCurrentElement() { ClearBit(cursor); }
  bool DeleteAndAdvance() {
    DeleteCurrentElement();
    return Advance();
  }

 private:
  static int universe() { return T::TotalNumber(); }
  // An object's number lies in the universe of the graph it belongs to.
  static int bit_of(const T* e) {
    ACHECK(e != nullptr && e->id >= 0 && e->id < universe());
    return e->id;
  }

  int32_t cursor = 0;
  int32_t walk_end = -1;  // the universe of the walk under way; -1 before one
};

// New sets; the operands are left as they are.
template <typename T>
Aset_t<T> ASetUnion(const Aset_t<T>& a, const Aset_t<T>& b) {
  Aset_t<T> r(a);
  r.Union(b);
  return r;
}

template <typename T>
Aset_t<T> ASetIntersect(const Aset_t<T>& a, const Aset_t<T>& b) {
  Aset_t<T> r(a);
  r.Intersect(b);
  return r;
}

template <typename T>
Aset_t<T> ASetComplement(const Aset_t<T>& a) {
  Aset_t<T> r(a);
  r.Complement();
  return r;
}

// A blank and the number of each member, in ascending order, and nothing
// else. The set is a copy, so its cursor is the copy's own.
template <typename T>
std::ostream& Bprintset(std::ostream& os, Aset_t<T> s) {
  for (bool done = s.StartTraversal(); !done; done = s.Advance())
    os << ' ' << s.CurrentElement()->id;
  return os;
}
