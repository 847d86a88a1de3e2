// Shared record storage: one block of catalog records held jointly by any
// number of handles through one counter. A block is either the result of an
// array new, or room for a number of records that are made in place in
// position order as they are needed (`Reserve`, `Extend`), so a block can
// grow without moving its records. The last handle released destroys every
// record made, last position first, then the counter. Handles belong to one
// session's catalog structures and its thread only, so the count is a plain
// integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <new>
#include <type_traits>

class ArrayRefNode {
 public:
  ArrayRefNode() = default;
  void Link() { ++refCount; }
  int32_t Unlink() { return --refCount; }
  int32_t Count() const { return refCount; }

 private:
  int32_t refCount = 0;

  template <class T>
  friend class RefCountArray;
  // Destroys the block's records and frees it, as it was made.
  void (*destroy)(void* block, int32_t made) = nullptr;
  // Set only for a reserved block: its room, and the records made so far
  // (positions 0 .. made - 1).
  bool reserved = false;
  int32_t room = 0;
  int32_t made = 0;
};

template <class T>
class RefCountArray {
 public:
  RefCountArray() = default;
  // Takes block, the result of an array new of T (or null: an empty handle).
  explicit RefCountArray(T* block) {
    if (block == nullptr) return;
    object = block;
    node = new ArrayRefNode;
    node->destroy = destroyArrayNew;
    node->Link();
  }
  RefCountArray(const RefCountArray& o) { Link(o.object, o.node); }

  // A block with room for `room` records, none of them made yet. The
  // counter lies in the same allocation, just before the records.
  static RefCountArray Reserve(int32_t room) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    static_assert(std::is_trivially_destructible_v<ArrayRefNode>);
    RefCountArray h;
    char* mem =
        static_cast<char*>(::operator new(kNodeRoom + sizeof(T) * static_cast<size_t>(room)));
    h.node = new (mem) ArrayRefNode;
    h.object = reinterpret_cast<T*>(mem + kNodeRoom);
    h.node->destroy = destroyReserved;
    h.node->reserved = true;
    h.node->room = room;
    h.node->Link();
    return h;
  }
  // Makes the records of a reserved block up to position n - 1, in order
  // (n <= Room()); the records already made stay where they are.
  void Extend(int32_t n) {
    while (node->made < n) {
      new (object + node->made) T();
      ++node->made;
    }
  }
  // Destroys every record of a reserved block, last position first; its
  // room stays for Extend. Only for the block's sole holder.
  void Clear() {
    while (node->made > 0) object[--node->made].~T();
  }
  // The room of a reserved block (0 for any other handle).
  int32_t Room() const { return node != nullptr && node->reserved ? node->room : 0; }

  ~RefCountArray() { Unlink(); }
  // Assigning a handle to itself changes nothing: releasing first would
  // free a block the handle is about to refer to again.
  RefCountArray& operator=(const RefCountArray& o) {
    if (this == &o || node == o.node) return *this;
    Unlink();
    Link(o.object, o.node);
    return *this;
  }

  // Releases this handle's reference; the handle is empty afterwards.
  void Unlink() {
    if (node == nullptr) return;
    if (node->Unlink() == 0) release(object, node);
    object = nullptr;
    node = nullptr;
  }

  // Non-zero exactly when the handle holds a block.
  operator int() const { return object != nullptr ? 1 : 0; }
  // No range check: the owning array keeps i below the records in use.
  T& operator[](int32_t i) const { return object[i]; }
  int32_t Count() const { return node == nullptr ? 0 : node->Count(); }
  void Statistics() const {
    std::cout << "Reference to object at " << static_cast<const void*>(object) << std::endl;
    std::cout << " Ref count is " << Count() << std::endl;
  }

 private:
  // Frees the counter and destroys the block of the last handle. Out of
  // line: GCC's -O3 use-after-free analysis, seeing the counter deleted
  // inline, takes a path on which another handle of the same block still
  // uses it, which the count rules out.
  [[gnu::noinline]] static void release(T* block, ArrayRefNode* counter) {
    void (*destroy)(void*, int32_t) = counter->destroy;
    const int32_t made = counter->made;
    // A reserved block's counter goes with the block's allocation.
    if (!counter->reserved) delete counter;
    destroy(block, made);
  }

  // The two ways a block dies, through the node so that each matches the
  // way its block was allocated.
  static void destroyArrayNew(void* block, int32_t) { delete[] static_cast<T*>(block); }
  static void destroyReserved(void* block, int32_t made) {
    for (int32_t i = made; i-- > 0;) static_cast<T*>(block)[i].~T();
    ::operator delete(static_cast<char*>(block) - kNodeRoom);
  }
  // The counter's share of a reserved block, keeping the records aligned.
  static constexpr size_t kNodeRoom =
      (sizeof(ArrayRefNode) + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1) /
      __STDCPP_DEFAULT_NEW_ALIGNMENT__ * __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  void Link(T* block, ArrayRefNode* counter) {
    // A handle holding a block always holds its counter.
    object = block;
    node = counter;
    if (block == nullptr) return;
    node->Link();
  }

  T* object = nullptr;
  ArrayRefNode* node = nullptr;
};
