// The store directory over real volumes, a real log, real transactions and
// a real lock manager (the buffer pool and device table are the stand-ins
// of vol_test_env): registration limits, the new volume's own entry,
// records of regular and one-page stores, descriptors from the
// transaction's cache, remove_n_swap, and temporary stores at dismount.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "btree/btree.h"
#include "btree/btree_impl.h"
#include "file/dir.h"
#include "file/file.h"
#include "file/histo.h"
#include "lock/lock.h"
#include "log/log.h"
#include "testing/sm_test_thread.h"
#include "testing/vol_test_env.h"
#include "volume/io.h"
#include "volume/vol_fmt.h"
#include "w_testing.h"
#include "xct/logstub.h"
#include "xct/xct.h"

namespace {
namespace dir_m_tests {

using S = smlevel_0;

// The log gets this figure three times, once in shm_needed and twice in new_log_m, so the block in
// _shm is sized for the same buffer the log is opened with.
constexpr int kBuf = 65536;
// 4194304, used alike for the log size limit, the checkpoint displacement and the log itself.
constexpr uint32_t kLog = 1 << 22;
// The volume that new_store creates stores on. Tests needing further volumes use other numbers
// (77, 99, 101 and up), so they never collide with it.
const vid_t kVol(5);

// A file store's directory record. The directory stores root as a plain number, so tests may pass
// one such as 9 without creating a file there. A large of 0 means the store has no large store.
sinfo_s file_record(uint32_t store, uint32_t root, uint32_t large = 0) {
  sinfo_s s(store, sinfo_s::t_file, 100, 0, S::t_cc_record, root, serial_t::null);
  s.set_large_store(large);
  return s;
}

// The record's stored image, for comparing whole records at once. It is the same byte form that
// _insert appends to slot 0 of a one-page store, so it can also be concatenated to a slot's
// earlier content.
std::string bytes(const sinfo_s& s) {
  uint8_t b[sinfo_s::size];
  s.store_to(b);
  return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// Commits and deletes the transaction attached to the calling thread.
void commit(xct_t* x) {
  const w_rc_t rc = x->commit(false);
  ASSERT_FALSE(rc.is_error()) << rc;
  delete x;
}

// Fixture that builds the log, the I/O environment, the lock manager and the histogram table anew
// for every test, because the code under test reaches them through static members. Tests run their
// bodies in run_in_smthread and attach transactions to that thread themselves.
class StoreDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Words of 8 bytes keep the block aligned, and the extra word covers the remainder of the
    // division: a need of 65540 bytes gives 8192 + 1 words, or 65544 bytes. The log works in this
    // memory, so TearDown deletes the log while the vector still exists.
    _shm.assign(static_cast<size_t>(log_m::shm_needed(kBuf)) / 8 + 1, 0);
    S::max_logsz = kLog;
    S::chkpt_displacement = kLog;
    ASSERT_FALSE(log_m::new_log_m(S::log, _dir.path().string().c_str(), kLog, kBuf, kBuf,
                                  reinterpret_cast<char*>(_shm.data()), false)
                     .is_error());
    xct_install_page_env();
    xct_install_vol_env();
    S::operating_mode = S::t_forward_processing;
    // With a null lock manager dir_m takes no locks and a dismount sees every volume as unlocked,
    // so the lock tests depend on this one. TearDown deletes it.
    S::lm = new lock_m(64);
    // Needed before the first access to a file store, which acquires a histogram, and before a
    // dismount that destroys temporary stores, which reports them to histoid_t.
    histoid_t::initialize_table();
  }
  void TearDown() override {
    // ~dir_vol_m asserts that no volume is still registered, so whatever a test left mounted goes
    // here, while the I/O and lock managers and the log still exist. Passing false leaves
    // temporary stores alone, and passing true ignores locks a failed test may have left on a
    // volume.
    run_in_smthread([&] { EXPECT_FALSE(dir.dismount_all(false, true).is_error()); });
    histoid_t::destroy_table();
    world.io.reset();
    delete S::lm;
    S::lm = nullptr;
    delete S::log;
    S::log = nullptr;
  }

