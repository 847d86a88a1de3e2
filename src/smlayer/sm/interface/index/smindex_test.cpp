// The index calls of os_m over a real volume, directory, log, lock manager
// and transactions (the buffer pool and device table are the stand-ins of
// vol_test_env): creation kinds and their refusals, destruction, key and box
// associations at their limits, and the locks the calls choose.
#include "interface/smindex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "file/dir.h"
#include "file/histo.h"
#include "interface/lid.h"
#include "interface/sm.h"
#include "kvl_t.h"
#include "lock/lock.h"
#include "log/log.h"
#include "nbox.h"
#include "testing/prepared_xct.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {
namespace smindex_tests {

using S = smlevel_0;
using std::string;

// Passed as both buffer sizes of the log and to shm_needed, so the memory SetUp hands to new_log_m
// is measured with the same figure the log is opened with. Change it only here, or the two can
// disagree.
constexpr int kBuf = 65536;
constexpr uint32_t kLog = 1 << 22;
// The physical calls in these tests take kVol and the logical ones take kLvid. make_volume creates
// the volume under both, so an index made one way can be examined the other way.
const vid_t kVol(5);
const lvid_t kLvid(7, 5);

// Key and element of the byte strings given.
struct kv {
  // The element defaults to an empty string, so a test can take just the half it needs:
  // kv("k").key for a key, kv("", "e").el for an element.
  explicit kv(const string& k, const string& e = "")
      : key(k.data(), k.size()), el(e.data(), e.size()) {}
  cvec_t key;
  cvec_t el;
};

// Success, or the error chain as the failure message.
::testing::AssertionResult ok(const w_rc_t& rc) {
  // An AssertionResult lets the failure message carry the error that rc prints, where a bare bool
  // would report no more than true or false.
  if (!rc.is_error()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << rc;
}
// The EXPECT form goes on after a failure. The ASSERT form returns from the enclosing function,
// which must therefore return void. Inside a lambda it leaves the lambda alone, so code after
// run_in_smthread still runs. Helpers with a result use W_COERCE instead.
#define EXPECT_OK(x) EXPECT_TRUE(ok(x))
#define ASSERT_OK(x) ASSERT_TRUE(ok(x))

// The key components a directory entry describes, as the tree takes them.
struct entry_key_types {
  // Unpacks the stored components: byte 0 is the letter, byte 1 the variable mark, and bytes 2 and
  // 3 the length with the high byte first. For "b*20" the bytes 'b', '*', 0, 20 give 0 << 8 | 20 =
  // 20. Later bytes of a component are not read. The entry must have at most max_keys components,
  // because kc has room for no more and the loop runs to nkc.
  explicit entry_key_types(const sinfo_s& e) : n(static_cast<int>(e.nkc)) {
    for (int i = 0; i < n; ++i) {
      const uint8_t* k = e.kc + sinfo_s::key_sz * i;
      kc[i] = key_type_s(static_cast<char>(k[0]), static_cast<char>(k[1]),
                         static_cast<uint16_t>(k[2] << 8 | k[3]));
    }
  }
  int n;
  key_type_s kc[sinfo_s::max_keys];
};

// Fixture that wires the storage manager's static pointers (log, lock manager, directory,
// logical-id manager) to objects of its own for one test. SetUp installs them and TearDown takes
// them down again, so a test finds a mounted volume with its logical-id indexes registered and no
// transaction open.
class Index : public ::testing::Test {
 protected:
  // The order matters: the log, the page and volume environments and the lock manager have to
  // stand before make_volume begins the first transaction, and dir and lid have to be installed
  // before the volume's directory and logical-id indexes are made through them. The storage calls
  // run inside a storage manager thread, since transactions attach to one.
  void SetUp() override {
    // Sized in 8-byte words, which also aligns the memory for the log. The division rounds down
    // and the extra word makes up for it: a need of 100 bytes gives 100 / 8 + 1 = 13 words, or 104
    // bytes.
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    S::max_logsz = kLog;
    S::chkpt_displacement = kLog;
    ASSERT_FALSE(log_m::new_log_m(S::log, _dir.path().string().c_str(), kLog, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    xct_install_page_env();
    xct_install_vol_env();
    S::operating_mode = S::t_forward_processing;
    S::init_errorcodes();
    S::lm = new lock_m(64);
    histoid_t::initialize_table();
    // The static pointer refers to a member of the fixture, so TearDown must clear it before the
    // fixture is destroyed. The lid manager below is on the heap and is deleted there.
    smlevel_3::dir = &dir;
    smlevel_4::lid = new lid_m(20, 100);
    run_in_smthread([&] {
      make_volume();
      add_logical_ids();
    });
  }
  // Undoes SetUp from the top down. The volumes are dismounted while the log and lock manager
  // still exist, then the volume layer goes, and the lock manager and log go last. The static
  // pointers are set to null so that the next test starts from none.
  void TearDown() override {
    delete smlevel_4::lid;
    smlevel_4::lid = nullptr;
    run_in_smthread([&] { EXPECT_FALSE(dir.dismount_all(false, true).is_error()); });
    smlevel_3::dir = nullptr;
    histoid_t::destroy_table();
    world.io.reset();
    delete S::lm;
    S::lm = nullptr;
    delete S::log;
    S::log = nullptr;
  }

  // A volume with its directory (store 1), a store standing for the root
  // index (2) and the store of one-page indexes (3), as volume creation
  // leaves them.
  void make_volume() {
    // Works in two transactions with a remount between them. The first makes the stores through
    // dir and io_m. The volume is then dismounted and mounted again through dir, and after that
    // the second can insert an entry for store 3.
    world.make_volume("v", 1024, kVol, kLvid);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(dir.create_dir(kVol));
    // create_dir has taken store 1, so the next two creations must return 2 and 3. The check
    // matters because later tests name store 3 outright as the home of one-page indexes.
    for (uint32_t want = 2; want <= 3; ++want) {
      stid_t s;
      ASSERT_OK(io_m::create_store(kVol, 100, S::st_regular, s, 0, 1));
      ASSERT_EQ(s.store, want);
    }
    ASSERT_OK(os_m::commit_xct());
    ASSERT_OK(io_m::dismount(kVol, true));
    ASSERT_OK(dir.mount(world.path("v").c_str(), kVol));
    ASSERT_OK(os_m::begin_xct());
    // Marks store 3 as t_1page, the type that sets it apart from an ordinary index store. The
    // directory has to be mounted for this insert, so it cannot join the transaction above.
    ASSERT_OK(dir.insert(stpgid_t(stid_t(kVol, 3)),
                         sinfo_s(3, sinfo_s::t_1page, 100, 0, S::t_cc_none, 0, serial_t::null)));
    ASSERT_OK(os_m::commit_xct());
  }

  // The volume's two logical-id indexes, registered with the manager.
  void add_logical_ids() {
    // Both trees are made by the physical form with the null serial, because logical ids cannot be
    // handed out until these two indexes are registered. The local one is keyed by a single u4,
    // the remote one by three.
    ASSERT_OK(os_m::begin_xct());
    stpgid_t local, remote;
    ASSERT_OK(os_m::_create_index(kVol, os_m::t_uni_btree, smlevel_3::t_regular, "u4", S::t_cc_none,
                                  false, local, serial_t::null));
    ASSERT_OK(os_m::_create_index(kVol, os_m::t_uni_btree, smlevel_3::t_regular, "u4u4u4",
                                  S::t_cc_none, false, remote, serial_t::null));
    // The root pages come from the directory entries and are read before the commit, since entry()
    // needs a running transaction. local_root is kept in the fixture because set_index_entry works
    // on that tree directly.
    local_root = lpid_t(local.stid, entry(local).root);
    const lpid_t remote_root(remote.stid, entry(remote).root);
    ASSERT_OK(os_m::commit_xct());
    // Registered after the commit, so the manager is given roots of trees that are already
    // lasting.
    ASSERT_OK(smlevel_4::lid->_add_volume(kVol, kLvid, local_root, remote_root));
  }
  // Writes serial's entry into the local logical-id index behind the
  // cache's back, as a rolled-back change leaves the index.
  void set_index_entry(const serial_t& serial, const lid_m::lid_entry_t& e) {
    // The key is the 4-byte high word of the serial, which matches the "u4" key the local index
    // was created with.
    const uint32_t key = serial.data().high();
    const cvec_t k(&key, sizeof key);
    uint8_t old[16];
    uint32_t len = sizeof old;
    bool found = false;
    // The old element is fetched because btree_m::remove takes the exact pair of key and element.
    // The tree is unique, so the old pair has to go before the new one is inserted. A serial
    // without an entry skips the removal and is simply added.
    W_COERCE(btree_m::lookup(local_root, 1, smlevel_4::lid->lid_key_type, true, S::t_cc_none, k,
                             old, len, found));
    if (found) {
      W_COERCE(btree_m::remove(local_root, 1, smlevel_4::lid->lid_key_type, true, S::t_cc_none, k,
                               cvec_t(old, len)));
    }
    // save writes the entry into the buffer and save_size says how many of its bytes count, so
    // just those go into the tree.
    uint8_t el[16];
    e.save(el);
    W_COERCE(btree_m::insert(local_root, 1, smlevel_4::lid->lid_key_type, true, S::t_cc_none, k,
                             cvec_t(el, e.save_size())));
  }
  // Asks the manager, whose cached translation may answer even after the index beneath it has
  // changed; the stale translation test depends on that. Errors are coerced, so tests that expect
  // a refusal call the manager themselves.
  stpgid_t lookup(const serial_t& serial) {
    lid_t l(kLvid, serial);
    stpgid_t id;
    W_COERCE(smlevel_4::lid->lookup(l, id));
    return id;
  }

  // The directory entry of an index, read in the calling transaction.
  sinfo_s entry(const stpgid_t& id) {
    // Asks for the entry with NL, so looking at it adds no lock that the lock tests would then
    // see. The result is a copy and stays usable after the index is destroyed.
    sdesc_t* sd = nullptr;
    W_COERCE(dir.access(id, sd, NL, false));
    return sd->sinfo();
  }
  // Tests compare this before and after a call to learn whether it made a store: unchanged means
  // none, one more means the new store has that number.
  uint32_t max_store() {
    uint32_t n = 0;
    W_COERCE(io_m::max_store_id_in_use(kVol, n));
    return n;
  }
  // Reports the mode the calling transaction holds on id, with NL for none. It uses the current
  // transaction's id, so one must be attached to the thread.
  lock_mode_t held(const lockid_t& id) {
    lock_mode_t m = NL;
    W_COERCE(S::lm->query(id, m, xct()->tid(), false));
    return m;
  }
  // A new B+-tree index, committed.
  stid_t committed_index(S::concurrency_t cc, os_m::ndx_t kind = os_m::t_btree,
                         const char* desc = "b*1000") {
    // Runs in a transaction of its own, so the caller must not have one open. Committing also
    // releases the creator's exclusive lock, which lets lock tests start from an index that nobody
    // holds.
    stid_t s;
    W_COERCE(os_m::begin_xct());
    W_COERCE(os_m::create_index(kVol, kind, smlevel_3::t_regular, desc, cc, s));
    W_COERCE(os_m::commit_xct());
    return s;
  }
  stid_t committed_rtree() {
    // A two-dimensional R-tree, to match the boxes box2 builds. Like committed_index, it must be
    // called with no transaction open.
    stid_t s;
    W_COERCE(os_m::begin_xct());
    W_COERCE(os_m::create_md_index(kVol, os_m::t_rtree, smlevel_3::t_regular, s, 2));
    W_COERCE(os_m::commit_xct());
    return s;
  }
  // A store with a record file's directory entry.
  stid_t committed_file() {
    // Just the store and a t_file entry are made, with no records in it. That is enough for the
    // type checks, and DamagedEntriesAreRefused swaps the entry for a broken one.
    stid_t s;
    W_COERCE(os_m::begin_xct());
    W_COERCE(io_m::create_store(kVol, 100, S::st_regular, s, 0, 1));
    W_COERCE(dir.insert(
        stpgid_t(s), sinfo_s(s.store, sinfo_s::t_file, 100, 0, S::t_cc_record, 0, serial_t::null)));
    W_COERCE(os_m::commit_xct());
    return s;
  }
  string find(const stid_t& s, const string& k, uint32_t room = 4096) {
    string out(room, '\0');
    uint32_t len = room;
    bool found = false;
    W_COERCE(os_m::find_assoc(s, kv(k).key, out.data(), len, found));
    return found ? out.substr(0, len) : "<none>";
  }

  // Root of the local logical-id tree, set by add_logical_ids and used by set_index_entry to
  // change that tree without going through the manager.
  lpid_t local_root;
  // Holds the log files. Members are destroyed in reverse order, so it outlives the log memory,
  // the volume world and the directory declared below it.
  w_testing::temp_dir _dir{"tarv_smindex"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
  dir_m dir;
};

// ---------------------------------------------------------------- creation

TEST_F(Index, BtreeEntryRecordsKindModeRootSerialAndKey) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    stid_t s;
    const serial_t serial(41, false);
    ASSERT_OK(
        os_m::create_index(kVol, os_m::t_uni_btree, smlevel_3::t_regular, "i4U2b*30", s, serial));
    EXPECT_EQ(s.vol, kVol);
    // Stores 1 to 3 were taken by make_volume, so an index with a store of its own must have a
    // higher number.
    EXPECT_GT(s.store, 3u);
    const sinfo_s e = entry(stpgid_t(s));
    EXPECT_EQ(e.store, s.store);
    EXPECT_EQ(e.stype, sinfo_s::t_index);
    EXPECT_EQ(e.ntype, sinfo_s::t_uni_btree);
    EXPECT_EQ(e.cc, S::t_cc_kvl);  // no mode named
    EXPECT_EQ(e.eff, 100);
    EXPECT_EQ(e.large_store, 0u);
    EXPECT_EQ(e.logical_id, serial);
    lpid_t first;
    ASSERT_OK(io_m::first_page(s, first));
    // The recorded root is the first page of the store, which is why a tree can be opened later
    // from its directory entry alone.
    EXPECT_EQ(e.root, first.page);
    ASSERT_EQ(e.nkc, 3u);
    // The descriptor "i4U2b*30" in stored form, six bytes a component: i4 becomes 'i', no variable
    // mark and length 0, 4; U2 has length 0, 2; b*30 has the '*' mark and length 0, 30. The fifth
    // byte is 1 just for the U component.
    const uint8_t want[3][6] = {
        {'i', 0, 0, 4, 0, 0}, {'U', 0, 0, 2, 1, 0}, {'b', '*', 0, 30, 0, 0}};
    EXPECT_EQ(std::memcmp(e.kc, want, sizeof want), 0);
    // The three components fill the first 18 bytes. The rest of the array must be zero, so no
    // leftover memory is written to the volume with the entry.
    for (size_t i = sizeof want; i < sizeof e.kc; ++i) ASSERT_EQ(e.kc[i], 0) << i;
    // The creator holds the new store exclusively.
    EXPECT_EQ(held(lockid_t(s)), EX);
    ASSERT_OK(os_m::commit_xct());
  });
}

// The five modes listed with error 0 are accepted and recorded unchanged in the entry, the others
// are refused. Success reads as error number 0, so one comparison serves both outcomes. A refusal
// leaves the transaction running, which is why the commit is expected to work in both cases.
TEST_F(Index, BtreeConcurrencyModes) {
  struct mode_case {
    S::concurrency_t cc;
    uint32_t err;
  };
  const mode_case cases[] = {
      {S::t_cc_none, 0},
      {S::t_cc_file, 0},
      {S::t_cc_kvl, 0},
      {S::t_cc_im, 0},
      {S::t_cc_modkvl, 0},
      {S::t_cc_bad, eBADCCLEVEL},
      {S::t_cc_record, eBADCCLEVEL},
      {S::t_cc_page, eBADCCLEVEL},
      {S::t_cc_vol, eBADCCLEVEL},
      {S::t_cc_append, eBADCCLEVEL},
  };
  run_in_smthread([&] {
    for (const mode_case& c : cases) {
      ASSERT_OK(os_m::begin_xct());
      stid_t s;
      const w_rc_t rc =
          os_m::create_index(kVol, os_m::t_btree, smlevel_3::t_regular, "u4", c.cc, s);
      EXPECT_EQ(rc.err_num(), c.err) << c.cc;
      if (!rc.is_error()) {
        EXPECT_EQ(entry(stpgid_t(s)).cc, c.cc);
      }
      ASSERT_OK(os_m::commit_xct());
    }
  });
}

// Covers the kinds that are not B+-trees and a value with no enumerator. The refusal comes late,
// after the store exists, so a caller who gets eBADNDXTYPE and commits would keep a store without
// an index. It is the abort that removes it.
TEST_F(Index, CreateIndexRefusesKindsItDoesNotServeAfterMakingTheStore) {
  run_in_smthread([&] {
    for (os_m::ndx_t kind : {os_m::t_bad_ndx_t, os_m::t_rtree, os_m::t_rdtree, os_m::t_lhash,
                             static_cast<os_m::ndx_t>(9)}) {
      const uint32_t before = max_store();
      ASSERT_OK(os_m::begin_xct());
      stid_t s;
      EXPECT_EQ(os_m::create_index(kVol, kind, smlevel_3::t_regular, "u4", s).err_num(),
                eBADNDXTYPE);
      // The store was made and locked before the kind was checked ...
      EXPECT_EQ(max_store(), before + 1);
      const stid_t made(kVol, before + 1);
      EXPECT_EQ(held(lockid_t(made)), EX);
      // ... and the abort gives it back.
      ASSERT_OK(os_m::abort_xct());
      EXPECT_FALSE(io_m::is_valid_store(made)) << kind;
    }
  });
}

// Unlike a bad kind, this property is turned down before a store is made, so the highest store
// number stays the same and the transaction can go on to further creations without an abort.
TEST_F(Index, PhysicalCreateIndexRefusesTemporaryBeforeAnyWork) {
  run_in_smthread([&] {
    const uint32_t before = max_store();
    ASSERT_OK(os_m::begin_xct());
    stid_t s;
    EXPECT_EQ(os_m::create_index(kVol, os_m::t_btree, smlevel_3::t_temporary, "u4", s).err_num(),
              eBADSTOREFLAGS);
    EXPECT_EQ(max_store(), before);
    // Other properties are taken.
    for (auto p : {smlevel_3::t_regular, smlevel_3::t_load_file, smlevel_3::t_insert_file}) {
      EXPECT_OK(os_m::create_index(kVol, os_m::t_btree, p, "u4", s));
    }
    ASSERT_OK(os_m::commit_xct());
  });
}

// The long descriptors repeat "u4" to reach 19, 20 and 21 components, so 19 is the largest number
// accepted here. A refused descriptor must leave the highest store number as it was, and an
// accepted one must raise it by one.
TEST_F(Index, KeyDescriptorsAreCheckedBeforeAnyStoreIsMade) {
  string nineteen, twenty, twenty_one;
  for (int i = 0; i < 19; ++i) nineteen += "u4";
  twenty = nineteen + "u4";
  twenty_one = twenty + "u4";
  struct desc_case {
    string text;
    uint32_t err;
  };
  const desc_case cases[] = {
      {"", eBADKEYTYPESTR},          // no component: the tree needs one
      {"x4", eBADKEYTYPESTR},        // the parser's refusal
      {"b*10i4", eBADKEYTYPESTR},    // a variable component that is not the last
      {twenty, eBADKEYTYPESTR},      // more than an entry holds
      {twenty_one, eBADKEYTYPESTR},  // the parser stops at 20: still refused
      {nineteen, 0},
      {"B*2000", 0},
  };
  run_in_smthread([&] {
    for (const desc_case& c : cases) {
      const uint32_t before = max_store();
      ASSERT_OK(os_m::begin_xct());
      stid_t s;
      const w_rc_t rc =
          os_m::create_index(kVol, os_m::t_btree, smlevel_3::t_regular, c.text.c_str(), s);
      EXPECT_EQ(rc.err_num(), c.err) << c.text;
      EXPECT_EQ(max_store(), before + (c.err ? 0 : 1)) << c.text;
      if (!rc.is_error()) {
        // Tells the two accepted cases apart by text length: "B*2000" has 6 characters and one
        // component, while the other has 19 times 2 = 38 characters and 19 components.
        EXPECT_EQ(entry(stpgid_t(s)).nkc, c.text.size() == 6 ? 1u : 19u);
      }
      ASSERT_OK(os_m::commit_xct());
    }
  });
}

// An R-tree's entry differs from a B+-tree's in two ways checked here: it records t_cc_none, and
// its number of key components is 0. The creator's exclusive lock on the new store is the same for
// both.
TEST_F(Index, RtreeCreation) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    stid_t s;
    const serial_t serial(9, false);
    ASSERT_OK(os_m::create_md_index(kVol, os_m::t_rtree, smlevel_3::t_regular, s, 3, serial));
    const sinfo_s e = entry(stpgid_t(s));
    EXPECT_EQ(e.stype, sinfo_s::t_index);
    EXPECT_EQ(e.ntype, sinfo_s::t_rtree);
    EXPECT_EQ(e.cc, S::t_cc_none);
    EXPECT_EQ(e.eff, 100);
    EXPECT_EQ(e.nkc, 0u);
    EXPECT_EQ(e.logical_id, serial);
    EXPECT_EQ(held(lockid_t(s)), EX);
    // Temporary R-trees are offered by physical id too.
    EXPECT_OK(os_m::create_md_index(kVol, os_m::t_rtree, smlevel_3::t_temporary, s, 2));

    // The B+-tree kinds are refused here just as create_index refuses t_rtree, so neither creation
    // call can make the other's indexes.
    for (os_m::ndx_t kind : {os_m::t_rdtree, os_m::t_btree, os_m::t_uni_btree, os_m::t_lhash}) {
      EXPECT_EQ(os_m::create_md_index(kVol, kind, smlevel_3::t_regular, s, 2).err_num(),
                eBADNDXTYPE);
    }
    // A dimension no box has is refused before anything is made.
    const uint32_t before = max_store();
    // 0, 5 and -1 lie outside the accepted dimensions, while 2 and 3 were taken above. The store
    // number is compared against a value read after those creations, so a store made by one of
    // these refusals would show.
    for (int16_t dim : {0, 5, -1}) {
      EXPECT_EQ(os_m::create_md_index(kVol, os_m::t_rtree, smlevel_3::t_regular, s, dim).err_num(),
                eBADARGUMENT);
    }
    EXPECT_EQ(max_store(), before);
    ASSERT_OK(os_m::commit_xct());
  });
}

