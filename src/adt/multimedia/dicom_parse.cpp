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

// One GETMEMBER search: what it looks for, where it writes, the data. Every
// nested search shares it.
struct Search {
  int group;
  int element;
  int64_t& valueLength;
  char* out;
  int outSize;
  int& itemEnd;
  int& found;
  const unsigned char* data;
  int64_t len;
  int64_t& pos;
  // The data ended: every level stops, the element not found.
  bool exhausted = false;
  // A failure every level passes on as it stands (nesting too deep).
  int abort = 0;
};

bool take(Search& s, int64_t n, const unsigned char*& p) {
  if (s.pos < 0 || s.pos > s.len || n > s.len - s.pos) {
    s.pos = s.len;
    s.exhausted = true;
    return false;
  }
  p = s.data + s.pos;
  s.pos += n;
  return true;
}

uint16_t load16(const unsigned char* p, int little) {
  return little ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t load32(const unsigned char* p, int little) {
  return little ? static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                      static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24
                : static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                      static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

bool read16(Search& s, const Flags& f, uint16_t& v) {
  const unsigned char* p;
  if (!take(s, 2, p)) return false;
  v = load16(p, f.little);
  return true;
}

bool read32(Search& s, const Flags& f, uint32_t& v) {
  const unsigned char* p;
  if (!take(s, 4, p)) return false;
  v = load32(p, f.little);
  return true;
}

// A tag. The file meta information (group 0002) is always little-endian;
// under a big-endian transfer syntax the first tag of another group ends it,
// and from there on everything is read big-endian.
bool readTag(Search& s, Flags& f, uint16_t& g, uint16_t& e) {
  const unsigned char* p;
  if (!take(s, 4, p)) return false;
  if (f.little && f.bigSyntax && load16(p, 1) != 0x0002) f.little = 0;
  g = load16(p, f.little);
  e = load16(p + 2, f.little);
  return true;
}

bool skip(Search& s, uint32_t n) {
  const unsigned char* p;
  return take(s, n, p);
}

bool isLongForm(const unsigned char* vr) {
  return (vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W')) || (vr[0] == 'S' && vr[1] == 'Q');
}

int parse(Search& s, Flags f, int depth, bool outermost);

// The items of a sequence of undefined length, up to its delimitation.
// Returns 0 when the sequence ended (or the element was found, or the data
// ran out: s says which), else the error.
int parseSequence(Search& s, Flags& f, int depth) {
  for (;;) {
    uint16_t g, e;
    if (!readTag(s, f, g, e)) return 0;
    if (g == 0xFFFE && e == 0xE000) {
      uint32_t length;
      if (!read32(s, f, length)) return 0;
      if (length != kUndefined) {
        // A defined-length item is passed over, not searched.
        if (!skip(s, length)) return 0;
        continue;
      }
      if (depth + 1 > dicom::kMaxNesting) {
        s.abort = adtReport(adtDICOM3_BAD_PARSING, kSource, __LINE__, "items nested deeper than ",
                            dicom::kMaxNesting);
        return s.abort;
      }
      // The nested search's own failure is not passed on: the check of the
      // item's end below reports it.
      parse(s, f, depth + 1, false);
      if (s.abort != 0) return s.abort;
      if (s.found || s.exhausted) return 0;
      uint32_t end;
      if (!read32(s, f, end)) return 0;
      if (s.itemEnd != 1 || end != 0) return adtSaveError(adtDICOM3_BAD_PARSING, kSource, __LINE__);
      // The delimitation is this item's; the enclosing data set goes on.
      s.itemEnd = 0;
      continue;
    }
    uint32_t length;
    if (!read32(s, f, length)) return 0;
    if (g == 0xFFFE && e == 0xE0DD && length == 0) return 0;
    std::printf("tag1=%04x tag2=%04x eLength=%08x ", g, e, length);
    return adtSaveError(adtDICOM3_BAD_PARSING, kSource, __LINE__);
  }
}

int parse(Search& s, Flags f, int depth, bool outermost) {
  s.itemEnd = 0;
  for (int counted = 0;; ++counted) {
    if (counted >= dicom::kMaxElements) return 0;
    const int64_t start = s.pos;
    uint16_t g, e;
    if (!readTag(s, f, g, e)) return 0;
    if (outermost && start == 0) {
      if (g == 0 && e == 0) {
        // A part-10 file: preamble, "DICM", then the meta information.
        f.explicitVR = 1;
        s.pos = 128;
        const unsigned char* magic;
        if (!take(s, 4, magic) || std::memcmp(magic, "DICM", 4) != 0)
          return adtSaveError(adtDICOM3_WRONG_IMAGE, kSource, __LINE__);
        if (!readTag(s, f, g, e)) return 0;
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
      if (!take(s, 2, vr)) return 0;
      longForm = isLongForm(vr);
      if (longForm) {
        if (!skip(s, 2) || !read32(s, f, length)) return 0;
      } else {
        uint16_t shortLength;
        if (!read16(s, f, shortLength)) return 0;
        length = shortLength;
      }
    } else if (!read32(s, f, length)) {
      return 0;
    }

    if (longForm && length == kUndefined) {
      if (int rc = parseSequence(s, f, depth)) return rc;
      if (s.found || s.exhausted) return 0;
      continue;
    }
    if (length == 0) continue;

    const int64_t at = s.pos;
    const int64_t present = std::min<int64_t>(length, s.len - at);
    if (g == s.group && e == s.element) {
      s.valueLength = length;
      const int64_t n = std::min<int64_t>(present, s.outSize - 1);
      std::memcpy(s.out, s.data + at, static_cast<size_t>(n));
      s.out[n] = '\0';
      s.found = 1;
      s.pos = at + present;
      return 0;
    }
    if (g == 0x0002 && e == 0x0010) {
      if (length > dicom::kMaxSyntax) return adtSaveError(adtDICOM3_BAD_SYNTAX, kSource, __LINE__);
      int compressed = 0;
      SetVR(static_cast<int>(present), reinterpret_cast<const char*>(s.data + at), f.explicitVR,
            f.bigSyntax, compressed);
    }
    if (!skip(s, length)) return 0;
  }
}

}  // namespace

int ParseElement(int group, int element, int64_t& valueLength, char* out, int outSize, int& itemEnd,
                 int64_t dataLength, int64_t& pos, const char* data, int& found) {
  itemEnd = 0;
  if (out == nullptr || outSize < 1 || data == nullptr || dataLength < 0) return 0;
  Search s{group,      element, valueLength, out,
           outSize,    itemEnd, found,       reinterpret_cast<const unsigned char*>(data),
           dataLength, pos};
  return parse(s, Flags{1, 1, 0}, 0, true);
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
