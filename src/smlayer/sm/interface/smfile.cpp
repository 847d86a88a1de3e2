// Record files and records through the interface object: creating and
// destroying files, reading and changing their store property, and
// creating, changing and destroying records, by physical id and by logical
// id, and the forwarding that moves a record under its logical id. Each
// public call is a call frame around an inner step; the steps ask the store
// directory, the I/O manager, the lock manager, the file manager and the
// logical-id manager.
#include <cstring>
#include <memory>

#include "buffer/bf.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/histo.h"
#include "file/lgrec.h"
#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "interface/smindex.h"
#include "lock/lock.h"
#include "vec_t.h"
#include "volume/io.h"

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

lid_m::lid_entry_t rec_entry(const rid_t& rid) { return lid_m::lid_entry_t(shrid_t(rid)); }

// The record at rid carries serial; a slot without one (or of another
// serial) makes the translation that led there wrong: eBADLOGICALID.
w_rc_t check_rec_serial(const rid_t& rid, const serial_t& serial) {
  file_p page;
  const w_rc_t rc = file_m::locate_page(rid, page, LATCH_SH);
  if (rc.err_num() == eBADPID || rc.err_num() == eBADSLOTNUMBER) return RC(eBADLOGICALID);
  W_DO(rc);
  record_t r;
  if (page.get_rec(rid.slot, r).is_error() || !r.serial_no().equiv(serial)) {
    return RC(eBADLOGICALID);
  }
  return RCOK;
}

// The store's directory entry carries serial.
w_rc_t check_store_serial(const stid_t& stid, const serial_t& serial) {
  sdesc_t* sd = nullptr;
  const w_rc_t rc = smlevel_3::dir->access(stpgid_t(stid), sd, NL, false);
  if (rc.err_num() == eBADSTID) return RC(eBADLOGICALID);
  W_DO(rc);
  if (!sd->sinfo().logical_id.equiv(serial)) return RC(eBADLOGICALID);
  return RCOK;
}

}  // namespace

// ------------------------------------------------------------ public calls

w_rc_t os_m::create_file(vid_t vid, stid_t& fid, property_t property, const serial_t& serial,
                         uint32_t cluster_hint) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Two stores and their directory entries, made together or not at all.
  return as_one_op([&] { return _create_file(vid, fid, property, serial, cluster_hint); });
}

w_rc_t os_m::destroy_file(const stid_t& fid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return as_one_op([&] { return _destroy_file(fid); });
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

w_rc_t os_m::destroy_recs(int n, const rid_t* rids) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return as_one_op([&]() -> w_rc_t {
    for (int i = 0; i < n;) {
      int j = i + 1;
      while (j < n && rids[j].pid == rids[i].pid) ++j;
      // The run's locks before its page is fixed: no lock is waited for
      // under the page's latch.
      for (int k = i; k < j; ++k) W_DO(lock_long(lockid_t(rids[k]), EX));
      W_DO(file_m::destroy_recs_on_page(rids + i, j - i));
      i = j;
    }
    return RCOK;
  });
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
  // Cut to 16 bits, a start beyond them would overwrite bytes near the
  // front of the header instead of being refused as lying past its end.
  // Anything beyond the largest header is refused here, so that the file
  // manager's int arithmetic cannot overflow.
  if (start > rec_sizes::max_hdr || hdr.size() > rec_sizes::max_hdr) return RC(eBADLENGTH);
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

// ------------------------------------------------------------ logical files

w_rc_t os_m::create_file(const lvid_t& lvid, serial_t& lfid, property_t property,
                         uint32_t cluster_hint) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Temporary files vanish at restart while their logical ids would stay.
  if (property == smlevel_3::t_temporary) return RC(eNOLOGICALTEMPFILES);
  vid_t vid;
  W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, 1, lfid, lid_m::t_local_ref));
  return as_one_op([&]() -> w_rc_t {
    stid_t fid;
    W_DO(_create_file(vid, fid, property, lfid, cluster_hint));
    return smlevel_4::lid->_associate(lvid, lfid, lid_m::lid_entry_t(fid.store), false);
  });
}

