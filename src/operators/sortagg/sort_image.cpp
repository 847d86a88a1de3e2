// Sort key images: the plan of a sort's imaged attributes and the images of
// stored tuples and of MultiKey values.
#include "sortagg/sort_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base_adt.h"
#include "date_adt.h"
#include "multi_key.h"
#include "string_adt.h"
#include "w_endian.h"

namespace {

// An image's bytes with room behind them for the last part's whole copy
// (ImagePlan::put and putText copy all of their part's buffer).
constexpr size_t kImageRoom = 2 * SortImage::kBytes;

// The stored width a type is imaged at, 0 for a type that is not.
uint32_t imagedWidth(const AttrRec& a) {
  switch (a.type.baseType()) {
    case AdtInfo::_Int1Adt:
      return 1;
    case AdtInfo::_Int2Adt:
      return 2;
    case AdtInfo::_Int4Adt:
    case AdtInfo::_DateAdt:
      return 4;
    case AdtInfo::_Int8Adt:
    case AdtInfo::_RealAdt:
      return 8;
    case AdtInfo::_DecAdt:
      // The coefficient's width follows the precision.
      return a.length == 4 || a.length == 8 || a.length == 12 || a.length == 16
                 ? static_cast<uint32_t>(a.length)
                 : 0;
    default:
      return 0;
  }
}

}  // namespace

ImagePlan::ImagePlan(int n, const AttrRec* attrs, const bool* ascending) : _n(n < 0 ? 0 : n) {
  uint32_t used = 0;
  for (int i = 0; i < _n && used < SortImage::kBytes; ++i) {
    const AttrRec& a = attrs[i];
    if (a.type.baseType() == AdtInfo::_StringAdt && a.length == -1 && a.offset >= 0) {
      // A text's first bytes fill the image, which never holds it whole.
      Part p;
      p.kind = Kind::kText;
      p.width = 0;
      p.bytes = SortImage::kBytes - used;
      p.descending = !ascending[i];
      p.at = AttrPredExpr(a.offset, -1, static_cast<uint32_t>(a.attrId), true, true, a.isNotNull);
      _parts.push_back(p);
      break;
    }
    const uint32_t width = imagedWidth(a);
    if (width == 0 || a.length != static_cast<int32_t>(width) || a.offset < 0) break;
    Part p;
    const AdtInfo::_AttrType t = a.type.baseType();
    p.kind = t == AdtInfo::_RealAdt   ? Kind::kReal
             : t == AdtInfo::_DateAdt ? Kind::kDate
                                      : Kind::kSigned;
    p.width = width;
    p.bytes = std::min<uint32_t>(1 + width, SortImage::kBytes - used);
    p.descending = !ascending[i];
    p.at =
        AttrPredExpr(a.offset, a.length, static_cast<uint32_t>(a.attrId), false, true, a.isNotNull);
    _parts.push_back(p);
    used += p.bytes;
    if (p.bytes < 1 + width) break;
    ++_covered;
  }
  _words = !_parts.empty();
  for (const Part& p : _parts)
    if (p.kind == Kind::kText || p.width > 8) _words = false;
}

inline bool ImagePlan::ordered(const Part& p, const unsigned char* stored, uint64_t& x) {
  switch (p.width) {
    case 1:
      x = stored[0];
      break;
    case 2:
      x = w_be::load16(stored);
      break;
    case 4:
      x = w_be::load32(stored);
      break;
    default:
      x = w_be::load64(stored);
      break;
  }
  switch (p.kind) {
    case Kind::kDate: {
      const int32_t day = static_cast<int32_t>(static_cast<uint32_t>(x));
      if (day < 0 || day > DateAdt::kLastDay) return false;
      x ^= uint64_t{1} << 31;
      break;
    }
    case Kind::kSigned:
      x ^= uint64_t{1} << (8 * p.width - 1);
      break;
    case Kind::kReal: {
      double d;
      std::memcpy(&d, &x, sizeof d);
      if (std::isnan(d)) {
        x = ~uint64_t{0};
      } else {
        if (d == 0.0) x = 0;
        x = x >> 63 ? ~x : x | uint64_t{1} << 63;
      }
      break;
    }
    case Kind::kText:
      return false;
  }
  return true;
}

