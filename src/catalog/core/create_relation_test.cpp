// Creating relations, views and procedures: the rows a permanent relation
// writes and the dirty cache entries a temporary one makes, the tuple
// layout of the attribute offsets, the ids, and the refusals that leave the
// catalog and the id sources as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records/catalog_enums.h"
#include "relation_fixture.h"
#include "string_adt.h"

namespace catalog_testing {
namespace {
namespace create_relation_tests {

using session_testing::run_session;
using T = AdtInfo;

// The name that creation must copy from the session's client into OWNERID of the relation, its
// tuple type and its templates.
constexpr const char* kOwner = kRelationOwner;
// 1971-01-02 12:00 UTC.
constexpr long kNoon = 366L * 86400 + 12 * 3600;

// The length must match the size its type reports, with -1 for a variable-length type; any other
// value makes the creation fail with tarvATTR_INVALID, which the refusal cases use on purpose.
AttrDesc attr(const char* name, AdtInfo::_AttrType type, int length, bool notNull = false) {
  return attrDesc(name, type, length, notNull);
}
// A decimal carries parameters, so each one in a relation adds a template row to SYS_TYPES and
// draws one more id after the relation's own.
AttrDesc decimal(const char* name) { return decimalDesc(name); }

// The static helpers read rows back from the catalog relations rather than trusting the creation's
// return code. Tests that need to commit or abort run on onOwnersCatalog, since it leaves the
// transaction to the body.
class CreateRelation : public RelationDefinitionTest {
 protected:
  // Runs body on a session thread of the owner's client with a catalog
  // object opened on "GLOBAL" in a transaction begun for it; body ends the
  // transactions it runs.
  void onOwnersCatalog(const std::function<void(NewCatalog&)>& body) {
    bootstrap();
    ClientDesc client(-1);
    // The client needs its id before the session starts creating: InternalCreateExtent takes the
    // owner of every new row from it.
    ASSERT_TRUE(client.SetAuthId(kOwner));
    run_session(client, [&](tarvthread_t&) {
      FakePredCatalog plan;
      knowCatalogRelations(plan, *session);
      NewCatalog c(session.get());
      // The transaction is begun before the database is opened and is still open when body gets
      // the catalog. Body must end it by a commit or an abort, as nothing after the call does.
      SM_EXPECT_OK(os_m::begin_xct());
      // A failed open returns from this lambda only, so body is skipped while the enclosing test
      // goes on.
      ASSERT_EQ(c.openDb(GlobalCatName), 0) << internalText();
      body(c);
    });
  }
  // The rows of the four relations a creation writes.
  static std::vector<int> storedCounts(NewCatalog& c) {
    // Compared as one vector before and after a call, so a stray row in any of the four relations
    // shows. Entries that live only in the caches do not count.
    return {countAll<CrelationsInfo>(c), countAll<CattributesInfo>(c), countAll<CtypesInfo>(c),
            countAll<CpartitionsInfo>(c)};
  }
  // The stored attribute rows of tuple type id, by ATTRSEQ.
  static std::vector<CattributesInfo*> attributesOf(NewCatalog& c, CatalogArray<CattributesInfo>& a,
                                                    int typeId) {
    // The returned pointers point into the caller's array a, so it must outlive them and must not
    // be refilled while they are in use.
    stored(c, a, CattributesInfo::e_tupleTypeId, typeId);
    std::vector<CattributesInfo*> rows;
    for (int i = 0; i < a.GetNumberElements(); ++i) rows.push_back(&a[i]);
    // The lookup is by tuple type alone and promises no order among the rows of one type, while
    // the tests index the result by attribute position.
    std::sort(rows.begin(), rows.end(),
              [](auto* x, auto* y) { return x->get_attrSeq() < y->get_attrSeq(); });
    return rows;
  }
  static std::string date(DateAdt* d) {
    int32_t y = 0, m = 0, day = 0;
    // A missing date and one that cannot be split both read as "none", so a test comparing with a
    // real date fails with a readable text instead of crashing.
    if (d == nullptr || d->GetYMD(y, m, day) != 0) return "none";
    char text[32];
    // No zero padding: the date written as 1971-01-02 reads back here as 1971-1-2.
    std::snprintf(text, sizeof text, "%d-%d-%d", y, m, day);
    return text;
  }
  static std::vector<int> ints(Int4OneDArray* a) {
    // A null array gives an empty vector, so a relation without arguments compares equal to an
    // empty list whether the field is null or has no elements.
    std::vector<int> out(a == nullptr ? 0 : a->dim());
    for (unsigned i = 0; i < out.size(); ++i) EXPECT_EQ(a->getVal(i, out[i]), 0);
    return out;
  }
};

// Each case creates a relation and compares its stored offsets and tuple length with numbers
// worked out by hand, so a change in firstOffset or in the step from one attribute to the next
// shows up here.
TEST_F(CreateRelation, OffsetsFollowTheTupleLayout) {
  struct Case {
    const char* what;
    std::vector<int> lengths;  // 4: INT, 8: REAL, -1: STRING
    // May be shorter than lengths: only the offsets listed are compared, which is enough for the
    // long cases of 32 and 33 equal attributes.
    std::vector<int> offsets;  // the first ones
    int tupleLength;
    bool variable;
  };
  // The first offset is (bitmap bytes + 7) rounded down to a multiple of 4. No attribute: 0 bytes
  // give 4. Three attributes: 1 byte gives 8. 32 attributes: 4 bytes give 11, so 8. 33 attributes:
  // 5 bytes give 12. A variable-length attribute then takes 4 bytes in the fixed part, so {8, -1}
  // lies at 8 and 16 and ends at 20.
  std::vector<Case> cases = {
      {"fixed, variable, fixed", {4, -1, 8}, {8, 12, 16}, 24, true},
      {"fixed only", {4, 8}, {8, 12}, 20, false},
      {"no attribute", {}, {}, 4, false},
      {"32 attributes: one bitmap word", std::vector<int>(32, 4), {8, 12}, 8 + 32 * 4, false},
      {"33 attributes: two bitmap words", std::vector<int>(33, 4), {12, 16}, 12 + 33 * 4, false},
      {"variable last", {8, -1}, {8, 16}, 20, true},
  };
  onSession([&](NewCatalog& c) {
    int k = 0;
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      std::vector<AttrDesc> attrs;
      for (size_t i = 0; i < tc.lengths.size(); ++i) {
        // Formatted, not concatenated: GCC 12 at -O3 misreads the
        // concatenation as an overlapping copy.
        char n[32];
        std::snprintf(n, sizeof n, "A%zu", i);
        // None of the three types has parameters here, so no template row is made and each
        // attribute keeps its base type's id.
        const auto type = tc.lengths[i] == 4   ? T::_Int4Adt
                          : tc.lengths[i] == 8 ? T::_RealAdt
                                               : T::_StringAdt;
        attrs.push_back(attr(n, type, tc.lengths[i]));
      }
      char name[32];
      // A new name for each case: the relations of earlier cases still exist, and a repeated name
      // would be refused with tarvEXT_EXISTS.
      std::snprintf(name, sizeof name, "LAYOUT%d", k++);
      ASSERT_EQ(create(c, name, attrs), 0) << internalText();
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(name, rel), 0);
      ASSERT_EQ(rel.GetNumberElements(), 1);
      // The relation's id is also its tuple type's id, so this one number finds the attribute rows
      // and the SYS_TYPES row below.
      const int id = rel[0].get_relId();
      CatalogArray<CattributesInfo> a;
      const auto rows = attributesOf(c, a, id);
      ASSERT_EQ(rows.size(), tc.lengths.size());
      // Bounded by offsets, not by lengths, because the long cases list only their first two
      // offsets.
      for (size_t i = 0; i < tc.offsets.size(); ++i)
        EXPECT_EQ(rows[i]->get_offset(), tc.offsets[i]);
      for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->get_attrSeq(), int(i));
      CatalogArray<CtypesInfo> type;
      stored(c, type, CtypesInfo::e_typeId, id);
      ASSERT_EQ(type.GetNumberElements(), 1);
      // The stored length is the offset just past the last attribute, with a variable-length one
      // counted as 4 bytes and not as -1.
      EXPECT_EQ(type[0].get_length(), tc.tupleLength);
      EXPECT_EQ(type[0].get_isVariableLength(), tc.variable);
      EXPECT_EQ(type[0].get_numAttr(), int(tc.lengths.size()));
    }
  });
}

