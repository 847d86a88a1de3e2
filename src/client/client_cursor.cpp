// The client cursor: binding and analysing a statement, executing it,
// reading its result in batches, changing base tuples by object id,
// dropping its temporary result, and its transaction operations.
#include "client_cursor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base_adt.h"
#include "client_call.h"
#include "client_connect.h"
#include "id_adts.h"
#include "qv_fetch.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "tarv_ftp_routines.h"
#include "w_endian.h"
#include "xact_mgr.h"

// The helper's state is shared by every cursor of the process. TarvAppInit fills it and each
// constructor sends ip_addr and port to the server, so the helper has to be started before the
// first cursor is made; without it both go out as 0.
int ClientCursor::tarvftp = 0;
unsigned long ClientCursor::ip_addr = 0;
int ClientCursor::port = 0;
int ClientCursor::sock = 0;
int ClientCursor::pid = 0;

namespace {

// The cursor's error status is the current manager for one operation.
class ErrorScope {
 public:
  explicit ErrorScope(TarvErrorStatus& s) : entry(s.Manager()) {}

 private:
  CurrentErrorManager entry;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The first occurrence of word at or after from that stands as a whole
// word: at the start or after a blank, tab or newline, and followed by one
// or by the end. Case counts. npos when there is none.
size_t find_word(std::string_view text, std::string_view word, size_t from = 0) {
  // A rejected hit moves the search on by one character only. Looking for "where" in "nowhere
  // where", the hit at 2 follows an 'o' and is refused, and the next search finds the one at 8.
  for (size_t at = text.find(word, from); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || is_space(text[at - 1])) && (end == text.size() || is_space(text[end])))
      return at;
  }
  return std::string_view::npos;
}

