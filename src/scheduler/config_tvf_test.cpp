// Tests of the cluster description files: their exact bytes, the rows of
// several nodes and devices, the records' own numbers, the load through the
// text value reader (node rows end with a separator before the row
// delimiter), and the files that cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ascii_reader.h"
#include "config_fixture.h"
#include "config_info.h"
#include "text_fixture.h"

namespace {

class ConfigTvf : public TextTest {
 protected:
  int write(const config_info_t& c) { return c.mem2tvf(".nodes", ".devices"); }
  std::string nodes() const { return get(root + "/.nodes"); }
  std::string devices() const { return get(root + "/.devices"); }
};

// The node alpha of the example, with its one catalog device.
void alpha(config_info_t& c) {
  build_config(c, {{"alpha", "/tmp/log", {{1, "/tmp/disk0", true}}}});
  config_copy_text(c.node_info[0].ipaddr, sizeof c.node_info[0].ipaddr, "10.0.0.1");
}

TEST_F(ConfigTvf, ExampleNodeAndDeviceRows) {
  config_info_t c;
  alpha(c);
  c.node_info[0].processor_set = 3;  // never written
  ASSERT_EQ(write(c), 0) << internal();
  EXPECT_EQ(nodes(),
            "\"alpha\"\n0\n\"10.0.0.1\"\n8192\n1\n20000\n\"/tmp/log\"\n\"/opt/bin\"\n\n\n");
  EXPECT_EQ(devices(), "1\n\"/tmp/disk0\"\n50000\n0\n0\n0\n\"true\"\n\n");
  EXPECT_EQ(internal(), "");
}

TEST_F(ConfigTvf, RowsFollowNodeAndOffsetOrderWithTheRecordsOwnNumbers) {
  config_info_t c;
  build_config(
      c,
      {{"alpha", "/l0", {{1, "/d0"}}}, {"beta", "/l1", {}}, {"gamma", "/l2", {{2, "/d1", true}}}});
  // The numbers written are the fields, not the positions.
  c.node_info[1].node_id = 7;
  c.dev_info[2][0].offset = 4;
  ASSERT_EQ(write(c), 0) << internal();
  const std::string row_tail = "\"127.0.0.1\"\n8192\n";
  EXPECT_EQ(nodes(), "\"alpha\"\n0\n" + row_tail + "1\n20000\n\"/l0\"\n\"/opt/bin\"\n\n\n" +     //
                         "\"beta\"\n7\n" + row_tail + "0\n20000\n\"/l1\"\n\"/opt/bin\"\n\n\n" +  //
                         "\"gamma\"\n2\n" + row_tail + "1\n20000\n\"/l2\"\n\"/opt/bin\"\n\n\n");
  EXPECT_EQ(devices(),
            "1\n\"/d0\"\n50000\n0\n0\n0\n\"false\"\n\n2\n\"/d1\"\n50000\n0\n2\n4\n\"true\"\n\n");
}

struct node_row {
  std::string name, ipaddr, log_dir, bin_dir;
  int node_id, buf_size, dev_count, log_size;
};
struct dev_row {
  int volid;
  std::string name;
  int size, type, node_id, offset;
  bool catalog;
};

// Reads one text, one number or one boolean, then (when sep) the attribute
// separator; false at the first failure.
bool text(AsciiReader& r, std::string& out, bool sep = true) {
  char* t = nullptr;
  int len = 0;
  if (r.allocate_and_read_string(t, len) != 0) return false;
  out.assign(t, static_cast<size_t>(len));
  delete[] t;
  return !sep || r.read_attr_separator() == 0;
}
bool number(AsciiReader& r, int& out, bool sep = true) {
  return r.read_integer(out, AsciiStream::none, false) == 0 &&
         (!sep || r.read_attr_separator() == 0);
}

// The rows of a node file, each attribute followed by a separator, as the
// catalog's loader takes them; with trailing_separator false the separator
// after the last attribute is left to the row delimiter's white space.
std::vector<node_row> read_nodes(AsciiReader& r, bool trailing_separator) {
  std::vector<node_row> rows;
  while (r.skip_spaces() == 0 && r.peek_char() >= 0) {
    node_row n;
    if (!text(r, n.name) || !number(r, n.node_id) || !text(r, n.ipaddr) || !number(r, n.buf_size) ||
        !number(r, n.dev_count) || !number(r, n.log_size) || !text(r, n.log_dir) ||
        !text(r, n.bin_dir, trailing_separator) || r.read_close_tuple_delimiter() != 0)
      return {};
    rows.push_back(n);
  }
  return rows;
}

std::vector<dev_row> read_devices(AsciiReader& r) {
  std::vector<dev_row> rows;
  while (r.skip_spaces() == 0 && r.peek_char() >= 0) {
    dev_row d;
    if (!number(r, d.volid) || !text(r, d.name) || !number(r, d.size) || !number(r, d.type) ||
        !number(r, d.node_id) || !number(r, d.offset) || r.read_boolean(d.catalog) != 0 ||
        r.read_close_tuple_delimiter() != 0)
      return {};
    rows.push_back(d);
  }
  return rows;
}

TEST_F(ConfigTvf, FilesLoadThroughTheTextReader) {
  config_info_t c;
  build_config(c, {{"alpha", "/log/with \"quotes\" and \\", {{1, "/d0"}, {2, "/d 1", true}}},
                   {"beta", "/l1", {}},
                   {"gamma", "/l2", {{3, "/d2", false, 7, 1}}}});
  c.node_info[2].buf_size = -5;
  ASSERT_EQ(write(c), 0) << internal();

  for (bool trailing : {true, false}) {
    AsciiReader r;
    ASSERT_EQ(r.open(".nodes"), 0);
    const std::vector<node_row> rows = read_nodes(r, trailing);
    ASSERT_EQ(rows.size(), 3u) << "trailing separator read: " << trailing;
    for (int i = 0; i < 3; ++i) {
      const config_node_t& n = c.node_info[i];
      EXPECT_EQ(rows[i].name, n.name);
      EXPECT_EQ(rows[i].node_id, n.node_id);
      EXPECT_EQ(rows[i].ipaddr, n.ipaddr);
      EXPECT_EQ(rows[i].buf_size, n.buf_size);
      EXPECT_EQ(rows[i].dev_count, n.dev_count);
      EXPECT_EQ(rows[i].log_size, n.log_size);
      EXPECT_EQ(rows[i].log_dir, n.log_dir);
      EXPECT_EQ(rows[i].bin_dir, n.bin_dir);
    }
  }

  AsciiReader r;
  ASSERT_EQ(r.open(".devices"), 0);
  const std::vector<dev_row> rows = read_devices(r);
  ASSERT_EQ(rows.size(), 3u);
  const config_dev_t* expect[] = {&c.dev_info[0][0], &c.dev_info[0][1], &c.dev_info[2][0]};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].volid, expect[i]->volid);
    EXPECT_EQ(rows[i].name, expect[i]->name);
    EXPECT_EQ(rows[i].size, expect[i]->size);
    EXPECT_EQ(rows[i].type, expect[i]->type);
    EXPECT_EQ(rows[i].node_id, expect[i]->node_id);
    EXPECT_EQ(rows[i].offset, expect[i]->offset);
    EXPECT_EQ(rows[i].catalog, expect[i]->is_catalog);
  }
}

TEST_F(ConfigTvf, FileThatCannotBeOpenedIsReturnedWithATrace) {
  config_info_t c;
  alpha(c);
  // Names outside the data root are refused.
  EXPECT_EQ(c.mem2tvf("/tmp/.nodes", ".devices"), adtFILE_OPEN_FAILURE);
  EXPECT_NE(internal().find("called "), std::string::npos) << internal();
  EXPECT_NE(internal().find("config_tvf.cpp"), std::string::npos) << internal();
  EXPECT_EQ(get(root + "/.devices"), "");

  em.Reset();
  // The node file was opened for writing already and is left without rows.
  put(".nodes", "old rows\n");
  EXPECT_EQ(c.mem2tvf(".nodes", "../.devices"), adtFILE_OPEN_FAILURE);
  EXPECT_NE(internal().find("called "), std::string::npos);
  EXPECT_EQ(nodes(), "");
}

}  // namespace
