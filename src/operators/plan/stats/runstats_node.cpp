// The RUNSTATS node and its run: the substitute scheduler, the page counts
// of a relation and of its large attributes' stores, and the gathering
// plan run, its result decoded and stored in the catalog.
#include "runstats_node.h"

#include <iostream>
#include <sstream>
#include <string>

#include "adt_error.h"
#include "ascii_plan.h"
#include "bpthread.h"
#include "core/new_catalog.h"
#include "error.h"
#include "error_table.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "plan_build.h"
#include "plan_read.h"
#include "save_error.h"
#include "tarvthread.h"
#include "tuple.h"

// ---- the substitute scheduler

ReplaceScheduler::ReplaceScheduler() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  thread = p != nullptr ? static_cast<tarvthread_t*>(p) : nullptr;
  if (thread == nullptr) return;
  replaced = thread->new_scheduler;
  thread->new_scheduler = this;
}

ReplaceScheduler::~ReplaceScheduler() {
  if (thread != nullptr) thread->new_scheduler = replaced;
  (void)reset();
}

// ---- running sub-plans

namespace {

StatsSubPlans serverSubPlans;
StatsSubPlans* installedSubPlans = nullptr;

// A heap copy of name in the name list, which owns it from then on.
void addName(Alist_t<char_array_t>& names, const char* name) {
  names.Insert(new char_array_t(name, nullptr));
}

// The session's own catalog, which the statistics rows are read from and
// written to.
NewCatalog* sessionNewCatalog() {
  SessionCatalog* f = sessionCatalog();
  return f != nullptr ? f->GetNewCatalog() : nullptr;
}

}  // namespace

int StatsSubPlans::run(const char* plan, char* result, int length) {
  AsciiPlan reader;
  if (const int rc = reader.runAsciiPlan(plan, result, length, 0)) return PLAN_CALLED(rc);
  return 0;
}

int StatsSubPlans::fetchFirst(const char_array_t& relation, Tuple& first,
                              MultiplexFetchRelation::NumTuples& count) {
  if (const int rc = MultiplexFetchRelation::fetchFirstTuple(relation, first, count))
    return PLAN_CALLED(rc);
  return 0;
}

StatsSubPlans& StatsSubPlans::current() {
  return installedSubPlans != nullptr ? *installedSubPlans : serverSubPlans;
}

StatsSubPlans* StatsSubPlans::install(StatsSubPlans* runner) {
  StatsSubPlans* previous = installedSubPlans;
  installedSubPlans = runner;
  return previous;
}

// ---- page counts

int VirtualRunStats::getNrDiskPages(const char* store, double& pages,
                                    Alist_t<char_array_t>& names) {
  ReplaceScheduler whole;
  pages = 0;
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  // Volumes enter a store under "<database>.<store>".
  const char* db = nullptr;
  if (const int rc = openDatabaseName(db)) return PLAN_CALLED(rc);
  const std::string entered = std::string(db) + "." + store;
  char t[kPlanTokenSize] = {};
  if (const int rc = cat->getTmpFileName(t, sizeof t)) return PLAN_CALLED(rc);
  std::ostringstream text;
  if (const int rc = writePageCountPlan(text, t, entered.c_str())) return PLAN_CALLED(rc);
  {
    ReplaceScheduler run;
    char result[kPlanTokenSize] = {};
    if (const int rc = StatsSubPlans::current().run(text.str().c_str(), result, sizeof result))
      return PLAN_CALLED(rc);
  }
  addName(names, t);
  Tuple first;
  MultiplexFetchRelation::NumTuples count{};
  if (const int rc = StatsSubPlans::current().fetchFirst(char_array_t(t, nullptr), first, count))
    return PLAN_CALLED(rc);
  if (count != MultiplexFetchRelation::ONE_TUPLE) return 0;
  // The sum, an INT in the record's first slot; a null sum (no row) is 0.
  if (first.length() < 12 || static_cast<int32_t>(w_be::load32(first.body())) != 1)
    return adtSaveError(adtCORRUPT_ADT_DATA, __FILE_NAME__, __LINE__);
  if ((first.body()[4] & 1) != 0) return 0;
  pages = static_cast<double>(static_cast<int32_t>(w_be::load32(first.body() + 8)));
  return 0;
}

