// Scatter-gather vectors: growing the piece table, appending ranges,
// splitting, comparing, copying, the key lock hash and the text forms.
#include "vec_t.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "text_in.h"
#include "w_rc.h"

namespace {

// The two infinity vectors. They are vec_t objects so that vec_t's
// references name the same objects as cvec_t's.
vec_t pos_inf_vec;
vec_t neg_inf_vec;

// Compares n bytes of a and b, where a null side stands for zero bytes.
// Returns the sign of the first difference and, through *same when it is
// given, how many leading bytes were equal.
int compare_bytes(const unsigned char* a, const unsigned char* b, size_t n, size_t* same) {
  if (a == nullptr && b == nullptr) {
    if (same) *same = n;
    return 0;
  }
  if (a != nullptr && b != nullptr) {
    const int r = std::memcmp(a, b, n);
    if (r == 0) {
      if (same) *same = n;
      return 0;
    }
    // Only the order is asked for: memcmp has it (bytes compare unsigned).
    if (!same) return r < 0 ? -1 : 1;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = a ? a[i] : 0;
    unsigned cb = b ? b[i] : 0;
    if (ca != cb) {
      if (same) *same = i;
      return ca < cb ? -1 : 1;
    }
  }
  if (same) *same = n;
  return 0;
}

}  // namespace

cvec_t& cvec_t::pos_inf = pos_inf_vec;
cvec_t& cvec_t::neg_inf = neg_inf_vec;
vec_t& vec_t::pos_inf = pos_inf_vec;
vec_t& vec_t::neg_inf = neg_inf_vec;
const void* const cvec_t::zero_location = &neg_inf_vec;

void vec_assert_failed(const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: file \"%s\", line %d\n", file, line);
  std::exit(1);
}

void cvec_t::_free_table() { std::free(_base); }

void cvec_t::_grow(int n) {
  int cap = _max_cnt();
  if (cap >= n) return;
  int new_cap = std::max(cap * 2, n);
  size_t bytes = sizeof(vec_pair_t) * static_cast<size_t>(new_cap);
  vec_pair_t* table;
  if (_is_large()) {
    table = static_cast<vec_pair_t*>(std::realloc(_base, bytes));
  } else {
    table = static_cast<vec_pair_t*>(std::malloc(bytes));
    if (table) std::memcpy(table, _pair, sizeof _pair);
  }
  if (table == nullptr) W_FATAL(fcOUTOFMEMORY);
  _pair[0].len = static_cast<uint32_t>(new_cap);
  _base = table;
}

cvec_t& cvec_t::put(const cvec_t& v) {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  // v may be this vector: take its count and size before growing, and read
  // its table only after.
  int n = v._cnt;
  uint32_t add = v._size;
  if (_cnt + n > _max_cnt()) _grow(_cnt + n);
  std::memmove(_base + _cnt, v._base, sizeof(vec_pair_t) * n);
  _cnt += n;
  _size += add;
  return *this;
}

cvec_t& cvec_t::put(const cvec_t& v, size_t start, size_t n) {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  VEC_ASSERT(start + n <= v.size() && start + n >= start);
  if (n == 0) return *this;
  if (_cnt + v._cnt > _max_cnt()) _grow(_cnt + v._cnt);
  // Piece k holds byte start, at offset off within it.
  int k = 0;
  size_t before = 0;
  while (before + v._base[k].len <= start) before += v._base[k++].len;
  size_t off = start - before;
  const vec_pair_t& first = v._base[k];
  _base[_cnt].ptr = _at(first, off);
  _base[_cnt].len = static_cast<uint32_t>(first.len - off);
  size_t got = first.len - off;
  ++_cnt;
  while (got < n) {
    _base[_cnt++] = v._base[++k];
    got += v._base[k].len;
  }
  _base[_cnt - 1].len -= static_cast<uint32_t>(got - n);
  _size += static_cast<uint32_t>(n);
  return *this;
}

size_t cvec_t::recalc_size() const {
  size_t sum = 0;
  for (int i = 0; i < _cnt; ++i) sum += _base[i].len;
  return sum;
}

bool cvec_t::check_size() const {
  VEC_ASSERT(_size == recalc_size());
  return true;
}

size_t cvec_t::copy_to(void* p, size_t limit) const {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  unsigned char* out = static_cast<unsigned char*>(p);
  size_t done = 0;
  for (int i = 0; i < _cnt && done < limit; ++i) {
    size_t n = std::min<size_t>(_base[i].len, limit - done);
    if (_is_zero_piece(_base[i])) {
      std::memset(out + done, 0, n);
    } else {
      std::memcpy(out + done, _base[i].ptr, n);
    }
    done += n;
  }
  return done;
}

