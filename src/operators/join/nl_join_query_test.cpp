// The nested-loops joins run through the scheduler on the data server of
// this process, over one disk and over three, and through the coordinator's
// scheduler over three data-server processes of two disks each: HeapFile R (replicated to
// every instance through the scan and the store the rewriting inserts) and
// HeapFile S, with B+-tree indexes on S.x and S.s and an R-tree on S.c ->
// NlJoin or NlIdxJoin (two phases) -> FinalResult RES. The result relation
// holds what a nested loop over the same rows in this test finds, for
// equality, range and overlap predicates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admission.h"
#include "circle_adt.h"
#include "client_desc.h"
#include "cluster_world.h"
#include "error_table.h"
#include "framework/plan_placeholders.h"
#include "hang_guard.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "join/nl_idx_join.h"
#include "join/nl_join.h"
#include "join_plans.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "query_world.h"
#include "relation_world.h"
#include "schedule/inserted_operators.h"
#include "schedule/new_scheduler.h"
#include "store_lookup.h"
#include "string_adt.h"

namespace {

using operators_testing::AdmissionScope;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using T = AdtInfo;

// Database "db" with every relation spread round robin over disks 0 to
// disks - 1 of each of the first `nodes` nodes; S's attributes x, s and c carry the indexes S_X,
// S_S (B+-trees) and S_C (an R-tree). The rewriting's copy of input 0 is
// always "__QTMPF_R0", made like R.
class NlRelations : public operators_testing::IndexedRelations {
 public:
  explicit NlRelations(FakeCatalog& types) : IndexedRelations(types) {
    indexes = {{{"S", "x"}, "S_X"}, {{"S", "s"}, "S_S"}, {{"S", "c"}, "S_C"}};
  }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    std::vector<int> all;
    for (int d = 0; d < disks; ++d) all.push_back(d);
    const Placement where = placementOf(std::vector<std::vector<int>>(nodes, all));
    rec.init(tarv_op_t::RR, "");
    rec.partMap = where.map;
    rec.numParts = static_cast<int>(where.count);
    return 0;
  }
  int hasLargeAttr(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
  int getTmpFileName(char* buffer, int length) override {
    std::snprintf(buffer, static_cast<size_t>(length), "__QTMPF_R0");
    return 0;
  }
  int createExtent(const char*, const char*, bool) override { return 0; }
  int disks = 1;
  size_t nodes = 1;
};

// The deleter of the plan's temporary relations, for a catalog without
// the facade the real one asks: it removes each name's file from every
// disk of the world, where the rewriting's copy of input 0 was stored.
class FileDropper : public RealOperator, public InsertedRemoveFile {
 public:
  static inline int disks = 1;
  int initialize(const char_array_t* names, unsigned count, const char_array_t&) override {
    for (unsigned i = 0; i < count; ++i) _names.emplace_back(names[i].data);
    return 0;
  }
  int placementRequirement(bool& fixed, Placement& p) const override {
    std::vector<int> all;
    for (int d = 0; d < disks; ++d) all.push_back(d);
    fixed = true;
    p = placementOf({all});
    return 0;
  }
  int numOfInputs() const override { return 0; }
  int collectStats(Valise&, bool) override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::REMOVEFILE; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packAnInt(static_cast<int32_t>(_names.size()));
    for (const std::string& n : _names) v.packAString(("db." + n).c_str());
    return 0;
  }
  int start(Valise& v) override {
    int32_t n = 0;
    v.unpackAnInt(n);
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      v.unpackAString(name);
      if (name == nullptr) return tarvCORRUPT_ARG_DATA;
      if (int e = LocalOps::mine().removeFile(name, false, false)) return e;
    }
    return 0;
  }

 private:
  std::vector<std::string> _names;
};

// One row of R (a, s, c, n) or S (x, s, c, n).
struct Row {
  int32_t key;
  std::string text;
  int32_t cx, cy, r;
  int32_t n;
  bool nullKey = false;
};

// The predicate of a case over R (left) and S (right), and the same test
// in C++ for the nested loop.
enum class Attr { kKey = 0, kText = 1, kCircle = 2, kNumber = 3 };
struct Comparison {
  const char* what;
  Attr attr;
  AdtInfo::Operators op;  // R's attribute op S's
};