// Every public call opens its frame first: without a transaction, or in a
// prepared one, it is refused and does nothing.
TEST_F(Index, CallsNeedAnActiveTransaction) {
  run_in_smthread([&] {
    // One index of each family is made by physical id and one by logical id, so the calls below
    // have real targets and a refusal can come only from the state of the transaction.
    const stid_t bt = committed_index(S::t_cc_kvl);
    const stid_t rt = committed_rtree();
    serial_t lbt, lrt;
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "b*10", 0, lbt));
    ASSERT_OK(os_m::create_md_index(kLvid, os_m::t_rtree, smlevel_3::t_regular, lrt, 2));
    ASSERT_OK(os_m::commit_xct());
    const uint32_t stores = max_store();
    // Run twice, first with no transaction and then in a prepared one, with the error expected in
    // that state. The calls go through both the physical and the logical forms.
    auto refusals = [&](uint32_t err) {
      stid_t s;
      serial_t serial;
      const kv a("k", "e");
      char buf[8];
      uint32_t len = sizeof buf;
      bool found = false;
      int n = 0;
      const nbox_t box = nbox_t(2);
      // The elements of a braced list are evaluated in order, so the calls have all been made
      // before the first result is checked. The store count afterwards shows that the refused
      // creations left nothing behind.
      const w_rc_t calls[] = {
          os_m::create_index(kVol, os_m::t_btree, smlevel_3::t_regular, "u4", s),
          os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "u4", 0, serial),
          os_m::create_md_index(kVol, os_m::t_rtree, smlevel_3::t_regular, s, 2),
          os_m::create_md_index(kLvid, os_m::t_rtree, smlevel_3::t_regular, serial, 2),
          os_m::destroy_index(bt),
          os_m::destroy_index(kLvid, lbt),
          os_m::destroy_md_index(rt),
          os_m::destroy_md_index(kLvid, lrt),
          os_m::create_assoc(bt, a.key, a.el),
          os_m::create_assoc(kLvid, lbt, a.key, a.el),
          os_m::destroy_assoc(bt, a.key, a.el),
          os_m::destroy_assoc(kLvid, lbt, a.key, a.el),
          os_m::destroy_all_assoc(bt, a.key, n),
          os_m::destroy_all_assoc(kLvid, lbt, a.key, n),
          os_m::find_assoc(bt, a.key, buf, len, found),
          os_m::find_assoc(kLvid, lbt, a.key, buf, len, found),
          os_m::create_md_assoc(rt, box, a.el),
          os_m::create_md_assoc(kLvid, lrt, box, a.el),
          os_m::destroy_md_assoc(rt, box, a.el),
          os_m::destroy_md_assoc(kLvid, lrt, box, a.el),
          os_m::find_md_assoc(rt, box, buf, len, found),
          os_m::find_md_assoc(kLvid, lrt, box, buf, len, found),
      };
      int i = 0;
      for (const w_rc_t& rc : calls) EXPECT_EQ(rc.err_num(), err) << "call " << i++;
      EXPECT_EQ(max_store(), stores);
    };
    refusals(eNOTRANS);

    ASSERT_OK(os_m::begin_xct());
    // Gives the transaction a real change before it is prepared. After the refusals it is
    // committed, and the lookup at the end must find "k", so the refused calls have harmed neither
    // the prepared work nor its commit.
    ASSERT_OK(os_m::create_assoc(bt, kv("k").key, kv("", "e").el));
    vote_t vote = vote_bad;
    // Starts as vote_bad, so a prepare that never set the vote would fail the check below.
    ASSERT_OK(prepare_under(5, vote));
    ASSERT_EQ(vote, vote_commit);
    refusals(eISPREPARED);
    ASSERT_OK(os_m::commit_xct());
    ASSERT_OK(os_m::begin_xct());
    EXPECT_EQ(find(bt, "k"), "e");
    ASSERT_OK(os_m::commit_xct());
  });
}

