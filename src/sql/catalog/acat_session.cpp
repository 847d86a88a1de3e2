// The server's backend of the catalog facade: the catalog of the session the
// running thread serves (its descriptor's catObj), the catalog's rights,
// grants and accounts, the coordinator's cluster figures, the plan reader's
// runner and the session thread's transaction calls.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "access/cat_access.h"
#include "access/cat_users.h"
#include "access/privileges.h"
#include "bpthread.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "sql/catalog/acat.h"
#include "sql/catalog/acat_backend.h"
#include "pcomm.h"
#include "session/monitor.h"
#include "records/catalog_records.h"
#include "save_error.h"
#include "session/client_desc.h"
#include "tarvthread.h"

namespace {

// Until the plan reader is part of the server no plan runs.
class RefusingRunner final : public AplanRunner {
 public:
  // This one override refuses every form of running a plan: the base class's runSimpleAsciiPlan
  // and runPlanWithResult both end in this call and pass its code on. fetchFirstTuple does not
  // come through here; the base class has its own refusal for it.
  int runAsciiPlan(const char*) override {
    Error(tarvNOT_IMPLEMENTED) << "not supported yet: plans are not read "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_IMPLEMENTED;
  }
};

RefusingRunner refusing;
// Never null: it starts at the refusing runner and Aset_plan_runner puts that one back when given
// null, so the calls below use it without a test. It is one pointer for all sessions and does not
// own what it points to.
AplanRunner* runner = &refusing;

// Null both when the caller is no bpthread and when its thread has no descriptor, so each user of
// it here tests the result first.
BaseClientDesc* descriptor() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? t->cd : nullptr;
}

