// Tests of the logical-identifier manager on real volumes with real
// logical-id indexes (B+-trees): the stored entry format, serial numbering
// and reservation, associations and their size limits, typed lookups,
// remote-reference chains, the cache (page fill, replacement, volume
// removal), new logical volume ids, and the cache after an aborted change.
#include "interface/lid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "btree/btree.h"
#include "file/dir.h"
#include "file/file.h"
#include "interface/sm.h"
#include "log/log.h"
#include "testing/logged_volume_env.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "w_endian.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {
namespace lid_tests {

using S = smlevel_0;
using entry_t = lid_m::lid_entry_t;

// The counters a and b that a new volume's logical-id indexes start from.
constexpr uint32_t kLocalStart = 10;
constexpr uint32_t kRemoteStart = 20;

uint32_t err(const w_rc_t& rc) { return rc.is_error() ? rc.err_num() : 0; }

serial_t local(uint32_t counter) { return serial_t(counter, false); }
serial_t remote(uint32_t counter) { return serial_t(counter, true); }

// Writes an element of the local index in its stored form, built here byte
// by byte so that the manager's own encoder is checked against it.
void put_raw(const lpid_t& root, const serial_t& s, const std::vector<uint8_t>& el) {
  const key_type_s kc[] = {{'u', 0, 4}};
  const uint32_t key = s.data().high();
  W_COERCE(btree_m::insert(root, 1, kc, true, S::t_cc_none, cvec_t(&key, 4),
                           cvec_t(el.data(), el.size())));
}

std::vector<uint8_t> be_words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    uint8_t b[4];
    w_be::store32(b, w);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// One volume with its two logical-id indexes in the state that the
// interface object's index creation leaves: t_max at the local start and at
// the remote start, and the root index's store entry one above the local
// start.
struct lid_volume {
  vid_t vid;
  lvid_t lvid;
  lpid_t local_root, remote_root;

  void create(vid_t v, const lvid_t& l) {
    vid = v;
    lvid = l;
    stid_t a, b;
    W_COERCE(io_m::create_store(v, 100, S::st_regular, a, 0, 1));
    W_COERCE(io_m::create_store(v, 100, S::st_regular, b, 0, 1));
    W_COERCE(btree_m::create(stpgid_t(a), local_root, false));
    W_COERCE(btree_m::create(stpgid_t(b), remote_root, false));
    put_raw(local_root, local(kLocalStart), be_words({16}));
    put_raw(local_root, remote(kRemoteStart), be_words({16}));
    put_raw(local_root, local(kLocalStart + 1), be_words({2, 2}));  // store 2: the root index
  }
};

class LidMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v1", 256 * 8, vid_t(1), lvid_t(0x0A000001, 100));
    world.make_volume("v2", 256 * 8, vid_t(2), lvid_t(0x0A000001, 200));
    world.make_volume("v3", 256 * 8, vid_t(3), lvid_t(0x0A000001, 300));
    vols[0].create(vid_t(1), lvid_t(0x0A000001, 100));
    vols[1].create(vid_t(2), lvid_t(0x0A000001, 200));
    vols[2].create(vid_t(3), lvid_t(0x0A000001, 300));
    for (const lid_volume& v : vols) add(lm, v);
  }
  static void add(lid_m& m, const lid_volume& v) {
    W_COERCE(m._add_volume(v.vid, v.lvid, v.local_root, v.remote_root));
  }
  serial_t next(const lid_volume& v, lid_m::ref_type_t kind = lid_m::t_local_ref) {
    vid_t vid;
    serial_t s;
    W_COERCE(lm.generate_new_serials(v.lvid, vid, 1, s, kind));
    EXPECT_EQ(vid, v.vid);
    return s;
  }

  vol_testing::vol_world world;
  lid_volume vols[3];
  lid_m lm{20, 100};
};

// ---------------------------------------------------------------- entries

TEST(LidEntry, StoredFormIsBigEndianAndCutToTheType) {
  const struct {
    entry_t e;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {entry_t(shrid_t(0x01020304, 0x0A0B0C0D, -2)),
       {0, 0, 0, 1, 1, 2, 3, 4, 10, 11, 12, 13, 0xFF, 0xFE, 0, 0}},
      {entry_t(uint32_t{0x11223344}), {0, 0, 0, 2, 0x11, 0x22, 0x33, 0x44}},
      {entry_t(spid_t(7, 9)), {0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 9}},
      {entry_t(lid_t(0x80690207, 873, 5, true)),
       {0, 0, 0, 8, 0x80, 0x69, 2, 7, 0, 0, 3, 0x69, 0x80, 0, 0, 11}},
      {entry_t(lid_m::t_max), {0, 0, 0, 16}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.e.save_size(), c.bytes.size());
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof out);
    c.e.save(out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.e;
    entry_t back;
    ASSERT_FALSE(
        entry_t::load(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), back).is_error());
    EXPECT_EQ(back, c.e);
  }
  EXPECT_EQ(entry_t(shrid_t(1, 2, -3)).shrid(), shrid_t(1, 2, -3));
  EXPECT_EQ(entry_t(lid_t(1, 2, 3, true)).lid(), lid_t(1, 2, 3, true));
}

