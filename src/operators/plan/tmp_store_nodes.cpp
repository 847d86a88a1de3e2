// The temporary-store nodes: their one- or two-name bodies, the removal
// names, the store rows of temporary relations and the stores handed to
// the operator that fills them.
#include "tmp_store_nodes.h"

#include <cstring>
#include <memory>

#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "plan_build.h"
#include "plan_read.h"
#include "schedule/new_scheduler.h"
#include "tarvthread.h"

namespace {

// The scheduler of the session thread, which drives the node.
NewScheduler* sessionScheduler() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p)->new_scheduler : nullptr;
}

// Who holds store already: none (a fresh name), relation itself, or another
// relation, whose store it stays.
enum class Holder { none, self, other };

int holderOf(SessionCatalog& cat, const char* store, const char* relation, Holder& holder) {
  int count = 0;
  char_array_t* held = nullptr;
  if (const int rc = cat.getExtentStoreNames(relation, count, held)) return PLAN_CALLED(rc);
  std::unique_ptr<char_array_t[]> own(count > 0 ? held : nullptr);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(own[i], store) == 0) {
      holder = Holder::self;
      return 0;
    }
  CstoresInfo row;
  const int rc = cat.GetNewCatalog()->GetStoreByStoreName(store, row);
  if (rc == tarvFILE_NOT_FOUND) {
    // A fresh name is the usual case: the miss is no failure.
    clearError();
    holder = Holder::none;
    return 0;
  }
  if (rc != 0) return PLAN_CALLED(rc);
  holder = Holder::other;
  return 0;
}

}  // namespace

// ---- DELETETMPFILE

int VirtualDeleteTmpFile::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualDeleteTmpFile::replaceOperator(RealOperator*& first, RealOperator*& last,
                                          Alist_t<char_array_t>& names) {
  first = last = nullptr;
  names.Insert(outRelName.clone());
  return 0;
}

// ---- ASSOCIATETMPSTORE

int VirtualAssociateTmpStore::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, storeName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualAssociateTmpStore::replaceOperator(RealOperator*& first, RealOperator*& last,
                                              Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  Holder holder = Holder::none;
  if (const int rc = holderOf(*cat, storeName, outRelName, holder)) return PLAN_CALLED(rc);
  // A row of the relation's own would be listed with its stores and the
  // store removed with it: another relation's large values would go.
  if (holder != Holder::none) return 0;
  if (const int rc = cat->associateStoreWithExtent(storeName, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

// ---- ASSOCIATETMPSTOREPARTITIONWITHPREVOP

int VirtualAssociateTmpStoreWithPrevOp::initialize(std::istream& plan, int count,
                                                   RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualAssociateTmpStoreWithPrevOp::replaceOperator(RealOperator*& first, RealOperator*& last,
                                                        Alist_t<char_array_t>&) {
  first = last = nullptr;
  NewScheduler* s = sessionScheduler();
  RealOperator* prev = s != nullptr ? s->prevOp : nullptr;
  if (prev == nullptr) {
    // Nothing of the plan fills the store, which would get no partitioning.
    IntError(tarvCORRUPT_ASCII_PLAN)
        << "the store " << outRelName.data << " follows no operator of the plan "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  prev->associateStore(outRelName);
  return 0;
}

// ---- DELETEALLTMPSTORES

int VirtualDeleteAllTmpStores::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualDeleteAllTmpStores::replaceOperator(RealOperator*& first, RealOperator*& last,
                                               Alist_t<char_array_t>&) {
  first = last = nullptr;
  IntError(tarvCORRUPT_ASCII_PLAN)
      << "DELETEALLTMPSTORES names no work; the plan is not run " << ELoc(__FILE_NAME__, __LINE__);
  return tarvCORRUPT_ASCII_PLAN;
}
