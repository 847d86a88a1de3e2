// TIMESTAMP: the text form and its separator, the number a date and a time
// make (86403 to the day), display and print, subtraction across midnight,
// leap seconds in order, stored forms, damaged numbers, comparisons, keys.
#include "timestamp_adt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "calendar_fixture.h"
#include "data_source.h"
#include "string_adt.h"

namespace {

using T = AdtInfo;
using Timestamp = CalendarTest;

TEST_F(Timestamp, TextAndNumber) {
  struct Case {
    const char* text;
    int rc;  // -1: a reader error of any code
    double number;
  };
  const Case cases[] = {
      {"1998-3-7;13:05:07.25", 0, 63027147472.25},
      {"1998-3-7 ; 13:05:07.25", 0, 63027147472.25},
      {"0001-01-01;0", 0, 86403},
      {"9999-12-31;23:59:59", 0, 315548940176.0},
      {"9999-12-31;23:59:61.999", 0, 315548940179.0},
      {"TODAY;NOW", 0, 729455.0 * 86403 + 47107},
      {"1998-3-7 13:05", -1, 0},
      {"1998-3-7", -1, 0},
      {"1998-2-29;1:00", adtCORRUPT_ADT_DATA, 0},
      {"1998-3-7;24:00", adtINPUT_DATA_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimestampAdt t;
    const int rc = read(t, c.text);
    if (c.rc < 0)
      EXPECT_NE(rc, 0);
    else
      EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(t.getNumericValue(), c.rc == 0 ? c.number : 0.0);
    em.Reset();
  }
}

TEST_F(Timestamp, FormsAndTheirRoundTrip) {
  TimestampAdt t;
  ASSERT_EQ(read(t, "1998-3-7;13:05:07.25"), 0);
  EXPECT_EQ(written(t), "1998-3-7;13:5:7.25");
  EXPECT_EQ(display(t), "1998-3-7:13:05:7.250");
  EXPECT_EQ(printed(t, "s"), "s : 1998-3-7 : 13:5:7.25\n");
  TimestampAdt back;
  ASSERT_EQ(read(back, written(t)), 0);
  EXPECT_EQ(back.getNumericValue(), t.getNumericValue());
  // In a load file the text is the same.
  std::string rest;
  ASSERT_EQ(read(back, "2000-1-1;0:0:0\n", &rest, &AsciiStream::tarv_loadfiles), 0);
  EXPECT_EQ(back.getNumericValue(), 730120.0 * 86403);
  int32_t y, mo, d, h, mi;
  float s;
  t.getTimestamp(y, mo, d, h, mi, s);
  EXPECT_EQ(std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d) + " " +
                std::to_string(h) + ":" + std::to_string(mi),
            "1998-3-7 13:5");
  EXPECT_EQ(s, 7.25f);
  char buf[32];
  EXPECT_EQ(t.memToPGStr(buf, 20, false), adtPGSTR_BUF_OVERFLOW);
  ASSERT_EQ(t.memToTVStr(buf, 21, nullptr, false), 0);
  EXPECT_STREQ(buf, "1998-3-7:13:05:7.250");

  StringAdt text("TODAY;NOW");
  TimestampAdt r;
  ASSERT_EQ(fn(T::_timestamp_constructor, {&text}, &r), 0);
  EXPECT_EQ(r.getNumericValue(), 729455.0 * 86403 + 47107);
  TimestampAdt now;
  ASSERT_EQ(now.setNow(), 0);
  EXPECT_TRUE(now.equal(r));
}

TEST_F(Timestamp, RandomTextsGiveTheirHalves) {
  // Random texts, blanks and an optional AM or PM among them, read one after
  // another through one reader: each gives the day and time of day its
  // parts make, the seconds as strtod reads them.
  uint64_t seed = 0x2545f4914f6cdd1dULL;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int32_t>((seed >> 33) % n);
  };
  std::string text;
  std::vector<double> expected;
  for (int i = 0; i < 5000; ++i) {
    const int32_t y = 1 + next(9999), mo = 1 + next(12), d = 1 + next(28);
    int32_t h = next(24);
    const int32_t mi = next(60);
    std::string sec = std::to_string(next(60));
    if (next(2) == 0) {
      sec += '.';
      sec += std::to_string(next(1000000));
    }
    const char* blank = next(3) == 0 ? " " : "";
    for (const std::string& piece :
         {std::to_string(y), std::string("-"), std::to_string(mo), std::string("-"),
          std::to_string(d), std::string(blank), std::string(";"), std::string(blank)})
      text += piece;
    const bool pm = next(4) == 0 && h >= 1 && h <= 11;
    for (const std::string& piece :
         {std::to_string(h), std::string(":"), std::to_string(mi), std::string(":"), sec})
      text += piece;
    if (pm) {
      text += blank;
      text += "pm";
      h += 12;
    }
    text += next(2) == 0 ? " " : "\n";
    DateAdt date;
    TimeAdt time;
    ASSERT_EQ(date.setValue(y, mo, d), 0);
    ASSERT_EQ(time.setValue(h, mi, static_cast<float>(std::strtod(sec.c_str(), nullptr))), 0);
    TimestampAdt t;
    t.setValue(date, time);
    expected.push_back(t.getNumericValue());
  }
  AsciiReader r(text.c_str());
  TimestampAdt t;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(t.asciiToMem(r), 0) << i;
    ASSERT_EQ(t.getNumericValue(), expected[i]) << i;
  }
  ASSERT_EQ(r.skip_spaces(), 0);
  EXPECT_EQ(r.line_number(), static_cast<int>(std::count(text.begin(), text.end(), '\n')));
}

