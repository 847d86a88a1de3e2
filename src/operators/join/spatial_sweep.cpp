// The spatial join's partitioning of one input over the tile grid, the
// reading of one partition back, and the plane sweep of a partition pair.
#include <cstring>

#include "base_adt.h"
#include "error.h"
#include "framework/called.h"
#include "in_stream.h"
#include "join/spatial_join.h"
#include "out_stream.h"
#include "save_error.h"
#include "statement_stop.h"
#include "tuple.h"

int SpatialJoin::spPartition(InputStream& in, OutputStream** parts, SpHashFunc hashFn,
                             unsigned nParts, PredExpr& expr, const HashHints& grid) {
  if (nParts == 0 || nParts > kMaxPartitions) {
    IntError(tarvFAILURE) << "a spatial partitioning into " << nParts << " partitions "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  unsigned char bits[kMaxPartitions / 8];
  unsigned char bytes[kKPelemBytes];
  Tuple stored;
  stored.setData(bytes, kKPelemBytes);
  Tuple t;
  KPelem e;
  for (;;) {
    bool eof = false;
    if (int rc = in.getNextTuple(t, eof)) return called(rc, __LINE__);
    if (eof) return 0;
    e.rid = in.getRid();
    if (int rc = expr.evaluate(t, Tuple::null)) return called(rc, __LINE__);
    const baseAdt* v = expr.getValue();
    if (v == nullptr || v->isNull()) continue;
    TarvRectangle box;
    if (int rc = v->mbr(box)) return called(rc, __LINE__);
    if (box.dimension() != 2) continue;
    e.setBox(box);
    if (e.isNullBox()) continue;
    if (int rc = hashFn(box, grid, bits, nParts)) return called(rc, __LINE__);
    e.store(bytes);
    for (unsigned p = 0; p < nParts; ++p) {
      if ((bits[p / 8] & (1u << (p % 8))) == 0) continue;
      if (int rc = parts[p]->putTuple(stored)) return called(rc, __LINE__);
    }
  }
}

int scanPart(InputStream& part, w_array_t<KPelem>& elems) {
  elems.reset();
  Tuple t;
  for (;;) {
    bool eof = false;
    if (int rc = part.getNextTuple(t, eof)) return called(rc, __LINE__);
    if (eof) return 0;
    if (t.length() != kKPelemBytes) {
      IntError(tarvCORRUPT_ARG_DATA)
          << "a partition record of " << t.length() << " bytes " << ELoc(__FILE_NAME__, __LINE__);
      return tarvCORRUPT_ARG_DATA;
    }
    elems.add(KPelem::load(t.body()));
  }
}

namespace {

// Writes the pair when every owner keeps it.
class PairWriter {
 public:
  PairWriter(OutputStream& out, std::span<const PairOwner> owners) : _out(out), _owners(owners) {
    _tuple.setData(_bytes, kJoinElemBytes);
  }
  int write(const KPelem& outer, const KPelem& inner) {
    for (const PairOwner& o : _owners)
      if (!o.keeps(outer, inner)) return 0;
    join_elem_t pair;
    pair.rid1 = outer.rid;
    pair.rid2 = inner.rid;
    pair.store(_bytes);
    return _out.putTuple(_tuple);
  }

 private:
  OutputStream& _out;
  std::span<const PairOwner> _owners;
  unsigned char _bytes[kJoinElemBytes];
  Tuple _tuple;
};

}  // namespace

int array_spatial_join(const w_array_t<KPelem>& outer, const w_array_t<KPelem>& inner,
                       OutputStream& candidates, std::span<const PairOwner> owners,
                       uint64_t* boxTests) {
  const KPelem* o = outer.data();
  const KPelem* in = inner.data();
  const size_t no = outer.currSize(), ni = inner.currSize();
  PairWriter writer(candidates, owners);
  uint64_t tests = 0;
  size_t i = 0, j = 0;
  // The element with the smaller low x is met against the other array's
  // elements from its position on, up to the first that starts beyond its
  // high x; ties take the inner element first. Each pair is met once: by
  // whichever of its two elements comes first in the merged order.
  while (i < no && j < ni) {
    if (int rc = statement_check()) return called(rc, __LINE__);
    if (o[i].xlo < in[j].xlo) {
      const KPelem& cur = o[i];
      size_t k = j;
      for (; k < ni && in[k].xlo <= cur.xhi; ++k)
        if (in[k].ylo <= cur.yhi && in[k].yhi >= cur.ylo)
          if (int rc = writer.write(cur, in[k])) return called(rc, __LINE__);
      tests += k - j;
      ++i;
    } else {
      const KPelem& cur = in[j];
      size_t k = i;
      for (; k < no && o[k].xlo <= cur.xhi; ++k)
        if (o[k].ylo <= cur.yhi && o[k].yhi >= cur.ylo)
          if (int rc = writer.write(o[k], cur)) return called(rc, __LINE__);
      tests += k - i;
      ++j;
    }
  }
  if (boxTests != nullptr) *boxTests += tests;
  return 0;
}
