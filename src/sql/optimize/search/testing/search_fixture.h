// For the search's tests and benchmark: a statement optimized on a session
// thread with the statement's table, memo, search and hint installed in
// the query globals; the winning physical tree written as text for golden
// comparisons; and a walk of the memo that checks that every entry holds
// the cheapest live node of its class. The text and the walk are the
// tests' own: the server never shows them.
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sql/optimize/testing/graph_fixture.h"
#include "sql/parse/parser_commands.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/aopalgo.h"
#include "sql/optimize/search/aplanfrag.h"
#include "sql/optimize/search/asearch.h"

namespace search_testing {

// What a statement's search sees, installed for a scope and removed after.
struct Statement {
  Statement(Aoptimizeroptions_t o, const char* hint)
      : g(Bsession_desc()->qprocGlobVars),
        options(o),
        memo(67),
        frag(hint != nullptr ? new Aplanfrag_t(hint) : nullptr) {
    g->oopt = &options;
    g->hashtable = &memo;
    g->search = &search;
    g->planfrag = frag;
    table = new Aopalgo_t();
    g->opalgo = table;
  }
  ~Statement() {
    search.CleanUp();
    delete table;
    delete frag;
    g->oopt = g->hashtable = g->search = g->planfrag = g->opalgo = nullptr;
  }
  Aglob_vars_t* g;
  Aoptimizeroptions_t options;
  Ahashtable_t memo;
  Asearch_t search;
  Aplanfrag_t* frag;
  Aopalgo_t* table = nullptr;
};

inline std::string attr_name(const Aattr_t* a) {
  if (a == nullptr) return "-";
  return std::string(a->rel != nullptr ? a->rel->name : "?") + "." + a->rec.name;
}

inline const char* part_name(tarv_op_t::part_flag_t k) {
  switch (k) {
    case tarv_op_t::HASH:
      return "HASH";
    case tarv_op_t::REPL_ATTR:
      return "REPL_ATTR";
    case tarv_op_t::DONT_CARE_PARTITIONING:
      return "ANY";
    default:
      return "OTHER";
  }
}

inline std::string cost_text(double c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", c);
  return buf;
}

// One line per node, inputs indented below it:
//   hashjoin pred 1 left T.A right U.A | sort - | part HASH T.A | cost 12.3
inline void write_plan(std::ostream& out, const Aphynode_t* p, int depth) {
  out << std::string(2 * depth, ' ') << p->algo->GetName();
  const Aalgo_t* a = p->algo;
  if (auto* x = dynamic_cast<const Aindex_t*>(a)) out << " on " << attr_name(x->indexattr());
  if (auto* x = dynamic_cast<const Aindexalgo_t*>(a)) out << " pred " << x->indexpred()->id;
  if (auto* x = dynamic_cast<const Anlidxjoin_t*>(a)) out << " pred " << x->pred()->id;
  if (auto* x = dynamic_cast<const Apredjoin_t*>(a))
    out << " pred " << x->pred()->id << " left " << attr_name(x->left_join_attr()) << " right "
        << attr_name(x->right_join_attr());
  if (p->algo->Arity() == 0)
    out << " rel " << static_cast<const Adbrel_t*>(p->lognode->op)->rel()->name;
  if (auto* s = dynamic_cast<const Aselect_t*>(p->lognode->op);
      s != nullptr && p->algo->Arity() == 1 && !p->enforced) {
    out << " preds";
    Bprintset(out, const_cast<Aselect_t*>(s)->preds());
  }
  if (auto* j = dynamic_cast<const Ajoin_t*>(p->lognode->op); j != nullptr && !p->enforced) {
    out << " preds";
    Bprintset(out, const_cast<Ajoin_t*>(j)->preds());
  }
  const Aphyprop_t& ph = *p->phyprop;
  out << " | sort";
  if (ph.num_sort_attrs == 0) out << " -";
  for (int i = 0; i < ph.num_sort_attrs; ++i)
    out << ' ' << attr_name(ph.sortorder[i]) << (ph.ascending[i] != 0 ? " asc" : " desc");
  out << " | part " << part_name(ph.partition_kind) << ' ' << attr_name(ph.partition_attr)
      << " | cost " << cost_text(ph.cost) << '\n';
  for (int i = 0; i < p->algo->Arity(); ++i) write_plan(out, p->inputs[i], depth + 1);
}

inline std::string plan_text(const Aphynode_t* p) {
  if (p == nullptr) return "(no plan)\n";
  std::ostringstream out;
  write_plan(out, p, 0);
  return out.str();
}

// Every logical node of the search's tree, from the leaves up.
inline void collect(Alognode_t* ln, std::vector<Alognode_t*>& out) {
  out.push_back(ln);
  for (bool done = ln->parents.StartTraversal(); !done; done = ln->parents.Advance())
    collect(ln->parents.Element(), out);
}

// Empty when the memo is sound, else one line per fault: an entry whose
// node is not live, or a live node of an entry's class that beats it, or a
// live pruned node that no entry holds.
inline std::string check_memo(Asearch_t& s, Ahashtable_t& memo) {
  std::vector<Alognode_t*> nodes;
  for (bool done = s.leaves.StartTraversal(); !done; done = s.leaves.Advance())
    collect(s.leaves.Element(), nodes);
  std::vector<Aphynode_t*> live;
  for (Alognode_t* ln : nodes)
    for (bool done = ln->phynodes.StartTraversal(); !done; done = ln->phynodes.Advance())
      if (ln->op->Arity() > 0) live.push_back(ln->phynodes.Element());
  std::ostringstream faults;
  std::vector<Aphynode_t*> held;
  for (int b = 0; b < memo.num_buckets; ++b) {
    Alist_t<Ahashnode_t>& l = memo.buckets[b];
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) {
      Ahashnode_t* e = l.Element();
      if (e->node == nullptr) continue;
      held.push_back(e->node);
      bool found = false;
      for (Aphynode_t* q : live) found = found || q == e->node;
      if (!found || e->node->dead != 0) faults << "entry holds a node that is not live\n";
      const bool interesting = e->node->IsInteresting();
      for (Aphynode_t* q : live) {
        if (q == e->node || !q->lognode->logprop->IsEqualTo(*e->logprop)) continue;
        if (q->IsInteresting() != interesting) continue;
        if (interesting && !q->phyprop->IsEqualTo(*e->phyprop)) continue;
        if (q->IsCheaperThan(e->node))
          faults << "a live " << q->algo->GetName() << " beats the entry's "
                 << e->node->algo->GetName() << '\n';
      }
    }
  }
  for (Aphynode_t* q : live) {
    bool found = false;
    for (Aphynode_t* h : held) found = found || h == q;
    if (!found && q->enforced == 0) faults << "live " << q->algo->GetName() << " not in the memo\n";
  }
  return faults.str();
}

