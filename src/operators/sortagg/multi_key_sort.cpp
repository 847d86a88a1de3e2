// The multi-key sort: a stored file ordered on several attributes, each in
// its own direction, by runs of keys over pinned input pages, each run's
// pointers quicksorted and its tuples fetched in key order into a run file,
// then tournament merges of as many runs at a time as the grant and the pool
// allow (at least kFanIn) into the output.
// Keys are compared by their images (sort_image.h) before their values.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adt_error.h"
#include "adt_info.h"
#include "base_adt.h"
#include "buffer/bf.h"
#include "collation.h"
#include "error.h"
#include "fail_point.h"
#include "file_in_stream.h"
#include "interface/pin.h"
#include "interface/scan.h"
#include "interface/sm.h"
#include "multi_key.h"
#include "save_error.h"
#include "sortagg/sort_errors.h"
#include "sortagg/sort_image.h"
#include "sortagg/tarv_sort.h"
#include "statement_stop.h"
#include "string_adt.h"
#include "tuple.h"

namespace {

// The pivot state of the quicksort: the 31-bit linear congruential
// sequence, one per process thread, so that sorts on other threads never
// race on it.
thread_local uint32_t rand_x = 1;

// Runs merged at once at the least: each run's stream holds one page of
// the pool (TarvSort::fanInFor).
constexpr unsigned kFanIn = 50;

// Ranges shorter than this are left to the final insertion pass.
constexpr int kInsertionRange = 10;

constexpr uint32_t kNullText = ~0u;

// A key pointer with its key's image: 32 bytes, so that a run's entries
// sort within as little of the cache as they can.
struct Entry {
  SortImage image;
  MultiKey* key;
};

// When a last STRING decides ties of images, a key's text: len bytes at
// base + at (len kNullText: a null), kept per key (by its index in the
// key array) beside the entries.
struct EntryText {
  uintptr_t at = 0;
  uint32_t len = 0;
};

// Entries in key order: by their images, and where images tie without
// holding the whole key, by the last text's collation when the key ends
// with the STRING its images end with (text), else by the keys' values from
// the first attribute the images do not hold wholly.
struct EntryOrder {
  const bool* ascending;
  int first;
  bool complete;
  bool text = false;
  // Where the texts' offsets count from: a run's text arena; null in a
  // merge, whose texts hold addresses.
  const char* base = nullptr;
  // The key array and the texts of its keys (text only).
  const MultiKey* keys = nullptr;
  const EntryText* texts = nullptr;
  int compare(const Entry& a, const Entry& b, int& result) const {
    result = compareImages(a.image, b.image);
    if (result != 0 || complete) return 0;
    if (text) {
      const EntryText& x = texts[a.key - keys];
      const EntryText& y = texts[b.key - keys];
      if (x.len == kNullText || y.len == kNullText)
        result = x.len == y.len ? 0 : x.len == kNullText ? -1 : 1;
      else
        result = collation::collate(base + x.at, x.len, base + y.at, y.len);
      if (!ascending[first]) result = -result;
      return 0;
    }
    if (int e = a.key->compare(b.key, ascending, result, first)) return SORT_CALLED(e);
    return 0;
  }
};

// Entries whose images hold their whole keys (EntryOrder::complete): the
// images alone order them, with no comparison that can fail.
struct ImageOrder {
  int compare(const Entry& a, const Entry& b, int& result) const {
    result = compareImages(a.image, b.image);
    return 0;
  }
};

template <typename Order>
int sortEntries(Entry* e, int count, const Order& order);

// sortEntries under order, by the images alone when they hold the keys.
int sortEntriesBy(Entry* e, int count, const EntryOrder& order) {
  if (order.complete) return sortEntries(e, count, ImageOrder{});
  return sortEntries(e, count, order);
}

int compareBytes(const Tuple& a, const Tuple& b) {
  const uint32_t n = std::min(a.length(), b.length());
  if (n > 0)
    if (int c = std::memcmp(a.body(), b.body(), n)) return c;
  return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

// len bytes from from to to: a short body (most sort rows) in two moves of
// one width, overlapping where len is not its multiple, which a call or a
// string move would cost more than; a longer one by memcpy.
inline void copyBody(unsigned char* to, const unsigned char* from, uint32_t len) {
  if (len >= 8 && len <= 32) {
    if (len >= 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + len - 16, from + len - 16, 16);
    } else {
      std::memcpy(to, from, 8);
      std::memcpy(to + len - 8, from + len - 8, 8);
    }
  } else if (len != 0) {
    std::memcpy(to, from, len);
  }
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
// bytes). The file is one this transaction made and nothing else touches
// while it is written: with ownPages records go onto its last page kept
// fixed, without record locks (append_file_i::append_to_own_file), which
// takes the file's pages an extent at a time; a file of a few pages, which
// that would double, is appended record by record. Own pages are filled
// from copies of the tuples gathered about a page's worth at a time, so
// that each page is changed once for the records it takes (the tuples
// put are not held: a run stream's last tuple goes with its next read).
class RunWriter {
 public:
  RunWriter(bool eliminate, bool ownPages) : _eliminate(eliminate), _ownPages(ownPages) {}
  int open(const stid_t& file) {
    _out = std::make_unique<append_file_i>(file);
    if (_ownPages && !_stage) _stage = std::make_unique<unsigned char[]>(kStageBytes);
    return 0;
  }
  int put(const Tuple& t) {
    if (_eliminate) {
      if (_have && _last.size() == t.length() &&
          (t.length() == 0 || std::memcmp(_last.data(), t.body(), t.length()) == 0))
        return 0;
      _last.assign(reinterpret_cast<const char*>(t.body()), t.length());
      _have = true;
    }
    const uint32_t len = t.length();
    if (_ownPages && len <= kStagedMost) {
      if (_staged == kStagedRecords || _stageUsed + len > kStageBytes)
        if (int e = flush()) return e;
      unsigned char* to = _stage.get() + _stageUsed;
      copyBody(to, t.body(), len);
      _bodies[_staged] = to;
      _lens[_staged] = len;
      ++_staged;
      _stageUsed += len;
    } else {
      if (int e = flush()) return e;
      rid_t rid;
      w_rc_t rc;
      if (_ownPages) {
        rc = _out->append_body_to_own_file(t.body(), len, rid);
      } else {
        const cvec_t hdr;
        cvec_t body;
        if (len != 0) body.put(t.body(), len);
        rc = _out->create_rec(hdr, len, body, rid);
      }
      if (rc.is_error()) return SORT_SM_FAILED(rc);
    }
    ++_written.tuples;
    _written.bytes += len;
    return 0;
  }
  const TarvSort::Written& written() const { return _written; }
  // Writes what is gathered and releases the last page: the file may then
  // be read or destroyed.
  int close() {
    const int e = flush();
    _out.reset();
    return e;
  }

 private:
  // A page's records at the most, and the bytes of a page: the copies
  // gathered between two appends.
  static constexpr int kStagedRecords = 512;
  static constexpr uint32_t kStageBytes = 8192;
  // A longer tuple is appended at once.
  static constexpr uint32_t kStagedMost = 2048;

  int flush() {
    if (_staged == 0) return 0;
    const w_rc_t rc = _out->append_bodies_to_own_file(_bodies, _lens, _staged);
    _staged = 0;
    _stageUsed = 0;
    if (rc.is_error()) return SORT_SM_FAILED(rc);
    return 0;
  }

  std::unique_ptr<append_file_i> _out;
  bool _eliminate;
  bool _ownPages;
  TarvSort::Written _written;
  bool _have = false;
  std::string _last;
  std::unique_ptr<unsigned char[]> _stage;
  uint32_t _stageUsed = 0;
  int _staged = 0;
  const unsigned char* _bodies[kStagedRecords];
  uint32_t _lens[kStagedRecords];
};

// A stored file's tuples in file order, a page at a time: the scan steps
// onto a page's first record, and when every record on that page is small
// the others are read where they lie on it, held by the scan's pin of the
// page, without a pin or a copy of their own; the scan then steps past the
// page whole. A page that holds a large record is read record by record.
// A tuple is valid until the next read.
class RunStream : public FileInputStream {
 public:
  int next(Tuple& t, bool& eof) {
    if (_inPage) {
      const file_p& page = currentPin->_hdr_page();
      _rid.slot = static_cast<int16_t>(page.next_slot(_rid.slot, _slots));
      if (_rid.slot != 0) {
        record_t r;
        w_rc_t rc = page.get_rec_in_use(_rid.slot, r);
        if (rc.is_error()) return SORT_SM_FAILED(rc);
        // The tuple only reads through this pointer.
        t.setData(r.body(), r.body_size());
        return 0;
      }
      _inPage = false;
      if (int e = statement_check()) return SORT_CALLED(e);
      pin_i* pin = nullptr;
      w_rc_t rc = scan->next_page(pin, 0, eof);
      if (rc.is_error()) {
        currentPin = nullptr;
        return SORT_SM_FAILED(rc);
      }
      currentPin = eof ? nullptr : pin;
      if (eof) return 0;
      if (int e = loadTupleData(*currentPin, t, 0)) return SORT_CALLED(e);
    } else {
      if (int e = getNextTuple(t, eof)) return SORT_CALLED(e);
      if (eof) return 0;
      if (currentPin->rid().pid == _rid.pid) {
        _rid = currentPin->rid();
        return 0;
      }
    }
    // A new page: read in place from here on when all its records are small.
    _rid = currentPin->rid();
    const file_p& page = currentPin->_hdr_page();
    _slots = page.nslots();
    _inPage = true;
    for (int slot = page.next_slot(0, _slots); slot != 0 && _inPage;
         slot = page.next_slot(slot, _slots)) {
      record_t r;
      if (page.get_rec(slot, r).is_error() || !r.is_small()) _inPage = false;
    }
    return 0;
  }
  // The record the last read gave.
  const rid_t& rid() const { return _rid; }

 private:
  bool _inPage = false;
  int _slots = 0;
  rid_t _rid;
};

int newTemporary(vid_t vol, stid_t& file) {
  w_rc_t rc = os_m::create_file(vol, file, smlevel_3::t_temporary, serial_t::null, 0);
  if (rc.is_error()) return SORT_SM_FAILED(rc);
  return 0;
}

class MultiKeySorter {
 public:
  MultiKeySorter(int n, const AttrRec* attrs, const bool* ascending, bool eliminate, unsigned pages)
      : _n(n),
        _attrs(attrs),
        _ascending(ascending),
        _eliminate(eliminate),
        _plan(n, attrs, ascending),
        _order{ascending, _plan.covered(), _plan.complete(), _plan.textLast()} {
    _runSize = TarvSort::runSizeFor(pages);
    // A run never holds more pages than keys, nor more than a quarter of
    // the buffer pool: its pins must leave frames to the scan, the fetches
    // and everyone else, whatever the grant says.
    const unsigned pool = static_cast<unsigned>(std::max(bf_m::npages() / 4, 3));
    _pages = std::min({pages < 3 ? 3u : pages, _runSize, pool});
    _fanIn = TarvSort::fanInFor(pages, static_cast<unsigned>(std::max(bf_m::npages(), 0)));
    _keys = std::make_unique<MultiKey[]>(_runSize);
    _entries.resize(_runSize);
    if (_order.text) _textOf = std::make_unique<EntryText[]>(_runSize);
    _order.keys = _keys.get();
    _order.texts = _textOf.get();
    for (unsigned i = 0; i < _runSize; ++i) {
      _keys[i].prepare(n, attrs);
      _entries[i].key = &_keys[i];
    }
    _pins = std::make_unique<pin_i[]>(_pages);
    _pinOf = std::make_unique<unsigned[]>(_runSize);
    _bodyOf = std::make_unique<Body[]>(_runSize);
  }

  int formRuns(const stid_t& input) {
    _vol = input.vol;
    RunStream scan;
    if (int e = scan.open(input)) return SORT_CALLED(e);
    Tuple t;
    rid_t prev;
    bool first = true;
    for (;;) {
      bool eof = false;
      if (int e = scan.next(t, eof)) return SORT_CALLED(e);
      if (eof) break;
      // The scan's file lock covers the record: no re-pin for its id.
      const rid_t rid = scan.rid();
      if (!first && !(rid.pid == prev.pid)) {
        // The page the scan left keeps the run's tuples in the pool.
        w_rc_t rc = _pins[_pinsInUse].pin(prev, 0, SH);
        if (rc.is_error()) return SORT_SM_FAILED(rc);
        placeBodies(_pins[_pinsInUse]);
        ++_pinsInUse;
      }
      first = false;
      if (_pinsInUse == _pages || _keysInRun == _runSize)
        if (int e = writeRun()) return SORT_CALLED(e);
      if (_keysInRun == 0 || !(rid.pid == prev.pid)) _pageStart = _keysInRun;
      if (int e = takeKey(t, rid, _entries[_keysInRun])) return e;
      // The tuple's page is pinned next, once the scan leaves it.
      const size_t k = static_cast<size_t>(_entries[_keysInRun].key - _keys.get());
      _pinOf[k] = _pinsInUse;
      _bodyOf[k] = Body{};
      prev = rid;
      ++_keysInRun;
    }
    if (_keysInRun > 0)
      if (int e = writeRun()) return SORT_CALLED(e);
    return scan.close();
  }

  // Merges the runs, _fanIn at a time, until one merge into output is left;
  // output becomes t_regular unless temporaryResult.
  int merge(stid_t& output, bool temporaryResult) {
    while (_runs.size() > _fanIn) {
      std::vector<stid_t> next;
      for (size_t at = 0; at < _runs.size(); at += _fanIn) {
        const size_t end = std::min(_runs.size(), at + _fanIn);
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
    // A temporary result is removed by a restart: its pages need no force.
    if (temporaryResult) return 0;
    w_rc_t rc = os_m::set_store_property(output, smlevel_3::t_regular);
    if (rc.is_error()) return SORT_SM_FAILED(rc);
    return 0;
  }

  size_t runCount() const { return _runs.size(); }
  // What the last merge, the one into the result, wrote.
  const TarvSort::Written& written() const { return _written; }

 private:
  int writeRun() {
    stid_t file;
    if (int e = newTemporary(_vol, file)) return e;
    _runs.push_back(file);
    // A run's file holds about as many pages as the run lies on.
    RunWriter out(_eliminate, _pages >= 2 * static_cast<unsigned>(smlevel_0::ext_sz));
    if (int e = out.open(file)) return SORT_CALLED(e);
    const int count = static_cast<int>(_keysInRun);
    _order.base = _texts.data();
    if (int e = sortEntriesBy(_entries.data(), count, _order)) return SORT_CALLED(e);
    FileInputStream fetch;
    Tuple t;
    if (!_eliminate) {
      // Each tuple where its pinned page holds it, the bodies some entries
      // ahead asked into the cache: the entries come in key order, their
      // tuples from anywhere on the run's pages.
      constexpr int kAhead = 8;
      for (int i = 0; i < count; ++i) {
        if (i + 2 * kAhead < count) __builtin_prefetch(&_bodyOf[indexOf(_entries[i + 2 * kAhead])]);
        if (i + kAhead < count)
          if (const unsigned char* b = _bodyOf[indexOf(_entries[i + kAhead])].at)
            __builtin_prefetch(b);
        const Body& b = _bodyOf[indexOf(_entries[i])];
        if (b.at != nullptr) {
          // The tuple only reads through this pointer.
          t.setData(const_cast<unsigned char*>(b.at), b.len);
        } else if (int e = tupleOf(_entries[i], fetch, t)) {
          return e;
        }
        if (int e = out.put(t)) return SORT_CALLED(e);
      }
    }
    std::vector<std::string> group;
    for (int i = 0; _eliminate && i < count;) {
      // The group of keys equal to key i, its records put in byte order.
      int j = i + 1;
      for (; j < count; ++j) {
        int c = 0;
        if (int e = _order.compare(_entries[i], _entries[j], c)) return e;
        if (c != 0) break;
      }
      if (j == i + 1) {
        if (int e = tupleOf(_entries[i], fetch, t)) return e;
        if (int e = out.put(t)) return SORT_CALLED(e);
      } else {
        group.clear();
        for (int k = i; k < j; ++k) {
          if (int e = tupleOf(_entries[k], fetch, t)) return e;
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
    // The next run takes its keys in key array order again, so that the
    // keys, their texts, pages and bodies are written one after another
    // and not where this run's order scattered the pointers.
    for (int i = 0; i < count; ++i) _entries[static_cast<size_t>(i)].key = &_keys[i];
    _pinsInUse = 0;
    _keysInRun = 0;
    _texts.clear();
    return 0;
  }

  size_t indexOf(const Entry& e) const { return static_cast<size_t>(e.key - _keys.get()); }

  // The bodies of the keys taken from the page pin has just pinned (the
  // keys from _pageStart on): where each small record lies on it, for as
  // long as the run holds the pin.
  void placeBodies(const pin_i& pin) {
    const file_p& page = pin._hdr_page();
    for (unsigned i = _pageStart; i < _keysInRun; ++i) {
      const size_t k = indexOf(_entries[i]);
      const rid_t& rid = _keys[k].rid;
      record_t r;
      if (!(rid.pid == pin.rid().pid) || page.get_rec(rid.slot, r).is_error() || !r.is_small())
        continue;
      _bodyOf[k] = Body{r.body(), r.body_size()};
    }
  }

  // The tuple of a run's entry e. One on a page the run holds pinned is
  // read where it lies on that page, without a pin or lock of its own (the
  // scan's file lock covers it); the others (the page the scan is on, a
  // large record) are fetched through fetch, valid until its next fetch.
  int tupleOf(const Entry& e, FileInputStream& fetch, Tuple& t) {
    const rid_t& rid = e.key->rid;
    const unsigned at = _pinOf[e.key - _keys.get()];
    if (at < _pinsInUse && _pins[at].pinned() && _pins[at].rid().pid == rid.pid) {
      record_t r;
      if (!_pins[at]._hdr_page().get_rec(rid.slot, r).is_error() && r.is_small()) {
        // The tuple only reads through this pointer.
        t.setData(r.body(), r.body_size());
        return 0;
      }
    }
    if (int err = fetch.getTupleInPlace(rid, t)) return SORT_CALLED(err);
    return 0;
  }

  // The key of the scan's tuple t at rid into e: its image, and its values
  // where images may tie on attributes they do not hold wholly (a key
  // whose image holds it whole keeps only its record id).
  // A key that ends with the image's text keeps a copy of that text in the
  // run's arena instead (the scan's tuple is gone by the time keys compare).
  int takeKey(const Tuple& t, const rid_t& rid, Entry& e) {
    if (_plan.complete()) {
      e.key->rid = rid;
    } else if (_order.text) {
      e.key->rid = rid;
      const char* text = nullptr;
      if (int err = takeText(t, e, text)) return err;
      EntryText& x = _textOf[indexOf(e)];
      if (text != nullptr) {
        x.at = _texts.size();
        _texts.insert(_texts.end(), text, text + x.len);
      }
      return imageWithText(t, e, text);
    } else if (int err = e.key->setKeyValues(t, _attrs, rid)) {
      return SORT_CALLED(err);
    }
    if (!_plan.ofTuple(t, e.image)) return noImage(t, *e.key);
    return 0;
  }

  // e's image of t, whose last text takeText has just read (null: a null).
  int imageWithText(const Tuple& t, Entry& e, const char* text) {
    if (!_plan.ofTupleWithText(t, text, text != nullptr ? _textOf[indexOf(e)].len : 0, e.image))
      return noImage(t, *e.key);
    return 0;
  }

  // The last text of t into e's length (kNullText for a null), text its
  // bytes in t (null for a null). The text is read as its value would be,
  // the STRING reader's fail point checked; a record without one gives
  // the error reading its values gives.
  int takeText(const Tuple& t, Entry& e, const char*& text) {
    uint32_t n = 0;
    const int got = _plan.textOf(t, text, n);
    if (got < 0) return noImage(t, *e.key);
    if (got == 0) {
      text = nullptr;
      _textOf[indexOf(e)].len = kNullText;
      return 0;
    }
    if (StringAdt::corruptStringFailPoint().Check()) {
      ADTError(adtCORRUPT_ADT_DATA) << "a sort key's text " << ELoc(__FILE_NAME__, __LINE__);
      return adtCORRUPT_ADT_DATA;
    }
    _textOf[indexOf(e)].len = n;
    return 0;
  }

  // A tuple without an image: reading its key's values says why.
  int noImage(const Tuple& t, MultiKey& key) {
    if (int e = key.setKeyValues(t, _attrs)) return SORT_CALLED(e);
    IntError(tarvFAILURE) << "a key's values were read but its image was refused "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }

  // Run a against run b by their current tuples: the keys, then with
  // duplicate elimination the bytes.
  int compareRuns(uint32_t a, uint32_t b, int& result) {
    if (int e = _order.compare(_heads[a], _heads[b], result)) return e;
    if (result == 0 && _eliminate) result = compareBytes(_tuples[a], _tuples[b]);
    return 0;
  }

  int advance(uint32_t r) {
    bool eof = false;
    if (int e = _streams[r].next(_tuples[r], eof)) return SORT_CALLED(e);
    _exhausted[r] = eof;
    if (eof) return 0;
    Entry& head = _heads[r];
    // The merge's keys refer to the run tuple's bytes.
    if (_order.text) {
      const char* text = nullptr;
      if (int e = takeText(_tuples[r], head, text)) return e;
      _textOf[r].at = reinterpret_cast<uintptr_t>(text);
      return imageWithText(_tuples[r], head, text);
    } else if (!_plan.complete()) {
      if (int e = head.key->setKeyValues(_tuples[r], _attrs)) return SORT_CALLED(e);
    }
    if (!_plan.ofTuple(_tuples[r], head.image)) return noImage(_tuples[r], *head.key);
    return 0;
  }

  // The tournament over runs (at most _fanIn, no more than the keys, so the
  // first keys serve as the runs' current keys) into out; the merged runs
  // are destroyed.
  int mergeInto(const std::vector<stid_t>& runs, const stid_t& out) {
    const uint32_t R = static_cast<uint32_t>(runs.size());
    _order.base = nullptr;
    _streams = std::make_unique<RunStream[]>(R);
    _tuples.assign(R, Tuple());
    _exhausted.assign(R, false);
    // Run j's current key is key j: at most _fanIn runs, no more than the keys.
    _heads.assign(R, Entry{});
    for (uint32_t j = 0; j < R; ++j) _heads[j].key = &_keys[j];
    RunWriter writer(_eliminate, true);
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
    _written = writer.written();
    for (uint32_t j = 0; j < R; ++j) {
      if (int e = _streams[j].close()) return SORT_CALLED(e);
      w_rc_t rc = os_m::destroy_file(runs[j]);
      if (rc.is_error()) return SORT_SM_FAILED(rc);
    }
    _streams.reset();
    _tuples.clear();
    _heads.clear();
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
  size_t _fanIn = kFanIn;
  vid_t _vol;
  ImagePlan _plan;
  EntryOrder _order;
  std::unique_ptr<MultiKey[]> _keys;
  // A run's key pointers with their images; sorting permutes these.
  std::vector<Entry> _entries;
  // The last texts of a run's keys (EntryOrder::text), one after another,
  // and per key (by its index in _keys) where its text lies: in _texts
  // while a run forms, the run tuple's own bytes in a merge.
  std::vector<char> _texts;
  std::unique_ptr<EntryText[]> _textOf;
  std::unique_ptr<pin_i[]> _pins;
  // Per key (by its index in _keys), the index in _pins of its page.
  std::unique_ptr<unsigned[]> _pinOf;
  // Per key, its tuple's body on its pinned page (null: not pinned yet, or
  // a record that is not small).
  struct Body {
    const unsigned char* at = nullptr;
    uint32_t len = 0;
  };
  std::unique_ptr<Body[]> _bodyOf;
  // The first key (in taking order) of the page the scan is on.
  unsigned _pageStart = 0;
  unsigned _pinsInUse = 0;
  unsigned _keysInRun = 0;
  std::vector<stid_t> _runs;
  // The merge's state.
  std::unique_ptr<RunStream[]> _streams;
  std::vector<Tuple> _tuples;
  std::vector<bool> _exhausted;
  std::vector<Entry> _heads;
  TarvSort::Written _written;
};

}  // namespace

unsigned TarvSort::runSizeFor(unsigned pages) {
  const uint64_t keys = uint64_t{pages < 3 ? 3u : pages} * 8192u;
  return static_cast<unsigned>(std::min<uint64_t>(keys, 50000));
}

unsigned TarvSort::fanInFor(unsigned pages, unsigned poolPages) {
  // The run's pins are let go before the merge: its streams may take the
  // grant's pages instead, within the share of the pool a run may pin, and
  // never more runs than a run's keys (run j's current key is key j).
  const unsigned room = std::min({pages, poolPages / 4, runSizeFor(pages)});
  return std::max(room, kFanIn);
}

namespace {

// The attribute records a key's values stand for, as QuickSort_multiKey
// plans its images from them (a DECIMAL's width does not follow from its
// value: it is not imaged).
std::vector<AttrRec> attrsOfKey(const MultiKey& key) {
  std::vector<AttrRec> attrs(static_cast<size_t>(key.count()));
  for (int i = 0; i < key.count(); ++i) {
    AttrRec& a = attrs[static_cast<size_t>(i)];
    const baseAdt* v = key.keyValues[static_cast<unsigned>(i)];
    a.offset = 0;
    a.attrId = static_cast<uint32_t>(i);
    a.length = -1;
    if (v == nullptr) continue;
    a.type = v->myType();
    if (a.type.baseType() != AdtInfo::_DecAdt) a.length = a.type.getSize();
  }
  return attrs;
}

template <typename Order>
int sortEntries(Entry* e, int count, const Order& order) {
  if (count < 2) return 0;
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
          if (int err = order.compare(e[i], pivot, c)) return err;
          if (c >= 0) break;
        }
        for (; j >= lo; --j) {
          if (int err = order.compare(pivot, e[j], c)) return err;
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
      if (int err = order.compare(x, e[j - 1], c)) return err;
      if (c >= 0) break;
      e[j] = e[j - 1];
    }
    e[j] = x;
  }
  return 0;
}

}  // namespace

int QuickSort_multiKey(MultiKey** keys, int count, const bool* ascending) {
  if (count < 2) return 0;
  const std::vector<AttrRec> attrs = attrsOfKey(*keys[0]);
  const ImagePlan plan(static_cast<int>(attrs.size()), attrs.data(), ascending);
  EntryOrder order{ascending, plan.covered(), plan.complete()};
  std::vector<Entry> e(static_cast<size_t>(count));
  bool imaged = true;
  for (int i = 0; i < count; ++i) {
    e[i].key = keys[i];
    if (imaged && !plan.ofKey(*keys[i], e[i].image)) imaged = false;
  }
  if (!imaged) {
    // A key without a value of the imaged kind: every comparison goes to
    // MultiKey::compare, which reports a missing value.
    order = EntryOrder{ascending, 0, false};
    for (Entry& x : e) x.image = SortImage{};
  }
  if (int err = sortEntriesBy(e.data(), count, order)) return err;
  for (int i = 0; i < count; ++i) keys[i] = e[i].key;
  return 0;
}

int TarvSort::multiKeySort(stid_t input, stid_t& output, int n, const AttrRec* attrs,
                           const bool* ascending, bool eliminateDuplicates, unsigned pages,
                           unsigned* runsFormed, Written* written, bool temporaryResult) {
  MultiKeySorter sorter(n, attrs, ascending, eliminateDuplicates, pages);
  if (int e = sorter.formRuns(input)) return SORT_CALLED(e);
  if (runsFormed != nullptr) *runsFormed = static_cast<unsigned>(sorter.runCount());
  if (int e = sorter.merge(output, temporaryResult)) return SORT_CALLED(e);
  if (written != nullptr) *written = sorter.written();
  return 0;
}
