// Insert: set-up and message on the coordinator, and on the chosen disk the
// tuple stored through the catalog's own insert step (dml_steps.h), which
// also makes the large values again in the relation's stores.
#include "modify/insert.h"

#include <memory>
#include <vector>

#include "access/store.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "local/local_ops.h"
#include "pred_expr.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tuple.h"
#include "valise.h"

namespace {

// Values a start read, freed with it whatever execute put in their place.
struct OwnedValues {
  // Both lists start full of nulls, so a start that gives up at attribute k frees what it has
  // read, and the empty slots after it cost nothing.
  explicit OwnedValues(size_t n) : values(n, nullptr), stores(n, nullptr) {}
  ~OwnedValues() {
    for (baseAdt* v : values) delete v;
    for (baseAdt* v : stores) delete v;
  }
  // A copy would delete the same values a second time.
  OwnedValues(const OwnedValues&) = delete;
  OwnedValues& operator=(const OwnedValues&) = delete;
  // execute receives this vector's own array and may replace an element after deleting the
  // literal. The destructor reads the slots at the end, so it frees the replacement and not the
  // pointer already deleted.
  std::vector<baseAdt*> values;
  std::vector<baseAdt*> stores;
};

}  // namespace

int Insert::initialize(const ProjList& values, const char_array_t& relation, unsigned n,
                       unsigned d) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  setProjection(values);
  outputName = relation;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  node = n;
  disk = d;
  return 0;
}

int Insert::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = p.initOneDisk(node, disk)) return called(e, __LINE__);
  return 0;
}

int Insert::prepareLargeStores(AttrRec& attribute, PartRec&, baseAdt* stores) {
  if (int e = BaseStore::largeStoresOf(outputName, attribute, stores)) return called(e, __LINE__);
  return 0;
}

// Works in two halves: the steps that can fail run first and write to a scratch message, and v is
// touched from packHead on. The items must keep the order in which start reads them.
int Insert::pack(Valise& v) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  // Also keeps the loop below within the projection: for a relation of two attributes, a list of
  // one or of three values stops here.
  if (projection.count() != rel.attrCnt) {
    IntError(tarvPROJ_LIST_CORRUPT)
        << "an insert of " << projection.count() << " values into " << outputName.data
        << ", which has " << rel.attrCnt << " attributes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvPROJ_LIST_CORRUPT;
  }
  std::vector<AttrRec> attrs;
  if (int e = attributesOf(outputName, rel, attrs)) return called(e, __LINE__);
  // The groups go to a scratch message first: a value or a store that
  // cannot be had leaves nothing half written.
  Valise groups;
  // One object serves the large attributes in turn. That works because it is packed right after it
  // is filled, before the next attribute overwrites its names.
  LargeStoresAdt stores(2);
  PartRec parts;
  for (size_t i = 0; i < attrs.size(); ++i) {
    AttrRec& a = attrs[i];
    a.pack(groups);
    if (a.idx.type != IndexRec::NoIndex) groups.packAString(a.idx.name);
    PredExpr* value = projection.elem(static_cast<int>(i)).expr;
    // An insert has no input tuple, so a reference to an attribute would have nothing to be read
    // from.
    if (value == nullptr || value->isAttribute()) {
      IntError(tarvPROJ_LIST_CORRUPT)
          << "the value of " << a.name << " is no constant " << ELoc(__FILE_NAME__, __LINE__);
      return tarvPROJ_LIST_CORRUPT;
    }
    // A constant is its value; an expression of constants is computed.
    if (int e = value->evaluate(Tuple::null, Tuple::null)) return called(e, __LINE__);
    if (value->getValue() == nullptr) {
      IntError(tarvPROJ_LIST_CORRUPT)
          << "the value of " << a.name << " computed nothing " << ELoc(__FILE_NAME__, __LINE__);
      return tarvPROJ_LIST_CORRUPT;
    }
    if (int e = groups.packAnAdt(value->getValue())) return called(e, __LINE__);
    if (!tarvAdtInfo.isLarge(a.type)) continue;
    if (int e = prepareLargeStores(a, parts, &stores)) return called(e, __LINE__);
    if (int e = groups.packAnAdt(&stores)) return called(e, __LINE__);
  }
  packHead(v);
  v.packAnInt(rel.fixedObjLen);
  v.packAnInt(rel.attrCnt);
  // The groups follow the count directly, with no length before them; the reader finds their ends
  // by unpacking them.
  v.packBlock(groups.data(), groups.size());
  packLoadSettings(v);
  return 0;
}

// The message is read and checked to its last load setting before execute runs, so a cut or
// malformed one is refused while the relation is still untouched.
int Insert::start(Valise& v) {
  char_array_t db;
  StoreName full;
  stid_t file;
  if (int e = relationHere(v, db, full, file)) return called(e, __LINE__);
  int32_t fixedLength = 0, n = 0;
  v.unpackAnInt(fixedLength);
  v.unpackAnInt(n);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // Every group takes more than a word of the message.
  if (n < 0 || static_cast<uint32_t>(n) > v.remaining() / 4)
    return corrupt("an attribute count beyond the message", __LINE__);
  // The count is now bounded by the bytes present, which bounds the three allocations that follow:
  // with 40 bytes left, 10 passes and 11 is refused.
  const auto count = static_cast<size_t>(n);
  std::vector<AttrRec> attrs(count);
  std::vector<stid_t> indexes(count, stid_t::null);
  OwnedValues owned(count);
  for (size_t i = 0; i < count; ++i) {
    // The record has to come first, since its index type and attribute type decide whether an
    // index name and a stores value follow.
    if (int e = attrs[i].unpack(v)) return called(e, __LINE__);
    if (attrs[i].idx.type != IndexRec::NoIndex)
      if (int e = unpackIndexStore(v, db, indexes[i])) return called(e, __LINE__);
    if (int e = v.unpackAnAdt(owned.values[i])) return called(e, __LINE__);
    if (owned.values[i] == nullptr)
      return corrupt("an insert's attribute without a value", __LINE__);
    // The stores slot stays null here, which tells execute to store the value as it is.
    if (!tarvAdtInfo.isLarge(attrs[i].type)) continue;
    if (int e = v.unpackAnAdt(owned.stores[i])) return called(e, __LINE__);
    // The cast gives null for a missing object as well as for a value of another type, so one test
    // refuses both.
    if (dynamic_cast<LargeStoresAdt*>(owned.stores[i]) == nullptr)
      return corrupt("a large attribute without its stores", __LINE__);
  }
  if (int e = unpackLoadSettings(v)) return called(e, __LINE__);
  if (int e = execute(file, n, attrs.data(), indexes.data(), owned.values.data(), fixedLength,
                      owned.stores.data()))
    return called(e, __LINE__);
  w_rc_t rc = os_m::set_store_property(file, smlevel_3::t_regular);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  return 0;
}

int Insert::execute(stid_t file, int n, const AttrRec* attrs, const stid_t* indexes,
                    baseAdt** values, int fixedLength, const baseAdt* const* largeStores) {
  dml::Insert step;
  if (int e = step.execute(file, n, attrs, indexes, values, fixedLength, largeStores))
    return called(e, __LINE__);
  // Set after the step has succeeded, so a failed insert leaves the statistics as they were. The
  // count is positive, where the deletes report theirs negated.
  outputStats = Statistics{1, static_cast<int32_t>(step.storedLength())};
  return 0;
}
