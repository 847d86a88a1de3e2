// Fuzz target: a log partition file as found in the log directory at
// start-up. The log is opened over it (the partition examined, a damaged tail
// cut), then every record is read back and printed as a log dump would. A
// record handed out must have a sound header at its own LSN.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "log/log.h"
#include "log/logrec.h"

namespace fs = std::filesystem;

namespace {

constexpr int buffer_size = 65536;
constexpr uint64_t partition_size = 65536;

// One private directory, emptied before each input and removed at exit.
struct log_dir {
  fs::path path;
  log_dir() {
    std::string templ = (fs::temp_directory_path() / "tarv_fuzz_log.XXXXXX").string();
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
    path = templ;
  }
  ~log_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void reset() {
    for (const auto& e : fs::directory_iterator(path)) fs::remove(e.path());
  }
};

log_dir& dir() {
  static log_dir d;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > partition_size) return 0;
  log_dir& d = dir();
  d.reset();
  {
    std::ofstream f(d.path / "log.1", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  smlevel_0::max_logsz = partition_size;
  smlevel_0::chkpt_displacement = partition_size;
  std::vector<uint64_t> shm(static_cast<size_t>(log_m::shm_needed(buffer_size)) / 8 + 1, 0);
  log_m* log = nullptr;
  w_rc_t rc = log_m::new_log_m(log, d.path.c_str(), partition_size, buffer_size, buffer_size,
                               reinterpret_cast<char*>(shm.data()), false);
  if (rc.is_error()) {
    FUZZ_CHECK(log == nullptr);
    return 0;
  }
  {
    log_i scan(*log, lsn_t(1, 0));
    lsn_t lsn;
    logrec_t* r = nullptr;
    int records = 0;
    while (scan.next(lsn, r) && records++ < 10000) {
      FUZZ_CHECK(r->length() >= logrec_t::min_len && r->length() <= logrec_t::max_sz);
      FUZZ_CHECK(r->valid_header(lsn));
      std::ostringstream text;
      text << *r;
    }
  }
  delete log;
  return 0;
}
