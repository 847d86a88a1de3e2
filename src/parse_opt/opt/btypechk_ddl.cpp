// The checks of the statements that are not queries: indexes, tables and
// their column types, views, loads, INSERT ... VALUES, partitioning,
// devices, statistics, databases, transactions, users, privileges and
// plans. They look names up and ask rights; they change nothing but the
// semantic records of a CREATE TABLE's type names and of an insert's
// target, and an insert's values, made into its attributes' types.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base_adt.h"
#include "client_desc.h"
#include "data_source.h"
#include "opt/acat.h"
#include "opt/bop.h"
#include "opt/bsem_rec.h"
#include "opt/btypechk.h"
#include "opt/parser_commands.h"

namespace {

using B = Bastnode_t;

// Decides whether a parsed statement may run, reading each node's arguments by position and
// reporting the first problem through Breport. The helpers that return false have already
// reported, so a caller just returns; lookup() returns a record instead, and its callers ask
// Bcheck_failed(). A typical check goes from the open catalog to the names, the relation, the
// shape and types, and asks the user's right last. Expressions resolve against the range in
// Bchecked_state(), so a target is registered there before any expression is checked. The semantic
// records left on targets and columns carry the results onward.
const char* text(const Bastnode_t& n) { return n.int_text != nullptr ? n.int_text : ""; }

// The name a file-name node carries (a plain identifier in upper case, a
// string as written).
const char* file_name(const Bastnode_t& n) { return n.nargs > 0 ? text(n.args[0]) : text(n); }

bool catalog_test(const Bastnode_t& n) {
  if (Acat_t::catalog_open()) return true;
  Breport(n.line, "No catalog is open");
  return false;
}

// Every name a statement hands to a plan is one plan token: the readers
// keep names in 80-character buffers and end a name at white space, so a
// longer name or one with a blank would be read as another name.
bool plan_name(const Bastnode_t& at, const char* what, const char* name) {
  const size_t len = std::strlen(name);
  if (len > static_cast<size_t>(Acat_t::kPlanNameMax)) {
    // Just the first 40 characters are quoted, which keeps the message short however long the name
    // is.
    Breport(at.line, "The ", what, " name ", std::string_view(name).substr(0, 40),
            "... is longer than ", Acat_t::kPlanNameMax, " characters");
    return false;
  }
  if (!Acat_t::is_plan_token(name)) {
    Breport(at.line, "The ", what, " name '", name,
            "' holds white space or begins with a quote, which a plan cannot carry");
    return false;
  }
  return true;
}

// A relation's name also keys its attributes' stores ("<relation>%<attr>"
// and "<attr>%<relation>.<i>"), which split at the first "%".
bool relation_name(const Bastnode_t& at, const char* name) {
  // The length and white space rules come first, so a name that breaks several rules gets one
  // message.
  if (!plan_name(at, "relation", name)) return false;
  if (std::strchr(name, '%') != nullptr) {
    Breport(at.line, "The relation name '", name, "' may not hold '%'");
    return false;
  }
  return true;
}

// A column of a list: its name node under it.
const char* column_name(const Bastnode_t& col) { return col.nargs > 0 ? text(col.args[0]) : text(col); }

// The record comes back even when nothing was found, with an empty name, so a caller must ask
// Bcheck_failed() before it uses any field.
ExtentRec lookup(const Bastnode_t& rel) {
  ExtentRec r = Acat_t::relid(text(rel));
  if (r.name[0] == '\0') Breport(rel.line, "relation '", text(rel), "' not found");
  return r;
}

// A rights question: a failing call and a false answer each end the check
// with their message at line.
template <class Ask, class Fail, class No>
bool allowed(int line, Ask ask, Fail failure, No refusal) {
  // Starts as false, so a question that succeeds without setting it counts as a refusal.
  bool has = false;
  if (ask(has) != 0) {
    failure(line);
    return false;
  }
  if (!has) {
    refusal(line);
    return false;
  }
  return true;
}

// Both message texts open a quote before the relation's name; the default tail closes it.
bool privilege(const Bastnode_t& stmt, const char* rel, ePrivilegeType p, const char* failure,
               const char* refusal, const char* tail = "'") {
  return allowed(
      stmt.line, [&](bool& has) { return Acat_t::current_user_has_privilege(rel, p, has); },
      [&](int line) { Breport(line, failure, rel, tail); },
      [&](int line) { Breport(line, refusal, rel, tail); });
}

// The catalog's relations change only through the catalog's own paths (the
// statements that own their rows and the plans it writes itself): rows a
// statement put there or took away would bypass its caches and its checks.
bool user_relation(const Bastnode_t& stmt, const char* rel, const char* what) {
  // Asked apart from the privilege, and before it, so even a user who holds the right on a catalog
  // relation is turned away. A question that fails refuses the statement too.
  bool system = false;
  if (Acat_t::is_catalog_relation(rel, system) != 0) {
    Breport(stmt.line, "Security check failure on ", what, " relation '", rel, "'");
    return false;
  }
  if (system) {
    Breport(stmt.line, "No ", what, " the catalog relation '", rel,
            "': its rows change only through the catalog");
    return false;
  }
  return true;
}

// Plans, devices and the load directory reach the server's files and
// disks: they are the administrator's alone.
bool administrator(const Bastnode_t& stmt, const char* what) {
  ClientDesc* d = Bsession_desc();
  // A missing session descriptor counts as no administrator.
  if (d != nullptr && std::strcmp(d->GetAuthId(), "_SYSTEM") == 0) return true;
  Breport(stmt.line, "No permission to ", what, ": it is the administrator's only");
  return false;
}

// Stops at the first argument that fails, so later ones may remain unchecked; callers test
// Bcheck_failed() before reading values.
void check_args(Bastnode_t& n) {
  for (int i = 0; i < n.nargs && !Bcheck_failed(); ++i) n.args[i].op->typechk(n.args[i]);
}

// An integer literal's value once checked; false with the error reported
// when it lies outside [low, high].
bool integer_in(const Bastnode_t& n, const char* what, double low, double high, int& out) {
  const double v = n.value != nullptr ? Acat_t::get_numeric_val(*n.value) : 0;
  // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
  // With a high of 2147483647, 2147483648 is turned away here and never reaches the cast to int,
  // where it would not fit.
  if (!(v >= low && v <= high)) {
    Breport(n.line, "The ", what, " ", text(n), " lies outside ", static_cast<long long>(low),
            " to ", static_cast<long long>(high));
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// Walks the nested lists depth first, from left to right, and appends to names without clearing
// it. The order matters: CREATE TABLE reads even positions as attributes and odd ones as devices.
// The pointers lead into the nodes' texts, so the tree must outlive the vector.
void Bplacement_names(const Bastnode_t& list, std::vector<const char*>& names) {
  // The parser keeps the nesting within its depth cap.
  for (int i = 0; i < list.nargs; ++i) {
    const Bastnode_t& a = list.args[i];
    if (a.op == B::parameter_list)
      Bplacement_names(a, names);
    else
      names.push_back(text(a));
  }
}

// ---------------------------------------------------------------- relations

void Bload_table_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  const Bastnode_t& files = n.args[1];
  // The files are tested by name only; whether they exist is not asked here.
  for (int i = 0; i < files.nargs; ++i)
    if (!plan_name(files.args[i], "file", file_name(files.args[i]))) return;
  if (!user_relation(n, r.name, "LOAD into")) return;
  privilege(n, r.name, ePrivilegeType::INSERT, "Security check failure on INSERT into relation '",
            "No permission to INSERT into relation '");
}

void Binsert_values_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& rel = n.args[0];
  // The record is attached at once but gets the relation only after the lookup and the catalog
  // test succeed. The insert's execution reads the target from this record.
  Bsem_rec_t& target = Bfresh_sem(rel);
  ExtentRec r = lookup(rel);
  if (Bcheck_failed()) return;
  if (!user_relation(n, r.name, "INSERT into")) return;
  target.rel = r;
  if (n.args[1].nargs > 0) {
    Breport(n.args[1].line, "col list not allowed (yet)");
    return;
  }
  Bparser_state_t& s = Bchecked_state();
  s.from_list = &rel;
  s.from_count = 1;
  Bastnode_t& values = n.args[2];
  // The counts must match exactly, since value i goes to attribute i and the execution refuses
  // unequal counts. Three values for a relation of two attributes stop here, one value at the next
  // test.
  if (values.nargs > r.attrCnt) {
    Breport(values.line, "too many values in value list");
    return;
  }
  if (values.nargs < r.attrCnt) {
    Breport(values.line, "not enough values in value list");
    return;
  }
  for (int i = 0; i < r.attrCnt; ++i) {
    AttrRec a;
    if (Acat_t::backend().nth_attribute(r, i, a) != 0) {
      // Attributes are numbered from 0 in the calls and from 1 in the message.
      Breport(values.line, "attribute ", i + 1, " of relation '", r.name, "' cannot be read");
      return;
    }
    Bastnode_t& v = values.args[i];
    if (v.op == B::null_expr) {
      // A null of the attribute's own type; NOT NULL is the insert's to
      // enforce, not the check's.
      baseAdt* value = Acat_t::adt_instance(a.type);
      if (value == nullptr) {
        Breport(v.line, "no value of the type of attribute ", a.name, " can be made");
        return;
      }
      value->setNullFlag(true);
      // The node gives up what it held and takes over the null value, so nothing here frees it.
      v.rewrite_as_literal(value, a.type);
      continue;
    }
    v.op->typechk(v);
    if (Bcheck_failed()) return;
    // Makes the value into the attribute's type; anything but 1 ends the check, and no message is
    // added here.
    if (resolveTypes(a.type, v) != 1) return;
  }
  privilege(n, r.name, ePrivilegeType::INSERT, "Security check failure on INSERT into relation '",
            "No permission to INSERT into relation '");
}

namespace {

// The statement's range is its target relation alone: the names of its
// expressions resolve against it as against a FROM list of one.
Bsem_rec_t& register_target(Bastnode_t& rel, const ExtentRec& r) {
  // Call this before any expression of the statement is checked. The range points at the node
  // itself, so rel must stay in place while the check runs.
  Bsem_rec_t& target = Bfresh_sem(rel);
  target.rel = r;
  std::snprintf(target.var_name, sizeof target.var_name, "%s", r.name);
  Bparser_state_t& s = Bchecked_state();
  s.from_list = &rel;
  s.from_count = 1;
  return target;
}

}  // namespace

void Bdelete_stmt_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  // The test uses the name from the catalog's record, not the text of the statement.
  if (!user_relation(n, r.name, "DELETE from")) return;
  register_target(n.args[0], r);
  Bastnode_t& where = where_clause(n);
  where.op->typechk(where);
  if (Bcheck_failed()) return;
  privilege(n, r.name, ePrivilegeType::_DELETE, "Security check failure on DELETE from relation '",
            "No permission to DELETE from relation '");
}

