// The sort stream: filling the in-memory buffer, writing sorted runs into a
// temporary record file, merging runs in passes and reading them back in
// order through a loser tree. Run ends are counted in memory, never marked
// by a record, so no data record can end a run early.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/lgrec.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "sort/sort.h"

namespace {

// The in-memory sort: iterative quicksort with the smaller side first and
// an explicit stack of 30 ranges, leaving ranges of 10 or fewer to one
// final insertion pass. The pivot comes from one process-wide generator.
// Atomic because a run may be sorted on a thread of its own. Sorts one at
// a time draw the pivots the generator gives in turn; two at once may draw
// the same ones, which changes only the order of equal keys.
std::atomic<uint32_t> pivot_seed{1};

template <typename T, typename Less>
void QuickSort(T* a, int n, Less less) {
  constexpr int small = 10;
  constexpr int depth = 30;
  if (n > small) {
    uint32_t seed = pivot_seed.load(std::memory_order_relaxed);
    struct range {
      int lo, hi;
    } stack[depth];
    int top = 0;
    int lo = 0, hi = n - 1;
    for (;;) {
      seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const T pivot = a[lo + static_cast<int>(seed % static_cast<uint32_t>(hi - lo))];
      int i = lo, j = hi;
      while (i <= j) {
        while (less(a[i], pivot)) ++i;
        while (less(pivot, a[j])) --j;
        if (i <= j) {
          if (i < j) std::swap(a[i], a[j]);
          ++i;
          --j;
        }
      }
      // [lo, j] and [i, hi]; the larger waits on the stack.
      range left{lo, j}, right{i, hi};
      range& big = (j - lo > hi - i) ? left : right;
      range& sm = (j - lo > hi - i) ? right : left;
      if (big.hi - big.lo + 1 > small) {
        if (top == depth) {
          std::fprintf(stderr, "QuickSort: stack too small\n");
          W_FATAL(fcOUTOFMEMORY);
        }
        stack[top++] = big;
      }
      if (sm.hi - sm.lo + 1 > small) {
        lo = sm.lo;
        hi = sm.hi;
      } else if (top > 0) {
        lo = stack[--top].lo;
        hi = stack[top].hi;
      } else {
        break;
      }
    }
    pivot_seed.store(seed, std::memory_order_relaxed);
  }
  for (int i = 1; i < n; ++i) {
    if (!less(a[i], a[i - 1])) continue;
    T t = a[i];
    int j = i;
    do {
      a[j] = a[j - 1];
    } while (--j > 0 && less(t, a[j - 1]));
    a[j] = t;
  }
}

}  // namespace

namespace {
constexpr size_t huge_page = size_t{2} << 20;
}  // namespace