TEST(LidEntry, DamagedElementsAreRefused) {
  const std::vector<uint8_t> bad[] = {
      {},                                    // no type
      {0, 0, 0},                             // short type
      {0, 0, 0, 3, 0, 0, 0, 1},              // no such type
      {0, 0, 0, 0},                          // unset
      {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0},  // store entry too long
      {0, 0, 0, 1, 0, 0, 0, 1},              // record entry too short
      {0, 0, 0, 16, 0, 0, 0, 0},             // placeholder with an id
  };
  for (const auto& b : bad) {
    entry_t e(uint32_t{5});
    EXPECT_EQ(err(entry_t::load(b.data(), static_cast<uint32_t>(b.size()), e)), eBADLOGICALIDTYPE);
    EXPECT_EQ(e, entry_t(uint32_t{5}));  // left as it was
  }
}

TEST(LidEntry, PrintedForms) {
  const struct {
    entry_t e;
    const char* text;
  } cases[] = {
      {entry_t(shrid_t(4, 3, 2)), "record: shrid = sr(3.4.2)"},
      {entry_t(uint32_t{12}), "store: snum = 12"},
      {entry_t(spid_t(40, 12)), "store page: spid = 12.40"},
      {entry_t(lid_m::t_max), "t_max entry"},
  };
  for (const auto& c : cases) {
    std::ostringstream o;
    o << c.e;
    EXPECT_EQ(o.str(), c.text);
  }
  std::ostringstream o;
  o << entry_t(lid_t(1, 2, 3, false));
  EXPECT_EQ(o.str().rfind("lid: lid = ", 0), 0u);
}

TEST(LidEntryDeathTest, SaveSizeOfAnUnknownTypeIsFatal) {
  entry_t e;
  EXPECT_DEATH((void)e.save_size(), "Feature is not implemented");
  EXPECT_DEATH(entry_t bare(lid_m::t_rec), "assertion failed");
}

TEST(LidEntryDeathTest, InvalidTypeStopsWhenPrinted) {
  entry_t e;
  e.set_type(static_cast<lid_m::entry_type_t>(3));
  EXPECT_DEATH(
      {
        std::ostringstream o;
        o << e;
      },
      "INVALID LID TYPE");
}

// ---------------------------------------------------------------- serials

TEST_F(LidMgr, FreshIndexNumbersAboveTheRootIndexSerial) {
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 2));
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 3));
  EXPECT_EQ(next(vols[0], lid_m::t_remote_ref), remote(kRemoteStart + 1));
  // Another volume numbers on its own.
  EXPECT_EQ(next(vols[1]), local(kLocalStart + 2));
}

TEST_F(LidMgr, RunsOfSerials) {
  vid_t vid;
  serial_t first;
  // A run of 0 names the serial that the next call hands out.
  ASSERT_FALSE(lm.generate_new_serials(vols[0].lvid, vid, 0, first, lid_m::t_local_ref).is_error());
  EXPECT_EQ(first, local(kLocalStart + 2));
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 2));
  ASSERT_FALSE(lm.generate_new_serials(vols[0].lvid, vid, 5, first, lid_m::t_local_ref).is_error());
  EXPECT_EQ(first, local(kLocalStart + 3));
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 8));
  // Runs longer than a reservation, and singles across reservations.
  ASSERT_FALSE(
      lm.generate_new_serials(vols[0].lvid, vid, 250, first, lid_m::t_local_ref).is_error());
  EXPECT_EQ(first, local(kLocalStart + 9));
  for (uint32_t i = 0; i < 230; ++i) EXPECT_EQ(next(vols[0]), local(kLocalStart + 259 + i));
  EXPECT_EQ(err(lm.generate_new_serials(lvid_t(9, 9), vid, 1, first, lid_m::t_local_ref)), eBADVOL);
}

TEST_F(LidMgr, CounterOverflowIsRefusedAndChangesNothing) {
  // A placeholder near the top of the counter, then a fresh registration.
  put_raw(vols[0].local_root, local(0x3FFFFFF0), be_words({16}));
  lid_m m(20, 10);
  add(m, vols[0]);
  vid_t vid;
  serial_t first;
  // Reserving 100 would pass the top of the counter.
  EXPECT_EQ(err(m.generate_new_serials(vols[0].lvid, vid, 1, first, lid_m::t_local_ref)),
            eMAXLOGICALID);
  ASSERT_FALSE(m.generate_new_serials(vols[0].lvid, vid, 15, first, lid_m::t_local_ref).is_error());
  EXPECT_EQ(first, local(0x3FFFFFF1));
  EXPECT_EQ(err(m.generate_new_serials(vols[0].lvid, vid, 1, first, lid_m::t_local_ref)),
            eMAXLOGICALID);
  EXPECT_EQ(err(m.generate_new_serials(vols[0].lvid, vid, 2, first, lid_m::t_local_ref)),
            eMAXLOGICALID);
}

