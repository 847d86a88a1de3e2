// Checked parse trees into query graphs. The checker has refused every
// statement that cannot be converted, so what reaches here converts; a node
// the conversion does not know is a broken invariant. The walk recurses: a
// checked tree is within the parser's depth cap and the stack the check
// found left.
#include "sql/optimize/aconvert.h"

#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "base_adt.h"
#include "bool_adt.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "fn_table.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "sql/catalog/acat_backend.h"
#include "sql/optimize/aexpr.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"

namespace {

template <typename T, typename... A>
T* make(A&&... a) {
  T* p = new (std::nothrow) T(std::forward<A>(a)...);
  ACHECK(p != nullptr);
  return p;
}

const char* name_of(const Bastnode_t& n) {
  if (n.ext_text != nullptr) return n.ext_text;
  return n.int_text != nullptr ? n.int_text : "";
}

baseAdt* copy_value(baseAdt& v) {
  baseAdt* out = nullptr;
  // The value was made by the same registry, which can make it again.
  ACHECK(tarvAdtInfo.getInstance(v.myType(), out) == 0 && out != nullptr);
  ACHECK(out->copy(v) == 0);
  out->setNullFlag(v.isNull());
  return out;
}

std::string value_text(baseAdt& v) {
  std::ostringstream out;
  {
    AsciiWriter w(out);
    if (v.memToAscii(w) != 0) return std::string();
  }
  return out.str();
}

const Bsem_rec_t& sem_of(const Bastnode_t& n) {
  // Every node the conversion reads a record of was typed by the check.
  ACHECK(n.sem != nullptr);
  return *n.sem;
}

// Function fields of the checker's record for a comparison or a call.
template <typename F>
F* func_node(const Bastnode_t& n, Afunc_t::type_t kind, const char* name) {
  const Bsem_rec_t& s = sem_of(n);
  return make<F>(kind, s.func_reg, s.func_id, AdtInfo::FuncKind(AdtInfo::funcFunction), s.type,
                 name);
}

AdtInfo::FuncKind kind_of(const Bsem_rec_t& s) {
  switch (s.func_type) {
    case PredFuncEntry::_method:
      return AdtInfo::funcMethod;
    case PredFuncEntry::_aggregate:
      return AdtInfo::funcAggregate;
    default:
      return AdtInfo::funcFunction;
  }
}

// The registry's equality of two booleans, which the check resolves for
// "flag = TRUE": a condition that is a boolean value alone is then the same
// predicate as that comparison (a duplicate of it, the same function in
// the plan). Without one the fields stay as given; nothing is recorded.
void bool_equality(long& reg, AdtInfo::FuncId& id) {
  const AdtInfo::AttrType types[2] = {AdtInfo::AttrType(AdtInfo::_BoolAdt),
                                      AdtInfo::AttrType(AdtInfo::_BoolAdt)};
  FnEntry entry(AdtInfo::relOpToString(AdtInfo::_eq), AdtInfo::AttrType(), AdtInfo::funcFunction,
                true, AdtInfo::AttrType(), 2, types, 0, nullptr);
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  BaseErrorManager::Saved saved;
  if (em != nullptr) saved = em->Save();
  if (Acat_t::check_func_call(entry) == 0) {
    reg = entry.funcNum();
    id = entry.defn(0).funcId();
  }
  if (em != nullptr) em->Restore(saved);
}

Afunc_t::type_t relop_kind(const Bop_t* op) {
  using F = Afunc_t;
  if (op == Bastnode_t::less) return F::LT;
  if (op == Bastnode_t::less_equal) return F::LE;
  if (op == Bastnode_t::greater) return F::GT;
  if (op == Bastnode_t::greater_equal) return F::GE;
  if (op == Bastnode_t::equal) return F::EQ;
  if (op == Bastnode_t::not_equal) return F::NE;
  if (op == Bastnode_t::overlaps) return F::OVERLAPS;
  if (op == Bastnode_t::not_overlaps) return F::NOT_OVERLAPS;
  return F::EMPTY;
}

}  // namespace

