// Acat_t: the one door through which the SQL layer's checks, the plan writer
// and the optimizer reach the catalog, the type registry and the session's
// rights: relations and attributes by name with their statistics, the
// cluster's disks, data servers and memory, type names and values, users,
// grants and rights, and the session's transaction.
//
// Acat_t has no fields: every operation is a class-level one acting for the
// session the running thread serves, through the installed backend
// (acat_backend.h). The query driver still makes one per statement and
// publishes it in the session's query globals (Aglob_vars_t::cat).
//
// Invariants:
//   1. A lookup that finds nothing returns a record whose name is empty; no
//      other field of such a record is meaningful.
//   2. relid and attrid leave the thread's error state as they found it: a
//      miss records nothing, and an error the statement recorded before
//      stays (the first error of a statement is the one reported).
//   3. A password reaches the account store alone: it is never written into
//      a plan, a log or an error text.
#pragma once

#include <cstddef>
#include <istream>

#include "acat_backend.h"
#include "adt_info.h"
#include "attr_rec.h"
#include "extent_rec.h"
#include "func_id.h"
#include "records/catalog_enums.h"

class FnEntry;
class StringArray;
class baseAdt;

// The object-id pseudo-attribute every relation has without storing it: the
// catalog's one record of it (name "__oid", type TVOID of 20 bytes, offset
// -2, no index).
AttrRec Acreate_dummy_oid_attrid();

class Acat_t {
 public:
  // The longest name a name list slot holds, without its NUL.
  static constexpr int name_size = 80;
  using Name = char[name_size];

  // The backend every operation uses from now on (not owned); null
  // restores the server's own.
  static void set_backend(AcatBackend* backend);
  static AcatBackend& backend();

  // --- relations, attributes and statistics
  // Whether the session has a database open.
  static bool catalog_open() { return backend().catalog_open(); }
  // The relation's record with its object count per data disk of the
  // cluster (rounded up; a count of 0 or less as stored), or the empty
  // record.
  static ExtentRec relid(const char* rel);
  // The attribute of the relation rel names, the object-id pseudo-attribute
  // for a name beginning "__oid" (whatever the relation), or the empty
  // record.
  static AttrRec attrid(const ExtentRec& rel, const char* attr);
  // The relation's partitioning; on a failure the default record (SELF, no
  // attribute, no partitions, a map of 64 nodes) with the error recorded.
  static PartRec partition_info(const ExtentRec& rel);
  // The first attribute that carries a clustered index, or the empty record.
  // A position whose lookup fails counts as one without an index, its error
  // left recorded.
  static AttrRec clust_idx_attr(const ExtentRec& rel);
  // The distinct keys of the attribute's index per data server; -1 without
  // an index.
  static int uniq_keys(const AttrRec& attr);
  // A minimum or maximum of the attribute's index as a number, read by the
  // attribute's type (0 for a type without a numeric reading).
  static double get_mmval(MinMaxVal value, const AttrRec& attr);
  // 0 when the registry resolves the call (entry then holds the
  // resolution), -1 otherwise with the registry's error left recorded.
  static int check_func_call(FnEntry& entry);
  // The names of the stores that keep a large attribute's values, as a name
  // list (pack_names) in out, 160 bytes: 0, or the catalog's error when the
  // attribute has no first store, out then untouched.
  static constexpr int kStoreListSize = 160;
  static int get_attr_store(const char* rel, const char* attr, char* out);
  // The name list text: a blank, the count, a blank, each name followed by
  // a blank, and the NUL, in out of capacity bytes. 0, or 22
  // (tarvINTERNAL_OVERFLOW, recorded) when the text does not fit, out then
  // the empty text.
  static int pack_names(const Name* names, int count, char* out, int capacity);
  // Reads a name list from at most length bytes of text into the N slots of
  // names. 0, or 23 (tarvCORRUPT_ASCII_PLAN, recorded) with count 0 for a
  // text that is no list, lists more names than N or a name of 80
  // characters or more.
  template <std::size_t N>
  static int unpack_names(Name (&names)[N], int& count, const char* text, int length) {
    return unpack_names(names, static_cast<int>(N), count, text, length);
  }
  static int unpack_names(Name* names, int slots, int& count, const char* text, int length);
  // Whether the relation is one of the catalog's own (its system flag).
  static int is_catalog_relation(const char* rel, bool& answer);
  // The cluster's data servers, and the usable memory of the last of them
  // in 8 KB pages, as the cost model takes them; both at least 1.
  static int num_nodes();
  static unsigned local_mem();
  static bool is_partitionable(const AdtInfo::AttrType& t);
  static bool is_large(const AdtInfo::AttrType& t);
  static bool is_indexable(const AdtInfo::AttrType& t);

