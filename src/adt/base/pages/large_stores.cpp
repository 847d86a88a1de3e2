// LARGESTORES: naming and resolving stores, and the stored and text forms
// (layouts in large_stores.h). Invariant: every name field holds its text,
// a NUL and zeros to its end, so the stored form carries no stale bytes.
#include "large_stores.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "w_endian.h"

// Keeps two parallel arrays, names and file identifiers, of length count, and converts them with
// two cache policies to a binary form and a text form and back. Stores start as "$NULL"; set fills
// a position and every later one, and fid asks the access object for an identifier only on demand.
// Replacing the arrays ends references and pointers obtained from fid and name. Both readers check
// the count against kMaxStores before sizing the arrays, but the binary reader changes nothing
// until its checks pass, while the text reader fills the value as it goes.
const char* const OperatorStoreName = "$OperatorStore";
const char* const NullStoreName = "$NULL";

namespace {

constexpr int kNameSize = LargeStoresAdt::kNameSize;
// Stores made ready before a text's own stores arrive; more are added as
// they are read, so a large count alone allocates nothing.
constexpr int kTextStoresAhead = 16;

bool isReserved(const char* name) {
  return std::strcmp(name, OperatorStoreName) == 0 || std::strcmp(name, NullStoreName) == 0;
}

// At most 79 characters of text, then zeros to the end of the field.
void putName(char* field, const char* text) {
  // The limit of 79 leaves at least one byte for the memset below, which is what terminates the
  // name. "$NULL" gives n = 5 and 75 zeros. memmove also allows text to lie inside the field
  // itself.
  const size_t n = strnlen(text, kNameSize - 1);
  std::memmove(field, text, n);
  std::memset(field + n, 0, kNameSize - n);
}

}  // namespace

LargeStoresAdt::LargeStoresAdt(int n) {
  reset();
  if (n > 0) allocStores(n);
}

LargeStoresAdt::LargeStoresAdt(const LargeStoresAdt& o) : baseAdt() { *this = o; }

LargeStoresAdt::~LargeStoresAdt() { deallocStores(); }

LargeStoresAdt& LargeStoresAdt::operator=(const LargeStoresAdt& o) {
  // Without this check allocStores would wipe the names and identifiers about to be copied, since
  // it resets the arrays even when the count is unchanged.
  if (this == &o) return *this;
  allocStores(o.count);
  for (int i = 0; i < count; ++i) {
    stores[i] = o.stores[i];
    std::memcpy(names[i].text, o.names[i].text, kNameSize);
  }
  cp[0] = o.cp[0];
  cp[1] = o.cp[1];
  _access = o._access;
  return *this;
}

void LargeStoresAdt::allocStores(int n) {
  // A negative count is taken as 0, and 0 leaves both array pointers null.
  n = std::max(n, 0);
  w_assert_at(n <= kMaxStores, "LargeStoresAdt", __LINE__);
  // Arrays of the right size are kept; what they hold is new all the same.
  if (n != count) {
    deallocStores();
    if (n == 0) return;
    stores.reset(new TV_Fid[n]);
    names.reset(new Name[n]);
    // Set only once both arrays exist. If an allocation throws, count is still the 0 left by
    // deallocStores, so no loop runs over a missing array.
    count = n;
  }
  for (int i = 0; i < count; ++i) {
    stores[i].reset();
    stores[i].filler = fill2();
    putName(names[i].text, NullStoreName);
  }
}

// n must not be below count, or the last stores are dropped. Both new arrays are filled before
// either member changes, so a failed allocation leaves the value as it was.
void LargeStoresAdt::growStores(int n) {
  std::unique_ptr<TV_Fid[]> s(new TV_Fid[n]);
  std::unique_ptr<Name[]> m(new Name[n]);
  for (int i = 0; i < n; ++i) {
    if (i < count) {
      s[i] = stores[i];
      s[i].filler = stores[i].filler;
      std::memcpy(m[i].text, names[i].text, kNameSize);
    } else {
      putName(m[i].text, NullStoreName);
    }
  }
  stores = std::move(s);
  names = std::move(m);
  count = n;
}

void LargeStoresAdt::deallocStores() {
  stores.reset();
  names.reset();
  // Must go to 0 with the arrays, because every loop and index check here relies on count alone.
  count = 0;
}

void LargeStoresAdt::reset() {
  cp[0].reset();
  cp[1].reset();
  for (int i = 0; i < count; ++i) {
    stores[i].reset();
    putName(names[i].text, NullStoreName);
  }
}

