// The generic search operations of operators and algorithms, the logical
// and physical nodes with their deletion, and the memo with its pruning.
#include "sql/optimize/search/anode.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "client_desc.h"
#include "kel_check.h"
#include "sql/parse/parser_commands.h"
#include "sql/optimize/search/aplanfrag.h"
#include "sql/optimize/search/asearch.h"
#include "sthread.h"

// Builds the search graph and prunes it as it grows. An operator's Apply makes logical nodes from
// its clones; constructing one sets its properties and then has its algorithms build physical
// nodes over the children's live ones. Prune compares a new physical node with the memo's entries
// for the same logical properties and discards the loser, which is freed at once or, while other
// nodes still use it, kept as dead. Search, memo and plan fragment are reached through globals
// looked up first on the thread, then in the session, so Prune needs a running search.
Aglob_vars_t* Acurrent_globals() {
  if (const sthread_t* t = sthread_t::me(); t != nullptr && t->user() != nullptr)
    return static_cast<Aglob_vars_t*>(t->user());
  ClientDesc* d = Bsession_desc();
  return d != nullptr ? d->qprocGlobVars : nullptr;
}

namespace {

Aglob_vars_t* globals() { return Acurrent_globals(); }

template <typename T>
T* checked(T* p) {
  ACHECK(p != nullptr);
  return p;
}

// The elements of a list in list order, for the walks that make nodes:
// pruning changes the walked list (a node's live list, the leaf list, a
// parent list) under them. Short lists, nearly all of them, stay in the
// object; the list's cursor is left on its first link.
template <typename T>
class snapshot_t {
 public:
  explicit snapshot_t(Alist_t<T>& l) {
    int n = 0;
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) ++n;
    if (n > kInline) _at = checked(new (std::nothrow) T*[n]);
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) _at[_n++] = l.Element();
  }
  ~snapshot_t() {
    if (_at != _inline) delete[] _at;
  }
  snapshot_t(const snapshot_t&) = delete;
  snapshot_t& operator=(const snapshot_t&) = delete;

  int size() const { return _n; }
  T* operator[](int i) const { return _at[i]; }

 private:
  // Small: DfsNode keeps one per level of its recursion on a thread stack.
  static constexpr int kInline = 8;
  T* _inline[kInline];
  T** _at = _inline;
  int _n = 0;
};

// The inputs that meet one requirement of an algorithm, in the order of
// EnforceNthConstraint's list, which takes each new node in front: pushed
// in the order they are made, read back last first. One node, nearly
// always, kept in the object.
class inputs_t {
 public:
  inputs_t() = default;
  ~inputs_t() {
    if (_at != _inline) delete[] _at;
  }
  inputs_t(const inputs_t&) = delete;
  inputs_t& operator=(const inputs_t&) = delete;

  void push(Aphynode_t* p) {
    if (_n == _cap) grow();
    _at[_n++] = p;
  }
  int size() const { return _n; }
  Aphynode_t* operator[](int i) const { return _at[_n - 1 - i]; }

 private:
  // Capacity goes 4, 8, 16. Only a heap array is freed, as the first one is part of the object.
  void grow() {
    auto** a = checked(new (std::nothrow) Aphynode_t*[2 * _cap]);
    for (int i = 0; i < _n; ++i) a[i] = _at[i];
    if (_at != _inline) delete[] _at;
    _at = a;
    _cap *= 2;
  }
  static constexpr int kInline = 4;
  Aphynode_t* _inline[kInline];
  Aphynode_t** _at = _inline;
  int _n = 0;
  int _cap = kInline;
};

// EnforceNthConstraint's rule: in itself without a requirement, else every
// node a's enforcers for input n make of it.
void meet_requirement(Aalgo_t* a, Alognode_t* ln, Aphynode_t* in, int n, inputs_t& out) {
  // The requirement is owned here and serves every enforcer in turn before it is deleted.
  Aphyprop_t* c = a->Constraint(ln, in, n);
  if (c == nullptr) return out.push(in);
  if (Alist_t<Aenforcer_t>* lists = a->enforcers()) {
    Alist_t<Aenforcer_t>& list = lists[n];
    for (bool done = list.StartTraversal(); !done; done = list.Advance()) {
      Alist_t<Aphynode_t> made = list.Element()->Enforce(in, c);
      while (Aphynode_t* p = made.PopFirstElement()) out.push(p);
    }
  }
  delete c;
}

