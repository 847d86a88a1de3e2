// The device addition operator: its message with the new device appended to
// its node's record, the refusals before anything is packed, and runs on a
// data server of this process with two volumes (only the devices beyond
// them brought into use, again on a second addition; a stale record, a
// path out of the data directory and a file that holds data refused).
#include "framework/add_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client_desc.h"
#include "config_info.h"
#include "error_table.h"
#include "interface/sm.h"
#include "local.h"
#include "operator_harness.h"
#include "pcomm.h"
#include "valise.h"

namespace {

namespace fs = std::filesystem;

// A cluster configuration of node 0 with the named devices (volume ids 1,
// 2, ...), served as the coordinator's configuration source while it lives.
class Config {
 public:
  explicit Config(const std::vector<std::string>& names) : table(info) {
    info.num_nodes = 1;
    info.node_info = new config_node_t[1];
    info.dev_info = new config_dev_t*[1]();
    config_copy_text(info.node_info[0].name, config_node_t::text_size, "alpha");
    info.node_info[0].node_id = 0;
    info.node_info[0].dev_count = static_cast<int32_t>(names.size());
    info.dev_info[0] = new config_dev_t[names.size() + 1];
    for (size_t i = 0; i < names.size(); ++i) {
      config_dev_t& d = info.dev_info[0][i];
      d.volid = static_cast<int32_t>(i + 1);
      config_copy_text(d.name, config_dev_t::text_size, names[i].c_str());
      d.size = 8192;
      d.node_id = 0;
      d.offset = static_cast<int32_t>(i);
    }
    saved = MasterPComm;
    MasterPComm = &master;
    master.setConfigSource(&table);
  }
  ~Config() {
    master.setConfigSource(nullptr);
    MasterPComm = saved;
  }

  config_info_t info;
  config_table_t table;
  PComm master;
  PComm* saved = nullptr;
};

AddDevice device(int volId, const char* name, bool format = true, unsigned size = 4096) {
  AddDevice a;
  (void)a.initialize(0, volId, char_array_t(name, ""), size, 0, char_array_t("NEWDEV", ""), format);
  return a;
}

TEST(AddDeviceMessage, TheNewDeviceFollowsTheNodesDevices) {
  Config c({"d0.dev", "d1.dev"});
  AddDevice a = device(7, "new.dev");
  Valise v;
  ASSERT_EQ(a.pack(v), 0);
  Valise r(v.data(), v.size(), Valise::Source::received);
  int32_t code = 0, nodes = 0;
  bool format = false;
  r.unpackAnInt(code);
  r.unpackABool(format);
  EXPECT_EQ(code, 142);
  EXPECT_TRUE(format);
  // The count and records read as one configuration of a single node.
  config_info_t cfg;
  const uint32_t at = r.offset();
  r.unpackAnInt(nodes);
  EXPECT_EQ(nodes, 1);
  Valise rest(v.data() + at, v.size() - at, Valise::Source::received);
  rest.unpackConfigInfo(cfg);
  ASSERT_EQ(rest.error(), 0);
  EXPECT_EQ(rest.remaining(), 0u);
  ASSERT_EQ(cfg.num_nodes, 1);
  ASSERT_EQ(cfg.device_count(0), 3);
  EXPECT_STREQ(cfg.dev_info[0][0].name, "d0.dev");
  EXPECT_STREQ(cfg.dev_info[0][1].name, "d1.dev");
  const config_dev_t& added = cfg.dev_info[0][2];
  EXPECT_STREQ(added.name, "new.dev");
  EXPECT_EQ(added.volid, 7);
  EXPECT_EQ(added.size, 4096);
  EXPECT_EQ(added.offset, 2);
  EXPECT_FALSE(added.is_catalog);
  EXPECT_EQ(a.statsEntry()->opcode, tarv_op_t::ADD_DEVICE);
}

TEST(AddDeviceMessage, RefusedBeforeAnythingIsPacked) {
  struct Case {
    int volId;
    unsigned size;
    bool source;
    int expected;
  };
  const Case cases[] = {
      {0, 4096, true, tarvBAD_PARAMS},
      {10000, 4096, true, tarvBAD_PARAMS},
      {2, 4096, true, tarvBAD_PARAMS},  // volume 2 is d1.dev's
      {5, 0x80000000u, true, tarvBAD_PARAMS},
      {5, 4096, false, tarvDB_NOT_OPEN},
      {9999, 4096, true, 0},
  };
  for (const Case& k : cases) {
    std::unique_ptr<Config> c;
    if (k.source) c = std::make_unique<Config>(std::vector<std::string>{"d0.dev", "d1.dev"});
    AddDevice a = device(k.volId, "new.dev", true, k.size);
    Valise v;
    EXPECT_EQ(a.pack(v), k.expected) << k.volId;
    if (k.expected != 0) {
      EXPECT_EQ(v.size(), 0u) << k.volId;
    }
  }
}

// A data server of node 0 with two volumes, working in a data directory of
// its own.
class AddDeviceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("add_device_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    old = fs::current_path();
    fs::current_path(dir / "data");
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
  }

