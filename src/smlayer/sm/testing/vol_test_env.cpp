// Test-only stand-ins of the buffer pool, lock manager, transaction, log
// and device table for the volume layer's tests and benchmark (see
// vol_test_env.h). Not part of the library.
#include "testing/vol_test_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace vol_testing {

// The static local is set on the first call and never freed, so each pool and scratch page shares
// one allocation of kFrames + kScratch = 201 pages, with the frames first.
char* shared_buffer() {
  static char* buf = [] {
#ifdef VEXLOR_PATH
    sthread_t::set_vexlor_name(VEXLOR_PATH);
#endif
    char* b = sthread_t::set_bufsize((kFrames + kScratch) * vol_layout_t::page_sz);
    if (!b) W_FATAL(fcINTERNAL);
    return b;
  }();
  return buf;
}

// Scratch pages lie behind the frames: scratch_page(0) is page 192 of the buffer and
// scratch_page(8) is page 200. _index answers -1 for them.
page_s* scratch_page(int i) {
  w_assert(i >= 0 && i < kScratch);
  return reinterpret_cast<page_s*>(shared_buffer()) + kFrames + i;
}

// -------------------------------------------------------------- test_pool

test_pool::test_pool() : _base(shared_buffer()) {}

test_pool::~test_pool() = default;

// Turns a page address into its frame number, or -1 when it lies outside the frames or not at the
// start of a page. Methods such as refix, unfix and set_dirty use the result as an index without a
// test, so they must be given a frame of this pool.
int test_pool::_index(const page_s* p) const {
  const char* c = reinterpret_cast<const char*>(p);
  if (c < _base || c >= _base + kFrames * vol_layout_t::page_sz) return -1;
  const long off = c - _base;
  if (off % vol_layout_t::page_sz != 0) return -1;
  return static_cast<int>(off / vol_layout_t::page_sz);
}

// A page already in _table is only pinned again, and then no_read and new_store_flags have no
// effect. Otherwise a frame is found, filled and entered in the table before the common pinning
// step at the end.
w_rc_t test_pool::fix(int32_t, page_s*& page, const lpid_t& pid, uint16_t, latch_mode_t mode,
                      bool no_read, smlevel_0::store_flag_t& store_flags, bool,
                      smlevel_0::store_flag_t new_store_flags) {
  const auto key = std::make_tuple(static_cast<uint16_t>(pid.vol()), pid.page);
  int i = -1;
  if (auto it = _table.find(key); it != _table.end()) {
    i = it->second;
  } else {
    // Unused frames are taken first, so no page is replaced while a free frame is left.
    for (int n = 0; n < kFrames && i < 0; n++) {
      const int c = (_clock + n) % kFrames;
      if (!_frames[c].used) i = c;
    }
    // With no free frame, the first unpinned one from _clock onwards gives up its page. Its dirty
    // contents must be written and its table entry erased before the reset, which wipes the pid
    // and the dirty flag both steps need.
    for (int n = 0; n < kFrames && i < 0; n++) {
      const int c = (_clock + n) % kFrames;
      if (_frames[c].pins == 0) {
        if (_frames[c].dirty) {
          page_s* one[1] = {_page(c)};
          io_m::write_many_pages(one, 1);
        }
        _table.erase(
            std::make_tuple(static_cast<uint16_t>(_frames[c].pid.vol()), _frames[c].pid.page));
        _frames[c] = frame_t();
        ++_changes;
        i = c;
      }
    }
    if (i < 0) return RC(fcFULL);
    // The next search starts behind this frame and wraps round: after frame 191 it starts at 0.
    _clock = (i + 1) % kFrames;
    page_s* p = _page(i);
    // A page fixed with no_read is built from zeros with its id and flags set, and the disk is not
    // touched.
    if (no_read) {
      std::memset(p->bytes(), 0, sizeof(page_s));
      p->set_pid(pid);
      p->set_store_flags(new_store_flags);
    } else {
      // On a failed read the frame is still marked unused and has no table entry, so a later fix
      // can take it.
      W_DO(io_m::read_page(pid, *p));
      p->set_page_flags((p->page_flags() | page_p::t_written) & ~uint32_t{page_p::t_virgin});
    }
    _frames[i].pid = pid;
    _frames[i].used = true;
    // The counter is shared by the whole pool, so a page that left and came back has a new version
    // and unchanged_since rejects the old one.
    _frames[i].version = ++_versions;
    _table[key] = i;
  }
  frame_t& f = _frames[i];
  f.pins++;
  // Latches only grow while a page is pinned: a shared fix on top of an exclusive one leaves the
  // frame exclusive until the last unfix.
  f.mode = std::max(f.mode, mode);
  page = _page(i);
  store_flags = page->store_flags();
  return RCOK;
}

