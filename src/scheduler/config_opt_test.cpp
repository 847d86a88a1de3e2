// Tests of the configuration option file: its exact lines, the round trip,
// the file's mode and its replacement, the defaults and missing keys of the
// reader, and the counts and texts it refuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config_fixture.h"
#include "config_info.h"

namespace {
namespace config_opt_tests {

// Gives each test a fresh folder with one option file in it. put() and get() handle the file as
// raw bytes, so a test can check the writer without the reader and feed the reader lines the
// writer would not produce. read() runs opt2mem with both streams captured and leaves its two
// results in master and catalog.
class ConfigOpt : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarv_config_XXXXXX";
    // mkdtemp puts the final name into the array itself, so tmpl has to be a writable array and is
    // copied to dir only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/cluster.opt";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Opening truncates an older file, and the temporary stream closes at the end of the statement,
  // so the text is in the file before the next call reads it.
  void put(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::string get() const {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Reads the file into c; the result, with the streams' texts kept.
  int read(config_info_t& c, std::string* err = nullptr, std::string* out = nullptr) {
    StdStreams s;
    const int rc = c.opt2mem(path.c_str(), master, catalog);
    if (err != nullptr) *err = s.err();
    if (out != nullptr) *out = s.out();
    return rc;
  }

  std::string dir;
  std::string path;
  // Neither start value is one that opt2mem gives in these tests, so an expected -1, 0, 1 or 2
  // shows that the call assigned it.
  int master = 5;
  int catalog = 5;
};

// One node, one catalog device: the whole file as written.
const char* const kOneNode =
    "*.num_nodes: 1\n"
    "\n"
    "node_0.host_name: alpha\n"
    "node_0.ip_addr: 10.0.0.1\n"
    "node_0.buf_size: 8192\n"
    "node_0.dev_count: 1\n"
    "node_0.log_size: 20000\n"
    "node_0.log_dir: /tmp/log\n"
    "node_0.bin_dir: /opt/bin\n"
    "\n"
    "node_0_device_0.vol_id: 1\n"
    "node_0_device_0.dev_name: /tmp/disk0\n"
    "node_0_device_0.size: 50000\n"
    "node_0_device_0.type: 0\n"
    "node_0_device_0.is_catalog: true\n"
    "\n";

TEST_F(ConfigOpt, WritesTheLinesOfEveryRecordInAFileOfMode0644) {
  config_info_t c;
  build_config(c, {{"alpha", "/tmp/log", {{1, "/tmp/disk0", true}}}});
  config_copy_text(c.node_info[0].ipaddr, sizeof c.node_info[0].ipaddr, "10.0.0.1");
  // A mask of 077 would take the group and other bits from a file created with 0644. fchmod
  // ignores the mask, so the mode must still come out as 0644. The mask belongs to the whole
  // process, hence EXPECT on the next call: a failure there must not skip restoring it.
  const mode_t old_mask = umask(077);
  EXPECT_EQ(c.mem2opt(path.c_str()), 0);
  umask(old_mask);
  EXPECT_EQ(get(), kOneNode);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Written again over an older, longer file: replaced whole, and no
  // temporary file is left beside it.
  put(std::string(5000, '#') + "\n");
  EXPECT_EQ(c.mem2opt(path.c_str()), 0);
  EXPECT_EQ(get(), kOneNode);
  // The iterator leaves out the dot entries, so a count of 1 means that only the option file
  // remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(ConfigOpt, RoundTripGivesTheSameRecordsButTheProcessorSet) {
  config_info_t c;
  build_config(c, {{"alpha.example-1.org",
                    "/var/log/tarv_0",
                    {{1, "/dev/sd-a1"}, {2, "/data/disk_2.vol", true}}},
                   {"beta", "/var/log/tarv_1", {}},
                   {"gamma", "/var/log/tarv_1", {{7, "/dev/raw/r7", false, 123, 1}}}});
  // Only a processor set above 0 is written, so the file has one such line and the reader warns
  // once. The value itself is dropped and the field stays 0.
  c.node_info[1].processor_set = 4;
  // The reader declares these options as >#1024 and >#2000; the boundary numbers themselves must
  // still come back unchanged.
  c.node_info[2].buf_size = 1024;
  c.node_info[2].log_size = 2000;
  {
    // The block ends this capture before read() sets up its own.
    StdStreams s;
    ASSERT_EQ(c.mem2opt(path.c_str()), 0);
  }
  config_info_t back;
  std::string err, out;
  ASSERT_EQ(read(back, &err, &out), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "\nWARNING: ignoring processor_set option (wrong platform)\n\n");
  EXPECT_EQ(master, 0);
  // The catalog device is the second one of node 0, so its offset 1 is expected.
  EXPECT_EQ(catalog, 1);
  ASSERT_EQ(back.num_nodes, 3);
  for (int32_t i = 0; i < 3; ++i) {
    const config_node_t& a = c.node_info[i];
    const config_node_t& b = back.node_info[i];
    EXPECT_STREQ(b.name, a.name);
    EXPECT_EQ(b.node_id, i);
    EXPECT_STREQ(b.ipaddr, a.ipaddr);
    EXPECT_EQ(b.buf_size, a.buf_size);
    EXPECT_EQ(b.dev_count, a.dev_count);
    EXPECT_EQ(b.log_size, a.log_size);
    EXPECT_STREQ(b.log_dir, a.log_dir);
    EXPECT_STREQ(b.bin_dir, a.bin_dir);
    EXPECT_EQ(b.processor_set, 0);
    // A node without devices, like beta, still gets an array of length zero, not a null pointer.
    ASSERT_NE(back.dev_info[i], nullptr);
    for (int32_t k = 0; k < a.dev_count; ++k) {
      const config_dev_t& x = c.dev_info[i][k];
      const config_dev_t& y = back.dev_info[i][k];
      EXPECT_EQ(y.volid, x.volid);
      EXPECT_STREQ(y.name, x.name);
      EXPECT_EQ(y.size, x.size);
      EXPECT_EQ(y.type, x.type);
      // Node number and offset are not keys in the file; the reader takes them from its loop
      // counters, which also form the class name.
      EXPECT_EQ(y.node_id, i);
      EXPECT_EQ(y.offset, k);
      EXPECT_EQ(y.is_catalog, x.is_catalog);
    }
  }
}

TEST_F(ConfigOpt, TextsTheReaderWouldChangeGoBetweenQuotes) {
  // An automatic configuration may leave a host without name or address.
  config_info_t c;
  build_config(c, {{"", " /log with blanks ", {{1, "\"quoted\"", true}}}});
  c.node_info[0].ipaddr[0] = '\0';
  // Written as ""half" with the added pair outside; the reader takes off that one pair and the
  // inner quote stays.
  config_copy_text(c.node_info[0].bin_dir, sizeof c.node_info[0].bin_dir, "\"half");
  ASSERT_EQ(c.mem2opt(path.c_str()), 0);
  config_info_t back;
  std::string err;
  ASSERT_EQ(read(back, &err), 0) << err;
  EXPECT_STREQ(back.node_info[0].name, "");
  EXPECT_STREQ(back.node_info[0].ipaddr, "");
  EXPECT_STREQ(back.node_info[0].log_dir, " /log with blanks ");
  EXPECT_STREQ(back.node_info[0].bin_dir, "\"half");
  EXPECT_STREQ(back.dev_info[0][0].name, "\"quoted\"");
}

TEST_F(ConfigOpt, TextWithALineEndIsNotWrittenAndTheOldFileStays) {
  put(kOneNode);
  config_info_t c;
  // Written as it is, this name would end its line early and add a second line marking device 1 as
  // catalog. The text is refused while the output is still in memory, before replace_file is
  // called, so the old file is not touched.
  build_config(c, {{"alpha", "/log", {{1, "/d0\nnode_0_device_1.is_catalog: true", true}}}});
  StdStreams s;
  EXPECT_EQ(c.mem2opt(path.c_str()), 1);
  EXPECT_NE(s.err().find("holds a line end"), std::string::npos);
  EXPECT_EQ(get(), kOneNode);
}

TEST_F(ConfigOpt, FileThatCannotBeCreatedIsReported) {
  config_info_t c;
  build_config(c, {{"alpha", "/log", {{1, "/d0", true}}}});
  StdStreams s;
  EXPECT_EQ(c.mem2opt((dir + "/no/such/folder/c.opt").c_str()), 1);
  EXPECT_NE(s.err().find("Could not create the option file"), std::string::npos);
}

// size is declared with a default too, but as a required option, and its absence must be reported;
// type and is_catalog are optional and fall back to 0 and false.
TEST_F(ConfigOpt, AbsentTypeAndCatalogTakeDefaultsButAbsentSizeIsMissing) {
  put("*.num_nodes: 1\n"
      "node_0.host_name: alpha\nnode_0.ip_addr: 1.2.3.4\nnode_0.buf_size: 8192\nnode_0.dev_count: "
      "3\n"
      "node_0.log_size: 20000\nnode_0.log_dir: /log\nnode_0.bin_dir: /bin\n"
      "node_0_device_0.vol_id: 1\nnode_0_device_0.dev_name: /d0\nnode_0_device_0.size: 10\n"
      "node_0_device_1.vol_id: 2\nnode_0_device_1.dev_name: /d1\nnode_0_device_1.size: 10\n"
      "node_0_device_1.type: 1\nnode_0_device_1.is_catalog: TRUE\n"
      "node_0_device_2.vol_id: 3\nnode_0_device_2.dev_name: /d2\nnode_0_device_2.is_catalog: "
      "true\n");
  config_info_t c;
  std::string err;
  EXPECT_EQ(read(c, &err), 1);
  EXPECT_EQ(err, "Missing size for node 0 device 2\n");
  ASSERT_EQ(c.node_info[0].dev_count, 3);
  EXPECT_EQ(c.dev_info[0][0].type, 0);
  EXPECT_FALSE(c.dev_info[0][0].is_catalog);
  EXPECT_EQ(c.dev_info[0][1].type, 1);
  EXPECT_FALSE(c.dev_info[0][1].is_catalog);  // only the exact text true
  EXPECT_TRUE(c.dev_info[0][2].is_catalog);
  EXPECT_EQ(c.dev_info[0][2].size, 0);
  // The audit still ran.
  EXPECT_EQ(master, 0);
  // Devices 0 and 1 do not count as catalog, so the audit settles on device 2, whose other fields
  // were filled although its size is missing.
  EXPECT_EQ(catalog, 2);
}

// Messages follow the order in which opt2mem takes the fields, node by node. An absent
// processor_set is not reported, and with no device in either node the audit adds the last line.
TEST_F(ConfigOpt, EveryMissingKeyIsReportedAndNodesBeyondTheCountAreNotRead) {
  put("*.num_nodes: 2\n"
      "node_0.host_name: alpha\nnode_0.dev_count: 0\n"
      "node_1.ip_addr: 1.2.3.4\n"
      "node_2.host_name: never\n");
  config_info_t c;
  std::string err;
  EXPECT_EQ(read(c, &err), 1);
  EXPECT_EQ(
      err,
      "Missing ip_addr for node 0\nMissing buf_size for node 0\nMissing log_size for node 0\n"
      "Missing log_dir for node 0\nMissing bin_dir for node 0\n"
      "Missing host_name for node 1\nMissing buf_size for node 1\nMissing dev_count for node 1\n"
      "Missing log_size for node 1\nMissing log_dir for node 1\nMissing bin_dir for node 1\n"
      "Config Error: No catalog device found \n");
  // A failed read keeps the records it has filled; it does not clear them.
  EXPECT_EQ(c.num_nodes, 2);
  EXPECT_STREQ(c.node_info[0].name, "alpha");
}

TEST_F(ConfigOpt, FilesTheReaderRefuses) {
  const struct {
    const char* what;
    std::string file;  // "" : no file at all
    std::string err_has;
  } cases[] = {
      {"no file", "", "Could not open the option file"},
      {"no node count", "node_0.host_name: alpha\n", "Missing num_nodes"},
      {"zero nodes", "*.num_nodes: 0\n", "Config Error: No catalog device found \n"},
      {"negative node count", "*.num_nodes: -1\n", "Bad num_nodes -1"},
      {"more nodes than a transaction reaches", "*.num_nodes: 25\n", "Bad num_nodes 25"},
      {"count beyond 32 bits", "*.num_nodes: 99999999999\n", "out of range"},
      {"malformed line", "*.num_nodes: 1\nnode_0.host_name alpha\n", "syntax error in file: "},
  };
  for (const auto& t : cases) {
    // Without this, the file of the case before would still be there for a case that wants none.
    std::filesystem::remove(path);
    if (!t.file.empty()) put(t.file);
    config_info_t c;
    std::string err;
    EXPECT_EQ(read(c, &err), 1) << t.what;
    EXPECT_NE(err.find(t.err_has), std::string::npos) << t.what << ": " << err;
    // Zero nodes pass the range check and fail only in the audit; the other cases return before
    // num_nodes is set. The malformed line belongs to node 0, yet it already stops the scan for
    // the node count, as that scan reads the whole file.
    EXPECT_EQ(c.num_nodes, 0) << t.what;
    EXPECT_EQ(master, -1) << t.what;
  }
}

TEST_F(ConfigOpt, DeviceCountsAndTextsBeyondTheirFieldsAreRefused) {
  std::string file = kOneNode;
  const std::string long_path(300, 'p');
  file.replace(file.find("/tmp/disk0"), 10, long_path);
  // The second num_nodes line overrides the 1 in kOneNode, so node 1 is read as well.
  put(file +
      "*.num_nodes: 2\n"
      "node_1.host_name: beta\nnode_1.ip_addr: 1.2.3.4\nnode_1.buf_size: 8192\nnode_1.dev_count: "
      "33\n"
      "node_1.log_size: 20000\nnode_1.log_dir: /log\nnode_1.bin_dir: /bin\n");
  config_info_t c;
  std::string err;
  EXPECT_EQ(read(c, &err), 1);
  // The count 33 is set to 0 before devices are allocated, so no missing device keys follow for
  // node 1. Node 0 still has its catalog device, so the audit adds no message.
  EXPECT_EQ(err, "Too long dev_name for node 0 device 0\nBad dev_count 33 for node 1 (0 to 32)\n");
  // A text that does not fit is not cut to size; the field stays empty.
  EXPECT_STREQ(c.dev_info[0][0].name, "");
  EXPECT_EQ(c.node_info[1].dev_count, 0);
  EXPECT_EQ(c.device_count(1), 0);
}

}  // namespace config_opt_tests
}  // namespace
