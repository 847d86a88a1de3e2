// Key descriptions and the comparison, key-deriving and key-encoding
// callbacks of the sorts, and the order of the first-generation stream
// (sort_order_t). Stored keys are big-endian and compared by their value.
#include "sort/sort.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "base/smthread.h"
#include "interface/pin.h"
#include "w_endian.h"

namespace {

// The universe of the spatial comparisons the running thread makes.
thread_local const nbox_t* current_universe = nullptr;

// Gives -1, 0 or 1 by comparing, not subtracting, because a 4- or 8-byte difference may not fit an
// int: INT32_MIN - 1 would overflow, while this gives -1.
template <typename T>
int sign_of(T a, T b) {
  return (a > b) - (a < b);
}

// Views stored bytes as unsigned, so a byte such as 0xFF counts as 255 in comparisons and shifts
// and is not sign-extended.
const uint8_t* b(const void* p) { return static_cast<const uint8_t*>(p); }

// Order of two floats in which NaN sorts after every number, all NaNs
// being equal, and -0 equals +0.
template <typename F>
int float_order(F x, F y) {
  const bool nx = std::isnan(x);
  const bool ny = std::isnan(y);
  // With x NaN and y 3.0 this is 1 - 0 = 1, so x sorts after; with both NaN it is 0.
  if (nx || ny) return static_cast<int>(nx) - static_cast<int>(ny);
  // Neither zero is greater than the other, so -0 against +0 comes out as 0 without a special
  // case.
  return sign_of(x, y);
}

float load_f4(const void* p) { return std::bit_cast<float>(w_be::load32(b(p))); }
double load_f8(const void* p) { return std::bit_cast<double>(w_be::load64(b(p))); }

// The pointer is per thread and starts null, so a universe installed on one thread is not seen by
// comparisons made on another. Each thread that compares spatial keys needs a sort_universe_scope
// of its own.
const nbox_t& universe_or_fatal() {
  // Installed by every sort before it compares spatial keys.
  if (!current_universe) W_FATAL(fcINTERNAL);
  return *current_universe;
}

nbox_t box_of(const void* key, uint32_t len) {
  return nbox_t(static_cast<const char*>(key), static_cast<int>(len));
}

}  // namespace

// ---- Comparison family

int sort_keys_t::int1_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  // The casts restore the sign before promotion to int: 0xFF against 0x01 gives -1 - 1 = -2. One-
  // and two-byte values can be subtracted because their difference always fits an int.
  return static_cast<int8_t>(*b(k1)) - static_cast<int8_t>(*b(k2));
}
int sort_keys_t::uint1_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return *b(k1) - *b(k2);
}
int sort_keys_t::int2_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return static_cast<int16_t>(w_be::load16(b(k1))) - static_cast<int16_t>(w_be::load16(b(k2)));
}
int sort_keys_t::uint2_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return w_be::load16(b(k1)) - w_be::load16(b(k2));
}
int sort_keys_t::int4_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  // Uses sign_of because the difference of two 32-bit values can overflow an int, unlike those of
  // the narrower types above.
  return sign_of(static_cast<int32_t>(w_be::load32(b(k1))),
                 static_cast<int32_t>(w_be::load32(b(k2))));
}
int sort_keys_t::uint4_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return sign_of(w_be::load32(b(k1)), w_be::load32(b(k2)));
}
int sort_keys_t::int8_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  // The high word, signed, is the first stored; a big-endian 64-bit load
  // compares high then low word.
  return sign_of(static_cast<int64_t>(w_be::load64(b(k1))),
                 static_cast<int64_t>(w_be::load64(b(k2))));
}
int sort_keys_t::uint8_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return sign_of(w_be::load64(b(k1)), w_be::load64(b(k2)));
}
int sort_keys_t::f4_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  return float_order(load_f4(k1), load_f4(k2));
}
int sort_keys_t::f8_cmp(uint32_t, const void* k1, uint32_t, const void* k2) {
  // Each call counts two 8-byte copies in the running thread's statistics, so this comparison,
  // unlike f4_cmp, touches state of the thread that makes it.
  smthread_stats_t& st = smthread_t::running_stats();
  st.memcpy_cnt += 2;
  st.memcpy_bytes += 16;
  return float_order(load_f8(k1), load_f8(k2));
}
int sort_keys_t::string_cmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  // Only the common length is compared byte by byte. When either key is empty, n is 0 and the
  // lengths alone decide.
  const uint32_t n = l1 < l2 ? l1 : l2;
  if (std::memcmp(k1, k2, n) != 0) {
    // The loop needs no bound: memcmp has just shown that some byte below n differs. The first
    // such byte decides, compared as unsigned.
    for (uint32_t i = 0;; ++i) {
      if (b(k1)[i] != b(k2)[i]) return b(k1)[i] - b(k2)[i];
    }
  }
  // One key is a prefix of the other, so the shorter sorts first: "ab" against "abc" gives 2 - 3 =
  // -1.
  return static_cast<int>(l1) - static_cast<int>(l2);
}

