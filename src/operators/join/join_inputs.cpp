// The inputs' relation records and the stored names of a join's message.
#include "join/join_inputs.h"

#include "error.h"
#include "framework/session_access.h"
#include "save_error.h"
#include "session/catalog.h"

namespace {

int called(int e, int line) {
  Error(e) << "called " << ELoc(__FILE_NAME__, line);
  return e;
}

}  // namespace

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
  for (char_array_t* n : {&db, &name0, &name1, &nameOut})
    if (int e = RealOperator::unpackName(v, *n)) return called(e, __LINE__);
  if (int e = storeName(db, name0, in0)) return called(e, __LINE__);
  if (int e = storeName(db, name1, in1)) return called(e, __LINE__);
  if (int e = storeName(db, nameOut, out)) return called(e, __LINE__);
  return 0;
}
