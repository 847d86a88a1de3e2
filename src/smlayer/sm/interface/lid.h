// The logical-identifier manager: for every mounted volume with logical ids,
// its local and remote logical-id indexes (B+-trees mapping serial numbers to
// physical ids), serial-number reservation, translation of logical ids
// through a cache, and new logical volume ids. One per storage manager,
// created by os_m and reached through smlevel_4::lid.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/key_type.h"
#include "base/sm_base.h"
#include "base/sm_s.h"
#include "hash_lru.h"
#include "lid_t.h"
#include "sthread.h"
#include "w_hash.h"
#include "w_list.h"
#include "w_rc.h"

class lid_xct_watch_t;
class xct_t;

class lid_m : public smlevel_0 {
 public:
  // The kind of a serial is its bit 31.
  enum ref_type_t { t_local_ref = 0, t_remote_ref = 1 };

  enum entry_type_t : uint32_t {
    t_unset = 0,
    t_rec = 1,
    t_snum = 2,
    t_spid = 4,
    t_lid = 8,
    t_max = 16,
  };

  // Which registered volumes a volume lookup accepts: only local_vols skips
  // alias volumes (volumes of another server).
  enum vol_restrict_t { local_vols = 1, remote_vols = 2, any_vols = 3 };

  // What a serial stands for: a type and a 12-byte id area, held here in
  // machine order. The stored form (element of the local index), big-endian:
  //
  //   Byte  Size  Field
  //      0     4  entry type
  //      4     n  id area cut to save_size() - 4 bytes:
  //               t_rec:  page u32, store u32, slot s16, 2 zero bytes (12)
  //               t_snum: store number u32 (4)
  //               t_spid: page u32, store u32 (8)
  //               t_lid:  lvid high u32, lvid low u32, serial u32 (12)
  //               t_max:  nothing (0)
  class lid_entry_t {
   public:
    static constexpr uint32_t max_save_size = 16;

    lid_entry_t() = default;
    // Only a t_max placeholder is made from a bare type.
    explicit lid_entry_t(entry_type_t t);
    explicit lid_entry_t(const shrid_t& s);
    explicit lid_entry_t(uint32_t snum);
    explicit lid_entry_t(const spid_t& s);
    explicit lid_entry_t(const lid_t& l);

    entry_type_t type() const { return _type; }
    void set_type(entry_type_t t) { _type = t; }
    shrid_t shrid() const { return shrid_t(_w[0], _w[1], static_cast<int16_t>(_w[2])); }
    uint32_t snum() const { return _w[0]; }
    spid_t spid() const { return spid_t(_w[0], _w[1]); }
    lid_t lid() const { return lid_t(lvid_t(_w[0], _w[1]), serial_t(serial_t_data{_w[2]})); }
    void _init_id() { _w[0] = _w[1] = _w[2] = 0; }

    // Bytes of the stored form; any type but the five above is fatal.
    uint32_t save_size() const;
    // Writes save_size() bytes.
    void save(uint8_t* out) const;
    // Reads a stored element: its length must be the save size of its type,
    // else (a damaged index) eBADLOGICALIDTYPE.
    static w_rc_t load(const void* in, uint32_t len, lid_entry_t& out);

    bool operator==(const lid_entry_t& o) const {
      return _type == o._type && _w[0] == o._w[0] && _w[1] == o._w[1] && _w[2] == o._w[2];
    }

   private:
    entry_type_t _type = t_unset;
    uint32_t _w[3] = {0, 0, 0};
  };

  // A translation in the cache: the entry and the volume it lies on.
  class lid_cache_entry_t {
   public:
    void set(const lid_entry_t& e, vid_t v) {
      _entry = e;
      _vid = v;
    }
    const lid_entry_t& entry() const { return _entry; }
    vid_t vid() const { return _vid; }

   private:
    lid_entry_t _entry;
    vid_t _vid;
  };

