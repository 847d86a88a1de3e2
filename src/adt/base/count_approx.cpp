// COUNTAPPROX: exact counting in the chained table, the switch to the
// estimate, merging, and the stored and text forms (layouts in
// count_approx.h). A stored form comes from tuples and peers, so it is
// checked whole before the counter takes any of it: the table it carries is
// walked on every later integer, and a link out of range or a cycle there
// would read wild memory or never end.
#include "count_approx.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <typeinfo>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "func_id.h"
#include "udf_input.h"
#include "w_endian.h"

namespace {

constexpr int kBitmaps = CountApproxAdt::kBitmaps;
constexpr int kBuckets = CountApproxAdt::kBuckets;
constexpr int kMaxExact = CountApproxAdt::kMaxExact;
constexpr int kCountAt = 4 * kBitmaps;
constexpr int kHeadsAt = CountApproxAdt::kShortForm;
constexpr int kEntriesAt = kHeadsAt + 4 * kBuckets;

// The 32-bit words of a stored form, in our order or (Swapped) a
// little-endian sender's; the order is fixed per form, so it is no test per
// word.
template <bool Swapped>
struct Words {
  const char* bytes;
  uint32_t at(int offset) const {
    const uint32_t w = w_be::load32(bytes + offset);
    if constexpr (Swapped) return __builtin_bswap32(w);
    return w;
  }
  int32_t signedAt(int offset) const { return static_cast<int32_t>(at(offset)); }
  uint32_t value(int i) const { return at(kEntriesAt + 8 * i); }
  int32_t next(int i) const { return signedAt(kEntriesAt + 8 * i + 4); }
  int32_t head(int b) const { return signedAt(kHeadsAt + 4 * b); }
  // Whether bucket b has a chain: a head of -1 is four bytes of ones in
  // either order.
  bool used(int b) const {
    uint32_t w;
    std::memcpy(&w, bytes + kHeadsAt + 4 * b, sizeof w);
    return w != ~uint32_t{0};
  }
};

template <bool Swapped>
bool wellFormedTable(const Words<Swapped>& w, int count) {
  uint64_t seen[(kMaxExact + 63) / 64] = {};
  uint32_t values[kMaxExact];
  int onChains = 0;
  // Most buckets of a small set are empty: the ones with a chain are found
  // first, in one pass without a branch, and only they are walked.
  for (int chunk = 0; chunk < (kBuckets + 63) / 64; ++chunk) {
    // Gathered in a register: a word in memory updated per bucket would
    // make each step wait for the last one's store.
    uint64_t used = 0;
    const int first = 64 * chunk, n = std::min(64, kBuckets - first);
    for (int j = 0; j < n; ++j) used |= uint64_t{w.used(first + j)} << j;
    for (uint64_t bits = used; bits != 0; bits &= bits - 1) {
      const int b = 64 * chunk + std::countr_zero(bits);
      const int chainStart = onChains;
      for (int32_t i = w.head(b); i != -1; i = w.next(i)) {
        if (i < 0 || i >= count) return false;
        uint64_t& seenWord = seen[i >> 6];
        const uint64_t bit = uint64_t{1} << (i & 63);
        if (seenWord & bit) return false;
        seenWord |= bit;
        const uint32_t v = w.value(i);
        if (v % kBuckets != static_cast<uint32_t>(b)) return false;
        values[onChains++] = v;
      }
      if (onChains - chainStart > 1) {
        std::sort(values + chainStart, values + onChains);
        if (std::adjacent_find(values + chainStart, values + onChains) != values + onChains)
          return false;
      }
    }
  }
  return onChains == count;
}

}  // namespace

int CountApproxAdt::enterHashTable(unsigned v, bool& found) {
  found = false;
  if (nr_unique_values == kEstimating) return 0;
  if (hash_table == nullptr) {
    hash_table.reset(new int32_t[kBuckets]);
    std::fill_n(hash_table.get(), kBuckets, -1);
    hash_entries.reset(new CAhash[kMaxExact]);
  }
  const unsigned bucket = v % kBuckets;
  for (int32_t i = hash_table[bucket]; i != -1; i = hash_entries[i].next_entry) {
    if (hash_entries[i].value == v) {
      found = true;
      return 0;
    }
  }
  // The count never exceeds the table (every stored form is checked), so a
  // full table is exactly 2000: no entry is ever written past it.
  if (nr_unique_values >= kMaxExact) {
    nr_unique_values = kEstimating;
    freeTable();
    return 0;
  }
  const int32_t n = nr_unique_values;
  hash_entries[n].value = v;
  hash_entries[n].next_entry = hash_table[bucket];
  hash_table[bucket] = n;
  nr_unique_values = n + 1;
  return 0;
}

uint32_t CountApproxAdt::spread(uint32_t v) {
  // The finalising mix of MurmurHash3: invertible, every input bit reaches
  // every output bit.
  v ^= v >> 16;
  v *= 0x85ebca6bu;
  v ^= v >> 13;
  v *= 0xc2b2ae35u;
  v ^= v >> 16;
  return v;
}

