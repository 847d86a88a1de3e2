// For the join benchmarks: an output that copies each result tuple into one
// buffer, as a network page would, counting them, and an INT attribute of
// the left or right tuple as an expression.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "out_stream.h"
#include "pred_expr.h"
#include "tuple.h"

class CopyOutput : public OutputStream {
 public:
  CopyOutput() : OutputStream(kNetStream) { isOpen = 1; }
  int putTuple(const Tuple& t) override {
    std::memcpy(page, t.body(), t.length() < sizeof page ? t.length() : sizeof page);
    ++tupleCount;
    byteCount += t.length();
    return 0;
  }
  int putTuple(const Tuple& t, bool) override { return putTuple(t); }
  int putTupleNoid(const Tuple& t, const TV_Oid&) override { return putTuple(t); }
  int close() override { return 0; }
  unsigned char page[64];
};

// The INT attribute number num at offset of the left (or right) tuple.
inline std::unique_ptr<PredExpr> intAttribute(int32_t offset, uint32_t num, bool left) {
  auto e = std::make_unique<PredExpr>();
  if (e->put(AdtInfo::AttrType(AdtInfo::_Int4Adt), offset, 4, num, false, left, true) != 0)
    std::abort();
  return e;
}
