// Projection lists: elements, capacity and release, lookups by name, the
// object-id test, store associations, whole-relation projections, the
// conversion between trees and expressions, and the text form in plans.
#include "proj_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "large_stores.h"
#include "pred_expr.h"
#include "pred_interconvert.h"
#include "pred_tree.h"
#include "relation_fixture.h"

namespace {

// Fixture for the list tests. It adds a second relation for the text tests, plus helpers that
// build a heap tree for one attribute and turn a list into its text.
class ProjListTest : public RelationTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first, before its relations are added to.
    RelationTest::SetUp();
    rels.add("SYS_V_STORE_STATS", {{"TOTAL_ALLOCATED_PAGES", T::_Int4Adt}}, 9);
  }
  // Returns a heap object, because put takes a pointer; the tests leave a tree they have put to
  // the list.
  static Aptree_t* tree(const char* rel, const char* attr, const char* extent) {
    return new Aptree_t(attribute(rel, attr, extent));
  }
  std::string written(const ProjList& l, const char* left, const char* right) {
    std::ostringstream o;
    const int rc = l.write(o, left, right);
    // A failed write gives its code in angle brackets, so a comparison with the expected text
    // fails and shows the code.
    return rc == 0 ? o.str() : "<" + std::to_string(rc) + ">";
  }
};

TEST_F(ProjListTest, CapacityCountAndRelease) {
  ProjList l;
  // The capacity is fixed here, and put does not extend it.
  l.initialize(2);
  EXPECT_EQ(l.capacity(), 2);
  EXPECT_EQ(l.count(), 0);
  ASSERT_EQ(l.put("a", tree("$1", "a", "R"), NullStoreName), 0);
  ASSERT_EQ(l.put("b", constExpr(intV(3)).release(), OperatorStoreName), 0);
  // Clears earlier errors so that the message checked below comes from the refused put.
  em.Reset();
  EXPECT_EQ(l.put("c", tree("$1", "c", "R"), NullStoreName), tarvPROJ_LIST_CORRUPT);
  EXPECT_NE(user().find("projection list is corrupt"), std::string::npos) << user();
  EXPECT_EQ(l.count(), 2);
  EXPECT_STREQ(l.elem(1).storeName, "$OperatorStore");
  // An element takes one form at a time: putting an expression leaves the tree null, and putting a
  // tree leaves the expression null.
  EXPECT_EQ(l.elem(1).ptree, nullptr);
  EXPECT_EQ(l.elem(0).expr, nullptr);
  // A name that does not fit its field is refused, never cut.
  ProjList m;
  m.initialize(1);
  // 80 characters need 81 bytes with the terminator, more than the name field holds.
  const std::string longName(80, 'n');
  EXPECT_EQ(m.put(longName.c_str(), tree("$1", "a", "R"), NullStoreName), tarvPROJ_LIST_CORRUPT);
  EXPECT_EQ(m.count(), 0);

  l.purge();
  // A capacity of -1 means that the list has no array. The shared null list differs: its capacity
  // is 0.
  EXPECT_EQ(l.capacity(), -1);
  EXPECT_EQ(l.count(), 0);
  EXPECT_FALSE(l.hasElements());
  // A purged list takes nothing until it is initialized again.
  EXPECT_EQ(l.put("a", tree("$1", "a", "R"), NullStoreName), tarvPROJ_LIST_CORRUPT);
  // Asking for no elements leaves the list in the purged state, not with an array of length zero.
  l.initialize(0);
  EXPECT_FALSE(l.hasElements());
  EXPECT_EQ(l.capacity(), -1);
  EXPECT_EQ(ProjList::null.count(), 0);
  EXPECT_EQ(ProjList::null.capacity(), 0);
}

// put accepts a repeated name, so lookups have to settle which element wins: the lowest position.
TEST_F(ProjListTest, LookupsByNameFindTheFirst) {
  ProjList l;
  l.initialize(3);
  Aptree_t* first = tree("$1", "a", "R");
  ASSERT_EQ(l.put("x", first, NullStoreName), 0);
  ASSERT_EQ(l.put("y", tree("$1", "b", "R"), NullStoreName), 0);
  ASSERT_EQ(l.put("x", tree("$1", "c", "R"), NullStoreName), 0);
  EXPECT_EQ(l.getElemNumByName("x"), 0);
  EXPECT_EQ(l.getElemNumByName("y"), 1);
  // Names are compared with case, so X does not find x.
  EXPECT_EQ(l.getElemNumByName("X"), -1);
  const Aptree_t* got = nullptr;
  ASSERT_EQ(l.get("x", got), 0);
  // The lookup gives back the very pointer that was put, so the tree still belongs to the list and
  // must not be deleted by the caller.
  EXPECT_EQ(got, first);
  // A failed lookup leaves the caller's pointer as it was, so the return code has to be tested;
  // the pointer alone does not show the failure.
  const Aptree_t* kept = first;
  EXPECT_EQ(l.get("z", kept), tarvATTR_NOT_FOUND);
  EXPECT_EQ(kept, first);
}

