// Installation of the scalar types' prototypes.
#include "standard_types.h"

#include "bool_adt.h"
#include "date_adt.h"
#include "dec_adt.h"
#include "hist_adt.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "string_adt.h"
#include "time_adt.h"
#include "timestamp_adt.h"

int installStandardTypes(AdtInfo& registry) {
  // The program is at its entry: its fail points join the server's list.
  StringAdt::registerFailPoints();
  return registry.installPrototypes({new Int4Adt, new RealAdt, new BoolAdt, new StringAdt,
                                     new Int2Adt, new Int1Adt, new Int8Adt, new DecAdt,
                                     new DateAdt, new TimeAdt, new TimestampAdt, new HistAdt});
}

void useStandardTypes() { addTypeLibrary(installStandardTypes); }