  // A registered volume, in memory only. The serial pairs are indexed by
  // reference kind; while registered they only grow.
  struct vol_lid_info_t {
    w_link_t link;
    lvid_t lvid;
    vid_t vid;
    lpid_t local_index;
    lpid_t remote_index;
    serial_t last_serial[2];   // last handed out
    serial_t reserved_end[2];  // end of the current reservation
    serial_t high_water[2];    // greatest serial ever reserved

    // Sets the three serials of s's kind to s.
    void init_serials(const serial_t& s);
    // Raises each of the three serials of s's kind to s when below it.
    void raise_serials(const serial_t& s);
    const lvid_t& hash_key() const { return lvid; }
  };

  // Volume-table size (rounded up to a power of two) and cache entries. A
  // cache size below 1 is taken as 1.
  lid_m(int max_vols, int cache_size);
  ~lid_m();
  lid_m(const lid_m&) = delete;
  lid_m& operator=(const lid_m&) = delete;

  // --- volumes
  // Registers a volume, or for one already registered only raises its
  // serial marks to the greatest key of each kind in its local index (they
  // never go down: serials already handed out stay handed out).
  w_rc_t _add_volume(vid_t vid, const lvid_t& lvid, const lpid_t& local_root,
                     const lpid_t& remote_root);
  w_rc_t add_local_volume(vid_t vid, const lvid_t& lvid, const lpid_t& local_root,
                          const lpid_t& remote_root) {
    return _add_volume(vid, lvid, local_root, remote_root);
  }
  // An alias volume: both roots are (vid, 0, 0).
  w_rc_t add_remote_volume(vid_t vid, const lvid_t& lvid);
  w_rc_t remove_volume(const lvid_t& lvid);
  w_rc_t remove_all_volumes();
  bool is_mounted(const lvid_t& lvid);
  w_rc_t get_lvid(vid_t vid, lvid_t& lvid);
  w_rc_t lookup(const lvid_t& lvid, vid_t& vid);

  // --- serials
  // Reserves count serials of the kind; first is the first of the run.
  // Alias volumes cannot reserve (eBADVOL).
  w_rc_t _generate_new_serials(const lvid_t& lvid, vid_t& vid, int count, serial_t& first,
                               ref_type_t kind);
  w_rc_t generate_new_serials(const lvid_t& lvid, vid_t& vid, int count, serial_t& first,
                              ref_type_t kind) {
    return _generate_new_serials(lvid, vid, count, first, kind);
  }

  // --- associations
  w_rc_t _associate(const lvid_t& lvid, const serial_t& serial, const lid_entry_t& entry,
                    bool replace);
  w_rc_t associate(const lvid_t& lvid, const serial_t& serial, const rid_t& rid, bool replace);
  w_rc_t associate(const lvid_t& lvid, const serial_t& serial, const stid_t& stid, bool replace);
  w_rc_t associate(const lvid_t& lvid, const serial_t& serial, const stpgid_t& spid, bool replace);
  // A remote reference from (lvid, serial) to (ref_lvid, ref_serial).
  w_rc_t associate(const lvid_t& lvid, const serial_t& serial, const lvid_t& ref_lvid,
                   const serial_t& ref_serial);
  w_rc_t remove(const lvid_t& lvid, const serial_t& serial);

  // --- translation. Each follows remote references; lid comes back as the
  // id of the object found.
  w_rc_t lookup(lid_t& lid, rid_t& rid);
  w_rc_t lookup(lid_t& lid, stid_t& stid);
  w_rc_t lookup(lid_t& lid, stpgid_t& stpgid);
  // The raw entry; a t_max placeholder counts as found.
  w_rc_t lookup(lid_t& lid, lid_entry_t& entry, vid_t& vid);
  // A remote serial is replaced by the first local id of its chain.
  w_rc_t lookup_local(lid_t& lid);
  // From the index of a non-alias volume only: no cache, no references.
  w_rc_t lookup_srv(const lid_t& lid, lid_entry_t& entry);
  w_rc_t check_duplicate_remote(const lid_t& lid, const lvid_t& lvid, serial_t& serial,
                                bool& found);

