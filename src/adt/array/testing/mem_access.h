// MemAccess: an in-memory record access object for the chunked array tests
// and benchmarks, standing in for the data server's. It keeps the server's
// contract: a write with compression asked for compresses into the caller's
// work buffer (zlib's default level) and stores the compressed bytes exactly
// when raw > floor(1.5 * L), L being the compressed length or, when zlib's
// output did not fit, the work buffer's length; a read refuses a record
// longer than the space offered (the work buffer for a compressed record,
// else the buffer); an update to a longer form may move the record to a new
// id. Every call is logged, and any call can be made to fail.
//
// One departure from the rule as the server states it: when zlib's output
// does not fit the work buffer, the raw bytes are stored whatever the
// buffer's length, since a stream cut at the buffer's end is no stream.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base_adt.h"
#include "comp_mgr.h"
#include "tv_oid.h"

class MemAccess : public AdtAccess {
 public:
  enum Op { kCreate, kUpdate, kAppend, kGet, kDestroy, kStoreName };
  // When an update moves its record to a new id.
  enum class Move { kNever, kWhenLonger, kAlways };

  struct Call {
    Op op;
    TV_Oid oid;            // the record named (created: the new id)
    TV_Oid moved;          // an update's id after the call
    unsigned long length;  // the bytes handed over (a read: placed)
    bool compressed;       // the form stored or read
    int rc;
  };
  struct Record {
    std::vector<char> bytes;  // as stored: raw or a zlib stream
    bool compressed = false;
  };

  int destroyRecord(const TV_Oid& oid) override;
  int createRec(const TV_Fid& file, const char* data, unsigned long length, TV_Oid& oid,
                bool compress, bool& compressed, char* workBuffer,
                unsigned long workLength) override;
  int updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                bool& compressed, char* workBuffer, unsigned long workLength) override;
  int appendRec(TV_Oid& oid, const char* data, unsigned long length) override;
  int getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength, unsigned long& length,
                bool compressed, char* workBuffer, unsigned long workLength) override;
  // Gives store i (and the later ones) a file of its own.
  int storeNameToFid(LargeStoresAdt* stores, int i) override;

  // The nth call of op from now (1: the next one) fails with internal error
  // 3, changing nothing.
  void failAt(Op op, int nth = 1) { failAt_[op] = nth; }
  // Calls of op in the log.
  int count(Op op) const;
  Record* find(const TV_Oid& oid);
  size_t recordCount() const { return records.size(); }
  void clearLog() { calls.clear(); }
  // A file id on node 0, disk 0, volume 1.
  static TV_Fid file(uint32_t store);

  Move move = Move::kWhenLonger;
  // False: compression asked for is never tried (the raw path alone).
  bool compressWrites = true;
  bool logCalls = true;
  std::vector<Call> calls;
  std::map<TV_Oid, Record> records;

 private:
  bool failing(Op op);
  // Records internal error n for the call, logs it and returns n.
  int refuse(Call& c, int n);
  void log(const Call& c) {
    if (logCalls) calls.push_back(c);
  }
  // The stored form of data: compressed into work when that pays. 0 or a
  // zlib failure other than "does not fit" (not recorded).
  int encode(const char* data, unsigned long length, bool compress, char* work,
             unsigned long workLength, Record& out);
  TV_Oid newOid(const TV_Fid& file);

  int failAt_[kStoreName + 1] = {};
  Record scratch;
  uint32_t nextPage = 1;
  uint32_t nextStore = 100;
  comp_mgr_t zlib{-1};
};
