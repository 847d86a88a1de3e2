// FetchObject and MasterFetchObject: their messages, the read of the one
// record on its data server, and the forwarding of its pieces to the client.
#include "access/fetch_object.h"

#include <memory>
#include <string>

#include "access/fetch_relation.h"
#include "access/multiplex_fetch.h"
#include "bpthread.h"
#include "error.h"
#include "file_in_stream.h"
#include "framework/called.h"
#include "local/local_ops.h"
#include "net_page.h"
#include "net_stream.h"
#include "opthread.h"
#include "out_stream.h"
#include "pcomm.h"
#include "qv_comm.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_text.h"
#include "save_error.h"
#include "server_msg.h"
#include "tuple.h"
#include "valise.h"

namespace {

// Only a store some name stands for in the disk's name index (a relation's,
// or one of its large values') is read for a client: never the index
// itself nor a store no relation owns.
int ownedByName(const LocalOps& here, const TV_Fid& file) {
  stid_t store;
  here.fid2stid(file, store);
  std::string owner;
  return here.nameOfStore(store, owner);
}

}  // namespace

// ---------------------------------------------------------------- FetchObject

FetchObject::FetchObject() { oid = TV_Oid::null; }

int FetchObject::initialize(const TV_Oid& id, int spare) {
  oid = id;  // the assignment leaves the fillers at 0
  _spare = spare;
  return 0;
}

int FetchObject::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  if (int e = p.initOneClusterDisk(oid.getNode(), oid.getDisk())) return called(e, __LINE__);
  return 0;
}

int FetchObject::pack(Valise& v) {
  v.packAnInt(myOpCode());
  v.packATVOid(oid);
  v.packAnInt(_spare);
  return 0;
}

int FetchObject::start(Valise& v) {
  v.unpackATVOid(oid);
  v.unpackAnInt(_spare);
  if (v.error() != 0) return called(v.error(), __LINE__);
  // The output is opened first, so that every later failure reaches the
  // consumer as the abort of this stream, never as a wait for a producer
  // that does not come.
  bool temporary = false;
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  OutputStream* raw = nullptr;
  if (int e = setOutStream(v, temporary, type, raw, "", true)) return called(e, __LINE__);
  // Deleting the stream closes it, which sends its last page.
  std::unique_ptr<OutputStream> out(raw);
  int rc = 0;
  // Only a record of this worker's own disk and volume is read: an id of
  // another node, disk or volume (the catalog's among them) would read some
  // other record under this one's number.
  const LocalOps here = LocalOps::mine();
  if (oid.getNode() != bpthread_t::myNodeId() || oid.getDisk() != bpthread_t::myDiskId() ||
      !here.isLocal(oid)) {
    IntError(tarvFILE_NOT_FOUND) << "object " << oid << " is no record of this disk "
                                 << ELoc(__FILE_NAME__, __LINE__);
    rc = tarvFILE_NOT_FOUND;
  } else if ((rc = ownedByName(here, oid.file)) != 0) {
    rc = called(rc, __LINE__);
  } else if ((rc = execute(oid, *out)) != 0) {
    rc = called(rc, __LINE__);
  }
  if (rc != 0 && type == tarv_op_t::NET_FILE) FetchRelation::abandonOutput();
  return rc;
}

int FetchObject::execute(const TV_Oid& id, OutputStream& out) {
  rid_t rid;
  LocalOps::mine().oid2rid(id, rid);
  FileInputStream reader;
  Tuple t;
  if (int e = reader.getTuple(rid, t, 0)) return called(e, __LINE__);
  t.setOid(TV_Oid::null);
  const int e = out.putTuple(t);
  reader.oidUnpin();
  if (e != 0) return called(e, __LINE__);
  return 0;
}

// ---------------------------------------------------------- MasterFetchObject

int MasterFetchObject::initialize(RealOperator* input, int32_t handle, uint32_t generation) {
  if (int e = init(input, nullptr)) return called(e, __LINE__);
  clientHandle = handle;
  clientGeneration = generation;
  return 0;
}

int MasterFetchObject::placementRequirement(bool& fixed, Placement& p) const {
  if (int e = MultiplexFetchRelation::onCoordinatorNode(fixed, p)) return called(e, __LINE__);
  return 0;
}

int MasterFetchObject::pack(Valise& v) {
  v.packAnInt(myOpCode());
  v.packAnInt(clientHandle);
  v.packAUInt(clientGeneration);
  return 0;
}

int MasterFetchObject::start(Valise& v) {
  v.unpackAnInt(clientHandle);
  v.unpackAUInt(clientGeneration);
  if (v.error() != 0) return called(v.error(), __LINE__);
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  InputStream* raw = nullptr;
  if (int e = setInStream(v, type, raw, false, nullptr, rid_t::null, false))
    return called(e, __LINE__);
  std::unique_ptr<InputStream> in(raw);
  auto* net = dynamic_cast<NetInputStream*>(raw);
  if (net == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "an object fetch whose input is no network stream " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ARG_DATA;
  }
  ClientLookup* lookup = ClientLookup::installed();
  QV_Comm_t* client = lookup != nullptr ? lookup->find(clientHandle, clientGeneration) : nullptr;
  GoneClient gone;
  if (int e = execute(*net, client != nullptr ? *client : gone)) return called(e, __LINE__);
  return 0;
}

int MasterFetchObject::execute(NetInputStream& in, QV_Comm_t& client) {
  QV_Manager_t manager(QV_Side::kServer);
  for (;;) {
    NetPage* page = nullptr;
    bool eof = false;
    if (int e = in.getPage(page, eof)) return called(e, __LINE__);
    if (eof) {
      QV_SuccessMsg_t done;
      if (client.SendData(manager, done) != 1)
        return saveError(tarvSOCK_WRITE_ERROR, __FILE_NAME__, __LINE__);
      ++bpthread_t::unet_write_cnt;
      bpthread_t::unet_write_size += done.dataLen;
      return 0;
    }
    void* at = nullptr;
    unsigned len = 0, stamp1 = 0, stamp2 = 0;
    if (int e = page->read(at, len, stamp1, stamp2)) return called(e, __LINE__);
    // The reply refers to the bytes in the page; it neither copies nor
    // frees them.
    QV_ObjectDataReply_t piece(static_cast<char*>(at), len, 1);
    if (client.SendData(manager, piece) != 1)
      return saveError(tarvSOCK_WRITE_ERROR, __FILE_NAME__, __LINE__);
    ++bpthread_t::unet_write_cnt;
    bpthread_t::unet_write_size += len;
  }
}
