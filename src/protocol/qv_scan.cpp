// The scan descriptor, the blocked body base and the scan exchange.
#include "qv_scan.h"

#include <new>

#include "qv_comm.h"
#include "qv_raw.h"

// Turns scan results into fragments and back, and on the client joins the pages of one scan to
// their descriptor. The descriptor functions serve both the plain descriptor body and the
// assembled reply. The blocked base works in two stages: while firstFrag is set it goes through
// the subclass's hooks, and after a Next call it walks or extends the record's block list through
// curBlock. Block bytes change hands without being copied, so dontFree, dataIsBlock and cleared
// pointers decide who deletes them.
void QV_FreeBlocks(dataBlock* b) {
  while (b != nullptr) {
    dataBlock* next = b->next;
    QV_FreeBody(b->data, b->len);
    delete b;
    b = next;
  }
}

bool QV_TakeAsBlock(QV_Data_t* m, dataBlock**& tail, uint64_t& total) {
  dataBlock* b = nullptr;
  if (m->data != nullptr && (b = new (std::nothrow) dataBlock) != nullptr) {
    b->len = m->dataLen;
    b->data = m->data;
    // The block now holds the same pointer, so this must be set before m is deleted below.
    m->dontFree = 1;
    total += b->len;
    *tail = b;
    tail = &b->next;
  }
  // A null b alone is no failure, since a piece without bytes makes no block. This has to be
  // worked out while m still exists.
  const bool lost = m->data != nullptr && b == nullptr;
  delete m;
  return !lost;
}

// ---- blocked body -----------------------------------------------------------

QV_BlockedBody_t::~QV_BlockedBody_t() {
  // When data is borrowed from a block, the record's owner frees it. QV_ScanReply_t's destructor
  // has already run by now and may have freed that block, so data must not be touched.
  if (!dataIsBlock) delete[] data;
  delete[] firstBuf;
}

int QV_BlockedBody_t::Linearize() {
  if (firstFrag) return LinearizeFirst();
  if (Blocks() == nullptr || curBlock == nullptr) return 0;
  data = curBlock->data;
  dataLen = curBlock->len;
  dataIsBlock = true;
  return 1;
}

// Steps the sender on by one fragment. The first call parks the descriptor's buffer in firstBuf
// and points curBlock at the first block; later calls let go of the borrowed bytes and advance.
// With a single block, the second call leaves curBlock null and IsMoreData gives 0.
int QV_BlockedBody_t::NextLinearize() {
  if (firstFrag) {
    delete[] firstBuf;
    firstBuf = data;
    data = nullptr;
    dataBlock** b = Blocks();
    curBlock = b ? *b : nullptr;
    firstFrag = 0;
    return 1;
  }
  if (!dataIsBlock) delete[] data;
  data = nullptr;
  dataIsBlock = false;
  if (curBlock == nullptr) return 0;
  curBlock = curBlock->next;
  return 1;
}

int QV_BlockedBody_t::DeLinearize(unsigned short order) {
  if (firstFrag) return DeLinearizeFirst(order);
  dataBlock** b = Blocks();
  if (data == nullptr || b == nullptr) return 0;
  auto* nb = new (std::nothrow) dataBlock;
  if (nb == nullptr) return 0;
  nb->len = dataLen;
  nb->data = data;
  // curBlock is the last block received; a record handed in with blocks
  // of its own gets the new ones after them.
  if (curBlock == nullptr) {
    curBlock = *b;
    while (curBlock != nullptr && curBlock->next != nullptr) curBlock = curBlock->next;
  }
  (curBlock ? curBlock->next : *b) = nb;
  curBlock = nb;
  // The block owns the bytes now; leaving data set would make the destructor delete them a second
  // time.
  data = nullptr;
  dataLen = 0;
  return 1;
}

int QV_BlockedBody_t::NextDeLinearize() {
  // From here on DeLinearize takes each fragment as a block, so this must run between the first
  // fragment and the second.
  firstFrag = 0;
  return 1;
}

int QV_BlockedBody_t::IsMoreData() const {
  return firstFrag ? MoreAfterFirst() : curBlock != nullptr;
}

// ---- descriptor -----------------------------------------------------------------

