// The logical-identifier manager: the volume table and serial reservation,
// associations in the local and remote logical-id indexes (B+-trees through
// btree_m), translation through the logical-id cache, and new logical
// volume ids.
#include "interface/lid.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "base/fail_point.h"
#include "base/smthread.h"
#include "btree/btree.h"
#include "errlog.h"
#include "file/file.h"
#include "lock/lock.h"
#include "stime.h"
#include "w_endian.h"
#include "xct/xct.h"

// Translates logical ids into physical ones (records, stores, store pages) and keeps the indexes,
// the cache and the per-volume serial marks behind that in step. _associate and remove write the
// indexes, while _lookup tries the cache first and then follows references from one volume's local
// index to the next. _vol_mutex guards the volume table and the list of transaction watches; index
// roots are copied out under it so that the B+-tree calls run without it. A volume must be added
// before its ids can be numbered, associated or looked up through an index. Each change is noted
// for the running transaction before the index is touched, so that an abort can drop the ids from
// the cache.
const char* const lid_m::local_index_key = "OSM_RESERVED_local_logical_id_index";
const char* const lid_m::remote_index_key = "OSM_RESERVED_remote_logical_id_index";

namespace {

// Remote references on disk can form a cycle only through damage; a chain
// longer than this is refused rather than followed for ever.
constexpr int max_chain = 64;

// Holds a mutex for a scope.
class mutex_hold {
 public:
  // A failed acquire is fatal through W_COERCE, so a constructed holder owns the mutex. Copying is
  // deleted because a copy would release it a second time.
  explicit mutex_hold(smutex_t& m) : _m(m) { W_COERCE(_m.acquire()); }
  ~mutex_hold() { _m.release(); }
  mutex_hold(const mutex_hold&) = delete;
  mutex_hold& operator=(const mutex_hold&) = delete;

 private:
  smutex_t& _m;
};

// The result indexes the two-element mark arrays of vol_lid_info_t, so local and remote serials
// are numbered independently of each other.
int kind_of(const serial_t& s) { return s.is_remote() ? lid_m::t_remote_ref : lid_m::t_local_ref; }

// The key of the remote index: the referenced id as three machine words.
struct remote_key_t {
  // The word order must match the three components parsed from lid_t::key_descr into
  // remote_lid_key_type, since the array is passed to the B+-tree as raw key bytes.
  uint32_t w[3];
  explicit remote_key_t(const lid_t& l) : w{l.lvid.high, l.lvid.low, l.serial.data().high()} {}
};

}  // namespace

// Follows one transaction that changed logical-id associations: when it
// has aborted and rolled back, what the cache learnt of those ids may name
// objects the rollback took away (a store number that a later index may
// reuse), so the ids are dropped from the cache.
class lid_xct_watch_t : public xct_dependent_t {
 public:
  lid_xct_watch_t(xct_t* x, lid_m* owner) : xct_dependent_t(x), _xct(x), _owner(owner) {}

  void xct_state_changed(xct_state_t, xct_state_t new_state) override {
    switch (new_state) {
      case xct_aborting:
        // Only a flag is set here. A lookup made while the rollback is still running could put an
        // id back into the cache, so the ids are dropped at xct_ended.
        _aborting = true;
        break;
      case xct_chaining:
        // Committed: the changes stand; the chained transaction starts clean.
        changed.clear();
        break;
      case xct_ended:
        // Deletes this object; the transaction's walk of its dependents
        // has already stepped past it.
        _owner->_forget_changed(this);
        break;
      default:
        break;
    }
  }

  // Serves as the identity by which _note_change and forget_changes_of find the watch of a
  // transaction.
  xct_t* const _xct;
  lid_m* const _owner;
  bool _aborting = false;
  // Ids in order of change. An id may occur more than once, which costs only a second cache_remove
  // that finds nothing.
  std::vector<lid_t> changed;
};

// ---------------------------------------------------------------- entries

lid_m::lid_entry_t::lid_entry_t(entry_type_t t) : _type(t) { w_assert(t == t_max); }

// The slot goes through uint16_t so that a negative value would not be sign-extended into the
// 32-bit word; save writes just those 16 bits.
lid_m::lid_entry_t::lid_entry_t(const shrid_t& s)
    : _type(t_rec), _w{s.page, s.store, static_cast<uint16_t>(s.slot)} {}

lid_m::lid_entry_t::lid_entry_t(uint32_t snum) : _type(t_snum), _w{snum, 0, 0} {}

lid_m::lid_entry_t::lid_entry_t(const spid_t& s) : _type(t_spid), _w{s.page, s.store, 0} {}

lid_m::lid_entry_t::lid_entry_t(const lid_t& l)
    : _type(t_lid), _w{l.lvid.high, l.lvid.low, l.serial.data().high()} {}

