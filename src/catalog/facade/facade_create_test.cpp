// The facade's creation of relations, views and procedures in a created
// database: the refusals without an open database and of bad names (nothing
// made), a relation shaped like another (nullable attributes, the same
// types and partitioning, no indexes), and the categories and texts of
// views and procedures.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "records/catalog_enums.h"
#include "relation_fixture.h"

namespace catalog_testing {
namespace {

using T = AdtInfo;

// The same id goes into the device row and into T1's partition record, so a copy's vdId can be
// checked against the source's device.
constexpr int kDevice = 10100;

// The tests run their bodies through onFacade, and the static helpers work through the facade they
// are given, so rows() counts what that facade's own catalog object finds. A fatal assertion
// inside a body ends just that body; the test itself goes on after onFacade returns.
class FacadeCreate : public RelationDefinitionTest {
 protected:
  // body with a facade open on db, beside the catalog object c of the
  // fixture's session (open on db too).
  void onFacade(const std::function<void(SessionCatalog&, NewCatalog&)>& body,
                const char* db = kDb) {
    onSession(
        [&](NewCatalog& c) {
          SessionCatalog f(session.get());
          // A failed open leaves the lambda here, so neither the body nor the flush runs on a
          // facade without a database.
          ASSERT_EQ(f.openDb(db), 0) << internalText();
          body(f, c);
          f.FlushCache(true);
        },
        db);
  }
  // Gives 0 when nothing was made and 1 for a relation that exists; a second row under the same
  // name would show as 2. The check is non-fatal because a fatal one cannot stand in a function
  // that returns a value.
  static int rows(SessionCatalog& f, const char* name) {
    CatalogArray<CrelationsInfo> rel;
    EXPECT_EQ(f.GetNewCatalog()->getExtentInfo(name, rel), 0) << internalText();
    return rel.GetNumberElements();
  }
  // Without an error manager the answer is 0, which fails a comparison with an error code instead
  // of crashing. The refusal tests call resetErrors() first, so that the code read here belongs to
  // the call under test.
  static int lastError() {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    return em == nullptr ? 0 : em->GetInternalErrorCode();
  }
  static int createIn(SessionCatalog& f, const char* name, const std::vector<AttrDesc>& attrs,
                      bool temporary = false) {
    return f.createExtent(name, static_cast<int>(attrs.size()), attrs.data(), temporary);
  }
  // T1: A INT NOT NULL, B a variable-length string, C DECIMAL(10, 2) NOT
  // NULL; hashed on B over two fragments of the data device, with one
  // index on A.
  static void makeSource(SessionCatalog& f) {
    // C is made NOT NULL, like A, so that a copy has flags to clear; B alone is nullable from the
    // start.
    AttrDesc c = decimalDesc("C");
    c.isNotNull = true;
    const std::vector<AttrDesc> attrs = {
        attrDesc("A", T::_Int4Adt, 4, true),
        attrDesc("B", T::_StringAdt, T::AttrType(T::_StringAdt).getSize()), c};
    // A failure here returns from makeSource only, and the caller would go on without T1.
    ASSERT_EQ(createIn(f, "T1", attrs), 0) << internalText();
    // A device of its own, so that a copy shows whose device it has.
    const int location[] = {static_cast<int>(vol_map_t::bit(1)),
                            static_cast<int>(vol_map_t::bit(1))};
    CvdevicesInfo v;
    v.set_name("T1_DEV");
    v.set_vdId(kDevice);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
    v.set_location(BaseCatalogInfo::InitInt4OneDArray(2, location));
    // The device row goes into the global catalog, while the index row further down goes into the
    // catalog that f.name() gives.
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(v, GlobalCatName), 0) << internalText();
    // The partition record must agree with the device row above: two parts for its two locations,
    // and the same id. It is hashed on B, the attribute at position 1.
    PartRec part(tarv_op_t::HASH, "B");
    part.numParts = 2;
    part.vdId = kDevice;
    ASSERT_EQ(f.setPartitionInfo("T1", part), 0) << internalText();
    // The index row names its relation by id, not by name, so the id given at creation has to be
    // read back first.
    ExtentRec t1;
    ASSERT_EQ(f.getExtentRec("T1", t1), 0) << internalText();
    CindicesInfo idx;
    idx.set_name("T1_A");
    idx.set_relId(t1.extentId);
    // Position 0 in the attribute list above is A, the index's single key.
    const int leading = 0;
    idx.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, &leading));
    idx.set_indexKind(eIndexKind::BTree);
    idx.InitNullFields();
    // The row is inserted directly, so this fixture does not depend on the facade's own index
    // creation.
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(idx, f.name()), 0) << internalText();
    // The lookup above cached T1 without indexes; the row is stored.
    f.FlushCache(false);
  }
};