// A copy of the list in reverse order (links freed from src).
template <typename T>
Alist_t<T> reversed(Alist_t<T> src) {
  Alist_t<T> out;
  while (T* e = src.PopFirstElement()) {
    out.StartTraversal();
    out.Insert(e);
  }
  return out;
}

}  // namespace

Asearch_t* Acurrent_search() {
  Aglob_vars_t* g = globals();
  return g != nullptr ? static_cast<Asearch_t*>(g->search) : nullptr;
}

Ahashtable_t* Acurrent_memo() {
  Aglob_vars_t* g = globals();
  return g != nullptr ? static_cast<Ahashtable_t*>(g->hashtable) : nullptr;
}

Aplanfrag_t* Acurrent_planfrag() {
  Aglob_vars_t* g = globals();
  return g != nullptr ? static_cast<Aplanfrag_t*>(g->planfrag) : nullptr;
}

// --- operators ---

Alist_t<Aop_t> Aop_t::Clones(Alognode_t**) { return Alist_t<Aop_t>(checked(Duplicate())); }

Alist_t<Aop_t> Aunaryop_t::UnaryClones(Alognode_t*) { return Alist_t<Aop_t>(checked(Duplicate())); }

Alist_t<Aop_t> Aunaryop_t::Clones(Alognode_t** children) {
  return reversed(UnaryClones(children[0]));
}

void Aunaryop_t::Apply(Alognode_t* ln) {
  Alist_t<Aop_t> clones = UnaryClones(ln);
  while (Aop_t* c = clones.PopFirstElement())
    Acurrent_search()->NewNode(
        checked(new (std::nothrow) Alognode_t(static_cast<Aunaryop_t*>(c), ln)));
}

Alist_t<Aop_t> Abinop_t::BinaryClones(Alognode_t*, Alognode_t*) {
  return Alist_t<Aop_t>(checked(Duplicate()));
}

Alist_t<Aop_t> Abinop_t::Clones(Alognode_t** children) {
  return reversed(BinaryClones(children[0], children[1]));
}

void Abinop_t::Apply(Alognode_t* ln) {
  // Walked over a copy: the walk below makes nodes, and a node the memo
  // empties at once leaves the leaf list while it is being walked.
  const snapshot_t<Alognode_t> leaves(Acurrent_search()->leaves);
  for (int i = 0; i < leaves.size(); ++i) DfsNode(ln, leaves[i]);
}

// Pairs a with b in both orders, then with what lies above b, so a start at each leaf reaches the
// nodes connected to it upwards. a itself is left out, along with the climb through it.
void Abinop_t::DfsNode(Alognode_t* a, Alognode_t* b) {
  Asearch_t* s = Acurrent_search();
  for (Alist_t<Aop_t> c = BinaryClones(a, b); Aop_t* op = c.PopFirstElement();)
    s->NewNode(checked(new (std::nothrow) Alognode_t(static_cast<Abinop_t*>(op), a, b)));
  for (Alist_t<Aop_t> c = BinaryClones(b, a); Aop_t* op = c.PopFirstElement();)
    s->NewNode(checked(new (std::nothrow) Alognode_t(static_cast<Abinop_t*>(op), b, a)));
  const snapshot_t<Alognode_t> parents(b->parents);
  for (int i = 0; i < parents.size(); ++i)
    if (parents[i] != a) DfsNode(a, parents[i]);
}

// --- algorithms ---

Aphyprop_t* Aalgo_t::Constraint(Alognode_t*, Aphynode_t*, int) { return nullptr; }

Alist_t<Aalgo_t> Aalgo_t::Clones(Alognode_t*, Aphynode_t**) {
  return Alist_t<Aalgo_t>(checked(Duplicate()));
}

bool Aalgo_t::CanBeApplied(Alognode_t*, Aphynode_t**) { return true; }

void Aalgo_t::Apply(Alognode_t*, Aphynode_t**) {
  std::fputs("error: Aalgo_t::Apply called\n", stderr);
  std::exit(1);
}

Alist_t<Aphynode_t> Aalgo_t::EnforceNthConstraint(Alognode_t* ln, Aphynode_t* in, int n) {
  inputs_t got;
  meet_requirement(this, ln, in, n, got);
  Alist_t<Aphynode_t> out;
  for (int i = 0; i < got.size(); ++i) out.InsertAtEnd(got[i]);
  return out;
}

