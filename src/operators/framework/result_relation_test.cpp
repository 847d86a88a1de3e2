// An operator's result relation on the coordinator (made from its
// projection when missing, checked against it when it exists) and the
// reading of one attribute of a stored tuple.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/select.h"
#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "string_adt.h"
#include "w_endian.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace {

using operators_testing::RelationWorld;

// The fake relations, of which the names in `existing` exist; a relation
// made is recorded.
class ResultRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return "db"; }
  int extentExists(const char* relation, bool& exists, ExtentRec& rec) override {
    exists = existing.count(relation) > 0;
    if (exists) return getExtentRec(relation, rec);
    return 0;
  }
  int createExtent(const char* relation, int n, const AttrDesc* attrs, bool temporary) override {
    Made m;
    m.temporary = temporary;
    for (int i = 0; i < n; ++i) m.attrs.push_back(attrs[i]);
    made[relation] = m;
    return 0;
  }
  struct Made {
    bool temporary = false;
    std::vector<AttrDesc> attrs;
  };
  std::set<std::string> existing;
  std::map<std::string, Made> made;
};

class ResultRelation : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("R", {{"a", T::_Int4Adt}, {"b", T::_StringAdt}}, 1);
    // Existing results: the same types as (a, b), other types, more
    // attributes and fewer.
    rels.add("SAME", {{"x", T::_Int4Adt}, {"y", T::_StringAdt}}, 2);
    rels.add("OTHER", {{"x", T::_Int4Adt}, {"y", T::_Int4Adt}}, 3);
    rels.add("LONGER", {{"x", T::_Int4Adt}, {"y", T::_StringAdt}, {"z", T::_Int4Adt}}, 4);
    rels.add("SHORTER", {{"x", T::_Int4Adt}}, 5);
    rels.existing = {"R", "SAME", "OTHER", "LONGER", "SHORTER"};
  }

  // The projection (a, b, r) of R, where r is REAL 1.5 when withReal.
  static std::unique_ptr<ProjList> projection(bool withReal) {
    auto p = std::make_unique<ProjList>();
    p->initialize(withReal ? 3 : 2);
    EXPECT_EQ(
        p->put("a", new Aptree_t(RelationTest::attribute(ParserLeftExtentName, "a", "R")), ""), 0);
    EXPECT_EQ(
        p->put("b", new Aptree_t(RelationTest::attribute(ParserLeftExtentName, "b", "R")), ""), 0);
    if (withReal) {
      EXPECT_EQ(
          p->put("r", new Aptree_t(RelationTest::literal(std::make_unique<RealAdt>(1.5))), ""), 0);
    }
    return p;
  }

  // Runs openResExt of an operator over R writing result.
  int open(const char* result, bool temporary, bool withReal, std::string* why = nullptr) {
    RelationWorld w(1, 1);
    w.session.catObj = &rels;
    int rc = -1;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      auto* heap = new HeapFile;
      heap->outputName = "R";
      Select op;
      ASSERT_EQ(op.init(heap, nullptr), 0);
      op.outputName = result;
      op.tempOutput = temporary;
      auto proj = projection(withReal);
      rc = op.openResExt(*proj);
      if (why != nullptr) *why = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    });
    return rc;
  }

  FakeCatalog types;
  ResultRelations rels{types};
};

TEST_F(ResultRelation, AMissingRelationIsMadeOneAttributePerElementNamedAfterIt) {
  ASSERT_EQ(open("NEW__QTMPF_1", true, true), 0);
  ASSERT_EQ(rels.made.count("NEW__QTMPF_1"), 1u);
  const ResultRelations::Made& m = rels.made["NEW__QTMPF_1"];
  EXPECT_TRUE(m.temporary);
  ASSERT_EQ(m.attrs.size(), 3u);
  struct Want {
    const char* name;
    AdtInfo::_AttrType type;
  };
  const Want want[] = {
      {"a", AdtInfo::_Int4Adt}, {"b", AdtInfo::_StringAdt}, {"r", AdtInfo::_RealAdt}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(m.attrs[i].name, want[i].name);
    EXPECT_EQ(m.attrs[i].type.baseType(), want[i].type);
    EXPECT_EQ(m.attrs[i].length, AdtInfo::AttrType(want[i].type).getSize());
    EXPECT_FALSE(m.attrs[i].isNotNull);
  }
  ASSERT_EQ(open("KEPT", false, false), 0);
  EXPECT_FALSE(rels.made["KEPT"].temporary);
}

TEST_F(ResultRelation, AnExistingRelationMustHaveTheProjectionsTypesInOrder) {
  struct Case {
    const char* relation;
    int rc;
  };
  const Case cases[] = {
      {"SAME", 0},
      // Elements beyond the last attribute are not looked at.
      {"SHORTER", 0},
      {"OTHER", tarvATTR_INVALID},
      // An attribute beyond the last element.
      {"LONGER", tarvATTR_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation);
    std::string why;
    EXPECT_EQ(open(c.relation, false, false, &why), c.rc) << why;
    EXPECT_EQ(rels.made.count(c.relation), 0u) << "an existing relation is never made again";
    if (c.rc != 0) {
      EXPECT_NE(why.find(InternalErrorMap::table[tarvATTR_INVALID].message), std::string::npos)
          << why;
    }
  }
  EXPECT_STREQ(InternalErrorMap::table[tarvATTR_INVALID].message,
               "Invalid attribute specification.");
}

// (INT a, STRING b): b is read from the offset its slot holds; an offset
// past the tuple's end is an error, never a read beyond it.
TEST_F(ResultRelation, AVariableLengthAttributeIsReadFromTheOffsetInItsSlot) {
  const uint32_t first = Tuple::firstSlot(2);
  const AttrRec attrs[2] = {
      TupleTest::attr("a", AdtInfo::_Int4Adt, 4, static_cast<int32_t>(first), 0),
      TupleTest::attr("b", AdtInfo::_StringAdt, -1, static_cast<int32_t>(first + 4), 1)};
  Int4Adt a(-12);
  StringAdt b;
  b.setStrVal("a string read from where its slot points");
  baseAdt* values[2] = {&a, &b};
  Tuple t;
  ASSERT_EQ(t.buildTupleData(2, attrs, values, first + 8, true), 0);
  Int4Adt gotA;
  StringAdt gotB;
  ASSERT_EQ(RealOperator::extractAttr(&attrs[0], t, &gotA), 0);
  ASSERT_EQ(RealOperator::extractAttr(&attrs[1], t, &gotB), 0);
  EXPECT_EQ(gotA.raw(), -12);
  EXPECT_STREQ(gotB.str(), "a string read from where its slot points");

  std::vector<unsigned char> bytes(t.body(), t.body() + t.length());
  w_be::store32(bytes.data() + first + 4, static_cast<uint32_t>(bytes.size() + 8));
  Tuple bad;
  bad.load(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  EXPECT_NE(RealOperator::extractAttr(&attrs[1], bad, &gotB), 0);
}

}  // namespace
