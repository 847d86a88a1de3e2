// The run manager of the second-generation file sort (newsort_run.h):
// record headers and their keys, the key comparison with its tie-breaks and
// duplicate marks, the in-memory quicksort, run writing, the polyphase
// merge and the output of sorted records and index entries.
#include "sort/newsort_run.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "base/fail_point.h"
#include "base/sm_base.h"
#include "base/smthread.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "w_endian.h"
#include "w_error.h"

namespace {

// The pseudo-random state of the pivot choice: one for the process.
uint32_t randx = 1;

// Pending ranges the quicksort can hold. It pushes the larger side and goes on with the smaller,
// so the range in work at least halves with each push, and 30 entries are enough for an int count.
constexpr int kQsStack = 30;
// Ranges of up to this many elements are left unsorted by the quicksort and put in order by the
// insertion pass at its end.
constexpr int kSmallRange = 10;

// Bytes of one key of a record under comparison: in memory, or read from
// the input record piece by piece.
class key_cursor {
 public:
  // A key held in memory is one piece and needs no pin. A key in pieces is pinned in the input
  // record at its offset, and the pin lives as long as the cursor, so the pointer from bytes()
  // must not outlive either the cursor or the next advance().
  key_cursor(const meta_header_t* h, int i, const stid_t& fid) : _left(h->len(i)) {
    if (!h->in_pieces(i)) {
      _p = h->key(i);
      _n = _left;
      return;
    }
    _rid = rid_t(lpid_t(fid, h->_page), h->_slot);
    _off = h->off(i);
    const w_rc_t rc = _pin.pin(_rid, _off, SH);
    smthread_t::running_stats().rec_pins++;
    if (rc.is_error()) {
      std::cerr << "Cannot pin " << _rid << " at offset " << _off << std::endl
                << " rc=" << rc << std::endl;
      W_FATAL(fcINTERNAL);
    }
    _take_piece();
  }
  uint32_t left() const { return _left; }
  uint32_t avail() const { return _n; }
  const char* bytes() const { return _p; }
  // Moves past m bytes, which must not exceed avail(). When the piece is used up but the key is
  // not, the next piece is pinned. Running out of record here means the key's stated length does
  // not fit the record, which is fatal because a comparison has no way to return an error.
  void advance(uint32_t m) {
    _p += m;
    _n -= m;
    _left -= m;
    if (_n == 0 && _left > 0) {
      bool eof = false;
      const w_rc_t rc = _pin.next_bytes(eof);
      smthread_t::running_stats().rec_pins++;
      if (rc.is_error() || eof) {
        std::cerr << "Cannot get next_bytes " << _rid << std::endl << " rc= " << rc << std::endl;
        W_FATAL(fcINTERNAL);
      }
      _take_piece();
    }
  }

 private:
  void _take_piece() {
    const char* b = _pin.body();
    if (b == nullptr) W_FATAL(fcINTERNAL);  // the piece's data page could not be read
    // A pinned piece may begin before the key does. With the key at offset 9000 and a piece of
    // 8000 bytes starting at 8000, skip is 1000 and at most 7000 bytes are taken. Later pieces
    // continue the key at their first byte, so _off is cleared after the first one.
    const uint32_t skip = _off > _pin.start_byte() ? _off - _pin.start_byte() : 0;
    _p = b + skip;
    _n = std::min(_left, _pin.length() - skip);
    _off = 0;
  }

  const char* _p = nullptr;
  uint32_t _n = 0;
  uint32_t _left;
  uint32_t _off = 0;
  rid_t _rid;
  pin_i _pin;
};

}  // namespace

// ------------------------------------------------------------ construction

run_mgr::run_mgr(limited_space& space, const stid_t& fid, int pages_per_run, int nruns, int ntapes,
                 tape_t* tapes, uint32_t min_rec_sz, sort_keys_t& keys, w_rc_t& rc)
    : xct_dependent_t(xct()),
      _space(space),
      _fid(fid),
      _est_runs(nruns),
      _ntapes(ntapes),
      _pages_per_run(pages_per_run),
      _tapes(tapes),
      _keys(&keys) {
  // s receives the space one record of the minimum size takes, so max_small / s bounds the records
  // of a page. At 40 per page and 5 pages per run, 200 headers are allocated, and put_rec refuses
  // a record beyond that.
  uint32_t s = 0;
  file_p::choose_rec_implementation(0, min_rec_sz, s);
  _numslots = static_cast<int32_t>(rec_sizes::max_small / s) * pages_per_run;
  // With no tapes the sort is a single in-memory run and _phases is not set up here. Otherwise one
  // tape is left free as the first merge output and the runs are spread over the other ntapes - 1
  // by the Fibonacci distribution.
  if (ntapes >= 1) {
    auto* fib = new fib_t(ntapes - 1);
    fib->compute(nruns);
    fib->compute_dummies(nruns);
    _phases = new phase_mgr(fib);
    int least = fib->a(0);
    for (int i = 0; i < ntapes - 1; i++) {
      _tapes[i].alloc_runs(fib->a(i));
      least = std::min(least, fib->a(i));
    }
    // The free tape gets one run from each merge step of the first phase, and that phase has as
    // many steps as the smallest input count: counts of 3 and 2 give 2 runs.
    _tapes[ntapes - 1].alloc_runs(least);
  }
  _nheaders = _numslots;
  // sort_alloc returns raw memory, so each header is constructed in place. The size must be given
  // again to sort_free, which is why _nheaders changes together with _headers.
  _headers = static_cast<meta_header_t*>(sort_alloc(sizeof(meta_header_t) * _nheaders));
  for (int i = 0; i < _nheaders; i++) new (&_headers[i]) meta_header_t();
  _sorted = static_cast<meta_header_t**>(sort_alloc(sizeof(meta_header_t*) * _numslots));
  _next = _headers;
  _last = _headers + _nheaders - 1;
  // Marks the point in the key space that goes with the reset in epilogue(), so each run starts
  // with the same room for copied keys.
  _space.set_mark();
  rc = RCOK;
}

