// The I/O manager (io.h): the volume table, mount and dismount, page I/O
// for the buffer pool, volume requests under the volume mutex, page and
// store allocation, and the extent-information cache.
#include "volume/io.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "base/fail_point.h"
#include "base/sm_stats_info.h"
#include "errlog.h"
#include "page/page_env.h"
#include "vtable_info.h"

// Serves volume requests by finding the volume number in a small static table and, for most
// operations, running the work on that vol_t under its mutex. Operations that may log enter a
// monitor first, which anchors the calling transaction and flushes its log buffer on the way out.
// Page reads and writes take neither. Allocation fills extents the store already has before it
// links new ones, starting from a cached hint that is checked against the volume before use.
// Mounts and dismounts chain their log records through _lastMountLSN.
vol_t* io_m::vol[io_m::max_vols] = {};
// The number of filled slots in vol. It changes together with the slots, and collect sizes its
// result by it.
int io_m::vol_cnt = 0;
uint32_t io_m::_msec_disk_delay = 0;
// The LSN of the latest mount or dismount record, passed to the log with the next such record.
lsn_t io_m::_lastMountLSN;
ext_info_cache_t* io_m::_cache = nullptr;
// Raised by operations that may give space back, in some of them before the outcome is known, so
// it signals a possible change and does not count frees.
uint64_t io_m::_space_returns = 0;

namespace {

// Page handles tell the extent histograms of their buckets through this.
class io_histo_t : public page_histo_i {
 public:
  // The bucket is narrowed to 8 bits, so it has to lie between 0 and 255.
  w_rc_t update_ext_histo(const lpid_t& pid, int bucket) override {
    return io_m::update_ext_histo(pid, static_cast<uint8_t>(bucket));
  }
};
io_histo_t io_histo;

// The free extents a new extent must leave: none for undo, which may take
// the volume's undo reserve.
uint32_t undo_keep(const vol_t& v) {
  // Rollback and restart get 0, so an undo that needs an extent can still have one when forward
  // work has used everything but the reserve.
  if (vol_env::has_xct() && (vol_env::xct->rolling_back() || vol_env::xct->in_restart())) return 0;
  return v.undo_reserve();
}

// The monitor for one public operation.
class monitor_t {
 public:
  // Tied to a scope so that early returns, those hidden in W_DO included, leave the monitor too.
  // Monitors may nest: get_device_quota holds one while it calls get_vid, which enters again.
  monitor_t() { io_m::enter(); }
  ~monitor_t() { io_m::leave(); }
  monitor_t(const monitor_t&) = delete;
  monitor_t& operator=(const monitor_t&) = delete;
};

// Holds the checkpoint serialisation mutex for a mount or dismount.
class chkpt_serial_t {
 public:
  // The log pointer is tested here and again in the destructor, so it must not be set or cleared
  // while this object lives.
  chkpt_serial_t() {
    if (vol_env::log) vol_env::log->chkpt_mutex_acquire();
  }
  ~chkpt_serial_t() {
    if (vol_env::log) vol_env::log->chkpt_mutex_release();
  }
  chkpt_serial_t(const chkpt_serial_t&) = delete;
  chkpt_serial_t& operator=(const chkpt_serial_t&) = delete;
};

// Runs fn(volume) holding the volume's mutex; eBADVOL when not mounted.
template <typename F>
w_rc_t with_vol(vid_t vid, F fn) {
  vol_t* v = io_m::_find(vid);
  if (!v) return RC(eBADVOL);
  v->acquire_mutex();
  // A W_DO inside fn returns from fn only, so the release below is reached on its error paths as
  // well. fn must not throw, as that would skip the release.
  w_rc_t rc = fn(*v);
  v->release_mutex();
  W_DO(std::move(rc));
  return RCOK;
}

// The same for the boolean tests: false when not mounted.
template <typename F>
bool test_vol(vid_t vid, F fn) {
  vol_t* v = io_m::_find(vid);
  if (!v) return false;
  v->acquire_mutex();
  const bool r = fn(*v);
  v->release_mutex();
  return r;
}

// A log may exist with logging turned off; mounts then write no record and _lastMountLSN stays as
// it is.
bool logging() { return vol_env::log && vol_env::log->logging_enabled(); }

}  // namespace

io_m::io_m() {
  _lastMountLSN = lsn_t::null;
  // The cache is static, so one that already exists is kept.
  if (!_cache) {
    _cache = new (std::nothrow) ext_info_cache_t;
    if (!_cache) W_FATAL(fcOUTOFMEMORY);
  }
  page_env::histo = &io_histo;
}

io_m::~io_m() {
  // The volumes go before the cache, because each dismount removes the volume's entries from it.
  W_COERCE(_dismount_all(vol_env::shutdown_clean));
  // Cleared only while it is still this hook, so one installed by other code stays in place.
  if (page_env::histo == &io_histo) page_env::histo = nullptr;
  delete _cache;
  _cache = nullptr;
}

// Pairs with leave, which releases the anchor taken here. A thread without a transaction passes
// through both without effect.
void io_m::enter() {
  if (vol_env::has_xct()) (void)vol_env::xct->anchor(false);
}

void io_m::leave(bool) {
  if (vol_env::has_xct()) {
    vol_env::xct->release_anchor(false);
    vol_env::xct->flush_logbuf();
  }
}

uint32_t io_m::disk_reads() { return smlevel_0::stats->sm.vol_reads; }
uint32_t io_m::disk_writes() { return smlevel_0::stats->sm.vol_writes; }

w_rc_t io_m::set_disk_delay(uint32_t msec) {
  _msec_disk_delay = msec;
  return RCOK;
}

void io_m::_delay(const char* reason) {
  if (_msec_disk_delay != 0) {
    sthread_t::me()->sleep(static_cast<timeout_in_ms>(_msec_disk_delay), reason);
  }
}

