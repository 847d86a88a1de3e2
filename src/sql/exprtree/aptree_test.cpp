// Tests of the expression-tree nodes: new nodes and their fields, init,
// add_arg and the two deletions, copies of every class and deep copies that
// share nothing with their source, attribute typing through the catalog, and
// trees far deeper than any recursion could walk, copied and deleted on a
// thread's small stack.
#include "aptree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "expr_fixture.h"
#include "real_adt.h"

namespace {

using F = Afunc_t;

// Every node of a tree, in preorder.
void nodes_of(const Aptree_t& t, std::vector<const Aptree_t*>& out) {
  out.push_back(&t);
  for (int i = 0; i < t.nargs; ++i) nodes_of(t.args[i], out);
}

Aptree_t sample_tree() {
  // (STORE_NAME = 'SYS_V_STORE_STATS' and abs(PAGES, 2.5, -4) != 3) or PAGES is null
  auto* abs = new Af_apply_t(4, static_cast<AdtInfo::FuncId>(17), AdtInfo::funcFunction,
                             AdtInfo::AttrType(AdtInfo::_Int4Adt), "abs");
  auto* real = new RealAdt;
  real->setRealVal(2.5);
  Aptree_t call = ExprTest::node(abs, {ExprTest::attribute("$1", "TOTAL_ALLOCATED_PAGES"),
                                       ExprTest::literal(real), ExprTest::int_literal(-4)});
  Aptree_t conj = ExprTest::node(new Aboolfunc_t(F::AND),
                                 {ExprTest::compare(F::EQ, ExprTest::attribute("$1", "STORE_NAME"),
                                                    ExprTest::string_literal("SYS_V_STORE_STATS")),
                                  ExprTest::compare(F::NE, call, ExprTest::int_literal(3))});
  return ExprTest::node(
      new Aboolfunc_t(F::OR),
      {conj, ExprTest::node(new Aisnull_t(F::ISNULL),
                            {ExprTest::attribute("$1", "TOTAL_ALLOCATED_PAGES")})});
}

TEST_F(ExprTest, NewNodesAreBooleanAndNewTreesEmpty) {
  const Aptree_t t;
  EXPECT_EQ(t.func, nullptr);
  EXPECT_EQ(t.nargs, 0);
  EXPECT_EQ(t.args, nullptr);

  std::unique_ptr<Afunc_t> made[] = {
      std::make_unique<Afunc_t>(F::EMPTY),
      std::make_unique<Aboolfunc_t>(F::OR),
      std::make_unique<Anot_t>(),
      std::make_unique<Aisnull_t>(F::NOTNULL),
      std::make_unique<Arange_t>(F::BETWEEN),
      std::make_unique<Aopen_relop_t>(F::GE),
      std::make_unique<Aclose_relop_t>(F::NE),
      std::make_unique<Aovlp_t>(F::OVERLAPS),
      std::make_unique<Af_apply_t>(),
  };
  const F::type_t kinds[] = {F::EMPTY, F::OR, F::NOT,      F::NOTNULL,   F::BETWEEN,
                             F::GE,    F::NE, F::OVERLAPS, F::FUNC_APPLY};
  for (size_t i = 0; i < std::size(made); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i]->type(), kinds[i]);
    EXPECT_EQ(made[i]->return_type(t).baseType(), AdtInfo::_BoolAdt);
    EXPECT_FALSE(made[i]->return_type(t).isParameterized());
    EXPECT_EQ(made[i]->is_relop(), i >= 5 && i <= 7);
    EXPECT_FALSE(made[i]->is_oidref());
    EXPECT_FALSE(made[i]->is_attref());
  }
  const auto& apply = static_cast<const Af_apply_t&>(*made[8]);
  EXPECT_TRUE(apply.is_function());
  EXPECT_STREQ(apply.name(), "");
  EXPECT_EQ(apply.funcid(), 0);
  EXPECT_EQ(apply.getFuncReg(), 0);
}

