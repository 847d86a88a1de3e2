// Fuzz target: a global-deadlock message as it arrives from another server
// process. A message the decoder accepts must print and come back unchanged
// through its wire form; a refusal always names its reason.
#include <sstream>

#include "dist/sm_global_deadlock_msg.h"
#include "fuzz_util.h"

namespace {

bool same(const DeadlockMsg& a, const DeadlockMsg& b) {
  if (a.MsgType() != b.MsgType() || a.IsComplete() != b.IsComplete() ||
      a.GtidCount() != b.GtidCount() || a.ClientId() != b.ClientId())
    return false;
  for (uint32_t i = 0; i < a.GtidCount(); ++i)
    if (!(a.Gtid(i) == b.Gtid(i))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  DeadlockMsg m;
  const char* why = nullptr;
  if (!m.Decode(data, static_cast<uint32_t>(size), why)) {
    FUZZ_CHECK(why != nullptr);
    return 0;
  }
  FUZZ_CHECK(m.GtidCount() <= DeadlockMsg::MaxGtidCount());
  std::ostringstream text;
  text << m;
  static uint8_t wire[DeadlockMsgLayout::size];
  m.Encode(wire);
  DeadlockMsg again;
  FUZZ_CHECK(again.Decode(wire, sizeof wire, why));
  FUZZ_CHECK(same(m, again));
  return 0;
}
