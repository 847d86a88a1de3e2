// Printed forms and static values of log sequence numbers and of page,
// record and extent ids; the carry of a log position into the next partition.
#include "base/sm_s.h"

#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>

#include "text_in.h"
#include "w_base.h"

namespace {

// A slot: an optional minus sign, then decimal digits within 16 signed bits.
bool read_slot(std::istream& is, int16_t& out) {
  std::istream::sentry ok(is);
  if (!ok) return false;
  const bool negative = is.peek() == '-';
  if (negative) is.get();
  uint64_t v;
  // The sentry has skipped the blanks; none may stand between sign and digits.
  if (negative && std::isspace(is.peek())) {
    is.setstate(std::ios::failbit);
    return false;
  }
  if (!w_text::read_unsigned(is, negative ? 32768 : 32767, v)) return false;
  out = static_cast<int16_t>(negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
  return true;
}

// Sets the bad state when the punctuation read differs from the form's,
// unless reading failed already.
std::istream& check_punct(std::istream& is, const char* got, const char* want, size_t n) {
  if (!is.fail() && std::memcmp(got, want, n) != 0) is.setstate(std::ios::badbit);
  return is;
}

}  // namespace

const lpid_t lpid_t::null;
const lpid_t lpid_t::eof;
const lpid_t lpid_t::bof;

void lsn_t::increment() {
  if (++_lo == 0) {
    ++_hi;
    // Partition numbers never come near the top: reaching it means the
    // log's numbering is broken.
    w_assert(_hi != 0xFFFFFFFF);
  }
}

std::ostream& operator<<(std::ostream& o, const lsn_t& l) { return o << l.hi() << '.' << l.lo(); }

std::istream& operator>>(std::istream& is, lsn_t& l) {
  uint32_t hi, lo;
  char sep;
  if (w_text::read_u32(is, hi) && w_text::read_char(is, sep) && w_text::read_u32(is, lo)) {
    l = lsn_t(hi, lo);
  }
  return is;
}

std::ostream& operator<<(std::ostream& o, const lpid_t& p) {
  return o << "p(" << static_cast<uint16_t>(p.vol()) << '.' << p.store() << '.' << p.page << ")";
}

std::ostream& operator<<(std::ostream& o, const rid_t& r) {
  return o << "r(" << static_cast<uint16_t>(r.pid.vol()) << '.' << r.pid.store() << '.'
           << r.pid.page << '.' << r.slot << ")";
}

std::ostream& operator<<(std::ostream& o, const extid_t& x) {
  return o << "x(" << static_cast<uint16_t>(x.vol) << '.' << x.ext << ")";
}

std::istream& operator>>(std::istream& is, lpid_t& p) {
  char c[5] = {};
  uint16_t vol;
  is >> c[0] >> c[1];
  if (w_text::read_u16(is, vol)) p.set_vol(vid_t(vol));
  is >> c[2];
  w_text::read_u32(is, p._stid.store);
  is >> c[3];
  w_text::read_u32(is, p.page);
  is >> c[4];
  return check_punct(is, c, "p(..)", sizeof c);
}

std::istream& operator>>(std::istream& is, rid_t& r) {
  char c[6] = {};
  uint16_t vol;
  is >> c[0] >> c[1];
  if (w_text::read_u16(is, vol)) r.pid.set_vol(vid_t(vol));
  is >> c[2];
  w_text::read_u32(is, r.pid._stid.store);
  is >> c[3];
  w_text::read_u32(is, r.pid.page);
  is >> c[4];
  read_slot(is, r.slot);
  is >> c[5];
  return check_punct(is, c, "r(...)", sizeof c);
}

std::ostream& operator<<(std::ostream& o, const shrid_t& s) {
  return o << "sr(" << s.store << '.' << s.page << '.' << s.slot << ")";
}

std::istream& operator>>(std::istream& is, shrid_t& s) {
  char c[6] = {};
  is >> c[0] >> c[1] >> c[2];
  w_text::read_u32(is, s.store);
  is >> c[3];
  w_text::read_u32(is, s.page);
  is >> c[4];
  read_slot(is, s.slot);
  is >> c[5];
  return check_punct(is, c, "sr(..)", sizeof c);
}
