// The attribute walk over the facade on a scratch system catalog: attribute
// order whatever order the rows come in, one read per walk, the walking
// members, rows that break the order, the abort of the transaction a failed
// read leaves behind, and the catalog storage's index builds on the walk.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_table.h"
#include "integer_adt.h"
#include "records/catalog_tables.h"
#include "relation_catalog.h"
#include "rows_fixture.h"
#include "session_fakes.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::resetErrors;
using A = NewCatalogTestAccess;

class Walk : public catalog_testing::CatalogRowsTest {
 protected:
  // Relation name (id and type id the same) with one INT attribute per
  // entry of seqs, entered in that order and named "A<seq>".
  static void relation(NewCatalog& c, const char* name, int id, const std::vector<int>& seqs) {
    addTupleType(c, id, static_cast<int>(seqs.size()));
    addRelation(c, name, id, id);
    for (int s : seqs)
      addAttribute(c, catalog_testing::numbered("A", s).c_str(), id, AdtInfo::_Int4Adt, s, false);
  }
  static std::vector<std::string> walk(AttributeIterator& it) {
    std::vector<std::string> names;
    AttrRec a;
    while (it.Iter(a) != 0) names.emplace_back(a.name);
    return names;
  }
  static std::vector<int> rowSeqs(NewCatalog& c, const char* rel) {
    CatalogArray<CattributesInfo> rows;
    EXPECT_EQ(c.getAttributesInfo(rel, rows), 0) << internalText();
    std::vector<int> seqs;
    for (int i = 0; i < rows.GetNumberElements(); ++i) seqs.push_back(rows[i].get_attrSeq());
    return seqs;
  }
  static bool inTransaction() { return smthread_t::me()->xct() != nullptr; }
  // After a walk aborted the test's transaction: a new one for the
  // fixture to end.
  static void beginAgain() {
    ASSERT_FALSE(inTransaction());
    SM_EXPECT_OK(os_m::begin_xct());
  }
};

TEST_F(Walk, AttributesComeInTheirOrderWithTheirIndexWhateverOrderTheRowsCome) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relation(c, "R", 1001, {2, 0, 1});
    CindicesInfo idx;
    idx.set_name("R_A1");
    idx.set_relId(1001);
    int keys[] = {1};
    idx.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, keys));
    idx.set_indexKind(eIndexKind::BTree);
    idx.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(idx, c.name()), 0) << internalText();
    c.FlushCache(true);
    ASSERT_EQ(rowSeqs(c, "R"), (std::vector<int>{2, 0, 1})) << "the rows come out of order";

    AttributeIterator it(&f, "R");
    ASSERT_EQ(it.error(), 0) << internalText();
    EXPECT_EQ(it.GetCount(), 3);
    AttrRec a;
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(it.Iter(a), 1) << p;
      EXPECT_EQ(a.name, catalog_testing::numbered("A", p));
      EXPECT_EQ(a.attrId, static_cast<uint32_t>(p));
      EXPECT_EQ(a.offset, 8 + 4 * p);
      EXPECT_STREQ(a.idxName(), p == 1 ? "R_A1" : "") << p;
    }
    EXPECT_EQ(it.Iter(a), 0);
    EXPECT_EQ(it.Iter(a), 0);
    it.Reset();
    EXPECT_EQ(walk(it), (std::vector<std::string>{"A0", "A1", "A2"}));
    // First and Next walk the same sequence; Next stays past the end.
    std::vector<std::string> names;
    for (int more = it.First(a); more != 0; more = it.Next(a)) names.emplace_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A0", "A1", "A2"}));
    EXPECT_EQ(it.Next(a), 0);
    EXPECT_EQ(it.Next(a), 0);
    ASSERT_EQ(it.GetAttrRec(2, a), 0);
    EXPECT_STREQ(a.name, "A2");
    AttrRec kept;
    kept.offset = 77;
    resetErrors();
    EXPECT_EQ(it.GetAttrRec(3, kept), tarvATTR_NOT_FOUND);
    EXPECT_EQ(kept.offset, 77);
    resetErrors();
  });
}

TEST_F(Walk, RowsAreReadOnceWhenTheWalkIsMade) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relation(c, "R", 1001, {0, 1, 2});
    AttributeIterator it(&f, "R");
    ASSERT_EQ(it.GetCount(), 3);
    // A row entered afterwards, with the cache emptied, is not seen.
    addAttribute(c, "A3", 1001, AdtInfo::_Int4Adt, 3, false);
    c.FlushCache(true);
    EXPECT_EQ(walk(it), (std::vector<std::string>{"A0", "A1", "A2"}));
    it.Reset();
    EXPECT_EQ(walk(it).size(), 3u);
    AttributeIterator again(&f, "R");
    EXPECT_EQ(again.GetCount(), 4);
  });
}

