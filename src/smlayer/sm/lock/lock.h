// The lock manager's vocabulary and interface: lock names (lockid_t) in ten
// name spaces with their hierarchy and hash, the seven modes with their
// compatibility, supremum and parent-mode tables, durations and request
// states, the per-transaction lock cache, and lock_m, the storage manager's
// one lock manager built on the lock table of lock_core.h.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "kvl_t.h"
#include "sthread.h"
#include "tid_t.h"
#include "w_factory.h"
#include "w_rc.h"

class xct_t;
class lock_core_m;
class lock_request_t;
class xct_lock_info_t;
class vtable_info_array_t;
class vtable_info_t;

enum lock_mode_t : uint32_t { NL = 0, IS = 1, IX = 2, SH = 3, SIX = 4, UD = 5, EX = 6 };
enum lock_duration_t : uint32_t {
  t_instant = 0,
  t_short = 1,
  t_medium = 2,
  t_long = 3,
  t_very_long = 4,
  t_num_durations = 5,
};

class lock_base_t {
 public:
  static constexpr int NUM_MODES = 7;

  // One bit each.
  enum status_t : uint32_t {
    t_granted = 1,
    t_converting = 2,  // granted in its old mode, waiting for a stronger one
    t_waiting = 4,
    t_aborted = 8,           // a waiting request chosen as deadlock victim
    t_aborted_convert = 16,  // a converting victim; keeps its old mode
  };

  static const char* const mode_str[NUM_MODES];
  static const char* const duration_str[t_num_durations];
  // compat[requested][granted]: 1 when a request in the first mode can be
  // granted beside a lock held in the second. Not symmetric: UD is granted
  // beside SH, SH waits behind UD.
  static const uint8_t compat[NUM_MODES][NUM_MODES];
  // The weakest mode at least as strong as both.
  static const lock_mode_t supr[NUM_MODES][NUM_MODES];

  static bool is_valid(lock_mode_t m) { return m <= EX; }
  // A lock held in `held` already gives `wanted`.
  static bool covers(lock_mode_t held, lock_mode_t wanted) { return supr[wanted][held] == held; }
};

// The name of a lockable thing: 16 bytes, all unused bytes zero. In memory
// the fields are in the machine's order; store/load give the big-endian form
// written into log records:
//
//   Offset  Size  Field
//   0       1     lspace, the name space
//   1       1     flag byte: extents only, 1 when a page of the extent is
//                 allocated (ext_has_page_alloc); 0 elsewhere
//   2       2     vid; u1 in the user spaces
//   4       4     store number (store, page, key-value, record names);
//                 extent number; u2 (user2..user4); else 0
//   8       4     page number (page, record); first key hash; u3; else 0
//   12      4     record: slot (signed 16 bits) in 12-13, 14-15 zero;
//                 second key hash; u4; else 0
struct lockid_t {
 public:
  enum name_space_t : uint8_t {
    t_vol = 0,
    t_store = 1,
    t_page = 2,
    t_kvl = 3,
    t_record = 4,
    t_extent = 5,
    t_user1 = 6,
    t_user2 = 7,
    t_user3 = 8,
    t_user4 = 9,
    t_bad = 10,
  };
  static constexpr int stored_size = 16;

  struct user1_t {
    uint16_t u1 = 0;
    user1_t() = default;
    explicit user1_t(uint16_t a) : u1(a) {}
  };
  struct user2_t : user1_t {
    uint32_t u2 = 0;
    user2_t() = default;
    user2_t(uint16_t a, uint32_t b) : user1_t(a), u2(b) {}
  };
  struct user3_t : user2_t {
    uint32_t u3 = 0;
    user3_t() = default;
    user3_t(uint16_t a, uint32_t b, uint32_t c) : user2_t(a, b), u3(c) {}
  };
  struct user4_t : user3_t {
    uint32_t u4 = 0;
    user4_t() = default;
    user4_t(uint16_t a, uint32_t b, uint32_t c, uint32_t d) : user3_t(a, b, c), u4(d) {}
  };

