// The server program's entry: environment, command line and options, the
// data directory, signal handling, the client socket and its port file, and
// the two main threads it forks and waits for. server_main is main's whole
// body, so that the program is one line around it.
#pragma once

#include <iosfwd>

#include "base/smthread.h"
#include "sfile.h"

class option_group_t;
class String;

int server_main(int argc, char** argv);

// The type registry with every type library the server links, checked
// complete and frozen; false (the missing types listed on the standard
// error stream) when it is not complete.
bool init_types();

// "usage: <program> [-h] [-f] [-v] [-c] " and the group's short listing,
// or the long form with every switch.
std::ostream& print_usage(std::ostream& out, const char* program, bool long_form,
                          option_group_t& options);
// " server execution: " and each argument after a blank, on the standard
// output; returns argc.
int print_args(int argc, char** argv);
// The string hash of the server's hash tables: h = (h << 4) + byte, folding
// the top four bits back in as they fill. In a namespace of its own: the
// scheduler's text hash, which the catalog's node table uses, has the same
// name, and a program must link the one it means.
namespace server_tables {
int hash(const char* text);
}  // namespace server_tables

// The signal handling: SIGPIPE is caught and does nothing (a blocking call
// it interrupts returns an interruption); SIGTERM and SIGINT (a terminal's
// Ctrl-C) raise the stop request (server_stop.h) at once and ask for the
// orderly shutdown.
// Runs action once, on its own thread, when SIGTERM or SIGINT came (after
// TarvSignalHandler_t::install_handlers): it waits through the thread
// package on the pipe the handler writes to. stop ends the wait. It is a
// storage-manager thread: the action may end transactions.
class termination_watch_t : public smthread_t {
 public:
  explicit termination_watch_t(void (*action)());
  void stop();

 protected:
  void run() override;

 private:
  void (*_action)();
  bool _stopped = false;
  sfile_t _file;
};

class TarvSignalHandler_t {
 public:
  static void install_handlers();
  static void CaughtSignal(int);
  // The descriptor that becomes readable when SIGTERM or SIGINT came; -1 before
  // install_handlers.
  static int termination_fd();
};