Alist_t<Aalgo_t> Aunaryalgo_t::UnaryClones(Alognode_t*, Aphynode_t*) {
  return Alist_t<Aalgo_t>(checked(Duplicate()));
}

Alist_t<Aalgo_t> Aunaryalgo_t::Clones(Alognode_t* ln, Aphynode_t** inputs) {
  return reversed(UnaryClones(ln, inputs[0]));
}

bool Aunaryalgo_t::CanBeApplied(Alognode_t* ln, Aphynode_t** inputs) {
  return UnaryCanBeApplied(ln, inputs[0]);
}

void Aunaryalgo_t::Apply(Alognode_t* ln, Aphynode_t** inputs) { UnaryApply(ln, inputs[0]); }

void Aunaryalgo_t::MakePhyNodes(Alognode_t* ln) {
  // Over a copy: pruning changes the child's live list while it is walked.
  const snapshot_t<Aphynode_t> in(ln->children[0]->phynodes);
  for (int i = 0; i < in.size(); ++i)
    if (in[i]->dead == 0) UnaryApply(ln, in[i]);
}

// Keeps an enforcer's node in its logical node while a parent uses it.
static void settle_enforced(Aphynode_t* f) {
  if (f->enforced == 0) return;
  // The enforcer's constructor puts its node in no list, so a node in use is filed here for
  // ~Alognode_t to delete. An unused one is dropped, which also gives back its reference to its
  // input.
  if (f->refcount != 0) {
    f->lognode->enforcer_nodes.StartTraversal();
    f->lognode->enforcer_nodes.Insert(f);
  } else {
    Aphynode_t::DeletePhyNode(f);
  }
}

void Aunaryalgo_t::apply_unary(Alognode_t* ln, Aphynode_t* in, bool prune) {
  Alist_t<Aalgo_t> clones = UnaryClones(ln, in);
  while (Aalgo_t* c = clones.PopFirstElement()) {
    auto* a = static_cast<Aunaryalgo_t*>(c);
    inputs_t inputs;
    meet_requirement(a, ln, in, 0, inputs);
    for (int i = 0; i < inputs.size(); ++i) {
      Aphynode_t* f = inputs[i];
      // Every node gets its own copy of the clone, which stays a template
      // while more nodes may follow: pruning may destroy a node, and its
      // algorithm with it, at once. The last input takes the clone itself.
      if (a->UnaryCanBeApplied(ln, f)) {
        const bool last = i == inputs.size() - 1;
        Aalgo_t* own = last ? a : checked(a->Duplicate());
        auto* p = checked(new (std::nothrow) Aphynode_t(ln, static_cast<Aunaryalgo_t*>(own), f));
        if (last) a = nullptr;
        if (prune) Prune(p);
      }
      // Only after pruning does the count tell whether a node built over f survives.
      settle_enforced(f);
    }
    // Still set when the last input was refused or there were no inputs; otherwise the node owns
    // it and this deletes null.
    delete a;
  }
}

void Aunaryalgo_t::UnaryApply(Alognode_t* ln, Aphynode_t* in) { apply_unary(ln, in, true); }

// Without pruning, the new nodes stay in ln's live list and are not compared with the memo here.
void Aenforcer_t::UnaryApply(Alognode_t* ln, Aphynode_t* in) { apply_unary(ln, in, false); }

Alist_t<Aalgo_t> Abinalgo_t::BinaryClones(Alognode_t*, Aphynode_t*, Aphynode_t*) {
  return Alist_t<Aalgo_t>(checked(Duplicate()));
}

Alist_t<Aalgo_t> Abinalgo_t::Clones(Alognode_t* ln, Aphynode_t** inputs) {
  return reversed(BinaryClones(ln, inputs[0], inputs[1]));
}

bool Abinalgo_t::CanBeApplied(Alognode_t* ln, Aphynode_t** inputs) {
  return BinaryCanBeApplied(ln, inputs[0], inputs[1]);
}

void Abinalgo_t::Apply(Alognode_t* ln, Aphynode_t** inputs) {
  BinaryApply(ln, inputs[0], inputs[1]);
}