  // Formats a volume, creates its directory and registers it. Runs on a
  // storage-manager thread with no transaction attached.
  void make_registered(const char* name, vid_t vid, uint32_t pages = 512) {
    // make_volume leaves the volume mounted in the I/O manager, which create_dir needs in order to
    // create store 1 on it.
    world.make_volume(name, pages, vid, lvid_t(7, vid));
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    w_rc_t rc = dir.create_dir(vid);
    ASSERT_FALSE(rc.is_error()) << rc;
    commit(x);
    // dir.mount mounts the device itself, so the mount left by make_volume has to end first.
    ASSERT_FALSE(io_m::dismount(vid, true).is_error());
    rc = dir.mount(world.path(name).c_str(), vid);
    ASSERT_FALSE(rc.is_error()) << rc;
  }
  // The directory's entries in key order.
  std::vector<sinfo_s> entries(vid_t vid) {
    // Walks the B+-tree from its registered root, past dir_m and the descriptor caches, so it
    // shows what is really stored. The volume must be registered, since root() returns a null page
    // otherwise. The first entry is the directory's own, store 1.
    std::vector<sinfo_s> out;
    bt_cursor_t cur;
    W_COERCE(btree_m::fetch_init(cur, dir.vol_dir().root(vid), 1, &dir_vol_m::dir_key_type, true,
                                 S::t_cc_none, cvec_t::neg_inf, cvec_t::neg_inf, S::ge, S::le,
                                 cvec_t::pos_inf));
    for (;;) {
      W_COERCE(btree_m::fetch(cur));
      // A null key marks the end of the scan, as it does in _scan_temps.
      if (!cur.key()) break;
      out.push_back(sinfo_s::load(reinterpret_cast<const uint8_t*>(cur.elem())));
    }
    return out;
  }
  // Creates the store in the I/O manager alone. The directory knows nothing of it until a test
  // inserts a record, so is_valid_store and entries() check two separate things.
  stid_t new_store(S::store_flag_t flags = S::st_regular) {
    stid_t s;
    W_COERCE(io_m::create_store(kVol, 100, flags, s, 0, 1));
    return s;
  }
  // The mode held by the calling thread's transaction, NL if none. It dereferences xct(), so a
  // transaction must be attached. The dismount code differs here: it queries with a null tid, to
  // learn what any transaction holds.
  lock_mode_t held(const lockid_t& id) {
    lock_mode_t m = NL;
    W_COERCE(S::lm->query(id, m, xct()->tid(), false));
    return m;
  }

  w_testing::temp_dir _dir{"tarv_dir"};
  std::vector<uint64_t> _shm;
  vol_testing::vol_world world{false};
  dir_m dir;
};

TEST_F(StoreDir, RegistrationRefusesVolumeZeroADuplicateAndATwentyFirstVolume) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    // Free slots of the root table carry volume number 0, so 0 can never be a registered volume.
    // _mount tests for it before searching for duplicates, where it would match a free slot.
    EXPECT_EQ(dir.mount(world.path("v").c_str(), vid_t(0)).err_num(), eBADVOL);
    EXPECT_EQ(dir.mount(world.path("v").c_str(), kVol).err_num(), eALREADYMOUNTED);
    // _find_root reports an unknown volume as eBADSTID, and _dismount turns that into eBADVOL.
    EXPECT_EQ(dir.dismount(vid_t(77), false, true).err_num(), eBADVOL);
    // Starts at 1 because kVol already fills one slot; the loop fills the remaining max - 1 with
    // volumes 101, 102 and so on.
    for (uint16_t v = 1; v < dir_vol_m::max; ++v) {
      const std::string name = w_testing::numbered("v", v);
      make_registered(name.c_str(), vid_t(100 + v), 64);
    }
    EXPECT_EQ(dir.vol_dir().num_mounted(), dir_vol_m::max);
    // No volume named "spare" was ever made. The full table is detected before the device is
    // opened, so the error is still eNVOL.
    EXPECT_EQ(dir.mount(world.path("spare").c_str(), vid_t(99)).err_num(), eNVOL);
    EXPECT_FALSE(dir.dismount_all(false, true).is_error());
    EXPECT_EQ(dir.vol_dir().num_mounted(), 0);
    EXPECT_FALSE(io_m::is_mounted(kVol));
    // Nothing registered: nothing to do.
    EXPECT_FALSE(dir.dismount_all(false, true).is_error());
  });
}

