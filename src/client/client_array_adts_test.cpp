// Tests of the array, raster and large-object wrappers over values made in
// the test: elements, hyperslabs and sub-arrays round trip through the
// wrappers (chunked values through an in-memory record access), a wrapper
// never reads a value of another element type as its own, the raster
// measures and functions, the BLOB descriptions, the text queries and the
// video sizes.
#include "client_array_adts.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "blob_adt.h"
#include "client_typed_adts.h"
#include "clob_adt.h"
#include "integer_adt.h"
#include "media_fixture.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "real_adt.h"
#include "string_adt.h"
#include "text_adt.h"
#include "video_adt.h"

namespace {

class ArrayWrappers : public MediaTest {
 protected:
  // The text of a raster of x by y 8-bit cells over box whose cell (r, c)
  // is r * x + c, the cells in a data file.
  std::string rasterText(uint32_t x, uint32_t y, const std::string& box) {
    std::string cells;
    for (uint32_t i = 0; i < x * y; ++i) cells.push_back(static_cast<char>(i));
    const std::string name = "cells" + std::to_string(++files) + ".dat";
    put(name, cells);
    return "<" + std::to_string(x) + "," + std::to_string(y) + ">;\"" + name + "\";" + box;
  }
  // A BLOB of these bytes, loaded into the fixture's stores.
  int loadBlob(BlobAdt& v, const std::string& bytes) {
    put("b.bin", bytes);
    v.setAccessPtr(&access);
    const std::string t = "\"x\", \"y\", \"z\"; " + std::to_string(bytes.size()) + "; \"b.bin\"";
    if (int rc = readText(v, t)) return rc;
    return v.intAdtAsciiToMemII(stores);
  }
  int files = 0;
};

TEST_F(ArrayWrappers, AOneDimensionalArrayReadsAndWritesItsElements) {
  std::vector<int> values(10);
  std::iota(values.begin(), values.end(), 100);
  OneDArrayAdt<int> value(10, values.data());
  ClientOneDArrayAdt<int> w;
  w.setAdtPtr(&value);
  EXPECT_EQ(w.dim(), 10u);
  EXPECT_EQ(w.rank(), 1u);
  EXPECT_EQ(w.dimSz(0), 10u);
  int e = 0;
  ASSERT_EQ(w.getVal(3, e), 0);
  EXPECT_EQ(e, 103);
  ASSERT_EQ(w.setVal(4, -7), 0);
  ASSERT_EQ(w.getVal(4, e), 0);
  EXPECT_EQ(e, -7);
  // Past the end: the value's code, and the wrapper's own line after it.
  e = 55;
  EXPECT_EQ(w.getVal(10, e), adtOUT_OF_BOUNDS);
  EXPECT_EQ(e, 55);
  EXPECT_EQ(w.setVal(10, 1), adtOUT_OF_BOUNDS);
  // Every third element from 1 written, then read back.
  int in[3] = {7, 8, 9};
  ASSERT_EQ(w.writeSubArray(1, 3, in, 3), 0);
  int out[10] = {};
  ASSERT_EQ(w.readSubArray(0, 10, out, 1), 0);
  EXPECT_EQ(std::vector<int>(out, out + 10),
            (std::vector<int>{100, 7, 102, 103, 8, 105, 106, 9, 108, 109}));
  int strided[3] = {};
  ASSERT_EQ(w.readSubArray(1, 3, strided, 3), 0);
  EXPECT_EQ(std::vector<int>(strided, strided + 3), (std::vector<int>{7, 8, 9}));
  EXPECT_NE(w.readSubArray(8, 3, out, 1), 0);  // beyond the end
}

TEST_F(ArrayWrappers, AnArrayReadsAndWritesElementsAndHyperslabs) {
  NArrayAdt<int> value;
  const uint32_t sizes[2] = {3, 4};
  ASSERT_EQ(value.createArray(2, sizes, stores), 0);
  ClientNArrayAdt<int> w;
  w.setAdtPtr(&value);
  EXPECT_EQ(w.rank(), 2u);
  EXPECT_EQ(w.dimSz(1), 4u);
  unsigned int at[2] = {1, 2};
  ASSERT_EQ(w.setVal(at, 42), 0);
  int e = 0;
  ASSERT_EQ(w.getVal(at, e), 0);
  EXPECT_EQ(e, 42);
  unsigned int outside[2] = {3, 0};
  EXPECT_EQ(w.getVal(outside, e), adtOUT_OF_BOUNDS);
  // A 2 x 2 slab at (1, 2): rows 1 and 2, columns 2 and 3.
  unsigned int start[2] = {1, 2}, count[2] = {2, 2};
  int slab[4] = {1, 2, 3, 4};
  ASSERT_EQ(w.writeHyperslab(start, count, slab, nullptr), 0);
  unsigned int all[2] = {0, 0}, whole[2] = {3, 4};
  int cells[12] = {};
  ASSERT_EQ(w.readHyperslab(all, whole, cells, nullptr), 0);
  EXPECT_EQ(std::vector<int>(cells, cells + 12),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4}));
  double avg = 0;
  ASSERT_EQ(w.average(avg), 0);
  EXPECT_DOUBLE_EQ(avg, 10.0 / 12);
}