int _int1_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::int1_cmp(l2, k2, l1, k1);
}
int _uint1_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::uint1_cmp(l2, k2, l1, k1);
}
int _int2_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::int2_cmp(l2, k2, l1, k1);
}
int _uint2_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::uint2_cmp(l2, k2, l1, k1);
}
int _int4_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::int4_cmp(l2, k2, l1, k1);
}
int _uint4_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::uint4_cmp(l2, k2, l1, k1);
}
int _int8_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::int8_cmp(l2, k2, l1, k1);
}
int _uint8_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::uint8_cmp(l2, k2, l1, k1);
}
// Swapping the operands reverses the place of NaN too: in descending order it comes before every
// number.
int _float_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::f4_cmp(l2, k2, l1, k1);
}
int _double_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::f8_cmp(l2, k2, l1, k1);
}
// Lengths are swapped along with the keys, so each length still describes its own key. Of two keys
// where one is a prefix of the other, the longer now comes first.
int _string_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return sort_keys_t::string_cmp(l2, k2, l1, k1);
}
int _spatial_cmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  return box_of(k1, l1).hcmp(box_of(k2, l2), universe_or_fatal(), 0);
}
// Takes both Hilbert values in the same universe and compares them with key2's as the first
// operand, which yields the descending order.
int _spatial_rcmp(uint32_t l1, const void* k1, uint32_t l2, const void* k2) {
  const nbox_t& u = universe_or_fatal();
  return sign_of(box_of(k2, l2).hvalue(u, 0), box_of(k1, l1).hvalue(u, 0));
}

// Remembers the universe in force before, so scopes can nest on one thread. Only the pointer is
// kept: the box must outlive the scope.
sort_universe_scope::sort_universe_scope(const nbox_t* universe) : _saved(current_universe) {
  current_universe = universe;
}
// Restores the enclosing scope's universe, or null. The variable is per thread, so a scope has to
// end on the thread that made it, and nested scopes in reverse order.
sort_universe_scope::~sort_universe_scope() { current_universe = _saved; }

CF sort_stream_i::get_cmp_func(sortorder::keytype type, bool ascending) {
  using S = sort_keys_t;
  switch (type) {
    case sortorder::kt_i1:
      return ascending ? S::int1_cmp : _int1_rcmp;
    case sortorder::kt_u1:
      return ascending ? S::uint1_cmp : _uint1_rcmp;
    case sortorder::kt_i2:
      return ascending ? S::int2_cmp : _int2_rcmp;
    case sortorder::kt_u2:
      return ascending ? S::uint2_cmp : _uint2_rcmp;
    case sortorder::kt_u4:
      return ascending ? S::uint4_cmp : _uint4_rcmp;
    case sortorder::kt_i8:
      return ascending ? S::int8_cmp : _int8_rcmp;
    case sortorder::kt_u8:
      return ascending ? S::uint8_cmp : _uint8_rcmp;
    case sortorder::kt_f4:
      return ascending ? S::f4_cmp : _float_rcmp;
    case sortorder::kt_f8:
      return ascending ? S::f8_cmp : _double_rcmp;
    case sortorder::kt_b:
      return ascending ? S::string_cmp : _string_rcmp;
    case sortorder::kt_spatial:
      return ascending ? _spatial_cmp : _spatial_rcmp;
    // kt_i4 is handled here, together with any type not listed above; type_width and
    // sort_order_t::prefix use the same default, and the three must agree.
    default:
      return ascending ? S::int4_cmp : _int4_rcmp;
  }
}

