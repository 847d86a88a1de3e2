// For the tests and benchmarks of plan rewriting: a catalog of relations
// the test describes (partitioning, temporary, index per attribute) that
// makes temporary relations like another; ShapedOperator, a FakeOperator
// whose answers to the placement questions the test sets; the scan, store
// and deleter the rewriting inserts, which keep what they were set up
// with; and InsertedMakers, which installs their makers while it lives.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fake_plan.h"
#include "framework/session_access.h"
#include "local/operator_factory.h"
#include "schedule/inserted_operators.h"
#include "session_fakes.h"

namespace operators_testing {

// Keeps relation descriptions in a map by name and answers the catalog's questions from it, so a
// test describes relations with add() and the code under test reads them back as placements,
// attributes and temporary flags. A temporary relation takes two steps: getTmpFileName() hands out
// a name, and only createExtent() enters it in the map, after which lookups find it like an added
// one. The operators further down answer placement questions from their fields or from a catalog,
// and their initialize() stores its arguments for the test to inspect. InsertedMakers must be
// alive while operators are made, or the factory does not build these fakes.
class plan_catalog_t : public session_testing::fake_catalog {
 public:
  // The length of indexes doubles as the relation's attribute count.
  struct relation_t {
    Placement where;
    bool temporary = false;
    std::vector<IndexRec::IdxType> indexes;  // one per attribute
  };

  // A second add under the same name replaces the first description; the default gives one
  // attribute without an index.
  void add(const std::string& name, const Placement& where, bool temporary = false,
           std::vector<IndexRec::IdxType> indexes = {IndexRec::NoIndex}) {
    relations[name] = {where, temporary, std::move(indexes)};
  }

  // Reports round robin with no partitioning attribute for every relation; only the placement
  // varies.
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    const relation_t* r = find(rel);
    if (r == nullptr) return missing(rel);
    rec.init(tarv_op_t::RR, "");
    rec.partMap = r->where.map;
    rec.numParts = static_cast<int32_t>(r->where.count);
    rec.vdId = r->where.vdId;
    return 0;
  }
  int getExtentRec(const char* rel, ExtentRec& rec) override {
    const relation_t* r = find(rel);
    if (r == nullptr) return missing(rel);
    std::snprintf(rec.name, sizeof rec.name, "%s", rel);
    rec.attrCnt = static_cast<int32_t>(r->indexes.size());
    return 0;
  }
  // Attributes count from 0: with two indexes, n = 1 gives "a1" and n = 2 fails with the same
  // error as an unknown relation.
  int getAttrRec(const char* rel, int n, AttrRec& rec) override {
    const relation_t* r = find(rel);
    if (r == nullptr || n < 0 || static_cast<size_t>(n) >= r->indexes.size()) return missing(rel);
    std::snprintf(rec.name, sizeof rec.name, "a%d", n);
    rec.attrId = n;
    rec.idx.type = r->indexes[static_cast<size_t>(n)];
    return 0;
  }
  // The forced failure comes first, so it hits even a relation that exists. After that an unknown
  // name is no error: it is temporary if it contains the prefix, otherwise not.
  int isTempExtent(const char* rel, bool& temporary) override {
    if (!failTempTest.empty() && failTempTest == rel) return missing(rel);
    const relation_t* r = find(rel);
    temporary = std::strstr(rel, "__QTMPF_") != nullptr || (r != nullptr && r->temporary);
    return 0;
  }
  // Absence is an answer here, not an error: exists is false, the result 0 and rec stays
  // untouched.
  int extentExists(const char* rel, bool& exists, ExtentRec& rec) override {
    exists = find(rel) != nullptr;
    return exists ? getExtentRec(rel, rec) : 0;
  }
  // The counter rises before use, so the first name is "__QTMPF_1"; the prefix is what
  // isTempExtent() looks for.
  int getTmpFileName(char* buffer, int length) override {
    std::snprintf(buffer, static_cast<size_t>(length), "__QTMPF_%d", ++made);
    return 0;
  }
  int createExtent(const char* name, const char* like, bool temporary) override {
    const relation_t* r = find(like);
    if (r == nullptr) return missing(like);
    created.push_back(std::string(name) + " like " + like);
    // Changing a copy leaves the model relation's own temporary flag as it was.
    relation_t copy = *r;
    copy.temporary = temporary;
    relations[name] = copy;
    return 0;
  }

  std::map<std::string, relation_t> relations;
  std::vector<std::string> created;
  std::string failTempTest;  // the relation whose temporary test fails
  int made = 0;

 private:
  // The pointer leads into the map, so a later add() under that name changes what it shows.
  const relation_t* find(const char* rel) const {
    auto it = relations.find(rel != nullptr ? rel : "");
    return it == relations.end() ? nullptr : &it->second;
  }
  // Records the error and returns its code, so callers can pass it straight on.
  static int missing(const char* rel) {
    IntError(tarvEXT_NOT_FOUND) << "no relation " << (rel != nullptr ? rel : "");
    return tarvEXT_NOT_FOUND;
  }
};