w_rc_t os_m::create_file_id(const lvid_t& lvid, const serial_t& lfid, uint32_t first_ext,
                            property_t property) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  vid_t vid;
  W_DO(smlevel_4::lid->lookup(lvid, vid));
  return as_one_op([&]() -> w_rc_t {
    stid_t fid;
    W_DO(_create_file_id(vid, first_ext, fid, property, lfid));
    return smlevel_4::lid->_associate(lvid, lfid, lid_m::lid_entry_t(fid.store), false);
  });
}

w_rc_t os_m::destroy_file(const lvid_t& lvid, const serial_t& lfid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return as_one_op([&]() -> w_rc_t {
    stid_t fid;
    lid_t file;
    // The records' ids live on the volume of the file itself.
    W_DO(lid_retry<stid_t>(
        lid_t(lvid, lfid),
        [&](const stid_t& f, const serial_t&) { return _remove_file_lids(f, file.lvid); }, fid,
        file));
    W_DO(_destroy_file(fid));
    return smlevel_4::lid->remove(lvid, lfid);
  });
}

w_rc_t os_m::set_store_property(const lvid_t& lvid, const serial_t& lfid, property_t property) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<stid_t>(lid_t(lvid, lfid), [&](const stid_t& f, const serial_t&) {
    return _set_store_property(f, property);
  }));
  return RCOK;
}

w_rc_t os_m::get_store_property(const lvid_t& lvid, const serial_t& lfid, property_t& property) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<stid_t>(lid_t(lvid, lfid), [&](const stid_t& f, const serial_t&) {
    return _get_store_property(f, property);
  }));
  return RCOK;
}

// ------------------------------------------------------------ logical records

w_rc_t os_m::create_id(const lvid_t& lvid, int count, serial_t& first) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  vid_t vid;
  W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, count, first, lid_m::t_local_ref));
  return RCOK;
}

w_rc_t os_m::create_rec(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                        uint32_t len_hint, const vec_t& data, serial_t& lrid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  vid_t vid;
  W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, 1, lrid, lid_m::t_local_ref));
  W_DO(_create_rec_id(lvid, lfid, hdr, len_hint, data, lrid));
  return RCOK;
}

w_rc_t os_m::create_rec(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                        uint32_t len_hint, const vec_t& data, serial_t& lrid, rid_t& rid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  vid_t vid;
  W_DO(smlevel_4::lid->_generate_new_serials(lvid, vid, 1, lrid, lid_m::t_local_ref));
  W_DO(_create_rec_id(lvid, lfid, hdr, len_hint, data, lrid, rid, false));
  return RCOK;
}

w_rc_t os_m::create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                           uint32_t len_hint, const vec_t& data, const serial_t& lrid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_create_rec_id(lvid, lfid, hdr, len_hint, data, lrid));
  return RCOK;
}

w_rc_t os_m::create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                           uint32_t len_hint, const vec_t& data, const serial_t& lrid, rid_t& rid,
                           bool place_at_end) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(_create_rec_id(lvid, lfid, hdr, len_hint, data, lrid, rid, place_at_end));
  return RCOK;
}

w_rc_t os_m::destroy_rec(const lvid_t& lvid, const serial_t& lrid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return as_one_op([&]() -> w_rc_t {
    W_DO(lid_retry<rid_t>(lid_t(lvid, lrid), [](const rid_t& r, const serial_t& owner) {
      return _destroy_rec(r, owner);
    }));
    return smlevel_4::lid->remove(lvid, lrid);
  });
}

w_rc_t os_m::update_rec(const lvid_t& lvid, const serial_t& lrid, uint32_t start,
                        const vec_t& data) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<rid_t>(lid_t(lvid, lrid), [&](const rid_t& r, const serial_t& owner) {
    return _update_rec(r, start, data, owner);
  }));
  return RCOK;
}

w_rc_t os_m::update_rec_hdr(const lvid_t& lvid, const serial_t& lrid, uint32_t start,
                            const vec_t& hdr) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lid_retry<rid_t>(lid_t(lvid, lrid), [&](const rid_t& r, const serial_t& owner) {
    return _update_rec_hdr(r, start, hdr, owner);
  }));
  return RCOK;
}

w_rc_t os_m::append_rec(const lvid_t& lvid, const serial_t& lrid, const vec_t& data) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  return as_one_op([&]() -> w_rc_t {
    rid_t rid;
    lid_t rec;
    const w_rc_t rc = lid_retry<rid_t>(
        lid_t(lvid, lrid),
        [&](const rid_t& r, const serial_t& owner) { return _append_rec(r, data, false, owner); },
        rid, rec);
    if (rc.is_error() && rc.err_num() == eRECWONTFIT) {
      // No room on the record's page: it moves, keeping its logical id.
      rid_t moved;
      return _forward_rec(rec.lvid, rec.serial, rid, data, moved);
    }
    return rc;
  });
}

