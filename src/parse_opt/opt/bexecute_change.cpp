// The execution of the checked statements that change a relation's data
// without the optimizer: LOAD TABLE, carried out by the facade's load plans,
// and INSERT ... VALUES, written as one INSERTVALUES node whose projection
// gives each attribute, by position, the value the check made of its type.
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "opt/acat.h"
#include "opt/aconvert.h"
#include "opt/bop.h"
#include "opt/bsem_rec.h"
#include "proj_list.h"
#include "save_error.h"

namespace {

const char* text(const Bastnode_t& n) { return n.int_text != nullptr ? n.int_text : ""; }
const char* file_name(const Bastnode_t& n) { return n.nargs > 0 ? text(n.args[0]) : text(n); }

int traced(int rc, int line) { return rc != 0 ? traceError(rc, __FILE_NAME__, line) : 0; }

}  // namespace

int Bload_table_op_t::execute(Bastnode_t& n) {
  const Bastnode_t& list = n.args[1];
  std::vector<const char*> files;
  files.reserve(static_cast<size_t>(list.nargs));
  for (int i = 0; i < list.nargs; ++i) files.push_back(file_name(list.args[i]));
  return traced(Acat_t::load_rel(text(n.args[0]), list.nargs, files.data()), __LINE__);
}

int Binsert_values_op_t::execute(Bastnode_t& n) {
  Bastnode_t& rel = n.args[0];
  Bastnode_t& values = n.args[2];
  // The check attached the target's record and made the counts equal.
  if (rel.sem == nullptr || values.nargs != rel.sem->rel.attrCnt) {
    Error(tarvFAILURE) << "INSERT ... VALUES executed unchecked " << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  ExtentRec target = rel.sem->rel;
  ProjList proj;
  proj.initialize(values.nargs);
  for (int i = 0; i < values.nargs; ++i) {
    AttrRec a;
    if (int e = Acat_t::backend().nth_attribute(target, i, a)) return traced(e, __LINE__);
    auto* tree = new Aptree_t(Aast_to_ptree(values.args[i]));
    if (int e = proj.put(a.name, tree, "$NULL")) return traced(e, __LINE__);
  }
  if (!Acat_t::is_plan_token(target.name))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  std::ostringstream plan;
  plan << "insertvalues " << target.name << '\n';
  ExtentRec none = nullExtRec;
  if (int e = proj.write(plan, target, none)) return traced(e, __LINE__);
  plan << '\n';
  return traced(Acat_t::backend().run_simple_plan(plan.str().c_str()), __LINE__);
}