// The null number is answered before the search, so no slot can match it. The pointer is good only
// until the volume is dismounted, since that deletes the object.
vol_t* io_m::_find(vid_t vid) {
  if (vid == vid_t::null) return nullptr;
  for (vol_t* v : vol) {
    if (v && v->vid() == vid) return v;
  }
  return nullptr;
}

// ------------------------------------------------------------------ devices

bool io_m::is_mounted(const char* dev) {
  monitor_t m;
  // Without a device table the answer is a plain false, where the other device calls return an
  // error.
  return vol_env::dev && vol_env::dev->is_mounted(dev);
}

w_rc_t io_m::mount_dev(const char* dev, unsigned& count) {
  monitor_t m;
  if (!vol_env::dev) return RC(fcINTERNAL);  // devices need the device table
  volhdr_t hdr;
  // The header is read from the device first, so a device that can't be read never enters the
  // table.
  W_DO(vol_t::read_vhdr(dev, hdr));
  device_hdr_s dh;
  dh.format_version = hdr.format_version();
  dh.quota_KB = hdr.device_quota_KB();
  // The logical id decides the count the table reports: a null id gives 0 volumes, any other gives
  // 1.
  dh.lvid = hdr.lvid();
  return vol_env::dev->mount(dev, dh, count);
}

w_rc_t io_m::dismount_dev(const char* dev) {
  monitor_t m;
  if (!vol_env::dev) return RC(fcINTERNAL);
  return vol_env::dev->dismount(dev);
}

w_rc_t io_m::dismount_all_dev() {
  monitor_t m;
  if (!vol_env::dev) return RC(fcINTERNAL);
  return vol_env::dev->dismount_all();
}

w_rc_t io_m::list_devices(const char**& names, devid_t*& ids, unsigned& count) {
  monitor_t m;
  if (!vol_env::dev) return RC(fcINTERNAL);
  return vol_env::dev->list_devices(names, ids, count);
}

w_rc_t io_m::get_device_quota(const char* dev, int64_t& quota_KB, int64_t& used_KB) {
  if (!vol_env::dev) return RC(fcINTERNAL);
  {
    monitor_t m;
    W_DO(vol_env::dev->quota(dev, quota_KB));
  }
  lvid_t lvid;
  W_DO(get_lvid(dev, lvid));
  // get_lvid succeeds with a null id when the device is in the table but no volume on it is
  // mounted; the used space is then reported as 0.
  if (lvid == lvid_t::null) {
    used_KB = 0;
    return RCOK;
  }
  monitor_t m;
  const vid_t vid = get_vid(lvid);
  int64_t vol_quota = 0, vol_used = 0;
  uint32_t ext_used = 0;
  W_DO(_get_volume_quota(vid, vol_quota, vol_used, ext_used));
  // The volume's whole size counts as used on the device, not its filled extents: a volume of 100
  // extents reports 100 * 64 = 6400 KB even when it is nearly empty.
  used_KB = vol_quota;
  return RCOK;
}

// ------------------------------------------------------------------ volumes

w_rc_t io_m::mount(const char* dev, vid_t vid) {
  // Taken before the monitor and, as locals are destroyed in reverse order, released after it, so
  // the table change and its log record both fall inside the mutex.
  chkpt_serial_t serial;
  monitor_t m;
  return _mount(dev, vid);
}

w_rc_t io_m::_mount(const char* dev, vid_t vid) {
  // Volume number 0 names no volume: mounted as 0 a volume could not be
  // found again.
  if (vid == vid_t::null) return RC(eBADVOL);
  // Takes the first empty slot. Dismounts leave gaps, so code that walks vol has to skip null
  // slots and can't stop at the first one.
  int slot = 0;
  while (slot < max_vols && vol[slot]) slot++;
  if (slot == max_vols) return RC(eNVOL);
  // A number or a device already in use is refused before anything is
  // opened: mounting a second object and dismounting it again would drop
  // the first volume's buffered pages, and two objects on one device
  // would overwrite each other's pages.
  if (_find(vid)) return RC(eALREADYMOUNTED);
  for (vol_t* v : vol) {
    if (v && std::strcmp(v->devname(), dev) == 0) return RC(eALREADYMOUNTED);
  }
  std::unique_ptr<vol_t> v(new vol_t);
  if (!v) return RC(fcOUTOFMEMORY);
  // Until this succeeds the unique_ptr owns the object, so a failed mount deletes it and leaves
  // the table, the count and the log as they were.
  W_DO(v->mount(dev, vid));
  vol[slot] = v.release();
  vol_cnt++;
  if (logging()) {
    lsn_t lsn;
    // The record gets the LSN of the mount or dismount record before it and returns its own in
    // lsn, which becomes the new head of the chain.
    W_COERCE(vol_env::log->mount_vol(dev, vid, _lastMountLSN, lsn));
    _lastMountLSN = lsn;
  }
  return RCOK;
}

w_rc_t io_m::dismount(vid_t vid, bool flush) {
  chkpt_serial_t serial;
  monitor_t m;
  return _dismount(vid, flush);
}

w_rc_t io_m::_dismount(vid_t vid, bool flush) {
  int slot = 0;
  while (slot < max_vols && !(vol[slot] && vol[slot]->vid() == vid)) slot++;
  if (slot == max_vols || vid == vid_t::null) return RC(eBADVOL);
  vol_t* v = vol[slot];
  W_COERCE(v->dismount(flush));
  if (logging()) {
    lsn_t lsn;
    // The device name comes from the volume object, so the record has to be written before the
    // delete below.
    W_COERCE(vol_env::log->dismount_vol(v->devname(), vid, _lastMountLSN, lsn));
    _lastMountLSN = lsn;
  }
  delete v;
  vol[slot] = nullptr;
  vol_cnt--;
  // A volume mounted later under the same number must not start from extents cached for this one.
  _remove_extent_info_cache(vid);
  return RCOK;
}

