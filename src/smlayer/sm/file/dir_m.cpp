// The store directory of the mounted volumes (dir_vol_m) and its front,
// dir_m, which hands out store descriptors through the calling transaction's
// cache with the store locks taken. Sits above the I/O manager, the B+-tree
// manager and the lock manager; the record file manager and the interface
// layer call it.
#include <cstring>
#include <memory>
#include <new>

#include "btree/btree.h"
#include "buffer/bf.h"
#include "file/dir.h"
#include "file/histo.h"
#include "page/page.h"
#include "volume/io.h"
#include "volume/vol_fmt.h"
#include "xct/xct.h"

namespace {

using S = smlevel_0;

// Holds "dir_mutex" for a scope; failing to get it is fatal.
class dir_lock {
 public:
  explicit dir_lock(smutex_t& m) : _m(m) { W_COERCE(_m.acquire()); }
  ~dir_lock() { _m.release(); }
  dir_lock(const dir_lock&) = delete;
  dir_lock& operator=(const dir_lock&) = delete;

 private:
  smutex_t& _m;
};

// The mode in which any transaction holds the lock; NL without a lock
// manager, where nothing is ever locked.
w_rc_t held_by_anyone(const lockid_t& id, lock_mode_t& mode) {
  mode = NL;
  if (S::lm) W_DO(S::lm->query(id, mode, tid_t::null, false));
  return RCOK;
}

w_rc_t lock_long_if_locking(const lockid_t& id, lock_mode_t mode) {
  if (S::lm) W_DO(S::lm->lock(id, mode, t_long, WAIT_SPECIFIED_BY_XCT));
  return RCOK;
}

// Destroys a store and drops what refers to it: its histogram and its
// pages in the buffer pool (a discard failure leaves only stale frames of
// freed pages, which are never read again).
w_rc_t destroy_store(const stid_t& stid) {
  W_DO(io_m::destroy_store(stid, false));
  histoid_t::destroyed_store(stid, nullptr);
  (void)bf_m::discard_store(stid).is_error();
  return RCOK;
}

}  // namespace

const key_type_s dir_vol_m::dir_key_type(key_type_s::u, 0, 4);

dir_vol_m::~dir_vol_m() { w_assert(_cnt == 0); }

// ---------------------------------------------------------------- locked

w_rc_t dir_vol_m::create_dir(vid_t vid) {
  dir_lock l(_mutex);
  W_DO(_create_dir(vid));
  return RCOK;
}

w_rc_t dir_vol_m::mount(const char* devname, vid_t vid) {
  dir_lock l(_mutex);
  W_DO(_mount(devname, vid));
  return RCOK;
}

w_rc_t dir_vol_m::dismount(vid_t vid, bool flush, bool dismount_if_locked) {
  dir_lock l(_mutex);
  W_DO(_dismount(vid, flush, dismount_if_locked));
  return RCOK;
}

w_rc_t dir_vol_m::dismount_all(bool flush, bool dismount_if_locked) {
  dir_lock l(_mutex);
  W_DO(_dismount_all(flush, dismount_if_locked));
  return RCOK;
}

w_rc_t dir_vol_m::insert(const stpgid_t& stpgid, const sinfo_s& si) {
  dir_lock l(_mutex);
  W_DO(_insert(stpgid, si));
  return RCOK;
}

w_rc_t dir_vol_m::remove(const stpgid_t& stpgid) {
  dir_lock l(_mutex);
  W_DO(_remove(stpgid));
  return RCOK;
}

w_rc_t dir_vol_m::access(const stpgid_t& stpgid, sinfo_s& si) {
  dir_lock l(_mutex);
  W_DO(_access(stpgid, si));
  return RCOK;
}

lpid_t dir_vol_m::root(vid_t vid) const {
  int slot = 0;
  return _find_root(vid, slot).is_error() ? lpid_t::null : _root[slot];
}

store_property_t dir_vol_m::_make_store_property(smlevel_0::store_flag_t flag) {
  switch (flag) {
    case S::st_regular:
      return t_regular;
    case S::st_tmp:
      return t_temporary;
    case S::st_insert_file:
      return t_insert_file;
    default:
      return t_bad_storeproperty;
  }
}

// ---------------------------------------------------------------- volumes