void CountApproxAdt::place(uint32_t h, int& map, int& bit) {
  map = static_cast<int>(h & (kBitmaps - 1));
  const uint32_t r = h >> 6;
  bit = r == 0 ? 31 : std::countr_zero(r);
}

int CountApproxAdt::addValue(int v) {
  const auto u = static_cast<uint32_t>(v);
  bool found = false;
  if (int rc = enterHashTable(u, found)) return ADT_TRACE(rc);
  // An integer already in the exact set set its bit when it first came.
  if (found) return 0;
  int map = 0, bit = 0;
  place(spread(u), map, bit);
  bitmap[map] |= 1u << bit;
  return 0;
}

int CountApproxAdt::addCountApprox(CountApproxAdt& target) const {
  if (nr_unique_values == kEstimating) {
    target.nr_unique_values = kEstimating;
    target.freeTable();
  } else {
    // Target may switch to estimating on the way; the later entries then
    // change nothing. Read through a copy of the count: target may be this
    // counter itself, whose entries are all found.
    const int32_t n = nr_unique_values;
    for (int32_t i = 0; i < n && target.nr_unique_values != kEstimating; ++i) {
      bool found = false;
      if (int rc = target.enterHashTable(hash_entries[i].value, found)) return ADT_TRACE(rc);
    }
  }
  for (int i = 0; i < kBitmaps; ++i) target.bitmap[i] |= bitmap[i];
  return 0;
}

int CountApproxAdt::estimatedNumberUnique() const {
  if (nr_unique_values != kEstimating) return nr_unique_values;
  int s = 0;
  for (uint32_t b : bitmap) s += std::countr_one(b);
  const double e = std::exp((s / 64.0) * std::log(2.0)) * 64 / 0.77351;
  // S above about 1983 (of at most 2048) gives more than an int holds.
  if (e >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int>(e);
}

AdtInfo::AttrType CountApproxAdt::myType() const {
  return AdtInfo::AttrType(AdtInfo::_CountApproxAdt);
}

uint32_t CountApproxAdt::instanceSize() const {
  return nr_unique_values > 0 ? kLongForm : kShortForm;
}

int CountApproxAdt::memToDb() {
  allocate(instanceSize());
  int len = 0;
  return memToDb(_data, len);
}

int CountApproxAdt::memToDb(char* buf, int& len) {
  len = static_cast<int>(instanceSize());
  for (int i = 0; i < kBitmaps; ++i) w_be::store32(buf + 4 * i, bitmap[i]);
  w_be::store32(buf + kCountAt, static_cast<uint32_t>(nr_unique_values));
  if (nr_unique_values <= 0) return 0;
  for (int b = 0; b < kBuckets; ++b)
    w_be::store32(buf + kHeadsAt + 4 * b, static_cast<uint32_t>(hash_table[b]));
  char* e = buf + kEntriesAt;
  for (int i = 0; i < nr_unique_values; ++i, e += 8) {
    w_be::store32(e, hash_entries[i].value);
    w_be::store32(e + 4, static_cast<uint32_t>(hash_entries[i].next_entry));
  }
  // The entries not in use carry no meaning, and no stale memory.
  std::memset(e, 0, static_cast<size_t>(8 * (kMaxExact - nr_unique_values)));
  return 0;
}

int CountApproxAdt::readStored(const char* bytes, int& len, bool swapped) {
  return swapped ? readStoredAs<true>(bytes, len) : readStoredAs<false>(bytes, len);
}

template <bool Swapped>
int CountApproxAdt::readStoredAs(const char* bytes, int& len) {
  if (bytes == nullptr || len < kShortForm) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const Words<Swapped> w{bytes};
  const int32_t count = w.signedAt(kCountAt);
  if (count < kEstimating || count > kMaxExact) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const int used = count > 0 ? kLongForm : kShortForm;
  if (len < used || (count > 0 && !wellFormedTable(w, count)))
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);

  for (int i = 0; i < kBitmaps; ++i) bitmap[i] = w.at(4 * i);
  nr_unique_values = count;
  if (count <= 0) {
    freeTable();
  } else {
    if (hash_table == nullptr) {
      hash_table.reset(new int32_t[kBuckets]);
      hash_entries.reset(new CAhash[kMaxExact]);
    }
    for (int b = 0; b < kBuckets; ++b) hash_table[b] = w.head(b);
    // Entries from the count on are written before they are read (and
    // written as zeros in the stored form), so they are left as they are.
    for (int i = 0; i < count; ++i) hash_entries[i] = {w.value(i), w.next(i)};
  }
  len = used;
  return 0;
}

int CountApproxAdt::dbToMem(const char* bytes, int& len, bool) {
  return readStored(bytes, len, false);
}

