// The shared parts of the update operators' messages, and the object-id
// check they make before a record is read.
#include "modify/update_messages.h"

#include <cstring>

#include "access/store.h"
#include "adt_error.h"
#include "adt_info.h"
#include "aptree.h"
#include "client_desc.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "valise.h"

namespace {

// Records the error with the offending number and returns its code, so that a caller can refuse in
// a single return statement. line is the caller's, which makes the report point at the check that
// failed.
int refused(const char* what, int32_t n, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << what << " " << n << " " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

}  // namespace

// Everything that can fail here comes before the first write to v. rel and proc are filled for the
// caller, which packs them after the head in the order its own message needs.
int update_msg::packHead(RealOperator& op, Valise& v, const char_array_t& relation,
                         const PredTreeNode& pred, const ProjList& assignments, ExtentRec& rel,
                         TupleProcessor& proc) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int e = cat->getExtentRec(relation, rel)) return called(e, __LINE__);
  if (int e = proc.init(pred, assignments, rel, nullExtRec)) return called(e, __LINE__);
  Valise block;
  if (int e = BaseUpdate::packAttrBlock(block, relation, rel)) return called(e, __LINE__);
  // An operator may have no statistics entry; the message is packed all the same.
  if (stats_entry_t* s = op.statsEntry()) {
    s->opcode = op.myOpCode();
    (void)s->setName(relation);  // names of operators fit
  }
  v.packAnInt(op.myOpCode());
  v.packAString(cat->name());
  v.packAString(relation);
  return 0;
}

// The order written here, processor, fixed length, attribute block, is the one unpackScanHead
// reads; the two must change together. The opcode is already consumed when unpackScanHead starts.
int update_msg::packScanHead(RealOperator& op, Valise& v, const char_array_t& relation,
                             const PredTreeNode& pred, bool copyLarge) {
  ExtentRec rel;
  TupleProcessor proc;
  ProjList stored;
  if (copyLarge)
    if (int e = storedAssignments(op.projection, relation, stored)) return called(e, __LINE__);
  // With copyLarge the processor is built from the converted copy, and op.projection itself stays
  // as it was given.
  if (int e = packHead(op, v, relation, pred, copyLarge ? stored : op.projection, rel, proc))
    return called(e, __LINE__);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  v.packAnInt(rel.fixedObjLen);
  if (int e = BaseUpdate::packAttrBlock(v, relation, rel)) return called(e, __LINE__);
  return 0;
}