// ---- Callbacks

w_rc_t sort_keys_t::noGKIF(const rid_t&, const void*, uint32_t, key_cookie_t, key_location_t&) {
  // A placeholder for a description without a locating callback. Calling it is an internal error,
  // so a sort cannot go on with a location nobody filled in.
  W_FATAL(fcINTERNAL);
  return RC(fcINTERNAL);
}
w_rc_t sort_keys_t::noDKF(const rid_t&, const void*, uint32_t, key_cookie_t, void*, uint32_t&) {
  W_FATAL(fcINTERNAL);
  return RC(fcINTERNAL);
}
// Unlike the two placeholders above, this one may be called: it succeeds and writes nothing to the
// output buffer. It is also the default encoding of a sort_keys_t.
w_rc_t sort_keys_t::noLKF(const void*, uint32_t, void*) { return RCOK; }
w_rc_t sort_keys_t::originalLKF(const void*, uint32_t, void*) {
  // A marker recognised by identity; never called.
  w_assert(false);
  return RC(fcINTERNAL);
}

// Treats the whole body as the key, so the offset is 0 and the length is the body's size. Without
// a body in memory the record is pinned just to learn that size.
w_rc_t sort_keys_t::stringGKIF(const rid_t& rid, const void* body, uint32_t body_len,
                               key_cookie_t cookie, key_location_t& loc) {
  loc.offset = 0;
  if (body) {
    loc.length = body_len;
    return RCOK;
  }
  // A key in the header needs the body in memory.
  w_assert(cookie != reinterpret_cast<key_cookie_t>(1));
  pin_i pin;
  // A failed pin returns here with loc.length untouched, so the caller may use loc only after
  // success.
  W_DO(pin.pin(rid, 3, SH));
  loc.length = pin.body_size();
  return RCOK;
}

w_rc_t sort_keys_t::hilbert(const rid_t&, const void* key, uint32_t key_len, key_cookie_t cookie,
                            void* out, uint32_t& out_len) {
  // The cookie is dereferenced unchecked: it must point to an nbox_t that lives as long as the
  // sort uses this callback.
  const nbox_t& universe = *static_cast<const nbox_t*>(cookie);
  // Most significant byte first makes byte order agree with numeric order: 258 is stored as 00 00
  // 01 02. The buffer must have room for 4 bytes; out_len is only set, never read as a limit.
  w_be::store32(static_cast<uint8_t*>(out),
                static_cast<uint32_t>(box_of(key, key_len).hvalue(universe, 0)));
  out_len = 4;
  return RCOK;
}

namespace {

// The encodings take the native value of a big-endian stored key.
w_rc_t int_lex(const void* key, bool is_signed, int len, void* out, const int* order) {
  uint8_t v[8];
  const uint64_t x = len == 8   ? w_be::load64(b(key))
                     : len == 4 ? w_be::load32(b(key))
                     : len == 2 ? w_be::load16(b(key))
                                : *b(key);
  // Narrowing to the exact width first puts the value into the first len bytes of v on any host.
  // Copying len bytes straight from x would pick up the zero high bytes on a big-endian machine.
  switch (len) {
    case 8:
      std::memcpy(v, &x, 8);
      break;
    case 4: {
      const uint32_t y = static_cast<uint32_t>(x);
      std::memcpy(v, &y, 4);
      break;
    }
    case 2: {
      const uint16_t y = static_cast<uint16_t>(x);
      std::memcpy(v, &y, 2);
      break;
    }
    default:
      v[0] = static_cast<uint8_t>(x);
  }
  sortorder::int_lexify(v, is_signed, len, out, order);
  return RCOK;
}

}  // namespace

