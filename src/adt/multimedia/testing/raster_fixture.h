// The fixture of the raster tests: the array fixture's registry, data root
// and in-memory stores with the spatial and multimedia types installed, and
// helpers that build rasters from text, from cell data files (chunked after
// the second load phase) and regions from polygon text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "multimedia_types.h"
#include "point_adt.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "spatial_types.h"

class RasterTest : public ArrayTest {
 protected:
  void SetUp() override {
    useSpatialTypes();
    useMultimediaTypes();
    ArrayTest::SetUp();
    stores.setOwnerCachePolicy(200);
    stores.setResultCachePolicy(200, false);
  }

 public:
  // The cells as a data file of big-endian elements beneath the data root,
  // row-major; returns its quoted name. (Inline, an unsigned char cell is
  // one character and a 16-bit cell has no text.)
  template <typename T>
  std::string cellFile(const std::vector<T>& cells) {
    const std::string name = "cells" + std::to_string(++files) + ".dat";
    std::string bytes;
    for (T e : cells)
      for (int s = static_cast<int>(sizeof(T)) - 1; s >= 0; --s)
        bytes.push_back(static_cast<char>(e >> (8 * s)));
    put(name, bytes);
    return "\"" + name + "\"";
  }
  // "<X,Y>;cells;box" in the string scheme, the cells from a data file.
  template <typename T>
  std::string text(uint32_t x, uint32_t y, const std::vector<T>& cells, const std::string& box) {
    return "<" + std::to_string(x) + "," + std::to_string(y) + ">;" + cellFile(cells) + ";" + box;
  }

  // A raster of x by y cells over box whose cells come from a data file of
  // big-endian elements, loaded into chunks in the fixture's stores when
  // large. Cell (r, c) is cell(r, c).
  template <class R, typename T>
  void loadRaster(R& v, uint32_t x, uint32_t y, const std::string& box,
                  T (*cell)(uint32_t, uint32_t), const std::string& file = "cells.dat") {
    std::string bytes;
    bytes.reserve(size_t{x} * y * sizeof(T));
    for (uint32_t r = 0; r < y; ++r)
      for (uint32_t c = 0; c < x; ++c) {
        const T e = cell(r, c);
        for (int s = static_cast<int>(sizeof(T)) - 1; s >= 0; --s)
          bytes.push_back(static_cast<char>(e >> (8 * s)));
      }
    put(file, bytes);
    v.setAccessPtr(&access);
    const std::string t =
        "<" + std::to_string(x) + "," + std::to_string(y) + ">;\"" + file + "\";" + box;
    ASSERT_EQ(readText(v, t), 0) << t;
    ASSERT_EQ(v.intAdtAsciiToMemII(stores), 0);
  }

  // A region whose bounding box is (lx, ly)-(hx, hy).
  static void polygon(ClosedPolygonAdt& p, int lx, int ly, int hx, int hy) {
    const std::string t = std::to_string(lx) + " " + std::to_string(ly) + "," + std::to_string(hx) +
                          " " + std::to_string(ly) + "," + std::to_string(hx) + " " +
                          std::to_string(hy) + "," + std::to_string(lx) + " " + std::to_string(hy);
    ASSERT_EQ(readText(p, t), 0) << t;
  }

  // Every cell of a raster, row-major.
  template <typename T>
  static std::vector<T> cells(NArrayAdt<T>& v) {
    std::vector<T> out;
    uint64_t n = 1;
    for (uint32_t d = 0; d < v.rank(); ++d) n *= v.dimSz(d);
    if (v.rank() == 0 || v.dimSz(0) == 0) return out;
    out.resize(n);
    uint32_t corner[5] = {}, edges[5] = {};
    for (uint32_t d = 0; d < v.rank(); ++d) edges[d] = v.dimSz(d);
    EXPECT_EQ(v.readWriteHyperslab(corner, edges, out.data(), false, nullptr, nullptr), 0);
    return out;
  }

  static std::vector<int> boxOf(const baseAdt& v) {
    TarvRectangle r;
    v.mbr(r);
    return {r.xlo(), r.ylo(), r.xhi(), r.yhi()};
  }

  int files = 0;
};
