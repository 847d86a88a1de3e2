// System-view benchmarks over one volume of 1 M extents (a 64 GiB volume in
// a sparse file): the extents view's rows per second, one read of the
// store-statistics view over 1 000 named files whose extent chains hold the
// volume's extents (relation statistics read it), and the directories
// view's rows per second over their names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "in_func_stream.h"
#include "interface/sm.h"
#include "local.h"
#include "records/view_records.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "view_read.h"
#include "volume/io.h"
#include "w_endian.h"
#include "xct/xct.h"

// The storage manager gives a file volume its whole space at once with
// posix_fallocate; 64 GiB is more than a shared disk should lend a
// benchmark. In this program the call only sets the file's length, so that
// only the pages written (the maps, the directory, the name index) take
// space.
extern "C" int posix_fallocate(int fd, off_t offset, off_t len) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size >= offset + len) return 0;
  return ::ftruncate(fd, offset + len) == 0 ? 0 : errno;
}

namespace {

constexpr int64_t kDeviceKB = int64_t{1} << 26;  // 64 GiB: 1 048 576 extents
constexpr int kFiles = 1000;
constexpr uint16_t kDisk = 0;

struct World {
  sm_testing::sm_env env;
  local_t runtime;
  vid_t vid;
  uint32_t extents = 0;

  World() {
    useStandardTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.options["sm_bufpoolsize"] = "131072";  // 16 384 frames: every map page stays
    env.options["sm_logsize"] = "262144";
    env.options["sm_logbufsize"] = "4096";
    env.options["sm_locktablesize"] = "65536";
    env.start();
    Local = &runtime;
    run_in_bpthread([&](bpthread_t&) {
      const std::string dev = env.path("bench_dev");
      W_COERCE(os_m::format_dev(dev.c_str(), kDeviceKB, true));
      uint32_t count = 0;
      devid_t id;
      W_COERCE(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 69);
      W_COERCE(os_m::create_vol(dev.c_str(), lvid, kDeviceKB));
      vid = io_m::get_vid(lvid);
      build();
    });
  }

  // The name index and the files, named in it; then every free extent
  // handed to the files' chains, a run of equal length each, four pages of
  // each extent marked in use. The chains are written into the extent map
  // without logging: building them is not what is measured.
  void build() {
    W_COERCE(os_m::begin_xct());
    stid_t index;
    W_COERCE(os_m::create_index(vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                smlevel_0::t_cc_modkvl, index));
    runtime.root_index[kDisk] = index;
    std::vector<stid_t> files(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      W_COERCE(os_m::create_file(vid, files[i], smlevel_3::t_regular, serial_t::null, 0));
      char name[32];
      std::snprintf(name, sizeof name, "BENCH.FILE_%04d", i);
      unsigned char el[8];
      w_be::store16(el, static_cast<uint16_t>(vid));
      w_be::store16(el + 2, 0);
      w_be::store32(el + 4, files[i].store);
      W_COERCE(os_m::create_assoc(index, cvec_t(name, std::strlen(name)), cvec_t(el, 8)));
    }
    W_COERCE(os_m::commit_xct());

    W_COERCE(os_m::begin_xct());
    {
      xct_log_switch_t off(xct_t::OFF);
      vol_t* v = io_m::_find(vid);
      extents = v->num_exts();
      extlink_i map(v->first_extlink_page());
      stnode_i stores(v->first_stnode_page());
      std::vector<uint32_t> free;
      for (uint32_t x = v->hdr_exts(); x < extents; ++x) {
        if (map.get(x).owner == 0) free.push_back(x);
      }
      const size_t run = free.size() / kFiles;
      for (int i = 0; i < kFiles; ++i) {
        const uint32_t snum = files[i].store;
        uint32_t last = stores.get(snum).head;
        while (map.get(last).next != 0) last = map.get(last).next;
        for (size_t k = 0; k < run; ++k) {
          const uint32_t x = free[i * run + k];
          extlink_t e = map.get(x);
          e.owner = snum;
          e.prev = last;
          e.next = 0;
          e.pmap.bits = 0x0F;
          W_COERCE(map.put(x, e));
          extlink_t l = map.get(last);
          l.next = x;
          W_COERCE(map.put(last, l));
          last = x;
        }
      }
    }
    W_COERCE(os_m::commit_xct());
  }
};

// Made on first use and shut down cleanly at exit, which removes its folder
// and the volume in it.
World& world() {
  static World w;
  return w;
}

// Runs body on a server thread of the volume's disk, in a transaction.
void onDisk(const std::function<void()>& body) {
  World& w = world();
  run_in_bpthread([&](bpthread_t& me) {
    me.volId = w.vid;
    me.diskId = kDisk;
    W_COERCE(os_m::begin_xct());
    body();
    W_COERCE(os_m::commit_xct());
  });
}

void BM_ViewExtents(benchmark::State& state) {
  onDisk([&] {
    int64_t rows = 0;
    for (auto _ : state) rows = readView("SYS_V_EXTENTS");
    if (rows != world().extents) state.SkipWithError("not one row per extent");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows"] = double(rows);
  });
}
BENCHMARK(BM_ViewExtents)->Unit(benchmark::kMillisecond);

// One read of the view is one iteration: its time is what a statistics
// run pays per disk.
void BM_ViewStoreStats(benchmark::State& state) {
  onDisk([&] {
    int64_t rows = 0, reserved = 0;
    for (auto _ : state) {
      reserved = 0;
      rows = readView("SYS_V_STORE_STATS", [&](const Tuple& t) {
        Cv_store_statsInfo r;
        if (r.load(t) == 0) reserved += r.get_total_reserved_pages();
      });
    }
    // The chains must hold (nearly) the whole volume, or the figure says
    // nothing about it.
    if (rows != kFiles || reserved / 8 < int64_t{world().extents} * 99 / 100)
      state.SkipWithError("the files do not hold the volume's extents");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows"] = double(rows);
    state.counters["extents"] = double(reserved / 8);
  });
}
BENCHMARK(BM_ViewStoreStats)->Unit(benchmark::kMillisecond);

void BM_ViewDirectories(benchmark::State& state) {
  onDisk([&] {
    int64_t rows = 0;
    for (auto _ : state) rows = readView("SYS_V_DIRECTORIES");
    if (rows != kFiles) state.SkipWithError("not one row per name");
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows"] = double(rows);
  });
}
BENCHMARK(BM_ViewDirectories);

}  // namespace
