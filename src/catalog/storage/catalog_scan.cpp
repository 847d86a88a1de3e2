// Catalog scans and index lookups: the rows of a catalog relation selected
// by an attribute comparison, or found through a catalog index, into a
// catalog record array.
#include "storage/catalog_scan.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "caches/catalog_array.h"
#include "error.h"
#include "error_manager.h"
#include "file_in_stream.h"
#include "interface/sm.h"
#include "pred_tree.h"
#include "save_error.h"
#include "storage/catalog_ops.h"
#include "storage/catalog_scan_internal.h"
#include "string_adt.h"

int IndexedFileStreamUnpin::getNextTuple(Tuple& t, bool& eof) {
  if (int e = IndexedFileStream::getNextTuple(t, eof)) return traceError(e, __FILE__, __LINE__);
  // The tuple's bytes are in the stream's buffer: the pin is not needed.
  if (recordPin.pinned()) recordPin.unpin();
  return 0;
}

namespace {
// A failure passed on from this file: out of the code every lookup runs.
[[gnu::cold, gnu::noinline]] int traced(int e, int line) { return traceError(e, __FILE__, line); }
[[gnu::cold, gnu::noinline]] int notOpen(int line) {
  return saveError(tarvINDEX_NOT_OPEN, __FILE_NAME__, line);
}
}  // namespace

int IndexedFileStreamUnpin::getNextTupleInPlace(Tuple& t, bool& eof) {
  if (!isOpen) [[unlikely]]
    return notOpen(__LINE__);
  rid_t rid;
  if (int e = getNextRid(&rid, eof)) [[unlikely]]
    return traced(e, __LINE__);
  if (eof) return 0;
  currentRid = rid;
  if (int e = getTupleInPlace(currentRid, t)) [[unlikely]] {
    release();
    return traced(e, __LINE__);
  }
  return 0;
}

