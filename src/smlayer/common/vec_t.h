// Scatter-gather vectors: ordered lists of (address, length) pieces that
// together denote one byte string without copying it. Records, keys and index
// elements travel through the storage layers this way. cvec_t is the
// read-only form, vec_t the writable one, zvec_t a run of zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

// One piece of a vector.
struct vec_pair_t {
  const unsigned char* ptr;
  uint32_t len;
};

// The plain data of a vector. A plain copy is only good as saved bytes: the
// copy's _base still points at the original's table.
struct VEC_t {
  static constexpr int max_small = 8;

  int32_t _cnt;       // pieces in use
  uint32_t _size;     // sum of the used pieces' lengths
  vec_pair_t* _base;  // _pair, or a heap table once more than 8 were needed
  // The inline table. With a heap table it is unused, except that
  // _pair[0].len holds the heap table's capacity.
  vec_pair_t _pair[max_small];
};

// Reports a broken vector invariant ("Assertion failed: file ..., line ...")
// and exits with status 1.
[[noreturn]] void vec_assert_failed(const char* file, int line);
#define VEC_ASSERT(cond) ((cond) ? (void)0 : vec_assert_failed(__FILE__, __LINE__))

class cvec_t : protected VEC_t {
 public:
  cvec_t() { _init(); }
  cvec_t(const void* p, size_t l) {
    _init();
    put(p, l);
  }
  cvec_t(const cvec_t& a, const cvec_t& b) {
    _init();
    put(a);
    put(b);
  }
  cvec_t(const cvec_t& v, size_t start, size_t n) {
    _init();
    put(v, start, n);
  }
  // A constant one-piece vector, made before any code runs, for static keys
  // that other files' static initialisers may already use.
  struct constant_t {};
  constexpr cvec_t(constant_t, const unsigned char* p, uint32_t l)
      : VEC_t{l != 0 ? 1 : 0, l, nullptr, {{p, l}}} {
    _base = _pair;
  }
  // Vectors are never copied as vectors: the pieces would be shared but the
  // table could not be.
  cvec_t(const cvec_t&) = delete;
  cvec_t& operator=(const cvec_t&) = delete;
  ~cvec_t() {
    if (_is_large()) _free_table();
  }

  cvec_t& set(const void* p, size_t l) {
    reset();
    return put(p, l);
  }
  cvec_t& set(const cvec_t& a, const cvec_t& b) {
    reset();
    put(a);
    return put(b);
  }
  cvec_t& set(const cvec_t& v, size_t start, size_t n) {
    reset();
    return put(v, start, n);
  }
  cvec_t& set(const cvec_t& v) {
    reset();
    return put(v);
  }

  // Appends (p, l). A piece of length 0 is written but not counted.
  // Precondition: l fits in 32 bits.
  cvec_t& put(const void* p, size_t l) {
    VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
    VEC_ASSERT(l <= UINT32_MAX);
    if (_cnt + 1 > _max_cnt()) _grow(_cnt + 1);
    _base[_cnt].ptr = static_cast<const unsigned char*>(p);
    _base[_cnt].len = static_cast<uint32_t>(l);
    if (l != 0) {
      ++_cnt;
      _size += static_cast<uint32_t>(l);
    }
    return *this;
  }
  // Appends all of v's pieces.
  cvec_t& put(const cvec_t& v);
  // Appends bytes [start, start + n) of v as pieces pointing into v's
  // pieces. Precondition: start + n <= v.size(); n == 0 appends nothing.
  cvec_t& put(const cvec_t& v, size_t start, size_t n);

  // No pieces, size 0; a heap table is kept for reuse.
  cvec_t& reset() {
    _cnt = 0;
    _size = 0;
    return *this;
  }
  cvec_t& init() { return reset(); }

  size_t size() const { return _size; }
  int count() const { return _cnt; }
  bool is_null() const { return _size == 0; }
  bool is_pos_inf() const { return this == &pos_inf; }
  bool is_neg_inf() const { return this == &neg_inf; }
  bool is_zvec() const { return _cnt == 0 || (_cnt == 1 && _is_zero_piece(_base[0])); }

  bool _is_large() const { return _base != _pair; }
  int _max_cnt() const { return _is_large() ? static_cast<int>(_pair[0].len) : max_small; }
  // Makes the table hold at least n pieces (doubling); running out of
  // memory is fatal.
  void _grow(int n);
  // True when _size equals the recomputed sum; otherwise an assertion
  // failure.
  bool check_size() const;
  size_t recalc_size() const;

  // Copies up to limit bytes in piece order into p (zero pieces give zero
  // bytes); returns the number copied.
  size_t copy_to(void* p, size_t limit) const;
  // Appends the first l1 bytes to head and the rest to tail; neither is
  // reset first.
  void split(size_t l1, cvec_t& head, cvec_t& tail) const;

