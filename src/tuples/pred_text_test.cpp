// Tests of the predicate notation on the execution side: the store-statistics
// predicate read from the writer's and a hand-written form and written back
// byte for byte, keyword case, the ignored operator items, ranges with their
// distinct copy, empty nodes, both relations, function entries, literal
// escapes and null values, store-list resolution, the reader's refusals and
// their codes, the depth cap on a server thread's stack, the factories and
// the writer's refusals.
#include "pred_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "expr_fixture.h"
#include "fn_bpthread.h"
#include "large_stores.h"
#include "piecewise_buf.h"
#include "pred_catalog_fake.h"
#include "pred_tree.h"
#include "tuple_fixture.h"

namespace {

using P = PredTreeNode;

const char* const kStoreStatsWritten =
    "and \"=\" 0 0 BOOL 2attribute STORE_NAME relation \"\\0441\" literal STRING "
    "'SYS_V_STORE_STATS' NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"";
// The quoted relation with its '$' as it stands, as plan text written before
// every plan token wrote it in octal.
const char* const kStoreStatsQuotedDollar =
    "and \"=\" 0 0 BOOL 2attribute STORE_NAME relation \"$1\" literal STRING "
    "'SYS_V_STORE_STATS' NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"$1\"";
const char* const kStoreStatsByHand =
    "AND = 0 0 BOOL 2 ATTRIBUTE STORE_NAME RELATION $1 LITERAL STRING 'SYS_V_STORE_STATS' "
    "NOTNULL ATTRIBUTE TOTAL_ALLOCATED_PAGES RELATION $1";

class PredTextTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    cat = std::make_unique<FakePredCatalog>();
    // STORES: STORE_NAME STRING's offset at 8, TOTAL_ALLOCATED_PAGES INT at
    // 12; fixed length 16.
    stores = cat->add("STORES", {attr("STORE_NAME", T::_StringAdt, -1, 8, 0),
                                 attr("TOTAL_ALLOCATED_PAGES", T::_Int4Adt, 4, 12, 1)})
                 .rec;
    w = cat->add("W", worked()).rec;
    emp = cat->add("EMP",
                   {attr("SALARY", T::_RealAdt, 8, 8, 0), attr("NAME", T::_StringAdt, -1, 16, 1)})
              .rec;
  }
  void TearDown() override {
    cat.reset();
    TupleTest::TearDown();
  }

 public:
  struct Read {
    int rc;
    std::unique_ptr<P> tree;
    std::string rest;  // what the stream still held
  };
  static Read readOver(const std::string& text, ExtentRec& l, ExtentRec& r) {
    std::istringstream in(text);
    Read out{0, std::make_unique<P>(), {}};
    out.rc = out.tree->read(in, l, r);
    in.clear();
    out.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out;
  }
  Read read(const std::string& text) { return readOver(text, w, emp); }
  static std::string writtenOver(const P& t, ExtentRec& l, ExtentRec& r) {
    std::ostringstream out;
    EXPECT_EQ(t.write(out, l, r), 0);
    return out.str();
  }
  std::string written(const P& t) { return writtenOver(t, w, emp); }

  int storesTuple(Tuple& t, baseAdt* name, baseAdt* pages) {
    const AttrRec attrs[2] = {attr("STORE_NAME", T::_StringAdt, -1, 8, 0),
                              attr("TOTAL_ALLOCATED_PAGES", T::_Int4Adt, 4, 12, 1)};
    std::unique_ptr<baseAdt> n0, n1;
    if (name == nullptr) name = (n0 = nullOf(T::_StringAdt)).get();
    if (pages == nullptr) pages = (n1 = nullOf(T::_Int4Adt)).get();
    baseAdt* vals[2] = {name, pages};
    return t.buildTupleData(2, attrs, vals, 16, true);
  }
  static P::SQLBool eval(P& tree, const Tuple& l, const Tuple& r = Tuple::null) {
    P::SQLBool b = P::SQLfalse;
    EXPECT_EQ(tree.evalPred(b, l, r), 0);
    return b;
  }

  std::unique_ptr<FakePredCatalog> cat;
  ExtentRec stores, w, emp, none;
};

TEST_F(PredTextTest, StoreStatsPredicateReadsAndWritesBackByteForByte) {
  for (const char* text : {kStoreStatsWritten, kStoreStatsQuotedDollar, kStoreStatsByHand}) {
    SCOPED_TRACE(text);
    Read r = readOver(text, stores, none);
    ASSERT_EQ(r.rc, 0);
    const P& t = *r.tree;
    ASSERT_EQ(t.nodeType(), P::_and);
    const P& eq = *t.leftTree();
    ASSERT_EQ(eq.nodeType(), P::_predicate);
    EXPECT_EQ(eq.getOp(), AdtInfo::_eq);
    ASSERT_TRUE(eq.leftExpr()->isAttribute());
    EXPECT_STREQ(eq.leftExpr()->attrName(), "STORE_NAME");
    EXPECT_EQ(eq.leftExpr()->attr()->offset(), 8);
    EXPECT_TRUE(eq.leftExpr()->attr()->chase());
    EXPECT_TRUE(eq.leftExpr()->attr()->leftFlag());
    EXPECT_TRUE(eq.leftExpr()->attr()->isNotNull());
    ASSERT_TRUE(eq.rightExpr()->isConstant());
    EXPECT_EQ(strOf(eq.rightExpr()->getValue()), "SYS_V_STORE_STATS");
    const P& nn = *t.rightTree();
    ASSERT_EQ(nn.nodeType(), P::_nullpredicate);
    EXPECT_EQ(nn.getOp(), AdtInfo::_isnotnull);
    EXPECT_EQ(nn.rightExpr(), nullptr);
    EXPECT_EQ(nn.leftExpr()->attr()->offset(), 12);
    EXPECT_EQ(nn.leftExpr()->attr()->attrNum(), 1u);
    EXPECT_EQ(writtenOver(t, stores, none), kStoreStatsWritten);

    Tuple yes, other, noPages;
    auto name = strV("SYS_V_STORE_STATS"), otherName = strV("SYS_V_STORE"), pages = intV(7);
    ASSERT_EQ(storesTuple(yes, name.get(), pages.get()), 0);
    ASSERT_EQ(storesTuple(other, otherName.get(), pages.get()), 0);
    ASSERT_EQ(storesTuple(noPages, name.get(), nullptr), 0);
    EXPECT_EQ(eval(*r.tree, yes), P::SQLtrue);
    EXPECT_EQ(eval(*r.tree, other), P::SQLfalse);
    EXPECT_EQ(eval(*r.tree, noPages), P::SQLfalse);
  }
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

TEST_F(PredTextTest, KeywordsReadInAnyCaseUnlessQuoted) {
  const std::string rest =
      " ISNULL attribute a relation $1 NOTNULL attribute b relation \"\\0441\"";
  const struct {
    const char* first;
    int rc;
  } cases[] = {
      {"and", 0}, {"AND", 0}, {"And", 0}, {"\"AND\"", 0}, {"\"and\"", 23}, {"'And'", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Read r = read(c.first + rest);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.tree->nodeType(), P::_and);
      EXPECT_EQ(
          written(*r.tree),
          "and ISNULL attribute a relation \"\\0441\" NOTNULL attribute b relation \"\\0441\"");
    }
  }
  // Every keyword position: any case when bare.
  Read r = read("oR IsNull Attribute a Relation $1 notnull LiTeRaL INT '3'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(written(*r.tree), "or ISNULL attribute a relation \"\\0441\" NOTNULL literal INT '3'");
}

