// The operator table and the factory the workers build operators with. A
// class gets its maker in its row when it is built (makeNew<Class>); until
// then its code answers 56 on a data server and verifyComplete names it.
#include "local/operator_factory.h"

#include <memory>
#include <ostream>

#include "access/fetch_object.h"
#include "access/fetch_relation.h"
#include "access/func_exec.h"
#include "access/idx_select.h"
#include "access/indexed_store.h"
#include "access/multiplex_fetch.h"
#include "access/scan.h"
#include "access/select.h"
#include "access/store.h"
#include "access/store_object.h"
#include "access/udf_install.h"
#include "framework/add_device.h"
#include "framework/cmd_exec.h"
#include "framework/plan_placeholders.h"
#include "framework/real_operator.h"
#include "join/hybrid_join.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "join/spatial_join.h"
#include "load/build_index.h"
#include "load/create_stores.h"
#include "load/load_file.h"
#include "load/remove_stores.h"
#include "local_thread.h"
#include "modify/delete.h"
#include "modify/idx_delete.h"
#include "modify/insert.h"
#include "modify/update_delayed.h"
#include "modify/update_in_place.h"
#include "modify/update_index.h"
#include "sortagg/aggregate.h"
#include "sortagg/tarv_sort.h"

namespace {

using op = tarv_op_t;

template <class C>
RealOperator* makeNew() {
  return new C;
}

// Indexed by code - 100.
constexpr OperatorClass kClasses[] = {
    {op::SELECT, "Select", true, &makeNew<Select>, true},
    {op::IDXSELECT, "IdxSelect", true, &makeNew<IdxSelect>, true},
    {op::IDXUPDATE, "IdxUpdate", true, &makeNew<IdxUpdate>},
    {op::IDXDELETE, "IdxDelete", true, &makeNew<IdxDelete>},
    {op::UPDATE, "Update", true, &makeNew<Update>},
    {op::REMOVE, "Delete", true, &makeNew<Delete>},
    {op::NLJOIN, "NlJoin", true, &makeNew<NlJoin>, true},
    {op::NLIDXJOIN, "NlIdxJoin", true, &makeNew<NlIdxJoin>, true},
    {op::PARTITION, nullptr, false, nullptr},
    {op::HASHJOIN, "HybridJoin", true, &makeNew<HybridJoin>, true},
    {op::REPLSPATIALJOIN, "SpatialJoin", true, &makeNew<SpatialJoin>},
    {op::AGGRFILTERJOIN, nullptr, false, nullptr},
    {op::FILTERDECLUSTER, nullptr, false, nullptr},
    {op::CREATEFILE, "CreateExtent", true, &makeNew<CreateExtent>},
    {op::CREATEINDEX, "CreateIndex", true, &makeNew<CreateIndex>},
    {op::REMOVEFILE, "RemoveFile", true, &makeNew<RemoveFile>, true},
    {op::REMOVEINDEX, "RemoveIndex", true, &makeNew<RemoveIndex>},
    {op::SORT, "TarvSort", true, &makeNew<TarvSort>, true},
    {op::LOADFILE, "LoadFile", true, &makeNew<LoadFile>},
    {op::BUILDINDEX, "BuildIndex", true, &makeNew<BuildIndex>},
    {op::FETCH_RELATION, "FetchRelation", true, &makeNew<FetchRelation>, true},
    {op::FETCH_OBJECT, "FetchObject", true, &makeNew<FetchObject>},
    {op::MULTIPLEX_FETCH_RELATION, "MultiplexFetchRelation", true,
     &makeNew<MultiplexFetchRelation>},
    {op::TRANSCLOSURE, nullptr, false, nullptr},
    {op::SELECTRID, "SelectRid", true, &makeNew<SelectRid>},
    {op::DELETERID, "DeleteRid", true, &makeNew<DeleteRid>},
    {op::UPDATERID, "UpdateRid", true, &makeNew<UpdateRid>},
    {op::INSERT, "Insert", true, &makeNew<Insert>},
    {op::AGGREGATE, "Aggregate", true, &makeNew<Aggregate>, true},
    {op::STORE, "Store", true, &makeNew<Store>, true},
    // Transaction and shutdown messages the worker threads handle.
    {op::COMMIT, nullptr, false, nullptr},
    {op::ABORT, nullptr, false, nullptr},
    {op::SHUTDOWN, nullptr, false, nullptr},
    {op::SCAN, "Scan", true, &makeNew<Scan>, true},
    {op::FRAGDECLUSTER, nullptr, false, nullptr},
    {op::DELAYED_UPDATE, "DelayedUpdate", true, &makeNew<DelayedUpdate>},
    {op::DELAYED_UPDATERID, "DelayedUpdateRid", true, &makeNew<DelayedUpdateRid>},
    {op::IDXSTORE, "IndexedStore", true, &makeNew<IndexedStore>},
    {op::FUNCEXEC, "FuncExec", true, &makeNew<FuncExec>},
    {op::CMDEXEC, "CmdExec", true, &makeNew<CmdExec>},
    {op::STORE_OBJECT, "StoreObject", true, &makeNew<StoreObject>},
    {op::GET_FID, "GetFid", true, &makeNew<GetFid>},
    {op::ADD_DEVICE, "AddDevice", true, &makeNew<AddDevice>},
    // Plan placeholders: they stand in operator trees and are never shipped.
    {op::HEAP_FILE, "HeapFile", false, &makeNew<HeapFile>},
    {op::INDEX, "Index", false, &makeNew<Index>},
    {op::FINAL_RESULT, "FinalResult", false, &makeNew<FinalResult>},
    {op::FETCH_OBJECT_MASTER, "MasterFetchObject", true, &makeNew<MasterFetchObject>},
    {op::STORE_UDF, "StoreUDF", true, &makeNew<StoreUDF>},
    {op::REMOVE_UDF, "RemoveUDF", true, &makeNew<RemoveUDF>},
    {op::NO_OP, nullptr, false, nullptr},
};
constexpr uint32_t kRows = sizeof kClasses / sizeof kClasses[0];
static_assert(kRows == op::last_op - op::first_op + 1, "one row per code");

constexpr bool rowsInOrder() {
  for (uint32_t i = 0; i < kRows; ++i)
    if (kClasses[i].code != op::first_op + i) return false;
  return true;
}
static_assert(rowsInOrder(), "row i holds code 100 + i");

// The makers tests installed, by row.
OperatorMaker installed[kRows] = {};

OperatorMaker makerOf(uint32_t row) {
  return installed[row] != nullptr ? installed[row] : kClasses[row].make;
}

}  // namespace

