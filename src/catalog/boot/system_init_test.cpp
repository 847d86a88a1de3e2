// System initialisation and restart on a scratch catalog volume: the system
// catalog made from the cluster description files (the terminal devices and
// the five standard virtual devices with their members and maps, negative
// ids stored but left out, one device per machine in the node table's
// order), bad description files refused before anything is made, the
// thread's catalog put back on every way out, and the restart's id counter.
//
// The device ids and the counter are process-wide: each case starts from
// the program-start values and puts them back (CTest runs every case in a
// process of its own as well).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/cat_users.h"
#include "access/password.h"
#include "adt_error.h"
#include "caches/catalog_array.h"
#include "catalog_fixture.h"
#include "config_info.h"
#include "core/new_catalog.h"
#include "facade/session_catalog.h"
#include "integer_adt.h"
#include "new_catalog_access.h"
#include "pcomm_access.h"
#include "records/catalog_info_types.h"
#include "records/catalog_records.h"
#include "records/catalog_tables.h"
#include "records/int4_array.h"
#include "standard_devices.h"
#include "storage/table_catalog_session.h"
#include "string_adt.h"

namespace {
namespace system_init_tests {

using catalog_testing::internalText;

// Volume v's bit in a node's transfer word.
constexpr int bit(int v) { return 1 << (24 - 8 * (v / 8) + v % 8); }

struct Node {
  const char* name;
  int id;
  int devCount;
};
struct Disk {
  int vol, node, offset;
  bool isCatalog;
};

// Written through a stream: GCC 12 at -O3 reads a chain of string
// concatenations here as an overlapping copy (-Wrestrict).
std::string nodeRows(const std::vector<Node>& nodes) {
  std::ostringstream s;
  for (const Node& n : nodes)
    s << '"' << n.name << "\"\n"
      << n.id << "\n\"127.0.0.1\"\n1024\n"
      << n.devCount << "\n2048\n\"/log\"\n\"/bin\"\n\n";
  return s.str();
}
std::string diskRows(const std::vector<Disk>& disks) {
  std::ostringstream s;
  for (const Disk& d : disks)
    s << d.vol << "\n\"disk" << d.vol << "\"\n8192\n0\n"
      << d.node << '\n'
      << d.offset << '\n'
      << (d.isCatalog ? "true" : "false") << "\n\n";
  return s.str();
}

struct VDev {
  std::string name;
  int id;
  int subCount;
  std::string strategy;
  std::vector<int> parts;
  std::vector<int> location;
  bool operator==(const VDev&) const = default;
};
std::ostream& operator<<(std::ostream& o, const VDev& v) {
  o << v.name << " " << v.id << " " << v.subCount << " " << v.strategy << " [";
  for (int p : v.parts) o << p << " ";
  o << "] [" << std::hex;
  for (int l : v.location) o << l << " ";
  return o << std::dec << "]";
}

std::vector<int> values(Int4OneDArray* a) {
  std::vector<int> out(a == nullptr ? 0 : a->dim());
  for (unsigned i = 0; i < out.size(); ++i) EXPECT_EQ(a->getVal(i, out[i]), 0);
  return out;
}

// A facade standing for the catalog the thread had before the boot.
class Before : public SessionCatalog {};

class SystemBoot : public catalog_testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    nodes = env.path(".nodes");
    devices = env.path(".devices");
    password = env.path("system.password");
    std::ofstream(password) << "Secret\n";
    ::chmod(password.c_str(), 0600);
    tmp = env.path("tmp");
    ::mkdir(tmp.c_str(), 0700);
    BaseCatalogInfo::setTempDir(tmp.c_str());
    setPasswordCost(1);
    PCommTestAccess::setNodeCount(1);
  }
  void TearDown() override {
    saved.restore();
    PCommTestAccess::setNodeCount(0);
    setPasswordCost(0);
    BaseCatalogInfo::setTempDir(nullptr);
    CatalogTest::TearDown();
  }