int VirtualRunStats::getAllExternalDataSizes(CatalogArray<CattributesInfo>& attributes,
                                             const std::vector<attrIndex>& index,
                                             const char* relation, Alist_t<char_array_t>& names,
                                             std::ostream& out) {
  NewCatalog* cat = sessionNewCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  for (const attrIndex& e : index) {
    CattributesInfo& a = attributes[e.attrPos];
    if (!isLargeType(a.get_attrTypeId())) continue;
    // A large attribute keeps its values in two stores, its keys
    // "<attribute>.0" and "<attribute>.1".
    double total = 0;
    for (const char* part : {".0", ".1"}) {
      const std::string key = std::string(a.get_name()) + part;
      CstoresInfo store;
      if (const int rc = cat->GetStoreForAttribute(relation, key.c_str(), store))
        return PLAN_CALLED(rc);
      double pages = 0;
      if (const int rc = getNrDiskPages(store.get_name(), pages, names)) return PLAN_CALLED(rc);
      total += pages;
    }
    out << "Attribute " << a.get_name() << " has " << total << " pages.\n";
  }
  return 0;
}

// ---- the node

int VirtualRunStats::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualRunStats::replaceOperator(RealOperator*& first, RealOperator*& last,
                                     Alist_t<char_array_t>& names) {
  ReplaceScheduler substitute;
  if (const int rc = runStats(outRelName, names)) return PLAN_CALLED(rc);
  first = last = nullptr;
  return 0;
}

int VirtualRunStats::runStats(const char* relation, Alist_t<char_array_t>& names) {
  NewCatalog* cat = sessionNewCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  CatalogArray<CrelationsInfo> relations;
  if (const int rc = cat->getExtentInfo(relation, relations)) return PLAN_CALLED(rc);
  // The lookup answers an unknown relation with no row: nothing to count.
  if (relations.GetNumberElements() == 0) {
    IntError(tarvEXT_NOT_FOUND) << "no relation " << relation << " to gather statistics of "
                                << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_NOT_FOUND;
  }
  double pages = 0;
  if (const int rc = getNrDiskPages(relation, pages, names)) return PLAN_CALLED(rc);
  CrelationsInfo& rel = relations[0];
  CatalogArray<CattributesInfo> attributes;
  CatalogArray<CstatisticsInfo> statistics;
  if (const int rc = cat->getAttributesInfo(relation, attributes)) return PLAN_CALLED(rc);
  if (const int rc = cat->GetAttributeStatistics(relation, statistics)) return PLAN_CALLED(rc);
  std::vector<attrIndex> index;
  if (const int rc = createInfoStatIndex(attributes, statistics, index, rel.get_relId()))
    return PLAN_CALLED(rc);
  if (index.empty()) return 0;
  if (const int rc = getAllExternalDataSizes(attributes, index, relation, names, std::cout))
    return PLAN_CALLED(rc);
  std::cout << "Gathering " << gatheringItemCount(attributes, index) << '\n';

  char t[kPlanTokenSize] = {};
  if (const int rc = cat->GetTempFileName(t, sizeof t)) return PLAN_CALLED(rc);
  // Named at once: the plan's result is removed after the outer plan even
  // when the run fails later.
  addName(names, t);
  std::ostringstream text;
  if (const int rc = writeGatheringPlan(text, relation, t, attributes, index, rel.get_numTuples(),
                                        rel.get_numPages(), std::cout))
    return PLAN_CALLED(rc);
  std::cout << std::flush;
  {
    ReplaceScheduler run;
    if (const int rc = StatsSubPlans::current().run(text.str().c_str(), nullptr, 0))
      return PLAN_CALLED(rc);
  }
  Tuple result;
  MultiplexFetchRelation::NumTuples count{};
  if (const int rc = StatsSubPlans::current().fetchFirst(char_array_t(t, nullptr), result, count))
    return PLAN_CALLED(rc);
  if (count != MultiplexFetchRelation::ONE_TUPLE)
    return adtSaveError(adtFAILURE, __FILE_NAME__, __LINE__);
  // Every figure is decoded before anything is written: a result that
  // does not decode leaves the relation's rows as they were.
  if (result.length() < 12) return adtSaveError(adtCORRUPT_ADT_DATA, __FILE_NAME__, __LINE__);
  if (const int rc = decodeStatsTuple(result, attributes, statistics, index))
    return PLAN_CALLED(rc);
  const int32_t tuples = static_cast<int32_t>(
      w_be::load32(result.body() +
                   Tuple::firstSlot(static_cast<uint32_t>(gatheringItemCount(attributes, index)))));
  if (const int rc = rel.set_numTuples(tuples)) return PLAN_CALLED(rc);
  if (const int rc = rel.set_numPages(pages)) return PLAN_CALLED(rc);
  if (const int rc = cat->updateExtentInfo(rel)) return PLAN_CALLED(rc);
  if (const int rc = cat->SetAttributeStatistics(statistics)) return PLAN_CALLED(rc);
  return 0;
}