TEST_F(ExprTest, InitAndAddArgTakeFieldCopiesAndShallowDeleteLeavesTheSubtrees) {
  Aptree_t a = int_literal(1), b = int_literal(2), c = int_literal(3);
  Aptree_t parts[] = {a, b};
  Aptree_t t;
  t.init(new Aboolfunc_t(F::AND), 2, parts);
  ASSERT_EQ(t.nargs, 2);
  EXPECT_NE(t.args, parts);
  EXPECT_EQ(t.args[0].func, a.func);  // shared, not copied
  EXPECT_EQ(t.args[1].func, b.func);

  t.add_arg(c);
  ASSERT_EQ(t.nargs, 3);
  EXPECT_EQ(t.args[0].func, a.func);
  EXPECT_EQ(t.args[2].func, c.func);

  Afunc_t* root = t.func;
  t.shallow_delete_tree();
  EXPECT_EQ(t.func, root);
  EXPECT_EQ(t.nargs, 0);
  EXPECT_EQ(t.args, nullptr);
  // The subtrees live on and are still their own trees.
  EXPECT_EQ(written(a), "literal INT '1'");
  EXPECT_EQ(written(c), "literal INT '3'");
  a.delete_tree();
  b.delete_tree();
  c.delete_tree();
  delete root;

  // With a count of 0 or less the argument field is left as it was.
  Aptree_t z;
  z.init(new Anot_t, 0, parts);
  EXPECT_EQ(z.nargs, 0);
  EXPECT_EQ(z.args, nullptr);
  Aptree_t held[1];
  z.args = held;
  z.init(z.func, -2, nullptr);
  EXPECT_EQ(z.args, held);
  EXPECT_EQ(z.nargs, -2);
  z.args = nullptr;
  z.delete_tree();
  EXPECT_EQ(z.func, nullptr);

  // A tree read with a count below 0 takes its first argument as the only one.
  Aptree_t neg;
  neg.init(new Afunc_t(F::EMPTY), -3, nullptr);
  neg.add_arg(int_literal(9));
  EXPECT_EQ(neg.nargs, 1);
  EXPECT_EQ(written(neg), "empty BOOL 1 literal INT '9' ");
  neg.delete_tree();
}

TEST_F(ExprTest, DeleteTreeFreesEverythingAndClearsTheFields) {
  // A node without a function node: its arguments only.
  Aptree_t parts[] = {int_literal(1), sample_tree()};
  Aptree_t t;
  t.init(nullptr, 2, parts);
  t.delete_tree();
  EXPECT_EQ(t.func, nullptr);
  EXPECT_EQ(t.nargs, 0);
  EXPECT_EQ(t.args, nullptr);
  t.delete_tree();  // an empty tree: nothing to do

  Aptree_t s = sample_tree();
  s.delete_tree();
  EXPECT_EQ(s.func, nullptr);
  EXPECT_EQ(s.nargs, 0);
  EXPECT_EQ(s.args, nullptr);
  // What this leaks or frees twice the sanitizer build reports.
}

TEST_F(ExprTest, CopyTreeSharesNothingWithItsSource) {
  Aptree_t src = sample_tree();
  const std::string text = written(src);
  ASSERT_EQ(text.front(), 'o') << text;
  Aptree_t copy = src.func->copy_tree(src);

  std::vector<const Aptree_t*> a, b;
  nodes_of(src, a);
  nodes_of(copy, b);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 13u);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(a[i]->func, nullptr);
    EXPECT_NE(a[i]->func, b[i]->func);
    EXPECT_EQ(typeid(*a[i]->func), typeid(*b[i]->func));
    EXPECT_EQ(a[i]->nargs, b[i]->nargs);
    if (a[i]->nargs > 0) {
      EXPECT_NE(a[i]->args, b[i]->args);
    }
    if (const auto* lit = dynamic_cast<const Aliteral_t*>(a[i]->func)) {
      const auto* other = static_cast<const Aliteral_t*>(b[i]->func);
      EXPECT_NE(lit->adt(), other->adt());
      EXPECT_TRUE(lit->adt()->equal(*other->adt()));
    }
  }
  EXPECT_EQ(written(copy), text);
  // The copy outlives its source whole; the sanitizer build sees any node
  // the two would share.
  src.delete_tree();
  EXPECT_EQ(written(copy), text);
  copy.delete_tree();

  // An empty tree and a node without a function node copy as they are.
  Aptree_t parts[] = {int_literal(7)};
  Aptree_t bare;
  bare.init(nullptr, 1, parts);
  Aptree_t c2 = Afunc_t(F::EMPTY).copy_tree(bare);
  EXPECT_EQ(c2.func, nullptr);
  ASSERT_EQ(c2.nargs, 1);
  EXPECT_NE(c2.args[0].func, bare.args[0].func);
  bare.delete_tree();
  c2.delete_tree();
}

