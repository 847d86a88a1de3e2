// The tarvql command interpreter: the statement loop over a terminal or a
// script, the shell's own commands (settings, expect, echo, source, login
// and logout, history with re-running and editing), and the outcome report
// printed after every statement, login or logout sent to the server.
#pragma once

#include "shell_reader.h"

class TarvCursor;

namespace tarvql {

// The statement loop over file, or over standard input without one: 1 when
// the file cannot be opened, 2 when it stopped at a statement that failed on
// a connection the server had ended, else 0.
int evaluate_queries(TarvCursor& cursor, const char* file);
// Reads and handles one statement: 1 when it sent a statement, a login or
// a logout to the server (whatever the outcome), else 0. Sets done at the
// end of the input and for quit and shutdown.
int do_one_query(SqlStream& source, TarvCursor& cursor, const char* prompt, bool& done);
// The outcome report; source may be null.
void HandleError(TarvCursor& cursor, SqlStream* source);
// error: the cursor's status holds an error; expected: that error has the
// expected SQL state, or (without an error) an error was expected.
void CheckExpectedError(TarvCursor& cursor, bool& error, bool& expected);
void Echo(const char* prefix, const char* text);
void help();
void ExpectError(const char* text);
void ResetExpectedError();
void SetTagString(const char* text);
// Logs out as the disconnect command does: 1, after reporting a failure.
int Disconnect(TarvCursor& cursor);

}  // namespace tarvql
