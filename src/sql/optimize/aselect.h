// Selectivity estimation: the description of an expression's values from the
// catalog's statistics (an indexed attribute's distinct keys, minimum and
// maximum, an R-tree's universe box) and from literals, and the selectivity
// of a predicate, which the logical properties of selections and joins
// multiply into their cardinalities.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "aptree.h"
#include "sql/optimize/aquery.h"
#include "tarv_rectangle.h"

class Alognode_t;

// What is known of an expression's values; of a predicate only sel counts.
struct Aseldesc_t {
  double sel = 0;
  int32_t card = 0;
  int32_t num_distinct = 0;
  double min_val = 0;
  double max_val = 0;
  int32_t has_minmax = 0;
  TarvRectangle box;
  int32_t has_box = 0;
  int32_t no_stats = 0;
};

// The description of tree, evaluated on node's output (an attribute
// reference takes the attribute of node's properties in its class).
Aseldesc_t Aseldesc(const Aptree_t& tree, const Alognode_t* node);
// The product of the predicates' selectivities, taken as independent; an
// empty set gives 1.
double Aselectivity(Aset_t<Apred_t>& preds, const Alognode_t* node);

// What a search asks again and again, worked out once each: the
// selectivity of a predicate over a result of given attributes (all that
// an estimate reads of its node), the instructions of a predicate's tree
// (which read nothing of it) and the equivalence closure of a set of
// attributes. The search installs one for the length of its run, while
// neither the graph nor the statistics change; without one everything is
// worked out anew, to the same value.
class Aestimate_cache_t {
 public:
  double selectivity(const Apred_t& p, const Alognode_t* node);
  double instrs(const Apred_t& p);
  // The same for every member of preds, plus 5 each, summed in ascending
  // number: Acpu_instrs(preds, node).
  double instrs(const Aset_t<Apred_t>& preds);
  const Aset_t<Aattr_t>& eq_closure(Aset_t<Aattr_t>& attrs);

 private:
  struct Sel {
    int32_t pred;
    Aset_t<Aattr_t> attrs;
    double sel;
  };
  struct Closure {
    Aset_t<Aattr_t> attrs;
    Aset_t<Aattr_t> closure;
  };
  std::unordered_multimap<uint32_t, Sel> _sels;
  std::vector<double> _instrs;  // by predicate number; negative: not known yet
  std::unordered_multimap<uint32_t, Closure> _closures;
};

// The cache of the running search, or null.
Aestimate_cache_t* Acurrent_estimates();
// Aseldesc(p.tree, node).sel, through the running search's cache.
double Apred_selectivity(const Apred_t& p, const Alognode_t* node);
// Acpu_instrs(p.tree, node), through the running search's cache.
double Apred_instrs(const Apred_t& p);
