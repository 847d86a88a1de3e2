// Lock calls of the interface object: the calling thread's transaction
// locks, unlocks and queries names of the lock hierarchy, directly or by
// logical id, keeps them from escalating, and reads and sets its
// escalation thresholds and its lock cache. The locking itself is the lock
// manager's.
#include <ostream>

#include "interface/lid.h"
#include "interface/prologue.h"
#include "interface/sm.h"
#include "lock/lock.h"

// The frame comes first in this and nearly all the calls below: it demands an active transaction
// on the calling thread and, if there is none, its own error goes back before the lock manager is
// touched. W_DO then hands any lock manager error, such as a timeout, straight to the caller.
w_rc_t os_m::lock(const lockid_t& n, lock_mode_t mode, lock_duration_t duration,
                  timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lm->lock(n, mode, duration, timeout));
  return RCOK;
}

// Success does not mean that the name is free. A lock taken with t_long stays until the
// transaction ends, and RCOK still comes back; only a short one is given up here.
w_rc_t os_m::unlock(const lockid_t& n) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lm->unlock(n));
  return RCOK;
}

w_rc_t os_m::dont_escalate(const lockid_t& n, bool flag) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  W_DO(lm->dont_escalate(n, flag));
  return RCOK;
}

w_rc_t os_m::query_lock(const lockid_t& n, lock_mode_t& mode, bool flag) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // The frame has made sure that a transaction is attached, so xct() can be dereferenced here.
  // Passing its tid limits the answer to the caller's own locks: a name that only another
  // transaction holds reads as NL.
  W_DO(lm->query(n, mode, xct()->tid(), flag));
  return RCOK;
}

w_rc_t os_m::get_escalation_thresholds(int32_t& to_page, int32_t& to_store, int32_t& to_volume) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct()->GetEscalationThresholds(to_page, to_store, to_volume);
  return RCOK;
}

// A value of -1 leaves that threshold as it was: with 7, 8, 9 in force, a call with -1, 10, -1
// gives 7, 10, 9.
w_rc_t os_m::set_escalation_thresholds(int32_t to_page, int32_t to_store, int32_t to_volume) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  // Unlike the option setters, 0 is not turned into "never": the caller's
  // values are the transaction's.
  xct()->SetEscalationThresholds(to_page, to_store, to_volume);
  return RCOK;
}

w_rc_t os_m::set_lock_cache_enable(bool enable) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  xct()->set_lock_cache_enable(enable);
  return RCOK;
}

w_rc_t os_m::lock_cache_enabled(bool& enabled) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  enabled = xct()->lock_cache_enabled();
  return RCOK;
}

// No frame is opened, so the table can be dumped with no transaction on the thread.
w_rc_t os_m::dump_locks(std::ostream& out) {
  lm->dump(out);
  return RCOK;
}

// ------------------------------------------------------- by logical id

w_rc_t os_m::_lid_lock_name(const lvid_t& lvid, const serial_t& serial, bool pages,
                            lockid_t& name) {
  // Turns a logical id into the physical name the lock manager knows. The lookup yields the entry
  // and the volume separately, and each case joins the two. The output name is assigned only on
  // success.
  lid_t lid(lvid, serial);
  lid_m::lid_entry_t entry;
  vid_t vid;
  W_DO(smlevel_4::lid->lookup(lid, entry, vid));
  switch (entry.type()) {
    case lid_m::t_rec:
      name = lockid_t(rid_t(vid, entry.shrid()));
      return RCOK;
    case lid_m::t_snum:
      name = lockid_t(stid_t(vid, entry.snum()));
      return RCOK;
    case lid_m::t_spid:
      // A page id is accepted only when the caller passes pages as true, as lock and dont_escalate
      // do; unlock and query_lock pass false and end at eBADLOGICALID.
      if (!pages) break;
      // Page 0 stands for the whole store.
      name = lockid_t(stpgid_t(vid, entry.spid().store, entry.spid().page));
      return RCOK;
    default:
      break;
  }
  // Reached by a refused page id and by an entry of any other type, such as a t_max placeholder.
  return RC(eBADLOGICALID);
}

w_rc_t os_m::_vol_lock_name(const lvid_t& lvid, lockid_t& name) {
  vid_t vid;
  // An unknown volume fails in this lookup with eBADVOL, before name is touched.
  W_DO(smlevel_4::lid->lookup(lvid, vid));
  name = lockid_t(vid);
  return RCOK;
}

w_rc_t os_m::lock(const lvid_t& lvid, const serial_t& serial, lock_mode_t mode,
                  lock_duration_t duration, timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  // The lookup runs inside the frame, so a caller without an active transaction is refused before
  // the logical-id manager is used.
  W_DO(_lid_lock_name(lvid, serial, true, n));
  W_DO(lm->lock(n, mode, duration, timeout));
  return RCOK;
}

w_rc_t os_m::lock(const lvid_t& lvid, lock_mode_t mode, lock_duration_t duration,
                  timeout_in_ms timeout) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  W_DO(_vol_lock_name(lvid, n));
  W_DO(lm->lock(n, mode, duration, timeout));
  return RCOK;
}

w_rc_t os_m::unlock(const lvid_t& lvid, const serial_t& serial) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  // With false, a page locked through its logical id cannot be released through it; that takes the
  // physical name or the end of the transaction.
  W_DO(_lid_lock_name(lvid, serial, false, n));
  W_DO(lm->unlock(n));
  return RCOK;
}

w_rc_t os_m::dont_escalate(const lvid_t& lvid, const serial_t& serial, bool flag) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  W_DO(_lid_lock_name(lvid, serial, true, n));
  W_DO(lm->dont_escalate(n, flag));
  return RCOK;
}

w_rc_t os_m::dont_escalate(const lvid_t& lvid, bool flag) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  W_DO(_vol_lock_name(lvid, n));
  W_DO(lm->dont_escalate(n, flag));
  return RCOK;
}

w_rc_t os_m::query_lock(const lvid_t& lvid, const serial_t& serial, lock_mode_t& mode, bool flag) {
  prologue_rc_t frame(prologue_rc_t::in_active_xct, 0);
  if (frame.error_occurred()) return frame.rc();
  lockid_t n;
  W_DO(_lid_lock_name(lvid, serial, false, n));
  W_DO(lm->query(n, mode, xct()->tid(), flag));
  return RCOK;
}