void cvec_t::split(size_t l1, cvec_t& head, cvec_t& tail) const {
  int i = 0;
  size_t taken = 0;  // bytes of piece i that went to head
  for (; i < _cnt && l1 > 0; ++i) {
    size_t n = std::min<size_t>(_base[i].len, l1);
    head.put(_base[i].ptr, n);
    l1 -= n;
    if (l1 == 0) {
      taken = n;
      break;
    }
  }
  if (i < _cnt && taken > 0) {
    if (taken < _base[i].len) {
      tail.put(_at(_base[i], taken), _base[i].len - taken);
    }
    ++i;
  }
  for (; i < _cnt; ++i) tail.put(_base[i].ptr, _base[i].len);
}

int cvec_t::cmp(const void* s, size_t len) const {
  if (is_pos_inf()) return 1;
  if (is_neg_inf()) return -1;
  const unsigned char* buf = static_cast<const unsigned char*>(s);
  size_t pos = 0;
  for (int i = 0; i < _cnt && pos < len; ++i) {
    size_t n = std::min<size_t>(_base[i].len, len - pos);
    const unsigned char* a = _is_zero_piece(_base[i]) ? nullptr : _base[i].ptr;
    const int r = compare_bytes(a, buf + pos, n, nullptr);
    if (r != 0) return r;
    pos += n;
  }
  // No difference: the shorter string is the smaller.
  if (_size < len) return -1;
  return _size > len ? 1 : 0;
}

int cvec_t::cmp(const cvec_t& v, size_t* common) const {
  if (this == &v) {
    if (common) *common = _size;
    return 0;
  }
  int inf = 0;
  if (is_neg_inf() || v.is_pos_inf()) {
    inf = -1;
  } else if (is_pos_inf() || v.is_neg_inf()) {
    inf = 1;
  } else if (_size == 0 && v._size != 0) {
    inf = -1;
  }
  if (inf != 0) {
    if (common) *common = 0;
    return inf;
  }
  // Walk both piece lists in step, wherever either's pieces begin and end.
  int i = 0, j = 0;
  size_t oi = 0, oj = 0;  // offsets within piece i of this, piece j of v
  size_t equal = 0;
  while (i < _cnt && j < v._cnt) {
    const vec_pair_t& a = _base[i];
    const vec_pair_t& b = v._base[j];
    size_t n = std::min<size_t>(a.len - oi, b.len - oj);
    size_t same = 0;
    int r = compare_bytes(_is_zero_piece(a) ? nullptr : a.ptr + oi,
                          _is_zero_piece(b) ? nullptr : b.ptr + oj, n, common ? &same : nullptr);
    equal += same;
    if (r != 0) {
      if (common) *common = equal;
      return r;
    }
    oi += n;
    oj += n;
    if (oi == a.len) {
      ++i;
      oi = 0;
    }
    if (oj == b.len) {
      ++j;
      oj = 0;
    }
  }
  if (common) *common = equal;
  if (_size == v._size) return 0;
  return _size < v._size ? -1 : 1;
}

int32_t cvec_t::checksum() const {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  int32_t sum = 0;
  for (int i = 0; i < _cnt; ++i) {
    if (_is_zero_piece(_base[i])) continue;
    const unsigned char* p = _base[i].ptr;
    for (uint32_t k = 0; k < _base[i].len; ++k) {
      sum += static_cast<int8_t>(p[k]);
    }
  }
  return sum;
}

void cvec_t::calc_kvl(uint32_t& h) const {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  if (_size <= 4) {
    // The key's bytes, first byte most significant, padded with zero bytes:
    // the same lock name on every machine.
    unsigned char bytes[4] = {0, 0, 0, 0};
    copy_to(bytes, 4);
    h = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
        uint32_t{bytes[3]};
    return;
  }
  uint32_t x = 0;
  for (int i = 0; i < _cnt; ++i) {
    const bool zero = _is_zero_piece(_base[i]);
    const unsigned char* p = _base[i].ptr;
    for (uint32_t k = 0; k < _base[i].len; ++k) {
      x = (x << 4) + (zero ? 0u : p[k]);
      uint32_t g = x & 0x0F000000u;
      if (g != 0) x ^= g >> 24;
      x &= ~g;
    }
  }
  h = x;
}