// The run manager owns the tape array passed to the constructor: it must come from new[], and the
// caller must not delete it.
run_mgr::~run_mgr() {
  for (int i = 0; i < _ntapes; i++) {
    _tapes[i].release_pages();
    W_COERCE(_tapes[i]._rewind(false));
    _tapes[i].free_runs();
  }
  delete[] _tapes;
  delete _phases;
  _clear_meta_buffers();
}

// A change of the transaction's state while a sort is registered with it is not supported and
// stops the process.
void run_mgr::xct_state_changed(xct_state_t, xct_state_t) { W_FATAL(fcNOTIMPLEMENTED); }

// Frees the key buffers as well as the headers, so each _key must either be null or own a buffer
// of _blen bytes. _clear_meta_buffers() sets this up for headers of run formation, whose keys
// point elsewhere.
void run_mgr::_free_headers() {
  if (_headers == nullptr) return;
  for (int h = 0; h < _nheaders; h++) {
    for (int i = 0; i < meta_header_t::max_keys; i++) {
      sort_free(_headers[h]._key[i], _headers[h]._blen[i]);
    }
  }
  sort_free(_headers, sizeof(meta_header_t) * _nheaders);
  _headers = nullptr;
  _nheaders = 0;
}

void run_mgr::_clear_meta_buffers() {
  // On the first call the keys point into data pages or the shared key space and must be dropped,
  // not freed. After that _cleared is true and the headers are those of merge(), which own their
  // keys, so a later call from the destructor frees them.
  if (!_cleared) {
    // The pointers of a run in formation are borrowed.
    for (int h = 0; h < _nheaders; h++) {
      for (int i = 0; i < meta_header_t::max_keys; i++) {
        _headers[h]._key[i] = nullptr;
        _headers[h]._blen[i] = 0;
      }
    }
  }
  _free_headers();
  sort_free(_sorted, sizeof(meta_header_t*) * _numslots);
  _sorted = nullptr;
  _cleared = true;
}

// Ends one run. The key space is about to be reused, so the key pointers are cleared with it, and
// duplicate marks must not carry over to the next records in the same headers.
void run_mgr::epilogue() {
  _space.reset();
  for (meta_header_t* h = _headers; h < _next; h++) {
    h->unmark_dup();
    for (int i = 0; i < nkeys(); i++) h->_key[i] = nullptr;
    if (h->_nkeys < nkeys()) h->_nkeys = static_cast<uint8_t>(nkeys());
  }
}

// --------------------------------------------------------- run formation

