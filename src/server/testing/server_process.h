// For tests and benchmarks: the server program run as a child process in a
// data directory of its own (cluster description of one node, a private
// password file), its console read back from files, and a client that
// speaks the protocol over loopback.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qv_comm_client.h"
#include "qv_manager.h"

class QV_Data_t;

class ServerProcess {
 public:
  // The administrator's password in the data directory's password file.
  static constexpr const char* kPassword = "secret";

  // A fresh data directory under the temporary directory.
  ServerProcess();
  // Kills a server still running and removes the directory.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The arguments of a start in the data directory (-P, the catalog
  // device, an in-process name service, the storage options, the lightest
  // password cost); with format, also -f and the password file. The
  // catalog device holds catQuota KB (a database's catalog needs more than
  // the standard one leaves after the system catalog).
  std::vector<std::string> standardArgs(bool format, const char* catQuota = "20000") const;
  // Describes the one node with a buffer pool of poolKB and a log of logKB
  // (the directory starts with 2048 and 4096). The node's query memory is
  // granted from the pool its description gives, so a start with another
  // -sm_bufpoolsize describes that pool here too.
  void describeNode(int64_t poolKB, int64_t logKB) const;
  // Starts the program with args (after the program name); its standard
  // output and error go to files of the data directory. env entries
  // ("NAME=value") are added to the child's environment. With in_dir the
  // program starts in the data directory (a data server alone, -l, works
  // in the directory it starts in).
  void start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
             bool in_dir = false);
  // Waits until the standard output holds text; false after timeout_ms.
  bool waitForOutput(const std::string& text, int timeout_ms = 60000) const;
  // Waits for the process to end: its exit status, or -1 when it did not
  // end within timeout_ms (it is then killed), or 128 + the signal. A
  // process that ended while waitForOutput watched it gives its status.
  int wait(int timeout_ms = 60000);
  bool running() const { return _pid > 0; }
  // The running program's process id; -1 when none runs.
  pid_t pid() const { return _pid; }
  // The next starts run the program on that core alone (through taskset).
  void pinTo(int cpu) { _cpu = cpu; }
  // The next starts run the program at path (another build of the server,
  // empty: the server) with env added to what start adds.
  void useProgram(const std::string& path, const std::vector<std::string>& env = {}) {
    _program = path;
    _program_env = env;
  }
  void signal(int sig) const;
  // The next starts put the program in a process group of its own, as a
  // shell's job control does; signalGroup signals that whole group.
  void ownGroup() { _own_group = true; }
  void signalGroup(int sig) const;

  std::string out() const;
  std::string err() const;
  // The port the port file names; -1 when there is none.
  int port() const;
  const std::string& dir() const { return _dir; }
  std::string file(const char* name) const { return _dir + "/" + name; }

 private:
  std::string _dir;
  pid_t _pid = -1;
  int _status = -1;      // of the process last ended, -1 for none
  int _cpu = -1;         // the core of pinTo, -1 for none
  std::string _program;  // of useProgram; empty for the server
  std::vector<std::string> _program_env;
  bool _own_group = false;
};

// A blocking socket connected to the port on 127.0.0.1 from the loopback
// address source (null: the system's choice); its reads and writes, and the
// connect, give up after timeout_ms (0: never). A receive buffer of
// receive_buffer bytes (0: the system's), set before the connect, keeps the
// window the client offers that small from the start. -1 when it cannot
// connect.
int connectFrom(const char* source, int port, int timeout_ms = 0, int receive_buffer = 0);

// How far process pid has read the file at path: the offset of the first
// descriptor it holds on it, 0 when it holds none.
uintmax_t readOffset(pid_t pid, const std::string& path);
// The processor time the process pid has used, in clock ticks; -1 when it
// cannot be read.
long cpuTicks(int pid);

// A client over plain loopback TCP.
class TestClient {
 public:
  explicit TestClient(int port);
  // From the loopback address source, each wait for the server ending in a
  // failure after timeout_ms (0: never), with connectFrom's receive buffer.
  TestClient(int port, const char* source, int timeout_ms, int receive_buffer = 0);
  // Over TLS, the server verified against the CA file (its own certificate).
  TestClient(int port, const std::string& caFile);
  bool connected() const { return _comm != nullptr; }
  // 1 when sent.
  int send(QV_Data_t& message);
  // The next reply, or null when the server closed the connection.
  std::unique_ptr<QV_Data_t> receive();
  // Sends and receives.
  std::unique_ptr<QV_Data_t> request(QV_Data_t& message);
  std::unique_ptr<QV_Data_t> login(const char* user, const char* password);
  std::unique_ptr<QV_Data_t> sql(const char* text);
  // Closes the connection at once, without the exit request.
  void drop() { _comm.reset(); }
  // The connection's descriptor; -1 without one.
  int fd() const { return _comm != nullptr ? _comm->fd() : -1; }

 private:
  std::unique_ptr<QV_Comm_Client_t> _comm;
  QV_Manager_t _manager{QV_Side::kClient};
};

// The user error code an error reply carries; 0 for any other reply, -2
// for none.
int replyErrorCode(const QV_Data_t* reply);
// The texts of an error reply (user text and explanation).
std::string replyErrorText(const QV_Data_t* reply);
