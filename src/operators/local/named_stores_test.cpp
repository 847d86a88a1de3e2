// Named stores on a scratch volume: files and indexes entered under their
// names in the disk's name index, found again, rebound, removed; the entry
// bytes as they lie in the index; a missing name, a held one, a damaged
// entry and a type without a key; the changes leaving with an aborted
// transaction; each disk's own name index; the full names of stores.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "adt_error.h"
#include "bpthread.h"
#include "error_manager.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/root_entry.h"
#include "nbox.h"
#include "save_error.h"
#include "testing/sm_test_env.h"
#include "tuple_fixture.h"
#include "vec_t.h"

namespace {

std::string row_text(int n) { return InternalErrorMap::table[n].message; }

// A data server of node 3 with two disks on the scratch volume, each with
// a name index of its own.
class NamedStores : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    env.make_volume();
    rt.node_id = 3;
    rt.num_disks = 2;
    for (int d = 0; d < 2; ++d) {
      rt.vols[d] = env.vid;
      in_xct([&](bpthread_t& t) {
        ASSERT_EQ(create_root_entry(env.vid, rt.root_index[d], d, true), 0) << recorded(t);
      });
    }
  }
  void TearDown() override {
    BaseErrorManager::SetLookup(nullptr);
    TupleTest::TearDown();
  }

  // Runs body in a transaction of a server thread that commits it.
  void in_xct(const std::function<void(bpthread_t&)>& body) {
    run_in_bpthread([&](bpthread_t& t) {
      SM_EXPECT_OK(os_m::begin_xct());
      body(t);
      SM_EXPECT_OK(os_m::commit_xct());
    });
  }
  static std::string recorded(bpthread_t& t) { return t.GetErrMan()->GetInternalErrorString(); }
  // The raw value under name in disk 0's name index; "" when none.
  std::string raw(const char* name) {
    char value[64];
    uint32_t len = sizeof value;
    bool found = false;
    SM_EXPECT_OK(
        os_m::find_assoc(rt.root_index[0], cvec_t(name, std::strlen(name)), value, len, found));
    return found ? std::string(value, len) : "";
  }
  // Whether the store is there, asked in a transaction of its own.
  bool exists(const stid_t& s) {
    bool there = false;
    in_xct([&](bpthread_t&) {
      sm_store_info_t info(64);
      there = !os_m::get_store_info(stpgid_t(s), info).is_error();
    });
    return there;
  }

  sm_testing::sm_env env;
  local_t rt;
};

TEST_F(NamedStores, AFileIsEnteredUnderItsNameWithThePropertyAsked) {
  struct Case {
    const char* name;
    bool temporary;
    smlevel_3::sm_store_property_t property;
  };
  const Case cases[] = {
      {"db.rel", false, smlevel_3::t_insert_file},
      {"__tmp.1", true, smlevel_3::t_temporary},
  };
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      stid_t made, found;
      ASSERT_EQ(ops.createFile(c.name, made, c.temporary, false), 0) << recorded(t);
      EXPECT_EQ(made.vol, env.vid);
      ASSERT_EQ(ops.fnameToFid(c.name, found), 0) << recorded(t);
      EXPECT_EQ(found, made);
      smlevel_3::sm_store_property_t p;
      SM_EXPECT_OK(os_m::get_store_property(made, p));
      EXPECT_EQ(p, c.property);
    }
    EXPECT_EQ(recorded(t), "");
  });
}

TEST_F(NamedStores, EntriesAreTheNamesBytesAndTheStoreIdBigEndian) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    // Entered by hand: what fnameToFid reads.
    const char golden[] = {0x01, 0x02, 0x00, 0x00, 0x03, 0x04, 0x05, 0x06};
    const char* name = "db.golden";
    ASSERT_EQ(ops.createAssoc(cvec_t(name, std::strlen(name)), cvec_t(golden, sizeof golden)), 0);
    stid_t s;
    ASSERT_EQ(ops.fnameToFid(name, s), 0) << recorded(t);
    EXPECT_EQ(s, stid_t(vid_t(0x0102), 0x03040506));
    // Written by createFile: the same form.
    stid_t made;
    ASSERT_EQ(ops.createFile("db.made", made, false, false), 0) << recorded(t);
    const std::string v = raw("db.made");
    ASSERT_EQ(v.size(), 8u);
    const auto* b = reinterpret_cast<const unsigned char*>(v.data());
    EXPECT_EQ(b[0] << 8 | b[1], static_cast<uint16_t>(made.vol));
    EXPECT_EQ(b[2] | b[3], 0);
    EXPECT_EQ(uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7], made.store);
    // The key holds no NUL: with one it is another name.
    const char with_nul[] = "db.nul";
    ASSERT_EQ(ops.createAssoc(cvec_t(with_nul, sizeof with_nul), cvec_t(golden, sizeof golden)), 0);
    EXPECT_EQ(ops.fnameToFid("db.nul", s), tarvFILE_NOT_FOUND);
    t.GetErrMan()->Reset();
    ASSERT_EQ(ops.createAssoc(cvec_t(with_nul, 6), cvec_t(golden, sizeof golden)), 0);
    EXPECT_EQ(ops.fnameToFid("db.nul", s), 0) << recorded(t);
  });
}