TEST_F(LidMgr, AliasVolumesCannotReserveSerials) {
  ASSERT_FALSE(lm.add_remote_volume(vid_t(0x8003), lvid_t(77, 1)).is_error());
  vid_t vid;
  EXPECT_FALSE(lm.lookup(lvid_t(77, 1), vid).is_error());
  EXPECT_EQ(vid, vid_t(0x8003));
  serial_t first;
  EXPECT_EQ(err(lm.generate_new_serials(lvid_t(77, 1), vid, 1, first, lid_m::t_local_ref)),
            eNOTONREMOTEVOL);
  // Only the local-only lookup skips it.
  entry_t e;
  EXPECT_EQ(err(lm.lookup_srv(lid_t(lvid_t(77, 1), local(3)), e)), eBADVOL);
}

TEST_F(LidMgr, NumberingContinuesAfterRestartAboveTheGreatestKeyOfEachKind) {
  const serial_t a = next(vols[0]);
  const serial_t b = next(vols[0], lid_m::t_remote_ref);
  ASSERT_FALSE(lm.associate(vols[0].lvid, a, stid_t(vols[0].vid, 33), false).is_error());
  ASSERT_FALSE(lm.associate(vols[0].lvid, b, vols[1].lvid, local(kLocalStart + 1)).is_error());
  // Serials reserved but not used are not remembered across a restart.
  for (int i = 0; i < 5; ++i) next(vols[0]);
  lid_m again(20, 10);
  add(again, vols[0]);
  vid_t vid;
  serial_t s;
  ASSERT_FALSE(again.generate_new_serials(vols[0].lvid, vid, 1, s, lid_m::t_local_ref).is_error());
  EXPECT_EQ(s, local(kLocalStart + 3));
  ASSERT_FALSE(again.generate_new_serials(vols[0].lvid, vid, 1, s, lid_m::t_remote_ref).is_error());
  EXPECT_EQ(s, remote(kRemoteStart + 2));
}

// ---------------------------------------------------------------- associations

TEST_F(LidMgr, TypedLookupsOfEachKindOfAssociation) {
  const lvid_t& lv = vols[0].lvid;
  const serial_t sr = next(vols[0]), ss = next(vols[0]), sp = next(vols[0]), sn = next(vols[0]);
  const rid_t rid(lpid_t(vols[0].vid, 40, 123), 7);
  ASSERT_FALSE(lm.associate(lv, sr, rid, false).is_error());
  ASSERT_FALSE(lm.associate(lv, ss, stid_t(vols[0].vid, 41), false).is_error());
  ASSERT_FALSE(lm.associate(lv, sp, stpgid_t(vols[0].vid, 42, 99), false).is_error());
  ASSERT_FALSE(lm.associate(lv, sn, stpgid_t(vols[0].vid, 43, 0), false).is_error());
  for (bool cache : {false, true}) {
    lm.cache_enable() = cache;
    lid_t l(lv, sr);
    rid_t r;
    stid_t st;
    stpgid_t sg;
    ASSERT_FALSE(lm.lookup(l, r).is_error());
    EXPECT_EQ(r, rid);
    l = lid_t(lv, ss);
    ASSERT_FALSE(lm.lookup(l, st).is_error());
    EXPECT_EQ(st, stid_t(vols[0].vid, 41));
    ASSERT_FALSE(lm.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(vols[0].vid, 41, 0));
    l = lid_t(lv, sp);
    ASSERT_FALSE(lm.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(vols[0].vid, 42, 99));
    EXPECT_EQ(err(lm.lookup(l, st)), eBADLOGICALIDTYPE);  // a one-page index is no store
    l = lid_t(lv, sn);
    ASSERT_FALSE(lm.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(vols[0].vid, 43, 0));
    l = lid_t(lv, sr);
    EXPECT_EQ(err(lm.lookup(l, st)), eBADLOGICALIDTYPE);
    l = lid_t(lv, ss);
    EXPECT_EQ(err(lm.lookup(l, r)), eBADLOGICALIDTYPE);
    l = lid_t(lv, local(5000));
    EXPECT_EQ(err(lm.lookup(l, r)), eBADLOGICALID);
    l = lid_t(lvid_t(5, 5), sr);
    EXPECT_EQ(err(lm.lookup(l, r)), eBADVOL);
  }
  // The index holds the stored forms, whatever the cache says.
  entry_t e;
  ASSERT_FALSE(lm.lookup_srv(lid_t(lv, sp), e).is_error());
  EXPECT_EQ(e, entry_t(spid_t(99, 42)));
  EXPECT_EQ(err(lm.lookup_srv(lid_t(lv, local(5000)), e)), eBADLOGICALID);
}

