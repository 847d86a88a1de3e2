// Opening and closing the calling session's database over its catalog
// facade, the drops of its temporary relations through the simple-plan
// runner, and the session thread's end with a database still open.
#include "session_db.h"

#include <iostream>
#include <string>

#include "ascii_plan.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "listener.h"
#include "opt/acat_backend.h"
#include "save_error.h"
#include "string_array.h"
#include "tarvthread.h"

namespace {

// The server's own runner: the plan reader on the calling session thread's
// scheduler and catalog.
class PlanReader : public SimplePlanRunner {
 public:
  int runSimpleAsciiPlan(const char* text) override {
    AsciiPlan reader;
    return reader.runSimpleAsciiPlan(text);
  }
};

PlanReader plan_reader;
SimplePlanRunner* runner = &plan_reader;

// The same reader for the plans the SQL layer's catalog facade writes.
class FacadePlanReader : public AplanRunner {
 public:
  int runAsciiPlan(const char* text) override {
    AsciiPlan reader;
    return reader.runAsciiPlan(text, nullptr, 0, 0);
  }
};

FacadePlanReader facade_plan_reader;

tarvthread_t* sessionThread() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p) : nullptr;
}

// The calling session's descriptor; null (recorded) off a session thread.
ClientDesc* sessionDesc(int line) {
  tarvthread_t* t = sessionThread();
  ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
  if (d == nullptr) {
    IntError(tarvFAILURE) << "the session database belongs to a session thread with a client "
                          << ELoc(__FILE_NAME__, line);
  }
  return d;
}

// Closes and deletes the session's catalog. The client table's entry of
// the socket is cleared too when it holds the same catalog (it is the
// session's own descriptor on a serving thread), so no pointer to the
// deleted object is left; another descriptor's catalog is not this
// session's to clear.
void releaseCatalog(ClientDesc& d) {
  Catalog* cat = d.catObj;
  if (auto* facade = dynamic_cast<SessionCatalog*>(cat); facade != nullptr) {
    (void)facade->closeDb(true);
  }
  delete cat;
  d.catObj = nullptr;
  lock_cltab();
  if (clbuf_t* entry = cltab._find(d.sock); entry != nullptr && entry->desc.catObj == cat) {
    entry->desc.catObj = nullptr;
  }
  cltab.mutex.release();
}

// A step of the session's end failed: its transaction goes. An abort that
// fails ends nothing more than this session, which is ending already.
void abortAfter(int code, int line) {
  tarvthread_t* t = sessionThread();
  if (t == nullptr || t->xct() == nullptr) {
    Error(code) << "called " << ELoc(__FILE_NAME__, line);
    return;
  }
  Error(code) << "called " << ELoc(__FILE_NAME__, line) << "Aborting Transaction";
  if (w_rc_t rc = t->abort_xct(); rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, line);
    std::cerr << "Client " << t->getFd() << ": its transaction could not be aborted: " << rc
              << std::endl;
  }
}

}  // namespace

void installFacadePlanReader() { Aset_plan_runner(&facade_plan_reader); }

void setSimplePlanRunner(SimplePlanRunner* r) { runner = r != nullptr ? r : &plan_reader; }

SimplePlanRunner& simplePlanRunner() { return *runner; }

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
    if (int e = setupCloseDb()) {
      Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
      return e;
    }
  }
  auto* facade = new SessionCatalog();
  d->catObj = facade;
  if (int e = facade->openDb(name)) {
    // Cleared before the object goes: nothing may find a deleted catalog.
    d->catObj = nullptr;
    delete facade;
    Error(e) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return e;
  }
  return 0;
}

int setupCloseDb() {
  ClientDesc* d = sessionDesc(__LINE__);
  if (d == nullptr) return tarvFAILURE;
  if (d->catObj == nullptr) return 0;
  int kept = 0;
  if (auto* facade = dynamic_cast<SessionCatalog*>(d->catObj); facade != nullptr) {
    StringArray names;
    (void)facade->GetNewCatalog()->GetAllTempFileNames(names);
    for (int32_t i = 0; i < names.GetCount(); ++i) {
      const std::string plan = std::string("dropRelation ") + names[i].String() + "\n";
      const int r = runner->runSimpleAsciiPlan(plan.c_str());
      if (kept == 0) kept = r;
    }
  }
  releaseCatalog(*d);
  if (kept != 0) {
    Error(kept) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return kept;
  }
  return 0;
}

void closeDeadClientDb() {
  tarvthread_t* t = sessionThread();
  ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
  if (d == nullptr || d->catObj == nullptr) return;
  std::cerr << "Client " << d->sock << " died. Closing the db <" << d->catObj->name() << ">! ..."
            << std::endl;
  if (t->xct() != nullptr) {
    auto* facade = dynamic_cast<SessionCatalog*>(d->catObj);
    if (int e = facade != nullptr ? facade->cleanUp(false) : 0) abortAfter(e, __LINE__);
  }
  if (int e = setupCloseDb()) abortAfter(e, __LINE__);
}

void releaseSessionDb() {
  tarvthread_t* t = sessionThread();
  ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
  if (d == nullptr || d->catObj == nullptr) return;
  releaseCatalog(*d);
}
