// DsAccessServer: the records of large values on this data server (pinned
// and copied piece by piece, compressed when that pays, moved when they
// cannot grow in place) and on another one, through the operators shipped
// to it: the record's pieces arrive on a network stream, a new object id or
// file id in the final reply.
#include "local/access_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "access/fetch_object.h"
#include "access/store_object.h"
#include "adt_info.h"
#include "bpthread.h"
#include "buffer.h"
#include "comm_system.h"
#include "comp_mgr.h"
#include "endpoint.h"
#include "error.h"
#include "error_manager.h"
#include "framework/called.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "local.h"
#include "net_page.h"
#include "net_stream.h"
#include "opthread.h"
#include "pcomm.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "server_msg.h"
#include "valise.h"
#include "vec_t.h"

DsAccessServer anAccess;

void installRecordAccess() { tarvAdtInfo.setAccessPtr(&anAccess); }

namespace {

int tooBig(unsigned long need, unsigned long room, int line) {
  IntError(tarvREC_TOO_BIG) << "a record of " << need << " bytes for " << room << " bytes of room "
                            << ELoc(__FILE_NAME__, line);
  return tarvREC_TOO_BIG;
}

// The lengths the storage manager and the messages carry are 32 bits.
int checkLength(unsigned long length, int line) {
  if (length <= UINT32_MAX) return 0;
  IntError(tarvBAD_PARAMS) << "a record of " << length << " bytes " << ELoc(__FILE_NAME__, line);
  return tarvBAD_PARAMS;
}

// compressed into buffer (room bytes) and decompressed into out; length
// the bytes placed. A failure is never an empty success: 46 when the bytes
// do not fit, 45 for anything that is no whole zlib stream.
int decompress(const char* compressed, unsigned long n, char* out, unsigned long room,
               unsigned long& length, int line) {
  comp_mgr_t zlib(-1);
  length = room;
  const int e = zlib.uncompr(compressed, n, out, length);
  if (e == 0) return 0;
  if (e == adtCOMPR_BUF_OVERFLOW) return tooBig(n, room, line);
  IntError(tarvCORRUPT_ARG_DATA) << "a compressed record of " << n
                                 << " bytes that does not decompress " << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// data compressed into work when that pays: data and length then name the
// compressed bytes and compressed is set. A compression that fails (a work
// buffer too small, say) does not pay and leaves no error behind.
void compressIfPays(const char*& data, unsigned long& length, bool& compressed, char* work,
                    unsigned long workLength) {
  if (data == nullptr || work == nullptr || workLength == 0) return;
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  BaseErrorManager::Saved before;
  if (em != nullptr) before = em->Save();
  comp_mgr_t zlib(-1);
  unsigned long n = workLength;
  if (zlib.compr(data, length, work, n) != 0) {
    if (em != nullptr) em->Restore(before);
    return;
  }
  if (!DsAccessServer::compressionPays(length, n)) return;
  data = work;
  length = n;
  compressed = true;
}

// The body length of the record rid, pinned SH and let go again.
int bodyLength(const rid_t& rid, uint32_t& length, int line) {
  pin_i pin;
  w_rc_t rc = pin.pin(rid, 0, SH);
  if (rc.is_error()) return smFailed(rc, line);
  if (!pin.pinned()) return saveError(tarvSM_ERROR, __FILE_NAME__, line);
  length = pin.body_size();
  return 0;
}

// A fresh endpoint of cs into ep; 3 when it cannot be made.
int makeEndpoint(CommSystem* cs, Endpoint& ep, int line) {
  if (cs == nullptr) {
    IntError(tarvSM_ERROR) << "no communication system to reach another data server "
                           << ELoc(__FILE_NAME__, line);
    return tarvSM_ERROR;
  }
  w_rc_t rc = cs->make_endpoint(ep);
  if (rc.is_error()) return smFailed(rc, line);
  return 0;
}

// The endpoint goes on every path.
struct EndpointHolder {
  Endpoint ep;
  ~EndpointHolder() {
    if (ep.isValid()) W_COERCE(ep.release());
  }
};

// op placed as one instance on node and disk and shipped with replies as
// its control and reply endpoint and data as its one consumer.
int ship(RealOperator& op, exec_op_t& record, int node, int disk, Endpoint& replies,
         Endpoint& data) {
  if (node < 0 || disk < 0) {
    IntError(tarvBAD_PARAMS) << "node " << node << " disk " << disk << " "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  Placement where;
  if (int e = where.initOneDisk(static_cast<unsigned>(node), static_cast<unsigned>(disk)))
    return called(e, __LINE__);
  op.setPlacement(where);
  record.opId = 1;
  record.numConsumers = 1;
  if (int e = op.pack(record.body)) return called(e, __LINE__);
  if (int e = op_exec_comm_t::send(record, replies, replies, &data)) return called(e, __LINE__);
  return 0;
}

// The body of the one reply kept by the wait: the opcode (not checked) and
// then the answer, read in checked mode (a block of another length is
// refused, 45).
template <class Read>
int readReply(Buffer* kept, Read read, int line) {
  std::unique_ptr<Buffer> reply(kept);
  const auto n = reply != nullptr ? static_cast<uint32_t>(reply->size()) : 0;
  if (n < svr_msg_header_t::wire_size) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "a final reply of " << n << " bytes " << ELoc(__FILE_NAME__, line);
    return tarvCORRUPT_ARG_DATA;
  }
  Valise body(reply->start() + svr_msg_header_t::wire_size, n - svr_msg_header_t::wire_size,
              Valise::Source::received);
  int32_t opcode = 0;
  body.unpackAnInt(opcode);
  read(body);
  if (body.error() != 0) return called(body.error(), line);
  return 0;
}

}  // namespace

bool DsAccessServer::isLocal(const TV_Oid& oid) const {
  return (_fixed || Local != nullptr) && here().oidLocal(oid);
}

int DsAccessServer::checkLocal(const LocalOps& at, const TV_Oid& oid, const char* what) const {
  if ((_fixed || Local != nullptr) && at.isLocal(oid)) return 0;
  IntError(tarvFILE_NOT_FOUND) << what << " " << oid << " is no record of node " << at.node() << " "
                               << ELoc(__FILE_NAME__, __LINE__);
  return tarvFILE_NOT_FOUND;
}

// ---------------------------------------------------------------- reading

int DsAccessServer::getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                              unsigned long& length, bool compressed, char* workBuffer,
                              unsigned long workLength) {
  const int e =
      isLocal(oid)
          ? localGetRecord(oid, buffer, bufferLength, length, compressed, workBuffer, workLength)
          : remoteGetRecord(oid, buffer, bufferLength, length, compressed, workBuffer, workLength);
  if (e != 0) return called(e, __LINE__);
  return 0;
}