size_t skip_spaces(std::string_view text, size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

// The server's temporary result relations carry this in their names.
constexpr const char* kTempResultMark = "__QTMPF_";

// Null must be tested first, since it has no packet type to read. Both cases may go on to
// clServerError, which takes null as well and deletes the reply.
bool is_error_reply(const QV_Data_t* reply) {
  return reply == nullptr || reply->GetPktType() == QV_ErrorMsg_t::kPktType;
}

// 11 passes unraised; any other failure is raised again here.
int pass(int r, const char* file, int line) {
  return r == 0 || r == clNO_MORE_TUPLES ? r : clSaveError(r, file, line);
}
// A macro, so that the file and line recorded are those of the place that uses it and not of pass.
#define PASS(r) pass((r), __FILE_NAME__, __LINE__)

constexpr int32_t kOidType = 27;  // the object-id type's number
constexpr uint32_t kOidLen = TV_Oid::kStoredLen;

// An argument of a function call: a copy of n bytes.
resObj* call_argument(const void* bytes, uint32_t n) {
  // The copy belongs to the argument chain and is released with it by QV_FuncCallReq_t::Free, so
  // callers may pass stack buffers.
  auto* a = new resObj;
  a->len = n;
  a->data = new char[n];
  std::memcpy(a->data, bytes, n);
  return a;
}

// The prefix has to run out first: "na" matches "Name", "names" does not match "name", and an
// empty prefix matches whatever name it is given.
bool prefix_nocase(const char* name, const char* prefix) {
  for (; *prefix; ++name, ++prefix)
    if (*name == '\0' || std::tolower(static_cast<unsigned char>(*name)) !=
                             std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

}  // namespace

namespace {

// How long the helper has to register, and how often the client looks
// whether it ended instead.
constexpr int kRegisterTimeoutMs = 10000;
constexpr int kRegisterPollMs = 50;

std::string tarvftpHost = "localhost";
std::string tarvftpDirectory = ".";
// Made at start so that TarvAppClose, which a signal handler may run, only
// makes system calls.
char rendezvousDir[64];
// The directory takes at most 63 characters, the fixed part of the socket's name 18 and the
// process id at most 10: 91 together, within the 108 bytes Linux gives a socket path.
char rendezvousPath[128];
int registration = -1;
// Set by the first TarvAppClose that does the work, so that an explicit call, the one at exit and
// one from a signal handler clean up once between them.
volatile sig_atomic_t closed = 0;

// Ends through exit, which also runs TarvAppClose once TarvAppInit has registered it.
[[noreturn]] void helper_failure(const std::string& text) {
  std::cerr << text << std::endl;
  std::exit(1);
}

// tarvftp in the running program's own folder.
std::string helper_program() {
  char self[PATH_MAX];
  // readlink writes no terminator; the size passed leaves one byte for the one added below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) helper_failure(std::string("Unable to exec tarvftp ") + std::strerror(errno));
  self[n] = '\0';
  std::string dir = self;
  // The slash is kept: "/opt/bin/shell" gives "/opt/bin/tarvftp".
  return dir.substr(0, dir.rfind('/') + 1) + "tarvftp";
}

std::string dotted(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text);
}

// Waits for the helper's connection on the rendezvous socket; a connection
// of any other process is closed. -1 with errno set when the helper ended
// or the time ran out.
int accept_helper(int listener, pid_t helper) {
  // Each pass counts as 50 ms however soon poll returns, so the limit is really 200 passes. A
  // foreign connection or an interrupted poll uses one up.
  for (int waited = 0; waited < kRegisterTimeoutMs; waited += kRegisterPollMs) {
    int status = 0;
    // This also reaps the helper. ECHILD is how TarvAppInit tells an early end from a timeout when
    // it words its message.
    if (waitpid(helper, &status, WNOHANG) == helper) {
      errno = ECHILD;
      return -1;
    }
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, kRegisterPollMs) <= 0) continue;
    const int conn = AcceptUnixConnection(listener);
    if (conn < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    // The kernel recorded these credentials when the peer connected, so a process that merely
    // knows the path cannot pass for the spawned child.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == helper &&
        peer.uid == getuid())
      return conn;
    close(conn);
  }
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace

// Takes effect only when called before TarvAppInit, which reads both strings. An empty directory
// counts as none, while an empty host name is kept as given.
void ClientCursor::TarvAppTarget(const char* serverHost, const char* directory) {
  tarvftpHost = serverHost != nullptr ? serverHost : "localhost";
  tarvftpDirectory = directory != nullptr && *directory ? directory : ".";
}

// Starts the helper and learns its address: private directory, listening socket, spawn, the
// helper's connection back, then its port and address. The flag is set first because TarvAppClose
// does nothing without it, and the failure paths below rely on that call. With start false no more
// than the flag changes.
void ClientCursor::TarvAppInit(bool start) {
  tarvftp = start ? 1 : 0;
  if (!start) return;
  const std::string pidText = std::to_string(getpid());
  // In TMPDIR, as the shell's other private files, when its name leaves
  // room for the socket's; else in /tmp.
  const char* tmp = std::getenv("TMPDIR");
  // The suffix is 16 characters long and the buffer holds 63 and a terminator, so a TMPDIR of up
  // to 47 characters is used and a longer one falls back to /tmp.
  if (tmp == nullptr || *tmp == '\0' ||
      std::snprintf(rendezvousDir, sizeof rendezvousDir, "%s/tarvenal-XXXXXX", tmp) >=
          static_cast<int>(sizeof rendezvousDir))
    std::snprintf(rendezvousDir, sizeof rendezvousDir, "/tmp/tarvenal-XXXXXX");
  // mkdtemp replaces the X's in place and creates the directory for this user alone, which keeps
  // other users away from the socket inside it.
  if (mkdtemp(rendezvousDir) == nullptr) helper_failure("CreateUnixServerSocket Failed");
  // A run that ends through exit (a failed login or connection) stops the
  // helper and removes the rendezvous as well.
  std::atexit(TarvAppClose);
  std::snprintf(rendezvousPath, sizeof rendezvousPath, "%s/.tarvenal.client.%s", rendezvousDir,
                pidText.c_str());
  sock = CreateUnixServerSocket(rendezvousPath);
  if (sock < 0) {
    rmdir(rendezvousDir);
    helper_failure("CreateUnixServerSocket Failed");
  }
  const std::optional<HostEntry> server = OurGetHostByName(tarvftpHost.c_str());
  std::vector<std::string> args = {"tarvftp",      "-p", pidText,         "-s",
                                   rendezvousPath, "-d", tarvftpDirectory};
  if (server)
    for (const uint32_t a : server->addresses) {
      args.push_back("-a");
      args.push_back(dotted(a));
    }
  // These pointers borrow the strings in args, which must therefore not be changed or destroyed
  // before the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The helper's trace of each request is not the shell's output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string program = helper_program();
  pid_t child = 0;
  const int err = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number and need not set errno, hence strerror of err here.
  if (err != 0) {
    TarvAppClose();
    helper_failure(std::string("Unable to exec tarvftp ") + std::strerror(err));
  }
  // Stored before the wait, so that TarvAppClose can signal the helper if it is interrupted or the
  // wait fails.
  pid = child;
  registration = accept_helper(sock, child);
  if (registration < 0) {
    // The text is taken before TarvAppClose, whose system calls may overwrite errno.
    const std::string why =
        errno == ECHILD ? "tarvftp ended before it registered" : std::strerror(errno);
    TarvAppClose();
    helper_failure("Unable to accept a new connection " + why);
  }
  // A helper that connects but then sends nothing would otherwise block the start for good; with
  // this each receive gives up after ten seconds.
  timeval tv{};
  tv.tv_sec = kRegisterTimeoutMs / 1000;
  setsockopt(registration, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const int helperPort = GetSize(registration);
  const int helperAddress = helperPort < 0 ? -1 : GetIpAddr(registration);
  if (helperPort <= 0 || helperPort > 65535 || helperAddress == -1) {
    const std::string why = std::strerror(errno);
    TarvAppClose();
    helper_failure("Unable to receive the port " + why);
  }
  port = helperPort;
  ip_addr = static_cast<uint32_t>(helperAddress);
}

// Runs in the shell's signal handler too: nothing but what a handler may do.
void ClientCursor::TarvAppClose() {
  if (!tarvftp) return;
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGCHLD);
  sigaddset(&block, SIGPIPE);
  // With these signals held back, a handler for one of them cannot enter between the test of
  // closed and its setting and close the descriptors a second time.
  sigprocmask(SIG_BLOCK, &block, &previous);
  if (!closed) {
    closed = 1;
    // For sock 0 means that none was made, its initial value, whereas registration uses -1.
    if (sock > 0) ::close(sock);
    if (registration >= 0) ::close(registration);
    if (pid > 0) kill(pid, SIGINT);
    // The socket file goes first, because rmdir removes only an empty directory.
    if (rendezvousPath[0] != '\0') unlink(rendezvousPath);
    if (rendezvousDir[0] != '\0') rmdir(rendezvousDir);
  }
  // The earlier mask is put back instead of the signals being unblocked: a caller that already had
  // them blocked, such as a handler, keeps them so.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Opens the connection when needed, which ends the process if no server can be reached.
// Registering yields the transaction manager and lets an abort of the connection reach this
// cursor. The helper's port is sent before any statement. The connection is only borrowed and must
// outlive the cursor, as the destructor still uses it.
ClientCursor::ClientCursor(InternalTarvConnect& connection, TarvErrorStatus::ErrorMode mode)
    : status(mode), conn(&connection) {
  ErrorScope scope(status);
  if (conn->Socket() < 0) conn->open();
  conn->QJRegister(this, xact);
  ClientCall::QVcl_sendPort_Call(*conn, ip_addr, port);
  aborted = 0;
  init();
}

ClientCursor::~ClientCursor() {
  // Unregistered before reset, which may still send a drop: if that fails, the abort of the
  // connection's cursors no longer includes this one.
  conn->QJUnRegister(this);
  reset();
  oidBuf.reset();
  oidBufLen = 0;
}

int ClientCursor::checkStatus() const {
  // Tested before the statement, because abort also frees the statement; in the other order an
  // aborted cursor would report clNOT_BOUND.
  if (aborted) return clXACT_ABORTED;
  if (statement == nullptr) return clNOT_BOUND;
  return 0;
}

int ClientCursor::is_conn_open() const { return conn->Socket() < 0 ? clNOT_CONNECTED : 0; }

// Puts the scan and the statement's flags back to their starting values. It leaves statement and
// resultName alone; reset deals with those before it calls this.
void ClientCursor::init() {
  currentTuple = -1;
  scanStarted = 0;
  tupleArray.reset();
  oidBuf.reset();
  oidBufLen = 0;
  resetOidBuf();
  scrConversion = 0;
  baseName[0] = '\0';
  currOid = TV_Oid::null;
  origOid = TV_Oid::null;
  visibleCount = 0;
  tuplesAffected = 0;
  hasResult = 0;
  oidSelect = selectStar = 0;
  updatable = false;
  dropResult = 1;
}

int ClientCursor::bind(const char* text) {
  ErrorScope scope(status);
  aborted = 0;
  // The former statement's temporary result is dropped and its update ended before the new text is
  // taken. If that fails, nothing is bound.
  const int r = reset();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  const size_t n = std::strlen(text);
  // The spare 21 bytes are for declare, which appends " for update" in place: 11 characters and
  // the terminator.
  statement = new char[n + 21];
  std::memcpy(statement, text, n + 1);
  return 0;
}

int ClientCursor::declare(const char* text, bool forUpdate) {
  ErrorScope scope(status);
  int r = bind(text);
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  // Set only after bind, whose reset ends in init and clears the flag.
  updatable = forUpdate;
  if (forUpdate) {
    if (xact == nullptr) return CL_SAVE_ERROR(clNOT_CONNECTED);
    r = xact->beginUpdate();
    if (r == clNO_MORE_TUPLES) return r;
    if (r != 0) return CL_SAVE_ERROR(r);
  }
  // A light scan of the text, not a parse, that finds lower-case words only. "select * from roads
  // where x = 1" has a where, so selectStar stays 0 and baseName becomes "roads". "select * from
  // roads" sets selectStar, and open later takes baseName from the result's name.
  const std::string_view s(statement);
  const size_t where = find_word(s, "where");
  if (where != std::string_view::npos) {
    oidSelect = find_word(s, "__oid", where) != std::string_view::npos;
  } else if (const size_t select = find_word(s, "select"); select != std::string_view::npos) {
    const size_t at = skip_spaces(s, select + 6);
    selectStar = at < s.size() && s[at] == '*';
  }
  if (!selectStar && updatable) {
    if (const size_t from = find_word(s, "from"); from != std::string_view::npos) {
      const size_t start = skip_spaces(s, from + 4);
      size_t end = start;
      while (end < s.size() && !is_space(s[end])) ++end;
      // A longer name is not cut: a cut name could be another relation's.
      if (end - start <= kMaxName) {
        std::memcpy(baseName, s.data() + start, end - start);
        baseName[end - start] = '\0';
      }
    }
  }
  // Appended last, so that the analysis above sees just the caller's text.
  if (updatable) std::strcat(statement, " for update");
  return 0;
}

int ClientCursor::exec() {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  QV_Data_t* reply = ClientCall::QVcl_evalSql_Call(*conn, statement);
  if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  if (reply->GetPktType() != QV_SqlReply_t::kPktType) {
    ExplainError() << "the server answered the statement with a reply of packet type "
                   << static_cast<int>(reply->GetPktType());
    return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  }
  const auto* sql = static_cast<const QV_SqlReply_t*>(reply);
  const char* name = sql->GetResExtentName();
  // The length comes from the server and is checked before the name is copied into resultName
  // below.
  if (name != nullptr && std::strlen(name) > kMaxName) {
    ExplainError() << "the server's reply names a result relation of " << std::strlen(name)
                   << " characters; at most " << kMaxName << " are accepted";
    return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  }
  tuplesAffected = static_cast<int32_t>(sql->ResultCnt());
  hasResult = sql->NoResult() == 0;
  if (resultName[0] != '\0') {
    delete reply;
    return CL_SAVE_ERROR(clALREADY_EXECUTED);
  }
  // A reply without a name leaves resultName empty, which startFetch takes as a statement without
  // rows to read.
  std::strcpy(resultName, name ? name : "");
  delete reply;
  return 0;
}

int ClientCursor::open(bool pgStyle) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  int r = exec();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  // With no where clause in a "select *", changes go to the relation the server named as the
  // result.
  if (selectStar && updatable) std::strcpy(baseName, resultName);
  r = startFetch(pgStyle);
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::reopen(bool pgStyle) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  // Reads the same result again from its first batch without executing the statement, so exec must
  // have left a result name; with none this returns clNO_MORE_TUPLES.
  return PASS(startFetch(pgStyle));
}

int ClientCursor::startFetch(bool pgStyle) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  // If the scan fails to start, the next fetch raises this to -1 and reports clCURSOR_NOT_OPEN. A
  // started scan is set to -1 below, so that its first fetch lands on tuple 0.
  currentTuple = -2;
  if (resultName[0] == '\0') {
    scanStarted = 0;
    return clNO_MORE_TUPLES;
  }
  if (int r = loadTpMgrFirst(pgStyle)) return PASS(r);
  const int n = tm.numAttrs();
  // The hidden object ids stand last: two in an updatable result, one otherwise. With 5 attributes
  // an updatable cursor shows 3, at 0 to 2; attribute 3 is the base tuple's id that fetch reads,
  // and 4 is the other.
  visibleCount = updatable ? n - 2 : n - 1;
  if (visibleCount < 0) {
    ExplainError() << "a result of " << n << " attributes has no room for its object ids";
    return CL_SAVE_ERROR(clTUPLE_MANAGER);
  }
  // The extra slot is one that getTuple never fills; it starts as null.
  tupleArray = std::make_unique<baseAdt*[]>(static_cast<size_t>(visibleCount) + 1);
  scanStarted = 1;
  currentTuple = -1;
  int count = 0;
  if (int r = numTuples(count)) return CL_SAVE_ERROR(r);
  return count == 0 ? clNO_MORE_TUPLES : 0;
}