w_rc_t io_m::dismount_all(bool flush) {
  monitor_t m;
  return _dismount_all(flush);
}

w_rc_t io_m::_dismount_all(bool flush) {
  for (vol_t* v : vol) {
    if (!v) continue;
    const vid_t vid = v->vid();
    if (vol_env::errlog) {
      vol_env::errlog->log(log_warning,
                           "warning: volume %u still mounted\n         automatic dismount",
                           static_cast<unsigned>(vid));
    }
    // The first error ends the loop: volumes in later slots stay mounted and the counters below
    // are not reset.
    W_DO(_dismount(vid, flush));
  }
  smlevel_0::stats->sm.vol_reads = 0;
  smlevel_0::stats->sm.vol_writes = 0;
  return RCOK;
}

bool io_m::is_mounted(vid_t vid) {
  monitor_t m;
  return _find(vid) != nullptr;
}

w_rc_t io_m::get_vols(int start, int count, char** names, vid_t* vids, int& n) {
  monitor_t m;
  w_assert(start >= 0 && start + count <= max_vols);
  n = 0;
  for (int i = start; i < max_vols; i++) {
    if (!vol[i]) continue;
    vids[n] = vol[i]->vid();
    // Each names entry needs room for 256 bytes. strncpy writes no terminator when it cuts a name
    // at 255 characters, so the next line adds one.
    std::strncpy(names[n], vol[i]->devname(), 255);
    names[n][255] = 0;
    n++;
  }
  return RCOK;
}

const char* io_m::dev_name(vid_t vid) {
  monitor_t m;
  vol_t* v = _find(vid);
  return v ? v->devname() : nullptr;
}

w_rc_t io_m::get_lvid(const char* dev, lvid_t& lvid) {
  monitor_t m;
  if (!vol_env::dev || !vol_env::dev->is_mounted(dev)) return RC(eDEVNOTMOUNTED);
  // Set first because a device in the table may have no mounted volume. The call then succeeds
  // with the null id, which get_device_quota relies on.
  lvid = lvid_t::null;
  for (vol_t* v : vol) {
    if (v && std::strcmp(v->devname(), dev) == 0) lvid = v->lvid();
  }
  return RCOK;
}

lvid_t io_m::get_lvid(vid_t vid) {
  monitor_t m;
  vol_t* v = _find(vid);
  return v ? v->lvid() : lvid_t::null;
}

vid_t io_m::get_vid(const lvid_t& lvid) {
  monitor_t m;
  for (vol_t* v : vol) {
    if (v && v->lvid() == lvid) return v->vid();
  }
  return vid_t::null;
}

w_rc_t io_m::get_new_vid(vid_t& vid) {
  monitor_t m;
  // Gives the lowest number not in use, starting at 1 because 0 names no volume and staying below
  // the alias bit. Nothing is reserved: until a volume is mounted under the number, a second call
  // returns it again.
  for (uint16_t n = 1; n < vid_t::alias_bit; n++) {
    if (!_find(vid_t(n))) {
      vid = vid_t(n);
      return RCOK;
    }
  }
  return RC(eNVOL);
}

w_rc_t io_m::get_volume_quota(vid_t vid, int64_t& quota_KB, int64_t& used_KB, uint32_t& ext_used) {
  monitor_t m;
  return _get_volume_quota(vid, quota_KB, used_KB, ext_used);
}

w_rc_t io_m::_get_volume_quota(vid_t vid, int64_t& quota_KB, int64_t& used_KB, uint32_t& ext_used) {
  return with_vol(vid, [&](vol_t& v) {
    W_DO(v.num_used_exts(ext_used));
    // An extent is 8 pages of 8 KB.
    used_KB = int64_t{ext_used} * 64;
    // Both counts are widened before the multiplication: 2^26 extents times 64 is 2^32, which
    // would wrap to 0 in 32 bits.
    quota_KB = int64_t{v.num_exts()} * 64;
    return RCOK;
  });
}

w_rc_t io_m::check_disk(vid_t vid) {
  monitor_t m;
  return with_vol(vid, [](vol_t& v) { return v.check_disk(); });
}

w_rc_t io_m::sync_all_disks() {
  for (vol_t*& v : vol) {
    _delay("io_m::sync_all_disks");
    if (v) v->sync();
  }
  return RCOK;
}

// -------------------------------------------------------------------- pages

w_rc_t io_m::read_page(const lpid_t& pid, page_s& buf) {
  _delay("io_m::read_page");
  vol_t* v = _find(pid.vol());
  if (!v) return RC(eBADVOL);
  // Page numbers come from bytes on disk (extent links, store entries,
  // large-record descriptors, tree entries): one outside the volume, or
  // its header page, names no page of it.
  if (pid.page == 0 || !v->is_valid_page(pid)) return RC(eBADFORMAT);
  v->read_page(pid.page, buf);
  smlevel_0::stats->sm.vol_reads++;
  // Converted before the check, so check_page sees the page in host byte order. When the check
  // fails, buf still holds the converted page for the caller to deal with.
  buf.ntoh(pid.vol());
  // A torn or damaged page is the caller's to handle (restart rewrites it
  // from the log).
  W_DO(v->check_page(pid.page, buf));
  return RCOK;
}