w_rc_t sort_keys_t::i1_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, true, 1, o, SortOrder.order_i1);
}
// Signed and unsigned keys of one width share an order table; only the is_signed flag tells the
// encodings apart. The key length passed in is ignored, since the function itself fixes the width.
w_rc_t sort_keys_t::u1_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, false, 1, o, SortOrder.order_i1);
}
w_rc_t sort_keys_t::i2_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, true, 2, o, SortOrder.order_i2);
}
w_rc_t sort_keys_t::u2_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, false, 2, o, SortOrder.order_i2);
}
w_rc_t sort_keys_t::i4_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, true, 4, o, SortOrder.order_i4);
}
w_rc_t sort_keys_t::u4_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, false, 4, o, SortOrder.order_i4);
}
w_rc_t sort_keys_t::i8_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, true, 8, o, SortOrder.order_i8);
}
w_rc_t sort_keys_t::u8_lex(const void* k, uint32_t, void* o) {
  return int_lex(k, false, 8, o, SortOrder.order_i8);
}
w_rc_t sort_keys_t::f4_lex(const void* k, uint32_t, void* o) {
  sortorder::float_lexify(load_f4(k), o, SortOrder.order_f4);
  return RCOK;
}
w_rc_t sort_keys_t::f8_lex(const void* k, uint32_t, void* o) {
  sortorder::dbl_lexify(load_f8(k), o, SortOrder.order_f8);
  return RCOK;
}

// ---- sort_keys_t

sort_keys_t::sort_keys_t(int n) {
  // A negative count is taken as 0. The arrays still get one element, so the pointers are never
  // null, but _spaces stays 0 and the first _set goes through _grow.
  _spaces = n > 0 ? n : 0;
  _locs.reset(new (std::nothrow) key_location_t[_spaces > 0 ? _spaces : 1]);
  _meta.reset(new (std::nothrow) key_meta_t[_spaces > 0 ? _spaces : 1]);
  if (!_locs || !_meta) W_FATAL(fcOUTOFMEMORY);
}

// Sized by the number of keys in use, not by the source's capacity. Cookies are copied as
// pointers, so both descriptions refer to the same objects.
sort_keys_t::sort_keys_t(const sort_keys_t& other) : sort_keys_t(other._nkeys) {
  _nkeys = other._nkeys;
  for (int i = 0; i < _nkeys; ++i) {
    _locs[i] = other._locs[i];
    _meta[i] = other._meta[i];
  }
}

void sort_keys_t::_grow(int i) {
  if (i < _spaces) return;
  // Capacity grows in steps of 5 until index i fits: from 2 spaces, i = 7 goes 2, 7, 12, because 7
  // spaces end at index 6.
  int n = _spaces;
  while (n <= i) n += 5;
  auto* locs = new (std::nothrow) key_location_t[n];
  auto* meta = new (std::nothrow) key_meta_t[n];
  if (!locs || !meta) W_FATAL(fcOUTOFMEMORY);
  // Copies every slot, not just the first _nkeys, so a location written through get_location
  // before its key was described survives.
  for (int k = 0; k < _spaces; ++k) {
    locs[k] = _locs[k];
    meta[k] = _meta[k];
  }
  _locs.reset(locs);
  _meta.reset(meta);
  _spaces = n;
}

