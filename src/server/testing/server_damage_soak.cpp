// The server's damaged-log soak: a fresh installation is made (-f), logged
// into, and stopped in order or killed; its log is then damaged (a flipped
// bit before or behind the master checkpoint, a zeroed block, a partition
// cut or removed, the marker removed), or its first start is killed at a
// random moment. The next start must come up on data the login reads, or
// refuse with status 1 and one message (the storage manager's, or that the
// installation is unfinished); a refused start then comes up from the log's
// copy, or made anew with -f. Never a signal, never a start that cannot read
// its catalog.
//
//   server_damage_soak [--cases N] [--seed S]
//       cases 0 to N - 1 (default 20) from seed S (default 1)
//   server_damage_soak --help
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"
#include "testing/log_damage.h"
#include "w_getopt.h"

namespace fs = std::filesystem;

namespace {

constexpr int kReadyMs = 120000;
constexpr const char* kReady = "(QC) KEL Ready";
constexpr const char* kRefused = "The storage manager cannot start: ";

struct counts_t {
  int placed[static_cast<int>(log_damage_t::kinds)] = {};
  int recovered[static_cast<int>(log_damage_t::kinds)] = {};
  int refused[static_cast<int>(log_damage_t::kinds)] = {};
  int not_placed = 0;
  int first_start_kills = 0, unfinished = 0, finished_before_the_kill = 0, nothing_made = 0;
};

bool logs_in(const ServerProcess& s) {
  TestClient c(s.port());
  if (!c.connected()) return false;
  return replyErrorCode(c.login("_SYSTEM", ServerProcess::kPassword).get()) == 0;
}

// Stops a ready server in order; "" or why not.
std::string stop(ServerProcess& s) {
  s.signal(SIGTERM);
  const int st = s.wait();
  return st == 0 ? "" : "the orderly stop ended with status " + std::to_string(st);
}

// A start expected to come up: ready, and its login reads the catalog.
std::string comes_up(ServerProcess& s, bool format, const char* what) {
  s.start(s.standardArgs(format));
  if (!s.waitForOutput(kReady, kReadyMs)) {
    return std::string(what) + " did not come up, status " + std::to_string(s.wait(1000)) + ": " +
           s.err().substr(0, 600);
  }
  if (!logs_in(s)) return std::string(what) + " came up, but the login failed";
  return stop(s);
}

std::string damaged_log(ServerProcess& s, log_damage_t kind, std::mt19937& rng, counts_t& n,
                        std::string& what) {
  s.start(s.standardArgs(true));
  if (!s.waitForOutput(kReady, kReadyMs)) return "the first start failed: " + s.err();
  if (!logs_in(s)) return "the first start came up, but the login failed";
  const bool clean = rng() % 2 == 0;
  what = clean ? "stopped in order" : "killed";
  if (clean) {
    if (std::string why = stop(s); !why.empty()) return why;
  } else {
    s.signal(SIGKILL);
    s.wait();
  }
  const std::string log = s.file("log");
  fs::copy(log, log + ".saved", fs::copy_options::recursive);
  std::string done;
  if (!damage_log(kind, log, rng, done)) {
    ++n.not_placed;
    what += ", no " + std::string(log_damage_name(kind)) + " (" + done + ")";
    return comes_up(s, false, "the start on the undamaged log");
  }
  ++n.placed[static_cast<int>(kind)];
  what += ", " + done;
  s.start(s.standardArgs(false));
  if (s.waitForOutput(kReady, kReadyMs)) {
    if (!logs_in(s)) return "the start on the damage came up, but the login failed";
    ++n.recovered[static_cast<int>(kind)];
    return stop(s);
  }
  const int st = s.wait(1000);
  const std::string err = s.err();
  if (st != 1 || err.find(kRefused) == std::string::npos) {
    return "the start on the damage ended with status " + std::to_string(st) + ": " +
           err.substr(0, 600);
  }
  ++n.refused[static_cast<int>(kind)];
  // As the message says: the copy made while it was stopped is put back.
  fs::remove_all(log);
  fs::copy(log + ".saved", log, fs::copy_options::recursive);
  return comes_up(s, false, "the start on the log put back");
}

std::string first_start_killed(ServerProcess& s, std::mt19937& rng, counts_t& n,
                               std::string& what) {
  // A first start of these sizes is ready after some 50 ms.
  const int after_us = static_cast<int>(rng() % 80000);
  what = "the first start killed after " + std::to_string(after_us) + " us";
  ++n.first_start_kills;
  s.start(s.standardArgs(true));
  std::this_thread::sleep_for(std::chrono::microseconds(after_us));
  s.signal(SIGKILL);
  s.wait();
  s.start(s.standardArgs(false));
  if (s.waitForOutput(kReady, kReadyMs)) {
    ++n.finished_before_the_kill;
    if (!logs_in(s)) return "the start after the kill came up, but the login failed";
    return stop(s);
  }
  const int st = s.wait(1000);
  const std::string err = s.err();
  if (st == 1 && err.find("is unfinished") != std::string::npos) {
    ++n.unfinished;
  } else if (st == 1 && !fs::exists(s.file("cat.dev")) &&
             !fs::exists(s.file(".tarvenal.unfinished"))) {
    ++n.nothing_made;  // killed before the installation began
  } else {
    return "the start after the kill ended with status " + std::to_string(st) + ": " +
           err.substr(0, 600);
  }
  return comes_up(s, true, "the start made anew");
}

void usage(std::ostream& o) {
  o << "usage: server_damage_soak [--cases N] [--seed S]\n"
       "  N cases (default 20) from seed S (default 1): a fresh installation stopped or\n"
       "  killed and its log damaged, or its first start killed; the next start must\n"
       "  come up or refuse with status 1 and its message.\n";
}

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "server_damage_soak: " << why << std::endl;
  std::exit(1);
}

