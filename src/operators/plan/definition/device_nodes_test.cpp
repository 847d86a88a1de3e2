// The store and device nodes read from plan text on a scratch catalog: a
// permanent store partitioned as its relation or on the one disk of a
// device; the AddDevice of a new disk, its kind word exact and its path
// inside the data directory; a virtual device of others; an empty relation
// laid on a device over the cluster's nodes; and the device work refused to
// anyone but the administrator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/cat_users.h"
#include "client_desc.h"
#include "error_table.h"
#include "framework/add_device.h"
#include "framework/cluster_port.h"
#include "held_tuples.h"
#include "plan_session.h"
#include "probe_operators.h"
#include "standard_devices.h"
#include "string_adt.h"

namespace {

using catalog_testing::internalText;

class DeviceNodes : public operators_testing::PlanSession {
 protected:
  // Yields null if the current thread's descriptor is not a ClientDesc.
  static ClientDesc* client() { return dynamic_cast<ClientDesc*>(bpthread_t::me()->cd); }
  // A failed ASSERT leaves only this helper, not the test that called it. The user stays set until
  // the next call, so tests that switch to "BOB" switch back themselves.
  static void asUser(const char* user) { ASSERT_TRUE(client()->SetAuthId(user)); }

  // P: one attribute A, hash partitioned on A over the data device (disk 1
  // of both nodes), two partitions.
  static void relationP(SessionCatalog& f, const char* name = "P") {
    // The relation is made first and its partitioning record then written over, so every test that
    // uses this helper starts from the same known strategy, count, map and device.
    relation(f, name, {{"A", AdtInfo::_Int4Adt}});
    PartRec rec = PartRec::null;
    ASSERT_TRUE(rec.init(tarv_op_t::HASH, "A"));
    rec.numParts = 2;
    rec.partMap[0].set(1);
    rec.partMap[1].set(1);
    rec.vdId = NewCatalog::DAT_VDID;
    ASSERT_EQ(f.setPartitionInfo(name, rec), 0) << internalText();
  }
  static PartRec partitioning(SessionCatalog& f, const char* name) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failed read the caller still gets a record.
    PartRec rec = PartRec::null;
    EXPECT_EQ(f.getPartitionInfo(name, rec), 0) << internalText();
    return rec;
  }
  static bool hasStore(SessionCatalog& f, const char* store) {
    CstoresInfo row;
    const int rc = f.GetNewCatalog()->GetStoreByStoreName(store, row);
    // Clears what a failed lookup may have left behind, so that it does not show up in later
    // messages. It clears earlier errors as well: a test that wants to inspect internalText must
    // do so before calling hasStore.
    catalog_testing::resetErrors();
    return rc == 0;
  }
  // A plain copy of one catalog row, so that members can be compared as a vector.
  struct VDev {
    int id;
    std::string strategy;
    std::vector<int> members;
  };
  // Selects by name and returns each matching row rather than the first, which lets a test tell a
  // single entry from a duplicate and an empty result from either.
  static std::vector<VDev> vdevices(SessionCatalog& f, const char* name) {
    CatalogArray<CvdevicesInfo> rows;
    StringAdt v(name);
    EXPECT_EQ(A::Select(*f.GetNewCatalog(), rows, CvdevicesInfo::e_name, AdtInfo::_eq, v), 0)
        << internalText();
    std::vector<VDev> out;
    for (int i = 0; i < rows.GetNumberElements(); ++i) {
      VDev d{rows[i].get_vdId(), rows[i].get_strategy(), {}};
      Int4OneDArray* parts = rows[i].get_parts();
      // A row without a parts array counts as having no members, as for a device made with the
      // count 0.
      for (unsigned k = 0; parts != nullptr && k < parts->dim(); ++k) {
        int id = 0;
        EXPECT_EQ(parts->getVal(k, id), 0);
        d.members.push_back(id);
      }
      // The stored count must agree with the array it describes, whichever device is looked at.
      EXPECT_EQ(rows[i].get_subCount(), static_cast<int>(d.members.size()));
      out.push_back(d);
    }
    return out;
  }
  static void expectSamePartitioning(const PartRec& got, const PartRec& want) {
    EXPECT_EQ(got.partStrategy, want.partStrategy);
    EXPECT_STREQ(got.partAttrName, want.partAttrName);
    EXPECT_EQ(got.numParts, want.numParts);
    EXPECT_EQ(got.vdId, want.vdId);
    // Compares the maps on two nodes, the ones relationP and the test devices use.
    for (int n = 0; n < 2; ++n) EXPECT_EQ(got.partMap[n].word(), want.partMap[n].word()) << n;
  }
  // A one-node plan; a body that is cut short stands at the text's end.
  int one(NewScheduler& s, const std::string& line, bool end = true) {
    // With end false the text stops right after the line. Otherwise END_OF_PLAN would be the next
    // token, and a node still waiting for a name could take it for one.
    return schedule(s, "EMPTY_HEADER " + line + (end ? " END_OF_PLAN" : ""));
  }
};

