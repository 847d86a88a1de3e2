// Free-space histograms of file stores: per store, 16 counters of its pages
// by free-space bucket and a bounded heap of candidate pages by free bytes,
// kept in one process-wide table, shared through reference counts, built
// from the store's extents on first use; and the bracket (histoid_update_t)
// that the record file manager puts around each page change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "base/sm_stats.h"
#include "page/page.h"
#include "sthread.h"
#include "w_factory.h"
#include "w_hash.h"
#include "w_list.h"

class sdesc_t;
class file_p;

// A max-heap of page entries by free space in an array (children of i at
// 2i + 1 and 2i + 2). Ties: an entry moving up stops below an equal parent;
// one moving down takes the left child when both children are equal.
class SearchableHeap {
 public:
  int NumElements() const { return static_cast<int>(_e.size()); }
  const pginfo_t& Value(int i) const { return _e[i]; }
  pginfo_t& Value(int i) { return _e[i]; }
  const pginfo_t& First() const { return _e[0]; }

  void AddElement(const pginfo_t& e) {
    _e.push_back(e);
    _up(NumElements() - 1);
  }
  void AddElementDontHeapify(const pginfo_t& e) { _e.push_back(e); }
  void Heapify() {
    for (int i = NumElements() / 2 - 1; i >= 0; --i) _down(i);
  }
  // Takes entry i out, keeping the heap order.
  pginfo_t RemoveN(int i);
  pginfo_t RemoveFirst() { return RemoveN(0); }
  // Entry i's space grew or shrank.
  void IncreasedN(int i) { _up(i); }
  void DecreasedN(int i) { _down(i); }
  bool HeapProperty() const;

  // An entry with at least target's space, resuming at start; -1 if none.
  // Descends to an entry that fits neither of whose children fits.
  int Search(int start, const pginfo_t& target) const;
  // The first entry of target's page, or -1.
  int Match(const pginfo_t& target) const;

 private:
  static bool gt(const pginfo_t& a, const pginfo_t& b) { return a.space > b.space; }
  static bool ge(const pginfo_t& a, const pginfo_t& b) { return a.space >= b.space; }
  void _up(int i);
  void _down(int i);

  std::vector<pginfo_t> _e;
};

// One store's free-space picture.
class histoid_t {
 public:
  static constexpr int heap_capacity = 20;
  static constexpr int table_target = 20;  // unreferenced histograms kept

  static void initialize_table();
  static void destroy_table();
  // The store's histogram with one reference for the caller; built from the
  // store's extents when the table has none.
  static histoid_t* acquire(const stid_t& stid);
  // Drops the histogram of a destroyed store; sd is the caller's descriptor
  // holding one reference, or null.
  static void destroyed_store(const stid_t& stid, sdesc_t* sd);
  // Destroys up to n unreferenced histograms; returns how many it did not
  // find. Called under the table mutex.
  static int _victimize(int n);
  static int table_size();
  ~histoid_t() = default;

  // Histograms come from a pool of their own, 20 at a time.
  static w_fastnew_t& factory();
  W_FACTORY_OPERATORS(histoid_t, factory())

  histoid_t* copy();
  // True when no reference is left and the histogram is out of the table:
  // the caller then deletes it.
  bool release();

  void install(const pginfo_t& info);
  void bucket_change(uint32_t old_space, uint32_t new_space);
  // Heap index of the page or -1; returns with the mutex held.
  int __find_page(bool install_if_missing, uint32_t page);
  void _find_page(bool make_if_missing, uint32_t page, bool& found, pginfo_t& info);
  void exists_page(uint32_t space, bool& found);
  // A page of the store with at least space free bytes, fixed LATCH_EX in
  // page with a free slot locked: the fitting candidates of the heap are
  // tried in turn; each one tried leaves the heap. found false when none.
  w_rc_t find_page(uint32_t space, bool& found, pginfo_t& info, file_p* page, int& slot);
  // Fixes the page without waiting and locks a free slot; a busy latch, a
  // page now of another store or a full page is found false.
  w_rc_t latch_lock_get_slot(uint32_t page_no, file_p* page, uint32_t space, bool append_only,
                             bool& found, int& slot);
  void update_page(uint32_t page, uint32_t space);

  const stid_t& key() const { return _key; }
  int32_t refs() const { return _refs; }
  int heap_size() const { return _heap.NumElements(); }
  const pginfo_t& heap_entry(int i) const { return _heap.Value(i); }
  const store_histo_t& histogram() const { return _histogram; }
  bool _in_hash_table() const { return _link.member_of() != nullptr; }

  void _grab_mutex();
  void _grab_mutex_cond(bool& got);
  bool _have_mutex() const { return _mutex.is_mine(); }
  void _release_mutex() { _mutex.release(); }

  friend std::ostream& operator<<(std::ostream&, const histoid_t&);

 private:
  explicit histoid_t(const stid_t& stid) : _key(stid) {}
  static constexpr size_t _key_offset();
  static constexpr size_t _link_offset();
  void _insert_store_pages();
  void _set_space(int i, uint32_t space);
  friend class histoid_update_t;

  stid_t _key;
  int32_t _refs = 0;
  SearchableHeap _heap;
  store_histo_t _histogram;
  smutex_t _mutex;
  w_link_t _link;
};

// The bracket around one change of a page fixed LATCH_EX: the page's entry
// is out of the heap while it is open and goes back with the page's new
// free space at update().
class histoid_update_t {
 public:
  explicit histoid_update_t(page_p& page);
  explicit histoid_update_t(sdesc_t* sd);
  ~histoid_update_t();
  histoid_update_t(const histoid_update_t&) = delete;
  histoid_update_t& operator=(const histoid_update_t&) = delete;

  void update();
  // The page was freed: it leaves the heap.
  void remove();
  // Moves the bracket to another page; with reinstall the old page's entry
  // goes back first.
  void replace_page(page_p* new_page, bool reinstall);

  friend std::ostream& operator<<(std::ostream&, const histoid_update_t&);

 private:
  void _release();

  bool _found_in_table = false;
  page_p* _page = nullptr;
  histoid_t* _h = nullptr;
  pginfo_t _info;
  uint32_t _old_space = 0;
};
