// StoreUDF and RemoveUDF: the function's name and file, the messages, and
// the write of a function's first array-based value on each physical node.
#include "access/udf_install.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "adt_info.h"
#include "base_adt.h"
#include "base_array_adt.h"
#include "client_desc.h"
#include "data_source.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "local/local_ops.h"
#include "pred_expr.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

// A null name is printed as an empty string, since streaming a null char pointer is undefined. The
// code comes back as given, so one text serves a caller's bad argument (tarvBAD_PARAMS) and a bad
// message (tarvCORRUPT_ARG_DATA); line is the caller's, so the record points at the check that
// failed.
int badName(const char* name, int code, int line) {
  IntError(code) << "not a function name: \"" << (name != nullptr ? name : "") << "\" "
                 << ELoc(__FILE_NAME__, line);
  return code;
}

// The name of a function from a message: a valid name or 45.
int unpackFunctionName(Valise& v, char_array_t& name) {
  // A name that cannot be read keeps the error of unpackName; one that was read but breaks the
  // naming rule becomes tarvCORRUPT_ARG_DATA.
  if (int e = RealOperator::unpackName(v, name)) return called(e, __LINE__);
  if (!validFunctionName(name)) return badName(name, tarvCORRUPT_ARG_DATA, __LINE__);
  return 0;
}

// Called at the head of both pack methods. An operator without a statistics entry is passed over,
// and the result of setName is dropped, so neither can make pack fail.
void noStatistics(RealOperator& op) {
  if (stats_entry_t* s = op.statsEntry()) {
    s->opcode = op.myOpCode();
    (void)s->setName("");
  }
}

}  // namespace

// The one rule behind both initialize methods, both start methods and dumpFirstArray. Neither '/'
// nor '.' is in the set, so a valid name is a single path component: "../x" already fails at its
// first character.
bool validFunctionName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = std::strlen(name);
  // The length excludes the NUL. An empty name has to fail here, because the loop below would
  // accept it and functionFile would then name the folder itself.
  if (n < 1 || n > static_cast<size_t>(kPlanNameMax)) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Joins without checking, so the name must have passed validFunctionName first; a null name would
// be undefined here.
std::string functionFile(const char* name) { return std::string(kFunctionFolder) + "/" + name; }

// ---------------------------------------------------------------- StoreUDF

int StoreUDF::initialize(const RealOperator* input, const char_array_t& name) {
  // Checked before init, so a refused name leaves the operator without its input and function
  // unchanged.
  if (!validFunctionName(name)) return badName(name, tarvBAD_PARAMS, __LINE__);
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  function = name;
  return 0;
}

int StoreUDF::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = p.initOnePerPhyNode()) return called(e, __LINE__);
  return 0;
}

bool StoreUDF::inputRequiresSplit(int, SplitPolicy& p) const {
  // Goes with the one instance per physical node. If the tuple went to a single instance, the
  // others would meet the end of input at their first read, write no file and still return 0.
  p.code = tarv_op_t::REPLICATE;
  return true;
}

// Runs while packing, on a thread that has a catalog: the input's outputName is looked up there,
// and the projection is bound to the record found.
int StoreUDF::createTpProc(TupleProcessor& proc) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const RealOperator* in = input(0);
  // pack uses input(0)->outputName after this method succeeds and relies on this check.
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a function's installation without its input "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec rel;
  if (int e = cat->getExtentRec(in->outputName, rel)) return called(e, __LINE__);
  ProjList every;
  every.initialize(-1);
  if (int e = every.initialize(in->outputName)) return called(e, __LINE__);
  const PredTreeNode none;
  if (int e = proc.init(none, every, rel, nullExtRec)) return called(e, __LINE__);
  MemUseInfo discarded;
  // Reset first, so no figure from an earlier pack of the same operator stays behind. Of the two
  // figures getMemUse fills, only the second is kept.
  projMemNeed = MemUseInfo();
  if (int e = proc.getMemUse(discarded, projMemNeed)) return called(e, __LINE__);
  return 0;
}

// The processor is built before the first item is packed, so a failure there leaves v with nothing
// of this message. The items after the opcode must keep the order in which start reads them; start
// itself does not read the opcode.
int StoreUDF::pack(Valise& v) {
  noStatistics(*this);
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  TupleProcessor proc;
  if (int e = createTpProc(proc)) return called(e, __LINE__);
  v.packAnInt(tarv_op_t::STORE_UDF);
  v.packAString(cat->name());
  v.packAString(input(0)->outputName);
  v.packAString(function);
  if (int e = proc.pack(v)) return called(e, __LINE__);
  return 0;
}