w_rc_t run_mgr::put_rec(file_p& fp, lgdata_p& lp, int16_t slot) {
  record_t rec;
  W_DO(fp.get_rec(slot, rec));
  const rid_t rid(fp.pid(), slot);
  if (_next > _last) {
    std::cerr << "Internal error: _numslots = " << _numslots << " hit limit " << _nheaders
              << std::endl;
    return RC(fcINTERNAL);
  }
  // The header is filled in place, but _next moves on only at the end. A record that fails halfway
  // through its keys is therefore not counted in the run.
  meta_header_t* h = _next;
  h->_page = rid.pid.page;
  h->_slot = slot;
  h->_flags = 0;
  for (int i = 0; i < nkeys(); i++) {
    const bool hdr = _keys->in_hdr(i);
    // A large body is not contiguous, so the callbacks get a null part with length 0 and must use
    // the rid if they need its bytes.
    const void* part = hdr ? rec.hdr() : (rec.is_small() ? rec.body() : nullptr);
    const uint32_t part_len = hdr ? rec.hdr_size() : (rec.is_small() ? rec.body_size() : 0);
    if (_keys->is_derived(i)) {
      if (_space.free_bytes() < 1) return RC(eINSUFFICIENTMEM);
      smthread_t::running_stats().dtrans_cnt++;
      // n goes in as the room left and is taken afterwards as the length of the derived key. The
      // key is built directly at the free end of the space, and keep_buf then claims the bytes
      // used.
      uint32_t n = _space.free_bytes();
      char* out = _space.cur();
      W_DO(_keys->derive(i)(rid, part, part_len, _keys->cookie(i), out, n));
      W_DO(_space.keep_buf(n, out));
      h->set_key(i, n, 0, out, false);
      continue;
    }
    // loc is a reference into the sort keys, so a location found by keyinfo overwrites the
    // previous record's. A fixed key that cannot be null keeps the one location given for all
    // records.
    key_location_t& loc = _keys->get_location(i);
    if (_keys->is_nullable(i) || !_keys->is_fixed(i)) {
      smthread_t::running_stats().getinfo_cnt++;
      W_DO(_keys->keyinfo(i)(rid, part, part_len, _keys->cookie(i), loc));
    }
    const uint64_t whole = hdr ? rec.hdr_size() : rec.body_size();
    // The sum is taken in 64 bits: in 32 bits, offset 4294967290 plus length 10 would wrap to 4
    // and pass the check.
    if (static_cast<uint64_t>(loc.offset) + loc.length > whole) return RC(eBADLENGTH);
    if (loc.offset > whole) return RC(eBADSTART);
    char* key = nullptr;
    bool pieces = false;
    // An empty key keeps a null pointer and length 0, which _KeyCmp treats as null and sorts
    // before other values.
    if (loc.length > 0) W_DO(_prepare_key(i, lp, rec, fp, loc, pieces, key));
    h->set_key(i, loc.length, loc.offset, key, pieces);
  }
  _next++;
  return RCOK;
}

// Chooses one of three forms for a key: left in the input record and compared piece by piece,
// pointed to in place on its page, or copied into the key space.
w_rc_t run_mgr::_prepare_key(int i, lgdata_p& lp, const record_t& rec, const file_p& fp,
                             const key_location_t& loc, bool& pieces, char*& key) {
  const uint32_t t = loc.offset;
  const uint32_t len = loc.length;
  const bool hdr = _keys->in_hdr(i);
  const bool small = hdr || rec.is_small();
  uint32_t room;
  if (hdr) {
    room = rec.hdr_size() - t;
  } else if (rec.is_small()) {
    room = rec.body_size() - t;
  } else {
    // room is what the page holding the key's first byte still has from there on. If that page
    // starts at body offset 8000 with 8000 bytes of data, a key at 8100 has 7900 bytes of room.
    uint32_t start = 0;
    const lpid_t pid = rec.pid_containing(t, start, fp);
    if (lp.is_fixed()) lp.unfix();
    W_DO(lp.fix(pid, LATCH_SH));
    smthread_t::running_stats().page_fixes++;
    const uint32_t avail = std::min<uint32_t>(rec.body_size() - start, rec_sizes::lg_page_data);
    room = avail - (t - start);
  }
  pieces = false;
  // A key that runs over its page stays in pieces if it is lexicographic, since such keys can be
  // compared one stretch after another. Other keys need all their bytes together and are copied
  // below.
  if (len > room && _keys->is_lexico(i)) {
    w_assert(_keys->is_aligned(i));
    pieces = true;
    key = nullptr;
    return RCOK;
  }
  // The key pointer leads into the data page itself, so the caller must keep that page fixed until
  // the run is written out. Keys of large records are copied instead, because lp is refixed for
  // other pages.
  if (len <= room && _keys->is_aligned(i) && small) {
    const uint8_t* base = hdr ? rec.hdr() : rec.body();
    key = reinterpret_cast<char*>(const_cast<uint8_t*>(base)) + t;
    return RCOK;
  }
  W_DO(_space.get_buf(len, key));
  return _copy_key(key, len, hdr, rec, fp, lp, t);
}

w_rc_t run_mgr::_copy_key(char* dst, uint32_t len, bool in_hdr, const record_t& rec,
                          const file_p& fp, lgdata_p& lp, uint32_t pos) {
  // A key in the header or a small body is contiguous; a large body is read
  // page by page.
  smthread_stats_t& st = smthread_t::running_stats();
  if (in_hdr || rec.is_small()) {
    std::memcpy(dst, (in_hdr ? rec.hdr() : rec.body()) + pos, len);
    st.memcpy_cnt++;
    st.memcpy_bytes += len;
  } else {
    while (len > 0) {
      uint32_t start = 0;
      const lpid_t pid = rec.pid_containing(pos, start, fp);
      // The page may still be fixed from _prepare_key, which looked it up to measure the room. It
      // is then used without a second fix.
      if (!lp.is_fixed() || lp.pid() != pid) {
        if (lp.is_fixed()) lp.unfix();
        W_DO(lp.fix(pid, LATCH_SH));
        st.page_fixes++;
      }
      // Bytes from pos to the end of the body's data on this page. The last page may be partly
      // filled, hence the minimum with what is left of the body.
      const uint32_t on_page =
          std::min<uint32_t>(rec.body_size() - start, rec_sizes::lg_page_data) - (pos - start);
      const uint32_t m = std::min(len, on_page);
      std::memcpy(dst, lp.data_addr() + (pos - start), m);
      st.memcpy_cnt++;
      st.memcpy_bytes += m;
      dst += m;
      pos += m;
      len -= m;
      lp.unfix();
    }
  }
  st.keycpy_cnt++;
  return RCOK;
}

