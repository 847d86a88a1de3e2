// Record calls that the log or the volume refuses part-way: a creation, a
// truncation, an append, an overwrite and a destruction fail with the
// refusal and leave the file's records and pages exactly as before, in
// every size class and across the small/large boundary, in regular and
// temporary files; the transaction goes on and commits. Calls by logical
// id keep the id on its record, once, whatever step of a move or of an
// association was refused, and the translation calls catch a stale cached
// translation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "btree/btree.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/lid.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "testing/file_test_util.h"
#include "testing/refused_call_env.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {
namespace smfile_refused_tests {

using file_testing::pattern;
using refused_testing::kind_t;
using refused_testing::log_full;
using refused_testing::volume_full;

using P = smlevel_3;

struct rec_t {
  std::string hdr, body;
  auto operator<=>(const rec_t&) const = default;
};

void PrintTo(const rec_t& r, std::ostream* o) {
  *o << r.hdr.size() << "+" << r.body.size() << " bytes \"" << r.hdr.substr(0, 40) << "\" \""
     << r.body.substr(0, 40) << "\"";
}

// A file as its calls see it: its records (in order of header and body),
// and its disk usage, audited, as text (pages and bytes of both its
// stores, so that a page left allocated or freed shows; free pages of the
// stores' extents are left out, as an extent a store took stays with it
// even when the transaction that took it aborts, and so are the free bytes
// and vacant slots of its pages).
struct file_state_t {
  std::vector<rec_t> recs;
  std::string usage;
  bool operator==(const file_state_t&) const = default;
};

void PrintTo(const file_state_t& f, std::ostream* o) {
  *o << f.recs.size() << " records";
  for (const rec_t& r : f.recs) {
    *o << ", ";
    PrintTo(r, o);
  }
  *o << "\n" << f.usage;
}

// The header and body of a pinned record; what failed instead.
rec_t read_pinned(pin_i& pin) {
  rec_t r;
  r.hdr.assign(pin.hdr(), pin.hdr_size());
  for (bool eof = false; !eof;) {
    const char* part = pin.body();
    if (part == nullptr) return rec_t{"unreadable body", ""};
    r.body.append(part, pin.length());
    if (pin.next_bytes(eof).is_error()) return rec_t{"unreadable piece", ""};
  }
  return r;
}

rec_t unpinnable(const w_rc_t& rc) {
  std::ostringstream o;
  o << rc;
  return rec_t{"unpinnable", o.str()};
}

rec_t read(const rid_t& rid) {
  pin_i pin;
  const w_rc_t rc = pin.pin(rid, 0);
  return rc.is_error() ? unpinnable(rc) : read_pinned(pin);
}

rec_t read(const lvid_t& lvid, const serial_t& lrid) {
  pin_i pin;
  const w_rc_t rc = pin.pin(lvid, lrid, 0);
  return rc.is_error() ? unpinnable(rc) : read_pinned(pin);
}

file_state_t state(const stid_t& fid) {
  file_state_t s;
  {
    scan_file_i scan(fid);
    for (;;) {
      pin_i* pin = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(pin, 0, eof);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (rc.is_error() || eof) break;
      s.recs.push_back(read_pinned(*pin));
    }
  }
  std::sort(s.recs.begin(), s.recs.end());
  sm_du_stats_t du;
  const w_rc_t rc = os_m::get_du_statistics(fid, du, true);
  std::ostringstream o;
  if (rc.is_error()) {
    o << "audit failed: " << rc;
  } else {
    std::ostringstream all;
    du.file.print(all, "");
    std::istringstream lines(all.str());
    for (std::string l; std::getline(lines, l);) {
      // An undone creation leaves its slot's entry vacant, as an abort does.
      if (l.rfind("unalloc_", 0) != 0 && l.rfind("fipg.slots_unused_bs", 0) != 0 &&
          l.rfind("fipg.free_bs", 0) != 0) {
        o << l << "\n";
      }
    }
  }
  s.usage = o.str();
  return s;
}

recflags_t form(const rid_t& rid) {
  file_p page;
  W_COERCE(file_m::locate_page(rid, page, LATCH_SH));
  record_t r;
  W_COERCE(page.get_rec(rid.slot, r));
  return static_cast<recflags_t>(r.flags() & (t_small | t_large_0 | t_large_1 | t_large_2));
}

// The small limit with a 2-byte header: 8108 - 12 - 4.
constexpr uint32_t kSmallMax = 8092;

// The data pages of a body of len bytes under a 2-byte header.
uint32_t data_pages(uint32_t len) { return len <= kSmallMax ? 0 : (len + 8115) / 8116; }

class RefusedRecordCall : public refused_testing::refused_call_test {
 protected:
  // Runs call in a transaction of its own with the n-th pass of the point
  // of kind k refused, for n = 1, 2, ... until a run meets no refusal. A
  // refused call leaves the file as it was, in the same transaction, which
  // then commits, and in the next one. The run that meets no refusal must
  // succeed and leave the file as after says; its transaction is aborted.
  // Returns the number of refusals.
  int sweep_in_xcts(kind_t k, const stid_t& fid, const std::function<w_rc_t()>& call,
                    const std::function<file_state_t()>& after) {
    begin();
    const file_state_t before = state(fid);
    const int refused = sweep(k, 1, false, call, [&] {
      EXPECT_EQ(state(fid), before);
      commit();
      begin();
      EXPECT_EQ(state(fid), before);
    });
    EXPECT_EQ(state(fid), after());
    abort();
    return refused;
  }

