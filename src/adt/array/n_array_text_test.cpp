// The array text form: the forms of the examples in the string and the
// load-file scheme, inline and through data files beneath the data root,
// blanks, the local limit, arrays without data, the element types, and the
// refusals (sizes, inline data of a large array, names outside the root,
// values that have no text).
#include <gtest/gtest.h>

#include <string>

#include "array_fixture.h"
#include "one_d_array_adt.h"

namespace {

const AsciiStream::DelimiterScheme* const kString = &AsciiStream::tarv_string;
const AsciiStream::DelimiterScheme* const kLoad = &AsciiStream::tarv_loadfiles;

std::string ints(int from, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(from + i);
  return s;
}

TEST_F(ArrayTest, TheExampleFormsInBothSchemes) {
  struct {
    const AsciiStream::DelimiterScheme* scheme;
    const char* file;  // the data file asked for, or none
    const char* text;
  } cases[] = {
      {kString, nullptr, "<2, 3>;<1, 2, 3, 4, 5, 6>"},
      {kLoad, nullptr, "<<2, 3>;<1, 2, 3, 4, 5, 6>>"},
      {kString, "a.dat", "<2, 3>;\"a.dat\""},
      {kLoad, "b.dat", "<<2, 3>;\"b.dat\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Int4ArrayAdt v;
    ASSERT_EQ(readText(v, "<2, 3>;<1, 2, 3, 4, 5, 6>"), 0);
    int rc = -1;
    EXPECT_EQ(writeText(v, c.scheme, c.file, &rc), c.text);
    EXPECT_EQ(rc, 0);
    if (c.file != nullptr) {
      EXPECT_EQ(get(root + "/" + c.file),
                std::string("\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\5\0\0\0\6", 24));
    }
    // Read back: the same value, from the text or from its file.
    Int4ArrayAdt back;
    ASSERT_EQ(readText(back, c.text, c.scheme), 0);
    EXPECT_TRUE(back.islocal());
    EXPECT_EQ(writeText(back), "<2, 3>;<1, 2, 3, 4, 5, 6>");
  }
}

TEST_F(ArrayTest, BlanksAndLineBreaksBetweenTokens) {
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, " < \n2 ,\t3 > \n ; < 1 ,2, \n 3,4 , 5 ,6 \n> "), 0);
  EXPECT_EQ(writeText(v), "<2, 3>;<1, 2, 3, 4, 5, 6>");
  ASSERT_EQ(readText(v, "<<2,3>;\n<1,2,3,4,5,6>\n>", kLoad), 0);
  EXPECT_EQ(writeText(v, kLoad), "<<2, 3>;<1, 2, 3, 4, 5, 6>>");
}

