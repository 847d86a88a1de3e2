// The DICOM element walk and the transfer syntax flags (dicom_parse.h).
#include "dicom_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "adt_error.h"

namespace {

// Errors of the parser are recorded under this source name.
constexpr const char* kSource = "dicom3Adt";
constexpr uint32_t kUndefined = 0xFFFFFFFF;

struct Flags {
  int explicitVR;
  int little;
  int bigSyntax;
};

// One GETMEMBER search: what it looks for, where it writes, the bytes (the
// segment in hand, fetched from the source as the walk reaches it). Every
// nested search shares it.
struct Search {
  int group;
  int element;
  int64_t& valueLength;
  char* out;
  int outSize;
  int& itemEnd;
  int& found;
  DicomSource& source;
  int64_t len;
  // The walk's position, given back to the caller at its end.
  int64_t pos;
  const unsigned char* seg = nullptr;
  int64_t segStart = 0;
  int64_t segEnd = 0;
  // The data ended: every level stops, the element not found.
  bool exhausted = false;
  // A failure every level passes on as it stands (nesting too deep, the
  // source could not give its bytes).
  int abort = 0;
  unsigned char scratch[8] = {};
};

// Makes the segment holding byte at the one in hand.
bool fetch(Search& s, int64_t at) {
  int64_t start = 0, size = 0;
  const char* bytes = nullptr;
  if (int rc = s.source.segment(at, start, bytes, size)) {
    s.abort = rc;
    return false;
  }
  if (bytes == nullptr || start > at || size <= 0 || at - start >= size) {
    // A source answers the segment asked for; anything else is its fault.
    s.abort = adtReport(adtFAILURE, kSource, __LINE__, "no segment holds byte ", at);
    return false;
  }
  s.seg = reinterpret_cast<const unsigned char*>(bytes);
  s.segStart = start;
  s.segEnd = start + size;
  return true;
}

// n bytes from position at into dst, across segments.
bool gather(Search& s, int64_t at, int64_t n, unsigned char* dst) {
  for (int64_t got = 0; got < n;) {
    const int64_t from = at + got;
    if ((from < s.segStart || from >= s.segEnd) && !fetch(s, from)) return false;
    const int64_t piece = std::min(n - got, s.segEnd - from);
    std::memcpy(dst + got, s.seg + (from - s.segStart), static_cast<size_t>(piece));
    got += piece;
  }
  return true;
}

// The walk's position is a local of each level (pos below), given to the
// shared search only around nested levels and on return, so that the hot
// path keeps it in a register.
[[gnu::always_inline]] inline bool inData(Search& s, int64_t& pos, int64_t n) {
  if (pos < 0 || pos > s.len || n > s.len - pos) {
    pos = s.len;
    s.exhausted = true;
    return false;
  }
  return true;
}

// n (at most 8) bytes at pos: in the segment itself when they lie in it.
[[gnu::always_inline]] inline bool take(Search& s, int64_t& pos, int64_t n,
                                        const unsigned char*& p) {
  if (!inData(s, pos, n)) return false;
  if (pos >= s.segStart && pos + n <= s.segEnd) {
    p = s.seg + (pos - s.segStart);
    pos += n;
    return true;
  }
  p = s.scratch;
  if (!gather(s, pos, n, s.scratch)) return false;
  pos += n;
  return true;
}

[[gnu::always_inline]] inline uint16_t load16(const unsigned char* p, int little) {
  return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

[[gnu::always_inline]] inline uint32_t load32(const unsigned char* p, int little) {
  return little ? static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                      static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24
                : static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                      static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

[[gnu::always_inline]] inline bool read16(Search& s, int64_t& pos, const Flags& f, uint16_t& v) {
  const unsigned char* p;
  if (!take(s, pos, 2, p)) return false;
  v = load16(p, f.little);
  return true;
}

[[gnu::always_inline]] inline bool read32(Search& s, int64_t& pos, const Flags& f, uint32_t& v) {
  const unsigned char* p;
  if (!take(s, pos, 4, p)) return false;
  v = load32(p, f.little);
  return true;
}

// A tag. The file meta information (group 0002) is always little-endian;
// under a big-endian transfer syntax the first tag of another group ends it,
// and from there on everything is read big-endian.
[[gnu::always_inline]] inline bool readTag(Search& s, int64_t& pos, Flags& f, uint16_t& g,
                                           uint16_t& e) {
  const unsigned char* p;
  if (!take(s, pos, 4, p)) return false;
  if (f.little && f.bigSyntax && load16(p, 1) != 0x0002) f.little = 0;
  g = load16(p, f.little);
  e = load16(p + 2, f.little);
  return true;
}

// Passes over n bytes without reading them.
[[gnu::always_inline]] inline bool skip(Search& s, int64_t& pos, uint32_t n) {
  if (!inData(s, pos, n)) return false;
  pos += n;
  return true;
}

[[gnu::always_inline]] inline bool isLongForm(const unsigned char* vr) {
  return (vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W')) || (vr[0] == 'S' && vr[1] == 'Q');
}

// One element passed over on the fast path: its header lies wholly in the
// segment in hand, and it is none the general step treats apart (an item
// or delimitation tag, the pixel data, the meta group, the element sought,
// a long form of undefined length, a value running past the data; nor the
// end of the meta group under a big-endian syntax). False, with nothing
// read, for every other element.
[[gnu::always_inline]] inline bool plainStep(Search& s, int64_t& pos, const Flags& f) {
  if (f.little && f.bigSyntax) return false;
  if (pos < s.segStart || s.segEnd - pos < 12 || s.len - pos < 12) return false;
  const unsigned char* h = s.seg + (pos - s.segStart);
  const uint16_t g = load16(h, f.little), e = load16(h + 2, f.little);
  if (g == 0xFFFE || g == 0x7FE0 || g == 0x0002 || (g == s.group && e == s.element)) return false;
  uint32_t length;
  int64_t header = 8;
  if (!f.explicitVR) {
    length = load32(h + 4, f.little);
  } else if (isLongForm(h + 4)) {
    length = load32(h + 8, f.little);
    header = 12;
    if (length == kUndefined) return false;
  } else {
    length = load16(h + 6, f.little);
  }
  if (s.len - pos - header < length) return false;
  pos += header + length;
  return true;
}

// Gives a level's position back to the shared search when the level ends.
struct PosSync {
  Search& s;
  int64_t& pos;
  ~PosSync() { s.pos = pos; }
};

int parse(Search& s, Flags f, int depth, bool outermost);

// The items of a sequence of undefined length, up to its delimitation.
// Returns 0 when the sequence ended (or the element was found, or the data
// ran out: s says which), else the error.
int parseSequence(Search& s, Flags& f, int depth) {
  int64_t pos = s.pos;
  PosSync sync{s, pos};
  for (;;) {
    uint16_t g, e;
    if (!readTag(s, pos, f, g, e)) return s.abort;
    if (g == 0xFFFE && e == 0xE000) {
      uint32_t length;
      if (!read32(s, pos, f, length)) return s.abort;
      if (length != kUndefined) {
        // A defined-length item is passed over, not searched.
        if (!skip(s, pos, length)) return s.abort;
        continue;
      }
      if (depth + 1 > dicom::kMaxNesting) {
        s.abort = adtReport(adtDICOM3_BAD_PARSING, kSource, __LINE__, "items nested deeper than ",
                            dicom::kMaxNesting);
        return s.abort;
      }
      // The nested search's own failure is not passed on: the check of the
      // item's end below reports it.
      s.pos = pos;
      parse(s, f, depth + 1, false);
      pos = s.pos;
      if (s.abort != 0) return s.abort;
      if (s.found || s.exhausted) return 0;
      uint32_t end;
      if (!read32(s, pos, f, end)) return s.abort;
      if (s.itemEnd != 1 || end != 0) return adtSaveError(adtDICOM3_BAD_PARSING, kSource, __LINE__);
      // The delimitation is this item's; the enclosing data set goes on.
      s.itemEnd = 0;
      continue;
    }
    uint32_t length;
    if (!read32(s, pos, f, length)) return s.abort;
    if (g == 0xFFFE && e == 0xE0DD && length == 0) return 0;
    std::printf("tag1=%04x tag2=%04x eLength=%08x ", g, e, length);
    return adtSaveError(adtDICOM3_BAD_PARSING, kSource, __LINE__);
  }
}

int parse(Search& s, Flags f, int depth, bool outermost) {
  int64_t pos = s.pos;
  PosSync sync{s, pos};
  s.itemEnd = 0;
  for (int counted = 0;; ++counted) {
    if (counted >= dicom::kMaxElements) return 0;
    if (!(outermost && pos == 0) && plainStep(s, pos, f)) continue;
    const int64_t start = pos;
    uint16_t g, e;
    if (!readTag(s, pos, f, g, e)) return s.abort;
    if (outermost && start == 0) {
      if (g == 0 && e == 0) {
        // A DICOM file: preamble, "DICM", then the meta information.
        f.explicitVR = 1;
        pos = 128;
        const unsigned char* magic;
        if (!take(s, pos, 4, magic)) {
          if (s.abort != 0) return s.abort;
          return adtSaveError(adtDICOM3_WRONG_IMAGE, kSource, __LINE__);
        }
        if (std::memcmp(magic, "DICM", 4) != 0)
          return adtSaveError(adtDICOM3_WRONG_IMAGE, kSource, __LINE__);
        if (!readTag(s, pos, f, g, e)) return s.abort;
      } else {
        f.explicitVR = 0;
      }
    }
    if (g == 0xFFFE && e == 0xE00D) {
      s.itemEnd = 1;
      return 0;
    }
    // Nothing at or after the pixel data is searched.
    if (g == 0x7FE0) return 0;

    bool longForm = false;
    uint32_t length;
    if (g == 0x0002 || f.explicitVR) {
      const unsigned char* vr;
      if (!take(s, pos, 2, vr)) return s.abort;
      longForm = isLongForm(vr);
      if (longForm) {
        if (!skip(s, pos, 2) || !read32(s, pos, f, length)) return s.abort;
      } else {
        uint16_t shortLength;
        if (!read16(s, pos, f, shortLength)) return s.abort;
        length = shortLength;
      }
    } else if (!read32(s, pos, f, length)) {
      return s.abort;
    }

    if (longForm && length == kUndefined) {
      s.pos = pos;
      const int rc = parseSequence(s, f, depth);
      pos = s.pos;
      if (rc != 0) return rc;
      if (s.found || s.exhausted) return 0;
      continue;
    }
    if (length == 0) continue;

    const int64_t at = pos;
    const int64_t present = std::min<int64_t>(length, s.len - at);
    if (g == s.group && e == s.element) {
      s.valueLength = length;
      const int64_t n = std::min<int64_t>(present, s.outSize - 1);
      if (!gather(s, at, n, reinterpret_cast<unsigned char*>(s.out))) return s.abort;
      s.out[n] = '\0';
      s.found = 1;
      pos = at + present;
      return 0;
    }
    if (g == 0x0002 && e == 0x0010) {
      if (length > dicom::kMaxSyntax) return adtSaveError(adtDICOM3_BAD_SYNTAX, kSource, __LINE__);
      unsigned char syntax[dicom::kMaxSyntax];
      if (!gather(s, at, present, syntax)) return s.abort;
      int compressed = 0;
      SetVR(static_cast<int>(present), reinterpret_cast<const char*>(syntax), f.explicitVR,
            f.bigSyntax, compressed);
    }
    if (!skip(s, pos, length)) return s.abort;
  }
}

}  // namespace

namespace {

// Contiguous bytes: one segment.
class BufferSource : public DicomSource {
 public:
  BufferSource(const char* data, int64_t length) : data_(data), length_(length) {}
  int segment(int64_t, int64_t& start, const char*& bytes, int64_t& size) override {
    start = 0;
    bytes = data_;
    size = length_;
    return 0;
  }

 private:
  const char* data_;
  int64_t length_;
};

}  // namespace

int ParseElement(int group, int element, int64_t& valueLength, char* out, int outSize, int& itemEnd,
                 int64_t dataLength, int64_t& pos, DicomSource& source, int& found) {
  itemEnd = 0;
  if (out == nullptr || outSize < 1 || dataLength < 0) return 0;
  Search s{group, element, valueLength, out, outSize, itemEnd, found, source, dataLength, pos};
  const int rc = parse(s, Flags{1, 1, 0}, 0, true);
  pos = s.pos;
  return rc;
}

int ParseElement(int group, int element, int64_t& valueLength, char* out, int outSize, int& itemEnd,
                 int64_t dataLength, int64_t& pos, const char* data, int& found) {
  if (data == nullptr) dataLength = 0;
  BufferSource source(data, dataLength);
  return ParseElement(group, element, valueLength, out, outSize, itemEnd, dataLength, pos, source,
                      found);
}

bool Read32(int littleEndian, int64_t dataLength, int64_t& pos, const char* data, uint32_t& value) {
  if (pos < 0 || pos > dataLength || dataLength - pos < 4) {
    pos = dataLength;
    value = 0;
    return false;
  }
  value = load32(reinterpret_cast<const unsigned char*>(data) + pos, littleEndian);
  pos += 4;
  return true;
}

void SetVR(int length, const char* value, int& explicitVR, int& bigEndian, int& compressed) {
  std::string_view uid(value, length > 0 ? static_cast<size_t>(length) : 0);
  if (!uid.empty() && (uid.back() == '.' || uid.back() == ' ')) uid.remove_suffix(1);
  uid = uid.substr(0, uid.find('\0'));
  explicitVR = 0;
  bigEndian = 0;
  compressed = 0;
  if (uid == "1.2.840.10008.1.2.1") {
    explicitVR = 1;
  } else if (uid == "1.2.840.10008.1.2.2") {
    explicitVR = 1;
    bigEndian = 1;
  } else if (uid == "1.2.840.10008.1.2.4.70" || uid == "1.2.840.10008.1.2.5") {
    explicitVR = 1;
    compressed = 1;
  } else {
    // The JPEG family 1.2.840.10008.1.2.4.50 to .66.
    constexpr std::string_view jpeg = "1.2.840.10008.1.2.4.";
    if (uid.size() == jpeg.size() + 2 && uid.substr(0, jpeg.size()) == jpeg) {
      const char hi = uid[jpeg.size()], lo = uid[jpeg.size() + 1];
      if (hi >= '0' && hi <= '9' && lo >= '0' && lo <= '9') {
        const int n = (hi - '0') * 10 + (lo - '0');
        if (n >= 50 && n <= 66) {
          explicitVR = 1;
          compressed = 1;
        }
      }
    }
  }
}