namespace {

// What one parse-tree node becomes: its function node, the argument nodes
// converted beneath it in order (`first`, then the `count` nodes of
// `list`), and a literal appended after them (the TRUE of a boolean value
// standing as a condition).
struct Ashape_t {
  Afunc_t* func = nullptr;
  Bastnode_t* first = nullptr;
  Bastnode_t* list = nullptr;
  int count = 0;
  Afunc_t* trailing = nullptr;
};

// The shape of node n, which is neither a WHERE clause nor a DISTINCT
// aggregate. Kept out of line: the registry's records it makes are large,
// and the conversion that recurses keeps a small frame.
[[gnu::noinline]] Ashape_t shape_of(Bastnode_t& n) {
  using F = Afunc_t;
  const Bop_t* op = n.op;
  Ashape_t sh;
  sh.list = n.args;
  sh.count = n.nargs;
  if (op == Bastnode_t::empty) {
    sh.func = make<Afunc_t>(F::EMPTY);
    sh.count = 0;
    return sh;
  }
  if (op == Bastnode_t::between || op == Bastnode_t::not_between) {
    sh.func = make<Arange_t>(op == Bastnode_t::between ? F::BETWEEN : F::NOT_BETWEEN);
    return sh;
  }
  if (op == Bastnode_t::not_) {
    sh.func = make<Anot_t>();
    return sh;
  }
  if (op == Bastnode_t::and_ || op == Bastnode_t::or_) {
    sh.func = make<Aboolfunc_t>(op == Bastnode_t::and_ ? F::AND : F::OR);
    return sh;
  }
  if (op == Bastnode_t::is_null_predicate || op == Bastnode_t::is_not_null_predicate) {
    sh.func = make<Aisnull_t>(op == Bastnode_t::is_null_predicate ? F::ISNULL : F::NOTNULL);
    return sh;
  }
  if (op == Bastnode_t::bool_expr) {
    // A boolean value standing as a condition: the value = true.
    AdtInfo::AttrType b(AdtInfo::_BoolAdt);
    long reg = 0;
    AdtInfo::FuncId id = AdtInfo::_bogus;
    bool_equality(reg, id);
    sh.func =
        make<Aclose_relop_t>(F::EQ, reg, id, AdtInfo::FuncKind(AdtInfo::funcFunction), b, "=");
    sh.count = 1;
    baseAdt* truth = Acat_t::adt_instance(b);
    ACHECK(truth != nullptr);
    AsciiReader reader("true");
    ACHECK(truth->asciiToMem(reader) == 0);
    sh.trailing = make<Aliteral_t>(b, truth);
    return sh;
  }
  sh.count = 0;
  if (op == Bastnode_t::oid_ref) {
    // The object id named by its range variable, compared with a text.
    const Bsem_rec_t& s = sem_of(n.args[0]);
    std::string text;
    if (n.nargs > 1) {
      Bastnode_t& v = n.args[1];
      if (v.value != nullptr)
        text = value_text(*v.value);
      else
        text = name_of(v);
    }
    sh.func = make<Aoidref_t>(s.var_name, text.c_str());
    return sh;
  }
  if (op == Bastnode_t::literal || op == Bastnode_t::const_expr) {
    baseAdt* v = n.value;
    if (v == nullptr && n.nargs > 0) v = n.args[0].value;
    // The check leaves every literal and constant with its value.
    ACHECK(v != nullptr);
    sh.func = make<Aliteral_t>(v->myType(), copy_value(*v));
    return sh;
  }
  if (op == Bastnode_t::attref) {
    const Bsem_rec_t& s = sem_of(n);
    // The type comes from the attribute's own relation: the range variable
    // may be an alias the catalog does not know.
    const char* extent = s.rel.name[0] != '\0' ? s.rel.name : s.var_name;
    sh.func = make<Arelattr_t>(s.var_name, s.attr.name, "", extent);
    return sh;
  }
  if (dynamic_cast<const Binvoke_method_op_t*>(op) != nullptr) {
    const Bsem_rec_t& s = sem_of(n);
    sh.func = make<Af_apply_t>(static_cast<long>(s.func_reg), s.func_id, kind_of(s), s.type,
                               name_of(n.args[1]));
    sh.first = &n.args[0];
    sh.list = n.args[2].args;
    sh.count = n.args[2].nargs;
    return sh;
  }
  if (dynamic_cast<const Bfunc_call_op_t*>(op) != nullptr) {
    const Bsem_rec_t& s = sem_of(n);
    sh.func = make<Af_apply_t>(static_cast<long>(s.func_reg), s.func_id, kind_of(s), s.type,
                               name_of(n.args[0]));
    sh.list = n.args[1].args;
    sh.count = n.args[1].nargs;
    return sh;
  }
  sh.list = n.args;
  sh.count = n.nargs;
  if (const auto* a = dynamic_cast<const Barith_op_t*>(op)) {
    const Bsem_rec_t& s = sem_of(n);
    sh.func = make<Af_apply_t>(static_cast<long>(s.func_reg), s.func_id,
                               AdtInfo::FuncKind(AdtInfo::funcFunction), s.type, a->name);
    return sh;
  }
  if (const auto* r = dynamic_cast<const Brelop_op_t*>(op)) {
    const F::type_t kind = relop_kind(op);
    const char* name = AdtInfo::relOpToString(r->code);
    if (name == nullptr) name = "";
    if (dynamic_cast<const Boverlap_op_t*>(op) != nullptr)
      sh.func = func_node<Aovlp_t>(n, kind, name);
    else if (dynamic_cast<const Bclosed_relop_op_t*>(op) != nullptr)
      sh.func = func_node<Aclose_relop_t>(n, kind, name);
    else
      sh.func = func_node<Aopen_relop_t>(n, kind, name);
    return sh;
  }
  // The checker lets nothing else through.
  Acheck_failed(__FILE_NAME__, __LINE__);
}

}  // namespace

