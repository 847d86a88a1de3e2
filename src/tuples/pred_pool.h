// Memory for the small objects predicate trees are built of (nodes,
// expressions, locators, function entries). A plan's predicate of thousands
// of nodes is read and released at once, and the general allocator then
// spends more than the reading does, most of it in cache misses over
// objects strewn across the heap. Two sources:
//  - PredArena: a reader's objects are laid out one after another in
//    blocks of their own, in the order they were read, so that the walks
//    over a tree read (planning, release) run through memory in order.
//  - PredPool: every other object comes from a free list of its size kept
//    per OS thread (an object released on another thread than the one that
//    made it joins that thread's list).
// Each object carries its source in the 16 bytes before it and is released
// one by one by its owner as before: the ownership of a node never depends
// on where its memory lies. An arena block goes back to the general
// allocator when its last object is released and its arena is gone, so an
// object kept beyond its tree (moved elsewhere, or the tree released in
// parts) keeps only its own block, never more than the read took. Under
// the sanitizers the pool is bypassed and a released arena object is
// poisoned, so that every use after release is still seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "block_memory.h"

// The tags, blocks and arenas are the value layer's tagged memory.
namespace pred_alloc = tagged_alloc;
using PredArena = BlockArena;

// The per-thread free list of objects of one size (with their heads).
template <std::size_t Size>
class PredPool {
 public:
  static constexpr std::size_t kBytes = pred_alloc::kHead + Size;

  static void* take() {
#ifndef TARV_ASAN
    List& l = list();
    if (l.head != nullptr) {
      Free* f = l.head;
      l.head = f->next;
      --l.count;
      return f;
    }
#endif
    return ::operator new(kBytes);
  }
  static void give(void* p) {
#ifndef TARV_ASAN
    List& l = list();
    if (l.count < kKeep) {
      Free* f = static_cast<Free*>(p);
      f->next = l.head;
      l.head = f;
      ++l.count;
      return;
    }
#endif
    ::operator delete(p);
  }

 private:
  // Objects kept per thread and size; the rest go back at once. A list
  // only holds what was once in use at the same time, at most
  // kKeep * kBytes bytes (about 10 MB for expressions).
  static constexpr std::size_t kKeep = 1 << 16;
  struct Free {
    Free* next;
  };
  struct List {
    Free* head = nullptr;
    std::size_t count = 0;
    ~List() {
      while (head != nullptr) {
        Free* f = head;
        head = f->next;
        ::operator delete(f);
      }
    }
  };
  static List& list() {
    static thread_local List l;
    return l;
  }
};

// The allocation functions of a pooled class of Size bytes.
template <std::size_t Size>
struct PredAlloc {
  static void* make(std::size_t n) {
    char* base;
    std::uintptr_t tag;
    if (n == Size) {
      base = static_cast<char*>(PredPool<Size>::take());
      tag = pred_alloc::kPooled;
    } else {
      base = static_cast<char*>(::operator new(pred_alloc::kHead + n));
      tag = pred_alloc::kGeneral;
    }
    *reinterpret_cast<std::uintptr_t*>(base) = tag;
    return base + pred_alloc::kHead;
  }
  static void* make(std::size_t n, PredArena& arena) {
    return n <= PredArena::kLargest ? arena.take(n) : make(n);
  }
  static void release(void* p, std::size_t n) {
    if (p == nullptr) return;
    const std::uintptr_t tag = pred_alloc::tagOf(p);
    char* base = static_cast<char*>(p) - pred_alloc::kHead;
    if (tag == pred_alloc::kPooled)
      PredPool<Size>::give(base);
    else
      pred_alloc::releaseTagged(p, n);
  }
};

// In a class T: its objects come from PredPool<sizeof(T)>, or from an arena
// with new (arena) T.
#define PRED_POOLED(T)                                                                         \
  static void* operator new(std::size_t n) { return PredAlloc<sizeof(T)>::make(n); }           \
  static void* operator new(std::size_t n, PredArena& a) {                                     \
    return PredAlloc<sizeof(T)>::make(n, a);                                                   \
  }                                                                                            \
  static void operator delete(void* p, std::size_t n) { PredAlloc<sizeof(T)>::release(p, n); } \
  static void operator delete(void* p, PredArena&) { PredAlloc<sizeof(T)>::release(p, sizeof(T)); }
