// The requests with fixed fields: written field by field, read through the
// bounded body reader. A body whose fields do not fill it exactly is refused
// and the body keeps no record.
#include "qv_request.h"

#include <new>

// ---- port -----------------------------------------------------------------

QV_PortData_t::QV_PortData_t(unsigned long a, int p) : ipAddr(static_cast<uint32_t>(a)), port(p) {
  dataLen = kBodyLen;
}

// Here dontFree guards the bytes themselves, as this body has no separate record; in the three
// request bodies below it guards the record, and their data is deleted regardless.
QV_PortData_t::~QV_PortData_t() {
  if (!dontFree) delete[] data;
}

int QV_PortData_t::Linearize() {
  if (data != nullptr) return 1;  // ready bytes, or linearized before
  data = new (std::nothrow) char[kBodyLen];
  if (data == nullptr) return 0;
  dataLen = kBodyLen;
  // The buffer was allocated here, so the destructor must delete it even if the flag was set
  // before.
  dontFree = 0;
  QV_BodyWriter w(data, dataLen);
  w.Put(ipAddr);
  w.Put(port);
  return 1;
}

int QV_PortData_t::DeLinearize(unsigned short order) {
  QV_BodyReader r(data, dataLen, order);
  // Both fields take 4 bytes, so a body of exactly 8 can neither run short nor leave bytes over.
  if (data == nullptr || dataLen != kBodyLen) return 0;
  return r.Get(ipAddr) && r.Get(port) ? 1 : 0;
}

// ---- scan request -----------------------------------------------------------

QV_ScanData_t::QV_ScanData_t(scanMsg* msg) : record(msg) {
  if (msg != nullptr) {
    // The 5 is the name's NUL plus the 4 bytes of oidBufLen: "emp" with 40 position bytes gives 3
    // + 5 + 40 = 48. A null name counts as empty, just as Linearize writes it.
    dataLen =
        static_cast<uint32_t>(std::strlen(msg->relName ? msg->relName : "") + 5 + msg->oidBufLen);
  }
}

QV_ScanData_t::~QV_ScanData_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

void QV_ScanData_t::Free(scanMsg* m) {
  if (m == nullptr) return;
  delete[] m->relName;
  delete[] m->oidBuf;
  delete m;
}

int QV_ScanData_t::Linearize() {
  if (record == nullptr || dataLen == 0) return 0;
  // A repeated call builds the body anew, so the earlier buffer has to go first.
  delete[] data;
  data = new (std::nothrow) char[dataLen];
  if (data == nullptr) return 0;
  const char* name = record->relName ? record->relName : "";
  QV_BodyWriter w(data, dataLen);
  w.PutBytes(name, static_cast<uint32_t>(std::strlen(name) + 1));
  w.Put(record->oidBufLen);
  w.PutBytes(record->oidBuf, record->oidBufLen);
  // dataLen was fixed before this call, so a record whose name or position has changed size since
  // then fails here instead of going out with a wrong length.
  return w.ok() && w.Written() == dataLen ? 1 : 0;
}

int QV_ScanData_t::DeLinearize(unsigned short order) {
  if (data == nullptr || dataLen == 0) return 0;
  // A record already handed out belongs to its caller and is left alone. Clearing dontFree then
  // makes the body the owner of whatever is read next.
  if (!dontFree) Free(record);
  record = nullptr;
  dontFree = 0;
  QV_BodyReader r(data, dataLen, order);
  const char* name;
  uint32_t len;
  const char* pos;
  // The fields must use up the body: 48 bytes holding "emp" and an oidBufLen of 39 leave one byte
  // over and are refused.
  if (!r.GetText(name) || !r.Get(len) || !r.GetBytes(pos, len) || r.Left() != 0) return 0;
  auto* m = new (std::nothrow) scanMsg;
  if (m == nullptr) return 0;
  m->relName = QV_CopyText(name);
  m->oidBufLen = len;
  m->oidBuf = QV_CopyBytes(pos, len);
  // The pointers of a new scanMsg start as null, so Free can release a half-filled one. The member
  // record is set only once both copies exist.
  if (m->relName == nullptr || m->oidBuf == nullptr) {
    Free(m);
    return 0;
  }
  record = m;
  return 1;
}

