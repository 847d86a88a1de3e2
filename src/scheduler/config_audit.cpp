// The audit of a cluster configuration, and the text and pair hashes it keys
// its tables with.
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>

#include "config_info.h"
#include "w_hash.h"

bool devname_t::operator==(const devname_t& o) const {
  return std::strcmp(node, o.node) == 0 && std::strcmp(device, o.device) == 0;
}

int hash(const char* s) {
  if (s == nullptr) s = "";
  const size_t n = std::strlen(s);
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  // Groups of four characters, the first most significant, XORed; the last
  // short group padded with zero bytes.
  uint32_t h = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    h ^= uint32_t{u[i]} << 24 | uint32_t{u[i + 1]} << 16 | uint32_t{u[i + 2]} << 8 | u[i + 3];
  uint32_t rest = 0;
  for (int shift = 24; i < n; ++i, shift -= 8) rest |= uint32_t{u[i]} << shift;
  h ^= rest;
  h = h * 39989u + 13849u;
  return static_cast<int>(h % 32767u);
}

int hash(const devname_t& d) { return hash(d.node) + hash(d.device); }

namespace {

struct vol_entry_t {
  int32_t volid;
  w_link_t link;
};

struct devname_entry_t {
  devname_t key;
  w_link_t link;
};

// A table over an array of entries that it empties before it ends: every
// entry is in the table once it has been filled in.
template <class Entry, class Key>
class audit_table {
 public:
  audit_table(size_t n, size_t key_offset)
      : entries_(new Entry[n > 0 ? n : 1]), table_(n, key_offset, offsetof(Entry, link)) {}
  ~audit_table() {
    for (size_t i = 0; i < used_; ++i) table_.remove(&entries_[i]);
  }

  // True when key was there already; the key is inserted in any case.
  bool insert(const Key& key) {
    const bool found = table_.lookup(key) != nullptr;
    Entry& e = entries_[used_++];
    set_key(e, key);
    table_.push(&e);
    return found;
  }

 private:
  static void set_key(vol_entry_t& e, int32_t k) { e.volid = k; }
  static void set_key(devname_entry_t& e, const devname_t& k) { e.key = k; }

  std::unique_ptr<Entry[]> entries_;
  w_hash_t<Entry, Key> table_;
  size_t used_ = 0;
};

}  // namespace

int config_info_t::audit(int& master_node, int& catalog_dev) const {
  master_node = -1;
  catalog_dev = -1;
  bool failed = false;
  const int32_t nodes = node_info != nullptr && num_nodes > 0 ? num_nodes : 0;
  size_t total = 0;
  for (int32_t j = 0; j < nodes; ++j) total += static_cast<size_t>(device_count(j));

  audit_table<vol_entry_t, int32_t> volumes(total, offsetof(vol_entry_t, volid));
  audit_table<devname_entry_t, devname_t> paths(total, offsetof(devname_entry_t, key));
  audit_table<devname_entry_t, devname_t> logs(static_cast<size_t>(nodes),
                                               offsetof(devname_entry_t, key));

  for (int32_t j = 0; j < nodes; ++j) {
    const config_node_t& n = node_info[j];
    if (logs.insert(devname_t{n.name, n.log_dir})) {
      std::cerr << "Duplicate log devices found for " << n.log_dir << " on node " << n.name << "\n";
      failed = true;
    }
    for (int32_t k = 0; k < device_count(j); ++k) {
      const config_dev_t& d = dev_info[j][k];
      if (volumes.insert(d.volid)) {
        std::cerr << "Duplicate volids found on " << d.volid << "\n";
        failed = true;
      }
      if (paths.insert(devname_t{n.name, d.name})) {
        std::cerr << "Duplicate data devices found for " << d.name << " on node " << n.name << "\n";
        failed = true;
      }
      if (!d.is_catalog) continue;
      if (master_node != -1) {
        std::cerr << "Config Error: Catalog can only reside "
                  << "on one node and one device "
                  << "\n";
        failed = true;
      } else {
        master_node = j;
        catalog_dev = k;
      }
    }
  }
  if (master_node == -1) {
    std::cerr << "Config Error: No catalog device found "
              << "\n";
    failed = true;
  }
  return failed ? 1 : 0;
}