int DsAccessServer::localGetRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                                   unsigned long& length, bool compressed, char* workBuffer,
                                   unsigned long workLength) {
  const LocalOps at = here();
  if (int e = checkLocal(at, oid, "reading")) return e;
  rid_t rid;
  at.oid2rid(oid, rid);
  pin_i pin;
  w_rc_t rc = pin.pin(rid, 0, SH);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (!pin.pinned()) return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  const uint32_t total = pin.body_size();
  char* to = compressed ? workBuffer : buffer;
  const unsigned long room = compressed ? workLength : bufferLength;
  if (to == nullptr ? total > 0 : room < total)
    return tooBig(total, to == nullptr ? 0 : room, __LINE__);
  uint32_t done = 0;
  for (bool eof = false; done < total && !eof;) {
    const uint32_t piece = std::min(pin.length(), total - done);
    std::memcpy(to + done, pin.body(), piece);
    done += piece;
    rc = pin.next_bytes(eof);
    if (rc.is_error()) return saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
  }
  if (done != total) {
    IntError(tarvSM_ERROR) << "record " << rid << " gave " << done << " of its " << total
                           << " bytes " << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  pin.unpin();
  length = total;
  if (compressed) {
    if (int e = decompress(workBuffer, total, buffer, bufferLength, length, __LINE__)) return e;
  }
  return 0;
}

int DsAccessServer::remoteGetRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                                    unsigned long& length, bool compressed, char* workBuffer,
                                    unsigned long workLength) {
  // The pieces and the final reply arrive at endpoints of their own, so
  // that the stream never meets the reply among its pages.
  EndpointHolder data, replies;
  if (int e = makeEndpoint(commSystem(), data.ep, __LINE__)) return called(e, __LINE__);
  if (int e = makeEndpoint(commSystem(), replies.ep, __LINE__)) return called(e, __LINE__);
  FetchObject fetch;
  if (int e = fetch.initialize(oid, 0)) return called(e, __LINE__);
  Placement me;
  if (int e = me.initOneDisk(bpthread_t::myNodeId(), bpthread_t::myDiskId()))
    return called(e, __LINE__);
  SplitPolicy rr;
  rr.code = tarv_op_t::RR;
  fetch.setOutputInfo(rr, me, false);
  exec_op_t record(&fetch, nullptr);
  if (int e = ship(fetch, record, oid.getNode(), oid.getDisk(), replies.ep, data.ep))
    return called(e, __LINE__);
  char* to = compressed ? workBuffer : buffer;
  const unsigned long room = to == nullptr ? 0 : compressed ? workLength : bufferLength;
  unsigned long total = 0;
  {
    NetInputStream in(data.ep, 1, 1);
    if (int e = in.openResult()) return called(e, __LINE__);
    for (;;) {
      NetPage* page = nullptr;
      bool eof = false;
      if (int e = in.getPage(page, eof)) {
        // An owner that refused the id or failed the read aborted the
        // stream; its reply says why.
        if (in.aborted()) {
          (void)in.close();
          const int why =
              op_exec_comm_t::wait(record, replies.ep, oid.getNode(), false, 0, nullptr);
          if (why != 0) return called(why, __LINE__);
        }
        return called(e, __LINE__);
      }
      if (eof) break;
      void* at = nullptr;
      unsigned n = 0, stamp1 = 0, stamp2 = 0;
      if (int e = page->read(at, n, stamp1, stamp2)) return called(e, __LINE__);
      // Checked before a byte is copied: nothing goes past the room.
      if (total + n > room) return tooBig(total + n, room, __LINE__);
      if (n > 0) std::memcpy(to + total, at, n);
      total += n;
    }
    if (in.aborted()) {
      IntError(tarvINSTREAM_DIED) << "the fetch of " << oid << " failed "
                                  << ELoc(__FILE_NAME__, __LINE__);
      return tarvINSTREAM_DIED;
    }
    (void)in.close();
  }
  // The fetch's own failure (an id it refused, a record it could not read)
  // comes in its reply.
  if (int e = op_exec_comm_t::wait(record, replies.ep, oid.getNode(), false, 0, nullptr))
    return called(e, __LINE__);
  length = total;
  if (compressed) {
    if (int e = decompress(workBuffer, total, buffer, bufferLength, length, __LINE__)) return e;
  }
  return 0;
}