// Four attributes, two of them parameterized, so the creation draws three ids: id for the
// relation, id + 1 for the decimal and id + 2 for P. The plain string and the INT draw none.
TEST_F(CreateRelation, OneIdEverywhereAndATemplateRowPerParameterizedType) {
  onSession([&](NewCatalog& c) {
    // A variable-length attribute before the decimal: the template's own
    // length decides its ISVARIABLELENGTH, not the attributes before it.
    StringArray width;
    width << "20";
    AttrDesc text = attr("P", T::_StringAdt, -1);
    // The helper takes only a type tag, so the parameterized type is put in afterwards. The length
    // stays -1, as the string is still variable in length with its parameter.
    text.type = AdtInfo::AttrType(T::_StringAdt, width);
    const std::vector<AttrDesc> attrs = {attr("S", T::_StringAdt, -1, true), decimal("A"),
                                         attr("A", T::_Int4Adt, 4), text};
    // The creation time is passed in instead of being read from the clock, which makes the stored
    // dates predictable.
    ASSERT_EQ(A::createAt(c, kNoon, "T", 4, attrs.data(), false), 0) << internalText();

    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("T", rel), 0);
    ASSERT_EQ(rel.GetNumberElements(), 1);
    const int id = rel[0].get_relId();
    EXPECT_GT(id, 1000);
    EXPECT_EQ(rel[0].get_typeId(), id);
    EXPECT_STREQ(rel[0].get_ownerId(), kOwner);
    EXPECT_FALSE(rel[0].get_isSystem());
    EXPECT_EQ(rel[0].get_category(), eRelationCategory::Relation);
    EXPECT_EQ(rel[0].get_numArgs(), 0);
    // With no arguments the creation never calls set_argTypes and leaves the field to
    // InitNullFields.
    EXPECT_TRUE(ints(rel[0].get_argTypes()).empty());
    EXPECT_STREQ(rel[0].get_viewSource(), "");
    EXPECT_STREQ(rel[0].get_viewOp(), "");
    EXPECT_STREQ(rel[0].get_viewPlan(), "");
    // kNoon lies 366 days and 12 hours after the start of 1970. That year has 365 days, so the UTC
    // date is the second of January 1971; noon keeps it away from a day boundary.
    EXPECT_EQ(date(rel[0].get_crTime()), "1971-1-2");
    EXPECT_EQ(date(rel[0].get_stTime()), "1971-1-2");

    CatalogArray<CtypesInfo> tuple;
    stored(c, tuple, CtypesInfo::e_typeId, id);
    ASSERT_EQ(tuple.GetNumberElements(), 1);
    EXPECT_STREQ(tuple[0].get_name(), "T");
    // Only the tuple type points back to its relation. The templates keep an extent id of 0, so a
    // search of types by extent does not return them.
    EXPECT_EQ(tuple[0].get_extentId(), id);
    EXPECT_EQ(tuple[0].get_category(), eTypeCategory::Base);
    EXPECT_TRUE(tuple[0].get_isIndexable());
    EXPECT_STREQ(tuple[0].get_ownerId(), kOwner);

    // The template's id is drawn right after the relation's.
    CatalogArray<CtypesInfo> templ;
    stored(c, templ, CtypesInfo::e_typeId, id + 1);
    ASSERT_EQ(templ.GetNumberElements(), 1);
    EXPECT_STREQ(templ[0].get_name(), "T$A");
    EXPECT_EQ(templ[0].get_category(), eTypeCategory::Template);
    EXPECT_EQ(templ[0].get_baseType(), T::_DecAdt);
    EXPECT_STREQ(templ[0].get_paraVal(), "[2][2]10[1]2");
    EXPECT_EQ(templ[0].get_length(), attrs[1].length);
    EXPECT_FALSE(templ[0].get_isVariableLength());
    EXPECT_EQ(templ[0].get_isIndexable(), tarvAdtInfo.isIndexable(attrs[1].type));
    EXPECT_EQ(templ[0].get_extentId(), 0);
    EXPECT_STREQ(templ[0].get_ownerId(), kOwner);

    // Two attributes of one name are both entered.
    CatalogArray<CattributesInfo> a;
    const auto rows = attributesOf(c, a, id);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_STREQ(rows[0]->get_name(), "S");
    EXPECT_EQ(rows[0]->get_attrTypeId(), T::_StringAdt);
    EXPECT_TRUE(rows[0]->get_isNotNull());
    EXPECT_STREQ(rows[1]->get_name(), "A");
    // The attribute row first gets the decimal's base type and is changed to the template's id
    // once the ids are drawn. Losing that second step would lose the link to the precision.
    EXPECT_EQ(rows[1]->get_attrTypeId(), id + 1);
    // Four attributes need one bitmap byte, so S starts at 8; it takes 4 bytes there, which puts
    // the decimal at 12.
    EXPECT_EQ(rows[1]->get_offset(), 12);
    EXPECT_STREQ(rows[2]->get_name(), "A");
    EXPECT_EQ(rows[2]->get_attrTypeId(), T::_Int4Adt);
    EXPECT_EQ(rows[2]->get_offset(), 12 + attrs[1].length);
    EXPECT_FALSE(rows[2]->get_isNotNull());
    // The INT between the two parameterized attributes drew no id, so P's template directly
    // follows the decimal's.
    EXPECT_EQ(rows[3]->get_attrTypeId(), id + 2);

    // A template of a variable-length attribute says so.
    CatalogArray<CtypesInfo> textTempl;
    stored(c, textTempl, CtypesInfo::e_typeId, id + 2);
    ASSERT_EQ(textTempl.GetNumberElements(), 1);
    EXPECT_STREQ(textTempl[0].get_name(), "T$P");
    EXPECT_STREQ(textTempl[0].get_paraVal(), "[1][2]20");
    EXPECT_EQ(textTempl[0].get_length(), -1);
    EXPECT_TRUE(textTempl[0].get_isVariableLength());

    CatalogArray<CpartitionsInfo> part;
    stored(c, part, CpartitionsInfo::e_storeId, id);
    ASSERT_EQ(part.GetNumberElements(), 1);
    EXPECT_EQ(part[0].get_strategy(), ePartStrategy::RANDOM);
    // The fragment count is taken from the number of data devices of the session's cluster, which
    // is 2 in this fixture.
    EXPECT_EQ(part[0].get_numFrags(), 2);
    EXPECT_EQ(part[0].get_vdId(), 10001);
    // The creation sets neither the partitioning function nor its attributes, since a RANDOM
    // strategy is given none; InitNullFields leaves them at 0 and empty.
    EXPECT_EQ(part[0].get_funcId(), 0);
    EXPECT_TRUE(ints(part[0].get_attrSeq()).empty());

    // A permanent relation leaves its rows to the catalog, none in a cache.
    CatalogArray<CpartitionsInfo> cachedPart;
    EXPECT_FALSE(A::partitions(c).Find(CacheKey(id), cachedPart));
    CatalogArray<CtypesInfo> cachedType;
    EXPECT_FALSE(A::types(c).Find(CacheKey(id + 1), cachedType));

    // The next relation takes the next id.
    ASSERT_EQ(create(c, "U", {attr("X", T::_Int4Adt, 4)}), 0) << internalText();
    CatalogArray<CrelationsInfo> next;
    ASSERT_EQ(c.getExtentInfo("U", next), 0);
    ASSERT_EQ(next.GetNumberElements(), 1);
    // T used id, id + 1 and id + 2, because relations and templates draw from one permanent
    // sequence.
    EXPECT_EQ(next[0].get_relId(), id + 3);
  });
}

