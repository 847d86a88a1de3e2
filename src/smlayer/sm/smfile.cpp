// Record files and records through the interface object: creating and
// destroying files, reading and changing their store property, and
// creating, changing and destroying records, by physical id. Each public
// call is a call frame around an inner step; the steps ask the store
// directory, the I/O manager, the lock manager and the file manager.
#include "bf.h"
#include "dir.h"
#include "file.h"
#include "histo.h"
#include "io.h"
#include "lock.h"
#include "prologue.h"
#include "sm.h"
#include "vec_t.h"

namespace {

using S = smlevel_0;
using property_t = smlevel_3::sm_store_property_t;

// Every lock these calls take themselves is held to the end of the
// transaction and waits as long as the transaction says.
w_rc_t lock_long(const lockid_t& name, lock_mode_t mode) {
  return S::lm->lock(name, mode, t_long, WAIT_SPECIFIED_BY_XCT);
}

// The descriptor of a record file, its store locked in mode. The large-
// record store is never locked here.
w_rc_t access_file(const stid_t& fid, sdesc_t*& sd, lock_mode_t mode) {
  return smlevel_3::dir->access(stpgid_t(fid), sd, mode, false);
}

// After the file's two stores exist: lock the file, format its first page
// and enter its directory record.
w_rc_t make_file(const stid_t& fid, const stid_t& large, const serial_t& serial) {
  W_DO(lock_long(lockid_t(fid), EX));
  lpid_t first;
  W_DO(file_m::create(fid, first));
  sinfo_s entry(fid.store, sinfo_s::t_file, 100, sinfo_s::t_bad_ndx_t, S::t_cc_none, first.page,
                serial);
  entry.set_large_store(large.store);
  W_DO(smlevel_3::dir->insert(stpgid_t(fid), entry));
  return RCOK;
}

// The pages of a destroyed temporary store are dropped unwritten; the store
// is gone either way, so a failure here changes nothing for the caller.
void discard_if_tmp(S::store_flag_t flags, const stid_t& stid) {
  if (flags & S::st_tmp) (void)bf_m::discard_store(stid).is_error();
}

}  // namespace

// ------------------------------------------------------------ public calls

w_rc_t os_m::create_file(vid_t vid, stid_t& fid, property_t property, const serial_t& serial,
                         uint32_t cluster_hint) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_create_file(vid, fid, property, serial, cluster_hint));
  return RCOK;
}

w_rc_t os_m::destroy_file(const stid_t& fid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_destroy_file(fid));
  return RCOK;
}

w_rc_t os_m::set_store_property(stid_t stid, property_t property) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_set_store_property(stid, property));
  return RCOK;
}

w_rc_t os_m::get_store_property(stid_t stid, property_t& property) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_get_store_property(stid, property));
  return RCOK;
}

w_rc_t os_m::create_rec(const stid_t& fid, const vec_t& hdr, uint32_t len_hint, const vec_t& data,
                        rid_t& rid, const serial_t& serial) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_create_rec(fid, hdr, len_hint, data, rid, serial, true));
  return RCOK;
}

w_rc_t os_m::destroy_rec(const rid_t& rid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_destroy_rec(rid, serial_t::null));
  return RCOK;
}

w_rc_t os_m::update_rec(const rid_t& rid, uint32_t start, const vec_t& data) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_update_rec(rid, start, data, serial_t::null));
  return RCOK;
}

w_rc_t os_m::update_rec_hdr(const rid_t& rid, uint32_t start, const vec_t& hdr) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_update_rec_hdr(rid, start, hdr, serial_t::null));
  return RCOK;
}

w_rc_t os_m::append_rec(const rid_t& rid, const vec_t& data, bool move) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_append_rec(rid, data, move, serial_t::null));
  return RCOK;
}

w_rc_t os_m::truncate_rec(const rid_t& rid, uint32_t amount) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // A record without a logical id cannot be moved for its holders: the
  // forward indication is dropped and the record stays large.
  bool should_forward = false;
  W_DO(_truncate_rec(rid, amount, should_forward, serial_t::null));
  return RCOK;
}

// ------------------------------------------------------------ files

w_rc_t os_m::_create_file(vid_t vid, stid_t& fid, property_t property, const serial_t& serial,
                          uint32_t cluster_hint) {
  const store_flag_t flag = _make_store_flag(property);
  // The hint is a page number; both stores start near its extent.
  const uint32_t ext = cluster_hint / smlevel_0::ext_sz;
  W_DO(io_m::create_store(vid, 100, flag, fid, ext, 1));
  stid_t large;
  W_DO(io_m::create_store(vid, 100, flag, large, ext, 1));
  W_DO(make_file(fid, large, serial));
  return RCOK;
}

w_rc_t os_m::_create_file_id(vid_t vid, uint32_t first_ext, stid_t& fid, property_t property,
                             const serial_t& serial) {
  const store_flag_t flag = _make_store_flag(property);
  W_DO(io_m::create_store(vid, 100, flag, fid, first_ext, 1));
  stid_t large;
  W_DO(io_m::create_store(vid, 100, flag, large, 0, 1));
  W_DO(make_file(fid, large, serial));
  return RCOK;
}

w_rc_t os_m::_destroy_file(const stid_t& fid) {
  sdesc_t* sd = nullptr;
  W_DO(access_file(fid, sd, EX));
  if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  const stid_t large(fid.vol, sd->sinfo().large_store);
  store_flag_t flags = st_bad;
  W_DO(io_m::_get_store_flags(fid, flags));
  W_DO(io_m::destroy_store(fid, true));
  histoid_t::destroyed_store(fid, sd);
  W_DO(io_m::destroy_store(large, true));
  discard_if_tmp(flags, fid);
  discard_if_tmp(flags, large);
  W_DO(smlevel_3::dir->remove(stpgid_t(fid)));
  return RCOK;
}

