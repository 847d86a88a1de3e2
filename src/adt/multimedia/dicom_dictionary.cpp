// The DICOM element dictionary (LookUpElement) and value printer (PrintBuff)
// of dicom_parse.h.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "dicom_parse.h"

namespace {

// One row of the dictionary. The name is a string literal, so pointers to it stay valid for the
// whole run, and LookUpElement copies it out in any case.
struct Entry {
  uint16_t group;
  uint16_t element;
  const char* name;
  dicomTypes kind;
};

// One-letter names keep the rows of the table to a single short line each.
constexpr dicomTypes D = kDicomDefault;
constexpr dicomTypes C = kDicomText;

// Sorted by group, then element.
constexpr Entry kEntries[] = {
    {0x0002, 0x0000, "file meta elements group len", D},
    {0x0002, 0x0001, "file meta info version", D},
    {0x0002, 0x0002, "media storage SOP class uid", D},
    {0x0002, 0x0003, "media storage SOP inst uid", D},
    {0x0002, 0x0010, "transfer syntax uid", D},
    {0x0002, 0x0012, "implementation class uid", D},
    {0x0002, 0x0013, "implementation version name", D},
    {0x0002, 0x0016, "source app entity title", D},
    {0x0002, 0x0100, "private info creator uid", D},
    {0x0002, 0x0102, "private info", D},
    {0x0008, 0x0000, "identifying group", D},
    {0x0008, 0x0001, "length to end", D},
    {0x0008, 0x0008, "image type", D},
    {0x0008, 0x0010, "recognition code", D},
    {0x0008, 0x0016, "SOP Class UID", D},
    {0x0008, 0x0018, "SOP Instance UID", D},
    {0x0008, 0x0020, "study date", D},
    {0x0008, 0x0021, "series date", D},
    {0x0008, 0x0022, "acquisition date", D},
    {0x0008, 0x0023, "image date", D},
    {0x0008, 0x0030, "study time", D},
    {0x0008, 0x0031, "series time", D},
    {0x0008, 0x0032, "acquisition time", D},
    {0x0008, 0x0033, "image time", D},
    {0x0008, 0x0040, "data set type", D},
    {0x0008, 0x0041, "data set subtype", D},
    {0x0008, 0x0050, "accession number", D},
    {0x0008, 0x0060, "modality", C},
    {0x0008, 0x0070, "manufacturer", D},
    {0x0008, 0x0080, "institution name", D},
    {0x0008, 0x0090, "referring physician's name", D},
    {0x0008, 0x1010, "station name", D},
    {0x0008, 0x1030, "study description", D},
    {0x0008, 0x103E, "series description", D},
    {0x0008, 0x1040, "institutional dept. name", D},
    {0x0008, 0x1060, "name phys(s) read stdy", D},
    {0x0008, 0x1070, "operator's name", C},
    {0x0008, 0x1090, "manufacturer's model name", D},
    {0x0010, 0x0000, "patient group", D},
    {0x0010, 0x0010, "patient name", C},
    {0x0010, 0x0020, "patient ID", D},
    {0x0010, 0x0030, "patient birthdate", D},
    {0x0010, 0x0040, "patient sex", C},
    {0x0010, 0x1010, "patient age", D},
    {0x0010, 0x1030, "patient weight", D},
    {0x0010, 0x21B0, "additional patient history", D},
    {0x0018, 0x0000, "acquisition group", D},
    {0x0018, 0x0010, "contrast/bolus agent", C},
    {0x0018, 0x0020, "scanning sequence", D},
    {0x0018, 0x0021, "Sequence Variant", D},
    {0x0018, 0x0022, "Scan Options", D},
    {0x0018, 0x0023, "MR Acquisition Type", C},
    {0x0018, 0x0024, "Sequence Name", D},
    {0x0018, 0x0025, "Angio Flag", D},
    {0x0018, 0x0030, "radionuclide", D},
    {0x0018, 0x0050, "slice thickness", D},
    {0x0018, 0x0080, "repetition time", D},
    {0x0018, 0x0081, "echo time", D},
    {0x0018, 0x0082, "inversion time", D},
    {0x0018, 0x0083, "Number of Averages", D},
    {0x0018, 0x0084, "Imaging Frequency", D},
    {0x0018, 0x0085, "Imaged Nucleus", C},
    {0x0018, 0x0086, "Echo Number", D},
    {0x0018, 0x0087, "Magnetic Field Strength", D},
    {0x0018, 0x0088, "Spacing Between Slices", D},
    {0x0018, 0x0091, "Echo Train Length", D},
    {0x0018, 0x0095, "Pixel Bandwidth", D},
    {0x0018, 0x1020, "software version", D},
    {0x0018, 0x1030, "protocol name", D},
    {0x0018, 0x1088, "Heart Rate", D},
    {0x0018, 0x1090, "Cardiac Number of Images", D},
    {0x0018, 0x1094, "Trigger Window", D},
    {0x0018, 0x1100, "Reconstruction Diameter", D},
    {0x0018, 0x1120, "gantry tilt", D},
    {0x0018, 0x1250, "Receiving Coil", D},
    {0x0018, 0x1251, "Transmitting Coil", D},
    {0x0018, 0x1310, "Acquisition Matrix", D},
    {0x0018, 0x1314, "Flip Angle", D},
    {0x0018, 0x1316, "SAR", D},
    {0x0018, 0x5100, "Patient Position", D},
    {0x0020, 0x0000, "relationship group", D},
    {0x0020, 0x000D, "Study Instance UID", D},
    {0x0020, 0x000E, "Series Instance UID", D},
    {0x0020, 0x0010, "study id", D},
    {0x0020, 0x0011, "series number", C},
    {0x0020, 0x0012, "acquisition number", C},
    {0x0020, 0x0013, "image number", C},
    {0x0020, 0x0020, "patient orientation", C},
    {0x0020, 0x0030, "image position", D},
    {0x0020, 0x0032, "Image Position Patient", D},
    {0x0020, 0x0035, "image orientation", D},
    {0x0020, 0x0037, "Image Orientation (Patient)", D},
    {0x0020, 0x0050, "location", D},
    {0x0020, 0x0052, "Frame of Reference UID", D},
    {0x0020, 0x0060, "Laterality", D},
    {0x0020, 0x1002, "images in acquisition", D},
    {0x0020, 0x1040, "position reference", D},
    {0x0020, 0x1041, "slice location", D},
    {0x0020, 0x3401, "modifying device id", D},
    {0x0020, 0x3402, "modified image id", D},
    {0x0020, 0x3403, "modified image date", D},
    {0x0020, 0x3404, "modifying device mfg.", D},
    {0x0020, 0x3405, "modified image time", D},
    {0x0020, 0x3406, "modified image desc.", D},
    {0x0020, 0x5000, "original image id", D},
    {0x0028, 0x0000, "image presentation group", D},
    {0x0028, 0x0002, "samples per pixel", D},
    {0x0028, 0x0004, "photometric interpretation", D},
    {0x0028, 0x0005, "image dimensions (ret)", D},
    {0x0028, 0x0006, "planar configuration", D},
    {0x0028, 0x0008, "number of frames", D},
    {0x0028, 0x0009, "frame increment pointer", D},
    {0x0028, 0x0010, "rows", D},
    {0x0028, 0x0011, "columns", D},
    {0x0028, 0x0030, "pixel spacing", D},
    {0x0028, 0x0031, "zoom factor", D},
    {0x0028, 0x0032, "zoom center", D},
    {0x0028, 0x0034, "pixel aspect ratio", D},
    {0x0028, 0x0040, "image format (ret)", D},
    {0x0028, 0x0050, "manipulated image (ret)", D},
    {0x0028, 0x0051, "corrected image", D},
    {0x0028, 0x0060, "compression code (ret)", D},
    {0x0028, 0x0100, "bits allocated", D},
    {0x0028, 0x0101, "bits stored", D},
    {0x0028, 0x0102, "high bit", D},
    {0x0028, 0x0103, "pixel representation", D},
    {0x0028, 0x0200, "image location (ret)", D},
    {0x0028, 0x1050, "window center", D},
    {0x0028, 0x1051, "window width", D},
    {0x0028, 0x1052, "rescale intercept", D},
    {0x0028, 0x1053, "rescale slope", D},
    {0x0028, 0x1100, "gray lookup table desc (ret)", D},
    {0x0028, 0x1200, "gray lookup table data (ret)", D},
    {0x0028, 0x1201, "red table", D},
    {0x0028, 0x1202, "green table", D},
    {0x0028, 0x1203, "blue table", D},
};
// A row added or removed must be matched by the constant in dicom_parse.h, or the build stops
// here.
static_assert(std::size(kEntries) == dicom::kDictionaryEntries);

// Tells whether the table holds any row of the group. The search compares groups only, so it lands
// on the group's first row or, failing that, on the next higher group: 0x0019 lands on
// (0020,0000), and the answer is false.
bool hasGroupEntry(uint16_t group) {
  const Entry* e = std::lower_bound(std::begin(kEntries), std::end(kEntries), group,
                                    [](const Entry& a, uint16_t g) { return a.group < g; });
  // A group above 0x0028, the last in the table, gives the end, which must be ruled out before the
  // row is read.
  return e != std::end(kEntries) && e->group == group;
}

// Even groups only, 0x6000, 0x6002 and so on up to 0x601E: 0x6001 is odd and 0x6020 lies past the
// range.
bool isOverlayGroup(uint16_t g) { return g >= 0x6000 && g <= 0x601E && (g & 1) == 0; }

void copyName(char* name, int size, const char* text) {
  // This check has to come first: with size 0, size - 1 would become a huge size_t below and the
  // copy would not be bounded.
  if (name == nullptr || size < 1) return;
  // One byte is kept for the closing zero, so the name is cut to size - 1 characters and always
  // terminated.
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(size - 1));
  std::memcpy(name, text, n);
  name[n] = '\0';
}

}  // namespace