const OperatorClass* operatorClass(uint32_t code) {
  if (code < op::first_op || code > op::last_op) return nullptr;
  return &kClasses[code - op::first_op];
}

RealOperator* makeOperator(tarv_op_t::OpCode code) {
  const OperatorClass* c = operatorClass(code);
  if (c == nullptr || !c->shipped) return nullptr;
  const OperatorMaker make = makerOf(code - op::first_op);
  return make != nullptr ? make() : nullptr;
}

void registerOperators() {
  LocalThread::setFactory(
      [](tarv_op_t::OpCode code) -> WorkerOperator* { return makeOperator(code); });
}

int verifyComplete(std::ostream& log) {
  int wanting = 0;
  bool first = true;
  for (uint32_t row = 0; row < kRows; ++row) {
    const OperatorClass& c = kClasses[row];
    if (!c.shipped || makerOf(row) != nullptr) continue;
    log << (first ? "operator codes not built yet:" : "") << ' ' << tarv_op_t::name(c.code);
    first = false;
    ++wanting;
  }
  if (!first) log << '\n';
  for (uint32_t row = 0; row < kRows; ++row) {
    const OperatorClass& c = kClasses[row];
    const OperatorMaker make = makerOf(row);
    if (!c.shipped || make == nullptr) continue;
    const std::unique_ptr<RealOperator> made(make());
    if (made != nullptr && made->myOpCode() == c.code) continue;
    log << "operator code " << tarv_op_t::name(c.code) << " makes "
        << (made != nullptr ? tarv_op_t::name(made->myOpCode()) : "nothing") << " instead of "
        << c.className << '\n';
    ++wanting;
  }
  return wanting;
}

OperatorMaker setOperatorMaker(tarv_op_t::OpCode code, OperatorMaker maker) {
  if (code < op::first_op || code > op::last_op) return nullptr;
  OperatorMaker& slot = installed[code - op::first_op];
  const OperatorMaker before = slot;
  slot = maker;
  return before;
}
