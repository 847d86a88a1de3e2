// The insert and delete steps on relations of the tests' own, outside the
// system catalog: the entries each kind of value makes (one per word of a
// text, one box for a point, none for a null), taken out again by the
// deletion, and two transactions entering one long value under a unique
// index of key prefixes.
#include "storage/dml_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "catalog_fixture.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "large_stores.h"
#include "lock/lock_core.h"
#include "point_adt.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "rid_element.h"
#include "string_adt.h"
#include "text_adt.h"
#include "text_types.h"
#include "tuple.h"
#include "tuple_processor.h"
#include "xct/xct.h"

namespace {

using catalog_testing::internalText;

// A text of the characters of s, kept in the tuple, with its word index.
void makeText(TextAdt& v, const std::string& s) {
  std::string list = "<";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0) list += ", ";
    if (s[i] == ' ')
      list += "\\040";
    else
      list += s[i];
  }
  list += ">";
  std::istringstream in(list);
  AsciiReader r(in);
  r.set_delimiter_scheme(&AsciiStream::tarv_string);
  ASSERT_EQ(v.adtAsciiToMem(r), 0) << list;
  ASSERT_EQ(v.BuildInternalIndex(), 0);
}

AttrRec attribute(const char* name, AdtInfo::_AttrType type, int id, int32_t offset,
                  IndexRec::IdxType index, bool unique = false) {
  AttrRec a;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  a.type = AdtInfo::AttrType(type);
  a.length = a.type.getSize();
  a.offset = offset;
  a.attrId = id;
  a.idx.type = index;
  a.idx.isUnique = unique;
  return a;
}

// The elements of every entry of a B+-tree, in key order.
std::vector<rid_t> btreeRids(const stid_t& index) {
  std::vector<rid_t> out;
  scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf, false,
                    smlevel_0::t_cc_kvl);
  for (;;) {
    bool eof = false;
    SM_EXPECT_OK(scan.next(eof));
    if (eof) return out;
    unsigned char element[kRidElementBytes];
    vec_t el(element, sizeof element);
    uint32_t klen = 0, elen = sizeof element;
    SM_EXPECT_OK(scan.curr(nullptr, klen, &el, elen));
    out.push_back(loadRidElement(element));
  }
}

// The keys of every entry of a B+-tree of 4-byte keys, in key order.
std::vector<std::string> btreeKeys(const stid_t& index) {
  std::vector<std::string> out;
  scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf, false,
                    smlevel_0::t_cc_kvl);
  for (;;) {
    bool eof = false;
    SM_EXPECT_OK(scan.next(eof));
    if (eof) return out;
    char key[4] = {};
    vec_t k(key, sizeof key);
    uint32_t klen = sizeof key, elen = 0;
    SM_EXPECT_OK(scan.curr(&k, klen, nullptr, elen));
    out.emplace_back(key, klen);
  }
}

// The word keys of a text, in order.
std::vector<std::string> wordKeys(TextAdt& v) {
  AdtKey k;
  EXPECT_EQ(v.adt2key_array(k), 0);
  std::vector<std::string> out;
  for (int i = 0; i + 4 <= k.getLen(); i += 4) out.emplace_back(k.getValue() + i, 4);
  std::sort(out.begin(), out.end());
  return out;
}

// The boxes and elements of every entry of an R-tree.
std::vector<std::pair<TarvRectangle, rid_t>> rtreeEntries(const stid_t& index) {
  std::vector<std::pair<TarvRectangle, rid_t>> out;
  const TarvRectangle everywhere(INT32_MIN + 1, INT32_MIN + 1, INT32_MAX - 1, INT32_MAX - 1);
  scan_rt_i scan(index, nbox_t::t_overlap, everywhere, false, smlevel_0::t_cc_page);
  for (;;) {
    TarvRectangle box;
    unsigned char element[kRidElementBytes];
    uint32_t elen = sizeof element;
    bool eof = false;
    SM_EXPECT_OK(scan.next(box, element, elen, eof));
    if (eof) return out;
    out.emplace_back(box, loadRidElement(element));
  }
}

bool ridLess(const rid_t& a, const rid_t& b) {
  if (a.pid.page != b.pid.page) return a.pid.page < b.pid.page;
  if (a.pid.store() != b.pid.store()) return a.pid.store() < b.pid.store();
  return a.slot < b.slot;
}