bool ImagePlan::put(const Part& p, const unsigned char* stored, unsigned char* to) {
  if (p.width <= 8) {
    // A value of one word: its ordered bytes made as a number and stored
    // whole (a cut part's bytes past the image are never read).
    unsigned char flag = 0;
    uint64_t x = 0;
    if (stored != nullptr) {
      flag = 1;
      if (!ordered(p, stored, x)) return false;
    }
    if (p.descending) {
      flag = static_cast<unsigned char>(~flag);
      x = ~x;
    }
    to[0] = flag;
    switch (p.width) {
      case 1:
        to[1] = static_cast<unsigned char>(x);
        break;
      case 2:
        w_be::store16(to + 1, static_cast<uint16_t>(x));
        break;
      case 4:
        w_be::store32(to + 1, static_cast<uint32_t>(x));
        break;
      default:
        w_be::store64(to + 1, x);
        break;
    }
    return true;
  }
  unsigned char b[1 + 16] = {};
  if (stored != nullptr) {
    b[0] = 1;
    std::memcpy(b + 1, stored, p.width);
    switch (p.kind) {
      case Kind::kDate: {
        const int32_t day = static_cast<int32_t>(w_be::load32(stored));
        if (day < 0 || day > DateAdt::kLastDay) return false;
        b[1] ^= 0x80;
        break;
      }
      case Kind::kSigned:
        b[1] ^= 0x80;
        break;
      case Kind::kReal: {
        uint64_t raw = w_be::load64(stored);
        double d;
        std::memcpy(&d, &raw, sizeof d);
        uint64_t ordered;
        if (std::isnan(d)) {
          ordered = ~uint64_t{0};
        } else {
          if (d == 0.0) raw = 0;
          ordered = raw >> 63 ? ~raw : raw | uint64_t{1} << 63;
        }
        w_be::store64(b + 1, ordered);
        break;
      }
      case Kind::kText:
        // Texts are imaged by putText alone.
        return false;
    }
  }
  if (p.descending)
    for (uint32_t i = 0; i < p.bytes; ++i) b[i] = static_cast<unsigned char>(~b[i]);
  // All of b, a copy of fixed size: what lies past the part's bytes is
  // zeros the next part overwrites, or past the image.
  std::memcpy(to, b, sizeof b);
  return true;
}

namespace {

// n bytes (at most 23) from from to to, in at most two loads and stores of
// one width each (overlapping where n is not that width's multiple): a
// short text's copy without a call, reading none of the bytes past it.
inline void copyShort(unsigned char* to, const char* from, uint32_t n) {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(from[i]);
  }
}

}  // namespace

void ImagePlan::putText(const Part& p, const char* text, uint32_t n, unsigned char* to) {
  static_assert(SortImage::kBytes <= 24, "copyShort copies at most 23 bytes");
  unsigned char b[SortImage::kBytes];
  if (text != nullptr) {
    // Blanks continue the text to the end of the buffer (past the part's
    // bytes lies past the image: a text ends it).
    std::memset(b, ' ', sizeof b);
    b[0] = 1;
    copyShort(b + 1, text, std::min(n, p.bytes - 1));
    for (uint32_t i = 1; i < SortImage::kBytes; ++i) b[i] ^= 0x80;
  } else {
    std::memset(b, 0, sizeof b);
  }
  if (p.descending)
    for (uint32_t i = 0; i < SortImage::kBytes; ++i) b[i] = static_cast<unsigned char>(~b[i]);
  std::memcpy(to, b, sizeof b);
}

namespace {

// The image's three words as one 192-bit number, built from its first byte
// on: push appends bytes at the low end, shifting what is there up, so the
// words stay in registers (an image assembled in memory a part at a time
// and then read a word at a time waits on every store).
struct WordAccumulator {
  uint64_t hi = 0, mid = 0, lo = 0;
  // Appends the n (1 to 8) low bytes of v.
  void push(uint32_t n, uint64_t v) {
    if (n >= 8) {
      hi = mid;
      mid = lo;
      lo = v;
      return;
    }
    const uint32_t s = 8 * n;
    v &= (uint64_t{1} << s) - 1;
    hi = (hi << s) | (mid >> (64 - s));
    mid = (mid << s) | (lo >> (64 - s));
    lo = (lo << s) | v;
  }
};

}  // namespace

bool ImagePlan::wordsOf(const Tuple& t, SortImage& out) const {
  static_assert(SortImage::kWords == 3, "the accumulator holds three words");
  WordAccumulator acc;
  uint32_t count = 0, first = 0;
  if (!t.header(count, first)) return false;
  uint32_t to = 0;
  for (const Part& p : _parts) {
    const unsigned char* at = nullptr;
    int len = 0;
    uint64_t flag = 0, x = 0;
    switch (t.locateIn(count, first, p.at, at, len)) {
      case Tuple::Stored::null:
        break;
      case Tuple::Stored::found:
        if (len != static_cast<int>(p.width) || !ordered(p, at, x)) return false;
        flag = 1;
        break;
      case Tuple::Stored::other:
        return false;
    }
    if (p.descending) {
      flag = ~flag;
      x = ~x;
    }
    acc.push(1, flag);
    // A part the image's end cuts keeps the value's leading bytes.
    const uint32_t kept = p.bytes - 1;
    if (kept > 0) acc.push(kept, x >> (8 * (p.width - kept)));
    to += p.bytes;
  }
  // Zeros after the last part, to the image's end.
  for (; to + 8 <= static_cast<uint32_t>(SortImage::kBytes); to += 8) acc.push(8, 0);
  if (to < static_cast<uint32_t>(SortImage::kBytes))
    acc.push(static_cast<uint32_t>(SortImage::kBytes) - to, 0);
  out.w[0] = acc.hi;
  out.w[1] = acc.mid;
  out.w[2] = acc.lo;
  return true;
}

