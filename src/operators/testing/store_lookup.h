// For the tests of operators that make and remove named stores: a probe
// that looks names up on every disk it runs on, inside the session's
// transaction (whose uncommitted names a transaction of its own would wait
// on), answering to a code the test lends it through setOperatorMaker.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file_in_stream.h"
#include "framework/real_operator.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "opthread.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "tuple.h"
#include "valise.h"

namespace operators_testing {

// Per (disk, name): fnameToFid's answer and the store's property (-1 when
// not found).
using StoresSeen = std::map<std::pair<int, std::string>, std::pair<int, int>>;

inline StoresSeen& storesSeen() {
  static StoresSeen s;
  return s;
}

// Per (disk, name): the records of the file, in file order, when asked.
using RecordsSeen = std::map<std::pair<int, std::string>, std::vector<std::vector<unsigned char>>>;

inline RecordsSeen& recordsSeen() {
  static RecordsSeen s;
  return s;
}

class StoreLookup : public RealOperator {
 public:
  explicit StoreLookup(tarv_op_t::OpCode code = tarv_op_t::SCAN) : code(code) {}
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return code; }
  // A look leaves the session's statistics as they were: its entry stays
  // its own and goes with it.
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(code);
    v.packABool(readRecords);
    v.packAnInt(static_cast<int32_t>(names.size()));
    for (const std::string& n : names) v.packAString(n.c_str());
    return 0;
  }
  int start(Valise& v) override {
    bool records = false;
    v.unpackABool(records);
    int32_t n = 0;
    v.unpackAnInt(n);
    const LocalOps here = LocalOps::mine();
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      v.unpackAString(name);
      if (name == nullptr) return tarvCORRUPT_ARG_DATA;
      stid_t store;
      const int found = here.fnameToFid(name, store);
      int property = -1;
      smlevel_3::sm_store_property_t p;
      if (found == 0 && !os_m::get_store_property(store, p).is_error()) property = p;
      storesSeen()[{here.disk(), name}] = {found, property};
      if (found == 0 && records) readAll(store, recordsSeen()[{here.disk(), name}]);
    }
    return 0;
  }

  tarv_op_t::OpCode code;
  std::vector<std::string> names;
  bool readRecords = false;

 private:
  static void readAll(const stid_t& store, std::vector<std::vector<unsigned char>>& out) {
    out.clear();
    (void)storedRecords(store, out);
  }
};

// Lends code to StoreLookup for its life.
class LendCode {
 public:
  explicit LendCode(tarv_op_t::OpCode code) : code(code) {
    before = setOperatorMaker(code, [] { return static_cast<RealOperator*>(new StoreLookup); });
  }
  ~LendCode() { (void)setOperatorMaker(code, before); }
  LendCode(const LendCode&) = delete;
  LendCode& operator=(const LendCode&) = delete;

 private:
  tarv_op_t::OpCode code;
  OperatorMaker before = nullptr;
};

// A session catalog that names its open database ("" for none) and answers
// nothing else.
class NamedCatalog : public session_testing::fake_catalog {
 public:
  explicit NamedCatalog(const char* db = "db") : db(db) {}
  const char* name() const override { return db.c_str(); }
  std::string db;
};

// fnameToFid's answer for name on disk of the world and the store's
// property (-1 when not found), seen in the session's transaction.
inline std::pair<int, int> lookUpStore(RelationWorld& w, int disk, const char* name) {
  storesSeen().clear();
  LendCode lend(tarv_op_t::SCAN);
  StoreLookup look;
  look.names = {name};
  look.setPlacement(placementOf({{disk}}));
  if (w.run(look).wait != 0) return {-1, -1};
  const auto it = storesSeen().find({disk, name});
  return it != storesSeen().end() ? it->second : std::pair<int, int>{-1, -1};
}

}  // namespace operators_testing
