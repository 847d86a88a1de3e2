// Scan: set-up and message on the coordinator, the read of a stored output
// and its sending on each disk, and the statistics it reports.
#include "access/scan.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "in_stream.h"
#include "local/local_ops.h"
#include "out_stream.h"
#include "save_error.h"
#include "tuple.h"
#include "valise.h"

namespace {

int wrongType(const char* what, int type, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a scan whose " << what << " has file type " << type << " "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

template <bool kWithOid>
int scanLoop(InputStream& in, OutputStream& out, const LocalOps& here, uint16_t node,
             uint16_t disk) {
  Tuple t;
  TV_Oid oid;
  for (;;) {
    bool eof = false;
    if (int e = in.getNextTuple(t, eof)) return called(e, __LINE__);
    if (eof) return 0;
    if constexpr (kWithOid) {
      here.rid2oid(in.getRid(), oid);
      oid.file.disk.node = node;
      oid.file.disk.disk = disk;
      if (int e = out.putTupleNoid(t, oid)) return called(e, __LINE__);
    } else {
      if (int e = out.putTuple(t)) return called(e, __LINE__);
    }
  }
}

}  // namespace

int Scan::initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                     bool needsOid) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  outputName = name;
  tempOutput = temporary;
  needOid = needsOid;
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

int Scan::collectStats(Valise&, bool last) {
  // The base sum over a reply of zero counts: the count of replies and the
  // hand-over are its, the counts stay zero.
  Valise zero;
  zero.packAnInt(myOpCode());
  const uint8_t none[8] = {};
  zero.packAPointer(none, sizeof none);
  Valise view(zero.data(), zero.size());
  if (int e = RealOperator::collectStats(view, last)) return called(e, __LINE__);
  return 0;
}

int Scan::pack(Valise& v) {
  const RealOperator* in = input(0);
  if (in == nullptr) {
    IntError(tarvFAILURE) << "a scan without its input " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(in->outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(in->outputName);
  v.packABool(needOid);
  return 0;
}

int Scan::start(Valise& v) {
  char_array_t db, relation;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  if (int e = unpackName(v, relation)) return called(e, __LINE__);
  v.unpackABool(needOid);
  if (v.error() != 0) return called(v.error(), __LINE__);
  StoreName full;
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  tarv_op_t::file_type_t inType = tarv_op_t::DONT_CARE, outType = tarv_op_t::DONT_CARE;
  // The description is read before the file is opened, so its type is
  // checked first: only a stored input is scanned.
  InputStream* rawIn = nullptr;
  if (int e = setInStream(v, inType, rawIn, false, full.text, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in(rawIn);
  if (inType != tarv_op_t::DISK_FILE) return wrongType("input", inType, __LINE__);
  bool temporary = false;
  OutputStream* rawOut = nullptr;
  if (int e = setOutStream(v, temporary, outType, rawOut, nullptr, true))
    return called(e, __LINE__);
  std::unique_ptr<OutputStream> out(rawOut);
  if (outType != tarv_op_t::NET_FILE) return wrongType("output", outType, __LINE__);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = execute(*in, *out, needOid, bpthread_t::myNodeId(), bpthread_t::myDiskId()))
    return called(e, __LINE__);
  outputStats._objCnt = static_cast<int32_t>(std::min<uint32_t>(out->tupleCount, INT32_MAX));
  outputStats._bytesLoaded = static_cast<int32_t>(std::min<uint32_t>(out->byteCount, INT32_MAX));
  if (int e = out->close()) return called(e, __LINE__);
  return 0;
}

int Scan::execute(InputStream& in, OutputStream& out, bool withOid, uint16_t node, uint16_t disk) {
  const LocalOps here = LocalOps::mine();
  if (withOid) return scanLoop<true>(in, out, here, node, disk);
  return scanLoop<false>(in, out, here, node, disk);
}
