// Analyses of predicate trees for the operators that reach tuples through
// an index, join on attributes or fetch by object id: the bounds of an
// index scan, a word lookup in a text index, the two sides of an index
// join and an object-id equality. They read the tree and never change it.
#include <cctype>
#include <cstdlib>
#include <memory>

#include "bool_adt.h"
#include "integer_adt.h"
#include "pred_tree.h"
#include "relation_catalog.h"
#include "session/attr_rec.h"
#include "session/extent_rec.h"
#include "string_adt.h"
#include "text_adt.h"
#include "text_query.h"
#include "tuple_check.h"
#include "tv_oid.h"

namespace {

int corrupt(int line) { return saveError(tarvCORRUPT_PRED_TREE, __FILE_NAME__, line); }

// The number at s after leading white space, taken modulo 2^bits as the
// field holds it; false when there is none.
template <class T>
bool readField(const char*& s, T& field) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (end == s) return false;
  field = static_cast<T>(static_cast<unsigned long long>(v));
  s = end;
  return true;
}

}  // namespace

int PredTreeNode::is_method_index_lookup(baseAdt*& value, AdtInfo::Operators& o, bool& found) {
  found = false;
  if (type != _predicate || lExpr == nullptr || rExpr == nullptr) return 0;
  const auto* flag =
      rExpr->isConstant() ? dynamic_cast<const BoolAdt*>(rExpr->getValue()) : nullptr;
  if (flag == nullptr || flag->isNull() || !flag->isTrue()) return 0;
  const PredFuncEntry* f = lExpr->isFunction() ? lExpr->getFuncPtr() : nullptr;
  if (f == nullptr || f->getFuncId() != AdtInfo::_contains_word || f->getNumArgs() < 2) return 0;
  const PredExpr& arg = f->getArgs()[1];
  const auto* word = arg.isConstant() ? dynamic_cast<const StringAdt*>(arg.getValue()) : nullptr;
  if (word == nullptr) return 0;
  if (text_is_word(word->str()) == 0) return saveError(tarvTEXT_BAD_WORD, __FILE_NAME__, __LINE__);
  // The index keys a word by its stem, as the text query reads it.
  const char* cursor = word->str();
  text_query::Term term{};
  if (text_query::nextTerm(cursor, term) != 1)
    return saveError(tarvTEXT_BAD_WORD, __FILE_NAME__, __LINE__);
  value = new Int4Adt(static_cast<int32_t>(term.word_hash));
  o = AdtInfo::_eq;
  found = true;
  return 0;
}

namespace {

// One bound of a comparison leaf: a word lookup, or an attribute against a
// constant in either order.
int leafBound(PredTreeNode& n, AdtInfo::Operators& o, baseAdt*& v) {
  if (n.nodeType() != PredTreeNode::_predicate) return corrupt(__LINE__);
  bool word = false;
  if (int rc = n.is_method_index_lookup(v, o, word)) return TUPLE_CALLED(rc);
  if (word) return 0;
  const PredExpr* l = n.leftExpr();
  const PredExpr* r = n.rightExpr();
  // The builders give a comparison both expressions.
  TUPLE_CHECK(l != nullptr && r != nullptr);
  if (l->isConstant()) {
    if (!r->isAttribute()) return corrupt(__LINE__);
    v = l->getValue();
    o = flipOp(n.getOp());
    return 0;
  }
  if (!r->isConstant() || !l->isAttribute()) return corrupt(__LINE__);
  v = r->getValue();
  o = n.getOp();
  return 0;
}

}  // namespace

int PredTreeNode::getIndexValue(bool& isRange, AdtInfo::Operators& op1, baseAdt*& val1,
                                AdtInfo::Operators& op2, baseAdt*& val2) {
  if (type == _predicate) {
    isRange = false;
    if (int rc = leafBound(*this, op1, val1)) return TUPLE_CALLED(rc);
    return 0;
  }
  if (left == nullptr || right == nullptr || left->type != _predicate || right->type != _predicate)
    return corrupt(__LINE__);
  isRange = true;
  // The first child's operator as written decides which child is the
  // upper bound.
  const bool firstIsUpper = left->op == AdtInfo::_lt || left->op == AdtInfo::_le;
  PredTreeNode& second = firstIsUpper ? *left : *right;
  PredTreeNode& first = firstIsUpper ? *right : *left;
  if (int rc = leafBound(second, op2, val2)) return TUPLE_CALLED(rc);
  if (int rc = leafBound(first, op1, val1)) return TUPLE_CALLED(rc);
  // An and/or node has no expressions of its own.
  TUPLE_CHECK(lExpr == nullptr && rExpr == nullptr);
  return 0;
}