// One exchange for the batch after the resume list in oidBuf, used for the first batch and the
// later ones alike. The attributes are set up in tm before its tuples are taken over, and the list
// the server returns replaces the one just sent, ready for the next call.
int ClientCursor::loadBatch() {
  scanMsg request;  // borrows the name and the key: the call frees nothing
  request.relName = resultName;
  request.oidBufLen = oidBufLen;
  request.oidBuf = oidBuf.get();
  QV_Data_t* reply = ClientCall::QVcl_scanResult_Call(*conn, &request);
  if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  if (reply->GetPktType() != QV_ScanReply_t::kPktType) {
    ExplainError() << "the server answered a scan with a reply of packet type "
                   << static_cast<int>(reply->GetPktType());
    return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  }
  // From here every return deletes the reply, and the record, declared later, is freed before it.
  // On a null record the reply is released instead, since clServerError deletes what it is given.
  std::unique_ptr<QV_Data_t> owned(reply);
  std::unique_ptr<scanReply, void (*)(scanReply*)> record(
      static_cast<QV_ScanReply_t*>(reply)->GetAllObjs(), QV_ScanReply_t::Free);
  if (record == nullptr) return clServerError(*conn, owned.release(), __FILE_NAME__, __LINE__);
  // The resume list has one whole id per partition.
  if (record->oidBufLen % kOidLen != 0) {
    ExplainError() << "a scan reply's resume list of " << record->oidBufLen
                   << " bytes is no whole number of object ids";
    return CL_SAVE_ERROR(clTUPLE_MANAGER);
  }
  // The connection remembers the byte order of its last reply only, so it has to be read before
  // another exchange.
  const unsigned short order = ClientCall::QVgetEndianOfLastMsgRecv(*conn);
  // Capped because a count above INT32_MAX would turn negative as an int.
  const int count = static_cast<int>(std::min<uint32_t>(record->numAttrs, INT32_MAX));
  if (int r = tm.init(order, record->attrs, count)) return CL_SAVE_ERROR(r);
  if (int r = setOidBuf(record->oidBufLen, record->oidBuf)) return CL_SAVE_ERROR(r);
  if (int r = tm.take_result(*record)) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::loadTpMgrFirst(bool pgStyle) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (resultName[0] == '\0') return CL_SAVE_ERROR(clBAD_RESULT_NAME);
  // A list of one null id asks for the scan from its beginning.
  resetOidBuf();
  // The mode holds for every batch of this scan: init keeps it.
  tm.setPgStyle(pgStyle);
  if (int r = loadBatch()) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::loadTpMgrNext() {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  // In a reply, a null id or an empty list means that nothing follows. Sent back, the null id
  // would start the scan over, so the test has to come before the request.
  if (nextIdIsNull()) return clNO_MORE_TUPLES;
  if (int r = loadBatch()) return CL_SAVE_ERROR(r == clSERVER_ERROR ? r : clTUPLE_MANAGER);
  return 0;
}

int ClientCursor::nextIdIsNull() const {
  if (oidBufLen == 0) return 1;
  // A list of several ids is taken as unfinished without looking at them; only a list of exactly
  // one id can be the null mark.
  if (oidBufLen != kOidLen) return 0;
  TV_Oid id;
  id.fromBytes(oidBuf.get());
  return id == TV_Oid::null ? 1 : 0;
}

int ClientCursor::resetOidBuf() {
  // A buffer that already holds the null id is kept. An empty list also counts as null, hence the
  // test of the length beside it.
  if (oidBufLen == kOidLen && nextIdIsNull()) return 0;
  oidBuf = std::make_unique<char[]>(kOidLen);
  TV_Oid::null.toBytes(oidBuf.get());
  oidBufLen = kOidLen;
  return 0;
}

int ClientCursor::setOidBuf(uint32_t length, const char* bytes) {
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  // A buffer of the same length is reused, the usual case while a scan runs. Length 0 leaves an
  // empty list, which nextIdIsNull reads as the end.
  if (length != oidBufLen) {
    oidBuf = std::make_unique<char[]>(std::max<uint32_t>(length, 1));
    oidBufLen = length;
  }
  if (length > 0) std::memcpy(oidBuf.get(), bytes, length);
  return 0;
}

int ClientCursor::fetch() {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  // Advanced before the tests because they depend on it: -2 becomes -1, a scan that failed to
  // start, and -1 becomes 0, the first tuple.
  ++currentTuple;
  if (currentTuple < 0) return CL_SAVE_ERROR(clCURSOR_NOT_OPEN);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  // A batch without tuples that is not the last is passed over.
  while (currentTuple >= tm.numTuples()) {
    const int r = loadTpMgrNext();
    if (r == clNO_MORE_TUPLES) {
      // Without this the position would grow with each further call. After a last batch of 10
      // tuples it is 10; the next fetch makes it 11, finds no batch and sets it back to 10.
      currentTuple = tm.numTuples();  // stays past the end
      return r;
    }
    if (r != 0) return CL_SAVE_ERROR(r);
    currentTuple = 0;
  }
  if (!updatable) return 0;
  // remove and update name their tuple by currOid, so it is read at every fetch. It stands just
  // behind the visible attributes.
  baseAdt* v = nullptr;
  BaseAdtInfo::BaseAttrType type;
  if (int r = tm.get_obj(v, type, currentTuple, visibleCount)) return CL_SAVE_ERROR(r);
  if (type.baseType() != kOidType) {
    ExplainError() << "the base tuple's object id is of type " << static_cast<int>(type.baseType());
    return CL_SAVE_ERROR(clTUPLE_MANAGER);
  }
  currOid = static_cast<OidAdt*>(v)->oid();
  // When the where clause mentions __oid, the original id is looked for in the last visible
  // attribute; otherwise it is the base tuple's own.
  if (oidSelect && visibleCount > 0) {
    if (int r = tm.get_obj(v, type, currentTuple, visibleCount - 1)) return CL_SAVE_ERROR(r);
    if (type.baseType() == kOidType) origOid = static_cast<OidAdt*>(v)->oid();
  } else {
    origOid = currOid;
  }
  return 0;
}

int ClientCursor::cachePosition(int position, int& attribute) {
  if (position > visibleCount) return clBAD_ATTR_INDEX;
  // One position past the visible attributes is allowed and means the object id. In an updatable
  // result that skips the base tuple's id: with 3 visible, position 3 gives attribute 4.
  attribute = position == visibleCount && updatable ? position + 1 : position;
  return 0;
}

int ClientCursor::getTuple(baseAdt**& tuple) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  BaseAdtInfo::BaseAttrType type;
  for (int i = 0; i < visibleCount; ++i)
    if (int r = tm.get_obj(tupleArray[i], type, currentTuple, i)) return CL_SAVE_ERROR(r);
  // The array stays the cursor's. The next getTuple overwrites it, and a reset or a new scan frees
  // it. update accepts no other array.
  tuple = tupleArray.get();
  return 0;
}

