// The sort node: its body, the catalog work of a sort into a new relation,
// and the TarvSort it builds.
#include "sort_node.h"

#include <cstring>

#include "access/select.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "plan_build.h"
#include "plan_read.h"
#include "records/sort_rec.h"
#include "sortagg/tarv_sort.h"

VirtualSort::VirtualSort() { projection.initialize(-1); }

VirtualSort::~VirtualSort() { projection.purge(); }

void VirtualSort::reset() {
  numKeys = 0;
  sortAttrNames.clear();
  secondNames.clear();
  ascending.reset();
  plan_build::emptyProjection(projection);
  resetOwn();
}

int VirtualSort::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  if (const int rc = read_vestigial_left_filename(plan)) return PLAN_CALLED(rc);
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  uint32_t n = 0;
  if (!plan_build::parseCount(word, TarvSort::kMaxSortAttrs, n))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  numKeys = n;
  sortAttrNames.assign(n, char_array_t());
  secondNames.assign(n, char_array_t());
  ascending.reset(new bool[n > 0 ? n : 1]());
  for (uint32_t i = 0; i < n; ++i) {
    if (const int rc = readPlanName(plan, sortAttrNames[i])) return PLAN_CALLED(rc);
    if (std::strchr(sortAttrNames[i], ' ') != nullptr) {
      IntError(tarvCORRUPT_ASCII_PLAN) << "the sort attribute '" << sortAttrNames[i].data
                                       << "' holds a blank, which the sort order's row cannot keep "
                                       << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ASCII_PLAN;
    }
    if (const int rc = readPlanName(plan, secondNames[i])) return PLAN_CALLED(rc);
    if (const int rc = read_flag(plan, ascending[i], "ASCENDING")) return PLAN_CALLED(rc);
  }
  if (const int rc = read_flag(plan, eliminateDuplicates, "ELIMINATE_DUPLICATES"))
    return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, inPlace, "IN_PLACE_FLAG")) return PLAN_CALLED(rc);
  if (const int rc = projection.read(plan, input(0)->outputName, nullptr)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "PARTITIONING")) return PLAN_CALLED(rc);
  if (const int rc = plan_build::readPartitioning(plan, partitioning)) return PLAN_CALLED(rc);
  if (const int rc = read_optional(plan, "ESTIMATES")) return PLAN_CALLED(rc);
  if (const int rc = estimates.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualSort::replaceOperator(RealOperator*& first, RealOperator*& last,
                                 Alist_t<char_array_t>& names) {
  first = last = nullptr;
  // In place the sort writes under the node's own name; otherwise under T.
  char_array_t sortedName = outRelName;
  // A permanent output holds its tuples itself: the catalog keeps the
  // temporary mark of T's name for temporary relations only, and the scans
  // of a stored relation read its own stores, not a base relation's. T is
  // then temporary, removed after the plan, and a Select stores the
  // projection of its sorted tuples, disk by disk in their order, into
  // the output.
  const bool stored = !inPlace && !outRelTemp;
  bool outCreated = false;
  if (!inPlace) {
    SessionCatalog* cat = sessionCatalog();
    if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    const char_array_t inRel = input(0)->outputName;
    char tmp[kPlanTokenSize] = {};
    if (const int rc = cat->getTmpFileName(tmp, sizeof tmp)) return PLAN_CALLED(rc);
    sortedName = tmp;
    // T holds the sorted tuples, made like the input; it is temporary.
    if (const int rc = cat->createExtent(sortedName, inRel, true)) return PLAN_CALLED(rc);
    if (stored) {
      // The statement that makes a table from a query has entered it,
      // with its partitioning.
      if (const int rc = createExtentIfNecessary(outRelName, false, projection, sortedName,
                                                 char_array_t(), outCreated))
        return PLAN_CALLED(rc);
      if (outCreated) names.Insert(outRelName.clone());
      names.Insert(sortedName.clone());
    } else {
      if (const int rc =
              createExtent(outRelName, outRelTemp, projection, sortedName, char_array_t()))
        return PLAN_CALLED(rc);
      names.Insert(outRelName.clone());
      ExtentRec in;
      if (const int rc = cat->getExtentRec(inRel, in)) return PLAN_CALLED(rc);
      Statistics stats;
      stats.setObjCnt(in.objCnt);
      stats.setBytesLoaded(static_cast<int32_t>(static_cast<uint32_t>(in.objCnt) *
                                                static_cast<uint32_t>(in.avgObjLen)));
      if (const int rc = cat->updateExtStats(outRelName, stats)) return PLAN_CALLED(rc);
      if (const int rc = cat->updateExtStats(sortedName, stats)) return PLAN_CALLED(rc);
      SortRec order;
      order.SetNumAttr(static_cast<int>(numKeys));
      for (uint32_t i = 0; i < numKeys; ++i)
        order.SetSortAttr(static_cast<int>(i), sortAttrNames[i],
                          ascending[i] ? ASCENDING : DESCENDING);
      order.SetBaseRelName(sortedName);
      if (const int rc = cat->setSortInfo(outRelName, order)) return PLAN_CALLED(rc);
    }
  }
  TarvSort* op = nullptr;
  if (const int rc = plan_build::build(op, [&](TarvSort& t) {
        return t.initialize(input(0), sortAttrNames.data(), numKeys, ascending.get(),
                            eliminateDuplicates, sortedName, projection, inPlace,
                            inPlace ? outRelTemp : true, estimates);
      }))
    return PLAN_CALLED(rc);
  // The input's partitioning read here is the one its relation was made
  // with; the disks it is written on are known once the input is placed,
  // and the sort runs where it lies. T and the output take the sort's
  // placement then.
  if (!inPlace) {
    op->associateStore(sortedName);
    if (!stored) op->associateStore(outRelName);
  }
  if (!stored) {
    first = last = op;
    return 0;
  }
  PredTreeNode all;
  all.reset();
  Select* store = nullptr;
  if (const int rc = plan_build::build(store, [&](Select& sel) {
        return sel.initialize(op, outRelName, false, all, projection, estimates);
      })) {
    plan_build::dropBuilt(op);
    return PLAN_CALLED(rc);
  }
  if (outCreated) store->associateStore(outRelName);
  first = last = store;
  return 0;
}
