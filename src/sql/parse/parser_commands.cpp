// The table of parser definitions and the session switches of SETENV.
#include "sql/parse/parser_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bpthread.h"
#include "client_desc.h"
#include "kel_check.h"
#include "tarvthread.h"

// Keeps a fixed table of name and value pairs for the parser's definitions, and reads and sets the
// session's switches. The table is static, so sessions share it, while a switch lives in the
// calling session's own variables, reached through its descriptor. Setting a switch and reading it
// both go through Bswitch_field, so they agree on the field. Operations that can be refused return
// a message, or null on success.
Bifdef_pairs::entry Bifdef_pairs::entries[Bifdef_pairs::max_entries];
// Entries 0 to used - 1 are live; what lies beyond them is stale and never searched.
int Bifdef_pairs::used = 0;

namespace {

bool fits(const char* text) {
  // Strictly less, because strcpy also writes the terminating null byte into the field.
  return std::strlen(text) < static_cast<size_t>(Bifdef_pairs::field_size);
}

}  // namespace

int Bifdef_pairs::find(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < used; ++i)
    if (std::strcmp(entries[i].name, name) == 0) return i;
  return -1;
}

const char* Bifdef_pairs::define(const char* name, const char* value) {
  if (name == nullptr) name = "";
  if (value == nullptr) value = "";
  if (!fits(name)) return "DEFINE name longer than 19 characters";
  if (!fits(value)) return "DEFINE value longer than 19 characters";
  // Every check comes before the first copy, so a refused definition leaves the table as it was.
  if (used == max_entries) return "DEFINE table full (20 names)";
  std::strcpy(entries[used].name, name);
  std::strcpy(entries[used].value, value);
  ++used;
  return nullptr;
}

void Bifdef_pairs::undef(const char* name) {
  const int i = find(name);
  if (i < 0) return;
  // The last entry fills the gap, which keeps the live entries contiguous but not in order:
  // removing A from A, B, C leaves C, B. For the last entry itself this is a self-assignment.
  entries[i] = entries[used - 1];
  --used;
}

void Bifdef_pairs::undef_all() { used = 0; }

bool Bifdef_pairs::is_defined(const char* name) { return find(name) >= 0; }

namespace {

constexpr struct {
  const char* name;
  Bswitch which;
} switches[] = {
    {"KEL_YYDEBUG", Bswitch::kel_yydebug},
    {"KEEP_DUPLICATE_PREDS", Bswitch::keep_duplicate_preds},
    {"DONT_EXECUTE", Bswitch::dont_execute},
    {"UNPARSE_QUERIES", Bswitch::unparse_queries},
    {"PRINT_ORIGINAL_PLAN", Bswitch::print_original_plan},
    {"PRINT_PLAN", Bswitch::print_plan},
};

const char* name_of(Bswitch which) {
  for (const auto& s : switches)
    if (s.which == which) return s.name;
  return "";
}


// A decimal number that fits an int32_t, with an optional sign.
bool decimal(const char* text, int32_t& out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // The end test refuses trailing text such as "12x"; the range test matters where long is wider
  // than 32 bits.
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

ClientDesc* Bsession_desc() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  // The cast is unchecked: it relies on the thread being a tarvthread_t.
  return p != nullptr ? static_cast<tarvthread_t*>(p)->GetClientDesc() : nullptr;
}

namespace {

// The calling session's descriptor when its user is the administrator.
ClientDesc* administrator_session() {
  ClientDesc* d = Bsession_desc();
  return d != nullptr && std::strcmp(d->GetAuthId(), "_SYSTEM") == 0 ? d : nullptr;
}

}  // namespace

const char* Benv_value(const char* name, const char*& value) {
  if (administrator_session() == nullptr) return "ENV() is the administrator's only";
  // On success value may still be null, for a null name or an unset variable; on refusal it is
  // left untouched.
  value = name != nullptr ? std::getenv(name) : nullptr;
  return nullptr;
}

const char* Bsetenv(const char* name, const char* value) {
  ClientDesc* d = administrator_session();
  if (d == nullptr) return "SETENV is the administrator's only";
  if (value == nullptr) value = "";
  for (const auto& s : switches) {
    if (name == nullptr || std::strcmp(name, s.name) != 0) continue;
    // Off without a value and with the number 0 ("SETENV DONT_EXECUTE 0"
    // turns the switch off, as it reads); on with any other value.
    int32_t v = *value != '\0' ? 1 : 0;
    int32_t number = 0;
    const bool is_number = decimal(value, number);
    if (s.which == Bswitch::kel_yydebug && *value != '\0' && !is_number)
      return "SETENV KEL_YYDEBUG takes a number";
    // Only the trace switch keeps its number as a level: "2" stores 2 for KEL_YYDEBUG but 1 for
    // PRINT_PLAN.
    if (is_number && (number == 0 || s.which == Bswitch::kel_yydebug)) v = number;
    if (d->qprocGlobVars == nullptr) return "SETENV outside a session";
    Bswitch_field(*d->qprocGlobVars, s.which) = v;
    return nullptr;
  }
  return "SETENV takes KEL_YYDEBUG, KEEP_DUPLICATE_PREDS, DONT_EXECUTE, UNPARSE_QUERIES, "
         "PRINT_ORIGINAL_PLAN or PRINT_PLAN";
}

int32_t& Bswitch_field(Aglob_vars_t& g, Bswitch which) {
  switch (which) {
    case Bswitch::kel_yydebug:
      return g.kel_yydebug;
    case Bswitch::keep_duplicate_preds:
      return g.keep_duplicate_preds;
    case Bswitch::dont_execute:
      return g.dont_execute_queries;
    case Bswitch::unparse_queries:
      return g.unparse_queries;
    case Bswitch::print_original_plan:
      // The field names are offset from the switch names here: print_plan belongs to
      // PRINT_ORIGINAL_PLAN, and print_ascii_plan to PRINT_PLAN.
      return g.print_plan;
    case Bswitch::print_plan:
      return g.print_ascii_plan;
  }
  Acheck_failed(__FILE_NAME__, __LINE__);  // every value is listed above
}

int32_t Bswitch_value(Bswitch which) {
  ClientDesc* d = Bsession_desc();
  if (d != nullptr && d->qprocGlobVars != nullptr) {
    const int32_t v = Bswitch_field(*d->qprocGlobVars, which);
    // Zero counts as not set in the session, so the environment then decides.
    if (v != 0) return v;
  }
  const char* env = std::getenv(name_of(which));
  if (env == nullptr || *env == '\0') return 0;
  if (which != Bswitch::kel_yydebug) return 1;
  const long v = std::strtol(env, nullptr, 10);
  // Clamped before narrowing, so a huge level keeps its sign; text without a leading number gives
  // 0.
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
