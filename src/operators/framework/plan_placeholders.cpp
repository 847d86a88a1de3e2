// The plan placeholders' answers from the session's catalog.
#include "framework/plan_placeholders.h"

#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "save_error.h"

namespace {

// The relation's placement as the catalog partitions it; always required.
int relationPlacement(const char_array_t& relation, bool& fixed, Placement& p) {
  // Set before the lookup, so the placement is reported as required even when the lookup fails.
  fixed = true;
  if (int e = RealOperator::setPlacementUsingRelation(p, relation)) return called(e, __LINE__);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- stored relations

int StoredRelation::placementRequirement(bool& fixed, Placement& p) const {
  return relationPlacement(outputName, fixed, p);
}

int StoredRelation::determineOutputSplit() {
  if (int e = determineOutputSplitUsingRelation(outputName)) return called(e, __LINE__);
  return 0;
}

int HeapFile::initialize(const char_array_t& relation) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  // The name has to be in place before determineOutputSplit() below, which looks the split up by
  // it.
  outputName = relation;
  tempOutput = false;
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec rec;
  if (int e = cat->getExtentRec(relation, rec)) return called(e, __LINE__);
  // The count the session's reply reports unless a later step of the
  // query sets its own.
  if (ClientDesc* session = sessionDescriptor())
    session->row_count = rec.objCnt > 0 ? static_cast<uint32_t>(rec.objCnt) : 0;
  // A failure here comes after the session's row count was set, and that count is not rolled back.
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int Index::initialize(const char_array_t& relation, const char_array_t& index) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  outputName = relation;
  tempOutput = true;
  indexName = index;
  // The split is looked up by outputName, the relation, so indexName has no part in it.
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

// ---------------------------------------------------------------- FinalResult

int FinalResult::initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                            bool produced) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = relation;
  tempOutput = temporary;
  // This reads outputName, so the name is assigned first; producesOutput is set only once the
  // split has succeeded.
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  producesOutput = produced;
  return 0;
}

int FinalResult::placementRequirement(bool& fixed, Placement& p) const {
  // An output that is no base relation leaves the placement open, and p is not touched.
  if (!isOutputBaseRelation()) {
    fixed = false;
    return 0;
  }
  return relationPlacement(outputName, fixed, p);
}

bool FinalResult::inputRequiresSplit(int, SplitPolicy& policy) const {
  if (!isOutputBaseRelation()) return false;
  Catalog* cat = threadCatalog();
  PartRec rec;
  // The bool result has no room for an error code, so each failure below is recorded and answered
  // with true, leaving policy as the caller passed it.
  if (cat == nullptr) {
    (void)saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    return true;
  }
  if (int e = cat->getPartitionInfo(outputName, rec)) {
    (void)called(e, __LINE__);
    return true;
  }
  // Building the split in a local means policy is replaced only after init() has succeeded, never
  // by a half-built one.
  SplitPolicy split;
  if (int e = split.init(rec, outputName)) {
    (void)called(e, __LINE__);
    return true;
  }
  policy = split;
  return true;
}

int FinalResult::determineOutputSplit() {
  // Without a base relation there is no partitioning to look up, so this succeeds without needing
  // a catalog and sets no split.
  if (!isOutputBaseRelation()) return 0;
  if (int e = determineOutputSplitUsingRelation(outputName)) return called(e, __LINE__);
  return 0;
}

bool FinalResult::producedOutput(char_array_t& name) const {
  // When producesOutput is false the base method is not called, so name keeps the caller's value.
  return producesOutput && RealOperator::producedOutput(name);
}
