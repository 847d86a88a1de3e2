// For the tests of the facade on a real catalog: the plans it writes for a
// REVOKE run as the plan reader runs them. The header must be EMPTY_HEADER,
// a heapfile node names SYS_PRIVILEGES, a seq_delete node the same relation
// and the predicate over it, and END_OF_PLAN ends the text; the seq_delete
// deletes the rows that satisfy the predicate through the catalog's own
// delete step, reading the predicate with the execution side's reader.
// Installed as the server backend's runner for the scope that holds it.
#pragma once

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "access/cat_access.h"
#include "sql/catalog/acat_backend.h"
#include "records/relation_records.h"
#include "save_error.h"

namespace acat_testing {

class CatalogPlanRunner : public AplanRunner {
 public:
  CatalogPlanRunner() { Aset_plan_runner(this); }
  ~CatalogPlanRunner() override { Aset_plan_runner(nullptr); }
  CatalogPlanRunner(const CatalogPlanRunner&) = delete;
  CatalogPlanRunner& operator=(const CatalogPlanRunner&) = delete;

  int runAsciiPlan(const char* text) override {
    plans.emplace_back(text);
    std::istringstream in(text);
    std::string header, scan, rel, del, target;
    in >> header >> scan >> rel >> del >> target;
    if (header != "EMPTY_HEADER" || scan != "heapfile" || del != "seq_delete" || rel != target ||
        rel != CprivilegesInfo::relName)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string end = "\nEND_OF_PLAN\n";
    if (rest.size() < end.size() || rest.compare(rest.size() - end.size(), end.size(), end) != 0)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    std::istringstream predicate(rest.substr(0, rest.size() - end.size()));
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return e;
    CprivilegesInfo row;
    if (int e = CatAccess::storage(*f->GetNewCatalog()).remove(row, f->name(), predicate)) return e;
    // The node's body is the predicate alone.
    predicate >> std::ws;
    if (!predicate.eof()) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    return 0;
  }

  std::vector<std::string> plans;
};

}  // namespace acat_testing