// The session's catalog: 13 (tarvDB_NOT_OPEN), recorded, when it has none.
int sessionCatalog(Catalog*& c) {
  // A thread without a descriptor and a descriptor without a catalog end in the same code, and c
  // is null in both cases.
  BaseClientDesc* d = descriptor();
  c = d != nullptr ? d->catObj : nullptr;
  if (c == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  return 0;
}

// It has no fields: each call finds the session of the running thread anew, which is why a single
// object can serve them all. Lookups that fill a record use the Catalog from the function above;
// those that need the SessionCatalog, such as views and stores, get it from CatAccess.
class SessionBackend final : public AcatBackend {
 public:
  // Unlike sessionCatalog() this records nothing, so asking whether a catalog is open leaves the
  // statement's errors unchanged.
  bool catalog_open() override {
    BaseClientDesc* d = descriptor();
    return d != nullptr && d->catObj != nullptr;
  }
  int extent(const char* rel, ExtentRec& rec) override {
    Catalog* c = nullptr;
    if (int e = sessionCatalog(c)) return e;
    return c->getExtentRec(rel, rec);
  }
  int attribute(const char* rel, const char* attr, AttrRec& rec) override {
    Catalog* c = nullptr;
    if (int e = sessionCatalog(c)) return e;
    return c->getAttrRec(rel, attr, rec);
  }
  int nth_attribute(ExtentRec& rel, int n, AttrRec& rec) override {
    Catalog* c = nullptr;
    if (int e = sessionCatalog(c)) return e;
    return c->getNthAttrOfExtent(rel, n, rec);
  }
  int partitioning(const char* rel, PartRec& rec) override {
    Catalog* c = nullptr;
    if (int e = sessionCatalog(c)) return e;
    return c->getPartitionInfo(rel, rec);
  }
  int attribute_store(const char* rel, const char* key, char* store, int size) override {
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    if (int e = f->getAttributeStoreName(rel, key, store, size))
      return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  int is_catalog_relation(const char* rel, bool& answer) override {
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    return f->IsCatalogRelation(rel, answer);
  }
  int index_count(const char* rel, int& count) override {
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    return f->getNumIdx(rel, count);
  }

  unsigned data_disks() override {
    // Zero or less, like a missing MasterPComm, becomes 0 before the cast; a -1 cast directly
    // would turn into 4294967295 disks. The facade's tests expect 0 to mean that an object count
    // is left undivided.
    const int n = MasterPComm != nullptr ? MasterPComm->numDatDevs() : 0;
    return n > 0 ? static_cast<unsigned>(n) : 0u;
  }
  int data_servers() override { return PComm::node_count(); }
  unsigned local_memory(int node) override {
    // The answer without a MasterPComm is 1 and not 0, in line with the least memory the facade's
    // tests accept.
    return MasterPComm != nullptr ? MasterPComm->getLocalMem(node) : 1u;
  }
  int verbose_level() override {
    BaseClientDesc* d = descriptor();
    return d != nullptr ? d->verboseLevel : 0;
  }
  int grantor(std::string& user) override {
    ClientDesc* d = CatAccess::session();
    // The order matters: the id is read only once the session is known to exist. An empty id
    // counts as nobody logged in, so no revoke is written with an empty grantor.
    if (d == nullptr || d->GetAuthId()[0] == '\0') {
      IntError(tarvNO_USER) << "no user is logged in on this thread "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvNO_USER;
    }
    // The revoke's plan compares GRANTOR with this text by equality, so it needs the folded form,
    // as the grantees do: there a "u2" is searched for as 'U2'.
    user = foldUserName(d->GetAuthId());
    return 0;
  }

  int has_privilege(const char* table, ePrivilegeType p, bool& answer) override {
    return CatPrivileges::CurrentUserAllowed(table, p, answer);
  }
  int can_grant(const char* table, const char* privilege, bool& answer) override {
    // Set before the question is asked, so that a failure on the way cannot leave an earlier yes
    // in the caller's variable.
    answer = false;
    ClientDesc* d = CatAccess::session();
    return CatPrivileges::UserCanGrantPrivilege(d != nullptr ? d->GetAuthId() : nullptr, table,
                                                privilege, answer);
  }
  // The name goes on only where the right depends on an object or account. It is ignored for
  // create_db, create_table, create_user and drop_user, where the session user alone decides.
  int may(Right r, const char* name, bool& answer) override {
    // Each case returns and there is no default, so the lines after the switch are reached only by
    // a value that has no case. A new Right needs its own case here, or it is denied with
    // tarvFAILURE.
    switch (r) {
      case Right::create_db:
        return CatPrivileges::UserCanCreateDb(answer);
      case Right::drop_db:
        return CatPrivileges::UserCanDropDb(name, answer);
      case Right::create_table:
        return CatPrivileges::UserCanCreateTable(answer);
      case Right::drop_table:
        return CatPrivileges::UserCanDropTable(name, answer);
      case Right::create_index:
        return CatPrivileges::UserCanCreateIndex(name, answer);
      case Right::drop_index:
        return CatPrivileges::UserCanDropIndex(name, answer);
      case Right::create_user:
        return CatPrivileges::UserCanCreateUser(answer);
      case Right::alter_user:
        return CatPrivileges::UserCanAlterUser(name, answer);
      case Right::drop_user:
        return CatPrivileges::UserCanDropUser(answer);
    }
    answer = false;
    IntError(tarvFAILURE) << "no right " << static_cast<int>(r) << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  int grant(const char* grantee, const char* table, const char* privilege,
            bool grant_option) override {
    return CatPrivileges::Grant(grantee, table, privilege, grant_option);
  }
  // Through handled the caller learns whether the caches took the revoke. For a temporary relation
  // the security tests expect this call alone, with no plan after it.
  int revoke_cached(const char* table, const StringArray& grantees, const StringArray& privileges,
                    bool& handled) override {
    return CatPrivileges::RevokeCached(table, grantees, privileges, handled);
  }
  // Belongs after the revoke's plan, and after a failed one too: the plan may have deleted some
  // rows before it stopped, and the session must not go on with the old grants.
  int grants_changed(const char* table) override { return CatPrivileges::GrantsChanged(table); }
  int create_user(const char* user, const char* password, bool case_kept) override {
    return CatUsers::Create(user, password, case_kept);
  }
  int change_password(const char* user, const char* password, bool case_kept) override {
    return CatUsers::ChangePassword(user, password, case_kept);
  }
  // The session's form: the rights leave its cached rows, and the other
  // sessions learn of the drop.
  int drop_user(const char* user) override { return CatUsers::Drop(user); }

  // The pointer is read at each call, so a runner set by Aset_plan_runner serves from the next
  // plan on. Neither this form nor the simple one tells the monitors.
  int run_plan(const char* text) override { return runner->runAsciiPlan(text); }
  int run_simple_plan(const char* text) override { return runner->runSimpleAsciiPlan(text); }
  int run_statement_plan(const char* text, char* result, int length) override {
    // Comes before the run, so the monitors have the plan even if the runner then refuses it or
    // fails.
    plan_written(text);
    return runner->runPlanWithResult(text, result, length);
  }
  // A monitored statement's plan, as written, goes to the monitors before
  // it runs, or in its place; the session keeps its query event.
  void plan_written(const char* text) override {
    // Without a session or a query event there is nobody to tell and the call does nothing. The
    // text is put into the event before Route, because the event is what the router is handed.
    if (ClientDesc* d = CatAccess::session(); d != nullptr && d->qevent != nullptr) {
      d->qevent->planText = text;
      mevent_router_t::instance().Route(*d->qevent);
    }
  }
  int begin() override { return tarv_begin_xct_1(); }
  int commit(bool durable) override { return tarv_commit_xct_1(durable); }
  int abort() override { return tarv_abort_xct_1(); }

  int create_view(const char* view, int n, const AttrDesc* attrs, const char* source) override {
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    if (int e = f->createView(view, n, attrs, false, source, nullptr, nullptr))
      return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  int is_view(const char* rel, bool& answer) override {
    answer = false;
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    // isView answers 1, 0 or an error code through one value: what it
    // recorded tells a failed lookup from an answer.
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    // A failed isView is recognised by a recorded error, so one left by an earlier step must be
    // out of the way first. With tarvATTR_INVALID still recorded, an isView that answers 1 would
    // otherwise be taken for a failure with that code.
    const bool had_error = em != nullptr && em->GetInternalErrorCode() != 0;
    BaseErrorManager::Saved saved;
    if (had_error) {
      saved = em->Save();
      em->Reset();
    }
    const int r = f->isView(rel);
    if (em != nullptr && em->GetInternalErrorCode() != 0) {
      const int e = em->GetInternalErrorCode();
      return traceError(e, __FILE__, __LINE__);
    }
    // The lookup recorded nothing, so the earlier error goes back. had_error is false when there
    // is no manager, which keeps this from using a null em.
    if (had_error) em->Restore(saved);
    // Catches a code that was returned but not recorded: a 13, for instance, becomes tarvFAILURE
    // and not a yes. It stands after the restore, so its message joins the errors already there.
    if (r != 0 && r != 1) {
      IntError(tarvFAILURE) << "the catalog answered " << r << " to whether " << rel
                            << " is a view " << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    answer = r == 1;
    return 0;
  }
  int view_source(const char* view, std::string& source) override {
    source.clear();
    SessionCatalog* f = nullptr;
    if (int e = CatAccess::sessionCatalog(f)) return traceError(e, __FILE__, __LINE__);
    // The text is collected apart and handed over only on success; a lookup that fails halfway
    // leaves source empty, not cut short.
    std::ostringstream out;
    if (int e = f->getViewSource(view, out)) return traceError(e, __FILE__, __LINE__);
    source = out.str();
    return 0;
  }
  int temporary_name(char* buffer, int length) override {
    Catalog* c = nullptr;
    if (int e = sessionCatalog(c)) return e;
    if (int e = c->getTmpFileName(buffer, length)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
};

SessionBackend sessionBackend;

}  // namespace

// The caller borrows the one static object and must not delete it.
AcatBackend& Asession_backend() { return sessionBackend; }

int AplanRunner::runPlanWithResult(const char* text, char* result, int length) {
  // Emptied before the run, so a failure leaves an empty string. This form adds no text on success
  // either. A null buffer or a length of 0 is skipped, as there is no byte to write.
  if (result != nullptr && length > 0) result[0] = '\0';
  if (int e = runAsciiPlan(text)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int AplanRunner::runSimpleAsciiPlan(const char* text) {
  // Puts the header and the end line around the text: "heapfile T" becomes three lines, with a
  // newline added only if the text lacks one, since END_OF_PLAN must start its own line. Null and
  // "" both give header and end alone. The test of the first character has to precede the strlen -
  // 1 index, which would wrap around for an empty text.
  const std::string plan =
      std::string("EMPTY_HEADER\n") + (text != nullptr ? text : "") +
      (text != nullptr && text[0] != '\0' && text[std::strlen(text) - 1] != '\n' ? "\n" : "") +
      "END_OF_PLAN\n";
  if (int e = runAsciiPlan(plan.c_str())) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int AplanRunner::fetchFirstTuple(const char*, Tuple&, int& count) {
  // The tuple is left as it was, and a caller that looks at the count finds none to read.
  count = 0;
  (void)saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
  ExplainError() << "not supported yet: relations are not read";
  return tarvNOT_IMPLEMENTED;
}

// Goes straight to the runner and not through AcatBackend, which is why this facade method is
// defined beside the runner pointer.
int Acat_t::fetch_first_tuple(const char* relation, Tuple& first, int& count) {
  if (int e = runner->fetchFirstTuple(relation, first, count))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// The runner stays the caller's and must live as long as it is set; null ends its use by bringing
// the refusing one back.
void Aset_plan_runner(AplanRunner* r) { runner = r != nullptr ? r : &refusing; }