TEST_F(LidMgr, ReplaceAndRefusals) {
  const lvid_t& lv = vols[0].lvid;
  const serial_t s = next(vols[0]);
  EXPECT_EQ(err(lm.associate(lv, s, stid_t(vols[0].vid, 5), true)), eBADLOGICALID);
  ASSERT_FALSE(lm.associate(lv, s, stpgid_t(vols[0].vid, 5, 77), false).is_error());
  EXPECT_EQ(err(lm.associate(lv, s, stid_t(vols[0].vid, 6), false)), eDUPLICATE);
  ASSERT_FALSE(lm.associate(lv, s, stid_t(vols[0].vid, 6), true).is_error());
  lid_t l(lv, s);
  stid_t st;
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(st, stid_t(vols[0].vid, 6));
  EXPECT_EQ(err(lm.associate(lvid_t(1, 1), s, stid_t(vols[0].vid, 6), false)), eBADVOL);
  EXPECT_EQ(err(lm.remove(lv, local(4444))), eBADLOGICALID);
  EXPECT_EQ(err(lm.remove(lvid_t(1, 1), s)), eBADVOL);
}

// Serials at both ends of each kind and the widest element.
TEST_F(LidMgr, AssociationsAtTheSizeLimits) {
  const lvid_t& lv = vols[0].lvid;
  const struct {
    serial_t s;
    entry_t e;
  } cases[] = {
      {local(kLocalStart + 2), entry_t(shrid_t(0xFFFFFFFF, 0xFFFFFFFF, -32768))},
      {local(0x3FFFFFFF), entry_t(shrid_t(0, 1, 32767))},
      {local(kLocalStart + 3), entry_t(uint32_t{0xFFFFFFFF})},
      {local(kLocalStart + 4), entry_t(spid_t(0xFFFFFFFF, 0xFFFFFFFF))},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(lm._associate(lv, c.s, c.e, false).is_error());
    entry_t back;
    ASSERT_FALSE(lm.lookup_srv(lid_t(lv, c.s), back).is_error());
    EXPECT_EQ(back, c.e);
  }
  // References to the greatest ids of both kinds, from the greatest remote serial.
  const lid_t far_local(0xFFFFFFFF, 0xFFFFFFFF, 0x3FFFFFFF, false);
  const lid_t far_remote(0xFFFFFFFF, 0xFFFFFFFF, 0x3FFFFFFF, true);
  ASSERT_FALSE(lm.associate(lv, remote(0x3FFFFFFF), far_local.lvid, far_local.serial).is_error());
  ASSERT_FALSE(
      lm.associate(lv, remote(kRemoteStart + 1), far_remote.lvid, far_remote.serial).is_error());
  serial_t s;
  bool found = false;
  ASSERT_FALSE(lm.check_duplicate_remote(far_local, lv, s, found).is_error());
  EXPECT_TRUE(found);
  EXPECT_EQ(s, remote(0x3FFFFFFF));
  ASSERT_FALSE(lm.check_duplicate_remote(far_remote, lv, s, found).is_error());
  EXPECT_TRUE(found);
  EXPECT_EQ(s, remote(kRemoteStart + 1));
  // The greatest remote serial is still a remote mark after a restart.
  lid_m again(20, 10);
  add(again, vols[0]);
  vid_t vid;
  EXPECT_EQ(err(again.generate_new_serials(lv, vid, 1, s, lid_m::t_remote_ref)), eMAXLOGICALID);
}

TEST_F(LidMgr, RemovingTheHighWaterSerialLeavesAPlaceholderThatDoesNotBlockLaterIds) {
  const lvid_t& lv = vols[0].lvid;
  // Freshly registered, the root index's serial is the local high-water mark.
  const serial_t root_serial = local(kLocalStart + 1);
  ASSERT_FALSE(lm.remove(lv, root_serial).is_error());
  lid_t l(lv, root_serial);
  stid_t st;
  EXPECT_EQ(err(lm.lookup(l, st)), eBADLOGICALID);
  entry_t e;
  vid_t vid;
  ASSERT_FALSE(lm.lookup(l, e, vid).is_error());
  EXPECT_EQ(e.type(), lid_m::t_max);
  {
    // The placeholder keeps numbering above the removed mark after a restart.
    lid_m again(20, 10);
    add(again, vols[0]);
    serial_t s;
    ASSERT_FALSE(again.generate_new_serials(lv, vid, 1, s, lid_m::t_local_ref).is_error());
    EXPECT_EQ(s, local(kLocalStart + 2));
  }
  // The freed serial can be associated again, and fresh ones as ever.
  ASSERT_FALSE(lm.associate(lv, root_serial, stid_t(vols[0].vid, 2), false).is_error());
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(st, stid_t(vols[0].vid, 2));
  const serial_t fresh = next(vols[0]);
  EXPECT_GT(fresh, root_serial);
  ASSERT_FALSE(lm.associate(lv, fresh, stid_t(vols[0].vid, 9), false).is_error());
  // A serial below the mark and below another key leaves nothing behind.
  const serial_t later = next(vols[0]);
  ASSERT_FALSE(lm.associate(lv, later, stid_t(vols[0].vid, 10), false).is_error());
  ASSERT_FALSE(lm.remove(lv, fresh).is_error());
  EXPECT_EQ(err(lm.lookup_srv(lid_t(lv, fresh), e)), eBADLOGICALID);
}

