// Memory factories: one allocator object per frequently made class, counting
// every allocation and release. w_factory_t keeps the counts and the list of
// all factories of the process (one statistics row each); w_fastnew_t hands out
// fixed-size elements from chunks kept on a free list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtable_info.h"
#include "w_base.h"
#include "w_list.h"

// Free elements of a w_fastnew_t are poisoned past their free-list pointer, so
// that the sanitizer build catches use after release.
#ifdef TARV_ASAN
#include <sanitizer/asan_interface.h>
#define W_FASTNEW_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define W_FASTNEW_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define W_FASTNEW_POISON(p, n) ((void)(p), (void)(n))
#define W_FASTNEW_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

class w_factory_t : public w_base_t {
 public:
  // Record of one allocation: the allocating thread and a place in the
  // factory's list of records.
  struct preamble {
    uint32_t _thread_id;
    w_link_t _link;
  };

  // Counts per thread of a factory's recorded allocations.
  class histogram {
   public:
    histogram() = default;
    ~histogram() { delete[] _buckets; }
    histogram(const histogram&) = delete;
    histogram& operator=(const histogram&) = delete;

    // Empties the histogram, names it, and gives it at least min_buckets
    // zeroed buckets; false when out of memory.
    bool reset(const char* name, int32_t min_buckets);
    // Counts one at index, doubling the buckets until it fits; false when out
    // of memory.
    bool count(uint32_t index);
    // A row needs a bucket index, which this cannot be given: always stops.
    [[noreturn]] void vtable_collect(vtable_info_t&) const;

    const char* name() const { return _name; }
    int32_t buckets() const { return _nbuckets; }
    int32_t counts() const { return _ncounts; }
    uint32_t operator[](int32_t i) const { return _buckets[i]; }

   private:
    const char* _name = nullptr;
    int32_t _nbuckets = 0;
    int32_t _ncounts = 0;
    uint32_t* _buckets = nullptr;
  };

  // Cells of a row of the factories' statistics table.
  static constexpr int stats_cells = 16;
  static constexpr uint32_t preamble_overhead = 1;

  w_factory_t(unsigned long elem_sz, const char* typname, int line, const char* file);
  virtual ~w_factory_t();
  w_factory_t(const w_factory_t&) = delete;
  w_factory_t& operator=(const w_factory_t&) = delete;

  // Fills cells 0 to 9 of a statistics row.
  virtual void vtable_collect(vtable_info_t& t) const;

  // Counters move only for memory actually handed out: a failed allocation
  // returns null and counts nothing.
  void* alloc(unsigned int size) { return count_alloc(_alloc(size), size); }
  void dealloc(void* p, unsigned int size) {
    if (p) _dealloc(count_dealloc(p, size), size);
  }
  void* array_alloc(unsigned int size, int elem_size) {
    void* p = _array_alloc(size, elem_size);
    if (p) alloced(size, elem_size);
    return p;
  }
  // Releasing more elements than are in use stops the process.
  void array_dealloc(void* p, unsigned int size, int elem_size);

  // The counting steps of the four operations above, alone.
  void alloced(unsigned int) {
    _news++;
    _elem_in_use++;
    raise_high_water();
  }
  void alloced(unsigned int size, int elem_size) {
    uint32_t n = size / static_cast<unsigned int>(elem_size);
    _array_news += n;
    _elem_in_use += n;
    raise_high_water();
  }
  void freed(unsigned int) {
    _dels++;
    _elem_in_use--;
  }
  void freed(unsigned int size, int elem_size) {
    uint32_t n = size / static_cast<unsigned int>(elem_size);
    _array_dels += n;
    _elem_in_use -= n;
  }

  // Hooks for recording allocations in the list of records; they record
  // nothing today.
  void* link_alloced(void* p, unsigned int) const { return p; }
  void* unlink_dealloced(void* p, unsigned int&) const { return p; }

  // Blocks from the general heap on the factory's behalf.
  void* global_alloc(unsigned int size);
  void global_free(void* p);

  static uint32_t overhead() { return preamble_overhead; }
  // The factories' statistics: the "global" row, then one row per factory in
  // construction order. 0, or -1 when the table cannot be allocated.
  static int collect(vtable_info_array_t& v);
  // Allocation counts per factory and thread; 0, or -1 when out of memory.
  static int collect_histogram(vtable_info_array_t& v);
  static void global_vtable_collect(vtable_info_t& t);

  uint32_t array_news() const { return _array_news; }
  uint32_t news() const { return _news; }
  uint32_t array_dels() const { return _array_dels; }
  uint32_t dels() const { return _dels; }
  uint32_t elem_sz() const { return _elem_sz; }
  uint32_t global_elem_in_use() const { return _global_elem_in_use; }
  uint32_t elem_in_use() const { return _elem_in_use; }
  uint32_t high_water() const { return _high_water; }
  int32_t line() const { return _line; }
  const char* file() const { return _file; }
  const char* typname() const { return _typname; }