  lockid_t() = default;
  explicit lockid_t(const vid_t& v) : _space(t_vol), _vid(v) {}
  explicit lockid_t(const stid_t& s) : _space(t_store), _vid(s.vol), _w1(s.store) {}
  explicit lockid_t(const extid_t& e) : _space(t_extent), _vid(e.vol), _w1(e.ext) {}
  explicit lockid_t(const stpgid_t& s)
      : _space(s.is_stid() ? t_store : t_page), _vid(s.stid.vol), _w1(s.stid.store), _w2(s.page) {}
  explicit lockid_t(const lpid_t& p) : _space(t_page), _vid(p.vol()), _w1(p.store()), _w2(p.page) {}
  explicit lockid_t(const rid_t& r)
      : _space(t_record),
        _vid(r.vol()),
        _w1(r.pid.store()),
        _w2(r.pid.page),
        _w3(slot_word(r.slot)) {}
  explicit lockid_t(const kvl_t& k)
      : _space(t_kvl), _vid(k.stid.vol), _w1(k.stid.store), _w2(k.h), _w3(k.g) {}
  explicit lockid_t(const user1_t& u) : _space(t_user1), _vid(u.u1) {}
  explicit lockid_t(const user2_t& u) : _space(t_user2), _vid(u.u1), _w1(u.u2) {}
  explicit lockid_t(const user3_t& u) : _space(t_user3), _vid(u.u1), _w1(u.u2), _w2(u.u3) {}
  explicit lockid_t(const user4_t& u)
      : _space(t_user4), _vid(u.u1), _w1(u.u2), _w2(u.u3), _w3(u.u4) {}

  // The null name.
  void zero() { *this = lockid_t(); }

  name_space_t lspace() const { return static_cast<name_space_t>(_space); }
  void set_lspace(name_space_t s) { _space = s; }
  vid_t vid() const { return _vid; }
  void set_vid(vid_t v) { _vid = v; }
  uint32_t store() const { return _w1; }
  void set_store(const stid_t& s) {
    _vid = s.vol;
    _w1 = s.store;
  }
  void set_snum(uint32_t s) { _w1 = s; }
  uint32_t extent() const { return _w1; }
  void set_extent(uint32_t e) { _w1 = e; }
  uint32_t page() const { return _w2; }
  void set_page(uint32_t p) { _w2 = p; }
  int16_t slot() const { return static_cast<int16_t>(_w3 >> 16); }
  void set_slot(int16_t s) { _w3 = slot_word(s); }
  uint16_t u1() const { return _vid; }
  void set_u1(uint16_t u) { _vid = u; }
  uint32_t u2() const { return _w1; }
  void set_u2(uint32_t u) { _w1 = u; }
  uint32_t u3() const { return _w2; }
  void set_u3(uint32_t u) { _w2 = u; }
  uint32_t u4() const { return _w3; }
  void set_u4(uint32_t u) { _w3 = u; }
  bool ext_has_page_alloc() const { return _flag != 0; }
  void set_ext_has_page_alloc(bool on) { _flag = on ? 1 : 0; }
  bool IsUserLock() const { return _space >= t_user1 && _space <= t_user4; }

  void extract_user1(user1_t& u) const { u.u1 = _vid; }
  void extract_user2(user2_t& u) const {
    extract_user1(u);
    u.u2 = _w1;
  }
  void extract_user3(user3_t& u) const {
    extract_user2(u);
    u.u3 = _w2;
  }
  void extract_user4(user4_t& u) const {
    extract_user3(u);
    u.u4 = _w3;
  }
  void extract_kvl(kvl_t& k) const {
    k.stid = stid_t(_vid, _w1);
    k.h = _w2;
    k.g = _w3;
  }
  void extract_rid(rid_t& r) const { r = rid_t(lpid_t(_vid, _w1, _w2), slot()); }
  void extract_lpid(lpid_t& p) const { p = lpid_t(_vid, _w1, _w2); }
  void extract_stid(stid_t& s) const { s = stid_t(_vid, _w1); }
  void extract_extent(extid_t& e) const { e = extid_t(_vid, _w1); }

