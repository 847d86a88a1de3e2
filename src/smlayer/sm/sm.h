// The storage manager's single interface object os_m, as far as it stands
// yet: its options and their setters, the store-flag mapping and the
// configuration record. Every server layer above reaches the store through it.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "sm_base.h"
#include "w_rc.h"

class option_group_t;
class option_t;

// The storage manager's fixed configuration, reported by os_m::config_info.
struct sm_config_info_t {
  uint32_t page_size = 0;
  uint32_t max_small_rec = 0;
  uint32_t lg_rec_page_space = 0;
  uint32_t buffer_pool_size = 0;  // KB
  uint32_t lid_cache_size = 0;
  uint32_t max_btree_entry_size = 0;
  uint32_t exts_on_page = 0;
  uint32_t pages_per_ext = 0;
  uint32_t multi_threaded_xct = 0;
  uint32_t preemptive = 0;
  uint32_t serial_bits64 = 0;
  uint32_t logging = 0;
};

// One line of "  label value" pairs; the three fixed flags come after
// pages_per_ext as serial_bits64, preemptive, multi_threaded_xct.
std::ostream& operator<<(std::ostream&, const sm_config_info_t&);

class os_m : public smlevel_0 {
 public:
  // Adds the storage manager's 23 options to group in their fixed order. The
  // group's first refusal is returned and nothing more is added; on success
  // the group is remembered. Each option's default goes through its setter,
  // so the log size and escalation thresholds take their defaults here.
  static w_rc_t setup_options(option_group_t* group);

  // Chooses how the next destruction shuts down: cleanly or quickly.
  static void set_shutdown_flag(bool clean) { shutdown_clean = clean; }

  // The page flags of a store created with property; any other value is a
  // broken caller and stops the process.
  static store_flag_t _make_store_flag(smlevel_3::sm_store_property_t property);

  // Option setters with the group's setter signature.
  static w_rc_t _set_option_logsize(option_t* opt, const char* value, std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_page(option_t* opt, const char* value,
                                                  std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_store(option_t* opt, const char* value,
                                                   std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_volume(option_t* opt, const char* value,
                                                    std::ostream* err);
  static w_rc_t _set_option_vexlor(option_t* opt, const char* value, std::ostream* err);

  // The group given to setup_options; null until then.
  static option_group_t* _options;

  // The options, in the order setup_options adds them.
  static option_t* _processor_set;
  static option_t* _reformat_log;
  static option_t* _prefetch;
  static option_t* _bfm_strategy;
  static option_t* _bufpoolsize;
  static option_t* _locktablesize;
  static option_t* _logdir;
  static option_t* _logging;
  static option_t* _logbufsize;
  static option_t* _logsize;
  static option_t* _vexlor;
  static option_t* _multiserver;
  static option_t* _error_log;
  static option_t* _error_loglevel;
  static option_t* _script_log;
  static option_t* _script_loglevel;
  static option_t* _lockEscalateToPageThreshold;
  static option_t* _lockEscalateToStoreThreshold;
  static option_t* _lockEscalateToVolumeThreshold;
  static option_t* _numLidCacheEntries;
  static option_t* _dcommit_timeout;
  static option_t* _cc_alg_option;
};
