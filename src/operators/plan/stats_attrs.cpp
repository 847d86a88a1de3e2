// The attributes a statistics run covers and their statistics records:
// both arrays sorted once by sequence number and paired in one merge.
#include <algorithm>

#include "adt_info.h"
#include "hist_adt.h"
#include "runstats_node.h"

bool VirtualRunStats::isLargeType(int32_t typeId) {
  AdtInfo::AttrType t;
  if (t.initFromCode(typeId, nullptr) != 0) return false;
  return tarvAdtInfo.isLarge(t);
}

bool VirtualRunStats::isRelevant(int32_t typeId) {
  if (static_cast<uint32_t>(typeId) <= AdtInfo::_RealAdt || typeId == AdtInfo::_StringAdt)
    return true;
  return isLargeType(typeId);
}

int VirtualRunStats::createInfoStatIndex(CatalogArray<CattributesInfo>& attributes,
                                         CatalogArray<CstatisticsInfo>& statistics,
                                         std::vector<attrIndex>& index, int relId) {
  const int32_t n = attributes.GetNumberElements();
  std::vector<attrIndex> found;
  for (int32_t i = 0; i < n; ++i)
    if (isRelevant(attributes[i].get_attrTypeId()))
      found.push_back({attributes[i].get_attrSeq(), i, -1});
  if (found.empty()) return 0;
  std::sort(found.begin(), found.end(), compareAttrIndex);

  const int32_t m = statistics.GetNumberElements();
  std::vector<attrIndex> have(static_cast<size_t>(m));
  for (int32_t j = 0; j < m; ++j) have[static_cast<size_t>(j)] = {statistics[j].get_attrSeq(), 0, j};
  std::sort(have.begin(), have.end(), compareAttrIndex);

  size_t p = 0;
  int32_t next = m;
  for (attrIndex& e : found) {
    while (p < have.size() && have[p].seq < e.seq) ++p;
    if (p < have.size() && have[p].seq == e.seq) {
      e.statPos = have[p].statPos;
      ++p;
      continue;
    }
    const HistAdt empty;
    CstatisticsInfo& rec = statistics.addNewRec();
    rec.set(relId, e.seq, 0, 0, "", "", "", empty, 0.0, 0.0);
    e.statPos = next++;
  }
  index = std::move(found);
  return 0;
}
