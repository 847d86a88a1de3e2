// Tests of the raster values: text and record forms, the grid rule every
// reader keeps, display strings, equality, the hash key and the registry's
// prototypes.
#include <gtest/gtest.h>

#include <cstring>

#include "adt_key.h"
#include "raster_fixture.h"

namespace {

using Raster = RasterTest;

const std::string kExample = "<3,2>;<a, b, c, d, e, f>;<0 0,30 20>";

TEST_F(Raster, ReadsTheExampleAndWritesItBack) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, kExample), 0);
  EXPECT_EQ(v.rank(), 2u);
  EXPECT_EQ(v.x_cells(), 3u);
  EXPECT_EQ(v.y_cells(), 2u);
  EXPECT_EQ(v.xCellLen(), 10u);
  EXPECT_EQ(v.yCellLen(), 10u);
  EXPECT_EQ(boxOf(v), (std::vector<int>{0, 0, 30, 20}));
  // Row first: (1, 2) is the last cell.
  uint32_t p[2] = {1, 2};
  unsigned char e = 0;
  ASSERT_EQ(v.getVal(p, e), 0);
  EXPECT_EQ(e, 'f');
  EXPECT_EQ(writeText(v), kExample);
  const std::string load = "<" + kExample + ">";
  EXPECT_EQ(writeText(v, &AsciiStream::tarv_loadfiles), load);
  Raster8bAdt w;
  ASSERT_EQ(readText(w, load, &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(cells(w), cells(v));
  EXPECT_EQ(boxOf(w), boxOf(v));
}

TEST_F(Raster, ReadsWhiteSpaceBetweenTokens) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, " < 3 , 2 > ; <a, b, c, d, e, f> ; < 0   0 , 30 \t 20 >"), 0);
  EXPECT_EQ(cells(v), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f'}));
  // 16-bit cells from a data file, the largest included.
  Raster16bAdt w;
  ASSERT_EQ(readText(w, text<unsigned short>(3, 2, {1, 2, 3, 4, 5, 65535}, "<0 0,30 20>")), 0);
  EXPECT_EQ(cells(w), (std::vector<unsigned short>{1, 2, 3, 4, 5, 65535}));
  EXPECT_EQ(boxOf(v), (std::vector<int>{0, 0, 30, 20}));
}

// Every reader keeps the grid rule: whole cells of at least 1 x 1.
TEST_F(Raster, TheBoxMustCarryTheGrid) {
  struct Case {
    const char* text;
    int rc;
  } cases[] = {
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<0 0,3 2>", 0},                        // width = X
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<0 0,2 2>", adtINPUT_DATA_CORRUPT},    // width X - 1
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<0 0,30 1>", adtINPUT_DATA_CORRUPT},   // height Y - 1
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<0 0,31 20>", adtINPUT_DATA_CORRUPT},  // not a multiple
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<0 0,30 21>", adtINPUT_DATA_CORRUPT},
      // High corner first: the unsigned widths 2^32 - 30 and 2^32 - 20
      // would pass a modulo test of 32 bits alone.
      {"<2,4>;<1, 2, 3, 4, 5, 6, 7, 8>;<30 20,0 0>", adtINPUT_DATA_CORRUPT},
      {"<3,2>;<1, 2, 3, 4, 5, 6>;<30 20,0 0>", adtINPUT_DATA_CORRUPT},
      // The widest box: its width does not fit a signed 32-bit number.
      {"<1,1>;<7>;<-2147483648 0,2147483647 1>", 0},
      {"<0,0>;<>;<5 5,-7 100>", 0},  // no cells: any box, stored as read
      {"<0,2>;<>;<0 0,30 20>", adtINVALID_DIMS},
      {"<3,0>;<>;<0 0,30 20>", adtINVALID_DIMS},
      {"<-3,2>;<1, 2, 3, 4, 5, 6>;<0 0,30 20>", adtBAD_INTEGER},
  };
  for (const Case& c : cases) {
    Raster8bAdt v;
    EXPECT_EQ(readText(v, c.text), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(v.rank(), 2u);
      Raster8bAdt w;
      ASSERT_EQ(load(w, stored(v)), 0) << c.text;
      EXPECT_EQ(boxOf(w), boxOf(v));
    }
  }
  Raster8bAdt v;
  ASSERT_EQ(readText(v, "<0,0>;<>;<5 5,-7 100>"), 0);
  EXPECT_EQ(boxOf(v), (std::vector<int>{5, 5, -7, 100}));
}