long long number(const std::string& what, const std::string& text, long long lo, long long hi) {
  long long v = 0;
  if (!w_getopt::parse_number(text.c_str(), lo, hi, v)) {
    fail("bad number for " + what + ": \"" + text + "\"");
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && (a[0] == "--help" || a[0] == "-h")) {
    usage(std::cout);
    return 0;
  }
  int cases = 20;
  uint32_t seed = 1;
  for (size_t i = 0; i < a.size(); i += 2) {
    if ((a[i] != "--cases" && a[i] != "--seed") || i + 1 == a.size()) {
      usage(std::cerr);
      fail("bad arguments");
    }
    if (a[i] == "--cases") cases = static_cast<int>(number(a[i], a[i + 1], 0, INT32_MAX));
    if (a[i] == "--seed") seed = static_cast<uint32_t>(number(a[i], a[i + 1], 0, UINT32_MAX));
  }
  counts_t n;
  int failures = 0;
  constexpr int kinds = static_cast<int>(log_damage_t::kinds);
  for (int c = 0; c < cases; ++c) {
    std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(c));
    const int kind = static_cast<int>(rng() % (kinds + 1));
    std::string what;
    ServerProcess s;
    const std::string why = kind == kinds
                                ? first_start_killed(s, rng, n, what)
                                : damaged_log(s, static_cast<log_damage_t>(kind), rng, n, what);
    if (!why.empty()) {
      ++failures;
      const std::string kept = s.dir() + ".kept";
      std::error_code ec;
      fs::copy(s.dir(), kept, fs::copy_options::recursive, ec);
      std::cerr << "case " << c << " (" << what << "): " << why << "; kept in " << kept
                << std::endl;
    }
  }
  int placed = 0, recovered = 0, refused = 0;
  for (int k = 0; k < kinds; ++k) {
    placed += n.placed[k];
    recovered += n.recovered[k];
    refused += n.refused[k];
  }
  std::cout << cases << " cases: " << placed << " damaged logs (" << recovered << " recovered, "
            << refused << " refused), " << n.not_placed << " with no place for the damage, "
            << n.first_start_kills << " first starts killed (" << n.unfinished
            << " refused as unfinished, " << n.finished_before_the_kill << " finished, "
            << n.nothing_made << " before anything was made); " << failures << " failed\n";
  for (int k = 0; k < kinds; ++k) {
    if (n.placed[k] == 0) continue;
    std::cout << "  " << log_damage_name(static_cast<log_damage_t>(k)) << ": " << n.placed[k]
              << " (" << n.recovered[k] << " recovered, " << n.refused[k] << " refused)\n";
  }
  return failures == 0 ? 0 : 1;
}
