// Fuzz target: the predicate notation as the execution side reads it from
// plans. Any text is read or refused with an error recorded (never a crash, a
// leak or a write past a field). A predicate read writes a text that reads
// back into a predicate writing the same text, unless it holds an empty
// node, which has no text; its deep copy writes the same after the original
// is deleted, and evaluating it on an empty record answers (an error or a
// truth value) without a crash.
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_util.h"
#include "pred_tree.h"
#include "pred_world.h"
#include "tuple.h"

namespace {

bool holdsEmpty(const PredTreeNode* t) {
  if (t == nullptr) return false;
  return t->isEmpty() || holdsEmpty(t->leftTree()) || holdsEmpty(t->rightTree());
}

std::string written(const PredTreeNode& t, pred_world& w) {
  std::ostringstream out;
  FUZZ_CHECK(t.write(out, w.stores, w.emp) == 0);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pred_world& w = pred_world::get();
  w.em.Reset();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto tree = std::make_unique<PredTreeNode>();
  if (tree->read(in, w.stores, w.emp) != 0) {
    FUZZ_CHECK(w.em.GetInternalErrorCode() != 0);
    return 0;
  }
  // An empty node has no text, nor has a tree that holds one: the writer
  // refuses it.
  const bool empty = holdsEmpty(tree.get());
  std::string text;
  if (empty) {
    std::ostringstream out;
    FUZZ_CHECK(tree->write(out, w.stores, w.emp) != 0);
  } else {
    text = written(*tree, w);
    std::istringstream again(text);
    PredTreeNode back;
    FUZZ_CHECK(back.read(again, w.stores, w.emp) == 0);
    FUZZ_CHECK(written(back, w) == text);
  }
  std::unique_ptr<PredTreeNode> copy(tree->clone());
  tree.reset();
  if (!empty) FUZZ_CHECK(written(*copy, w) == text);
  Tuple left;
  PredTreeNode::SQLBool result;
  copy->evalPred(result, left, left);
  return 0;
}