void Bupdate_stmt_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  if (!user_relation(n, r.name, "UPDATE of")) return;
  register_target(n.args[0], r);
  Bastnode_t& list = n.args[1];
  // Points at the list inside the tree, so the rewriting of single assignments below shows through
  // it.
  Bchecked_state().update_assignments = &list;
  for (int i = 0; i < list.nargs; ++i) {
    Bastnode_t& a = list.args[i];
    Bastnode_t& col = a.args[0];
    // A column given by number is refused by its own operator.
    col.op->typechk(col);
    if (Bcheck_failed()) return;
    const char* name = col.nargs > 0 ? text(col.args[0]) : "";
    // The column's check is finished by now, so its record can be replaced with one that names the
    // target's attribute and its type.
    Bsem_rec_t& c = Bfresh_sem(col);
    c.attr = Acat_t::attrid(r, name);
    // No value is made into the invalid type of a column that is not there.
    if (c.attr.name[0] == '\0' || std::strncmp(name, "__oid", 5) == 0) {
      // The prefix test compares five characters, so any name beginning with __oid is reported as
      // missing even if the lookup finds it.
      Breport(col.line, "attribute '", name, "' not found in relation '", r.name, "'");
      return;
    }
    c.type = c.attr.type;
    if (a.op == B::attr_null) {
      // SET v = NULL: the assignment of a null of the column's type, so
      // the update sets the column's null bit.
      baseAdt* value = Acat_t::adt_instance(c.type);
      if (value == nullptr) {
        Breport(a.line, "no value of the type of attribute ", name, " can be made");
        return;
      }
      value->setNullFlag(true);
      Bastnode_t null;
      null.line = a.line;
      null.rewrite_as_literal(value, c.type);
      // Both nodes are copied before the old array is freed, because col refers into that array.
      // The copies are shallow, so what they own passes to the new assignment and must not be
      // released here.
      const Bastnode_t two[2] = {col, null};
      delete[] a.args;
      a.re_init(a.type, B::attr_assign, 2, two, a.line);
      continue;
    }
    Bastnode_t& value = a.args[1];
    value.op->typechk(value);
    if (Bcheck_failed()) return;
    // The value is converted to the column's type, not the column to the value's.
    if (resolveTypes(c.type, value) != 1) return;
  }
  Bastnode_t& where = where_clause(n);
  where.op->typechk(where);
  if (Bcheck_failed()) return;
  privilege(n, r.name, ePrivilegeType::UPDATE, "Security check failure on UPDATE the relation '",
            "No permission to UPDATE the relation '");
}

