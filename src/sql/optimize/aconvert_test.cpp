// The conversion of checked statements into query graphs, beyond the
// SELECTs of the graph's own tests: a boolean column standing alone as a
// condition, and UPDATE and DELETE statements bound as their check binds
// them.
#include "sql/optimize/aconvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/catalog/testing/acat_fixture.h"
#include "sql/optimize/testing/change_fixture.h"
#include "sql/optimize/testing/graph_fixture.h"

namespace {

using graph_testing::dump;
using graph_testing::tree_text;

class Convert : public graph_testing::GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    check_testing::add_flag_relation(cat);
  }
  // Attribute n of F indexed with keys distinct values over [lo, hi].
  void index(int n, int keys, int lo, int hi) {
    IndexRec& i = cat.relations["F"].attrs[static_cast<size_t>(n)].idx;
    i.type = IndexRec::BtreeIndex;
    i.numUniqKeys = keys;
    i.minValue = lo;
    i.maxValue = hi;
  }
  std::string text(const std::string& sql) {
    std::string out;
    auto c = graph_testing::with_graph(desc, sql, [&](Aquery_t& q) { out = dump(q); });
    return c.error.empty() ? out : c.error;
  }
  std::string change_text(const std::string& sql) {
    std::string out;
    auto b = change_testing::with_change_graph(desc, sql, [&](Aquery_t& q) { out = dump(q); });
    return b.error.empty() ? out : b.error;
  }
};

// "WHERE flag" is "flag = TRUE": a selection of the one attribute, whose
// estimate is that of an equality against a literal; NOT keeps it inside.
TEST_F(Convert, ABooleanColumnAloneIsItsEqualityWithTrue) {
  const char* const kFlag = "= 355 113 BOOL 2 attref FLAG relation F literal BOOL 'true' ";
  const struct {
    const char* where;
    std::string tree;    // of predicate 0
    double sel;          // FLAG without an index
    double sel_indexed;  // FLAG indexed with 2 keys
    bool index_scannable;
  } cases[] = {
      // No statistics on the attribute against a literal: 0.1; with two
      // distinct keys, 1/2.
      {"flag", kFlag, 0.1, 0.5, true},
      {"NOT flag", std::string("not ") + kFlag, 0.9, 0.5, false},
      {"NOT NOT flag", std::string("not not ") + kFlag, 0.1, 0.5, false},
      {"(flag)", kFlag, 0.1, 0.5, true},
  };
  for (int indexed = 0; indexed < 2; ++indexed) {
    if (indexed != 0) index(0, 2, 0, 1);
    for (const auto& k : cases) {
      with(std::string("SELECT n FROM f WHERE ") + k.where, [&](Aquery_t& q) {
        ASSERT_EQ(q.num_preds, 1) << k.where;
        const Apred_t& p = q.preds[0];
        EXPECT_EQ(tree_text(p.tree), k.tree) << k.where;
        EXPECT_EQ(p.kind, Apred_t::ATTR_SELECT) << k.where;
        Aattr_t* flag = q.attr("F", "FLAG");
        ASSERT_NE(flag, nullptr);
        EXPECT_TRUE(p.attrs->HasElement(flag)) << k.where;
        EXPECT_TRUE(q.rel("F")->selects->HasElement(&q.preds[0])) << k.where;
        EXPECT_DOUBLE_EQ(Aseldesc(p.tree, nullptr).sel, indexed != 0 ? k.sel_indexed : k.sel)
            << k.where;
        EXPECT_EQ(flag->index_selects->HasElement(&q.preds[0]), indexed != 0 && k.index_scannable)
            << k.where;
      });
    }
  }
}

