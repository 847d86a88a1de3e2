// BLOB: the tuple form with its three descriptions (sizes, padding, hostile
// records), the text form inline and through data files, the second load
// phase, equality of the bytes alone and the display string.
#include "blob_adt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "func_id.h"
#include "lob_fixture.h"
#include "real_adt.h"

namespace {

using T = AdtInfo;

class Blob : public LobTest {};

void describe(BlobAdt& b, const char* d0, const char* d1, const char* d2) {
  b.desc(0).setStrVal(d0);
  b.desc(1).setStrVal(d1);
  b.desc(2).setStrVal(d2);
}

TEST_F(Blob, EmptyBlobIs24BytesAndDescriptionsArePadded) {
  BlobAdt b;
  EXPECT_EQ(b.myType().baseType(), T::_BlobAdt);
  EXPECT_EQ(b.calculateSize(), 24u);
  Bytes empty = stored(b);
  EXPECT_EQ(empty, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                          0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  struct Case {
    const char* d;
    uint32_t bytes;
  } cases[] = {{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"abcdefgh", 12}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.d);
    describe(b, k.d, "", "");
    EXPECT_EQ(b.calculateSize(), 20u + k.bytes);
    int size = 0;
    EXPECT_EQ(b.estDbSize(size), 0);
    EXPECT_EQ(size, static_cast<int>(20 + k.bytes));
  }
}

TEST_F(Blob, TupleFormRoundTripAndLengthCheck) {
  BlobAdt b;
  ASSERT_EQ(readText(b, "\"image\", \"png\", \"a test\"; 3; <1, 2, 3>"), 0);
  const Bytes form = stored(b);
  ASSERT_EQ(form.size(), b.calculateSize());
  // Descriptions at 0, 8, 12; the array record at 20.
  EXPECT_EQ(std::memcmp(form.data(), "image\0\0\0png\0a test\0\0", 20), 0);
  EXPECT_EQ(Bytes(form.begin() + 20, form.begin() + 29), (Bytes{0, 0, 0, 1, 0, 0, 0, 3, 1}));

  BlobAdt back;
  int len = -1;
  ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(form.data()), len, false), 0);
  EXPECT_EQ(len, static_cast<int>(form.size()));
  EXPECT_STREQ(back.getDescVal(0), "image");
  EXPECT_STREQ(back.getDescVal(2), "a test");
  EXPECT_TRUE(back.equal(b));
  int est = 0;
  EXPECT_EQ(
      back.estSize(reinterpret_cast<const char*>(form.data()), static_cast<int>(form.size()), est),
      0);
  EXPECT_EQ(est, static_cast<int>(form.size()));

  len = static_cast<int>(form.size()) - 1;
  EXPECT_EQ(back.dbToMem(reinterpret_cast<const char*>(form.data()), len, false),
            adtCORRUPT_ADT_DATA);
  EXPECT_EQ(len, static_cast<int>(form.size()) - 1);
  // A swapped sender is refused.
  len = static_cast<int>(form.size());
  EXPECT_EQ(back.deLinearize(1, reinterpret_cast<const char*>(form.data()), len, false),
            adtNOT_IMPLEMENTED);
}