bool holds(const Comparison& c, const Row& r, const Row& s) {
  switch (c.attr) {
    case Attr::kKey:
      return c.op == AdtInfo::_eq   ? r.key == s.key
             : c.op == AdtInfo::_lt ? r.key < s.key
                                    : r.key > s.key;
    case Attr::kText: {
      const int order = std::strcmp(r.text.c_str(), s.text.c_str());
      return c.op == AdtInfo::_eq ? order == 0 : c.op == AdtInfo::_lt ? order < 0 : order > 0;
    }
    case Attr::kCircle:
      return CircleAdt(r.cx, r.cy, r.r).overlap(CircleAdt(s.cx, s.cy, s.r));
    case Attr::kNumber:
      return false;
  }
  return false;
}

class NlJoinQuery : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    const std::initializer_list<FakeRelations::Column> r = {{"a", T::_Int4Adt},
                                                            {"s", T::_StringAdt, true},
                                                            {"c", T::_CircleAdt, true},
                                                            {"n", T::_Int4Adt, true}};
    rels.add("R", r, 1);
    rels.add("__QTMPF_R0", r, 5);
    rels.add("S",
             {{"x", T::_Int4Adt, true},
              {"s", T::_StringAdt, true},
              {"c", T::_CircleAdt, true},
              {"n", T::_Int4Adt, true}},
             2);
    rels.add("RES", {{"rn", T::_Int4Adt, true}, {"sn", T::_Int4Adt, true}}, 3);
    rels.add("__QTMPF_J", {{"rn", T::_Int4Adt, true}, {"sn", T::_Int4Adt, true}}, 4);
  }
  const AttrRec& attrOf(const char* rel, int i) {
    return rels.attrsOf(rel)[static_cast<size_t>(i)];
  }
  Tuple tupleOf(const char* rel, const Row& row) {
    Int4Adt key(row.key), n(row.n);
    if (row.nullKey) key.setNullFlag(true);
    StringAdt s;
    s.setStrVal(row.text.c_str());
    CircleAdt c(row.cx, row.cy, row.r);
    baseAdt* values[4] = {&key, &s, &c, &n};
    std::vector<AttrRec> attrs = rels.attrsOf(rel);
    Tuple t;
    EXPECT_EQ(t.buildTupleData(4, attrs.data(), values, rels.rec(rel).fixedObjLen, true), 0);
    return t;
  }
  RecordBytes result(int32_t rn, int32_t sn) {
    Int4Adt a(rn), b(sn);
    baseAdt* values[2] = {&a, &b};
    std::vector<AttrRec> attrs = rels.attrsOf("RES");
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("RES").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }

  // R's rows on the disks round robin as plain files; S's with their
  // index entries.
  void store(RelationWorld& w, int disks, const std::vector<Row>& r, const std::vector<Row>& s) {
    std::vector<std::vector<RecordBytes>> parts(static_cast<size_t>(disks));
    for (size_t i = 0; i < r.size(); ++i) {
      const Tuple t = tupleOf("R", r[i]);
      parts[i % static_cast<size_t>(disks)].emplace_back(t.body(), t.body() + t.length());
    }
    for (int d = 0; d < disks; ++d) w.makeFile(d, "db.R", parts[static_cast<size_t>(d)]);
    std::vector<AttrRec> attrs = rels.attrsOf("S");
    for (AttrRec& a : attrs) rels.markIndex("S", a);
    for (int d = 0; d < disks; ++d) {
      w.inXct([&](bpthread_t&) {
        const LocalOps ops(w.harness.world.rt, static_cast<uint16_t>(d));
        stid_t file;
        ASSERT_EQ(ops.createFile("db.S", file, false, false), 0);
        std::vector<stid_t> indexes(attrs.size(), stid_t::null);
        for (size_t k = 0; k < attrs.size(); ++k) {
          if (attrs[k].idx.type == IndexRec::NoIndex) continue;
          const std::string name = std::string("db.") + attrs[k].idx.name;
          ASSERT_EQ(ops.createIndex(name.c_str(), attrs[k].type, indexes[k]), 0);
        }
        for (size_t i = static_cast<size_t>(d); i < s.size(); i += static_cast<size_t>(disks)) {
          const Tuple t = tupleOf("S", s[i]);
          ASSERT_EQ(RealOperator::insertTuple(file, 4, attrs.data(), indexes.data(), t), 0)
              << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
        }
      });
    }
  }

  // R attr op S attr (or S's op R's when indexedLeft), as a predicate.
  std::unique_ptr<PredTreeNode> compare(const Comparison& c, bool indexedLeft = false) {
    auto p = std::make_unique<PredTreeNode>();
    const int i = static_cast<int>(c.attr);
    auto r = attrExpr(attrOf("R", i), true);
    auto s = attrExpr(attrOf("S", i), false);
    if (indexedLeft) {
      EXPECT_EQ(p->setPredicate(flipOp(c.op), std::move(s), std::move(r)), 0);
    } else {
      EXPECT_EQ(p->setPredicate(c.op, std::move(r), std::move(s)), 0);
    }
    return p;
  }
  // S.n < 0: false for every row of S.
  std::unique_ptr<PredTreeNode> noneOfS() {
    auto p = std::make_unique<PredTreeNode>();
    auto zero = std::make_unique<PredExpr>();
    Int4Adt v(0);
    EXPECT_EQ(zero->put(&v), 0);
    EXPECT_EQ(p->setPredicate(AdtInfo::_lt, attrExpr(attrOf("S", 3), false), std::move(zero)), 0);
    return p;
  }

  // The join of a case: an NlIdxJoin of the index and the residual
  // predicate, or an NlJoin of the predicate, with input 0's estimate.
  struct Join {
    bool indexed;
    const PredTreeNode& pred;
    const PredTreeNode& residual;
    uint32_t pages = 0;
  };
  // On a session thread: result made, then the join over HeapFiles R and S
  // run into it. 0 or the failure, the session's text into errors.
  int joinInto(const Join& join, const char* result, std::string& errors) {
    NewScheduler sch;
    if (int e = operators_testing::createStores(sch, result, errors)) return e;
    int e = operators_testing::addNlJoin(sch, rels, join.indexed, join.pred, join.residual,
                                         join.pages, 3, 3, result);
    if (e == 0) {
      const operators_testing::HangGuard guard("the nested-loops join query", 60);
      e = sch.executePlan();
    }
    errors = BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    const int reset = sch.reset();
    return e != 0 ? e : reset;
  }

  // The load text of a row: its values one to a line.
  static std::string loadText(const Row& row) {
    return std::to_string(row.key) + "\n\"" + row.text + "\"\n<" + std::to_string(row.cx) + " " +
           std::to_string(row.cy) + ";" + std::to_string(row.r) + ">\n" + std::to_string(row.n) +
           "\n";
  }

  // The join over HeapFiles R and S run into RES on a world of `disks`
  // disks holding r and s, the plan's result expected; RES's rows as read
  // back.
  std::vector<RecordBytes> run(int disks, const std::vector<Row>& r, const std::vector<Row>& s,
                               const Join& join, int expected = 0) {
    rels.disks = disks;
    FileDropper::disks = disks;
    struct LendDropper {
      OperatorMaker before = setOperatorMaker(
          tarv_op_t::REMOVEFILE, [] { return static_cast<RealOperator*>(new FileDropper); });
      ~LendDropper() { (void)setOperatorMaker(tarv_op_t::REMOVEFILE, before); }
    } dropper;
    RelationWorld w(disks, 6 * disks + 4);
    const AdmissionScope managers(memory, threads);
    w.session.catObj = &rels;
    store(w, disks, r, s);
    int queried = -1;
    std::string errors;
    Endpoint self = w.harness.world.port();
    Endpoint control = w.harness.world.port();
    session_testing::run_session(w.session, [&](tarvthread_t& t) {
      operators_testing::useSessionPorts(t, self, control);
      queried = joinInto(join, "RES", errors);
    });
    EXPECT_EQ(queried, expected) << errors;
    lastResult = queried;
    lastErrors = errors;
    operators_testing::storesSeen().clear();
    operators_testing::recordsSeen().clear();
    operators_testing::LendCode lend(tarv_op_t::SCAN);
    operators_testing::StoreLookup look;
    look.names = {"db.RES"};
    look.readRecords = true;
    std::vector<int> all;
    for (int d = 0; d < disks; ++d) all.push_back(d);
    look.setPlacement(placementOf({all}));
    EXPECT_EQ(w.run(look).wait, 0);
    std::vector<RecordBytes> got;
    for (int d = 0; d < disks; ++d) {
      const auto& part = operators_testing::recordsSeen()[{d, "db.RES"}];
      got.insert(got.end(), part.begin(), part.end());
    }
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
    return got;
  }

  // The pairs a nested loop over r and s finds for c, as RES rows.
  std::vector<RecordBytes> oracle(const Comparison& c, const std::vector<Row>& r,
                                  const std::vector<Row>& s) {
    std::vector<RecordBytes> want;
    for (const Row& a : r)
      for (const Row& b : s)
        if (holds(c, a, b)) want.push_back(result(a.n, b.n));
    return want;
  }

  // 30 rows of R and 40 of S: repeated keys, texts that share their first
  // 40 bytes and short ones, circles near each other.
  static std::vector<Row> rows(int count, int keys, int32_t base) {
    const std::string prefix(40, 'P');
    std::vector<Row> out;
    for (int i = 0; i < count; ++i) {
      Row row;
      row.key = (i * 7 + base) % keys;
      const int t = (i + base) % 6;
      row.text = t < 3 ? prefix + "_" + std::string(1, static_cast<char>('A' + t))
                       : "k" + std::to_string(t);
      row.cx = (i * 13 + base) % 60;
      row.cy = (i * 29 + base * 3) % 60;
      row.r = 1 + (i + base) % 4;
      row.n = base + i;
      out.push_back(row);
    }
    return out;
  }

  FakeCatalog types;
  NlRelations rels{types};
  MemManager memory{{4000}};
  ThreadManager threads{1};
  int lastResult = -1;
  std::string lastErrors;
};

