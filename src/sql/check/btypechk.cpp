// The checking of a SELECT statement and its clauses: the from list and its
// relations, FOR UPDATE, GROUP BY, ORDER BY, the SELECT privileges, and the
// check of a whole statement as the query driver runs it.
#include "sql/check/btypechk.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adt_error.h"
#include "aptree.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "kel_check.h"
#include "sql/catalog/acat.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/parse/parser_commands.h"
#include "save_error.h"
#include "stack_room.h"

Bparser_state_t& Bchecked_state() {
  Bparser_state_t* s = Bparser_state_t::current();
  // The driver installs the statement's state before it runs any check.
  ACHECK(s != nullptr);
  return *s;
}

Bsem_rec_t& Bfresh_sem(Bastnode_t& n) {
  delete n.sem;
  n.sem = new (std::nothrow) Bsem_rec_t;
  ACHECK(n.sem != nullptr);
  return *n.sem;
}

int Btree_depth(const Bastnode_t& root) {
  std::vector<std::pair<const Bastnode_t*, int>> work{{&root, 1}};
  int deepest = 0;
  while (!work.empty()) {
    const auto [n, d] = work.back();
    work.pop_back();
    if (d > deepest) deepest = d;
    for (int i = 0; i < n->nargs; ++i) work.push_back({&n->args[i], d + 1});
  }
  return deepest;
}

namespace {

// After a type operation failed: keeps why in the statement's state (what
// the value's type explained of its failure, else the row of the data-type
// error it recorded) when it is the first, and takes back what it recorded
// since before. The statement fails as a failed check that says so.
void keep_value_failure(BaseErrorManager* em, const BaseErrorManager::Saved& before) {
  if (em == nullptr) return;
  Bparser_state_t& s = Bchecked_state();
  if (s.value_failure.empty()) {
    std::string_view why = em->GetExplanation();
    const std::string_view had = before.explanation;
    if (why.size() >= had.size() && why.substr(0, had.size()) == had)
      why.remove_prefix(had.size());
    else
      why = {};
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.remove_suffix(1);
    const int code = em->GetInternalErrorCode();
    if (!why.empty())
      s.value_failure = why;
    else if (code > adtNOERROR && code < eAdtMax)
      s.value_failure = AdtErrorMap()[code].message;
  }
  em->Restore(before);
}

}  // namespace

int Bcheck_exec(AdtInfo::FuncId id, baseAdt* self, baseAdt* result, int argc, baseAdt** args) {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  BaseErrorManager::Saved before;
  if (em != nullptr) before = em->Save();
  const int rc = Acat_t::func_exec(id, self, result, argc, args);
  if (rc != 0) keep_value_failure(em, before);
  return rc;
}

int Bcheck_fit(baseAdt& value, const AdtInfo::AttrType& type) {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  BaseErrorManager::Saved before;
  if (em != nullptr) before = em->Save();
  const int rc = value.coerce(type);
  if (rc != 0) keep_value_failure(em, before);
  return rc;
}

std::string Bvalue_failure() {
  const std::string& why = Bchecked_state().value_failure;
  return why.empty() ? std::string() : ": " + why;
}

// A session thread's stack holds the walks over a tree of the cap.
static_assert(Astack_need(kMaxTreeDepth) + 4 * kStackMargin < kStatementStackBytes);

int Bstack_levels() {
  const size_t left = sthread_stack_left();
  if (left <= kStackMargin) return 0;
  const size_t levels = (left - kStackMargin) / kStackPerTreeLevel;
  return levels > static_cast<size_t>(kMaxTreeDepth) ? kMaxTreeDepth : static_cast<int>(levels);
}

int Btypecheck_statement(Bparser_state_t& state) {
  ClientDesc* d = Bsession_desc();
  // Statements are checked on the session thread that runs them.
  ACHECK(d != nullptr && d->qprocGlobVars != nullptr);
  void* before = std::exchange(d->qprocGlobVars->parser_state, &state);
  // The check and every walk after it recurse once per level: a statement
  // nested deeper than the stack left to this thread (a nested statement's
  // is what its outer statements left) is refused before any walk begins.
  if (Btree_depth(state.root) > Bstack_levels())
    Breport(state.root.line, "Expression too deep: the statement is nested deeper than the ",
            Bstack_levels(), " levels the session's stack has room for");
  if (state.errstream.error == 0) state.root.op->typechk(state.root);
  // Conversions wrap their arguments in calls: the walks after the check
  // (SQL text, the query graph, the plan) recurse, so they get no deeper
  // tree than the parser would build, nor one deeper than the stack holds.
  if (state.errstream.error == 0) {
    const int depth = Btree_depth(state.root);
    if (depth > kMaxTreeDepth)
      Breport(state.root.line,
              "Statement nested too deeply once its values are converted (more than ",
              kMaxTreeDepth, " levels)");
    else if (depth > Bstack_levels())
      Breport(state.root.line,
              "Expression too deep: once its values are converted the statement is nested "
              "deeper than the ",
              Bstack_levels(), " levels the session's stack has room for");
  }
  d->qprocGlobVars->parser_state = before;
  if (state.errstream.error == 0) return 0;
  if (state.nested_failure != 0) {
    // A nested statement could not finish (a deadlock, a data server's
    // failure): that is the statement's failure, with the check's words.
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Restore(state.nested_errors);
    Error(state.nested_failure) << "called " << ELoc(__FILE_NAME__, __LINE__);
    ExplainError() << state.errstream.text();
    return state.nested_failure;
  }
  // A lookup that missed on the way may have recorded the registry's own
  // error; the statement fails as a failed check, with the check's text,
  // which says why a value computed here failed (a date that is no date).
  if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->Reset();
  saveError(tarvQ_TYPECHK_ERROR, __FILE_NAME__, __LINE__);
  ExplainError() << state.errstream.text();
  return tarvQ_TYPECHK_ERROR;
}

