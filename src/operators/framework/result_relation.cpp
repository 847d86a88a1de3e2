// The result relation of an operator that writes one (made or checked on
// the coordinator against the operator's projection) and the rows it stores
// on a data server with their index entries. The stored row and its entries
// are the catalog's insert step: one rule serves the catalog's relations and
// the operators' results.
#include <cstdio>
#include <vector>

#include "aptree.h"
#include "error.h"
#include "framework/called.h"
#include "framework/real_operator.h"
#include "framework/session_access.h"
#include "pred_expr.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/dml_steps.h"
#include "tuple.h"

namespace {

// The type element i of proj computes over the inputs' relations.
int elementType(const RealOperator& op, const ProjList& proj, int i, AdtInfo::AttrType& type) {
  // An element without an expression has no type to compute, so it is reported as an invalid
  // attribute before the tree is dereferenced below.
  const ProjList::ProjListElem& e = proj.elem(i);
  if (e.ptree == nullptr) {
    IntError(tarvATTR_INVALID) << "the projection's element " << e.name << " has no expression "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvATTR_INVALID;
  }
  // The inputs' output names tell the type computation which relations the expression's attributes
  // belong to. A missing input passes null for its name.
  const RealOperator* first = op.input(0);
  const RealOperator* second = op.input(1);
  return PredTreeNode::getExprType(*e.ptree, type,
                                   first != nullptr ? first->outputName.data : nullptr,
                                   second != nullptr ? second->outputName.data : nullptr);
}

}  // namespace

// Computes all attribute descriptions before the single catalog call, so an element whose type
// cannot be found fails before any relation is made.
int RealOperator::createResExt(const ProjList& proj) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const int n = proj.count();
  std::vector<AttrDesc> attrs(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    AttrDesc& d = attrs[static_cast<size_t>(i)];
    AdtInfo::AttrType type;
    if (int e = elementType(*this, proj, i, type)) return called(e, __LINE__);
    // A name longer than the field is cut to fit and still null-terminated.
    std::snprintf(d.name, sizeof d.name, "%s", proj.elem(i).name);
    d.setType(type);
    d.length = type.getSize();
  }
  if (int e = cat->createExtent(outputName, n, attrs.data(), tempOutput))
    return called(e, __LINE__);
  return 0;
}

// Makes the relation when it is missing, otherwise compares its attributes with the projection by
// position. Base types alone decide; names and lengths are not compared.
int RealOperator::openResExt(const ProjList& proj) {
  Catalog* cat = threadCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  bool exists = false;
  ExtentRec rel;
  if (int e = cat->extentExists(outputName, exists, rel)) return called(e, __LINE__);
  if (!exists) {
    if (int e = createResExt(proj)) return called(e, __LINE__);
    return 0;
  }
  AttributeIterator attrs(cat, outputName);
  AttrRec a;
  // The loop runs over the relation's attributes, not the projection's elements. One attribute
  // against two elements therefore passes, while three against two fail at i = 2.
  for (int i = 0; attrs.Iter(a) == 1; ++i) {
    AdtInfo::AttrType type;
    if (i < proj.count())
      if (int e = elementType(*this, proj, i, type)) return called(e, __LINE__);
    // The position is tested first: beyond the last element no type was computed, so type must not
    // be read, and the message gives -1 in its place.
    if (i >= proj.count() || type.baseType() != a.type.baseType()) {
      IntError(tarvATTR_INVALID) << "the relation " << outputName.data << " has attribute "
                                 << a.name << " of type " << static_cast<int>(a.type.baseType())
                                 << " where its producer gives "
                                 << (i < proj.count() ? static_cast<int>(type.baseType()) : -1)
                                 << " " << ELoc(__FILE_NAME__, __LINE__);
      return tarvATTR_INVALID;
    }
  }
  // The loop ends the same way on a failed read as after the last attribute, so the error has to
  // be asked for before the relation is accepted.
  if (int e = attrs.error()) return called(e, __LINE__);
  return 0;
}

int RealOperator::insertTuple(const stid_t& file, int n, const AttrRec* attrs,
                              const stid_t* indexes, const Tuple& t) {
  // The leading :: selects the free function. Without it the name would resolve to this method,
  // which would call itself forever.
  if (int e = ::insertTuple(file, n, attrs, indexes, t)) return called(e, __LINE__);
  return 0;
}

int RealOperator::extractAttr(const AttrRec* a, const Tuple& t, baseAdt* value) {
  // A length of -1 marks a variable-length attribute, whose offset is that of a slot holding the
  // value's real position. With a length of 4 the value lies at the offset itself.
  const AttrPredExpr at(a->offset, a->length, static_cast<uint32_t>(a->attrId), a->length == -1,
                        true);
  if (int e = t.getAttribute(value, at, false)) return called(e, __LINE__);
  return 0;
}
