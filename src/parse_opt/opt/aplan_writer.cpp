// The plan writer: each physical algorithm's node line, its inputs' lines
// first, from the writer records of the physical tree; the predicate
// rewrites that make the optimizer's trees readable by the plan nodes.
#include "opt/aplan_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "aptree_alloc.h"
#include "ascii_reader.h"
#include "base_adt.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "expr_catalog.h"
#include "fn_table.h"
#include "kel_check.h"
#include "large_stores.h"
#include "opt/acat.h"
#include "opt/acat_backend.h"
#include "opt/aconvert.h"
#include "opt/aexpr.h"
#include "opt/bastnode.h"
#include "opt/bsem_rec.h"
#include "opt/parser_commands.h"
#include "opt/parser_state.h"
#include "quoted_string.h"
#include "save_error.h"
#include "search/anode.h"
#include "search/aopalgo.h"
#include "search/aops.h"
#include "search/aplanfrag.h"
#include "search/asearch.h"
#include "session/catalog.h"

namespace {

std::atomic<uint64_t> tmp_counter{0};

constexpr AalgoNumber kFilescan = 2, kIndexscan = 3, kLoopsjoin = 4, kNlidxjoin = 5, kMergejoin = 6,
                      kHashjoin = 7, kSpatialjoin = 8, kAggralgo = 9, kDistinctalgo = 10,
                      kOutputalgo = 11, kSeqUpdate = 12, kIdxUpdate = 13, kSeqDelete = 14,
                      kIdxDelete = 15, kSort = 16;

const char* catalog_name(const Arel_t* r) { return r->extent.name; }

constexpr const char* kTmpPrefix = "$$__tmpfile";

// Writes a name as one plan token; 22 (recorded) when it cannot be one. A
// temporary name is a definition the plan reader replaces, outside quotes
// only, so it goes out bare.
int token(std::ostream& out, const std::string& name) {
  if (name.starts_with(kTmpPrefix)) {
    out << name;
    return 0;
  }
  return writePlanToken(out, name.c_str(), false, '"');
}

// A name of the partitioning line or of a projection list, whose readers
// take it as a bare word: one that cannot be one is 22, never cut.
int bare_word(std::ostream& out, const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(kPlanNameMax) ||
      name.find_first_of(" \t\n\r\f\v\"'") != std::string::npos)
    return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  out << name;
  return 0;
}

uint32_t clamp_estimate(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// a itself when s holds it, else the lowest-numbered attribute of a's
// class in s, or null. An attribute an input produces is never traded for
// an equivalent one: a join that applies two equalities of one class
// (a.x = b.x and a.y = b.x) must compare two different columns.
Aattr_t* lowest_equivalent(const Aattr_t* a, const Aset_t<Aattr_t>& s) {
  if (s.HasElement(a)) return const_cast<Aattr_t*>(a);
  if (a->eq_attrs == nullptr) return nullptr;
  Aset_t<Aattr_t> both(*a->eq_attrs);
  both.Intersect(s);
  return both.IsEmpty() ? nullptr : both.FirstElement();
}

// Every attribute reference of t is pointed at the lowest-numbered
// equivalent attribute in s; one with none keeps its attribute.
void replace_eqattrs(Aptree_t& t, const Aset_t<Aattr_t>& s) {
  if (t.func == nullptr) return;
  if (t.func->is_attref()) {
    Aattr_t* now = static_cast<Aattref_t*>(t.func)->attr();
    Aattr_t* eq = lowest_equivalent(now, s);
    if (eq != nullptr && eq != now) {
      delete t.func;
      t.func = new Aattref_t(eq);
    }
    return;
  }
  for (int i = 0; i < t.nargs; ++i) replace_eqattrs(t.args[i], s);
}

Afunc_t* comparison(Afunc_t::type_t k, const Aptree_t& t);

// An object-id test of relation r's tuple as the plan nodes read it: the
// equality of the input's "__oid" with an object-id literal (a text would
// compare an identifier with a string, which is never equal). Null when
// the text is no object id or no input reads r.
bool oid_equality(Aptree_t& t, const Bexec_info_t& info) {
  const auto* o = static_cast<const Aoidref_t*>(t.func);
  int k = 0;
  if (o->rel() != nullptr)
    for (k = 0; k < info.num_inputs; ++k)
      if (info.phynode->inputs[k]->lognode->logprop->rels.HasElement(o->rel())) break;
  if (k >= info.num_inputs) return false;
  const AdtInfo::AttrType oid_type(AdtInfo::_OidAdt);
  baseAdt* value = Acat_t::adt_instance(oid_type);
  if (value == nullptr) return false;
  AsciiReader reader(o->oidstr());
  if (value->asciiToMem(reader) != 0) {
    delete value;
    return false;
  }
  auto* attr = new Arelattr_t(k == 0 ? ParserLeftExtentName : ParserRightExtentName, "__oid", "",
                              info.inputs[k].out_name.c_str());
  attr->set_return_type(oid_type);
  Aptree_t args[2];
  args[0].func = attr;
  args[1].func = new Aliteral_t(oid_type, value);
  Aptree_t eq;
  eq.init(nullptr, 2, args);
  eq.func = comparison(Afunc_t::EQ, eq);
  if (eq.func == nullptr) {
    eq.func = new Afunc_t(Afunc_t::EMPTY);
    eq.delete_tree();
    return false;
  }
  t.delete_tree();
  t = eq;
  return true;
}

// Every attribute reference becomes a reference to the column of the
// input that produces it, every object-id test an equality of "__oid".
void put_suffixes(Aptree_t& t, const Bexec_info_t& info) {
  if (t.func == nullptr) return;
  if (t.func->type() == Afunc_t::OIDREF) {
    oid_equality(t, info);
    return;
  }
  if (t.func->is_attref()) {
    Arelattr_t* r = info.make_relattr(static_cast<Aattref_t*>(t.func)->attr());
    if (r != nullptr) {
      delete t.func;
      t.func = r;
    }
    return;
  }
  for (int i = 0; i < t.nargs; ++i) put_suffixes(t.args[i], info);
}

const Aset_t<Aattr_t>& out_attrs(const Aphynode_t* p) { return p->lognode->logprop->attrs; }

Aset_t<Apred_t>* node_preds(Aop_t* op) {
  if (auto* s = dynamic_cast<Aselect_t*>(op)) return &s->preds();
  if (auto* j = dynamic_cast<Ajoin_t*>(op)) return &j->preds();
  if (auto* m = dynamic_cast<Amodifyop_t*>(op)) return &m->preds();
  return nullptr;
}

// The thread's errors as they were before the scope: lookups whose miss
// is an answer, not an error of the statement.
struct keep_errors {
  keep_errors() : em(BaseErrorManager::MyErrorManager()) {
    if (em != nullptr) saved = em->Save();
  }
  ~keep_errors() {
    if (em != nullptr) em->Restore(saved);
  }
  keep_errors(const keep_errors&) = delete;
  keep_errors& operator=(const keep_errors&) = delete;
  BaseErrorManager* em;
  BaseErrorManager::Saved saved;
};

// The negated comparison of kind k, or EMPTY for a kind that has none.
Afunc_t::type_t negated(Afunc_t::type_t k) {
  using F = Afunc_t;
  switch (k) {
    case F::LT:
      return F::GE;
    case F::GE:
      return F::LT;
    case F::GT:
      return F::LE;
    case F::LE:
      return F::GT;
    case F::EQ:
      return F::NE;
    case F::NE:
      return F::EQ;
    case F::OVERLAPS:
      return F::NOT_OVERLAPS;
    case F::NOT_OVERLAPS:
      return F::OVERLAPS;
    case F::BETWEEN:
      return F::NOT_BETWEEN;
    case F::NOT_BETWEEN:
      return F::BETWEEN;
    case F::ISNULL:
      return F::NOTNULL;
    case F::NOTNULL:
      return F::ISNULL;
    default:
      return F::EMPTY;
  }
}

AdtInfo::Operators registry_op(Afunc_t::type_t k) {
  using F = Afunc_t;
  switch (k) {
    case F::LT:
      return AdtInfo::_lt;
    case F::GE:
      return AdtInfo::_ge;
    case F::GT:
      return AdtInfo::_gt;
    case F::LE:
      return AdtInfo::_le;
    case F::EQ:
      return AdtInfo::_eq;
    case F::NE:
      return AdtInfo::_neq;
    case F::OVERLAPS:
      return AdtInfo::_overlap;
    default:
      return AdtInfo::_notoverlap;
  }
}

// The comparison of kind k over the arguments of t: the registry's function
// for the argument types, so that the plan nodes evaluate what the node
// says. Null when the registry has none.
Afunc_t* comparison(Afunc_t::type_t k, const Aptree_t& t) {
  AdtInfo::AttrType types[2];
  for (int i = 0; i < 2; ++i) types[i] = t.args[i].func->return_type(t.args[i]);
  const char* name = AdtInfo::relOpToString(registry_op(k));
  FnEntry entry(name, AdtInfo::AttrType(), AdtInfo::funcFunction, true, AdtInfo::AttrType(), 2,
                types, 0, nullptr);
  bool found;
  {
    keep_errors keep;
    found = Acat_t::check_func_call(entry) == 0;
  }
  if (!found) return nullptr;
  const AdtInfo::AttrType b(AdtInfo::_BoolAdt);
  const AdtInfo::FuncKind fk(AdtInfo::funcFunction);
  const long reg = entry.funcNum();
  const AdtInfo::FuncId id = entry.defn(0).funcId();
  using F = Afunc_t;
  if (k == F::EQ || k == F::NE) return new Aclose_relop_t(k, reg, id, fk, b, name);
  if (k == F::OVERLAPS || k == F::NOT_OVERLAPS) return new Aovlp_t(k, reg, id, fk, b, name);
  return new Aopen_relop_t(k, reg, id, fk, b, name);
}

int negate(Aptree_t& t, int depth);

// The binary tree of kind over args[0..n) (n >= 1), balanced: a long list
// of conjuncts or disjuncts is log2(n) levels deep in the plan, not n, for
// the readers and the evaluation that recurse over it. The connectives are
// associative, so the grouping changes no answer.
Aptree_t balanced(Afunc_t::type_t kind, const Aptree_t* args, int n) {
  if (n == 1) return args[0];
  const int left = n - n / 2;
  const Aptree_t pair[2] = {balanced(kind, args, left), balanced(kind, args + left, n / 2)};
  Aptree_t t;
  t.init(new Aboolfunc_t(kind), 2, pair);
  return t;
}

// AND and OR of n arguments as binary nodes; one argument is itself, none
// the empty predicate.
void make_binary(Aptree_t& t) {
  if (t.func == nullptr || (t.func->type() != Afunc_t::AND && t.func->type() != Afunc_t::OR))
    return;
  if (t.nargs == 2) return;
  const Afunc_t::type_t kind = t.func->type();
  if (t.nargs <= 0) {
    delete t.func;
    t.shallow_delete_tree();
    t.func = new Afunc_t(Afunc_t::EMPTY);
    return;
  }
  const Aptree_t acc = balanced(kind, t.args, t.nargs);
  delete t.func;
  delete[] t.args;
  t = acc;
}

// A chain of one connective (a OR b OR c, which the grammar nests a level
// per term) as one node of all its terms in order, gathered without
// recursion: make_binary then balances it.
void flatten_connective(Aptree_t& t) {
  if (t.func == nullptr || (t.func->type() != Afunc_t::AND && t.func->type() != Afunc_t::OR))
    return;
  const Afunc_t::type_t kind = t.func->type();
  bool nested = false;
  for (int i = 0; i < t.nargs; ++i)
    if (t.args[i].func != nullptr && t.args[i].func->type() == kind) nested = true;
  if (!nested) return;
  std::vector<Aptree_t> terms;
  std::vector<Aptree_t> work(t.args, t.args + t.nargs);
  std::reverse(work.begin(), work.end());
  while (!work.empty()) {
    Aptree_t n = work.back();
    work.pop_back();
    if (n.func != nullptr && n.func->type() == kind) {
      for (int i = n.nargs - 1; i >= 0; --i) work.push_back(n.args[i]);
      delete n.func;
      n.shallow_delete_tree();
      continue;
    }
    terms.push_back(n);
  }
  t.shallow_delete_tree();
  t.init(t.func, static_cast<int>(terms.size()), terms.data());
}

// x NOT BETWEEN lo AND hi as the plan readers read it: x < lo OR x > hi,
// which is unknown exactly where the range test is (a null x, or a null
// bound that the other comparison does not decide).
int expand_not_between(Aptree_t& t) {
  if (t.nargs != 3) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  const Aptree_t x = t.args[0];
  const Aptree_t below_args[2] = {x, t.args[1]};
  const Aptree_t above_args[2] = {x.func->copy_tree(x), t.args[2]};
  Aptree_t sides[2];
  sides[0].init(nullptr, 2, below_args);
  sides[1].init(nullptr, 2, above_args);
  sides[0].func = comparison(Afunc_t::LT, sides[0]);
  sides[1].func = comparison(Afunc_t::GT, sides[1]);
  delete t.func;
  t.shallow_delete_tree();
  t.init(new Aboolfunc_t(Afunc_t::OR), 2, sides);
  if (sides[0].func == nullptr || sides[1].func == nullptr) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << ELoc(__FILE_NAME__, __LINE__) << "no comparison for a NOT BETWEEN of these types";
    return tarvCORRUPT_ASCII_PLAN;
  }
  return 0;
}

