// The fixture of the tuple layer's tests: a registry with the scalar and
// spatial types and the stand-in object id, the calling thread's own error
// manager, values made by type, the relation of the worked example
// (a INT, b STRING, c SMALLINT, d REAL) and expressions over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adt_test_fixture.h"
#include "integer_adt.h"
#include "point_adt.h"
#include "pred_expr.h"
#include "real_adt.h"
#include "session/attr_rec.h"
#include "spatial_types.h"
#include "stand_in_oid.h"
#include "standard_types.h"
#include "string_adt.h"
#include "tuple.h"

using Bytes = std::vector<unsigned char>;

class TupleTest : public AdtTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    useSpatialTypes();
    addTypeLibrary(installStandInOid);
    AdtTest::SetUp();
  }

 public:
  using T = AdtInfo;

  static std::unique_ptr<baseAdt> make(AdtInfo::_AttrType t) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(t), v), 0) << t;
    return std::unique_ptr<baseAdt>(v);
  }
  static std::unique_ptr<baseAdt> nullOf(AdtInfo::_AttrType t) {
    auto v = make(t);
    v->setNullFlag(true);
    return v;
  }
  static std::unique_ptr<baseAdt> intV(int32_t n) { return std::make_unique<Int4Adt>(n); }
  static std::unique_ptr<baseAdt> smallV(int16_t n) {
    auto v = std::make_unique<Int2Adt>();
    EXPECT_EQ(v->setIntVal(n), 0);
    return v;
  }
  static std::unique_ptr<baseAdt> realV(double d) {
    auto v = std::make_unique<RealAdt>();
    v->setRealVal(d);
    return v;
  }
  static std::unique_ptr<baseAdt> strV(const char* s) { return std::make_unique<StringAdt>(s); }

  static int32_t intOf(const baseAdt* v) { return dynamic_cast<const Int4Adt&>(*v).getIntVal(); }
  static std::string strOf(const baseAdt* v) { return dynamic_cast<const StringAdt&>(*v).str(); }

  static AttrRec attr(const char* name, AdtInfo::_AttrType t, int32_t length, int32_t offset,
                      int32_t id, bool notNull = false) {
    AttrRec r;
    std::strncpy(r.name, name, AttrRec::name_size - 1);
    r.type = AdtInfo::AttrType(t);
    r.length = length;
    r.offset = offset;
    r.attrId = id;
    r.isNotNull = notNull;
    return r;
  }

  // The worked example's relation: a INT at 8, b STRING's offset at 12,
  // c SMALLINT at 16, d REAL at 18; fixed length 26.
  static constexpr uint32_t kWorkedFixed = 26;
  static std::vector<AttrRec> worked() {
    return {attr("a", T::_Int4Adt, 4, 8, 0), attr("b", T::_StringAdt, -1, 12, 1),
            attr("c", T::_Int2Adt, 2, 16, 2), attr("d", T::_RealAdt, 8, 18, 3)};
  }

  // Builds a tuple of the worked relation; a null pointer is a null value.
  static int buildWorked(Tuple& t, baseAdt* a, baseAdt* b, baseAdt* c, baseAdt* d) {
    std::vector<std::unique_ptr<baseAdt>> nulls;
    baseAdt* vals[4] = {a, b, c, d};
    const AdtInfo::_AttrType types[4] = {T::_Int4Adt, T::_StringAdt, T::_Int2Adt, T::_RealAdt};
    for (int i = 0; i < 4; ++i)
      if (vals[i] == nullptr) {
        nulls.push_back(nullOf(types[i]));
        vals[i] = nulls.back().get();
      }
    const std::vector<AttrRec> attrs = worked();
    return t.buildTupleData(4, attrs.data(), vals, kWorkedFixed, true);
  }

  // An attribute expression over attribute rec, of the left or right tuple.
  static std::unique_ptr<PredExpr> attrExpr(const AttrRec& rec, bool left = true) {
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(rec.type, rec.offset, rec.length, static_cast<uint32_t>(rec.attrId),
                     rec.length == -1, left, false),
              0);
    e->setName(rec.name);
    return e;
  }
  static std::unique_ptr<PredExpr> constExpr(std::unique_ptr<baseAdt> v) {
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(v.get()), 0);
    return e;
  }

  static Bytes bytesOf(const Tuple& t) { return Bytes(t.body(), t.body() + t.length()); }

  // An application of f to the given argument expressions.
  static std::unique_ptr<PredExpr> apply(AdtInfo::FuncId f, PredFuncEntry::FuncType kind,
                                         AdtInfo::_AttrType ret,
                                         std::vector<std::unique_ptr<PredExpr>> args,
                                         const char* name = "f", int32_t reg = 3) {
    auto* entry = new PredFuncEntry;
    EXPECT_EQ(
        entry->init(name, reg, f, static_cast<int32_t>(args.size()), kind, AdtInfo::AttrType(ret)),
        0);
    for (size_t i = 0; i < args.size(); ++i) entry->getArgs()[i].copy(*args[i]);
    auto e = std::make_unique<PredExpr>();
    EXPECT_EQ(e->put(entry), 0);
    return e;
  }
  static std::vector<std::unique_ptr<PredExpr>> list(std::unique_ptr<PredExpr> a,
                                                     std::unique_ptr<PredExpr> b = nullptr,
                                                     std::unique_ptr<PredExpr> c = nullptr) {
    std::vector<std::unique_ptr<PredExpr>> v;
    v.push_back(std::move(a));
    if (b) v.push_back(std::move(b));
    if (c) v.push_back(std::move(c));
    return v;
  }
};
