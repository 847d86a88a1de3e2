// Tests of the memory factories: chunking and reuse of w_fastnew_t, counting,
// heap fallbacks, the statistics and histogram tables, the class-specific
// operators, and the factory behind w_error_t.
#include "w_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "w_ormel_alloc.h"
#include "w_rc.h"

// Out of memory on demand: the factories take their bookkeeping lists through
// the non-throwing operator new, which fails while this is set.
bool fail_nothrow_new = false;

// Takes memory from the ordinary operator new, so blocks from either form can go back through the
// same operator delete.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (fail_nothrow_new) return nullptr;
  try {
    return ::operator new(n);
  } catch (const std::bad_alloc&) {
    // The function is noexcept, so a bad_alloc that got out would end the program; callers of this
    // form expect null instead.
    return nullptr;
  }
}

namespace {

// The statistics row of the factory named typname, as texts; empty when the
// table holds no such row.
std::vector<std::string> RowOf(const char* typname) {
  vtable_info_array_t t;
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(w_factory_t::collect(t), 0);
  for (int r = 0; r < t.size(); r++) {
    // The first match wins, so factories alive at the same time need different names to be told
    // apart here.
    if (std::strcmp(t[r][0], typname) == 0) {
      std::vector<std::string> cells;
      for (int i = 0; i < t[r].n(); i++) cells.emplace_back(t[r][i]);
      return cells;
    }
  }
  return {};
}

int Rows() {
  vtable_info_array_t t;
  EXPECT_EQ(w_factory_t::collect(t), 0);
  return t.size();
}

// Cell 13 is the number of chunks. A missing row makes at() throw, which fails the test instead of
// reading past the end.
int Chunks(const char* typname) { return std::stoi(RowOf(typname).at(13)); }

TEST(WFastnew, ChunksAreMadeOnDemand) {
  w_fastnew_t f(24, 32, "fc_chunks", __LINE__, __FILE__);
  EXPECT_EQ(Chunks("fc_chunks"), 0);
  std::vector<void*> got;
  got.push_back(f.alloc(24));
  EXPECT_EQ(Chunks("fc_chunks"), 1);
  // With the first element these 31 use up the chunk of 32. The 33rd request below then opens a
  // second chunk and leaves 32 - 1 = 31 free.
  for (int i = 0; i < 31; i++) got.push_back(f.alloc(24));
  EXPECT_EQ(Chunks("fc_chunks"), 1);
  EXPECT_EQ(RowOf("fc_chunks").at(12), "0");  // no free element left
  got.push_back(f.alloc(24));
  EXPECT_EQ(Chunks("fc_chunks"), 2);
  EXPECT_EQ(RowOf("fc_chunks").at(12), "31");
  // Every element is distinct, word-aligned and usable over its whole size.
  for (size_t i = 0; i < got.size(); i++) {
    ASSERT_NE(got[i], nullptr);
    EXPECT_TRUE(w_base_t::is_aligned(got[i]));
    // Each element is filled with its own index, and nothing is compared until all 33 are written,
    // so an overlap would show as a wrong last byte.
    std::memset(got[i], static_cast<int>(i), 24);
  }
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(static_cast<unsigned char*>(got[i])[23], static_cast<unsigned char>(i)) << i;
  }
  f._check();
  for (void* p : got) f.dealloc(p, 24);
  f._check();
  EXPECT_EQ(f.elem_in_use(), 0u);
  // The high-water mark is the peak of elements in use and does not fall when they are released.
  EXPECT_EQ(f.high_water(), 33u);
  // Released elements are kept: refilling makes no new chunk.
  for (void*& p : got) p = f.alloc(24);
  EXPECT_EQ(Chunks("fc_chunks"), 2);
  // Everything has to be back before f goes out of scope, since its destructor reports elements
  // still in use.
  for (void* p : got) f.dealloc(p, 24);
}

TEST(WFastnew, ReleasedElementsAreReusedLastInFirstOut) {
  w_fastnew_t f(40, 4, "fc_lifo", __LINE__, __FILE__);
  void* a = f.alloc(40);
  void* b = f.alloc(40);
  void* c = f.alloc(40);
  f.dealloc(a, 40);
  f.dealloc(c, 40);
  f.dealloc(b, 40);
  // The releases were a, c, b, so they come back in the reverse order: b, c, a.
  EXPECT_EQ(f.alloc(40), b);
  EXPECT_EQ(f.alloc(40), c);
  EXPECT_EQ(f.alloc(40), a);
  f._check();
  for (void* p : {a, b, c}) f.dealloc(p, 40);
}