// ------------------------------------------------------------- comparison

bool run_mgr::_drops_dups(const meta_header_t* h) const {
  // With unique keys every duplicate goes. With null_unique, equal records go only if all their
  // keys are empty, so one non-empty key is enough to keep a record.
  if (_keys->unique()) return true;
  if (!_keys->null_unique()) return false;
  for (int i = 0; i < nkeys(); i++) {
    if (h->len(i) != 0) return false;
  }
  return true;
}

// Orders two headers by their keys, then by their position in the input file. It also has a side
// effect: where duplicates are dropped, one of two equal records is marked and 0 is returned, so
// sorting itself finds most duplicates.
int run_mgr::_KeyCmp(meta_header_t* a, meta_header_t* b) const {
  if (a == b) return 0;
  int r = 0;
  for (int i = 0; i < nkeys() && r == 0; i++) {
    // An empty key is less than a non-empty one, and two empty ones are equal and leave the
    // decision to the next key.
    if (a->len(i) == 0 || b->len(i) == 0) {
      r = a->len(i) == 0 ? (b->len(i) == 0 ? 0 : -1) : 1;
      continue;
    }
    key_cursor ca(a, i, _fid);
    key_cursor cb(b, i, _fid);
    const CF cmp = _keycmp(i);
    while (r == 0 && ca.left() > 0 && cb.left() > 0) {
      // The two keys may be cut at different places. With 300 bytes at hand on one side and 500 on
      // the other, 300 are compared, then the first moves to its next piece while 200 remain on
      // the second.
      const uint32_t m = std::min(ca.avail(), cb.avail());
      smthread_t::running_stats().keycmp_cnt++;
      r = cmp(m, ca.bytes(), m, cb.bytes());
      ca.advance(m);
      cb.advance(m);
    }
    // Equal up to the end of the shorter key: the longer one is greater.
    if (r == 0) r = ca.left() > 0 ? 1 : (cb.left() > 0 ? -1 : 0);
  }
  if (r == 0) {
    // Equal on every key: the position decides, unless they are duplicates.
    r = a->_page != b->_page ? (a->_page < b->_page ? -1 : 1)
        : a->_slot != b->_slot
            ? (static_cast<uint16_t>(a->_slot) < static_cast<uint16_t>(b->_slot) ? -1 : 1)
            : 0;
    // The record at the higher position is marked whichever argument it is. For equal keys at page
    // 7, slots 2 and 4, slot 4 is marked and the result is 0; if duplicates are kept, slot 2 comes
    // first when ascending and last when descending.
    if (_drops_dups(a)) {
      (r < 0 ? b : a)->mark_dup();
      r = 0;
    }
  }
  return _keys->ascending() ? r : -r;
}

void run_mgr::_QuickSort(meta_header_t** v, int n) const {
  auto* stack = static_cast<int32_t*>(sort_alloc(kQsStack * 2 * sizeof(int32_t)));
  int sp = 0;
  if (n > kSmallRange) {
    int lo = 0;
    int hi = n - 1;
    for (;;) {
      // Picks an offset from 1 to hi - lo - 1, so the pivot is neither end of the range: with hi -
      // lo of 12 it lies between 1 and 11. The range has more than 10 elements here, so the
      // divisor cannot be zero.
      randx = (randx * 1103515245u + 12345u) & 0x7fffffffu;
      randx %= static_cast<uint32_t>(hi - lo);
      if (randx == 0) randx = 1;
      meta_header_t* const p = v[lo + randx];
      int i = lo;
      int j = hi;
      // p is a header pointer, not a place in v, so swaps do not change the pivot. Both scans stop
      // on p itself, which keeps them inside the range and avoids comparing it with itself.
      do {
        while (v[i] != p && _KeyCmp(v[i], p) < 0) i++;
        while (v[j] != p && _KeyCmp(p, v[j]) < 0) j--;
        if (i < j) std::swap(v[i], v[j]);
        if (i <= j) {
          i++;
          j--;
        }
      } while (i <= j);
      int plo, phi;  // the range pushed
      // The larger side is pushed and the smaller one worked on next, which is what bounds the
      // stack depth.
      if (j - lo < hi - i) {
        plo = i, phi = hi, hi = j;
      } else {
        plo = lo, phi = j, lo = i;
      }
      if (phi - plo >= 1) {
        if (sp == kQsStack) {
          std::cerr << "_QuickSort: stack too small" << std::endl;
          W_FATAL(fcOUTOFMEMORY);
        }
        stack[2 * sp] = plo;
        stack[2 * sp + 1] = phi;
        sp++;
      }
      // Ranges of 10 elements or fewer are skipped, and the next pending one is taken until a
      // large one turns up or the stack is empty.
      while (hi - lo <= kSmallRange - 1) {
        if (sp == 0) goto done;
        sp--;
        lo = stack[2 * sp];
        hi = stack[2 * sp + 1];
      }
    }
  }
done:
  // Finishes the order over the whole array. Elements are already within a small range of their
  // final place, so each moves a short way, and neighbours in the final order get compared, which
  // marks duplicates.
  for (int k = 1; k < n; k++) {
    meta_header_t* x = v[k];
    int m = k;
    while (m > 0 && _KeyCmp(x, v[m - 1]) < 0) {
      v[m] = v[m - 1];
      m--;
    }
    v[m] = x;
  }
  sort_free(stack, kQsStack * 2 * sizeof(int32_t));
}