class DmlSteps : public catalog_testing::CatalogTest {
 protected:
  void SetUp() override {
    useTextTypes();
    CatalogTest::SetUp();
  }

  stid_t newFile() {
    stid_t f;
    SM_EXPECT_OK(os_m::create_file(vid, f, smlevel_3::t_regular, serial_t::null, 0));
    return f;
  }
  stid_t newBtree(AdtInfo::_AttrType type, smlevel_0::concurrency_t cc = smlevel_0::t_cc_kvl) {
    char desc[16] = {};
    EXPECT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(type), desc, 15), 0);
    stid_t s;
    SM_EXPECT_OK(os_m::create_index(vid, os_m::t_btree, smlevel_3::t_regular, desc, cc, s));
    return s;
  }
  stid_t newRtree() {
    stid_t s;
    SM_EXPECT_OK(os_m::create_md_index(vid, os_m::t_rtree, smlevel_3::t_regular, s, 2));
    return s;
  }
};

// (INT k, TEXT words, POINT at): each attribute indexed.
TEST_F(DmlSteps, EachKindOfValueGetsItsEntriesAndTheDeletionTakesThemAllOut) {
  inXct([&] {
    const uint32_t first = Tuple::firstSlot(3);
    const AttrRec attrs[3] = {
        attribute("k", AdtInfo::_Int4Adt, 0, static_cast<int32_t>(first), IndexRec::BtreeIndex),
        attribute("words", AdtInfo::_TextAdt, 1, static_cast<int32_t>(first + 4),
                  IndexRec::BtreeIndex),
        attribute("at", AdtInfo::_PointAdt, 2, static_cast<int32_t>(first + 8),
                  IndexRec::RtreeIndex)};
    ASSERT_EQ(attrs[1].length, -1);
    const stid_t file = newFile();
    const stid_t indexes[3] = {newBtree(AdtInfo::_Int4Adt), newBtree(AdtInfo::_TextAdt),
                               newRtree()};

    Int4Adt k(-7);
    TextAdt words;
    // Five distinct stems, none a stop word; "zqb" twice is one key.
    makeText(words, "zqb zqc zqd zqf zqg zqb");
    ASSERT_EQ(words.elementCount(), 5u);
    PointAdt at(30, -40);
    baseAdt* values[3] = {&k, &words, &at};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(3, attrs, values, first + 16, true), 0) << internalText();
    rid_t rid;
    ASSERT_EQ(insertTuple(file, 3, attrs, indexes, t, &rid), 0) << internalText();

    EXPECT_EQ(btreeRids(indexes[0]), std::vector<rid_t>{rid});
    EXPECT_EQ(btreeRids(indexes[1]), std::vector<rid_t>(5, rid)) << "one entry per word key";
    const auto boxes = rtreeEntries(indexes[2]);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, rid);
    EXPECT_EQ(boxes[0].first, TarvRectangle(30, -40, 30, -40));

    // A row of nulls: its record, no entry.
    for (baseAdt* v : values) v->setNullFlag(true);
    Tuple nulls;
    ASSERT_EQ(nulls.buildTupleData(3, attrs, values, first + 16, true), 0) << internalText();
    rid_t nullRid;
    ASSERT_EQ(insertTuple(file, 3, attrs, indexes, nulls, &nullRid), 0) << internalText();
    EXPECT_EQ(btreeRids(indexes[0]).size(), 1u);
    EXPECT_EQ(btreeRids(indexes[1]).size(), 5u);
    EXPECT_EQ(rtreeEntries(indexes[2]).size(), 1u);
    EXPECT_EQ(catalog_testing::fileRows(file).size(), 2u);

    // Deleting the first row takes every entry it made.
    Statistics stats;
    dml::DeleteRid del;
    ASSERT_EQ(del.execute(rid, 3, attrs, indexes, stats), 0) << internalText();
    EXPECT_TRUE(btreeRids(indexes[0]).empty());
    EXPECT_TRUE(btreeRids(indexes[1]).empty());
    EXPECT_TRUE(rtreeEntries(indexes[2]).empty());
    EXPECT_EQ(catalog_testing::fileRows(file).size(), 1u);

    // The row of nulls, its text a large value with no stored form, goes
    // without a value decoded or an entry looked for.
    ASSERT_EQ(dml::deleteTuple(3, attrs, indexes, nulls, nullRid), 0) << internalText();
    EXPECT_TRUE(catalog_testing::fileRows(file).empty());
  });
}