void Abinalgo_t::MakePhyNodes(Alognode_t* ln) {
  const snapshot_t<Aphynode_t> l(ln->children[0]->phynodes);
  const snapshot_t<Aphynode_t> r(ln->children[1]->phynodes);
  // A node found dead is skipped; one that dies meanwhile is still in use
  // by what was built over it, so it is never freed under the walk.
  for (int i = 0; i < l.size(); ++i)
    for (int j = 0; j < r.size(); ++j)
      if (l[i]->dead == 0 && r[j]->dead == 0) BinaryApply(ln, l[i], r[j]);
}

void Abinalgo_t::BinaryApply(Alognode_t* ln, Aphynode_t* in0, Aphynode_t* in1) {
  Alist_t<Aalgo_t> clones = BinaryClones(ln, in0, in1);
  while (Aalgo_t* c = clones.PopFirstElement()) {
    auto* a = static_cast<Abinalgo_t*>(c);
    inputs_t l0;
    inputs_t l1;
    meet_requirement(a, ln, in0, 0, l0);
    meet_requirement(a, ln, in1, 1, l1);
    // As in the unary form, the last pair takes the clone itself.
    for (int i = 0; i < l0.size(); ++i) {
      Aphynode_t* f0 = l0[i];
      for (int j = 0; j < l1.size(); ++j) {
        Aphynode_t* f1 = l1[j];
        if (!a->BinaryCanBeApplied(ln, f0, f1)) continue;
        const bool last = i == l0.size() - 1 && j == l1.size() - 1;
        Aalgo_t* own = last ? a : checked(a->Duplicate());
        auto* p = checked(
            new (std::nothrow) Aphynode_t(ln, static_cast<Abinalgo_t*>(own), f0, f1));
        if (last) a = nullptr;
        Prune(p);
      }
    }
    // Settled after all pairs: f0 is reused for each right node and f1 for each left one, and an
    // unused node is freed on settling.
    for (int i = 0; i < l0.size(); ++i) settle_enforced(l0[i]);
    for (int j = 0; j < l1.size(); ++j) settle_enforced(l1[j]);
    delete a;
  }
}

// --- logical nodes ---

void Alognode_t::build(Aop_t* o, Alognode_t** c) {
  // The order matters: MakeLogProps is handed this node and so needs op and children in place, and
  // the physical nodes need logprop, which the memo hashes and compares.
  op = o;
  children = c;
  logprop = op->MakeLogProps(this);
  MakePhyNodes();
  // Until this is set, DeletePhyNode does not delete the logical node, even if pruning empties its
  // live list in the middle of construction.
  constructed = 1;
}

Alognode_t::Alognode_t(Aunaryop_t* o, Alognode_t* child) {
  _own_children[0] = child;
  build(o, _own_children);
}

Alognode_t::Alognode_t(Abinop_t* o, Alognode_t* left, Alognode_t* right) {
  _own_children[0] = left;
  _own_children[1] = right;
  build(o, _own_children);
}

// The node takes over the array c, which must come from new[], as the destructor releases it with
// delete[].
Alognode_t::Alognode_t(Aop_t* o, Alognode_t** c) { build(o, c); }

Alist_t<Aphynode_t> Alognode_t::MakePhyNodes() {
  Alist_t<Aalgo_t> algos = op->GetListOfAlgorithms();
  for (bool done = algos.StartTraversal(); !done; done = algos.Advance())
    algos.Element()->MakePhyNodes(this);
  return phynodes;
}

void Alognode_t::DeletePhyNode(Aphynode_t* p) {
  phynodes.FindAndDelete(p);
  if (p->enforced != 0) enforcer_nodes.FindAndDelete(p);
  // A dead node still has nodes built over it that point at it, so it waits in dead_nodes until
  // the logical node goes.
  if (p->dead != 0) {
    dead_nodes.StartTraversal();
    dead_nodes.Insert(p);
    return;
  }
  // The last live node is gone, so the logical node can carry no plan. The search is told to drop
  // it, but the object stays while dead or enforcer nodes belong to it; otherwise it is destroyed
  // and must not be touched after this call.
  if (!phynodes.IsEmpty() || constructed == 0) return;
  if (Asearch_t* s = Acurrent_search()) s->DeleteLogNode(this);
  if (dead_nodes.IsEmpty() && enforcer_nodes.IsEmpty()) delete this;
}

