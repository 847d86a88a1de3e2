// The first-generation external sort: key descriptions (key_info_t,
// sort_parm_t, sort_keys_t), the comparison, key-deriving and key-encoding
// callbacks, and the sort stream sort_stream_i that forms sorted runs in a
// temporary record file and merges them while the caller reads. os_m's
// sort_file (sort_file.cpp) and the index bulk loads sit on top of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/sm_base.h"
#include "btree/lexify.h"
#include "buffer/bf_io_service.h"
#include "file/dir.h"
#include "file/file.h"
#include "lid_t.h"
#include "nbox.h"
#include "vec_t.h"
#include "w_rc.h"
#include "xct/xct.h"

struct smthread_stats_t;

// Where a record's key lies, found per record by a key-locating callback.
struct key_location_t {
  uint32_t offset = 0;
  uint32_t length = 0;
};

using key_cookie_t = void*;

// Negative when key1 sorts before key2, 0 when equal, positive after.
// Integer and float keys are stored big-endian and compared by value.
using CF = int (*)(uint32_t len1, const void* key1, uint32_t len2, const void* key2);
// Locates the key of a record; body is null when the body is not in memory.
using GKIF = w_rc_t (*)(const rid_t& rid, const void* body, uint32_t body_len, key_cookie_t cookie,
                        key_location_t& loc);
// Derives a sort key from the located bytes into out (the caller's buffer).
using DKF = w_rc_t (*)(const rid_t& rid, const void* key, uint32_t key_len, key_cookie_t cookie,
                       void* out, uint32_t& out_len);
// Writes the order-preserving encoding of a key (key_len bytes) into out.
using LKF = w_rc_t (*)(const void* key, uint32_t key_len, void* out);

// One sort key of the single-key sorts (the stream and the file sort).
struct key_info_t {
  enum dummy_t { t_char = 2, t_int = 5, t_float = 9, t_string = 11, t_spatial = 12 };
  enum where_t { t_hdr = 0, t_body = 1 };

  sortorder::keytype type = sortorder::kt_i4;
  nbox_t universe{4};  // Hilbert values of spatial keys are taken within it
  bool derived = false;
  where_t where = t_body;
  uint32_t offset = 0;
  uint32_t length = 4;  // 0 only for kt_b
  uint32_t rec_len_estimate = 0;
};

// How a single-key sort runs.
struct sort_parm_t {
  uint16_t run_size = 10;  // pages per run; values below 3 are raised to 3
  // Runs merged at once. 0: as many as the buffer pool can hold, one page
  // per run with half the pool left to the rest of the system, and never
  // fewer than run_size; a fixed fan-in of 10 would cost a pass over the
  // data for every factor of 10 in the run count.
  uint16_t fan_in = 0;
  vid_t vol;
  serial_t logical_id;
  bool unique = false;
  bool ascending = true;
  bool destructive = false;
  bool keep_logical_id = false;  // only with destructive
  lvid_t lvid;
  smlevel_3::sm_store_property_t property = smlevel_3::t_regular;
};

// Several keys in significance order, each with its own location and
// callbacks; the description of the second-generation sort.
class sort_keys_t {
 public:
  struct key_meta_t {
    CF cmp = nullptr;
    GKIF gkey = nullptr;
    DKF dkey = nullptr;
    key_cookie_t cookie = nullptr;
    uint8_t mask = 0;
  };
  enum flag_t : uint8_t {
    t_fixed = 1,
    t_aligned = 2,
    t_lexico = 4,
    t_nullable = 8,
    t_derived = 16,
    t_hdr = 64,
  };

  explicit sort_keys_t(int n);
  // Copies keys and their descriptors; the sort-wide settings start at
  // their defaults.
  sort_keys_t(const sort_keys_t& other);
  sort_keys_t& operator=(const sort_keys_t&) = delete;
  ~sort_keys_t() = default;

  // 0 on success, 1 when refused (key i > 0 of a description for an index).
  int set_location_fixed(int i, uint32_t offset, uint32_t length, bool aligned, bool lexico,
                         bool nullable, bool in_hdr, GKIF gkey, CF cmp, bool derived, DKF dkey,
                         key_cookie_t cookie);
  int set_mask(int i, bool fixed, bool aligned, bool lexico, bool nullable, bool in_hdr, GKIF gkey,
               CF cmp, bool derived, DKF dkey, key_cookie_t cookie);
  // Leaves keep_orig, deep_copy and for-index set even when it refuses.
  int set_for_index(LKF f);
  int set_for_file(bool deep_copy, bool keep_orig);
  int set_keep_orig(bool v);
  int set_ascending(bool v) { return _ascending = v, 0; }
  int set_unique(bool v) { return _unique = v, 0; }
  int set_null_unique(bool v) { return _null_unique = v, 0; }
  int set_deep_copy(bool v) { return _deep_copy = v, 0; }