void Binsert_query_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  if (!user_relation(n, r.name, "INSERT into")) return;
  Bastnode_t& query = query_node(n);
  query.op->typechk(query);
  if (Bcheck_failed()) return;
  // Runs after the query's own check, because it reads the range that check leaves and converts
  // expressions already typed.
  match_attr_types(n);
  if (Bcheck_failed()) return;
  if (!privilege(n, r.name, ePrivilegeType::INSERT,
                 "Security check failure on INSERT into relation '",
                 "No permission to INSERT into relation '"))
    return;
  // A statement never reads the relation it inserts into.
  const Bparser_state_t& s = Bchecked_state();
  // Compares the catalog's names rather than the names the query gives its ranges, so reading the
  // target under another name is caught too. Entries without a record are skipped.
  for (int i = 0; i < s.from_count; ++i) {
    const Bsem_rec_t* f = s.from_list[i].sem;
    if (f != nullptr && std::strcmp(f->rel.name, r.name) == 0) {
      Breport(n.line, "'", r.name, "'", " appears in source as well as destination");
      return;
    }
  }
}

void Bcreate_table_as_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& rel = n.args[0];
  const Bastnode_t& columns = n.args[1];
  if (columns.nargs == 0) {
    Breport(n.line, "CREATE TABLE AS must have a column list");
    return;
  }
  // This name is to be created, so the stricter rule with '%' applies.
  if (!relation_name(rel, text(rel))) return;
  for (int i = 0; i < columns.nargs; ++i)
    if (!plan_name(columns.args[i], "attribute", column_name(columns.args[i]))) return;
  // relid() also finds views, as DROP VIEW shows, so a new table cannot take the name of an
  // existing view.
  if (Acat_t::relid(text(rel)).name[0] != '\0') {
    Breport(rel.line, "relation '", text(rel), "' already exists");
    return;
  }
  Bastnode_t& query = query_node(n);
  query.op->typechk(query);
  if (Bcheck_failed()) return;
  auto* q = dynamic_cast<Bquery_stmt_op_t*>(query.op);
  // A source that is no query statement counts as having no expressions, so the column list is
  // then reported as too long.
  const int exprs = q != nullptr ? q->num_target_exprs(query) : 0;
  if (columns.nargs < exprs) {
    Breport(rel.line, "Too few columns in column list");
    return;
  }
  if (columns.nargs > exprs) {
    Breport(rel.line, "Too many columns in column list");
    return;
  }
  allowed(
      n.line, [](bool& has) { return Acat_t::current_user_can_create_table(has); },
      [&](int line) { Breport(line, "Security check failure on creating table ", text(rel)); },
      [&](int line) { Breport(line, "No permission to create table ", text(rel)); });
}

