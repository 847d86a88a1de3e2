// twopc_handle_t and dlk_handle_t.
#include "service_handles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>

#include "interface/sm.h"
#include "w_error.h"

// Starts and ends the commit and deadlock services, which find their peers through the endpoint
// map of the handle that started them. Destructor bodies run before members are destroyed, so the
// services deleted there go while that map still exists. Ending deletes and nulls the pointer, so
// a second end does nothing. Starting assigns the pointer outright, so a running coordinator,
// subordinate or server must be ended before another is started.
twopc_handle_t::~twopc_handle_t() {
  end_coord();
  end_subord();
}

w_rc_t twopc_handle_t::start_coord(commit_protocol p, const lvid_t& lvid, const Endpoint& ep,
                                   int timeout) {
  _2pc_coord = new (std::nothrow) coordinator(p, &_2pc_ep_map, ep, lvid, timeout);
  if (_2pc_coord == nullptr) W_FATAL(fcOUTOFMEMORY);
  return RCOK;
}

void twopc_handle_t::end_coord() {
  delete _2pc_coord;
  _2pc_coord = nullptr;
}

w_rc_t twopc_handle_t::start_subord(commit_protocol p, tid_gtid_map* map, Endpoint& ep) {
  _2pc_subord = new (std::nothrow) subordinate(p, &_2pc_ep_map, map, ep);
  if (_2pc_subord == nullptr) W_FATAL(fcOUTOFMEMORY);
  return RCOK;
}

void twopc_handle_t::end_subord() {
  delete _2pc_subord;
  _2pc_subord = nullptr;
}

namespace {

int32_t timeout_from_env(const char* name, int32_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  // strtol sets errno only on failure, so a stale value would make a good number look out of
  // range.
  errno = 0;
  // "250" gives 250; "12x" stops at the x, so end is not at the terminator and the fallback is
  // returned.
  const long n = std::strtol(v, &end, 10);
  // A time-out of 0 or less would never let a lock wait block at all.
  if (errno != 0 || *end != '\0' || n <= 0 || n > INT32_MAX) return fallback;
  return static_cast<int32_t>(n);
}

}  // namespace

int32_t dlk_handle_t::lock_timeout_from_env() {
  return timeout_from_env("SERVER_TIMEOUT_LOCK", default_lock_timeout_ms);
}

int32_t dlk_handle_t::msg_timeout_from_env() {
  return timeout_from_env("SERVER_TIMEOUT_MSG", default_msg_timeout_ms);
}

dlk_handle_t::~dlk_handle_t() { end_server(); }

w_rc_t dlk_handle_t::start_server(CommSystem* cs) {
  Endpoint self;
  W_DO(_dlk_ep_map.name2endpoint(ep_map::name_of(0), self));
  // Widened before doubling: 5000 gives 10000, while INT32_MAX doubled would overflow 32 bits.
  const int64_t collect = int64_t{2} * msg_timeout_from_env();
  // The server takes over the reference name2endpoint took.
  _dlk_server = new (std::nothrow)
      CentralizedGlobalDeadlockServer(self, *cs, selectFirstVictimizer, collect, tick_ms);
  if (_dlk_server == nullptr) W_FATAL(fcOUTOFMEMORY);
  return RCOK;
}

void dlk_handle_t::end_server() {
  delete _dlk_server;
  _dlk_server = nullptr;
}

w_rc_t dlk_handle_t::start_client(int32_t lock_timeout_ms, int32_t msg_timeout_ms, CommSystem* cs) {
  ep_map& map = _dlk_ep_map;
  auto* comm = new (std::nothrow) DeadlockClientCommunicator(
      [&map](Endpoint& out) { return map.name2endpoint(ep_map::name_of(0), out); }, *cs, tick_ms);
  if (comm == nullptr) W_FATAL(fcOUTOFMEMORY);
  auto* client =
      new (std::nothrow) CentralizedGlobalDeadlockClient(lock_timeout_ms, msg_timeout_ms, comm);
  if (client == nullptr) W_FATAL(fcOUTOFMEMORY);
  w_rc_t rc = os_m::set_global_deadlock_client(client);
  if (rc.is_error()) {
    // Ownership passes only on successful installation, so a refused client is deleted here and
    // _dlk_client keeps its earlier value.
    delete client;
    return rc;
  }
  _dlk_client = client;
  return RCOK;
}