TEST_F(Convert, ABooleanColumnAmongOtherConditions) {
  // N indexed: 50 keys over [0, 100], so n < 5 is 0.05.
  index(1, 50, 0, 100);
  // A conjunct of its own, the last conjunct predicate 0; the set of both
  // takes their product.
  with("SELECT n FROM f WHERE flag AND n < 5", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 2);
    EXPECT_STREQ(q.preds[0].attrs->FirstElement()->rec.name, "N");
    EXPECT_STREQ(q.preds[1].attrs->FirstElement()->rec.name, "FLAG");
    EXPECT_DOUBLE_EQ(Aseldesc(q.preds[0].tree, nullptr).sel, 0.05);
    EXPECT_DOUBLE_EQ(Aseldesc(q.preds[1].tree, nullptr).sel, 0.1);
    Aset_t<Apred_t> all;
    all.Complement();
    EXPECT_DOUBLE_EQ(Aselectivity(all, nullptr), 0.005);
  });
  // Inside an OR it stays one predicate of two attributes of one relation.
  with("SELECT n FROM f WHERE flag OR n < 5", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 1);
    EXPECT_EQ(q.preds[0].kind, Apred_t::REL_SELECT);
    EXPECT_DOUBLE_EQ(Aseldesc(q.preds[0].tree, nullptr).sel, 0.1 + 0.05 - 0.1 * 0.05);
  });
  // Written twice it is a duplicate, and the earlier number is emptied.
  EXPECT_EQ(
      text("SELECT n FROM f WHERE flag AND flag"),
      "rel 0 F attrs 0 1 selects 1 conn 0\n"
      "attr 0 F.N eq 0 index_selects\n"
      "attr 1 F.FLAG eq 1 index_selects\n"
      "pred 0 OTHER_PRED rels attrs eq sel 1 : empty BOOL 0 \n"
      "pred 1 ATTR_SELECT rels 0 attrs 1 eq 1 sel 0.1 : = 355 113 BOOL 2 attref FLAG relation "
      "F literal BOOL 'true' \n");
  // It is the comparison written out, function and all: either duplicates
  // the other.
  for (const char* where : {"flag = TRUE AND flag", "flag AND flag = TRUE"}) {
    with(std::string("SELECT n FROM f WHERE ") + where, [&](Aquery_t& q) {
      ASSERT_EQ(q.num_preds, 2) << where;
      EXPECT_EQ(q.preds[0].tree.func->type(), Afunc_t::EMPTY) << where;
      EXPECT_EQ(tree_text(q.preds[1].tree),
                "= 355 113 BOOL 2 attref FLAG relation F literal BOOL 'true' ")
          << where;
    });
  }
  // Over a join the flag selects its own relation only.
  with("SELECT t.a FROM f, t WHERE f.n = t.a AND f.flag", [](Aquery_t& q) {
    ASSERT_EQ(q.num_preds, 2);
    EXPECT_EQ(q.preds[0].kind, Apred_t::ATTR_SELECT);
    EXPECT_EQ(q.preds[1].kind, Apred_t::EQUIJOIN);
    EXPECT_TRUE(q.rel("F")->selects->HasElement(&q.preds[0]));
    EXPECT_FALSE(q.rel("T")->selects->HasElement(&q.preds[0]));
  });
}

// A DELETE: its one relation, the attributes its WHERE clause names, the
// conjuncts numbered from the last, no targets.
TEST_F(Convert, ADeleteIsItsRelationAndItsConjuncts) {
  EXPECT_EQ(change_text("DELETE FROM t WHERE a = 1 AND b < 3"),
            "rel 0 T attrs 0 1 selects 0 1 conn 0\n"
            "attr 0 T.A eq 0 index_selects\n"
            "attr 1 T.B eq 1 index_selects\n"
            "pred 0 ATTR_SELECT rels 0 attrs 1 eq 1 sel 0.33 : < 307 109 BOOL 2 attref B relation "
            "T literal INT '3' \n"
            "pred 1 ATTR_SELECT rels 0 attrs 0 eq 0 sel 0.1 : = 303 113 BOOL 2 attref A relation T "
            "literal INT '1' \n");
  const struct {
    const char* sql;
    int preds;
    int attrs;
  } cases[] = {
      {"DELETE FROM t", 0, 0},
      {"DELETE FROM t WHERE a = 1 OR a = 2", 1, 1},
      {"DELETE FROM f WHERE flag", 1, 1},
  };
  for (const auto& k : cases) {
    auto b = change_testing::with_change_graph(desc, k.sql, [&](Aquery_t& q) {
      EXPECT_EQ(q.is_delete, 1) << k.sql;
      EXPECT_EQ(q.is_update, 0) << k.sql;
      EXPECT_EQ(q.select_star, 0) << k.sql;
      EXPECT_TRUE(q.target_list.IsEmpty()) << k.sql;
      ASSERT_EQ(q.num_rels, 1) << k.sql;
      EXPECT_STREQ(q.rels[0].name, q.rels[0].extent.name) << k.sql;
      EXPECT_EQ(q.num_preds, k.preds) << k.sql;
      EXPECT_EQ(q.num_attrs, k.attrs) << k.sql;
      EXPECT_EQ(q.result_rel_name[0], '\0') << k.sql;
    });
    EXPECT_EQ(b.error, "") << k.sql;
  }
}

