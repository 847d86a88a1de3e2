// Tests of the chunk's text form (by scheme and nesting, each element type,
// short and long lists, bad elements), the element data file (exact, short,
// missing, outside the data root, inline data) and the print for people.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "chunk.h"
#include "text_fixture.h"
#include "w_endian.h"

namespace {

using ChunkText = TextTest;

// A failed init ends only this helper, since ASSERT_EQ returns from the function it stands in; the
// calling test then runs on with the chunk as init left it.
template <typename T>
void shape(NChunk<T>& c, std::initializer_list<uint32_t> dims) {
  const uint32_t corner[5] = {};
  ASSERT_EQ(c.init(static_cast<uint32_t>(dims.size()), corner, dims.begin()), 0);
}

// The chunk's text in a scheme at a nesting level (1: the text of the chunk
// alone; 2: inside another value's text).
template <typename T>
std::string written(NChunk<T>& c, const AsciiStream::DelimiterScheme* scheme, int level, int* rc) {
  // The first loop runs level - 1 times: once for level 2, not at all for level 1. The check after
  // the write expects the same count, so adtMemToAscii has to leave the level as it found it, on
  // failure too.
  std::ostringstream o;
  AsciiWriter w;
  w.attach(o, scheme);
  for (int i = 1; i < level; ++i) w.increment_nesting_level();
  *rc = c.adtMemToAscii(w);
  EXPECT_EQ(w.level(), level - 1);
  for (int i = 1; i < level; ++i) w.decrement_nesting_level();
  // A refused write also comes through here; its code is already in rc, and the text written
  // before the failure is still returned.
  w.clear_error();
  w.close();
  return o.str();
}

// Reads text nested at level 2 of the string scheme, as an array's text
// hands it over.
template <typename T>
int readNested(NChunk<T>& c, const char* text) {
  AsciiReader r(text);
  r.increment_nesting_level();
  const int rc = c.adtAsciiToMem(r);
  EXPECT_EQ(r.level(), 1);  // left as entered, failure or not
  // The caller gets the code but not the error text, so a test that looks at the text has to drive
  // a reader of its own.
  r.clear_error();
  return rc;
}

TEST_F(ChunkText, IntElementsByScheme) {
  NChunk<int> c;
  // The text is one flat list in storage order and says nothing of the shape, so a chunk that
  // reads it back must be given the same dimensions first.
  shape(c, {2, 2});
  const int v[] = {1, -2, 3, 4};
  std::copy(v, v + 4, c.locData());
  int rc = -1;
  EXPECT_EQ(written(c, &AsciiStream::tarv_string, 2, &rc), "<1, -2, 3, 4>");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(written(c, &AsciiStream::tarv_loadfiles, 1, &rc), "<1, -2, 3, 4>");
  // At level 1 the string scheme leaves the delimiters out, whereas the load-file scheme just
  // above writes them at that same level.
  EXPECT_EQ(written(c, &AsciiStream::tarv_string, 1, &rc), "1, -2, 3, 4");
  NChunk<int> d;
  shape(d, {2, 2});
  ASSERT_EQ(readNested(d, "<1, -2, 3, 4>"), 0);
  EXPECT_TRUE(c.equal(d));
  // Elements filled from text do not mark the chunk dirty.
  EXPECT_EQ(d.dirty(), 0);
  NChunk<int> one;
  shape(one, {1});
  one.locData()[0] = 42;
  EXPECT_EQ(written(one, &AsciiStream::tarv_string, 2, &rc), "<42>");
}

TEST_F(ChunkText, CharElementsAreRawCharacters) {
  NChunk<char> c;
  shape(c, {2});
  c.locData()[0] = 'x';
  c.locData()[1] = 'y';
  int rc = -1;
  EXPECT_EQ(written(c, &AsciiStream::tarv_string, 2, &rc), "<x, y>");
  // Blanks around an element are skipped on reading, and text written from char elements reads
  // equally into unsigned char ones.
  for (const char* text : {"<x, y>", "< x ,   y >", "<x,y>"}) {
    NChunk<unsigned char> d;
    shape(d, {2});
    ASSERT_EQ(readNested(d, text), 0) << text;
    EXPECT_EQ(d.locData()[0], 'x');
    EXPECT_EQ(d.locData()[1], 'y');
  }
}

TEST_F(ChunkText, ListsOfTheWrongLengthOrWithBadElementsAreRefused) {
  struct Case {
    const char* text;
    int rc;
  };
  // The number of elements comes from the chunk, here three, and not from the text: the reader
  // wants two separators and then the closing delimiter. 99999999999 is a well-formed number but
  // too large for a 32-bit int.
  const Case ints[] = {
      {"<1, 2>", adtINPUT_DATA_CORRUPT},        // a separator expected, ">" found
      {"<1, 2, 3, 4>", adtINPUT_DATA_CORRUPT},  // ">" expected, "," found
      {"<1, x, 3>", adtBAD_INTEGER},
      {"<1, 99999999999, 3>", adtBAD_INTEGER},
      {"<1, ", adtEND_OF_FILE},
      {"1, 2, 3>", adtINPUT_DATA_CORRUPT},  // no opening delimiter
  };
  for (const Case& k : ints) {
    NChunk<int> c;
    shape(c, {3});
    EXPECT_EQ(readNested(c, k.text), k.rc) << k.text;
  }
  NChunk<char> c;
  shape(c, {2});
  // Text that ends early gives a different code for characters than for the ints above, which
  // report adtEND_OF_FILE.
  EXPECT_EQ(readNested(c, "<x, "), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(c.locData()[0], 'x');  // read before the failure: stays
}

TEST_F(ChunkText, AnEmptyListLeavesTheElements) {
  NChunk<int> c;
  shape(c, {3});
  c.fill(9);
  // A list closed straight after its opening is accepted whatever the chunk's element count, and
  // nothing is stored: the three 9s stay.
  EXPECT_EQ(readNested(c, "<>"), 0);
  EXPECT_EQ(readNested(c, "<  >"), 0);
  EXPECT_EQ(c.locData()[2], 9);
  NChunk<unsigned short> u;
  shape(u, {2});
  // Accepted even for an element type whose values cannot be read from text, as no element is
  // reached.
  EXPECT_EQ(readNested(u, "<>"), 0);
  NChunk<int> none;
  shape(none, {0});
  EXPECT_EQ(readNested(none, "<>"), 0);
}

TEST_F(ChunkText, UnsignedShortElementsHaveNoText) {
  NChunk<unsigned short> c;
  shape(c, {2});
  int rc = 0;
  // The opening delimiter goes out before the first element is refused, so it remains in the
  // output.
  EXPECT_EQ(written(c, &AsciiStream::tarv_string, 2, &rc), "<");
  EXPECT_EQ(rc, adtINPUT_DATA_CORRUPT);
  // Read without readNested, which would clear the error before its text could be checked.
  AsciiReader r("<1, 2>");
  r.increment_nesting_level();
  EXPECT_EQ(c.adtAsciiToMem(r), adtINPUT_DATA_CORRUPT);
  EXPECT_NE(r.error().Text().find("Reading unsigned integers not implemented"), std::string::npos);
  r.clear_error();
}

TEST_F(ChunkText, DataFileHoldsBigEndianElements) {
  std::string bytes(12, '\0');
  w_be::store32(bytes.data(), 7);
  // 0xFFFFFFFE is -2 as a 32-bit two's complement int.
  w_be::store32(bytes.data() + 4, 0xFFFFFFFE);
  w_be::store32(bytes.data() + 8, 0x01020304);
  put("exact.bin", bytes);
  put("short.bin", bytes.substr(0, 10));
  // 14 bytes for a chunk that needs 12: the two left over are ignored.
  put("long.bin", bytes + "zz");
  NChunk<int> c;
  shape(c, {3});
  ASSERT_EQ(c.adtAsciiToMem("exact.bin"), 0);
  EXPECT_EQ(c.locData()[0], 7);
  EXPECT_EQ(c.locData()[1], -2);
  EXPECT_EQ(c.locData()[2], 0x01020304);
  EXPECT_EQ(c.dirty(), 0);
  NChunk<int> l;
  shape(l, {3});
  EXPECT_EQ(l.adtAsciiToMem("long.bin"), 0);
  EXPECT_EQ(l.locData()[2], 0x01020304);
  NChunk<unsigned short> u;
  shape(u, {2});
  ASSERT_EQ(u.adtAsciiToMem("exact.bin"), 0);
  // The first four bytes, 00 00 00 07, are two big-endian shorts here: 0, then 7.
  EXPECT_EQ(u.locData()[1], 7);

  NChunk<int> s;
  shape(s, {3});
  // Ten bytes hold two whole ints and half of the third.
  EXPECT_EQ(s.adtAsciiToMem("short.bin"), adtEND_OF_FILE);
  EXPECT_EQ(s.locData()[1], -2);  // the whole elements that arrived
  EXPECT_EQ(s.adtAsciiToMem("missing.bin"), adtFILE_OPEN_FAILURE);
  // The file is created first, so the two refusals below come from where it lies and not from its
  // absence.
  put("../outside.bin", bytes);
  EXPECT_EQ(s.adtAsciiToMem("../outside.bin"), adtFILE_OPEN_FAILURE);
  EXPECT_EQ(s.adtAsciiToMem((base + "/outside.bin").c_str()), adtFILE_OPEN_FAILURE);
}

TEST_F(ChunkText, InlineDataIsRefusedWithAWarning) {
  NChunk<int> c;
  shape(c, {1});
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.adtAsciiToMem("#INLINEDATA:1 2 3"), adtNOT_IMPLEMENTED);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: INLINEDATA still being used !!!\n");
}

const char kHeader[] =
    "\n\nPRINTING CHUNK: c\nNumber of Dims:  2\nCorner Point:    0 , 3\n"
    "Dimension Sizes: 2 , 3\n\nData: \n";

TEST_F(ChunkText, PrintShowsHeaderAndRows) {
  NChunk<int> c;
  const uint32_t corner[] = {0, 3}, dims[] = {2, 3};
  ASSERT_EQ(c.init(2, corner, dims), 0);
  for (int i = 0; i < 6; ++i) c.locData()[i] = i + 1;
  testing::internal::CaptureStdout();
  c.print("c", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kHeader) + "   0 ||      1     2     3\n   1 ||      4     5     6\n");
  // Steps per dimension: each row, but every second column, which leaves 1, 3 and 4, 6.
  uint32_t steps[] = {1, 2};
  testing::internal::CaptureStdout();
  c.print("c", steps);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kHeader) + "   0 ||      1     3\n   1 ||      4     6\n");
  // Steps are brought into the range from 1 to the dimension's size, and the result is written
  // back into the caller's array: 5 becomes 2, 0 becomes 1. A row step of 2 over two rows prints
  // row 0 alone.
  uint32_t clamped[] = {5, 0};
  testing::internal::CaptureStdout();
  c.print("c", clamped);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(kHeader) + "   0 ||      1     2     3\n");
  EXPECT_EQ(clamped[0], 2u);
  EXPECT_EQ(clamped[1], 1u);
  testing::internal::CaptureStdout();
  c.print(nullptr, nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("PRINTING CHUNK: NoName\n"),
            std::string::npos);
}

TEST_F(ChunkText, Print2ShowsOneSlice) {
  NChunk<char> c;
  const uint32_t corner[] = {0, 0, 0}, dims[] = {2, 2, 3};
  ASSERT_EQ(c.init(3, corner, dims), 0);
  for (int i = 0; i < 12; ++i) c.locData()[i] = static_cast<char>('a' + i);
  const uint32_t indices[] = {77, 1, 77};  // only entry 1 is read
  testing::internal::CaptureStdout();
  // Dimensions 0 and 2 vary while dimension 1 is held at 1. Element (i, 1, k) lies at offset 6 * i
  // + 3 + k, so row 0 is offsets 3 to 5 (d, e, f) and row 1 is 9 to 11 (j, k, l).
  c.print2("s", 0, 2, 1, 1, indices);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\nPRINTING CHUNK: s\nNumber of Dims:  3\nCorner Point:    0 , 0 , 0\n"
            "Dimension Sizes: 2 , 2 , 3\n\nData: \n"
            "Printing values for the following indices:  var  1  var  \nData: \n"
            "    d    e    f\n    j    k    l\n");
}

}  // namespace