// ------------------------------------------------------------ run writing

tape_t* run_mgr::_next_tape() {
  // Fills the tapes one after another by their planned run counts. With counts 3 and 2, runs 1 to
  // 3 go to tape 0 and runs 4 and 5 to tape 1.
  const int r = ++_runs_out;
  int sum = 0;
  for (int i = 0; i < _phases->n(); i++) {
    sum += _phases->cnt(i);
    if (sum >= r) {
      tape_t* t = &_tapes[i];
      if (!t->primed_output()) W_COERCE(t->prime_tape_for_output());
      return t;
    }
  }
  W_FATAL(fcINTERNAL);  // the driver sized the distribution for every run
  return nullptr;
}

// Writes a header as a run record: the image with lengths and offsets becomes the record header,
// the key bytes in key order its body. A key in pieces adds no bytes, since comparisons read it
// from the input record.
w_rc_t run_mgr::_output_metarec(const meta_header_t* h, tape_t* t, rid_t& rid) {
  const uint32_t hlen = meta_header_t::image_hdr_len(h->_nkeys);
  char img[meta_header_t::image_hdr_len(meta_header_t::max_keys)];
  h->store_image(img);
  cvec_t body;
  for (int i = 0; i < nkeys(); i++) {
    if (!h->in_pieces(i) && h->len(i) > 0) body.put(h->key(i), h->len(i));
  }
  // A run record is read back from its page: it must be small. Keys too
  // long for that are refused rather than written in a form never read.
  uint32_t space = 0;
  if (file_p::choose_rec_implementation(hlen, static_cast<uint32_t>(body.size()), space) !=
      t_small) {
    return RC(eRECWONTFIT);
  }
  const cvec_t hdr(img, hlen);
  W_DO(file_m::create_rec_at_end(t->stid(), t->metafp(), static_cast<uint32_t>(body.size()), hdr,
                                 body, serial_t::null, *t->sdesc(), rid));
  smthread_t::running_stats().tmpfile_cnt++;
  smthread_t::running_stats().tmpfile_bytes += hlen + body.size();
  return RCOK;
}

// Sorts the headers collected since the run began. Without to_tape the result stays in _sorted for
// output_single_run(); otherwise it is written as one run on the tape whose turn it is.
w_rc_t run_mgr::flush_run(bool to_tape) {
  const int n = static_cast<int>(_next - _headers);
  for (int k = 0; k < n; k++) _sorted[k] = &_headers[k];
  _QuickSort(_sorted, n);
  if (!to_tape) return RCOK;
  TARV_FAIL_POINT("sort_run_write");
  tape_t* t = _next_tape();
  run_desc_t& r = t->add_run();
  bool first = true;
  for (int k = 0; k < n; k++) {
    meta_header_t* h = _sorted[k];
    if (h->is_dup() && _drops_dups(h)) {
      smthread_t::running_stats().duplicates++;
      continue;
    }
    rid_t rid;
    W_DO(_output_metarec(h, t, rid));
    // The descriptor records the first and last record written. Its page stays unset if nothing is
    // written, and merge() takes page 0 as an empty run.
    if (first) {
      r._page = rid.pid.page;
      r._slot = rid.slot;
      first = false;
    }
    r._last_page = rid.pid.page;
    r._last_slot = rid.slot;
  }
  t->commit_run();
  t->release_pages();
  return RCOK;
}

// ------------------------------------------------------------------ merge

