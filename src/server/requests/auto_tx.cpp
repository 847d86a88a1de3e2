// The request transaction guard over the session thread's transaction.
#include "auto_tx.h"

#include <cstdio>
#include <iostream>

#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "qv_text.h"
#include "save_error.h"
#include "session_end.h"
#include "tarvthread.h"

namespace {

tarvthread_t& session() { return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread()); }

// The request fails and its session ends after the reply; the server, and
// every other session, go on.
int failed(w_rc_t rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  end_session_after_reply();
  return tarvSM_ERROR;
}

}  // namespace

int AutoTx::Begin() {
  tarvthread_t& t = session();
  started = t.xct() == nullptr;
  if (!started) return 0;
  w_rc_t rc = t.begin_xct();
  if (rc.is_error()) {
    started = false;
    return failed(rc, __FILE_NAME__, __LINE__);
  }
  t.GetClientDesc()->xd = t.xct();
  _began = os_m::xct_to_tid(t.xct());
  return 0;
}

int AutoTx::Commit() {
  if (!started) return 0;
  tarvthread_t& t = session();
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  // A failing handler aborted it, or its error is still to be answered.
  if ((em != nullptr && em->GetInternalErrorCode() != 0) || t.xct() == nullptr ||
      os_m::xct_to_tid(t.xct()) != _began) {
    return 0;
  }
  w_rc_t rc = t.commit_xct();
  if (rc.is_error()) return failed(rc, __FILE_NAME__, __LINE__);
  return 0;
}

void abortRequestAfter(int code, const char* file, int line) {
  tarvthread_t& t = session();
  if (t.xct() == nullptr) {
    Error(code) << "called " << ELoc(file, line);
    return;
  }
  Error(code) << "called " << ELoc(file, line) << "Aborting Transaction";
  if (w_rc_t rc = t.abort_xct(); rc.is_error()) {
    saveError(tarvSM_ERROR, file, line);
    SMError(rc) << "Storage Manager Error " << rc.err_num() << " occurred " << ELoc(file, line);
    // A held abort (an index found no page to put an entry back; the rest
    // of its rollback waits for pages or restart) no longer holds the
    // session: the request fails with the error and the server goes on.
    if (t.xct() == nullptr) return;
    // By snprintf: GCC 12 at -O3 reports a false overlap in "…" + std::to_string(n).
    char text[64];
    std::snprintf(text, sizeof text, "Fatal Error %d occurred ", tarvSM_ERROR);
    std::cerr << BaseErrorManager::MyErrorManager()->GetInternalErrorString() << std::endl;
    BaseErrorManager::FatalError(text);
  }
}

QV_Data_t* endPlanAnsweredRequest(AutoTx& tx) {
  tarvthread_t& t = session();
  ClientDesc& d = *t.GetClientDesc();
  BaseErrorManager* em = d.GetErrMan();
  if (em->GetInternalErrorCode() != 0) {
    d.xd = t.xct();
    return em->CreateResponse();
  }
  em->Reset();
  const int committed = tx.Commit();
  d.xd = t.xct();
  return committed != 0 ? em->CreateResponse() : nullptr;
}