  stid_t new_file(P::sm_store_property_t prop) {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, prop, serial_t::null, 0));
    return fid;
  }
  static rid_t new_rec(const stid_t& fid, const rec_t& r) {
    rid_t rid;
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t(r.hdr.data(), r.hdr.size()), 0,
                                  vec_t(r.body.data(), r.body.size()), rid, serial_t::null));
    return rid;
  }
  // A large record whose pages lie in more runs than its descriptor lists
  // (it grows by turns with another record), so that an index page lists
  // them.
  static rid_t scattered_rec(const stid_t& fid, const rec_t& r) {
    uint32_t at = 9000;
    const rid_t rid = new_rec(fid, rec_t{r.hdr, r.body.substr(0, at)});
    const rid_t other = new_rec(fid, rec_t{"", pattern(9000, 3)});
    for (; at < r.body.size() && form(rid) == t_large_0; at += 8116) {
      const std::string part = r.body.substr(at, 8116);
      SM_EXPECT_OK(os_m::append_rec(rid, vec_t(part.data(), part.size()), false));
      SM_EXPECT_OK(os_m::append_rec(other, vec_t(part.data(), part.size()), false));
    }
    if (at < r.body.size()) {
      const std::string rest = r.body.substr(at);
      SM_EXPECT_OK(os_m::append_rec(rid, vec_t(rest.data(), rest.size()), false));
    }
    EXPECT_EQ(form(rid), t_large_1);
    return rid;
  }
};

// What a case does to its record of len body bytes: cut n bytes, append n
// bytes, overwrite n bytes from the start, destroy it, or make it (with len
// bytes; n unused).
enum op_t { cut, add, overwrite, destroy, make };

struct change_t {
  const char* what;
  op_t op;
  uint32_t len;
  uint32_t n;
  bool scattered;
};

const change_t kChanges[] = {
    {"truncation, small", cut, 300, 180, false},
    {"truncation, small to empty", cut, 300, 300, false},
    {"truncation, large to fewer pages", cut, 40000, 15000, false},
    {"truncation, large to one page", cut, 40000, 40000 - kSmallMax - 8, false},
    {"truncation, large to the small limit", cut, 40000, 40000 - kSmallMax, false},
    {"truncation, large to small", cut, 40000, 39900, false},
    {"truncation, large to empty", cut, 40000, 40000, false},
    {"truncation, large within its last page", cut, 20000, 1000, false},
    {"truncation, indexed to fewer pages", cut, 120000, 70000, true},
    {"truncation, indexed to small", cut, 120000, 119900, true},
    {"truncation, indexed to empty", cut, 120000, 120000, true},
    {"append, small", add, 100, 200, false},
    {"append, small to large", add, 100, 9000, false},
    {"append, small limit to large", add, kSmallMax, 1, false},
    {"append, large within its last page", add, 9000, 100, false},
    {"append, large by many pages", add, 9000, 140000, false},
    {"append, indexed", add, 120000, 30000, true},
    {"overwrite, large across pages", overwrite, 40000, 30000, false},
    {"overwrite, indexed across pages", overwrite, 120000, 60000, true},
    {"destruction, large", destroy, 40000, 0, false},
    {"destruction, indexed", destroy, 120000, 0, true},
    {"creation, large", make, 40000, 0, false},
};

// Whether a call of the case has something the point can refuse: every
// change of a regular file logs; in a temporary file only allocations and
// frees are logged, and only those meet a full volume.
bool refusable(const change_t& c, kind_t k, P::sm_store_property_t prop) {
  const uint32_t before = c.op == make ? 0 : data_pages(c.len);
  uint32_t after = before;
  if (c.op == cut) after = data_pages(c.len - c.n);
  if (c.op == add) after = data_pages(c.len + c.n);
  if (c.op == destroy) after = 0;
  if (c.op == make) after = data_pages(c.len);
  if (k == volume_full) return after > before;
  return prop == P::t_regular || after != before;
}

