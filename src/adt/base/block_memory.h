// Tagged memory for small objects that a reading pass makes by the thousand
// and that are released one by one: each object carries its source in the
// 16 bytes before it, the general allocator (kGeneral) or the block of a
// BlockArena it lies in. A block goes back to the general allocator when
// its last object is released and its arena is gone, so an object kept
// beyond its pass keeps only its own block. Values (baseAdt) and the
// predicate trees' objects (src/tuples/pred_pool.h) are tagged so; a value
// is made in an arena only while a ValueArenaScope names one on its thread.
// Under the sanitizers a released block object is poisoned, so every use
// after release is still seen.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#ifdef TARV_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace tagged_alloc {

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

// Releases an object of n bytes tagged kGeneral or with its block (any
// other tag is its caller's).
inline void releaseTagged(void* p, std::size_t n) {
  const std::uintptr_t tag = tagOf(p);
  char* base = static_cast<char*>(p) - kHead;
  if (tag == kGeneral) {
    ::operator delete(base);
  } else {
    poison(base, kHead + n);
    releaseFromBlock(reinterpret_cast<Block*>(tag));
  }
}

}  // namespace tagged_alloc

// The blocks one reading pass lays its objects out in, one after another in
// the order they are made. Only the thread that reads takes from it; it is
// destroyed when the pass ends, and its blocks live on while objects in
// them do.
class BlockArena {
 public:
  BlockArena() = default;
  ~BlockArena() { retire(); }
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  // Room for an object of n bytes (at most kLargest), tagged with its block.
  void* take(std::size_t n) {
    const std::size_t need = tagged_alloc::kHead + ((n + 15) & ~std::size_t{15});
    if (static_cast<std::size_t>(end - next) < need) grow(need);
    char* at = next;
    next += need;
    ++taken;
    *reinterpret_cast<std::uintptr_t*>(at) = reinterpret_cast<std::uintptr_t>(block);
    return at + tagged_alloc::kHead;
  }
  // The largest object an arena serves; larger ones come from the general
  // allocator.
  static constexpr std::size_t kLargest = 512;

 private:
  // A small read (a single predicate) takes one small block; a plan's
  // predicate of thousands of nodes blocks of up to kMaxBlock.
  static constexpr std::size_t kFirstBlock = 512, kMaxBlock = 256 * 1024;

  void grow(std::size_t need) {
    retire();
    std::size_t bytes = nextBytes;
    while (bytes < need + tagged_alloc::kHead) bytes *= 2;
    if (nextBytes < kMaxBlock) nextBytes *= 2;
    void* mem = ::operator new(bytes);
    block = new (mem) tagged_alloc::Block;
    block->bytes = bytes;
    next = static_cast<char*>(mem) + tagged_alloc::kHead;
    end = static_cast<char*>(mem) + bytes;
  }
  // Hands the block's count over to its objects: kBias becomes the number
  // taken, the releases already counted included.
  void retire() {
    if (block == nullptr) return;
    tagged_alloc::poison(next, static_cast<std::size_t>(end - next));
    const std::int64_t add = taken - tagged_alloc::Block::kBias;
    if (block->live.fetch_add(add, std::memory_order_acq_rel) + add == 0) {
      block->~Block();
      ::operator delete(static_cast<void*>(block));
    }
    block = nullptr;
    next = end = nullptr;
    taken = 0;
  }

  tagged_alloc::Block* block = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t taken = 0;
  std::size_t nextBytes = kFirstBlock;
};

// While it lives, the values made on the calling thread come from arena
// (null: from the general allocator); scopes nest. A reader names its
// arena around the calls that make a value for the tree it reads, and
// nothing else: a value made there is owned and released as any other.
class ValueArenaScope {
 public:
  explicit ValueArenaScope(BlockArena* arena) : previous(current) { current = arena; }
  ~ValueArenaScope() { current = previous; }
  ValueArenaScope(const ValueArenaScope&) = delete;
  ValueArenaScope& operator=(const ValueArenaScope&) = delete;

  // The arena values on this thread come from, or null.
  static BlockArena* arena() { return current; }

 private:
  static inline thread_local BlockArena* current = nullptr;
  BlockArena* previous;
};
