// Building blocks of the second-generation file sort: the bounded key space
// (limited_space), the header of a record under sort and its image as a run
// record (meta_header_t), the tapes that hold runs in temporary files
// (tape_t), and the Fibonacci distribution of runs over the tapes with the
// run counts of the polyphase merge (fib_t, phase_mgr).
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "file/file.h"
#include "file/lgrec.h"
#include "w_rc.h"

class sdesc_t;

// Every allocation of the sort goes through these: they keep the calling
// thread's malloc statistics, and a failed allocation stops the process
// with fcOUTOFMEMORY.
void* sort_alloc(uint32_t n);
void sort_free(void* p, uint32_t n);

// One contiguous buffer for copied and derived keys, handed out and given
// back in stack order. Lengths are rounded up to a multiple of 8 first.
class limited_space {
 public:
  explicit limited_space(uint32_t size) : _size(size) {}
  ~limited_space();
  limited_space(const limited_space&) = delete;
  limited_space& operator=(const limited_space&) = delete;

  static uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }

  void _create_buf();
  // eINSUFFICIENTMEM, nothing changed, when len does not fit.
  w_rc_t get_buf(uint32_t len, char*& p);
  // Takes len bytes at cur() that a callback filled in place.
  w_rc_t keep_buf(uint32_t len, const char* p);
  // p must be the most recently handed-out buffer of len bytes.
  void give_buf(uint32_t len, char* p);
  // Back to the mark: after each run.
  void reset() {
    _cur = _mark;
    _free = _mark ? _size : 0;
  }
  void set_mark() { _mark = _cur; }

  char* cur() const { return _cur; }
  uint32_t free_bytes() const { return _free; }
  uint32_t size() const { return _size; }
  uint32_t max_used() const { return _max_used; }

 private:
  w_rc_t _take(uint32_t len);

  char* _buf = nullptr;
  char* _cur = nullptr;
  char* _mark = nullptr;
  uint32_t _free = 0;
  uint32_t _size;
  uint32_t _max_used = 0;
};

// The header of one record under sort (memory only). A run record on a
// tape is its image in the machine's order (the file never leaves the sort):
//
//   Byte       Size  Field
//      0          4  _page
//      4          2  _slot
//      6          1  _nkeys (n)
//      7          1  _flags
//      8 + 8i     4  len(i)     for i < n
//     12 + 8i     4  off(i)
//     8 + 8n   20+4n  bytes of no meaning (header is 28 + 12n bytes)
//
// followed by the body: the bytes of every key whose piece bit is clear, in
// key order, len(i) bytes each.
struct meta_header_t {
  static constexpr int max_keys = 5;
  static constexpr uint8_t dup_bit = 1;

  uint32_t _page = 0;
  int16_t _slot = 0;
  uint8_t _nkeys = 0;
  uint8_t _flags = 0;
  uint32_t _len[max_keys] = {};
  uint32_t _off[max_keys] = {};
  char* _key[max_keys] = {};
  uint32_t _blen[max_keys] = {};

  static uint32_t image_hdr_len(int nkeys) { return 28 + 12 * static_cast<uint32_t>(nkeys); }

  bool is_dup() const { return _flags & dup_bit; }
  void mark_dup() { _flags |= dup_bit; }
  void unmark_dup() { _flags &= static_cast<uint8_t>(~dup_bit); }
  bool in_pieces(int i) const { return _flags & (2u << i); }
  void mark_pieces(int i) { _flags |= static_cast<uint8_t>(2u << i); }
  void unmark_pieces(int i) { _flags &= static_cast<uint8_t>(~(2u << i)); }

  uint32_t len(int i) const { return _len[i]; }
  uint32_t off(int i) const { return _off[i]; }
  char* key(int i) const { return _key[i]; }
  uint32_t blen(int i) const { return _blen[i]; }
  // Sets key i and raises _nkeys to i + 1.
  void set_key(int i, uint32_t len, uint32_t off, char* key, bool pieces);

  // Writes the run-record header (image_hdr_len(_nkeys) bytes) into out.
  void store_image(char* out) const;
  // Reads the first 8 bytes and the pairs of a run-record header of hlen
  // bytes; leaves key pointers and buffer lengths alone. false when the
  // image is shorter than its key count says or names more than 5 keys.
  bool load_image(const char* in, uint32_t hlen);
  // Bytes of the run record's body.
  uint32_t image_body_len() const;
};

