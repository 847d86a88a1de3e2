// The server command framework, the prototype table and every command: the
// coordinator's own ("shutdown", "commands", "timer", "op", "printindex")
// and those carried out on every data server through the command operator,
// each of which writes its report on that data server's own streams.
#include "server_command.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "error.h"
#include "error_manager.h"
#include "framework/cmd_exec.h"
#include "interface/sm.h"
#include "local/root_entry.h"
#include "pcomm.h"
#include "save_error.h"
#include "server_globals.h"
#include "server_msg.h"
#include "session_end.h"
#include "shutdown.h"
#include "storage/catalog_ops.h"
#include "string_array.h"
#include "tarvthread.h"

ArgList::ArgList(const char* cline, const char* delim) {
  if (cline == nullptr) return;
  const std::string text(cline);
  size_t at = 0;
  while (static_cast<int>(_argv.size()) < max_words) {
    at = text.find_first_not_of(delim, at);
    if (at == std::string::npos) break;
    const size_t end = text.find_first_of(delim, at);
    _argv.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
}

const std::string& ArgList::operator[](int i) const {
  return i >= 0 && i < GetArgc() ? _argv[static_cast<size_t>(i)] : _empty;
}

std::unique_ptr<ServerCommand> ServerCommand::Clone(std::unique_ptr<ArgList> a) const {
  std::unique_ptr<ServerCommand> c = Dup();
  c->argList = std::move(a);
  return c;
}

void ServerCommand::Match(const ArgList& a, bool& isMatch) const {
  isMatch = strcasecmp(name, a[0].c_str()) == 0;
}

int ServerCommand::Check() {
  std::cerr << "BUG: subtype of ServerCommand does not define Check() function (required)."
            << std::endl;
  return 0;
}

namespace {

ClientDesc* session_desc() {
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p)->GetClientDesc() : nullptr;
}

bool is_administrator() {
  ClientDesc* d = session_desc();
  return d != nullptr && std::strcmp(d->GetAuthId(), "_SYSTEM") == 0;
}

}  // namespace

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
  TableCommand(const char* word, ServerCommand::XctFlag f, const char* options,
               const char* description, const char* details, RunFn run)
      : Kind(word, f), _options(options), _description(description), _details(details), _run(run) {}

  std::unique_ptr<ServerCommand> Dup() const override {
    return std::make_unique<TableCommand>(this->name, this->needXCT, _options, _description,
                                          _details, _run);
  }
  int Run() override {
    static const ArgList none(nullptr, "");
    return _run(this->argList != nullptr ? *this->argList : none);
  }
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

// The command c, with its text (null for none), run on every data server
// after the announcing line, when there is one; 0 or the failure, traced.
int deliver(const char* announce, tarv_op_t::cmdId c, const char* text = nullptr) {
  if (announce != nullptr) std::cout << announce << std::endl;
  if (int r = deliverServerCmd(c, text)) return traceError(r, __FILE_NAME__, __LINE__);
  return 0;
}

template <tarv_op_t::cmdId c>
int run_on_every_server(const ArgList&) {
  return deliver(nullptr, c);
}

int run_forcebuf(const ArgList&) { return deliver("flush out buffer pool", tarv_op_t::FORCE_BUF); }

int run_printstats(const ArgList&) {
  return deliver("print server SM statistics", tarv_op_t::PRINT_STATS);
}

// "stats": the coordinator's buffer pool alone; "force": every data
// server's pool flushed; any other word, or none, does nothing.
int run_buffer(const ArgList& a) {
  if (a[1] == "stats") {
    unsigned long availBufPool = 0;
    if (int r = getBufStats(availBufPool)) return traceError(r, __FILE_NAME__, __LINE__);
    std::cout << "AvailBufPool " << availBufPool << "\n";
    return 0;
  }
  if (a[1] == "force") return deliver("flush buf", tarv_op_t::FORCE_BUF);
  return 0;
}

