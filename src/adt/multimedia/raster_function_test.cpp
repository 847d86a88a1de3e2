// Tests of the raster functions: CLIP, AVERAGE, LOWER_RES, the AVERAGE
// aggregate step, the display chunks, the argument checks and estimates, on
// local rasters and on chunked ones loaded through the second phase.
#include <gtest/gtest.h>

#include "large_stores.h"
#include "mem_use.h"
#include "raster_fixture.h"
#include "real_adt.h"
#include "udf_input.h"

namespace {

using RasterFunctions = RasterTest;

// A 10 x 10 raster over (0, 0)-(100, 100) whose cell (r, c) holds 10r + c.
unsigned char tens(uint32_t r, uint32_t c) { return static_cast<unsigned char>(10 * r + c); }

std::vector<unsigned char> window(uint32_t r0, uint32_t rows, uint32_t c0, uint32_t cols) {
  std::vector<unsigned char> v;
  for (uint32_t r = r0; r < r0 + rows; ++r)
    for (uint32_t c = c0; c < c0 + cols; ++c) v.push_back(tens(r, c));
  return v;
}

TEST_F(RasterFunctions, ClipCutsTheCellsTheRegionTouches) {
  Raster8bAdt v;
  loadRaster(v, 10, 10, "<0 0,100 100>", tens);
  struct Case {
    int lx, ly, hx, hy;
    std::vector<int> box;  // empty: an empty result
    uint32_t r0, rows, c0, cols;
  } cases[] = {
      // Columns 2 to 5 and rows 5 to 7 from the top.
      {25, 25, 55, 42, {20, 20, 60, 50}, 5, 3, 2, 4},
      {-5, -5, 200, 300, {0, 0, 100, 100}, 0, 10, 0, 10},  // covers the box
      {0, 0, 100, 100, {0, 0, 100, 100}, 0, 10, 0, 10},
      {90, 90, 100, 100, {90, 90, 100, 100}, 0, 1, 9, 1},  // the top right cell
      {0, 0, 1, 1, {0, 0, 10, 10}, 9, 1, 0, 1},            // the bottom left cell
      {100, 0, 150, 100, {}, 0, 0, 0, 0},                  // touches the right edge
      {100, 100, 150, 150, {}, 0, 0, 0, 0},                // touches a corner
      {20, 20, 60, 20, {}, 0, 0, 0, 0},                    // a line: no area
      {200, 200, 300, 300, {}, 0, 0, 0, 0},                // outside
  };
  for (const Case& c : cases) {
    ClosedPolygonAdt p;
    polygon(p, c.lx, c.ly, c.hx, c.hy);
    Raster8bAdt out;
    ASSERT_EQ(v.clClip(&p, out), 0);
    if (c.box.empty()) {
      EXPECT_EQ(out.x_cells(), 0u) << c.lx;
      EXPECT_EQ(out.y_cells(), 0u);
      continue;
    }
    EXPECT_EQ(boxOf(out), c.box) << c.lx << " " << c.ly;
    EXPECT_EQ(out.y_cells(), c.rows);
    EXPECT_EQ(out.x_cells(), c.cols);
    EXPECT_EQ(cells(out), window(c.r0, c.rows, c.c0, c.cols));
  }
}

unsigned char pattern8(uint32_t r, uint32_t c) { return static_cast<unsigned char>(r * 7 + c * 3); }
unsigned short pattern16(uint32_t r, uint32_t c) {
  return static_cast<unsigned short>(r * 1031 + c * 17);
}

// A chunked raster: the window crosses chunk boundaries in both directions.
TEST_F(RasterFunctions, ClipOfAChunkedRasterCrossesChunks) {
  Raster16bAdt v;
  loadRaster(v, 700, 500, "<-700 0,700 1000>", pattern16);
  ASSERT_FALSE(v.islocal());
  ASSERT_GE(v.numChunks(), 4u);
  ClosedPolygonAdt p;
  // Cells are 2 x 2: columns 99 to 449, rows (from the top) 125 to 449.
  polygon(p, -501, 100, 199, 751);
  LargeStoresAdt s = stores;
  baseAdt* args[2] = {&p, &s};
  Raster16bAdt out;
  out.setAccessPtr(&access);
  ASSERT_EQ(v.clip(args, 2, out), 0);
  EXPECT_FALSE(out.islocal());
  EXPECT_EQ(boxOf(out), (std::vector<int>{-502, 100, 200, 752}));
  ASSERT_EQ(out.x_cells(), 351u);
  ASSERT_EQ(out.y_cells(), 326u);
  const std::vector<unsigned short> got = cells(out);
  size_t bad = 0;
  for (uint32_t r = 0; r < 326; ++r)
    for (uint32_t c = 0; c < 351; ++c)
      bad += got[size_t{r} * 351 + c] != pattern16(r + 124, c + 99);
  EXPECT_EQ(bad, 0u);
  // A point never has area.
  PointAdt pt(0, 500);
  args[0] = &pt;
  ASSERT_EQ(v.clip(args, 2, out), 0);
  EXPECT_EQ(out.x_cells(), 0u);
}

// A result value reused for a window of another shape, whose last chunks
// hold one row and one column of cells and reach far past them: its cells
// and stored chunks are those of a clip into a new value.
TEST_F(RasterFunctions, ClipIntoAReusedResultAtChunkEdges) {
  Raster8bAdt v;
  loadRaster(v, 1100, 700, "<0 0,1100 700>", pattern8);
  ASSERT_FALSE(v.islocal());
  ClosedPolygonAdt whole, p;
  polygon(whole, 0, 0, 1100, 700);
  // Columns 37 to 737, rows (from the top) 100 to 502.
  polygon(p, 37, 197, 738, 600);
  LargeStoresAdt s = stores;
  baseAdt* args[2] = {&whole, &s};
  Raster8bAdt out, fresh;
  out.setAccessPtr(&access);
  fresh.setAccessPtr(&access);
  ASSERT_EQ(v.clip(args, 2, out), 0);
  args[0] = &p;
  ASSERT_EQ(v.clip(args, 2, out), 0);
  ASSERT_EQ(v.clip(args, 2, fresh), 0);
  EXPECT_EQ(boxOf(out), (std::vector<int>{37, 197, 738, 600}));
  ASSERT_EQ(out.x_cells(), 701u);
  ASSERT_EQ(out.y_cells(), 403u);
  const std::vector<unsigned char> got = cells(out);
  size_t bad = 0;
  for (uint32_t r = 0; r < 403; ++r)
    for (uint32_t c = 0; c < 701; ++c) bad += got[size_t{r} * 701 + c] != pattern8(r + 100, c + 37);
  EXPECT_EQ(bad, 0u);
  ASSERT_EQ(out.memToDb(), 0);
  ASSERT_EQ(fresh.memToDb(), 0);
  const ChunkMgr<unsigned char>& a = *out.chunkManager();
  const ChunkMgr<unsigned char>& b = *fresh.chunkManager();
  ASSERT_EQ(a.numChunks(), 9u);
  ASSERT_EQ(b.numChunks(), 9u);
  for (uint32_t i = 0; i < a.numChunks(); ++i) {
    const MemAccess::Record* x = access.find(a.entry(i).oid);
    const MemAccess::Record* y = access.find(b.entry(i).oid);
    ASSERT_TRUE(x != nullptr && y != nullptr) << "chunk " << i;
    EXPECT_TRUE(x->bytes == y->bytes && x->compressed == y->compressed) << "chunk " << i;
  }
}

TEST_F(RasterFunctions, ClipOfARasterWithoutCellsIsEmpty) {
  // No cells, yet a box with area: no cell size exists to divide by.
  Raster8bAdt v;
  ASSERT_EQ(readText(v, "<0,0>;<>;<0 0,100 100>"), 0);
  ClosedPolygonAdt p;
  polygon(p, 10, 10, 20, 20);
  Raster8bAdt out;
  ASSERT_EQ(v.clClip(&p, out), 0);
  EXPECT_EQ(out.x_cells(), 0u);
  EXPECT_EQ(out.y_cells(), 0u);
}

// A read refused for its box leaves the cells it read; the functions
// refuse such a value instead of dividing by a cell width of 0.
TEST_F(RasterFunctions, AValueWhoseReadFailedIsRefused) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, "<5,1>;<a, b, c, d, e>;<0 0,3 1>"), adtINPUT_DATA_CORRUPT);
  ASSERT_EQ(v.x_cells(), 5u);
  ClosedPolygonAdt p;
  polygon(p, 0, 0, 2, 1);
  Raster8bAdt out;
  EXPECT_EQ(v.clClip(&p, out), adtCORRUPT_ADT_DATA);
  Int4Adt one(1);
  baseAdt* args[2] = {&one, &stores};
  EXPECT_EQ(v.lower_res(args, 2, out), adtCORRUPT_ADT_DATA);
  TarvRectangle box;
  uint16_t xc, yc;
  void* data;
  uint32_t size;
  EXPECT_EQ(v.getDispChunk(0, box, xc, yc, data, size), adtCORRUPT_ADT_DATA);
}

