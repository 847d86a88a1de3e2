// One mounted volume (vol_t): its identity, geometry, device handle, mutex
// and I/O counters; formatting of devices and volumes; whole-page I/O for
// the buffer pool; the extent map on the extent-link pages (extlink_p,
// extlink_i), the store table on the store-node pages (stnode_p, stnode_i),
// extent and page allocation within the volume, and the volume's
// statistics. The I/O manager (io.h) owns the mounted volumes and calls
// these operations, holding the volume's mutex where it must.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sm_stats.h"
#include "page/page.h"
#include "sthread.h"
#include "volume/vol_env.h"
#include "volume/vol_fmt.h"
#include "vtable_info.h"
#include "w_factory.h"

class vol_t;

// The I/O manager's lock call, through which the volume locks pages, stores
// and volumes (io.cpp).
w_rc_t io_lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                     int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                     lockid_t** name_in_hdr);

// Formats an extent-link or store-node page with one zero record of
// record_size bytes in slot 0; with log_it, one page_format record.
w_rc_t format_map_page(page_p& page, const lpid_t& pid, page_p::tag_t tag, uint32_t page_flags,
                       int record_size, bool log_it);

// Global flag of the server's storage maintenance mode (its -u option):
// the header reader then accepts bad headers with a message.
extern int smu;

// A page of a volume's maps: a slotted page of kind kTag whose one record,
// in slot 0, holds kEntries entries of Entry::size bytes, entry k at byte
// k * Entry::size of the record. Adds no state to page_p.
template <page_p::tag_t kTag, typename Entry, int kEntries, int kRefBit>
class vol_map_page_p : public page_p {
 public:
  static constexpr int num_entries = kEntries;
  static constexpr int record_size = kEntries * Entry::size;

  vol_map_page_p() = default;
  vol_map_page_p(page_s* s, uint32_t store_flags) : page_p(s, store_flags) {}
  ~vol_map_page_p() override = default;

  // Formats the page and puts in the record of zero entries; the record
  // goes into the log as one page_format record.
  w_rc_t format(const lpid_t& pid, uint32_t page_flags) {
    return format_map_page(*this, pid, kTag, page_flags, record_size, true);
  }
  // Fixes the page as a page of this kind, waiting for the latch or not; a
  // virgin page is formatted.
  w_rc_t _fix(bool conditional, const lpid_t& pid, latch_mode_t mode, uint32_t page_flags,
              int ref_bit) {
    smlevel_0::store_flag_t flags = smlevel_0::st_regular;
    W_DO(page_p::_fix(conditional, pid, kTag, mode, page_flags, flags, false, ref_bit));
    if (page_flags & t_virgin) W_DO(format(pid, page_flags));
    return RCOK;
  }
  w_rc_t fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0, int ref_bit = kRefBit) {
    return _fix(false, pid, mode, page_flags, ref_bit);
  }
  w_rc_t conditional_fix(const lpid_t& pid, latch_mode_t mode, uint32_t page_flags = 0,
                         int ref_bit = kRefBit) {
    return _fix(true, pid, mode, page_flags, ref_bit);
  }

  Entry get(int idx) const { return Entry::load(tuple_addr(0) + idx * Entry::size); }
  // Writes the entry into the image without logging (page building).
  void set(int idx, const Entry& e) { e.store(tuple_addr(0) + idx * Entry::size); }
};

// An extent-link page: 405 extent entries (8100 bytes).
class extlink_p
    : public vol_map_page_p<page_p::t_extlink_p, extlink_t, vol_layout_t::exts_on_page, 2> {
 public:
  using vol_map_page_p::vol_map_page_p;
};

// A store-node page: 676 store entries (8112 bytes).
class stnode_p
    : public vol_map_page_p<page_p::t_stnode_p, stnode_t, vol_layout_t::stores_on_page, 1> {
 public:
  using vol_map_page_p::vol_map_page_p;
};

