// The catalog facade's user and privilege statements, the rights checks of
// the statements' checks, and the session's transaction. A REVOKE is carried
// out by a plan that deletes the matching rows of SYS_PRIVILEGES.
#include <algorithm>
#include <sstream>
#include <string>

#include "error.h"
#include "fn_table.h"
#include "sql/catalog/acat.h"
#include "plan_values.h"
#include "records/catalog_records.h"
#include "records/relation_records.h"
#include "save_error.h"
#include "string_adt.h"
#include "string_array.h"

namespace {

constexpr const char* kEmptyHeader = "EMPTY_HEADER";
constexpr const char* kEndOfPlan = "END_OF_PLAN";

const char* column(int c) { return CprivilegesInfo::table().columns[c].name; }

// The registry's "=" over two strings: its registration number and the
// function its first definition runs.
int stringEquality(short& number, AdtInfo::FuncId& id) {
  const AdtInfo::AttrType args[2] = {AdtInfo::AttrType(AdtInfo::_StringAdt),
                                     AdtInfo::AttrType(AdtInfo::_StringAdt)};
  FnEntry call("=", AdtInfo::AttrType(), AdtInfo::funcFunction, false, AdtInfo::AttrType(), 2, args,
               0, nullptr);
  if (tarvAdtInfo.checkFunCall(call) != 0 || call.numDefns() < 1)
    return saveError(tarvADT_ERROR, __FILE_NAME__, __LINE__);
  number = call.funcNum();
  id = call.defn(0).funcId();
  return 0;
}

// Writes one equality term of the delete's predicate: the column of the
// privilege relation ("$1") equals the value, a string literal written by
// the plans' value writer, which escapes quotes, backslashes, unprintable
// bytes and the null word, so that the reader gives the value back exactly
// and no name can end the literal or add to the plan.
class TermWriter {
 public:
  int init() { return stringEquality(_number, _id); }