w_rc_t test_pool::refix(const page_s* page, latch_mode_t mode) {
  frame_t& f = _frames[_index(page)];
  f.pins++;
  f.mode = std::max(f.mode, mode);
  return RCOK;
}

void test_pool::unfix(const page_s* page, bool dirty, int) {
  frame_t& f = _frames[_index(page)];
  w_assert(f.pins > 0);
  if (dirty) {
    f.dirty = true;
    f.version = ++_versions;
  }
  // This must be tested before the last unpin resets the mode to LATCH_NL. An exclusive unfix
  // counts as a change even when the page is not dirty.
  if (f.mode == LATCH_EX) ++_changes;
  if (--f.pins == 0) f.mode = LATCH_NL;
}

// Drops the page without writing it, dirty or not, and clears all its pins at once. The caller
// must not unfix it afterwards, as the assertion in unfix would fail.
void test_pool::discard_pinned_page(const page_s* page) {
  frame_t& f = _frames[_index(page)];
  _table.erase(std::make_tuple(static_cast<uint16_t>(f.pid.vol()), f.pid.page));
  f = frame_t();
  ++_changes;
}

void test_pool::upgrade_latch(page_s*& page, latch_mode_t mode) {
  frame_t& f = _frames[_index(page)];
  f.mode = std::max(f.mode, mode);
}

// Nobody else can hold a latch with a single thread, so the upgrade is granted at once.
void test_pool::upgrade_latch_if_not_block(const page_s* page, bool& would_block) {
  _frames[_index(page)].mode = LATCH_EX;
  would_block = false;
}

latch_mode_t test_pool::latch_mode(const page_s* page) { return _frames[_index(page)].mode; }

bool test_pool::fixed_by_me(const page_s* page) { return _frames[_index(page)].pins > 0; }

bool test_pool::is_bf_page(const page_s* page, bool in_table) {
  const int i = _index(page);
  return i >= 0 && (!in_table || _frames[i].used);
}

void test_pool::set_dirty(const page_s* page) {
  frame_t& f = _frames[_index(page)];
  f.dirty = true;
  f.version = ++_versions;
}

// Pages outside the frames and unused frames give 0; a loaded page has at least 1, because the
// counter is raised before it is assigned.
uint64_t test_pool::version(const page_s* page) {
  const int i = _index(page);
  return i < 0 ? 0 : _frames[i].version;
}

// An exclusive latch also counts as a change, since its holder may already have altered bytes
// while the version moves only at set_dirty or a dirty unfix.
bool test_pool::unchanged_since(const page_s* page, const lpid_t& pid, uint64_t version) {
  const int i = _index(page);
  if (i < 0) return false;
  const frame_t& f = _frames[i];
  return f.used && f.version == version && f.pid.vol() == pid.vol() && f.pid.page == pid.page &&
         f.mode != LATCH_EX;
}

bool test_pool::is_dirty(const page_s* page) { return _frames[_index(page)].dirty; }

