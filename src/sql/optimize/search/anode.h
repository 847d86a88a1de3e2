// The optimizer's search space: logical operators and physical algorithms
// with their generic search behaviour, the logical and physical nodes they
// make, and the memo that keeps the cheapest physical node of each class of
// equal properties. The concrete operators and algorithms derive from the
// classes here; the driver that queues and expands logical nodes is asearch.h.
#pragma once

#include <cstdint>

#include "alist.h"
#include "sql/optimize/aprop.h"

class Aalgo_t;
class Aenforcer_t;
class Alognode_t;
class Aphynode_t;
class Aplanfrag_t;
class Asearch_t;
class Ahashtable_t;

using AopNumber = int32_t;
using AalgoNumber = int32_t;

// The query globals of the running thread's statement, or null outside one.
struct Aglob_vars_t;
Aglob_vars_t* Acurrent_globals();
// The statement's search state, hanging from those globals (never null
// while a statement is optimized).
Asearch_t* Acurrent_search();
Ahashtable_t* Acurrent_memo();
Aplanfrag_t* Acurrent_planfrag();

class Aop_t {
 public:
  Aop_t(const char* name, AopNumber number, Alist_t<Aalgo_t> algos)
      : _name(name), _number(number), _algos(algos) {}
  // Frees neither the algorithm list nor the algorithms: the table owns them.
  virtual ~Aop_t() = default;
  virtual Aop_t* Duplicate() const = 0;
  virtual void Apply(Alognode_t* ln) = 0;
  // A new list of clones the caller takes over; by default one duplicate.
  virtual Alist_t<Aop_t> Clones(Alognode_t** children);
  virtual int Arity() const = 0;
  virtual Alogprop_t* MakeLogProps(Alognode_t* ln) = 0;

  const char* GetName() const { return _name; }
  AopNumber GetNumber() const { return _number; }
  Alist_t<Aalgo_t> GetListOfAlgorithms() const { return _algos; }

 private:
  const char* _name;
  AopNumber _number;
  Alist_t<Aalgo_t> _algos;
};

class Aunaryop_t : public Aop_t {
 public:
  using Aop_t::Aop_t;
  // One logical node over ln per clone, each handed to the search.
  void Apply(Alognode_t* ln) override;
  Alist_t<Aop_t> Clones(Alognode_t** children) override;
  int Arity() const override { return 1; }
  virtual Alist_t<Aop_t> UnaryClones(Alognode_t* input);
};

class Abinop_t : public Aop_t {
 public:
  using Aop_t::Aop_t;
  // Offers ln as a join partner to every expanded node, from the leaves up.
  void Apply(Alognode_t* ln) override;
  Alist_t<Aop_t> Clones(Alognode_t** children) override;
  int Arity() const override { return 2; }
  // An empty list refuses the pair.
  virtual Alist_t<Aop_t> BinaryClones(Alognode_t* left, Alognode_t* right);

 protected:
  void DfsNode(Alognode_t* a, Alognode_t* b);
};

class Aalgo_t {
 public:
  Aalgo_t(const char* name, AalgoNumber number, Alist_t<Aenforcer_t>* enforcers = nullptr)
      : _name(name), _number(number), _enforcers(enforcers) {}
  virtual ~Aalgo_t() = default;
  virtual Aalgo_t* Duplicate() const = 0;
  virtual int Arity() const = 0;
  virtual void MakePhyNodes(Alognode_t* ln) = 0;
  // What input n must have (a new property the caller frees), or null.
  virtual Aphyprop_t* Constraint(Alognode_t* ln, Aphynode_t* input, int n);
  virtual Alist_t<Aalgo_t> Clones(Alognode_t* ln, Aphynode_t** inputs);
  virtual bool CanBeApplied(Alognode_t* ln, Aphynode_t** inputs);
  // Never runs: only the unary and binary forms make nodes.
  virtual void Apply(Alognode_t* ln, Aphynode_t** inputs);
  // The inputs that meet the n-th requirement: in itself, or what the
  // enforcers make of it (a new list the caller takes over). Final: an
  // algorithm states its requirements through Constraint and its enforcer
  // lists, and the search's own walks take the same inputs without a list.
  virtual Alist_t<Aphynode_t> EnforceNthConstraint(Alognode_t* ln, Aphynode_t* in, int n) final;
  virtual Aphyprop_t* MakePhyProps(Aphynode_t* p) = 0;

  const char* GetName() const { return _name; }
  AalgoNumber GetNumber() const { return _number; }
  Alist_t<Aenforcer_t>* enforcers() const { return _enforcers; }

  // Weighs a newly built node against the memo: p is kept, or destroyed, or
  // replaces what it beats. Returns p, which may no longer exist.
  static Aphynode_t* Prune(Aphynode_t* p);