int normalize(Aptree_t& t, int depth) {
  if (depth > kMaxTreeDepth) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (t.func == nullptr) return 0;
  if (t.func->type() == Afunc_t::NOT_BETWEEN) return expand_not_between(t);
  if (t.func->type() == Afunc_t::NOT) {
    if (t.nargs != 1) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    Aptree_t inner = t.args[0];
    delete t.func;
    t.shallow_delete_tree();
    t = inner;
    if (int rc = negate(t, depth)) return rc;
    return normalize(t, depth);
  }
  flatten_connective(t);
  make_binary(t);
  if (t.func->type() == Afunc_t::AND || t.func->type() == Afunc_t::OR)
    for (int i = 0; i < t.nargs; ++i)
      if (int rc = normalize(t.args[i], depth + 1)) return rc;
  return 0;
}

// t := NOT t, written without a NOT node.
int negate(Aptree_t& t, int depth) {
  if (depth > kMaxTreeDepth) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  using F = Afunc_t;
  const F::type_t k = t.func->type();
  if (k == F::NOT) {
    Aptree_t inner = t.args[0];
    delete t.func;
    t.shallow_delete_tree();
    t = inner;
    return 0;
  }
  if (k == F::AND || k == F::OR) {
    make_binary(t);
    if (t.func->type() != k) return negate(t, depth);
    delete t.func;
    t.func = new Aboolfunc_t(k == F::AND ? F::OR : F::AND);
    for (int i = 0; i < t.nargs; ++i)
      if (int rc = negate(t.args[i], depth + 1)) return rc;
    return 0;
  }
  const F::type_t n = negated(k);
  if (n == F::EMPTY) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << ELoc(__FILE_NAME__, __LINE__) << "a negated condition the plan cannot carry";
    return tarvCORRUPT_ASCII_PLAN;
  }
  if (k == F::BETWEEN || k == F::NOT_BETWEEN) {
    delete t.func;
    t.func = new Arange_t(n);
    return 0;
  }
  if (k == F::ISNULL || k == F::NOTNULL) {
    delete t.func;
    t.func = new Aisnull_t(n);
    return 0;
  }
  if (t.nargs != 2) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  Afunc_t* c = comparison(n, t);
  if (c == nullptr) {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << ELoc(__FILE_NAME__, __LINE__) << "no negation of the comparison " << t.func;
    return tarvCORRUPT_ASCII_PLAN;
  }
  delete t.func;
  t.func = c;
  return 0;
}

// The statement's target list in order.
std::vector<Aptree_t*> target_trees(Aquery_t& q) {
  std::vector<Aptree_t*> out;
  Alist_t<Aptree_t> l = q.target_list;
  for (bool done = l.StartTraversal(); !done; done = l.Advance()) out.push_back(l.Element());
  return out;
}