TEST_F(RasterFunctions, LowerResMeansBlocks) {
  Raster8bAdt v;
  // 5 x 5 over (0, 0)-(50, 50); cell (r, c) = 10r + c.
  std::vector<unsigned char> c25;
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 5; ++c) c25.push_back(tens(r, c));
  ASSERT_EQ(readText(v, text(5, 5, c25, "<0 0,50 50>")), 0);
  Int4Adt two(2);
  baseAdt* args[2] = {&two, &stores};
  Raster8bAdt out;
  ASSERT_EQ(v.lower_res(args, 2, out), 0);
  EXPECT_EQ(out.x_cells(), 3u);
  EXPECT_EQ(out.y_cells(), 3u);
  EXPECT_EQ(boxOf(out), (std::vector<int>{0, 0, 50, 50}));
  // Blocks of 2 x 2, the last column and row of 2 x 1 and 1 x 2, the corner
  // of 1 x 1: (0+1+10+11)/4 = 5.5 -> 5, (4+14)/2 = 9, (40+41)/2 = 40.5 -> 40.
  EXPECT_EQ(cells(out), (std::vector<unsigned char>{5, 7, 9, 25, 27, 29, 40, 42, 44}));
  // The result is stored and read back, its partial cells included.
  Raster8bAdt back;
  ASSERT_EQ(load(back, stored(out)), 0);
  EXPECT_EQ(cells(back), cells(out));
  EXPECT_EQ(boxOf(back), (std::vector<int>{0, 0, 50, 50}));
  // CLIP over its last, partial column: past the cells, refused.
  ClosedPolygonAdt edge;
  polygon(edge, 45, 0, 50, 50);
  Raster8bAdt cut;
  EXPECT_EQ(back.clClip(&edge, cut), adtOUT_OF_BOUNDS);
  Int4Adt one(1);
  args[0] = &one;
  ASSERT_EQ(v.lower_res(args, 2, out), 0);
  EXPECT_EQ(cells(out), c25);

  Raster8bAdt small;
  ASSERT_EQ(readText(small, text<unsigned char>(2, 2, {1, 2, 2, 2}, "<0 0,2 4>")), 0);
  args[0] = &two;
  ASSERT_EQ(small.lower_res(args, 2, out), 0);
  EXPECT_EQ(cells(out), (std::vector<unsigned char>{1}));  // 1.75 truncated

  // The resolution against the box's smaller side (2 here).
  struct Case {
    int r;
    int rc;
  } cases[] = {{0, adtNONPOS_RES}, {-3, adtNONPOS_RES}, {3, adtBAD_RES}, {2, 0}};
  for (const Case& c : cases) {
    Int4Adt res(c.r);
    args[0] = &res;
    EXPECT_EQ(small.lower_res(args, 2, out), c.rc) << c.r;
  }
  // No cells: an empty raster over the same box.
  Raster8bAdt none;
  ASSERT_EQ(readText(none, "<0,0>;<>;<0 0,40 40>"), 0);
  args[0] = &two;
  ASSERT_EQ(none.lower_res(args, 2, out), 0);
  EXPECT_EQ(out.x_cells(), 0u);
  EXPECT_EQ(boxOf(out), (std::vector<int>{0, 0, 40, 40}));
}