TEST(WFastnew, ElementsSmallerThanAPointerDoNotOverlap) {
  // With 8-byte pointers, 1 and 4 are too small to hold a link and 9 is not a multiple of the
  // pointer size. Three elements per chunk make the seven requests span three chunks.
  for (unsigned long sz : {1ul, 4ul, 9ul}) {
    w_fastnew_t f(sz, 3, "fc_small", __LINE__, __FILE__);
    std::vector<unsigned char*> got;
    for (int i = 0; i < 7; i++) {
      got.push_back(static_cast<unsigned char*>(f.alloc(static_cast<unsigned int>(sz))));
      // Filling with i + 1 rather than i keeps a zeroed element from passing as element 0.
      std::memset(got.back(), i + 1, sz);
    }
    for (int i = 0; i < 7; i++) EXPECT_EQ(got[i][sz - 1], i + 1) << sz;
    // Only the even elements are released, so whatever the free list writes into them must leave
    // the odd ones, still in use, unchanged.
    for (int i = 0; i < 7; i += 2) f.dealloc(got[i], static_cast<unsigned int>(sz));
    for (int i = 1; i < 7; i += 2) EXPECT_EQ(got[i][0], i + 1) << sz;
    f._check();
    for (int i = 1; i < 7; i += 2) f.dealloc(got[i], static_cast<unsigned int>(sz));
    EXPECT_EQ(f.elem_in_use(), 0u);
  }
}

TEST(WFastnew, OtherSizesAndArraysGoToTheHeap) {
  w_fastnew_t f(16, 8, "fc_heap", __LINE__, __FILE__);
  // 48 is not the element size of 16, so the request bypasses the chunks, yet it still counts as a
  // new and as an element in use.
  void* odd = f.alloc(48);
  ASSERT_NE(odd, nullptr);
  std::memset(odd, 1, 48);
  EXPECT_EQ(f.global_elem_in_use(), 1u);
  EXPECT_EQ(f.news(), 1u);
  EXPECT_EQ(f.elem_in_use(), 1u);
  EXPECT_EQ(Chunks("fc_heap"), 0);

  void* arr = f.array_alloc(3 * 16, 16);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(f.array_news(), 3u);
  // Elements are counted one by one, 1 + 48 / 16 = 4, while the heap counter below counts blocks:
  // the odd one and the array make 2.
  EXPECT_EQ(f.elem_in_use(), 4u);
  EXPECT_EQ(f.high_water(), 4u);
  EXPECT_EQ(f.global_elem_in_use(), 2u);
  EXPECT_EQ(RowOf("fc_heap").at(12), "0");  // nothing came from a chunk

  f.array_dealloc(arr, 3 * 16, 16);
  EXPECT_EQ(f.array_dels(), 3u);
  f.dealloc(odd, 48);
  EXPECT_EQ(f.dels(), 1u);
  EXPECT_EQ(f.global_elem_in_use(), 0u);
  EXPECT_EQ(f.elem_in_use(), 0u);
  EXPECT_EQ(f.high_water(), 4u);
}

TEST(WFastnew, ReleasingNullCountsNothing) {
  w_fastnew_t f(16, 8, "fc_null", __LINE__, __FILE__);
  void* p = f.alloc(16);
  f.dealloc(nullptr, 16);
  // 64 / 16 would be four elements, more than the one in use, so a null pointer must be turned
  // away before any counting.
  f.array_dealloc(nullptr, 64, 16);
  EXPECT_EQ(f.dels(), 0u);
  EXPECT_EQ(f.array_dels(), 0u);
  EXPECT_EQ(f.elem_in_use(), 1u);
  EXPECT_EQ(f.global_elem_in_use(), 0u);
  f.dealloc(p, 16);
}