// Damaged tuple forms in buffers of exactly their bytes: the measure reads
// none beyond them (the sanitizers watch) and refuses what it cannot measure.
TEST_F(Blob, MeasuringADamagedFormReadsOnlyItsBytes) {
  BlobAdt b;
  ASSERT_EQ(readText(b, "\"image\", \"png\", \"a test\"; 3; <1, 2, 3>"), 0);
  const Bytes good = stored(b);
  ASSERT_EQ(good.size(), 32u);
  const auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  Bytes external = cut(20);
  append(external, header({300}, 4));
  append(external, {'a', '.', 'd'});
  const struct {
    const char* what;
    Bytes bytes;
    int rc;
  } cases[] = {
      {"a description without its end", {'a', 'b', 'c', 'd'}, adtCORRUPT_ADT_DATA},
      {"the second description without its end", cut(11), adtCORRUPT_ADT_DATA},
      {"the descriptions alone", cut(20), adtCORRUPT_ADT_DATA},
      {"the array record's rank cut short", cut(22), adtCORRUPT_ADT_DATA},
      {"the array record's size cut short", cut(26), adtCORRUPT_ADT_DATA},
      {"an array data file name without its end", external, adtCORRUPT_ADT_DATA},
      {"the whole form", good, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int size = -1;
    EXPECT_EQ(measure(b, k.bytes, size), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(size, 32);
    }
  }
}

TEST_F(Blob, DescriptionsThatDoNotEndInsideTheRecordAreRefused) {
  // No NUL at all, a NUL only past the given length, and descriptions that
  // leave no room for the array record.
  const Bytes noNul(40, 'x');
  Bytes lateNul(40, 'x');
  lateNul[30] = 0;
  const Bytes onlyDescs = {'a', 0, 0, 0, 'b', 0, 0, 0, 'c', 0, 0, 0};
  for (const Bytes* b : {&noNul, static_cast<const Bytes*>(&lateNul), &onlyDescs}) {
    BlobAdt v;
    int len = b == &lateNul ? 20 : static_cast<int>(b->size());
    EXPECT_EQ(v.dbToMem(reinterpret_cast<const char*>(b->data()), len, false), adtCORRUPT_ADT_DATA);
    EXPECT_TRUE(v.islocal());
    EXPECT_EQ(v.dim(), 0u);
  }
}

TEST_F(Blob, TextFormInLoadFilesAndFromDataFiles) {
  BlobAdt b;
  ASSERT_EQ(readText(b, "<\"a\", \"b\", \"c\"; 2; <1, 2>>", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(b.dim(), 2u);
  EXPECT_EQ(writeText(b, &AsciiStream::tarv_loadfiles), "<\"a\", \"b\", \"c\";2;<1, 2>>");

  // 1064 bytes from a file stay in the tuple; 1065 stay a reference until
  // the second phase moves them into chunks.
  put("k.bin", std::string(1064, '\x7f'));
  put("l.bin", std::string(1065, '\x01'));
  BlobAdt k, l;
  ASSERT_EQ(readText(k, "\"x\", \"y\", \"z\"; 1064; \"k.bin\""), 0);
  EXPECT_TRUE(k.islocal());
  ASSERT_EQ(readText(l, "\"x\", \"y\", \"z\"; 1065; \"l.bin\""), 0);
  EXPECT_TRUE(l.isExternal());
  l.setAccessPtr(&access);
  ASSERT_EQ(l.intAdtAsciiToMemII(stores), 0);
  EXPECT_TRUE(l.isChunked());
  char c = 0;
  ASSERT_EQ(l.getVal(1064, c), 0);
  EXPECT_EQ(c, 1);

  // Above 1064: inline bytes are refused, the empty list is a BLOB without
  // data; a data file shorter than the count fails.
  BlobAdt m;
  EXPECT_EQ(readText(m, "\"x\", \"y\", \"z\"; 2000; <1, 2>"), adtINPUT_DATA_CORRUPT);
  ASSERT_EQ(readText(m, "\"x\", \"y\", \"z\"; 2000; <>"), 0);
  EXPECT_TRUE(m.isExternal());
  put("short.bin", "ab");
  EXPECT_NE(readText(m, "\"x\", \"y\", \"z\"; 3; \"short.bin\""), 0);
  // A missing separator.
  EXPECT_NE(readText(m, "\"x\", \"y\" \"z\"; 1; <1>"), 0);
}

TEST_F(Blob, EqualBytesWithDifferentDescriptionsAreEqual) {
  BlobAdt a, b, c;
  ASSERT_EQ(readText(a, "\"one\", \"\", \"\"; 2; <1, 2>"), 0);
  ASSERT_EQ(readText(b, "\"two\", \"x\", \"y\"; 2; <1, 2>"), 0);
  ASSERT_EQ(readText(c, "\"one\", \"\", \"\"; 2; <1, 3>"), 0);
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.equal(c));
}

TEST_F(Blob, DisplayStringAndItsOverflow) {
  // The bytes 1 and 2, from a data file.
  put("b.bin", std::string("\x01\x02", 2));
  BlobAdt b;
  ASSERT_EQ(readText(b, "\"d0\", \"d1\", \"d2\"; 2; \"b.bin\""), 0);
  char text[128];
  ASSERT_EQ(b.memToPGStr(text, sizeof text, false), 0);
  EXPECT_STREQ(text, "d0, d1, d2, (Rank: 1, D1: 2  Values: 1, 2,)");
  ASSERT_EQ(b.memToTVStr(text, sizeof text, nullptr, false), 0);
  EXPECT_STREQ(text, "d0, d1, d2, (Rank: 1, D1: 2  Values: 1, 2,)");
  EXPECT_EQ(b.memToPGStr(text, 4, false), adtPGSTR_BUF_OVERFLOW);
}

TEST_F(Blob, BadDescriptionIndexIsAnErrorAndInternalSizeIsRefused) {
  BlobAdt b;
  EXPECT_EQ(b.getDescVal(3), nullptr);
  EXPECT_EQ(b.getDescVal(-1), nullptr);
  EXPECT_NE(internal().find("no description"), std::string::npos);
  RealAdt size;
  EXPECT_EQ(call(b, T::_internal_size, {}, &size), adtNOT_IMPLEMENTED);
}

TEST_F(Blob, ConstructorReadsTheTextOfAString) {
  StringAdt text("\"a\", \"b\", \"c\"; 1; <9>");
  BlobAdt result;
  UdfInput in;
  baseAdt* args[1] = {&text};
  in.init(nullptr, 1, args, T::_blob_ascii_constructor);
  UdfServices s;
  ASSERT_EQ(tarvAdtInfo.dispatch(in, &result, s), 0);
  EXPECT_STREQ(result.getDescVal(1), "b");
  char c = 0;
  ASSERT_EQ(result.getVal(0, c), 0);
  EXPECT_EQ(c, '9');
}

}  // namespace