// The node ("*" for every data server) and the fail point's name, as a
// two-entry list; a list over the message's 79 characters is refused.
int run_setpoint(const ArgList& a) {
  if (a.GetArgc() != 3) {
    std::cout << "Error, expecting node failpoint_name" << std::endl;
    return 0;
  }
  StringArray list;
  list << a[1].c_str() << a[2].c_str();
  return deliver(nullptr, tarv_op_t::SETFAILPOINT, list.Pack());
}

// An index of the catalog volume by its file name, or its root index
// ("$directory", letter case counting), printed on the standard output.
int run_printindex(const ArgList& a) {
  if (a.GetArgc() != 2) {
    std::cout << "Error, expecting index name or '$directory'" << std::endl;
    std::cerr.flush();
    return 0;
  }
  const std::string& fname = a[1];
  stid_t fid;
  if (fname == "$directory") {
    fid = CatalogOps::GetRootIndex();
  } else {
    CatalogOps ops;
    if (ops.fnameToFid(fname.c_str(), fid) != 0) {
      // The lookup recorded the not-found error the client receives.
      std::cout << "Index file not found " << fname << std::endl;
      return tarvFILE_NOT_FOUND;
    }
  }
  std::cout << "Print index " << fname << std::endl;
  if (w_rc_t rc = os_m::print_index(fid); rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  std::cout.flush();
  std::cerr.flush();
  return 0;
}

int run_shutdown(const ArgList&) {
  shutdown_server();
  return 0;
}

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
  if (static_cast<unsigned>(node) >= static_cast<unsigned>(PComm::node_count())) {
    std::cout << "debugging: op[local id], id too big\n";
    return 0;
  }
  if (MasterPComm == nullptr) return 0;
  // A whole server message of its own header (priority 0), which the data
  // server's operator thread drops; a bare operation code is no message.
  server_msg_t msg;
  svr_msg_header_t h;
  msg.prepare(h, tarv_op_t::NO_OP, 0);
  (void)MasterPComm->send_msg(msg, node);
  msg.destroy();
  return 0;
}

int run_commands(const ArgList&);

using SysCmd = TableCommand<SystemCommand>;
using PubCmd = TableCommand<PublicCommand>;
constexpr ServerCommand::XctFlag no = ServerCommand::eNoXCT;

// The prototypes, constructed before main and never changed.
const PubCmd DiskStatsCommandPrototype("diskstats", no, "",
                                       "Print out disk usage statistics using "
                                       "sm->get_du_statistics()",
                                       "", run_on_every_server<tarv_op_t::DISK_UTIL>);
const SysCmd DumpThreadsCommandPrototype("dumpthreads", no, "",
                                         "Dump thread table using dumpthreads()", "",
                                         run_on_every_server<tarv_op_t::DUMP_THREADS>);
const SysCmd DumpLocksCommandPrototype("dumplocks", no, "", "Dump the lock table of every server",
                                       "", run_on_every_server<tarv_op_t::DUMP_LOCKS>);
const SysCmd DumpTransactionsCommandPrototype("dumptransactions", no, "",
                                              "Dump transactions using os_m::dump_xcts(cout)", "",
                                              run_on_every_server<tarv_op_t::DUMP_XCTS>);
const PubCmd TimerCommandPrototype("timer", no, "[list | clear]",
                                   "List or clear the function timers", "", run_timer);
const SysCmd OpCommandPrototype("op", no, "local_server_id",
                                "Send NO_OP message to specified data server", "", run_op);
const SysCmd ForceBufCommandPrototype("forcebuf", no, "", "Flush the buffer pool", "",
                                      run_forcebuf);
const SysCmd ShutdownCommandPrototype("shutdown", no, "", "Shutdown the system", "", run_shutdown);
const PubCmd BufferCommandPrototype("buffer", no, "", "Flush the buffers on all servers", "",
                                    run_buffer);
