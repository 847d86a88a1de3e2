// The execution of the checked data-definition, database, device, user,
// privilege, transaction and plan statements: each takes its names from
// the tree and makes one call of the catalog facade, which writes and runs
// the statement's plan or changes the catalog.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_source.h"
#include "error.h"
#include "sql/catalog/acat.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_state.h"
#include "save_error.h"
#include "string_array.h"

namespace {

using B = Bastnode_t;

const char* text(const Bastnode_t& n) { return n.int_text != nullptr ? n.int_text : ""; }
const char* file_name(const Bastnode_t& n) { return n.nargs > 0 ? text(n.args[0]) : text(n); }

// A failed call gets the statement's trace; its code goes back unchanged.
int traced(int rc, int line) { return rc != 0 ? traceError(rc, __FILE_NAME__, line) : 0; }

// The number an integer literal holds once checked (its range was checked).
int number(const Bastnode_t& n) {
  return n.value != nullptr ? static_cast<int>(Acat_t::get_numeric_val(*n.value)) : 0;
}

// The name of the privilege an action stands for, as grants store it.
const char* mapPriv(const Bastnode_t& action) {
  if (action.op == B::privilege_select) return "SELECT";
  if (action.op == B::privilege_insert) return "INSERT";
  if (action.op == B::privilege_delete) return "_DELETE";
  if (action.op == B::privilege_update) return "UPDATE";
  if (action.op == B::privilege_references) return "REFERENCES";
  return "UNKNOWN";
}

// A plan file is read whole, beneath the data root; larger than this it is
// refused rather than held in memory.
constexpr off_t kPlanFileMax = 16 << 20;

int readPlanFile(const char* name, std::string& plan) {
  const int fd = DataFiles::openBeneath(name, O_RDONLY);
  if (fd < 0) {
    (void)saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
    ExplainError() << "Could not open plan file " << name;
    return tarvFILE_NOT_FOUND;
  }
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got == 0) break;
    if (got < 0 || static_cast<off_t>(plan.size()) + got > kPlanFileMax) {
      ::close(fd);
      (void)saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
      ExplainError() << "Could not read plan file " << name
                     << (got < 0 ? "" : ": it is larger than 16 MB");
      return tarvFILE_NOT_FOUND;
    }
    plan.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- databases

int Bcreate_db_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::create_db(text(n.args[0])), __LINE__);
}
int Bopen_db_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::open_db(text(n.args[0])), __LINE__);
}
int Bclose_db_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::close_db(text(n.args[0])), __LINE__);
}
int Bdrop_db_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::drop_db(text(n.args[0])), __LINE__);
}

// ---------------------------------------------------------------- relations and indexes

int Bcreate_table_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& cols = n.args[1];
  std::vector<AttrDesc> attrs(static_cast<size_t>(cols.nargs));
  for (int i = 0; i < cols.nargs; ++i) {
    const Bastnode_t& def = cols.args[i];
    AttrDesc& a = attrs[static_cast<size_t>(i)];
    std::snprintf(a.name, sizeof a.name, "%s", text(def.args[0]));
    // The check attached each column's type.
    if (def.args[1].sem != nullptr) a.type = def.args[1].sem->type;
    a.length = a.type.isValid() ? a.type.getSize() : -1;
    // Present and absent NOT NULL are both the empty operator; the marker
    // is told by the construct that made it.
    a.isNotNull = def.args[2].type == B::k_not_null;
  }
  const Bastnode_t& device = n.args[2];
  std::vector<const char*> placed;
  Bplacement_names(n.args[3], placed);
  std::vector<const char*> large_attrs, large_devices;
  for (size_t i = 0; i + 1 < placed.size(); i += 2) {
    large_attrs.push_back(placed[i]);
    large_devices.push_back(placed[i + 1]);
  }
  const int count = static_cast<int>(large_attrs.size());
  return traced(Acat_t::create_rel(text(n.args[0]), cols.nargs, attrs.data(), false,
                                   device.nargs > 0 ? text(device.args[0]) : nullptr, count,
                                   count > 0 ? large_attrs.data() : nullptr,
                                   count > 0 ? large_devices.data() : nullptr),
                __LINE__);
}

int Bdrop_table_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::drop_rel(text(n.args[0])), __LINE__);
}
int Bdrop_view_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::drop_view(text(n.args[0])), __LINE__);
}

int Bcreate_idx_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& col = n.args[2].args[0].args[0];
  const char* attr = col.nargs > 0 ? text(col.args[0]) : text(col);
  return traced(Acat_t::create_idx(text(n.args[0]), text(n.args[1]), attr,
                                   n.op == B::create_clus_idx ? 1 : 0, IndexRec::BtreeIndex),
                __LINE__);
}
int Bdrop_idx_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::drop_idx(text(n.args[0])), __LINE__);
}

