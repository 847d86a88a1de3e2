// For the tests of operators that give large values records of their own in
// a relation's stores: the fake relations with indexes, and the stores their
// large attributes are assigned, the stores with a partitioning and the
// attributes whose types carry parameters; chunked arrays made in stores.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "error.h"
#include "indexed_relations.h"
#include "large_stores.h"
#include "n_array_adt.h"
#include "save_error.h"

namespace operators_testing {

class LargeRelations : public IndexedRelations {
 public:
  using IndexedRelations::IndexedRelations;
  int getAttributeStoreName(const char* relation, const char* key, char* store, int size) override {
    const auto it = stores.find(std::string(relation) + "/" + key);
    if (it == stores.end()) {
      IntError(tarvSTORE_NOT_FOUND) << "table " << relation << " Key " << key;
      return tarvSTORE_NOT_FOUND;
    }
    std::snprintf(store, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
  }
  int getPartitionInfo(const char* name, PartRec& rec) override {
    if (partitioned.count(name) == 0) return saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = PartRec();
    return 0;
  }
  int getAttrRec(const char* relation, const char* attribute, AttrRec& rec) override {
    if (int e = IndexedRelations::getAttrRec(relation, attribute, rec)) return e;
    withParams(relation, rec);
    return 0;
  }
  int getAttrRec(const char* relation, int n, AttrRec& rec) override {
    if (int e = IndexedRelations::getAttrRec(relation, n, rec)) return e;
    withParams(relation, rec);
    return 0;
  }
  void withParams(const char* relation, AttrRec& rec) {
    const auto it = params.find(std::string(relation) + "/" + rec.name);
    if (it != params.end()) rec.type.init(rec.type.baseType(), &it->second);
  }
  // Both stores of a large attribute: "<relation>_<ATTRIBUTE>0" and "...1",
  // the second with a partitioning.
  void storesFor(const std::string& relation, const std::string& attribute) {
    std::string upper;
    for (char c : attribute) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    stores[relation + "/" + attribute + ".0"] = relation + "_" + upper + "0";
    stores[relation + "/" + attribute + ".1"] = relation + "_" + upper + "1";
    partitioned.insert(relation + "_" + upper + "1");
  }

  // "<relation>/<key>" to a store name.
  std::map<std::string, std::string> stores;
  std::set<std::string> partitioned;
  // "<relation>/<attribute>" to the type's parameters.
  std::map<std::string, StringArray> params;
};

// A chunked rows x cols array with its records in stores (through their
// access object): elements (i, i mod cols) set to i + 1 for i = 0, rows / 2
// and rows - 1, every other 0.
inline void chunkedArray(Int4ArrayAdt& v, uint32_t rows, uint32_t cols, LargeStoresAdt& stores) {
  v.setAccessPtr(stores.getAccessPtr());
  const uint32_t dims[] = {rows, cols};
  ASSERT_EQ(v.createArray(2, dims, stores), 0);
  for (uint32_t i : {0u, rows / 2, rows - 1}) {
    const uint32_t p[] = {i, i % cols};
    ASSERT_EQ(v.setVal(p, static_cast<int>(i) + 1, stores), 0);
  }
  ASSERT_EQ(v.memToDb(), 0);
  ASSERT_TRUE(v.isChunked());
}

}  // namespace operators_testing
