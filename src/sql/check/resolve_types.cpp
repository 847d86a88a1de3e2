// The conversion of a checked value expression to a required type: the
// registry's conversion function named after the target type, taking the
// expression's type, is called on it, and computed at once for a literal.
#include <cstring>
#include <memory>
#include <string>

#include "base_adt.h"
#include "fn_table.h"
#include "sql/catalog/acat.h"
#include "sql/parse/bop.h"
#include "sql/parse/bsem_rec.h"
#include "sql/check/btypechk.h"

namespace {

using AttrType = AdtInfo::AttrType;

struct AdtDeleter {
  void operator()(baseAdt* v) const { delete v; }
};
using AdtPtr = std::unique_ptr<baseAdt, AdtDeleter>;

// e becomes func_call(identifier(name), arg_list(old e)), with a fresh
// semantic record.
void wrap_in_call(Bastnode_t& e, const char* name) {
  const int line = e.line;
  Bastnode_t old = e;  // takes over what e owns
  e.args = nullptr;
  e.nargs = 0;
  e.sem = nullptr;
  Bastnode_t parts[2];
  parts[0].re_init(Bastnode_t::k_ident, Bastnode_t::identifier, 0, nullptr, line);
  parts[0].set_text(name, name);
  parts[1].re_init(Bastnode_t::k_arg_list, Bastnode_t::arg_list, 1, &old, line);
  e.re_init(Bastnode_t::k_expr, Bastnode_t::func_call, 2, parts, line);
  Bfresh_sem(e);
}

// The type's name with its parameters in parentheses, STRING(5).
std::string with_params(const AttrType& t) {
  std::string text = t.AttrTypeToAdtName();
  const StringArray* params = t.params();
  for (int i = 0; params != nullptr && i < params->GetCount(); ++i)
    text += std::string(i == 0 ? "(" : ", ") + static_cast<const char*>((*params)[i]);
  if (t.isParameterized()) text += ")";
  return text;
}

}  // namespace

int resolveTypes(const AttrType& target, Bastnode_t& e) {
  if (target.baseType() == AdtInfo::_AnyAdt) return 1;
  // Every checked value expression carries its record.
  const AttrType source = e.sem != nullptr ? e.sem->type : AttrType();
  if (target == source && target.baseType() == AdtInfo::_StringAdt && target.isParameterized() &&
      !source.isParameterized()) {
    // A value of the type without parameters is taken as it stands when it
    // fits the parameters (a text within a VARCHAR's length); a literal
    // that does not is refused now, not by each row's store.
    if (e.value != nullptr && Bcheck_fit(*e.value, target) != 0) {
      Breport(e.line, "The value does not fit the type '", with_params(target), "'",
              Bvalue_failure());
      return 0;
    }
    return 1;
  }
  if (target == source &&
      !(target.isParameterized() && source.isParameterized() && !target.deep_eq(source)))
    return 1;
  const char* name = target.AttrTypeToAdtName();
  // The conversions are registered as plain functions without a self type
  // (like the constructors, which convert texts): sought with the target as
  // self type none would be found.
  FnEntry entry(name, AttrType(), AdtInfo::funcFunction, true, AttrType(), 1, &source, 0, nullptr);
  if (Acat_t::check_func_call(entry) != 0) {
    Breport(e.line, "No conversion available from '", source.AttrTypeToAdtName(), "' to '", name,
            "'");
    return 0;
  }
  wrap_in_call(e, name);
  Bsem_rec_t& sem = *e.sem;
  sem.func_id = entry.defn(0).funcId();
  sem.func_reg = entry.funcNum();
  // The kinds' numbers are the record's: a plain function is 0, as the
  // checks of calls leave it.
  sem.func_type = static_cast<PredFuncEntry::FuncType>(entry.kind());
  sem.type = entry.defn(0).retType();
  Bastnode_t& arg = e.args[1].args[0];
  if (entry.rtypeFunc() != AdtInfo::_bogus) {
    AdtPtr out(Acat_t::adt_instance(target));
    AdtPtr in(Acat_t::adt_instance(source));
    baseAdt* args[1] = {in.get()};
    if (!out || !in || Bcheck_exec(entry.rtypeFunc(), nullptr, out.get(), 1, args) != 0) {
      Breport(e.line, "Unable to determine conversion function return type parameterization");
      return 0;
    }
    sem.type = out->myType();
  }
  if (arg.value == nullptr) return 1;
  AdtPtr out(Acat_t::adt_instance(sem.type));
  baseAdt* args[1] = {arg.value};
  if (!out || Bcheck_exec(sem.func_id, nullptr, out.get(), 1, args) != 0) {
    Breport(e.line, "Execution of arithmetic operation failed", Bvalue_failure());
    return 0;
  }
  const AttrType type = sem.type;
  e.rewrite_as_literal(out.release(), type);
  return 1;
}