  // The flag byte takes no part: an extent with or without page
  // allocations is the same lock.
  bool operator==(const lockid_t& o) const {
    // Two 8-byte words, the flag byte masked out of the first: the fields
    // leave no padding.
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, this, 8);
    std::memcpy(&b0, &o, 8);
    std::memcpy(&a1, &_w2, 8);
    std::memcpy(&b1, &o._w2, 8);
    return ((a0 ^ b0) & ~flag_bits) == 0 && a1 == b1;
  }

  // The name's 16 bytes as two words in the machine's order, the flag byte
  // cleared: equal names give equal words. Memory only.
  void as_words(uint64_t& first, uint64_t& second) const {
    std::memcpy(&first, this, 8);
    std::memcpy(&second, &_w2, 8);
    first &= ~flag_bits;
  }
  // The same two words read field by field: a name its caller has just
  // built field by field is then not read back through wider loads, which
  // the processor cannot serve from the narrower stores still in flight.
  void field_words(uint64_t& first, uint64_t& second) const {
    if constexpr (std::endian::native == std::endian::little) {
      first = uint64_t{_space} | uint64_t{_vid} << 16 | uint64_t{_w1} << 32;
      second = uint64_t{_w2} | uint64_t{_w3} << 32;
    } else {
      first = uint64_t{_space} << 56 | uint64_t{_vid} << 32 | _w1;
      second = uint64_t{_w2} << 32 | _w3;
    }
  }
  // The name whose words (as as_words gives them) these are; its flag byte
  // is zero.
  static lockid_t from_words(uint64_t first, uint64_t second) {
    lockid_t n;
    std::memcpy(static_cast<void*>(&n), &first, 8);
    std::memcpy(&n._w2, &second, 8);
    return n;
  }
  // The low three bits of word 8 within the second of those words.
  static constexpr uint64_t word8_low_bits =
      std::endian::native == std::endian::little ? uint64_t{7} : uint64_t{7} << 32;

  // lspace ^ vid ^ word 8 ^ word 12, and word 4 too in the user spaces:
  // all store names (and all extent names) of one volume hash alike, and
  // the slot enters as the upper half of the last word. It picks a name's
  // bucket in the lock table, which finds heads through an index of its
  // own, so names that share a bucket do not share a search. Memory only:
  // the value is never stored or shipped.
  uint32_t hash() const {
    uint32_t h = _space ^ uint32_t { _vid } ^ _w2 ^ _w3;
    if (_space > t_extent) h ^= _w1;
    return h;
  }

  // Turns the name into that of the coarser object at `space` of the same
  // hierarchy, keeping the flag byte. Truncating to t_kvl, t_extent or
  // t_bad is an internal error.
  void truncate(name_space_t space);

  // The 16-byte stored form.
  void store_to(void* dst) const;
  // Reads a stored name; false (and the name unchanged) when the bytes
  // cannot be a name: a space beyond t_bad, a flag byte outside extents,
  // or a record slot with bytes 14-15 set.
  bool load_from(const void* src);

  static const lockid_t null;

  // Names allocated one by one (and arrays of them, for prepare records)
  // come from one pool.
  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(lockid_t, factory())

 private:
  static uint32_t slot_word(int16_t s) { return uint32_t{static_cast<uint16_t>(s)} << 16; }
  // The flag byte (offset 1) within the name's first 8 bytes read as a word.
  static constexpr uint64_t flag_bits =
      std::endian::native == std::endian::little ? uint64_t{0xFF} << 8 : uint64_t{0xFF} << 48;

  uint8_t _space = t_bad;
  uint8_t _flag = 0;
  uint16_t _vid = 0;
  uint32_t _w1 = 0;
  uint32_t _w2 = 0;
  uint32_t _w3 = 0;
};

static_assert(sizeof(lockid_t) == 16);

inline uint32_t hash(const lockid_t& n) { return n.hash(); }

// "L(" the space's form ")": "L(2)", "L(s(1.5))", "L(p(1.5.20))",
// "L(k(s(1.5).4711.9))", "L(r(1.5.20.3))", "L(x(1.7)[NoPageAllocs])",
// "L(u2(3,42))", "L(t_bad)".
std::ostream& operator<<(std::ostream&, const lockid_t&);
// "u1(3)" ... read back: three characters, then the numbers, each followed
// by one separator character. A number out of range or a short read sets
// failbit and leaves the name as it was.
std::istream& operator>>(std::istream&, lockid_t::user1_t&);
std::istream& operator>>(std::istream&, lockid_t::user2_t&);
std::istream& operator>>(std::istream&, lockid_t::user3_t&);
std::istream& operator>>(std::istream&, lockid_t::user4_t&);

// One entry of a transaction's lock cache: a name the transaction holds,
// the mode it holds it in, and its request in the lock table (null once the
// lock is released). Only a hint: the lock table stays authoritative.
struct lock_cache_elem_t {
  lockid_t lock_id;
  lock_mode_t mode = NL;
  lock_request_t* req = nullptr;
};

