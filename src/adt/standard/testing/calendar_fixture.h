// The calendar types' tests: the standard fixture with the calendar clock
// held at 1998-03-07 13:05:07 UTC, and text read into a value of any type.
#pragma once

#include <string>
#include <vector>

#include "ascii_reader.h"
#include "calendar_clock.h"
#include "standard_fixture.h"

class CalendarTest : public StandardTest {
 protected:
  static constexpr int64_t kClock = 889275907;  // 1998-03-07 13:05:07 UTC
  void SetUp() override {
    StandardTest::SetUp();
    calendar_clock::setSource([] { return kClock; });
  }
  void TearDown() override {
    calendar_clock::setSource(nullptr);
    StandardTest::TearDown();
  }

 public:
  // v read from text through the framework's reader (white space and the
  // null word first) in the given scheme; what is left over into rest.
  static int read(baseAdt& v, const std::string& text, std::string* rest = nullptr,
                  const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string) {
    AsciiReader r(text.c_str());
    r.set_delimiter_scheme(scheme);
    const int rc = v.asciiToMem(r);
    if (rest != nullptr) *rest = leftOver(r);
    r.clear_error();
    return rc;
  }
  // A call without a self value, as a plan makes a constructor's.
  static int fn(AdtInfo::FuncId f, std::vector<baseAdt*> args, baseAdt* result) {
    UdfInput in;
    in.init(nullptr, static_cast<int>(args.size()), args.data(), f);
    UdfServices s;
    return tarvAdtInfo.dispatch(in, result, s);
  }
  static std::string display(baseAdt& v) {
    char buf[128];
    EXPECT_EQ(v.memToPGStr(buf, sizeof buf, false), 0);
    return buf;
  }
  static std::string printed(baseAdt& v, const char* label) {
    testing::internal::CaptureStdout();
    v.print(label);
    return testing::internal::GetCapturedStdout();
  }
};