  // --- type names, values and functions
  // A type from one SQL type word ("INTEGER", "BOOLEAN", "CHAR",
  // "CHARACTER", "VARCHAR", "POLYGON", "NUMERIC", "BYTEINT") or from a type
  // in text form; _dummyAdt for anything else, and for every code that
  // names no type a value can be made of (the aggregate and invalid codes, a
  // type not built).
  static AdtInfo::AttrType str_to_attr_type(const char* word);
  // From the words of a type name: one word as above; DOUBLE PRECISION;
  // CHAR or CHARACTER with a length, and with VARYING and a length (the
  // length checked to be non-zero and dropped); else _dummyAdt.
  static AdtInfo::AttrType str_to_attr_type(const char* const* words, int count);
  // One white-space-delimited word read from in (at most 1023 characters: a
  // longer word is read whole and gives _dummyAdt).
  static AdtInfo::AttrType str_to_attr_type(std::istream& in);
  // The base type with the parameters or dimensions applied; _dummyAdt with
  // the registry's error recorded when the registry refuses them, or a
  // value of the type refuses the parameters.
  static AdtInfo::AttrType construct_type(const AdtInfo::AttrType& base,
                                          AdtInfo::TypeConstructor kind, const char* const* words,
                                          int count);
  // A new empty value of the type, the caller's. Null, with the error
  // recorded, for a code no value is made of; a value whose parameters
  // failed is still returned, their error recorded.
  static baseAdt* adt_instance(const AdtInfo::AttrType& t);
  // Runs function id on self (null for a plain function) and the argc
  // values of args into result: 0, or -1 with the registry's error left
  // recorded. A null self or argument gives a null result and 0.
  static int func_exec(AdtInfo::FuncId id, baseAdt* self, baseAdt* result, int argc,
                       baseAdt** args);
  // A scalar value as a number: every integer type, REAL, DECIMAL, DATE
  // (its day number), TIMESTAMP and TIME (their stored numbers); 0 for any
  // other type.
  static double get_numeric_val(const baseAdt& value);

  // --- users, privileges and the session's transaction
  // With case_kept the password's letter case counts at its logins.
  static int create_user(const char* user, const char* password, bool case_kept = false);
  static int alter_user(const char* user, const char* password, bool case_kept = false);
  static int drop_user(const char* user);
  static int grant_privilege(const char* grantee, const char* table, const char* privilege,
                             bool grant_option);
  // Removes the grants the session user made on table of one of the
  // privileges (their names) to one of the grantees, by plans that delete
  // the rows; names matching no row are no error.
  static int revoke_privilege(const StringArray& grantees, const char* table,
                              const StringArray& privileges);
  // The rights checks: answer says whether the session user has the right.
  static int current_user_has_privilege(const char* table, ePrivilegeType p, bool& answer);
  static int current_user_can_grant_privilege(const char* table, ePrivilegeType p, bool& answer);
  static int current_user_can_create_db(bool& answer);
  static int current_user_can_drop_db(const char* db, bool& answer);
  static int current_user_can_create_table(bool& answer);
  static int current_user_can_drop_table(const char* table, bool& answer);
  static int current_user_can_create_index(const char* name, bool& answer);
  static int current_user_can_drop_index(const char* index, bool& answer);
  static int current_user_can_create_user(bool& answer);
  static int current_user_can_alter_user(const char* user, bool& answer);
  // The same answer for every name: only the session user counts.
  static int current_user_can_drop_user(const char* user, bool& answer);
  static int begin_trans();
  // Both do nothing and succeed without an open transaction. durable false
  // for work that need not outlive a crash (the backend's commit).
  static int end_trans(bool durable = true);
  static int abort_trans();