TEST_F(RasterFunctions, LowerResOfAChunkedRaster) {
  Raster16bAdt v;
  loadRaster(v, 600, 450, "<0 0,600 450>", pattern16);
  ASSERT_FALSE(v.islocal());
  Int4Adt three(3);
  baseAdt* args[2] = {&three, &stores};
  Raster16bAdt out;
  out.setAccessPtr(&access);
  ASSERT_EQ(v.lower_res(args, 2, out), 0);
  EXPECT_FALSE(out.islocal());
  ASSERT_EQ(out.x_cells(), 200u);
  ASSERT_EQ(out.y_cells(), 150u);
  const std::vector<unsigned short> got = cells(out);
  size_t bad = 0;
  for (uint32_t i = 0; i < 150; ++i)
    for (uint32_t j = 0; j < 200; ++j) {
      double sum = 0;
      for (uint32_t r = 3 * i; r < 3 * i + 3; ++r)
        for (uint32_t c = 3 * j; c < 3 * j + 3; ++c) sum += pattern16(r, c);
      bad += got[size_t{i} * 200 + j] != static_cast<unsigned short>(sum / 9);
    }
  EXPECT_EQ(bad, 0u);
}

// Rows longer than the pieces LOWER_RES reads: blocks spanning two pieces,
// and bands of result cells.
TEST_F(RasterFunctions, LowerResOfLongRows) {
  Raster8bAdt v;
  const uint32_t cols = 70000;
  loadRaster(v, cols, 2, "<0 0,70000 140000>", pattern8);
  ASSERT_FALSE(v.islocal());
  for (int r : {3, 70000}) {
    Int4Adt res(r);
    baseAdt* args[2] = {&res, &stores};
    Raster8bAdt out;
    out.setAccessPtr(&access);
    ASSERT_EQ(v.lower_res(args, 2, out), 0) << r;
    const uint32_t newCols = (cols - 1) / r + 1;
    ASSERT_EQ(out.x_cells(), newCols);
    ASSERT_EQ(out.y_cells(), 1u);
    const std::vector<unsigned char> got = cells(out);
    size_t bad = 0;
    for (uint32_t j = 0; j < newCols; ++j) {
      double sum = 0;
      uint32_t n = 0;
      for (uint32_t row = 0; row < 2; ++row)
        for (uint32_t c = j * r; c < std::min<uint32_t>((j + 1) * r, cols); ++c, ++n)
          sum += pattern8(row, c);
      bad += got[j] != static_cast<unsigned char>(sum / n);
    }
    EXPECT_EQ(bad, 0u) << r;
  }
}

