// IndexedStore, which the plan rewriting inserts in place of a Store where a
// stream goes into a permanent relation with indexes: each tuple is stored
// as a record of the relation's file on the instance's disk and its keys
// entered into every index of the relation before the next tuple is read.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name         string
//   input name            string   input 0's output name
//   result name           string   the relation written
//   tuple processor       TupleProcessor form (tuple_processor.h)
//   fixed tuple length    int      the relation's; not used further
//   attribute count n     int
//   n attributes          AttrRec form (attr_rec.h), then the index name
//                         (string) only when its index kind is not NoIndex
//   file-transfer address u32      the session's helper
//   file-transfer port    int
//
// then the common part (real_operator.h): the output must be a stored file
// (45 otherwise). Names are at most 79 characters.
#pragma once

#include "access/store.h"
#include "schedule/inserted_operators.h"

class InputStream;
class TupleProcessor;

class IndexedStore : public BaseStore, public InsertedStore {
 public:
  // As Store's: input as the one input (owned), the result relation with
  // its temporary flag and the producer's code.
  int initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                 tarv_op_t::OpCode producer) override;

  int placementRequirement(bool&, Placement&) const override { return 0; }
  int numOfInputs() const override { return 1; }
  bool requiresOutputToDisk() const override { return true; }
  // The message above. 13 (nothing written) without an open database.
  int pack(Valise& v) override;
  // Finds every index of the relation on this disk first (21, nothing
  // opened or stored, when one is missing), then opens the input and the
  // result file (made when missing, an insert file while written), locks
  // the store EX for the transaction and stores every tuple with its index
  // entries. The tuples and bytes stored are the instance's statistics, as
  // a Store's are.
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::IDXSTORE; }

  // Every tuple of in, projected unless the processor passes tuples
  // through, stored into file with its entries in indexes (one per
  // attribute; read only for an attribute with an index). Counts what it
  // stored into stored. 0 or the first failure, with a trace; the tuples
  // before it stay stored.
  static int execute(InputStream& in, const stid_t& file, TupleProcessor& processor, int numAttrs,
                     const AttrRec* attrs, const stid_t* indexes, Statistics& stored);
};
