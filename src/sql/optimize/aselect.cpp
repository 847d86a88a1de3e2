// Selectivity descriptions by node kind. Missing statistics never fail an
// estimate: every path without them ends in a fixed default selectivity.
#include "sql/optimize/aselect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base_adt.h"
#include "expr_catalog.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aexpr.h"
#include "sql/optimize/aprop.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/asearch.h"

namespace {

// Turns an expression tree and the catalog's index figures into the share of tuples a predicate
// keeps. Aseldesc switches on the node kind and recurses: leaves describe their values by distinct
// count, range or box, and the comparison helpers describe both operands that way and combine the
// two into a fraction. Aselectivity multiplies the fractions of a set. Aestimate_cache_t keeps
// finished results by predicate number and attribute set, and the free functions at the end go
// through it when a search has one and compute directly otherwise.
constexpr double kEps = 1e-9;

// Rounding in 1 - p or in a long product leaves values a hair off the ends; within 1e-9 they
// become exactly 0 or 1. Two equality tests at 1e-5 each give 1e-10, which counts as 0.
double snapped(double s) {
  if (std::fabs(s - 0) < kEps) s = 0;
  if (std::fabs(s - 1) < kEps) s = 1;
  return s;
}

Aseldesc_t sel_only(double s) {
  Aseldesc_t d;
  d.sel = snapped(s);
  return d;
}

// Types whose minimum and maximum are read as numbers, so that a literal's place between them
// gives a fraction. A string falls outside: its index still serves equality through the distinct
// count.
bool interpolable(const AdtInfo::AttrType& t) {
  switch (t.baseType()) {
    case AdtInfo::_Int4Adt:
    case AdtInfo::_RealAdt:
    case AdtInfo::_DateAdt:
    case AdtInfo::_TimestampAdt:
    case AdtInfo::_TimeAdt:
    case AdtInfo::_Int1Adt:
    case AdtInfo::_Int2Adt:
      return true;
    default:
      return false;
  }
}

bool spatial(const AdtInfo::AttrType& t) { return tarvAdtInfo.isSpatialAttr(t); }

bool is_literal(const Aptree_t& t) { return t.func != nullptr && t.func->is_literal(); }

// The attribute of node's properties that stands for a in its class.
const Aattr_t* representative(const Aattr_t* a, const Alognode_t* node) {
  if (node == nullptr || node->logprop == nullptr) return a;
  if (Aattr_t* x = node->logprop->get_eq_attr(a)) return x;
  return a;
}

Aseldesc_t attr_desc(const Aattref_t& ref, const Alognode_t* node) {
  Aseldesc_t d;
  const Aattr_t* x = representative(ref.attr(), node);
  const int32_t tuples = x->rel != nullptr ? std::max(x->rel->extent.objCnt, 1) : 1;
  // Tested ahead of the index: object ids are distinct per tuple, so they need no statistics. The
  // comparison covers the constant's length only, so a longer name with that prefix matches too.
  if (std::strncmp(x->rec.name, ParserOidAttributeName, std::strlen(ParserOidAttributeName)) == 0) {
    d.card = tuples;
    d.num_distinct = tuples;
    return d;
  }
  if (x->rec.idx.type == IndexRec::NoIndex) {
    d.no_stats = 1;
    return d;
  }
  d.num_distinct = Acat_t::uniq_keys(x->rec);
  d.card = tuples;
  if (interpolable(x->rec.type)) {
    d.min_val = Acat_t::get_mmval(x->rec.idx.minValue, x->rec);
    d.max_val = Acat_t::get_mmval(x->rec.idx.maxValue, x->rec);
    d.has_minmax = 1;
  } else if (spatial(x->rec.type)) {
    d.box = x->rec.idx.universe;
    d.has_box = 1;
  }
  return d;
}

Aseldesc_t literal_desc(const Aliteral_t& lit) {
  Aseldesc_t d;
  d.card = 1;
  d.num_distinct = 1;
  const AdtInfo::AttrType t = lit.adt_type();
  if (interpolable(t)) {
    if (lit.adt() == nullptr || lit.adt()->isNull()) {
      d.no_stats = 1;
    } else {
      // A literal is a range of one point, so range_sel can read either end of a bound without
      // knowing whether it is a literal.
      d.min_val = d.max_val = Acat_t::get_numeric_val(*lit.adt());
      d.has_minmax = 1;
    }
  } else if (spatial(t)) {
    d.has_box = lit.adt() != nullptr && lit.adt()->mbr(d.box) == 0 ? 1 : 0;
  } else {
    d.no_stats = 1;
  }
  return d;
}

Aseldesc_t apply_desc(const Aptree_t& tree, const Af_apply_t& f) {
  Aseldesc_t d;
  if (f.funcid() == AdtInfo::_mkbox_point) {
    // The size of the box comes from a literal second argument; another
    // argument leaves it unknown.
    if (tree.nargs >= 2 && is_literal(tree.args[1]) &&
        static_cast<const Aliteral_t*>(tree.args[1].func)->adt() != nullptr) {
      const auto r = static_cast<int32_t>(
          Acat_t::get_numeric_val(*static_cast<const Aliteral_t*>(tree.args[1].func)->adt()));
      // overlap_sel reads only the area, r * r, so for it the corner at the origin stands for a
      // box anywhere.
      d.box = TarvRectangle(0, 0, r, r);
      d.has_box = 1;
    } else {
      d.no_stats = 1;
    }
  } else if (f.funcid() == AdtInfo::_contains_word) {
    d.card = 100;
    d.num_distinct = 100;
  } else {
    d.no_stats = 1;
  }
  return d;
}

// A comparison's operands: A the attribute side, B the other (the literal
// whenever there is one).
struct operands {
  const Aptree_t* a;
  const Aptree_t* b;
};

operands sides(const Aptree_t& t) {
  if (is_literal(t.args[0])) return {&t.args[1], &t.args[0]};
  return {&t.args[0], &t.args[1]};
}

double open_relop_sel(const Aptree_t& t, const Alognode_t* node) {
  const operands o = sides(t);
  const Aseldesc_t a = Aseldesc(*o.a, node);
  const Aseldesc_t b = Aseldesc(*o.b, node);
  // Interpolation needs a known point on the B side, so a comparison of two attributes ends here
  // whatever their statistics.
  if (a.no_stats || b.no_stats || !is_literal(*o.b)) return 0.33;
  const AdtInfo::AttrType lt = static_cast<const Aliteral_t*>(o.b->func)->adt_type();
  const Afunc_t::type_t k = t.func->type();
  if (interpolable(lt)) {
    if (!a.has_minmax || !b.has_minmax) return 0.33;
    const double lo = a.min_val;
    const double hi = a.max_val;
    if (lo == hi) return b.min_val == lo ? 1 : 0;
    // A literal outside the range moves to its nearer end: over 10 to 50, a > 60 uses 50 and gives
    // 0. Inside it, a < 30 gives (30 - 10) / 40 = 0.5. std::clamp needs ordered bounds, hence min
    // and max.
    const double v = std::clamp(b.min_val, std::min(lo, hi), std::max(lo, hi));
    if (std::fabs(lo - hi) < kEps) return 1;
    if (k == Afunc_t::LT || k == Afunc_t::LE) return (v - lo) / (hi - lo);
    return (hi - v) / (hi - lo);
  }
  if (spatial(lt)) {
    if (k == Afunc_t::GT || k == Afunc_t::GE) return 0.1;
    if (!a.has_box || !b.has_box) return 0.33;
    const double inter = (a.box ^ b.box).area();
    const double whole = a.box.area();
    if (inter <= 0) return 0;
    return whole == 0 ? 1 : inter / whole;
  }
  return 0.33;
}

double close_relop_sel(const Aptree_t& t, const Alognode_t* node) {
  const operands o = sides(t);
  const Aseldesc_t a = Aseldesc(*o.a, node);
  const Aseldesc_t b = Aseldesc(*o.b, node);
  double p;
  // A literal alone has one distinct value, which would make the result 1; without statistics on
  // the attribute side the default applies instead.
  if ((a.no_stats && b.no_stats) || (a.no_stats && is_literal(*o.b))) {
    p = 0.1;
  } else {
    // -1 marks an unknown side, so the maximum takes the known one. With 50 and 5 keys the result
    // is 1 / 50; a string literal is unknown and leaves the attribute's 20 keys to decide, 1 / 20.
    const int32_t da = a.no_stats ? -1 : a.num_distinct;
    const int32_t db = b.no_stats ? -1 : b.num_distinct;
    const int32_t d = std::max(da, db);
    p = d > 0 ? 1.0 / d : 0.1;
  }
  return t.func->type() == Afunc_t::NE ? 1 - p : p;
}

double overlap_sel(const Aptree_t& t, const Alognode_t* node) {
  const Aseldesc_t a = Aseldesc(t.args[0], node);
  const Aseldesc_t b = Aseldesc(t.args[1], node);
  double p;
  if (a.no_stats || b.no_stats || !a.has_box || !b.has_box) {
    p = 0.1;
  } else {
    // The smaller area over the sum of both: 4 and 12 give 0.25, and equal areas give the highest
    // value, 0.5.
    const double sa = a.box.area();
    const double sb = b.box.area();
    // Two boxes without area overlap as rarely as two without statistics.
    p = sa + sb > 0 ? std::clamp(std::min(sa, sb) / (sa + sb), 0.0, 1.0) : 0.1;
  }
  return t.func->type() == Afunc_t::NOT_OVERLAPS ? 1 - p : p;
}

double range_sel(const Aptree_t& t, const Alognode_t* node) {
  const Aseldesc_t v = Aseldesc(t.args[0], node);
  const Aseldesc_t lo = Aseldesc(t.args[1], node);
  const Aseldesc_t hi = Aseldesc(t.args[2], node);
  double p;
  if (v.no_stats || !v.has_minmax || lo.no_stats || hi.no_stats) {
    p = 0.25;
  } else {
    // The part of the attribute's range inside the bounds. Over 10 to 50, BETWEEN 20 AND 40 leaves
    // 20 of 40, or 0.5; BETWEEN 60 AND 70 gives high 50 below low 60, hence 0.
    const double high = std::min(hi.max_val, v.max_val);
    const double low = std::max(v.min_val, lo.min_val);
    if (high - low < 0) {
      p = 0;
    } else {
      const double r = v.max_val - v.min_val;
      // With all values at one point inside the bounds, every tuple qualifies and there is no
      // width to divide by.
      p = std::fabs(r) < kEps ? 1 : (high - low) / r;
    }
  }
  return t.func->type() == Afunc_t::NOT_BETWEEN ? 1 - p : p;
}

}  // namespace

