// Bastnode_t: building, flattening and freeing parse-tree nodes.
#include "opt/bastnode.h"

#include <cstring>
#include <new>
#include <vector>

#include "base_adt.h"
#include "kel_check.h"
#include "opt/bop.h"
#include "opt/bsem_rec.h"

// Builds parse-tree nodes, turns nested lists into flat ones and frees whole trees. Copying a node
// is shallow, so the copy shares the args, value, sem and texts of the original and just one of
// the two may release them; set_text() stores fresh copies of the strings it is given.
char* Bcopy_text(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[n];
  ACHECK(copy != nullptr);
  std::memcpy(copy, text, n);
  return copy;
}

namespace {

// n fresh nodes (n > 0).
Bastnode_t* new_nodes(int n) {
  Bastnode_t* a = new (std::nothrow) Bastnode_t[static_cast<size_t>(n)];
  ACHECK(a != nullptr);
  return a;
}

}  // namespace

// Overwrites args, value and the texts without freeing them, so the caller releases or hands them
// on first. sem is left alone, which rewrite_as_literal() relies on.
void Bastnode_t::re_init(type_t kind, Bop_t* oper, int n, const Bastnode_t* a, int ln) {
  type = kind;
  op = oper;
  line = ln;
  nargs = n > 0 ? n : 0;
  args = nullptr;
  if (n > 0) {
    args = new_nodes(n);
    for (int i = 0; i < n; ++i) args[i] = a[i];
  }
  value = nullptr;
  ext_text = nullptr;
  int_text = nullptr;
}

void Bastnode_t::set_text(const char* ext, const char* internal) {
  ext_text = Bcopy_text(ext);
  int_text = Bcopy_text(internal != nullptr ? internal : ext);
}

void Bastnode_t::shallow_delete() {
  delete[] args;
  args = nullptr;
  nargs = 0;
  delete value;
  value = nullptr;
  delete sem;
  sem = nullptr;
  delete[] ext_text;
  ext_text = nullptr;
  delete[] int_text;
  int_text = nullptr;
}

void Bastnode_t::delete_tree() {
  if (nargs <= 0) return shallow_delete();
  // Copies of the nodes still to free: a copy shares what its node owns,
  // and is taken before the array that holds the node is freed.
  std::vector<Bastnode_t> work(args, args + nargs);
  shallow_delete();
  while (!work.empty()) {
    Bastnode_t n = work.back();
    work.pop_back();
    for (int i = 0; i < n.nargs; ++i) work.push_back(n.args[i]);
    n.shallow_delete();
  }
}

void Bastnode_t::rewrite_as_literal(baseAdt* v, const AdtInfo::AttrType& t) {
  for (int i = 0; i < nargs; ++i) args[i].delete_tree();
  shallow_delete();
  sem = new (std::nothrow) Bsem_rec_t;
  ACHECK(sem != nullptr);
  sem->type = t;
  re_init(k_expr, literal, 0, nullptr, line);
  value = v;
}

Bastnode_t& Bastnode_t::flatten() {
  if (nargs <= 0) return *this;
  Bop_t* const list = op;
  int count = 0;
  const Bastnode_t* at = this;
  // Follows the first arguments down the chain. For ((a, b), c) it counts c, then b, and the a
  // that ends the chain makes 3.
  for (; at->nargs >= 1 && at->op == list; at = &at->args[0]) count += at->nargs - 1;
  if (at->op != list) ++count;

  Bastnode_t* merged = count > 0 ? new_nodes(count) : nullptr;
  int fill = count;
  Bastnode_t chain = *this;
  while (chain.nargs >= 1 && chain.op == list) {
    // The chain is met from its end, so the array is filled backwards to keep the written order.
    for (int i = chain.nargs - 1; i >= 1; --i) merged[--fill] = chain.args[i];
    // The copy is taken before the array that holds this node is freed.
    const Bastnode_t first = chain.args[0];
    delete[] chain.args;
    chain = first;
  }
  if (chain.op != list) merged[--fill] = chain;
  ACHECK(fill == 0);
  nargs = count;
  args = merged;
  return *this;
}

bool Bastnode_t::are_args_literal() const {
  for (int i = 0; i < nargs; ++i)
    if (args[i].value == nullptr) return false;
  return true;
}
