// The request calls and the server-error path. Each request lives on the
// call's stack and leaves the caller's payload alone (dontFree).
#include "client_call.h"

#include <algorithm>
#include <cstring>

#include "client_connect.h"
#include "client_error.h"
#include "qv_comm.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_text.h"
#include "xact_mgr.h"

namespace {

// Why no reply came, for the explanation the caller's error report shows.
void explain_lost_reply(InternalTarvConnect& conn, int got) {
  const std::string& refusal = conn.Manager().Refusal();
  if (!refusal.empty()) {
    ExplainError() << "the server's reply was refused: " << refusal.c_str();
  } else if (got == 0) {
    ExplainError() << "the connection to the server ended before its reply";
  } else if (got == 2) {
    ExplainError() << "no memory for the server's reply";
  } else {
    ExplainError() << "the server's reply could not be read whole";
  }
}

QV_Data_t* read_one(QV_Comm_t& comm, QV_Manager_t& manager, int& got) {
  QV_Data_t* m = nullptr;
  got = comm.RecvData(manager, m);
  if (got == 1) return m;
  delete m;
  return nullptr;
}

// Sends request and reads its answer with read (one message, or a series).
// A request larger than a server accepts is not sent. A server that went
// away may still have left its last reply, so a short send is followed by
// a read; afterwards the connection ends, its stream being out of step.
template <typename Read>
QV_Data_t* exchange(InternalTarvConnect& conn, QV_Data_t& request, Read read) {
  QV_Comm_Client_t* t = conn.Transport();
  if (t == nullptr) {
    ExplainError() << "there is no connection to the server";
    return nullptr;
  }
  if (request.dataLen > QV_MaxFragmentBody(request.GetPktType())) {
    ExplainError() << "a request of " << request.dataLen << " bytes is larger than the "
                   << QV_MaxFragmentBody(request.GetPktType())
                   << " a server accepts; nothing was sent";
    return nullptr;
  }
  const int sent = t->SendData(conn.Manager(), request);
  int got = -1;
  QV_Data_t* reply = sent != -1 ? read(*t, conn.Manager(), got) : nullptr;
  if (reply == nullptr) explain_lost_reply(conn, got);
  if (sent != 1 || reply == nullptr) conn.Broken();
  return reply;
}

QV_Data_t* single(InternalTarvConnect& conn, QV_Data_t& request) {
  return exchange(conn, request,
                  [](QV_Comm_t& c, QV_Manager_t& m, int& got) { return read_one(c, m, got); });
}

// A request without a body, answered by one message.
template <typename Request>
QV_Data_t* bare(InternalTarvConnect& conn) {
  Request request;
  return single(conn, request);
}

}  // namespace

int clServerError(InternalTarvConnect& conn, QV_Data_t* reply, const char* file, int line) {
  if (XactMgr* x = conn.Xact()) x->abort();
  if (BaseErrorManager* m = BaseErrorManager::MyErrorManager()) m->SetServerResponse(reply);
  delete reply;
  ServerError() << ELoc(file, line);
  return clSERVER_ERROR;
}

QV_Data_t* ClientCall::QVcl_smBeginXct_Call(InternalTarvConnect& conn) {
  return bare<QV_BeginXct_t>(conn);
}

QV_Data_t* ClientCall::QVcl_smCommitXct_Call(InternalTarvConnect& conn) {
  return bare<QV_CommitXct_t>(conn);
}

QV_Data_t* ClientCall::QVcl_smAbortXct_Call(InternalTarvConnect& conn) {
  return bare<QV_AbortXct_t>(conn);
}

int ClientCall::QVcl_sendPort_Call(InternalTarvConnect& conn, unsigned long ipAddress, int port) {
  QV_PortData_t request(ipAddress, port);
  if (QV_Comm_Client_t* t = conn.Transport();
      t != nullptr && t->SendData(conn.Manager(), request) != 1)
    conn.Broken();
  return 0;
}

QV_Data_t* ClientCall::QVcl_getDbName_Call(InternalTarvConnect& conn) {
  return bare<QV_ADbNameReq_t>(conn);
}

QV_Data_t* ClientCall::QVcl_getAllDbNames_Call(InternalTarvConnect& conn) {
  return bare<QV_AllDbNamesReq_t>(conn);
}

QV_Data_t* ClientCall::QVcl_getMetaData_Call(InternalTarvConnect& conn) {
  return bare<QV_MetaDataReq_t>(conn);
}

QV_Data_t* ClientCall::QVcl_funcCall(InternalTarvConnect& conn, int funcId, resObj* arguments) {
  QV_FuncCallReq_t request(funcId, arguments);
  request.dontFree = 1;
  return single(conn, request);
}

QV_Data_t* ClientCall::QVcl_scanResult_Call(InternalTarvConnect& conn, scanMsg* scan) {
  QV_ScanData_t request(scan);
  request.dontFree = 1;
  return exchange(conn, request, [](QV_Comm_t& c, QV_Manager_t& m, int&) {
    return RecvScanReply(c, m, kMaxScanBatchBytes);
  });
}

QV_Data_t* ClientCall::QVcl_authenticate_Call(InternalTarvConnect& conn, const char* user,
                                              const char* password) {
  QV_AuthenticateData_t request(user, password);  // clears its copy of the password
  return single(conn, request);
}

QV_Data_t* ClientCall::QVcl_evalSql_Call(InternalTarvConnect& conn, const char* text) {
  // A text beyond 32 bits of length keeps a length no server accepts.
  const size_t n = std::min<size_t>(std::strlen(text) + 1, UINT32_MAX);
  QV_QueryExecData_t request(const_cast<char*>(text), static_cast<uint32_t>(n), 1);
  return single(conn, request);
}

QV_Data_t* ClientCall::QVcl_fetchObj_Call(InternalTarvConnect& conn, oidMsg* oid) {
  QV_ObjFetchData_t request(oid);
  request.dontFree = 1;
  return exchange(conn, request, [](QV_Comm_t& c, QV_Manager_t& m, int&) {
    return RecvObjectFetchReply(c, m, kMaxObjectBytes);
  });
}

QV_Data_t* ClientCall::QVcl_fetchChunk_Call(InternalTarvConnect& conn, fetchRstMsg* request) {
  QV_FetchRasterReq_t message(request);
  message.dontFree = 1;
  return single(conn, message);
}

unsigned short ClientCall::QVgetEndianOfLastMsgRecv(InternalTarvConnect& conn) {
  return conn.Manager().endianType;
}