double averageOf(Raster8bAdt& v) {
  RealAdt r;
  EXPECT_EQ(v.average(r), 0);
  return r.getRealVal();
}

TEST_F(RasterFunctions, AverageIsTheMeanAtSixDigits) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, text<unsigned char>(2, 1, {1, 2}, "<0 0,2 1>")), 0);
  EXPECT_DOUBLE_EQ(averageOf(v), 1.5);
  // 890 / 7 = 127.142857...
  ASSERT_EQ(
      readText(v, text<unsigned char>(7, 1, {127, 127, 127, 128, 127, 127, 127}, "<0 0,7 1>")), 0);
  EXPECT_DOUBLE_EQ(averageOf(v), 127.143);
  Raster8bAdt none;
  ASSERT_EQ(readText(none, "<0,0>;<>;<0 0,1 1>"), 0);
  RealAdt r;
  EXPECT_EQ(none.average(r), adtBAD_AVERAGE);
  // A chunked raster's mean.
  Raster8bAdt big;
  loadRaster(big, 800, 400, "<0 0,800 400>", pattern8);
  double sum = 0;
  for (uint32_t i = 0; i < 400; ++i)
    for (uint32_t j = 0; j < 800; ++j) sum += pattern8(i, j);
  std::ostringstream want;
  want << sum / (800.0 * 400);
  EXPECT_DOUBLE_EQ(averageOf(big), std::stod(want.str()));
}

