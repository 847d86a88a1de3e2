// Conversion of the optimizer's expression trees into executable predicate
// trees and expressions, node by node, over the two input relations of the
// operator that will evaluate them. The optimizer tree is only read.
#include <cstring>
#include <memory>

#include "aptree.h"
#include "base_adt.h"
#include "expr_catalog.h"
#include "pred_expr.h"
#include "pred_tree.h"
#include "relation_catalog.h"
#include "session/attr_rec.h"
#include "session/extent_rec.h"
#include "tuple_check.h"
#include "tv_oid.h"

namespace {

// The callers pass their own __LINE__, so the saved error points at the check that refused the
// tree and not at this helper.
int corruptPredicate(int line) { return saveError(tarvCORRUPT_PRED_TREE, __FILE_NAME__, line); }

// The operator of a comparison kind; _noop for a kind that has none.
AdtInfo::Operators relOpOf(Afunc_t::type_t t) {
  // Range, connective and null-test kinds are left to the default. Both callers turn the _noop
  // they get back into tarvBAD_CMP_OPERATOR, so an unmapped kind cannot end up as the operator of
  // a node.
  switch (t) {
    case Afunc_t::LT:
      return AdtInfo::_lt;
    case Afunc_t::GT:
      return AdtInfo::_gt;
    case Afunc_t::LE:
      return AdtInfo::_le;
    case Afunc_t::GE:
      return AdtInfo::_ge;
    case Afunc_t::EQ:
      return AdtInfo::_eq;
    case Afunc_t::NE:
      return AdtInfo::_neq;
    case Afunc_t::OVERLAPS:
      return AdtInfo::_overlap;
    case Afunc_t::NOT_OVERLAPS:
      return AdtInfo::_notoverlap;
    default:
      return AdtInfo::_noop;
  }
}

// A comparison node of operator op over the optimizer subtrees a and b.
int comparison(PredTreeNode& node, AdtInfo::Operators op, const Aptree_t& a, const Aptree_t& b,
               const ExtentRec& first, const ExtentRec& second) {
  // Both operands are converted before node is touched. If either fails, node stays as it was and
  // the unique_ptrs free what was built; on success setPredicate receives both by move. The
  // operands get empty names, since a name matters only for a later getAttrRec.
  auto l = std::make_unique<PredExpr>();
  if (int rc = l->transform("", a, first, second)) return TUPLE_CALLED(rc);
  auto r = std::make_unique<PredExpr>();
  if (int rc = r->transform("", b, first, second)) return TUPLE_CALLED(rc);
  if (int rc = node.setPredicate(op, std::move(l), std::move(r))) return TUPLE_CALLED(rc);
  return 0;
}

}  // namespace

int PredTreeNode::transform(const Aptree_t& tree, const ExtentRec& first, const ExtentRec& second) {
  // A node without a function has no kind to dispatch on, so a default Aptree_t ends here before f
  // is dereferenced.
  const Afunc_t* f = tree.func;
  if (f == nullptr) return corruptPredicate(__LINE__);
  const Afunc_t::type_t kind = f->type();
  if (kind == Afunc_t::BETWEEN) {
    // a between low and high: a >= low and a <= high, operands in their
    // order. The subtree a is converted twice, into two expressions of
    // their own.
    if (tree.nargs != 3) return corruptPredicate(__LINE__);
    // For a between 1 and 10 with a = 7 this builds 7 >= 1 and 7 <= 10. The halves hang together
    // only in setAnd at the end, so a failure in either leaves this node unchanged.
    auto ge = std::make_unique<PredTreeNode>();
    auto le = std::make_unique<PredTreeNode>();
    if (int rc = comparison(*ge, AdtInfo::_ge, tree.args[0], tree.args[1], first, second))
      return TUPLE_CALLED(rc);
    if (int rc = comparison(*le, AdtInfo::_le, tree.args[0], tree.args[2], first, second))
      return TUPLE_CALLED(rc);
    if (int rc = setAnd(std::move(ge), std::move(le))) return TUPLE_CALLED(rc);
    return 0;
  }
  if (kind == Afunc_t::AND || kind == Afunc_t::OR) {
    // The plan writer folds n-ary forms into binary ones; any other count
    // is a tree this conversion cannot read.
    if (tree.nargs != 2) return corruptPredicate(__LINE__);
    // Recursion handles connectives nested to whatever depth the tree has. As with the range, the
    // children are attached only after both have converted, and a failure on the right frees the
    // finished left subtree.
    auto l = std::make_unique<PredTreeNode>();
    auto r = std::make_unique<PredTreeNode>();
    if (int rc = l->transform(tree.args[0], first, second)) return TUPLE_CALLED(rc);
    if (int rc = r->transform(tree.args[1], first, second)) return TUPLE_CALLED(rc);
    const int rc = kind == Afunc_t::AND ? setAnd(std::move(l), std::move(r))
                                        : setOr(std::move(l), std::move(r));
    return TUPLE_CALLED(rc);
  }
  if (f->is_relop()) {
    // A kind that calls itself a comparison but has no operator gets an error code of its own,
    // apart from the one for a malformed tree.
    const AdtInfo::Operators op = relOpOf(kind);
    if (op == AdtInfo::_noop)
      return TUPLE_CALLED(saveError(tarvBAD_CMP_OPERATOR, __FILE_NAME__, __LINE__));
    if (tree.nargs != 2) return corruptPredicate(__LINE__);
    if (int rc = comparison(*this, op, tree.args[0], tree.args[1], first, second))
      return TUPLE_CALLED(rc);
    return 0;
  }
  // not_between, not, the null tests and the rest: the text conversion is
  // the way for trees that hold them.
  return corruptPredicate(__LINE__);
}