void QV_ScanData_t::Print(std::ostream& o) const {
  if (record == nullptr) return;
  o << "(" << (record->relName ? record->relName : "") << "," << record->oidBufLen << ")";
}

// ---- raster fetch request -----------------------------------------------------

QV_FetchRasterReq_t::QV_FetchRasterReq_t(fetchRstMsg* msg) : record(msg) {
  // Five 4-byte integers come before the chunk, so a chunk of 12 bytes makes a body of 32.
  if (msg != nullptr) dataLen = 20 + msg->chunkLen;
}

QV_FetchRasterReq_t::~QV_FetchRasterReq_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

void QV_FetchRasterReq_t::Free(fetchRstMsg* m) {
  if (m == nullptr) return;
  delete[] m->chunk;
  delete m;
}

int QV_FetchRasterReq_t::Linearize() {
  if (record == nullptr || dataLen == 0) return 0;
  delete[] data;
  data = new (std::nothrow) char[dataLen];
  if (data == nullptr) return 0;
  QV_BodyWriter w(data, dataLen);
  w.Put(record->rstValue1);
  w.Put(record->rstValue2);
  w.Put(record->rstValue3);
  w.Put(record->rstValue4);
  w.Put(record->chunkLen);
  w.PutBytes(record->chunk, record->chunkLen);
  return w.ok() && w.Written() == dataLen ? 1 : 0;
}

int QV_FetchRasterReq_t::DeLinearize(unsigned short order) {
  if (data == nullptr || dataLen == 0) return 0;
  if (!dontFree) Free(record);
  record = nullptr;
  dontFree = 0;
  QV_BodyReader r(data, dataLen, order);
  fetchRstMsg f;
  const char* chunk;
  if (!r.Get(f.rstValue1) || !r.Get(f.rstValue2) || !r.Get(f.rstValue3) || !r.Get(f.rstValue4) ||
      !r.Get(f.chunkLen) || !r.GetBytes(chunk, f.chunkLen) || r.Left() != 0) {
    return 0;
  }
  // f.chunk is still null at this point, so copying f brings over the integers and chunkLen
  // without sharing any buffer.
  auto* m = new (std::nothrow) fetchRstMsg(f);
  if (m == nullptr) return 0;
  m->chunk = QV_CopyBytes(chunk, f.chunkLen);
  if (m->chunk == nullptr) {
    Free(m);
    return 0;
  }
  record = m;
  return 1;
}

// ---- object fetch request -------------------------------------------------------

QV_ObjFetchData_t::QV_ObjFetchData_t(oidMsg* msg) : record(msg) {
  if (msg != nullptr) dataLen = kBodyLen;
}

QV_ObjFetchData_t::~QV_ObjFetchData_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

int QV_ObjFetchData_t::Linearize() {
  if (record == nullptr || dataLen == 0) return 0;
  delete[] data;
  data = new (std::nothrow) char[kBodyLen];
  if (data == nullptr) return 0;
  dataLen = kBodyLen;
  QV_BodyWriter w(data, dataLen);
  w.Put(record->node);
  w.Put(record->disk);
  w.Put(record->vol);
  w.Put(record->store);
  w.Put(record->page);
  w.Put(record->slot);
  // No check of the writer is needed: the field sizes 2 + 2 + 2 + 4 + 4 + 2 always come to
  // kBodyLen.
  return 1;
}

int QV_ObjFetchData_t::DeLinearize(unsigned short order) {
  if (data == nullptr || dataLen == 0) return 0;
  if (!dontFree) Free(record);
  record = nullptr;
  dontFree = 0;
  // Checked after the old record is dropped, so a body of the wrong size leaves none behind. With
  // exactly 16 bytes the six reads below cannot run short, which is why their results go untested.
  if (dataLen != kBodyLen) return 0;
  QV_BodyReader r(data, dataLen, order);
  oidMsg o;
  r.Get(o.node);
  r.Get(o.disk);
  r.Get(o.vol);
  r.Get(o.store);
  r.Get(o.page);
  r.Get(o.slot);
  record = new (std::nothrow) oidMsg(o);
  return record != nullptr ? 1 : 0;
}