// An exact row wins, then the rules for whole groups are tried in turn. Name and kind are set on
// every path, also when the result is false. Only an exact row can give a kind other than
// kDicomDefault.
bool LookUpElement(int group, int element, char* name, int nameSize, dicomTypes& kind) {
  kind = kDicomDefault;
  const char* found = nullptr;
  // The range is checked before the numbers are narrowed to 16 bits. Otherwise group 0x10008 would
  // become 0x0008 and find that group's names.
  if (group >= 0 && group <= 0xFFFF && element >= 0 && element <= 0xFFFF) {
    const uint16_t g = static_cast<uint16_t>(group), e = static_cast<uint16_t>(element);
    const Entry* at =
        std::lower_bound(std::begin(kEntries), std::end(kEntries), Entry{g, e, "", D},
                         [](const Entry& a, const Entry& b) {
                           // This must be the order the table is sorted in, or the binary search
                           // misses rows that are there. The name and kind of the probe are not
                           // compared.
                           return a.group != b.group ? a.group < b.group : a.element < b.element;
                         });
    // lower_bound gives the first row not below the probe, which need not be equal: (0008,0061)
    // stops at (0008,0070), so both numbers are compared again.
    if (at != std::end(kEntries) && at->group == g && at->element == e) {
      found = at->name;
      kind = at->kind;
    } else if (g == 0x4000) {
      found = "text";
    } else if (isOverlayGroup(g) && e != 0x0000 && e != 0x4000) {
      // Elements 0x0000 and 0x4000 of an overlay group skip this branch and reach the last one,
      // where (6000,0000) becomes "group length" and (6002,4000) "comments".
      found = "overlay";
    } else if (g == 0x7FE0) {
      // Other elements of this group stay unrecognized, because the branch is taken and the
      // general rules below are not reached: (7FE0,4000) is not "comments".
      if (e == 0x0000 || e == 0x0010) found = "pixel data";
    } else if (!hasGroupEntry(g)) {
      // These two general names serve only groups without a row of their own. (0032,4000) is
      // "comments", but (0008,4000) is unrecognized because group 0x0008 is in the table.
      if (e == 0x0000) found = "group length";
      if (e == 0x4000) found = "comments";
    }
  }
  copyName(name, nameSize, found != nullptr ? found : "unrecognized");
  return found != nullptr;
}