// ---------------------------------------------------------------- destruction

TEST_F(Index, DestroyIndexChecksTheEntryThenDropsStoreAndEntry) {
  // Three kinds of wrong target come first: an index of the other family gives eBADNDXTYPE, a
  // record file gives eBADSTORETYPE, and a number without a directory entry gives eBADSTID. The
  // real destructions that follow show that the refused calls left the indexes usable.
  run_in_smthread([&] {
    const stid_t bt = committed_index(S::t_cc_kvl);
    const stid_t rt = committed_rtree();
    const stid_t file = committed_file();
    ASSERT_OK(os_m::begin_xct());
    EXPECT_EQ(os_m::destroy_index(rt).err_num(), eBADNDXTYPE);
    EXPECT_EQ(os_m::destroy_index(file).err_num(), eBADSTORETYPE);
    EXPECT_EQ(os_m::destroy_md_index(bt).err_num(), eBADNDXTYPE);
    EXPECT_EQ(os_m::destroy_md_index(file).err_num(), eBADSTORETYPE);
    EXPECT_EQ(os_m::destroy_index(stid_t(kVol, 200)).err_num(), eBADSTID);
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::destroy_index(bt));
    ASSERT_OK(os_m::destroy_md_index(rt));
    // The destroyer keeps the index locked exclusively until it commits, so no other transaction
    // can use it while the destruction may still be undone.
    EXPECT_EQ(held(lockid_t(bt)), EX);
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    sdesc_t* sd = nullptr;
    // Checked in a new transaction, once the destruction is committed. The directory entry and the
    // store are separate things, and either one left behind would be a leak, so both are looked
    // for.
    EXPECT_EQ(dir.access(stpgid_t(bt), sd, NL, false).err_num(), eBADSTID);
    EXPECT_EQ(dir.access(stpgid_t(rt), sd, NL, false).err_num(), eBADSTID);
    EXPECT_FALSE(io_m::is_valid_store(bt));
    EXPECT_FALSE(io_m::is_valid_store(rt));
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, AbortedDestructionLeavesTheIndexWhole) {
  run_in_smthread([&] {
    // The entry is committed before the destruction, so the abort has to bring back an index with
    // contents. The lookup needs the directory entry, the store and the tree, and fails if any of
    // them is not restored.
    const stid_t bt = committed_index(S::t_cc_kvl);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(bt, kv("k", "e").key, kv("k", "e").el));
    ASSERT_OK(os_m::commit_xct());
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::destroy_index(bt));
    ASSERT_OK(os_m::abort_xct());
    ASSERT_OK(os_m::begin_xct());
    EXPECT_EQ(find(bt, "k"), "e");
    ASSERT_OK(os_m::commit_xct());
  });
}

