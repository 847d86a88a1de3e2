// The I/O manager io_m: the one gate through which the storage manager
// reaches its mounted volumes. It keeps the table of at most 20 mounted
// volumes, mounts and dismounts them (with log records), passes device
// operations to the device table, reads and writes pages for the buffer
// pool, routes every volume-level request to its vol_t under the volume's
// mutex, allocates pages and stores, and keeps the extent-information cache.
//
// Operations come in two forms: a public one that runs inside the monitor
// (enter/leave) and, for layers already inside it, one named with a
// leading underscore. All state is process-wide.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "volume/extent_cache.h"
#include "volume/vol.h"

class vtable_info_array_t;

class io_m {
 public:
  static constexpr int max_vols = 20;

  // Creates the extent-information cache and installs the page layer's
  // extent histogram hook.
  io_m();
  // Dismounts whatever is still mounted, flushing it when the shutdown
  // is clean.
  ~io_m();
  io_m(const io_m&) = delete;
  io_m& operator=(const io_m&) = delete;

  // The monitor: anchors the calling thread's transaction, if any, on the
  // way in; releases the anchor and flushes its log buffer on the way out.
  static void enter();
  static void leave(bool = true);

  static w_rc_t set_disk_delay(uint32_t msec);
  // Page reads and multi-page write calls, counted in the storage
  // manager's statistics (vol_reads, vol_writes; vol_blks_written counts
  // the pages written).
  static uint32_t disk_reads();
  static uint32_t disk_writes();
  static int num_vols() { return vol_cnt; }
  static int max_extents_on_page() { return vol_t::max_extents_on_page(); }
  static lsn_t GetLastMountLSN() { return _lastMountLSN; }
  static void SetLastMountLSN(lsn_t l) { _lastMountLSN = l; }

  // Devices: passed to the device table.
  static bool is_mounted(const char* dev);
  static w_rc_t mount_dev(const char* dev, unsigned& vol_cnt);
  static w_rc_t dismount_dev(const char* dev);
  static w_rc_t dismount_all_dev();
  static w_rc_t list_devices(const char**& names, devid_t*& ids, unsigned& count);
  static w_rc_t get_device_quota(const char* dev, int64_t& quota_KB, int64_t& used_KB);

  // Volumes.
  static w_rc_t mount(const char* dev, vid_t vid);
  static w_rc_t dismount(vid_t vid, bool flush = true);
  static w_rc_t dismount_all(bool flush = true);
  static bool is_mounted(vid_t vid);
  // For each occupied slot from start on: its number and device name (at
  // most 255 characters); the arrays need room for 20 - start entries.
  static w_rc_t get_vols(int start, int count, char** names, vid_t* vids, int& n);
  static const char* dev_name(vid_t vid);
  static w_rc_t get_lvid(const char* dev, lvid_t& lvid);
  static lvid_t get_lvid(vid_t vid);
  static vid_t get_vid(const lvid_t& lvid);
  static w_rc_t get_new_vid(vid_t& vid);
  static w_rc_t get_volume_quota(vid_t vid, int64_t& quota_KB, int64_t& used_KB,
                                 uint32_t& ext_used);
  static w_rc_t check_disk(vid_t vid);
  static w_rc_t sync_all_disks();

  // Pages.
  static w_rc_t read_page(const lpid_t& pid, page_s& buf);
  // Pages first.page .. first.page + n - 1 of first's volume into
  // pages[0..n) in one request, 1 <= n <= 8, each checked as read_page
  // checks it; the first page that fails its check fails the call.
  static w_rc_t read_many_pages(const lpid_t& first, page_s* const pages[], int n);
  // Consecutive pages of one mounted volume, starting at pages[0].
  static void write_many_pages(page_s* const pages[], int cnt);
  static bool is_valid_page(const lpid_t& pid);
  // Whether pid is a page of the volume allocated to store snum. The
  // volume's last yes is given again outside the monitor while its extent
  // map page stands unchanged in the pool (vol_t::known_alloc_page_of).
  static bool is_valid_page_of(const lpid_t& pid, uint32_t snum);
  static w_rc_t first_page(const stid_t& stid, lpid_t& pid, bool* allocated = nullptr,
                           lock_mode_t mode = NL);
  static w_rc_t last_page(const stid_t& stid, lpid_t& pid, bool* allocated = nullptr,
                          lock_mode_t mode = NL);
  static w_rc_t next_page(lpid_t& pid, bool* allocated = nullptr, lock_mode_t mode = NL);
  static w_rc_t next_page_with_space(lpid_t& pid, uint8_t bucket, lock_mode_t mode = NL);

