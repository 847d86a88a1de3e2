// The catalog's boot and start-up work: system initialisation of a fresh
// installation of one node with one device (every catalog file from its
// image, the indexes, the administrator's password at the default cost, the
// virtual devices), the restart of an existing one (the virtual-device id
// counter read back), and opening a database whose catalog holds a given
// number of relations (each with its relation, store and type row), where
// the opening marks every stored id.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalog_world.h"
#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "fn_bpthread.h"
#include "pcomm_access.h"
#include "scratch_catalog.h"
#include "standard_devices.h"

namespace {


// The description files and the password file in a folder of their own.
class BootFiles {
 public:
  BootFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "bench_boot.XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir = templ;
    std::ofstream(nodes()) << "\"node0\"\n0\n\"127.0.0.1\"\n2048\n1\n4096\n\"log\"\n\"/bin\"\n\n";
    std::ofstream(devices()) << "1\n\"cat.dev\"\n20000\n0\n0\n0\ntrue\n\n";
    std::ofstream(password()) << "secret\n";
    std::filesystem::permissions(
        password(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  ~BootFiles() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string nodes() const { return dir + "/.nodes"; }
  std::string devices() const { return dir + "/.devices"; }
  std::string password() const { return dir + "/pw"; }

 private:
  std::string dir;
};

// body on a server thread of a one-node cluster; the device ids and the
// counter are put back afterwards.
void onOneNode(const std::function<void()>& body) {
  catalog_bench::CatalogWorld world;
  const catalog_testing::SavedDeviceIds saved;
  PCommTestAccess::setNodeCount(1);
  run_in_bpthread([&](bpthread_t&) { body(); });
  PCommTestAccess::setNodeCount(0);
  saved.restore();
}

void BM_SystemInit(benchmark::State& state) {
  BootFiles files;
  onOneNode([&] {
    const catalog_testing::SavedDeviceIds start;
    for (auto _ : state) {
      W_COERCE(os_m::begin_xct());
      CatalogOps::init(true);
      if (SessionCatalog::initRootInfo(files.nodes(), files.devices(), files.password()) != 0) {
        state.SkipWithError("system initialisation failed");
        W_COERCE(os_m::abort_xct());
        break;
      }
      // The next run starts on an empty catalog again, at the program-start
      // ids.
      state.PauseTiming();
      W_COERCE(os_m::abort_xct());
      start.restore();
      state.ResumeTiming();
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SystemInit)->Unit(benchmark::kMillisecond);

void BM_Restart(benchmark::State& state) {
  BootFiles files;
  onOneNode([&] {
    const catalog_testing::SavedDeviceIds start;
    W_COERCE(os_m::begin_xct());
    CatalogOps::init(true);
    if (SessionCatalog::initRootInfo(files.nodes(), files.devices(), files.password()) != 0) {
      state.SkipWithError("system initialisation failed");
      W_COERCE(os_m::abort_xct());
      return;
    }
    W_COERCE(os_m::commit_xct());
    for (auto _ : state) {
      start.restore();
      W_COERCE(os_m::begin_xct());
      if (SessionCatalog::restart() != 0 || NewCatalog::CUR_MAX_VDID != 10005) {
        state.SkipWithError("restart failed");
        W_COERCE(os_m::abort_xct());
        break;
      }
      W_COERCE(os_m::commit_xct());
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Restart)->Unit(benchmark::kMillisecond);


constexpr const char* kDb = "BENCH";

// The database kDb with its row in the system catalog and count relations
// of ids 1001 upwards. 0 or the first error.
int makeDatabase(CatalogOps& ops, FakeCatalogSession& session, int count) {
  if (int e = createDbFiles(ops, session, kDb)) return e;
  session.setName(GlobalCatName);
  CdatabasesInfo db;
  db.set_dbName(kDb);
  db.set_owner("_SYSTEM");
  db.InitNullFields();
  if (int e = ops.insert(db, GlobalCatName)) return e;
  for (int i = 0; i < count; ++i) {
    const int id = 1001 + i;
    const std::string name = "BENCH_REL_" + std::to_string(i);
    CrelationsInfo rel;
    rel.set_name(name.c_str());
    rel.set_relId(id);
    rel.set_typeId(id);
    rel.InitNullFields();
    if (int e = ops.insert(rel, kDb)) return e;
    CstoresInfo store;
    store.set(name.c_str(), id, id, 1);
    if (int e = ops.insert(store, kDb)) return e;
    CtypesInfo type;
    type.set_name(name.c_str());
    type.set_typeId(id);
    type.InitNullFields();
    if (int e = ops.insert(type, kDb)) return e;
  }
  return 0;
}

// One opening of kDb by a new session's catalog object an item; its
// registration ends with the object.
void BM_OpenDb(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  catalog_bench::overCatalog(state, [&](CatalogOps& ops, FakeCatalogSession& session) {
    if (makeDatabase(ops, session, count) != 0) {
      state.SkipWithError("database not made");
      return;
    }
    for (auto _ : state) {
      NewCatalog c(&session);
      if (c.openDb(kDb) != 0) {
        state.SkipWithError("not opened");
        break;
      }
    }
    // The check that the marks were made: the next id lies above them all.
    NewCatalog c(&session);
    if (c.openDb(kDb) != 0) return;
    Database probe;
    bool first = false;
    probe.Open(kDb, first);
    if (probe.GetUniqueId() != 1001 + count) state.SkipWithError("ids not marked");
  });
  state.SetItemsProcessed(state.iterations());
  state.counters["relations"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenDb)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