// ---------------------------------------------------------------- B+-tree associations

TEST_F(Index, UniqueIndexRefusesASecondEntryOfAKey) {
  run_in_smthread([&] {
    // In the unique index the key alone decides: repeating it is eDUPLICATE whether the element
    // differs or is the same. The other index takes "two" beside "one". The refused inserts leave
    // the transaction usable and the first element in place.
    const stid_t uni = committed_index(S::t_cc_kvl, os_m::t_uni_btree);
    const stid_t dup = committed_index(S::t_cc_kvl, os_m::t_btree);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(uni, kv("k").key, kv("k", "one").el));
    EXPECT_EQ(os_m::create_assoc(uni, kv("k").key, kv("k", "two").el).err_num(), eDUPLICATE);
    EXPECT_EQ(os_m::create_assoc(uni, kv("k").key, kv("k", "one").el).err_num(), eDUPLICATE);
    ASSERT_OK(os_m::create_assoc(dup, kv("k").key, kv("k", "one").el));
    EXPECT_OK(os_m::create_assoc(dup, kv("k").key, kv("k", "two").el));
    EXPECT_EQ(find(uni, "k"), "one");
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, LookupsFindElementsAndReportSmallBuffers) {
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_kvl, os_m::t_uni_btree);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(s, kv("apple").key, kv("", "seven").el));
    EXPECT_EQ(find(s, "pear"), "<none>");
    // "seven" is five bytes long, so a room of 5 is just enough, and the four-byte buffer below
    // gives eRECWONTFIT in place of a cut-off element.
    EXPECT_EQ(find(s, "apple", 5), "seven");  // exactly the element's size
    char buf[4];
    uint32_t len = sizeof buf;
    bool found = false;
    EXPECT_EQ(os_m::find_assoc(s, kv("apple").key, buf, len, found).err_num(), eRECWONTFIT);
    ASSERT_OK(os_m::commit_xct());
  });
}

// n reports how many entries went, here the three elements of "k", while "other" keeps its own.
// Calling it again for a key with no entries is fcNOTFOUND, not success with a count of 0, so
// callers must expect that error.
TEST_F(Index, DestroyAllRemovesEveryEntryOfTheKey) {
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_kvl);
    ASSERT_OK(os_m::begin_xct());
    for (const char* e : {"a", "b", "c"})
      ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", e).el));
    ASSERT_OK(os_m::create_assoc(s, kv("other").key, kv("", "x").el));
    int n = 0;
    ASSERT_OK(os_m::destroy_all_assoc(s, kv("k").key, n));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(find(s, "k"), "<none>");
    EXPECT_EQ(find(s, "other"), "x");
    EXPECT_EQ(os_m::destroy_all_assoc(s, kv("k").key, n).err_num(), fcNOTFOUND);
    // One pair goes; the others of the key stay.
    ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", "a").el));
    ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", "b").el));
    // Removal of a pair matches both key and element, so "b" stays under the same key and removing
    // "a" a second time finds nothing.
    ASSERT_OK(os_m::destroy_assoc(s, kv("k").key, kv("", "a").el));
    EXPECT_EQ(os_m::destroy_assoc(s, kv("k").key, kv("", "a").el).err_num(), fcNOTFOUND);
    EXPECT_EQ(find(s, "k"), "b");
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, EntrySizeLimit) {
  // The tree's limit on key plus element (4038: two of the largest entries
  // fit a page beside a non-leaf entry's trailer, so a split always works).
  const int max = btree_m::max_entry_size();
  struct size_case {
    int key, el;
    uint32_t err;
  };
  // Cases on either side of the limit: with 4038, a key of 2000 takes an element of 2038 but not
  // 2039, and a key of 1 takes 4037 but not 4038. The total alone decides. An empty element is
  // allowed, and 2000 + 2045 = 4045 is refused as well.
  const size_case cases[] = {
      {2000, max - 2000, 0}, {2000, max - 2000 + 1, eRECWONTFIT},
      {1, max - 1, 0},       {1, max, eRECWONTFIT},
      {2000, 0, 0},          {2000, 4045 - 2000, eRECWONTFIT},
  };
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_kvl, os_m::t_btree, "b*2000");
    ASSERT_OK(os_m::begin_xct());
    char fill = 'a';
    for (const size_case& c : cases) {
      // fill moves on for refused cases too, so the six keys start with 'a' to 'f' and no case can
      // meet an entry left by an earlier one.
      const string k(c.key, fill++), e(c.el, 'e');
      EXPECT_EQ(os_m::create_assoc(s, kv(k).key, kv("", e).el).err_num(), c.err)
          << c.key << "+" << c.el;
      if (!c.err) {
        // The whole element is compared. The room of 4096 is larger than the biggest accepted
        // element, so the lookup cannot fail for lack of space.
        EXPECT_EQ(find(s, k, 4096), e);
      }
    }
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, KeyStepsRefuseOtherStores) {
  // The error tells what the store is: an R-tree gives fcNOTIMPLEMENTED for key steps, where
  // destroying it through the B+-tree call gives eBADNDXTYPE. A record file gives eBADSTORETYPE,
  // and a number with no entry gives eBADSTID.
  run_in_smthread([&] {
    const stid_t rt = committed_rtree();
    const stid_t file = committed_file();
    ASSERT_OK(os_m::begin_xct());
    const kv a("k", "e");
    char buf[8];
    uint32_t len = sizeof buf;
    bool found = false;
    int n = 0;
    EXPECT_EQ(os_m::create_assoc(rt, a.key, a.el).err_num(), fcNOTIMPLEMENTED);
    EXPECT_EQ(os_m::destroy_assoc(rt, a.key, a.el).err_num(), fcNOTIMPLEMENTED);
    EXPECT_EQ(os_m::destroy_all_assoc(rt, a.key, n).err_num(), fcNOTIMPLEMENTED);
    EXPECT_EQ(os_m::find_assoc(rt, a.key, buf, len, found).err_num(), fcNOTIMPLEMENTED);
    EXPECT_EQ(os_m::create_assoc(file, a.key, a.el).err_num(), eBADSTORETYPE);
    EXPECT_EQ(os_m::find_assoc(file, a.key, buf, len, found).err_num(), eBADSTORETYPE);
    EXPECT_EQ(os_m::create_assoc(stid_t(kVol, 300), a.key, a.el).err_num(), eBADSTID);
    ASSERT_OK(os_m::commit_xct());
  });
}