// Pairs the query's columns with the target's attributes by position. A star whose columns already
// have the right base types stays a star; otherwise the expressions are converted one by one. The
// target must have been looked up before, as this lookup is not tested.
void Binsert_query_op_t::match_attr_types(Bastnode_t& n) {
  const ExtentRec target = Acat_t::relid(text(n.args[0]));
  const int count = target.attrCnt;
  Bastnode_t& query = query_node(n);
  auto* q = dynamic_cast<Bquery_stmt_op_t*>(query.op);
  if (q == nullptr) {
    Breport(n.line, "The source of an insert is no query");
    return;
  }
  // An insert stores rows without an order, so an ORDER BY is refused rather than ignored.
  if (q->has_orderby_clause(query)) {
    Breport(n.line, "Cannot have an orderby clause for an \"insert into\" query");
    return;
  }
  Bastnode_t& select = query.args[0];
  ExtentRec into = target;
  if (q->is_select_star_statement(query)) {
    const Bparser_state_t& s = Bchecked_state();
    // k counts target attributes across all the source relations. With sources of 2 and 3
    // attributes, the first attribute of the second source is compared with target attribute 2,
    // counted from 0.
    int k = 0;
    for (int i = 0; i < s.from_count; ++i) {
      ExtentRec from = s.from_list[i].sem->rel;
      for (int j = 0; j < from.attrCnt; ++j, ++k) {
        // Tested before the read, so that nth_attribute is not asked for a position past the
        // target's last attribute.
        if (k >= count) {
          Breport(n.line, "not enough attrs in target relation");
          return;
        }
        AttrRec a, t;
        if (Acat_t::backend().nth_attribute(from, j, a) != 0 ||
            Acat_t::backend().nth_attribute(into, k, t) != 0) {
          Breport(n.line, "the attributes of the insert's relations cannot be read");
          return;
        }
        if (a.type.baseType() != t.type.baseType()) {
          // A column to convert: the star becomes its list, checked again.
          auto* star = dynamic_cast<Bselect_star_op_t*>(select.op);
          if (star == nullptr) {
            Breport(n.line, "The select list of an insert cannot be expanded");
            return;
          }
          star->expandProjList(select);
          if (Bcheck_failed()) return;
          // Starts over on the expanded list, so that the loop over single expressions can convert
          // the differing column. The return after it matters: the outer loops still work on the
          // star's view of the query.
          match_attr_types(n);
          return;
        }
      }
    }
    // Every source column found a partner, but attributes of the target are left over.
    if (k < count) Breport(n.line, "too many attrs in target relation");
    return;
  }
  const int exprs = q->num_target_exprs(query);
  // From here on the select list is explicit, and its length must equal the number of target
  // attributes before positions are paired.
  if (count < exprs) {
    Breport(select.line, "too many exprs in expr list");
    return;
  }
  if (count > exprs) {
    Breport(select.line, "not enough exprs in expr list");
    return;
  }
  for (int i = 0; i < count; ++i) {
    AttrRec t;
    if (Acat_t::backend().nth_attribute(into, i, t) != 0) {
      Breport(n.line, "the attributes of relation '", target.name, "' cannot be read");
      return;
    }
    if (resolveTypes(t.type, q->nth_target_expr(query, i)) != 1) return;
  }
}