  // --- data definition as one-node plans. Each writes one plan node
  // (names as single plan tokens: non-empty, at most 79 characters, no
  // white space, no leading quote; otherwise 23, tarvCORRUPT_ASCII_PLAN,
  // recorded, and nothing runs) and runs it through the backend's simple
  // plan runner: 0, or the runner's code with a trace.
  static constexpr int kPlanNameMax = name_size - 1;
  // Whether name can stand in a plan as one token.
  static bool is_plan_token(const char* name);
  static int create_db(const char* name);
  static int open_db(const char* name);
  static int close_db(const char* name);
  static int drop_db(const char* name);
  static int drop_idx(const char* index);
  static int drop_rel(const char* rel);
  // The plan of drop_rel: a view is dropped as a relation.
  static int drop_view(const char* view);
  static int runstats_rel(const char* rel);
  static int set_load_dir(const char* dir);
  static int put_rel_on_device(const char* rel, const char* device);
  static int partition_rel(const char* rel, const char* attr);
  static int partition_rel(const char* rel, const char* attr, const char* policy);
  static int create_physical_device(int number, const char* name, const char* file, int node,
                                    int size, const char* type);
  static int create_virtual_device(const char* name, int count, const char* const* devices,
                                   const char* strategy);
  // device null: none ("NULL" in the plan).
  static int create_perm_store(const char* rel, const char* store, const char* device);
  static int associate_store_with_attr(const char* rel, const char* attr, const char* store);
  static int create_idx(const char* index, const char* rel, const char* attr, int clustered,
                        IndexRec::IdxType kind);
  // The relation, then for each large attribute its two stores and their
  // associations (store 1 on the device the placement list names for the
  // attribute, the first pairing counting). A store that cannot be made
  // or associated leaves its error recorded and the call still succeeds;
  // 22 (recorded) when a store name would not fit 80 characters, after the
  // relation was made.
  static int create_rel(const char* rel, int count, const AttrDesc* attrs, bool temporary,
                        const char* device, int largeCount, const char* const* largeAttrs,
                        const char* const* largeDevices);

  // Views and the temporary relations of nested statements, through the
  // backend (its errors recorded).
  static int create_view(const char* view, int count, const AttrDesc* attrs, const char* source);
  static int is_view(const char* rel, bool& answer);
  static int view_source(const char* view, std::string& source);
  static int temporary_name(char* buffer, int length);
  // rel made with the attributes of like, temporary when asked, as
  // create_rel makes it: on the data disks as they are now, a
  // store on each, whatever device like's row names.
  static int create_rel_as(const char* rel, const char* like, bool temporary);
  // The first tuple of relation through the plan runner (fetchFirstTuple).
  static int fetch_first_tuple(const char* relation, Tuple& first, int& count);
  // rel carries the catalog's mark of temporary relation names.
  static bool is_temporary_name(const char* rel);

  // LOAD TABLE: the load plan (the files read into rel in the order
  // given), then, with the figures the catalog reports after it, the
  // in-place sort on the clustered index's attribute when there is one and
  // the build of the relation's indexes when it has any. 0, or the code of
  // the first step that failed, with a trace; the steps after it do not
  // run. A name that is no plan token is 23 before any plan runs.
  static int load_rel(const char* rel, int count, const char* const* files);

  // Runs a whole plan a statement gives, its result relation's name into
  // result (length bytes, empty when none): 0, or the runner's code with a
  // trace.
  static int run_statement_plan(const char* text, char* result, int length);

  // A REVOKE's plan names at most this many grantees and as many
  // privileges: a longer list is carried out by several plans, so that no
  // plan holds a predicate deeper than its reader takes.
  static constexpr int kRevokeBatch = 64;
};