// The greatest serial of its kind in the index, removed while the in-memory
// mark lies above it, must not be handed out again after a restart.
TEST_F(LidMgr, ARemovedGreatestSerialIsNotReusedAfterARestart) {
  const lvid_t& lv = vols[0].lvid;
  for (auto kind : {lid_m::t_local_ref, lid_m::t_remote_ref}) {
    const serial_t a = next(vols[0], kind), b = next(vols[0], kind);
    if (kind == lid_m::t_local_ref) {
      ASSERT_FALSE(lm.associate(lv, a, stid_t(vols[0].vid, 8), false).is_error());
      ASSERT_FALSE(lm.associate(lv, b, stid_t(vols[0].vid, 9), false).is_error());
    } else {
      ASSERT_FALSE(lm.associate(lv, a, vols[1].lvid, local(kLocalStart + 1)).is_error());
      ASSERT_FALSE(lm.associate(lv, b, vols[2].lvid, local(kLocalStart + 1)).is_error());
    }
    ASSERT_FALSE(lm.remove(lv, b).is_error());
    entry_t e;
    ASSERT_FALSE(lm.lookup_srv(lid_t(lv, b), e).is_error());
    EXPECT_EQ(e.type(), lid_m::t_max);
    lid_m again(20, 10);
    add(again, vols[0]);
    vid_t vid;
    serial_t s;
    ASSERT_FALSE(again.generate_new_serials(lv, vid, 1, s, kind).is_error());
    EXPECT_GT(s, b);
  }
}

// ---------------------------------------------------------------- references

TEST_F(LidMgr, RemoteReferenceChainsResolveToTheFinalObject) {
  // A (remote on v1) -> B (remote on v2) -> C (local on v3, a store).
  const serial_t c = next(vols[2]);
  ASSERT_FALSE(lm.associate(vols[2].lvid, c, stid_t(vols[2].vid, 50), false).is_error());
  const serial_t b = next(vols[1], lid_m::t_remote_ref);
  ASSERT_FALSE(lm.associate(vols[1].lvid, b, vols[2].lvid, c).is_error());
  const serial_t a = next(vols[0], lid_m::t_remote_ref);
  ASSERT_FALSE(lm.associate(vols[0].lvid, a, vols[1].lvid, b).is_error());

  const uint32_t remote_lookups = smthread_t::running_stats().lid_remote_lookups;
  lid_t l(vols[0].lvid, a);
  stid_t st;
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(st, stid_t(vols[2].vid, 50));
  EXPECT_EQ(l, lid_t(vols[2].lvid, c));
  EXPECT_EQ(smthread_t::running_stats().lid_remote_lookups, remote_lookups + 2);

  lid_t ll(vols[0].lvid, a);
  ASSERT_FALSE(lm.lookup_local(ll).is_error());
  EXPECT_EQ(ll, lid_t(vols[2].lvid, c));
  lid_t loc(vols[2].lvid, c);
  ASSERT_FALSE(lm.lookup_local(loc).is_error());
  EXPECT_EQ(loc, lid_t(vols[2].lvid, c));
  lid_t dangling(vols[0].lvid, remote(900));
  EXPECT_EQ(err(lm.lookup_local(dangling)), eBADLOGICALID);

  serial_t dup;
  bool found = false;
  ASSERT_FALSE(
      lm.check_duplicate_remote(lid_t(vols[1].lvid, b), vols[0].lvid, dup, found).is_error());
  EXPECT_TRUE(found);
  EXPECT_EQ(dup, a);
  ASSERT_FALSE(
      lm.check_duplicate_remote(lid_t(vols[2].lvid, c), vols[0].lvid, dup, found).is_error());
  EXPECT_FALSE(found);

  // Removing a reference removes its remote-index entry with it.
  ASSERT_FALSE(lm.remove(vols[0].lvid, a).is_error());
  ASSERT_FALSE(
      lm.check_duplicate_remote(lid_t(vols[1].lvid, b), vols[0].lvid, dup, found).is_error());
  EXPECT_FALSE(found);
}

