// Damage of a log directory, for the soaks of damaged logs (the torture
// command, the server's damaged-log soak): what a log directory holds, read
// as start-up reads it, and one damage of a chosen kind placed in the part a
// restart needs. Test code: the storage manager never links it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "base/sm_s.h"

// What damage is placed by: the marker's master and minimum, the
// partitions, where each one's valid records end, and where the newest
// one's last write began (the durable point its closing skip record names;
// the end of the log when it names none).
struct log_layout_t {
  std::string marker;  // path of the marker file, "" for none
  lsn_t master = lsn_t::null, min = lsn_t::null;
  std::map<uint32_t, std::string> partitions;  // number -> path
  std::map<uint32_t, uint32_t> valid_end;      // number -> end of its valid records
  lsn_t last_write = lsn_t::null;
  uint32_t newest() const { return partitions.empty() ? 0 : partitions.rbegin()->first; }
  lsn_t end() const;
  // The lowest LSN a restart needs: the minimum, or the oldest partition's
  // start without a marker.
  lsn_t needed() const;
};

log_layout_t read_log_layout(const std::string& logdir);

// The kinds of damage of a log directory. Damage is placed before the last
// write, whose tear a crash may leave and start-up takes for the log's end.
enum class log_damage_t {
  flip_before,   // a bit of a record a restart needs, before the master
  flip_behind,   // a bit between the master and the last write
  zero_block,    // an 8 KB block of needed records before the last write
  truncate,      // a needed partition cut short
  no_marker,     // the master checkpoint's marker file removed
  no_partition,  // a needed partition removed
  kinds
};
const char* log_damage_name(log_damage_t kind);

// Damages the log in logdir as kind says; false when the log offers no place
// for it. what receives what was done, or why there was no place.
bool damage_log(log_damage_t kind, const std::string& logdir, std::mt19937& rng, std::string& what);

// The whole content of a file, "" when it cannot be read.
std::string read_whole_file(const std::string& path);
// Writes bytes at offset at of an existing file; false when it cannot.
bool write_file_at(const std::string& path, int64_t at, const std::string& bytes);