w_rc_t os_m::truncate_rec(const lvid_t& lvid, const serial_t& lrid, uint32_t amount) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // The truncation and the move it may need stand or fall together.
  return as_one_op([&]() -> w_rc_t {
    rid_t rid;
    lid_t rec;
    bool should_forward = false;
    W_DO(lid_retry<rid_t>(
        lid_t(lvid, lrid),
        [&](const rid_t& r, const serial_t& owner) {
          return _truncate_rec(r, amount, should_forward, owner);
        },
        rid, rec));
    if (!should_forward) return RCOK;
    rid_t moved;
    return _forward_rec(rec.lvid, rec.serial, rid, vec_t(), moved);
  });
}

// ------------------------------------------------------------ conversions

// A translation is checked against what it leads to, as every call by
// logical id checks it (lid_retry): a stale cached one is dropped and the
// id looked up again.
w_rc_t os_m::serial_to_stid(const lvid_t& lvid, const serial_t& serial, stid_t& stid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lid_t resolved;
  W_DO(lid_retry<stid_t>(lid_t(lvid, serial), check_store_serial, stid, resolved));
  return RCOK;
}

w_rc_t os_m::serial_to_rid(const lvid_t& lvid, const serial_t& serial, rid_t& rid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lid_t resolved;
  W_DO(lid_retry<rid_t>(lid_t(lvid, serial), check_rec_serial, rid, resolved));
  return RCOK;
}

w_rc_t os_m::lfid_of_lrid(const lvid_t& lvid, const serial_t& lrid, serial_t& lfid) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  rid_t rid;
  lid_t resolved;
  W_DO(lid_retry<rid_t>(lid_t(lvid, lrid), check_rec_serial, rid, resolved));
  sdesc_t* sd = nullptr;
  W_DO(smlevel_3::dir->access(stpgid_t(rid.stid()), sd, IS, false));
  lfid = sd->sinfo().logical_id;
  return RCOK;
}

w_rc_t os_m::convert_to_local_id(const lvid_t& lvid, const serial_t& serial, lvid_t& local_lvid,
                                 serial_t& local_serial) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lid_t lid(lvid, serial);
  W_DO(smlevel_4::lid->lookup_local(lid));
  local_lvid = lid.lvid;
  local_serial = lid.serial;
  return RCOK;
}

w_rc_t os_m::link_to_remote_id(const lvid_t& local_lvid, serial_t& local_serial,
                               const lvid_t& remote_lvid, const serial_t& remote_serial) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lid_m* const lm = smlevel_4::lid;
  const lid_t remote(remote_lvid, remote_serial);
  bool found = false;
  W_DO(lm->check_duplicate_remote(remote, local_lvid, local_serial, found));
  if (found) return RCOK;
  vid_t vid;
  W_DO(lm->_generate_new_serials(local_lvid, vid, 1, local_serial, lid_m::t_remote_ref));
  // An entry in each of the volume's two indexes.
  return as_one_op(
      [&] { return lm->_associate(local_lvid, local_serial, lid_m::lid_entry_t(remote), false); });
}

w_rc_t os_m::lvid_to_vid(const lvid_t& lvid, vid_t& vid) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const vid_t found = io_m::get_vid(lvid);
  if (found == vid_t::null) return RC(eBADVOL);
  vid = found;
  return RCOK;
}

w_rc_t os_m::vid_to_lvid(vid_t vid, lvid_t& lvid) {
  prologue_rc_t frame(prologue_rc_t::in_or_outside_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  const lvid_t found = io_m::get_lvid(vid);
  if (found == lvid_t::null) return RC(eBADVOL);
  lvid = found;
  return RCOK;
}

// ------------------------------------------------------------ logical inner steps

w_rc_t os_m::_create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                            uint32_t len_hint, const vec_t& data, const serial_t& lrid) {
  rid_t rid;
  W_DO(_create_rec_id(lvid, lfid, hdr, len_hint, data, lrid, rid, true));
  return RCOK;
}