const SysCmd PrintIndexCommandPrototype("printindex", ServerCommand::eRequireXCT,
                                        "IndexName (Format is database.relation_attribute)",
                                        "Print a CATALOG index using sm->print_index(stid)", "",
                                        run_printindex);
const PubCmd SetFailpointCommandPrototype(
    "setpoint", no, "", "set failpoint",
    "Use 'select * from sys_v_failpoint' to get list of existing failpoints.", run_setpoint);
const PubCmd HelpCommandPrototype("commands", no, "", "Print out list of commands", "",
                                  run_commands);
const SysCmd PrintStatsCommandPrototype("printstats", no, "", "Print statistics", "",
                                        run_printstats);
const PubCmd DebugCommCommandPrototype("debugcomm", no, "", "Debug print for Comm system", "",
                                       run_on_every_server<tarv_op_t::DEBUG_COMM>);

const ServerCommand* const table[ServerCommandProc::CommandCount] = {
    &DiskStatsCommandPrototype,        &DumpThreadsCommandPrototype,  &DumpLocksCommandPrototype,
    &DumpTransactionsCommandPrototype, &TimerCommandPrototype,        &OpCommandPrototype,
    &ForceBufCommandPrototype,         &ShutdownCommandPrototype,     &BufferCommandPrototype,
    &PrintIndexCommandPrototype,       &SetFailpointCommandPrototype, &HelpCommandPrototype,
    &PrintStatsCommandPrototype,       &DebugCommCommandPrototype};

int run_commands(const ArgList&) {
  for (const ServerCommand* c : table) {
    const char *o, *d, *x;
    c->Help(o, d, x);
    std::cout << c->GetName() << " " << o << "\n\t" << d << std::endl;
  }
  return 0;
}

}  // namespace

const ServerCommand* const* ServerCommandProc::cmdList() { return table; }

// ---------------------------------------------------------------- processors

int ServerCommandProc::GetCommand(const char* commandLine) {
  cmd.reset();
  // Every SQL statement is tried here first: its words are split only when
  // its first word names a command.
  constexpr const char* kDelimiters = " \t\n";
  const std::string_view line(commandLine != nullptr ? commandLine : "");
  const size_t at = std::min(line.find_first_not_of(kDelimiters), line.size());
  const std::string_view first = line.substr(at, line.find_first_of(kDelimiters, at) - at);
  for (const ServerCommand* proto : table) {
    const char* name = proto->GetName();
    if (std::strlen(name) != first.size() || strncasecmp(name, first.data(), first.size()) != 0)
      continue;
    auto words = std::make_unique<ArgList>(commandLine, kDelimiters);
    bool match = false;
    proto->Match(*words, match);
    if (match) {
      cmd = proto->Clone(std::move(words));
      return 0;
    }
  }
  return tarvCOMMAND_NOT_FOUND;
}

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
  if (ClientDesc* d = session_desc(); d != nullptr) d->header._priority = 100;
  BeginTransaction();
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
  end_session_after_reply();
}

}  // namespace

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

void UserCommandProc::BeginTransaction() {
  if (!cmd->NeedsTransaction()) return;
  auto* t = static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  xct_not_on = t->xct() == nullptr;
  if (!xct_not_on) return;
  w_rc_t rc = t->begin_xct();
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
  t->GetClientDesc()->xd = t->xct();
}

// The transaction begun for the command ends with it: committed after a
// success, aborted after a failure. Left open, it would take in the
// session's next statements, which then answer success and are never
// committed.
void UserCommandProc::EndTransaction() {
  if (!cmd->NeedsTransaction() || !xct_not_on) return;
  auto* t = static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
  if (t->xct() == nullptr) return;  // its begin failed
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  const bool failed = em != nullptr && em->GetInternalErrorCode() != 0;
  w_rc_t rc = failed ? t->abort_xct() : t->commit_xct();
  if (rc.is_error()) transaction_failed(rc, __FILE_NAME__, __LINE__);
}