namespace {

// Serves partitioning with and without a policy; a third argument is there only when a policy is
// named. The name rules come before the lookup, since these names go into a plan.
void check_partition(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& attr = n.args[1];
  if (!plan_name(attr, "attribute", text(attr))) return;
  if (n.nargs > 2 && !plan_name(n.args[2], "policy", text(n.args[2]))) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  const AttrRec a = Acat_t::attrid(r, text(attr));
  if (a.name[0] == '\0') {
    Breport(attr.line, "attribute '", text(attr), "' not found in relation '", r.name, "'");
    return;
  }
  // The attribute exists at this point, so this message is about its type alone.
  if (!Acat_t::is_partitionable(a.type)) {
    Breport(attr.line, "attribute '", text(attr), "' is not of a partitionable type");
    return;
  }
  privilege(n, r.name, ePrivilegeType::UPDATE, "Security check failure on PARTITIONING relation '",
            "No permission to PARTITION relation '");
}

}  // namespace

void Bpartition_table_op_t::typechk(Bastnode_t& n) { check_partition(n); }
void Bpartition_table_with_policy_op_t::typechk(Bastnode_t& n) { check_partition(n); }

void Brunstats_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const ExtentRec r = lookup(n.args[0]);
  if (Bcheck_failed()) return;
  // Gathering statistics asks for the UPDATE right on the relation, the same one partitioning asks
  // for.
  privilege(n, r.name, ePrivilegeType::UPDATE, "Security check failure for runstats on relation '",
            "No permission to runstats on relation '");
}

void Bdrop_table_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& rel = n.args[0];
  // Uses the plain plan rule and not relation_name(): the '%' test is applied where a relation is
  // created.
  if (!plan_name(rel, "relation", text(rel))) return;
  const ExtentRec r = lookup(rel);
  if (Bcheck_failed()) return;
  allowed(
      rel.line, [&](bool& has) { return Acat_t::current_user_can_drop_table(r.name, has); },
      [&](int line) { Breport(line, "Security check failure on dropping table ", r.name); },
      [&](int line) { Breport(line, "No permission to drop table ", r.name); });
}

void Bdrop_view_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& view = n.args[0];
  if (!plan_name(view, "view", text(view))) return;
  // Looks the name up directly instead of through lookup(), so that the message speaks of a view
  // and not of a relation.
  const ExtentRec r = Acat_t::relid(text(view));
  if (r.name[0] == '\0') {
    Breport(view.line, "view '", text(view), "' not found");
    return;
  }
  // A table is found by the same lookup, so without this test DROP VIEW could go on to a table.
  if (r.isView == 0) {
    Breport(view.line, "'", text(view), "' is not a view");
    return;
  }
  allowed(
      view.line, [&](bool& has) { return Acat_t::current_user_can_drop_table(r.name, has); },
      [&](int line) { Breport(line, "Security check failure on dropping view ", r.name); },
      [&](int line) { Breport(line, "No permission to drop view ", r.name); });
}

// ---------------------------------------------------------------- indexes

void Bcreate_idx_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& index = n.args[0];
  Bastnode_t& rel = n.args[1];
  Bastnode_t& list = n.args[2];
  if (!plan_name(index, "index", text(index)) || !plan_name(rel, "relation", text(rel))) return;
  const ExtentRec r = lookup(rel);
  if (Bcheck_failed()) return;
  // An empty list is refused here too, which makes the access to the first entry below valid.
  if (list.nargs != 1) {
    Breport(list.line, "index must be on (only) one attribute");
    return;
  }
  // An index attribute holds the column, which holds its name.
  const Bastnode_t& col = list.args[0].args[0];
  // The name sits either in a child of the column node or on the node itself.
  const char* name = col.nargs > 0 ? text(col.args[0]) : text(col);
  if (!plan_name(list, "attribute", name)) return;
  const AttrRec a = Acat_t::attrid(r, name);
  if (a.name[0] == '\0') {
    Breport(list.line, "attribute '", name, "' not found");
    return;
  }
  if (!Acat_t::is_indexable(a.type)) {
    Breport(list.line, "attribute '", name, "' is not of an indexable type");
    return;
  }
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_create_index(r.name, has); },
      [&](int line) {
        Breport(line, "Security check failure on creating index on ", r.name, "(", name, ")");
      },
      [&](int line) {
        Breport(line, "No permission to create index on ", r.name, "(", name, ")");
      });
}

void Bdrop_idx_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  // No relation is named, so there is no lookup here; the rights question gets the index name as
  // written.
  const char* index = text(n.args[0]);
  if (!plan_name(n.args[0], "index", index)) return;
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_drop_index(index, has); },
      [&](int line) { Breport(line, "Security check failure on dropping index ", index); },
      [&](int line) { Breport(line, "No permission to drop index ", index); });
}

// ---------------------------------------------------------------- tables