// A stream buffer that hands out its text in windows of at most k bytes, so
// that texts are cut by the end of the bytes scanned in place.
class SmallWindows : public WindowBuf {
 public:
  SmallWindows(std::string text, size_t k) : text_(std::move(text)), k_(k) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (at_ == text_.size()) return traits_type::eof();
    const size_t n = std::min(k_, text_.size() - at_);
    char* b = text_.data() + at_;
    setg(b, b, b + n);
    at_ += n;
    return traits_type::to_int_type(*b);
  }

 private:
  std::string text_;
  size_t k_;
  size_t at_ = 0;
};

// Texts of timestamps with their fields, blanks, separators, AM or PM and
// endings drawn at random, hostile ones among them: fields out of range or of
// ten digits and more, signs, exponents, NaN, seconds of 130 digits, line
// ends, null words, TODAY and NOW, bytes at random, and texts cut anywhere.
class TimestampTexts {
 public:
  explicit TimestampTexts(uint64_t seed) : seed_(seed) {}
  uint32_t next(uint32_t n) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed_ >> 33) % n;
  }
  template <size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[next(N)];
  }
  std::string number(uint32_t limit) {
    switch (next(8)) {
      case 0:
        return std::to_string(next(1000000000)) + std::to_string(next(10));  // ten digits
      case 1:
        return std::string(1, '0') += std::to_string(next(limit));
      case 2:
        return pick({"", "+1", "-1", "x", " 5", "00000000001"});
      default:
        return std::to_string(next(limit));
    }
  }
  std::string seconds() {
    static const char* const kOdd[] = {
        "0",   "00",  "0.0",   "0.",  "61.999", "61.9961", "62",    "59.9999999",
        "1e1", "6e1", "-1",    "+5",  ".5",     "5.",      "1e400", "1e-400",
        "nan", "inf", "7.25e", "1-2", "..5",    "5..",     "",      "60.000000000000001"};
    if (next(4) == 0) return kOdd[next(sizeof kOdd / sizeof kOdd[0])];
    if (next(30) == 0) return std::string(130, '7');
    std::string s = std::to_string(next(62));
    if (next(2) == 0) (s += '.') += std::to_string(next(1000000));
    return s;
  }
  std::string text() {
    std::string t;
    if (next(5) == 0) {
      static const char kBytes[] = "0123456789-:;.,e+ \t\n\rpPaAmMxTODAYNW_UL";
      for (uint32_t i = 0, n = next(30); i < n; ++i) t += kBytes[next(sizeof kBytes - 1)];
      return t;
    }
    if (next(8) == 0) t += pick({" ", "\n", "\r\n", "\t", "__NULL__", "NULL", "TODAY", "today"});
    const bool fair = next(2) == 0;
    t += fair ? std::to_string(1 + next(9999)) : number(12000);
    t += next(12) == 0 ? pick({" -", "- ", ":", "--", "\n-"}) : "-";
    t += fair ? std::to_string(1 + next(12)) : number(14);
    t += next(12) == 0 ? pick({" -", "- ", ":", "--", "\n-"}) : "-";
    t += fair ? std::to_string(1 + next(28)) : number(33);
    t += next(4) == 0
             ? pick({" ;", "; ", ",", ":", " ", "\n", "\n;", ";\n", "\r\n;", ";;", "", "-"})
             : ";";
    if (next(20) == 0) t += pick({"NOW", "now", "__NULL__", "NULL", "N"});
    t += fair ? std::to_string(next(24)) : number(26);
    if (next(10) != 0) {
      t += next(10) == 0 ? pick({" :", ": ", "::", "\n:", ";", ""}) : ":";
      t += fair ? std::to_string(next(60)) : number(62);
      if (next(8) != 0) {
        t += next(10) == 0 ? pick({" :", ": ", "::", "\n:", ";", ""}) : ":";
        t += seconds();
      }
    }
    if (next(3) == 0)
      t += pick({"pm", " pm", "PM", "am", " AM", "\tpm", "px", "p", "P", "aM", " ", "\n", "\r\n",
                 "  ;", ";", "x", "\r", " \n pm", "e5"});
    return t;
  }

 private:
  uint64_t seed_;
};