// The relations of the golden cases:
//   EMP  10000 tuples, ENO indexed (10000 keys over [0, 10000]) and the
//        hash partitioning attribute, DNO, SAL (REAL)
//   DEPT 100 tuples, DNO, BUDGET (REAL), DNO2
//   PROJ 1000 tuples, PNO indexed (1000 keys), DNO, COST (REAL)
//   A, B, C 500 tuples each, X and Y
inline void add_relations(acat_testing::FixtureCatalog& cat) {
  using T = AdtInfo::AttrType;
  int id = 200;
  auto rel = [&](const char* name, int n) -> acat_testing::FixtureCatalog::Relation& {
    auto& r = cat.relation(name, n);
    r.rec.extentId = id++;
    r.rec.objLen = 32;
    cat.granted.insert(std::string("has SELECT ") + name);
    return r;
  };
  auto add = [](acat_testing::FixtureCatalog::Relation& r, const char* name,
                AdtInfo::_AttrType t) -> AttrRec& {
    AttrRec& a = r.add(name, T(t));
    a.extentId = r.rec.extentId;
    return a;
  };
  auto index = [](AttrRec& a, int keys) {
    a.idx.type = IndexRec::BtreeIndex;
    a.idx.numUniqKeys = keys;
    a.idx.minValue = 0;
    a.idx.maxValue = keys;
  };
  auto& emp = rel("EMP", 10000);
  index(add(emp, "ENO", AdtInfo::_Int4Adt), 10000);
  add(emp, "DNO", AdtInfo::_Int4Adt);
  add(emp, "SAL", AdtInfo::_RealAdt);
  emp.part = PartRec(tarv_op_t::HASH, "ENO");
  auto& dept = rel("DEPT", 100);
  add(dept, "DNO", AdtInfo::_Int4Adt);
  add(dept, "BUDGET", AdtInfo::_RealAdt);
  add(dept, "DNO2", AdtInfo::_Int4Adt);
  auto& proj = rel("PROJ", 1000);
  index(add(proj, "PNO", AdtInfo::_Int4Adt), 1000);
  add(proj, "DNO", AdtInfo::_Int4Adt);
  add(proj, "COST", AdtInfo::_RealAdt);
  for (const char* n : {"A", "B", "C"}) {
    auto& r = rel(n, 500);
    add(r, "X", AdtInfo::_Int4Adt);
    add(r, "Y", AdtInfo::_Int4Adt);
  }
}

}  // namespace search_testing
