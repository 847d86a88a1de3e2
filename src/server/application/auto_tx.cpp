// The request transaction guard over the session thread's transaction.
#include "auto_tx.h"

#include "error.h"
#include "error_manager.h"
#include "tarvthread.h"

namespace {

tarvthread_t& session() { return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread()); }

[[noreturn]] void failed(w_rc_t rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  BaseErrorManager::FatalError("Fatal Error 3 occurred ");
}

}  // namespace

int AutoTx::Begin() {
  tarvthread_t& t = session();
  started = t.xct() == nullptr;
  if (!started) return 0;
  w_rc_t rc = t.begin_xct();
  if (rc.is_error()) failed(rc, __FILE_NAME__, __LINE__);
  t.GetClientDesc()->xd = t.xct();
  _began = t.xct();
  return 0;
}

int AutoTx::Commit() {
  if (!started) return 0;
  tarvthread_t& t = session();
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  // A failing handler aborted it, or its error is still to be answered.
  if ((em != nullptr && em->GetInternalErrorCode() != 0) || t.xct() == nullptr ||
      t.xct() != _began) {
    return 0;
  }
  w_rc_t rc = t.commit_xct();
  if (rc.is_error()) failed(rc, __FILE_NAME__, __LINE__);
  return 0;
}
