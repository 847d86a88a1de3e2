// Store directory records and store descriptors: the 144-byte record each
// volume keeps per store (sinfo_s), the in-memory descriptor of a store that
// the record file manager works on (sdesc_t), and the per-transaction cache
// of descriptors (sdesc_cache_t), whose descriptors never move.
#pragma once

#include <cstdint>
#include <cstring>

#include "lid_t.h"
#include "sm_s.h"
#include "w_base.h"
#include "w_endian.h"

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

  void set_large_store(uint32_t s) { large_store = s; }
  void set_key(uint32_t i, char type, char variable, uint16_t length);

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

  // The last-page hint, 0 when none.
  uint32_t hog_last_pid() const { return _last_pid; }
  void free_last_pid() const {}
  void set_last_pid(uint32_t p) { _last_pid = p; }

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