  void write(const std::vector<Node>& n, const std::vector<Disk>& d) {
    std::ofstream(nodes) << nodeRows(n);
    std::ofstream(devices) << diskRows(d);
  }

  // Runs the step with a facade of the thread's own installed; checks that
  // it is the thread's catalog again afterwards, whatever the step did.
  int onThread(const std::function<int()>& step) {
    Before before;
    bpthread_t::me()->GetCd()->catObj = &before;
    const int rc = step();
    EXPECT_EQ(bpthread_t::me()->GetCd()->catObj, &before);
    bpthread_t::me()->GetCd()->catObj = nullptr;
    return rc;
  }
  int init() {
    return onThread([&] { return SessionCatalog::initRootInfo(nodes, devices, password); });
  }

  // Rows of the system catalog, read with a catalog object of the test's.
  template <class R>
  std::vector<R*> rows(NewCatalog& c, CatalogArray<R>& a) {
    Int4Adt any(0);
    EXPECT_EQ(NewCatalogTestAccess::Select(c, a, 0, AdtInfo::_noop, any), 0) << internalText();
    std::vector<R*> out;
    for (int i = 0; i < a.GetNumberElements(); ++i) out.push_back(&a[i]);
    return out;
  }
  std::vector<VDev> vdevices() {
    NewCatalog c(session.get());
    NewCatalogTestAccess::open(c, GlobalCatName);
    CatalogArray<CvdevicesInfo> a;
    std::vector<VDev> out;
    for (CvdevicesInfo* r : rows(c, a))
      out.push_back({r->get_name(), r->get_vdId(), r->get_subCount(), r->get_strategy(),
                     values(r->get_parts()), values(r->get_location())});
    return out;
  }
  template <class R>
  int count() {
    NewCatalog c(session.get());
    NewCatalogTestAccess::open(c, GlobalCatName);
    CatalogArray<R> a;
    return static_cast<int>(rows(c, a).size());
  }
  bool entered(const std::string& name) {
    stid_t f;
    const int rc = ops.fnameToFid(name.c_str(), f);
    catalog_testing::resetErrors();
    return rc == 0;
  }
  int tmpEntries() {
    DIR* d = ::opendir(tmp.c_str());
    int n = 0;
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
    return n;
  }

  catalog_testing::SavedDeviceIds saved;
  std::string nodes, devices, password, tmp;
};

TEST(CatalogInfoTypes, HoldsEveryCatalogRelationOnceInTheCreationOrder) {
  catalog_testing::useCatalogTypes();
  CatalogInfoTypes types;
  ASSERT_EQ(CatalogInfoTypes::GetNumberOfTypes(), 41);
  ASSERT_EQ(catalogRelations().size(), 41u);
  std::set<std::string> seen;
  for (BaseCatalogInfo* t : types.Types) {
    ASSERT_NE(t, nullptr);
    EXPECT_NE(findCatalogRelation(t->relname()), nullptr) << t->relname();
    EXPECT_TRUE(seen.insert(t->relname()).second) << t->relname();
  }
  // The files are made in this order: devices before nodes.
  EXPECT_STREQ(types.Types[0]->relname(), "SYS_STORES");
  EXPECT_STREQ(types.Types[2]->relname(), "SYS_DEVICES");
  EXPECT_STREQ(types.Types[13]->relname(), "SYS_NODES");
  EXPECT_STREQ(types.Types[33]->relname(), "SYS_VDEVICES");
  EXPECT_STREQ(types.Types[40]->relname(), "SYS_ERRORS");
  EXPECT_EQ(types.Types[16], &types.authenticateRec);
}

