// The tests' fault layer (sdisk_fault.h): a disk object in front of every
// disk opened under the watched directory, replacements of the log's
// descriptor calls, the record of unsynced writes with the durable bytes
// they cover, the rules that fail or crash at the nth operation, and the
// power loss that rewrites the files as a disk might have kept them.
#include "sdisk_fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "sdisk.h"
#include "sdisk_io.h"
#include "sthread.h"
#include "w_error.h"

namespace {

constexpr int64_t sector = 512;

// A write is recorded before it is made: one in flight when the power fails
// may or may not have reached the disk. A sync makes durable only the writes
// completed before it began, as a disk does: a write that lands while the
// sync runs may still be lost.
struct write_rec_t {
  int64_t off;
  std::string data;
  uint64_t id;
  uint64_t done_seq;  // 0 while in flight; else its place in completion order
  bool doomed;        // its file's sync failed: it never reaches the disk
};

struct file_rec_t {
  std::string path;
  // What the disk holds of each 512-byte sector changed since the last
  // successful sync, keyed by sector number.
  std::map<int64_t, std::string> durable;
  std::vector<write_rec_t> writes;  // in the order they were made
};

using file_key_t = std::pair<dev_t, ino_t>;

// What an operation is to do, decided by the rules.
struct action_t {
  int err = 0;  // errno value, sdisk_fault::short_io, or 0
  bool crash = false;
  sdisk_fault::loss_model_t model;
};

struct rule_t {
  sdisk_fault::op_t op;
  uint64_t left;     // matching operations until it fires; 1: the next
  std::string part;  // only files whose path contains it count; "" any
  action_t action;
};

struct state_t {
  std::mutex m;
  bool on = false;
  std::string dir;  // with a trailing '/'
  std::map<file_key_t, file_rec_t> files;
  std::vector<rule_t> rules;
  uint64_t seen[2] = {0, 0};  // writes, syncs
  uint64_t next_id = 0;
  uint64_t completions = 0;  // writes completed since install
  uint64_t failed = 0;
  bool disk_full = false;
  sdisk_fd_calls_t system{};
};

// Never destroyed: the log's helper thread may call in during exit.
state_t& state() {
  static state_t* s = new state_t;
  return *s;
}

std::string canonical(const std::string& path) {
  char* c = ::realpath(path.c_str(), nullptr);
  if (c == nullptr) return path;
  std::string r(c);
  std::free(c);
  return r;
}

bool watched_path(const state_t& s, const std::string& path) {
  return s.on && path.compare(0, s.dir.size(), s.dir) == 0;
}

// True when the disk is full and [off, off + n) reaches past both the end
// of the file at path and the blocks claimed for it.
bool needs_space(const std::string& path, int64_t off, int64_t n) {
  {
    std::lock_guard<std::mutex> g(state().m);
    if (!state().disk_full) return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  return off + n > std::max<int64_t>(st.st_size, int64_t{st.st_blocks} * 512);
}

// The watched file behind descriptor fd, if it is one.
bool watched_fd(int fd, file_key_t& key, std::string& path, bool& is_dir) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  path.assign(target, static_cast<size_t>(n));
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  is_dir = S_ISDIR(st.st_mode);
  std::lock_guard<std::mutex> g(state().m);
  return watched_path(state(), path);
}

// Counts one operation on the file at path and returns what it is to do.
// Under the mutex.
action_t next_action(state_t& s, sdisk_fault::op_t op, const std::string& path) {
  if (!s.on) return {};
  ++s.seen[op];
  action_t a;
  for (auto it = s.rules.begin(); it != s.rules.end(); ++it) {
    if (it->op != op || path.find(it->part) == std::string::npos) continue;
    if (--it->left == 0) {
      a = it->action;
      s.rules.erase(it);
      break;
    }
  }
  if (a.err != 0) s.failed++;
  return a;
}

action_t next_action(sdisk_fault::op_t op, const std::string& path) {
  std::lock_guard<std::mutex> g(state().m);
  return next_action(state(), op, path);
}

// Bytes [off, off + n) of the file at path; what lies past its end reads 0.
std::string read_bytes(const std::string& path, int64_t off, int64_t n) {
  std::string out(static_cast<size_t>(n), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  int64_t have = 0;
  while (have < n) {
    const ssize_t r = ::pread(fd, out.data() + have, static_cast<size_t>(n - have), off + have);
    if (r <= 0) break;
    have += r;
  }
  ::close(fd);
  return out;
}

// Before a write of the first n bytes of the elements iov at off: keeps the
// durable bytes of each sector it touches that no unsynced write touched
// yet, and records the write as in flight, one record per element. Returns
// its id (0: nothing recorded).
uint64_t begin_write(const file_key_t& key, const std::string& path, int64_t off,
                     const sdisk_base_t::iovec_t* iov, int cnt, int64_t n) {
  if (n <= 0) return 0;
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.on) return 0;
  file_rec_t& f = s.files[key];
  f.path = path;
  for (int64_t sec = off / sector; sec * sector < off + n; sec++) {
    if (!f.durable.count(sec)) f.durable[sec] = read_bytes(path, sec * sector, sector);
  }
  const uint64_t id = ++s.next_id;
  for (int i = 0; i < cnt && n > 0; i++) {
    const int64_t len = std::min<int64_t>(n, iov[i].iov_len);
    f.writes.push_back(
        {off, std::string(static_cast<const char*>(iov[i].iov_base), static_cast<size_t>(len)), id,
         0, false});
    off += len;
    n -= len;
  }
  return id;
}

// After the write id moved done bytes (none when it failed): only those
// stay recorded, and the write counts as completed now.
void end_write(const file_key_t& key, uint64_t id, int64_t done) {
  if (id == 0) return;
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  auto fit = s.files.find(key);
  if (fit == s.files.end()) return;  // cut or forgotten meanwhile
  const uint64_t seq = ++s.completions;
  std::vector<write_rec_t> kept;
  for (write_rec_t& w : fit->second.writes) {
    if (w.id == id) {
      if (done <= 0) continue;
      if (done < static_cast<int64_t>(w.data.size())) w.data.resize(static_cast<size_t>(done));
      done -= static_cast<int64_t>(w.data.size());
      w.done_seq = seq;
    }
    kept.push_back(std::move(w));
  }
  fit->second.writes = std::move(kept);
}

// Where completion order stands as a sync begins: the writes completed by
// then are the ones it makes durable.
uint64_t sync_begins() {
  std::lock_guard<std::mutex> g(state().m);
  return state().completions;
}

bool covered_by(const write_rec_t& w, uint64_t sync_start) {
  return w.done_seq != 0 && w.done_seq <= sync_start;
}

// Puts the bytes of w that lie in [from, to) into the sector images img.
void overlay(std::map<int64_t, std::string>& img, const write_rec_t& w, int64_t from, int64_t to) {
  from = std::max(from, w.off);
  to = std::min(to, w.off + static_cast<int64_t>(w.data.size()));
  for (int64_t p = from; p < to;) {
    const int64_t sec = p / sector;
    const int64_t end = std::min(to, (sec + 1) * sector);
    auto it = img.find(sec);
    if (it != img.end()) {
      std::memcpy(it->second.data() + (p - sec * sector), w.data.data() + (p - w.off),
                  static_cast<size_t>(end - p));
    }
    p = end;
  }
}

// After a successful sync that began at sync_start: every write completed
// by then and not doomed is on the disk. Only the sectors touched by a
// doomed write or by one that completed later (or is still in flight)
// still differ from what the disk holds.
void synced(const file_key_t& key, uint64_t sync_start) {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  auto fit = s.files.find(key);
  if (fit == s.files.end()) return;
  file_rec_t& f = fit->second;
  std::vector<write_rec_t> pending;
  for (const write_rec_t& w : f.writes) {
    if (w.doomed || !covered_by(w, sync_start)) {
      pending.push_back(w);
    } else {
      overlay(f.durable, w, w.off, w.off + static_cast<int64_t>(w.data.size()));
    }
  }
  std::map<int64_t, std::string> keep;
  for (const write_rec_t& w : pending) {
    const int64_t end = w.off + static_cast<int64_t>(w.data.size());
    for (int64_t sec = w.off / sector; sec * sector < end; sec++) keep[sec] = f.durable[sec];
  }
  f.durable = std::move(keep);
  f.writes = std::move(pending);
  if (f.writes.empty()) s.files.erase(fit);
}

// A failed sync that began at sync_start: the writes it was to make
// durable are lost for good.
void doom(const file_key_t& key, uint64_t sync_start) {
  std::lock_guard<std::mutex> g(state().m);
  auto fit = state().files.find(key);
  if (fit == state().files.end()) return;
  for (write_rec_t& w : fit->second.writes) {
    if (covered_by(w, sync_start)) w.doomed = true;
  }
}

// A cut file forgets what lies past its new end; the cut itself is durable.
void truncated(const file_key_t& key, int64_t len) {
  std::lock_guard<std::mutex> g(state().m);
  auto fit = state().files.find(key);
  if (fit == state().files.end()) return;
  file_rec_t& f = fit->second;
  f.durable.erase(f.durable.lower_bound((len + sector - 1) / sector), f.durable.end());
  std::vector<write_rec_t> kept;
  for (write_rec_t& w : f.writes) {
    if (w.off >= len) continue;
    if (w.off + static_cast<int64_t>(w.data.size()) > len) w.data.resize(len - w.off);
    kept.push_back(std::move(w));
  }
  f.writes = std::move(kept);
}

// How many bytes a shortened write of n bytes moves: about half, in whole
// sectors when it spans several.
int64_t short_length(int64_t n) {
  const int64_t half = n / 2;
  return half >= sector ? half / sector * sector : half;
}

// Rewrites one file as the disk might have kept it. Under the mutex.
void lose_power(const file_rec_t& f, const sdisk_fault::loss_model_t& model, std::mt19937_64& rng) {
  std::map<int64_t, std::string> img = f.durable;
  const int64_t unit = model.unit > 0 ? model.unit : sector;
  std::vector<const write_rec_t*> live;
  for (const write_rec_t& w : f.writes) {
    if (!w.doomed) live.push_back(&w);
  }
  const size_t keep = model.loss == sdisk_fault::keep_prefix
                          ? std::uniform_int_distribution<size_t>(0, live.size())(rng)
                          : 0;
  for (size_t i = 0; i < live.size() && model.loss != sdisk_fault::drop_all; i++) {
    const write_rec_t& w = *live[i];
    const int64_t end = w.off + static_cast<int64_t>(w.data.size());
    const int64_t first = w.off / unit, last = (end - 1) / unit;
    if (model.loss == sdisk_fault::keep_prefix) {
      if (i < keep) {
        overlay(img, w, w.off, end);
      } else if (i == keep) {
        // Torn: a leading run of its units reached the disk.
        const int64_t units = std::uniform_int_distribution<int64_t>(0, last - first)(rng);
        overlay(img, w, w.off, (first + units) * unit);
      }
      continue;
    }
    for (int64_t u = first; u <= last; u++) {
      if (rng() & 1) overlay(img, w, u * unit, (u + 1) * unit);
    }
  }
  const int fd = ::open(f.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;  // removed since: nothing of it is left to damage
  struct stat st;
  const int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  for (const auto& [sec, bytes] : img) {
    const int64_t at = sec * sector;
    if (at >= size) continue;
    const int64_t n = std::min<int64_t>(sector, size - at);
    if (::pwrite(fd, bytes.data(), static_cast<size_t>(n), at) != n) {
      std::fprintf(stderr, "sdisk_fault: cannot rewrite %s\n", f.path.c_str());
    }
  }
  ::fsync(fd);
  ::close(fd);
}

void power_loss_locked(state_t& s, const sdisk_fault::loss_model_t& model) {
  std::mt19937_64 rng(model.seed);
  for (const auto& [key, f] : s.files) lose_power(f, model, rng);
  s.files.clear();
}

[[noreturn]] void crash_now(const sdisk_fault::loss_model_t& model) {
  state_t& s = state();
  // Held to the end: no other thread's write lands after the loss.
  s.m.lock();
  power_loss_locked(s, model);
  std::_Exit(sdisk_fault::crash_exit_code);
}

// ---- the log's descriptor calls

ssize_t fault_pwrite(int fd, const void* buf, size_t n, off_t off) {
  file_key_t key;
  std::string path;
  bool is_dir = false;
  if (!watched_fd(fd, key, path, is_dir)) return state().system.pwrite(fd, buf, n, off);
  if (needs_space(path, off, static_cast<int64_t>(n))) {
    errno = ENOSPC;
    return -1;
  }
  const action_t a = next_action(sdisk_fault::op_write, path);
  if (a.err > 0) {
    errno = a.err;
    return -1;
  }
  const int64_t todo = a.err == sdisk_fault::short_io ? short_length(static_cast<int64_t>(n))
                                                      : static_cast<int64_t>(n);
  const sdisk_base_t::iovec_t one{const_cast<void*>(buf), static_cast<uint32_t>(todo)};
  const uint64_t id = begin_write(key, path, off, &one, 1, todo);
  const ssize_t w = state().system.pwrite(fd, buf, static_cast<size_t>(todo), off);
  const int err = errno;
  end_write(key, id, w);
  if (a.crash) crash_now(a.model);
  errno = err;
  return w;
}

int fault_sync(int fd, int (*real)(int)) {
  file_key_t key;
  std::string path;
  bool is_dir = false;
  if (!watched_fd(fd, key, path, is_dir)) return real(fd);
  const action_t a = next_action(sdisk_fault::op_sync, path);
  if (a.crash) crash_now(a.model);
  const uint64_t start = sync_begins();
  if (a.err > 0) {
    doom(key, start);
    errno = a.err;
    return -1;
  }
  const int r = real(fd);
  if (r == 0) synced(key, start);
  return r;
}

int fault_fdatasync(int fd) { return fault_sync(fd, state().system.fdatasync); }
int fault_fsync(int fd) { return fault_sync(fd, state().system.fsync); }

int fault_ftruncate(int fd, off_t len) {
  file_key_t key;
  std::string path;
  bool is_dir = false;
  const bool watched = watched_fd(fd, key, path, is_dir);
  const int r = state().system.ftruncate(fd, len);
  if (r == 0 && watched) truncated(key, len);
  return r;
}

int fault_fallocate(int fd, off_t off, off_t len) {
  file_key_t key;
  std::string path;
  bool is_dir = false;
  if (watched_fd(fd, key, path, is_dir) && needs_space(path, off, len)) return ENOSPC;
  return state().system.fallocate(fd, off, len);
}

// ---- the disk object

class sdisk_fault_t : public sdisk_t {
 public:
  sdisk_fault_t(sdisk_t* inner, std::string path, file_key_t key)
      : _inner(inner), _path(std::move(path)), _key(key) {}

  sdisk_t* inner() override { return _inner.get(); }
  w_rc_t open(const char*, int, int) override { return RC(stBADFD); }  // opened by its maker
  w_rc_t close() override { return _inner->close(); }
  w_rc_t read(void* buf, int count, int& done) override {
    return after_read(_inner->read(buf, count, done));
  }
  w_rc_t readv(const iovec_t* iov, int cnt, int& done) override {
    return after_read(_inner->readv(iov, cnt, done));
  }
  w_rc_t pread(void* buf, int count, int64_t off, int& done) override {
    return after_read(_inner->pread(buf, count, off, done));
  }
  w_rc_t seek(int64_t off, int whence, int64_t& pos) override {
    return _inner->seek(off, whence, pos);
  }
  w_rc_t stat(filestat_t& st) override { return _inner->stat(st); }
  w_rc_t getGeometry(disk_geometry_t& g) override { return _inner->getGeometry(g); }

  w_rc_t write(const void* buf, int count, int& done) override {
    int64_t at = 0;
    W_DO(_inner->seek(0, SEEK_CUR, at));
    const iovec_t one{const_cast<void*>(buf), static_cast<uint32_t>(count)};
    return transfer(&one, 1, at, done, [&](int n, int& d) { return _inner->write(buf, n, d); });
  }
  w_rc_t pwrite(const void* buf, int count, int64_t off, int& done) override {
    const iovec_t one{const_cast<void*>(buf), static_cast<uint32_t>(count)};
    return transfer(&one, 1, off, done,
                    [&](int n, int& d) { return _inner->pwrite(buf, n, off, d); });
  }
  w_rc_t writev(const iovec_t* iov, int cnt, int& done) override {
    int64_t at = 0;
    W_DO(_inner->seek(0, SEEK_CUR, at));
    // A shortened vector keeps the leading elements that fit the length.
    std::vector<iovec_t> v(iov, iov + std::max(cnt, 0));
    return transfer(iov, cnt, at, done, [&](int n, int& d) {
      int left = n, used = 0;
      for (; used < cnt && left > 0; used++) {
        v[used].iov_len = std::min<uint32_t>(v[used].iov_len, static_cast<uint32_t>(left));
        left -= static_cast<int>(v[used].iov_len);
      }
      return _inner->writev(v.data(), used, d);
    });
  }

  w_rc_t sync() override {
    const action_t a = next_action(sdisk_fault::op_sync, _path);
    if (a.crash) crash_now(a.model);
    const uint64_t start = sync_begins();
    if (a.err > 0) {
      doom(_key, start);
      return RC2(fcOS, a.err);
    }
    W_DO(_inner->sync());
    synced(_key, start);
    return RCOK;
  }
  w_rc_t truncate(int64_t len) override {
    W_DO(_inner->truncate(len));
    truncated(_key, len);
    return RCOK;
  }

 private:
  // A read returns only if no power loss had begun before it ended. A loss
  // holds the mutex until the process ends, so a read that may have seen
  // files half rewritten by it (on another thread than the one crashing)
  // waits here for the end instead of handing those bytes to a caller that
  // would take them for damage the running system made. The mutex is not
  // held during the read itself: while a read waits, other cooperative
  // threads of the same operating-system thread may run and take it.
  static w_rc_t after_read(w_rc_t rc) {
    std::lock_guard<std::mutex> g(state().m);
    return rc;
  }

  // One write of the elements iov at offset at through put(n, done), which
  // moves the first n bytes.
  template <class Put>
  w_rc_t transfer(const iovec_t* iov, int cnt, int64_t at, int& done, Put put) {
    done = 0;
    const int64_t total = vsize(iov, cnt);
    if (needs_space(_path, at, total)) return RC2(fcOS, ENOSPC);
    const action_t a = next_action(sdisk_fault::op_write, _path);
    if (a.err > 0) return RC2(fcOS, a.err);
    const int64_t todo = a.err == sdisk_fault::short_io ? short_length(total) : total;
    const uint64_t id = begin_write(_key, _path, at, iov, cnt, todo);
    w_rc_t rc = put(static_cast<int>(todo), done);
    end_write(_key, id, done);
    if (a.crash) crash_now(a.model);
    return rc;
  }

  std::unique_ptr<sdisk_t> _inner;
  std::string _path;
  file_key_t _key;
};

sdisk_t* wrap_disk(sdisk_t* disk, const char* path) {
  const std::string p = canonical(path);
  struct stat st;
  {
    std::lock_guard<std::mutex> g(state().m);
    if (!watched_path(state(), p)) return disk;
  }
  if (::stat(p.c_str(), &st) != 0) return disk;
  sdisk_t* w = new (std::nothrow) sdisk_fault_t(disk, p, {st.st_dev, st.st_ino});
  return w != nullptr ? w : disk;
}

}  // namespace

void sdisk_fault::install(const std::string& dir) {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.on) s.system = sdisk_fd_calls;
  s.on = true;
  s.dir = canonical(dir);
  if (s.dir.empty() || s.dir.back() != '/') s.dir += '/';
  s.files.clear();
  s.rules.clear();
  s.seen[0] = s.seen[1] = 0;
  s.failed = 0;
  s.disk_full = false;
  sdisk_fd_calls = {fault_pwrite, fault_fdatasync, fault_fsync, fault_ftruncate, fault_fallocate};
  sdisk_open_hook = wrap_disk;
}