int PredTreeNode::processIdxPred(ExtentRec& first, ExtentRec& second, AttrRec& firstRec,
                                 AttrRec& secondRec, PredExpr& probe, AdtInfo::Operators& o) const {
  if (type != _predicate) return corrupt(__LINE__);
  o = op;
  const bool leftIsAttr = lExpr->isAttribute();
  // A join predicate names an attribute on one side at least; the plan
  // node that asks made it so.
  if (!leftIsAttr && !rExpr->isAttribute()) return corrupt(__LINE__);
  const PredExpr* probeSide;
  const PredExpr* indexed;
  if (!leftIsAttr || lExpr->attr()->leftFlag()) {
    o = flipOp(op);
    probeSide = lExpr;
    indexed = rExpr;
  } else {
    probeSide = rExpr;
    indexed = lExpr;
  }
  if (int rc = probe.copy(*probeSide)) return TUPLE_CALLED(rc);
  if (probeSide->isAttribute()) {
    if (probeSide->getAttrRec(first.name, firstRec) != 0) return corrupt(__LINE__);
    if (!probeSide->attr()->leftFlag()) return corrupt(__LINE__);
  } else {
    firstRec.name[0] = '\0';
    firstRec.type = probeSide->getExprType();
  }
  if (indexed->getAttrRec(second.name, secondRec) != 0) return corrupt(__LINE__);
  if (!indexed->isAttribute() || indexed->attr()->leftFlag()) return corrupt(__LINE__);
  return 0;
}

int PredTreeNode::processJoinPred(ExtentRec& first, ExtentRec& second, AttrRec& firstRec,
                                  AttrRec& secondRec) const {
  PredExpr scratch;
  AdtInfo::Operators o;
  const int rc = processIdxPred(first, second, firstRec, secondRec, scratch, o);
  scratch.cleanup();
  return rc != 0 ? TUPLE_CALLED(rc) : 0;
}

bool PredTreeNode::isOidLookup(TV_Oid& oid) const {
  if (type == _nullpredicate) {
    const PredExpr* e = lExpr != nullptr ? lExpr : rExpr;
    return e != nullptr && e->isOidRef();
  }
  if (type != _predicate || op != AdtInfo::_eq) return false;
  const PredExpr* constant;
  if (lExpr->isOidRef() && rExpr->isConstant())
    constant = rExpr;
  else if (rExpr->isOidRef() && lExpr->isConstant())
    constant = lExpr;
  else
    return false;
  // An identifier value, or the identifier written as text; a constant of
  // another type is no identifier this can read.
  baseAdt* value = constant->getValue();
  if (value != nullptr && value->myType().baseType() == AdtInfo::_OidAdt) {
    char bytes[TV_Oid::kStoredLen];
    int len = 0;
    if (value->memToDb(bytes, len) != 0 || len != static_cast<int>(TV_Oid::kStoredLen))
      return false;
    oid.fromBytes(bytes);
    return true;
  }
  const auto* text = dynamic_cast<const StringAdt*>(constant->getValue());
  if (text == nullptr) return false;
  const char* s = text->str();
  // Each field after one delimiter character; reading stops at the first
  // field missing, the later ones left as they were.
  auto next = [&s](auto& field, bool delimited) {
    if (delimited) {
      if (*s == '\0') return false;
      ++s;
    }
    return readField(s, field);
  };
  next(oid.file.disk.node, false) && next(oid.file.disk.disk, true) && next(oid.file.vol, true) &&
      next(oid.file.store, true) && next(oid.page, true) && next(oid.slot, true);
  return true;
}