const Comparison kComparisons[] = {
    {"R.a = S.x", Attr::kKey, AdtInfo::_eq},
    {"R.a < S.x", Attr::kKey, AdtInfo::_lt},
    {"R.a > S.x", Attr::kKey, AdtInfo::_gt},
    {"R.s = S.s, texts sharing 40 bytes", Attr::kText, AdtInfo::_eq},
    {"R.s < S.s", Attr::kText, AdtInfo::_lt},
    {"R.c overlaps S.c", Attr::kCircle, AdtInfo::_overlap},
};

TEST_F(NlJoinQuery, TheBlockJoinFindsWhatANestedLoopFinds) {
  const std::vector<Row> r = rows(300, 9, 0), s = rows(40, 11, 1000);
  // Input 0's estimate of 0 pages gives blocks of one page, of which R's
  // 300 tuples fill three; 10 pages hold the whole of it.
  for (int disks : {1, 3})
    for (uint32_t pages : {0u, 10u})
      for (const Comparison& c : kComparisons) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(disks) + " disks, " +
                     std::to_string(pages) + " pages");
        const PredTreeNode none;
        const std::vector<RecordBytes> got = run(disks, r, s, {false, *compare(c), none, pages});
        const std::vector<RecordBytes> want = oracle(c, r, s);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
      }
}