void sdisk_fault::uninstall() {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.on) return;
  sdisk_fd_calls = s.system;
  // Disks still open keep their wrapper, which then only passes calls on.
  sdisk_open_hook = nullptr;
  s.on = false;
  s.disk_full = false;
  s.files.clear();
  s.rules.clear();
}

bool sdisk_fault::installed() {
  std::lock_guard<std::mutex> g(state().m);
  return state().on;
}

void sdisk_fault::fail_next(op_t op, int nth, int err, const std::string& path_part) {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  action_t a;
  a.err = err;
  s.rules.push_back({op, static_cast<uint64_t>(std::max(nth, 1)), path_part, a});
}

void sdisk_fault::crash_at(op_t op, int nth, loss_model_t model, const std::string& path_part) {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  action_t a;
  a.crash = true;
  a.model = model;
  s.rules.push_back({op, static_cast<uint64_t>(std::max(nth, 1)), path_part, a});
}

void sdisk_fault::set_disk_full(bool full) {
  std::lock_guard<std::mutex> g(state().m);
  state().disk_full = full;
}

void sdisk_fault::crash(loss_model_t model) { crash_now(model); }

void sdisk_fault::power_loss(loss_model_t model) {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  power_loss_locked(s, model);
}

sdisk_fault::counts_t sdisk_fault::counts() {
  state_t& s = state();
  std::lock_guard<std::mutex> g(s.m);
  counts_t c;
  c.writes = s.seen[op_write];
  c.syncs = s.seen[op_sync];
  c.failed = s.failed;
  for (const auto& [key, f] : s.files) {
    for (const write_rec_t& w : f.writes) c.pending += !w.doomed && w.done_seq != 0;
  }
  return c;
}
