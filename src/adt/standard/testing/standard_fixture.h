// The fixture of the scalar types' tests: the registry built with this
// library installed, the calling thread's own error manager, and values of
// any of the six types made, set and read by type identifier.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "adt_test_fixture.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "bool_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "standard_types.h"
#include "udf_input.h"

class StandardTest : public AdtTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    AdtTest::SetUp();
  }

 public:
  // A new value of type t from the registry's prototype.
  static std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v), 0) << t;
    return std::unique_ptr<baseAdt>(v);
  }
  // The same holding n (an integer type or BOOL) or d (REAL).
  static std::unique_ptr<baseAdt> makeInt(AdtInfo::_AttrType t, int64_t n) {
    std::unique_ptr<baseAdt> v = make(t);
    setInt(*v, n);
    return v;
  }
  static std::unique_ptr<baseAdt> makeReal(double d) {
    std::unique_ptr<baseAdt> v = make(AdtInfo::_RealAdt);
    static_cast<RealAdt&>(*v).setRealVal(d);
    return v;
  }

  static void setInt(baseAdt& v, int64_t n) {
    int rc = -1;
    if (auto* p = dynamic_cast<Int4Adt*>(&v)) rc = p->setIntVal(n);
    if (auto* p = dynamic_cast<Int1Adt*>(&v)) rc = p->setIntVal(n);
    if (auto* p = dynamic_cast<Int2Adt*>(&v)) rc = p->setIntVal(n);
    if (auto* p = dynamic_cast<Int8Adt*>(&v)) rc = p->setIntVal(n);
    ASSERT_EQ(rc, 0) << n;
  }
  static int64_t intOf(const baseAdt& v) {
    if (auto* p = dynamic_cast<const Int4Adt*>(&v)) return p->getIntVal();
    if (auto* p = dynamic_cast<const Int1Adt*>(&v)) return p->getIntVal();
    if (auto* p = dynamic_cast<const Int2Adt*>(&v)) return p->getIntVal();
    if (auto* p = dynamic_cast<const Int8Adt*>(&v)) return p->getIntVal();
    ADD_FAILURE() << "not an integer value";
    return 0;
  }
  static double realOf(const baseAdt& v) { return dynamic_cast<const RealAdt&>(v).getRealVal(); }

  // Runs one call through the registry's dispatch, as an operator does.
  static int call(AdtInfo::FuncId f, baseAdt& self, std::initializer_list<baseAdt*> args,
                  baseAdt* result = nullptr) {
    baseAdt* a[8] = {};
    int n = 0;
    for (baseAdt* x : args) a[n++] = x;
    UdfInput in;
    in.init(&self, n, a, f);
    UdfServices s;
    Int4Adt unused;
    return tarvAdtInfo.dispatch(in, result != nullptr ? result : &unused, s);
  }

  // The text of v written in the string scheme.
  static std::string written(baseAdt& v, int* rc = nullptr) {
    std::ostringstream out;
    {
      AsciiWriter w(out);
      const int r = v.adtMemToAscii(w);
      if (rc != nullptr) *rc = r;
    }
    return out.str();
  }
};

// What is left of a reader's input, taken to its end.
inline std::string leftOver(AsciiReader& r) {
  std::string s;
  for (int c; (c = r.get_char()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}
