// The database nodes and the session's open and close of its database over
// its catalog facade, the temporary relations dropped through the plan
// reader.
#include "database_nodes.h"

#include <iostream>
#include <sstream>
#include <string>

#include "access/multiplex_fetch.h"
#include "access/privileges.h"
#include "ascii_plan.h"
#include "client_desc.h"
#include "core/database.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "load/remove_stores.h"
#include "plan_build.h"
#include "plan_read.h"
#include "quoted_string.h"
#include "save_error.h"
#include "schedule/new_scheduler.h"
#include "string_array.h"
#include "tarvthread.h"

namespace {

// The calling session's descriptor; null (recorded) off a session thread.
ClientDesc* sessionDesc(int line) {
  ClientDesc* d = sessionDescriptor();
  if (d == nullptr) {
    IntError(tarvFAILURE) << "the session database belongs to a session thread with a client "
                          << ELoc(__FILE_NAME__, line);
  }
  return d;
}

// Closes and deletes the session's catalog. The descriptor is the session's
// entry of the client table, so no pointer to the deleted object is left.
void releaseCatalog(ClientDesc& d) {
  Catalog* cat = d.catObj;
  if (auto* facade = dynamic_cast<SessionCatalog*>(cat); facade != nullptr) {
    (void)facade->closeDb(true);
  }
  d.catObj = nullptr;
  delete cat;
}

// Whether the calling session thread has a transaction attached.
bool inTransaction() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr && p->xct() != nullptr;
}

// The drop of every temporary relation of the open database: 0, or the
// first failing drop's code (the others are still tried). A statement's
// close or drop runs them in its own transaction; the session's end has
// none, and each drop then runs in one of its own, committed when it
// succeeded, so a drop that worked stays done whatever the next one does.
int dropTemporaries(ClientDesc& d) {
  int kept = 0;
  auto* facade = dynamic_cast<SessionCatalog*>(d.catObj);
  if (facade == nullptr) return 0;
  StringArray names;
  (void)facade->GetNewCatalog()->GetAllTempFileNames(names);
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    std::ostringstream plan;
    plan << "dropRelation ";
    int r = writePlanToken(plan, names[i].String(), false, '"');
    const bool own = r == 0 && !inTransaction();
    if (own) r = tarv_begin_xct_1();
    if (r == 0) {
      plan << "\n";
      // A plan of its own: a close may come while a plan of the session is
      // being read (OPENDB, DROPDB) or is finishing (DROPDB's removal).
      NewScheduler scheduler;
      AsciiPlan reader(&scheduler);
      r = reader.runSimpleAsciiPlan(plan.str().c_str());
    }
    if (own && inTransaction()) {
      if (r == 0) {
        r = tarv_commit_xct_1();
      } else {
        (void)tarv_abort_xct_1();
      }
    }
    if (kept == 0) kept = r;
  }
  return kept;
}

// The database removal of DROPDB: RemoveFile's removal of the relations,
// then, on the coordinator, the database itself and the session's close of
// it. The data servers run the plain RemoveFile of the same message.
class DatabaseRemoval : public RemoveFile {
 public:
  int initialize(const char_array_t* relations, unsigned count, const char_array_t& db) override {
    if (const int rc = RemoveFile::initialize(relations, count, char_array_t()))
      return PLAN_CALLED(rc);
    database = db;
    return 0;
  }
  // A database without relations has no disk to remove anything from; the
  // operator still runs, on the coordinator's node, so that its final
  // processing drops the database.
  int placementRequirement(bool& fixed, Placement& p) const override {
    if (!relationNames.empty()) return RemoveFile::placementRequirement(fixed, p);
    return MultiplexFetchRelation::onCoordinatorNode(fixed, p);
  }
  // The relations' rows go first; then the session's temporary relations,
  // while the database they lie in still exists; then the database, and
  // the session's catalog of it.
  int doFinalProcessing() override {
    if (const int rc = RemoveFile::doFinalProcessing()) return PLAN_CALLED(rc);
    ClientDesc* d = sessionDesc(__LINE__);
    if (d == nullptr) return tarvFAILURE;
    if (const int kept = dropTemporaries(*d)) return PLAN_CALLED(kept);
    SessionCatalog* cat = sessionCatalog();
    if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    if (const int rc = cat->dropDatabase(database)) return PLAN_CALLED(rc);
    releaseCatalog(*d);
    return 0;
  }
};

}  // namespace

// ---- the session's database

