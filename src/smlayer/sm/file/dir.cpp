// Store directory records, store descriptors and the per-transaction cache
// of descriptors.
#include "file/dir.h"

#include <new>

#include "file/histo.h"
#include "xct/xct.h"

namespace {

// Holds the calling thread's transaction's one-thread mutex for a scope,
// unless the thread has no transaction or holds the mutex already (inside
// hog_last_pid), so the cache and the hint are serialised among the
// transaction's threads.
class xct_serial {
 public:
  xct_serial() : _xct(xct()) {
    if (_xct && !_xct->is_1thread_xct_mutex_mine()) {
      _xct->acquire_1thread_xct_mutex();
    } else {
      // Clearing the pointer tells the destructor to leave the mutex alone: it belongs to an outer
      // holder, who releases it.
      _xct = nullptr;
    }
  }
  ~xct_serial() {
    if (_xct) _xct->release_1thread_xct_mutex();
  }
  xct_serial(const xct_serial&) = delete;
  xct_serial& operator=(const xct_serial&) = delete;

 private:
  xct_t* _xct;
};

}  // namespace

// ---------------------------------------------------------------- sinfo_s

void sinfo_s::set_key(uint32_t i, char type, char variable, uint16_t length) {
  // An unsigned 4-byte component of type 'U' is stored as the bytes 'U', 0, 0, 4, 1, 0: fixed
  // length, big-endian length 4, compressed.
  w_assert(i < max_keys);
  uint8_t* k = kc + key_sz * i;
  k[0] = static_cast<uint8_t>(type);
  k[1] = variable ? '*' : 0;
  w_be::store16(k + 2, length);
  k[4] = (type >= 'A' && type <= 'Z') ? 1 : 0;
  k[5] = 0;
}

namespace {

// Whether a stored key component is one the key-type parser makes: a
// known letter, a length that letter allows, and variable only when last.
bool valid_component(const key_type_s& k, bool last) {
  switch (k.type) {
    case key_type_s::b:
    case key_type_s::B:
      // A variable component anywhere but last is refused, so "b*" followed by "i4" fails on its
      // first component.
      return k.length <= key_type_s::max_length && (last || !k.variable);
    case key_type_s::f:
    case key_type_s::F:
      return !k.variable && (k.length == 4 || k.length == 8);
    case key_type_s::i:
    case key_type_s::I:
    case key_type_s::u:
    case key_type_s::U:
      return !k.variable && (k.length == 1 || k.length == 2 || k.length == 4 || k.length == 8);
    default:
      return false;
  }
}

}  // namespace

w_rc_t sinfo_s::load_keys(key_type_s* out) const {
  // Checked before the loop because out has room for only 19 components. A record without keys is
  // refused as well.
  if (nkc == 0 || nkc >= max_keys) return RC(fcINTERNAL);
  for (uint32_t i = 0; i < nkc; ++i) {
    const uint8_t* k = kc + key_sz * i;
    out[i] = key_type_s(static_cast<key_type_s::type_t>(k[0]), static_cast<char>(k[1]),
                        w_be::load16(k + 2));
    out[i].compressed = static_cast<char>(k[4]);
    // The component is already written when it is tested, so after an error out is partly filled
    // and must not be used.
    if (!valid_component(out[i], i + 1 == nkc)) return RC(fcINTERNAL);
  }
  return RCOK;
}

void sinfo_s::store_to(uint8_t* p) const {
  w_be::store32(p, store);
  p[4] = stype;
  p[5] = ntype;
  p[6] = cc;
  p[7] = eff;
  w_be::store32(p + 8, large_store);
  w_be::store32(p + 12, root);
  w_be::store32(p + 16, logical_id.data().high());
  w_be::store32(p + 20, nkc);
  // Copied unchanged, since set_key already writes the lengths big-endian. The 120 bytes from
  // offset 24 end the record at 144.
  std::memcpy(p + 24, kc, sizeof kc);
}

sinfo_s sinfo_s::load(const uint8_t* p) {
  sinfo_s s;
  s.store = w_be::load32(p);
  s.stype = p[4];
  s.ntype = p[5];
  s.cc = p[6];
  s.eff = p[7];
  s.large_store = w_be::load32(p + 8);
  s.root = w_be::load32(p + 12);
  s.logical_id = serial_t(serial_t_data{w_be::load32(p + 16)});
  s.nkc = w_be::load32(p + 20);
  std::memcpy(s.kc, p + 24, sizeof s.kc);
  return s;
}

// ---------------------------------------------------------------- sdesc_t

sdesc_t& sdesc_t::operator=(const sdesc_t& o) {
  // Must precede the assertion, which a self-assigned descriptor holding a histogram would fail.
  if (this == &o) return *this;
  w_assert(_util == nullptr);
  _stpgid = o._stpgid;
  _sinfo = o._sinfo;
  _last_pid = o._last_pid;
  _util = o._util ? o._util->copy() : nullptr;
  return *this;
}

