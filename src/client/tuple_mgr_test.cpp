// Tests of the result cache: tuples cut from pages of either byte order in
// object and pg-style mode, nulls, a large object over several pages, the
// name lookups, the box of spatial values, and batches whose pages, counts
// or headers are damaged, which are refused with client error 7.
#include "tuple_mgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base_adt.h"
#include "client_error.h"
#include "fake_server.h"
#include "id_adts.h"
#include "page_list.h"
#include "qv_scan.h"
#include "qv_text.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "w_endian.h"

namespace {
namespace tuple_mgr_tests {

constexpr int32_t kInt4 = 0, kString = 3, kPoint = 4, kOid = 27;

class ResultCache : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
  }
  void SetUp() override { status.UseAsDefault(true); }

  // A reply over batch's pages with attributes of these names and types,
  // the object id last.
  scanReply* reply(FakeBatch& batch, const std::vector<FakeAttr>& attrs) {
    auto* r = new scanReply;
    r->relName = QV_CopyText("__QTMPF_7");
    for (const FakeAttr& a : attrs) qv_scan::AddAttr(r, a.name.c_str(), a.length, a.type, nullptr);
    qv_scan::AddAttr(r, "oid", 20, kOid, nullptr);
    r->numValues = batch.Objects();
    dataBlock** tail = &r->blocks;
    for (const std::string& page : batch.TakePages()) {
      auto* b = new dataBlock;
      b->len = static_cast<uint32_t>(page.size());
      b->data = new char[page.size()];
      std::memcpy(b->data, page.data(), page.size());
      *tail = b;
      tail = &b->next;
    }
    replies.emplace_back(r, QV_ScanReply_t::Free);
    return r;
  }

  // Loads r into m in object or pg-style mode, copying its pages or, with
  // take, taking them over as the cursor does.
  int load(tuple_mgr_t& m, scanReply* r, unsigned short order, bool pgStyle = false,
           bool take = false) {
    m.setPgStyle(pgStyle);
    if (int e = m.init(order, r->attrs, static_cast<int>(r->numAttrs))) return e;
    return take ? m.take_result(*r) : m.load_result(*r);
  }

  std::string errors() {
    return std::string(status.GetExtendedErrorString()) + status.GetErrorExplanationString();
  }

  TarvErrorStatus status{TarvErrorStatus::kExtended};
  std::vector<std::unique_ptr<scanReply, void (*)(scanReply*)>> replies;
};

std::string int4(int32_t v, bool little) { return Word(static_cast<uint32_t>(v), little); }

std::string text(const std::string& s) {
  std::string b = s + '\0';
  b.resize((b.size() + 3) & ~size_t{3}, '\0');
  return b;
}

std::string point(int32_t x, int32_t y) { return Word(x) + Word(y); }

TV_Oid oidAt(uint16_t disk, uint32_t page) {
  TV_Oid id;
  id.file.disk.node = 0;
  id.file.disk.disk = disk;
  id.file.vol = 1;
  id.file.store = 9;
  id.page = page;
  id.slot = 3;
  return id;
}

const std::vector<FakeAttr> kNameAndCount = {{"name", 0, kString}, {"count", 4, kInt4}};

// The same tuples written by a big- and a little-endian server decode alike:
// the page integers, the header counts and the INT4 values are reversed in
// the little-endian pages, the text is not.
TEST_F(ResultCache, TuplesOfEitherByteOrderDecodeAlike) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little);
    FakeBatch batch(little);
    batch.AddTuple({text("ann"), int4(7, little)}, oidAt(0, 1));
    batch.AddTuple({std::nullopt, int4(-300000, little)}, oidAt(1, 2));
    batch.AddTuple({text("cy"), std::nullopt}, oidAt(2, 3));
    scanReply* r = reply(batch, kNameAndCount);
    tuple_mgr_t m(nullptr, false);
    ASSERT_EQ(load(m, r, little ? 1 : 0), 0) << errors();
    ASSERT_EQ(m.numTuples(), 3);
    ASSERT_EQ(m.numAttrs(), 3);
    EXPECT_STREQ(m.resultName(), "__QTMPF_7");
    baseAdt* v = nullptr;
    tuple_mgr_t::AttrType t;
    char out[64];
    ASSERT_EQ(m.get_obj(v, t, 0, 0), 0) << errors();
    EXPECT_EQ(t.baseType(), kString);
    ASSERT_EQ(v->memToPGStr(out, sizeof out, false), 0);
    EXPECT_STREQ(out, "ann");
    ASSERT_EQ(m.get_obj(v, t, 1, 1), 0);
    ASSERT_EQ(v->memToPGStr(out, sizeof out, false), 0);
    EXPECT_STREQ(out, "-300000");
    // A null comes back as the manager's value with its flag set; its raw
    // bytes are the 9-byte marker.
    ASSERT_EQ(m.get_obj(v, t, 1, 0), 0);
    EXPECT_TRUE(v->isNull());
    char* bytes = nullptr;
    int len = 0;
    ASSERT_EQ(m.get_field(bytes, len, t, 2, 1, false), 0);
    EXPECT_EQ(std::string(bytes, len), std::string("__NULL__", 9));
    ASSERT_EQ(m.get_obj(v, t, 2, 1), 0);
    EXPECT_TRUE(v->isNull());
    ASSERT_EQ(m.get_obj(v, t, 2, 2), 0);
    EXPECT_EQ(t.baseType(), kOid);
    EXPECT_FALSE(v->isNull());
    EXPECT_TRUE(static_cast<OidAdt*>(v)->oid() == oidAt(2, 3));
  }
}

