// What the plan nodes share while they build operators: the trace of a
// failure passed up, the partitioning record read from a body, the giving
// back of a failed operator's inputs, the operator the thread is building
// (to which the stores a projection names are added), and the refusals of
// administrative work and of paths outside the data root.
#pragma once

#include <cstring>
#include <istream>

#include "access/cat_users.h"
#include "client_desc.h"
#include "error.h"
#include "error_table.h"
#include "extent_rec.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "save_error.h"

#define PLAN_CALLED(rc) traceError((rc), __FILE_NAME__, __LINE__)

namespace plan_build {

// A partitioning record of a body. PartRec::read leaves an unknown
// strategy word to its caller, which records it here.
inline int readPartitioning(std::istream& plan, PartRec& rec) {
  if (const int rc = rec.read(plan)) {
    if (rc == tarvCORRUPT_ASCII_PLAN)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    return PLAN_CALLED(rc);
  }
  return 0;
}

// A failed operator gives its inputs back before it goes: they are still
// the scheduler's, which deletes them with the failed node's.
inline void dropBuilt(RealOperator* op) {
  if (op == nullptr) return;
  (void)op->setInput(0, nullptr);
  (void)op->setInput(1, nullptr);
  delete op;
}

// The operator being built learns of the stores its lists name while it
// copies them; none is named once it is built.
class Building {
 public:
  explicit Building(OperatorStores* op) { TsetBuildingOperator(op); }
  ~Building() { TsetBuildingOperator(nullptr); }
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;
};

// Makes an Op and initializes it through init(op) while it is the operator
// being built; a failure gives its inputs back and deletes it (out null).
template <class Op, class Init>
int build(Op*& out, Init&& init) {
  out = nullptr;
  auto* op = new Op;
  int rc = 0;
  {
    Building b(op);
    rc = init(*op);
  }
  if (rc != 0) {
    dropBuilt(op);
    return rc;
  }
  out = op;
  return 0;
}

// A relation the node made for op: named once in the name list (removed
// after the plan) and once in op's own list of the relations it creates.
inline void nameMade(const char_array_t& relation, RealOperator& op, Alist_t<char_array_t>& names) {
  names.Insert(relation.clone());
  op.storeNames.Insert(relation.clone());
}

// A scan's output the node made is placed where its input lies: the
// input's map, virtual device and partition count.
int placeLikeInput(const char* in, const char* out);

// Whether the stores of relation on the data servers hold a tuple, read
// from one batch of every partition: the catalog's tuple count is only as
// fresh as its last update. A relation spread nowhere holds none.
int storesHoldTuples(const char_array_t& relation, bool& holds);

// The catalog's own relations are placed and removed by the catalog alone:
// a node that would drop, partition or move one refuses it (7), what
// saying the node's work ("drops"), before anything is changed.
int refuseCatalogRelation(const char* relation, const char* what);

// A node's own members back to their state after construction.
inline void emptyProjection(ProjList& p) {
  p.purge();
  p.initialize(-1);
}
inline void emptyPredicate(PredTreeNode& p) {
  p.purge();
  p.reset();
}

// A keyword that no operator stands for: standing for nothing would drop
// the node's inputs from the plan and make whatever stood before it the
// plan's result, so the plan is refused as corrupt (23).
inline int refuseNoOperator(const char* keyword) {
  IntError(tarvCORRUPT_ASCII_PLAN)
      << keyword << " has no operator; the plan is not run " << ELoc(__FILE_NAME__, __LINE__);
  return tarvCORRUPT_ASCII_PLAN;
}

// The operator a keyword needs is not in this server yet (5).
inline int refuseNotBuilt(const char* keyword) {
  IntError(tarvNOT_IMPLEMENTED) << "the operator of " << keyword << " is not supported yet "
                                << ELoc(__FILE_NAME__, __LINE__);
  return tarvNOT_IMPLEMENTED;
}

// A count as the plan writes it: decimal digits alone, at most limit.
inline bool parseCount(const char* word, uint32_t limit, uint32_t& n) {
  if (*word == '\0') return false;
  uint64_t v = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > limit) return false;
  }
  n = static_cast<uint32_t>(v);
  return true;
}

// A path inside the data root, as a relative name without a ".."
// component: what the data servers resolve beneath their data directory.
inline bool insideRoot(const char* path) {
  if (path[0] == '/') return false;
  for (const char* p = path; *p != '\0';) {
    const char* end = std::strchr(p, '/');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    p += n;
    if (*p == '/') ++p;
  }
  return true;
}

// The server's administrative work is the administrator "_SYSTEM"'s alone,
// whoever wrote the plan: anyone else gets the server command's refusal
// (70), the text saying what only the administrator does.
inline int refuseUnlessAdministrator(const char* what) {
  ClientDesc* client = sessionDescriptor();
  if (client != nullptr && std::strcmp(client->GetAuthId(), CatUsers::kAdministrator) == 0)
    return 0;
  IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
      << "only " << CatUsers::kAdministrator << " " << what << " " << ELoc(__FILE_NAME__, __LINE__);
  return tarvNOT_AUTHORIZED_FOR_COMMAND;
}

}  // namespace plan_build