// Catalog names are indexed by their first 40 bytes: relations whose names
// share them, and the template types of their attributes ("R$A"), are
// distinct; only a whole name already entered is refused.
TEST_F(CreateRelation, NamesSharingTheirFirstFortyBytesAreDistinct) {
  onSession([&](NewCatalog& c) {
    // 45 equal bytes fill the indexed 40 and run past them, so both names have the same index key
    // and differ only in their last byte. At 47 bytes they stay below the length at which a name
    // is refused.
    const std::string prefix(45, 'N');
    const std::string first = prefix + "_A", second = prefix + "_B";
    ASSERT_EQ(create(c, first.c_str(), {decimal("D1"), decimal("D2")}), 0) << internalText();
    ASSERT_EQ(create(c, second.c_str(), {decimal("D1")}), 0) << internalText();
    // The attribute list differs from the stored relation's, yet the call is refused: the name
    // alone decides.
    EXPECT_EQ(create(c, second.c_str(), {attr("X", T::_Int4Adt, 4)}), tarvEXT_EXISTS);
    resetErrors();
    for (const std::string& name : {first, second}) {
      SCOPED_TRACE(name);
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(name.c_str(), rel), 0) << internalText();
      ASSERT_EQ(rel.GetNumberElements(), 1);
      EXPECT_STREQ(rel[0].get_name(), name.c_str());
      CatalogArray<CtypesInfo> templ;
      const std::string templName = name + "$D1";
      StringAdt typeName(templName.c_str());
      // Five type rows share this index key: two tuple types and three templates. A single result
      // shows that the lookup compares the whole name after the index has found its candidates.
      ASSERT_EQ(A::IndexSelect(c, templ, CtypesInfo::e_name, AdtInfo::_eq, typeName), 0)
          << internalText();
      ASSERT_EQ(templ.GetNumberElements(), 1);
      EXPECT_STREQ(templ[0].get_name(), (name + "$D1").c_str());
    }
  });
}

