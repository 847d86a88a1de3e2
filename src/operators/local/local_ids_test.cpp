// Object and file ids against the storage manager's record and store ids:
// the empty and null forms each way, the node and disk that conversions to
// the cluster's ids name, round trips keeping every field, fillers left as
// they were, and which ids are this data server's to act on.
#include <gtest/gtest.h>

#include "local.h"
#include "local/local_ops.h"
#include "tv_ids.h"

namespace {

TV_Did did(uint16_t node, uint16_t disk) {
  TV_Did d;
  d.node = node;
  d.disk = disk;
  return d;
}

// Disk 1 of node 3, whose two disks hold volumes 4 and 5.
class LocalIds : public testing::Test {
 protected:
  LocalIds() {
    rt.node_id = 3;
    rt.num_disks = 2;
    rt.vols[0] = vid_t(4);
    rt.vols[1] = vid_t(5);
  }
  // Disk 1's operations.
  LocalOps ops() const { return LocalOps(rt, 1); }
  local_t rt;
};

TEST_F(LocalIds, AnEmptyObjectIdIsTheNullRecordWhateverItsNodeAndDisk) {
  for (const TV_Did d : {TV_Did(), did(3, 1), did(7, 9)}) {
    TV_Oid o;
    o.file.disk = d;
    rid_t r(lpid_t(vid_t(2), 3, 4), 5);
    ops().oid2rid(o, r);
    EXPECT_EQ(r, rid_t::null) << d.node << "." << d.disk;
  }
}

TEST_F(LocalIds, AnObjectIdIsEmptyOnlyWhenAllFourLocalFieldsAre) {
  // Each one field off the empty value: copied as it is.
  struct Case {
    uint16_t vol;
    uint32_t store;
    uint32_t page;
    int16_t slot;
  };
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0, -1},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {0, 7, 0xFFFFFFFF, -1},
      {6, 0xFFFFFFFF, 0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) {
    rid_t r;
    ops().oid2rid(oid(3, 1, c.vol, c.store, c.page, c.slot), r);
    EXPECT_EQ(r, rid_t(lpid_t(vid_t(c.vol), c.store, c.page), c.slot))
        << c.vol << " " << c.store << " " << c.page << " " << c.slot;
  }
}

TEST_F(LocalIds, TheNullRecordNamesThisNodeAndDiskWithAnEmptyLocalPart) {
  TV_Oid o = oid(9, 9, 1, 2, 3, 4);
  o.file.filler.u = 0xAAAA;
  o.filler.u = 0xBBBB;
  ops().rid2oid(rid_t::null, o);
  EXPECT_EQ(o.file.disk.node, 3);
  EXPECT_EQ(o.file.disk.disk, 1);
  EXPECT_EQ(o.file.vol, TV_Fid::kNullVolume);
  EXPECT_EQ(o.file.store, 0xFFFFFFFFu);
  EXPECT_EQ(o.page, 0xFFFFFFFFu);
  EXPECT_EQ(o.slot, -1);
  EXPECT_TRUE(o.isEmptyLocal());
  EXPECT_FALSE(o.isEmpty()) << "it names a node and a disk";
  EXPECT_EQ(o.file.filler.u, 0xAAAA);
  EXPECT_EQ(o.filler.u, 0xBBBB);
}

TEST_F(LocalIds, TheNullStoreIsTheEmptyFileIdOfNoNodeOrDisk) {
  TV_Fid f;
  f.disk = did(3, 1);
  f.vol = 5;
  f.store = 8;
  f.filler.u = 0xCCCC;
  ops().stid2fid(stid_t::null, f);
  EXPECT_EQ(f.disk.node, 0xFFFF);
  EXPECT_EQ(f.disk.disk, 0xFFFF);
  EXPECT_TRUE(f.isEmpty());
  EXPECT_EQ(f.filler.u, 0xCCCC);
  // And back: the empty file id, whatever its node and disk, is the null store.
  for (const TV_Did d : {TV_Did(), did(3, 1)}) {
    f.disk = d;
    stid_t s(vid_t(5), 8);
    ops().fid2stid(f, s);
    EXPECT_EQ(s, stid_t::null);
  }
}

TEST_F(LocalIds, RoundTripsKeepEveryField) {
  const rid_t rids[] = {
      rid_t(lpid_t(vid_t(5), 12, 7), 3),
      rid_t(lpid_t(vid_t(1), 0, 0), 0),
      rid_t(lpid_t(vid_t(0x7FFF), 0xFFFFFFFE, 0xFFFFFFFF), 32767),
      rid_t(lpid_t(vid_t(5), 0xFFFFFFFF, 0xFFFFFFFF), -1),
      rid_t(lpid_t(vid_t(5), 9, 9), -32768),
  };
  for (const rid_t& r : rids) {
    TV_Oid o;
    ops().rid2oid(r, o);
    EXPECT_EQ(o.getNode(), 3);
    EXPECT_EQ(o.getDisk(), 1);
    rid_t back;
    ops().oid2rid(o, back);
    EXPECT_EQ(back, r) << r;

    TV_Fid f;
    ops().stid2fid(r.stid(), f);
    EXPECT_EQ(f.disk.node, 3);
    EXPECT_EQ(f.disk.disk, 1);
    stid_t s;
    ops().fid2stid(f, s);
    EXPECT_EQ(s, r.stid()) << r;
  }
}

TEST_F(LocalIds, LocalMeansThisNodeAndToActOnAlsoThisNodesDiskAndItsVolume) {
  struct Case {
    const char* what;
    uint16_t node, disk, vol;
    bool fidLocal, isLocal;
  };
  const Case cases[] = {
      {"this disk", 3, 1, 5, true, true},
      {"the node's other disk", 3, 0, 4, true, true},
      {"another node", 4, 1, 5, false, false},
      {"no disk of the node", 3, 2, 5, true, false},
      {"a volume the disk does not hold", 3, 1, 4, true, false},
      {"no volume", 3, 1, 0, true, false},
      {"the empty id", 0xFFFF, 0xFFFF, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TV_Oid o = oid(c.node, c.disk, c.vol, 12, 7, 3);
    EXPECT_EQ(ops().fidLocal(o.file), c.fidLocal);
    EXPECT_EQ(ops().oidLocal(o), c.fidLocal);
    EXPECT_EQ(ops().isLocal(o.file), c.isLocal);
    EXPECT_EQ(ops().isLocal(o), c.isLocal);
  }
}

TEST_F(LocalIds, WhatAWorkerConvertsNamesItsOwnDisk) {
  // Disk 0 of the same server: the same record, the other disk.
  const LocalOps zero(rt, 0);
  TV_Oid o;
  zero.rid2oid(rid_t(lpid_t(vid_t(4), 12, 7), 3), o);
  EXPECT_EQ(o.getDisk(), 0);
  EXPECT_TRUE(zero.isLocal(o));
  EXPECT_TRUE(ops().isLocal(o)) << "any disk of the node may act on it";
  EXPECT_EQ(zero.volume(), vid_t(4));
  EXPECT_EQ(ops().volume(), vid_t(5));
}

}  // namespace