w_rc_t dir_vol_m::_find_root(vid_t vid, int& slot) const {
  if (uint16_t{vid} == 0) return RC(eBADSTID);
  for (int i = 0; i < max; ++i) {
    if (_root[i].vol() == vid) {
      slot = i;
      return RCOK;
    }
  }
  return RC(eBADSTID);
}

w_rc_t dir_vol_m::_create_dir(vid_t vid) {
  w_assert(!vid.is_alias());
  stid_t stid;
  W_DO(io_m::create_store(vid, 100, S::st_regular, stid, 0, 1));
  // The directory must be the first store of a new volume: mount finds it
  // as store 1.
  w_assert(stid.store == 1);
  lpid_t root;
  W_DO(btree_m::create(stpgid_t(stid), root, false));
  const sinfo_s own(stid.store, sinfo_s::t_index, 100, sinfo_s::t_uni_btree, S::t_cc_none,
                    root.page, serial_t::null);
  uint8_t rec[sinfo_s::size];
  own.store_to(rec);
  const uint32_t key = stid.store;
  W_DO(btree_m::insert(root, 1, &dir_key_type, true, S::t_cc_none, cvec_t(&key, sizeof key),
                       cvec_t(rec, sizeof rec), 50));
  return RCOK;
}

w_rc_t dir_vol_m::_mount(const char* devname, vid_t vid) {
  w_assert(!vid.is_alias());
  if (_cnt >= max) return RC(eNVOL);
  if (uint16_t{vid} == 0) return RC(eBADVOL);
  for (const lpid_t& r : _root) {
    if (r.vol() == vid) return RC(eALREADYMOUNTED);
  }
  int slot = 0;
  while (slot < max && uint16_t{_root[slot].vol()} != 0) ++slot;
  w_assert(slot < max);  // fewer than max registered

  W_DO(io_m::mount(devname, vid));
  lpid_t pid;
  io_m::enter();
  w_rc_t rc = io_m::first_page(stid_t(vid, 1), pid, nullptr, NL);
  io_m::leave(false);
  if (rc.is_error()) {
    W_COERCE(io_m::dismount(vid, false));
    return RC(rc.err_num());
  }
  _root[slot] = pid;
  ++_cnt;
  return RCOK;
}

w_rc_t dir_vol_m::_dismount(vid_t vid, bool flush, bool dismount_if_locked) {
  int slot = 0;
  if (_find_root(vid, slot).is_error()) return RC(eBADVOL);
  lock_mode_t held = NL;
  if (!dismount_if_locked) W_DO(held_by_anyone(lockid_t(vid), held));
  if (held == EX) return RCOK;
  const bool in_use = held == IX || held == SIX;
  if (!vid.is_alias()) {
    if (flush) W_DO(_destroy_temps(vid));
    if (!in_use) W_DO(io_m::dismount(vid, flush));
  }
  if (!in_use) {
    _root[slot] = lpid_t::null;
    --_cnt;
  }
  return RCOK;
}

w_rc_t dir_vol_m::_dismount_all(bool flush, bool dismount_if_locked) {
  for (int i = 0; i < max; ++i) {
    if (uint16_t{_root[i].vol()} != 0) W_DO(_dismount(_root[i].vol(), flush, dismount_if_locked));
  }
  return RCOK;
}

// ---------------------------------------------------------------- temporaries

