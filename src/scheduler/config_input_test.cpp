// Tests of the configuration dialogue: its questions and defaults, the
// answers it refuses, the volume identifier counter, the automatic copies
// of node 0, the choice of the QC node and catalog device, and the end of
// the input at any question. Host names resolve without the network: the
// loopback name and numeric addresses resolve, and a name with a label of
// more than 63 characters is refused by the resolver itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>

#include "config_fixture.h"
#include "config_info.h"

namespace {

const std::string kUnresolvable = std::string(64, 'a') + ".example";

// Answer lines, each ended by a line end.
std::string answers(std::initializer_list<std::string> lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

class ConfigInput : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* pwd = std::getenv("PWD")) saved_pwd = pwd;
    unsetenv("PWD");
    saved_volid = config_dev_t::next_volid;
    config_dev_t::next_volid = 1;
  }
  void TearDown() override {
    if (!saved_pwd.empty()) setenv("PWD", saved_pwd.c_str(), 1);
    config_dev_t::next_volid = saved_volid;
  }

  // Runs the whole dialogue on the answers.
  int run(const std::string& in) {
    StdStreams s(in);
    const int rc = c.input(master, catalog);
    out = s.out();
    err = s.err();
    return rc;
  }

  config_info_t c;
  int master = 9;
  int catalog = 9;
  std::string out;
  std::string err;
  std::string saved_pwd;
  int32_t saved_volid = 1;
};

// One node, every answer empty but the host, the log and program
// directories and the device path.
const std::string kOneNode = answers(
    {"", "localhost", "", "", "", "/tmp/log", "/opt/tarv", "", "/tmp/disk0", "", "", "", ""});

TEST_F(ConfigInput, OneNodeWithTheDefaults) {
  ASSERT_EQ(run(kOneNode), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "Enter number of nodes in system (default: 1): "
            "\nenter config info for node 0\n\n"
            "node 0:\thost name (e.g. node1.example.com): "
            "node 0:\tbuffer pool size in KB (default: 8192): "
            "node 0:\tnumber of devices (default: 1): "
            "node 0:\tlog size in KB (default: 20000): "
            "node 0:\tlog directory (e.g. /tmp/log) : "
            "node 0:\tbin directory (e.g. /usr/local/tarvenal/bin) : "
            "\nenter config info for devices on node 0\n"
            "\nenter config info for device 0\n\n"
            "node 0, device 0: global unique device id (default: 1): "
            "node 0, device 0: device path name (e.g. /tmp/disk0): "
            "node 0, device 0: device size in KB (default: 50000): "
            "node 0, device 0: device type (e.g. 0: disk, 1: tape, default: 0): "
            "\nEnter the node for the QC node (0-0, default: 0): "
            "\nEnter local device offset on QC node for catalog device (0-0, default: 0): ");
  ASSERT_EQ(c.num_nodes, 1);
  const config_node_t& n = c.node_info[0];
  EXPECT_STREQ(n.name, "localhost");
  EXPECT_STREQ(n.ipaddr, "127.0.0.1");
  EXPECT_EQ(n.node_id, 0);
  EXPECT_EQ(n.buf_size, 8192);
  EXPECT_EQ(n.dev_count, 1);
  EXPECT_EQ(n.log_size, 20000);
  EXPECT_STREQ(n.log_dir, "/tmp/log");
  EXPECT_STREQ(n.bin_dir, "/opt/tarv");
  const config_dev_t& d = c.dev_info[0][0];
  EXPECT_EQ(d.volid, 1);
  EXPECT_STREQ(d.name, "/tmp/disk0");
  EXPECT_EQ(d.size, 50000);
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(d.node_id, 0);
  EXPECT_EQ(d.offset, 0);
  EXPECT_TRUE(d.is_catalog);
  EXPECT_EQ(master, 0);
  EXPECT_EQ(catalog, 0);
  EXPECT_EQ(config_dev_t::next_volid, 2);
}

TEST_F(ConfigInput, ProgramDirectoryDefaultsToTheCurrentDirectory) {
  setenv("PWD", "/srv/node0", 1);
  ASSERT_EQ(
      run(answers({"", "localhost", "", "", "", "/tmp/log", "", "", "/tmp/disk0", "", "", "", ""})),
      0)
      << err;
  EXPECT_NE(out.find("node 0:\tbin directory (default: /srv/node0) : "), std::string::npos);
  EXPECT_STREQ(c.node_info[0].bin_dir, "/srv/node0");
}

