// For tests and benchmarks of the predicate notation: a session catalog that
// holds relations by name (their records, attributes and partitionings) and
// answers the lookups of plan text as the catalog will, installed for the
// calling thread while it lives; and a data server's record access that
// answers store-file lookups from a table and records them.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pred_text.h"
#include "save_error.h"

class FakePredCatalog : public Catalog {
 public:
  // With install set, the catalog of the calling thread while it lives.
  explicit FakePredCatalog(bool install = true) : scope(install ? this : predCatalog()) {}

  struct Relation {
    ExtentRec rec;
    std::vector<AttrRec> attrs;
    PartRec parts;
  };

  // Relation rel with the attributes (their offsets and ids as given).
  Relation& add(const char* rel, std::vector<AttrRec> attrs) {
    Relation& r = rels[rel];
    std::snprintf(r.rec.name, sizeof r.rec.name, "%s", rel);
    r.rec.attrCnt = static_cast<int32_t>(attrs.size());
    r.rec.extentId = static_cast<int32_t>(rels.size());
    r.attrs = std::move(attrs);
    r.parts.numParts = 1;
    return r;
  }

  void FlushCache(bool) override {}
  int addToUniverse(const TarvRectangle&) override { return 0; }
  int updateExtStats(const char*, const Statistics&) override { return 0; }
  int getAttrRec(const char* rel, int n, AttrRec& out) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (n < 0 || n >= static_cast<int>(r->attrs.size()))
      return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
    out = r->attrs[static_cast<size_t>(n)];
    return 0;
  }
  int updateIndexStats(const char*, const char*, MinMaxVal, MinMaxVal, int) override { return 0; }
  int updateIndexStats(const char*, const char*, int) override { return 0; }
  int updateIndexStats(const char*, const char*, const TarvRectangle&) override { return 0; }

  int getExtentRec(const char* rel, ExtentRec& out) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    out = r->rec;
    return 0;
  }
  int getAttrRec(const char* rel, const char* attr, AttrRec& out) override {
    ++lookups;
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    for (const AttrRec& a : r->attrs)
      if (std::strcmp(a.name, attr) == 0) {
        out = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  using Catalog::getAttrByOffset;
  int getAttrByOffset(ExtentRec& rel, int offset, AttrRec& out) override {
    const Relation* r = find(rel.name);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    for (const AttrRec& a : r->attrs)
      if (a.offset == offset) {
        out = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  int associateStoreWithExtent(const char* store, const char* rel) override {
    associations.push_back(std::string(store) + " " + rel);
    return 0;
  }
  int getPartitionInfo(const char* rel, PartRec& out) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    out.numParts = r->parts.numParts;
    out.partMap = r->parts.partMap;
    return 0;
  }

  int lookups = 0;                        // attribute lookups by name
  std::vector<std::string> associations;  // "store relation"

 private:
  const Relation* find(const char* rel) const {
    const auto it = rels.find(rel);
    return it == rels.end() ? nullptr : &it->second;
  }
  std::map<std::string, Relation> rels;
  PredCatalogScope scope;
};

// Answers getRemoteFid from `files` (by store name, node and disk) and
// records every call as "name node disk"; an unknown store is internal
// error 23. The record operations are not used by the readers.
class FakeAccessServer : public AdtAccessServer {
 public:
  int getRemoteFid(const char* store, int node, int disk, TV_Fid& fid) override {
    const std::string key =
        std::string(store) + " " + std::to_string(node) + " " + std::to_string(disk);
    calls.push_back(key);
    const auto it = files.find(key);
    if (it == files.end()) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    fid = it->second;
    return 0;
  }
  int destroyRecord(const TV_Oid&) override { return refused(); }
  int createRec(const TV_Fid&, const char*, unsigned long, TV_Oid&, bool, bool&, char*,
                unsigned long) override {
    return refused();
  }
  int updateRec(TV_Oid&, const char*, unsigned long, bool, bool&, char*, unsigned long) override {
    return refused();
  }
  int appendRec(TV_Oid&, const char*, unsigned long) override { return refused(); }
  int getRecord(const TV_Oid&, char*, unsigned long, unsigned long&, bool, char*,
                unsigned long) override {
    return refused();
  }
  int storeNameToFid(LargeStoresAdt*, int) override { return refused(); }

  std::map<std::string, TV_Fid> files;
  std::vector<std::string> calls;

 private:
  static int refused() { return saveError(tarvFAILURE, __FILE_NAME__, __LINE__); }
};
