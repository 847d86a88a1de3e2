// The side-by-side benchmark's shared parts: the data set every engine gets
// (keys, values and orders), the figures each engine reports, and the
// runners of our storage manager and of the peer engines measured in the
// same run (bench_sidebyside.cpp prints them as one table).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sidebyside {

constexpr int kKeyLen = 16;
constexpr int kValueLen = 100;

// The keys and values of one run. Key i is eight bytes of a hash of i and
// eight bytes of i, both big-endian: distinct, and in no order when sorted.
// Value i starts with i (big-endian) and is filled with i's low byte.
struct data_set {
  explicit data_set(int64_t n, int commits_one, int clients, int commits_each);

  int64_t n;                          // keys loaded
  int commits_one;                    // durable commits of the single client
  int clients;                        // clients of the many-client run
  int commits_each;                   // durable commits of each of them
  std::vector<int64_t> lookup_order;  // a permutation of 0..n-1

  static void key(int64_t i, char* out);
  static void value(int64_t i, char* out);
  // The key number a value starts with.
  static int64_t value_id(const char* v);
  // The sum a full scan finds over every value's last byte.
  int64_t scan_checksum() const;
  // Keys of the commit runs lie past the loaded ones: the single client's
  // first, then each client's range.
  int64_t one_key(int j) const { return n + j; }
  int64_t many_key(int client, int j) const {
    return n + commits_one + int64_t{client} * commits_each + j;
  }
};

// What one full scan saw. Each engine copies every entry's key and value
// into the buffers, as a caller of its scan would, then counts it.
class scan_tally {
 public:
  char* key() { return _k; }
  char* value() { return _v; }
  void count(size_t klen, size_t vlen) {
    _sum += static_cast<unsigned char>(_v[kValueLen - 1]);
    _bytes += static_cast<int64_t>(klen + vlen);
    ++_count;
  }
  // Raises best to this pass's rate when the scan saw every entry of d;
  // else says what it saw in error.
  bool check(const data_set& d, double seconds, double& best, std::string& error) const {
    if (_count != d.n || _sum != d.scan_checksum()) {
      error = "scan found " + std::to_string(_count) + " entries or a wrong sum";
      return false;
    }
    best = std::max(best, _bytes / seconds / 1e6);
    return true;
  }

 private:
  char _k[kKeyLen];
  char _v[kValueLen];
  int64_t _count = 0, _sum = 0, _bytes = 0;
};

// Whether a lookup of key i found its value (len bytes at v); else error
// says so.
inline bool lookup_found(int64_t i, const char* v, size_t len, std::string& error) {
  if (len == kValueLen && data_set::value_id(v) == i) return true;
  error = "lookup of key " + std::to_string(i) + " found no or a wrong value";
  return false;
}

// A figure not measured is negative.
struct figures {
  double lookups_per_s = -1;
  double inserts_per_s = -1;
  double scan_mb_per_s = -1;
  double commits_one_per_s = -1;
  double commits_many_per_s = -1;
  double commits_per_sync = -1;  // many clients; where the engine can count
  std::string error;             // what went wrong; the figures then stop there
};

// Lookups and scans are timed in passes of this many lookups per
// transaction, the same for every engine.
constexpr int kLookupsPerXct = 10000;
// Full scans timed; the best counts.
constexpr int kScanPasses = 3;

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each runner builds its engine's files under dir (made and removed by the
// caller) and fills what it measured.
figures run_tarvenal(const data_set& d, const std::string& dir);
figures run_lmdb(const data_set& d, const std::string& dir);
figures run_sqlite(const data_set& d, const std::string& dir);
// Single-row insert commits/s of a throw-away PostgreSQL cluster driven by
// pgbench with the given clients; negative when PostgreSQL is absent or
// fails (why goes to note).
double run_pgbench(int clients, int commits_each, const std::string& dir, std::string& note);
// One 4 KB write and fdatasync in a loop into a file under dir: in place
// over blocks that exist already (no size change rides on the sync), or
// appending (each sync carries the file's new size too); writes per second.
double raw_fdatasync_rate(const std::string& dir, int count, bool append);

}  // namespace sidebyside