TEST_F(Raster, TheRecordIsBigEndianWithTheBoxAfterTheArray) {
  Raster16bAdt v;
  ASSERT_EQ(readText(v, text<unsigned short>(3, 2, {1, 2, 3, 4, 5, 258}, "<-10 0,20 20>")), 0);
  const Bytes b = stored(v);
  // 13 bytes of header, 12 of cells, 16 of box: 41, padded to 44.
  ASSERT_EQ(b.size(), 44u);
  int est = 0;
  ASSERT_EQ(v.estDbSize(est), 0);
  EXPECT_EQ(est, 44);
  Bytes want = header({2, 3}, 1);
  append(want, Bytes{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 1, 2});
  append(want, be32({static_cast<uint32_t>(-10), 0, 20, 20}));
  append(want, Bytes{0, 0, 0});
  EXPECT_EQ(b, want);

  Raster16bAdt w;
  int len = static_cast<int>(b.size());
  ASSERT_EQ(load(w, b, len), 0);
  EXPECT_EQ(len, 41);  // the record, not its pad
  EXPECT_EQ(cells(w), cells(v));
  EXPECT_EQ(boxOf(w), boxOf(v));
  len = -1;
  ASSERT_EQ(load(w, b, len), 0);
  EXPECT_EQ(len, 41);
  // Records come in our order only.
  len = static_cast<int>(b.size());
  EXPECT_EQ(w.deLinearize(0, reinterpret_cast<const char*>(b.data()), len, false), 0);
  EXPECT_EQ(w.deLinearize(1, reinterpret_cast<const char*>(b.data()), len, false),
            adtNOT_IMPLEMENTED);
  // One byte short of the box.
  len = 40;
  EXPECT_EQ(load(w, b, len), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(w.x_cells(), 0u);
  int size = 0;
  ASSERT_EQ(w.estSize(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), size),
            0);
  EXPECT_GE(size, 16);
  EXPECT_EQ(size % 4, 0);
}

// A record breaking the grid rule is refused before any function runs on it.
TEST_F(Raster, HostileRecordsAreRefused) {
  const auto record = [](std::vector<uint32_t> dims, std::vector<uint32_t> box, size_t cells) {
    Bytes b = header(dims, 1);
    append(b, Bytes(cells, 1));
    append(b, be32({box[0], box[1], box[2], box[3]}));
    return b;
  };
  const uint32_t m10 = static_cast<uint32_t>(-10);
  struct Case {
    Bytes b;
    int rc;
  } cases[] = {
      {record({2, 3}, {0, 0, 30, 20}, 6), 0},
      {record({2, 5}, {0, 0, 3, 20}, 10), adtCORRUPT_ADT_DATA},  // more columns than width
      {record({2, 3}, {0, 0, 31, 20}, 6), 0},                   // partial cells: a LOWER_RES result
      {record({2, 3}, {0, 0, 2, 20}, 6), adtCORRUPT_ADT_DATA},  // width X - 1
      {record({2, 3}, {0, 0, 30, 1}, 6), adtCORRUPT_ADT_DATA},  // height Y - 1
      {record({2, 3}, {30, 20, 0, 0}, 6), adtCORRUPT_ADT_DATA},
      {record({2, 3}, {m10, 0, m10, 20}, 6), adtCORRUPT_ADT_DATA},  // zero width
      {record({6}, {0, 0, 30, 20}, 6), adtCORRUPT_ADT_DATA},        // rank 1 with cells
      {record({1, 2, 3}, {0, 0, 30, 20}, 6), adtCORRUPT_ADT_DATA},  // rank 3
  };
  for (const Case& c : cases) {
    Raster8bAdt v;
    EXPECT_EQ(load(v, c.b), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(v.localElementCount(), 0u);
    }
  }
  // The array part whole, the box missing: never read past the bytes given.
  Bytes cut = record({2, 3}, {0, 0, 30, 20}, 6);
  cut.resize(cut.size() - 16);
  Raster8bAdt v;
  EXPECT_EQ(load(v, cut), adtCORRUPT_ADT_DATA);
}

