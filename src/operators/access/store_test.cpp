// BaseStore's store projection and Store through the factory of a data
// server of this process: tuples passed through unchanged when every
// attribute is declared not null and rebuilt otherwise (a large attribute
// of a permanent relation always, through its copy), the result file made
// and made regular (a temporary one never), and a session without a
// database.
#include "access/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "array_types.h"
#include "framework/plan_placeholders.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "probe_operators.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"
#include "relation_world.h"
#include "store_lookup.h"
#include "tuple_processor.h"

namespace {

// What the worker that runs it sees: its client descriptor's load
// directory, and the lock the session's transaction holds on each named
// store of its disk (NL when the store is missing).
struct WorkerSeen {
  bool ran = false;
  std::string loadDir = "<none>";
  std::map<std::string, lock_mode_t> locks;
};

WorkerSeen& workerSeen() {
  static WorkerSeen s;
  return s;
}

class WorkerLook : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packAnInt(static_cast<int32_t>(names.size()));
    for (const std::string& n : names) v.packAString(n.c_str());
    return 0;
  }
  int start(Valise& v) override {
    WorkerSeen& seen = workerSeen();
    seen = WorkerSeen();
    seen.ran = true;
    const BaseClientDesc* cd = bpthread_t::me() != nullptr ? bpthread_t::me()->GetCd() : nullptr;
    if (cd != nullptr && cd->GetLoadDir() != nullptr) seen.loadDir = cd->GetLoadDir();
    int32_t n = 0;
    v.unpackAnInt(n);
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      v.unpackAString(name);
      if (name == nullptr) return tarvCORRUPT_ARG_DATA;
      stid_t store;
      lock_mode_t mode = NL;
      if (LocalOps::mine().fnameToFid(name, store) == 0)
        W_COERCE(os_m::query_lock(lockid_t(store), mode, false));
      seen.locks[name] = mode;
    }
    return 0;
  }
  std::vector<std::string> names;
};

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// The fake relations of database "db" (or of none), with the temporary mark
// and the large types told apart.
class StoreRelations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  const char* name() const override { return db.c_str(); }
  int isTempExtent(const char* relation, bool& answer) override {
    answer = std::strstr(relation, "__QTMPF_") != nullptr;
    return 0;
  }
  int getAttributeStoreName(const char* relation, const char* key, char* store, int size) override {
    std::snprintf(store, static_cast<size_t>(size), "%s_%s", relation, key);
    return 0;
  }
  int getPartitionInfo(const char*, PartRec& rec) override {
    rec = PartRec();
    return 0;
  }
  int hasLargeAttr(const char* relation, bool& answer) override {
    answer = false;
    for (const AttrRec& a : attrsOf(relation)) answer = answer || tarvAdtInfo.isLarge(a.type);
    return 0;
  }
  std::string db = "db";
};

class StoreTest : public TupleTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("IN", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 1);
    rels.add("KEPT", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 2);
    rels.add("OPEN", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, false}}, 3);
    rels.add("R__QTMPF_1", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 4);
    rels.add("BIG", {{"a", T::_Int4Adt, true}, {"t", T::_Int4ArrayAdt, true}}, 5);
    rels.add("BIG__QTMPF_2", {{"a", T::_Int4Adt, true}, {"t", T::_Int4ArrayAdt, true}}, 6);
  }

  // A stored tuple of IN.
  RecordBytes row(int32_t a, int32_t b) {
    std::vector<AttrRec> attrs = rels.attrsOf("IN");
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("IN").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // A Store of IN, stored on disk 0, into result.
  static std::unique_ptr<Store> store(const char* result, bool temporary) {
    auto* heap = new HeapFile;
    heap->outputName = "IN";
    heap->setPlacement(placementOf({{0}}));
    heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    auto s = std::make_unique<Store>();
    EXPECT_EQ(s->initialize(heap, char_array_t(result, ""), temporary, tarv_op_t::SELECT), 0);
    s->setPlacement(placementOf({{0}}));
    s->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    return s;
  }
  // The stored records of a file on disk 0 and its property, read in the
  // session's transaction.
  struct FileSeen {
    int found = -1;
    int property = -1;
    std::vector<RecordBytes> records;
  };
  FileSeen read(RelationWorld& w, const char* name) {
    operators_testing::storesSeen().clear();
    operators_testing::LendCode lend(tarv_op_t::SCAN);
    operators_testing::StoreLookup look;
    look.names = {name};
    look.readRecords = true;
    look.setPlacement(placementOf({{0}}));
    EXPECT_EQ(w.run(look).wait, 0);
    FileSeen f;
    const auto it = operators_testing::storesSeen().find({0, name});
    if (it != operators_testing::storesSeen().end()) {
      f.found = it->second.first;
      f.property = it->second.second;
    }
    f.records = operators_testing::recordsSeen()[{0, name}];
    return f;
  }

  FakeCatalog types;
  StoreRelations rels{types};
};

