// For the catalog benchmarks: the catalog's types, a storage manager with
// one catalog volume in a fresh folder, removed again with the world, and
// the relation a statement plans over.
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
#include "core/new_catalog.h"
#include "error_manager.h"
#include "fake_catalog_session.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "option.h"
#include "records/base_catalog_info.h"
#include "records/catalog_enums.h"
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

// The partitioning row of relation relId: hashed on its first attribute
// into frags fragments over every disk (SYS_ALL_DEV). 0 or the insert's
// error.
inline int hashOnFirstAttribute(CatalogOps& ops, int relId, int frags) {
  CpartitionsInfo part;
  part.set_storeId(relId);
  int seq = 0;
  part.set_attrSeq(BaseCatalogInfo::InitInt4OneDArray(1, &seq));
  part.set_funcId(0);
  part.set_strategy(tarv_op_t::HASH);
  part.set_numFrags(frags);
  part.set_vdId(NewCatalog::ALL_VDID);
  part.InitNullFields();
  return ops.insert(part, GlobalCatName);
}

inline constexpr int kStmtRelId = 1101;
inline constexpr const char* kStmtRelation = "T";
inline constexpr int kStmtAttrs = 8;

// One attribute of a relation made for a benchmark.
struct BenchAttr {
  const char* name;
  AdtInfo::_AttrType type;
};

// Relation name (and its type name_TYPE) under relId with the attributes
// attrs, tuples tuples, hashed on the first attribute into frags fragments
// over every disk, as relation creation enters it. 0 or the first error.
inline int makeRelation(CatalogOps& ops, int relId, const char* name, int tuples,
                        const std::vector<BenchAttr>& attrs, int frags) {
  const int n = static_cast<int>(attrs.size());
  // Offsets as a tuple lays its fields out: variable-sized ones take a
  // 4-byte slot.
  std::vector<int> offsets;
  int length = 8;
  for (const BenchAttr& a : attrs) {
    offsets.push_back(length);
    const int size = AdtInfo::AttrType(a.type).getSize();
    length += size > 0 ? size : 4;
  }
  CtypesInfo type;
  type.set_name((std::string(name) + "_TYPE").c_str());
  type.set_typeId(relId);
  type.set_length(length);
  type.set_numAttr(n);
  type.InitNullFields();
  if (int e = ops.insert(type, GlobalCatName)) return e;
  CrelationsInfo rel;
  rel.set_name(name);
  rel.set_relId(relId);
  rel.set_typeId(relId);
  rel.set_numTuples(tuples);
  rel.set_numPages(40000.0);
  rel.InitNullFields();
  if (int e = ops.insert(rel, GlobalCatName)) return e;
  for (int p = 0; p < n; ++p) {
    CattributesInfo a;
    a.set_name(attrs[p].name);
    a.set_tupleTypeId(relId);
    a.set_attrTypeId(attrs[p].type);
    a.set_attrSeq(p);
    a.set_offset(offsets[p]);
    a.set_isNotNull(true);
    if (int e = ops.insert(a, GlobalCatName)) return e;
  }
  return hashOnFirstAttribute(ops, relId, frags);
}

// Relation T of eight INT attributes "a" to "h" with 1000 tuples, indexes
// on a and b, hashed on "a" into frags fragments over every disk, as
// relation creation enters it. 0 or the first error.
inline int makeStatementRelation(CatalogOps& ops, int frags) {
  std::vector<BenchAttr> attrs;
  static const char* const kNames[kStmtAttrs] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const char* name : kNames) attrs.push_back({name, AdtInfo::_Int4Adt});
  if (int e = makeRelation(ops, kStmtRelId, kStmtRelation, 1000, attrs, frags)) return e;
  for (int p = 0; p < 2; ++p) {
    CindicesInfo idx;
    idx.set_name(p == 0 ? "T_A" : "T_B");
    idx.set_relId(kStmtRelId);
    int keys[] = {p};
    idx.set_attrs(BaseCatalogInfo::InitInt4OneDArray(1, keys));
    idx.set_indexKind(eIndexKind::BTree);
    idx.set_minValue("1");
    idx.set_maxValue("1000");
    idx.InitNullFields();
    if (int e = ops.insert(idx, GlobalCatName)) return e;
  }
  return 0;
}

}  // namespace catalog_bench