Aseldesc_t Aseldesc(const Aptree_t& tree, const Alognode_t* node) {
  const Afunc_t* f = tree.func;
  if (f == nullptr) return sel_only(1);
  switch (f->type()) {
    case Afunc_t::ATTREF:
      return attr_desc(*static_cast<const Aattref_t*>(f), node);
    case Afunc_t::LITERAL:
      return literal_desc(*static_cast<const Aliteral_t*>(f));
    case Afunc_t::OIDREF: {
      const Arel_t* r = static_cast<const Aoidref_t*>(f)->rel();
      Aseldesc_t d;
      d.sel = 1.0 / std::max(r != nullptr ? r->extent.objCnt : 0, 1);
      return d;
    }
    case Afunc_t::FUNC_APPLY:
      // Only applications carry this kind.
      return apply_desc(tree, *static_cast<const Af_apply_t*>(f));
    case Afunc_t::NOT:
      return sel_only(tree.nargs >= 1 ? 1 - Aseldesc(tree.args[0], node).sel : 1);
    case Afunc_t::AND:
    case Afunc_t::OR: {
      if (tree.nargs < 2) return sel_only(1);
      const double s1 = Aseldesc(tree.args[0], node).sel;
      const double s2 = Aseldesc(tree.args[1], node).sel;
      // Both treat the two sides as independent: 0.5 and 0.2 give 0.1 for AND and 0.5 + 0.2 - 0.1
      // = 0.6 for OR.
      return sel_only(f->type() == Afunc_t::AND ? s1 * s2 : s1 + s2 - s1 * s2);
    }
    case Afunc_t::ISNULL:
      return sel_only(0.1);
    case Afunc_t::NOTNULL:
      return sel_only(1 - 0.1);
    case Afunc_t::BETWEEN:
    case Afunc_t::NOT_BETWEEN:
      return sel_only(tree.nargs == 3 ? range_sel(tree, node) : 1);
    default:
      break;
  }
  // The comparisons by kind; an overlap test is one whichever class the
  // reader or the conversion made it of.
  if (tree.nargs != 2) return sel_only(1);
  switch (f->type()) {
    case Afunc_t::OVERLAPS:
    case Afunc_t::NOT_OVERLAPS:
      return sel_only(overlap_sel(tree, node));
    case Afunc_t::EQ:
    case Afunc_t::NE:
      return sel_only(close_relop_sel(tree, node));
    case Afunc_t::LT:
    case Afunc_t::GT:
    case Afunc_t::LE:
    case Afunc_t::GE:
      return sel_only(open_relop_sel(tree, node));
    default:
      return sel_only(1);
  }
}