TEST_F(ConfigInput, EndOfInputAtAnyQuestionFailsAndKeepsNothing) {
  // Every prefix of the one-node answers, cut at any byte, lacks at least
  // its last (empty) answer.
  for (size_t cut = 0; cut < kOneNode.size(); ++cut) {
    config_dev_t::next_volid = 1;
    EXPECT_EQ(run(kOneNode.substr(0, cut)), 1) << "answers cut at byte " << cut;
    EXPECT_EQ(c.num_nodes, 0);
    EXPECT_EQ(c.node_info, nullptr);
    EXPECT_EQ(master, -1);
    EXPECT_EQ(catalog, -1);
  }
  // A last answer without its line end is still an answer.
  std::string last_unended = kOneNode.substr(0, kOneNode.size() - 1) + "0";
  EXPECT_EQ(run(last_unended), 0) << err;
}

TEST_F(ConfigInput, RefusedHostNamesAreAskedAgain) {
  ASSERT_EQ(run(answers({"", "", kUnresolvable, "localhost", "", "", "", "/tmp/log", "/opt/tarv",
                         "", "/d0", "", "", "", ""})),
            0)
      << err;
  EXPECT_EQ(err,
            "configuration error: field cannot be empty\nconfiguration error: host name invalid\n");
  EXPECT_STREQ(c.node_info[0].name, "localhost");
}

TEST_F(ConfigInput, EmptyDirectoriesAndPathsWithoutDefaultsAreAskedAgain) {
  ASSERT_EQ(run(answers({"", "localhost", "", "", "", "", "/tmp/log", "", "/opt/tarv", "", "",
                         "/d0", "", "", "", ""})),
            0)
      << err;
  EXPECT_EQ(
      err,
      "configuration error: field cannot be empty\nconfiguration error: field cannot be empty\n"
      "configuration error: field cannot be empty\n");
  EXPECT_STREQ(c.node_info[0].log_dir, "/tmp/log");
  EXPECT_STREQ(c.dev_info[0][0].name, "/d0");
}

TEST_F(ConfigInput, VolumeIdentifiersAndTheCounter) {
  config_dev_t::next_volid = 3;
  // Five devices: the default; the offered default typed (4); 10, above the
  // counter; 2, below it; 0, refused, then the default.
  ASSERT_EQ(run(answers({"",   "localhost", "",    "5", "", "/tmp/log", "/opt/tarv",  //
                         "",   "/d0",       "",    "",                                //
                         "4",  "/d1",       "",    "",                                //
                         "10", "/d2",       "",    "",                                //
                         "2",  "/d3",       "",    "",                                //
                         "0",  "",          "/d4", "",  "",                           //
                         "",   ""})),
            0)
      << err;
  EXPECT_EQ(err, "configuration error: device id starts from 1\n");
  const int32_t expect[] = {3, 4, 10, 2, 11};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(c.dev_info[0][k].volid, expect[k]) << k;
  EXPECT_EQ(config_dev_t::next_volid, 12);
  // The devices after the first default to the one before.
  EXPECT_NE(out.find("node 0, device 1: device path name (default: /d0): "), std::string::npos);
}

TEST_F(ConfigInput, AutomaticConfigurationCopiesNodeZero) {
  ASSERT_EQ(run(answers({"3",   "127.0.0.1", "4096",        "2", "30000", "/log", "/bin",      //
                         "",    "/d0",       "100",         "1", "",      "/d1",  "",     "",  //
                         "yes", "127.0.0.2", kUnresolvable,                                    //
                         "",    "1"})),
            0)
      << err;
  EXPECT_NE(out.find("\ndo you want to auto config nodes from 1 to 2 based on node 0 ? (yes/no): "),
            std::string::npos);
  EXPECT_NE(out.find("\nnode 1: host name: \nnode 2: host name: "), std::string::npos) << out;
  EXPECT_EQ(out.find("node 1:\t"), std::string::npos);
  ASSERT_EQ(c.num_nodes, 3);
  for (int32_t j = 1; j < 3; ++j) {
    const config_node_t& n = c.node_info[j];
    EXPECT_EQ(n.node_id, j);
    EXPECT_EQ(n.buf_size, 4096);
    EXPECT_EQ(n.dev_count, 2);
    EXPECT_EQ(n.log_size, 30000);
    EXPECT_STREQ(n.log_dir, "/log");
    EXPECT_STREQ(n.bin_dir, "/bin");
    for (int32_t k = 0; k < 2; ++k) {
      const config_dev_t& d = c.dev_info[j][k];
      EXPECT_EQ(d.volid, 1 + 2 * j + k);
      EXPECT_STREQ(d.name, c.dev_info[0][k].name);
      EXPECT_EQ(d.size, c.dev_info[0][k].size);
      EXPECT_EQ(d.node_id, j);
      EXPECT_EQ(d.offset, k);
      EXPECT_FALSE(d.is_catalog);
    }
  }
  EXPECT_STREQ(c.node_info[1].name, "127.0.0.2");
  EXPECT_STREQ(c.node_info[1].ipaddr, "127.0.0.2");
  // Taken as given, without a test: the address stays empty.
  EXPECT_STREQ(c.node_info[2].name, kUnresolvable.c_str());
  EXPECT_STREQ(c.node_info[2].ipaddr, "");
  EXPECT_TRUE(c.dev_info[0][1].is_catalog);
  EXPECT_EQ(master, 0);
  EXPECT_EQ(catalog, 1);
}

