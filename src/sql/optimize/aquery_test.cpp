// The query graph of checked statements: the conversion's relations,
// attributes, predicates and flags, and what init derives from them
// (equivalence classes, predicate classes, duplicates, connected relations,
// selections, index selections, ordering), compared as the graph's text.
#include <gtest/gtest.h>

#include <string>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/optimize/testing/graph_fixture.h"
#include "sql/optimize/aprop.h"

namespace {

using graph_testing::dump;

class Graph : public graph_testing::GraphTest {
 protected:
  // The graph's text, or the check's error.
  std::string text(const std::string& sql) {
    std::string out;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t& q) { out = dump(q); });
    return c.error.empty() ? out : c.error;
  }
  AttrRec& attr(const char* rel, int n) { return cat.relations[rel].attrs[static_cast<size_t>(n)]; }
};

TEST_F(Graph, AJoinMakesItsSelectionsDuplicatesAndTheFirstIsEmptied) {
  // The last conjunct is predicate 0: u.a = 5 is emptied, t.a = 5 survives
  // as a selection of both relations.
  EXPECT_EQ(
      text("SELECT t.b FROM t, u WHERE t.a = u.a AND t.a = 5 AND u.a = 5"),
      "rel 0 T attrs 0 1 selects 1 conn 0 1\n"
      "rel 1 U attrs 2 selects 1 conn 0 1\n"
      "attr 0 T.B eq 0 index_selects\n"
      "attr 1 T.A eq 1 2 index_selects\n"
      "attr 2 U.A eq 1 2 index_selects\n"
      "pred 0 OTHER_PRED rels attrs eq sel 1 : empty BOOL 0 \n"
      "pred 1 ATTR_SELECT rels 0 attrs 1 eq 1 2 sel 0.1 : = 303 113 BOOL 2 attref A relation T "
      "literal INT '5' \n"
      "pred 2 EQUIJOIN rels 0 1 attrs 1 2 eq 1 2 sel 0.1 : = 303 113 BOOL 2 attref A relation T "
      "attref A relation U \n");
}

TEST_F(Graph, KeepDuplicatePredsKeepsBoth) {
  desc.qprocGlobVars->keep_duplicate_preds = 1;
  with("SELECT t.b FROM t, u WHERE t.a = u.a AND t.a = 5 AND u.a = 5", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 3);
    EXPECT_EQ(q.preds[0].kind, Apred_t::ATTR_SELECT);
    EXPECT_EQ(q.preds[1].kind, Apred_t::ATTR_SELECT);
    // Both are selections of both relations.
    EXPECT_EQ(q.rels[0].selects->Cardinality(), 2);
    EXPECT_EQ(q.rels[1].selects->Cardinality(), 2);
  });
}

TEST_F(Graph, TheLastConjunctIsPredicateZero) {
  with("SELECT r1 FROM r WHERE r1 = 1 AND r2 = 2 AND r3 = 3", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 3);
    const char* names[] = {"R3", "R2", "R1"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(q.preds[i].attrs->Cardinality(), 1);
      EXPECT_STREQ(q.preds[i].attrs->FirstElement()->rec.name, names[i]) << i;
      EXPECT_EQ(q.preds[i].id, i);
    }
  });
  // An OR at the top is one predicate, an AND below it is not split.
  with("SELECT r1 FROM r WHERE r1 = 1 OR (r2 = 2 AND r3 = 3)", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 1);
    EXPECT_EQ(q.preds[0].kind, Apred_t::REL_SELECT);
  });
  with("SELECT r1 FROM r", [](Aquery_t& q) { EXPECT_EQ(q.num_preds, 0); });
}

TEST_F(Graph, ClassesOfPredicates) {
  const struct {
    const char* where;
    Apred_t::kind_t kind;
    int selects_of_t;  // how many selections relation T has
  } cases[] = {
      {"t.a = 5", Apred_t::ATTR_SELECT, 1},
      // Two attributes of one relation: a selection, and no class is merged.
      {"t.a = t.b", Apred_t::REL_SELECT, 1},
      {"t.a = u.a", Apred_t::EQUIJOIN, 0},
      {"t.a < u.a", Apred_t::OTHER_PRED, 0},
      // A comparison of literals is folded by the check; a false one leaves
      // no row: FALSE = TRUE, a selection of the first relation.
      {"1 = 2", Apred_t::REL_SELECT, 1},
      {"t.a = 5 AND 1 = 2", Apred_t::REL_SELECT, 1},
      {"t.a = 1 OR u.a = 2", Apred_t::OTHER_PRED, 0},
  };
  for (const auto& k : cases) {
    with(std::string("SELECT t.b FROM t, u WHERE ") + k.where, [&](Aquery_t& q) {
      ASSERT_EQ(q.num_preds, 1) << k.where;
      EXPECT_EQ(q.preds[0].kind, k.kind) << k.where;
      EXPECT_EQ(q.rels[0].selects->Cardinality(), k.selects_of_t) << k.where;
      if (k.kind == Apred_t::REL_SELECT) {
        for (int i = 0; i < q.num_attrs; ++i) EXPECT_EQ(q.attrs[i].eq_attrs->Cardinality(), 1);
      }
    });
  }
  // A true one is no condition at all, beside others or alone.
  with("SELECT t.b FROM t, u WHERE 1 = 1 AND t.a = 5", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 1);
    EXPECT_EQ(q.preds[0].kind, Apred_t::ATTR_SELECT);
  });
  with("SELECT t.b FROM t, u WHERE 1 = 1", [](Aquery_t& q) { EXPECT_EQ(q.num_preds, 0); });
}

