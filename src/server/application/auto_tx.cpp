// The request transaction guard over the session thread's transaction.
#include "auto_tx.h"

#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "session.h"
#include "tarvthread.h"

namespace {

tarvthread_t& session() { return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread()); }

// The request fails and its session ends after the reply; the server, and
// every other session, go on.
int failed(w_rc_t rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  session_thread_t::end_after_reply();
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
