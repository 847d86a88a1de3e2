// The store directory: the 144-byte record each volume keeps per store
// (sinfo_s) in a B+-tree that is the volume's store 1 (dir_vol_m), the
// in-memory descriptor of a store that the record file manager works on
// (sdesc_t), the per-transaction cache of descriptors (sdesc_cache_t), whose
// descriptors never move, and dir_m, which joins the two for the callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/key_type.h"
#include "base/sm_base.h"
#include "base/sm_s.h"
#include "lid_t.h"
#include "lock/lock.h"
#include "sthread.h"
#include "w_base.h"
#include "w_endian.h"
#include "w_rc.h"

class bt_cursor_t;
class histoid_t;

// The directory record of a store, stored big-endian (144 bytes):
//   Byte  Size  Field
//      0     4  store        store number; the directory key
//      4     1  store_type   store_t
//      5     1  index_type   ndx_t of an index, else 0
//      6     1  cc           concurrency_t
//      7     1  eff          efficiency given at creation
//      8     4  large_store  companion store of large records, 0 if none
//     12     4  root         root page: a file's first page, an index's root
//     16     4  logical_id   serial_t of the store's logical id
//     20     4  nkc          key components in use, 0 to 19
//     24  20x6  kc           key descriptors: type letter, "*" when variable
//                            else 0, 2-byte length, 1 when compressed (upper-
//                            case letter) else 0, 0; unused ones all zero
struct sinfo_s {
  enum store_t : uint8_t { t_bad_store_t = 0, t_index = 1, t_file = 2, t_lgrec = 3, t_1page = 4 };
  enum ndx_t : uint8_t {
    t_bad_ndx_t = 0,
    t_btree = 1,
    t_uni_btree = 2,
    t_rtree = 3,
    t_rdtree = 4,
    t_lhash = 5,
  };
  static constexpr int size = 144;
  static constexpr int max_keys = 20;
  static constexpr int key_sz = 6;

  uint32_t store = 0;
  uint8_t stype = t_bad_store_t;
  uint8_t ntype = 0;
  uint8_t cc = 0;
  uint8_t eff = 0;
  uint32_t large_store = 0;
  uint32_t root = 0;
  serial_t logical_id;
  uint32_t nkc = 0;
  uint8_t kc[max_keys * key_sz] = {};  // stored form of the key descriptors

  sinfo_s() = default;
  // K has the fields type (a letter), variable (nonzero when variable) and
  // length. nkc must be below 20.
  template <typename K>
  sinfo_s(uint32_t store_, store_t stype_, uint8_t eff_, uint8_t ntype_, uint8_t cc_,
          uint32_t root_, const serial_t& lid, uint32_t nkc_, const K* keys)
      : sinfo_s(store_, stype_, eff_, ntype_, cc_, root_, lid) {
    w_assert(nkc_ < max_keys);
    nkc = nkc_;
    for (uint32_t i = 0; i < nkc; ++i) set_key(i, keys[i].type, keys[i].variable, keys[i].length);
  }
  sinfo_s(uint32_t store_, store_t stype_, uint8_t eff_, uint8_t ntype_, uint8_t cc_,
          uint32_t root_, const serial_t& lid)
      : store(store_),
        stype(stype_),
        ntype(ntype_),
        cc(cc_),
        eff(eff_),
        root(root_),
        logical_id(lid) {}

  // Whether an index of kind ntype is a B+-tree, unique or not.
  static bool is_btree(uint32_t ntype) { return ntype == t_btree || ntype == t_uni_btree; }
  void set_large_store(uint32_t s) { large_store = s; }
  void set_key(uint32_t i, char type, char variable, uint16_t length);
  // The key description of a B+-tree index into kc (room for max_keys - 1
  // components). The entry was read from a volume: a count or a component
  // the key-type parser could not have made means it is damaged, and it is
  // refused (fcINTERNAL) before any tree sees it.
  w_rc_t load_keys(key_type_s* out) const;

  void store_to(uint8_t* p) const;
  static sinfo_s load(const uint8_t* p);
};