w_rc_t run_mgr::merge(const stid_t& sfid, bool& swapped) {
  // The polyphase scheme needs exact run counts, so tapes that got fewer real runs are filled up
  // with empty ones. Merge steps skip these.
  _phases->add_dummies();
  const int n = _phases->n();
  for (int i = 0; i < n; i++) {
    while (_tapes[i].nruns() < _phases->cnt(i)) {
      _tapes[i].add_run();
      _tapes[i].commit_run();
    }
  }
  smthread_stats_t& st = smthread_t::running_stats();
  st.runs = _runs_out;
  st.ntapes = _ntapes;
  st.phases = 0;

  std::vector<tape_t*> heap;
  heap.reserve(_ntapes);
  // From here on the headers serve the merge: number 0 for the last record put out, number t + 1
  // for the current record of tape t. The headers of run formation are gone, so no record can be
  // added after this.
  _clear_meta_buffers();
  _nheaders = _ntapes + 1;
  _headers = static_cast<meta_header_t*>(sort_alloc(sizeof(meta_header_t) * _nheaders));
  for (int h = 0; h < _nheaders; h++) new (&_headers[h]) meta_header_t();
  for (int t = 0; t < _ntapes; t++) {
    _headers[t + 1]._nkeys = static_cast<uint8_t>(nkeys());
    _tapes[t].prepare_tape_buffer(&_headers[t + 1]);
  }

  sdesc_t* out_sd = nullptr;
  for (;;) {
    tape_t* out = &_tapes[_phases->out()];
    W_DO(out->prime_tape_for_output());
    for (int t = 0; t < _ntapes; t++) {
      // A tape not used up in the last phase is still primed and goes on at its current run. The
      // previous output tape has to be primed for reading now.
      if (&_tapes[t] != out && !_tapes[t].primed_input()) _tapes[t].prime_tape_for_input();
    }
    // When no tape has more than one run left, this step joins them all, so real records or index
    // entries are written instead of another run.
    const bool final = _phases->max() == 1;
    if (final && out_sd == nullptr) {
      W_COERCE(smlevel_3::dir->access(stpgid_t(sfid), out_sd, EX));
    }
    for (int step = 0; step < _phases->min(); step++) {
      for (int t = 0; t < _ntapes; t++) {
        tape_t* tp = &_tapes[t];
        run_desc_t* r = tp == out ? nullptr : tp->current_run();
        if (r == nullptr || r->_page == 0) continue;
        W_DO(tp->prime_record(nkeys()));
        heap.push_back(tp);
        // The comparison is reversed because the standard heap keeps its greatest element on top;
        // this way the smallest record is popped first. _merge() must use the same order on this
        // heap.
        std::push_heap(heap.begin(), heap.end(),
                       [this](tape_t* x, tape_t* y) { return _KeyCmp(x->hdr(), y->hdr()) > 0; });
      }
      W_DO(_merge(heap, &_headers[0], final, out, sfid, out_sd, swapped));
      for (int t = 0; t < _ntapes; t++) {
        if (&_tapes[t] != out && _tapes[t].current_run() != nullptr) _tapes[t].next_run();
      }
    }
    st.phases++;
    _phases->end_phase();
    if (_phases->nonempty() <= 1) break;
  }
  return RCOK;
}

w_rc_t run_mgr::_merge(std::vector<tape_t*>& heap, meta_header_t* last, bool final, tape_t* out,
                       const stid_t& sfid, sdesc_t* out_sd, bool& swapped) {
  // Page 0 means no record has been put out yet in this merge. Buffers left from the merge before
  // are freed first.
  last->_page = 0;
  last->_slot = 0;
  last->_flags = 0;
  last->_nkeys = static_cast<uint8_t>(nkeys());
  for (int i = 0; i < nkeys(); i++) {
    sort_free(last->_key[i], last->_blen[i]);
    last->_key[i] = nullptr;
    last->_blen[i] = 0;
    last->_len[i] = 0;
  }
  const auto later = [this](tape_t* x, tape_t* y) { return _KeyCmp(x->hdr(), y->hdr()) > 0; };
  file_p in_fp;
  run_desc_t* run = nullptr;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    tape_t* t = heap.back();
    heap.pop_back();
    meta_header_t* h = t->hdr();
    bool drop = h->is_dup();
    // Marks cover only pairs that happened to be compared. Of equal records standing in the order
    // 2, 3, 1 by position, both neighbouring pairs may mark 3 and leave 2 and 1 unmarked, so each
    // record is also compared with the last one put out.
    if (!drop && _drops_dups(h) && last->_page != 0 && _KeyCmp(last, h) == 0) drop = true;
    if (drop) {
      smthread_t::running_stats().duplicates++;
    } else {
      if (final) {
        record_t* rec = nullptr;
        rid_t rid;
        W_DO(t->pin_orig_rec(in_fp, _fid, rec, rid));
        if (_keys->is_for_index()) {
          W_DO(_output_index_rec(sfid, rid, h, *rec, out->metafp(), out_sd));
        } else {
          W_DO(_output_rec(sfid, *rec, in_fp, out->metafp(), out_sd, swapped));
        }
      } else {
        rid_t rid;
        W_DO(_output_metarec(h, out, rid));
        // The run is added with its first record, because only then is its starting position
        // known.
        if (run == nullptr) {
          run = &out->add_run();
          run->_page = rid.pid.page;
          run->_slot = rid.slot;
        }
        run->_last_page = rid.pid.page;
        run->_last_slot = rid.slot;
      }
      last->_nkeys = h->_nkeys;
      last->_page = h->_page;
      last->_slot = h->_slot;
      last->_flags = h->_flags;
      last->unmark_dup();
      for (int i = 0; i < nkeys(); i++) {
        // The next prime_record on this tape reuses the header, so the key must be moved out of it
        // for later duplicate checks. Swapping avoids a copy, gives the tape the old buffers with
        // their sizes, and leaves each buffer with one owner.
        std::swap(last->_key[i], h->_key[i]);
        std::swap(last->_len[i], h->_len[i]);
        std::swap(last->_blen[i], h->_blen[i]);
        std::swap(last->_off[i], h->_off[i]);
      }
    }
    run_desc_t* cur = t->current_run();
    w_assert(cur != nullptr);
    // Page 0 in the current run means it has no more records, so the tape leaves the heap for the
    // rest of this step.
    if (cur->_page != 0) {
      W_DO(t->prime_record(nkeys()));
      heap.push_back(t);
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      t->release_pages();
    }
  }
  if (!final && run != nullptr) {
    out->commit_run();
    out->release_pages();
  }
  return RCOK;
}

