// Device and volume calls of the interface object: format, mount, dismount
// and list devices, create and destroy the one volume a device holds, and
// report quotas. They order the steps of the I/O manager, the device table,
// the store directory and the checkpoint manager.
#include <cstring>
#include <new>
#include <string>

#include "chkpt.h"
#include "device.h"
#include "dir.h"
#include "errlog.h"
#include "io.h"
#include "lock.h"
#include "prologue.h"
#include "sm.h"
#include "sm_stats_info.h"
#include "vol.h"

namespace {

// Device names come from callers and end up in fixed 256-byte fields of the
// device table and the checkpoint records.
w_rc_t check_device_name(const char* device) {
  if (device == nullptr || device[0] == '\0' || std::strlen(device) > device_s::max_name)
    return RC(eBADARGUMENT);
  return RCOK;
}

// A size in KB becomes a 32-bit count of 8 KB pages.
bool fits_pages(int64_t size_KB) {
  return size_KB >= 0 && size_KB / 8 <= static_cast<int64_t>(UINT32_MAX);
}

bool write_mode(lock_mode_t m) { return m == IX || m == SIX || m == EX; }

void warn_not_mounted(const char* device, const w_rc_t& rc) {
  smlevel_0::errlog->stream() << error_prio << "warning: device \"" << device
                              << "\" not mounted -- " << rc << flushl;
}

}  // namespace

w_rc_t os_m::format_dev(const char* device, int64_t size_in_KB, bool force) {
  // Checked before the frame: a size past the file-size limit is refused
  // whatever the thread's transaction.
  if (size_in_KB > sthread_init_t::max_os_file_size / 1024) return RC(eDEVTOOLARGE);
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  if (!fits_pages(size_in_KB)) return RC(eBADARGUMENT);
  if (io_m::is_mounted(device)) return RC(eALREADYMOUNTED);
  W_DO(vol_t::format_dev(device, static_cast<uint32_t>(size_in_KB / 8), force));
  return RCOK;
}

w_rc_t os_m::mount_dev(const char* device, uint32_t& vol_cnt, devid_t& devid, vid_t local_vid) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  W_DO(_mount_dev(device, vol_cnt, local_vid));
  devid = devid_t(device);
  return RCOK;
}

w_rc_t os_m::_mount_dev(const char* device, uint32_t& vol_cnt, vid_t local_vid) {
  unsigned count = 0;
  W_DO(io_m::mount_dev(device, count));
  vol_cnt = count;
  if (count == 0) return RCOK;

  lvid_t lvid;
  W_DO(io_m::get_lvid(device, lvid));
  if (lvid != lvid_t::null && io_m::get_vid(lvid) != vid_t::null) return RCOK;

  vid_t vid = local_vid;
  if (vid == vid_t::null) {
    W_DO(io_m::get_new_vid(vid));
  } else if (vid.is_alias() || io_m::is_mounted(vid)) {
    return RC(eBADVOL);
  }

  w_rc_t rc = smlevel_3::dir->mount(device, vid);
  if (rc.is_error() && rc.err_num() != eALREADYMOUNTED) {
    warn_not_mounted(device, rc);
    W_DO(rc);
  }
  // The checkpoint records the table of mounted devices.
  smlevel_1::chkpt->take();
  return RCOK;
}

w_rc_t os_m::dismount_dev(const char* device) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  W_COERCE(_begin_xct_mutex.acquire());
  auto_release_t<smutex_t> hold(_begin_xct_mutex);
  if (xct_t::num_active_xcts() > 0) return RC(eVOLBUSY);
  W_DO(_dismount_dev(device, true));
  smlevel_1::chkpt->take();
  return RCOK;
}

w_rc_t os_m::_dismount_dev(const char* device, bool dismount_if_locked) {
  lvid_t lvid;
  W_DO(io_m::get_lvid(device, lvid));
  lock_mode_t mode = NL;
  if (lvid != lvid_t::null) {
    const vid_t vid = io_m::get_vid(lvid);
    if (vid == vid_t::null) return RC(eDEVNOTMOUNTED);
    if (!dismount_if_locked) W_DO(lm->query(lockid_t(vid), mode, tid_t::null));
    W_DO(smlevel_3::dir->dismount(vid, true, dismount_if_locked));
  }
  // A volume some transaction may still write keeps its device.
  if (!write_mode(mode)) W_DO(io_m::dismount_dev(device));
  return RCOK;
}

w_rc_t os_m::dismount_all() {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_COERCE(_begin_xct_mutex.acquire());
  auto_release_t<smutex_t> hold(_begin_xct_mutex);
  if (xct_t::num_active_xcts() > 0) return RC(eVOLBUSY);
  W_DO(smlevel_3::dir->dismount_all(true, true));
  smlevel_1::chkpt->take();
  W_DO(io_m::dismount_all_dev());
  return RCOK;
}

w_rc_t os_m::list_devices(const char**& names, devid_t*& devids, uint32_t& count) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  names = nullptr;
  devids = nullptr;
  unsigned n = 0;
  W_DO(io_m::list_devices(names, devids, n));
  count = n;
  return RCOK;
}

w_rc_t os_m::list_volumes(const char* device, lvid_t*& lvids, uint32_t& count) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  count = 0;
  lvids = nullptr;
  W_DO(check_device_name(device));
  lvid_t lvid;
  W_DO(io_m::get_lvid(device, lvid));
  if (lvid == lvid_t::null) return RCOK;
  lvids = new (std::nothrow) lvid_t[1];
  if (lvids == nullptr) return RC(fcOUTOFMEMORY);
  lvids[0] = lvid;
  count = 1;
  return RCOK;
}

w_rc_t os_m::get_device_quota(const char* device, int64_t& quota_KB, int64_t& used_KB) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  W_DO(io_m::get_device_quota(device, quota_KB, used_KB));
  return RCOK;
}

w_rc_t os_m::get_volume_quota(const lvid_t& lvid, int64_t& quota_KB, int64_t& used_KB) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  uint32_t exts = 0;
  W_DO(io_m::get_volume_quota(io_m::get_vid(lvid), quota_KB, used_KB, exts));
  return RCOK;
}

w_rc_t os_m::vol_root_index(const vid_t& vid, stid_t& root) {
  root = stid_t(vid, root_index_store);
  return RCOK;
}

w_rc_t os_m::vol_root_index(const lvid_t& lvid, stid_t& root) {
  const vid_t vid = io_m::get_vid(lvid);
  if (vid == vid_t::null) return RC(eBADVOL);
  root = stid_t(vid, root_index_store);
  return RCOK;
}
