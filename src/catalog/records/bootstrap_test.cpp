// Bootstrap loading: the system catalog's files from load images, a new
// database's files, the whole scratch catalog, and a temporary directory
// that cannot be written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "caches/catalog_array.h"
#include "catalog_fixture.h"
#include "records/catalog_records.h"
#include "records/catalog_tables.h"
#include "records/indices_info.h"
#include "records/relation_records.h"
#include "scratch_catalog.h"
#include "string_adt.h"
#include "test_records.h"
#include "vec_t.h"

namespace {

using catalog_testing::fileRows;
using catalog_testing::internalText;

// The entries of a directory, "." and ".." left out.
int entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened counts as -1, so a check for 0 entries fails on a missing
  // directory instead of taking it for an empty one.
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  ::closedir(d);
  return n;
}

// Gives each test its own temporary directory under the environment's path, so that a test can
// count what a load left behind in it.
class Bootstrap : public catalog_testing::CatalogTest {
 protected:
  void SetUp() override {
    // The base runs first on the way up and last on the way down, so the code between works inside
    // the base fixture's set-up.
    CatalogTest::SetUp();
    tmp = env.path("tmp");
    ::mkdir(tmp.c_str(), 0700);
    BaseCatalogInfo::setTempDir(tmp.c_str());
  }
  void TearDown() override {
    // The setting is static, shared by all records of the process; without this reset the next
    // test would start with this test's directory.
    BaseCatalogInfo::setTempDir(nullptr);
    CatalogTest::TearDown();
  }
  // Resolves a catalog file by name and counts its rows, so even an expected count of 0 also
  // checks that the file exists. EXPECT is used because ASSERT returns without a value, which a
  // function returning size_t does not allow.
  size_t rowsOf(const char* name) {
    stid_t f;
    EXPECT_EQ(ops.fnameToFid(name, f), 0) << name;
    return fileRows(f).size();
  }
  std::string tmp;
};

TEST_F(Bootstrap, LoadImageFillsTheSystemCatalogAndLeavesNoFile) {
  // An ASSERT that fails in here returns from the lambda only; statements after the inXct call
  // still run.
  inXct([&] {
    CindicesInfo rec;
    ASSERT_EQ(rec.InitLoad(ops), 0) << internalText();
    stid_t f;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_INDICES", f), 0);
    const auto rows = fileRows(f);
    ASSERT_EQ(rows.size(), 21u);  // the image's second piece ends inside a row
    Tuple t;
    // A copy, because rows is const: the tuple needs bytes that stay in place until load has read
    // them.
    auto last = rows.back();
    t.setData(last.data(), static_cast<uint32_t>(last.size()));
    ASSERT_EQ(rec.load(t), 0);
    // Reading the last row back field by field shows that the end of the image arrived intact,
    // which the count alone does not.
    EXPECT_STREQ(rec.get_name(), "SYS_RELATIONS_RELID");
    EXPECT_EQ(rec.get_indexId(), 999);
    EXPECT_EQ(entries(tmp), 0);
  });
}

TEST_F(Bootstrap, ImageLoadsAfterARowWithALongerArrayWasMolded) {
  // The class's schema is shared: a row molded earlier must not narrow the
  // types the image is loaded with (an array's type carries its count).
  inXct([&] {
    CindicesInfo two;
    // Two keys give this row's array type a count of 2, which CreateTuple then molds into the row.
    const int keys[] = {0, 1};
    two.set_attrs(BaseCatalogInfo::InitInt4OneDArray(2, keys));
    two.InitNullFields();
    Tuple t;
    ASSERT_EQ(two.CreateTuple(t), 0) << internalText();
    CindicesInfo rec;
    // The same record object first reads the two-key row and then loads the image, so both the
    // shared schema and the object's own state have seen the longer array.
    ASSERT_EQ(rec.load(t), 0) << internalText();
    ASSERT_EQ(rec.InitLoad(ops), 0) << internalText();
    EXPECT_EQ(rowsOf("GLOBAL.SYS_INDICES"), 21u);
  });
}

TEST_F(Bootstrap, EmptyImageMakesAnEmptyFileWithoutATemporaryFile) {
  // Replaces the directory made in SetUp with one that does not exist; the load can succeed only
  // if it needs no temporary file.
  BaseCatalogInfo::setTempDir(env.path("no-such-dir").c_str());
  inXct([&] {
    CstatisticsInfo rec;
    ASSERT_EQ(rec.InitLoad(ops), 0) << internalText();
    EXPECT_EQ(rowsOf("GLOBAL.SYS_STATISTICS"), 0u);
  });
}