// A change refused at any of its steps leaves the file's records, their
// lengths in step with their bytes, and its pages as they were: reads
// after the commit find every record whole, and the process goes on. (A
// truncated small record kept its length without its bytes; a large one
// kept the length of pages it had freed; an append stopped the process.)
TEST_F(RefusedRecordCall, ChangeLeavesTheFileAsItWas) {
  for (const P::sm_store_property_t prop : {P::t_regular, P::t_temporary}) {
    for (const change_t& c : kChanges) {
      for (const kind_t k : {log_full, volume_full}) {
        if (c.op == cut && k == volume_full) continue;  // a truncation allocates nothing
        SCOPED_TRACE(std::string(c.what) + (prop == P::t_temporary ? ", temporary file, " : ", ") +
                     refused_testing::name(k));
        env.run([&] {
          const rec_t rec{"hh", pattern(c.len, 1)};
          const std::string data = pattern(c.n, 9);
          begin();
          const stid_t fid = new_file(prop);
          // A neighbour on the same page, which nothing may touch.
          (void)new_rec(fid, rec_t{"n", pattern(500, 4)});
          rid_t rid;
          if (c.op != make) rid = c.scattered ? scattered_rec(fid, rec) : new_rec(fid, rec);
          commit();
          const auto call = [&]() -> w_rc_t {
            const vec_t v(data.data(), data.size());
            switch (c.op) {
              case cut:
                return os_m::truncate_rec(rid, c.n);
              case add:
                return os_m::append_rec(rid, v, false);
              case overwrite:
                return os_m::update_rec(rid, 0, v);
              case destroy:
                return os_m::destroy_rec(rid);
              case make:
                return os_m::create_rec(fid, vec_t(rec.hdr.data(), rec.hdr.size()), 0,
                                        vec_t(rec.body.data(), rec.body.size()), rid,
                                        serial_t::null);
            }
            return RC(fcINTERNAL);
          };
          // What the file holds after the call went through: the record
          // under test is the one with header "hh".
          const auto after = [&] {
            file_state_t s = state(fid);
            std::vector<rec_t> recs;
            bool seen = false;
            for (const rec_t& r : s.recs) {
              if (r.hdr != rec.hdr) recs.push_back(r);
              seen |= r.hdr == rec.hdr;
            }
            EXPECT_EQ(seen, c.op != destroy);
            rec_t r = rec;
            if (c.op == cut) r.body.resize(c.len - c.n);
            if (c.op == add) r.body += data;
            if (c.op == overwrite) r.body.replace(0, c.n, data);
            if (c.op != destroy) recs.push_back(r);
            std::sort(recs.begin(), recs.end());
            s.recs = recs;
            return s;
          };
          const int refused = sweep_in_xcts(k, fid, call, after);
          if (refusable(c, k, prop)) {
            EXPECT_GT(refused, 0) << "nothing refused";
          }
          begin();
          SM_EXPECT_OK(os_m::destroy_file(fid));
          commit();
        });
      }
    }
  }
}

// ------------------------------------------------------------ logical ids

