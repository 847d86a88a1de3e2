// Index rows: lookups by relation id, by name through the indices cache
// and by index name; the indexes on an attribute; createIndex with its
// checks (nullable attributes, types that are not indexable, R-trees for
// spatial types, the database's universe); dropIndex and updateIndexInfo
// by predicate text, names with quotes and backslashes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/catalog_predicate.h"
#include "error_table.h"
#include "records/catalog_enums.h"
#include "rows_fixture.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

// Runs the predicate writer over plain, quoted, empty and refused values and compares the whole
// text. The second value has one quote and one backslash: the quote comes out with one backslash
// before it, and the backslash itself comes out as four. A newline, a tab and the delete character
// are each refused.
TEST(EqualityPredicate, NamesAreQuotedForTheReaderControlCharactersRefused) {
  struct Case {
    const char* value;
    int rc;
    const char* text;
  };
  const std::string head = "= 0 0 BOOL 2 attribute NAME relation $1 literal STRING ";
  for (const Case& k : {
           Case{"R_I", 0, "'R_I'\n"},
           Case{"o'k\\x", 0, "'o\\'k\\\\\\\\x'\n"},
           Case{"", 0, "''\n"},
           Case{"a\nb", tarvCORRUPT_ASCII_PLAN, nullptr},
           Case{"tab\there", tarvCORRUPT_ASCII_PLAN, nullptr},
           Case{"del\x7f", tarvCORRUPT_ASCII_PLAN, nullptr},
       }) {
    // Starting from old text shows that a refused value also empties the output, so a caller who
    // ignores the code holds no usable predicate.
    std::string out = "stale";
    EXPECT_EQ(equalityPredicate("NAME", k.value, out), k.rc) << k.value;
    EXPECT_EQ(out, k.text == nullptr ? std::string() : head + k.text) << k.value;
    clearError();
  }
  std::string out;
  // The integer overload puts its value in quotes too: -17 becomes '-17' after the INT type word.
  ASSERT_EQ(equalityPredicate("RELID", -17, out), 0);
  EXPECT_EQ(out, "= 0 0 BOOL 2 attribute RELID relation $1 literal INT '-17'\n");
}

