// The object fetch (6): one stored record, named by its object id, sent to
// the client by a one-line "fetchObject" plan, once the session's right to
// read the record's relation is checked.
#pragma once

#include <string>

class QV_Data_t;
class QV_ObjFetchData_t;
struct TV_Oid;

// Null after a fetch whose plan sent the record's pieces and the success
// reply itself; the error reply otherwise. A refusal (70) or a plan that
// fails aborts the transaction attached, the client's explicit one too.
QV_Data_t* QVobjFetch_Action(QV_ObjFetchData_t* request, int sock);

// "fetchObject node.disk.volume.store.page.slot" and a line end.
std::string fetchObjectPlan(const TV_Oid& id);