TEST_F(PredTextTest, TheFourItemsAfterAnOperatorAreIgnored) {
  const std::string expected =
      "\"<=\" 0 0 BOOL 2attribute c relation \"\\0441\" literal SMALLINT '4'";
  for (const char* items : {"0 0 BOOL 2", "7 -12 WHATEVER 5", "12 31 bool 0", "1 2 BOOL 2",
                            "0 0 BOOL 23", "0 0 BOOL 2\n", "0 0 BOOLEAN 2", "0 0 BOOL 20"}) {
    SCOPED_TRACE(items);
    Read r = read(std::string("<= ") + items + " attribute c relation $1 literal SMALLINT '4'");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(written(*r.tree), expected);
  }
  // What the writer wrote reads back unchanged (no blank after the count).
  Read r = read(expected);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(written(*r.tree), expected);
}

TEST_F(PredTextTest, EveryOperatorWordReadsAndWritesBack) {
  const struct {
    const char* word;
    AdtInfo::Operators op;
    const char* writtenAs;
  } cases[] = {
      {"=", AdtInfo::_eq, "\"=\""},
      {"!=", AdtInfo::_neq, "\"!=\""},
      {"<", AdtInfo::_lt, "\"<\""},
      {"\"<=\"", AdtInfo::_le, "\"<=\""},
      {">", AdtInfo::_gt, "\">\""},
      {">=", AdtInfo::_ge, "\">=\""},
      {"overlaps", AdtInfo::_overlap, "OVERLAPS"},
      {"NOT_OVERLAPS", AdtInfo::_notoverlap, "NOT_OVERLAPS"},
      {"\"IS NULL\"", AdtInfo::_isnull, "\"IS NULL\""},
      {"\"IS NOT NULL\"", AdtInfo::_isnotnull, "\"IS NOT NULL\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Read r = read(std::string(c.word) + " 0 0 BOOL 2 attribute a relation $1 literal INT '1'");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.tree->nodeType(), P::_predicate);
    EXPECT_EQ(r.tree->getOp(), c.op);
    EXPECT_EQ(written(*r.tree), std::string(c.writtenAs) +
                                    " 0 0 BOOL 2attribute a relation \"\\0441\" literal INT '1'");
  }
}

TEST_F(PredTextTest, BetweenReadsAsTwoInclusiveComparisonsOverADistinctCopy) {
  Read r = readOver(
      "BETWEEN attribute TOTAL_ALLOCATED_PAGES relation $1 literal INT '1' literal INT '16'",
      stores, none);
  ASSERT_EQ(r.rc, 0);
  const P& t = *r.tree;
  ASSERT_EQ(t.nodeType(), P::_and);
  const P& ge = *t.leftTree();
  const P& le = *t.rightTree();
  ASSERT_EQ(ge.nodeType(), P::_predicate);
  ASSERT_EQ(le.nodeType(), P::_predicate);
  EXPECT_EQ(ge.getOp(), AdtInfo::_ge);
  EXPECT_EQ(le.getOp(), AdtInfo::_le);
  ASSERT_NE(ge.leftExpr(), le.leftExpr());
  EXPECT_NE(ge.leftExpr()->getValue(), le.leftExpr()->getValue());
  EXPECT_NE(ge.leftExpr()->attr(), le.leftExpr()->attr());
  EXPECT_TRUE(ge.leftExpr()->equals(*le.leftExpr()));
  EXPECT_EQ(intOf(ge.rightExpr()->getValue()), 1);
  EXPECT_EQ(intOf(le.rightExpr()->getValue()), 16);
  EXPECT_EQ(writtenOver(t, stores, none),
            "and \">=\" 0 0 BOOL 2attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\" literal INT "
            "'1' \"<=\" 0 0 BOOL 2attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\" literal INT "
            "'16'");
  const struct {
    int pages;
    P::SQLBool expected;
  } values[] = {
      {0, P::SQLfalse}, {1, P::SQLtrue}, {9, P::SQLtrue}, {16, P::SQLtrue}, {17, P::SQLfalse}};
  auto name = strV("s");
  for (const auto& v : values) {
    SCOPED_TRACE(v.pages);
    Tuple tup;
    auto pages = intV(v.pages);
    ASSERT_EQ(storesTuple(tup, name.get(), pages.get()), 0);
    EXPECT_EQ(eval(*r.tree, tup), v.expected);
  }
  Tuple nullPages;
  ASSERT_EQ(storesTuple(nullPages, name.get(), nullptr), 0);
  EXPECT_EQ(eval(*r.tree, nullPages), P::SQLunknown);
  // A copy of the tree is deleted apart from it (the sanitizers watch).
  std::unique_ptr<P> copy(r.tree->clone());
  r.tree.reset();
  EXPECT_EQ(writtenOver(*copy, stores, none).substr(0, 8), "and \">=\"");
}

TEST_F(PredTextTest, EmptyReadsAWordAndACountAndHasNoText) {
  for (const char* text : {"EMPTY BOOL 0", "empty anything -5", "Empty \"a word\" 12"}) {
    SCOPED_TRACE(text);
    Read r = read(text);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(r.tree->isEmpty());
    Tuple t;
    EXPECT_EQ(eval(*r.tree, t), P::SQLtrue);
    std::ostringstream out;
    EXPECT_EQ(r.tree->write(out, w, emp), 23);
    EXPECT_EQ(out.str(), "");
  }
  // Without its count the node is still empty; the stream is left failed,
  // and the next read from it is refused.
  std::istringstream in("EMPTY INT");
  P node;
  EXPECT_EQ(node.read(in, w, emp), 0);
  EXPECT_TRUE(node.isEmpty());
  EXPECT_TRUE(in.fail());
  P next;
  EXPECT_EQ(next.read(in, w, emp), 23);
}

TEST_F(PredTextTest, AnEmptyOperandReadsAndTheTreeHoldingItHasNoText) {
  // Either side of a conjunction or disjunction: the empty operand holds
  // for every tuple, and the writer refuses the tree as it refuses the
  // empty node alone, writing nothing of it.
  const struct {
    const char* text;
    P::SQLBool truth;
  } cases[] = {
      {"and EMPTY BOOL 0 NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"", P::SQLfalse},
      {"and NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\" EMPTY BOOL 0", P::SQLfalse},
      {"or EMPTY BOOL 0 NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"", P::SQLtrue},
      {"and EMPTY BOOL 0 EMPTY x 3", P::SQLtrue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Read r = readOver(c.text, stores, none);
    ASSERT_EQ(r.rc, 0);
    EXPECT_FALSE(r.tree->isEmpty());
    Tuple t;  // TOTAL_ALLOCATED_PAGES null
    ASSERT_EQ(storesTuple(t, nullptr, nullptr), 0);
    EXPECT_EQ(eval(*r.tree, t), c.truth);
    std::ostringstream out;
    EXPECT_EQ(r.tree->write(out, stores, none), 23);
  }
}

TEST_F(PredTextTest, AttributesOfBothRelationsReadBackOnTheirSides) {
  const std::string text =
      "or \"=\" 0 0 BOOL 2attribute a relation \"\\0441\" attribute SALARY relation \"\\0442\" "
      "ISNULL "
      "attribute NAME relation \"\\0442\"";
  Read r = read(text);
  ASSERT_EQ(r.rc, 0);
  const P& eq = *r.tree->leftTree();
  EXPECT_TRUE(eq.leftExpr()->attr()->leftFlag());
  EXPECT_EQ(eq.leftExpr()->attr()->offset(), 8);
  EXPECT_FALSE(eq.rightExpr()->attr()->leftFlag());
  EXPECT_EQ(eq.rightExpr()->attr()->offset(), 8);
  EXPECT_FALSE(r.tree->rightTree()->leftExpr()->attr()->leftFlag());
  EXPECT_EQ(r.tree->rightTree()->leftExpr()->attr()->offset(), 16);
  EXPECT_EQ(written(*r.tree), text);
  // The same names over the relations swapped: each looked up on its side.
  Read swapped =
      readOver("= 0 0 BOOL 2 attribute SALARY relation $1 attribute a relation $2", emp, w);
  ASSERT_EQ(swapped.rc, 0);
  EXPECT_EQ(writtenOver(*swapped.tree, emp, w),
            "\"=\" 0 0 BOOL 2attribute SALARY relation \"\\0441\" attribute a relation \"\\0442\"");
  // Read by relation names through the session catalog.
  std::istringstream in(text);
  P byName;
  ASSERT_EQ(byName.read(in, "W", "EMP"), 0);
  EXPECT_EQ(written(byName), text);
  std::istringstream again(text);
  P unknown;
  EXPECT_EQ(unknown.read(again, "W", "NOPE"), tarvEXT_NOT_FOUND);
}

TEST_F(PredTextTest, AttributesNamedAgainReadAsTheirFirstReading) {
  // One name on both sides with other places and types, names that begin
  // alike, and more names than the reader keeps: every reference is the
  // catalog's attribute of its own side.
  ExtentRec l = cat->add("L", {attr("A", T::_Int4Adt, 4, 8, 0), attr("AB", T::_RealAdt, 8, 12, 1),
                               attr("B", T::_Int4Adt, 4, 20, 2), attr("C", T::_Int4Adt, 4, 24, 3),
                               attr("D", T::_Int4Adt, 4, 28, 4)})
                    .rec;
  ExtentRec r =
      cat->add("R", {attr("A", T::_RealAdt, 8, 16, 0), attr("AB", T::_Int4Adt, 4, 8, 1)}).rec;
  const struct {
    const char* name;
    bool left;
    int32_t offset;
    AdtInfo::_AttrType type;
  } refs[] = {{"A", true, 8, T::_Int4Adt},   {"A", false, 16, T::_RealAdt},
              {"AB", true, 12, T::_RealAdt}, {"AB", false, 8, T::_Int4Adt},
              {"B", true, 20, T::_Int4Adt},  {"C", true, 24, T::_Int4Adt},
              {"D", true, 28, T::_Int4Adt},  {"A", false, 16, T::_RealAdt},
              {"A", true, 8, T::_Int4Adt},   {"AB", false, 8, T::_Int4Adt}};
  // A left-deep chain of null tests, one per reference, in order.
  std::string text;
  const int n = static_cast<int>(std::size(refs));
  for (int i = 1; i < n; ++i) text += "and ";
  for (int i = 0; i < n; ++i)
    text += std::string("ISNULL attribute ") + refs[i].name + " relation " +
            (refs[i].left ? "$1 " : "$2 ");
  Read got = readOver(text, l, r);
  ASSERT_EQ(got.rc, 0);
  // The tests in reading order: the chain's leftmost leaf first.
  std::vector<const P*> tests;
  const P* at = got.tree.get();
  for (; at->nodeType() == P::_and; at = at->leftTree()) tests.push_back(at->rightTree());
  tests.push_back(at);
  ASSERT_EQ(tests.size(), std::size(refs));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const PredExpr& e = *tests[static_cast<size_t>(n - 1 - i)]->leftExpr();
    EXPECT_STREQ(e.attrName(), refs[i].name);
    EXPECT_EQ(e.attr()->leftFlag(), refs[i].left);
    EXPECT_EQ(e.attr()->offset(), refs[i].offset);
    EXPECT_EQ(e.getValue()->myType().baseType(), refs[i].type);
  }
  // A name the catalog does not know is refused after known ones as well.
  EXPECT_EQ(readOver("and ISNULL attribute A relation $1 ISNULL attribute AC relation $1", l, r).rc,
            tarvATTR_NOT_FOUND);
}

TEST_F(PredTextTest, FunctionEntriesReadTheirFieldsAndWriteBack) {
  const struct {
    const char* word;
    PredFuncEntry::FuncType kind;
  } kinds[] = {{"func_apply", PredFuncEntry::_function},
               {"METHOD_INVOKE", PredFuncEntry::_method},
               {"Aggregate", PredFuncEntry::_aggregate}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.word);
    std::istringstream in(std::string(k.word) +
                          " abs 12 31 NUMERIC 2 literal INT '1' attribute a relation $1");
    PredExpr e;
    ASSERT_EQ(e.read(in, w, emp), 0);
    ASSERT_TRUE(e.isFunction());
    const PredFuncEntry& f = *e.getFuncPtr();
    EXPECT_STREQ(f.name(), "abs");
    EXPECT_EQ(f.kind(), k.kind);
    EXPECT_EQ(f.reg(), 12);
    EXPECT_EQ(f.getFuncId(), static_cast<AdtInfo::FuncId>(31));
    EXPECT_EQ(f.funcRetType().baseType(), AdtInfo::_DecAdt);
    EXPECT_FALSE(f.funcRetType().isParameterized());
    ASSERT_EQ(f.getNumArgs(), 2);
    EXPECT_TRUE(f.getArgs()[0].isConstant());
    EXPECT_TRUE(f.getArgs()[1].isAttribute());
    ASSERT_NE(e.getValue(), nullptr);
    EXPECT_EQ(e.getValue()->myType().baseType(), AdtInfo::_DecAdt);
    std::ostringstream out;
    ASSERT_EQ(e.write(out, w, emp), 0);
    EXPECT_EQ(out.str(),
              std::string(PredFuncEntry::funcTypeToStr(k.kind)) +
                  " abs 12 31 DECIMAL 2 literal INT '1'\nattribute a relation \"\\0441\"\n");
  }
  // A function id that is no number is 0; a result type that names no type
  // is the unset type, and the entry reads.
  std::istringstream in("f 3 x7 NOSUCHTYPE 1 literal INT '1'");
  PredFuncEntry f;
  ASSERT_EQ(f.read(in, w, emp, PredFuncEntry::_function), 0);
  EXPECT_EQ(f.getFuncId(), static_cast<AdtInfo::FuncId>(0));
  EXPECT_EQ(f.funcRetType().baseType(), AdtInfo::_dummyAdt);
  // No arguments: the entry has no array; an expression refuses it.
  std::istringstream none0("f 3 4 INT 0");
  PredFuncEntry empty;
  ASSERT_EQ(empty.read(none0, w, emp, PredFuncEntry::_method), 0);
  EXPECT_EQ(empty.getNumArgs(), 0);
  EXPECT_EQ(empty.getArgs(), nullptr);
  std::istringstream asExpr("func_apply f 3 4 INT 0");
  PredExpr e;
  EXPECT_EQ(e.read(asExpr, w, emp), tarvCORRUPT_FUNC_TREE);
  // ...but a row count, count(*), is an aggregate of no operand: it reads,
  // and applied as it stands (without the state an aggregation gives it)
  // it is refused, not run.
  std::istringstream rowCount("aggregate count 5 40 INT 0");
  PredExpr count;
  ASSERT_EQ(count.read(rowCount, w, emp), 0) << internal();
  EXPECT_TRUE(count.isAggregate());
  EXPECT_TRUE(count.isCountAggregate());
  EXPECT_EQ(count.getFuncPtr()->getNumArgs(), 0);
  EXPECT_EQ(count.evaluate(Tuple::null, Tuple::null), tarvCORRUPT_FUNC_TREE);
}

TEST_F(PredTextTest, StringLiteralsWithEscapesAndNullsRoundTrip) {
  const std::string texts[] = {"it's", "back\\slash", "line\nend",        "tab\there", "cr\rhere",
                               "",     "\"dq\"",      "\x01\x7f\xe9\xff", " blanks "};
  for (const std::string& s : texts) {
    SCOPED_TRACE(s);
    auto e = constExpr(strV(s.c_str()));
    std::ostringstream out;
    ASSERT_EQ(e->write(out, w, emp), 0);
    const std::string text = out.str();
    EXPECT_EQ(text.find_first_of("\n\r\t"), std::string::npos);
    std::istringstream in(text);
    PredExpr back;
    ASSERT_EQ(back.read(in, w, emp), 0);
    EXPECT_EQ(strOf(back.getValue()), s);
    std::ostringstream again;
    ASSERT_EQ(back.write(again, w, emp), 0);
    EXPECT_EQ(again.str(), text);
  }
  // The null word is a null constant, written the same way.
  for (const char* type : {"STRING", "INT", "REAL"}) {
    SCOPED_TRACE(type);
    const std::string text = std::string("literal ") + type + " '__NULL__'";
    std::istringstream in(text);
    PredExpr e;
    ASSERT_EQ(e.read(in, w, emp), 0);
    ASSERT_TRUE(e.isConstant());
    EXPECT_TRUE(e.getValue()->isNull());
    std::ostringstream out;
    ASSERT_EQ(e.write(out, w, emp), 0);
    EXPECT_EQ(out.str(), text);
  }
  // Escapes the writer never makes read as well.
  std::istringstream in("literal STRING 'a\\101''b\\tc'");
  PredExpr e;
  ASSERT_EQ(e.read(in, w, emp), 0);
  EXPECT_EQ(strOf(e.getValue()), "aA'b\tc");
}

TEST_F(PredTextTest, TheReaderRefusesWhatIsNoPredicate) {
  const std::string long_name(80, 'n');
  const std::string cmp = "= 0 0 BOOL 2 ";
  const std::string a1 = "attribute a relation $1 ";
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"NOT_BETWEEN " + a1 + "literal INT '1' literal INT '2'", 23},
      {"NOT " + cmp + a1 + "literal INT '1'", 23},
      {"<> 0 0 BOOL 2 " + a1 + "literal INT '1'", 23},
      {"\"<>\" 0 0 BOOL 2 " + a1 + "literal INT '1'", 23},
      {cmp + "attribute a relation $3 literal INT '1'", 23},
      {cmp + "attribute a relations $1 literal INT '1'", 23},
      {cmp + a1 + "func_apply f 1 2 INT -1", 23},
      {cmp + a1 + "func_apply f x 2 INT 1 literal INT '1'", 23},
      {cmp + a1 + "literal INT \"1\"", 5},
      {cmp + a1 + "literal NOSUCH '1'", 22},
      {cmp + a1 + "literal int '1'", 22},
      {cmp + "attribute " + long_name + " relation $1 literal INT '1'", 23},
      {cmp + a1 + "func_apply " + long_name + " 1 2 INT 1 literal INT '1'", 23},
      // Function names the writer would refuse: none is taken.
      {cmp + a1 + "func_apply \"\" 1 2 INT 1 literal INT '1'", 23},
      {cmp + a1 + "func_apply \"two words\" 1 2 INT 1 literal INT '1'", 23},
      {cmp + a1 + "func_apply \"'q\" 1 2 INT 1 literal INT '1'", 23},
      {cmp + a1 + "func_apply " + std::string("\0f", 2) + " 1 2 INT 1 literal INT '1'", 23},
      {cmp + "attribute zz relation $1 literal INT '1'", tarvATTR_NOT_FOUND},
      {cmp + "attribute NAME relation $2 literal STRING 'x'", 0},
      {cmp + a1 + "oidref a", 23},
      {cmp + a1 + "not literal INT '1'", 23},
      {cmp + a1 + "attref a", 23},
      {cmp + a1 + "empty 0", 23},
      {"x 0 BOOL 2 " + a1 + "literal INT '1'", 23},
      {"= x 0 BOOL 2 " + a1 + "literal INT '1'", 23},
      {"= 0 0 BOOL " + a1 + "literal INT '1'", 23},
      {"", 23},
      {"   \n\t", 23},
      {cmp + a1, 23},
      {cmp + a1 + "literal INT '1", 23},
      {cmp + a1 + "literal INT", 5},
      {"and " + cmp + a1 + "literal INT '1'", 23},
      {"ISNULL", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    em.Reset();
    Read r = read(c.text);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc != 0) {
      EXPECT_NE(em.GetInternalErrorCode(), 0);
    }
  }
  // A relation record that is empty: the catalog's error.
  Read r = readOver(cmp + "attribute NAME relation $2 literal STRING 'x'", w, none);
  EXPECT_EQ(r.rc, tarvEXT_NOT_FOUND);
  // A value its type cannot read: that type's error.
  r = read(cmp + a1 + "literal INT 'x'");
  EXPECT_NE(r.rc, 0);
  EXPECT_NE(r.rc, 23);
}

