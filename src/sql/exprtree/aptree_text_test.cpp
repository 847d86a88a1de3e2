// Tests of the predicate notation of optimizer trees: the writer's exact
// form for every node class, the keywords the reader takes, the argument
// part of each class read back with its fields, the store-statistics
// predicate as the execution side writes it and as written by hand, attribute
// typing by side, refused texts and their codes, literal texts with escapes
// and null values, the depth cap on a server thread's stack, and the reader
// never taking more than its tree.
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aptree.h"
#include "ascii_writer.h"
#include "bool_adt.h"
#include "expr_fixture.h"
#include "real_adt.h"

namespace {

using F = Afunc_t;

// The predicate over the store-statistics view, as the execution side's
// writer puts it on one line, and as written by hand.
const char* const kStoreStatsWritten =
    "and \"=\" 0 0 BOOL 2attribute STORE_NAME relation \"\\0441\" literal STRING "
    "'SYS_V_STORE_STATS' NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"";
const char* const kStoreStatsByHand =
    "AND = 0 0 BOOL 2 ATTRIBUTE STORE_NAME RELATION $1 LITERAL STRING 'SYS_V_STORE_STATS' "
    "NOTNULL ATTRIBUTE TOTAL_ALLOCATED_PAGES RELATION $1";
// The same predicate as the optimizer's trees write it.
const char* const kStoreStatsTree =
    "and = 0 0 BOOL 2 attribute STORE_NAME relation \"\\0441\" literal STRING "
    "'SYS_V_STORE_STATS'  notnull attribute TOTAL_ALLOCATED_PAGES relation \"\\0441\"";

const Aptree_t kNone;

template <typename T>
const T& as(const Aptree_t& t) {
  const T* p = dynamic_cast<const T*>(t.func);
  EXPECT_NE(p, nullptr) << "the node is a " << (t.func ? typeid(*t.func).name() : "null");
  static const T* fallback = nullptr;
  return p != nullptr ? *p : *fallback;
}

std::string value_text(const Aptree_t& t) {
  const auto* s = dynamic_cast<const StandInString*>(as<Aliteral_t>(t).adt());
  return s != nullptr ? s->text : "<not a string>";
}

TEST_F(ExprTest, TheWriterWritesEachClassInItsForm) {
  const AdtInfo::AttrType integer(AdtInfo::_Int4Adt);
  auto apply = [&](AdtInfo::FuncKind k, const char* name, std::initializer_list<Aptree_t> args) {
    return node(new Af_apply_t(4, static_cast<AdtInfo::FuncId>(17), k, integer, name), args);
  };
  auto* typed_empty = new Afunc_t(F::EMPTY);
  typed_empty->set_return_type(integer);
  auto* null_int = new Int4Adt;
  null_int->setNullFlag(true);
  auto* real = new RealAdt;
  real->setRealVal(-0.25);
  auto* yes = new BoolAdt;
  yes->setIntVal(1);
  struct {
    Aptree_t tree;
    std::string text;
  } cases[] = {
      {Aptree_t(), "empty 0"},
      {node(typed_empty), "empty INT 0 "},
      {node(new Afunc_t(F::EMPTY), {int_literal(1), int_literal(2)}),
       "empty BOOL 2 literal INT '1' literal INT '2' "},
      {compare(F::EQ, attribute("$1", "STORE_NAME"), string_literal("SYS_V_STORE_STATS")),
       "= 0 0 BOOL 2 attribute STORE_NAME relation \"\\0441\" literal STRING 'SYS_V_STORE_STATS' "},
      {node(new Aopen_relop_t(F::LE, 12, static_cast<AdtInfo::FuncId>(31), AdtInfo::funcFunction,
                              AdtInfo::AttrType(AdtInfo::_BoolAdt), "<="),
            {int_literal(1), attribute("$2", "ID", "DEPT")}),
       "<= 12 31 BOOL 2 literal INT '1' attribute ID relation \"\\0442\" "},
      {node(new Aovlp_t(F::NOT_OVERLAPS)), "not_overlaps 0 0 BOOL 0 "},
      {node(new Aboolfunc_t(F::AND), {int_literal(1), int_literal(2)}),
       "and literal INT '1' literal INT '2'"},
      {node(new Aboolfunc_t(F::OR), {int_literal(1), node(nullptr)}), "or literal INT '1' empty 0"},
      {node(new Anot_t, {int_literal(3)}), "not literal INT '3'"},
      {node(new Aisnull_t(F::ISNULL), {attribute("$1", "X")}),
       "isnull attribute X relation \"\\0441\""},
      {node(new Aisnull_t(F::NOTNULL), {attribute("$1", "X")}),
       "notnull attribute X relation \"\\0441\""},
      {node(new Arange_t(F::BETWEEN), {int_literal(5), int_literal(1), int_literal(9)}),
       "between literal INT '5' literal INT '1' literal INT '9'"},
      {node(new Arange_t(F::NOT_BETWEEN), {int_literal(5), int_literal(1), int_literal(9)}),
       "not_between literal INT '5' literal INT '1' literal INT '9'"},
      {apply(AdtInfo::funcFunction, "abs", {int_literal(-3)}),
       "func_apply abs 4 17 INT 1 literal INT '-3' "},
      {apply(AdtInfo::funcMethod, "area", {}), "method_invoke area 4 17 INT 0 "},
      {apply(AdtInfo::funcAggregate, "count", {int_literal(1), int_literal(2)}),
       "aggregate count 4 17 INT 2 literal INT '1' literal INT '2' "},
      {literal(null_int), "literal INT '__NULL__'"},
      {literal(real), "literal REAL '-0.25'"},
      {literal(yes), "literal BOOL 'true'"},
      {string_literal(""), "literal STRING ''"},
      {string_literal("it's"), "literal STRING 'it\\'s'"},
      // Names that are no plain words are quoted so that they read back.
      {node(new Arelattr_t("my rel", "my col", "", "EMP")),
       "attribute \"my col\" relation \"my rel\""},
      {node(new Arelattr_t()), "attribute \"\" relation \"\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(written(c.tree), c.text);
    c.tree.delete_tree();
  }
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

// A value whose text holds a zero byte, which a quoted literal cannot carry.
struct ZeroInText : StandInString {
  int adtMemToAscii(AsciiWriter& w, const char*) override {
    w.put_char('a');
    w.put_char('\0');
    w.put_char('b');
    return 0;
  }
};

TEST_F(ExprTest, TheWriterRefusesTreesItsNotationCannotCarry) {
  auto* multi = new StringArray;
  *multi << std::string(80, '9').c_str();
  const AdtInfo::AttrType long_type(AdtInfo::_Int4Adt, *multi);
  delete multi;
  auto* typed = new Afunc_t(F::EMPTY);
  typed->set_return_type(long_type);
  struct {
    Aptree_t tree;
    int rc;
  } cases[] = {
      // Leaving arguments out or reading past them would change the predicate.
      {node(new Aboolfunc_t(F::AND), {int_literal(1), int_literal(2), int_literal(3)}), 23},
      {node(new Aboolfunc_t(F::OR), {int_literal(1)}), 23},
      {node(new Anot_t), 23},
      {node(new Aisnull_t(F::ISNULL), {int_literal(1), int_literal(2)}), 23},
      {node(new Arange_t(F::BETWEEN), {int_literal(1), int_literal(2)}), 23},
      {node(new Aliteral_t(AdtInfo::AttrType(AdtInfo::_Int4Adt), nullptr)), 23},
      {literal(new ZeroInText), 23},
      // A failure below the root is the failure of the whole.
      {node(new Aboolfunc_t(F::AND), {int_literal(1), node(new Anot_t)}), 23},
      // A type text no token can hold.
      {node(typed), 22},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(written(c.tree));
    std::ostringstream out;
    EXPECT_EQ(c.tree.write(out), c.rc);
    c.tree.delete_tree();
  }
}

// The predicate that selects the store-statistics rows, on the optimizer's
// trees: the execution side's one-line form and the hand-written form read
// into the same tree, which writes its own form; that text reads back and
// writes again byte for byte.
TEST_F(ExprTest, TheStoreStatisticsPredicateReadsAndWritesBack) {
  for (const char* text : {kStoreStatsWritten, kStoreStatsByHand, kStoreStatsTree}) {
    SCOPED_TRACE(text);
    read_result r = read(text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.rest, "");
    const Aptree_t& t = r.tree;
    EXPECT_EQ(as<Aboolfunc_t>(t).type(), F::AND);
    ASSERT_EQ(t.nargs, 2);
    const Aptree_t& eq = t.args[0];
    const auto& op = as<Aclose_relop_t>(eq);
    EXPECT_EQ(op.type(), F::EQ);
    EXPECT_STREQ(op.name(), "=");
    EXPECT_EQ(op.getFuncReg(), 0);
    EXPECT_EQ(op.funcid(), 0);
    EXPECT_EQ(op.return_type(eq).baseType(), AdtInfo::_BoolAdt);
    ASSERT_EQ(eq.nargs, 2);
    const auto& name = as<Arelattr_t>(eq.args[0]);
    EXPECT_STREQ(name.attrname(), "STORE_NAME");
    EXPECT_STREQ(name.relname(), "$1");
    EXPECT_EQ(name.return_type(eq.args[0]).baseType(), AdtInfo::_StringAdt);
    EXPECT_EQ(as<Aliteral_t>(eq.args[1]).adt_type().baseType(), AdtInfo::_StringAdt);
    EXPECT_EQ(value_text(eq.args[1]), "SYS_V_STORE_STATS");
    const Aptree_t& nn = t.args[1];
    EXPECT_EQ(as<Aisnull_t>(nn).type(), F::NOTNULL);
    ASSERT_EQ(nn.nargs, 1);
    EXPECT_STREQ(as<Arelattr_t>(nn.args[0]).attrname(), "TOTAL_ALLOCATED_PAGES");
    EXPECT_EQ(nn.args[0].func->return_type(nn.args[0]).baseType(), AdtInfo::_Int4Adt);

    EXPECT_EQ(written(t), kStoreStatsTree);
    r.tree.delete_tree();
  }
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

TEST_F(ExprTest, KeywordsReadInAnyCaseAndQuotedOnlyAsWritten) {
  struct {
    const char* word;
    F::type_t kind;  // UNKNOWN: no node
    AdtInfo::FuncKind apply = AdtInfo::funcFunction;
  } cases[] = {
      {"and", F::AND},
      {"AND", F::AND},
      {"And", F::AND},
      {"\"AND\"", F::AND},
      {"\"and\"", F::UNKNOWN},
      {"'and'", F::UNKNOWN},
      {"or", F::OR},
      {"=", F::EQ},
      {"\"=\"", F::EQ},
      {"!=", F::NE},
      {"<>", F::NE},
      {"<", F::LT},
      {">", F::GT},
      {"<=", F::LE},
      {">=", F::GE},
      {"overlaps", F::OVERLAPS},
      {"not_overlaps", F::NOT_OVERLAPS},
      {"between", F::BETWEEN},
      {"not_between", F::NOT_BETWEEN},
      {"isnull", F::ISNULL},
      {"notnull", F::NOTNULL},
      {"literal", F::LITERAL},
      {"attribute", F::ATTRIBUTE},
      {"func_apply", F::FUNC_APPLY, AdtInfo::funcFunction},
      {"method_invoke", F::FUNC_APPLY, AdtInfo::funcMethod},
      {"AGGREGATE", F::FUNC_APPLY, AdtInfo::funcAggregate},
      {"empty", F::EMPTY},
      // The writer's words that have no reading, and others.
      {"not", F::UNKNOWN},
      {"NOT", F::UNKNOWN},
      {"attref", F::UNKNOWN},
      {"oidref", F::UNKNOWN},
      {"oid", F::UNKNOWN},
      {"unknown", F::UNKNOWN},
      {"==", F::UNKNOWN},
      {"<=>", F::UNKNOWN},
      {"a", F::UNKNOWN},
      {"\"\"", F::UNKNOWN},
      {"", F::UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::istringstream in(c.word);
    Afunc_t* node = reinterpret_cast<Afunc_t*>(1);
    in >> node;
    std::unique_ptr<Afunc_t> owned(node);
    if (c.kind == F::UNKNOWN) {
      EXPECT_EQ(node, nullptr);
      continue;
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type(), c.kind);
    EXPECT_EQ(node->is_relop(), (c.kind >= F::LT && c.kind <= F::NE) || c.kind == F::OVERLAPS ||
                                    c.kind == F::NOT_OVERLAPS);
    if (c.kind == F::EQ || c.kind == F::NE) {
      EXPECT_NE(dynamic_cast<Aclose_relop_t*>(node), nullptr);
    }
    if (c.kind == F::FUNC_APPLY) {
      EXPECT_EQ(static_cast<Af_apply_t*>(node)->func_kind(), c.apply);
    }
    if (c.kind == F::EMPTY) {
      EXPECT_EQ(typeid(*node), typeid(Afunc_t));
    }
  }
  // The keyword of each kind, as written.
  const Afunc_t and_node(F::AND), unknown(F::UNKNOWN);
  std::ostringstream out;
  out << &and_node << ' ' << &unknown << ' ' << static_cast<const Afunc_t*>(nullptr);
  EXPECT_EQ(out.str(), "and unknown empty");
}

// The argument part of each class, read back into its fields; and each text
// the writer then gives reads back into the same text again.
TEST_F(ExprTest, EachClassReadsItsArgumentPart) {
  struct {
    const char* text;
    const char* again;  // what the tree writes
  } cases[] = {
      {"< 7 31 INTEGER 2 literal INT '1' literal INT '2'",
       "< 7 31 INT 2 literal INT '1' literal INT '2' "},
      {"<> -2 +3 BOOLEAN 2 literal INT '1' literal INT '2'",
       "!= -2 3 BOOL 2 literal INT '1' literal INT '2' "},
      {"func_apply abs 4 17 INT 1 literal INT '-3'", "func_apply abs 4 17 INT 1 literal INT '-3' "},
      {"METHOD_INVOKE Area 2 40 REAL 1 attribute RATE relation $2",
       "method_invoke Area 2 40 REAL 1 attribute RATE relation \"\\0442\" "},
      {"aggregate count 3 xyz INT 0", "aggregate count 3 0 INT 0 "},
      {"empty BOOL 0", "empty BOOL 0 "},
      {"empty 0", "empty dummyAdt 0 "},
      {"empty INT 2 literal INT '1' literal INT '2'",
       "empty INT 2 literal INT '1' literal INT '2' "},
      {"empty BOOL -3", "empty BOOL -3 "},
      {"= 0 0 BOOL -1", "= 0 0 BOOL -1 "},
      {"between literal INT '5' literal INT '1' literal INT '9'",
       "between literal INT '5' literal INT '1' literal INT '9'"},
      {"NOT_BETWEEN literal INT '5' literal INT '1' literal INT '9'",
       "not_between literal INT '5' literal INT '1' literal INT '9'"},
      {"isnull literal INT '__NULL__'", "isnull literal INT '__NULL__'"},
      {"func_apply f 0 0 CHAR 0", "func_apply f 0 0 STRING 0 "},
      {"func_apply f 0 0 NUMERIC 0", "func_apply f 0 0 DECIMAL 0 "},
      {"func_apply f 0 0 nonsense 0", "func_apply f 0 0 dummyAdt 0 "},
      {"func_apply f 0 0 DECIMAL[2][2]10[1]2 0", "func_apply f 0 0 DECIMAL[2][2]10[1]2 0 "},
      {"func_apply \"f g\" 0 0 INT 0", "func_apply \"f g\" 0 0 INT 0 "},
      {"overlaps 0 0 BOOL 2 literal INT '1' literal INT '2'",
       "overlaps 0 0 BOOL 2 literal INT '1' literal INT '2' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    read_result r = read(c.text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(written(r.tree), c.again);
    read_result again = read(c.again);
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(written(again.tree), c.again);
    r.tree.delete_tree();
    again.tree.delete_tree();
  }

  // The fields behind those texts.
  read_result r = read("<> -2 +3 BOOLEAN 2 literal INT '1' literal INT '2'");
  const auto& ne = as<Aclose_relop_t>(r.tree);
  EXPECT_EQ(ne.type(), F::NE);
  EXPECT_STREQ(ne.name(), "!=");  // the name is the keyword written for the kind
  EXPECT_EQ(ne.getFuncReg(), -2);
  EXPECT_EQ(ne.funcid(), 3);
  r.tree.delete_tree();

  r = read("METHOD_INVOKE Area 2 40 REAL 1 attribute RATE relation $2");
  const auto& m = as<Af_apply_t>(r.tree);
  EXPECT_TRUE(m.is_method());
  EXPECT_STREQ(m.name(), "Area");  // names keep their case
  EXPECT_EQ(m.funcid(), 40);
  EXPECT_EQ(m.return_type(r.tree).baseType(), AdtInfo::_RealAdt);
  ASSERT_EQ(r.tree.nargs, 1);
  EXPECT_EQ(r.tree.args[0].func->return_type(r.tree.args[0]).baseType(), AdtInfo::_RealAdt);
  r.tree.delete_tree();

  r = read("aggregate count 3 xyz INT 0");
  EXPECT_EQ(r.tree.nargs, 0);
  EXPECT_EQ(r.tree.args, nullptr);
  EXPECT_EQ(as<Af_apply_t>(r.tree).funcid(), 0);  // an identifier that is no number
  r.tree.delete_tree();

  // "empty 0" reads as an empty node whose count is missing: the node is
  // there, and the stream is left failed for what would follow.
  std::istringstream in("empty 0");
  Aptree_t e;
  EXPECT_EQ(e.read(in, "", "", "", ""), 0);
  EXPECT_EQ(as<Afunc_t>(e).type(), F::EMPTY);
  EXPECT_EQ(e.func->return_type(e).baseType(), AdtInfo::_dummyAdt);
  EXPECT_EQ(e.nargs, 0);
  EXPECT_TRUE(in.fail());
  e.delete_tree();
  r = read("and empty 0 empty 0");
  EXPECT_EQ(r.rc, 23);
  r.tree.delete_tree();
  em.Reset();

  r = read("empty BOOL -3");
  EXPECT_EQ(r.tree.nargs, -3);
  EXPECT_EQ(r.tree.args, nullptr);
  r.tree.delete_tree();

  r = read("func_apply f 0 0 DECIMAL[2][2]10[1]2 0");
  const AdtInfo::AttrType dec = r.tree.func->return_type(r.tree);
  EXPECT_EQ(dec.baseType(), AdtInfo::_DecAdt);
  ASSERT_TRUE(dec.isParameterized());
  EXPECT_EQ(dec.params()->GetCount(), 2);
  r.tree.delete_tree();
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

// An attribute of "$1" is typed from the first relation given to the read
// and keeps the first qualifier; any other relation name, "$2" or not, the
// second.
TEST_F(ExprTest, AttributesAreTypedFromTheirSide) {
  struct {
    const char* text;
    const char* rel;
    AdtInfo::_AttrType type;
    const char* suffix;
  } cases[] = {
      {"attribute SALARY relation $1", "$1", AdtInfo::_Int4Adt, "e"},
      {"attribute SALARY relation \"\\0441\"", "$1", AdtInfo::_Int4Adt, "e"},
      {"attribute SALARY relation $2", "$2", AdtInfo::_RealAdt, "d"},
      {"attribute SALARY relation $3", "$3", AdtInfo::_RealAdt, "d"},
      {"attribute SALARY relation EMP", "EMP", AdtInfo::_RealAdt, "d"},
      {"attribute SALARY RELATION $1", "$1", AdtInfo::_Int4Adt, "e"},
      {"attribute SALARY of $1", "$1", AdtInfo::_Int4Adt, "e"},         // the word is not checked
      {"attribute salary relation $1", "$1", AdtInfo::_dummyAdt, "e"},  // names keep their case
      {"attribute NOSUCH relation $1", "$1", AdtInfo::_dummyAdt, "e"},
      {"attribute __oid relation $1", "$1", AdtInfo::_dummyAdt, "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Aptree_t t;
    ASSERT_EQ(t.read(in, "EMP", "DEPT", "e", "d"), 0);
    const auto& a = as<Arelattr_t>(t);
    EXPECT_STREQ(a.relname(), c.rel);
    EXPECT_STREQ(a.extentname(), c.rel);
    EXPECT_STREQ(a.suffix(), c.suffix);
    EXPECT_EQ(a.return_type(t).baseType(), c.type);
    EXPECT_EQ(cat.last.first, std::string(c.suffix) == "e" ? "EMP" : "DEPT");
    t.delete_tree();
  }
  std::istringstream in("attribute __oid relation $2");
  Aptree_t t;
  ASSERT_EQ(t.read(in, "DEPT", "STORES", nullptr, nullptr), 0);
  EXPECT_EQ(t.func->return_type(t).baseType(), AdtInfo::_OidAdt);
  EXPECT_TRUE(t.func->is_oidref());
  EXPECT_STREQ(as<Arelattr_t>(t).suffix(), "");
  t.delete_tree();
  // Without a second relation, whatever names it has the unset type.
  std::istringstream in2("attribute ID relation $2");
  ASSERT_EQ(t.read(in2, "DEPT", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(t.func->return_type(t).baseType(), AdtInfo::_dummyAdt);
  t.delete_tree();
  // An unknown attribute is no error of the reader's.
  EXPECT_EQ(em.GetInternalErrorCode(), 0);
}

// Texts the reader refuses, with their codes: 23 for a damaged or cut text,
// a word that is no keyword and a name that does not fit; 5 for a literal
// value not in single quotes or holding more than one value; 22 for a
// literal type without values; the type's own error for a value it cannot
// read. The tree read so far is released with the tree.
TEST_F(ExprTest, TheReaderRefusesDamagedTexts) {
  const std::string n79(79, 'N'), n80(80, 'N');
  struct {
    std::string text;
    int rc;
  } cases[] = {
      {"not attribute SALARY relation $1", 23},
      {"NOT literal INT '1'", 23},
      {"attref SALARY relation $1", 23},
      {"oidref '1.2.3'", 23},
      {"OID EMP '1.2.3'", 23},
      {"unknown BOOL 0", 23},
      {"", 23},
      {"  \n ", 23},
      {"= 0 0 BOOL 2 attribute SALARY relation $1", 23},  // an operand missing
      {"= x 0 BOOL 2 literal INT '1' literal INT '2'", 23},
      {"= 0 0 BOOL", 23},
      {"= 0 0 BOOL two literal INT '1' literal INT '2'", 23},
      {"= 0", 23},
      {"= 99999999999999999999 0 BOOL 0", 23},
      {"= 0 0 BOOL 2147483648 literal INT '1'", 23},
      // A count the text does not back: the text runs out, nothing large is
      // allocated.
      {"= 0 0 BOOL 2147483647 literal INT '1'", 23},
      {"empty BOOL 2000000000 empty BOOL 0", 23},
      {"and literal INT '1'", 23},
      {"between literal INT '1' literal INT '2'", 23},
      {"literal INT \"5\"", 5},
      {"literal INT 5", 5},
      {"literal INT", 5},
      {"literal INT '5", 23},
      {"literal INT 'it''s", 23},
      {"literal NOSUCHTYPE '5'", 22},
      {"literal GIF 'x'", 22},  // a type whose library is not installed
      {"literal INT 'x'", adtBAD_INTEGER},
      {"literal INT '5 6'", 5},
      {"literal INT '5x'", 5},
      {"literal STRING 'a\\000b'", 5},
      // The string scheme takes a text that begins with its null word for
      // the null value and a rest: never for a null value.
      {"literal STRING '__NULL__x'", 5},
      {"attribute SALARY relation", 23},
      {"attribute SALARY", 23},
      {"attribute " + n80 + " relation $1", 23},
      {"attribute \"" + n80 + "\" relation $1", 23},
      {"attribute A relation " + n80, 23},
      {"attribute A " + n80 + " $1", 23},
      {"func_apply " + n80 + " 0 0 INT 0", 23},
      {"func_apply f 0 0 " + n80 + " 0", 23},
      {"func_apply f 0 " + n80 + " INT 0", 23},
      {n80, 23},
      {"func_apply", 23},
      {"and and literal INT '1' literal INT '2' not literal INT '3'", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    em.Reset();
    read_result r = read(c.text);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 23) {
      EXPECT_NE(internal().find("Error in ASCII string representing a plan or predicate"),
                std::string::npos)
          << internal();
    }
    r.tree.delete_tree();
  }
  // Names of 79 characters fit.
  for (const std::string& text :
       {"attribute " + n79 + " relation $1", "attribute A relation " + n79,
        "func_apply " + n79 + " 0 0 INT 0", "attribute \"" + n79 + "\" relation $1"}) {
    SCOPED_TRACE(text);
    read_result r = read(text);
    EXPECT_EQ(r.rc, 0);
    r.tree.delete_tree();
  }
}

// Every proper prefix of a text is refused (or, where the prefix is itself a
// whole tree, read) without reading past it; and the tree is released.
TEST_F(ExprTest, EveryCutOfATextIsReadOrRefusedCleanly) {
  const std::string text =
      std::string(kStoreStatsTree) + " func_apply abs 4 17 INT 1 literal REAL '2.5' extra";
  const std::string full = "or " + text;
  const size_t end = full.size() - std::strlen(" extra");
  for (size_t n = 0; n < end; ++n) {
    SCOPED_TRACE(full.substr(0, n));
    read_result r = read(full.substr(0, n));
    EXPECT_NE(r.rc, 0);
    r.tree.delete_tree();
  }
  read_result r = read(full);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.rest, " extra");
  r.tree.delete_tree();
}

TEST_F(ExprTest, StringLiteralsWithEscapesReadBackUnchanged) {
  const std::string texts[] = {
      "it's", "back\\slash",      "line\nend", "tab\there", "cr\rhere", "quote\"d", "''\\''\"",
      "",     "\x01\x7f\xe9\xff", " blanks ",  "\\n",
  };
  for (const std::string& s : texts) {
    SCOPED_TRACE(s);
    Aptree_t t = string_literal(s);
    const std::string text = written(t);
    ASSERT_EQ(text.substr(0, 16), "literal STRING '");
    ASSERT_EQ(text.back(), '\'');
    // One line, whatever the text holds.
    EXPECT_EQ(text.find_first_of("\n\r\t"), std::string::npos);
    read_result r = read(text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(value_text(r.tree), s);
    EXPECT_EQ(written(r.tree), text);
    t.delete_tree();
    r.tree.delete_tree();
  }
  // The null word is a null value, read and written.
  read_result r = read("literal STRING '__NULL__'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(as<Aliteral_t>(r.tree).adt()->isNull());
  EXPECT_EQ(written(r.tree), "literal STRING '__NULL__'");
  r.tree.delete_tree();
  // Escapes a writer never makes read as well: octal, doubled quotes.
  r = read("literal STRING 'a\\101''b\\tc'");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(value_text(r.tree), "aA'b\tc");
  r.tree.delete_tree();
}

// A copied literal writes as its original, NULL or not, whatever its type.
TEST_F(ExprTest, CopiedLiteralsWriteAsTheirOriginals) {
  for (const char* text : {"literal DECIMAL '__NULL__'", "literal DECIMAL[2][1]3[1]1 '__NULL__'",
                           "literal DECIMAL[2][1]3[1]1 '1.5'", "literal INT '__NULL__'",
                           "literal INT '7'", "literal STRING '__NULL__'", "literal STRING 'x'"}) {
    SCOPED_TRACE(text);
    read_result r = read(text);
    ASSERT_EQ(r.rc, 0);
    const std::string once = written(r.tree);
    Aptree_t copy = r.tree.func->copy_tree(r.tree);
    r.tree.delete_tree();
    EXPECT_EQ(written(copy), once);
    copy.delete_tree();
  }
}

// A left-deep conjunction at the cap reads, writes, copies and is deleted on
// a server thread's stack; one level more is refused.
TEST_F(ExprTest, TreesDeeperThanTheCapAreRefused) {
  auto conjunction = [](int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += "and ";
    text += "literal INT '0'";
    for (int i = 1; i < depth; ++i) text += " literal INT '" + std::to_string(i) + "'";
    return text;
  };
  const std::string at_cap = conjunction(kMaxTreeDepth);
  const std::string beyond = conjunction(kMaxTreeDepth + 1);
  on_thread_stack([&] {
    read_result r = read(at_cap);
    ASSERT_EQ(r.rc, 0);
    const std::string text = written(r.tree);
    Aptree_t copy = r.tree.func->copy_tree(r.tree);
    EXPECT_EQ(written(copy), text);
    read_result again = read(text);
    EXPECT_EQ(again.rc, 0);
    EXPECT_EQ(written(again.tree), text);
    r.tree.delete_tree();
    copy.delete_tree();
    again.tree.delete_tree();

    r = read(beyond);
    EXPECT_EQ(r.rc, 23);
    r.tree.delete_tree();
  });
  // Deeper still, nested in every argument position.
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "not_between ";
  on_thread_stack([&] {
    read_result r = read(nested);
    EXPECT_EQ(r.rc, 23);
    r.tree.delete_tree();
  });
}

// An argument array grows as its trees arrive: every argument keeps its
// place across each growth, and a count the text does not back leaves what
// was read in the tree, counted, for delete_tree.
TEST_F(ExprTest, ArgumentArraysGrowAsTheirTreesArriveAndKeepTheirOrder) {
  for (int n : {1, 4, 5, 9, 17, 100}) {
    SCOPED_TRACE(n);
    std::string text = "empty INT " + std::to_string(n) + " ";
    for (int i = 0; i < n; ++i) {
      text += "literal INT '";
      text += std::to_string(i);
      text += "' ";
    }
    read_result r = read(text);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.tree.nargs, n);
    for (int i = 0; i < n; ++i) {
      const auto* v = dynamic_cast<const Int4Adt*>(as<Aliteral_t>(r.tree.args[i]).adt());
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->getIntVal(), i);
    }
    EXPECT_EQ(written(r.tree), text);
    r.tree.delete_tree();
  }
  // Nine trees of a thousand promised, then the end: the nine and the place
  // of the tenth are in the tree.
  std::string cut = "func_apply f 0 0 INT 1000";
  for (int i = 0; i < 9; ++i) cut += " literal INT '7'";
  read_result r = read(cut);
  EXPECT_EQ(r.rc, 23);
  ASSERT_EQ(r.tree.nargs, 10);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(r.tree.args[i].func->is_literal());
  EXPECT_EQ(r.tree.args[9].func, nullptr);
  r.tree.delete_tree();
}

TEST_F(ExprTest, TheReaderTakesOneTreeAndReplacesWhatItHeld) {
  // The relational form the execution side writes, without a blank after the
  // count: the number ends at its last digit.
  read_result r = read("\"=\" 0 0 BOOL 2literal INT '1' literal INT '2' NEXT token");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.rest, " NEXT token");
  EXPECT_EQ(r.tree.nargs, 2);

  std::istringstream in("isnull literal INT '7'");
  ASSERT_EQ(r.tree.read(in, "", "", "", ""), 0);
  EXPECT_EQ(written(r.tree), "isnull literal INT '7'");
  r.tree.delete_tree();

  // Several trees in one stream, one after the other, as a plan holds them.
  std::istringstream many(std::string(kStoreStatsTree) + "\n" + kStoreStatsTree + "\n");
  for (int i = 0; i < 2; ++i) {
    Aptree_t t;
    ASSERT_EQ(t.read(many, "STORES", "", "", ""), 0);
    EXPECT_EQ(written(t), kStoreStatsTree);
    t.delete_tree();
  }
}

// "OID" reads only through the maker the layer above installs, and is no
// keyword again once it is taken away.
TEST_F(ExprTest, AnOidNodeReadsOnlyThroughTheInstalledMaker) {
  Aset_oid_node_maker([]() -> Afunc_t* { return new Afunc_t(Afunc_t::OIDREF); });
  read_result r = read("oid BOOL 0");
  EXPECT_EQ(r.rc, 0);
  ASSERT_NE(r.tree.func, nullptr);
  EXPECT_EQ(r.tree.func->type(), Afunc_t::OIDREF);
  r.tree.delete_tree();
  Aset_oid_node_maker(nullptr);
  read_result refused = read("OID BOOL 0");
  EXPECT_EQ(refused.rc, 23);
  refused.tree.delete_tree();
}

}  // namespace

namespace {

// A locale that groups digits by threes with a comma.
struct grouping : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

TEST_F(ExprTest, NumbersAreWrittenAndReadInTheCLocaleWhateverTheStreams) {
  const std::locale grouped(std::locale::classic(), new grouping);
  Aptree_t t =
      node(new Aopen_relop_t(F::LT, 1234567, static_cast<AdtInfo::FuncId>(31),
                             AdtInfo::funcFunction, AdtInfo::AttrType(AdtInfo::_BoolAdt), "<"),
           {int_literal(1234567), int_literal(2)});
  std::ostringstream out;
  out.imbue(grouped);
  ASSERT_EQ(t.write(out), 0);
  EXPECT_EQ(out.str(), "< 1234567 31 BOOL 2 literal INT '1234567' literal INT '2' ");
  std::istringstream in(out.str());
  in.imbue(grouped);
  Aptree_t back;
  ASSERT_EQ(back.read(in, "", "", "", ""), 0);
  EXPECT_EQ(as<Aopen_relop_t>(back).getFuncReg(), 1234567);
  EXPECT_EQ(written(back), out.str());
  t.delete_tree();
  back.delete_tree();
}

}  // namespace
