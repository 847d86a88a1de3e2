// The disk-usage walks and meta statistics of os_m over a whole storage
// manager: every volume is audited and its page counts are checked against
// the volume's own extent map, with files of small and large records,
// B+-trees of several levels, one-page indexes, R-trees and rd-trees, freed
// store numbers, stores destroyed in the running transaction, and restart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sm_du_stats.h"
#include "file/dir.h"
#include "interface/lid.h"
#include "lock/lock.h"
#include "nbox.h"
#include "testing/sm_test_env.h"
#include "vec_t.h"
#include "volume/io.h"

namespace {
namespace sm_du_calls_tests {

using sm_testing::sm_env;
using S = smlevel_0;

// Pages in use that the walk found, and pages free in the extents it found.
uint64_t allocated_pages(const sm_du_stats_t& du) {
  return du.file.alloc_pg_cnt() + du.btree.alloc_pg_cnt() + du.volume_map.alloc_pg_cnt() +
         du.rtree.leaf_pg_cnt + du.rtree.int_pg_cnt + du.rd_tree.leaf_pg_cnt +
         du.rd_tree.int_pg_cnt + du.small_store.alloc_pg_cnt();
}
uint64_t unallocated_pages(const sm_du_stats_t& du) {
  return du.file.unalloc_file_pg_cnt + du.file.unalloc_large_pg_cnt + du.btree.unlink_pg_cnt +
         du.btree.unalloc_pg_cnt + du.rtree.unalloc_pg_cnt + du.rd_tree.unalloc_pg_cnt +
         du.small_store.unalloc_pg_cnt + du.volume_map.unalloc_pg_cnt();
}

// The mode in which the calling thread's transaction holds the volume.
lock_mode_t volume_lock(vid_t vid) {
  lock_mode_t m = NL;
  W_COERCE(S::lm->query(lockid_t(vid), m, xct()->tid()));
  return m;
}

class OsmDiskUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume();
  }

  // Measures the whole volume with audit and checks what the walk found
  // against the volume's extent map: every extent owned by a store and
  // every page in use is accounted for, exactly once.
  sm_du_stats_t audited_volume() {
    sm_du_stats_t du;
    const w_rc_t rc = os_m::get_du_statistics(env.vid, du, true);
    EXPECT_FALSE(rc.is_error()) << rc;
    SmVolumeMetaStats meta;
    SM_EXPECT_OK(os_m::get_volume_meta_stats(env.vid, meta, S::t_cc_vol));
    const volume_hdr_stats_t& h = du.volume_hdr;
    EXPECT_EQ(h.extent_size, 8u);
    EXPECT_EQ((h.hdr_ext_cnt + h.alloc_ext_cnt + h.unalloc_ext_cnt) * 8, meta.numPages);
    EXPECT_EQ(h.hdr_ext_cnt * 8, meta.numSystemPages);
    EXPECT_EQ(h.alloc_ext_cnt * 8, meta.numReservedPages);
    EXPECT_EQ(allocated_pages(du), meta.numAllocatedPages);
    EXPECT_EQ(allocated_pages(du) + unallocated_pages(du), meta.numReservedPages);
    EXPECT_EQ(du.total_bytes(),
              (meta.numSystemPages + meta.numReservedPages - unallocated_pages(du)) * 8192);
    return du;
  }

