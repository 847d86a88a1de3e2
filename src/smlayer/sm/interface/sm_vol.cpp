// Device and volume calls of the interface object: format, mount, dismount
// and list devices, create and destroy the one volume a device holds, and
// report quotas. They order the steps of the I/O manager, the device table,
// the store directory and the checkpoint manager.
#include <cstring>
#include <new>
#include <string>

#include "base/key_type.h"
#include "base/sm_stats_info.h"
#include "btree/btree.h"
#include "errlog.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "lock/lock.h"
#include "log/log_base.h"
#include "recovery/chkpt.h"
#include "volume/device.h"
#include "volume/io.h"
#include "volume/vol.h"
#include "w_endian.h"

namespace {

// Aborts the calling thread's transaction; a failure leaves it in no
// state anyone could go on from.
void abort_or_stop() {
  sm_stats_info_t* stats = nullptr;
  W_COERCE(os_m::_abort_xct(stats));
  delete stats;
}

// Ends the transaction the calling thread began in this scope, unless it
// ended already: a still active one is aborted. Any other state means the
// scope lost track of its transaction.
class xct_guard_t {
 public:
  xct_guard_t() = default;
  ~xct_guard_t() {
    xct_t* x = xct_t::me();
    if (x == nullptr) return;
    if (x->state() != xct_active) W_FATAL(fcINTERNAL);
    abort_or_stop();
  }
  xct_guard_t(const xct_guard_t&) = delete;
  xct_guard_t& operator=(const xct_guard_t&) = delete;
};

w_rc_t begin() {
  tid_t tid;
  return os_m::_begin_xct(nullptr, tid, WAIT_SPECIFIED_BY_THREAD);
}

w_rc_t commit() {
  sm_stats_info_t* stats = nullptr;
  w_rc_t rc = os_m::_commit_xct(stats, false);
  delete stats;
  return rc;
}

// Holds the transaction-begin mutex: no transaction begins meanwhile, so
// the count of active ones stays what it was read as.
class begin_mutex_hold {
 public:
  begin_mutex_hold() { W_COERCE(os_m::_begin_xct_mutex.acquire()); }
  ~begin_mutex_hold() { release(); }
  begin_mutex_hold(const begin_mutex_hold&) = delete;
  begin_mutex_hold& operator=(const begin_mutex_hold&) = delete;
  void release() {
    if (_held) os_m::_begin_xct_mutex.release();
    _held = false;
  }

 private:
  bool _held = true;
};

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

// The reserved entries of a volume's root index: a name (no terminator)
// and a 4-byte big-endian value. Looked up through the index calls, with
// the key locks the root index asks for; or, for mounts (locked false),
// without them: a prepared transaction that holds key locks in the root
// index (its own reserved names, say) would otherwise stop every mount of
// the volume, and the start-up that mounts it again after restart. The
// logical-id entries are written only by add_logical_id_index, in a
// transaction that commits before it registers the volume, and a volume is
// registered only while it is mounted.
w_rc_t find_root_entry(const stid_t& root, const char* key, uint32_t& value, bool& found,
                       bool locked = true) {
  static const key_type_s root_key(key_type_s::b, 1, 1000);  // "b*1000"
  const cvec_t k(key, std::strlen(key));
  uint8_t buf[4];
  uint32_t len = sizeof buf;
  if (locked) {
    W_DO(os_m::_find_assoc(stpgid_t(root), k, buf, len, found));
  } else {
    sdesc_t* sd = nullptr;
    W_DO(smlevel_3::dir->access(stpgid_t(root), sd, NL, false));
    W_DO(btree_m::lookup(sd->root(), 1, &root_key, true, smlevel_0::t_cc_none, k, buf, len, found));
  }
  // A value of another length is not one this layer wrote.
  if (found && len != sizeof buf) return RC(eBADFORMAT);
  if (found) value = w_be::load32(buf);
  return RCOK;
}

w_rc_t put_root_entry(const stid_t& root, const char* key, uint32_t value) {
  uint8_t buf[4];
  w_be::store32(buf, value);
  W_DO(os_m::_create_assoc(stpgid_t(root), cvec_t(key, std::strlen(key)), cvec_t(buf, sizeof buf)));
  return RCOK;
}

// An entry of a logical-id index: the serial as the key (in memory order:
// the index's key type orders it), the entry in its saved form.
w_rc_t put_lid_entry(const stpgid_t& index, const serial_t& serial,
                     const lid_m::lid_entry_t& entry) {
  const uint32_t key = serial.data().high();
  uint8_t el[lid_m::lid_entry_t::max_save_size];
  entry.save(el);
  W_DO(os_m::_create_assoc(index, cvec_t(&key, sizeof key), cvec_t(el, entry.save_size())));
  return RCOK;
}

// The name under which the file at path is mounted as a device when that
// is another name; empty otherwise.
w_rc_t mounted_name(const char* path, std::string& name) {
  name.clear();
  const devid_t id(path);
  if (id == devid_t::null || !io_m::is_mounted(path)) return RCOK;
  const char** names = nullptr;
  devid_t* ids = nullptr;
  unsigned count = 0;
  W_DO(io_m::list_devices(names, ids, count));
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] == id && std::strcmp(names[i], path) != 0) name = names[i];
  delete[] names;
  delete[] ids;
  return RCOK;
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

