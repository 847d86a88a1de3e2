// The lock table behind lock_m: a hash table of lock heads, one per locked
// name, each with a first-come-first-served queue of requests (one per
// transaction); per-transaction lock information with requests listed by
// duration; waits with time-outs; the local deadlock search run before a
// thread waits; quarks.
//
// Mutex order: a transaction's lock-information mutex, then the table
// mutex, then a head mutex. A waiting thread holds none of them.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "base/sm_stats_info.h"
#include "lock/lock.h"
#include "sthread.h"
#include "w_factory.h"
#include "w_list.h"
#include "w_rc.h"
#include "xct/xct.h"

class lock_head_t;
class smthread_t;
class vtable_info_t;

// One transaction's request on one lock. A request in no queue is a quark
// marker: it names no lock and only marks where a quark began in the
// transaction's t_short list.
class lock_request_t {
 public:
  lock_request_t(xct_t* x, lock_mode_t m, lock_duration_t d);
  ~lock_request_t();
  lock_request_t(const lock_request_t&) = delete;
  lock_request_t& operator=(const lock_request_t&) = delete;

  lock_head_t* get_lock_head() const;
  bool is_quark_marker() const { return _qlink.member_of() == nullptr; }
  xct_t* get_xct() const { return xct; }
  bool waiting_or_converting() const {
    return status == lock_base_t::t_waiting || status == lock_base_t::t_converting;
  }

  // Inline: every request made and deleted passes through it.
  static w_fastnew_t& factory() {
    static w_fastnew_t f(sizeof(lock_request_t), 2048, "lock_request_t", __LINE__, __FILE__);
    return f;
  }
  W_FACTORY_OPERATORS(lock_request_t, factory())

  w_link_t _qlink;  // place in the head's queue
  uint32_t status = 0;
  lock_mode_t mode;
  lock_mode_t convert_mode = NL;
  int32_t count = 0;
  lock_duration_t duration;
  smthread_t* thread = nullptr;  // the thread waiting on it
  xct_t* xct;
  w_link_t _xlink;  // place in the transaction's list for its duration
  int32_t num_children = 0;
  lock_request_t* next_free = nullptr;  // in the table's pool of requests
};

// "xct:h.l mode:EX cnt:1 numChildren:0 dur:LONG stat:G".
std::ostream& operator<<(std::ostream&, const lock_request_t&);

// A locked name and its queue. Invariant: granted_mode is the supremum of
// the modes of the requests from the front up to the first waiting one;
// waiting is set while a request waits.
class lock_head_t {
 public:
  explicit lock_head_t(const lockid_t& n);
  ~lock_head_t();
  lock_head_t(const lock_head_t&) = delete;
  lock_head_t& operator=(const lock_head_t&) = delete;

  // The supremum of the modes of every request other than `req` up to the
  // first waiting one.
  lock_mode_t granted_mode_other(const lock_request_t* req) const;
  // Recomputes granted_mode from the queue.
  void recompute_granted_mode() { granted_mode = granted_mode_other(nullptr); }
  lock_request_t* find_request(const xct_t* x) const;

  static w_fastnew_t& factory() {
    static w_fastnew_t f(sizeof(lock_head_t), 256, "lock_head_t", __LINE__, __FILE__);
    return f;
  }
  W_FACTORY_OPERATORS(lock_head_t, factory())

  smutex_t mutex;
  // Place in its bucket, newest first: the next head and the link that
  // points here (the bucket's own or the previous head's next). Out of the
  // table prev_next is null; in the free-head pool `next` chains the pool.
  lock_head_t* next = nullptr;
  lock_head_t** prev_next = nullptr;
  lockid_t name;
  w_list_t<lock_request_t> queue;
  lock_mode_t granted_mode = NL;
  bool waiting = false;
  // lock_head_index_t::key_of(name), set while the head is in the index.
  uint32_t index_key = 0;
};

// "L(p(1.5.20)) IX W".
std::ostream& operator<<(std::ostream&, const lock_head_t&);

// What the lock manager keeps per transaction; created and deleted with the
// transaction.
class xct_lock_info_t {
 public:
  xct_lock_info_t();
  ~xct_lock_info_t();
  xct_lock_info_t(const xct_lock_info_t&) = delete;
  xct_lock_info_t& operator=(const xct_lock_info_t&) = delete;

