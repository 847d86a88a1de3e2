// BaseStore's store projection and Store: set-up and message on the
// coordinator, the writing of a stream into the result file on each disk.
#include "access/store.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "file_out_stream.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "save_error.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

int called(int e, int line) {
  Error(e) << "called " << ELoc(__FILE_NAME__, line);
  return e;
}

int smFailure(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  return tarvSM_ERROR;
}

const Tuple& noTuple() {
  static const Tuple none;
  return none;
}

int32_t countOf(uint32_t n) { return static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------- BaseStore

int BaseStore::createStoreProjList(bool, ProjList& projection) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  bool temporary = false;
  if (int e = cat->isTempExtent(outputName, temporary)) return called(e, __LINE__);
  if (!temporary) {
    bool large = false;
    if (int e = cat->hasLargeAttr(outputName, large)) return called(e, __LINE__);
    if (large) {
      IntError(tarvNOT_IMPLEMENTED) << "storing large values into the permanent relation "
                                    << outputName.data << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvNOT_IMPLEMENTED;
    }
  }
  if (int e = projection.initialize(outputName)) return called(e, __LINE__);
  return 0;
}

int BaseStore::createStoreTpProc(tarv_op_t::OpCode producer, TupleProcessor& processor) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ProjList projection;
  if (int e = createStoreProjList(producer == tarv_op_t::LOADFILE, projection))
    return called(e, __LINE__);
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  if (int e = processor.init(PredTreeNode(), projection, rel, nullExtRec))
    return called(e, __LINE__);
  projMemNeed = MemUseInfo();
  if (int e = projection.getMemUse(MemUseHint(), projMemNeed)) return called(e, __LINE__);
  return 0;
}

int BaseStore::setUpStore(const RealOperator* input, const char_array_t& relation, bool temporary,
                          tarv_op_t::OpCode producer) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = relation;
  tempOutput = temporary;
  inputOpCode = producer;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int BaseStore::openStoreStreams(Valise& v, const char* inFull, const char* outFull,
                                TupleProcessor& processor, std::unique_ptr<InputStream>& in,
                                std::unique_ptr<OutputStream>& out, bool& temporary,
                                stid_t& store) {
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  InputStream* rawIn = nullptr;
  if (int e = setInStream(v, inType, rawIn, false, inFull, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> input(rawIn);
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, outFull, false))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> output(rawOut);
  auto* file = dynamic_cast<FileOutputStream*>(output.get());
  if (outType != tarv_op_t::DISK_FILE || file == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a store whose output has file type " << outType << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  store = file->fileId();
  w_rc_t rc = os_m::lock(lockid_t(store), EX, t_long, WAIT_SPECIFIED_BY_XCT);
  if (rc.is_error()) return smFailure(rc, __LINE__);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = processor.setMemUse(receivedPredGrant(), receivedProjGrant()))
    return called(e, __LINE__);
  in = std::move(input);
  out = std::move(output);
  return 0;
}

// ---------------------------------------------------------------- Store

int Store::initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                      tarv_op_t::OpCode producer) {
  if (int e = setUpStore(input, relation, temporary, producer)) return called(e, __LINE__);
  return 0;
}

int Store::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a store without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  TupleProcessor processor;
  if (int e = createStoreTpProc(inputOpCode, processor)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  const ClientDesc* session = sessionDescriptor();
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packAString(outputName);
  if (int e = processor.pack(v)) return called(e, __LINE__);
  v.packAUInt(session != nullptr ? session->ftp_in_addr : 0);
  v.packAnInt(session != nullptr ? session->ftp_port : 0);
  const char* dir = session != nullptr ? session->GetLoadDir() : nullptr;
  v.packAString(dir != nullptr ? dir : "");
  return 0;
}

int Store::start(Valise& v) {
  char_array_t db, inputName, resultName;
  for (char_array_t* n : {&db, &inputName, &resultName})
    if (int e = unpackName(v, *n)) return called(e, __LINE__);
  StoreName inFull, outFull;
  if (int e = storeName(db, inputName, inFull)) return called(e, __LINE__);
  if (int e = storeName(db, resultName, outFull)) return called(e, __LINE__);
  TupleProcessor processor;
  if (int e = processor.unpack(v)) return called(e, __LINE__);
  uint32_t addr = 0;
  int32_t port = 0;
  const char* dir = nullptr;
  v.unpackAUInt(addr);
  v.unpackAnInt(port);
  v.unpackAString(dir);
  if (v.error() != 0) return called(v.error(), __LINE__);
  if (BaseClientDesc* cd = bpthread_t::me() != nullptr ? bpthread_t::me()->GetCd() : nullptr) {
    cd->ftp_in_addr = addr;
    cd->ftp_port = port;
    cd->SetLoadDir(dir != nullptr && dir[0] != '\0' ? dir : nullptr);
  }
  std::unique_ptr<InputStream> in;
  std::unique_ptr<OutputStream> out;
  bool temporary = false;
  stid_t store;
  if (int e = openStoreStreams(v, inFull.text, outFull.text, processor, in, out, temporary, store))
    return called(e, __LINE__);
  if (int e = execute(*in, *out, processor)) return called(e, __LINE__);
  outputStats._objCnt = countOf(out->tupleCount);
  outputStats._bytesLoaded = countOf(out->byteCount);
  if (int e = out->close()) return called(e, __LINE__);
  if (!temporary && store != stid_t::null) {
    w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
    if (rc.is_error()) return smFailure(rc, __LINE__);
  }
  return 0;
}

int Store::execute(InputStream& in, OutputStream& out, TupleProcessor& processor) {
  Tuple input, result;
  const bool unchanged = processor.wholeLeftTuple();
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTuple(input, eof)) return called(e, __LINE__);
    if (eof) return 0;
    if (unchanged) {
      if (int e = out.putTuple(input)) return called(e, __LINE__);
      continue;
    }
    // The store's predicate is empty: every tuple is stored.
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    if (int e = processor.evaluate(holds, result, input, noTuple(), false, false))
      return called(e, __LINE__);
    if (int e = out.putTuple(result)) return called(e, __LINE__);
  }
}
