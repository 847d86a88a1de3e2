// The shared log state, the master checkpoint text, the version check and
// the raw-device test of the write-ahead log.
#include "log/log_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>

#include "errlog.h"

log_shared_info_t log_base::_shared_log_info;

log_base::log_base() : _shared(&_shared_log_info) {
  _shared->_log_corruption = 0;
  _shared->_min_chkpt_rec_lsn = lsn_t(1, 0);
}

log_base::~log_base() = default;

lsn_t log_base::global_min_lsn() const { return std::min(master_lsn(), min_chkpt_rec_lsn()); }

lsn_t log_base::global_min_lsn(const lsn_t& a) const { return std::min(global_min_lsn(), a); }

lsn_t log_base::global_min_lsn(const lsn_t& a, const lsn_t& b) const {
  return std::min(global_min_lsn(a), b);
}

w_rc_t log_base::check_raw_device(const char* path, bool& raw) {
  raw = false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return RC2(fcOS, errno);
  struct stat st;
  const int r = ::fstat(fd, &st);
  const int e = errno;
  ::close(fd);
  if (r != 0) return RC2(fcOS, e);
  // A block device counts as raw here: there is no character-device form.
  raw = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  return RCOK;
}

w_rc_t log_base::check_version(uint32_t major, uint32_t minor) {
  if (major == version_major && minor <= version_minor) return RCOK;
  if (major == 1 && minor == 0) return RCOK;
  return RC(major < version_major ? eLOGVERSIONTOOOLD : eLOGVERSIONTOONEW);
}

namespace {
std::string& refusal_line() {
  static std::string line;
  return line;
}
}  // namespace

w_rc_t log_base::refuse(const std::string& line, uint32_t err) {
  log_errlog() << error_prio << line << flushl;
  if (refusal_line().empty()) refusal_line() = line;
  return RC(err);
}

const std::string& log_base::refusal() { return refusal_line(); }

void log_base::forget_refusal() { refusal_line().clear(); }

namespace {
std::string& parent_folder() {
  static std::string folder;
  return folder;
}
}  // namespace

void log_base::set_parent_folder(const std::string& folder) { parent_folder() = folder; }

std::string log_base::recorded_device(const char* path) {
  namespace fs = std::filesystem;
  const std::string& base = parent_folder();
  if (base.empty()) return path;
  std::error_code ec;
  const fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return path;
  const fs::path rel = whole.lexically_relative(base);
  if (!rel.empty() && rel.is_relative() && *rel.begin() != ".." && *rel.begin() != ".") {
    return rel.string();
  }
  return whole.string();
}

std::string log_base::device_path(const char* name) {
  const std::string& base = parent_folder();
  if (base.empty() || name[0] == '/' || name[0] == '\0') return name;
  return base + "/" + name;
}

void log_base::create_master_chkpt_string(std::ostream& s, const lsn_t& master, const lsn_t& min,
                                          bool old_style) {
  if (old_style) {
    s << master.hi() << '.' << master.lo() << '.' << min.hi() << '.' << min.lo();
  } else {
    s << 'v' << version_major << '.' << version_minor << '_' << master.hi() << '.' << master.lo()
      << '_' << min.hi() << '.' << min.lo();
  }
}

w_rc_t log_base::parse_master_chkpt_string(std::istream& s, lsn_t& master, lsn_t& min,
                                           bool& old_style, uint32_t* major_out) {
  uint32_t major = 1, minor = 0;
  char c = 0;
  s >> c;
  if (s && c == 'v') {
    old_style = false;
    s >> major >> c >> minor >> c;
  } else {
    old_style = true;
    if (s) s.putback(c);
  }
  uint32_t mhi = 0, mlo = 0, nhi = 0, nlo = 0;
  s >> mhi >> c >> mlo >> c >> nhi >> c >> nlo;
  if (s.fail() || s.bad()) return RC(eBADMASTERCHKPTFORMAT);
  master = lsn_t(mhi, mlo);
  min = lsn_t(nhi, nlo);
  if (major_out) *major_out = major;
  return check_version(major, minor);
}

std::ostream& log_errlog() {
  if (smlevel_0::errlog) return smlevel_0::errlog->stream();
  return std::cerr;
}