  lock_request_t* waiting() const { return wait; }
  bool in_quark_scope() const { return quark != nullptr; }
  void clear_last_deadlock_check_id() { last_deadlock_check_id = 0; }
  // The cache of a volume, store or page name's space; null for the others.
  lock_cache_t<5>* cache_of(const lockid_t& n) {
    return n.lspace() <= lockid_t::t_page ? &cache[n.lspace()] : nullptr;
  }

  // "***Duration d" and a line per lock of each duration list.
  void dump_locks(std::ostream& o) const;
  void get_lock_totals(int& ex, int& ix, int& six, int& extents) const;
  // Fills at most `count` names (and modes, when given) from the lists of
  // durations t_short to t_very_long: every extent lock with its mode, or
  // else every lock held in exactly `mode`. Returns the number filled.
  int get_locks(lock_mode_t mode, int count, lockid_t* names, lock_mode_t* modes,
                bool extents_only) const;

  smutex_t mutex{"xct_lock_info"};
  lock_cache_t<5> cache[3];  // t_vol, t_store, t_page
  w_list_t<lock_request_t> list[t_num_durations];
  lock_request_t* wait = nullptr;
  xct_t* cycle = nullptr;
  uint32_t last_deadlock_check_id = 0;
  lock_request_t* quark = nullptr;
  lockid_t::name_space_t lock_level = lockid_t::t_record;
};

// " cycle: h.l" when a search runs through it, " wait: " and the request.
std::ostream& operator<<(std::ostream&, const xct_lock_info_t&);

// Called with each transaction holding a lock.
class LockCoreFunc {
 public:
  virtual ~LockCoreFunc() = default;
  virtual void operator()(const xct_t* x) = 0;
};

// The global deadlock detection's client on this node (installed in
// smlevel_0::global_deadlock_client by the distributed commit layer).
class GlobalDeadlockClient {
 public:
  virtual ~GlobalDeadlockClient() = default;
  // Blocks the calling thread until `req` is granted (success) or its
  // transaction is chosen as a global victim; then it marks the request
  // t_aborted (t_aborted_convert when converting) and returns the error.
  virtual w_rc_t GlobalXctLockWait(lock_request_t* req, const char* name) = 0;
  // Ends with "deadlock detected" every wait of the global transaction on
  // this node (the central server chose it as a victim).
  virtual w_rc_t UnblockGlobalXct(const gtid_t& gtid) = 0;
  // Reports this node's waits-for pairs between global transactions.
  virtual w_rc_t SendWaitForGraph() = 0;
};

// Finds the head of a name in one probe or two, however many names share
// its bucket (all extent names of a volume do, and a table of 64 K buckets
// holding a million key locks has a dozen heads in each): open addressing
// with linear probing over a mix of every field equality compares, at most
// half full, growing by doubling. The buckets keep the heads for the walks
// (dump, statistics) in their order; the index only finds them. Guarded by
// the table mutex, as the buckets are. While a head is in the table only
// its name's flag byte may change (the volume layer marks an extent's page
// allocations through the name it is handed), and neither the key nor the
// bucket depends on that byte.
class lock_head_index_t {
 public:
  lock_head_index_t();
  ~lock_head_index_t();
  lock_head_index_t(const lock_head_index_t&) = delete;
  lock_head_index_t& operator=(const lock_head_index_t&) = delete;

  lock_head_t* find(const lockid_t& name) const { return find(name, key_of(name)); }
  // The same, with key == key_of(name) computed by the caller.
  lock_head_t* find(const lockid_t& name, uint32_t key) const {
    uint32_t slot;
    return find(name, key, slot);
  }
  // The same; when the name is missing, `slot` is the free slot its probe
  // ended at, where insert_at puts a head of that name.
  lock_head_t* find(const lockid_t& name, uint32_t key, uint32_t& slot) const;
  // `h` is not in the index, nor is any head of the same name.
  void insert(lock_head_t* h) { insert(h, key_of(h->name)); }
  // The same, with key == key_of(h->name).
  void insert(lock_head_t* h, uint32_t key);
  // The same, into the slot a find of h's name and key gave, the index
  // unchanged since: a new head needs no second probe.
  void insert_at(lock_head_t* h, uint32_t key, uint32_t slot);
  // `h` is in the index.
  void erase(const lock_head_t* h);
  uint32_t size() const { return _used; }
  uint32_t capacity() const { return _mask + 1; }