TEST_F(StoreDir, MountWithoutADirectoryFailsAndLeavesTheVolumeDismounted) {
  run_in_smthread([&] {
    world.make_volume("bare", 256, kVol, lvid_t(7, 7));
    // A volume without a directory has no store 1 to find.
    lpid_t pid;
    // Keeps the I/O manager's own error, because _mount must pass on that very number after
    // undoing its mount.
    const uint32_t why = io_m::first_page(stid_t(kVol, 1), pid).err_num();
    ASSERT_NE(why, 0u);
    ASSERT_FALSE(io_m::dismount(kVol, true).is_error());
    EXPECT_EQ(dir.mount(world.path("bare").c_str(), kVol).err_num(), why);
    // _mount had already mounted the device when the search for store 1 failed, so this checks
    // that it dismounted it again.
    EXPECT_FALSE(io_m::is_mounted(kVol));
    EXPECT_EQ(dir.vol_dir().num_mounted(), 0);
    EXPECT_EQ(dir.vol_dir().root(kVol), lpid_t::null);
  });
}

TEST_F(StoreDir, NewDirectoryHoldsOnlyItsOwnEntryRootedAtStoreOnesFirstPage) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    lpid_t first;
    ASSERT_FALSE(io_m::first_page(stid_t(kVol, 1), first).is_error());
    EXPECT_EQ(dir.vol_dir().root(kVol), first);
    const std::vector<sinfo_s> e = entries(kVol);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].store, 1u);
    EXPECT_EQ(e[0].stype, sinfo_s::t_index);
    EXPECT_EQ(e[0].ntype, sinfo_s::t_uni_btree);
    EXPECT_EQ(e[0].cc, S::t_cc_none);
    EXPECT_EQ(e[0].eff, 100);
    // Two independent sources have to agree: create_dir wrote the root page returned by the
    // B+-tree into the entry, while mount takes the first page of store 1 as the root.
    EXPECT_EQ(e[0].root, first.page);
    EXPECT_EQ(e[0].large_store, 0u);
    EXPECT_EQ(e[0].nkc, 0u);
  });
}

TEST_F(StoreDir, InsertAndAccessErrors) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store();
    // The store number inside the record becomes the key, so 0 is refused there even though the
    // stpgid names a real store.
    EXPECT_EQ(dir.insert(stpgid_t(a), file_record(0, 3)).err_num(), eBADSTID);
    ASSERT_FALSE(dir.insert(stpgid_t(a), file_record(a.store, 3)).is_error());
    EXPECT_EQ(dir.insert(stpgid_t(a), file_record(a.store, 3)).err_num(), eDUPLICATE);
    sdesc_t* sd = nullptr;
    // The IS lock on store 40 is granted first; the error comes from the lookup that follows it.
    EXPECT_EQ(dir.access(stpgid_t(stid_t(kVol, 40)), sd, IS).err_num(), eBADSTID);
    // For volume 0 and the unregistered volume 77 the error comes from _find_root, before any tree
    // is read.
    EXPECT_EQ(dir.access(stpgid_t(stid_t(vid_t(0), 1)), sd, IS).err_num(), eBADSTID);
    EXPECT_EQ(dir.access(stpgid_t(stid_t(vid_t(77), 1)), sd, IS).err_num(), eBADSTID);
    // _remove first reads the record, because the B+-tree removal needs the element as well as the
    // key. That read supplies the error.
    EXPECT_EQ(dir.remove(stpgid_t(stid_t(kVol, 40))).err_num(), eBADSTID);
    commit(x);
    // Without a transaction there is no cache to hand a descriptor from.
    EXPECT_EQ(dir.access(stpgid_t(a), sd, IS).err_num(), eNOTRANS);
  });
}