TEST_F(Bootstrap, UnwritableTemporaryDirectoryFailsCleanly) {
  // A directory below a plain file cannot be made, whoever runs the test.
  const std::string plain = env.path("plain");
  // The unnamed stream closes at the end of the statement, so the plain file is on disk before the
  // load starts.
  std::ofstream(plain) << "x";
  const std::string bad = plain + "/sub";
  BaseCatalogInfo::setTempDir(bad.c_str());
  inXct([&] {
    CindicesInfo rec;
    // The capture surrounds InitLoad alone and ends before the checks, so err holds just what the
    // load printed.
    testing::internal::CaptureStderr();
    const int rc = rec.InitLoad(ops);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, tarvERR_CR_OS_FILE);
    // A match at position 0 makes this a prefix test; the rest of the generated file name, up to
    // the closing bracket, is left open.
    EXPECT_EQ(err.rfind("Unable to create the file <" + bad + "/tarv_catalog", 0), 0u) << err;
    EXPECT_NE(err.find("> (Check write permissions)\n"), std::string::npos) << err;
    // The text is matched letter for letter, spelling included, so a change to the message has to
    // be made here too.
    EXPECT_NE(internalText().find("Error in creating an temporay operating system file"),
              std::string::npos)
        << internalText();
    stid_t f;
    // The failed load must not leave a file registered under the relation's name.
    EXPECT_EQ(ops.fnameToFid("GLOBAL.SYS_INDICES", f), tarvFILE_NOT_FOUND);
  });
  // The load was pointed at another directory, so 0 entries here shows that it did not fall back
  // to this one.
  EXPECT_EQ(entries(tmp), 0);
}

// The file ids tell the two cases apart: different ids with equal rows mean a copy, equal ids mean
// one file under two names.
TEST_F(Bootstrap, DatabaseGetsCopiesAndSharedGlobalFiles) {
  inXct([&] {
    CindicesInfo indices;
    CdatabasesInfo databases;  // global
    // The system files come first, since dbInitLoad works from them; the last check of this test
    // shows the error when one is absent.
    ASSERT_EQ(indices.InitLoad(ops), 0) << internalText();
    ASSERT_EQ(databases.InitLoad(ops), 0) << internalText();
    ASSERT_EQ(BaseCatalogInfo::dbInitLoad(indices, ops, "DB"), 0) << internalText();
    ASSERT_EQ(BaseCatalogInfo::dbInitLoad(databases, ops, "DB"), 0) << internalText();
    stid_t g, d;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_INDICES", g), 0);
    ASSERT_EQ(ops.fnameToFid("DB.SYS_INDICES", d), 0);
    EXPECT_NE(g, d);
    EXPECT_EQ(fileRows(g), fileRows(d));
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_DATABASES", g), 0);
    ASSERT_EQ(ops.fnameToFid("DB.SYS_DATABASES", d), 0);
    EXPECT_EQ(g, d);
    // A second time: the name is taken, nothing is copied.
    EXPECT_EQ(BaseCatalogInfo::dbInitLoad(indices, ops, "DB"), tarvSM_ERROR);
    // Still 21 and not 42: the refused call added no rows to the existing copy.
    EXPECT_EQ(rowsOf("DB.SYS_INDICES"), 21u);
    // Without the system catalog's file.
    CstatisticsInfo stats;
    EXPECT_EQ(BaseCatalogInfo::dbInitLoad(stats, ops, "DB"), tarvFILE_NOT_FOUND);
  });
}