TEST_F(ConfigInput, WithoutAutomaticConfigurationEachNodeDefaultsToTheOneBefore) {
  ASSERT_EQ(run(answers({"2",         "127.0.0.1", "4096", "1",   "30000", "/log0",
                         "/bin",      "",          "/d0",  "100", "1",  //
                         "no",                                          //
                         "127.0.0.2", "",          "",     "",    "",      "",
                         "",          "/d0",       "",     "",  //
                         "5",         "abc",       "3",    ""})),
            0)
      << err;
  EXPECT_NE(out.find("node 1:\thost name (default: 127.0.0.1): "), std::string::npos);
  EXPECT_NE(out.find("node 1:\tbuffer pool size in KB (default: 4096): "), std::string::npos);
  EXPECT_NE(out.find("node 1:\tlog directory (default: /log0) : "), std::string::npos);
  EXPECT_NE(out.find("node 1:\tbin directory (default: /bin) : "), std::string::npos);
  // The first device of a node has no model.
  EXPECT_NE(out.find("node 1, device 0: device size in KB (default: 50000): "), std::string::npos);
  const config_node_t& n = c.node_info[1];
  EXPECT_EQ(n.buf_size, 4096);
  EXPECT_EQ(n.log_size, 30000);
  EXPECT_STREQ(n.log_dir, "/log0");
  EXPECT_EQ(c.dev_info[1][0].size, 50000);
  EXPECT_EQ(c.dev_info[1][0].type, 0);
  EXPECT_EQ(c.dev_info[1][0].volid, 2);
  // The QC node 5 of two is refused, "abc" is node 0; offset 3 of one
  // device is refused.
  EXPECT_EQ(err, "Wrong node id picked for master\nWrong local device picked for catalog\n");
  EXPECT_EQ(master, 0);
  EXPECT_EQ(catalog, 0);
  EXPECT_TRUE(c.dev_info[0][0].is_catalog);
}

TEST_F(ConfigInput, CountsAndAnswersBeyondTheirBoundsAreAskedAgain) {
  const std::string long_answer(300, 'h');
  ASSERT_EQ(run(answers({"0", "-1", "25", "1", long_answer, "localhost", "", "-1", "33", "", "",
                         "/tmp/log", "/opt/tarv", "", "/d0", "", "", "", ""})),
            0)
      << err;
  EXPECT_EQ(err,
            "configuration error: number of nodes from 1 to 24\n"
            "configuration error: number of nodes from 1 to 24\n"
            "configuration error: number of nodes from 1 to 24\n"
            "configuration error: answer longer than 255 characters\n"
            "configuration error: number of devices from 0 to 32\n"
            "configuration error: number of devices from 0 to 32\n");
  EXPECT_STREQ(c.node_info[0].name, "localhost");
  EXPECT_EQ(c.node_info[0].dev_count, 1);
}

TEST_F(ConfigInput, QcNodeNeedsADevice) {
  // Node 0 has none: it cannot hold the catalog.
  ASSERT_EQ(
      run(answers({"2", "127.0.0.1", "", "0", "",    "/log", "/bin", "no", "127.0.0.2", "", "1",
                   "",  "",          "", "",  "/d0", "",     "",     "",   "1",         ""})),
      0)
      << err;
  EXPECT_EQ(err, "configuration error: the QC node has no device for the catalog\n");
  EXPECT_EQ(master, 1);
  EXPECT_EQ(catalog, 0);

  // No node has one: nothing to ask, and the audit finds no catalog.
  ASSERT_EQ(run(answers({"", "localhost", "", "0", "", "/log", "/bin"})), 1);
  EXPECT_EQ(err, "Config Error: No catalog device found \n");
  EXPECT_EQ(out.find("QC node"), std::string::npos);
  EXPECT_EQ(c.num_nodes, 1);
  EXPECT_EQ(master, -1);
}

TEST(ConfigAddress, ResolvesToDottedDecimal) {
  EXPECT_STREQ(get_ipaddr("localhost"), "127.0.0.1");
  EXPECT_STREQ(get_ipaddr("10.1.2.3"), "10.1.2.3");
  EXPECT_STREQ(get_ipaddr(kUnresolvable.c_str()), "");
  EXPECT_STREQ(get_ipaddr(""), "");
}

}  // namespace