bool ImagePlan::image(const Tuple& t, bool given, const char* text, uint32_t n,
                      SortImage& out) const {
  if (_words && !given) return wordsOf(t, out);
  unsigned char bytes[kImageRoom] = {};
  unsigned char* to = bytes;
  uint32_t count = 0, first = 0;
  // A given text is the last part: only the parts before it are located.
  const size_t located = given && !_parts.empty() ? _parts.size() - 1 : _parts.size();
  if (located > 0 && !t.header(count, first)) return false;
  for (const Part& p : _parts) {
    if (given && &p == &_parts.back()) {
      putText(p, text, n, to);
      break;
    }
    const unsigned char* at = nullptr;
    int len = 0;
    switch (t.locateIn(count, first, p.at, at, len)) {
      case Tuple::Stored::null:
        at = nullptr;
        break;
      case Tuple::Stored::found:
        if (p.kind != Kind::kText && len != static_cast<int>(p.width)) return false;
        break;
      case Tuple::Stored::other:
        return false;
    }
    if (p.kind == Kind::kText) {
      // Only the bytes the image takes are read: the text ends at a zero
      // byte among them, or lies on beyond them within the record.
      uint32_t n = 0;
      if (at != nullptr) {
        const uint32_t most = std::min<uint32_t>(static_cast<uint32_t>(len), p.bytes - 1);
        const void* nul = std::memchr(at, 0, most);
        if (nul == nullptr && most == static_cast<uint32_t>(len)) return false;
        n = nul != nullptr ? static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - at)
                           : most;
      }
      putText(p, reinterpret_cast<const char*>(at), n, to);
      to += p.bytes;
      continue;
    }
    if (!put(p, at, to)) return false;
    to += p.bytes;
  }
  for (int i = 0; i < SortImage::kWords; ++i) out.w[i] = w_be::load64(bytes + 8 * i);
  return true;
}

int ImagePlan::textOf(const Tuple& t, const char*& text, uint32_t& n) const {
  uint32_t count = 0, first = 0;
  if (!t.header(count, first)) return -1;
  const unsigned char* at = nullptr;
  int len = 0;
  switch (t.locateIn(count, first, _parts.back().at, at, len)) {
    case Tuple::Stored::null:
      return 0;
    case Tuple::Stored::other:
      return -1;
    case Tuple::Stored::found:
      break;
  }
  const void* nul = len > 0 ? std::memchr(at, 0, static_cast<size_t>(len)) : nullptr;
  if (nul == nullptr) return -1;
  text = reinterpret_cast<const char*>(at);
  n = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - at);
  return 1;
}

bool ImagePlan::ofKey(const MultiKey& key, SortImage& out) const {
  unsigned char bytes[kImageRoom] = {};
  unsigned char* to = bytes;
  for (size_t i = 0; i < _parts.size(); ++i) {
    const Part& p = _parts[i];
    if (static_cast<int>(i) >= key.count()) return false;
    baseAdt* v = key.keyValues[static_cast<unsigned>(i)];
    if (v == nullptr) return false;
    if (p.kind == Kind::kText) {
      const auto* s = dynamic_cast<const StringAdt*>(v);
      if (s == nullptr) return false;
      if (s->isNull())
        putText(p, nullptr, 0, to);
      else
        putText(p, s->str(), s->GetLength(), to);
      to += p.bytes;
      continue;
    }
    // Only a fixed-width type is imaged from its value: its stored form
    // is made without a failure.
    if (v->myType().baseType() == AdtInfo::_DecAdt) return false;
    char stored[16];
    const unsigned char* at = nullptr;
    if (!v->isNull()) {
      int len = sizeof stored;
      if (v->memToDb(stored, len) != 0 || len != static_cast<int>(p.width)) return false;
      at = reinterpret_cast<const unsigned char*>(stored);
    }
    if (!put(p, at, to)) return false;
    to += p.bytes;
  }
  for (int i = 0; i < SortImage::kWords; ++i) out.w[i] = w_be::load64(bytes + 8 * i);
  return true;
}
