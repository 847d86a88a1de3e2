// NChunk<T>: the text form of the element list, the element data file and
// the print for people (chunk.h). Only a small array's single chunk is read
// and written as text.
#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <type_traits>

#include "adt_error.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "chunk.h"
#include "data_source.h"
#include "w_endian.h"

namespace {

constexpr const char kInlineData[] = "#INLINEDATA:";

// The most bytes asked of a source in one read (its count is an int).
constexpr uint32_t kReadPiece = 1u << 30;

// An element as people read it: numbers as numbers, characters as they are.
template <typename T>
auto shown(T v) {
  if constexpr (std::is_same_v<T, int>)
    return static_cast<int>(v);
  else if constexpr (std::is_same_v<T, unsigned short>)
    return static_cast<unsigned>(v);
  else
    return static_cast<char>(v);
}

}  // namespace

// Writes one byte as itself or as a backslash and exactly three octal digits. readElement() skips
// spaces around an element, so an unescaped space would be lost; a bare backslash could be read as
// the start of an escape.
int writeByteElement(AsciiWriter& w, char c) {
  if (!w.has_sink()) {
    w.set_error(adtINPUT_DATA_CORRUPT) << "Error writing character";
    return adtINPUT_DATA_CORRUPT;
  }
  // The unsigned copy keeps a sign out of the shifts for bytes above 127. A backslash, 92, splits
  // into 1, 3 and 4 and is written \134.
  const auto u = static_cast<unsigned char>(c);
  if (AsciiReader::is_space(c) || c == '\\' || c == '\0' || c == '>') {
    const char escaped[4] = {'\\', static_cast<char>('0' + (u >> 6)),
                             static_cast<char>('0' + ((u >> 3) & 7)),
                             static_cast<char>('0' + (u & 7))};
    w.put_chars(escaped, 4);
    return 0;
  }
  w.put_char(c);
  return 0;
}

int readByteElement(AsciiReader& r, char& c) {
  const int first = r.get_char();
  if (first < 0) {
    r.set_error(adtINPUT_DATA_CORRUPT) << "Unexpected End-of-file";
    return adtINPUT_DATA_CORRUPT;
  }
  // A backslash before an octal digit begins an escape; before anything
  // else it is the element itself, as it always was (an element is
  // followed by a separator or the list's end).
  int d = first == '\\' ? r.peek_byte() : -1;
  if (d < '0' || d > '7') {
    c = static_cast<char>(first);
    return 0;
  }
  int value = 0;
  // Each digit is peeked at before it is taken, so the byte that ends the escape stays in the
  // stream. \101 goes 1, 8, 65 and yields 'A'.
  for (int digits = 0; digits < 3 && d >= '0' && d <= '7'; ++digits, d = r.peek_byte()) {
    r.get_char();
    value = value * 8 + (d - '0');
  }
  // Three octal digits reach 511, so \400 (256) and above must be refused before the cast cuts
  // them to a byte.
  if (value > 255) {
    r.set_error(adtINPUT_DATA_CORRUPT) << "Escaped byte " << value << " beyond 255";
    return adtINPUT_DATA_CORRUPT;
  }
  c = static_cast<char>(value);
  return 0;
}

// The element type picks the branch at compile time. Unsigned short has no text form: the member
// exists for it, but a call sets an error and fails.
template <typename T>
int NChunk<T>::writeElement(AsciiWriter& w, T v) const {
  if constexpr (std::is_same_v<T, int>) {
    return w.write_integer(v);
  } else if constexpr (std::is_same_v<T, unsigned short>) {
    w.set_error(adtINPUT_DATA_CORRUPT) << "Writing unsigned integers not implemented";
    return adtINPUT_DATA_CORRUPT;
  } else {
    return writeByteElement(w, static_cast<char>(v));
  }
}

template <typename T>
int NChunk<T>::readElement(AsciiReader& r, T& v) const {
  if constexpr (std::is_same_v<T, int>) {
    return r.read_integer(v, AsciiStream::none, false);
  } else if constexpr (std::is_same_v<T, unsigned short>) {
    r.set_error(adtINPUT_DATA_CORRUPT) << "Reading unsigned integers not implemented";
    return adtINPUT_DATA_CORRUPT;
  } else {
    if (int rc = r.skip_spaces()) return rc;
    char c = 0;
    if (int rc = readByteElement(r, c)) return rc;
    v = static_cast<T>(c);
    return r.skip_spaces();
  }
}