// Pages taken over from the reply read as copied ones do, in either byte
// order: tuples whole on a page, tuples cut by a page's end, nulls and the
// object id; the reply keeps no page.
TEST_F(ResultCache, TakenPagesReadAsCopiedOnes) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little);
    FakeBatch batch(little);
    constexpr int kTuples = 700;  // some ten pages
    // Built by snprintf: GCC 12 at -O3 warns falsely on "n" + to_string.
    const auto name = [](int i) {
      char b[16];
      std::snprintf(b, sizeof b, "n%d", i);
      return std::string(b);
    };
    for (int i = 0; i < kTuples; ++i) {
      std::vector<std::optional<std::string>> values = {text(name(i)),
                                                        int4(i * 3, little)};
      if (i % 7 == 0) values[0] = std::nullopt;
      if (i % 11 == 0) values[1] = std::nullopt;
      batch.AddTuple(values, oidAt(static_cast<uint16_t>(i % 3), static_cast<uint32_t>(i)));
    }
    scanReply* r = reply(batch, kNameAndCount);
    ASSERT_GE(r->numValues, static_cast<uint32_t>(kTuples * 4));
    tuple_mgr_t m(nullptr, false);
    ASSERT_EQ(load(m, r, little ? 1 : 0, false, true), 0) << errors();
    int blocks = 0;
    for (dataBlock* b = r->blocks; b != nullptr; b = b->next, ++blocks)
      EXPECT_EQ(b->data, nullptr) << "block " << blocks << " still held by the reply";
    ASSERT_GE(blocks, 2);
    ASSERT_EQ(m.numTuples(), kTuples);
    for (int i = 0; i < kTuples; ++i) {
      baseAdt* v = nullptr;
      tuple_mgr_t::AttrType t;
      char out[64];
      ASSERT_EQ(m.get_obj(v, t, i, 0), 0) << i << errors();
      if (i % 7 == 0) {
        EXPECT_TRUE(v->isNull()) << i;
      } else {
        ASSERT_FALSE(v->isNull()) << i;
        ASSERT_EQ(v->memToPGStr(out, sizeof out, false), 0);
        EXPECT_EQ(std::string(out), name(i));
      }
      ASSERT_EQ(m.get_obj(v, t, i, 1), 0) << i;
      if (i % 11 == 0) {
        EXPECT_TRUE(v->isNull()) << i;
      } else {
        ASSERT_FALSE(v->isNull()) << i;
        ASSERT_EQ(v->memToPGStr(out, sizeof out, false), 0);
        EXPECT_EQ(std::string(out), std::to_string(i * 3));
      }
      ASSERT_EQ(m.get_obj(v, t, i, 2), 0) << i;
      EXPECT_TRUE(static_cast<OidAdt*>(v)->oid() ==
                  oidAt(static_cast<uint16_t>(i % 3), static_cast<uint32_t>(i)))
          << i;
    }
  }
}