// A FakeOperator that answers the placement questions as set.
class ShapedOperator : public FakeOperator {
 public:
  using FakeOperator::FakeOperator;

  // p is written only when the placement is fixed; otherwise the caller's value stays.
  int placementRequirement(bool& isFixed, Placement& p) const override {
    isFixed = fixed;
    if (fixed) p = fixedAt;
    return 0;
  }
  bool onePerNode() const override { return perNode; }
  // Any nonzero input number uses slot 1, and p is set only when a split is required.
  bool inputRequiresSplit(int i, SplitPolicy& p) const override {
    if (!required[i != 0 ? 1 : 0]) return false;
    p = split[i != 0 ? 1 : 0];
    return true;
  }
  bool requiresOutputToDisk() const override { return toDisk; }
  bool requiresInputOnDisk(int i) const override { return fromDisk[i != 0 ? 1 : 0]; }
  bool readsInputInPlace(int i) const override { return inPlace[i != 0 ? 1 : 0]; }

  bool fixed = false;
  Placement fixedAt;
  bool perNode = false;
  bool required[2] = {false, false};
  SplitPolicy split[2];
  bool toDisk = false;
  bool fromDisk[2] = {false, false};
  bool inPlace[2] = {false, false};
};

// What an inserted operator was set up with.
class FakeScan : public FakeOperator, public InsertedScan {
 public:
  FakeScan() : FakeOperator("scan", tarv_op_t::SCAN, 1) {}
  int initialize(const RealOperator* input, const char_array_t& name, bool temporary,
                 bool oid) override {
    (void)init(input, nullptr);
    outputName = name;
    tempOutput = temporary;
    withOid = oid;
    return 0;
  }
  bool withOid = false;
};

class FakeStore : public FakeOperator, public InsertedStore {
 public:
  // One class stands for both kinds of store; the code tells them apart.
  explicit FakeStore(tarv_op_t::OpCode code) : FakeOperator("store", code, 1) {}
  int initialize(const RealOperator* input, const char_array_t& relation, bool temporary,
                 tarv_op_t::OpCode from) override {
    (void)init(input, nullptr);
    outputName = relation;
    tempOutput = temporary;
    producer = from;
    return 0;
  }
  bool requiresOutputToDisk() const override { return true; }
  // Stays NO_OP until initialize() names the producing operator.
  tarv_op_t::OpCode producer = tarv_op_t::NO_OP;
};

// Placed where all its relations lie, as the catalog partitions them.
class FakeRemoveFile : public FakeOperator, public InsertedRemoveFile {
 public:
  FakeRemoveFile() : FakeOperator("remove", tarv_op_t::REMOVEFILE, 0) {}
  int initialize(const char_array_t* list, unsigned count, const char_array_t&) override {
    names.assign(list, list + count);
    return 0;
  }
  // Merges each relation's placement into p without clearing it first, so whatever the caller
  // passed in remains part of the result. The first relation that fails ends the loop with its
  // error.
  int placementRequirement(bool& isFixed, Placement& p) const override {
    isFixed = true;
    for (const char_array_t& n : names) {
      Placement one;
      if (int e = setPlacementUsingRelation(one, n)) return e;
      p |= one;
    }
    return 0;
  }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return true; }
  std::vector<char_array_t> names;
};

// The makers of the inserted operators while it lives.
class InsertedMakers {
 public:
  // Each call returns the maker it replaces, kept for the destructor. The slots must match there:
  // 0 scan, 1 store, 2 index store, 3 remove.
  InsertedMakers() {
    saved[0] = setOperatorMaker(tarv_op_t::SCAN, []() -> RealOperator* { return new FakeScan; });
    saved[1] = setOperatorMaker(tarv_op_t::STORE,
                                []() -> RealOperator* { return new FakeStore(tarv_op_t::STORE); });
    saved[2] = setOperatorMaker(
        tarv_op_t::IDXSTORE, []() -> RealOperator* { return new FakeStore(tarv_op_t::IDXSTORE); });
    saved[3] = setOperatorMaker(tarv_op_t::REMOVEFILE,
                                []() -> RealOperator* { return new FakeRemoveFile; });
  }
  ~InsertedMakers() {
    (void)setOperatorMaker(tarv_op_t::SCAN, saved[0]);
    (void)setOperatorMaker(tarv_op_t::STORE, saved[1]);
    (void)setOperatorMaker(tarv_op_t::IDXSTORE, saved[2]);
    (void)setOperatorMaker(tarv_op_t::REMOVEFILE, saved[3]);
  }
  // A copy would put the saved makers back a second time, possibly over ones installed since.
  InsertedMakers(const InsertedMakers&) = delete;
  InsertedMakers& operator=(const InsertedMakers&) = delete;

 private:
  OperatorMaker saved[4];
};

}  // namespace operators_testing
