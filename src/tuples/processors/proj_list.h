// ProjList: the projection list of an operator, one element per attribute
// of the tuples it produces, in their order: the output name, the store
// that takes the element's large data, and the element's expression as an
// optimizer tree, an executable expression or both. It also carries the
// target list of an UPDATE and the aggregate lists of an aggregation.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <istream>

#include "mem_use.h"
#include "plan_token.h"
#include "session/extent_rec.h"

struct Aptree_t;
class PredExpr;

class ProjList {
 public:
  static constexpr int kNameSize = 80;

  struct ProjListElem {
    char name[kNameSize];  // not cleared when allocated
    char storeName[kNameSize] = {};
    Aptree_t* ptree = nullptr;  // owned
    PredExpr* expr = nullptr;   // owned
  };

  // The list of an operator without projection; emptied when the process
  // ends.
  static ProjList null;

  ProjList() = default;
  ~ProjList() { purge(); }
  ProjList(const ProjList&) = delete;
  ProjList& operator=(const ProjList&) = delete;

  // n empty elements and capacity n; for n < 1 no element array and the
  // capacity as it was. The count stays: the list is new or purged.
  void initialize(int n);
  // Every attribute of the relation, in its order, as an attribute of "$1"
  // with no store, converted into executable expressions too. A failed
  // lookup or conversion is returned; the list keeps what was built.
  int initialize(const char* relation);
  // Frees the elements' trees and expressions and the array; count 0,
  // capacity -1.
  void purge();

  // The next element, which takes over tree (or expr). A full list, or a
  // name or store name of 80 characters or more, is internal error 35: the
  // list is unchanged and what was handed over is deleted.
  int put(const char* name, Aptree_t* tree, const char* storeName);
  int put(const char* name, PredExpr* expr, const char* storeName);
  // The tree of the first element of that name (exact comparison), or
  // internal error 19 with tree unchanged.
  int get(const char* name, const Aptree_t*& tree) const;
  // The position of the first element of that name, or -1.
  int getElemNumByName(const char* name) const;
  // True when an element delivers an object id: its tree's root is an
  // attribute named "__oid..." or, without a tree, its name begins so.
  bool hasOidRef() const;
  // Ties every store an element names (not "$NULL") to the relation in the
  // catalog and to the operator being built. The first failure is
  // returned; the associations made stay made.
  int makeStoreNameAssociations(const char* relation);

  // Gives every element the form it lacks through the text notation: a
  // tree from an expression, an expression (named as the element) from a
  // tree. The first failure is returned; earlier elements keep their forms.
  int PtreePredInterconvert(const ExtentRec& first, const ExtentRec& second);
  // The same over relations named in the catalog; a null or empty second
  // name is no relation.
  int PtreePredInterconvert(const char* firstName, const char* secondName);

  // The text form in plans: the element count and a line end, then per
  // element its name, its store and its expression in the predicate
  // notation, and a line end. read fills a new list (count 0); a count that
  // is not a number or is negative, a word that does not fit its field, or
  // a text that ends early is internal error 23; a failing expression its
  // error (the elements read before it stay). A list already full drops an
  // element with internal error 35 recorded and reads on. Then every element
  // gets its other form. A store is "$NULL", "$OperatorStore", or a word
  // whose leading number k says how many further words follow, the last of
  // which is the store's name.
  int read(std::istream& in, ExtentRec& left, ExtentRec& right);
  // Over relations named in the session catalog; only a null name is no
  // relation.
  int read(std::istream& in, const char* leftName, const char* rightName);
  // Writes what read reads; a store name that begins with a digit is
  // written as the count 1 and the name, so that it reads back as itself.
  int write(std::ostream& out, ExtentRec& left, ExtentRec& right) const;
  int write(std::ostream& out, const char* leftName, const char* rightName) const;
  // A new list read from the text, or null when reading failed.
  static ProjList* createProjList(std::istream& in, ExtentRec& left, ExtentRec& right);

  // Memory of the elements' functions on large values (pred_mem_use.cpp):
  // each element's estimate added onto info; the grant handed to each.
  int getMemUse(const MemUseHint& hint, MemUseInfo& info);
  int setMemUse(const MemUseHint& hint, const MemUseSpec& spec);

  // The two-phase split of an aggregate list (proj_list_split.cpp): local
  // gets per aggregate N the partial attributes N_PHASE11 and N_PHASE12
  // and every grouping attribute; global combines them under N. Both are
  // given empty. A list that cannot take an element is internal error 35,
  // returned.
  int splitAggProjlist(int nGroups, const char_array_t* groupNames, ProjList& local,
                       ProjList& global, ExtentRec& rel) const;
  // One aggregate into its two local trees and the global one, by the
  // registry's three definitions of the aggregate; storeName ("$NULL" on
  // entry, 80 characters) receives a new store's name when the global
  // result is large and goes to real stores.
  static int splitSingleAggPtree(const char* name, Aptree_t& agg, Aptree_t& phase1,
                                 const char* phase1Name, Aptree_t& phase2, const char* phase2Name,
                                 Aptree_t& combine, char* storeName);

  int count() const { return _count; }
  int capacity() const { return _capacity; }
  bool hasElements() const { return _elems != nullptr; }
  const ProjListElem& elem(int i) const { return _elems[i]; }
  ProjListElem& elem(int i) { return _elems[i]; }

 private:
  int putElem(const char* name, const char* storeName);
  // Makes room for one more element of a list whose capacity is `limit`
  // but whose array holds fewer: it grows as elements arrive, so a count
  // the text does not back allocates little.
  void growTowards(int32_t limit);

  int32_t _capacity = 0;
  int32_t _count = 0;
  ProjListElem* _elems = nullptr;
  int32_t _room = 0;  // elements the array holds, at most the capacity
};
