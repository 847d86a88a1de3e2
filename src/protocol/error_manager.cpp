// The error managers, the error reply, and the layer through which saveError
// (src/utils) reaches the thread's manager.
#include "error_manager.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "errlog.h"
#include "qv_text.h"
#include "save_error.h"
#include "string_array.h"

namespace {

// The lookup and the log are shared by all threads, hence atomic; current is separate for each
// operating-system thread and needs no lock.
std::atomic<BaseErrorManager::Lookup> lookup{nullptr};
thread_local BaseErrorManager* current = nullptr;
// Not owned. Whoever sets a log must unset it before destroying it, because CreateResponse uses
// the pointer without further checks.
std::atomic<ErrLog*> server_log{nullptr};

// saveError and its companions, as the error classes do them.
class manager_errors final : public ThreadErrors {
 public:
  // The temporary error reports at the end of the statement, after the place has been streamed
  // into it.
  void Save(int n, const char* file, int line) override { IntError(n) << ELoc(file, line); }
  const char* InternalText() override {
    BaseErrorManager* m = BaseErrorManager::MyErrorManager();
    return m ? m->GetInternalErrorString() : nullptr;
  }
  void Clear() override {
    if (BaseErrorManager* m = BaseErrorManager::MyErrorManager()) m->Reset();
  }
  void Trace(int n, const char* file, int line) override {
    // A plain Error adds no table text and sets no user error, but its code still replaces the
    // manager's internal code.
    Error(n) << "called " << ELoc(file, line);
  }
};

// Holds no state, so one object serves the managers of all threads, and installing it again for
// another manager changes nothing.
manager_errors the_errors;

}  // namespace

// --- BaseErrorManager ---

BaseErrorManager::BaseErrorManager() {
  // Where there is a manager, saveError must reach it.
  InstallThreadErrors(&the_errors);
}

BaseErrorManager::~BaseErrorManager() {
  // Keeps the thread from finding a destroyed manager. Only the destroying thread's own pointer is
  // cleared; a manager made current on another thread must be unset there.
  if (current == this) current = nullptr;
}

BaseErrorManager* BaseErrorManager::MyErrorManager() {
  const Lookup l = lookup.load(std::memory_order_acquire);
  // An installed lookup decides alone: when it answers null the result is null, with no fall back
  // to current.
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
  // Compares the characters, not the pointers, so an unchanged state is not assigned again.
  if (s.sqlClass != static_cast<const char*>(SqlClass)) SqlClass = s.sqlClass.c_str();
  if (s.sqlSubclass != static_cast<const char*>(SqlSubclass)) SqlSubclass = s.sqlSubclass.c_str();
}

void BaseErrorManager::Append(std::string& to, std::string_view text) {
  // Copies the pieces between NULs. For "ab\0cd" it appends [0, 2), moves at to 3 and appends [3,
  // 5); at then becomes 6, past the size of 5, and the loop ends. Empty pieces add nothing.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nul = text.find('\0', at);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    to.append(text.substr(at, end - at));
    at = end + 1;
  }
}

void BaseErrorManager::RaiseError(Error& e) {
  // Texts accumulate while the code is overwritten, so after an error and its traces the code is
  // that of the last one to end.
  Append(internalError, e.Text());
  internalErrorCode = e.Code();
}

void BaseErrorManager::SetUserError(UserError& e) {
  // Here too the texts add up, and the code and SQL state of the latest user error win.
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
  // Looked up at this moment because the function is static; without a manager a fixed text takes
  // the place of the internal one.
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

namespace {

// A source place as the error classes and the storage manager write it: a
// file name with a source suffix, a colon and a line number.
bool is_place(std::string_view word) {
  // For "data_source.cpp:351" the last colon is at 15, the rest is all digits and the part before
  // it ends in ".cpp". "b.cpp:" fails for want of digits, "load.txt:3" for its suffix. A bare
  // ".cpp:3" fails too, since something must precede the suffix.
  const std::size_t colon = word.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == word.size()) return false;
  for (std::size_t i = colon + 1; i < word.size(); ++i)
    if (word[i] < '0' || word[i] > '9') return false;
  const std::string_view file = word.substr(0, colon);
  for (std::string_view suffix : {".cpp", ".cc", ".h"})
    if (file.size() > suffix.size() && file.substr(file.size() - suffix.size()) == suffix)
      return true;
  return false;
}

// A line that is nothing but a trace: "called at <place>", a storage
// manager's "called from:" and its numbered stack lines.
bool is_trace(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  // A blank line is not a trace, so WithoutPlaces keeps it.
  if (at == std::string_view::npos) return false;
  line.remove_prefix(at);
  if (line.rfind("called ", 0) == 0 || line == "called from:") return true;
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // "0) io.cpp:713" counts as a stack line. So does a line of prose that begins with a number, a
  // parenthesis and a blank: it would be left out of the reply.
  return digits > 0 && line.substr(digits).rfind(") ", 0) == 0;
}

}  // namespace