namespace {

// What a condition is known to be before any row is read.
enum class Atruth_t { kFalse, kTrue, kOpen };

// Folds the boolean literals of the condition t (the checker has computed
// every call on literals alone) through AND, OR, NOT and the null tests:
// kTrue or kFalse when t is then constant (the caller frees it), else
// kOpen with t the simpler condition. `positive` says that an even number
// of NOTs lies above t: a WHERE clause keeps only the rows for which it is
// true, and the connectives are monotone, so an unknown there may be read
// as false (and under an odd number of NOTs as true) without changing one
// row kept. Recurses once per level of a tree the check measured.
Atruth_t fold_condition(Aptree_t& t, bool positive) {
  using F = Afunc_t;
  Afunc_t* f = t.func;
  if (f == nullptr) return Atruth_t::kOpen;
  if (f->is_literal()) {
    const baseAdt* v = static_cast<const Aliteral_t*>(f)->adt();
    if (v == nullptr || v->myType() != AdtInfo::AttrType(AdtInfo::_BoolAdt)) return Atruth_t::kOpen;
    if (v->isNull()) return positive ? Atruth_t::kFalse : Atruth_t::kTrue;
    return static_cast<const BoolAdt*>(v)->isTrue() ? Atruth_t::kTrue : Atruth_t::kFalse;
  }
  const F::type_t kind = f->type();
  if (kind == F::NOT && t.nargs == 1) {
    const Atruth_t inner = fold_condition(t.args[0], !positive);
    if (inner == Atruth_t::kOpen) return inner;
    return inner == Atruth_t::kTrue ? Atruth_t::kFalse : Atruth_t::kTrue;
  }
  if ((kind == F::ISNULL || kind == F::NOTNULL) && t.nargs == 1 && t.args[0].func != nullptr &&
      t.args[0].func->is_literal()) {
    const baseAdt* v = static_cast<const Aliteral_t*>(t.args[0].func)->adt();
    const bool null = v == nullptr || v->isNull();
    return null == (kind == F::ISNULL) ? Atruth_t::kTrue : Atruth_t::kFalse;
  }
  if (kind != F::AND && kind != F::OR) return Atruth_t::kOpen;
  const Atruth_t absorbing = kind == F::AND ? Atruth_t::kFalse : Atruth_t::kTrue;
  const Atruth_t identity = kind == F::AND ? Atruth_t::kTrue : Atruth_t::kFalse;
  int kept = 0;
  bool absorbed = false;
  for (int i = 0; i < t.nargs; ++i) {
    const Atruth_t a = absorbed ? identity : fold_condition(t.args[i], positive);
    if (a == Atruth_t::kOpen) {
      t.args[kept++] = t.args[i];
      continue;
    }
    if (a == absorbing) absorbed = true;
    t.args[i].delete_tree();
  }
  if (absorbed) {
    for (int i = 0; i < kept; ++i) t.args[i].delete_tree();
    t.nargs = 0;
    return absorbing;
  }
  t.nargs = kept;
  if (kept == 0) return identity;
  if (kept == 1) {
    const Aptree_t only = t.args[0];
    delete t.func;
    t.shallow_delete_tree();
    t = only;
  }
  return Atruth_t::kOpen;
}

// The condition that holds for no row: FALSE = TRUE through the registry's
// boolean equality. A statement whose WHERE clause is false before any row
// is read gets it as a selection of its first relation (Apred_t), which
// then yields nothing, so that joins and aggregates see no rows.
Aptree_t no_rows_condition() {
  const AdtInfo::AttrType b(AdtInfo::_BoolAdt);
  long reg = 0;
  AdtInfo::FuncId id = AdtInfo::_bogus;
  bool_equality(reg, id);
  Aptree_t t;
  t.func =
      make<Aclose_relop_t>(Afunc_t::EQ, reg, id, AdtInfo::FuncKind(AdtInfo::funcFunction), b, "=");
  for (bool value : {false, true}) {
    Aptree_t lit;
    lit.func = make<Aliteral_t>(b, new BoolAdt(value));
    t.add_arg(lit);
  }
  return t;
}

}  // namespace