Alognode_t::~Alognode_t() {
  if (!phynodes.IsEmpty() || !parents.IsEmpty() || constructed == 0) {
    std::fputs("Alognode_ts.~Alognode_t: deleting useful node...\n", stderr);
    std::exit(1);
  }
  while (Aphynode_t* p = dead_nodes.PopFirstElement()) delete p;
  while (Aphynode_t* p = enforcer_nodes.PopFirstElement()) delete p;
  if (op->Arity() >= 1) children[0]->parents.FindAndDelete(this);
  delete op;
  delete logprop;
  if (children != _own_children) delete[] children;
}

// Works from the top down, since ~Alognode_t ends the process for a node that still has parents or
// live nodes. Each parent is unlinked before its own tree is deleted, so the loop shrinks.
void ADeleteTree(Alognode_t* ln) {
  while (Alognode_t* parent = ln->parents.PopFirstElement()) ADeleteTree(parent);
  while (Aphynode_t* p = ln->phynodes.PopFirstElement()) delete p;
  delete ln;
}

// --- physical nodes ---

void Aphynode_t::finish(Aalgo_t* a) {
  algo = a;
  phyprop = a->MakePhyProps(this);
  ComputeMatchHint();
}

Aphynode_t::Aphynode_t(Alognode_t* ln, Aunaryalgo_t* a, Aphynode_t* in) : lognode(ln) {
  inputs = _own_inputs;
  inputs[0] = in;
  ++in->refcount;
  ln->phynodes.StartTraversal();
  ln->phynodes.Insert(this);
  finish(a);
}

Aphynode_t::Aphynode_t(Alognode_t* ln, Abinalgo_t* a, Aphynode_t* in0, Aphynode_t* in1)
    : lognode(ln) {
  inputs = _own_inputs;
  inputs[0] = in0;
  inputs[1] = in1;
  ++in0->refcount;
  ++in1->refcount;
  ln->phynodes.StartTraversal();
  ln->phynodes.Insert(this);
  finish(a);
}

Aphynode_t::Aphynode_t(Alognode_t* ln, Aalgo_t* a, Aphynode_t** in) : inputs(in), lognode(ln) {
  for (int i = 0; i < a->Arity(); ++i) ++inputs[i]->refcount;
  ln->phynodes.StartTraversal();
  ln->phynodes.Insert(this);
  finish(a);
}

// Left out of ln's live list, so that MakePhyNodes does not offer an enforced node as input to
// other parents; settle_enforced decides its fate.
Aphynode_t::Aphynode_t(Alognode_t* ln, Aenforcer_t* a, Aphynode_t* in) : lognode(ln) {
  enforced = 1;
  inputs = _own_inputs;
  inputs[0] = in;
  ++in->refcount;
  finish(a);
}

// Does not lower the inputs' counts: DeletePhyNode does so beforehand, while algo and inputs still
// exist.
Aphynode_t::~Aphynode_t() {
  delete algo;
  if (inputs != _own_inputs) delete[] inputs;
  delete phyprop;
}

// A match with the plan fragment outranks cost: a node with a hint at cost 100 beats one without
// at cost 10. Two different hints leave neither cheaper, and equal costs do not count as cheaper,
// so the comparison is strict.
bool Aphynode_t::IsCheaperThan(const Aphynode_t* other) const {
  if (match_hint == other->match_hint) return cost() < other->cost();
  return other->match_hint == nullptr;
}

void Aphynode_t::ComputeMatchHint() {
  Aplanfrag_t* frag = Acurrent_planfrag();
  match_hint = frag != nullptr ? frag->subtree_match(this) : nullptr;
  if (frag == nullptr || match_hint == frag) return;
  // A full match anywhere below is passed up, so a plan keeps its preference as more is built on
  // top of the fragment. Otherwise the node's own result from subtree_match stands.
  for (int i = 0; i < algo->Arity(); ++i)
    if (inputs[i]->match_hint == frag) {
      match_hint = frag;
      return;
    }
}

void Aphynode_t::DeletePhyNode(Aphynode_t* p) {
  // An unused node leaves its logical node, returns its references and is freed. An input whose
  // count falls to 0 here is not freed with it.
  if (p->refcount == 0) {
    p->lognode->DeletePhyNode(p);
    for (int i = 0; i < p->algo->Arity(); ++i) --p->inputs[i]->refcount;
    delete p;
  } else if (p->dead == 0) {
    // Set before the call, which files a dead node instead of treating it as removed for good. A
    // node already dead is left alone, so it is not filed twice.
    p->dead = 1;
    p->lognode->DeletePhyNode(p);
  }
}