// Runs the three outcomes of a device name, "NULL", one disk and two disks, and then the failures,
// checking after each whether the store was entered.
TEST_F(DeviceNodes, APermanentStoreIsPartitionedAsItsRelationOrOnTheOneDiskOfADevice) {
  onSession([&](SessionCatalog& f) {
    relationP(f);
    // Taken before any store is made, as the yardstick for what the stores inherit.
    const PartRec p = partitioning(f, "P");
    {
      NewScheduler s;
      ASSERT_EQ(one(s, "createPermStore P ST_NULL NULL"), 0) << internalText();
      // Nothing pending and no previous operator: the store was entered while the plan was read.
      EXPECT_EQ(s.pending.Length(), 0);
      EXPECT_EQ(s.prevOp, nullptr);
      EXPECT_TRUE(hasStore(f, "ST_NULL"));
      expectSamePartitioning(partitioning(f, "ST_NULL"), p);
    }
    {
      // R_DEV: disk 1 of node 1 alone.
      NewScheduler s;
      ASSERT_EQ(one(s, "CREATEPERMSTORE P ST_ONE R_DEV"), 0) << internalText();
      const PartRec got = partitioning(f, "ST_ONE");
      EXPECT_EQ(got.partStrategy, p.partStrategy);
      EXPECT_STREQ(got.partAttrName, p.partAttrName);
      EXPECT_EQ(got.numParts, 1);
      EXPECT_EQ(got.vdId, kDevice);
      // The relation has disk 1 on node 0 as well; the zero here shows that the device's map
      // replaced the relation's instead of being merged with it.
      EXPECT_EQ(got.partMap[0].word(), 0u);
      EXPECT_EQ(got.partMap[1].word(), vol_map_t::bit(1));
    }
    {
      // Two disks: refused, the store entered and left without a
      // partitioning of its own.
      NewScheduler s;
      // The data device has disk 1 on both nodes, so the count is 2 and the one-disk check refuses
      // it.
      EXPECT_EQ(one(s, "createpermstore P ST_TWO SYS_DATA_DEV"), tarvINVALID_DEV_TYPE);
      // Must come before the reset below, which would wipe the text.
      EXPECT_NE(internalText().find("-1084"), std::string::npos) << internalText();
      catalog_testing::resetErrors();
      EXPECT_TRUE(hasStore(f, "ST_TWO"));
      const PartRec got = partitioning(f, "ST_TWO");
      // Neither the relation's two partitions nor its device reached the store, because the
      // refusal came before setPartitionInfo.
      EXPECT_EQ(got.numParts, 0);
      EXPECT_NE(got.vdId, NewCatalog::DAT_VDID);
    }
    // Whether the store is entered tells how far the node got: "null" fails in the device lookup,
    // after CreateStore; the unknown relation fails in CreateStore itself; the cut plan fails
    // while being read, so no catalog work starts.
    const struct {
      const char* what;
      const char* line;
      int rc;
      const char* store;  // entered afterwards or not
      bool entered;
    } cases[] = {
        {"\"null\" names a device", "createpermstore P ST_LOW null", tarvVDEV_NOT_FOUND, "ST_LOW",
         true},
        {"an unknown relation", "createpermstore NOSUCH ST_NO NULL", tarvEXT_NOT_FOUND, "ST_NO",
         false},
        {"no device", "createpermstore P ST_CUT", tarvCORRUPT_ASCII_PLAN, "ST_CUT", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      // Only the corrupt plan goes without END_OF_PLAN, which would otherwise stand where the
      // device name is due.
      EXPECT_EQ(one(s, c.line, c.rc != tarvCORRUPT_ASCII_PLAN), c.rc) << internalText();
      EXPECT_EQ(hasStore(f, c.store), c.entered);
      catalog_testing::resetErrors();
    }
  });
}

// Checks the operator that a good plan builds, then that each refused plan leaves no operator
// behind.
TEST_F(DeviceNodes, APhysicalDeviceIsOneAddDeviceOfItsExactKindForTheAdministrator) {
  onSession([&](SessionCatalog&) {
    asUser(CatUsers::kAdministrator);
    // The two rows cover both kinds, a quoted path with a space in it, and 4294967295, the largest
    // size that fits in 32 bits.
    const struct {
      const char* line;
      int type;
      unsigned size;
    } made[] = {
        {"createPhysicalDevice 7 V7 disks/d7 1 1000 DISK", 0, 1000},
        {"CREATEPHYSICALDEVICE 8 V8 'tape 8' 0 4294967295 TAPE", 1, 4294967295u},
    };
    for (const auto& c : made) {
      SCOPED_TRACE(c.line);
      NewScheduler s;
      ASSERT_EQ(one(s, c.line), 0) << internalText();
      // Exactly one operator is queued, and it is also the scheduler's previous operator.
      ASSERT_EQ(s.pending.Length(), 1);
      auto* op = dynamic_cast<AddDevice*>(s.pending.FirstElement());
      ASSERT_NE(op, nullptr);
      EXPECT_EQ(s.prevOp, op);
      EXPECT_EQ(op->devType, c.type);
      EXPECT_EQ(op->devSize, c.size);
      EXPECT_TRUE(op->devFormat);
    }
    // Builds the first row's plan again to check the remaining fields. The id 7 and the node 1
    // differ, so swapping these arguments on the way to AddDevice would show.
    NewScheduler s;
    ASSERT_EQ(one(s, "createPhysicalDevice 7 V7 disks/d7 1 1000 DISK"), 0);
    auto* op = dynamic_cast<AddDevice*>(s.pending.FirstElement());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->devVolId, 7);
    EXPECT_EQ(op->devNode, 1);
    EXPECT_STREQ(op->devName, "disks/d7");
    EXPECT_STREQ(op->vdevName, "V7");

    // The size, node and missing-kind rows fail while the text is read; the kind, path and user
    // rows fail later, in replaceOperator. The last row is a valid plan, so only its user can be
    // the cause of the refusal.
    const struct {
      const char* what;
      const char* line;
      int rc;
      const char* user;
    } refused[] = {
        {"a kind in lower case", "createPhysicalDevice 9 V9 d9 1 10 disk", tarvINVALID_DEV_TYPE,
         CatUsers::kAdministrator},
        {"another kind", "createPhysicalDevice 9 V9 d9 1 10 RAW", tarvINVALID_DEV_TYPE,
         CatUsers::kAdministrator},
        {"an absolute path", "createPhysicalDevice 9 V9 /etc/d9 1 10 DISK", tarvBAD_PARAMS,
         CatUsers::kAdministrator},
        {"a path above the data directory", "createPhysicalDevice 9 V9 a/../../d9 1 10 DISK",
         tarvBAD_PARAMS, CatUsers::kAdministrator},
        {"an empty path", "createPhysicalDevice 9 V9 '' 1 10 DISK", tarvBAD_PARAMS,
         CatUsers::kAdministrator},
        {"a negative size", "createPhysicalDevice 9 V9 d9 1 -10 DISK", tarvCORRUPT_ASCII_PLAN,
         CatUsers::kAdministrator},
        {"a size beyond 32 bits", "createPhysicalDevice 9 V9 d9 1 4294967296 DISK",
         tarvCORRUPT_ASCII_PLAN, CatUsers::kAdministrator},
        {"a node that is no number", "createPhysicalDevice 9 V9 d9 one 10 DISK",
         tarvCORRUPT_ASCII_PLAN, CatUsers::kAdministrator},
        {"no kind", "createPhysicalDevice 9 V9 d9 1 10", tarvCORRUPT_ASCII_PLAN,
         CatUsers::kAdministrator},
        {"bob", "createPhysicalDevice 9 V9 d9 1 10 DISK", tarvNOT_AUTHORIZED_FOR_COMMAND, "BOB"},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.what);
      // Set for each row, because the last one runs as another user.
      asUser(c.user);
      NewScheduler r;
      // The cut plan is picked out by its label: renaming "no kind" in the table would put
      // END_OF_PLAN back where the kind is due.
      EXPECT_EQ(one(r, c.line, std::string(c.what) != "no kind"), c.rc) << internalText();
      EXPECT_EQ(r.pending.Length(), 0);
      EXPECT_EQ(r.prevOp, nullptr);
      if (c.rc == tarvINVALID_DEV_TYPE) {
        EXPECT_NE(internalText().find("-1084"), std::string::npos) << internalText();
      }
      catalog_testing::resetErrors();
    }
    asUser(CatUsers::kAdministrator);
  });
}