void Btypename_op_t::typechk(Bastnode_t& n) {
  // The three arguments are the words of the type's name, its parameters and its array dimensions,
  // and t is built up in that order. For a DECIMAL with parameters 10 and 2 and one dimension of
  // 5, the words give the base type, the parameters narrow it, and the array is made of the
  // narrowed type.
  const Bastnode_t& words = n.args[0];
  const Bastnode_t& params = n.args[1];
  const Bastnode_t& dims = n.args[2];
  std::vector<const char*> w;
  for (int i = 0; i < words.nargs; ++i) w.push_back(text(words.args[i]));
  // Kept for the messages, and an empty text when the type has no words.
  const char* first = w.empty() ? "" : w[0];
  AdtInfo::AttrType t = Acat_t::str_to_attr_type(w.data(), static_cast<int>(w.size()));
  if (!t.isValid()) {
    Breport(words.line, "Error in the type specification that starts with '", first, "'");
    return;
  }
  if (params.nargs == 0) {
    // A DECIMAL without parameters has 15 digits and none after the point.
    if (t == AdtInfo::_DecAdt) {
      const char* const fifteen_zero[] = {"15", "0"};
      // The parameters are handed over as text, just like those read from a statement.
      t = Acat_t::construct_type(t, AdtInfo::params, fifteen_zero, 2);
      if (!t.isValid()) {
        Breport(words.line, "Error in the parameters of type '", first, "'");
        return;
      }
    }
  } else {
    std::vector<const char*> p;
    for (int i = 0; i < params.nargs; ++i) p.push_back(text(params.args[i]));
    t = Acat_t::construct_type(t, AdtInfo::params, p.data(), params.nargs);
    if (!t.isValid()) {
      Breport(params.args[0].line, "Error in the parameters of type '", first, "'");
      return;
    }
  }
  if (dims.nargs > 0) {
    std::vector<const char*> d;
    for (int i = 0; i < dims.nargs; ++i) d.push_back(text(dims.args[i]));
    t = Acat_t::construct_type(t, AdtInfo::array, d.data(), dims.nargs);
    if (!t.isValid()) {
      Breport(dims.args[0].line, "Error in the dimensions for array of '", first, "'");
      return;
    }
  }
  // The record is attached only when every step gave a valid type, so a failed check leaves no
  // half-built type on the node.
  Bfresh_sem(n).type = t;
}

void Bcreate_table_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  Bastnode_t& rel = n.args[0];
  Bastnode_t& cols = n.args[1];
  const Bastnode_t& device = n.args[2];
  const Bastnode_t& placements = n.args[3];
  if (!relation_name(rel, text(rel))) return;
  for (int i = 0; i < cols.nargs; ++i)
    if (!plan_name(cols.args[i], "attribute", text(cols.args[i].args[0]))) return;
  if (device.nargs > 0 && !plan_name(device, "device", text(device.args[0]))) return;
  std::vector<const char*> placed;
  // The flat list alternates attribute and device: for a placement of A on D1 and B on D2 it holds
  // A, D1, B, D2, and the parity of the index tells which kind a message names.
  Bplacement_names(placements, placed);
  for (size_t i = 0; i < placed.size(); ++i)
    if (!plan_name(placements, i % 2 == 0 ? "attribute" : "device", placed[i])) return;
  if (Acat_t::relid(text(rel)).name[0] != '\0') {
    Breport(rel.line, "relation '", text(rel), "' already exists");
    return;
  }
  // Checks the column definitions, whose type names receive their records in this step.
  cols.op->typechk(cols);
  if (Bcheck_failed()) return;
  // Names compare as the statement's texts: plain ones in upper case,
  // delimited ones as written.
  for (int i = 0; i < cols.nargs; ++i)
    for (int j = i + 1; j < cols.nargs; ++j)
      if (std::strcmp(text(cols.args[i].args[0]), text(cols.args[j].args[0])) == 0) {
        // Each column is compared with those after it, and the message carries the line of the
        // earlier one. The first repeated pair ends the check.
        Breport(cols.args[i].line, "attribute name ", text(cols.args[i].args[0]),
                " is repeated in table ", text(rel));
        return;
      }
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_create_table(has); },
      [&](int line) { Breport(line, "Security check failure on creating table ", text(rel)); },
      [&](int line) { Breport(line, "No permission to create table ", text(rel)); });
}