TEST_F(CreateRelation, ViewsAndProceduresCarryTheirCategoryTextsAndArguments) {
  onSession([&](NewCatalog& c) {
    const std::vector<AttrDesc> attrs = {attr("X", T::_Int4Adt, 4)};
    // The null operator text here, and the null texts of the calls below, must be stored as empty
    // strings. The flag after the attributes selects View or UpdateableView.
    ASSERT_EQ(c.createView("V1", 1, attrs.data(), false, "select x", nullptr, "plan"), 0);
    ASSERT_EQ(c.createView("V2", 1, attrs.data(), true, nullptr, "op", nullptr), 0);
    StringArray params;
    params << "10"
           << "2";
    // Only the base type of each argument is stored, so the decimal's parameters do not come back
    // in the expected list.
    const AdtInfo::AttrType args[] = {AdtInfo::AttrType(T::_DecAdt, params),
                                      AdtInfo::AttrType(T::_StringAdt)};
    ASSERT_EQ(c.createProcedure("P2", 1, attrs.data(), 2, args, "body", nullptr, nullptr), 0);
    // A null attribute list is accepted because the count is 0; with a higher count it would be
    // refused as tarvATTR_INVALID.
    ASSERT_EQ(c.createProcedure("P0", 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 0)
        << internalText();

    struct Want {
      const char* name;
      int category;
      const char *source, *op, *plan;
      std::vector<int> args;
    };
    const Want wants[] = {
        {"V1", eRelationCategory::View, "select x", "", "plan", {}},
        {"V2", eRelationCategory::UpdateableView, "", "op", "", {}},
        {"P2", eRelationCategory::StoredProcedure, "body", "", "", {T::_DecAdt, T::_StringAdt}},
        {"P0", eRelationCategory::StoredProcedure, "", "", "", {}},
    };
    for (const Want& w : wants) {
      SCOPED_TRACE(w.name);
      CatalogArray<CrelationsInfo> rel;
      ASSERT_EQ(c.getExtentInfo(w.name, rel), 0);
      ASSERT_EQ(rel.GetNumberElements(), 1);
      EXPECT_EQ(rel[0].get_category(), w.category);
      EXPECT_STREQ(rel[0].get_viewSource(), w.source);
      EXPECT_STREQ(rel[0].get_viewOp(), w.op);
      EXPECT_STREQ(rel[0].get_viewPlan(), w.plan);
      EXPECT_EQ(rel[0].get_numArgs(), int(w.args.size()));
      EXPECT_EQ(ints(rel[0].get_argTypes()), w.args);
    }
  });
}

// Covers refusals by name, flag, attribute type, attribute length and argument list. The proof
// that no id was drawn comes at the end, from the ids the next two successful creations get.
TEST_F(CreateRelation, RefusalsWriteNothingAndDrawNoId) {
  onSession([&](NewCatalog& c) {
    ASSERT_EQ(create(c, "FIRST", {attr("X", T::_Int4Adt, 4)}), 0) << internalText();
    CatalogArray<CrelationsInfo> first;
    ASSERT_EQ(c.getExtentInfo("FIRST", first), 0);
    const int firstId = first[0].get_relId();
    // Takes the temporary id -1 and gives the cases a name that exists only in the cache.
    ASSERT_EQ(create(c, "__QTMPF_1_1", {attr("X", T::_Int4Adt, 4)}, true), 0) << internalText();
    const std::vector<int> before = storedCounts(c);
    // Names a listing would cut to 79 bytes.
    const std::string over(80, 'L');
    // Ten bytes of prefix and 70 digits make 80. The mark agrees with the temporary flag, so the
    // length is the only thing wrong with the name.
    const std::string overTemp = "__QTMPF_9_" + std::string(70, '9');

    struct Case {
      const char* what;
      const char* name;
      std::vector<AttrDesc> attrs;
      bool temporary;
      int code;
    };
    // Each case breaks one rule and keeps the others, so its code comes from the check it is meant
    // for. BAD can be used several times only because no refusal leaves a relation behind;
    // otherwise a later case would return tarvEXT_EXISTS. R__QTMPF_3 shows that the mark counts
    // inside a name, not just at its start.
    const std::vector<Case> cases = {
        {"a stored name", "FIRST", {attr("Y", T::_Int4Adt, 4)}, false, tarvEXT_EXISTS},
        {"a temporary name in the cache", "__QTMPF_1_1", {}, true, tarvEXT_EXISTS},
        {"a fixed length of a variable type",
         "BAD",
         {attr("S", T::_StringAdt, 8)},
         false,
         tarvATTR_INVALID},
        {"a bad length after a good attribute",
         "BAD",
         {attr("X", T::_Int4Adt, 4), attr("Y", T::_Int4Adt, 8)},
         false,
         tarvATTR_INVALID},
        {"a bad length of a temporary",
         "__QTMPF_2_1",
         {attr("Y", T::_RealAdt, 4)},
         true,
         tarvATTR_INVALID},
        {"a type outside the registry",
         "BAD",
         {attr("Y", T::_dummyAdt, -1)},
         false,
         tarvATTR_INVALID},
        {"a catalog prefix", "SYS_MINE", {}, false, tarvBAD_PARAMS},
        {"the temporary mark without the flag", "R__QTMPF_3", {}, false, tarvBAD_PARAMS},
        {"the flag without the mark", "PLAIN", {}, true, tarvBAD_PARAMS},
        {"no name", "", {}, false, tarvBAD_PARAMS},
        {"a name of 80 bytes", over.c_str(), {attr("X", T::_Int4Adt, 4)}, false, tarvBAD_PARAMS},
        {"a temporary name of 80 bytes",
         overTemp.c_str(),
         {attr("X", T::_Int4Adt, 4)},
         true,
         tarvBAD_PARAMS},
    };
    for (const Case& tc : cases) {
      SCOPED_TRACE(tc.what);
      // Clears the messages of the case before, so the text found below must come from this
      // refusal.
      resetErrors();
      EXPECT_EQ(create(c, tc.name, tc.attrs, tc.temporary), tc.code);
      EXPECT_NE(internalText(), "");
      EXPECT_EQ(storedCounts(c), before);
    }
    CatalogArray<CrelationsInfo> bad;
    // An unknown name is not an error: the lookup returns 0 and an empty array, so the element
    // count has to be checked as well.
    ASSERT_EQ(c.getExtentInfo("BAD", bad), 0);
    EXPECT_EQ(bad.GetNumberElements(), 0);
    CatalogArray<CrelationsInfo> badTemp;
    ASSERT_EQ(c.getExtentInfo("__QTMPF_2_1", badTemp), 0);
    EXPECT_EQ(badTemp.GetNumberElements(), 0);
    // The procedure without its argument list is refused too.
    resetErrors();
    EXPECT_EQ(c.createProcedure("PROC", 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr),
              tarvBAD_PARAMS);
    // Views and procedures take the same names as relations.
    const std::vector<AttrDesc> one = {attr("X", T::_Int4Adt, 4)};
    resetErrors();
    EXPECT_EQ(c.createView(over.c_str(), 1, one.data(), false, "v", nullptr, nullptr),
              tarvBAD_PARAMS);
    resetErrors();
    EXPECT_EQ(c.createProcedure(over.c_str(), 1, one.data(), 0, nullptr, "p", nullptr, nullptr),
              tarvBAD_PARAMS);
    EXPECT_EQ(storedCounts(c), before);

    // Neither id source moved.
    ASSERT_EQ(create(c, "SECOND", {}), 0) << internalText();
    CatalogArray<CrelationsInfo> second;
    ASSERT_EQ(c.getExtentInfo("SECOND", second), 0);
    // FIRST has no parameterized attribute and drew one id. Any id drawn by a refused case would
    // make this number higher.
    EXPECT_EQ(second[0].get_relId(), firstId + 1);
    ASSERT_EQ(create(c, "__QTMPF_4_1", {}, true), 0) << internalText();
    CatalogArray<CrelationsInfo> temp;
    ASSERT_EQ(c.getExtentInfo("__QTMPF_4_1", temp), 0);
    ASSERT_EQ(temp.GetNumberElements(), 1);
    // Temporary ids count down from -1, which __QTMPF_1_1 holds. The refused temporary cases must
    // not have used -2.
    EXPECT_EQ(temp[0].get_relId(), -2);
  });
}

// The system catalog is copied into every new database: it holds no stored
// relation of a user, only temporary ones, which live in the caches.
TEST_F(CreateRelation, TheSystemCatalogTakesOnlyTemporaryRelations) {
  onSession(
      [&](NewCatalog& c) {
        const std::vector<int> before = storedCounts(c);
        // Asking for the next id draws it, so the same call after the refusals must give exactly
        // one more.
        const int drawn = A::nextRelationId(c, false);
        const std::vector<AttrDesc> attrs = {attr("X", T::_Int4Adt, 4)};
        struct Case {
          const char* what;
          std::function<int()> create;
        };
        const Case cases[] = {
            {"a relation", [&] { return c.createExtent("R", 1, attrs.data(), false); }},
            {"a view", [&] { return c.createView("V", 1, attrs.data(), true, "s", "o", "p"); }},
            {"a procedure",
             [&] {
               return c.createProcedure("P", 1, attrs.data(), 0, nullptr, "b", nullptr, nullptr);
             }},
        };
        for (const Case& k : cases) {
          SCOPED_TRACE(k.what);
          resetErrors();
          // Several name checks return this same code, so the message is compared too, to show
          // that the refusal is the one about the system catalog.
          EXPECT_EQ(k.create(), tarvBAD_PARAMS);
          EXPECT_NE(internalText().find("create it in a database"), std::string::npos)
              << internalText();
          EXPECT_EQ(storedCounts(c), before);
        }
        // No id went to the refusals.
        EXPECT_EQ(A::nextRelationId(c, false), drawn + 1);
        // The same attributes and the same open database as the refused calls: being temporary is
        // what lets this one through, and the row counts below stay as they were.
        ASSERT_EQ(c.createExtent("__QTMPF_8_8", 1, attrs.data(), true), 0) << internalText();
        EXPECT_EQ(storedCounts(c), before);
        CatalogArray<CrelationsInfo> temp;
        ASSERT_EQ(c.getExtentInfo("__QTMPF_8_8", temp), 0);
        EXPECT_EQ(temp.GetNumberElements(), 1);
      },
      GlobalCatName);
}

TEST_F(CreateRelation, ANewPartitioningReplacesTheCreatedRowWhereItLives) {
  onSession([&](NewCatalog& c) {
    ASSERT_EQ(create(c, "__QTMPF_5_5", {attr("X", T::_Int4Adt, 4)}, true), 0) << internalText();
    ASSERT_EQ(create(c, "STORED", {attr("X", T::_Int4Adt, 4)}), 0) << internalText();
    CatalogArray<CrelationsInfo> rel;
    ASSERT_EQ(c.getExtentInfo("STORED", rel), 0);
    const int storedId = rel[0].get_relId();
    const int before = countAll<CpartitionsInfo>(c);
    // -1 is the temporary relation, the first to draw a temporary id in this session. Both kinds
    // go through the same calls, and only the place where the row lives differs.
    for (const int id : {-1, storedId}) {
      SCOPED_TRACE(id);
      CatalogArray<CpartitionsInfo> part;
      ASSERT_EQ(c.getPartitionsInfo(id, part), 0) << internalText();
      ASSERT_EQ(part.GetNumberElements(), 1);
      // Copied before the flush, so that the change is made on a record of its own and does not
      // depend on the array that is refilled below.
      CpartitionsInfo changed(part[0]);
      part.flush();
      changed.set_strategy(ePartStrategy::HASH);
      ASSERT_EQ(c.setPartitionsInfo(changed), 0) << internalText();
      ASSERT_EQ(c.getPartitionsInfo(id, part), 0) << internalText();
      ASSERT_EQ(part.GetNumberElements(), 1);
      EXPECT_EQ(part[0].get_strategy(), ePartStrategy::HASH);
    }
    // The temporary relation's stayed in the cache; the stored one's row
    // was replaced.
    EXPECT_EQ(countAll<CpartitionsInfo>(c), before);
    CatalogArray<CpartitionsInfo> rows;
    stored(c, rows, CpartitionsInfo::e_storeId, storedId);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_strategy(), ePartStrategy::HASH);
    // Nothing was written under the temporary id: a row here would mean that the new partitioning
    // had left the cache.
    stored(c, rows, CpartitionsInfo::e_storeId, -1);
    EXPECT_EQ(rows.GetNumberElements(), 0);
  });
}

