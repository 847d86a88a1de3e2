// DATE: the calendar's limits and leap years, day numbers, the text,
// display and print forms, TODAY from the clock, the constructor, stored
// forms (damaged day numbers refused), comparisons and keys.
#include "date_adt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ascii_writer.h"
#include "calendar_fixture.h"
#include "hist_adt.h"
#include "string_adt.h"
#include "time_adt.h"
#include "timestamp_adt.h"
#include "type_table.h"

namespace {

using T = AdtInfo;
using Date = CalendarTest;

// The prototypes the library installs for DATE, TIME, TIMESTAMP and HIST
// answer the registry's table: capabilities, key texts, new values.
TEST_F(Date, PrototypesAnswerTheTypeTable) {
  // The same checks run for each type, and the trace names the type's table row, since a bare
  // failure in the loop would not tell which type broke.
  for (AdtInfo::_AttrType t : {T::_DateAdt, T::_TimeAdt, T::_TimestampAdt, T::_HistAdt}) {
    SCOPED_TRACE(kAdtTypes[t].name);
    ASSERT_FALSE(tarvAdtInfo.isPlaceholder(t));
    const baseAdt* proto = tarvAdtInfo.adtPtr[t];
    EXPECT_EQ(proto->myType().baseType(), t);
    EXPECT_FALSE(proto->myType().isParameterized());
    EXPECT_EQ(proto->isBTreeIndexable(), kAdtTypes[t].btree);
    EXPECT_EQ(proto->isHashable(), kAdtTypes[t].hash);
    EXPECT_EQ(proto->isSortable(), kAdtTypes[t].sort);
    EXPECT_FALSE(proto->isSpatial());
    if (kAdtTypes[t].key != nullptr) {
      char key[16];
      // The table's own least buffer size is passed as the room, so a keyMinBuf too small for the
      // key text fails here even though the array has 16 bytes.
      ASSERT_EQ(tarvAdtInfo.getIndexType(AdtInfo::AttrType(t), key, kAdtTypes[t].keyMinBuf), 0);
      EXPECT_STREQ(key, kAdtTypes[t].key);
    }
    std::unique_ptr<baseAdt> v = make(t);
    ASSERT_NE(v, nullptr);
    EXPECT_FALSE(v->isNull());
    // A new value has built no stored form yet, so there are no bytes to point at.
    EXPECT_EQ(v->data(), nullptr);
    EXPECT_EQ(typeid(*v), typeid(*proto));
    int size = 0;
    ASSERT_EQ(v->estDbSize(size), 0);
    // A row with no positive size gives no fixed width, and the estimate expected for it is 16
    // bytes.
    EXPECT_EQ(size, kAdtTypes[t].size > 0 ? kAdtTypes[t].size : 16);
  }
}

// Each text goes through adtAsciiToMem and is checked by day number. For 1970-01-01 the 1969 years
// before it give 365 * 1969 + 492 - 19 + 4 = 719162 days, and 1 January adds one to make 719163.
TEST_F(Date, CalendarTextAndDayNumbers) {
  struct Case {
    const char* text;
    int rc;
    int32_t day;  // when rc is 0
  };
  // The spaced text covers the branch of readDash where the dash does not follow the number at
  // once. Years 0 and -5 parse as integers and are refused only by validDate.
  const Case cases[] = {
      {"0001-01-01", 0, 1},
      {"1970-01-01", 0, 719163},
      {"1970-1-1", 0, 719163},
      {"2000-01-01", 0, 730120},
      {"1998-3-7", 0, 729455},
      {" 1998 - 03 -07", 0, 729455},
      {"2000-02-29", 0, 730179},  // 2000 is a leap year
      {"2000-03-01", 0, 730180},
      {"1900-02-28", 0, 693654},
      {"1900-02-29", adtCORRUPT_ADT_DATA, 0},  // 1900 is not
      {"2001-2-29", adtCORRUPT_ADT_DATA, 0},
      {"2004-2-29", 0, 731640},
      {"9999-12-31", 0, 3652059},
      {"10000-1-1", adtCORRUPT_ADT_DATA, 0},
      {"0-1-1", adtCORRUPT_ADT_DATA, 0},
      {"-5-1-1", adtCORRUPT_ADT_DATA, 0},
      {"1998-13-1", adtCORRUPT_ADT_DATA, 0},
      {"1998-0-1", adtCORRUPT_ADT_DATA, 0},
      {"1998-4-31", adtCORRUPT_ADT_DATA, 0},
      {"1998-4-0", adtCORRUPT_ADT_DATA, 0},
      {"1998/3/7", adtINPUT_DATA_CORRUPT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DateAdt d;
    // Starting from 42, a day that none of the texts stands for, makes a value changed by a failed
    // read visible.
    ASSERT_EQ(d.setNumericValue(42), 0);
    const int rc = read(d, c.text);
    // For the slash the error comes from the reader's delimiter, not from DATE, so only a failure
    // is asked for and not a particular code.
    if (c.rc == adtINPUT_DATA_CORRUPT) {
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    EXPECT_EQ(d.getNumericValue(), c.rc == 0 ? c.day : 42);  // unchanged on a failure
    // The recorded error is cleared so that one refused text leaves nothing behind for the next
    // case.
    em.Reset();
  }
}

TEST_F(Date, DayNumbersAndDatesAreInverses) {
  // Every day of the calendar converts back to itself, and the dates walk
  // forward one day at a time.
  int32_t py = 0, pm = 12, pd = 31;
  for (int32_t n = 1; n <= DateAdt::kLastDay; ++n) {
    int32_t y, m, d;
    ASSERT_EQ(DateAdt::GetYMD(n, y, m, d), 0);
    const bool nextDay = y == py && m == pm && d == pd + 1;
    // A new month may begin only when the day after the previous one is no date, so a month cut
    // short, such as 30 January followed by 1 February, fails.
    const bool nextMonth = y == py && m == pm + 1 && d == 1 && !DateAdt::validDate(py, pm, pd + 1);
    // The starting values 0-12-31 let day 1 pass through this case, as 0001-01-01 is the first day
    // of year 0 + 1.
    const bool nextYear = y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31;
    ASSERT_TRUE(nextDay || nextMonth || nextYear) << n << ": " << y << "-" << m << "-" << d;
    // A fresh value holds day 0, so the day number compared below can only come from setValue.
    DateAdt v;
    ASSERT_EQ(v.setValue(y, m, d), 0) << n;
    ASSERT_EQ(v.getNumericValue(), n);
    py = y, pm = m, pd = d;
  }
  EXPECT_EQ(py, 9999);
  // The ends of the 400, 100 and 4 year blocks.
  EXPECT_EQ(daysToYear(146097), 400);
  // Day 146096 is the last but one of the 400 years: it divides into exactly four blocks of 36524
  // days with no remainder, which gives year 400 without the final round-up.
  EXPECT_EQ(daysToYear(146096), 400);
  EXPECT_EQ(daysToYear(146098), 401);
  EXPECT_EQ(daysToYear(36524), 100);
  EXPECT_EQ(daysToYear(1461), 4);
  EXPECT_EQ(daysToYear(365), 1);
  // Day 366 leaves 366 / 365 = 1 with a remainder of 1, and the remainder moves it into year 2;
  // day 365 has none and stays in year 1.
  EXPECT_EQ(daysToYear(366), 2);
}

TEST_F(Date, EveryDayReadsBackFromItsText) {
  // Each day's text, written value after value and read back through one
  // reader in place, gives the same day; a chunk at a time keeps the text
  // small.
  constexpr int32_t kChunk = 1 << 16;
  // The longest text, 9999-12-31, has ten characters; with the blank after it each day needs at
  // most eleven bytes, and the twelfth leaves room for the closing NUL.
  std::vector<char> out(kChunk * 12);
  for (int32_t first = 1; first <= DateAdt::kLastDay; first += kChunk) {
    // The last chunk is shorter: it starts at day 3604481 and must stop at 3652059, because
    // setNumericValue refuses later days.
    const int32_t last = std::min(DateAdt::kLastDay, first + kChunk - 1);
    AsciiWriter w(out.data(), static_cast<int>(out.size()));
    DateAdt v;
    for (int32_t n = first; n <= last; ++n) {
      ASSERT_EQ(v.setNumericValue(n), 0);
      ASSERT_EQ(v.adtMemToAscii(w), 0) << n;
      // Without the blank the day would run into the next year: 1-1-1 and 1-1-2 would join as
      // 1-1-11-1-2.
      w.put_char(' ');
    }
    // The reader is given only a pointer, so the NUL marks the end; the buffer is reused and may
    // still hold text of an earlier chunk after it.
    w.put_char('\0');
    AsciiReader r(out.data());
    for (int32_t n = first; n <= last; ++n) {
      ASSERT_EQ(v.adtAsciiToMem(r), 0) << n;
      ASSERT_EQ(v.getNumericValue(), n);
    }
  }
}

TEST_F(Date, SetNumericValueKeepsToTheCalendar) {
  DateAdt d;
  ASSERT_EQ(d.setNumericValue(3652059), 0);
  EXPECT_EQ(written(d), "9999-12-31");
  // Day 0 is refused here although GetYMD accepts it: a value holds it when new, or from its text
  // or stored form, but not through this setter.
  for (int32_t n : {3652060, 0, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(d.setNumericValue(n), adtCORRUPT_ADT_DATA) << n;
    EXPECT_EQ(d.getNumericValue(), 3652059);
  }
  int32_t y = 7, m = 7, dd = 7;
  // These are the nearest day numbers on either side of the range 0 to 3652059 that GetYMD
  // converts.
  EXPECT_EQ(DateAdt::GetYMD(-1, y, m, dd), adtCORRUPT_ADT_DATA);
  EXPECT_EQ(DateAdt::GetYMD(3652060, y, m, dd), adtCORRUPT_ADT_DATA);
  // The three sevens still add up to 21, so neither refused call wrote to its outputs.
  EXPECT_EQ(y + m + dd, 21);
}

TEST_F(Date, TheNeverSetDateAndTheForms) {
  DateAdt fresh;
  EXPECT_EQ(fresh.getNumericValue(), 0);
  // Day 0 gives year 0, which GetYMD steps down to -1; the day of the year is then 0 + 365, month
  // (365 + 31) / 32 = 12, and the day 365 - 334 = 31.
  EXPECT_EQ(written(fresh), "-1-12-31");
  EXPECT_EQ(display(fresh), "-1-12-31");
  // Its text reads back to it; no other day outside the calendar reads.
  DateAdt back;
  // The value starts at a real day because a new one already holds 0, which would hide a read that
  // stored nothing.
  ASSERT_EQ(back.setNumericValue(730120), 0);
  ASSERT_EQ(read(back, "-1-12-31"), 0);
  EXPECT_EQ(back.getNumericValue(), 0);
  // Only the exact triple -1, 12, 31 is let through; these neighbours reach setValue, where a year
  // below 1 is refused.
  for (const char* text : {"-1-12-30", "-1-1-1", "0-12-31", "-2-12-31", "-1-13-31"}) {
    DateAdt d;
    ASSERT_EQ(d.setNumericValue(730120), 0);
    EXPECT_NE(read(d, text), 0) << text;
    EXPECT_EQ(d.getNumericValue(), 730120) << text;
  }

  DateAdt d;
  ASSERT_EQ(read(d, "1998-03-07"), 0);
  EXPECT_EQ(written(d), "1998-3-7");
  EXPECT_EQ(display(d), "1998-3-7");
  char buf[16];
  ASSERT_EQ(d.memToTVStr(buf, sizeof buf, nullptr, false), 0);
  EXPECT_STREQ(buf, "1998-3-7");
  EXPECT_EQ(printed(d, "d"), "d : 1998-3-7\n");
  // Eight characters need nine bytes; with eight nothing is written.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(d.memToPGStr(buf, 8, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(d.memToPGStr(buf, 9, false), 0);
  EXPECT_STREQ(buf, "1998-3-7");
}

TEST_F(Date, TodayComesFromTheClock) {
  // Letter case is dropped by clearing bit 0x20 of each character, so mixed spellings match the
  // one word.
  for (const char* text : {"today", "Today", "TODAY", "  TODAY"}) {
    DateAdt d;
    std::string rest;
    ASSERT_EQ(read(d, std::string(text) + ";x", &rest), 0) << text;
    // The expected date is a constant, so this holds only while the calendar clock stands on that
    // UTC day.
    EXPECT_EQ(written(d), "1998-3-7");
    EXPECT_EQ(rest, ";x");  // nothing after the word is taken
  }
  DateAdt d;
  std::string rest;
  EXPECT_EQ(read(d, "TOMORROW", &rest), adtINPUT_DATA_CORRUPT);
  EXPECT_EQ(rest, "ROW");                            // the five characters are taken
  EXPECT_EQ(read(d, "TOD"), adtINPUT_DATA_CORRUPT);  // the input ends inside the word
  // Five characters are taken, blank included, and the blank fails to match the D.
  EXPECT_EQ(read(d, "TO DAY"), adtINPUT_DATA_CORRUPT);
  // The clock is asked only after the whole word has matched, so the failed words leave the new
  // value at day 0.
  EXPECT_EQ(d.getNumericValue(), 0);
}

TEST_F(Date, ConstructorReadsTheTextAndTheNullWord) {
  StringAdt text("2000-02-29"), null("__NULL__"), bad("2001-02-29");
  std::unique_ptr<baseAdt> v = make(T::_DateAdt);
  ASSERT_EQ(fn(T::_date_constructor, {&text}, v.get()), 0);
  EXPECT_FALSE(v->isNull());
  EXPECT_EQ(static_cast<DateAdt&>(*v).getNumericValue(), 730179);
  ASSERT_EQ(fn(T::_date_constructor, {&null}, v.get()), 0);
  EXPECT_TRUE(v->isNull());
  // The flag is cleared by hand so that the failing call below starts from a value that is not
  // null.
  v->setNullFlag(false);
  EXPECT_EQ(fn(T::_date_constructor, {&bad}, v.get()), adtCORRUPT_ADT_DATA);
  // The day from the first text is still there: neither the null word nor the refused date
  // replaced it.
  EXPECT_EQ(static_cast<DateAdt&>(*v).getNumericValue(), 730179);
}

TEST_F(Date, StoredAndClientForms) {
  DateAdt d;
  // Four different bytes make any swap of their order show in the stored form.
  ASSERT_EQ(d.setNumericValue(0x00010203), 0);
  ASSERT_EQ(d.memToDb(), 0);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(std::string(d.data(), 4), std::string("\x00\x01\x02\x03", 4));
  DateAdt back;
  int len = 4;
  ASSERT_EQ(back.dbToMem(d.data(), len, false), 0);
  EXPECT_TRUE(back.equal(d));
  // Flag 1 marks the low byte first, so 05 04 01 00 reads as 0x00010405, while dbToMem above takes
  // the high byte first.
  ASSERT_EQ(back.deLinearize(1, "\x05\x04\x01\x00", len, false), 0);
  EXPECT_EQ(back.getNumericValue(), 0x00010405);
  // The never-set day 0 round trips.
  len = 4;
  ASSERT_EQ(back.dbToMem(std::string(4, '\0').data(), len, false), 0);
  EXPECT_EQ(back.getNumericValue(), 0);

  // Damaged bytes: a wrong length, a negative day, a day past 9999-12-31.
  struct Bad {
    std::string bytes;
    uint16_t flag;
  };
  // The bytes 00 37 B9 DC are 3652060, one day past the calendar, and are given in both byte
  // orders; the rows of FF and 80 are negative days.
  const Bad bad[] = {
      {std::string("\x00\x01\x02", 3), 0},     {std::string("\x00\x01\x02\x03\x04", 5), 1},
      {std::string("\xFF\xFF\xFF\xFF", 4), 0}, {std::string("\x80\x00\x00\x00", 4), 0},
      {std::string("\x00\x37\xB9\xDC", 4), 0}, {std::string("\x7F\xFF\xFF\xFF", 4), 0},
      {std::string("\xDC\xB9\x37\x00", 4), 1}, {std::string("\x00\x00\x00\x80", 4), 1},
  };
  for (const Bad& b : bad) {
    DateAdt v;
    ASSERT_EQ(v.setNumericValue(5), 0);
    int n = static_cast<int>(b.bytes.size());
    EXPECT_EQ(v.deLinearize(b.flag, b.bytes.data(), n, false), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(v.getNumericValue(), 5);
    em.Reset();
  }
  // 3652059 itself is taken.
  len = 4;
  ASSERT_EQ(back.dbToMem("\x00\x37\xB9\xDB", len, false), 0);
  EXPECT_EQ(written(back), "9999-12-31");
}

TEST_F(Date, ComparisonsCheckTheOtherType) {
  DateAdt a, b;
  ASSERT_EQ(a.setValue(1998, 3, 7), 0);
  ASSERT_EQ(b.setValue(1998, 3, 8), 0);
  EXPECT_TRUE(a.lessThan(b));
  EXPECT_TRUE(a.lessOrEqual(b));
  EXPECT_TRUE(a.notEqual(b));
  EXPECT_FALSE(a.equal(b));
  EXPECT_TRUE(b.greaterThan(a));
  EXPECT_TRUE(b.greaterOrEqual(a));
  // The 9 is none of the three answers, so a compare that left the result unset would be noticed.
  int r = 9;
  ASSERT_EQ(a.compare(b, r), 0);
  EXPECT_EQ(r, -1);
  ASSERT_EQ(a.compare(a, r), 0);
  EXPECT_EQ(r, 0);
  ASSERT_EQ(b.compare(a, r), 0);
  EXPECT_EQ(r, 1);

  // A REAL is no date: all false, "not equal" included, nothing recorded.
  RealAdt real(729455);
  EXPECT_FALSE(a.lessThan(real));
  EXPECT_FALSE(a.notEqual(real));
  // The REAL holds 729455, the very day number of 1998-3-7, so a comparison by number alone would
  // answer true.
  EXPECT_FALSE(a.equal(real));
  EXPECT_EQ(em.GetUserErrorCode(), 0);
  // Another type: never read as a date; ordering it is the caller's fault.
  Int4Adt same(729455);
  EXPECT_FALSE(a.equal(same));
  EXPECT_EQ(em.GetUserErrorCode(), 0);
  // By number this would hold as well; the answer is false because the type is checked first, and
  // an ordering records the error that equality does not.
  EXPECT_FALSE(a.greaterOrEqual(same));
  EXPECT_EQ(em.GetUserErrorCode(), -8000 - adtFAILURE);
  em.Reset();
  EXPECT_EQ(a.compare(same, r), adtFAILURE);
}

TEST_F(Date, KeysAndSizes) {
  DateAdt d;
  ASSERT_EQ(d.setValue(1998, 3, 7), 0);
  char key[8] = "zzzzzzz";
  // A room of 4 is refused although the text i4 with its NUL needs only three bytes; 5 is the
  // least accepted, and the buffer stays untouched on refusal.
  EXPECT_EQ(d.getIndexType(key, 4), adtFAILURE);
  EXPECT_EQ(key[0], 'z');
  ASSERT_EQ(d.getIndexType(key, 5), 0);
  EXPECT_STREQ(key, "i4");
  AdtKey k;
  ASSERT_EQ(d.indexKey(k), 0);
  EXPECT_EQ(k.getLen(), 4);
  int32_t n;
  std::memcpy(&n, k.getValue(), 4);
  // The index key holds the day as a native integer, readable by a plain copy, unlike the hash key
  // below.
  EXPECT_EQ(n, 729455);
  ASSERT_EQ(d.hashKey(k), 0);
  // The hash key is the stored form, high byte first: 0x000B216F is 729455.
  EXPECT_EQ(std::string(k.getValue(), 4), std::string("\x00\x0B\x21\x6F", 4));
  int size = 0;
  EXPECT_EQ(d.estDbSize(size), 0);
  EXPECT_EQ(size, 4);
  float f = 0;
  EXPECT_EQ(d.getInternalSize(f), adtNOT_IMPLEMENTED);
  RealAdt result;
  // Called as a function, the size goes through invoke and must give the same refusal as the
  // direct call.
  EXPECT_EQ(call(T::_internal_size, d, {}, &result), adtNOT_IMPLEMENTED);
}

}  // namespace