  int nkeys() const { return _nkeys; }
  int capacity() const { return _spaces; }
  bool is_for_index() const { return _for_index; }
  LKF lexify() const { return _lexify; }
  bool ascending() const { return _ascending; }
  bool unique() const { return _unique; }
  bool null_unique() const { return _null_unique; }
  bool deep_copy() const { return _deep_copy; }
  bool keep_orig() const { return _keep_orig; }

  uint32_t offset(int i) const { return _locs[i].offset; }
  uint32_t length(int i) const { return _locs[i].length; }
  key_location_t& get_location(int i) { return _locs[i]; }
  CF keycmp(int i) const { return _meta[i].cmp; }
  GKIF keyinfo(int i) const { return _meta[i].gkey; }
  DKF derive(int i) const { return _meta[i].dkey; }
  key_cookie_t cookie(int i) const { return _meta[i].cookie; }
  bool is_fixed(int i) const { return _meta[i].mask & t_fixed; }
  bool is_aligned(int i) const { return _meta[i].mask & t_aligned; }
  bool is_lexico(int i) const { return _meta[i].mask & t_lexico; }
  bool is_nullable(int i) const { return _meta[i].mask & t_nullable; }
  bool is_derived(int i) const { return _meta[i].mask & t_derived; }
  bool in_hdr(int i) const { return _meta[i].mask & t_hdr; }

  // The comparison family. Integers and floats are read big-endian.
  static int int1_cmp(uint32_t, const void*, uint32_t, const void*);
  static int uint1_cmp(uint32_t, const void*, uint32_t, const void*);
  static int int2_cmp(uint32_t, const void*, uint32_t, const void*);
  static int uint2_cmp(uint32_t, const void*, uint32_t, const void*);
  static int int4_cmp(uint32_t, const void*, uint32_t, const void*);
  static int uint4_cmp(uint32_t, const void*, uint32_t, const void*);
  static int int8_cmp(uint32_t, const void*, uint32_t, const void*);
  static int uint8_cmp(uint32_t, const void*, uint32_t, const void*);
  // Not-a-number sorts after every number and equal to any other NaN, so
  // the order stays a strict weak order.
  static int f4_cmp(uint32_t, const void*, uint32_t, const void*);
  static int f8_cmp(uint32_t, const void*, uint32_t, const void*);
  static int string_cmp(uint32_t, const void*, uint32_t, const void*);

  // Callbacks of the second-generation sort.
  static w_rc_t noGKIF(const rid_t&, const void*, uint32_t, key_cookie_t, key_location_t&);
  static w_rc_t noDKF(const rid_t&, const void*, uint32_t, key_cookie_t, void*, uint32_t&);
  static w_rc_t noLKF(const void*, uint32_t, void*);
  static w_rc_t originalLKF(const void*, uint32_t, void*);
  static w_rc_t stringGKIF(const rid_t& rid, const void* body, uint32_t body_len,
                           key_cookie_t cookie, key_location_t& loc);
  // The Hilbert value (4 bytes, most significant first) of the box in the
  // key within the universe that cookie points to (an nbox_t).
  static w_rc_t hilbert(const rid_t& rid, const void* key, uint32_t key_len, key_cookie_t cookie,
                        void* out, uint32_t& out_len);
  // Order-preserving encodings of big-endian stored keys.
  static w_rc_t i1_lex(const void*, uint32_t, void*);
  static w_rc_t u1_lex(const void*, uint32_t, void*);
  static w_rc_t i2_lex(const void*, uint32_t, void*);
  static w_rc_t u2_lex(const void*, uint32_t, void*);
  static w_rc_t i4_lex(const void*, uint32_t, void*);
  static w_rc_t u4_lex(const void*, uint32_t, void*);
  static w_rc_t i8_lex(const void*, uint32_t, void*);
  static w_rc_t u8_lex(const void*, uint32_t, void*);
  static w_rc_t f4_lex(const void*, uint32_t, void*);
  static w_rc_t f8_lex(const void*, uint32_t, void*);

 private:
  void _grow(int i);
  int _set(int i, uint8_t mask, GKIF gkey, CF cmp, DKF dkey, key_cookie_t cookie);

