// The operators the plan rewriting inserts into a tree: a scan that reads a
// producer's stored output where it lies and sends it on, a store (plain or
// maintaining the relation's indexes) that puts a stream on disk where its
// consumer runs, and the deleter of the plan's temporary relations. The
// rewriting makes them through the data server's operator factory
// (makeOperator with SCAN, STORE, IDXSTORE, REMOVEFILE) and sets each up
// through the interface below, which the class of that code implements
// beside RealOperator.
#pragma once

#include "placement.h"
#include "plan_token.h"

class RealOperator;

class InsertedScan {
 public:
  virtual ~InsertedScan() = default;
  // A scan of input's stored output `name` (temporary or not), with
  // object ids when needsOid. 0 or an internal error number, recorded.
  virtual int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                         bool needsOid) = 0;
};

class InsertedStore {
 public:
  virtual ~InsertedStore() = default;
  // A store of input's stream into relation; producer is the opcode of the
  // operator that feeds it. 0 or an internal error number, recorded.
  virtual int initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                         tarv_op_t::OpCode producer) = 0;
};

class InsertedRemoveFile {
 public:
  virtual ~InsertedRemoveFile() = default;
  // The removal of the count relations of names (copied) in database
  // (empty: the session's). 0 or an internal error number, recorded.
  virtual int initialize(const char_array_t* names, unsigned count,
                         const char_array_t& database) = 0;
};