  int eq(std::ostream& out, int col, const char* value) const {
    out << " = ";
    writePlanNumber(out, _number);
    out << ' ';
    writePlanNumber(out, static_cast<long>(_id));
    out << " BOOL 2 attribute " << column(col) << " relation $1 literal STRING ";
    StringAdt v(value != nullptr ? value : "");
    if (int e = writeValueText(out, v)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }

  // Entries from..to - 1 of list, as one term: n - 1 "or" in prefix form,
  // then the terms from the last entry back to the first, the or-tree
  // ((e[n-1] or e[n-2]) or ...) or e[0].
  int in(std::ostream& out, int col, const StringArray& list, int from, int to) const {
    for (int i = from + 1; i < to; ++i) out << " or";
    for (int i = to - 1; i >= from; --i)
      if (int e = eq(out, col, list[i])) return traceError(e, __FILE__, __LINE__);
    return 0;
  }

 private:
  short _number = 0;
  AdtInfo::FuncId _id = AdtInfo::_bogus;
};

// The plan that deletes the grants grantor made on table of the privileges
// p0..p1 - 1 to the grantees g0..g1 - 1.
int revokePlan(const TermWriter& terms, const std::string& grantor, const char* table,
               const StringArray& grantees, int g0, int g1, const StringArray& privileges, int p0,
               int p1, std::string& text) {
  std::ostringstream plan;
  const char* rel = CprivilegesInfo::relName;
  plan << kEmptyHeader << '\n' << "heapfile " << rel << '\n' << "seq_delete " << rel;
  plan << " and and and";
  if (int e = terms.eq(plan, CprivilegesInfo::e_grantor, grantor.c_str()))
    return traceError(e, __FILE__, __LINE__);
  if (int e = terms.eq(plan, CprivilegesInfo::e_table_name, table))
    return traceError(e, __FILE__, __LINE__);
  if (int e = terms.in(plan, CprivilegesInfo::e_privilege_type, privileges, p0, p1))
    return traceError(e, __FILE__, __LINE__);
  // Grantees are stored under the fold of user names (PUBLIC among them).
  StringArray folded;
  folded.SetSize(g1 - g0);
  for (int i = g0; i < g1; ++i) folded[i - g0] = foldUserName(grantees[i]).c_str();
  if (int e = terms.in(plan, CprivilegesInfo::e_grantee, folded, 0, g1 - g0))
    return traceError(e, __FILE__, __LINE__);
  plan << '\n' << kEndOfPlan << '\n';
  text = plan.str();
  return 0;
}

// A rights check: the backend's answer, false on a failure, which gets the
// facade's trace.
template <class F>
int check(bool& answer, F ask) {
  answer = false;
  if (int e = ask(answer)) {
    answer = false;
    return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int right(AcatBackend::Right r, const char* name, bool& answer) {
  return check(answer, [&](bool& a) { return Acat_t::backend().may(r, name, a); });
}

}  // namespace

// ---------------------------------------------------------------- users

int Acat_t::create_user(const char* user, const char* password, bool case_kept) {
  return backend().create_user(user, password, case_kept);
}

int Acat_t::alter_user(const char* user, const char* password, bool case_kept) {
  return backend().change_password(user, password, case_kept);
}

int Acat_t::drop_user(const char* user) { return backend().drop_user(user); }

// ---------------------------------------------------------------- grants

int Acat_t::grant_privilege(const char* grantee, const char* table, const char* privilege,
                            bool grant_option) {
  return backend().grant(grantee, table, privilege, grant_option);
}

int Acat_t::revoke_privilege(const StringArray& grantees, const char* table,
                             const StringArray& privileges) {
  const int ng = grantees.GetCount();
  const int np = privileges.GetCount();
  if (table == nullptr || ng <= 0 || np <= 0) {
    // The grammar names a grantee and the check a privilege: a list without
    // one is no statement.
    IntError(tarvBAD_PARAMS) << "a revoke names a relation, a grantee and a privilege "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  bool handled = false;
  if (int e = backend().revoke_cached(table, grantees, privileges, handled))
    return traceError(e, __FILE__, __LINE__);
  if (handled) return 0;
  std::string grantor;
  if (int e = backend().grantor(grantor)) return traceError(e, __FILE__, __LINE__);
  TermWriter terms;
  if (int e = terms.init()) return traceError(e, __FILE__, __LINE__);
  for (int g = 0; g < ng; g += kRevokeBatch) {
    for (int p = 0; p < np; p += kRevokeBatch) {
      std::string plan;
      if (int e = revokePlan(terms, grantor, table, grantees, g, std::min(ng, g + kRevokeBatch),
                             privileges, p, std::min(np, p + kRevokeBatch), plan))
        return traceError(e, __FILE__, __LINE__);
      const int rc = backend().run_plan(plan.c_str());
      // Whatever a failed plan deleted before it stopped is gone from the
      // session's view too, until the statement's abort brings it back.
      if (int e = backend().grants_changed(table); e != 0 && rc == 0)
        return traceError(e, __FILE__, __LINE__);
      if (rc != 0) return traceError(rc, __FILE__, __LINE__);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- rights

int Acat_t::current_user_has_privilege(const char* table, ePrivilegeType p, bool& answer) {
  return check(answer, [&](bool& a) { return backend().has_privilege(table, p, a); });
}

int Acat_t::current_user_can_grant_privilege(const char* table, ePrivilegeType p, bool& answer) {
  return check(answer, [&](bool& a) { return backend().can_grant(table, p.GetName(), a); });
}

int Acat_t::current_user_can_create_db(bool& answer) {
  return right(AcatBackend::Right::create_db, nullptr, answer);
}

int Acat_t::current_user_can_drop_db(const char* db, bool& answer) {
  return right(AcatBackend::Right::drop_db, db, answer);
}

int Acat_t::current_user_can_create_table(bool& answer) {
  return right(AcatBackend::Right::create_table, nullptr, answer);
}

int Acat_t::current_user_can_drop_table(const char* table, bool& answer) {
  return right(AcatBackend::Right::drop_table, table, answer);
}

int Acat_t::current_user_can_create_index(const char* name, bool& answer) {
  return right(AcatBackend::Right::create_index, name, answer);
}

int Acat_t::current_user_can_drop_index(const char* index, bool& answer) {
  return right(AcatBackend::Right::drop_index, index, answer);
}

int Acat_t::current_user_can_create_user(bool& answer) {
  return right(AcatBackend::Right::create_user, nullptr, answer);
}

int Acat_t::current_user_can_alter_user(const char* user, bool& answer) {
  return right(AcatBackend::Right::alter_user, user, answer);
}

int Acat_t::current_user_can_drop_user(const char*, bool& answer) {
  return right(AcatBackend::Right::drop_user, nullptr, answer);
}

// ---------------------------------------------------------------- transactions

int Acat_t::begin_trans() {
  if (int e = backend().begin()) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::end_trans(bool durable) {
  if (int e = backend().commit(durable)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::abort_trans() {
  if (int e = backend().abort()) return traceError(e, __FILE__, __LINE__);
  return 0;
}
