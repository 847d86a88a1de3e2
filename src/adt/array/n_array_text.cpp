// NArrayAdt<T>: the array text form of load files, plan literals and client
// text (grammar in n_array_adt.h). The code names no character itself: every
// delimiter comes from the stream's scheme. A data file named in the text is
// opened by its data source, beneath the data root, whatever the text came
// from.
#include <cstring>
#include <new>

#include "array_check.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "data_source.h"
#include "n_array_adt.h"
#include "w_endian.h"

template <typename T>
int NArrayAdt<T>::estAsciiSize(int&) {
  return 0;
}

template <typename T>
int NArrayAdt<T>::adtAsciiToMem(AsciiReader& r) {
  AsciiConversion conversion(r, "NArrayAdt");
  reset();
  int rc;
  if ((rc = r.read_open_list_delimiter())) return ADT_TRACE(rc);
  if ((rc = intAdtAsciiToMem(r, true))) return ADT_TRACE(rc);
  if ((rc = r.read_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::checkTextDims() const {
  if (arrRank < 1 || arrRank > kMaxRank) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  // No shape of 2^32 elements or bytes: its count has no 32-bit form.
  if (elementCount() * sizeof(T) > UINT32_MAX) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  // Sizes all non-zero pass for every type; only a 0 needs the type, whose
  // descriptor (with its parameter texts) is not made for every value read.
  bool anyZero = false;
  for (uint32_t i = 0; i < arrRank; ++i) anyZero = anyZero || arrDimSzs[i] == 0;
  if (!anyZero) return 0;
  const AdtInfo::AttrType t = myType();
  if (t == AdtInfo::_Raster24bAdt || tarvAdtInfo.isRasType(t)) {
    // A raster's leading sizes are all set or all 0 (a raster without data).
    const uint32_t lead = t == AdtInfo::_Raster24bAdt ? 3 : 2;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < lead; ++i) zeros += arrDimSzs[i] == 0;
    if (zeros != 0 && zeros != lead) return ADT_SAVE_ERROR(adtINVALID_DIMS);
    return 0;
  }
  if (arrRank >= 2)
    for (uint32_t i = 0; i < arrRank; ++i)
      if (arrDimSzs[i] == 0) return ADT_SAVE_ERROR(adtINVALID_DIMS);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intAdtAsciiToMem(AsciiReader& r, bool withDims) {
  AsciiConversion conversion(r, "NArray::intAdtAsciiToMem");
  int rc;
  if (withDims) {
    if ((rc = r.read_embedded_open_list_delimiter())) return ADT_TRACE(rc);
    uint32_t dims[kMaxRank] = {};
    uint32_t n = 0;
    for (;;) {
      // A sixth size is never stored: the value has room for five.
      if (n == kMaxRank) return ADT_SAVE_ERROR(adtINVALID_DIMS);
      long long v = 0;
      if ((rc = r.read_bigint(v, AsciiStream::none, false))) return ADT_TRACE(rc);
      if (v < 0) return ADT_SAVE_ERROR(adtINVALID_DIMS);
      if (v > UINT32_MAX) {
        r.set_error(adtBAD_INTEGER) << "Out of range";
        return adtBAD_INTEGER;
      }
      dims[n++] = static_cast<uint32_t>(v);
      if ((rc = r.skip_spaces())) return ADT_TRACE(rc);
      if (r.looking_at(r.embedded_close_list_delimiter())) break;
      if ((rc = r.read_list_separator())) return ADT_TRACE(rc);
    }
    if ((rc = r.read_embedded_close_list_delimiter()) || (rc = r.read_dissimilar_elem_separator()))
      return ADT_TRACE(rc);
    arrRank = n;
    for (uint32_t i = 0; i < kMaxRank; ++i) arrDimSzs[i] = dims[i];
  }
  if ((rc = checkTextDims())) return ADT_TRACE(rc);
  if ((rc = readDataPart(r))) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::readDataPart(AsciiReader& r) {
  int rc;
  if ((rc = r.skip_spaces())) return ADT_TRACE(rc);
  bool named = false;
  if (r.looking_at(r.embedded_open_string_delimiter()) &&
      !r.embedded_open_string_delimiter().is_none()) {
    if ((rc = r.read_delimited_chunk(dataFile, kDataFileSize, r.embedded_string_delimiter(), true)))
      return ADT_TRACE(rc);
    named = true;
  }
  // Local exactly when the element bytes are at most 1064; below 2^32 (the
  // dimension check), so the count is exact.
  const uint64_t bytes = elementCount() * sizeof(T);
  if (bytes <= kMaxLocalBytes) {
    flags = static_cast<uint8_t>((flags & kUnlimited) | kLocal);
    if (localChunk == nullptr) {
      localChunk = new (std::nothrow) NChunk<T>;
      ARRAY_CHECK(localChunk != nullptr);
    }
    if ((rc = localChunk->init(arrRank, allZeros, arrDimSzs))) return ADT_TRACE(rc);
    if (named) {
      if ((rc = localChunk->adtAsciiToMem(dataFile))) return ADT_TRACE(rc);
      return 0;
    }
    // An empty list sets no element: a reused buffer must not show the
    // elements of the value read before.
    localChunk->fill(T());
    if ((rc = localChunk->adtAsciiToMem(r))) return ADT_TRACE(rc);
    return 0;
  }
  flags = static_cast<uint8_t>((flags & kUnlimited) | kExternal);
  if (named) return 0;
  bool empty = false;
  if (r.looking_at(r.embedded_open_list_delimiter()) && (rc = r.read_open_list_delimiter()) == 0 &&
      (rc = r.skip_spaces()) == 0)
    empty = r.looking_at(r.embedded_close_list_delimiter());
  if (!empty) {
    r.set_error(adtINPUT_DATA_CORRUPT) << "External data can not be specified in inline format";
    return adtINPUT_DATA_CORRUPT;
  }
  if ((rc = r.read_close_list_delimiter())) return ADT_TRACE(rc);
  std::strcpy(dataFile, kNoData);
  return 0;
}

template <typename T>
int NArrayAdt<T>::adtMemToAscii(AsciiWriter& w, const char* dataFileName) {
  AsciiConversion conversion(w, "nArrayAdt");
  int rc;
  if ((rc = w.write_open_list_delimiter())) return ADT_TRACE(rc);
  if ((rc = intAdtMemToAscii(w, true, dataFileName))) return ADT_TRACE(rc);
  if ((rc = w.write_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intAdtMemToAscii(AsciiWriter& w, bool withDims, const char* dataFileName) {
  AsciiConversion conversion(w, "NArrayAdt::intAdtMemToAscii");
  // Nothing is written for a value without a shape, nor for chunked data
  // that has no inline form.
  if (arrRank < 1 || arrRank > kMaxRank) return ADT_SAVE_ERROR(adtINVALID_CALL);
  const bool external = isExternal();
  if (!external && !isEmpty()) {
    if (islocal() ? !localChunkFits() : dataFileName == nullptr)
      return ADT_SAVE_ERROR(islocal() ? adtINVALID_CALL : adtNOT_IMPLEMENTED);
  }
  int rc;
  if (withDims) {
    if ((rc = w.write_embedded_open_list_delimiter())) return ADT_TRACE(rc);
    for (uint32_t i = 0; i < arrRank; ++i) {
      if ((rc = w.write_uinteger(arrDimSzs[i]))) return ADT_TRACE(rc);
      if (i + 1 < arrRank && ((rc = w.write_list_separator()) || (rc = w.write_space())))
        return ADT_TRACE(rc);
    }
    if ((rc = w.write_embedded_close_list_delimiter()) ||
        (rc = w.write_dissimilar_elem_separator()))
      return ADT_TRACE(rc);
  }
  if (external) {
    if ((rc = w.write_delimited_chunk(dataFile, w.embedded_string_delimiter())))
      return ADT_TRACE(rc);
    return 0;
  }
  if (isEmpty()) {
    if ((rc = w.write_embedded_open_list_delimiter()) ||
        (rc = w.write_embedded_close_list_delimiter()))
      return ADT_TRACE(rc);
    return 0;
  }
  if (dataFileName != nullptr) {
    if ((rc = w.write_delimited_chunk(dataFileName, w.embedded_string_delimiter())))
      return ADT_TRACE(rc);
    if ((rc = intAdtMemToAscii(dataFileName))) return ADT_TRACE(rc);
    return 0;
  }
  if ((rc = localChunk->adtMemToAscii(w))) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int NArrayAdt<T>::intAdtMemToAscii(const char* dataFileName) {
  if (dataFileName == nullptr) return ADT_SAVE_ERROR(adtFILE_OPEN_FAILURE);
  // An array in external form has no elements here to write.
  if (isExternal()) return ADT_SAVE_ERROR(adtLARGE_UNLOADED);
  if (!islocal()) {
    if (int rc = loadUnloadData(dataFileName, false)) return ADT_TRACE(rc);
    return 0;
  }
  if (!isEmpty() && !localChunkFits()) return ADT_SAVE_ERROR(adtINVALID_CALL);
  const uint32_t n = isEmpty() ? 0 : localChunk->dataLen();
  // At most 1064 bytes: the local limit.
  char bytes[kMaxLocalBytes];
  for (uint32_t i = 0; i < n; ++i) w_be::store(bytes + i * sizeof(T), localChunk->locData()[i]);
  tarv_uniform_data_output_t sink;
  if (int rc = sink.open_tarv_URL(dataFileName)) return ADT_TRACE(rc);
  int rc = n == 0 ? 0 : sink.write(bytes, static_cast<int>(n * sizeof(T)));
  const int closed = sink.close();
  if (rc == 0) rc = closed;
  if (rc != 0) return ADT_TRACE(rc);
  return 0;
}

#define NARRAY_TEXT_MEMBERS(T)                                                  \
  template int NArrayAdt<T>::estAsciiSize(int&);                                \
  template int NArrayAdt<T>::adtAsciiToMem(AsciiReader&);                       \
  template int NArrayAdt<T>::checkTextDims() const;                             \
  template int NArrayAdt<T>::intAdtAsciiToMem(AsciiReader&, bool);              \
  template int NArrayAdt<T>::readDataPart(AsciiReader&);                        \
  template int NArrayAdt<T>::adtMemToAscii(AsciiWriter&, const char*);          \
  template int NArrayAdt<T>::intAdtMemToAscii(AsciiWriter&, bool, const char*); \
  template int NArrayAdt<T>::intAdtMemToAscii(const char*);

NARRAY_TEXT_MEMBERS(char)
NARRAY_TEXT_MEMBERS(int)
NARRAY_TEXT_MEMBERS(unsigned short)
NARRAY_TEXT_MEMBERS(unsigned char)