TEST_F(StoreTest, TheProjectionPassesTuplesThroughOnlyWhenEveryAttributeIsNotNull) {
  struct Case {
    const char* relation;
    int result;
    bool passesThrough;
  };
  const Case cases[] = {
      {"KEPT", 0, true},
      {"OPEN", 0, false},
      {"R__QTMPF_1", 0, true},
      // A temporary relation's large values keep their stores: no copy.
      {"BIG__QTMPF_2", 0, true},
      // A permanent one's are copied into its own stores: every tuple is
      // rebuilt.
      {"BIG", 0, false},
  };
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation);
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      Store op;
      op.outputName = c.relation;
      TupleProcessor proc;
      ASSERT_EQ(op.createStoreTpProc(tarv_op_t::SELECT, proc), c.result)
          << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
      if (c.result != 0) return;
      EXPECT_EQ(proc.wholeLeftTuple(), c.passesThrough);
      ProjList list;
      ASSERT_EQ(op.createStoreProjList(false, list), 0);
      ASSERT_EQ(list.count(), 2) << "one element per attribute";
      EXPECT_STREQ(list.elem(0).name, "a");
      EXPECT_STREQ(list.elem(0).storeName, "$NULL");
    });
  }
}

TEST_F(StoreTest, TheResultHoldsTheInputAndOutlivesTheQueryAsARegularFile) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  const std::vector<RecordBytes> input = {row(1, 10), row(2, 20), row(3, 30)};
  w.makeFile(0, "db.IN", input);
  struct Case {
    const char* result;
    bool temporary;
    int property;
  };
  const Case cases[] = {{"KEPT", false, smlevel_3::t_regular},
                        {"OPEN", false, smlevel_3::t_regular},
                        {"R__QTMPF_1", true, smlevel_3::t_temporary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    w.session.stats_queue.clear();
    auto op = store(c.result, c.temporary);
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    stats_entry_t* s = w.session.stats_queue.back();
    EXPECT_EQ(s->opcode, tarv_op_t::STORE);
    EXPECT_STREQ(s->resultExtentName, c.result);
    EXPECT_EQ(s->updateStats._objCnt, 3);
    delete s;
    w.session.stats_queue.clear();
    const std::string full = std::string("db.") + c.result;
    const FileSeen f = read(w, full.c_str());
    EXPECT_EQ(f.found, 0);
    EXPECT_EQ(f.property, c.property);
    // Rebuilt or passed through, the same values and layout.
    EXPECT_EQ(f.records, input);
  }
}

TEST_F(StoreTest, AnEmptyInputStillMakesARegularResultFile) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.IN", {});
  auto op = store("KEPT", false);
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const FileSeen f = read(w, "db.KEPT");
  EXPECT_EQ(f.found, 0);
  EXPECT_EQ(f.property, smlevel_3::t_regular);
  EXPECT_TRUE(f.records.empty());
  for (stats_entry_t* s : w.session.stats_queue) delete s;
  w.session.stats_queue.clear();
}

// One worker runs every operator, so what a store leaves on it is what the
// next one finds: the session's load directory, or none when the session
// has none (an earlier one cleared), and the result store locked EX for the
// transaction.
TEST_F(StoreTest, TheWorkerTakesTheSessionsLoadDirectoryAndTheResultStaysLockedEx) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.IN", {row(1, 10)});
  struct Case {
    const char* result;
    const char* loadDir;  // the session's; null for none
    const char* seen;
  };
  const Case cases[] = {{"KEPT", "/loads/first", "/loads/first"},
                        {"OPEN", nullptr, "<none>"},
                        {"R__QTMPF_1", "/loads/second", "/loads/second"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    w.session.SetLoadDir(c.loadDir);
    auto op = store(c.result, std::strstr(c.result, "__QTMPF_") != nullptr);
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();

    const OperatorMaker before = setOperatorMaker(
        tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new WorkerLook); });
    WorkerLook look;
    const std::string full = std::string("db.") + c.result;
    look.names = {full, "db.IN"};
    look.setPlacement(placementOf({{0}}));
    ASSERT_EQ(w.run(look).wait, 0);
    (void)setOperatorMaker(tarv_op_t::SCAN, before);
    ASSERT_TRUE(workerSeen().ran);
    EXPECT_EQ(workerSeen().loadDir, c.seen);
    EXPECT_EQ(workerSeen().locks[full], EX);
    EXPECT_NE(workerSeen().locks["db.IN"], EX) << "only the result is locked EX";
  }
  w.session.SetLoadDir(nullptr);
}

// The plan rewriting gives a store only a stored output; a message that
// says otherwise is refused before a tuple is read or a file made.
TEST_F(StoreTest, AnOutputThatIsNotAStoredFileIsRefused) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.IN", {row(1, 10)});
  auto op = store("KEPT", false);
  const Endpoint consumer = w.harness.world.port();
  op->setOutputInfo(SplitPolicy(), placementOf({{0}}), false);
  const auto r = w.run(*op, {consumer});
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvCORRUPT_ARG_DATA].message),
            std::string::npos)
      << r.errorText;
  EXPECT_NE(r.errorText.find("a store whose output has file type"), std::string::npos)
      << r.errorText;
  EXPECT_EQ(read(w, "db.KEPT").found, tarvFILE_NOT_FOUND);
  for (stats_entry_t* s : w.session.stats_queue) delete s;
  w.session.stats_queue.clear();
}

TEST_F(StoreTest, WithoutAnOpenDatabaseNothingIsSentOrMade) {
  RelationWorld w(1, 1);
  rels.db = "";
  w.session.catObj = &rels;
  auto op = store("KEPT", false);
  const auto r = w.run(*op);
  EXPECT_EQ(r.send, tarvDB_NOT_OPEN);
  EXPECT_EQ(w.harness.port.sent, 0);
  EXPECT_EQ(read(w, ".KEPT").found, tarvFILE_NOT_FOUND);
}

}  // namespace