// Sizes include the 4-byte type word: a record adds page, store, a 2-byte slot and 2 bytes of
// padding (4+4+4+2+2 = 16), while a placeholder is the type word alone. load demands exactly these
// lengths, so changing one makes entries already in an index unreadable.
uint32_t lid_m::lid_entry_t::save_size() const {
  switch (_type) {
    case t_rec:
      return 16;
    case t_snum:
      return 8;
    case t_spid:
      return 12;
    case t_lid:
      return 16;
    case t_max:
      return 4;
    default:
      W_FATAL(fcNOTIMPLEMENTED);
  }
  return 0;
}

void lid_m::lid_entry_t::save(uint8_t* out) const {
  const uint32_t n = save_size();
  // Entries are stored big-endian whatever the machine, unlike the index keys, which are passed as
  // machine words.
  w_be::store32(out, _type);
  switch (_type) {
    case t_rec:
      w_be::store32(out + 4, _w[0]);
      w_be::store32(out + 8, _w[1]);
      w_be::store16(out + 12, static_cast<uint16_t>(_w[2]));
      // The padding is written as zero so that equal entries have equal bytes. Removal from the
      // index passes the stored element along with the key.
      w_be::store16(out + 14, 0);
      break;
    default:
      // Writes as many payload words as the size allows: for t_lid n is 16, giving offsets 4, 8
      // and 12; for t_snum n is 8, giving offset 4 only; for t_max n is 4 and the loop does not
      // run.
      for (uint32_t i = 0; 4 + 4 * i < n; ++i) w_be::store32(out + 4 + 4 * i, _w[i]);
      break;
  }
}

// Decodes into a local entry and assigns out only at the end, so on an error the caller's entry is
// unchanged.
w_rc_t lid_m::lid_entry_t::load(const void* in, uint32_t len, lid_entry_t& out) {
  const auto* p = static_cast<const uint8_t*>(in);
  if (len < 4) return RC(eBADLOGICALIDTYPE);
  lid_entry_t e;
  const uint32_t type = w_be::load32(p);
  // The type is checked before the cast because save_size treats an unknown type as fatal; bytes
  // damaged on disk should give an error instead of stopping the server.
  switch (type) {
    case t_rec:
    case t_snum:
    case t_spid:
    case t_lid:
    case t_max:
      break;
    default:
      return RC(eBADLOGICALIDTYPE);
  }
  e._type = static_cast<entry_type_t>(type);
  // The exact length match also bounds the loop below to the three words of _w, as no type is
  // larger than 16 bytes.
  if (len != e.save_size()) return RC(eBADLOGICALIDTYPE);
  if (e._type == t_rec) {
    e._w[0] = w_be::load32(p + 4);
    e._w[1] = w_be::load32(p + 8);
    e._w[2] = w_be::load16(p + 12);
  } else {
    for (uint32_t i = 0; 4 + 4 * i < len; ++i) e._w[i] = w_be::load32(p + 4 + 4 * i);
  }
  out = e;
  return RCOK;
}

std::ostream& operator<<(std::ostream& o, const lid_m::lid_entry_t& e) {
  switch (e.type()) {
    case lid_m::t_rec:
      return o << "record: shrid = " << e.shrid();
    case lid_m::t_snum:
      return o << "store: snum = " << e.snum();
    case lid_m::t_spid:
      return o << "store page: spid = " << e.spid().store << '.' << e.spid().page;
    case lid_m::t_lid:
      return o << "lid: lid = " << e.lid();
    case lid_m::t_max:
      return o << "t_max entry";
    default:
      break;
  }
  // An entry of unknown type means broken memory, as load refuses such types. The message goes to
  // the error log if there is one, otherwise to stderr, before the fatal stop.
  if (smlevel_0::errlog) {
    smlevel_0::errlog->log(log_error, "INVALID LID TYPE");
  } else {
    std::cerr << "INVALID LID TYPE" << std::endl;
  }
  W_FATAL(fcINTERNAL);
  return o;
}

// With the three marks equal nothing is reserved, so the first serial drawn of this kind has to go
// through a reservation.
void lid_m::vol_lid_info_t::init_serials(const serial_t& s) {
  const int k = kind_of(s);
  last_serial[k] = reserved_end[k] = high_water[k] = s;
}

// Each mark is raised on its own and none is lowered, which keeps last_serial at or below
// reserved_end. With last 10 and end 20, raising to 15 gives 15 and 20; raising to 30 gives 30 and
// 30, and the next draw reserves again.
void lid_m::vol_lid_info_t::raise_serials(const serial_t& s) {
  const int k = kind_of(s);
  for (serial_t* m : {&last_serial[k], &reserved_end[k], &high_water[k]}) {
    if (*m < s) *m = s;
  }
}

// ---------------------------------------------------------------- life

