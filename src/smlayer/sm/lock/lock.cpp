// Lock names, their hierarchy, stored and printed forms, and the mode tables
// every part of the lock manager reads.
#include "lock/lock.h"

#include <istream>
#include <ostream>

#include "w_endian.h"
#include "w_error.h"

const char* const lock_base_t::mode_str[NUM_MODES] = {"NL", "IS", "IX", "SH", "SIX", "UD", "EX"};
const char* const lock_base_t::duration_str[t_num_durations] = {"INSTANT", "SHORT", "MEDIUM",
                                                                "LONG", "VERY_LONG"};

// Row: the mode requested; column: the mode granted.
const uint8_t lock_base_t::compat[NUM_MODES][NUM_MODES] = {
    //          NL IS IX SH SIX UD EX
    /* NL  */ {1, 1, 1, 1, 1, 1, 1},
    /* IS  */ {1, 1, 1, 1, 1, 0, 0},
    /* IX  */ {1, 1, 1, 0, 0, 0, 0},
    /* SH  */ {1, 1, 0, 1, 0, 0, 0},
    /* SIX */ {1, 1, 0, 0, 0, 0, 0},
    /* UD  */ {1, 0, 0, 1, 0, 0, 0},
    /* EX  */ {1, 0, 0, 0, 0, 0, 0},
};

const lock_mode_t lock_base_t::supr[NUM_MODES][NUM_MODES] = {
    //          NL   IS   IX   SH   SIX  UD   EX
    /* NL  */ {NL, IS, IX, SH, SIX, UD, EX},
    /* IS  */ {IS, IS, IX, SH, SIX, UD, EX},
    /* IX  */ {IX, IX, IX, SIX, SIX, EX, EX},
    /* SH  */ {SH, SH, SIX, SH, SIX, UD, EX},
    /* SIX */ {SIX, SIX, SIX, SIX, SIX, SIX, EX},
    /* UD  */ {UD, UD, EX, UD, SIX, UD, EX},
    /* EX  */ {EX, EX, EX, EX, EX, EX, EX},
};

const lock_mode_t lock_m::parent_mode[lock_base_t::NUM_MODES] = {NL, IS, IX, IS, IX, IX, IX};

const lockid_t lockid_t::null;

w_fastnew_t& lockid_t::factory() {
  static w_fastnew_t f(sizeof(lockid_t), 100, "lockid_t", __LINE__, __FILE__);
  return f;
}

void lockid_t::truncate(name_space_t space) {
  switch (space) {
    case t_vol:
    case t_user1:
      _w1 = _w2 = _w3 = 0;
      break;
    case t_store:
    case t_user2:
      _w2 = _w3 = 0;
      break;
    case t_page:
    case t_user3:
      _w3 = 0;
      break;
    case t_record:
    case t_user4:
      break;
    default:
      // Only volume, store, page, record and user names are truncated: a
      // key-value or extent name has no coarser name of its own kind.
      W_FATAL(fcINTERNAL);
  }
  _space = space;
}

void lockid_t::store_to(void* dst) const {
  auto* p = static_cast<unsigned char*>(dst);
  p[0] = _space;
  p[1] = _flag;
  w_be::store16(p + 2, _vid);
  w_be::store32(p + 4, _w1);
  w_be::store32(p + 8, _w2);
  w_be::store32(p + 12, _w3);
}

bool lockid_t::load_from(const void* src) {
  const auto* p = static_cast<const unsigned char*>(src);
  lockid_t n;
  n._space = p[0];
  n._flag = p[1];
  n._vid = w_be::load16(p + 2);
  n._w1 = w_be::load32(p + 4);
  n._w2 = w_be::load32(p + 8);
  n._w3 = w_be::load32(p + 12);
  if (n._space > t_bad) return false;
  if (n._flag > 1 || (n._flag != 0 && n._space != t_extent)) return false;
  if (n._space == t_record && (n._w3 & 0xFFFF) != 0) return false;
  *this = n;
  return true;
}

std::ostream& operator<<(std::ostream& o, const lockid_t& n) {
  o << "L(";
  switch (n.lspace()) {
    case lockid_t::t_vol:
      o << static_cast<uint16_t>(n.vid());
      break;
    case lockid_t::t_store: {
      stid_t s;
      n.extract_stid(s);
      o << s;
      break;
    }
    case lockid_t::t_page: {
      lpid_t p;
      n.extract_lpid(p);
      o << p;
      break;
    }
    case lockid_t::t_kvl: {
      kvl_t k;
      n.extract_kvl(k);
      o << k;
      break;
    }
    case lockid_t::t_record: {
      rid_t r;
      n.extract_rid(r);
      o << r;
      break;
    }
    case lockid_t::t_extent: {
      extid_t x;
      n.extract_extent(x);
      o << x << (n.ext_has_page_alloc() ? "[PageAllocs]" : "[NoPageAllocs]");
      break;
    }
    case lockid_t::t_user1:
      o << "u1(" << n.u1() << ")";
      break;
    case lockid_t::t_user2:
      o << "u2(" << n.u1() << "," << n.u2() << ")";
      break;
    case lockid_t::t_user3:
      o << "u3(" << n.u1() << "," << n.u2() << "," << n.u3() << ")";
      break;
    case lockid_t::t_user4:
      o << "u4(" << n.u1() << "," << n.u2() << "," << n.u3() << "," << n.u4() << ")";
      break;
    default:
      o << "t_bad";
  }
  return o << ")";
}

namespace {

// Reads one unsigned number of at most `max` followed by one separator
// character; false (failbit set) when either is missing or out of range.
bool read_field(std::istream& i, uint64_t max, uint32_t& out) {
  uint64_t v = 0;
  char sep;
  // Unsigned extraction accepts a minus sign and wraps; refuse it.
  i >> std::ws;
  if (i.peek() == '-' || !(i >> v) || v > max || !i.get(sep)) {
    i.setstate(std::ios::failbit);
    return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

// Three prefix characters ("u2("), then `n` numbers; u1 is 16 bits.
bool read_user(std::istream& i, int n, uint32_t (&f)[4]) {
  char prefix[3];
  if (!i.read(prefix, 3)) return false;
  for (int k = 0; k < n; ++k) {
    if (!read_field(i, k == 0 ? 0xFFFF : 0xFFFFFFFF, f[k])) return false;
  }
  return true;
}

}  // namespace

std::istream& operator>>(std::istream& i, lockid_t::user1_t& u) {
  uint32_t f[4];
  if (read_user(i, 1, f)) u = lockid_t::user1_t(static_cast<uint16_t>(f[0]));
  return i;
}

std::istream& operator>>(std::istream& i, lockid_t::user2_t& u) {
  uint32_t f[4];
  if (read_user(i, 2, f)) u = lockid_t::user2_t(static_cast<uint16_t>(f[0]), f[1]);
  return i;
}

std::istream& operator>>(std::istream& i, lockid_t::user3_t& u) {
  uint32_t f[4];
  if (read_user(i, 3, f)) u = lockid_t::user3_t(static_cast<uint16_t>(f[0]), f[1], f[2]);
  return i;
}

std::istream& operator>>(std::istream& i, lockid_t::user4_t& u) {
  uint32_t f[4];
  if (read_user(i, 4, f)) u = lockid_t::user4_t(static_cast<uint16_t>(f[0]), f[1], f[2], f[3]);
  return i;
}

std::ostream& operator<<(std::ostream& o, lock_mode_t m) {
  return o << (lock_base_t::is_valid(m) ? lock_base_t::mode_str[m] : "BAD_MODE");
}