TEST_F(NlJoinQuery, TheIndexJoinFindsWhatANestedLoopFinds) {
  const std::vector<Row> r = rows(30, 9, 0), s = rows(40, 11, 1000);
  for (int disks : {1, 3})
    for (bool indexedLeft : {false, true})
      for (const Comparison& c : kComparisons) {
        SCOPED_TRACE(std::string(c.what) + (indexedLeft ? ", S's attribute first, " : ", ") +
                     std::to_string(disks) + " disks");
        const PredTreeNode none;
        const std::vector<RecordBytes> got =
            run(disks, r, s, {true, *compare(c, indexedLeft), none});
        const std::vector<RecordBytes> want = oracle(c, r, s);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
      }
}

// The R-tree hands over every S tuple whose box overlaps the probe's; the
// pairs are still judged by the predicates: circles whose boxes overlap
// but that do not touch give nothing, and a residual predicate that holds
// for no S tuple leaves the result empty. Two texts that share their first
// 40 bytes (the key) join only where they are equal.
TEST_F(NlJoinQuery, CandidatesOfTheIndexAreJudgedOnTheWholeValues) {
  const std::string prefix(40, 'Q');
  // (0, 0) radius 10 and (15, 15) radius 10: the boxes [-10, 10] and
  // [5, 25] overlap, the discs are 21 apart.
  const std::vector<Row> r = {{1, prefix + "_one", 0, 0, 10, 1},
                              {2, prefix + "_two", 50, 50, 1, 2}};
  const std::vector<Row> s = {{1, prefix + "_two", 15, 15, 10, 11},
                              {2, prefix + "_one", 100, 100, 1, 12},
                              {3, prefix, 50, 50, 2, 13}};
  struct Case {
    const char* what;
    Comparison index;
    bool noneOfS;
    std::vector<std::pair<int32_t, int32_t>> want;
  };
  const Case cases[] = {
      {"overlapping boxes of discs apart",
       {"", Attr::kCircle, AdtInfo::_overlap},
       false,
       {{2, 13}}},
      {"an overlap with a false residual", {"", Attr::kCircle, AdtInfo::_overlap}, true, {}},
      {"texts sharing their key", {"", Attr::kText, AdtInfo::_eq}, false, {{1, 12}, {2, 11}}},
      {"a text below another sharing its key", {"", Attr::kText, AdtInfo::_lt}, false, {{1, 11}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PredTreeNode none;
    const std::vector<RecordBytes> got =
        run(1, r, s, {true, *compare(c.index), c.noneOfS ? *noneOfS() : none});
    std::vector<RecordBytes> want;
    for (const auto& [rn, sn] : c.want) want.push_back(result(rn, sn));
    EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want))
        << got.size() << " rows";
  }
}