TEST_F(SystemBoot, OneNodeWithOneCatalogVolume) {
  write({{"alpha", 0, 1}}, {{7, 0, 0, true}});
  inXct([&] {
    ASSERT_EQ(init(), 0) << internalText();
    const std::vector<int> only = {7}, here = {bit(0)};
    const std::vector<VDev> want = {{"PDISK7", 7, 1, "TERMINAL", only, here},
                                    {"SYS_CATALOG_DEV", 10000, 1, "HORIZONTAL", only, here},
                                    {"SYS_DATA_DEV", 10001, 1, "HORIZONTAL", only, here},
                                    {"SYS_ALL_DEV", 10002, 1, "HORIZONTAL", only, here},
                                    {"SYS_1_PER_NODE_DEV", 10003, 1, "HORIZONTAL", only, here},
                                    {"SYS_1_PER_PHY_NODE_DEV", 10004, 1, "HORIZONTAL", only, here}};
    EXPECT_EQ(vdevices(), want);
    EXPECT_EQ(NewCatalog::CAT_VDID, 10000);
    EXPECT_EQ(NewCatalog::DAT_VDID, 10001);
    EXPECT_EQ(NewCatalog::ALL_VDID, 10002);
    EXPECT_EQ(NewCatalog::ALL_NODE_VDID, 10003);
    EXPECT_EQ(NewCatalog::ALL_PHY_NODE_VDID, 10004);
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10005);

    // Every relation file and every catalog index; the files' rows.
    for (const CatalogRelation& r : catalogRelations())
      EXPECT_TRUE(entered(std::string("GLOBAL.") + r.name)) << r.name;
    session->setName(GlobalCatName);
    for (const auto& x : session->indexes()) EXPECT_TRUE(entered("GLOBAL." + x.name)) << x.name;
    EXPECT_EQ(session->indexes().size(), 21u);
    EXPECT_EQ(count<CnodesInfo>(), 1);
    EXPECT_EQ(count<CdevicesInfo>(), 1);
    EXPECT_EQ(count<CrelationsInfo>(), 41);
    EXPECT_EQ(count<CusersInfo>(), 1);
    EXPECT_EQ(count<CauthenticateInfo>(), 1);

    // The administrator logs in with the file's password only; it reached
    // no temporary file.
    bool ok = false;
    ASSERT_EQ(CatUsers::Authenticate(ops, "_SYSTEM", "Secret", ok), 0) << internalText();
    EXPECT_TRUE(ok);
    ASSERT_EQ(CatUsers::Authenticate(ops, "_SYSTEM", "", ok), 0) << internalText();
    EXPECT_FALSE(ok);
    EXPECT_EQ(tmpEntries(), 0);
  });
}

TEST_F(SystemBoot, CatalogAndDataDevicesSplitIntoTheirSets) {
  // Node 0: the catalog device then two data devices; node 1: one device.
  PCommTestAccess::setNodeCount(2);
  write({{"alpha", 0, 3}, {"beta", 1, 1}},
        {{1, 0, 0, true}, {2, 0, 1, false}, {3, 0, 2, false}, {4, 1, 0, false}});
  inXct([&] {
    ASSERT_EQ(init(), 0) << internalText();
    const std::vector<VDev> got = vdevices();
    ASSERT_EQ(got.size(), 9u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].name, "PDISK" + std::to_string(i + 1));
      EXPECT_EQ(got[i].strategy, "TERMINAL");
    }
    const int node0 = bit(0) | bit(1) | bit(2);
    EXPECT_EQ(got[4], (VDev{"SYS_CATALOG_DEV", 10000, 1, "HORIZONTAL", {1}, {bit(0), 0}}));
    EXPECT_EQ(got[5],
              (VDev{"SYS_DATA_DEV", 10001, 3, "HORIZONTAL", {2, 3, 4}, {bit(1) | bit(2), bit(0)}}));
    EXPECT_EQ(got[6], (VDev{"SYS_ALL_DEV", 10002, 4, "HORIZONTAL", {1, 2, 3, 4}, {node0, bit(0)}}));
    // The last device of each node.
    EXPECT_EQ(got[7],
              (VDev{"SYS_1_PER_NODE_DEV", 10003, 2, "HORIZONTAL", {3, 4}, {bit(2), bit(0)}}));
    EXPECT_EQ(got[8].parts.size(), 2u);
  });
}