std::string ServerErrorManager::WithoutPlaces(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // Without a further line end, find gives npos and min makes it the size, so the last line is
    // handled like the others. It then gains a line end that the input did not have.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (is_trace(line)) continue;
    // Word by word: a place goes, and with it the "at" or "in" before it.
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t next = std::min(line.find_first_of(" \t", i), line.size());
      if (next > i) {
        const std::string_view word = line.substr(i, next - i);
        if (!is_place(word)) {
          words.push_back(word);
        } else if (!words.empty() && (words.back() == "at" || words.back() == "in")) {
          // The "at" was already kept as a word and is taken back once a place follows it:
          // "occurred at a.cpp:3 trying" becomes "occurred trying". An "at" before another word
          // stays.
          words.pop_back();
        }
      }
      i = next + 1;
    }
    // No words are left either because the line held only places, as "at w.h:7", which is dropped,
    // or because it was empty or blank, which is kept as an empty line.
    if (words.empty() && !line.empty() && line.find_first_not_of(" \t-") != std::string_view::npos)
      continue;  // it held places alone
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k > 0) out += ' ';
      out += words[k];
    }
    out += '\n';
  }
  return out;
}

QV_Data_t* ServerErrorManager::CreateResponse() {
  if (!internalError.empty()) {
    std::string_view text = internalError;
    // One final line end is removed because the write to standard error adds its own.
    if (text.back() == '\n') text.remove_suffix(1);
    if (ErrLog* log = server_log.load(std::memory_order_acquire))
      log->log(log_error, "%.*s", static_cast<int>(text.size()), text.data());
    else
      std::cerr << text << std::endl;
  }
  // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes are enough.
  char code[16];
  std::snprintf(code, sizeof code, "%d", userErrorCode);
  std::string internal;
  if (replyWithInternal) {
    const std::string reasons = WithoutPlaces(internalError);
    // The limit applies to what is left after the places are removed. The note on the rest is
    // added on top, so the item can be slightly longer than the limit.
    internal = reasons.substr(0, kMaxReplyInternalText);
    if (reasons.size() > internal.size())
      internal += "\n... (" + std::to_string(reasons.size() - internal.size()) +
                  " more bytes in the server's log)\n";
  }
  StringArray items;
  // The client reads these six items by position, so their order and number are part of the
  // protocol; an empty item must still be sent.
  items << userError.c_str() << internal.c_str() << explanation.c_str() << code << SqlClass
        << SqlSubclass;
  const char* packed = items.Pack();
  // The final NUL is counted and sent: a body without one is refused by the receiver.
  const std::size_t len = std::strlen(packed) + 1;
  char* body = new char[len];
  std::memcpy(body, packed, len);
  // Must come after packing, since it empties the texts and SQL state the items are built from.
  Reset();
  return new QV_ErrorMsg_t(body, static_cast<uint32_t>(len), 0);
}

// --- ClientErrorManager ---

void ClientErrorManager::Reset() {
  // HandleError calls this through the virtual function, so it also clears the server's code on a
  // client.
  BaseErrorManager::Reset();
  serverErrorCode = 0;
}

void ClientErrorManager::SetServerResponse(QV_Data_t* reply) {
  if (reply == nullptr) {
    // Appended to what is already there, and the SQL state is left alone.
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
  // Null stands for an item the reply does not have, so a short reply is read as far as it goes.
  auto item = [&items](int32_t i) -> const char* {
    return i < items.GetCount() ? items[i].String() : nullptr;
  };
  const std::pair<std::string*, int32_t> texts[] = {
      {&userError, 0}, {&internalError, 1}, {&explanation, 2}};
  for (const auto& [to, i] : texts)
    if (const char* t = item(i)) Append(*to, t);
  // Unlike the texts these are replaced, even when the item is missing: a reply of two items
  // leaves both empty instead of "00" and "000".
  SqlClass = item(4);
  SqlSubclass = item(5);
  // Stays -1 unless a number is read. "-999" gives -999, while an empty item, "abc" or a number
  // beyond 32 bits leaves -1. Characters after the digits are ignored.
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