int sort_keys_t::_set(int i, uint8_t mask, GKIF gkey, CF cmp, DKF dkey, key_cookie_t cookie) {
  // Refuses before anything changes: an index description holds key 0 only.
  if (i < 0 || (_for_index && i > 0)) return 1;
  _grow(i);
  // Keys may be described in any order. Describing key 3 first makes nkeys 4, and keys 0 to 2 keep
  // null callbacks until they are set.
  if (i >= _nkeys) _nkeys = i + 1;
  _meta[i] = key_meta_t{cmp, gkey, dkey, cookie, mask};
  return 0;
}

namespace {
// Packs the flags into key_meta_t::mask: fixed and lexico alone give 1 | 4 = 5.
uint8_t mask_of(bool fixed, bool aligned, bool lexico, bool nullable, bool in_hdr, bool derived) {
  using K = sort_keys_t;
  return (fixed ? K::t_fixed : 0) | (aligned ? K::t_aligned : 0) | (lexico ? K::t_lexico : 0) |
         (nullable ? K::t_nullable : 0) | (in_hdr ? K::t_hdr : 0) | (derived ? K::t_derived : 0);
}
}  // namespace

int sort_keys_t::set_location_fixed(int i, uint32_t offset, uint32_t length, bool aligned,
                                    bool lexico, bool nullable, bool in_hdr, GKIF gkey, CF cmp,
                                    bool derived, DKF dkey, key_cookie_t cookie) {
  if (_set(i, mask_of(true, aligned, lexico, nullable, in_hdr, derived), gkey, cmp, dkey, cookie))
    return 1;
  // Written only after _set, which may refuse the key and may replace the arrays while growing.
  _locs[i] = key_location_t{offset, length};
  return 0;
}

// Sets the descriptor but leaves the key's location alone: whatever offset and length it had stay
// in force.
int sort_keys_t::set_mask(int i, bool fixed, bool aligned, bool lexico, bool nullable, bool in_hdr,
                          GKIF gkey, CF cmp, bool derived, DKF dkey, key_cookie_t cookie) {
  return _set(i, mask_of(fixed, aligned, lexico, nullable, in_hdr, derived), gkey, cmp, dkey,
              cookie);
}

int sort_keys_t::set_for_index(LKF f) {
  // Assigned directly, since set_keep_orig would refuse to keep originals without deep copies.
  // After a refusal below, _lexify still has its former value.
  _keep_orig = true;
  _deep_copy = false;
  _for_index = true;
  if (_nkeys > 1) return 1;
  _lexify = f ? f : noLKF;
  return 0;
}

int sort_keys_t::set_for_file(bool deep_copy, bool keep_orig) {
  _for_index = false;
  // Must come before set_keep_orig, which checks the new deep_copy value. With deep_copy false and
  // keep_orig true the call returns 1, and _keep_orig is left as it was.
  set_deep_copy(deep_copy);
  return set_keep_orig(keep_orig);
}

int sort_keys_t::set_keep_orig(bool v) {
  if (v && !_deep_copy) return 1;
  _keep_orig = v;
  return 0;
}

// ---- chunk_mgr_t

uint8_t* chunk_mgr_t::alloc(uint32_t n) {
  smthread_stats_t& st = smthread_t::running_stats();
  // Requests are cut from the shared block back to back without padding, so the result has no
  // particular alignment.
  if (n <= _left) {
    uint8_t* p = _free;
    _free += n;
    _left -= n;
    return p;
  }
  // A request above a quarter of a block (16384 bytes) gets a block of exactly its size. So 20000
  // bytes are allocated alone, while 10000 bytes that do not fit the rest start a new 64 KB block
  // and leave the old tail unused.
  const uint32_t size = n > block_size / 4 ? n : block_size;
  auto* data = new (std::nothrow) uint8_t[size];
  auto* c = new (std::nothrow) s_chunk{data, _head};
  if (!data || !c) W_FATAL(fcOUTOFMEMORY);
  ++st.mallocs;
  st.malloc_bytes += size;
  st.malloc_curr += size;
  if (size > st.malloc_max) st.malloc_max = size;
  if (st.malloc_curr > st.malloc_hiwat) st.malloc_hiwat = st.malloc_curr;
  _head = c;
  // A block made for one large request leaves _free and _left alone, so the partly used shared
  // block goes on serving small ones.
  if (size == block_size) {
    _free = data + n;
    _left = size - n;
  }
  return data;
}