// A store's description for the running transaction.
class sdesc_t {
 public:
  sdesc_t() = default;
  ~sdesc_t() { invalidate(); }
  sdesc_t(const sdesc_t&) = delete;
  // Copies the other's description and takes one more reference on its
  // histogram; this descriptor must hold none.
  sdesc_t& operator=(const sdesc_t& o);

  // Applied to invalidated descriptors only; the last pid stays.
  void init(const stpgid_t& id, const sinfo_s& s) {
    _stpgid = id;
    _sinfo = s;
    _util = nullptr;
  }
  const stpgid_t& stpgid() const { return _stpgid; }
  const sinfo_s& sinfo() const { return _sinfo; }
  lpid_t root() const { return lpid_t(_stpgid.stid, _sinfo.root); }
  stid_t large_stid() const {
    return _sinfo.large_store ? stid_t(_stpgid.stid.vol, _sinfo.large_store) : stid_t::null;
  }
  bool is_valid() const { return !(_stpgid == stpgid_t()); }

  histoid_t* store_utilization() const { return _util; }
  // Hands the caller's reference to the descriptor.
  void add_store_utilization(histoid_t* h) { _util = h; }
  // Gives back the histogram reference and marks the descriptor free.
  void invalidate();
  void invalidate_sdesc() { invalidate(); }

  // The last-page hint, 0 when none. hog_last_pid keeps the calling
  // transaction's one-thread mutex until free_last_pid, so that reading,
  // trying and replacing the hint is one step for the transaction's
  // threads; set_last_pid may be called in between.
  uint32_t hog_last_pid() const;
  void free_last_pid() const;
  void set_last_pid(uint32_t p);

 private:
  sinfo_s _sinfo;
  histoid_t* _util = nullptr;
  uint32_t _last_pid = 0;
  stpgid_t _stpgid;
};

// A transaction's descriptors in buckets of 4, 8, 16, ... descriptors; a
// descriptor is in use while its stpgid is set.
class sdesc_cache_t {
 public:
  sdesc_cache_t();
  ~sdesc_cache_t();
  sdesc_cache_t(const sdesc_cache_t&) = delete;
  sdesc_cache_t& operator=(const sdesc_cache_t&) = delete;

  sdesc_t* lookup(const stpgid_t& id);
  sdesc_t* add(const stpgid_t& id, const sinfo_s& s);
  void remove(const stpgid_t& id);
  void remove_all();

  int _num_allocated_buckets() const { return _bucket_slots; }
  int _num_buckets() const { return _buckets_used; }
  static int _elems_in_bucket(int i) { return 4 << i; }

 private:
  struct pos_t {
    int bucket = 0;
    int index = 0;
    bool operator<(const pos_t& o) const {
      return bucket < o.bucket || (bucket == o.bucket && index < o.index);
    }
  };
  void _AllocateBucketArray(int n);
  void _DoubleBucketArray() { _AllocateBucketArray(2 * _bucket_slots); }
  void _AllocateBucket(int i);

  sdesc_t** _buckets = nullptr;
  int _bucket_slots = 0;
  int _buckets_used = 0;
  pos_t _free_hint;
  pos_t _last_hit;
};

// Which kind of store a store flag stands for.
enum store_property_t : uint32_t {
  t_regular = 1,
  t_temporary = 2,
  t_insert_file = 8,
  t_bad_storeproperty = 128,
};

// The directories of the mounted volumes: for each registered volume the
// root page of its directory tree (store 1, a unique B+-tree keyed by the
// store number as an unsigned 4-byte integer, whose elements are the
// stored records). Every read and write of any directory, and registration,
// runs under "dir_mutex"; a store lock is always requested before it.
class dir_vol_m {
 public:
  static constexpr int max = 20;
  // The directory's key: one unsigned 4-byte component.
  static const key_type_s dir_key_type;

  dir_vol_m() = default;
  // Every volume must have been dismounted.
  ~dir_vol_m();
  dir_vol_m(const dir_vol_m&) = delete;
  dir_vol_m& operator=(const dir_vol_m&) = delete;