// The name of target expression i: the rules of the target names.
}  // namespace

std::string Bgenerate_name(const Aptree_t& t, int i) {
  Aquery_t* q = Aquery_t::current();
  if (q != nullptr && q->is_update) {
    // The i-th column the SET list assigns.
    Bparser_state_t* s = Bparser_state_t::current();
    Bastnode_t* list = s != nullptr ? s->update_assignments : nullptr;
    if (list == nullptr || i < 0 || i >= list->nargs || list->args[i].nargs < 1) return "";
    const Bastnode_t& col = list->args[i].args[0];
    if (col.sem != nullptr && col.sem->attr.name[0] != '\0') return col.sem->attr.name;
    return col.nargs > 0 && col.args[0].int_text != nullptr ? col.args[0].int_text : "";
  }
  if (q != nullptr && q->result_rel_name[0] != '\0') {
    // Into a named relation: its attribute at position i.
    AttrRec a;
    ExtentRec r = Acat_t::relid(q->result_rel_name);
    if (!r.empty() && Acat_t::backend().nth_attribute(r, i, a) == 0) return a.name;
    return "";
  }
  const std::string n = std::to_string(i);
  if (t.func == nullptr) return "ANONYMOUS%" + n;
  if (t.func->is_attref()) {
    const Aattr_t* a = static_cast<const Aattref_t*>(t.func)->attr();
    return std::string(a->rec.name) + "$" + a->rel->name;
  }
  if (t.func->type() == Afunc_t::FUNC_APPLY) {
    const auto* f = static_cast<const Afunc_id_t*>(t.func);
    if (f->is_aggregate()) return std::string(f->name()) + "%" + n + "^AGGR";
    if (f->is_method()) {
      if (t.nargs > 0 && t.args[0].func != nullptr && t.args[0].func->is_attref()) {
        const Aattr_t* a = static_cast<const Aattref_t*>(t.args[0].func)->attr();
        return std::string(a->rec.name) + "." + f->name() + "^FUNC$" + a->rel->name + "%" + n;
      }
      return std::string("EXPR.") + f->name() + "%" + n + "^FUNC";
    }
    return std::string(f->name()) + "%" + n + "^FUNC";
  }
  return "ANONYMOUS%" + n;
}