// Invalidates every pointer alloc has handed out. The cleared fields make the manager ready for
// use again, and a second reset does nothing.
void chunk_mgr_t::reset() {
  while (_head) {
    s_chunk* c = _head;
    _head = c->next;
    delete[] c->data;
    delete c;
  }
  _free = nullptr;
  _left = 0;
}

// ---- sort_order_t

namespace {

// Bytes of a numeric key, or 0 for the kinds without a fixed width. init reads the 0 as a sign
// that an 8-byte prefix cannot settle the order.
uint32_t type_width(sortorder::keytype t) {
  switch (t) {
    case sortorder::kt_i1:
    case sortorder::kt_u1:
      return 1;
    case sortorder::kt_i2:
    case sortorder::kt_u2:
      return 2;
    case sortorder::kt_i8:
    case sortorder::kt_u8:
    case sortorder::kt_f8:
      return 8;
    case sortorder::kt_b:
    case sortorder::kt_spatial:
      return 0;
    default:
      return 4;
  }
}

}  // namespace

void sort_order_t::init(const key_info_t& key, bool ascending, bool unique, bool file_mode,
                        uint32_t serial_len) {
  _type = key.type;
  _cmp = sort_stream_i::get_cmp_func(key.type, ascending);
  _universe = key.universe;
  _ascending = ascending;
  _unique = unique;
  // A stream entry's key is all of it; a file sort's kt_b key of length 0
  // is the record's header (after the serial), the same in memory and on
  // run pages.
  _whole_area = !file_mode || (key.type == sortorder::kt_b && key.length == 0);
  // Skips the serial in front of a header used as key: with serial_len 4 and a key area of 20
  // bytes, the key is the last 16. A derived key starts at 0.
  _key_off = file_mode && _whole_area && !key.derived ? serial_len : 0;
  _key_len = key.length;
  // Numeric keys are wholly in the 8-byte prefix.
  _prefix_decides = type_width(key.type) != 0;
  // Raises a too short length to the type's width, so that min_area asks for all the bytes prefix
  // and the comparison load: kt_i8 with the default length 4 becomes 8.
  if (!_whole_area && _key_len < type_width(key.type)) _key_len = type_width(key.type);
}