// Covers the path on which the very first insert fails. No row holds the drawn ids yet, so
// giveBack may return them; after a successful first insert the creation keeps them.
TEST_F(CreateRelation, AFailedFirstWriteGivesItsIdsBack) {
  onSession([&](NewCatalog& c) {
    // LOST will draw before + 1 for itself and before + 2 for its decimal's template. The last id
    // minus the first is then 1, equal to the number of templates, which is the condition for
    // giving the range back.
    const int before = A::nextRelationId(c, false);
    // The relation's file gone from the root index: its first row cannot
    // be written, while the name index still answers the lookup.
    ASSERT_EQ(A::ops(c).removeAssociation("SALES.SYS_RELATIONS"), 0) << internalText();
    const std::vector<AttrDesc> attrs = {decimal("D")};
    EXPECT_NE(c.createExtent("LOST", 1, attrs.data(), false), 0);
    CatalogArray<CtypesInfo> templ;
    // The relation row is written before any type row, so its failure must leave no template
    // behind.
    stored(c, templ, CtypesInfo::e_typeId, before + 2);
    EXPECT_EQ(templ.GetNumberElements(), 0);
    // The relation's id and its template's went back to the sequence.
    EXPECT_EQ(A::nextRelationId(c, false), before + 1);
  });
}