// Access to the extent entries of one volume. Keeps the last page used
// fixed between calls; entries are returned as copies (they are stored
// big-endian). A failure to fix an extent-link page stops the process: a
// mount refuses a volume whose map pages fail their check
// (vol_t::_check_maps), restart's remount after redo included, so such a
// failure means the page changed on disk under the running server.
class extlink_i {
 public:
  explicit extlink_i(const lpid_t& first_page) : _first(first_page) {}
  ~extlink_i() { unfix(); }
  extlink_i(const extlink_i&) = delete;
  extlink_i& operator=(const extlink_i&) = delete;

  extlink_t get(uint32_t ext) {
    _fix(ext, LATCH_SH);
    return _page.get(static_cast<int>(ext % extlink_p::num_entries));
  }
  void fix_EX(uint32_t ext) { _fix(ext, LATCH_EX); }
  // Replaces the entry through a logged splice of its 20 bytes.
  w_rc_t put(uint32_t ext, const extlink_t& e);
  // Or in (clear) page bits without a page record, then one logical
  // alloc_pages_in_ext (free_pages_in_ext) record.
  w_rc_t set_bits(uint32_t ext, const Pmap& pages);
  w_rc_t clr_bits(uint32_t ext, const Pmap& pages);
  w_rc_t set_bit(uint32_t ext, int page_index);
  w_rc_t clr_bit(uint32_t ext, int page_index);
  // Without a page record; with log, one set_ext_next record.
  w_rc_t set_next(uint32_t ext, uint32_t next, bool log);
  // The free-space bucket of one page of an allocated extent; never logged.
  void update_histo(uint32_t ext, int page_index, int bucket);
  // A logical operation on the map byte or on the four bytes of the page
  // space map (most significant first), unlogged.
  void update_pmap(uint32_t ext, const Pmap& pages, logical_operation op);
  void update_pspacemap(uint32_t ext, uint32_t value, logical_operation op);

  static bool on_same_page(uint32_t e1, uint32_t e2) {
    return e1 / extlink_p::num_entries == e2 / extlink_p::num_entries;
  }
  // Whether the page's frame was dirty when this iterator first fixed it.
  bool was_dirty_on_pin() const { return _was_dirty; }
  extlink_p& page() { return _page; }
  void unfix();

 private:
  // Chain walks stay on one page for up to 405 entries: the common case is
  // answered without touching the page header.
  void _fix(uint32_t ext, latch_mode_t mode) {
    const uint32_t page = _first.page + ext / extlink_p::num_entries;
    if (_page.is_fixed() && _fixed_page == page && _page.latch_mode() >= mode) return;
    _fix_page(page, mode);
  }
  void _fix_page(uint32_t page, latch_mode_t mode);
  int _byte(uint32_t ext) const {
    return static_cast<int>(ext % extlink_p::num_entries) * extlink_t::size;
  }
  w_rc_t _change_bits(uint32_t ext, const Pmap& pages, bool set);

  lpid_t _first;
  extlink_p _page;
  uint32_t _fixed_page = 0;  // page number held by _page while it is fixed
  bool _pinned_once = false;
  bool _was_dirty = false;
};

// Access to the store entries of one volume, keeping the last page fixed.
// As for extlink_i, a failure to fix a store-node page stops the process.
class stnode_i {
 public:
  explicit stnode_i(const lpid_t& first_page) : _first(first_page) {}
  ~stnode_i() { _page.unfix(); }
  stnode_i(const stnode_i&) = delete;
  stnode_i& operator=(const stnode_i&) = delete;

  stnode_t get(uint32_t snum);
  // Replaces the entry through a logged splice; its failure is returned.
  w_rc_t put(uint32_t snum, const stnode_t& e);
  // Applies the operation to the entry in place and writes one
  // store_operation record with the old values filled in.
  w_rc_t store_operation(const store_operation_param& op);
  stnode_p& page() { return _page; }

