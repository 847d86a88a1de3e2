// What the optimizer asks of its expression trees once they point into the
// query graph: the two node classes that do (an attribute of the graph and
// an object-id test of one of its relations), and the walks over whole trees
// that classify predicates, collect their relations and attributes, bind
// relation attributes to the graph and count instructions. The tree classes
// below (exprtree) know nothing of the graph, so these are free functions.
#pragma once

#include "aptree.h"
#include "sql/optimize/aquery.h"

class Alognode_t;

// An object-id test: the tuple of one relation with a given object id.
class Aoidref_t : public Afunc_t {
 public:
  static constexpr int kNameSize = 80;

  // Relation rel (null: none); its name is the catalog name of rel's
  // relation. The oid text is cut at 79 characters.
  Aoidref_t(Arel_t* rel, const char* oid);
  // The relation of that name in the current graph, or none.
  Aoidref_t(const char* rel_name, const char* oid);
  Afunc_t* duplicate() const override;

  const char* relname() const { return _relname; }
  Arel_t* rel() const { return _rel; }
  const char* oidstr() const { return _oid; }

 protected:
  // A relation name, resolved in the current graph, then the oid text in
  // single quotes; a text that does not fit its field is refused (23).
  int read_head(std::istream& in, int& nargs, const Aread_names_t& names, long& count) override;
  // The relation's name when there is a relation, then the oid text quoted.
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;

 private:
  Aoidref_t(const Aoidref_t&) = default;

  char _relname[kNameSize] = {};
  Arel_t* _rel = nullptr;
  char _oid[kNameSize] = {};
};

// An attribute of the graph; its result type is the attribute's.
class Aattref_t : public Afunc_t {
 public:
  explicit Aattref_t(Aattr_t* a);
  Afunc_t* duplicate() const override;
  bool is_attref() const override { return true; }
  bool is_oidref() const override;

  Aattr_t* attr() const { return _attr; }

 protected:
  // The attribute's name, " relation ", its relation's name.
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override;

 private:
  Aattref_t(const Aattref_t&) = default;

  Aattr_t* _attr;
};

// Makes the reader of plan text read "OID" into an Aoidref_t of the current
// graph. Called by the graph's first use; idempotent.
void Ainstall_oid_reader();

// Trees as a whole (tree is a tree of the current graph).
bool Ais_equivalent(const Aptree_t& a, const Aptree_t& b);
// An EQ root between two attribute references: a and b are theirs.
bool Ais_equijoin(const Aptree_t& t, Aattr_t*& a, Aattr_t*& b);
// A comparison of two attribute references, the first spatial.
bool Ais_spatialjoin(const Aptree_t& t, Aattr_t*& a, Aattr_t*& b);
// An EQ between an object-id attribute and a literal, either way round.
bool Ais_oid_lookup(const Aptree_t& t);
// The attributes the tree references, and their relations (an object-id
// test adds its relation only).
void Aupdate_sets(const Aptree_t& t, Aset_t<Arel_t>& rels, Aset_t<Aattr_t>& attrs);
// The large attributes the tree references.
void Alarge_attrs_used(const Aptree_t& t, Aset_t<Aattr_t>& large);
// Replaces every relation attribute by a reference to the graph's attribute
// of that relation and name. Each must be in the graph.
void Areplace_relattrs(Aptree_t& t);

// Instructions to evaluate the tree once.
double Acpu_instrs(const Aptree_t& t, const Alognode_t* node);
// The sum over the predicates of s of their trees' instructions plus 5 each.
double Acpu_instrs(Aset_t<Apred_t>& s, const Alognode_t* node);
// Instructions of one comparison of a's values in a sort or a join.
double Acpu_instrs_for_comparison(const Aattr_t* a);