TEST_F(DmlSteps, ATextWithoutWordsGetsNoEntry) {
  inXct([&] {
    const uint32_t first = Tuple::firstSlot(1);
    const AttrRec a =
        attribute("words", AdtInfo::_TextAdt, 0, static_cast<int32_t>(first), IndexRec::BtreeIndex);
    const stid_t file = newFile();
    const stid_t index = newBtree(AdtInfo::_TextAdt);
    TextAdt words;
    // Stop words and punctuation only.
    makeText(words, "the and, of!");
    ASSERT_EQ(words.elementCount(), 0u);
    baseAdt* values[1] = {&words};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(1, &a, values, first + 4, true), 0) << internalText();
    ASSERT_EQ(insertTuple(file, 1, &a, &index, t), 0) << internalText();
    EXPECT_TRUE(btreeRids(index).empty());
    EXPECT_EQ(catalog_testing::fileRows(file).size(), 1u);
  });
}

// An update of a row whose text attribute is indexed: the old words' entries
// go, the new words' come, one per word key under the row's record.
TEST_F(DmlSteps, AnUpdateOfAnIndexedTextMovesItsWordEntries) {
  inXct([&] {
    const uint32_t first = Tuple::firstSlot(2);
    const AttrRec attrs[2] = {
        attribute("k", AdtInfo::_Int4Adt, 0, static_cast<int32_t>(first), IndexRec::NoIndex),
        attribute("words", AdtInfo::_TextAdt, 1, static_cast<int32_t>(first + 4),
                  IndexRec::BtreeIndex)};
    const stid_t file = newFile();
    const stid_t indexes[2] = {stid_t::null, newBtree(AdtInfo::_TextAdt)};
    Int4Adt k(1);
    TextAdt before;
    makeText(before, "zqb zqc zqd");
    baseAdt* values[2] = {&k, &before};
    Tuple t;
    ASSERT_EQ(t.buildTupleData(2, attrs, values, first + 8, true), 0) << internalText();
    ASSERT_EQ(insertTuple(file, 2, attrs, indexes, t), 0) << internalText();
    ASSERT_EQ(btreeKeys(indexes[1]), wordKeys(before));

    TextAdt after;
    // As long as the old text: the row is changed where it lies.
    makeText(after, "zqd zqh zqj");
    auto set = std::make_unique<PredExpr>();
    ASSERT_EQ(set->put(&after), 0);
    set->setName("words");
    ProjList assignments;
    assignments.initialize(1);
    ASSERT_EQ(assignments.put("words", set.release(), NullStoreName), 0);
    ExtentRec rel;
    rel.attrCnt = 2;
    rel.fixedObjLen = static_cast<int32_t>(first + 8);
    TupleProcessor processor;
    ASSERT_EQ(processor.init(PredTreeNode(), assignments, rel, ExtentRec()), 0) << internalText();
    FileInputStream scan;
    ASSERT_EQ(scan.open(file), 0);
    dml::Update update;
    ASSERT_EQ(update.update(scan, 2, attrs, indexes, rel.fixedObjLen, processor), 0)
        << internalText();
    EXPECT_EQ(update.updated(), 1);
    EXPECT_EQ(btreeKeys(indexes[1]), wordKeys(after)) << "the new words only";
    const std::vector<rid_t> rids = btreeRids(indexes[1]);
    ASSERT_EQ(rids.size(), 3u);
    FileInputStream one;
    Tuple stored;
    ASSERT_EQ(one.getTuple(rids[0], stored, 0), 0) << "the entries name the row";
    one.oidUnpin();
    EXPECT_EQ(catalog_testing::fileRows(file).size(), 1u);
  });
}

