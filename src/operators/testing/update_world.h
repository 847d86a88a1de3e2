// For the tests of the update operators: relation R of database "db"
// (a INT4 not null and indexed, v STRING, b INT4, w STRING, c INT4) on disk
// 0 of the harness's data server with its index R_A, rows built from their
// values, what R and R_A hold afterwards, and builders of predicates and
// assignment lists over R.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adt_key.h"
#include "error.h"
#include "file_in_stream.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "large_stores.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "modify/update_in_place.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "string_adt.h"
#include "valise.h"
#include "w_endian.h"
#include "worker_peek.h"

namespace update_testing {

using operators_testing::IndexedRelations;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::storedRecords;
using operators_testing::RelationWorld;

using operators_testing::inSession;
using operators_testing::Peek;

// The values of one row of R; nullopt is null.
struct Row {
  int32_t a = 0;
  std::optional<std::string> v;
  std::optional<int32_t> b;
  std::optional<std::string> w;
  std::optional<int32_t> c;
};

inline std::string text(size_t n, char ch) { return std::string(n, ch); }

// The relations with indexes, and the stores their large attributes are
// assigned ("<relation>/<attribute>.<i>" to a store name), for the
// conversion that gives an assigned large value records of its own.
class UpdateRelations : public IndexedRelations {
 public:
  using IndexedRelations::IndexedRelations;
  int getAttributeStoreName(const char* relation, const char* key, char* store, int size) override {
    const auto it = stores.find(std::string(relation) + "/" + key);
    if (it == stores.end()) {
      IntError(tarvSTORE_NOT_FOUND) << "table " << relation << " Key " << key;
      return tarvSTORE_NOT_FOUND;
    }
    std::snprintf(store, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
  }
  int getPartitionInfo(const char*, PartRec& rec) override {
    rec = PartRec();
    return 0;
  }
  std::map<std::string, std::string> stores;
};

class UpdateTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R",
             {{"a", AdtInfo::_Int4Adt, true},
              {"v", AdtInfo::_StringAdt, false},
              {"b", AdtInfo::_Int4Adt, false},
              {"w", AdtInfo::_StringAdt, false},
              {"c", AdtInfo::_Int4Adt, false}},
             1);
    rels.add("S", {{"a", AdtInfo::_Int4Adt, true}}, 2);
    rels.indexes = {{{"R", "a"}, "R_A"}};
  }

  const std::vector<AttrRec>& plain() { return rels.attrsOf("R"); }
  // The attributes of R as a data server rebuilds them: a indexed.
  std::vector<AttrRec> attrs() {
    std::vector<AttrRec> a = plain();
    a[0].idx.type = IndexRec::BtreeIndex;
    std::snprintf(a[0].idx.name, sizeof a[0].idx.name, "R_A");
    return a;
  }
  RecordBytes bytesOf(const Row& r) {
    Int4Adt a(r.a), b(r.b.value_or(0)), c(r.c.value_or(0));
    StringAdt v, w;
    v.setStrVal(r.v.value_or("").c_str());
    w.setStrVal(r.w.value_or("").c_str());
    v.setNullFlag(!r.v.has_value());
    b.setNullFlag(!r.b.has_value());
    w.setNullFlag(!r.w.has_value());
    c.setNullFlag(!r.c.has_value());
    baseAdt* values[5] = {&a, &v, &b, &w, &c};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(5, plain().data(), values, rels.rec("R").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // R on disk 0 with rows, and its index db.R_A holding each row's entry.
  void makeR(RelationWorld& w, const std::vector<Row>& rows) {
    std::vector<RecordBytes> bytes;
    for (const Row& r : rows) bytes.push_back(bytesOf(r));
    std::vector<rid_t> made;
    file = w.makeFile(0, "db.R", bytes, &made);
    rids = made;
    const std::vector<AttrRec> a = attrs();
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      ASSERT_EQ(ops.createIndex("db.R_A", AdtInfo::AttrType(AdtInfo::_Int4Adt), index), 0);
      for (size_t i = 0; i < bytes.size(); ++i) {
        Tuple t;
        t.load(bytes[i].data(), static_cast<uint32_t>(bytes[i].size()));
        ASSERT_EQ(dml::indexEntry(true, index, a[0], t, made[i]), 0);
      }
    });
  }

  // Every record of R with its id, and every entry of R_A as the a of the
  // record it names and whether its key is that a's key.
  struct Contents {
    std::vector<std::pair<rid_t, RecordBytes>> records;
    std::vector<int32_t> keys;  // the a of each entry's record, sorted
    int dangling = 0;           // entries naming no record
    int stale = 0;              // entries whose key is not their record's a
    RecordBytes of(int32_t a, const std::vector<AttrRec>& at) const {
      for (const auto& [rid, bytes] : records)
        if (static_cast<int32_t>(w_be::load32(bytes.data() + at[0].offset)) == a) return bytes;
      return {};
    }
    rid_t ridOf(int32_t a, const std::vector<AttrRec>& at) const {
      for (const auto& [rid, bytes] : records)
        if (static_cast<int32_t>(w_be::load32(bytes.data() + at[0].offset)) == a) return rid;
      return rid_t::null;
    }
  };
  Contents contents(RelationWorld& w) {
    Contents c;
    const int32_t at = plain()[0].offset;
    inSession(w, [&] {
      FileInputStream in;
      ASSERT_EQ(in.open(file), 0);
      for (;;) {
        Tuple t;
        bool eof = false;
        ASSERT_EQ(in.getNextTuple(t, eof), 0);
        if (eof) break;
        c.records.emplace_back(in.getRid(), RecordBytes(t.body(), t.body() + t.length()));
      }
      in.close();
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        char key[16] = {};
        unsigned char element[kRidElementBytes];
        vec_t k(key, sizeof key), el(element, sizeof element);
        uint32_t klen = sizeof key, elen = sizeof element;
        ASSERT_FALSE(scan.curr(&k, klen, &el, elen).is_error());
        FileInputStream one;
        Tuple t;
        if (one.getTuple(loadRidElement(element), t, 0) != 0) {
          ++c.dangling;
          continue;
        }
        one.oidUnpin();
        const auto a = static_cast<int32_t>(w_be::load32(t.body() + at));
        c.keys.push_back(a);
        Int4Adt held(a);
        AdtKey want;
        ASSERT_EQ(held.indexKey(want), 0);
        if (static_cast<uint32_t>(want.getLen()) != klen || std::memcmp(want.getValue(), key, klen))
          ++c.stale;
      }
    });
    std::sort(c.keys.begin(), c.keys.end());
    return c;
  }

  // References and constants over R.
  std::unique_ptr<PredExpr> attribute(int i) {
    const AttrRec& a = plain()[static_cast<size_t>(i)];
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(a.type, a.offset, a.length == -1 ? -1 : 4, static_cast<uint32_t>(i),
                     a.length == -1, true, false),
              0);
    return e;
  }
  static std::unique_ptr<PredExpr> constant(baseAdt& v) {
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(&v), 0);
    return e;
  }
  std::unique_ptr<PredTreeNode> compare(int i, AdtInfo::Operators op, int32_t k) {
    Int4Adt v(k);
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setPredicate(op, attribute(i), constant(v)), 0);
    return p;
  }
  // Attribute i + n.
  std::unique_ptr<PredExpr> plus(int i, int32_t n) {
    auto* entry = new PredFuncEntry;
    EXPECT_EQ(entry->init("+", 1, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
                          AdtInfo::AttrType(AdtInfo::_Int4Adt)),
              0);
    entry->getArgs()[0].copy(*attribute(i));
    Int4Adt k(n);
    entry->getArgs()[1].copy(*constant(k));
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    return e;
  }
  static std::unique_ptr<PredExpr> str(std::optional<std::string> s) {
    StringAdt v;
    v.setStrVal(s.value_or("").c_str());
    v.setNullFlag(!s.has_value());
    return constant(v);
  }
  static std::unique_ptr<PredExpr> num(int32_t n) {
    Int4Adt v(n);
    return constant(v);
  }
  using Assignment = std::pair<const char*, std::unique_ptr<PredExpr>>;
  static void assign(ProjList& l, std::vector<Assignment> set) {
    l.initialize(static_cast<int>(set.size()));
    for (auto& [name, e] : set) {
      e->setName(name);
      ASSERT_EQ(l.put(name, e.release(), NullStoreName), 0);
    }
  }
  std::unique_ptr<Update> updateOf(const PredTreeNode& pred, std::vector<Assignment> set,
                                   const char* relation = "R") {
    ProjList l;
    assign(l, std::move(set));
    auto u = std::make_unique<Update>();
    EXPECT_EQ(u->initialize(pred, l, char_array_t(relation, "")), 0);
    u->setPlacement(placementOf({{0}}));
    return u;
  }
  // The records of the file named name ("db.<relation>") on disk 0; none
  // when the disk has no such file.
  std::vector<RecordBytes> fileRecords(RelationWorld& w, const std::string& name) {
    std::vector<RecordBytes> out;
    inSession(w, [&] {
      stid_t store;
      if (LocalOps::mine().fnameToFid(name.c_str(), store) != 0) return;
      ASSERT_EQ(storedRecords(store, out), 0);
    });
    return out;
  }
  std::vector<RecordBytes> bytesOfAll(const std::vector<Row>& rows) {
    std::vector<RecordBytes> out;
    for (const Row& r : rows) out.push_back(bytesOf(r));
    return out;
  }
  static std::vector<RecordBytes> recordsOf(const Contents& c) {
    std::vector<RecordBytes> out;
    for (const auto& [rid, bytes] : c.records) out.push_back(bytes);
    return out;
  }

  // The attribute block of a message read as a data server reads it: the
  // index name of each attribute ("" for an unindexed one).
  static std::vector<std::string> readAttrBlock(Valise& v) {
    std::vector<std::string> names;
    int32_t n = 0;
    v.unpackAnInt(n);
    for (int32_t i = 0; i < n && v.error() == 0; ++i) {
      AttrRec a;
      EXPECT_EQ(a.unpack(v), 0);
      const char* index = nullptr;
      if (a.idx.type != IndexRec::NoIndex) v.unpackAString(index);
      names.emplace_back(index != nullptr ? index : "");
    }
    return names;
  }

  // The summed statistics of the one operator run, dropped from the queue.
  Statistics takeStats(RelationWorld& w) {
    Statistics s;
    EXPECT_EQ(w.session.stats_queue.size(), 1u);
    if (!w.session.stats_queue.empty()) s = w.session.stats_queue.back()->updateStats;
    dropStats(w);
    return s;
  }
  static void dropStats(RelationWorld& w) {
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
  }
  Statistics run(RelationWorld& w, RealOperator& op) {
    const auto r = w.run(op);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    return takeStats(w);
  }

  FakeCatalog types;
  UpdateRelations rels{types};
  stid_t file, index;
  std::vector<rid_t> rids;
};

}  // namespace update_testing