int ClientCursor::getObj(baseAdt*& value, BaseAdtInfo::BaseAttrType& type, int position) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  int attribute = 0;
  if (int r = cachePosition(position, attribute)) return CL_SAVE_ERROR(r);
  if (int r = tm.get_obj(value, type, currentTuple, attribute)) return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type, int position,
                           bool geographic) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  int attribute = 0;
  if (int r = cachePosition(position, attribute)) return CL_SAVE_ERROR(r);
  if (int r = tm.get_field(bytes, length, type, currentTuple, attribute, geographic))
    return CL_SAVE_ERROR(r);
  return 0;
}

int ClientCursor::positionOf(const char* name, int& position) {
  const char* prefix = name ? name : "";
  // The first match wins: "na" over id, name, nation gives 1. A null name counts as an empty
  // prefix and so gives position 0.
  for (int p = 0; p <= visibleCount && p < tm.numAttrs(); ++p) {
    if (prefix_nocase(tm.attrName(p), prefix)) {
      position = p;
      return 0;
    }
  }
  return clNO_SUCH_ATTR;
}

int ClientCursor::getObj(baseAdt*& value, BaseAdtInfo::BaseAttrType& type, const char* name) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  int position = 0;
  if (int r = positionOf(name, position)) return CL_SAVE_ERROR(r);
  return PASS(getObj(value, type, position));
}