TEST_F(Timestamp, InPlaceReaderAnswersAsTheHalvesDo) {
  // Every text read value after value through adtAsciiToMem (which takes the
  // common form in place) and through the halves' readers alone, over the
  // same kind of reader: the answers, the values (left as they were on an
  // error), what is left to read, the line, the nesting level, the reader's
  // pending error and the error reported must all agree.
  using D = AsciiStream::Delimiter;
  auto scheme = [](const D& separator, const D& attr, const D& null) {
    return AsciiStream::DelimiterScheme(D(), AsciiStream::doublequotes, D(), AsciiStream::angles,
                                        AsciiStream::comma, separator, D(), attr, null);
  };
  static const D kDigitNull("19"), kTwo('2');
  static const AsciiStream::DelimiterScheme kCommaScheme =
      scheme(AsciiStream::comma, AsciiStream::comma, AsciiStream::barenull);
  // A null word that begins with a digit; a line end as the separator; a
  // null word of one character, a digit.
  static const AsciiStream::DelimiterScheme kDigitNullScheme =
      scheme(AsciiStream::semicolon, AsciiStream::semicolon, kDigitNull);
  static const AsciiStream::DelimiterScheme kLineScheme =
      scheme(AsciiStream::newline, AsciiStream::semicolon, AsciiStream::internalnull);
  static const AsciiStream::DelimiterScheme kCharNullScheme =
      scheme(AsciiStream::semicolon, AsciiStream::semicolon, kTwo);
  const AsciiStream::DelimiterScheme* const schemes[] = {&AsciiStream::tarv_string,
                                                         &AsciiStream::tarv_loadfiles,
                                                         &kCommaScheme,
                                                         &kDigitNullScheme,
                                                         &kLineScheme,
                                                         &kCharNullScheme};
  enum Source { kText, kWindows, kStream };

  TimestampTexts gen(0x9e3779b97f4a7c15ULL);
  // Reads of a text that begins in the common form, to show that many of
  // them ran; cut or not, the in-place pass decides them.
  int commonForm = 0;
  auto commonFormAt = [](const char* p, const char* e) {
    // '#' stands for one to nine digits.
    for (const char* f = "#-#-#;#:#:"; *f != '\0'; ++f) {
      if (*f != '#') {
        if (p == e || *p++ != *f) return false;
        continue;
      }
      const char* b = p;
      while (p < e && *p >= '0' && *p <= '9') ++p;
      if (p == b || p - b > 9) return false;
    }
    return true;
  };
  auto outcome = [&](bool combined, const std::string& text, Source source, size_t window,
                     const AsciiStream::DelimiterScheme* scheme, bool nested) -> std::string {
    std::ostringstream o;
    em.Reset();
    {
      std::unique_ptr<SmallWindows> buf;
      std::unique_ptr<std::istream> in;
      std::unique_ptr<AsciiReader> r;
      if (source == kText) {
        r = std::make_unique<AsciiReader>(text.c_str());
      } else {
        if (source == kWindows) {
          buf = std::make_unique<SmallWindows>(text, window);
          in = std::make_unique<std::istream>(buf.get());
        } else {
          in = std::make_unique<std::istringstream>(text);
        }
        r = std::make_unique<AsciiReader>(*in);
      }
      r->set_delimiter_scheme(scheme);
      std::unique_ptr<TextBracket> outer;
      if (nested) outer = std::make_unique<TextBracket>(*r, "Outer");
      TimestampAdt t;
      t.setValue(2001, 2, 3, 4, 5, 6);
      for (int i = 0; i < 3; ++i) {
        const char* before = nullptr;
        const char* end = nullptr;
        r->buffered(before, end);
        const int rc = combined ? t.adtAsciiToMem(*r) : t.readByHalves(*r);
        double v = t.getNumericValue();
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        o << "rc " << rc << " bits " << bits << " line " << r->line_number() << " level "
          << r->level() << " error " << r->error().Code() << " <" << r->error().Text() << ">\n";
        if (combined && before != nullptr && commonFormAt(before, end)) ++commonForm;
        if (rc != 0) break;
      }
      o << "rest <" << leftOver(*r) << ">\n";
    }
    // The reader has reported its pending error as it ended.
    o << "user <" << user() << ">\n";
    return o.str();
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text = gen.text();
    const uint32_t values = gen.next(3);
    for (uint32_t v = 0; v < values; ++v) (text += gen.pick({" ", "\n", "", "  "})) += gen.text();
    if (gen.next(3) == 0) text.resize(gen.next(static_cast<uint32_t>(text.size()) + 1));
    const Source source = static_cast<Source>(gen.next(3));
    const size_t window = 1 + gen.next(24);
    const uint32_t s = gen.next(sizeof schemes / sizeof schemes[0]);
    const bool nested = gen.next(4) == 0;
    SCOPED_TRACE(testing::Message() << "text <" << text << "> source " << source << " window "
                                    << window << " scheme " << s << " nested " << nested);
    const std::string general = outcome(false, text, source, window, schemes[s], nested);
    ASSERT_EQ(outcome(true, text, source, window, schemes[s], nested), general);
  }
  EXPECT_GT(commonForm, 800);
}