// Sets up two small relations and offers two ways to read index rows: ofRelation goes to the
// stored rows on every call, while byName goes through the indices cache and leaves an entry
// there. Tests tell a stale cache from a changed store by comparing the two.
class IndexRows : public catalog_testing::CatalogRowsTest {
 protected:
  static constexpr int kNoIndexType = 1800;
  // R (1001): I INT not null, N INT nullable, BOX RECTANGLE not null, X of
  // a type that is not indexable; S (1002): J INT not null.
  static void schema(NewCatalog& c) {
    addType(c, "NOIDX", kNoIndexType, eTypeCategory::Base, 0, "[0]", false);
    addRelation(c, "R", 1001, 1001);
    addAttribute(c, "I", 1001, AdtInfo::_Int4Adt, 0, true);
    addAttribute(c, "N", 1001, AdtInfo::_Int4Adt, 1, false);
    addAttribute(c, "BOX", 1001, AdtInfo::_RectangleAdt, 2, true);
    addAttribute(c, "X", 1001, kNoIndexType, 3, true);
    addRelation(c, "S", 1002, 1002);
    addAttribute(c, "J", 1002, AdtInfo::_Int4Adt, 0, true);
  }
  // A row entered straight into SYS_INDICES.
  static void addIndexRow(NewCatalog& c, const char* name, int relId, std::vector<int> keys) {
    // The row goes in through the row operations and not through createIndex, so no cache entry is
    // flushed and none of createIndex's checks apply. An empty key list gives a row without a
    // first key column.
    CindicesInfo r;
    r.set_name(name);
    r.set_relId(relId);
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(static_cast<int>(keys.size()), keys.data()));
    r.InitNullFields();
    // A failed ASSERT leaves only this helper; the calling test goes on without the row.
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // Sorted by byte value, so expected lists do not depend on the order rows are read in: capitals
  // come before the underscore, and the underscore before small letters. Each row must have a
  // name, as a string cannot be built from a null pointer.
  static std::vector<std::string> names(CatalogArray<CindicesInfo>& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.emplace_back(a[i].get_name());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> ofRelation(NewCatalog& c, int relId) {
    CatalogArray<CindicesInfo> a;
    EXPECT_EQ(c.getIndicesInfo(relId, a), 0) << internalText();
    return names(a);
  }
  // A successful call caches the answer even when it is empty, so tests also use it to plant a
  // clean entry.
  static std::vector<std::string> byName(NewCatalog& c, const char* relation) {
    CatalogArray<CindicesInfo> a;
    EXPECT_EQ(c.getIndicesInfo(relation, a), 0) << internalText();
    return names(a);
  }
  // Looks only in the cache and never fills it; a clean entry and a dirty one both count.
  static bool cached(NewCatalog& c, const char* relation) {
    CatalogArray<CindicesInfo> a;
    return A::indices(c).Find(CacheKey(relation), a);
  }
  static std::vector<int> keys(CindicesInfo& r) {
    std::vector<int> out;
    for (unsigned i = 0; i < r.get_attrs()->dim(); ++i) {
      int v = -1;
      EXPECT_EQ(r.get_attrs()->getVal(i, v), 0);
      out.push_back(v);
    }
    return out;
  }
};

TEST_F(IndexRows, CreateIndexEntersTheRowAndGivesTheKeyType) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    struct Case {
      const char* attribute;
      const char* index;
      bool clustered;
      int kind;
      int type;
      int seq;
    };
    for (const Case& k :
         {Case{"I", "R_I", true, eIndexKind::BTree, AdtInfo::_Int4Adt, 0},
          Case{"BOX", "R_BOX", false, eIndexKind::RTree, AdtInfo::_RectangleAdt, 2}}) {
      AdtInfo::AttrType type;
      ASSERT_EQ(c.createIndex("R", k.attribute, k.index, k.clustered, type), 0) << internalText();
      EXPECT_EQ(static_cast<int>(type.baseType()), k.type);
      CatalogArray<CindicesInfo> rows;
      ASSERT_EQ(c.getIndicesInfoByIndexName(k.index, rows), 0) << internalText();
      ASSERT_EQ(rows.GetNumberElements(), 1) << k.index;
      CindicesInfo& r = rows[0];
      EXPECT_EQ(r.get_indexId(), -1);
      EXPECT_EQ(r.get_relId(), 1001);
      EXPECT_EQ(keys(r), std::vector<int>{k.seq});
      EXPECT_EQ(r.get_funcId(), 0);
      EXPECT_EQ(r.get_isClustered(), k.clustered);
      EXPECT_FALSE(r.get_isUnique());
      EXPECT_EQ(r.get_indexKind(), k.kind);
      EXPECT_EQ(r.get_uniqKeys(), 0);
      // GLOBAL's universe, from its database row.
      const TarvRectangle u = r.get_universe().box();
      EXPECT_EQ(u.xlo(), 1);
      EXPECT_EQ(u.ylo(), 1);
      EXPECT_EQ(u.xhi(), 1);
      EXPECT_EQ(u.yhi(), 1);
    }
    EXPECT_EQ(ofRelation(c, 1001), (std::vector<std::string>{"R_BOX", "R_I"}));
  });
}

// An empty clean entry for R is planted first. A createIndex that succeeds on R flushes that
// entry, so finding it after each refusal shows that the call stopped earlier. The attribute i
// fails because names are compared with case, and SYS_INDICES is refused before its attribute is
// looked up.
TEST_F(IndexRows, RefusedIndexesWriteNothingAndLeaveTheCache) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    EXPECT_TRUE(byName(c, "R").empty());
    ASSERT_TRUE(cached(c, "R"));
    struct Case {
      const char* relation;
      const char* attribute;
      int rc;
    };
    for (const Case& k :
         {Case{"NOPE", "I", tarvEXT_NOT_FOUND}, Case{"R", "NOPE", tarvATTR_NOT_FOUND},
          Case{"R", "i", tarvATTR_NOT_FOUND}, Case{"R", "N", tarvNO_IDX_ON_NULLS},
          Case{"R", "X", tarvATTR_NOT_FOUND}, Case{"SYS_INDICES", "RELID", tarvBAD_PARAMS}}) {
      // Seeded with a type that no case would produce, to show that a refused call leaves the
      // output parameter alone.
      AdtInfo::AttrType type(AdtInfo::_BoolAdt);
      EXPECT_EQ(c.createIndex(k.relation, k.attribute, "BAD", false, type), k.rc) << k.attribute;
      // The return code is also the index into the message table, and the text must be read before
      // resetErrors.
      EXPECT_NE(internalText().find(InternalErrorMap::table[k.rc].message), std::string::npos);
      resetErrors();
      EXPECT_EQ(type.baseType(), AdtInfo::_BoolAdt) << k.attribute;
      EXPECT_TRUE(ofRelation(c, 1001).empty()) << k.attribute;
      EXPECT_TRUE(cached(c, "R")) << k.attribute;
    }
  });
}