namespace {

int write_tree(std::ostream& out, const Aptree_t& t) {
  if (int rc = t.write(out)) return traceError(rc, __FILE_NAME__, __LINE__);
  out << '\n';
  return 0;
}

int write_empty_pred(std::ostream& out) {
  Aptree_t t;
  t.func = new Afunc_t(Afunc_t::EMPTY);
  const int rc = write_tree(out, t);
  t.delete_tree();
  return rc;
}

// HEAD: keyword, output, temporary flag.
int write_head(std::ostream& out, const Bexec_info_t& info) {
  out << info.algo->GetName() << ' ';
  if (int rc = token(out, info.out_name)) return rc;
  out << " temporary " << (info.is_temporary ? "yes" : "no");
  return 0;
}

int write_in(std::ostream& out, const Bexec_info_t& info, int k) {
  out << ' ';
  return token(out, info.inputs[k].out_name);
}

int write_projlist(std::ostream& out, const ProjList& l) {
  out << l.count() << '\n';
  for (int i = 0; i < l.count(); ++i) {
    const auto& e = l.elem(i);
    // The list's reader takes its names as bare words.
    if (int rc = bare_word(out, e.name)) return rc;
    // A packed store list goes without its outer blanks.
    std::string store = e.storeName;
    store.erase(0, store.find_first_not_of(' '));
    store.erase(store.find_last_not_of(' ') + 1);
    out << ' ' << store << ' ';
    if (int rc = write_tree(out, *e.ptree)) return rc;
  }
  return 0;
}

int write_ests(std::ostream& out, const Bexec_info_t& info) {
  out << "optional estimates";
  for (uint32_t e : info.ests) out << ' ' << e;
  out << " 0 0\n\n";
  return 0;
}

// Writes "optional partitioning " and the records: null for none, else
// strategy and attribute name.
struct Part {
  const char* strategy;
  std::string attr;  // empty: NONE
};
const Part kNullPart{"SELF", ""};

int write_part(std::ostream& out, std::initializer_list<Part> parts) {
  out << "optional partitioning";
  for (const Part& p : parts) {
    out << ' ' << p.strategy << ' ';
    if (p.attr.empty())
      out << "NONE";
    else if (int rc = bare_word(out, p.attr))
      return rc;
  }
  out << '\n';
  return 0;
}

// Reads the stored relation that `leaf` named through a scan of no
// condition into a new temporary of the attributes `attrs` (of the leaf's
// relation, in order), which then stands for the leaf: its name, its
// projection. What the plan nodes above a stored relation cannot take
// from it goes through such a scan: the object ids a join carries (a
// stored relation's object id is a column of the scan's output alone), and
// a statement's whole result, which must be a relation of its own (its
// count is the rows scanned, and a view's or a derived table's temporary,
// dropped before the commit, is not what the client reads). With no
// attribute, or a large one (the stores a scan of one needs are not written
// here), the leaf stays as it was. The columns are named as a node above
// reads them ("A$R"), or with `bare` by the attribute's name, as the stored
// relation itself shows them to the client.
int scan_stored(Bexec_info_t& leaf, const std::vector<const Aattr_t*>& attrs, bool bare) {
  if (attrs.empty()) return 0;
  for (const Aattr_t* a : attrs)
    if (tarvAdtInfo.isLarge(a->rec.myType())) return 0;
  ProjList list;
  list.initialize(static_cast<int>(attrs.size()));
  for (const Aattr_t* a : attrs) {
    const std::string qualifier = std::string("$") + a->rel->name;
    if (std::strlen(a->rec.name) > static_cast<size_t>(kPlanNameMax) ||
        qualifier.size() > static_cast<size_t>(kPlanNameMax))
      return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
    auto* col =
        new Arelattr_t(ParserLeftExtentName, a->rec.name, qualifier.c_str(), catalog_name(a->rel));
    col->set_return_type(a->rec.myType());
    auto* t = new Aptree_t;
    t->func = col;
    const std::string name =
        bare ? std::string(a->rec.name) : std::string(a->rec.name) + "$" + a->rel->name;
    if (list.put(name.c_str(), t, NullStoreName) != 0)
      return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  }
  const std::string input = leaf.out_name;
  leaf.out_name = leaf.create_tmp_file();
  leaf.is_temporary = 1;
  std::ostream& out = leaf.plan->body;
  out << "filescan ";
  if (int rc = token(out, leaf.out_name)) return rc;
  out << " temporary yes ";
  if (int rc = token(out, input)) return rc;
  out << '\n';
  if (int rc = write_projlist(out, list)) return rc;
  if (int rc = write_empty_pred(out)) return rc;
  if (int rc = write_part(out, {kNullPart})) return rc;
  const Alogprop_t& me = *leaf.phynode->lognode->logprop;
  out << "optional estimates " << clamp_estimate(me.cardinality) << ' ' << clamp_estimate(me.pages)
      << ' ' << clamp_estimate(me.width) << ' ' << clamp_estimate(me.cardinality) << ' '
      << clamp_estimate(me.pages) << ' ' << clamp_estimate(me.width) << " 0 0 0 0 0\n\n";
  leaf.projlist.purge();
  leaf.projlist.initialize(list.count());
  for (int i = 0; i < list.count(); ++i) {
    auto* t = new Aptree_t;
    t->func = new Arelattr_t(ParserLeftExtentName, list.elem(i).name, "", leaf.out_name.c_str());
    t->func->set_return_type(attrs[static_cast<size_t>(i)]->rec.myType());
    (void)leaf.projlist.put(list.elem(i).name, t, NullStoreName);
  }
  return 0;
}

// The attributes of `required` that the stored relation of a leaf node
// gives, in the graph's order.
std::vector<const Aattr_t*> stored_attrs(const Bexec_info_t& leaf,
                                         const Aset_t<Aattr_t>& required) {
  std::vector<const Aattr_t*> out;
  Aquery_t& q = *Aquery_t::current();
  const Aset_t<Aattr_t>& given = out_attrs(leaf.phynode);
  for (int i = 0; i < q.num_attrs; ++i)
    if (required.HasElement(&q.attrs[i]) && given.HasElement(&q.attrs[i]))
      out.push_back(&q.attrs[i]);
  return out;
}

bool is_stored(const Bexec_info_t& info) {
  return info.algo != nullptr && info.algo->GetNumber() == kHeapfileAlgo;
}

int execute(Bexec_info_t& info);

// Prepares and writes input k with the required set, flags given.
int write_input(Bexec_info_t& info, int k, const Aset_t<Aattr_t>& required, int isRoot,
                int projectTarget) {
  info.inputs[k].init(info.plan, info.phynode->inputs[k], required, isRoot, projectTarget);
  return execute(info.inputs[k]);
}

int inputs_for_select(Bexec_info_t& info) {
  Aset_t<Aattr_t> req(info.req_attrs);
  if (Aset_t<Apred_t>* preds = node_preds(info.logop)) {
    Aset_t<Aattr_t> closure = Aget_eq_closure(*preds);
    closure.Intersect(out_attrs(info.phynode));
    req.Union(closure);
  }
  return write_input(info, 0, req, 0, 0);
}

int inputs_for_join(Bexec_info_t& info) {
  Aset_t<Aattr_t> closure;
  if (Aset_t<Apred_t>* preds = node_preds(info.logop)) closure = Aget_eq_closure(*preds);
  for (int k = 0; k < 2; ++k) {
    const Aset_t<Aattr_t>& in = out_attrs(info.phynode->inputs[k]);
    Aset_t<Aattr_t> req(info.req_attrs);
    req.Intersect(in);
    Aset_t<Aattr_t> c(closure);
    c.Intersect(in);
    req.Union(c);
    if (int rc = write_input(info, k, req, 0, 0)) return rc;
    // A join reads a stored relation's columns, not its object ids.
    if (!is_stored(info.inputs[k])) continue;
    const std::vector<const Aattr_t*> attrs = stored_attrs(info.inputs[k], req);
    const bool oid = std::any_of(attrs.begin(), attrs.end(), [](const Aattr_t* a) {
      return std::strncmp(a->rec.name, "__oid", 5) == 0;
    });
    if (oid)
      if (int rc = scan_stored(info.inputs[k], attrs, false)) return rc;
  }
  return 0;
}

// The predicates of a node with a chosen one: the rest as one tree.
Aset_t<Apred_t> residual_of(Bexec_info_t& info, const Apred_t* chosen) {
  Aset_t<Apred_t> s;
  if (Aset_t<Apred_t>* preds = node_preds(info.logop)) s = *preds;
  if (chosen != nullptr) s.Delete(const_cast<Apred_t*>(chosen));
  return s;
}

// Writes PRED(x) for the tree of info's node and frees it. A function with
// a large result writes it into the operator's own store.
int write_owned(std::ostream& out, Bexec_info_t& info, Aptree_t t) {
  info.rewrite_large_funcs(t, -1, true);
  int rc = Bnormalize_predicate(t);
  if (rc == 0) rc = write_tree(out, t);
  t.delete_tree();
  return rc;
}

int finish_node(Bexec_info_t& info) {
  info.make_projlist();
  info.make_opt_ests();
  return 0;
}

int execute_leaf(Bexec_info_t& info) {
  const auto* rel = static_cast<const Adbrel_t*>(info.logop)->rel();
  info.out_name = catalog_name(rel);
  info.is_temporary = 0;
  std::ostream& out = info.plan->body;
  out << info.algo->GetName() << ' ';
  if (int rc = token(out, info.out_name)) return rc;
  if (info.algo->GetNumber() == kIndexAlgo) {
    out << ' ';
    if (int rc = token(out, static_cast<Aindex_t*>(info.algo)->indexattr()->rec.name)) return rc;
  }
  out << "\n\n";
  return 0;
}

// IDX: a blank and the name of the attribute whose index input k reads.
int write_index(std::ostream& out, const Bexec_info_t& info, int k) {
  const Aalgo_t* in = info.phynode->inputs[k]->algo;
  // The search reads through an index only over an index access of an
  // indexed attribute (its rules test the input's algorithm number).
  const Aattr_t* a =
      in->GetNumber() == kIndexAlgo ? static_cast<const Aindex_t*>(in)->indexattr() : nullptr;
  if (a == nullptr) {
    IntError(tarvNOT_IMPLEMENTED) << ELoc(__FILE_NAME__, __LINE__) << info.algo->GetName()
                                  << " over an input that is no index";
    return tarvNOT_IMPLEMENTED;
  }
  out << ' ';
  return token(out, a->rec.name);
}

int execute_scan(Bexec_info_t& info) {
  if (int rc = inputs_for_select(info)) return rc;
  info.set_output_filename();
  finish_node(info);
  std::ostream& out = info.plan->body;
  const bool indexed = info.algo->GetNumber() == kIndexscan;
  const Apred_t* chosen = indexed ? static_cast<Aindexalgo_t*>(info.algo)->indexpred() : nullptr;
  if (int rc = write_head(out, info)) return rc;
  if (int rc = write_in(out, info, 0)) return rc;
  if (indexed) {
    if (int rc = write_index(out, info, 0)) return rc;
  }
  out << '\n';
  if (int rc = write_projlist(out, info.projlist)) return rc;
  if (indexed)
    if (int rc = write_owned(out, info, info.rewrite(*chosen))) return rc;
  if (int rc = write_owned(out, info, info.set_to_ptree(residual_of(info, chosen)))) return rc;
  if (int rc = write_part(out, {kNullPart})) return rc;
  return write_ests(out, info);
}

bool partitioned_on_class(const Aphynode_t* in, const Aattr_t* join_attr) {
  const Aphyprop_t& p = *in->phyprop;
  if (join_attr == nullptr || p.partition_kind != tarv_op_t::HASH || p.partition_attr == nullptr)
    return false;
  if (join_attr->eq_attrs == nullptr) return p.partition_attr == join_attr;
  return join_attr->eq_attrs->HasElement(p.partition_attr);
}

int execute_join(Bexec_info_t& info) {
  if (int rc = inputs_for_join(info)) return rc;
  info.set_output_filename();
  finish_node(info);
  std::ostream& out = info.plan->body;
  const AalgoNumber n = info.algo->GetNumber();
  const Apred_t* chosen = nullptr;
  const Apredjoin_t* pj = nullptr;
  if (n == kNlidxjoin) chosen = static_cast<Anlidxjoin_t*>(info.algo)->pred();
  if (n == kMergejoin || n == kHashjoin || n == kSpatialjoin) {
    pj = static_cast<Apredjoin_t*>(info.algo);
    chosen = pj->pred();
  }
  if (int rc = write_head(out, info)) return rc;
  if (int rc = write_in(out, info, 0)) return rc;
  if (int rc = write_in(out, info, 1)) return rc;
  if (n == kNlidxjoin) {
    if (int rc = write_index(out, info, 1)) return rc;
  }
  out << ' ';
  if (int rc = write_projlist(out, info.projlist)) return rc;
  if (chosen != nullptr)
    if (int rc = write_owned(out, info, info.rewrite(*chosen))) return rc;
  if (int rc = write_owned(out, info, info.set_to_ptree(residual_of(info, chosen)))) return rc;
  int rc = 0;
  if (n == kLoopsjoin || n == kNlidxjoin) {
    const bool replicated =
        info.phynode->inputs[0]->phyprop->partition_kind == tarv_op_t::REPLICATE;
    rc = write_part(out, {replicated ? kNullPart : Part{"REPLICATE", ""}, kNullPart});
  } else if (n == kHashjoin) {
    Part h[2];
    const Aattr_t* attrs[2] = {pj->left_join_attr(), pj->right_join_attr()};
    for (int k = 0; k < 2; ++k)
      h[k] = partitioned_on_class(info.phynode->inputs[k], attrs[k]) || attrs[k] == nullptr
                 ? kNullPart
                 : Part{"HASH", info.input_name(attrs[k], k)};
    rc = write_part(out, {h[0], h[1]});
  } else {
    rc = write_part(out, {kNullPart, kNullPart});
  }
  if (rc != 0) return rc;
  return write_ests(out, info);
}

// The name of sort key a among the columns of the sort's input. An input
// that projected the statement's targets names them as the statement does
// (a table made from the query by its own column names): the key is then
// the column of the target that reads a.
std::string sort_key_name(const Bexec_info_t& info, const Aattr_t* a) {
  const Bexec_info_t& in = info.inputs[0];
  Aquery_t* q = Aquery_t::current();
  if (in.project_target && q != nullptr && !q->select_star) {
    const std::vector<Aptree_t*> targets = target_trees(*q);
    for (size_t i = 0; i < targets.size() && static_cast<int>(i) < in.projlist.count(); ++i) {
      const auto* ref = dynamic_cast<const Aattref_t*>(targets[i]->func);
      if (ref != nullptr && ref->attr() == a) return in.projlist.elem(static_cast<int>(i)).name;
    }
  }
  return info.input_name(a, 0);
}

int execute_sort(Bexec_info_t& info) {
  const auto* sort = static_cast<Asort_t*>(info.algo);
  Aset_t<Aattr_t> req(info.req_attrs);
  for (int i = 0; i < sort->num_sort_attrs(); ++i)
    if (sort->sortorder(i) != nullptr) req.Insert(sort->sortorder(i));
  if (int rc = write_input(info, 0, req, 0, info.is_root)) return rc;
  info.set_output_filename();
  finish_node(info);
  std::ostream& out = info.plan->body;
  if (int rc = write_head(out, info)) return rc;
  if (int rc = write_in(out, info, 0)) return rc;
  out << ' ' << sort->num_sort_attrs() << ' ';
  for (int i = 0; i < sort->num_sort_attrs(); ++i) {
    const Aattr_t* a = sort->sortorder(i);
    if (int rc = token(out, sort_key_name(info, a))) return rc;
    out << ' ';
    if (int rc = token(out, std::string(a->rec.name) + "$" + a->rel->name)) return rc;
    out << " ascending " << (sort->ascending(i) != 0 ? "yes" : "no") << '\n';
  }
  out << "eliminate_duplicates no in_place_flag no\n";
  if (int rc = write_projlist(out, info.projlist)) return rc;
  out << '\n';
  if (int rc = write_part(out, {kNullPart})) return rc;
  return write_ests(out, info);
}

int execute_aggr(Bexec_info_t& info) {
  const bool distinct = info.algo->GetNumber() == kDistinctalgo;
  Aquery_t& q = *Aquery_t::current();
  Aset_t<Aattr_t> req(info.req_attrs);
  if (!distinct)
    for (int i = 0; i < q.num_groupby; ++i) req.Insert(q.groupby_attrs[i]);
  if (int rc = write_input(info, 0, req, 0, distinct ? info.is_root : 0)) return rc;
  info.set_output_filename();
  finish_node(info);
  // A function over one aggregate or group column (the conversion into an
  // INSERT's target type) is no element the aggregation computes: the
  // node aggregates its argument into a temporary, and a scan of that
  // applies the function into the node's own output.
  const int n = info.projlist.count();
  std::vector<Aptree_t*> after(static_cast<size_t>(n > 0 ? n : 0), nullptr);
  bool any_after = false;
  for (int i = 0; i < n && !distinct; ++i) {
    Aptree_t*& t = info.projlist.elem(i).ptree;
    if (t == nullptr || t->func == nullptr || t->func->type() != Afunc_t::FUNC_APPLY ||
        static_cast<const Afunc_id_t*>(t->func)->is_aggregate() || t->nargs != 1)
      continue;
    after[static_cast<size_t>(i)] = t;
    t = new Aptree_t(t->args[0]);  // takes the argument's subtree over
    any_after = true;
  }
  const std::string final_name = info.out_name;
  const int final_temporary = info.is_temporary;
  if (any_after) {
    info.out_name = info.create_tmp_file();
    info.is_temporary = 1;
  }
  std::ostream& out = info.plan->body;
  if (int rc = write_head(out, info)) return rc;
  if (int rc = write_in(out, info, 0)) return rc;
  out << '\n';
  if (int rc = write_projlist(out, info.projlist)) return rc;
  if (int rc = write_empty_pred(out)) return rc;
  std::vector<std::string> groups;
  if (!distinct)
    for (int i = 0; i < q.num_groupby; ++i) {
      const Aattr_t* g = info.find_equivalent_attr_in_inputs(q.groupby_attrs[i]);
      groups.push_back(info.input_name(g != nullptr ? g : q.groupby_attrs[i], 0));
    }
  out << groups.size() << ' ';
  for (const std::string& g : groups) {
    if (int rc = token(out, g)) return rc;
    out << ' ';
  }
  out << '\n';
  Part g = kNullPart;
  if (!groups.empty()) {
    const Aphyprop_t& p = *info.phynode->inputs[0]->phyprop;
    const bool already = groups.size() == 1 && p.partition_kind == tarv_op_t::HASH &&
                         p.partition_attr != nullptr && groups[0] == p.partition_attr->rec.name;
    if (!already) g = Part{"HASH", groups[0]};
  }
  if (int rc = write_part(out, {g})) return rc;
  if (int rc = write_ests(out, info)) return rc;
  if (!any_after) return 0;
  ProjList scan;
  scan.initialize(n);
  for (int i = 0; i < n; ++i) {
    const ProjList::ProjListElem& e = info.projlist.elem(i);
    auto* col = new Arelattr_t(ParserLeftExtentName, e.name, "", info.out_name.c_str());
    col->set_return_type(e.ptree->func->return_type(*e.ptree));
    Aptree_t* t = after[static_cast<size_t>(i)];
    if (t != nullptr) {
      t->args[0] = Aptree_t{};  // its subtree went to the aggregation
      t->args[0].func = col;
    } else {
      t = new Aptree_t;
      t->func = col;
    }
    if (scan.put(e.name, t, NullStoreName) != 0)
      return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  }
  out << "filescan ";
  if (int rc = token(out, final_name)) return rc;
  out << " temporary " << (final_temporary ? "yes" : "no") << ' ';
  if (int rc = token(out, info.out_name)) return rc;
  out << '\n';
  if (int rc = write_projlist(out, scan)) return rc;
  if (int rc = write_empty_pred(out)) return rc;
  if (int rc = write_part(out, {kNullPart})) return rc;
  if (int rc = write_ests(out, info)) return rc;
  info.out_name = final_name;
  info.is_temporary = final_temporary;
  return 0;
}

int execute_output(Bexec_info_t& info) {
  if (int rc = write_input(info, 0, info.req_attrs, 1, 1)) return rc;
  // A query's result is a relation of its own, never the stored one it
  // reads whole (SELECT * of a relation, a view or a derived table).
  Aquery_t* q = Aquery_t::current();
  if (is_stored(info.inputs[0]) && q != nullptr && q->select_star != 0 && q->is_update == 0 &&
      q->is_delete == 0 && q->result_rel_name[0] == '\0') {
    std::vector<const Aattr_t*> attrs;
    for (const Aattr_t* a : stored_attrs(info.inputs[0], out_attrs(info.inputs[0].phynode)))
      if (std::strncmp(a->rec.name, "__oid", 5) != 0) attrs.push_back(a);
    if (int rc = scan_stored(info.inputs[0], attrs, true)) return rc;
  }
  info.out_name = info.inputs[0].out_name;
  info.is_temporary = info.inputs[0].is_temporary;
  std::ostream& out = info.plan->body;
  out << info.algo->GetName();
  if (int rc = write_in(out, info, 0)) return rc;
  out << " temporary " << (info.is_temporary ? "yes" : "no") << "\n\n";
  return 0;
}

int execute_modify(Bexec_info_t& info) {
  const AalgoNumber n = info.algo->GetNumber();
  const bool update = n == kSeqUpdate || n == kIdxUpdate;
  const bool indexed = n == kIdxUpdate || n == kIdxDelete;
  if (int rc = inputs_for_select(info)) return rc;
  if (update) {
    info.set_output_filename();
    info.make_projlist();
  }
  const Apred_t* chosen = indexed ? static_cast<Aindexalgo_t*>(info.algo)->indexpred() : nullptr;
  std::ostream& out = info.plan->body;
  out << info.algo->GetName();
  if (int rc = write_in(out, info, 0)) return rc;
  if (indexed) {
    if (int rc = write_index(out, info, 0)) return rc;
  }
  out << (update || !indexed ? " " : "\n");
  if (update)
    if (int rc = write_projlist(out, info.projlist)) return rc;
  if (indexed)
    if (int rc = write_owned(out, info, info.rewrite(*chosen))) return rc;
  if (int rc = write_owned(out, info, info.set_to_ptree(residual_of(info, chosen)))) return rc;
  out << '\n';
  return 0;
}

int execute_algo(Bexec_info_t& info) {
  switch (info.algo->GetNumber()) {
    case kHeapfileAlgo:
    case kIndexAlgo:
      return execute_leaf(info);
    case kFilescan:
    case kIndexscan:
      return execute_scan(info);
    case kLoopsjoin:
    case kNlidxjoin:
    case kMergejoin:
    case kHashjoin:
    case kSpatialjoin:
      return execute_join(info);
    case kSort:
      return execute_sort(info);
    case kAggralgo:
    case kDistinctalgo:
      return execute_aggr(info);
    case kOutputalgo:
      return execute_output(info);
    case kSeqUpdate:
    case kIdxUpdate:
    case kSeqDelete:
    case kIdxDelete:
      return execute_modify(info);
    default:
      // The table holds no other algorithm: a new one must write its node.
      IntError(tarvNOT_IMPLEMENTED)
          << ELoc(__FILE_NAME__, __LINE__) << "no plan node for " << info.algo->GetName();
      return tarvNOT_IMPLEMENTED;
  }
}

int execute(Bexec_info_t& info) {
  if (int rc = execute_algo(info)) return rc;
  switch (info.algo->GetNumber()) {
    case kHeapfileAlgo:
    case kIndexAlgo:
    case kOutputalgo:
    case kSeqUpdate:
    case kIdxUpdate:
    case kSeqDelete:
    case kIdxDelete:
      break;
    default:
      info.make_store_associations();
  }
  return info.plan->error;
}

}  // namespace

