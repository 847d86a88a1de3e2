// The facade's records built from catalog rows: a relation's ExtentRec, an
// attribute's AttrRec with the index it leads, a relation's SortRec and a
// store's PartRec, and the reverse of the sort order into a SYS_ORDERING
// row. Every row comes through the session's catalog object and its caches.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "error.h"
#include "facade/session_catalog.h"
#include "save_error.h"
#include "string_array.h"

namespace {

// The name cut to size - 1 bytes and ended; size is at least 1. Called for
// every record built, so no formatting call.
void copyName(char* to, size_t size, const char* from) {
  const size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
  if (n > 0) std::memcpy(to, from, n);
  to[n] = '\0';
}

// An index key bound from its stored text: none gives the integer 0, a text
// with a "." the double it starts with, any other the integer it starts
// with ("1e5" is 1). Read without the locale; leading blanks and a "+" are
// skipped, and a text that does not start with a number, or one out of
// range, gives 0 of its kind.
MinMaxVal boundFromText(const char* text) {
  MinMaxVal v;
  v.Set(0);
  if (text == nullptr) return v;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (p < end &&
         (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v'))
    ++p;
  if (p < end && *p == '+') ++p;
  if (std::strchr(text, '.') != nullptr) {
    double d = 0;
    if (std::from_chars(p, end, d).ec != std::errc()) d = 0;
    v.Set(d);
  } else {
    int i = 0;
    if (std::from_chars(p, end, i).ec != std::errc()) i = 0;
    v.Set(i);
  }
  return v;
}

// The first key attribute of an index row; false (recorded) when the row has
// none: such a row is damaged and names no attribute.
bool leadingKey(CindicesInfo& row, int& first) {
  Int4OneDArray* keys = row.get_attrs();
  if (keys != nullptr && keys->getVal(0u, first) == 0) return true;
  IntError(tarvFAILURE) << "the index " << (row.get_name() != nullptr ? row.get_name() : "")
                        << " has no first key attribute " << ELoc(__FILE_NAME__, __LINE__);
  return false;
}

void fillIndexPart(CindicesInfo& row, IndexRec& idx) {
  idx.clustered = row.get_isClustered();
  idx.isUnique = row.get_isUnique();
  idx.type = static_cast<IndexRec::IdxType>(row.get_indexKind());
  idx.universe = row.get_universe().box();
  idx.minValue = boundFromText(row.get_minValue());
  idx.maxValue = boundFromText(row.get_maxValue());
  idx.numUniqKeys = row.get_uniqKeys();
  copyName(idx.name, sizeof idx.name, row.get_name());
}

void resetIndexPart(IndexRec& idx) {
  idx.minValue.Set(0);
  idx.maxValue.Set(0);
  idx.numUniqKeys = 0;
  idx.clustered = false;
  idx.isUnique = false;
  idx.type = IndexRec::NoIndex;
  idx.universe = TarvRectangle();  // the null box
  idx.name[0] = '\0';
}

// The first row led by attribute attrSeq fills the index part; false when
// none is.
bool indexOf(CatalogArray<CindicesInfo>& rows, int attrSeq, IndexRec& idx) {
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    int first = 0;
    if (!leadingKey(rows[i], first) || first != attrSeq) continue;
    fillIndexPart(rows[i], idx);
    return true;
  }
  return false;
}

// avgObjLen: the bytes of the relation's pages (NUMPAGES of 8192 bytes)
// over its tuples, truncated; kept inside the int range whatever the stored
// counts hold.
int32_t averageLength(double pages, int32_t tuples, int32_t fixedLen) {
  if (tuples == 0) return fixedLen;
  const double q = std::trunc(pages * 8192.0 / static_cast<double>(tuples));
  if (std::isnan(q)) return 0;
  if (q >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (q <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(q);
}

}  // namespace

int SessionCatalog::GetOldExtentRec(const char* relName, ExtentRec& rec) {
  CatalogArray<CrelationsInfo> rels;
  if (int e = newCatalog->getExtentInfo(relName, rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  CrelationsInfo& rel = rels[0];
  CtypesInfo type;
  if (int e = newCatalog->getTypesInfo(rel.get_typeId(), type))
    return traceError(e, __FILE__, __LINE__);
  copyName(rec.name, sizeof rec.name, rel.get_name());
  rec.objCnt = rel.get_numTuples();
  rec.fixedObjLen = type.get_length();
  rec.objLen = type.get_isVariableLength() ? -1 : rec.fixedObjLen;
  rec.extentId = type.get_typeId();
  rec.attrCnt = type.get_numAttr();
  rec.attrPtr = 0;
  const int category = rel.get_category();
  rec.isView = category == 1 || category == 2 ? 1 : 0;
  CatalogArray<CindicesInfo> indexes;
  if (int e = newCatalog->getIndicesInfo(relName, indexes))
    return traceError(e, __FILE__, __LINE__);
  rec.indexCnt = indexes.GetNumberElements();
  rec.avgObjLen = averageLength(rel.get_numPages(), rec.objCnt, rec.fixedObjLen);
  return 0;
}

int SessionCatalog::GetOldAttrRec(const char* relName, const char* attrName, AttrRec& rec) {
  if (attrName != nullptr && std::strcmp(attrName, oidAttrRec.name) == 0) {
    rec.copyAttrRec(oidAttrRec);
    return 0;
  }
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(relName, attrs))
    return traceError(e, __FILE__, __LINE__);
  int found = -1;
  for (int a = 0; a < attrs.GetNumberElements() && found < 0 && attrName != nullptr; ++a) {
    const char* n = attrs[a].get_name();
    if (n != nullptr && std::strcmp(n, attrName) == 0) found = a;
  }
  if (found < 0) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  if (int e = GetOldAttrRecByNumber(attrs, found, rec)) return traceError(e, __FILE__, __LINE__);
  if (int e = GetOldAttrIndexInfo(relName, rec)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::GetOldAttrRecByNumber(CatalogArray<CattributesInfo>& attrRows, int n,
                                          AttrRec& rec) {
  // The callers pass a position they checked; one outside the rows is
  // refused all the same, the record untouched.
  if (n < 0 || n >= attrRows.GetNumberElements())
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  CattributesInfo& row = attrRows[n];
  rec.offset = row.get_offset();
  rec.extentId = static_cast<uint32_t>(row.get_tupleTypeId());
  rec.attrId = static_cast<uint32_t>(row.get_attrSeq());
  copyName(rec.name, sizeof rec.name, row.get_name());
  rec.isNotNull = row.get_isNotNull();
  CtypesInfo type;
  if (int e = newCatalog->getTypesInfo(row.get_attrTypeId(), type))
    return traceError(e, __FILE__, __LINE__);
  rec.length = type.get_length();
  const char* para = type.get_paraVal();
  StringArray params;
  if (para != nullptr && para[0] != '\0') params.Unpack(para);
  const auto base = static_cast<AdtInfo::_AttrType>(type.get_baseType());
  AdtInfo::AttrType t(base);
  if (params.GetCount() > 0) {
    if (int e = t.init(base, &params)) return traceError(e, __FILE__, __LINE__);
  }
  rec.type = t;
  resetIndexPart(rec.idx);
  return 0;
}

int SessionCatalog::GetOldAttrIndexInfo(const char* relName, AttrRec& rec) {
  CatalogArray<CindicesInfo> indexes;
  if (int e = newCatalog->getIndicesInfo(relName, indexes))
    return traceError(e, __FILE__, __LINE__);
  indexOf(indexes, static_cast<int>(rec.attrId), rec.idx);
  return 0;
}

int SessionCatalog::GetOldSortRec(const char* relName, SortRec& sort) {
  sort.baseRelName[0] = '\0';
  CatalogArray<CorderingInfo> rows;
  if (int e = newCatalog->getOrderingInfo(relName, rows)) return traceError(e, __FILE__, __LINE__);
  if (rows.GetNumberElements() == 0) return 0;
  CorderingInfo& row = rows[0];
  std::vector<std::string> words;
  if (const char* text = row.get_attributeName()) {
    for (const char* p = text; *p != '\0';) {
      while (*p == ' ') ++p;
      const char* w = p;
      while (*p != '\0' && *p != ' ') ++p;
      if (p > w) words.emplace_back(w, p);
    }
  }
  // A row naming fewer attributes than it counts gives the ones it names:
  // nothing is read past its text, and no count it holds sizes memory.
  int n = row.get_numSortAttr();
  if (n > static_cast<int>(words.size())) n = static_cast<int>(words.size());
  sort.SetNumAttr(n);
  Int4OneDArray* collation = row.get_collation();
  for (int i = 0; i < n; ++i) {
    int s = ASCENDING;
    if (collation == nullptr || collation->getVal(static_cast<unsigned>(i), s) != 0) {
      IntError(tarvFAILURE) << "the sort order of " << relName << " has no direction " << i << ' '
                            << ELoc(__FILE_NAME__, __LINE__);
      s = ASCENDING;
    }
    sort.SetSortAttr(i, words[i].c_str(), static_cast<SortStrategy>(s));
  }
  if (const char* base = row.get_baseRelName()) sort.SetBaseRelName(base);
  return 0;
}

int SessionCatalog::MakeOrderingInfo(const char* relName, CorderingInfo& orderRow,
                                     const SortRec& sort) {
  CatalogArray<CrelationsInfo> rels;
  if (int e = newCatalog->getExtentInfo(relName, rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() == 0) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
  const int n = sort.numSortAttr > 0 ? sort.numSortAttr : 0;
  std::string names;
  std::vector<int> strategies(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (i > 0) names += ' ';
    if (const char* a = sort.GetSortAttrName(i)) names += a;
    strategies[static_cast<size_t>(i)] = sort.GetSortStrategy(i);
  }
  orderRow.set_relId(rels[0].get_relId());
  orderRow.set_attributeName(names.c_str());
  orderRow.set_collation(BaseCatalogInfo::InitInt4OneDArray(n, strategies.data()));
  orderRow.set_numSortAttr(n);
  orderRow.set_baseRelId(0);
  orderRow.set_baseRelName(sort.GetBaseRelName());
  return 0;
}

int SessionCatalog::GetOldPartRec(const char* relName, int storeId, PartRec& part) {
  CatalogArray<CpartitionsInfo> rows;
  if (int e = newCatalog->getPartitionsInfo(storeId, rows))
    return traceError(e, __FILE__, __LINE__);
  // A named store entered for a relation, or moved to another, has no
  // partitioning until one is set: it is spread nowhere yet, the null
  // partitioning's strategy on no attribute, no fragments and device 0,
  // and no disk is added to the map. A relation's own store is entered
  // with its row: one without is a damaged catalog.
  if (rows.GetNumberElements() == 0) {
    CatalogArray<CrelationsInfo> rel;
    if (int e = newCatalog->getExtentInfo(relName, rel)) return traceError(e, __FILE__, __LINE__);
    if (rel.GetNumberElements() == 0 || rel[0].get_relId() == storeId) {
      IntError(tarvPART_CAT_CORRUPT) << "store " << storeId << " of " << relName
                                     << " has no partitioning " << ELoc(__FILE_NAME__, __LINE__);
      return tarvPART_CAT_CORRUPT;
    }
    part.partStrategy = PartRec::null.partStrategy;
    part.partAttrName[0] = '\0';
    part.numParts = 0;
    part.vdId = 0;
    return 0;
  }
  CpartitionsInfo& row = rows[0];
  part.partStrategy = static_cast<tarv_op_t::part_flag_t>(row.get_strategy());
  part.numParts = row.get_numFrags();
  int vdId = row.get_vdId();
  // A system view read on every disk lies on the device of every disk as
  // it is now: a disk added since the row was written extends that device
  // under a new id, and the view's producers run on the new disk too.
  bool perDiskView = false;
  if (std::strncmp(relName, "SYS_V_", 6) == 0 && vdId != NewCatalog::ALL_VDID)
    if (int e = newCatalog->IsAllDevicesRow(vdId, perDiskView))
      return traceError(e, __FILE__, __LINE__);
  if (perDiskView) vdId = NewCatalog::ALL_VDID;
  if (int e = newCatalog->GetDevMap(vdId, part.partMap, false))
    return traceError(e, __FILE__, __LINE__);
  part.vdId = vdId;
  if (perDiskView) part.numParts = part.partMap.dev_set_count();
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(relName, attrs))
    return traceError(e, __FILE__, __LINE__);
  int seq = -1;
  Int4OneDArray* seqs = row.get_attrSeq();
  if (seqs != nullptr && seqs->dim() > 0 && seqs->getVal(0u, seq) != 0) {
    IntError(tarvFAILURE) << "the partitioning of store " << storeId
                          << " has an unreadable attribute " << ELoc(__FILE_NAME__, __LINE__);
    seq = -1;
  }
  part.partAttrName[0] = '\0';
  for (int a = 0; a < attrs.GetNumberElements(); ++a) {
    if (attrs[a].get_attrSeq() != seq) continue;
    copyName(part.partAttrName, sizeof part.partAttrName, attrs[a].get_name());
    break;
  }
  return 0;
}
