// The server command framework, the prototype table and the commands the
// coordinator carries out itself: "shutdown" and "commands"; "timer" and
// "op" by their argument rules. The commands that act on every data server
// and "printindex" need the cluster's command operator and the catalog's
// index names: until those exist they answer "Not implemented.".
#include "server_command.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "pcomm.h"
#include "pmain.h"
#include "save_error.h"
#include "server_globals.h"
#include "session.h"
#include "tarvthread.h"

// Splits the line at runs of delimiters, so no empty words arise: " timer  list\n" with " \t\n"
// gives "timer" and "list", and GetArgc() is 2. A null line gives no words at all, and delim is
// then not read.
ArgList::ArgList(const char* cline, const char* delim) {
  if (cline == nullptr) return;
  const std::string text(cline);
  size_t at = 0;
  // Words past max_words are dropped without an error, so a command sees at most that many, its
  // own name included.
  while (static_cast<int>(_argv.size()) < max_words) {
    at = text.find_first_not_of(delim, at);
    if (at == std::string::npos) break;
    const size_t end = text.find_first_of(delim, at);
    _argv.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    // at now stands on a delimiter; the next find_first_not_of steps over it and those that
    // follow.
    at = end;
  }
}

// An index outside the list, negative ones included, reads as an empty word. Match relies on this
// when it takes word 0 of a blank line.
const std::string& ArgList::operator[](int i) const {
  return i >= 0 && i < GetArgc() ? _argv[static_cast<size_t>(i)] : _empty;
}

// Dup makes a fresh object from the prototype and only that object gets the arguments, so the
// const prototypes in the table stay unchanged from one request to the next. The new command takes
// over the argument list.
std::unique_ptr<ServerCommand> ServerCommand::Clone(std::unique_ptr<ArgList> a) const {
  std::unique_ptr<ServerCommand> c = Dup();
  c->argList = std::move(a);
  return c;
}

// The whole word must match, in either case: "SHUTDOWN" finds "shutdown", "shut" does not.
void ServerCommand::Match(const ArgList& a, bool& isMatch) const {
  isMatch = strcasecmp(name, a[0].c_str()) == 0;
}

// Returning 0 means that the message is the only effect: RunCommand stops on a non-zero result and
// would go on to run the command here.
int ServerCommand::Check() {
  std::cerr << "BUG: subtype of ServerCommand does not define Check() function (required)."
            << std::endl;
  return 0;
}

namespace {

// Null when the caller is not on a bpthread_t or has no client attached. The cast is unchecked, so
// the underlying thread must be a tarvthread_t.
ClientDesc* session_desc() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p)->GetClientDesc() : nullptr;
}

// The id is compared exactly, case included; a thread without a client descriptor is no
// administrator.
bool is_administrator() {
  ClientDesc* d = session_desc();
  return d != nullptr && std::strcmp(d->GetAuthId(), "_SYSTEM") == 0;
}

}  // namespace

// The answer is in isAuthorized; the return value is 0 whichever way it goes, and RunCommand does
// not look at it.
int ServerCommand::Authorized(bool& isAuthorized) {
  isAuthorized = is_administrator();
  return 0;
}
int SystemCommand::Authorized(bool& isAuthorized) {
  isAuthorized = is_administrator();
  return 0;
}
int PublicCommand::Authorized(bool& isAuthorized) {
  isAuthorized = is_administrator();
  return 0;
}

// Empty strings rather than null, so that a caller such as run_commands can print the texts
// without testing them.
void ServerCommand::Help(const char*& options, const char*& description,
                         const char*& details) const {
  options = description = details = "";
}

// ---------------------------------------------------------------- the commands

namespace {

// A command of the table: its base kind, its help texts and its Run.
template <class Kind>
class TableCommand : public Kind {
 public:
  using RunFn = int (*)(const ArgList& args);
  // The help texts are kept as pointers, not copied, so they must outlive the prototype and its
  // clones. The table passes string literals.
  TableCommand(const char* word, ServerCommand::XctFlag f, const char* options,
               const char* description, const char* details, RunFn run)
      : Kind(word, f), _options(options), _description(description), _details(details), _run(run) {}

  // Copies the word, the transaction flag, the texts and the function, but no arguments; Clone
  // attaches those.
  std::unique_ptr<ServerCommand> Dup() const override {
    return std::make_unique<TableCommand>(this->name, this->needXCT, _options, _description,
                                          _details, _run);
  }
  int Run() override {
    // Stands in when no arguments were attached, as on a prototype itself, so a run function can
    // take a valid list for granted.
    static const ArgList none(nullptr, "");
    return _run(this->argList != nullptr ? *this->argList : none);
  }
  // Arguments are judged by the run functions, which know their own rules.
  int Check() override { return 0; }
  void Help(const char*& o, const char*& d, const char*& x) const override {
    o = _options;
    d = _description;
    x = _details;
  }

