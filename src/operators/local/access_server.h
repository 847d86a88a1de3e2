// DsAccessServer: the data server's record access for the large parts of
// values (AdtAccess, with getRemoteFid of AdtAccessServer). A value names
// each record by a TV_Oid and each store by a TV_Fid; the operations create,
// read, overwrite, extend and destroy such records on the worker's node, and
// reach another node's disk through one small operator shipped there:
// FetchObject for a read, StoreObject for a creation, GetFid for a store's
// name. One instance without state, anAccess, serves the process; the
// server points every registered type at it (installRecordAccess).
//
// A record holds the value's bytes as its body, with an empty header.
// Nothing in the record says whether the bytes are compressed: createRec and
// updateRec say so through compressed, the value keeps that flag and hands
// it back to getRecord. Compressed bytes are zlib's at its default level,
// stored only when they are under two thirds of the plain length.
//
// Every operation runs on the calling worker, in its transaction, and
// returns 0 or an internal error number it recorded: 3 for a refusing
// storage manager, 21 (tarvFILE_NOT_FOUND) for an id that names no record
// or store of this server (another node's for the operations without a
// remote path, or a disk or volume this node does not have), 46
// (tarvREC_TOO_BIG) for a buffer smaller than the record, nothing copied,
// 45 (tarvCORRUPT_ARG_DATA) for compressed bytes that are no zlib stream or
// a reply that does not hold together, 72 (tarvLOCAL_DIED) when the owning
// node dies while it is waited for.
#pragma once

#include <cstdint>

#include "comp_mgr.h"
#include "local/local_ops.h"
#include "pcomm.h"
#include "pred_text.h"
#include "tv_oid.h"

class Buffer;
class CommSystem;
class vec_t;

class DsAccessServer : public AdtAccessServer {
 public:
  // The calling worker's disk (LocalOps::mine) for every call.
  DsAccessServer() = default;
  // Every call acts as a worker of here's disk would (tools and tests that
  // run outside an operator).
  explicit DsAccessServer(const LocalOps& here) : _fixed(true), _here(here) {}

  int destroyRecord(const TV_Oid& oid) override;
  // data null: an empty record that expects length bytes, no compression
  // tried. A store of another node is created there (createRemoteRec), in
  // the form chosen here.
  int createRec(const TV_Fid& file, const char* data, unsigned long length, TV_Oid& oid,
                bool compress, bool& compressed, char* workBuffer,
                unsigned long workLength) override;
  // Exactly the new bytes afterwards; the record may move (oid rewritten).
  int updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                bool& compressed, char* workBuffer, unsigned long workLength) override;
  // The data behind the record's bytes; the record may move (oid rewritten).
  int appendRec(TV_Oid& oid, const char* data, unsigned long length) override;
  // A record of another node is read there (remoteGetRecord).
  int getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength, unsigned long& length,
                bool compressed, char* workBuffer, unsigned long workLength) override;
  // "$OperatorStore": the worker's temporary store; "$NULL": the null file
  // id; any other name found in, or made and entered in, the disk's name
  // index. The id is set at index i and after (LargeStoresAdt::set).
  int storeNameToFid(LargeStoresAdt* stores, int i) override;
  int getRemoteFid(const char* storeName, int node, int disk, TV_Fid& fid) override;

  // The record on this node, as getRecord.
  int localGetRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                     unsigned long& length, bool compressed, char* workBuffer,
                     unsigned long workLength);
  // The record on its own node through a FetchObject shipped there, its
  // pieces joined in arrival order; 46 as soon as they pass the buffer.
  int remoteGetRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                      unsigned long& length, bool compressed, char* workBuffer,
                      unsigned long workLength);
  // A record of exactly these bytes in the store on the store's node
  // (StoreObject); oid names that node and disk.
  int createRemoteRec(const TV_Fid& file, const char* data, unsigned long length, TV_Oid& oid);

  // The record's bytes as data, in a new record of its store (length hint
  // the smaller of 1.3 times the size and the size plus 3072), the old one
  // destroyed; newOid then names the new one. A failed creation leaves the
  // old record and newOid as they were.
  w_rc_t replaceRec(const TV_Oid& oid, const vec_t& data, TV_Oid& newOid);
  // The id's node is this data server's.
  bool isLocal(const TV_Oid& oid) const;

  // The messaging the remote calls make their endpoints on; null: the
  // process's (PComm).
  CommSystem* comm = nullptr;

  // The answer of a StoreObject's (a GetFid's) final reply, which the call
  // takes and deletes: 0, or 45 (recorded, the id unchanged) for a reply
  // that does not hold together, a block of another length than the id's
  // among them.
  static int oidFromReply(Buffer* reply, TV_Oid& oid);
  static int fidFromReply(Buffer* reply, TV_Fid& fid);

  // Compressed bytes are kept only when the plain length is above 1.5
  // times theirs (cut to an integer).
  static bool compressionPays(unsigned long length, unsigned long compressedLength) {
    return ::compressionPays(length, compressedLength);
  }

 private:
  LocalOps here() const { return _fixed ? _here : LocalOps::mine(); }
  // 21 (recorded) unless the id names a record of this node's own disks.
  int checkLocal(const LocalOps& at, const TV_Oid& oid, const char* what) const;

  CommSystem* commSystem() const { return comm != nullptr ? comm : PComm::getCommSystem(); }

  bool _fixed = false;
  LocalOps _here = LocalOps::mine();
};

// The process's record access.
extern DsAccessServer anAccess;

// Points the prototype of every registered type at anAccess.
void installRecordAccess();