// A directory entry is read from the volume: one that no creation could
// have written is refused as an internal error, neither trusted nor fatal.
TEST_F(Index, DamagedEntriesAreRefused) {
  // kind and nkc go into the entry as they stand, and key is used for its components. what names
  // the case in a failure message, since the expected error is the same for them all.
  struct damage_case {
    const char* what;
    uint8_t kind;
    uint32_t nkc;
    key_type_s key;
  };
  const damage_case cases[] = {
      {"kind 9", 9, 1, {'u', 0, 4}},
      {"25 components", sinfo_s::t_btree, 25, {'u', 0, 4}},
      {"no component", sinfo_s::t_btree, 0, {'u', 0, 4}},
      {"letter x", sinfo_s::t_btree, 1, {'x', 0, 4}},
      {"3-byte integer", sinfo_s::t_uni_btree, 1, {'i', 0, 3}},
      {"variable float", sinfo_s::t_btree, 1, {'f', '*', 8}},
      {"2001 bytes", sinfo_s::t_btree, 1, {'b', 0, 2001}},
      {"variable before the last", sinfo_s::t_btree, 2, {'b', '*', 8}},
  };
  run_in_smthread([&] {
    for (const damage_case& c : cases) {
      const stid_t s = committed_file();
      ASSERT_OK(os_m::begin_xct());
      // Two copies of the key serve the case with two components: "b*8" twice puts a variable
      // component before the last one.
      const key_type_s keys[2] = {c.key, c.key};
      // The constructor is told 1 or 2 components, which is what keys really holds. The damaged
      // count is written afterwards, so a case such as 25 does not make the constructor read past
      // the array.
      sinfo_s e(s.store, sinfo_s::t_index, 100, c.kind, S::t_cc_kvl, 0, serial_t::null,
                c.nkc == 2 ? 2 : 1, keys);
      e.nkc = c.nkc;
      // committed_file already gave this store an entry, so it is taken out before the damaged one
      // goes in under the same id. Committing the swap lets the calls below meet it in a new
      // transaction.
      ASSERT_OK(dir.remove(stpgid_t(s)));
      ASSERT_OK(dir.insert(stpgid_t(s), e));
      ASSERT_OK(os_m::commit_xct());

      ASSERT_OK(os_m::begin_xct());
      const kv a("k", "e");
      char buf[8];
      uint32_t len = sizeof buf;
      bool found = false;
      int n = 0;
      EXPECT_EQ(os_m::create_assoc(s, a.key, a.el).err_num(), fcINTERNAL) << c.what;
      EXPECT_EQ(os_m::find_assoc(s, a.key, buf, len, found).err_num(), fcINTERNAL) << c.what;
      EXPECT_EQ(os_m::destroy_all_assoc(s, a.key, n).err_num(), fcINTERNAL) << c.what;
      // The box calls are tried only for the unknown kind. The other cases carry a B+-tree kind,
      // for which a box call has its own refusal, so they would not show how damage is treated.
      if (c.kind == 9) {
        EXPECT_EQ(os_m::create_md_assoc(s, nbox_t(2), a.el).err_num(), fcINTERNAL);
        EXPECT_EQ(os_m::find_md_assoc(s, nbox_t(2), buf, len, found).err_num(), fcINTERNAL);
      }
      ASSERT_OK(os_m::commit_xct());
    }
  });
}

// ---------------------------------------------------------------- R-tree associations

nbox_t box2(int x0, int y0, int x1, int y1) {
  // Four 32-bit coordinates, the low corner before the high one, make 16 bytes. nbox_t reads them
  // as a box in two dimensions, the same dimension committed_rtree uses.
  const int32_t c[4] = {x0, y0, x1, y1};
  return nbox_t(reinterpret_cast<const char*>(c), sizeof c);
}

TEST_F(Index, BoxAssociations) {
  run_in_smthread([&] {
    const stid_t s = committed_rtree();
    ASSERT_OK(os_m::begin_xct());
    // The two boxes overlap on purpose, from (5, 5) to (10, 10), so looking up b must return
    // "beta" and not the element of a box that merely touches it.
    const nbox_t a = box2(0, 0, 10, 10), b = box2(5, 5, 20, 30);
    ASSERT_OK(os_m::create_md_assoc(s, a, kv("", "alpha").el));
    ASSERT_OK(os_m::create_md_assoc(s, b, kv("", "beta").el));
    // The pair of box and element has to be new, not the box alone: "alpha" again under a is a
    // duplicate, but "gamma" under the same box is accepted.
    EXPECT_EQ(os_m::create_md_assoc(s, a, kv("", "alpha").el).err_num(), eDUPLICATE);
    EXPECT_OK(os_m::create_md_assoc(s, a, kv("", "gamma").el));

    char buf[16];
    uint32_t len = sizeof buf;
    bool found = false;
    ASSERT_OK(os_m::find_md_assoc(s, b, buf, len, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(string(buf, len), "beta");
    // "beta" needs four bytes, so a length of 3 is too small. len is both input and output, so it
    // is set again before each later lookup to give the size of the buffer.
    len = 3;
    EXPECT_EQ(os_m::find_md_assoc(s, b, buf, len, found).err_num(), eRECWONTFIT);
    len = sizeof buf;
    // The box from (1, 1) to (2, 2) lies inside a and is still not found: the lookup wants the
    // exact box, not one that contains or overlaps it. A miss is reported through found, not as an
    // error.
    ASSERT_OK(os_m::find_md_assoc(s, box2(1, 1, 2, 2), buf, len, found));
    EXPECT_FALSE(found);

    ASSERT_OK(os_m::destroy_md_assoc(s, b, kv("", "beta").el));
    EXPECT_EQ(os_m::destroy_md_assoc(s, b, kv("", "beta").el).err_num(), fcNOTFOUND);
    len = sizeof buf;
    ASSERT_OK(os_m::find_md_assoc(s, b, buf, len, found));
    EXPECT_FALSE(found);
    ASSERT_OK(os_m::commit_xct());
  });
}

// On a B+-tree the insert and the lookup give eKEYTYPENOTSUPPORTED, but the removal gives
// eBADNDXTYPE, so a caller cannot test for a single code across the three calls.
TEST_F(Index, BoxStepsRefuseOtherIndexes) {
  run_in_smthread([&] {
    const stid_t bt = committed_index(S::t_cc_kvl);
    const stid_t file = committed_file();
    ASSERT_OK(os_m::begin_xct());
    const nbox_t a = box2(0, 0, 1, 1);
    char buf[8];
    uint32_t len = sizeof buf;
    bool found = false;
    EXPECT_EQ(os_m::create_md_assoc(bt, a, kv("", "e").el).err_num(), eKEYTYPENOTSUPPORTED);
    EXPECT_EQ(os_m::destroy_md_assoc(bt, a, kv("", "e").el).err_num(), eBADNDXTYPE);
    EXPECT_EQ(os_m::find_md_assoc(bt, a, buf, len, found).err_num(), eKEYTYPENOTSUPPORTED);
    EXPECT_EQ(os_m::create_md_assoc(file, a, kv("", "e").el).err_num(), eBADSTORETYPE);
    ASSERT_OK(os_m::commit_xct());
  });
}

// ---------------------------------------------------------------- lock choice

// The lock on the index key of a unique key-value-locked index.
lockid_t key_lock(const stid_t& s, const string& k) { return lockid_t(kvl_t(s, kv(k).key)); }

TEST_F(Index, ChangesTakeIntentOnTheIndexAndLockTheKey) {
  // A lock on the key needs an intent lock on the index above it: IX for the insert, IS for the
  // lookup. The two steps run in separate transactions, since the IX and key lock of the insert
  // would otherwise hide what the lookup asks for.
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_kvl, os_m::t_uni_btree);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", "e").el));
    EXPECT_EQ(held(lockid_t(s)), IX);
    EXPECT_NE(held(key_lock(s, "k")), NL);
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    EXPECT_EQ(find(s, "k"), "e");
    EXPECT_EQ(held(lockid_t(s)), IS);
    EXPECT_EQ(held(key_lock(s, "k")), SH);
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, IndexWithoutKeyLockingLocksNoKeys) {
  // The index is still locked with IX, so a transaction that wants the index as a whole is held
  // off, but no lock is taken on the key. Two transactions can therefore meet on the same key, as
  // LocksKeepTransactionsApart shows.
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_none, os_m::t_uni_btree);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", "e").el));
    EXPECT_EQ(held(lockid_t(s)), IX);
    EXPECT_EQ(held(key_lock(s, "k")), NL);
    ASSERT_OK(os_m::commit_xct());
  });
}

