// Tests of RASTER24: its text form read and written, the grid rule, its
// record, equality, and CLIP and LOWER_RES over cells of three bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "raster_fixture.h"
#include "real_adt.h"

namespace {

// Rows x cols cells of three bytes, byte k of (r, c) = 30r + 3c + k.
std::vector<unsigned char> cells24(uint32_t rows, uint32_t cols) {
  std::vector<unsigned char> v;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c)
      for (uint32_t k = 0; k < 3; ++k) v.push_back(static_cast<unsigned char>(30 * r + 3 * c + k));
  return v;
}

class Raster24 : public RasterTest {
 protected:
  // The load-file text: columns, rows, the cells' data file, the corners.
  std::string load24(uint32_t cols, uint32_t rows, const std::string& lo, const std::string& hi) {
    return "<" + std::to_string(cols) + " " + std::to_string(rows) + ";" +
           cellFile(cells24(rows, cols)) + lo + ";" + hi + ">";
  }
};

TEST_F(Raster24, ReadsColumnsFirstAndChecksTheGrid) {
  Raster24bAdt v;
  ASSERT_EQ(readText(v, load24(2, 3, "0 0", "20 30"), &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(v.rank(), 3u);
  EXPECT_EQ(v.dimSz(0), 3u);
  EXPECT_EQ(v.dimSz(1), 2u);
  EXPECT_EQ(v.dimSz(2), 3u);
  EXPECT_EQ(boxOf(v), (std::vector<int>{0, 0, 20, 30}));
  uint32_t p[3] = {2, 1, 2};
  unsigned char e = 0;
  ASSERT_EQ(v.getVal(p, e), 0);
  EXPECT_EQ(e, 30 * 2 + 3 + 2);
  struct Case {
    uint32_t cols, rows;
    const char *lo, *hi;
    int rc;
  } cases[] = {
      {2, 3, "0 0", "30 20", adtINPUT_DATA_CORRUPT},  // 30 rows' worth is not 20
      {2, 3, "0 0", "2 3", 0},                        // cells of 1 x 1
      {5, 1, "0 0", "3 1", adtINPUT_DATA_CORRUPT},    // more columns than width
      {2, 2, "20 20", "0 0", adtINPUT_DATA_CORRUPT},  // high corner first
      {2, 2, "0 0", "0 2", adtINPUT_DATA_CORRUPT},    // zero width
      {0, 5, "0 0", "10 10", adtINVALID_DIMS},
  };
  for (const Case& c : cases) {
    Raster24bAdt w;
    const std::string t = c.cols == 0 ? "<0 5;<>0 0;10 10>" : load24(c.cols, c.rows, c.lo, c.hi);
    EXPECT_EQ(readText(w, t, &AsciiStream::tarv_loadfiles), c.rc) << t;
  }
  // Inline cells are characters, three to a cell.
  Raster24bAdt in;
  ASSERT_EQ(readText(in, "<1 2;<a, b, c, d, e, f>0 0;1 2>", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(cells(in), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e', 'f'}));
  // The string scheme has no outer delimiters.
  Raster24bAdt s;
  const std::string l = load24(2, 3, "0 0", "20 30");
  ASSERT_EQ(readText(s, l.substr(1, l.size() - 2)), 0);
  EXPECT_EQ(cells(s), cells(v));
}

TEST_F(Raster24, WritesTheFormItsReaderTakes) {
  Raster24bAdt v;
  ASSERT_EQ(readText(v, load24(2, 3, "0 0", "20 30"), &AsciiStream::tarv_loadfiles), 0);
  // Columns first, the cells into the data file named, big-endian bytes.
  int rc = -1;
  const std::string out = writeText(v, &AsciiStream::tarv_loadfiles, "cells24.dat", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out, "<2 3;\"cells24.dat\"0 0;20 30>");
  const std::string bytes = get(root + "/cells24.dat");
  ASSERT_EQ(bytes.size(), 18u);
  for (uint32_t i = 0; i < 18; ++i)
    EXPECT_EQ(static_cast<unsigned char>(bytes[i]), (i / 6) * 30 + (i % 6)) << i;
  struct stat st;
  ASSERT_EQ(stat((root + "/cells24.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Without a file the cells are inline; the bytes a list would pass over
  // or misread (0, 32, ">") escaped.
  Raster24bAdt odd;
  ASSERT_EQ(readText(odd, "<1 1;<\\000, \\040, >>0 0;1 1>", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(writeText(odd, &AsciiStream::tarv_loadfiles, nullptr, &rc),
            "<1 1;<\\000, \\040, \\076>0 0;1 1>");
  EXPECT_EQ(rc, 0);
  // Each form reads back as the value written, in both schemes; so does a
  // raster without cells.
  Raster24bAdt none;
  none.deep_reset();
  for (Raster24bAdt* r : {&v, &odd, &none}) {
    for (const auto* scheme : {&AsciiStream::tarv_loadfiles, &AsciiStream::tarv_string}) {
      for (const char* file : {"again24.dat", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(std::string(file != nullptr ? file : "inline") +
                     (scheme == &AsciiStream::tarv_string ? ", string" : ", load file"));
        const std::string text = writeText(*r, scheme, file, &rc);
        ASSERT_EQ(rc, 0) << text;
        Raster24bAdt back;
        ASSERT_EQ(readText(back, text, scheme), 0) << text;
        EXPECT_EQ(stored(back), stored(*r)) << text;
      }
    }
  }
  // A file outside the data root is refused, nothing written there.
  writeText(v, &AsciiStream::tarv_loadfiles, "../outside.dat", &rc);
  EXPECT_EQ(rc, adtFILE_OPEN_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(base + "/outside.dat"));
}

TEST_F(Raster24, EqualityIsByTypeOnly) {
  Raster24bAdt a, b;
  ASSERT_EQ(readText(a, load24(2, 3, "0 0", "20 30"), &AsciiStream::tarv_loadfiles), 0);
  ASSERT_EQ(readText(b, load24(1, 1, "5 5", "6 6"), &AsciiStream::tarv_loadfiles), 0);
  EXPECT_TRUE(a.equal(b));
  EXPECT_TRUE(b.equal(a));
  Raster8bAdt r8;
  Int4Adt i(3);
  EXPECT_FALSE(a.equal(r8));
  EXPECT_FALSE(a.equal(i));
  EXPECT_EQ(a.myType().baseType(), AdtInfo::_Raster24bAdt);
}

TEST_F(Raster24, TheRecordRoundTripsAndHostileOnesAreRefused) {
  Raster24bAdt v;
  ASSERT_EQ(readText(v, load24(2, 3, "0 0", "20 30"), &AsciiStream::tarv_loadfiles), 0);
  const Bytes b = stored(v);
  // 17 bytes of header, 18 of cells, 16 of box.
  EXPECT_EQ(b.size(), 52u);
  Raster24bAdt w;
  int len = static_cast<int>(b.size());
  ASSERT_EQ(load(w, b, len), 0);
  EXPECT_EQ(len, 51);
  EXPECT_EQ(cells(w), cells(v));
  EXPECT_EQ(boxOf(w), boxOf(v));
  // More columns than the box is wide: refused before CLIP could divide by a
  // cell width of 0.
  Bytes bad = header({1, 5, 3}, 1);
  append(bad, Bytes(15, 7));
  append(bad, be32({0, 0, 3, 1}));
  EXPECT_EQ(load(w, bad), adtCORRUPT_ADT_DATA);
  // Cells of other than three bytes.
  Bytes two = header({1, 2, 2}, 1);
  append(two, Bytes(4, 7));
  append(two, be32({0, 0, 2, 1}));
  EXPECT_EQ(load(w, two), adtCORRUPT_ADT_DATA);
  // An empty value's record.
  Raster24bAdt e;
  e.deep_reset();
  EXPECT_EQ(e.rank(), 3u);
  ASSERT_EQ(load(w, stored(e)), 0);
  EXPECT_EQ(w.x_cells(), 0u);
}

TEST_F(Raster24, ClipKeepsTheThreeBytesOfEachCell) {
  Raster24bAdt v;
  // 4 columns, 3 rows over (0, 0)-(40, 30): cells 10 x 10.
  ASSERT_EQ(readText(v, load24(4, 3, "0 0", "40 30"), &AsciiStream::tarv_loadfiles), 0);
  struct Case {
    int lx, ly, hx, hy;
    std::vector<int> box;
    uint32_t r0, rows, c0, cols;
  } cases[] = {
      {15, 5, 25, 15, {10, 0, 30, 20}, 1, 2, 1, 2},
      {-10, -10, 50, 50, {0, 0, 40, 30}, 0, 3, 0, 4},
      {40, 30, 50, 50, {}, 0, 0, 0, 0},  // touches one corner
  };
  for (const Case& c : cases) {
    ClosedPolygonAdt p;
    polygon(p, c.lx, c.ly, c.hx, c.hy);
    Raster24bAdt out;
    ASSERT_EQ(v.clClip(&p, out), 0);
    EXPECT_EQ(out.myType().baseType(), AdtInfo::_Raster24bAdt);
    if (c.box.empty()) {
      EXPECT_EQ(out.x_cells(), 0u);
      continue;
    }
    EXPECT_EQ(boxOf(out), c.box);
    ASSERT_EQ(out.y_cells(), c.rows);
    ASSERT_EQ(out.x_cells(), c.cols);
    ASSERT_EQ(out.dimSz(2), 3u);
    std::vector<unsigned char> want;
    for (uint32_t r = c.r0; r < c.r0 + c.rows; ++r)
      for (uint32_t col = c.c0; col < c.c0 + c.cols; ++col)
        for (uint32_t k = 0; k < 3; ++k)
          want.push_back(static_cast<unsigned char>(30 * r + 3 * col + k));
    EXPECT_EQ(cells(out), want);
    // The result keeps the grid rule: its record reads back.
    Raster24bAdt back;
    EXPECT_EQ(load(back, stored(out)), 0);
  }
}

TEST_F(Raster24, LowerResMeansEachByteApart) {
  Raster24bAdt v;
  ASSERT_EQ(readText(v, load24(5, 5, "0 0", "50 50"), &AsciiStream::tarv_loadfiles), 0);
  Int4Adt two(2);
  baseAdt* args[2] = {&two, &stores};
  Raster24bAdt out;
  ASSERT_EQ(v.lower_res(args, 2, out), 0);
  ASSERT_EQ(out.y_cells(), 3u);
  ASSERT_EQ(out.x_cells(), 3u);
  EXPECT_EQ(boxOf(out), (std::vector<int>{0, 0, 50, 50}));
  const std::vector<unsigned char> got = cells(out);
  ASSERT_EQ(got.size(), 27u);
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j)
      for (uint32_t k = 0; k < 3; ++k) {
        double sum = 0;
        int n = 0;
        for (uint32_t r = 2 * i; r < std::min(2 * i + 2, 5u); ++r)
          for (uint32_t c = 2 * j; c < std::min(2 * j + 2, 5u); ++c, ++n) sum += 30 * r + 3 * c + k;
        EXPECT_EQ(got[(i * 3 + j) * 3 + k], static_cast<unsigned char>(sum / n)) << i << j << k;
      }
  RealAdt mean;
  ASSERT_EQ(v.average(mean), 0);
  EXPECT_DOUBLE_EQ(mean.getRealVal(), 67);  // 30 * 2 + 3 * 2 + 1
}

}  // namespace