TEST(WFastnew, StatisticsRowCells) {
  w_fastnew_t f(20, 10, "fc_row", 77, "here.cpp");
  EXPECT_EQ(f.line(), 77);
  EXPECT_STREQ(f.file(), "here.cpp");
  EXPECT_STREQ(f.typname(), "fc_row");
  EXPECT_EQ(f.elem_sz(), 20u);
  void* a = f.alloc(20);
  void* b = f.alloc(20);
  void* c = f.alloc(20);
  f.dealloc(b, 20);
  void* arr = f.array_alloc(40, 20);
  // Cell 3, elements in use, is 3 allocated - 1 released + 40 / 20 from the array = 4. The peak in
  // cell 4 is also 4, as b was released before the array came. Cells 6 to 9 are news, dels, array
  // news and array dels, with arrays kept apart from single elements.
  std::vector<std::string> want = {"fc_row", "20", "1",    "4",
                                   "4",      "1",  "3",    "1",
                                   "2",      "0",  "fast", std::to_string(sizeof(w_fastnew_t)),
                                   "8",    // free in the one chunk: 10 - 2
                                   "1",    // chunks
                                   "210",  // 10 * (20 + 1)
                                   "80"};  // 4 in use * 20
  EXPECT_EQ(RowOf("fc_row"), want);
  f.array_dealloc(arr, 40, 20);
  f.dealloc(a, 20);
  f.dealloc(c, 20);
  EXPECT_EQ(RowOf("fc_row").at(3), "0");
  // The chunk stays with the factory, so all 10 of its elements are free again, while the bytes in
  // use in cell 15 drop to 0.
  EXPECT_EQ(RowOf("fc_row").at(12), "10");
  EXPECT_EQ(RowOf("fc_row").at(15), "0");
}

TEST(WFactory, TableHasGlobalRowThenFactoriesInConstructionOrder) {
  // Other factories may already be alive, such as static ones made by earlier tests, so the test
  // compares with this count instead of fixed numbers.
  const int before = Rows();
  {
    w_fastnew_t first(8, 2, "fc_first", __LINE__, __FILE__);
    // Made with new so that it can be destroyed while first is still alive, which shows that a
    // destructor removes just its own row.
    auto* second = new w_fastnew_t(8, 2, "fc_second", __LINE__, __FILE__);
    vtable_info_array_t t;
    ASSERT_EQ(w_factory_t::collect(t), 0);
    ASSERT_EQ(t.size(), before + 2);
    EXPECT_STREQ(t[0][0], "global");
    // Rows 0 to before - 1 existed already, so index before is the first new one.
    EXPECT_STREQ(t[before][0], "fc_first");
    EXPECT_STREQ(t[before + 1][0], "fc_second");
    for (int r = 0; r < t.size(); r++) EXPECT_EQ(t[r].n(), w_factory_t::stats_cells);
    delete second;
    EXPECT_EQ(Rows(), before + 1);
    EXPECT_TRUE(RowOf("fc_second").empty());
  }
  EXPECT_EQ(Rows(), before);
}

TEST(WFactory, GlobalRowShowsPerThreadAllocatorCounters) {
  unsigned int bytes, allocs, high;
  // The counters may already hold earlier allocations, so the checks work on differences from this
  // reading.
  w_ormel_alloc_stats(bytes, allocs, high);
  EXPECT_EQ(w_ormel_thread_alloc(100, false), w_no_ormel_thread_id);
  w_ormel_thread_alloc(50, false);
  unsigned int bytes2, allocs2, high2;
  w_ormel_alloc_stats(bytes2, allocs2, high2);
  EXPECT_EQ(bytes2, bytes + 150);
  EXPECT_EQ(allocs2, allocs + 2);
  // The mark moves only when passed: from 1000 bytes with a mark of 1100 it becomes 1150, but a
  // mark of 2000 would stay.
  EXPECT_EQ(high2, std::max(high, bytes + 150));

  std::vector<std::string> row = RowOf("global");
  // This row uses the cells differently: the allocation count fills cells 3 and 5, and the mark in
  // cell 4 is in bytes, not elements. The chunk cells 12 to 14 are empty texts, so
  // Chunks("global") would throw.
  std::vector<std::string> want = {"global",
                                   "0",
                                   "0",
                                   std::to_string(allocs2),
                                   std::to_string(high2),
                                   std::to_string(allocs2),
                                   "0",
                                   "0",
                                   "0",
                                   "0",
                                   "global",
                                   "0",
                                   "",
                                   "",
                                   "",
                                   std::to_string(bytes2)};
  EXPECT_EQ(row, want);

  // With true as its second argument the call takes back an earlier allocation: 100 bytes and one
  // count off. The dealloc below undoes the one of 50.
  w_ormel_thread_alloc(100, true);
  w_ormel_thread_dealloc(50, nullptr);
  w_ormel_alloc_stats(bytes2, allocs2, high2);
  EXPECT_EQ(bytes2, bytes);
  EXPECT_EQ(allocs2, allocs);
  EXPECT_EQ(high2, std::max(high, bytes + 150));  // the mark stays
}