w_rc_t io_m::read_many_pages(const lpid_t& first, page_s* const pages[], int n) {
  _delay("io_m::read_many_pages");
  vol_t* v = _find(first.vol());
  if (!v) return RC(eBADVOL);
  // The last page of the run, so n has to be at least 1.
  const lpid_t last(first.vol(), first.store(), first.page + static_cast<uint32_t>(n - 1));
  // The middle test catches a page number that wraps: a first page of 4294967294 with n = 4 gives
  // 1 as the last page, which is below the first and is refused.
  if (first.page == 0 || last.page < first.page || !v->is_valid_page(last)) {
    return RC(eBADFORMAT);
  }
  v->read_many_pages(first.page, pages, n);
  // Counts one read for the whole run, not one for each page.
  smlevel_0::stats->sm.vol_reads++;
  for (int i = 0; i < n; ++i) {
    pages[i]->ntoh(first.vol());
    // The first bad page ends the call. Pages after it have been read from disk but are neither
    // converted nor checked.
    W_DO(v->check_page(first.page + static_cast<uint32_t>(i), *pages[i]));
  }
  return RCOK;
}

void io_m::write_many_pages(page_s* const pages[], int cnt) {
  // The first page's own id decides where the run goes, so cnt has to be at least 1 and the pages
  // have to be consecutive pages of one volume.
  const lpid_t first = pages[0]->pid();
  vol_t* v = _find(first.vol());
  // There is no error to return from here, so the volume must stay mounted until its pages have
  // been written.
  w_assert(v);
  _delay("io_m::write_many_pages");
  v->write_many_pages(first.page, pages, cnt);
  // Counts calls, while the next line counts pages: a run of 8 adds 1 here and 8 there.
  smlevel_0::stats->sm.vol_writes++;
  smlevel_0::stats->sm.vol_blks_written += static_cast<uint32_t>(cnt);
}

bool io_m::is_valid_page(const lpid_t& pid) {
  monitor_t m;
  // The range test comes first, so the allocation test is not asked about a page number outside
  // the volume.
  return test_vol(pid.vol(),
                  [&](vol_t& v) { return v.is_valid_page(pid) && v.is_alloc_page(pid); });
}

bool io_m::is_valid_page_of(const lpid_t& pid, uint32_t snum) {
  // The volume's last yes, its map page unchanged since, is given again
  // outside the monitor: nothing is fixed, changed or logged for it.
  if (test_vol(pid.vol(),
               [&](vol_t& v) { return v.is_valid_page(pid) && v.known_alloc_page_of(pid, snum); }))
    return true;
  // A false from the quick test may only mean that the answer is not remembered, so the question
  // is asked again in full.
  monitor_t m;
  return test_vol(pid.vol(),
                  [&](vol_t& v) { return v.is_valid_page(pid) && v.is_alloc_page_of(pid, snum); });
}

namespace {

// A page walk under the volume mutex, then the page's lock when asked.
template <typename F>
w_rc_t walk_and_lock(vid_t vid, lpid_t& pid, lock_mode_t mode, F walk) {
  // Alias numbers are refused at mount; meeting one here is a broken caller.
  w_assert(!vid.is_alias());
  W_DO(with_vol(vid, walk));
  // Asked for after the volume mutex is released and without waiting. On a conflict the caller
  // gets the error with pid already set to the page the walk found.
  if (mode != NL) W_DO(io_m::lock_force(lockid_t(pid), mode, t_long, WAIT_IMMEDIATE));
  return RCOK;
}

}  // namespace

w_rc_t io_m::first_page(const stid_t& stid, lpid_t& pid, bool* allocated, lock_mode_t mode) {
  monitor_t m;
  return walk_and_lock(stid.vol, pid, mode,
                       [&](vol_t& v) { return v.first_page(stid.store, pid, allocated); });
}

w_rc_t io_m::last_page(const stid_t& stid, lpid_t& pid, bool* allocated, lock_mode_t mode) {
  monitor_t m;
  return walk_and_lock(stid.vol, pid, mode,
                       [&](vol_t& v) { return v.last_page(stid.store, pid, allocated); });
}

// pid is both the page to start from and the result, so the caller's starting page is overwritten.
w_rc_t io_m::next_page(lpid_t& pid, bool* allocated, lock_mode_t mode) {
  monitor_t m;
  return walk_and_lock(pid.vol(), pid, mode, [&](vol_t& v) { return v.next_page(pid, allocated); });
}

w_rc_t io_m::next_page_with_space(lpid_t& pid, uint8_t bucket, lock_mode_t mode) {
  monitor_t m;
  return walk_and_lock(pid.vol(), pid, mode,
                       [&](vol_t& v) { return v.next_page_with_space(pid, bucket); });
}

// ------------------------------------------------------------------- stores

w_rc_t io_m::get_store_flags(const stid_t& stid, smlevel_0::store_flag_t& flags) {
  vol_t* v = _find(stid.vol);
  if (!v) return RC(eBADVOL);
  return v->get_store_flags(stid.store, flags);
}

w_rc_t io_m::set_store_flags(const stid_t& stid, smlevel_0::store_flag_t flags, bool sync_volume) {
  // Store 0 is left alone and the call succeeds.
  if (stid.store == 0) return RCOK;
  monitor_t m;
  return _set_store_flags(stid, flags, sync_volume);
}

w_rc_t io_m::_set_store_flags(const stid_t& stid, smlevel_0::store_flag_t flags, bool sync_volume) {
  if (stid.store == 0) return RCOK;
  W_DO(with_vol(stid.vol, [&](vol_t& v) { return v.set_store_flags(stid.store, flags); }));
  if (flags & smlevel_0::st_regular) {
    // After the mutex's release (rule 4): the force waits for page latches.
    vol_t* v = _find(stid.vol);
    // The lookup is repeated because the mutex was released in between, so its result has to be
    // tested again.
    if (!v) return RC(eBADVOL);
    W_DO(v->force_regular_store(stid.store, sync_volume));
  }
  // The transaction is told of the store as create_store does for a new one, except in restart.
  if ((flags & smlevel_0::st_insert_file) && vol_env::has_xct() && !vol_env::xct->in_restart()) {
    vol_env::xct->add_load_store(stid);
  }
  return RCOK;
}