uint64_t Bnext_tmp_number() { return tmp_counter.fetch_add(1); }

std::string Bplan_text_t::text() const {
  return header.str() + "END_OF_HEADER\n\n\n" + body.str() + "END_OF_PLAN\n\n\n";
}

Bexec_info_t::~Bexec_info_t() { delete[] inputs; }

void Bexec_info_t::init(Bplan_text_t* p, Aphynode_t* node, const Aset_t<Aattr_t>& required,
                        int isRoot, int projectTarget) {
  plan = p;
  phynode = node;
  algo = node->algo;
  logop = node->lognode->op;
  req_attrs = required;
  is_root = isRoot;
  project_target = projectTarget;
  // A sort or distinct passes its input's columns through, the input
  // projecting the targets; a stored relation projects nothing, so over
  // one the node projects them itself.
  if ((algo->GetNumber() == kSort || algo->GetNumber() == kDistinctalgo) &&
      !(algo->Arity() > 0 && node->inputs[0]->algo->GetNumber() == kHeapfileAlgo))
    project_target = 0;
  num_inputs = algo->Arity();
  delete[] inputs;
  inputs = num_inputs > 0 ? new Bexec_info_t[num_inputs] : nullptr;
}

void Bexec_info_t::set_output_filename() {
  is_temporary = 1;
  Aquery_t* q = Aquery_t::current();
  if (is_root && q != nullptr && q->result_rel_name[0] != '\0') {
    out_name = q->result_rel_name;
    is_temporary = 0;
    return;
  }
  out_name = create_tmp_file();
}