// The lock choice as a whole: for each mode the transaction may hold the
// index in already, the lock requests the step makes (the directory's, and
// the tree's key locks unless it was told t_cc_none) and the mode held
// after it.
TEST_F(Index, LockChoiceFollowsTheModeAlreadyHeld) {
  // The three kinds of step that choose their locks differently; the switch in the loop maps them
  // to create_assoc, find_assoc and destroy_all_assoc.
  enum class op { change, find, remove_all };
  // after is the mode that covers both before and what was asked for: IS with IX gives IX, and SH
  // with IX gives SIX. A mode that already covers the keys, such as EX for a change or SH for a
  // lookup, makes key locks needless, so key_locking is false there.
  struct lock_case {
    op what;
    lock_mode_t before;
    int dir_requests;  // 1 when the step asks the directory for a lock
    bool key_locking;  // the tree was handed the index's t_cc_kvl
    lock_mode_t after;
  };
  // Changes ask for IX unless IX, SIX, UD or EX is held; lookups for IS
  // unless anything is; removing every entry of a key always asks for IX.
  // A change under UD locks its key, whose parent intent IX makes UD EX.
  const lock_case cases[] = {
      {op::change, NL, 1, true, IX},       {op::change, IS, 1, true, IX},
      {op::change, SH, 1, true, SIX},      {op::change, IX, 0, true, IX},
      {op::change, SIX, 0, true, SIX},     {op::change, UD, 0, true, EX},
      {op::change, EX, 0, false, EX},      {op::find, NL, 1, true, IS},
      {op::find, IS, 0, true, IS},         {op::find, IX, 0, true, IX},
      {op::find, SH, 0, false, SH},        {op::find, SIX, 0, false, SIX},
      {op::find, UD, 0, false, UD},        {op::find, EX, 0, false, EX},
      {op::remove_all, NL, 1, true, IX},   {op::remove_all, IS, 1, true, IX},
      {op::remove_all, SH, 1, true, SIX},  {op::remove_all, IX, 1, true, IX},
      {op::remove_all, SIX, 1, true, SIX}, {op::remove_all, EX, 1, false, EX},
  };
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_kvl, os_m::t_uni_btree);
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_assoc(s, kv("k").key, kv("", "e").el));
    ASSERT_OK(os_m::commit_xct());
    // A reference to the running thread's counter, so reading requests again later gives the value
    // of that moment.
    const uint32_t& requests = smthread_t::running_stats().lock_request_cnt;
    for (const lock_case& c : cases) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.what) << " holding " << c.before);
      ASSERT_OK(os_m::begin_xct());
      if (c.before != NL) {
        // Puts the transaction into the starting mode straight through the lock manager. The
        // counter is sampled after this, so the request made here is not counted against the step.
        ASSERT_OK(S::lm->lock(lockid_t(s), c.before, t_long, WAIT_FOREVER));
      }
      const uint32_t start = requests;
      int n = 0;
      switch (c.what) {
        case op::change:
          ASSERT_OK(os_m::create_assoc(s, kv("new").key, kv("", "v").el));
          break;
        case op::find:
          EXPECT_EQ(find(s, "k"), "e");
          break;
        case op::remove_all:
          ASSERT_OK(os_m::destroy_all_assoc(s, kv("k").key, n));
          EXPECT_EQ(n, 1);
          break;
      }
      // The number of requests made by the step alone. With key locking it must exceed the
      // directory's share, because how many the tree adds is not fixed here. Without it the two
      // must be equal: a lookup under SH makes exactly 0 and a change under NL more than 1.
      const uint32_t made = requests - start;
      if (c.key_locking) {
        EXPECT_GT(made, uint32_t(c.dir_requests));
      } else {
        EXPECT_EQ(made, uint32_t(c.dir_requests));
      }
      EXPECT_EQ(held(lockid_t(s)), c.after);
      // The abort releases the locks and undoes the step, so each case starts with "k" present and
      // "new" absent. Committing would make the next insert of "new" a duplicate in this unique
      // index.
      ASSERT_OK(os_m::abort_xct());
    }
  });
}

// The catalog makes its indexes with t_cc_modkvl and scans them with
// t_cc_kvl: what creation records (root, key, mode) is what such a range
// scan starts from, and the scan locks each key it returns.
TEST_F(Index, ModKvlIndexServesKeyValueLockedRangeScans) {
  run_in_smthread([&] {
    const stid_t s = committed_index(S::t_cc_modkvl, os_m::t_uni_btree, "b*20");
    ASSERT_OK(os_m::begin_xct());
    // Inserted out of order, so the sorted result below comes from the tree and not from the order
    // of insertion.
    for (const char* k : {"e", "a", "d", "b", "c"}) {
      ASSERT_OK(os_m::create_assoc(s, kv(k).key, kv("", string("v") + k).el));
    }
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    const sinfo_s e = entry(stpgid_t(s));
    EXPECT_EQ(e.cc, S::t_cc_modkvl);
    // The scan takes its key types from the stored entry and not from the "b*20" descriptor, which
    // checks that what creation recorded is enough to open the tree again.
    entry_key_types keys(e);
    bt_cursor_t cur;
    // The bounds are inclusive at both ends, ge "b" and le "d", so "a" and "e" stay out and the
    // scan returns "b", "c" and "d". The tree opens at the root the entry recorded, with t_cc_kvl
    // in place of the entry's own mode.
    ASSERT_OK(btree_m::fetch_init(cur, lpid_t(s, e.root), keys.n, keys.kc, true, S::t_cc_kvl,
                                  kv("b").key, cvec_t::neg_inf, S::ge, S::le, kv("d").key));
    std::vector<string> seen;
    for (;;) {
      ASSERT_OK(btree_m::fetch(cur));
      // The cursor is tested after each fetch and before its key is used, since past the last
      // entry there is no key to read.
      if (cur.eof() || !cur.key()) break;
      seen.emplace_back(cur.key(), cur.klen());
      EXPECT_EQ(string(cur.elem(), cur.elen()), "v" + seen.back());
      // The SH lock is taken by the scan itself: the inserting transaction has committed and its
      // locks are gone.
      EXPECT_EQ(held(key_lock(s, seen.back())), SH) << seen.back();
    }
    EXPECT_EQ(seen, (std::vector<string>{"b", "c", "d"}));
    ASSERT_OK(os_m::commit_xct());
  });
}

// Waits by yielding, so that the other thread can run and make the condition true. The condition
// is tested first, so one that already holds returns without a switch.
void yield_until(const std::function<bool()>& cond) {
  while (!cond()) sthread_t::yield();
}

// Two transactions: a new index is its creator's alone until it commits;
// afterwards writers of different keys share it, and a key written by one
// is locked against the other's lookup unless the index locks no keys.
TEST_F(Index, LocksKeepTransactionsApart) {
  stid_t fresh, kvl, none;
  run_in_smthread([&] {
    kvl = committed_index(S::t_cc_kvl, os_m::t_uni_btree);
    none = committed_index(S::t_cc_none, os_m::t_uni_btree);
  });
  // A party that stops early still lets the other one finish.
  int a_step = 0, b_step = 0;
  // Sets the step to 2 whenever the thread's function ends, also when an ASSERT leaves it early.
  // The waits accept that value, so a failure in one thread cannot leave the other waiting for
  // ever.
  struct last_step {
    int& step;
    ~last_step() { step = 2; }
  };
  fn_smthread a([&] {
    last_step done{a_step};
    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::create_index(kVol, os_m::t_btree, smlevel_3::t_regular, "u4", fresh));
    ASSERT_OK(os_m::create_assoc(kvl, kv("a").key, kv("", "1").el));
    ASSERT_OK(os_m::create_assoc(none, kv("a").key, kv("", "1").el));
    // Raised while the transaction is still open, so b runs its first part against locks that a
    // holds. It also tells b that fresh has been set.
    a_step = 1;
    // Keeps a's transaction open until b has tried its calls. After the commit the guard sets
    // a_step to 2, and so b's second part starts only when a's locks are gone.
    yield_until([&] { return b_step >= 1; });
    ASSERT_OK(os_m::commit_xct());
  });
  fn_smthread b([&] {
    last_step done{b_step};
    yield_until([&] { return a_step >= 1; });
    // With WAIT_IMMEDIATE a conflict comes back at once as eLOCKTIMEOUT. A waiting request would
    // hang the test, because a does not commit until b has moved on.
    ASSERT_OK(os_m::begin_xct(WAIT_IMMEDIATE));
    const uint32_t k = 7;
    char buf[8];
    uint32_t len = sizeof buf;
    bool found = false;
    EXPECT_EQ(os_m::find_assoc(fresh, cvec_t(&k, sizeof k), buf, len, found).err_num(),
              eLOCKTIMEOUT);
    EXPECT_EQ(os_m::create_assoc(fresh, cvec_t(&k, sizeof k), kv("", "x").el).err_num(),
              eLOCKTIMEOUT);
    // Both writers hold IX on the index, which is compatible, and lock different keys, so this
    // insert goes through. Looking up "a" then fails on the key that the other transaction wrote.
    EXPECT_OK(os_m::create_assoc(kvl, kv("b").key, kv("", "2").el));
    EXPECT_EQ(os_m::find_assoc(kvl, kv("a").key, buf, len, found).err_num(), eLOCKTIMEOUT);
    len = sizeof buf;
    // The index without key locks hands out "a" although its writer has not committed. That is the
    // price of t_cc_none: the index does not keep readers from unfinished work.
    EXPECT_OK(os_m::find_assoc(none, kv("a").key, buf, len, found));
    EXPECT_TRUE(found);
    ASSERT_OK(os_m::commit_xct());
    b_step = 1;
    yield_until([&] { return a_step == 2; });
    ASSERT_OK(os_m::begin_xct(WAIT_IMMEDIATE));
    len = sizeof buf;
    // Now that its creator has committed, fresh can be read. It must be empty, since b's earlier
    // insert into it was refused.
    EXPECT_OK(os_m::find_assoc(fresh, cvec_t(&k, sizeof k), buf, len, found));
    EXPECT_FALSE(found);
    EXPECT_EQ(find(kvl, "a"), "1");
    ASSERT_OK(os_m::commit_xct());
  });
  run_together({&a, &b});
}