w_rc_t dir_vol_m::_destroy_temps(vid_t vid) {
  int slot = 0;
  W_DO(_find_root(vid, slot));
  const lpid_t root = _root[slot];
  w_assert(xct() == nullptr);

  std::unique_ptr<xct_t> x(new xct_t(nullptr, WAIT_SPECIFIED_BY_THREAD));
  // Every return below first ends the transaction: an active one is
  // aborted (fatally when that fails), any state but ended is fatal.
  xct_auto_abort_t end(x.get());

  int64_t quota = 0, used = 0;
  uint32_t exts = 0;
  io_m::enter();
  w_rc_t rc = io_m::_get_volume_quota(vid, quota, used, exts);
  io_m::leave(true);
  W_DO(rc);
  // A store holds at least one extent, so the volume has no more stores
  // than extents in use.
  std::unique_ptr<uint32_t[]> stores(new (std::nothrow) uint32_t[exts]);
  std::unique_ptr<sinfo_s[]> recs(new (std::nothrow) sinfo_s[exts]);
  if (exts && (!stores || !recs)) return RC(fcOUTOFMEMORY);

  int prepared = 0;
  W_DO(xct_t::query_prepared(prepared));
  bt_cursor_t cur;
  W_DO(btree_m::fetch_init(cur, root, 1, &dir_key_type, true, S::t_cc_none, cvec_t::neg_inf,
                           cvec_t::neg_inf, S::ge, S::le, cvec_t::pos_inf));
  uint32_t n = 0;
  const w_rc_t scan = _scan_temps(cur, vid, prepared > 0, exts, stores.get(), recs.get(), n);
  cur.free_rec();

  for (uint32_t i = n; i-- > 0;) {
    const stid_t stid(vid, stores[i]);
    W_DO(destroy_store(stid));
    if (recs[i].large_store) W_DO(destroy_store(stid_t(vid, recs[i].large_store)));
    uint8_t rec[sinfo_s::size];
    recs[i].store_to(rec);
    W_DO(btree_m::remove(root, 1, &dir_key_type, true, S::t_cc_none,
                         cvec_t(&stores[i], sizeof stores[i]), cvec_t(rec, sizeof rec)));
  }
  W_DO(end.commit());
  // A scan cut short still destroys what it found before the error.
  return scan;
}

// Fills the arrays with the temporary stores of the directory in key
// order, at most cap of them. With prepared transactions about, a store
// that one of them may still change (its lock held IX, SIX or EX) is left.
w_rc_t dir_vol_m::_scan_temps(bt_cursor_t& cur, vid_t vid, bool prepared, uint32_t cap,
                              uint32_t* stores, sinfo_s* recs, uint32_t& n) {
  for (;;) {
    W_DO(btree_m::fetch(cur));
    if (cur.eof() || !cur.key()) return RCOK;
    w_assert(cur.klen() == 4 && cur.elen() == sinfo_s::size);
    uint32_t store = 0;
    std::memcpy(&store, cur.key(), sizeof store);
    const sinfo_s rec = sinfo_s::load(reinterpret_cast<const uint8_t*>(cur.elem()));
    w_assert(rec.store == store);
    if (n >= cap) return RCOK;
    const stid_t stid(vid, store);
    if (prepared) {
      lock_mode_t m = NL;
      W_DO(held_by_anyone(lockid_t(stid), m));
      if (m == IX || m == SIX || m == EX) continue;
    }
    S::store_flag_t flags = S::st_bad;
    W_DO(io_m::_get_store_flags(stid, flags));
    if (flags & S::st_tmp) {
      stores[n] = store;
      recs[n] = rec;
      ++n;
    }
  }
}

// ---------------------------------------------------------------- records

w_rc_t dir_vol_m::_insert(const stpgid_t& stpgid, const sinfo_s& si) {
  w_assert(!stpgid.vol().is_alias());
  if (si.store == 0) return RC(eBADSTID);
  int slot = 0;
  W_DO(_find_root(stpgid.vol(), slot));
  uint8_t rec[sinfo_s::size];
  si.store_to(rec);
  if (!stpgid.is_stid()) {
    page_p page;
    S::store_flag_t flags = S::st_bad;
    W_DO(page.fix(stpgid.lpid(), page_p::t_store_p, LATCH_EX, 0, flags));
    if (!page.is_tuple_valid(0)) return RC(eBADSTID);
    W_DO(page.splice(0, page.tuple_size(0), 0, cvec_t(rec, sizeof rec)));
    return RCOK;
  }
  const uint32_t key = si.store;
  W_DO(btree_m::insert(_root[slot], 1, &dir_key_type, true, S::t_cc_none, cvec_t(&key, sizeof key),
                       cvec_t(rec, sizeof rec), 50));
  return RCOK;
}