TEST_F(ProjListTest, ObjectIdTest) {
  // attr is read only when withTree is set. Otherwise the element holds a constant expression and
  // its name decides.
  const struct {
    const char* name;
    bool withTree;
    const char* attr;
    bool want;
  } cases[] = {
      {"__oid_of_r", false, nullptr, true},  // a name beginning with it
      {"my__oid", false, nullptr, false},    // only ending with it
      {"x", true, "__oid", true},            // the tree's root
      {"__oid", true, "a", false},           // a tree decides, not the name
  };
  for (const auto& c : cases) {
    ProjList l;
    l.initialize(1);
    if (c.withTree)
      ASSERT_EQ(l.put(c.name, tree("$1", c.attr, "R"), NullStoreName), 0);
    else
      ASSERT_EQ(l.put(c.name, constExpr(intV(1)).release(), NullStoreName), 0);
    EXPECT_EQ(l.hasOidRef(), c.want) << c.name;
  }
  ProjList empty;
  // A list that was never initialized has no elements, so the answer is false.
  EXPECT_FALSE(empty.hasOidRef());
}

TEST_F(ProjListTest, StoreAssociationsSkipNoStoreAndStopAtAFailure) {
  // The operator is never passed to the list, yet its stores are filled in by the call below, so
  // it has to exist before that call.
  RecordingOperator op;
  ProjList l;
  l.initialize(4);
  ASSERT_EQ(l.put("a", tree("$1", "a", "R"), NullStoreName), 0);
  ASSERT_EQ(l.put("b", tree("$1", "b", "R"), "R.big"), 0);
  ASSERT_EQ(l.put("c", tree("$1", "c", "R"), "R.bad"), 0);
  ASSERT_EQ(l.put("d", tree("$1", "d", "R"), "R.late"), 0);
  // Makes the association of the third element fail. Then a is skipped for having no store, b
  // succeeds, c is tried and fails, and d is not reached.
  rels.failStore = "R.bad";
  EXPECT_EQ(l.makeStoreNameAssociations("R"), tarvEXT_NOT_FOUND);
  EXPECT_EQ(rels.associations, (std::vector<std::string>{"R.big R", "R.bad R"}));
  // The operator hears of a store only after its association succeeded, so R.bad is in the first
  // record but not in this one.
  EXPECT_EQ(op.stores, (std::vector<std::string>{"R.big"}));
  // The failure and the record are both cleared, so an empty record below can only mean that
  // nothing was tried.
  rels.failStore.clear();
  rels.associations.clear();
  ProjList none;
  none.initialize(1);
  ASSERT_EQ(none.put("a", tree("$1", "a", "R"), NullStoreName), 0);
  EXPECT_EQ(none.makeStoreNameAssociations("R"), 0);
  EXPECT_TRUE(rels.associations.empty());
}

TEST_F(ProjListTest, WholeRelationProjectionIsConvertedInOrder) {
  ProjList l;
  // Given a relation name and not a number, initialize makes one element for each attribute, in
  // catalog order, and fills in both forms.
  ASSERT_EQ(l.initialize("R"), 0) << internal();
  ASSERT_EQ(l.count(), 4);
  const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i) {
    const auto& e = l.elem(i);
    EXPECT_STREQ(e.name, names[i]);
    EXPECT_STREQ(e.storeName, "$NULL");
    ASSERT_NE(e.ptree, nullptr);
    ASSERT_NE(e.expr, nullptr);
    // The expression is named as its element and reads attribute i.
    EXPECT_STREQ(e.expr->attrName(), names[i]);
    ASSERT_TRUE(e.expr->isAttribute());
    // The attribute number equals the element's position, which holds because the projection keeps
    // the relation's order.
    EXPECT_EQ(e.expr->attr()->attrNum(), static_cast<uint32_t>(i));
    EXPECT_EQ(e.ptree->func->return_type(*e.ptree).baseType(),
              rels.attrsOf("R")[static_cast<size_t>(i)].type.baseType());
  }
  ProjList missing;
  // An unknown relation is reported with the catalog's error, not as an empty projection.
  EXPECT_EQ(missing.initialize("nowhere"), tarvEXT_NOT_FOUND);
  // A relation without attributes: no array, and the conversion succeeds.
  rels.add("EMPTY", {}, 12);
  ProjList none;
  // Succeeds, but leaves the list as initialize(0) would.
  EXPECT_EQ(none.initialize("EMPTY"), 0);
  EXPECT_EQ(none.count(), 0);
  EXPECT_FALSE(none.hasElements());
}

