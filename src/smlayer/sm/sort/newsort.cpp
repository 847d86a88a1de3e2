// The building blocks of the second-generation file sort (newsort.h): the
// key space, run-record images, tapes over temporary files and the
// Fibonacci distribution of runs for the polyphase merge.
#include "sort/newsort.h"

#include <cstring>
#include <new>

#include "base/sm_base.h"
#include "base/smthread.h"
#include "file/dir.h"
#include "interface/sm.h"
#include "w_error.h"

// Supplies the memory, storage and arithmetic of a polyphase merge sort. Keys are carved from a
// bounded buffer in stack order, and each record's header is flattened into an image that a tape
// can later load back. A tape is primed for output with a fresh temporary file, filled with runs,
// then primed for input and read record by record. The run distribution is computed first, then
// its dummies, and the phase manager takes over both to track how many runs each tape holds.
// Allocation and release both update the running thread's statistics, so sizes must match.
void* sort_alloc(uint32_t n) {
  void* p = ::operator new(n == 0 ? 1 : n, std::nothrow);
  if (p == nullptr) W_FATAL(fcOUTOFMEMORY);
  smthread_stats_t& st = smthread_t::running_stats();
  st.mallocs++;
  st.malloc_bytes += n;
  st.malloc_curr += n;
  if (st.malloc_max < n) st.malloc_max = n;
  if (st.malloc_hiwat < st.malloc_curr) st.malloc_hiwat = st.malloc_curr;
  return p;
}

// n must be the size given to sort_alloc, or malloc_curr drifts. A null pointer returns before the
// accounting, so its size does not matter.
void sort_free(void* p, uint32_t n) {
  if (p == nullptr) return;
  ::operator delete(p);
  smthread_t::running_stats().malloc_curr -= n;
}

// ---------------------------------------------------------------- key space

limited_space::~limited_space() {
  if (_buf) sort_free(_buf, _size);
}

void limited_space::_create_buf() {
  // Rounded down before allocating, so 1001 becomes 1000. The destructor later frees with this
  // same _size, which keeps the statistics balanced.
  _size &= ~7u;
  _buf = static_cast<char*>(sort_alloc(_size));
  _cur = _buf;
  _free = _size;
}

w_rc_t limited_space::_take(uint32_t len) {
  // The sum is made in 64 bits so that a large len cannot wrap past the test. With 48 of 64 bytes
  // taken, 16 more fit, while 24 would reach 72 and fail.
  if (static_cast<uint64_t>(_cur - _buf) + len > _size) return RC(eINSUFFICIENTMEM);
  _cur += len;
  _free -= len;
  if (_max_used < _size - _free) _max_used = _size - _free;
  return RCOK;
}

w_rc_t limited_space::get_buf(uint32_t len, char*& p) {
  char* const at = _cur;
  W_DO(_take(round8(len)));
  p = at;
  return RCOK;
}

w_rc_t limited_space::keep_buf(uint32_t len, const char* p) {
  // The callback was given cur(); anything else is a broken caller.
  if (p != _cur) W_FATAL(fcINTERNAL);
  return _take(round8(len));
}

// A 13-byte buffer occupies 16, so p + 16 must be the current position; releasing out of order
// stops the process. _max_used keeps its peak.
void limited_space::give_buf(uint32_t len, char* p) {
  len = round8(len);
  if (p + len != _cur) W_FATAL(fcINTERNAL);
  _cur = p;
  _free += len;
}

// -------------------------------------------------------------- run records

void meta_header_t::set_key(int i, uint32_t len, uint32_t off, char* key, bool pieces) {
  _len[i] = len;
  _off[i] = off;
  _key[i] = key;
  _blen[i] = len;
  if (pieces) {
    mark_pieces(i);
  } else {
    unmark_pieces(i);
  }
  // The count only grows: setting key 2 first makes it 3, and setting key 0 afterwards leaves it
  // at 3.
  if (_nkeys < i + 1) _nkeys = static_cast<uint8_t>(i + 1);
}

void meta_header_t::store_image(char* out) const {
  const uint32_t hlen = image_hdr_len(_nkeys);
  // Clearing the whole header gives the unused tail a defined content. Two keys make 28 + 24 = 52
  // bytes, of which the pairs end at byte 24 and the other 28 stay zero.
  std::memset(out, 0, hlen);
  std::memcpy(out, &_page, 4);
  std::memcpy(out + 4, &_slot, 2);
  out[6] = static_cast<char>(_nkeys);
  out[7] = static_cast<char>(_flags);
  for (int i = 0; i < _nkeys; i++) {
    std::memcpy(out + 8 + 8 * i, &_len[i], 4);
    std::memcpy(out + 12 + 8 * i, &_off[i], 4);
  }
}