TEST(WFactory, HistogramTableIsEmpty) {
  w_fastnew_t f(8, 4, "fc_hist", __LINE__, __FILE__);
  void* p = f.alloc(8);
  vtable_info_array_t t;
  ASSERT_EQ(w_factory_t::collect_histogram(t), 0);
  // The table has as many rows as the statistics table, although it prints as a bare newline.
  EXPECT_EQ(t.size(), Rows());
  std::ostringstream o;
  o << t;
  EXPECT_EQ(o.str(), "\n");
  f.dealloc(p, 8);
  EXPECT_EQ(w_factory_t::overhead(), 1u);
}

TEST(WFactory, HistogramCountsAndGrows) {
  w_factory_t::histogram h;
  ASSERT_TRUE(h.reset("h", 100));
  EXPECT_EQ(h.buckets(), 100);
  ASSERT_TRUE(h.count(3));
  ASSERT_TRUE(h.count(3));
  // Bucket 250 needs more than 250 buckets, so 100 grows to 200 and then 400. The two counts of 3
  // must survive the growth.
  ASSERT_TRUE(h.count(250));  // doubles twice
  EXPECT_EQ(h.buckets(), 400);
  EXPECT_EQ(h.counts(), 3);
  EXPECT_EQ(h[3], 2u);
  EXPECT_EQ(h[250], 1u);
  EXPECT_EQ(h[399], 0u);
  // A used histogram can be reset, which clears its old counts and replaces its name.
  ASSERT_TRUE(h.reset("again", 100));
  EXPECT_EQ(h.counts(), 0);
  EXPECT_EQ(h[3], 0u);
  EXPECT_STREQ(h.name(), "again");
}

TEST(WFastnew, LeakWarningOnDestruction) {
  auto* f = new w_fastnew_t(32, 4, "fc_leak", 123, "leaky.cpp");
  f->alloc(32);
  f->alloc(32);
  // This third element goes straight back, so the warning must speak of 2 elements still in use,
  // not of 3 allocations.
  f->dealloc(f->alloc(32), 32);
  testing::internal::CaptureStderr();
  delete f;  // frees the chunks all the same
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "w_fastnew: leaky.cpp:123: Memory leak ... 2 element(s) in use!\n");

  auto* clean = new w_fastnew_t(32, 4, "fc_clean", 1, "clean.cpp");
  clean->dealloc(clean->alloc(32), 32);
  testing::internal::CaptureStderr();
  delete clean;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Declared ahead of Exact because the class's operators call it, but defined after it because
// sizeof needs the complete class.
w_fastnew_t& exact_factory();

// A class served by a factory of its own size.
struct Exact {
  W_FACTORY_OPERATORS(Exact, exact_factory())
  virtual ~Exact() = default;
  long v[3] = {4, 5, 6};
};

w_fastnew_t& exact_factory() {
  // Built on first use and kept until the program ends, so its row stays in the table for later
  // tests.
  static w_fastnew_t f(sizeof(Exact), 32, "fc_exact", __LINE__, __FILE__);
  return f;
}

// Inherits the operators of Exact, so its objects also reach exact_factory, but with a larger
// size.
struct LargerExact : Exact {
  long more[4] = {};
};