// The words the writer writes are taken where they lie in the stream's
// buffer; every text reads as the tokenizer reads it, shown whole or a few
// bytes at a time: the same code, the same tree written back, the same
// stream state and rest. Texts beside the writer's form (a doubled quote,
// a longer word, another relation, a cut) are among them.
TEST_F(PredTextTest, WordsInTheWritersFormReadAsTheTokenizerReadsThem) {
  const std::string cmp = "\"=\" 0 0 BOOL 2";
  const std::string a1 = "attribute a relation \"\\0441\"";
  const std::string lit = " literal INT '1'";
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"and " + cmp + a1 + lit + "\nNOTNULL attribute SALARY relation \"\\0442\"", 0},
      {"and\t" + cmp + a1 + lit + " notnull " + a1, 0},
      {cmp + "attribute a relation  \"\\0441\"" + lit, 0},
      {cmp + "attribute a RELATION \"\\0441\"" + lit, 0},
      {cmp + "attribute a relation $1" + lit, 0},
      {cmp + "attribute a relation \"\\0441\"\"x\"" + lit, 23},
      {cmp + "attribute a relation \"\\0441\"\"LITERAL\" INT '1'", 23},
      {cmp + "attribute a relation \"\\0443\"" + lit, 23},
      {cmp + "attribute a relation \"\\04412\"" + lit, 23},
      {cmp + "attribute a relation \"\\0441", 23},
      {cmp + "attribute a relation \"\\0441\"", 23},
      {cmp + "attributes a relation \"\\0441\"" + lit, 23},
      {cmp + "attribute", 23},
      {cmp + "literal INT '1' literal INT '2'", 0},
      {"and " + cmp + a1 + lit + " " + cmp + a1 + " literal INTX '2'", 22},
      {"and " + cmp + a1 + lit + " " + cmp + a1 + " literal \"INT\" '2'", 0},
      {"and " + cmp + a1 + lit + " " + cmp + a1 + " literal INT", 5},
      {"\"=\"\"x\" 0 0 BOOL 2" + a1 + lit, 23},
      {"\"=\\\"\" 0 0 BOOL 2" + a1 + lit, 23},
      {"\"=\\\"x\" 0 0 BOOL 2" + a1 + lit, 23},
      {"\"ABCDEFGHIJ\" 0 0 BOOL 2" + a1 + lit, 23},
      {"\"<=\" 0 0 BOOL 2" + a1 + lit, 0},
      {"andx " + cmp + a1 + lit + " " + cmp + a1 + lit, 23},
      {"NOTNULLX " + a1, 23},
      {"NOTNULL" + a1, 23},
  };
  // Whole, then again with enough text after it that every word of the
  // predicate lies in the buffer with bytes to spare.
  const std::string padding = " " + std::string(64, 'z');
  for (const auto& c : cases)
    for (const std::string& text : {c.text, c.text + padding}) {
      SCOPED_TRACE(text);
      struct Got {
        int rc;
        std::string written, rest;
        std::ios_base::iostate state;
      };
      const auto readFrom = [&](std::istream& in) {
        Got g;
        P tree;
        em.Reset();
        g.rc = tree.read(in, w, emp);
        if (g.rc == 0) g.written = written(tree);
        g.state = in.rdstate();
        in.clear();
        g.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return g;
      };
      std::istringstream whole(text);
      const Got want = readFrom(whole);
      EXPECT_EQ(want.rc, c.rc);
      for (std::size_t piece : {1, 3, 7}) {
        SCOPED_TRACE(piece);
        PiecewiseBuf buf(text, piece);
        std::istream in(&buf);
        const Got got = readFrom(in);
        EXPECT_EQ(got.rc, want.rc);
        EXPECT_EQ(got.written, want.written);
        EXPECT_EQ(got.state, want.state);
        EXPECT_EQ(got.rest, want.rest);
      }
    }
  // The writer's form reads back as written.
  const std::string text =
      "and " + cmp + a1 + lit + " NOTNULL attribute SALARY relation \"\\0442\"";
  EXPECT_EQ(written(*read(text).tree), text);
}