 private:
  const char* _options;
  const char* _description;
  const char* _details;
  RunFn _run;
};

// Commands whose work is on every data server or in the catalog's index
// names, which this server does not reach yet.
int not_built(const ArgList&) { return saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, __LINE__); }

int run_shutdown(const ArgList&) {
  shutdown_server();
  return 0;
}

// The count includes the command word, so "timer list" has 2. The option is compared with its
// case, unlike the command word: "TIMER list" works, "timer LIST" is not recognized. A wrong use
// is still a 0 return.
int run_timer(const ArgList& a) {
  if (a.GetArgc() != 2) {
    std::cout << "Error, expecting 1 argument" << std::endl;
  } else if (a[1] == "list") {
    FunctionTimer::List();
  } else if (a[1] == "clear") {
    FunctionTimer::Zap();
  } else {
    std::cout << "option not recognized" << std::endl;
  }
  return 0;
}

int run_op(const ArgList& a) {
  if (a.GetArgc() != 2) return 0;
  const int node = std::atoi(a[1].c_str());
  std::cout << "debugging: sending NO_OP msg to data server " << node << std::endl;
  // The unsigned comparison refuses negative ids along with large ones: -1 becomes 4294967295.
  // With 4 nodes, ids 0 to 3 pass.
  if (static_cast<unsigned>(node) >= static_cast<unsigned>(PComm::node_count())) {
    std::cout << "debugging: op[local id], id too big\n";
    return 0;
  }
  if (MasterPComm != nullptr) (void)MasterPComm->send_msg(tarv_op_t::NO_OP, node);
  return 0;
}

// Declared ahead because of a circle: the prototype of "commands" needs this function, the table
// needs the prototype, and the function walks the table.
int run_commands(const ArgList&);

using SysCmd = TableCommand<SystemCommand>;
using PubCmd = TableCommand<PublicCommand>;
constexpr ServerCommand::XctFlag no = ServerCommand::eNoXCT;

// The prototypes, constructed before main and never changed.
const PubCmd DiskStatsCommandPrototype("diskstats", no, "",
                                       "Print out disk usage statistics using "
                                       "sm->get_du_statistics()",
                                       "", not_built);
const SysCmd DumpThreadsCommandPrototype("dumpthreads", no, "",
                                         "Dump thread table using dumpthreads()", "", not_built);
const SysCmd DumpLocksCommandPrototype("dumplocks", no, "", "Dump the lock table of every server",
                                       "", not_built);
const SysCmd DumpTransactionsCommandPrototype("dumptransactions", no, "",
                                              "Dump transactions using os_m::dump_xcts(cout)", "",
                                              not_built);
const PubCmd TimerCommandPrototype("timer", no, "[list | clear]",
                                   "List or clear the function timers", "", run_timer);
const SysCmd OpCommandPrototype("op", no, "local_server_id",
                                "Send NO_OP message to specified data server", "", run_op);
const SysCmd ForceBufCommandPrototype("forcebuf", no, "", "Flush the buffer pool", "", not_built);
const SysCmd ShutdownCommandPrototype("shutdown", no, "", "Shutdown the system", "", run_shutdown);
const PubCmd BufferCommandPrototype("buffer", no, "", "Flush the buffers on all servers", "",
                                    not_built);
// The one row that asks for a transaction; the processor begins and ends it around Run.
const SysCmd PrintIndexCommandPrototype("printindex", ServerCommand::eRequireXCT,
                                        "IndexName (Format is database.relation_attribute)",
                                        "Print a CATALOG index using sm->print_index(stid)", "",
                                        not_built);
const PubCmd SetFailpointCommandPrototype(
    "setpoint", no, "", "set failpoint",
    "Use 'select * from sys_v_failpoint' to get list of existing failpoints.", not_built);
const PubCmd HelpCommandPrototype("commands", no, "", "Print out list of commands", "",
                                  run_commands);
const SysCmd PrintStatsCommandPrototype("printstats", no, "", "Print statistics", "", not_built);
const PubCmd DebugCommCommandPrototype("debugcomm", no, "", "Debug print for Comm system", "",
                                       not_built);

