// The cluster configuration: one record per node and per disk device, and
// the whole cluster (config_info_t). A data server receives its own node's
// records at registration; the configuration library fills and writes them
// before a cluster's first start. Every text field is a fixed array.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies text into a field of `n` bytes: at most n - 1 characters and a NUL.
// False (and the field left empty) when the text does not fit; a null text
// gives the empty text.
bool config_copy_text(char* field, size_t n, const char* text);

struct config_node_t {
  static constexpr size_t text_size = 256;  // 255 characters and a NUL

  config_node_t() { reset(); }
  config_node_t(const config_node_t&) = default;
  config_node_t& operator=(const config_node_t&) = default;

  void reset();
  // `out` becomes a copy of this node numbered `id`.
  void config_sibling(int32_t id, config_node_t& out) const;

  char name[text_size];
  int32_t node_id;
  char ipaddr[text_size];
  int32_t buf_size;  // kilobytes
  int32_t dev_count;
  int32_t log_size;       // kilobytes
  int32_t processor_set;  // 0: none; never shipped
  char log_dir[text_size];
  char bin_dir[text_size];
};

struct config_dev_t {
  static constexpr size_t text_size = 256;

  config_dev_t() { reset(); }
  config_dev_t(const config_dev_t&) = default;
  config_dev_t& operator=(const config_dev_t&) = default;

  void reset();
  // `out` becomes a copy of this device with the next volume id of the
  // process (next_volid, which advances).
  void config_sibling(config_dev_t& out) const;

  // The next volume identifier to hand out; starts at 1.
  static int32_t next_volid;

  int32_t volid;
  char name[text_size];
  int32_t size;  // kilobytes
  int32_t type;  // 0 disk, 1 tape
  int32_t node_id;
  int32_t offset;  // position among the node's devices
  bool is_catalog;
};

// Owns node_info, dev_info and every device array dev_info points to. A node
// with no devices has a device array of length 0, or (unpacked from a
// Valise) a null pointer; clear releases both forms.
struct config_info_t {
  // A transaction's participant map has room for 24 nodes: a cluster of
  // more data servers could not commit on all of them.
  static constexpr int32_t max_nodes = 24;

  config_info_t() = default;
  ~config_info_t() { clear(); }
  config_info_t(const config_info_t&) = delete;
  config_info_t& operator=(const config_info_t&) = delete;

  void clear();

  int32_t num_nodes = 0;
  config_node_t* node_info = nullptr;
  config_dev_t** dev_info = nullptr;
};
