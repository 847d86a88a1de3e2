// OneDArrayAdt<T>: the one-dimensional array value, NArrayAdt<T> held at
// rank 1, with a text form that states the length instead of a dimension
// list, access by one index, and GETVAL, SETVAL, READSUBARRAY and
// WRITESUBARRAY. The character instance (ONEDARRAYCHAR) is the storage of
// the large-object types; the integer instance (ONEDARRAYINT4) carries the
// catalog's integer lists. Storage, stored form, copies, equality and
// hashing are the template's.
//
// Text form (the delimiters of the stream's scheme): the list delimiter's
// opening part, the length, ";", the data part of the array text form, the
// closing part. At the top of a string: 3;<1, 2, 3>; in a load file or
// nested in another value: <3;<1, 2, 3>>; with a data file: 400;"a.dat".
#pragma once

#include <cstdint>

#include "n_array_adt.h"

// The SQL arguments after the array itself, as the registry passes them:
//   GETVAL          index (INT)
//   SETVAL          index (INT), value (INT), stores
//   READSUBARRAY    start, count, stride (INT), stores
//   WRITESUBARRAY   start, count, stride (INT), values (this type), stores
// A range is start, start + stride, ..., start + (count - 1) * stride.
template <typename T>
class OneDArrayAdt : public NArrayAdt<T> {
 public:
  OneDArrayAdt() = default;
  // An array of length n holding values[0 .. n-1], built directly: local up
  // to 1064 bytes, else chunks held in memory alone (no stores: such a value
  // is read and copied element-wise but has no stored form). A length whose
  // chunks would not fit the cache leaves the value empty, the error
  // recorded.
  OneDArrayAdt(unsigned int n, const T* values);
  ~OneDArrayAdt() override = default;

  AdtInfo::AttrType myType() const override;
  baseAdt* dupBaseType() override;
  int adtAsciiToMem(AsciiReader& reader) override;
  int adtMemToAscii(AsciiWriter& writer, const char* dataFileName = nullptr) override;
  // GETVAL and SETVAL here; every other function the template's dispatch.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  uint32_t dim() const { return this->arrDimSzs[0]; }
  // Element i; adtOUT_OF_BOUNDS at or beyond the length (a read never grows).
  int getVal(unsigned int i, T& v);
  // Element i := v; past the length an UNLIMITED array grows (new chunks in
  // stores), a bounded one is adtOUT_OF_BOUNDS. setVal has no stores: two
  // null ones, which the access object resolves.
  int setVal(unsigned int i, T v);
  int intSetVal(unsigned int i, T v, LargeStoresAdt& stores);
  // count elements of the range to or from buf.
  int readSubArray(unsigned int start, unsigned int count, void* buf, unsigned int stride);
  int writeSubArray(unsigned int start, unsigned int count, void* buf, unsigned int stride);

  // The SQL bodies. None changes this array: a result that writes holds a
  // copy whose changed chunks are records of its own, in the call's stores.
  int getVal(baseAdt** args, int16_t n, baseAdt& result);
  int setVal(baseAdt** args, int16_t n, baseAdt& result);
  int tarvReadSubArray(baseAdt** args, int16_t n, baseAdt& result) override;
  int tarvWriteSubArray(baseAdt** args, int16_t n, baseAdt& result) override;

 protected:
  // GETVAL, SETVAL: a negative index is adtBAD_INDEX. READSUBARRAY,
  // WRITESUBARRAY: start >= 0, count and stride >= 1 (adtBAD_HS_ARGS);
  // WRITESUBARRAY's values of count elements (adtBAD_NUM_VALUES). The array
  // AVERAGE aggregate passes; anything else is adtFUNC_NOT_FOUND. An
  // argument not known yet (null) is not checked; one of another type is
  // refused.
  int myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const override;
  int myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n, const MemUseHint& hint,
                  MemUseInfo& info, const ChunkMgr<T>& shape) const override;

 private:
  // The result of SETVAL or WRITESUBARRAY: a copy of this array that, when
  // chunked, borrows this array's chunk records and writes the chunks it
  // changes as new records in stores.
  int copyForWrite(OneDArrayAdt& result, const LargeStoresAdt& stores);
};

using CharOneDArray = OneDArrayAdt<char>;
using Int4OneDArray = OneDArrayAdt<int>;

extern template class OneDArrayAdt<char>;
extern template class OneDArrayAdt<int>;
