// LocalOps: the named stores of a disk's name index and the conversions of
// object and file ids.
#include "local/local_ops.h"

#include <cstring>

#include "adt_error.h"
#include "core/new_catalog.h"
#include "error.h"
#include "framework/called.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "local.h"
#include "local/root_entry.h"
#include "opthread.h"
#include "save_error.h"
#include "vec_t.h"

namespace {

// Room for a B+-tree key text of the types: the longest is a few items.
constexpr int kKeyTypeSize = 16;

// The longest key of a name index ("b*1000").
constexpr size_t kMaxNameBytes = 1000;

// A key the name index's key type cannot hold is refused before the
// storage manager sees it: 45, recorded.
int tooLong(size_t length, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a store name of " << length << " bytes, more than "
                                 << kMaxNameBytes << " " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

}  // namespace

// Joins the two parts as "database.object": for "db" and "t" the dot lands at index 2, the object
// at 3 and the terminator at 4. Both parts are checked before a byte is copied.
int storeName(const char* database, const char* object, StoreName& name) {
  // Cleared before the checks, so a refused name leaves an empty text, not the previous one.
  name.text[0] = '\0';
  for (const char* part : {database, object}) {
    if (part == nullptr || std::strlen(part) > static_cast<size_t>(kPlanNameMax)) {
      IntError(tarvCORRUPT_ARG_DATA)
          << (part == nullptr ? "no name" : "a name of more than 79 characters") << " for a store "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
  }
  const size_t d = std::strlen(database);
  const size_t o = std::strlen(object);
  std::memcpy(name.text, database, d);
  name.text[d] = '.';
  std::memcpy(name.text + d + 1, object, o);
  name.text[d + 1 + o] = '\0';
  return 0;
}

// A disk number beyond the server's table reads nothing from it: volume and root index keep their
// defaults, while _disk still holds the number given.
LocalOps::LocalOps(const local_t& server, uint16_t disk)
    : _server(&server), _node(static_cast<uint32_t>(server.node_id)), _disk(disk) {
  if (disk < local_t::max_disks) {
    _vol = server.vols[disk];
    _root = server.root_index[disk];
  }
}

// Builds the operations from the calling thread. Off an operator thread only the server and node
// are filled in; without a server the default object comes back. Volume and root index are taken
// from the worker itself, not looked up in the server's table by disk number.
LocalOps LocalOps::mine() {
  LocalOps here;
  here._server = Local;
  if (Local != nullptr) here._node = static_cast<uint32_t>(Local->node_id);
  if (opthread_t* w = opthread_t::me(); w != nullptr && Local != nullptr) {
    here._disk = w->diskId;
    here._vol = w->volId;
    here._root = w->local->rootIndex();
  }
  return here;
}

// ---------------------------------------------------------------- named stores

int LocalOps::keyOf(const char* name, cvec_t& key) {
  const size_t n = std::strlen(name);
  if (n > kMaxNameBytes) return tooLong(n, __LINE__);
  key.set(name, n);
  return 0;
}

// A missing name is no error here: the result is 0 with found false. removeFile takes that as
// nothing to do, fnameToFid turns it into tarvFILE_NOT_FOUND.
int LocalOps::find(const char* name, bool& found, stid_t& stid) const {
  const size_t n = std::strlen(name);
  if (n > kMaxNameBytes) return tooLong(n, __LINE__);
  return findStoreEntry(_root, name, n, found, stid);
}

int LocalOps::createAssoc(const cvec_t& key, const cvec_t& value) const {
  if (key.size() > kMaxNameBytes) return tooLong(key.size(), __LINE__);
  w_rc_t rc = os_m::create_assoc(_root, key, value);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// Tells the storage manager that the thread's transaction must not vote read-only, as it changes a
// named store. The creating, removing and replacing methods call it before they touch the store. A
// name whose part after the first dot begins with the temporary mark is exempt; a name without a
// dot is not.
void LocalOps::noteStoreChange(const char* name) {
  const char* dot = name != nullptr ? std::strchr(name, '.') : nullptr;
  const char* mark = NewCatalog::kTempMark;
  if (dot != nullptr && std::strncmp(dot + 1, mark, std::strlen(mark)) == 0) return;
  if (smthread_t::me() == nullptr || smthread_t::me()->xct() == nullptr) return;
  // Refused only for a transaction no longer active, which commits nothing.
  w_rc_t rc = os_m::force_vote_readonly(false);
  (void)rc.is_error();
}

// The name's length is checked before the store is made, so a name that is too long leaves no
// store behind. The store comes before its entry because the entry's value is the new store's id.
int LocalOps::createFile(const char* name, stid_t& stid, bool temporary, bool) const {
  cvec_t key;
  if (int e = keyOf(name, key)) return e;
  noteStoreChange(name);
  w_rc_t rc = os_m::create_file(
      _vol, stid, temporary ? smlevel_3::t_temporary : smlevel_3::t_insert_file, serial_t::null, 0);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  unsigned char value[kStoreIdBytes];
  storeIdToBytes(stid, value);
  if (int e = createAssoc(key, cvec_t(value, kStoreIdBytes))) {
    // The new store stays with the transaction, which decides its fate.
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__) << " entering " << name;
    return e;
  }
  return 0;
}

// Spatial types get an R-tree, all others a B+-tree whose key type text comes from the type table.
// As in createFile, the name is checked first and entered last.
int LocalOps::createIndex(const char* name, const AdtInfo::AttrType& type, stid_t& stid) const {
  cvec_t key;
  if (int e = keyOf(name, key)) return e;
  noteStoreChange(name);
  w_rc_t rc;
  if (tarvAdtInfo.isSpatialAttr(type)) {
    rc = os_m::create_md_index(_vol, os_m::t_rtree, smlevel_3::t_regular, stid, 2, serial_t::null);
  } else {
    char keyType[kKeyTypeSize] = {};
    // Asked before the index is created, so a type without a key text fails with no store made.
    if (int e = tarvAdtInfo.getIndexType(type, keyType, kKeyTypeSize)) {
      ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    rc = os_m::create_index(_vol, os_m::t_btree, smlevel_3::t_regular, keyType, stid,
                            serial_t::null);
  }
  if (rc.is_error()) return smFailed(rc, __LINE__);
  unsigned char value[kStoreIdBytes];
  storeIdToBytes(stid, value);
  // A failed entry leaves the new index to the transaction.
  return createAssoc(key, cvec_t(value, kStoreIdBytes));
}

// isMultiDimensional counts only together with isIndex; with isIndex false the store is destroyed
// as a file whatever the other flag says.
int LocalOps::removeFile(const char* name, bool isIndex, bool isMultiDimensional) const {
  bool found = false;
  stid_t stid;
  if (int e = find(name, found, stid)) return traceError(e, __FILE_NAME__, __LINE__);
  // Removing what is not there leaves nothing to report: the lookup
  // recorded nothing.
  if (!found) return 0;
  noteStoreChange(name);
  w_rc_t rc = !isIndex             ? os_m::destroy_file(stid)
              : isMultiDimensional ? os_m::destroy_md_index(stid)
                                   : os_m::destroy_index(stid);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  unsigned char value[kStoreIdBytes];
  storeIdToBytes(stid, value);
  // An entry is removed by its key and value together, so the id that the lookup found is turned
  // back into its stored bytes.
  rc = os_m::destroy_assoc(_root, cvec_t(name, std::strlen(name)), cvec_t(value, kStoreIdBytes));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

int LocalOps::fnameToFid(const char* name, stid_t& stid) const {
  bool found = false;
  if (int e = find(name, found, stid)) return traceError(e, __FILE_NAME__, __LINE__);
  if (!found) {
    IntError(tarvFILE_NOT_FOUND) << ELoc(__FILE_NAME__, __LINE__) << name;
    return tarvFILE_NOT_FOUND;
  }
  return 0;
}

// The index is ordered by name, so finding a store by its id means walking the entries from the
// first one until an id matches. The name is written only on a match.
int LocalOps::nameOfStore(const stid_t& store, std::string& name) const {
  // Read without locks: the answer only tells a relation's store from any
  // other, and holding every name's lock would stall the disk's creations.
  scan_index_i scan(_root, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf, false,
                    smlevel_0::t_cc_none);
  for (;;) {
    bool eof = false;
    w_rc_t rc = scan.next(eof);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    if (eof) break;
    char key[kMaxNameBytes];
    // One byte more than an id needs, so that an entry of 9 bytes shows its true length and is
    // refused below instead of passing for an 8-byte id.
    unsigned char value[kStoreIdBytes + 1];
    vec_t k(key, sizeof key), v(value, sizeof value);
    // Set anew for each entry: the lengths go in as the room available and come back as the bytes
    // found. The key has no terminator, so keyLength alone bounds the name.
    uint32_t keyLength = sizeof key, valueLength = sizeof value;
    rc = scan.curr(&k, keyLength, &v, valueLength);
    if (rc.is_error()) return smFailed(rc, __LINE__);
    if (valueLength != kStoreIdBytes) {
      IntError(tarvEXT_CAT_CORRUPT)
          << "an entry of " << valueLength << " bytes in the name index, not an 8-byte store id "
          << ELoc(__FILE_NAME__, __LINE__);
      return tarvEXT_CAT_CORRUPT;
    }
    if (storeIdFromBytes(value) == store) {
      name.assign(key, keyLength);
      return 0;
    }
  }
  IntError(tarvFILE_NOT_FOUND) << "store " << store << " has no name on this disk "
                               << ELoc(__FILE_NAME__, __LINE__);
  return tarvFILE_NOT_FOUND;
}

// Gives an existing name another file: with "db.t" naming store 12 and stid naming store 20, store
// 12 is destroyed and "db.t" then leads to 20. The new store must already exist, as only its id is
// entered here. The old one is destroyed as a file, so the name must not be an index's.
int LocalOps::changeFidForFname(const char* name, const stid_t& stid) const {
  stid_t old;
  if (int e = fnameToFid(name, old)) return traceError(e, __FILE_NAME__, __LINE__);
  noteStoreChange(name);
  w_rc_t rc = os_m::destroy_file(old);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  const cvec_t key(name, std::strlen(name));
  unsigned char value[kStoreIdBytes];
  storeIdToBytes(old, value);
  // The old pair goes before the new one is entered, so the name never leads to two stores at
  // once.
  rc = os_m::destroy_assoc(_root, key, cvec_t(value, kStoreIdBytes));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  storeIdToBytes(stid, value);
  rc = os_m::create_assoc(_root, key, cvec_t(value, kStoreIdBytes));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// ---------------------------------------------------------------- identifiers

void LocalOps::oid2rid(const TV_Oid& oid, rid_t& rid) const {
  // Node and disk play no part in this test, and a record id has no place for them: the caller
  // must know that the object is on this node before using the result.
  if (oid.isEmptyLocal()) {
    rid = rid_t::null;
    return;
  }
  rid.pid = lpid_t(vid_t(oid.file.vol), oid.file.store, oid.page);
  rid.slot = oid.slot;
}

// The null record still receives this node and disk, so the result is empty in its local part
// only. The fillers are left alone.
void LocalOps::rid2oid(const rid_t& rid, TV_Oid& oid) const {
  if (rid == rid_t::null) {
    oid.file.vol = TV_Fid::kNullVolume;
    oid.file.store = TV_Fid::kNullStore;
    oid.page = TV_Oid::kNullPage;
    oid.slot = TV_Oid::kNullSlot;
  } else {
    oid.file.vol = static_cast<uint16_t>(rid.vol());
    oid.file.store = rid.pid.store();
    oid.page = rid.pid.page;
    oid.slot = rid.slot;
  }
  oid.file.disk.node = static_cast<uint16_t>(_node);
  oid.file.disk.disk = _disk;
}

void LocalOps::fid2stid(const TV_Fid& fid, stid_t& stid) const {
  if (fid.isEmptyLocal()) {
    stid = stid_t::null;
    return;
  }
  stid.vol = vid_t(fid.vol);
  stid.store = fid.store;
}

// Unlike rid2oid, a null store yields an id that names no node or disk either.
void LocalOps::stid2fid(const stid_t& stid, TV_Fid& fid) const {
  if (stid == stid_t::null) {
    fid.reset();
    return;
  }
  fid.vol = static_cast<uint16_t>(stid.vol);
  fid.store = stid.store;
  fid.disk.node = static_cast<uint16_t>(_node);
  fid.disk.disk = _disk;
}

// Compared in 32 bits: a server node of -1 is 0xFFFFFFFF here and does not match the 0xFFFF of an
// empty id.
bool LocalOps::fidLocal(const TV_Fid& fid) const { return uint32_t{fid.disk.node} == _node; }

bool LocalOps::oidLocal(const TV_Oid& oid) const { return fidLocal(oid.file); }

// Accepts a file on any disk of this node, not just _disk. With volumes 4 and 5 on disks 0 and 1
// of node 3, volume 4 on disk 0 is local; volume 4 on disk 1, or anything on disk 2, is not.
bool LocalOps::isLocal(const TV_Fid& fid) const {
  if (_server == nullptr || !fidLocal(fid)) return false;
  const uint16_t d = fid.disk.disk;
  // Both bounds must be tested before vols is indexed. The null volume is ruled out separately,
  // since a disk entry that holds no volume could otherwise equal it.
  return d < _server->num_disks && d < local_t::max_disks && _server->vols[d] == vid_t(fid.vol) &&
         fid.vol != TV_Fid::kNullVolume;
}