void Bnot_implemented_op_t::typechk(Bastnode_t& n) { Breport(n.line, name, " not implemented"); }

void Bnull_expr_op_t::typechk(Bastnode_t& n) { Breport(n.line, "Illegal use of NULL expression"); }

void Bquery_stmt_op_t::typechk(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  // The grammar gives a query its six clauses.
  ACHECK(n.nargs == 6);
  if (!Acat_t::catalog_open()) {
    Breport(n.line, "No catalog is open");
    return;
  }
  Bastnode_t& from = n.args[1];
  from.op->typechk(from);
  if (Bcheck_failed()) return;
  Bastnode_t& for_update = n.args[5];
  // An empty FOR UPDATE list carries no line of its own.
  if (for_update.line <= 0) for_update.line = n.line;
  for_update.op->typechk(for_update);
  if (Bcheck_failed()) return;
  s.for_update_clause = &for_update;
  s.in_target_list = 1;
  n.args[0].op->typechk(n.args[0]);
  s.in_target_list = 0;
  if (Bcheck_failed()) return;
  // A DISTINCT aggregate is computed over the distinct rows of the select
  // list's arguments: every other aggregate beside it would be computed
  // over those rows too, and COUNT(*) or SUM(a) would be wrong.
  if (s.has_distinct_aggregate != 0 && s.aggregate_count > 1) {
    Breport(n.line, "A DISTINCT aggregate must be the only aggregate of its select clause");
    return;
  }
  for (int i = 2; i <= 4; ++i) {
    n.args[i].op->typechk(n.args[i]);
    if (Bcheck_failed()) return;
  }
  ClientDesc* d = Bsession_desc();
  if (d != nullptr && d->qprocGlobVars != nullptr && d->qprocGlobVars->relax_security != 0) return;
  for (int i = 0; i < s.from_count; ++i) {
    const char* rel = s.from_list[i].sem->rel.name;
    bool has = false;
    if (Acat_t::current_user_has_privilege(rel, ePrivilegeType::SELECT, has) != 0) {
      Breport(s.from_list[i].line, "Security check failure on SELECT from relation '", rel, "'");
      return;
    }
    if (!has) {
      Breport(s.from_list[i].line, "No permissions to SELECT from relation '", rel, "'");
      return;
    }
  }
}

int Bquery_stmt_op_t::num_target_exprs(Bastnode_t& n) const {
  if (!is_select_star_statement(n)) return n.args[0].args[0].nargs;
  const Bparser_state_t& s = Bchecked_state();
  int count = 0;
  for (int i = 0; i < s.from_count; ++i) count += s.from_list[i].sem->rel.attrCnt;
  return count;
}

AdtInfo::AttrType Bquery_stmt_op_t::nth_target_expr_type(Bastnode_t& n, int i) const {
  if (!is_select_star_statement(n)) {
    const Bastnode_t& list = n.args[0].args[0];
    if (i < 0 || i >= list.nargs || list.args[i].sem == nullptr) return AdtInfo::AttrType();
    return list.args[i].sem->type;
  }
  const Bparser_state_t& s = Bchecked_state();
  if (i < 0) return AdtInfo::AttrType();
  for (int k = 0; k < s.from_count; ++k) {
    ExtentRec& rel = s.from_list[k].sem->rel;
    if (i < rel.attrCnt) {
      AttrRec attr;
      if (Acat_t::backend().nth_attribute(rel, i, attr) != 0) return AdtInfo::AttrType();
      return attr.type;
    }
    i -= rel.attrCnt;
  }
  return AdtInfo::AttrType();
}

void Bfrom_list_op_t::typechk(Bastnode_t& n) {
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  // The first element whose range variable an earlier one has, in time
  // linear in the list, however long the statement makes it.
  std::unordered_set<std::string_view> seen;
  for (int j = 0; j < n.nargs; ++j)
    if (!seen.insert(n.args[j].sem->var_name).second) {
      Breport(n.args[j].line, "relation name/var '", n.args[j].sem->var_name,
              "' repeated in from clause");
      return;
    }
  Bparser_state_t& s = Bchecked_state();
  s.from_list = n.args;
  s.from_count = n.nargs;
}

