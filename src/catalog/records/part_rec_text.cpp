// A partitioning record's text form inside plans, its array form in the
// catalog's device rows, and the logical disk numbers of its disks against
// the cluster's device map.
#include <cctype>
#include <cstring>
#include <istream>
#include <ostream>
#include <vector>

#include "bpthread.h"
#include "error.h"
#include "extent_rec.h"
#include "pcomm.h"
#include "records/base_catalog_info.h"
#include "save_error.h"

namespace {

using P = tarv_op_t;

struct Keyword {
  P::part_flag_t strategy;
  const char* word;
};

// What read accepts. DONT_CARE is read but never written.
constexpr Keyword kRead[] = {
    {P::HASH, "HASH"},
    {P::RR, "RR"},
    {P::SELF, "SELF"},
    {P::IDENTITY, "IDENTITY"},
    {P::REPLICATE, "REPLICATE"},
    {P::COND_REPLICATE, "COND_REPLICATE"},
    {P::REPL_ATTR, "REPL_ATTR"},
    {P::FRAGMENT, "FRAGMENT"},
    {P::DONT_CARE_PARTITIONING, "DONT_CARE"},
};

// The longest keyword, COND_REPLICATE.
constexpr size_t kKeywordMax = 14;

// The keyword written for s; empty for the strategies without one.
const char* keywordOf(int32_t s) {
  switch (s) {
    case P::DONT_CARE_PARTITIONING:
      return "IDENTITY";
    case P::HASH:
    case P::RR:
    case P::SELF:
    case P::IDENTITY:
    case P::REPLICATE:
    case P::COND_REPLICATE:
    case P::REPL_ATTR:
    case P::FRAGMENT:
      return kRead[s].word;
    default:
      return "";
  }
}

bool namesAttribute(int32_t s) { return s == P::HASH || s == P::REPL_ATTR || s == P::FRAGMENT; }

enum class Word { kRead, kNone, kTooLong };

// Skips white space and reads one word of at most max characters into out
// (NUL-terminated; out holds max + 1). A longer word is read to its end and
// reported, never cut: a cut name would name another attribute.
Word readWord(std::istream& in, char* out, size_t max) {
  out[0] = '\0';
  std::istream::sentry ok(in);  // skips white space
  if (!ok) return Word::kNone;
  size_t n = 0;
  bool tooLong = false;
  std::streambuf* sb = in.rdbuf();
  for (int c = sb->sgetc();; c = sb->snextc()) {
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    if (std::isspace(static_cast<unsigned char>(c))) break;
    if (n < max)
      out[n++] = static_cast<char>(c);
    else
      tooLong = true;
  }
  out[n] = '\0';
  if (tooLong) return Word::kTooLong;
  return n == 0 ? Word::kNone : Word::kRead;
}

// The device map the cluster's disks are counted against: the calling
// thread's communication object's, else the coordinator's.
const partition_map_t* clusterDevMap() {
  bpthread_t* t = bpthread_t::me();
  PComm* c = t != nullptr ? t->myPComm() : nullptr;
  if (c == nullptr) c = MasterPComm;
  return c != nullptr ? &c->devMap : nullptr;
}

// The partitioning's disks on node that the cluster has.
unsigned countedDisks(const partition_map_t& mine, const partition_map_t& cluster, int node) {
  const vol_map_t* own = mine.node(node);
  const vol_map_t* has = cluster.node(node);
  if (own == nullptr || has == nullptr) return 0;
  return static_cast<unsigned>(own->count(has->count(vol_map_t::max_vols)));
}

int badArgument(const char* what, unsigned value, int line) {
  IntError(tarvBAD_PARAMS) << ELoc(__FILE_NAME__, line) << what << ' ' << value;
  return tarvBAD_PARAMS;
}

}  // namespace

int PartRec::write(std::ostream& out) const {
  const char* name = "";
  if (namesAttribute(partStrategy))
    name = partAttrName;
  else if (keywordOf(partStrategy)[0] != '\0')
    name = "NONE";
  out << keywordOf(partStrategy) << ' ' << name;
  return 0;
}

