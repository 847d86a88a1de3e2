// baseArrayAdt: the abstract base of every array-shaped value (the
// n-dimensional arrays, and later the one-dimensional arrays, rasters and
// large objects built on them). Code that does not know an array's element
// type reaches it through these operations; invoke routes the array
// functions called from SQL to them.
#pragma once

#include <cstdint>

#include "base_adt.h"

class LargeStoresAdt;

// Results of type int are 0 or an eAdtErrors index. In the function-style
// operations, args are the function's arguments without the value it runs
// on; when the function's result is large, the last of them is the
// LARGESTORES value the registry appends.
class baseArrayAdt : public baseAdt {
 public:
  ~baseArrayAdt() override = default;
  void reset() override = 0;

  // The array function dispatch: the function identifier picks the
  // operation; anything else goes to the registry's switch. Returns what
  // the operation returns, adding nothing of its own.
  int invoke(UdfInput& in, baseAdt* result, UdfServices& services) override;

  // The second load phase ("ASCIIII", "COERCE_ASCIIII").
  virtual int adtAsciiToMemII(const baseAdt* const* args, int16_t n, baseAdt& result,
                              bool coerce) = 0;
  virtual int intAdtAsciiToMemII(LargeStoresAdt& stores) = 0;
  // The copy into large stores ("COPY", "COERCE_COPY") and the release of
  // a deleted value's chunk records.
  virtual int large_copy(const baseAdt* const* args, int16_t n, baseAdt& result, bool coerce) = 0;
  virtual int dropLargeData() = 0;
  virtual int dumpToFile(const char* name, bool flag) = 0;
  // reset, then the type parameters cleared.
  virtual void deep_reset() = 0;

  virtual uint32_t rank() const = 0;
  virtual bool unlimDim() const = 0;
  virtual bool islocal() const = 0;
  // The elements lie in chunk records (neither local nor an unloaded data file).
  virtual bool isChunked() const { return false; }
  // d below 5.
  virtual uint32_t dimSz(uint32_t d) const = 0;
  // The local chunk's elements as bytes; null without a local chunk.
  virtual char* locData() const = 0;

  // The element-wise average aggregate step: args are the counter, the
  // weight and the stores; result is the running average.
  virtual int aggr_avg(baseAdt** args, int16_t n, baseAdt& result) = 0;
  virtual int readHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                            const uint32_t* strides) = 0;
  virtual int writeHyperslab(const uint32_t* corner, const uint32_t* edges, void* buffer,
                             const uint32_t* strides) = 0;
  virtual int tarvReadHyperslab(baseAdt** args, int16_t n, baseAdt& result) = 0;

  // The raster and one-dimensional operations. An array class without its
  // own answers adtFAILURE (1) without recording anything; the registry
  // never routes these functions to such a class.
  virtual int clip(baseAdt** args, int16_t n, baseAdt& result);
  virtual int average(baseAdt& result);
  virtual int array_average(double& mean) const;
  virtual int lower_res(baseAdt** args, int16_t n, baseAdt& result);
  virtual int tarvReadSubArray(baseAdt** args, int16_t n, baseAdt& result);
  virtual int tarvWriteSubArray(baseAdt** args, int16_t n, baseAdt& result);
};
