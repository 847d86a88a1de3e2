// Tests of the configuration records: release of both device-array forms,
// sibling copies and the text fields' bound.
#include "config_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ConfigInfo, ClearReleasesNullAndEmptyDeviceArrays) {
  config_info_t empty;
  empty.clear();
  EXPECT_EQ(empty.num_nodes, 0);
  EXPECT_EQ(empty.node_info, nullptr);

  // Node 0: devices; node 1: a null pointer (as unpacked); node 2: an array
  // of length 0 (as the library builds it). The sanitizer build shows that
  // clear frees every array.
  config_info_t c;
  c.num_nodes = 3;
  c.node_info = new config_node_t[3];
  c.dev_info = new config_dev_t*[3]();
  c.dev_info[0] = new config_dev_t[2];
  c.dev_info[2] = new config_dev_t[0];
  c.clear();
  EXPECT_EQ(c.num_nodes, 0);
  EXPECT_EQ(c.node_info, nullptr);
  EXPECT_EQ(c.dev_info, nullptr);
}

TEST(ConfigInfo, SiblingsCopyEverythingButTheirNumber) {
  config_node_t model;
  ASSERT_TRUE(config_copy_text(model.name, sizeof model.name, "alpha"));
  model.node_id = 0;
  model.buf_size = 4096;
  model.dev_count = 2;
  model.processor_set = 3;
  ASSERT_TRUE(config_copy_text(model.log_dir, sizeof model.log_dir, "/var/log"));
  config_node_t five;
  model.config_sibling(5, five);
  EXPECT_EQ(five.node_id, 5);
  EXPECT_STREQ(five.name, "alpha");
  EXPECT_EQ(five.buf_size, 4096);
  EXPECT_EQ(five.processor_set, 3);
  EXPECT_STREQ(five.log_dir, "/var/log");

  config_dev_t dev;
  dev.volid = 1;
  dev.node_id = 2;
  dev.offset = 1;
  ASSERT_TRUE(config_copy_text(dev.name, sizeof dev.name, "/dev/sd1"));
  const int32_t before = config_dev_t::next_volid;
  config_dev_t a, b;
  dev.config_sibling(a);
  dev.config_sibling(b);
  EXPECT_EQ(b.volid - a.volid, 1);
  EXPECT_EQ(a.volid, before);
  EXPECT_EQ(config_dev_t::next_volid, before + 2);
  EXPECT_EQ(a.node_id, 2);
  EXPECT_EQ(a.offset, 1);
  EXPECT_STREQ(b.name, "/dev/sd1");

  a.reset();
  EXPECT_EQ(a.volid, 0);
  EXPECT_STREQ(a.name, "");
  EXPECT_FALSE(a.is_catalog);
}

TEST(ConfigInfo, TextLongerThanAFieldIsRefusedNotCut) {
  config_node_t n;
  ASSERT_TRUE(config_copy_text(n.name, sizeof n.name, std::string(255, 'x').c_str()));
  EXPECT_EQ(std::strlen(n.name), 255u);
  EXPECT_FALSE(config_copy_text(n.name, sizeof n.name, std::string(256, 'y').c_str()));
  EXPECT_STREQ(n.name, "");
  EXPECT_TRUE(config_copy_text(n.name, sizeof n.name, nullptr));
  EXPECT_STREQ(n.name, "");
}

}  // namespace