  int _nkeys = 0;
  int _spaces = 0;
  std::unique_ptr<key_location_t[]> _locs;
  std::unique_ptr<key_meta_t[]> _meta;
  bool _for_index = false;
  bool _unique = false;
  bool _null_unique = false;
  bool _ascending = true;
  bool _deep_copy = false;
  bool _keep_orig = false;
  LKF _lexify = noLKF;
};

// Descending members: the ascending member's result for (key2, key1).
int _int1_rcmp(uint32_t, const void*, uint32_t, const void*);
int _uint1_rcmp(uint32_t, const void*, uint32_t, const void*);
int _int2_rcmp(uint32_t, const void*, uint32_t, const void*);
int _uint2_rcmp(uint32_t, const void*, uint32_t, const void*);
int _int4_rcmp(uint32_t, const void*, uint32_t, const void*);
int _uint4_rcmp(uint32_t, const void*, uint32_t, const void*);
int _int8_rcmp(uint32_t, const void*, uint32_t, const void*);
int _uint8_rcmp(uint32_t, const void*, uint32_t, const void*);
int _float_rcmp(uint32_t, const void*, uint32_t, const void*);
int _double_rcmp(uint32_t, const void*, uint32_t, const void*);
int _string_rcmp(uint32_t, const void*, uint32_t, const void*);
// Hilbert order of the boxes' centres within the universe installed for
// the running thread's sort (sort_universe_scope).
int _spatial_cmp(uint32_t, const void*, uint32_t, const void*);
int _spatial_rcmp(uint32_t, const void*, uint32_t, const void*);

// Installs the universe of the spatial comparisons made by the calling
// thread for as long as it lives; each sort compares with its own.
class sort_universe_scope {
 public:
  explicit sort_universe_scope(const nbox_t* universe);
  ~sort_universe_scope();
  sort_universe_scope(const sort_universe_scope&) = delete;
  sort_universe_scope& operator=(const sort_universe_scope&) = delete;

 private:
  const nbox_t* _saved;
};

// Blocks owned by a stream, freed together when a run has been written.
class chunk_mgr_t {
 public:
  chunk_mgr_t() = default;
  ~chunk_mgr_t() { reset(); }
  chunk_mgr_t(const chunk_mgr_t&) = delete;
  chunk_mgr_t& operator=(const chunk_mgr_t&) = delete;

  // n bytes, valid until reset; small requests share larger blocks.
  uint8_t* alloc(uint32_t n);
  void reset();
  void swap(chunk_mgr_t& o) {
    std::swap(_head, o._head);
    std::swap(_free, o._free);
    std::swap(_left, o._left);
  }

 private:
  struct s_chunk {
    uint8_t* data;
    s_chunk* next;
  };
  static constexpr uint32_t block_size = 64 * 1024;
  s_chunk* _head = nullptr;
  uint8_t* _free = nullptr;  // unused tail of the head block
  uint32_t _left = 0;
};

// A record as the sort sees it, in memory or on a run page: its key area
// (the run record's header), its body as held in memory (a small body or a
// large record's descriptor) and the full body length.
struct sort_rec_t {
  const uint8_t* area = nullptr;
  const uint8_t* body = nullptr;
  uint32_t full_len = 0;
  uint16_t area_len = 0;
  uint16_t body_len = 0;
  uint16_t flags = t_small;  // the record's form, kept for large records
};

// Bytes of a large record's descriptor as held in its page, by its form.
inline uint16_t large_descriptor_len(uint16_t flags) {
  return (flags & t_large_0) ? rec_sizes::lg_chunks_sz : rec_sizes::lg_indirect_sz;
}

// One entry of the in-memory buffer: the record and a prefix of its key
// encoded so that unsigned order is the sort's order.
struct sort_entry_t {
  uint64_t prefix;
  sort_rec_t rec;
};

// Memory of a sort's entry buffer. Blocks of 2 MB and more get a mapping of
// their own with huge pages asked for: a large run's buffer is filled once,
// front to back, and fresh memory faulted in 4 KB at a time costs more than
// the filling (several times more in a virtual machine). Smaller blocks come
// from the heap.
void* sort_buffer_alloc(size_t bytes);
void sort_buffer_free(void* p, size_t bytes);

