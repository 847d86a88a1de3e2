// The coordinator's log store, counter and start-up list; see coord.h.
#include "coord.h"

#include <cstring>
#include <sstream>

#include "scan_index.h"
#include "sm.h"
#include "sm_errors.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

// Copies exactly length() bytes, so a zero byte inside an id does not cut it short and two ids
// match in _running only when all their bytes do.
std::string bytes_of(const gtid_t& id) {
  return std::string(reinterpret_cast<const char*>(id.data_at_offset(0)), id.length());
}

}  // namespace

// Clearing the buffer first supplies both the zero length word in bytes 0 to 3 and the NUL at byte
// 19; the text fills bytes 4 to 18. unfinished() knows the counter record by that zero word.
void coordinator_store::counter_key(uint8_t* out) {
  std::memset(out, 0, dkey_size);
  std::memcpy(out + 4, dkeystring, 15);
}

w_rc_t coordinator_store::_init() {
  stid_t root;
  W_DO(os_m::vol_root_index(_log_volume, root));
  const cvec_t name(log_key, std::strlen(log_key));
  uint8_t number[4];
  uint32_t len = sizeof number;
  bool found = false;
  W_DO(os_m::_find_assoc(root, name, number, len, found));
  uint8_t key[dkey_size];
  counter_key(key);
  // First start: the index, its root entry and the first counter record are made in the one
  // transaction init() runs. The lookup below then reads the counter back as on a later start.
  if (!found) {
    stpgid_t created;
    W_DO(os_m::_create_index(root.vol, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1024",
                             smlevel_0::t_cc_none, false, created, serial_t::null));
    _log_store = created.stid;
    // Only the store number is kept, big-endian in 4 bytes; a later start takes the volume from
    // the root index.
    w_be::store32(number, _log_store.store);
    W_DO(os_m::_create_assoc(root, name, cvec_t(number, sizeof number)));
    uint8_t val[DTID_T::stored_size];
    _last_used_tid.store(val);
    W_DO(os_m::_create_assoc(_log_store, cvec_t(key, sizeof key), cvec_t(val, sizeof val)));
  } else {
    if (len != sizeof number) return RC(fcINTERNAL);
    _log_store = stid_t(root.vol, w_be::load32(number));
  }
  uint8_t val[DTID_T::stored_size];
  // len goes in as the buffer's size and comes back as the record's, so it must be set again after
  // serving the 4-byte store number.
  len = sizeof val;
  W_DO(os_m::_find_assoc(_log_store, cvec_t(key, sizeof key), val, len, found));
  // A counter record that is damaged would let ids repeat: refuse to start.
  if (found && (len != sizeof val || !_last_used_tid.load(val))) return RC(fcINTERNAL);
  return w_rc_t();
}

w_rc_t coordinator_store::init() {
  _error = coord_in_own_xct([this] { return _init(); });
  if (_error.is_error()) {
    std::ostringstream o;
    o << " error initializing coordinator " << _error;
    twopc_log_error(o.str());
    return _error;
  }
  _ready = true;
  return w_rc_t();
}

w_rc_t coordinator_store::new_tid(gtid_t& id) {
  // After a failed init() this returns the kept error; if init() has not run there is none, and
  // fcINTERNAL is returned.
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  // Advanced before the save: after a failed save the next id skips the
  // value, which may or may not have reached the log.
  _last_used_tid.update();
  W_DO(coord_in_own_xct([this] {
    uint8_t key[dkey_size];
    counter_key(key);
    uint8_t val[DTID_T::stored_size];
    _last_used_tid.store(val);
    // Old and new counter records change places in one transaction, leaving one record under the
    // key for _init() to find.
    W_DO(coord_destroy_all(_log_store, cvec_t(key, sizeof key)));
    return os_m::_create_assoc(_log_store, cvec_t(key, sizeof key), cvec_t(val, sizeof val));
  }));
  // Reached only once the save has succeeded; on failure id is left untouched.
  _last_used_tid.convert_to_gtid(id);
  return w_rc_t();
}

w_rc_t coordinator_store::begin_commit(const gtid_t& id) {
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  if (id.length() == 0 || id.length() > gtid_t::capacity) return RC(eBADARGUMENT);
  if (_running.count(bytes_of(id)) != 0) return RC(eDUPLICATE);
  log_entry logged(_log_store, id, _proto);
  // Reading the entry without error means the log already holds this id. Only fcNOTFOUND admits
  // the commit; another error is passed on, since it does not show that the id is unused.
  if (!logged.error().is_error()) return RC(eDUPLICATE);
  if (logged.error().err_num() != fcNOTFOUND) return logged.error();
  // Inserted last, so a refused call leaves nothing to release.
  _running.insert(bytes_of(id));
  return w_rc_t();
}

// A caller whose begin_commit was refused must not call this: it would erase the entry of the
// commit still running under the same id.
void coordinator_store::end_commit(const gtid_t& id) { _running.erase(bytes_of(id)); }

w_rc_t coordinator_store::unfinished(std::vector<gtid_t>& ids) {
  if (!_ready) return _error.is_error() ? _error : RC(fcINTERNAL);
  ids.clear();
  return coord_in_own_xct([&]() -> w_rc_t {
    scan_index_i scan(_log_store, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                      false, smlevel_0::t_cc_none);
    for (;;) {
      bool eof = false;
      W_DO(scan.next(eof));
      if (eof) return w_rc_t();
      uint8_t key[coord_record::max_key];
      vec_t kv(key, sizeof key);
      uint32_t klen = sizeof key, elen = 0;
      W_DO(scan.curr(&kv, klen, nullptr, elen));
      const uint32_t idlen = klen >= 4 ? w_be::load32(key) : 0;
      if (idlen == 0) continue;  // the counter record
      // An entry key is a length word, the id and a server word: a 10-byte id makes 18 bytes, with
      // the server word at offset 14. Testing idlen against the capacity first keeps 8 + idlen
      // from wrapping and the reads below inside the key.
      if (idlen > gtid_t::capacity || klen != 8 + idlen) {
        twopc_log_error("coordinator log: damaged key skipped");
        continue;
      }
      // Server word 0 marks the transaction's own entry, so its server records do not list the id
      // again.
      if (w_be::load32(key + 4 + idlen) != 0) continue;  // a server record
      gtid_t id;
      id.append(key + 4, idlen);
      ids.push_back(id);
    }
  });
}