// No comparison holds for a NULL: an input 0 tuple whose probe value is
// NULL finds nothing, whatever the index holds.
TEST_F(NlJoinQuery, ANullJoinValueFindsNothing) {
  const std::vector<Row> r = {{0, "a", 0, 0, 1, 1, true}, {0, "b", 0, 0, 1, 2}};
  const std::vector<Row> s = {{0, "c", 0, 0, 1, 11}, {5, "d", 0, 0, 1, 12}};
  struct Case {
    AdtInfo::Operators op;
    std::vector<std::pair<int32_t, int32_t>> want;
  };
  const Case cases[] = {{AdtInfo::_eq, {{2, 11}}}, {AdtInfo::_lt, {{2, 12}}}};
  for (bool indexed : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(indexed ? "index join, " : "block join, ") +
                   (c.op == AdtInfo::_eq ? "=" : "<"));
      const Comparison cmp = {"", Attr::kKey, c.op};
      const PredTreeNode none;
      const std::vector<RecordBytes> got = run(1, r, s, {indexed, *compare(cmp), none});
      std::vector<RecordBytes> want;
      for (const auto& [rn, sn] : c.want) want.push_back(result(rn, sn));
      EXPECT_EQ(lastResult, 0) << lastErrors;
      EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want))
          << got.size() << " rows";
    }
}

// A B+-tree answers no inequality: the join fails at its first probe with
// the stream's 31, and runs when input 0 has no tuple to probe with.
TEST_F(NlJoinQuery, AnIndexJoinOnInequalityFailsAtItsFirstProbe) {
  const std::vector<Row> some = rows(5, 3, 0), none;
  const Comparison c = {"", Attr::kKey, AdtInfo::_neq};
  const PredTreeNode noResidual;
  const std::vector<RecordBytes> got =
      run(1, some, some, {true, *compare(c), noResidual}, tarvBAD_CMP_OPERATOR);
  EXPECT_NE(lastErrors.find(InternalErrorMap::table[tarvBAD_CMP_OPERATOR].message),
            std::string::npos)
      << lastErrors;
  EXPECT_TRUE(got.empty()) << got.size();
  EXPECT_TRUE(run(1, none, some, {true, *compare(c), noResidual}).empty());
}

