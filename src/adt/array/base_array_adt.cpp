// The array function dispatch of baseArrayAdt and its default operations.
#include "base_array_adt.h"

#include "func_id.h"
#include "integer_adt.h"
#include "scalar_shape.h"
#include "udf_input.h"

// Routes an array function called from SQL to the virtual operation that carries it out, chosen by
// the function identifier in the call frame. invoke first checks the argument count and, where an
// operation writes through the result, that there is one; then it passes on the operation's return
// code unchanged. Identifiers it does not list go on to baseAdt::invoke. The raster and subarray
// operations fail by default, so a class overrides just those it supports.
int baseArrayAdt::clip(baseAdt**, int16_t, baseAdt&) { return adtFAILURE; }
int baseArrayAdt::average(baseAdt&) { return adtFAILURE; }
int baseArrayAdt::array_average(double&) const { return adtFAILURE; }
int baseArrayAdt::lower_res(baseAdt**, int16_t, baseAdt&) { return adtFAILURE; }
int baseArrayAdt::tarvReadSubArray(baseAdt**, int16_t, baseAdt&) { return adtFAILURE; }
int baseArrayAdt::tarvWriteSubArray(baseAdt**, int16_t, baseAdt&) { return adtFAILURE; }

int baseArrayAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  const AdtInfo::FuncId f = in.funcId();
  baseAdt** args = in.argArray();
  // A frame holds far fewer arguments than a short counts; a larger count
  // is a broken frame, never truncated into a small one.
  if (in.numArgs() > INT16_MAX) return ADT_WRONG_ARGUMENTS(f);
  const int16_t n = static_cast<int16_t>(in.numArgs());
  // Each function listed here has its result dereferenced in the second switch. A new case there
  // that uses *result must be added here as well, or a null result would be dereferenced.
  switch (f) {
    case AdtInfo::_avg_raster:
    case AdtInfo::_clip_raster:
    case AdtInfo::_lower_res_raster:
    case AdtInfo::_read_hyperslab_array:
    case AdtInfo::_ascii_to_mem_II:
    case AdtInfo::_coerce_ascii_to_mem_II:
    case AdtInfo::_read_subarray:
    case AdtInfo::_write_subarray:
    case AdtInfo::_large_copy:
    case AdtInfo::_coerce_large_copy:
      if (result == nullptr) return ADT_WRONG_ARGUMENTS(f);
      break;
    default:
      break;
  }
  switch (f) {
    case AdtInfo::_avg_raster:
      return average(*result);
    case AdtInfo::_clip_raster:
      return clip(args, n, *result);
    case AdtInfo::_lower_res_raster:
      return lower_res(args, n, *result);
    case AdtInfo::_read_hyperslab_array:
      return tarvReadHyperslab(args, n, *result);
    case AdtInfo::_ascii_to_mem_II:
      return adtAsciiToMemII(args, n, *result, false);
    case AdtInfo::_coerce_ascii_to_mem_II:
      return adtAsciiToMemII(args, n, *result, true);
    case AdtInfo::_read_subarray:
      return tarvReadSubArray(args, n, *result);
    case AdtInfo::_write_subarray:
      return tarvWriteSubArray(args, n, *result);
    case AdtInfo::_large_copy:
      return large_copy(args, n, *result, false);
    case AdtInfo::_coerce_large_copy:
      return large_copy(args, n, *result, true);
    case AdtInfo::_avg_agg_raster:
    case AdtInfo::_avg_agg_array: {
      // Counter, running result, [weight,] stores. The running result is the
      // aggregate's state, argument 1, not the result handed in.
      if (n != 3 && n != 4) return ADT_WRONG_ARGUMENTS(f);
      for (int i = 0; i < n; ++i)
        if (args[i] == nullptr) return ADT_WRONG_ARGUMENTS(f);
      // Stands in for the weight when the call has none, so aggr_avg sees one layout. Three
      // arguments (counter, running, stores) become {args[0], &one, args[2]}; four become
      // {args[0], args[2], args[3]}. It lives on this stack frame, so aggr_avg must not keep the
      // pointer.
      Int4Adt one(1);
      baseAdt* list[3] = {args[0], n == 4 ? args[2] : &one, n == 4 ? args[3] : args[2]};
      return aggr_avg(list, 3, *args[1]);
    }
    default:
      // result is passed on unchecked and may be null here.
      return baseAdt::invoke(in, result, services);
  }
}
