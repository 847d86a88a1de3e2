// What the SQL layer's catalog facade (acat.h) stands on: one backend with
// the session's catalog lookups, its rights, grants and accounts, the
// cluster's figures, the plan reader and the session's transaction. The
// server's own backend answers for the session the running thread serves;
// the tests of the checker and the optimizer put a fixture in its place.
//
// Every operation that returns an int returns 0 or an internal error number
// that it recorded in the running thread's error manager.
#pragma once

#include <string>

#include "attr_rec.h"
#include "extent_rec.h"
#include "records/catalog_enums.h"

class StringArray;
class Tuple;

class AcatBackend {
 public:
  // The statements whose right depends on the session user alone or on one
  // name (the database, table, index or user the statement names).
  enum class Right {
    create_db,
    drop_db,
    create_table,
    drop_table,
    create_index,
    drop_index,
    create_user,
    alter_user,
    drop_user,
  };

  virtual ~AcatBackend() = default;

  // --- the session's catalog: 13 (tarvDB_NOT_OPEN) when no database is
  // open, the lookup's error for an unknown name.
  // Whether the session has a database open; records nothing.
  virtual bool catalog_open() = 0;
  virtual int extent(const char* rel, ExtentRec& rec) = 0;
  virtual int attribute(const char* rel, const char* attr, AttrRec& rec) = 0;
  // The attribute at position n (from 0, in attribute order).
  virtual int nth_attribute(ExtentRec& rel, int n, AttrRec& rec) = 0;
  virtual int partitioning(const char* rel, PartRec& rec) = 0;
  // The name of the store that keeps key (a large attribute's "<attr>.<i>")
  // of relation rel, with its NUL, into store (size bytes).
  virtual int attribute_store(const char* rel, const char* key, char* store, int size) = 0;
  virtual int is_catalog_relation(const char* rel, bool& answer) = 0;
  // The number of indexes of relation rel.
  virtual int index_count(const char* rel, int& count) = 0;

  // --- the cluster and the session.
  // The data disks of the whole cluster.
  virtual unsigned data_disks() = 0;
  // The data servers of the cluster.
  virtual int data_servers() = 0;
  // The usable memory of data server node in 8 KB pages.
  virtual unsigned local_memory(int node) = 0;
  virtual int verbose_level() = 0;
  // The session user under the fold of user names (as grants store their
  // grantor); 67 (tarvNO_USER) when nobody is logged in.
  virtual int grantor(std::string& user) = 0;

  // --- rights, grants and accounts. A refused right is no error: 0 with
  // the answer false. answer is false on every failure.
  virtual int has_privilege(const char* table, ePrivilegeType p, bool& answer) = 0;
  // Whether the session user may grant privilege (its name) on table.
  virtual int can_grant(const char* table, const char* privilege, bool& answer) = 0;
  // name: the statement's name (ignored by the rights that take none).
  virtual int may(Right r, const char* name, bool& answer) = 0;
  // The session user grants privilege (its name) on table to grantee.
  virtual int grant(const char* grantee, const char* table, const char* privilege,
                    bool grant_option) = 0;
  // For a relation whose grants live in the session's caches alone (a
  // temporary relation of its own): the session user's grants of one of
  // the privileges to one of the grantees go, and handled is set. For any
  // other relation nothing changes and handled is false.
  virtual int revoke_cached(const char* table, const StringArray& grantees,
                            const StringArray& privileges, bool& handled) = 0;
  // Stored grants on table changed past the catalog (a plan deleted them):
  // the session forgets what it read of them and the other sessions learn
  // of it.
  virtual int grants_changed(const char* table) = 0;
  // The password goes to the account store alone; with case_kept its
  // letter case counts at the logins.
  virtual int create_user(const char* user, const char* password, bool case_kept) = 0;
  virtual int change_password(const char* user, const char* password, bool case_kept) = 0;
  virtual int drop_user(const char* user) = 0;

  // --- plans and the session's transaction.
  // Reads and runs a whole plan (a header, its nodes, END_OF_PLAN).
  virtual int run_plan(const char* text) = 0;
  // Reads and runs the one plan node of text (no header, no end mark).
  virtual int run_simple_plan(const char* text) = 0;
  // A whole plan a statement gives (EXECUTE PLAN), its result relation's
  // name into result (length bytes, empty when none).
  virtual int run_statement_plan(const char* text, char* result, int length) = 0;
  // A statement's plan was written and is not run (DONT_EXECUTE): the
  // monitors learn of it all the same. Nothing where nobody watches.
  virtual void plan_written(const char* /*text*/) {}
  virtual int begin() = 0;
  // Both do nothing and succeed without an open transaction. A commit that
  // is not durable need not outlive a crash: no log force.
  virtual int commit(bool durable) = 0;
  virtual int abort() = 0;

  // --- views and the temporary relations of nested statements. A backend
  // without them refuses each with internal error 5, recorded.
  // A view of n columns whose query is source; the catalog's refusals
  // hold (71 in GLOBAL).
  virtual int create_view(const char* view, int n, const AttrDesc* attrs, const char* source);
  // 0 with answer, or the lookup's error: a failed lookup is never "not a
  // view".
  virtual int is_view(const char* rel, bool& answer);
  virtual int view_source(const char* view, std::string& source);
  // A fresh temporary relation name into buffer (length bytes).
  virtual int temporary_name(char* buffer, int length);
};

// The plan reader's runner of whole plans, as the server's backend runs the
// plans the facade writes (a REVOKE's delete).
class AplanRunner {
 public:
  virtual ~AplanRunner() = default;
  // 0, or the internal error number the plan's reading or running recorded.
  virtual int runAsciiPlan(const char* text) = 0;
  // The one plan node of text (no header, no end mark). By default it runs
  // as a whole plan of that node alone, an empty header before it and
  // END_OF_PLAN after it.
  virtual int runSimpleAsciiPlan(const char* text);
  // A whole plan with its result relation's name into result (length
  // bytes). By default the plan runs as runAsciiPlan runs it and the name
  // is left empty.
  virtual int runPlanWithResult(const char* text, char* result, int length);
  // The first tuple of the stored relation into first, with count 0 when
  // it has none, 1 for exactly one, 2 for more. By default refused with
  // internal error 5, recorded.
  virtual int fetchFirstTuple(const char* relation, Tuple& first, int& count);
};

// The runner the server's backend uses (not owned); null restores its own,
// which refuses every plan with internal error 5 (recorded, "not supported
// yet") until the plan reader is part of the server.
void Aset_plan_runner(AplanRunner* runner);
