// Damage of a log directory for the damaged-log soaks (log_damage.h): the
// layout read record by record as start-up reads it, and the placing of
// each kind of damage.
#include "testing/log_damage.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "log/log_base.h"
#include "log/logrec.h"
#include "w_endian.h"

namespace fs = std::filesystem;

namespace {

// A position drawn evenly from the valid records in [from, to); nullopt
// when there are none.
std::optional<lsn_t> pick_in(const log_layout_t& l, const lsn_t& from, const lsn_t& to,
                             std::mt19937& rng) {
  // Each span is the part of one partition's valid bytes that lies in the range. Drawing over
  // their total length gives every byte the same chance, so a long partition is hit more often
  // than a short one.
  std::vector<std::pair<lsn_t, uint32_t>> spans;  // start and length
  uint64_t total = 0;
  for (const auto& [n, end] : l.valid_end) {
    if (n < from.hi() || n > to.hi()) continue;
    const uint32_t lo = n == from.hi() ? from.lo() : 0;
    const uint32_t hi = n == to.hi() ? std::min(to.lo(), end) : end;
    // Also keeps the unsigned hi - lo below from wrapping when the range starts past the
    // partition's valid end.
    if (hi <= lo) continue;
    spans.emplace_back(lsn_t(n, lo), hi - lo);
    total += hi - lo;
  }
  if (total == 0) return std::nullopt;
  // Both bounds of the distribution are inclusive, hence total - 1; a total of 0 would wrap and
  // has returned above.
  uint64_t at = std::uniform_int_distribution<uint64_t>(0, total - 1)(rng);
  // Walks the spans until the draw falls inside one: with lengths 100 and 50, a draw of 120 skips
  // the first and lands 20 bytes into the second.
  for (const auto& [start, len] : spans) {
    if (at < len) return lsn_t(start.hi(), start.lo() + static_cast<uint32_t>(at));
    at -= len;
  }
  return std::nullopt;
}

std::string at_text(const lsn_t& at) {
  return "partition " + std::to_string(at.hi()) + " offset " + std::to_string(at.lo());
}

}  // namespace