TEST_F(SystemBoot, OneDevicePerMachineInTheNodeTablesOrder) {
  // The table has as many buckets as the smallest power of two not below
  // the node count; with four, "hostC" falls in bucket 0, "hostD" and
  // "hostE" both in bucket 1 (also with two buckets). A name enters at the
  // front of its bucket, and a lookup that finds it further down moves it
  // to the front. Node i has device 10 + i, one each.
  ASSERT_EQ(hash("hostC") % 4, 0);
  ASSERT_EQ(hash("hostD") % 4, 1);
  ASSERT_EQ(hash("hostE") % 4, 1);
  struct Case {
    const char* what;
    std::vector<const char*> names;  // of nodes 0, 1, ...
    std::vector<int> perMachine;
  } cases[] = {
      // Bucket 0 first: hostC; then hostE, pushed before hostD but moved to
      // the front when node 2 looked it up; node 2's machine is node 0's.
      {"buckets, fronts and a lookup", {"hostE", "hostD", "hostE", "hostC"}, {13, 10, 11}},
      // One bucket: the later name stands in front of the earlier.
      {"one bucket", {"hostD", "hostE"}, {11, 10}},
      // Two nodes on one host: the first node's device.
      {"one host", {"hostD", "hostD"}, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = static_cast<int>(c.names.size());
    PCommTestAccess::setNodeCount(n);
    std::vector<Node> nodeList;
    std::vector<Disk> disks;
    for (int i = 0; i < n; ++i) {
      nodeList.push_back({c.names[i], i, 1});
      disks.push_back({10 + i, i, 0, i == 0});
    }
    write(nodeList, disks);
    inXct([&] {
      ASSERT_EQ(init(), 0) << internalText();
      const std::vector<VDev> got = vdevices();
      ASSERT_EQ(got.size(), static_cast<size_t>(n + 5));
      std::vector<int> perNode;
      for (const Disk& d : disks) perNode.push_back(d.vol);
      EXPECT_EQ(got[n + 3].name, "SYS_1_PER_NODE_DEV");
      EXPECT_EQ(got[n + 3].parts, perNode);
      EXPECT_EQ(got[n + 4].name, "SYS_1_PER_PHY_NODE_DEV");
      EXPECT_EQ(got[n + 4].parts, c.perMachine);
      EXPECT_EQ(got[n + 4].subCount, static_cast<int>(c.perMachine.size()));
    });
    saved.restore();
  }
}

TEST_F(SystemBoot, OffsetsGiveTheLocationBits) {
  PCommTestAccess::setNodeCount(2);
  write({{"alpha", 0, 1}, {"beta", 1, 4}}, {{1, 0, 0, true}, {7, 1, 3, false}});
  inXct([&] {
    ASSERT_EQ(init(), 0) << internalText();
    const std::vector<VDev> got = vdevices();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], (VDev{"PDISK1", 1, 1, "TERMINAL", {1}, {bit(0), 0}}));
    EXPECT_EQ(got[1], (VDev{"PDISK7", 7, 1, "TERMINAL", {7}, {0, 0x08000000}}));
    EXPECT_EQ(got[4].name, "SYS_ALL_DEV");
    EXPECT_EQ(got[4].location, (std::vector<int>{bit(0), bit(3)}));
  });
}

TEST_F(SystemBoot, NegativeIdsAreStoredButInNoSet) {
  write({{"ghost", -1, 0}, {"alpha", 0, 2}}, {{-5, 0, 1, false}, {3, 0, 0, true}});
  inXct([&] {
    ASSERT_EQ(init(), 0) << internalText();
    EXPECT_EQ(count<CnodesInfo>(), 2);
    EXPECT_EQ(count<CdevicesInfo>(), 2);
    const std::vector<VDev> got = vdevices();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].name, "PDISK3");
    for (const VDev& v : got) EXPECT_EQ(v.parts, std::vector<int>{3}) << v;
  });
}

