// For the operator benchmarks over one stored relation: R's attributes (a INT
// at 8, b INT at 12, c a STRING of 79 characters whose slot is at 16: 100
// bytes a tuple, every attribute NOT NULL) and the session's catalog of
// database "db" holding R and any relation of the same attributes the
// benchmark names: permanent, without large attributes, on disk 0 of node 0.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "probe_operators.h"
#include "session_fakes.h"
#include "standard_types.h"
#include "tuple_fixture.h"

constexpr uint32_t kFixed = 20;

inline const std::vector<AttrRec>& attrsOfR() {
  static const std::vector<AttrRec> attrs = {
      TupleTest::attr("a", AdtInfo::_Int4Adt, 4, 8, 0, true),
      TupleTest::attr("b", AdtInfo::_Int4Adt, 4, 12, 1, true),
      TupleTest::attr("c", AdtInfo::_StringAdt, -1, 16, 2, true)};
  return attrs;
}

class BenchCatalog : public session_testing::fake_catalog {
 public:
  BenchCatalog(std::initializer_list<const char*> relations = {"R"})
      : relations(relations.begin(), relations.end()) {
    r.setName("R");
    r.attrCnt = 3;
    r.fixedObjLen = static_cast<int32_t>(kFixed);
    r.extentId = 1;
  }
  bool known(const char* rel) const {
    for (const std::string& n : relations)
      if (n == rel) return true;
    return false;
  }
  int getExtentRec(const char* rel, ExtentRec& rec) override {
    if (!known(rel)) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = r;
    rec.setName(rel);
    return 0;
  }
  // The attributes in their order, for the tuple processor that tells an
  // identity projection.
  int getAttrRec(const char* rel, int n, AttrRec& rec) override {
    if (!known(rel) || n < 0 || n >= 3)
      return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = attrsOfR()[static_cast<size_t>(n)];
    return 0;
  }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    if (!known(rel)) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec.init(tarv_op_t::RR, "");
    rec.partMap = operators_testing::placementOf({{0}}).map;
    rec.numParts = 1;
    return 0;
  }
  int getAttrRec(const char* rel, const char* name, AttrRec& rec) override {
    if (!known(rel)) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    for (const AttrRec& a : attrsOfR())
      if (std::strcmp(a.name, name) == 0) {
        rec = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  int isTempExtent(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  const char* name() const override { return "db"; }

  ExtentRec r;
  std::vector<std::string> relations;
};