lid_m::lid_m(int max_vols, int cache_size)
    : _vol_mutex("lid voltab"),
      _voltab(static_cast<unsigned long>(max_vols > 0 ? max_vols : 1),
              offsetof(vol_lid_info_t, lvid), offsetof(vol_lid_info_t, link)),
      _cache(cache_size > 0 ? cache_size : 1, "lid_m cache") {
  // n goes in as the room for key components and comes back as the number parsed. The asserts tie
  // the descriptors to the component counts 1 and 3 that the B+-tree calls here pass.
  uint32_t n = 1;
  W_COERCE(key_type_s::parse_key_type(serial_t::key_descr, n, lid_key_type));
  w_assert(n == 1);
  n = 3;
  W_COERCE(key_type_s::parse_key_type(lid_t::key_descr, n, remote_lid_key_type));
  w_assert(n == 3);
}

lid_m::~lid_m() {
  mutex_hold hold(_vol_mutex);
  w_hash_i<vol_lid_info_t, lvid_t> it(_voltab);
  // The entries are collected first so that the table is not changed while the iterator walks it.
  std::vector<vol_lid_info_t*> all;
  while (vol_lid_info_t* v = it.next()) all.push_back(v);
  for (vol_lid_info_t* v : all) {
    _voltab.remove(v);
    delete v;
  }
  _discard_all_cached();
  for (lid_xct_watch_t* w : _watches) delete w;
  _watches.clear();
}

// ---------------------------------------------------------------- volumes

lid_m::vol_lid_info_t* lid_m::_find_vol(const lvid_t& lvid, vol_restrict_t restrict_to) {
  w_assert(_vol_mutex.is_mine());
  vol_lid_info_t* v = _voltab.lookup(lvid);
  if (v && restrict_to == local_vols && v->vid.is_alias()) return nullptr;
  return v;
}

// Hands out copies of the roots, so callers can go into the B+-trees after the mutex has been
// released.
w_rc_t lid_m::_get_index_id(const lvid_t& lvid, lpid_t& local, lpid_t& remote,
                            vol_restrict_t restrict_to) {
  mutex_hold hold(_vol_mutex);
  const vol_lid_info_t* v = _find_vol(lvid, restrict_to);
  if (!v) return RC(eBADVOL);
  local = v->local_index;
  remote = v->remote_index;
  return RCOK;
}

w_rc_t lid_m::_get_vol_info(const lvid_t& lvid, vol_lid_info_t& info, vol_restrict_t restrict_to) {
  mutex_hold hold(_vol_mutex);
  const vol_lid_info_t* v = _find_vol(lvid, restrict_to);
  if (!v) return RC(eBADVOL);
  // Copied field by field so that the link member, which chains the original into the hash table,
  // is left out. The result is a snapshot: later changes to the marks do not show in it.
  info.lvid = v->lvid;
  info.vid = v->vid;
  info.local_index = v->local_index;
  info.remote_index = v->remote_index;
  for (int k = 0; k < 2; ++k) {
    info.last_serial[k] = v->last_serial[k];
    info.reserved_end[k] = v->reserved_end[k];
    info.high_water[k] = v->high_water[k];
  }
  return RCOK;
}

// Recovers the serial marks from the index before taking the mutex, then enters the volume or, if
// it is already known, only raises its marks and leaves its vid and roots as they were.
w_rc_t lid_m::_add_volume(vid_t vid, const lvid_t& lvid, const lpid_t& local_root,
                          const lpid_t& remote_root) {
  // Starting marks for a volume with no serial of a kind: null for local, and for remote a value
  // with just the two flag bits set, so that increments stay in the remote range.
  serial_t local_mark = serial_t::null;
  serial_t remote_mark(serial_t_data{serial_t::remote_bit | serial_t::on_disk_bit});
  // For an alias the index is not searched; its serials are not numbered here, as reserve in
  // _generate_new_serials refuses such volumes.
  if (!vid.is_alias()) {
    for (serial_t* mark : {&local_mark, &remote_mark}) {
      const uint32_t bound =
          (mark == &local_mark ? serial_t::max_local : serial_t::max_remote).data().high();
      uint32_t prev = 0;
      uint32_t len = sizeof prev;
      bool found = false;
      W_DO(btree_m::lookup_prev(local_root, 1, lid_key_type, true, t_cc_none,
                                cvec_t(&bound, sizeof bound), found, &prev, len));
      // The greatest key below the remote range is a local serial, so a
      // remote search that lands there has found no remote serial.
      if (found && len == sizeof prev &&
          ((prev & serial_t::remote_bit) != 0) == (mark != &local_mark)) {
        *mark = serial_t(serial_t_data{prev});
      }
    }
  }
  mutex_hold hold(_vol_mutex);
  vol_lid_info_t* v = _voltab.lookup(lvid);
  if (v) {
    // Serials handed out but not yet associated are above the index's
    // greatest key: the marks only grow, or they would be handed out again.
    v->raise_serials(local_mark);
    v->raise_serials(remote_mark);
    return RCOK;
  }
  v = new vol_lid_info_t;
  v->lvid = lvid;
  v->vid = vid;
  v->local_index = local_root;
  v->remote_index = remote_root;
  v->init_serials(local_mark);
  v->init_serials(remote_mark);
  _voltab.push(v);
  return RCOK;
}