// Unlike the head by predicate, the fixed length and the block come before the processor:
// unpackValues needs the block to know the type of each explicit value.
int update_msg::packRidHead(RealOperator& op, Valise& v, const char_array_t& relation,
                            bool copyLarge) {
  ExtentRec rel;
  TupleProcessor proc;
  ProjList stored;
  if (copyLarge)
    if (int e = storedAssignments(op.projection, relation, stored)) return called(e, __LINE__);
  if (int e =
          packHead(op, v, relation, PredTreeNode(), copyLarge ? stored : op.projection, rel, proc))
    return called(e, __LINE__);
  v.packAnInt(rel.fixedObjLen);
  if (int e = BaseUpdate::packAttrBlock(v, relation, rel)) return called(e, __LINE__);
  // Value flag 0 tells unpackValues that a processor follows and not a list of explicit values.
  v.packABool(false);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

// Expects v to stand just past the opcode. The database name is read first because both the
// relation's full store name and the attribute block are resolved with it.
int update_msg::unpackScanHead(Valise& v, Head& head, TupleProcessor& processor) {
  if (int e = RealOperator::unpackName(v, head.db)) return called(e, __LINE__);
  if (int e = storeHere(v, head.db, head.full, head.store)) return called(e, __LINE__);
  if (int e = processor.unpack(v)) return called(e, __LINE__);
  if (int e = unpackFixedLength(v, head.fixed)) return called(e, __LINE__);
  if (int e = BaseUpdate::unpackAttrBlock(v, head.db, head.block)) return called(e, __LINE__);
  return 0;
}

// Ends with the values, since unpackValues checks positions and picks types against the block read
// just before.
int update_msg::unpackRidHead(Valise& v, Head& head, Values& values) {
  if (int e = RealOperator::unpackName(v, head.db)) return called(e, __LINE__);
  if (int e = storeHere(v, head.db, head.full, head.store)) return called(e, __LINE__);
  if (int e = unpackFixedLength(v, head.fixed)) return called(e, __LINE__);
  if (int e = BaseUpdate::unpackAttrBlock(v, head.db, head.block)) return called(e, __LINE__);
  if (int e = unpackValues(v, head.block, values)) return called(e, __LINE__);
  return 0;
}

// Works in two passes: first a deep copy of the list, then, for a permanent relation, the
// conversion of each large attribute's value. The list given is not changed, and for a temporary
// relation the plain copy is the result.
int update_msg::storedAssignments(const ProjList& given, const char_array_t& relation,
                                  ProjList& out) {
  out.purge();
  out.initialize(given.count() > 0 ? given.count() : -1);
  for (int i = 0; i < given.count(); ++i) {
    const ProjList::ProjListElem& e = given.elem(i);
    // The names fit: they came from a list of the same fields.
    (void)out.put(e.name, e.expr != nullptr ? e.expr->clone() : nullptr, e.storeName);
    if (e.ptree != nullptr)
      out.elem(i).ptree =
          new Aptree_t(e.ptree->func != nullptr ? e.ptree->func->copy_tree(*e.ptree) : Aptree_t());
  }
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  bool temporary = false;
  if (int e = cat->isTempExtent(relation, temporary)) return called(e, __LINE__);
  if (temporary) return 0;
  // The partition record and the trees are fetched at the first large attribute and then reused: a
  // list without large attributes costs neither, and one with three reads the partitions once.
  PartRec parts;
  bool partsRead = false, treesMade = false, converted = false;
  for (int i = 0; i < out.count(); ++i) {
    ProjList::ProjListElem& e = out.elem(i);
    AttrRec a;
    if (int r = cat->getAttrRec(relation, e.name, a)) return called(r, __LINE__);
    if (!tarvAdtInfo.isLarge(a.type)) continue;
    if (!partsRead) {
      if (int r = cat->getPartitionInfo(relation, parts)) return called(r, __LINE__);
      partsRead = true;
    }
    // The conversion takes a tree: an element given as an expression gets
    // its tree from it first.
    if (e.ptree == nullptr && !treesMade) {
      if (int r = out.PtreePredInterconvert(relation, "")) return called(r, __LINE__);
      treesMade = true;
    }
    // value takes over what the node holds. The node is emptied before it is deleted, so that the
    // deletion cannot take the subtrees value still refers to.
    Aptree_t value = *e.ptree;
    *e.ptree = Aptree_t();
    delete e.ptree;
    e.ptree = nullptr;
    if (int r = BaseStore::largeConversion(relation, a, parts, false, value, e.ptree))
      return called(r, __LINE__);
    // Its expression is made again from the new tree.
    delete e.expr;
    // Cleared so that the closing interconversion builds the expression from the converted tree
    // and the old one is not used again.
    e.expr = nullptr;
    converted = true;
  }
  // One call after the loop serves all converted elements; without a conversion the copied
  // expressions are still right and stay.
  if (converted)
    if (int r = out.PtreePredInterconvert(relation, "")) return called(r, __LINE__);
  return 0;
}

// Assignments are matched to positions by attribute name, because the processor's list need not
// follow the order of positions. own[i] stays false when no assignment matches or when its value
// is not a large copy or a coerced one, and the old value's records are then kept.
void update_msg::ownRecords(const TupleProcessor& p, int k, const int* positions,
                            const AttrRec* attrs, bool* own) {
  for (int i = 0; i < k; ++i) {
    own[i] = false;
    for (uint32_t x = 0; x < p.numProj(); ++x) {
      const PredExpr& e = p.projExprs()[x];
      if (std::strcmp(e.attrName(), attrs[positions[i]].name) != 0) continue;
      const PredFuncEntry* f = e.isFunction() ? e.getFuncPtr() : nullptr;
      own[i] = f != nullptr && (f->getFuncId() == AdtInfo::_large_copy ||
                                f->getFuncId() == AdtInfo::_coerce_large_copy);
    }
  }
}

// The name in the message is relative to the database; the full name made from both is what the
// lookup on this disk takes, and it is handed back for later use.
int update_msg::storeHere(Valise& v, const char_array_t& db, StoreName& full, stid_t& store) {
  char_array_t name;
  if (int e = RealOperator::unpackName(v, name)) return called(e, __LINE__);
  if (int e = storeName(db, name, full)) return called(e, __LINE__);
  if (int e = LocalOps::mine().fnameToFid(full.text, store)) return called(e, __LINE__);
  return 0;
}

int update_msg::unpackFixedLength(Valise& v, int32_t& fixed) {
  v.unpackAnInt(fixed);
  // The message's error is tested before the number, which means nothing if the read failed.
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (fixed < 0) return refused("a fixed tuple length of", fixed, __LINE__);
  return 0;
}

int update_msg::unpackValues(Valise& v, const AttrBlock& block, Values& out) {
  v.unpackABool(out.explicitValues);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (!out.explicitValues) {
    if (int e = out.processor.unpack(v)) return called(e, __LINE__);
    return 0;
  }
  int32_t k = 0;
  v.unpackAnInt(k);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Each pair takes two words of the message at least.
  if (k < 1 || static_cast<uint32_t>(k) > v.remaining() / 8)
    return refused("a value count of", k, __LINE__);
  // The count was checked against the bytes left, at 8 for each pair: with 40 left, at most 5
  // pairs are accepted. A large false count is thus refused before anything is made for it.
  for (int32_t i = 0; i < k; ++i) {
    int32_t at = -1;
    v.unpackAnInt(at);
    const void* bytes = nullptr;
    uint32_t length = 0;
    v.unpackAPointer(bytes, length);
    if (v.error() != 0) return called(v.error(), __LINE__);
    // Comparing with the last accepted position is enough to keep the list distinct and ascending:
    // after 0 and 2, another 2 or a 1 is refused.
    if (at < 0 || at >= block.count() || (!out.positions.empty() && at <= out.positions.back()))
      return refused("an explicit value for attribute", at, __LINE__);
    baseAdt* made = nullptr;
    const int got = tarvAdtInfo.getInstance(block.attrs[static_cast<size_t>(at)].type, made);
    // Handed to owned before the result is tested, so the instance is freed on the error paths
    // too.
    out.owned.emplace_back(made);
    if (got != 0) {
      ADTError(got) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
      return got;
    }
    int len = static_cast<int>(length);
    if (int e = made->dbToMem(static_cast<const char*>(bytes), len, false)) {
      ADTError(e) << "In call  " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
    // values[i] belongs to attribute positions[i], and both grow only after the conversion
    // succeeded. The pointers are borrowed from owned and hold only as long as the Values object
    // does.
    out.values.push_back(made);
    out.positions.push_back(at);
  }
  return 0;
}

// The id is turned into a record id first, and then store, node and disk must all agree with this
// server. rid is filled before the checks, so a caller may use it only when 0 is returned.
int update_msg::localRecord(const TV_Oid& oid, const stid_t& store, const char* full, rid_t& rid) {
  const LocalOps here = LocalOps::mine();
  here.oid2rid(oid, rid);
  const int nodes = ClusterPort::current().numLocals();
  if (!(rid.stid() == store) || oid.getNode() >= nodes || !here.oidLocal(oid) ||
      oid.getDisk() != here.disk()) {
    IntError(tarvFILE_NOT_FOUND) << "object " << oid << " is no record of " << full
                                 << " on this disk " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  return 0;
}

int update_msg::readTuple(const rid_t& rid, Tuple& t) {
  FileInputStream in;
  Tuple view;
  if (int e = in.getTuple(rid, view, 0)) return called(e, __LINE__);
  // The view looks into the record the stream holds, so its bytes are loaded into t before the
  // unpin.
  t.load(view.body(), view.length());
  in.oidUnpin();
  return 0;
}

int update_msg::openStoredOutput(RealOperator& op, Valise& v, const char* full,
                                 std::unique_ptr<OutputStream>& out, tarv_op_t::file_type_t& type,
                                 bool& temporary) {
  // The description is read once ahead, so that a network output is
  // refused before any stream is opened toward consumers.
  Valise ahead(v.data() + v.offset(), v.remaining(), Valise::Source::received);
  // Reading from a second Valise over the remaining bytes leaves v's own offset alone, so
  // setOutStream below can read the same description again from its start.
  RealOperator::OutputDesc desc;
  if (int e = RealOperator::unpackOutputDesc(ahead, desc)) return called(e, __LINE__);
  if (desc.fileType != tarv_op_t::DISK_FILE) {
    IntError(tarvCORRUPT_ARG_DATA) << "a moving update whose output has file type " << desc.fileType
                                   << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  OutputStream* raw = nullptr;
  if (int e = op.setOutStream(v, temporary, type, raw, full, true)) return called(e, __LINE__);
  // The caller's pointer takes ownership only once the stream has been opened without an error.
  out.reset(raw);
  return 0;
}

// The new form is written before the old tuple is deleted: if the output fails, the old tuple and
// its index entries are still in the relation.
int update_msg::moveOut(OutputStream& out, const Tuple& fresh, int n, const AttrRec* attrs,
                        const stid_t* indexes, const Tuple& old, const rid_t& rid) {
  if (int e = out.putTuple(fresh)) return called(e, __LINE__);
  if (int e = BaseUpdate::deleteTuple(n, attrs, indexes, old, rid, false))
    return called(e, __LINE__);
  return 0;
}
