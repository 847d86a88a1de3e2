// The attributes a statistics run covers and their statistics records,
// paired by sequence number: through a table over the numbers when they lie
// close together, else both sorted once and merged.
#include <algorithm>
#include <array>
#include <climits>

#include "adt_info.h"
#include "hist_adt.h"
#include "runstats_node.h"

using T = AdtInfo;

bool VirtualRunStats::isLargeType(int32_t typeId) {
  // Which type ids are large, asked of the registry until it knows of
  // some (its families are made at start), then kept: the answer of an id
  // never changes while the process runs.
  static std::array<bool, T::NUM_ADTS> large{};
  static bool known = false;
  if (!known) {
    for (int32_t t = 0; t < T::NUM_ADTS; ++t) {
      large[static_cast<size_t>(t)] =
          tarvAdtInfo.isLarge(T::AttrType(static_cast<T::_AttrType>(t)));
      known = known || large[static_cast<size_t>(t)];
    }
  }
  return typeId >= 0 && typeId < T::NUM_ADTS && large[static_cast<size_t>(typeId)];
}

bool VirtualRunStats::isRelevant(int32_t typeId) {
  if (static_cast<uint32_t>(typeId) <= AdtInfo::_RealAdt || typeId == AdtInfo::_StringAdt)
    return true;
  return isLargeType(typeId);
}

namespace {

// A sequence number and a position as one unsigned key that orders as the
// signed sequence number does (then by position), compared with <, never
// by a difference, which overflows for numbers far apart; plain integers
// also sort fastest.
uint64_t key(int32_t seq, int32_t pos) {
  return static_cast<uint64_t>(static_cast<uint32_t>(seq) ^ 0x80000000u) << 32 |
         static_cast<uint32_t>(pos);
}
int32_t seqOf(uint64_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(k >> 32) ^ 0x80000000u);
}
int32_t posOf(uint64_t k) { return static_cast<int32_t>(static_cast<uint32_t>(k)); }

}  // namespace

namespace {

// Pairs found (sorted) with the statistics records in one merge: the first
// record of each sequence number by position goes to its attribute.
void pairSorted(const std::vector<uint64_t>& found, CatalogArray<CstatisticsInfo>& statistics,
                std::vector<attrIndex>& out, int relId) {
  const int32_t m = statistics.GetNumberElements();
  std::vector<uint64_t> have(static_cast<size_t>(m));
  for (int32_t j = 0; j < m; ++j)
    have[static_cast<size_t>(j)] = key(statistics[j].get_attrSeq(), j);
  std::sort(have.begin(), have.end());
  out.resize(found.size());
  size_t p = 0;
  int32_t next = m;
  for (size_t i = 0; i < found.size(); ++i) {
    attrIndex& e = out[i];
    e.seq = seqOf(found[i]);
    e.attrPos = posOf(found[i]);
    while (p < have.size() && seqOf(have[p]) < e.seq) ++p;
    if (p < have.size() && seqOf(have[p]) == e.seq) {
      e.statPos = posOf(have[p]);
      ++p;
      continue;
    }
    const HistAdt empty;
    statistics.addNewRec().set(relId, e.seq, 0, 0, "", "", "", empty, 0.0, 0.0);
    e.statPos = next++;
  }
}

// The same pairing without sorting, for sequence numbers that lie close
// together (a relation's are 0 to n - 1): a table over the range holds each
// number's attribute and its first record, read in order. false, with out
// and statistics untouched, when two attributes share a number; the merge
// then pairs them.
bool pairDense(const std::vector<uint64_t>& found, int32_t lo, uint32_t span,
               CatalogArray<CstatisticsInfo>& statistics, std::vector<attrIndex>& out, int relId) {
  // Per number: its attribute's position, then its record's; -1 for none.
  std::vector<int32_t> table(2 * (static_cast<size_t>(span) + 1), -1);
  for (uint64_t k : found) {
    int32_t& at = table[2 * static_cast<uint32_t>(seqOf(k) - lo)];
    if (at != -1) return false;
    at = posOf(k);
  }
  const int32_t m = statistics.GetNumberElements();
  for (int32_t j = 0; j < m; ++j) {
    // In range exactly when the difference, taken unsigned, is at most span.
    const uint32_t d =
        static_cast<uint32_t>(statistics[j].get_attrSeq()) - static_cast<uint32_t>(lo);
    if (d <= span && table[2 * d + 1] == -1) table[2 * d + 1] = j;
  }
  out.resize(found.size());
  size_t i = 0;
  int32_t next = m;
  for (uint32_t d = 0; d <= span; ++d) {
    const int32_t attrPos = table[2 * d];
    if (attrPos == -1) continue;
    attrIndex& e = out[i++];
    e.seq = static_cast<int32_t>(static_cast<uint32_t>(lo) + d);
    e.attrPos = attrPos;
    e.statPos = table[2 * d + 1];
    if (e.statPos != -1) continue;
    const HistAdt empty;
    statistics.addNewRec().set(relId, e.seq, 0, 0, "", "", "", empty, 0.0, 0.0);
    e.statPos = next++;
  }
  return true;
}

}  // namespace

int VirtualRunStats::createInfoStatIndex(CatalogArray<CattributesInfo>& attributes,
                                         CatalogArray<CstatisticsInfo>& statistics,
                                         std::vector<attrIndex>& index, int relId) {
  const int32_t n = attributes.GetNumberElements();
  std::vector<uint64_t> found;
  found.reserve(static_cast<size_t>(n > 0 ? n : 0));
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t i = 0; i < n; ++i) {
    if (!isRelevant(attributes[i].get_attrTypeId())) continue;
    const int32_t seq = attributes[i].get_attrSeq();
    lo = std::min(lo, seq);
    hi = std::max(hi, seq);
    found.push_back(key(seq, i));
  }
  if (found.empty()) return 0;
  std::vector<attrIndex> out;
  const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
  if (span > 4 * found.size() + 64 || !pairDense(found, lo, span, statistics, out, relId)) {
    std::sort(found.begin(), found.end());
    pairSorted(found, statistics, out, relId);
  }
  index = std::move(out);
  return 0;
}
