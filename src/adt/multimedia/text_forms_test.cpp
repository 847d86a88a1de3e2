// The text form of every registered type, and every registered constructor.
// Each type's values are written and read back, in the string scheme of one
// value (plan literals, value texts) and in load files (a dump and its
// load), a large value with its data file and its second load phase and
// without one (inline, where it has an inline form), and compared with what
// was written. Each constructor the function table
// registers is called as a plan calls it and answers a value.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "base_array_adt.h"
#include "count_approx.h"
#include "fn_table.h"
#include "func_id.h"
#include "integer_adt.h"
#include "media_fixture.h"
#include "point_adt.h"
#include "string_adt.h"
#include "udf_input.h"

namespace {

using T = AdtInfo;
using AttrType = AdtInfo::AttrType;

enum class Scheme { string, load };
const char* nameOf(Scheme s) { return s == Scheme::string ? "string scheme" : "load file"; }

// A value of one type: read from a text in the string scheme, or set by
// `set` on a new value (texts that no text reads as, such as a STRING
// beginning with the null word).
struct Sample {
  AdtInfo::_AttrType type;
  const char* text;
  std::function<void(baseAdt&)> set = nullptr;
  const char* params = nullptr;  // the type's packed parameters
};

void setString(baseAdt& v, const char* text) { dynamic_cast<StringAdt&>(v).setStrVal(text); }
// A counter that has seen n distinct integers (2001 and more: estimating).
void count(baseAdt& v, int n) {
  for (int i = 0; i < n; ++i) ASSERT_EQ(dynamic_cast<CountApproxAdt&>(v).addValue(i * 7919 - 5), 0);
}

// The data file of a large value's k-th write, and a name in double quotes.
std::string fileName(int k) { return std::string(1, 'w').append(std::to_string(k)).append(".dat"); }
std::string inQuotes(const std::string& name) {
  return std::string(1, '"').append(name).append(1, '"');
}

class TextForms : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    tarvAdtInfo.setAccessPtr(&access);
    // The data files the samples name.
    put("lob_null.txt", "__NULL__");
    put("lob_text.txt", "words of a text, __NULL__ among them");
    put("lob_empty.txt", "");
    put("lob_large.txt", std::string(3000, 'q'));
    // Every byte the element list must escape, and the longest value kept
    // in the tuple.
    put("lob_odd.txt", std::string(">a b\tc\\d>e\0f\r\ng\\040 ", 20));
    put("lob_1064.txt", std::string(1063, 'w') + " ");
    put("clip.mpg", "abc");
    put("clip.mpg.stat", std::string("\0\0\0\1\1\x55\x55\x55\0\0\0\0", 12));
  }
  void TearDown() override {
    tarvAdtInfo.setAccessPtr(nullptr);
    MediaTest::TearDown();
  }

  std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t, const char* params = nullptr) {
    baseAdt* v = nullptr;
    const AttrType type = params != nullptr ? AttrType(t, StringArray(params)) : AttrType(t);
    EXPECT_EQ(tarvAdtInfo.getInstance(type, v), 0) << t;
    return std::unique_ptr<baseAdt>(v);
  }

  // v's text in the scheme (a load file is written beneath the data root, as
  // a dump writes it); a large value writes its data into a file of its own
  // unless inline is set.
  std::string write(baseAdt& v, Scheme s, int& rc, bool inline_ = false) {
    const std::string file = fileName(++files);
    const char* data = tarvAdtInfo.isLarge(v.myType()) && !inline_ ? file.c_str() : nullptr;
    if (s == Scheme::string) {
      std::ostringstream out;
      AsciiWriter w(out);
      rc = v.memToAscii(w, data);
      w.clear_error();
      return out.str();
    }
    {
      AsciiWriter w;
      EXPECT_EQ(w.open("dump.txt"), 0);
      rc = v.memToAscii(w, data);
      if (rc == 0) rc = w.close();
      w.clear_error();
    }
    return get(root + "/dump.txt");
  }
  // text read into v in the scheme, then the second load phase of a large
  // value; what the reader left over goes to rest.
  int read(baseAdt& v, const std::string& text, Scheme s, std::string& rest) {
    int rc;
    {
      AsciiReader r;
      if (s == Scheme::string) {
        r.~AsciiReader();
        new (&r) AsciiReader(text.c_str());
      } else {
        put("load.txt", text);
        EXPECT_EQ(r.open("load.txt"), 0);
      }
      rc = v.asciiToMem(r);
      rest = remainder(r);
      r.clear_error();
    }
    if (rc != 0 || v.isNull()) return rc;
    if (auto* a = dynamic_cast<baseArrayAdt*>(&v)) rc = a->intAdtAsciiToMemII(stores);
    return rc;
  }
  static std::string remainder(AsciiReader& r) {
    std::string s;
    for (int c; (c = r.get_char()) >= 0;) s.push_back(static_cast<char>(c));
    return s;
  }

  // What a value is, as far as its forms can tell: its null flag, its text
  // in load files with the names of its data files replaced by their bytes,
  // and, with stored and unless its data lie in chunk records of its own,
  // its stored form.
  std::string content(baseAdt& v, bool stored) {
    if (v.isNull()) return "NULL";
    int rc = 0;
    const int first = files + 1;
    std::string text = write(v, Scheme::load, rc);
    EXPECT_EQ(rc, 0) << text;
    for (int k = first; k <= files; ++k) {
      for (const char* ext : {"", ".mpg", ".mpg.stat"}) {
        const std::string file = fileName(k).append(ext);
        const std::string name = inQuotes(file);
        std::string bytes(1, '{');
        bytes.append(get(std::string(root).append(1, '/').append(file))).append(1, '}');
        for (size_t at; (at = text.find(name)) != std::string::npos;)
          text.replace(at, name.size(), bytes);
      }
    }
    const auto* a = dynamic_cast<const baseArrayAdt*>(&v);
    if (stored && (a == nullptr || a->islocal())) {
      if ((rc = v.memToDb()) != 0)
        return std::string("stored form refused: ").append(std::to_string(rc));
      text.append(" | ").append(v.data(), v.size());
    }
    return text;
  }

  // v written in the scheme and read back into a new value of its type: no
  // error, nothing left over, the same content (with the stored form when
  // stored is set). Inline, a large value is written without a data file;
  // only one without an inline form may refuse that: elements in chunks,
  // 16-bit elements (which have no text) or a video (an export of files).
  void roundTrip(baseAdt& v, Scheme s, const char* params, bool stored = true,
                 bool inline_ = false) {
    SCOPED_TRACE(std::string(nameOf(s)) + (inline_ ? ", inline" : ""));
    int rc = -1;
    const std::string text = write(v, s, rc, inline_);
    if (inline_ && rc != 0) {
      const auto* a = dynamic_cast<const baseArrayAdt*>(&v);
      const int t = v.myType().baseType();
      EXPECT_TRUE(a == nullptr || !a->islocal() || t == T::_Raster16bAdt ||
                  t == T::_UInt2ArrayAdt || t == T::_VideoAdt)
          << "refused inline: " << text << "\n"
          << internal();
      em.Reset();
      return;
    }
    ASSERT_EQ(rc, 0) << "written: " << text << "\n" << internal();
    std::unique_ptr<baseAdt> back = make(v.myType().baseType(), params);
    std::string rest;
    ASSERT_EQ(read(*back, text, s, rest), 0) << "written: " << text << "\n" << internal();
    EXPECT_EQ(rest, "") << "written: " << text;
    EXPECT_EQ(content(*back, stored), content(v, stored)) << "written: " << text;
  }

  // roundTrip in both schemes, a large value with and without a data file.
  void roundTrips(baseAdt& v, const char* params, bool stored = true) {
    for (Scheme s : {Scheme::string, Scheme::load}) {
      roundTrip(v, s, params, stored);
      if (tarvAdtInfo.isLarge(v.myType())) roundTrip(v, s, params, stored, true);
    }
  }

  int files = 0;
};