// --- the memo ---

Ahashnode_t::Ahashnode_t(Aphynode_t* p) {
  NewPhyNode(p);
  // An entry for a node without interesting properties lists the interesting entries with equal
  // logical properties, which may make it superfluous.
  if (!p->IsInteresting()) replacers = checked(new (std::nothrow) Alist_t<Ahashnode_t>());
}

// An entry with no node owns its logical properties, hence the copy; one with a node borrows those
// of the node's logical node.
Ahashnode_t::Ahashnode_t(const Alogprop_t* lp) : key(lp->EqualityKey()) {
  logprop = checked(new (std::nothrow) Alogprop_t(*lp));
  replacers = checked(new (std::nothrow) Alist_t<Ahashnode_t>());
}

Ahashnode_t::~Ahashnode_t() {
  if (replacers != nullptr) replacers->DeleteList();
  delete replacers;
  if (node == nullptr) delete logprop;
}

void Ahashnode_t::NewPhyNode(Aphynode_t* p) {
  if (node == nullptr) delete logprop;
  node = p;
  phyprop = p->phyprop;
  logprop = p->lognode->logprop;
  key = p->lognode->EqualityKey();
}

void Ahashnode_t::Empty() {
  if (node == nullptr) return;
  // Copied while the node still exists: its logical node, the owner of the properties, may be
  // deleted right after. The entry stays in the table for a later node.
  logprop = checked(new (std::nothrow) Alogprop_t(*logprop));
  node = nullptr;
  phyprop = nullptr;
}

Ahashtable_t::Ahashtable_t(int n) : num_buckets(n > 0 ? n : 1) {
  buckets = checked(new (std::nothrow) Alist_t<Ahashnode_t>[num_buckets]);
}

Ahashtable_t::Ahashtable_t(Alist_t<Ahashnode_t>* storage, int n)
    : num_buckets(n), buckets(storage), owned(false) {}

Ahashtable_t::~Ahashtable_t() {
  EmptyHashTable();
  if (owned) delete[] buckets;
}

void Ahashtable_t::EmptyHashTable() {
  for (int i = 0; i < num_buckets; ++i)
    while (Ahashnode_t* e = buckets[i].PopFirstElement()) delete e;
}

Ahashnode_t* Ahashtable_t::FindMatch(const Aphynode_t* p, int32_t h) {
  Alist_t<Ahashnode_t>& b = buckets[bucket(h)];
  const Alogprop_t& lp = *p->lognode->logprop;
  const int32_t key = p->lognode->EqualityKey();
  const bool interesting = p->IsInteresting();
  for (bool done = b.StartTraversal(); !done; done = b.Advance()) {
    Ahashnode_t* e = b.Element();
    if (e->key != key || !e->logprop->IsEqualTo(lp)) continue;
    // An interesting node needs equal physical properties, which an emptied entry no longer has.
    // Any other node also accepts an emptied entry, and its physical properties are not compared.
    if (interesting ? e->phyprop != nullptr && e->phyprop->IsEqualTo(*p->phyprop)
                    : e->node == nullptr || !e->node->IsInteresting())
      return e;
  }
  return nullptr;
}

Ahashnode_t* Ahashtable_t::FindReplacee(const Aphynode_t* p, int32_t h) {
  Alist_t<Ahashnode_t>& b = buckets[bucket(h)];
  const Alogprop_t& lp = *p->lognode->logprop;
  const int32_t key = p->lognode->EqualityKey();
  for (bool done = b.StartTraversal(); !done; done = b.Advance()) {
    Ahashnode_t* e = b.Element();
    if (e->key == key && e->logprop->IsEqualTo(lp) &&
        (e->phyprop == nullptr || !e->node->IsInteresting()))
      return e;
  }
  // With no plain entry yet, an empty one is made, so an interesting node has a replacers list to
  // join before any plain node arrives.
  auto* e = checked(new (std::nothrow) Ahashnode_t(&lp));
  Insert(e, h);
  return e;
}