// Registers two devices, one with members and one without, then checks that refused plans enter no
// device under their name.
TEST_F(DeviceNodes, AVirtualDeviceIsRegisteredWithItsMembersAndStrategy) {
  onSession([&](SessionCatalog& f) {
    asUser(CatUsers::kAdministrator);
    // The devices of the fixture take ids above the counter's start.
    catalog_testing::SavedDeviceIds saved;
    // Set above the ids 10200 and kDevice used here, so an id of at least 20000 proves that the
    // new device drew from the counter. The counter is static and outlives the test, hence the
    // saved value restored at the end.
    NewCatalog::CUR_MAX_VDID = 20000;
    // One map word for each node: disk 0 on node 0, nothing on node 1.
    device(f, "N0", 10200, {static_cast<int>(vol_map_t::bit(0)), 0});
    const struct {
      const char* line;
      const char* name;
      std::vector<int> members;
    } made[] = {
        {"createVirtualDevice V2 2 N0 R_DEV HORIZONTAL", "V2", {10200, kDevice}},
        // No members: the token after the count is the strategy.
        {"CreateVirtualDevice V0 0 HORIZONTAL", "V0", {}},
    };
    for (const auto& c : made) {
      SCOPED_TRACE(c.line);
      NewScheduler s;
      ASSERT_EQ(one(s, c.line), 0) << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      const std::vector<VDev> rows = vdevices(f, c.name);
      // Stops here if there is not exactly one row, since the checks below index the first.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_GE(rows[0].id, 20000);
      EXPECT_EQ(rows[0].strategy, "HORIZONTAL");
      // Vector comparison, so the members must be stored as ids in the order in which the plan
      // names them.
      EXPECT_EQ(rows[0].members, c.members);
    }
    // The row for the taken name relies on V2 from the loop above. Its name is null because that
    // device does exist, so the check for absence is skipped.
    const struct {
      const char* what;
      const char* line;
      int rc;
      const char* name;
      const char* user;
    } refused[] = {
        {"an unknown member", "createVirtualDevice VX 1 NOSUCH HORIZONTAL", tarvVDEV_NOT_FOUND,
         "VX", CatUsers::kAdministrator},
        {"a name taken", "createVirtualDevice V2 1 N0 HORIZONTAL", tarvVDEV_EXISTS, nullptr,
         CatUsers::kAdministrator},
        {"a negative count", "createVirtualDevice VN -1 HORIZONTAL", tarvCORRUPT_ASCII_PLAN, "VN",
         CatUsers::kAdministrator},
        {"fewer members than counted", "createVirtualDevice VF 3 N0 R_DEV", tarvCORRUPT_ASCII_PLAN,
         "VF", CatUsers::kAdministrator},
        {"a terminal device", "createVirtualDevice VT 0 TERMINAL", tarvBAD_PARAMS, "VT",
         CatUsers::kAdministrator},
        {"bob", "createVirtualDevice VB 1 N0 HORIZONTAL", tarvNOT_AUTHORIZED_FOR_COMMAND, "VB",
         "BOB"},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.what);
      asUser(c.user);
      NewScheduler s;
      // Each plan here ends in END_OF_PLAN. For "VF 3 N0 R_DEV" that token stands where the third
      // member is due, and no text is left for the strategy.
      EXPECT_EQ(one(s, c.line), c.rc) << internalText();
      if (c.name != nullptr) {
        EXPECT_TRUE(vdevices(f, c.name).empty());
      }
      catalog_testing::resetErrors();
    }
    asUser(CatUsers::kAdministrator);
    // Gives the device id counter its earlier value back for whatever runs next in the process.
    saved.restore();
  });
}

