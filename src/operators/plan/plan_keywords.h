// The keywords of the plan language: one row per node keyword (and the two
// markers OPTIONAL and END_OF_PLAN) with its code, chained in buckets of its
// text_hash. The table is built at compile time; lookup is one hash and a
// walk of a chain of at most two rows.
#pragma once

#include <array>
#include <cstdint>

#include "text_adt.h"

namespace plan_keywords {

// The keyword codes; 43 is not used.
enum VOpCode : int32_t {
  HEAPFILE = 0,
  INDEX,
  OUTPUTALGO,
  FILESCAN,
  FETCHRELATION,
  FRAGDECLUSTER,
  INDEXSCAN,
  LOOPSJOIN,
  NLIDXJOIN,
  AGGRFILTERJOIN,
  FILTERDECLUSTER,
  SPATIALJOIN,
  HASHJOIN,
  MERGEJOIN,
  SORT,
  DISTINCTALGO,
  AGGRALGO,
  SEQ_UPDATE,
  IDX_UPDATE,
  SEQ_DELETE,
  CREATERELATION,
  LOADFILE,
  DROPINDEX,
  CREATEINDEX,
  DROPRELATION,
  PARTITIONRELATION,
  ASSOCIATESTOREWITHATTR,
  RUNSTATS,
  CREATEPERMSTORE,
  CREATEVIRTUALDEVICE,
  PUTEXTENTONDEVICE,
  DELETETMPFILE,
  ASSOCIATETMPSTORE,
  ASSOCIATETMPSTOREPARTITIONWITHPREVOP,
  DELETEALLTMPSTORES,
  CREATEDB,
  OPENDB,
  CLOSEDB,
  DROPDB,
  BUILDINDEX,
  FETCHOBJECT,
  INSERTVALUES,
  CMDEXEC,
  OPTIONAL = 44,
  END_OF_PLAN,
  IDX_DELETE,
  CREATEPHYSICALDEVICE,
  SETLOADDIR,
};

struct vop_word_t {
  uint32_t hash;
  const char* keyword;
  int32_t code;
  int32_t next;  // the next row of the same bucket, or -1
};

inline constexpr int kWordCount = 48;
inline constexpr int kBucketCount = 1003;

struct keyword_table_t {
  std::array<vop_word_t, kWordCount> words;
  std::array<int32_t, kBucketCount> buckets;  // first row of each bucket, or -1
};

namespace detail {

inline constexpr std::array<const char*, kWordCount> kKeywords = {
    "HEAPFILE",
    "INDEX",
    "OUTPUTALGO",
    "FILESCAN",
    "FETCHRELATION",
    "FRAGDECLUSTER",
    "INDEXSCAN",
    "LOOPSJOIN",
    "NLIDXJOIN",
    "AGGRFILTERJOIN",
    "FILTERDECLUSTER",
    "SPATIALJOIN",
    "HASHJOIN",
    "MERGEJOIN",
    "SORT",
    "DISTINCTALGO",
    "AGGRALGO",
    "SEQ_UPDATE",
    "IDX_UPDATE",
    "SEQ_DELETE",
    "CREATERELATION",
    "LOADFILE",
    "DROPINDEX",
    "CREATEINDEX",
    "DROPRELATION",
    "PARTITIONRELATION",
    "ASSOCIATESTOREWITHATTR",
    "RUNSTATS",
    "CREATEPERMSTORE",
    "CREATEVIRTUALDEVICE",
    "PUTEXTENTONDEVICE",
    "DELETETMPFILE",
    "ASSOCIATETMPSTORE",
    "ASSOCIATETMPSTOREPARTITIONWITHPREVOP",
    "DELETEALLTMPSTORES",
    "CREATEDB",
    "OPENDB",
    "CLOSEDB",
    "DROPDB",
    "BUILDINDEX",
    "FETCHOBJECT",
    "INSERTVALUES",
    "CMDEXEC",
    "OPTIONAL",
    "END_OF_PLAN",
    "IDX_DELETE",
    "CREATEPHYSICALDEVICE",
    "SETLOADDIR",
};

// Rows in code order (row i has code i below 43, i + 1 from OPTIONAL on);
// each new row goes to the front of its bucket's chain.
constexpr keyword_table_t build() {
  keyword_table_t t{};
  for (int32_t& b : t.buckets) b = -1;
  for (int i = 0; i < kWordCount; ++i) {
    const uint32_t h = text_hash(kKeywords[i]);
    int32_t& first = t.buckets[h % kBucketCount];
    t.words[i] = {h, kKeywords[i], i < 43 ? i : i + 1, first};
    first = i;
  }
  return t;
}

constexpr int chainLength(const keyword_table_t& t, int bucket) {
  int n = 0;
  for (int32_t r = t.buckets[bucket]; r != -1; r = t.words[r].next) ++n;
  return n;
}

// The buckets holding more than one row.
constexpr int sharedBuckets(const keyword_table_t& t) {
  int n = 0;
  for (int b = 0; b < kBucketCount; ++b) n += chainLength(t, b) > 1 ? 1 : 0;
  return n;
}

}  // namespace detail

inline constexpr keyword_table_t kTable = detail::build();

// One bucket is shared, by LOOPSJOIN and CREATEPERMSTORE; the lookup's cost
// rests on that.
static_assert(detail::sharedBuckets(kTable) == 1);
static_assert(text_hash("LOOPSJOIN") % kBucketCount == text_hash("CREATEPERMSTORE") % kBucketCount);
static_assert(detail::chainLength(kTable, text_hash("LOOPSJOIN") % kBucketCount) == 2);
static_assert(kTable.words[kTable.buckets[text_hash("LOOPSJOIN") % kBucketCount]].code ==
              CREATEPERMSTORE);

// The code of word (exact, case-sensitive: callers upper-case it first), or
// -1 when it is not a keyword. Records nothing.
int32_t lookup(const char* word);

}  // namespace plan_keywords