const std::string& os_m::start_refusal() { return log_base::refusal(); }

w_rc_t os_m::mount_dev(const char* device, uint32_t& vol_cnt, devid_t& devid, vid_t local_vid) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  W_DO(_mount_dev(device, vol_cnt, local_vid));
  devid = devid_t(device);
  return RCOK;
}

w_rc_t os_m::_mount_dev(const char* path, uint32_t& vol_cnt, vid_t local_vid) {
  // Restart mounts a device by the path its log names; a volume a prepared
  // transaction may still write keeps that device mounted after it. Another
  // path to the same file is that device, known by its name there.
  std::string mounted;
  W_DO(mounted_name(path, mounted));
  const char* device = mounted.empty() ? path : mounted.c_str();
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
  // A failed registration leaves the volume mounted; the next mount
  // registers it.
  W_DO(_add_lid_volume(vid));
  // The checkpoint records the table of mounted devices.
  smlevel_1::chkpt->take();
  return RCOK;
}

w_rc_t os_m::dismount_dev(const char* device) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  begin_mutex_hold hold;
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
    if (!write_mode(mode)) {
      // A volume without logical ids was never registered.
      w_rc_t rc = smlevel_4::lid->remove_volume(lvid);
      if (rc.is_error() && rc.err_num() != eBADVOL) W_DO(rc);
    }
    W_DO(smlevel_3::dir->dismount(vid, true, dismount_if_locked));
  }
  // A volume some transaction may still write keeps its device.
  if (!write_mode(mode)) W_DO(io_m::dismount_dev(device));
  return RCOK;
}

w_rc_t os_m::dismount_all() {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  begin_mutex_hold hold;
  if (xct_t::num_active_xcts() > 0) return RC(eVOLBUSY);
  W_DO(smlevel_4::lid->remove_all_volumes());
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

w_rc_t os_m::create_vol(const char* device, const lvid_t& lvid, int64_t quota_KB,
                        bool skip_raw_init, vid_t local_vid) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(check_device_name(device));
  if (!fits_pages(quota_KB)) return RC(eBADARGUMENT);
  if (!io_m::is_mounted(device)) return RC(eDEVNOTMOUNTED);
  if (io_m::get_vid(lvid) != vid_t::null) return RC(eVOLEXISTS);
  W_DO(_create_vol(device, lvid, quota_KB, skip_raw_init));
  uint32_t count = 0;
  W_DO(_mount_dev(device, count, local_vid));
  return RCOK;
}

