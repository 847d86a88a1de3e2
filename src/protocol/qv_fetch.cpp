// The fetch replies, the object fetch exchange and the function-call request.
#include "qv_fetch.h"

#include <algorithm>
#include <new>

#include "qv_comm.h"
#include "qv_raw.h"
#include "qv_text.h"

// ---- fetch replies -------------------------------------------------------------

QV_FetchReply_t::~QV_FetchReply_t() {
  if (!dontFree) Free(record);
}

void QV_FetchReply_t::Free(fetchReply* r) {
  if (r == nullptr) return;
  QV_FreeBlocks(r->blocks);
  delete r;
}

// The new buffer is filled before the old one is freed, so a failed allocation leaves data and
// dataLen as they were.
int QV_FetchReply_t::LinearizeFirst() {
  if (record == nullptr) return 0;
  char* buf = new (std::nothrow) char[4];
  if (buf == nullptr) return 0;
  QV_BodyWriter w(buf, 4);
  w.Put(record->totalLen);
  delete[] data;
  data = buf;
  dataLen = 4;
  return 1;
}

int QV_FetchReply_t::DeLinearizeFirst(unsigned short order) {
  // Checked before anything is freed, so a refused fragment leaves the current record in place.
  // The exact length also means the Get below cannot run short.
  if (data == nullptr || dataLen != 4) return 0;
  if (!dontFree) Free(record);
  // The record made below belongs to this body even if the old one was handed out, and curBlock
  // must not keep pointing into the old record's list.
  dontFree = 0;
  curBlock = nullptr;
  record = new (std::nothrow) fetchReply;
  if (record == nullptr) return 0;
  QV_BodyReader r(data, dataLen, order);
  r.Get(record->totalLen);
  delete[] data;
  data = nullptr;
  dataLen = 0;
  return 1;
}

QV_Data_t* RecvObjectFetchReply(QV_Comm_t& comm, QV_Manager_t& manager, uint64_t maxBytes) {
  // The sum ends up in a 32-bit field, so this cap keeps the cast to totalLen below lossless
  // whatever limit the caller passes.
  maxBytes = std::min<uint64_t>(maxBytes, UINT32_MAX);
  dataBlock* pieces = nullptr;
  dataBlock** tail = &pieces;
  uint64_t total = 0;
  for (;;) {
    QV_Data_t* m = nullptr;
    const int got = comm.RecvData(manager, m);
    // Type 0 stands for no usable message: it matches neither branch and falls through to the
    // cleanup at the end of the loop.
    const unsigned short type = got == 1 && m != nullptr ? m->GetPktType() : 0;
    if (type == QV_ObjectDataReply_t::kPktType) {
      // totalLen is 32 bits: an object that does not fit is not assembled.
      if (QV_TakeAsBlock(m, tail, total) && total <= maxBytes) continue;
      QV_FreeBlocks(pieces);
      return nullptr;
    }
    if (type == QV_SuccessMsg_t::kPktType) {
      delete m;
      // Success without a piece before it gives a reply with totalLen 0 and no blocks.
      auto* r = new (std::nothrow) fetchReply;
      QV_FetchObjectReply_t* reply = r ? new (std::nothrow) QV_FetchObjectReply_t(r) : nullptr;
      if (reply == nullptr) {
        delete r;
        QV_FreeBlocks(pieces);
        return nullptr;
      }
      r->totalLen = static_cast<uint32_t>(total);
      r->blocks = pieces;
      return reply;
    }
    QV_FreeBlocks(pieces);
    if (got != 1) {
      delete m;
      return nullptr;
    }
    return m;
  }
}

// ---- function call ------------------------------------------------------------

namespace {

uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

QV_FuncCallReq_t::QV_FuncCallReq_t(int num, resObj* a) : args(a), funcNum(num) {
  if (a == nullptr) return;
  // Summed in 64 bits so that it cannot wrap before the test below. Arguments of 5 and 8 bytes
  // give 4 + (4 + 8) + (4 + 8) = 28. A sum beyond 32 bits becomes 0, which Linearize refuses.
  uint64_t n = 4;
  for (const resObj* r = a; r; r = r->next) n += 4 + ((uint64_t{r->len} + 3) & ~uint64_t{3});
  dataLen = n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

QV_FuncCallReq_t::~QV_FuncCallReq_t() {
  delete[] data;
  if (!dontFree) Free(args);
}

void QV_FuncCallReq_t::Free(resObj* r) {
  while (r != nullptr) {
    resObj* next = r->next;
    delete[] r->data;
    delete r;
    r = next;
  }
}

int QV_FuncCallReq_t::Linearize() {
  if (args == nullptr || dataLen == 0) return 0;
  delete[] data;
  data = new (std::nothrow) char[dataLen];
  if (data == nullptr) return 0;
  static const char zeros[4] = {};
  QV_BodyWriter w(data, dataLen);
  w.Put(funcNum);
  for (const resObj* r = args; r; r = r->next) {
    w.Put(r->len);
    w.PutBytes(r->data, r->len);
    w.PutBytes(zeros, padded(r->len) - r->len);
  }
  // dataLen was fixed by the constructor, so a list whose lengths changed since then fails here
  // instead of being sent with a wrong size.
  return w.ok() && w.Written() == dataLen ? 1 : 0;
}

int QV_FuncCallReq_t::DeLinearize(unsigned short order) {
  if (data == nullptr || dataLen == 0) return 0;
  if (!dontFree) Free(args);
  args = nullptr;
  dontFree = 0;
  QV_BodyReader rd(data, dataLen, order);
  int32_t num;
  if (!rd.Get(num)) return 0;
  resObj* list = nullptr;
  resObj** tail = &list;
  while (rd.Left() > 0) {
    uint32_t len;
    const char *bytes, *pad;
    resObj* r = nullptr;
    // The order matters: padded(len) is computed only after len bytes were found in the body, so a
    // huge length is refused before it is rounded up.
    if (!rd.Get(len) || !rd.GetBytes(bytes, len) || !rd.GetBytes(pad, padded(len) - len) ||
        (r = new (std::nothrow) resObj) == nullptr ||
        (r->data = QV_CopyBytes(bytes, len)) == nullptr) {
      delete r;
      Free(list);
      return 0;
    }
    r->len = len;
    *tail = r;
    tail = &r->next;
  }
  // The members are set only once the whole body has parsed; after a failure args is null and
  // funcNum keeps its old value.
  funcNum = num;
  args = list;
  return 1;
}