// ---------------------------------------------------------------- creating

int DsAccessServer::createRec(const TV_Fid& file, const char* data, unsigned long length,
                              TV_Oid& oid, bool compress, bool& compressed, char* workBuffer,
                              unsigned long workLength) {
  compressed = false;
  if (int e = checkLength(length, __LINE__)) return e;
  if (compress) compressIfPays(data, length, compressed, workBuffer, workLength);
  const LocalOps at = here();
  if (!((_fixed || Local != nullptr) && at.fidLocal(file))) {
    if (int e = createRemoteRec(file, data, length, oid)) return called(e, __LINE__);
    return 0;
  }
  TV_Oid probe;
  probe.file = file;
  if (int e = checkLocal(at, probe, "creating in file")) return e;
  stid_t store;
  at.fid2stid(file, store);
  const auto n = static_cast<uint32_t>(length);
  rid_t rid;
  w_rc_t rc = os_m::create_rec(store, vec_t(), n, data != nullptr ? vec_t(data, n) : vec_t(), rid,
                               serial_t::null);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  at.rid2oid(rid, oid);
  return 0;
}

int DsAccessServer::createRemoteRec(const TV_Fid& file, const char* data, unsigned long length,
                                    TV_Oid& oid) {
  EndpointHolder replies;
  if (int e = makeEndpoint(commSystem(), replies.ep, __LINE__)) return called(e, __LINE__);
  StoreObject store;
  if (int e = store.initialize(file, data, length)) return called(e, __LINE__);
  exec_op_t record(&store, nullptr);
  if (int e = ship(store, record, file.disk.node, file.disk.disk, replies.ep, replies.ep))
    return called(e, __LINE__);
  Buffer* kept = nullptr;
  if (int e = op_exec_comm_t::wait(record, replies.ep, file.disk.node, true, 1, &kept)) {
    delete kept;
    return called(e, __LINE__);
  }
  if (int e = oidFromReply(kept, oid)) return called(e, __LINE__);
  return 0;
}

int DsAccessServer::getRemoteFid(const char* name, int node, int disk, TV_Fid& fid) {
  EndpointHolder replies;
  if (int e = makeEndpoint(commSystem(), replies.ep, __LINE__)) return called(e, __LINE__);
  GetFid lookup;
  if (int e = lookup.initialize(name)) return called(e, __LINE__);
  exec_op_t record(&lookup, nullptr);
  if (int e = ship(lookup, record, node, disk, replies.ep, replies.ep)) return called(e, __LINE__);
  Buffer* kept = nullptr;
  if (int e = op_exec_comm_t::wait(record, replies.ep, node, true, 1, &kept)) {
    delete kept;
    return called(e, __LINE__);
  }
  if (int e = fidFromReply(kept, fid)) return called(e, __LINE__);
  return 0;
}

int DsAccessServer::oidFromReply(Buffer* reply, TV_Oid& oid) {
  TV_Oid made;
  if (int e = readReply(
          reply, [&](Valise& v) { v.unpackATVOid(made); }, __LINE__))
    return e;
  oid = made;
  return 0;
}

int DsAccessServer::fidFromReply(Buffer* reply, TV_Fid& fid) {
  TV_Fid found;
  if (int e = readReply(
          reply, [&](Valise& v) { v.unpackATVFid(found); }, __LINE__))
    return e;
  fid = found;
  return 0;
}

