// Logical and physical properties of the search's nodes: what a result holds
// and how large it is (Alogprop_t), and its cost, order, grouping and
// partitioning (Aphyprop_t), with the comparisons and hashes the memo uses.
// A logical property is made per operator from its inputs' properties; every
// page count is at least 1.
#pragma once

#include <cstdint>

#include "aquery.h"
#include "extent_rec.h"

class Alogprop_t;
// The search's logical node (search/anode.h); the estimates read its
// properties.
class Alognode_t;
class Aphynode_t;
class Adbrel_t;
class Aselect_t;
class Ajoin_t;
class Aaggrop_t;
class Adistinctop_t;
class Aoutputop_t;
class Amodifyop_t;
class Aheapfile_t;
class Aindex_t;
class Afilescan_t;
class Aindexscan_t;
class Aloopsjoin_t;
class Anlidxjoin_t;
class Amergejoin_t;
class Ahashjoin_t;
class Aspatialjoin_t;
class Aaggralgo_t;
class Adistinctalgo_t;
class Aoutputalgo_t;
class Aseq_modify_t;
class Aidx_modify_t;
class Asort_t;

// The size rule of every estimate: ceil(cardinality * width / 8192), at
// least 1.
double Apages(double cardinality, int32_t width);

// The bytes a relation's tuples are taken to hold: the fixed length, or, for
// tuples of variable length, their average length from the relation's
// statistics, before any statistics the fixed part and kUnmeasuredBytes.
inline constexpr int32_t kUnmeasuredBytes = 64;
int32_t Atuple_width(const ExtentRec& e);

class Alogprop_t {
 public:
  Alogprop_t() = default;
  // The properties of node ln of each operator (the search's operators,
  // search/aops.h), from its children's: the makers below.
  Alogprop_t(const Adbrel_t* op, Alognode_t* ln);
  Alogprop_t(Aselect_t* op, Alognode_t* ln);
  Alogprop_t(Ajoin_t* op, Alognode_t* ln);
  Alogprop_t(const Aaggrop_t* op, Alognode_t* ln);
  Alogprop_t(const Adistinctop_t* op, Alognode_t* ln);
  Alogprop_t(const Aoutputop_t* op, Alognode_t* ln);
  Alogprop_t(Amodifyop_t* op, Alognode_t* ln);

  // A scan of relation r: its attributes, its cardinality (at least 1) and
  // its tuple width (Atuple_width).
  static Alogprop_t for_relation(const Arel_t& r);
  // A selection of the input applying preds (they replace the input's).
  static Alogprop_t for_select(const Alogprop_t& in, Aset_t<Apred_t>& preds,
                               const Alognode_t* node);
  // A join of l and r applying preds.
  static Alogprop_t for_join(const Alogprop_t& l, const Alogprop_t& r, Aset_t<Apred_t>& preds,
                             const Alognode_t* node);
  // An aggregation: one tuple without GROUP BY, else the first grouping
  // attribute's distinct keys (a tenth of the input without statistics).
  static Alogprop_t for_aggregate(const Alogprop_t& in);
  static Alogprop_t for_distinct(const Alogprop_t& in);
  static Alogprop_t for_output(const Alogprop_t& in);
  // An update or a delete applying preds.
  static Alogprop_t for_modify(const Alogprop_t& in, Aset_t<Apred_t>& preds);

  // The join of l and r in place: the sets first, then the estimate, which
  // may read them through node.
  void make_join(const Alogprop_t& l, const Alogprop_t& r, Aset_t<Apred_t>& preds,
                 const Alognode_t* node);

  bool IsEqualTo(const Alogprop_t& o) const;
  int32_t Hash() const;
  // Hash() without its distinct term: IsEqualTo takes a distinct of 0 as
  // equal to any but 1, so equal properties share this one, never fail it.
  int32_t EqualityKey() const;
  // A sort order beginning with attrs[0] may still pay off above this node:
  // a pending predicate or the first ORDER BY attribute uses the attribute's
  // class.
  bool is_interesting_sortorder(int n, Aattr_t* const* attrs, const int* asc) const;
  // The lowest-numbered attribute of attrs in a's class, or null.
  Aattr_t* get_eq_attr(const Aattr_t* a) const;

  Aset_t<Arel_t> rels;
  Aset_t<Apred_t> preds;
  Aset_t<Aattr_t> attrs;
  Aset_t<Aattr_t> eq_attrs;
  Aset_t<Arel_t> conn_rels;
  double pages = 1;
  double cardinality = 0;
  int32_t width = 0;
  int32_t aggregated = 0;
  int32_t output = 0;
  int32_t distinct = 0;
};

class Aphyprop_t {
 public:
  Aphyprop_t() = default;
  // The order, grouping, partitioning and cost of node p of each algorithm
  // (search/aops.h).
  Aphyprop_t(const Aheapfile_t* a, Aphynode_t* p);
  Aphyprop_t(const Aindex_t* a, Aphynode_t* p);
  Aphyprop_t(const Afilescan_t* a, Aphynode_t* p);
  Aphyprop_t(const Aindexscan_t* a, Aphynode_t* p);
  Aphyprop_t(const Aloopsjoin_t* a, Aphynode_t* p);
  Aphyprop_t(const Anlidxjoin_t* a, Aphynode_t* p);
  Aphyprop_t(const Amergejoin_t* a, Aphynode_t* p);
  Aphyprop_t(const Ahashjoin_t* a, Aphynode_t* p);
  Aphyprop_t(const Aspatialjoin_t* a, Aphynode_t* p);
  Aphyprop_t(const Aaggralgo_t* a, Aphynode_t* p);
  Aphyprop_t(const Adistinctalgo_t* a, Aphynode_t* p);
  Aphyprop_t(const Aoutputalgo_t* a, Aphynode_t* p);
  Aphyprop_t(const Aseq_modify_t* a, Aphynode_t* p);
  Aphyprop_t(const Aidx_modify_t* a, Aphynode_t* p);
  Aphyprop_t(const Asort_t* a, Aphynode_t* p);
  // A copy of o, order included (the requirement a constraint makes).
  static Aphyprop_t* copy_of(const Aphyprop_t& o);
  ~Aphyprop_t();
  Aphyprop_t(const Aphyprop_t&) = delete;
  Aphyprop_t& operator=(const Aphyprop_t&) = delete;

  // n attributes with their directions (null asc: all ascending); n < 1 is
  // no order.
  void set_sortorder(int n, Aattr_t* const* attrs, const int* asc);
  void set_sortorder(Aattr_t* a, int asc);

  // Equal orders (attribute by attribute up to equivalence, the same
  // directions) and equal grouping; cost and partitioning do not count.
  bool IsEqualTo(const Aphyprop_t& o) const;
  int32_t Hash(const Alogprop_t& logprops) const { return HashWith(logprops.Hash()); }
  // The same, from the logical properties' hash.
  int32_t HashWith(int32_t logical_hash) const;
  bool IsInteresting(const Alogprop_t& logprops) const;

  double cost = -1;
  Aattr_t** sortorder = nullptr;
  int32_t num_sort_attrs = 0;
  int32_t* ascending = nullptr;
  int32_t grouped = 0;
  Aattr_t* partition_attr = nullptr;
  tarv_op_t::part_flag_t partition_kind = tarv_op_t::DONT_CARE_PARTITIONING;

 private:
  // Orders of up to two attributes, nearly all of them, are kept here
  // rather than in arrays of their own.
  static constexpr int kInlineOrder = 2;
  void drop_order();
  Aattr_t* _inline_order[kInlineOrder];
  int32_t _inline_ascending[kInlineOrder];
};