bool io_m::is_valid_store(const stid_t& stid) {
  monitor_t m;
  return test_vol(stid.vol, [&](vol_t& v) {
    return v.is_valid_store(stid.store) && v.is_alloc_store(stid.store);
  });
}

w_rc_t io_m::max_store_id_in_use(vid_t vid, uint32_t& snum) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) {
    snum = v.max_store_id_in_use();
    return RCOK;
  });
}

w_rc_t io_m::update_ext_histo(const lpid_t& pid, uint8_t bucket) {
  // Reached from page handles through io_histo, and takes neither the monitor nor the volume
  // mutex.
  if (pid.store() == 0) return RCOK;
  vol_t* v = _find(pid.vol());
  if (!v) return RC(eBADVOL);
  return v->update_ext_histo(pid, bucket);
}

w_rc_t io_m::init_store_histo(store_histo_t* histo, const stid_t& stid, pginfo_t* pages, int& n) {
  if (stid.store == 0) return RCOK;
  vol_t* v = _find(stid.vol);
  if (!v) return RC(eBADVOL);
  return v->init_histo(histo, stid.store, pages, n);
}

// --------------------------------------------------------------- statistics

w_rc_t io_m::get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& s) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) { return v.get_volume_meta_stats(s); });
}

w_rc_t io_m::get_file_meta_stats(vid_t vid, uint32_t n, SmFileMetaStats* files) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) { return v.get_file_meta_stats(n, files); });
}

w_rc_t io_m::get_file_meta_stats_batch(vid_t vid, uint32_t max_store, SmStoreMetaStats** stats) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) { return v.get_file_meta_stats_batch(max_store, stats); });
}

w_rc_t io_m::get_store_meta_stats(const stid_t& stid, SmStoreMetaStats& s) {
  return with_vol(stid.vol, [&](vol_t& v) { return v.get_store_meta_stats(stid.store, s); });
}

w_rc_t io_m::get_du_statistics(vid_t vid, volume_hdr_stats_t& st, bool audit) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) { return v.get_du_statistics(st, audit); });
}

int io_m::collect(vtable_info_array_t& table) {
  // The table gets one row for each mounted volume, so vol_cnt has to agree with the filled slots
  // while the loop below hands out rows.
  if (table.init(vol_cnt, 5) != 0) return -1;
  int row = 0;
  for (vol_t* v : vol) {
    if (v) {
      v->vtable_collect(table[row++]);
      table.filled();
    }
  }
  return 0;
}

w_rc_t io_m::dump_exts(std::ostream& o, vid_t vid, uint32_t start, uint32_t end) {
  vol_t* v = _find(vid);
  if (!v) return RC(eBADVOL);
  return v->dump_exts(o, start, end);
}

w_rc_t io_m::dump_stores(std::ostream& o, vid_t vid, uint32_t start, uint32_t end) {
  vol_t* v = _find(vid);
  if (!v) return RC(eBADVOL);
  return v->dump_stores(o, start, end);
}

// ------------------------------------------------------------------ locking

w_rc_t io_m::lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                        int32_t timeout, page_p* page, lock_mode_t* prev_mode,
                        lock_mode_t* prev_pgmode, lockid_t** name_in_hdr) {
  if (!vol_env::lock) {
    // Without a lock manager every lock is granted and none was held.
    if (prev_mode) *prev_mode = NL;
    if (prev_pgmode) *prev_pgmode = NL;
    if (name_in_hdr) *name_in_hdr = nullptr;
    return RCOK;
  }
  // The first try never waits, whatever timeout says, so a lock that is free is granted with the
  // page still fixed.
  w_rc_t rc = vol_env::lock->lock_force(name, mode, duration, WAIT_IMMEDIATE, prev_mode,
                                        prev_pgmode, name_in_hdr);
  if (rc.is_error() && (rc.err_num() == eMAYBLOCK || rc.err_num() == eLOCKTIMEOUT) &&
      timeout != WAIT_IMMEDIATE) {
    // Never wait for a lock holding a latch: the holder may need the page.
    if (page && page->is_fixed()) {
      // Done while the page is still fixed, since the next line gives it up.
      W_COERCE(page->update_bucket_info());
      // After a wait the caller no longer has the page fixed, even when the lock was granted. It
      // has to test for this, fix the page again and not trust what it read before.
      page->unfix();
    }
    if (vol_env::has_xct()) vol_env::xct->flush_logbuf();
    rc = vol_env::lock->lock_force(name, mode, duration, timeout, prev_mode, prev_pgmode,
                                   name_in_hdr);
  }
  return rc;
}

w_rc_t io_lock_force(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                     int32_t timeout, lock_mode_t* prev_mode, lock_mode_t* prev_pgmode,
                     lockid_t** name_in_hdr) {
  // No page is passed, so nothing is unfixed before a wait: a caller that allows waiting must hold
  // no latch itself.
  return io_m::lock_force(name, mode, duration, timeout, nullptr, prev_mode, prev_pgmode,
                          name_in_hdr);
}

// --------------------------------------------------------------- allocation

namespace {

// The pages allocated until_formatted and not formatted yet: a few at a
// time (one a thread adding a file page).
std::vector<lpid_t> unformatted;

}  // namespace

w_rc_t io_m::alloc_pages(const stid_t& stid, const lpid_t& near, int n, lpid_t pids[],
                         bool may_realloc, lock_mode_t mode, bool search_file,
                         bool reuse_own_freed, bool until_formatted) {
  monitor_t m;
  return with_vol(stid.vol, [&](vol_t& v) {
    W_DO(_alloc_pages(v, stid, near, n, pids, may_realloc, mode, search_file, reuse_own_freed));
    // Reached only when all n pages were allocated. They stay listed until formatted() is called
    // for each, and awaits_format answers from this list.
    if (until_formatted) unformatted.insert(unformatted.end(), pids, pids + n);
    return RCOK;
  });
}