w_rc_t os_m::_create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                            uint32_t len_hint, const vec_t& data, const serial_t& lrid, rid_t& rid,
                            bool place_at_end) {
  // No record without its id, no id without its record.
  return as_one_op([&]() -> w_rc_t {
    W_DO(lid_retry<stid_t>(lid_t(lvid, lfid), [&](const stid_t& f, const serial_t&) {
      return _create_rec(f, hdr, len_hint, data, rid, lrid, place_at_end);
    }));
    return smlevel_4::lid->_associate(lvid, lrid, rec_entry(rid), false);
  });
}

w_rc_t os_m::_remove_file_lids(const stid_t& fid, const lvid_t& lvid) {
  sdesc_t* sd = nullptr;
  W_DO(access_file(fid, sd, EX));
  if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);
  W_DO(lock_long(lockid_t(fid), EX));
  lpid_t pid;
  W_DO(file_m::first_page(fid, pid));
  for (bool eof = false; !eof;) {
    file_p page;
    W_DO(page.fix(pid, LATCH_EX));
    for (int slot = page.next_slot(0); slot != 0; slot = page.next_slot(slot)) {
      record_t r;
      W_DO(page.get_rec(slot, r));
      // A record made by physical id has no logical id to remove.
      if (r.serial_no().is_null()) continue;
      W_DO(smlevel_4::lid->remove(lvid, r.serial_no()));
    }
    // Unfixing tells the free-space histogram the page's bucket.
    page.unfix();
    W_DO(file_m::next_page(pid, eof));
  }
  return RCOK;
}

w_rc_t os_m::_forward_rec(const lvid_t& lvid, const serial_t& serial, const rid_t& old_rid,
                          const vec_t& appended, rid_t& new_rid) {
  // The store lock first: no lock is waited for with the page latched.
  sdesc_t* sd = nullptr;
  W_DO(access_file(old_rid.stid(), sd, IX));
  if (sd->sinfo().stype != sinfo_s::t_file) return RC(eBADSTORETYPE);

  file_p page;
  W_DO(file_m::locate_page(old_rid, page, LATCH_EX));
  record_t r;
  W_DO(page.get_rec(old_rid.slot, r));
  // Moving another record under this logical id would lose both.
  if (!r.serial_no().equiv(serial)) return RC(eBADLOGICALID);

  // Header and body are copied out: the new record may land on this very
  // page, whose records move when it is compacted.
  const uint32_t hdr_len = r.hdr_size();
  const uint32_t old_len = r.body_size();
  const uint64_t new_len = uint64_t{old_len} + appended.size();
  if (new_len > UINT32_MAX) return RC(eBADAPPEND);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[hdr_len + new_len]);
  if (!bytes) return RC(fcOUTOFMEMORY);
  char* const hdr_copy = bytes.get();
  char* const body_copy = bytes.get() + hdr_len;
  std::memcpy(hdr_copy, r.hdr(), hdr_len);
  if (r.is_small()) {
    std::memcpy(body_copy, r.body(), old_len);
  } else {
    // Reached after a truncation that left a large body on one data page;
    // the body is read page by page all the same.
    uint32_t done = 0;
    while (done < old_len) {
      uint32_t first_byte = 0;
      const lpid_t pid = r.pid_containing(done, first_byte, page);
      // The descriptor lists pages for the whole body length.
      if (pid == lpid_t::null || first_byte > done) return RC(fcINTERNAL);
      lgdata_p data;
      W_DO(data.fix(pid, LATCH_SH));
      const uint32_t skip = done - first_byte;
      const uint32_t avail = static_cast<uint32_t>(data.data_size());
      if (avail <= skip) return RC(fcINTERNAL);
      const uint32_t n = std::min(avail - skip, old_len - done);
      std::memcpy(body_copy + done, data.data_addr() + skip, n);
      done += n;
    }
  }
  appended.copy_to(body_copy + old_len, appended.size());

  const vec_t hdr(hdr_copy, hdr_len);
  const vec_t body(body_copy, static_cast<size_t>(new_len));
  W_DO(file_m::create_rec(old_rid.stid(), old_rid.pid, 0, hdr, body, serial, *sd, new_rid, true));
  W_DO(file_m::destroy_rec(old_rid, serial_t::null));
  W_DO(smlevel_4::lid->_associate(lvid, serial, rec_entry(new_rid), true));
  return RCOK;
}