// A ring of S entries: put never refuses (the oldest entry makes room),
// search looks newest first, so a newer entry shadows an older one of the
// same name.
template <int S>
class lock_cache_t {
 public:
  struct ring_t {
    int32_t sz = S;
    int32_t cnt = 0;
    int32_t front = -1;  // oldest entry
    int32_t rear = -1;   // newest entry
  };

  void put(const lockid_t& name, lock_mode_t mode, lock_request_t* req) {
    if (q.cnt == q.sz) drop_oldest();
    q.rear = (q.rear + 1) % q.sz;
    buf[q.rear].lock_id = name;
    buf[q.rear].mode = mode;
    buf[q.rear].req = req;
    if (q.front == -1) q.front = 0;
    ++q.cnt;
  }

  lock_cache_elem_t* search(const lockid_t& name) {
    // The ring's size is always S: stepping back by the constant keeps the
    // search, run on every lock call, to the comparisons.
    for (int32_t i = q.rear, n = q.cnt; n > 0; --n) {
      if (buf[i].lock_id == name) return &buf[i];
      i = (i == 0) ? S - 1 : i - 1;
    }
    return nullptr;
  }

  // search for a name given as its words (lockid_t::as_words), for names
  // without a flag byte: volume, store and page names.
  lock_cache_elem_t* search_words(uint64_t first, uint64_t second) {
    for (int32_t i = q.rear, n = q.cnt; n > 0; --n) {
      uint64_t a, b;
      buf[i].lock_id.as_words(a, b);
      if (a == first && b == second) return &buf[i];
      i = (i == 0) ? S - 1 : i - 1;
    }
    return nullptr;
  }

  void reset() {
    q.cnt = 0;
    q.front = q.rear = -1;
  }

  const ring_t& ring() const { return q; }

 private:
  void drop_oldest() {
    if (--q.cnt == 0) {
      q.front = q.rear = -1;
    } else {
      q.front = (q.front + 1) % q.sz;
    }
  }

  lock_cache_elem_t buf[S];
  ring_t q;
};

// One lock request as the locks view lists it, kept in binary (32 bytes) so
// that a walk of a large lock table holds no text; the cell texts are made
// from it when a row is read.
struct lock_row_t {
  lockid_t name;
  tid_t tid;
  int32_t children = 0;
  uint8_t mode = NL;
  uint8_t duration = 0;
  uint8_t status = 0;  // a lock_base_t::status_t bit

  // The lock manager's text of the name (at most 63 characters kept).
  std::string name_text() const;
  // The same text into cell (the 64 bytes of a vtable_info_t cell), always
  // terminated; allocates nothing.
  void name_text(char* cell) const;
  const char* mode_text() const { return lock_base_t::mode_str[mode]; }
  const char* duration_text() const { return lock_base_t::duration_str[duration]; }
  // "G", "U", "W", "A" or "AU".
  const char* status_text() const;
  // Cells: name, mode, duration, child counter, tid, status letters.
  void vtable_collect(vtable_info_t& row) const;
};

// A holder of a lock and its mode, as query_lockers reports them.
struct locker_mode_t {
  tid_t tid;
  lock_mode_t mode = NL;
};

// The storage manager's lock manager (smlevel_0::lm). Every call acts for
// the transaction attached to the calling thread; without one, lock and
// unlock succeed without locking anything.
class lock_m {
 public:
  // Marks in a request's child counter and threshold values.
  enum escalation_options : int32_t {
    dontModifyThreshold = -1,
    dontEscalate = 2147483646,            // never escalate to it; passed on to children
    dontEscalateDontPassOn = 2147483647,  // never escalate to it
  };

  // The mode in which each ancestor is locked when a name is locked in a mode.
  static const lock_mode_t parent_mode[lock_base_t::NUM_MODES];

  // Writes the parent of `name` into `parent` and returns true, or the null
  // name and false. A name of space t_bad or beyond is an internal error.
  static bool get_parent(const lockid_t& name, lockid_t& parent);

  // Whether a requested table size (option sm_locktablesize) can be built:
  // its next power of two must lie in 2^6 .. 2^23.
  static bool table_size_ok(int size);
  // Frees an extent whose lock release found it empty: the I/O manager's
  // deferred extent release; when null, the extent lock is only released.
  static w_rc_t (*free_ext_after_xct)(const extid_t& ext);

