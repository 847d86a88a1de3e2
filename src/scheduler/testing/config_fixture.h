// Helpers of the configuration library's tests: the standard streams taken
// over for one test (answers fed to the input, what goes to the output and
// the error stream kept), and small configurations built in code.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config_info.h"

// While it lives, std::cin reads `input` and std::cout and std::cerr are
// kept in strings.
class StdStreams {
 public:
  explicit StdStreams(const std::string& input = "") : in_(input) {
    old_in_ = std::cin.rdbuf(in_.rdbuf());
    old_out_ = std::cout.rdbuf(out_.rdbuf());
    old_err_ = std::cerr.rdbuf(err_.rdbuf());
  }
  ~StdStreams() {
    std::cin.rdbuf(old_in_);
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
    std::cin.clear();
    std::cout.clear();
    std::cerr.clear();
  }
  StdStreams(const StdStreams&) = delete;
  StdStreams& operator=(const StdStreams&) = delete;

  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* old_in_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

// One device of a configuration built in code.
struct test_dev {
  int32_t volid;
  std::string path;
  bool catalog = false;
  int32_t size = 50000;
  int32_t type = 0;
};

// One node: host, log directory and its devices.
struct test_node {
  std::string host;
  std::string log_dir;
  std::vector<test_dev> devices;
};

// Fills c (emptied first) as the library builds configurations: node i
// numbered i, device k of node i with node i and offset k.
inline void build_config(config_info_t& c, const std::vector<test_node>& nodes) {
  c.clear();
  const auto n = static_cast<int32_t>(nodes.size());
  c.num_nodes = n;
  c.node_info = new config_node_t[n];
  c.dev_info = new config_dev_t*[n]();
  for (int32_t i = 0; i < n; ++i) {
    config_node_t& r = c.node_info[i];
    r.node_id = i;
    config_copy_text(r.name, sizeof r.name, nodes[i].host.c_str());
    config_copy_text(r.ipaddr, sizeof r.ipaddr, "127.0.0.1");
    r.buf_size = 8192;
    r.log_size = 20000;
    config_copy_text(r.log_dir, sizeof r.log_dir, nodes[i].log_dir.c_str());
    config_copy_text(r.bin_dir, sizeof r.bin_dir, "/opt/bin");
    const auto k = static_cast<int32_t>(nodes[i].devices.size());
    r.dev_count = k;
    c.dev_info[i] = new config_dev_t[k];
    for (int32_t d = 0; d < k; ++d) {
      config_dev_t& v = c.dev_info[i][d];
      const test_dev& t = nodes[i].devices[d];
      v.volid = t.volid;
      config_copy_text(v.name, sizeof v.name, t.path.c_str());
      v.size = t.size;
      v.type = t.type;
      v.node_id = i;
      v.offset = d;
      v.is_catalog = t.catalog;
    }
  }
}