// Both length tests come before any field is assigned, so a false return leaves the header
// unchanged. The limit on n also keeps the loop inside the five-entry arrays.
bool meta_header_t::load_image(const char* in, uint32_t hlen) {
  if (hlen < 8) return false;
  const uint8_t n = static_cast<uint8_t>(in[6]);
  if (n > max_keys || hlen < image_hdr_len(n)) return false;
  std::memcpy(&_page, in, 4);
  std::memcpy(&_slot, in + 4, 2);
  _nkeys = n;
  _flags = static_cast<uint8_t>(in[7]);
  for (int i = 0; i < n; i++) {
    std::memcpy(&_len[i], in + 8 + 8 * i, 4);
    std::memcpy(&_off[i], in + 12 + 8 * i, 4);
  }
  return true;
}

uint32_t meta_header_t::image_body_len() const {
  uint32_t n = 0;
  for (int i = 0; i < _nkeys; i++) {
    // Keys in pieces have no bytes in the body: lengths 10, 20 and 30 with the middle one in
    // pieces give 40.
    if (!in_pieces(i)) n += _len[i];
  }
  return n;
}

// -------------------------------------------------------------------- tapes

tape_t::~tape_t() {
  release_pages();
  free_runs();
}

void tape_t::alloc_runs(int n) {
  free_runs();
  _runs = static_cast<run_desc_t*>(sort_alloc(sizeof(run_desc_t) * n));
  // sort_alloc returns raw memory, so each descriptor is constructed in place, starting with page
  // 0, which means exhausted.
  for (int i = 0; i < n; i++) new (&_runs[i]) run_desc_t();
  _maxruns = n;
}

void tape_t::free_runs() {
  // Must run before _maxruns is cleared, since the size comes from it.
  sort_free(_runs, sizeof(run_desc_t) * _maxruns);
  _runs = nullptr;
  _maxruns = 0;
}

void tape_t::init_vid(vid_t v) {
  _vid = v;
  // Counted once here rather than in _create_tmpfile, which runs again at every rewind for output.
  smthread_t::running_stats().files_created++;
}

void tape_t::release_pages() {
  if (_metafp.is_fixed()) _metafp.unfix();
  if (_fp.is_fixed()) _fp.unfix();
  if (_lp.is_fixed()) _lp.unfix();
}

w_rc_t tape_t::_create_tmpfile(vid_t v) {
  stid_t fid;
  W_DO(os_m::_create_file(v, fid, smlevel_3::t_temporary, serial_t::null, 0));
  sdesc_t* sd = nullptr;
  // NL is enough because _create_file has already taken an EX lock on the file that lasts to the
  // end of the transaction.
  W_DO(smlevel_3::dir->access(stpgid_t(fid), sd, NL));
  _sdesc = sd;
  _snum = fid.store;
  _vid = v;
  return RCOK;
}

w_rc_t tape_t::_rewind(bool recreate) {
  const vid_t v = _vid;
  // Store number 0 means the tape has no file yet. The fields below are cleared only once the
  // destruction has succeeded.
  if (_snum != 0) W_DO(os_m::_destroy_file(stid_t(_vid, _snum)));
  _sdesc = nullptr;
  _snum = 0;
  _vid = 0;
  if (recreate) {
    // The tape keeps its volume even when making the new file fails.
    _vid = v;
    W_DO(_create_tmpfile(v));
  }
  return RCOK;
}

w_rc_t tape_t::prime_tape_for_output() {
  // A tape may be reused for output only when it has no runs or all of them have been read,
  // because its file is destroyed below.
  w_assert(_nruns == 0 || _first >= _nruns);
  // Pages are unfixed before _rewind destroys the file they belong to.
  if (_fp.is_fixed()) _fp.unfix();
  if (_metafp.is_fixed()) _metafp.unfix();
  _first = -1;
  _nruns = 0;
  w_assert(_maxruns >= 1);
  W_DO(_rewind(true));
  w_assert(_snum != 0 && _sdesc != nullptr);
  _output = true;
  _input = false;
  return RCOK;
}

void tape_t::prime_tape_for_input() {
  // Only a tape not yet started moves to run 0; one partly read keeps its place.
  if (_first < 0) _first = 0;
  _input = true;
  _output = false;
}