TEST_F(NamedStores, AMissingNameIsTwentyOneAndNamedInTheText) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    stid_t s(vid_t(9), 99);
    EXPECT_EQ(ops.fnameToFid("db.nowhere", s), tarvFILE_NOT_FOUND);
    EXPECT_EQ(s, stid_t(vid_t(9), 99)) << "untouched";
    const std::string text = recorded(t);
    EXPECT_NE(text.find(row_text(tarvFILE_NOT_FOUND)), std::string::npos) << text;
    EXPECT_NE(text.find("db.nowhere"), std::string::npos) << text;
    EXPECT_EQ(t.GetErrMan()->GetInternalErrorCode(), tarvFILE_NOT_FOUND);
    t.GetErrMan()->Reset();
    // Rebinding a missing name is the same failure, with a trace.
    EXPECT_EQ(ops.changeFidForFname("db.nowhere", stid_t(vid_t(9), 99)), tarvFILE_NOT_FOUND);
    EXPECT_NE(recorded(t).find("called"), std::string::npos) << recorded(t);
  });
}

TEST_F(NamedStores, ANameHeldAlreadyIsRefusedAndKeepsItsStore) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    stid_t first, second, found;
    ASSERT_EQ(ops.createFile("db.twice", first, false, false), 0);
    EXPECT_EQ(ops.createFile("db.twice", second, true, false), tarvSM_ERROR);
    EXPECT_NE(recorded(t).find("Storage Manager Error"), std::string::npos) << recorded(t);
    EXPECT_NE(second, first) << "a store was made before the name was refused";
    t.GetErrMan()->Reset();
    ASSERT_EQ(ops.fnameToFid("db.twice", found), 0);
    EXPECT_EQ(found, first);
  });
}

TEST_F(NamedStores, RemovingAMissingNameSucceedsAndRecordsNothing) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    EXPECT_EQ(ops.removeFile("db.never", false, false), 0);
    EXPECT_EQ(recorded(t), "");
    EXPECT_EQ(t.GetErrMan()->GetInternalErrorCode(), 0);
    // What was recorded before the call stays as it was.
    saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    const std::string before = recorded(t);
    EXPECT_EQ(ops.removeFile("db.never", true, true), 0);
    EXPECT_EQ(recorded(t), before);
    EXPECT_EQ(t.GetErrMan()->GetInternalErrorCode(), tarvEXT_NOT_FOUND);
  });
}

