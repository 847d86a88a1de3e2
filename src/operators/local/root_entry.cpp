// The entries of name indexes, a volume's name index in its root index, and
// the buffer-pool snapshot.
#include "local/root_entry.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "error.h"
#include "framework/called.h"
#include "interface/sm.h"
#include "save_error.h"
#include "vec_t.h"
#include "w_endian.h"

// Encodes and decodes store ids as 8-byte entry values, and makes or finds a volume's name index
// through its root index. With format, create_root_entry creates the index and enters the bytes of
// storeIdToBytes; without, it goes through findStoreEntry, which checks the length and decodes
// with storeIdFromBytes. The two conversions must therefore stay exact inverses. No state is kept
// here: the entries live in the storage manager, under the caller's transaction.
void storeIdToBytes(const stid_t& store, unsigned char out[kStoreIdBytes]) {
  w_be::store16(out, static_cast<uint16_t>(store.vol));
  w_be::store16(out + 2, 0);
  w_be::store32(out + 4, store.store);
}

// Bytes 2 and 3 are skipped unread. Volume 3, store 77 is stored as 00 03 00 00 00 00 00 4D.
stid_t storeIdFromBytes(const unsigned char in[kStoreIdBytes]) {
  return stid_t(vid_t(w_be::load16(in)), w_be::load32(in + 4));
}

int findStoreEntry(const stid_t& index, const char* key, size_t keyLength, bool& found,
                   stid_t& store) {
  // One byte more than a store id, so that a longer value shows.
  unsigned char value[kStoreIdBytes + 1];
  // Goes in as the buffer's room and comes back as the value's length, so it must be set before
  // the call.
  uint32_t len = sizeof value;
  found = false;
  w_rc_t rc = os_m::find_assoc(index, cvec_t(key, keyLength), value, len, found);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (!found) return 0;
  if (len != kStoreIdBytes) {
    // Cleared again, so that a caller looking at found alone does not take store as set.
    found = false;
    IntError(tarvEXT_CAT_CORRUPT) << "the entry \"" << std::string_view(key, keyLength)
                                  << "\" of index " << index << " holds " << len
                                  << " bytes, not an 8-byte store id "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  store = storeIdFromBytes(value);
  return 0;
}

std::string root_entry_name(int disk) {
  char name[32];
  std::snprintf(name, sizeof name, "_TarvIdx_%d", disk);
  return name;
}

int create_root_entry(const vid_t& vid, stid_t& index, int disk, bool format) {
  stid_t root;
  w_rc_t rc = os_m::vol_root_index(vid, root);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  const std::string name = root_entry_name(disk);
  if (format) {
    rc = os_m::create_index(vid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                            smlevel_0::t_cc_modkvl, index, serial_t::null);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    // The index has to exist first, because its id is the value entered. If the entry then fails,
    // index already holds the new id, and the caller's abort has to remove the store.
    unsigned char value[kStoreIdBytes];
    storeIdToBytes(index, value);
    rc = os_m::create_assoc(root, cvec_t(name.data(), name.size()), cvec_t(value, kStoreIdBytes));
    if (rc.is_error()) return smFailed(rc, __LINE__);
    return 0;
  }
  bool found = false;
  if (int e = findStoreEntry(root, name.data(), name.size(), found, index)) {
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__) << " volume " << vid;
    return e;
  }
  // A missing key comes back from findStoreEntry as 0 with nothing recorded, so the error is
  // raised here.
  if (!found) return saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
  return 0;
}

int getBufStats(unsigned long& pages) {
  uint32_t dirty = 0, clean = 0, free = 0, fixed = 0;
  w_rc_t rc = os_m::snapshot_buffers(dirty, clean, free, fixed);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  std::cout << "nfree " << free << " nclean " << clean << " ndirty " << dirty << " nfixed " << fixed
            << "\n";
  // Widened before the sum, so that the additions are made in unsigned long: 100 free, 20 clean, 5
  // dirty and 3 fixed give 122.
  pages = static_cast<unsigned long>(free) + clean + dirty - fixed;
  return 0;
}