TEST_F(ResultCache, PgStyleRendersTextAndKeepsTheLastTextOfANull) {
  FakeBatch batch;
  batch.AddTuple({text("ann"), std::nullopt}, oidAt(0, 1));
  batch.AddTuple({std::nullopt, int4(12, false)}, oidAt(0, 2));
  scanReply* r = reply(batch, kNameAndCount);
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0, true), 0);
  char* bytes = nullptr;
  int len = 0;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0);
  EXPECT_STREQ(bytes, "ann");
  EXPECT_GE(len, 4);
  // Null in every tuple cut so far: no text at all.
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 1, false), 0);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(m.get_field(bytes, len, t, 1, 0, false), 0);
  EXPECT_STREQ(bytes, "ann");  // the previous tuple's text stays
  ASSERT_EQ(m.get_field(bytes, len, t, 1, 1, false), 0);
  EXPECT_STREQ(bytes, "12");
  baseAdt* v = nullptr;
  EXPECT_EQ(m.get_obj(v, t, 0, 0), clNOT_PG_STYLE);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(m.fill_obj(nullptr, t, 0, 0), clNOT_PG_STYLE);
}

TEST_F(ResultCache, TheBoxOfSpatialValuesIsWrittenInDegrees) {
  FakeBatch batch;
  batch.AddTuple({point(1, 2)}, oidAt(0, 1));
  batch.AddTuple({point(5, -3)}, oidAt(0, 2));
  scanReply* r = reply(batch, {{"p", 8, kPoint}});
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0, true), 0);
  char* bytes = nullptr;
  int len = 0;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0);
  EXPECT_STREQ(bytes, "(1,2)");
  ASSERT_EQ(m.get_field(bytes, len, t, 1, 0, false), 0);
  char low[128], high[128];
  ASSERT_EQ(m.geo_bound(low, high, sizeof low), 0) << errors();
  // The corners (1,-3) and (5,2), each as a point writes itself in degrees.
  const auto degrees = [](int32_t x, int32_t y) {
    baseAdt* p = nullptr;
    tarvAdtInfo.getInstance(tuple_mgr_t::AttrType(AdtInfo::_PointAdt), p);
    const std::string form = point(x, y);
    int n = 8;
    p->dbToMem(form.data(), n, false);
    char out[128];
    p->memToPGStr(out, sizeof out, true);
    delete p;
    return std::string(out);
  };
  EXPECT_EQ(low, degrees(1, -3));
  EXPECT_EQ(high, degrees(5, 2));
  EXPECT_NE(std::string(low), std::string(high));
}

// With display coordinates a spatial value is written in screen units;
// other values are not.
TEST_F(ResultCache, DisplayCoordinatesWriteSpatialValuesOnTheScreen) {
  FakeBatch batch;
  batch.AddTuple({point(10, 20), int4(3, false)}, oidAt(0, 1));
  scanReply* r = reply(batch, {{"p", 8, kPoint}, {"n", 4, kInt4}});
  tuple_mgr_t m(nullptr, coord_cl(0, 100, 0, 100, 200, 400), true);
  ASSERT_EQ(load(m, r, 0, true), 0);
  char* bytes = nullptr;
  int len = 0;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0) << errors();
  EXPECT_STREQ(bytes, "20 80");
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 1, false), 0);
  EXPECT_STREQ(bytes, "3");
  // reset forgets the coordinates and the mode.
  m.reset();
  EXPECT_FALSE(m.pgStyle());
  EXPECT_EQ(m.numAttrs(), 0);
}

TEST_F(ResultCache, NamesAreFoundWholeOrByTheirBeginning) {
  FakeBatch batch;
  scanReply* r = reply(batch, kNameAndCount);
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0), 0);
  EXPECT_EQ(m.get_attridx("na"), 0);
  EXPECT_EQ(m.attr_idx("na"), -1);
  EXPECT_EQ(m.attr_idx("count"), 1);
  EXPECT_EQ(m.get_attridx("co"), 1);
  EXPECT_EQ(m.get_attridx("x"), -1);
  EXPECT_EQ(m.attr_idx("x"), -1);
  EXPECT_EQ(m.get_attridx(""), 0);
  EXPECT_EQ(m.numTuples(), 0);
}