// CommandCount must equal the number of rows. Too many rows do not compile, but too few leave null
// pointers at the end, which GetCommand and run_commands would follow. The order here is the order
// in which "commands" lists them.
const ServerCommand* const table[ServerCommandProc::CommandCount] = {
    &DiskStatsCommandPrototype,        &DumpThreadsCommandPrototype,  &DumpLocksCommandPrototype,
    &DumpTransactionsCommandPrototype, &TimerCommandPrototype,        &OpCommandPrototype,
    &ForceBufCommandPrototype,         &ShutdownCommandPrototype,     &BufferCommandPrototype,
    &PrintIndexCommandPrototype,       &SetFailpointCommandPrototype, &HelpCommandPrototype,
    &PrintStatsCommandPrototype,       &DebugCommCommandPrototype};

int run_commands(const ArgList&) {
  for (const ServerCommand* c : table) {
    const char *o, *d, *x;
    // Help fills all three texts, but the details in x are not printed.
    c->Help(o, d, x);
    std::cout << c->GetName() << " " << o << "\n\t" << d << std::endl;
  }
  return 0;
}

}  // namespace

// The list has no null at its end; callers count to CommandCount.
const ServerCommand* const* ServerCommandProc::cmdList() { return table; }

// ---------------------------------------------------------------- processors

int ServerCommandProc::GetCommand(const char* commandLine) {
  // Dropping the previous command first means a failed lookup leaves cmd null, not the last
  // request's command.
  cmd.reset();
  auto words = std::make_unique<ArgList>(commandLine, " \t\n");
  for (const ServerCommand* proto : table) {
    bool match = false;
    proto->Match(*words, match);
    if (match) {
      // words is moved from here, which is sound only because the search returns at once.
      cmd = proto->Clone(std::move(words));
      return 0;
    }
  }
  return tarvCOMMAND_NOT_FOUND;
}

// Only a failed lookup shows in the return value. A refused, unchecked or failing command also
// returns 0, so the outcome has to be read from the error manager.
int ServerCommandProc::RunCommand(const char* commandLine, std::ostream& os) {
  if (int r = GetCommand(commandLine); r != 0) return r;
  bool ok = false;
  (void)cmd->Authorized(ok);
  if (!ok) {
    IntError(tarvNOT_AUTHORIZED_FOR_COMMAND) << ELoc(__FILE_NAME__, __LINE__);
    return 0;
  }
  if (cmd->Check() != 0) return 0;
  cmd->SetOutputStream(os);
  // session_thread_t::serve sets the priority to 0 before it dispatches each request, so this
  // value does not carry over to the next one.
  if (ClientDesc* d = session_desc(); d != nullptr) d->header._priority = 100;
  BeginTransaction();
  // Looked up after BeginTransaction because a failed begin is known only by the error it records.
  // Any internal error already recorded holds the command back too.
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  // A transaction that could not be begun runs no command.
  if (em == nullptr || em->GetInternalErrorCode() == 0) (void)cmd->Run();
  EndTransaction();
  return 0;
}

namespace {

// The command's error; its session ends after the reply, the server goes on.
void transaction_failed(w_rc_t rc, const char* file, int line) {
  SMError(rc) << ELoc(file, line);
  session_thread_t::end_after_reply();
}

}  // namespace

// Needs cmd set by a successful GetCommand, as do the other transaction steps below.
void ServerCommandProc::BeginTransaction() {
  if (!cmd->NeedsTransaction()) return;
  w_rc_t rc = os_m::begin_xct(WAIT_SPECIFIED_BY_THREAD);
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
}

void ServerCommandProc::EndTransaction() {
  if (!cmd->NeedsTransaction()) return;
  w_rc_t rc = os_m::commit_xct(false);
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
}

// Joins a transaction already attached to the thread and begins one only if there is none.
// xct_not_on remembers which it was, for EndTransaction.
void UserCommandProc::BeginTransaction() {
  if (!cmd->NeedsTransaction()) return;
  auto* t = static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  xct_not_on = t->xct() == nullptr;
  if (!xct_not_on) return;
  w_rc_t rc = t->begin_xct();
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
  t->GetClientDesc()->xd = t->xct();
}

void UserCommandProc::EndTransaction() {
  // A transaction that was there before the command belongs to whoever began it and is left open.
  // NeedsTransaction is tested first because xct_not_on is set only for commands that need one.
  if (!cmd->NeedsTransaction() || !xct_not_on) return;
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  // After an error nothing is committed and the transaction stays attached; serve aborts one that
  // is still attached when the session ends.
  if (em != nullptr && em->GetInternalErrorCode() != 0) return;
  auto* t = static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  w_rc_t rc = t->commit_xct();
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
}
