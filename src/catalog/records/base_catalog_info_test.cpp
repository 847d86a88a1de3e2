// The record base: arrays, dates, the layout of a schema, projection text,
// and every column kind through records the generator makes.
#include "records/base_catalog_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "adt_error.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "record_fixture.h"
#include "records/indices_info.h"
#include "test_records.h"
#include "timestamp_adt.h"
#include "w_bitmap.h"

namespace {

using BaseRecordTest = RecordTest;

TEST_F(BaseRecordTest, EmptyAndFilledInt4Arrays) {
  std::unique_ptr<Int4OneDArray> a(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
  std::unique_ptr<Int4OneDArray> b(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(text(a.get()), "0;<>");
  EXPECT_TRUE(int4ArrayTemplateRead());
  int values[] = {7, -1, 30};
  std::unique_ptr<Int4OneDArray> c(BaseCatalogInfo::InitInt4OneDArray(3, values));
  values[0] = 0;  // the caller keeps its integers
  EXPECT_EQ(text(c.get()), "3;<7, -1, 30>");
}

TEST_F(BaseRecordTest, NewDateAndString) {
  std::unique_ptr<DateAdt> d(BaseCatalogInfo::InitDate());
  EXPECT_FALSE(d->isNull());
  EXPECT_EQ(d->getNumericValue(), 0);
  char* s = BaseCatalogInfo::InitChar();
  EXPECT_STREQ(s, "");
  delete[] s;
}

TEST_F(BaseRecordTest, SchemaLayoutOfMixedAndWideRelations) {
  const AdtInfo::AttrType four[] = {
      AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::AttrType(AdtInfo::_StringAdt),
      AdtInfo::AttrType(AdtInfo::_BoolAdt), AdtInfo::AttrType(AdtInfo::_Int4OneDArray)};
  std::unique_ptr<PredExpr[]> schema(new PredExpr[4]);
  ASSERT_EQ(BaseCatalogInfo::setAttrSchemaOf(4, four, schema.get()), 0) << internal();
  const int offsets[] = {8, 12, 16, 20};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(schema[i].attr()->offset(), offsets[i]);
    EXPECT_EQ(schema[i].attr()->attrNum(), static_cast<uint32_t>(i));
    EXPECT_TRUE(schema[i].attr()->isNotNull());
    EXPECT_TRUE(schema[i].attr()->leftFlag());
  }
  std::vector<AdtInfo::AttrType> wide(33, AdtInfo::AttrType(AdtInfo::_Int4Adt));
  std::unique_ptr<PredExpr[]> w(new PredExpr[33]);
  ASSERT_EQ(BaseCatalogInfo::setAttrSchemaOf(33, wide.data(), w.get()), 0);
  EXPECT_EQ(w[0].attr()->offset(), 12);
  EXPECT_EQ(w[32].attr()->offset(), 12 + 32 * 4);
}

TEST_F(BaseRecordTest, ProjectionLines) {
  CindicesInfo r;
  std::ostringstream s;
  r.setProjStr(s, 0, 1);
  EXPECT_EQ(s.str(), " NAME attribute NAME relation $1\n INDEXID attribute INDEXID relation $1\n");
  std::ostringstream one;
  r.setProjStr(one, 2);
  EXPECT_EQ(one.str(), " RELID attribute RELID relation $1\n");
}

TEST_F(BaseRecordTest, DatesBoolsAndRectanglesRoundTrip) {
  CdatabasesInfo r;
  RectangleAdt box(TarvRectangle(-5, 0, 5, 9));
  ASSERT_EQ(r.set("DB1", "OWNER", "1999-2-9", "2026-12-19", true, box), 0);
  ASSERT_NE(r.get_crtime(), nullptr);
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internal();
  EXPECT_EQ(t.length() >= static_cast<uint32_t>(r.fixedLen()), true);
  CdatabasesInfo back;
  ASSERT_EQ(back.load(t), 0) << internal();
  EXPECT_STREQ(back.get_dbName(), "DB1");
  EXPECT_TRUE(back.get_logging());
  EXPECT_EQ(back.get_universe().box(), TarvRectangle(-5, 0, 5, 9));
  ASSERT_NE(back.get_crtime(), nullptr);
  EXPECT_NE(back.get_crtime(), r.get_crtime());
  EXPECT_EQ(back.get_crtime()->getNumericValue(), r.get_crtime()->getNumericValue());
  EXPECT_NE(back.get_crtime()->getNumericValue(), back.get_dumptime()->getNumericValue());
  EXPECT_TRUE(back.IsGlobal());
  // A null date is given as day 0, not null.
  CdatabasesInfo empty;
  Tuple e;
  ASSERT_EQ(empty.CreateTuple(e), 0) << internal();
  ASSERT_EQ(back.load(e), 0);
  EXPECT_EQ(back.get_crtime()->getNumericValue(), 0);
}

TEST_F(BaseRecordTest, DateTextsAreCheckedAndNullsRelease) {
  CdatabasesInfo r;
  EXPECT_EQ(r.set_crtime("2000-1-1"), 0);
  EXPECT_NE(r.set_crtime("not a date"), 0);
  EXPECT_NE(r.get_crtime(), nullptr);  // the new object stays
  EXPECT_EQ(r.set_crtime(nullptr), 0);
  EXPECT_EQ(r.get_crtime(), nullptr);
  CdatabasesInfo other;
  ASSERT_EQ(other.set_crtime("2000-1-2"), 0);
  ASSERT_EQ(r.copy(other), 0);
  ASSERT_NE(r.get_crtime(), nullptr);
  EXPECT_NE(r.get_crtime(), other.get_crtime());
  EXPECT_EQ(r.get_crtime()->getNumericValue(), other.get_crtime()->getNumericValue());
}

TEST_F(BaseRecordTest, RealsHistogramsAndTimestampsRoundTrip) {
  CstatisticsInfo r;
  HistAdt h;
  ASSERT_EQ(r.set(990, 2, 16, 40, "avg", "min", "max", h, 2.5, 1e9), 0);
  Tuple t;
  ASSERT_EQ(r.CreateTuple(t), 0) << internal();
  CstatisticsInfo back;
  ASSERT_EQ(back.load(t), 0) << internal();
  EXPECT_EQ(back.get_relId(), 990);
  EXPECT_EQ(back.get_numUnique(), 40);
  EXPECT_STREQ(back.get_maxValue(), "max");
  EXPECT_DOUBLE_EQ(back.get_num_external_pages(), 2.5);
  EXPECT_DOUBLE_EQ(back.get_total_internal_bytes(), 1e9);
  EXPECT_EQ(r.fixedLen(), 8 + 4 * 4 + 3 * 4 + 4 + 2 * 8);

  Cv_node_timeInfo n;
  TimestampAdt ts;
  ASSERT_EQ(ts.setValue(1999, 2, 9, 10, 30, 15.0f), 0);
  ASSERT_EQ(n.set(3, ts, "note"), 0);
  Tuple nt;
  ASSERT_EQ(n.CreateTuple(nt), 0) << internal();
  Cv_node_timeInfo nb;
  ASSERT_EQ(nb.load(nt), 0) << internal();
  EXPECT_EQ(nb.get_node_id(), 3);
  EXPECT_DOUBLE_EQ(nb.get_now().getNumericValue(), ts.getNumericValue());
  EXPECT_NE(ts.getNumericValue(), 0.0);
  EXPECT_STREQ(nb.get_notes(), "note");
}

// INT columns come back as stored, sign and byte order included; a record
// too short for its first slot is refused, not read past its end.
TEST_F(BaseRecordTest, IntegersRoundTripAndAShortRecordIsRefused) {
  const int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x01020304, -0x01020305};
  for (int32_t v : values) {
    SCOPED_TRACE(v);
    CstoresInfo r;
    ASSERT_EQ(r.set("S", v, ~v, v / 3), 0);
    Tuple t;
    ASSERT_EQ(r.CreateTuple(t), 0) << internal();
    CstoresInfo back;
    ASSERT_EQ(back.load(t), 0) << internal();
    EXPECT_EQ(back.get_relId(), v);
    EXPECT_EQ(back.get_storeId(), ~v);
    EXPECT_EQ(back.get_reference_count(), v / 3);
    EXPECT_STREQ(back.get_name(), "S");
  }
  Cv_node_timeInfo n;
  ASSERT_EQ(n.set(7, TimestampAdt(), "note"), 0);
  Tuple t;
  ASSERT_EQ(n.CreateTuple(t), 0) << internal();
  const uint32_t whole = t.length();
  t.setTupLen(Tuple::firstSlot(3) + 2);  // the node id's slot cut in half
  Cv_node_timeInfo back;
  EXPECT_NE(back.load(t), 0);
  t.setTupLen(whole);
  ASSERT_EQ(back.load(t), 0) << internal();
  EXPECT_EQ(back.get_node_id(), 7);
}

// A stored text is its bytes, a zero and the filler up to a multiple of 4,
// the last value of a store row its name. A row cut anywhere inside that
// form is refused, by the row's reader and the column's alike, also when
// the zero byte is still within it (the empty text and short ones); the
// whole row molds.
TEST_F(BaseRecordTest, ARowCutInsideItsLastTextIsRefused) {
  struct Probe : CstoresInfo {
    using BaseCatalogInfo::mold_String;
  };
  for (const char* name : {"", "a", "ab", "abc", "abcd", "abcdefg"}) {
    CstoresInfo r;
    ASSERT_EQ(r.set(name, 3, 4, 5), 0);
    Tuple made;
    ASSERT_EQ(r.CreateTuple(made), 0) << internal();
    const std::vector<unsigned char> row(made.body(), made.body() + made.length());
    const size_t stored = (std::strlen(name) + 4) & ~size_t{3};
    ASSERT_GE(row.size(), stored);
    for (size_t cut = 0; cut <= stored; ++cut) {
      SCOPED_TRACE(std::string("\"") + name + "\" cut by " + std::to_string(cut));
      std::vector<unsigned char> bytes(row.begin(), row.end() - static_cast<std::ptrdiff_t>(cut));
      Tuple t;
      t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
      Probe back;
      char* column = nullptr;
      if (cut == 0) {
        ASSERT_EQ(back.load(t), 0) << internal();
        EXPECT_STREQ(back.get_name(), name);
        EXPECT_EQ(back.get_reference_count(), 5);
        ASSERT_EQ(back.mold_String(t, CstoresInfo::e_name, column), 0) << internal();
        EXPECT_STREQ(column, name);
      } else {
        EXPECT_EQ(back.load(t), adtCORRUPT_ADT_DATA);
        EXPECT_EQ(back.mold_String(t, CstoresInfo::e_name, column), adtCORRUPT_ADT_DATA);
        EXPECT_EQ(column, nullptr);
      }
      delete[] column;
      catalog_testing::resetErrors();
    }
  }
}

// A catalog row holds no null, so a null bit in a stored row is damage: the
// row is refused, whichever column it marks. The record's schema reads the
// row before from a buffer since freed, so a text copied "as held" would be
// read from freed memory.
TEST_F(BaseRecordTest, ANullColumnOfAStoredRowIsRefused) {
  CstoresInfo r;
  ASSERT_EQ(r.set("SOME_STORE", 3, 4, 5), 0);
  Tuple made;
  ASSERT_EQ(r.CreateTuple(made), 0) << internal();
  const std::vector<unsigned char> row(made.body(), made.body() + made.length());
  for (int column = CstoresInfo::e_name; column <= CstoresInfo::e_reference_count; ++column) {
    SCOPED_TRACE(column);
    CstoresInfo back;
    {
      auto before = std::make_unique<std::vector<unsigned char>>(row);
      Tuple t;
      t.setData(before->data(), static_cast<uint32_t>(before->size()));
      ASSERT_EQ(back.load(t), 0) << internal();
      EXPECT_STREQ(back.get_name(), "SOME_STORE");
    }
    std::vector<unsigned char> damaged = row;
    w_bits::set(damaged.data() + 4, static_cast<uint64_t>(column));
    Tuple t;
    t.setData(damaged.data(), static_cast<uint32_t>(damaged.size()));
    EXPECT_EQ(back.load(t), adtCORRUPT_ADT_DATA);
    // The same row whole again molds.
    Tuple whole;
    whole.setData(const_cast<unsigned char*>(row.data()), static_cast<uint32_t>(row.size()));
    ASSERT_EQ(back.load(whole), 0) << internal();
    EXPECT_STREQ(back.get_name(), "SOME_STORE");
    EXPECT_EQ(back.get_reference_count(), 5);
  }
}

// The INT reader against the schema's own evaluation of the column, over
// records of any shape a damaged page could hold (any count, null bits,
// length and bytes): the same answer or the same refusal every time.
TEST_F(BaseRecordTest, IntegerMoldAgreesWithTheSchemasEvaluationOnAnyRecord) {
  struct Probe : CstoresInfo {
    using BaseCatalogInfo::mold_Integer;
  };
  Probe p;
  std::mt19937 rng(20261220);
  int molded = 0, refused = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<unsigned char> bytes(rng() % 40);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    // Mostly a plausible count, and mostly no null bit.
    if (bytes.size() >= 4 && rng() % 4 != 0) w_be::store32(bytes.data(), rng() % 6);
    if (bytes.size() >= 5 && rng() % 4 != 0) bytes[4] = 0;
    Tuple t;
    t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    for (int i = CstoresInfo::e_relId; i <= CstoresInfo::e_reference_count; ++i) {
      PredExpr& column = p.schema()[i];
      int want = column.evaluate(t, Tuple::null);
      const int wantValue = static_cast<Int4Adt*>(column.getValue())->getIntVal();
      // A catalog row holds no null: a null slot is damage, refused.
      if (want == 0 && column.getValue()->isNull()) want = adtCORRUPT_ADT_DATA;
      int got = 0;
      const int rc = p.mold_Integer(t, i, got);
      ASSERT_EQ(rc, want) << "round " << round << " column " << i;
      if (rc == 0) {
        ASSERT_EQ(got, wantValue) << "round " << round << " column " << i;
        ++molded;
      } else {
        ++refused;
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(molded, 500);
  EXPECT_GT(refused, 500);
}

// A whole row molded at once (the header read once for every column)
// against the same columns molded one by one from the tuple, over stored
// rows and the damaged shapes a page could hold: the same return, members
// and schema values every time.
TEST_F(BaseRecordTest, RowMoldAgreesWithColumnByColumnMoldOnAnyRecord) {
  struct Probe : CstoresInfo {
    using BaseCatalogInfo::mold_Integer;
    using BaseCatalogInfo::mold_String;
    // Column by column, stopping at the first refusal as mold does.
    int byColumn(const Tuple& t) {
      if (int e = mold_String(t, e_name, name)) return e;
      if (int e = mold_Integer(t, e_relId, relId)) return e;
      if (int e = mold_Integer(t, e_storeId, storeId)) return e;
      return mold_Integer(t, e_reference_count, reference_count);
    }
  };
  CstoresInfo stored;
  stored.set("SOME_STORE", -7, 123456789, 2);
  Tuple good;
  ASSERT_EQ(stored.CreateTuple(good), 0) << internal();
  const std::vector<unsigned char> row(good.body(), good.body() + good.length());
  std::mt19937 rng(20261221);
  int molded = 0, refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> bytes;
    if (round % 3 == 0) {
      bytes.assign(rng() % 48, 0);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
      if (bytes.size() >= 4 && rng() % 4 != 0) w_be::store32(bytes.data(), rng() % 6);
      if (bytes.size() >= 5 && rng() % 4 != 0) bytes[4] = 0;
    } else {
      // The stored row cut short, with another count, a byte changed, or
      // whole.
      bytes = row;
      if (round % 3 == 1) bytes.resize(rng() % (bytes.size() + 1));
      if (bytes.size() >= 4 && rng() % 3 == 0) w_be::store32(bytes.data(), rng() % 6);
      if (!bytes.empty() && rng() % 2 == 0)
        bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
    }
    Tuple t;
    t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Probe a, b;
    const int rc = a.load(t);
    std::vector<int> afterRow;
    for (int i = CstoresInfo::e_relId; i <= CstoresInfo::e_reference_count; ++i) {
      const auto* v = static_cast<Int4Adt*>(a.schema()[i].getValue());
      afterRow.push_back(v->isNull() ? -1 : v->getIntVal());
    }
    ASSERT_EQ(rc, b.byColumn(t)) << "round " << round;
    for (int i = CstoresInfo::e_relId; i <= CstoresInfo::e_reference_count; ++i) {
      const auto* v = static_cast<Int4Adt*>(b.schema()[i].getValue());
      ASSERT_EQ(afterRow[static_cast<size_t>(i - 1)], v->isNull() ? -1 : v->getIntVal())
          << "round " << round << " column " << i;
    }
    ASSERT_STREQ(a.name == nullptr ? "(none)" : a.name, b.name == nullptr ? "(none)" : b.name)
        << "round " << round;
    ASSERT_EQ(a.relId, b.relId) << "round " << round;
    ASSERT_EQ(a.storeId, b.storeId) << "round " << round;
    ASSERT_EQ(a.reference_count, b.reference_count) << "round " << round;
    if (rc == 0) {
      ++molded;
      if (bytes == row) {
        EXPECT_STREQ(a.name, "SOME_STORE");
        EXPECT_EQ(a.relId, -7);
        EXPECT_EQ(a.storeId, 123456789);
        EXPECT_EQ(a.reference_count, 2);
      }
    } else {
      ++refused;
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(molded, 500);
  EXPECT_GT(refused, 500);
}

TEST_F(BaseRecordTest, NonAttributeSchemaEntryIsRefusedWithoutMessage) {
  CindicesInfo r;
  // Entry 3 made a constant: no slot to write the column to.
  Int4Adt five(5);
  PredExpr saved;
  saved.copy(r.schema()[3]);
  ASSERT_EQ(r.schema()[3].put(&five), 0);
  Tuple t;
  EXPECT_EQ(r.CreateTuple(t), tarvATTR_INVALID);
  r.schema()[3].copy(saved);  // the schema is shared by the class's records
  EXPECT_TRUE(r.schema()[3].isAttribute());
}

}  // namespace