TEST_F(PredTextTest, TheReaderTakesOnePredicateAndNoMore) {
  Read r = read("ISNULL attribute a relation $1 literal INT '3' rest");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rest, " literal INT '3' rest");
}

TEST_F(PredTextTest, NoCatalogIsDatabaseNotOpen) {
  PredCatalogScope nothing(nullptr);
  Read r = read("ISNULL attribute a relation $1");
  EXPECT_EQ(r.rc, tarvDB_NOT_OPEN);
  // Literals need no catalog.
  r = read("= 0 0 BOOL 2 literal INT '1' literal INT '1'");
  EXPECT_EQ(r.rc, 0);
}

// A server thread reads through its session's catalog, whatever catalog its
// OS thread has installed.
TEST_F(PredTextTest, AServerThreadReadsThroughItsSessionCatalog) {
  FakePredCatalog session(false);
  ExtentRec other = session.add("W", {attr("a", T::_Int4Adt, 4, 40, 5)}).rec;
  int offset = 0;
  run_in_bpthread([&](bpthread_t& t) {
    t.GetCd()->catObj = &session;
    Read r = readOver("ISNULL attribute a relation $1", other, none);
    ASSERT_EQ(r.rc, 0);
    offset = r.tree->leftExpr()->attr()->offset();
  });
  EXPECT_EQ(offset, 40);
  Read r = read("ISNULL attribute a relation $1");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.tree->leftExpr()->attr()->offset(), 8);
}