double Aselectivity(Aset_t<Apred_t>& preds, const Alognode_t* node) {
  Aestimate_cache_t* cache = Acurrent_estimates();
  double s = 1;
  for (bool done = preds.StartTraversal(); !done; done = preds.Advance()) {
    const Apred_t& p = *preds.CurrentElement();
    s *= cache != nullptr ? cache->selectivity(p, node) : Aseldesc(p.tree, node).sel;
  }
  return snapped(s);
}

double Aestimate_cache_t::selectivity(const Apred_t& p, const Alognode_t* node) {
  if (node == nullptr || node->logprop == nullptr) return Aseldesc(p.tree, node).sel;
  const Aset_t<Aattr_t>& attrs = node->logprop->attrs;
  // Unsigned arithmetic wraps by definition, so the product is a valid hash for any number.
  // Different pairs can share a key, so the loop checks predicate and attributes in full.
  const uint32_t key = static_cast<uint32_t>(p.id) * 2654435761u + static_cast<uint32_t>(attrs.Hash());
  for (auto [at, end] = _sels.equal_range(key); at != end; ++at)
    if (at->second.pred == p.id && at->second.attrs.IsEqualTo(attrs)) return at->second.sel;
  const double sel = Aseldesc(p.tree, node).sel;
  _sels.emplace(key, Sel{p.id, attrs, sel});
  return sel;
}