 private:
  w_rc_t _fix(uint32_t snum, latch_mode_t mode);

  lpid_t _first;
  stnode_p _page;
};

class vol_t {
 public:
  // I/O counters of the volume, memory only, reset at mount and dismount.
  struct vol_stats_t {
    uint32_t writes = 0;
    uint32_t pages_written = 0;
    uint32_t reads = 0;
    uint32_t pages_read = 0;
    void reset() { *this = vol_stats_t(); }
  };

  static constexpr int max_devname = 254;

  vol_t();
  // The volume must be dismounted.
  ~vol_t();
  vol_t(const vol_t&) = delete;
  vol_t& operator=(const vol_t&) = delete;

  static w_fastnew_t _factory;
  W_FACTORY_OPERATORS(vol_t, _factory)

  // Formatting and headers (no volume object needed).
  // Creates (force: overwrites) a device of npages pages holding no volume.
  static w_rc_t format_dev(const char* devname, uint32_t npages, bool force);
  // Writes a volume of npages pages onto a formatted device. The space of
  // a volume in a file is reserved at once: a full disk is reported here.
  static w_rc_t format_vol(const char* devname, const lvid_t& lvid, uint32_t npages,
                           bool skip_raw_init);
  static w_rc_t read_vhdr(const char* devname, volhdr_t& hdr);
  static w_rc_t read_vhdr(int fd, volhdr_t& hdr);
  static w_rc_t write_vhdr(int fd, const volhdr_t& hdr, bool raw);
  // Whether the path names a raw device (a block or character device).
  static w_rc_t check_raw_device(const char* devname, bool& raw);

  w_rc_t mount(const char* devname, vid_t vid);
  // Read and write, without io_local (a disk helper serves the volume when
  // helpers run), with io_raw when SM_VOL_RAW reads as a number >= 1.
  static int mount_open_flags();
  w_rc_t dismount(bool flush);

  // Whole pages; 0 < page < num_exts * 8. I/O failures stop the process.
  void read_page(uint32_t page, page_s& buf);
  // Pages first .. first + n - 1 into pages[0..n), in one request;
  // 1 <= n <= 8.
  void read_many_pages(uint32_t first, page_s* const pages[], int n);
  void write_page(uint32_t page, page_s& buf);
  // page_s::check_read(page) of a page read from this volume, and a map
  // page with no check that holds exactly what formatting wrote (volumes
  // formatted before map pages were sealed keep such pages until their
  // first change) is sound too.
  w_rc_t check_page(uint32_t page, const page_s& buf) const;
  void write_many_pages(uint32_t first, page_s* const pages[], int n);
  void sync();

  void acquire_mutex();
  void release_mutex() { _mutex.release(); }
  smutex_t& vol_mutex() { return _mutex; }

  // Identity and geometry.
  bool is_mounted() const { return _fd >= 0; }
  const char* devname() const { return _devname; }
  vid_t vid() const { return _vid; }
  const lvid_t& lvid() const { return _lvid; }
  uint32_t num_exts() const { return _num_exts; }
  uint32_t hdr_exts() const { return _hdr_exts; }
  uint32_t free_ext_hint() const { return _hint; }
  const lpid_t& first_extlink_page() const { return _epid; }
  const lpid_t& first_stnode_page() const { return _spid; }
  bool is_raw() const { return _is_raw; }
  const vol_stats_t& stats() const { return _stats; }
  static int ext_size() { return vol_layout_t::ext_sz; }
  static uint32_t pid2ext(uint32_t page) { return page / vol_layout_t::ext_sz; }
  static uint32_t ext2pid(uint32_t ext) { return ext * vol_layout_t::ext_sz; }
  static int max_extents_on_page() { return extlink_p::num_entries; }

