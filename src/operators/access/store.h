// The operators that write a stream of tuples into a stored relation.
// BaseStore decides how each incoming attribute becomes the stored one (the
// store projection); Store, which the plan rewriting inserts where a
// streamed output must reach disk, writes its input into the result
// relation's file on each disk.
//
// Store's operator message, after the opcode (Valise items, 4-byte
// big-endian):
//
//   database name         string
//   input name            string   input 0's output name
//   result name           string   the relation written
//   tuple processor       TupleProcessor form (tuple_processor.h)
//   file-transfer address u32      the session's helper
//   file-transfer port    int
//   load directory        string   "" for none
//
// then the common part (real_operator.h): the output must be a stored file
// (45 otherwise). Names are at most 79 characters.
#pragma once

#include <memory>

#include "framework/real_operator.h"
#include "schedule/inserted_operators.h"

class TupleProcessor;
class baseAdt;

struct StoreName;

class BaseStore : public RealOperator {
 public:
  // The processor of the store projection of the result relation
  // (outputName) from the session's catalog: every attribute of the
  // relation in its order, a reference to the input's attribute of that
  // name, or its conversion into the relation's stores (createStoreProjList).
  // It passes tuples through unchanged only when every element is a plain
  // reference and every attribute is declared not null; otherwise each
  // tuple is rebuilt. The projection's memory needs go to projMemNeed. 13
  // without an open database, else 0 or the first failure, with a trace.
  int createStoreTpProc(tarv_op_t::OpCode inputOpCode, TupleProcessor& processor);
  // Fills the empty projection with one element per attribute of the
  // result relation, in its order, each named for the attribute: a
  // reference to the input's attribute of that name, or, for a large
  // attribute of a permanent relation, that reference handed to the type's
  // conversion into the relation's own stores (COPY; ASCIIII after a bulk
  // load; their COERCE_ forms for a type with parameters) with the stores
  // as a LargeStoresAdt constant. A stored tuple so never refers to another
  // relation's records. A temporary relation's large values keep the stores
  // they use. 0 or the first failure, with a trace.
  int createStoreProjList(bool fromBulkLoad, ProjList& projection);
  // Names store 0 and store 1 of the LargeStoresAdt stores: the stores the
  // catalog assigns to the attribute's keys "<name>.0" and "<name>.1" of
  // the result relation, with the database's name before them. A key
  // without a store is the catalog's error (77, naming the relation); a
  // store 1 other than "$OperatorStore" must have a partitioning. 0 or the
  // first failure, with a trace.
  int prepareLargeStores(AttrRec& attribute, PartRec& partitioning, baseAdt* stores);
  // The same for an attribute of relation, for every operator that gives
  // large values records of their own in a relation's stores.
  static int largeStoresOf(const char_array_t& relation, const AttrRec& attribute, baseAdt* stores);

  tarv_op_t::OpCode inputOpCode = tarv_op_t::NO_OP;  // the producer's code

 protected:
  // The set-up of every store: input as the one input (owned), the result
  // relation with its temporary flag and the producer's code. 0 or the
  // failure, with a trace.
  int setUpStore(const RealOperator* input, const char_array_t& relation, bool temporary,
                 tarv_op_t::OpCode producer);
  // The head every store's message begins with: the database name, the
  // input and result names made into their full store names, and the
  // processor. 0 or the failure, with a trace.
  int unpackStoreHead(Valise& v, char_array_t& db, StoreName& inFull, StoreName& outFull,
                      TupleProcessor& processor);
  // What every start does once its own fields are read: opens the input
  // (the stored file inFull or the producers' stream) and the result file
  // outFull (made when missing, an insert file while a permanent result is
  // written), refuses an output that is not a stored file (45), locks the
  // result store EX for the transaction and gives the processor its
  // grants. 0 or the failure, with a trace; no stream is kept on failure.
  int openStoreStreams(Valise& v, const char* inFull, const char* outFull,
                       TupleProcessor& processor, std::unique_ptr<InputStream>& in,
                       std::unique_ptr<OutputStream>& out, bool& temporary, stid_t& store);
};

class Store : public BaseStore, public InsertedStore {
 public:
  // input as the one input (owned), the result relation with its temporary
  // flag and the producer's code. 0 or the failure, with a trace.
  int initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                 tarv_op_t::OpCode producer) override;

  int placementRequirement(bool&, Placement&) const override { return 0; }
  int numOfInputs() const override { return 1; }
  bool requiresOutputToDisk() const override { return true; }
  // The message above. 13 (nothing written) without an open database.
  int pack(Valise& v) override;
  // Opens the input and the result file (made when missing, an insert file
  // while a permanent result is written), locks the store EX for the
  // transaction, writes every tuple and, for a permanent result, makes the
  // store regular once closed. The session's file-transfer helper and load
  // directory become the worker's (no load directory when "" arrives).
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::STORE; }

  // Every tuple of in into out: unchanged when the processor passes tuples
  // through, else projected. 0 or the first failure, with a trace.
  static int execute(InputStream& in, OutputStream& out, TupleProcessor& processor);
};