// A store list whose store 1 names a relation's store is resolved on a
// relation of one partition, at the first node and volume that hold it.
TEST_F(PredTextTest, StoreListLiteralsResolveThroughTheDataServer) {
  FakeAccessServer access;
  TV_Fid fid;
  fid.disk.node = 2;
  fid.disk.disk = 1;
  fid.vol = 5;
  fid.store = 77;
  access.files["s.REL1 2 3"] = fid;
  auto& rel1 = cat->add("REL1", {});
  rel1.parts.partMap.init(4);
  rel1.parts.partMap[2].set(3);
  rel1.parts.partMap[3].set(1);
  auto& rel2 = cat->add("REL2", {});
  rel2.parts.numParts = 2;
  rel2.parts.partMap.init(4);
  rel2.parts.partMap[1].set(0);
  auto& empty = cat->add("EMPTYREL", {});
  empty.parts.partMap.init(64);

  // The literal's text as the writer makes it from a list of three stores.
  auto literal = [&](const char* name0, const char* name1) {
    LargeStoresAdt v(3);
    v.set(name0, "s", 0);
    v.set(name1, "s", 1);
    auto e = constExpr(std::unique_ptr<baseAdt>(v.clone()));
    std::ostringstream out;
    EXPECT_EQ(e->write(out, w, emp), 0);
    return out.str();
  };
  const struct {
    const char* name0;
    const char* name1;
    int rc;
    const char* call;  // the lookup made, or empty
    bool resolved;
  } cases[] = {
      {"$NULL", "REL1", 0, "s.REL1 2 3", true},
      {"$NULL", "REL2", 0, "", false},
      {"$NULL", "EMPTYREL", 0, "", false},
      {"$NULL", "$NULL", 0, "", false},
      {"REL1", "REL1", 0, "", false},
      {"$NULL", "$OperatorStore", 0, "", false},
      {"$NULL", "NOREL", tarvEXT_NOT_FOUND, "", false},
  };
  tarvAdtInfo.setAccessPtr(&access);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name0) + " " + c.name1);
    access.calls.clear();
    const std::string text = literal(c.name0, c.name1);
    std::istringstream in(text);
    PredExpr e;
    EXPECT_EQ(e.read(in, w, emp), c.rc);
    EXPECT_EQ(access.calls,
              c.call[0] ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    if (c.rc != 0) continue;
    auto* v = dynamic_cast<LargeStoresAdt*>(e.getValue());
    ASSERT_NE(v, nullptr);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(v->fid(i).store == 77, c.resolved) << i;
      if (c.resolved) {
        EXPECT_EQ(v->fid(i).vol, 5);
      }
    }
    EXPECT_EQ(v->fid(0).store == 77, false);
  }
  // A list of one store has no store 1 to resolve.
  {
    access.calls.clear();
    LargeStoresAdt one(1);
    one.set("REL1", "s", 0);
    auto lit = constExpr(std::unique_ptr<baseAdt>(one.clone()));
    std::ostringstream out;
    ASSERT_EQ(lit->write(out, w, emp), 0);
    std::istringstream in(out.str());
    PredExpr e;
    EXPECT_EQ(e.read(in, w, emp), 0);
    EXPECT_TRUE(access.calls.empty());
  }
  // On a process without a data server's record access the store cannot
  // be found.
  tarvAdtInfo.setAccessPtr(nullptr);
  std::istringstream in(literal("$NULL", "REL1"));
  PredExpr e;
  EXPECT_EQ(e.read(in, w, emp), adtSM_ERROR);
}