TEST_F(ResultCache, IndexesOutsideTheBatchAreRefused) {
  FakeBatch batch;
  batch.AddTuple({text("a"), int4(1, false)}, oidAt(0, 1));
  scanReply* r = reply(batch, kNameAndCount);
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0), 0);
  baseAdt* v = nullptr;
  tuple_mgr_t::AttrType t;
  char* bytes = nullptr;
  int len = 0;
  EXPECT_EQ(m.get_obj(v, t, 1, 0), clBAD_TUPLE_INDEX);
  EXPECT_EQ(m.get_obj(v, t, -1, 0), clBAD_TUPLE_INDEX);
  EXPECT_EQ(m.get_obj(v, t, 0, 3), clBAD_ATTR_INDEX);
  EXPECT_EQ(m.get_field(bytes, len, t, 0, -1, false), clBAD_ATTR_INDEX);
  EXPECT_EQ(m.fill_tuple_cache(5, false), clBAD_TUPLE_INDEX);
  // A single tuple's batch answers only its index 0.
  ASSERT_EQ(m.load_tuple(*r), 0);
  EXPECT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0);
}

// A 20 000-byte value is split over three pages, each of which arrives as a
// scan data reply of its own; it is read back as one buffer.
TEST_F(ResultCache, ALargeObjectOverSeveralPagesComesBackWhole) {
  FakeBatch batch;
  std::string big(19999, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  batch.AddTuple({text(big), int4(5, false)}, oidAt(0, 1));
  batch.AddTuple({text("after"), int4(6, false)}, oidAt(0, 2));
  scanReply* r = reply(batch, kNameAndCount);
  int pages = 0;
  for (dataBlock* b = r->blocks; b; b = b->next) ++pages;
  ASSERT_EQ(pages, 4);  // three with its pieces, then the objects after it
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0), 0);
  char* bytes = nullptr;
  int len = 0;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0);
  ASSERT_EQ(len, 20000);
  EXPECT_EQ(std::string(bytes), big);
  baseAdt* v = nullptr;
  ASSERT_EQ(m.get_obj(v, t, 1, 0), 0);
  char out[16];
  ASSERT_EQ(v->memToPGStr(out, sizeof out, false), 0);
  EXPECT_STREQ(out, "after");
}

// Pages, counts and headers from a server are checked before they are
// read: each damage is client error 7 with a reason, never a crash.
TEST_F(ResultCache, DamagedBatchesAreRefusedWithError7) {
  enum Damage {
    kShortHeader,
    kBitmapBeyondHeader,
    kCountBeyondPages,
    kPageOfAnotherSize,
    kSlotOutsidePage,
    kMissingAttribute
  };
  for (const bool take : {false, true})
    for (const Damage d : {kShortHeader, kBitmapBeyondHeader, kCountBeyondPages, kPageOfAnotherSize,
                           kSlotOutsidePage, kMissingAttribute}) {
      SCOPED_TRACE(testing::Message() << d << (take ? " taken" : " copied"));
      status.Clear();
      FakeBatch batch;
      if (d == kShortHeader) {
        batch.AddObject(std::string(2, '\0'));
      } else if (d == kBitmapBeyondHeader) {
        batch.AddObject(Word(0x7FFFFFFF) + std::string(4, '\0'));  // 256 MB of bitmap
      } else {
        batch.AddObject(Word(2) + std::string(4, '\0'));
      }
      if (d != kMissingAttribute) {
        batch.AddObject(text("a"));
        batch.AddObject(int4(1, false));
        batch.AddObject(std::string(20, '\0'));
      }
      scanReply* r = reply(batch, kNameAndCount);
      if (d == kCountBeyondPages) r->numValues = 400000;
      if (d == kMissingAttribute) r->numValues = 4;  // the claim of a whole tuple
      if (d == kPageOfAnotherSize) r->blocks->len = 8000;
      if (d == kSlotOutsidePage) w_be::store32(r->blocks->data + 8160, 9000);
      tuple_mgr_t m(nullptr, false);
      int e = load(m, r, 0, false, take);
      if (e == 0) {
        baseAdt* v = nullptr;
        tuple_mgr_t::AttrType t;
        e = m.get_obj(v, t, 0, 0);
      }
      EXPECT_EQ(e, clTUPLE_MANAGER);
      EXPECT_NE(errors().find("result cache: "), std::string::npos) << errors();
    }
}

