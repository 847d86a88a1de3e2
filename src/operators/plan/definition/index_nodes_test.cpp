// The index nodes read from plan text on a scratch catalog: CREATEINDEX
// enters the index and builds a BuildIndex over the relation's HeapFile
// whatever its tuple count says, refusing a clustered index
// over tuples before the catalog is touched; DROPINDEX removes the row and
// builds the RemoveIndex of its store with the R-tree flag of its kind;
// BUILDINDEX builds every index of a relation. Unknown names, system
// relations and bodies that do not read build nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "load/build_index.h"
#include "load/create_stores.h"
#include "load/remove_stores.h"
#include "plan_session.h"
#include "rectangle_adt.h"

namespace {

using catalog_testing::attrDesc;
using catalog_testing::internalText;

// Nine whole numbers and two fractions, in the order the nodes read them. estimatesRead must list
// the same values, and as they all differ, two swapped fields would show.
constexpr const char* kEstimates = "1 2 3 4 5 6 7 8 9 1.5 2.5";

// The helpers set up relation S, read index rows back, and write plan texts. Most indexes come
// from plan text through createIndex; indexRow writes a row directly where a test needs a kind or
// a relation id that the node would not give.
class IndexNodes : public operators_testing::PlanSession {
 protected:
  // S: K and V, not-null 4-byte integers, and BOX, a not-null rectangle;
  // partitioned as R. With tuples, its row counts tuples.
  static void relationS(SessionCatalog& f, int tuples = 0) {
    // The order sets the positions that the tests expect as selectors: K is 0, V is 1 and BOX is
    // 2. All three are not-null, since an index on an attribute that may be null is refused.
    const std::vector<AttrDesc> d = {attrDesc("K", AdtInfo::_Int4Adt, 4, true),
                                     attrDesc("V", AdtInfo::_Int4Adt, 4, true),
                                     attrDesc("BOX", AdtInfo::_RectangleAdt, 16, true)};
    ASSERT_EQ(f.createExtent("S", static_cast<int>(d.size()), d.data(), false), 0)
        << internalText();
    // Starts from the partitioning of R and then names K, an attribute of S itself, as the one to
    // hash on.
    PartRec rec = PartRec::null;
    ASSERT_EQ(f.getPartitionInfo("R", rec), 0) << internalText();
    (void)rec.init(tarv_op_t::HASH, "K");
    ASSERT_EQ(f.setPartitionInfo("S", rec), 0) << internalText();
    // With the default of 0 no statistics are written at all. With 5, the row counts 5 tuples and
    // 5 * 32 = 160 bytes; no tuple is stored either way.
    if (tuples > 0) {
      Statistics loaded;
      loaded.setObjCnt(tuples);
      loaded.setBytesLoaded(tuples * 32);
      ASSERT_EQ(f.updateExtStats("S", loaded), 0) << internalText();
    }
  }
  // An unknown name is no error here: the lookup succeeds with an empty array and the result is 0.
  // Names are matched in the case given.
  static int indexRows(SessionCatalog& f, const char* index) {
    CatalogArray<CindicesInfo> rows;
    EXPECT_EQ(f.GetNewCatalog()->getIndicesInfoByIndexName(index, rows), 0) << internalText();
    return rows.GetNumberElements();
  }
  // Gives -1 unless exactly one row has the name. That by itself fails no expectation, so a caller
  // has to pass a relation that exists.
  static int relId(SessionCatalog& f, const char* relation) {
    CatalogArray<CrelationsInfo> rows;
    EXPECT_EQ(f.GetNewCatalog()->getExtentInfo(relation, rows), 0) << internalText();
    return rows.GetNumberElements() == 1 ? rows[0].get_relId() : -1;
  }
  // An index row written as stored, of the kind given.
  static void indexRow(SessionCatalog& f, const char* name, int rel, int kind) {
    // The row goes straight into the catalog, past the checks of createIndex. So the relation id
    // need not belong to a relation, and the kind need not suit the attribute.
    CindicesInfo r;
    r.set_name(name);
    r.set_relId(rel);
    // The index has one attribute, at position 0, whichever relation it is written for.
    int leading = 0;
    r.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, &leading));
    r.set_indexKind(kind);
    r.set_minValue("");
    r.set_maxValue("");
    r.set_uniqKeys(0);
    r.set_universe(RectangleAdt(TarvRectangle(0, 0, 1, 1)));
    r.InitNullFields();
    NewCatalog& c = *f.GetNewCatalog();
    ASSERT_EQ(A::ops(c).insert(r, c.name()), 0) << internalText();
  }
  // The text spreads over several lines and writes its words in lower case. The kind is a number
  // that the node reads and then leaves alone, so its default matters to no result.
  static std::string createIndex(const std::string& relation, const std::string& attr,
                                 const std::string& clustered, const std::string& index,
                                 int kind = 1) {
    return "EMPTY_HEADER\ncreateindex " + relation + " " + attr + " clustered " + clustered + " " +
           index + " " + std::to_string(kind) + "\n" + kEstimates + "\nEND_OF_PLAN\n";
  }
  // The values of kEstimates as the operator should hold them; change both together.
  static OptimizerEstimates estimatesRead() {
    OptimizerEstimates e;
    e.set(1, 2, 3, 4, 5, 6, 7, 8, 9, 1.5, 2.5);
    return e;
  }
};