std::string Bexec_info_t::create_tmp_file() {
  std::string name = kTmpPrefix + std::to_string(Bnext_tmp_number());
  plan->header << "createTmpFile " << name << "\n\n";
  return name;
}

std::string Bexec_info_t::create_tmp_store() {
  std::string name = kTmpPrefix + std::to_string(Bnext_tmp_number());
  plan->header << "createTmpStore " << name << "\n\n";
  return name;
}

std::string Bexec_info_t::input_name(const Aattr_t* attr, int k) const {
  std::string name = attr->rec.name;
  if (k < num_inputs && inputs[k].out_name != catalog_name(attr->rel))
    name += std::string("$") + attr->rel->name;
  return name;
}

Arelattr_t* Bexec_info_t::make_relattr(const Aattr_t* attr) const {
  for (int k = 0; k < num_inputs; ++k) {
    if (!out_attrs(phynode->inputs[k]).HasElement(attr)) continue;
    const bool base = inputs[k].out_name == catalog_name(attr->rel);
    const std::string qualifier = base ? std::string("$") + attr->rel->name : std::string();
    const std::string name = input_name(attr, k);
    // Names come from the statement: one too long for a plan token ends
    // the plan with 22, never a cut name or a stop.
    if (name.size() > static_cast<size_t>(kPlanNameMax) ||
        qualifier.size() > static_cast<size_t>(kPlanNameMax)) {
      if (plan->error == 0) plan->error = saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
      return nullptr;
    }
    auto* r = new Arelattr_t(k == 0 ? ParserLeftExtentName : ParserRightExtentName, name.c_str(),
                             qualifier.c_str(), catalog_name(attr->rel));
    r->set_return_type(attr->rec.myType());
    return r;
  }
  return nullptr;
}

Aattr_t* Bexec_info_t::find_equivalent_attr_in_inputs(const Aattr_t* attr) const {
  for (int k = 0; k < num_inputs; ++k)
    if (Aattr_t* a = lowest_equivalent(attr, out_attrs(phynode->inputs[k]))) return a;
  return nullptr;
}

Aptree_t Bexec_info_t::rewrite(const Apred_t& pred) const {
  Aptree_t t = pred.tree.func->copy_tree(pred.tree);
  const bool join = dynamic_cast<Ajoin_t*>(logop) != nullptr;
  if (!join || num_inputs < 2) {
    replace_eqattrs(t, out_attrs(phynode));
  } else if (pred.kind == Apred_t::EQUIJOIN && t.nargs == 2) {
    // Each side names the column of its own input: the side an input
    // produces as written stays as written, so two equalities of one class
    // keep binding different attributes.
    const Aset_t<Aattr_t>& in0 = out_attrs(phynode->inputs[0]);
    const Aset_t<Aattr_t>& in1 = out_attrs(phynode->inputs[1]);
    auto attr_of = [](const Aptree_t& s) -> Aattr_t* {
      return s.func != nullptr && s.func->is_attref() ? static_cast<Aattref_t*>(s.func)->attr()
                                                      : nullptr;
    };
    Aattr_t* a = attr_of(t.args[0]);
    Aattr_t* b = attr_of(t.args[1]);
    if (a != nullptr && b != nullptr && in1.HasElement(a) && in0.HasElement(b))
      std::swap(t.args[0], t.args[1]);
    replace_eqattrs(t.args[0], in0);
    replace_eqattrs(t.args[1], in1);
  } else if (algo->GetNumber() == kNlidxjoin) {
    const Apred_t* ip = static_cast<Anlidxjoin_t*>(algo)->pred();
    const Aalgo_t* inner = phynode->inputs[1]->algo;
    Aattr_t* idx = inner->GetNumber() == kIndexAlgo
                       ? static_cast<const Aindex_t*>(inner)->indexattr()
                       : nullptr;
    if (ip != nullptr && ip->id == pred.id && t.nargs == 2 && idx != nullptr) {
      Aset_t<Aattr_t> x;
      x.Insert(idx);
      const Aset_t<Aattr_t>& l = out_attrs(phynode->inputs[0]);
      Aptree_t& first = t.args[0];
      if (first.func != nullptr && first.func->is_attref()) {
        const Aattr_t* fa = static_cast<Aattref_t*>(first.func)->attr();
        if (fa == idx || (fa->eq_attrs != nullptr && fa->eq_attrs->HasElement(idx))) {
          replace_eqattrs(t.args[0], x);
          replace_eqattrs(t.args[1], l);
        }
      } else {
        replace_eqattrs(t.args[1], x);
        replace_eqattrs(t.args[0], l);
      }
    } else {
      replace_eqattrs(t, out_attrs(phynode));
    }
  } else {
    replace_eqattrs(t, out_attrs(phynode));
  }
  put_suffixes(t, *this);
  return t;
}