void Brel_var_op_t::typechk(Bastnode_t& n) {
  Bsem_rec_t& sem = Bfresh_sem(n);
  const char* rel = n.args[0].int_text;
  sem.rel = Acat_t::relid(rel);
  if (sem.rel.name[0] == '\0') {
    Breport(n.line, "non existent relation '", rel, "' in from clause");
    return;
  }
  const char* var = n.op == Bastnode_t::rel_name ? rel : n.args[1].int_text;
  std::snprintf(sem.var_name, sizeof sem.var_name, "%s", var);
  if (sem.rel.isView != 0) materialize_view(n);
}

void Brel_var_list_op_t::typechk(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  if (n.nargs == 0) {
    if (s.from_count != 1) {
      Breport(n.line, "Must specify relation in \"for update\" clause ",
              "of a multi-relation query");
      return;
    }
    const char* var = s.from_list[0].sem->var_name;
    Bastnode_t id;
    id.re_init(Bastnode_t::k_ident, Bastnode_t::identifier, 0, nullptr, n.line);
    id.set_text(var, var);
    n.re_init(n.type, n.op, 1, &id, n.line);
    return;
  }
  for (int i = 0; i < n.nargs; ++i) {
    const char* name = n.args[i].int_text;
    int count = 0;
    for (int k = 0; k < s.from_count; ++k)
      if (std::strcmp(s.from_list[k].sem->var_name, name) == 0) ++count;
    if (count != 1) {
      Breport(n.args[i].line, "Relation '", name,
              "' in \"for update\" clause not found in from clause");
      return;
    }
  }
}

namespace {

bool is_call(const Bastnode_t& e) {
  return e.op == Bastnode_t::func_call || e.op == Bastnode_t::builtin_func_call ||
         e.op == Bastnode_t::distinct_aggregate;
}

}  // namespace

void Bgroupby_list_op_t::typechk(Bastnode_t& n) {
  Bop_t::typechk(n);
  if (Bcheck_failed()) return;
  Bparser_state_t& s = Bchecked_state();
  if (n.nargs == 0 && s.has_aggregates == 0) return;
  // The select clause of a query is checked before its group-by list.
  ACHECK(s.select_clause_node != nullptr);
  Bastnode_t& clause = *s.select_clause_node;
  if (clause.op == Bastnode_t::select_star) {
    if (n.nargs != 0) Breport(n.line, "Group by clause specified, for a select * statement");
    return;
  }
  if (s.has_aggregates == 0) {
    Breport(n.line, "Group-by without aggregates not currently supported\n",
            "Use select distinct instead");
    return;
  }
  const Bastnode_t& list = clause.args[0];
  for (int i = 0; i < list.nargs; ++i) {
    const Bastnode_t& e = list.args[i];
    if (e.op == Bastnode_t::attref) {
      bool grouped = false;
      for (int g = 0; g < n.nargs && !grouped; ++g) {
        const Bsem_rec_t* a = n.args[g].sem;
        grouped = a->rel.extentId == e.sem->rel.extentId &&
                  a->attr.extentId == e.sem->attr.extentId && a->attr.attrId == e.sem->attr.attrId;
      }
      if (grouped) continue;
      if (n.nargs == 0)
        Breport(e.line, "select clause cannot contain aggregates and non-aggregates");
      else
        Breport(e.line, "select clause attributes not contained in an aggregate\n",
                "must be grouping columns");
      return;
    }
    if (is_call(e) && e.sem != nullptr && e.sem->func_type == PredFuncEntry::_aggregate) continue;
    Breport(e.line, "Elements in select clause must be aggregates or\n",
            "attributes from the group by clause");
    return;
  }
}

void Borderby_list_op_t::typechk(Bastnode_t& n) {
  Bparser_state_t& s = Bchecked_state();
  if (n.nargs == 0) return;
  // The select clause of a query is checked before its order-by list.
  ACHECK(s.select_clause_node != nullptr);
  Bastnode_t& clause = *s.select_clause_node;
  const auto* op = dynamic_cast<const Bselect_clause_op_t*>(clause.op);
  // The select clause was checked before the order-by list.
  ACHECK(op != nullptr);
  for (int i = 0; i < n.nargs; ++i) {
    const char* name = n.args[i].args[0].int_text;
    AdtInfo::AttrType type;
    const int found = op->contains_column(clause, name, type);
    if (found == 0) {
      Breport(n.line, "Column ", name, " not found in select clause");
      return;
    }
    if (found > 1) {
      Breport(n.line, "Ambiguous column '", name, "' in order by clause");
      return;
    }
    if (!tarvAdtInfo.isSortable(type)) {
      Breport(n.line, "Column '", name, "' is not of a sortable type");
      return;
    }
  }
}
