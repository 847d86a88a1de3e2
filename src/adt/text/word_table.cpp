// THashTable (word_table.h): chains of nodes taken from reusable pages of
// 200, emptied into one sorted run.
#include "word_table.h"

#include <algorithm>
#include <new>

#include "w_base.h"

// The parentheses after HEntry[kBuckets] set every chain to null. The page is not zeroed, so its
// next is set by hand; its nodes stay unset until getHNode fills them.
THashTable::THashTable() {
  table = new (std::nothrow) HEntry[kBuckets]();
  nodePagesList = new (std::nothrow) HPage;
  w_assert_at(table != nullptr && nodePagesList != nullptr, "word_table", __LINE__);
  nodePagesList->next = nullptr;
  curNodePage = nodePagesList;
}

// Nodes live inside the pages, so freeing the page list frees every chain.
THashTable::~THashTable() {
  delete[] table;
  delete[] sortedRun;
  for (HPage* p = nodePagesList; p != nullptr;) {
    HPage* next = p->next;
    delete p;
    p = next;
  }
}

uint32_t THashTable::pageCount() const {
  uint32_t n = 0;
  for (const HPage* p = nodePagesList; p != nullptr; p = p->next) ++n;
  return n;
}

// When a page is full, an already linked next page is used before a new one is allocated. This is
// what reuses pages after prepareSorted rewinds to the first.
THashTable::HNode* THashTable::getHNode(uint32_t value, HNode* next) {
  if (indexInCurNodePage == kNodesPerPage) {
    if (curNodePage->next == nullptr) {
      HPage* page = new (std::nothrow) HPage;
      w_assert_at(page != nullptr, "word_table", __LINE__);
      page->next = nullptr;
      curNodePage->next = page;
    }
    curNodePage = curNodePage->next;
    indexInCurNodePage = 0;
  }
  HNode* n = &curNodePage->nodes[indexInCurNodePage++];
  n->cargo = Element{value, 1};
  n->next = next;
  return n;
}

// A new value goes to the head of its chain: 5, 1005 and 2005 all share bucket 5.
int THashTable::enterValue(uint32_t value) {
  HEntry& e = table[value % kBuckets];
  for (HNode* n = e.chain; n != nullptr; n = n->next) {
    if (n->cargo.value == value) {
      ++n->cargo.count;
      return 0;
    }
  }
  ++nrEntries_;
  e.chain = getHNode(value, e.chain);
  return 0;
}

// Copies the chains into the run and empties them, but leaves nrEntries_ standing because
// getNextSorted needs it as its bound. Call done before entering values again, or the old entries
// are still counted.
int THashTable::prepareSorted() {
  if (sortedRunBufSize < nrEntries_) {
    delete[] sortedRun;
    sortedRun = new (std::nothrow) Element[nrEntries_];
    w_assert_at(sortedRun != nullptr, "word_table", __LINE__);
    sortedRunBufSize = nrEntries_;
  }
  curNodePage = nodePagesList;
  indexInCurNodePage = 0;
  uint32_t k = 0;
  for (uint32_t b = 0; b < kBuckets; ++b) {
    for (HNode* n = table[b].chain; n != nullptr; n = n->next) sortedRun[k++] = n->cargo;
    table[b].chain = nullptr;
  }
  // Values are distinct, so the order is total.
  std::sort(sortedRun, sortedRun + k,
            [](const Element& a, const Element& b) { return a.value < b.value; });
  curEntry = 0;
  return 0;
}

int THashTable::getNextSorted(Element& out) {
  // The second test covers a read before any run exists, when nrEntries_ may be 3 but the capacity
  // is 0.
  if (curEntry >= nrEntries_ || curEntry >= sortedRunBufSize) {
    out = Element{0, 0};
    return 0;
  }
  out = sortedRun[curEntry++];
  return 0;
}

// The chains are not touched here; prepareSorted has already emptied them.
int THashTable::done() {
  if (sortedRunBufSize > kKeepRun) {
    delete[] sortedRun;
    sortedRun = nullptr;
    sortedRunBufSize = 0;
  }
  curEntry = 0;
  nrEntries_ = 0;
  return 0;
}