void Bcreate_view_op_t::typechk(Bastnode_t& n) {
  Bastnode_t& view = n.args[0];
  const Bastnode_t& cols = n.args[1];
  Bastnode_t& query = n.args[2];
  // The rows of a view come in no order: the statements that read it
  // order them.
  if (query.op == Bastnode_t::query_stmt && query.nargs == 6 && query.args[4].nargs > 0) {
    // A clause without a line of its own is reported at the statement's line.
    Breport(query.args[4].line > 0 ? query.args[4].line : n.line,
            "A view cannot have an ORDER BY clause; order the rows in the query that reads it");
    return;
  }
  // The view keeps the text of its query as written, before the check
  // reads nested views and sub-queries into this statement's temporary
  // relations and literals; the node holds it until the view is made.
  {
    std::ostringstream text;
    query.op->unparse(query, text);
    if (Bcheck_failed()) return;
    // set_text() overwrites both pointers without freeing, so the old texts have to go first.
    Bfree_text(n.ext_text);
    Bfree_text(n.int_text);
    n.ext_text = n.int_text = nullptr;
    // With no internal text given, set_text() copies the external one, so both fields hold the
    // query's text in separate copies.
    n.set_text(text.str().c_str(), nullptr);
  }
  query.op->typechk(query);
  if (Bcheck_failed()) return;
  if (cols.nargs == 0) {
    Breport(n.line, "CREATE VIEW without a column list not currently supported");
    return;
  }
  // The numbers of columns and expressions are compared only after the query's check, when a
  // star's columns can be counted.
  const auto* q = dynamic_cast<const Bquery_stmt_op_t*>(query.op);
  if (q != nullptr && cols.nargs != q->num_target_exprs(query)) {
    Breport(n.line, "Number of columns in view", " does not match number of columns in definition");
    return;
  }
  if (!relation_name(view, text(view))) return;
  // A view is a relation of the database: making one takes the right to
  // make a table.
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_create_table(has); },
      [&](int line) { Breport(line, "Security check failure on creating view ", text(view)); },
      [&](int line) { Breport(line, "No permission to create view ", text(view)); });
}

// ---------------------------------------------------------------- databases

void Bcreate_db_op_t::typechk(Bastnode_t& n) {
  // No open catalog is required, unlike for the statements on tables.
  const char* db = text(n.args[0]);
  if (!plan_name(n.args[0], "database", db)) return;
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_create_db(has); },
      [&](int line) { Breport(line, "Security check failure on creating database"); },
      [&](int line) { Breport(line, "No permission to create database"); });
}

void Bopen_db_op_t::typechk(Bastnode_t& n) {
  // The reverse of the catalog test: opening needs the catalog to be closed, so one database is
  // open at a time.
  if (Acat_t::catalog_open()) {
    Breport(n.line, "A database is already open");
    return;
  }
  plan_name(n.args[0], "database", text(n.args[0]));
}

void Bclose_db_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  // Tests the form of the name only, not whether it is the database that is open.
  plan_name(n.args[0], "database", text(n.args[0]));
}

void Bdrop_db_op_t::typechk(Bastnode_t& n) {
  const char* db = text(n.args[0]);
  if (!plan_name(n.args[0], "database", db)) return;
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_drop_db(db, has); },
      [&](int line) { Breport(line, "Security check failure on dropping database ", db); },
      [&](int line) { Breport(line, "No permission to drop database ", db); });
}

// ---------------------------------------------------------------- transactions

namespace {

// Explicit transactions go through the client protocol's requests.
void refuse_transaction(const Bastnode_t& n) {
  Breport(n.line, "Yo! buddy, who gave you permission to use this statement?!");
}

}  // namespace

// Beginning, ending and aborting fail unconditionally, whatever their arguments.
void Bbegin_trans_op_t::typechk(Bastnode_t& n) { refuse_transaction(n); }
void Bend_trans_op_t::typechk(Bastnode_t& n) { refuse_transaction(n); }
void Babort_trans_op_t::typechk(Bastnode_t& n) { refuse_transaction(n); }

// ---------------------------------------------------------------- users

void Bcreate_user_op_t::typechk(Bastnode_t& n) {
  const char* user = text(n.args[0]);
  if (!allowed(
          n.line, [&](bool& has) { return Acat_t::current_user_can_create_user(has); },
          [&](int line) { Breport(line, "Security check failure on creating user ", user); },
          [&](int line) { Breport(line, "No permission to create user ", user); }))
    return;
  // The comparison is made on an upper-case copy, so public and Public are refused as well, while
  // the message shows the name as typed. The cast to unsigned char is needed because toupper is
  // undefined for negative values.
  std::string upper = user;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "PUBLIC") Breport(n.line, "Invalid user name: ", user);
}

void Balter_user_op_t::typechk(Bastnode_t& n) {
  const char* user = text(n.args[0]);
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_alter_user(user, has); },
      [&](int line) { Breport(line, "Security check failure on alter user ", user); },
      [&](int line) { Breport(line, "No permission to alter user ", user); });
}

void Bdrop_user_op_t::typechk(Bastnode_t& n) {
  const char* user = text(n.args[0]);
  allowed(
      n.line, [&](bool& has) { return Acat_t::current_user_can_drop_user(user, has); },
      [&](int line) { Breport(line, "Security check failure on dropping user ", user); },
      [&](int line) { Breport(line, "No permission to drop user ", user); });
}

// ---------------------------------------------------------------- privileges

