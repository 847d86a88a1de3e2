// THashTable: counts how often each word hash occurs while a TEXT value's
// words are read, then hands the distinct hashes back in ascending order
// with their counts. One use: enterValue any number of times, prepareSorted
// once, nrEntries calls of getNextSorted, done. The table is then empty and
// keeps its node pages (and a sorted run of up to kKeepRun elements) for the
// next use, so a build allocates nothing per word.
#pragma once

#include <cstdint>

struct Element {
  uint32_t value;  // the word hash
  uint32_t count;  // occurrences
};

class THashTable {
 public:
  static constexpr uint32_t kBuckets = 1000;
  static constexpr uint32_t kNodesPerPage = 200;
  // A larger run is freed by done.
  static constexpr uint32_t kKeepRun = 100000;

  struct HNode {
    Element cargo;
    HNode* next;
  };
  struct HEntry {
    HNode* chain;
  };
  struct HPage {
    HPage* next;
    HNode nodes[kNodesPerPage];
  };

  THashTable();
  ~THashTable();
  THashTable(const THashTable&) = delete;
  THashTable& operator=(const THashTable&) = delete;

  int prepareToReceive() { return 0; }
  int enterValue(uint32_t value);
  int prepareSorted();
  // The element at the read position, which then advances; the caller reads
  // exactly nrEntries() of them (a read beyond answers {0, 0}).
  int getNextSorted(Element& out);
  int done();
  void reset() {}

  uint32_t nrEntries() const { return nrEntries_; }
  uint32_t runCapacity() const { return sortedRunBufSize; }
  // Node pages allocated so far.
  uint32_t pageCount() const;

 private:
  HNode* getHNode(uint32_t value, HNode* next);

  HEntry* table;
  uint32_t nrEntries_ = 0;
  Element* sortedRun = nullptr;
  uint32_t sortedRunBufSize = 0;
  uint32_t curEntry = 0;
  HPage* nodePagesList;
  HPage* curNodePage;
  uint32_t indexInCurNodePage = 0;
};
