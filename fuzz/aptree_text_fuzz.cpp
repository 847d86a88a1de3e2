// Fuzz target: the predicate notation of optimizer trees, which plans and the
// execution side's predicates hand to the optimizer's reader. Any text is
// read or refused (never a crash, a leak or a write past a field). A tree
// read writes a text that reads back into a tree writing the same text, and
// its deep copy writes that text too, after the original is deleted.
#include <sstream>
#include <string>

#include "aptree.h"
#include "expr_world.h"
#include "fuzz_util.h"

namespace {

std::string written(const Aptree_t& t) {
  std::ostringstream out;
  FUZZ_CHECK(t.write(out) == 0);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  expr_world& w = expr_world::get();
  w.em.Reset();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  Aptree_t tree;
  const int rc = tree.read(in, "STORES", "EMP", "s", "e");
  if (rc != 0) {
    FUZZ_CHECK(w.em.GetInternalErrorCode() != 0);
    tree.delete_tree();
    return 0;
  }
  const std::string text = written(tree);
  std::istringstream again(text);
  Aptree_t back;
  FUZZ_CHECK(back.read(again, "STORES", "EMP", "s", "e") == 0);
  FUZZ_CHECK(written(back) == text);
  Aptree_t copy = tree.func->copy_tree(tree);
  tree.delete_tree();
  FUZZ_CHECK(written(copy) == text);
  copy.delete_tree();
  back.delete_tree();
  return 0;
}
