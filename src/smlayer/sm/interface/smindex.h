// The logical-id retry: how every interface call by logical id reaches its
// object. The id is translated (through the logical-id cache), the step runs
// on the physical id, and a failure that may come from a stale translation
// drops the cached one and tries again while the translation changes. Also
// the unit in which a call of several steps fails as a whole.
#pragma once

#include "base/sm_errors.h"
#include "interface/lid.h"
#include "w_rc.h"
#include "xct/xct.h"

// Runs step, a call of several steps (a record and its logical id, a record
// moved under its id, a store and its directory entry), as one operation of
// the calling thread's transaction: when it fails, the transaction rolls
// back to where the call began (undo_scope_t) and the logical ids the
// transaction changed leave the cache, so a failed call leaves no record,
// entry or association of its own behind and the transaction goes on.
// Descriptors of stores the call read are invalid after a failure.
template <class Step>
w_rc_t as_one_op(Step&& step) {
  undo_scope_t op;
  const w_rc_t rc = step();
  if (!rc.is_error()) return rc;
  (void)op.fail(rc);
  smlevel_4::lid->forget_changes_of(xct_t::me());
  return rc;
}

// step(const Id& id, const serial_t& owner) runs the inner step on id, where
// owner is the serial of the object the translation claims is there (of the
// caller's logical id, or of the one a remote reference led to); a step that
// finds another serial at id fails, so that a translation left stale by a
// rolled-back change never reaches another object. Id is rid_t, stid_t or
// stpgid_t. On return used is the last physical id tried and resolved the
// logical id it was found for. A deadlock is returned without a retry: the
// transaction must end first.
template <class Id, class Step>
w_rc_t lid_retry(const lid_t& lid, Step&& step, Id& used, lid_t& resolved) {
  resolved = lid;
  W_DO(smlevel_4::lid->lookup(resolved, used));
  for (;;) {
    w_rc_t rc = step(static_cast<const Id&>(used), static_cast<const serial_t&>(resolved.serial));
    if (!rc.is_error() || rc.err_num() == eDEADLOCK) return rc;
    smlevel_4::lid->cache_remove(resolved);
    lid_t again_lid = lid;
    Id again;
    W_DO(smlevel_4::lid->lookup(again_lid, again));
    if (again == used) return rc;
    used = again;
    resolved = again_lid;
  }
}

template <class Id, class Step>
w_rc_t lid_retry(const lid_t& lid, Step&& step) {
  Id used;
  lid_t resolved;
  return lid_retry<Id>(lid, static_cast<Step&&>(step), used, resolved);
}