// A left-deep conjunction at the cap reads, writes, copies, evaluates and is
// deleted on a server thread's stack; one level more is refused, and so are
// deeper texts of every kind, without a crash.
TEST_F(PredTextTest, TreesDeeperThanTheCapAreRefusedOnAThreadStack) {
  // n "and"s: the predicates lie at depth n + 1, their operands at n + 2.
  auto conjunction = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "and ";
    text += "= 0 0 BOOL 2 attribute a relation $1 literal INT '0'";
    for (int i = 0; i < n; ++i) text += " ISNULL attribute b relation $1";
    return text;
  };
  // Empty leaves hold no expressions: the nodes themselves reach the cap.
  auto emptyLeaves = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "and ";
    text += "EMPTY X 0";
    for (int i = 0; i < n; ++i) text += " EMPTY X 0";
    return text;
  };
  auto nested = [](int n) {
    std::string text = "ISNULL ";
    for (int i = 0; i < n; ++i) text += "func_apply f 1 2 INT 1 ";
    return text + "literal INT '0'";
  };
  Tuple tup;
  auto a = intV(0);
  ASSERT_EQ(buildWorked(tup, a.get(), nullptr, nullptr, nullptr), 0);
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {conjunction(kMaxPredDepth - 2), 0},
      {conjunction(kMaxPredDepth - 1), 23},
      {emptyLeaves(kMaxPredDepth - 1), 0},
      {emptyLeaves(kMaxPredDepth), 23},
      {nested(kMaxPredDepth - 2), 0},
      {nested(kMaxPredDepth - 1), 23},
      {std::string(400000, 'x').replace(0, 0, "and "), 23},
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "and ";
  on_stack_of(kThreadStack, [&] {
    BaseErrorManager::SetCurrent(&em);
    PredCatalogScope scope(cat.get());
    for (const auto& c : cases) {
      Read r = read(c.text);
      EXPECT_EQ(r.rc, c.rc);
      if (r.rc != 0) continue;
      P::SQLBool b;
      r.tree->evalPred(b, tup, Tuple::null);
      std::unique_ptr<P> copy(r.tree->clone());
      // Empty nodes have no text.
      if (r.tree->rightTree() != nullptr && r.tree->rightTree()->isEmpty()) continue;
      const std::string text = written(*r.tree);
      EXPECT_EQ(written(*copy), text);
      Read again = read(text);
      EXPECT_EQ(again.rc, 0);
    }
    Read r = read(deep);
    EXPECT_EQ(r.rc, 23);
    BaseErrorManager::SetCurrent(nullptr);
  });
}