vec_t& vec_t::_copy_from_pieces(const void* p, size_t limit, size_t offset) {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  VEC_ASSERT(_cnt > 0 && !_is_zero_piece(_base[0]));
  const unsigned char* src = static_cast<const unsigned char*>(p);
  for (int i = 0; i < _cnt && limit > 0; ++i) {
    size_t len = _base[i].len;
    if (offset < len) {
      // A zero piece has no memory behind it to write into.
      VEC_ASSERT(!_is_zero_piece(_base[i]));
      size_t n = std::min(len - offset, limit);
      std::memcpy(const_cast<unsigned char*>(_base[i].ptr) + offset, src, n);
      src += n;
      limit -= n;
      offset = 0;
    } else {
      offset -= len;
    }
  }
  return *this;
}

vec_t& vec_t::copy_from(const cvec_t& s) {
  VEC_ASSERT(!is_pos_inf() && !is_neg_inf());
  VEC_ASSERT(!s.is_pos_inf() && !s.is_neg_inf());
  VEC_ASSERT(_cnt > 0 && !_is_zero_piece(_base[0]));
  VEC_ASSERT(s.size() <= size());
  const vec_pair_t* from = _pieces(s);
  int j = 0;      // destination area
  size_t oj = 0;  // offset within it
  for (int i = 0; i < s.count(); ++i) {
    const vec_pair_t& piece = from[i];
    size_t done = 0;
    while (done < piece.len) {
      VEC_ASSERT(!_is_zero_piece(_base[j]));
      size_t n = std::min<size_t>(piece.len - done, _base[j].len - oj);
      unsigned char* to = const_cast<unsigned char*>(_base[j].ptr) + oj;
      if (_is_zero_piece(piece)) {
        std::memset(to, 0, n);
      } else {
        std::memcpy(to, piece.ptr + done, n);
      }
      done += n;
      oj += n;
      if (oj == _base[j].len) {
        ++j;
        oj = 0;
      }
    }
  }
  return *this;
}

namespace {

void print_byte(std::ostream& os, unsigned char b) {
  if (b == '"') {
    os << "\\\"";
  } else if (b >= 0x20 && b <= 0x7E) {
    os << static_cast<char>(b);
  } else if (b == 0) {
    os << "\\0";
  } else {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\0%o", static_cast<unsigned>(b));
    os << buf;
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const cvec_t& v) {
  os << "{ ";
  for (int i = 0; i < v._cnt; ++i) {
    const vec_pair_t& piece = v._base[i];
    const bool zero = cvec_t::_is_zero_piece(piece);
    os << '{' << piece.len << ' ' << '"';
    // A byte equal to the one before it is counted, not printed; the byte
    // before the first counts as 0.
    unsigned char prev = 0;
    uint32_t repeats = 0;
    for (uint32_t k = 0; k < piece.len; ++k) {
      unsigned char b = zero ? 0 : piece.ptr[k];
      if (b == prev) {
        ++repeats;
        continue;
      }
      if (repeats != 0) {
        os << '<' << repeats << " times>";
        repeats = 0;
      }
      print_byte(os, b);
      prev = b;
    }
    if (repeats != 0) os << '<' << repeats << " times>";
    os << '"' << ' ' << '}';
  }
  return os << '}';
}

namespace {

bool expect(std::istream& is, char want) {
  char c;
  if (!w_text::read_char(is, c)) return false;
  if (c != want) {
    is.setstate(std::ios::failbit);
    return false;
  }
  return true;
}

}  // namespace

std::istream& operator>>(std::istream& is, cvec_t& v) {
  v.reset();
  // Arrays made by this call; freed again when the input turns out bad, so
  // that a failed read leaves nothing for the caller to clean up.
  cvec_t made;
  std::string bytes;
  bool ok = expect(is, '{');
  int pieces = 0;
  while (ok) {
    char c;
    if (!w_text::read_char(is, c)) {
      ok = false;
      break;
    }
    if (c == '}' && pieces > 0) break;
    if (c != '{') {
      is.setstate(std::ios::failbit);
      ok = false;
      break;
    }
    uint32_t n;
    if (!w_text::read_u32(is, n) || !expect(is, '"')) {
      ok = false;
      break;
    }
    // The claimed length is not trusted for allocating: bytes are gathered
    // as they arrive, and the piece's array is made once all are there.
    bytes.clear();
    for (uint32_t k = 0; k < n; ++k) {
      if (!w_text::read_char(is, c)) break;
      bytes.push_back(c);
    }
    if (bytes.size() != n || !expect(is, '"') || !expect(is, '}')) {
      ok = false;
      break;
    }
    ++pieces;
    if (n == 0) continue;
    unsigned char* area = new unsigned char[n];
    std::memcpy(area, bytes.data(), n);
    made.put(area, n);
    v.put(area, n);
  }
  if (!ok) {
    for (int i = 0; i < made.count(); ++i) delete[] made._base[i].ptr;
    v.reset();
  }
  return is;
}
