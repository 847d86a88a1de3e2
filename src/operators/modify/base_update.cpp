// BaseUpdate: the shared placement and split of the operators that change a
// stored relation, their attribute block, and the removal of one tuple
// through the catalog's own deletion steps.
#include "modify/base_update.h"

#include <algorithm>

#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tv_oid.h"
#include "valise.h"

// Places a change on the relation's disks, carries the relation and its attributes to them in a
// message, and does the locking and deleting there. On the coordinator packHead and packAttrBlock
// write names and attribute records into a Valise; on a data server relationHere and
// unpackAttrBlock read them in the same order and turn each name into a store id of the local
// disk. Both sides must change together, since an item read out of turn shifts all that follow.
// Deletion is handed to the dml steps.
int BaseUpdate::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = setPlacementUsingRelation(p, outputName)) return called(e, __LINE__);
  return 0;
}

int BaseUpdate::placeOnObjectDisk(const TV_Oid& id, Placement& p) const {
  if (threadCatalog() == nullptr) {
    if (int e = p.initOneClusterDisk(id.getNode(), id.getDisk())) return called(e, __LINE__);
    return 0;
  }
  // The relation's whole placement is built apart from p, as the set the one disk is checked
  // against; p receives just that disk.
  Placement relation;
  if (int e = setPlacementUsingRelation(relation, outputName)) return called(e, __LINE__);
  if (int e = p.initOneDiskOf(id.getNode(), id.getDisk(), relation, outputName.data))
    return called(e, __LINE__);
  return 0;
}

int BaseUpdate::determineOutputSplit() {
  naturalSplit.code = tarv_op_t::IN_PLACE;
  return 0;
}

void BaseUpdate::packHead(Valise& v) {
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  // The data server takes the opcode off first; relationHere then expects the database and the
  // relation in this order.
  v.packAnInt(myOpCode());
  v.packAString(threadCatalog()->name());
  v.packAString(outputName);
}

int BaseUpdate::relationHere(Valise& v, char_array_t& db, StoreName& full, stid_t& store) {
  char_array_t relation;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  if (int e = unpackName(v, relation)) return called(e, __LINE__);
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  if (int e = LocalOps::mine().fnameToFid(full.text, store)) return called(e, __LINE__);
  return 0;
}

int BaseUpdate::lockForChange(const stid_t& file, int n, const stid_t* indexes) {
  std::vector<stid_t> stores;
  for (int i = 0; i < n; ++i)
    if (indexes[i] != stid_t::null) stores.push_back(indexes[i]);
  // By volume, then store number: (2,5), (1,9), (2,5) becomes (1,9), (2,5), (2,5), and the file
  // goes last whatever its id.
  std::sort(stores.begin(), stores.end(), [](const stid_t& a, const stid_t& b) {
    const auto va = static_cast<uint16_t>(a.vol), vb = static_cast<uint16_t>(b.vol);
    return va != vb ? va < vb : a.store < b.store;
  });
  // Drops equal neighbours, which is enough because the list is sorted.
  stores.erase(std::unique(stores.begin(), stores.end()), stores.end());
  if (file != stid_t::null) stores.push_back(file);
  for (const stid_t& s : stores) {
    // Locks taken before a failure are not released here; they stay with the transaction.
    if (w_rc_t rc = os_m::lock(lockid_t(s), UD, t_long, WAIT_SPECIFIED_BY_XCT); rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  return 0;
}

int BaseUpdate::deleteIdxAssocs(int n, const AttrRec* attrs, const stid_t* indexes, const Tuple& t,
                                const rid_t& rid) {
  // The dml:: qualifier is needed: the bare name would find this member and recurse.
  if (int e = dml::deleteIdxAssocs(n, attrs, indexes, t, rid)) return called(e, __LINE__);
  return 0;
}

int BaseUpdate::deleteTuple(int n, const AttrRec* attrs, const stid_t* indexes, const Tuple& t,
                            const rid_t& rid, bool dropLarge) {
  if (int e = dml::deleteTuple(n, attrs, indexes, t, rid, dropLarge)) return called(e, __LINE__);
  return 0;
}

int BaseUpdate::packAttrBlock(Valise& v, const char_array_t& relation, const ExtentRec& rel) {
  std::vector<AttrRec> attrs;
  if (int e = attributesOf(relation, rel, attrs)) return called(e, __LINE__);
  v.packAnInt(rel.attrCnt);
  for (const AttrRec& a : attrs) {
    a.pack(v);
    // No flag is packed for the name, as the reader decides by the idx.type inside the record just
    // written. Three attributes with the second indexed give: 3, record, record, name, record.
    if (a.idx.type != IndexRec::NoIndex) v.packAString(a.idx.name);
  }
  return 0;
}

int BaseUpdate::attributesOf(const char_array_t& relation, const ExtentRec& rel,
                             std::vector<AttrRec>& attrs) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  attrs.clear();
  AttributeIterator it(cat, relation);
  // The loop ends on whatever is not 1, be it the end or a failure; it.error() below tells them
  // apart.
  for (AttrRec a; it.Iter(a) == 1;) attrs.push_back(a);
  if (int e = it.error()) return called(e, __LINE__);
  // packAttrBlock writes rel.attrCnt as the count but the listed records after it, so a mismatch
  // let through would misalign the message for its reader.
  if (attrs.size() != static_cast<size_t>(rel.attrCnt)) {
    IntError(tarvEXT_CAT_CORRUPT) << "the relation " << relation.data << " counts " << rel.attrCnt
                                  << " attributes and lists " << attrs.size() << " "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_CAT_CORRUPT;
  }
  return 0;
}

int BaseUpdate::unpackAttrBlock(Valise& v, const char* db, AttrBlock& block) {
  int32_t n = 0;
  v.unpackAnInt(n);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Every attribute takes more than a word of the message.
  if (n < 0 || static_cast<uint32_t>(n) > v.remaining() / 4) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "an attribute count beyond the message " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  // n sizes these vectors once it has been checked against the message: with 40 bytes remaining,
  // 11 is refused and 10 passes. The indexes start null, so an attribute skipped below keeps null,
  // which lockForChange leaves out.
  block.attrs.assign(static_cast<size_t>(n), AttrRec());
  block.indexes.assign(static_cast<size_t>(n), stid_t::null);
  for (size_t i = 0; i < block.attrs.size(); ++i) {
    // A failure midway leaves the block partly filled, to be used after a return of 0 alone.
    if (int e = block.attrs[i].unpack(v)) return called(e, __LINE__);
    if (block.attrs[i].idx.type == IndexRec::NoIndex) continue;
    if (int e = unpackIndexStore(v, db, block.indexes[i])) return called(e, __LINE__);
  }
  return 0;
}

// Takes one string off v, so the call must come exactly where an index's name was packed. When the
// name cannot be read or joined, store keeps the caller's value, null in unpackAttrBlock.
int BaseUpdate::unpackIndexStore(Valise& v, const char* db, stid_t& store) {
  char_array_t index;
  if (int e = unpackName(v, index)) return called(e, __LINE__);
  StoreName full;
  if (int e = storeName(db, index, full)) return called(e, __LINE__);
  if (int e = LocalOps::mine().fnameToFid(full.text, store)) return called(e, __LINE__);
  return 0;
}