TEST_F(StoreDir, CachedDescriptorIsReturnedWithoutReadingTheDirectory) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* setup = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store();
    ASSERT_FALSE(dir.insert(stpgid_t(a), file_record(a.store, 9)).is_error());
    commit(setup);

    xct_t* reader = new xct_t(nullptr, WAIT_FOREVER);
    sdesc_t* first = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(a), first, IS).is_error());
    EXPECT_EQ(held(lockid_t(a)), IS);
    EXPECT_EQ(first->sinfo().root, 9u);
    EXPECT_EQ(first->root(), lpid_t(a, 9));
    xct_t::detach_from_me(reader);

    // Another transaction drops the record from the directory.
    xct_t* other = new xct_t(nullptr, WAIT_FOREVER);
    // dir_m::remove takes no store lock itself, so the reader's IS lock does not make it wait.
    ASSERT_FALSE(dir.remove(stpgid_t(a)).is_error());
    sdesc_t* gone = nullptr;
    // This transaction has no cached descriptor, so the call goes to the directory and misses.
    EXPECT_EQ(dir.access(stpgid_t(a), gone, NL).err_num(), eBADSTID);
    commit(other);

    // The reader still has it in its cache: the same descriptor comes back,
    // so the directory was not read.
    xct_t::attach_to_me(reader);
    sdesc_t* again = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(a), again, IS).is_error());
    EXPECT_EQ(again, first);
    commit(reader);
  });
}

TEST_F(StoreDir, CachedDescriptorTakesNoLockInISButLocksInStrongerModes) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store();
    const stid_t lg = new_store();
    // Committed with this transaction, so the last part of the test finds nothing cached for a and
    // takes the miss path.
    ASSERT_FALSE(dir.insert(stpgid_t(a), file_record(a.store, 9, lg.store)).is_error());
    // Stores whose records later transactions enter, holding no lock on
    // them.
    std::vector<stid_t> fresh;
    // One store per case below: a second insert for the same store would fail with eDUPLICATE.
    for (int i = 0; i < 5; ++i) fresh.push_back(new_store());
    commit(x);

    // The request, then the locks expected on the store and on its large store. IS on a cached
    // descriptor adds no lock at all, and IX without lock_large leaves the large store at NL.
    struct {
      lock_mode_t mode;
      bool lock_large;
      lock_mode_t store, large;
    } const cases[] = {
        {NL, true, NL, NL}, {IS, true, NL, NL}, {IX, false, IX, NL},
        {SH, true, SH, SH}, {EX, true, EX, EX},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(lock_base_t::mode_str[c.mode]);
      x = new xct_t(nullptr, WAIT_FOREVER);
      // insert puts the descriptor in the cache without locking anything.
      const stid_t b = fresh.back();
      fresh.pop_back();
      ASSERT_FALSE(dir.insert(stpgid_t(b), file_record(b.store, 4, lg.store)).is_error());
      sdesc_t* sd = nullptr;
      ASSERT_FALSE(dir.access(stpgid_t(b), sd, c.mode, c.lock_large).is_error());
      EXPECT_EQ(held(lockid_t(b)), c.store);
      EXPECT_EQ(held(lockid_t(lg)), c.large);
      EXPECT_EQ(sd->hog_last_pid(), 4u);  // insert's hint: the root page
      sd->free_last_pid();
      commit(x);
    }

    // A miss locks the store before reading it, in any mode but NL.
    x = new xct_t(nullptr, WAIT_FOREVER);
    sdesc_t* sd = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(a), sd, IS, true).is_error());
    EXPECT_EQ(held(lockid_t(a)), IS);
    // On a miss the large store is locked after the record is read, since its number is known only
    // from the record. Here even IS locks it, unlike on a cached descriptor.
    EXPECT_EQ(held(lockid_t(lg)), IS);
    EXPECT_EQ(sd->large_stid(), lg);
    commit(x);
  });
}