TEST_F(PredTextTest, FactoriesAndAssemblersGiveNodesOrNull) {
  std::istringstream good("ISNULL attribute a relation $1 NOTNULL attribute b relation $1");
  std::unique_ptr<P> both(P::createBooleanNode(good, w, emp, P::_or));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(written(*both),
            "or ISNULL attribute a relation \"\\0441\" NOTNULL attribute b relation \"\\0441\"");
  std::istringstream bad("ISNULL attribute a relation $1 NOT");
  EXPECT_EQ(P::createBooleanNode(bad, w, emp, P::_and), nullptr);
  std::istringstream tree("BETWEEN literal INT '2' literal INT '1' literal INT '3'");
  std::unique_ptr<P> t(P::createPredTree(tree, w, emp));
  ASSERT_NE(t, nullptr);
  Tuple tup;
  EXPECT_EQ(eval(*t, tup), P::SQLtrue);
  std::istringstream between("literal INT '9' literal INT '1' literal INT '3'");
  std::unique_ptr<P> out(P::createBetweenNode(between, w, emp));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(eval(*out, tup), P::SQLfalse);
  std::istringstream rel("0 0 BOOL 2 literal INT '1' literal INT '2'");
  std::unique_ptr<P> lt(P::createRelopNode(rel, w, emp, AdtInfo::_lt));
  ASSERT_NE(lt, nullptr);
  EXPECT_EQ(eval(*lt, tup), P::SQLtrue);
  std::istringstream isnull("literal INT '__NULL__'");
  std::unique_ptr<P> nt(P::createNullPredicateNode(isnull, w, emp, true));
  ASSERT_NE(nt, nullptr);
  EXPECT_EQ(eval(*nt, tup), P::SQLtrue);

  // Assembling: the parts are taken over; a missing one is refused and the
  // other released (the sanitizers see a leak otherwise).
  std::unique_ptr<P> joined(P::createBooleanNode(lt.release(), nt.release(), P::_and));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(eval(*joined, tup), P::SQLtrue);
  EXPECT_EQ(P::createBooleanNode(out.release(), nullptr, P::_and), nullptr);
  std::istringstream lit("literal INT '5'");
  PredExpr* five = PredExpr::createPredExpr(lit, w, emp);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(P::createRelopNode(five, nullptr, AdtInfo::_eq), nullptr);
  P node;
  EXPECT_EQ(node.readRelopNode(nullptr, nullptr, AdtInfo::_eq), 23);
  PredExpr e;
  EXPECT_EQ(e.readPredFunc(lit, w, emp, nullptr), 23);
  std::istringstream noExpr("literal");
  EXPECT_EQ(PredExpr::createLiteral(noExpr), nullptr);
  std::istringstream attrText("a relation $1");
  std::unique_ptr<PredExpr> at(PredExpr::createAttribute(attrText, w, emp));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->attr()->offset(), 8);
}

TEST_F(PredTextTest, TheWriterRefusesWhatDoesNotReadBack) {
  // A comparison without an operator word.
  P noop;
  ASSERT_EQ(noop.setPredicate(AdtInfo::_noop, constExpr(intV(1)), constExpr(intV(2))), 0);
  std::ostringstream out;
  EXPECT_EQ(noop.write(out, w, emp), 23);
  // A function name the reader would not take back as one token.
  for (const char* name : {"two words", "", "'quoted"}) {
    SCOPED_TRACE(name);
    auto f = std::make_unique<PredFuncEntry>();
    ASSERT_EQ(f->init(name, 1, static_cast<AdtInfo::FuncId>(2), 1, PredFuncEntry::_function,
                      AdtInfo::AttrType(AdtInfo::_Int4Adt)),
              0);
    f->getArgs()[0].copy(*constExpr(intV(1)));
    PredExpr e;
    ASSERT_EQ(e.put(f.release()), 0);
    std::ostringstream o;
    EXPECT_EQ(e.write(o, w, emp), 23);
  }
  // An attribute at an offset its relation does not have: the catalog's
  // error.
  auto bad = attrExpr(attr("q", T::_Int4Adt, 4, 40, 9));
  std::ostringstream o;
  EXPECT_EQ(bad->write(o, w, emp), tarvATTR_NOT_FOUND);
}

// Conjuncts lo to hi-1 of the store-statistics kind, joined by "and" into a
// balanced tree (a chain of as many would pass the depth cap).
void storeConjunction(int lo, int hi, std::string& out) {
  if (hi - lo == 1) {
    out += lo % 2 == 0 ? "\"=\" 0 0 BOOL 2attribute STORE_NAME relation \"\\0441\" literal STRING "
                         "'SYS_V_STORE_STATS'"
                       : "NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"";
    return;
  }
  const int mid = lo + (hi - lo) / 2;
  out += "and ";
  storeConjunction(lo, mid, out);
  out += ' ';
  storeConjunction(mid, hi, out);
}

// Reads 2000 conjuncts of the store-statistics kind (their text into
// text) into tree, and answers its first leaf, "STORE_NAME" =
// 'SYS_V_STORE_STATS' (null when the read failed).
const PredTreeNode* readConjunction(std::string& text, std::unique_ptr<PredTreeNode>& tree,
                                    ExtentRec& stores, ExtentRec& none) {
  storeConjunction(0, 2000, text);
  std::istringstream in(text);
  tree = std::make_unique<PredTreeNode>();
  if (tree->read(in, stores, none) != 0) return nullptr;
  const PredTreeNode* leaf = tree.get();
  while (leaf->nodeType() == PredTreeNode::_and) leaf = leaf->leftTree();
  return leaf;
}