// ----------------------------------------------------------------- output

record_t run_mgr::_rec_in_run(file_p* pages, file_p*& fp, const meta_header_t* h) const {
  // Finds the fixed page of the run that holds the record. The record returned points into that
  // page, and fp is handed back because a large record needs it to find its data pages.
  for (int j = 0; j < _pages_per_run; j++) {
    if (pages[j].is_fixed() && pages[j].pid().page == h->_page) {
      record_t rec;
      W_COERCE(pages[j].get_rec(h->_slot, rec));
      fp = &pages[j];
      return rec;
    }
  }
  W_FATAL(fcINTERNAL);  // every record of the run lies on the run's fixed pages
  return record_t();
}

// Puts out a run that was sorted in memory by flush_run(false). The pages must still be fixed,
// since both the records and the keys pointed to in place are read from them.
w_rc_t run_mgr::output_single_run(file_p* pages, const stid_t& sfid, bool& swapped) {
  smthread_t::running_stats().runs = 1;
  sdesc_t* sd = nullptr;
  W_COERCE(smlevel_3::dir->access(stpgid_t(sfid), sd, EX));
  file_p out_fp;
  meta_header_t* prev = nullptr;
  const int n = static_cast<int>(_next - _headers);
  for (int k = 0; k < n; k++) {
    meta_header_t* g = _sorted[k];
    bool drop = g->is_dup();
    // Equal records can both be unmarked after the sort, so each is also checked against the last
    // one put out.
    if (!drop && _drops_dups(g) && prev != nullptr && _KeyCmp(prev, g) == 0) drop = true;
    if (drop) {
      smthread_t::running_stats().duplicates++;
      continue;
    }
    const rid_t rid(lpid_t(_fid, g->_page), g->_slot);
    file_p* fp = nullptr;
    const record_t rec = _rec_in_run(pages, fp, g);
    if (_keys->is_for_index()) {
      W_DO(_output_index_rec(sfid, rid, g, rec, out_fp, sd));
    } else {
      W_DO(_output_rec(sfid, rec, *fp, out_fp, sd, swapped));
    }
    prev = g;
  }
  return RCOK;
}

// Copies a record to the output file. A small one is copied whole. For a large one, a deep copy
// writes its data anew page by page, while a shallow copy takes over the page references alone.
w_rc_t run_mgr::_output_rec(const stid_t& sfid, const record_t& rec, const file_p& fp_in,
                            file_p& fp_out, sdesc_t* sd, bool& swapped) const {
  const cvec_t hdr(rec.hdr(), rec.hdr_size());
  cvec_t body;
  uint32_t hint = rec.body_size();
  const bool deep = _keys->deep_copy();
  if (rec.is_small()) {
    body.put(rec.body(), rec.body_size());
  } else if (!deep) {
    // The stored body of a large record is the structure that refers to its data pages, and its
    // size depends on the kind of large record.
    const uint32_t dlen =
        rec.large_impl() == 0 ? rec_sizes::lg_chunks_sz : rec_sizes::lg_indirect_sz;
    body.put(rec.body(), dlen);
    hint = dlen;
  }
  rid_t nrid;
  // A record its logical id follows carries the id's serial, as every
  // record made by logical id does: the calls by that id check it.
  const serial_t serial = _logical ? rec.serial_no() : serial_t::null;
  W_DO(file_m::create_rec_at_end(sfid, fp_out, hint, hdr, body, serial, *sd, nrid));
  smthread_t::running_stats().recs_created++;
  if (_logical) {
    // The logical id must lead to the new copy, so its old entry is removed before the same serial
    // is associated with the new rid.
    W_DO(smlevel_4::lid->remove(_lvid, serial));
    W_DO(smlevel_4::lid->_associate(_lvid, serial, lid_m::lid_entry_t(shrid_t(nrid)), false));
  }
  if (rec.is_large() && deep) {
    fp_out.unfix();  // append_rec fixes the new record's page itself
    lgdata_p lp;
    for (uint32_t p = 0; p < rec.body_size();) {
      uint32_t start = 0;
      const lpid_t pid = rec.pid_containing(p, start, fp_in);
      W_DO(lp.fix(pid, LATCH_SH));
      const uint32_t m = static_cast<uint32_t>(lp.data_size());
      W_DO(file_m::append_rec(nrid, cvec_t(lp.data_addr(), m), *sd, false, serial_t::null));
      lp.unfix();
      p += m;
    }
  } else if (rec.is_large()) {
    fp_out.unfix();
    // The record was created as if the references were its data. The tag now gives it the true
    // body size and the large-record flags. Old and new record then refer to the same data pages,
    // and swapped tells the caller so.
    W_DO(file_m::update_rectag(nrid, rec.body_size(), rec.flags()));
    swapped = true;
  }
  return RCOK;
}

