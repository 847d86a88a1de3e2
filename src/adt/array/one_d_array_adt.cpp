// OneDArrayAdt<T>: construction from values, the one-dimensional text form,
// element access, the function dispatch and the bodies, checks and memory
// estimates of GETVAL, SETVAL, READSUBARRAY and WRITESUBARRAY
// (one_d_array_adt.h).
#include "one_d_array_adt.h"

#include <new>
#include <typeinfo>

#include "array_check.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "func_id.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "mem_use.h"
#include "scalar_shape.h"
#include "udf_input.h"

// Implements the one-dimensional array value on top of NArrayAdt<T>, handing it addresses of
// single numbers where it expects an index, corner, edge or stride list. Values enter through the
// constructor or the text reader, and both fix the rank-1 shape before any element is stored. SQL
// calls arrive in invoke, which handles GETVAL and SETVAL here and passes the rest to the base
// dispatch. Each SQL body checks its argument types, calls startTarvFunction and only then touches
// elements. The writing bodies first copy this array into the result and change only the copy.
template <typename T>
OneDArrayAdt<T>::OneDArrayAdt(unsigned int n, const T* values) {
  // Widened before multiplying, because a 32-bit product could wrap: 2^30 ints are 2^32 bytes,
  // which would come out as 0 and pass for a local array.
  const uint64_t bytes = uint64_t{n} * sizeof(T);
  int rc = 0;
  if (bytes > NArrayAdt<T>::kMaxLocalBytes) {
    // No access object yet: the chunks stay in the cache, which must hold
    // them all.
    const uint64_t chunks = (uint64_t{n} + ChunkMgr<T>::kTarget - 1) / ChunkMgr<T>::kTarget;
    if (chunks > ChunkCache<T>::kSlots) {
      ADT_REPORT(adtOUT_OF_BOUNDS, "a one-dimensional array of ", n, " elements built from values");
      return;
    }
    // The policy has to be in place before createArray and writeHyperslab fill chunks, since there
    // is no access object through which a chunk pushed out of the cache could be stored.
    CachePolicy all;
    all._numChunks = ChunkCache<T>::kSlots;
    all._cacheAll = true;
    all._initialized = true;
    rc = this->setCachePolicy(all);
  }
  const LargeStoresAdt none(2);
  if (rc == 0) rc = this->createArray(1, &n, none);
  // An empty array skips the write, so values may be null when n is 0.
  if (rc == 0 && n != 0) {
    const uint32_t zero = 0, one = 1;
    // Corner 0, edge n and stride 1 cover the whole array. The cast only satisfies the non-const
    // buffer parameter; values is the source of the copy.
    rc = this->writeHyperslab(&zero, &n, const_cast<T*>(values), &one);
  }
  if (rc != 0) {
    // Nothing half-built: an empty array, the error recorded.
    this->deep_reset();
    ADT_TRACE(rc);
  }
}

// The element size alone picks the type code, which is enough for the two instantiations at the
// end, char and int.
template <typename T>
AdtInfo::AttrType OneDArrayAdt<T>::myType() const {
  return this->typeWithParams(sizeof(T) == 1 ? AdtInfo::_CharOneDArray : AdtInfo::_Int4OneDArray);
}

// Returns a fresh, empty value of the same class, not a copy of the elements, and the caller owns
// it. The nothrow form turns a failed allocation into the null that ARRAY_CHECK tests.
template <typename T>
baseAdt* OneDArrayAdt<T>::dupBaseType() {
  baseAdt* v = new (std::nothrow) OneDArrayAdt<T>;
  ARRAY_CHECK(v != nullptr);
  return v;
}

