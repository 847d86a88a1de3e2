// Construction, measures, set operations, Hilbert ordering and text forms of
// the n-dimensional boxes.
#include "nbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "w_base.h"

// Has no coordinates at all: area() gives -1, and the operations that assert equal dimensions take
// it only with another box of dimension 0.
const nbox_t nbox_t::Null(0);

namespace {

// Hilbert curve tables: the quadrant's position for [state][qx][qy], and how
// entering a quadrant turns and mirrors the curve below it.
constexpr int quad_table[4][2][2] = {
    {{0, 1}, {3, 2}}, {{1, 2}, {0, 3}}, {{2, 3}, {1, 0}}, {{3, 0}, {2, 1}}};
// Indexed by the quadrant's position q. The middle two keep state and sense; the first and last
// turn the state by 3 or 1, modulo 4, and flip the sense.
constexpr int rotation_table[4] = {3, 0, 0, 1};
constexpr int sense_table[4] = {-1, 1, 1, -1};
// Each level adds two bits to a Hilbert value, so 14 levels take 28.
constexpr int max_hilbert_level = 14;

// One cell of the walk down the curve, within a universe.
struct HilbertCell {
  int64_t x0, y0;  // low corner of the cell
  int64_t hx, hy;  // half sizes: a point at or beyond low + half is in the upper half
  int state = 0;
  int sense = 1;

  // The quadrant of (x, y) in this cell, before descending.
  int quadrant(int64_t x, int64_t y) const {
    // A point outside the universe is not refused: it falls into the nearest lower or upper half
    // at each level.
    const int qx = x - x0 >= hx ? 1 : 0;
    const int qy = y - y0 >= hy ? 1 : 0;
    return quad_table[state][qx][qy];
  }
  // Moves into the quadrant that holds (x, y), whose position is q.
  void descend(int64_t x, int64_t y, int q) {
    const int64_t qx = x - x0 >= hx ? 1 : 0;
    const int64_t qy = y - y0 >= hy ? 1 : 0;
    // The corner moves by the old half sizes, so this must come before they are halved.
    x0 += hx * qx;
    y0 += hy * qy;
    state = (state + rotation_table[q]) % 4;
    sense *= sense_table[q];
    hx /= 2;
    hy /= 2;
  }
  // Once a half size reaches 0 the cell cannot be split further, and walks stop even if levels
  // remain.
  bool open() const { return hx > 0 && hy > 0; }
};

// Level 0 asks for a depth fitting the universe: the whole base-2 logarithm of its shorter side,
// at most 14. A shorter side of 1000 gives 9.
int hilbert_levels(const nbox_t& universe, int level) {
  if (level != 0) return level;
  const int64_t m = std::min(universe.side(0), universe.side(1));
  // Also keeps zero and negative sides from the bit count below, which is undefined for 0.
  if (m < 2) return 0;
  const int log2m = 63 - __builtin_clzll(static_cast<unsigned long long>(m));
  return std::min(log2m, max_hilbert_level);
}

HilbertCell start_cell(const nbox_t& universe) {
  HilbertCell c;
  c.x0 = universe.bound(0);
  c.y0 = universe.bound(1);
  // Rounded up, so a side of 7 gives halves of 4, 2 and 1 on the way down.
  c.hx = (universe.side(0) + 1) / 2;
  c.hy = (universe.side(1) + 1) / 2;
  return c;
}

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, nbox_t::min_int4, nbox_t::max_int4));
}

// Parses an optionally signed decimal 32-bit integer at *p, advancing *p.
bool parse_int32(const char*& p, int32_t& out) {
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    // Checked at each digit, so v cannot overflow however long the text is. One more than max_int4
    // passes because it may still be negated; the check after the sign refuses it for positive
    // numbers.
    if (v > static_cast<int64_t>(nbox_t::max_int4) + 1) return false;
    ++p;
  }
  if (negative) v = -v;
  if (v > nbox_t::max_int4) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

nbox_t::nbox_t(int d) : array{}, dim(d) {
  w_assert(d >= 0 && d <= max_dim);
  // Starts empty, with each low bound above its high bound.
  nullify();
}