uint32_t sdesc_t::hog_last_pid() const {
  // Acquires unconditionally, so each call needs one free_last_pid from the same thread with the
  // same transaction still attached.
  if (xct_t* x = xct()) x->acquire_1thread_xct_mutex();
  return _last_pid;
}

void sdesc_t::free_last_pid() const {
  if (xct_t* x = xct()) x->release_1thread_xct_mutex();
}

void sdesc_t::set_last_pid(uint32_t p) {
  // Between hog_last_pid and free_last_pid this neither acquires nor releases, so the caller's
  // hold survives the update.
  xct_serial s;
  _last_pid = p;
}

void sdesc_t::invalidate() {
  // The null id is what makes is_valid false and the slot reusable by add. Repeating the call on a
  // free slot is harmless.
  _stpgid = stpgid_t();
  if (_util && _util->release()) delete _util;
  _util = nullptr;
}

// ---------------------------------------------------------------- cache

sdesc_cache_t::sdesc_cache_t() {
  xct_serial s;
  _AllocateBucketArray(8);
  // Bucket 0 must exist from the start because lookup reads the slot at _last_hit, initially {0,
  // 0}, without a check.
  _AllocateBucket(0);
  _buckets_used = 1;
}

sdesc_cache_t::~sdesc_cache_t() {
  xct_serial s;
  for (int b = 0; b < _buckets_used; ++b) {
    for (int i = _elems_in_bucket(b) - 1; i >= 0; --i) _buckets[b][i].invalidate();
    delete[] _buckets[b];
  }
  delete[] _buckets;
}

void sdesc_cache_t::_AllocateBucketArray(int n) {
  sdesc_t** a = new (std::nothrow) sdesc_t*[n];
  if (!a) W_FATAL(fcOUTOFMEMORY);
  // Only bucket pointers are copied, so descriptors keep their addresses and pointers handed out
  // earlier stay usable. n must not be below the current slot count.
  for (int i = 0; i < n; ++i) a[i] = i < _bucket_slots ? _buckets[i] : nullptr;
  delete[] _buckets;
  _buckets = a;
  _bucket_slots = n;
}

void sdesc_cache_t::_AllocateBucket(int i) {
  _buckets[i] = new (std::nothrow) sdesc_t[_elems_in_bucket(i)];
  if (!_buckets[i]) W_FATAL(fcOUTOFMEMORY);
}

sdesc_t* sdesc_cache_t::lookup(const stpgid_t& id) {
  xct_serial s;
  sdesc_t& hit = _buckets[_last_hit.bucket][_last_hit.index];
  // The remembered slot may have been freed or reused since. Comparing the id covers both, so
  // removal need not reset _last_hit. id must not be null, as it would match a free slot.
  if (hit.stpgid() == id) return &hit;
  for (int b = 0; b < _buckets_used; ++b) {
    for (int i = 0; i < _elems_in_bucket(b); ++i) {
      if (_buckets[b][i].stpgid() == id) {
        _last_hit = {b, i};
        return &_buckets[b][i];
      }
    }
  }
  return nullptr;
}

// Does not look for an existing entry, so the caller must know that id is not cached yet.
sdesc_t* sdesc_cache_t::add(const stpgid_t& id, const sinfo_s& s) {
  xct_serial serial;
  pos_t at{-1, -1};
  for (int b = _free_hint.bucket; b < _buckets_used && at.bucket < 0; ++b) {
    // The hint may point one past a bucket's end: {0, 4} skips bucket 0 and continues at {1, 0}.
    for (int i = b == _free_hint.bucket ? _free_hint.index : 0; i < _elems_in_bucket(b); ++i) {
      if (!_buckets[b][i].is_valid()) {
        at = {b, i};
        break;
      }
    }
  }
  if (at.bucket < 0) {
    // The pointer array has to grow before _AllocateBucket stores into it. With all 8 slots used
    // it becomes 16.
    if (_buckets_used == _bucket_slots) _DoubleBucketArray();
    _AllocateBucket(_buckets_used);
    at = {_buckets_used++, 0};
  }
  sdesc_t& d = _buckets[at.bucket][at.index];
  d.init(id, s);
  _free_hint = {at.bucket, at.index + 1};
  return &d;
}

void sdesc_cache_t::remove(const stpgid_t& id) {
  xct_serial s;
  for (int b = 0; b < _buckets_used; ++b) {
    for (int i = 0; i < _elems_in_bucket(b); ++i) {
      if (_buckets[b][i].stpgid() == id) {
        _buckets[b][i].invalidate();
        // Keeps the hint at or before the freed slot. With the hint at {1, 3}, freeing {0, 2}
        // lowers it, while freeing {1, 5} does not, as the search gets there anyway.
        if (pos_t{b, i} < _free_hint) _free_hint = {b, i};
        return;
      }
    }
  }
}

// Buckets stay allocated for reuse, so _last_hit still names an existing slot.
void sdesc_cache_t::remove_all() {
  xct_serial s;
  for (int b = 0; b < _buckets_used; ++b) {
    for (int i = 0; i < _elems_in_bucket(b); ++i) _buckets[b][i].invalidate();
  }
  _free_hint = {0, 0};
}