// Values of every type with a text form: the plain, the extreme and the
// texts that lie next to the null word.
std::vector<Sample> samples() {
  std::vector<Sample> s = {
      {T::_Int4Adt, "0"},
      {T::_Int4Adt, "-2147483648"},
      {T::_Int4Adt, "2147483647"},
      {T::_RealAdt, "-1.5"},
      {T::_RealAdt, "3.14159265358979"},
      {T::_RealAdt, "0.30000000000000004"},
      {T::_RealAdt, "1.7976931348623157e+308"},
      {T::_RealAdt, "2.2250738585072014e-308"},
      {T::_RealAdt, "-0"},
      {T::_RealAdt, "4.94066e-324"},
      {T::_RealAdt, "-2.2250738585072009e-308"},
      {T::_RealAdt, "inf"},
      {T::_RealAdt, "-inf"},
      {T::_RealAdt, "nan"},
      {T::_RealAdt, "-nan"},
      {T::_BoolAdt, "true"},
      {T::_BoolAdt, "false"},
      {T::_StringAdt, ""},
      {T::_StringAdt, "plain words"},
      {T::_StringAdt, "quote \\\" and backslash \\\\"},
      {T::_StringAdt, "__NULL"},
      {T::_StringAdt, "x__NULL__"},
      {T::_StringAdt, " __NULL__"},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "__NULL__"); }},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "__NULL__x"); }},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "__NULL__ "); }},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "\\__NULL__"); }},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "NULL"); }},
      {T::_StringAdt, nullptr, [](baseAdt& v) { setString(v, "line\r\nend\t\"q\""); }},
      {T::_PointAdt, "-2147483648 2147483647"},
      {T::_RectangleAdt, "0 0 10 20"},
      {T::_RectangleAdt, "10 20 0 0"},
      {T::_ClosedPolygonAdt, "0 0,10 0,10 10"},
      {T::_ClosedPolygonAdt, ""},
      {T::_PolyLineAdt, "0 0,3 4,3 10"},
      {T::_CircleAdt, "1 2;3"},
      {T::_Raster8bAdt, "<3,2>;<a, b, c, d, e, f>;<0 0,30 20>"},
      {T::_Raster16bAdt, "<0,0>;<>;<5 5,-7 100>"},
      {T::_Raster24bAdt, "2 1;<a, b, c, d, e, f>0 0;20 10"},
      {T::_Raster24bAdt, "1 1;<\\040, \\000, >>-5 -5;0 0"},
      {T::_Raster24bAdt, "0 0;<>3 3;1 1"},
      {T::_UInt1ArrayAdt, "<2>;<1, 2>"},
      {T::_UInt2ArrayAdt, "<0>;<>"},
      {T::_Int4ArrayAdt, "<2,2>;<1, -2, 3, 2147483647>"},
      {T::_Int4OneDArray, "3;<1, 2, 3>"},
      {T::_CharOneDArray, "8;<_, _, N, U, L, L, _, _>"},
      {T::_CharOneDArray, "5;<\\040, \\011, \\134, >, \\>"},
      {T::_GifAdt, "2;<4, 5>"},
      {T::_TextAdt, "\"lob_text.txt\""},
      {T::_TextAdt, "\"lob_null.txt\""},
      {T::_TextAdt, "\"lob_empty.txt\""},
      {T::_TextAdt, "\"lob_large.txt\""},
      {T::_TextAdt, "\"lob_odd.txt\""},
      {T::_TextAdt, "<w, o, r, d, \\040, w, o, r, d, s>"},
      {T::_VideoAdt, "\"clip.mpg\";\"clip.mpg.stat\""},
      {T::_AudioAdt, "3;<1, 2, 3>"},
      {T::_BlobAdt, "\"a\", \"b\", \"c\";2;<x, y>"},
      {T::_BlobAdt, "\"__NULL__\", \"\", \"__NULL__x\";0;<>"},
      {T::_Dicom3Adt, "\"a\", \"b\", \"c\"; 3; <1, 2, 3>"},
      {T::_Video1Adt, "\"d0\", \"d1\", \"d2\"; 2; <5, 6>"},
      {T::_Video2Adt, "\"\", \"\", \"\"; 1; <9>"},
      {T::_ClobAdt, "\"lob_null.txt\""},
      {T::_ClobAdt, "\"lob_text.txt\""},
      {T::_ClobAdt, "\"lob_empty.txt\""},
      {T::_ClobAdt, "\"lob_large.txt\""},
      {T::_ClobAdt, "\"lob_odd.txt\""},
      {T::_ClobAdt, "\"lob_1064.txt\""},
      {T::_ClobAdt, "<>"},
      {T::_ClobAdt, "<a,b , \\040,>, \\>"},
      {T::_UrlAdt, "http://host/a b"},
      {T::_UrlAdt, nullptr, [](baseAdt& v) { setString(v, "__NULL__"); }},
      {T::_OidAdt, "1.2.3.4.5.6"},
      {T::_DateAdt, "1-1-1"},
      {T::_DateAdt, "1998-3-7"},
      {T::_DateAdt, "9999-12-31"},
      {T::_DateAdt, "-1-12-31"},
      {T::_FidAdt, "1.2.3.4"},
      {T::_LargeStoresAdt, "2;<\"st_a\";\"1.2.3.4\";\"st_b\";\"5.6.7.8\";>;<100,1>;true"},
      {T::_TimeAdt, "13:5:6"},
      {T::_TimeAdt, "0:0:1.2345678"},
      {T::_TimeAdt, "23:59:61.9961"},
      {T::_HistAdt, "2;50;<<1 3 40><20 5 60>>;0;<>;100"},
      {T::_CountApproxAdt, nullptr, [](baseAdt& v) { count(v, 3); }},
      {T::_CountApproxAdt, nullptr, [](baseAdt& v) { count(v, 2000); }},
      {T::_CountApproxAdt, nullptr, [](baseAdt& v) { count(v, 2500); }},
      {T::_SCPolygonAdt, "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>"},
      {T::_Int2Adt, "-32768"},
      {T::_Int1Adt, "127"},
      {T::_Int8Adt, "-9223372036854775808"},
      {T::_DecAdt, "12.5"},
      {T::_DecAdt, "-0.050", nullptr, "[2][2]10[1]3"},
      {T::_DecAdt, "999999999999999999999999999999.999999", nullptr, "[2][2]36[1]6"},
      {T::_TimestampAdt, "1998-3-7;1:2:3"},
      {T::_TimestampAdt, "1998-3-7;1:2:3.5"},
      {T::_TimestampAdt, "-1-12-31;1:2:3"},
      {T::_TimestampAdt, "-1-12-31;0:0:0"},
  };
  return s;
}

