// The records of the aggregation benchmarks: 65 536 distinct tuples of
// (v INT, g INT) over 1 024 groups, read over and over, with the processor
// of (g, SUM(v), COUNT(v)) over them; built once, with the calling thread's
// error manager and the standard types.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "error_manager.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "session/attr_rec.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"
#include "tuple_processor.h"

namespace agg_bench {

inline constexpr int kRecords = 1 << 16;  // distinct records, read over and over
inline constexpr uint32_t kFixed = 16;    // v INT at 8, g INT at 12
inline constexpr int32_t kGroups = 1024;

inline AttrRec attr(const char* name, int32_t offset, int32_t id) {
  AttrRec r;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.type = AdtInfo::AttrType(AdtInfo::_Int4Adt);
  r.length = 4;
  r.offset = offset;
  r.attrId = id;
  return r;
}

struct World {
  World() {
    BaseErrorManager::SetCurrent(&em);
    useStandardTypes();
    initTypeSystem();
    tarvAdtInfo.installPrototypes({new StringAdt});
    attrs = {attr("v", 8, 0), attr("g", 12, 1)};
    rel.attrCnt = 2;
    rel.fixedObjLen = kFixed;
    Tuple t;
    Int4Adt v, g;
    baseAdt* values[2] = {&v, &g};
    for (int i = 0; i < kRecords; ++i) {
      v.setIntVal((i * 7919) % 1000 - 300);
      g.setIntVal(static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kGroups));
      if (t.buildTupleData(2, attrs.data(), values, kFixed, true) != 0) std::abort();
      arena.insert(arena.end(), t.body(), t.body() + t.length());
    }
  }
  std::unique_ptr<PredExpr> col(int c) const {
    auto e = std::make_unique<PredExpr>();
    if (e->initAttrExpr(attrs[static_cast<size_t>(c)]) != 0) std::abort();
    return e;
  }
  std::unique_ptr<PredExpr> agg(AdtInfo::FuncId f) const {
    auto* entry = new PredFuncEntry;
    if (entry->init("agg", 1, f, 3, PredFuncEntry::_aggregate,
                    AdtInfo::AttrType(AdtInfo::_Int4Adt)) != 0)
      std::abort();
    entry->getArgs()[0].copy(*col(0));
    Int4Adt zero(0), empty;
    if (entry->getArgs()[1].put(&zero) != 0 || entry->getArgs()[2].put(&empty) != 0) std::abort();
    auto e = std::make_unique<PredExpr>();
    if (e->put(entry) != 0) std::abort();
    return e;
  }
  // (g, SUM(v), COUNT(v)).
  void groupSumCount(TupleProcessor& p) const {
    ProjList l;
    l.initialize(3);
    if (l.put("g", col(1).release(), NullStoreName) ||
        l.put("S", agg(AdtInfo::_sum_agg_integers).release(), NullStoreName) ||
        l.put("C", agg(AdtInfo::_count_agg).release(), NullStoreName) ||
        p.init(PredTreeNode(), l, rel, nullExtRec) != 0)
      std::abort();
  }
  const unsigned char* record(uint64_t i) const {
    return arena.data() + size_t{kFixed} * static_cast<size_t>(i % kRecords);
  }

  ServerErrorManager em;
  std::vector<AttrRec> attrs;
  ExtentRec rel;
  std::vector<unsigned char> arena;
};

inline World& world() {
  static World w;
  return w;
}

}  // namespace agg_bench
