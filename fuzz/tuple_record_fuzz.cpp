// Fuzz target: the attribute reads of a tuple record, which come from disk
// pages and from other processes. The first four bytes make one more
// locator (offset, size and attribute number as signed and unsigned bytes,
// then flags: bit 0 chase, bit 1 write through it); the rest is the record,
// held in a buffer of exactly its length. Reading the worked relation's
// attributes (INT at 8, STRING's offset at 12, SMALLINT at 16, REAL at 18)
// and the extra locator must succeed or refuse; an accepted text must lie
// within the record. A write must change the tuple's own copy only.
#include <cstring>
#include <memory>
#include <vector>

#include "error_manager.h"
#include "fuzz_util.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"

namespace {

struct world {
  world() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
  }
  ServerErrorManager em;
};

// A refusal is one of the layer's own; anything else would be a fault.
bool refusal(int rc) {
  return rc == adtCORRUPT_ADT_DATA || rc == tarvCORRUPT_ARG_DATA || rc == adtCANT_COERCE ||
         rc == tarvTUPLE_TOO_LONG;
}

void readOne(const Tuple& t, baseAdt& v, const AttrPredExpr& loc) {
  const int rc = t.getAttribute(&v, loc, true);
  if (rc != 0) {
    FUZZ_CHECK(refusal(rc));
    return;
  }
  if (v.isNull()) return;
  FUZZ_CHECK(loc.chase() || static_cast<uint64_t>(loc.offset()) + loc.size() <= t.length());
  if (const auto* s = dynamic_cast<const StringAdt*>(&v)) {
    const auto* text = reinterpret_cast<const unsigned char*>(s->str());
    if (s->GetLength() > 0) {
      FUZZ_CHECK(text >= t.body() && text + s->GetLength() < t.body() + t.length());
      FUZZ_CHECK(text[s->GetLength()] == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static world w;
  if (size < 4 || size > 64 * 1024) return 0;
  fuzz_input in(data, size);
  const int32_t offset = static_cast<int8_t>(in.byte());
  const int32_t width = static_cast<int8_t>(in.byte());
  const uint32_t attrNum = in.byte();
  const uint8_t flags = in.byte();
  std::unique_ptr<unsigned char[]> record(new unsigned char[in.left() == 0 ? 1 : in.left()]);
  if (in.left() != 0) std::memcpy(record.get(), in.rest(), in.left());
  const std::vector<unsigned char> original(in.rest(), in.rest() + in.left());

  Tuple t;
  t.setData(record.get(), static_cast<uint32_t>(in.left()));
  Int4Adt a;
  StringAdt s;
  Int2Adt c;
  RealAdt d;
  readOne(t, a, AttrPredExpr(8, 4, 0, false, true));
  readOne(t, s, AttrPredExpr(12, -1, 1, true, true));
  readOne(t, c, AttrPredExpr(16, 2, 2, false, true));
  readOne(t, d, AttrPredExpr(18, 8, 3, false, true));
  const AttrPredExpr extra(offset, (flags & 1) != 0 ? -1 : width, attrNum, (flags & 1) != 0, true);
  if ((flags & 1) != 0)
    readOne(t, s, extra);
  else
    readOne(t, a, extra);

  if ((flags & 2) != 0) {
    Int4Adt nine(9);
    StringAdt text("written");
    const int rc = t.setAttribute(extra, (flags & 1) != 0 ? static_cast<baseAdt*>(&text) : &nine);
    FUZZ_CHECK(rc == 0 || refusal(rc));
    // The lent record is never written; reads of the tuple's copy still
    // stay within it.
    FUZZ_CHECK(original.empty() ||
               std::memcmp(record.get(), original.data(), original.size()) == 0);
    readOne(t, s, AttrPredExpr(12, -1, 1, true, true));
    readOne(t, a, extra);
  }
  w.em.Reset();
  return 0;
}
