// The attributes a statistics run covers and their statistics records:
// both arrays sorted once by sequence number and paired in one merge.
#include <algorithm>
#include <array>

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

int VirtualRunStats::createInfoStatIndex(CatalogArray<CattributesInfo>& attributes,
                                         CatalogArray<CstatisticsInfo>& statistics,
                                         std::vector<attrIndex>& index, int relId) {
  const int32_t n = attributes.GetNumberElements();
  std::vector<uint64_t> found;
  found.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i)
    if (isRelevant(attributes[i].get_attrTypeId()))
      found.push_back(key(attributes[i].get_attrSeq(), i));
  if (found.empty()) return 0;
  std::sort(found.begin(), found.end());

  const int32_t m = statistics.GetNumberElements();
  std::vector<uint64_t> have(static_cast<size_t>(m));
  for (int32_t j = 0; j < m; ++j)
    have[static_cast<size_t>(j)] = key(statistics[j].get_attrSeq(), j);
  std::sort(have.begin(), have.end());

  std::vector<attrIndex> out(found.size());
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
    CstatisticsInfo& rec = statistics.addNewRec();
    rec.set(relId, e.seq, 0, 0, "", "", "", empty, 0.0, 0.0);
    e.statPos = next++;
  }
  index = std::move(out);
  return 0;
}