bool io_m::awaits_format(const lpid_t& pid) {
  return std::find(unformatted.begin(), unformatted.end(), pid) != unformatted.end();
}

void io_m::formatted(const lpid_t& pid) {
  const auto it = std::find(unformatted.begin(), unformatted.end(), pid);
  // A page that is not listed is ignored, so formatted() may be called for pages allocated without
  // until_formatted.
  if (it != unformatted.end()) unformatted.erase(it);
}

// Works in three stages: choose an extent x to start in, take pages from extents the store already
// has, then link whole new extents for the rest. With search_file the second stage goes round the
// store's extents, otherwise it tries x alone. Success means exactly n pages. After an error pids
// may already hold some allocated pages, which the caller's transaction has to roll back.
w_rc_t io_m::_alloc_pages(vol_t& v, const stid_t& stid, const lpid_t& near, int n, lpid_t pids[],
                          bool may_realloc, lock_mode_t mode, bool search_file,
                          bool reuse_own_freed) {
  w_assert(v.vol_mutex().is_mine());
  TARV_FAIL_POINT("page_alloc");
  // A test may refuse an allocation here as a full volume would.
  W_DO(TARV_ERROR_POINT("page_alloc"));
  const uint32_t store = stid.store;
  lpid_t P;
  bool last_known = false;
  bool allocated = false;
  // The address is compared, not the value: eof and bof are marker objects, and a copy of one
  // would be taken for an ordinary page id.
  if (&near == &lpid_t::eof) {
    W_DO(v.last_page(store, P, &allocated));
    last_known = true;
  } else if (&near == &lpid_t::bof) {
    W_DO(v.first_page(store, P, &allocated));
  } else if (near.page != 0) {
    P = near;
  }

  // E: pages still believed free in extent x; only its sign matters.
  int32_t E = 0;
  uint32_t x = 0;
  if (P.page != 0) {
    x = vol_t::pid2ext(P.page);
    // The hint is dropped when its extent does not belong to this store; the cache or the store's
    // last page then decides where to start.
    if (x != 0 && !v.is_alloc_ext_of(x, store)) {
      P = lpid_t::null;
      last_known = false;
    }
    E = 1;
  }
  if (P.page == 0) {
    uint32_t cached = 0;
    int32_t nfree = 0;
    // The cached extent is only a hint: it may have left the store since, or come from a reused
    // slot, so its owner is checked. An estimate of 0 also sends the search to the last page.
    if (_lookup_extent_info_cache(stid, cached, nfree) && v.is_alloc_ext_of(cached, store) &&
        nfree != 0) {
      x = cached;
      E = 1;
    } else {
      W_DO(v.last_page(store, P, &allocated));
      w_assert(P.page != 0);
      x = vol_t::pid2ext(P.page);
      last_known = true;
      // When the store's last page is already allocated, E is 0, the search loop is skipped and
      // new extents are linked at once.
      E = allocated ? 0 : 1;
    }
  }
  // The store's last extent, behind which new ones are linked, or 0 while it is not known. The
  // walk sets it if it passes the end of the list; otherwise it is looked up before linking.
  uint32_t L = last_known ? x : 0;
  w_assert(v.is_alloc_ext_of(x, store));

  const int eff = v.fill_factor(store);
  // Allocation in stores not filled to 100 percent is not provided.
  if (eff < 100) return RC(fcNOTIMPLEMENTED);

  vol_thread_stats_t& ts = vol_env::stats();
  int done = 0;
  const uint32_t start = x;
  // With search_file the walk is circular: from the last extent it goes on at the first, and it
  // ends when it would come back to start.
  while (E > 0 && done < n) {
    if (search_file) {
      // Full extents are stepped over here, through one walk of the link
      // pages, with what their visit would leave behind (the count, the
      // transaction's allocation mark, the last extent seen); a visit of
      // each would fix its link page twice, so a search through a large
      // store's extents cost two page fixes per extent.
      // The count and the mark are left once for all the extents stepped
      // over (the mark takes the transaction's mutex), on every way out.
      bool wrapped = false;
      uint32_t stepped = 0;
      w_rc_t rc;
      extlink_i it(v.first_extlink_page());
      for (;;) {
        const extlink_t e = it.get(x);
        // Stops at an extent that still has a page to give. With 8 pages at 100 percent, 7 set
        // pages leave 1 * 100 / 100 = 1, and 8 leave 0.
        if ((vol_layout_t::ext_sz - e.num_set()) * eff / 100 > 0) break;
        ++stepped;
        uint32_t next = e.next;
        if (next == 0) {
          // A next of 0 marks the end of the list, so x is the last extent and the walk goes on at
          // the first.
          L = x;
          rc = v.first_ext(store, next);
          // Leaves the loop instead of returning, so the count and the mark for the extents
          // already stepped over are still made.
          if (rc.is_error()) break;
        }
        if (next == start) {
          wrapped = true;
          break;
        }
        x = next;
        ts.extent_lsearch++;
      }
      if (stepped > 0) {
        ts.alloc_page_in_ext += stepped;
        if (vol_env::has_xct()) vol_env::xct->set_alloced();
      }
      W_DO(rc);
      if (wrapped) {
        E = 0;
        break;
      }
    }
    int cnt = 0, rem = 0;
    bool is_last = false;
    W_DO(v.alloc_page_in_ext(!search_file, x, eff, store, n - done, pids + done, cnt, rem, is_last,
                             may_realloc, mode, reuse_own_freed));
    if (is_last) L = x;
    done += cnt;
    // E starts at 1 and not at a real count, so the first extent that yields a page ends the walk.
    // If 3 pages are wanted and that extent gives 1, E drops to 0 and the other 2 come from new
    // extents.
    E -= cnt;
    if (done >= n) break;
    // Without search_file only the starting extent is tried; E is cleared because it could not
    // supply all the pages.
    if (!search_file) {
      E = 0;
      if (start != 0) ts.extent_lsearch++;
      break;
    }
    uint32_t next = 0;
    if (is_last) {
      W_DO(v.first_ext(store, next));
    } else {
      W_DO(v.next_ext(x, next));
    }
    if (next == start) {
      E = 0;
      break;
    }
    x = next;
    ts.extent_lsearch++;
  }

  if (done < n) {
    // Whole extents for the pages still needed, in one batch.
    const uint32_t per_ext = static_cast<uint32_t>(vol_layout_t::ext_sz * eff / 100);
    // Rounds up: at 8 pages an extent, 9 pages still needed give (9 - 1) / 8 + 1 = 2 extents, and
    // 8 give 1.
    const uint32_t k = static_cast<uint32_t>(n - done - 1) / per_ext + 1;
    std::unique_ptr<uint32_t[]> list(new (std::nothrow) uint32_t[k]);
    if (!list) W_FATAL(fcOUTOFMEMORY);
    uint32_t found = 0;
    // Forward work is refused when it would cut into the undo reserve. The search comes before any
    // linking, so a refusal here adds no extent to the store.
    w_rc_t rc = v.find_free_exts(k, list.get(), found, 0, undo_keep(v));
    if (rc.is_error()) {
      std::cerr << "Ran out of space on disk at line " << __LINE__ << " of file " << __FILE__
                << std::endl;
      return rc;
    }
    w_assert(found == k);
    // The walk did not reach the end of the list, so the last extent is taken from the store's
    // last page.
    if (L == 0) {
      lpid_t last;
      W_DO(v.last_page(store, last, &allocated));
      L = vol_t::pid2ext(last.page);
      w_assert(L != 0);
    }
    W_DO(v.alloc_exts(store, L, static_cast<int>(k), list.get()));
    // Adds the pages of the new extents, from which the loop subtracts those it takes: with E at 0
    // and one page wanted, E becomes 8 and ends at 7, so the cache says that there is room.
    E += static_cast<int32_t>(vol_layout_t::ext_sz * k);
    for (uint32_t i = 0; i < k && done < n; i++) {
      int cnt = 0, rem = 0;
      bool is_last = false;
      // The extents stay linked to the store (their list is never undone)
      // when the log refuses the pages' record: empty, and the caller's
      // transaction rolls back the pages it got before.
      W_DO(v.alloc_page_in_ext(!search_file, list[i], i == k - 1 ? 100 : eff, store, n - done,
                               pids + done, cnt, rem, is_last, may_realloc, mode, reuse_own_freed));
      done += cnt;
      E -= cnt;
      x = list[i];
    }
  }
  // x is where the search ended or the last new extent used, so the next request starts there. An
  // error return skips this and keeps the older entry, which the next call checks before using it.
  _insert_extent_info_cache(stid, x, E);
  w_assert(done == n);
  ts.page_alloc_cnt += static_cast<uint32_t>(n);
  return RCOK;
}