// Because later stores are overwritten too, distinct names must be set in ascending order. With
// three stores, naming 0 "a" and then 1 "b" under prefix "t" gives "t.a", "t.b", "t.b"; the other
// order gives "t.a" three times. A null name or prefix counts as empty text, and the dot is still
// added.
void LargeStoresAdt::set(const char* name, const char* prefix, int i) {
  w_assert_at(i >= 0 && i < count, "LargeStoresAdt", __LINE__);
  if (name == nullptr) name = "";
  if (prefix == nullptr) prefix = "";
  // Composed apart from the array, so name or prefix may point into a field that the loop
  // overwrites.
  char composed[kNameSize] = {};
  if (isReserved(name)) {
    putName(composed, name);
  } else {
    // prefix "." name, cut to the field.
    std::string s = prefix;
    s += '.';
    s += name;
    putName(composed, s.c_str());
  }
  for (int j = i; j < count; ++j) std::memcpy(names[j].text, composed, kNameSize);
}

void LargeStoresAdt::set(const TV_Fid& f, int i) {
  w_assert_at(i >= 0 && i < count, "LargeStoresAdt", __LINE__);
  for (int j = i; j < count; ++j) stores[j] = f;
}

// The lookup is repeated on each call while the identifier is null. The reference points into the
// stores array and is dead once that array is replaced.
TV_Fid& LargeStoresAdt::fid(int i) {
  w_assert_at(i >= 0 && i < count, "LargeStoresAdt", __LINE__);
  // The access object sets store i and the later ones through set; what it
  // returns is not looked at: a store it cannot resolve stays null.
  if (stores[i].isEmpty() && _access != nullptr) _access->storeNameToFid(this, i);
  return stores[i];
}

const char* LargeStoresAdt::name(int i) const {
  w_assert_at(i >= 0 && i < count, "LargeStoresAdt", __LINE__);
  return names[i].text;
}

// "$OperatorStore" passes here but not in isTempStore, which turns down both reserved names.
int LargeStoresAdt::isValid(int i) const {
  return i >= 0 && i < count && std::strcmp(names[i].text, NullStoreName) != 0;
}

int LargeStoresAdt::isTempStore(int i) const {
  return i >= 0 && i < count && !isReserved(names[i].text) ? 1 : 0;
}

void LargeStoresAdt::setOwnerCachePolicy(unsigned int numChunks) {
  cp[0]._numChunks = numChunks;
  // The owner's flag is held at false here, and the text form writes a flag for the result only.
  cp[0]._cacheAll = false;
  cp[0]._initialized = true;
}

void LargeStoresAdt::setResultCachePolicy(unsigned int numChunks, bool cacheAll) {
  cp[1]._numChunks = numChunks;
  cp[1]._cacheAll = cacheAll;
  cp[1]._initialized = true;
}

AdtInfo::AttrType LargeStoresAdt::myType() const {
  return AdtInfo::AttrType(AdtInfo::_LargeStoresAdt);
}

uint32_t LargeStoresAdt::instanceSize() const { return static_cast<uint32_t>(dbSize()); }

int LargeStoresAdt::memToDb() {
  allocate(static_cast<uint32_t>(dbSize()));
  int len = 0;
  return memToDb(_data, len);
}

// len is an output and is not read as a capacity: buf must have room for 92 * count + 28 bytes,
// which is 212 for two stores.
int LargeStoresAdt::memToDb(char* buf, int& len) {
  len = dbSize();
  char* p = buf;
  w_be::store32(p, static_cast<uint32_t>(count));
  p += 4;
  for (int i = 0; i < count; ++i, p += kStoreBytes) {
    std::memcpy(p, names[i].text, kNameSize);
    // Writes the identifier as held. Going through fid instead would ask the access object in the
    // middle of a conversion.
    stores[i].toBytes(p + kNameSize);
  }
  cp[0].toBytes(p);
  cp[1].toBytes(p + CachePolicy::kStoredLen);
  return 0;
}