w_rc_t lid_m::add_remote_volume(vid_t vid, const lvid_t& lvid) {
  // A remote volume has no index roots to give, so both are page 0 of store 0. This relies on vid
  // being an alias, for which _add_volume skips the index search.
  const lpid_t root(vid, 0, 0);
  return _add_volume(vid, lvid, root, root);
}

w_rc_t lid_m::remove_volume(const lvid_t& lvid) {
  mutex_hold hold(_vol_mutex);
  vol_lid_info_t* v = _find_vol(lvid, any_vols);
  if (!v) return RC(eBADVOL);
  {
    // The cache is swept while _vol_mutex is held, so the order is volume mutex first, then cache.
    // Code that holds the cache mutex must not ask for _vol_mutex.
    hash_lru_i<lid_cache_entry_t, lid_t> it(_cache, 0);
    // By the id's volume, so that no id of this volume is answered from the
    // cache afterwards, and by the volume the object lies on.
    while (const lid_cache_entry_t* e = it.next()) {
      if (it.curr_key()->lvid == lvid || e->vid() == v->vid) it.discard_curr();
    }
  }
  _voltab.remove(v);
  delete v;
  return RCOK;
}

w_rc_t lid_m::remove_all_volumes() {
  mutex_hold hold(_vol_mutex);
  w_hash_i<vol_lid_info_t, lvid_t> it(_voltab);
  std::vector<vol_lid_info_t*> all;
  while (vol_lid_info_t* v = it.next()) all.push_back(v);
  for (vol_lid_info_t* v : all) {
    _voltab.remove(v);
    delete v;
  }
  _discard_all_cached();
  return RCOK;
}

void lid_m::_discard_all_cached() {
  hash_lru_i<lid_cache_entry_t, lid_t> it(_cache, 0);
  while (it.next()) it.discard_curr();
}

bool lid_m::is_mounted(const lvid_t& lvid) {
  mutex_hold hold(_vol_mutex);
  return _find_vol(lvid, any_vols) != nullptr;
}

w_rc_t lid_m::get_lvid(vid_t vid, lvid_t& lvid) {
  mutex_hold hold(_vol_mutex);
  w_hash_i<vol_lid_info_t, lvid_t> it(_voltab);
  // The table is hashed by lvid, so finding a volume by vid means walking it.
  while (const vol_lid_info_t* v = it.next()) {
    if (v->vid == vid) {
      lvid = v->lvid;
      return RCOK;
    }
  }
  return RC(eBADVOL);
}

w_rc_t lid_m::lookup(const lvid_t& lvid, vid_t& vid) {
  mutex_hold hold(_vol_mutex);
  const vol_lid_info_t* v = _find_vol(lvid, any_vols);
  if (!v) return RC(eBADVOL);
  vid = v->vid;
  return RCOK;
}

// ---------------------------------------------------------------- serials

w_rc_t lid_m::_generate_new_serials(const lvid_t& lvid, vid_t& vid, int count, serial_t& first,
                                    ref_type_t kind) {
  if (count < 0) return RC(fcINTERNAL);
  mutex_hold hold(_vol_mutex);
  vol_lid_info_t* v = _find_vol(lvid, any_vols);
  if (!v) return RC(eBADVOL);
  // These are references into the table entry, so the assignments below change the volume itself;
  // the mutex must stay held until the end.
  serial_t& last = v->last_serial[kind];
  serial_t& end = v->reserved_end[kind];
  serial_t& high = v->high_water[kind];
  auto reserve = [&](uint32_t n) -> w_rc_t {
    // Serials of another server's volume are handed out by that server.
    if (v->vid.is_alias()) return RC(eNOTONREMOTEVOL);
    // increment returns true on overflow. The end of the range moves only after high has been
    // advanced successfully.
    if (high.increment(n)) return RC(eMAXLOGICALID);
    end = high;
    return RCOK;
  };
  if (count == 1) {
    // Single serials are reserved serial_reservation at a time, so most such draws only advance
    // last.
    if (last >= end) W_DO(reserve(serial_reservation));
    if (last.increment(1)) return RC(eMAXLOGICALID);
    first = last;
  } else {
    serial_t after = last;
    if (after.increment(static_cast<uint32_t>(count))) return RC(eMAXLOGICALID);
    // A block reserves its own size on top of high. With all marks at the 10th serial and count 5,
    // after is the 15th, high and end move to the 15th, first is the 11th and last the 15th.
    // Reaching end exactly also reserves, which leaves some serials in hand.
    if (after >= end) W_DO(reserve(static_cast<uint32_t>(count)));
    serial_t f = last;
    if (f.increment(1)) return RC(eMAXLOGICALID);
    first = f;
    last = after;
  }
  vid = v->vid;
  TARV_FAIL_POINT("lid_assign");
  return RCOK;
}

// ---------------------------------------------------------------- associations

