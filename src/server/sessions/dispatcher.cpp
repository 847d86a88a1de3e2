// Routing by packet type after the authentication check, the login handler
// and the server-command path of the SQL handler.
#include "dispatcher.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "catalog_requests.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "func_call_action.h"
#include "interface/sm.h"
#include "login_check.h"
#include "mask_secrets.h"
#include "monitor_event.h"
#include "object_fetch_action.h"
#include "sql/driver/query.h"
#include "quoted_string.h"
#include "qv_fetch.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_text.h"
#include "refusal_log.h"
#include "save_error.h"
#include "scan_action.h"
#include "server_command.h"
#include "server_globals.h"
#include "session.h"
#include "smu_commands.h"
#include "statement_watch.h"
#include "string_array.h"
#include "tarvthread.h"

namespace {

ClientDesc& desc() {
  return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread())->GetClientDesc();
}

QV_Data_t* error_reply() { return desc().GetErrMan()->CreateResponse(); }

QV_Data_t* not_implemented() {
  saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__);
  return error_reply();
}

QV_Data_t* success() {
  desc().GetErrMan()->Reset();
  return new QV_SuccessMsg_t();
}

}  // namespace

QV_Data_t* EnforceAuthentication() {
  if (desc().authId[0] != '\0') return nullptr;
  saveError(tarvNO_USER, __FILE_NAME__, __LINE__);
  return error_reply();
}

QV_Data_t* dispatcher(QV_Data_t* request, int sock) {
  ClientDesc& d = desc();
  const unsigned short t = request->GetPktType();
  if (smu == 0) d.row_count = 0;
  if (t != QV_AuthenticateData_t::kPktType && t != QV_PortData_t::kPktType) {
    if (QV_Data_t* refused = EnforceAuthentication(); refused != nullptr) return refused;
  }
  // A statement is read up to its first NUL: one inside the text would
  // run its first part as the whole (a condition cut short), so it runs
  // nothing.
  if (t == QV_QueryExecData_t::kPktType &&
      static_cast<QV_QueryExecData_t*>(request)->HoldsInnerNul()) {
    d.GetErrMan()->Reset();
    IntError(tarvQ_PARSE_ERROR) << "the statement's text holds a NUL byte "
                                << ELoc(__FILE_NAME__, __LINE__);
    ExplainError() << "a statement may not hold a NUL byte";
    return error_reply();
  }
  // Maintenance mode's commands come after the login, never before it.
  if (t == QV_QueryExecData_t::kPktType && smu != 0) {
    if (QV_Data_t* r = maintenanceStep(static_cast<QV_QueryExecData_t*>(request))) return r;
  }
  switch (t) {
    case 3:
      return QVevalSql_Action(static_cast<QV_QueryExecData_t*>(request), sock);
    case 5:
      return QVfetchChunk_Action(request, sock);
    case 27:
      return QVauthenticate_Action(static_cast<QV_AuthenticateData_t*>(request), sock);
    case 28:
      return QVport_Action(static_cast<QV_PortData_t*>(request), sock);
    case 14:
      return QVsmBeginXct_Action(sock);
    case 15:
      return QVsmCommitXct_Action(sock);
    case 16:
      return QVsmAbortXct_Action(sock);
    // Result scans, object fetches, database names, metadata and function
    // calls: their handlers come with the query path.
    case 4:
      return QVscan_Action(static_cast<QV_ScanData_t*>(request), sock);
    case 11:
      return QVgetAllDbNames_Action(sock);
    case 12:
      return QVgetDbName_Action(sock);
    case 18:
      return QVgetMetaData_Action(sock);
    case 22:
      return QVgetJavaMetaData_Action(static_cast<QV_Java_MetaDataReq_t*>(request), sock);
    case 26:
      return QVfuncCall_Action(static_cast<QV_FuncCallReq_t*>(request), sock);
    case 6:
      return QVobjFetch_Action(static_cast<QV_ObjFetchData_t*>(request), sock);
    default:
      return nullptr;
  }
}

QV_Data_t* QVfetchChunk_Action(QV_Data_t*, int) { return not_implemented(); }

void recordPortData(ClientDesc& d, const QV_PortData_t& request) {
  d.ftp_port = request.GetPort();
  d.ftp_in_addr = static_cast<uint32_t>(request.GetIpAddr());
}

QV_Data_t* QVport_Action(QV_PortData_t* request, int) {
  recordPortData(desc(), *request);
  return nullptr;
}

// The accounts are the system catalog's, on this process's catalog volume
// alone: without a transaction of the session the check reads them in a
// local one of its own, not in a global one, whose id would cost a log
// force before anything is read. A check that fails leaves no transaction
// behind it.
int checkLogin(LoginCheck& check, const std::string& name, const std::string& password, bool& ok,
               std::string& account) {
  tarvthread_t& t = *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  const bool own = check.needsTransaction() && t.xct() == nullptr;
  if (own) {
    w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  int code = check.Authenticate(name.c_str(), password.c_str(), ok, account);
  if (own) {
    w_rc_t rc = code == 0 ? os_m::commit_xct(false) : os_m::abort_xct();
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      // The transaction is gone or the thread holds what it could not end:
      // the session does not go on over it.
      session_thread_t::end_after_reply();
      if (code == 0) code = tarvSM_ERROR;
    }
  }
  return code;
}