// Prints on stdout without a line end and returns the length it was given on every path, whether
// or not the value was printed.
int PrintBuff(int length, const char* value, dicomTypes kind, int littleEndian) {
  // 127 bytes is the longest value printed; from 128 on the message takes its place.
  if (length > 127) {
    std::printf("value longer than 128!");
    return length;
  }
  if (length <= 0 || value == nullptr) return length;
  // Unsigned bytes keep %02x at two digits for 0x80 and above, and keep the arguments of isalnum
  // and ispunct in the range those functions accept.
  const auto* b = reinterpret_cast<const unsigned char*>(value);
  if (kind == kDicomDefault) {
    if (length == 1) {
      std::printf("%d", static_cast<signed char>(b[0]));
    } else if (length == 2 || length == 4) {
      // The signed integer of that width, in the given byte order.
      uint32_t u = 0;
      for (int i = 0; i < length; ++i) {
        // Bytes are taken from the most significant down, which is the last one first in little
        // endian. For 01 02 that gives 02 then 01, 0x0201 = 513; in big endian it gives 0x0102 =
        // 258.
        const int at = littleEndian ? length - 1 - i : i;
        u = u << 8 | b[at];
      }
      // A 2-byte value has to pass through int16_t to get its sign: 0xFFFE is 65534 in u and
      // becomes -2.
      const int v = length == 2 ? static_cast<int16_t>(u) : static_cast<int32_t>(u);
      std::printf("%d", v);
    } else {
      for (int i = 0; i < length; ++i) {
        const int c = b[i];
        // Letters, digits, punctuation and blanks are printed as they are and the rest as dots, so
        // 41 20 62 01 7A comes out as "A b.z".
        std::printf("%c", std::isalnum(c) || std::ispunct(c) || c == ' ' ? c : '.');
      }
    }
  } else if (kind == kDicomHex) {
    // Each byte is followed by a blank, the last one too: 0A FF prints as "0a ff ".
    for (int i = 0; i < length; ++i) std::printf("%02x ", b[i]);
  } else if (kind >= 1 && kind <= kDicomText) {
    // The kinds from 1 to kDicomText other than hex print their raw bytes, counted by length, so
    // no closing zero is needed. A kind above kDicomText prints nothing.
    for (int i = 0; i < length; ++i) std::printf("%c", b[i]);
  }
  return length;
}
