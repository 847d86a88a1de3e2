// The server program as a child process, and a loopback client of it.
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "error_manager.h"
#include "qv_data.h"
#include "qv_socket.h"
#include "qv_text.h"
#include "qv_tls.h"

// Runs the server as a child in a private temporary directory and talks to it over loopback. The
// constructor writes the files the server starts from; start() then spawns it with its output sent
// to files there. Waiting for readiness means polling those files, and the port is read from a
// file too. The process id and exit status are shared by the waiting, signalling and destroying
// code, and whichever wait reaps the child records its status for the others. A client holds one
// connection and trades one request for one reply.
extern char** environ;

namespace {

// A file that is missing or cannot be opened yields an empty string, so polling may begin before
// the child has written anything.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set again after the open because the umask cuts the one given there: under umask
// 077, 0644 would come out as 0600.
void write_file(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write " + path);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

}  // namespace

ServerProcess::ServerProcess() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarv_server_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  _dir = buf.data();
  ::mkdir(file("log").c_str(), 0700);
  // One node whose one device is the catalog's.
  describeNode(2048, 4096);
  write_file(file(".devices"), "1\n\"cat.dev\"\n20000\n0\n0\n0\ntrue\n\n", 0644);
  write_file(file("pw"), std::string(kPassword) + "\n", 0600);
}

void ServerProcess::describeNode(int64_t poolKB, int64_t logKB) const {
  write_file(file(".nodes"),
             "\"node0\"\n0\n\"127.0.0.1\"\n" + std::to_string(poolKB) + "\n1\n" +
                 std::to_string(logKB) + "\n\"log\"\n\"/bin\"\n\n",
             0644);
}