 private:
  const char* _name;
  AalgoNumber _number;
  Alist_t<Aenforcer_t>* _enforcers;
};

class Aunaryalgo_t : public Aalgo_t {
 public:
  using Aalgo_t::Aalgo_t;
  int Arity() const override { return 1; }
  void MakePhyNodes(Alognode_t* ln) override;
  Alist_t<Aalgo_t> Clones(Alognode_t* ln, Aphynode_t** inputs) override;
  bool CanBeApplied(Alognode_t* ln, Aphynode_t** inputs) override;
  void Apply(Alognode_t* ln, Aphynode_t** inputs) override;
  virtual void UnaryApply(Alognode_t* ln, Aphynode_t* in);
  virtual Alist_t<Aalgo_t> UnaryClones(Alognode_t* ln, Aphynode_t* in);
  virtual bool UnaryCanBeApplied(Alognode_t*, Aphynode_t*) { return true; }

 protected:
  // The body of UnaryApply; an enforcer's nodes skip the memo.
  void apply_unary(Alognode_t* ln, Aphynode_t* in, bool prune);
};

class Abinalgo_t : public Aalgo_t {
 public:
  using Aalgo_t::Aalgo_t;
  int Arity() const override { return 2; }
  void MakePhyNodes(Alognode_t* ln) override;
  Alist_t<Aalgo_t> Clones(Alognode_t* ln, Aphynode_t** inputs) override;
  bool CanBeApplied(Alognode_t* ln, Aphynode_t** inputs) override;
  void Apply(Alognode_t* ln, Aphynode_t** inputs) override;
  virtual void BinaryApply(Alognode_t* ln, Aphynode_t* in0, Aphynode_t* in1);
  virtual Alist_t<Aalgo_t> BinaryClones(Alognode_t* ln, Aphynode_t* in0, Aphynode_t* in1);
  virtual bool BinaryCanBeApplied(Alognode_t*, Aphynode_t*, Aphynode_t*) { return true; }
};

class Aenforcer_t : public Aunaryalgo_t {
 public:
  using Aunaryalgo_t::Aunaryalgo_t;
  // As the unary form, without the memo.
  void UnaryApply(Alognode_t* ln, Aphynode_t* in) override;
  // New nodes over in that have the required property.
  virtual Alist_t<Aphynode_t> Enforce(Aphynode_t* in, Aphyprop_t* required) = 0;
};

// A logical operator over one or two logical children, with the physical
// nodes that implement it. The children are not owned.
class Alognode_t {
 public:
  Alognode_t(Aunaryop_t* op, Alognode_t* child);
  Alognode_t(Abinop_t* op, Alognode_t* left, Alognode_t* right);
  // Adopts children (null for a leaf, else made by array new).
  Alognode_t(Aop_t* op, Alognode_t** children);
  ~Alognode_t();
  Alognode_t(const Alognode_t&) = delete;
  Alognode_t& operator=(const Alognode_t&) = delete;

  Alist_t<Aphynode_t> MakePhyNodes();
  // logprop->Hash() and EqualityKey(), which every memo probe of this
  // node's physical nodes asks; the properties never change once they are
  // made, before the first physical node is.
  int32_t LogicalHash() const {
    hash_once();
    return _hash;
  }
  int32_t EqualityKey() const {
    hash_once();
    return _key;
  }
  // p leaves the live list; a node left with nothing is withdrawn and, once
  // nothing of it is in use, destroyed.
  void DeletePhyNode(Aphynode_t* p);

  Aop_t* op = nullptr;
  Alogprop_t* logprop = nullptr;
  Alognode_t** children = nullptr;
  Alist_t<Aphynode_t> phynodes;
  Alist_t<Alognode_t> parents;
  Alist_t<Aphynode_t> dead_nodes;
  Alist_t<Aphynode_t> enforcer_nodes;
  int32_t constructed = 0;

 private:
  void build(Aop_t* o, Alognode_t** c);

  // The children of a unary or binary node; an adopted array is freed.
  Alognode_t* _own_children[2] = {nullptr, nullptr};
  void hash_once() const {
    if (_hashed) return;
    _key = logprop->EqualityKey();
    _hash = logprop->Hash();
    _hashed = true;
  }
  mutable int32_t _hash = 0;
  mutable int32_t _key = 0;
  mutable bool _hashed = false;
};

// Destroys ln, its parents' trees and its live physical nodes, without
// reference counts or memo updates (the search's clean-up).
void ADeleteTree(Alognode_t* ln);

