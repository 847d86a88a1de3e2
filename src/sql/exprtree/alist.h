// Alist_t: the circular singly linked list of pointers that the SQL layer,
// the plan nodes, the scheduler and the operators keep their lists in, with
// a cursor of its own. Header only: every member is small enough to expand
// where it is used.
//
// Invariants:
//   1. The list never owns its elements; links are freed only by
//      DeleteList, DeleteAndAdvance, PopFirstElement and FindAndDelete.
//   2. A handle is two pointers (first link, cursor), both null for an empty
//      list; the last link points back to the first. Copies share links:
//      after a structural change through one handle the other is not used.
//   3. Insertion at either end and removal at the cursor take constant time
//      without a back pointer, by copying a link's content into its
//      neighbour: a link may change which element it holds.
#pragma once

template <typename T>
struct Link {
  Link(T* e, Link* n) : element(e), next(n) {}

  T* element;
  Link* next;
};

template <typename T>
class Alist_t {
 public:
  Alist_t() = default;
  // One link holding e.
  explicit Alist_t(T* e) : first(new Link<T>(e, nullptr)) {
    first->next = first;
    current = first;
  }

  bool IsEmpty() const { return first == nullptr; }

  // The walk: done = StartTraversal(); while (!done) { Element(); done =
  // Advance(); }. True when there is nothing to visit.
  bool StartTraversal() {
    current = first;
    return first == nullptr;
  }
  T* Element() const { return current != nullptr ? current->element : nullptr; }
  // True once the cursor is back at the first link.
  bool Advance() {
    if (first == nullptr) return true;
    current = current->next;
    return current == first;
  }
  T* FirstElement() const { return first != nullptr ? first->element : nullptr; }

  // Before the cursor's element; the cursor then holds e. With the cursor on
  // the first link e becomes the first element, so a run of Insert on a new
  // list gives the reverse order of insertion.
  void Insert(T* e) {
    if (first == nullptr) return start(e);
    current->next = new Link<T>(current->element, current->next);
    current->element = e;
  }
  // After the last element; the cursor keeps its element.
  void InsertAtEnd(T* e) {
    if (first == nullptr) return start(e);
    Link<T>* const was = first;
    first = new Link<T>(was->element, was->next);
    was->next = first;
    was->element = e;
    if (current == was) current = first;
  }

  // Removes the cursor's element; the cursor then stands on the element that
  // followed it. True when the list was or became empty, or the removed
  // element was the last one (the cursor is then on the first).
  bool DeleteAndAdvance() {
    if (first == nullptr) return true;
    if (current->next == current) {
      delete current;
      first = current = nullptr;
      return true;
    }
    Link<T>* const next = current->next;
    const bool wasLast = next == first;
    current->element = next->element;
    current->next = next->next;
    if (next == first) first = current;
    delete next;
    return wasLast;
  }

  // The first element, removed; the cursor is left on the first link. Null,
  // and nothing changed, for an empty list or a null first element.
  T* PopFirstElement() {
    if (first == nullptr || first->element == nullptr) return nullptr;
    T* const e = first->element;
    current = first;
    (void)DeleteAndAdvance();
    current = first;
    return e;
  }

  // Counted by a walk; the cursor is left on the first link.
  int Length() {
    int n = 0;
    for (bool done = StartTraversal(); !done; done = Advance()) ++n;
    current = first;
    return n;
  }

  // A new array (delete[] by the caller) of the elements in list order, its
  // size stored through count unless null. The cursor is left on the first
  // link; an empty list gives an allocated array of no elements.
  T** ListToArray(int* count) {
    const int n = Length();
    if (count != nullptr) *count = n;
    T** a = new T*[n];
    int i = 0;
    for (bool done = StartTraversal(); !done; done = Advance()) a[i++] = Element();
    current = first;
    return a;
  }

  // Frees every link, never an element.
  void DeleteList() {
    current = first;
    while (first != nullptr) (void)DeleteAndAdvance();
  }

  // Removes the first link holding e (pointer identity). The cursor keeps its
  // element, or, when that one was removed, moves to the element that
  // followed it. False, nothing moved, when e is not in the list.
  bool FindAndDelete(T* e) {
    if (first == nullptr) return false;
    Link<T>* at = first;
    while (at->element != e) {
      at = at->next;
      if (at == first) return false;
    }
    Link<T>* const saved = current;
    Link<T>* const next = at->next;
    current = at;
    (void)DeleteAndAdvance();
    // What the freed link held now lies in `at`.
    if (first == nullptr)
      current = nullptr;
    else if (saved == next || saved == at)
      current = at;
    else
      current = saved;
    return true;
  }

 private:
  void start(T* e) { *this = Alist_t(e); }

  Link<T>* first = nullptr;
  Link<T>* current = nullptr;
};