// Empty inputs: the two phases still run and nothing comes out.
TEST_F(NlJoinQuery, EmptyInputsGiveAnEmptyResult) {
  const std::vector<Row> some = rows(5, 3, 0);
  const Comparison c = {"", Attr::kKey, AdtInfo::_lt};
  for (bool indexed : {false, true})
    for (bool emptyOuter : {true, false}) {
      SCOPED_TRACE(std::string(indexed ? "index join" : "block join") +
                   (emptyOuter ? ", input 0 empty" : ", input 1 empty"));
      const std::vector<Row> none;
      const PredTreeNode noResidual;
      const std::vector<RecordBytes> got =
          run(1, emptyOuter ? none : some, emptyOuter ? some : none,
              {indexed, *compare(c), noResidual});
      EXPECT_EQ(lastResult, 0) << lastErrors;
      EXPECT_TRUE(got.empty()) << got.size();
    }
}

// The same on three data-server processes: R and S loaded over both disks
// of every node, S's three indexes built on every disk, the rewriting's
// copy of R removed after each plan by the data servers' own RemoveFile;
// each case into a result relation of its own, fetched back.
TEST_F(NlJoinQuery, OnThreeDataServersBothJoinsFindWhatANestedLoopFinds) {
  constexpr int kNodes = 3;
  rels.disks = 2;
  rels.nodes = kNodes;
  const std::vector<Row> r = rows(300, 9, 0), s = rows(40, 11, 1000);
  const operators_testing::HangGuard guard("the nested-loops joins on three data servers", 60);
  const operators_testing::RemoveScope remover(kNodes);
  operators_testing::ClusterWorld w(kNodes, rels);
  ASSERT_TRUE(w.cluster.ok);
  for (const auto& [rel, rows] : {std::pair{"R", &r}, std::pair{"S", &s}}) {
    std::vector<std::string> texts;
    for (const Row& row : *rows) texts.push_back(loadText(row));
    const auto loaded = w.load(rel, texts);
    ASSERT_EQ(loaded.send, 0) << loaded.errorText;
    ASSERT_EQ(loaded.wait, 0) << loaded.errorText;
  }
  const auto built = w.buildIndexes("S");
  ASSERT_EQ(built.send, 0) << built.errorText;
  ASSERT_EQ(built.wait, 0) << built.errorText;

  int k = 0;
  for (const bool indexed : {false, true})
    for (const Comparison& c : kComparisons) {
      SCOPED_TRACE(std::string(indexed ? "index join, " : "block join, ") + c.what);
      // A relation's stores are made once: a result relation per case.
      const std::string res = "RES" + std::to_string(k++);
      rels.add(res, {{"rn", T::_Int4Adt, true}, {"sn", T::_Int4Adt, true}}, 10 + k);
      const PredTreeNode none;
      // Input 0's estimate of 0 pages gives the block join blocks of one page.
      const std::unique_ptr<PredTreeNode> pred = compare(c);
      const Join join = {indexed, *pred, none, 0};
      int queried = -1;
      std::string errors;
      w.inSession([&](tarvthread_t&) { queried = joinInto(join, res.c_str(), errors); });
      ASSERT_EQ(queried, 0) << errors;
      std::vector<RecordBytes> got;
      ASSERT_EQ(w.fetch(res.c_str(), got, errors), 0) << errors;
      const std::vector<RecordBytes> want = oracle(c, r, s);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(operators_testing::sortedTexts(got) == operators_testing::sortedTexts(want));
    }
  // The rewriting's copy of input 0 went with each plan, from every disk.
  std::vector<RecordBytes> left;
  std::string errors;
  EXPECT_EQ(w.fetch("__QTMPF_R0", left, errors), tarvLOCAL_SERVER_ERR);
  EXPECT_NE(errors.find("File (extent or index) not found."), std::string::npos) << errors;
  EXPECT_NE(errors.find("db.__QTMPF_R0"), std::string::npos) << errors;
  EXPECT_EQ(w.fetch("R", left, errors), 0) << errors;
  EXPECT_EQ(left.size(), r.size());
  EXPECT_TRUE(w.stop()) << "every node stops in order";
}

}  // namespace
