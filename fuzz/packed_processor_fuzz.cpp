// Fuzz target: a tuple processor as a data server unpacks it from an
// operator message of another process. Any bytes are read or refused with
// the corrupt-data error (or a data-type error for a type without values),
// never a crash, a leak or an allocation the bytes do not back. A processor
// read packs into bytes that read back into a processor packing the same
// bytes, and evaluates on a record of its left relation, or on none,
// answering an error or a truth value without a crash.
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "pred_world.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "valise.h"

namespace {

std::vector<uint8_t> packed(const TupleProcessor& p) {
  Valise v;
  FUZZ_CHECK(p.pack(v) == 0);
  return std::vector<uint8_t>(v.data(), v.data() + v.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pred_world& w = pred_world::get();
  w.em.Reset();
  Valise in(data, static_cast<uint32_t>(size), Valise::Source::received);
  auto p = std::make_unique<TupleProcessor>();
  if (p->unpack(in) != 0) {
    FUZZ_CHECK(w.em.GetInternalErrorCode() != 0);
    return 0;
  }
  const std::vector<uint8_t> bytes = packed(*p);
  Valise again(bytes.data(), static_cast<uint32_t>(bytes.size()), Valise::Source::received);
  TupleProcessor back;
  FUZZ_CHECK(back.unpack(again) == 0);
  FUZZ_CHECK(again.remaining() == 0);
  FUZZ_CHECK(packed(back) == bytes);
  // A clone outlives its source.
  std::unique_ptr<TupleProcessor> copy(p->clone(false));
  p.reset();
  // A record of four attributes (INT, STRING, SMALLINT, REAL), and none.
  static const uint8_t record[] = {0,  0, 0, 4,    0,    0, 0, 0, 0, 0, 0, 7,   0,   0,   0,
                                   26, 0, 2, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0};
  Tuple left, out;
  left.setData(const_cast<uint8_t*>(record), sizeof record);
  PredTreeNode::SQLBool result;
  copy->evaluate(result, out, left, Tuple::null);
  copy->evaluate(result, out, Tuple::null, Tuple::null);
  return 0;
}
