// lmain_thread_t: the data-server main thread, one per server process. The
// program's entry forks it (after the coordinator main thread, when there
// is one) and waits for it: it reads the data server's options and
// switches, works out where the disk helper lives, and runs the data
// server's whole life (local_t::start) in the runtime Local, returning once
// the data server has stopped in order.
//
// In a normal start the entry hands it "local", "-f" (with -f), "-ns_addr"
// and the coordinator's ns_addr, "-u" (with -u); a process started with -l
// hands it its own command line, which must give -node_id.
#pragma once

#include <iosfwd>

#include "bpthread.h"

class option_group_t;
class option_t;

// The data server's command-line results.
struct local_parms_t {
  static constexpr size_t helper_path_size = 256;

  option_t* ns_addr_opt = nullptr;
  option_t* node_id_opt = nullptr;
  int format = 0;  // -f: format the devices and the log
  char helper_path[helper_path_size] = {};
};
extern local_parms_t local_parms;

class lmain_thread_t : public bpthread_t {
 public:
  // The vector is not owned; the option groups take the options they know
  // out of it and lower the count.
  lmain_thread_t(int argc, const char** argv);
  ~lmain_thread_t() override;

  // "(L: <node> T: 1001) ".
  void PrintThreadId(std::ostream& o) const override;
  thread_type_t myType() const override { return t_lmain; }
  PComm* myPComm() const override;

  // After the thread has ended: 0 when the data server ran and stopped in
  // order, 1 when the options were refused and no data server ran (the
  // reason is on the standard error stream). A start-up that fails once the
  // data server has begun ends the process instead (status 1, or 5 for a
  // device that cannot be initialised), since the other role of the process
  // may be waiting for it.
  int result() const { return _result; }

  // The program name of a program path: what follows its last '/', or the
  // whole path when it holds none or ends in '/'.
  static const char* program_name(const char* path);
  // The disk helper beside the program at path: its directory and
  // "/vexlor", or "./vexlor" for a path without '/'. False when that does
  // not fit local_parms_t::helper_path_size (out untouched).
  static bool helper_path_for(const char* path, char* out, size_t size);

 protected:
  void run() override;

 private:
  int _argc;
  const char** _argv;
  int _result = 1;
};

// The data server's usage: short ("usage: <program> [-h] [-f] " and the
// group's short listing) or long.
std::ostream& lprint_usage(std::ostream& os, const char* program, bool long_form,
                           option_group_t& options);