TEST_F(NamedStores, RemoveFileDestroysEachKindOfStoreAndItsName) {
  struct Case {
    const char* name;
    AdtInfo::_AttrType type;  // _dummyAdt: a file
    bool isIndex;
    bool multiDimensional;
  };
  const Case cases[] = {
      {"db.file", AdtInfo::_dummyAdt, false, false},
      {"db.btree", AdtInfo::_Int4Adt, true, false},
      {"db.rtree", AdtInfo::_RectangleAdt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stid_t made;
    in_xct([&](bpthread_t& t) {
      const LocalOps ops(rt, 0);
      const int e = c.type == AdtInfo::_dummyAdt
                        ? ops.createFile(c.name, made, false, false)
                        : ops.createIndex(c.name, AdtInfo::AttrType(c.type), made);
      ASSERT_EQ(e, 0) << recorded(t);
    });
    in_xct([&](bpthread_t& t) {
      const LocalOps ops(rt, 0);
      ASSERT_EQ(ops.removeFile(c.name, c.isIndex, c.multiDimensional), 0) << recorded(t);
      EXPECT_EQ(raw(c.name), "");
    });
    EXPECT_FALSE(exists(made));
  }
}

TEST_F(NamedStores, TheIndexSuitsTheAttributesType) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    // A spatial type: an R-tree of two dimensions.
    stid_t rtree;
    ASSERT_EQ(ops.createIndex("db.box_idx", AdtInfo::AttrType(AdtInfo::_PointAdt), rtree), 0)
        << recorded(t);
    sm_store_info_t info(64);
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(rtree), info));
    EXPECT_EQ(info.index_type, os_m::t_rtree);
    const int square[] = {0, 0, 10, 10};
    SM_EXPECT_OK(os_m::create_md_assoc(rtree, nbox_t(2, square), cvec_t("e", 1)));
    const int cube[] = {0, 0, 0, 10, 10, 10};
    EXPECT_TRUE(os_m::create_md_assoc(rtree, nbox_t(3, cube), cvec_t("e", 1)).is_error());
    // Any other: a B+-tree of the type's key whose keys may repeat.
    stid_t btree;
    ASSERT_EQ(ops.createIndex("db.int_idx", AdtInfo::AttrType(AdtInfo::_Int4Adt), btree), 0)
        << recorded(t);
    sm_store_info_t binfo(64);
    SM_EXPECT_OK(os_m::get_store_info(stpgid_t(btree), binfo));
    EXPECT_EQ(binfo.index_type, os_m::t_btree);
    EXPECT_STREQ(binfo.key_descr, "i4");
    smlevel_3::sm_store_property_t p;
    SM_EXPECT_OK(os_m::get_store_property(btree, p));
    EXPECT_EQ(p, smlevel_3::t_regular);
    const int32_t key = 7;
    SM_EXPECT_OK(os_m::create_assoc(btree, cvec_t(&key, 4), cvec_t("a", 1)));
    SM_EXPECT_OK(os_m::create_assoc(btree, cvec_t(&key, 4), cvec_t("b", 1)));
    stid_t found;
    ASSERT_EQ(ops.fnameToFid("db.int_idx", found), 0);
    EXPECT_EQ(found, btree);
  });
}

TEST_F(NamedStores, ATypeWithoutAKeyMakesNoIndex) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    stid_t s;
    const int e = ops.createIndex("db.time_idx", AdtInfo::AttrType(AdtInfo::_TimeAdt), s);
    EXPECT_EQ(e, adtNOT_IMPLEMENTED);
    EXPECT_STREQ(t.GetErrMan()->GetSqlClass(), "QT");
    EXPECT_NE(recorded(t).find("In call"), std::string::npos) << recorded(t);
    EXPECT_EQ(raw("db.time_idx"), "");
  });
}

TEST_F(NamedStores, ChangeFidForFnameRebindsTheNameAndDestroysTheOldFile) {
  stid_t old, sorted;
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    ASSERT_EQ(ops.createFile("db.rel", old, false, false), 0);
    SM_EXPECT_OK(os_m::create_file(env.vid, sorted, smlevel_3::t_regular, serial_t::null, 0));
    ASSERT_EQ(ops.changeFidForFname("db.rel", sorted), 0) << recorded(t);
    stid_t found;
    ASSERT_EQ(ops.fnameToFid("db.rel", found), 0);
    EXPECT_EQ(found, sorted);
  });
  EXPECT_FALSE(exists(old));
  EXPECT_TRUE(exists(sorted));
}

TEST_F(NamedStores, ADamagedEntryIsRefusedNotTrusted) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    const char* name = "db.damaged";
    ASSERT_EQ(ops.createAssoc(cvec_t(name, std::strlen(name)), cvec_t("abcd", 4)), 0);
    stid_t s;
    EXPECT_EQ(ops.fnameToFid(name, s), tarvEXT_CAT_CORRUPT);
    const std::string text = recorded(t);
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find("4 bytes"), std::string::npos) << text;
    EXPECT_EQ(ops.removeFile(name, false, false), tarvEXT_CAT_CORRUPT);
    EXPECT_EQ(ops.changeFidForFname(name, stid_t(env.vid, 5)), tarvEXT_CAT_CORRUPT);
    EXPECT_EQ(raw(name), "abcd") << "left for the repair";
  });
}

TEST_F(NamedStores, AnAbortedTransactionTakesItsNamesWithIt) {
  stid_t kept;
  in_xct([&](bpthread_t&) {
    ASSERT_EQ(LocalOps(rt, 0).createFile("db.kept", kept, false, false), 0);
  });
  run_in_bpthread([&](bpthread_t& t) {
    SM_EXPECT_OK(os_m::begin_xct());
    const LocalOps ops(rt, 0);
    stid_t made;
    ASSERT_EQ(ops.createFile("db.undone", made, false, false), 0) << recorded(t);
    ASSERT_EQ(ops.removeFile("db.kept", false, false), 0) << recorded(t);
    SM_EXPECT_OK(os_m::abort_xct());
  });
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    stid_t s;
    EXPECT_EQ(ops.fnameToFid("db.undone", s), tarvFILE_NOT_FOUND);
    t.GetErrMan()->Reset();
    ASSERT_EQ(ops.fnameToFid("db.kept", s), 0) << recorded(t);
    EXPECT_EQ(s, kept);
  });
}