  // Every field of the name but the flag byte, mixed.
  static uint32_t key_of(const lockid_t& name);

 private:
  struct slot_t {
    lock_head_t* head;  // null: free
    uint32_t key;       // key_of(head->name)
  };
  void _place(lock_head_t* h, uint32_t key);
  void _grow();

  slot_t* _slots;
  uint32_t _mask;
  uint32_t _used = 0;
};

class lock_core_m {
 public:
  // Sizes the table to the largest prime below the smallest power of two
  // not below `size`; that power must lie in 2^6 .. 2^23 (checked by
  // table_size_for before the table is built).
  explicit lock_core_m(int size);
  ~lock_core_m();
  lock_core_m(const lock_core_m&) = delete;
  lock_core_m& operator=(const lock_core_m&) = delete;

  // Buckets for a requested size, or 0 when its power of two lies outside
  // 2^6 .. 2^23.
  static uint32_t table_size_for(int size);
  uint32_t table_size() const { return _table_size; }
  int32_t request_count() const { return _requests; }

  // The head of `name` with its mutex held, or null; with `create` a
  // missing head is made.
  lock_head_t* find_lock(const lockid_t& name, bool create);

  // The caller holds xct's lock-information mutex, given up only while
  // waiting. On failure `granted` is NL.
  w_rc_t acquire(xct_t* xct, const lockid_t& name, lock_request_t** request_out, lock_mode_t mode,
                 lock_mode_t& prev_mode, lock_duration_t duration, timeout_in_ms timeout,
                 lock_mode_t& granted);
  // The same, counting into `st`, the calling thread's statistics.
  w_rc_t acquire(xct_t* xct, const lockid_t& name, lock_request_t** request_out, lock_mode_t mode,
                 lock_mode_t& prev_mode, lock_duration_t duration, timeout_in_ms timeout,
                 lock_mode_t& granted, smthread_stats_t& st);
  // With head and request null the lock is looked up; when given, the
  // caller holds the table mutex and the head mutex. Returns with both
  // released; succeeds when there is nothing to release.
  w_rc_t release(xct_t* xct, const lockid_t& name, lock_head_t* head, lock_request_t* request,
                 bool force);
  // acquire's common case, without a return code: a new request granted at
  // once, or a request xct already holds in a mode that covers `mode`.
  // Returns the granted request (its mode is the granted mode), or null,
  // having changed nothing, when the request must convert or wait: acquire
  // then decides.
  lock_request_t* acquire_at_once(xct_t* xct, const lockid_t& name, lock_mode_t mode,
                                  lock_duration_t duration, lock_mode_t& prev_mode,
                                  smthread_stats_t& st);
  // The same, the caller holding the table mutex (one hold for every level
  // of a lock call); it is still held on return.
  lock_request_t* acquire_at_once_held(xct_t* xct, const lockid_t& name, lock_mode_t mode,
                                       lock_duration_t duration, lock_mode_t& prev_mode,
                                       smthread_stats_t& st);
  // Releases a request that acquire has just granted to xct (an instant
  // lock), reaching its head through the request instead of the table.
  w_rc_t release_granted(xct_t* xct, lock_request_t* request);
  // Releases every lock of `duration` (and of every shorter one with
  // all_shorter). With extent_out, stops with eFOUNDEXTTOFREE and the
  // extent in extent_out when a long lock names an extent that can be freed.
  w_rc_t release_duration(xct_t* xct, lock_duration_t duration, bool all_shorter,
                          extid_t* extent_out);

  // st: the calling thread's statistics.
  w_rc_t open_quark(xct_t* xct, smthread_stats_t& st);
  w_rc_t close_quark(xct_t* xct, bool release);

  // Keeps a cache entry in step with the table: sets its mode, and drops
  // its request when the mode is NL.
  void _update_cache(xct_t* xct, const lockid_t& name, lock_mode_t mode);

  // One row per request; 0, or -1 when out of memory.
  int collect(vtable_info_array_t& rows);
  // The same walk into binary rows. The rows of one bucket are taken under
  // the table's mutex; between buckets, every yield_every rows, the thread
  // yields outside every mutex so that lock calls of other threads are not
  // held up by a walk of a large table, nor find their lines of the table
  // pushed out of the cache by a long stretch of it. A bucket is never
  // listed twice.
  void collect_rows(std::vector<lock_row_t>& rows, int yield_every = 16);
  void dump(std::ostream& o);
  void _dump(std::ostream& o);