// Maps the key to a number whose unsigned order follows _cmp. Narrow values are shifted to the
// top. Where prefix_decides holds, equal prefixes count as equal keys, so a change here must match
// the comparison function.
uint64_t sort_order_t::prefix(const sort_rec_t& r) const {
  const uint8_t* k;
  uint32_t len;
  key_of(r, k, len);
  uint64_t p = 0;
  switch (_type) {
    // Flipping the sign bit puts negatives below the rest in unsigned order: -1, 0 and 1 become
    // 0x7F, 0x80 and 0x81.
    case sortorder::kt_i1:
      p = static_cast<uint64_t>(k[0] ^ 0x80) << 56;
      break;
    case sortorder::kt_u1:
      p = static_cast<uint64_t>(k[0]) << 56;
      break;
    case sortorder::kt_i2:
      p = static_cast<uint64_t>(w_be::load16(k) ^ 0x8000) << 48;
      break;
    case sortorder::kt_u2:
      p = static_cast<uint64_t>(w_be::load16(k)) << 48;
      break;
    case sortorder::kt_u4:
      p = static_cast<uint64_t>(w_be::load32(k)) << 32;
      break;
    case sortorder::kt_i8:
      p = w_be::load64(k) ^ (uint64_t{1} << 63);
      break;
    case sortorder::kt_u8:
      p = w_be::load64(k);
      break;
    case sortorder::kt_f4: {
      float f = load_f4(k);
      uint32_t x;
      if (std::isnan(f)) {
        x = 0xFFFFFFFFu;
      } else {
        // Without this, -0 would encode just below +0 and the prefix would separate two keys that
        // float_order calls equal.
        if (f == 0) f = 0;  // -0 equals +0
        x = std::bit_cast<uint32_t>(f);
        // Negatives are complemented, because a larger magnitude must sort lower; the others get
        // the top bit. So -1.0 (BF800000) becomes 407FFFFF, 0 becomes 80000000 and 1.0 (3F800000)
        // becomes BF800000.
        x = (x & 0x80000000u) ? ~x : (x | 0x80000000u);
        if (x == 0xFFFFFFFFu) --x;  // below NaN
      }
      p = static_cast<uint64_t>(x) << 32;
      break;
    }
    case sortorder::kt_f8: {
      double f = load_f8(k);
      if (std::isnan(f)) {
        p = ~uint64_t{0};
      } else {
        if (f == 0) f = 0;
        p = std::bit_cast<uint64_t>(f);
        p = (p >> 63) ? ~p : (p | (uint64_t{1} << 63));
        if (p == ~uint64_t{0}) --p;
      }
      break;
    }
    case sortorder::kt_b: {
      // Zero padding gives a short key a full prefix: "ab" becomes 6162000000000000. A key "ab"
      // followed by a zero byte gets the same prefix, so ties still need the full comparison.
      uint8_t buf[8] = {};
      std::memcpy(buf, k, len < 8 ? len : 8);
      p = w_be::load64(buf);
      break;
    }
    case sortorder::kt_spatial:
      return 0;  // the comparison decides
    default:
      p = static_cast<uint64_t>(w_be::load32(k) ^ 0x80000000u) << 32;
  }
  // Complementing reverses unsigned order for descending sorts. NaN, all ones before, becomes 0
  // and comes first, as with _float_rcmp.
  return _ascending ? p : ~p;
}

int sort_order_t::compare(const sort_rec_t& a, const sort_rec_t& b) const {
  // The counter is a plain mutable field, so even this const method writes to the order object;
  // threads sharing one order must not call it at the same time.
  ++_cmp_count;
  return _compare(a, b);
}

int sort_order_t::_compare(const sort_rec_t& a, const sort_rec_t& b) const {
  const uint8_t *ka, *kb;
  uint32_t la, lb;
  key_of(a, ka, la);
  key_of(b, kb, lb);
  const int c = _cmp(la, ka, lb, kb);
  // Without unique, equal keys are a tie whatever else the records hold. With unique, the bytes
  // below break it.
  if (c != 0 || !_unique) return c;
  // Any fixed total order of the records' bytes will do: identical
  // records must end up next to each other.
  if (a.area_len != b.area_len) return a.area_len < b.area_len ? -1 : 1;
  // Settling the lengths first also keeps both memcmp calls below within the shorter record, since
  // they run only on equal lengths.
  if (a.body_len != b.body_len) return a.body_len < b.body_len ? -1 : 1;
  if (a.full_len != b.full_len) return a.full_len < b.full_len ? -1 : 1;
  if (const int h = std::memcmp(a.area, b.area, a.area_len)) return h;
  return std::memcmp(a.body, b.body, a.body_len);
}

// Tests the same lengths and bytes as _compare's tie-break, so records that compare as 0 in a
// unique sort are duplicates here. The two must change together. Bodies count only as held in
// memory, and flags are not compared.
bool sort_order_t::duplicate_rec(const sort_rec_t& a, const sort_rec_t& b) {
  return a.area_len == b.area_len && a.full_len == b.full_len && a.body_len == b.body_len &&
         std::memcmp(a.area, b.area, a.area_len) == 0 &&
         std::memcmp(a.body, b.body, a.body_len) == 0;
}