TEST_F(ProjListTest, ConversionGivesEachElementTheFormItLacks) {
  ProjList l;
  l.initialize(3);
  // A tree alone, an expression alone, and both (left alone).
  ASSERT_EQ(l.put("t", tree("$1", "a", "R"), NullStoreName), 0);
  // An element that has only an expression needs one built outside the list, so it is converted
  // from a tree that is deleted before the expression is used.
  auto byTree = std::make_unique<PredExpr>();
  Aptree_t src = attribute("$1", "b", "R");
  ASSERT_EQ(byTree->transform("", src, rels.rec("R"), nullExtRec), 0);
  src.delete_tree();
  ASSERT_EQ(l.put("e", byTree.release(), NullStoreName), 0);
  ASSERT_EQ(l.put("both", tree("$1", "c", "R"), NullStoreName), 0);
  // The constant 5 has nothing to do with attribute c. If the conversion rebuilt the expression
  // from the tree, the pointer comparison at the end would notice.
  PredExpr* mine = constExpr(intV(5)).release();
  // Set directly on the element, because put gives an element just one of its two forms.
  l.elem(2).expr = mine;
  ASSERT_EQ(l.PtreePredInterconvert("R", nullptr), 0) << internal();
  ASSERT_NE(l.elem(0).expr, nullptr);
  // The new expression takes the element's name, t, and not the name of the attribute it reads, a.
  EXPECT_STREQ(l.elem(0).expr->attrName(), "t");
  EXPECT_EQ(l.elem(0).expr->attr()->offset(), 8);
  ASSERT_NE(l.elem(1).ptree, nullptr);
  // The relation name $1 is written with its dollar sign as an octal escape: \044 is the character
  // $, and the 1 follows it.
  EXPECT_EQ(text(*l.elem(1).ptree), "attribute b relation \"\\0441\"");
  EXPECT_EQ(l.elem(2).expr, mine);
  // A second relation named but unknown fails before anything is done.
  EXPECT_EQ(l.PtreePredInterconvert("R", "nowhere"), tarvEXT_NOT_FOUND);
}

TEST_F(ProjListTest, PredicatesConvertThroughTheirText) {
  // A tree the node-by-node conversion refuses (a null test) goes through
  // the text; and back.
  Aptree_t* t = new Aptree_t(node(new Aisnull_t(Afunc_t::NOTNULL), {attribute("$1", "b", "R")}));
  // The null pointer selects the direction: the side that is null is created from the side that is
  // given.
  PredTreeNode* p = nullptr;
  ASSERT_EQ(PtreePredInterconvert(t, p, "R", ""), 0) << internal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->nodeType(), PredTreeNode::_nullpredicate);
  EXPECT_EQ(p->getOp(), AdtInfo::_isnotnull);
  Aptree_t* back = nullptr;
  // This form takes relation records, where the call above took names. Here the tree is null, so
  // the predicate is turned back into a tree.
  ASSERT_EQ(PtreePredInterconvert(back, p, rels.rec("R"), nullExtRec), 0) << internal();
  ASSERT_NE(back, nullptr);
  // The trees are separate objects, so their texts are compared.
  EXPECT_EQ(text(*back), text(*t));
  // "$2" over no second relation fails in the catalog; the object made
  // stays in the caller's pointer.
  Aptree_t* right = new Aptree_t(attribute("$2", "x", "S"));
  PredExpr* e = nullptr;
  EXPECT_NE(PtreePredInterconvert(right, e, "R", nullptr), 0);
  EXPECT_NE(e, nullptr);
  // After the failure the caller still owns the object and has to delete it, although it holds no
  // usable result.
  delete e;
  // Releasing takes two steps: delete_tree for the tree's contents, then delete for the heap
  // object that held it.
  for (Aptree_t* x : {t, back, right}) {
    x->delete_tree();
    delete x;
  }
  delete p;
}