TEST_F(SystemBoot, BadDescriptionFilesAreRefusedBeforeAnythingIsMade) {
  const std::string good = diskRows({{1, 0, 0, true}, {2, 1, 0, false}});
  const std::string twoNodes = nodeRows({{"alpha", 0, 1}, {"beta", 1, 1}});
  struct Case {
    const char* what;
    std::string nodes, devices;  // "-": no file
    int code;
    std::string message;
  };
  std::string cut = good;
  cut.resize(cut.size() - 2);  // the last value's line end and the row's empty line
  const Case cases[] = {
      // The device file is read first: the empty node file is not reached.
      {"no device file", "", "-", tarvCANT_OPEN_INPUT_FILE,
       "WARNING:  File " + devices + " is either missing or empty."},
      {"empty node file", "", good, tarvCANT_OPEN_INPUT_FILE,
       "WARNING:  File " + nodes + " is either missing or empty."},
      {"last value without its line end", twoNodes, cut, tarvINPUT_FILE_CORRUPT,
       devices + ": row 2"},
      // The column type's own error, the file and the row named.
      {"a value of the wrong type", twoNodes, "x" + good, adtBAD_INTEGER,
       devices + ": row 1: the row does not read"},
      {"node ids with a gap", nodeRows({{"alpha", 0, 1}, {"beta", 2, 1}}), good,
       tarvINPUT_FILE_CORRUPT, nodes + ": row 2: node id 2 is not in 0..1"},
      {"two catalog devices", twoNodes, diskRows({{1, 0, 0, true}, {2, 1, 0, true}}),
       tarvINPUT_FILE_CORRUPT, devices + ": row 2: 2 catalog devices"},
      {"no catalog device", twoNodes, diskRows({{1, 0, 0, false}, {2, 1, 0, false}}),
       tarvINPUT_FILE_CORRUPT, "0 catalog devices"},
      {"a device beyond the data servers",
       nodeRows({{"alpha", 0, 1}, {"beta", 1, 1}, {"gamma", 2, 1}}),
       diskRows({{1, 0, 0, true}, {2, 1, 0, false}, {3, 2, 0, false}}), tarvINPUT_FILE_CORRUPT,
       devices + ": row 3: node 2 is not below num_locals 2"},
      {"an offset past the node's devices", twoNodes, diskRows({{1, 0, 0, true}, {2, 1, 1, false}}),
       tarvINPUT_FILE_CORRUPT,
       devices + ": row 2: offset 1 is not in 0..31 and below the node's 1 devices"},
      {"a physical id in the virtual range", twoNodes,
       diskRows({{1, 0, 0, true}, {10000, 1, 0, false}}), tarvINPUT_FILE_CORRUPT,
       "volume id 10000 is not in 1..9999"},
      {"a volume twice", twoNodes, diskRows({{1, 0, 0, true}, {1, 1, 0, false}}),
       tarvINPUT_FILE_CORRUPT, devices + ": row 2: volume id 1 is used twice"},
      {"a node without a device", nodeRows({{"alpha", 0, 1}, {"beta", 1, 1}}),
       diskRows({{1, 0, 0, true}}), tarvINPUT_FILE_CORRUPT,
       nodes + ": row 2: node 1 has no device"},
  };
  PCommTestAccess::setNodeCount(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(nodes.c_str());
    std::remove(devices.c_str());
    if (c.nodes != "-") std::ofstream(nodes) << c.nodes;
    if (c.devices != "-") std::ofstream(devices) << c.devices;
    inXct([&] {
      EXPECT_EQ(init(), c.code);
      EXPECT_NE(internalText().find(c.message), std::string::npos) << internalText();
      catalog_testing::resetErrors();
      EXPECT_FALSE(entered("GLOBAL.SYS_STORES"));
      EXPECT_FALSE(entered("GLOBAL.SYS_DEVICES"));
      EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
    });
  }
}