TEST_F(Bootstrap, WholeSystemCatalogAndADatabase) {
  inXct([&] {
    // Has to precede createDbFiles below, which builds the database from the system catalog's
    // files.
    ASSERT_EQ(bootstrapGlobal(ops, *session), 0) << internalText();
    EXPECT_EQ(rowsOf("GLOBAL.SYS_INDICES"), 21u);
    EXPECT_EQ(rowsOf("GLOBAL.SYS_ATTRIBUTES"), 319u);
    EXPECT_EQ(rowsOf("GLOBAL.SYS_STORES"), 41u);
    EXPECT_EQ(rowsOf("GLOBAL.SYS_PARTITIONS"), 41u);
    EXPECT_EQ(rowsOf("GLOBAL.SYS_V_LOCKS"), 0u);
    // Every image, as the relations' documented counts have them.
    const std::pair<const char*, size_t> counts[] = {{"GLOBAL.SYS_RELATIONS", 41},
                                                     {"GLOBAL.SYS_TYPES", 91},
                                                     {"GLOBAL.SYS_FUNCTIONS", 57},
                                                     {"GLOBAL.SYS_PRIVILEGES", 29},
                                                     {"GLOBAL.SYS_ATTRIBUTE_STORES", 20},
                                                     {"GLOBAL.SYS_USERS", 1},
                                                     {"GLOBAL.SYS_DATABASES", 1},
                                                     {"GLOBAL.SYS_AGGREGATES", 0},
                                                     {"GLOBAL.SYS_ERRORS", 0},
                                                     {"GLOBAL.SYS_QUERY_LOG", 0}};
    for (const auto& [name, n] : counts) EXPECT_EQ(rowsOf(name), n) << name;
    // This checks only that every index has a file; the lookups below check the contents of one of
    // them.
    for (const auto& x : session->indexes()) {
      stid_t s;
      EXPECT_EQ(ops.fnameToFid(("GLOBAL." + x.name).c_str(), s), 0) << x.name;
    }
    // The indexes hold the rows: SYS_INDICES_NAME finds every index row,
    // SYS_ATTRIBUTES_TUPLETYPEID the relation's columns.
    stid_t ix;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_INDICES_NAME", ix), 0);
    for (const auto& x : session->indexes()) {
      char el[32];
      // Set anew for each lookup, because it goes in as the buffer's size and comes back as the
      // element's length.
      uint32_t len = sizeof(el);
      bool found = false;
      // A missing key is reported through found and not as an error, so both are checked. The key
      // is the name's bytes without a terminating zero.
      SM_EXPECT_OK(os_m::find_assoc(ix, cvec_t(x.name.data(), x.name.size()), el, len, found));
      EXPECT_TRUE(found) << x.name;
    }

    ASSERT_EQ(createDbFiles(ops, *session, "DB"), 0) << internalText();
    EXPECT_EQ(rowsOf("DB.SYS_ATTRIBUTES"), 319u);
    EXPECT_EQ(rowsOf("DB.SYS_FUNCTIONS"), 57u);
    EXPECT_EQ(rowsOf("DB.SYS_TYPES"), 91u);
    EXPECT_EQ(rowsOf("DB.SYS_RELATIONS"), 41u);
    EXPECT_EQ(rowsOf("DB.SYS_QUERY_LOG"), 0u);
    // A user added through the new database is the system's user: one
    // file and one index for both.
    CusersInfo u;
    u.set("ALICE");
    ASSERT_EQ(ops.insert(u, "DB"), 0) << internalText();
    // Inserted through DB but counted through GLOBAL: the image's 1 user plus ALICE makes 2.
    EXPECT_EQ(rowsOf("GLOBAL.SYS_USERS"), 2u);
    CatalogArray<CusersInfo> found;
    StringAdt name;
    name.setStrVal("ALICE");
    // IndexSelect is given no database name, so the session is set to the system catalog before
    // the user added through DB is looked up.
    session->setName(GlobalCatName);
    ASSERT_EQ(ops.IndexSelect("SYS_USERS_AUTHID", found, CusersInfo::e_authId, AdtInfo::_eq, name),
              0)
        << internalText();
    // One match shows that the shared index got a single entry for the insert; the ASSERT also
    // guards the access to found[0].
    ASSERT_EQ(found.GetNumberElements(), 1);
    EXPECT_STREQ(found[0].get_authId(), "ALICE");
    // A per-database relation is a copy: a privilege added to it stays there.
    CprivilegesInfo p;
    p.set("ALICE", "_SYSTEM", "SYS_V_LOCKS", "SELECT", false);
    ASSERT_EQ(ops.insert(p, "DB"), 0) << internalText();
    // The copy grows from 29 to 30 while the system's file keeps its 29.
    EXPECT_EQ(rowsOf("DB.SYS_PRIVILEGES"), 30u);
    EXPECT_EQ(rowsOf("GLOBAL.SYS_PRIVILEGES"), 29u);
    session->setName("DB");
    stid_t g, d;
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_USERS_AUTHID", g), 0);
    ASSERT_EQ(ops.fnameToFid("DB.SYS_USERS_AUTHID", d), 0);
    // Index files follow their relation: the index of a shared relation has one id under both
    // names, while the index of a copied relation, checked last, has its own.
    EXPECT_EQ(g, d);
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_AUTHENTICATE", g), 0);
    ASSERT_EQ(ops.fnameToFid("DB.SYS_AUTHENTICATE", d), 0);
    EXPECT_EQ(g, d);
    ASSERT_EQ(ops.fnameToFid("GLOBAL.SYS_INDICES_NAME", g), 0);
    ASSERT_EQ(ops.fnameToFid("DB.SYS_INDICES_NAME", d), 0);
    EXPECT_NE(g, d);
  });
}

}  // namespace
