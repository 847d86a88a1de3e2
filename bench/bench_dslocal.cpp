// Data-server local operations, each beside its yardstick in this program:
// a name looked up in a disk's name index of 1,000 names (warm pool, one
// transaction) through LocalOps::fnameToFid against the same key through
// os_m::find_assoc on the same index; and an operator message to its reply
// through a data server of this process whose worker builds, starts and
// ends an operator that does no work through the operator factory, against
// the same path with the workers' fake factory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bpthread.h"
#include "ds_round_trips.h"
#include "ds_world.h"
#include "error_manager.h"
#include "fake_operators.h"
#include "fn_bpthread.h"
#include "framework/real_operator.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "local/root_entry.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"

namespace {

constexpr int kNames = 1000;

std::string nameOf(int i) {
  char n[32];
  std::snprintf(n, sizeof n, "bench.relation_%04d", i);
  return n;
}

// A storage manager with one volume, a data server runtime of one disk
// whose name index holds kNames names, and body run on a server thread
// inside one transaction after a first lookup of `name` (the warm pool).
void withNameIndex(const std::function<void(const LocalOps&, const char* name)>& body) {
  sm_testing::sm_env env;
  env.start();
  env.make_volume();
  BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
  local_t rt;
  rt.num_disks = 1;
  rt.vols[0] = env.vid;
  run_in_bpthread([&](bpthread_t& t) {
    // What the world cannot be built without stops the program.
    auto must = [&](int e) {
      if (e == 0) return;
      std::fprintf(stderr, "%s\n", t.GetErrMan()->GetInternalErrorString());
      std::abort();
    };
    W_COERCE(os_m::begin_xct());
    must(create_root_entry(env.vid, rt.root_index[0], 0, true));
    const LocalOps ops(rt, 0);
    // Entered by hand: the stores themselves play no part in a lookup.
    for (int i = 0; i < kNames; ++i) {
      const std::string n = nameOf(i);
      unsigned char value[kStoreIdBytes];
      storeIdToBytes(stid_t(env.vid, static_cast<uint32_t>(100 + i)), value);
      must(ops.createAssoc(cvec_t(n.data(), n.size()), cvec_t(value, kStoreIdBytes)));
    }
    W_COERCE(os_m::commit_xct());
    W_COERCE(os_m::begin_xct());
    const std::string name = nameOf(kNames / 2);
    stid_t s;
    must(ops.fnameToFid(name.c_str(), s));
    body(ops, name.c_str());
    W_COERCE(os_m::commit_xct());
  });
  BaseErrorManager::SetLookup(nullptr);
}

void BM_FnameToFid(benchmark::State& state) {
  withNameIndex([&](const LocalOps& ops, const char* name) {
    for (auto _ : state) {
      stid_t s;
      if (ops.fnameToFid(name, s) != 0) {
        state.SkipWithError("lookup failed");
        break;
      }
      benchmark::DoNotOptimize(s);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FnameToFid);

void BM_RawBTreeLookup(benchmark::State& state) {
  withNameIndex([&](const LocalOps& ops, const char* name) {
    for (auto _ : state) {
      unsigned char value[8];
      uint32_t len = sizeof value;
      bool found = false;
      w_rc_t rc =
          os_m::find_assoc(ops.rootIndex(), cvec_t(name, std::strlen(name)), value, len, found);
      if (rc.is_error() || !found) {
        state.SkipWithError("lookup failed");
        break;
      }
      benchmark::DoNotOptimize(value);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawBTreeLookup);

// An operator that does no work: reads nothing more of its message, and
// replies with its code and zero statistics.
class NoopOperator : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::LOADFILE; }
  int pack(Valise& v) override {
    v.packAnInt(tarv_op_t::LOADFILE);
    return 0;
  }
  int start(Valise&) override {
    ++starts;
    return 0;
  }
  static int starts;
};
int NoopOperator::starts = 0;

RealOperator* makeNoop() { return new NoopOperator; }

// LOADFILE messages to their replies through a data server of this
// process; install puts the factory in place once the data server stands.
// The number of operators started, or -1 when a reply carried an error.
int64_t runNoops(benchmark::State& state, const std::function<void()>& install) {
  ds_testing::ds_world w(1, 1, 1);
  install();
  w.start();
  const bool ok = roundTrips(w, state, tarv_op_t::LOADFILE);
  w.stop();
  LocalThread::setFactory(nullptr);
  return ok ? static_cast<int64_t>(state.iterations()) : -1;
}

void BM_StartEndNoop(benchmark::State& state) {
  NoopOperator::starts = 0;
  const OperatorMaker before = setOperatorMaker(tarv_op_t::LOADFILE, &makeNoop);
  const int64_t ran = runNoops(state, [] { registerOperators(); });
  (void)setOperatorMaker(tarv_op_t::LOADFILE, before);
  if (ran < 0) {
    state.SkipWithError("the operator failed");
  } else if (NoopOperator::starts != ran) {
    state.SkipWithError("not one operator run per message");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartEndNoop);

// The yardstick: the workers' fake factory, whose LOADFILE does no work.
void BM_StartEndFakeFactory(benchmark::State& state) {
  std::unique_ptr<fake_ops::installed> fakes;
  const int64_t ran = runNoops(state, [&] { fakes = std::make_unique<fake_ops::installed>(); });
  if (ran < 0) {
    state.SkipWithError("the operator failed");
  } else if (fake_ops::seen().starts != ran) {
    state.SkipWithError("not one operator run per message");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartEndFakeFactory);

}  // namespace