class RefusedLogicalCall : public RefusedRecordCall {
 protected:
  serial_t lfile() {
    serial_t lfid;
    SM_EXPECT_OK(os_m::create_file(env.lvid, lfid, P::t_regular, 0));
    return lfid;
  }
  serial_t lrec(const serial_t& lfid, const rec_t& r) {
    serial_t lrid;
    SM_EXPECT_OK(os_m::create_rec(env.lvid, lfid, vec_t(r.hdr.data(), r.hdr.size()), 0,
                                  vec_t(r.body.data(), r.body.size()), lrid));
    return lrid;
  }
  rid_t rid_of(const serial_t& lrid) {
    rid_t rid;
    SM_EXPECT_OK(os_m::serial_to_rid(env.lvid, lrid, rid));
    return rid;
  }
  // The serials of the file's records with the number of records of each.
  std::map<uint32_t, int> serials(const serial_t& lfid) {
    std::map<uint32_t, int> out;
    scan_file_i scan(env.lvid, lfid);
    for (;;) {
      pin_i* pin = nullptr;
      bool eof = false;
      const w_rc_t rc = scan.next(pin, 0, eof);
      EXPECT_FALSE(rc.is_error()) << rc;
      if (rc.is_error() || eof) break;
      ++out[pin->serial_no().data().high()];
    }
    return out;
  }
  // Points serial at rid in the volume's local logical-id index behind the
  // cache's back, as the index stands after a record moved under a cached
  // entry.
  void repoint_behind_cache(const serial_t& serial, const rid_t& rid) {
    stid_t root;
    W_COERCE(os_m::vol_root_index(env.vid, root));
    const char* key = lid_m::local_index_key;
    uint8_t buf[4];
    uint32_t len = sizeof buf;
    bool found = false;
    W_COERCE(os_m::find_assoc(root, cvec_t(key, std::strlen(key)), buf, len, found));
    ASSERT_TRUE(found);
    sdesc_t* sd = nullptr;
    W_COERCE(P::dir->access(stpgid_t(stid_t(env.vid, w_be::load32(buf))), sd, NL, false));
    const lpid_t local = sd->root();
    lid_m* lm = smlevel_4::lid;
    const uint32_t k = serial.data().high();
    const cvec_t kv(&k, sizeof k);
    uint8_t old[lid_m::lid_entry_t::max_save_size];
    uint32_t old_len = sizeof old;
    W_COERCE(
        btree_m::lookup(local, 1, lm->lid_key_type, true, S::t_cc_none, kv, old, old_len, found));
    ASSERT_TRUE(found);
    W_COERCE(
        btree_m::remove(local, 1, lm->lid_key_type, true, S::t_cc_none, kv, cvec_t(old, old_len)));
    const lid_m::lid_entry_t e{shrid_t(rid)};
    uint8_t el[lid_m::lid_entry_t::max_save_size];
    e.save(el);
    W_COERCE(btree_m::insert(local, 1, lm->lid_key_type, true, S::t_cc_none, kv,
                             cvec_t(el, e.save_size())));
  }

  using S = smlevel_0;
};

// A record that moves (an append or a truncation that its page has no
// room for, by logical id or through a pin) and is refused part-way stays
// where it was, under its logical id, once: no copy of it is left behind,
// and the id names it in the index, in the cache and through every
// translation. (The old record could stay beside its moved copy, or the id
// lose its entry.)
TEST_F(RefusedLogicalCall, MovedRecordStaysUnderItsLogicalId) {
  struct move_t {
    const char* what;
    uint32_t len;
    bool append;  // else a truncation to 3000 bytes
    bool pinned;  // through a pin
  };
  const move_t kMoves[] = {
      {"append", 100, true, false},
      {"truncation of a large record", 20000, false, false},
      {"append through a pin", 100, true, true},
      {"truncation of a large record through a pin", 20000, false, true},
  };
  for (const move_t& c : kMoves) {
    for (const kind_t k : {log_full, volume_full}) {
      SCOPED_TRACE(std::string(c.what) + ", " + refused_testing::name(k));
      env.run([&] {
        const rec_t before{"h", pattern(c.len, 4)};
        const std::string more = pattern(300, 5);
        begin();
        const serial_t lfid = lfile();
        const serial_t lrid = lrec(lfid, before);
        const rid_t where = rid_of(lrid);
        sm_testing::fill_page_of(where);
        const std::map<uint32_t, int> recs = serials(lfid);
        commit();
        begin();
        const int refused = sweep(
            k, 1, false,
            [&] {
              const vec_t v(more.data(), more.size());
              if (!c.pinned) {
                return c.append ? os_m::append_rec(env.lvid, lrid, v)
                                : os_m::truncate_rec(env.lvid, lrid, c.len - 3000);
              }
              pin_i pin;
              W_DO(pin.pin(env.lvid, lrid, 0));
              return c.append ? pin.append_rec(v) : pin.truncate_rec(c.len - 3000);
            },
            [&] {
              EXPECT_EQ(rid_of(lrid), where);
              EXPECT_EQ(read(env.lvid, lrid), before);
              EXPECT_EQ(read(where), before);
              EXPECT_EQ(serials(lfid), recs);
              commit();
              begin();
              EXPECT_EQ(read(env.lvid, lrid), before);
            });
        EXPECT_NE(rid_of(lrid), where);
        const rec_t after{before.hdr, c.append ? before.body + more : before.body.substr(0, 3000)};
        EXPECT_EQ(read(env.lvid, lrid), after);
        abort();
        if (k == log_full) {
          EXPECT_GT(refused, 0) << "nothing refused";
        }
      });
    }
  }
}