template <typename T>
int OneDArrayAdt<T>::adtAsciiToMem(AsciiReader& r) {
  // Lives until the method returns, so an early error return also ends the conversion and restores
  // the reader's scheme.
  AsciiConversion conversion(r, "OneDArrayAdt");
  this->reset();
  int rc;
  if ((rc = r.read_open_list_delimiter())) return ADT_TRACE(rc);
  // The data part carries no shape of its own, so rank and length must be set before
  // intAdtAsciiToMem runs. For "3;<1, 2, 3>" the shape becomes rank 1 with length 3, and the list
  // is then read against it; "2;<1, 2, 3>" fails in the list.
  this->arrRank = 1;
  for (uint32_t i = 1; i < NArrayAdt<T>::kMaxRank; ++i) this->arrDimSzs[i] = 0;
  unsigned int length = 0;
  // The separator is read together with the length, so text such as "3<1, 2, 3>" is refused before
  // any element is read.
  if ((rc = r.read_uinteger(length, r.dissimilar_elem_separator(), false))) return ADT_TRACE(rc);
  this->arrDimSzs[0] = length;
  if ((rc = this->intAdtAsciiToMem(r, false))) return ADT_TRACE(rc);
  if ((rc = r.read_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

// Writes the parts in the order adtAsciiToMem reads them, so the output can be read back under the
// same delimiter scheme.
template <typename T>
int OneDArrayAdt<T>::adtMemToAscii(AsciiWriter& w, const char* dataFileName) {
  AsciiConversion conversion(w, "OneDArrayAdt");
  int rc;
  if ((rc = w.write_open_list_delimiter())) return ADT_TRACE(rc);
  if ((rc = w.write_uinteger(dim())) || (rc = w.write_dissimilar_elem_separator()))
    return ADT_TRACE(rc);
  if ((rc = this->intAdtMemToAscii(w, false, dataFileName))) return ADT_TRACE(rc);
  if ((rc = w.write_close_list_delimiter())) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  if (f != AdtInfo::_get_val && f != AdtInfo::_set_val)
    return baseArrayAdt::invoke(in, result, services);
  // The count is bounded here so that the narrowing to int16_t below cannot change it.
  if (result == nullptr || in.numArgs() > INT16_MAX) return ADT_WRONG_ARGUMENTS(f);
  const int16_t n = static_cast<int16_t>(in.numArgs());
  if (f == AdtInfo::_get_val) return getVal(in.argArray(), n, *result);
  return setVal(in.argArray(), n, *result);
}

// The base method is named in full because the getVal overloads of this class hide it. The address
// of i serves as the index list of a rank-1 array.
template <typename T>
int OneDArrayAdt<T>::getVal(unsigned int i, T& v) {
  if (int rc = NArrayAdt<T>::getVal(&i, v)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::intSetVal(unsigned int i, T v, LargeStoresAdt& stores) {
  if (int rc = NArrayAdt<T>::setVal(&i, v, stores)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::setVal(unsigned int i, T v) {
  LargeStoresAdt none(2);
  // The null stores are resolved by the access object, so they need this array's pointer before a
  // write that may grow it into chunks.
  none.setAccessPtr(this->getAccessPtr());
  if (int rc = intSetVal(i, v, none)) return ADT_TRACE(rc);
  return 0;
}

// A rank-1 hyperslab whose corner, edge and stride are the three numbers. From 0, 10, 20, 30, 40,
// 50, 60, start 1, count 2 and stride 3 pick indices 1 and 4, giving 10 and 40.
template <typename T>
int OneDArrayAdt<T>::readSubArray(unsigned int start, unsigned int count, void* buf,
                                  unsigned int stride) {
  if (int rc = this->readHyperslab(&start, &count, buf, &stride)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::writeSubArray(unsigned int start, unsigned int count, void* buf,
                                   unsigned int stride) {
  if (int rc = this->writeHyperslab(&start, &count, buf, &stride)) return ADT_TRACE(rc);
  return 0;
}

namespace {

// Argument i as an INT, or null when it is missing or of another type.
Int4Adt* intArg(baseAdt** args, int16_t n, int i) {
  return i < n && args != nullptr ? asA<Int4Adt>(args[i]) : nullptr;
}

// Start, count and stride, the first three arguments, as the corner, edge
// and stride of a hyperslab (read before their check, used after it); false
// when one is missing or not an INT.
bool rangeOf(baseAdt** args, int16_t n, uint32_t (&range)[3]) {
  for (int i = 0; i < 3; ++i) {
    const Int4Adt* a = intArg(args, n, i);
    if (a == nullptr) return false;
    // A negative INT wraps here, -1 becoming 4294967295, so the range must not be used until
    // startTarvFunction has refused such arguments.
    range[i] = static_cast<uint32_t>(a->getIntVal());
  }
  return true;
}

}  // namespace

template <typename T>
int OneDArrayAdt<T>::getVal(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_get_val;
  Int4Adt* out = asA<Int4Adt>(&result);
  if (out == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // Cleared before the arguments are looked at, so a failed call does not leave an earlier value
  // in the result.
  out->reset();
  const Int4Adt* index = intArg(args, n, 0);
  if (index == nullptr) return ADT_WRONG_ARGUMENTS(f);
  // A negative index is refused here as adtBAD_INDEX; the conversion to unsigned below therefore
  // sees only values from 0 up. The upper bound is left to the element access.
  if (int rc = this->startTarvFunction(f, args, n, result, false)) return ADT_TRACE(rc);
  T v{};
  if (int rc = getVal(static_cast<unsigned int>(index->getIntVal()), v)) return ADT_TRACE(rc);
  out->setIntVal(v);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::copyForWrite(OneDArrayAdt& result, const LargeStoresAdt& stores) {
  if (int rc = this->writableCopyInto(result, stores)) return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::setVal(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_set_val;
  // The exact type match is what makes the static_cast below valid.
  if (typeid(result) != typeid(*this)) return ADT_WRONG_ARGUMENTS(f);
  auto& out = static_cast<OneDArrayAdt&>(result);
  // The result is emptied before the arguments are checked, so a refused call returns an empty
  // array. It must therefore be a different object from this array.
  out.deep_reset();
  const Int4Adt* index = intArg(args, n, 0);
  const Int4Adt* value = intArg(args, n, 1);
  auto* stores = n == 3 ? asA<LargeStoresAdt>(args[2]) : nullptr;
  if (index == nullptr || value == nullptr || stores == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  // The copy comes first and the write goes to out, which keeps this array's elements unchanged.
  if (int rc = copyForWrite(out, *stores)) return ADT_TRACE(rc);
  if (int rc = out.intSetVal(static_cast<unsigned int>(index->getIntVal()),
                             static_cast<T>(value->getIntVal()), *stores))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::tarvReadSubArray(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_read_subarray;
  if (typeid(result) != typeid(*this)) return ADT_WRONG_ARGUMENTS(f);
  auto& out = static_cast<OneDArrayAdt&>(result);
  out.deep_reset();
  uint32_t range[3];
  auto* stores = n == 4 ? asA<LargeStoresAdt>(args[3]) : nullptr;
  if (!rangeOf(args, n, range) || stores == nullptr) return ADT_WRONG_ARGUMENTS(f);
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  // With the write flag false, out is the destination and receives count elements. The last index,
  // start + (count - 1) * stride, must be below the length: 1, 3, 3 on seven elements reaches 7
  // and is out of bounds.
  if (int rc = this->tarvRWHyperslab(&range[0], &range[1], out, false, &range[2], *stores))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::tarvWriteSubArray(baseAdt** args, int16_t n, baseAdt& result) {
  const AdtInfo::FuncId f = AdtInfo::_write_subarray;
  if (typeid(result) != typeid(*this)) return ADT_WRONG_ARGUMENTS(f);
  auto& out = static_cast<OneDArrayAdt&>(result);
  out.deep_reset();
  uint32_t range[3];
  auto* values = n == 5 && args[3] != nullptr && typeid(*args[3]) == typeid(*this)
                     ? static_cast<OneDArrayAdt*>(args[3])
                     : nullptr;
  auto* stores = n == 5 ? asA<LargeStoresAdt>(args[4]) : nullptr;
  // The values may not be the result object itself, because out is emptied and then filled with
  // the copy of this array before the values are read.
  if (!rangeOf(args, n, range) || values == nullptr || stores == nullptr || values == &out)
    return ADT_WRONG_ARGUMENTS(f);
  if (int rc = this->startTarvFunction(f, args, n, result, true)) return ADT_TRACE(rc);
  if (int rc = copyForWrite(out, *stores)) return ADT_TRACE(rc);
  // With the write flag true the roles turn round: values is the source and out, already a copy of
  // this array, is the target.
  if (int rc = out.tarvRWHyperslab(&range[0], &range[1], *values, true, &range[2], *stores))
    return ADT_TRACE(rc);
  return 0;
}

template <typename T>
int OneDArrayAdt<T>::myCheckArgs(AdtInfo::FuncId f, baseAdt** args, int16_t n) const {
  const auto arg = [&](int i) -> const baseAdt* {
    return i < n && args != nullptr ? args[i] : nullptr;
  };
  switch (f) {
    case AdtInfo::_get_val:
    case AdtInfo::_set_val: {
      const baseAdt* a = arg(0);
      if (a == nullptr) return 0;
      // A present argument of another type than INT is a broken plan.
      if (typeid(*a) != typeid(Int4Adt)) return ADT_WRONG_ARGUMENTS(f);
      if (static_cast<const Int4Adt*>(a)->getIntVal() < 0) return ADT_SAVE_ERROR(adtBAD_INDEX);
      return 0;
    }
    case AdtInfo::_read_subarray:
    case AdtInfo::_write_subarray: {
      // Stays -1 while the count is unknown; a known count is at least 1 by the time it is stored.
      int count = -1;
      for (int i = 0; i < 3; ++i) {
        const auto* a = arg(i);
        if (a == nullptr) continue;
        if (typeid(*a) != typeid(Int4Adt)) return ADT_WRONG_ARGUMENTS(f);
        const int v = static_cast<const Int4Adt*>(a)->getIntVal();
        // Start may be 0, but count and stride must be at least 1.
        if (v < (i == 0 ? 0 : 1)) return ADT_SAVE_ERROR(adtBAD_HS_ARGS);
        if (i == 1) count = v;
      }
      if (f == AdtInfo::_write_subarray) {
        const baseAdt* values = arg(3);
        if (values == nullptr || count < 0) return 0;
        if (typeid(*values) != typeid(*this)) return ADT_WRONG_ARGUMENTS(f);
        // Three elements asked for with two values supplied is refused here, before any copy is
        // made.
        if (static_cast<const OneDArrayAdt*>(values)->dim() != static_cast<uint32_t>(count))
          return ADT_SAVE_ERROR(adtBAD_NUM_VALUES);
      }
      return 0;
    }
    case AdtInfo::_avg_agg_array:
      if (int rc = NArrayAdt<T>::myCheckArgs(f, args, n)) return ADT_TRACE(rc);
      return 0;
    default:
      return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  }
}

template <typename T>
int OneDArrayAdt<T>::myGetMemUse(AdtInfo::FuncId f, const baseAdt* const* args, int32_t n,
                                 const MemUseHint& hint, MemUseInfo& info,
                                 const ChunkMgr<T>& shape) const {
  switch (f) {
    case AdtInfo::_set_val:
      // Only the integer array has a SETVAL estimate; the character array reports the function as
      // not found.
      if (myType().baseType() != AdtInfo::_Int4OneDArray) return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
      info._min[0] = info._min[1] = info._max[0] = info._max[1] = 1;
      return 0;
    case AdtInfo::_read_subarray:
    case AdtInfo::_write_subarray: {
      // The template's READHYPERSLAB estimate over one-element lists; the
      // count is the edge. Checked: INT arguments where present.
      const auto value = [&](int i, int dflt) {
        const baseAdt* a = i < n && args != nullptr ? args[i] : nullptr;
        return a != nullptr ? static_cast<const Int4Adt*>(a)->getIntVal() : dflt;
      };
      const int start = value(0, 0), count = value(1, 1), stride = value(2, 1);
      Int4OneDArray wStart(1, &start), wCount(1, &count), wStride(1, &stride);
      // The one count is the edge of a rank-1 shape only (an empty array is
      // estimated at rank 2, whose edges a count does not give).
      const bool known = n > 1 && args != nullptr && args[1] != nullptr && shape.rank() == 1;
      // A null edge tells the template's estimate that the extent is unknown. The wrapped lists
      // are locals, so these pointers hold only for the call below.
      const baseAdt* list[4] = {&wStart, known ? &wCount : nullptr, &wStride,
                                n > 3 && args != nullptr ? args[3] : nullptr};
      // WRITESUBARRAY has one argument more than READSUBARRAY, its values, so its 5 become the 4
      // entries the list has.
      const int32_t m = f == AdtInfo::_read_subarray ? n : n - 1;
      if (int rc =
              NArrayAdt<T>::myGetMemUse(AdtInfo::_read_hyperslab_array, list, m, hint, info, shape))
        return ADT_TRACE(rc);
      return 0;
    }
    case AdtInfo::_avg_agg_array:
      if (int rc = NArrayAdt<T>::myGetMemUse(f, args, n, hint, info, shape)) return ADT_TRACE(rc);
      return 0;
    default:
      return ADT_SAVE_ERROR(adtFUNC_NOT_FOUND);
  }
}

// The member bodies are visible only here and the header declares these two instances extern, so
// another element type needs its own line here as well as a type code in myType.
template class OneDArrayAdt<char>;
template class OneDArrayAdt<int>;