  // `size` is the requested table size; it must be table_size_ok. The
  // manager serves the volume layer's locks (vol_env::lock) while it lives;
  // smlevel_0::lm must point at it.
  explicit lock_m(int size);
  ~lock_m();
  lock_m(const lock_m&) = delete;
  lock_m& operator=(const lock_m&) = delete;

  lock_core_m* core() const { return _core; }

  w_rc_t lock(const lockid_t& n, lock_mode_t m, lock_duration_t d = t_long,
              timeout_in_ms timeout = WAIT_SPECIFIED_BY_XCT, lock_mode_t* prev_mode = nullptr,
              lock_mode_t* prev_pgmode = nullptr, lockid_t** name_in_head = nullptr);
  // As lock, but acquires the name itself even when a held ancestor implies it.
  w_rc_t lock_force(const lockid_t& n, lock_mode_t m, lock_duration_t d = t_long,
                    timeout_in_ms timeout = WAIT_SPECIFIED_BY_XCT, lock_mode_t* prev_mode = nullptr,
                    lock_mode_t* prev_pgmode = nullptr, lockid_t** name_in_head = nullptr);
  w_rc_t unlock(const lockid_t& n);
  w_rc_t unlock_duration(lock_duration_t d, bool all_shorter = true, bool keep_extents = false);
  w_rc_t dont_escalate(const lockid_t& n, bool pass_on = true);
  w_rc_t query(const lockid_t& n, lock_mode_t& m, const tid_t& tid = tid_t::null,
               bool implicit = false);
  // `lockers` is allocated with new[] and owned by the caller.
  w_rc_t query_lockers(const lockid_t& n, int& count, locker_mode_t*& lockers);
  w_rc_t open_quark();
  w_rc_t close_quark(bool release = true);

  int collect(vtable_info_array_t& rows);
  // Every request of the table, in the walk order of collect; see
  // lock_core_m::collect_rows.
  void collect(std::vector<lock_row_t>& rows);
  void dump(std::ostream& o);

 private:
  w_rc_t _lock(const lockid_t& n, lock_mode_t m, lock_mode_t& prev_mode, lock_mode_t& prev_pgmode,
               lock_duration_t d, timeout_in_ms timeout, bool force, lockid_t** name_in_head);
  w_rc_t _query_implicit(const lockid_t& n, lock_mode_t& m, const tid_t& tid);
  // The end of _lock for a share request under an ancestor at `level` the
  // transaction holds in SIX (six_req, its request): what the name and its
  // page are held in comes from the table. Called without the
  // lock-information mutex.
  [[gnu::cold]] [[gnu::noinline]] w_rc_t _lock_under_six(const lockid_t& name, int level,
                                                         const lock_request_t* six_req, xct_t* x,
                                                         lock_mode_t& prev_mode,
                                                         lock_mode_t& prev_pgmode,
                                                         lockid_t** name_in_head);

  lock_core_m* _core;
};

// Inline: every lock call walks its name's ancestors through it.
inline bool lock_m::get_parent(const lockid_t& name, lockid_t& parent) {
  parent.zero();
  switch (name.lspace()) {
    case lockid_t::t_vol:
    case lockid_t::t_extent:
    case lockid_t::t_user1:
      return false;
    case lockid_t::t_store:
      parent = lockid_t(name.vid());
      return true;
    case lockid_t::t_page:
    case lockid_t::t_kvl:
      parent = lockid_t(stid_t(name.vid(), name.store()));
      return true;
    case lockid_t::t_record:
      parent = lockid_t(lpid_t(name.vid(), name.store(), name.page()));
      return true;
    case lockid_t::t_user2:
      parent = lockid_t(lockid_t::user1_t(name.u1()));
      return true;
    case lockid_t::t_user3:
      parent = lockid_t(lockid_t::user2_t(name.u1(), name.u2()));
      return true;
    case lockid_t::t_user4:
      parent = lockid_t(lockid_t::user3_t(name.u1(), name.u2(), name.u3()));
      return true;
    default:
      // Every name the lock manager is given was built by a constructor of
      // one of the ten spaces.
      W_FATAL(fcINTERNAL);
  }
}

std::ostream& operator<<(std::ostream&, lock_mode_t);