// Covers the partition count on clusters of two sizes, the refusals, and a relation whose catalog
// count disagrees with its stores.
TEST_F(DeviceNodes, AnEmptyRelationOnADeviceCountsItsDisksOnTheClustersNodes) {
  onSession([&](SessionCatalog& f) {
    // Makes the stores of FULL answer that they hold tuples, and records which relations were
    // asked about.
    operators_testing::HeldTuples held({"FULL"});
    asUser(CatUsers::kAdministrator);
    // D3: disks 0 and 1 of node 0, disk 1 of node 1.
    device(f, "D3", 10300,
           {static_cast<int>(vol_map_t::bit(0) | vol_map_t::bit(1)),
            static_cast<int>(vol_map_t::bit(1))});
    // The same device on two cluster sizes: two nodes count 2 + 1 = 3 disks, one node counts only
    // node 0's 2.
    const struct {
      const char* relation;
      int nodes;
      int32_t parts;
    } cases[] = {{"P2", 2, 3}, {"P1", 1, 2}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.relation);
      relationP(f, c.relation);
      operators_testing::FixedPort port(c.nodes, 2);
      // Declared after the port, so it is destroyed first and the port outlives the scope that
      // refers to it. Each round thus gets its own cluster size.
      ClusterPortScope scope(port);
      NewScheduler s;
      ASSERT_EQ(one(s, std::string("putExtentOnDevice ") + c.relation + " D3"), 0)
          << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      const PartRec got = partitioning(f, c.relation);
      EXPECT_EQ(got.numParts, c.parts);
      EXPECT_EQ(got.vdId, 10300);
      EXPECT_EQ(got.partMap[0].word(), vol_map_t::bit(0) | vol_map_t::bit(1));
      // Holds for the one-node cluster too: only the partition count is limited to the cluster's
      // nodes, and the map is stored whole.
      EXPECT_EQ(got.partMap[1].word(), vol_map_t::bit(1));
      // Strategy and attribute come from relationP and must survive the move.
      EXPECT_EQ(got.partStrategy, tarv_op_t::HASH);
      EXPECT_STREQ(got.partAttrName, "A");
    }
    // A relation whose stores hold tuples, and bob's, stay where they lie;
    // the stores are asked, not the catalog's count (FULL counts none).
    relationP(f, "FULL");
    relationP(f, "BOBS");
    // BOBS is used twice: once refused for its user, once as the administrator for an unknown
    // device. Since neither attempt may change it, the second starts from the same record.
    const struct {
      const char* what;
      const char* line;
      int rc;
      const char* user;
      const char* relation;
    } refused[] = {
        {"tuples", "putExtentOnDevice FULL D3", tarvBAD_PARAMS, CatUsers::kAdministrator, "FULL"},
        {"bob", "putExtentOnDevice BOBS D3", tarvNOT_AUTHORIZED_FOR_COMMAND, "BOB", "BOBS"},
        {"an unknown device", "putExtentOnDevice BOBS NOSUCH", tarvVDEV_NOT_FOUND,
         CatUsers::kAdministrator, "BOBS"},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.what);
      // Read before the attempt, so the comparison afterwards shows that a refusal wrote nothing.
      const PartRec before = partitioning(f, c.relation);
      asUser(c.user);
      operators_testing::FixedPort port(2, 2);
      ClusterPortScope scope(port);
      NewScheduler s;
      EXPECT_EQ(one(s, c.line), c.rc) << internalText();
      expectSamePartitioning(partitioning(f, c.relation), before);
      catalog_testing::resetErrors();
    }
    asUser(CatUsers::kAdministrator);
    // Shows that FULL was refused by asking its stores.
    EXPECT_EQ(held.asked.count("FULL"), 1u);
    // A stale count of tuples its stores do not hold moves nothing aside.
    relationP(f, "STALE");
    // Claims three tuples of 4 bytes, the width of the single Int4 attribute, for a relation that
    // is not in the held list.
    Statistics counted;
    counted.setObjCnt(3);
    counted.setBytesLoaded(3 * 4);
    ASSERT_EQ(f.updateExtStats("STALE", counted), 0) << internalText();
    operators_testing::FixedPort port(2, 2);
    ClusterPortScope scope(port);
    NewScheduler s;
    ASSERT_EQ(one(s, "putExtentOnDevice STALE D3"), 0) << internalText();
    // The move went through despite the count of 3, because the stores of STALE report nothing
    // held.
    EXPECT_EQ(partitioning(f, "STALE").vdId, 10300);
  });
}

}  // namespace