TEST_F(IndexRows, LookupsByNameReadOnceUntilAnIndexOfTheRelationIsCreated) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    EXPECT_TRUE(byName(c, "R").empty());
    EXPECT_TRUE(byName(c, "S").empty());
    // A row entered behind the cache's back is not seen by name...
    addIndexRow(c, "R_HIDDEN", 1001, {0});
    EXPECT_TRUE(byName(c, "R").empty());
    // ...but by id, which reads each time.
    EXPECT_EQ(ofRelation(c, 1001), (std::vector<std::string>{"R_HIDDEN"}));
    // Entered after S's empty answer was cached. That S still reads as empty at the end shows that
    // creating an index on R flushed R's entry and no other.
    addIndexRow(c, "S_HIDDEN", 1002, {0});
    AdtInfo::AttrType type;
    ASSERT_EQ(c.createIndex("R", "I", "R_I", false, type), 0) << internalText();
    EXPECT_FALSE(cached(c, "R"));
    EXPECT_TRUE(cached(c, "S"));
    EXPECT_EQ(byName(c, "R"), (std::vector<std::string>{"R_HIDDEN", "R_I"}));
    EXPECT_TRUE(byName(c, "S").empty());
    CatalogArray<CindicesInfo> a;
    // An unknown relation fails before anything is added to the cache, so the failure is not
    // remembered.
    EXPECT_EQ(c.getIndicesInfo("NOPE", a), tarvEXT_NOT_FOUND);
    resetErrors();
    EXPECT_FALSE(cached(c, "NOPE"));
  });
}

// A second row under the same database name makes the lookup in createIndex return two rows. It
// takes a universe only when there is exactly one, so the index gets the null box, whose low
// corner lies above its high corner.
TEST_F(IndexRows, WithoutOneDatabaseRowTheUniverseIsTheNullBox) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    CdatabasesInfo d;
    d.set_dbName(GlobalCatName);
    d.set_owner("_SYSTEM");
    d.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(d, GlobalCatName), 0) << internalText();
    AdtInfo::AttrType type;
    ASSERT_EQ(c.createIndex("R", "I", "R_I", false, type), 0) << internalText();
    CatalogArray<CindicesInfo> rows;
    ASSERT_EQ(c.getIndicesInfoByIndexName("R_I", rows), 0);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    const TarvRectangle u = rows[0].get_universe().box();
    EXPECT_EQ(u.xlo(), INT32_MAX);
    EXPECT_EQ(u.ylo(), INT32_MAX);
    EXPECT_EQ(u.xhi(), INT32_MIN);
    EXPECT_EQ(u.yhi(), INT32_MIN);
  });
}

// The keys {1, 0} start with N and {0, 2} with I, so each index is found for that attribute alone.
// BOX, with sequence 2, appears only in second place and finds nothing. The row without keys is
// skipped and does not fail the call.
TEST_F(IndexRows, OnlyTheFirstKeyAttributeCounts) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    addIndexRow(c, "R_N_I", 1001, {1, 0});
    addIndexRow(c, "R_I_BOX", 1001, {0, 2});
    addIndexRow(c, "R_DAMAGED", 1001, {});
    struct Case {
      const char* attribute;
      std::vector<std::string> found;
    };
    for (const Case& k :
         {Case{"I", {"R_I_BOX"}}, Case{"N", {"R_N_I"}}, Case{"BOX", {}}, Case{"NOPE", {}}}) {
      CatalogArray<CindicesInfo> out;
      // A leftover row shows that the output is emptied before matches are added, also when the
      // attribute does not exist.
      out.addNewRec().set_name("STALE");
      ASSERT_EQ(c.GetIndexOnAttribute("R", k.attribute, out), 0) << internalText();
      EXPECT_EQ(names(out), k.found) << k.attribute;
      // The damaged row reports an error although the call returns 0, so the report is cleared
      // before the next case.
      resetErrors();
    }
    CatalogArray<CindicesInfo> out;
    EXPECT_EQ(c.GetIndexOnAttribute("NOPE", "I", out), tarvEXT_NOT_FOUND);
    resetErrors();
  });
}