int StoreUDF::start(Valise& v) {
  char_array_t db, in;
  // The order of this list is the order of the message: database name first, then input name.
  for (char_array_t* n : {&db, &in})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  if (int e = unpackFunctionName(v, function)) return called(e, __LINE__);
  StoreName file;
  if (int e = storeName(db, in, file)) return called(e, __LINE__);
  TupleProcessor proc;
  // Must be consumed before setInStream, which is handed the same valise and goes on from where
  // this ends.
  if (int e = proc.unpack(v)) return called(e, __LINE__);
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  InputStream* raw = nullptr;
  if (int e = setInStream(v, type, raw, false, file.text, rid_t::null, false))
    return called(e, __LINE__);
  // Takes ownership at once, so the stream is deleted whether execute succeeds or fails.
  std::unique_ptr<InputStream> input(raw);
  if (int e = execute(*input, proc)) return called(e, __LINE__);
  return 0;
}

// Evaluates the projection on the first tuple only, hands the values to dumpFirstArray and then
// drains the input. The write has to come before the draining, which reads again into the same
// tuple the values were evaluated from.
int StoreUDF::execute(InputStream& in, TupleProcessor& proc) {
  Tuple tuple;
  bool eof = false;
  if (int e = in.getNextTuple(tuple, eof)) return called(e, __LINE__);
  if (eof) return 0;  // no function's tuple reached this instance: nothing to write
  const uint32_t n = proc.numProj();
  PredExpr* exprs = proc.projExprs();
  // Holds borrowed pointers: deleting the array does not delete the values. With no projection it
  // has one slot that is not read, because dumpFirstArray gets n = 0.
  std::unique_ptr<baseAdt*[]> values(new baseAdt*[n > 0 ? n : 1]);
  // evaluate takes two tuples and there is one input, so an empty tuple fills the second place.
  static const Tuple none;
  for (uint32_t i = 0; i < n; ++i) {
    PredExpr& x = exprs[i];
    // createTpProc projects the relation's attributes, so another kind of expression means the
    // message does not fit this operator.
    if (x.kind() != PredExpr::_attribute) {
      IntError(tarvFAILURE) << "a function's projection holds a non-attribute expression "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    if (int e = x.evaluate(tuple, none)) return called(e, __LINE__);
    values[i] = x.getValue();
  }
  bool written = false;
  if (int e = dumpFirstArray(values.get(), static_cast<int>(n), function, written))
    return called(e, __LINE__);
  // Whatever else the input brings is read to its end, so that no producer
  // is left waiting for room.
  while (!eof) {
    if (int e = in.getNextTuple(tuple, eof)) return called(e, __LINE__);
  }
  return 0;
}

int StoreUDF::dumpFirstArray(baseAdt* const* values, int n, const char* function, bool& written) {
  // Cleared before the first check and set only after dumpToFile returned 0, so each failure
  // return leaves it false.
  written = false;
  if (!validFunctionName(function)) return badName(function, tarvBAD_PARAMS, __LINE__);
  for (int i = 0; i < n; ++i) {
    baseAdt* v = values[i];
    // Null and scalar values are stepped over. For {scalar, array, array} index 0 is skipped,
    // index 1 is dumped, and the return below keeps index 2 from replacing the file's contents.
    if (v == nullptr || !tarvAdtInfo.isArrayBasedType(v->myType())) continue;
    // The type table has called the value array based; if the object itself is no baseArrayAdt,
    // the two disagree, which is an error and not a value to skip.
    auto* array = dynamic_cast<baseArrayAdt*>(v);
    if (array == nullptr) {
      IntError(tarvFAILURE) << "an array-based value without an array's contents "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    // Reached only once an array is found, so values without one do not create the folder either.
    if (DataFiles::makeFolder(kFunctionFolder) != 0) {
      IntError(tarvFAILURE) << "cannot make the folder of function files: " << std::strerror(errno)
                            << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    if (int e = array->dumpToFile(functionFile(function).c_str(), true)) return called(e, __LINE__);
    written = true;
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- RemoveUDF

int RemoveUDF::initialize(const RealOperator*, const char_array_t& name) {
  // Needs no init, as the operator has no input; the name is all it carries.
  if (!validFunctionName(name)) return badName(name, tarvBAD_PARAMS, __LINE__);
  function = name;
  return 0;
}

int RemoveUDF::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = p.initOnePerPhyNode()) return called(e, __LINE__);
  return 0;
}

// The name directly follows the opcode, because start reads it as its first item.
int RemoveUDF::pack(Valise& v) {
  noStatistics(*this);
  v.packAnInt(tarv_op_t::REMOVE_UDF);
  v.packAString(function);
  return 0;
}

// The check's result is the operator's result: a refused name gives tarvCORRUPT_ARG_DATA here,
// where initialize gives tarvBAD_PARAMS.
int RemoveUDF::start(Valise& v) {
  if (int e = unpackFunctionName(v, function)) return called(e, __LINE__);
  return 0;
}
