// Fuzz target: a two-phase-commit message as it arrives from a peer server.
// A message the decoder accepts must satisfy the message invariants and come
// back unchanged through the wire form; a refused one leaves the message as
// it was and gives a reason.
#include "base/sm_stats_info.h"
#include "dist/participant.h"
#include "fuzz_util.h"

namespace {

bool same(const message_t& a, const message_t& b) {
  return a._typ == b._typ && a.error_num == b.error_num && a.sequence == b.sequence &&
         a.stamp.sec == b.stamp.sec && a.stamp.usec == b.stamp.usec && a._u == b._u &&
         a._gtid == b._gtid && a._server_handle == b._server_handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  message_t m;
  m.clear();
  const message_t before = m;
  const char* why = nullptr;
  w_rc_t rc = m.from_wire(data, size, &why);
  if (rc.is_error()) {
    FUZZ_CHECK(why != nullptr);
    FUZZ_CHECK(same(m, before));
  } else {
    m.audit(true);
    uint8_t wire[message_t::wire_size];
    m.to_wire(wire);
    message_t again;
    FUZZ_CHECK(!again.from_wire(wire, sizeof wire).is_error());
    FUZZ_CHECK(same(m, again));
  }
  // Each side's acceptance of the same bytes: checks, counts and the log line
  // of a refusal.
  for (coord_thread_kind kind : {coord_message_handler, subord_message_handler}) {
    message_t in;
    sm2pc_stats_t summary{};
    uint32_t dropped = 0;
    w_rc_t accepted = twopc_accept(kind, data, size, in, summary, &dropped);
    FUZZ_CHECK(accepted.is_error() == (dropped == 1));
    if (rc.is_error()) FUZZ_CHECK(accepted.is_error());
  }
  return 0;
}
