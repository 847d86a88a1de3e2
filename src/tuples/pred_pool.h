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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#ifdef TARV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace pred_alloc {

// The bytes before each object: its source, then padding that keeps the
// object 16-aligned.
inline constexpr std::size_t kHead = 16;
// Sources other than an arena block (whose address is the tag).
inline constexpr std::uintptr_t kGeneral = 0, kPooled = 1;

inline std::uintptr_t& tagOf(void* object) {
  return *reinterpret_cast<std::uintptr_t*>(static_cast<char*>(object) - kHead);
}

// An arena block: this header, then the objects. live counts the block's
// objects not yet released, plus kBias while its arena still fills it; the
// one whose release takes it to 0 frees the block.
struct Block {
  static constexpr std::int64_t kBias = std::int64_t{1} << 62;
  std::atomic<std::int64_t> live{kBias};
  std::size_t bytes = 0;
};
static_assert(sizeof(Block) <= kHead);

inline void poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef TARV_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void releaseFromBlock(Block* b) {
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    b->~Block();
    ::operator delete(static_cast<void*>(b));
  }
}

}  // namespace pred_alloc

// The blocks one reading pass lays its objects out in. Only the thread that
// reads takes from it; it is destroyed when the pass ends, and its blocks
// live on while objects in them do.
class PredArena {
 public:
  PredArena() = default;
  ~PredArena() { retire(); }
  PredArena(const PredArena&) = delete;
  PredArena& operator=(const PredArena&) = delete;

  // Room for an object of n bytes (at most kLargest), tagged with its block.
  void* take(std::size_t n) {
    const std::size_t need = pred_alloc::kHead + ((n + 15) & ~std::size_t{15});
    if (static_cast<std::size_t>(end - next) < need) grow(need);
    char* at = next;
    next += need;
    ++taken;
    *reinterpret_cast<std::uintptr_t*>(at) = reinterpret_cast<std::uintptr_t>(block);
    return at + pred_alloc::kHead;
  }
  // The largest object an arena serves; larger ones (a class derived from a
  // pooled one) come from the general allocator.
  static constexpr std::size_t kLargest = 512;

 private:
  // A small read (a single predicate) takes one small block; a plan's
  // predicate of thousands of nodes blocks of up to kMaxBlock.
  static constexpr std::size_t kFirstBlock = 512, kMaxBlock = 256 * 1024;

  void grow(std::size_t need) {
    retire();
    std::size_t bytes = nextBytes;
    while (bytes < need + pred_alloc::kHead) bytes *= 2;
    if (nextBytes < kMaxBlock) nextBytes *= 2;
    void* mem = ::operator new(bytes);
    block = new (mem) pred_alloc::Block;
    block->bytes = bytes;
    next = static_cast<char*>(mem) + pred_alloc::kHead;
    end = static_cast<char*>(mem) + bytes;
  }
  // Hands the block's count over to its objects: kBias becomes the number
  // taken, the releases already counted included.
  void retire() {
    if (block == nullptr) return;
    pred_alloc::poison(next, static_cast<std::size_t>(end - next));
    const std::int64_t add = taken - pred_alloc::Block::kBias;
    if (block->live.fetch_add(add, std::memory_order_acq_rel) + add == 0) {
      block->~Block();
      ::operator delete(static_cast<void*>(block));
    }
    block = nullptr;
    next = end = nullptr;
    taken = 0;
  }

  pred_alloc::Block* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t taken = 0;
  std::size_t nextBytes = kFirstBlock;
};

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
    if (tag == pred_alloc::kPooled) {
      PredPool<Size>::give(base);
    } else if (tag == pred_alloc::kGeneral) {
      ::operator delete(base);
    } else {
      pred_alloc::poison(base, pred_alloc::kHead + n);
      pred_alloc::releaseFromBlock(reinterpret_cast<pred_alloc::Block*>(tag));
    }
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
