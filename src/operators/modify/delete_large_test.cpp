// Deletes of tuples with large values and word-indexed texts through the
// factory of a data server of this process: a deleted tuple's chunk
// records go with it while other tuples' stay, a tuple whose large values
// are null deletes cleanly, and every word key of a deleted text leaves its
// index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "array_types.h"
#include "ascii_reader.h"
#include "clob_adt.h"
#include "data_source.h"
#include "interface/scan_index.h"
#include "large_stores.h"
#include "mem_access.h"
#include "modify/delete.h"
#include "modify/insert.h"
#include "modify_fixture.h"
#include "n_array_adt.h"
#include "rid_element.h"
#include "string_adt.h"
#include "text_adt.h"
#include "text_types.h"

namespace {

using operators_testing::inSession;
using operators_testing::LargeModifyTest;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// Shared ground for both tests: LOBS holds a varchar, a CLOB and an array, and DOCS a text with an
// index on its words. Large values write their chunk records into the fixture's access object, so
// a test takes the set of record ids before a delete and compares it with the set afterwards.
class DeleteLargeTest : public LargeModifyTest {
 protected:
  void SetUp() override {
    LargeModifyTest::SetUp();
    using T = AdtInfo;
    rels.add("LOBS",
             {{"a", T::_Int4Adt, true},
              {"s", T::_StringAdt, false},
              {"c", T::_ClobAdt, false},
              {"t", T::_Int4ArrayAdt, false}},
             20);
    rels.add("DOCS", {{"a", T::_Int4Adt, true}, {"w", T::_TextAdt, false}}, 21);
    // Delete::start looks the index up by name on the disk, so the second test must create its
    // store as db.DOCS_W before any insert or delete runs.
    rels.indexes[{"DOCS", "w"}] = "DOCS_W";
    rels.partitioned.insert("DOCS");
    rels.storesFor("DOCS", "w");
  }

  // A row of LOBS; a null pointer is a null value.
  RecordBytes lobRow(int32_t a, const char* s, baseAdt* c, baseAdt* t) {
    const std::vector<AttrRec>& at = rels.attrsOf("LOBS");
    Int4Adt va(a);
    StringAdt vs;
    vs.setStrVal(s != nullptr ? s : "");
    vs.setNullFlag(s == nullptr);
    // Each slot of the values array needs an object of its attribute's type, so a null pointer is
    // replaced by an empty value carrying the null flag.
    ClobAdt noC;
    Int4ArrayAdt noT;
    noC.setNullFlag(true);
    noT.setNullFlag(true);
    baseAdt* values[4] = {&va, &vs, c != nullptr ? c : &noC, t != nullptr ? t : &noT};
    Tuple tuple;
    EXPECT_EQ(tuple.buildTupleData(4, at.data(), values, rels.rec("LOBS").fixedObjLen, true), 0);
    return RecordBytes(tuple.body(), tuple.body() + tuple.length());
  }
  // A CLOB of n characters read into chunks in the fixture's stores.
  void chunkedClob(ClobAdt& v, size_t n) {
    const std::string name = "clob" + std::to_string(n);
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the value reads it. The value is given the bare name, not the path under the data
    // root.
    std::ofstream(dataRoot() + "/" + name, std::ios::binary) << std::string(n, 'q');
    v.setAccessPtr(&access);
    ASSERT_EQ(v.constructFromFileName(name.c_str()), 0);
    ASSERT_EQ(v.intAdtAsciiToMemII(source), 0);
    // A value that stayed unchunked would leave no records to follow, and the test would prove
    // nothing. A failed ASSERT only leaves this helper, hence the callers'
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(v.isChunked());
  }
  std::set<TV_Oid> records() const {
    std::set<TV_Oid> out;
    for (const auto& [oid, rec] : access.records) out.insert(oid);
    return out;
  }
  // Returns the statistics' object count, which is minus the tuples deleted: -1 means exactly one
  // row went. Attribute 0 is a in both relations, so the predicate reads a = the given number.
  int runDelete(RelationWorld& w, const char* relation, int32_t a) {
    Delete op;
    EXPECT_EQ(op.initialize(*compare(0, AdtInfo::_eq, a, relation), char_array_t(relation, "")), 0);
    op.setPlacement(placementOf({{0}}));
    const auto r = w.run(op);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    return takeStats(w)._objCnt;
  }
};

// Each delete takes its tuple's chunk records, a CLOB's and an array's,
// and no other tuple's; the tuple whose varchar, CLOB and array are null
// goes with nothing decoded and nothing dropped.
TEST_F(DeleteLargeTest, ADeletedTuplesChunksGoWithItAndOtherTuplesChunksStay) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  std::vector<RecordBytes> rows;
  ClobAdt clob;
  Int4ArrayAdt first, third;
  ASSERT_NO_FATAL_FAILURE(chunkedClob(clob, 300000));
  ASSERT_NO_FATAL_FAILURE(operators_testing::chunkedArray(first, 400, 300, source));
  rows.push_back(lobRow(1, "x", &clob, &first));
  // Taken before the third row's array exists, so it holds the first row's records alone.
  const std::set<TV_Oid> ofFirst = records();
  rows.push_back(lobRow(2, nullptr, nullptr, nullptr));
  ASSERT_NO_FATAL_FAILURE(operators_testing::chunkedArray(third, 300, 300, source));
  rows.push_back(lobRow(3, "y", nullptr, &third));
  // By now the access object holds both rows' records; taking away the first row's ids leaves the
  // third's.
  std::set<TV_Oid> ofThird = records();
  for (const TV_Oid& o : ofFirst) ofThird.erase(o);
  ASSERT_GE(ofFirst.size(), 4u) << "chunks and directories of a CLOB and an array";
  ASSERT_GE(ofThird.size(), 2u);
  file = w.makeFile(0, "db.LOBS", rows);