// One run in a tape's table (memory only).
struct run_desc_t {
  uint32_t _page = 0;  // next record to read; 0: exhausted or dummy
  uint32_t _last_page = 0;
  int16_t _slot = 0;
  int16_t _last_slot = 0;
};

// A temporary file holding a sequence of runs.
class tape_t {
 public:
  tape_t() = default;
  ~tape_t();
  tape_t(const tape_t&) = delete;
  tape_t& operator=(const tape_t&) = delete;

  void alloc_runs(int n);
  void free_runs();
  void init_vid(vid_t v);
  w_rc_t _create_tmpfile(vid_t v);
  w_rc_t _rewind(bool recreate);
  w_rc_t prime_tape_for_output();
  void prime_tape_for_input();
  // Reads the next record of the current run into _hdr and advances the
  // run. Only the key count matters: the record's piece bits say which keys
  // have bytes in its body.
  w_rc_t prime_record(int nkeys);
  w_rc_t pin_orig_rec(file_p& fp, const stid_t& fid, record_t*& rec, rid_t& rid);
  void prepare_tape_buffer(meta_header_t* h) { _hdr = h; }
  void release_pages();

  file_p& metafp() { return _metafp; }
  int first_run() const { return _first; }
  int nruns() const { return _nruns; }
  int maxruns() const { return _maxruns; }
  run_desc_t& run(int i) { return _runs[i]; }
  meta_header_t* hdr() const { return _hdr; }
  stid_t stid() const { return stid_t(_vid, _snum); }
  sdesc_t* sdesc() const { return _sdesc; }
  bool primed_input() const { return _input; }
  bool primed_output() const { return _output; }

  // The descriptor of the next run to write (the table must have room);
  // commit_run counts it once written.
  run_desc_t& add_run();
  void commit_run() { ++_nruns; }
  void next_run() { ++_first; }
  // The run being read, or null when the tape holds no more.
  run_desc_t* current_run() { return _first >= 0 && _first < _nruns ? &_runs[_first] : nullptr; }

 private:
  friend class tape_test_access;

  uint32_t _snum = 0;
  vid_t _vid = 0;
  int32_t _maxruns = 0;
  int32_t _first = -1;
  int32_t _nruns = 0;
  run_desc_t* _runs = nullptr;
  meta_header_t* _hdr = nullptr;
  bool _input = false;
  bool _output = false;
  file_p _metafp;
  file_p _fp;
  lgdata_p _lp;
  sdesc_t* _sdesc = nullptr;
  record_t _rec;
};

// The generalised Fibonacci distribution of runs over n input tapes.
class fib_t {
 public:
  explicit fib_t(int n);
  ~fib_t();
  fib_t(const fib_t&) = delete;
  fib_t& operator=(const fib_t&) = delete;

  // The total at the level reached: the first at least nruns.
  int compute(int nruns);
  // Hands out total - nruns dummy runs round robin from tape 0.
  int compute_dummies(int nruns);
  int _compute_level(int level, int* prev, int* cur);
  int size() const { return 20 + 8 * _n; }

  int n() const { return _n; }
  int level() const { return _level; }
  int total() const { return _total; }
  int a(int i) const { return _a[i]; }
  int d(int i) const { return _d[i]; }

 private:
  int32_t _n;
  int32_t _level = 0;
  int32_t* _a;
  int32_t* _d;
  int32_t _total = 0;
};

// Runs per tape through the phases of the polyphase merge.
class phase_mgr {
 public:
  // Takes fib over; it is released when the merge starts.
  explicit phase_mgr(fib_t* fib);
  ~phase_mgr();
  phase_mgr(const phase_mgr&) = delete;
  phase_mgr& operator=(const phase_mgr&) = delete;

  int size() const { return 52 + 8 * _n; }
  void recount();
  // The dummy runs join the counts and the distribution goes.
  void add_dummies();
  // After a phase of _min merge steps into tape _out.
  void end_phase();

  fib_t* fib() const { return _fib; }
  int n() const { return _n; }
  int level() const { return _level; }
  int cnt(int i) const { return _cnt[i]; }
  int sum() const { return _sum; }
  int max() const { return _max; }
  int min() const { return _min; }
  int nonempty() const { return _nonempty; }
  int out() const { return _out; }

 private:
  fib_t* _fib;
  int32_t _n;
  int32_t _level;
  int32_t* _cnt;
  int32_t _sum = 0;
  int32_t _max = 0;
  int32_t _min = 0;
  int32_t _nonempty = 0;
  int32_t _out;
};