int PartRec::read(std::istream& in) {
  char keyword[kKeywordMax + 1];
  const Word k = readWord(in, keyword, kKeywordMax);
  const Keyword* found = nullptr;
  if (k == Word::kRead) {
    for (const Keyword& w : kRead)
      if (std::strcmp(w.word, keyword) == 0) found = &w;
  }
  // An unknown keyword is the calling plan node's to report.
  if (found == nullptr) return tarvCORRUPT_ASCII_PLAN;
  char name[name_size];
  switch (readWord(in, name, name_size - 1)) {
    case Word::kRead:
      break;
    case Word::kNone:
      IntError(tarvCORRUPT_ASCII_PLAN)
          << ELoc(__FILE_NAME__, __LINE__) << "no attribute after " << keyword;
      return tarvCORRUPT_ASCII_PLAN;
    case Word::kTooLong:
      IntError(tarvCORRUPT_ASCII_PLAN) << ELoc(__FILE_NAME__, __LINE__) << "an attribute name of "
                                       << keyword << " longer than " << name_size - 1;
      return tarvCORRUPT_ASCII_PLAN;
  }
  partStrategy = found->strategy;
  if (std::strcmp(name, "NONE") == 0 || partStrategy == P::SELF) name[0] = '\0';
  std::memcpy(partAttrName, name, sizeof name);
  return 0;
}

bool PartRec::match(const file_name_t& name) const {
  return partStrategy == P::HASH && std::strcmp(partAttrName, name.get()) == 0;
}

int PartRec::MapToArray(const partition_map_t& map, int count, OneDArrayAdt<int>*& array) {
  if (count < 0) count = 0;
  std::vector<int> words(static_cast<size_t>(count), 0);
  for (int i = 0; i < count; ++i) {
    if (const vol_map_t* v = map.node(i)) v->exportToBinary(words[static_cast<size_t>(i)]);
  }
  array = BaseCatalogInfo::InitInt4OneDArray(count, words.data());
  if (array == nullptr) return traceError(tarvADT_ERROR, __FILE__, __LINE__);
  return 0;
}

int PartRec::getNodeAndDiskFromLogDiskId(unsigned logDiskId, unsigned& node, unsigned& disk) const {
  const partition_map_t* cluster = clusterDevMap();
  if (cluster == nullptr) return badArgument("no cluster device map for disk", logDiskId, __LINE__);
  unsigned sum = 0;
  const int nodes = PComm::node_count();
  for (int i = 0; i < nodes; ++i) {
    const unsigned c = countedDisks(partMap, *cluster, i);
    if (logDiskId < sum + c) {
      // The counted disks are the lowest set volumes of the node.
      node = static_cast<unsigned>(i);
      disk =
          static_cast<unsigned>(partMap[i].findIndexOfNthSetBit(static_cast<int>(logDiskId - sum)));
      return 0;
    }
    sum += c;
  }
  return badArgument("logical disk beyond the partitioning's disks:", logDiskId, __LINE__);
}

int PartRec::getLogDiskIdFromNodeAndDisk(unsigned node, unsigned disk, unsigned& logDiskId) const {
  const partition_map_t* cluster = clusterDevMap();
  if (cluster == nullptr) return badArgument("no cluster device map for node", node, __LINE__);
  if (node >= static_cast<unsigned>(PComm::node_count()))
    return badArgument("node beyond the cluster:", node, __LINE__);
  if (disk >= static_cast<unsigned>(vol_map_t::max_vols))
    return badArgument("disk beyond a node's 32:", disk, __LINE__);
  unsigned sum = 0;
  for (unsigned i = 0; i < node; ++i) sum += countedDisks(partMap, *cluster, static_cast<int>(i));
  const vol_map_t* own = partMap.node(static_cast<int>(node));
  const unsigned upTo =
      own != nullptr ? static_cast<unsigned>(own->count(static_cast<int>(disk) + 1)) : 0;
  logDiskId = sum + upTo - 1;  // wraps to the largest value when nothing precedes
  return 0;
}