// Two facades share the session. T1 exists in the open one, so the refusal of the copying form
// cannot be put down to a missing source. That form has no open test of its own first: its error
// comes from looking up the source.
TEST_F(FacadeCreate, WithoutAnOpenDatabaseEveryCreationIs13AndMakesNothing) {
  onFacade([&](SessionCatalog& open, NewCatalog&) {
    makeSource(open);
    SessionCatalog closed(session.get());
    const std::vector<AttrDesc> attrs = {attrDesc("A", T::_Int4Adt, 4)};
    const T::AttrType arg(T::_Int4Adt);
    // The calls are wrapped in lambdas so that each one runs inside the loop, after its own
    // resetErrors(). They capture by reference, so closed, attrs and arg must outlive the loop.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"createExtent", [&] { return createIn(closed, "NEW", attrs); }},
        {"createExtent like", [&] { return closed.createExtent("NEW", "T1", false); }},
        {"createView", [&] { return closed.createView("NEW", 1, attrs.data(), true, "q", 0, 0); }},
        {"createProcedure",
         [&] { return closed.createProcedure("NEW", 1, attrs.data(), 1, &arg, "p", 0, 0); }},
    };
    for (const auto& [what, call] : calls) {
      resetErrors();
      EXPECT_EQ(call(), tarvDB_NOT_OPEN) << what;
      EXPECT_EQ(lastError(), tarvDB_NOT_OPEN) << what;
      EXPECT_NE(internalText().find("Database not open."), std::string::npos) << internalText();
      // The count goes through the open facade, since the closed one has no database to look in.
      // One name serves all four calls because none of them may make it.
      EXPECT_EQ(rows(open, "NEW"), 0) << what;
    }
  });
}

// Each bad name is tried on both forms of createExtent and on createView, with a row count after
// every call to show that the refusal came before anything was stored.
TEST_F(FacadeCreate, RefusedNamesMakeNothing) {
  // A name field has 80 bytes including the terminating zero, so 79 is the longest name that fits.
  // nameTooLong lets 79 through and refuses 80.
  const std::string longest(79, 'L');
  const std::string over = longest + "L";
  const std::vector<AttrDesc> attrs = {attrDesc("A", T::_Int4Adt, 4)};
  struct Case {
    const char* what;
    std::string name;
    bool temporary;
    int code;
  };
  // The facade itself refuses the 80-byte names and those with '%'. The other names pass both of
  // its tests, and their codes come from the catalog object beneath. The temporary 80-byte name is
  // a 10-byte mark plus 70 zeros, so its length is what is wrong with it, not its mark.
  const std::vector<Case> cases = {
      {"80 bytes", over, false, tarvBAD_PARAMS},
      {"80 bytes, temporary", "__QTMPF_1_" + std::string(70, '0'), true, tarvBAD_PARAMS},
      {"a catalog name", "SYS_MINE", false, tarvBAD_PARAMS},
      {"a '%' in the name", "A%B", false, tarvBAD_PARAMS},
      {"a '%' in a temporary name", "__QTMPF_1_%", true, tarvBAD_PARAMS},
      {"a temporary mark on a permanent relation", "__QTMPF_1_0", false, tarvBAD_PARAMS},
      {"no mark on a temporary relation", "PLAIN", true, tarvBAD_PARAMS},
      {"a name in use", "T1", false, tarvEXT_EXISTS},
  };
  onFacade([&](SessionCatalog& f, NewCatalog&) {
    makeSource(f);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // Each entry point refuses the same names.
      const std::vector<std::pair<const char*, std::function<int()>>> calls = {
          {"createExtent", [&] { return createIn(f, k.name.c_str(), attrs, k.temporary); }},
          {"createExtent like", [&] { return f.createExtent(k.name.c_str(), "T1", k.temporary); }},
          {"createView",
           [&] { return f.createView(k.name.c_str(), 1, attrs.data(), false, "q", 0, 0); }},
      };
      for (const auto& [what, call] : calls) {
        // Views are never temporary: only the permanent cases apply.
        if (k.temporary && std::string(what) == "createView") continue;
        resetErrors();
        EXPECT_EQ(call(), k.code) << what;
        EXPECT_EQ(lastError(), k.code) << what << internalText();
        // T1 was made by makeSource, so its one row must still be there, and still be the only
        // one.
        const int expected = k.code == tarvEXT_EXISTS ? 1 : 0;
        EXPECT_EQ(rows(f, k.name.c_str()), expected) << what;
      }
    }
    // The longest name fits, and is found again whole.
    resetErrors();
    ASSERT_EQ(createIn(f, longest.c_str(), attrs), 0) << internalText();
    ExtentRec rec;
    ASSERT_EQ(f.getExtentRec(longest.c_str(), rec), 0) << internalText();
    EXPECT_EQ(std::string(rec.name), longest);
  });
  // A permanent relation has no place in the system catalog; a temporary
  // one has.
  onFacade(
      [&](SessionCatalog& f, NewCatalog&) {
        // R is neither too long nor holds '%', so this refusal comes from the catalog object and
        // depends on which database is open.
        EXPECT_EQ(createIn(f, "R", attrs), tarvBAD_PARAMS);
        EXPECT_EQ(rows(f, "R"), 0);
        EXPECT_EQ(createIn(f, "__QTMPF_1_0", attrs, true), 0) << internalText();
        EXPECT_EQ(rows(f, "__QTMPF_1_0"), 1);
      },
      GlobalCatName);
}

