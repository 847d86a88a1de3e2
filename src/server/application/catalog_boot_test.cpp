// The cluster part of the catalog's boot over a scratch catalog volume: the
// description files loaded at system initialisation and read back at a
// restart, a description that breaks the rules refused before anything is
// loaded, the device maps, and the configuration block a registering data
// server receives (its node record and exactly its device records, texts as
// length-prefixed items).
#include "catalog_boot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalog_fixture.h"
#include "config_info.h"
#include "login_check.h"
#include "password.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using catalog_testing::CatalogTest;
using catalog_testing::internalText;

class CatalogBootTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    nodes = env.path(".nodes");
    devices = env.path(".devices");
    password = env.path("pw");
    std::ofstream(password) << "Secret\n";
    setPasswordCost(1);
  }
  // Two nodes; node 0 has the catalog device and a data device, node 1 one
  // device. Node 1's log directory is three letters long.
  void writeCluster() {
    std::ofstream(nodes) << "\"alpha\"\n0\n\"127.0.0.1\"\n1024\n2\n2048\n\"/log0\"\n\"/bin\"\n\n"
                         << "\"beta\"\n1\n\"127.0.0.2\"\n512\n1\n4096\n\"abc\"\n\"/bin\"\n\n";
    std::ofstream(devices) << "1\n\"cat.dev\"\n8192\n0\n0\n0\ntrue\n\n"
                           << "2\n\"data0.dev\"\n8192\n0\n0\n1\nfalse\n\n"
                           << "3\n\"data1.dev\"\n4096\n0\n1\n0\nfalse\n\n";
  }
  std::string nodes, devices, password;
};

uint32_t word(const uint8_t* p) { return w_be::load32(p); }

TEST_F(CatalogBootTest, LoadedAtInitialisationReadBackAtRestart) {
  writeCluster();
  inXct(
      [&] {
        ClusterCatalogBoot boot;
        ASSERT_EQ(boot.systemInit(nodes.c_str(), devices.c_str(), 2, password.c_str()), 0)
            << internalText();
        EXPECT_EQ(boot.nodes().size(), 2u);
      },
      true);
  // The files are gone: a restart reads what the catalog volume holds.
  std::filesystem::remove(nodes);
  std::filesystem::remove(devices);
  inXct([&] {
    CatalogOps::init(false);
    ClusterCatalogBoot boot;
    ASSERT_EQ(boot.restart(2), 0) << internalText();
    ASSERT_EQ(boot.nodes().size(), 2u);
    ASSERT_EQ(boot.devices().size(), 3u);
    EXPECT_EQ(boot.nodes()[1].name, "beta");
    EXPECT_EQ(boot.nodes()[1].logDir, "abc");
    EXPECT_EQ(boot.devices()[1].name, "data0.dev");
    EXPECT_TRUE(boot.devices()[0].isCatalog);
    // Two data servers were described; one expected is a broken rule.
    EXPECT_NE(boot.restart(1), 0);

    PComm comm;
    ASSERT_EQ(boot.restart(2), 0);
    ASSERT_EQ(boot.getDevMaps(comm), 0);
    EXPECT_TRUE(comm.devMap[0].isSet(0) && comm.devMap[0].isSet(1) && comm.devMap[1].isSet(0));
    EXPECT_TRUE(comm.catDevMap[0].isSet(0));
    EXPECT_FALSE(comm.catDevMap[0].isSet(1));
    EXPECT_TRUE(comm.datDevMap[0].isSet(1) && comm.datDevMap[1].isSet(0));
    EXPECT_FALSE(comm.datDevMap[0].isSet(0));

    // Node 1's block: name "beta" (word 5, 8 bytes), node id, "127.0.0.2",
    // buffer size, device count 1, log size, "abc" (word 4 and 4 bytes),
    // "/bin"; then its one device record.
    Valise v;
    uint32_t buf = 0;
    ASSERT_EQ(boot.configSource().packConfigInfo(1, v, buf), 0) << internalText();
    EXPECT_EQ(buf, 512u);
    const uint8_t* p = v.data();
    EXPECT_EQ(word(p), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4)), "beta");
    p += 4 + 8;
    EXPECT_EQ(word(p), 1u);  // node id
    p += 4;
    EXPECT_EQ(word(p), 10u);  // "127.0.0.2" and its zero
    p += 4 + 12;
    EXPECT_EQ(word(p), 512u);
    EXPECT_EQ(word(p + 4), 1u) << "the record announces exactly its device records";
    EXPECT_EQ(word(p + 8), 4096u);
    p += 12;
    EXPECT_EQ(word(p), 4u) << "a three-letter text is the word 4 and 4 bytes";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4)), "abc");
    config_node_t n;
    config_dev_t d;
    Valise back(v.data(), v.size(), Valise::Source::received);
    back.unpackNodeInfo(n);
    back.unpackDevInfo(d);
    EXPECT_EQ(back.error(), 0);
    EXPECT_STREQ(n.log_dir, "abc");
    EXPECT_EQ(n.dev_count, 1);
    EXPECT_EQ(d.volid, 3);
    EXPECT_STREQ(d.name, "data1.dev");
    EXPECT_FALSE(d.is_catalog);
    EXPECT_EQ(back.remaining(), 0u) << "nothing after the node's one device";

    Valise none;
    EXPECT_EQ(boot.configSource().packConfigInfo(7, none, buf), tarvNODE_NOT_FOUND);

    // The accounts: the administrator with the password of the file (its
    // letter case folded), nobody else.
    CatalogLoginCheck check;
    struct Login {
      const char* name;
      const char* password;
      bool ok;
    } logins[] = {{"_SYSTEM", "SECRET", true},
                  {"_SYSTEM", "WRONG", false},
                  {"BOB", "SECRET", false},
                  {"_SYSTEM", "SECRET2", false}};
    for (const Login& l : logins) {
      bool ok = !l.ok;
      std::string account;
      EXPECT_EQ(check.Authenticate(l.name, l.password, ok, account), 0) << internalText();
      EXPECT_EQ(ok, l.ok) << l.name << "/" << l.password;
      if (l.ok) {
        EXPECT_EQ(account, "_SYSTEM");
      }
    }
  });
}

// A description that breaks a rule loads nothing: the catalog holds no node
// relation afterwards.
TEST_F(CatalogBootTest, ABrokenDescriptionLoadsNothing) {
  std::ofstream(nodes) << "\"alpha\"\n0\n\"127.0.0.1\"\n1024\n1\n2048\n\"/log0\"\n\"/bin\"\n\n";
  std::ofstream(devices) << "1\n\"cat.dev\"\n8192\n0\n0\n0\nfalse\n\n";  // no catalog device
  inXct([&] {
    ClusterCatalogBoot boot;
    EXPECT_NE(boot.systemInit(nodes.c_str(), devices.c_str(), 1, password.c_str()), 0);
    EXPECT_NE(internalText().find("catalog"), std::string::npos) << internalText();
    stid_t fid;
    EXPECT_EQ(CatalogOps().fnameToFid("GLOBAL.SYS_NODES", fid), tarvFILE_NOT_FOUND);
  });
}

}  // namespace