// The parts of a tree read lie in the read's own blocks, yet each is owned
// as any node is: trees of two reads joined, copied and released in either
// order, a tree released on another thread, and a read that fails half way
// (which releases what it read) keep every part usable while it is owned
// and leave nothing behind (the sanitizers see a use after release or a
// block never freed).
TEST_F(PredTextTest, ReadTreesOwnTheirPartsWhereverTheyLie) {
  std::string a, b;
  storeConjunction(0, 3000, a);  // many blocks
  storeConjunction(0, 3, b);     // part of one small block
  Tuple yes, other;
  auto name = strV("SYS_V_STORE_STATS"), otherName = strV("SYS_V_STORE"), pages = intV(7);
  ASSERT_EQ(storesTuple(yes, name.get(), pages.get()), 0);
  ASSERT_EQ(storesTuple(other, otherName.get(), pages.get()), 0);

  std::istringstream ta(a), tb(b);
  std::unique_ptr<P> ra(P::createPredTree(ta, stores, none));
  std::unique_ptr<P> rb(P::createPredTree(tb, stores, none));
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  auto joined = std::make_unique<P>();
  ASSERT_EQ(joined->setAnd(std::move(rb), std::move(ra)), 0);
  EXPECT_EQ(eval(*joined, yes), P::SQLtrue);
  EXPECT_EQ(eval(*joined, other), P::SQLfalse);
  const std::string text = writtenOver(*joined, stores, none);
  EXPECT_EQ(text, "and " + b + " " + a);

  P copy;
  copy.copy(*joined);
  joined.reset();
  EXPECT_EQ(eval(copy, yes), P::SQLtrue);
  EXPECT_EQ(eval(copy, other), P::SQLfalse);
  EXPECT_EQ(writtenOver(copy, stores, none), text);

  // Released by another thread than the one that read it, while this one
  // reads on.
  std::istringstream tc(a);
  std::unique_ptr<P> rc(P::createPredTree(tc, stores, none));
  ASSERT_NE(rc, nullptr);
  std::thread other_thread([t = std::move(rc)]() mutable { t.reset(); });
  std::istringstream td(b);
  std::unique_ptr<P> rd(P::createPredTree(td, stores, none));
  other_thread.join();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(eval(*rd, yes), P::SQLtrue);

  // A read that fails after thousands of nodes; the node read into is
  // used again.
  std::string broken;
  storeConjunction(0, 2000, broken);
  broken.replace(broken.rfind("NOTNULL"), 7, "NOT");
  P reused;
  {
    std::istringstream in(broken);
    EXPECT_EQ(reused.read(in, stores, none), 23);
  }
  reused.purge();
  std::istringstream again(b);
  ASSERT_EQ(reused.read(again, stores, none), 0);
  EXPECT_EQ(eval(reused, other), P::SQLfalse);
  EXPECT_NE(em.GetInternalErrorCode(), 0);
  em.Reset();
}

// The values of a tree read lie in the read's blocks with its nodes, and
// are owned as any value: one taken out of its expression outlives the
// tree and is released on another thread; a value copied from one is the
// general allocator's; a single expression read makes its values there too.
TEST_F(PredTextTest, ValuesOfATreeReadLiveOnWhereverTheyGo) {
  std::string text;
  std::unique_ptr<P> tree;
  const P* leaf = readConjunction(text, tree, stores, none);
  ASSERT_NE(leaf, nullptr);
  auto* attrE = const_cast<PredExpr*>(leaf->leftExpr());
  auto* litE = const_cast<PredExpr*>(leaf->rightExpr());
  ASSERT_TRUE(litE->isConstant());
  EXPECT_NE(pred_alloc::tagOf(litE->getValue()), pred_alloc::kGeneral);
  EXPECT_NE(pred_alloc::tagOf(attrE->getValue()), pred_alloc::kGeneral);
  std::unique_ptr<baseAdt> copied(litE->getValue()->clone());
  EXPECT_EQ(pred_alloc::tagOf(copied.get()), pred_alloc::kGeneral);
  baseAdt* lit = litE->getValue();
  baseAdt* attrValue = attrE->getValue();
  litE->holdValue(nullptr, false);
  attrE->holdValue(nullptr, false);
  tree.reset();
  EXPECT_EQ(strOf(lit), "SYS_V_STORE_STATS");
  EXPECT_EQ(strOf(copied.get()), "SYS_V_STORE_STATS");
  EXPECT_EQ(attrValue->myType().baseType(), T::_StringAdt);
  std::thread([lit] { delete lit; }).join();
  delete attrValue;

  std::istringstream one("literal STRING 'x'");
  PredExpr e;
  ASSERT_EQ(e.read(one, stores, none), 0);
  EXPECT_EQ(pred_alloc::tagOf(e.getValue()), pred_alloc::kGeneral);
}

// An attribute's name lies in the read's blocks too, one per expression: a
// copy of a leaf has names of its own, which outlive the tree read, and
// the tree's names read back as written until it is released.
TEST_F(PredTextTest, NamesOfATreeReadAreEachExpressionsOwn) {
  std::string text;
  std::unique_ptr<P> tree;
  const P* leaf = readConjunction(text, tree, stores, none);
  ASSERT_NE(leaf, nullptr);
  const PredExpr* attrE = leaf->leftExpr();
  ASSERT_TRUE(attrE->isAttribute());
  EXPECT_STREQ(attrE->attrName(), "STORE_NAME");
  EXPECT_NE(pred_alloc::tagOf(const_cast<char*>(attrE->attrName())), pred_alloc::kGeneral);
  EXPECT_STREQ(leaf->rightExpr()->attrName(), "");
  P copy;
  copy.copy(*leaf);
  EXPECT_NE(copy.leftExpr()->attrName(), attrE->attrName());
  EXPECT_EQ(pred_alloc::tagOf(const_cast<char*>(copy.leftExpr()->attrName())),
            pred_alloc::kGeneral);
  EXPECT_EQ(writtenOver(*tree, stores, none), text);
  tree.reset();
  EXPECT_STREQ(copy.leftExpr()->attrName(), "STORE_NAME");
  EXPECT_EQ(writtenOver(copy, stores, none),
            "\"=\" 0 0 BOOL 2attribute STORE_NAME relation \"\\0441\" literal STRING "
            "'SYS_V_STORE_STATS'");
}

TEST_F(PredTextTest, KindNamesMapBothWays) {
  EXPECT_EQ(PredExpr::strToExprType("ATTRIBUTE"), PredExpr::_attribute);
  EXPECT_EQ(PredExpr::strToExprType("LITERAL"), PredExpr::_constant);
  for (const char* f : {"FUNC_APPLY", "METHOD_INVOKE", "AGGREGATE"})
    EXPECT_EQ(PredExpr::strToExprType(f), PredExpr::_function) << f;
  EXPECT_EQ(PredExpr::strToExprType("literal"), PredExpr::_unknown);
  EXPECT_STREQ(PredExpr::exprTypeToStr(PredExpr::_constant), "literal");
  EXPECT_STREQ(PredExpr::exprTypeToStr(PredExpr::_attribute), "attribute");
  EXPECT_STREQ(PredExpr::exprTypeToStr(PredExpr::_function), "func_apply");
  EXPECT_STREQ(PredExpr::exprTypeToStr(PredExpr::_oidref), "unknown");
  EXPECT_EQ(PredFuncEntry::strToFuncType("METHOD_INVOKE"), PredFuncEntry::_method);
  EXPECT_EQ(PredFuncEntry::strToFuncType("AGGREGATE"), PredFuncEntry::_aggregate);
  EXPECT_EQ(PredFuncEntry::strToFuncType("FUNC_APPLY"), PredFuncEntry::_function);
  EXPECT_EQ(PredFuncEntry::strToFuncType("aggregate"), PredFuncEntry::_unknown);
  EXPECT_STREQ(PredFuncEntry::funcTypeToStr(PredFuncEntry::_unknown), "unknown");
}

}  // namespace
