// Free-space histograms: the table of histograms with its reference counts
// and eviction, the bounded page heap, and the page-change bracket.
#include "file/histo.h"

#include <cstddef>
#include <ostream>

#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "volume/io.h"
#include "w_base.h"

namespace {

// Guarded by htab_mutex in acquire() and destroyed_store(); both take it before a histogram's own
// mutex, and new code must keep that order.
w_hash_t<histoid_t, stid_t>* htab = nullptr;
smutex_t htab_mutex("histoid_table");

void grab(smutex_t& m) { W_COERCE(m.acquire()); }

}  // namespace

// ---------------------------------------------------------------- heap

pginfo_t SearchableHeap::RemoveN(int i) {
  // The last entry fills the hole and may have to move either way, because it can come from
  // another subtree. In 900, 100, 800, 50, 60, 700, removing index 3 puts 700 under 100, so it
  // moves up to give 900, 700, 800, 100, 60.
  const pginfo_t out = _e[i];
  const int last = NumElements() - 1;
  if (i != last) {
    _e[i] = _e[last];
    _e.pop_back();
    if (i > 0 && gt(_e[i], _e[(i - 1) / 2])) {
      _up(i);
    } else {
      _down(i);
    }
  } else {
    _e.pop_back();
  }
  return out;
}

void SearchableHeap::_up(int i) {
  while (i > 0) {
    const int parent = (i - 1) / 2;
    if (!gt(_e[i], _e[parent])) break;
    std::swap(_e[i], _e[parent]);
    i = parent;
  }
}

void SearchableHeap::_down(int i) {
  const int n = NumElements();
  for (;;) {
    const int l = 2 * i + 1;
    if (l >= n) break;
    int c = l;
    if (l + 1 < n && gt(_e[l + 1], _e[l])) c = l + 1;
    if (!gt(_e[c], _e[i])) break;
    std::swap(_e[i], _e[c]);
    i = c;
  }
}

bool SearchableHeap::HeapProperty() const {
  for (int i = 1; i < NumElements(); ++i) {
    if (gt(_e[i], _e[(i - 1) / 2])) return false;
  }
  return true;
}

// A resumed search looks first at the entry after start, then at start itself, and goes down from
// there; it does not return to the root. From the root a misfit ends it at once, since no entry
// has more space than the root.
int SearchableHeap::Search(int start, const pginfo_t& target) const {
  const int n = NumElements();
  if (start >= n) return -1;
  if (start > 0 && start + 1 < n && ge(_e[start + 1], target)) return start + 1;
  if (!ge(_e[start], target)) return -1;
  int result = start;
  int i = 2 * start + 1;
  // With 900, 700, 800, 100, 650, 50, 60 and a target of 600, the path is index 0, then 1, then
  // past the 100 at 3 to the 650 at 4, where no children are left.
  while (i < n) {
    if (ge(_e[i], target)) {
      result = i;
      i = 2 * i + 1;
    } else if (i + 1 < n && ge(_e[i + 1], target)) {
      result = i + 1;
      i = 2 * (i + 1) + 1;
    } else {
      break;
    }
  }
  return result;
}