  stid_t make_file() {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    return fid;
  }
  void add_record(const stid_t& fid, size_t len, char fill) {
    const std::string body(len, fill);
    rid_t rid;
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t(), static_cast<uint32_t>(len),
                                  vec_t(body.data(), body.size()), rid, serial_t::null));
  }
  stid_t make_btree(sinfo_s::ndx_t kind, uint32_t entries) {
    stid_t stid;
    SM_EXPECT_OK(os_m::create_index(env.vid, kind, smlevel_3::t_regular, "u4", stid));
    const std::string el(40, 'e');
    for (uint32_t i = 0; i < entries; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(stid, cvec_t(&i, sizeof i), cvec_t(el.data(), el.size())));
    }
    return stid;
  }
  // Rewrites the directory entry of stid through edit, as a damaged or
  // foreign volume could hold it.
  template <class Edit>
  void rewrite_entry(const stid_t& stid, Edit edit) {
    sdesc_t* sd = nullptr;
    SM_EXPECT_OK(smlevel_3::dir->access(stpgid_t(stid), sd, EX));
    sinfo_s si = sd->sinfo();
    edit(si);
    SM_EXPECT_OK(smlevel_3::dir->remove(stpgid_t(stid)));
    SM_EXPECT_OK(smlevel_3::dir->insert(stpgid_t(stid), si));
  }
  stid_t make_rtree(int boxes) {
    stid_t stid;
    SM_EXPECT_OK(os_m::create_md_index(env.vid, sinfo_s::t_rtree, smlevel_3::t_regular, stid, 2));
    for (int i = 0; i < boxes; ++i) {
      const int c[4] = {i, i, i + 3, i + 5};
      SM_EXPECT_OK(os_m::create_md_assoc(stid, nbox_t(2, c), cvec_t(&i, sizeof i)));
    }
    return stid;
  }

  sm_env env;
};

