// For the catalog benchmarks: the catalog's types, and a storage manager
// with one catalog volume in a fresh folder, removed again with the world.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bpthread.h"
#include "catalog_fixture.h"
#include "error_manager.h"
#include "fake_catalog_session.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "option.h"
#include "records/base_catalog_info.h"
#include "scratch_catalog.h"
#include "storage/catalog_ops.h"
#include "testing/sm_test_thread.h"
#include "volume/io.h"

namespace catalog_bench {

// The types, once for the program.
inline void types() {
  static bool done = [] {
    catalog_testing::useCatalogTypes();
    return true;
  }();
  (void)done;
}

// A storage manager with one catalog volume in a fresh folder.
class CatalogWorld {
 public:
  CatalogWorld() {
    types();
    std::string templ = (std::filesystem::temp_directory_path() / "bench_catalog.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    _dir = templ;
    std::filesystem::create_directory(_dir + "/log");
    _group = std::make_unique<option_group_t>(1);
    W_COERCE(os_m::setup_options(_group.get()));
    const std::vector<std::pair<std::string, std::string>> opts = {
        {"sm_bufpoolsize", "65536"},     {"sm_logdir", _dir + "/log"},
        {"sm_logsize", "262144"},        {"sm_logbufsize", "1024"},
        {"sm_errlog", _dir + "/errlog"}, {"sm_locktablesize", "64000"},
        {"sm_backgroundflush", "no"},
#ifdef VEXLOR_PATH
        {"sm_vexlor", VEXLOR_PATH},
#endif
    };
    for (const auto& [name, value] : opts) {
      option_t* opt = nullptr;
      W_COERCE(_group->lookup(name.c_str(), true, opt));
      std::ostringstream err;
      W_COERCE(opt->set_value(value.c_str(), true, &err));
    }
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    run_in_smthread([&] {
      _osm = std::make_unique<os_m>();
      const std::string dev = _dir + "/dev";
      W_COERCE(os_m::format_dev(dev.c_str(), 262144, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 1);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, 262144));
      VOLIDCAT = io_m::get_vid(lvid);
    });
    BaseCatalogInfo::setTempDir(_dir.c_str());
  }
  ~CatalogWorld() {
    run_in_smthread([&] { _osm.reset(); });
    os_m::_options = nullptr;
    BaseErrorManager::SetLookup(nullptr);
    BaseCatalogInfo::setTempDir(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
  }

 private:
  std::string _dir;
  std::unique_ptr<option_group_t> _group;
  std::unique_ptr<os_m> _osm;
};

// Makes the system catalog and commits it, on the calling server thread;
// false, the benchmark skipped, when that fails.
inline bool bootCommitted(benchmark::State& state, CatalogOps& ops, FakeCatalogSession& session) {
  W_COERCE(os_m::begin_xct());
  CatalogOps::init(true);
  if (bootstrapGlobal(ops, session) != 0) {
    state.SkipWithError("bootstrap failed");
    W_COERCE(os_m::abort_xct());
    return false;
  }
  W_COERCE(os_m::commit_xct());
  return true;
}

// Runs body on a server thread over a system catalog made and committed
// before, in a transaction aborted afterwards; comm, when given, is the
// thread's communication object.
inline void overCatalog(benchmark::State& state,
                        const std::function<void(CatalogOps&, FakeCatalogSession&)>& body,
                        PComm* comm = nullptr) {
  CatalogWorld world;
  run_in_bpthread(
      [&](bpthread_t&) {
        FakeCatalogSession session;
        CatalogOps ops(&session);
        if (!bootCommitted(state, ops, session)) return;
        W_COERCE(os_m::begin_xct());
        body(ops, session);
        W_COERCE(os_m::abort_xct());
      },
      0, comm);
}

// The same for a body that needs only the catalog.
inline void overCatalog(benchmark::State& state, const std::function<void(CatalogOps&)>& body) {
  overCatalog(state, [&](CatalogOps& ops, FakeCatalogSession&) { body(ops); });
}

}  // namespace catalog_bench