void lid_m::_note_change(const lid_t& lid) {
  xct_t* x = xct_t::me();
  if (!x) return;
  mutex_hold hold(_vol_mutex);
  lid_xct_watch_t* w = nullptr;
  for (lid_xct_watch_t* c : _watches) {
    if (c->_xct == x) {
      w = c;
      break;
    }
  }
  if (!w) {
    w = new lid_xct_watch_t(x, this);
    _watches.push_back(w);
  }
  // Only a repeat of the latest id is skipped: changes to A, A, B, A are kept as A, B, A.
  if (w->changed.empty() || !(w->changed.back() == lid)) w->changed.push_back(lid);
}

void lid_m::forget_changes_of(xct_t* x) {
  // The list is copied under the mutex and the cache is cleared after its release. The watch keeps
  // its own list, so a later abort drops the same ids again.
  std::vector<lid_t> changed;
  {
    mutex_hold hold(_vol_mutex);
    for (lid_xct_watch_t* w : _watches) {
      if (w->_xct == x) changed = w->changed;
    }
  }
  for (const lid_t& l : changed) cache_remove(l);
}

void lid_m::_forget_changed(lid_xct_watch_t* w) {
  {
    mutex_hold hold(_vol_mutex);
    // Unlisted before it is deleted, so that no other thread walking _watches under the mutex can
    // meet a dead pointer.
    std::erase(_watches, w);
  }
  if (w->_aborting) {
    for (const lid_t& l : w->changed) cache_remove(l);
  }
  delete w;
}

// Writes the local index entry and then, for a reference to another id, the reverse entry in the
// remote index that check_duplicate_remote reads.
w_rc_t lid_m::_associate(const lvid_t& lvid, const serial_t& serial, const lid_entry_t& entry,
                         bool replace) {
  lpid_t local, remote;
  W_DO(_get_index_id(lvid, local, remote, any_vols));
  const uint32_t key = serial.data().high();
  const cvec_t kv(&key, sizeof key);
  const lid_t lid(lvid, serial);
  // Noted before the first index change, so that a failure halfway followed by an abort is covered
  // too.
  _note_change(lid);
  uint8_t old[lid_entry_t::max_save_size];
  uint32_t old_len = sizeof old;
  bool found = false;
  if (!replace && entry.type() != t_max) {
    // A serial whose object was removed at the high-water mark keeps a
    // t_max placeholder; the serial is free, so a new association takes
    // the placeholder's place instead of failing on it.
    W_DO(btree_m::lookup(local, 1, lid_key_type, true, t_cc_none, kv, old, old_len, found));
    lid_entry_t e;
    if (found && lid_entry_t::load(old, old_len, e).is_error()) return RC(eBADLOGICALIDTYPE);
    if (found && e.type() == t_max) {
      replace = true;
    } else {
      found = false;
      old_len = sizeof old;
    }
  }
  if (replace) {
    if (!found) {
      // Explicit replacement needs the old element, because the removal below names both key and
      // element; a serial with no entry gives eBADLOGICALID. When a placeholder was found above,
      // its bytes are already in old.
      W_DO(btree_m::lookup(local, 1, lid_key_type, true, t_cc_none, kv, old, old_len, found));
      if (!found) return RC(eBADLOGICALID);
    }
    // Must come before the new entry is cached: _add_to_cache keeps an existing entry, so the old
    // target would otherwise stay.
    cache_remove(lid);
    W_DO(btree_m::remove(local, 1, lid_key_type, true, t_cc_none, kv, cvec_t(old, old_len)));
  }
  uint8_t el[lid_entry_t::max_save_size];
  entry.save(el);
  W_DO(btree_m::insert(local, 1, lid_key_type, true, t_cc_none, kv, cvec_t(el, entry.save_size()),
                       local_split_factor));
  ++smthread_t::running_stats().lid_inserts;
  if (entry.type() == t_lid) {
    const remote_key_t rk(entry.lid());
    uint8_t sv[4];
    // The reverse entry holds only the referring serial, as four big-endian bytes; its volume is
    // implied by the index it lies in.
    w_be::store32(sv, key);
    W_DO(btree_m::insert(remote, 3, remote_lid_key_type, true, t_cc_none, cvec_t(rk.w, sizeof rk.w),
                         cvec_t(sv, sizeof sv), remote_split_factor));
  } else if (entry.type() != t_max) {
    _add_to_cache(lid, entry, local.vol());
  }
  return RCOK;
}

w_rc_t lid_m::associate(const lvid_t& lvid, const serial_t& serial, const rid_t& rid,
                        bool replace) {
  return _associate(lvid, serial, lid_entry_t(shrid_t(rid)), replace);
}

w_rc_t lid_m::associate(const lvid_t& lvid, const serial_t& serial, const stid_t& stid,
                        bool replace) {
  return _associate(lvid, serial, lid_entry_t(stid.store), replace);
}

w_rc_t lid_m::associate(const lvid_t& lvid, const serial_t& serial, const stpgid_t& spid,
                        bool replace) {
  // A store page id that stands for a whole store is saved as a plain store number; lookup to
  // stpgid_t turns it back into page 0 of that store.
  if (spid.is_stid()) return _associate(lvid, serial, lid_entry_t(spid.store()), replace);
  return _associate(lvid, serial, lid_entry_t(spid_t(spid.page, spid.store())), replace);
}

