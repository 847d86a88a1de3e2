// QV_PageReply_t: one byte string sent from its record and received into a
// new one without a copy.
#include "qv_data.h"

#include <new>

char* QV_CopyText(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  char* c = new (std::nothrow) char[n];
  if (c != nullptr) std::memcpy(c, s, n);
  return c;
}

char* QV_CopyBytes(const char* p, uint32_t n) {
  char* c = new (std::nothrow) char[n ? n : 1];
  if (c != nullptr && n != 0) std::memcpy(c, p, n);
  return c;
}

QV_PageReply_t::QV_PageReply_t(resObj* r) : record(r) { dataLen = r ? r->len : 0; }

QV_PageReply_t::~QV_PageReply_t() {
  // After Linearize data is the record's own bytes: freed with the record (or
  // left to whoever took the record), never twice.
  if (data != nullptr && !(record != nullptr && data == record->data)) delete[] data;
  if (record != nullptr && !dontFree) Free(record);
}

int QV_PageReply_t::Linearize() {
  if (record == nullptr) return 0;
  data = record->data;
  return 1;
}

int QV_PageReply_t::DeLinearize(unsigned short) {
  if (data == nullptr) return 0;
  resObj* r = new (std::nothrow) resObj;
  if (r == nullptr) return 0;
  r->len = dataLen;
  r->data = data;
  if (record != nullptr && !dontFree) Free(record);
  record = r;
  data = nullptr;
  dataLen = 0;
  return 1;
}

void QV_PageReply_t::Free(resObj* r) {
  if (r == nullptr) return;
  delete[] r->data;
  delete r;
}