int LargeStoresAdt::readStored(const char* bytes, int len, bool swapped) {
  // Everything is checked before anything changes: the count against the
  // bytes given (before any allocation), each name's terminator, the flag
  // words of the policies.
  if (bytes == nullptr || len < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  uint32_t raw = w_be::load32(bytes);
  // load32 reads big-endian, so a little-endian sender's count of 2, bytes 02 00 00 00, arrives as
  // 0x02000000 and becomes 2 here.
  if (swapped) raw = __builtin_bswap32(raw);
  const int32_t c = static_cast<int32_t>(raw);
  // The range test comes first so that the multiplication cannot overflow: the largest count,
  // 23342213, gives 2147483624, just within an int. The length must then match exactly.
  if (c < 0 || c > kMaxStores || len != kStoreBytes * c + kFixedBytes)
    return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const char* first = bytes + 4;
  for (int i = 0; i < c; ++i)
    if (std::memchr(first + kStoreBytes * i, '\0', kNameSize) == nullptr)
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const char* policies = first + kStoreBytes * c;
  // Parsed into locals, so a bad second policy does not leave the first one already replaced.
  CachePolicy p[2];
  for (int k = 0; k < 2; ++k) {
    const char* at = policies + CachePolicy::kStoredLen * k;
    if (!(swapped ? p[k].fromSwappedBytes(at) : p[k].fromBytes(at)))
      return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  }

  allocStores(c);
  for (int i = 0; i < c; ++i) {
    const char* at = first + kStoreBytes * i;
    // Copies up to the NUL and writes its own zeros, so bytes a sender left after the terminator
    // are not taken over.
    putName(names[i].text, at);
    if (swapped)
      stores[i].fromSwappedBytes(at + kNameSize);
    else
      stores[i].fromBytes(at + kNameSize);
  }
  cp[0] = p[0];
  cp[1] = p[1];
  return 0;
}

// The share argument is ignored: names, identifiers and policies go into the value's own members.
int LargeStoresAdt::dbToMem(const char* bytes, int& len, bool) {
  return readStored(bytes, len, false);
}

int LargeStoresAdt::deLinearize(uint16_t swapByteOrder, const char* bytes, int& len, bool share) {
  if (swapByteOrder != 0) return readStored(bytes, len, true);
  if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
  return 0;
}

// Looks at the count alone; len is checked only for those four bytes, not against the size
// returned.
int LargeStoresAdt::estSize(const char* bytes, int len, int& size) {
  if (bytes == nullptr || len < 4) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  const int32_t c = static_cast<int32_t>(w_be::load32(bytes));
  if (c < 0 || c > kMaxStores) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
  size = kStoreBytes * c + kFixedBytes;
  return 0;
}

int LargeStoresAdt::estDbSize(int& size) {
  size = dbSize();
  return 0;
}

int LargeStoresAdt::adtMemToAscii(AsciiWriter& w, const char*) {
  AsciiConversion conversion(w, "LargeStoresAdt");
  const auto steps = [&]() -> int {
    int rc;
    if ((rc = w.write_open_list_delimiter()) || (rc = w.write_integer(count)) ||
        (rc = w.write_dissimilar_elem_separator()))
      return rc;
    // With no stores the inner list is left out altogether, giving "0;<0,0>;false" under
    // tarv_string; adtAsciiToMem skips it on the same condition.
    if (count > 0) {
      if ((rc = w.write_embedded_open_list_delimiter())) return rc;
      for (int i = 0; i < count; ++i) {
        char fidText[TV_Fid::kTextSize];
        stores[i].formatText(fidText);
        if ((rc = w.write_delimited_chunk(names[i].text, w.embedded_string_delimiter())) ||
            (rc = w.write_dissimilar_elem_separator()) ||
            (rc = w.write_delimited_chunk(fidText, w.embedded_string_delimiter())) ||
            (rc = w.write_dissimilar_elem_separator()))
          return rc;
      }
      if ((rc = w.write_embedded_close_list_delimiter()) ||
          (rc = w.write_dissimilar_elem_separator()))
        return rc;
    }
    if ((rc = w.write_embedded_open_list_delimiter()) ||
        (rc = w.write_uinteger(cp[0]._numChunks)) || (rc = w.write_list_separator()) ||
        (rc = w.write_uinteger(cp[1]._numChunks)) ||
        (rc = w.write_embedded_close_list_delimiter()) ||
        (rc = w.write_dissimilar_elem_separator()) || (rc = w.write_boolean(cp[1]._cacheAll)) ||
        (rc = w.write_close_list_delimiter()))
      return rc;
    return 0;
  };
  if (int rc = steps()) return ADT_TRACE(rc);
  return 0;
}

int LargeStoresAdt::readStores(AsciiReader& r, int n) {
  // At most 16 stores are made now. When n equals count the arrays are reused, already cleared by
  // the reset in adtAsciiToMem.
  if (n != count) allocStores(std::min(n, kTextStoresAhead));
  int rc;
  if ((rc = r.read_embedded_open_list_delimiter())) return rc;
  for (int i = 0; i < n; ++i) {
    // For n = 50 the count goes 16, 32, 50. It starts at 1 or more, so doubling always makes
    // progress, and the cap at n makes it end exactly at n.
    if (i == count) growStores(std::min(n, 2 * count));
    char* field = names[i].text;
    // Removes the "$NULL" placed there earlier, whose tail could otherwise remain behind a shorter
    // name.
    std::memset(field, 0, kNameSize);
    if ((rc = r.read_delimited_chunk(field, kNameSize, r.embedded_string_delimiter(), true))) {
      // A name cut short would name another store.
      putName(field, NullStoreName);
      return rc;
    }
    char fidText[51];
    if ((rc = r.read_dissimilar_elem_separator()) ||
        (rc = r.read_delimited_chunk(fidText, sizeof fidText, r.embedded_string_delimiter(), true)))
      return rc;
    if (!parseIdText(fidText, std::strlen(fidText), stores[i])) {
      r.set_error(adtINPUT_DATA_CORRUPT) << "Bad file identifier \"" << fidText << '"';
      return adtINPUT_DATA_CORRUPT;
    }
    // The writer puts a separator after every store, the last one included, so it is required on
    // each pass.
    if ((rc = r.read_dissimilar_elem_separator())) return rc;
  }
  if ((rc = r.read_embedded_close_list_delimiter()) || (rc = r.read_dissimilar_elem_separator()))
    return rc;
  return 0;
}

int LargeStoresAdt::adtAsciiToMem(AsciiReader& r) {
  // Clears the old contents before the first read, so a failed read does not bring them back;
  // stores read before the failure stay in the value.
  reset();
  AsciiConversion conversion(r, "LargeStoresAdt");
  const auto steps = [&]() -> int {
    int rc;
    int n = 0;
    if ((rc = r.read_open_list_delimiter()) || (rc = r.read_integer(n, AsciiStream::none, false)) ||
        (rc = r.read_dissimilar_elem_separator()))
      return rc;
    if (n > kMaxStores) {
      r.set_error(adtINPUT_DATA_CORRUPT) << "Too many stores: " << n;
      return adtINPUT_DATA_CORRUPT;
    }
    if (n > 0) {
      if ((rc = readStores(r, n))) return rc;
    } else if (n != count) {
      // allocStores turns a negative count into 0, so this branch ends with no stores.
      allocStores(n);
    }
    unsigned int owner = 0, result = 0;
    bool cacheAll = false;
    if ((rc = r.read_embedded_open_list_delimiter()) ||
        (rc = r.read_uinteger(owner, AsciiStream::none, false)) || (rc = r.read_list_separator()) ||
        (rc = r.read_uinteger(result, AsciiStream::none, false)) ||
        (rc = r.read_embedded_close_list_delimiter()) ||
        (rc = r.read_dissimilar_elem_separator()) || (rc = r.read_boolean(cacheAll)) ||
        (rc = r.read_close_list_delimiter()))
      return rc;
    // The policies are set only after the closing delimiter has been read; a failure before that
    // leaves them cleared.
    setOwnerCachePolicy(owner);
    setResultCachePolicy(result, cacheAll);
    return 0;
  };
  if (int rc = steps()) return ADT_TRACE(rc);
  return 0;
}

int LargeStoresAdt::print(const char* label) {
  std::cout << (label != nullptr ? label : "") << " : " << std::endl;
  for (int i = 0; i < count; ++i)
    std::cout << "    " << names[i].text << ' ' << stores[i] << std::endl;
  std::cout << " [" << cp[0]._numChunks << ", " << cp[1]._numChunks << "] "
            << (cp[1]._cacheAll ? "TRUE" : "FALSE") << std::endl;
  return 0;
}

int LargeStoresAdt::memToPGStr(char* buf, int32_t len, bool) {
  // The text is made whole first, so any list fits a buffer large enough.
  std::ostringstream text;
  {
    // The inner block destroys the writer before the text is taken from the stream.
    AsciiWriter w;
    w.attach(text, &AsciiStream::tarv_string);
    if (int rc = memToAscii(w)) return ADT_TRACE(rc);
  }
  const std::string s = text.str();
  // Testing len first matters, as a negative value cast to size_t would look huge. One byte is
  // kept for the NUL: the 13 characters of "0;<0,0>;false" need a len of 14.
  if (len <= 0 || s.size() > static_cast<size_t>(len) - 1)
    return ADT_SAVE_ERROR(adtPGSTR_BUF_OVERFLOW);
  std::memcpy(buf, s.c_str(), s.size() + 1);
  return 0;
}

int LargeStoresAdt::memToTVStr(char* buf, int32_t len, coord_cl*, bool flag) {
  if (int rc = memToPGStr(buf, len, flag)) return ADT_TRACE(rc);
  return 0;
}

bool LargeStoresAdt::equal(const baseAdt& o) const {
  const auto* other = dynamic_cast<const LargeStoresAdt*>(&o);
  if (other == nullptr || other->count != count) return false;
  for (int i = 0; i < count; ++i)
    if (!(stores[i] == other->stores[i])) return false;
  return true;
}