  operators_testing::run_result_t run(AddDevice& a) {
    bool fixed = false;
    Placement p;
    EXPECT_EQ(a.placementRequirement(fixed, p), 0);
    a.setPlacement(p);
    return harness.run(a, session);
  }

  fs::path dir, old;
  operators_testing::OperatorHarness harness{2, 1};
  ClientDesc session{-1};
};

TEST_F(AddDeviceRun, ARecordWithoutNewDevicesIsAnError) {
  // One device listed, the new one appended: two, as many as the data
  // server's volumes, so the new device would come into use nowhere.
  Config c({"d0.dev"});
  AddDevice a = device(7, "new.dev");
  const auto r = run(a);
  EXPECT_NE(r.wait, 0);
  EXPECT_NE(r.errorText.find("no new device"), std::string::npos) << r.errorText;
  EXPECT_EQ(Local->num_disks, 2);
  EXPECT_FALSE(fs::exists("new.dev"));
}

TEST_F(AddDeviceRun, OnlyTheDevicesBeyondTheVolumesComeIntoUse) {
  // The node's devices 0 and 1 are the data server's volumes; no file of
  // theirs exists, so a second initialisation of either would fail.
  Config c({"d0.dev", "d1.dev"});
  AddDevice first = device(7, "new.dev");
  const auto r1 = run(first);
  ASSERT_EQ(r1.wait, 0) << r1.errorText;
  ASSERT_EQ(Local->num_disks, 3);
  EXPECT_EQ(Local->vols[2], vid_t(7));
  EXPECT_NE(Local->root_index[2], stid_t::null);
  EXPECT_GT(fs::file_size("new.dev"), 0u);
  EXPECT_FALSE(fs::exists("d0.dev"));
  EXPECT_FALSE(fs::exists("d1.dev"));
  // A second addition before a restart.
  const auto formatted = fs::file_size("new.dev");
  // Before the coordinator learns the first device its record is stale:
  // refused, nothing brought into use.
  AddDevice stale = device(8, "stale.dev");
  const auto r2 = run(stale);
  EXPECT_NE(r2.wait, 0);
  EXPECT_NE(r2.errorText.find("no new device"), std::string::npos) << r2.errorText;
  EXPECT_EQ(Local->num_disks, 3);
  EXPECT_FALSE(fs::exists("stale.dev"));
  // As the first addition's final processing teaches the source.
  config_dev_t learnt;
  learnt.volid = 7;
  config_copy_text(learnt.name, config_dev_t::text_size, "new.dev");
  learnt.size = 4096;
  learnt.node_id = 0;
  learnt.offset = 2;
  c.table.addDevice(learnt);
  AddDevice second = device(9, "second.dev");
  const auto r3 = run(second);
  ASSERT_EQ(r3.wait, 0) << r3.errorText;
  EXPECT_EQ(Local->num_disks, 4);
  EXPECT_EQ(Local->vols[2], vid_t(7));
  EXPECT_EQ(Local->vols[3], vid_t(9));
  EXPECT_NE(Local->root_index[3], stid_t::null);
  EXPECT_GT(fs::file_size("second.dev"), 0u);
  EXPECT_EQ(fs::file_size("new.dev"), formatted);
}

TEST_F(AddDeviceRun, DevicePathsStayInTheDataDirectory) {
  fs::create_symlink(dir / "outside.dev", "link.dev");
  { std::ofstream(dir / "full.dev") << "precious"; }
  fs::copy_file(dir / "full.dev", "full.dev");
  struct Case {
    const char* name;
    bool format;
    const char* expect;  // in the error text
  };
  const Case cases[] = {
      {"../outside.dev", true, "not a file beneath the data directory"},
      {"link.dev", true, "not a file beneath the data directory"},
      {"full.dev", true, "already holds data"},                        // never formatted
      {"absent.dev", false, "not a file beneath the data directory"},  // mounting needs it
      {"", true, "empty device name"},
  };
  const std::string abs = (dir / "abs.dev").string();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({abs.c_str(), true, "not a file beneath the data directory"});
  for (const Case& k : all) {
    Config c({"d0.dev", "d1.dev"});
    AddDevice a = device(7, k.name, k.format);
    const auto r = run(a);
    EXPECT_NE(r.wait, 0) << k.name;
    EXPECT_NE(r.errorText.find(k.expect), std::string::npos) << k.name << ": " << r.errorText;
    EXPECT_EQ(Local->num_disks, 2) << k.name;
  }
  EXPECT_FALSE(fs::exists(dir / "outside.dev"));
  EXPECT_FALSE(fs::exists(dir / "abs.dev"));
  std::ifstream in("full.dev");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
}

}  // namespace