// Works out the result type from the optimizer tree alone, without building a PredExpr. An empty
// tree is no error here: it yields the default type and 0, where both transform methods refuse it.
// Kinds that yield no value fail with tarvCORRUPT_PROJ_TREE.
int PredTreeNode::getExprType(const Aptree_t& tree, AdtInfo::AttrType& resultType,
                              const char* firstName, const char* secondName) {
  const Afunc_t* f = tree.func;
  if (f == nullptr) {
    resultType = AdtInfo::AttrType();
    return 0;
  }
  switch (f->type()) {
    case Afunc_t::LITERAL: {
      const auto* lit = dynamic_cast<const Aliteral_t*>(f);
      if (lit == nullptr) return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
      // The type of the value itself wins; the type stored in the node serves only a literal that
      // carries no value. PredExpr::transform refuses such a literal.
      resultType = lit->adt() != nullptr ? lit->adt()->myType() : lit->adt_type();
      return 0;
    }
    case Afunc_t::ATTRIBUTE: {
      // The type of an object id does not depend on the relation, so this answers before the names
      // are looked up, and they need not exist.
      if (f->is_oidref()) {
        resultType = AdtInfo::AttrType(AdtInfo::_OidAdt);
        return 0;
      }
      // A null or empty name leaves its record default, and an attribute of that side then fails
      // in interpSuffixTree. Each name given is looked up even if the attribute belongs to the
      // other side, so an unknown one fails either way.
      ExtentRec a, b;
      if (firstName != nullptr && firstName[0] != '\0')
        if (int rc = TgetExtentRec(firstName, a)) return TUPLE_CALLED(rc);
      if (secondName != nullptr && secondName[0] != '\0')
        if (int rc = TgetExtentRec(secondName, b)) return TUPLE_CALLED(rc);
      AttrRec rec;
      bool left;
      if (int rc = PredExpr::interpSuffixTree(tree, a, b, rec, left)) return TUPLE_CALLED(rc);
      resultType = rec.type;
      return 0;
    }
    case Afunc_t::FUNC_APPLY:
      resultType = f->return_type(tree);
      return 0;
    default:
      return saveError(tarvCORRUPT_PROJ_TREE, __FILE_NAME__, __LINE__);
  }
}

// Resolves an attribute to its catalog record and its side. The node's relation name is compared
// with the parser's two placeholders, not with real names; the real name comes from the matching
// ExtentRec. So x of the right placeholder, with S as second, is looked up as S.x. leftFlag
// becomes false only when a right-hand lookup succeeds, so on failure it reads true and means
// nothing.
int PredExpr::interpSuffixTree(const Aptree_t& tree, const ExtentRec& first,
                               const ExtentRec& second, AttrRec& rec, bool& leftFlag) {
  leftFlag = true;
  const auto* a = dynamic_cast<const Arelattr_t*>(tree.func);
  if (a == nullptr || !a->is_relattr()) return corruptPredicate(__LINE__);
  if (std::strcmp(a->relname(), ParserLeftExtentName) == 0) {
    if (int rc = TgetAttrRec(first.name, a->attrname(), rec)) return TUPLE_CALLED(rc);
    return 0;
  }
  if (std::strcmp(a->relname(), ParserRightExtentName) == 0) {
    if (int rc = TgetAttrRec(second.name, a->attrname(), rec)) return TUPLE_CALLED(rc);
    leftFlag = false;
    return 0;
  }
  return corruptPredicate(__LINE__);
}

