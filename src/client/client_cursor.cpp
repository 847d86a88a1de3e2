// The client cursor: binding and analysing a statement, executing it,
// dropping its temporary result, and its transaction operations.
#include "client_cursor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client_call.h"
#include "client_connect.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "xact_mgr.h"

int ClientCursor::tarvftp = 0;
unsigned long ClientCursor::ip_addr = 0;
int ClientCursor::port = 0;
int ClientCursor::sock = 0;
int ClientCursor::pid = 0;

namespace {

// The cursor's error status is the current manager for one operation.
class ErrorScope {
 public:
  explicit ErrorScope(TarvErrorStatus& s) : entry(s.Manager()) {}

 private:
  CurrentErrorManager entry;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The first occurrence of word at or after from that stands as a whole
// word: at the start or after a blank, tab or newline, and followed by one
// or by the end. Case counts. npos when there is none.
size_t find_word(std::string_view text, std::string_view word, size_t from = 0) {
  for (size_t at = text.find(word, from); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || is_space(text[at - 1])) && (end == text.size() || is_space(text[end])))
      return at;
  }
  return std::string_view::npos;
}

size_t skip_spaces(std::string_view text, size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The server's temporary result relations carry this in their names.
constexpr const char* kTempResultMark = "__QTMPF_";

bool is_error_reply(const QV_Data_t* reply) {
  return reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType;
}

}  // namespace

void ClientCursor::TarvAppInit(bool start) { tarvftp = start ? 1 : 0; }

// Runs in the shell's signal handler too: nothing but what a handler may do.
void ClientCursor::TarvAppClose() {}

ClientCursor::ClientCursor(InternalTarvConnect& connection, TarvErrorStatus::ErrorMode mode)
    : status(mode), conn(&connection) {
  ErrorScope scope(status);
  if (conn->Socket() < 0) conn->open();
  conn->QJRegister(this, xact);
  ClientCall::QVcl_sendPort_Call(*conn, ip_addr, port);
  aborted = 0;
  init();
}

ClientCursor::~ClientCursor() {
  conn->QJUnRegister(this);
  reset();
}

int ClientCursor::checkStatus() const {
  if (aborted) return clXACT_ABORTED;
  if (statement == nullptr) return clNOT_BOUND;
  return 0;
}

int ClientCursor::is_conn_open() const { return conn->Socket() < 0 ? clNOT_CONNECTED : 0; }

void ClientCursor::init() {
  currentTuple = -1;
  scanStarted = 0;
  baseName[0] = '\0';
  tuplesAffected = 0;
  hasResult = 0;
  oidSelect = selectStar = 0;
  updatable = false;
  dropResult = 1;
}

int ClientCursor::bind(const char* text) {
  ErrorScope scope(status);
  aborted = 0;
  const int r = reset();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  const size_t n = std::strlen(text);
  statement = new char[n + 21];
  std::memcpy(statement, text, n + 1);
  return 0;
}

int ClientCursor::declare(const char* text, bool forUpdate) {
  ErrorScope scope(status);
  int r = bind(text);
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  updatable = forUpdate;
  if (forUpdate) {
    if (xact == nullptr) return CL_SAVE_ERROR(clNOT_CONNECTED);
    r = xact->beginUpdate();
    if (r == clNO_MORE_TUPLES) return r;
    if (r != 0) return CL_SAVE_ERROR(r);
  }
  const std::string_view s(statement);
  const size_t where = find_word(s, "where");
  if (where != std::string_view::npos) {
    oidSelect = find_word(s, "__oid", where) != std::string_view::npos;
  } else if (const size_t select = find_word(s, "select"); select != std::string_view::npos) {
    const size_t at = skip_spaces(s, select + 6);
    selectStar = at < s.size() && s[at] == '*';
  }
  if (!selectStar && updatable) {
    if (const size_t from = find_word(s, "from"); from != std::string_view::npos) {
      const size_t start = skip_spaces(s, from + 4);
      size_t end = start;
      while (end < s.size() && !is_space(s[end])) ++end;
      // A longer name is not cut: a cut name could be another relation's.
      if (end - start <= kMaxName) {
        std::memcpy(baseName, s.data() + start, end - start);
        baseName[end - start] = '\0';
      }
    }
  }
  if (updatable) std::strcat(statement, " for update");
  return 0;
}