int ClientCursor::getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type,
                           const char* name) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  int position = 0;
  if (int r = positionOf(name, position)) return CL_SAVE_ERROR(r);
  return PASS(getField(bytes, length, type, position, false));
}

int ClientCursor::remove() {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  if (!updatable) return CL_SAVE_ERROR(clREAD_ONLY);
  char id[kOidLen];
  currOid.toBytes(id);
  // Function 0 takes the base relation's name, with its terminator, and then the id of the tuple
  // fetched last.
  resObj* args = call_argument(baseName, static_cast<uint32_t>(std::strlen(baseName) + 1));
  args->next = call_argument(id, kOidLen);
  QV_Data_t* reply = ClientCall::QVcl_funcCall(*conn, 0, args);
  // The call leaves its arguments to the caller, so the chain is freed here whatever the reply
  // was.
  QV_FuncCallReq_t::Free(args);
  if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  delete reply;
  return 0;
}

int ClientCursor::update(baseAdt** values, int count, int* positions) {
  ErrorScope scope(status);
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  if (!scanStarted) return CL_SAVE_ERROR(clSCAN_NOT_STARTED);
  if (!updatable) return CL_SAVE_ERROR(clREAD_ONLY);
  // Only the array handed out by getTuple is accepted; the caller changes the values in it and
  // passes the same pointer back.
  if (values == nullptr || values != tupleArray.get()) return CL_SAVE_ERROR(clNOT_ORIGINAL_TUPLE);
  if (positions != nullptr) {
    if (count < 1 || count > visibleCount) return CL_SAVE_ERROR(clUPDATE_FAILED);
    for (int k = 0; k < count; ++k)
      if (positions[k] < 0 || positions[k] >= visibleCount) return CL_SAVE_ERROR(clUPDATE_FAILED);
  } else {
    // Without positions the whole tuple is sent: count must be 0 or exactly the number of visible
    // attributes.
    if (count == 0) count = visibleCount;
    if (count != visibleCount) return CL_SAVE_ERROR(clUPDATE_FAILED);
  }
  char id[kOidLen];
  currOid.toBytes(id);
  resObj* args = call_argument(baseName, static_cast<uint32_t>(std::strlen(baseName) + 1));
  resObj** tail = &args->next;
  // Keeps the chain in call order, as the server reads the arguments by their place: name, id,
  // count, positions, then the values.
  const auto add = [&tail](resObj* a) {
    *tail = a;
    tail = &a->next;
  };
  add(call_argument(id, kOidLen));
  char word[4];
  // Numbers travel big-endian whatever this machine uses: a count of 2 is 00 00 00 02.
  w_be::store32(word, static_cast<uint32_t>(count));
  add(call_argument(word, 4));
  // The positions travel as one argument of 4 x count bytes, the server
  // reading the count first and then exactly that many ids from it.
  std::vector<char> ids(static_cast<size_t>(count) * 4);
  for (int k = 0; k < count; ++k)
    w_be::store32(ids.data() + 4 * k, static_cast<uint32_t>(positions ? positions[k] : k));
  add(call_argument(ids.data(), static_cast<uint32_t>(ids.size())));
  for (int k = 0; k < count; ++k) {
    // values is indexed by attribute position, not by k: positions {2, 0} send values[2] and then
    // values[0], matching the order of the ids above.
    baseAdt* v = values[positions ? positions[k] : k];
    if (v == nullptr) {
      // Nothing has been sent yet, so freeing the chain built so far undoes the call.
      QV_FuncCallReq_t::Free(args);
      return CL_SAVE_ERROR(clUPDATE_FAILED);
    }
    v->memToDb();
    add(call_argument(v->data(), v->size()));
  }
  QV_Data_t* reply = ClientCall::QVcl_funcCall(*conn, 1, args);
  QV_FuncCallReq_t::Free(args);
  if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
  delete reply;
  return 0;
}