  // Calls func with the transaction of every granted or converting request.
  // Without mutexes: only while nothing else changes the table.
  void ForEachLockGranteeXctWithoutMutexes(const lockid_t& name, LockCoreFunc& func);

  // The heads in the free pool, and those in the table (for tests and
  // statistics).
  uint32_t free_head_count() const { return _free_count; }
  uint32_t head_count() const { return _index.size(); }

  uint32_t deadlock_check_id = 0;

 private:
  // name.hash() % _table_size, by a multiplication with the size's
  // reciprocal instead of a division.
  uint32_t bucket_of(const lockid_t& name) const {
    // The low 64 bits of hash * 2^64 / size are the fraction of hash / size;
    // times the size, the integer part is the remainder (exact for 32-bit
    // hash and size).
    __extension__ typedef unsigned __int128 u128_t;
    const uint64_t fraction = _bucket_magic * name.hash();
    return static_cast<uint32_t>((static_cast<u128_t>(fraction) * _table_size) >> 64);
  }
  lock_head_t* _find_lock(const lockid_t& name, bool create);
  // A head of `name` taken from the pool (or made) into its bucket and,
  // at `slot` of a missed probe for `key`, into the index.
  lock_head_t* _add_head(const lockid_t& name, uint32_t key, uint32_t slot);
  // A head for the table when the free pool is empty.
  [[gnu::cold]] [[gnu::noinline]] lock_head_t* _new_head(const lockid_t& name);
  // The common part of acquire and acquire_at_once, with the table mutex
  // held: true with the request granted; false with h's mutex held and req
  // the transaction's request in h's queue or null, nothing changed.
  bool _grant_at_once(xct_t* xct, const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                      lock_head_t*& h, lock_request_t*& req, lock_mode_t& prev_mode,
                      smthread_stats_t& st);
  // acquire's ends: the bookkeeping of a grant, which releases h's mutex;
  // and everything _grant_at_once leaves (conversions, waits).
  void _granted(xct_t* xct, const lockid_t& name, lock_head_t* h, lock_request_t* req,
                lock_duration_t duration, smthread_stats_t& st);
  [[gnu::cold]] [[gnu::noinline]] w_rc_t _acquire_slow(
      xct_t* xct, const lockid_t& name, lock_head_t* h, lock_request_t* req,
      lock_request_t** request_out, lock_mode_t mode, lock_mode_t& prev_mode,
      lock_duration_t duration, timeout_in_ms timeout, lock_mode_t& granted, smthread_stats_t& st);
  // Deletes `request`, granted or not, with the table mutex and the head
  // mutex held; returns with the head mutex released (the head is back in
  // the free pool when its queue emptied).
  void _drop(xct_t* xct, lock_head_t* head, lock_request_t* request);
  // After a request left `head`'s queue, which others still hold: grants
  // what the queue now allows and releases the head mutex.
  [[gnu::cold]] [[gnu::noinline]] void _regrant(lock_head_t* head);
  // Takes an empty head out of its bucket and the index.
  void _unlink_head(lock_head_t* h);
  // The free-head pool; push takes a head out of the table.
  void _pool_push(lock_head_t* h) {
    h->next = _free_heads;
    _free_heads = h;
    _free_count++;
  }
  lock_head_t* _pool_pop() {
    lock_head_t* h = _free_heads;
    if (h) {
      _free_heads = h->next;
      _free_count--;
    }
    return h;
  }

  lock_request_t* _new_request(xct_t* xct, lock_mode_t mode, lock_duration_t duration,
                               smthread_stats_t& st);
  // One acquire more, in all and in the name's space.
  static void _count_acquire(smthread_stats_t& s, lockid_t::name_space_t space);
  void _delete_request(lock_request_t* req);
  // A request from the pool (or made) for xct, as new: in xct's list of
  // `duration`, granted nothing yet; null when out of memory.
  lock_request_t* _take_request(xct_t* xct, lock_mode_t mode, lock_duration_t duration);
  // Grants what the queue allows after a release or a withdrawn request.
  // Returns the head, or null when an empty head was deleted (its mutex
  // is then gone with it).
  lock_head_t* wakeup_waiters(lock_head_t* head);
  void _grant(lock_head_t* head, lock_request_t* req, lock_mode_t mode);

