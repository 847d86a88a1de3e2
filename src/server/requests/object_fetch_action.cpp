// The object fetch handler: the id taken over, the right to its relation
// checked on the session thread, the fetch plan run in the request's
// transaction.
#include "object_fetch_action.h"

#include <memory>

#include "ascii_plan.h"
#include "auto_tx.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "func_call_action.h"
#include "object_access.h"
#include "qv_request.h"
#include "save_error.h"
#include "tarvthread.h"
#include "tv_oid.h"

std::string fetchObjectPlan(const TV_Oid& id) { return "fetchObject " + oidText(id) + "\n"; }

QV_Data_t* QVobjFetch_Action(QV_ObjFetchData_t* request, int) {
  std::unique_ptr<oidMsg, void (*)(oidMsg*)> msg(request->GetOid(), QV_ObjFetchData_t::Free);
  AutoTx tx;
  if (msg == nullptr) {
    IntError(tarvCORRUPT_ARG_DATA)
        << "an object fetch without its object id " << ELoc(__FILE_NAME__, __LINE__);
  } else if (tx.Begin() == 0) {
    TV_Oid id;
    msg->exportToBinary(&id);
    // Nothing of the record leaves before the session's right to read it
    // is known.
    if (const int refused = checkObjectAccess(id.file, ObjectUse::kRead)) {
      abortRequestAfter(refused, __FILE_NAME__, __LINE__);
    } else {
      AsciiPlan reader;
      if (const int code = reader.runSimpleAsciiPlan(fetchObjectPlan(id).c_str()))
        abortRequestAfter(code, __FILE_NAME__, __LINE__);
    }
  }
  msg.reset();
  return endPlanAnsweredRequest(tx);
}
