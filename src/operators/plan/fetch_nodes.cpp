// The fetch node: its body, the session's right to read the relation, and
// the fetch operators over the relation that holds its tuples.
#include "fetch_nodes.h"

#include <cstring>

#include "access/cat_users.h"
#include "access/fetch_object.h"
#include "access/fetch_relation.h"
#include "access/multiplex_fetch.h"
#include "access/privileges.h"
#include "client_desc.h"
#include "error.h"
#include "error_table.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "plan_build.h"
#include "plan_read.h"
#include "records/sort_rec.h"
#include "save_error.h"

namespace {

int refuseSelect(const char* relation) {
  saveError(tarvQ_TYPECHK_ERROR, __FILE_NAME__, __LINE__);
  ExplainError() << "No permissions to SELECT from relation '" << relation << "'";
  return tarvQ_TYPECHK_ERROR;
}

// Whether the session may read relation (SELECT held, or a temporary of
// its own); SYS_AUTHENTICATE, the password hashes, only the administrator.
int mayRead(SessionCatalog& cat, const char* relation) {
  if (std::strcmp(relation, "SYS_AUTHENTICATE") == 0) {
    ClientDesc* d = sessionDescriptor();
    if (d == nullptr || std::strcmp(d->GetAuthId(), CatUsers::kAdministrator) != 0)
      return refuseSelect(relation);
    return 0;
  }
  bool temporary = false;
  if (const int rc = cat.isTempExtent(relation, temporary)) return PLAN_CALLED(rc);
  if (temporary) return 0;
  bool allowed = false;
  if (const int rc = CatPrivileges::CurrentUserAllowed(relation, ePrivilegeType::SELECT, allowed))
    return PLAN_CALLED(rc);
  return allowed ? 0 : refuseSelect(relation);
}

}  // namespace

void VirtualFetchRelation::reset() {
  oids.reset();
  oidCount = 0;
  resetOwn();
}

int VirtualFetchRelation::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  uint32_t n = 0;
  if (!plan_build::parseCount(word, UINT32_MAX, n))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  // From the start (none, or the one null id) or one id per partition:
  // never an allocation the relation does not back.
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  // The partitions are those of the relation that holds the tuples: a
  // sorted relation's base relation.
  SortRec sort;
  if (const int rc = cat->getSortInfo(outRelName, sort)) return PLAN_CALLED(rc);
  PartRec part;
  if (const int rc = cat->getPartitionInfo(
          sort.GetNumSortAttr() != 0 ? sort.GetBaseRelName() : outRelName.data, part))
    return PLAN_CALLED(rc);
  if (n != 0 && n != 1 && n != static_cast<uint32_t>(part.numParts))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  oids.reset(n > 0 ? new TV_Oid[n] : nullptr);
  oidCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    oids[i].reset();
    if (const int rc = oids[i].read(plan)) return PLAN_CALLED(rc);
  }
  if (n == 1 && part.numParts != 1 && !oids[0].isEmpty())
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  return 0;
}

int VirtualFetchRelation::replaceOperator(RealOperator*& first, RealOperator*& last,
                                          Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = sessionCatalog();
  ClientDesc* client = sessionDescriptor();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc = mayRead(*cat, outRelName)) return PLAN_CALLED(rc);
  SortRec sort;
  if (const int rc = cat->getSortInfo(outRelName, sort)) return PLAN_CALLED(rc);
  if (sort.GetNumSortAttr() != 0) {
    // A relation sorted elsewhere keeps its tuples in its base relation,
    // which the session must be allowed to read too.
    if (const int rc = mayRead(*cat, sort.GetBaseRelName())) return PLAN_CALLED(rc);
    input(0)->outputName = sort.GetBaseRelName();
  }
  ClientLookup* clients = ClientLookup::installed();
  uint32_t generation = 0;
  if (client == nullptr || clients == nullptr || !clients->generationOf(client->sock, generation)) {
    IntError(tarvFAILURE) << "no client to fetch " << outRelName.data << " for "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  auto* fetch = new FetchRelation;
  if (const int rc = fetch->initialize(input(0), oidCount, oids.get())) {
    (void)fetch->setInput(0, nullptr);
    delete fetch;
    return PLAN_CALLED(rc);
  }
  auto* multiplex = new MultiplexFetchRelation;
  if (const int rc = multiplex->initialize(fetch, outRelName, client->sock, generation)) {
    (void)fetch->setInput(0, nullptr);
    (void)multiplex->setInput(0, nullptr);
    delete fetch;
    delete multiplex;
    return PLAN_CALLED(rc);
  }
  first = last = multiplex;
  return 0;
}

void VirtualFetchObject::reset() {
  oid.reset();
  resetOwn();
}

int VirtualFetchObject::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  oid.reset();
  if (const int rc = oid.read(plan)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualFetchObject::replaceOperator(RealOperator*& first, RealOperator*& last,
                                        Alist_t<char_array_t>&) {
  first = last = nullptr;
  ClientDesc* client = sessionDescriptor();
  ClientLookup* clients = ClientLookup::installed();
  uint32_t generation = 0;
  if (client == nullptr || clients == nullptr || !clients->generationOf(client->sock, generation)) {
    IntError(tarvFAILURE) << "no client to fetch an object for " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  auto* fetch = new FetchObject;
  if (const int rc = fetch->initialize(oid, 0)) {
    delete fetch;
    return PLAN_CALLED(rc);
  }
  last = fetch;
  auto* master = new MasterFetchObject;
  if (const int rc = master->initialize(fetch, client->sock, generation)) {
    // The scheduler takes neither operator after a failure: both go here.
    (void)master->setInput(0, nullptr);
    delete master;
    delete fetch;
    last = nullptr;
    return PLAN_CALLED(rc);
  }
  first = master;
  return 0;
}