void splitLogin(std::string_view body, std::string_view& name, std::string_view& password) {
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  const size_t nl = body.find('\n');
  name = body.substr(0, nl);
  password = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
}

std::string loginNormalForm(std::string_view part) {
  std::string s(part);
  if (!s.empty() && s[0] == '"') {
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back('\0');
    char* p = buf.data();
    (void)removeEscapeSequences(p);
    return std::string(p);
  }
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool loginBackoffKey(const char* text, std::string& user) {
  std::string_view rawName, rawPassword;
  splitLogin(text != nullptr ? std::string_view(text) : std::string_view(), rawName, rawPassword);
  user = loginNormalForm(rawName);
  std::string password = loginNormalForm(rawPassword);
  const bool anonymous = user.empty() && password.empty();
  if (!password.empty()) explicit_bzero(password.data(), password.size());
  if (user.size() >= static_cast<size_t>(ClientDesc::auth_id_size)) user.clear();
  return !anonymous;
}

QV_Data_t* QVauthenticate_Action(QV_AuthenticateData_t* request, int sock) {
  ClientDesc& d = desc();
  const char* text = request->GetText();
  std::string_view rawName, rawPassword;
  splitLogin(text != nullptr ? std::string_view(text) : std::string_view(), rawName, rawPassword);
  const std::string name = loginNormalForm(rawName);
  std::string password = loginNormalForm(rawPassword);
  request->ForgetPassword();
  if (name.empty() && password.empty()) {
    d.authId[0] = '\0';
    return success();
  }
  bool ok = false;
  int code = 0;
  std::string account;
  if (name.size() < static_cast<size_t>(ClientDesc::auth_id_size)) {
    LoginCheck* check = loginCheck();
    code = check != nullptr ? checkLogin(*check, name, password, ok, account) : 0;
  }
  std::fill(password.begin(), password.end(), '\0');
  if (code != 0) return error_reply();
  // The session is the account's, under the name its row carries.
  if (ok && d.SetAuthId(account.c_str())) return success();
  // Unknown user, wrong password, or a name too long for any account.
  session_thread_t::login_refused(
      name.size() < static_cast<size_t>(ClientDesc::auth_id_size) ? name : std::string());
  const std::string shown = printable(rawName);
  login_refusals().note(peer_text(sock), "Warning: Authentication failed for " + shown);
  saveError(tarvUSER_NOT_AUTHENTICATED, __FILE_NAME__, __LINE__);
  {
    ExplainError e;
    e << "Authentication failed for: " << shown.c_str() << "\n";
  }
  // The line above, limited per address, tells of the refusal: its internal
  // text is not logged with each reply, which a flood of guesses could make
  // fill the disk.
  BaseErrorManager::Saved told = d.GetErrMan()->Save();
  told.internalError.clear();
  d.GetErrMan()->Restore(told);
  return error_reply();
}

namespace {

tarvthread_t& session() { return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread()); }

// The monitor event of a statement, its text masked; none for the texts
// that begin "drop table", which take no query id.
void startQueryEvent(ClientDesc& d, int sock, const char* text) {
  if (monitor_on == 0 || std::strncmp(text, "drop table", 10) == 0) return;
  ++CurrentQId;
  auto* event = new MonitorEventQuery(sock, CurrentQId);
  event->queryText = MaskSecrets(text);
  if (d.catObj != nullptr) MonitorEventQuery::SetName(event->dbName, d.catObj->name());
  delete d.qevent;
  d.qevent = event;
}

// A statement as the server's log shows it: its passwords masked, its
// control characters escaped, and at most kLoggedBytes of it, so that what
// a client sends cannot fill the log.
constexpr size_t kLoggedBytes = 256;
std::string loggedText(const char* text) {
  std::string masked = MaskSecrets(text);
  const bool cut = masked.size() > kLoggedBytes;
  if (cut) masked.resize(kLoggedBytes);
  return printable(masked) + (cut ? "..." : "");
}

// A statement failed: the transaction attached goes with it, also one the
// client began. An abort that fails fails the request with internal error
// 3 and ends the session after its reply; the server goes on.
void abortAfterFailure(int code, const char* text) {
  tarvthread_t& t = session();
  if (t.xct() == nullptr) {
    Error(code) << "called " << ELoc(__FILE_NAME__, __LINE__)
                << "The query was: " << loggedText(text).c_str();
    return;
  }
  Error(code) << "called " << ELoc(__FILE_NAME__, __LINE__) << "Aborting Transaction"
              << " The query was: " << loggedText(text).c_str();
  if (w_rc_t rc = t.abort_xct(); rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    session_thread_t::end_after_reply();
  }
}

// The session's results not dropped yet: the temporary relations of its
// open database, which hold their stores on the disks until the client
// drops them (the client library's cursors do once read) or the database
// is closed.
int32_t keptResults(ClientDesc& d) {
  auto* facade = dynamic_cast<SessionCatalog*>(d.catObj);
  if (facade == nullptr) return 0;
  StringArray names;
  (void)facade->GetNewCatalog()->GetAllTempFileNames(names);
  return names.GetCount();
}

// A result beyond the bound: dropped at once, and the statement refused as
// any failed one is, the transaction attached aborted.
void refuseResult(const char* result, const char* text) {
  const std::string drop = std::string("drop table \"") + result + "\"";
  Query query;
  query.InitQuery(drop.c_str(), false);
  if (const int code = query.Execute(); code != 0) abortAfterFailure(code, drop.c_str());
  saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  {
    ExplainError e;
    e << "Too many query results not dropped: a session keeps at most " << kMaxKeptResults
      << "; drop one (DROP TABLE with its name) before the next query";
  }
  abortAfterFailure(tarvFAILURE, text);
}

}  // namespace

