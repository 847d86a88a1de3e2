// The statement loop, the shell commands and the outcome report.
#include "shell_commands.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "shell_settings.h"
#include "tarv_connect.h"

namespace tarvql {

namespace {

// Matches exactly and with regard to case. Callers pass the command names in capitals, so a
// lower-case word would not match here.
bool is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

// Changes only ASCII a to z, whatever the locale; other bytes, such as those of a multi-byte
// character, pass through unchanged.
std::string upper(const char* text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void error_line(const std::string& text) { std::cerr << "*TARVQL ERROR:  " << text << std::endl; }

void show_settings() {
  std::cout << "EDITOR        " << EDITOR << '\n'
            << "GRAN          " << granOfPrinting << '\n'
            << "PAUSING       " << (pausingMode ? "ON" : "OFF") << '\n'
            << "QUERYNUMBER   " << QueryNumber << '\n'
            << "TAG           " << (TagString ? TagString : "") << '\n'
            << '\n';
}

// "ON" or "OFF" into pausingMode; false for anything else.
bool set_pausing(const std::string& word) {
  // The word must already be in capitals, so callers pass it through upper(). A refused word
  // leaves the mode as it was.
  if (word != "ON" && word != "OFF") return false;
  pausingMode = word == "ON";
  return true;
}

// Needs three words, which do_one_query checks before calling. The name is matched in capitals,
// but the editor and tag values are used as w holds them.
void set_variable(const WordList& w) {
  const std::string name = upper(w[1]);
  if (name == "EDITOR") {
    ReplaceOwned(EDITOR, w[2]);
  } else if (name == "TAG") {
    SetTagString(w[2]);
  } else if (name == "QUERYNUMBER") {
    // atoi gives 0 for text that is not a number. The number is raised before a statement runs, so
    // after "set querynumber 5" the next statement is number 6.
    QueryNumber = std::atoi(w[2]);
  } else if (name == "GRAN") {
    // Written ":<n>": the first character is skipped.
    const int value = *w[2] ? std::atoi(w[2] + 1) : 0;
    // ":10" gives 10, while an empty word, ":" and ":x" all give 0 and are refused, leaving the
    // old granularity in force.
    if (value > 0)
      granOfPrinting = value;
    else
      error_line("Granularity must be > 0");
  } else if (name == "PAUSING") {
    if (!set_pausing(upper(w[2]))) error_line("Invalid 'SET PAUSING' command: " + upper(w[2]));
  } else {
    error_line("Invalid 'SET' command: " + name);
  }
}

void pausing_command(const WordList& w) {
  const std::string second = upper(w[1]);
  if (second != "MODE") {
    error_line("Invalid 'PAUSING' command: " + second);
  } else if (!set_pausing(upper(w[2]))) {
    error_line("Invalid 'PAUSING MODE' command: " + upper(w[2]));
  }
}

// Entries are held in full, so that a re-run sends the real text, and are masked only when shown.
void list_history() {
  for (int32_t i = 0; i < History.GetCount(); ++i) std::cout << MaskSecrets(History[i]) << ";\n";
}

// The numbers start at 0 and are the ones history_entry accepts after "!" and "e!".
void numbered_history() {
  for (int32_t i = 0; i < History.GetCount(); ++i) {
    std::cout << i << '\t';
    for (const char c : MaskSecrets(History[i])) {
      std::cout << c;
      // A tab after each line break keeps the later lines of an entry in the text column, clear of
      // the numbers.
      if (c == '\n') std::cout << '\t';
    }
    std::cout << '\n';
  }
}

void append_history(const char* text) { History << text; }

// Puts a copy of text into the statement buffer, growing it if needed.
void into_buffer(const char* text) {
  // The count includes the terminating null, which memcpy below must carry over too.
  const int n = static_cast<int>(std::strlen(text)) + 1;
  if (n > BufferSize) {
    // Rounds up to whole blocks of 1024 bytes: 1024 stays 1024, and 1025 becomes 2048.
    const int grown = (n + 1023) / 1024 * 1024;
    // Buffer takes the returned pointer, so a pointer into the old buffer must not be used after
    // this. BufferSize has to change with it, because read_query_string is handed both.
    Buffer = GrowBuffer(Buffer, 0, grown);
    BufferSize = grown;
  }
  std::memcpy(Buffer, text, static_cast<size_t>(n));
}

// The history entry a re-run or edit names: its number, or -1 after the
// "Event not found" message. rest is the word after "!" (re-run) or "e!"
// (edit): "!" names the newest entry, digits its number.
int history_entry(const char* rest) {
  int n;
  if (rest[0] == '!' && rest[1] == '\0') {
    // With three entries this is 2. With an empty history it is -1, which the range check below
    // turns into the "Event not found" message.
    n = History.GetCount() - 1;
  } else if (rest[0] >= '0' && rest[0] <= '9') {
    // atoi stops at the first character that is not a digit, so "2x" names entry 2.
    n = std::atoi(rest);
  } else {
    error_line(std::string("Event not found: ") + rest);
    return -1;
  }
  if (n < 0 || n >= History.GetCount()) {
    error_line("Event not found: " + std::to_string(n));
    return -1;
  }
  return n;
}

// Runs the set editor on path and waits for it: 0, or the error number when
// it could not be started. The editor setting is one program name (looked up
// through PATH, as a user's editor is) and the file its own argument, so no
// shell reads either of them.
int run_editor(const std::string& path) {
  char* argv[] = {EDITOR, const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno, so the result is passed on
  // directly.
  const int err = posix_spawnp(&child, EDITOR, nullptr, nullptr, argv, environ);
  if (err != 0) return err;
  int status = 0;
  // A signal can interrupt the wait, in which case it is simply repeated. The editor's own exit
  // status is not looked at: 0 means only that it ran and ended.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The edit command: the entry goes through the user's editor in a private
// temporary file (it may hold a password) and comes back as a new, not yet
// evaluated history entry.
void edit_history(const char* rest) {
  const int n = history_entry(rest);
  // history_entry has already printed the message.
  if (n < 0) return;
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkstemp overwrites the X characters in place, so from then on
  // path holds the real file name and serves the editor, the reading back and the removal.
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tarvql-edit-XXXXXX";
  const int fd = mkstemp(path.data());  // mode 0600
  if (fd < 0) {
    error_line("Could not create a temporary file: " + std::string(std::strerror(errno)));
    return;
  }
  // Entries are kept without their terminator, so it is put back here, as list_history does when
  // printing.
  const std::string text = std::string(History[n]) + ";\n";
  // A short write counts as a failure too, so the editor is not started on a cut-off statement.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    error_line("Could not write the temporary file " + path);
    // From here on every way out removes the file, since it may hold a password. A new early
    // return has to do the same.
    std::remove(path.c_str());
    return;
  }
  if (const int err = run_editor(path); err != 0) {
    error_line("Error from running command: " + std::to_string(err));
    std::remove(path.c_str());
    return;
  }
  // The file is opened again by name because many editors save by putting a new file in place of
  // the old one, which a descriptor held from before would not see.
  std::ifstream back(path);
  if (!back) {
    error_line("Could not open file " + path);
    std::remove(path.c_str());
    return;
  }
  SqlStream source(back, "history");
  // Reads a single statement into the shared Buffer, replacing the edit command that was there.
  // Anything after the first statement in the file is ignored.
  read_query_string(source, Buffer, BufferSize);
  back.close();
  std::remove(path.c_str());
  // The original entry stays as it was. The edited text becomes the newest entry, which is why
  // "!!" runs it next.
  append_history(Buffer);
  std::cout << "Use !!; to run the query:" << '\n' << MaskSecrets(Buffer) << '\n';
}

// Runs a nested statement loop and puts the tag back afterwards, so a "set tag" inside the script
// ends with it. Other settings, the history and the query number stay as the script left them, and
// a quit in the script ends only the inner loop.
void run_script(TarvCursor& cursor, const char* file) {
  char* saved = nullptr;
  ReplaceOwned(saved, TagString);
  evaluate_queries(cursor, file);
  ReplaceOwned(TagString, saved);
  delete[] saved;
}

}  // namespace

// The expectation stays until evaluate_queries resets it, after the next command that returns 1.
void ExpectError(const char* text) { expectedError = text; }

// Empty means that no error is expected; CheckExpectedError tests the length.
void ResetExpectedError() { expectedError = ""; }

void SetTagString(const char* text) { ReplaceOwned(TagString, text); }

int Disconnect(TarvCursor& cursor) {
  if (const int r = cursor.unAuthenticate()) {
    error_line("Disconnect failed");
    CL_SAVE_ERROR(r);
  }
  // Returned after a failure as well, so that the statement loop prints the outcome report either
  // way.
  return 1;
}

// Walks the raw text instead of joining the words, so inner spacing and line breaks survive: "echo
// a  b" prints the prefix and then "a  b" with both inner spaces.
void Echo(const char* prefix, const char* text) {
  const WordList words(text);
  if (words.Count() <= 1) {
    std::cout << prefix;
    return;
  }
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  const char* p = text;
  while (*p && space(*p)) ++p;
  while (*p && !space(*p)) ++p;  // the command word
  if (*p) ++p;                   // and the one character after it
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return;
  std::cout << prefix;
  for (; *p; ++p) {
    std::cout << *p;
    // Each further line gets the prefix too, but a line break at the very end does not start
    // another one.
    if (*p == '\n' && p[1] != '\0') std::cout << prefix;
  }
}

void help() {
  static const char* const lines[] = {
      "Command                Description",
      "-------                -----------",
      "!!                     Redo the last command from history",
      "!<n>                   Redo command <n> from history",
      "connect <user[/pass]>  Connect as username <user>, password <pass>",
      "e!!                    Edit the last command from history",
      "e!<n>                  Edit command <n> from history",
      "echo <string>          Echo the echo prefix followed by <string>",
      "expect <code>          Expect error <code> from the next query",
      "h!                     Same as 'history'",
      "help                   Show command list and description (this)",
      "history                Show a numbered list of the SQL command history",
      "list                   Show an unnumbered list of the SQL command history",
      "pausing mode on        Same as 'set pausing on'",
      "printdb                NOT IMPLEMENTED",
      "set gran :<n>          Set the granularity of printing to <n>",
      "set pausing <on/off>   Set pausing between SQL executed from 'source' command",
      "                           on    Wait for user input between SQL statements",
      "                           off   Do not wait for user between SQL statements",
      "set querynumber <n>    Set the current query number to <n>",
      "set tag <string>       Set the tag string printed before records to <string>",
      "                           %q    Expands to print the query number",
      "                           %r    Expands to print the record number",
      "                           Example: set tag query-%q-record-%r;",
      "shutdown               Quit TARVQL and shut the server down, ending every session",
      "source <file>          Execute SQL commands/statements from <file>",
      "quit                   Quit TARVQL",
  };
  for (const char* line : lines) std::cout << line << '\n';
  std::cout << '\n';
}

void CheckExpectedError(TarvCursor& cursor, bool& error, bool& expected) {
  TarvErrorStatus& status = cursor.ErrorStatus();
  const std::string state =
      std::string(status.GetSqlClass()) + "-" + std::string(status.GetSqlSubclass());
  // The expected text must have the form class, dash, subclass, such as "QT-000". The state always
  // contains the dash, so an empty expectation cannot match an error.
  error = status.IsError();
  expected = error ? state == static_cast<const char*>(expectedError) : expectedError.Length() != 0;
}

void HandleError(TarvCursor& cursor, SqlStream* source) {
  bool error = false, expected = false;
  CheckExpectedError(cursor, error, expected);
  TarvErrorStatus& status = cursor.ErrorStatus();
  if (error && expected) {
    std::cout << "EXPECTED ERROR OCCURRED" << '\n';
    // Both error branches clear the status once they have read it, so that this failure is not
    // reported again with a later statement.
    status.Clear();
  } else if (error) {
    std::cout << "RETURN CODE " << status.GetServerErrorCode() << '\n';
    std::cerr << "SQLSTATE " << status.GetSqlClass() << "-" << status.GetSqlSubclass() << '\n';
    if (source != nullptr)
      std::cerr << "Error in query ending on line " << source->line << " in "
                << static_cast<const char*>(source->name) << '\n';
    else
      std::cerr << "Unexpected error" << '\n';
    // The detailed text is the internal one, and a server keeps its own
    // internal text in its log: what it said of the failure (its message
    // and explanation) comes first, so the user sees why.
    if (errorMode == TarvErrorStatus::kExtended && status.GetServerErrorCode() != 0) {
      const std::string said =
          std::string(status.GetSimpleErrorString()) + status.GetErrorExplanationString();
      // Adds a line break only where the text lacks one; the empty test comes first because back()
      // needs at least one character.
      std::cerr << said << (said.empty() || said.back() == '\n' ? "" : "\n");
    }
    status.GetDefaultErrorString(std::cerr);
    std::cerr << std::flush;
    status.Clear();
  } else if (expected) {
    if (source != nullptr)
      std::cerr << "*TARVQL ERROR:  EXPECTED ERROR DID NOT OCCUR in query ending on line "
                << source->line << " in " << static_cast<const char*>(source->name) << '\n';
    else
      std::cerr << "*TARVQL ERROR: EXPECTED ERROR DID NOT OCCUR" << '\n';
    std::cout << "RETURN CODE " << status.GetServerErrorCode() << '\n';
  } else {
    std::cout << "RETURN CODE " << status.GetServerErrorCode() << '\n';
  }
}

// Most commands match on their exact word count. A form that matches nothing, such as "quit now",
// falls through to the end and is sent to the server as a statement.
int do_one_query(SqlStream& source, TarvCursor& cursor, const char* prompt, bool& done) {
  if (prompt != nullptr) std::cout << prompt << std::flush;
  read_query_string(source, Buffer, BufferSize);
  // Tested before the buffer is looked at, so nothing read by a call that reaches the end of the
  // input is run.
  if (source.Ended()) {
    done = true;
    return 0;
  }
  if (Buffer[0] == '\0') return 0;
  const WordList w(Buffer);
  const char* first = w[0];
  const int n = w.Count();
  if (is(first, "QUIT") && n == 1) {
    done = true;
    return 0;
  }
  if (is(first, "SET") && n == 1) {
    show_settings();
    return 0;
  }
  if (is(first, "SET") && n == 2) {
    error_line(std::string("Invalid 'SET' command: ") + w[1]);
    return 0;
  }
  if (is(first, "SET") && n == 3) {
    set_variable(w);
    return 0;
  }
  // Must return 0: with 1 the loop would check the expectation against this command itself and
  // then reset it before the next statement.
  if (is(first, "EXPECT") && n == 2) {
    ExpectError(w[1]);
    return 0;
  }
  // Takes any number of words and passes the whole buffer, since Echo needs the original spacing.
  if (is(first, "ECHO")) {
    Echo(ECHO_PREFIX, Buffer);
    return 0;
  }
  if (is(first, "HELP") && n == 1) {
    help();
    return 0;
  }
  if (is(first, "PAUSING") && n == 3) {
    pausing_command(w);
    return 0;
  }
  if (is(first, "PRINTDB") && n == 1) {
    sql_eval("PRINTDB", cursor);
    return 1;
  }
  if (is(first, "SHUTDOWN") && n == 1) {
    sql_eval("shutdown", cursor);
    // Set whatever the outcome, so the loop ends even if the shutdown failed; the 1 still gets
    // that outcome reported first.
    done = true;
    return 1;
  }
  // Returns before append_history, so a password typed here does not enter the history.
  if (is(first, "CONNECT") && n == 2) {
    Connect(cursor, w[1]);
    return 1;
  }
  if (is(first, "DISCONNECT") && n == 1) return Disconnect(cursor);
  if (is(first, "SOURCE") && n == 2) {
    run_script(cursor, w[1]);
    // The nested loop has already reported the script's statements, so there is no outcome left
    // for the outer loop to print.
    return 0;
  }
  if (is(first, "LIST") && n == 1) {
    list_history();
    return 0;
  }
  if ((is(first, "H!") || is(first, "HISTORY")) && n == 1) {
    numbered_history();
    return 0;
  }
  if (first[0] == 'E' && first[1] == '!' && first[2] != '\0' && n == 1) {
    // Skips "E!", so "e!!" passes "!" and "e!3" passes "3".
    edit_history(first + 2);
    return 0;
  }
  if (first[0] == '!' && first[1] != '\0' && n == 1) {
    // Only a bare "!!" names the newest entry; "!!x" is refused here.
    if (first[1] == '!' && first[2] != '\0') {
      error_line(std::string("Event not found: ") + (first + 1));
      return 0;
    }
    const int entry = history_entry(first + 1);
    if (entry < 0) return 0;
    // Replaces the re-run command with the text it names and falls through, so the history gains
    // the full statement and not "!!".
    into_buffer(History[entry]);
  }
  append_history(Buffer);
  // Raised before the evaluation, so that the rows printed by this statement carry its own number
  // in the tag.
  ++QueryNumber;
  sql_eval(Buffer, cursor);
  return 1;
}

int evaluate_queries(TarvCursor& cursor, const char* file) {
  std::ifstream script;
  std::istream* in = &std::cin;
  if (file != nullptr) {
    script.open(file);
    if (!script) {
      error_line(std::string("Could not open file ") + file);
      return 1;
    }
    in = &script;
  }
  SqlStream source(*in, file ? file : "stdin");
  bool done = false;
  while (!done) {
    if (do_one_query(source, cursor, Prompt, done) == 1) {
      // Read before HandleError, which clears the status.
      const bool failed = cursor.ErrorStatus().IsError();
      HandleError(cursor, &source);
      ResetExpectedError();
      // A connection the server ended takes no more statements: stop here
      // rather than report each later one.
      if (failed && cursor.Cursor() != nullptr && cursor.Cursor()->is_conn_open() != 0) {
        error_line("The connection to the server was lost");
        return 2;
      }
    }
    if (file != nullptr && pausingMode) {
      std::cout << "---------- Press Enter To Continue -------------" << '\n' << std::flush;
      // Waits on standard input, not on the script, and drops what was typed up to the line break,
      // or 2048 characters at most.
      std::cin.ignore(2048, '\n');
    }
    std::cout << "\n\n";
  }
  if (verbose)
    std::cout << "Client " << clientId << " finished processing "
              << static_cast<const char*>(source.name) << '\n';
  std::cout << "\n\n" << std::flush;
  return 0;
}

}  // namespace tarvql