// A permanent and a temporary copy are made from the same T1 and compared with it attribute by
// attribute, then by partitioning and by index count.
TEST_F(FacadeCreate, ARelationLikeAnotherHasItsTypesAndPartitioningAllNullableAndNoIndex) {
  onFacade([&](SessionCatalog& f, NewCatalog&) {
    makeSource(f);
    PartRec srcPart = PartRec::null;
    ASSERT_EQ(f.getPartitionInfo("T1", srcPart), 0) << internalText();
    // If T1 had no partitioning, the comparisons below could hold without anything having been
    // copied.
    ASSERT_EQ(srcPart.partStrategy, tarv_op_t::HASH);

    for (const auto& [name, temporary] :
         std::vector<std::pair<const char*, bool>>{{"T2", false}, {"__QTMPF_7_0", true}}) {
      SCOPED_TRACE(name);
      ASSERT_EQ(f.createExtent(name, "T1", temporary), 0) << internalText();
      ExtentRec src, made;
      ASSERT_EQ(f.getExtentRec("T1", src), 0) << internalText();
      ASSERT_EQ(f.getExtentRec(name, made), 0) << internalText();
      ASSERT_EQ(made.attrCnt, 3);
      EXPECT_NE(made.extentId, src.extentId);
      // Starts as the opposite of the expected answer, so a call that leaves it untouched fails
      // the check.
      bool isTemp = !temporary;
      ASSERT_EQ(f.isTempExtent(name, isTemp), 0) << internalText();
      EXPECT_EQ(isTemp, temporary);
      for (int i = 0; i < 3; ++i) {
        AttrRec a, b;
        ASSERT_EQ(f.getNthAttrOfExtent(src, i, a), 0) << internalText();
        ASSERT_EQ(f.getNthAttrOfExtent(made, i, b), 0) << internalText();
        EXPECT_STREQ(b.name, a.name);
        EXPECT_EQ(b.type.baseType(), a.type.baseType()) << a.name;
        EXPECT_EQ(b.type.getSize(), a.type.getSize()) << a.name;
        // Compared with the source's type size, not its length field, because createExtent takes
        // each copied length from the type.
        EXPECT_EQ(b.length, a.type.getSize()) << a.name;
        // This says most for A and C, which are NOT NULL in T1.
        EXPECT_FALSE(b.isNotNull) << a.name;
        EXPECT_EQ(b.offset, a.offset) << a.name;
      }
      AttrRec b;
      ASSERT_EQ(f.getNthAttrOfExtent(made, 1, b), 0) << internalText();
      // B is the variable-length string, and -1 is the size its type reports.
      EXPECT_EQ(b.length, -1);
      // The decimal's parameters came along.
      ASSERT_EQ(f.getNthAttrOfExtent(made, 2, b), 0) << internalText();
      ASSERT_NE(b.type.params(), nullptr);
      // The expected parameters are built afresh instead of being read from T1, so a loss in the
      // source would show as well.
      const AttrDesc decimal = decimalDesc("C");
      EXPECT_STREQ(b.type.params()->Pack(), decimal.type.params()->Pack());

      PartRec part = PartRec::null;
      ASSERT_EQ(f.getPartitionInfo(name, part), 0) << internalText();
      EXPECT_EQ(part.partStrategy, srcPart.partStrategy);
      // The literals come from makeSource; the map has no value written there, so it can only be
      // compared with the source's.
      EXPECT_STREQ(part.partAttrName, "B");
      EXPECT_EQ(part.numParts, 2);
      EXPECT_EQ(part.vdId, kDevice);
      EXPECT_EQ(part.partMap, srcPart.partMap);

      // -1 is neither expected count. T1's own count of 1 shows that index rows are visible to
      // this facade, which gives the copy's 0 its meaning.
      int count = -1;
      ASSERT_EQ(f.getNumIdx("T1", count), 0) << internalText();
      EXPECT_EQ(count, 1);
      ASSERT_EQ(f.getNumIdx(name, count), 0) << internalText();
      EXPECT_EQ(count, 0);
    }
  });
}

