// The fixture of the stream tests: a whole storage manager on a scratch
// volume, the scalar and spatial types, and a server thread that runs a
// test's body inside one transaction, aborted at the end so that nothing the
// test wrote stays. Errors go to that thread's own error manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "adt_info.h"
#include "bpthread.h"
#include "error_manager.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "testing/sm_test_env.h"
#include "tuple.h"
#include "w_endian.h"

namespace stream_testing {

using Bytes = std::vector<unsigned char>;

// A record of len bytes: a count word of 0 attributes (when there is room
// for one), then bytes that depend on seed and position, so that two
// records or two places in one differ.
inline Bytes record(uint32_t len, uint32_t seed) {
  Bytes b(len);
  for (uint32_t i = 0; i < len; ++i) b[i] = static_cast<unsigned char>((i * 131u + seed * 7u) >> 1);
  if (len >= 4) w_be::store32(b.data(), 0);
  return b;
}

inline Bytes bytesOf(const Tuple& t) { return Bytes(t.body(), t.body() + t.length()); }

// A tuple lent the bytes of b.
inline Tuple lent(Bytes& b) {
  Tuple t;
  t.setData(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()));
  return t;
}

class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    env.make_volume();
  }
  void TearDown() override { BaseErrorManager::SetLookup(nullptr); }

  // Runs body on a server thread (client verbose level verbose) inside a
  // transaction that is aborted when the body returns.
  void inXct(const std::function<void()>& body, int verbose = 0) {
    run_in_bpthread(
        [&](bpthread_t&) {
          SM_EXPECT_OK(os_m::begin_xct());
          body();
          SM_EXPECT_OK(os_m::abort_xct());
        },
        verbose);
  }

  // A new empty record file on the scratch volume.
  stid_t newFile() {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    return fid;
  }

  // A file holding one record per entry of bodies (empty headers), in order;
  // their ids are returned.
  std::vector<rid_t> fill(const stid_t& fid, const std::vector<Bytes>& bodies) {
    std::vector<rid_t> rids;
    for (const Bytes& b : bodies) {
      rid_t rid;
      SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), static_cast<uint32_t>(b.size()),
                                    vec_t(b.data(), b.size()), rid, serial_t::null));
      rids.push_back(rid);
    }
    return rids;
  }

  // The internal error text and code of the running server thread's
  // manager, and its reset.
  static std::string errors() { return bpthread_t::me()->GetErrMan()->GetInternalErrorString(); }
  static int errorCode() { return bpthread_t::me()->GetErrMan()->GetInternalErrorCode(); }
  static void clearErrors() { bpthread_t::me()->GetErrMan()->Reset(); }

  sm_testing::sm_env env;
};

}  // namespace stream_testing