TEST_F(Graph, AChainOfEquijoinsIsOneClassInAnyOrder) {
  for (const char* where : {"t.a = u.a AND u.a = r.r1", "u.a = r.r1 AND t.a = u.a"}) {
    with(std::string("SELECT t.b FROM t, u, r WHERE ") + where, [&](Aquery_t& q) {
      Aattr_t* ta = q.attr("T", "A");
      Aattr_t* r1 = q.attr("R", "R1");
      ASSERT_NE(ta, nullptr);
      ASSERT_NE(r1, nullptr);
      EXPECT_EQ(ta->eq_attrs->Cardinality(), 3) << where;
      EXPECT_TRUE(ta->eq_attrs->HasElement(r1)) << where;
      EXPECT_TRUE(r1->eq_attrs->IsEqualTo(*ta->eq_attrs)) << where;
      for (int i = 0; i < q.num_rels; ++i) EXPECT_EQ(q.rels[i].conn_rels->Cardinality(), 3);
    });
  }
  // Unconnected relations stay apart.
  with("SELECT t.b FROM t, u, r WHERE t.a = u.a", [](Aquery_t& q) {
    EXPECT_EQ(q.rel("R")->conn_rels->Cardinality(), 1);
    EXPECT_EQ(q.rel("T")->conn_rels->Cardinality(), 2);
  });
}

TEST_F(Graph, AnAliasedSelfJoinOfAHashPartitionedRelationKeepsEachSidesAttributes) {
  cat.relations["T"].part = PartRec(tarv_op_t::HASH, "A");
  with("SELECT x.a FROM t x, t y WHERE x.a = y.b", [](Aquery_t& q) {
    // x.A (named), y.B (named), then y's partitioning attribute A: x's is
    // already there and is not entered twice.
    ASSERT_EQ(q.num_attrs, 3);
    EXPECT_EQ(q.attr("X", "A")->id, 0);
    EXPECT_EQ(q.attr("Y", "B")->id, 1);
    ASSERT_NE(q.attr("Y", "A"), nullptr);
    EXPECT_EQ(q.attr("Y", "A")->id, 2);
    EXPECT_EQ(q.rel("X")->partition_attr(), q.attr("X", "A"));
    EXPECT_EQ(q.rel("Y")->partition_attr(), q.attr("Y", "A"));
    EXPECT_EQ(q.preds[0].kind, Apred_t::EQUIJOIN);
  });
  // A partitioning attribute the statement does not name is entered anyway.
  with("SELECT b FROM t", [](Aquery_t& q) {
    ASSERT_EQ(q.num_attrs, 2);
    EXPECT_STREQ(q.attrs[1].rec.name, "A");
  });
}

