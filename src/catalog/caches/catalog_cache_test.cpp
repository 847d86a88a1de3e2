// Cache keys, entries, iterators and the catalog caches: the key-equality
// table, owned key names, newest-first walks, sharing with the caller's
// arrays, flushes of one key and of all with and without force, a
// transaction's commit and abort of the dirty entries, with their
// exact warning lines, the dump, and the check of key shapes.
#include "caches/catalog_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caches/cache_key.h"
#include "record_fixture.h"
#include "records/catalog_records.h"

namespace {

struct KeyCase {
  const char* what;
  CacheKey a;
  CacheKey b;
  bool equal;
};

TEST(CacheKeys, EqualityComparesOnlyThePartsBothCarry) {
  const std::vector<KeyCase> cases = {
      {"empty and empty", CacheKey(), CacheKey(), true},
      {"empty and both", CacheKey(), CacheKey("R", 7), true},
      {"name and integer", CacheKey("R"), CacheKey(7), true},
      {"same name", CacheKey("R"), CacheKey("R"), true},
      {"names differing in case", CacheKey("R"), CacheKey("r"), false},
      {"name prefix", CacheKey("R"), CacheKey("RX"), false},
      {"integers", CacheKey(7), CacheKey(8), false},
      {"both, integers differ", CacheKey("R", 7), CacheKey("R", 8), false},
      {"both, names differ", CacheKey("R", 7), CacheKey("S", 7), false},
      {"both and name only", CacheKey("R", 5), CacheKey("R"), true},
      {"both and integer only", CacheKey("R", 5), CacheKey(5), true},
      {"both and other name only", CacheKey("R", 5), CacheKey("S"), false},
      {"both and other integer only", CacheKey("R", 5), CacheKey(6), false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal ? 1 : 0) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal ? 1 : 0) << c.what << " (reversed)";
  }
}

TEST(CacheKeys, PartsAndOwnedNames) {
  EXPECT_STREQ(CacheKey(4).GetString(), "(null)");
  EXPECT_EQ(CacheKey("R").GetInteger(), 0);
  EXPECT_EQ(CacheKey("R").Flags(), 1);
  EXPECT_EQ(CacheKey(3).Flags(), 2);
  EXPECT_EQ(CacheKey("R", 3).Flags(), 3);

  char text[] = "REL";
  CacheKey fromText(text);
  text[0] = 'X';
  EXPECT_STREQ(fromText.GetString(), "REL");

  auto* src = new CacheKey("SRC", 9);
  CacheKey copied(*src);
  CacheKey assigned;
  assigned = *src;
  delete src;
  EXPECT_STREQ(copied.GetString(), "SRC");
  EXPECT_STREQ(assigned.GetString(), "SRC");
  EXPECT_EQ(assigned.GetInteger(), 9);
  EXPECT_EQ(assigned.Flags(), 3);

  CacheKey& self = assigned;
  assigned = self;
  EXPECT_STREQ(assigned.GetString(), "SRC");
  EXPECT_EQ(assigned.Flags(), 3);
  assigned = assigned.GetString();  // its own text
  EXPECT_STREQ(assigned.GetString(), "SRC");

  CacheKey byInt(5);
  byInt = "N";
  EXPECT_EQ(byInt.Flags(), 3);
  EXPECT_EQ(byInt.GetInteger(), 5);
  EXPECT_STREQ(byInt.GetString(), "N");
}