Aptree_t Bexec_info_t::set_to_ptree(Aset_t<Apred_t> preds) const {
  Aptree_t tree;
  for (int pass = 0; pass < 2; ++pass) {
    for (bool done = preds.StartTraversal(); !done; done = preds.Advance()) {
      const Apred_t* p = preds.CurrentElement();
      if (p->tree.func == nullptr || p->tree.func->type() == Afunc_t::EMPTY) continue;
      Aset_t<Aattr_t> large;
      Alarge_attrs_used(p->tree, large);
      if (large.IsEmpty() != (pass == 0)) continue;
      Aptree_t t = rewrite(*p);
      if (tree.func == nullptr) {
        tree = t;
      } else {
        Aptree_t pair[2] = {tree, t};
        Aptree_t both;
        both.init(new Aboolfunc_t(Afunc_t::AND), 2, pair);
        tree = both;
      }
    }
  }
  if (tree.func == nullptr) tree.func = new Afunc_t(Afunc_t::EMPTY);
  return tree;
}

void Bexec_info_t::make_projlist() {
  Aquery_t& q = *Aquery_t::current();
  const Aset_t<Aattr_t>& out = out_attrs(phynode);
  // A name the list refuses (80 characters or more) ends the plan.
  auto put = [&](const std::string& name, Aptree_t* t) {
    if (projlist.put(name.c_str(), t, NullStoreName) != 0 && plan->error == 0)
      plan->error = saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  };
  auto put_ref = [&](const Aattr_t* a) {
    Arelattr_t* r = make_relattr(a);
    auto* t = new Aptree_t;
    t->func = r != nullptr ? static_cast<Afunc_t*>(r) : new Aattref_t(const_cast<Aattr_t*>(a));
    const std::string name = std::string(a->rec.name) + "$" + a->rel->name;
    put(name, t);
  };
  projlist.purge();
  if (project_target && q.select_star) {
    std::vector<const Aattr_t*> attrs;
    for (int r = 0; r < q.num_rels; ++r)
      for (int i = 0; i < q.num_attrs; ++i)
        if (q.attrs[i].rel == &q.rels[r] && std::strncmp(q.attrs[i].rec.name, "__oid", 5) != 0)
          attrs.push_back(&q.attrs[i]);
    projlist.initialize(static_cast<int>(attrs.size()));
    for (const Aattr_t* a : attrs) put_ref(a);
  } else if (project_target) {
    std::vector<Aptree_t*> targets = target_trees(q);
    projlist.initialize(static_cast<int>(targets.size()));
    for (size_t i = 0; i < targets.size(); ++i) {
      auto* t = new Aptree_t(targets[i]->func->copy_tree(*targets[i]));
      replace_eqattrs(*t, out);
      put_suffixes(*t, *this);
      put(Bgenerate_name(*targets[i], static_cast<int>(i)), t);
    }
  } else if (is_root && num_inputs > 0) {
    const ProjList& in = inputs[0].projlist;
    projlist.initialize(in.count());
    for (int i = 0; i < in.count(); ++i) {
      auto* t = new Aptree_t;
      t->func =
          new Arelattr_t(ParserLeftExtentName, in.elem(i).name, "", inputs[0].out_name.c_str());
      if (in.elem(i).ptree != nullptr && in.elem(i).ptree->func != nullptr)
        t->func->set_return_type(in.elem(i).ptree->func->return_type(*in.elem(i).ptree));
      put(in.elem(i).name, t);
    }
  } else {
    std::vector<const Aattr_t*> attrs;
    Aset_t<Aattr_t> req(req_attrs);
    for (bool done = req.StartTraversal(); !done; done = req.Advance()) {
      const Aattr_t* a = lowest_equivalent(req.CurrentElement(), out);
      if (a != nullptr && std::find(attrs.begin(), attrs.end(), a) == attrs.end())
        attrs.push_back(a);
    }
    // Nothing above reads a column (count(*) over a selection): the node
    // still carries one, since a projection of no item is no plan.
    Aset_t<Aattr_t> avail(out);
    for (bool done = avail.StartTraversal(); attrs.empty() && !done; done = avail.Advance()) {
      const Aattr_t* a = avail.CurrentElement();
      if (std::strncmp(a->rec.name, "__oid", 5) != 0) attrs.push_back(a);
    }
    projlist.initialize(static_cast<int>(attrs.size()));
    for (const Aattr_t* a : attrs) put_ref(a);
  }
  for (int i = 0; i < projlist.count(); ++i) rewrite_large_funcs(*projlist.elem(i).ptree, i, true);
}

void Bexec_info_t::large_column_stores(int i) {
  ProjList::ProjListElem& item = projlist.elem(i);
  const Aptree_t* t = item.ptree;
  if (t == nullptr || t->func == nullptr || !t->func->is_relattr() || num_inputs == 0) return;
  if (!tarvAdtInfo.isLarge(t->func->return_type(*t))) return;
  const auto* col = static_cast<const Arelattr_t*>(t->func);
  const int k = std::strcmp(col->relname(), ParserRightExtentName) == 0 ? 1 : 0;
  if (k >= num_inputs) return;
  const Bexec_info_t& in = inputs[k];
  const bool base = in.num_inputs == 0;
  char packed[Acat_t::kStoreListSize + 1] = {};
  // A column without stores of its own is no error of the statement.
  keep_errors keep;
  if (!is_temporary) {
    (void)Acat_t::get_attr_store(out_name.c_str(), item.name, packed);
  } else if (base) {
    if (Acat_t::get_attr_store(in.out_name.c_str(), col->attrname(), packed) ==
        tarvSTORE_NOT_FOUND) {
      // A column named with its range: the plain name in the relation.
      const std::string name = col->attrname();
      const size_t dollar = name.find('$');
      if (dollar != std::string::npos)
        (void)Acat_t::get_attr_store(name.substr(dollar + 1).c_str(),
                                     name.substr(0, dollar).c_str(), packed);
    }
  } else {
    const int j = in.projlist.getElemNumByName(col->attrname());
    if (j >= 0) std::snprintf(packed, sizeof packed, "%s", in.projlist.elem(j).storeName);
  }
  if (packed[0] == '\0') return;
  if (std::strlen(packed) >= sizeof item.storeName) {
    if (plan->error == 0) plan->error = saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
    return;
  }
  std::snprintf(item.storeName, sizeof item.storeName, "%s", packed);
  if (!is_temporary) return;
  auto add = [](auto& list, const auto& v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
  };
  if (base) add(tmp_stores, std::string(packed));
  add(store_attrs, std::pair<std::string, std::string>(packed, item.name));
}

