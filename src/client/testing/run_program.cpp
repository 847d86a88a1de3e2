// The process runner of the shell's tests: posix_spawn with pipes, and a
// poll loop that reads both outputs while the child runs.
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// RunProgram starts a child on three pipes, writes its input, lets the caller's hook act on it,
// closes the input, and then gathers both outputs until they end or the time is up; last it reaps
// the child and records how it ended. StartTarvftp only starts its program and returns the pid,
// without waiting for it, and hands on the whole environment instead of the reduced one.
extern char** environ;

namespace {

// The variables a run inherits: only what locates things, so a setting of
// the developer's (TVHOST, TARVQL_USER, TLS files) never leaks in.
std::vector<std::string> base_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // The "=" belongs to the prefix, so "HOME=" does not let a variable such as HOMEPAGE through.
    for (const char* keep :
         {"PATH=", "HOME=", "LANG=", "TMPDIR=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="})
      if (v.rfind(keep, 0) == 0) env.push_back(v);
  }
  return env;
}

}  // namespace

ProgramRun RunProgram(const ProgramSpec& spec) {
  ProgramRun run;
  int in[2], out[2], err[2];
  // With close-on-exec the child keeps none of these descriptors; the dup2 actions below give it
  // copies as 0, 1 and 2, which stay open across the exec.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal this test program ignores is not ignored by the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal set above takes effect only with SETSIGDEF. It matters from the second run on,
  // since this function leaves SIGPIPE ignored in the calling process and an ignored signal stays
  // ignored across an exec.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore{spec.path};
  argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
  // A variable the caller sets replaces the inherited one.
  std::vector<std::string> envStore;
  for (const std::string& e : base_environment()) {
    bool replaced = false;
    for (const auto& [k, v] : spec.env) replaced = replaced || e.rfind(k + "=", 0) == 0;
    if (!replaced) envStore.push_back(e);
  }
  for (const auto& [k, v] : spec.env) envStore.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of argStore and envStore, so neither store may change
  // from here until the spawn has returned.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, spec.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must give up the child's ends: while it held a write end itself, the reads below
  // would never see the end of that output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    run.err = std::string("spawn failed: ") + std::strerror(rc);
    return run;
  }
  // The input is small enough for the pipe; a child that does not read it
  // only sees it go away.
  signal(SIGPIPE, SIG_IGN);
  if (!spec.input.empty()) (void)!write(in[1], spec.input.data(), spec.input.size());
  if (spec.whileRunning) spec.whileRunning(pid);
  // Closed only after the hook, so a child reading its input to the end is still waiting while the
  // hook runs.
  close(in[1]);

  // The clock starts here, so time spent in the hook does not count against the timeout.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(spec.timeoutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor, which is how a finished output is left out. Any event
      // leads to a read, as a hang-up alone must still be read to find the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Also reaps a child killed at the deadline: unless it had already exited, signal is then
  // SIGKILL and status stays -1, while out and err keep what was read before.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

pid_t StartTarvftp(const std::string& path, const std::string& rendezvous, const std::string& dir,
                   const std::string& server) {
  // The first entry is the program's argv[0]; the file run is path. The -p value is the pid of the
  // calling process.
  std::vector<std::string> args = {
      "tarvftp", "-p", std::to_string(getpid()), "-s", rendezvous, "-d", dir, "-a", server};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // pid is set again on failure because posix_spawn leaves its value unspecified then.
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}
