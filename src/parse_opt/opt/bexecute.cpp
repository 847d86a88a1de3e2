// The execution of the statements whose executors are not part of the
// server yet: each answers internal error 5 with an explanation that names
// the statement, so a client is told plainly that nothing ran, never a
// success that did nothing. A statement's executor replaces its line here.
#include "error.h"
#include "opt/bop.h"
#include "save_error.h"

namespace {

int not_supported_yet(const char* statement, int line) {
  (void)saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, line);
  ExplainError() << statement << " statements are not supported yet";
  return tarvNOT_IMPLEMENTED;
}

}  // namespace

int Boptimizable_stmt_op_t::execute(Bastnode_t& n) {
  const char* what = is_update_stmt(n) ? "UPDATE" : is_delete_stmt(n) ? "DELETE" : "SELECT";
  return not_supported_yet(what, __LINE__);
}

int Binsert_query_op_t::execute(Bastnode_t&) {
  return not_supported_yet(
      this == Bastnode_t::create_table_as ? "CREATE TABLE ... AS" : "INSERT ... SELECT", __LINE__);
}

int Bcreate_idx_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE INDEX", __LINE__); }
int Bdrop_idx_op_t::execute(Bastnode_t&) { return not_supported_yet("DROP INDEX", __LINE__); }
int Bcreate_table_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE TABLE", __LINE__); }
int Bload_table_op_t::execute(Bastnode_t&) { return not_supported_yet("LOAD TABLE", __LINE__); }
int Bset_load_dir_op_t::execute(Bastnode_t&) {
  return not_supported_yet("SET LOAD DIRECTORY", __LINE__);
}
int Bpartition_table_op_t::execute(Bastnode_t&) {
  return not_supported_yet("PARTITION TABLE", __LINE__);
}
int Bpartition_table_with_policy_op_t::execute(Bastnode_t&) {
  return not_supported_yet("PARTITION TABLE", __LINE__);
}
int Bpdev_create_op_t::execute(Bastnode_t&) {
  return not_supported_yet("CREATE PHYSICAL DEVICE", __LINE__);
}
int Bvdev_create_op_t::execute(Bastnode_t&) {
  return not_supported_yet("CREATE VIRTUAL DEVICE", __LINE__);
}
int Bput_table_op_t::execute(Bastnode_t&) { return not_supported_yet("PUT TABLE", __LINE__); }
int Brunstats_op_t::execute(Bastnode_t&) { return not_supported_yet("RUNSTATS", __LINE__); }
int Bdrop_table_op_t::execute(Bastnode_t&) { return not_supported_yet("DROP TABLE", __LINE__); }
int Bdrop_view_op_t::execute(Bastnode_t&) { return not_supported_yet("DROP VIEW", __LINE__); }
int Bcreate_view_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE VIEW", __LINE__); }
int Bcreate_db_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE DB", __LINE__); }
int Bdrop_db_op_t::execute(Bastnode_t&) { return not_supported_yet("DROP DB", __LINE__); }
int Bopen_db_op_t::execute(Bastnode_t&) { return not_supported_yet("OPEN DB", __LINE__); }
int Bclose_db_op_t::execute(Bastnode_t&) { return not_supported_yet("CLOSE DB", __LINE__); }
int Bbegin_trans_op_t::execute(Bastnode_t&) {
  return not_supported_yet("BEGIN TRANSACTION", __LINE__);
}
int Bend_trans_op_t::execute(Bastnode_t&) { return not_supported_yet("END TRANSACTION", __LINE__); }
int Babort_trans_op_t::execute(Bastnode_t&) {
  return not_supported_yet("ABORT TRANSACTION", __LINE__);
}
int Binsert_values_op_t::execute(Bastnode_t&) {
  return not_supported_yet("INSERT ... VALUES", __LINE__);
}
int Bcreate_user_op_t::execute(Bastnode_t&) { return not_supported_yet("CREATE USER", __LINE__); }
int Balter_user_op_t::execute(Bastnode_t&) { return not_supported_yet("ALTER USER", __LINE__); }
int Bdrop_user_op_t::execute(Bastnode_t&) { return not_supported_yet("DROP USER", __LINE__); }
int Bgrant_op_t::execute(Bastnode_t&) { return not_supported_yet("GRANT", __LINE__); }
int Brevoke_op_t::execute(Bastnode_t&) { return not_supported_yet("REVOKE", __LINE__); }
int Bexec_plan_op_t::execute(Bastnode_t&) { return not_supported_yet("EXECUTE PLAN", __LINE__); }
int Bexec_plan_from_file_op_t::execute(Bastnode_t&) {
  return not_supported_yet("EXECUTE PLAN FROM FILE", __LINE__);
}