namespace {

// The names of a packed store list: the count, then that many names; at
// most two are read.
std::vector<std::string> unpacked(const std::string& packed) {
  Acat_t::Name names[2];
  int count = 0;
  std::vector<std::string> out;
  if (Acat_t::unpack_names(names, count, packed.c_str(), static_cast<int>(packed.size())) != 0)
    return out;
  for (int i = 0; i < count && i < 2; ++i) out.emplace_back(names[i]);
  return out;
}

template <typename T>
void add_once(std::vector<T>& list, const T& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

// Whether the function of t writes a large value: its declared result is
// large, or its result is its third argument's type and that is large.
bool large_result(const Aptree_t& t) {
  const AdtInfo::AttrType r = t.func->return_type(t);
  if (tarvAdtInfo.isLarge(r)) return true;
  return r.baseType() == AdtInfo::_aggrFunc && t.nargs > 2 && t.args[2].func != nullptr &&
         tarvAdtInfo.isLarge(t.args[2].func->return_type(t.args[2]));
}

// The session's open database, whose name prefixes the names a store list
// carries; empty without one.
const char* database_name() {
  ClientDesc* d = Bsession_desc();
  return d != nullptr && d->catObj != nullptr ? d->catObj->name() : "";
}

// A store list the writer makes for a function's large result. Its
// temporary store names are definitions of the plan's header, which the
// plan reader replaces inside the literal's quotes: they go out as written,
// while every other "$" goes out as "\044", as in any literal.
class Bstores_literal_t final : public Aliteral_t {
 public:
  Bstores_literal_t(LargeStoresAdt* value, std::vector<std::string> refs)
      : Aliteral_t(AdtInfo::AttrType(AdtInfo::_LargeStoresAdt), value), refs_(std::move(refs)) {}

 protected:
  int write_head(std::ostream& out, const Aptree_t& tree, int& count,
                 arg_layout& layout) const override {
    std::ostringstream text;
    if (int rc = Aliteral_t::write_head(text, tree, count, layout)) return rc;
    std::string s = text.str();
    for (const std::string& ref : refs_) {
      const std::string escaped = "\\044\\044" + ref.substr(2);
      for (size_t at = s.find(escaped); at != std::string::npos; at = s.find(escaped, at + 1)) {
        const size_t end = at + escaped.size();
        // The whole name only: the number does not go on.
        if (end < s.size() && s[end] >= '0' && s[end] <= '9') continue;
        s.replace(at, escaped.size(), ref);
      }
    }
    out << s;
    return 0;
  }

 private:
  std::vector<std::string> refs_;
};

}  // namespace

void Bexec_info_t::rewrite_large_funcs(Aptree_t& t, int pos, bool top) {
  if (t.func == nullptr) return;
  if (t.func->is_relattr()) {
    if (pos >= 0 && top) large_column_stores(pos);
    return;
  }
  const int args = t.nargs;  // before a store list is added
  if (t.func->type() == Afunc_t::FUNC_APPLY && large_result(t)) {
    std::vector<std::string> stores;
    std::vector<std::string> refs;
    if (pos >= 0 && top) {
      ProjList::ProjListElem& item = projlist.elem(pos);
      std::string packed;
      if (!is_temporary) {
        // Into the target relation: the stores of its attribute.
        char list[Acat_t::kStoreListSize + 1] = {};
        keep_errors keep;
        (void)Acat_t::get_attr_store(out_name.c_str(), item.name, list);
        packed = list;
      } else {
        // A store of the output's own, made for the plan and removed with
        // the output.
        const std::string store = create_tmp_store();
        packed = " 1 " + store + " ";
        refs.push_back(store);
        add_once(tmp_stores, packed);
        add_once(part_stores, packed);
        add_once(store_attrs, std::pair<std::string, std::string>(packed, item.name));
      }
      if (packed.size() >= sizeof item.storeName) {
        if (plan->error == 0)
          plan->error = saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
        return;
      }
      if (!packed.empty())
        std::snprintf(item.storeName, sizeof item.storeName, "%s", packed.c_str());
      stores = unpacked(packed);
    } else {
      stores.emplace_back(OperatorStoreName);
    }
    auto* value = new LargeStoresAdt(static_cast<int>(stores.size()));
    for (size_t i = 0; i < stores.size(); ++i)
      value->set(stores[i].c_str(), database_name(), static_cast<int>(i));
    Aptree_t list;
    list.func = new Bstores_literal_t(value, std::move(refs));
    t.add_arg(list);
  }
  for (int i = 0; i < args; ++i) rewrite_large_funcs(t.args[i], pos, false);
}

void Bexec_info_t::make_store_associations() {
  std::ostream& out = plan->body;
  for (const std::string& p : tmp_stores) {
    if (p == NullStoreName) continue;
    for (const std::string& store : unpacked(p))
      out << "associateTmpStore " << store << ' ' << out_name << "\n\n";
  }
  for (const std::string& p : part_stores) {
    if (p == NullStoreName) continue;
    for (const std::string& store : unpacked(p))
      out << "associateTmpStorePartitionWithPrevOp " << store << "\n\n";
  }
  for (const auto& [p, attr] : store_attrs) {
    const std::vector<std::string> stores = unpacked(p);
    for (size_t k = 0; k < stores.size(); ++k)
      out << "associateStoreWithAttr " << stores[k] << ' ' << attr << '.' << k << ' ' << out_name
          << "\n\n";
  }
}

void Bexec_info_t::make_opt_ests() {
  const Alogprop_t& me = *phynode->lognode->logprop;
  ests[0] = clamp_estimate(me.cardinality);
  ests[1] = clamp_estimate(me.pages);
  ests[2] = clamp_estimate(me.width);
  for (int k = 0; k < num_inputs && k < 2; ++k) {
    const Alogprop_t& in = *phynode->inputs[k]->lognode->logprop;
    ests[3 + 3 * k] = clamp_estimate(in.cardinality);
    ests[4 + 3 * k] = clamp_estimate(in.pages);
    ests[5 + 3 * k] = clamp_estimate(in.width);
  }
}

int Bnormalize_predicate(Aptree_t& t) { return normalize(t, 1); }

int Bwrite_plan(Aphynode_t* root, Bplan_text_t& plan) {
  Aquery_t* q = Aquery_t::current();
  Aset_t<Aattr_t> required;
  if (q != nullptr && q->target_attrs != nullptr) required = *q->target_attrs;
  Bexec_info_t info;
  info.init(&plan, root, required, 1, 1);
  const int rc = execute(info);
  return rc != 0 ? rc : plan.error;
}

int Bexecute_plan(Aphynode_t* root) {
  ClientDesc* d = Bsession_desc();
  Aglob_vars_t* g = d != nullptr ? d->qprocGlobVars : nullptr;
  auto* state = g != nullptr ? static_cast<Bparser_state_t*>(g->parser_state) : nullptr;
  if (state == nullptr) {
    IntError(tarvFAILURE) << "a plan is written for a statement of a session "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  state->result_name[0] = '\0';
  Bplan_text_t plan;
  if (int rc = Bwrite_plan(root, plan)) return traceError(rc, __FILE__, __LINE__);
  const std::string text = plan.text();
  if (g->print_plan != 0) std::cout << "The plan produced was: \n" << text << std::flush;
  if (g->dont_execute_queries != 0) {
    Acat_t::backend().plan_written(text.c_str());
    return 0;
  }
  if (int rc = Acat_t::backend().run_statement_plan(text.c_str(), state->result_name,
                                                    Bparser_state_t::name_size)) {
    state->result_name[0] = '\0';
    return traceError(rc, __FILE__, __LINE__);
  }
  return 0;
}

int Bexecute_optimizable(Bastnode_t& stmt) {
  ClientDesc* d = Bsession_desc();
  Aglob_vars_t* g = d != nullptr ? d->qprocGlobVars : nullptr;
  auto* q = g != nullptr ? static_cast<Aquery_t*>(g->query) : nullptr;
  auto* state = g != nullptr ? static_cast<Bparser_state_t*>(g->parser_state) : nullptr;
  auto* search = g != nullptr ? static_cast<Asearch_t*>(g->search) : nullptr;
  if (q == nullptr || state == nullptr || search == nullptr) {
    IntError(tarvFAILURE) << "a statement is optimized on the session thread of its driver "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  Aquery_scope scope(q);
  Aconvert_statement(stmt, *state, *q);
  q->init();
  // The table and the hint live for this call alone; the search's nodes,
  // which point into the table, go first.
  std::unique_ptr<Aopalgo_t> table(new Aopalgo_t());
  std::unique_ptr<Aplanfrag_t> hint(state->hint_text != nullptr ? new Aplanfrag_t(state->hint_text)
                                                                : nullptr);
  g->opalgo = table.get();
  g->planfrag = hint.get();
  int rc = 0;
  if (Aphynode_t* root = search->Optimize()) {
    rc = Bexecute_plan(root);
  } else {
    rc = saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
    ExplainError() << "the optimizer found no plan: " << search->error;
  }
  search->CleanUp();
  g->opalgo = nullptr;
  g->planfrag = nullptr;
  return rc != 0 ? traceError(rc, __FILE__, __LINE__) : 0;
}