// A record made or destroyed by logical id goes with its id: a refusal of
// either step leaves neither a record without its id nor an id without
// its record.
TEST_F(RefusedLogicalCall, RecordAndItsIdComeAndGoTogether) {
  for (const kind_t k : {log_full, volume_full}) {
    SCOPED_TRACE(refused_testing::name(k));
    env.run([&] {
      begin();
      const serial_t lfid = lfile();
      const serial_t kept = lrec(lfid, rec_t{"k", pattern(200, 1)});
      commit();
      const rec_t made{"m", pattern(30000, 2)};
      serial_t lrid;
      begin();
      int refused = sweep(
          k, 1, false,
          [&] {
            return os_m::create_rec(env.lvid, lfid, vec_t(made.hdr.data(), made.hdr.size()), 0,
                                    vec_t(made.body.data(), made.body.size()), lrid);
          },
          [&] {
            EXPECT_EQ(serials(lfid), (std::map<uint32_t, int>{{kept.data().high(), 1}}));
            rid_t rid;
            EXPECT_EQ(os_m::serial_to_rid(env.lvid, lrid, rid).err_num(), eBADLOGICALID);
          });
      EXPECT_EQ(read(env.lvid, lrid), made);
      commit();
      EXPECT_GT(refused, 0) << "nothing refused";
      if (k == volume_full) return;  // a destruction allocates nothing
      begin();
      refused = sweep(
          k, 1, false, [&] { return os_m::destroy_rec(env.lvid, lrid); },
          [&] {
            EXPECT_EQ(read(env.lvid, lrid), made);
            EXPECT_EQ(serials(lfid).size(), 2u);
          });
      rid_t rid;
      EXPECT_EQ(os_m::serial_to_rid(env.lvid, lrid, rid).err_num(), eBADLOGICALID);
      EXPECT_EQ(serials(lfid).size(), 1u);
      commit();
      EXPECT_GT(refused, 0) << "nothing refused";
    });
  }
}

// The translation calls check what a translation leads to, as the calls by
// logical id do: a cached one left stale (the record moved behind the
// cache's back) is dropped and the id looked up again; an id whose record
// or file is gone names nothing. (They returned the cached translation as
// it was.)
TEST_F(RefusedLogicalCall, TranslationsCatchAStaleCacheEntry) {
  env.run([&] {
    begin();
    const serial_t lfid = lfile();
    stid_t fid;
    SM_EXPECT_OK(os_m::serial_to_stid(env.lvid, lfid, fid));
    const serial_t lrid = lrec(lfid, rec_t{"", "original"});
    const rid_t old_rid = rid_of(lrid);  // the translation is cached now
    rid_t moved;
    SM_EXPECT_OK(os_m::_create_rec(fid, vec_t("", 0), 0, vec_t("original", 8), moved, lrid, true));
    SM_EXPECT_OK(os_m::destroy_rec(old_rid));
    repoint_behind_cache(lrid, moved);
    EXPECT_EQ(rid_of(lrid), moved);
    serial_t file_of;
    SM_EXPECT_OK(os_m::lfid_of_lrid(env.lvid, lrid, file_of));
    EXPECT_EQ(file_of, lfid);

    // Again with the old slot taken by a record of another serial.
    rid_t again;
    SM_EXPECT_OK(os_m::_create_rec(fid, vec_t("", 0), 0, vec_t("second", 6), again, lrid, true));
    SM_EXPECT_OK(os_m::destroy_rec(moved));
    rid_t squatter;
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t("", 0), 0, vec_t("squatter", 8), squatter,
                                  serial_t(4242, false)));
    repoint_behind_cache(lrid, again);
    EXPECT_EQ(rid_of(lrid), again);

    // A record destroyed by its physical id leaves its id naming nothing.
    SM_EXPECT_OK(os_m::destroy_rec(again));
    rid_t none;
    EXPECT_EQ(os_m::serial_to_rid(env.lvid, lrid, none).err_num(), eBADLOGICALID);
    EXPECT_EQ(os_m::lfid_of_lrid(env.lvid, lrid, file_of).err_num(), eBADLOGICALID);
    commit();

    // A file destroyed by its physical id leaves its cached id naming
    // nothing.
    begin();
    const serial_t other = lfile();
    stid_t other_fid;
    SM_EXPECT_OK(os_m::serial_to_stid(env.lvid, other, other_fid));
    commit();
    begin();
    SM_EXPECT_OK(os_m::destroy_file(other_fid));
    commit();
    begin();
    stid_t stale;
    EXPECT_EQ(os_m::serial_to_stid(env.lvid, other, stale).err_num(), eBADLOGICALID)
        << "led to " << stale;
    commit();
  });
}

}  // namespace smfile_refused_tests
}  // namespace