class Aphynode_t {
 public:
  Aphynode_t(Alognode_t* ln, Aunaryalgo_t* a, Aphynode_t* in);
  Aphynode_t(Alognode_t* ln, Abinalgo_t* a, Aphynode_t* in0, Aphynode_t* in1);
  // Adopts inputs (null for a leaf, else made by array new).
  Aphynode_t(Alognode_t* ln, Aalgo_t* a, Aphynode_t** inputs);
  // An enforcer's node: in no list of ln until a parent keeps it.
  Aphynode_t(Alognode_t* ln, Aenforcer_t* a, Aphynode_t* in);
  ~Aphynode_t();
  Aphynode_t(const Aphynode_t&) = delete;
  Aphynode_t& operator=(const Aphynode_t&) = delete;

  // Asked by every memo probe; the properties never change once the node
  // is built, so the answer is worked out once.
  bool IsInteresting() const {
    if (_interesting < 0) _interesting = phyprop->IsInteresting(*lognode->logprop) ? 1 : 0;
    return _interesting != 0;
  }
  // A node matching more of the plan hint wins whatever the costs; between
  // equal hints the strictly lower cost wins.
  bool IsCheaperThan(const Aphynode_t* other) const;
  void ComputeMatchHint();
  double cost() const { return phyprop->cost; }

  // Destroys p when no node uses it, else marks it dead.
  static void DeletePhyNode(Aphynode_t* p);

  Aalgo_t* algo = nullptr;
  Aphynode_t** inputs = nullptr;
  Aphyprop_t* phyprop = nullptr;
  Alognode_t* lognode = nullptr;
  int32_t refcount = 0;
  int32_t dead = 0;
  int32_t enforced = 0;
  Aplanfrag_t* match_hint = nullptr;

 private:
  void finish(Aalgo_t* a);

  mutable int8_t _interesting = -1;  // unknown until first asked
  // The inputs of a unary, binary or enforcer node; an adopted array is
  // freed.
  Aphynode_t* _own_inputs[2] = {nullptr, nullptr};
};

// One memo entry: the best node of a class of equal properties, or, once
// emptied, the class's logical properties alone.
class Ahashnode_t {
 public:
  explicit Ahashnode_t(Aphynode_t* p);
  explicit Ahashnode_t(const Alogprop_t* lp);
  ~Ahashnode_t();
  Ahashnode_t(const Ahashnode_t&) = delete;
  Ahashnode_t& operator=(const Ahashnode_t&) = delete;

  void NewPhyNode(Aphynode_t* p);
  // Forgets the node, keeping a copy of its logical properties.
  void Empty();

  Aphynode_t* node = nullptr;
  Alogprop_t* logprop = nullptr;  // owned only while node is null
  Aphyprop_t* phyprop = nullptr;
  // Of a plain entry: the interesting entries of equal logical properties.
  Alist_t<Ahashnode_t>* replacers = nullptr;
  // logprop->EqualityKey(): an entry whose key differs is passed over
  // without comparing the properties.
  int32_t key = 0;
};

class Ahashtable_t {
 public:
  explicit Ahashtable_t(int n);
  // n buckets in storage the caller keeps for longer than the table (a
  // statement's block): a bucket array of over 1 KB allocated per statement
  // made the allocator merge all its small free chunks each time.
  Ahashtable_t(Alist_t<Ahashnode_t>* storage, int n);
  ~Ahashtable_t();
  Ahashtable_t(const Ahashtable_t&) = delete;
  Ahashtable_t& operator=(const Ahashtable_t&) = delete;

  // Destroys every entry; the buckets stay for the next statement.
  void EmptyHashTable();
  Ahashnode_t* FindMatch(const Aphynode_t* p, int32_t h);
  // The plain entry of p's logical properties, made empty when missing.
  Ahashnode_t* FindReplacee(const Aphynode_t* p, int32_t h);
  void Insert(Ahashnode_t* e, int32_t h);
  // |h| as an unsigned 32-bit value, modulo the bucket count.
  int bucket(int32_t h) const { return static_cast<int>(static_cast<uint32_t>(h) % num_buckets); }

  int32_t num_buckets;
  Alist_t<Ahashnode_t>* buckets;
  bool owned = true;
};

// The memo cursor of one physical node during its pruning.
class Ahashid_t {
 public:
  explicit Ahashid_t(Aphynode_t* p);
  Aphynode_t* GetExactMatch();
  void Replace();
  void Insert();
  Aphynode_t* GetNextReplacer();
  void Suicide();
  Aphynode_t* GetReplacee();
  void KillReplacee();
  static void EmptyHashTable();
  static void InitializeHashTable() {}

 private:
  Aphynode_t* _node;
  Ahashnode_t* _match = nullptr;
  Alist_t<Ahashnode_t>* _replacers = nullptr;
  bool _walking = false;
  Ahashnode_t* _replacee = nullptr;
  int32_t _loghash;
  int32_t _phyhash;
  bool _interesting;
};
