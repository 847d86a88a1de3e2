// AdtAccessClient: the record access of large values in the client. Each
// call becomes one request on the cursor's connection: a read is an object
// fetch, a create, append or update a function call (ids 2, 3 and 4) that
// the server answers with the record's id after the change.
#pragma once

#include "base_adt.h"
#include "comp_mgr.h"

class InternalTarvConnect;

class AdtAccessClient : public AdtAccess {
 public:
  // Every level makes a zlib stream the server reads back; this one keeps
  // large writes at the speed of the loopback.
  static constexpr int kCompressionLevel = 3;

  // connection must outlive this object.
  explicit AdtAccessClient(InternalTarvConnect& connection) : conn(connection) {}

  // Not offered by the client: data-type error 21.
  int destroyRecord(const TV_Oid& oid) override;
  int createRec(const TV_Fid& file, const char* data, unsigned long length, TV_Oid& oid,
                bool compress, bool& compressed, char* compressBuffer,
                unsigned long compressBufferLength) override;
  int updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                bool& compressed, char* compressBuffer,
                unsigned long compressBufferLength) override;
  // Nothing is sent for no bytes.
  int appendRec(TV_Oid& oid, const char* data, unsigned long length) override;
  // A record longer than the room offered for it (compressedBufferLength
  // when compressed, else bufferLength) is 24 or 25 and copies nothing; a
  // compressed record that does not decompress whole into buffer is 24
  // (no zlib stream) or 25 (does not fit), length then 0.
  int getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength, unsigned long& length,
                bool compressed, char* compressedBuffer,
                unsigned long compressedBufferLength) override;
  // Not offered by the client: data-type error 21.
  int storeNameToFid(LargeStoresAdt* stores, int index) override;

 private:
  InternalTarvConnect& conn;
};