class Caches : public RecordTest {
 protected:
  // An array of one store record with the id.
  static void one(CatalogArray<CstoresInfo>& a, int id) {
    a.flush();
    a.addNewRec().set_storeId(id);
  }
  static int idOf(CatalogArray<CstoresInfo>& a) {
    return a.GetNumberElements() == 0 ? -1 : a[0].get_storeId();
  }
  // A change of catalog rows made alone and reported to c.
  static void ownChange(CatalogCache<CstoresInfo>& c) {
    const uint64_t from = catalogRowsGeneration().load();
    { const CatalogRowsChange change; }
    c.OwnChange(from, from + 2);
  }
  template <class F>
  static std::string out(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Caches, NameDefaultsToTheRelationAndIsACopy) {
  CatalogCache<CstoresInfo> byDefault;
  EXPECT_STREQ(byDefault.name(), "SYS_STORES");
  char name[] = "MINE";
  CatalogCache<CstoresInfo> named(name);
  name[0] = 'X';
  EXPECT_STREQ(named.name(), "MINE");
}

TEST_F(Caches, FindSharesTheNewestEqualEntry) {
  CatalogCache<CstoresInfo> c;
  CatalogArray<CstoresInfo> a;
  one(a, 1);
  c.Add(CacheKey("T"), a, false);
  one(a, 2);
  c.Add(CacheKey("T"), a, true);
  CatalogArray<CstoresInfo> got;
  bool dirty = false;
  ASSERT_TRUE(c.Find(CacheKey("T"), got, dirty));
  EXPECT_EQ(idOf(got), 2);
  EXPECT_TRUE(dirty);
  // One block for the caller, the entry and a: no record was copied.
  EXPECT_EQ(got.holders(), 3);
  got[0].set_storeId(20);
  CatalogArray<CstoresInfo> again;
  ASSERT_TRUE(c.Find(CacheKey("T"), again));
  EXPECT_EQ(idOf(again), 20);

  // A miss leaves the array and reports clean.
  dirty = true;
  EXPECT_FALSE(c.Find(CacheKey("U"), got, dirty));
  EXPECT_FALSE(dirty);
  EXPECT_EQ(idOf(got), 20);

  // Both equal entries go; the flag is the older one's.
  ASSERT_TRUE(c.Flush(CacheKey("T"), dirty));
  EXPECT_FALSE(dirty);
  EXPECT_FALSE(c.Find(CacheKey("T"), got));
  EXPECT_FALSE(c.Flush(CacheKey("T"), dirty));
}

TEST_F(Caches, KeysWithoutCommonPartsMatchAnyEntry) {
  CatalogCache<CstoresInfo> c;
  CatalogArray<CstoresInfo> a;
  one(a, 1);
  c.Add(CacheKey(7), a, false);
  one(a, 2);
  c.Add(CacheKey("B"), a, false);
  CatalogArray<CstoresInfo> got;
  ASSERT_TRUE(c.Find(CacheKey(), got));
  EXPECT_EQ(idOf(got), 2);
  ASSERT_TRUE(c.Find(CacheKey("A"), got));  // the integer-only entry
  EXPECT_EQ(idOf(got), 1);
  bool dirty = true;
  EXPECT_TRUE(c.Flush(CacheKey(), dirty));
  EXPECT_FALSE(c.Find(CacheKey(), got));
}

TEST_F(Caches, EntryRecordsOutliveTheCallersArrayAndTheCallersOutliveTheEntry) {
  CatalogArray<CstoresInfo> got;
  const int live = BaseCatalogInfo::liveCount();
  {
    CatalogCache<CstoresInfo> c;
    {
      CatalogArray<CstoresInfo> a;
      one(a, 5);
      c.Add("S", a, false);
      a.flush();
      EXPECT_TRUE(c.Find(CacheKey("S"), got));
      EXPECT_EQ(idOf(got), 5);
    }
    bool dirty = false;
    EXPECT_TRUE(c.Flush(CacheKey("S"), dirty));
    EXPECT_EQ(got.holders(), 1);
  }
  EXPECT_EQ(idOf(got), 5);
  got.flush();
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

TEST_F(Caches, FlushAllKeepsDirtyEntriesUnlessForcedAndWarnsForEach) {
  CatalogCache<CstoresInfo> c("SYS_RELATIONS");
  CatalogArray<CstoresInfo> a;
  one(a, 1);
  c.Add(CacheKey("T1"), a, true);
  c.Add(CacheKey("CLEAN"), a, false);
  c.Add(CacheKey(42), a, true);
  c.Add(CacheKey("T3", 9), a, true);
  EXPECT_EQ(out([&] { c.FlushAll(false); }), "");
  CatalogArray<CstoresInfo> got;
  // The clean entry went; the three dirty ones stay, in their order.
  CatalogCacheIterator<CstoresInfo> it(c);
  CacheKey k;
  bool dirty = false;
  std::vector<std::string> keys;
  while (it.Iter(k, got, dirty)) keys.push_back(k.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"T3", "(null)", "T1"}));
  EXPECT_EQ(out([&] { c.FlushAll(false); }), "");
  EXPECT_EQ(out([&] { c.FlushAll(true); }),
            "Warning, SYS_RELATIONS: T3 is dirty and is being flushed from the cache.\n"
            "Warning, SYS_RELATIONS: (null) is dirty and is being flushed from the cache.\n"
            "Warning, SYS_RELATIONS: T1 is dirty and is being flushed from the cache.\n");
  it.Reset();
  EXPECT_FALSE(it.Iter(k, got, dirty));
  EXPECT_EQ(out([&] { c.FlushAll(true); }), "");
}

