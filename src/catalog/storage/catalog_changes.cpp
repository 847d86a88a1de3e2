// Catalog row changes: a record inserted as a row with its index entries,
// rows updated or removed by predicate text, and the records an index finds
// removed. Each runs an operator's working step in the calling thread.
#include <memory>
#include <string>
#include <vector>

#include "caches/catalog_array.h"
#include "caches/catalog_cache.h"
#include "error.h"
#include "file_in_stream.h"
#include "interface/sm.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "storage/catalog_ops.h"
#include "storage/catalog_scan.h"
#include "storage/catalog_scan_internal.h"
#include "storage/dml_steps.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "value_array.h"
#include "vec_t.h"

namespace {


// The processor of a predicate-driven change: the predicate read from text
// over the record's relation as "$1", and the projection list given.
int readPredicate(std::istream& text, ExtentRec& rel, std::unique_ptr<PredTreeNode>& pred) {
  // A catalog change names a single relation, so the second relation slot is filled with a blank
  // record.
  ExtentRec none;
  pred = std::make_unique<PredTreeNode>();
  // The failure is traced here, which is why update and remove pass this function's error on as it
  // is.
  if (int e = pred->read(text, rel, none)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

}  // namespace

int CatalogOps::insert(BaseCatalogInfo& record, const char* database) {
  // Held until return, so the change object spans the insert on the success path and on the error
  // returns alike.
  const CatalogRowsChange change;
  std::vector<AttrRec> attrs;
  std::vector<stid_t> stores;
  // attrs and stores come from the catalog's own description of the relation. The record supplies
  // the values, and the two are checked against each other before a row is written.
  if (int e = fillAttrInfo(attrs, stores, record, database))
    return traceError(e, __FILE__, __LINE__);
  stid_t file;
  const std::string name = CatalogOps::fileName(database, record.relname());
  if (int e = fnameToFid(name.c_str(), file)) return traceError(e, __FILE__, __LINE__);
  AdtPtrArray values;
  if (int e = record.setAdtPtrs(values)) return traceError(e, __FILE__, __LINE__);
  const int n = record.numattr();
  // The loop below and the insert index attrs and raw by the same n, so both counts must equal it.
  // A relation with 9 attributes in the catalog and 8 in its record is refused here, before
  // anything is written.
  if (static_cast<int>(attrs.size()) != n || values.size() != n) {
    IntError(tarvFAILURE) << record.relname() << " has " << attrs.size()
                          << " attributes in the catalog and " << n << " in its record "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  dml::Insert op;
  std::vector<baseAdt*> raw(static_cast<size_t>(n));
  // Copies pointers, not values: record and values must stay alive until execute has returned.
  for (int i = 0; i < n; ++i) raw[static_cast<size_t>(i)] = values[static_cast<unsigned>(i)];
  if (int e =
          op.execute(file, n, attrs.data(), stores.data(), raw.data(), record.fixedLen(), nullptr))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatalogOps::update(BaseCatalogInfo& record, const char* database, std::istream& predicate,
                       std::istream& assignments) {
  ExtentRec rel;
  // The relation's record is needed first, because the predicate and the assignments are both read
  // against it.
  if (int e = TgetExtentRec(record.relname(), rel)) return traceError(e, __FILE__, __LINE__);
  std::unique_ptr<PredTreeNode> pred;
  if (int e = readPredicate(predicate, rel, pred)) return e;
  ExtentRec none;
  // A null result is how the reader reports failure, so it has to be tested before targets is
  // dereferenced below.
  std::unique_ptr<ProjList> targets(ProjList::createProjList(assignments, rel, none));
  if (targets == nullptr) {
    // The reader recorded why; its number is the thread's last internal
    // error, which this reports as a failed read of the text.
    IntError(tarvBAD_PARAMS) << "the assignments of an update of " << record.relname()
                             << " do not read " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  // The last argument picks the operator in changeRows: true runs dml::Update with these targets,
  // false runs dml::Delete.
  if (int e = changeRows(record, database, rel, pred, *targets, true))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatalogOps::remove(BaseCatalogInfo& record, const char* database, std::istream& predicate) {
  ExtentRec rel;
  if (int e = TgetExtentRec(record.relname(), rel)) return traceError(e, __FILE__, __LINE__);
  std::unique_ptr<PredTreeNode> pred;
  if (int e = readPredicate(predicate, rel, pred)) return e;
  // A delete has no assignments to read, yet changeRows sets up its processor with a projection
  // list, so one is built from the relation's name.
  ProjList all;
  if (int e = all.initialize(record.relname())) return traceError(e, __FILE__, __LINE__);
  if (int e = changeRows(record, database, rel, pred, all, false))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatalogOps::changeRows(BaseCatalogInfo& record, const char* database, ExtentRec& rel,
                           std::unique_ptr<PredTreeNode>& pred, const ProjList& proj,
                           bool isUpdate) {
  const CatalogRowsChange change;
  ExtentRec none;
  TupleProcessor processor;
  // The processor is set up in two steps: first the projection with a blank predicate, then the
  // predicate that was read.
  if (int e = processor.init(PredTreeNode(), proj, rel, none))
    return traceError(e, __FILE__, __LINE__);
  // release() gives up ownership, so the caller's pred is null from here on and must not be used
  // again. Had the first init failed, pred would still own the tree.
  if (int e = processor.init(pred.release())) return traceError(e, __FILE__, __LINE__);
  InputStream* raw = nullptr;
  if (int e = setInStream(raw, record.relname(), database))
    return traceError(e, __FILE__, __LINE__);
  // The raw pointer is wrapped at once so that the later error returns also free the stream.
  std::unique_ptr<InputStream> in(raw);
  // The cast is unchecked. It relies on setInStream giving a FileInputStream for a stored
  // relation, the type both operators take.
  auto& file = static_cast<FileInputStream&>(*in);
  std::vector<AttrRec> attrs;
  std::vector<stid_t> stores;
  if (int e = fillAttrInfo(attrs, stores, record, database))
    return traceError(e, __FILE__, __LINE__);
  const int n = static_cast<int>(attrs.size());
  if (isUpdate) {
    dml::Update op;
    // The operator's error is returned untraced; update and remove add the trace.
    return op.update(file, n, attrs.data(), stores.data(), record.fixedLen(), processor);
  }
  dml::Delete op;
  // The operator requires a statistics object, but its figures are dropped here.
  Statistics stats;
  return op.execute(file, n, attrs.data(), stores.data(), processor, stats);
}

// Resolves the index name within the session's database to a store id and locks value there. No
// row is changed, so no CatalogRowsChange is made.
int CatalogOps::lockIndexValue(const char* indexName, const baseAdt& value) {
  // Must come before the name is built, since that reads the database name through _session.
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  const std::string name = CatalogOps::fileName(_session->name(), indexName);
  stid_t index;
  if (int e = fnameToFid(name.c_str(), index)) return traceError(e, __FILE__, __LINE__);
  if (int e = dml::lockValue(index, value)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

namespace {

// The record ids of the rows of type's relation that index finds for op and
// value (a prefix key checked against the row's whole value), all collected
// before the caller changes any; the lookup's quark stays open for the
// caller to close.
int foundRows(const stid_t& index, BaseCatalogInfo& type, int attribute, AdtInfo::Operators op,
              const baseAdt& value, catalog_scan::Lookup& lookup, std::vector<rid_t>& rids) {
  // Grown in steps of 20 as ids arrive.
  rids.reserve(20);
  // The caller owns lookup because its quark has to outlive this function; only the stream is
  // closed here.
  if (int e = lookup.open(index, type, attribute, op, value))
    return traceError(e, __FILE__, __LINE__);
  for (;;) {
    rid_t rid;
    bool eof = false;
    if (int e = lookup.stream.getNextRid(&rid, eof)) return traceError(e, __FILE__, __LINE__);
    if (eof) break;
    if (lookup.needsRow()) {
      // The key is a prefix: the row itself says whether it matches.
      Tuple t;
      if (int e = lookup.stream.getTuple(rid, t, 0)) return traceError(e, __FILE__, __LINE__);
      bool yes = true;
      // The result is kept in e rather than tested at once: the row has to be unpinned whether the
      // match succeeded, failed or said no.
      const int e = lookup.matches(t, yes);
      lookup.stream.oidUnpin();
      if (e) return traceError(e, __FILE__, __LINE__);
      // Two different values can share one prefix key, so the index may offer a row whose whole
      // value does not satisfy op. Its id is left out.
      if (!yes) continue;
    }
    // With 20 ids held and room for 20, the next id first asks for room for 40.
    if (rids.size() == rids.capacity()) rids.reserve(rids.capacity() + 20);
    rids.push_back(rid);
  }
  // The scan ends before the caller touches a row, so deletions cannot disturb a cursor that is
  // still moving through the index.
  lookup.stream.close();
  return 0;
}

}  // namespace

int CatalogOps::IndexRemove(const char* indexName, BaseCatalogArray& array, int attribute,
                            AdtInfo::Operators op, const baseAdt& value) {
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  const char* db = _session->name();
  const std::string name = CatalogOps::fileName(db, indexName);
  stid_t index;
  if (int e = fnameToFid(name.c_str(), index)) return traceError(e, __FILE__, __LINE__);
  array.flush();
  // array serves for its record type; the rows found are not put into it.
  BaseCatalogInfo& type = *array.GetType();
  std::vector<AttrRec> attrs;
  std::vector<stid_t> stores;
  if (int e = fillAttrInfo(attrs, stores, type, db)) return traceError(e, __FILE__, __LINE__);
  std::vector<rid_t> rids;
  catalog_scan::Lookup lookup;
  // foundRows has already traced its error.
  if (int e = foundRows(index, type, attribute, op, value, lookup, rids)) return e;
  // No row found is no change: the kept catalog rows of the sessions hold.
  if (rids.empty()) return lookup.quark.close();
  // Made only once there is a row to delete, unlike in IndexReplace, where each successful path
  // writes.
  const CatalogRowsChange change;
  dml::DeleteRid del;
  Statistics stats;
  for (rid_t& rid : rids) {
    // attrs and stores go along so that the row's index entries can be removed with it. The first
    // failure ends the loop, and nothing here puts back rows already deleted.
    if (int e =
            del.execute(rid, static_cast<int>(attrs.size()), attrs.data(), stores.data(), stats))
      return traceError(e, __FILE__, __LINE__);
  }
  // The quark is closed after the last deletion, and its result becomes the method's.
  return lookup.quark.close();
}

int CatalogOps::IndexRewriteColumns(const char* indexName, BaseCatalogArray& array, int attribute,
                                    AdtInfo::Operators op, const baseAdt& value,
                                    BaseCatalogInfo& record, const ColumnValue* columns, int count,
                                    bool& rewritten) {
  // Set first because several paths return 0 without writing. A caller must test rewritten as well
  // as the return value: 0 with false means the shortcut did not apply.
  rewritten = false;
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  const char* db = _session->name();
  // attrs is a pointer set by catalogAttrs, which also gets fresh to fill; fresh is declared here
  // so that it outlives the uses of attrs below.
  std::vector<AttrRec> fresh;
  const std::vector<AttrRec>* attrs = nullptr;
  if (int e = catalogAttrs(record, db, attrs, fresh)) return traceError(e, __FILE__, __LINE__);
  // Only fixed-width columns of no index keep the row's length and every
  // index entry as they are.
  for (int c = 0; c < count; ++c) {
    const int k = columns[c].column;
    // A column number outside the relation counts as "not applicable", not as an error.
    if (k < 0 || k >= static_cast<int>(attrs->size())) return 0;
    const AttrRec& a = (*attrs)[static_cast<size_t>(k)];
    // A length of -1 marks a variable-length column. The base types must agree too: an INT value
    // for a SMALLINT column returns here, before the index is opened.
    if (a.length == -1 || a.idx.type != IndexRec::NoIndex ||
        a.type.baseType() != columns[c].value->myType().baseType())
      return 0;
  }
  const std::string name = CatalogOps::fileName(db, indexName);
  stid_t index;
  if (int e = fnameToFid(name.c_str(), index)) return traceError(e, __FILE__, __LINE__);
  array.flush();
  std::vector<rid_t> rids;
  catalog_scan::Lookup lookup;
  if (int e = foundRows(index, *array.GetType(), attribute, op, value, lookup, rids)) return e;
  // With no row or with several, the method leaves rewritten false and changes nothing.
  if (rids.size() != 1) return lookup.quark.close();
  Tuple before;
  if (int e = dml::readRecord(rids[0], before)) return e;
  // The new values go into a copy, so before keeps the stored bytes for the comparison below.
  Tuple after(before);
  for (int c = 0; c < count; ++c) {
    const AttrRec& a = (*attrs)[static_cast<size_t>(columns[c].column)];
    if (int e = after.setAttribute(a, columns[c].value)) return traceError(e, __FILE__, __LINE__);
  }
  // A row stored in another layout (a column that takes no room while
  // null) is left to the whole rewrite.
  if (after.length() != before.length()) return lookup.quark.close();
  // Only the bytes that differ are written (and logged).
  const unsigned char* was = before.body();
  const unsigned char* now = after.body();
  // The bounds close in on one span, hi exclusive. In a 40-byte row where bytes 12 and 15 differ,
  // lo stops at 12 and hi at 16, so 4 bytes are written at offset 12, equal bytes between them
  // included. For identical rows lo reaches 40 and the span is empty.
  uint32_t lo = 0, hi = after.length();
  while (lo < hi && was[lo] == now[lo]) ++lo;
  while (hi > lo && was[hi - 1] == now[hi - 1]) --hi;
  // An empty span needs no write and no CatalogRowsChange, yet still counts as rewritten, since
  // the row already holds the values.
  if (lo < hi) {
    const CatalogRowsChange change;
    // Writes the record directly, without touching an index; this holds because indexed columns
    // were turned away above.
    w_rc_t rc = os_m::update_rec(rids[0], lo, vec_t(now + lo, hi - lo));
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  // Set before the quark is closed, so an error from the close can come back with rewritten true.
  rewritten = true;
  return lookup.quark.close();
}

// Leaves one row holding record in place of those the index finds. Exactly one match is replaced
// under its record id; otherwise the matches are deleted and the record inserted once, so no match
// means a plain insert and three matches mean three deletions and one insert. The array's type and
// record must belong to the same relation, because the ids found through one are changed with the
// attributes and stores of the other.
int CatalogOps::IndexReplace(const char* indexName, BaseCatalogArray& array, int attribute,
                             AdtInfo::Operators op, const baseAdt& value, BaseCatalogInfo& record) {
  const CatalogRowsChange change;
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  const char* db = _session->name();
  const std::string name = CatalogOps::fileName(db, indexName);
  stid_t index;
  if (int e = fnameToFid(name.c_str(), index)) return traceError(e, __FILE__, __LINE__);
  array.flush();
  std::vector<AttrRec> attrs;
  std::vector<stid_t> stores;
  if (int e = fillAttrInfo(attrs, stores, record, db)) return traceError(e, __FILE__, __LINE__);
  const int n = static_cast<int>(attrs.size());
  stid_t file;
  const std::string relation = CatalogOps::fileName(db, record.relname());
  if (int e = fnameToFid(relation.c_str(), file)) return traceError(e, __FILE__, __LINE__);
  AdtPtrArray values;
  if (int e = record.setAdtPtrs(values)) return traceError(e, __FILE__, __LINE__);
  if (values.size() != n) {
    IntError(tarvFAILURE) << record.relname() << " has " << n << " attributes in the catalog and "
                          << values.size() << " in its record " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  std::vector<baseAdt*> raw(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) raw[static_cast<size_t>(i)] = values[static_cast<unsigned>(i)];
  Tuple after;
  // The new row is built before the lookup, so a record that cannot be turned into a tuple fails
  // while the old rows are untouched.
  if (int e = after.buildTupleData(n, attrs.data(), raw.data(),
                                   static_cast<uint32_t>(record.fixedLen()), true))
    return traceError(e, __FILE__, __LINE__);
  std::vector<rid_t> rids;
  catalog_scan::Lookup lookup;
  if (int e = foundRows(index, *array.GetType(), attribute, op, value, lookup, rids)) return e;
  if (rids.size() == 1) {
    Tuple before;
    // replaceRecord takes both the old and the new row, so the stored one is read first.
    if (int e = dml::readRecord(rids[0], before)) return e;
    if (int e = dml::replaceRecord(rids[0], before, after, file, n, attrs.data(), stores.data()))
      return traceError(e, __FILE__, __LINE__);
    return lookup.quark.close();
  }
  dml::DeleteRid del;
  Statistics stats;
  for (rid_t& rid : rids) {
    if (int e = del.execute(rid, n, attrs.data(), stores.data(), stats))
      return traceError(e, __FILE__, __LINE__);
  }
  // Inserting comes after the deletions, so the old rows' index entries are gone before the new
  // row's are added.
  if (int e = insertTuple(file, n, attrs.data(), stores.data(), after))
    return traceError(e, __FILE__, __LINE__);
  return lookup.quark.close();
}