// Two transactions enter one 50-byte value under a unique STRING index of
// 40-byte key prefixes (a plain B+-tree with modified key-value locking, as
// the catalog's name indexes are), both checking before either inserts: the
// second check waits for the first transaction and, once it committed,
// finds its row.
TEST_F(DmlSteps, TwoTransactionsCheckingOneLongValueBeforeEitherInsertsEnterItOnce) {
  const uint32_t first = Tuple::firstSlot(1);
  const AttrRec a = attribute("name", AdtInfo::_StringAdt, 0, static_cast<int32_t>(first),
                              IndexRec::BtreeIndex, true);
  stid_t file, index;
  inXct(
      [&] {
        file = newFile();
        index = newBtree(AdtInfo::_StringAdt, smlevel_0::t_cc_modkvl);
      },
      true);
  const std::string value(50, 'N');
  auto tupleOf = [&](Tuple& t) {
    StringAdt v;
    v.setStrVal(value.c_str());
    baseAdt* values[1] = {&v};
    ASSERT_EQ(t.buildTupleData(1, &a, values, first + 4, true), 0);
  };

  int firstInsert = -1, secondCheck = -1;
  bool secondDone = false;
  inXct(
      [&] {
        Tuple t;
        tupleOf(t);
        ASSERT_EQ(dml::refuseHeldValue(index, a, t, rid_t::null), 0) << internalText();
        xct_t* second = nullptr;
        fn_bpthread other(8, new BaseClientDesc(0), [&] {
          SM_EXPECT_OK(os_m::begin_xct());
          second = xct();
          Tuple mine;
          tupleOf(mine);
          secondCheck = dml::refuseHeldValue(index, a, mine, rid_t::null);
          if (secondCheck == 0) secondCheck = insertTuple(file, 1, &a, &index, mine);
          secondDone = true;
          SM_EXPECT_OK(os_m::abort_xct());
        });
        W_COERCE(other.fork());
        // The second transaction's check either returned or waits.
        for (int i = 0; i < 2000 && !secondDone &&
                        !(second != nullptr && second->lock_info()->waiting() != nullptr);
             ++i)
          sthread_t::yield();
        firstInsert = insertTuple(file, 1, &a, &index, t);
        SM_EXPECT_OK(os_m::commit_xct());
        SM_EXPECT_OK(os_m::begin_xct());  // inXct ends a transaction of its own
        W_COERCE(other.wait());
      },
      true);
  EXPECT_EQ(firstInsert, 0);
  EXPECT_EQ(secondCheck, tarvSM_ERROR) << "the second inserter of the value is refused";
  inXct([&] { EXPECT_EQ(catalog_testing::fileRows(file).size(), 1u); });
}

