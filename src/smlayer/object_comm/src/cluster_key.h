// The cluster key: a random secret made when a cluster is set up and shared by
// its processes through a file only its owner may read. Connections prove it
// to each other in the handshake (HMAC-SHA-256 over the handshake's bytes); the
// key itself never travels and is never printed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w_rc.h"

class ClusterKey {
 public:
  static constexpr size_t size = 32;
  static constexpr size_t mac_size = 32;

  ClusterKey() = default;
  ~ClusterKey();
  ClusterKey(const ClusterKey&) = delete;
  ClusterKey& operator=(const ClusterKey&) = delete;

  // Writes a new random key to `path`, which must not exist: a file of mode
  // 0600 holding the key as 64 hexadecimal digits and a new line, synced
  // with its folder.
  static w_rc_t create_file(const char* path);
  // Reads the key from `path`. Refused (ocommKEY, with one line on the error
  // stream saying why): no such file, not a regular file, owned by another
  // user, readable or writable by group or others, or not exactly one key.
  w_rc_t load(const char* path);
  bool loaded() const { return _loaded; }
  // Takes the key from bytes (tests and the fuzz target).
  void use(const uint8_t key[size]);

  // HMAC-SHA-256 under the key of `a` followed by `b`; requires a key.
  void mac(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, uint8_t out[mac_size]) const;
  // Compares two MACs in time that does not depend on where they differ.
  static bool same_mac(const uint8_t* a, const uint8_t* b);
  // Random bytes from the system's generator; false when it fails.
  static bool random(uint8_t* out, size_t n);

 private:
  uint8_t _key[size] = {};
  bool _loaded = false;
};