 protected:
  // The bookkeeping of alloc around an allocation that gave p.
  void* count_alloc(void* p, unsigned int size) {
    if (p) alloced(size);
    return link_alloced(p, size);
  }
  // The bookkeeping of dealloc before p (not null) is released: the address
  // and size to release.
  void* count_dealloc(void* p, unsigned int& size) {
    p = unlink_dealloced(p, size);
    freed(size);
    return p;
  }

  virtual void* _alloc(unsigned int size) = 0;
  virtual void _dealloc(void* p, unsigned int size) = 0;
  virtual void* _array_alloc(unsigned int size, int elem_size) = 0;
  virtual void _array_dealloc(void* p, unsigned int size, int elem_size) = 0;

 public:
  // Consistency walk of the allocator's own structures.
  virtual void _check() const {}

 private:
  void raise_high_water() {
    if (_elem_in_use > _high_water) _high_water = _elem_in_use;
  }
  static unsigned long link_offset();

  uint32_t _array_news = 0;
  uint32_t _news = 0;
  uint32_t _array_dels = 0;
  uint32_t _dels = 0;
  uint32_t _elem_sz;
  uint32_t _global_elem_in_use = 0;
  uint32_t _elem_in_use = 0;
  uint32_t _high_water = 0;
  int32_t _line;
  const char* _file;
  const char* _typname;
  w_link_t _link;                               // place in the list of all factories
  w_list_t<preamble>* _records;                 // owned
  static w_list_t<w_factory_t>* _factory_list;  // made with the first factory, kept
  static int32_t _factory_list_count;           // 1 (the "global" row) + live factories
};

// Fixed-size allocator: elements of elem_sz bytes are taken from chunks of
// elem_per_chunk elements and returned to a free list, last in first out.
// Other sizes (a larger subclass) and arrays go to the general heap. Chunks
// are returned to the heap only when the factory is destroyed.
class w_fastnew_t final : public w_factory_t {
 public:
  w_fastnew_t(unsigned long elem_sz, unsigned long elem_per_chunk, const char* typname, int line,
              const char* file);
  ~w_fastnew_t() override;

  // Fills cells 0 to 15 of a statistics row.
  void vtable_collect(vtable_info_t& t) const override;

  // The class operators' path: w_factory_t's alloc and dealloc without the
  // virtual calls.
  void* alloc(unsigned int size) { return count_alloc(w_fastnew_t::_alloc(size), size); }
  void dealloc(void* p, unsigned int size) {
    if (p) w_fastnew_t::_dealloc(count_dealloc(p, size), size);
  }

  // Checks that every free element lies at an element's place in a chunk and
  // that no more are free than the chunks hold.
  void _check() const override;

 protected:
  void* _alloc(unsigned int size) override {
    if (size != elem_sz()) return global_alloc(size);
    if (!_next_free && !_grow()) return nullptr;
    void* p = _next_free;
    W_FASTNEW_UNPOISON(p, stride());
    _next_free = *static_cast<void**>(p);
    return p;
  }
  void _dealloc(void* p, unsigned int size) override {
    if (size != elem_sz()) return global_free(p);
    *static_cast<void**>(p) = _next_free;
    _next_free = p;
    W_FASTNEW_POISON(static_cast<char*>(p) + sizeof(void*), stride() - sizeof(void*));
  }
  void* _array_alloc(unsigned int size, int) override { return global_alloc(size); }
  void _array_dealloc(void* p, unsigned int, int) override { global_free(p); }

 private:
  // Adds a chunk and threads its elements onto the free list in address order;
  // false when out of memory.
  bool _grow();
  // Distance between elements: each must hold the free list's pointer, aligned.
  size_t stride() const {
    constexpr size_t word = alignof(void*);
    const size_t s = (static_cast<size_t>(elem_sz()) + word - 1) & ~(word - 1);
    return s < sizeof(void*) ? sizeof(void*) : s;
  }
  // Elements on the free list.
  uint32_t free_count() const;

  void* _chunk_list = nullptr;  // each chunk starts with a pointer to the next
  uint32_t _elem_per_chunk;
  uint32_t _chunks = 0;
  void* _next_free = nullptr;
};

// Declares, inside class T, the class-specific allocation operators over the
// w_fastnew_t (or other factory) that `factory` names. operator new is noexcept
// so that an exhausted factory yields a null `new T` instead of a constructor
// run on null; the caller reports fcOUTOFMEMORY.
#define W_FACTORY_OPERATORS(T, factory)                                                       \
  static void* operator new(std::size_t sz) noexcept {                                        \
    return (factory).alloc(static_cast<unsigned int>(sz));                                    \
  }                                                                                           \
  static void operator delete(void* p, std::size_t sz) {                                      \
    (factory).dealloc(p, static_cast<unsigned int>(sz));                                      \
  }                                                                                           \
  static void* operator new[](std::size_t sz) noexcept {                                      \
    return (factory).array_alloc(static_cast<unsigned int>(sz), static_cast<int>(sizeof(T))); \
  }                                                                                           \
  static void operator delete[](void* p, std::size_t sz) {                                    \
    (factory).array_dealloc(p, static_cast<unsigned int>(sz), static_cast<int>(sizeof(T)));   \
  }
