// RUNSTATS: a stored relation's statistics gathered into the catalog. The
// node builds no operator: while the outer plan is read it runs sub-plans
// on substitute schedulers (the relation's pages through SYS_V_STORE_STATS,
// each large attribute's stores, then one aggregation over the relation),
// decodes their result tuples and writes the relation's counts and its
// attributes' statistics rows.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "access/multiplex_fetch.h"
#include "caches/catalog_array.h"
#include "records/catalog_records.h"
#include "records/relation_records.h"
#include "schedule/new_scheduler.h"
#include "schedule/virtual_operator.h"

class Tuple;
class tarvthread_t;

// One relevant attribute: its sequence number in the relation, the position
// of its SYS_ATTRIBUTES record in the attribute array and of its
// SYS_STATISTICS record in the statistics array.
struct attrIndex {
  int32_t seq;
  int32_t attrPos;
  int32_t statPos;
};

// Stands in for the calling session thread's scheduler from construction to
// destruction: every plan read or run on the thread meanwhile goes to this
// one, and the scheduler it replaced (holding a half-read outer plan) is
// not touched. Substitutes nest and are destroyed in reverse order (each is
// a local object), so the chain unwinds to the session's own. Off a session
// thread nothing is replaced.
class ReplaceScheduler : public NewScheduler {
 public:
  ReplaceScheduler();
  ~ReplaceScheduler();
  ReplaceScheduler(const ReplaceScheduler&) = delete;
  ReplaceScheduler& operator=(const ReplaceScheduler&) = delete;

 private:
  tarvthread_t* thread = nullptr;
  NewScheduler* replaced = nullptr;  // not owned
};

// How a statistics run executes a sub-plan and reads its one result tuple.
// The server's runs the plan reader on the thread's current scheduler and
// fetches the first tuple of the relation; tests install their own.
class StatsSubPlans {
 public:
  virtual ~StatsSubPlans() = default;
  // A full plan with header on the thread's current scheduler; the result
  // relation's name into result when it is not null.
  virtual int run(const char* plan, char* result, int length);
  virtual int fetchFirst(const char_array_t& relation, Tuple& first,
                         MultiplexFetchRelation::NumTuples& count);

  // The installed runner (the server's when none was installed).
  static StatsSubPlans& current();
  // Installs runner (null: the server's); the previous one is returned.
  static StatsSubPlans* install(StatsSubPlans* runner);
};

class VirtualRunStats : public VirtualOperator {
 public:
  // The body: the relation name, case kept.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // The whole statistics run; no operator (first and last null).
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  // ---- the relevant attributes (stats_attrs.cpp)

  // INT, REAL and STRING attributes get value statistics; large ones
  // (array-based values in large-object stores) have their stores
  // measured. An unknown type id is not relevant.
  static bool isRelevant(int32_t typeId);
  static bool isLargeType(int32_t typeId);
  // index becomes the relevant attributes of attributes, by ascending
  // sequence number, each paired with its record in statistics; a relevant
  // attribute without one gets a new empty record appended (relId, its
  // sequence number, zeros, empty texts, an empty histogram). Records of
  // other attributes are left as they are. index is left alone when no
  // attribute is relevant. 0.
  static int createInfoStatIndex(CatalogArray<CattributesInfo>& attributes,
                                 CatalogArray<CstatisticsInfo>& statistics,
                                 std::vector<attrIndex>& index, int relId);

  // ---- page counts (runstats_node.cpp)

  // The pages allocated to the store entered as "<database>.<store>" on
  // every node and disk, through a plan over SYS_V_STORE_STATS run on a
  // substitute scheduler; 0 when the plan finds no row. The plan's result
  // relation is added to names once the plan has run.
  static int getNrDiskPages(const char* store, double& pages, Alist_t<char_array_t>& names);
  // For each large attribute of index, in order: the pages of its two
  // stores (keys "<attribute>.0" and "<attribute>.1") reported on out as
  // "Attribute <name> has <pages> pages.".
  static int getAllExternalDataSizes(CatalogArray<CattributesInfo>& attributes,
                                     const std::vector<attrIndex>& index, const char* relation,
                                     Alist_t<char_array_t>& names, std::ostream& out);

  // ---- the sub-plans' text and the result tuple (stats_plan.cpp)

  // The plan summing SYS_V_STORE_STATS's TOTAL_ALLOCATED_PAGES over the
  // rows whose STORE_NAME is store, into the temporary relation result.
  // 22 for a name plan text cannot carry whole.
  static int writePageCountPlan(std::ostream& out, const char* result, const char* store);
  // The aggregate items of the gathering plan: the tuple count, then 5 per
  // INT, 4 per REAL and 3 per STRING attribute of index.
  static int gatheringItemCount(CatalogArray<CattributesInfo>& attributes,
                                const std::vector<attrIndex>& index);
  // The gathering plan: one AGGRALGO over relation into the temporary
  // relation result, its items in index order, planned with the record's
  // current tuple and page counts. "Processing relevant attr <j>" goes to
  // progress for each entry j. 22 for a name plan text cannot carry.
  static int writeGatheringPlan(std::ostream& out, const char* relation, const char* result,
                                CatalogArray<CattributesInfo>& attributes,
                                const std::vector<attrIndex>& index, int32_t numTuples,
                                double numPages, std::ostream& progress);
  // The estimates of the gathering plan for a relation of numTuples tuples
  // on numPages pages.
  static OptimizerEstimates gatheringEstimates(int32_t numTuples, double numPages);
  // The gathering plan's result tuple into the statistics records of
  // index: distinct count, histogram (INT), average (INT, REAL), minimum
  // and maximum, as text. Every slot and offset is checked against the
  // tuple's length: a tuple that is not the plan's is adtCORRUPT_ADT_DATA,
  // a value that does not decode is its type's error; records already
  // filled keep what they got.
  static int decodeStatsTuple(const Tuple& tuple, CatalogArray<CattributesInfo>& attributes,
                              CatalogArray<CstatisticsInfo>& statistics,
                              const std::vector<attrIndex>& index);

  // ---- the run (runstats_node.cpp)

  // Gathers relation's statistics into the catalog; the temporary
  // relations its sub-plans leave are added to names. 18 for a relation
  // that does not exist.
  static int runStats(const char* relation, Alist_t<char_array_t>& names);
};
