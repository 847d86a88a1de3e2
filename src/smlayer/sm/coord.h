// The coordinator's persistent side: its log store on the catalog volume
// (found through the volume's root index), the saved transaction-id counter
// from which global transaction ids are made, the admission of a commit,
// and the list of unfinished transactions that start-up must finish.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "coord_log.h"
#include "dtid_t.h"
#include "lid_t.h"
#include "sm_s.h"
#include "w_rc.h"

class coordinator_store {
 public:
  // The root-index key of the log store (no NUL) and the counter's key
  // text; the counter record's key is a zero length word, these 15
  // characters and a NUL, 20 bytes, sorting before every entry key.
  static constexpr const char* log_key = "SM_RESERVED_2PC_LOG";
  static constexpr const char* dkeystring = "_last_tid_used_";
  static constexpr size_t dkey_size = 20;

  coordinator_store(commit_protocol proto, const lvid_t& log_volume)
      : _proto(proto), _log_volume(log_volume) {}

  // Opens the log store, creating it (and a fresh counter) on first start,
  // and loads the counter. Runs its own transaction; on a storage-manager
  // thread with none attached. Its failure is kept and returned by every
  // later call.
  w_rc_t init();

  // A new id, saved (its counter) before it is handed out.
  w_rc_t new_tid(gtid_t& id);

  // Admits a commit of id: refused with eDUPLICATE while a commit of the same id runs or the log
  // holds an entry for it, so a retried commit can never run twice side by side nor restart a
  // decided transaction from scratch. end_commit releases it.
  w_rc_t begin_commit(const gtid_t& id);
  void end_commit(const gtid_t& id);

  // The ids of every transaction the log holds, in key order; a damaged key
  // is logged and skipped.
  w_rc_t unfinished(std::vector<gtid_t>& ids);

  const stid_t& log_store() const { return _log_store; }
  const DTID_T& last_used_tid() const { return _last_used_tid; }
  commit_protocol proto() const { return _proto; }

 private:
  static void counter_key(uint8_t* out);
  w_rc_t _init();

  commit_protocol _proto;
  lvid_t _log_volume;
  stid_t _log_store;
  DTID_T _last_used_tid;
  w_rc_t _error;
  bool _ready = false;
  std::set<std::string> _running;  // ids (bytes) of commits in progress
};
