// ProjList: the projection list of an operator, one element per attribute
// of the tuples it produces, in their order: the output name, the store
// that takes the element's large data, and the element's expression as an
// optimizer tree, an executable expression or both. It also carries the
// target list of an UPDATE and the aggregate lists of an aggregation.
#pragma once

#include <cstdint>
#include <iosfwd>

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

  int count() const { return _count; }
  int capacity() const { return _capacity; }
  bool hasElements() const { return _elems != nullptr; }
  const ProjListElem& elem(int i) const { return _elems[i]; }
  ProjListElem& elem(int i) { return _elems[i]; }

 private:
  int putElem(const char* name, const char* storeName);

  int32_t _capacity = 0;
  int32_t _count = 0;
  ProjListElem* _elems = nullptr;
};
