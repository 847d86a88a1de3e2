// For the recovery tests and tools: a bulk statement beside committed work on
// a table that shares the volume's extents with it. The table is a file of
// rows and a unique B+-tree from each row's key to its record id; the bulk
// statement is a load of a new insert file, or an index built from a sorted
// temporary file of keys. Used by the torture command, the crash harness and
// recovery/bulk_reuse_osm_test.cpp. Every call runs on a storage-manager
// thread; the table's run in the caller's transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/scan_index.h"
#include "interface/sm.h"
#include "sort/sort.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_endian.h"
#include "xct/xct.h"

namespace bulk_testing {

// Bytes made from a seed, so that a journal names them in two numbers.
inline std::string gen(uint32_t seed, uint32_t len) {
  std::string s(len, '\0');
  uint32_t x = seed * 2654435761u + 0x9e3779b9u;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  return s;
}

// A full log or a full volume: the call changed nothing.
inline bool is_refusal(const w_rc_t& rc) {
  return rc.err_num() == eOUTOFLOGSPACE || rc.err_num() == eOUTOFSPACE;
}

// A row of the table: key and value, big-endian, then filler.
inline std::string row(uint32_t k, uint32_t v, size_t filler) {
  std::string s(8 + filler, 'r');
  w_be::store32(reinterpret_cast<uint8_t*>(s.data()), k);
  w_be::store32(reinterpret_cast<uint8_t*>(s.data()) + 4, v);
  return s;
}

// A record id as the index keeps it: store, page and slot, big-endian.
inline std::string rid_bytes(const rid_t& rid) {
  std::string s(10, '\0');
  auto* p = reinterpret_cast<uint8_t*>(s.data());
  w_be::store32(p, rid.pid.store());
  w_be::store32(p + 4, rid.pid.page);
  w_be::store16(p + 8, static_cast<uint16_t>(rid.slot));
  return s;
}

inline std::string key_of(uint32_t k) {
  std::string s(4, '\0');
  w_be::store32(reinterpret_cast<uint8_t*>(s.data()), k);
  return s;
}

struct table_t {
  stid_t file;
  stid_t index;  // unique, "u4": key to record id
};

// Makes the table's file and index on volume vid.
inline w_rc_t create_table(vid_t vid, table_t& t) {
  W_DO(os_m::create_file(vid, t.file, smlevel_3::t_regular, serial_t::null, 0));
  return os_m::create_index(vid, os_m::t_uni_btree, smlevel_3::t_regular, "u4", t.index);
}

// The row of key k (value v, filler bytes of filler) into the file, then its
// entry into the index; rid receives its record id once the file has it.
inline w_rc_t insert_row(const table_t& t, uint32_t k, uint32_t v, size_t filler, rid_t& rid) {
  const std::string b = row(k, v, filler);
  W_DO(os_m::create_rec(t.file, vec_t(), 0, vec_t(b.data(), b.size()), rid, serial_t::null));
  const std::string kk = key_of(k);
  const std::string e = rid_bytes(rid);
  return os_m::create_assoc(t.index, cvec_t(kk.data(), kk.size()), cvec_t(e.data(), e.size()));
}

inline w_rc_t update_row(const rid_t& rid, uint32_t v) {
  std::string vv(4, '\0');
  w_be::store32(reinterpret_cast<uint8_t*>(vv.data()), v);
  return os_m::update_rec(rid, 4, vec_t(vv.data(), 4));
}

// The index entry of key k first, then its row.
inline w_rc_t delete_row(const table_t& t, uint32_t k, const rid_t& rid) {
  const std::string kk = key_of(k);
  const std::string e = rid_bytes(rid);
  W_DO(os_m::destroy_assoc(t.index, cvec_t(kk.data(), kk.size()), cvec_t(e.data(), e.size())));
  return os_m::destroy_rec(rid);
}

// Where the row of key k, missing from a scan of the file, is: its index
// entry, whether its page belongs to the file, and what its record id reads.
inline void where_missing(const table_t& t, uint32_t k, std::ostringstream& why) {
  const std::string kk = key_of(k);
  uint8_t eb[16];
  uint32_t el = sizeof eb;
  bool found = false;
  const w_rc_t rc = os_m::find_assoc(t.index, cvec_t(kk.data(), kk.size()), eb, el, found);
  if (rc.is_error()) {
    why << "; its index look-up failed: " << rc;
    return;
  }
  if (!found || el != 10) {
    why << "; not in the index either";
    return;
  }
  const rid_t rid(lpid_t(t.file, w_be::load32(eb + 4)), static_cast<int16_t>(w_be::load16(eb + 8)));
  why << "; the index names record " << rid << ", whose page "
      << (io_m::is_valid_page_of(rid.pid, t.file.store) ? "belongs" : "does not belong")
      << " to the file";
  pin_i pin;
  const w_rc_t prc = pin.pin(rid, 0);
  if (prc.is_error()) {
    why << "; the record cannot be read: " << prc;
  } else if (pin.body_size() >= 8) {
    const auto* b = reinterpret_cast<const uint8_t*>(pin.body());
    why << "; it reads the row of key " << w_be::load32(b);
  }
}

// "" when the table holds exactly the rows of want (key to value), read both
// ways: a scan of the file finds each once with its value, and the index has
// one entry a row whose record id reads that row; else the first difference.
inline std::string table_differs(const table_t& t, const std::map<uint32_t, uint32_t>& want) {
  std::ostringstream why;
  std::map<uint32_t, uint32_t> scanned;
  {
    scan_file_i scan(t.file);
    for (;;) {
      pin_i* pin = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(pin, 0, eof);
      if (rc.is_error()) {
        why << "the scan of the file failed: " << rc;
        return why.str();
      }
      if (eof) break;
      if (pin->body_size() < 8) {
        why << "a record of " << pin->body_size() << " bytes in the file";
        return why.str();
      }
      const auto* b = reinterpret_cast<const uint8_t*>(pin->body());
      const uint32_t k = w_be::load32(b);
      if (!scanned.emplace(k, w_be::load32(b + 4)).second) {
        why << "key " << k << " twice in the file";
        return why.str();
      }
    }
  }
  for (const auto& [k, v] : want) {
    auto it = scanned.find(k);
    if (it == scanned.end()) {
      why << "committed key " << k << " missing from the file scan";
      where_missing(t, k, why);
      return why.str();
    }
    if (it->second != v) {
      why << "key " << k << " scanned with value " << it->second << ", committed " << v;
      return why.str();
    }
  }
  for (const auto& [k, v] : scanned) {
    if (!want.count(k)) {
      why << "key " << k << " scanned, not committed";
      return why.str();
    }
  }
  std::map<uint32_t, rid_t> indexed;
  {
    scan_index_i scan(t.index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                      false, smlevel_0::t_cc_file);
    for (;;) {
      bool eof = false;
      w_rc_t rc = scan.next(eof);
      if (rc.is_error()) {
        why << "the scan of the index failed: " << rc;
        return why.str();
      }
      if (eof) break;
      uint8_t kb[16], eb[16];
      vec_t kv(kb, sizeof kb), ev(eb, sizeof eb);
      uint32_t kl = 0, el = 0;
      rc = scan.curr(&kv, kl, &ev, el);
      if (rc.is_error()) {
        why << "an index entry cannot be read: " << rc;
        return why.str();
      }
      if (kl != 4 || el != 10 || w_be::load32(eb) != t.file.store) {
        why << "an index entry of " << kl << " and " << el << " bytes, or naming store "
            << w_be::load32(eb);
        return why.str();
      }
      indexed[w_be::load32(kb)] =
          rid_t(lpid_t(t.file, w_be::load32(eb + 4)), static_cast<int16_t>(w_be::load16(eb + 8)));
    }
  }
  if (indexed.size() != want.size()) {
    why << indexed.size() << " index entries, " << want.size() << " committed rows";
    return why.str();
  }
  for (const auto& [k, rid] : indexed) {
    auto it = want.find(k);
    if (it == want.end()) {
      why << "key " << k << " indexed but not committed";
      return why.str();
    }
    pin_i pin;
    const w_rc_t rc = pin.pin(rid, 0);
    if (rc.is_error()) {
      why << "key " << k << ": its record " << rid << " cannot be read: " << rc;
      return why.str();
    }
    const auto* b = reinterpret_cast<const uint8_t*>(pin.body());
    if (w_be::load32(b) != k) {
      why << "the index entry of key " << k << " names the row of key " << w_be::load32(b);
      return why.str();
    }
    if (w_be::load32(b + 4) != it->second) {
      why << "key " << k << " read through the index with value " << w_be::load32(b + 4)
          << ", committed " << it->second;
      return why.str();
    }
  }
  return "";
}

// A bulk statement in a transaction it begins: a load of a new insert file,
// or an index built from a temporary file of keys (sorted, then loaded), on
// volume vid, until the volume or the log is full or shorter. Between its
// steps other_work() runs with the statement's transaction detached (it is
// attached again after): after a record of the load with a chance of one in
// one_in, after the sort, and at the end half of the time. Then the
// statement is rolled back, or left running and detached when left_running
// (for a crash to cut off). Returns the first error that is not a refusal,
// with the statement's transaction attached.
inline w_rc_t bulk_statement(vid_t vid, std::mt19937& rng, bool left_running, uint32_t one_in,
                             const std::function<void()>& other_work) {
  const auto r = [&](uint32_t n) { return n == 0 ? 0 : rng() % n; };
  const auto chance = [&](int pct) { return static_cast<int>(r(100)) < pct; };
  W_DO(os_m::begin_xct());
  xct_t* bulk = xct_t::me();
  const bool index = chance(40);
  stid_t into, tree;
  const auto other = [&] {
    xct_t::detach_from_me(bulk);
    other_work();
    xct_t::attach_to_me(bulk);
  };
  w_rc_t error;
  const auto refused = [&](const w_rc_t& rc) {
    if (rc.is_error() && !is_refusal(rc)) error = rc;
    return rc.is_error();
  };
  bool full = refused(os_m::create_file(
      vid, into, index ? smlevel_3::t_temporary : smlevel_3::t_insert_file, serial_t::null, 0));
  if (!full && index) {
    full = refused(os_m::create_index(vid, os_m::t_btree, smlevel_3::t_regular, "u4", tree));
  }
  const uint32_t records = chance(50) ? 1000000 : 200 + r(3000);
  if (!full) {
    append_file_i app(into);
    // Half the loads of an insert file write as the server's file stream
    // does: a page's worth of records under one fix, without record locks,
    // the page let go between the batches (and before other work). Taken
    // from the count, so that the generator's sequence stays as it was.
    const bool batched = !index && (records & 1) != 0;
    for (uint32_t i = 0; i < records && !full; ++i) {
      const std::string body = gen(static_cast<uint32_t>(rng()), index ? 8 : 100 + r(600));
      uint8_t key[4];
      w_be::store32(key, static_cast<uint32_t>(rng()));
      rid_t rid;
      const cvec_t hdr = index ? cvec_t(key, 4) : cvec_t();
      const cvec_t data(body.data(), body.size());
      full = refused(batched ? app.create_rec_covered(hdr, 0, data, rid)
                             : app.create_rec(hdr, 0, data, rid));
      if (batched && i % 16 == 15) app.release_page();
      if (r(one_in) == 0) {
        app.release_page();
        other();
      }
    }
    app.release_page();
  }
  if (!full && index) {
    key_info_t k;
    k.type = sortorder::kt_b;
    k.where = key_info_t::t_hdr;
    k.length = 0;
    stid_t sorted;
    full = refused(os_m::sort_file(into, vid, sorted, smlevel_3::t_temporary, k, 3, true, true,
                                   serial_t::null, false));
    if (!full) {
      other();
      sm_du_stats_t stats;
      full = refused(os_m::bulkld_index(tree, sorted, stats, true, false));
    }
  }
  if (error.is_error()) return error;
  if (chance(50)) other();
  if (left_running) {
    xct_t::detach_from_me(bulk);
    return RCOK;
  }
  return os_m::abort_xct();
}

}  // namespace bulk_testing