TEST_F(TextForms, EveryTypesValuesReadBackAsWritten) {
  bool sampled[T::NUM_ADTS] = {};
  for (const Sample& c : samples()) sampled[c.type] = true;
  for (int t = 0; t < T::NUM_ADTS; ++t) EXPECT_TRUE(sampled[t]) << "no sample of type " << t;

  for (const Sample& c : samples()) {
    SCOPED_TRACE(std::string(tarvAdtInfo.adtName[c.type]) + " " +
                 (c.text != nullptr ? std::string("'") + c.text + "'" : std::string("(set)")));
    std::unique_ptr<baseAdt> v = make(c.type, c.params);
    if (c.set != nullptr) {
      c.set(*v);
    } else {
      std::string rest;
      ASSERT_EQ(read(*v, c.text, Scheme::string, rest), 0) << internal();
      ASSERT_EQ(rest, "");
    }
    ASSERT_FALSE(v->isNull());
    roundTrips(*v, c.params);
  }
}

TEST_F(TextForms, NewAndNullValuesOfEveryTypeReadBackAsWritten) {
  // A new value (the never-set DATE, the default TIMESTAMP among them) and
  // the null value of every type that can be written without its data. A
  // new value's stored form may hold what no text carries (the nullified box
  // of an empty polygon, a cache policy not yet set): its text is compared.
  for (int t = 0; t < T::NUM_ADTS; ++t) {
    const auto type = static_cast<AdtInfo::_AttrType>(t);
    SCOPED_TRACE(tarvAdtInfo.adtName[t]);
    if (type == T::_VideoAdt) {
      // Written only as an export of data it has been given.
      continue;
    }
    for (bool null : {false, true}) {
      SCOPED_TRACE(null ? "null" : "new");
      std::unique_ptr<baseAdt> v = make(type);
      v->setNullFlag(null);
      roundTrips(*v, nullptr, false);
    }
  }
}