TEST_F(Timestamp, SubtractionCountsThreeMoreAtEachMidnight) {
  TimestampAdt a, b;
  ASSERT_EQ(a.setValue(2000, 1, 1, 0, 0, 0), 0);
  ASSERT_EQ(b.setValue(1999, 12, 31, 0, 0, 0), 0);
  EXPECT_EQ(a.getNumericValue() - b.getNumericValue(), 86403.0);
  // A leap second still sorts before the next day's midnight.
  TimestampAdt leap;
  ASSERT_EQ(leap.setValue(1999, 12, 31, 23, 59, 60), 0);
  EXPECT_TRUE(leap.lessThan(a));
  ASSERT_EQ(leap.setValue(1999, 12, 31, 23, 59, 61.9f), 0);
  EXPECT_TRUE(leap.lessThan(a));
  // An invalid half leaves the value as it was.
  EXPECT_EQ(leap.setValue(1999, 2, 29, 1, 0, 0), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(leap.setValue(1999, 3, 1, 1, 60, 0), adtINPUT_DATA_CORRUPT);
  EXPECT_LT(leap.getNumericValue(), a.getNumericValue());
}

TEST_F(Timestamp, NumbersThatDoNotSplit) {
  struct Case {
    const char* bytes;  // stored, big-endian
    int rc;
    const char* text;
  };
  const Case cases[] = {
      // 0, the default: day 0 and midnight; -0.0 alike.
      {"\x00\x00\x00\x00\x00\x00\x00\x00", adtCORRUPT_ADT_DATA, "-1-12-31;0:0:0"},
      {"\x80\x00\x00\x00\x00\x00\x00\x00", adtCORRUPT_ADT_DATA, "-1-12-31;0:0:0"},
      // A NaN and an infinity have no day at all.
      {"\x7F\xF8\x00\x00\x00\x00\x00\x00", adtCORRUPT_ADT_DATA, "-1-12-31;0:0:0"},
      {"\xFF\xF0\x00\x00\x00\x00\x00\x00", adtCORRUPT_ADT_DATA, "-1-12-31;0:0:0"},
      // 1e300: past 9999-12-31.
      {"\x7E\x37\xE4\x3C\x88\x00\x75\x9C", adtCORRUPT_ADT_DATA, "-1-12-31;0:0:0"},
      // 9999-12-31 with 86402 seconds (23:59:62): the day splits, the time
      // is written as one that a TIME reads back to 86402.
      {"\x42\x52\x5E\x0B\xAD\xE4\xC0\x00", adtINPUT_DATA_CORRUPT, "9999-12-31;23:59:61.9961"},
  };
  for (const Case& c : cases) {
    TimestampAdt t;
    int len = 8;
    ASSERT_EQ(t.dbToMem(c.bytes, len, false), 0);
    SCOPED_TRACE(t.getNumericValue());
    DateAdt date;
    TimeAdt time;
    EXPECT_EQ(t.getDateTime(date, time), c.rc);
    EXPECT_EQ(written(t), c.text);
    em.Reset();
  }
  TimestampAdt back;
  ASSERT_EQ(read(back, "9999-12-31;23:59:61.9961"), 0);
  EXPECT_EQ(back.getNumericValue(), 3652059.0 * 86403 + 86402);
}

TEST_F(Timestamp, TheDayOfANewValueKeepsItsTimeAndReadsBack) {
  // Day 0 with a time of day: the default value and the never-set date's
  // text with a time read back to what was written.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "-1-12-31;0:0:0"},
      {3723.0, "-1-12-31;1:2:3"},
      {3723.5, "-1-12-31;1:2:3.5"},
      {86402.0, "-1-12-31;23:59:61.9961"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TimestampAdt t;
    ASSERT_EQ(read(t, c.text), 0);
    EXPECT_EQ(t.getNumericValue(), c.value);
    EXPECT_EQ(written(t), c.text);
  }
}

TEST_F(Timestamp, StoredFormsComparisonsAndKeys) {
  TimestampAdt t;
  ASSERT_EQ(t.setValue(1998, 3, 7, 13, 5, 7.25f), 0);
  ASSERT_EQ(t.memToDb(), 0);
  ASSERT_EQ(t.size(), 8u);
  const std::string bytes(t.data(), 8);
  std::string little(bytes.rbegin(), bytes.rend());
  TimestampAdt back;
  int len = 8;
  ASSERT_EQ(back.deLinearize(1, little.data(), len, false), 0);
  EXPECT_TRUE(back.equal(t));
  for (uint16_t flag : {0, 1}) {
    len = 7;
    EXPECT_EQ(back.deLinearize(flag, bytes.data(), len, false), adtCORRUPT_ADT_DATA);
  }
  int r = 9;
  ASSERT_EQ(t.compare(back, r), 0);
  EXPECT_EQ(r, 0);
  TimestampAdt later;
  ASSERT_EQ(later.setValue(1998, 3, 7, 13, 5, 8), 0);
  EXPECT_TRUE(t.lessThan(later));
  EXPECT_TRUE(t.notEqual(later));
  ASSERT_EQ(later.compare(t, r), 0);
  EXPECT_EQ(r, 1);
  em.Reset();
  // Another type, a REAL too, is never read as a timestamp.
  RealAdt same(t.getNumericValue());
  EXPECT_FALSE(t.equal(same));
  EXPECT_EQ(em.GetUserErrorCode(), 0);
  EXPECT_FALSE(t.lessOrEqual(same));
  EXPECT_EQ(em.GetUserErrorCode(), -8000 - adtFAILURE);
  em.Reset();
  EXPECT_EQ(t.compare(same, r), adtFAILURE);

  char key[8] = "zzzzzzz";
  EXPECT_EQ(t.getIndexType(key, 5), adtFAILURE);
  EXPECT_EQ(key[0], 'z');
  ASSERT_EQ(t.getIndexType(key, 6), 0);
  EXPECT_STREQ(key, "f8");
  AdtKey k;
  ASSERT_EQ(t.indexKey(k), 0);
  EXPECT_EQ(k.getType(), AdtKey::_RealKey);
  double d;
  std::memcpy(&d, k.getValue(), 8);
  EXPECT_EQ(d, 63027147472.25);
  ASSERT_EQ(t.hashKey(k), 0);
  EXPECT_EQ(std::string(k.getValue(), 8), bytes);
}

}  // namespace
