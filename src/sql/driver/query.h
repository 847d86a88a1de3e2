// Query: one SQL statement run from its text to the name of the relation
// that holds its result, on the session thread of the client that sent it.
// Execute installs the statement's own query globals in the session's
// descriptor (and puts the ones before back on every way out, so statements
// run inside the check of another nest), parses under scanAndParse, begins
// the implicit transaction, checks, executes the statement's operator and
// commits what it began.
#pragma once

#include <string>

class Query {
 public:
  // The result name's buffer, as large as any the plan reader fills.
  static constexpr int kResultNameSize = 160;
  // The deepest nesting of statements run inside the checks of others (a
  // view over a view, a sub-query of a view): deeper ones are refused.
  static constexpr int kMaxNesting = 8;

  // No text yet: InitQuery gives it before Execute.
  Query() = default;
  Query(const char* text, bool relaxSecurity) { InitQuery(text, relaxSecurity); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // The statement to run (copied; null for none) and whether it runs with
  // relaxed security (the SELECT rights not asked); empties the result name.
  void InitQuery(const char* text, bool relaxSecurity);
  // Runs the statement: 0, or the internal error number of the failing step
  // with its texts in the session's error manager (47 for a parse error, 48
  // for a check error, each with the diagnostic as its explanation). A
  // transaction the driver began is left attached after a failure: the
  // creator aborts it.
  int Execute();
  // The result relation's name after a success; empty when the statement
  // left none.
  const char* GetResultFileName() const { return _result; }
  // The stored text; null when none was given.
  const char* GetQueryString() const { return _has_text ? _text.c_str() : nullptr; }

 private:
  struct Statement;
  int Do(Statement& s);

  std::string _text;
  bool _has_text = false;
  bool _relax = false;
  char _result[kResultNameSize] = {};
};
