// What the parser commands act on. Bifdef_pairs: the table of names that
// DEFINE and UNDEF keep and IFDEF and IFNDEF test, one per server process,
// kept across statements and sessions. Bsetenv: SETENV, which sets one of
// the SQL layer's diagnostic switches for the issuing session; Bswitch: how
// the readers of those switches ask for them.
//
// Invariants:
//   1. The table is read and changed only under scanAndParse (by the
//      parser's actions).
//   2. A name or value is stored only when it fits its field of 20
//      characters with its NUL, and a 21st entry is refused: never cut, never
//      written past a field.
//   3. SETENV never touches the process environment, which every session and
//      every helper the server starts share: it is the administrator's only,
//      takes only the names of Bswitch, and sets them in the issuing
//      session's query globals, which the readers consult before the
//      environment.
//   4. ENV() reads the process environment, which may hold secrets (paths
//      of key files, passwords), into a definition: it is the
//      administrator's only, and anyone else is refused with one message
//      before the variable is looked at, so that the refusal tells nothing
//      of the variable.
#pragma once

#include <cstdint>

class ClientDesc;
struct Aglob_vars_t;

class Bifdef_pairs {
 public:
  static constexpr int max_entries = 20;
  static constexpr int field_size = 20;

  // Appends name with value (null is empty); a name may be defined twice.
  // Null, or the error message when the name or value does not fit or the
  // table is full.
  static const char* define(const char* name, const char* value);
  // Removes the first entry of that name, moving the last entry into its
  // place; an unknown name is no error.
  static void undef(const char* name);
  static void undef_all();
  static bool is_defined(const char* name);
  static int count() { return used; }

 private:
  struct entry {
    char name[field_size];
    char value[field_size];
  };
  static int find(const char* name);

  static entry entries[max_entries];
  static int used;
};

// The diagnostic switches of the SQL layer, by the names SETENV and the
// environment give them.
enum class Bswitch : int32_t {
  kel_yydebug,           // KEL_YYDEBUG: the parser's trace level
  keep_duplicate_preds,  // KEEP_DUPLICATE_PREDS
  dont_execute,          // DONT_EXECUTE
  unparse_queries,       // UNPARSE_QUERIES
  print_original_plan,   // PRINT_ORIGINAL_PLAN
  print_plan,            // PRINT_PLAN: the plan reader prints what it reads
};

// SETENV name value for the calling session thread: null when done, else
// the error message (not the administrator's session, a name that is not a
// switch, a trace level that is not a number). An empty value switches the
// setting off, which gives the say back to the environment; KEL_YYDEBUG
// takes a decimal number, the others any other value as on.
const char* Bsetenv(const char* name, const char* value);

// ENV(name) for the calling session thread: null, with value the
// variable's value (null when it is not set), for the administrator's
// session; the error message for any other caller, value untouched.
const char* Benv_value(const char* name, const char*& value);

// The field of the query globals that holds a session's setting of which.
int32_t& Bswitch_field(Aglob_vars_t& g, Bswitch which);

// A switch as the calling session sees it: the session's setting when it is
// not 0, else the environment's (a variable set and not empty: its decimal
// value for KEL_YYDEBUG, 1 for the others), else 0.
int32_t Bswitch_value(Bswitch which);

// The descriptor of the calling session thread; null on any other thread.
ClientDesc* Bsession_desc();