w_rc_t os_m::_create_vol(const char* device, const lvid_t& lvid, int64_t quota_KB,
                         bool skip_raw_init) {
  W_DO(vol_t::format_vol(device, lvid, static_cast<uint32_t>(quota_KB / 8), skip_raw_init));

  // The volume is made under a temporary id and mounted under its own by
  // the caller.
  vid_t vid;
  W_DO(io_m::get_new_vid(vid));
  if (vid.is_alias()) return RC(eNOTONREMOTEVOL);
  W_DO(io_m::mount(device, vid));

  {
    W_DO(begin());
    xct_guard_t guard;
    W_DO(smlevel_3::dir->create_dir(vid));
    W_DO(commit());
  }

  W_DO(io_m::dismount(vid, true));
  if (w_rc_t rc = smlevel_3::dir->mount(device, vid); rc.is_error()) {
    // The temporary id was free a moment ago and nothing else mounts.
    if (rc.err_num() == eALREADYMOUNTED) W_FATAL(fcINTERNAL);
    warn_not_mounted(device, rc);
    W_DO(rc);
  }

  w_rc_t made;
  {
    W_DO(begin());
    xct_guard_t guard;
    W_DO(lm->lock(lockid_t(vid), EX, t_long, WAIT_SPECIFIED_BY_XCT));
    // A new volume has no root index yet; finding one means the directory
    // is not the one just created.
    sdesc_t* sd = nullptr;
    if (!smlevel_3::dir->access(stid_t(vid, root_index_store), sd, NL).is_error())
      W_FATAL(fcINTERNAL);
    stpgid_t root;
    made = _create_index(vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1000", t_cc_kvl, false,
                         root, serial_t::null);
    if (!made.is_error()) {
      // The fixed store numbers follow from creation order on an empty
      // volume: directory 1, root index 2, one-page stores 3.
      if (root.stid.store != root_index_store) W_FATAL(fcINTERNAL);
      stid_t small;
      W_DO(io_m::create_store(vid, 100, _make_store_flag(smlevel_3::t_regular), small, 0, 1));
      if (small.store != small_store_store) W_FATAL(fcINTERNAL);
      const sinfo_s info(small.store, sinfo_s::t_1page, 100, 0, t_cc_none, 0, serial_t::null);
      W_DO(smlevel_3::dir->insert(stpgid_t(small), info));
      W_COERCE(commit());
    } else {
      abort_or_stop();
    }
  }

  if (w_rc_t rc = smlevel_3::dir->dismount(vid, true, true); rc.is_error()) {
    if (rc.err_num() != eBADVOL) W_DO(rc);
  }
  W_DO(made);
  return RCOK;
}

w_rc_t os_m::destroy_vol(const lvid_t& lvid) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  begin_mutex_hold hold;
  if (xct_t::num_active_xcts() > 0) return RC(eVOLBUSY);

  const vid_t vid = io_m::get_vid(lvid);
  if (vid == vid_t::null) return RC(eBADVOL);
  if (vid.is_alias()) return RC(eNOTONREMOTEVOL);

  // The name lives in the volume table until the dismount below.
  const char* name = io_m::dev_name(vid);
  if (name == nullptr) W_FATAL(fcINTERNAL);  // a mounted volume has a device
  const std::string device(name);
  int64_t quota_KB = 0;
  W_DO(dev->quota(device.c_str(), quota_KB));

  {
    w_rc_t rc = smlevel_4::lid->remove_volume(lvid);
    if (rc.is_error() && rc.err_num() != eBADVOL) W_DO(rc);
  }
  W_DO(smlevel_3::dir->dismount(vid, true, true));
  // One volume per device: a fresh device format removes it.
  W_DO(vol_t::format_dev(device.c_str(), static_cast<uint32_t>(quota_KB / 8), true));
  smlevel_1::chkpt->take();
  // The mount below begins a transaction of its own to look for logical
  // ids, which needs the mutex.
  hold.release();
  uint32_t count = 0;
  W_DO(_mount_dev(device.c_str(), count, vid_t::null));
  return RCOK;
}

w_rc_t os_m::generate_new_lvid(lvid_t& lvid) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_m::generate_new_volid(lvid));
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

w_rc_t os_m::set_lid_cache_enable(bool enable) {
  smlevel_4::lid->cache_enable() = enable;
  return RCOK;
}

w_rc_t os_m::lid_cache_enabled(bool& enabled) {
  enabled = smlevel_4::lid->cache_enable();
  return RCOK;
}

w_rc_t os_m::test_lid_cache(const lvid_t& lvid, int count) {
  W_DO(smlevel_4::lid->test_cache(lvid, count));
  return RCOK;
}