// Common loop behind the force and discard calls. Writing comes before dropping, so force with
// flush loses nothing, while discard passes write = false and gives up dirty contents. Pinned
// frames stay in the pool in either case.
template <typename Pred>
w_rc_t test_pool::_force(Pred which, bool write, bool drop) {
  for (int i = 0; i < kFrames; i++) {
    frame_t& f = _frames[i];
    if (!f.used || !which(f.pid)) continue;
    if (write && f.dirty) {
      page_s* one[1] = {_page(i)};
      io_m::write_many_pages(one, 1);
      f.dirty = false;
    }
    if (drop && f.pins == 0) {
      _table.erase(std::make_tuple(static_cast<uint16_t>(f.pid.vol()), f.pid.page));
      f = frame_t();
      ++_changes;
    }
  }
  return RCOK;
}

w_rc_t test_pool::force_store(const stid_t& stid, bool flush) {
  forced_stores++;
  return _force([&](const lpid_t& p) { return p.stid() == stid; }, true, flush);
}

w_rc_t test_pool::force_volume(vid_t vol, bool flush) {
  return _force([&](const lpid_t& p) { return p.vol() == vol; }, true, flush);
}

w_rc_t test_pool::discard_volume(vid_t vol) {
  return _force([&](const lpid_t& p) { return p.vol() == vol; }, false, true);
}

// A null list is kept as nullopt and an empty list as an empty vector, so a test can tell the two
// apart.
w_rc_t test_pool::discard_freed_store(const stid_t& stid, const std::vector<uint32_t>* exts) {
  freed_exts = exts ? std::optional<std::vector<uint32_t>>(*exts) : std::nullopt;
  return _force([&](const lpid_t& p) { return p.stid() == stid; }, false, true);
}

// Counts fixes and not frames: one page fixed twice adds 2.
int test_pool::pinned() const {
  int n = 0;
  for (const frame_t& f : _frames) n += f.pins;
  return n;
}

int test_pool::resident(vid_t vol) const {
  int n = 0;
  for (const frame_t& f : _frames) n += f.used && f.pid.vol() == vol;
  return n;
}

// ------------------------------------------------------------- test_locks

namespace {

// IX goes with IX and SH with SH, but IX and SH conflict. A mode not named here goes only with NL
// and IS.
bool compatible(lock_mode_t a, lock_mode_t b) {
  if (a == NL || b == NL) return true;
  if (a == EX || b == EX) return false;
  if (a == IS || b == IS) return true;
  return (a == IX && b == IX) || (a == SH && b == SH);
}

}  // namespace

