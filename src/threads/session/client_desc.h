// ClientDesc: what a coordinator's session keeps for the client it serves,
// beside the base descriptor: the authorization id, the local transaction,
// the client's socket, the query-processing globals, the cached attribute
// schemas, the monitor event of the current query, and the statistics the
// operators of the last plan reported (stats_entry_t), which update_stats
// applies to the catalog.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "adt_info.h"
#include "bpthread.h"
#include "catalog.h"
#include "placement.h"
#include "tarv_rectangle.h"

class MonitorEventQuery;
class sfile_t;
class xct_t;

// Per-session query-processing globals; the pointers are set per query by
// the query driver.
struct Aglob_vars_t {
  void* hashtable = nullptr;
  void* planfrag = nullptr;
  void* search = nullptr;
  void* oopt = nullptr;
  void* opalgo = nullptr;
  void* cat = nullptr;
  void* query = nullptr;
  void* parser_state = nullptr;
  int32_t end_of_replacers = 0;
  int32_t end_of_set = 0;
  int32_t end_of_list = 0;
  int32_t print_plan = 0;
  int32_t dont_execute_queries = 0;
  int32_t unparse_queries = 0;
  int32_t no_secondary_joins = 0;
  int32_t print_stats = 0;
  int32_t relax_security = 0;
  int32_t filename_counter = 0;
  // Diagnostic switches that SETENV sets for the session (the SQL parser's
  // parser_commands.h); besides print_plan (PRINT_ORIGINAL_PLAN),
  // dont_execute_queries and unparse_queries above: the parser's trace
  // level (KEL_YYDEBUG), keeping duplicate predicates (KEEP_DUPLICATE_PREDS)
  // and printing the plan text the plan reader reads (PRINT_PLAN). Readers
  // take a switch that is not 0 before the environment's.
  int32_t kel_yydebug = 0;
  int32_t keep_duplicate_preds = 0;
  int32_t print_ascii_plan = 0;
};

// One cached attribute schema per catalog relation and system view.
class AttrSchemaCache {
 public:
  static constexpr int slots = 41;

  AttrSchemaCache() = default;
  ~AttrSchemaCache() { clear(); }
  AttrSchemaCache(const AttrSchemaCache&) = delete;
  AttrSchemaCache& operator=(const AttrSchemaCache&) = delete;

  // Slot i's schema (an array owned by the cache, from new[]), or null.
  AttrRec* get(int i) const { return i >= 0 && i < slots ? _schemas[i] : nullptr; }
  // The cache takes the array; one there before is freed. False (and
  // schema freed) for a slot outside the cache.
  bool set(int i, AttrRec* schema);
  void clear();

  // The catalog records' expression schemas, one per catalog relation and
  // view, of a layer above this one: each slot holds the schema and the
  // function that frees it, called when the slot is replaced or cleared.
  using Free = void (*)(void* schema);
  void* getExprs(int i) const { return i >= 0 && i < slots ? _exprs[i].schema : nullptr; }
  // The cache takes the schema; one there before is freed. False (and
  // schema freed) for a slot outside the cache.
  bool setExprs(int i, void* schema, Free free);

 private:
  struct Owned {
    void* schema = nullptr;
    Free free = nullptr;
  };
  AttrRec* _schemas[slots] = {};
  Owned _exprs[slots] = {};
};

// What one operator of the last plan reported.
struct stats_entry_t {
  static constexpr int name_size = 80;

  char resultExtentName[name_size] = {};
  tarv_op_t::OpCode opcode = tarv_op_t::NO_OP;
  Statistics updateStats;
  TarvRectangle updateUniverse;
  // One element per indexed attribute, numIndexedAttrs of each.
  uint32_t numIndexedAttrs = 0;
  std::vector<int32_t> indexedAttrs;
  std::vector<AdtInfo::AttrType> indexedAttrType;
  std::vector<TarvRectangle> updateUnivs;
  std::vector<MinMaxVal> updateMins, updateMaxs;
  std::vector<int32_t> updateUnis;

  // False, the name empty, for a null name or one longer than 79
  // characters: a cut name would name another relation.
  bool setName(const char* name);
};

class ClientDesc : public BaseClientDesc {
 public:
  static constexpr int auth_id_size = 80;

  explicit ClientDesc(int sock);
  ~ClientDesc() override;

  const char* GetAuthId() const { return authId; }
  // False, the id unchanged, for a null id or one longer than 79
  // characters: a cut id would name another user.
  bool SetAuthId(const char* id);

  char authId[auth_id_size] = {};
  xct_t* xd = nullptr;  // the session's local transaction, set by the begin wrapper
  int32_t sock;
  sfile_t* shdl = nullptr;  // owned
  Aglob_vars_t* qprocGlobVars;
  AttrSchemaCache schemaCache;
  MonitorEventQuery* qevent = nullptr;  // owned
  uint32_t row_count = 0;
  bool has_result = false;
  std::deque<stats_entry_t*> stats_queue;  // the entries are owned
};
