// The cluster description files: read through the node and device rows'
// layout and refused, naming the file, the row and the rule, when they
// describe no usable cluster.
#include "boot/cluster_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "record_fixture.h"
#include "w_testing.h"

namespace {
namespace cluster_description_tests {

using ClusterFiles = RecordTest;

// Two nodes, node 0 with two devices (the catalog at offset 0), node 1 with
// one.
void goodCluster(std::vector<ClusterNode>& nodes, std::vector<ClusterDevice>& devices) {
  nodes = {{"alpha", 0, "10.0.0.1", 1024, 2, 2048, "/log0", "/bin"},
           {"beta", 1, "10.0.0.2", 1024, 1, 2048, "/log1", "/bin"}};
  devices = {{1, "/dev/a", 8192, 0, 0, 0, true},
             {2, "/dev/b", 8192, 0, 0, 1, false},
             {3, "/dev/c", 8192, 0, 1, 0, false}};
}

TEST_F(ClusterFiles, GoodClusterPasses) {
  std::vector<ClusterNode> nodes;
  std::vector<ClusterDevice> devices;
  goodCluster(nodes, devices);
  EXPECT_EQ(checkClusterDescription(nodes, devices, 2, ".nodes", ".devices"), 0) << internal();
  EXPECT_EQ(checkClusterDescription(nodes, devices, -1, ".nodes", ".devices"), 0);
}

TEST_F(ClusterFiles, EachRuleIsRefusedWithFileRowAndRule) {
  using N = std::vector<ClusterNode>;
  using D = std::vector<ClusterDevice>;
  struct Case {
    const char* what;
    std::function<void(N&, D&)> change;
    std::string message;
  } cases[] = {
      {"node id out of range", [](N& n, D&) { n[1].nodeId = 2; },
       ".nodes: row 2: node id 2 is not in 0..1"},
      {"node id twice", [](N& n, D&) { n[1].nodeId = 0; }, ".nodes: row 2: node id 0 is described"},
      // A negative id takes no part: the ids left must still be 0..N-1.
      {"negative node id", [](N& n, D&) { n[0].nodeId = -1; },
       ".nodes: row 2: node id 1 is not in 0..0"},
      {"only negative nodes", [](N& n, D&) { n[0].nodeId = -1, n[1].nodeId = -2; },
       ".nodes: row 0: no node is described"},
      {"device of a negative node",
       [](N& n, D& d) { n.push_back(n[1]), n[2].nodeId = -1, d[2].nodeId = -1; },
       ".devices: row 3: node -1 is not described"},
      {"no nodes", [](N& n, D&) { n.clear(); }, ".nodes: row 0: no node is described"},
      {"device on unknown node", [](N&, D& d) { d[2].nodeId = 5; },
       ".devices: row 3: node 5 is not described"},
      {"device beyond num_locals",
       [](N& n, D& d) {
         n.push_back(n[1]), n[2].nodeId = 2, d.push_back({4, "/d", 1, 0, 2, 0, false});
       },
       ".devices: row 4: node 2 is not below num_locals 2"},
      {"volume 0", [](N&, D& d) { d[1].vol = 0; },
       ".devices: row 2: volume id 0 is not in 1..9999"},
      {"volume 10000", [](N&, D& d) { d[1].vol = 10000; }, "volume id 10000 is not in 1..9999"},
      {"volume twice", [](N&, D& d) { d[2].vol = 1; },
       ".devices: row 3: volume id 1 is used twice"},
      {"offset past the count", [](N&, D& d) { d[2].offset = 1; },
       ".devices: row 3: offset 1 is not in 0..31 and below the node's 1 devices"},
      {"offset 32", [](N& n, D& d) { n[0].devCount = 40, d[1].offset = 32; }, "offset 32 is not"},
      {"offset twice", [](N&, D& d) { d[1].offset = 0; }, "offset 0 is used twice on node 0"},
      {"no catalog", [](N&, D& d) { d[0].isCatalog = false; }, "0 catalog devices"},
      {"two catalogs", [](N&, D& d) { d[2].isCatalog = true; }, "2 catalog devices"},
      {"node without device", [](N&, D& d) { d.pop_back(); },
       ".nodes: row 2: node 1 has no device"},
  };
  for (const Case& c : cases) {
    N nodes;
    D devices;
    goodCluster(nodes, devices);
    c.change(nodes, devices);
    em.HandleError();
    const int numLocals = std::string(c.what) == "device beyond num_locals" ? 2 : 8;
    EXPECT_EQ(checkClusterDescription(nodes, devices, numLocals, ".nodes", ".devices"),
              tarvINPUT_FILE_CORRUPT)
        << c.what;
    EXPECT_NE(internal().find(c.message), std::string::npos) << c.what << ": " << internal();
  }
}

TEST_F(ClusterFiles, RowsWithNegativeIdsAreKeptButBoundByNoRule) {
  std::vector<ClusterNode> nodes;
  std::vector<ClusterDevice> devices;
  goodCluster(nodes, devices);
  // A node without devices and a device on no node, both with ids that
  // break every rule but for their sign.
  nodes.insert(nodes.begin(), {"ghost", -7, "10.0.0.9", 0, 0, 0, "", ""});
  devices.insert(devices.begin() + 1, {-1, "/dev/x", 1, 0, 9, 40, true});
  EXPECT_EQ(checkClusterDescription(nodes, devices, 2, ".nodes", ".devices"), 0) << internal();
  // The rules still name the rows by their place in the file.
  devices[3].vol = 2;
  EXPECT_EQ(checkClusterDescription(nodes, devices, 2, ".nodes", ".devices"),
            tarvINPUT_FILE_CORRUPT);
  EXPECT_NE(internal().find(".devices: row 4: volume id 2 is used twice"), std::string::npos)
      << internal();
}

TEST_F(ClusterFiles, FilesAreReadAsNodeAndDeviceRows) {
  w_testing::temp_dir dir("tarv_cluster");
  const std::string nodes = dir.file(".nodes"), devices = dir.file(".devices");
  std::ofstream(nodes) << "\"alpha\"\n0\n\"127.0.0.1\"\n1024\n1\n2048\n\"/tmp/log\"\n\"/bin\"\n\n";
  std::ofstream(devices) << "1\n\"/dev/a\"\n8192\n0\n0\n0\ntrue\n\n";
  std::vector<ClusterNode> n;
  std::vector<ClusterDevice> d;
  ASSERT_EQ(readClusterDescription(nodes.c_str(), devices.c_str(), 1, n, d), 0) << internal();
  ASSERT_EQ(n.size(), 1u);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(n[0].name, "alpha");
  EXPECT_EQ(n[0].ipaddr, "127.0.0.1");
  EXPECT_EQ(n[0].logDir, "/tmp/log");
  EXPECT_EQ(d[0].name, "/dev/a");
  EXPECT_TRUE(d[0].isCatalog);

  // A row that does not read: the file and the row are named.
  std::ofstream(devices)
      << "1\n\"/dev/a\"\n8192\n0\n0\n0\ntrue\n\nx\n\"/dev/b\"\n1\n0\n0\n1\nfalse\n\n";
  em.HandleError();
  EXPECT_NE(readClusterDescription(nodes.c_str(), devices.c_str(), 1, n, d), 0);
  EXPECT_NE(internal().find(devices + ": row 2"), std::string::npos) << internal();
  // A file that is missing or empty, in the bulk load's words; the device
  // file is read first.
  std::ofstream(devices) << "1\n\"/dev/a\"\n8192\n0\n0\n0\ntrue\n\n";
  const std::string none = dir.file("none"), blank = dir.file("blank");
  std::ofstream(blank) << "\n \n";
  for (const auto& [nf, df, missing] :
       {std::tuple{none, devices, none}, std::tuple{blank, devices, blank},
        std::tuple{none, blank, blank}}) {
    em.HandleError();
    EXPECT_EQ(readClusterDescription(nf.c_str(), df.c_str(), 1, n, d), tarvCANT_OPEN_INPUT_FILE);
    EXPECT_NE(internal().find("WARNING:  File " + missing + " is either missing or empty.\n"),
              std::string::npos)
        << internal();
  }
}

}  // namespace cluster_description_tests
}  // namespace
