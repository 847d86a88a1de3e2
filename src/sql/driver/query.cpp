// The query driver: the statement's globals installed and put back, the
// parse under the parse lock, the implicit transaction, the check, the
// execution of the statement's operator and the commit.
#include "sql/driver/query.h"

#include <array>
#include <atomic>
#include <cstring>
#include <iostream>
#include <istream>
#include <memory>
#include <new>

#include "base/smthread.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "mask_secrets.h"
#include "sql/catalog/acat.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bop.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "save_error.h"
#include "sql/optimize/search/anode.h"
#include "sql/optimize/search/aopalgo.h"
#include "sql/optimize/search/asearch.h"

namespace {

constexpr Bswitch kSwitches[] = {
    Bswitch::kel_yydebug,     Bswitch::keep_duplicate_preds, Bswitch::dont_execute,
    Bswitch::unparse_queries, Bswitch::print_original_plan,  Bswitch::print_plan,
};
constexpr int kSwitchCount = sizeof kSwitches / sizeof kSwitches[0];

// Releases the parse lock on every way out of the parse.
class parse_lock_t {
 public:
  // 0, or tarvSM_ERROR recorded with the lock's error chain.
  int acquire() {
    w_rc_t rc = scanAndParse.acquire();
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
    _held = true;
    return 0;
  }
  void release() {
    if (_held) scanAndParse.release();
    _held = false;
  }
  ~parse_lock_t() { release(); }

 private:
  bool _held = false;
};

// What the parse, the check or the execution said of the statement may
// quote its passwords (a parse error's token): they go from the texts the
// client and the server's log receive.
void maskSecretsOfStatement(const char* text) {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  if (em == nullptr || MaskSecrets(text) == text) return;
  BaseErrorManager::Saved saved = em->Save();
  for (std::string* t : {&saved.internalError, &saved.userError, &saved.explanation})
    *t = MaskSecretsOf(text, *t);
  em->Restore(saved);
}

// Whether the implicit transaction of the statement must outlive a crash
// once committed. A query reads and writes only its temporary relations,
// and the drop of a temporary relation changes nothing else: a restart
// removes every temporary store, so neither commit forces the log.
bool durable_statement(const Bastnode_t& root) {
  if (root.op == Bastnode_t::query) return false;
  if (root.op == Bastnode_t::utility && root.nargs > 0 &&
      root.args[0].op == Bastnode_t::drop_table && root.args[0].nargs > 0) {
    const char* name = root.args[0].args[0].int_text;
    return name == nullptr || !Acat_t::is_temporary_name(name);
  }
  return true;
}

bool transaction_attached() {
  smthread_t* t = smthread_t::me();
  return t != nullptr && t->xct() != nullptr;
}

// The block of the last statement that ended, for the next one: a
// statement is one large block, and its allocation each time merged every
// small free chunk of the allocator. A statement run inside another's check
// finds the block taken and has one of its own.
std::atomic<void*> spareStatement{nullptr};

}  // namespace

// What one statement owns while it runs; the globals only point into it.
struct Query::Statement {
  Statement() : memo(memoBuckets.data(), static_cast<int>(memoBuckets.size())) {}
  static void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (void* block = spareStatement.exchange(nullptr); block != nullptr) return block;
    return ::operator new(size, std::nothrow);
  }
  static void operator delete(void* block) noexcept {
    void* none = nullptr;
    if (!spareStatement.compare_exchange_strong(none, block)) ::operator delete(block);
  }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
  Aglob_vars_t globals;
  Acat_t cat;
  Asearch_t search;
  Aoptimizeroptions_t options;  // 1, 1, 0, 0, 0, 0
  std::array<Alist_t<Ahashnode_t>, 67> memoBuckets;  // before memo, which uses them
  Ahashtable_t memo;
  Bparser_state_t state;
};

void Query::InitQuery(const char* text, bool relaxSecurity) {
  _relax = relaxSecurity;
  _has_text = text != nullptr;
  _text.assign(text != nullptr ? text : "");
  _result[0] = '\0';
}