// The copying form looks up its source before it creates anything, so a failed lookup ends the
// call with T2 never reached, and the lookup's code is what the caller gets.
TEST_F(FacadeCreate, ALikeOfAnUnknownRelationIsItsLookupsErrorAndMakesNothing) {
  onFacade([&](SessionCatalog& f, NewCatalog&) {
    resetErrors();
    EXPECT_EQ(f.createExtent("T2", "NOSUCH", false), tarvEXT_NOT_FOUND);
    EXPECT_EQ(lastError(), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("called "), std::string::npos) << internalText();
    EXPECT_EQ(rows(f, "T2"), 0);
  });
}

// Each kind of object is read back both as a row and through the facade's getters. The plain
// relation R is the control: no texts, and not a view.
TEST_F(FacadeCreate, ViewsAndProceduresHaveTheirCategoriesAndTexts) {
  const std::vector<AttrDesc> attrs = {attrDesc("A", T::_Int4Adt, 4),
                                       attrDesc("B", T::_Int4Adt, 4)};
  onFacade([&](SessionCatalog& f, NewCatalog&) {
    ASSERT_EQ(f.createView("UV", 2, attrs.data(), true, "select A, B from T", nullptr, nullptr), 0)
        << internalText();
    ASSERT_EQ(f.createView("RV", 2, attrs.data(), false, "select B from T", "op", "plan"), 0)
        << internalText();
    // Two different types, so that a swapped order in the stored array would show.
    const T::AttrType args[] = {T::AttrType(T::_Int4Adt), T::AttrType(T::_RealAdt)};
    // The operator text is null while the plan is given, so a plan stored in the wrong field would
    // be noticed.
    ASSERT_EQ(f.createProcedure("P", 2, attrs.data(), 2, args, "body", nullptr, "pplan"), 0)
        << internalText();
    ASSERT_EQ(createIn(f, "R", attrs), 0) << internalText();

    struct Want {
      const char* name;
      int category;
      const char* source;
      const char* op;
      const char* plan;
      int isView;
    };
    // Texts passed as null are expected back as empty strings, as are those of R, which was given
    // none.
    const Want wants[] = {
        {"UV", eRelationCategory::UpdateableView, "select A, B from T", "", "", 1},
        {"RV", eRelationCategory::View, "select B from T", "op", "plan", 1},
        {"P", eRelationCategory::StoredProcedure, "body", "", "pplan", 0},
        {"R", eRelationCategory::Relation, "", "", "", 0},
    };
    for (const Want& w : wants) {
      SCOPED_TRACE(w.name);
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(f.GetNewCatalog()->getExtentInfo(w.name, rel), 0) << internalText();
      ASSERT_EQ(rel.GetNumberElements(), 1);
      EXPECT_EQ(rel[0].get_category(), w.category);
      EXPECT_STREQ(rel[0].get_viewSource(), w.source);
      EXPECT_STREQ(rel[0].get_viewOp(), w.op);
      EXPECT_STREQ(rel[0].get_viewPlan(), w.plan);
      EXPECT_EQ(f.isView(w.name), w.isView);
      // New streams for each object, so that no text of the one before is left in them.
      std::ostringstream source, plan;
      ASSERT_EQ(f.getViewSource(w.name, source), 0) << internalText();
      EXPECT_EQ(source.str(), w.source);
      ASSERT_EQ(f.getViewPlan(w.name, plan), 0) << internalText();
      EXPECT_EQ(plan.str(), w.plan);
    }
    CatalogArray<CrelationsInfo> proc;
    ASSERT_EQ(f.GetNewCatalog()->getExtentInfo("P", proc), 0) << internalText();
    ASSERT_EQ(proc.GetNumberElements(), 1);
    EXPECT_EQ(proc[0].get_numArgs(), 2);
    Int4OneDArray* types = proc[0].get_argTypes();
    // The pointer is checked fatally before dim() is called on it, and the size before the two
    // elements are read.
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->dim(), 2u);
    int first = -1, second = -1;
    ASSERT_EQ(types->getVal(0, first), 0);
    ASSERT_EQ(types->getVal(1, second), 0);
    EXPECT_EQ(first, T::_Int4Adt);
    EXPECT_EQ(second, T::_RealAdt);
  });
}

}  // namespace
}  // namespace catalog_testing
