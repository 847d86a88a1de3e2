// The parts the update operators' messages share (update_in_place.h,
// update_delayed.h, update_index.h): the head written on the coordinator,
// and on a data server the relation's store, the fixed length, the value
// flag with the processor or the explicit values, and the check that an
// object id names a record of the relation here.
#pragma once

#include <memory>
#include <vector>

#include "local/local_ops.h"
#include "modify/base_update.h"
#include "tuple_processor.h"
#include "tv_oid.h"

class OutputStream;

namespace update_msg {

// The record of relation from the session's catalog and a processor of
// pred and op's assignments over it; the attribute block is tried on a
// scratch message, so that a relation whose attributes cannot be read
// leaves nothing half written. Then the opcode, the database name and
// relation, with op's statistics entry named for relation. 13 without a
// catalog.
int packHead(RealOperator& op, Valise& v, const char_array_t& relation, const PredTreeNode& pred,
             const ProjList& assignments, ExtentRec& rel, TupleProcessor& proc);

// A copy of given into out in which, for a permanent relation, each
// assignment of a large attribute is handed to its type's conversion into
// the relation's own stores, as the store projection does: a value stored
// in place never names records of another value (a SETVAL result borrows
// its source's). The moving updates leave that to the store that brings
// their tuples into the relation.
int storedAssignments(const ProjList& given, const char_array_t& relation, ProjList& out);
// own[i]: whether values[i] (of attribute positions[i]) comes from such a
// conversion, so that the old value's records may go.
void ownRecords(const TupleProcessor& p, int k, const int* positions, const AttrRec* attrs,
                bool* own);

// The head of the messages by predicate (Update, DelayedUpdate): packHead
// with pred, the processor, the fixed length and the attribute block; and
// of those by object id (UpdateRid, DelayedUpdateRid): packHead without a
// predicate, the fixed length, the attribute block, value flag 0 and the
// processor.
// With copyLarge the assignments are storedAssignments' copy.
int packScanHead(RealOperator& op, Valise& v, const char_array_t& relation,
                 const PredTreeNode& pred, bool copyLarge);
int packRidHead(RealOperator& op, Valise& v, const char_array_t& relation, bool copyLarge);

// What a data server reads of either head: the database, the relation's
// store on this disk with its full name, the fixed length and the block.
struct Head {
  char_array_t db;
  StoreName full;
  stid_t store;
  int32_t fixed = 0;
  AttrBlock block;
};
int unpackScanHead(Valise& v, Head& head, TupleProcessor& processor);

// A name of the message and its store on this disk (21 when it is not
// there), with its full name.
int storeHere(Valise& v, const char_array_t& db, StoreName& full, stid_t& store);
// The fixed length; 45 for a negative one.
int unpackFixedLength(Valise& v, int32_t& fixed);

// The value flag and what follows it: the processor (flag 0), or explicit
// values (flag 1), each a value of the attribute of the block it names, the
// positions distinct and ascending (45 otherwise).
struct Values {
  bool explicitValues = false;
  TupleProcessor processor;
  std::vector<std::unique_ptr<baseAdt>> owned;
  std::vector<baseAdt*> values;
  std::vector<int> positions;
};
int unpackValues(Valise& v, const AttrBlock& block, Values& out);
// The head by object id, with the value flag and what follows it.
int unpackRidHead(Valise& v, Head& head, Values& values);

// The record id of oid when it names a record of store on this disk of
// this node; 21 otherwise (another node's or disk's record under this one's
// name, or a record read with another relation's layout).
int localRecord(const TV_Oid& oid, const stid_t& store, const char* full, rid_t& rid);

// The output the common part describes, opened for the stored name full
// of a moving update's temporary relation; only a stored file is taken: a
// network output is 45 before any stream is opened.
int openStoredOutput(RealOperator& op, Valise& v, const char* full,
                     std::unique_ptr<OutputStream>& out, tarv_op_t::file_type_t& type,
                     bool& temporary);
// fresh to out and the old tuple (record rid) out of the relation with its
// index entries, its large values' records kept for the new form.
int moveOut(OutputStream& out, const Tuple& fresh, int n, const AttrRec* attrs,
            const stid_t* indexes, const Tuple& old, const rid_t& rid);

// The tuple at rid, copied out of the stream that read it.
int readTuple(const rid_t& rid, Tuple& t);

}  // namespace update_msg
