// LOAD TABLE as up to three plans run one after another in the statement's
// transaction: the load of the files, the in-place sort on the clustered
// index's attribute, and the build of the relation's indexes. The sort and
// the build take their estimates from what the catalog reports once the
// load has run.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "client_desc.h"
#include "error.h"
#include "sql/catalog/acat.h"
#include "sql/parse/parser_commands.h"
#include "save_error.h"

namespace {

int traced(int rc, int line) { return rc != 0 ? traceError(rc, __FILE_NAME__, line) : 0; }

// Pages of 8192 bytes for n items of bytes each: at least 1, and within the
// 32 bits the plan's estimates hold.
int64_t pages(int64_t n, int64_t bytes) {
  const double p = std::ceil(static_cast<double>(n) * static_cast<double>(bytes) / 8192.0);
  if (!(p > 0)) return 1;
  return p > static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(p);
}

}  // namespace

int Acat_t::load_rel(const char* rel, int count, const char* const* files) {
  if (!is_plan_token(rel) || count < 0 || (count > 0 && files == nullptr))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  for (int i = 0; i < count; ++i)
    if (!is_plan_token(files[i])) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);

  {
    std::ostringstream plan;
    plan << "EMPTY_HEADER\n\n" << "loadfile " << rel << ' ' << count << '\n';
    for (int i = 0; i < count; ++i) plan << files[i] << '\n';
    plan << '\n' << "outputalgo " << rel << " temporary no\n\n" << "END_OF_PLAN\n";
    if (int e = backend().run_plan(plan.str().c_str())) return traced(e, __LINE__);
  }
  // The statement's affected-row count is the rows the load plan loaded,
  // which the sort and the build would replace with counts of their own.
  ClientDesc* session = Bsession_desc();
  const uint32_t loaded = session != nullptr ? session->row_count : 0;

  // The figures per data disk as the load left them.
  const ExtentRec r = relid(rel);
  const int64_t j = r.objCnt < 1 ? 1 : r.objCnt;
  const int64_t k = r.avgObjLen > 0 ? r.avgObjLen : 0;
  const int64_t p = pages(j, k);
  const int64_t p2 = pages(j, 32);

  const AttrRec clustered = r.name[0] != '\0' ? clust_idx_attr(r) : AttrRec{};
  if (clustered.name[0] != '\0') {
    PartRec self = PartRec::null;
    std::ostringstream plan;
    plan << "EMPTY_HEADER\n\n" << "heapfile " << rel << "\n\n";
    plan << "sort " << rel << " temporary no " << rel << ' ' << 1 << ' ' << clustered.name << ' '
         << clustered.name << " ascending yes eliminate_duplicates no\n";
    plan << "in_place_flag yes\n";
    // The empty projection list: its count alone.
    plan << 0 << '\n' << '\n';
    plan << "optional partitioning ";
    (void)self.write(plan);
    plan << '\n';
    plan << "optional estimates " << j << ' ' << p << ' ' << k << ' ' << j << ' ' << p << ' ' << k
         << ' ' << 0 << ' ' << 0 << ' ' << 0 << ' ' << 0 << ' ' << 0 << "\n\n";
    plan << "END_OF_PLAN\n\n";
    if (int e = backend().run_plan(plan.str().c_str())) return traced(e, __LINE__);
  }

  int indexes = 0;
  if (int e = backend().index_count(rel, indexes)) return traced(e, __LINE__);
  if (indexes > 0) {
    std::ostringstream plan;
    plan << "buildIndex " << rel << '\n'
         << j << ' ' << p2 << ' ' << 32 << ' ' << j << ' ' << p2 << ' ' << 32 << ' ' << 0 << ' '
         << 0 << ' ' << 0 << ' ' << 0 << ' ' << 0 << '\n';
    if (int e = backend().run_simple_plan(plan.str().c_str())) return traced(e, __LINE__);
  }
  if (session != nullptr) session->row_count = loaded;
  return 0;
}