  bool _is_valid_ext(uint32_t e) const { return e < _num_exts; }
  bool is_valid_store(uint32_t s) const { return s < _num_exts; }
  bool is_valid_page(const lpid_t& pid) const {
    return uint64_t{pid.page} < uint64_t{_num_exts} * vol_layout_t::ext_sz;
  }

  // Extent lists.
  w_rc_t first_ext(uint32_t snum, uint32_t& ext);
  w_rc_t next_ext(uint32_t ext, uint32_t& next);
  w_rc_t _append_ext_list(uint32_t snum, uint32_t prev, int count, const uint32_t exts[]);
  w_rc_t create_ext_list_on_same_page(uint32_t snum, uint32_t prev, uint32_t next, int count,
                                      const uint32_t exts[]);
  w_rc_t _free_ext_list(uint32_t first, uint32_t snum);
  // Heads of the runs of extents snum owns that its entry does not lead
  // to: a first allocation cut off before the entry named its first extent.
  w_rc_t _unlinked_ext_heads(uint32_t snum, std::vector<uint32_t>& heads);
  w_rc_t free_exts_on_same_page(uint32_t first, uint32_t snum, int count);
  w_rc_t set_ext_next(uint32_t ext, uint32_t next);
  w_rc_t dump_exts(std::ostream& o, uint32_t start, uint32_t end);

  // Store table.
  w_rc_t store_operation(const store_operation_param& op);
  w_rc_t find_free_store(uint32_t& snum);
  w_rc_t alloc_store(uint32_t snum, int eff, smlevel_0::store_flag_t flags);
  w_rc_t set_store_first_ext(uint32_t snum, uint32_t ext);
  // The flags into the store's entry (under the volume mutex).
  w_rc_t set_store_flags(uint32_t snum, smlevel_0::store_flag_t flags);
  // The pages of a store made st_regular were written unlogged: they reach
  // the disk here, and with sync_volume the volume is synced. Without the
  // volume mutex: the force waits for the latches of the store's pages,
  // whose fixers may wait for the mutex (a split's page allocation).
  w_rc_t force_regular_store(uint32_t snum, bool sync_volume);
  w_rc_t get_store_flags(uint32_t snum, smlevel_0::store_flag_t& flags);
  w_rc_t free_store(uint32_t snum, bool acquire_lock);
  w_rc_t free_store_after_xct(uint32_t snum);
  // The extents store snum owns, in chain order; for a store whose creation
  // was cut off before its entry named a first extent, those of its
  // unlinked runs. eBADSTID for a store number not in use.
  w_rc_t store_exts(uint32_t snum, std::vector<uint32_t>& exts);
  w_rc_t free_stores_during_recovery(smlevel_0::store_deleting_t state);
  uint32_t max_store_id_in_use();
  bool is_alloc_store(uint32_t snum);
  int fill_factor(uint32_t snum);
  w_rc_t dump_stores(std::ostream& o, uint32_t start, uint32_t end);
  w_rc_t check_disk();