  w_rc_t _check_deadlock(xct_t* xct, bool* found);
  w_rc_t _find_cycle(xct_t* xct);
  // Reports the cycle closing at last_waiter to the installed callback.
  void _report_cycle(xct_t* xct);

  smutex_t _mutex{"lock_core"};
  lock_head_t** _table;  // each bucket's newest head, or null
  uint32_t _table_size;
  uint64_t _bucket_magic;  // 2^64 / _table_size, rounded up
  lock_head_index_t _index;
  // The free-head pool: a stack through lock_head_t::next.
  lock_head_t* _free_heads = nullptr;
  uint32_t _free_count = 0;
  // The pool of deleted requests, a stack through next_free, their links
  // in no list. Requests are made and deleted under their transaction's
  // lock-information mutex, not always under the table's: the pool, like
  // the count of requests and the allocator it stands in front of, relies
  // on the storage manager's threads sharing one operating-system thread.
  lock_request_t* _free_requests = nullptr;
  int32_t _requests = 0;
  xct_t* _last_waiter = nullptr;

  friend class lock_m;
};

// ------------------------------------------------------------------------
// The grant-at-once path, inline: every lock call runs it once for each
// level of its name, and the lock manager's calls inline it.

inline lock_request_t::lock_request_t(xct_t* x, lock_mode_t m, lock_duration_t d)
    : mode(m), duration(d), xct(x) {
  x->lock_info()->list[d].push(this);
}

// Names that differ only in the low three bits of word 8 (neighbouring
// pages of a store, neighbouring key hashes) keep them as the low bits of
// the key and share the rest: a scan that locks them in order finds them in
// one run of eight slots, a cache line or two, instead of eight scattered
// ones. The runs themselves lie wherever the mix puts them, so a dense range
// of names never makes one long probe run.
inline uint32_t lock_head_index_t::key_of(const lockid_t& n) {
  uint64_t a, b;
  n.as_words(a, b);
  b &= ~lockid_t::word8_low_bits;
  uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return (static_cast<uint32_t>(h) & ~uint32_t{7}) | (n.u3() & 7);
}

inline lock_head_t* lock_head_index_t::find(const lockid_t& name, uint32_t key,
                                            uint32_t& slot) const {
  for (uint32_t i = key & _mask;; i = (i + 1) & _mask) {
    const slot_t& s = _slots[i];
    if (s.head == nullptr) {
      slot = i;
      return nullptr;
    }
    if (s.key == key && s.head->name == name) return s.head;
  }
}

inline void lock_head_index_t::insert_at(lock_head_t* h, uint32_t key, uint32_t slot) {
  if (2 * (_used + 1) > capacity()) [[unlikely]] {
    // Growing moves every head: the slot is found again.
    insert(h, key);
    return;
  }
  h->index_key = key;
  _slots[slot] = {h, key};
  _used++;
}

inline void lock_core_m::_count_acquire(smthread_stats_t& s, lockid_t::name_space_t space) {
  // The counter of each name space's acquires, in the order of the spaces.
  static constexpr uint32_t smthread_stats_t::*space_acquires[] = {
      &smthread_stats_t::lk_vol_acq,   &smthread_stats_t::lk_store_acq,
      &smthread_stats_t::lk_page_acq,  &smthread_stats_t::lk_kvl_acq,
      &smthread_stats_t::lk_rec_acq,   &smthread_stats_t::lk_ext_acq,
      &smthread_stats_t::lk_user1_acq, &smthread_stats_t::lk_user2_acq,
      &smthread_stats_t::lk_user3_acq, &smthread_stats_t::lk_user4_acq,
  };
  static_assert(sizeof(space_acquires) / sizeof(space_acquires[0]) == lockid_t::t_bad);
  s.lock_acquire_cnt++;
  if (space < lockid_t::t_bad) s.*space_acquires[space] += 1;
}

[[gnu::always_inline]] inline lock_head_t* lock_core_m::_add_head(const lockid_t& name,
                                                                uint32_t key, uint32_t slot) {
  lock_head_t* h = _pool_pop();
  if (h) [[likely]] {
    h->name = name;
    h->granted_mode = NL;
    h->waiting = false;
  } else {
    h = _new_head(name);
  }
  lock_head_t** b = &_table[bucket_of(name)];
  h->next = *b;
  if (h->next) h->next->prev_next = &h->next;
  h->prev_next = b;
  *b = h;
  _index.insert_at(h, key, slot);
  return h;
}

