// The operator and algorithm table of one statement: the single instance of
// every operator, algorithm and enforcer, each operator's algorithms in the
// order the search tries them, and the enforcers each algorithm may call on.
// Built after the query graph's init and installed in the query globals'
// `opalgo` for the statement's search.
#pragma once

#include <cstdint>

#include "sql/optimize/search/aops.h"

// The search's switches, as the query driver sets them for a statement.
struct Aoptimizeroptions_t {
  int32_t left_deep_only = 1;
  int32_t avoid_cross_products = 1;
  int32_t use_merge_join = 0;
  int32_t unused1 = 0;
  int32_t unused2 = 0;
  int32_t no_eq_closure = 0;
};

class Aopalgo_t {
 public:
  // With the options of the running statement (the defaults without any).
  Aopalgo_t();
  ~Aopalgo_t();
  Aopalgo_t(const Aopalgo_t&) = delete;
  Aopalgo_t& operator=(const Aopalgo_t&) = delete;

  // The table and options of the running statement.
  static Aopalgo_t* current();
  static const Aoptimizeroptions_t& options();

  Alist_t<Aalgo_t> dbrel_algos, select_algos, join_algos, aggrop_algos, distinctop_algos,
      outputop_algos, update_algos, deletestmt_algos;
  Alist_t<Aenforcer_t>* mergejoin_enforcers;
  Alist_t<Aenforcer_t>* aggralgo_enforcers;
  Alist_t<Aenforcer_t>* outputalgo_enforcers;

  Adbrel_t* dbrel;
  Aheapfile_t* heapfile;
  Aindex_t* index;
  Aselect_t* select;
  Afilescan_t* filescan;
  Aindexscan_t* indexscan;
  Ajoin_t* join;
  Aloopsjoin_t* loopsjoin;
  Anlidxjoin_t* nlidxjoin;
  Amergejoin_t* mergejoin;
  Ahashjoin_t* hashjoin;
  Aspatialjoin_t* spatialjoin;
  Aaggrop_t* aggrop;
  Aaggralgo_t* aggralgo;
  Adistinctop_t* distinctop;
  Adistinctalgo_t* distinctalgo;
  Aoutputop_t* outputop;
  Aoutputalgo_t* outputalgo;
  Aupdate_t* update;
  Aseq_update_t* seq_update;
  Aidx_update_t* idx_update;
  Adeletestmt_t* deletestmt;
  Aseq_delete_t* seq_delete;
  Aidx_delete_t* idx_delete;
  Asort_t* sort;
};