// ---------------------------------------------------------------- one-page indexes

TEST_F(Index, OnePageIndexLivesInStoreThreeUntilItsPageIsFull) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    stpgid_t id;
    ASSERT_OK(os_m::_create_index(kVol, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                  S::t_cc_kvl, true, id, serial_t(3, false)));
    // One-page indexes share store 3, so the store number alone does not identify one: the page in
    // the id does, and it is also the root of the tree.
    EXPECT_EQ(id.stid, stid_t(kVol, 3));
    EXPECT_NE(id.page, 0u);
    const sinfo_s e = entry(id);
    EXPECT_EQ(e.store, 3u);
    EXPECT_EQ(e.stype, sinfo_s::t_index);
    EXPECT_EQ(e.root, id.page);
    EXPECT_EQ(e.logical_id, serial_t(3, false));
    // Its lock is a page lock.
    EXPECT_EQ(held(lockid_t(id.lpid())), EX);
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    const string el(900, 'e');
    int n = 0;
    w_rc_t rc;
    // Inserts until the first error, leaving n as the number accepted. At least seven must fit, so
    // at least 7 * 900 = 6300 bytes of elements sit in the page before it counts as full.
    while (!(rc = os_m::_create_assoc(id, kv(w_testing::numbered("k", n)).key, kv("", el).el))
                .is_error()) {
      ++n;
    }
    // The physical form does not convert.
    EXPECT_EQ(rc.err_num(), e1PAGESTORELIMIT);
    EXPECT_GE(n, 7);
    EXPECT_EQ(held(lockid_t(id.lpid())), IX);
    // The refused insert must not have disturbed what was there before it: the n earlier entries
    // are looked up again, and each must have its full length.
    for (int i = 0; i < n; ++i) {
      char buf[1000];
      uint32_t len = sizeof buf;
      bool found = false;
      ASSERT_OK(os_m::_find_assoc(id, kv(w_testing::numbered("k", i)).key, buf, len, found));
      EXPECT_TRUE(found && len == el.size()) << i;
    }
    // Destroying a one-page index gives back its page and not the shared store. The check comes
    // after the commit, when the page must no longer belong to store 3.
    ASSERT_OK(os_m::_destroy_index(id));
    ASSERT_OK(os_m::commit_xct());
    EXPECT_FALSE(io_m::is_valid_page_of(id.lpid(), 3));
  });
}

// ---------------------------------------------------------------- by logical id

TEST_F(Index, LogicalCreationChoosesOnePageOrAStore) {
  // A page is shared only for t_regular with a small size: 7 still gets one and 8 gets a store of
  // its own. The other properties get a store even at sizes 0 and 3.
  struct size_case {
    smlevel_3::sm_store_property_t property;
    uint32_t size;
    bool one_page;
  };
  const size_case cases[] = {
      {smlevel_3::t_regular, 0, true},    {smlevel_3::t_regular, 7, true},
      {smlevel_3::t_regular, 8, false},   {smlevel_3::t_load_file, 0, false},
      {smlevel_3::t_temporary, 0, false}, {smlevel_3::t_insert_file, 3, false},
  };
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    serial_t prev = serial_t::null;
    for (const size_case& c : cases) {
      serial_t serial;
      ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, c.property, "u4", S::t_cc_modkvl, c.size,
                                   serial));
      // Serials are handed out in rising order, so a later index never reuses the id of an earlier
      // one within this run.
      EXPECT_GT(serial, prev);
      prev = serial;
      const stpgid_t id = lookup(serial);
      EXPECT_EQ(!id.is_stid(), c.one_page) << c.property << " " << c.size;
      EXPECT_EQ(id.stid.store == 3, c.one_page);
      const sinfo_s e = entry(id);
      EXPECT_EQ(e.logical_id, serial);
      EXPECT_EQ(e.cc, S::t_cc_modkvl);
    }
    serial_t serial;
    // The logical form has the same limits on kind as the physical one, and a logical volume that
    // is not known here gives eBADVOL.
    EXPECT_EQ(
        os_m::create_index(kLvid, os_m::t_rtree, smlevel_3::t_regular, "u4", 0, serial).err_num(),
        eBADNDXTYPE);
    EXPECT_EQ(os_m::create_index(lvid_t(9, 9), os_m::t_btree, smlevel_3::t_regular, "u4", 0, serial)
                  .err_num(),
              eBADVOL);
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, LogicalInsertConvertsAFullOnePageIndex) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    serial_t serial;
    // The size of 1 puts the index in a page. Creation is committed first, so the page is the
    // settled home that the conversion below leaves.
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                 S::t_cc_kvl, 1, serial));
    const stpgid_t page_id = lookup(serial);
    ASSERT_FALSE(page_id.is_stid());
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    const string el(900, 'e');
    constexpr int kEntries = 30;
    // 30 elements of 900 bytes make 27000 bytes, far more than the page took in the test above.
    // The physical form stops with e1PAGESTORELIMIT, but here the insert moves the index into a
    // store and goes on, so the caller sees no error.
    for (int i = 0; i < kEntries; ++i) {
      ASSERT_OK(
          os_m::create_assoc(kLvid, serial, kv(w_testing::numbered("k", i)).key, kv("", el).el))
          << i;
    }
    // The id now leads to a store of its own, with the index's entry ...
    const stpgid_t store_id = lookup(serial);
    ASSERT_TRUE(store_id.is_stid());
    EXPECT_NE(store_id.stid.store, 3u);
    const sinfo_s e = entry(store_id);
    // The new entry must keep the serial, kind, mode and key of the old one. Losing the kind would
    // let duplicates in, and losing the serial would break the check of an entry against the id
    // that led to it.
    EXPECT_EQ(e.logical_id, serial);
    EXPECT_EQ(e.ntype, sinfo_s::t_uni_btree);
    EXPECT_EQ(e.cc, S::t_cc_kvl);
    EXPECT_EQ(e.nkc, 1u);
    // ... every entry is found through it, and the old page is free.
    for (int i = 0; i < kEntries; ++i) {
      char buf[1000];
      uint32_t len = sizeof buf;
      bool found = false;
      ASSERT_OK(
          os_m::find_assoc(kLvid, serial, kv(w_testing::numbered("k", i)).key, buf, len, found));
      EXPECT_TRUE(found && len == el.size()) << i;
    }
    // The moved tree still refuses a key that was there before, so uniqueness survived the
    // conversion.
    EXPECT_EQ(os_m::create_assoc(kLvid, serial, kv("k0").key, kv("", "x").el).err_num(),
              eDUPLICATE);
    ASSERT_OK(os_m::commit_xct());
    EXPECT_FALSE(io_m::is_valid_page_of(page_id.lpid(), 3));
  });
}

