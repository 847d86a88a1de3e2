// The catalog object's query log: one SYS_QUERY_LOG row per logged
// statement in the open database. The statement text is stored with its
// passwords masked, so no password reaches the log.
#include "core/new_catalog.h"
#include "mask_secrets.h"
#include "save_error.h"

int NewCatalog::InsertQueryLog(Cquery_logInfo& row) {
  // The caller's row keeps its text; the stored copy is masked.
  Cquery_logInfo logged;
  if (int e = logged.copy(row)) return traceError(e, __FILE__, __LINE__);
  const std::string masked = MaskSecrets(row.get_query());
  logged.set_query(masked.c_str());
  if (int e = Insert(logged)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