// Each class's copy keeps its class and every field; a literal's value is a
// value of its own that equals the source's.
TEST_F(ExprTest, DuplicateKeepsTheClassAndItsFields) {
  const AdtInfo::AttrType real(AdtInfo::_RealAdt), integer(AdtInfo::_Int4Adt);
  auto* empty = new Afunc_t(F::EMPTY);
  empty->set_return_type(integer);
  auto* v = new Int4Adt;
  v->setIntVal(42);
  std::unique_ptr<Afunc_t> nodes[] = {
      std::unique_ptr<Afunc_t>(empty),
      std::make_unique<Aboolfunc_t>(F::OR),
      std::make_unique<Anot_t>(),
      std::make_unique<Aisnull_t>(F::NOTNULL),
      std::make_unique<Arange_t>(F::NOT_BETWEEN),
      std::make_unique<Aopen_relop_t>(F::GE, 7, static_cast<AdtInfo::FuncId>(12),
                                      AdtInfo::funcMethod, real, "ge"),
      std::make_unique<Aclose_relop_t>(F::EQ, 8, static_cast<AdtInfo::FuncId>(13),
                                       AdtInfo::funcFunction, integer, "eq"),
      std::make_unique<Aovlp_t>(F::NOT_OVERLAPS, 9, static_cast<AdtInfo::FuncId>(14),
                                AdtInfo::funcFunction, integer, "novl"),
      std::make_unique<Af_apply_t>(5, static_cast<AdtInfo::FuncId>(40), AdtInfo::funcAggregate,
                                   integer, "count"),
      std::make_unique<Aliteral_t>(integer, v),
      std::make_unique<Arelattr_t>("$2", "SALARY", "sfx", "DEPT"),
  };
  const Aptree_t none;
  for (const auto& n : nodes) {
    SCOPED_TRACE(typeid(*n).name());
    std::unique_ptr<Afunc_t> d(n->duplicate());
    ASSERT_NE(d.get(), n.get());
    EXPECT_EQ(typeid(*d), typeid(*n));
    EXPECT_EQ(d->type(), n->type());
    EXPECT_TRUE(d->return_type(none).deep_eq(n->return_type(none)));
    if (const auto* f = dynamic_cast<const Afunc_id_t*>(n.get())) {
      const auto& g = static_cast<const Afunc_id_t&>(*d);
      EXPECT_EQ(g.funcid(), f->funcid());
      EXPECT_EQ(g.getFuncReg(), f->getFuncReg());
      EXPECT_EQ(g.func_kind(), f->func_kind());
      EXPECT_STREQ(g.name(), f->name());
    }
    if (const auto* a = dynamic_cast<const Arelattr_t*>(n.get())) {
      const auto& b = static_cast<const Arelattr_t&>(*d);
      EXPECT_STREQ(b.relname(), a->relname());
      EXPECT_STREQ(b.attrname(), a->attrname());
      EXPECT_STREQ(b.suffix(), a->suffix());
    }
    if (const auto* l = dynamic_cast<const Aliteral_t*>(n.get())) {
      const auto& m = static_cast<const Aliteral_t&>(*d);
      ASSERT_NE(m.adt(), nullptr);
      EXPECT_NE(m.adt(), l->adt());
      EXPECT_TRUE(m.adt()->equal(*l->adt()));
      EXPECT_EQ(m.adt_type().baseType(), AdtInfo::_Int4Adt);
    }
  }
  // A literal without a value yet copies as one without a value; a null
  // value stays null.
  Aliteral_t empty_lit(integer, nullptr);
  std::unique_ptr<Afunc_t> e(empty_lit.duplicate());
  EXPECT_EQ(static_cast<Aliteral_t&>(*e).adt(), nullptr);
  auto* null_value = new Int4Adt;
  null_value->setNullFlag(true);
  Aliteral_t null_lit(integer, null_value);
  std::unique_ptr<Afunc_t> n(null_lit.duplicate());
  EXPECT_TRUE(static_cast<Aliteral_t&>(*n).adt()->isNull());
}