// The heap is ordered by space, not by page number, so this has to scan the whole array; target's
// space is ignored.
int SearchableHeap::Match(const pginfo_t& target) const {
  for (int i = 0; i < NumElements(); ++i) {
    if (_e[i].page == target.page) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- table

w_fastnew_t& histoid_t::factory() {
  static w_fastnew_t f(sizeof(histoid_t), 20, "histoid_t", __LINE__, __FILE__);
  return f;
}

// A histogram is not standard-layout (its mutex has bases with members), but
// it has no virtual base, so offsetof is exact.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
constexpr size_t histoid_t::_key_offset() { return offsetof(histoid_t, _key); }
constexpr size_t histoid_t::_link_offset() { return offsetof(histoid_t, _link); }
#pragma GCC diagnostic pop

void histoid_t::initialize_table() {
  w_assert(htab == nullptr);
  // The table finds the key and the link inside each histogram through these two offsets, so a
  // histogram is its own table entry.
  htab = new (std::nothrow) w_hash_t<histoid_t, stid_t>(7, _key_offset(), _link_offset());
  if (!htab) W_FATAL(fcOUTOFMEMORY);
}

void histoid_t::destroy_table() {
  if (!htab) return;
  // Each pass starts a new iterator, since the one before it stood on an entry that has been
  // removed and deleted.
  for (;;) {
    histoid_t* h = nullptr;
    w_hash_i<histoid_t, stid_t> it(*htab);
    h = it.next();
    if (!h) break;
    bool got = false;
    // A busy mutex is fatal here instead of waited for: no thread may still use a histogram, and
    // no reference may be left, when the table goes.
    h->_grab_mutex_cond(got);
    if (!got) W_FATAL(fcINTERNAL);
    w_assert(h->_refs == 0);
    htab->remove(h);
    h->_release_mutex();
    delete h;
  }
  delete htab;
  htab = nullptr;
}

int histoid_t::table_size() { return htab ? static_cast<int>(htab->num_members()) : 0; }

histoid_t* histoid_t::acquire(const stid_t& stid) {
  w_assert(htab != nullptr);
  grab(htab_mutex);
  histoid_t* h = htab->lookup(stid);
  if (h) {
    // Taken while the table mutex is still held, so the histogram cannot be evicted between the
    // lookup and the counting of the new reference.
    h->_grab_mutex();
    htab_mutex.release();
  } else {
    const int n = static_cast<int>(htab->num_members());
    // With 21 histograms in the table one is evicted, and the push below brings the count back to
    // 21. If all are referenced nothing is evicted and the table grows past its target.
    if (n > table_target) _victimize(n - table_target);
    h = new histoid_t(stid);  // the pool answers null when exhausted
    if (!h) W_FATAL(fcOUTOFMEMORY);
    htab->push(h);
    // The new histogram is in the table with no references yet, so its mutex must be held before
    // the table mutex is released. The extents are then read without holding up acquires of other
    // stores.
    h->_grab_mutex();
    htab_mutex.release();
    // A concurrent acquire of this store waits on the mutex until it is full.
    h->_insert_store_pages();
  }
  h->_refs++;
  h->_release_mutex();
  return h;
}

// Runs with the histogram's mutex held. Store 0 gets no pages, so its heap stays empty and its
// counters untouched.
void histoid_t::_insert_store_pages() {
  if (_key.store == 0) return;
  pginfo_t pages[heap_capacity];
  // Passes in the room in pages and comes back as the number of entries filled in.
  int n = heap_capacity;
  W_COERCE(io_m::init_store_histo(&_histogram, _key, pages, n));
  for (int i = 0; i < n; ++i) _heap.AddElementDontHeapify(pages[i]);
  _heap.Heapify();
}

int histoid_t::_victimize(int n) {
  w_hash_i<histoid_t, stid_t> it(*htab);
  while (n > 0) {
    histoid_t* h = it.next();
    if (!h) break;
    {
      bool got = false;
      h->_grab_mutex_cond(got);
      // A mutex that is not free at once means the histogram is in use; it is passed over, so that
      // eviction does not wait while holding the table mutex.
      if (!got) continue;
      if (h->_refs != 0) {
        h->_release_mutex();
        continue;
      }
      htab->remove(h);
      h->_release_mutex();
      delete h;
      --n;
    }
  }
  return n;
}

void histoid_t::destroyed_store(const stid_t& stid, sdesc_t* sd) {
  for (;;) {
    grab(htab_mutex);
    histoid_t* h = htab->lookup(stid);
    if (!h) {
      htab_mutex.release();
      break;
    }
    // With a descriptor the only reference must be the descriptor's own; without one there may be
    // a single other holder, such as an open bracket.
    w_assert(sd ? h->_refs == 1 : h->_refs <= 1);
    bool got = false;
    h->_grab_mutex_cond(got);
    if (!got) {
      // The table mutex is given up before the retry, so other threads can use the table in the
      // meantime; the lookup is then repeated, because the entry may have gone.
      htab_mutex.release();
      sthread_t::yield();
      continue;
    }
    // Once it is out of the table no acquire can find it, and the release() that drops the last
    // reference answers true.
    htab->remove(h);
    h->_release_mutex();
    htab_mutex.release();
    const bool recovering = smlevel_0::operating_mode == smlevel_0::t_in_analysis ||
                            smlevel_0::operating_mode == smlevel_0::t_in_redo ||
                            smlevel_0::operating_mode == smlevel_0::t_in_undo;
    // Here the call gives up one reference itself: with a descriptor, 1 becomes 0 and the
    // histogram is deleted at once.
    if (sd || recovering) {
      h->_grab_mutex();
      if (h->_refs > 0) h->_refs--;
      const bool none = h->_refs == 0;
      h->_release_mutex();
      if (none) delete h;
    } else if (h->_refs == 0) {
      delete h;
    }
    // else: the holder of the last reference deletes it at release.
    break;
  }
  if (sd) sd->add_store_utilization(nullptr);
}

// ---------------------------------------------------------------- references

void histoid_t::_grab_mutex() { W_COERCE(_mutex.acquire()); }

void histoid_t::_grab_mutex_cond(bool& got) {
  // A mutex this thread already holds counts as got, without a second acquire.
  got = _mutex.is_mine() || !_mutex.acquire(WAIT_IMMEDIATE).is_error();
}

// The caller must already be sure the histogram stays alive, normally through a reference of its
// own, since an unreferenced one may be evicted at any time.
histoid_t* histoid_t::copy() {
  _grab_mutex();
  _refs++;
  _release_mutex();
  return this;
}

bool histoid_t::release() {
  _grab_mutex();
  w_assert(_refs > 0);
  _refs--;
  // Decided under the mutex, but the deletion is left to the caller because the mutex is part of
  // the object. An unreferenced histogram still in the table answers false and stays cached.
  const bool gone = _refs == 0 && !_in_hash_table();
  _release_mutex();
  return gone;
}

// ---------------------------------------------------------------- pages

void histoid_t::install(const pginfo_t& info) {
  // __find_page() calls this with the mutex held, the bracket without it; the mutex is released
  // only if it was taken here.
  const bool took = !_have_mutex();
  if (took) _grab_mutex();
  if (_heap.NumElements() >= heap_capacity) {
    // The last array slot is a leaf, not necessarily the entry with the least space. It goes in
    // either case, so a new entry with no more space than it leaves 19 of 20. Nothing here looks
    // for an older entry of the same page.
    const pginfo_t out = _heap.RemoveN(_heap.NumElements() - 1);
    if (info.space > out.space) _heap.AddElement(info);
  } else {
    _heap.AddElement(info);
  }
  if (took) _release_mutex();
}

void histoid_t::bucket_change(uint32_t old_space, uint32_t new_space) {
  const int ob = page_p::free_space2bucket(static_cast<int>(old_space));
  const int nb = page_p::free_space2bucket(static_cast<int>(new_space));
  // Changes within a bucket need no mutex: 600 to 1000 free bytes stays in bucket 1, while 1000 to
  // 1100 moves the page to bucket 2.
  if (ob == nb) return;
  _grab_mutex();
  int32_t& o = _histogram.bucket[ob];
  // The counter stops at zero instead of going negative.
  o = o > 0 ? o - 1 : 0;
  _histogram.bucket[nb]++;
  _release_mutex();
}

int histoid_t::__find_page(bool install_if_missing, uint32_t page) {
  _grab_mutex();
  const pginfo_t target{0, page};
  int i = _heap.Match(target);
  // A full heap can take two rounds: the first install drops the last entry but does not add one
  // of zero space, and the second finds 19 entries and adds it.
  while (i < 0 && install_if_missing) {
    install(target);
    i = _heap.Match(target);
  }
  return i;
}

void histoid_t::_find_page(bool make_if_missing, uint32_t page, bool& found, pginfo_t& info) {
  const int i = __find_page(false, page);
  found = i >= 0;
  if (found) {
    // The entry leaves the heap. When the page is missing and make_if_missing is false, info is
    // left as it was.
    info = _heap.RemoveN(i);
  } else if (make_if_missing) {
    info = pginfo_t{0, page};
  }
  _release_mutex();
}

// Needs the mutex held and an index from __find_page() under that same hold. It changes the heap
// only, not the counters.
void histoid_t::_set_space(int i, uint32_t space) {
  const uint32_t old = _heap.Value(i).space;
  if (old == space) return;
  _heap.Value(i).space = space;
  if (space > old) {
    _heap.IncreasedN(i);
  } else {
    _heap.DecreasedN(i);
  }
}

void histoid_t::exists_page(uint32_t space, bool& found) {
  _grab_mutex();
  found = false;
  // Works by bucket, so true is only a hint: a page with 600 free bytes answers a request for 900,
  // as both fall in bucket 1.
  for (int b = page_p::free_space2bucket(static_cast<int>(space)); b < store_histo_t::num_buckets;
       ++b) {
    if (_histogram.bucket[b] != 0) found = true;
  }
  _release_mutex();
}

w_rc_t histoid_t::find_page(uint32_t space, bool& found, pginfo_t& info, file_p* page, int& slot) {
  w_assert(_refs >= 0);
  const pginfo_t target{space, 0};
  found = false;
  int pos = 0;
  for (;;) {
    _grab_mutex();
    pos = _heap.Search(pos, target);
    if (pos < 0) {
      _release_mutex();
      return RCOK;
    }
    // Taken out under the mutex before it is tried, so two threads do not try the same entry. A
    // page that is found stays out too, until update() or update_page() puts it back.
    info = _heap.RemoveN(pos);
    _release_mutex();
    // Entries can be stale; a page that no longer belongs to the store is dropped here without a
    // fix.
    if (!io_m::is_valid_page_of(lpid_t(_key, info.page), _key.store)) continue;
    bool got = false;
    W_DO(latch_lock_get_slot(info.page, page, space, false, got, slot));
    if (got) {
      found = true;
      return RCOK;
    }
  }
}

w_rc_t histoid_t::latch_lock_get_slot(uint32_t page_no, file_p* page, uint32_t space,
                                      bool append_only, bool& found, int& slot) {
  found = false;
  const w_rc_t rc =
      page->conditional_fix(lpid_t(_key, page_no), LATCH_EX, 0, smlevel_0::st_bad, false, 1);
  // A latch held elsewhere is no error: the caller goes on to its next candidate.
  if (rc.err_num() == stTIMEOUT) {
    smthread_t::running_stats().fm_nolatch++;
    return RCOK;
  }
  W_DO(rc);
  // Checked again under the latch, because the page can change stores after find_page() has
  // checked it.
  if (!(page->pid().stid() == _key)) {
    W_COERCE(page->update_bucket_info());
    page->unfix();
    smthread_t::running_stats().fm_page_moved++;
    return RCOK;
  }
  const w_rc_t slot_rc = page->_find_and_lock_free_slot(append_only, space, slot);
  if (!slot_rc.is_error()) {
    found = true;
    return RCOK;
  }
  W_COERCE(page->update_bucket_info());
  page->unfix();
  // Only a page without room becomes found false; other errors go to the caller, with the page
  // already unfixed.
  if (slot_rc.err_num() == eRECWONTFIT) {
    smthread_t::running_stats().fm_page_full++;
    return RCOK;
  }
  return slot_rc;
}

void histoid_t::update_page(uint32_t page, uint32_t space) {
  const int i = __find_page(true, page);
  _set_space(i, space);
  _release_mutex();
}

std::ostream& operator<<(std::ostream& o, const histoid_t& h) {
  return o << " Key=" << h._key << " heap.numelements: " << h._heap.NumElements()
           << " histogram= " << h._histogram << std::endl;
}

// ---------------------------------------------------------------- bracket

histoid_update_t::histoid_update_t(page_p& page) : _page(&page) {
  _h = histoid_t::acquire(page.pid().stid());
  const uint32_t pg = page.pid().page;
  const int i = _h->__find_page(false, pg);
  _found_in_table = i >= 0;
  _info = _found_in_table ? _h->_heap.RemoveN(i) : pginfo_t{0, pg};
  _h->_release_mutex();
  // Read from the page itself and copied into the entry, so a bracket closed on this page without
  // update() puts back the page's real figure, not the heap's older one.
  _old_space = static_cast<uint32_t>(page.free_space4bucket());
  _info.space = _old_space;
}

// Opens with no page, so replace_page() must come before update(). The reference is the bracket's
// own, and the descriptor keeps its one.
histoid_update_t::histoid_update_t(sdesc_t* sd) {
  w_assert(sd && sd->store_utilization());
  _h = sd->store_utilization()->copy();
}

void histoid_update_t::update() {
  const uint32_t now = static_cast<uint32_t>(_page->usable_space());
  // Comes first because bucket_change() takes and releases the mutex itself, while __find_page()
  // returns with it held.
  _h->bucket_change(_old_space, now);
  const int i = _h->__find_page(true, _page->pid().page);
  _h->_set_space(i, now);
  _h->_release_mutex();
  // The entry is back in the heap; the destructor must not install a second one.
  _found_in_table = false;
}

void histoid_update_t::remove() {
  if (_page && _page->is_fixed() && _page->pid().page != 0) {
    const int i = _h->__find_page(false, _page->pid().page);
    if (i >= 0) _info = _h->_heap.RemoveN(i);
    _h->_release_mutex();
  }
  _page = nullptr;
  _found_in_table = false;
  _h->bucket_change(_old_space, _info.space);
  _info = pginfo_t{};
  // Ends the bracket early: _h becomes null and the destructor has nothing left to do.
  _release();
}

void histoid_update_t::replace_page(page_p* new_page, bool reinstall) {
  // The page number is compared too, since the same page object may by now have another page
  // fixed.
  if (new_page == _page && _info.page == new_page->pid().page) return;
  if (_found_in_table && reinstall) {
    _h->bucket_change(_old_space, _info.space);
    _h->install(_info);
  }
  _page = new_page;
  const uint32_t pg = new_page->pid().page;
  // Searches the same histogram as before, so the new page must belong to the same store.
  const int i = _h->__find_page(false, pg);
  _found_in_table = i >= 0;
  _info = _found_in_table ? _h->_heap.RemoveN(i) : pginfo_t{0, pg};
  _h->_release_mutex();
}

void histoid_update_t::_release() {
  if (_h && _h->release()) delete _h;
  _h = nullptr;
}

histoid_update_t::~histoid_update_t() {
  if (!_h) return;
  // A page that had no entry when the bracket took it gets none here either.
  if (_found_in_table) {
    _h->bucket_change(_old_space, _info.space);
    _h->install(_info);
  }
  _release();
}

std::ostream& operator<<(std::ostream& o, const histoid_update_t& u) {
  o << " info: page= " << u._info.page << " space=" << u._info.space
    << " found in table: " << (u._found_in_table ? 1 : 0) << " old space: " << u._old_space;
  if (u._h) o << std::endl << "\thistoid_t:" << *u._h << std::endl;
  return o;
}