// Recurses once per level of the checked tree, which the statement's check
// has measured against the stack that is left; a level costs this frame
// and add_arg's alone.
Aptree_t Aast_to_ptree(Bastnode_t& n) {
  Bastnode_t* node = &n;
  while (node->op == Bastnode_t::where_clause || node->op == Bastnode_t::distinct_aggregate)
    node = &node->args[0];
  const Ashape_t sh = shape_of(*node);
  Aptree_t t;
  t.func = sh.func;
  if (sh.first != nullptr) t.add_arg(Aast_to_ptree(*sh.first));
  for (int i = 0; i < sh.count; ++i) t.add_arg(Aast_to_ptree(sh.list[i]));
  if (sh.trailing != nullptr) {
    Aptree_t lit;
    lit.func = sh.trailing;
    t.add_arg(lit);
  }
  return t;
}

void Aconvert_statement(Bastnode_t& stmt, Bparser_state_t& state, Aquery_t& q) {
  ACHECK(Aquery_t::current() == &q);
  auto* op = dynamic_cast<Boptimizable_stmt_op_t*>(stmt.op);
  // Only SELECT, UPDATE and DELETE are optimized.
  ACHECK(op != nullptr);
  q.is_update = op->is_update_stmt(stmt) ? 1 : 0;
  q.is_delete = op->is_delete_stmt(stmt) ? 1 : 0;

  q.num_rels = state.from_count;
  q.rels = q.num_rels > 0 ? new (std::nothrow) Arel_t[q.num_rels] : nullptr;
  ACHECK(q.num_rels == 0 || q.rels != nullptr);
  for (int j = 0; j < q.num_rels; ++j) {
    const Bsem_rec_t& s = sem_of(state.from_list[j]);
    q.rels[j].id = j;
    q.rels[j].extent = s.rel;
    std::memcpy(q.rels[j].name, s.var_name, sizeof q.rels[j].name);
  }

  q.select_star = op->is_select_star_statement(stmt) ? 1 : 0;
  q.distinct = state.select_distinct;
  auto* query = dynamic_cast<Bquery_stmt_op_t*>(stmt.op);
  auto* update = dynamic_cast<Bupdate_stmt_op_t*>(stmt.op);
  if (q.select_star == 0 && (query != nullptr || update != nullptr)) {
    const int count =
        query != nullptr ? query->num_target_exprs(stmt) : update->num_target_exprs(stmt);
    for (int j = 0; j < count; ++j) {
      Bastnode_t& e =
          query != nullptr ? query->nth_target_expr(stmt, j) : update->nth_target_expr(stmt, j);
      q.target_list.InsertAtEnd(make<Aptree_t>(Aast_to_ptree(e)));
    }
  }
  q.has_aggregates = state.has_aggregates;
  q.has_distinct_aggregate = state.has_distinct_aggregate;

  Bastnode_t* where = nullptr;
  if (query != nullptr) where = &query->where_clause(stmt);
  if (update != nullptr) where = &update->where_clause(stmt);
  if (auto* del = dynamic_cast<Bdelete_stmt_op_t*>(stmt.op)) where = &del->where_clause(stmt);
  if (where != nullptr && where->op != Bastnode_t::empty && where->nargs > 0) {
    Alist_t<Bastnode_t> conjuncts;
    where->args[0].op->pred_to_list(where->args[0], conjuncts);
    // A conjunct that is constant once its literals are folded is decided
    // here, once: true is dropped, false or unknown leaves no row.
    std::vector<Aptree_t> kept;
    bool no_rows = false;
    for (bool done = conjuncts.StartTraversal(); !done; done = conjuncts.Advance()) {
      Aptree_t t = Aast_to_ptree(*conjuncts.Element());
      const Atruth_t truth = fold_condition(t, true);
      // What names no column and stays open (the checker computes every
      // call on literals alone, so little does) is a selection of the first
      // relation, evaluated there.
      if (truth == Atruth_t::kOpen) {
        kept.push_back(t);
        continue;
      }
      if (truth == Atruth_t::kFalse) no_rows = true;
      t.delete_tree();
    }
    conjuncts.DeleteList();
    if (no_rows && q.num_rels > 0) {
      for (Aptree_t& t : kept) t.delete_tree();
      kept.assign(1, no_rows_condition());
    }
    q.num_preds = static_cast<int>(kept.size());
    q.preds = q.num_preds > 0 ? new (std::nothrow) Apred_t[q.num_preds] : nullptr;
    ACHECK(q.num_preds == 0 || q.preds != nullptr);
    // The list holds the conjuncts in WHERE order; the last is predicate 0,
    // which decides which of two duplicates survives.
    for (int j = 0; j < q.num_preds; ++j) q.preds[j].init(j, kept[q.num_preds - 1 - j]);
  }

  // Attributes: each relation's catalog attributes for a star, then the
  // object ids it names; otherwise each resolved reference.
  const size_t oid_len = std::strlen(ParserOidAttributeName);
  auto enter = [&](Arel_t* r, const AttrRec& rec) {
    // Kept apart by relation: a self-join's range variables each have their
    // own copy of an attribute.
    if (r == nullptr || q.attr(r, rec.name) != nullptr) return;
    q.add_attr(r, rec);
  };
  if (q.select_star != 0) {
    for (int j = 0; j < q.num_rels; ++j) {
      Arel_t& r = q.rels[j];
      for (int k = 0; k < r.extent.attrCnt; ++k) {
        AttrRec rec;
        if (Acat_t::backend().nth_attribute(r.extent, k, rec) != 0) rec.name[0] = '\0';
        AttrRec again = Acat_t::attrid(r.extent, rec.name);
        enter(&r, again.name[0] != '\0' ? again : rec);
      }
    }
    for (bool done = state.uniq_attrs.StartTraversal(); !done; done = state.uniq_attrs.Advance()) {
      const Bsem_rec_t& s = sem_of(*state.uniq_attrs.Element());
      if (std::strncmp(s.attr.name, ParserOidAttributeName, oid_len) == 0)
        enter(q.rel(s.var_name), s.attr);
    }
  } else {
    for (bool done = state.uniq_attrs.StartTraversal(); !done; done = state.uniq_attrs.Advance()) {
      const Bsem_rec_t& s = sem_of(*state.uniq_attrs.Element());
      enter(q.rel(s.var_name), s.attr);
    }
  }

  // A relation a query names no column of (count(*) over a product, or
  // under a condition that names none) still gives its first: every node
  // of the plan makes a relation, and a relation has a column.
  for (int j = 0; j < q.num_rels && q.is_update == 0 && q.is_delete == 0; ++j) {
    Arel_t& r = q.rels[j];
    bool named = false;
    for (int k = 0; k < q.num_attrs && !named; ++k) named = q.attrs[k].rel == &r;
    AttrRec rec;
    if (named || r.extent.attrCnt < 1 || Acat_t::backend().nth_attribute(r.extent, 0, rec) != 0)
      continue;
    const AttrRec again = Acat_t::attrid(r.extent, rec.name);
    enter(&r, again.name[0] != '\0' ? again : rec);
  }

  // The partitioning attribute of a hash-partitioned relation, so that the
  // search can reason about the partitioning though the statement does not
  // name it.
  for (int j = 0; j < q.num_rels; ++j) {
    const PartRec part = Acat_t::partition_info(q.rels[j].extent);
    if (part.partStrategy != tarv_op_t::HASH) continue;
    const AttrRec rec = Acat_t::attrid(q.rels[j].extent, part.partAttrName);
    if (rec.name[0] != '\0') q.add_attr(&q.rels[j], rec);
  }

  if (query != nullptr && query->has_groupby_clause(stmt)) {
    Bastnode_t& g = query->groupby_clause(stmt);
    q.num_groupby = g.nargs;
    q.groupby_attrs = new (std::nothrow) Aattr_t*[g.nargs];
    ACHECK(q.groupby_attrs != nullptr);
    for (int j = 0; j < g.nargs; ++j) {
      const Bsem_rec_t& s = sem_of(g.args[j]);
      q.groupby_attrs[j] = q.attr(s.var_name, s.attr.name);
    }
  }
  if (query != nullptr && query->has_orderby_clause(stmt)) {
    Bastnode_t& o = query->orderby_clause(stmt);
    q.num_orderby = o.nargs;
    q.orderby_names = new (std::nothrow) char*[o.nargs];
    q.orderby_ascending = new (std::nothrow) int32_t[o.nargs];
    ACHECK(q.orderby_names != nullptr && q.orderby_ascending != nullptr);
    for (int j = 0; j < o.nargs; ++j) {
      const char* name = o.args[j].nargs > 0 ? name_of(o.args[j].args[0]) : "";
      if (o.args[j].nargs > 0 && o.args[j].args[0].int_text != nullptr)
        name = o.args[j].args[0].int_text;
      const size_t len = std::strlen(name);
      q.orderby_names[j] = new (std::nothrow) char[len + 1];
      ACHECK(q.orderby_names[j] != nullptr);
      std::memcpy(q.orderby_names[j], name, len + 1);
      q.orderby_ascending[j] = o.args[j].op == Bastnode_t::asc ? 1 : 0;
    }
  }
}