std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_file_at(const std::string& path, int64_t at, const std::string& bytes) {
  // Opening with in and out together keeps the existing content and fails if the file is missing;
  // out alone would empty it. A failed open leaves the stream in error, so the later calls do
  // nothing and the result is false.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

lsn_t log_layout_t::end() const {
  const auto it = valid_end.find(newest());
  return lsn_t(newest(), it == valid_end.end() ? 0 : it->second);
}

lsn_t log_layout_t::needed() const {
  if (min != lsn_t::null) return min;
  return partitions.empty() ? lsn_t::null : lsn_t(partitions.begin()->first, 0);
}

log_layout_t read_log_layout(const std::string& logdir) {
  log_layout_t l;
  for (const auto& e : fs::directory_iterator(logdir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("chk.", 0) == 0) {
      std::istringstream in(name.substr(4));
      bool old_style = false;
      lsn_t m, n;
      // Path, master and minimum are set together, so a marker that does not parse counts as no
      // marker.
      if (!log_base::parse_master_chkpt_string(in, m, n, old_style).is_error()) {
        l.marker = e.path().string();
        l.master = m;
        l.min = n;
      }
    } else if (name.rfind("log.", 0) == 0) {
      l.partitions[static_cast<uint32_t>(std::stoul(name.substr(4)))] = e.path().string();
    }
  }
  std::unique_ptr<logrec_t> r(new logrec_t);
  for (const auto& [n, path] : l.partitions) {
    const std::string bytes = read_whole_file(path);
    uint32_t pos = 0;
    // Enough bytes for the smallest record must remain before its length, a big-endian 16-bit
    // number at its start, is read.
    while (pos + logrec_t::min_len <= bytes.size()) {
      const uint32_t len = w_be::load16(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
      // Must precede the copy: it bounds len by both the largest record and the bytes left in the
      // file.
      if (len < logrec_t::min_len || len > logrec_t::max_sz || pos + len > bytes.size()) break;
      std::memcpy(static_cast<void*>(r.get()), bytes.data() + pos, len);
      if (!r->valid_header(lsn_t(n, pos))) break;
      // A skip record ends the walk without advancing pos, so the valid end is where the skip
      // record starts and no damage is drawn inside it. Only the newest partition's skip record
      // sets last_write.
      if (r->is_skip()) {
        if (n == l.newest()) l.last_write = skip_log::durable_below(*r);
        break;
      }
      pos += len;
    }
    l.valid_end[n] = pos;
  }
  if (l.last_write == lsn_t::null) l.last_write = l.end();
  return l;
}

const char* log_damage_name(log_damage_t kind) {
  // Indexed by the enum's value: the order must follow log_damage_t, and kinds has no name.
  static const char* const names[] = {"flip-before", "flip-behind", "zero-block",
                                      "truncate",    "no-marker",   "no-partition"};
  return names[static_cast<int>(kind)];
}

bool damage_log(log_damage_t kind, const std::string& logdir, std::mt19937& rng,
                std::string& what) {
  // Read afresh on each call, so the place is chosen from the log as it now stands, earlier damage
  // included.
  const log_layout_t l = read_log_layout(logdir);
  if (l.partitions.empty()) {
    what = "no partition";
    return false;
  }
  const lsn_t needed = l.needed();
  // Filled in ascending order from the map, so front and back are the lowest and highest needed
  // partitions.
  std::vector<uint32_t> needed_parts;
  for (const auto& [n, p] : l.partitions) {
    if (n >= needed.hi()) needed_parts.push_back(n);
  }
  switch (kind) {
    case log_damage_t::flip_before:
    case log_damage_t::flip_behind: {
      std::optional<lsn_t> at = kind == log_damage_t::flip_before
                                    ? pick_in(l, needed, l.master, rng)
                                    : pick_in(l, l.master, l.last_write, rng);
      // Without needed records before the master, those before it in its
      // partition.
      if (kind == log_damage_t::flip_before && !at) {
        // Reached, for instance, when the minimum equals the master, which makes the first range
        // empty.
        at = pick_in(l, lsn_t(l.master.hi(), 0), l.master, rng);
      }
      if (!at) {
        what = "no records there";
        return false;
      }
      const std::string path = l.partitions.at(at->hi());
      std::string b = read_whole_file(path).substr(at->lo(), 1);
      // The mask has exactly one bit set, so the byte always changes: 0x41 with bit 3 becomes
      // 0x49.
      b[0] = static_cast<char>(b[0] ^ (1 << (rng() % 8)));
      if (!write_file_at(path, at->lo(), b)) return false;
      what = "a bit flipped at " + at_text(*at);
      return true;
    }
    case log_damage_t::zero_block:
      for (int tries = 0; tries < 20; ++tries) {
        const std::optional<lsn_t> at = pick_in(l, needed, l.last_write, rng);
        // The range holds no valid bytes, so another draw could not succeed.
        if (!at) break;
        // Rounds down to the block's start: offset 20000 gives 16384.
        const uint32_t block = at->lo() / 8192 * 8192;
        // In the last write's partition the block must end at or before it. With the last write at
        // 20000, block 8192 qualifies, while block 16384 would reach 24576 and is drawn again.
        if (at->hi() == l.last_write.hi() && block + 8192 > l.last_write.lo()) continue;
        if (!write_file_at(l.partitions.at(at->hi()), block, std::string(8192, '\0'))) break;
        what = "a block zeroed at " + at_text(lsn_t(at->hi(), block));
        return true;
      }
      what = "no whole block of needed records before the last write";
      return false;
    case log_damage_t::truncate: {
      const uint32_t n = needed_parts[rng() % needed_parts.size()];
      const uint32_t cut = static_cast<uint32_t>(rng() % (l.valid_end.at(n) + logrec_t::min_len));
      std::error_code ec;
      // With an error code passed, a failed resize is returned as false instead of thrown.
      fs::resize_file(l.partitions.at(n), cut, ec);
      what = "partition " + std::to_string(n) + " cut to " + std::to_string(cut) + " bytes";
      return !ec;
    }
    case log_damage_t::no_marker:
      if (l.marker.empty()) {
        what = "no marker";
        return false;
      }
      fs::remove(l.marker);
      what = "the marker " + fs::path(l.marker).filename().string() + " removed";
      return true;
    case log_damage_t::no_partition: {
      const uint32_t n = needed_parts[rng() % needed_parts.size()];
      fs::remove(l.partitions.at(n));
      what = "partition " + std::to_string(n) + " removed (of " +
             std::to_string(needed_parts.front()) + " to " + std::to_string(needed_parts.back()) +
             ")";
      return true;
    }
    case log_damage_t::kinds:
      break;
  }
  what = "no such damage";
  return false;
}