  // Stores.
  static w_rc_t get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags);
  static w_rc_t set_store_flags(const stid_t& stid, smlevel_0::store_flag_t flags,
                                bool sync_volume = true);
  static bool is_valid_store(const stid_t& stid);
  static w_rc_t max_store_id_in_use(vid_t vid, uint32_t& snum);

  // Free-space histogram hooks (no monitor, no volume mutex).
  static w_rc_t update_ext_histo(const lpid_t& pid, uint8_t bucket);
  static w_rc_t init_store_histo(store_histo_t* histo, const stid_t& stid, pginfo_t* pages, int& n);

  // Statistics and diagnostics.
  static w_rc_t get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& s);
  static w_rc_t get_file_meta_stats(vid_t vid, uint32_t n, SmFileMetaStats* files);
  static w_rc_t get_file_meta_stats_batch(vid_t vid, uint32_t max_store, SmStoreMetaStats** stats);
  static w_rc_t get_store_meta_stats(const stid_t& stid, SmStoreMetaStats& s);
  static w_rc_t get_du_statistics(vid_t vid, volume_hdr_stats_t& st, bool audit);
  // One row of 5 cells per mounted volume; -1 when the table cannot be made.
  static int collect(vtable_info_array_t& table);
  static w_rc_t dump_exts(std::ostream& o, vid_t vid, uint32_t start, uint32_t end);
  static w_rc_t dump_stores(std::ostream& o, vid_t vid, uint32_t start, uint32_t end);

  // Asks for the lock without waiting; when it would wait and timeout is
  // not 0, first releases the given page (its bucket told) and the log
  // buffer, then waits with timeout.
  static w_rc_t lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                           int32_t timeout, page_p* page = nullptr,
                           lock_mode_t* prev_mode = nullptr, lock_mode_t* prev_pgmode = nullptr,
                           lockid_t** name_in_hdr = nullptr);

  // Allocation. near may be &lpid_t::eof (after the store's last page) or
  // &lpid_t::bof (from its first page); they are compared by address.
  // reuse_own_freed: a page the calling transaction freed may be taken
  // again (for a rollback whose frees are never undone; see vol.h).
  // until_formatted: the pages await their format (awaits_format) from
  // inside the allocation on, before the volume's mutex is let go, until
  // the allocator calls formatted().
  static w_rc_t alloc_pages(const stid_t& stid, const lpid_t& near, int n, lpid_t pids[],
                            bool may_realloc = false, lock_mode_t mode = EX,
                            bool search_file = false, bool reuse_own_freed = false,
                            bool until_formatted = false);
  // Whether pid was allocated until_formatted and its allocator has not
  // formatted it yet. Its image is what the page held before: a record
  // another transaction put there would be wiped by the format.
  static bool awaits_format(const lpid_t& pid);
  static void formatted(const lpid_t& pid);
  static w_rc_t free_page(const lpid_t& pid);
  static w_rc_t create_store(vid_t vid, int eff, smlevel_0::store_flag_t flags, stid_t& stid,
                             uint32_t first_ext = 0, uint32_t num_exts = 1);
  static w_rc_t destroy_store(const stid_t& stid, bool acquire_lock = true);
  static w_rc_t free_store_after_xct(const stid_t& stid);
  // The extents the store owns (vol_t::store_exts).
  static w_rc_t get_store_exts(const stid_t& stid, std::vector<uint32_t>& exts);
  static w_rc_t free_ext_after_xct(const extid_t& ext);
  static w_rc_t store_operation(vid_t vid, const store_operation_param& op);
  static w_rc_t recover_pages_in_ext(vid_t vid, uint32_t ext, const Pmap& pages, bool set);
  // The store that owns extent ext of volume vid (vol_t::ext_owner).
  static uint32_t ext_owner(vid_t vid, uint32_t ext);
  static w_rc_t _recover_pages_in_ext(vid_t vid, uint32_t ext, const Pmap& pages, bool set);
  static w_rc_t free_exts_on_same_page(const stid_t& stid, uint32_t ext, uint32_t count);
  static w_rc_t set_ext_next(vid_t vid, uint32_t ext, uint32_t next);
  static w_rc_t create_ext_list_on_same_page(const stid_t& stid, uint32_t ext1, uint32_t ext2,
                                             uint32_t count, const uint32_t* list);
  static w_rc_t free_stores_during_recovery(smlevel_0::store_deleting_t state);
  static w_rc_t free_exts_during_recovery();
  // Moves on whenever pages or extents go back to a volume: an abort held
  // for want of a page (xct rule 3) is tried again once it has moved.
  static uint64_t space_returns() { return _space_returns; }

  // The extent-information cache.
  static void invalidate_free_page_cache();
  static bool _lookup_extent_info_cache(const stid_t& stid, uint32_t& ext, int32_t& nfree);
  static void _insert_extent_info_cache(const stid_t& stid, uint32_t ext, int32_t nfree);
  static void _adjust_extent_info_cache(const stid_t& stid, int32_t delta);
  static void _remove_extent_info_cache(const stid_t& stid);
  static void _remove_extent_info_cache(const stid_t& stid, uint32_t ext);
  static void _remove_extent_info_cache(const vid_t& vid);
  static void _clear_extent_info_cache();

  // Internal forms, for callers inside the monitor.
  static w_rc_t _mount(const char* dev, vid_t vid);
  static w_rc_t _dismount(vid_t vid, bool flush);
  static w_rc_t _dismount_all(bool flush);
  static w_rc_t _get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags) {
    return get_store_flags(stid, flags);
  }
  static w_rc_t _set_store_flags(const stid_t& stid, smlevel_0::store_flag_t flags,
                                 bool sync_volume);
  static w_rc_t _get_volume_quota(vid_t vid, int64_t& quota_KB, int64_t& used_KB,
                                  uint32_t& ext_used);
  static w_rc_t _alloc_pages(vol_t& v, const stid_t& stid, const lpid_t& near, int n, lpid_t pids[],
                             bool may_realloc, lock_mode_t mode, bool search_file,
                             bool reuse_own_freed);

  // The mounted volume of that number, or null.
  static vol_t* _find(vid_t vid);

 private:
  static void _delay(const char* reason);

  static vol_t* vol[max_vols];
  static int vol_cnt;
  static uint32_t _msec_disk_delay;
  static lsn_t _lastMountLSN;
  static ext_info_cache_t* _cache;
  static uint64_t _space_returns;
};