// A conversion that rolls back leaves the index in its page; a translation
// to the conversion's store, cached meanwhile, must not lead writes into
// another index that later gets that store.
TEST_F(Index, RolledBackConversionSendsNoWritesToAnotherIndex) {
  // Both ways of undoing are tried, since either can leave a cached translation that no longer
  // matches the index.
  for (bool whole_xct : {true, false}) {
    SCOPED_TRACE(whole_xct ? "abort" : "rollback to a save point");
    run_in_smthread([&] {
      ASSERT_OK(os_m::begin_xct());
      serial_t serial;
      ASSERT_OK(os_m::create_index(kLvid, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                   S::t_cc_kvl, 1, serial));
      const stpgid_t page_id = lookup(serial);
      // The creation is committed before the conversion starts, so undoing the second transaction
      // takes back the move and not the index itself.
      ASSERT_OK(os_m::commit_xct());

      ASSERT_OK(os_m::begin_xct());
      sm_save_point_t sp;
      ASSERT_OK(os_m::save_work(sp));
      const string el(900, 'e');
      for (int i = 0; i < 30; ++i) {
        ASSERT_OK(
            os_m::create_assoc(kLvid, serial, kv(w_testing::numbered("k", i)).key, kv("", el).el));
      }
      const stpgid_t converted = lookup(serial);  // cached now
      ASSERT_TRUE(converted.is_stid());
      if (whole_xct) {
        ASSERT_OK(os_m::abort_xct());
      } else {
        // After the rollback the transaction is still active, so it is committed to end it. This
        // leaves both branches with no transaction open.
        ASSERT_OK(os_m::rollback_work(sp));
        ASSERT_OK(os_m::commit_xct());
      }
      ASSERT_OK(os_m::begin_xct());
      // Another index takes the freed store.
      stid_t other;
      // The store number freed by the undone conversion goes to this new index. The check on other
      // below makes sure the stale translation really does point at a live index; otherwise the
      // test would prove nothing.
      ASSERT_OK(os_m::create_index(kVol, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000", other));
      ASSERT_EQ(other, converted.stid);

      // other has the same kind and key descriptor, so it would accept this entry without an error
      // if the old translation were followed. The misplacement can be seen only by looking for the
      // key there.
      ASSERT_OK(os_m::create_assoc(kLvid, serial, kv("mine").key, kv("", "v").el));
      EXPECT_EQ(find(other, "mine"), "<none>");
      EXPECT_EQ(lookup(serial), page_id);
      char buf[8];
      uint32_t len = sizeof buf;
      bool found = false;
      ASSERT_OK(os_m::find_assoc(kLvid, serial, kv("mine").key, buf, len, found));
      EXPECT_TRUE(found);
      ASSERT_OK(os_m::commit_xct());
    });
  }
}

TEST_F(Index, StaleTranslationIsFoundAgainAndADeadlockIsNotRetried) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    serial_t a, b;
    // The size of 100 gives both indexes stores of their own, so a translation is a store number
    // that set_index_entry can replace.
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "u4", 100, a));
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "u4", 100, b));
    const stpgid_t at_a = lookup(a);
    ASSERT_OK(os_m::commit_xct());

    // a's index moves behind the cache's back: it is dropped, and a new
    // one takes its place under the same id.
    ASSERT_OK(os_m::begin_xct());
    stid_t moved;
    // The physical form drops the index but does not touch the logical id, so the manager keeps
    // its old translation while the store behind it is gone.
    ASSERT_OK(os_m::_destroy_index(at_a));
    stpgid_t id;
    ASSERT_OK(os_m::_create_index(kVol, os_m::t_btree, smlevel_3::t_regular, "u4", S::t_cc_kvl,
                                  false, id, a));
    moved = id.stid;
    set_index_entry(a, lid_m::lid_entry_t(moved.store));
    EXPECT_EQ(lookup(a), at_a);  // the cache still says so

    int calls = 0;
    std::vector<stpgid_t> tried;
    // The first try runs with the cached id, whose index no longer exists, and reports eBADSTID.
    // lid_retry then translates again, finds the changed entry and tries the new store, where the
    // insert works and the entry's serial equals owner. That makes two calls, and the new
    // translation stays cached.
    ASSERT_OK(lid_retry<stpgid_t>(lid_t(kLvid, a), [&](const stpgid_t& at, const serial_t& owner) {
      ++calls;
      tried.push_back(at);
      const uint32_t k = 1;
      return os_m::_create_assoc(at, cvec_t(&k, sizeof k), kv("", "x").el).is_error()
                 ? RC(eBADSTID)
                 : (entry(at).logical_id == owner ? RCOK : RC(eBADLOGICALID));
    }));
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[1], stpgid_t(moved));
    EXPECT_EQ(lookup(a), stpgid_t(moved));

    // An error that the same translation gives again is returned.
    calls = 0;
    // b's entry in the logical-id index has not changed, so translating it again gives the same
    // place. Another try would fail in the same way, so the step runs once and its error is
    // returned.
    EXPECT_EQ(lid_retry<stpgid_t>(lid_t(kLvid, b),
                                  [&](const stpgid_t&, const serial_t&) {
                                    ++calls;
                                    return RC(eBADSTID);
                                  })
                  .err_num(),
              eBADSTID);
    EXPECT_EQ(calls, 1);
    // A deadlock ends the attempt at once: the translation is kept.
    set_index_entry(b, lid_m::lid_entry_t(uint32_t{3000}));
    calls = 0;
    EXPECT_EQ(lid_retry<stpgid_t>(lid_t(kLvid, b),
                                  [&](const stpgid_t&, const serial_t&) {
                                    ++calls;
                                    return RC(eDEADLOCK);
                                  })
                  .err_num(),
              eDEADLOCK);
    EXPECT_EQ(calls, 1);
    // b's entry was pointed at store 3000 before the deadlock. Had the error led to a fresh
    // translation, this lookup would return 3000, so a different answer shows that the cache was
    // left alone.
    EXPECT_NE(lookup(b).stid.store, 3000u);
    // Ids that name nothing, or not an index, are refused by the lookup.
    const kv k("k", "e");
    // Serial 5000 was never associated with anything, so the translation itself fails. Serial 5001
    // is tied to a record id below, and so gives a different error: the id exists but does not
    // name an index.
    EXPECT_EQ(os_m::create_assoc(kLvid, serial_t(5000, false), k.key, k.el).err_num(),
              eBADLOGICALID);
    ASSERT_OK(smlevel_4::lid->associate(kLvid, serial_t(5001, false), rid_t(lpid_t(kVol, 9, 9), 1),
                                        false));
    EXPECT_EQ(os_m::create_assoc(kLvid, serial_t(5001, false), k.key, k.el).err_num(),
              eBADLOGICALIDTYPE);
    ASSERT_OK(os_m::commit_xct());
  });
}

TEST_F(Index, LogicalAssociationsAndDestruction) {
  run_in_smthread([&] {
    ASSERT_OK(os_m::begin_xct());
    serial_t small, big, rt;
    // Size 0 puts small in a page and size 50 gives big a store. The loop below runs the same
    // steps on both, since the calls must behave alike wherever the index lives.
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "b*20", 0, small));
    ASSERT_OK(os_m::create_index(kLvid, os_m::t_btree, smlevel_3::t_regular, "b*20", 50, big));
    ASSERT_OK(os_m::create_md_index(kLvid, os_m::t_rtree, smlevel_3::t_regular, rt, 2));
    const stpgid_t small_id = lookup(small);
    ASSERT_FALSE(small_id.is_stid());
    for (const serial_t& s : {small, big}) {
      for (const char* e : {"a", "b", "c"}) {
        ASSERT_OK(os_m::create_assoc(kLvid, s, kv("k").key, kv("", e).el));
      }
      ASSERT_OK(os_m::destroy_assoc(kLvid, s, kv("k").key, kv("", "b").el));
      int n = 0;
      ASSERT_OK(os_m::destroy_all_assoc(kLvid, s, kv("k").key, n));
      // Three elements were inserted and "b" was removed on its own, so two are left for
      // destroy_all_assoc to count.
      EXPECT_EQ(n, 2);
      char buf[4];
      uint32_t len = sizeof buf;
      // Starts as true, so the false expected below must have been set by the lookup.
      bool found = true;
      ASSERT_OK(os_m::find_assoc(kLvid, s, kv("k").key, buf, len, found));
      EXPECT_FALSE(found);
    }
    const nbox_t box = box2(1, 2, 3, 4);
    ASSERT_OK(os_m::create_md_assoc(kLvid, rt, box, kv("", "r").el));
    char buf[4];
    uint32_t len = sizeof buf;
    bool found = false;
    ASSERT_OK(os_m::find_md_assoc(kLvid, rt, box, buf, len, found));
    EXPECT_TRUE(found && len == 1 && buf[0] == 'r');
    ASSERT_OK(os_m::destroy_md_assoc(kLvid, rt, box, kv("", "r").el));
    // B+-tree calls do not serve an R-tree's id, nor R-tree calls a B+-tree's.
    EXPECT_EQ(os_m::destroy_index(kLvid, rt).err_num(), eBADNDXTYPE);
    // The family check also holds by logical id. Both wrong calls leave their indexes in place,
    // which the destructions in the next transaction rely on.
    EXPECT_EQ(os_m::destroy_md_index(kLvid, big).err_num(), eBADNDXTYPE);
    ASSERT_OK(os_m::commit_xct());

    ASSERT_OK(os_m::begin_xct());
    ASSERT_OK(os_m::destroy_index(kLvid, small));
    ASSERT_OK(os_m::destroy_index(kLvid, big));
    ASSERT_OK(os_m::destroy_md_index(kLvid, rt));
    // Destroying by logical id removes the id as well as the index. The lookups already fail
    // inside the destroying transaction, before it commits, and so does destroying the R-tree a
    // second time.
    for (const serial_t& s : {small, big}) {
      lid_t l(kLvid, s);
      stpgid_t id;
      EXPECT_EQ(smlevel_4::lid->lookup(l, id).err_num(), eBADLOGICALID);
    }
    EXPECT_EQ(os_m::destroy_md_index(kLvid, rt).err_num(), eBADLOGICALID);
    ASSERT_OK(os_m::commit_xct());
    // small_id was saved before the destruction, because the logical id can no longer be
    // translated to the page at this point.
    EXPECT_FALSE(io_m::is_valid_page_of(small_id.lpid(), 3));
  });
}

#undef EXPECT_OK
#undef ASSERT_OK

}  // namespace smindex_tests
}  // namespace