int PredExpr::transform(const char* name, const Aptree_t& tree, const ExtentRec& first,
                        const ExtentRec& second) {
  // The name is set before any check, so it stays set even when the conversion fails.
  setName(name);
  const Afunc_t* f = tree.func;
  if (f == nullptr) return corruptPredicate(__LINE__);
  switch (f->type()) {
    case Afunc_t::LITERAL: {
      const auto* lit = dynamic_cast<const Aliteral_t*>(f);
      if (lit == nullptr || lit->adt() == nullptr) return corruptPredicate(__LINE__);
      if (int rc = put(lit->adt())) return TUPLE_CALLED(rc);
      return 0;
    }
    case Afunc_t::ATTRIBUTE: {
      const auto* a = dynamic_cast<const Arelattr_t*>(f);
      if (a == nullptr) return corruptPredicate(__LINE__);
      if (a->is_oidref()) {
        // The object id of the input the relation name says, as the text
        // reader gives the catalog's pseudo-attribute: a reference at
        // offset -2, which evaluation reads like any attribute.
        const bool left = std::strcmp(a->relname(), ParserLeftExtentName) == 0;
        if (!left && std::strcmp(a->relname(), ParserRightExtentName) != 0)
          return corruptPredicate(__LINE__);
        if (int rc = put(AdtInfo::AttrType(AdtInfo::_OidAdt), AttrPredExpr::kOidOffset,
                         static_cast<int32_t>(TV_Oid::kStoredLen), 0, false, left, true))
          return TUPLE_CALLED(rc);
        return 0;
      }
      AttrRec rec;
      bool left;
      if (int rc = interpSuffixTree(tree, first, second, rec, left)) return TUPLE_CALLED(rc);
      // A record length of -1 marks a variable-length attribute, which evaluation has to chase
      // from the tuple to its data; other lengths are read in place. The final true marks the
      // reference as not null, whatever the catalog says of the attribute.
      if (int rc = put(rec.type, rec.offset, rec.length, static_cast<uint32_t>(rec.attrId),
                       rec.length == -1, left, true))
        return TUPLE_CALLED(rc);
      return 0;
    }
    case Afunc_t::FUNC_APPLY: {
      // Arguments are converted by PredExpr::transform again, so applications may nest. Until put
      // succeeds in being called, the unique_ptr owns the entry and frees it together with the
      // arguments already converted.
      auto entry = std::make_unique<PredFuncEntry>();
      AdtInfo::AttrType result;
      if (int rc = entry->transform(tree, result, first, second)) return TUPLE_CALLED(rc);
      // put takes the entry over, also when it fails.
      if (int rc = put(entry.release())) return TUPLE_CALLED(rc);
      return 0;
    }
    default:
      return corruptPredicate(__LINE__);
  }
}

int PredFuncEntry::transform(const Aptree_t& tree, AdtInfo::AttrType& resultType,
                             const ExtentRec& first, const ExtentRec& second) {
  // Checked before init, so a node of another kind leaves the entry untouched.
  const auto* f = dynamic_cast<const Afunc_id_t*>(tree.func);
  if (f == nullptr || f->type() != Afunc_t::FUNC_APPLY)
    return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  FuncType kind;
  if (f->is_function())
    kind = _function;
  else if (f->is_method())
    kind = _method;
  else if (f->is_aggregate())
    kind = _aggregate;
  else
    return saveError(tarvCORRUPT_FUNC_TREE, __FILE_NAME__, __LINE__);
  const AdtInfo::AttrType ret = f->return_type(tree);
  // The name stays empty; the registration number is the node's, which is
  // what equals compares.
  if (int rc = init("", static_cast<int32_t>(f->getFuncReg()), f->funcid(), tree.nargs, kind, ret))
    return TUPLE_CALLED(rc);
  // init has to come first, as it sets numArgs and args from tree.nargs. The first argument that
  // fails ends the loop with its own error, and resultType is written only after all have
  // converted.
  for (int32_t i = 0; i < numArgs; ++i)
    if (int rc = args[i].transform("", tree.args[i], first, second)) return TUPLE_CALLED(rc);
  resultType = ret;
  return 0;
}

// Unlike the static function over optimizer trees, this reads the converted expression and needs
// no catalog. An empty expression, or a function without an entry, gives the default type.
AdtInfo::AttrType PredExpr::getExprType() const {
  switch (type) {
    case _constant:
    case _attribute:
      return myType();
    case _function:
      return funcPtr != nullptr ? funcPtr->funcRetType() : AdtInfo::AttrType();
    default:
      return AdtInfo::AttrType();
  }
}