double Aestimate_cache_t::instrs(const Apred_t& p) {
  if (p.id < 0) return Acpu_instrs(p.tree, nullptr);
  // New slots start at -1, the mark for not yet computed, since 0 could be a real count.
  if (static_cast<size_t>(p.id) >= _instrs.size()) _instrs.resize(p.id + 1, -1);
  if (_instrs[p.id] < 0) _instrs[p.id] = Acpu_instrs(p.tree, nullptr);
  return _instrs[p.id];
}

// The result refers into the map. Elements of an unordered_multimap keep their address when it
// grows, so the reference holds as long as the cache.
const Aset_t<Aattr_t>& Aestimate_cache_t::eq_closure(Aset_t<Aattr_t>& attrs) {
  const uint32_t key = static_cast<uint32_t>(attrs.Hash());
  for (auto [at, end] = _closures.equal_range(key); at != end; ++at)
    if (at->second.attrs.IsEqualTo(attrs)) return at->second.closure;
  return _closures.emplace(key, Closure{attrs, Aget_eq_closure(attrs)})->second.closure;
}

double Aestimate_cache_t::instrs(const Aset_t<Apred_t>& preds) {
  // Walked by number: a predicate is looked up only the first time.
  const int n = preds.MaxElements();
  if (static_cast<size_t>(n) > _instrs.size()) _instrs.resize(n, -1);
  double sum = 0;
  for (int i = preds.NextBit(0, n); i < n; i = preds.NextBit(i + 1, n)) {
    if (_instrs[i] < 0) _instrs[i] = Acpu_instrs(Apred_t::NthElement(i)->tree, nullptr);
    // Members of 10 and 20 instructions sum to 15 + 25 = 40.
    sum += _instrs[i] + 5;
  }
  return sum;
}

Aestimate_cache_t* Acurrent_estimates() {
  const Asearch_t* s = Acurrent_search();
  return s != nullptr ? s->estimates : nullptr;
}

double Apred_selectivity(const Apred_t& p, const Alognode_t* node) {
  if (Aestimate_cache_t* c = Acurrent_estimates()) return c->selectivity(p, node);
  return Aseldesc(p.tree, node).sel;
}

double Apred_instrs(const Apred_t& p) {
  if (Aestimate_cache_t* c = Acurrent_estimates()) return c->instrs(p);
  return Acpu_instrs(p.tree, nullptr);
}