w_rc_t io_m::free_page(const lpid_t& pid) {
  monitor_t m;
  W_DO(with_vol(pid.vol(), [&](vol_t& v) -> w_rc_t {
    // A page outside the volume or not allocated gets eBADPID, and then neither the counters nor
    // the cache change.
    if (!v.is_valid_page(pid) || !v.is_alloc_page(pid)) return RC(eBADPID);
    return v.free_page(pid);
  }));
  vol_env::stats().page_dealloc_cnt++;
  ++_space_returns;
  // Makes a zero estimate non-zero, so the next allocation tries the cached extent again. The
  // estimate belongs to the store and not to one extent: the freed page may lie elsewhere, and the
  // try then finds nothing.
  _adjust_extent_info_cache(pid.stid(), 1);
  return RCOK;
}

w_rc_t io_m::create_store(vid_t vid, int eff, smlevel_0::store_flag_t flags, stid_t& stid,
                          uint32_t first_ext, uint32_t num_exts) {
  w_assert(flags != 0);
  monitor_t m;
  W_DO(with_vol(vid, [&](vol_t& v) -> w_rc_t {
    uint32_t snum = 0;
    W_DO(v.find_free_store(snum));
    // Set before the steps that can fail, so after an error the caller must not use stid.
    stid = stid_t(vid, snum);
    std::unique_ptr<uint32_t[]> list;
    if (num_exts != 0) {
      list.reset(new (std::nothrow) uint32_t[num_exts]);
      w_assert(list);
      uint32_t found = 0;
      // The extents are found before the store entry is made, so a volume without room for them
      // gets no new store.
      W_DO(v.find_free_exts(num_exts, list.get(), found, first_ext, undo_keep(v)));
      // Every extent must be able to hold a page.
      if (vol_layout_t::ext_sz * eff / 100 == 0) eff = 13;
    }
    smlevel_0::store_flag_t stored = flags;
    // Only the stored copy gains st_tmp; flags stays as the caller gave it for the test after the
    // mutex is released.
    if (flags & smlevel_0::st_load_file) stored = stored | smlevel_0::st_tmp;
    // eff may have been raised to 13 above, the lowest percentage that leaves a page in an extent
    // of 8: 8 * 13 / 100 is 1, while 12 gives 0.
    W_DO(v.alloc_store(snum, eff, stored));
    if (num_exts != 0) {
      W_DO(v.alloc_exts(snum, 0, static_cast<int>(num_exts), list.get()));
      // Allocation will start at the first extent, with the pages of the whole run as the
      // estimate: 2 extents give 16.
      _insert_extent_info_cache(stid, list[0],
                                static_cast<int32_t>(vol_layout_t::ext_sz * num_exts));
    }
    return RCOK;
  }));
  if ((flags & (smlevel_0::st_load_file | smlevel_0::st_insert_file)) && vol_env::has_xct()) {
    vol_env::xct->add_load_store(stid);
  }
  return RCOK;
}

