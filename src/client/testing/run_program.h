// Runs a program as a user would, for the shell's process tests: its
// arguments, environment and standard input given, its standard output and
// error and its exit status collected. The child runs in a session of its
// own, so it has no terminal to ask a password at.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  bool timedOut = false;
};

struct ProgramSpec {
  std::string path;
  std::vector<std::string> args;                         // after argv[0]
  std::vector<std::pair<std::string, std::string>> env;  // set over a clean base
  std::string input;                                     // standard input
  std::string cwd;                                       // empty: the test's
  int timeoutSeconds = 60;
  // Called once the child runs, with its pid, before its input is closed.
  std::function<void(pid_t)> whileRunning;
};

ProgramRun RunProgram(const ProgramSpec& spec);

// Starts the tarvftp program at path as a client starts it, registering on
// rendezvous, serving dir to server (a dotted address), its trace of
// requests to /dev/null: its pid, or -1.
pid_t StartTarvftp(const std::string& path, const std::string& rendezvous, const std::string& dir,
                   const std::string& server);
