// ClientCall: the one place where the client library turns a request into
// protocol messages, one static function per request. Each sends its
// request over the connection and returns the reply, which the caller
// deletes, or null when none could be read. Payloads given by the caller
// stay the caller's. A send that fails or a reply cut short or refused ends
// the connection (its stream would be read out of step); the call then
// returns null, and so does every later call on that connection.
//
// clServerError is the path every caller takes after null or an error
// reply: every cursor of the connection is aborted, the server's texts go
// to the current error manager, ServerError (19) is raised, 19 returned.
#pragma once

#include <cstdint>

#include "qv_data.h"

class InternalTarvConnect;
struct scanMsg;
struct oidMsg;
struct fetchRstMsg;

// The most the pages of one scan reply and the pieces of one fetched
// object may hold: a server that sends more ends the exchange with no reply.
inline constexpr uint64_t kMaxScanBatchBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxObjectBytes = uint64_t{1} << 30;

class ClientCall {
 public:
  static QV_Data_t* QVcl_smBeginXct_Call(InternalTarvConnect& conn);
  static QV_Data_t* QVcl_smCommitXct_Call(InternalTarvConnect& conn);
  static QV_Data_t* QVcl_smAbortXct_Call(InternalTarvConnect& conn);
  // Port data of the file-transfer helper (IPv4 address as a number); no
  // reply is read, so nothing is detected. 0.
  static int QVcl_sendPort_Call(InternalTarvConnect& conn, unsigned long ipAddress, int port);
  static QV_Data_t* QVcl_getDbName_Call(InternalTarvConnect& conn);
  static QV_Data_t* QVcl_getAllDbNames_Call(InternalTarvConnect& conn);
  static QV_Data_t* QVcl_getMetaData_Call(InternalTarvConnect& conn);
  static QV_Data_t* QVcl_funcCall(InternalTarvConnect& conn, int funcId, resObj* arguments);
  // The pages and the descriptor joined (17), another reply that ended the
  // series, or null.
  static QV_Data_t* QVcl_scanResult_Call(InternalTarvConnect& conn, scanMsg* scan);
  static QV_Data_t* QVcl_authenticate_Call(InternalTarvConnect& conn, const char* user,
                                           const char* password);
  // text must not be null; it is sent from the caller's buffer.
  static QV_Data_t* QVcl_evalSql_Call(InternalTarvConnect& conn, const char* text);
  // The pieces joined (21), another reply that ended the series, or null.
  static QV_Data_t* QVcl_fetchObj_Call(InternalTarvConnect& conn, oidMsg* oid);
  static QV_Data_t* QVcl_fetchChunk_Call(InternalTarvConnect& conn, fetchRstMsg* request);
  // 1 when the last reply with a body came from a little-endian sender.
  static unsigned short QVgetEndianOfLastMsgRecv(InternalTarvConnect& conn);
};

// The server-error path for reply (null or an error reply, deleted here),
// detected at file:line; returns 19.
int clServerError(InternalTarvConnect& conn, QV_Data_t* reply, const char* file, int line);