TEST_F(StoreDir, LockConflictIsReportedAndTheCacheMissReadsNothing) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* owner = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store();
    ASSERT_FALSE(dir.insert(stpgid_t(a), file_record(a.store, 9)).is_error());
    sdesc_t* sd = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(a), sd, EX).is_error());
    // Detaching keeps the transaction and its EX lock alive, so one thread can play both sides of
    // the conflict.
    xct_t::detach_from_me(owner);

    // WAIT_IMMEDIATE turns the conflict into an error. A waiting transaction would block the very
    // thread that has to commit the owner.
    xct_t* other = new xct_t(nullptr, WAIT_IMMEDIATE);
    EXPECT_TRUE(dir.access(stpgid_t(a), sd, SH).is_error());
    // access asks for the lock before it reads, and returns on failure before anything is added to
    // the cache.
    EXPECT_EQ(other->sdesc_cache()->lookup(stpgid_t(a)), nullptr);
    commit(other);
    xct_t::attach_to_me(owner);
    commit(owner);
  });
}

TEST_F(StoreDir, FilesGetOneHistogramReferenceAndIndexesNone) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t f = new_store();
    lpid_t first;
    ASSERT_FALSE(file_m::create(f, first).is_error());
    const stid_t i = new_store();
    ASSERT_FALSE(dir.insert(stpgid_t(f), file_record(f.store, first.page)).is_error());
    ASSERT_FALSE(dir.insert(stpgid_t(i), sinfo_s(i.store, sinfo_s::t_index, 100, sinfo_s::t_btree,
                                                 S::t_cc_kvl, 3, serial_t::null))
                     .is_error());
    commit(x);

    x = new xct_t(nullptr, WAIT_FOREVER);
    sdesc_t* sd = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(f), sd, IX).is_error());
    histoid_t* h = sd->store_utilization();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->key(), f);
    EXPECT_EQ(h->refs(), 1);
    // The cached descriptor already carries its histogram, so access does not acquire it a second
    // time.
    ASSERT_FALSE(dir.access(stpgid_t(f), sd, IS).is_error());
    EXPECT_EQ(sd->store_utilization(), h);
    EXPECT_EQ(h->refs(), 1);
    ASSERT_FALSE(dir.access(stpgid_t(i), sd, IS).is_error());
    EXPECT_EQ(sd->store_utilization(), nullptr);
    commit(x);
    EXPECT_EQ(h->refs(), 0);  // the cache went with the transaction
  });
}

TEST_F(StoreDir, OnePageStoreRecordIsAppendedToSlotZeroAndRemovedWithItsPage) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t f = new_store();
    lpid_t page;
    ASSERT_FALSE(file_m::create(f, page).is_error());
    // Reads the raw tuple under a shared latch. The page handle ends with the call, so the page is
    // not left fixed when insert asks for its exclusive latch.
    auto slot0 = [&] {
      page_p p;
      S::store_flag_t flags = S::st_bad;
      W_COERCE(p.fix(page, page_p::t_any_p, LATCH_SH, 0, flags));
      return std::string(reinterpret_cast<char*>(p.tuple_addr(0)), p.tuple_size(0));
    };
    const std::string before = slot0();
    // Built from a page rather than a store, so is_stid() is false and the directory works on slot
    // 0 of that page instead of the tree.
    const stpgid_t one(page);
    sinfo_s r1(f.store, sinfo_s::t_1page, 100, 0, S::t_cc_none, page.page, serial_t::null);
    sinfo_s r2 = r1;
    // The large store number is the one difference between the records, so it tells which of them
    // access returns.
    r2.set_large_store(77);
    ASSERT_FALSE(dir.insert(one, r1).is_error());
    EXPECT_EQ(slot0(), before + bytes(r1));
    ASSERT_FALSE(dir.insert(one, r2).is_error());
    // Inserting again appends instead of replacing; the older record stays in front of the newer
    // one.
    EXPECT_EQ(slot0(), before + bytes(r1) + bytes(r2));
    commit(x);

    x = new xct_t(nullptr, WAIT_FOREVER);
    sdesc_t* sd = nullptr;
    ASSERT_FALSE(dir.access(one, sd, SH).is_error());
    // _access reads the last sinfo_s::size bytes of the slot, so the record appended last counts.
    EXPECT_EQ(bytes(sd->sinfo()), bytes(r2));
    // A one-page store is locked as its page.
    EXPECT_EQ(held(lockid_t(page)), SH);
    ASSERT_FALSE(dir.remove(one).is_error());
    // For a one-page store remove drops just the cached descriptor; the slot keeps its bytes.
    EXPECT_EQ(slot0(), before + bytes(r1) + bytes(r2));
    EXPECT_EQ(x->sdesc_cache()->lookup(one), nullptr);
    // Nothing was entered into the tree for it.
    EXPECT_EQ(entries(kVol).size(), 1u);
    commit(x);
  });
}