// The separator goes between elements only, and a chunk with a zero dimension gives an empty list.
// The steps sit in a lambda so that a failure in any of them is traced in one place.
template <typename T>
int NChunk<T>::adtMemToAscii(AsciiWriter& w, const char*) {
  AsciiConversion conversion(w, "NChunk");
  const auto steps = [&]() -> int {
    int rc;
    if ((rc = w.write_open_list_delimiter())) return rc;
    const uint32_t n = dataLen();
    for (uint32_t i = 0; i < n; ++i) {
      if ((rc = writeElement(w, _data[i]))) return rc;
      if (i + 1 < n && ((rc = w.write_list_separator()) || (rc = w.write_space()))) return rc;
    }
    return w.write_close_list_delimiter();
  };
  if (int rc = steps()) return ADT_TRACE(rc);
  return 0;
}

// The list carries no shape, so the chunk must be shaped and have its buffer beforehand; dataLen()
// sets how many elements are expected. They are stored as they are read, so a failure leaves the
// earlier ones changed.
template <typename T>
int NChunk<T>::adtAsciiToMem(AsciiReader& r) {
  AsciiConversion conversion(r, "NChunk");
  const auto steps = [&]() -> int {
    int rc;
    if ((rc = r.read_open_list_delimiter()) || (rc = r.skip_spaces())) return rc;
    // An empty list leaves the elements as they are.
    if (r.looking_at(r.embedded_close_list_delimiter())) return r.read_close_list_delimiter();
    const uint32_t n = dataLen();
    for (uint32_t i = 0; i < n; ++i) {
      if ((rc = readElement(r, _data[i]))) return rc;
      if (i + 1 < n && (rc = r.read_list_separator())) return rc;
    }
    return r.read_close_list_delimiter();
  };
  if (int rc = steps()) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NChunk<T>::adtAsciiToMem(const char* name) {
  if (name == nullptr) return ADT_REPORT(adtFILE_OPEN_FAILURE, "a data file without a name");
  if (std::strncmp(name, kInlineData, sizeof kInlineData - 1) == 0) {
    std::cout << "WARNING: INLINEDATA still being used !!!" << std::endl;
    return ADT_REPORT(adtNOT_IMPLEMENTED, "inline element data in place of a data file");
  }
  tarv_uniform_data_input_t source;
  if (int rc = source.open_tarv_URL(name)) return ADT_TRACE(rc);
  // Allocated only once the source is open, so a failed open leaves the buffer as it was.
  allocData();
  const uint32_t need = _dbSize();
  char* const dst = reinterpret_cast<char*>(_data);
  uint32_t got = 0;
  int rc = 0;
  while (got < need) {
    const uint32_t ask = std::min(need - got, kReadPiece);
    int count = 0;
    rc = source.read(dst + got, static_cast<int>(ask), count);
    // Counted before rc is looked at, so whole elements that came with an error are still swapped
    // below; of 10 bytes of ints, 2 elements are swapped and 2 bytes stay as they came. A zero
    // count must end the loop, or a short file would keep it running.
    got += static_cast<uint32_t>(count);
    if (rc != 0 || count == 0) break;
  }
  // The whole elements that arrived are the machine's; they stay on failure.
  swapElements(_data, got / static_cast<uint32_t>(sizeof(T)));
  // Closed before the results are judged, so both failure paths release the source. Bytes beyond
  // the chunk's size are not read and are no error.
  source.close();
  if (rc != 0) return ADT_TRACE(rc);
  if (got < need) return ADT_REPORT(adtOUTPUT_ERROR, "Cannot write output");
  return 0;
}

template <typename T>
void NChunk<T>::printHeader(const char* name) const {
  std::ostream& o = std::cout;
  o << "\n\nPRINTING CHUNK: " << name << "\nNumber of Dims:  " << _rank << "\nCorner Point:    ";
  for (uint32_t i = 0; i < _rank; ++i) o << (i ? " , " : "") << _cPt[i];
  o << "\nDimension Sizes: ";
  for (uint32_t i = 0; i < _rank; ++i) o << (i ? " , " : "") << _dimSzs[i];
  o << "\n\nData: \n";
}

template <typename T>
void NChunk<T>::print(const char* name, uint32_t* steps) const {
  uint32_t own[kMaxChunkRank];
  uint32_t* st = steps != nullptr ? steps : own;
  for (uint32_t i = 0; i < _rank; ++i) {
    // A caller's steps array is overwritten with the adjusted values. Each step is cut to its
    // dimension and then raised to at least 1, since a zero step would keep the column loop from
    // advancing.
    st[i] = steps != nullptr ? std::min(steps[i], _dimSzs[i]) : 1;
    if (st[i] == 0) st[i] = 1;
  }
  printHeader(name != nullptr ? name : "NoName");
  // Must come before r - 1 is used, which would wrap round for rank 0.
  if (_rank == 0 || dataLen() == 0) return;
  std::ostream& o = std::cout;
  const uint32_t r = _rank;
  forEachRow(_dimSzs, st, [&](const uint32_t* pos, size_t base) {
    for (uint32_t i = 0; i + 1 < r; ++i) o << std::setw(4) << pos[i];
    o << " || ";
    for (uint32_t k = 0; k < _dimSzs[r - 1]; k += st[r - 1])
      o << std::setw(6) << shown(_data[base + k]);
    o << '\n';
  });
  o.flush();
}

// Prints a two-dimensional slice: rowDim runs down the lines, colDim across them, and indices
// fixes the other dimensions. Its entries at rowDim and colDim are not read.
template <typename T>
void NChunk<T>::print2(const char* name, uint32_t rowDim, uint32_t colDim, uint32_t rowStep,
                       uint32_t colStep, const uint32_t* indices) const {
  printHeader(name != nullptr ? name : "");
  std::ostream& o = std::cout;
  // Undefined slices print nothing beyond the header.
  if (rowDim >= _rank || colDim >= _rank || rowDim == colDim) return;
  rowStep = std::max(std::min(rowStep, _dimSzs[rowDim]), 1u);
  colStep = std::max(std::min(colStep, _dimSzs[colDim]), 1u);
  o << "Printing values for the following indices:  ";
  size_t origin = 0, cRow = 0, cCol = 0, c = 1;
  bool inside = true;
  // Walking from the last dimension makes c the distance in elements between neighbours in
  // dimension i. For dimensions 2, 3, 5 with rows on 0, columns on 2 and indices[1] = 1: cCol = 1,
  // origin = 5, cRow = 15, so row 1, column 4 is element 5 + 15 + 4 = 24.
  for (int i = static_cast<int>(_rank) - 1; i >= 0; --i) {
    if (static_cast<uint32_t>(i) == rowDim) {
      cRow = c;
    } else if (static_cast<uint32_t>(i) == colDim) {
      cCol = c;
    } else {
      origin += indices[i] * c;
      inside = inside && indices[i] < _dimSzs[i];
    }
    c *= _dimSzs[i];
  }
  for (uint32_t i = 0; i < _rank; ++i) {
    if (i == rowDim || i == colDim)
      o << "var  ";
    else
      o << indices[i] << "  ";
  }
  o << "\nData: \n";
  // An index out of range makes origin meaningless, so no element is read; the index line has been
  // printed by then.
  if (!inside) return;
  for (uint32_t rp = 0; rp < _dimSzs[rowDim]; rp += rowStep) {
    for (uint32_t cp = 0; cp < _dimSzs[colDim]; cp += colStep)
      o << std::setw(5) << shown(_data[origin + rp * cRow + cp * cCol]);
    o << '\n';
  }
  o.flush();
}

// The members are defined in this source file, so other files link against these instantiations. A
// new element type needs a line below, a new text member a line in the macro.
#define NCHUNK_TEXT_MEMBERS(T)                                                         \
  template int NChunk<T>::writeElement(AsciiWriter&, T) const;                         \
  template int NChunk<T>::readElement(AsciiReader&, T&) const;                         \
  template int NChunk<T>::adtMemToAscii(AsciiWriter&, const char*);                    \
  template int NChunk<T>::adtAsciiToMem(AsciiReader&);                                 \
  template int NChunk<T>::adtAsciiToMem(const char*);                                  \
  template void NChunk<T>::printHeader(const char*) const;                             \
  template void NChunk<T>::print(const char*, uint32_t*) const;                        \
  template void NChunk<T>::print2(const char*, uint32_t, uint32_t, uint32_t, uint32_t, \
                                  const uint32_t*) const;

NCHUNK_TEXT_MEMBERS(char)
NCHUNK_TEXT_MEMBERS(int)
NCHUNK_TEXT_MEMBERS(unsigned short)
NCHUNK_TEXT_MEMBERS(unsigned char)
