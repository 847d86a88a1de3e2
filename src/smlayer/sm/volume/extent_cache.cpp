// The I/O manager's extent-information cache over hash_lru_t.
#include "volume/extent_cache.h"

// Keeps the per-store allocation hints in a hash table and hands callers of these methods copies
// of the fields, not pointers to entries. A find that succeeds, like a grab, returns with a mutex
// held, so those paths end with release_mutex; a find that returns null leaves nothing to release.
bool ext_info_cache_t::lookup(const stid_t& stid, uint32_t& ext, int32_t& nfree, uint32_t& hits,
                              uint32_t& misses) {
  extnum_struct_t* e = _cache.find(stid, 1);
  bool hit = false;
  if (e) {
    if (e->ext != 0) {
      ext = e->ext;
      nfree = e->nfree;
      hit = true;
    }
    _cache.release_mutex();
  }
  ++(hit ? hits : misses);
  return hit;
}

void ext_info_cache_t::insert(const stid_t& stid, uint32_t ext, int32_t nfree) {
  bool found, is_new;
  extnum_struct_t* e = _cache.grab(stid, found, is_new);
  e->ext = ext;
  e->nfree = nfree;
  _cache.release_mutex();
}

void ext_info_cache_t::adjust(const stid_t& stid, int32_t delta) {
  bool found, is_new;
  extnum_struct_t* e = _cache.grab(stid, found, is_new);
  // Added in 64 bits so the sum can't overflow, then clamped: 3 - 5 is stored as 0.
  const int64_t sum = int64_t{e->nfree} + delta;
  e->nfree = sum < 0 ? 0 : static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum);
  _cache.release_mutex();
}

void ext_info_cache_t::remove(const stid_t& stid) {
  const extnum_struct_t* e = _cache.find(stid, 0);
  if (e) {
    _cache.remove(e);
    _cache.release_mutex();
  }
}

void ext_info_cache_t::remove(const stid_t& stid, uint32_t ext) {
  const extnum_struct_t* e = _cache.find(stid, 0);
  if (e) {
    if (e->ext == ext) _cache.remove(e);
    // Needed whether or not the extent matched, since the find succeeded.
    _cache.release_mutex();
  }
}

void ext_info_cache_t::remove(const vid_t& vol) {
  hash_lru_i<extnum_struct_t, stid_t> i(_cache, 0);
  while (i.next()) {
    if (i.curr_key()->vol == vol) i.discard_curr();
  }
}

void ext_info_cache_t::clear() {
  hash_lru_i<extnum_struct_t, stid_t> i(_cache, 0);
  while (i.next()) i.discard_curr();
}