// Entries are held by pointer and never removed, so the name addresses given out by lock and find
// stay valid while the vector grows.
test_locks::entry_t* test_locks::_find(const lockid_t& name) const {
  for (const auto& e : _entries) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

// The previous mode is reported before the conflict test, so the caller gets it on failure too. A
// transaction's own lock never conflicts with its request, and a conflict leaves the holders as
// they were.
w_rc_t test_locks::lock(const lockid_t& name, lock_mode_t mode, lock_duration_t duration,
                        int32_t timeout, lock_mode_t* prev_mode, lock_mode_t*,
                        lockid_t** name_in_hdr) {
  if (timeout != WAIT_IMMEDIATE) waits++;
  entry_t* e = _find(name);
  if (!e) {
    _entries.push_back(std::make_unique<entry_t>(entry_t{name, {}}));
    e = _entries.back().get();
  }
  const auto mine = e->holders.find(current);
  const lock_mode_t before = mine == e->holders.end() ? NL : mine->second;
  if (prev_mode) *prev_mode = before;
  for (const auto& [holder, held] : e->holders) {
    if (holder != current && !compatible(held, mode)) {
      return RC(timeout == WAIT_IMMEDIATE ? uint32_t{eMAYBLOCK} : uint32_t{eLOCKTIMEOUT});
    }
  }
  // An instant lock is only tested for conflicts and not recorded. Otherwise the numerically
  // greater mode is kept, so a weaker request does not lower a held lock.
  if (duration != t_instant) e->holders[current] = std::max(before, mode);
  if (name_in_hdr) *name_in_hdr = &e->name;
  return RCOK;
}

w_rc_t test_locks::query(const lockid_t& name, lock_mode_t& mode, const tid_t&, bool) {
  ++queries;
  mode = NL;
  if (const entry_t* e = _find(name)) {
    for (const auto& [holder, held] : e->holders) mode = std::max(mode, held);
  }
  return RCOK;
}

lock_mode_t test_locks::held(int xct, const lockid_t& name) const {
  const entry_t* e = _find(name);
  if (!e) return NL;
  const auto it = e->holders.find(xct);
  return it == e->holders.end() ? NL : it->second;
}

const lockid_t* test_locks::find(const lockid_t& name) const {
  const entry_t* e = _find(name);
  return e ? &e->name : nullptr;
}

// Only the holders go; the entries and their names remain for pointers already given out.
void test_locks::release_all(int xct) {
  for (auto& e : _entries) e->holders.erase(xct);
}

// ----------------------------------------------------------- test_xct_log

bool test_xct_log::current(page_xct_t& x) {
  if (!has_xct) return false;
  x.tid = tid_t(0, 5);
  x.last_lsn = lsn_t(1, static_cast<uint32_t>(records.size()));
  return true;
}

// The page is marked dirty whether or not a record is written. When one is, the page's lsn carries
// the record's number counted from 1: the third record gives lsn_t(1, 3), which current then
// reports as last_lsn.
w_rc_t test_xct_log::_rec(page_p& p, const std::string& text) {
  if (has_xct && logging_on && !(p.store_flags() & smlevel_0::st_tmp)) {
    records.push_back(text + " @" + std::to_string(p.pid().page));
    p.set_lsn(lsn_t(1, static_cast<uint32_t>(records.size())));
  }
  p.set_dirty();
  return RCOK;
}

w_rc_t test_xct_log::create_ext_list(page_p& p, const stid_t&, uint32_t prev, uint32_t next,
                                     int count, const uint32_t* exts) {
  std::ostringstream o;
  o << "create_ext_list " << prev << " " << next << " {";
  for (int i = 0; i < count; i++) o << (i ? " " : "") << exts[i];
  o << "}";
  return _rec(p, o.str());
}

w_rc_t test_xct_log::store_operation(page_p& p, const store_operation_param& op) {
  return _rec(p, "store_operation " + w_testing::printed(op));
}

// Mount and dismount records are added whatever has_xct and logging_on say. Their lsn has 2 as its
// first part, where page records have 1, but both count positions in the same list.
w_rc_t test_xct_log::mount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) {
  records.push_back("mount_vol " + std::string(dev) + " " + std::to_string(vol) + " prev " +
                    std::to_string(prev.lo()));
  lsn = lsn_t(2, static_cast<uint32_t>(records.size()));
  return RCOK;
}

w_rc_t test_xct_log::dismount_vol(const char* dev, vid_t vol, const lsn_t& prev, lsn_t& lsn) {
  records.push_back("dismount_vol " + std::string(dev) + " " + std::to_string(vol) + " prev " +
                    std::to_string(prev.lo()));
  lsn = lsn_t(2, static_cast<uint32_t>(records.size()));
  return RCOK;
}

// This is a plain text prefix, so "page_splice" also finds "page_splicez" records; add a trailing
// space to keep them apart.
std::vector<std::string> test_xct_log::starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& r : records) {
    if (r.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
  }
  return out;
}

// ----------------------------------------------------------- test_devices

w_rc_t test_devices::mount(const char* dev, const device_hdr_s& hdr, unsigned& vol_cnt) {
  _devs[dev] = hdr;
  // A device header with a null logical volume id counts as holding no volume.
  vol_cnt = hdr.lvid == lvid_t::null ? 0 : 1;
  return RCOK;
}

