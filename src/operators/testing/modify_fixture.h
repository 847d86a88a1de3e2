// For the tests of the operators that change stored relations: a body run
// on the data server inside the session's transaction, and the relation R
// (a INT indexed by R_A, b INT) of database "db" on disk 0 of a
// RelationWorld, with its rows, its index and what both hold; for large
// values, the in-memory record access their chunks go to and a data root.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "array_types.h"
#include "data_source.h"
#include "file_in_stream.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "large_relations.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "mem_access.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "storage/dml_steps.h"
#include "text_types.h"
#include "tuple_fixture.h"
#include "valise.h"
#include "w_endian.h"
#include "worker_peek.h"

namespace operators_testing {

class ModifyTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, false}}, 1);
    rels.add("S", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, false}}, 2);
    rels.indexes = {{{"R", "a"}, "R_A"}};
  }

  // The attributes of R as a data server rebuilds them: a indexed.
  std::vector<AttrRec> attrs() {
    std::vector<AttrRec> a = rels.attrsOf("R");
    a[0].idx.type = IndexRec::BtreeIndex;
    std::snprintf(a[0].idx.name, sizeof a[0].idx.name, "R_A");
    return a;
  }
  RecordBytes row(int32_t a, std::optional<int32_t> b) {
    std::vector<AttrRec> at = rels.attrsOf("R");
    Int4Adt va(a), vb(b.value_or(0));
    vb.setNullFlag(!b.has_value());
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, at.data(), values, rels.rec("R").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // R on disk 0 with rows, and its index db.R_A holding each row's entry.
  void makeR(RelationWorld& w, const std::vector<RecordBytes>& rows) {
    std::vector<rid_t> made;
    file = w.makeFile(0, "db.R", rows, &made);
    rids = made;
    const std::vector<AttrRec> a = attrs();
    w.inXct([&](bpthread_t&) {
      const LocalOps ops(w.harness.world.rt, 0);
      ASSERT_EQ(ops.createIndex("db.R_A", AdtInfo::AttrType(AdtInfo::_Int4Adt), index), 0);
      for (size_t i = 0; i < rows.size(); ++i) {
        Tuple t;
        t.load(reinterpret_cast<const char*>(rows[i].data()),
               static_cast<uint32_t>(rows[i].size()));
        ASSERT_EQ(dml::indexEntry(true, index, a[0], t, made[i]), 0);
      }
    });
  }
  // The a of every record of R, and the keys of every entry of R_A whose
  // element names a record that exists, sorted.
  struct Contents {
    std::vector<int32_t> records;
    std::vector<int32_t> keys;
    int dangling = 0;  // entries naming no record
  };
  Contents contents(RelationWorld& w) {
    Contents c;
    const int32_t at = rels.attrsOf("R")[0].offset;
    for (const RecordBytes& r : recordsOf(w, file))
      c.records.push_back(static_cast<int32_t>(w_be::load32(r.data() + at)));
    inSession(w, [&] {
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        int32_t key = 0;
        unsigned char element[kRidElementBytes];
        vec_t k(&key, sizeof key), el(element, sizeof element);
        uint32_t klen = sizeof key, elen = sizeof element;
        ASSERT_FALSE(scan.curr(&k, klen, &el, elen).is_error());
        FileInputStream one;
        Tuple t;
        if (one.getTuple(loadRidElement(element), t, 0) != 0) {
          ++c.dangling;
          continue;
        }
        one.oidUnpin();
        c.keys.push_back(static_cast<int32_t>(w_be::load32(t.body() + at)));
      }
    });
    std::sort(c.records.begin(), c.records.end());
    std::sort(c.keys.begin(), c.keys.end());
    return c;
  }
  // A reference to attribute i of relation.
  std::unique_ptr<PredExpr> attribute(int i, const char* relation = "R") {
    const AttrRec& a = rels.attrsOf(relation)[static_cast<size_t>(i)];
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(
        e->put(a.type, a.offset, a.length, static_cast<uint32_t>(i), a.length == -1, true, false),
        0);
    return e;
  }
  // attribute i op value.
  std::unique_ptr<PredTreeNode> compare(int i, AdtInfo::Operators op, baseAdt& value,
                                        const char* relation = "R") {
    auto c = std::make_unique<PredExpr>();
    EXPECT_EQ(c->put(&value), 0);
    auto p = std::make_unique<PredTreeNode>();
    EXPECT_EQ(p->setPredicate(op, attribute(i, relation), std::move(c)), 0);
    return p;
  }
  std::unique_ptr<PredTreeNode> compare(int i, AdtInfo::Operators op, int32_t k,
                                        const char* relation = "R") {
    Int4Adt v(k);
    return compare(i, op, v, relation);
  }
  // The summed statistics of the one operator run, dropped from the queue.
  static Statistics takeStats(RelationWorld& w) {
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
  // op packed on a session thread, then every cut of its message (the
  // opcode aside) started on the data server by a new Op: the cuts made
  // and those refused.
  template <class Op>
  static void startCuts(RelationWorld& w, RealOperator& op, int& cuts, int& refused) {
    Valise packed;
    session_testing::run_session(w.session, [&](tarvthread_t&) { ASSERT_EQ(op.pack(packed), 0); });
    cuts = refused = 0;
    inSession(w, [&] {
      for (uint32_t cut = 4; cut < packed.size(); cut += 4, ++cuts) {
        Valise in(packed.data() + 4, cut - 4, Valise::Source::received);
        Op ds;
        refused += ds.start(in) != 0;
      }
    });
  }
  // The records of file in file order, read in the session's transaction.
  static std::vector<RecordBytes> recordsOf(RelationWorld& w, const stid_t& file) {
    std::vector<RecordBytes> out;
    inSession(w, [&] { ASSERT_EQ(storedRecords(file, out), 0); });
    return out;
  }

  FakeCatalog types;
  LargeRelations rels{types};
  stid_t file, index;
  std::vector<rid_t> rids;
};

// ModifyTest with the array and text types, every large value's records
// in access (the source's stores 10 and 11 for the values a test makes) and
// the data root dataRoot() beneath a temporary folder.
class LargeModifyTest : public ModifyTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    useTextTypes();
    ModifyTest::SetUp();
    char tmpl[] = "/tmp/tarv_modify_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directory(dataRoot());
    ASSERT_EQ(DataFiles::setRoot(dataRoot().c_str()), 0);
    tarvAdtInfo.setAccessPtr(&access);
    source.setAccessPtr(&access);
    source.set(MemAccess::file(10), 0);
    source.set(MemAccess::file(11), 1);
  }
  void TearDown() override {
    tarvAdtInfo.setAccessPtr(nullptr);
    DataFiles::setRoot(nullptr);
    std::filesystem::remove_all(root);
    ModifyTest::TearDown();
  }
  std::string dataRoot() const { return root + "/data"; }
  // Every record of the source's stores destroyed: what held the values
  // made there is gone.
  void dropSourceRecords() {
    for (auto it = access.records.begin(); it != access.records.end();)
      it = it->first.file.store == 10 || it->first.file.store == 11 ? access.records.erase(it)
                                                                    : std::next(it);
  }

  MemAccess access;
  LargeStoresAdt source;
  std::string root;
};

}  // namespace operators_testing
