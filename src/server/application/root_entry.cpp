// The name index of a volume and the buffer-pool snapshot.
#include "root_entry.h"

#include <cstdio>
#include <iostream>

#include "error.h"
#include "interface/sm.h"
#include "save_error.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

// An entry's value is 8 bytes, high byte first: the volume in bytes 0-1, zeros in 2-3, the store
// in 4-7. Volume 2, store 300 gives 00 02 00 00 00 00 01 2C.
constexpr uint32_t kValueBytes = 8;

// The caller passes its own __LINE__, so the message points at the call that failed; whatever the
// storage error, the caller gets tarvSM_ERROR.
int sm_failed(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

}  // namespace

std::string root_entry_name(int disk) {
  char name[32];
  std::snprintf(name, sizeof name, "_TarvIdx_%d", disk);
  return name;
}

// Sets index either way: with format from a newly created B-tree, which it then enters in the
// volume's root index under the disk's name; without, from the entry stored there, so a later
// start must pass the same disk number.
int create_root_entry(const vid_t& vid, stid_t& index, int disk, bool format) {
  stid_t root;
  w_rc_t rc = os_m::vol_root_index(vid, root);
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  const std::string name = root_entry_name(disk);
  const cvec_t key(name.data(), name.size());
  if (format) {
    rc = os_m::create_index(vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                            smlevel_0::t_cc_modkvl, index, serial_t::null);
    if (rc.is_error()) return sm_failed(rc, __LINE__);
    unsigned char value[kValueBytes];
    w_be::store16(value, static_cast<uint16_t>(index.vol));
    w_be::store16(value + 2, 0);
    w_be::store32(value + 4, index.store);
    rc = os_m::create_assoc(root, key, cvec_t(value, kValueBytes));
    if (rc.is_error()) return sm_failed(rc, __LINE__);
    return 0;
  }
  // One byte more than a store id, so that a longer value shows.
  unsigned char value[kValueBytes + 1];
  uint32_t len = sizeof value;
  bool found = false;
  rc = os_m::find_assoc(root, key, value, len, found);
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  // A missing key shows in found, not in rc, so it needs a check of its own before len and value
  // are used.
  if (!found) return saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (len != kValueBytes) {
    IntError(tarvEXT_CAT_CORRUPT) << "the root index entry \"" << name << "\" of volume " << vid
                                  << " holds " << len << " bytes, not an 8-byte store id "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  index = stid_t(vid_t(w_be::load16(value)), w_be::load32(value + 4));
  return 0;
}

int getBufStats(unsigned long& pages) {
  uint32_t dirty = 0, clean = 0, free = 0, fixed = 0;
  w_rc_t rc = os_m::snapshot_buffers(dirty, clean, free, fixed);
  if (rc.is_error()) return sm_failed(rc, __LINE__);
  std::cout << "nfree " << free << " nclean " << clean << " ndirty " << dirty << " nfixed " << fixed
            << "\n";
  // Pages not fixed at the snapshot: 100 free, 50 clean, 10 dirty and 4 fixed give 156. On failure
  // pages keeps its old value.
  pages = static_cast<unsigned long>(free) + clean + dirty - fixed;
  return 0;
}