w_rc_t test_devices::dismount(const char* dev) {
  if (_devs.erase(dev) == 0) return RC(eDEVNOTMOUNTED);
  return RCOK;
}

w_rc_t test_devices::dismount_all() {
  _devs.clear();
  return RCOK;
}

// Only the count is filled in. Both arrays come back null even when devices are mounted, so
// callers must not walk them.
w_rc_t test_devices::list_devices(const char**& names, devid_t*& ids, unsigned& count) {
  names = nullptr;
  ids = nullptr;
  count = static_cast<unsigned>(_devs.size());
  return RCOK;
}

w_rc_t test_devices::quota(const char* dev, int64_t& quota_KB) {
  const auto it = _devs.find(dev);
  if (it == _devs.end()) return RC(eDEVNOTMOUNTED);
  quota_KB = static_cast<int64_t>(it->second.quota_KB);
  return RCOK;
}

// --------------------------------------------------------------- vol_world

vol_world::vol_world(bool with_xct_and_locks) : _full(with_xct_and_locks) {
  // The environment pointers are global, so only one vol_world may exist at a time. They are set
  // before the I/O manager is made.
  page_env::bf = &pool;
  vol_env::bf = &pool;
  vol_env::dev = &devices;
  if (_full) {
    page_env::xct = &xct;
    page_env::log = &xct;
    vol_env::lock = &locks;
    vol_env::xct = &xct;
    vol_env::log = &xct;
  }
  io = std::make_unique<io_m>();
}

vol_world::~vol_world() {
  // The I/O manager goes first, while the pool, log and devices it may use are still installed.
  io.reset();
  page_env::bf = nullptr;
  page_env::xct = nullptr;
  page_env::log = nullptr;
  vol_env::bf = nullptr;
  vol_env::lock = nullptr;
  vol_env::xct = nullptr;
  vol_env::log = nullptr;
  vol_env::dev = nullptr;
}

void vol_world::make_volume(const char* name, uint32_t npages, vid_t vid, const lvid_t& lvid) {
  const std::string p = path(name);
  W_COERCE(vol_t::format_dev(p.c_str(), npages, true));
  W_COERCE(vol_t::format_vol(p.c_str(), lvid, npages, false));
  W_COERCE(io_m::mount(p.c_str(), vid));
}

// ------------------------------------------------------------ memory_io_t

memory_io_t::memory_io_t(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY)) {}

memory_io_t::~memory_io_t() {
  if (_fd >= 0) ::close(_fd);
}

// Pages written back exist only in _pages, so memory must be looked at before the file, which
// still has the old contents. The lookup uses the page number alone, which is why one object
// serves one volume.
w_rc_t memory_io_t::read_page(const lpid_t& pid, page_s& page) {
  auto it = _pages.find(pid.page);
  if (it != _pages.end()) {
    std::memcpy(page.bytes(), it->second->bytes(), page_s::page_sz);
    return RCOK;
  }
  // The page number is widened before the multiplication, so offsets beyond 32 bits do not wrap. A
  // short read, as at the end of the file, fails like an error, and so does a file that could not
  // be opened.
  const ssize_t n = ::pread(_fd, page.bytes(), page_s::page_sz, off_t{pid.page} * page_s::page_sz);
  if (n != page_s::page_sz) return RC(fcOS);
  // As the I/O manager does: a page names the volume it was read from.
  page.ntoh(pid.vol());
  return RCOK;
}

// The key is the page number in the page's own header. The first write makes the copy and later
// ones overwrite it; the file is open read-only and never changes.
void memory_io_t::write_many_pages(page_s** pages, int n) {
  for (int i = 0; i < n; ++i) {
    auto& slot = _pages[pages[i]->pid().page];
    if (!slot) slot = std::make_unique<page_s>();
    std::memcpy(slot->bytes(), pages[i]->bytes(), page_s::page_sz);
  }
}

}  // namespace vol_testing
