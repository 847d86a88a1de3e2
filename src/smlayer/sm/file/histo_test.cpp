// Free-space histograms: the page heap's order and search, the bounded
// install, the table's sharing, caching and eviction, destroyed stores, and
// the page-change bracket over file pages of a real volume.
#include "file/histo.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/smthread.h"
#include "file/dir.h"
#include "file/file.h"
#include "testing/file_test_util.h"
#include "testing/vol_test_env.h"
#include "vec_t.h"
#include "volume/io.h"

using vol_testing::vol_world;

namespace {

// Pages are numbered from 1 in the order of the spaces given, so a test can name an entry by its
// position in the list.
SearchableHeap heap_of(std::initializer_list<uint32_t> spaces) {
  SearchableHeap h;
  uint32_t page = 1;
  for (uint32_t s : spaces) h.AddElement({s, page++});
  return h;
}

// The array starts as 900, 700, 300, 100, 500, 200. Taking out 700 moves 200 into its place and
// then below 500, giving 900, 500, 300, 100, 200; raising page 1 from 100 to 1000 brings it to the
// root, and setting it to 0 sends it back to a leaf.
TEST(PageHeap, KeepsTheMostFreeSpaceFirstThroughRemovalsAndChanges) {
  SearchableHeap h = heap_of({100, 900, 300, 700, 500, 200});
  EXPECT_TRUE(h.HeapProperty());
  EXPECT_EQ(h.First().space, 900u);
  EXPECT_EQ(h.RemoveN(h.Match({0, 4})).space, 700u);
  EXPECT_TRUE(h.HeapProperty());
  // Looked up after the removal, because RemoveN moves entries and older indexes no longer hold.
  const int i = h.Match({0, 1});
  h.Value(i).space = 1000;
  h.IncreasedN(i);
  EXPECT_EQ(h.First().page, 1u);
  h.Value(0).space = 0;
  h.DecreasedN(0);
  EXPECT_TRUE(h.HeapProperty());
  EXPECT_EQ(h.First().space, 900u);
  EXPECT_EQ(h.Match({0, 42}), -1);
}

TEST(PageHeap, SearchFindsAFittingEntryNotTheEmptiest) {
  // Array: 900, 700, 800, 100, 650, 50, 60
  SearchableHeap h;
  // Each space serves as the page number too. The list is already in heap order, so the indexes
  // expected below are those of the list.
  for (uint32_t s : {900, 700, 800, 100, 650, 50, 60}) h.AddElementDontHeapify({s, s});
  ASSERT_TRUE(h.HeapProperty());
  EXPECT_EQ(h.Search(0, {901, 0}), -1);  // more than the root has
  EXPECT_EQ(h.Search(0, {600, 0}), 4);   // 900 -> 700 -> 650: no child fits
  EXPECT_EQ(h.Search(0, {750, 0}), 2);   // 700 too small, its sibling fits
  EXPECT_EQ(h.Search(0, {0, 0}), 3);     // left children to a leaf
  // The resumed search returns index 2 without going down, though its children 50 and 60 would fit
  // as well.
  EXPECT_EQ(h.Search(1, {10, 0}), 2);    // resuming: the next entry fits
  EXPECT_EQ(h.Search(7, {0, 0}), -1);    // beyond the last entry
}

// Gives each test a volume and a histogram table of its own, so that table sizes count only the
// test's own stores.
class Histo : public ::testing::Test {
 protected:
  void SetUp() override {
    world.make_volume("v", 800, kVol, lvid_t(1, 1));
    histoid_t::initialize_table();
  }
  // destroy_table() asserts that no histogram is referenced, so each test has to give back the
  // references it acquired.
  void TearDown() override { histoid_t::destroy_table(); }