// The text of v in the string scheme, as written without a data file
// (what a constructor's result is compared by).
std::string textOf(baseAdt& v) {
  std::ostringstream out;
  AsciiWriter w(out);
  const int rc = v.memToAscii(w);
  w.clear_error();
  return rc == 0 ? out.str() : std::string("refused: ").append(std::to_string(rc));
}

bool isConstructor(AdtInfo::FuncId f) {
  for (AdtInfo::FuncId c :
       {T::_circle_constructor, T::_point_constructor, T::_rectangle_constructor,
        T::_closed_polygon_constructor, T::_date_constructor, T::_time_constructor,
        T::_timestamp_constructor, T::_gif_constructor, T::_video_constructor,
        T::_polyline_constructor, T::_url_constructor, T::_array_based_constructor,
        T::_text_constructor, T::_blob_ascii_constructor, T::_blob_constructor,
        T::_clob_constructor, T::_scpoly_constructor, T::_oid_constructor})
    if (f == c) return true;
  return false;
}

TEST_F(TextForms, EveryRegisteredConstructorAnswersAValue) {
  // Every entry that makes a value of the type it is named for, over the
  // arguments its definition takes: INTs 1, 2, ..., POINTs (1 2), (3 4),
  // ..., a STRING holding a text of the result's type (a file name for the
  // large objects), the fixture's stores. Each answers 0 and a value: one
  // read from a text is the value the type's text form reads from it.
  std::string byType[T::NUM_ADTS];
  for (const Sample& c : samples())
    if (c.text != nullptr && byType[c.type].empty()) byType[c.type] = c.text;
  byType[T::_TextAdt] = "lob_text.txt";
  byType[T::_ClobAdt] = "lob_text.txt";
  // The points and integers of the arguments, and what they make.
  const struct {
    AdtInfo::_AttrType type;
    const char* text;
  } kBuilt[] = {
      {T::_PointAdt, "1 2"},
      {T::_CircleAdt, "1 2;1"},
      {T::_RectangleAdt, "1 2 3 4"},
  };
  int constructors = 0;
  bool made[T::NUM_ADTS] = {};
  FnEntry e(nullptr, AttrType(), T::funcFunction, false, AttrType(), 0, nullptr, 0, nullptr);
  for (short n = 0; tarvAdtInfo.getFunEntry(n, e) == 0; ++n) {
    const int ret = e.retType().baseType();
    if (e.kind() != T::funcFunction || !isConstructor(e.defn(0).funcId())) continue;
    EXPECT_STREQ(e.name(), tarvAdtInfo.adtName[ret]);
    ++constructors;
    const FnEntry::FnDefn& d = e.defn(0);
    std::ostringstream entry;
    e.write(entry);
    SCOPED_TRACE(entry.str());
    std::vector<std::unique_ptr<baseAdt>> owned;
    std::vector<baseAdt*> args;
    bool fromText = false;
    int ints = 0, points = 0;
    for (int i = 0; i < d.numArgs(); ++i) {
      switch (d.arg(i).baseType()) {
        case T::_Int4Adt:
          owned.push_back(std::make_unique<Int4Adt>(++ints));
          break;
        case T::_PointAdt:
          ++points;
          owned.push_back(std::make_unique<PointAdt>(2 * points - 1, 2 * points));
          break;
        case T::_StringAdt:
          ASSERT_FALSE(byType[ret].empty()) << "no text of type " << ret;
          owned.push_back(std::make_unique<StringAdt>(byType[ret].c_str()));
          fromText = true;
          break;
        case T::_LargeStoresAdt:
          args.push_back(&stores);
          continue;
        default:
          FAIL() << "an argument of type " << d.arg(i).baseType();
      }
      args.push_back(owned.back().get());
    }
    std::unique_ptr<baseAdt> result = make(static_cast<AdtInfo::_AttrType>(ret));
    UdfInput in;
    in.init(nullptr, static_cast<int>(args.size()), args.data(), d.funcId());
    UdfServices services;
    em.Reset();
    const int rc = tarvAdtInfo.dispatch(in, result.get(), services);
    EXPECT_EQ(rc, 0) << internal();
    if (rc != 0) continue;
    ASSERT_FALSE(result->isNull());
    made[ret] = true;
    if (fromText) {
      std::unique_ptr<baseAdt> want = make(static_cast<AdtInfo::_AttrType>(ret));
      const std::string text =
          ret == T::_TextAdt || ret == T::_ClobAdt ? inQuotes(byType[ret]) : byType[ret];
      AsciiReader r(text.c_str());
      ASSERT_EQ(want->asciiToMem(r), 0) << text;
      EXPECT_EQ(textOf(*result), textOf(*want));
    } else {
      bool known = false;
      for (const auto& b : kBuilt)
        if (b.type == ret) {
          known = true;
          EXPECT_EQ(textOf(*result), b.text);
        }
      EXPECT_TRUE(known) << "no expected value of type " << ret;
    }
  }
  em.Reset();
  // Every type from POINT to VIDEO2 and these has a constructor, RECTANGLE
  // three; no other type has one.
  EXPECT_EQ(constructors, 30);
  for (int t = 0; t < T::NUM_ADTS; ++t) {
    bool hasOne = t >= T::_PointAdt && t <= T::_Video2Adt;
    for (int o : {T::_ClobAdt, T::_UrlAdt, T::_OidAdt, T::_DateAdt, T::_TimeAdt, T::_SCPolygonAdt,
                  T::_TimestampAdt})
      hasOne = hasOne || t == o;
    EXPECT_EQ(made[t], hasOne) << tarvAdtInfo.adtName[t];
  }
}

}  // namespace
