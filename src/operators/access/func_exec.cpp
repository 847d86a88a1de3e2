// FuncExec: the create and append-or-update forms of its message, the record
// functions on the data server through a record access of their own, and the
// reading of the answer on the sending thread.
#include "access/func_exec.h"

#include <memory>
#include <string>

#include "bpthread.h"
#include "endpoint.h"
#include "error.h"
#include "framework/called.h"
#include "interface/sm.h"
#include "local/access_server.h"
#include "local/local_ops.h"
#include "net_stream.h"
#include "opthread.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_msg.h"
#include "tuple.h"
#include "valise.h"

namespace {

int corruptRequest(const char* what, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a record request with " << what << " "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// The id names this worker's node, disk and volume, and a store some name
// of the disk's name index stands for (owner).
int checkMine(const TV_Fid& file, const char* what, int line, std::string& owner) {
  const LocalOps here = LocalOps::mine();
  if (file.disk.node == bpthread_t::myNodeId() && file.disk.disk == bpthread_t::myDiskId() &&
      here.isLocal(file)) {
    // A store that no name stands for is no relation's: never changed for
    // a client.
    stid_t store;
    here.fid2stid(file, store);
    if (int e = here.nameOfStore(store, owner)) return traceError(e, __FILE_NAME__, line);
    return 0;
  }
  IntError(tarvFILE_NOT_FOUND) << what << " " << file << " is not of this disk "
                               << ELoc(__FILE_NAME__, line);
  return tarvFILE_NOT_FOUND;
}

// The answer: a tuple of the 20 bytes of oid.
int putOid(const TV_Oid& oid, OutputStream& out) {
  unsigned char bytes[TV_Oid::kStoredLen];
  oid.toBytes(bytes);
  Tuple t;
  t.load(bytes, sizeof bytes);
  t.setOid(TV_Oid::null);
  return out.putTuple(t);
}

// The data block of a message: its bytes stay in the message.
int unpackData(Valise& v, const char*& data, int32_t& length) {
  const void* p = nullptr;
  uint32_t n = 0;
  v.unpackAPointer(p, n);
  if (v.error() != 0) return v.error();
  if (n > INT32_MAX) return corruptRequest("a data block beyond 31 bits", __LINE__);
  data = static_cast<const char*>(p);
  length = static_cast<int32_t>(n);
  return 0;
}

}  // namespace

FuncExec::FuncExec() {
  fid.reset();
  oid = TV_Oid::null;
}

int FuncExec::initialize(const TV_Fid& file, int length, const char* bytes, int hint) {
  funcId = tarv_op_t::CREATE_REC;
  fid = file;
  dataLength = length;
  data = bytes;
  sizeHint = hint;
  return 0;
}

int FuncExec::initialize(tarv_op_t::funcId id, const TV_Oid& id2, int length, const char* bytes) {
  funcId = id;
  oid = id2;
  dataLength = length;
  data = bytes;
  return 0;
}

int FuncExec::initializeStoreName(const TV_Fid& file) {
  funcId = static_cast<tarv_op_t::funcId>(kStoreName);
  fid = file;
  dataLength = 0;
  data = nullptr;
  return 0;
}

int FuncExec::pack(Valise& v) {
  if (dataLength < 0 || sizeHint < 0 || (dataLength > 0 && data == nullptr)) {
    IntError(tarvBAD_PARAMS) << "a record request of " << dataLength << " bytes, size hint "
                             << sizeHint << " " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  switch (funcId) {
    case tarv_op_t::CREATE_REC:
      if (int e = packCreateRec(v)) return called(e, __LINE__);
      return 0;
    case tarv_op_t::APPEND_REC:
    case tarv_op_t::UPDATE_REC:
      if (int e = packAppendOrUpdateRec(v)) return called(e, __LINE__);
      return 0;
  }
  if (funcId == kStoreName) {
    if (int e = packStoreName(v)) return called(e, __LINE__);
    return 0;
  }
  // The handlers build the four forms only.
  valiseCheckFailed(__FILE_NAME__, __LINE__);
}

int FuncExec::packCreateRec(Valise& v) {
  v.packAnInt(myOpCode());
  v.packAnInt(tarv_op_t::CREATE_REC);
  v.packATVFid(fid);
  v.packAnInt(sizeHint);
  v.packAPointer(data, static_cast<uint32_t>(dataLength));
  return 0;
}

int FuncExec::packAppendOrUpdateRec(Valise& v) {
  v.packAnInt(myOpCode());
  v.packAnInt(funcId);
  v.packATVOid(oid);
  v.packAPointer(data, static_cast<uint32_t>(dataLength));
  return 0;
}

int FuncExec::packStoreName(Valise& v) {
  v.packAnInt(myOpCode());
  v.packAnInt(kStoreName);
  v.packATVFid(fid);
  return 0;
}

int FuncExec::start(Valise& v) {
  int32_t id = -1;
  v.unpackAnInt(id);
  if (v.error() != 0) return called(v.error(), __LINE__);
  opthread_t* w = opthread_t::me();
  CommSystem* cs = PComm::getCommSystem();
  Endpoint requester;
  if (w == nullptr || w->msg == nullptr || cs == nullptr ||
      w->msg->getPBox()->get(1, requester).is_error())
    return corruptRequest("no endpoint for its answer", __LINE__);
  NetOutputStream out(*cs);
  if (int e = out.open(requester, static_cast<unsigned>(w->msg->getLogicalThreadId()), true))
    return called(e, __LINE__);
  int rc = 0;
  std::string owner;
  switch (id) {
    case kStoreName:
      funcId = static_cast<tarv_op_t::funcId>(kStoreName);
      v.unpackATVFid(fid);
      if (v.error() != 0) rc = called(v.error(), __LINE__);
      if (rc == 0 && (rc = funcStoreName(fid, out)) != 0) rc = called(rc, __LINE__);
      break;
    case tarv_op_t::CREATE_REC:
      funcId = tarv_op_t::CREATE_REC;
      v.unpackATVFid(fid);
      v.unpackAnInt(sizeHint);
      rc = unpackData(v, data, dataLength);
      if (rc == 0 && sizeHint < 0) rc = corruptRequest("a negative size hint", __LINE__);
      if (rc == 0) rc = checkMine(fid, "file", __LINE__, owner);
      if (rc == 0 && (rc = funcCreateRec(fid, dataLength, data, sizeHint, out)) != 0)
        rc = called(rc, __LINE__);
      break;
    case tarv_op_t::APPEND_REC:
    case tarv_op_t::UPDATE_REC:
      funcId = static_cast<tarv_op_t::funcId>(id);
      v.unpackATVOid(oid);
      rc = unpackData(v, data, dataLength);
      if (rc == 0) rc = checkMine(oid.file, "object", __LINE__, owner);
      if (rc == 0) {
        rc = id == tarv_op_t::APPEND_REC ? funcAppendRec(oid, dataLength, data, out)
                                         : funcUpdateRec(oid, dataLength, data, out);
        if (rc != 0) rc = called(rc, __LINE__);
      }
      break;
    default:
      break;  // nothing to do, and no answer
  }
  data = nullptr;  // it pointed into the message
  // Closing sends the last page, the tuple's if there is one.
  const int closed = out.close();
  if (rc != 0) return rc;
  if (closed != 0) return called(closed, __LINE__);
  return 0;
}

int FuncExec::funcCreateRec(const TV_Fid& file, int length, const char* bytes, int hint,
                            OutputStream& out) {
  DsAccessServer access;
  TV_Oid made;
  bool compressed = false;
  // Without data an empty record is made that expects the hint's bytes.
  const int e = length != 0 ? access.createRec(file, bytes, static_cast<unsigned long>(length),
                                               made, false, compressed, nullptr, 0)
                            : access.createRec(file, nullptr, static_cast<unsigned long>(hint),
                                               made, false, compressed, nullptr, 0);
  if (e != 0) return called(e, __LINE__);
  if (int e2 = putOid(made, out)) return called(e2, __LINE__);
  return 0;
}

int FuncExec::funcAppendRec(TV_Oid& id, int length, const char* bytes, OutputStream& out) {
  DsAccessServer access;
  if (int e = access.appendRec(id, bytes, static_cast<unsigned long>(length)))
    return called(e, __LINE__);
  if (int e = putOid(id, out)) return called(e, __LINE__);
  return 0;
}

int FuncExec::funcUpdateRec(TV_Oid& id, int length, const char* bytes, OutputStream& out) {
  DsAccessServer access;
  bool compressed = false;
  if (int e = access.updateRec(id, bytes, static_cast<unsigned long>(length), false, compressed,
                               nullptr, 0))
    return called(e, __LINE__);
  if (int e = putOid(id, out)) return called(e, __LINE__);
  return 0;
}

int FuncExec::funcStoreName(const TV_Fid& file, OutputStream& out) {
  std::string owner;
  if (int e = checkMine(file, "file", __LINE__, owner)) return e;
  // Held to the transaction's end: the store cannot be destroyed, nor its
  // number given to another, while the caller acts on what its name says.
  stid_t store;
  LocalOps::mine().fid2stid(file, store);
  w_rc_t locked = os_m::lock(lockid_t(store), IS, t_long, WAIT_SPECIFIED_BY_XCT);
  if (locked.is_error()) {
    SMError(locked) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  Tuple t;
  t.load(owner.data(), static_cast<unsigned>(owner.size()));
  t.setOid(TV_Oid::null);
  if (int e = out.putTuple(t)) return called(e, __LINE__);
  return 0;
}

namespace {

// The one tuple of the answer at the calling thread's own endpoint, its
// bytes between 1 and most long: 0 with bytes, or 45 / the stream's failure.
int receiveAnswer(std::string& bytes, size_t most) {
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr) return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  NetInputStream in(me->epSelf, 1, 1);
  if (int e = in.openResult()) return called(e, __LINE__);
  Tuple t;
  bool eof = false;
  int rc = in.getNextTuple(t, eof);
  if (rc != 0) {
    rc = called(rc, __LINE__);
  } else if (eof) {
    rc = corruptRequest("no answer: its function failed or was none", __LINE__);
  } else if (t.length() == 0 || t.length() > most) {
    rc = corruptRequest("an answer of a length the function does not give", __LINE__);
  } else {
    bytes.assign(reinterpret_cast<const char*>(t.body()), t.length());
    if ((rc = in.getNextTuple(t, eof)) != 0)
      rc = called(rc, __LINE__);
    else if (!eof)
      rc = corruptRequest("a second answer", __LINE__);
  }
  (void)in.close();
  return rc;
}

}  // namespace

int FuncExec::receiveOid(TV_Oid& result) {
  std::string bytes;
  if (int e = receiveAnswer(bytes, TV_Oid::kStoredLen)) return e;
  if (bytes.size() != TV_Oid::kStoredLen)
    return corruptRequest("an answer that is no object id", __LINE__);
  TV_Oid got;
  got.fromBytes(bytes.data());
  result = got;
  return 0;
}

int FuncExec::receiveStoreName(std::string& name) {
  return receiveAnswer(name, sizeof(StoreName::text) - 1);
}