ServerProcess::~ServerProcess() {
  if (_pid > 0) {
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
  // By now the child is killed and reaped, so it can no longer write here. The error code form
  // keeps a failed removal from throwing out of a destructor. Whatever a test wants to keep must
  // be copied out earlier.
  std::error_code ec;
  std::filesystem::remove_all(_dir, ec);
}

// The device and log are named relative to the data directory, while the password file gets its
// path from file(). That file is passed only together with -f.
std::vector<std::string> ServerProcess::standardArgs(bool format, const char* catQuota) const {
  std::vector<std::string> a;
  if (format) a.push_back("-f");
  a.insert(a.end(), {"-P", "-data_dir", _dir, "-cat_device", "cat.dev", "-cat_devid", "1",
                     "-cat_quota", catQuota, "-ns_addr", "", "-sm_bufpoolsize", "2048",
                     "-sm_logdir", "log", "-password_cost", "1"});
  if (format) a.insert(a.end(), {"-system_password_file", file("pw")});
  return a;
}

// Call this only when the previous child has been reaped: the process id is overwritten, and an
// older child could then no longer be signalled or waited for.
void ServerProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          bool in_dir) {
  _status = -1;
  // These arrays only borrow pointers into the strings of the environment, the arguments and cpu,
  // which must all outlive the spawn call.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  for (const std::string& e : _program_env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // taskset sets the core and then becomes the program: one process.
  static const char* const kTaskset = "/usr/bin/taskset";
  const std::string cpu = std::to_string(_cpu);
  std::vector<char*> argv;
  if (_cpu >= 0) {
    argv.push_back(const_cast<char*>(kTaskset));
    argv.push_back(const_cast<char*>("-c"));
    argv.push_back(const_cast<char*>(cpu.c_str()));
  }
  argv.push_back(const_cast<char*>(_program.empty() ? SERVER_PATH : _program.c_str()));
  for (const std::string& s : args) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Truncation at each start keeps waitForOutput from matching text left by an earlier run.
  posix_spawn_file_actions_addopen(&fa, 1, file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in_dir) posix_spawn_file_actions_addchdir_np(&fa, _dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child leader of a new group whose id is its own pid, which is what
  // signalGroup relies on.
  if (_own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  const int r = posix_spawn(&_pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (r != 0) {
    // After a failed spawn the id is not meaningful; -1 keeps the destructor and the signal
    // methods from using it.
    _pid = -1;
    throw std::runtime_error("cannot start the server");
  }
}

// False means either that the child ended without the text or that time ran out; wait() tells them
// apart.
bool ServerProcess::waitForOutput(const std::string& text, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (out().find(text) != std::string::npos) return true;
    int status = 0;
    if (_pid > 0 && ::waitpid(_pid, &status, WNOHANG) == _pid) {
      auto* self = const_cast<ServerProcess*>(this);
      self->_pid = -1;
      // Kept for a later wait(), since a child can be reaped only once. Death by signal becomes
      // 128 plus its number, so SIGKILL gives 137.
      self->_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Looks once more, as the child may have written the text between the last read and its
      // exit.
      return out().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Returns the recorded status at once if the child was already reaped. On timeout the child is
// killed and the result is -1, not 137.
int ServerProcess::wait(int timeout_ms) {
  if (_pid <= 0) return _status;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t p = ::waitpid(_pid, &status, WNOHANG);
    if (p == _pid) {
      _pid = -1;
      _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return _status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(_pid, SIGKILL);
  ::waitpid(_pid, nullptr, 0);
  _pid = -1;
  return -1;
}

void ServerProcess::signal(int sig) const {
  // The guard matters: kill with pid -1 would signal every process the user may signal.
  if (_pid > 0) ::kill(_pid, sig);
}

void ServerProcess::signalGroup(int sig) const {
  if (_pid > 0 && _own_group) ::kill(-_pid, sig);
}

std::string ServerProcess::out() const { return slurp(file("out")); }
std::string ServerProcess::err() const { return slurp(file("err")); }

int ServerProcess::port() const {
  std::ifstream in(file(".tarvenal.port.number"));
  int p = -1;
  if (!(in >> p)) return -1;
  return p;
}

uintmax_t readOffset(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    // A descriptor closed since the listing gives an error here and is skipped. The path must
    // equal the link's target exactly.
    if (std::filesystem::read_symlink(e.path(), ec) != path || ec) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
    std::string key;
    uintmax_t pos = 0;
    if (info >> key >> pos && key == "pos:") return pos;
  }
  // Zero also stands for "not open", so it cannot be told from a file at its start.
  return 0;
}

int connectFrom(const char* source, int port, int timeout_ms, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting, because the TCP window scale is settled in the handshake.
  if (receive_buffer > 0 &&
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) {
    ::close(fd);
    return -1;
  }
  if (timeout_ms > 0) {
    // For example, 1500 ms becomes 1 s and 500000 us.
    const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is still 0 at the bind, so the kernel picks one; the same structure is then refilled
  // with the destination.
  if (source != nullptr) {
    if (::inet_pton(AF_INET, source, &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TestClient::TestClient(int port, const char* source, int timeout_ms, int receive_buffer) {
  const int fd = connectFrom(source, port, timeout_ms, receive_buffer);
  // A failed connection leaves _comm null, which send() reports as -1 and receive() as a null
  // reply.
  if (fd >= 0) _comm = std::make_unique<QV_Comm_Client_t>(fd);
}

TestClient::TestClient(int port) {
  const int fd = CreateClientSocket("127.0.0.1", static_cast<unsigned short>(port));
  if (fd >= 0) _comm = std::make_unique<QV_Comm_Client_t>(fd);
}

TestClient::TestClient(int port, const std::string& caFile) {
  const int fd = CreateClientSocket("127.0.0.1", static_cast<unsigned short>(port));
  if (fd < 0) return;
  QV_TlsClientConfig tls;
  tls.caFile = caFile;
  std::string error;
  _comm = QV_SecureConnection(fd, &tls, error);
}

int TestClient::send(QV_Data_t& message) {
  return _comm != nullptr ? _comm->SendData(_manager, message) : -1;
}

std::unique_ptr<QV_Data_t> TestClient::receive() {
  if (_comm == nullptr) return nullptr;
  QV_Data_t* m = nullptr;
  if (_comm->RecvData(_manager, m) != 1) {
    // A message may have been handed over even though the result is not 1; deleting null is
    // harmless.
    delete m;
    return nullptr;
  }
  return std::unique_ptr<QV_Data_t>(m);
}

std::unique_ptr<QV_Data_t> TestClient::request(QV_Data_t& message) {
  if (send(message) != 1) return nullptr;
  return receive();
}

std::unique_ptr<QV_Data_t> TestClient::login(const char* user, const char* password) {
  QV_AuthenticateData_t m(user, password);
  return request(m);
}

std::unique_ptr<QV_Data_t> TestClient::sql(const char* text) {
  // The length counts the terminating zero: "abc" is sent as 4 bytes.
  QV_QueryExecData_t m(const_cast<char*>(text), static_cast<uint32_t>(std::strlen(text) + 1), 1);
  return request(m);
}

// No reply gives -2, so a lost connection is not mistaken for success; a reply of any type but the
// error packet counts as 0.
int replyErrorCode(const QV_Data_t* reply) {
  if (reply == nullptr) return -2;
  if (reply->GetPktType() != QV_ErrorMsg_t::kPktType) return 0;
  ClientErrorManager em;
  em.SetServerResponse(const_cast<QV_Data_t*>(reply));
  return em.GetServerErrorCode();
}

std::string replyErrorText(const QV_Data_t* reply) {
  if (reply == nullptr || reply->GetPktType() != QV_ErrorMsg_t::kPktType) return "";
  ClientErrorManager em;
  em.SetServerResponse(const_cast<QV_Data_t*>(reply));
  return std::string(em.GetUserErrorString()) + "|" + em.GetExplanation();
}

long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis is sought because the name may itself hold spaces or parentheses.
  const size_t end = text.rfind(')');  // past the command name
  if (end == std::string::npos) return -1;
  // Skipping ") " lands on field 3, the state, hence the loop's start at 3; fields 14 and 15 are
  // user and system time in clock ticks.
  std::istringstream fields(text.substr(end + 2));
  std::string f;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) user = std::stol(f);
    if (i == 15) system = std::stol(f);
  }
  return user + system;
}
