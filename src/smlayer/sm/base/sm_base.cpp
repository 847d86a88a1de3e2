// Printed forms of the storage manager's store flags, store operations and
// deletion states, as they appear in log dumps and diagnostics.
#include "base/sm_base.h"

#include <ostream>

bf_m* smlevel_0::bf = nullptr;
device_m* smlevel_0::dev = nullptr;
io_m* smlevel_0::io = nullptr;
log_m* smlevel_0::log = nullptr;
ErrLog* smlevel_0::errlog = nullptr;
uint64_t smlevel_0::max_logsz = 0;
uint64_t smlevel_0::chkpt_displacement = 0;
smlevel_0::operating_mode_t smlevel_0::operating_mode = smlevel_0::t_not_started;
lock_m* smlevel_0::lm = nullptr;
DeadlockEventCallback* smlevel_0::deadlockEventCallback = nullptr;
GlobalDeadlockClient* smlevel_0::global_deadlock_client = nullptr;
bool smlevel_0::shutdown_clean = true;
bool smlevel_0::logging_enabled = true;
bool smlevel_0::shutting_down = false;
bool smlevel_0::do_prefetch = false;
int32_t smlevel_0::dcommit_timeout = 0;
smlevel_0::concurrency_t smlevel_0::cc_alg = smlevel_0::t_cc_record;
int32_t smlevel_0::defaultLockEscalateToPageThreshold = smlevel_0::never_escalate;
int32_t smlevel_0::defaultLockEscalateToStoreThreshold = smlevel_0::never_escalate;
int32_t smlevel_0::defaultLockEscalateToVolumeThreshold = smlevel_0::never_escalate;
option_t* smlevel_0::_backgroundflush = nullptr;
const tid_t* smlevel_0::redo_tid = nullptr;
chkpt_m* smlevel_1::chkpt = nullptr;
btree_m* smlevel_2::bt = nullptr;
file_m* smlevel_2::fi = nullptr;
rtree_m* smlevel_2::rt = nullptr;
dir_m* smlevel_3::dir = nullptr;
lid_m* smlevel_4::lid = nullptr;
os_m* smlevel_4::OSM = nullptr;

std::ostream& operator<<(std::ostream& o, smlevel_0::store_flag_t flags) {
  if (flags == smlevel_0::st_bad) {
    o << "|bad";
  } else {
    static constexpr struct {
      uint32_t bit;
      const char* name;
    } names[] = {{smlevel_0::st_regular, "|regular"},
                 {smlevel_0::st_tmp, "|tmp"},
                 {smlevel_0::st_load_file, "|load_file"},
                 {smlevel_0::st_insert_file, "|insert_file"},
                 {smlevel_0::st_empty, "|empty"}};
    for (const auto& n : names) {
      if (flags & n.bit) o << n.name;
    }
  }
  return o << "|";
}

std::ostream& operator<<(std::ostream& o, smlevel_0::store_operation_t op) {
  static const char* const names[] = {"delete_store", "create_store", "set_deleting",
                                      "set_store_flags", "set_first_ext"};
  return o << (op < 5 ? names[op] : "unknown");
}

std::ostream& operator<<(std::ostream& o, smlevel_0::store_deleting_t d) {
  static const char* const names[] = {"not_deleting_store", "deleting_store", "store_freeing_exts",
                                      "unknown_deleting"};
  return o << (d < 4 ? names[d] : "unknown_deleting_store_value");
}

std::ostream& operator<<(std::ostream& o, smlevel_3::sm_store_property_t p) {
  switch (p) {
    case smlevel_3::t_regular:
      return o << "regular";
    case smlevel_3::t_temporary:
      return o << "temporary";
    case smlevel_3::t_load_file:
      return o << "load_file";
    case smlevel_3::t_insert_file:
      return o << "insert_file";
    case smlevel_3::t_bad_storeproperty:
      return o << "bad_storeproperty";
  }
  return o;
}
