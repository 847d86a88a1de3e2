// The session thread's end with a database still open, and the plan reader
// of the SQL layer's catalog facade.
#include "session_db.h"

#include <iostream>
#include <string>

#include "access/multiplex_fetch.h"
#include "ascii_plan.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "opt/acat_backend.h"
#include "save_error.h"
#include "tarvthread.h"

namespace {

// The plan reader of the plans the SQL layer's catalog facade writes.
class FacadePlanReader : public AplanRunner {
 public:
  int runAsciiPlan(const char* text) override {
    AsciiPlan reader;
    return reader.runAsciiPlan(text, nullptr, 0, 0);
  }
  int runSimpleAsciiPlan(const char* text) override {
    AsciiPlan reader;
    return reader.runSimpleAsciiPlan(text);
  }
  int runPlanWithResult(const char* text, char* result, int length) override {
    AsciiPlan reader;
    return reader.runAsciiPlan(text, result, length, 0);
  }
  int fetchFirstTuple(const char* relation, Tuple& first, int& count) override {
    MultiplexFetchRelation::NumTuples n = MultiplexFetchRelation::NO_TUPLES;
    count = 0;
    if (int e = MultiplexFetchRelation::fetchFirstTuple(char_array_t(relation, nullptr), first, n))
      return traceError(e, __FILE__, __LINE__);
    count = static_cast<int>(n);
    return 0;
  }
};

FacadePlanReader facade_plan_reader;

tarvthread_t* sessionThread() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p) : nullptr;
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
  if (int e = setupCloseDb()) {
    abortAfter(e, __LINE__);
    // The abort gave the drops' relations back to the catalog, which a
    // failed close keeps: each goes now in a transaction of its own, and
    // the catalog with them.
    (void)dropSessionTemporaries();
    releaseSessionDb();
  }
}

namespace {

// An attached transaction aborted; a failure reported for client fd.
void abortLeftOver(int fd) {
  tarvthread_t* t = sessionThread();
  if (t == nullptr || t->xct() == nullptr || tarv_abort_xct_1() == 0) return;
  ClientDesc* d = t->GetClientDesc();
  std::cerr << "Client " << fd << ": its transaction could not be aborted:" << std::endl
            << (d != nullptr ? d->GetErrMan()->GetInternalErrorString() : "") << std::endl;
}

}  // namespace

void endSessionDb(int fd, bool died, bool exited) {
  abortLeftOver(fd);
  // A client that died leaves its database closed and its temporary
  // relations dropped.
  if (died) closeDeadClientDb();
  // One that left drops them too, then gives its database up below.
  if (exited && dropSessionTemporaries() != 0) {
    tarvthread_t* t = sessionThread();
    ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
    std::cerr << "Client " << fd
              << ": its temporary relations could not all be dropped:" << std::endl
              << (d != nullptr ? d->GetErrMan()->GetInternalErrorString() : "") << std::endl;
  }
  // Whatever ended the session, no transaction passes to the next client.
  abortLeftOver(fd);
  // One that left with a database open does not leave its catalog behind.
  releaseSessionDb();
}

void releaseSessionDb() {
  tarvthread_t* t = sessionThread();
  ClientDesc* d = t != nullptr ? t->GetClientDesc() : nullptr;
  if (d == nullptr || d->catObj == nullptr) return;
  releaseSessionCatalog();
}
