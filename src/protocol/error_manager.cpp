// The error managers, the error reply, and the layer through which saveError
// (src/utils) reaches the thread's manager.
#include "error_manager.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "errlog.h"
#include "qv_text.h"
#include "save_error.h"
#include "string_array.h"

namespace {

std::atomic<BaseErrorManager::Lookup> lookup{nullptr};
thread_local BaseErrorManager* current = nullptr;
std::atomic<ErrLog*> server_log{nullptr};

// saveError and its companions, as the error classes do them.
class manager_errors final : public ThreadErrors {
 public:
  void Save(int n, const char* file, int line) override { IntError(n) << ELoc(file, line); }
  const char* InternalText() override {
    BaseErrorManager* m = BaseErrorManager::MyErrorManager();
    return m ? m->GetInternalErrorString() : nullptr;
  }
  void Clear() override {
    if (BaseErrorManager* m = BaseErrorManager::MyErrorManager()) m->Reset();
  }
  void Trace(int n, const char* file, int line) override {
    Error(n) << "called " << ELoc(file, line);
  }
};

manager_errors the_errors;

}  // namespace

// --- BaseErrorManager ---

BaseErrorManager::BaseErrorManager() {
  // Where there is a manager, saveError must reach it.
  InstallThreadErrors(&the_errors);
}

BaseErrorManager::~BaseErrorManager() {
  if (current == this) current = nullptr;
}

BaseErrorManager* BaseErrorManager::MyErrorManager() {
  const Lookup l = lookup.load(std::memory_order_acquire);
  return l ? l() : current;
}

void BaseErrorManager::SetLookup(Lookup l) { lookup.store(l, std::memory_order_release); }

void BaseErrorManager::SetCurrent(BaseErrorManager* m) { current = m; }

void BaseErrorManager::Reset() {
  internalError.clear();
  internalErrorCode = 0;
  userError.clear();
  userErrorCode = 0;
  explanation.clear();
  // Setting an equal text again would free and copy it on every reply.
  if (std::strcmp(SqlClass, "00") != 0) SqlClass = "00";
  if (std::strcmp(SqlSubclass, "000") != 0) SqlSubclass = "000";
}

BaseErrorManager::Saved BaseErrorManager::Save() const {
  Saved s;
  s.internalError = internalError;
  s.userError = userError;
  s.explanation = explanation;
  s.internalErrorCode = internalErrorCode;
  s.userErrorCode = userErrorCode;
  s.sqlClass = static_cast<const char*>(SqlClass);
  s.sqlSubclass = static_cast<const char*>(SqlSubclass);
  return s;
}

void BaseErrorManager::Restore(const Saved& s) {
  internalError = s.internalError;
  userError = s.userError;
  explanation = s.explanation;
  internalErrorCode = s.internalErrorCode;
  userErrorCode = s.userErrorCode;
  if (s.sqlClass != static_cast<const char*>(SqlClass)) SqlClass = s.sqlClass.c_str();
  if (s.sqlSubclass != static_cast<const char*>(SqlSubclass)) SqlSubclass = s.sqlSubclass.c_str();
}

void BaseErrorManager::Append(std::string& to, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nul = text.find('\0', at);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    to.append(text.substr(at, end - at));
    at = end + 1;
  }
}

void BaseErrorManager::RaiseError(Error& e) {
  Append(internalError, e.Text());
  internalErrorCode = e.Code();
}

void BaseErrorManager::SetUserError(UserError& e) {
  Append(userError, e.Text());
  userErrorCode = e.Code();
  SqlClass = e.GetSqlClass();
  SqlSubclass = e.GetSqlSubclass();
}

void BaseErrorManager::AddExplanation(ExplainError& e) {
  Append(explanation, e.Text());
  Append(internalError, e.Text());
}

void BaseErrorManager::FatalError(const char* message) {
  BaseErrorManager* m = MyErrorManager();
  std::cerr << (message ? message : "") << '\n'
            << (m ? m->GetInternalErrorString() : "Fatal Tarvenal Error") << '\n'
            << "KEL checking failed in \"" << __FILE_NAME__ << ' ' << __LINE__ << "\"\n";
  printError(nullptr);
  std::abort();
}

// --- ServerErrorManager ---

void ServerErrorManager::SetServerResponse(QV_Data_t*) {
  std::cerr << "ERROR, called SetServerResponse on server!!" << std::endl;
}

void ServerErrorManager::SetLog(ErrLog* log) { server_log.store(log, std::memory_order_release); }

QV_Data_t* ServerErrorManager::CreateResponse() {
  if (!internalError.empty()) {
    std::string_view text = internalError;
    if (text.back() == '\n') text.remove_suffix(1);
    if (ErrLog* log = server_log.load(std::memory_order_acquire))
      log->log(log_error, "%.*s", static_cast<int>(text.size()), text.data());
    else
      std::cerr << text << std::endl;
  }
  char code[16];
  std::snprintf(code, sizeof code, "%d", userErrorCode);
  StringArray items;
  items << userError.c_str() << "" << explanation.c_str() << code << SqlClass << SqlSubclass;
  const char* packed = items.Pack();
  const std::size_t len = std::strlen(packed) + 1;
  char* body = new char[len];
  std::memcpy(body, packed, len);
  Reset();
  return new QV_ErrorMsg_t(body, static_cast<uint32_t>(len), 0);
}

// --- ClientErrorManager ---

void ClientErrorManager::Reset() {
  BaseErrorManager::Reset();
  serverErrorCode = 0;
}

void ClientErrorManager::SetServerResponse(QV_Data_t* reply) {
  if (reply == nullptr) {
    userError += "No Error Message Avaliable";
    internalError += "  ";
    explanation += "  ";
    serverErrorCode = -2;
    return;
  }
  if (reply->GetPktType() != QV_ErrorMsg_t::kPktType) return;
  // Only through the body's checked text: a received body that was refused
  // holds none, and then gives no items.
  const auto* msg = dynamic_cast<const QV_StringData_t*>(reply);
  StringArray items;
  items.Unpack(msg ? msg->GetText() : nullptr);
  auto item = [&items](int32_t i) -> const char* {
    return i < items.GetCount() ? items[i].String() : nullptr;
  };
  const std::pair<std::string*, int32_t> texts[] = {
      {&userError, 0}, {&internalError, 1}, {&explanation, 2}};
  for (const auto& [to, i] : texts)
    if (const char* t = item(i)) Append(*to, t);
  SqlClass = item(4);
  SqlSubclass = item(5);
  serverErrorCode = -1;
  if (const char* c = item(3)) {
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(c, c + std::strlen(c), v);
    if (ec == std::errc() && end != c) serverErrorCode = v;
  }
}

QV_Data_t* ClientErrorManager::CreateResponse() {
  std::cerr << "ERROR, called CreateResponse on client!!" << std::endl;
  std::exit(-1);
}
