// The cluster configuration records: reset, sibling copies and release.
#include "config_info.h"

#include <climits>
#include <cstring>

int32_t config_dev_t::next_volid = 1;

bool config_copy_text(char* field, size_t n, const char* text) {
  field[0] = '\0';
  if (text == nullptr) return true;
  const size_t len = std::strlen(text);
  // A cut path or host name would name another file or host: refuse it.
  if (len >= n) return false;
  std::memcpy(field, text, len + 1);
  return true;
}

void config_node_t::reset() {
  name[0] = ipaddr[0] = log_dir[0] = bin_dir[0] = '\0';
  node_id = buf_size = dev_count = log_size = processor_set = 0;
}

void config_node_t::config_sibling(int32_t id, config_node_t& out) const {
  out = *this;
  out.node_id = id;
}

void config_dev_t::reset() {
  volid = size = type = node_id = offset = 0;
  name[0] = '\0';
  is_catalog = false;
}

void config_dev_t::config_sibling(config_dev_t& out) const {
  out = *this;
  // The counter stops at the largest identifier rather than wrap; the audit
  // then finds the copies that share it.
  out.volid = next_volid;
  if (next_volid < INT32_MAX) ++next_volid;
}

void config_info_t::clear() {
  if (dev_info != nullptr) {
    for (int32_t i = 0; i < num_nodes; ++i) delete[] dev_info[i];
    delete[] dev_info;
  }
  delete[] node_info;
  num_nodes = 0;
  node_info = nullptr;
  dev_info = nullptr;
}