nbox_t::nbox_t(int d, const int* coords) : array{}, dim(d) {
  w_assert(d >= 0 && d <= max_dim);
  // Lows of all dimensions come first, then the highs. They are taken as given; canonize() puts
  // swapped bounds in order.
  for (int k = 0; k < 2 * dim; ++k) _set(k, coords[k]);
}

nbox_t::nbox_t(const char* bytes, int len) : array{}, dim(0) { bytes2box(bytes, len); }

nbox_t::nbox_t(const char* text) : array{}, dim(max_dim) {
  if (text == nullptr) {
    nullify();
  } else {
    put(text);
  }
}

nbox_t::nbox_t(const nbox_t& r) : array{}, dim(r.dim) {
  // Only the coordinates in use are copied; the rest stay zero from the initializer.
  std::memcpy(array, r.array, sizeof(int32_t) * 2 * dim);
}

nbox_t& nbox_t::operator=(const nbox_t& r) {
  if (this != &r) {
    dim = r.dim;
    std::memcpy(array, r.array, sizeof(int32_t) * 2 * dim);
  }
  return *this;
}

void nbox_t::bytes2box(const char* bytes, int len) {
  // The bytes come from a page on disk: a length that would overrun the
  // coordinate array is refused rather than trusted.
  if (len < 0 || len > static_cast<int>(sizeof array)) {
    dim = 0;
    return;
  }
  // A dimension takes two 4-byte coordinates, so 16 bytes give dimension 2; a remainder below 8
  // bytes is ignored.
  dim = len / 8;
  std::memcpy(array, bytes, sizeof(int32_t) * 2 * dim);
}

// Reads dimension, lows and highs separated by dots: 2.0.0.10.20 is the box from (0,0) to (10,20).
// Only dimension 2 is accepted.
void nbox_t::put(const char* text) {
  int32_t v[5];
  const char* p = text;
  bool ok = true;
  for (int k = 0; k < 5 && ok; ++k) {
    if (k > 0) ok = *p++ == '.';
    ok = ok && parse_int32(p, v[k]);
  }
  // ok is tested first: after a missing dot p may already stand past the terminator and must not
  // be read.
  w_assert(ok && *p == '\0' && v[0] == 2);
  std::memset(array, 0, sizeof array);
  dim = 2;
  for (int k = 0; k < 4; ++k) _set(k, v[k + 1]);
}

// Writes the form that put() reads. The text stays valid until the next conversion of any box,
// which reuses the buffer.
nbox_t::operator char*() const {
  // Room for dimension 2 with four coordinates of 11 characters each.
  static char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d.%d", dim, _get(0), _get(1), _get(2), _get(3));
  return text;
}

int32_t nbox_t::center(int i) const {
  // The difference is taken in 64 bits because it can exceed 32. Halves round towards the low
  // bound: 3 to 8 gives 5.
  return static_cast<int32_t>(lo(i) + (static_cast<int64_t>(hi(i)) - lo(i)) / 2);
}

// Negative means empty. A point counts as 1 to differ from a line, whose area is 0: sides 0 and 0
// give 1, sides 0 and 5 give 0.
double nbox_t::area() const {
  if (dim == 0) return -1.0;
  double product = 1.0;
  bool point = true;
  for (int i = 0; i < dim; ++i) {
    const int64_t s = side(i);
    if (s < 0) return -1.0;
    if (s != 0) point = false;
    product *= static_cast<double>(s);
  }
  return point ? 1.0 : product;
}

int64_t nbox_t::margin() const {
  int64_t sum = 0;
  for (int i = 0; i < dim; ++i) sum += side(i);
  return sum;
}

void nbox_t::nullify() {
  // These bounds are neutral for +=: the first box added replaces them, so a union can be gathered
  // starting from here.
  for (int i = 0; i < dim; ++i) {
    _set(i, max_int4);
    _set(dim + i, min_int4);
  }
}

void nbox_t::canonize() {
  for (int i = 0; i < dim; ++i) {
    const int32_t l = lo(i), h = hi(i);
    // A nullified box is swapped as well and comes out covering the full range.
    if (l > h) {
      _set(i, h);
      _set(dim + i, l);
    }
  }
}