  EXPECT_EQ(runDelete(w, "LOBS", 1), -1);
  EXPECT_EQ(records(), ofThird) << "the first tuple's records gone, the third's kept";
  // The null row still counts as one deletion, while the set of chunk records must not move.
  EXPECT_EQ(runDelete(w, "LOBS", 2), -1);
  EXPECT_EQ(records(), ofThird);
  EXPECT_EQ(recordsOf(w, file).size(), 1u);
  EXPECT_EQ(runDelete(w, "LOBS", 3), -1);
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(recordsOf(w, file).empty());
}

// Texts inserted through Insert, one entry per distinct word; deleting one
// removes exactly its five entries.
TEST_F(DeleteLargeTest, ATextOfFiveDistinctWordsTakesItsFiveEntries) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  file = w.makeFile(0, "db.DOCS", {});
  w.inXct([&](bpthread_t&) {
    const LocalOps ops(w.harness.world.rt, 0);
    ASSERT_EQ(ops.createIndex("db.DOCS_W", AdtInfo::AttrType(AdtInfo::_TextAdt), index), 0);
  });
  // Spells the string as a list of single characters, the blank as its octal escape: "zqb zqc"
  // becomes <z, q, b, \040, z, q, c>.
  auto textOf = [](TextAdt& v, const std::string& s) {
    std::string list = "<";
    for (size_t i = 0; i < s.size(); ++i) {
      if (i > 0) list += ", ";
      list += s[i] == ' ' ? std::string("\\040") : std::string(1, s[i]);
    }
    list += ">";
    std::istringstream in(list);
    AsciiReader r(in);
    r.set_delimiter_scheme(&AsciiStream::tarv_string);
    ASSERT_EQ(v.adtAsciiToMem(r), 0) << list;
    ASSERT_EQ(v.BuildInternalIndex(), 0);
  };
  // The first text has six words but zqb twice, so five distinct ones; the second has three. They
  // share no word, so each entry belongs to one text.
  const char* texts[] = {"zqb zqc zqd zqf zqg zqb", "zqh zqj zqk"};
  for (int i = 0; i < 2; ++i) {
    TextAdt words;
    ASSERT_NO_FATAL_FAILURE(textOf(words, texts[i]));
    Int4Adt a(i + 1);
    ProjList list;
    list.initialize(2);
    for (baseAdt* v : {static_cast<baseAdt*>(&a), static_cast<baseAdt*>(&words)}) {
      auto* e = new PredExpr;
      ASSERT_EQ(e->put(v), 0);
      ASSERT_EQ(list.put(v == &a ? "a" : "w", e, NullStoreName), 0);
    }
    Insert op;
    ASSERT_EQ(op.initialize(list, char_array_t("DOCS", ""), 0, 0), 0);
    op.setPlacement(placementOf({{0}}));
    const auto r = w.run(op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    // Clears the insert's statistics, so that runDelete later takes the delete's own.
    dropStats(w);
  }
  // The record ids under the index's entries.
  auto entries = [&] {
    // Entries are counted by their element, the record id's bytes, so the result tells how many
    // words lead to each record. A failed ASSERT inside leaves only the inner lambda, and the map
    // comes back as far as it was filled.
    std::map<std::string, int> byRecord;
    inSession(w, [&] {
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        ASSERT_FALSE(scan.next(eof).is_error());
        if (eof) break;
        unsigned char key[8], element[kRidElementBytes];
        vec_t k(key, sizeof key), el(element, sizeof element);
        // Both lengths are reset to the buffer sizes on each round, because curr overwrites them
        // with the actual ones.
        uint32_t klen = sizeof key, elen = sizeof element;
        ASSERT_FALSE(scan.curr(&k, klen, &el, elen).is_error());
        EXPECT_EQ(klen, 4u);
        ++byRecord[std::string(reinterpret_cast<const char*>(element), sizeof element)];
      }
    });
    return byRecord;
  };
  std::map<std::string, int> before = entries();
  ASSERT_EQ(before.size(), 2u);
  // The map is ordered by record id bytes, which says nothing about which text comes first, so the
  // counts are compared as a multiset.
  std::multiset<int> counts;
  for (const auto& [rid, n] : before) counts.insert(n);
  EXPECT_EQ(counts, (std::multiset<int>{3, 5}));
  EXPECT_EQ(runDelete(w, "DOCS", 1), -1);
  const std::map<std::string, int> after = entries();
  ASSERT_EQ(after.size(), 1u);
  // Of eight entries three remain, all under one record id that was there before: the second
  // text's, untouched.
  EXPECT_EQ(after.begin()->second, 3);
  EXPECT_EQ(before.count(after.begin()->first), 1u);
}

}  // namespace