// The lookup uses the name given to transform, not the attribute the expression reads. An
// expression converted under an empty or changed name is therefore not found. Every catalog
// failure is reported as tarvATTR_NOT_FOUND, an unknown relation included.
int PredExpr::getAttrRec(const char* relationName, AttrRec& rec) const {
  if (TgetAttrRec(relationName, attrName(), rec) != 0)
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  return 0;
}

// Splits a join comparison into a probe side and an indexed side, where the indexed side must be
// an attribute of the second input. On return op reads as indexed op probe. The output arguments
// are filled step by step, so after an error some may already be written.
int PredTreeNode::processIdxPred(const Aptree_t& tree, ExtentRec& first, ExtentRec& second,
                                 AttrRec& firstRec, AttrRec& secondRec, PredExpr& probe,
                                 PredExpr& indexed, AdtInfo::Operators& op) {
  const Afunc_t* f = tree.func;
  if (f == nullptr || !f->is_relop()) return corruptPredicate(__LINE__);
  op = relOpOf(f->type());
  if (op == AdtInfo::_noop)
    return TUPLE_CALLED(saveError(tarvBAD_CMP_OPERATOR, __FILE_NAME__, __LINE__));
  if (tree.nargs != 2) return corruptPredicate(__LINE__);
  const Aptree_t& a0 = tree.args[0];
  const Aptree_t& a1 = tree.args[1];
  auto isAttr = [](const Aptree_t& t) { return t.func != nullptr && t.func->is_relattr(); };
  const bool firstIsAttr = isAttr(a0);
  // A join predicate names an attribute on one side at least.
  if (!firstIsAttr && !isAttr(a1)) return corruptPredicate(__LINE__);
  AttrRec chosen;
  bool chosenLeft = false;
  // The first operand decides if it is an attribute, otherwise the second. Only its side matters
  // here; the record goes unused.
  if (int rc = PredExpr::interpSuffixTree(firstIsAttr ? a0 : a1, first, second, chosen, chosenLeft))
    return TUPLE_CALLED(rc);
  const Aptree_t* probeSide = &a1;
  const Aptree_t* indexedSide = &a0;
  // With $2.x < $1.a the operands already stand as indexed < probe and op is kept. With $1.a <
  // $2.x, or with a constant before $2.x, they trade places, so op must go through flipOp in the
  // same step.
  if (chosenLeft || !firstIsAttr) {
    op = flipOp(op);
    probeSide = &a0;
    indexedSide = &a1;
  }
  if (int rc = probe.transform("", *probeSide, first, second)) return TUPLE_CALLED(rc);
  if (int rc = indexed.transform("", *indexedSide, first, second)) return TUPLE_CALLED(rc);
  if (probe.isAttribute()) {
    bool left = false;
    if (int rc = PredExpr::interpSuffixTree(*probeSide, first, second, firstRec, left))
      return TUPLE_CALLED(rc);
    // Two attributes of the same input are no join. If both are of the second, the probe fails
    // here; if both are of the first, the indexed side fails the check at the end.
    if (!left) return corruptPredicate(__LINE__);
  } else {
    AdtInfo::AttrType t;
    if (int rc = getExprType(*probeSide, t, first.name, second.name)) return TUPLE_CALLED(rc);
    // A probe that is a constant or an application has no catalog record. An empty name tells the
    // caller so, and only the type is filled in; the other fields keep what the caller passed.
    firstRec.name[0] = '\0';
    firstRec.type = t;
  }
  bool left = true;
  if (int rc = PredExpr::interpSuffixTree(*indexedSide, first, second, secondRec, left))
    return TUPLE_CALLED(rc);
  if (left) return corruptPredicate(__LINE__);
  return 0;
}

int PredTreeNode::processJoinPred(const Aptree_t& tree, ExtentRec& first, ExtentRec& second,
                                  AttrRec& firstRec, AttrRec& secondRec) {
  // For callers that need only the two attribute records. The expressions and the operator are
  // built because the split checks the predicate through them, then dropped; cleanup runs on
  // success and on failure alike.
  PredExpr probe, indexed;
  AdtInfo::Operators o;
  const int rc = processIdxPred(tree, first, second, firstRec, secondRec, probe, indexed, o);
  probe.cleanup();
  indexed.cleanup();
  return rc != 0 ? TUPLE_CALLED(rc) : 0;
}