// Three conditions are tested before the name is even looked at: an open database, a client on the
// calling thread and a known cluster. Each part takes away one of them.
TEST_F(CreateRelation, NoOpenDatabaseNoSessionThreadNoCluster) {
  bootstrap();
  const std::vector<AttrDesc> attrs = {attr("X", T::_Int4Adt, 4)};
  ClientDesc client(-1);
  run_session(client, [&](tarvthread_t&) {
    // Never opened. That check comes first, so the client and the cluster play no part in this
    // refusal.
    NewCatalog closed(session.get());
    EXPECT_EQ(closed.createExtent("R", 1, attrs.data(), false), tarvDB_NOT_OPEN);
    EXPECT_NE(internalText().find("Database not open."), std::string::npos);
  });
  // Off a session thread nobody owns the relation.
  withCatalog([&](NewCatalog& c) {
    const std::vector<int> before = storedCounts(c);
    const int drawn = A::nextRelationId(c, false);
    // Both calls that fail for want of a client or a cluster return tarvFAILURE, so the message is
    // checked to tell which one it was.
    EXPECT_EQ(c.createExtent("R", 1, attrs.data(), false), tarvFAILURE);
    EXPECT_NE(internalText().find("session thread"), std::string::npos);
    EXPECT_EQ(storedCounts(c), before);
    EXPECT_EQ(A::nextRelationId(c, false), drawn + 1);
  });
  // A session without a cluster cannot count its fragments.
  MasterPComm = nullptr;
  onSession([&](NewCatalog& c) {
    EXPECT_EQ(c.createExtent("__QTMPF_1_1", 1, attrs.data(), true), tarvFAILURE);
    // The first temporary id is still there to draw, so the refused creation did not use it.
    EXPECT_EQ(A::nextRelationId(c, true), -1);
  });
}