namespace qv_scan {

uint32_t DescriptorLength(const scanReply* r) {
  if (r == nullptr || r->numAttrs == 0 || r->attrs == nullptr) return 0;
  // The 5 is the name's NUL and oidBufLen, the 4 is numValues. Relation "emp" with 20 position
  // bytes gives 3 + 5 + 20 + 4 = 32, and a plain attribute "id" adds 2 + 10, making 44. The sum is
  // kept in 64 bits so that a total too large for dataLen is seen and becomes 0, which
  // WriteDescriptor refuses.
  uint64_t n = std::strlen(r->relName ? r->relName : "") + 5 + uint64_t{r->oidBufLen} + 4;
  for (const attrDescElem* a = r->attrs; a; a = a->next) {
    // The 10 covers two NULs, for the name and the parameter text, and the 4-byte length and type
    // id.
    n += std::strlen(a->name ? a->name : "") + 10;
    if (a->type.isParameterized()) n += std::strlen(a->type._params->Pack());
  }
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

int WriteDescriptor(const scanReply* r, char*& data, uint32_t& dataLen) {
  const uint32_t len = DescriptorLength(r);
  if (len == 0) return 0;
  char* buf = new (std::nothrow) char[len];
  if (buf == nullptr) return 0;
  QV_BodyWriter w(buf, len);
  auto text = [&w](const char* s) {
    if (s == nullptr) s = "";
    w.PutBytes(s, static_cast<uint32_t>(std::strlen(s) + 1));
  };
  text(r->relName);
  w.Put(r->oidBufLen);
  w.PutBytes(r->oidBuf, r->oidBufLen);
  w.Put(r->numValues);
  for (const attrDescElem* a = r->attrs; a; a = a->next) {
    text(a->name);
    w.Put(a->length);
    w.Put(a->type._attrType);
    text(a->type.isParameterized() ? a->type._params->Pack() : "");
  }
  // The old buffer is replaced only now, so a failure to size or allocate leaves data and dataLen
  // as they were.
  delete[] data;
  data = buf;
  dataLen = len;
  return w.ok() ? 1 : 0;
}

scanReply* ReadDescriptor(const char* data, uint32_t len, unsigned short order) {
  if (data == nullptr) return nullptr;
  QV_BodyReader rd(data, len, order);
  const char *rel, *pos;
  uint32_t posLen, values;
  if (!rd.GetText(rel) || !rd.Get(posLen) || !rd.GetBytes(pos, posLen) || !rd.Get(values)) {
    return nullptr;
  }
  auto* r = new (std::nothrow) scanReply;
  if (r == nullptr) return nullptr;
  r->relName = QV_CopyText(rel);
  r->oidBufLen = posLen;
  r->oidBuf = QV_CopyBytes(pos, posLen);
  r->numValues = values;
  bool ok = r->relName != nullptr && r->oidBuf != nullptr;
  attrDescElem** tail = &r->attrs;
  // With no attribute count in the format, the end of the body ends the list; a body that stops
  // after numValues gives a record without attributes.
  while (ok && rd.Left() > 0) {
    const char *name, *params;
    uint32_t length;
    int32_t type;
    attrDescElem* a = nullptr;
    // The element is allocated last, so when any read fails there is none to release.
    ok = rd.GetText(name) && rd.Get(length) && rd.Get(type) && rd.GetText(params) &&
         (a = new (std::nothrow) attrDescElem) != nullptr;
    if (!ok) break;
    *tail = a;
    tail = &a->next;
    ++r->numAttrs;
    a->length = length;
    // The element is already linked, so if this copy fails, Free releases it along with the rest
    // of r.
    ok = (a->name = QV_CopyText(name)) != nullptr;
    a->type.adopt(type, *params ? new (std::nothrow) StringArray(params) : nullptr);
  }
  if (!ok) {
    QV_ScanMetaReply_t::Free(r);
    return nullptr;
  }
  return r;
}

bool AddAttr(scanReply* r, const char* name, uint32_t length, int32_t type,
             const StringArray* params) {
  auto* a = new (std::nothrow) attrDescElem;
  if (a == nullptr) return false;
  if ((a->name = QV_CopyText(name ? name : "")) == nullptr) {
    delete a;
    return false;
  }
  a->length = length;
  a->type.init(type, params);
  attrDescElem** at = &r->attrs;
  while (*at) at = &(*at)->next;
  *at = a;
  // DescriptorLength gives 0 while numAttrs is 0, so the count must keep pace with the list.
  ++r->numAttrs;
  return true;
}

int TakeDescriptor(scanReply*& record, uint32_t& dontFree, char*& data, uint32_t& dataLen,
                   unsigned short order) {
  if (!dontFree) QV_ScanMetaReply_t::Free(record);
  dontFree = 0;
  record = ReadDescriptor(data, dataLen, order);
  if (record == nullptr) return 0;
  // The record holds its own copies of the texts and position bytes, so nothing in it points into
  // this buffer.
  delete[] data;
  data = nullptr;
  dataLen = 0;
  return 1;
}

}  // namespace qv_scan

// ---- scan descriptor reply ------------------------------------------------------------

QV_ScanMetaReply_t::QV_ScanMetaReply_t(scanReply* reply) : record(reply) {
  dataLen = qv_scan::DescriptorLength(reply);
}

QV_ScanMetaReply_t::~QV_ScanMetaReply_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

void QV_ScanMetaReply_t::Free(scanReply* r) {
  if (r == nullptr) return;
  for (attrDescElem* a = r->attrs; a;) {
    attrDescElem* next = a->next;
    delete[] a->name;
    delete a;
    a = next;
  }
  QV_FreeBlocks(r->blocks);
  delete[] r->relName;
  delete[] r->oidBuf;
  delete r;
}

int QV_ScanMetaReply_t::Linearize() { return qv_scan::WriteDescriptor(record, data, dataLen); }

int QV_ScanMetaReply_t::DeLinearize(unsigned short order) {
  return qv_scan::TakeDescriptor(record, dontFree, data, dataLen, order);
}

// ---- assembled scan reply -------------------------------------------------------------

QV_ScanReply_t::QV_ScanReply_t(scanReply* reply) : record(reply) {
  dataLen = qv_scan::DescriptorLength(reply);
}

QV_ScanReply_t::~QV_ScanReply_t() {
  if (!dontFree) Free(record);
}

int QV_ScanReply_t::LinearizeFirst() { return qv_scan::WriteDescriptor(record, data, dataLen); }

int QV_ScanReply_t::DeLinearizeFirst(unsigned short order) {
  // The record about to be freed may own the block this points at.
  curBlock = nullptr;
  return qv_scan::TakeDescriptor(record, dontFree, data, dataLen, order);
}

int QV_ScanReply_t::MoreAfterFirst() const {
  // A numValues of 0 means no pages follow, even if the record holds blocks.
  return record != nullptr && record->numValues != 0 && record->blocks != nullptr;
}

// ---- the exchange ----------------------------------------------------------------------

QV_Data_t* RecvScanReply(QV_Comm_t& comm, QV_Manager_t& manager, uint64_t maxBytes) {
  dataBlock* pages = nullptr;
  dataBlock** tail = &pages;
  uint64_t total = 0;
  for (;;) {
    QV_Data_t* m = nullptr;
    const int got = comm.RecvData(manager, m);
    const unsigned short type = got == 1 && m != nullptr ? m->GetPktType() : 0;
    if (type == QV_ScanDataReply_t::kPktType) {
      // QV_TakeAsBlock deletes m whether or not it succeeds, so only the list is left to free. The
      // limit is tested after adding: with maxBytes 100, pages of 60 and 40 pass and one more byte
      // ends the exchange.
      if (QV_TakeAsBlock(m, tail, total) && total <= maxBytes) continue;
      QV_FreeBlocks(pages);
      return nullptr;
    } else if (type == QV_ScanMetaReply_t::kPktType) {
      // GetScanMetaData sets dontFree, so the record outlives the message deleted next.
      scanReply* r = static_cast<QV_ScanMetaReply_t*>(m)->GetScanMetaData();
      delete m;
      if (r == nullptr) {
        QV_FreeBlocks(pages);
        return nullptr;
      }
      QV_FreeBlocks(r->blocks);
      r->blocks = pages;
      auto* reply = new (std::nothrow) QV_ScanReply_t(r);
      // The pages already hang on r, so this one call frees them too.
      if (reply == nullptr) QV_ScanReply_t::Free(r);
      return reply;
    }
    QV_FreeBlocks(pages);
    // A failed receive may still have set m, which is deleted here; any other message that did
    // arrive goes to the caller.
    if (got != 1) {
      delete m;
      return nullptr;
    }
    return m;
  }
}
