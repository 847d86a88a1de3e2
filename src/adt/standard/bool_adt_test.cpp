// Tests of BOOL: its words, text and display forms, stored form, keys and
// indexability, and the MIN and MAX steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standard_fixture.h"

namespace {

using T = AdtInfo;

// Runs each word through the text reader and checks the return code, the value left behind and the
// report.
TEST_F(StandardTest, BoolWords) {
  struct Word {
    const AsciiStream::DelimiterScheme* scheme;
    const char* input;
    int rc;
    int value;  // 7 when unchanged
    // Searched for as a substring, so the empty text of the good rows matches any report.
    const char* report;
  };
  // "1" is refused although it is the display string of true. "truest" fails with a different code
  // from the other bad words, as too long rather than unrecognized.
  const Word kWords[] = {
      {&AsciiStream::tarv_string, "TRUE", 0, 1, ""},
      {&AsciiStream::tarv_string, "True", 0, 1, ""},
      {&AsciiStream::tarv_string, " true", 0, 1, ""},
      {&AsciiStream::tarv_string, "FALSE", 0, 0, ""},
      {&AsciiStream::tarv_loadfiles, "\"false\"", 0, 0, ""},
      {&AsciiStream::tarv_string, "yes", adtBAD_BOOLEAN, 7, "unrecognized string yes"},
      {&AsciiStream::tarv_string, "1", adtBAD_BOOLEAN, 7, "unrecognized string 1"},
      {&AsciiStream::tarv_string, "t", adtBAD_BOOLEAN, 7, "unrecognized string t"},
      {&AsciiStream::tarv_string, "truest", adtINPUT_DATA_CORRUPT, 7, "Chunk too long"},
  };
  for (const Word& w : kWords) {
    SCOPED_TRACE(w.input);
    em.Reset();
    BoolAdt v;
    // 7 is neither truth value, so a failed read that stored anything would show. It goes in
    // through setInt because set() could only store 0 or 1.
    setInt(v, 7);
    {
      AsciiReader r(w.input);
      r.set_delimiter_scheme(w.scheme);
      EXPECT_EQ(v.adtAsciiToMem(r), w.rc);
      // The level must be back at 0 after refused words too.
      EXPECT_EQ(r.level(), 0);
    }
    EXPECT_EQ(v.getIntVal(), w.value);
    EXPECT_NE(internal().find(w.report), std::string::npos) << internal();
  }
}

TEST_F(StandardTest, BoolForms) {
  BoolAdt t(true), f(false);
  EXPECT_EQ(written(t), "true");
  EXPECT_EQ(written(f), "false");
  std::ostringstream load;
  {
    // The writer's block ends before the stream's text is compared.
    AsciiWriter w(load);
    w.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    ASSERT_EQ(t.adtMemToAscii(w), 0);
  }
  EXPECT_EQ(load.str(), "\"true\"");
  char buf[4];
  // A size of 2 is just enough for one digit and the terminator.
  ASSERT_EQ(t.memToPGStr(buf, 2, false), 0);
  EXPECT_STREQ(buf, "1");
  ASSERT_EQ(f.memToTVStr(buf, 2, nullptr, false), 0);
  EXPECT_STREQ(buf, "0");
  ASSERT_EQ(t.memToDb(), 0);
  // The stored form is four bytes, high byte first. Both strings are given their length because
  // the leading zero bytes would otherwise end them.
  EXPECT_EQ(std::string(t.data(), t.size()), std::string("\0\0\0\1", 4));
  testing::internal::CaptureStdout();
  f.print("x");
  t.print("y");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x : false\ny : true\n");

  EXPECT_TRUE(t.isTrue());
  t.set(false);
  EXPECT_FALSE(t.isTrue());
  std::unique_ptr<baseAdt> fresh(t.dupBaseType());
  // Compares the exact class, since an INT duplicate would also be a valid baseAdt.
  EXPECT_EQ(typeid(*fresh), typeid(BoolAdt));
  EXPECT_FALSE(static_cast<BoolAdt&>(*fresh).isTrue());
}

TEST_F(StandardTest, BoolIsHashedAndSortedButNotBTreeIndexed) {
  BoolAdt b(true);
  EXPECT_FALSE(b.isBTreeIndexable());
  EXPECT_TRUE(b.isHashable());
  EXPECT_TRUE(b.isSortable());
  char buf[5];
  ASSERT_EQ(b.getIndexType(buf, 5), 0);
  EXPECT_STREQ(buf, "i4");
  AdtKey k;
  ASSERT_EQ(b.indexKey(k), 0);
  int32_t v;
  // The key holds the integer in the machine's own byte order, unlike the stored form, so it is
  // copied straight into an int32_t.
  std::memcpy(&v, k.getValue(), 4);
  EXPECT_EQ(v, 1);
}

TEST_F(StandardTest, BoolMinAndMax) {
  struct Agg {
    AdtInfo::FuncId f;
    std::vector<bool> values;
    bool result;
  };
  const Agg kAggs[] = {
      {T::_min_agg_boolean, {true, false, true}, false}, {T::_min_agg_boolean, {true, true}, true},
      {T::_max_agg_boolean, {false, false}, false},      {T::_max_agg_boolean, {false, true}, true},
      {T::_max_agg_boolean, {true, false}, true},
  };
  for (const Agg& a : kAggs) {
    Int4Adt count(0);
    // Starts at the opposite of the first value, so the first step has to overwrite it. For MIN
    // over true, true a kept false would win and the result would be wrong.
    BoolAdt acc(!a.values[0]);
    for (bool x : a.values) {
      BoolAdt v(x);
      ASSERT_EQ(call(a.f, v, {&count, &acc}), 0);
    }
    EXPECT_EQ(acc.isTrue(), a.result);
    // Still 1 after three rows, as the step uses the count only as a mark that a value was taken.
    EXPECT_EQ(count.getIntVal(), 1);
  }
}

}  // namespace