TEST_F(ProjListTest, TextIsWrittenAndReadBack) {
  ProjList l;
  l.initialize(1);
  ASSERT_EQ(l.put("TOTAL_ALLOCATED_PAGES$SYS_V_STORE_STATS",
                  tree("$1", "TOTAL_ALLOCATED_PAGES", "SYS_V_STORE_STATS"), NullStoreName),
            0);
  // Gives the element its expression, which the list read back is compared with below.
  ASSERT_EQ(l.PtreePredInterconvert("SYS_V_STORE_STATS", nullptr), 0) << internal();
  const std::string text = written(l, "SYS_V_STORE_STATS", nullptr);
  EXPECT_EQ(text,
            "1\nTOTAL_ALLOCATED_PAGES$SYS_V_STORE_STATS $NULL attribute TOTAL_ALLOCATED_PAGES "
            "relation \"\\0441\"\n");

  std::istringstream in(
      "1\nTOTAL_ALLOCATED_PAGES$SYS_V_STORE_STATS $NULL attribute TOTAL_ALLOCATED_PAGES "
      "relation $1\n");
  ProjList r;
  // The input names the relation as a bare $1, while the writer produces the quoted, escaped form.
  // Both stand for the same relation, which the comparison of the expressions confirms.
  ASSERT_EQ(r.read(in, "SYS_V_STORE_STATS", nullptr), 0) << internal();
  ASSERT_EQ(r.count(), 1);
  EXPECT_STREQ(r.elem(0).name, "TOTAL_ALLOCATED_PAGES$SYS_V_STORE_STATS");
  EXPECT_STREQ(r.elem(0).storeName, "$NULL");
  ASSERT_NE(r.elem(0).expr, nullptr);
  EXPECT_TRUE(r.elem(0).expr->equals(*l.elem(0).expr));
  // The long element name, with its own dollar sign, is kept whole and also becomes the name of
  // the expression.
  EXPECT_STREQ(r.elem(0).expr->attrName(), "TOTAL_ALLOCATED_PAGES$SYS_V_STORE_STATS");
  ASSERT_NE(r.elem(0).ptree, nullptr);
  // Writing the list again gives the escaped form, so the output does not depend on how the input
  // spelled the relation.
  EXPECT_EQ(written(r, "SYS_V_STORE_STATS", nullptr), text);
}

TEST_F(ProjListTest, StoresCountsAndFunctionsInText) {
  // The store forms: kept as written, a count and names keeping the last,
  // and a name beginning with digits, which the writer writes as a count.
  const char* text =
      "4\n"
      "a $OperatorStore attribute a relation $1\n"
      "b 2 R.first R.second attribute b relation $1\n"
      "Sum $NULL func_apply plus 3 51 INT 2\nattribute a relation $1\nattribute a relation $1\n"
      "d 1 9lives attribute d relation $1\n";
  // The function element runs over three lines, so a line break does not end an element. In the
  // last element the count 1 tells the reader that 9lives is a store name.
  std::istringstream in(text);
  ProjList l;
  ASSERT_EQ(l.read(in, "R", nullptr), 0) << internal();
  ASSERT_EQ(l.count(), 4);
  EXPECT_STREQ(l.elem(0).storeName, "$OperatorStore");
  // An element has room for one store name, so of the two listed the last one stays.
  EXPECT_STREQ(l.elem(1).storeName, "R.second");
  EXPECT_STREQ(l.elem(2).name, "Sum");
  EXPECT_TRUE(l.elem(2).expr->isFunction());
  EXPECT_STREQ(l.elem(3).storeName, "9lives");
  // Written and read again: the same names, stores and expressions.
  std::ostringstream out;
  // The text may differ from the input, for instance in the store lists, so the round trip is
  // judged by reading it again and comparing elements.
  ASSERT_EQ(l.write(out, "R", nullptr), 0);
  std::istringstream again(out.str());
  ProjList m;
  ASSERT_EQ(m.read(again, "R", nullptr), 0) << internal() << out.str();
  ASSERT_EQ(m.count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(m.elem(i).name, l.elem(i).name);
    EXPECT_STREQ(m.elem(i).storeName, l.elem(i).storeName);
    EXPECT_TRUE(m.elem(i).expr->equals(*l.elem(i).expr)) << i;
  }
}

