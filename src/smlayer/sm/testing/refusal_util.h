// Test-only: refusals in the middle of an operation. The log's room check
// ("log_room"), the page allocation ("page_alloc") and the room check of a
// split a rollback makes ("rollback_split") are error points; a refusal
// armed here makes the n-th pass of one of them fail as a full log
// (eOUTOFLOGSPACE) or a full volume (eOUTOFSPACE) would, once. Shared by the
// tests of failed calls and the torture command.
#pragma once

#include <string_view>

#include "base/fail_point.h"
#include "base/sm_errors.h"
#include "w_rc.h"

namespace refusal_testing {

enum kind_t { log_full, volume_full, rollback_split_log_full };

struct state_t {
  kind_t kind = log_full;
  int left = 0;    // passes before the refused one; 0: disarmed
  int passes = 0;  // passes of the point since arming
  bool fired = false;
};

inline state_t& state() {
  static state_t s;
  return s;
}

inline w_rc_t on_error(const char* name) {
  state_t& s = state();
  const std::string_view want = s.kind == log_full     ? "log_room"
                                : s.kind == volume_full ? "page_alloc"
                                                        : "rollback_split";
  if (s.left == 0 || name != want) return w_rc_t();
  ++s.passes;
  if (--s.left > 0) return w_rc_t();
  s.fired = true;
  fail_point::on_error = nullptr;
  return s.kind == volume_full ? RC(eOUTOFSPACE) : RC(eOUTOFLOGSPACE);
}

// The n-th pass (n >= 1) from now of the point of kind k is refused.
inline void refuse_at(kind_t k, int n) {
  state() = state_t{k, n, 0, false};
  fail_point::on_error = on_error;
}

// Disarms; whether the armed refusal came.
inline bool disarm() {
  fail_point::on_error = nullptr;
  const bool fired = state().fired;
  state() = state_t{};
  return fired;
}

// Disarms when it goes out of scope.
struct scoped_t {
  scoped_t(kind_t k, int n) { refuse_at(k, n); }
  ~scoped_t() { (void)disarm(); }
  scoped_t(const scoped_t&) = delete;
  scoped_t& operator=(const scoped_t&) = delete;
  bool fired() const { return state().fired; }
};

}  // namespace refusal_testing