// The keys of the cache's entries, newest first, with each one's record id
// and a "*" for a dirty one.
std::vector<std::string> entriesOf(CatalogCache<CstoresInfo>& c) {
  CatalogCacheIterator<CstoresInfo> it(c);
  CacheKey k;
  CatalogArray<CstoresInfo> a;
  bool dirty = false;
  std::vector<std::string> out;
  while (it.Iter(k, a, dirty))
    out.push_back(std::string(k.GetString()) + ":" +
                  std::to_string(a.GetNumberElements() == 0 ? -1 : a[0].get_storeId()) +
                  (dirty ? "*" : ""));
  return out;
}

// A transaction's changes to the dirty entries are its own until it ends:
// its abort takes back the entries it added and puts back in their places
// the committed ones it flushed (several of one key among them), warning
// only for its own; its commit makes them the state a later abort returns
// to.
TEST_F(Caches, AnAbortReturnsToWhatTheLastCommitLeft) {
  const int live = BaseCatalogInfo::liveCount();
  {
    CatalogCache<CstoresInfo> c("SYS_RELATIONS");
    CatalogArray<CstoresInfo> a;
    one(a, 1);
    c.Add(CacheKey("A"), a, true);
    one(a, 2);
    c.Add(CacheKey("B"), a, true);
    one(a, 3);
    c.Add(CacheKey("A"), a, true);
    one(a, 4);
    c.Add(CacheKey("C"), a, false);
    EXPECT_EQ(out([&] { c.Commit(); }), "");
    const std::vector<std::string> committed = {"A:3*", "B:2*", "A:1*"};
    EXPECT_EQ(entriesOf(c), committed);

    // A transaction replaces A, adds D and a clean E, adds and flushes F.
    bool dirty = false;
    EXPECT_TRUE(c.Flush(CacheKey("A"), dirty));
    EXPECT_TRUE(dirty);
    one(a, 5);
    c.Add(CacheKey("A"), a, true);
    one(a, 6);
    c.Add(CacheKey("D"), a, true);
    one(a, 7);
    c.Add(CacheKey("E"), a, false);
    one(a, 8);
    c.Add(CacheKey("F"), a, true);
    EXPECT_TRUE(c.Flush(CacheKey("F"), dirty));
    // A flush of the clean entries alone keeps what the abort needs.
    c.FlushAll(false);
    EXPECT_EQ(entriesOf(c), (std::vector<std::string>{"D:6*", "A:5*", "B:2*"}));
    EXPECT_EQ(out([&] { c.Rollback(); }),
              "Warning, SYS_RELATIONS: D is dirty and is being flushed from the cache.\n"
              "Warning, SYS_RELATIONS: A is dirty and is being flushed from the cache.\n");
    EXPECT_EQ(entriesOf(c), committed);
    CatalogArray<CstoresInfo> got;
    ASSERT_TRUE(c.Find(CacheKey("A"), got));
    EXPECT_EQ(idOf(got), 3);
    got.flush();
    EXPECT_EQ(out([&] { c.Rollback(); }), "");
    EXPECT_EQ(entriesOf(c), committed);

    // The same changes committed: a later abort keeps them, and the
    // entries flushed before that commit stay gone.
    EXPECT_TRUE(c.Flush(CacheKey("A"), dirty));
    one(a, 5);
    c.Add(CacheKey("A"), a, true);
    EXPECT_TRUE(c.Flush(CacheKey("B"), dirty));
    c.Commit();
    EXPECT_EQ(entriesOf(c), (std::vector<std::string>{"A:5*"}));
    EXPECT_EQ(out([&] { c.Rollback(); }), "");
    EXPECT_EQ(entriesOf(c), (std::vector<std::string>{"A:5*"}));
    a.flush();
  }
  // Entries kept aside die with the cache too.
  {
    CatalogCache<CstoresInfo> c;
    CatalogArray<CstoresInfo> a;
    one(a, 1);
    c.Add(CacheKey("A"), a, true);
    c.Commit();
    bool dirty = false;
    EXPECT_TRUE(c.Flush(CacheKey("A"), dirty));
    a.flush();
  }
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

// A commit that keeps the clean entries: the next transaction uses them
// while no catalog row changed since before they were read, and drops
// them all otherwise; an abort, a commit without keeping and an overfull
// cache drop them too. The dirty entries stay through all of it.
TEST_F(Caches, KeptCleanEntriesLastOnlyWhileNoCatalogRowChanges) {
  struct Case {
    const char* what;
    bool changeBeforeRead;  // a row changed after the transaction began
    void (*after)(CatalogCache<CstoresInfo>&);
    bool cleanStays;
  };
  const std::vector<Case> cases = {
      {"nothing changed", false, [](CatalogCache<CstoresInfo>&) {}, true},
      {"a row changed after the commit", false,
       [](CatalogCache<CstoresInfo>&) { catalogRowsChanged(); }, false},
      {"a row changed before the entry was read", true, [](CatalogCache<CstoresInfo>&) {}, false},
      {"an abort", false, [](CatalogCache<CstoresInfo>& c) { c.Rollback(); }, false},
      {"checked, then a row changed, then a commit", false,
       [](CatalogCache<CstoresInfo>& c) {
         CatalogArray<CstoresInfo> got;
         EXPECT_TRUE(c.Find(CacheKey("C"), got));
         got.flush();
         catalogRowsChanged();
         // This transaction checked it: it stays until its end.
         EXPECT_TRUE(c.Find(CacheKey("C"), got));
         got.flush();
         c.Commit(true);
       },
       false},
      {"checked, then a commit, nothing changed", false,
       [](CatalogCache<CstoresInfo>& c) {
         CatalogArray<CstoresInfo> got;
         EXPECT_TRUE(c.Find(CacheKey("C"), got));
         got.flush();
         c.Commit(true);
       },
       true},
      {"not looked at, then a commit, then a change", false,
       [](CatalogCache<CstoresInfo>& c) {
         c.Commit(true);
         catalogRowsChanged();
       },
       false},
      {"a commit that keeps nothing", false, [](CatalogCache<CstoresInfo>& c) { c.Commit(); },
       false},
  };
  for (const Case& k : cases) {
    CatalogCache<CstoresInfo> c;
    CatalogArray<CstoresInfo> a;
    if (k.changeBeforeRead) catalogRowsChanged();
    one(a, 1);
    c.Add(CacheKey("C"), a, false);
    one(a, 2);
    c.Add(CacheKey("D"), a, true);
    a.flush();
    c.Commit(true);
    k.after(c);
    CatalogArray<CstoresInfo> got;
    EXPECT_EQ(c.Find(CacheKey("C"), got), k.cleanStays) << k.what;
    if (k.cleanStays) {
      EXPECT_EQ(idOf(got), 1) << k.what;
    }
    EXPECT_EQ(entriesOf(c), k.cleanStays ? (std::vector<std::string>{"D:2*", "C:1"})
                                         : (std::vector<std::string>{"D:2*"}))
        << k.what;
    got.flush();
  }
}

// A change of catalog rows the owner made alone and reported costs none of
// the entries it kept; one it did not report, or another session's before,
// during or after it, costs them all. NoneChanged tells whether every entry
// is as stored.
TEST_F(Caches, ReportedOwnChangesKeepTheEntriesAndOthersDoNot) {
  struct Case {
    const char* what;
    void (*after)(CatalogCache<CstoresInfo>&);
    bool kept;
  };
  const std::vector<Case> cases = {
      {"one own change", [](CatalogCache<CstoresInfo>& c) { ownChange(c); }, true},
      {"two own changes, then a commit and one more",
       [](CatalogCache<CstoresInfo>& c) {
         ownChange(c);
         ownChange(c);
         c.Commit(true);
         ownChange(c);
       },
       true},
      {"checked, an own change, a commit",
       [](CatalogCache<CstoresInfo>& c) {
         CatalogArray<CstoresInfo> got;
         EXPECT_TRUE(c.Find(CacheKey("C"), got));
         got.flush();
         ownChange(c);
         EXPECT_TRUE(c.NoneChanged());
         c.Commit(true);
       },
       true},
      {"a change not reported",
       [](CatalogCache<CstoresInfo>&) { const CatalogRowsChange change; }, false},
      {"another session's change, then an own one",
       [](CatalogCache<CstoresInfo>& c) {
         catalogRowsChanged();
         ownChange(c);
       },
       false},
      {"an own change, then another session's",
       [](CatalogCache<CstoresInfo>& c) {
         ownChange(c);
         catalogRowsChanged();
       },
       false},
      {"another session's change during the own one",
       [](CatalogCache<CstoresInfo>& c) {
         const uint64_t from = catalogRowsGeneration().load();
         {
           const CatalogRowsChange change;
           catalogRowsChanged();
         }
         // Reported for its own two steps: the third, another's, shows.
         c.OwnChange(from, from + 2);
       },
       false},
  };
  for (const Case& k : cases) {
    CatalogCache<CstoresInfo> c;
    CatalogArray<CstoresInfo> a;
    one(a, 1);
    c.Add(CacheKey("C"), a, false);
    a.flush();
    c.Commit(true);
    k.after(c);
    EXPECT_EQ(c.NoneChanged(), k.kept) << k.what;
    CatalogArray<CstoresInfo> got;
    EXPECT_EQ(c.Find(CacheKey("C"), got), k.kept) << k.what;
    if (k.kept) {
      EXPECT_EQ(idOf(got), 1) << k.what;
    }
    got.flush();
    // Kept or not, the next transaction begins with nothing changed.
    c.Commit(true);
    EXPECT_TRUE(c.NoneChanged()) << k.what;
  }
}

// A walk sees no entry a change made stale, and a cache does not keep more
// clean entries than its bound.
TEST_F(Caches, KeptEntriesAreCheckedByWalksAndBounded) {
  const int live = BaseCatalogInfo::liveCount();
  {
    CatalogCache<CstoresInfo> c;
    CatalogArray<CstoresInfo> a;
    one(a, 1);
    c.Add(CacheKey("C"), a, false);
    c.Commit(true);
    catalogRowsChanged();
    CatalogCacheIterator<CstoresInfo> it(c);
    CacheKey k;
    bool dirty = false;
    EXPECT_FALSE(it.Iter(k, a, dirty));
    // A transaction that began before the change keeps nothing it read.
    c.Commit(true);

    // 256 clean entries are kept; one more and none are.
    for (int n : {256, 257}) {
      for (int i = 0; i < n; ++i) {
        one(a, i);
        c.Add(CacheKey(("R" + std::to_string(i)).c_str()), a, false);
      }
      c.Commit(true);
      CatalogArray<CstoresInfo> got;
      EXPECT_EQ(c.Find(CacheKey("R0"), got), n == 256) << n;
      got.flush();
      c.FlushAll(false);
    }
    a.flush();
  }
  EXPECT_EQ(BaseCatalogInfo::liveCount(), live);
}

TEST_F(Caches, FlushOfOneKeyPrintsNothingAndKeepsTheOthers) {
  CatalogCache<CstoresInfo> c;
  CatalogArray<CstoresInfo> a;
  one(a, 1);
  c.Add(CacheKey("A"), a, true);
  one(a, 2);
  c.Add(CacheKey("B"), a, false);
  bool dirty = false;
  EXPECT_EQ(out([&] { EXPECT_TRUE(c.Flush(CacheKey("A"), dirty)); }), "");
  EXPECT_TRUE(dirty);
  CatalogArray<CstoresInfo> got;
  ASSERT_TRUE(c.Find(CacheKey("B"), got));
  EXPECT_EQ(idOf(got), 2);
}

TEST_F(Caches, DestroyingACacheWarnsForItsDirtyEntries) {
  auto* c = new CatalogCache<CstoresInfo>();
  CatalogArray<CstoresInfo> a;
  one(a, 1);
  c->Add(CacheKey("D"), a, true);
  c->Add(CacheKey("C"), a, false);
  EXPECT_EQ(out([&] { delete c; }),
            "Warning, SYS_STORES: D is dirty and is being flushed from the cache.\n");
  EXPECT_EQ(a.holders(), 1);
}

TEST_F(Caches, PrintDumpsEveryEntryNewestFirst) {
  CatalogCache<CstoresInfo> c;
  EXPECT_EQ(out([&] { c.Print(); }), "*** Cache SYS_STORES: \n");
  CatalogArray<CstoresInfo> a;
  c.Add(CacheKey("T1", 7), a, true);
  c.Add(CacheKey("N"), a, false);
  c.Add(CacheKey(3), a, false);
  EXPECT_EQ(out([&] { c.Print(); }),
            "*** Cache SYS_STORES: \n\t[3]\t(null)\n\t[0]\tN\n\t[7]\tT1 is dirty.\n");
  EXPECT_EQ(out([&] { c.FlushAll(true); }),
            "Warning, SYS_STORES: T1 is dirty and is being flushed from the cache.\n");
}

TEST_F(Caches, IteratorWalksNewestFirstAndCopiesMoveApart) {
  CatalogCache<CstoresInfo> c;
  CatalogCacheIterator<CstoresInfo> onEmpty(c);
  CacheKey k("KEEP", 1);
  CatalogArray<CstoresInfo> got;
  one(got, 77);
  bool dirty = true;
  EXPECT_FALSE(onEmpty.Iter(k, got, dirty));
  EXPECT_STREQ(k.GetString(), "KEEP");
  EXPECT_EQ(idOf(got), 77);
  EXPECT_TRUE(dirty);

  CatalogArray<CstoresInfo> a;
  for (const char* n : {"A", "B", "C"}) {
    one(a, n[0]);
    c.Add(CacheKey(n), a, n[0] == 'B');
  }
  const int live = BaseCatalogInfo::liveCount();
  CatalogCacheIterator<CstoresInfo> it(c);
  ASSERT_TRUE(it.Iter(k, got, dirty));
  // got's old block (77) had no other holder: it died.
  EXPECT_LT(BaseCatalogInfo::liveCount(), live);
  EXPECT_STREQ(k.GetString(), "C");
  EXPECT_EQ(k.Flags(), 1);
  EXPECT_FALSE(dirty);
  CatalogCacheIterator<CstoresInfo> copy(it);
  ASSERT_TRUE(it.Iter(k, got, dirty));
  EXPECT_STREQ(k.GetString(), "B");
  EXPECT_TRUE(dirty);
  ASSERT_TRUE(it.Iter(k, got, dirty));
  EXPECT_STREQ(k.GetString(), "A");
  EXPECT_FALSE(it.Iter(k, got, dirty));
  EXPECT_FALSE(it.Iter(k, got, dirty));
  ASSERT_TRUE(copy.Iter(k, got, dirty));
  EXPECT_STREQ(k.GetString(), "B");
  // A record changed through the handed-out array is the entry's.
  got[0].set_storeId(500);
  CatalogArray<CstoresInfo> b;
  ASSERT_TRUE(c.Find(CacheKey("B"), b));
  EXPECT_EQ(idOf(b), 500);

  one(a, 'D');
  c.Add(CacheKey("D"), a, false);
  it.Reset();
  ASSERT_TRUE(it.Iter(k, got, dirty));
  EXPECT_STREQ(k.GetString(), "D");
}

TEST_F(Caches, EntryAssignmentSharesTheArrayAndCopiesTheKey) {
  CatalogArray<CstoresInfo> a;
  one(a, 3);
  CatCacheNode<CstoresInfo> from(CacheKey("F", 2), true, nullptr);
  from.Array().share(a);
  CatCacheNode<CstoresInfo> to(CacheKey(), false, &from);
  to = from;
  EXPECT_STREQ(to.key.GetString(), "F");
  EXPECT_TRUE(to.dirty);
  EXPECT_EQ(to.next, nullptr);
  EXPECT_EQ(idOf(to.Array()), 3);
  EXPECT_EQ(a.holders(), 3);
}

using CachesDeathTest = Caches;

TEST_F(CachesDeathTest, AKeyOfAnotherShapeStopsTheProcess) {
  CatalogCache<CstoresInfo> byName(nullptr, CacheKey::kName);
  CatalogCache<CstoresInfo> byBoth(nullptr, CacheKey::kName | CacheKey::kInteger);
  CatalogArray<CstoresInfo> a;
  CatalogArray<CstoresInfo> got;
  // Fitting keys pass.
  byName.Add(CacheKey("R"), a, false);
  byBoth.Add(CacheKey("R", 1001), a, false);
  EXPECT_TRUE(byBoth.Find(CacheKey(1001), got));
  EXPECT_TRUE(byBoth.Find(CacheKey("R"), got));
  // An integer key would match every named entry of byName.
  EXPECT_DEATH(byName.Find(CacheKey(1001), got), "KEL checking failed in");
  EXPECT_DEATH(byName.Find(CacheKey(), got), "KEL checking failed in");
  EXPECT_DEATH(byBoth.Add(CacheKey("S"), a, false), "does not fit the cache SYS_STORES");
  bool dirty = false;
  EXPECT_DEATH(byName.Flush(CacheKey(7), dirty), "KEL checking failed in");
}

}  // namespace