  stid_t new_store() {
    stid_t s;
    W_COERCE(io_m::create_store(kVol, 100, smlevel_0::st_regular, s));
    return s;
  }
  // A formatted file page of the store holding one record of len bytes.
  lpid_t file_page(const stid_t& s, int len) {
    lpid_t pid;
    W_COERCE(io_m::alloc_pages(s, lpid_t::eof, 1, &pid, false, IX, false));
    file_p p;
    W_COERCE(p.fix(pid, LATCH_EX, page_p::t_virgin, smlevel_0::st_regular));
    if (len > 0) {
      rectag_t tag;
      tag.flags = t_small;
      // The length passed in includes 12 bytes besides the body, so len must be 0 or at least 12.
      // A len of 7512 gives a body of 7500, and with 4 more bytes for the slot it leaves 600 of
      // the page's 8116 bytes free.
      tag.body_len = static_cast<uint32_t>(len - 12);
      int slot = 0;
      W_COERCE(p.find_slot(len + 4, slot, 1));
      W_COERCE(p.fill_slot(slot, tag, cvec_t(), zvec_t(len - 12)));
    }
    return pid;
  }

  static constexpr vid_t kVol{1};
  vol_world world;
};

TEST_F(Histo, EmptyStoreHasZeroCountersAndAnEmptyHeap) {
  histoid_t* h = histoid_t::acquire(new_store());
  EXPECT_EQ(h->heap_size(), 0);
  for (int32_t c : h->histogram().bucket) EXPECT_EQ(c, 0);
  EXPECT_EQ(h->refs(), 1);
  // False tells the caller not to delete: the histogram has no references now but is still in the
  // table, which the next line confirms.
  EXPECT_FALSE(h->release());  // stays in the table
  EXPECT_EQ(histoid_t::table_size(), 1);
}

// The heap stops at its capacity of 20 while the counters take in all 22 pages.
TEST_F(Histo, FirstTwentyPagesEnterTheHeapAndAllAreCounted) {
  const stid_t s = new_store();
  for (int i = 0; i < 22; i++) file_page(s, 0);
  histoid_t* h = histoid_t::acquire(s);
  EXPECT_EQ(h->heap_size(), 20);
  EXPECT_EQ(h->histogram().bucket[15], 22);
  // The figure from the extents is a little lower than the 8116 bytes a bracket reads from an
  // empty page itself.
  EXPECT_EQ(h->heap_entry(0).space, 8108u);
  // A later acquire returns the same object without reading the extents.
  histoid_t* again = histoid_t::acquire(s);
  EXPECT_EQ(again, h);
  EXPECT_EQ(h->refs(), 2);
  EXPECT_FALSE(h->release());
  EXPECT_FALSE(h->release());
}

// The heap goes from 20 entries to 19 when the new one has no more space than the last, back to 20
// with 5000, and stays at 20 when 6000 takes the place of the last.
TEST_F(Histo, InstallingIntoAFullHeapReplacesTheLastEntryOnlyWithMoreSpace) {
  const stid_t s = new_store();
  histoid_t* h = histoid_t::acquire(s);
  for (uint32_t i = 0; i < 20; i++) h->install({1000 + i, i + 1});
  const pginfo_t last = h->heap_entry(19);
  h->install({last.space, 500});  // not more: the last entry goes, nothing added
  EXPECT_EQ(h->heap_size(), 19);
  h->install({5000, 501});
  h->install({6000, 502});  // full again: replaces the last entry
  EXPECT_EQ(h->heap_size(), 20);
  EXPECT_EQ(h->heap_entry(0).page, 502u);
  EXPECT_FALSE(h->release());
}

// The 21st acquire finds 20 histograms, which is not over the target, and evicts nothing. The 22nd
// finds 21 and evicts one, so the size stays at 21; the first store's histogram is spared because
// it is still referenced.
TEST_F(Histo, AnUnreferencedHistogramIsEvictedForTheTwentySecondButNoReferencedOne) {
  std::vector<histoid_t*> held;
  for (int i = 0; i < 21; i++) {
    histoid_t* h = histoid_t::acquire(new_store());
    if (i == 0) {
      held.push_back(h);  // keeps its reference
    } else {
      EXPECT_FALSE(h->release());
    }
  }
  EXPECT_EQ(histoid_t::table_size(), 21);
  histoid_t* extra = histoid_t::acquire(new_store());
  EXPECT_EQ(histoid_t::table_size(), 21);
  EXPECT_TRUE(held[0]->_in_hash_table());
  EXPECT_FALSE(extra->release());
  EXPECT_FALSE(held[0]->release());
}

TEST_F(Histo, DestroyedStoreWithItsDescriptorDestroysTheHistogramAtOnce) {
  const stid_t s = new_store();
  sdesc_t d;
  d.init(stpgid_t(s), sinfo_s());
  // The reference from acquire() passes to the descriptor, which makes it the single one that
  // destroyed_store() expects.
  d.add_store_utilization(histoid_t::acquire(s));
  histoid_t::destroyed_store(s, &d);
  EXPECT_EQ(d.store_utilization(), nullptr);
  EXPECT_EQ(histoid_t::table_size(), 0);
}

TEST_F(Histo, DestroyedStoreWhileABracketHoldsItEndsWithTheBracket) {
  const stid_t s = new_store();
  const lpid_t pid = file_page(s, 0);
  file_p p;
  ASSERT_FALSE(p.fix(pid, LATCH_EX).is_error());
  {
    histoid_update_t u(p);
    // Without a descriptor the histogram only leaves the table, as the bracket still has a
    // reference. At the end of the block the bracket puts its entry back into the detached
    // histogram, release() answers true, and the bracket deletes it.
    histoid_t::destroyed_store(s, nullptr);
    EXPECT_EQ(histoid_t::table_size(), 0);
  }  // the bracket's release destroys it; the sanitizer build would see a leak
  EXPECT_EQ(histoid_t::table_size(), 0);
}

TEST_F(Histo, BracketMovesThePageBetweenCountersOnlyWhenItsBucketChanges) {
  const stid_t s = new_store();
  // 7512 bytes of record and 4 of slot leave 600 of 8116 free.
  const lpid_t pid = file_page(s, 8116 - 600 - 4);  // 600 free bytes: bucket 1
  histoid_t* h = histoid_t::acquire(s);
  ASSERT_EQ(h->histogram().bucket[1], 1);
  file_p p;
  ASSERT_FALSE(p.fix(pid, LATCH_EX).is_error());
  {
    histoid_update_t u(p);
    EXPECT_EQ(h->heap_size(), 0);                     // the entry is out while the bracket is open
    ASSERT_FALSE(p.truncate_rec(1, 400).is_error());  // 1000 free: still bucket 1
    // The body was 7500 bytes long, so cutting 400 leaves 7100.
    ASSERT_FALSE(p.set_rec_len(1, 7100).is_error());
    u.update();
  }
  // 600 and 1000 share bucket 1, so the counters stay put, but the heap entry still takes the new
  // figure.
  EXPECT_EQ(h->histogram().bucket[1], 1);
  ASSERT_EQ(h->heap_size(), 1);
  EXPECT_EQ(h->heap_entry(0).space, 1000u);
  {
    histoid_update_t u(p);
    // 100 more bytes cross from bucket 1 to bucket 2, so this update moves the page between the
    // counters.
    ASSERT_FALSE(p.truncate_rec(1, 100).is_error());  // 1100 free: bucket 2
    u.update();
  }
  EXPECT_EQ(h->histogram().bucket[1], 0);
  EXPECT_EQ(h->histogram().bucket[2], 1);
  EXPECT_EQ(h->heap_entry(0).space, 1100u);
  {
    histoid_update_t u(p);  // closed without update: the entry goes back as it was
  }
  ASSERT_EQ(h->heap_size(), 1);
  EXPECT_EQ(h->heap_entry(0).space, 1100u);
  {
    histoid_update_t u(p);
    // The entry is already out, so it is not found again; old and current space are both 1100 and
    // no counter changes.
    u.remove();
  }
  EXPECT_EQ(h->heap_size(), 0);
  EXPECT_EQ(h->histogram().bucket[2], 1);  // freeing leaves the counters
  EXPECT_FALSE(h->release());
}

TEST_F(Histo, FindPageFixesAFittingPageAndLocksASlotDroppingCandidatesThatFail) {
  const stid_t s = new_store();
  // Allocated before the acquire, so the histogram built from the extents already has it as its
  // one candidate.
  const lpid_t roomy = file_page(s, 0);
  histoid_t* h = histoid_t::acquire(s);
  ASSERT_EQ(h->heap_size(), 1);
  bool found = false;
  pginfo_t info;
  int slot = 0;
  {
    file_p page;
    ASSERT_FALSE(h->find_page(1000, found, info, &page, slot).is_error());
    ASSERT_TRUE(found);
    EXPECT_EQ(info.page, roomy.page);
    EXPECT_TRUE(page.is_fixed());
    EXPECT_EQ(slot, 1);
    // The lock is on the record id made of the page and the slot returned, and it is still held
    // after the call.
    EXPECT_EQ(world.locks.held(1, lockid_t(rid_t(roomy, 1))), EX);
  }
  // The entry tried is out of the heap; none is left.
  EXPECT_EQ(h->heap_size(), 0);
  {
    file_p page;
    // An empty heap is an ordinary miss: no error, and found is set back to false from the call
    // before.
    ASSERT_FALSE(h->find_page(10, found, info, &page, slot).is_error());
    EXPECT_FALSE(found);
  }
  // An entry that promises more than the page has: the page is full.
  const lpid_t tight = file_page(s, 8116 - 600 - 4);
  h->install({8000, tight.page});
  const uint32_t full_before = smthread_t::running_stats().fm_page_full;
  {
    file_p page;
    // The entry's 8000 passes the search for 4000, but the page has 600 free bytes. The call
    // counts it as full, unfixes it and goes on to an empty heap.
    ASSERT_FALSE(h->find_page(4000, found, info, &page, slot).is_error());
    EXPECT_FALSE(found);
    EXPECT_FALSE(page.is_fixed());
  }
  EXPECT_EQ(smthread_t::running_stats().fm_page_full, full_before + 1);
  // A page no longer allocated is dropped without a fix.
  h->install({8000, 700});
  {
    file_p page;
    ASSERT_FALSE(h->find_page(100, found, info, &page, slot).is_error());
    EXPECT_FALSE(found);
  }
  EXPECT_EQ(h->heap_size(), 0);
  EXPECT_FALSE(h->release());
}

TEST_F(Histo, HistogramOutlivesItsLastDescriptorAndIsReusedAsItIs) {
  const stid_t s = new_store();
  file_page(s, 0);
  histoid_t* h = nullptr;
  {
    sdesc_t d;
    d.init(stpgid_t(s), sinfo_s());
    d.add_store_utilization(histoid_t::acquire(s));
    h = d.store_utilization();
    // A histogram rebuilt from the extents would not have this entry, so finding it later proves
    // that the object was reused.
    h->install({77, 4242});  // marks this very object
  }
  EXPECT_EQ(histoid_t::table_size(), 1);
  // The descriptor gave its reference back as it went out of scope; the histogram stays cached in
  // the table with none.
  EXPECT_EQ(h->refs(), 0);
  histoid_t* again = histoid_t::acquire(s);
  EXPECT_EQ(again, h);
  // The store's one real page and the marker.
  EXPECT_EQ(again->heap_size(), 2);  // not rebuilt from the extents
  EXPECT_FALSE(again->release());
}

TEST_F(Histo, FindPageSkipsAPageLatchedElsewhereForTheNext) {
  const stid_t s = new_store();
  for (int i = 0; i < 3; i++) file_page(s, 0);
  histoid_t* h = histoid_t::acquire(s);
  ASSERT_EQ(h->heap_size(), 3);
  // Three equal entries: the search descends to the left child first.
  const uint32_t root = h->heap_entry(0).page;
  file_testing::busy_page_pool busy;
  busy.pool = page_env::bf;
  // Index 1 is the first candidate: the root fits, its left child fits too, and that child has no
  // children.
  busy.busy = h->heap_entry(1).page;
  page_env::bf = &busy;
  const uint32_t nolatch = smthread_t::running_stats().fm_nolatch;
  bool found = false;
  pginfo_t info;
  int slot = 0;
  {
    file_p page;
    const w_rc_t rc = h->find_page(100, found, info, &page, slot);
    // The page is unfixed and the real pool put back before the assertion, since a failing ASSERT
    // returns at once and would leave page_env::bf pointing at a local object.
    page.unfix();
    page_env::bf = busy.pool;
    ASSERT_FALSE(rc.is_error());
  }
  EXPECT_TRUE(found);
  EXPECT_NE(info.page, busy.busy);
  // Removing the busy entry moves the third one into index 1, where the search resumes, so that
  // page is found and the root stays untried.
  EXPECT_NE(info.page, root);
  EXPECT_EQ(smthread_t::running_stats().fm_nolatch, nolatch + 1);
  ASSERT_EQ(h->heap_size(), 1);  // both candidates tried are out
  EXPECT_EQ(h->heap_entry(0).page, root);
  EXPECT_FALSE(h->release());
}

TEST_F(Histo, PrintedFormsOfAHistogramAndABracket) {
  const stid_t s = new_store();
  const lpid_t pid = file_page(s, 0);
  histoid_t* h = histoid_t::acquire(s);
  // Fifteen zero counters and then a one: the empty page falls in the last bucket, 15.
  std::string counters = " 0/";
  for (int i = 1; i < 15; i++) counters += " 0/";
  counters += " 1/\n";
  const std::string hist =
      " Key=" + w_testing::printed(s) + " heap.numelements: 1 histogram= " + counters + "\n";
  EXPECT_EQ(w_testing::printed(*h), hist);
  file_p p;
  ASSERT_FALSE(p.fix(pid, LATCH_EX).is_error());
  {
    histoid_update_t u(p);
    // The open bracket has taken the entry out, so the heap prints 0 elements while the counters
    // print as before.
    const std::string h0 =
        " Key=" + w_testing::printed(s) + " heap.numelements: 0 histogram= " + counters + "\n";
    EXPECT_EQ(w_testing::printed(u), " info: page= " + std::to_string(pid.page) +
                                         " space=8116 found in table: 1 old space: 8116\n"
                                         "\thistoid_t:" +
                                         h0 + "\n");
  }
  EXPECT_FALSE(h->release());
}

TEST_F(Histo, ReplacePageReinstallsTheOldEntryAndTakesOutTheNewOne) {
  const stid_t s = new_store();
  const lpid_t a = file_page(s, 0);
  const lpid_t b = file_page(s, 0);
  histoid_t* h = histoid_t::acquire(s);
  ASSERT_EQ(h->heap_size(), 2);
  file_p pa, pb;
  ASSERT_FALSE(pa.fix(a, LATCH_EX).is_error());
  ASSERT_FALSE(pb.fix(b, LATCH_EX).is_error());
  {
    histoid_update_t u(pa);
    EXPECT_EQ(h->heap_size(), 1);
    // The entry of a goes back and the entry of b comes out, so the size stays at 1 and only the
    // page differs.
    u.replace_page(&pb, true);
    ASSERT_EQ(h->heap_size(), 1);
    EXPECT_EQ(h->heap_entry(0).page, a.page);
  }
  // The destructor puts b's entry back beside a's.
  EXPECT_EQ(h->heap_size(), 2);
  EXPECT_FALSE(h->release());
}

}  // namespace