TEST_F(OsmDiskUsage, EmptyVolumeHasOnlyItsOwnMaps) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t du = audited_volume();
    EXPECT_EQ(du.file_cnt + du.btree_cnt + du.rtree_cnt + du.rdtree_cnt, 0u);
    EXPECT_EQ(du.file.alloc_pg_cnt() + du.btree.alloc_pg_cnt(), 0u);
    EXPECT_GE(du.volume_map.store_directory.leaf_pg_cnt, 1u);
    EXPECT_GE(du.volume_map.store_directory.leaf_pg.entry_cnt, 3u);  // stores 1 to 3
    EXPECT_GE(du.volume_map.root_index.leaf_pg_cnt, 1u);
    // No logical-id indexes on this volume.
    EXPECT_EQ(du.volume_map.lid_map.alloc_pg_cnt() + du.volume_map.lid_map.unalloc_pg_cnt, 0u);
    EXPECT_EQ(du.volume_map.lid_remote_map.alloc_pg_cnt(), 0u);
    EXPECT_EQ(du.small_store.btree_cnt, 0u);
    // Audited measurement holds the volume SH for the transaction.
    EXPECT_EQ(volume_lock(env.vid), SH);
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    sm_du_stats_t quick;
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, quick, false));
    EXPECT_EQ(volume_lock(env.vid), IS);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, AddsNeverAssigns) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t fid = make_file();
    add_record(fid, 100, 'a');
    sm_du_stats_t once, twice;
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, once, true));
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, twice, true));
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, twice, true));
    EXPECT_EQ(twice.total_bytes(), 2 * once.total_bytes());
    EXPECT_EQ(twice.file_cnt, 2 * once.file_cnt);
    EXPECT_EQ(twice.volume_hdr.alloc_ext_cnt, 2 * once.volume_hdr.alloc_ext_cnt);
    EXPECT_EQ(twice.volume_map.store_directory.leaf_pg_cnt,
              2 * once.volume_map.store_directory.leaf_pg_cnt);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, FilesWithSmallAndLargeRecords) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t fid = make_file();
    for (int i = 0; i < 300; ++i) add_record(fid, 200, 's');
    // Large records of one page and of many pages in one run.
    add_record(fid, 9000, 'L');
    add_record(fid, 200000, 'L');
    // Records that grow in turns get their pages in many runs, more than
    // a record's run list may hold.
    rid_t grow[3];
    const std::string piece(8200, 'g');
    for (rid_t& r : grow) {
      SM_EXPECT_OK(
          os_m::create_rec(fid, vec_t(), 0, vec_t(piece.data(), piece.size()), r, serial_t::null));
    }
    for (int round = 0; round < 30; ++round) {
      for (const rid_t& r : grow) {
        SM_EXPECT_OK(os_m::append_rec(r, vec_t(piece.data(), piece.size()), false));
      }
    }
    const stid_t empty = make_file();
    (void)empty;
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t du = audited_volume();
    EXPECT_EQ(du.file_cnt, 2u);
    EXPECT_EQ(du.file.file_pg.small_rec_cnt, 300u);
    EXPECT_EQ(du.file.file_pg.lg_rec_cnt, 5u);
    EXPECT_GE(du.file.file_pg.rec_body_bs, 300u * 200);
    const uint64_t large_bytes = 9000u + 200000 + 3 * 31 * 8200;
    EXPECT_EQ(du.file.lgdata_pg.data_bs, large_bytes);
    EXPECT_GE(du.file.lgdata_pg_cnt, large_bytes / 8192);
    // Each large record keeps either a run list (40 bytes) or an index
    // root (12 bytes, with its index page); some of the growing ones
    // needed an index.
    const file_pg_stats_t& fp = du.file.file_pg;
    EXPECT_EQ(fp.rec_lg_chunk_bs % 40, 0u);
    EXPECT_EQ(fp.rec_lg_indirect_bs % 12, 0u);
    EXPECT_EQ(fp.rec_lg_chunk_bs / 40 + fp.rec_lg_indirect_bs / 12, 5u);
    EXPECT_GE(du.file.lgindex_pg_cnt, 1u);
    EXPECT_EQ(du.file.lgindex_pg_cnt, fp.rec_lg_indirect_bs / 12);
    EXPECT_GE(du.file.file_pg_cnt, 2u);

    // The store on its own: the same file part, nothing of the volume.
    sm_du_stats_t one;
    SM_EXPECT_OK(os_m::get_du_statistics(fid, one, true));
    EXPECT_EQ(one.file_cnt, 1u);
    EXPECT_EQ(one.file.file_pg.small_rec_cnt, 300u);
    EXPECT_EQ(one.file.lgdata_pg_cnt, du.file.lgdata_pg_cnt);
    EXPECT_EQ(one.volume_hdr.hdr_ext_cnt + one.volume_map.alloc_pg_cnt(), 0u);
    SM_EXPECT_OK(one.file.audit());
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, BtreesOfSeveralLevelsAndOnePageIndexes) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t big = make_btree(sinfo_s::t_btree, 3000);
    make_btree(sinfo_s::t_uni_btree, 10);
    stpgid_t small;
    SM_EXPECT_OK(os_m::_create_index(env.vid, sinfo_s::t_btree, smlevel_3::t_regular, "u4",
                                     S::t_cc_kvl, true, small, serial_t::null));
    const uint32_t k = 7;
    SM_EXPECT_OK(os_m::_create_assoc(small, cvec_t(&k, sizeof k), cvec_t("x", 1)));
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t du = audited_volume();
    EXPECT_EQ(du.btree_cnt, 2u);
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, 3010u);
    EXPECT_GE(du.btree.level_cnt, 2u);
    EXPECT_GE(du.btree.int_pg_cnt, 1u);
    EXPECT_EQ(du.small_store.btree_cnt, 1u);
    EXPECT_EQ(du.small_store.btree_pg.entry_cnt, 1u);

    sm_du_stats_t one;
    SM_EXPECT_OK(os_m::get_du_statistics(big, one, true));
    EXPECT_EQ(one.btree_cnt, 1u);
    EXPECT_EQ(one.btree.leaf_pg.entry_cnt, 3000u);
    EXPECT_EQ(one.btree.level_cnt, du.btree.level_cnt);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, RtreesAndRdtreesCountApart) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    make_rtree(2000);
    // The interface makes no rd-trees; one on disk is an R-tree store
    // whose directory entry names the rd-tree kind.
    const stid_t rd = make_rtree(5);
    rewrite_entry(rd, [](sinfo_s& si) { si.ntype = sinfo_s::t_rdtree; });
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t du = audited_volume();
    EXPECT_EQ(du.rtree_cnt, 1u);
    EXPECT_EQ(du.rtree.entry_cnt, 2000u);
    EXPECT_GE(du.rtree.level_cnt, 2u);
    EXPECT_EQ(du.rdtree_cnt, 1u);
    EXPECT_EQ(du.rd_tree.entry_cnt, 5u);
    EXPECT_EQ(du.rd_tree.level_cnt, 1u);
    EXPECT_EQ(du.rd_tree.leaf_pg_cnt, 1u);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, FreedStoreNumbersAreSkipped) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    // Store numbers in order: the first file's two stores lie below the
    // other file's and the index's, and become a gap.
    const stid_t a = make_file();
    const stid_t b = make_file();
    const stid_t c = make_btree(sinfo_s::t_btree, 5);
    EXPECT_LT(a.store, b.store);
    EXPECT_LT(b.store, c.store);
    add_record(a, 10, 'a');
    add_record(b, 20, 'b');
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::destroy_file(a));
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t du = audited_volume();
    EXPECT_EQ(du.file_cnt, 1u);
    EXPECT_EQ(du.file.file_pg.small_rec_cnt, 1u);
    EXPECT_EQ(du.file.file_pg.rec_body_bs, 20u);
    EXPECT_EQ(du.btree_cnt, 1u);
    EXPECT_EQ(du.btree.leaf_pg.entry_cnt, 5u);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, StoresDestroyedByTheRunningTransactionStillAudit) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t a = make_file();
    add_record(a, 50000, 'a');
    make_btree(sinfo_s::t_btree, 50);
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::destroy_file(a));
    uint64_t marked = 0;
    xct()->num_extents_marked_for_deletion(marked);
    EXPECT_GE(marked, 2u);  // the file's store and its large-record store
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(env.vid, du, true));
    EXPECT_EQ(du.file_cnt, 0u);
    EXPECT_EQ(du.btree_cnt, 1u);
    // The header still counts the doomed extents; without the transaction's
    // marks the equations would not hold.
    EXPECT_EQ(du.audit(0).err_num(), fcINTERNAL);
    SM_EXPECT_OK(du.audit(marked));
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, DuringRestartTheVolumeWalkLeavesTheRecordAlone) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    sm_du_stats_t du;
    du.file_cnt = 5;
    const S::operating_mode_t mode = S::operating_mode;
    S::operating_mode = S::t_in_redo;
    const w_rc_t rc = os_m::get_du_statistics(env.vid, du, true);
    S::operating_mode = mode;
    SM_EXPECT_OK(rc);
    EXPECT_EQ(du.file_cnt, 5u);
    EXPECT_EQ(du.total_bytes(), 0u);
    EXPECT_EQ(volume_lock(env.vid), NL);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, FailuresLeaveTheRecordUnchanged) {
  env.run([&] {
    sm_du_stats_t du;
    EXPECT_EQ(os_m::get_du_statistics(env.vid, du, true).err_num(), eNOTRANS);
    SM_EXPECT_OK(os_m::begin_xct());
    make_btree(sinfo_s::t_btree, 3);
    du.btree_cnt = 9;
    EXPECT_EQ(os_m::get_du_statistics(stid_t(env.vid, 200), du, true).err_num(), eBADSTID);
    // An unmounted volume has no directory to open.
    EXPECT_EQ(os_m::get_du_statistics(vid_t(99), du, true).err_num(), eBADSTID);
    EXPECT_EQ(du.btree_cnt, 9u);
    EXPECT_EQ(du.total_bytes(), 0u);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, FileMetaStatsOneByOneOrInOnePass) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const stid_t a = make_file();
    const stid_t b = make_file();
    for (int i = 0; i < 40; ++i) add_record(a, 1000, 'a');
    add_record(b, 100000, 'b');
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    SmFileMetaStats files[2], batch[2];
    files[0].smallSnum = batch[0].smallSnum = a.store;
    files[1].smallSnum = batch[1].smallSnum = b.store;
    SM_EXPECT_OK(os_m::get_file_meta_stats(env.vid, 2, files, false, S::t_cc_file));
    SM_EXPECT_OK(os_m::get_file_meta_stats(env.vid, 2, batch, true, S::t_cc_none));
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(files[i].largeSnum, 0u) << i;
      EXPECT_EQ(batch[i].largeSnum, files[i].largeSnum) << i;
      EXPECT_EQ(batch[i].smallStoreStats.numAllocatedPages,
                files[i].smallStoreStats.numAllocatedPages);
      EXPECT_EQ(batch[i].largeStoreStats.numReservedPages,
                files[i].largeStoreStats.numReservedPages);
    }
    EXPECT_GE(files[0].smallStoreStats.numAllocatedPages, 5u);
    EXPECT_GE(files[1].largeStoreStats.numAllocatedPages, 100000u / 8192);
    EXPECT_EQ(files[0].smallStoreStats.numReservedPages % 8, 0u);

    // A refused level is refused before any store is opened: the store
    // named does not exist.
    SmFileMetaStats bogus[1];
    bogus[0].smallSnum = 500;
    EXPECT_EQ(os_m::get_file_meta_stats(env.vid, 1, bogus, false, S::t_cc_record).err_num(),
              eBADCCLEVEL);
    EXPECT_EQ(os_m::get_file_meta_stats(env.vid, 1, bogus, false, S::t_cc_none).err_num(),
              eBADSTID);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, StoreInfoFromTheDirectory) {
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    stid_t bt;
    SM_EXPECT_OK(os_m::create_index(env.vid, sinfo_s::t_uni_btree, smlevel_3::t_regular, "i4B*30",
                                    S::t_cc_kvl, bt));
    const stid_t rt = make_rtree(3);
    const stid_t fid = make_file();
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    sm_store_info_t info(64);
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(bt), info));
    EXPECT_EQ(info.store, bt.store);
    EXPECT_EQ(info.store_type, sinfo_s::t_index);
    EXPECT_EQ(info.index_type, sinfo_s::t_uni_btree);
    EXPECT_EQ(info.cc_type, S::t_cc_kvl);
    EXPECT_EQ(info.nkc, 2u);
    EXPECT_NE(info.root, 0u);
    EXPECT_STREQ(info.key_descr, "i4B*30");
    // It takes no lock of its own.
    lock_mode_t m = NL;
    SM_EXPECT_OK(S::lm->query(lockid_t(bt), m, xct()->tid()));
    EXPECT_EQ(m, NL);

    sm_store_info_t small(3);
    EXPECT_EQ(os_m::get_store_info(stpgid_t(bt), small).err_num(), eRECWONTFIT);

    // An R-tree leaves the buffer untouched.
    sm_store_info_t rinfo(8);
    std::memcpy(rinfo.key_descr, "keep", 5);
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(rt), rinfo));
    EXPECT_EQ(rinfo.index_type, sinfo_s::t_rtree);
    EXPECT_STREQ(rinfo.key_descr, "keep");

    sm_store_info_t finfo(0);
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(fid), finfo));
    EXPECT_EQ(finfo.store_type, sinfo_s::t_file);
    EXPECT_NE(finfo.large_store, 0u);
    EXPECT_EQ(finfo.key_descr, nullptr);

    EXPECT_EQ(os_m::get_store_info(stpgid_t(stid_t(env.vid, 300)), finfo).err_num(), eBADSTID);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, LogicalIdIndexesAndTheLogicalForms) {
  env.run([&] {
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::begin_xct());
    // The volume is known by its logical id only once it has the indexes.
    EXPECT_EQ(os_m::get_du_statistics(env.lvid, du, true).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 100, 100));

    SM_EXPECT_OK(os_m::begin_xct());
    serial_t big, small;
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, sinfo_s::t_btree, smlevel_3::t_regular, "u4", 1000, big));
    SM_EXPECT_OK(
        os_m::create_index(env.lvid, sinfo_s::t_btree, smlevel_3::t_regular, "u4", 1, small));
    for (uint32_t i = 0; i < 200; ++i) {
      SM_EXPECT_OK(os_m::create_assoc(env.lvid, big, cvec_t(&i, sizeof i), cvec_t("e", 1)));
    }
    SM_EXPECT_OK(os_m::commit_xct());

    SM_EXPECT_OK(os_m::begin_xct());
    const sm_du_stats_t vol = audited_volume();
    SM_EXPECT_OK(os_m::get_du_statistics(env.lvid, du, true));
    EXPECT_EQ(du.total_bytes(), vol.total_bytes());
    // The two logical-id indexes are the volume's maps, not user B+-trees.
    EXPECT_GE(du.volume_map.lid_map.leaf_pg_cnt, 1u);
    EXPECT_GE(du.volume_map.lid_map.leaf_pg.entry_cnt, 4u);
    EXPECT_GE(du.volume_map.lid_remote_map.leaf_pg_cnt, 1u);
    EXPECT_EQ(du.btree_cnt, 1u);
    EXPECT_EQ(du.small_store.btree_cnt, 1u);

    sm_du_stats_t one;
    SM_EXPECT_OK(os_m::get_du_statistics(env.lvid, big, one, true));
    EXPECT_EQ(one.btree_cnt, 1u);
    EXPECT_EQ(one.btree.leaf_pg.entry_cnt, 200u);
    sm_store_info_t info(16);
    SM_EXPECT_OK(os_m::get_store_info(env.lvid, small, info));
    // A one-page index: its entry lies on its page in store 3.
    EXPECT_EQ(info.store_type, sinfo_s::t_index);
    EXPECT_EQ(info.index_type, sinfo_s::t_btree);
    EXPECT_STREQ(info.key_descr, "u4");
    EXPECT_EQ(os_m::get_du_statistics(env.lvid, serial_t(90000, false), one, true).err_num(),
              eBADLOGICALID);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, VolumeMetaStatsLocksOnlyForTheVolumeLevel) {
  env.run([&] {
    SmVolumeMetaStats s;
    EXPECT_EQ(os_m::get_volume_meta_stats(env.vid, s).err_num(), eNOTRANS);
    SM_EXPECT_OK(os_m::begin_xct());
    for (auto cc : {S::t_cc_bad, S::t_cc_record, S::t_cc_file, S::t_cc_kvl}) {
      EXPECT_EQ(os_m::get_volume_meta_stats(env.vid, s, cc).err_num(), eBADCCLEVEL) << cc;
    }
    EXPECT_EQ(s.numPages, 0u);
    SM_EXPECT_OK(os_m::get_volume_meta_stats(env.vid, s, S::t_cc_none));
    EXPECT_EQ(volume_lock(env.vid), NL);
    EXPECT_EQ(s.numPages, uint64_t{sm_env::kDeviceKB} / 8);
    SM_EXPECT_OK(os_m::get_volume_meta_stats(env.vid, s, S::t_cc_vol));
    EXPECT_EQ(volume_lock(env.vid), SH);
    // Filled, not added to.
    EXPECT_EQ(s.numPages, uint64_t{sm_env::kDeviceKB} / 8);
    EXPECT_EQ(os_m::get_volume_meta_stats(vid_t(99), s, S::t_cc_none).err_num(), eBADVOL);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

TEST_F(OsmDiskUsage, DamagedVolumesAreRefusedNotFatal) {
  struct Case {
    const char* what;
    void (*edit)(sinfo_s&);
  } cases[] = {
      {"index kind the walk cannot measure", [](sinfo_s& si) { si.ntype = sinfo_s::t_lhash; }},
      {"index entry without a kind", [](sinfo_s& si) { si.ntype = sinfo_s::t_bad_ndx_t; }},
      {"store kind of a large-record store", [](sinfo_s& si) { si.stype = sinfo_s::t_lgrec; }},
      {"store kind out of range", [](sinfo_s& si) { si.stype = 77; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.run([&] {
      SM_EXPECT_OK(os_m::begin_xct());
      const stid_t bt = make_btree(sinfo_s::t_btree, 3);
      rewrite_entry(bt, c.edit);
      sm_du_stats_t du;
      EXPECT_EQ(os_m::get_du_statistics(bt, du, false).err_num(), fcINTERNAL);
      EXPECT_EQ(os_m::get_du_statistics(env.vid, du, false).err_num(), fcINTERNAL);
      EXPECT_EQ(du.total_bytes() + du.btree_cnt, 0u);
      SM_EXPECT_OK(os_m::abort_xct());
    });
  }

  // A volume with a local logical-id index and no remote one.
  env.run([&] { SM_EXPECT_OK(os_m::add_logical_id_index(env.lvid, 100, 100)); });
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    const char* key = lid_m::remote_index_key;
    uint8_t value[4];
    uint32_t len = sizeof value;
    bool found = false;
    const stpgid_t root(stid_t(env.vid, os_m::root_index_store));
    SM_EXPECT_OK(os_m::_find_assoc(root, cvec_t(key, std::strlen(key)), value, len, found));
    ASSERT_TRUE(found);
    SM_EXPECT_OK(os_m::_destroy_assoc(root, cvec_t(key, std::strlen(key)), cvec_t(value, len)));
    sm_du_stats_t du;
    EXPECT_EQ(os_m::get_du_statistics(env.vid, du, true).err_num(), fcINTERNAL);
    EXPECT_EQ(du.total_bytes(), 0u);
    SM_EXPECT_OK(os_m::abort_xct());
  });
}

// Crashes, restarts and mounts the volume again: its disk usage audits
// and it holds no file.
void expect_no_files_after_a_crash(sm_env& env) {
  env.stop(false);
  env.start();
  env.run([&] {
    uint32_t count = 0;
    devid_t id;
    SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
    const vid_t vid = io_m::get_vid(env.lvid);
    SM_EXPECT_OK(os_m::begin_xct());
    sm_du_stats_t du;
    SM_EXPECT_OK(os_m::get_du_statistics(vid, du, true));
    EXPECT_EQ(du.file_cnt, 0u);
    SM_EXPECT_OK(os_m::commit_xct());
  });
}

// A transaction rolls back the creation of a file to a save point (its
// stores marked for deletion, to be freed when it ends) and is cut off by a
// crash: restart finds nothing left to undo, and still gives the stores'
// extents back, so the volume's disk usage audits.
TEST(SmDuStatistics, StoresARolledBackLoserMarkedForDeletionAreFreedByRestart) {
  sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    sm_save_point_t sp;
    SM_EXPECT_OK(os_m::save_work(sp));
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    rid_t rid;
    const std::string body(20000, 'b');
    SM_EXPECT_OK(os_m::create_rec(fid, vec_t("h", 1), 0, vec_t(body.data(), body.size()), rid,
                                  serial_t::null));
    SM_EXPECT_OK(os_m::rollback_work(sp));
    SM_EXPECT_OK(os_m::sync_log());
    xct_t::detach_from_me(xct_t::me());
  });
  expect_no_files_after_a_crash(env);
}

// A file's records are still only in the buffer pool when the file is
// destroyed and the volume's extent map, which no longer gives the file its
// extents, reaches the disk. Restart replays the records onto the file's
// page after all (the page was dirty) and keeps going.
TEST(SmDuStatistics, RestartReplaysRecordsOfAFileWhoseExtentsWereFreedLater) {
  sm_env env;
  env.start();
  env.make_volume();
  env.run([&] {
    SM_EXPECT_OK(os_m::begin_xct());
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_regular, serial_t::null, 0));
    for (int i = 0; i < 20; ++i) {
      rid_t rid;
      const std::string body(200, static_cast<char>('a' + i));
      SM_EXPECT_OK(os_m::create_rec(fid, vec_t("h", 1), 0, vec_t(body.data(), body.size()), rid,
                                    serial_t::null));
    }
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::begin_xct());
    SM_EXPECT_OK(os_m::destroy_file(fid));
    SM_EXPECT_OK(os_m::commit_xct());
    SM_EXPECT_OK(os_m::force_vol_hdr_buffers(env.lvid));
  });
  expect_no_files_after_a_crash(env);
}

}  // namespace sm_du_calls_tests
}  // namespace