  // Space management.
  // Finds and locks count free extents, refusing (eOUTOFSPACE, nothing
  // taken) unless keep more stay free beyond them. The extents to keep are
  // counted by a walk only when no earlier walk's count still covers them;
  // such a walk counts up to twice keep, so that the next searches need not.
  w_rc_t find_free_exts(uint32_t count, uint32_t exts[], uint32_t& found, uint32_t start,
                        uint32_t keep = 0);
  // The free extents that only undo may take: a rollback re-inserting keys it
  // removed can need to split pages after others filled the volume, and a
  // tree whose undo finds no page is marked damaged.
  uint32_t undo_reserve() const {
    const uint32_t data = _num_exts > _hdr_exts ? _num_exts - _hdr_exts : 0;
    return data >= 128 ? data / 64 : data >= 4 ? 1 : 0;
  }
  w_rc_t alloc_exts(uint32_t snum, uint32_t last, int count, const uint32_t exts[]);
  // A free page the calling transaction holds locked (it freed it) is passed
  // over, unless reuse_own_freed: then, with may_realloc, it is taken again.
  // Only a caller whose frees the transaction never undoes may ask that.
  w_rc_t alloc_page_in_ext(bool append_only, uint32_t ext, int eff, uint32_t snum, int count,
                           lpid_t pids[], int& allocated, int& remaining, bool& is_last,
                           bool may_realloc, lock_mode_t mode, bool reuse_own_freed = false);
  w_rc_t free_page(const lpid_t& pid);
  w_rc_t recover_pages_in_ext(uint32_t ext, const Pmap& pages, bool set);
  w_rc_t free_ext_after_xct(uint32_t ext, uint32_t& owner);
  w_rc_t free_exts_during_recovery();
  w_rc_t first_page(uint32_t snum, lpid_t& pid, bool* allocated);
  w_rc_t last_page(uint32_t snum, lpid_t& pid, bool* allocated);
  w_rc_t next_page(lpid_t& pid, bool* allocated);
  w_rc_t next_page_with_space(lpid_t& pid, int bucket);
  w_rc_t update_ext_histo(const lpid_t& pid, int bucket);
  w_rc_t init_histo(store_histo_t* h, uint32_t snum, pginfo_t pages[], int& n);
  bool is_alloc_ext(uint32_t ext);
  bool is_alloc_ext_of(uint32_t ext, uint32_t snum);
  // The store that owns ext, 0 when it is free or no extent of the volume.
  uint32_t ext_owner(uint32_t ext);
  bool is_alloc_page(const lpid_t& pid);
  // Called under the volume mutex (it keeps the answer it last gave yes).
  bool is_alloc_page_of(const lpid_t& pid, uint32_t snum);
  // Whether is_alloc_page_of said yes for pid and snum last, from a map page
  // unchanged since: the answer it would give again, with no page fixed.
  // False says nothing. Under the volume mutex.
  bool known_alloc_page_of(const lpid_t& pid, uint32_t snum) const {
    const alloc_seen_t& seen = _alloc_seen;
    return seen.map && seen.page == pid.page && seen.snum == snum && page_env::bf &&
           page_env::bf->unchanged_since(seen.map, seen.map_pid, seen.version);
  }
  w_rc_t num_pages(uint32_t snum, uint32_t& n);
  w_rc_t num_exts(uint32_t snum, uint32_t& n);

  // Statistics.
  w_rc_t num_free_exts(uint32_t& n);
  w_rc_t num_used_exts(uint32_t& n);
  w_rc_t get_du_statistics(volume_hdr_stats_t& st, bool audit);
  w_rc_t get_volume_meta_stats(SmVolumeMetaStats& s);
  w_rc_t get_store_meta_stats(uint32_t snum, SmStoreMetaStats& s);
  w_rc_t get_file_meta_stats(uint32_t count, SmFileMetaStats files[]);
  w_rc_t get_file_meta_stats_batch(uint32_t max_store, SmStoreMetaStats* stats[]);
  void vtable_collect(vtable_info_t& row);

