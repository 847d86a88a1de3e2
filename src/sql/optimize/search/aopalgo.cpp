// Building and freeing the operator and algorithm table.
#include "sql/optimize/search/aopalgo.h"

#include <new>

#include "client_desc.h"
#include "kel_check.h"

namespace {

// Builds the table of operators, algorithms and enforcers that one statement's search clones from,
// and frees it again. The constructor works bottom up: the sort enforcer and its lists, then the
// algorithms, then the operators that receive the filled algorithm lists. The static accessors
// find the installed table and the options through the current query globals, and the constructor
// itself reads those options. The table owns each instance through its named pointer, and the
// lists only refer to them.
template <typename T>
T* made(T* p) {
  // The nothrow form of new returns null instead of throwing, so a failed allocation shows up
  // here.
  ACHECK(p != nullptr);
  return p;
}

// Rewinding first makes Insert place the element at the head, so adding A and then B leaves B, A.
template <typename L, typename T>
void add(L& list, T* e) {
  list.StartTraversal();
  list.Insert(e);
}

}  // namespace

// Null when there are no current globals, and also while no table is installed in them.
Aopalgo_t* Aopalgo_t::current() {
  Aglob_vars_t* g = Acurrent_globals();
  return g != nullptr ? static_cast<Aopalgo_t*>(g->opalgo) : nullptr;
}

// The fallback is one shared static object, so the returned reference stays valid without a
// statement.
const Aoptimizeroptions_t& Aopalgo_t::options() {
  static const Aoptimizeroptions_t defaults;
  Aglob_vars_t* g = Acurrent_globals();
  return g != nullptr && g->oopt != nullptr ? *static_cast<Aoptimizeroptions_t*>(g->oopt)
                                            : defaults;
}

Aopalgo_t::Aopalgo_t() {
  sort = made(new (std::nothrow) Asort_t());
  // One list per input: two for the binary merge join, one each for aggregation and output.
  mergejoin_enforcers = made(new (std::nothrow) Alist_t<Aenforcer_t>[2]);
  add(mergejoin_enforcers[0], static_cast<Aenforcer_t*>(sort));
  add(mergejoin_enforcers[1], static_cast<Aenforcer_t*>(sort));
  aggralgo_enforcers = made(new (std::nothrow) Alist_t<Aenforcer_t>[1]);
  add(aggralgo_enforcers[0], static_cast<Aenforcer_t*>(sort));
  outputalgo_enforcers = made(new (std::nothrow) Alist_t<Aenforcer_t>[1]);
  add(outputalgo_enforcers[0], static_cast<Aenforcer_t*>(sort));

  // Each list is filled in front, so it is tried in the reverse order.
  heapfile = made(new (std::nothrow) Aheapfile_t());
  index = made(new (std::nothrow) Aindex_t());
  // The index access ends up ahead of the heap file.
  add(dbrel_algos, static_cast<Aalgo_t*>(heapfile));
  add(dbrel_algos, static_cast<Aalgo_t*>(index));
  dbrel = made(new (std::nothrow) Adbrel_t(dbrel_algos));

  filescan = made(new (std::nothrow) Afilescan_t());
  indexscan = made(new (std::nothrow) Aindexscan_t());
  add(select_algos, static_cast<Aalgo_t*>(filescan));
  add(select_algos, static_cast<Aalgo_t*>(indexscan));
  select = made(new (std::nothrow) Aselect_t(select_algos));

  loopsjoin = made(new (std::nothrow) Aloopsjoin_t());
  nlidxjoin = made(new (std::nothrow) Anlidxjoin_t());
  mergejoin = made(new (std::nothrow) Amergejoin_t(mergejoin_enforcers));
  hashjoin = made(new (std::nothrow) Ahashjoin_t());
  spatialjoin = made(new (std::nothrow) Aspatialjoin_t());
  add(join_algos, static_cast<Aalgo_t*>(loopsjoin));
  add(join_algos, static_cast<Aalgo_t*>(nlidxjoin));
  // The merge join is built either way and only its listing depends on the switch. With the
  // default of 0 the order tried is spatial, hash, nlidx, loops; otherwise merge comes between
  // hash and nlidx.
  if (options().use_merge_join != 0) add(join_algos, static_cast<Aalgo_t*>(mergejoin));
  add(join_algos, static_cast<Aalgo_t*>(hashjoin));
  add(join_algos, static_cast<Aalgo_t*>(spatialjoin));
  join = made(new (std::nothrow) Ajoin_t(join_algos));

  aggralgo = made(new (std::nothrow) Aaggralgo_t(aggralgo_enforcers));
  add(aggrop_algos, static_cast<Aalgo_t*>(aggralgo));
  aggrop = made(new (std::nothrow) Aaggrop_t(aggrop_algos));
  distinctalgo = made(new (std::nothrow) Adistinctalgo_t());
  add(distinctop_algos, static_cast<Aalgo_t*>(distinctalgo));
  distinctop = made(new (std::nothrow) Adistinctop_t(distinctop_algos));
  outputalgo = made(new (std::nothrow) Aoutputalgo_t(outputalgo_enforcers));
  add(outputop_algos, static_cast<Aalgo_t*>(outputalgo));
  outputop = made(new (std::nothrow) Aoutputop_t(outputop_algos));

  seq_update = made(new (std::nothrow) Aseq_update_t());
  idx_update = made(new (std::nothrow) Aidx_update_t());
  add(update_algos, static_cast<Aalgo_t*>(seq_update));
  add(update_algos, static_cast<Aalgo_t*>(idx_update));
  update = made(new (std::nothrow) Aupdate_t(update_algos));
  seq_delete = made(new (std::nothrow) Aseq_delete_t());
  idx_delete = made(new (std::nothrow) Aidx_delete_t());
  add(deletestmt_algos, static_cast<Aalgo_t*>(seq_delete));
  add(deletestmt_algos, static_cast<Aalgo_t*>(idx_delete));
  deletestmt = made(new (std::nothrow) Adeletestmt_t(deletestmt_algos));
}

Aopalgo_t::~Aopalgo_t() {
  // The instances named in these lists are deleted one by one below.
  for (Alist_t<Aalgo_t>* l : {&dbrel_algos, &select_algos, &join_algos, &aggrop_algos,
                              &distinctop_algos, &outputop_algos, &update_algos, &deletestmt_algos})
    l->DeleteList();
  delete dbrel;
  delete heapfile;
  delete index;
  delete select;
  delete filescan;
  delete indexscan;
  delete join;
  delete loopsjoin;
  delete nlidxjoin;
  // Deleted through its own pointer, since join_algos may not list it.
  delete mergejoin;
  delete hashjoin;
  delete spatialjoin;
  delete aggrop;
  delete aggralgo;
  delete distinctop;
  delete distinctalgo;
  delete outputop;
  delete outputalgo;
  delete update;
  delete seq_update;
  delete idx_update;
  delete deletestmt;
  delete seq_delete;
  delete idx_delete;
  // The bound matches the array size of two set in the constructor.
  for (int i = 0; i < 2; ++i) mergejoin_enforcers[i].DeleteList();
  aggralgo_enforcers[0].DeleteList();
  outputalgo_enforcers[0].DeleteList();
  delete[] mergejoin_enforcers;
  delete[] aggralgo_enforcers;
  delete[] outputalgo_enforcers;
  // All four enforcer lists name this one sort, so it is deleted once, after they are gone.
  delete sort;
}