TEST_F(SystemBoot, AFailureAfterTheCatalogWasInstalledPutsTheThreadsCatalogBack) {
  write({{"alpha", 0, 1}}, {{7, 0, 0, true}});
  password = env.path("no-such-password-file");
  inXct([&] {
    // onThread checks the thread's catalog after the failing call.
    EXPECT_EQ(init(), tarvCANT_OPEN_INPUT_FILE);
    EXPECT_NE(internalText().find("no-such-password-file"), std::string::npos) << internalText();
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
  });
}

class SystemRestart : public SystemBoot {
 protected:
  // A committed system catalog of one node and one device, then a new
  // program run: the counter back at its start value.
  void installed() {
    write({{"alpha", 0, 1}}, {{7, 0, 0, true}});
    inXct([&] { ASSERT_EQ(init(), 0) << internalText(); }, true);
    saved.restore();
  }
  int restart() {
    return onThread([] { return SessionCatalog::restart(); });
  }
  int addVDevice(const char* name) {
    NewCatalog c(session.get());
    NewCatalogTestAccess::open(c, GlobalCatName);
    int id = 0;
    const int member = 7;
    EXPECT_EQ(c.AddVDevice(name, id, 1, &member, "HORIZONTAL"), 0) << internalText();
    c.FlushCache(true);
    return id;
  }
};

TEST_F(SystemRestart, AfterInitialisationTheNextDeviceGetsTheIdAfterTheStandardOnes) {
  installed();
  ASSERT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
  inXct([&] {
    ASSERT_EQ(restart(), 0) << internalText();
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10005);
    EXPECT_EQ(addVDevice("MINE"), 10005);
  });
}

TEST_F(SystemRestart, StoredIdsAboveTheStandardOnesMoveTheCounterPastThem) {
  installed();
  inXct(
      [&] {
        ASSERT_EQ(restart(), 0) << internalText();
        EXPECT_EQ(addVDevice("FIRST"), 10005);
        EXPECT_EQ(addVDevice("SECOND"), 10006);
      },
      true);
  saved.restore();
  inXct([&] {
    ASSERT_EQ(restart(), 0) << internalText();
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10007);
    // Nothing was written.
    EXPECT_EQ(vdevices().size(), 8u);
  });
}

TEST_F(SystemRestart, AnEmptyDeviceTableIsRefusedAndTheCounterStays) {
  // The relations of a system catalog without its devices.
  inXct(
      [&] {
        TableCatalogSession table(GlobalCatName);
        CatalogOps tableOps(&table);
        CatalogInfoTypes types;
        for (BaseCatalogInfo* t : types.Types)
          ASSERT_EQ(t->InitLoad(tableOps), 0) << internalText();
      },
      true);
  inXct([&] {
    EXPECT_EQ(restart(), tarvVDEV_NOT_FOUND);
    EXPECT_NE(internalText().find("Virtual device not found"), std::string::npos) << internalText();
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
  });
}

TEST_F(SystemRestart, AStoredIdAtTheTopOfTheRangeIsRefusedNotWrapped) {
  installed();
  inXct([&] {
    NewCatalog c(session.get());
    NewCatalogTestAccess::open(c, GlobalCatName);
    CvdevicesInfo v;
    const int member = 7;
    v.set("TOP", INT32_MAX, 1, "HORIZONTAL", newInt4Array(1, &member), newInt4Array(1, &member));
    ASSERT_EQ(NewCatalogTestAccess::ops(c).insert(v, GlobalCatName), 0) << internalText();
    EXPECT_EQ(restart(), tarvINTERNAL_OVERFLOW);
    EXPECT_EQ(NewCatalog::CUR_MAX_VDID, 10000);
  });
}

}  // namespace system_init_tests
}  // namespace
