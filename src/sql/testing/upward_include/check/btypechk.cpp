// A check-stage file that includes the driver's header, which the stage
// order refuses (test sql_stage_order_refuses_upward_include).
#include "sql/parse/bop.h"
#include "sql/driver/query.h"
