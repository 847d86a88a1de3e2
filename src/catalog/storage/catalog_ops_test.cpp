// Catalog file names: the root index, its entries and their value bytes,
// creation, look-up, rebinding and unnaming.
#include "storage/catalog_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "catalog_fixture.h"
#include "vec_t.h"
#include "w_endian.h"

namespace {

using catalog_testing::internalText;
using catalog_testing::storeExists;

// Exercises the catalog's name operations from two sides: through the result codes and store ids
// they return, and through the raw value bytes read directly from the root index. Test bodies run
// inside a transaction by way of inXct; passing true as its second argument commits the work,
// which the tests of destroyed stores need before a second transaction looks again. The root index
// id is shared state behind CatalogOps::GetRootIndex(), which returns a reference, so tests can
// clear it and have init look it up anew.
class CatalogNames : public catalog_testing::CatalogTest {
 protected:
  // The value bytes the root index holds for name.
  std::string valueOf(const char* name) {
    unsigned char buf[32];
    // Goes in as the buffer's capacity and comes back as the length found. With 32 bytes for an
    // 8-byte value, an overlong entry would still show its real length.
    uint32_t len = sizeof(buf);
    bool found = false;
    SM_EXPECT_OK(os_m::find_assoc(CatalogOps::GetRootIndex(), cvec_t(name, std::strlen(name)), buf,
                                  len, found));
    // An entry with an empty value gives "", so it stays distinct from a missing one.
    return found ? std::string(reinterpret_cast<char*>(buf), len) : std::string("(none)");
  }
};

TEST_F(CatalogNames, RootIndexIsRegisteredAndFoundAgain) {
  inXct(
      [&] {
        const stid_t made = CatalogOps::GetRootIndex();
        ASSERT_NE(made, stid_t::null);
        EXPECT_EQ(made.vol, vid);
        // Entered in the volume's own root index with the 8-byte value.
        stid_t volRoot;
        SM_EXPECT_OK(os_m::vol_root_index(vid, volRoot));
        unsigned char buf[16];
        uint32_t len = sizeof(buf);
        bool found = false;
        // The key is 11 bytes long, without the terminating NUL.
        SM_EXPECT_OK(os_m::find_assoc(volRoot, cvec_t("_TarvIdx_-1", 11), buf, len, found));
        ASSERT_TRUE(found);
        ASSERT_EQ(len, 8u);
        // Layout: two bytes of volume, two zero bytes, four bytes of store, all big-endian. Volume
        // 1 with store 258 would be 00 01 00 00 00 00 01 02.
        EXPECT_EQ(w_be::load16(buf), static_cast<uint16_t>(made.vol));
        EXPECT_EQ(w_be::load16(buf + 2), 0u);
        EXPECT_EQ(w_be::load32(buf + 4), made.store);
        // Clearing the id first makes the comparison below meaningful: init(false) has to find the
        // index again through the volume's root index.
        CatalogOps::GetRootIndex() = stid_t::null;
        CatalogOps::init(false);
        EXPECT_EQ(CatalogOps::GetRootIndex(), made);
      },
      true);
}

TEST_F(CatalogNames, UnregisteredRootIndexIsNotFound) {
  // The transaction is opened by hand because inXct bodies start with a root index already
  // registered, and this case needs a volume without one.
  run_in_bpthread([&](bpthread_t&) {
    SM_EXPECT_OK(os_m::begin_xct());
    CatalogOps::GetRootIndex() = stid_t::null;
    // With false, init only looks: it reports the missing index and leaves the id null instead of
    // creating one.
    CatalogOps::init(false);
    EXPECT_EQ(CatalogOps::GetRootIndex(), stid_t::null);
    EXPECT_NE(internalText().find("File (extent or index) not found."), std::string::npos)
        << internalText();
    stid_t f;
    EXPECT_NE(ops.createFile("GLOBAL.SYS_TYPES", f), 0);  // nothing works without it
    SM_EXPECT_OK(os_m::abort_xct());
  });
}

TEST_F(CatalogNames, CreateFindAndMatchByteForByte) {
  inXct([&] {
    stid_t f;
    ASSERT_EQ(ops.createFile("DB.SYS_TYPES", f), 0) << internalText();
    EXPECT_TRUE(storeExists(f));
    stid_t back;
    ASSERT_EQ(ops.fnameToFid("DB.SYS_TYPES", back), 0);
    EXPECT_EQ(back, f);
    // The entry: the name without NUL as key, the big-endian store id.
    const std::string v = valueOf("DB.SYS_TYPES");
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(w_be::load16(v.data()), static_cast<uint16_t>(f.vol));
    EXPECT_EQ(w_be::load16(v.data() + 2), 0u);
    EXPECT_EQ(w_be::load32(v.data() + 4), f.store);
    // A trailing blank, a missing last letter, another case and the empty name: none may match.
    for (const char* other : {"DB.SYS_TYPES ", "DB.SYS_TYPE", "db.SYS_TYPES", ""}) {
      // Preset to a recognisable id, so that a failed look-up that wrote to its output would show.
      stid_t untouched(vid_t(9), 99);
      EXPECT_EQ(ops.fnameToFid(other, untouched), tarvFILE_NOT_FOUND) << other;
      EXPECT_EQ(untouched, stid_t(vid_t(9), 99)) << other;
    }
  });
}

TEST_F(CatalogNames, DuplicateNameFailsAndLeavesNoStore) {
  inXct([&] {
    stid_t f, g;
    ASSERT_EQ(ops.createFile("DB.SYS_USERS", f), 0);
    EXPECT_EQ(ops.createFile("DB.SYS_USERS", g), tarvSM_ERROR);
    EXPECT_NE(internalText().find("Error in call to storage manager."), std::string::npos);
    EXPECT_NE(internalText().find("Storage Manager Error"), std::string::npos);
    // The refused creation must not have rebound the name, which still leads to the first store.
    stid_t back;
    ASSERT_EQ(ops.fnameToFid("DB.SYS_USERS", back), 0);
    EXPECT_EQ(back, f);
  });
}

TEST_F(CatalogNames, RebindDestroysTheOldStore) {
  stid_t mine, global;
  inXct(
      [&] {
        ASSERT_EQ(ops.createFile("DB.SYS_USERS", mine), 0);
        ASSERT_EQ(ops.createFile("GLOBAL.SYS_USERS", global), 0);
        // Afterwards both names lead to the same store, and the one formerly bound to DB.SYS_USERS
        // is destroyed.
        ASSERT_EQ(ops.changeFidForFname("DB.SYS_USERS", global), 0) << internalText();
        stid_t back;
        ASSERT_EQ(ops.fnameToFid("DB.SYS_USERS", back), 0);
        EXPECT_EQ(back, global);
        // The temporary string lives until the end of the full expression, so data() is still
        // valid while load32 reads the store number at offset 4.
        EXPECT_EQ(w_be::load32(valueOf("DB.SYS_USERS").data() + 4), global.store);
        EXPECT_EQ(ops.changeFidForFname("DB.NOPE", global), tarvFILE_NOT_FOUND);
      },
      true);
  // A destroyed store is gone once its transaction has committed.
  inXct([&] {
    EXPECT_FALSE(storeExists(mine));
    EXPECT_TRUE(storeExists(global));
  });
}

TEST_F(CatalogNames, UnnamingKeepsTheStore) {
  inXct([&] {
    stid_t f;
    ASSERT_EQ(ops.createFile("DB.SYS_RELATIONS", f), 0);
    ASSERT_EQ(ops.removeAssociation("DB.SYS_RELATIONS"), 0);
    stid_t back;
    EXPECT_EQ(ops.fnameToFid("DB.SYS_RELATIONS", back), tarvFILE_NOT_FOUND);
    EXPECT_EQ(valueOf("DB.SYS_RELATIONS"), "(none)");
    // Only the entry went; the store remains and is now reachable only by its id.
    EXPECT_TRUE(storeExists(f));
    EXPECT_EQ(ops.removeAssociation("DB.SYS_RELATIONS"), tarvFILE_NOT_FOUND);
    // The name can be entered again.
    stid_t again;
    EXPECT_EQ(ops.createFile("DB.SYS_RELATIONS", again), 0);
  });
}

TEST_F(CatalogNames, ValueOfAnotherLengthIsDamageNotAnAbort) {
  // Lengths on both sides of the valid 8, including an empty value, which must count as damage and
  // not as a missing name. Each length gets its own uncommitted transaction, so the same key can
  // be entered afresh.
  for (uint32_t len : {0u, 4u, 7u, 9u}) {
    inXct([&] {
      const std::string key = "DB.BROKEN";
      const std::string value(len, '\1');
      // Written straight into the root index, since createFile would enter a well-formed value.
      SM_EXPECT_OK(os_m::create_assoc(CatalogOps::GetRootIndex(), cvec_t(key.data(), key.size()),
                                      cvec_t(value.data(), value.size())));
      stid_t f(vid_t(3), 3);
      EXPECT_EQ(ops.fnameToFid(key.c_str(), f), tarvEXT_CAT_CORRUPT) << len;
      EXPECT_EQ(f, stid_t(vid_t(3), 3));
      EXPECT_NE(internalText().find("DB.BROKEN"), std::string::npos) << internalText();
      // Removal needs the store id from the entry, so it reports the same damage.
      EXPECT_EQ(ops.removeFile(key.c_str(), false, false), tarvEXT_CAT_CORRUPT);
    });
  }
}

TEST_F(CatalogNames, RemoveFileDestroysAndUnnames) {
  stid_t file, btree, rtree;
  inXct(
      [&] {
        ASSERT_EQ(ops.createFile("DB.SYS_NODES", file), 0);
        // The two flags follow the kind of store: false, false for a file, true, false for the
        // B-tree and true, true for the R-tree.
        ASSERT_EQ(ops.removeFile("DB.SYS_NODES", false, false), 0) << internalText();
        stid_t back;
        EXPECT_EQ(ops.fnameToFid("DB.SYS_NODES", back), tarvFILE_NOT_FOUND);
        EXPECT_EQ(ops.removeFile("DB.SYS_NODES", false, false), tarvFILE_NOT_FOUND);
        ASSERT_EQ(ops.createIndex("DB.IDX", false, AdtInfo::AttrType(AdtInfo::_Int4Adt), true), 0)
            << internalText();
        // The id is taken before the removal, as the name no longer yields it afterwards.
        ASSERT_EQ(ops.fnameToFid("DB.IDX", btree), 0);
        ASSERT_EQ(ops.removeFile("DB.IDX", true, false), 0) << internalText();
        ASSERT_EQ(ops.createIndex("DB.RT", true, AdtInfo::AttrType(AdtInfo::_RectangleAdt), false),
                  0)
            << internalText();
        ASSERT_EQ(ops.fnameToFid("DB.RT", rtree), 0);
        ASSERT_EQ(ops.removeFile("DB.RT", true, true), 0) << internalText();
        EXPECT_EQ(ops.fnameToFid("DB.RT", back), tarvFILE_NOT_FOUND);
      },
      true);
  inXct([&] {
    EXPECT_FALSE(storeExists(file));
    EXPECT_FALSE(storeExists(btree));
    EXPECT_FALSE(storeExists(rtree));
  });
}

TEST_F(CatalogNames, FindAssocPrintsTheStoreOrNull) {
  inXct([&] {
    stid_t f;
    ASSERT_EQ(ops.createFile("DB.X", f), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(FindAssoc("DB.X"), 0);
    // An unknown name is no failure here: the call returns 0 and prints the null id.
    EXPECT_EQ(FindAssoc("DB.Y"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    std::ostringstream want;
    want << "DB.X: " << f << "\nDB.Y: s(0.0)\n";
    EXPECT_EQ(out, want.str());
  });
}

}  // namespace