TEST_F(StoreDir, RemoveAndSwapLeavesTheNewStoreWithTheOldOnesLargeStore) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store(), b = new_store();
    // Store a has root 11 and large store 31, b has root 12 and large store 32. After the swap a
    // is gone, and b keeps root 12 but takes over large store 31.
    sinfo_s ra = file_record(a.store, 11, 31);
    const sinfo_s rb = file_record(b.store, 12, 32);
    ASSERT_FALSE(dir.insert(stpgid_t(a), ra).is_error());
    ASSERT_FALSE(dir.insert(stpgid_t(b), rb).is_error());
    commit(x);

    x = new xct_t(nullptr, WAIT_FOREVER);
    w_rc_t rc = dir.remove_n_swap(a, b);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(held(lockid_t(a)), EX);
    EXPECT_EQ(held(lockid_t(b)), EX);
    sdesc_t* sd = nullptr;
    EXPECT_EQ(dir.access(stpgid_t(a), sd, NL).err_num(), eBADSTID);
    // Answered from the cache, which insert refilled at the end of remove_n_swap. The scan after
    // the commit therefore checks the tree separately.
    ASSERT_FALSE(dir.access(stpgid_t(b), sd, NL).is_error());
    sinfo_s want = rb;
    want.set_large_store(31);
    EXPECT_EQ(bytes(sd->sinfo()), bytes(want));
    commit(x);

    // The directory itself, not only the cache, has the swapped entry.
    const std::vector<sinfo_s> e = entries(kVol);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(bytes(e[1]), bytes(want));
  });
}

TEST_F(StoreDir, RollbackToASavePointEmptiesTheCache) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t a = new_store();
    ASSERT_FALSE(dir.insert(stpgid_t(a), file_record(a.store, 9)).is_error());
    commit(x);

    x = new xct_t(nullptr, WAIT_FOREVER);
    sdesc_t* sd = nullptr;
    ASSERT_FALSE(dir.access(stpgid_t(a), sd, IS).is_error());
    lsn_t save;
    ASSERT_FALSE(x->save_point(save).is_error());
    // Nothing was changed since the save point, yet the cache is still emptied. A descriptor
    // obtained before a rollback must be fetched again through access.
    ASSERT_FALSE(x->rollback(save).is_error());
    EXPECT_EQ(x->sdesc_cache()->lookup(stpgid_t(a)), nullptr);
    ASSERT_FALSE(dir.access(stpgid_t(a), sd, IS).is_error());
    EXPECT_EQ(sd->sinfo().root, 9u);
    EXPECT_EQ(x->sdesc_cache()->lookup(stpgid_t(a)), sd);
    commit(x);
  });
}