void Ahashtable_t::Insert(Ahashnode_t* e, int32_t h) {
  Alist_t<Ahashnode_t>& b = buckets[bucket(h)];
  b.StartTraversal();
  b.Insert(e);
}

// Plain entries are filed by the logical hash, interesting ones by the physical hash, which starts
// from the logical one. A lookup must make the same choice as Insert.
Ahashid_t::Ahashid_t(Aphynode_t* p)
    : _node(p),
      _loghash(p->lognode->LogicalHash()),
      _phyhash(p->phyprop->HashWith(_loghash)),
      _interesting(p->IsInteresting()) {}

Aphynode_t* Ahashid_t::GetExactMatch() {
  _match = checked(Acurrent_memo())->FindMatch(_node, _interesting ? _phyhash : _loghash);
  // Null also stands for a match whose entry was emptied; _match keeps that entry for Insert to
  // fill again.
  return _match != nullptr ? _match->node : nullptr;
}

void Ahashid_t::Replace() { _match->NewPhyNode(_node); }

void Ahashid_t::Insert() {
  if (_match != nullptr) return _match->NewPhyNode(_node);
  Ahashtable_t* memo = checked(Acurrent_memo());
  _match = checked(new (std::nothrow) Ahashnode_t(_node));
  memo->Insert(_match, _interesting ? _phyhash : _loghash);
  if (_interesting) {
    // Linked to the plain entry so that a plain node arriving later meets this one in
    // GetNextReplacer.
    _replacee = memo->FindReplacee(_node, _loghash);
    _replacee->replacers->StartTraversal();
    _replacee->replacers->Insert(_match);
  }
}

Aphynode_t* Ahashid_t::GetNextReplacer() {
  if (!_walking) {
    _walking = true;
    _replacers = _match != nullptr ? _match->replacers : nullptr;
    if (_replacers == nullptr || _replacers->StartTraversal()) return nullptr;
    return _replacers->Element()->node;
  }
  if (_replacers == nullptr || _replacers->Advance()) return nullptr;
  return _replacers->Element()->node;
}

void Ahashid_t::Suicide() {
  if (_match != nullptr) _match->Empty();
}

Aphynode_t* Ahashid_t::GetReplacee() {
  if (_replacee != nullptr) return _replacee->node;
  if (!_interesting) return nullptr;
  // Needed after Replace, when Insert has not looked the entry up. The node in it may be null.
  _replacee = checked(Acurrent_memo())->FindReplacee(_node, _loghash);
  return _replacee->node;
}

void Ahashid_t::KillReplacee() {
  if (_replacee != nullptr) _replacee->Empty();
}

void Ahashid_t::EmptyHashTable() {
  if (Ahashtable_t* m = Acurrent_memo()) m->EmptyHashTable();
}

Aphynode_t* Aalgo_t::Prune(Aphynode_t* p) {
  if (p == nullptr) return nullptr;
  Asearch_t* s = checked(Acurrent_search());
  Ahashid_t id(p);
  s->phynodes.add();
  if (Aphynode_t* r = id.GetExactMatch()) {
    --s->phynodes.current;
    // A tie keeps the older node.
    if (!p->IsCheaperThan(r)) {
      // The new node is unused and so is freed here; the returned pointer must not be followed,
      // and apply_unary and BinaryApply drop it.
      Aphynode_t::DeletePhyNode(p);
      return p;
    }
    // The entry moves to p first, because deleting r may take its logical node and properties
    // along.
    id.Replace();
    Aphynode_t::DeletePhyNode(r);
  } else {
    id.Insert();
  }
  // An interesting node serves wherever a plain one does, so a cheaper one makes p useless. If p
  // had just replaced r, both are gone and the count ends one below its start.
  while (Aphynode_t* q = id.GetNextReplacer()) {
    if (q->IsCheaperThan(p)) {
      id.Suicide();
      Aphynode_t::DeletePhyNode(p);
      --s->phynodes.current;
      return p;
    }
  }
  // The reverse case: against a plain node at 80, an interesting p at 70 removes it, while one at
  // 90 leaves both in the memo.
  if (Aphynode_t* q = id.GetReplacee(); q != nullptr && p->IsCheaperThan(q)) {
    id.KillReplacee();
    Aphynode_t::DeletePhyNode(q);
    --s->phynodes.current;
  }
  return p;
}
