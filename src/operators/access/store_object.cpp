// StoreObject and GetFid: their messages, the work on the target disk and
// the replies that carry the answers.
#include "access/store_object.h"

#include <cstdint>

#include "bpthread.h"
#include "error.h"
#include "error_manager.h"
#include "framework/called.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "save_error.h"
#include "valise.h"
#include "vec_t.h"

namespace {

// The id names this worker's own node, disk and volume.
bool mine(const LocalOps& here, const TV_Fid& fid) {
  // Node and disk are compared first, so isLocal is asked only about ids that already match this
  // worker.
  return fid.disk.node == bpthread_t::myNodeId() && fid.disk.disk == bpthread_t::myDiskId() &&
         here.isLocal(fid);
}

}  // namespace

// ---------------------------------------------------------------- StoreObject

StoreObject::StoreObject() {
  fid.reset();
  oid = TV_Oid::null;
}

int StoreObject::initialize(const TV_Fid& file, const char* bytes, unsigned long len) {
  // Tested before any field is set, because the cast below would cut the value: 4294967297 would
  // become a length of 1.
  if (len > UINT32_MAX) {
    IntError(tarvBAD_PARAMS) << "a record of " << len << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  fid = file;
  data = bytes;
  length = static_cast<uint32_t>(len);
  return 0;
}

int StoreObject::pack(Valise& v) {
  // The opcode goes first and start never reads it: it is consumed before start gets the message.
  v.packAnInt(myOpCode());
  v.packATVFid(fid);
  v.packAPointer(data, length);
  return 0;
}

int StoreObject::start(Valise& v) {
  v.unpackATVFid(fid);
  const void* bytes = nullptr;
  uint32_t len = 0;
  v.unpackAPointer(bytes, len);
  // One check covers both unpacks, so it must stay ahead of the first use of fid or bytes.
  if (v.error() != 0) return called(v.error(), __LINE__);
  const LocalOps here = LocalOps::mine();
  if (!mine(here, fid)) {
    IntError(tarvFILE_NOT_FOUND) << "file " << fid << " is no file of this disk "
                                 << ELoc(__FILE_NAME__, __LINE__);
    return tarvFILE_NOT_FOUND;
  }
  stid_t store;
  here.fid2stid(fid, store);
  rid_t rid;
  // The empty vec_t is the record's header; all the bytes go into the body. A len of 0 makes an
  // empty record.
  w_rc_t rc = os_m::create_rec(store, vec_t(), len, vec_t(bytes, len), rid, serial_t::null);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  // Set only once the record exists, so a failed start leaves oid untouched.
  oid.file = fid;
  here.rid2oid(rid, oid);
  data = nullptr;  // the message's bytes go with the message
  length = len;
  return 0;
}

int StoreObject::end(Valise& reply) {
  reply.packAnInt(myOpCode());
  // oidFromReply accepts a block of exactly 20 bytes and refuses 12 or 24, so both sides must
  // change together.
  reply.packATVOid(oid);
  return 0;
}

// --------------------------------------------------------------------- GetFid

int GetFid::initialize(const char* n) {
  name = n;
  return 0;
}

int GetFid::pack(Valise& v) {
  v.packAnInt(myOpCode());
  if (name == nullptr)
    v.packAPointer(nullptr, 0);
  else
    v.packAString(name);
  return 0;
}

int GetFid::start(Valise& v) {
  v.unpackAString(name);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // An empty name arrives as a well-formed block of one NUL byte, which the unpack accepts, hence
  // this separate test.
  if (name == nullptr || *name == '\0') {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a file lookup without a name " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  const LocalOps here = LocalOps::mine();
  stid_t store;
  int e = here.fnameToFid(name, store);
  // Only a missing name leads to creation. Any other failure, such as a 1200-character name too
  // long for the index, returns without making a file.
  if (e == tarvFILE_NOT_FOUND) {
    if (int made = here.createFile(name, store, false, false)) return called(made, __LINE__);
    // The lookup recorded the name as missing; the file exists now.
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Reset();
  } else if (e != 0) {
    return called(e, __LINE__);
  }
  // Found or just made, store is set here, so repeated requests for one name give the same id.
  here.stid2fid(store, fid);
  name = nullptr;  // it pointed into the message
  return 0;
}

int GetFid::end(Valise& reply) {
  reply.packAnInt(myOpCode());
  reply.packATVFid(fid);
  return 0;
}
