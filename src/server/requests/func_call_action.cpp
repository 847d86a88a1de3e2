// The function-call handler and the tuple delete and update by object id.
// What the client sends never reaches a statement but as one plain
// relation name and one literal per value.
#include "func_call_action.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "access/func_exec.h"
#include "adt_info.h"
#include "ascii_writer.h"
#include "auto_tx.h"
#include "base_adt.h"
#include "catalog_requests.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "object_access.h"
#include "printable.h"
#include "sql/driver/query.h"
#include "qv_fetch.h"
#include "qv_request.h"
#include "qv_text.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "schedule/exec_plan.h"
#include "schedule/op_exec_comm.h"
#include "tarvthread.h"
#include "tv_oid.h"
#include "w_endian.h"

namespace {

tarvthread_t& callSession() { return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread()); }

// A request whose arguments are not what its function takes: refused
// before any statement, as a failed step.
int badArguments(const char* what, int line) {
  saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, line);
  {
    ExplainError e;
    e << "a function call's arguments: " << what;
  }
  abortRequestAfter(tarvCORRUPT_ARG_DATA, __FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// The relation name and the object id every tuple function starts with;
// the argument after them into rest.
int tupleArguments(const resObj* args, std::string& relation, TV_Oid& id, const resObj*& rest) {
  if (args == nullptr || args->next == nullptr) return badArguments("too few", __LINE__);
  const char* name = args->data;
  if (name == nullptr || args->len == 0 || std::memchr(name, '\0', args->len) == nullptr)
    return badArguments("a relation name without its end", __LINE__);
  if (!plainSqlName(name)) return badArguments("a relation is named by one plain name", __LINE__);
  relation = name;
  const resObj* oid = args->next;
  if (oid->len != TV_Oid::kStoredLen || oid->data == nullptr)
    return badArguments("an object id of other than 20 bytes", __LINE__);
  id.fromBytes(oid->data);
  rest = oid->next;
  return 0;
}

int runCallStatement(const std::string& text) {
  Query query;
  query.InitQuery(text.c_str(), false);
  const int code = query.Execute();
  if (code != 0) abortRequestAfter(code, __FILE_NAME__, __LINE__);
  return code;
}

QV_Data_t* reply() {
  BaseErrorManager* em = callSession().GetClientDesc()->GetErrMan();
  if (em->GetInternalErrorCode() != 0) return em->CreateResponse();
  em->Reset();
  return new QV_SuccessMsg_t();
}

bool plainNumber(const std::string& t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

// A value that cannot be made, read or written: the type's failure as the
// request's error, before any statement.
int valueFailed(int code, int line) {
  saveError(tarvADT_ERROR, __FILE_NAME__, line);
  abortRequestAfter(code, __FILE_NAME__, line);
  return tarvADT_ERROR;
}

// The changed attributes' assignments, in the relation's order: 0 or the
// failed step's code (recorded, the transaction aborted).
int assignments(ClientDesc& d, const std::string& relation, const std::vector<int32_t>& ids,
                const resObj* values, std::string& out) {
  if (d.catObj == nullptr) {
    saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    abortRequestAfter(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  // The name as the statement reads it: an unquoted name is upper case.
  std::string stored = relation;
  for (char& c : stored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  AttributeIterator it(d.catObj, stored.c_str());
  AttrRec a;
  size_t k = 0;
  while (k < ids.size() && it.Iter(a) == 1) {
    if (static_cast<int32_t>(a.attrId) != ids[k]) continue;
    if (values == nullptr) return badArguments("fewer values than attribute ids", __LINE__);
    baseAdt* made = nullptr;
    if (int e = tarvAdtInfo.getInstance(a.type, made)) return valueFailed(e, __LINE__);
    std::unique_ptr<baseAdt> value(made);
    int len = static_cast<int>(values->len);
    if (int e = value->dbToMem(values->data, len, false)) return valueFailed(e, __LINE__);
    values = values->next;
    std::ostringstream text;
    AsciiWriter writer;
    writer.attach(text, &AsciiStream::tarv_string);
    if (int e = value->memToAscii(writer)) return valueFailed(e, __LINE__);
    writer.close();
    out += a.name;
    out += " = ";
    out += sqlLiteral(textOfWritten(text.str()));
    ++k;
    if (k < ids.size()) out += ',';
    out += '\n';
  }
  if (it.error() != 0) {
    abortRequestAfter(it.error(), __FILE_NAME__, __LINE__);
    return it.error();
  }
  return 0;
}

// A record function on the data server that owns file: sent, its answer
// read into id, its completion awaited; the object-id message or the error
// reply. The session's right to the store is checked before anything is
// sent.
QV_Data_t* runRecordFunction(FuncExec& op, const TV_Fid& file, TV_Oid& id) {
  tarvthread_t& t = callSession();
  if (const int refused = checkObjectAccess(file, ObjectUse::kWrite)) {
    abortRequestAfter(refused, __FILE_NAME__, __LINE__);
    return reply();
  }
  exec_op_t record(&op, nullptr);
  if (const int e = op.pack(record.body)) {
    abortRequestAfter(e, __FILE_NAME__, __LINE__);
    return reply();
  }
  const int node = file.disk.node, disk = file.disk.disk;
  if (const int e = op_exec_comm_t::direct_send(record, t.epSelf, t.epControl, node, disk)) {
    abortRequestAfter(e, __FILE_NAME__, __LINE__);
    return reply();
  }
  BaseErrorManager* em = t.GetClientDesc()->GetErrMan();
  const BaseErrorManager::Saved beforeAnswer = em->Save();
  const int received = op.receiveOid(id);
  const BaseErrorManager::Saved afterAnswer = em->Save();
  // Once sent, the completion reply is awaited whatever the stream said:
  // it carries the data server's own error (57, with its text) or its
  // death (72), which is then the request's error rather than the missing
  // answer it caused.
  if (received != 0) em->Restore(beforeAnswer);
  const BaseErrorManager::Saved beforeWait = em->Save();
  const int waited = op_exec_comm_t::wait(record, t.epSelf, node, false, 0, nullptr);
  if (waited != 0 || received != 0) {
    if (waited == 0) {
      em->Restore(afterAnswer);
    } else {
      // The client sees the code and, as its explanation, what the data
      // server said.
      const std::string all = em->GetInternalErrorString();
      const size_t told = beforeWait.internalError.size();
      const std::string said = told <= all.size() ? all.substr(told) : all;
      em->Restore(beforeWait);
      saveError(waited, __FILE_NAME__, __LINE__);
      ExplainError() << said.c_str();
    }
    abortRequestAfter(waited != 0 ? waited : received, __FILE_NAME__, __LINE__);
    return reply();
  }
  if (em->GetInternalErrorCode() != 0) return em->CreateResponse();
  em->Reset();
  auto* msg = new oidMsg;
  msg->set(&id);
  return new QV_ObjFetchData_t(msg);
}

// The record's object id, the first argument of append and update; its data
// after it into rest.
int recordArguments(const resObj* args, TV_Oid& id, const resObj*& rest) {
  if (args == nullptr || args->next == nullptr) return badArguments("too few", __LINE__);
  if (args->len != TV_Oid::kStoredLen || args->data == nullptr)
    return badArguments("an object id of other than 20 bytes", __LINE__);
  id.fromBytes(args->data);
  rest = args->next;
  if (rest->len > static_cast<uint32_t>(INT32_MAX) || (rest->len != 0 && rest->data == nullptr))
    return badArguments("data beyond 31 bits", __LINE__);
  return 0;
}

QV_Data_t* appendOrUpdate(const resObj* args, tarv_op_t::funcId function) {
  TV_Oid id;
  const resObj* data = nullptr;
  if (recordArguments(args, id, data) != 0) return reply();
  FuncExec op;
  (void)op.initialize(function, id, static_cast<int>(data->len), data->data);
  const TV_Fid file = id.file;
  return runRecordFunction(op, file, id);
}

}  // namespace

std::string oidText(const TV_Oid& id) {
  char text[TV_Oid::kTextSize];
  id.formatText(text);
  return text;
}

std::string deleteTupleStatement(const char* relation, const TV_Oid& id) {
  return std::string("delete from ") + relation + " where \"__oid\" = '" + oidText(id) + "'\n";
}

std::string textOfWritten(const std::string& written) {
  std::string out;
  out.reserve(written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '\\' && i + 1 < written.size()) {
      ++i;
      out += written[i] == 'r' ? '\r' : written[i];
    } else {
      out += written[i];
    }
  }
  return out;
}

std::string sqlLiteral(const std::string& text) {
  if (plainNumber(text)) return text;
  std::string out = "'";
  for (unsigned char c : text) {
    switch (c) {
      case '\'':
        out += "''";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          out += octal;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
  return out;
}

QV_Data_t* QVDeleteTuple(const resObj* args) {
  std::string relation;
  TV_Oid id;
  const resObj* rest = nullptr;
  if (tupleArguments(args, relation, id, rest) == 0)
    (void)runCallStatement(deleteTupleStatement(relation.c_str(), id));
  return reply();
}

QV_Data_t* QVUpdateTuple(const resObj* args) {
  ClientDesc& d = *callSession().GetClientDesc();
  // The name as the log shows it: a client cannot forge lines of it.
  const char* shown = args != nullptr && args->data != nullptr &&
                              std::memchr(args->data, '\0', args->len) != nullptr
                          ? args->data
                          : "";
  std::cout << "QVUpdate called on relation: " << printable(shown) << std::endl;
  std::string relation;
  TV_Oid id;
  const resObj* rest = nullptr;
  if (tupleArguments(args, relation, id, rest) != 0) return reply();
  if (rest == nullptr || rest->len != 4 || rest->data == nullptr) {
    badArguments("a count of other than 4 bytes", __LINE__);
    return reply();
  }
  const int32_t n = static_cast<int32_t>(w_be::load32(rest->data));
  const resObj* idArg = rest->next;
  if (n < 0 || idArg == nullptr || idArg->data == nullptr ||
      uint64_t{idArg->len} != uint64_t{static_cast<uint32_t>(n)} * 4) {
    badArguments("attribute ids other than the count's", __LINE__);
    return reply();
  }
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    ids[static_cast<size_t>(i)] = static_cast<int32_t>(w_be::load32(idArg->data + 4 * i));
  std::string statement = " update " + relation + "\n set ";
  if (assignments(d, relation, ids, idArg->next, statement) != 0) return reply();
  statement += "where \"__oid\" = '" + oidText(id) + "'\n";
  (void)runCallStatement(statement);
  return reply();
}

QV_Data_t* QVCreateRec(const resObj* args) {
  if (args == nullptr || args->next == nullptr || args->next->next == nullptr) {
    badArguments("too few", __LINE__);
    return reply();
  }
  const resObj* fileArg = args;
  const resObj* length = args->next;
  const resObj* data = length->next;
  if (fileArg->len != TV_Fid::kStoredLen || fileArg->data == nullptr) {
    badArguments("a file id of other than 12 bytes", __LINE__);
    return reply();
  }
  if (length->len != 4 || length->data == nullptr) {
    badArguments("a full length of other than 4 bytes", __LINE__);
    return reply();
  }
  const int32_t full = static_cast<int32_t>(w_be::load32(length->data));
  if (full < 0 || data->len > static_cast<uint32_t>(INT32_MAX) ||
      (data->len != 0 && data->data == nullptr)) {
    badArguments("a negative full length or data beyond 31 bits", __LINE__);
    return reply();
  }
  TV_Fid file;
  file.fromBytes(fileArg->data);
  FuncExec op;
  (void)op.initialize(file, static_cast<int>(data->len), data->data, full);
  TV_Oid made;
  return runRecordFunction(op, file, made);
}

QV_Data_t* QVAppendRec(const resObj* args) { return appendOrUpdate(args, tarv_op_t::APPEND_REC); }

QV_Data_t* QVUpdateRec(const resObj* args) { return appendOrUpdate(args, tarv_op_t::UPDATE_REC); }

QV_Data_t* QVfuncCall_Action(QV_FuncCallReq_t* request, int) {
  tarvthread_t& t = callSession();
  ClientDesc& d = *t.GetClientDesc();
  BaseErrorManager* em = d.GetErrMan();
  const int32_t function = request->GetFuncId();
  std::unique_ptr<resObj, void (*)(resObj*)> args(request->GetFuncData(), QV_FuncCallReq_t::Free);
  // A client waits for an answer to each request: a function without
  // operation is refused before anything is begun.
  if (function < 0 || function > 4) {
    saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
    ExplainError() << "no function of id " << function;
    return em->CreateResponse();
  }
  AutoTx tx;
  if (tx.Begin() != 0) {
    d.xd = t.xct();
    return em->CreateResponse();
  }
  QV_Data_t* (*const operations[])(const resObj*) = {QVDeleteTuple, QVUpdateTuple, QVCreateRec,
                                                     QVAppendRec, QVUpdateRec};
  QV_Data_t* answer = operations[function](args.get());
  if (answer->GetPktType() != QV_ErrorMsg_t::kPktType && tx.Commit() != 0) {
    // A commit that fails is the request's error, never a success.
    delete answer;
    answer = em->CreateResponse();
  }
  d.xd = t.xct();
  return answer;
}
