// Tests of the configuration audit and the name hashes: every rule's
// message, all of them in one run, where the catalog is reported, and the
// hash values the catalog's node table relies on.
#include <gtest/gtest.h>

#include <string>

#include "config_fixture.h"
#include "config_info.h"

namespace {

// The expected numbers are fixed values, so any change to the grouping, padding or constants of
// the hash shows here. "abcdefgh" covers the XOR of two groups: 0x61626364 ^ 0x65666768 =
// 0x0404040c before the multiplication.
TEST(ConfigHash, TextAndPairHashes) {
  const struct {
    const char* text;
    int hash;
  } cases[] = {
      {"", 13849},
      {"abc", 28798},
      {"alpha", 12679},
      {"/tmp/disk0", 16096},
      {"abcd", 30124},
      {"abcdefgh", 27438},
      {"node1.example.com", 8513},
      // Bytes are taken unsigned, in a group of four and in the rest.
      {"\xff", 19484},
      {"a\xff", 4530},
      {"\x01\x02\x03\xffz", 20891},
  };
  for (const auto& c : cases) EXPECT_EQ(hash(c.text), c.hash) << c.text;
  // The pair hash is the plain sum of the two values in the table above: 12679 + 16096 = 28775. It
  // is not reduced again, so the bound of 32767 checked below holds for single texts only.
  EXPECT_EQ(hash(devname_t{"alpha", "/tmp/disk0"}), 28775);
  // The lengths cover a short group alone, one whole group, many groups, and a group followed by
  // three bytes with the high bit set.
  for (const std::string& s :
       {std::string("x"), std::string("xyzw"), std::string(300, 'q'), std::string(7, '\x80')}) {
    EXPECT_GE(hash(s.c_str()), 0);
    EXPECT_LT(hash(s.c_str()), 32767);
  }
}

TEST(ConfigAudit, ValidClusterPassesAndNamesTheCatalog) {
  config_info_t c;
  // Both hosts use /log, /d0 and /d1. That is no violation, because log directories and device
  // paths are keyed together with the host name; only volume ids must differ across the whole
  // cluster.
  build_config(c, {{"alpha", "/log", {{1, "/d0"}, {2, "/d1"}}},
                   {"beta", "/log", {{3, "/d0"}, {4, "/d1", true}}}});  // same paths, other host
  StdStreams s;
  // Starting from 7, a value no result here can equal, shows that audit wrote both outputs.
  int master = 7, catalog = 7;
  EXPECT_EQ(c.audit(master, catalog), 0);
  EXPECT_EQ(master, 1);
  // The catalog is reported by its offset within its node, not by volume id: volume 4 is device 1
  // of node 1.
  EXPECT_EQ(catalog, 1);
  EXPECT_EQ(s.err(), "");
}

// The messages come in the order of the walk: a node's log directory, then for each device its
// volume id, path and catalog flag, and the missing catalog last. In the last case the second
// node's log message therefore follows the first node's device messages.
TEST(ConfigAudit, EachRuleReportsItsViolations) {
  const struct {
    const char* what;
    std::vector<test_node> nodes;
    std::string err;
    int master, catalog;
  } cases[] = {
      {"no catalog",
       {{"alpha", "/log", {{1, "/d0"}}}},
       "Config Error: No catalog device found \n",
       -1,
       -1},
      {"no nodes", {}, "Config Error: No catalog device found \n", -1, -1},
      {"two catalogs: the first found is kept",
       {{"alpha", "/log", {{1, "/d0"}, {2, "/d1", true}}}, {"beta", "/log", {{3, "/d0", true}}}},
       "Config Error: Catalog can only reside on one node and one device \n",
       0,
       1},
      {"shared log directory on one host",
       {{"alpha", "/log", {{1, "/d0", true}}}, {"alpha", "/log", {{2, "/d1"}}}},
       "Duplicate log devices found for /log on node alpha\n",
       0,
       0},
      {"three devices of one volume id",
       {{"alpha", "/log", {{5, "/d0", true}, {5, "/d1"}}}, {"beta", "/log", {{5, "/d0"}}}},
       "Duplicate volids found on 5\nDuplicate volids found on 5\n",
       0,
       0},
      {"one path twice on one host",
       {{"alpha", "/log0", {{1, "/d0", true}}}, {"alpha", "/log1", {{2, "/d0"}}}},
       "Duplicate data devices found for /d0 on node alpha\n",
       0,
       0},
      {"every violation in one run",
       {{"alpha", "/log", {{1, "/d0"}, {1, "/d0"}}}, {"alpha", "/log", {}}},
       "Duplicate volids found on 1\n"
       "Duplicate data devices found for /d0 on node alpha\n"
       "Duplicate log devices found for /log on node alpha\n"
       "Config Error: No catalog device found \n",
       -1,
       -1},
  };
  for (const auto& t : cases) {
    config_info_t c;
    build_config(c, t.nodes);
    StdStreams s;
    int master = 9, catalog = 9;
    EXPECT_EQ(c.audit(master, catalog), 1) << t.what;
    // Comparing the whole text catches an extra, missing or reordered message, which the return
    // value of 1 cannot show.
    EXPECT_EQ(s.err(), t.err) << t.what;
    EXPECT_EQ(master, t.master) << t.what;
    EXPECT_EQ(catalog, t.catalog) << t.what;
  }
}

TEST(ConfigAudit, HostsAreComparedAsTexts) {
  // One machine under two names is two hosts to the audit.
  config_info_t c;
  // Log directory and device path are equal on both nodes, so the audit passes only because the
  // host names differ as strings.
  build_config(c, {{"localhost", "/log", {{1, "/d0", true}}}, {"127.0.0.1", "/log", {{2, "/d0"}}}});
  StdStreams s;
  // Left unset on purpose of no test value: audit sets both to -1 before it looks at anything.
  int master, catalog;
  EXPECT_EQ(c.audit(master, catalog), 0);
  EXPECT_EQ(s.err(), "");
}

TEST(ConfigAudit, NodeWithoutDeviceArrayCountsNoDevices) {
  // As a configuration unpacked from a message holds a node with none.
  config_info_t c;
  build_config(c, {{"alpha", "/log", {{1, "/d0", true}}}, {"beta", "/log", {}}});
  // The configuration owns this array, so it is freed before the pointer is cleared; the later
  // delete[] of a null pointer does nothing.
  delete[] c.dev_info[1];
  c.dev_info[1] = nullptr;
  // The count claims three devices while the array is null. device_count must give 0 here, or
  // audit would index the null pointer.
  c.node_info[1].dev_count = 3;
  StdStreams s;
  int master, catalog;
  EXPECT_EQ(c.audit(master, catalog), 0);
  EXPECT_EQ(c.device_count(1), 0);
}

}  // namespace
