// The coordinator's catalog boot over a scratch catalog volume: the system
// catalog made at initialisation and restarted, its rows read back at a
// restart, a description that breaks the rules refused before anything is
// made, the device maps of the standard devices, the facade installed for
// the start-up and removed by close, and the configuration block a
// registering data server receives (its node record and exactly its device
// records, texts as length-prefixed items).
#include "catalog_boot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "access/password.h"
#include "caches/catalog_array.h"
#include "catalog_fixture.h"
#include "config_info.h"
#include "facade/session_catalog.h"
#include "login_check.h"
#include "pcomm_access.h"
#include "records/catalog_records.h"
#include "standard_devices.h"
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
    PCommTestAccess::setNodeCount(2);
  }
  void TearDown() override {
    saved.restore();
    PCommTestAccess::setNodeCount(0);
    setPasswordCost(0);
    CatalogTest::TearDown();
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
  catalog_testing::SavedDeviceIds saved;
};

uint32_t word(const uint8_t* p) { return w_be::load32(p); }

TEST_F(CatalogBootTest, LoadedAtInitialisationReadBackAtRestart) {
  writeCluster();
  inXct(
      [&] {
        CoreCatalogBoot boot;
        ASSERT_EQ(boot.systemInit(nodes.c_str(), devices.c_str(), 2, password.c_str()), 0)
            << internalText();
        EXPECT_EQ(boot.nodes().size(), 2u);
        boot.close();
      },
      true);
  // A new run: the files are gone, the counter is at its start value; a
  // restart reads what the catalog volume holds.
  saved.restore();
  std::filesystem::remove(nodes);
  std::filesystem::remove(devices);
  inXct([&] {
    CatalogOps::init(false);
    CoreCatalogBoot boot;
    ASSERT_EQ(boot.restart(2), 0) << internalText();
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10005);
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
    ASSERT_EQ(boot.getDevMaps(comm), 0) << internalText();
    EXPECT_EQ(NewCatalog::ALL_VDID, 10002);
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

    // A device added while the server runs follows the node's own in its
    // next record.
    config_dev_t added;
    added.volid = 17;
    config_copy_text(added.name, config_dev_t::text_size, "new.dev");
    added.node_id = 1;
    added.offset = 1;
    boot.configSource().addDevice(added);
    Valise grown;
    ASSERT_EQ(boot.configSource().packConfigInfo(1, grown, buf), 0) << internalText();
    Valise read(grown.data(), grown.size(), Valise::Source::received);
    config_dev_t first, second;
    read.unpackNodeInfo(n);
    read.unpackDevInfo(first);
    read.unpackDevInfo(second);
    EXPECT_EQ(read.error(), 0);
    EXPECT_EQ(n.dev_count, 2);
    EXPECT_EQ(first.volid, 3);
    EXPECT_EQ(second.volid, 17);
    EXPECT_STREQ(second.name, "new.dev");
    EXPECT_EQ(second.offset, 1);
    EXPECT_EQ(read.remaining(), 0u);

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

// A description that breaks a rule makes nothing: the catalog holds no node
// relation afterwards, and no facade was left installed.
TEST_F(CatalogBootTest, ABrokenDescriptionMakesNothing) {
  std::ofstream(nodes) << "\"alpha\"\n0\n\"127.0.0.1\"\n1024\n1\n2048\n\"/log0\"\n\"/bin\"\n\n";
  std::ofstream(devices) << "1\n\"cat.dev\"\n8192\n0\n0\n0\nfalse\n\n";  // no catalog device
  inXct([&] {
    CoreCatalogBoot boot;
    EXPECT_EQ(boot.systemInit(nodes.c_str(), devices.c_str(), 1, password.c_str()),
              tarvINPUT_FILE_CORRUPT);
    EXPECT_NE(internalText().find(devices + ": row 1: 0 catalog devices"), std::string::npos)
        << internalText();
    EXPECT_EQ(bpthread_t::me()->GetCd()->catObj, nullptr);
    stid_t fid;
    EXPECT_EQ(CatalogOps().fnameToFid("GLOBAL.SYS_NODES", fid), tarvFILE_NOT_FOUND);
  });
}

// The start-up's facade is the thread's catalog from the boot to close; the
// system relations are placed through it; rows with a negative id reach no
// data server.
TEST_F(CatalogBootTest, TheStartUpsCatalogIsInstalledUntilClosed) {
  std::ofstream(nodes) << "\"alpha\"\n0\n\"127.0.0.1\"\n1024\n2\n2048\n\"/log0\"\n\"/bin\"\n\n"
                       << "\"ghost\"\n-1\n\"127.0.0.9\"\n1024\n0\n2048\n\"/l\"\n\"/bin\"\n\n";
  std::ofstream(devices) << "1\n\"cat.dev\"\n8192\n0\n0\n0\ntrue\n\n"
                         << "-4\n\"spare.dev\"\n8192\n0\n0\n1\nfalse\n\n";
  PCommTestAccess::setNodeCount(1);
  PComm comm;
  inXct(
      [&] {
        CoreCatalogBoot boot;
        ASSERT_EQ(boot.systemInit(nodes.c_str(), devices.c_str(), 1, password.c_str()), 0)
            << internalText();
        Catalog* installed = bpthread_t::me()->GetCd()->catObj;
        ASSERT_NE(installed, nullptr);
        EXPECT_STREQ(installed->name(), GlobalCatName);
        ASSERT_EQ(boot.getDevMaps(comm), 0) << internalText();
        // The one device is the catalog's and the data's.
        EXPECT_EQ(comm.devMap[0].word(), 0x01000000u);
        EXPECT_EQ(comm.catDevMap[0].word(), 0x01000000u);
        EXPECT_EQ(comm.datDevMap[0].word(), 0x01000000u);
        EXPECT_EQ(boot.setCatPartInfo(), 0) << internalText();
        // Each system relation keeps its one partitioning row: catalog
        // relations on the catalog device, views per node or per disk.
        CatalogArray<CpartitionsInfo> parts;
        ASSERT_EQ(CatalogOps().fillCache(parts, *parts.GetType(), GlobalCatName, 0, AdtInfo::_noop,
                                         nullptr),
                  0);
        ASSERT_EQ(parts.GetNumberElements(), 41);
        std::map<int, int> byDevice;
        for (int i = 0; i < parts.GetNumberElements(); ++i) ++byDevice[parts[i].get_vdId()];
        EXPECT_EQ(byDevice[NewCatalog::CAT_VDID], 24);
        EXPECT_EQ(byDevice[NewCatalog::ALL_NODE_VDID] + byDevice[NewCatalog::ALL_VDID], 17);
        EXPECT_EQ(boot.nodes().size(), 1u);
        ASSERT_EQ(boot.devices().size(), 1u);
        Valise v;
        uint32_t buf = 0;
        ASSERT_EQ(boot.packConfigInfo(0, v, buf), 0) << internalText();
        config_node_t n;
        Valise back(v.data(), v.size(), Valise::Source::received);
        back.unpackNodeInfo(n);
        EXPECT_EQ(n.dev_count, 1);
        Valise none;
        EXPECT_EQ(boot.packConfigInfo(-1, none, buf), tarvNODE_NOT_FOUND);
        boot.close();
        EXPECT_EQ(bpthread_t::me()->GetCd()->catObj, nullptr);
        // The answers are still served after close.
        Valise again;
        EXPECT_EQ(boot.packConfigInfo(0, again, buf), 0);
      },
      false, &comm);
}

}  // namespace