void* sort_buffer_alloc(size_t bytes) {
  if (bytes < huge_page) return ::operator new(bytes);
  // One huge page more than asked, trimmed so that the block starts on a
  // huge page boundary; the tail beyond the rounded size is trimmed too.
  const size_t len = (bytes + huge_page - 1) & ~(huge_page - 1);
  void* m =
      ::mmap(nullptr, len + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t base = reinterpret_cast<uintptr_t>(m);
  const uintptr_t start = (base + huge_page - 1) & ~(huge_page - 1);
  if (start > base) ::munmap(m, start - base);
  const size_t tail = base + len + huge_page - (start + len);
  if (tail) ::munmap(reinterpret_cast<void*>(start + len), tail);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block works the same.
  (void)::madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void sort_buffer_free(void* p, size_t bytes) {
  if (bytes < huge_page) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, (bytes + huge_page - 1) & ~(huge_page - 1));
}

namespace {

// sort_keys without adding to the order's count: the comparisons made.
uint64_t sort_keys_counting(sort_key_t* keys, int n, const sort_entry_t* entries,
                            const sort_order_t& order) {
  uint64_t count = 0;
  if (order.prefix_decides()) {
    QuickSort(keys, n, [&count](const sort_key_t& x, const sort_key_t& y) {
      ++count;
      return x.prefix < y.prefix;
    });
  } else {
    QuickSort(keys, n, [&order, &count, entries](const sort_key_t& x, const sort_key_t& y) {
      ++count;
      if (x.prefix != y.prefix) return x.prefix < y.prefix;
      return order.compare_uncounted(entries[x.entry], entries[y.entry]) < 0;
    });
  }
  return count;
}

}  // namespace

void sort_keys(sort_key_t* keys, int n, const sort_entry_t* entries, const sort_order_t& order) {
  order.add_count(sort_keys_counting(keys, n, entries, order));
}

// ---- run_sorter_t

run_sorter_t::~run_sorter_t() {
  if (!_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> g(_mutex);
    _stop = true;
  }
  _wanted.notify_one();
  _thread.join();
}

bool run_sorter_t::start(sort_key_t* keys, int n, const sort_entry_t* entries,
                         const sort_order_t& order, run_fill_t* fill) {
  w_assert(!_pending);
  if (!_thread.joinable()) {
    try {
      _thread = std::thread([this] { _run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  _done.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> g(_mutex);
    _job = job_t{keys, n, entries, &order, fill};
    _has_job = true;
  }
  _wanted.notify_one();
  _pending = true;
  return true;
}

uint64_t run_sorter_t::wait() {
  if (!_pending) return 0;
  // A run sorts in well under the time its successor takes to gather: the
  // wait is short when there is one at all.
  while (_pending && !_done.load(std::memory_order_acquire)) {
    sthread_t::yield();
    __builtin_ia32_pause();
  }
  // Another thread of the transaction may have ended the stream, and taken
  // the result, while this one yielded.
  if (!_pending) return 0;
  _pending = false;
  return _count;
}

void run_sorter_t::_run() {
  for (;;) {
    job_t job;
    {
      std::unique_lock<std::mutex> g(_mutex);
      _wanted.wait(g, [this] { return _has_job || _stop; });
      if (_stop) return;
      job = _job;
      _has_job = false;
    }
    // The order's universe, as on the stream's thread.
    sort_universe_scope universe(&job.order->universe());
    _count = sort_keys_counting(job.keys, job.n, job.entries, *job.order);
    if (job.fill) job.fill->fill(job.keys, job.n, job.entries);
    _done.store(true, std::memory_order_release);
  }
}

namespace {

// Before the i-th of n records of a in the order of keys k is copied: in
// key order the records lie scattered over the run's input pages (a large
// run spans much of the pool), so the ones a few places on start coming
// in now, and no copy waits for its own cache and TLB misses.
inline void fetch_ahead(const sort_key_t* k, int i, int n, const sort_entry_t* a) {
  constexpr int ahead = 8;
  if (i + 2 * ahead < n) __builtin_prefetch(&a[k[i + 2 * ahead].entry]);
  if (i + ahead < n) {
    const sort_rec_t& f = a[k[i + ahead].entry].rec;
    __builtin_prefetch(f.area);
    __builtin_prefetch(f.body);
    __builtin_prefetch(f.body + f.body_len - 1);
  }
}

}  // namespace

void run_fill_t::fill(const sort_key_t* k, int n, const sort_entry_t* a) {
  // The records are first read once in input order, page by page, which
  // streams them into this thread's cache far faster than the key order
  // below can bring them in (measured: the copying took about half as
  // long after it).
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const sort_rec_t& r = a[i].rec;
    for (uint32_t off = 0; off < r.body_len; off += 64) sum += r.body[off];
    if (r.body_len) sum += r.body[r.body_len - 1];
    if (r.area_len) sum += r.area[0];
  }
  asm volatile("" : : "r"(sum));
  kept = 0;
  duplicates = 0;
  bytes = 0;
  used = 0;
  overflow = false;
  const int npages = static_cast<int>(pages.size());
  int p = 0;
  const sort_rec_t* last = nullptr;
  for (int i = 0; i < n; ++i) {
    fetch_ahead(k, i, n, a);
    const sort_rec_t& r = a[k[i].entry].rec;
    if (unique && last && sort_order_t::duplicate_rec(r, *last)) {
      ++duplicates;
      continue;
    }
    rectag_t tag;
    tag.hdr_len = r.area_len;
    tag.flags = t_small;
    tag.body_len = r.body_len;
    int slot = 0;
    while (p < npages && !file_p::append_small_unlogged(*pages[p], tag, cvec_t(r.area, r.area_len),
                                                        cvec_t(r.body, r.body_len), slot)) {
      ++p;
    }
    if (p == npages) {
      overflow = true;
      return;
    }
    if (kept == 0) {
      first_page = p;
      first_slot = slot;
    }
    ++kept;
    bytes += r.area_len + r.body_len;
    last = &r;
  }
  used = kept ? p + 1 : 0;
}

// ---- sort_write_pacer

sort_write_pacer::sort_write_pacer() {
  const uint32_t frames = static_cast<uint32_t>(bf_m::npages());
  _batch = frames / 8 > 8 ? frames / 8 : 8;
  _start = frames / 2;
}

sort_write_pacer& sort_write_pacer::operator=(sort_write_pacer&& o) {
  // The writes of the file this pacer served end before it serves another.
  if (_io) (void)_io->drain().is_error();
  _last = o._last;
  _pages = o._pages;
  _batch = o._batch;
  _start = o._start;
  _done = std::move(o._done);
  _next = o._next;
  _io = std::move(o._io);
  return *this;
}

sort_write_pacer::~sort_write_pacer() = default;  // _io drains

w_rc_t sort_write_pacer::appended(const stid_t&, const rid_t& rid, file_p&) {
  if (rid.pid == _last) return RCOK;
  // The sort has left _last for good: it only appends.
  if (_last) _done.push_back(_last);
  _last = rid.pid;
  if (++_pages <= _start) return RCOK;
  return _hand_on();
}

w_rc_t sort_write_pacer::_hand_on() {
  if (!_io) _io = std::make_unique<bf_io_client_t>();
  W_DO(_io->take_error());
  const size_t n = _done.size();
  while (_next < n) {
    // The run of consecutive pages from _next, one request's at most.
    constexpr size_t most = bf_io_client_t::max_write_pages;
    size_t end = _next + 1;
    while (end < n && end - _next < most && _done[end].vol() == _done[end - 1].vol() &&
           _done[end].page == _done[end - 1].page + 1) {
      ++end;
    }
    // A short run at the end may still grow with the page being filled.
    if (end == n && end - _next < most) break;
    // Wait for room only when more than the first half pool waits: that
    // one goes out while the sort goes on.
    const bool wait = n - _next > std::max(_batch, _start);
    if (!_io->write_behind(_done[_next], static_cast<int>(end - _next), wait)) break;
    _next = end;
  }
  if (_next > 4096 && _next * 2 > n) {
    _done.erase(_done.begin(), _done.begin() + static_cast<ptrdiff_t>(_next));
    _next = 0;
  }
  return RCOK;
}

w_rc_t sort_write_pacer::finish() {
  _done.clear();
  _next = 0;
  if (!_io) return RCOK;
  return _io->drain();
}

// ---- release_run_page

void release_run_page(file_p& page, bool spent, bool only_clean) {
  if (!spent || !page.is_fixed()) {
    page.unfix();
    return;
  }
  // Read only: the free-space histogram has nothing to learn from the fix.
  const page_s* p = &page.persistent_part();
  page.clear_page_p();
  bf_m::unfix_or_discard(p, only_clean);
}

w_rc_t copy_out_large_obj(const record_t& r, uint8_t* buf, uint32_t start, uint32_t count,
                          const file_p& page) {
  w_assert(!r.is_small());
  smthread_stats_t& st = smthread_t::running_stats();
  while (count > 0) {
    uint32_t first_byte = 0;
    const lpid_t pid = r.pid_containing(start, first_byte, page);
    if (!pid) return RC(eBADSTART);
    lgdata_p data;
    W_DO(data.fix(pid, LATCH_SH));
    ++st.page_fixes;
    const uint32_t in_page = start - first_byte;
    uint32_t n = rec_sizes::lg_page_data - in_page;
    if (n > r.body_size() - start) n = r.body_size() - start;
    if (n > count) n = count;
    std::memcpy(buf, data.data_addr() + in_page, n);
    ++st.memcpy_cnt;
    st.memcpy_bytes += n;
    buf += n;
    start += n;
    count -= n;
  }
  return RCOK;
}

// ---- page_walk_t

void page_walk_t::init(const lpid_t& first, const lpid_t& last, int depth, int ahead) {
  (void)_io.drain().is_error();  // reads have no error to tell
  _first = _n = _head = 0;
  _pending = first;
  _have_pending = true;
  _last = last;
  _depth = std::clamp(depth, 1, max_depth);
  // Depth 1: nothing is read ahead.
  _ahead = _depth == 1 ? 0 : std::clamp(ahead, 0, max_ahead);
}

w_rc_t page_walk_t::next(lpid_t& pid, bool& end) {
  if (_n == 0 || _head == _at(0).count) W_DO(_refill());
  const batch_t& cur = _at(0);
  end = _n == 0 || _head == cur.count;
  if (!end) {
    pid = cur.pages[_head++];
  } else if (_io.outstanding() > 0) {
    (void)_io.wait_all().is_error();  // reads have no error to tell
  }
  return RCOK;
}

w_rc_t page_walk_t::_find(batch_t& b) {
  b.count = 0;
  b.asked = false;
  if (!_have_pending) return RCOK;
  _have_pending = false;
  lpid_t p = _pending;
  for (;;) {
    b.pages[b.count++] = p;
    if (p == _last) break;
    bool eof = false;
    W_DO(file_m::next_page(p, eof));
    if (eof) break;
    // The walk goes on from p with the next run: a run of pages ends where
    // the depth is reached or the next page does not follow on disk, so
    // that the walk's reads keep to whole extents.
    if (b.count == _depth || p.page != b.pages[b.count - 1].page + 1) {
      _pending = p;
      _have_pending = true;
      break;
    }
  }
  return RCOK;
}

w_rc_t page_walk_t::_refill() {
  _head = 0;
  if (_n > 0) {
    _first = (_first + 1) % (max_ahead + 1);
    --_n;
  }
  if (_n == 0) {
    W_DO(_find(_at(0)));
    if (_at(0).count == 0) return RCOK;
    _n = 1;
  }
  batch_t& cur = _at(0);
  // Not started yet: read it now rather than wait behind other requests.
  if (cur.asked && _io.claim_read(cur.pages[0])) cur.asked = false;
  // The first run, one the walk could not ask for ahead, or pages of one
  // read ahead that the pool has let go meanwhile: read now. Pages cached
  // or being read are passed over.
  if (cur.count > 1) bf_m::read_ahead(cur.pages[0], cur.count);
  // Ask for the runs after it, first those found but refused before.
  for (int i = 1; i <= _ahead; ++i) {
    if (i == _n) {
      if (!_have_pending) break;
      W_DO(_find(_at(i)));
      if (_at(i).count == 0) break;
      ++_n;
    }
    batch_t& b = _at(i);
    if (b.asked) continue;
    // A run the pool holds already (its ends tell) costs the service a
    // request for nothing: what it lacks is read when its turn comes.
    if (bf_m::has_frame(b.pages[0]) && bf_m::has_frame(b.pages[b.count - 1])) continue;
    // With the client's requests all under way, the run is read when its
    // turn comes, as the first is.
    if (!(b.asked = _io.read_ahead(b.pages[0], b.count))) break;
  }
  return RCOK;
}

// ---- run_scan_t

w_rc_t run_scan_t::init(const rid_t& first, uint32_t count, const lpid_t& last, int depth,
                        const sort_order_t& order, sort_entry_t* cur, uint32_t own_large) {
  _order = &order;
  _own_large = own_large;
  _cur = cur;
  _left = count;
  _eof = count == 0;
  _first_page = true;
  if (_eof) return RCOK;
  // The scan's share of the pool holds two runs of half the depth: one
  // being read, the next read in the background meanwhile. In a pool of
  // fewer than 256 frames (as for the input's walk) pages read in the
  // background are too often taken again before they are wanted: the scan
  // reads its runs whole and alone.
  if (depth >= 4 && bf_m::npages() >= 256) {
    _walk.init(first.pid, last, (depth + 1) / 2, 1);
  } else {
    _walk.init(first.pid, last, depth, 0);
  }
  lpid_t pid;
  bool end = false;
  W_DO(_walk.next(pid, end));
  if (end) return RC(fcINTERNAL);  // the walk starts with first's page
  W_DO(_page.fix(pid, LATCH_SH));
  ++smthread_t::running_stats().page_fixes;
  _nslots = _page.nslots();
  _slot = first.slot;
  return _load();
}

namespace {

// The store a large record's descriptor names.
uint32_t large_store_of(const record_t& r) {
  if (r.large_impl() == 0) return w_be::load32(r.body());  // page runs: store first
  return lg_tag_indirect_s::load(r.body()).store;
}

}  // namespace

w_rc_t run_scan_t::_load() {
  record_t r;
  // Slots of our own run file, written and counted by this stream.
  W_COERCE(_page.get_rec_in_use(_slot, r));
  sort_rec_t& rec = _cur->rec;
  rec.area = r.hdr();
  rec.area_len = r.hdr_size();
  rec.full_len = r.body_size();
  rec.body = r.body();
  rec.flags = r.flags();
  if (r.is_small()) {
    rec.body_len = static_cast<uint16_t>(rec.full_len);
  } else if (large_store_of(r) == _own_large) {
    std::vector<uint8_t>& b = _bodies[_which ^= 1];
    b.resize(std::max<uint32_t>(rec.full_len, 1));
    W_DO(copy_out_large_obj(r, b.data(), 0, rec.full_len, _page));
    rec.body = b.data();
    rec.body_len = static_cast<uint16_t>(rec.full_len);
    rec.flags = t_small;
  } else {
    rec.body_len = large_descriptor_len(r.flags());
  }
  _cur->prefix = _order->prefix(rec);
  // The merge comes back to this run only after records of the other runs:
  // start bringing in what the next visit reads: the slot entry after the
  // next one and the next record, whose slot entry the visit before
  // brought in (the slot count is kept, so the page header is not read). Only an address is formed;
  // an invalid slot's is never read.
  const uint8_t* bytes = _page.persistent_part().bytes();
  __builtin_prefetch(bytes + page_s::slot_pos(std::min(_slot + 2, _nslots)));
  const int next = _slot + 1;
  if (next < _nslots && _page.persistent_part().slot_offset(next) >= 0) {
    const uint8_t* t = _page.tuple_addr(next);
    const int len = _page.tuple_size(next);
    for (int off = 0; off < len; off += 64) __builtin_prefetch(t + off);
    __builtin_prefetch(t + len - 1);
  }
  return RCOK;
}

int run_scan_t::_next_slot_in_use(int slot) const {
  const page_s& p = _page.persistent_part();
  for (int s = slot + 1; s < _nslots; ++s) {
    if (p.slot_offset(s) >= 0) return s;
  }
  return 0;
}

w_rc_t run_scan_t::next(bool& eof, file_p& held, bool& held_spent) {
  if (_eof || --_left == 0) {
    // The page stays fixed: the record returned last is still compared.
    _eof = eof = true;
    return RCOK;
  }
  eof = false;
  int s = _next_slot_in_use(_slot);
  if (s == 0) {
    lpid_t pid;
    bool end = false;
    W_DO(_walk.next(pid, end));
    // The run's count says more records follow.
    if (end) return RC(fcINTERNAL);
    // A page left in the middle of a run belongs to this run alone (runs
    // are written one after the other) and is never read again.
    release_run_page(held, held_spent);
    held = _page;
    held_spent = !_first_page;
    _first_page = false;
    W_DO(_page.fix(pid, LATCH_SH));
    ++smthread_t::running_stats().page_fixes;
    _nslots = _page.nslots();
    s = _next_slot_in_use(0);
    if (s == 0) return RC(fcINTERNAL);
  }
  _slot = s;
  return _load();
}

// ---- sort_stream_i

sort_stream_i::sort_stream_i() : xct_dependent_t(xct()) {}

sort_stream_i::sort_stream_i(const key_info_t& k, const sort_parm_t& p, uint32_t est)
    : xct_dependent_t(xct()) {
  _key = k;
  _parm = p;
  _prepare(est ? est : (k.rec_len_estimate ? k.rec_len_estimate : 20), 19);
}

sort_stream_i::~sort_stream_i() {
  // The sorter first: it may be filling pages of the run file.
  _clear_buffer();
  _close_scans();
  _out_page.unfix();
  _destroy_run_file(false);
}

void sort_stream_i::init(const key_info_t& k, const sort_parm_t& p, uint32_t est) {
  _clear_buffer();
  _close_scans();
  _out_page.unfix();
  _destroy_run_file(true);
  _key = k;
  _parm = p;
  _sorted = _ended = _file_mode = _once = _background = _reading = _finish_wanted = false;
  _all_small = true;
  _empty = true;
  _runs.clear();
  _passes = 0;
  _prepare(est ? est : 20, 15);
}

void sort_stream_i::_prepare(uint32_t r, uint32_t rounding) {
  if (_parm.run_size < 3) _parm.run_size = 3;
  _capacity = (8108 / (((r + rounding) & ~3u) + 4)) * _parm.run_size;
  _cmp = get_cmp_func(_key.type, _parm.ascending);
  _serial_len = _parm.keep_logical_id ? 4 : 0;
  _order.init(_key, _parm.ascending, _parm.unique, _file_mode, _serial_len);
}

void sort_stream_i::set_file_sort_once(smlevel_3::sm_store_property_t prop,
                                       const serial_t& serial) {
  _file_mode = true;
  _once = true;
  _once_prop = prop;
  _once_serial = serial;
}

void sort_stream_i::_clear_buffer() {
  // A run still being sorted is dropped with the buffers.
  if (_sorter.pending()) _order.add_count(_sorter.wait());
  _drop_fill_pages();
  _sorting_entries.clear();
  _sorting_chunks.reset();
  _entries.clear();
  _chunks.reset();
}

w_rc_t sort_stream_i::put(const cvec_t& key, const cvec_t& elem) {
  w_assert(!_file_mode);
  if (_entries.size() >= _capacity) W_DO(flush_run());
  if (_entries.capacity() < _capacity) _entries.reserve(_capacity);
  if (_empty) _order.init(_key, _parm.ascending, _parm.unique, false, 0);
  const uint32_t klen = key.size();
  const uint32_t elen = elem.size();
  w_assert(klen >= _order.min_area());
  uint32_t space = 0;
  if (klen > rec_sizes::max_hdr ||
      file_p::choose_rec_implementation(klen, elen, space) != t_small) {
    return RC(eRECWONTFIT);
  }
  uint8_t* mem = _chunks.alloc(klen + elen);
  key.copy_to(mem, klen);
  elem.copy_to(mem + klen, elen);
  sort_entry_t e;
  e.rec.area = mem;
  e.rec.area_len = static_cast<uint16_t>(klen);
  e.rec.body = mem + klen;
  e.rec.body_len = static_cast<uint16_t>(elen);
  e.rec.full_len = elen;
  e.prefix = _order.prefix(e.rec);
  _entries.push_back(e);
  _empty = false;
  return RCOK;
}

w_rc_t sort_stream_i::file_put(const cvec_t& key_area, const void* body, uint32_t body_len,
                               uint32_t hdr_len, const rectag_t* tag) {
  w_assert(_file_mode);
  // A run filled in the background is taken as soon as it is done: its
  // pages are not kept latched while the caller gathers (a checkpoint may
  // want them).
  if (_filling && _sorter.done()) W_DO(finish_run());
  const uint32_t alen = key_area.size();
  if (alen > rec_sizes::max_hdr || body_len > rec_sizes::max_small) return RC(eBADLENGTH);
  (void)hdr_len;
  if (_empty) _order.init(_key, _parm.ascending, _parm.unique, true, _serial_len);
  if (_entries.capacity() < _capacity) _entries.reserve(_capacity);
  uint8_t* mem = _chunks.alloc(alen);
  key_area.copy_to(mem, alen);
  sort_entry_t e;
  e.rec.area = mem;
  e.rec.area_len = static_cast<uint16_t>(alen);
  e.rec.body = static_cast<const uint8_t*>(body);
  e.rec.body_len = static_cast<uint16_t>(body_len);
  const bool small = !tag || (tag->flags & t_small);
  e.rec.full_len = small ? body_len : tag->body_len;
  e.rec.flags = small ? uint16_t{t_small} : tag->flags;
  e.prefix = _order.prefix(e.rec);
  _entries.push_back(e);
  _empty = false;
  // A full buffer is written only now, with this record in it: its body or
  // key bytes may lie in memory the caller took from alloc, which writing
  // the run frees.
  if (_entries.size() >= _capacity) {
    if (_once) {
      _capacity *= 2;
    } else {
      W_DO(flush_run());
    }
  }
  return RCOK;
}

w_rc_t sort_stream_i::_write_rec(const sort_rec_t& r, const serial_t& serial, uint32_t skip,
                                 smthread_stats_t& st, rid_t& rid) {
  const cvec_t hdr(r.area + skip, r.area_len - skip);
  const cvec_t data(r.body, r.body_len);
  // A large record goes as its descriptor, small. A small one whose key
  // area leaves it too long for a page is made large here, in the run
  // file's own large store, and copied back when its run is read; never
  // the result itself (single-run mode), whose large store a file sort
  // replaces, and which drops the key again.
  uint32_t space = 0;
  const bool made_large = file_p::choose_rec_implementation(static_cast<uint32_t>(hdr.size()),
                                                            r.body_len, space) != t_small;
  if (made_large && (_once || r.body_len < r.full_len || !(r.flags & t_small))) {
    return RC(fcINTERNAL);
  }
  if (made_large || r.body_len < r.full_len || !(r.flags & t_small)) _all_small = false;
  // The run file is this stream's own, locked EX when it was made.
  W_DO(file_m::append_rec_to_own_file(_run_file, _out_page, r.body_len, hdr, data, serial, _sd,
                                      rid));
  W_DO(_pacer.appended(_run_file, rid, _out_page));
  ++st.recs_created;
  ++st.tmpfile_cnt;
  st.tmpfile_bytes += r.area_len - skip + r.body_len;
  if (r.body_len < r.full_len || !(r.flags & t_small)) {
    // A large record's descriptor: its pages are shared, not copied.
    if (r.body_len != large_descriptor_len(r.flags)) W_FATAL(fcINTERNAL);
    _out_page.unfix();
    W_DO(file_m::update_rectag(rid, r.full_len, r.flags & (t_large_0 | t_large_1 | t_large_2)));
  }
  return RCOK;
}

void sort_stream_i::set_background_sort() {
  w_assert(_file_mode && !_once);
  _background = _order_is_pure();
}

bool sort_stream_i::_order_is_pure() const {
  // Comparisons of these kinds read nothing of the thread (kt_f8's counts
  // copies in the thread's statistics; a spatial key's may cost much).
  switch (_key.type) {
    case sortorder::kt_i1:
    case sortorder::kt_u1:
    case sortorder::kt_i2:
    case sortorder::kt_u2:
    case sortorder::kt_i4:
    case sortorder::kt_u4:
    case sortorder::kt_i8:
    case sortorder::kt_u8:
    case sortorder::kt_f4:
    case sortorder::kt_b:
      return true;
    default:
      return false;
  }
}

w_rc_t sort_stream_i::finish_run() {
  if (!_sorter.pending()) return RCOK;
  _order.add_count(_sorter.wait());
  const w_rc_t rc = _filling ? _take_fill()
                             : _write_run(_sorting_entries.data(), _sorting_keys.data(),
                                          static_cast<int>(_sorting_entries.size()));
  _sorting_entries.clear();
  _sorting_chunks.reset();
  _out_page.unfix();
  return rc;
}

w_rc_t sort_stream_i::flush_run() {
  W_DO(finish_run());
  if (_entries.empty()) return RCOK;
  if (_run_file == stid_t::null) {
    W_DO(_create_run_file(_once ? _once_prop : smlevel_3::t_temporary,
                          _once ? _once_serial : serial_t::null));
    _runs_large = _sd.large_stid().store;
  }
  TARV_FAIL_POINT("sort_run_write");
  const sort_entry_t* a = _entries.data();
  const int n = static_cast<int>(_entries.size());
  if (_keys.capacity() < _entries.size()) _keys.reserve(_entries.capacity());
  _keys.resize(_entries.size());
  sort_key_t* k = _keys.data();
  for (int i = 0; i < n; ++i) k[i] = sort_key_t{a[i].prefix, static_cast<uint32_t>(i)};
  if (_background) {
    bool fill = false;
    W_DO(_prepare_fill(a, n, fill));
    // The buffer changes places with the one written last (empty now) and
    // is sorted, and laid into its pages, while the caller gathers the
    // next run.
    std::swap(_entries, _sorting_entries);
    std::swap(_keys, _sorting_keys);
    _chunks.swap(_sorting_chunks);
    if (_sorter.start(_sorting_keys.data(), n, _sorting_entries.data(), _order,
                      fill ? &_fill : nullptr)) {
      _filling = fill;
      return RCOK;
    }
    // No thread for it: sorted and written now.
    _drop_fill_pages();
    _background = false;
    std::swap(_entries, _sorting_entries);
    std::swap(_keys, _sorting_keys);
    _chunks.swap(_sorting_chunks);
  }
  {
    sort_universe_scope universe(&_order.universe());
    sort_keys(k, n, a, _order);
  }
  const w_rc_t rc = _write_run(a, k, n);
  _entries.clear();
  _chunks.reset();
  // The caller gathers the next run's input now, which may take long: the
  // run page is not kept latched meanwhile (a checkpoint may want it).
  _out_page.unfix();
  return rc;
}

w_rc_t sort_stream_i::_write_run(const sort_entry_t* a, sort_key_t* k, int n) {
  // Nothing left: the stream was ended while its run was being sorted.
  if (n == 0) return RCOK;
  smthread_stats_t& st = smthread_t::running_stats();
  if (!_file_mode && _key.length == 0 && _key.type != sortorder::kt_b) {
    _key.length = a[k[0].entry].rec.area_len;
  }
  if (_parm.unique) {
    int kept = 1;
    for (int i = 1; i < n; ++i) {
      if (sort_order_t::duplicate_rec(a[k[i].entry].rec, a[k[kept - 1].entry].rec)) {
        ++st.duplicates;
      } else {
        k[kept++] = k[i];
      }
    }
    n = kept;
  }
  st.keycmp_cnt += static_cast<uint32_t>(_order.take_count());
  run_t run{rid_t(), 0, lpid_t()};
  for (int i = 0; i < n; ++i) {
    fetch_ahead(k, i, n, a);
    const sort_rec_t& r = a[k[i].entry].rec;
    serial_t serial;
    uint32_t skip = 0;
    if (_once) {
      // The result itself: the header without the key and serial.
      const uint32_t klen = _key.type == sortorder::kt_b && _key.length == 0 ? 0 : _key.length;
      skip = _key.derived ? r.area_len : klen + _serial_len;
      if (_serial_len) serial = serial_t(serial_t_data{w_be::load32(r.area + klen)});
    }
    rid_t rid;
    W_DO(_write_rec(r, serial, skip, st, rid));
    if (_once && serial != serial_t::null) {
      W_DO(smlevel_4::lid->_associate(_parm.lvid, serial, lid_m::lid_entry_t(shrid_t(rid)), false));
    }
    if (i == 0) run.first = rid;
    run.last = rid.pid;
    ++run.count;
  }
  if (run.count) _runs.push_back(run);
  // The single run is the result: the caller takes the file over, with no
  // write of it under way, and hears of a failed one here.
  if (_once) W_DO(_pacer.finish());
  return RCOK;
}

w_rc_t sort_stream_i::_prepare_fill(const sort_entry_t* a, int n, bool& fill) {
  fill = false;
  // Small records alone, as they come: a large one's descriptor needs its
  // tag mended after the append, a record too long for a page made large.
  uint64_t total = 0;
  uint32_t most = 0;
  for (int i = 0; i < n; ++i) {
    const sort_rec_t& r = a[i].rec;
    uint32_t space = 0;
    if (!(r.flags & t_small) || r.body_len < r.full_len || r.area_len > rec_sizes::max_hdr ||
        file_p::choose_rec_implementation(r.area_len, r.body_len, space) != t_small) {
      return RCOK;
    }
    const uint32_t need = file_p::small_unlogged_need(r.area_len, r.body_len);
    total += need;
    most = std::max(most, need);
  }
  _out_page.unfix();
  _fill_pages.resize(2);
  // The pages are taken ahead, a few more than the run may need: on a
  // volume too full for them the run is written as ever, on the pages
  // taken so far first.
  const auto take = [&](const file_p& after, file_p& page, bool& full) {
    const w_rc_t rc = file_m::own_page_for_append(_run_file, _sd, after, page);
    full = rc.err_num() == eOUTOFSPACE;
    if (full) _drop_fill_pages();
    return full ? RCOK : rc;
  };
  bool full = false;
  // The page the run starts on, and an empty one after it: how much an
  // empty page takes.
  W_DO(take(file_p(), _fill_pages[0], full));
  if (full) return RCOK;
  W_DO(take(_fill_pages[0], _fill_pages[1], full));
  if (full) return RCOK;
  const int room = page_p::unlogged_room(_fill_pages[1].persistent_part());
  // Each empty page but the last is left only for a record it cannot take:
  // it holds more than room - most bytes.
  const uint64_t per_page = room >= static_cast<int>(most) ? room - most + 1 : 0;
  const uint64_t empties = per_page ? total / per_page + 1 : 0;
  // Two runs' input pages stay fixed meanwhile (see set_background_sort);
  // a quarter of the pool is left to the rest.
  const uint64_t frames = static_cast<uint64_t>(bf_m::npages());
  const uint64_t inputs = 2 * static_cast<uint64_t>(_parm.run_size);
  if (per_page == 0 || empties > inputs + 2 || empties + 1 + inputs > frames - frames / 4) {
    _drop_fill_pages();
    return RCOK;
  }
  while (_fill_pages.size() < empties + 1) {
    _fill_pages.emplace_back();
    W_DO(take(_fill_pages[_fill_pages.size() - 2], _fill_pages.back(), full));
    if (full) return RCOK;
  }
  _fill.pages.clear();
  for (file_p& p : _fill_pages) _fill.pages.push_back(&p.persistent_part());
  _fill.unique = _parm.unique;
  fill = true;
  return RCOK;
}

w_rc_t sort_stream_i::_take_fill() {
  _filling = false;
  smthread_stats_t& st = smthread_t::running_stats();
  st.keycmp_cnt += static_cast<uint32_t>(_order.take_count());
  st.duplicates += _fill.duplicates;
  st.recs_created += _fill.kept;
  st.tmpfile_cnt += _fill.kept;
  st.tmpfile_bytes += _fill.bytes;
  st.fm_search_pages += _fill.kept;
  st.fm_search_hit += _fill.kept;
  if (_fill.overflow) {
    _drop_fill_pages();
    return RC(fcINTERNAL);
  }
  if (_fill.kept == 0) {
    _drop_fill_pages();
    return RCOK;
  }
  const int used = _fill.used;
  _runs.push_back(
      run_t{rid_t(_fill_pages[_fill.first_page].pid(), static_cast<int16_t>(_fill.first_slot)),
            static_cast<uint32_t>(_fill.kept), _fill_pages[used - 1].pid()});
  _sd.set_last_pid(_fill_pages[used - 1].pid().page);
  std::vector<lpid_t> pids;
  pids.reserve(used);
  for (int i = 0; i < used; ++i) pids.push_back(_fill_pages[i].pid());
  // Unfixed before the writer hears of them: it does not wait for a latch.
  // The empty pages left over wait for the next run.
  _drop_fill_pages();
  for (const lpid_t& pid : pids) W_DO(_pacer.appended(_run_file, rid_t(pid, 1), _out_page));
  return RCOK;
}

void sort_stream_i::_drop_fill_pages() {
  _filling = false;
  _fill.pages.clear();
  _fill_pages.clear();
}

stid_t sort_stream_i::give_up_result() {
  _out_page.unfix();
  // flush_run has drained the writer of the single run.
  (void)_pacer.finish().is_error();
  _sd.invalidate();
  const stid_t f = _run_file;
  _run_file = stid_t();
  return f;
}

uint32_t sort_stream_i::fan_in(const sort_parm_t& p) {
  if (p.fan_in >= 2) return p.fan_in;
  // One page per run scan, half the pool left to everything else.
  const uint32_t frames = static_cast<uint32_t>(bf_m::npages());
  uint32_t f = frames / 2;
  if (f < p.run_size) f = p.run_size;
  if (f < 3) f = 3;
  return f > 0xFFFF ? 0xFFFF : f;
}

int sort_stream_i::read_ahead_depth(uint32_t frames, uint32_t runs) {
  if (runs == 0) return 1;
  return static_cast<int>(std::clamp<uint32_t>(frames / 4 / runs, 1, page_walk_t::max_depth));
}

uint32_t sort_stream_i::memory_run_size(uint64_t input_pages) {
  constexpr uint64_t cache_run = 128;
  const uint64_t fan = fan_in(sort_parm_t{});
  uint64_t pages = std::max(cache_run, (input_pages + fan - 1) / fan);
  pages = std::min<uint64_t>(pages, static_cast<uint64_t>(bf_m::npages()) / 2);
  return static_cast<uint32_t>(std::clamp<uint64_t>(pages, 3, 0xFFFF));
}

w_rc_t sort_stream_i::_create_run_file(smlevel_3::sm_store_property_t prop,
                                       const serial_t& serial) {
  // The last file's writes end first (a merge pass destroys that file).
  W_DO(_pacer.finish());
  W_DO(os_m::_create_file(_parm.vol, _run_file, prop, serial, 0));
  ++smthread_t::running_stats().files_created;
  _pacer = sort_write_pacer();  // counts the pages of this file alone
  // Nobody else can reach the new file: its store lock covers its records.
  W_DO(smlevel_0::lm->lock(lockid_t(_run_file), EX, t_long, WAIT_SPECIFIED_BY_XCT));
  sdesc_t* sd = nullptr;
  // The file was made just now in this transaction.
  W_COERCE(smlevel_3::dir->access(stpgid_t(_run_file), sd, IX, false));
  _sd.invalidate();
  _sd = *sd;
  return RCOK;
}

void sort_stream_i::_destroy_run_file(bool coerce) {
  if (_run_file == stid_t::null) return;
  // No write of the file may be under way when it goes; the file's pages
  // no longer matter, so neither does a failed write.
  (void)_pacer.finish().is_error();
  _sd.invalidate();  // a store is destroyed only without copies of its descriptor
  if (coerce) {
    W_COERCE(os_m::_destroy_file(_run_file));
  } else if (xct()) {
    (void)os_m::_destroy_file(_run_file);
  }
  _run_file = stid_t();
}

void sort_stream_i::finish() {
  // Another thread of the transaction, while the merge into a file waits:
  // the merge stops and finishes the stream.
  if (_merging) {
    _finish_wanted = true;
    return;
  }
  if (_sorter.pending()) _order.add_count(_sorter.wait());
  _drop_fill_pages();
  smthread_t::running_stats().keycmp_cnt += static_cast<uint32_t>(_order.take_count());
  _close_scans();
  _out_page.unfix();
  (void)_pacer.finish().is_error();
  _sd.invalidate();
  if (_run_file != stid_t::null && xct()) W_COERCE(os_m::_destroy_file(_run_file));
  _run_file = stid_t();
  _runs.clear();
  _clear_buffer();
  _ended = true;
}

void sort_stream_i::xct_state_changed(xct_state_t, xct_state_t new_state) {
  if (new_state == xct_aborting || new_state == xct_committing) finish();
}

// ---- Merging and reading

void sort_stream_i::_close_scans() {
  while (_nscans > 0) _scans[--_nscans].~run_scan_t();
  if (_scans) sort_buffer_free(_scans, _scans_bytes);
  _scans = nullptr;
  release_run_page(_held, _held_spent);
  _held_spent = false;
  _tree.clear();
  _active = 0;
  _have_last = false;
  _advance = false;
}

w_rc_t sort_stream_i::_open_scans(const run_t* runs, uint32_t n) {
  _close_scans();
  _tree.reset(n);
  const int depth = read_ahead_depth(static_cast<uint32_t>(bf_m::npages()), n);
  static_assert(alignof(run_scan_t) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  _scans_bytes = n * sizeof(run_scan_t);
  _scans = static_cast<run_scan_t*>(sort_buffer_alloc(_scans_bytes));
  for (uint32_t i = 0; i < n; ++i) {
    run_scan_t* scan = new (&_scans[i]) run_scan_t();
    ++_nscans;
    W_DO(scan->init(runs[i].first, runs[i].count, runs[i].last, depth, _order, &_tree.head(i),
                    _runs_large));
    if (scan->is_eof()) _tree.end(i);
  }
  _active = n;
  _order.add_count(_tree.build(_order));
  return RCOK;
}

w_rc_t sort_stream_i::_next_rec(sort_rec_t& r, bool& eof) {
  for (;;) {
    if (_advance) {
      _advance = false;
      const int32_t w = _tree.winner();
      bool end = false;
      W_DO(_scans[w].next(end, _held, _held_spent));
      if (end) {
        --_active;
        _tree.end(static_cast<uint32_t>(w));
      }
      _order.add_count(_tree.climb(_order));
    }
    if (_tree.done()) {
      eof = true;
      return RCOK;
    }
    const int32_t w = _tree.winner();
    r = _tree.head(w).rec;
    // The winner's scan steps next, once the caller has used r.
    _scans[w].prefetch();
    _advance = true;
    if (_parm.unique && _have_last && sort_order_t::duplicate_rec(r, _last)) {
      // The skipped copy stays readable while the next is compared with it.
      _last = r;
      ++smthread_t::running_stats().duplicates;
      continue;
    }
    _last = r;
    _have_last = true;
    eof = false;
    return RCOK;
  }
}

// ---- loser_tree_t

void loser_tree_t::reset(uint32_t n) {
  uint32_t size = 1;
  while (size < n) size *= 2;
  _tree.assign(size, -1);
  // Sized once: callers keep pointers to the heads. A leaf beyond the last
  // run is an ended run from the start.
  _heads.assign(size, sort_entry_t{~uint64_t{0}, sort_rec_t{}});
  _rank.resize(size);
  for (uint32_t i = 0; i < size; ++i) _rank[i] = i < n ? i : i | ended_rank;
}

void loser_tree_t::clear() {
  _tree.clear();
  _heads.clear();
  _rank.clear();
}

uint64_t loser_tree_t::build(const sort_order_t& order) {
  const uint32_t size = static_cast<uint32_t>(_tree.size());
  // Bottom up: winners of each level climb, losers stay.
  std::vector<int32_t> win(2 * size, -1);
  for (uint32_t i = 0; i < size; ++i) win[size + i] = static_cast<int32_t>(i);
  for (uint32_t k = size - 1; k >= 1; --k) {
    const int32_t l = win[2 * k], r = win[2 * k + 1];
    const uint64_t pl = _heads[l].prefix, pr = _heads[r].prefix;
    if (pr != pl ? pr < pl : _tie_beats(r, l, order)) {
      win[k] = r;
      _tree[k] = l;
    } else {
      win[k] = l;
      _tree[k] = r;
    }
  }
  _tree[0] = win[1];
  return size - 1;
}

uint64_t loser_tree_t::climb(const sort_order_t& order) {
  const uint32_t size = static_cast<uint32_t>(_tree.size());
  const int32_t w = _tree[0];
  // Which of the two goes on up is decided by a select, not a branch, as
  // it is as likely one way as the other.
  int32_t* tree = _tree.data();
  const sort_entry_t* heads = _heads.data();
  int32_t cand = w;
  uint64_t pc = heads[cand].prefix;
  uint64_t climbed = 0;
  for (uint32_t node = (static_cast<uint32_t>(w) + size) / 2; node >= 1; node /= 2) {
    const int32_t t = tree[node];
    const uint64_t pt = heads[t].prefix;
    const bool b = pt != pc ? pt < pc : _tie_beats(t, cand, order);
    const uint64_t m = uint64_t{0} - static_cast<uint64_t>(b);
    const uint32_t m32 = static_cast<uint32_t>(m);
    tree[node] = static_cast<int32_t>((static_cast<uint32_t>(cand) & m32) |
                                      (static_cast<uint32_t>(t) & ~m32));
    cand = static_cast<int32_t>((static_cast<uint32_t>(t) & m32) |
                                (static_cast<uint32_t>(cand) & ~m32));
    pc = (pt & m) | (pc & ~m);
    ++climbed;
  }
  tree[0] = cand;
  return climbed;
}

w_rc_t sort_stream_i::_merge_group(const run_t* runs, uint32_t n, run_t& out) {
  W_DO(_open_scans(runs, n));
  smthread_stats_t& st = smthread_t::running_stats();
  out = run_t{rid_t(), 0, lpid_t()};
  for (;;) {
    sort_rec_t r;
    bool eof = false;
    W_DO(_next_rec(r, eof));
    if (eof) break;
    rid_t rid;
    W_DO(_write_rec(r, serial_t::null, 0, st, rid));
    if (out.count++ == 0) out.first = rid;
    out.last = rid.pid;
  }
  _close_scans();
  return RCOK;
}

w_rc_t sort_stream_i::_merge() {
  smthread_stats_t& st = smthread_t::running_stats();
  if (_runs.size() < 2) return RCOK;
  st.runs = static_cast<uint32_t>(_runs.size());
  const uint32_t fan = fan_in(_parm);
  while (_runs.size() > fan) {
    const stid_t old_file = _run_file;
    _out_page.unfix();
    _sd.invalidate();
    W_DO(_create_run_file(smlevel_3::t_temporary, serial_t::null));
    std::vector<run_t> merged;
    for (size_t i = 0; i < _runs.size(); i += fan) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(fan, _runs.size() - i));
      run_t out;
      W_DO(_merge_group(&_runs[i], n, out));
      if (out.count) merged.push_back(out);
    }
    _out_page.unfix();
    W_DO(os_m::_destroy_file(old_file));
    _runs = std::move(merged);
    _runs_large = _sd.large_stid().store;
    ++_passes;
  }
  return RCOK;
}

w_rc_t sort_stream_i::_prepare_reading() {
  if (_sorted) return RCOK;
  W_DO(flush_run());
  W_DO(finish_run());
  _entries = sort_entry_buffer();
  _keys = sort_key_buffer();
  _sorting_entries = sort_entry_buffer();
  _sorting_keys = sort_key_buffer();
  _out_page.unfix();
  W_DO(_merge());
  _sorted = true;
  return RCOK;
}

w_rc_t sort_stream_i::file_get_next(vec_t& hdr, vec_t& body, uint32_t& full_len, bool& eof) {
  if (_ended) {
    eof = true;
    return RCOK;
  }
  sort_universe_scope universe(&_order.universe());
  if (!_reading) {
    W_DO(_prepare_reading());
    W_DO(_open_scans(_runs.data(), static_cast<uint32_t>(_runs.size())));
    _reading = true;
  }
  sort_rec_t r;
  const w_rc_t rc = _next_rec(r, eof);
  // The comparisons reach the thread's statistics now and then, and when
  // the reading ends.
  if (rc.is_error() || eof || _order.pending_count() >= (uint64_t{1} << 20)) {
    smthread_t::running_stats().keycmp_cnt += static_cast<uint32_t>(_order.take_count());
  }
  W_DO(rc);
  if (eof) {
    // A failed write of the last file reaches the caller.
    W_DO(_pacer.finish());
    finish();
    return RCOK;
  }
  hdr.put(r.area, r.area_len);
  body.put(r.body, r.body_len);
  full_len = r.full_len;
  return RCOK;
}

w_rc_t sort_stream_i::get_next(vec_t& key, vec_t& elem, bool& eof) {
  uint32_t full_len = 0;
  return file_get_next(key, elem, full_len, eof);
}