int CurrentQId = -1;

QV_Data_t* QVevalSql_Action(QV_QueryExecData_t* request, int sock) {
  ClientDesc& d = desc();
  BaseErrorManager* em = d.GetErrMan();
  em->Reset();
  const char* given = request->GetText();
  const char* text = given != nullptr ? given : "";
  const size_t len = std::strlen(text);
  std::string command;
  if (given != nullptr && len < 1024) {
    size_t at = 0;
    while (at < len && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
    command.assign(text + at);
  }
  UserCommandProc proc;
  Query query;
  const char* result = "";
  bool ran = false;
  if (!command.empty()) ran = proc.RunCommand(command.c_str(), std::cout) == 0;
  if (!ran) {
    startQueryEvent(d, sock, text);
    d.header._priority = std::strstr(text, "sys_v_") != nullptr ? 100 : 0;
    query.InitQuery(text, false);
    // A client that leaves, or a stop of the server, gives the statement up
    // rather than let it run to its end; the stop holds until its
    // transaction is aborted.
    StatementWatch watch(sock, d, text, loggedText);
    if (const int code = query.Execute(); code != 0) {
      abortAfterFailure(code, text);
    } else if (watch.stopped() && session().xct() != nullptr) {
      // Stopped as its plan ended, in the client's transaction: the stop
      // may have aborted its branches on other nodes, so none of it may
      // stay. (A commit of the statement's own is refused after a stop.)
      IntError(tarvFAILURE) << "the statement was given up as it ended "
                            << ELoc(__FILE_NAME__, __LINE__);
      abortAfterFailure(tarvFAILURE, text);
    } else if (const char* made = query.GetResultFileName();
               made != nullptr && *made != '\0' && keptResults(d) > kMaxKeptResults) {
      refuseResult(made, text);
    } else {
      result = made;
    }
    d.xd = session().xct();
    delete d.qevent;
    d.qevent = nullptr;
  }
  d.xd = session().xct();
  // The reply writes the failure to the server's log, once.
  if (em->GetInternalErrorCode() != 0) return error_reply();
  return new QV_SqlReply_t(result, d.row_count, d.has_result ? 0 : 1);
}

namespace {

// A failed begin, commit or abort: internal error 3 with the storage
// manager's chain, and the session ends after the reply (the transaction
// is gone or the thread holds what it could not end); the server goes on.
QV_Data_t* transactionFailed(w_rc_t& rc, int line) {
  SMError(rc) << ELoc(__FILE_NAME__, line);
  session_thread_t::end_after_reply();
  return error_reply();
}

// "Transaction Not Found": the user text alone, the other items those of a
// reset manager; the session's manager is left as it is.
QV_Data_t* noTransaction() {
  ServerErrorManager reply;
  BaseErrorManager::Saved items = reply.Save();
  items.userError = "Transaction Not Found";
  reply.Restore(items);
  return reply.CreateResponse();
}

QV_Data_t* endTransaction(bool commit) {
  tarvthread_t& t = session();
  if (t.xct() == nullptr) return noTransaction();
  ClientDesc& d = desc();
  w_rc_t rc = commit ? t.commit_xct() : t.abort_xct();
  d.xd = t.xct();
  if (rc.is_error()) return transactionFailed(rc, __LINE__);
  return success();
}

}  // namespace

QV_Data_t* QVsmBeginXct_Action(int) {
  tarvthread_t& t = session();
  ClientDesc& d = desc();
  // A second begin is refused before the session's global id is touched:
  // the open transaction stays the session's, whole and usable.
  if (t.xct() != nullptr) {
    saveError(tarvSM_ERROR, __FILE_NAME__, __LINE__);
    {
      ExplainError e;
      e << "A transaction is already open: commit or abort it first";
    }
    return error_reply();
  }
  w_rc_t rc = t.begin_xct();
  d.xd = t.xct();
  if (rc.is_error()) return transactionFailed(rc, __LINE__);
  return success();
}

QV_Data_t* QVsmCommitXct_Action(int) { return endTransaction(true); }

QV_Data_t* QVsmAbortXct_Action(int) { return endTransaction(false); }