// Follows two temporary relations through a commit and two aborts. The first is committed and must
// survive both; the second is made in the transaction that aborts and must leave all of its cache
// entries.
TEST_F(CreateRelation, TemporaryLivesInTheCachesThroughACommitAndGoesWithItsOwnAbort) {
  const char* name = "__QTMPF_7_9";
  onOwnersCatalog([&](NewCatalog& c) {
    const std::vector<int> before = storedCounts(c);
    const std::vector<AttrDesc> attrs = {attr("K", T::_Int4Adt, 4), decimal("D"),
                                         attr("S", T::_StringAdt, -1)};
    // Draws -1 for the relation and -2 for the decimal's template; the rows are kept only in the
    // session's caches.
    ASSERT_EQ(c.createExtent(name, 3, attrs.data(), true), 0) << internalText();
    EXPECT_EQ(storedCounts(c), before);
    SM_EXPECT_OK(os_m::commit_xct());
    // False follows a commit and true, further down, follows an abort. After the commit the
    // temporary relation's entries must stay, as they have no stored copy to be read from again.
    c.FlushCache(false);

    SM_EXPECT_OK(os_m::begin_xct());
    // Found by name and by id, from the caches alone.
    CatalogArray<CrelationsInfo> byName, byId;
    ASSERT_EQ(c.getExtentInfo(name, byName), 0);
    ASSERT_EQ(byName.GetNumberElements(), 1);
    EXPECT_EQ(byName[0].get_relId(), -1);
    EXPECT_EQ(byName[0].get_typeId(), -1);
    EXPECT_STREQ(byName[0].get_ownerId(), kOwner);
    ASSERT_EQ(c.getExtentInfo(-1, byId), 0);
    ASSERT_EQ(byId.GetNumberElements(), 1);
    EXPECT_STREQ(byId[0].get_name(), name);
    CatalogArray<CattributesInfo> attrRows;
    ASSERT_EQ(c.getAttributesInfo(name, attrRows), 0);
    ASSERT_EQ(attrRows.GetNumberElements(), 3);
    // Three attributes need one bitmap byte, so K starts at 8, the decimal 4 bytes later at 12,
    // and S behind the decimal's own length.
    const int offsets[] = {8, 12, 12 + attrs[1].length};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(attrRows[i].get_attrSeq(), i);
      EXPECT_EQ(attrRows[i].get_tupleTypeId(), -1);
      EXPECT_EQ(attrRows[i].get_offset(), offsets[i]);
    }
    // The template took the next temporary id.
    EXPECT_EQ(attrRows[1].get_attrTypeId(), -2);
    CtypesInfo templ, tuple;
    ASSERT_EQ(c.getTypesInfo(-2, templ), 0) << internalText();
    EXPECT_STREQ(templ.get_name(), "__QTMPF_7_9$D");
    EXPECT_EQ(templ.get_category(), eTypeCategory::Template);
    ASSERT_EQ(c.getTypesInfo(-1, tuple), 0) << internalText();
    // 8 bytes before the first attribute, 4 for the INT, the decimal's length and 4 for the
    // variable-length string add up to 16 plus that length.
    EXPECT_EQ(tuple.get_length(), 16 + attrs[1].length);
    EXPECT_TRUE(tuple.get_isVariableLength());
    EXPECT_EQ(tuple.get_extentId(), -1);
    CatalogArray<CpartitionsInfo> part;
    ASSERT_EQ(c.getPartitionsInfo(-1, part), 0);
    ASSERT_EQ(part.GetNumberElements(), 1);
    EXPECT_EQ(part[0].get_storeId(), -1);
    EXPECT_EQ(part[0].get_strategy(), ePartStrategy::SELF);
    EXPECT_EQ(part[0].get_numFrags(), 2);
    EXPECT_EQ(part[0].get_vdId(), 10001);
    byName.flush();
    byId.flush();
    attrRows.flush();
    part.flush();

    // The abort of a later transaction that made another: that one goes
    // with every row of it, the committed one stays whole.
    const char* other = "__QTMPF_8_9";
    // Draws -3 for the relation and -4 for its template, so the lookups after the abort use -3.
    ASSERT_EQ(c.createExtent(other, 3, attrs.data(), true), 0) << internalText();
    SM_EXPECT_OK(os_m::abort_xct());
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    // One line for each entry the second relation added: its relation, attributes and
    // partitioning, then its tuple type and its template. Types are cached by id alone, so their
    // name prints as (null). No line names the first relation, whose entries the commit had
    // already settled. The comparison is exact, so a change in wording or flush order fails here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning, SYS_RELATIONS: __QTMPF_8_9 is dirty and is being flushed from the cache.\n"
              "Warning, SYS_ATTRIBUTES: __QTMPF_8_9 is dirty and is being flushed from the "
              "cache.\n"
              "Warning, SYS_PARTITIONS: __QTMPF_8_9 is dirty and is being flushed from the "
              "cache.\n"
              "Warning, SYS_TYPES: (null) is dirty and is being flushed from the cache.\n"
              "Warning, SYS_TYPES: (null) is dirty and is being flushed from the cache.\n");
    SM_EXPECT_OK(os_m::begin_xct());
    CatalogArray<CrelationsInfo> gone;
    ASSERT_EQ(c.getExtentInfo(other, gone), 0);
    EXPECT_EQ(gone.GetNumberElements(), 0);
    ASSERT_EQ(c.getExtentInfo(-3, gone), 0);
    EXPECT_EQ(gone.GetNumberElements(), 0);
    ASSERT_EQ(c.getPartitionsInfo(-3, part), 0);
    EXPECT_EQ(part.GetNumberElements(), 0);
    ASSERT_EQ(c.getExtentInfo(name, byName), 0);
    ASSERT_EQ(byName.GetNumberElements(), 1);
    EXPECT_EQ(byName[0].get_relId(), -1);
    ASSERT_EQ(c.getAttributesInfo(name, attrRows), 0);
    EXPECT_EQ(attrRows.GetNumberElements(), 3);
    ASSERT_EQ(c.getTypesInfo(-2, templ), 0) << internalText();
    // The template has an entry of its own under its own id, so it could be lost even if the
    // relation's other entries survived.
    EXPECT_STREQ(templ.get_name(), "__QTMPF_7_9$D");
    ASSERT_EQ(c.getPartitionsInfo(-1, part), 0);
    EXPECT_EQ(part.GetNumberElements(), 1);
    byName.flush();
    attrRows.flush();
    part.flush();
    SM_EXPECT_OK(os_m::abort_xct());
    // Its own transaction's abort takes a temporary along, also when an
    // earlier one committed others (the old one's entries stay).
    testing::internal::CaptureStdout();
    c.FlushCache(true);
    // This transaction only read, so the abort has nothing to drop and prints no warning.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    SM_EXPECT_OK(os_m::begin_xct());
    ASSERT_EQ(c.getExtentInfo(name, gone), 0);
    EXPECT_EQ(gone.GetNumberElements(), 1);
    gone.flush();
    SM_EXPECT_OK(os_m::abort_xct());
  });
  // The root index is reached without a catalog object, so a change to it outlasts this test's
  // session; it is set back to the fixture's own.
  CatalogOps::GetRootIndex() = root;
}