w_rc_t io_m::destroy_store(const stid_t& stid, bool acquire_lock) {
  // Dropped before the store is freed, so no allocation starts from an extent that is going away.
  // If the free fails, only a hint is lost.
  _remove_extent_info_cache(stid);
  monitor_t m;
  ++_space_returns;
  return with_vol(stid.vol, [&](vol_t& v) -> w_rc_t {
    if (!v.is_valid_store(stid.store)) return RC(eBADSTID);
    return v.free_store(stid.store, acquire_lock);
  });
}

w_rc_t io_m::get_store_exts(const stid_t& stid, std::vector<uint32_t>& exts) {
  monitor_t m;
  return with_vol(stid.vol, [&](vol_t& v) { return v.store_exts(stid.store, exts); });
}

w_rc_t io_m::free_store_after_xct(const stid_t& stid) {
  monitor_t m;
  ++_space_returns;
  return with_vol(stid.vol, [&](vol_t& v) { return v.free_store_after_xct(stid.store); });
}

w_rc_t io_m::free_ext_after_xct(const extid_t& ext) {
  monitor_t m;
  uint32_t snum = 0;
  W_DO(with_vol(ext.vol, [&](vol_t& v) { return v.free_ext_after_xct(ext.ext, snum); }));
  ++_space_returns;
  // An entry for another extent of the same store is still good and stays. A store number of 0
  // means that no owner was reported.
  if (snum != 0) _remove_extent_info_cache(stid_t(ext.vol, snum), ext.ext);
  return RCOK;
}

w_rc_t io_m::store_operation(vid_t vid, const store_operation_param& op) {
  monitor_t m;
  return with_vol(vid, [&](vol_t& v) { return v.store_operation(op); });
}

w_rc_t io_m::recover_pages_in_ext(vid_t vid, uint32_t ext, const Pmap& pages, bool set) {
  monitor_t m;
  // Only clearing pages can give space back; setting them takes it.
  if (!set) ++_space_returns;
  return _recover_pages_in_ext(vid, ext, pages, set);
}

uint32_t io_m::ext_owner(vid_t vid, uint32_t ext) {
  monitor_t m;
  // Remains 0 when the volume is not mounted, because the error from with_vol is dropped.
  uint32_t owner = 0;
  (void)with_vol(vid, [&](vol_t& v) {
    owner = v.ext_owner(ext);
    return RCOK;
  });
  return owner;
}

w_rc_t io_m::_recover_pages_in_ext(vid_t vid, uint32_t ext, const Pmap& pages, bool set) {
  return with_vol(vid, [&](vol_t& v) {
    W_COERCE(v.recover_pages_in_ext(ext, pages, set));
    return RCOK;
  });
}

w_rc_t io_m::free_exts_on_same_page(const stid_t& stid, uint32_t ext, uint32_t count) {
  vol_t* v = _find(stid.vol);
  if (!v) return RC(eBADVOL);
  ++_space_returns;
  return v->free_exts_on_same_page(ext, stid.store, static_cast<int>(count));
}

w_rc_t io_m::set_ext_next(vid_t vid, uint32_t ext, uint32_t next) {
  vol_t* v = _find(vid);
  if (!v) return RC(eBADVOL);
  return v->set_ext_next(ext, next);
}

w_rc_t io_m::create_ext_list_on_same_page(const stid_t& stid, uint32_t ext1, uint32_t ext2,
                                          uint32_t count, const uint32_t* list) {
  vol_t* v = _find(stid.vol);
  if (!v) return RC(eBADVOL);
  return v->create_ext_list_on_same_page(stid.store, ext1, ext2, static_cast<int>(count), list);
}

w_rc_t io_m::free_stores_during_recovery(smlevel_0::store_deleting_t state) {
  for (vol_t* v : vol) {
    // Volumes are handled in slot order and the first error ends the call, leaving later volumes
    // as they were.
    if (v) W_DO(v->free_stores_during_recovery(state));
  }
  return RCOK;
}

w_rc_t io_m::free_exts_during_recovery() {
  for (vol_t* v : vol) {
    if (v) W_DO(v->free_exts_during_recovery());
  }
  return RCOK;
}

// ---------------------------------------------------- extent-information cache

void io_m::invalidate_free_page_cache() {
  monitor_t m;
  // Costs only the hints: an allocation without a usable near page then starts from the store's
  // last page and enters the store again.
  _clear_extent_info_cache();
}

bool io_m::_lookup_extent_info_cache(const stid_t& stid, uint32_t& ext, int32_t& nfree) {
  vol_thread_stats_t& ts = vol_env::stats();
  return _cache->lookup(stid, ext, nfree, ts.ext_lookup_hits, ts.ext_lookup_misses);
}

void io_m::_insert_extent_info_cache(const stid_t& stid, uint32_t ext, int32_t nfree) {
  _cache->insert(stid, ext, nfree);
}

void io_m::_adjust_extent_info_cache(const stid_t& stid, int32_t delta) {
  _cache->adjust(stid, delta);
}

void io_m::_remove_extent_info_cache(const stid_t& stid) { _cache->remove(stid); }

void io_m::_remove_extent_info_cache(const stid_t& stid, uint32_t ext) {
  _cache->remove(stid, ext);
}

void io_m::_remove_extent_info_cache(const vid_t& vid) { _cache->remove(vid); }

void io_m::_clear_extent_info_cache() { _cache->clear(); }