TEST_F(LidMgr, AReferenceCycleOnDiskIsRefusedNotFollowedForEver) {
  const serial_t a = next(vols[0], lid_m::t_remote_ref);
  const serial_t b = next(vols[1], lid_m::t_remote_ref);
  ASSERT_FALSE(lm.associate(vols[0].lvid, a, vols[1].lvid, b).is_error());
  ASSERT_FALSE(lm.associate(vols[1].lvid, b, vols[0].lvid, a).is_error());
  lid_t l(vols[0].lvid, a);
  stid_t st;
  EXPECT_EQ(err(lm.lookup(l, st)), eBADLOGICALID);
  lid_t ll(vols[0].lvid, a);
  EXPECT_EQ(err(lm.lookup_local(ll)), eBADLOGICALID);
}

// ---------------------------------------------------------------- cache

TEST_F(LidMgr, TranslationsAreServedFromTheCacheUntilRemoved) {
  const lvid_t& lv = vols[0].lvid;
  const serial_t s = next(vols[0]);
  ASSERT_FALSE(lm.associate(lv, s, stid_t(vols[0].vid, 61), false).is_error());
  const smthread_stats_t before = smthread_t::running_stats();
  lid_t l(lv, s);
  stid_t st;
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, before.lid_cache_hits + 1);
  lm.cache_remove(l);
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, before.lid_cache_hits + 1);
  ASSERT_FALSE(lm.lookup(l, st).is_error());  // the miss cached it again
  EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, before.lid_cache_hits + 2);
  EXPECT_EQ(smthread_t::running_stats().lid_lookups, before.lid_lookups + 3);
  EXPECT_EQ(smthread_t::running_stats().lid_inserts, before.lid_inserts);
  // A removed id is no longer answered from the cache.
  ASSERT_FALSE(lm.remove(lv, s).is_error());
  EXPECT_EQ(err(lm.lookup(l, st)), eBADLOGICALID);
}

TEST_F(LidMgr, ARecordMissCachesEveryRecordOfItsPage) {
  file_m fm;  // the record-file manager's space tables
  stid_t fid;
  lpid_t first;
  ASSERT_FALSE(io_m::create_store(vols[0].vid, 100, S::st_regular, fid).is_error());
  ASSERT_FALSE(file_m::create(fid, first).is_error());
  sinfo_s si(fid.store, sinfo_s::t_file, 100, 0, 2, first.page, serial_t::null);
  sdesc_t sd;
  sd.init(stpgid_t(fid), si);
  const lvid_t& lv = vols[0].lvid;
  std::vector<rid_t> rids;
  std::vector<serial_t> serials;
  for (int i = 0; i < 4; ++i) {
    // The third record has no logical id.
    const serial_t s = i == 2 ? serial_t::null : next(vols[0]);
    rid_t rid;
    ASSERT_FALSE(
        file_m::create_rec(fid, lpid_t::null, 0, cvec_t("h", 1), cvec_t("body", 4), s, sd, rid)
            .is_error());
    rids.push_back(rid);
    serials.push_back(s);
  }
  ASSERT_EQ(rids[0].pid, rids[3].pid);
  // Only the first record is in the index; its miss loads the whole page.
  ASSERT_FALSE(lm.associate(lv, serials[0], rids[0], false).is_error());
  lm.cache_remove(lid_t(lv, serials[0]));
  lid_t l(lv, serials[0]);
  rid_t r;
  ASSERT_FALSE(lm.lookup(l, r).is_error());
  EXPECT_EQ(r, rids[0]);
  const uint32_t hits = smthread_t::running_stats().lid_cache_hits;
  for (int i : {1, 3}) {
    lid_t li(lv, serials[i]);
    ASSERT_FALSE(lm.lookup(li, r).is_error());
    EXPECT_EQ(r, rids[i]);
  }
  EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, hits + 2);
  lid_t null_id(lv, serial_t::null);
  EXPECT_EQ(err(lm.lookup(null_id, r)), eBADLOGICALID);
  // With the cache off nothing is learnt.
  lm.cache_remove(lid_t(lv, serials[1]));
  lm.cache_remove(lid_t(lv, serials[0]));
  lm.cache_enable() = false;
  ASSERT_FALSE(lm.lookup(l, r).is_error());
  lm.cache_enable() = true;
  lid_t l1(lv, serials[1]);
  EXPECT_EQ(err(lm.lookup(l1, r)), eBADLOGICALID);
}

TEST_F(LidMgr, TheCacheHoldsAtMostItsSizeAndReplacesTheOldestUnreferenced) {
  lid_m m(20, 4);
  add(m, vols[0]);
  EXPECT_EQ(m.cache_size(), 4);
  const lvid_t& lv = vols[0].lvid;
  auto cached = [&](int i) {
    lid_t l(lv, serial_t(serial_t_data{200001u + 2u * static_cast<uint32_t>(i)}));
    entry_t e;
    vid_t vid;
    return !m.lookup(l, e, vid).is_error();  // not in the index: only the cache answers
  };
  ASSERT_FALSE(m.test_cache(lv, 4).is_error());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cached(i)) << i;
  // All four referenced: the sweep clears them and takes the entry it
  // started at (index 0, id 0); the next new id takes index 1.
  ASSERT_FALSE(m.test_cache(lv, 6).is_error());
  EXPECT_FALSE(cached(0));
  EXPECT_FALSE(cached(1));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(cached(i)) << i;
  // A cache size below one still caches one entry.
  lid_m tiny(20, 0);
  EXPECT_EQ(tiny.cache_size(), 1);
}