TEST_F(ResultCache, DescriptionsWithoutAValueTypeAreRefused) {
  const struct {
    int32_t type;
    int count;
  } cases[] = {{200, 2}, {-1, 2}, {kInt4, 0}, {kInt4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    FakeBatch batch;
    scanReply* r = reply(batch, {{"a", 4, c.type}});
    tuple_mgr_t m(nullptr, false);
    EXPECT_EQ(m.init(0, r->attrs, c.count), clTUPLE_MANAGER);
    EXPECT_EQ(m.numAttrs(), 0);
    EXPECT_EQ(m.load_result(*r), 0);
    EXPECT_EQ(m.numTuples(), 0);
  }
}

// A header count below the attributes leaves the later ones non-null; the
// object id is never null whatever the bitmap says.
TEST_F(ResultCache, OnlyCountedAttributesBeforeTheObjectIdCanBeNull) {
  FakeBatch batch;
  batch.AddObject(Word(1) + std::string("\xFF\0\0\0", 4));  // C = 1, every bit set
  batch.AddObject(text("n"));
  batch.AddObject(int4(4, false));
  batch.AddObject(std::string(20, '\0'));
  scanReply* r = reply(batch, kNameAndCount);
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0), 0);
  baseAdt* v = nullptr;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_obj(v, t, 0, 0), 0);
  EXPECT_TRUE(v->isNull());
  ASSERT_EQ(m.get_obj(v, t, 0, 1), 0);
  EXPECT_FALSE(v->isNull());
  ASSERT_EQ(m.get_obj(v, t, 0, 2), 0);
  EXPECT_FALSE(v->isNull());
}

// A cut that fails part-way caches no tuple, so the tuple cached before is
// cut again rather than read from entries of the failed one.
TEST_F(ResultCache, AFailedCutLeavesNoTupleCached) {
  FakeBatch batch;
  batch.AddTuple({text("one"), int4(1, false)}, oidAt(0, 1));
  batch.AddObject(Word(2) + std::string(4, '\0'));  // the second tuple ends early
  batch.AddObject(text("two"));
  scanReply* r = reply(batch, kNameAndCount);
  r->numValues = 8;
  tuple_mgr_t m(nullptr, true);
  ASSERT_EQ(load(m, r, 0, true), clTUPLE_MANAGER);  // 8 claimed, 6 held
  r->numValues = 6;
  ASSERT_EQ(load(m, r, 0, true), 0);
  EXPECT_EQ(m.numTuples(), 1);
  // Objects 4 and 5 exist but tuple 1 would need 4 to 7.
  FakeBatch more;
  more.AddTuple({text("one"), int4(1, false)}, oidAt(0, 1));
  more.AddObject(Word(2) + std::string(4, '\0'));
  more.AddObject(text("two"));
  more.AddObject(int4(2, false));
  more.AddObject(text("four"));  // no object id
  scanReply* r2 = reply(more, kNameAndCount);
  ASSERT_EQ(load(m, r2, 0, true), 0);
  ASSERT_EQ(m.numTuples(), 2);
  ASSERT_EQ(m.fill_tuple_cache(0, false), 0);
  // Tuple 1's object id is 8 bytes: its cut fails at the third attribute.
  EXPECT_NE(m.fill_tuple_cache(1, false), 0);
  char* bytes = nullptr;
  int len = 0;
  tuple_mgr_t::AttrType t;
  ASSERT_EQ(m.get_field(bytes, len, t, 0, 0, false), 0);
  EXPECT_STREQ(bytes, "one");
}

TEST_F(ResultCache, ASameNameKeepsItsCopyAndAnotherReplacesIt) {
  FakeBatch batch;
  scanReply* r = reply(batch, kNameAndCount);
  tuple_mgr_t m(nullptr, false);
  ASSERT_EQ(load(m, r, 0), 0);
  const char* first = m.resultName();
  ASSERT_EQ(m.load_result(*r), 0);
  EXPECT_EQ(m.resultName(), first);
  delete[] r->relName;
  r->relName = QV_CopyText("other");
  ASSERT_EQ(m.load_result(*r), 0);
  EXPECT_STREQ(m.resultName(), "other");
}

TEST_F(ResultCache, CheckErrorPrintsTheTableEntry) {
  char buffer[256] = "before\n";
  EXPECT_EQ(clCheckError(0, "f.cpp", 1, buffer), 0);
  EXPECT_STREQ(buffer, "before\n");
  EXPECT_EQ(clCheckError(9, "f.cpp", 12, buffer), 9);
  EXPECT_STREQ(buffer, "before\nError at f.cpp:12 : Invalid tuple index.\n");
  buffer[0] = '\0';
  testing::internal::CaptureStdout();
  EXPECT_EQ(clCheckError(40, "g.cpp", 3, buffer), 40);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("out of range 0 - 28"), std::string::npos);
  EXPECT_STREQ(buffer, "Error at g.cpp:3 : Not an Error Code\n");
}

}  // namespace tuple_mgr_tests
}  // namespace