w_rc_t os_m::_destroy_n_swap_file(const stid_t& old_fid, const stid_t& new_fid) {
  // The old file's store is locked before the new file's.
  sdesc_t* old_sd = nullptr;
  W_DO(access_file(old_fid, old_sd, EX));
  if (old_sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  sdesc_t* new_sd = nullptr;
  W_DO(access_file(new_fid, new_sd, EX));
  if (new_sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  const stid_t new_large(new_fid.vol, new_sd->sinfo().large_store);
  store_flag_t old_flags = st_bad;
  store_flag_t new_flags = st_bad;
  W_DO(io_m::_get_store_flags(old_fid, old_flags));
  W_DO(io_m::_get_store_flags(new_fid, new_flags));
  W_DO(io_m::destroy_store(old_fid, true));
  histoid_t::destroyed_store(old_fid, old_sd);
  W_DO(io_m::destroy_store(new_large, true));
  discard_if_tmp(old_flags, old_fid);
  discard_if_tmp(new_flags, new_large);
  W_DO(smlevel_3::dir->remove_n_swap(old_fid, new_fid));
  return RCOK;
}

// ------------------------------------------------------------ store property

w_rc_t os_m::_set_store_property(stid_t stid, property_t property) {
  const store_flag_t flag = _make_store_flag(property);
  // Only the bulk loads make load files, and only at creation.
  if (property == smlevel_3::t_load_file) return RC(eBADSTOREFLAGS);
  store_flag_t present = st_bad;
  W_DO(io_m::_get_store_flags(stid, present));
  if (present == flag) return RCOK;
  // A logged store cannot become unlogged in the middle of its life.
  if (flag == st_tmp) return RC(eBADSTOREFLAGS);

  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(stid), sd, EX, false));
  const stid_t large = sd->large_stid();
  switch (flag) {
    case st_regular:
      break;
    case st_insert_file:
      if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTOREFLAGS);
      break;
    default:
      // st_tmp and st_load_file were refused above and _make_store_flag
      // yields nothing else.
      W_FATAL(fcINTERNAL);
  }
  W_DO(io_m::set_store_flags(stid, flag, true));
  if (large != stid_t::null) W_DO(io_m::set_store_flags(large, flag, true));
  return RCOK;
}

w_rc_t os_m::_get_store_property(stid_t stid, property_t& property) {
  // Store 0 is the volume's own and carries no flags; asking for it is a
  // bad store id, not a broken store.
  if (stid.store == 0) return RC(eBADSTID);
  store_flag_t flags = st_bad;
  W_DO(io_m::_get_store_flags(stid, flags));
  // A load file also carries st_tmp, so it reads back as temporary.
  if (flags & st_tmp) {
    property = smlevel_3::t_temporary;
  } else if (flags & st_regular) {
    property = smlevel_3::t_regular;
  } else if (flags & st_insert_file) {
    property = smlevel_3::t_insert_file;
  } else {
    // The flags come from the volume's store table: a damaged volume is
    // reported, not a reason to stop the process.
    return RC(eBADSTOREFLAGS);
  }
  return RCOK;
}

// ------------------------------------------------------------ records

w_rc_t os_m::_create_rec(const stid_t& fid, const vec_t& hdr, uint32_t len_hint, const vec_t& data,
                         rid_t& rid, const serial_t& serial, bool place_at_end) {
  sdesc_t* sd = nullptr;
  W_DO(access_file(fid, sd, IX));
  // The file manager would place the record on an index's pages.
  if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  W_DO(file_m::create_rec(fid, lpid_t::null, len_hint, hdr, data, serial, *sd, rid, place_at_end));
  return RCOK;
}

w_rc_t os_m::_destroy_rec(const rid_t& rid, const serial_t& serial) {
  W_DO(lock_long(lockid_t(rid), EX));
  W_DO(file_m::destroy_rec(rid, serial));
  return RCOK;
}

w_rc_t os_m::_update_rec(const rid_t& rid, uint32_t start, const vec_t& data,
                         const serial_t& serial) {
  W_DO(lock_long(lockid_t(rid), EX));
  W_DO(file_m::update_rec(rid, start, data, serial));
  return RCOK;
}

w_rc_t os_m::_update_rec_hdr(const rid_t& rid, uint32_t start, const vec_t& hdr,
                             const serial_t& serial) {
  W_DO(lock_long(lockid_t(rid), EX));
  // The file manager takes 16-bit offsets. A start or a length beyond them
  // lies past any header (at most 8096 bytes); cut to 16 bits it would
  // overwrite bytes near the front instead.
  if (start > UINT16_MAX || hdr.size() > UINT16_MAX) return RC(eBADLENGTH);
  W_DO(file_m::splice_hdr(rid, static_cast<int>(start), static_cast<int>(hdr.size()), hdr, serial));
  return RCOK;
}

w_rc_t os_m::_append_rec(const rid_t& rid, const vec_t& data, bool move, const serial_t& serial) {
  // The store lock (through the directory) comes before the record lock.
  sdesc_t* sd = nullptr;
  W_DO(access_file(rid.stid(), sd, IX));
  if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  W_DO(lock_long(lockid_t(rid), EX));
  W_DO(file_m::append_rec(rid, data, *sd, move, serial));
  return RCOK;
}

w_rc_t os_m::_truncate_rec(const rid_t& rid, uint32_t amount, bool& should_forward,
                           const serial_t& serial) {
  W_DO(lock_long(lockid_t(rid), EX));
  W_DO(file_m::truncate_rec(rid, amount, should_forward, serial));
  return RCOK;
}