w_rc_t lid_m::associate(const lvid_t& lvid, const serial_t& serial, const lvid_t& ref_lvid,
                        const serial_t& ref_serial) {
  return _associate(lvid, serial, lid_entry_t(lid_t(ref_lvid, ref_serial)), false);
}

// Takes the serial out of the local index, and for a remote serial the reverse entry too, then
// decides whether a placeholder must stay in its place.
w_rc_t lid_m::remove(const lvid_t& lvid, const serial_t& serial) {
  vol_lid_info_t v;
  W_DO(_get_vol_info(lvid, v, any_vols));
  const lid_t lid(lvid, serial);
  cache_remove(lid);
  _note_change(lid);
  const uint32_t key = serial.data().high();
  const cvec_t kv(&key, sizeof key);
  uint8_t old[lid_entry_t::max_save_size];
  uint32_t old_len = sizeof old;
  bool found = false;
  // The stored bytes are needed twice: as the element to remove, and decoded to learn which remote
  // index key points back here.
  W_DO(btree_m::lookup(v.local_index, 1, lid_key_type, true, t_cc_none, kv, old, old_len, found));
  if (!found) return RC(eBADLOGICALID);
  lid_entry_t e;
  W_DO(lid_entry_t::load(old, old_len, e));
  W_DO(btree_m::remove(v.local_index, 1, lid_key_type, true, t_cc_none, kv, cvec_t(old, old_len)));
  ++smthread_t::running_stats().lid_removes;
  if (serial.is_remote() && e.type() == t_lid) {
    const remote_key_t rk(e.lid());
    uint8_t sv[4];
    w_be::store32(sv, key);
    W_DO(btree_m::remove(v.remote_index, 3, remote_lid_key_type, true, t_cc_none,
                         cvec_t(rk.w, sizeof rk.w), cvec_t(sv, sizeof sv)));
  }
  bool keep_mark = serial == v.high_water[kind_of(serial)];
  if (!keep_mark) {
    // Numbering after a restart starts above the greatest key of the kind:
    // when that was this serial, a placeholder keeps it from being handed
    // out again (to a new object that old references would then reach).
    const uint32_t bound =
        (serial.is_remote() ? serial_t::max_remote : serial_t::max_local).data().high();
    uint32_t prev = 0;
    uint32_t len = sizeof prev;
    bool found_prev = false;
    W_DO(btree_m::lookup_prev(v.local_index, 1, lid_key_type, true, t_cc_none,
                              cvec_t(&bound, sizeof bound), found_prev, &prev, len));
    // The serial is already gone from the index, so prev is the greatest key that is left. With
    // keys 11, 13 and 15, removing 15 leaves 13 < 15 and a placeholder is written; removing 13
    // finds 15 and none is needed.
    keep_mark = !found_prev || prev < key;
  }
  if (keep_mark) {
    uint8_t el[lid_entry_t::max_save_size];
    const lid_entry_t mark(t_max);
    mark.save(el);
    W_DO(btree_m::insert(v.local_index, 1, lid_key_type, true, t_cc_none, kv,
                         cvec_t(el, mark.save_size()), local_split_factor));
  }
  return RCOK;
}

// ---------------------------------------------------------------- translation

w_rc_t lid_m::_index_lookup(const lpid_t& local_root, const serial_t& serial, lid_entry_t& entry,
                            bool& found) {
  const uint32_t key = serial.data().high();
  uint8_t el[lid_entry_t::max_save_size];
  uint32_t len = sizeof el;
  W_DO(btree_m::lookup(local_root, 1, lid_key_type, true, t_cc_none, cvec_t(&key, sizeof key), el,
                       len, found));
  if (found) W_DO(lid_entry_t::load(el, len, entry));
  return RCOK;
}

// On return lid may have been moved along the chain to the last id reached, and vid is the volume
// whose index was read last. A missing id is reported through found, not as an error.
w_rc_t lid_m::_lookup(lid_t& lid, bool local_only, lid_entry_t& entry, vid_t& vid, bool& found,
                      bool& cached) {
  smthread_stats_t& st = smthread_t::running_stats();
  ++st.lid_lookups;
  found = cached = false;
  // The cache holds final targets only: the local id a remote one leads to
  // is always read from the indexes.
  if (_cache_enabled && !local_only) {
    lid_cache_entry_t c;
    if (_cache.find(lid, c, 1)) {
      ++st.lid_cache_hits;
      entry = c.entry();
      vid = c.vid();
      found = cached = true;
      return RCOK;
    }
  }
  lpid_t local, remote;
  W_DO(_get_index_id(lid.lvid, local, remote, any_vols));
  W_DO(_index_lookup(local, lid.serial, entry, found));
  for (int hops = 0;
       found && entry.type() == t_lid && (!local_only || entry.lid().serial.is_remote()); ++hops) {
    // Up to max_chain references are followed; one more is refused as a bad id.
    if (hops == max_chain) return RC(eBADLOGICALID);
    lid = entry.lid();
    ++st.lid_remote_lookups;
    // The referenced id may belong to another volume, so the roots are fetched again for every
    // hop, and that volume must be in the table.
    W_DO(_get_index_id(lid.lvid, local, remote, any_vols));
    W_DO(_index_lookup(local, lid.serial, entry, found));
  }
  vid = local.vol();
  if (local_only) {
    if (found && entry.type() == t_lid) lid = entry.lid();
  } else if (found && entry.type() != t_max) {
    // Stored under the final id, as lid has moved along the chain. Looking up the original remote
    // id again still reads its reference from the index.
    _add_to_cache(lid, entry, vid);
  }
  return RCOK;
}