TEST_F(RasterFunctions, TheAggregateAveragesCellsAndKeepsTheFirstBox) {
  Raster8bAdt a, b, other;
  ASSERT_EQ(readText(a, text<unsigned char>(2, 1, {10, 100}, "<0 0,20 10>")), 0);
  ASSERT_EQ(readText(b, text<unsigned char>(2, 1, {20, 200}, "<50 50,70 60>")), 0);
  ASSERT_EQ(readText(other, text<unsigned char>(1, 2, {20, 200}, "<0 0,10 20>")), 0);
  Int4Adt count(0), one(1);
  baseAdt* args[3] = {&count, &one, &stores};
  Raster8bAdt state;
  ASSERT_EQ(a.aggr_avg(args, 3, state), 0);
  ASSERT_EQ(b.aggr_avg(args, 3, state), 0);
  EXPECT_EQ(count.getIntVal(), 2);
  EXPECT_EQ(cells(state), (std::vector<unsigned char>{15, 150}));
  EXPECT_EQ(boxOf(state), (std::vector<int>{0, 0, 20, 10}));
  // A partial aggregate of two rasters weighs twice a single one.
  Int4Adt two(2);
  baseAdt* weighted[3] = {&count, &two, &stores};
  Raster8bAdt partial;
  ASSERT_EQ(readText(partial, text<unsigned char>(2, 1, {30, 0}, "<0 0,20 10>")), 0);
  ASSERT_EQ(partial.aggr_avg(weighted, 3, state), 0);
  EXPECT_EQ(cells(state), (std::vector<unsigned char>{22, 75}));  // (15*2+30*2)/4, 300/4
  // Another shape is refused and leaves the state alone.
  EXPECT_EQ(other.aggr_avg(args, 3, state), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(cells(state), (std::vector<unsigned char>{22, 75}));
}

TEST_F(RasterFunctions, TheAggregateOverChunkedRasters) {
  Raster16bAdt a, b;
  loadRaster(a, 500, 300, "<0 0,500 300>", pattern16, "a.dat");
  loadRaster(
      b, 500, 300, "<0 0,500 300>",
      +[](uint32_t r, uint32_t c) { return static_cast<unsigned short>(r + c); }, "b.dat");
  Int4Adt count(0), one(1);
  baseAdt* args[3] = {&count, &one, &stores};
  Raster16bAdt state;
  state.setAccessPtr(&access);
  ASSERT_EQ(a.aggr_avg(args, 3, state), 0);
  ASSERT_EQ(b.aggr_avg(args, 3, state), 0);
  const std::vector<unsigned short> got = cells(state);
  size_t bad = 0;
  for (uint32_t r = 0; r < 300; ++r)
    for (uint32_t c = 0; c < 500; ++c)
      bad += got[size_t{r} * 500 + c] != (pattern16(r, c) + r + c) / 2;
  EXPECT_EQ(bad, 0u);
}

TEST_F(RasterFunctions, DisplayChunksCoverTheBox) {
  Raster8bAdt v8;
  Raster16bAdt v16;
  ASSERT_EQ(readText(v8, text<unsigned char>(3, 2, {1, 2, 3, 4, 5, 6}, "<0 0,30 20>")), 0);
  ASSERT_EQ(readText(v16, text<unsigned short>(3, 2, {1, 2, 3, 4, 5, 6}, "<0 0,30 20>")), 0);
  TarvRectangle box;
  uint16_t xc = 0, yc = 0;
  void* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(v8.getDispChunk(0, box, xc, yc, data, size), 0);
  EXPECT_EQ(xc, 3);
  EXPECT_EQ(yc, 2);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ((std::vector<int>{box.xlo(), box.ylo(), box.xhi(), box.yhi()}),
            (std::vector<int>{0, 0, 30, 20}));
  EXPECT_EQ(static_cast<unsigned char*>(data)[5], 6);
  ASSERT_EQ(v16.getDispChunk(0, box, xc, yc, data, size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_NE(v8.getDispChunk(1, box, xc, yc, data, size), 0);

  // A chunked raster: the chunks' boxes tile its box, their cells add up.
  Raster8bAdt big;
  loadRaster(big, 700, 500, "<0 0,1400 1000>", pattern8);
  ASSERT_GT(big.numChunks(), 1u);
  uint64_t area = 0, cellCount = 0;
  for (uint32_t n = 0; n < big.numChunks(); ++n) {
    ASSERT_EQ(big.getDispChunk(n, box, xc, yc, data, size), 0);
    EXPECT_EQ(size, uint32_t{xc} * yc);
    EXPECT_EQ(int64_t{box.xhi()} - box.xlo(), 2 * xc);
    EXPECT_EQ(int64_t{box.yhi()} - box.ylo(), 2 * yc);
    EXPECT_GE(box.xlo(), 0);
    EXPECT_LE(box.yhi(), 1000);
    area += uint64_t(box.xhi() - box.xlo()) * uint64_t(box.yhi() - box.ylo());
    cellCount += size;
  }
  EXPECT_EQ(area, 1400u * 1000u);
  EXPECT_EQ(cellCount, 700u * 500u);
}

TEST_F(RasterFunctions, ArgumentChecksAndEstimates) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, text<unsigned char>(2, 1, {1, 2}, "<0 0,2 1>")), 0);
  MemUseHint hint;
  MemUseInfo info;
  EXPECT_EQ(v.checkArgs(AdtInfo::_avg_raster, nullptr, 0), adtFUNC_NOT_FOUND);
  EXPECT_EQ(v.getMemUse(AdtInfo::_avg_raster, nullptr, 0, hint, info), adtFUNC_NOT_FOUND);
  EXPECT_EQ(v.checkArgs(AdtInfo::_clip_raster, nullptr, 0), 0);
  EXPECT_EQ(v.checkArgs(AdtInfo::_avg_agg_raster, nullptr, 0), 0);
  Int4Adt zero(0), four(4);
  baseAdt* args[1] = {&zero};
  EXPECT_EQ(v.checkArgs(AdtInfo::_lower_res_raster, args, 1), adtNONPOS_RES);
  EXPECT_EQ(v.checkArgs(AdtInfo::_lower_res_raster, nullptr, 0), 0);

  Raster8bAdt big;
  loadRaster(big, 2000, 1500, "<0 0,2000 1500>", pattern8);
  ASSERT_GT(big.chunksPerDim(1), 1u);
  const uint32_t c = big.chunksPerDim(1);
  args[0] = &four;
  const baseAdt* const* cargs = args;
  ASSERT_EQ(big.getMemUse(AdtInfo::_lower_res_raster, cargs, 1, hint, info), 0);
  EXPECT_EQ(info._min[0], 4u);
  EXPECT_EQ(info._min[1], 1u);
  EXPECT_EQ(info._max[0], 2 * c);
  EXPECT_EQ(info._max[1], c / 4 + 3);
  hint.resultIsArgument = true;
  ASSERT_EQ(big.getMemUse(AdtInfo::_lower_res_raster, nullptr, 0, hint, info), 0);
  EXPECT_EQ(info._max[1], big.numChunks() / 2 + 3);
  EXPECT_EQ(big.getMemUse(AdtInfo::_clip_raster, nullptr, 0, hint, info), 0);
  EXPECT_GT(info._max_pages, 0u);
}

// Functions reach rasters through the registry's dispatch, as SQL calls them.
TEST_F(RasterFunctions, TheDispatchRoutesTheRasterFunctions) {
  Raster8bAdt v;
  ASSERT_EQ(readText(v, text<unsigned char>(2, 1, {1, 2}, "<0 0,20 10>")), 0);
  UdfServices services;
  RealAdt mean;
  UdfInput in;
  in.init(&v, 0, nullptr, AdtInfo::_avg_raster);
  ASSERT_EQ(v.invoke(in, &mean, services), 0);
  EXPECT_DOUBLE_EQ(mean.getRealVal(), 1.5);
  ClosedPolygonAdt p;
  polygon(p, 10, 0, 20, 10);
  baseAdt* args[2] = {&p, &stores};
  in.init(&v, 2, args, AdtInfo::_clip_raster);
  Raster8bAdt out;
  ASSERT_EQ(v.invoke(in, &out, services), 0);
  EXPECT_EQ(cells(out), (std::vector<unsigned char>{2}));
}

}  // namespace