 private:
  // Calls fn(ext, entry) for each extent of the store's chain in order; fn
  // returns false to stop. eBADFORMAT for a chain longer than the volume
  // (a damaged volume whose links loop).
  template <typename F>
  w_rc_t _walk_chain(extlink_i& it, uint32_t first, F fn);
  // The same over the chain of store snum; eBADSTID for a store without
  // extents.
  template <typename F>
  w_rc_t _walk_store(uint32_t snum, F fn) {
    uint32_t head = 0;
    W_DO(first_ext(snum, head));
    if (head == 0) return RC(eBADSTID);
    extlink_i it(_epid);
    return _walk_chain(it, head, fn);
  }
  // The first extent of a store that has one (else eBADSTID, pid null);
  // pid names the store's page 0.
  w_rc_t _store_head(uint32_t snum, lpid_t& pid, uint32_t& head);
  // The range a dump covers: start 0 means 1, both end at num_exts - 1.
  void _dump_range(uint32_t& start, uint32_t& end) const;
  w_rc_t _lock_ext(uint32_t ext, lockid_t** name);
  bool _is_unsealed_format_image(uint32_t page, const page_s& buf) const;
  // Reads every extent-map and store-map page from disk and refuses the
  // volume (eBADFORMAT, with a line in the error log naming it and the
  // page) when one is damaged or names an extent or store outside the
  // volume: a mount does not take damage that would stop the process at
  // its first use.
  w_rc_t _check_maps();
  // Refuses (eLOGMISMATCH, with the start's one line naming the device and
  // the log) a volume whose header names another log than the one running,
  // a position beyond the log's end, or one before the position the log
  // recorded for the volume at its last mount or dismount; in restart, also
  // one that last saw the log before its master checkpoint. A volume no log
  // has used yet passes.
  w_rc_t _check_log(const volhdr_t& hdr, bool in_restart) const;
  // Writes the header with the log's identity (made now when the log has
  // none yet) and its durable LSN, and with sync syncs it; with record (a
  // mount or a dismount), the log then records that position for the
  // volume. Without sync the caller syncs the volume's handle after. Nothing
  // without a log that keeps an identity.
  w_rc_t _stamp_log(bool record, bool sync = true);
  // _stamp_log where a failure only leaves the header's position older: an
  // error-log line says so.
  void _stamp_log_or_say(bool record, bool sync = true);
  void _lower_hint(uint32_t ext) {
    if (ext < _hint) _hint = ext;
  }

  char _devname[max_devname + 1] = {};
  int _fd = -1;
  volhdr_t _hdr;  // as mounted; rewritten by _stamp_log
  vid_t _vid;
  lvid_t _lvid;
  uint32_t _num_exts = 0;
  uint32_t _hdr_exts = 0;
  uint32_t _hint = 1;
  // Where find_free_store starts: every store number below it is in use.
  uint32_t _store_hint = 1;
  // Free extents no transaction holds locked, at least: counted by the last
  // search that walked for the extents to keep, less every extent taken or
  // given an owner since (frees and lock releases only add to the true
  // count). A search whose extents to keep are covered by it walks only for
  // the extents it takes.
  uint32_t _free_known = 0;
  lpid_t _epid;
  lpid_t _spid;
  // The last page is_alloc_page_of found allocated to its store, with the
  // extent-map frame that said so and the frame's mark then: while the
  // frame holds that map page unchanged (page_bf_i::unchanged_since), the
  // map would say the same, and a pin of the page's records asks again
  // without fixing the map page. Under the volume mutex.
  struct alloc_seen_t {
    uint32_t page = 0;
    uint32_t snum = 0;
    const page_s* map = nullptr;  // null: nothing kept
    lpid_t map_pid;
    uint64_t version = 0;
  } _alloc_seen;
  bool _is_raw = false;
  smutex_t _mutex{"vol"};
  vol_stats_t _stats;
};

template <typename F>
w_rc_t vol_t::_walk_chain(extlink_i& it, uint32_t first, F fn) {
  uint32_t steps = 0;
  for (uint32_t x = first; x != 0;) {
    if (x >= _num_exts || ++steps > _num_exts) return RC(eBADFORMAT);
    const extlink_t e = it.get(x);
    if (!fn(x, e)) break;
    x = e.next;
  }
  return RCOK;
}

// Switches the calling thread's transaction logging off for a scope, when
// a log exists and the thread has a transaction; counts log_switches.
class vol_log_off_t {
 public:
  vol_log_off_t();
  ~vol_log_off_t();
  vol_log_off_t(const vol_log_off_t&) = delete;
  vol_log_off_t& operator=(const vol_log_off_t&) = delete;

 private:
  bool _switched = false;
  bool _previous = false;
  bool _saved = false;
};