// The run is not counted until commit_run, so a second call before that resets and returns the
// same entry.
run_desc_t& tape_t::add_run() {
  if (_nruns >= _maxruns) W_FATAL(fcINTERNAL);  // the distribution sized the table
  _runs[_nruns] = run_desc_t();
  return _runs[_nruns];
}

// Loads the record at the run's position, copies its key bytes into the header's buffers, then
// moves the position on. Leaving an exhausted run is up to the caller, through next_run.
w_rc_t tape_t::prime_record(int nkeys) {
  if (_fp.is_fixed()) _fp.unfix();
  run_desc_t* r = current_run();
  w_assert(r != nullptr && r->_page != 0 && _hdr != nullptr);
  char* keep_key[meta_header_t::max_keys];
  uint32_t keep_len[meta_header_t::max_keys];
  for (int i = 0; i < nkeys; i++) {
    keep_key[i] = _hdr->_key[i];
    keep_len[i] = _hdr->_blen[i];
  }

  smthread_stats_t& st = smthread_t::running_stats();
  const lpid_t pid(_vid, _snum, r->_page);
  // The page stays fixed between calls, so consecutive records on one page cost a single fix.
  if (!_metafp.is_fixed() || _metafp.pid() != pid) {
    if (_metafp.is_fixed()) _metafp.unfix();
    W_DO(_metafp.fix(pid, LATCH_SH));
    st.page_fixes++;
  }
  record_t rec;
  W_DO(_metafp.get_rec(r->_slot, rec));
  const char* image = reinterpret_cast<const char*>(rec.hdr());
  // The tape's file is written only by this sort; a record it cannot read
  // back means the run table is broken.
  if (!_hdr->load_image(image, rec.hdr_size()) || _hdr->_nkeys < nkeys) W_FATAL(fcINTERNAL);
  st.memcpy_cnt++;
  st.memcpy_bytes += meta_header_t::image_hdr_len(_hdr->_nkeys);

  const char* body = reinterpret_cast<const char*>(rec.body());
  uint32_t pos = 0;
  for (int j = 0; j < nkeys; j++) {
    _hdr->_key[j] = keep_key[j];
    _hdr->_blen[j] = keep_len[j];
    // Skipped without moving pos, since such a key has no body bytes. If key 0 is in pieces, key 1
    // is read from offset 0.
    if (_hdr->in_pieces(j)) continue;
    const uint32_t len = _hdr->_len[j];
    // Buffers only grow: 16 bytes are replaced for a key of 24 but kept for one of 10. The old
    // content is not copied because it is overwritten next. Replaceable buffers must come from
    // sort_alloc with exactly _blen bytes.
    if (keep_len[j] < len) {
      sort_free(keep_key[j], keep_len[j]);
      _hdr->_key[j] = static_cast<char*>(sort_alloc(len));
      _hdr->_blen[j] = len;
    }
    if (len > 0) {
      if (pos + len > rec.body_size()) W_FATAL(fcINTERNAL);
      std::memcpy(_hdr->_key[j], body + pos, len);
      st.memcpy_cnt++;
      st.memcpy_bytes += len;
      pos += len;
    }
  }
  _input = true;
  _output = false;

  // Advance the run; slot 1 is the first record slot of a file page.
  r->_slot++;
  // On the last page the run ends by _last_slot, not by the page's slot count. With _last_slot 7,
  // reading slot 7 moves to 8 and sets page 0, the mark for exhausted.
  if (r->_page == r->_last_page) {
    if (r->_slot > r->_last_slot) {
      r->_page = 0;
      r->_slot = 0;
    }
  } else if (r->_slot >= _metafp.nslots()) {
    lpid_t next = pid;
    bool eof = false;
    W_DO(file_m::next_page(next, eof));
    if (eof) {
      r->_page = 0;
      r->_slot = 0;
    } else {
      r->_page = next.page;
      r->_slot = 1;
    }
  }
  return RCOK;
}

// The record returned is the tape's own _rec, so the next call on this tape overwrites it. fp is
// refixed only when the page changes.
w_rc_t tape_t::pin_orig_rec(file_p& fp, const stid_t& fid, record_t*& rec, rid_t& rid) {
  rid = rid_t(lpid_t(fid, _hdr->_page), _hdr->_slot);
  if (!fp.is_fixed() || fp.pid() != rid.pid) {
    if (fp.is_fixed()) fp.unfix();
    W_DO(fp.fix(rid.pid, LATCH_SH));
    smthread_t::running_stats().page_fixes++;
  }
  W_DO(fp.get_rec(rid.slot, _rec));
  rec = &_rec;
  return RCOK;
}