// Each text is tried both on a list and through createProjList, which reports failure by a null
// pointer and no code.
TEST_F(ProjListTest, BadTextIsRefused) {
  const struct {
    const char* text;
    int rc;
  } cases[] = {
      {"", tarvCORRUPT_ASCII_PLAN},
      {"x", tarvCORRUPT_ASCII_PLAN},
      {"-1", tarvCORRUPT_ASCII_PLAN},
      {"2\na $NULL attribute a relation $1\n", tarvCORRUPT_ASCII_PLAN},  // ends early
      {"1\na 3 s1 s2", tarvCORRUPT_ASCII_PLAN},                          // store words missing
      {"1\na $NULL attribute nope relation $1", tarvATTR_NOT_FOUND},
      // A count the text does not back allocates little and fails.
      {"2000000000\na $NULL attribute a relation $1\n", tarvCORRUPT_ASCII_PLAN},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    ProjList l;
    // Clears what the row before reported.
    em.Reset();
    EXPECT_EQ(l.read(in, "R", nullptr), c.rc) << c.text;
    // The first read has consumed its stream, so the second attempt needs a new one over the same
    // text.
    std::istringstream again(c.text);
    // The default record none stands for the absent second relation.
    ExtentRec r = rels.rec("R"), none;
    EXPECT_EQ(ProjList::createProjList(again, r, none), nullptr) << c.text;
  }
  // An empty relation name is looked up, and fails.
  std::istringstream in("0\n");
  ProjList l;
  // The text itself is valid, as the next read of the same text shows, so the failure comes from
  // the relation lookup alone.
  EXPECT_EQ(l.read(in, "", nullptr), tarvEXT_NOT_FOUND);
  std::istringstream zero("0\n");
  // The same list can be read into again after a failed read.
  ASSERT_EQ(l.read(zero, "R", nullptr), 0);
  EXPECT_FALSE(l.hasElements());
  // A full list drops the extra element and reads on.
  std::istringstream two("1\na $NULL attribute a relation $1\n");
  ProjList full;
  // The single slot is taken before reading, so the element in the text finds no room. The read
  // still returns 0, so success does not mean that every element was stored.
  full.initialize(1);
  ASSERT_EQ(full.put("x", tree("$1", "b", "R"), NullStoreName), 0);
  EXPECT_EQ(full.read(two, "R", nullptr), 0);
  EXPECT_EQ(full.count(), 1);
  EXPECT_STREQ(full.elem(0).name, "x");
}

TEST_F(ProjListTest, FunctionEntriesHaveNoTextConversion) {
  Aptree_t* t = new Aptree_t(attribute("$1", "a", "R"));
  PredFuncEntry* entry = nullptr;
  // gtest runs the statement in a child process, so the abort leaves t and entry intact for the
  // lines that follow.
  EXPECT_DEATH(PtreePredInterconvert(t, entry, rels.rec("R"), nullExtRec),
               "KEL checking failed in \"pred_interconvert.cpp");
  // The name form looks the relations up first.
  EXPECT_EQ(PtreePredInterconvert(t, entry, "nowhere", nullptr), tarvEXT_NOT_FOUND);
  t->delete_tree();
  delete t;
}

TEST_F(ProjListTest, PrintAsciiTreeShowsEachIntermediateText) {
  // The variable has to be set before the conversion that is meant to print, and the capture has
  // to start before it as well.
  ASSERT_EQ(setenv("PRINT_ASCII_TREE", "1", 1), 0);
  testing::internal::CaptureStdout();
  Aptree_t* t = new Aptree_t(attribute("$1", "a", "R"));
  PredExpr* e = nullptr;
  const int rc = PtreePredInterconvert(t, e, "R", nullptr);
  // The capture ends before any check runs, so a failure message is not swallowed by it.
  const std::string shown = testing::internal::GetCapturedStdout();
  // Removed at once, because the environment is shared by the process and later tests would print
  // too.
  unsetenv("PRINT_ASCII_TREE");
  EXPECT_EQ(rc, 0);
  // One conversion prints its text once, in the escaped form the writer uses, followed by a line
  // break.
  EXPECT_EQ(shown, "attribute a relation \"\\0441\"\n");
  delete e;
  t->delete_tree();
  delete t;
}

}  // namespace