template <typename T>
struct sort_buffer_allocator {
  using value_type = T;
  sort_buffer_allocator() = default;
  template <typename U>
  explicit sort_buffer_allocator(const sort_buffer_allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(sort_buffer_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { sort_buffer_free(p, n * sizeof(T)); }
  bool operator==(const sort_buffer_allocator&) const { return true; }
};

using sort_entry_buffer = std::vector<sort_entry_t, sort_buffer_allocator<sort_entry_t>>;

// The order of a stream: by key through the stream's comparison function
// and, when duplicates are dropped, then by the whole record's bytes, so
// identical records are always next to each other.
class sort_order_t {
 public:
  void init(const key_info_t& key, bool ascending, bool unique, bool file_mode,
            uint32_t serial_len);
  // The key's bytes within a record's key area.
  void key_of(const sort_rec_t& r, const uint8_t*& key, uint32_t& len) const {
    if (_whole_area) {
      key = r.area + _key_off;
      len = r.area_len - _key_off;
    } else {
      key = r.area;
      len = _key_len;
    }
  }
  uint64_t prefix(const sort_rec_t& r) const;
  int compare(const sort_rec_t& a, const sort_rec_t& b) const;
  int compare(const sort_entry_t& a, const sort_entry_t& b) const {
    ++_cmp_count;
    return compare_uncounted(a, b);
  }
  int compare_uncounted(const sort_entry_t& a, const sort_entry_t& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return prefix_decides() ? 0 : _compare(a.rec, b.rec);
  }
  // Entries are ordered by their prefixes alone.
  bool prefix_decides() const { return _prefix_decides && !_unique; }
  void add_count(uint64_t n) const { _cmp_count += n; }
  // Header lengths, full lengths, header bytes and in-memory bodies equal.
  static bool duplicate_rec(const sort_rec_t& a, const sort_rec_t& b);
  // Least key length a record's key area must hold.
  uint32_t min_area() const { return _whole_area ? _key_off : _key_len; }
  bool unique() const { return _unique; }
  CF cmp() const { return _cmp; }
  const nbox_t& universe() const { return _universe; }
  uint64_t pending_count() const { return _cmp_count; }
  // Comparisons made so far; the caller adds them to the statistics.
  uint64_t take_count() const {
    const uint64_t n = _cmp_count;
    _cmp_count = 0;
    return n;
  }

 private:
  int _compare(const sort_rec_t& a, const sort_rec_t& b) const;

  CF _cmp = nullptr;
  sortorder::keytype _type = sortorder::kt_i4;
  nbox_t _universe{4};
  bool _ascending = true;
  bool _unique = false;
  bool _whole_area = false;  // the key runs to the end of the key area
  bool _prefix_decides = false;
  uint32_t _key_off = 0;
  uint32_t _key_len = 0;
  mutable uint64_t _cmp_count = 0;
};

// What the in-memory sort moves: an entry's key prefix and the entry's
// place in the buffer, a third of the entry's bytes.
struct sort_key_t {
  uint64_t prefix;
  uint32_t entry;
};
using sort_key_buffer = std::vector<sort_key_t, sort_buffer_allocator<sort_key_t>>;

// The stream's in-memory sort (quicksort over ranges of more than 10
// entries, then one insertion pass): puts keys[0..n) in the order of the
// entries they name.
void sort_keys(sort_key_t* keys, int n, const sort_entry_t* entries, const sort_order_t& order);

// A loser tree over the current records of up to n runs: the winner, the
// record that sorts first, is known at once, and once its run has moved on
// one climb finds the next. Leaf i holds run i's record and its key prefix
// (the heads, side by side, so that a climb mostly compares prefixes in one
// array). A run that has ended, and a leaf no run has, holds the highest
// prefix and a rank above every live run's: most climbs decide on prefixes
// alone, and a tie goes to the lower run.
class loser_tree_t {
 public:
  // Room for n runs, none of them ended; their heads are filled in next.
  void reset(uint32_t n);
  void clear();
  sort_entry_t& head(uint32_t i) { return _heads[i]; }
  // Run i has no record left.
  void end(uint32_t i) {
    _heads[i].prefix = ~uint64_t{0};
    _rank[i] |= ended_rank;
  }
  // With every head filled in or ended: the first winner. Returns the
  // comparisons, one at each node, whether or not an ended run took part.
  uint64_t build(const sort_order_t& order);
  // After the winner's head has changed (or ended): the next winner.
  // Returns the comparisons.
  uint64_t climb(const sort_order_t& order);
  int32_t winner() const { return _tree[0]; }
  // Every run has ended (or there were none).
  bool done() const { return _tree.empty() || (_rank[_tree[0]] & ended_rank); }

 private:
  static constexpr uint32_t ended_rank = 0x80000000u;
  bool _tie_beats(int32_t a, int32_t c, const sort_order_t& order) const {
    if ((_rank[a] | _rank[c]) & ended_rank) return _rank[a] < _rank[c];
    if (order.prefix_decides()) return a < c;
    const int r = order.compare_uncounted(_heads[a], _heads[c]);
    return r < 0 || (r == 0 && a < c);
  }

  std::vector<int32_t> _tree;  // the loser at each node; [0] the winner
  std::vector<sort_entry_t> _heads;
  std::vector<uint32_t> _rank;  // a run's number; ended_rank added once it ends
};

// Lays a sorted run's records, in key order, into pages of a temporary
// run file, dropping duplicates when unique: work for a thread that fixes
// nothing. The thread that fixed the pages (EX) hands over their images,
// the one being filled first, then empty ones, enough for the run.
struct run_fill_t {
  std::vector<page_s*> pages;
  bool unique = false;
  // What fill did.
  int kept = 0;  // records laid
  uint32_t duplicates = 0;
  uint64_t bytes = 0;  // their header and body bytes
  int first_page = 0;  // where the first went
  int first_slot = 0;
  int used = 0;           // pages used, from the first on
  bool overflow = false;  // the pages did not hold the run

  // The records of a in the order of keys k; each is small, its key area
  // its header.
  void fill(const sort_key_t* k, int n, const sort_entry_t* a);
};

// Sorts a run's keys (sort_keys) on a thread of its own while the stream's
// thread goes on gathering the next run, and may lay the sorted run into
// its pages (run_fill_t). One run at a time; the thread starts with the
// first and ends with the sorter.
class run_sorter_t {
 public:
  run_sorter_t() = default;
  ~run_sorter_t();
  run_sorter_t(const run_sorter_t&) = delete;
  run_sorter_t& operator=(const run_sorter_t&) = delete;

  // Whether the thread runs; false when it could not be started.
  bool start(sort_key_t* keys, int n, const sort_entry_t* entries, const sort_order_t& order,
             run_fill_t* fill = nullptr);
  // Whether a sort was started and not yet waited for.
  bool pending() const { return _pending; }
  // Whether the sort started last has finished (wait returns at once).
  bool done() const { return _pending && _done.load(std::memory_order_acquire); }
  // Waits for the sort started last, letting the other threads of the
  // process run meanwhile; the comparisons it made.
  uint64_t wait();

 private:
  void _run();

  std::thread _thread;
  std::mutex _mutex;
  std::condition_variable _wanted;
  struct job_t {
    sort_key_t* keys = nullptr;
    int n = 0;
    const sort_entry_t* entries = nullptr;
    const sort_order_t* order = nullptr;
    run_fill_t* fill = nullptr;
  } _job;
  bool _has_job = false;  // under _mutex
  bool _stop = false;     // under _mutex
  std::atomic<bool> _done{false};
  uint64_t _count = 0;  // the comparisons of the last job, set before _done
  bool _pending = false;
};

// Writes out the pages of a file the sort fills, behind the sort: once the
// file has outgrown half the pool, each page the sort has left for the next
// one goes to the background writer (bf_io_client_t), in runs of up to
// eight extents' consecutive pages, while the sort goes on. The sort dirties
// pages far faster than anything cleans them; unwritten, the pool would
// soon be mostly its dirty pages, and each replacement would sweep the
// whole pool for a clean victim before settling for a dirty one and
// writing that one alone. A smaller file may be destroyed before its pages
// need writing. The page being filled is never handed on, so that the
// writer (which latches SH without waiting) never meets the sort's EX
// latch. When more than half the pool (the pages the file had when the
// first were handed on) waits for the writer, the sort waits for room:
// dirty pages do not pile up.
class sort_write_pacer {
 public:
  sort_write_pacer();
  sort_write_pacer(sort_write_pacer&&) = default;
  // Drains the writes under way first.
  sort_write_pacer& operator=(sort_write_pacer&& o);
  ~sort_write_pacer();
  // After record rid was appended to file: counts its page when it is new
  // and hands finished pages to the writer. Returns a failed write.
  w_rc_t appended(const stid_t& file, const rid_t& rid, file_p& out);
  // Drops the writes still queued, waits for those under way and returns
  // the first that failed; the pages not written stay dirty in the pool.
  // Before the file is destroyed or its transaction ends.
  w_rc_t finish();

 private:
  // Hands runs of finished pages to the writer, but for a last short run a
  // page following it may still join.
  w_rc_t _hand_on();

  lpid_t _last;
  uint32_t _pages = 0;  // pages of the file so far
  uint32_t _batch;      // finished pages that may wait for the writer
  uint32_t _start;      // pages before the first is written
  // Finished pages in file order, from _next on not yet handed on.
  std::vector<lpid_t> _done;
  size_t _next = 0;
  std::unique_ptr<bf_io_client_t> _io;  // made with the first write
};

class run_scan_t;

// Unfixes a page the sort has read; when spent (the sort does not read it
// again) and this is its only fix, its frame is dropped (a dirty image
// unwritten, unless only_clean keeps dirty pages), so the pages the sort
// writes next reuse frames already in use instead of touching new memory or
// evicting (and writing) other pages.
void release_run_page(file_p& page, bool spent, bool only_clean = false);

// Copies count body bytes from start of the large record r into buf. The
// record's descriptor names its store; page (the record's own) gives the
// volume.
w_rc_t copy_out_large_obj(const record_t& r, uint8_t* buf, uint32_t start, uint32_t count,
                          const file_p& page);

// A sort of more records than fit in memory: entries go into a buffer that
// is sorted and written as a run of a temporary record file when full; when
// the caller reads, runs are merged and returned in order. Belongs to the
// transaction of the thread that makes it.
class sort_stream_i : public xct_dependent_t {
 public:
  sort_stream_i();
  sort_stream_i(const key_info_t& k, const sort_parm_t& p, uint32_t est);
  ~sort_stream_i() override;
  sort_stream_i(const sort_stream_i&) = delete;
  sort_stream_i& operator=(const sort_stream_i&) = delete;

  static CF get_cmp_func(sortorder::keytype type, bool ascending);
  // Runs merged at once by a stream made with p (see sort_parm_t::fan_in).
  static uint32_t fan_in(const sort_parm_t& p);
  // Pages each scan of a merge of runs reads ahead in a pool of frames:
  // together no more than a quarter of the pool, at most
  // page_walk_t::max_depth each, 1 (none ahead) when the pool is short.
  static int read_ahead_depth(uint32_t frames, uint32_t runs);
  // Pages per run of a file sort of input_pages pages whose caller leaves
  // the run size to the sort (0): 128 pages (1 MB), so that sorting a run
  // and copying its records in key order stay within the processor's
  // caches (with runs sorted and laid out in the background, runs of 512
  // to 2 048 pages measured no faster), but
  // never so few that the runs outnumber the merge's fan-in (another pass
  // over the data), and never more than half the pool, which holds a run's
  // input pages fixed.
  static uint32_t memory_run_size(uint64_t input_pages);

  void init(const key_info_t& k, const sort_parm_t& p, uint32_t est);
  void set_file_sort() { _file_mode = true; }
  // The only run is written as the result file itself.
  void set_file_sort_once(smlevel_3::sm_store_property_t prop, const serial_t& serial);

  // eRECWONTFIT when key and element do not fit one small record.
  w_rc_t put(const cvec_t& key, const cvec_t& elem);
  // key_area: key, serial when logical ids carry over, header (hdr_len
  // bytes) unless the key is derived. body points into a page that stays
  // fixed, or into memory of the stream (alloc), until the run is written.
  // A run record too long for a page (the key area in front of a body that
  // was small) is written large in the run file and read back whole.
  w_rc_t file_put(const cvec_t& key_area, const void* body, uint32_t body_len, uint32_t hdr_len,
                  const rectag_t* tag);
  // Writes the buffer as a run. With runs sorted in the background
  // (set_background_sort), writes the run sorted since the last call and
  // starts sorting the buffer: the bodies the buffer points to must stay
  // where they are until the next call, or until finish_run.
  w_rc_t flush_run();
  // A file sort on a key whose comparison reads nothing of the stream's
  // thread (every kind but kt_f8 and spatial keys) sorts each run on a
  // thread of its own while the caller gathers the next; not in single-run
  // mode.
  void set_background_sort();
  // Writes the run being sorted in the background, if any.
  w_rc_t finish_run();
  // Whether a run is being sorted in the background.
  bool sorting_run() const { return _sorter.pending(); }

  // The next entry in order, appended to the caller's empty vectors; they
  // point into a fixed run page until the next call. eof ends the stream.
  w_rc_t get_next(vec_t& key, vec_t& elem, bool& eof);
  w_rc_t file_get_next(vec_t& hdr, vec_t& body, uint32_t& full_len, bool& eof);
  // The form (recflags_t) of the record returned last.
  uint16_t last_flags() const { return _last.flags; }
  // Instead of reading: merges the runs into file, a temporary file the
  // caller made and holds EX (sd its descriptor, pacer its writer), on a
  // thread of its own (sort_merge.cpp). Each record keeps its key area
  // less the first skip bytes (all of it when skip is larger) as its
  // header, without a serial number. That takes a key kind that
  // set_background_sort takes, no record made large in a run file, and a
  // pool with room for two pages of each run; else done is false, nothing
  // has been read, and file_get_next reads as ever.
  w_rc_t merge_into_file(const stid_t& file, sdesc_t& sd, uint32_t skip, sort_write_pacer& pacer,
                         bool& done);

  void finish();
  bool is_empty() const { return _empty; }
  bool is_sorted() const { return _sorted; }
  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;

  // Memory of the stream for bodies, freed when the run is written.
  uint8_t* alloc(uint32_t n) { return _chunks.alloc(n); }
  // Entries the buffer holds before it is written as a run.
  uint32_t capacity() const { return _capacity; }
  // Runs written so far, and merge passes made while reading.
  uint32_t run_count() const { return static_cast<uint32_t>(_runs.size()); }
  uint32_t merge_passes() const { return _passes; }
  // Single-run mode: the run file, now the caller's; the stream no longer
  // destroys it. The null store id when nothing was written.
  stid_t give_up_result();
  const key_info_t& key() const { return _key; }
  const sort_parm_t& parm() const { return _parm; }

  struct run_t {
    rid_t first;
    uint32_t count;  // records; run ends are kept here, not in the file
    lpid_t last;     // the page of the run's last record
  };

 private:
  // Whether comparisons under the order read nothing of the stream's thread.
  bool _order_is_pure() const;
  // Before the first record is read: the last run written, and the merge
  // passes that leave at most fan_in runs.
  w_rc_t _prepare_reading();

  void _prepare(uint32_t est, uint32_t rounding);
  void _clear_buffer();
  // Writes n entries of a in the order of keys k as a run.
  w_rc_t _write_run(const sort_entry_t* a, sort_key_t* k, int n);
  // Before n entries of a are sorted in the background: whether the sorter
  // lays them into the run file too, with _fill's pages fixed for it.
  w_rc_t _prepare_fill(const sort_entry_t* a, int n, bool& fill);
  // After the sorter filled a run's pages: the run, the counts, the pages
  // unfixed and handed to the writer.
  w_rc_t _take_fill();
  void _drop_fill_pages();
  w_rc_t _write_rec(const sort_rec_t& r, const serial_t& serial, uint32_t skip,
                    smthread_stats_t& st, rid_t& rid);
  w_rc_t _merge();
  w_rc_t _merge_group(const run_t* runs, uint32_t n, run_t& out);
  w_rc_t _open_scans(const run_t* runs, uint32_t n);
  w_rc_t _next_rec(sort_rec_t& r, bool& eof);
  void _close_scans();
  void _destroy_run_file(bool coerce);
  w_rc_t _create_run_file(smlevel_3::sm_store_property_t prop, const serial_t& serial);

  key_info_t _key;
  sort_parm_t _parm;
  sort_order_t _order;
  CF _cmp = nullptr;
  bool _sorted = false;
  bool _ended = false;
  bool _empty = true;
  bool _file_mode = false;
  bool _once = false;
  smlevel_3::sm_store_property_t _once_prop = smlevel_3::t_temporary;
  serial_t _once_serial;
  uint32_t _serial_len = 0;

  stid_t _run_file;
  sdesc_t _sd;               // of the run file
  uint32_t _runs_large = 0;  // large store of the file holding _runs
  file_p _out_page;          // last page written, kept fixed between records
  bool _all_small = true;    // no run record is large
  bool _reading = false;     // the scans of the last merge are open
  bool _merging = false;     // merge_into_file is under way
  bool _finish_wanted = false;  // finish was called meanwhile
  sort_write_pacer _pacer;
  sort_entry_buffer _entries;
  sort_key_buffer _keys;  // the run's order, made when it is written
  // The run sorted in the background: its entries, keys and memory.
  bool _background = false;
  sort_entry_buffer _sorting_entries;
  sort_key_buffer _sorting_keys;
  chunk_mgr_t _sorting_chunks;
  run_sorter_t _sorter;
  // The pages the sorter fills (their images in _fill), while _filling.
  run_fill_t _fill;
  std::deque<file_p> _fill_pages;  // fixed in place: a file_p copy fixes again
  bool _filling = false;
  uint32_t _capacity = 0;
  std::vector<run_t> _runs;
  uint32_t _passes = 0;
  chunk_mgr_t _chunks;

  // Reading: a loser tree over the run scans.
  loser_tree_t _tree;
  // The scans side by side in one block (of huge pages in a large merge):
  // the climbs visit them in no order, and one object each would cost a
  // cache and a TLB miss apiece.
  run_scan_t* _scans = nullptr;
  size_t _scans_bytes = 0;
  uint32_t _nscans = 0;         // made so far
  file_p _held;                 // the page a scan left last
  bool _held_spent = false;     // no scan comes back to _held's page
  uint32_t _active = 0;
  bool _advance = false;  // the winner's record was returned; move past it
  sort_rec_t _last;
  bool _have_last = false;
  uint64_t _cmps = 0;
};

// The pages of a record file in file order, from a first page to a last,
// each read into the pool a little before the walker reaches it: a run of
// consecutive pages, up to depth of them, in one request (see
// bf_m::read_ahead). Up to ahead runs after the one being handed out are
// read in the background (bf_io_client_t) meanwhile, so that they are in
// the pool or on their way when the walker comes to them: a walk keeps at
// most (ahead + 1) * depth pages read ahead. No page past the last is read:
// in a run file the pages beyond a run's end belong to the next run, whose
// scan may already have dropped them from the pool unwritten. A walk that
// has ended, or is destroyed, has no read under way.
class page_walk_t {
 public:
  static constexpr int max_depth = 8;
  static constexpr int max_ahead = 32;

  page_walk_t() = default;
  page_walk_t(const page_walk_t&) = delete;
  page_walk_t& operator=(const page_walk_t&) = delete;

  // last: null walks to the store's end. depth 1 reads nothing ahead; at
  // most max_depth. ahead: runs read in the background, at most max_ahead.
  void init(const lpid_t& first, const lpid_t& last, int depth, int ahead = 1);
  // The walk's next page (first, on the first call); end once past the
  // last page or the store's end.
  w_rc_t next(lpid_t& pid, bool& end);

 private:
  struct batch_t {
    lpid_t pages[max_depth];
    int count = 0;
    bool asked = false;  // read in the background
  };
  batch_t& _at(int i) { return _ring[(_first + i) % (max_ahead + 1)]; }
  // Finds the next run of consecutive pages into b (count 0 at the end).
  w_rc_t _find(batch_t& b);
  // Moves to the next run, which an earlier refill has mostly asked for,
  // and asks for those after it.
  w_rc_t _refill();

  // The current run (handed out from _head on) and the runs found after it.
  batch_t _ring[max_ahead + 1];
  int _first = 0;
  int _n = 0;
  int _head = 0;
  lpid_t _pending;  // the page that starts the next run to find
  bool _have_pending = false;
  lpid_t _last;
  int _depth = 1;
  int _ahead = 0;
  bf_io_client_t _io;
};

// Reads one run of a run file: the run's record count ends it. Keeps one
// page fixed, the current one. A merge of n runs thus pins n pages plus the
// one page a scan left last (held by the merge), where the record returned
// last may lie while the next is compared with it.
class run_scan_t {
 public:
  run_scan_t() = default;
  run_scan_t(const run_scan_t&) = delete;
  run_scan_t& operator=(const run_scan_t&) = delete;

  // cur receives each record as it is reached, with its key prefix under
  // order; it must stay valid while the scan is in use. last: the page of
  // the run's last record. depth: pages the scan keeps read ahead (see
  // page_walk_t), in two runs of half of them from 4 on in a pool of 256
  // frames or more. A record made large in the run file itself (its data
  // pages in own_large, the run file's large store) is a small record too
  // long for a page behind its key area: cur gets its body copied back, as
  // a small record's.
  w_rc_t init(const rid_t& first, uint32_t count, const lpid_t& last, int depth,
              const sort_order_t& order, sort_entry_t* cur, uint32_t own_large);
  // On a move to the next page the page left goes to held, whose page
  // before is released (see release_run_page); held_spent tells whether the
  // page in held may be dropped from the pool when it is released.
  w_rc_t next(bool& eof, file_p& held, bool& held_spent);
  bool is_eof() const { return _eof; }
  // Starts bringing in the scan's own fields, which its next step reads
  // first.
  void prefetch() const {
    __builtin_prefetch(this);
    __builtin_prefetch(reinterpret_cast<const char*>(this) + 64);
  }

 private:
  w_rc_t _load();
  // The first slot in use after slot on the current page, 0 when none; by
  // the kept slot count, without reading the page header.
  int _next_slot_in_use(int slot) const;

  // What each step reads comes first, within the lines prefetch brings in.
  uint32_t _left = 0;
  bool _eof = true;
  // On the run's first page, which may also hold the end of the run
  // before: that run's scan may still want it.
  bool _first_page = true;
  int _nslots = 0;  // of _page
  int _slot = 0;
  uint32_t _own_large = 0;
  const sort_order_t* _order = nullptr;
  sort_entry_t* _cur = nullptr;
  file_p _page;
  page_walk_t _walk;
  // Bodies copied back, in turn: the record returned before the current
  // one stays readable while the merge compares with it.
  std::vector<uint8_t> _bodies[2];
  int _which = 0;
};