TEST_F(Walk, NoAttributeRowsIsAnEmptyWalk) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relation(c, "EMPTY", 1001, {});
    AttributeIterator it(&f, "EMPTY");
    EXPECT_EQ(it.error(), 0);
    EXPECT_EQ(it.GetCount(), 0);
    AttrRec a;
    EXPECT_EQ(it.First(a), 0);
    EXPECT_EQ(it.Next(a), 0);
    EXPECT_EQ(it.Iter(a), 0);
    EXPECT_TRUE(inTransaction());
  });
}

TEST_F(Walk, AFailedReadAbortsTheTransactionAndLeavesAnEmptyWalk) {
  struct Case {
    const char* what;
    std::vector<int> seqs;  // none: the relation does not exist
    int rc;
  };
  for (const Case& k : {
           Case{"unknown relation", {}, tarvEXT_NOT_FOUND},
           Case{"a position twice", {0, 1, 1}, tarvATTR_CAT_CORRUPT},
           Case{"a position past the count", {0, 1, 3}, tarvATTR_CAT_CORRUPT},
           Case{"a negative position", {-1, 0}, tarvATTR_CAT_CORRUPT},
       }) {
    withFacade([&](SessionCatalog& f, NewCatalog& c) {
      const bool exists = !k.seqs.empty();
      if (exists) relation(c, "BAD", 1001, k.seqs);
      resetErrors();
      ASSERT_TRUE(inTransaction());
      AttributeIterator it(&f, "BAD");
      EXPECT_FALSE(inTransaction()) << k.what;
      EXPECT_EQ(it.error(), k.rc) << k.what;
      EXPECT_EQ(it.GetCount(), 0) << k.what;
      AttrRec a;
      EXPECT_EQ(it.Iter(a), 0) << k.what;
      EXPECT_EQ(it.First(a), 0) << k.what;
      const std::string text = internalText();
      EXPECT_NE(text.find("Aborting Transaction"), std::string::npos) << k.what << text;
      EXPECT_NE(text.find("called "), std::string::npos) << k.what << text;
      resetErrors();
      beginAgain();
    });
  }
}

// A catalog whose one read fails, for the walk outside a transaction.
class FailingRead : public FakePredCatalog {
 public:
  FailingRead() : FakePredCatalog(false) {}
  int readAttributes(const char*, std::unique_ptr<AttributeRows>& rows) override {
    rows.reset();
    return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
};

TEST_F(Walk, AFailedReadOutsideATransactionOnlyRecordsIt) {
  run_in_bpthread([&](bpthread_t&) {
    ASSERT_FALSE(inTransaction());
    FailingRead cat;
    AttributeIterator it(&cat, "R");
    EXPECT_EQ(it.error(), tarvEXT_NOT_FOUND);
    EXPECT_EQ(it.GetCount(), 0);
    AttrRec a;
    EXPECT_EQ(it.Iter(a), 0);
    const std::string text = internalText();
    EXPECT_NE(text.find("called "), std::string::npos) << text;
    EXPECT_EQ(text.find("Aborting Transaction"), std::string::npos) << text;
    resetErrors();
    // No catalog at all: the walk is empty with 13.
    AttributeIterator none(nullptr, "R");
    EXPECT_EQ(none.error(), tarvDB_NOT_OPEN);
    EXPECT_EQ(none.Iter(a), 0);
    resetErrors();
  });
}

// On a session thread the session aborts: its catalog's caches are
// dropped (the abort's flush) along with the transaction.
TEST_F(Walk, AFailedReadOnASessionThreadAbortsThroughTheSession) {
  ClientDesc desc(5);
  session_testing::fake_catalog sessionCatalog;
  desc.catObj = &sessionCatalog;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    SM_EXPECT_OK(os_m::begin_xct());
    FailingRead cat;
    AttributeIterator it(&cat, "R");
    EXPECT_FALSE(inTransaction());
    EXPECT_EQ(it.GetCount(), 0);
    EXPECT_NE(internalText().find("Aborting Transaction"), std::string::npos) << internalText();
    resetErrors();
  });
  EXPECT_EQ(sessionCatalog.calls, (std::vector<std::string>{"flush abort"}));
  desc.catObj = nullptr;
}