TEST_F(StoreDir, DismountWithFlushDestroysTemporaryStoresAndTheirLargeStores) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t reg = new_store();
    const stid_t tmp1 = new_store(S::st_tmp);
    // Deliberately a regular store without a directory entry: the scan for temporary stores cannot
    // find it, so it can go only through the large store number in the record of tmp1.
    const stid_t lg1 = new_store();
    const stid_t tmp2 = new_store(S::st_tmp);
    ASSERT_FALSE(dir.insert(stpgid_t(reg), file_record(reg.store, 1)).is_error());
    ASSERT_FALSE(dir.insert(stpgid_t(tmp1), file_record(tmp1.store, 1, lg1.store)).is_error());
    ASSERT_FALSE(dir.insert(stpgid_t(tmp2), file_record(tmp2.store, 1)).is_error());
    commit(x);

    // Flushing makes _destroy_temps start its own transaction and assert that none is attached,
    // which is why x is committed first.
    w_rc_t rc = dir.dismount(kVol, true, false);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(dir.vol_dir().num_mounted(), 0);
    EXPECT_FALSE(io_m::is_mounted(kVol));

    // Mounted again so that the checks see what the volume holds after the dismount, not what was
    // in memory before it.
    ASSERT_FALSE(dir.mount(world.path("v").c_str(), kVol).is_error());
    EXPECT_TRUE(io_m::is_valid_store(reg));
    for (const stid_t& s : {tmp1, lg1, tmp2}) EXPECT_FALSE(io_m::is_valid_store(s)) << s.store;
    const std::vector<sinfo_s> e = entries(kVol);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].store, 1u);
    EXPECT_EQ(e[1].store, reg.store);
  });
}

TEST_F(StoreDir, DismountRespectsTheVolumesLock) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
    const stid_t tmp = new_store(S::st_tmp);
    ASSERT_FALSE(dir.insert(stpgid_t(tmp), file_record(tmp.store, 1)).is_error());
    commit(x);

    // EX: nothing is done, not even the temporary stores.
    xct_t* holder = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(S::lm->lock(lockid_t(kVol), EX, t_long).is_error());
    xct_t::detach_from_me(holder);
    // Success does not mean the volume was dismounted: under an EX lock the call returns without
    // error and without effect.
    ASSERT_FALSE(dir.dismount(kVol, true, false).is_error());
    EXPECT_EQ(dir.vol_dir().num_mounted(), 1);
    EXPECT_TRUE(io_m::is_valid_store(tmp));
    xct_t::attach_to_me(holder);
    commit(holder);

    // IX: the temporary stores go, the volume stays.
    holder = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(S::lm->lock(lockid_t(kVol), IX, t_long).is_error());
    xct_t::detach_from_me(holder);
    // IX counts as in use. The destruction of temporary stores comes before that check, while the
    // I/O dismount and the release of the slot are skipped.
    w_rc_t rc = dir.dismount(kVol, true, false);
    ASSERT_FALSE(rc.is_error()) << rc;
    EXPECT_EQ(dir.vol_dir().num_mounted(), 1);
    EXPECT_TRUE(io_m::is_mounted(kVol));
    EXPECT_FALSE(io_m::is_valid_store(tmp));
    EXPECT_EQ(entries(kVol).size(), 1u);

    // Told to dismount even when locked, it does.
    ASSERT_FALSE(dir.dismount(kVol, false, true).is_error());
    EXPECT_EQ(dir.vol_dir().num_mounted(), 0);
    EXPECT_FALSE(io_m::is_mounted(kVol));
    xct_t::attach_to_me(holder);
    commit(holder);
  });
}