void nbox_t::squared() {
  w_assert(dim == 2);
  const int64_t w = side(0), h = side(1);
  const int shorter = w < h ? 0 : 1;
  // Half the difference goes to each end, rounded down: sides 4 and 9 become 8 and 9. Clamping at
  // the coordinate limits can leave the side shorter still.
  const int64_t half = (w < h ? h - w : w - h) / 2;
  _set(shorter, clamp32(lo(shorter) - half));
  _set(dim + shorter, clamp32(hi(shorter) + half));
}

nbox_t nbox_t::operator^(const nbox_t& r) const {
  w_assert(dim == r.dim);
  nbox_t t(*this);
  for (int i = 0; i < dim; ++i) {
    // Boxes that do not meet give a low above a high, which is how emptiness is represented: 0 to
    // 5 with 8 to 9 gives 8 to 5.
    t._set(i, std::max(lo(i), r.lo(i)));
    t._set(dim + i, std::min(hi(i), r.hi(i)));
  }
  return t;
}

nbox_t nbox_t::operator+(const nbox_t& r) const {
  nbox_t t(*this);
  return t += r;
}

nbox_t& nbox_t::operator+=(const nbox_t& r) {
  w_assert(dim == r.dim);
  for (int i = 0; i < dim; ++i) {
    _set(i, std::min(lo(i), r.lo(i)));
    _set(dim + i, std::max(hi(i), r.hi(i)));
  }
  return *this;
}

bool nbox_t::operator||(const nbox_t& r) const {
  w_assert(dim == r.dim);
  for (int i = 0; i < dim; ++i) {
    // Strict comparisons, so boxes that merely touch count as overlapping.
    if (lo(i) > r.hi(i) || hi(i) < r.lo(i)) return false;
  }
  return true;
}

bool nbox_t::operator/(const nbox_t& r) const {
  // Unlike the set operations, a different dimension is an answer here and no assertion. Shared
  // borders count as contained.
  if (dim != r.dim) return false;
  for (int i = 0; i < dim; ++i) {
    if (lo(i) > r.lo(i) || hi(i) < r.hi(i)) return false;
  }
  return true;
}

bool nbox_t::operator==(const nbox_t& r) const {
  return dim == r.dim && std::memcmp(array, r.array, sizeof(int32_t) * 2 * dim) == 0;
}

// Orders by the low corner alone, first differing dimension first. Boxes with equal lows and
// different highs are neither less nor greater, yet not equal.
bool nbox_t::operator<(const nbox_t& r) const {
  w_assert(dim == r.dim);
  for (int i = 0; i < dim; ++i) {
    if (lo(i) != r.lo(i)) return lo(i) < r.lo(i);
  }
  return false;
}

bool nbox_t::operator>(const nbox_t& r) const {
  w_assert(dim == r.dim);
  for (int i = 0; i < dim; ++i) {
    if (lo(i) != r.lo(i)) return lo(i) > r.lo(i);
  }
  return false;
}

// Squared distance between centres. Doubling avoids the rounding of center(): 0 to 3 against 0 to
// 0 differ by 3, and 9 / 4 gives 2.25.
double nbox_t::operator*(const nbox_t& r) const {
  w_assert(dim == r.dim);
  double sum = 0.0;
  for (int i = 0; i < dim; ++i) {
    // Twice each centre, exact in 64 bits; the square is taken in double.
    const double d = static_cast<double>((static_cast<int64_t>(lo(i)) + hi(i)) -
                                         (static_cast<int64_t>(r.lo(i)) + r.hi(i)));
    sum += d * d / 4.0;
  }
  return sum;
}

int32_t nbox_t::hvalue(const nbox_t& universe, int level) const {
  w_assert(dim >= 2 && universe.dim >= 2);
  const int n = hilbert_levels(universe, level);
  w_assert(n >= 0 && n <= max_hilbert_level + 1);  // wider values do not fit 32 bits
  const int64_t cx = center(0), cy = center(1);
  HilbertCell cell = start_cell(universe);
  int64_t value = 0;
  for (int i = 0; cell.open() && i < n; ++i) {
    const int q = cell.quadrant(cx, cy);
    // The position along the curve, mirrored when the sense is negative, less one; a digit runs
    // from -1 to 2 and the value can be negative. In a universe of 0 to 7 by 0 to 7 with level 0,
    // centre (5,1) takes 2 at the first level and 1 at the second: 2 * 4 + 1 = 9.
    const int64_t w = cell.sense == 1 ? q - 1 : 2 - q;
    value += w << (2 * (n - i - 1));
    cell.descend(cx, cy, q);
  }
  return static_cast<int32_t>(value);
}