TEST_F(Graph, SelectStarAttributesAndOrdering) {
  with("SELECT * FROM t, u ORDER BY b DESC, d", [](Aquery_t& q) {
    ASSERT_EQ(q.num_attrs, 6);
    const char* names[] = {"A", "B", "C", "D", "A", "E"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(q.attrs[i].rec.name, names[i]) << i;
    EXPECT_EQ(q.attrs[4].rel->id, 1);
    EXPECT_TRUE(q.target_list.IsEmpty());
    ASSERT_EQ(q.num_orderby, 2);
    EXPECT_EQ(q.orderby_ascending[0], 0);
    EXPECT_EQ(q.orderby_ascending[1], 1);
    EXPECT_EQ(q.orderby_attrs[0], &q.attrs[1]);
  });
  // A name two relations have gives no ORDER BY attribute.
  with("SELECT * FROM t, u ORDER BY e", [](Aquery_t& q) {
    ASSERT_EQ(q.num_orderby, 1);
    EXPECT_EQ(q.orderby_attrs[0], q.attr("U", "E"));
  });
}

TEST_F(Graph, SimpleFileScanRequired) {
  const struct {
    const char* sql;
    int expected;
  } cases[] = {
      {"SELECT a FROM t", 1},      {"SELECT * FROM t", 0},      {"SELECT a FROM t WHERE a = 1", 0},
      {"SELECT t.a FROM t, u", 0}, {"SELECT sum(a) FROM t", 0},
  };
  for (const auto& k : cases)
    with(k.sql, [&](Aquery_t& q) { EXPECT_EQ(q.simple_filescan_required, k.expected) << k.sql; });
}

TEST_F(Graph, IndexSelectionsByComparison) {
  attr("T", 0).idx.type = IndexRec::BtreeIndex;
  const struct {
    const char* where;
    bool scannable;
  } cases[] = {
      {"a = 5", true},
      {"5 > a", true},
      {"a < 5", true},
      {"a <> 5", false},
      {"a BETWEEN 1 AND 9", true},
      {"a NOT BETWEEN 1 AND 9", false},
      {"b = 5", false},
      {"a = b", false},
  };
  for (const auto& k : cases) {
    with(std::string("SELECT c FROM t WHERE ") + k.where, [&](Aquery_t& q) {
      Aattr_t* a = q.attr("T", "A");
      if (a == nullptr) {
        EXPECT_FALSE(k.scannable) << k.where;
        return;
      }
      EXPECT_EQ(a->index_selects->Cardinality() == 1, k.scannable) << k.where;
    });
  }
  // On a catalog relation only an equality uses the index.
  cat.relations["T"].catalog = true;
  for (const auto& k : {std::pair{"a = 5", true}, std::pair{"a < 5", false},
                        std::pair{"a BETWEEN 1 AND 9", false}}) {
    with(std::string("SELECT c FROM t WHERE ") + k.first, [&](Aquery_t& q) {
      EXPECT_EQ(q.attr("T", "A")->index_selects->Cardinality() == 1, k.second) << k.first;
      EXPECT_TRUE(q.attr("T", "A")->force_index_scans());
    });
  }
}

TEST_F(Graph, AnAggregateWithoutGroupByIsOneTupleOf15Bytes) {
  with("SELECT sum(a) FROM t", [](Aquery_t& q) {
    EXPECT_EQ(q.has_aggregates, 1);
    const Alogprop_t in = Alogprop_t::for_relation(q.rels[0]);
    const Alogprop_t agg = Alogprop_t::for_aggregate(in);
    EXPECT_EQ(agg.cardinality, 1);
    EXPECT_EQ(agg.width, 15);
    EXPECT_EQ(agg.pages, 1);
    EXPECT_EQ(agg.aggregated, 1);
  });
  // With a GROUP BY attribute without statistics a tenth of the input stays;
  // with statistics of 0 keys none does, on one page.
  cat.relations["T"].rec.objCnt = 95;
  with("SELECT a, sum(b) FROM t GROUP BY a", [](Aquery_t& q) {
    ASSERT_EQ(q.num_groupby, 1);
    EXPECT_EQ(Alogprop_t::for_aggregate(Alogprop_t::for_relation(q.rels[0])).cardinality, 10);
  });
  attr("T", 0).idx.type = IndexRec::BtreeIndex;
  attr("T", 0).idx.numUniqKeys = 0;
  with("SELECT a, sum(b) FROM t GROUP BY a", [](Aquery_t& q) {
    const Alogprop_t agg = Alogprop_t::for_aggregate(Alogprop_t::for_relation(q.rels[0]));
    EXPECT_EQ(agg.cardinality, 0);
    EXPECT_EQ(agg.pages, 1);
  });
}

TEST_F(Graph, AnObjectIdSelectionIsASelectionOfItsRelation) {
  with("SELECT a FROM t x WHERE x->OID = '2.0.1.12.7.3'", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 1);
    EXPECT_EQ(q.preds[0].kind, Apred_t::OID_SELECT);
    EXPECT_TRUE(q.preds[0].attrs->IsEmpty());
    EXPECT_TRUE(q.rel("X")->selects->HasElement(&q.preds[0]));
    EXPECT_STREQ(static_cast<Aoidref_t*>(q.preds[0].tree.func)->oidstr(), "2.0.1.12.7.3");
  });
}

TEST_F(Graph, TargetAndLargeAttributes) {
  with("SELECT b, a + 1 FROM t WHERE c = 'x'", [](Aquery_t& q) {
    EXPECT_EQ(q.target_list.Length(), 2);
    EXPECT_EQ(q.target_attrs->Cardinality(), 2);
    EXPECT_FALSE(q.target_attrs->HasElement(q.attr("T", "C")));
    EXPECT_EQ(q.uses_large_attrs, 0);
  });
}

}  // namespace
