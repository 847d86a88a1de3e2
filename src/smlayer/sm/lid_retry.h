// The logical-id retry of pins and scans: a logical id is translated
// through the logical-id cache, and when what the translation names turns
// out not to be there, the cached translation may be stale: it is dropped
// and the id translated again from the volume's index.
#pragma once

#include "lid.h"
#include "sm_errors.h"
#include "w_rc.h"

// Translates given into id (a record, store or store-or-page id) and runs
// step(id, found), found naming the object the translation reached (a
// remote link followed). A failure of step other than a deadlock drops the
// cached translation and runs step again for as long as the id found
// changes; otherwise step's failure is returned. Id needs ==.
template <typename Id, typename Step>
w_rc_t lid_retry(const lid_t& given, Id& id, lid_t& found, Step step) {
  lid_m* const lids = smlevel_4::lid;
  found = given;
  W_DO(lids->lookup(found, id));
  for (;;) {
    const w_rc_t rc = step(id, found);
    if (!rc.is_error() || rc.err_num() == eDEADLOCK) return rc;
    lids->cache_remove(given);
    if (!(found == given)) lids->cache_remove(found);
    lid_t again = given;
    Id fresh;
    W_DO(lids->lookup(again, fresh));
    if (fresh == id) return rc;
    id = fresh;
    found = again;
  }
}