  // The volume is mounted in the volume layer and not registered here.
  w_rc_t create_dir(vid_t vid);
  w_rc_t mount(const char* devname, vid_t vid);
  // Destroys the volume's temporary stores when flush, then dismounts and
  // unregisters it, unless a transaction holds the volume's lock: EX keeps
  // everything, IX or SIX keeps the volume registered and mounted. Unless
  // dismount_if_locked the lock is not consulted. The calling thread must
  // have no transaction attached when flush is set.
  w_rc_t dismount(vid_t vid, bool flush, bool dismount_if_locked);
  w_rc_t dismount_all(bool flush, bool dismount_if_locked);
  // A store page other than 0 names a one-page store, whose record is the
  // last 144 bytes of slot 0 of that page.
  w_rc_t insert(const stpgid_t& stpgid, const sinfo_s& si);
  w_rc_t remove(const stpgid_t& stpgid);
  w_rc_t access(const stpgid_t& stpgid, sinfo_s& si);

  int num_mounted() const { return _cnt; }
  // The root of the volume's directory tree; the null page id when the
  // volume is not registered.
  lpid_t root(vid_t vid) const;

  static store_property_t _make_store_property(smlevel_0::store_flag_t flag);

 private:
  w_rc_t _create_dir(vid_t vid);
  w_rc_t _mount(const char* devname, vid_t vid);
  w_rc_t _dismount(vid_t vid, bool flush, bool dismount_if_locked);
  w_rc_t _dismount_all(bool flush, bool dismount_if_locked);
  w_rc_t _insert(const stpgid_t& stpgid, const sinfo_s& si);
  w_rc_t _remove(const stpgid_t& stpgid);
  w_rc_t _access(const stpgid_t& stpgid, sinfo_s& si);
  w_rc_t _find_root(vid_t vid, int& slot) const;
  w_rc_t _destroy_temps(vid_t vid);
  w_rc_t _scan_temps(bt_cursor_t& cur, vid_t vid, bool prepared, uint32_t cap, uint32_t* stores,
                     sinfo_s* recs, uint32_t& n);

  int _cnt = 0;
  lpid_t _root[max];
  smutex_t _mutex{"dir_mutex"};
};

// The store directory as the rest of the storage manager sees it: the
// volumes' directories plus the calling transaction's descriptor cache.
class dir_m {
 public:
  dir_m() = default;
  dir_m(const dir_m&) = delete;
  dir_m& operator=(const dir_m&) = delete;

  w_rc_t create_dir(vid_t vid) { return _dir.create_dir(vid); }
  w_rc_t mount(const char* devname, vid_t vid) { return _dir.mount(devname, vid); }
  w_rc_t dismount(vid_t vid, bool flush, bool dismount_if_locked) {
    return _dir.dismount(vid, flush, dismount_if_locked);
  }
  w_rc_t dismount_all(bool flush, bool dismount_if_locked) {
    return _dir.dismount_all(flush, dismount_if_locked);
  }

  // Enters a new store's record; the calling transaction's cache gets a
  // descriptor for it whose last-page hint is the store's root page.
  w_rc_t insert(const stpgid_t& stpgid, const sinfo_s& si);
  w_rc_t remove(const stpgid_t& stpgid);
  // Locks the store in mode (long duration) and points sd at its descriptor
  // in the calling transaction's cache, reading the directory on a miss. A
  // cached descriptor asked for in NL or IS takes no lock. With lock_large,
  // the store's large-record store is locked too. Needs a transaction:
  // without one there is no cache to hold the descriptor (eNOTRANS).
  w_rc_t access(const stpgid_t& stpgid, sdesc_t*& sd, lock_mode_t mode, bool lock_large = true);
  // Removes both stores' entries and enters new_stid again naming
  // old_stid's large-record store.
  w_rc_t remove_n_swap(const stid_t& old_stid, const stid_t& new_stid);

  const dir_vol_m& vol_dir() const { return _dir; }

 private:
  dir_vol_m _dir;
};