// A count of 0 is the last statistics update's: rows inserted since are
// not in it, so the index is still built over the relation's tuples (an
// empty CreateIndex left them out of every index scan).
TEST_F(IndexNodes, ARelationCountedEmptyIsStillBuiltOverItsHeapFileClusteredOrNot) {
  // S has no statistics here, so its count is 0 and the clustered check lets the clustered cases
  // through.
  onSession([&](SessionCatalog& f) {
    relationS(f);
    // The indexes pile up on S from case to case, so S_K2 is a second index on K. Its kind 7 gives
    // the same operator as kind 1.
    const struct {
      const char* clustered;
      const char* index;
      int kind;
      int selector;
    } cases[] = {{"no", "S_K", 1, 0}, {"YES", "s_v", 1, 1}, {"Yes", "S_K2", 7, 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.index);
      // Of the three, s_v alone is on V, hence its selector 1; the other two are on K at position
      // 0.
      const std::string attr = std::string(c.index) == "s_v" ? "V" : "K";
      NewScheduler s;
      ASSERT_EQ(schedule(s, createIndex("S", attr, c.clustered, c.index, c.kind)), 0)
          << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      EXPECT_EQ(dynamic_cast<CreateIndex*>(s.pending.FirstElement()), nullptr);
      auto* op = dynamic_cast<BuildIndex*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_EQ(op->indexSelector, c.selector);
      EXPECT_STREQ(op->outputName, "S");
      // The BuildIndex reads from a HeapFile as its first input, and both carry the name of the
      // relation, not that of the index.
      auto* heap = dynamic_cast<HeapFile*>(op->input(0));
      ASSERT_NE(heap, nullptr);
      EXPECT_STREQ(heap->outputName, "S");
      EXPECT_TRUE(names(s.tmpNames).empty());
      // The row is entered while the plan is read, before the operator has run.
      EXPECT_EQ(indexRows(f, c.index), 1);
    }
  });
}

// The same count of 5 gives two results: the clustered index is refused, the plain one is built.
TEST_F(IndexNodes, ARelationWithTuplesIsBuiltOverItsHeapFileAndRefusesAClusteredIndex) {
  onSession([&](SessionCatalog& f) {
    relationS(f, 5);
    {
      NewScheduler s;
      // The count is checked before the index is entered, so the refusal leaves no row to take
      // back.
      EXPECT_EQ(schedule(s, createIndex("S", "K", "yes", "S_K")), tarvEXT_HAS_DATA);
      // The recorded text shows an error as minus 1000 and its number, so 30 reads -1030. Likewise
      // 18 reads -1018 and 15 reads -1015 in the tests below.
      EXPECT_NE(internalText().find("-1030"), std::string::npos) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_EQ(indexRows(f, "S_K"), 0);
      catalog_testing::resetErrors();
    }
    NewScheduler s;
    ASSERT_EQ(schedule(s, createIndex("S", "V", "no", "S_V")), 0) << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    auto* op = dynamic_cast<BuildIndex*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(s.prevOp, op);
    EXPECT_EQ(op->indexSelector, 1);  // V, the second attribute
    EXPECT_STREQ(op->outputName, "S");
    // The estimates pass from the plan text through the node to the operator unchanged.
    EXPECT_EQ(op->estimates, estimatesRead());
    auto* heap = dynamic_cast<HeapFile*>(op->input(0));
    ASSERT_NE(heap, nullptr);
    EXPECT_STREQ(heap->outputName, "S");
    EXPECT_EQ(indexRows(f, "S_V"), 1);
  });
}