int Bpartition_table_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::partition_rel(text(n.args[0]), text(n.args[1])), __LINE__);
}
int Bpartition_table_with_policy_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::partition_rel(text(n.args[0]), text(n.args[1]), text(n.args[2])), __LINE__);
}
int Brunstats_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::runstats_rel(text(n.args[0])), __LINE__);
}

// ---------------------------------------------------------------- devices and loads

int Bpdev_create_op_t::execute(Bastnode_t& n) {
  return traced(
      Acat_t::create_physical_device(number(n.args[0]), text(n.args[1]), file_name(n.args[2]),
                                     number(n.args[3]), number(n.args[4]), text(n.args[5])),
      __LINE__);
}

int Bvdev_create_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& list = n.args[1];
  std::vector<const char*> devices;
  for (int i = 0; i < list.nargs; ++i) devices.push_back(text(list.args[i]));
  return traced(
      Acat_t::create_virtual_device(text(n.args[0]), list.nargs, devices.data(), text(n.args[2])),
      __LINE__);
}

int Bput_table_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::put_rel_on_device(text(n.args[0]), text(n.args[1])), __LINE__);
}

int Bset_load_dir_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::set_load_dir(file_name(n.args[0])), __LINE__);
}

// ---------------------------------------------------------------- transactions

int Bbegin_trans_op_t::execute(Bastnode_t&) { return traced(Acat_t::begin_trans(), __LINE__); }
int Bend_trans_op_t::execute(Bastnode_t&) { return traced(Acat_t::end_trans(), __LINE__); }
int Babort_trans_op_t::execute(Bastnode_t&) { return traced(Acat_t::abort_trans(), __LINE__); }

// ---------------------------------------------------------------- users and privileges

// A password goes on as written (a plain word keeps its case) to the
// account store alone; one between double quotes is compared with its
// letter case at the logins, a plain word's under the fold.
int Bcreate_user_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& pw = n.args[1];
  return traced(Acat_t::create_user(text(n.args[0]), pw.ext_text != nullptr ? pw.ext_text : "",
                                    pw.type == B::k_string),
                __LINE__);
}
int Balter_user_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& pw = n.args[1];
  return traced(Acat_t::alter_user(text(n.args[0]), pw.ext_text != nullptr ? pw.ext_text : "",
                                   pw.type == B::k_string),
                __LINE__);
}
int Bdrop_user_op_t::execute(Bastnode_t& n) {
  return traced(Acat_t::drop_user(text(n.args[0])), __LINE__);
}

int Bgrant_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& privileges = n.args[0];
  const Bastnode_t& grantees = n.args[2];
  const bool with_grant = n.args[3].op == B::with_grant;
  for (int g = 0; g < grantees.nargs; ++g)
    for (int p = 0; p < privileges.nargs; ++p)
      if (int e = Acat_t::grant_privilege(text(grantees.args[g]), text(n.args[1]),
                                          mapPriv(privileges.args[p]), with_grant))
        return traced(e, __LINE__);
  return 0;
}

int Brevoke_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& privileges = n.args[0];
  const Bastnode_t& grantees = n.args[2];
  StringArray who, what;
  who.SetSize(grantees.nargs);
  for (int g = 0; g < grantees.nargs; ++g) who[g] = text(grantees.args[g]);
  what.SetSize(privileges.nargs);
  for (int p = 0; p < privileges.nargs; ++p) what[p] = mapPriv(privileges.args[p]);
  return Acat_t::revoke_privilege(who, text(n.args[1]), what);
}

// ---------------------------------------------------------------- plans

int Bexec_plan_op_t::execute(Bastnode_t& n) {
  Bparser_state_t* s = Bparser_state_t::current();
  char* result = s != nullptr ? s->result_name : nullptr;
  const int length = s != nullptr ? static_cast<int>(sizeof s->result_name) : 0;
  return traced(Acat_t::run_statement_plan(text(n.args[0]), result, length), __LINE__);
}

int Bexec_plan_from_file_op_t::execute(Bastnode_t& n) {
  std::string plan;
  if (int e = readPlanFile(file_name(n.args[0]), plan)) return e;
  Bparser_state_t* s = Bparser_state_t::current();
  char* result = s != nullptr ? s->result_name : nullptr;
  const int length = s != nullptr ? static_cast<int>(sizeof s->result_name) : 0;
  return traced(Acat_t::run_statement_plan(plan.c_str(), result, length), __LINE__);
}