TEST_F(LidMgr, VolumeRemovalDropsItsCachedIds) {
  const serial_t s0 = next(vols[0]), s1 = next(vols[1]);
  ASSERT_FALSE(lm.associate(vols[0].lvid, s0, stid_t(vols[0].vid, 7), false).is_error());
  ASSERT_FALSE(lm.associate(vols[1].lvid, s1, stid_t(vols[1].vid, 7), false).is_error());
  EXPECT_TRUE(lm.is_mounted(vols[0].lvid));
  lvid_t lv;
  ASSERT_FALSE(lm.get_lvid(vols[1].vid, lv).is_error());
  EXPECT_EQ(lv, vols[1].lvid);
  EXPECT_EQ(err(lm.get_lvid(vid_t(99), lv)), eBADVOL);

  ASSERT_FALSE(lm.remove_volume(vols[0].lvid).is_error());
  EXPECT_FALSE(lm.is_mounted(vols[0].lvid));
  EXPECT_EQ(err(lm.remove_volume(vols[0].lvid)), eBADVOL);
  EXPECT_EQ(err(lm.print_index(vols[0].lvid)), eBADVOL);
  lid_t l0(vols[0].lvid, s0), l1(vols[1].lvid, s1);
  stid_t st;
  EXPECT_EQ(err(lm.lookup(l0, st)), eBADVOL);
  const uint32_t hits = smthread_t::running_stats().lid_cache_hits;
  ASSERT_FALSE(lm.lookup(l1, st).is_error());  // the other volume's stay
  EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, hits + 1);

  ASSERT_FALSE(lm.remove_all_volumes().is_error());
  EXPECT_EQ(err(lm.lookup(l1, st)), eBADVOL);
  vid_t vid;
  EXPECT_EQ(err(lm.lookup(vols[1].lvid, vid)), eBADVOL);
}

TEST_F(LidMgr, AddingARegisteredVolumeAgainRefreshesOnlyItsSerials) {
  const serial_t s = next(vols[0]);
  ASSERT_FALSE(lm.associate(vols[0].lvid, s, stid_t(vols[0].vid, 7), false).is_error());
  // Another volume id: ignored; the marks come from the index.
  ASSERT_FALSE(
      lm._add_volume(vid_t(3), vols[0].lvid, vols[0].local_root, vols[0].remote_root).is_error());
  vid_t vid;
  ASSERT_FALSE(lm.lookup(vols[0].lvid, vid).is_error());
  EXPECT_EQ(vid, vols[0].vid);
  lm.cache_remove(lid_t(vols[0].lvid, s));
  lid_t l(vols[0].lvid, s);
  stid_t st;
  ASSERT_FALSE(lm.lookup(l, st).is_error());
  EXPECT_EQ(st, stid_t(vols[0].vid, 7));
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 3));
  // Serials handed out but not yet associated are not handed out again.
  for (int i = 0; i < 150; ++i) next(vols[0]);
  add(lm, vols[0]);
  EXPECT_EQ(next(vols[0]), local(kLocalStart + 154));
  // A mark that grew in the index (another registration's work) is taken.
  put_raw(vols[0].local_root, local(5000), be_words({16}));
  add(lm, vols[0]);
  EXPECT_EQ(next(vols[0]), local(5001));
}

// ---------------------------------------------------------------- volume ids

class LidVolid : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv(lid_m::lvid_address_env);
    if (v) _saved = v;
    _had = v != nullptr;
  }
  void TearDown() override {
    if (_had) {
      setenv(lid_m::lvid_address_env, _saved.c_str(), 1);
    } else {
      unsetenv(lid_m::lvid_address_env);
    }
  }
  std::string _saved;
  bool _had = false;
};

TEST_F(LidVolid, IdsMadeTogetherAreDistinctAndIncreasing) {
  unsetenv(lid_m::lvid_address_env);
  std::vector<lvid_t> ids(50);
  for (lvid_t& id : ids) ASSERT_FALSE(lid_m::generate_new_volid(id).is_error());
  for (size_t i = 1; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i].high, ids[0].high);
    EXPECT_GT(ids[i].low, ids[i - 1].low);
  }
  // Never a loopback address.
  EXPECT_NE(ids[0].high >> 24, 127u);
  EXPECT_NE(ids[0].high, 0u);
}