// The bodies that do not read fail in initialize, before the catalog is asked for anything. The
// others fail in replaceOperator, and none of them may leave a row or an operator.
TEST_F(IndexNodes, IndexCreationsThatCannotBeEnteredBuildNothing) {
  onSession([&](SessionCatalog& f) {
    relationS(f);
    // The clustered index of SYS_RELATIONS gives tarvBAD_PARAMS because system relations are
    // refused before the tuple count is looked at. SYS_MINE is put on S, a user relation, so there
    // the index name itself is refused, by the catalog's createIndex. In the last case the kind
    // takes the first 1, the estimates get 1 2 3, and END_OF_PLAN stands where the fourth number
    // should be.
    const struct {
      const char* what;
      std::string text;
      int rc;
      const char* index;  // must have no row afterwards
    } cases[] = {
        {"an unknown relation", createIndex("NOSUCH", "K", "no", "N_K"), tarvEXT_NOT_FOUND, "N_K"},
        {"an unknown attribute", createIndex("S", "NOSUCH", "no", "S_N"), tarvATTR_NOT_FOUND,
         "S_N"},
        {"an attribute that may be null", createIndex("R", "A", "no", "R_A"), tarvNO_IDX_ON_NULLS,
         "R_A"},
        {"a system relation", createIndex("SYS_RELATIONS", "NAME", "no", "SR_N"), tarvBAD_PARAMS,
         "SR_N"},
        {"a clustered index of a system relation",
         createIndex("SYS_RELATIONS", "NAME", "yes", "SR_C"), tarvBAD_PARAMS, "SR_C"},
        {"a name of the catalog's own", createIndex("S", "K", "no", "SYS_MINE"), tarvBAD_PARAMS,
         "SYS_MINE"},
        {"relation names keep their case", createIndex("s", "K", "no", "LS_K"), tarvEXT_NOT_FOUND,
         "LS_K"},
        {"no CLUSTERED word",
         "EMPTY_HEADER createindex S K clust no S_C 1 " + std::string(kEstimates) + " END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN, "S_C"},
        {"a flag that is not YES or NO",
         "EMPTY_HEADER createindex S K clustered true S_T 1 " + std::string(kEstimates) +
             " END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN, "S_T"},
        {"a kind that is no number",
         "EMPTY_HEADER createindex S K clustered no S_X btree " + std::string(kEstimates) +
             " END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN, "S_X"},
        {"estimates cut short", "EMPTY_HEADER createindex S K clustered no S_E 1 1 2 3 END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN, "S_E"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      // Each case has an index name of its own, so a row found here could only come from that
      // case.
      EXPECT_EQ(indexRows(f, c.index), 0);
      catalog_testing::resetErrors();
    }
    // The loop has cleared its errors, so the unknown relation is scheduled once more to look at
    // the recorded text.
    NewScheduler s;
    EXPECT_EQ(schedule(s, createIndex("NOSUCH", "K", "no", "N_K")), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("-1018"), std::string::npos) << internalText();
  });
}

// The plan names the index alone. The node finds the relation through the id in the index's row,
// and the R-tree flag through the kind stored there.
TEST_F(IndexNodes, ADroppedIndexLeavesTheCatalogAndItsStoreGoesWithTheFlagOfItsKind) {
  onSession([&](SessionCatalog& f) {
    relationS(f);
    const int s = relId(f, "S");
    // All three rows are on K, an integer. The flag of S_R therefore comes from the stored kind
    // and not from the type of the attribute.
    indexRow(f, "S_B1", s, eIndexKind::BTree);
    indexRow(f, "S_R", s, eIndexKind::RTree);
    indexRow(f, "S_M", s, eIndexKind::BTreeModKvl);
    const struct {
      const char* index;
      bool rtree;
    } cases[] = {{"S_B1", false}, {"S_R", true}, {"S_M", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.index);
      NewScheduler sch;
      ASSERT_EQ(schedule(sch, std::string("EMPTY_HEADER DropIndex ") + c.index + " END_OF_PLAN"), 0)
          << internalText();
      ASSERT_EQ(sch.pending.Length(), 1);
      auto* op = dynamic_cast<RemoveIndex*>(sch.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(sch.prevOp, op);
      EXPECT_STREQ(op->relationName, "S");
      EXPECT_STREQ(op->outputName, c.index);
      // An index has one store, which bears the name of the index.
      ASSERT_EQ(op->numStores(), 1u);
      EXPECT_STREQ(op->storeNames[0], c.index);
      EXPECT_EQ(op->spatial[0], c.rtree);
      // The row is gone once the plan is scheduled, while the store waits for the operator to run.
      EXPECT_EQ(indexRows(f, c.index), 0);
    }
    // An index the node made itself on the rectangle is an R-tree.
    NewScheduler made;
    // The text asks for kind 1, as for the integer attributes. That the drop below still sets the
    // R-tree flag shows that the rectangle type decided the kind.
    ASSERT_EQ(schedule(made, createIndex("S", "BOX", "no", "S_BOX")), 0) << internalText();
    auto* build = dynamic_cast<BuildIndex*>(made.pending.FirstElement());
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->indexSelector, 2);
    NewScheduler drop;
    ASSERT_EQ(schedule(drop, "EMPTY_HEADER dropindex S_BOX END_OF_PLAN"), 0) << internalText();
    auto* remove = dynamic_cast<RemoveIndex*>(drop.pending.FirstElement());
    ASSERT_NE(remove, nullptr);
    EXPECT_TRUE(remove->spatial[0]);
  });
}

// The checks come before the row is removed, so each refused drop must leave as many rows as it
// found.
TEST_F(IndexNodes, DropsThatFindNoIndexOfAUserRelationChangeNothing) {
  onSession([&](SessionCatalog& f) {
    relationS(f);
    // No relation has this id, so the index is found but its relation is not.
    indexRow(f, "ORPHAN", 999999, eIndexKind::BTree);
    // ORPHAN gets past the index lookup and fails on its relation, with its row kept. In lower
    // case it already fails as an index, because index names keep their case.
    const struct {
      const char* index;
      int rc;
      int rowsAfter;
    } cases[] = {
        {"NOSUCH", tarvINDEX_DOESNT_EXIST, 0},
        {"ORPHAN", tarvEXT_NOT_FOUND, 1},
        {"orphan", tarvINDEX_DOESNT_EXIST, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.index);
      NewScheduler sch;
      EXPECT_EQ(schedule(sch, std::string("EMPTY_HEADER dropindex ") + c.index + " END_OF_PLAN"),
                c.rc)
          << internalText();
      EXPECT_EQ(sch.pending.Length(), 0);
      EXPECT_EQ(indexRows(f, c.index), c.rowsAfter);
      catalog_testing::resetErrors();
    }
    NewScheduler sch;
    EXPECT_EQ(schedule(sch, "EMPTY_HEADER dropindex NOSUCH END_OF_PLAN"), tarvINDEX_DOESNT_EXIST);
    EXPECT_NE(internalText().find("-1015"), std::string::npos) << internalText();
    catalog_testing::resetErrors();
    // One of the catalog's own indexes: refused, its row kept, no store
    // removed.
    CatalogArray<CindicesInfo> all;
    // The name is taken from the catalog itself, so the test depends on no particular system
    // index. The count is checked first because all[0] needs an element.
    ASSERT_EQ(f.GetNewCatalog()->getIndicesInfo("SYS_RELATIONS", all), 0) << internalText();
    ASSERT_GT(all.GetNumberElements(), 0);
    const std::string system = all[0].get_name();
    const int before = indexRows(f, system.c_str());
    NewScheduler sys;
    EXPECT_EQ(schedule(sys, "EMPTY_HEADER dropindex " + system + " END_OF_PLAN"), tarvBAD_PARAMS)
        << internalText();
    EXPECT_EQ(sys.pending.Length(), 0);
    EXPECT_EQ(indexRows(f, system.c_str()), before);
  });
}

// Covers both ways of having no database: a facade whose catalog is not open, and a session
// without a facade. openCatalog answers both with the same error.
TEST_F(IndexNodes, WithoutAnOpenDatabaseIndexesAreRefusedWithDatabaseNotOpen) {
  const auto noDatabase = [&](const std::function<void()>& body) {
    onFacade(
        [&](SessionCatalog& f, NewCatalog&) {
          // The nodes take no catalog argument; they get the facade from the session, so the test
          // sets it on the client of the current thread.
          ClientDesc* client = dynamic_cast<ClientDesc*>(bpthread_t::me()->cd);
          ASSERT_NE(client, nullptr);
          client->catObj = &f;
          body();
          // The facade is lent by onFacade, so the pointer is taken back here, and the same body
          // then runs without one.
          client->catObj = nullptr;
          body();
        },
        nullptr);
  };
  noDatabase([&] {
    // These are the two nodes that call openCatalog; the BUILDINDEX node does not.
    for (const std::string& text : {createIndex("R", "A", "no", "R_A"),
                                    std::string("EMPTY_HEADER dropindex R_A END_OF_PLAN")}) {
      SCOPED_TRACE(text);
      NewScheduler s;
      EXPECT_EQ(schedule(s, text), tarvDB_NOT_OPEN) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
  });
}

TEST_F(IndexNodes, BuildIndexBuildsEveryIndexOfTheRelationOverItsHeapFile) {
  onSession([&](SessionCatalog& f) {
    // The test enters no index for Mixed. The operator is built all the same, as the node does not
    // look for indexes itself.
    relation(f, "Mixed", {{"A", AdtInfo::_Int4Adt}});
    // The keyword is read in any case, but the relation name is not: MIXED is an unknown relation
    // below.
    for (const char* keyword : {"BUILDINDEX", "buildIndex"}) {
      SCOPED_TRACE(keyword);
      NewScheduler s;
      // The estimates stand on the line after the name, as the load writes
      // them.
      ASSERT_EQ(schedule(s, std::string("EMPTY_HEADER\n") + keyword + " Mixed\n" + kEstimates +
                                "\nEND_OF_PLAN\n"),
                0)
          << internalText();
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<BuildIndex*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(s.prevOp, op);
      // The selector -1 stands for every index of the relation, where CREATEINDEX passes the
      // position of one attribute.
      EXPECT_EQ(op->indexSelector, -1);
      EXPECT_STREQ(op->outputName, "Mixed");
      EXPECT_EQ(op->estimates, estimatesRead());
      auto* heap = dynamic_cast<HeapFile*>(op->input(0));
      ASSERT_NE(heap, nullptr);
      EXPECT_STREQ(heap->outputName, "Mixed");
      EXPECT_TRUE(names(s.tmpNames).empty());
    }
    // The first text has all eleven estimates, so it reads to the end and fails on the relation
    // name alone. The other two fail while the body is being read.
    const struct {
      const char* what;
      const char* text;
      int rc;
    } cases[] = {
        {"a relation written in another case",
         "EMPTY_HEADER buildindex MIXED 1 2 3 4 5 6 7 8 9 0 0 END_OF_PLAN", tarvEXT_NOT_FOUND},
        {"estimates that are no numbers", "EMPTY_HEADER buildindex Mixed x END_OF_PLAN",
         tarvCORRUPT_ASCII_PLAN},
        {"no relation", "EMPTY_HEADER buildindex", tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, c.text), c.rc) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