  // Byte-string comparisons; only the sign of the result means anything.
  // Zero pieces compare as zero bytes.
  int cmp(const void* s, size_t len) const;
  int cmp(const cvec_t& v, size_t* common = nullptr) const;
  static int cmp(const cvec_t& a, const cvec_t& b, size_t* common) { return a.cmp(b, common); }

  // Sum of the bytes taken as signed 8-bit values.
  int32_t checksum() const;
  // The 32-bit lock hash that names this key in key-value locking.
  void calc_kvl(uint32_t& h) const;

  // The two infinities of key ranges, told apart by identity, not content.
  static cvec_t& pos_inf;
  static cvec_t& neg_inf;
  // A piece whose ptr is this marker stands for len zero bytes; nothing is
  // read or written through it. It is the address of neg_inf.
  static const void* const zero_location;

  friend std::ostream& operator<<(std::ostream&, const cvec_t&);
  friend std::istream& operator>>(std::istream&, cvec_t&);

 protected:
  static bool _is_zero_piece(const vec_pair_t& p) {
    return static_cast<const void*>(p.ptr) == zero_location;
  }
  static const vec_pair_t* _pieces(const cvec_t& v) { return v._base; }
  // Address of byte off of a piece; a zero piece stays a zero piece.
  static const unsigned char* _at(const vec_pair_t& p, size_t off) {
    return _is_zero_piece(p) ? p.ptr : p.ptr + off;
  }

 private:
  void _init() {
    _cnt = 0;
    _size = 0;
    _base = _pair;
  }
  void _free_table();
};

inline bool operator==(const cvec_t& a, const cvec_t& b) { return &a == &b || a.cmp(b) == 0; }
inline bool operator!=(const cvec_t& a, const cvec_t& b) { return !(a == b); }
inline bool operator<(const cvec_t& a, const cvec_t& b) { return a.cmp(b) < 0; }
inline bool operator<=(const cvec_t& a, const cvec_t& b) { return a.cmp(b) <= 0; }
inline bool operator>(const cvec_t& a, const cvec_t& b) { return a.cmp(b) > 0; }
inline bool operator>=(const cvec_t& a, const cvec_t& b) { return a.cmp(b) >= 0; }

// Writable vector: its pieces are areas that data is copied into.
class vec_t : public cvec_t {
 public:
  vec_t() = default;
  vec_t(const void* p, size_t l) : cvec_t(p, l) {}
  vec_t(const cvec_t& a, const cvec_t& b) : cvec_t(a, b) {}
  vec_t(const vec_t& v, size_t start, size_t n) : cvec_t(v, start, n) {}
  // Yields an empty vector: vectors are not copied this way.
  vec_t(const vec_t&) : cvec_t() {}
  vec_t& operator=(const vec_t&) = delete;

  // Address and length of piece i; 0 when i is not a piece in use.
  unsigned char* ptr(int i) const {
    return (i >= 0 && i < _cnt) ? const_cast<unsigned char*>(_base[i].ptr) : nullptr;
  }
  size_t len(int i) const { return (i >= 0 && i < _cnt) ? _base[i].len : 0; }

  // Writes up to limit bytes from p into the areas, starting at byte offset
  // of the vector and stopping at its end.
  vec_t& copy_from(const void* p, size_t limit, size_t offset = 0) {
    // The usual case, bytes that fit the first area from its start, is one
    // copy without walking the pieces. The infinities have no piece, so they
    // reach the checks of the general walk.
    if (offset == 0 && _cnt > 0 && limit <= _base[0].len && !_is_zero_piece(_base[0])) {
      if (limit > 0) std::memcpy(const_cast<unsigned char*>(_base[0].ptr), p, limit);
      return *this;
    }
    return _copy_from_pieces(p, limit, offset);
  }
  // Writes all of s's bytes into the areas from the first byte; s may not be
  // larger than this vector.
  vec_t& copy_from(const cvec_t& s);

  static vec_t& pos_inf;
  static vec_t& neg_inf;

 private:
  vec_t& _copy_from_pieces(const void* p, size_t limit, size_t offset);
};

// A run of n zero bytes with no memory behind it: one piece (zero_location,
// n), or no piece for n = 0.
class zvec_t : public vec_t {
 public:
  zvec_t() = default;
  explicit zvec_t(size_t n) { put(n); }
  zvec_t(const zvec_t&) = delete;
  zvec_t& operator=(const zvec_t&) = delete;

  zvec_t& put(size_t n) {
    reset();
    cvec_t::put(zero_location, n);
    return *this;
  }
};

std::ostream& operator<<(std::ostream&, const cvec_t&);
// Reads the printed form; each piece's bytes go into a new array that the
// reader of the vector frees with delete[]. On bad input the stream fails,
// the vector is empty and nothing is left allocated.
std::istream& operator>>(std::istream&, cvec_t&);