namespace catalog_scan {

int quarkFailed(w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

int comparison(PredTreeNode& node, BaseCatalogInfo& record, int attribute, AdtInfo::Operators op,
               const baseAdt* value) {
  if (attribute < 0 || attribute >= record.numattr() || value == nullptr ||
      record.schema() == nullptr) {
    IntError(tarvBAD_PARAMS) << "no attribute " << attribute << " of " << record.relname()
                             << " or no value to compare it with " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  std::unique_ptr<PredExpr> left(record.schema()[attribute].clone());
  auto right = std::make_unique<PredExpr>();
  // put keeps its own copy; the caller's value is never changed.
  if (int e = right->put(const_cast<baseAdt*>(value))) return traceError(e, __FILE__, __LINE__);
  if (int e = node.setPredicate(op, std::move(left), std::move(right)))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

bool prefixKey(const AdtInfo::AttrType& keyType, AdtInfo::Operators op, const baseAdt& value) {
  if (keyType.baseType() != AdtInfo::_StringAdt) return false;
  // An equality with a text shorter than the kept prefix can only meet keys
  // of whole values: a cut key is exactly as long as the prefix.
  // The value is mostly a text itself, which its type alone tells.
  const auto* text = &typeid(value) == &typeid(StringAdt) ? static_cast<const StringAdt*>(&value)
                                                          : dynamic_cast<const StringAdt*>(&value);
  return op != AdtInfo::_eq || text == nullptr ||
         text->GetLength() >= static_cast<uint32_t>(StringAdt::kIndexKeyBytes);
}

namespace {
[[gnu::cold, gnu::noinline]] int noColumn(BaseCatalogInfo& type, int attribute,
                                          AdtInfo::Operators op, const baseAdt& value, int line) {
  PredTreeNode refused;
  return traceError(comparison(refused, type, attribute, op, &value), __FILE__, line);
}
[[gnu::cold, gnu::noinline]] int noKeyValue(BaseCatalogInfo& type, int attribute, int line) {
  IntError(tarvATTR_INVALID) << "attribute " << attribute << " of " << type.relname()
                             << " has no value to take its type from " << ELoc(__FILE_NAME__, line);
  return tarvATTR_INVALID;
}
}  // namespace

Lookup::~Lookup() {
  if (closed) [[likely]]
    return;
  stream.release();
  stream.close();
  stream.endScan();
  stream.row().setData(nullptr, 0);
}

IndexedFileStreamUnpin& Lookup::ownStream() { return _own.emplace(); }

int Lookup::makeRecheck(BaseCatalogInfo& type, int attribute, AdtInfo::Operators op,
                        const baseAdt& value) {
  return comparison(recheck.emplace(), type, attribute, op, &value);
}

int Lookup::open(const stid_t& index, BaseCatalogInfo& type, int attribute, AdtInfo::Operators op,
                 const baseAdt& value) {
  if (attribute < 0 || attribute >= type.numattr() || type.schema() == nullptr) [[unlikely]]
    return noColumn(type, attribute, op, value, __LINE__);
  const baseAdt* key = type.schema()[attribute].getValue();
  if (key == nullptr) [[unlikely]]
    return noKeyValue(type, attribute, __LINE__);
  // The key's type, taken once: it decides the re-check and the bounds.
  const AdtInfo::AttrType keyType = key->myType();
  prefix = prefixKey(keyType, op, value);
  if (prefix) [[unlikely]] {
    if (int e = makeRecheck(type, attribute, op, value)) return traced(e, __LINE__);
  }
  if (int e = quark.open()) [[unlikely]]
    return e;
  if (int e = stream.open(index, keyType, op, value, IndexedFileStream::BTree)) [[unlikely]]
    return traced(e, __LINE__);
  return 0;
}

int Lookup::matchesWhole(const Tuple& t, bool& yes) {
  PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
  if (int e = recheck->evalPred(holds, t, Tuple::null)) return traceError(e, __FILE__, __LINE__);
  yes = holds == PredTreeNode::SQLtrue;
  return 0;
}

}  // namespace catalog_scan

int CatalogOps::setInStream(InputStream*& stream, const char* relation, const char* database) {
  stream = nullptr;
  if (relation == nullptr)
    BaseErrorManager::FatalError("a catalog scan was asked for a relation without a name");
  const std::string name = std::string(database) + "." + relation;
  auto in = std::make_unique<FileInputStream>();
  stid_t fid;
  if (int e = fnameToFid(name.c_str(), fid)) return traceError(e, __FILE__, __LINE__);
  if (int e = in->open(fid)) return traceError(e, __FILE__, __LINE__);
  stream = in.release();
  return 0;
}

int CatalogOps::fillCache(BaseCatalogArray& array, BaseCatalogInfo& record, const char* database,
                          int attribute, AdtInfo::Operators op, const baseAdt* value) {
  array.flush();
  if (int e = scanRows(record, database, attribute, op, value, [&](Tuple& t) {
        if (int e = array.add(t)) return traceError(e, __FILE__, __LINE__);
        return 0;
      }))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int CatalogOps::scanRows(BaseCatalogInfo& record, const char* database, int attribute,
                         AdtInfo::Operators op, const baseAdt* value,
                         const std::function<int(Tuple&)>& visit) {
  PredTreeNode pred;
  const bool filtered = op != AdtInfo::_noop;
  if (filtered) {
    if (int e = catalog_scan::comparison(pred, record, attribute, op, value))
      return traceError(e, __FILE__, __LINE__);
  }
  InputStream* raw = nullptr;
  if (int e = setInStream(raw, record.relname(), database))
    return traceError(e, __FILE__, __LINE__);
  std::unique_ptr<InputStream> in(raw);
  for (;;) {
    Tuple t;
    bool eof = false;
    if (int e = in->getNextTuple(t, eof)) return traceError(e, __FILE__, __LINE__);
    if (eof) return 0;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLtrue;
    if (filtered) {
      if (int e = pred.evalPred(holds, t, Tuple::null)) return traceError(e, __FILE__, __LINE__);
    }
    if (holds != PredTreeNode::SQLtrue) continue;
    if (int e = visit(t)) return e;
  }
}

namespace {
// Counted only: nothing decides by it. The sessions' threads are
// cooperative, sharing one operating-system thread, so the count is read
// and written back without a locked add, which would cost a lookup tens of
// cycles; the atomic keeps any other reader's load well defined.
std::atomic<uint64_t> lookups{0};
}  // namespace

uint64_t CatalogOps::indexLookups() { return lookups.load(std::memory_order_relaxed); }

CatalogOps::CatalogOps(CatalogSession* session) : _session(session) {}

CatalogOps::~CatalogOps() = default;

CatalogOps::CatalogOps(const CatalogOps& o) : _session(o._session), _cs(o._cs) {}

CatalogOps& CatalogOps::operator=(const CatalogOps& o) {
  _session = o._session;
  _cs = o._cs;
  return *this;
}

namespace {
// The rare paths of a lookup, kept out of the code every lookup runs.
[[gnu::cold, gnu::noinline]] int noDatabase(int line) {
  IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, line);
  return tarvDB_NOT_OPEN;
}
}  // namespace

int CatalogOps::longIndexStore(const char* database, const char* indexName, stid_t& index) {
  const std::string name = std::string(database) + "." + indexName;
  return fnameToFid(name.c_str(), index);
}

void CatalogOps::makeLookupStream() { _lookupStream = std::make_unique<IndexedFileStreamUnpin>(); }

int CatalogOps::IndexSelect(const char* indexName, BaseCatalogArray& array, int attribute,
                            AdtInfo::Operators op, const baseAdt& value) {
  lookups.store(lookups.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (_session == nullptr) [[unlikely]]
    return noDatabase(__LINE__);
  // "<database>.<index>", in a buffer on the stack when it fits: most
  // lookups then allocate nothing for the name.
  const char* database = _session->name();
  const size_t dl = std::strlen(database), il = std::strlen(indexName);
  stid_t index;
  if (dl + 1 + il < kShortName) [[likely]] {
    char name[kShortName];
    std::memcpy(name, database, dl);
    name[dl] = '.';
    std::memcpy(name + dl + 1, indexName, il + 1);
    if (int e = fnameToFid(name, dl + 1 + il, index)) [[unlikely]]
      return traced(e, __LINE__);
  } else if (int e = longIndexStore(database, indexName, index)) {
    return traced(e, __LINE__);
  }
  array.clearRows();
  // The kept stream, unless a lookup of this object is using it.
  IndexedFileStreamUnpin* kept = nullptr;
  if (!_lookupStreamInUse) [[likely]] {
    if (_lookupStream == nullptr) [[unlikely]]
      makeLookupStream();
    kept = _lookupStream.get();
    _lookupStreamInUse = true;
  }
  struct GiveBack {
    bool* inUse;
    ~GiveBack() {
      if (inUse != nullptr) *inUse = false;
    }
  } giveBack{kept != nullptr ? &_lookupStreamInUse : nullptr};
  catalog_scan::Lookup lookup(kept);
  if (int e = lookup.open(index, *array.GetType(), attribute, op, value)) [[unlikely]]
    return traced(e, __LINE__);
  Tuple& t = lookup.stream.row();
  for (;;) {
    bool eof = false;
    // The row is read where it lies and molded before its pin goes.
    if (int e = lookup.stream.getNextTupleInPlace(t, eof)) [[unlikely]]
      return traced(e, __LINE__);
    if (eof) break;
    bool yes = true;
    int e = lookup.matches(t, yes);
    if (e == 0 && yes) {
      // Not the array's usual slack of records made ahead: most lookups
      // find one row.
      e = array.addRow(t);
    }
    lookup.stream.release();
    if (e != 0) [[unlikely]]
      return traced(e, __LINE__);
  }
  return lookup.close();
}

int CatalogOps::select(BaseCatalogArray&, BaseCatalogInfo&, const char*, std::istream&) {
  return 0;
}
