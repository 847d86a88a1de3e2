// LocalThread: building, starting and ending the operator of a worker's
// message through the process's operator factory.
#include "local_thread.h"

#include "error.h"
#include "interface/sm.h"
#include "local.h"
#include "opthread.h"
#include "save_error.h"
#include "valise.h"

namespace {

operator_factory_t& factory() {
  static operator_factory_t f;
  return f;
}

}  // namespace

void LocalThread::setFactory(operator_factory_t f) { factory() = std::move(f); }

void LocalThread::init() {
  opthread_t* w = opthread_t::me();
  const int disk = w != nullptr ? w->diskId : 0;
  _root_index =
      Local != nullptr && disk < local_t::max_disks ? Local->root_index[disk] : stid_t::null;
}

int LocalThread::startOperator(Valise& body) {
  int32_t code = 0;
  body.unpackAnInt(code);
  if (body.error() != 0) return body.error();
  if (opthread_t* w = opthread_t::me(); w != nullptr) w->resetTmpStore();
  cleanupOperator();
  const auto op = static_cast<tarv_op_t::OpCode>(static_cast<uint32_t>(code));
  if (factory()) _op = factory()(op);
  if (_op == nullptr) return saveError(tarvINVALID_OPCODE, __FILE_NAME__, __LINE__);
  // Work that may outlive the statement: the branch must vote commit.
  if (!_op->changesOnlyItsOutputs() && smthread_t::me()->xct() != nullptr) {
    // Refused only for a transaction no longer active, which commits nothing.
    w_rc_t rc = os_m::force_vote_readonly(false);
    (void)rc.is_error();
  }
  if (const int r = _op->start(body); r != 0) {
    Error(r) << "called " << ELoc(__FILE_NAME__, __LINE__);
    return r;
  }
  if (opthread_t* w = opthread_t::me(); w != nullptr) w->dropTmpStore();
  return 0;
}

int LocalThread::endOperator(Valise& reply) {
  if (_op != nullptr) (void)_op->end(reply);
  cleanupOperator();
  return 0;
}

void LocalThread::cleanupOperator() {
  delete _op;
  _op = nullptr;
  // A start that failed leaves the temporary store it made: it goes after
  // its operator, whose streams may still have been open on it. The reply
  // already carries the failure, so a store that cannot be destroyed only
  // adds its error and is forgotten; being temporary, it goes at the
  // volume's next dismount. Only the worker that owns this object acts on
  // its store.
  opthread_t* w = opthread_t::me();
  if (w == nullptr || w->local != this || w->tmpStid == stid_t::null) return;
  w_rc_t rc = os_m::destroy_file(w->tmpStid);
  if (rc.is_error()) SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
  w->resetTmpStore();
}