TEST(WFactory, ClassOperatorsGoThroughTheFactory) {
  w_fastnew_t& f = exact_factory();
  Exact* e = new Exact;
  EXPECT_EQ(e->v[2], 6);
  // The counts here are absolute, so no other test may use exact_factory before this one.
  EXPECT_EQ(f.news(), 1u);
  EXPECT_EQ(f.global_elem_in_use(), 0u);
  EXPECT_EQ(RowOf("fc_exact").at(13), "1");

  // A subclass is larger than the element: the heap serves it, and the
  // virtual destructor releases it with the subclass's size.
  Exact* big = new LargerExact;
  EXPECT_EQ(f.global_elem_in_use(), 1u);
  delete big;
  EXPECT_EQ(f.global_elem_in_use(), 0u);

  // For a class with a non-trivial destructor, new[] may ask for extra room to store the length;
  // the factory must still count three elements.
  Exact* arr = new Exact[3];
  EXPECT_EQ(arr[2].v[0], 4);
  EXPECT_EQ(f.array_news(), 3u);
  EXPECT_EQ(f.global_elem_in_use(), 1u);
  EXPECT_EQ(f.elem_in_use(), 4u);
  delete[] arr;
  EXPECT_EQ(f.array_dels(), 3u);

  Exact* again = new Exact;
  delete e;
  delete again;
  // The three news are e, big and again; the array is counted only in array_news.
  EXPECT_EQ(f.news(), 3u);
  EXPECT_EQ(f.dels(), 3u);
  EXPECT_EQ(f.elem_in_use(), 0u);
  EXPECT_EQ(f.global_elem_in_use(), 0u);
  EXPECT_EQ(RowOf("fc_exact").at(13), "1");
  f._check();
}

TEST(WFactory, ErrorEntriesComeFromTheirFactory) {
  {
    // The entry is released at the end of this block, so the snapshot below is taken with the
    // factory present and this entry no longer in use.
    w_rc_t warm = RC(fcNOTFOUND);  // makes the factory if no code has yet
  }
  std::vector<std::string> before = RowOf("w_error_t");
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.at(1), std::to_string(sizeof(w_error_t)));
  // The total is that of a single chunk of 32 entries, with one extra byte for each.
  EXPECT_EQ(before.at(14), std::to_string(32 * (sizeof(w_error_t) + 1)));
  const int news = std::stoi(before.at(6));
  const int dels = std::stoi(before.at(7));
  {
    w_rc_t rc = RC(fcFULL);
    rc.push(__FILE__, __LINE__, fcEMPTY);
    w_rc_t copy = rc;
    std::vector<std::string> during = RowOf("w_error_t");
    // RC makes one entry and push a second; the copy adds none.
    EXPECT_EQ(std::stoi(during.at(6)), news + 2);
    EXPECT_EQ(std::stoi(during.at(3)), std::stoi(before.at(3)) + 2);
    EXPECT_EQ(copy.err_num(), fcEMPTY);
  }
  std::vector<std::string> after = RowOf("w_error_t");
  // Two releases, not four: rc and copy are both gone, yet each entry went back once.
  EXPECT_EQ(std::stoi(after.at(7)), dels + 2);
  EXPECT_EQ(after.at(3), before.at(3));
}

TEST(WFactoryDeathTest, ReleasingMoreArrayElementsThanInUseStops) {
  w_fastnew_t f(16, 8, "fc_over", __LINE__, __FILE__);
  void* p = f.array_alloc(32, 16);
  // 64 / 16 = 4 elements exceed the 2 in use. The death test runs the statement in a child
  // process, so p is still allocated here and is released properly below.
  EXPECT_DEATH(f.array_dealloc(p, 64, 16), "assertion failed in \"w_factory:172\"");
  f.array_dealloc(p, 32, 16);
}

TEST(WFactoryDeathTest, NoMemoryForTheRecordListIsFatal) {
  w_fastnew_t first(8, 2, "fc_first_ok", __LINE__, __FILE__);  // the list of all exists
  EXPECT_DEATH(
      {
        fail_nothrow_new = true;
        w_fastnew_t f(8, 2, "fc_no_memory", __LINE__, __FILE__);
      },
      "fatal error:\n1\\. error in w_factory:99 Malloc failed : out of memory \n\n");
}

TEST(WFactoryDeathTest, HistogramRowCannotBeFilled) {
  vtable_info_array_t t;
  // The row has its full 16 cells, so the assertion comes from vtable_collect itself and not from
  // a table that is too small.
  ASSERT_EQ(t.init(1, 16), 0);
  w_factory_t::histogram h;
  EXPECT_DEATH(h.vtable_collect(t[0]), "assertion failed in \"w_factory:89\"");
}

}  // namespace