w_rc_t os_m::add_logical_id_index(const lvid_t& lvid, uint32_t reserved_local,
                                  uint32_t reserved_remote) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  stid_t root;
  W_DO(vol_root_index(lvid, root));
  if (root.vol.is_alias()) return RC(eNOTONREMOTEVOL);
  const vid_t vid = root.vol;

  {
    W_DO(begin());
    xct_guard_t guard;
    bool found = false;
    uint32_t value = 0;
    W_DO(find_root_entry(root, lid_m::local_index_key, value, found));
    // A volume that has its indexes keeps them; the empty transaction is
    // aborted by the guard.
    if (found) return RCOK;

    stpgid_t local;
    W_DO(_create_index(vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, lid_key_descr, t_cc_none,
                       false, local, serial_t::null));
    W_DO(put_root_entry(root, lid_m::local_index_key, local.stid.store));

    // Markers keep the manager from handing out the reserved counters.
    const lid_m::lid_entry_t marker(lid_m::t_max);
    W_DO(put_lid_entry(local, serial_t(reserved_local, false), marker));
    W_DO(put_lid_entry(local, serial_t(reserved_remote, true), marker));

    stpgid_t remote;
    W_DO(_create_index(vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, lid_key_descr, t_cc_none,
                       false, remote, serial_t::null));
    W_DO(put_root_entry(root, lid_m::remote_index_key, remote.stid.store));

    // The root index's own logical id: the first local serial above the
    // reserved ones.
    const serial_t root_serial(reserved_local + 1, false);
    W_DO(put_lid_entry(local, root_serial, lid_m::lid_entry_t(root_index_store)));
    W_DO(put_root_entry(root, _root_index_lid_key, root_serial.data().high()));
    W_DO(commit());
  }
  W_DO(_add_lid_volume(vid));
  return RCOK;
}

w_rc_t os_m::has_logical_id_index(const lvid_t& lvid, bool& has) {
  prologue_rc_t frame(prologue_rc_t::outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  stid_t root;
  W_DO(vol_root_index(lvid, root));
  if (root.vol.is_alias()) return RC(eNOTONREMOTEVOL);
  W_DO(begin());
  xct_guard_t guard;
  uint32_t value = 0;
  bool found = false;
  W_DO(find_root_entry(root, lid_m::local_index_key, value, found));
  W_DO(commit());
  has = found;
  return RCOK;
}

w_rc_t os_m::_add_lid_volume(vid_t vid) {
  if (vid.is_alias()) return RC(eNOTONREMOTEVOL);
  stid_t root;
  W_DO(vol_root_index(vid, root));
  W_DO(begin());
  xct_guard_t guard;
  uint32_t local_store = 0;
  bool found = false;
  W_DO(find_root_entry(root, lid_m::local_index_key, local_store, found, false));
  if (!found) {
    // No logical ids on this volume.
    W_DO(commit());
    return RCOK;
  }
  const lvid_t lvid = io_m::get_lvid(vid);
  sdesc_t* local = nullptr;
  W_DO(smlevel_3::dir->access(stid_t(vid, local_store), local, NL));
  const lpid_t local_root = local->root();
  uint32_t remote_store = 0;
  W_DO(find_root_entry(root, lid_m::remote_index_key, remote_store, found, false));
  // Both indexes are made in one transaction: one without the other is
  // a damaged volume.
  w_assert(found);
  sdesc_t* remote = nullptr;
  W_DO(smlevel_3::dir->access(stid_t(vid, remote_store), remote, NL));
  W_DO(smlevel_4::lid->_add_volume(vid, lvid, local_root, remote->root()));
  W_DO(commit());
  return RCOK;
}

w_rc_t os_m::vol_root_index(const lvid_t& lvid, serial_t& serial) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  stid_t root;
  W_DO(vol_root_index(lvid, root));
  uint32_t value = 0;
  bool found = false;
  W_DO(find_root_entry(root, _root_index_lid_key, value, found));
  // A volume without logical-id indexes gives its root index no id.
  if (!found) return RC(eBADVOL);
  serial = serial_t(serial_t_data{value});
  return RCOK;
}
