// Tests of literals in the predicate notation: a literal whose text is read
// in place from the plan's buffer gives the value, the error and the stream
// state the general text reader gives for the same text, for every type
// with such a short way and at its limits, also when the stream hands its
// text out a few bytes at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "adt_info.h"
#include "base_adt.h"
#include "piecewise_buf.h"
#include "plan_values.h"
#include "pred_expr.h"
#include "pred_text.h"
#include "string_adt.h"
#include "tuple_fixture.h"

namespace {

// What a read of one literal left: its code, the value's null flag, stored
// bytes and text, and the stream's state and rest.
struct Outcome {
  int rc = 0;
  bool isNull = false;
  std::string stored, text;
  std::ios_base::iostate state = std::ios_base::goodbit;
  std::string rest;

  void takeValue(baseAdt& v) {
    isNull = v.isNull();
    if (!isNull) {
      ASSERT_EQ(v.memToDb(), 0);
      stored.assign(v.data(), v.size());
    }
    std::ostringstream out;
    ASSERT_EQ(writeValueText(out, v), 0);
    text = out.str();
  }
  void takeStream(std::istream& in) {
    state = in.rdstate();
    in.clear();
    rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// The literal "type 'quoted'" and what follows read by the reader of
// predicate trees' expressions.
Outcome byReader(const char* type, const std::string& quoted, const std::string& after,
                 std::size_t piece = 0) {
  const std::string plan = std::string(type) + " '" + quoted + "'" + after;
  std::istringstream whole(plan);
  PiecewiseBuf pieces(plan, piece);
  std::istream chunked(&pieces);
  std::istream& in = piece == 0 ? static_cast<std::istream&>(whole) : chunked;
  Outcome o;
  PredExpr e;
  o.rc = e.readLiteral(in);
  if (o.rc == 0) o.takeValue(*e.getValue());
  o.takeStream(in);
  return o;
}

// The same read the general way: the quoted text decoded, then the value
// read from it by the type's text reader.
Outcome byTextReader(const char* type, const std::string& quoted, const std::string& after) {
  std::istringstream in(" '" + quoted + "'" + after);
  Outcome o;
  std::string text;
  if ((o.rc = readLiteralText(in, text)) == 0) {
    AdtInfo::_AttrType t;
    EXPECT_EQ(AdtInfo::AttrType::AdtNameToAttrType(type, t), 0) << type;
    baseAdt* made = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), made), 0) << type;
    std::unique_ptr<baseAdt> v(made);
    if ((o.rc = readValueText(text, *v)) == 0) o.takeValue(*v);
  }
  o.takeStream(in);
  return o;
}

void expectSame(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.rc, want.rc);
  if (got.rc != 0 || want.rc != 0) return;
  EXPECT_EQ(got.isNull, want.isNull);
  EXPECT_EQ(got.stored, want.stored);
  EXPECT_EQ(got.text, want.text);
  EXPECT_EQ(got.state, want.state);
  EXPECT_EQ(got.rest, want.rest);
}

struct LiteralCase {
  const char* type;
  std::string quoted;  // as written between the quotes
};

// Plain texts each type takes in place, the forms just beside them that it
// leaves to its text reader, and texts that reader refuses.
std::vector<LiteralCase> literalCases() {
  std::vector<LiteralCase> c = {
      {"INT", "0"},
      {"INT", "7"},
      {"INT", "-0"},
      {"INT", "007"},
      {"INT", "2147483647"},
      {"INT", "-2147483648"},
      {"INT", "2147483648"},
      {"INT", "-2147483649"},
      {"INT", "123456789012345678"},
      {"INT", "99999999999999999999"},
      {"INT", "+5"},
      {"INT", " 5"},
      {"INT", "5 "},
      {"INT", ""},
      {"INT", "-"},
      {"INT", "1.5"},
      {"INT", "12a"},
      {"INT", "1e3"},
      {"INT", "NOW"},
      {"INT", "__NULL__"},
      {"SMALLINT", "32767"},
      {"SMALLINT", "-32768"},
      {"SMALLINT", "32768"},
      {"SMALLINT", "-32769"},
      {"TINYINT", "127"},
      {"TINYINT", "-128"},
      {"TINYINT", "128"},
      {"TINYINT", "-129"},
      {"BIGINT", "999999999999999999"},
      {"BIGINT", "-999999999999999999"},
      {"BIGINT", "1000000000000000000"},
      {"BIGINT", "9223372036854775807"},
      {"BIGINT", "-9223372036854775808"},
      {"BIGINT", "9223372036854775808"},
      {"BIGINT", "-"},
      {"REAL", "1.5"},
      {"REAL", "-1.5"},
      {"REAL", "12.50"},
      {"REAL", "0.1"},
      {"REAL", "7"},
      {"REAL", "123456789012345"},
      {"REAL", "1234567890123456"},
      {"REAL", "3.14159265358979"},
      {"REAL", "9007199254740993"},
      {"REAL", "0000000000000001.5"},
      {"REAL", "0"},
      {"REAL", "-0"},
      {"REAL", "0.0"},
      {"REAL", "-0.000"},
      {"REAL", "1."},
      {"REAL", ".5"},
      {"REAL", "-.5"},
      {"REAL", "1.2.3"},
      {"REAL", "1e5"},
      {"REAL", "1.5e"},
      {"REAL", "1-2"},
      {"REAL", "+1.5"},
      {"REAL", "inf"},
      {"REAL", "nan"},
      {"REAL", "1e400"},
      {"REAL", ""},
      {"REAL", "x"},
      {"STRING", "STORE_0"},
      {"STRING", "a b"},
      {"STRING", " lead"},
      {"STRING", "trail "},
      {"STRING", "_x"},
      {"STRING", "__NUL"},
      {"STRING", "__NULL__"},
      {"STRING", "__NULL__  "},
      {"STRING", "__NULL__x"},
      {"STRING", "x__NULL__"},
      {"STRING", ""},
      {"STRING", "tab\there"},
      {"STRING", "line\nfeed"},
      {"STRING", "cr\rhere"},
      {"STRING", "crlf\r\nhere"},
      {"STRING", "\x01\x7f\xe9\xff"},
      {"STRING", "it''s"},
      {"STRING", "back\\\\slash"},
      {"STRING", "a\\tb"},
      {"STRING", "a\\101"},
      {"STRING", "zero\\000byte"},
      {"STRING", std::string("raw\0zero", 8)},
      {"INT", std::string("1\0", 2)},
      {"STRING", std::string(79, 's')},
      {"STRING", std::string(80, 's')},
      {"STRING", std::string(300, 's')},
      {"BOOL", "true"},
      {"BOOL", "false"},
      {"BOOL", "TRUE"},
      {"BOOL", "FaLsE"},
      {"BOOL", "1"},
      {"BOOL", "0"},
      {"BOOL", "t"},
      {"BOOL", "yes"},
      {"BOOL", "truex"},
      {"BOOL", "true "},
      {"BOOL", " false"},
      {"BOOL", ""},
      {"BOOL", "__NULL__"},
  };
  return c;
}