// ---------------------------------------------------------------- changing

w_rc_t DsAccessServer::replaceRec(const TV_Oid& oid, const vec_t& data, TV_Oid& newOid) {
  const LocalOps at = here();
  const size_t z = data.size();
  const auto hint = static_cast<uint32_t>(
      std::min<double>(std::ceil(static_cast<double>(z) * 1.3), static_cast<double>(z + 3072)));
  stid_t store;
  at.fid2stid(oid.file, store);
  rid_t old, made;
  at.oid2rid(oid, old);
  W_DO(os_m::create_rec(store, vec_t(), hint, data, made, serial_t::null));
  W_DO(os_m::destroy_rec(old));
  TV_Oid moved = oid;
  at.rid2oid(made, moved);
  newOid = moved;
  return RCOK;
}

int DsAccessServer::updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                              bool& compressed, char* workBuffer, unsigned long workLength) {
  compressed = false;
  const LocalOps at = here();
  if (int e = checkLocal(at, oid, "updating")) return e;
  if (int e = checkLength(length, __LINE__)) return e;
  rid_t rid;
  at.oid2rid(oid, rid);
  uint32_t had = 0;
  if (int e = bodyLength(rid, had, __LINE__)) return e;
  if (compress) compressIfPays(data, length, compressed, workBuffer, workLength);
  const auto n = static_cast<uint32_t>(data != nullptr ? length : 0);
  const vec_t all = data != nullptr ? vec_t(data, n) : vec_t();
  w_rc_t rc;
  if (n < had) {
    rc = os_m::update_rec(rid, 0, all);
    if (!rc.is_error()) rc = os_m::truncate_rec(rid, had - n);
  } else if (n > had) {
    rc = os_m::update_rec(rid, 0, vec_t(data, had));
    if (!rc.is_error() && os_m::append_rec(rid, vec_t(data + had, n - had), true).is_error()) {
      // No room to grow where it lies: the record moves whole.
      TV_Oid moved;
      rc = replaceRec(oid, all, moved);
      if (!rc.is_error()) oid = moved;
    }
  } else {
    rc = os_m::update_rec(rid, 0, all);
  }
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

int DsAccessServer::appendRec(TV_Oid& oid, const char* data, unsigned long length) {
  const LocalOps at = here();
  if (int e = checkLocal(at, oid, "appending to")) return e;
  if (int e = checkLength(length, __LINE__)) return e;
  rid_t rid;
  at.oid2rid(oid, rid);
  const auto n = static_cast<uint32_t>(data != nullptr ? length : 0);
  if (!os_m::append_rec(rid, data != nullptr ? vec_t(data, n) : vec_t(), true).is_error()) return 0;
  // The append's failure is not reported: the record moves with the new
  // bytes behind the old.
  uint32_t had = 0;
  if (int e = bodyLength(rid, had, __LINE__)) return e;
  std::unique_ptr<char[]> whole(new char[static_cast<size_t>(had) + n]);
  unsigned long got = 0;
  if (int e = localGetRecord(oid, whole.get(), had, got, false, nullptr, 0))
    return called(e, __LINE__);
  if (n > 0) std::memcpy(whole.get() + had, data, n);
  TV_Oid moved;
  w_rc_t rc = replaceRec(oid, vec_t(whole.get(), static_cast<size_t>(had) + n), moved);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  oid = moved;
  return 0;
}

int DsAccessServer::destroyRecord(const TV_Oid& oid) {
  const LocalOps at = here();
  if (int e = checkLocal(at, oid, "destroying")) return e;
  rid_t rid;
  at.oid2rid(oid, rid);
  w_rc_t rc = os_m::destroy_rec(rid);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// ---------------------------------------------------------------- stores

int DsAccessServer::storeNameToFid(LargeStoresAdt* stores, int i) {
  if (stores == nullptr || i < 0 || i >= stores->storeCount()) {
    IntError(tarvBAD_PARAMS) << "store " << i << " of a large-store list "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  const LocalOps at = here();
  const char* name = stores->name(i);
  stid_t store = stid_t::null;
  if (std::strcmp(name, OperatorStoreName) == 0) {
    opthread_t* w = opthread_t::me();
    if (w == nullptr) {
      IntError(tarvFAILURE) << "the operator store off an operator's worker "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    store = w->tmpStore();
  } else if (std::strcmp(name, NullStoreName) != 0) {
    const int e = at.fnameToFid(name, store);
    if (e == tarvFILE_NOT_FOUND) {
      if (int made = at.createFile(name, store, false, false)) return called(made, __LINE__);
      // The lookup recorded the name as missing; the store exists now.
      if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Reset();
    } else if (e != 0) {
      return called(e, __LINE__);
    }
  }
  TV_Fid fid;
  at.stid2fid(store, fid);
  stores->set(fid, i);
  return 0;
}
