// For the tests of operators that keep index entries: the tuple layer's fake
// relations of database "db", with indexes on the attributes a test names.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "adt_info.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace operators_testing {

// An indexed attribute's record names its index (relation, attribute ->
// index name): an R-tree for a spatial attribute, a B+-tree for any other.
// A relation is a temporary result when its name carries the rewriting's
// "__QTMPF_" mark.
class IndexedRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return "db"; }
  int isTempExtent(const char* relation, bool& answer) override {
    answer = std::strstr(relation, "__QTMPF_") != nullptr;
    return 0;
  }
  // By number and by name alike.
  int getAttrRec(const char* relation, int n, AttrRec& rec) override {
    if (int e = FakeRelations::getAttrRec(relation, n, rec)) return e;
    markIndex(relation, rec);
    return 0;
  }
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override {
    if (int e = FakeRelations::getAttrRec(relation, attribute, rec)) return e;
    markIndex(relation, rec);
    return 0;
  }
  // rec's index, when relation's attribute of its name has one.
  void markIndex(const char* relation, AttrRec& rec) const {
    const auto it = indexes.find({relation, rec.name});
    if (it == indexes.end()) return;
    rec.idx.type =
        tarvAdtInfo.isSpatialAttr(rec.type) ? IndexRec::RtreeIndex : IndexRec::BtreeIndex;
    std::snprintf(rec.idx.name, sizeof rec.idx.name, "%s", it->second.c_str());
  }
  std::map<std::pair<std::string, std::string>, std::string> indexes;
};

}  // namespace operators_testing