w_rc_t dir_vol_m::_access(const stpgid_t& stpgid, sinfo_s& si) {
  int slot = 0;
  W_DO(_find_root(stpgid.vol(), slot));
  uint8_t rec[sinfo_s::size];
  if (!stpgid.is_stid()) {
    page_p page;
    S::store_flag_t flags = S::st_bad;
    W_DO(page.fix(stpgid.lpid(), page_p::t_store_p, LATCH_EX, 0, flags));
    // The page is stored data: a slot too short to end in a record is
    // refused rather than read before its start.
    const int len = page.is_tuple_valid(0) ? page.tuple_size(0) : 0;
    if (len < sinfo_s::size) return RC(eBADSTID);
    std::memcpy(rec, page.tuple_addr(0) + len - sinfo_s::size, sizeof rec);
    si = sinfo_s::load(rec);
    return RCOK;
  }
  const uint32_t key = stpgid.stid.store;
  uint32_t len = sizeof rec;
  bool found = false;
  W_DO(btree_m::lookup(_root[slot], 1, &dir_key_type, true, S::t_cc_none, cvec_t(&key, sizeof key),
                       rec, len, found));
  if (!found) return RC(eBADSTID);
  w_assert(len == sinfo_s::size);
  si = sinfo_s::load(rec);
  return RCOK;
}

w_rc_t dir_vol_m::_remove(const stpgid_t& stpgid) {
  w_assert(!stpgid.vol().is_alias());
  int slot = 0;
  W_DO(_find_root(stpgid.vol(), slot));
  // A one-page store's record goes with its page.
  if (!stpgid.is_stid()) return RCOK;
  sinfo_s si;
  W_DO(_access(stpgid, si));
  uint8_t rec[sinfo_s::size];
  si.store_to(rec);
  const uint32_t key = stpgid.stid.store;
  W_DO(btree_m::remove(_root[slot], 1, &dir_key_type, true, S::t_cc_none, cvec_t(&key, sizeof key),
                       cvec_t(rec, sizeof rec)));
  return RCOK;
}

// ---------------------------------------------------------------- dir_m

w_rc_t dir_m::insert(const stpgid_t& stpgid, const sinfo_s& si) {
  W_DO(_dir.insert(stpgid, si));
  if (xct_t* x = xct()) {
    sdesc_t* sd = x->sdesc_cache()->add(stpgid, si);
    sd->set_last_pid(si.root);
  }
  return RCOK;
}

w_rc_t dir_m::remove(const stpgid_t& stpgid) {
  if (xct_t* x = xct()) x->sdesc_cache()->remove(stpgid);
  W_DO(_dir.remove(stpgid));
  return RCOK;
}

w_rc_t dir_m::access(const stpgid_t& stpgid, sdesc_t*& sd, lock_mode_t mode, bool lock_large) {
  xct_t* x = xct();
  if (!x) return RC(eNOTRANS);
  sdesc_cache_t* cache = x->sdesc_cache();
  const lockid_t id(stpgid);
  sd = cache->lookup(stpgid);
  if (sd) {
    // NL and IS are implied by the lock taken when the descriptor was read.
    if (mode != NL && mode != IS) {
      W_DO(lock_long_if_locking(id, mode));
      if (lock_large && sd->large_stid() != stid_t::null) {
        W_DO(lock_long_if_locking(lockid_t(sd->large_stid()), mode));
      }
    }
  } else {
    if (mode != NL) W_DO(lock_long_if_locking(id, mode));
    sinfo_s si;
    W_DO(_dir.access(stpgid, si));
    sd = cache->add(stpgid, si);
    if (lock_large && mode != NL && sd->large_stid() != stid_t::null) {
      W_DO(lock_long_if_locking(lockid_t(sd->large_stid()), mode));
    }
  }
  if (!sd->store_utilization() && sd->sinfo().stype == sinfo_s::t_file) {
    sd->add_store_utilization(histoid_t::acquire(stpgid.stid));
  }
  return RCOK;
}

w_rc_t dir_m::remove_n_swap(const stid_t& old_stid, const stid_t& new_stid) {
  sdesc_t* sd = nullptr;
  W_DO(access(stpgid_t(new_stid), sd, EX, false));
  sinfo_s si = sd->sinfo();
  W_DO(access(stpgid_t(old_stid), sd, EX, false));
  si.set_large_store(sd->sinfo().large_store);
  if (xct_t* x = xct()) {
    x->sdesc_cache()->remove(stpgid_t(old_stid));
    x->sdesc_cache()->remove(stpgid_t(new_stid));
  }
  W_DO(_dir.remove(stpgid_t(old_stid)));
  W_DO(_dir.remove(stpgid_t(new_stid)));
  W_DO(insert(stpgid_t(new_stid), si));
  return RCOK;
}