// Store locks are consulted only when a prepared transaction exists: one
// that may still commit work on a temporary store keeps it.
TEST_F(StoreDir, TemporaryStoreLockedByAPreparedTransactionSurvives) {
  run_in_smthread([&] {
    make_registered("v", kVol);
    // Commits in a transaction of its own, so the new stores carry no lock from their creation
    // when the test goes on to lock them.
    auto temporaries = [&](int n) {
      std::vector<stid_t> out;
      xct_t* x = new xct_t(nullptr, WAIT_FOREVER);
      for (int i = 0; i < n; ++i) {
        out.push_back(new_store(S::st_tmp));
        EXPECT_FALSE(dir.insert(stpgid_t(out.back()), file_record(out.back().store, 1)).is_error());
      }
      commit(x);
      return out;
    };
    const stid_t free1 = temporaries(1)[0];

    // An active transaction's lock does not matter while none is prepared.
    xct_t* active = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(S::lm->lock(lockid_t(free1), IX, t_long).is_error());
    xct_t::detach_from_me(active);
    // The last argument skips the query of the volume's lock, so the outcome here depends on store
    // locks alone.
    ASSERT_FALSE(dir.dismount(kVol, true, true).is_error());
    EXPECT_FALSE(io_m::is_valid_store(free1));
    xct_t::attach_to_me(active);
    commit(active);
    ASSERT_FALSE(dir.mount(world.path("v").c_str(), kVol).is_error());

    const std::vector<stid_t> t = temporaries(2);
    const stid_t kept = t[0], read = t[1];
    xct_t* prepared = new xct_t(nullptr, WAIT_FOREVER);
    ASSERT_FALSE(prepared->enter2pc(gtid_t("dir")).is_error());
    ASSERT_FALSE(S::lm->lock(lockid_t(kept), IX, t_long).is_error());
    // SH cannot come with pending changes to the store, so _scan_temps still collects it; IX, SIX
    // and EX are the modes that spare a store.
    ASSERT_FALSE(S::lm->lock(lockid_t(read), SH, t_long).is_error());
    ASSERT_FALSE(prepared->prepare().is_error());
    ASSERT_EQ(prepared->state(), xct_prepared);
    xct_t::detach_from_me(prepared);
    w_rc_t rc = dir.dismount(kVol, true, true);
    ASSERT_FALSE(rc.is_error()) << rc;
    ASSERT_FALSE(dir.mount(world.path("v").c_str(), kVol).is_error());
    EXPECT_TRUE(io_m::is_valid_store(kept));
    EXPECT_FALSE(io_m::is_valid_store(read));
    const std::vector<sinfo_s> e = entries(kVol);
    // The directory's own entry and the kept store: a spared store keeps its record along with its
    // pages.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].store, kept.store);
    xct_t::attach_to_me(prepared);
    commit(prepared);
  });
}

TEST(StoreProperty, FlagsMapToTheirPropertyAndEverythingElseIsBad) {
  // The switch compares the whole value, not single bits, so st_regular and st_tmp combined match
  // no case. _scan_temps, in contrast, tests the st_tmp bit by itself.
  const struct {
    S::store_flag_t flag;
    store_property_t want;
  } cases[] = {
      {S::st_regular, t_regular},         {S::st_tmp, t_temporary},
      {S::st_insert_file, t_insert_file}, {S::st_load_file, t_bad_storeproperty},
      {S::st_bad, t_bad_storeproperty},   {S::st_regular | S::st_tmp, t_bad_storeproperty},
  };
  for (const auto& c : cases) EXPECT_EQ(dir_vol_m::_make_store_property(c.flag), c.want) << c.flag;
}

// Alias volume numbers never reach the directory: a caller passing one has
// broken its precondition.
TEST(StoreDirDeathTest, AliasVolumeNumberStopsTheProcess) {
  // The alias assertion is the first step of _insert and _remove, ahead of the search for the
  // volume. No mounted volume, log or lock manager is needed, so this test does without the
  // fixture.
  const stpgid_t alias(stid_t(vid_t(vid_t::first_alias + 1), 2));
  const sinfo_s rec = file_record(2, 3);
  EXPECT_DEATH(
      {
        dir_vol_m d;
        (void)d.insert(alias, rec).is_error();
      },
      "assertion failed in .*dir_m.cpp");
  EXPECT_DEATH(
      {
        dir_vol_m d;
        (void)d.remove(alias).is_error();
      },
      "assertion failed in .*dir_m.cpp");
}

}  // namespace dir_m_tests
}  // namespace
