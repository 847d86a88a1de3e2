// Factories: the list of all factories, their counting, the statistics and
// histogram tables, and the chunked free-list allocator w_fastnew_t.
#include "w_factory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "w_ormel_alloc.h"
#include "w_rc.h"

// Both statics start from constants, so they are ready before any factory with static storage is
// constructed, in whichever source file it lies.
w_list_t<w_factory_t>* w_factory_t::_factory_list = nullptr;
int32_t w_factory_t::_factory_list_count = 1;

namespace {

// Out of memory while building a factory ends the process. The entry is made
// in place, since there may be no memory left for one.
[[noreturn]] void out_of_memory(uint32_t line) {
  w_error_t e("w_factory", line, fcOUTOFMEMORY, nullptr);
  w_rc_t rc(&e);
  rc.fatal();
}

// A chunk's pointer to the next chunk, padded so that elements start at the
// heap's own alignment.
constexpr size_t kChunkHeader = alignof(std::max_align_t);
// The next-chunk pointer must fit in front of the first element, or writing one would destroy the
// other.
static_assert(kChunkHeader >= sizeof(void*));

}  // namespace

// The factory classes are not standard-layout (they have virtual operations),
// for which offsetof is conditionally supported; g++ supports it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
unsigned long w_factory_t::link_offset() { return offsetof(w_factory_t, _link); }
#pragma GCC diagnostic pop

w_factory_t::w_factory_t(unsigned long elem_sz, const char* typname, int line, const char* file)
    : _elem_sz(static_cast<uint32_t>(elem_sz)),
      _line(line),
      _file(file),
      _typname(typname),
      _records(nullptr) {
  // The name fills a statistics cell.
  w_assert(typname != nullptr && std::strlen(typname) < vtable_info_t::cell_size);
  if (!_factory_list) {
    _factory_list = new (std::nothrow) w_list_t<w_factory_t>(link_offset());
    if (!_factory_list) out_of_memory(91);
  }
  // Appending keeps construction order, which is the order of the rows in collect. The count moves
  // together with the list because it sizes the table there.
  _factory_list->append(this);
  _factory_list_count++;
  _records = new (std::nothrow) w_list_t<preamble>(offsetof(preamble, _link));
  if (!_records) out_of_memory(99);
}

w_factory_t::~w_factory_t() {
  // Leaving the list and lowering the count go together, so a later collect neither visits this
  // object nor reserves a row for it.
  _link.detach();
  _factory_list_count--;
  delete _records;
}

void w_factory_t::array_dealloc(void* p, unsigned int size, int elem_size) {
  if (!p) return;
  const auto n = static_cast<int32_t>(size / static_cast<unsigned int>(elem_size));
  // Checked before freed subtracts, since the unsigned counter would wrap below zero. Releasing 40
  // bytes of 8-byte elements needs at least 5 in use.
  w_assert_at(n <= static_cast<int32_t>(_elem_in_use), "w_factory", 172);
  freed(size, elem_size);
  _array_dealloc(p, size, elem_size);
}

void* w_factory_t::global_alloc(unsigned int size) {
  void* p = std::malloc(size);
  // Counts blocks, not elements: an array of 5 from the heap adds 1 here, while array_alloc adds 5
  // to _elem_in_use.
  if (p) _global_elem_in_use++;
  return p;
}

void w_factory_t::global_free(void* p) {
  if (!p) return;
  _global_elem_in_use--;
  std::free(p);
}

// Cell numbers match those of the global row. w_fastnew_t calls this first and then adds cells 10
// to 15.
void w_factory_t::vtable_collect(vtable_info_t& t) const {
  t.set_string(0, _typname);
  t.set_int(1, static_cast<int>(_elem_sz));
  t.set_uint(2, preamble_overhead);
  t.set_uint(3, _elem_in_use);
  t.set_uint(4, _high_water);
  t.set_uint(5, _global_elem_in_use);
  t.set_uint(6, _news);
  t.set_uint(7, _dels);
  t.set_uint(8, _array_news);
  t.set_uint(9, _array_dels);
}