int nbox_t::hcmp(const nbox_t& other, const nbox_t& universe, int level) const {
  w_assert(dim >= 2 && other.dim >= 2 && universe.dim >= 2);
  const int n = hilbert_levels(universe, level);
  const int64_t ax = center(0), ay = center(1);
  const int64_t bx = other.center(0), by = other.center(1);
  HilbertCell cell = start_cell(universe);
  for (int i = 0; cell.open() && i < n; ++i) {
    const int qa = cell.quadrant(ax, ay);
    const int qb = cell.quadrant(bx, by);
    const int da = cell.sense == 1 ? qa : 3 - qa;
    const int db = cell.sense == 1 ? qb : 3 - qb;
    // Both centres have shared every cell so far, so one walk serves both, and the first
    // difference decides as the highest digit would in hvalue. No number is built, so the depth
    // needs no limit.
    if (da != db) return da - db;
    cell.descend(ax, ay, qa);
  }
  // Same cell at the last level, which does not mean equal centres.
  return 0;
}

void nbox_t::print(std::ostream& o, int level) const {
  const std::string tabs(static_cast<size_t>(std::max(5 - level, 0)), '\t');
  o << tabs << "---------- :" << std::endl;
  if (dim == 0) {
    o << "<NULL>" << std::endl;
    return;
  }
  for (int corner = 0; corner < 2; ++corner) {
    o << tabs;
    for (int i = 0; i < dim; ++i) o << (i > 0 ? "," : "") << _get(corner * dim + i);
    o << std::endl;
  }
}

void nbox_t::draw(int level, std::ostream& o, const nbox_t& universe) const {
  if (empty()) return;
  // Scales the longer side of the universe to 500 units.
  const double s = 500.0 / static_cast<double>(std::max(universe.side(0), universe.side(1)));
  double e = 0.0;
  if (level != 1) {
    // Reseeding makes the offset the same on each call, but it also resets the process-wide
    // generator.
    std::srand(0);
    const double u = std::rand() / 2147483647.0;
    // Widens the outline by level so that nested boxes stay apart: level 3 adds 10 to 15 units on
    // each side.
    e = 5.0 * (level - 1) + 5.0 * u;
  }
  const double ux = universe.lo(0), uy = universe.lo(1);
  const double xl = (lo(0) - ux) * s + 32 - e;
  const double xh = (hi(0) - ux) * s + 32 + e;
  const double yl = (lo(1) - uy) * s - 64 - e;
  const double yh = (hi(1) - uy) * s - 64 + e;
  // The first corner is repeated to close the outline.
  const double corners[5][2] = {{xl, yl}, {xh, yl}, {xh, yh}, {xl, yh}, {xl, yl}};
  static constexpr int colours[5] = {5, 1, 4, 2, 6};
  const int colour = level >= 1 && level <= 5 ? colours[level - 1] : 3;
  char line[128];
  o << "VECTOR" << std::endl;
  for (const auto& c : corners) {
    std::snprintf(line, sizeof line, "%3.2f %3.2f", c[0], c[1]);
    o << line << std::endl;
  }
  std::snprintf(line, sizeof line, "%1d 0", colour);
  o << "*" << std::endl << line << std::endl << "0" << std::endl;
}

std::ostream& operator<<(std::ostream& o, const nbox_t& b) {
  o << "[";
  const int d = b.dimension();
  // Dimension 0 prints as empty brackets.
  if (d > 0) {
    o << "<";
    for (int i = 0; i < d; ++i) o << (i > 0 ? "," : "") << b.bound(i);
    o << ">,<";
    for (int i = 0; i < d; ++i) o << (i > 0 ? "," : "") << b.bound(d + i);
    o << ">";
  }
  return o << "] " << std::endl;
}
