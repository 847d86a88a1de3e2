// Fuzz target: a cluster configuration option file read back into its
// records (config_info_t::opt2mem). Any bytes are either read into a
// configuration whose counts and texts its fields can hold, or refused.
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "config_info.h"
#include "fuzz_util.h"

namespace {

// The reader's messages go to the standard streams: kept out of the run.
struct quiet_streams {
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  ~quiet_streams() {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

void check_text(const char (&field)[config_node_t::text_size]) {
  FUZZ_CHECK(strnlen(field, sizeof field) < sizeof field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  // The reader opens files by name.
  static fuzz_file file("/tmp/tarv_fuzz_cfgXXXXXX");
  const std::string& path = file.write(data, size);

  config_info_t c;
  int master = 0;
  int catalog = 0;
  int rc;
  {
    quiet_streams quiet;
    rc = c.opt2mem(path.c_str(), master, catalog);
  }
  FUZZ_CHECK(rc == 0 || rc == 1);
  FUZZ_CHECK(c.num_nodes >= 0 && c.num_nodes <= config_info_t::max_nodes);
  for (int32_t i = 0; i < c.num_nodes; ++i) {
    const config_node_t& n = c.node_info[i];
    FUZZ_CHECK(n.node_id == i);
    FUZZ_CHECK(n.dev_count >= 0 && n.dev_count <= config_node_t::max_devices);
    FUZZ_CHECK(c.dev_info[i] != nullptr);
    check_text(n.name);
    check_text(n.ipaddr);
    check_text(n.log_dir);
    check_text(n.bin_dir);
    for (int32_t k = 0; k < n.dev_count; ++k) {
      FUZZ_CHECK(c.dev_info[i][k].node_id == i && c.dev_info[i][k].offset == k);
      check_text(c.dev_info[i][k].name);
    }
  }
  if (rc == 0) {
    FUZZ_CHECK(master >= 0 && master < c.num_nodes);
    FUZZ_CHECK(catalog >= 0 && catalog < c.node_info[master].dev_count);
    FUZZ_CHECK(c.dev_info[master][catalog].is_catalog);
  }
  return 0;
}
