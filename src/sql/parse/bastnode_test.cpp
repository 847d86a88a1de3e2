// Parse-tree nodes: building by value, texts, flattening left-deep lists,
// rewriting into a literal, and freeing trees of any depth.
#include "sql/parse/bastnode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "expr_fixture.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/parse/testing/parse_fixture.h"
#include "test_adts.h"

namespace {

using B = Bastnode_t;
using parse_testing::tree_text;

// An identifier leaf with its text.
B ident(const char* name, int line = 1) {
  B n;
  n.re_init(B::k_ident, B::identifier, 0, nullptr, line);
  // The null second argument makes set_text store two separate copies of name, so the leaf owns
  // both and must be freed once, by itself or through its parent.
  n.set_text(name, nullptr);
  return n;
}

// A node over copies of the given nodes, which it takes over.
B node(Bop_t* op, std::initializer_list<B> args, B::type_t kind = B::k_expr_list, int line = 1) {
  B n;
  // The initializer list's array lives only as long as the call. re_init copies the nodes out of
  // it, and their texts then belong to n, so a caller frees the result and not the nodes it passed
  // in.
  n.re_init(kind, op, static_cast<int>(args.size()), args.begin(), line);
  return n;
}

TEST(Bastnode, AFreshNode) {
  const B n;
  EXPECT_EQ(n.type, B::k_token);
  EXPECT_EQ(n.op, B::bogus);
  EXPECT_EQ(n.nargs, 0);
  EXPECT_EQ(n.args, nullptr);
  EXPECT_EQ(n.line, 0);
  EXPECT_EQ(n.ext_text, nullptr);
  EXPECT_EQ(n.int_text, nullptr);
  EXPECT_EQ(n.value, nullptr);
  EXPECT_EQ(n.sem, nullptr);
}

TEST(Bastnode, ReInitCopiesTheArgumentsIntoANewArrayAndKeepsTheRecord) {
  B args[2] = {ident("a"), ident("b")};
  B n;
  // The record is attached before re_init because the test checks that re_init leaves sem alone
  // while it replaces kind, operator, line and arguments.
  n.sem = new Bsem_rec_t;
  Bsem_rec_t* const sem = n.sem;
  n.re_init(B::k_expr, B::plus, 2, args, 4);
  EXPECT_EQ(n.type, B::k_expr);
  EXPECT_EQ(n.op, B::plus);
  EXPECT_EQ(n.line, 4);
  ASSERT_EQ(n.nargs, 2);
  EXPECT_NE(n.args, args);
  EXPECT_EQ(n.args[1].ext_text, args[1].ext_text) << "the contents pass over, not copies";
  EXPECT_EQ(n.sem, sem);
  n.delete_tree();  // frees the texts the arguments took over, and the record
  B none;
  // The elements of args still point at texts the delete_tree above has freed. That does no harm
  // here, since a count of 0 means the array is not read.
  none.re_init(B::k_optional, B::empty, 0, args, -1);
  EXPECT_EQ(none.args, nullptr);
  EXPECT_EQ(none.nargs, 0);
  EXPECT_EQ(none.line, -1);
}

TEST(Bastnode, SetTextCopiesBothOrTheFirstTwice) {
  const char ext[] = "Sel", upper[] = "SEL";
  B a, b, c;
  a.set_text(ext, upper);
  EXPECT_STREQ(a.ext_text, "Sel");
  EXPECT_STREQ(a.int_text, "SEL");
  EXPECT_NE(a.ext_text, ext);
  // The fallback works in one direction only: a null ext leaves ext_text null even when an
  // internal text is given.
  b.set_text(nullptr, upper);
  EXPECT_EQ(b.ext_text, nullptr);
  EXPECT_STREQ(b.int_text, "SEL");
  c.set_text(ext, nullptr);
  EXPECT_STREQ(c.ext_text, "Sel");
  EXPECT_STREQ(c.int_text, "Sel");
  // shallow_delete frees each text separately, so one block shared by both fields would be freed
  // twice.
  EXPECT_NE(c.ext_text, c.int_text) << "two copies";
  B none;
  none.set_text(nullptr, nullptr);
  EXPECT_EQ(none.ext_text, nullptr);
  EXPECT_EQ(none.int_text, nullptr);
  for (B* n : {&a, &b, &c}) n->shallow_delete();
}

TEST(Bastnode, FlattenMergesALeftDeepListInSourceOrder) {
  // Expected texts read operator:kind[text], with the kind as its enum number: identifier:32[a] is
  // a k_ident leaf, expr_list:10 a k_expr_list node.
  const struct {
    const char* what;
    B tree;
    const char* flat;
  } cases[] = {
      {"three, built left-recursively",
       node(B::expr_list,
            {node(B::expr_list, {node(B::expr_list, {ident("a")}), ident("b")}), ident("c")}),
       "expr_list:10(identifier:32[a], identifier:32[b], identifier:32[c])"},
      {"one", node(B::expr_list, {ident("a")}), "expr_list:10(identifier:32[a])"},
      {"no arguments", node(B::expr_list, {}), "expr_list:10"},
      {"chain nodes of two arguments",
       node(B::parameter_list, {node(B::parameter_list, {ident("p"), ident("q")}), ident("r")}),
       "parameter_list:10(identifier:32[p], identifier:32[q], identifier:32[r])"},
      {"an empty list at the bottom adds nothing",
       node(B::col_list, {node(B::col_list, {}), ident("b")}), "col_list:10(identifier:32[b])"},
      {"a node of another operator ends the chain",
       node(B::expr_list,
            {node(B::arg_list, {node(B::expr_list, {ident("x")}), ident("y")}), ident("z")}),
       "expr_list:10(arg_list:10(expr_list:10(identifier:32[x]), identifier:32[y]), "
       "identifier:32[z])"},
      {"an already flat list", node(B::expr_list, {ident("a"), ident("b")}),
       "expr_list:10(identifier:32[a], identifier:32[b])"},
  };
  for (const auto& c : cases) {
    // t shares its argument array with c.tree, so after flatten and delete_tree only the plain
    // fields of c.tree, such as op and type, may be read.
    B t = c.tree;
    EXPECT_EQ(&t.flatten(), &t);
    EXPECT_EQ(tree_text(t), c.flat) << c.what;
    EXPECT_EQ(t.op, c.tree.op) << c.what;
    EXPECT_EQ(t.type, c.tree.type) << c.what;
    t.delete_tree();
  }
  B leaf = ident("a");
  // before only remembers the pointers for comparison; leaf stays the one copy that is freed.
  const B before = leaf;
  leaf.flatten();
  EXPECT_EQ(leaf.args, before.args);
  EXPECT_EQ(leaf.ext_text, before.ext_text);
  leaf.shallow_delete();
}

TEST(Bastnode, RewriteAsLiteral) {
  // The tree is a + b * c, so the rewrite has a nested subtree to free as well as a direct leaf.
  B n = node(B::plus, {ident("a"), node(B::times, {ident("b"), ident("c")})}, B::k_expr, 7);
  n.rewrite_as_literal(new TestIntAdt(42), AdtInfo::AttrType(AdtInfo::_Int4Adt));
  EXPECT_EQ(n.type, B::k_expr);
  EXPECT_EQ(n.op, B::literal);
  EXPECT_EQ(n.nargs, 0);
  EXPECT_EQ(n.args, nullptr);
  EXPECT_EQ(n.line, 7);
  ASSERT_NE(n.value, nullptr);
  EXPECT_EQ(static_cast<TestIntAdt*>(n.value)->value, 42);
  ASSERT_NE(n.sem, nullptr);
  EXPECT_EQ(n.sem->type.baseType(), AdtInfo::_Int4Adt);
  EXPECT_STREQ(n.sem->var_name, "");
  EXPECT_EQ(n.sem->func_id, AdtInfo::_bogus);
  EXPECT_EQ(n.sem->attr.length, -1);
  // shallow_delete is enough because the rewritten node has no arguments left.
  n.shallow_delete();
  EXPECT_EQ(n.value, nullptr);
  EXPECT_EQ(n.sem, nullptr);
  EXPECT_EQ(n.op, B::literal) << "kind, operator and line stay";
  EXPECT_EQ(n.line, 7);
}

TEST(Bastnode, ArgsAreLiteralWhenEveryOneHasAValue) {
  B n = node(B::plus, {ident("a"), ident("b")});
  EXPECT_FALSE(n.are_args_literal());
  // The leaves keep the operator identifier, which shows that the answer depends on value alone.
  n.args[0].value = new TestIntAdt(1);
  EXPECT_FALSE(n.are_args_literal());
  n.args[1].value = new TestIntAdt(2);
  EXPECT_TRUE(n.are_args_literal());
  B leaf;
  EXPECT_TRUE(leaf.are_args_literal());
  n.delete_tree();
}

TEST(Bastnode, DeleteTreeFreesAChainOfAnyLengthOnAServerThreadsStack) {
  // A list not yet flattened is a chain as long as the list.
  B chain = node(B::expr_list, {ident("e")});
  // Each pass moves the old chain into the first argument of a new node, giving 200001 nested
  // lists with one identifier each.
  for (int i = 0; i < 200000; ++i) chain = node(B::expr_list, {chain, ident("e")});
  // Only the freeing runs on the limited stack, where one call per level would go 200001 calls
  // deep.
  on_stack_of(kThreadStack, [&] { chain.delete_tree(); });
  EXPECT_EQ(chain.nargs, 0);
  EXPECT_EQ(chain.args, nullptr);
}

}  // namespace