int ClientCursor::reset() {
  ErrorScope scope(status);
  tupleArray.reset();
  delete[] statement;
  statement = nullptr;
  // Only a name with the temporary mark is dropped, since a result can also be a base relation. An
  // aborted cursor sends nothing, and after getResultName the table is the caller's to keep.
  if (dropResult && !aborted && resultName[0] != '\0' &&
      std::strstr(resultName, kTempResultMark) != nullptr) {
    char text[256];
    std::snprintf(text, sizeof text, "drop table \"%s\"", resultName);
    QV_Data_t* reply = ClientCall::QVcl_evalSql_Call(*conn, text);
    if (is_error_reply(reply)) return clServerError(*conn, reply, __FILE_NAME__, __LINE__);
    delete reply;
  }
  resultName[0] = '\0';
  if (updatable && !aborted) {
    // Matches the beginUpdate of declare. An aborted cursor skips it.
    const int r = xact->endUpdate();
    if (r == clNO_MORE_TUPLES) return r;
    if (r != 0) return CL_SAVE_ERROR(r);
    updatable = false;
  }
  init();
  return 0;
}

int ClientCursor::close() {
  if (const int r = checkStatus()) return CL_SAVE_ERROR(r);
  const int r = reset();
  if (r == clNO_MORE_TUPLES) return r;
  if (r != 0) return CL_SAVE_ERROR(r);
  // init has just made a list with the null id; it is given up here, and loadTpMgrFirst makes a
  // new one when a scan starts.
  oidBuf.reset();
  oidBufLen = 0;
  return 0;
}