TEST_F(ArrayTest, RankOneEmptyAndLocalLimit) {
  struct {
    const char* text;
    int rc;
    const char* back;  // null: the text itself
  } cases[] = {
      {"<5>;<1, 2, 3, 4, 5>", 0, nullptr},
      {"<0>;<>", 0, nullptr},
      {"<0>;<  >", 0, "<0>;<>"},
      {"<2, 0>;<>", adtINVALID_DIMS, nullptr},
      {"<0, 2>;<>", adtINVALID_DIMS, nullptr},
      {"<3>;<1, 2>", adtINPUT_DATA_CORRUPT, nullptr},
      {"<3>;<1, 2, 3, 4>", adtINPUT_DATA_CORRUPT, nullptr},
      {"<3>;<1, 2, x>", adtBAD_INTEGER, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Int4ArrayAdt v;
    EXPECT_EQ(readText(v, c.text), c.rc);
    if (c.rc == 0) {
      EXPECT_TRUE(v.islocal());
      EXPECT_EQ(writeText(v), c.back != nullptr ? c.back : c.text);
    }
  }
  // 266 ints (1064 bytes) are local; 267 are not, so they cannot be inline.
  Int4ArrayAdt v;
  const std::string t266 = "<266>;<" + ints(1, 266) + ">";
  ASSERT_EQ(readText(v, t266), 0);
  EXPECT_TRUE(v.islocal());
  EXPECT_EQ(v.localData()[265], 266);
  EXPECT_EQ(writeText(v), t266);
  std::string pending;
  EXPECT_EQ(readText(v, "<267>;<" + ints(1, 267) + ">", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "External data can not be specified in inline format");
  // The limit is in bytes: 1064 characters are local, 533 shorts are not.
  UInt1ArrayAdt c;
  ASSERT_EQ(readText(c, "<1064>;<>"), 0);
  EXPECT_TRUE(c.islocal());
  ASSERT_EQ(readText(c, "<1065>;<>"), 0);
  EXPECT_TRUE(c.isExternal());
  UInt2ArrayAdt s;
  ASSERT_EQ(readText(s, "<532>;<>"), 0);
  EXPECT_TRUE(s.islocal());
  ASSERT_EQ(readText(s, "<533>;<>"), 0);
  EXPECT_TRUE(s.isExternal());
}

TEST_F(ArrayTest, LargeArraysNameTheirDataOrHaveNone) {
  Int4ArrayAdt v;
  std::string pending;
  EXPECT_EQ(readText(v, "<300, 300>;<1, 2>", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "External data can not be specified in inline format");
  EXPECT_EQ(readText(v, "<300, 300>;7", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "External data can not be specified in inline format");

  ASSERT_EQ(readText(v, "<300, 300>;< \n >"), 0);
  EXPECT_TRUE(v.isExternal());
  EXPECT_STREQ(v.dataFileName(), "NO_DATA");
  EXPECT_EQ(writeText(v), "<300, 300>;\"NO_DATA\"");

  // The name is kept for the second load phase; the file is not read now,
  // and the writer's own name is not used.
  ASSERT_EQ(readText(v, "<<300, 300>;\"grid.dat\">", kLoad), 0);
  EXPECT_TRUE(v.isExternal());
  EXPECT_STREQ(v.dataFileName(), "grid.dat");
  EXPECT_EQ(writeText(v, kString, "other.dat"), "<300, 300>;\"grid.dat\"");
  EXPECT_FALSE(std::filesystem::exists(root + "/other.dat"));

  // A name of 255 characters fits; 256 do not.
  const std::string n255(255, 'f');
  ASSERT_EQ(readText(v, "<300, 300>;\"" + n255 + "\""), 0);
  EXPECT_EQ(v.dataFileName(), n255);
  EXPECT_EQ(readText(v, "<300, 300>;\"" + n255 + "g\"", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "Chunk too long");
}

TEST_F(ArrayTest, ElementTypes) {
  UInt1ArrayAdt c;
  ASSERT_EQ(readText(c, "<2>;< a ,\nb >"), 0);
  EXPECT_EQ(c.localData()[0], 'a');
  EXPECT_EQ(writeText(c), "<2>;<a, b>");
  std::string pending;
  EXPECT_EQ(readText(c, "<2>;<a, ", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "Unexpected End-of-file");

  UInt2ArrayAdt s;
  EXPECT_EQ(readText(s, "<2>;<1, 2>", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "Reading unsigned integers not implemented");
  ASSERT_EQ(readText(s, "<2>;<>"), 0);
  int rc = 0;
  writeText(s, kString, nullptr, &rc);
  EXPECT_EQ(rc, adtINPUT_DATA_CORRUPT);
  // Through a data file they go both ways, big-endian.
  put("s.dat", std::string("\x12\x34\xFF\xFE", 4));
  ASSERT_EQ(readText(s, "<2>;\"s.dat\""), 0);
  EXPECT_EQ(s.localData()[0], 0x1234);
  EXPECT_EQ(s.localData()[1], 0xFFFE);
  EXPECT_EQ(writeText(s, kString, "t.dat", &rc), "<2>;\"t.dat\"");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(get(root + "/t.dat"), std::string("\x12\x34\xFF\xFE", 4));
}

// A byte element the list's reader would pass over (white space), take for
// the end of a text (a zero byte), for the empty list (a first ">") or for an
// escape (a backslash) is written as a backslash and three octal digits;
// every byte array's text reads back. A backslash before anything but an
// octal digit is the element itself, as texts have always had it.
TEST_F(ArrayTest, EveryByteOfACharacterArrayReadsBack) {
  UInt1ArrayAdt all;
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  put("all.dat", bytes);
  ASSERT_EQ(readText(all, "<256>;\"all.dat\""), 0);
  ASSERT_TRUE(all.islocal());
  for (const auto* scheme : {kString, &AsciiStream::tarv_loadfiles}) {
    const std::string text = writeText(all, scheme);
    UInt1ArrayAdt back;
    ASSERT_EQ(readText(back, text, scheme), 0) << text;
    EXPECT_EQ(stored(back), stored(all));
  }
  CharOneDArray chars;
  ASSERT_EQ(readText(chars, "5;<\\040, \\0, >, \\, \\134>"), 0);
  EXPECT_EQ(std::string(chars.localData(), 5), std::string(" \0>\\\\", 5));
  EXPECT_EQ(writeText(chars), "5;<\\040, \\000, \\076, \\134, \\134>");
  std::string pending;
  EXPECT_EQ(readText(chars, "1;<\\400>", kString, &pending), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(pending, "Escaped byte 256 beyond 255");
}

TEST_F(ArrayTest, AnEmptyListNeverShowsTheValueReadBefore) {
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<3>;<7, 8, 9>"), 0);
  ASSERT_EQ(readText(v, "<3>;<>"), 0);
  EXPECT_EQ(writeText(v), "<3>;<0, 0, 0>");
}

TEST_F(ArrayTest, SizesThatDoNotFitAreRefused) {
  struct {
    const char* text;
    int rc;
  } cases[] = {
      {"<1, 2, 3, 4, 5, 6>;<>", adtINVALID_DIMS},
      {"<1, 1, 1, 1, 1, 1, 1, 1, 1, 1>;<>", adtINVALID_DIMS},
      {"<-1>;<>", adtINVALID_DIMS},
      {"<4, -2>;<>", adtINVALID_DIMS},
      {"<4294967296>;<>", adtBAD_INTEGER},
      // 2^32 elements: a 32-bit count would make it a local array of 0 bytes.
      {"<65536, 65536>;<>", adtINVALID_DIMS},
      {"<65536, 65536, 1, 1, 1>;<>", adtINVALID_DIMS},
      {"<65536, 65537>;\"x\"", adtINVALID_DIMS},
      // 2^64 elements: a 64-bit count would make it a local array of 0 bytes.
      {"<65536, 65536, 65536, 65536>;<>", adtINVALID_DIMS},
      {"<65536, 65536, 65536, 65536>;\"x\"", adtINVALID_DIMS},
      {"<65535, 65537>;\"x\"", 0},
      {"<>;<>", adtBAD_INTEGER},
      {"<2 3>;<>", adtINPUT_DATA_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UInt1ArrayAdt v;
    EXPECT_EQ(readText(v, c.text), c.rc);
    EXPECT_LE(v.rank(), 5u);
  }
  // In bytes too: 2^30 ints are 2^32 bytes.
  Int4ArrayAdt v;
  EXPECT_EQ(readText(v, "<65536, 16384>;<>"), adtINVALID_DIMS);
  ASSERT_EQ(readText(v, "<65536, 16383>;<>"), 0);
  EXPECT_TRUE(v.isExternal());
}

TEST_F(ArrayTest, DataFilesResolveBeneathTheDataRoot) {
  put("in.dat", std::string("\0\0\0\5\0\0\0\6", 8));
  std::filesystem::create_directory(root + "/sub");
  put("sub/in.dat", std::string("\0\0\0\7\0\0\0\10", 8));
  std::ofstream(base + "/outside.dat", std::ios::binary) << std::string(8, '\1');
  Int4ArrayAdt v;
  ASSERT_EQ(readText(v, "<2>;\"in.dat\""), 0);
  EXPECT_EQ(writeText(v), "<2>;<5, 6>");
  ASSERT_EQ(readText(v, "<<2>;\"sub/in.dat\">", kLoad), 0);
  EXPECT_EQ(writeText(v), "<2>;<7, 8>");
  // Out of the root, by any path: nothing is read.
  for (const std::string& name :
       {std::string("../outside.dat"), base + "/outside.dat", std::string("sub/../../outside.dat"),
        std::string("missing.dat")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(readText(v, "<2>;\"" + name + "\""), adtFILE_OPEN_FAILURE);
  }
  std::filesystem::create_symlink(base + "/outside.dat", root + "/link.dat");
  EXPECT_EQ(readText(v, "<2>;\"link.dat\""), adtFILE_OPEN_FAILURE);
  // Writing goes beneath the root as well.
  ASSERT_EQ(readText(v, "<2>;<1, 2>"), 0);
  int rc = 0;
  writeText(v, kString, "../escape.dat", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(std::filesystem::exists(base + "/escape.dat"));
  // A file shorter than the elements fails the read.
  put("short.dat", std::string("\0\0\0\5\0\0", 6));
  EXPECT_NE(readText(v, "<2>;\"short.dat\""), 0);
}

// Reaches the protected shape to make the states no reader produces.
class ShapeProbe : public Int4ArrayAdt {
 public:
  void setRank(uint32_t r) { arrRank = r; }
};

TEST_F(ArrayTest, ValuesWithoutATextAreRefused) {
  // Chunked data has no inline form.
  Int4ArrayAdt chunked;
  chunked.setAccessPtr(&access);
  ASSERT_EQ(load(chunked, chunkedRecord<int>({1000, 1000})), 0);
  int rc = 0;
  em.Reset();
  EXPECT_EQ(writeText(chunked, kString, nullptr, &rc), "");
  EXPECT_EQ(rc, adtNOT_IMPLEMENTED);
  EXPECT_EQ(em.GetInternalErrorCode(), adtNOT_IMPLEMENTED);
  // A value without a rank.
  ShapeProbe p;
  p.setRank(0);
  EXPECT_EQ(writeText(p, kString, nullptr, &rc), "");
  EXPECT_EQ(rc, adtINVALID_CALL);
  // A shape without elements.
  Int4ArrayAdt shape;
  StringArray dims;
  dims << "4";
  ASSERT_EQ(shape.setParams(dims), 0);
  writeText(shape, kString, nullptr, &rc);
  EXPECT_EQ(rc, adtINVALID_CALL);
}

TEST_F(ArrayTest, TheStreamIsLeftAsItWas) {
  for (const char* text : {"<2>;<1, 2>", "<2, 0>;<>", "<300, 300>;<1>", "<2>;<1,"}) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    AsciiReader r(in);
    Int4ArrayAdt v;
    v.adtAsciiToMem(r);
    EXPECT_EQ(r.level(), 0);
    EXPECT_EQ(r.delimiter_scheme(), kString);
    EXPECT_EQ(r.error_suffix(), nullptr);
    r.clear_error();
  }
  Int4ArrayAdt v;
  int size = 41;
  EXPECT_EQ(v.estAsciiSize(size), 0);
  EXPECT_EQ(size, 41);
}

TEST_F(ArrayTest, WorkersWithoutDimensionsReadAndWriteTheDataPart) {
  // A type built on the arrays sets the shape itself and reads only the data.
  ShapeProbe v;
  StringArray dims;
  dims << "2"
       << "2";
  ASSERT_EQ(v.setParams(dims), 0);
  std::istringstream in("<<1, 2, 3, 4>>");
  AsciiReader r(in);
  r.set_delimiter_scheme(kLoad);
  r.increment_nesting_level();
  ASSERT_EQ(r.read_open_list_delimiter(), 0);
  ASSERT_EQ(v.intAdtAsciiToMem(r, false), 0);
  ASSERT_EQ(r.read_close_list_delimiter(), 0);
  std::ostringstream out;
  {
    AsciiWriter w;
    w.attach(out, kLoad);
    w.increment_nesting_level();
    ASSERT_EQ(v.intAdtMemToAscii(w, false, nullptr), 0);
  }
  EXPECT_EQ(out.str(), "<1, 2, 3, 4>");
}

}  // namespace
