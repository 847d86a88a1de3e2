// CLOB: file references, the text form, the second load phase into the tuple
// or chunks, the string functions and LIKE over windows, equality with
// STRING and the stored forms, hostile ones included.
#include "clob_adt.h"

#include <gtest/gtest.h>

#include <string>

#include "bool_adt.h"
#include "func_id.h"
#include "integer_adt.h"
#include "lob_fixture.h"
#include "mem_use.h"
#include "real_adt.h"
#include "string_adt.h"
#include "text_adt.h"

namespace {

using T = AdtInfo;

class Clob : public LobTest {};

std::string lettersOf(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

int lengthOf(const CharBasedAdt& v) {
  Int4Adt n;
  EXPECT_EQ(v.CharLength(n), 0);
  return n.getIntVal();
}

std::string textOf(const CharBasedAdt& v) {
  std::string s;
  AdtIStream in(v);
  for (char c; in.Get(c);) s.push_back(c);
  return s;
}

TEST_F(Clob, NewValueIsAnEmptyLocalClob) {
  ClobAdt c;
  EXPECT_EQ(c.myType().baseType(), T::_ClobAdt);
  EXPECT_TRUE(c.islocal());
  EXPECT_EQ(lengthOf(c), 0);
  EXPECT_EQ(writeText(c), "<>");
  const Bytes b = stored(c);
  EXPECT_EQ(b, (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(Clob, FileNamesKeepAtMost255CharactersAndLongerOnesAreRefused) {
  struct Case {
    size_t length;
    int rc;
    size_t kept;
  } cases[] = {{255, 0, 255},
               {256, 0, 255},
               {257, adtINPUT_DATA_CORRUPT, 0},
               {4000, adtINPUT_DATA_CORRUPT, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    ClobAdt c;
    ASSERT_EQ(c.constructFromFileName("old.txt"), 0);
    const std::string name(k.length, 'n');
    EXPECT_EQ(c.constructFromFileName(name.c_str()), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(std::string(c.dataFileName()), name.substr(0, k.kept));
      EXPECT_EQ(c.flagBits(), 6);
    } else {
      // Refused before anything changed.
      EXPECT_EQ(std::string(c.dataFileName()), "old.txt");
    }
  }
}

TEST_F(Clob, TextFormIsTheQuotedFileName) {
  ClobAdt c;
  ASSERT_EQ(readText(c, "\"dir/a b.txt\""), 0);
  EXPECT_TRUE(c.isExternal());
  EXPECT_EQ(std::string(c.dataFileName()), "dir/a b.txt");
  EXPECT_EQ(writeText(c), "\"dir/a b.txt\"");
  // In a load file too.
  ClobAdt d;
  ASSERT_EQ(readText(d, "\"x.txt\"", &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(std::string(d.dataFileName()), "x.txt");
  // A name too long for the field and an unterminated one fail the read and
  // leave the value as it was.
  ClobAdt e;
  EXPECT_EQ(readText(e, "\"" + std::string(257, 'x') + "\""), adtINPUT_DATA_CORRUPT);
  EXPECT_NE(readText(e, "\"abc"), 0);
  EXPECT_TRUE(e.islocal());
  EXPECT_EQ(lengthOf(e), 0);
}

// A CLOB in the tuple written without a data file is its characters as an
// element list; that text reads back as the same value, in both schemes,
// whatever characters it holds.
TEST_F(Clob, CharactersWrittenWithoutADataFileReadBack) {
  const std::string odd("a b\tc\\d>\"e\0f\r\n,\\040 ", 20);
  const struct {
    const char* what;
    std::string chars;
  } kValues[] = {
      {"empty", ""},
      {"one blank", " "},
      {"one '>'", ">"},
      {"every byte a list would misread", odd},
      {"the longest in the tuple", lettersOf(1063) + " "},
  };
  for (const auto& k : kValues) {
    SCOPED_TRACE(k.what);
    ClobAdt c;
    ASSERT_EQ(loadFile(c, "f.txt", k.chars), 0);
    ASSERT_TRUE(c.islocal());
    for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
      int rc = -1;
      const std::string text = writeText(c, scheme, nullptr, &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(text.find('\0'), std::string::npos) << text;
      ClobAdt back;
      ASSERT_EQ(readText(back, text, scheme), 0) << text;
      EXPECT_TRUE(back.islocal());
      EXPECT_EQ(textOf(back), k.chars);
      // As the second phase makes it of a file: its stored form is the
      // original's, flags included.
      EXPECT_EQ(stored(back), stored(c)) << text;
    }
  }
  ClobAdt blank;
  ASSERT_EQ(loadFile(blank, "g.txt", "a b>"), 0);
  EXPECT_EQ(writeText(blank), "<a, \\040, b, \\076>");
  // Blanks and line ends between the tokens, a bare backslash before a
  // separator (the element itself).
  ClobAdt loose;
  ASSERT_EQ(readText(loose, "  < x ,y,\n z , \\ > "), 0);
  EXPECT_EQ(textOf(loose), "xyz\\");
  // Refused, the value left as it was: an element list too long for the
  // tuple, one not closed, one without its separators, an escape beyond a
  // byte.
  std::string tooLong = "<a";
  for (int i = 1; i < 1065; ++i) tooLong += ", a";
  tooLong += ">";
  for (const std::string& bad :
       {tooLong, std::string("<a, b"), std::string("<a b>"), std::string("<\\777>")}) {
    SCOPED_TRACE(bad.substr(0, 20));
    ClobAdt kept;
    ASSERT_EQ(readText(kept, "\"kept.txt\""), 0);
    EXPECT_NE(readText(kept, bad), 0);
    EXPECT_TRUE(kept.isExternal());
    EXPECT_EQ(std::string(kept.dataFileName()), "kept.txt");
  }
}

TEST_F(Clob, SecondPhasePlacesTheFileInTheTupleOrInChunks) {
  struct Case {
    size_t bytes;
    bool local;
  } cases[] = {{0, true}, {1, true}, {1064, true}, {1065, false}, {300000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes);
    ClobAdt c;
    const std::string text = lettersOf(k.bytes);
    ASSERT_EQ(loadFile(c, "f.txt", text), 0);
    EXPECT_EQ(c.islocal(), k.local);
    EXPECT_FALSE(c.isExternal());
    EXPECT_TRUE(c.unlimDim());  // a loaded CLOB keeps flag 2
    EXPECT_EQ(lengthOf(c), static_cast<int>(k.bytes));
    EXPECT_EQ(textOf(c), text);
    // Stored and read back through the record.
    const Bytes b = stored(c);
    ASSERT_FALSE(b.empty());
    ClobAdt back;
    back.setAccessPtr(&access);
    ASSERT_EQ(load(back, b), 0);
    EXPECT_EQ(textOf(back), text);
    EXPECT_TRUE(back.equal(c));
  }
}

TEST_F(Clob, SecondPhaseOnALocalClobDoesNothingAndAMissingFileFails) {
  ClobAdt c;
  ASSERT_EQ(loadFile(c, "a.txt", "abc"), 0);
  access.clearLog();
  EXPECT_EQ(c.intAdtAsciiToMemII(stores), 0);
  EXPECT_TRUE(access.calls.empty());
  EXPECT_EQ(textOf(c), "abc");

  ClobAdt d;
  ASSERT_EQ(d.constructFromFileName("missing.txt"), 0);
  EXPECT_EQ(d.intAdtAsciiToMemII(stores), adtFILE_OPEN_FAILURE);
  // Names resolve beneath the data root only.
  put("../outside.txt", "x");
  ClobAdt e;
  ASSERT_EQ(e.constructFromFileName("../outside.txt"), 0);
  EXPECT_EQ(e.intAdtAsciiToMemII(stores), adtFILE_OPEN_FAILURE);
}

TEST_F(Clob, SecondPhaseThroughTheArrayFunction) {
  put("big.txt", lettersOf(5000));
  ClobAdt source, result;
  source.setAccessPtr(&access);
  result.setAccessPtr(&access);
  ASSERT_EQ(readText(source, "\"big.txt\""), 0);
  ASSERT_EQ(call(source, T::_ascii_to_mem_II, {&stores}, &result), 0);
  EXPECT_TRUE(result.isChunked());
  EXPECT_EQ(textOf(result), lettersOf(5000));
  EXPECT_TRUE(source.isExternal());
}

TEST_F(Clob, StringFunctionsGiveTheResultsOfTheSameTextAsString) {
  std::string text = lettersOf(4997) + "xyz";
  text[100] = 'Q';
  ClobAdt c;
  ASSERT_EQ(loadFile(c, "t.txt", text), 0);
  ASSERT_TRUE(c.isChunked());
  StringAdt s(text.c_str());

  struct Like {
    const char* pattern;
    bool match;
  } likes[] = {{"%xyz", true}, {"a%Q%z", true}, {"%qq%", false}, {"abc%", true}, {"%xy", false}};
  for (const Like& k : likes) {
    SCOPED_TRACE(k.pattern);
    StringAdt p(k.pattern);
    BoolAdt a, b;
    ASSERT_EQ(call(c, T::_string_like, {&p}, &a), 0);
    ASSERT_EQ(s.EvalLike(p, b), 0);
    EXPECT_EQ(a.getIntVal(), k.match);
    EXPECT_EQ(b.getIntVal(), k.match);
  }

  // UPPER into a CLOB result of 5000 characters: chunks in the stores.
  ClobAdt up;
  ASSERT_EQ(call(c, T::_string_upper, {&stores}, &up), 0);
  EXPECT_TRUE(up.isChunked());
  EXPECT_FALSE(up.unlimDim());  // reserved, not loaded
  std::string upper = text;
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  EXPECT_EQ(textOf(up), upper);

  // POSITION of a text beyond the first window.
  StringAdt pos("yzQ");
  std::string text2 = text;
  text2.replace(3000, 3, "yzQ");
  ClobAdt c2;
  ASSERT_EQ(loadFile(c2, "t2.txt", text2), 0);
  Int4Adt where, len;
  ASSERT_EQ(call(c2, T::_string_position, {&pos}, &where), 0);
  EXPECT_EQ(where.getIntVal(), 3001);
  ASSERT_EQ(call(c, T::_string_char_length, {}, &len), 0);
  EXPECT_EQ(len.getIntVal(), 5000);

  Int4Adt from(2040), count(20);
  ClobAdt sub;
  ASSERT_EQ(call(c, T::_string_substring, {&from, &count, &stores}, &sub), 0);
  EXPECT_TRUE(sub.islocal());
  EXPECT_EQ(textOf(sub), text.substr(2039, 20));

  // Equal to the STRING of the same characters followed by blanks.
  StringAdt padded((text + "   ").c_str());
  EXPECT_TRUE(c.equal(padded));
  EXPECT_TRUE(padded.equal(c));
  StringAdt other((text + "!").c_str());
  EXPECT_FALSE(c.equal(other));
  EXPECT_TRUE(c.notEqual(other));
}

TEST_F(Clob, ConstructorAndLengthBeforeLoading) {
  ClobAdt result;
  StringAdt name("later.txt");
  ASSERT_EQ(call(result, T::_clob_constructor, {&name}, &result), 0);
  EXPECT_TRUE(result.isExternal());
  EXPECT_EQ(std::string(result.dataFileName()), "later.txt");
  Int4Adt len(7);
  ASSERT_EQ(call(result, T::_string_char_length, {}, &len), 0);
  EXPECT_EQ(len.getIntVal(), 0);
  // A name too long is refused by the constructor too.
  StringAdt longName(std::string(300, 'x').c_str());
  EXPECT_EQ(call(result, T::_clob_constructor, {&longName}, &result), adtINPUT_DATA_CORRUPT);
  // GETINTERNALSIZE is the base refusal.
  RealAdt size;
  EXPECT_EQ(call(result, T::_internal_size, {}, &size), adtNOT_IMPLEMENTED);
}

TEST_F(Clob, EqualityWithAValueThatIsNotCharacterIsAnErrorNotAStop) {
  ClobAdt c;
  ASSERT_EQ(loadFile(c, "a.txt", "12"), 0);
  Int4Adt twelve(12);
  EXPECT_FALSE(c.equal(twelve));
  EXPECT_NE(internal().find("not a character value"), std::string::npos);
}

// The memory estimate a plan asks of a column's value before its function
// runs: the functions of the characters stream through one chunk of the
// value and one of a large result, recording nothing; the array
// functions keep their own checks, and a function of neither is refused.
TEST_F(Clob, FunctionsOfTheCharactersEstimateOneChunkEach) {
  const MemUseHint plain;
  ClobAdt clob;
  TextAdt text;
  const struct {
    T::FuncId f;
    int clobRc, textRc;
  } cases[] = {
      {T::_string_char_length, 0, 0},
      {T::_string_octet_length, 0, 0},
      {T::_string_like, 0, 0},
      {T::_string_lower, 0, 0},
      {T::_string_upper, 0, 0},
      {T::_string_trim, 0, 0},
      {T::_string_position, 0, 0},
      {T::_string_substring, 0, 0},
      {T::_contains_word, adtFUNC_NOT_FOUND, 0},
      {T::_contains_query, adtFUNC_NOT_FOUND, 0},
      {T::_contains_nr, adtFUNC_NOT_FOUND, 0},
      {T::_area_polygon, adtFUNC_NOT_FOUND, adtFUNC_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.f);
    for (auto [value, rc] : {std::pair<ClobAdt*, int>{&clob, c.clobRc}, {&text, c.textRc}}) {
      em.Reset();
      MemUseInfo info;
      EXPECT_EQ(value->getMemUse(c.f, nullptr, 0, plain, info), rc);
      EXPECT_EQ(em.GetInternalErrorCode(), rc);
      if (rc != 0) continue;
      EXPECT_EQ(info._min[0], 1u);
      EXPECT_EQ(info._min[1], 1u);
      EXPECT_EQ(info._max[0], 1u);
      EXPECT_EQ(info._max[1], 1u);
    }
  }
}

TEST_F(Clob, CharacterAtAnIndex) {
  ClobAdt c;
  ASSERT_EQ(loadFile(c, "a.txt", lettersOf(3000)), 0);
  EXPECT_EQ(c[0], 'a');
  EXPECT_EQ(c[2999], lettersOf(3000)[2999]);
  EXPECT_EQ(c[3000], '\0');
  EXPECT_NE(internal().find("8049"), std::string::npos);
}

TEST_F(Clob, StreamsGetWindowsOfAtMost2048Bytes) {
  // A reader of a short CLOB gets exactly its length, others 2048.
  struct Probe : AdtIStream {
    explicit Probe(const CharBasedAdt& v) : AdtIStream(v) {}
    uint32_t bufferSize() const { return size; }
  };
  for (uint32_t n : {0u, 5u, 2047u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    ClobAdt c;
    ASSERT_EQ(loadFile(c, "w.txt", lettersOf(n)), 0);
    Probe p(c);
    EXPECT_EQ(p.bufferSize(), n < 2048 ? n : 2048u);
  }
}

TEST_F(Clob, HostileStoredFormsAreRefused) {
  ClobAdt c;
  // A local record longer than the bytes, an external name without its NUL,
  // and a swapped sender.
  Bytes local = header({10}, 1);
  append(local, Bytes(5, 'a'));
  EXPECT_EQ(load(c, local), adtCORRUPT_ADT_DATA);
  Bytes external = header({0}, 6);
  append(external, Bytes(20, 'n'));
  EXPECT_EQ(load(c, external), adtCORRUPT_ADT_DATA);
  Bytes good = header({3}, 1);
  append(good, Bytes{'a', 'b', 'c'});
  int len = static_cast<int>(good.size());
  EXPECT_EQ(c.deLinearize(1, reinterpret_cast<const char*>(good.data()), len, false),
            adtNOT_IMPLEMENTED);
  len = static_cast<int>(good.size());
  ASSERT_EQ(c.deLinearize(0, reinterpret_cast<const char*>(good.data()), len, false), 0);
  EXPECT_EQ(textOf(c), "abc");
}

}  // namespace