// The factory gives ARRAYINT4 the unsigned-char wrapper: its virtual
// operations follow the value, its typed access refuses the other type.
TEST_F(ArrayWrappers, TheTypedAccessNeverReadsAnotherElementType) {
  NArrayAdt<int> value;
  const uint32_t sizes[2] = {2, 2};
  ASSERT_EQ(value.createArray(2, sizes, stores), 0);
  unsigned int at[2] = {1, 1};
  ASSERT_EQ(value.setVal(at, 0x01020304, stores), 0);
  ClientNArrayAdt<unsigned char> w;
  w.setAdtPtr(&value);
  EXPECT_EQ(w.rank(), 2u);
  EXPECT_EQ(w.dimSz(0), 2u);
  unsigned char e = 9;
  EXPECT_EQ(w.getVal(at, e), adtARG_MISMATCH);
  EXPECT_EQ(e, 9);
  EXPECT_EQ(w.setVal(at, 5), adtARG_MISMATCH);
  int kept = 0;
  ASSERT_EQ(value.getVal(at, kept), 0);
  EXPECT_EQ(kept, 0x01020304);
  // A one-dimensional wrapper over an array that is not one-dimensional.
  ClientOneDArrayAdt<int> one;
  one.setAdtPtr(&value);
  int buf[2];
  EXPECT_EQ(one.readSubArray(0, 2, buf, 1), adtARG_MISMATCH);
}

TEST_F(ArrayWrappers, ARasterTellsItsCellsAndRoundTripsThem) {
  Raster8bAdt value;
  ASSERT_EQ(readText(value, rasterText(5, 10, "<0 0,100 20>")), 0);
  ClientRasterArrAdt<unsigned char> w;
  w.setAdtPtr(&value);
  EXPECT_EQ(w.rank(), 2u);
  EXPECT_EQ(w.x_cells(), 5u);
  EXPECT_EQ(w.y_cells(), 10u);
  EXPECT_EQ(w.xCellLen(), 20u);
  EXPECT_EQ(w.yCellLen(), 2u);
  unsigned int at[2] = {3, 4};  // row 3, column 4
  unsigned char e = 0;
  ASSERT_EQ(w.getVal(at, e), 0);
  EXPECT_EQ(e, 19);
  ASSERT_EQ(w.setVal(at, 200), 0);
  ASSERT_EQ(w.getVal(at, e), 0);
  EXPECT_EQ(e, 200);
  ClientRealAdt mean;
  ASSERT_EQ(w.average(mean), 0);
  EXPECT_DOUBLE_EQ(mean.getRealVal(), (49.0 * 50 / 2 - 19 + 200) / 50);
  // Half the resolution: each cell the mean of a 2 x 2 block.
  ClientInt4Adt factor(2);
  ClientRasterArrAdt<unsigned char> low;
  ASSERT_EQ(w.lower_res(&factor, low), 0);
  EXPECT_EQ(low.y_cells(), 5u);
  EXPECT_GE(low.x_cells(), 2u);
  unsigned int first[2] = {0, 0};
  ASSERT_EQ(low.getVal(first, e), 0);
  EXPECT_EQ(e, (0 + 1 + 5 + 6) / 4);
  // A 24-bit raster answers through its own value, as the others do.
  Raster24bAdt colour;
  ASSERT_EQ(readText(colour, "<1 2;<a, b, c, d, e, f>0 0;1 2>", &AsciiStream::tarv_loadfiles), 0);
  ClientRaster24bAdt c;
  c.setAdtPtr(&colour);
  EXPECT_EQ(c.rank(), colour.rank());
  EXPECT_EQ(c.dimSz(0), colour.dimSz(0));
  EXPECT_EQ(c.y_cells(), 2u);
}