int ClientCursor::abort() {
  ErrorScope scope(status);
  if (!aborted) {
    // Set before reset, which then neither drops the result nor ends the update on the server. It
    // also stops the recursion when a failed drop leads through clServerError back to this cursor.
    aborted = 1;
    reset();
  }
  return 0;
}

int ClientCursor::authenticate(const char* user, const char* password) {
  ErrorScope scope(status);
  return conn->authenticate(user, password);
}

int ClientCursor::unAuthenticate() {
  ErrorScope scope(status);
  return conn->unAuthenticate();
}

int ClientCursor::getBaseName(const char*& name) {
  // Points into the cursor, so the text changes with the next bind or open.
  name = baseName;
  return 0;
}

int ClientCursor::Updateable(bool& flag) {
  flag = updatable;
  return 0;
}

int ClientCursor::HasResult(bool& flag) {
  flag = hasResult != 0;
  return 0;
}

int ClientCursor::numTupleAffected(int& count) {
  count = tuplesAffected;
  return 0;
}

int ClientCursor::getResultName(char*& name) {
  // The copy comes from strdup, and the caller releases it with free. The temporary table passes
  // to the caller as well: reset no longer drops it, until init restores the default for the next
  // statement.
  name = strdup(resultName);
  dropResult = 0;
  return 0;
}