TEST_F(Walk, ACatalogWithoutTheOneReadIsAskedPerPosition) {
  run_in_bpthread([&](bpthread_t&) {
    FakePredCatalog cat(false);
    AttrRec x, y;
    std::snprintf(x.name, sizeof x.name, "%s", "X");
    std::snprintf(y.name, sizeof y.name, "%s", "Y");
    cat.add("S", {x, y});
    AttributeIterator it(&cat, "S");
    EXPECT_EQ(it.GetCount(), 2);
    EXPECT_EQ(walk(it), (std::vector<std::string>{"X", "Y"}));
    AttributeIterator unknown(&cat, "NOPE");
    EXPECT_EQ(unknown.error(), tarvEXT_NOT_FOUND);
    EXPECT_EQ(unknown.GetCount(), 0);
    resetErrors();
  });
}

// The catalog storage walks attributes through the facade: for every
// catalog relation the walk over the stored rows gives what the relation
// table says, so index builds and row changes see the same attributes.
TEST_F(Walk, CatalogStorageSeesTheCatalogRelationsThroughTheWalk) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(A::ops(c).session()->facade(), &f);
    for (const CatalogRelation& r : catalogRelations()) {
      std::vector<AttrRec> table;
      ASSERT_EQ(session->attributes(r.name, table), 0) << r.name;
      AttributeIterator it(&f, r.name);
      ASSERT_EQ(it.error(), 0) << r.name << internalText();
      ASSERT_EQ(it.GetCount(), static_cast<int>(table.size())) << r.name;
      AttrRec a;
      for (const AttrRec& t : table) {
        ASSERT_EQ(it.Iter(a), 1) << r.name;
        const std::string where = std::string(r.name) + "." + t.name;
        EXPECT_STREQ(a.name, t.name) << where;
        EXPECT_EQ(a.type.baseType(), t.type.baseType()) << where;
        EXPECT_EQ(a.offset, t.offset) << where;
        EXPECT_EQ(a.attrId, t.attrId) << where;
        EXPECT_EQ(a.length, t.length) << where;
        EXPECT_STREQ(a.idxName(), t.idxName()) << where;
        EXPECT_EQ(a.idx.type, t.idx.type) << where;
        EXPECT_EQ(a.idx.isUnique, t.idx.isUnique) << where;
      }
    }
  });
}

// The storage's index build takes its attributes from the walk: a facade
// without the relation-table session still builds SYS_STORES' indexes,
// and the new indexes answer lookups.
TEST_F(Walk, IndexBuildsOfTheCatalogStorageRunOnTheWalk) {
  withFacade([&](SessionCatalog& f, NewCatalog&) {
    SessionCatalog own;  // no relation-table session behind it
    ASSERT_EQ(own.openDb(GlobalCatName), 0) << internalText();
    NewCatalog& c = *own.GetNewCatalog();
    CatalogOps& storage = A::ops(c);
    std::vector<std::string> indexes;
    AttributeIterator it(&f, "SYS_STORES");
    AttrRec a;
    while (it.Iter(a) != 0)
      if (a.idx.type != IndexRec::NoIndex) indexes.emplace_back(a.idx.name);
    ASSERT_EQ(indexes.size(), 3u);
    std::vector<stid_t> before;
    for (const std::string& n : indexes) {
      const std::string file = std::string(GlobalCatName) + "." + n;
      stid_t s;
      ASSERT_EQ(storage.fnameToFid(file.c_str(), s), 0) << file;
      before.push_back(s);
      ASSERT_EQ(storage.removeAssociation(file.c_str()), 0) << file;
    }
    ASSERT_EQ(storage.BuildIndices("SYS_STORES", false), 0) << internalText();
    for (size_t i = 0; i < indexes.size(); ++i) {
      const std::string file = std::string(GlobalCatName) + "." + indexes[i];
      stid_t s;
      ASSERT_EQ(storage.fnameToFid(file.c_str(), s), 0) << file;
      EXPECT_NE(s, before[i]) << file << ": built anew";
    }
    for (int id : {960, 1000}) {
      CatalogArray<CstoresInfo> rows;
      Int4Adt store(id);
      ASSERT_EQ(A::IndexSelect(c, rows, CstoresInfo::e_storeId, AdtInfo::_eq, store), 0)
          << internalText();
      EXPECT_EQ(rows.GetNumberElements(), 1) << id;
    }
    c.FlushCache(true);
  });
}

}  // namespace