// An UPDATE: its values in assignment order, each of its column's type, as
// the targets; the attributes the values and the WHERE clause read.
TEST_F(Convert, AnUpdateTargetsItsValuesInAssignmentOrder) {
  const struct {
    const char* sql;
    std::vector<std::string> targets;
    std::string attrs;  // the graph's, by name
    std::string target_attrs;
    int preds;
  } cases[] = {
      {"UPDATE t SET a = a + 1, b = 5 WHERE c <> 'x'",
       {"func_apply plus 134 51 INT 2 attref A relation T literal INT '1' ", "literal INT '5'"},
       "A C",
       "A",
       1},
      // A REAL value for an INT column: its conversion, called.
      {"UPDATE t SET a = d", {"func_apply INT 902 212 INT 1 attref D relation T "}, "D", "D", 0},
      {"UPDATE f SET flag = flag WHERE flag AND n > 2",
       {"attref FLAG relation F"},
       "FLAG N",
       "FLAG",
       2},
  };
  for (const auto& k : cases) {
    auto b = change_testing::with_change_graph(desc, k.sql, [&](Aquery_t& q) {
      EXPECT_EQ(q.is_update, 1) << k.sql;
      EXPECT_EQ(q.is_delete, 0) << k.sql;
      std::vector<std::string> targets;
      for (bool done = q.target_list.StartTraversal(); !done; done = q.target_list.Advance())
        targets.push_back(tree_text(*q.target_list.Element()));
      EXPECT_EQ(targets, k.targets) << k.sql;
      std::string attrs, target_attrs;
      for (int i = 0; i < q.num_attrs; ++i) {
        attrs += std::string(attrs.empty() ? "" : " ") + q.attrs[i].rec.name;
        if (q.target_attrs->HasElement(&q.attrs[i]))
          target_attrs += std::string(target_attrs.empty() ? "" : " ") + q.attrs[i].rec.name;
      }
      EXPECT_EQ(attrs, k.attrs) << k.sql;
      EXPECT_EQ(target_attrs, k.target_attrs) << k.sql;
      EXPECT_EQ(q.num_preds, k.preds) << k.sql;
      EXPECT_STREQ(q.result_rel_name, q.rels[0].extent.name) << k.sql;
    });
    EXPECT_EQ(b.error, "") << k.sql;
  }
}

TEST_F(Convert, AChangedRelationKeepsItsPartitioningAttribute) {
  // T hash-partitioned on B, which neither statement names.
  cat.relations["T"].part = PartRec(tarv_op_t::HASH, "B");
  for (const char* sql : {"UPDATE t SET a = 1 WHERE c = 'x'", "DELETE FROM t WHERE c = 'x'"}) {
    auto b = change_testing::with_change_graph(desc, sql, [&](Aquery_t& q) {
      ASSERT_EQ(q.num_attrs, 2) << sql;
      EXPECT_STREQ(q.attrs[0].rec.name, "C") << sql;
      EXPECT_STREQ(q.attrs[1].rec.name, "B") << sql;
      EXPECT_EQ(q.rels[0].partition_attr(), &q.attrs[1]) << sql;
    });
    EXPECT_EQ(b.error, "") << sql;
  }
}

}  // namespace