// Reads len bytes of the record's body from off into out, which must have room for them. A
// temporary header describes the range as a key in pieces, so key_cursor does the pinning and
// walks across pages.
void run_mgr::_reread(const rid_t& rid, uint32_t off, uint32_t len, char* out) const {
  meta_header_t h;
  h._page = rid.pid.page;
  h._slot = rid.slot;
  h.set_key(0, len, off, nullptr, true);
  key_cursor c(&h, 0, _fid);
  while (c.left() > 0) {
    const uint32_t m = c.avail();
    std::memcpy(out, c.bytes(), m);
    out += m;
    c.advance(m);
  }
}

// Builds one index entry: the keys, joined in order, become the header of the output record, and
// the input record's rid its body.
w_rc_t run_mgr::_output_index_rec(const stid_t& sfid, const rid_t& rid, const meta_header_t* h,
                                  const record_t& rec, file_p& fp_out, sdesc_t* sd) const {
  const LKF lex = _keys->lexify();
  std::vector<char> keybytes;
  w_rc_t rc;
  for (int i = 0; i < nkeys() && !rc.is_error(); i++) {
    uint32_t len = h->len(i);
    // The bytes must come from the input record if the key was never held in memory, or if the
    // original form is asked for and not the one used for sorting.
    const bool reread = h->in_pieces(i) || (len > 0 && lex == sort_keys_t::originalLKF);
    if (!reread && len == 0) continue;
    if (!reread && lex == sort_keys_t::noLKF) {
      keybytes.insert(keybytes.end(), h->key(i), h->key(i) + len);
      continue;
    }
    char* buf = static_cast<char*>(sort_alloc(len));
    if (!reread) {
      rc = lex(h->key(i), len, buf);
    } else {
      uint32_t off = h->off(i);
      const bool hdr = _keys->in_hdr(i);
      if (_keys->keyinfo(i) != sort_keys_t::noGKIF) {
        const void* part = hdr ? rec.hdr() : (rec.is_small() ? rec.body() : nullptr);
        const uint32_t part_len = hdr ? rec.hdr_size() : (rec.is_small() ? rec.body_size() : 0);
        key_location_t loc;
        smthread_t::running_stats().getinfo_cnt++;
        rc = _keys->keyinfo(i)(rid, part, part_len, _keys->cookie(i), loc);
        // The original key can be longer than the sort key. buf is then replaced, and len keeps
        // the size of the buffer for sort_free, while loc.length is the number of bytes taken.
        if (!rc.is_error() && loc.length > len) {
          sort_free(buf, len);
          len = loc.length;
          buf = static_cast<char*>(sort_alloc(len));
        }
        if (!rc.is_error()) {
          if (hdr) {
            std::memcpy(buf, rec.hdr() + loc.offset, loc.length);
          } else {
            _reread(rid, loc.offset, loc.length, buf);
          }
          keybytes.insert(keybytes.end(), buf, buf + loc.length);
        }
        sort_free(buf, len);
        continue;
      }
      // A key in the header is taken from the header on the record's page.
      if (hdr) {
        std::memcpy(buf, rec.hdr() + off, len);
      } else {
        _reread(rid, off, len, buf);
      }
    }
    if (!rc.is_error()) keybytes.insert(keybytes.end(), buf, buf + len);
    sort_free(buf, len);
  }
  W_DO(rc);
  // The rid is stored big-endian at fixed places: volume at 0, store at 4, page at 8, slot at 12.
  // The gaps at 2 and 14 stay zero, so the entry's bytes are fully determined.
  uint8_t el[16] = {};
  w_be::store16(el, rid.vol());
  w_be::store32(el + 4, rid.stid().store);
  w_be::store32(el + 8, rid.pid.page);
  w_be::store16(el + 12, static_cast<uint16_t>(rid.slot));
  rid_t nrid;
  const cvec_t hdr(keybytes.data(), keybytes.size());
  const cvec_t body(el, sizeof el);
  const w_rc_t crc =
      file_m::create_rec_at_end(sfid, fp_out, sizeof el, hdr, body, serial_t::null, *sd, nrid);
  if (crc.is_error()) {
    // The body has a fixed size, so a record that does not fit means the joined keys are too long.
    // That is reported as a bad key on top of the original error.
    if (crc.err_num() == eRECWONTFIT) {
      w_rc_t r = crc;
      r.push(__FILE__, __LINE__, eBADKEY);
      return r;
    }
    return crc;
  }
  smthread_t::running_stats().recs_created++;
  return RCOK;
}
