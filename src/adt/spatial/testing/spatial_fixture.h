// The fixture of the spatial types' tests: the registry built with the
// scalar and spatial libraries, the calling thread's own error manager, and
// values read from and written as text, stored bytes and calls made through
// the registry's dispatch.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adt_test_fixture.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "closed_polygon_adt.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "real_adt.h"
#include "rectangle_adt.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "udf_input.h"

using Bytes = std::vector<unsigned char>;

class SpatialTest : public AdtTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    useSpatialTypes();
    AdtTest::SetUp();
  }

 public:
  // A new value of type t from the registry's prototype.
  static std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v), 0) << t;
    return std::unique_ptr<baseAdt>(v);
  }

  // A value of type t read from text in the scheme (the string scheme at
  // top level by default); the reader's code into *rc when asked for.
  static std::unique_ptr<baseAdt> read(
      AdtInfo::_AttrType t, const std::string& text,
      const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string, int* rc = nullptr) {
    std::unique_ptr<baseAdt> v = make(t);
    AsciiReader r(text.c_str());
    r.set_delimiter_scheme(scheme);
    const int code = v->asciiToMem(r);
    if (rc != nullptr)
      *rc = code;
    else
      EXPECT_EQ(code, 0) << text;
    r.clear_error();
    return v;
  }
  static std::unique_ptr<ClosedPolygonAdt> polygon(const std::string& text) {
    return std::unique_ptr<ClosedPolygonAdt>(
        static_cast<ClosedPolygonAdt*>(read(AdtInfo::_ClosedPolygonAdt, text).release()));
  }

  // The text of v in the scheme, at top level unless nested.
  static std::string written(const baseAdt& v,
                             const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string,
                             bool nested = false) {
    std::ostringstream out;
    {
      AsciiWriter w;
      w.attach(out, scheme);
      if (nested) w.increment_nesting_level();
      EXPECT_EQ(const_cast<baseAdt&>(v).adtMemToAscii(w), 0);
      if (nested) w.decrement_nesting_level();
    }
    return out.str();
  }

  static Bytes stored(baseAdt& v) {
    EXPECT_EQ(v.memToDb(), 0);
    return Bytes(v.data(), v.data() + v.size());
  }

  // The display string into a buffer of len bytes; the code into *rc.
  static std::string display(baseAdt& v, int32_t len, int* rc) {
    std::string buf(static_cast<size_t>(len) + 1, '#');
    *rc = v.memToPGStr(buf.data(), len, false);
    return buf;
  }

  // Runs one call through the registry's dispatch, as an operator does.
  static int call(AdtInfo::FuncId f, baseAdt* self, std::initializer_list<baseAdt*> args,
                  baseAdt* result) {
    baseAdt* a[8] = {};
    int n = 0;
    for (baseAdt* x : args) a[n++] = x;
    UdfInput in;
    in.init(self, n, a, f);
    UdfServices s;
    return tarvAdtInfo.dispatch(in, result, s);
  }
};