TEST_F(ArrayWrappers, ABlobHasThreeDescriptionsAndNoOther) {
  ClientBlobAdt blob;
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(blob.getDescVal(i), "") << i;
  ClientDicom3Adt dicom;
  EXPECT_STREQ(dicom.getDescVal(2), "");
  EXPECT_DEATH(blob.getDescVal(3), "KEL checking failed in");
  EXPECT_DEATH(blob.getDescVal(-1), "KEL checking failed in");
}

TEST_F(ArrayWrappers, TextQueriesLandInTheValuesTheirWrappersHold) {
  TextAdt value;
  ASSERT_EQ(loadFile(value, "t.txt", "The connections, connected AND Connecting!"), 0);
  ClientTextAdt w;
  w.setAdtPtr(&value);
  ClientStringAdt word("connect"), other("zebra");
  ClientBoolAdt found;
  ASSERT_EQ(w.contains_word(word, found), 0);
  EXPECT_TRUE(found.isTrue());
  ASSERT_EQ(w.contains_word(other, found), 0);
  EXPECT_FALSE(found.isTrue());
  // The count goes into a value the wrapper borrows, as a cache's value.
  Int4Adt cached(0);
  ClientInt4Adt count;
  count.setAdtPtr(&cached);
  ASSERT_EQ(w.contains_nr(word, count), 0);
  EXPECT_EQ(cached.getIntVal(), 3);
  ClientStringAdt query("connect");
  ASSERT_EQ(w.contains_query(query, found), 0);
  EXPECT_TRUE(found.isTrue());
  // A wrapper of another type is no text.
  ClientClobAdt clob;
  ClientTextAdt empty;
  empty.setAdtPtr(clob.adtPtr());
  EXPECT_EQ(empty.contains_word(word, found), adtARG_MISMATCH);
}

TEST_F(ArrayWrappers, ChunkedLargeObjectsRoundTripThroughTheirRecords) {
  std::string bytes(50000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  ClobAdt clob;
  ASSERT_EQ(loadFile(clob, "c.txt", bytes), 0);
  BlobAdt blob;
  ASSERT_EQ(loadBlob(blob, bytes), 0);
  ClientClobAdt cw;
  cw.setAdtPtr(&clob);
  ClientBlobAdt bw;
  bw.setAdtPtr(&blob);
  for (ClientOneDArrayAdt<char>* w :
       {static_cast<ClientOneDArrayAdt<char>*>(&cw), static_cast<ClientOneDArrayAdt<char>*>(&bw)}) {
    EXPECT_EQ(w->dim(), 50000u);
    std::string part(300, '\0');
    ASSERT_EQ(w->readSubArray(20000, 300, part.data(), 1), 0);
    EXPECT_EQ(part, bytes.substr(20000, 300));
    std::string fresh(300, 'Z');
    ASSERT_EQ(w->writeSubArray(40000, 300, fresh.data(), 1), 0);
    std::string back(300, '\0');
    ASSERT_EQ(w->readSubArray(40000, 300, back.data(), 1), 0);
    EXPECT_EQ(back, fresh);
    char c = 0;
    ASSERT_EQ(w->setVal(49999, '!'), 0);
    ASSERT_EQ(w->getVal(49999, c), 0);
    EXPECT_EQ(c, '!');
  }
}

TEST_F(ArrayWrappers, AVideoTellsItsSizesAndReadsNothingAtItsEnd) {
  ClientVideoAdt video;
  unsigned long data = 9, stat = 9;
  video.get_sizes(data, stat);
  EXPECT_EQ(data, video.get_data_size());
  EXPECT_EQ(stat, video.get_stat_size());
  EXPECT_EQ(data, 0u);
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(video.mpg_read(static_cast<int>(data), 4, buf), 0);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(video.mpg_read(-1, 4, buf), -1);
  ClientBlobAdt notVideo;
  ClientVideoAdt w;
  w.setAdtPtr(notVideo.adtPtr());
  EXPECT_EQ(w.mpg_read(0, 4, buf), -1);
}

}  // namespace