TEST_F(Raster, DisplayStringFitsExactlyOrOverflows) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, kExample), 0);
  const std::string want = "(x:3 y:2 bbox: 0 0, 30 20 )";
  std::vector<char> buf(want.size() + 1, 'z');
  ASSERT_EQ(v.memToPGStr(buf.data(), static_cast<int32_t>(buf.size()), false), 0);
  EXPECT_EQ(std::string(buf.data()), want);
  ASSERT_EQ(v.memToTVStr(buf.data(), static_cast<int32_t>(buf.size()), nullptr, false), 0);
  EXPECT_EQ(std::string(buf.data()), want);
  EXPECT_EQ(v.memToPGStr(buf.data(), static_cast<int32_t>(want.size()), false),
            adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(v.memToTVStr(buf.data(), static_cast<int32_t>(want.size()), nullptr, false),
            adtPGSTR_BUF_OVERFLOW);
}

TEST_F(Raster, PrintShowsBoxAndCountsAndEqualityWarns) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, kExample), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(v.print("r"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "r :\n\tbounding box: (low_x, low_y, high_x, high_y)\n\t0 0 \t30 20\n"
            "x_cells: 3\ny_cells: 2\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(v.equal(v));
  EXPECT_FALSE(v.equal(v));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING - FUNCTION NOT IMPLEMNTED\nWARNING - FUNCTION NOT IMPLEMNTED\n");
}

TEST_F(Raster, TheHashKeyIsTheBoxBigEndian) {
  Raster8bAdt a, b;
  ASSERT_EQ(readText(a, "<3,2>;<1, 2, 3, 4, 5, 6>;<-30 0,0 20>"), 0);
  ASSERT_EQ(readText(b, "<3,2>;<9, 9, 9, 9, 9, 9>;<-30 0,0 20>"), 0);
  AdtKey ka, kb;
  ASSERT_EQ(a.hashKey(ka), 0);
  ASSERT_EQ(b.hashKey(kb), 0);
  EXPECT_EQ(ka.getType(), AdtKey::_BoundingBoxKey);
  ASSERT_EQ(ka.getLen(), 16);
  const Bytes want = be32({static_cast<uint32_t>(-30), 0, 0, 20});
  EXPECT_EQ(0, std::memcmp(ka.getValue(), want.data(), 16));
  ASSERT_EQ(kb.getLen(), 16);
  EXPECT_EQ(0, std::memcmp(ka.getValue(), kb.getValue(), 16));
  EXPECT_TRUE(a.isHashable());
  EXPECT_TRUE(a.isSpatial());
}

TEST_F(Raster, ResetAndPrototypes) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, kExample), 0);
  v.reset();
  EXPECT_EQ(boxOf(v), (std::vector<int>{0, 0, -1, -1}));
  v.deep_reset();
  EXPECT_EQ(v.rank(), 2u);
  EXPECT_EQ(v.x_cells(), 0u);
  EXPECT_EQ(v.y_cells(), 0u);
  // An empty raster's record reads back as one.
  Raster8bAdt w;
  ASSERT_EQ(load(w, stored(v)), 0);
  EXPECT_EQ(w.x_cells(), 0u);

  struct Case {
    const char* name;
    AdtInfo::_AttrType type;
  } types[] = {{"RASTER8", AdtInfo::_Raster8bAdt},
               {"RASTER16", AdtInfo::_Raster16bAdt},
               {"RASTER24", AdtInfo::_Raster24bAdt}};
  for (const Case& c : types) {
    baseAdt* made = nullptr;
    ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(c.type), made), 0) << c.name;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->myType().baseType(), c.type);
    baseAdt* dup = made->dupBaseType();
    EXPECT_EQ(dup->myType().baseType(), c.type);
    EXPECT_EQ(typeid(*dup), typeid(*made));
    delete dup;
    delete made;
  }
}

}  // namespace
