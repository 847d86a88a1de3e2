// A volume's name index, the unique B+-tree of the names of the stores the
// volume holds, found through the volume's own root index; the entry form
// both share; and the buffer-pool snapshot of the administrative command.
//
// Entry of a name in the name index, and of the name index in the volume's
// root index (key type "b*1000"):
//
//   part    bytes   content
//   key     1-1000  the name's bytes, no NUL: a store's name, or "_TarvIdx_"
//                   and the disk number in decimal ("-1" for the catalog
//                   volume) for the name index itself
//   value   8       the store id, big-endian: volume (u16), 0 (u16),
//                   store number (u32)
//
// The name index itself: t_uni_btree, t_regular, key type "b*1000",
// t_cc_modkvl, no logical serial.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vid_t.h"

// The value bytes of an entry.
inline constexpr uint32_t kStoreIdBytes = 8;
void storeIdToBytes(const stid_t& store, unsigned char out[kStoreIdBytes]);
stid_t storeIdFromBytes(const unsigned char in[kStoreIdBytes]);

// Looks the key of keyLength bytes up in index. 0 with found set and store
// the entry's store id when there is one (store untouched otherwise); 3
// (tarvSM_ERROR) when the storage manager fails; 10 (tarvEXT_CAT_CORRUPT)
// when the value is not an 8-byte store id, a damaged entry refused rather
// than trusted. The failures are recorded; a missing key is not.
int findStoreEntry(const stid_t& index, const char* key, size_t keyLength, bool& found,
                   stid_t& store);

// The root-index key of disk's name index ("_TarvIdx_-1" for the catalog).
std::string root_entry_name(int disk);

// With format, creates the name index on vid and enters it under disk's
// name; without, looks the entry up. index receives the store id. 0; 21
// (tarvFILE_NOT_FOUND) when the entry is missing; 10 (tarvEXT_CAT_CORRUPT)
// when its value is not an 8-byte store id; 3 (tarvSM_ERROR) when a
// storage-manager call fails. Each recorded. Runs in the calling thread's
// transaction, which undoes both the index and its entry when it aborts.
int create_root_entry(const vid_t& vid, stid_t& index, int disk, bool format);

// Writes "nfree F nclean C ndirty D nfixed X" and a line end to the
// standard output and sets pages to F + C + D - X; 0, or 3 (recorded) when
// the snapshot fails, pages then untouched.
int getBufStats(unsigned long& pages);
