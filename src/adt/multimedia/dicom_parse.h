// The DICOM element parser behind GETMEMBER: a stream walk over the encoded
// data elements of one DICOM object (a DICOM file with its 128-byte
// preamble and "DICM", or a bare data set), following the transfer syntax
// the file meta information names and descending into sequences of
// undefined length; and the element dictionary and value printer.
//
// The bytes come from a stored value and so from outside the process: every
// read is bounded by the data length, positions are 64-bit, every copy is
// clamped to the data, and nesting is capped (kMaxNesting), so no input
// crashes the walk or overflows a cooperative thread's stack. Running out of
// data is no error: the element is then not found.
#pragma once

#include <cstdint>

// The kind of an element's value, as the dictionary gives it and the printer
// shows it: 0 a number when 1, 2 or 4 bytes long, 4 hexadecimal bytes, 7
// characters; 1 to 3, 5 and 6 characters too; above 7 nothing.
enum dicomTypes : int {
  kDicomDefault = 0,
  kDicomHex = 4,
  kDicomText = 7,
};

namespace dicom {

// The most bytes of an object GETMEMBER searches.
constexpr int64_t kSearchLimit = 1048576;
// The most elements examined in one data set or item.
constexpr int kMaxElements = 5000;
// The output area of GETMEMBER: at most 255 value bytes and a NUL.
constexpr int kResultSize = 256;
// The longest transfer syntax value taken.
constexpr uint32_t kMaxSyntax = 256;
// Undefined-length items nested deeper than this are refused (error 55).
constexpr int kMaxNesting = 64;
// Room for the longest dictionary name and its NUL.
constexpr int kNameSize = 32;
// The dictionary's exact entries.
constexpr int kDictionaryEntries = 136;

}  // namespace dicom

// The bytes of an object in segments, so that the walk reads a stored
// value's chunks where they lie and never the values it passes over.
class DicomSource {
 public:
  virtual ~DicomSource() = default;
  // The segment holding byte at (0 <= at < the object's length): the
  // position of its first byte, its bytes and their count, valid until the
  // next call. 0 or an error, which ends the walk.
  virtual int segment(int64_t at, int64_t& start, const char*& bytes, int64_t& size) = 0;
};

// Searches the dataLength bytes of data from pos for the element (group,
// element). Found: its value's first min(length, outSize - 1) bytes (fewer
// when the data ends first) into out with a NUL, valueLength its declared
// length, found 1. itemEnd becomes 1 when an item delimitation ends the data
// set read. pos advances over what was read. The outermost search starts
// with explicit VR, little endian; at position 0 it tells a DICOM file
// (tag (0000,0000)) from a bare data set (implicit VR). Returns 0 (found or
// not) or a data-type error: 55 a malformed sequence or item, or nesting
// beyond kMaxNesting; 56 a transfer syntax longer than 256 bytes; 57 a
// DICOM file without "DICM".
int ParseElement(int group, int element, int64_t& valueLength, char* out, int outSize, int& itemEnd,
                 int64_t dataLength, int64_t& pos, const char* data, int& found);
// The same over bytes a source gives in segments; a source's failure is
// returned as it stands.
int ParseElement(int group, int element, int64_t& valueLength, char* out, int outSize, int& itemEnd,
                 int64_t dataLength, int64_t& pos, DicomSource& source, int& found);

// The next four bytes at pos as an unsigned number in the given order; pos
// advances by 4. False, pos at the end and value 0, when fewer remain.
bool Read32(int littleEndian, int64_t dataLength, int64_t& pos, const char* data, uint32_t& value);

// Interprets a transfer syntax UID of length bytes (a last "." or blank
// dropped, the text ending at a NUL): the explicit-VR, big-endian and
// compressed flags it implies; an unknown UID gives implicit VR, little
// endian, uncompressed.
void SetVR(int length, const char* value, int& explicitVR, int& bigEndian, int& compressed);

// The dictionary: the element's name (at most dicom::kNameSize bytes with
// its NUL, cut to nameSize) and kind; true when known. An unknown element
// gives "unrecognized", kind 0 and false.
bool LookUpElement(int group, int element, char* name, int nameSize, dicomTypes& kind);

// Prints a value to standard output by its kind; returns length.
int PrintBuff(int length, const char* value, dicomTypes kind, int littleEndian);