// Treats a placeholder like a missing id, so the typed lookups never see t_max.
w_rc_t lid_m::_typed_lookup(lid_t& lid, lid_entry_t& e, vid_t& vid, bool& cached) {
  bool found;
  W_DO(_lookup(lid, false, e, vid, found, cached));
  if (!found || e.type() == t_max) return RC(eBADLOGICALID);
  return RCOK;
}

w_rc_t lid_m::lookup(lid_t& lid, rid_t& rid) {
  lid_entry_t e;
  vid_t vid;
  bool cached;
  W_DO(_typed_lookup(lid, e, vid, cached));
  if (e.type() != t_rec) return RC(eBADLOGICALIDTYPE);
  rid = rid_t(vid, e.shrid());
  // A miss suggests that neighbours on the same page will be asked for too, so the whole page is
  // entered. lid has by now been moved to the final id, so its lvid is the one the page's serials
  // belong to.
  if (!cached && _cache_enabled) W_DO(_cache_page(lid.lvid, rid));
  return RCOK;
}

w_rc_t lid_m::_cache_page(const lvid_t& lvid, const rid_t& rid) {
  if (rid.vol().is_alias() && smlevel_0::lm) {
    // For a record on an alias volume the shared lock is taken before the page is fixed, so that a
    // lock wait does not happen while the latch is held.
    W_DO(smlevel_0::lm->lock(lockid_t(rid), SH, t_long, WAIT_SPECIFIED_BY_XCT));
  }
  file_p page;
  W_DO(page.fix(rid.pid, LATCH_SH));
  // Slot 0 only starts and ends the walk and is not entered in the cache. Slots whose record
  // cannot be read are passed over.
  for (int slot = page.next_slot(0); slot != 0; slot = page.next_slot(slot)) {
    record_t r;
    if (page.get_rec(slot, r).is_error()) continue;
    const serial_t s = r.serial_no();
    // Records without a logical id have nothing to translate.
    if (s.is_null()) continue;
    _add_to_cache(lid_t(lvid, s),
                  lid_entry_t(shrid_t(rid.pid.page, rid.pid.store(), static_cast<int16_t>(slot))),
                  rid.vol());
  }
  return RCOK;
}

w_rc_t lid_m::lookup(lid_t& lid, stid_t& stid) {
  lid_entry_t e;
  vid_t vid;
  bool cached;
  W_DO(_typed_lookup(lid, e, vid, cached));
  if (e.type() != t_snum) return RC(eBADLOGICALIDTYPE);
  stid = stid_t(vid, e.snum());
  return RCOK;
}

w_rc_t lid_m::lookup(lid_t& lid, stpgid_t& stpgid) {
  lid_entry_t e;
  vid_t vid;
  bool cached;
  W_DO(_typed_lookup(lid, e, vid, cached));
  if (e.type() == t_snum) {
    stpgid = stpgid_t(vid, e.snum(), 0);
  } else if (e.type() == t_spid) {
    stpgid = stpgid_t(vid, e.spid().store, e.spid().page);
  } else {
    return RC(eBADLOGICALIDTYPE);
  }
  return RCOK;
}

// Unlike the typed lookups, this one returns a placeholder as found, so the caller has to look at
// entry.type().
w_rc_t lid_m::lookup(lid_t& lid, lid_entry_t& entry, vid_t& vid) {
  bool found, cached;
  W_DO(_lookup(lid, false, entry, vid, found, cached));
  if (!found) return RC(eBADLOGICALID);
  return RCOK;
}

w_rc_t lid_m::lookup_local(lid_t& lid) {
  if (lid.serial.is_local()) return RCOK;
  lid_entry_t e;
  vid_t vid;
  bool found, cached;
  W_DO(_lookup(lid, true, e, vid, found, cached));
  if (!found) return RC(eBADLOGICALID);
  return RCOK;
}

// Reads a single entry for volumes that are not aliases and follows no references; a t_lid or
// t_max entry is returned as it stands.
w_rc_t lid_m::lookup_srv(const lid_t& lid, lid_entry_t& entry) {
  lpid_t local, remote;
  W_DO(_get_index_id(lid.lvid, local, remote, local_vols));
  bool found = false;
  W_DO(_index_lookup(local, lid.serial, entry, found));
  if (!found) return RC(eBADLOGICALID);
  return RCOK;
}