int ClientCursor::beginTransaction() {
  ErrorScope scope(status);
  // Makes an aborted cursor usable again, but its statement is gone, so bind or declare has to
  // follow before exec.
  aborted = 0;
  const int r = xact->beginTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}

int ClientCursor::commitTransaction() {
  ErrorScope scope(status);
  const int r = xact->commitTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}

int ClientCursor::abortTransaction() {
  ErrorScope scope(status);
  const int r = xact->abortTransaction();
  return r == 0 || r == clNO_MORE_TUPLES ? r : CL_SAVE_ERROR(r);
}

int ClientCursor::numAttrs(int& count) {
  // Leaves out the hidden object ids, unlike the index range that attrLen, attrType and attrName
  // accept.
  count = visibleCount;
  return 0;
}

int ClientCursor::numTuples(int& count) {
  // Counts the batch now held, not the whole result; the number can change when fetch loads the
  // next one.
  count = tm.numTuples();
  return 0;
}

int ClientCursor::attrLen(int i, int& length) {
  if (i < 0 || i >= tm.numAttrs()) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  length = tm.attrLen(i);
  return 0;
}

int ClientCursor::attrType(int i, BaseAdtInfo::BaseAttrType& type) {
  if (i < 0 || i >= tm.numAttrs()) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  type = tm.attrType(i);
  return 0;
}

int ClientCursor::attrName(int i, const char*& name) {
  if (i < 0 || i >= tm.numAttrs()) return CL_SAVE_ERROR(clBAD_ATTR_INDEX);
  name = tm.attrName(i);
  return 0;
}

int ClientCursor::attrIdx(const char* name, int& position) {
  // Returns 0 whatever was found, so the caller has to judge the position itself.
  position = tm.attr_idx(name);
  return 0;
}

int ClientCursor::extName(const char*& name) {
  name = tm.resultName();
  return 0;
}

int ClientCursor::getCurrOid(TV_Oid& oid) {
  // Returned without being raised, so a caller can use it to ask whether there is an id. Only an
  // updatable cursor has one.
  if (!updatable) return clNOT_OID_SELECT;
  oid = currOid;
  return 0;
}

int ClientCursor::getOrigOid(TV_Oid& oid) {
  if (!updatable || !oidSelect) return clNOT_OID_SELECT;
  oid = origOid;
  return 0;
}

void ClientCursor::setCoord(int x1, int y1, int x2, int y2, int width, int height) {
  coords.ibx1 = x1;
  coords.ibx2 = x2;
  coords.iby1 = y1;
  coords.iby2 = y2;
  coords.view_w = width;
  coords.view_h = height;
  // Pixels per unit: a width of 500 over x from 0 to 1000 gives 0.5. The spans are divisors, so x2
  // must differ from x1 and y2 from y1.
  coords.x_scale_fac = static_cast<float>(width) / static_cast<float>(x2 - x1);
  coords.y_scale_fac = static_cast<float>(height) / static_cast<float>(y2 - y1);
  scrConversion = 1;
}