int setupOpenDb(const char* name) {
  ClientDesc* d = sessionDesc(__LINE__);
  if (d == nullptr) return tarvFAILURE;
  const std::string wanted = name != nullptr ? name : "";
  if (d->catObj != nullptr) {
    const std::string open = d->catObj->name();
    if (name != nullptr && open == wanted) {
      std::cerr << "Client " << d->sock << " is reopening the Catalog " << open << "!!!"
                << std::endl;
      return 0;
    }
    std::cerr << "Client " << d->sock << " forgot to close the last db <" << open
              << ">! Doing it ..." << std::endl;
  }
  // The new database is opened before the open one is closed: a database
  // that does not open leaves the open one as it was, its temporary
  // relations none dropped. Dropped first, they would be undone with the
  // statement while their catalog went with the close.
  auto* facade = new SessionCatalog();
  if (int e = facade->openDb(name)) {
    delete facade;
    return PLAN_CALLED(e);
  }
  if (d->catObj != nullptr) {
    if (int e = setupCloseDb()) {
      (void)facade->closeDb(true);
      delete facade;
      return PLAN_CALLED(e);
    }
  }
  d->catObj = facade;
  return 0;
}

int dropSessionTemporaries() {
  ClientDesc* d = sessionDesc(__LINE__);
  if (d == nullptr) return tarvFAILURE;
  if (d->catObj == nullptr) return 0;
  if (const int kept = dropTemporaries(*d)) return PLAN_CALLED(kept);
  return 0;
}

int setupCloseDb() {
  ClientDesc* d = sessionDesc(__LINE__);
  if (d == nullptr) return tarvFAILURE;
  if (d->catObj == nullptr) return 0;
  const int kept = dropTemporaries(*d);
  // A statement whose drops failed is aborted, which gives every drop's
  // relation back, stores and catalog entries: the catalog stays open to
  // take them. Released, the stores would come back with nothing naming
  // them.
  if (kept != 0 && inTransaction()) return PLAN_CALLED(kept);
  releaseCatalog(*d);
  if (kept != 0) return PLAN_CALLED(kept);
  return 0;
}

void releaseSessionCatalog() {
  ClientDesc* d = sessionDescriptor();
  if (d != nullptr && d->catObj != nullptr) releaseCatalog(*d);
}

// ---- the nodes

int DatabaseNode::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, dbName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCreateDb::replaceOperator(RealOperator*& first, RealOperator*& last,
                                     Alist_t<char_array_t>&) {
  first = last = nullptr;
  auto* facade = new SessionCatalog();
  const int rc = facade->createDatabase(dbName);
  delete facade;
  if (rc != 0) return PLAN_CALLED(rc);
  return 0;
}

int VirtualOpenDb::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = setupOpenDb(dbName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualCloseDb::replaceOperator(RealOperator*& first, RealOperator*& last,
                                    Alist_t<char_array_t>&) {
  first = last = nullptr;
  ClientDesc* d = sessionDesc(__LINE__);
  if (d == nullptr) return tarvFAILURE;
  // The session's end closes whatever is open and is content with nothing;
  // a statement that closes what is not open is told so.
  if (d->catObj == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc = setupCloseDb()) return PLAN_CALLED(rc);
  return 0;
}

int VirtualDropDb::replaceOperator(RealOperator*& first, RealOperator*& last,
                                   Alist_t<char_array_t>&) {
  first = last = nullptr;
  bool allowed = false;
  if (const int rc = CatPrivileges::UserCanDropDb(dbName, allowed)) return PLAN_CALLED(rc);
  if (!allowed) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND)
        << "only the administrator or the owner of database " << dbName.data << " drops it "
        << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_AUTHORIZED_FOR_COMMAND;
  }
  if (const int rc = setupOpenDb(dbName)) return PLAN_CALLED(rc);
  // Counted before any store is destroyed: the catalog's own count at the
  // plan's end would refuse the drop only after every relation had gone.
  {
    Database probe;
    bool first = false;
    (void)probe.Open(dbName, first);
    if (probe.GetNumUsers() > 2) {
      IntError(tarvDATABASE_IN_USE) << ELoc(__FILE_NAME__, __LINE__) << "Can't drop database "
                                    << dbName.data << ": other sessions have it open";
      return tarvDATABASE_IN_USE;
    }
  }
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  int n = 0;
  char_array_t* names = nullptr;
  if (const int rc = cat->getExtNames(dbName, n, names)) return PLAN_CALLED(rc);
  auto* op = new DatabaseRemoval;
  const int rc = op->initialize(names, static_cast<unsigned>(n), dbName);
  delete[] names;
  if (rc != 0) {
    delete op;
    return PLAN_CALLED(rc);
  }
  first = last = op;
  return 0;
}