using PredTextLiteralTest = TupleTest;

TEST_F(PredTextLiteralTest, LiteralsReadInPlaceAsTheTextReaderReadsThem) {
  for (const LiteralCase& c : literalCases()) {
    SCOPED_TRACE(std::string(c.type) + " '" + c.quoted + "'");
    // Texts after the literal short and long enough for it to be scanned
    // sixteen bytes at a time.
    for (const std::string& after :
         {std::string(" next"), std::string("\n)"), " and " + std::string(40, 'x')}) {
      const Outcome want = byTextReader(c.type, c.quoted, after);
      expectSame(byReader(c.type, c.quoted, after), want);
      // A stream that shows a few bytes at a time: the literal seldom
      // lies whole in the buffer.
      for (std::size_t piece : {1, 3, 7}) {
        SCOPED_TRACE(piece);
        expectSame(byReader(c.type, c.quoted, after, piece), want);
      }
    }
  }
}

TEST_F(PredTextLiteralTest, ValuesReadInPlaceHoldTheirTexts) {
  // The values themselves, not only their agreement with the text reader.
  const struct {
    const char* type;
    const char* quoted;
    const char* text;
  } cases[] = {
      {"INT", "-2147483648", "'-2147483648'"},
      {"SMALLINT", "-32768", "'-32768'"},
      {"TINYINT", "127", "'127'"},
      {"BIGINT", "-999999999999999999", "'-999999999999999999'"},
      {"REAL", "-12.50", "'-12.5'"},
      {"STRING", "STORE_0", "'STORE_0'"},
      {"BOOL", "TRUE", "'true'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    const Outcome o = byReader(c.type, c.quoted, " next");
    ASSERT_EQ(o.rc, 0);
    EXPECT_FALSE(o.isNull);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.rest, " next");
  }
}

TEST_F(PredTextLiteralTest, StringsThatBeginWithTheNullWordTravelAsThemselves) {
  // A STRING constant of a plan, written as a literal and read back, is the
  // same text, also where its text begins with the null word; NULL stays
  // NULL.
  for (const char* text : {"__NULL__", "__NULL__x", "__NULL__  ", "\\__NULL__", "x__NULL__"}) {
    SCOPED_TRACE(text);
    StringAdt v(text);
    std::ostringstream out;
    ASSERT_EQ(writeValueText(out, v), 0);
    std::istringstream in(std::string("STRING ").append(out.str()).append(" next"));
    PredExpr e;
    ASSERT_EQ(e.readLiteral(in), 0) << out.str();
    const auto* back = dynamic_cast<const StringAdt*>(e.getValue());
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isNull());
    EXPECT_STREQ(back->str(), text);
  }
  StringAdt null("__NULL__");
  null.setNullFlag(true);
  std::ostringstream out;
  ASSERT_EQ(writeValueText(out, null), 0);
  std::istringstream in(std::string("STRING ").append(out.str()));
  PredExpr e;
  ASSERT_EQ(e.readLiteral(in), 0);
  EXPECT_TRUE(e.getValue()->isNull());
}

TEST_F(PredTextLiteralTest, ALiteralAtTheEndOfTheTextLeavesTheEndSeen) {
  // The byte after the closing quote is looked at: at the end of the text
  // that sets the stream's end, as the text reader sets it.
  for (const char* type : {"INT", "STRING"}) {
    SCOPED_TRACE(type);
    const Outcome o = byReader(type, "12", "");
    const Outcome want = byTextReader(type, "12", "");
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.state, std::ios_base::eofbit);
    expectSame(o, want);
  }
  // Cut off by the end: no value, whatever the text held.
  std::istringstream cut("INT '12");
  PredExpr e;
  EXPECT_EQ(e.readLiteral(cut), tarvCORRUPT_ASCII_PLAN);
}

}  // namespace