TEST_F(ExprTest, AttributeNodesAreTypedFromTheirExtent) {
  struct {
    const char *rel, *attr, *extent;
    AdtInfo::_AttrType type;
  } cases[] = {
      {"$1", "SALARY", "EMP", AdtInfo::_Int4Adt},    {"$1", "SALARY", "DEPT", AdtInfo::_RealAdt},
      {"EMP", "SALARY", nullptr, AdtInfo::_Int4Adt},  // the extent defaults to the relation
      {"$1", "NOSUCH", "EMP", AdtInfo::_dummyAdt},   {"$1", "SALARY", "NOSUCH", AdtInfo::_dummyAdt},
  };
  const Aptree_t none;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + "." + c.attr);
    const Arelattr_t a(c.rel, c.attr, "q", c.extent);
    EXPECT_EQ(a.return_type(none).baseType(), c.type);
    EXPECT_STREQ(a.relname(), c.rel);
    EXPECT_STREQ(a.extentname(), c.rel);  // the relation name, as relname()
    EXPECT_STREQ(a.attrname(), c.attr);
    EXPECT_STREQ(a.suffix(), "q");
    EXPECT_EQ(cat.last.first, c.extent != nullptr ? c.extent : c.rel);
    EXPECT_TRUE(a.is_relattr());
    EXPECT_FALSE(a.is_relop());
  }
  EXPECT_EQ(em.GetInternalErrorCode(), 0);  // an unknown attribute records nothing here

  Arelattr_t copy;
  EXPECT_STREQ(copy.relname(), "");
  copy = Arelattr_t("$2", "ID", "", "DEPT");
  EXPECT_STREQ(copy.attrname(), "ID");
  EXPECT_EQ(copy.return_type(none).baseType(), AdtInfo::_Int4Adt);

  // The object-id test looks at the first five characters of the name.
  const std::pair<const char*, bool> oid[] = {
      {"__oid", true}, {"__oid_of_x", true}, {"__oi", false}, {"x__oid", false}, {"__OID", false}};
  for (const auto& [name, want] : oid)
    EXPECT_EQ(Arelattr_t("$1", name, "", "EMP").is_oidref(), want);

  // With no catalog every attribute has the unset type.
  {
    AexprCatalog* saved = Aexpr_catalog();
    Aset_expr_catalog(nullptr);
    EXPECT_EQ(Arelattr_t("$1", "SALARY", "", "EMP").return_type(none).baseType(),
              AdtInfo::_dummyAdt);
    Aset_expr_catalog(saved);
  }
}

TEST(ExprTreeDeathTest, AnAttributeNameOf80CharactersIsAConsistencyFailure) {
  const std::string n79(79, 'N'), n80(80, 'N');
  EXPECT_STREQ(Arelattr_t("$1", n79.c_str(), n79.c_str(), nullptr).attrname(), n79.c_str());
  const char* kCheck = "KEL checking failed in \"aptree.cpp [0-9]+\"";
  EXPECT_DEATH(Arelattr_t("$1", n80.c_str(), "", nullptr), kCheck);
  EXPECT_DEATH(Arelattr_t(n80.c_str(), "A", "", nullptr), kCheck);
  EXPECT_DEATH(Arelattr_t("$1", "A", n80.c_str(), nullptr), kCheck);
  // The function names are cut to 79 characters instead.
  Af_apply_t f(0, static_cast<AdtInfo::FuncId>(0), AdtInfo::funcFunction,
               AdtInfo::AttrType(AdtInfo::_Int4Adt), (n80 + "tail").c_str());
  EXPECT_EQ(std::string(f.name()), n79);
}

TEST_F(ExprTest, TreesOfAnyDepthAreCopiedAndDeletedWithoutRecursion) {
  // 200 000 NOT nodes over a literal: any recursion per level would overflow
  // a 64 KB stack many times over.
  Aptree_t t = int_literal(5);
  for (int i = 0; i < 200000; ++i) t = node(new Anot_t, {t});
  on_thread_stack([&] {
    Aptree_t copy = t.func->copy_tree(t);
    Aptree_t* p = &copy;
    int depth = 1;
    while (p->nargs == 1) {
      p = &p->args[0];
      ++depth;
    }
    EXPECT_EQ(depth, 200001);
    EXPECT_TRUE(p->func->is_literal());
    copy.delete_tree();
    t.delete_tree();
  });
  EXPECT_EQ(t.func, nullptr);
  // The writer does not take such a tree: it has no text the reader would
  // take. One level less it writes, on the small stack as well.
  Aptree_t deep = int_literal(1);
  for (int i = 1; i < kMaxTreeDepth; ++i) deep = node(new Anot_t, {deep});
  on_thread_stack([&] {
    std::ostringstream out;
    EXPECT_EQ(deep.write(out), 0);
    EXPECT_EQ(out.str().size(), 4u * (kMaxTreeDepth - 1) + std::strlen("literal INT '1'"));
    deep = node(new Anot_t, {deep});
    EXPECT_EQ(deep.write(out), 23);
  });
  deep.delete_tree();
}

}  // namespace
