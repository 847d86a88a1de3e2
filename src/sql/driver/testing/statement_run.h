// For the driver's tests: one statement run by the query driver on a
// session thread of a client descriptor, with what it answered, and plan
// texts with their temporary numbers renumbered so they compare.
#pragma once

#include <map>
#include <regex>
#include <string>

#include "client_desc.h"
#include "error_manager.h"
#include "sql/driver/query.h"
#include "session_fakes.h"

namespace statement_testing {

struct outcome {
  int rc = -1;
  std::string result;  // the result relation's name
  std::string explanation;
  std::string internal;
};

// sql run by the driver on a session thread of desc, the session's errors
// reset first.
inline outcome run(ClientDesc& desc, const std::string& sql) {
  outcome o;
  session_testing::run_session(desc, [&](tarvthread_t&) {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    if (em != nullptr) em->Reset();
    Query q(sql.c_str(), false);
    o.rc = q.Execute();
    o.result = q.GetResultFileName();
    if (em != nullptr) {
      o.explanation = em->GetExplanation();
      o.internal = em->GetInternalErrorString();
    }
  });
  return o;
}

// "$$__tmpfile<N>" renumbered 0, 1, ... in order of first appearance.
inline std::string normalized(const std::string& text) {
  static const std::regex tmp(R"(\$\$__tmpfile(\d+))");
  std::map<std::string, int> seen;
  std::string out;
  size_t last = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), tmp); it != std::sregex_iterator();
       ++it) {
    out += text.substr(last, it->position() - last);
    auto [pos, fresh] = seen.emplace((*it)[1].str(), static_cast<int>(seen.size()));
    out += "$$__tmpfile" + std::to_string(pos->second);
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

}  // namespace statement_testing
