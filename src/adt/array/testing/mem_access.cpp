// MemAccess: the in-memory record access object of the array tests
// (mem_access.h).
#include "mem_access.h"

#include <zlib.h>

#include <cstring>

#include "large_stores.h"
#include "save_error.h"

// Keeps records in a map keyed by object id and serves create, update, append, read and destroy
// calls from it. These operations build a log entry first, then leave through refuse() on failure
// or log() on success, so both outcomes are logged while logging is on. Writes pass through
// encode(), which picks the raw or the zlib form and reports it; a reader must hand that flag
// back, since getRecord goes by its argument and not by the record's own flag. New ids take their
// page from a counter that only counts up.
TV_Fid MemAccess::file(uint32_t store) {
  TV_Fid f;
  f.disk.node = 0;
  f.disk.disk = 0;
  f.vol = 1;
  f.store = store;
  return f;
}

// The code is set before logging because the log keeps a copy of the call.
int MemAccess::refuse(Call& c, int n) {
  c.rc = saveError(n, __FILE_NAME__, __LINE__);
  log(c);
  return c.rc;
}

// Counts down to one failure: with failAt(op, 2) the first call goes from 2 to 1 and passes, the
// second reaches 0 and fails, and later calls pass because 0 means disarmed.
bool MemAccess::failing(Op op) {
  if (failAt_[op] == 0) return false;
  return --failAt_[op] == 0;
}

// Refused calls count too; calls made while logCalls is false do not.
int MemAccess::count(Op op) const {
  int n = 0;
  for (const Call& c : calls) n += c.op == op;
  return n;
}

MemAccess::Record* MemAccess::find(const TV_Oid& oid) {
  auto it = records.find(oid);
  return it == records.end() ? nullptr : &it->second;
}

TV_Oid MemAccess::newOid(const TV_Fid& f) {
  TV_Oid o;
  o.file = f;
  o.page = nextPage++;
  o.slot = 0;
  return o;
}

int MemAccess::encode(const char* data, unsigned long length, bool compress, char* work,
                      unsigned long workLength, Record& out) {
  out.compressed = false;
  if (compress && compressWrites && data != nullptr) {
    // An output that does not fit is the ordinary "does not pay" answer,
    // not a failure, so zlib is called here rather than through the
    // wrapper, which would record it.
    uLongf l = workLength;
    // l goes in as the room in work and comes back as the length of the stream.
    const int z = compress2(reinterpret_cast<Bytef*>(work), &l,
                            reinterpret_cast<const Bytef*>(data), length, Z_DEFAULT_COMPRESSION);
    if (z != Z_OK && z != Z_BUF_ERROR) return tarvSM_ERROR;
    // A stream that did not fit is no stream: it is never stored.
    const unsigned long L = z == Z_OK ? l : workLength;
    // Integer division drops the half: 100 raw bytes are stored compressed at L = 66 (100 > 99)
    // but raw at L = 67 (100 > 100 fails).
    if (z == Z_OK && length > L + L / 2) {
      out.bytes.assign(work, work + L);
      out.compressed = true;
      return 0;
    }
  }
  // Null data gives an empty record whatever length says.
  if (data != nullptr)
    out.bytes.assign(data, data + length);
  else
    out.bytes.clear();
  return 0;
}

int MemAccess::createRec(const TV_Fid& f, const char* data, unsigned long length, TV_Oid& oid,
                         bool compress, bool& compressed, char* work, unsigned long workLength) {
  compressed = false;
  Call c{kCreate, TV_Oid::null, TV_Oid::null, length, false, 0};
  if (failing(kCreate)) {
    return refuse(c, tarvSM_ERROR);
  }
  Record r;
  // Encoding comes before newOid, so a failure uses up no page and leaves the caller's oid alone.
  if (encode(data, length, compress, work, workLength, r) != 0) return refuse(c, tarvSM_ERROR);
  oid = newOid(f);
  compressed = c.compressed = r.compressed;
  c.oid = c.moved = oid;
  records[oid] = std::move(r);
  log(c);
  return 0;
}

int MemAccess::updateRec(TV_Oid& oid, const char* data, unsigned long length, bool compress,
                         bool& compressed, char* work, unsigned long workLength) {
  compressed = false;
  Call c{kUpdate, oid, oid, length, false, 0};
  auto it = records.find(oid);
  // The lookup comes first, so a call on an unknown id does not use up a step of the failure
  // countdown.
  if (it == records.end() || failing(kUpdate)) {
    return refuse(c, tarvSM_ERROR);
  }
  // Encoded into a kept record and swapped in, so a steady stream of
  // updates allocates nothing.
  Record& r = scratch;
  if (encode(data, length, compress, work, workLength, r) != 0) return refuse(c, tarvSM_ERROR);
  // Stored sizes are compared, not raw ones: 100 raw bytes packed into 40 do not move a record
  // that held 50.
  const bool moves = move == Move::kAlways ||
                     (move == Move::kWhenLonger && r.bytes.size() > it->second.bytes.size());
  compressed = c.compressed = r.compressed;
  if (moves) {
    records.erase(it);
    oid = newOid(oid.file);
    records[oid] = std::move(r);
  } else {
    std::swap(it->second, r);
  }
  c.moved = oid;
  log(c);
  return 0;
}

int MemAccess::appendRec(TV_Oid& oid, const char* data, unsigned long length) {
  Call c{kAppend, oid, oid, length, false, 0};
  auto it = records.find(oid);
  if (it == records.end() || failing(kAppend)) {
    return refuse(c, tarvSM_ERROR);
  }
  it->second.bytes.insert(it->second.bytes.end(), data, data + length);
  log(c);
  return 0;
}

int MemAccess::getRecord(const TV_Oid& oid, char* buffer, unsigned long bufferLength,
                         unsigned long& length, bool compressed, char* work,
                         unsigned long workLength) {
  Call c{kGet, oid, oid, 0, compressed, 0};
  auto it = records.find(oid);
  if (it == records.end() || failing(kGet)) {
    return refuse(c, tarvSM_ERROR);
  }
  const std::vector<char>& b = it->second.bytes;
  // A compressed record must fit the work buffer, where its stream is copied before it is
  // unpacked.
  if (b.size() > (compressed ? workLength : bufferLength)) {
    return refuse(c, tarvREC_TOO_BIG);
  }
  if (compressed) {
    if (!b.empty()) std::memcpy(work, b.data(), b.size());
    unsigned long out = bufferLength;
    if (zlib.uncompr(work, b.size(), buffer, out) != 0) return refuse(c, tarvSM_ERROR);
    length = out;
  } else {
    if (!b.empty()) std::memcpy(buffer, b.data(), b.size());
    length = b.size();
  }
  // Set only on success, so a refused read is logged with length 0.
  c.length = length;
  log(c);
  return 0;
}

int MemAccess::destroyRecord(const TV_Oid& oid) {
  Call c{kDestroy, oid, oid, 0, false, 0};
  auto it = records.find(oid);
  if (it == records.end() || failing(kDestroy)) {
    return refuse(c, tarvSM_ERROR);
  }
  records.erase(it);
  log(c);
  return 0;
}

int MemAccess::storeNameToFid(LargeStoresAdt* stores, int i) {
  Call c{kStoreName, TV_Oid::null, TV_Oid::null, 0, false, 0};
  if (failing(kStoreName)) {
    return refuse(c, tarvSM_ERROR);
  }
  stores->set(file(nextStore++), i);
  log(c);
  return 0;
}
