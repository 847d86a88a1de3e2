// Shared record storage: one block of catalog records (made by an array new)
// held jointly by any number of handles through one counter. The last handle
// released destroys every record, last position first, then the counter.
// Handles belong to one session's catalog structures and its thread only, so
// the count is a plain integer.
#pragma once

#include <cstdint>
#include <iostream>

class ArrayRefNode {
 public:
  ArrayRefNode() = default;
  void Link() { ++refCount; }
  int32_t Unlink() { return --refCount; }
  int32_t Count() const { return refCount; }

 private:
  int32_t refCount = 0;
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
    node->Link();
  }
  RefCountArray(const RefCountArray& o) { Link(o.object, o.node); }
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
    if (node->Unlink() == 0) {
      delete node;
      delete[] object;
    }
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
  void Link(T* block, ArrayRefNode* counter) {
    object = block;
    node = counter;
    if (block == nullptr) return;
    if (node == nullptr) node = new ArrayRefNode;
    node->Link();
  }

  T* object = nullptr;
  ArrayRefNode* node = nullptr;
};
