// The cluster configuration: one record per node and per disk device, and
// the whole cluster (config_info_t). A data server receives its own node's
// records at registration; the configuration library fills and writes them
// before a cluster's first start: the dialogue (config_input.cpp), the
// option file (config_opt.cpp), the description files the catalog loads
// (config_tvf.cpp) and the audit (config_audit.cpp). No operation of the
// server calls the library. Every text field is a fixed array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

class AsciiWriter;

// Copies text into a field of `n` bytes: at most n - 1 characters and a NUL.
// False (and the field left empty) when the text does not fit; a null text
// gives the empty text.
bool config_copy_text(char* field, size_t n, const char* text);

struct config_node_t {
  static constexpr size_t text_size = 256;  // 255 characters and a NUL

  config_node_t() { reset(); }
  config_node_t(const config_node_t&) = default;
  config_node_t& operator=(const config_node_t&) = default;

  // A node's volume map names at most 32 volumes: a node with more devices
  // could not run an operator on all of them.
  static constexpr int32_t max_devices = 32;

  void reset();
  // `out` becomes a copy of this node numbered `id`.
  void config_sibling(int32_t id, config_node_t& out) const;

  // Appends the node's option lines and an empty line; 1 (nothing written)
  // when a text could not be read back as it stands (it holds a line end).
  int mem2opt(std::ostream& out) const;
  // Fills this record from the "node_<node>" lines of the option file;
  // 0, or 1 when the file cannot be scanned or a key is missing or bad.
  int opt2mem(const char* path, int node);
  // Writes the node's row of the node description file; 0 or the failing
  // step's error number (a "called " trace recorded).
  int mem2tvf(AsciiWriter& w) const;
  // Asks at the terminal for node `node`, with defaults from model (may be
  // null); 0, or 1 at the end of the standard input.
  int input(int node, const config_node_t* model);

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

  // As the node's operations, for the "node_<node>_device_<offset>" lines
  // and the device description file.
  int mem2opt(std::ostream& out) const;
  int opt2mem(const char* path, int node, int offset);
  int mem2tvf(AsciiWriter& w) const;
  int input(int node, int offset, const config_dev_t* model);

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

  // The devices of node i: its dev_count, or 0 when it has no device array.
  int32_t device_count(int32_t i) const {
    if (dev_info == nullptr || dev_info[i] == nullptr) return 0;
    return node_info[i].dev_count > 0 ? node_info[i].dev_count : 0;
  }

  // Asks for a whole cluster at the terminal and audits it: 0 when it
  // passed, 1 otherwise (also at the end of the standard input, which
  // leaves the configuration empty). master_node and catalog_dev receive
  // the catalog device's node and offset, -1 when there is none.
  int input(int& master_node, int& catalog_dev);
  // Writes the option file at path, replacing it whole (a new file of mode
  // 0644 renamed into place); 0, or 1 with a message on the standard error
  // stream when it cannot be written (the old file is then left as it was).
  int mem2opt(const char* path) const;
  // Rebuilds the configuration from the option file and audits it: 0 when
  // read completely and passed, 1 otherwise. Every node and device is read
  // and the audit runs also after a failed read, so every message is given.
  int opt2mem(const char* path, int& master_node, int& catalog_dev);
  // Writes the node and device description files (beneath the data root);
  // 0 or the error number of the first failure.
  int mem2tvf(const char* node_path, const char* device_path) const;
  // Checks for nodes sharing a log directory on one host, devices sharing a
  // volume id or a path on one host, and exactly one catalog device; every
  // violation is written to the standard error stream. 0 when none was
  // found, else 1; master_node and catalog_dev receive the node and offset
  // of the first catalog device, or -1.
  int audit(int& master_node, int& catalog_dev) const;

  int32_t num_nodes = 0;
  config_node_t* node_info = nullptr;
  config_dev_t** dev_info = nullptr;
};

// A (host name, device path or log directory) key of the audit's tables;
// the texts are not owned. Equal when both texts are equal.
struct devname_t {
  const char* node;
  const char* device;
  bool operator==(const devname_t& o) const;
};

// The hash of a text, below 32767; also the hash of the catalog's table of
// nodes by name. "" hashes to 13849, "abc" to 28798.
int hash(const char* s);
// The sum of the text hashes of both parts.
int hash(const devname_t& d);

// The first IPv4 address of host in dotted decimal text, or "" when it does
// not resolve. The text lives in a buffer of the process that the next call
// overwrites.
const char* get_ipaddr(const char* host);
