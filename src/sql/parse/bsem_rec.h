// Bsem_rec_t: what the checker learns of a parse-tree node that carries a
// value or a relation: its type, the relation and attribute records, the
// range variable and the resolved function. The node owns its record.
#pragma once

#include <cstdint>

#include "adt_info.h"
#include "attr_rec.h"
#include "extent_rec.h"
#include "func_id.h"
#include "pred_expr.h"

struct Bsem_rec_t {
  static constexpr int name_size = 80;

  AdtInfo::AttrType type;  // the invalid type until a check sets it
  ExtentRec rel;
  char var_name[name_size] = {};
  AttrRec attr;
  AdtInfo::FuncId func_id = AdtInfo::_bogus;
  int32_t func_reg = 0;  // the registry's number, a 16-bit value widened
  PredFuncEntry::FuncType func_type = PredFuncEntry::_unknown;
};
