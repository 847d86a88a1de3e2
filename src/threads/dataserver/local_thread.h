// What a worker thread runs: the seam WorkerOperator through which it starts
// and ends an operator, the factory that builds an operator for its
// operation code, and LocalThread, a worker's operation object (its disk's
// root name index and the operator it runs). The operator framework above
// installs the factory (registerOperators); tests and benchmarks of this
// layer install fake operators. Without one, every operation code is a code
// without an operator class.
#pragma once

#include <functional>

#include "placement.h"
#include "vid_t.h"

class Valise;

// The worker's view of an operator; the operator base class of the operator
// framework derives from it.
class WorkerOperator {
 public:
  virtual ~WorkerOperator() = default;
  // Rebuilds the operator from the rest of its message body (read in
  // checked mode: the bytes came from the coordinator) and runs it. 0, or
  // an internal error number, recorded in the worker's error manager.
  virtual int start(Valise& body) = 0;
  // Packs the operator's statistics for the coordinator into reply.
  virtual int end(Valise& reply) = 0;
  // Whether the operator changes no store but the ones its outputs name
  // (each told to LocalOps::noteStoreChange): then a branch that ran only
  // such operators on temporary relations votes read-only.
  virtual bool changesOnlyItsOutputs() const { return false; }
};

// The operator class of an operation code, new; null for a code without one.
using operator_factory_t = std::function<WorkerOperator*(tarv_op_t::OpCode)>;

class LocalThread {
 public:
  LocalThread() = default;
  // Deletes an operator still held.
  ~LocalThread() { cleanupOperator(); }
  LocalThread(const LocalThread&) = delete;
  LocalThread& operator=(const LocalThread&) = delete;

  // The process's operator factory; an empty one removes it.
  static void setFactory(operator_factory_t factory);

  // Takes the root name index of the calling worker's disk from the
  // data-server runtime.
  void init();
  // Reads the operation code from body, forgets the calling worker's
  // temporary store, builds the operator and starts it. 0 (and the
  // temporary store dropped); tarvCORRUPT_ARG_DATA for a body without its
  // code; tarvINVALID_OPCODE for a code without an operator class; or the
  // operator's own error, with a trace. A started operator stays current
  // until endOperator or cleanupOperator; after a failed start
  // cleanupOperator drops the temporary store the start made.
  int startOperator(Valise& body);
  // The current operator packs its statistics into reply and is deleted.
  // Returns 0: the operator's own result is not passed on.
  int endOperator(Valise& reply);
  // Deletes the current operator, if there is one, and then the temporary
  // store of the worker that owns this object, if it holds one.
  void cleanupOperator();

  WorkerOperator* current() const { return _op; }
  const stid_t& rootIndex() const { return _root_index; }

 private:
  stid_t _root_index;
  WorkerOperator* _op = nullptr;
};
