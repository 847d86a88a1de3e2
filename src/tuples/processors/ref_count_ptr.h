// RefCountPtr: a pointer to an object shared by several holders with a
// count of references; the last reference to go empties the object
// (purge), deletes it and its holder. Tuple processors share their
// predicate tree with their shallow clones through it. The count is not
// atomic: the holders of one object live on one thread.
#pragma once

#include <cstdint>
#include <iostream>

template <class T>
class RefNode {
 public:
  explicit RefNode(T* inst) : _inst(inst) {}
  RefNode(const RefNode&) = delete;
  RefNode& operator=(const RefNode&) = delete;

  void Link() { ++_count; }
  // The last reference purges and deletes the object, then the holder.
  void Unlink() {
    if (--_count > 0) return;
    _inst->purge();
    delete _inst;
    delete this;
  }
  int32_t Count() const { return _count; }
  T* Inst() const { return _inst; }

 private:
  ~RefNode() = default;
  T* _inst;
  int32_t _count = 1;
};

template <class T>
class RefCountPtr {
 public:
  RefCountPtr() = default;
  // A new holder of inst with one reference; null stays empty.
  explicit RefCountPtr(T* inst) : _node(inst != nullptr ? new RefNode<T>(inst) : nullptr) {}
  RefCountPtr(const RefCountPtr& o) : _node(o._node) {
    if (_node != nullptr) _node->Link();
  }
  RefCountPtr& operator=(const RefCountPtr& o) {
    // The new reference first: o may be the last holder of this one's, or
    // this pointer itself.
    RefNode<T>* n = o._node;
    if (n != nullptr) n->Link();
    Unlink();
    _node = n;
    return *this;
  }
  // Drops the current reference, then holds inst with a new count of one
  // (null: empty).
  RefCountPtr& operator=(T* inst) {
    Unlink();
    if (inst != nullptr) _node = new RefNode<T>(inst);
    return *this;
  }
  ~RefCountPtr() { Unlink(); }

  void Unlink() {
    if (_node == nullptr) return;
    RefNode<T>* n = _node;
    _node = nullptr;
    n->Unlink();
  }
  int32_t Count() const { return _node != nullptr ? _node->Count() : 0; }
  T* operator->() const { return _node != nullptr ? _node->Inst() : nullptr; }
  T& operator*() const { return *_node->Inst(); }
  T* get() const { return _node != nullptr ? _node->Inst() : nullptr; }
  explicit operator bool() const { return _node != nullptr; }
  // Two pointers share one holder.
  bool sameAs(const RefCountPtr& o) const { return _node == o._node; }

  void Statistics() const {
    if (_node == nullptr) return;
    std::cout << "Reference to object at " << static_cast<const void*>(_node->Inst()) << '\n'
              << " Ref count is " << _node->Count() << '\n';
  }

 private:
  RefNode<T>* _node = nullptr;
};