// Asks whether the volume lvid already has a serial that refers to lid, so that it can be reused.
// Not finding one is a normal result with found false, and serial is then left alone.
w_rc_t lid_m::check_duplicate_remote(const lid_t& lid, const lvid_t& lvid, serial_t& serial,
                                     bool& found) {
  lpid_t local, remote;
  W_DO(_get_index_id(lvid, local, remote, any_vols));
  const remote_key_t rk(lid);
  uint8_t el[4];
  uint32_t len = sizeof el;
  found = false;
  W_DO(btree_m::lookup(remote, 3, remote_lid_key_type, true, t_cc_none, cvec_t(rk.w, sizeof rk.w),
                       el, len, found));
  if (found) {
    if (len != sizeof el) return RC(eBADLOGICALIDTYPE);
    serial = serial_t(serial_t_data{w_be::load32(el)});
  }
  return RCOK;
}

// ---------------------------------------------------------------- cache

void lid_m::cache_remove(const lid_t& lid) {
  const lid_cache_entry_t* e = _cache.find(lid, 0);
  // The cache mutex is held only after a hit, so a miss returns without releasing it.
  if (!e) return;
  _cache.remove(e);
  _cache.release_mutex();
}

void lid_m::_add_to_cache(const lid_t& lid, const lid_entry_t& entry, vid_t vid) {
  if (!_cache_enabled) return;
  bool found, is_new;
  lid_cache_entry_t* c = _cache.grab(lid, found, is_new);
  // An entry that is already present is kept as it is; a caller that changes a target must call
  // cache_remove first. The mutex is released only after set, so other threads do not see a
  // half-filled entry.
  if (!found) c->set(entry, vid);
  _cache.release_mutex();
}

w_rc_t lid_m::test_cache(const lvid_t& lvid, int n) {
  for (int i = 0; i < n; ++i) {
    // Raw values run 200001, 200003, 200005 and so on; the step of 2 leaves the lowest bit set in
    // each of them.
    const serial_t s(serial_t_data{200001u + 2u * static_cast<uint32_t>(i)});
    _add_to_cache(lid_t(lvid, s), lid_entry_t(shrid_t()), vid_t(0));
  }
  return RCOK;
}

w_rc_t lid_m::print_index(const lvid_t& lvid) {
  mutex_hold hold(_vol_mutex);
  if (!_find_vol(lvid, any_vols)) return RC(eBADVOL);
  return RCOK;
}

// ---------------------------------------------------------------- volume ids

namespace {

// The first IPv4 address of an interface that is up and not a loopback.
bool interface_address(uint32_t& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = false;
  for (ifaddrs* a = list; a && !ok; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    uint32_t ip;
    std::memcpy(&ip, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, sizeof ip);
    ip = ntohl(ip);
    if ((ip >> 24) == 127 || ip == 0) continue;
    out = ip;
    ok = true;
  }
  freeifaddrs(list);
  return ok;
}

// A stable 32-bit value from the machine's id file (FNV-1a over its text).
bool machine_id_hash(uint32_t& out) {
  std::ifstream f("/etc/machine-id");
  std::string text;
  // Only the first line is hashed. A missing or empty file is reported as failure, so that
  // machines without an id do not all share the hash of no text.
  if (!f || !std::getline(f, text) || text.empty()) return false;
  uint32_t h = 2166136261u;
  // The product wraps modulo 2^32, as the hash intends; unsigned arithmetic makes that well
  // defined.
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  out = h;
  return true;
}

}  // namespace

w_rc_t lid_m::generate_new_volid(lvid_t& lvid) {
  // One mutex for the whole process, as last_number is shared by all lid_m objects. It is
  // allocated and not destroyed, so it stays usable while static objects are being torn down.
  static smutex_t* volid_mutex = new smutex_t("lidmgnrt");
  static uint32_t last_number = 0;
  uint32_t address = 0;
  const char* given = std::getenv(lvid_address_env);
  if (given && *given) {
    in_addr a;
    // An address given in the environment but malformed is an error; falling back to the interface
    // would hide the mistake.
    if (inet_pton(AF_INET, given, &a) != 1) return RC(fcOS);
    address = ntohl(a.s_addr);
  } else if (!interface_address(address) && !machine_id_hash(address)) {
    return RC(fcOS);
  }
  mutex_hold hold(*volid_mutex);
  const uint32_t now = static_cast<uint32_t>(stime_t::now().secs());
  // Keeps numbers strictly rising within the process even when calls share a second or the clock
  // steps back. Three calls in second 1000 give 1000, 1001 and 1002; a call in second 1001 gives
  // 1003, and one in second 1010 gives 1010.
  last_number = last_number < now ? now : last_number + 1;
  lvid = lvid_t(address, last_number);
  return RCOK;
}