int ClientCursor::exec() {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  QV_Data_t* reply = ClientCall::QVcl_evalSql_Call(*conn, statement);
  if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  if (reply->GetPktType() != QV_SqlReply_t::kPktType) {
    ExplainError() << "the server answered the statement with a reply of packet type "
                   << static_cast<int>(reply->GetPktType());
    return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  }
  const auto* sql = static_cast<const QV_SqlReply_t*>(reply);
  const char* name = sql->GetResExtentName();
  if (name != nullptr && std::strlen(name) > kMaxName) {
    ExplainError() << "the server's reply names a result relation of " << std::strlen(name)
                   << " characters; at most " << kMaxName << " are accepted";
    return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  }
  tuplesAffected = static_cast<int32_t>(sql->ResultCnt());
  hasResult = sql->NoResult() == 0;
  if (resultName[0] != '\0') {
    delete reply;
    return CL_SAVE_ERROR(clALREADY_EXECUTED);
  }
  std::strcpy(resultName, name ? name : "");
  delete reply;
  return 0;
}

int ClientCursor::open(bool pgStyle) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  int r = exec();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  if (selectStar && updatable) std::strcpy(baseName, resultName);
  r = startFetch(pgStyle);
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::startFetch(bool) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  currentTuple = -2;
  if (resultName[0] == '\0') {
    scanStarted = 0;
    return clNO_MORE_TUPLES;
  }
  // The result cache that cuts result pages into values comes later.
  ExplainError() << "reading the rows of a result is not supported by this client yet";
  return CL_SAVE_ERROR(clGENERAL_FAILURE);
}

int ClientCursor::reset() {
  ErrorScope scope(status);
  delete[] statement;
  statement = nullptr;
  if (dropResult && !aborted && resultName[0] != '\0' &&
      std::strstr(resultName, kTempResultMark) != nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, "drop table \"%s\"", resultName);
    QV_Data_t* reply = ClientCall::QVcl_evalSql_Call(*conn, text);
    if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
    delete reply;
  }
  resultName[0] = '\0';
  if (updatable && !aborted) {
    const int r = xact->endUpdate();
    if (r == clNO_MORE_TUPLES) return r;
    if (r != 0) return CL_SAVE_ERROR(r);
    updatable = false;
  }
  init();
  return 0;
}

int ClientCursor::close() {
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  const int r = reset();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::abort() {
  ErrorScope scope(status);
  if (!aborted) {
    aborted = 1;
    reset();
  }
  return 0;
}

int ClientCursor::authenticate(const char* user, const char* password) {
  ErrorScope scope(status);
  return conn->authenticate(user, password);
}

int ClientCursor::unAuthenticate() {
  ErrorScope scope(status);
  return conn->unAuthenticate();
}

int ClientCursor::getBaseName(const char*& name) {
  name = baseName;
  return 0;
}

int ClientCursor::Updateable(bool& flag) {
  flag = updatable;
  return 0;
}

int ClientCursor::HasResult(bool& flag) {
  flag = hasResult != 0;
  return 0;
}

int ClientCursor::numTupleAffected(int& count) {
  count = tuplesAffected;
  return 0;
}

int ClientCursor::getResultName(char*& name) {
  name = strdup(resultName);
  dropResult = 0;
  return 0;
}

int ClientCursor::beginTransaction() {
  ErrorScope scope(status);
  aborted = 0;
  const int r = xact->beginTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}

int ClientCursor::commitTransaction() {
  ErrorScope scope(status);
  const int r = xact->commitTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}

int ClientCursor::abortTransaction() {
  ErrorScope scope(status);
  const int r = xact->abortTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}