inline lock_request_t* lock_core_m::_take_request(xct_t* xct, lock_mode_t mode,
                                                  lock_duration_t duration) {
  lock_request_t* r = _free_requests;
  if (r == nullptr) [[unlikely]] {
    return new lock_request_t(xct, mode, duration);
  }
  _free_requests = r->next_free;
  // What the constructor sets; the links are in no list.
  r->status = 0;
  r->mode = mode;
  r->convert_mode = NL;
  r->count = 0;
  r->duration = duration;
  r->thread = nullptr;
  r->xct = xct;
  r->num_children = 0;
  r->next_free = nullptr;
  xct->lock_info()->list[duration].push(r);
  return r;
}

inline lock_request_t* lock_core_m::_new_request(xct_t* xct, lock_mode_t mode,
                                                 lock_duration_t duration, smthread_stats_t& st) {
  lock_request_t* r = _take_request(xct, mode, duration);
  if (r == nullptr) W_FATAL(fcOUTOFMEMORY);
  st.lock_request_t_cnt++;
  _requests++;
  return r;
}

// The end of every grant: the request keeps the longest duration asked of
// it, counts one more acquire, and the head mutex is given up.
[[gnu::always_inline]] inline void lock_core_m::_granted(xct_t* xct, const lockid_t& name,
                                                         lock_head_t* h, lock_request_t* req,
                                                         lock_duration_t duration,
                                                         smthread_stats_t& st) {
  if (req->duration < duration) [[unlikely]] {
    req->_xlink.detach();
    req->duration = duration;
    xct->lock_info()->list[duration].push(req);
  }
  req->count++;
  h->mutex.release();
  _count_acquire(st, name.lspace());
}

[[gnu::always_inline]] inline bool lock_core_m::_grant_at_once(
    xct_t* xct, const lockid_t& name, lock_mode_t mode, lock_duration_t duration, lock_head_t*& h,
    lock_request_t*& req, lock_mode_t& prev_mode, smthread_stats_t& st) {
  using lb = lock_base_t;
  // Durations come from the lock manager's callers as constants.
  if (duration >= t_num_durations) [[unlikely]] {
    W_FATAL(fcINTERNAL);
  }

  // find_lock, spelt out: every lock call passes here one to four times.
  const uint32_t key = lock_head_index_t::key_of(name);
  uint32_t slot;
  h = _index.find(name, key, slot);
  if (h == nullptr) {
    // A head made now is found only through the table, whose mutex is
    // held until its first request is in its queue: that request is
    // granted without the head's mutex.
    h = _add_head(name, key, slot);
    req = _new_request(xct, mode, duration, st);
    h->queue.append(req);
    req->status = lb::t_granted;
    req->count = 1;
    h->granted_mode = lb::supr[mode][NL];
    prev_mode = NL;
    _count_acquire(st, name.lspace());
    return true;
  }
  W_COERCE(h->mutex.acquire());
  req = h->find_request(xct);

  if (req == nullptr) {
    if (!h->waiting && lb::compat[mode][h->granted_mode]) [[likely]] {
      req = _new_request(xct, mode, duration, st);
      h->queue.append(req);
      req->status = lb::t_granted;
      h->granted_mode = lb::supr[mode][h->granted_mode];
      prev_mode = NL;
      _granted(xct, name, h, req, duration, st);
      return true;
    }
  } else if (req->status != lb::t_waiting && lb::supr[mode][req->mode] == req->mode) {
    prev_mode = req->mode;
    st.lock_extraneous_req_cnt++;
    _granted(xct, name, h, req, duration, st);
    return true;
  }
  return false;
}

[[gnu::always_inline]] inline lock_request_t* lock_core_m::acquire_at_once_held(
    xct_t* xct, const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
    lock_mode_t& prev_mode, smthread_stats_t& st) {
  lock_head_t* h;
  lock_request_t* req;
  if (_grant_at_once(xct, name, mode, duration, h, req, prev_mode, st)) [[likely]] {
    return req;
  }
  // Nothing was changed: a head that is made is granted its first request.
  h->mutex.release();
  return nullptr;
}