void w_factory_t::global_vtable_collect(vtable_info_t& t) {
  unsigned int bytes, allocations, high_water;
  w_ormel_alloc_stats(bytes, allocations, high_water);
  t.set_string(0, "global");
  t.set_uint(1, 0);
  t.set_uint(2, 0);
  t.set_uint(3, allocations);
  t.set_uint(4, high_water);
  t.set_uint(5, allocations);
  for (int i = 6; i <= 9; i++) t.set_uint(i, 0);
  t.set_string(10, "global");
  t.set_uint(11, 0);
  t.set_uint(15, bytes);
}

int w_factory_t::collect(vtable_info_array_t& v) {
  // The count includes the global row, so two live factories ask for three rows.
  if (v.init(_factory_list_count, stats_cells) != 0) return -1;
  vtable_func<w_factory_t> fill(v);
  fill.call(global_vtable_collect);
  if (_factory_list) {
    w_list_i<w_factory_t> i(*_factory_list);
    while (w_factory_t* f = i.next()) fill(*f);
  }
  return 0;
}

int w_factory_t::collect_histogram(vtable_info_array_t& v) {
  if (v.init(_factory_list_count, stats_cells) != 0) return -1;
  if (!_factory_list) return 0;
  // One histogram serves all factories in turn; reset clears it but keeps buckets already grown.
  histogram h;
  int row = 0;
  w_list_i<w_factory_t> i(*_factory_list);
  while (w_factory_t* f = i.next()) {
    if (!h.reset(f->_typname, 100)) return -1;
    w_list_i<preamble> r(*f->_records);
    while (preamble* p = r.next()) {
      if (!h.count(w_id2int(p->_thread_id))) return -1;
    }
    if (h.counts() == 0) continue;
    for (int32_t b = 0; b < h.buckets(); b++) {
      if (h[b] == 0) continue;
      // Rows are made per non-empty bucket, not per factory, so a factory used by several threads
      // can need more than init set aside. The table must grow before the row is written.
      if (row == v.size() && v.realloc() != 0) return -1;
      v[row].set_string(0, h.name());
      // The index is reported less one: bucket 5 appears as 4, and bucket 0 as -1.
      v[row].set_int(1, b - 1);
      v[row].set_uint(2, h[b]);
      v.filled();
      row++;
    }
  }
  return 0;
}

bool w_factory_t::histogram::reset(const char* name, int32_t min_buckets) {
  _name = name;
  _ncounts = 0;
  if (_nbuckets < min_buckets) {
    delete[] _buckets;
    _buckets = new (std::nothrow) uint32_t[min_buckets]();
    // On failure the size becomes 0 along with the null pointer, so the two still agree for count
    // and the destructor.
    _nbuckets = _buckets ? min_buckets : 0;
    return _buckets != nullptr;
  }
  std::memset(_buckets, 0, sizeof(uint32_t) * static_cast<size_t>(_nbuckets));
  return true;
}

bool w_factory_t::histogram::count(uint32_t index) {
  // Starting from 100 buckets, index 350 takes two rounds: 200, then 400. A failed round returns
  // with the old buckets and counts intact.
  while (index >= static_cast<uint32_t>(_nbuckets)) {
    // Beyond this size, doubling would overflow the signed 32-bit count.
    if (_nbuckets > INT32_MAX / 2) return false;
    const int32_t grown = _nbuckets ? _nbuckets * 2 : 1;
    auto* b = new (std::nothrow) uint32_t[grown]();
    if (!b) return false;
    if (_nbuckets) std::memcpy(b, _buckets, sizeof(uint32_t) * static_cast<size_t>(_nbuckets));
    delete[] _buckets;
    _buckets = b;
    _nbuckets = grown;
  }
  _buckets[index]++;
  _ncounts++;
  return true;
}

void w_factory_t::histogram::vtable_collect(vtable_info_t&) const {
  w_base_t::assert_failed("w_factory", 89);
}

w_fastnew_t::w_fastnew_t(unsigned long elem_sz, unsigned long elem_per_chunk, const char* typname,
                         int line, const char* file)
    : w_factory_t(elem_sz, typname, line, file),
      _elem_per_chunk(static_cast<uint32_t>(elem_per_chunk)) {
  // _grow takes the first element of a new chunk without checking that there is one, and also
  // divides by this number, so it must not be 0.
  w_assert(_elem_per_chunk > 0);
}

