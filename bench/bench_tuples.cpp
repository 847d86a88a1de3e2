// Predicates and tuples: the predicate notation as the execution side reads
// and writes it into predicate trees (BM_ReadPredicate, BM_WritePredicate,
// BM_ReadPredicateText) and as the optimizer's trees do (BM_*TreePredicate*):
// one predicate read and written, and a plan's conjunction of 10 000
// predicates read whole, beside the same text read word by word with the
// standard extractor over the same kind of stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <istream>
#include <sstream>
#include <string>

#include "aptree.h"
#include "expr_world.h"
#include "pred_tree.h"
#include "pred_world.h"
#include "text_stream.h"

namespace {

// The store-statistics predicate as the execution side writes it: a
// conjunction of an equality and a null test, six nodes.
const std::string kStoreStats =
    "and \"=\" 0 0 BOOL 2attribute STORE_NAME relation \"$1\" literal STRING "
    "'SYS_V_STORE_STATS' NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"$1\"";

// Conjunct i of the plan's predicate, in the execution side's form.
std::string conjunct(int i) {
  const std::string n = std::to_string(i);
  switch (i % 4) {
    case 0:
      return "\"=\" 0 0 BOOL 2attribute STORE_NAME relation \"$1\" literal STRING 'STORE_" + n +
             "'";
    case 1:
      return "\"<\" 0 0 BOOL 2attribute TOTAL_ALLOCATED_PAGES relation \"$1\" literal INT '" + n +
             "'";
    case 2:
      return "NOTNULL attribute TOTAL_ALLOCATED_PAGES relation \"$1\"";
    default:
      return "\">=\" 0 0 BOOL 2attribute SALARY relation \"$2\" literal REAL '" + n + ".5'";
  }
}

// Conjuncts lo to hi-1 joined by "and" into a balanced tree, one conjunct a
// line. (A left-deep chain of as many is deeper than the reader takes.)
void conjunction(int lo, int hi, std::string& out) {
  if (hi - lo == 1) {
    out += conjunct(lo);
    out += '\n';
    return;
  }
  out += "and ";
  const int mid = lo + (hi - lo) / 2;
  conjunction(lo, mid, out);
  conjunction(mid, hi, out);
}

constexpr int kConjuncts = 10000;

const std::string& plan_text() {
  static const std::string text = [] {
    std::string t;
    conjunction(0, kConjuncts, t);
    return t;
  }();
  return text;
}

// The execution side's trees. Registered first: the optimizer's world puts
// a stand-in in place of the STRING type for the rest of the run.
void BM_ReadPredicate(benchmark::State& state) {
  pred_world& w = pred_world::get();
  PredTreeNode tree;
  for (auto _ : state) {
    text_stream in(kStoreStats);
    // Each read releases the tree the last one made.
    tree.purge();
    if (tree.read(in, w.stores, w.emp) != 0) {
      state.SkipWithError("the predicate does not read");
      break;
    }
    benchmark::DoNotOptimize(tree.leftTree());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStoreStats.size()));
}
BENCHMARK(BM_ReadPredicate);

void BM_WritePredicate(benchmark::State& state) {
  pred_world& w = pred_world::get();
  PredTreeNode tree;
  text_stream in(kStoreStats);
  if (tree.read(in, w.stores, w.emp) != 0) {
    state.SkipWithError("the predicate does not read");
    return;
  }
  std::ostringstream out;
  int64_t bytes = 0;
  for (auto _ : state) {
    out.seekp(0);
    if (tree.write(out, w.stores, w.emp) != 0) {
      state.SkipWithError("the predicate does not write");
      break;
    }
    bytes += out.tellp();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WritePredicate);

void BM_ReadPredicateText(benchmark::State& state) {
  pred_world& w = pred_world::get();
  const std::string& text = plan_text();
  PredTreeNode tree;
  for (auto _ : state) {
    text_stream in(text);
    tree.purge();
    if (tree.read(in, w.stores, w.emp) != 0) {
      state.SkipWithError("the plan's predicate does not read");
      break;
    }
    benchmark::DoNotOptimize(tree.leftTree());
  }
  state.SetItemsProcessed(state.iterations() * kConjuncts);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadPredicateText)->Unit(benchmark::kMillisecond);

// The optimizer's trees.
void BM_ReadTreePredicate(benchmark::State& state) {
  expr_world::get();
  Aptree_t tree;
  for (auto _ : state) {
    text_stream in(kStoreStats);
    // Each read releases the tree the last one made.
    if (tree.read(in, "STORES", "", "", "") != 0) {
      state.SkipWithError("the predicate does not read");
      break;
    }
    benchmark::DoNotOptimize(tree.func);
  }
  tree.delete_tree();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStoreStats.size()));
}
BENCHMARK(BM_ReadTreePredicate);

void BM_WriteTreePredicate(benchmark::State& state) {
  expr_world::get();
  Aptree_t tree;
  text_stream in(kStoreStats);
  if (tree.read(in, "STORES", "", "", "") != 0) {
    state.SkipWithError("the predicate does not read");
    return;
  }
  std::ostringstream out;
  int64_t bytes = 0;
  for (auto _ : state) {
    out.seekp(0);
    if (tree.write(out) != 0) {
      state.SkipWithError("the predicate does not write");
      break;
    }
    bytes += out.tellp();
  }
  tree.delete_tree();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WriteTreePredicate);

void BM_ReadTreePredicateText(benchmark::State& state) {
  expr_world::get();
  const std::string& text = plan_text();
  Aptree_t tree;
  for (auto _ : state) {
    text_stream in(text);
    if (tree.read(in, "STORES", "EMP", "", "") != 0) {
      state.SkipWithError("the plan's predicate does not read");
      break;
    }
    benchmark::DoNotOptimize(tree.func);
  }
  tree.delete_tree();
  state.SetItemsProcessed(state.iterations() * kConjuncts);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadTreePredicateText)->Unit(benchmark::kMillisecond);

void BM_IstreamWords(benchmark::State& state) { istream_words(state, plan_text()); }
BENCHMARK(BM_IstreamWords)->Unit(benchmark::kMillisecond);

}  // namespace