TEST_F(NamedStores, EachDiskHasItsOwnNames) {
  in_xct([&](bpthread_t& t) {
    const LocalOps zero(rt, 0), one(rt, 1);
    EXPECT_NE(zero.rootIndex(), one.rootIndex());
    stid_t a, b, s;
    ASSERT_EQ(zero.createFile("db.rel", a, false, false), 0);
    EXPECT_EQ(one.fnameToFid("db.rel", s), tarvFILE_NOT_FOUND);
    t.GetErrMan()->Reset();
    // Every disk holding a fragment uses the same name.
    ASSERT_EQ(one.createFile("db.rel", b, false, false), 0) << recorded(t);
    EXPECT_NE(a, b);
  });
}

TEST_F(NamedStores, WithoutADiskEveryStoreCallFailsWithThree) {
  // Off a worker there is no disk to work on.
  in_xct([&](bpthread_t& t) {
    const LocalOps none = LocalOps::mine();
    EXPECT_EQ(none.rootIndex(), stid_t::null);
    stid_t s;
    EXPECT_EQ(none.fnameToFid("db.rel", s), tarvSM_ERROR);
    EXPECT_EQ(none.createFile("db.rel", s, false, false), tarvSM_ERROR);
    EXPECT_EQ(none.removeFile("db.rel", false, false), tarvSM_ERROR);
    EXPECT_NE(recorded(t).find("Storage Manager Error"), std::string::npos);
  });
}

TEST_F(NamedStores, ANameBeyondTheIndexKeyIsRefusedBeforeAnythingIsMade) {
  in_xct([&](bpthread_t& t) {
    const LocalOps ops(rt, 0);
    const std::string longest(1000, 'n'), beyond(1001, 'n');
    stid_t s, found;
    ASSERT_EQ(ops.createFile(longest.c_str(), s, false, false), 0) << recorded(t);
    ASSERT_EQ(ops.fnameToFid(longest.c_str(), found), 0) << recorded(t);
    EXPECT_EQ(found, s);
    stid_t untouched(vid_t(9), 9);
    EXPECT_EQ(ops.createFile(beyond.c_str(), untouched, false, false), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(ops.createIndex(beyond.c_str(), AdtInfo::AttrType(AdtInfo::_Int4Adt), untouched),
              tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(untouched, stid_t(vid_t(9), 9)) << "no store made";
    EXPECT_EQ(ops.fnameToFid(beyond.c_str(), found), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(ops.removeFile(beyond.c_str(), false, false), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(ops.changeFidForFname(beyond.c_str(), s), tarvCORRUPT_ARG_DATA);
    unsigned char value[kStoreIdBytes];
    storeIdToBytes(s, value);
    EXPECT_EQ(ops.createAssoc(cvec_t(beyond.data(), beyond.size()), cvec_t(value, kStoreIdBytes)),
              tarvCORRUPT_ARG_DATA);
    EXPECT_NE(recorded(t).find("1001 bytes"), std::string::npos) << recorded(t);
  });
}

TEST(StoreName, IsTheDatabaseAPointAndTheObject) {
  const std::string longest(kPlanNameMax, 'x'), beyond(kPlanNameMax + 1, 'x');
  struct Case {
    const char* database;
    const char* object;
    int result;
    std::string name;
  };
  const Case cases[] = {
      {"db", "rel", 0, "db.rel"},
      {"", "rel", 0, ".rel"},
      {longest.c_str(), longest.c_str(), 0, longest + "." + longest},
      {beyond.c_str(), "rel", tarvCORRUPT_ARG_DATA, ""},
      {"db", beyond.c_str(), tarvCORRUPT_ARG_DATA, ""},
      {nullptr, "rel", tarvCORRUPT_ARG_DATA, ""},
  };
  ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  for (const Case& c : cases) {
    StoreName n;
    std::strcpy(n.text, "old");
    EXPECT_EQ(storeName(c.database, c.object, n), c.result) << c.name;
    EXPECT_EQ(std::string(n.text), c.name);
  }
  EXPECT_NE(std::string(em.GetInternalErrorString()).find("more than 79 characters"),
            std::string::npos);
  BaseErrorManager::SetCurrent(nullptr);
}

}  // namespace
