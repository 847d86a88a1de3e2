// Bastnode_t: building, flattening and freeing parse-tree nodes.
#include "sql/parse/bastnode.h"

#include <cstring>
#include <new>
#include <vector>

#include "base_adt.h"
#include "kel_check.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "pred_pool.h"

namespace {

// The head before a text or an array says where it came from: the size
// class of its free list, or 0 for the general allocator.
constexpr std::size_t kHead = tagged_alloc::kHead;

// Texts of up to 16, 32 and 64 bytes with their NUL.
template <std::size_t Bytes>
char* pooled_text() {
  void* base = PredPool<Bytes>::take();
  *static_cast<std::uintptr_t*>(base) = Bytes;
  return static_cast<char*>(base) + kHead;
}

}  // namespace

char* Bcopy_text(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = nullptr;
  try {
    if (n <= 16) {
      copy = pooled_text<16>();
    } else if (n <= 32) {
      copy = pooled_text<32>();
    } else if (n <= 64) {
      copy = pooled_text<64>();
    } else {
      void* base = ::operator new(kHead + n);
      *static_cast<std::uintptr_t*>(base) = 0;
      copy = static_cast<char*>(base) + kHead;
    }
  } catch (const std::bad_alloc&) {
    Acheck_failed(__FILE_NAME__, __LINE__);
  }
  std::memcpy(copy, text, n);
  return copy;
}

void Bfree_text(char* text) {
  if (text == nullptr) return;
  void* base = text - kHead;
  switch (*static_cast<std::uintptr_t*>(base)) {
    case 16:
      return PredPool<16>::give(base);
    case 32:
      return PredPool<32>::give(base);
    case 64:
      return PredPool<64>::give(base);
    default:
      ::operator delete(base);
  }
}

Bastnode_t* Bnew_nodes(int n) { return new Bastnode_t[static_cast<size_t>(n)]; }

Bastnode_t* Bnew_node(int line) {
  Bastnode_t* n = Bnew_nodes(1);
  n->line = line;
  return n;
}

namespace {

// An array's head holds the number of nodes of its free list, or 0.
constexpr std::size_t kOne = sizeof(Bastnode_t), kTwo = 2 * sizeof(Bastnode_t);

}  // namespace

void* Bastnode_t::operator new[](std::size_t bytes) {
  void* base = nullptr;
  std::uintptr_t from = 0;
  try {
    if (bytes == kOne) {
      base = PredPool<kOne>::take();
      from = 1;
    } else if (bytes == kTwo) {
      base = PredPool<kTwo>::take();
      from = 2;
    } else {
      base = ::operator new(kHead + bytes);
    }
  } catch (const std::bad_alloc&) {
    Acheck_failed(__FILE_NAME__, __LINE__);
  }
  *static_cast<std::uintptr_t*>(base) = from;
  return static_cast<char*>(base) + kHead;
}

void Bastnode_t::operator delete[](void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kHead;
  switch (*static_cast<std::uintptr_t*>(base)) {
    case 1:
      return PredPool<kOne>::give(base);
    case 2:
      return PredPool<kTwo>::give(base);
    default:
      ::operator delete(base);
  }
}

void Bastnode_t::re_init(type_t kind, Bop_t* oper, int n, const Bastnode_t* a, int ln) {
  type = kind;
  op = oper;
  line = ln;
  nargs = n > 0 ? n : 0;
  args = nullptr;
  if (n > 0) {
    args = Bnew_nodes(n);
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
  Bfree_text(ext_text);
  ext_text = nullptr;
  Bfree_text(int_text);
  int_text = nullptr;
}

void Bastnode_t::delete_tree() {
  // A walk over the argument arrays still to free: each array is freed once
  // every node in it has been freed, and the walk's frames lie in a local
  // block that spills onto the heap only for trees deeper than it.
  struct frame {
    Bastnode_t* array;
    int next, count;
  };
  constexpr int kLocal = 64;
  frame local[kLocal];
  std::vector<frame> spilled;
  int top = 0;
  const auto push = [&](Bastnode_t* a, int n) {
    if (top < kLocal)
      local[top] = {a, 0, n};
    else
      spilled.push_back({a, 0, n});
    ++top;
  };
  const auto at = [&](int i) -> frame& {
    return i < kLocal ? local[i] : spilled[static_cast<size_t>(i - kLocal)];
  };

  Bastnode_t* const a = args;
  const int n = nargs;
  args = nullptr;
  nargs = 0;
  shallow_delete();
  if (n > 0) push(a, n);
  while (top > 0) {
    frame& f = at(top - 1);
    if (f.next == f.count) {
      delete[] f.array;
      --top;
      if (top >= kLocal) spilled.pop_back();
      continue;
    }
    Bastnode_t& child = f.array[f.next++];
    if (child.ext_text != nullptr || child.int_text != nullptr || child.value != nullptr ||
        child.sem != nullptr) {
      Bastnode_t own = child;  // without its arguments, which the walk frees
      own.args = nullptr;
      own.nargs = 0;
      own.shallow_delete();
    }
    if (child.nargs > 0) push(child.args, child.nargs);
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
  // A list whose first element is no list of its own is flat already.
  if (args[0].op != list) return *this;
  int count = 0;
  const Bastnode_t* at = this;
  for (; at->nargs >= 1 && at->op == list; at = &at->args[0]) count += at->nargs - 1;
  if (at->op != list) ++count;

  Bastnode_t* merged = count > 0 ? Bnew_nodes(count) : nullptr;
  int fill = count;
  Bastnode_t chain = *this;
  while (chain.nargs >= 1 && chain.op == list) {
    for (int i = chain.nargs - 1; i >= 1; --i) merged[--fill] = chain.args[i];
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