TEST_F(LidVolid, TheAddressCanBeSetAndABadSettingIsRefused) {
  setenv(lid_m::lvid_address_env, "192.168.7.9", 1);
  lvid_t a, b;
  ASSERT_FALSE(lid_m::generate_new_volid(a).is_error());
  EXPECT_EQ(a.high, 0xC0A80709u);
  for (const char* bad : {"192.168.7", "host.example", "1.2.3.4.5", "300.1.1.1"}) {
    setenv(lid_m::lvid_address_env, bad, 1);
    EXPECT_EQ(err(lid_m::generate_new_volid(b)), fcOS) << bad;
  }
  setenv(lid_m::lvid_address_env, "10.0.0.1", 1);
  ASSERT_FALSE(lid_m::generate_new_volid(b).is_error());
  EXPECT_EQ(b.high, 0x0A000001u);
  EXPECT_GT(b.low, a.low);
}

// ---------------------------------------------------------------- abort

// A real log and transactions over the stand-in pool.
class LidXct : public logged_volume::logged_volume_test {};

// A one-page index turned into a store, then rolled back: the id must lead
// to the page again, not to the store number the rollback freed (which a
// later index may get).
TEST_F(LidXct, AnAbortedReplacementLeavesNoStaleTranslation) {
  run_in_smthread([&] {
    lid_m m(20, 50);
    lid_volume v;
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    v.create(vid_t(kVol), lvid_t(3, 4));
    ASSERT_FALSE(m._add_volume(v.vid, v.lvid, v.local_root, v.remote_root).is_error());
    vid_t vid;
    serial_t s, other;
    ASSERT_FALSE(m.generate_new_serials(v.lvid, vid, 1, s, lid_m::t_local_ref).is_error());
    ASSERT_FALSE(m.generate_new_serials(v.lvid, vid, 1, other, lid_m::t_local_ref).is_error());
    ASSERT_FALSE(m.associate(v.lvid, s, stpgid_t(v.vid, 30, 500), false).is_error());
    ASSERT_FALSE(m.associate(v.lvid, other, stid_t(v.vid, 31), false).is_error());
    ASSERT_FALSE(setup->commit().is_error());
    delete setup;

    for (bool then_commit : {false, true}) {
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      ASSERT_FALSE(m.associate(v.lvid, s, stid_t(v.vid, 77), true).is_error());
      lid_t l(v.lvid, s);
      stpgid_t sg;
      ASSERT_FALSE(m.lookup(l, sg).is_error());
      EXPECT_EQ(sg, stpgid_t(v.vid, 77, 0));
      if (then_commit) {
        ASSERT_FALSE(x->commit().is_error());
      } else {
        ASSERT_FALSE(x->abort().is_error());
      }
      delete x;
      ASSERT_FALSE(m.lookup(l, sg).is_error());
      EXPECT_EQ(sg, then_commit ? stpgid_t(v.vid, 77, 0) : stpgid_t(v.vid, 30, 500));
      // Ids the transaction did not change stay cached.
      const uint32_t hits = smthread_t::running_stats().lid_cache_hits;
      lid_t lo(v.lvid, other);
      stid_t st;
      ASSERT_FALSE(m.lookup(lo, st).is_error());
      EXPECT_EQ(smthread_t::running_stats().lid_cache_hits, hits + 1);
    }
  });
}

// The same change undone by a rollback to a save point inside a transaction
// that then goes on and commits.
TEST_F(LidXct, ARollbackToASavePointLeavesNoStaleTranslation) {
  run_in_smthread([&] {
    lid_m m(20, 50);
    smlevel_4::lid = &m;
    lid_volume v;
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    v.create(vid_t(kVol), lvid_t(3, 4));
    ASSERT_FALSE(m._add_volume(v.vid, v.lvid, v.local_root, v.remote_root).is_error());
    vid_t vid;
    serial_t s;
    ASSERT_FALSE(m.generate_new_serials(v.lvid, vid, 1, s, lid_m::t_local_ref).is_error());
    ASSERT_FALSE(m.associate(v.lvid, s, stpgid_t(v.vid, 30, 500), false).is_error());
    sm_save_point_t sp;
    ASSERT_FALSE(os_m::save_work(sp).is_error());
    ASSERT_FALSE(m.associate(v.lvid, s, stid_t(v.vid, 77), true).is_error());
    lid_t l(v.lvid, s);
    stpgid_t sg;
    ASSERT_FALSE(m.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(v.vid, 77, 0));
    ASSERT_FALSE(os_m::rollback_work(sp).is_error());
    ASSERT_FALSE(m.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(v.vid, 30, 500));
    ASSERT_FALSE(x->commit().is_error());
    delete x;
    ASSERT_FALSE(m.lookup(l, sg).is_error());
    EXPECT_EQ(sg, stpgid_t(v.vid, 30, 500));
    smlevel_4::lid = nullptr;
  });
}

}  // namespace lid_tests
}  // namespace