  // --- the cache
  void cache_remove(const lid_t& lid);
  int cache_size() const { return _cache.size(); }
  bool& cache_enable() { return _cache_enabled; }
  // Enters n made-up record entries for (lvid, serial 200001 + 2i) on volume 0.
  w_rc_t test_cache(const lvid_t& lvid, int n);

  // --- logical volume ids
  // The address half comes from the environment variable TARV_LVID_ADDRESS
  // (a dotted IPv4 address) when set, else from the first non-loopback IPv4
  // address of the machine, else from a hash of /etc/machine-id. The number
  // half is the time in seconds, one more than the last one made in this
  // process when that is not below it, so ids never repeat in a process.
  static w_rc_t generate_new_volid(lvid_t& lvid);
  static constexpr const char* lvid_address_env = "TARV_LVID_ADDRESS";

  w_rc_t print_index(const lvid_t& lvid);

  static const char* const local_index_key;
  static const char* const remote_index_key;

  // Components of the two indexes' keys: "u4" and "u4u4u4".
  key_type_s lid_key_type[1];
  key_type_s remote_lid_key_type[3];

  // Splits of inserts into the local and the remote index.
  static constexpr int local_split_factor = 90;
  static constexpr int remote_split_factor = 50;
  // Serials reserved at once when single serials are asked for.
  static constexpr uint32_t serial_reservation = 100;

  // Drops from the cache every logical id whose association transaction x
  // has changed so far: called after a rollback to a save point.
  void forget_changes_of(xct_t* x);
  // At the end of a watched transaction: drops its changed ids from the
  // cache when it aborted, and deletes the watch.
  void _forget_changed(lid_xct_watch_t* w);

 private:
  friend class lid_xct_watch_t;
  using cache_t = hash_lru_t<lid_cache_entry_t, lid_t>;
  using voltab_t = w_hash_t<vol_lid_info_t, lvid_t>;

  w_rc_t _get_index_id(const lvid_t& lvid, lpid_t& local, lpid_t& remote,
                       vol_restrict_t restrict_to);
  w_rc_t _get_vol_info(const lvid_t& lvid, vol_lid_info_t& info, vol_restrict_t restrict_to);
  vol_lid_info_t* _find_vol(const lvid_t& lvid, vol_restrict_t restrict_to);
  w_rc_t _lookup(lid_t& lid, bool local_only, lid_entry_t& entry, vid_t& vid, bool& found,
                 bool& cached);
  // _lookup for the typed lookups: nothing found, or a placeholder, is
  // eBADLOGICALID.
  w_rc_t _typed_lookup(lid_t& lid, lid_entry_t& e, vid_t& vid, bool& cached);
  // The local index's entry of serial on the volume whose roots are given.
  w_rc_t _index_lookup(const lpid_t& local_root, const serial_t& serial, lid_entry_t& entry,
                       bool& found);
  void _add_to_cache(const lid_t& lid, const lid_entry_t& entry, vid_t vid);
  // Caches the ids of every record on the page of rid.
  w_rc_t _cache_page(const lvid_t& lvid, const rid_t& rid);
  // Notes that lid's association changes in the calling thread's
  // transaction, so that an abort drops what the cache learnt of it.
  void _note_change(const lid_t& lid);
  void _discard_all_cached();

  smutex_t _vol_mutex;
  voltab_t _voltab;
  cache_t _cache;
  bool _cache_enabled = true;
  std::vector<lid_xct_watch_t*> _watches;  // one per transaction that changed ids
};

// "record: shrid = ...", "store: snum = ...", "store page: spid = ...",
// "lid: lid = ..." or "t_max entry"; another type is fatal.
std::ostream& operator<<(std::ostream&, const lid_m::lid_entry_t&);
