// The multi-key sort: a stored file ordered on several attributes, each in
// its own direction, by runs of keys over pinned input pages, each run's
// pointers quicksorted and its tuples fetched in key order into a run file,
// then tournament merges of at most kFanIn runs at a time into the output.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adt_info.h"
#include "base_adt.h"
#include "buffer/bf.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "multi_key.h"
#include "save_error.h"
#include "sortagg/sort_errors.h"
#include "sortagg/tarv_sort.h"
#include "tuple.h"

namespace {

// The pivot state of the quicksort: the 31-bit linear congruential
// sequence, one per process thread, so that sorts on other threads never
// race on it.
thread_local uint32_t rand_x = 1;

// Runs merged at once: each run's stream holds one page of the pool.
constexpr size_t kFanIn = 50;

// Ranges shorter than this are left to the final insertion pass.
constexpr int kInsertionRange = 10;

inline int compareKeys(MultiKey* a, MultiKey* b, const bool* ascending, int& result) {
  if (int e = a->compare(b, ascending, result)) return SORT_CALLED(e);
  return 0;
}

int compareBytes(const Tuple& a, const Tuple& b) {
  const uint32_t n = std::min(a.length(), b.length());
  if (n > 0)
    if (int c = std::memcmp(a.body(), b.body(), n)) return c;
  return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

Tuple lentTuple(const std::string& bytes) {
  Tuple t;
  t.setData(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
            static_cast<uint32_t>(bytes.size()));
  return t;
}

// The output of a merge or a run: every tuple appended, or with duplicate
// elimination every tuple that differs in its bytes from the one written
// before it (equal records arrive together: the order is the keys, then the
// bytes).
class RunWriter {
 public:
  explicit RunWriter(bool eliminate) : _eliminate(eliminate) {}
  int open(const stid_t& file) { return _out.open(file); }
  int put(const Tuple& t) {
    if (_eliminate) {
      if (_have && _last.size() == t.length() &&
          (t.length() == 0 || std::memcmp(_last.data(), t.body(), t.length()) == 0))
        return 0;
      _last.assign(reinterpret_cast<const char*>(t.body()), t.length());
      _have = true;
    }
    return _out.putTuple(t);
  }
  int close() { return _out.close(); }

 private:
  FileOutputStream _out;
  bool _eliminate;
  bool _have = false;
  std::string _last;
};

int newTemporary(vid_t vol, stid_t& file) {
  w_rc_t rc = os_m::create_file(vol, file, smlevel_3::t_temporary, serial_t::null, 0);
  if (rc.is_error()) return SORT_SM_FAILED(rc);
  return 0;
}

class MultiKeySorter {
 public:
  MultiKeySorter(int n, const AttrRec* attrs, const bool* ascending, bool eliminate, unsigned pages)
      : _n(n), _attrs(attrs), _ascending(ascending), _eliminate(eliminate) {
    _runSize = TarvSort::runSizeFor(pages);
    // A run never holds more pages than keys, nor more than a quarter of
    // the buffer pool: its pins must leave frames to the scan, the fetches
    // and everyone else, whatever the grant says.
    const unsigned pool = static_cast<unsigned>(std::max(bf_m::npages() / 4, 3));
    _pages = std::min({pages < 3 ? 3u : pages, _runSize, pool});
    _keys = std::make_unique<MultiKey[]>(_runSize);
    _ptrs.resize(_runSize);
    for (unsigned i = 0; i < _runSize; ++i) {
      _keys[i].prepare(n, attrs);
      _ptrs[i] = &_keys[i];
    }
    _pins = std::make_unique<pin_i[]>(_pages);
  }

  int formRuns(const stid_t& input) {
    _vol = input.vol;
    FileInputStream scan;
    if (int e = scan.open(input)) return SORT_CALLED(e);
    Tuple t;
    rid_t prev;
    bool first = true;
    for (;;) {
      bool eof = false;
      if (int e = scan.getNextTuple(t, eof)) return SORT_CALLED(e);
      if (eof) break;
      const rid_t rid = scan.getRid();
      if (!first && !(rid.pid == prev.pid)) {
        // The page the scan left keeps the run's tuples in the pool.
        w_rc_t rc = _pins[_pinsInUse].pin(prev, 0, SH);
        if (rc.is_error()) return SORT_SM_FAILED(rc);
        ++_pinsInUse;
      }
      first = false;
      if (_pinsInUse == _pages || _keysInRun == _runSize)
        if (int e = writeRun()) return SORT_CALLED(e);
      if (int e = _ptrs[_keysInRun]->setKeyValues(t, _attrs, rid)) return SORT_CALLED(e);
      prev = rid;
      ++_keysInRun;
    }
    if (_keysInRun > 0)
      if (int e = writeRun()) return SORT_CALLED(e);
    return scan.close();
  }

  // Merges the runs, kFanIn at a time, until one merge into output is left.
  int merge(stid_t& output) {
    while (_runs.size() > kFanIn) {
      std::vector<stid_t> next;
      for (size_t at = 0; at < _runs.size(); at += kFanIn) {
        const size_t end = std::min(_runs.size(), at + kFanIn);
        std::vector<stid_t> group(_runs.begin() + static_cast<long>(at),
                                  _runs.begin() + static_cast<long>(end));
        if (group.size() == 1) {
          next.push_back(group[0]);
          continue;
        }
        stid_t merged;
        if (int e = newTemporary(_vol, merged)) return e;
        next.push_back(merged);
        if (int e = mergeInto(group, merged)) return SORT_CALLED(e);
      }
      _runs.swap(next);
    }
    if (int e = newTemporary(_vol, output)) return e;
    if (_runs.empty()) return 0;
    if (int e = mergeInto(_runs, output)) return SORT_CALLED(e);
    _runs.clear();
    w_rc_t rc = os_m::set_store_property(output, smlevel_3::t_regular);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
    return 0;
  }

  size_t runCount() const { return _runs.size(); }

 private:
  int writeRun() {
    stid_t file;
    if (int e = newTemporary(_vol, file)) return e;
    _runs.push_back(file);
    RunWriter out(_eliminate);
    if (int e = out.open(file)) return SORT_CALLED(e);
    const int count = static_cast<int>(_keysInRun);
    if (int e = QuickSort_multiKey(_ptrs.data(), count, _ascending)) return SORT_CALLED(e);
    FileInputStream fetch;
    Tuple t;
    std::vector<std::string> group;
    for (int i = 0; i < count;) {
      int j = i + 1;
      if (_eliminate) {
        // The group of keys equal to key i, its records put in byte order.
        for (; j < count; ++j) {
          int c = 0;
          if (int e = compareKeys(_ptrs[i], _ptrs[j], _ascending, c)) return e;
          if (c != 0) break;
        }
      }
      if (j == i + 1) {
        if (int e = fetch.getTupleInPlace(_ptrs[i]->rid, t)) return SORT_CALLED(e);
        if (int e = out.put(t)) return SORT_CALLED(e);
      } else {
        group.clear();
        for (int k = i; k < j; ++k) {
          if (int e = fetch.getTupleInPlace(_ptrs[k]->rid, t)) return SORT_CALLED(e);
          group.emplace_back(reinterpret_cast<const char*>(t.body()), t.length());
        }
        std::sort(group.begin(), group.end());
        for (const std::string& g : group)
          if (int e = out.put(lentTuple(g))) return SORT_CALLED(e);
      }
      i = j;
    }
    fetch.oidUnpin();
    if (int e = out.close()) return SORT_CALLED(e);
    for (unsigned p = 0; p < _pinsInUse; ++p)
      if (_pins[p].pinned()) _pins[p].unpin();
    _pinsInUse = 0;
    _keysInRun = 0;
    return 0;
  }

  // Run a against run b by their current tuples: the keys, then with
  // duplicate elimination the bytes.
  int compareRuns(uint32_t a, uint32_t b, int& result) {
    if (int e = compareKeys(_ptrs[a], _ptrs[b], _ascending, result)) return e;
    if (result == 0 && _eliminate) result = compareBytes(_tuples[a], _tuples[b]);
    return 0;
  }

  int advance(uint32_t r) {
    bool eof = false;
    if (int e = _streams[r].getNextTuple(_tuples[r], eof)) return SORT_CALLED(e);
    _exhausted[r] = eof;
    if (eof) return 0;
    if (int e = _ptrs[r]->setKeyValues(_tuples[r], _attrs)) return SORT_CALLED(e);
    return 0;
  }

  // The tournament over runs (at most kFanIn, so the first keys serve as
  // the runs' current keys) into out; the merged runs are destroyed.
  int mergeInto(const std::vector<stid_t>& runs, const stid_t& out) {
    const uint32_t R = static_cast<uint32_t>(runs.size());
    _streams = std::make_unique<FileInputStream[]>(R);
    _tuples.assign(R, Tuple());
    _exhausted.assign(R, false);
    RunWriter writer(_eliminate);
    if (int e = writer.open(out)) return SORT_CALLED(e);
    uint32_t live = 0;
    for (uint32_t j = 0; j < R; ++j) {
      if (int e = _streams[j].open(runs[j])) return SORT_CALLED(e);
      if (int e = advance(j)) return e;
      if (!_exhausted[j]) ++live;
    }
    constexpr uint32_t kEmpty = ~0u;
    uint32_t winner = 0;
    std::vector<uint32_t> tree;
    uint32_t size = 1;
    while (size < R) size *= 2;
    if (R >= 2) {
      // Every node starts unreached (size); each pair's loser stays at its
      // node and the winner climbs until it reaches a node no match has
      // reached yet; the last climb ends at slot 0, the first winner.
      tree.assign(size, size);
      for (uint32_t r = 0; r < size; r += 2) {
        const uint32_t node = (size + r) / 2;
        uint32_t cand = kEmpty;
        if (r + 1 < R) {
          if (int e = liveCompare(r, r + 1, tree[node], cand)) return e;
        } else {
          tree[node] = kEmpty;
          cand = r < R ? r : kEmpty;
        }
        for (uint32_t k = node / 2;; k /= 2) {
          if (tree[k] == size) {
            tree[k] = cand;
            break;
          }
          if (cand == kEmpty) {
            cand = tree[k];
            tree[k] = kEmpty;
          } else if (tree[k] != kEmpty) {
            uint32_t keep = kEmpty, up = kEmpty;
            if (int e = liveCompare(cand, tree[k], keep, up)) return e;
            tree[k] = keep;
            cand = up;
          }
          if (k == 0) break;
        }
      }
      winner = tree[0];
      while (live > 1) {
        if (int e = writer.put(_tuples[winner])) return SORT_CALLED(e);
        if (int e = advance(winner)) return e;
        if (_exhausted[winner]) --live;
        uint32_t cand = winner;
        for (uint32_t k = (size + winner) / 2; k >= 1; k /= 2) {
          if (tree[k] == kEmpty) continue;
          if (_exhausted[cand]) {
            cand = tree[k];
            tree[k] = kEmpty;
            continue;
          }
          uint32_t keep = kEmpty, up = kEmpty;
          if (int e = liveCompare(cand, tree[k], keep, up)) return e;
          tree[k] = keep;
          cand = up;
        }
        winner = cand;
      }
    }
    // At most one live run: copied as it comes.
    if (live == 1) {
      if (R >= 2 && _exhausted[winner]) {
        IntError(tarvFAILURE) << "the merge lost its last live run "
                              << ELoc(__FILE_NAME__, __LINE__);
        return tarvFAILURE;
      }
      while (!_exhausted[winner]) {
        if (int e = writer.put(_tuples[winner])) return SORT_CALLED(e);
        if (int e = advance(winner)) return e;
      }
    }
    if (int e = writer.close()) return SORT_CALLED(e);
    for (uint32_t j = 0; j < R; ++j) {
      if (int e = _streams[j].close()) return SORT_CALLED(e);
      w_rc_t rc = os_m::destroy_file(runs[j]);
      if (rc.is_error()) return SORT_SM_FAILED(rc);
    }
    _streams.reset();
    _tuples.clear();
    return 0;
  }

  // Of two runs, the one whose current tuple sorts after (kept at the node)
  // and the other (which goes up); on equal keys the second goes up.
  int liveCompare(uint32_t a, uint32_t b, uint32_t& keep, uint32_t& up) {
    int c = 0;
    if (int e = compareRuns(a, b, c)) return e;
    if (c > 0) {
      keep = a;
      up = b;
    } else {
      keep = b;
      up = a;
    }
    return 0;
  }

  int _n;
  const AttrRec* _attrs;
  const bool* _ascending;
  bool _eliminate;
  unsigned _runSize = 0;
  unsigned _pages = 0;
  vid_t _vol;
  std::unique_ptr<MultiKey[]> _keys;
  std::vector<MultiKey*> _ptrs;
  std::unique_ptr<pin_i[]> _pins;
  unsigned _pinsInUse = 0;
  unsigned _keysInRun = 0;
  std::vector<stid_t> _runs;
  // The merge's state.
  std::unique_ptr<FileInputStream[]> _streams;
  std::vector<Tuple> _tuples;
  std::vector<bool> _exhausted;
};

}  // namespace

unsigned TarvSort::runSizeFor(unsigned pages) {
  const uint64_t keys = uint64_t{pages < 3 ? 3u : pages} * 8192u;
  return static_cast<unsigned>(std::min<uint64_t>(keys, 50000));
}

namespace {

// A key pointer with a 64-bit image of its first value that orders as the
// key does (nulls first, the direction applied): keys whose images differ
// compare as their images, and only keys whose images are equal go to
// MultiKey::compare. The image keeps the partition scans in one array
// instead of chasing every key's values through memory.
struct Entry {
  uint64_t image;
  MultiKey* key;
};

enum class Lead { kNone, kInt, kReal };

Lead leadOf(MultiKey* key) {
  if (key->count() == 0 || key->keyValues[0] == nullptr) return Lead::kNone;
  switch (key->keyValues[0]->myType().baseType()) {
    case AdtInfo::_Int1Adt:
    case AdtInfo::_Int2Adt:
    case AdtInfo::_Int4Adt:
    case AdtInfo::_Int8Adt:
      return Lead::kInt;
    case AdtInfo::_RealAdt:
      return Lead::kReal;
    default:
      return Lead::kNone;
  }
}

// Big-endian stored integers of 1 to 8 bytes and REALs in their exact
// order (a NaN after every number, -0.0 as 0.0), as an unsigned number that
// orders the same; a null below every value. The lowest bit of a 64-bit
// value is dropped, so equal images of such values may still differ.
uint64_t imageOf(MultiKey* key, Lead lead, bool ascending) {
  if (lead == Lead::kNone) return 0;
  baseAdt* v = key->count() > 0 ? key->keyValues[0] : nullptr;
  // A key without its value is left to the comparison, which reports it.
  if (v == nullptr) return 0;
  uint64_t image = 0;
  if (!v->isNull()) {
    unsigned char bytes[8] = {};
    int len = 8;
    if (v->memToDb(reinterpret_cast<char*>(bytes), len) != 0 || len < 1 || len > 8) return 0;
    uint64_t raw = 0;
    for (int i = 0; i < len; ++i) raw = raw << 8 | bytes[i];
    uint64_t ordered;
    if (lead == Lead::kInt) {
      ordered = (raw ^ (uint64_t{1} << (8 * len - 1))) << (64 - 8 * len);
    } else {
      double d;
      std::memcpy(&d, &raw, sizeof d);
      if (std::isnan(d)) {
        ordered = ~uint64_t{0};
      } else {
        if (d == 0.0) raw = 0;
        ordered = raw >> 63 ? ~raw : raw | uint64_t{1} << 63;
      }
    }
    image = uint64_t{1} << 63 | ordered >> 1;
  }
  return ascending ? image : ~image;
}

// exact: equal images mean equal first values (integers of up to four
// bytes, and nulls), so the comparison starts at the second attribute.
inline int compareEntries(const Entry& a, const Entry& b, const bool* ascending, bool exact,
                          int& result) {
  if (a.image != b.image) {
    result = a.image < b.image ? -1 : 1;
    return 0;
  }
  if (int e = a.key->compare(b.key, ascending, result, exact ? 1 : 0)) return SORT_CALLED(e);
  return 0;
}

}  // namespace

int QuickSort_multiKey(MultiKey** keys, int count, const bool* ascending) {
  if (count < 2) return 0;
  const Lead lead = leadOf(keys[0]);
  bool exact =
      lead == Lead::kInt && keys[0]->keyValues[0]->myType().baseType() != AdtInfo::_Int8Adt;
  std::vector<Entry> e(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    e[i] = {imageOf(keys[i], lead, ascending[0]), keys[i]};
    // A key without its first value must reach the comparison that reports it.
    if (keys[i]->count() == 0 || keys[i]->keyValues[0] == nullptr) exact = false;
  }
  struct Range {
    int lo, hi;
  };
  // The smaller side is always sorted first, so the stack never holds more
  // than log2(count) ranges.
  Range stack[64];
  int depth = 0;
  int lo = 0, hi = count - 1;
  for (;;) {
    while (hi - lo >= kInsertionRange) {
      rand_x = (rand_x * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const Entry pivot = e[lo + static_cast<int>(rand_x % static_cast<uint32_t>(hi - lo))];
      int i = lo, j = hi;
      while (i <= j) {
        int c = 0;
        // Both scans stay within the range whatever the comparison says.
        for (; i <= hi; ++i) {
          if (int err = compareEntries(e[i], pivot, ascending, exact, c)) return err;
          if (c >= 0) break;
        }
        for (; j >= lo; --j) {
          if (int err = compareEntries(pivot, e[j], ascending, exact, c)) return err;
          if (c >= 0) break;
        }
        if (i <= j) {
          if (i < j) std::swap(e[i], e[j]);
          ++i;
          --j;
        }
      }
      // A partition that split nothing off can only come of a comparison
      // that is no order; the insertion pass still orders what it can.
      if (j >= hi || i <= lo) break;
      if (j - lo >= hi - i) {
        if (lo < j) stack[depth++] = {lo, j};
        lo = i;
      } else {
        if (i < hi) stack[depth++] = {i, hi};
        hi = j;
      }
    }
    if (depth == 0) break;
    --depth;
    lo = stack[depth].lo;
    hi = stack[depth].hi;
  }
  // One insertion pass orders what the partitions left in ranges of at
  // most ten; keys that compare equal keep their order in it.
  for (int i = 1; i < count; ++i) {
    const Entry x = e[i];
    int j = i;
    for (; j > 0; --j) {
      int c = 0;
      if (int err = compareEntries(x, e[j - 1], ascending, exact, c)) return err;
      if (c >= 0) break;
      e[j] = e[j - 1];
    }
    e[j] = x;
  }
  for (int i = 0; i < count; ++i) keys[i] = e[i].key;
  return 0;
}

int TarvSort::multiKeySort(stid_t input, stid_t& output, int n, const AttrRec* attrs,
                           const bool* ascending, bool eliminateDuplicates, unsigned pages,
                           unsigned* runsFormed) {
  MultiKeySorter sorter(n, attrs, ascending, eliminateDuplicates, pages);
  if (int e = sorter.formRuns(input)) return SORT_CALLED(e);
  if (runsFormed != nullptr) *runsFormed = static_cast<unsigned>(sorter.runCount());
  if (int e = sorter.merge(output)) return SORT_CALLED(e);
  return 0;
}
