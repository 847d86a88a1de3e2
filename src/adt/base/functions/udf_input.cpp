// The call frame and dispatch: the null rule, then the self value's own
// invoke or the registry's built-in switch, with one trace entry on a failure.
#include "udf_input.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <iostream>

#include "base_adt.h"

UdfInput& UdfInput::operator=(const UdfInput& o) {
  if (this != &o) init(o._self, o._numArgs, o._args, o._funcId);
  return *this;
}

int AdtInfo::dispatchFailed(int rc) { return ADT_TRACE(rc); }

int AdtInfo::emptySlot() { return ADT_TRACE(ADT_SAVE_ERROR(adtINVALID_CALL)); }

namespace {

// Which value of the frame serves an identifier of the built-in switch.
enum class Server : uint8_t {
  none,    // no case: "Improper funcId"
  blob,    // BLOB(...): never built from its arguments
  first,   // the first argument's invoke: arithmetic and conversions on its
           // type, counting, concatenation, constructors reading a STRING's
           // text
  result,  // the result's invoke: logic, comparisons and the null test into
           // a BOOL, the DECIMAL cases and conversions into DECIMAL, the
           // current time, the spatial constructors, GETINTERNALSIZE
};

constexpr int kSwitchIds = 220;  // 0 to 219; _bogus and beyond have no case

constexpr std::array<Server, kSwitchIds> makeRoutes() {
  std::array<Server, kSwitchIds> r{};
  using F = AdtInfo;
  auto set = [&r](Server s, std::initializer_list<int> ids) {
    for (int id : ids) r[id] = s;
  };
  auto range = [&r](Server s, int from, int to) {
    for (int id = from; id <= to; ++id) r[id] = s;
  };
  set(Server::blob, {F::_blob_constructor});
  // Integer and real arithmetic.
  range(Server::first, F::_int_unary_plus, F::_real_unary_minus);
  range(Server::first, F::_int_plus, F::_real_div);
  range(Server::first, F::_int2_unary_plus, F::_int2_div);
  range(Server::first, F::_int1_unary_plus, F::_int1_div);
  range(Server::first, F::_int8_unary_plus, F::_int8_div);
  set(Server::first, {F::_count_agg, F::_string_concat});
  // Constructors reading their value from a STRING's text.
  set(Server::first, {F::_date_constructor, F::_time_constructor, F::_closed_polygon_constructor,
                      F::_polyline_constructor, F::_url_constructor, F::_blob_ascii_constructor,
                      F::_array_based_constructor, F::_oid_constructor, F::_scpoly_constructor,
                      F::_timestamp_constructor, F::_gif_constructor, F::_video_constructor});
  // Constructors of the result's own making: from points and numbers, or
  // from a STRING naming the file of a large value.
  set(Server::result, {F::_point_constructor, F::_circle_constructor, F::_rectangle_constructor,
                       F::_clob_constructor, F::_text_constructor});
  // BOOL results.
  range(Server::result, F::_is_null, F::_not_equal);
  set(Server::result, {F::_overlap_fn, F::_not_overlap});
  set(Server::result, {F::_internal_size, F::_now});
  // DECIMAL arithmetic and the result types.
  range(Server::result, F::_dec_unary_plus, F::_dec_div_rtype);
  set(Server::result,
      {F::_min_agg_dec_rtype, F::_max_agg_dec_rtype, F::_sum_agg_dec_rtype, F::_avg_agg_dec_rtype});
  // Conversions: by the source, except those into DECIMAL.
  range(Server::first, F::_cvt_int1_int2, F::_cvt_real_dec_rtype);
  set(Server::result,
      {F::_cvt_int1_dec, F::_cvt_int1_dec_rtype, F::_cvt_int2_dec, F::_cvt_int2_dec_rtype,
       F::_cvt_int_dec, F::_cvt_int_dec_rtype, F::_cvt_int8_dec, F::_cvt_int8_dec_rtype,
       F::_cvt_dec_dec_rtype, F::_cvt_real_dec, F::_cvt_real_dec_rtype});
  return r;
}

constexpr std::array<Server, kSwitchIds> kRoutes = makeRoutes();

int improperFuncId(AdtInfo::FuncId f) {
  std::cerr << "Improper funcId " << static_cast<int>(f) << std::endl;
  return ADT_SAVE_ERROR(adtINVALID_CALL);
}

int wrongTypes(AdtInfo::FuncId f) {
  ADTError e(adtFAILURE);
  e << ELoc(__FILE_NAME__, __LINE__) << "function " << static_cast<int>(f)
    << " called with values of other types than it takes";
  return adtFAILURE;
}

}  // namespace

int AdtInfo::invokeBuiltIn(UdfInput& in, baseAdt* result, UdfServices& services,
                           const baseAdt* passedBy) {
  const FuncId f = in.funcId();
  // Taken unsigned, a negative identifier is beyond the table too.
  if (static_cast<uint32_t>(f) >= static_cast<uint32_t>(kSwitchIds)) return improperFuncId(f);
  baseAdt* server = nullptr;
  switch (kRoutes[f]) {
    case Server::none:
      return improperFuncId(f);
    case Server::blob:
      return adtNOT_IMPLEMENTED;
    case Server::first:
      server = in.arg(0);
      break;
    case Server::result:
      // GETINTERNALSIZE is a method: without a self it has no case.
      if (f == _internal_size && in.self() == nullptr) return improperFuncId(f);
      server = result;
      break;
  }
  // The server's class either serves f or hands it back here: then the
  // frame holds values of other types than f was registered for (a plan
  // from another process may carry any identifier), and nothing is cast.
  if (server == nullptr || server == passedBy) return wrongTypes(f);
  return server->invoke(in, result, services);
}

int baseAdt::invoke(UdfInput& in, baseAdt* result, UdfServices& services) {
  return tarvAdtInfo.invokeBuiltIn(in, result, services, this);
}