int Query::Execute() {
  _result[0] = '\0';
  ClientDesc* d = Bsession_desc();
  if (d == nullptr || d->qprocGlobVars == nullptr) {
    IntError(tarvFAILURE) << "a statement runs on the session thread of its client "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  // Heap, not stack: statements nest inside checks, on 64 KB thread stacks.
  std::unique_ptr<Statement> s(new (std::nothrow) Statement);
  if (s == nullptr) return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  Aglob_vars_t* const before = d->qprocGlobVars;
  // Views and sub-queries run statements inside the check of another, on
  // the session's stack: a chain of them stops at a fixed depth.
  const auto* outer = static_cast<const Bparser_state_t*>(before->parser_state);
  s->state.nesting = outer != nullptr ? outer->nesting + 1 : 0;
  if (s->state.nesting > kMaxNesting) {
    (void)saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
    ExplainError() << "Views and sub-queries nest more than " << kMaxNesting << " levels deep";
    return tarvFAILURE;
  }
  Aglob_vars_t& g = s->globals;
  g.no_secondary_joins = 1;
  // A statement started inside a relaxed one is relaxed too (a view's query
  // run by the check of the statement that reads the view).
  g.relax_security = before->relax_security != 0 || _relax ? 1 : 0;
  g.cat = &s->cat;
  g.search = &s->search;
  g.oopt = &s->options;
  g.hashtable = &s->memo;
  g.parser_state = &s->state;
  s->search.lognodes.reset();
  s->search.phynodes.reset();
  // The session's own settings (SETENV) come along into the statement; the
  // diagnostic flags are then what the session sees, its setting first,
  // then the environment, read at every statement.
  for (Bswitch w : kSwitches) Bswitch_field(g, w) = Bswitch_field(*before, w);
  g.dont_execute_queries = Bswitch_value(Bswitch::dont_execute);
  g.unparse_queries = Bswitch_value(Bswitch::unparse_queries);
  g.print_plan = Bswitch_value(Bswitch::print_original_plan) != 0 || d->verboseLevel > 1 ? 1 : 0;
  int32_t installed[kSwitchCount];
  for (int i = 0; i < kSwitchCount; ++i) installed[i] = Bswitch_field(g, kSwitches[i]);

  d->qprocGlobVars = &g;
  sthread_t* self = sthread_t::me();
  void* const user_before = self->user();
  self->set_user(nullptr);

  const int rc = Do(*s);
  if (rc != 0) {
    (void)traceError(rc, __FILE__, __LINE__);
    // A failed check explained itself; a failed parse is explained here.
    if (rc == tarvQ_PARSE_ERROR) ExplainError() << s->state.errstream.text();
    maskSecretsOfStatement(_text.c_str());
  }
  s->search.CleanUp();
  // What SETENV changed during the statement is the session's from now on.
  for (int i = 0; i < kSwitchCount; ++i) {
    const int32_t now = Bswitch_field(g, kSwitches[i]);
    if (now != installed[i]) Bswitch_field(*before, kSwitches[i]) = now;
  }
  d->qprocGlobVars = before;
  self->set_user(user_before);
  return rc;
}

int Query::Do(Statement& s) {
  Aglob_vars_t& g = s.globals;
  Bparser_state_t& state = s.state;
  s.search.Initialize();
  // On the heap, as the rest of the statement: statements nest on small
  // thread stacks.
  std::unique_ptr<Aquery_t> graph(new (std::nothrow) Aquery_t);
  if (graph == nullptr) return saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  g.query = graph.get();
  struct graph_out {
    Aglob_vars_t& g;
    ~graph_out() { g.query = nullptr; }
  } out{g};
  const char* text = _text.c_str();
  if (g.print_plan != 0) {
    std::cout << "The query was: " << '\n' << MaskSecrets(text) << "\n\n" << std::flush;
  }
  state.sql_text = text;

  parse_lock_t lock;
  if (int e = lock.acquire()) return e;
  state.reset();
  Btext_buf buf(text);
  std::istream in(&buf);
  if (state.DoParse(&in) != 0) return saveError(tarvQ_PARSE_ERROR, __FILE_NAME__, __LINE__);
  // The check runs without the lock: the statements it runs for views take
  // it again.
  lock.release();

  const Bastnode_t& root = state.root;
  const bool transaction_statement =
      root.op == Bastnode_t::utility && root.nargs > 0 &&
      (root.args[0].op == Bastnode_t::begin_trans || root.args[0].op == Bastnode_t::end_trans);
  bool began = false;
  if (!transaction_statement && !transaction_attached()) {
    if (int e = Acat_t::begin_trans()) return traceError(e, __FILE__, __LINE__);
    began = true;
  }
  if (int e = Btypecheck_statement(state)) return e;
  if (g.unparse_queries != 0) {
    state.root.op->unparse(state.root, std::cout);
    std::cout << std::endl;
  }
  if (int e = state.root.op->execute(state.root)) return traceError(e, __FILE__, __LINE__);
  // What views and sub-queries were read into goes before the commit; after
  // a failure the creator's abort takes it. One that is the statement's
  // result (a view's relation read whole, whose large columns the plan
  // writer reads as they are) lives on for the client, which drops a
  // temporary result once it has read it.
  for (const std::string& name : state.temporaries) {
    if (name == state.result_name) continue;
    if (int e = Acat_t::drop_rel(name.c_str())) return traceError(e, __FILE__, __LINE__);
  }
  state.temporaries.clear();
  if (began) {
    if (int e = Acat_t::end_trans(durable_statement(root)))
      return traceError(e, __FILE__, __LINE__);
  }
  s.search.CleanUp();
  static_assert(Bparser_state_t::name_size <= kResultNameSize);
  std::memcpy(_result, state.result_name, sizeof state.result_name);
  _result[Bparser_state_t::name_size - 1] = '\0';
  return 0;
}