TEST_F(IndexRows, DropRemovesExactlyTheNamedRowAndEveryCleanEntry) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    // Near misses of the name to be dropped: without the backslash part, without the quote, with
    // both characters doubled, and with one more character at the end. A slip in quoting would
    // remove one of these or miss the right row.
    for (const char* n : {"o'k\\x", "o'k", "ok\\x", "o''k\\\\x", "o'k\\x2", "__NULL__"})
      addIndexRow(c, n, 1001, {0});
    addIndexRow(c, "S_J", 1002, {0});
    EXPECT_EQ(byName(c, "R").size(), 6u);
    EXPECT_EQ(byName(c, "S").size(), 1u);
    CatalogArray<CindicesInfo> none;
    // A dirty entry must outlive the flush of clean entries. It holds no rows, so dropIndex finds
    // no cached holder of the name and goes on to the stored rows.
    A::indices(c).Add(CacheKey("__QTMPF_0_1"), none, true);

    // A name the predicate cannot carry removes nothing and keeps the cache.
    EXPECT_EQ(c.dropIndex("o'k\n"), tarvCORRUPT_ASCII_PLAN);
    resetErrors();
    EXPECT_TRUE(cached(c, "R"));
    EXPECT_EQ(ofRelation(c, 1001).size(), 6u);

    ASSERT_EQ(c.dropIndex("o'k\\x"), 0) << internalText();
    EXPECT_EQ(ofRelation(c, 1001),
              (std::vector<std::string>{"__NULL__", "o''k\\\\x", "o'k", "o'k\\x2", "ok\\x"}));
    // A name that begins with the null word reads back from its predicate
    // as itself: the one row of that name goes.
    ASSERT_EQ(c.dropIndex("__NULL__"), 0) << internalText();
    EXPECT_EQ(ofRelation(c, 1001),
              (std::vector<std::string>{"o''k\\\\x", "o'k", "o'k\\x2", "ok\\x"}));
    ASSERT_EQ(c.dropIndex("__NULL__X"), 0) << internalText();
    EXPECT_EQ(ofRelation(c, 1001).size(), 4u);
    EXPECT_EQ(ofRelation(c, 1002), (std::vector<std::string>{"S_J"}));
    // Both relations' entries are gone, S's too, although none of its rows was removed.
    EXPECT_FALSE(cached(c, "R"));
    EXPECT_FALSE(cached(c, "S"));
    EXPECT_TRUE(cached(c, "__QTMPF_0_1"));
    // An index that does not exist: nothing removed, still 0.
    ASSERT_EQ(c.dropIndex("NO_SUCH_INDEX"), 0) << internalText();
    EXPECT_EQ(ofRelation(c, 1001).size(), 4u);
    testing::internal::CaptureStdout();
    // Rolls back the caches, the planted dirty entry's among them; whatever this prints is
    // captured and dropped.
    c.FlushCache(true);
    testing::internal::GetCapturedStdout();
  });
}

// Changes a row whose name has a quote in it, so the removal half of the update depends on correct
// quoting. The final list shows the name once, beside an untouched R_BOX.
TEST_F(IndexRows, UpdateReplacesTheStoredRowOfTheSameName) {
  withFacade([&](SessionCatalog&, NewCatalog& c) {
    schema(c);
    AdtInfo::AttrType type;
    ASSERT_EQ(c.createIndex("R", "I", "it's", false, type), 0) << internalText();
    ASSERT_EQ(c.createIndex("R", "BOX", "R_BOX", false, type), 0) << internalText();
    CatalogArray<CindicesInfo> rows;
    ASSERT_EQ(c.getIndicesInfoByIndexName("it's", rows), 0);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    // A copy, because rows is filled again by the later lookups.
    CindicesInfo changed(rows[0]);
    changed.set_uniqKeys(77);
    changed.set_minValue("1");
    changed.set_maxValue("99");
    EXPECT_EQ(byName(c, "R").size(), 2u);
    CatalogArray<CindicesInfo> dirty;
    // This does not make R a cache-only relation: that is decided by the relations cache, not this
    // one. The update therefore still rewrites the stored row.
    A::indices(c).Add(CacheKey("R"), dirty, true);
    ASSERT_EQ(c.updateIndexInfo(changed), 0) << internalText();
    // Every entry of R went, the dirty one too.
    EXPECT_FALSE(cached(c, "R"));
    ASSERT_EQ(c.getIndicesInfoByIndexName("it's", rows), 0);
    ASSERT_EQ(rows.GetNumberElements(), 1);
    EXPECT_EQ(rows[0].get_uniqKeys(), 77);
    EXPECT_STREQ(rows[0].get_minValue(), "1");
    EXPECT_STREQ(rows[0].get_maxValue(), "99");
    EXPECT_EQ(ofRelation(c, 1001), (std::vector<std::string>{"R_BOX", "it's"}));

    // No relation has this id, so the update fails before it removes anything and the stored row
    // keeps its 77.
    changed.set_relId(4242);
    EXPECT_EQ(c.updateIndexInfo(changed), tarvEXT_NOT_FOUND);
    resetErrors();
    ASSERT_EQ(c.getIndicesInfoByIndexName("it's", rows), 0);
    EXPECT_EQ(rows[0].get_uniqKeys(), 77);
  });
}

}  // namespace