// Rows of (INT k, STRING s, TEXT words, POINT at), each attribute indexed,
// k and s with many rows per key (s's 40-byte key prefix shared by values
// that differ after it) and some rows null in every attribute: the rows a
// RowRemoval notes go with exactly their entries, however the notes fall
// across the indexes' leaves; rolled back to a save point every entry is
// back; a Delete of every row leaves no entry.
TEST_F(DmlSteps, RowsRemovedTogetherTakeExactlyTheirEntriesAndASavePointPutsThemBack) {
  inXct([&] {
    const uint32_t first = Tuple::firstSlot(4);
    const AttrRec attrs[4] = {
        attribute("k", AdtInfo::_Int4Adt, 0, static_cast<int32_t>(first), IndexRec::BtreeIndex),
        attribute("s", AdtInfo::_StringAdt, 1, static_cast<int32_t>(first + 4),
                  IndexRec::BtreeIndex),
        attribute("words", AdtInfo::_TextAdt, 2, static_cast<int32_t>(first + 8),
                  IndexRec::BtreeIndex),
        attribute("at", AdtInfo::_PointAdt, 3, static_cast<int32_t>(first + 12),
                  IndexRec::RtreeIndex)};
    const stid_t file = newFile();
    const stid_t indexes[4] = {newBtree(AdtInfo::_Int4Adt), newBtree(AdtInfo::_StringAdt),
                               newBtree(AdtInfo::_TextAdt), newRtree()};
    const int n = 800;
    std::vector<rid_t> rows(n);
    std::vector<Tuple> tuples(n);
    std::vector<int> words(n, 0);  // word keys of each row's text
    const std::string prefix(45, 'p');
    for (int i = 0; i < n; ++i) {
      const bool nulls = i % 11 == 5;
      Int4Adt k((i * 7) % 97 - 40);
      StringAdt str;
      str.setStrVal((prefix + std::to_string(i % 13)).c_str());
      TextAdt text;
      makeText(text, i % 3 == 0 ? "zqb zqc" : "zqd zqf zqg");
      words[i] = nulls ? 0 : static_cast<int>(text.elementCount());
      PointAdt at(i, -i);
      baseAdt* values[4] = {&k, &str, &text, &at};
      for (baseAdt* v : values) v->setNullFlag(nulls);
      ASSERT_EQ(tuples[i].buildTupleData(4, attrs, values, first + 20, true), 0) << internalText();
      ASSERT_EQ(insertTuple(file, 4, attrs, indexes, tuples[i], &rows[i]), 0) << internalText();
    }
    // What each index should hold for the rows kept: their record ids,
    // sorted, a text's once per word key, and the R-tree's boxes' ids.
    struct Held {
      std::vector<rid_t> k, s, words, at;
    };
    auto expected = [&](const std::function<bool(int)>& kept) {
      Held h;
      for (int i = 0; i < n; ++i) {
        if (!kept(i) || i % 11 == 5) continue;
        h.k.push_back(rows[i]);
        h.s.push_back(rows[i]);
        h.words.insert(h.words.end(), static_cast<size_t>(words[i]), rows[i]);
        h.at.push_back(rows[i]);
      }
      for (auto* v : {&h.k, &h.s, &h.words, &h.at}) std::sort(v->begin(), v->end(), ridLess);
      return h;
    };
    auto held = [&] {
      Held h{btreeRids(indexes[0]), btreeRids(indexes[1]), btreeRids(indexes[2]), {}};
      for (const auto& e : rtreeEntries(indexes[3])) h.at.push_back(e.second);
      for (auto* v : {&h.k, &h.s, &h.words, &h.at}) std::sort(v->begin(), v->end(), ridLess);
      return h;
    };
    auto expectHeld = [&](const Held& want, const char* when) {
      SCOPED_TRACE(when);
      const Held got = held();
      EXPECT_EQ(got.k, want.k);
      EXPECT_EQ(got.s, want.s);
      EXPECT_EQ(got.words, want.words);
      EXPECT_EQ(got.at, want.at);
    };
    const Held all = expected([](int) { return true; });
    ASSERT_EQ(all.k.size(), static_cast<size_t>(n - (n + 5) / 11)) << "one row in 11 is null";
    expectHeld(all, "made");

    // Every third row, in the order of the file, and a row of nulls.
    auto gone = [](int i) { return i % 3 == 1 || i == 5; };
    sm_save_point_t sp;
    SM_EXPECT_OK(os_m::save_work(sp));
    dml::RowRemoval removal(4, attrs, indexes);
    for (int i = 0; i < n; ++i) {
      if (!gone(i)) continue;
      ASSERT_EQ(removal.add(rows[i], tuples[i]), 0) << internalText();
    }
    Statistics stats;
    ASSERT_EQ(removal.apply(stats), 0) << internalText();
    EXPECT_EQ(stats._objCnt, -((n + 1) / 3 + 1));
    expectHeld(expected([&](int i) { return !gone(i); }), "removed");
    EXPECT_EQ(catalog_testing::fileRows(file).size(), static_cast<size_t>(n - (n + 1) / 3 - 1));
    SM_EXPECT_OK(os_m::rollback_work(sp));
    expectHeld(all, "rolled back");
    EXPECT_EQ(catalog_testing::fileRows(file).size(), static_cast<size_t>(n));

    // Every row, through the delete step.
    ExtentRec rel;
    rel.attrCnt = 4;
    rel.fixedObjLen = static_cast<int32_t>(first + 20);
    ProjList none;
    none.initialize(-1);
    TupleProcessor every;
    ASSERT_EQ(every.init(PredTreeNode(), none, rel, ExtentRec()), 0) << internalText();
    FileInputStream scan;
    ASSERT_EQ(scan.open(file), 0);
    dml::Delete del;
    Statistics deleted;
    ASSERT_EQ(del.execute(scan, 4, attrs, indexes, every, deleted), 0) << internalText();
    EXPECT_EQ(deleted._objCnt, -n);
    expectHeld(Held{}, "all deleted");
    EXPECT_TRUE(catalog_testing::fileRows(file).empty());
  });
}

}  // namespace
