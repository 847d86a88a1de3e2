// Logins: one password encoding at the default cost (time, and the memory
// the derivation takes); the yield round trip of a cooperative thread while
// four hashes run on the hasher's workers, beside the same with none; a
// login of an unknown user beside one with a wrong password, which must cost
// the same so that timing tells nothing; and the privilege check of a query.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "access/cat_users.h"
#include "access/password.h"
#include "access/password_hasher.h"
#include "access/privileges.h"
#include "catalog_world.h"
#include "facade/session_catalog.h"
#include "session_user.h"
#include "sfile_handler.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

using catalog_bench::overCatalog;
using Clock = std::chrono::steady_clock;

// The process's resident memory now, in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void BM_PasswordHash(benchmark::State& state) {
  setPasswordCost(0);
  // The memory of one derivation: the resident size sampled while it runs
  // on a worker, above what it was before.
  const double base = residentBytes();
  double peak = base;
  bool done = false;
  fn_thread_t one([&] {
    std::string out;
    if (EncodePassword(out, "bench password") != 0) state.SkipWithError("encoding failed");
    done = true;
  });
  W_COERCE(one.fork());
  while (!done) {
    peak = std::max(peak, residentBytes());
    sthread_t::yield(true);
  }
  W_COERCE(one.wait());
  std::string out;
  for (auto _ : state) {
    if (EncodePassword(out, "bench password") != 0) {
      state.SkipWithError("encoding failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["cost"] = passwordCost();
  state.counters["MB"] = (peak - base) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PasswordHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each timed iteration is one yield of the main thread and back, with a
// partner thread that yields in turn. state.range(0) login threads encode
// passwords at the default cost all the while; state.range(1) threads wait
// on eventfds that fire only at the end, so that the descriptors the idle
// thread polls are as many as with the logins, but nothing hashes.
void BM_StallDuringLogins(benchmark::State& state) {
  setPasswordCost(0);
  const int hashers = static_cast<int>(state.range(0));
  const int waiters = static_cast<int>(state.range(1));
  bool stop = false;
  uint64_t hashes = 0;
  std::vector<std::unique_ptr<fn_thread_t>> threads;
  for (int i = 0; i < hashers; ++i) {
    threads.push_back(std::make_unique<fn_thread_t>([&] {
      std::string out;
      while (!stop) {
        if (EncodePassword(out, "bench password") == 0) ++hashes;
      }
    }));
  }
  std::vector<int> efds;
  for (int i = 0; i < waiters; ++i) {
    const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) std::abort();
    efds.push_back(efd);
    threads.push_back(std::make_unique<fn_thread_t>([efd, &stop] {
      sfile_read_hdl_t h(efd);
      while (!stop) (void)h.wait(WAIT_FOREVER);
    }));
  }
  threads.push_back(std::make_unique<fn_thread_t>([&] {
    while (!stop) sthread_t::yield();
  }));
  for (auto& t : threads) W_COERCE(t->fork());
  // Let every login and waiter reach its wait.
  for (int i = 0; i < 100; ++i) sthread_t::yield();
  std::vector<int64_t> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    sthread_t::yield();
    ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
  }
  const uint64_t hashed = hashes;
  stop = true;
  const uint64_t one = 1;
  for (int efd : efds)
    if (::write(efd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) std::abort();
  for (auto& t : threads) W_COERCE(t->wait());
  for (int efd : efds) ::close(efd);
  std::sort(ns.begin(), ns.end());
  auto pct = [&](double p) {
    return ns.empty() ? 0.0 : static_cast<double>(ns[static_cast<size_t>(p * (ns.size() - 1))]);
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_ns"] = pct(0.50);
  state.counters["p99_ns"] = pct(0.99);
  state.counters["max_ns"] = pct(1.0);
  state.counters["hashes"] = static_cast<double>(hashed);
}
BENCHMARK(BM_StallDuringLogins)
    ->ArgNames({"hashing", "waiting"})
    ->Args({0, 0})
    ->Args({0, 4})
    ->Args({4, 0})
    ->MinTime(2.0);

// Logins over a committed catalog with one user, at the default cost.
void login(benchmark::State& state, const char* user, const char* password) {
  overCatalog(state, [&](CatalogOps& ops) {
    setPasswordCost(0);
    if (CatUsers::Create(ops, "alice", "right password") != 0) {
      state.SkipWithError("no user");
      return;
    }
    const uint64_t before = PasswordHasher::derivations();
    for (auto _ : state) {
      bool ok = true;
      if (CatUsers::Authenticate(ops, user, password, ok) != 0 || ok) {
        state.SkipWithError("the login was not refused");
        break;
      }
    }
    state.counters["derivations_per_login"] =
        static_cast<double>(PasswordHasher::derivations() - before) /
        static_cast<double>(std::max<int64_t>(1, static_cast<int64_t>(state.iterations())));
    state.SetItemsProcessed(state.iterations());
  });
}

void BM_LoginWrongPassword(benchmark::State& state) { login(state, "alice", "wrong password"); }
BENCHMARK(BM_LoginWrongPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoginUnknownUser(benchmark::State& state) { login(state, "mallory", "wrong password"); }
BENCHMARK(BM_LoginUnknownUser)->Unit(benchmark::kMillisecond)->UseRealTime();

// The privilege check of a query on a session whose catalog is warm: a user
// who does not own the relation, read right through PUBLIC's built-in row
// (granted) or none at all (refused), each a lookup of the relation's row
// in the session's cache and of its privilege rows through their index.
void BM_PrivilegeCheck(benchmark::State& state) {
  const bool granted = state.range(0) != 0;
  const char* table = granted ? "SYS_USERS" : "SYS_V_LOCKS";
  overCatalog(state, [&](CatalogOps&, FakeCatalogSession& session) {
    SessionCatalog facade(&session);
    if (facade.openDb(GlobalCatName) != 0) {
      state.SkipWithError("no catalog");
      return;
    }
    catalog_testing::SessionUser user("CAROL", &facade);
    bool flag = false;
    if (CatPrivileges::CurrentUserAllowed(table, ePrivilegeType::SELECT, flag) != 0 ||
        flag != granted) {
      state.SkipWithError("unexpected answer");
      return;
    }
    for (auto _ : state) {
      if (CatPrivileges::CurrentUserAllowed(table, ePrivilegeType::SELECT, flag) != 0) {
        state.SkipWithError("the check failed");
        break;
      }
      benchmark::DoNotOptimize(flag);
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_PrivilegeCheck)->ArgName("granted")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