w_fastnew_t::~w_fastnew_t() {
  if (elem_in_use() != 0) {
    std::fprintf(stderr, "w_fastnew: %s:%d: Memory leak ... %d element(s) in use!\n", file(),
                 line(), static_cast<int>(elem_in_use()));
  }
  // Chunks go back to the heap even when elements are still in use, so pointers to those elements
  // dangle afterwards. Blocks taken through global_alloc are not on this list and are not freed
  // here.
  void* chunk = _chunk_list;
  while (chunk) {
    // The link lies inside the chunk, so it is read before the chunk is freed.
    void* next = *static_cast<void**>(chunk);
    W_FASTNEW_UNPOISON(chunk, kChunkHeader + stride() * _elem_per_chunk);
    std::free(chunk);
    chunk = next;
  }
}

bool w_fastnew_t::_grow() {
  const size_t s = stride();
  // Keeps header plus elements from wrapping around size_t, which would yield a block too small
  // for the elements threaded through it.
  if (s > (SIZE_MAX - kChunkHeader) / _elem_per_chunk) return false;
  auto* chunk = static_cast<char*>(std::malloc(kChunkHeader + s * _elem_per_chunk));
  if (!chunk) return false;
  *reinterpret_cast<void**>(chunk) = _chunk_list;
  _chunk_list = chunk;
  _chunks++;
  char* elem = chunk + kChunkHeader;
  // Each element's first word points to the next: with a stride of 24, the element at offset 0
  // links to 24, that to 48, and the last holds null. That word stays unpoisoned because the list
  // is read through it.
  for (uint32_t i = 0; i < _elem_per_chunk; i++, elem += s) {
    *reinterpret_cast<void**>(elem) = i + 1 < _elem_per_chunk ? elem + s : nullptr;
    W_FASTNEW_POISON(elem + sizeof(void*), s - sizeof(void*));
  }
  // Overwrites the list head, so _grow may run only when the free list is empty, as _alloc makes
  // sure; otherwise the remaining free elements would be lost.
  _next_free = chunk + kChunkHeader;
  return true;
}

uint32_t w_fastnew_t::free_count() const {
  uint32_t n = 0;
  for (void* p = _next_free; p; p = *static_cast<void**>(p)) n++;
  return n;
}

void w_fastnew_t::_check() const {
  const size_t s = stride();
  uint32_t chunks = 0;
  for (void* c = _chunk_list; c; c = *static_cast<void**>(c)) chunks++;
  w_assert(chunks == _chunks);
  uint64_t free_elems = 0;
  for (void* p = _next_free; p; p = *static_cast<void**>(p)) {
    // The limit also ends the walk if the list has become a loop. The increment sits inside the
    // assertion, so the count depends on w_assert evaluating its condition.
    w_assert(++free_elems <= uint64_t{_chunks} * _elem_per_chunk);
    bool placed = false;
    // Every free element is looked up in the chunks one by one, so the cost grows with free
    // elements times chunks.
    for (void* c = _chunk_list; c && !placed; c = *static_cast<void**>(c)) {
      const char* first = static_cast<const char*>(c) + kChunkHeader;
      const char* e = static_cast<const char*>(p);
      // An element must start on a multiple of the stride: with 24, offsets 0 and 48 pass and 30
      // fails.
      placed =
          e >= first && e < first + s * _elem_per_chunk && static_cast<size_t>(e - first) % s == 0;
    }
    w_assert(placed);
  }
}

void w_fastnew_t::vtable_collect(vtable_info_t& t) const {
  w_factory_t::vtable_collect(t);
  t.set_string(10, "fast");
  t.set_uint(11, sizeof(w_fastnew_t));
  // Counted on the free list: elements handed out of chunks cannot be told
  // from the counters alone once odd sizes or arrays have gone to the heap.
  t.set_uint(12, free_count());
  t.set_uint(13, _chunks);
  // Uses the requested element size plus the overhead of 1, not the stride: 100 elements of 20
  // bytes give 2100.
  t.set_uint(14, _elem_per_chunk * (elem_sz() + preamble_overhead));
  t.set_uint(15, elem_in_use() * elem_sz());
}