int CountApproxAdt::deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) {
  if (swapByteOrder != 0) return readStored(bytes, len, true);
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

int CountApproxAdt::estSize(const char* bytes, int len, int& size) {
  if (bytes == nullptr || len < kCountAt + 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = static_cast<int32_t>(w_be::load32(bytes + kCountAt)) > 0 ? kLongForm : kShortForm;
  return 0;
}

int CountApproxAdt::estDbSize(int& size) {
  size = static_cast<int>(instanceSize());
  return 0;
}

int CountApproxAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  AsciiConversion conversion(w, "CountApprox");
  int rc = w.write_open_list_delimiter();
  for (int i = 0; i < kBitmaps && rc == 0; ++i) {
    rc = w.write_integer(static_cast<int32_t>(bitmap[i]));
    if (rc == 0) rc = w.write_space();
  }
  // The count and, while exact, the integers in entry order: read back in
  // that order they make the same table, so the text carries the counter
  // whole, as its stored form does.
  if (rc == 0) rc = w.write_integer(nr_unique_values);
  if (rc == 0) rc = w.write_space();
  for (int32_t i = 0; i < nr_unique_values && rc == 0; ++i) {
    rc = w.write_integer(static_cast<int32_t>(hash_entries[i].value));
    if (rc == 0) rc = w.write_space();
  }
  if (rc == 0) rc = w.write_close_list_delimiter();
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int CountApproxAdt::readExactSet(AsciiReader& r) {
  int count = 0;
  if (int rc = r.read_integer(count, AsciiStream::none, false)) return ADT_TRACE(rc);
  if (count < kEstimating || count > kMaxExact) {
    r.set_error(adtINPUT_DATA_CORRUPT) << "A count of " << count << " distinct values";
    return adtINPUT_DATA_CORRUPT;
  }
  // The integers go into a table of their own, which the counter takes only
  // when all of them have been read: a failure leaves its count and set.
  CountApproxAdt read;
  read.nr_unique_values = count > 0 ? 0 : count;
  for (int i = 0; i < count; ++i) {
    int v = 0;
    if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
    if (int rc = r.read_integer(v, AsciiStream::none, false)) return ADT_TRACE(rc);
    bool found = false;
    read.enterHashTable(static_cast<uint32_t>(v), found);
    if (found) {
      r.set_error(adtINPUT_DATA_CORRUPT) << "The distinct value " << v << " twice";
      return adtINPUT_DATA_CORRUPT;
    }
  }
  if (int rc = r.skip_spaces()) return ADT_TRACE(rc);
  if (int rc = r.read_close_list_delimiter()) return ADT_TRACE(rc);
  nr_unique_values = read.nr_unique_values;
  hash_table = std::move(read.hash_table);
  hash_entries = std::move(read.hash_entries);
  return 0;
}

int CountApproxAdt::adtAsciiToMem(AsciiReader& r) {
  // The bitmaps read before a failure stay set. The count and the exact set
  // follow them, unless the text holds the bitmaps alone (as counters were
  // once written): those leave the count and the set as they were.
  AsciiConversion conversion(r, "CountApprox");
  int rc = r.read_open_list_delimiter();
  for (int i = 0; i < kBitmaps && rc == 0; ++i) {
    int v = 0;
    rc = r.read_integer(v, AsciiStream::none, false);
    if (rc == 0) {
      bitmap[i] = static_cast<uint32_t>(v);
      rc = r.skip_spaces();
    }
  }
  if (rc == 0) {
    const int c = r.peek_byte();
    if (c == '-' || (c >= '0' && c <= '9'))
      rc = readExactSet(r);
    else
      rc = r.read_close_list_delimiter();
  }
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

int CountApproxAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " : ";
  for (int i = 0; i < kBitmaps; ++i) {
    std::cout << static_cast<int32_t>(bitmap[i]) << ' ';
    if (i + 1 < kBitmaps) std::cout << ", ";
  }
  std::cout << std::endl;
  return 0;
}

int CountApproxAdt::memToPGStr(char* buf, int32_t len, bool) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "Count Approx (%d) %s", estimatedNumberUnique(),
                              nr_unique_values != kEstimating ? "exact" : "estimate");
  if (buf == nullptr || len < n + 1) return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  std::memcpy(buf, text, static_cast<size_t>(n) + 1);
  return 0;
}

int CountApproxAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

int CountApproxAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  if (in.funcId() != AdtInfo::_countApprox_collapse) return baseAdt::invoke(in, result, services);
  // A plan from another process may carry any values: the target must be a
  // counter (this class is the only one reporting COUNTAPPROX).
  baseAdt* t = in.arg(1);
  if (t == nullptr || typeid(*t) != typeid(CountApproxAdt)) {
    ADTError e(adtFAILURE);
    e << ELoc(__FILE_NAME__, __LINE__) << "function " << static_cast<int>(in.funcId())
      << " called with values of other types than it takes";
    return adtFAILURE;
  }
  if (int rc = addCountApprox(*static_cast<CountApproxAdt*>(t))) return ADT_TRACE(rc);
  return 0;
}
