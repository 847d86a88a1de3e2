// The inputs' relation records and the stored names of a join's message.
#include "join/join_inputs.h"

#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "pred_expr.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple_processor.h"
#include "valise.h"

// Both records are looked up under the inputs' output names, input 0 first. A failure on the
// second lookup returns with rel0 already filled, so callers may use neither record unless the
// result is 0.
int joinInputRelations(const RealOperator& op, ExtentRec& rel0, ExtentRec& rel1) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* in0 = op.input(0);
  const RealOperator* in1 = op.input(1);
  if (in0 == nullptr || in1 == nullptr) {
    IntError(tarvFAILURE) << "a join without two inputs " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (int e = cat->getExtentRec(in0->outputName, rel0)) return called(e, __LINE__);
  if (int e = cat->getExtentRec(in1->outputName, rel1)) return called(e, __LINE__);
  return 0;
}

int unpackJoinFiles(Valise& v, StoreName& in0, StoreName& in1, StoreName& out) {
  char_array_t db, name0, name1, nameOut;
  // The database name comes first because each of the three stored names is built from it. All
  // four are read before any is converted, in the order packJoinHead writes them.
  for (char_array_t* n : {&db, &name0, &name1, &nameOut})
    if (int e = RealOperator::unpackName(v, *n)) return called(e, __LINE__);
  if (int e = storeName(db, name0, in0)) return called(e, __LINE__);
  if (int e = storeName(db, name1, in1)) return called(e, __LINE__);
  if (int e = storeName(db, nameOut, out)) return called(e, __LINE__);
  return 0;
}

// Call this only after joinInputRelations has returned 0 for op: the catalog and both inputs are
// dereferenced here without a check.
int packJoinHead(Valise& v, const RealOperator& op, const PredExpr (&joinExprs)[2],
                 TupleProcessor& proc) {
  // The opcode leads the message, and unpackJoinHead expects it to be consumed already.
  v.packAnInt(op.myOpCode());
  v.packAString(threadCatalog()->name());  // there: joinInputRelations found it
  v.packAString(op.input(0)->outputName);
  v.packAString(op.input(1)->outputName);
  v.packAString(op.outputName);
  for (const PredExpr& e : joinExprs)
    if (int rc = e.pack(v)) return called(rc, __LINE__);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

int unpackJoinHead(Valise& v, StoreName& in0, StoreName& in1, StoreName& out, PredExpr (&exprs)[2],
                   TupleProcessor& proc) {
  if (int e = unpackJoinFiles(v, in0, in1, out)) return called(e, __LINE__);
  // Expressions and then processor, as packed. The message is read in sequence, so a change to the
  // order on one side needs the same change on the other.
  for (PredExpr& e : exprs)
    if (int rc = e.unpack(v)) return called(rc, __LINE__);
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  return 0;
}