// ---------------------------------------------------------- distribution

fib_t::fib_t(int n) : _n(n) {
  w_assert(n > 1);
  _a = static_cast<int32_t*>(sort_alloc(4 * n));
  _d = static_cast<int32_t*>(sort_alloc(4 * n));
  for (int i = 0; i < n; i++) _d[i] = -1;
  // Level 0 puts a single 1 on tape 0 yet returns a total of 0.
  _total = _compute_level(0, nullptr, _a);
}

fib_t::~fib_t() {
  sort_free(_a, 4 * _n);
  sort_free(_d, 4 * _n);
}

int fib_t::_compute_level(int level, int* prev, int* cur) {
  if (level == 0) {
    cur[0] = 1;
    for (int i = 1; i < _n; i++) cur[i] = 0;
    return 0;
  }
  int sum = 0;
  // Each tape gets the previous count of tape 0 plus that of its right neighbour. For three tapes,
  // 1,0,0 becomes 1,1,1, then 2,2,1, then 4,3,2. prev and cur must be different arrays, as prev[i
  // + 1] is read after cur[i + 1] is written.
  for (int i = _n - 1; i >= 0; i--) {
    cur[i] = prev[0] + (i + 1 < _n ? prev[i + 1] : 0);
    sum += cur[i];
  }
  return sum;
}

int fib_t::compute(int nruns) {
  // _d is the scratch array until the dummies are handed out.
  int level = 0;
  // Starts from the level 0 counts left by the constructor and always advances at least one level.
  // Six runs on three tapes pass totals 3 and 5 and stop at 9, level 3.
  do {
    _total = _compute_level(++level, _a, _d);
    int32_t* t = _a;
    _a = _d;
    _d = t;
  } while (_total < nruns);
  _level = level;
  return _total;
}

// Call after compute, whose scratch array this overwrites. Seven runs against a total of 9 give
// dummies 1,1,0.
int fib_t::compute_dummies(int nruns) {
  for (int i = 0; i < _n; i++) _d[i] = 0;
  const int dummies = _total - nruns;
  for (int k = 0; k < dummies; k++) _d[k % _n]++;
  return dummies;
}

phase_mgr::phase_mgr(fib_t* fib) : _fib(fib), _n(fib->n()), _level(fib->level()), _out(fib->n()) {
  _cnt = static_cast<int32_t*>(sort_alloc(4 * (_n + 1)));
  // Only real runs are counted at first: 4,3,2 less dummies 1,1,0 gives 3,2,2, and the extra tape
  // at index _n starts empty as the output.
  for (int i = 0; i < _n; i++) _cnt[i] = fib->a(i) - fib->d(i);
  _cnt[_n] = 0;
  // Set before recount, which takes the old _sum as its starting value for _min.
  _sum = fib->total();
  recount();
}

phase_mgr::~phase_mgr() {
  delete _fib;
  sort_free(_cnt, 4 * (_n + 1));
}

void phase_mgr::recount() {
  _max = 0;
  _nonempty = 0;
  _min = _sum;
  _sum = 0;
  for (int i = 0; i <= _n; i++) {
    if (_cnt[i] > _max) _max = _cnt[i];
    // Empty tapes are left out, or the output tape would make the minimum 0.
    if (_cnt[i] > 0) {
      if (_cnt[i] < _min) _min = _cnt[i];
      _nonempty++;
      _sum += _cnt[i];
    }
  }
}

void phase_mgr::add_dummies() {
  for (int i = 0; i < _n; i++) _cnt[i] += _fib->d(i);
  delete _fib;
  // Cleared because the destructor deletes _fib too; a second call would go through the null
  // pointer.
  _fib = nullptr;
  recount();
}

// With counts 4,3,2,0 and output tape 3, two steps leave 2,1,0,2, and the emptied tape 2 becomes
// the next output. The old output drops below zero in the loop, is clamped, and gets its m merged
// runs only afterwards.
void phase_mgr::end_phase() {
  const int m = _min;
  const int o = _out;
  _out = -1;
  for (int i = 0; i <= _n; i++) {
    _cnt[i] -= m;
    if (_cnt[i] < 0) _cnt[i] = 0;
    if (_out < 0 && i != o && _cnt[i] == 0) _out = i;
  }
  _cnt[o] = m;
  recount();
  _level--;
}