namespace {

// Shared by GRANT and REVOKE. It sorts out the forms that are not supported, each at its own line,
// before it looks at the relation.
void check_privileges(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  const Bastnode_t& privileges = n.args[0];
  if (privileges.op == B::all_privileges) {
    Breport(privileges.line, "ALL PRIVILEGES clause not supported yet");
    return;
  }
  // An empty column list passes; just a list with at least one column is refused.
  for (int i = 0; i < privileges.nargs; ++i) {
    const Bastnode_t& action = privileges.args[i];
    if ((action.op == B::privilege_insert || action.op == B::privilege_update ||
         action.op == B::privilege_references) &&
        action.nargs > 0 && action.args[0].nargs > 0) {
      Breport(action.args[0].line, "COLUMN LIST in privileges not supported yet");
      return;
    }
    if (action.op == B::privilege_usage) {
      Breport(action.line, "USAGE privilege not suspported yet");
      return;
    }
  }
  // The record is dropped: the call is made for its message when the relation does not exist.
  lookup(n.args[1]);
}

}  // namespace

void Bgrant_op_t::typechk(Bastnode_t& n) { check_privileges(n); }
void Brevoke_op_t::typechk(Bastnode_t& n) { check_privileges(n); }

// ---------------------------------------------------------------- plans and devices

void Bexec_plan_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n)) return;
  administrator(n, "execute a plan");
}

void Bexec_plan_from_file_op_t::typechk(Bastnode_t& n) {
  if (!catalog_test(n) || !administrator(n, "execute a plan")) return;
  // Plan files are read beneath the server's data root only; a file that
  // is missing, unreadable or outside it gets one message.
  const char* file = file_name(n.args[0]);
  // The descriptor serves only to learn whether the file can be opened for reading, and is closed
  // again without a byte being read.
  const int fd = DataFiles::openBeneath(file, O_RDONLY);
  if (fd < 0) {
    Breport(n.line, "Could not open plan file ", file);
    return;
  }
  ::close(fd);
}

void Bset_load_dir_op_t::typechk(Bastnode_t& n) {
  if (!administrator(n, "set the load directory")) return;
  const char* dir = file_name(n.args[0]);
  // The white space and length rules hold for the directory as for any other name in a plan.
  if (!plan_name(n.args[0], "directory", dir)) return;
  // The directory is a folder inside data_root, where the data sources
  // open every load file.
  if (dir[0] == '/') {
    Breport(n.line, "The load directory ", dir,
            " is an absolute name: it must be a folder inside data_root");
    return;
  }
  for (std::string_view rest = dir; !rest.empty();) {
    const size_t slash = rest.find('/');
    // Whole parts between slashes are compared, so a/../b is refused at its second part while a..b
    // passes. Without a further slash, substr takes the rest of the name.
    if (rest.substr(0, slash) == "..") {
      Breport(n.line, "The load directory ", dir,
              " climbs out with '..': it must be a folder inside data_root");
      return;
    }
    // A trailing slash leaves an empty rest, which ends the loop.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
}

void Bpdev_create_op_t::typechk(Bastnode_t& n) {
  // The arguments are checked first because the range tests below read the values of their
  // literals.
  check_args(n);
  if (Bcheck_failed() || !administrator(n, "create a device")) return;
  // Receives each number in turn and is not read again; the calls are made for their range tests
  // and messages.
  int v = 0;
  // The catalog keeps a device's number, node and size in 32 bits.
  if (!integer_in(n.args[0], "device number", 0, 2147483647.0, v) ||
      !integer_in(n.args[3], "node", 0, 2147483647.0, v) ||
      !integer_in(n.args[4], "device SIZE", 0, 2147483647.0, v))
    return;
  if (!plan_name(n.args[1], "device", text(n.args[1])) ||
      !plan_name(n.args[2], "file", file_name(n.args[2])) ||
      !plan_name(n.args[5], "device type", text(n.args[5])))
    return;
}

void Bvdev_create_op_t::typechk(Bastnode_t& n) {
  check_args(n);
  if (Bcheck_failed() || !administrator(n, "create a device")) return;
  if (!plan_name(n.args[0], "device", text(n.args[0]))) return;
  const Bastnode_t& devices = n.args[1];
  // Every device of the list must be a plan name by itself; whether such a device exists is not
  // asked.
  for (int i = 0; i < devices.nargs; ++i)
    if (!plan_name(devices.args[i], "device", text(devices.args[i]))) return;
  plan_name(n.args[2], "strategy", text(n.args[2]));
}

void Bput_table_op_t::typechk(Bastnode_t& n) {
  check_args(n);
  if (Bcheck_failed() || !administrator(n, "put a table on a device")) return;
  // The relation is tested for its form only, without a lookup.
  if (!plan_name(n.args[0], "relation", text(n.args[0]))) return;
  plan_name(n.args[1], "device", text(n.args[1]));
}
