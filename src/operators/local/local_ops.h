// LocalOps: what an operator does on the disk its worker serves, beside the
// operator's start and end that LocalThread drives. Named stores: files and
// indexes created, found, rebound and removed under their names in the
// disk's name index (root_entry.h has the entry form). Identifiers: the
// cluster's object and file ids (TV_Oid, TV_Fid) converted to and from the
// storage manager's record and store ids, and told local or foreign.
//
// Made for the calling worker (mine) or for any disk of a data server's
// runtime. The store calls run in the calling thread's transaction and
// begin, commit or abort none. The conversions are pure: they neither fail
// nor look at the node or disk of what they convert, so every caller that
// acts on a record first checks isLocal and refuses a foreign id.
#pragma once

#include <cstdint>
#include <string>

#include "adt_info.h"
#include "base/sm_s.h"
#include "plan_token.h"
#include "tv_oid.h"
#include "vid_t.h"

class cvec_t;
class local_t;

// A store's full name, "<database>.<object>": two names of at most
// kPlanNameMax characters each.
struct StoreName {
  char text[2 * kPlanNameMax + 2] = {};
};

// name = database "." object. 0, or 45 (tarvCORRUPT_ARG_DATA, recorded) for
// a null name or one longer than kPlanNameMax characters; name then empty.
int storeName(const char* database, const char* object, StoreName& name);

class LocalOps {
 public:
  // Disk number disk of server: this node's number, the disk's volume and
  // name index as the data server's start recorded them.
  LocalOps(const local_t& server, uint16_t disk);

  // The calling worker's: the node of Local, the disk and volume of the
  // message the worker serves and the name index its LocalThread took for
  // that disk. Off a worker, or before Local exists, a LocalOps of no
  // volume, whose store calls fail (3) and whose ids are never local.
  static LocalOps mine();

  // ---- named stores. Each returns 0 or an internal error number, recorded:
  // 3 (tarvSM_ERROR) for a failing storage-manager call, 21
  // (tarvFILE_NOT_FOUND) for a name the disk does not hold, 10
  // (tarvEXT_CAT_CORRUPT) for a damaged entry, 45 (tarvCORRUPT_ARG_DATA)
  // for a name (a key) of more than the index's 1000 bytes. A name is its
  // bytes up to the NUL.

  // A new file store, temporary or an insert file, entered under name. A
  // name held already keeps its store: the new one is left to the
  // transaction and 3 returned.
  int createFile(const char* name, stid_t& stid, bool temporary, bool unused) const;
  // A new index for values of type, entered under name: for a spatial type
  // a 2-dimensional R-tree, else a B+-tree of the type's key (keys may
  // repeat). A type without a key is its data-type error number, nothing
  // made.
  int createIndex(const char* name, const AdtInfo::AttrType& type, stid_t& stid) const;
  // Destroys the named store (a file; with isIndex a B+-tree, or an R-tree
  // when isMultiDimensional too) and removes its name. A name the disk does
  // not hold is success, and records nothing.
  int removeFile(const char* name, bool isIndex, bool isMultiDimensional) const;
  // The store named name. 21 names the name in its text.
  int fnameToFid(const char* name, stid_t& stid) const;
  // The name's entry: 0 with found and stid (a missing name records
  // nothing), or 3 / 10 / 45 recorded.
  int find(const char* name, bool& found, stid_t& stid) const;
  // The name under which the disk's name index holds store, the relation
  // (or large-value store) it belongs to: 0 with name, 21 for a store that
  // no name stands for (the index itself, an operator's temporary store),
  // 10 for a damaged entry, 3.
  int nameOfStore(const stid_t& store, std::string& name) const;
  // Destroys the file store name stands for and binds name to stid.
  int changeFidForFname(const char* name, const stid_t& stid) const;
  // One entry into the name index: key, and value the store id's 8 bytes.
  // The caller tells noteStoreChange of the name.
  int createAssoc(const cvec_t& key, const cvec_t& value) const;
  // The calling thread's transaction makes, writes, renames or removes the
  // store of name (a full name, "database.relation..."). Unless the
  // relation is temporary, which a crash takes with its session, the
  // branch must vote to commit and force its log at the prepare; a branch
  // that changed only temporary relations' stores votes read-only (its
  // start forced that, opthread_t::join_xct).
  static void noteStoreChange(const char* name);

  // ---- identifiers
  // An empty object id (null local part) gives the null record id;
  // otherwise volume, store, page and slot are copied.
  void oid2rid(const TV_Oid& oid, rid_t& rid) const;
  // The null record id gives the empty local part; either way the object
  // id names this node (its low 16 bits) and this disk. Fillers stay.
  void rid2oid(const rid_t& rid, TV_Oid& oid) const;
  // An empty file id (null local part) gives the null store id.
  void fid2stid(const TV_Fid& fid, stid_t& stid) const;
  // The null store id gives the empty file id (node and disk 0xFFFF too);
  // any other names this node and this disk.
  void stid2fid(const stid_t& stid, TV_Fid& fid) const;
  // The id's node is this data server's (its disk and volume aside).
  bool fidLocal(const TV_Fid& fid) const;
  bool oidLocal(const TV_Oid& oid) const;
  // The id is this data server's to act on: its node is this node, its disk
  // one of the node's disks and its volume that disk's volume. A record or
  // store named by any other id is refused by the caller.
  bool isLocal(const TV_Fid& fid) const;
  bool isLocal(const TV_Oid& oid) const { return isLocal(oid.file); }

  uint32_t node() const { return _node; }
  uint16_t disk() const { return _disk; }
  vid_t volume() const { return _vol; }
  const stid_t& rootIndex() const { return _root; }

 private:
  LocalOps() = default;
  // The key of name: 0, or 45 recorded for a name beyond the index's keys.
  static int keyOf(const char* name, cvec_t& key);

  const local_t* _server = nullptr;
  uint32_t _node = 0;
  uint16_t _disk = 0;
  vid_t _vol;
  stid_t _root;
};