// A drawn name passes through three states: reserved with no relation, made, and gone again by a
// drop or an abort. The lookup must give the right count in each.
TEST_F(CreateRelation, ADrawnTemporaryNameIsNoneUntilMadeAndAStoredMarkedRowIsStillRead) {
  onOwnersCatalog([&](NewCatalog& c) {
    // A row under a marked name that no draw makes, stored as no relation
    // of this system is: read from SYS_RELATIONS all the same.
    addRelation(c, "__QTMPF_STORED", -50, -50);
    char drawn[80];
    ASSERT_EQ(c.GetTempFileName(drawn, sizeof drawn), 0) << internalText();
    char later[80];
    // The second name stays drawn while the first is made and dropped, which shows that creating
    // one takes only that name off the list of drawn ones.
    ASSERT_EQ(c.GetTempFileName(later, sizeof later), 0) << internalText();
    // Returns a count, so it has to use EXPECT: the ASSERT macros work only in functions returning
    // void. The rows are released before it returns, so no lookup holds on to them.
    const auto rowsOf = [&](const char* name) {
      CatalogArray<CrelationsInfo> rows;
      EXPECT_EQ(c.getExtentInfo(name, rows), 0) << name << ": " << internalText();
      const int n = rows.GetNumberElements();
      rows.flush();
      return n;
    };
    EXPECT_EQ(rowsOf("__QTMPF_STORED"), 1);
    EXPECT_EQ(rowsOf(drawn), 0);
    EXPECT_EQ(rowsOf(later), 0);
    EXPECT_EQ(internalText(), "") << "a drawn name's miss records nothing";

    const std::vector<AttrDesc> attrs = {attr("K", T::_Int4Adt, 4)};
    ASSERT_EQ(c.createExtent(drawn, 1, attrs.data(), true), 0) << internalText();
    EXPECT_EQ(rowsOf(drawn), 1);
    EXPECT_EQ(rowsOf(later), 0);
    // Made, the name is the relation's: a second creation is refused.
    ASSERT_EQ(c.createExtent(drawn, 1, attrs.data(), true), tarvEXT_EXISTS);
    resetErrors();
    // Once dropped, the name must find nothing again, although it was already taken off the drawn
    // names when the relation was made.
    ASSERT_EQ(c.dropExtent(drawn, false), 0) << internalText();
    EXPECT_EQ(rowsOf(drawn), 0);
    ASSERT_EQ(c.createExtent(later, 1, attrs.data(), true), 0) << internalText();
    EXPECT_EQ(rowsOf(later), 1);
    // The transaction begun by onOwnersCatalog has been open since the start, so this abort covers
    // both the stored row and the temporary relation.
    SM_EXPECT_OK(os_m::abort_xct());
    testing::internal::CaptureStdout();
    // The abort undoes the stored row, but the temporary relation lives in the cache and goes only
    // with this flush. Its warnings are captured to keep them out of the test's output.
    c.FlushCache(true);
    (void)testing::internal::GetCapturedStdout();
    SM_EXPECT_OK(os_m::begin_xct());
    EXPECT_EQ(rowsOf(later), 0) << "the abort took the relation made under the later name";
    EXPECT_EQ(rowsOf("__QTMPF_STORED"), 0) << "the abort took the stored row";
    SM_EXPECT_OK(os_m::abort_xct());
  });
}

}  // namespace create_relation_tests
}  // namespace
}  // namespace catalog_testing
