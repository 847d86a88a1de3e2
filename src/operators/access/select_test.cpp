// Select and SelectRid run through the factory of a data server of this
// process over stored relations: the predicate's three values, the object
// ids of the records read on every disk, empty inputs, stored outputs made
// regular or kept temporary, memory grants, the messages as packed, one
// record read by its object id, and the ids and records refused.
#include "access/select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client_desc.h"
#include "error_table.h"
#include "file_in_stream.h"
#include "framework/plan_placeholders.h"
#include "id_adts.h"
#include "integer_adt.h"
#include "interface/sm.h"
#include "local.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "session_fakes.h"
#include "tuple_fixture.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {
namespace select_tests {

using operators_testing::NetPageSeen;
using operators_testing::pageOf;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// The wait result of a failed operator is just tarvLOCAL_SERVER_ERR, so the tests look for this
// message in the error text to learn which failure it was. n is used as a direct index into the
// table, unchecked.
std::string row_text(int n) { return InternalErrorMap::table[n].message; }

// Database "db" with R (a INT at 8, b INT at 12); every other call is the
// fake's.
class DbCatalog : public session_testing::fake_catalog {
 public:
  // These numbers must agree with row() and attribute(): 8 bytes of header, a in bytes 8 to 11 and
  // b in 12 to 15 make the fixed length of 16. Changing one place alone would have the predicates
  // read the wrong bytes.
  DbCatalog() {
    r.setName("R");
    r.attrCnt = 2;
    r.fixedObjLen = 16;
    r.extentId = 1;
  }
  // The lookup goes by the bare relation name, without the database. It is independent of the
  // files on disk, so a test can have R in the catalog and no file "db.R".
  int getExtentRec(const char* rel, ExtentRec& rec) override {
    if (std::string(rel) != "R") return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = r;
    return 0;
  }
  const char* name() const override { return "db"; }
  ExtentRec r;
};

// A stored tuple of R.
RecordBytes row(std::optional<int32_t> a, int32_t b) {
  // The last argument numbers the attributes 0 and 1, the same numbers attribute() passes for
  // offsets 8 and 12.
  std::vector<AttrRec> attrs = {TupleTest::attr("a", AdtInfo::_Int4Adt, 4, 8, 0),
                                TupleTest::attr("b", AdtInfo::_Int4Adt, 4, 12, 1)};
  Int4Adt va(a.value_or(0)), vb(b);
  // A missing a is built from the value 0 and then flagged null, so its record has the same length
  // as the others and only the null bit tells it from a real 0.
  va.setNullFlag(!a.has_value());
  baseAdt* values[2] = {&va, &vb};
  Tuple t;
  EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, 16, true), 0);
  // Copies the bytes out, because the tuple t ends with this function.
  return RecordBytes(t.body(), t.body() + t.length());
}

// A reference to attribute a (offset 8) or b (12) of the input.
std::unique_ptr<PredExpr> attribute(int32_t offset) {
  // The offset selects the attribute number as well: 8 gives 0 and any other offset gives 1, so
  // only 8 and 12 are meaningful arguments.
  auto e = std::make_unique<PredExpr>();
  EXPECT_EQ(e->put(AdtInfo::AttrType(AdtInfo::_Int4Adt), offset, 4, offset == 8 ? 0 : 1, false,
                   true, false),
            0);
  return e;
}

// a > k.
std::unique_ptr<PredTreeNode> aAbove(int32_t k) {
  // The comparison is strict and a is its left operand: aAbove(1) drops a row with a = 1 and keeps
  // one with a = 2. For a null a it is unknown, which does not select the row.
  auto c = std::make_unique<PredExpr>();
  Int4Adt v(k);
  EXPECT_EQ(c->put(&v), 0);
  auto p = std::make_unique<PredTreeNode>();
  EXPECT_EQ(p->setPredicate(AdtInfo::_gt, attribute(8), std::move(c)), 0);
  return p;
}

// The projection (a) or (a, __oid).
std::unique_ptr<ProjList> projection(bool withOid) {
  // The count given to initialize must equal the number of put calls that follow. Each expression
  // is released into the list, so nothing in this function frees it afterwards.
  auto p = std::make_unique<ProjList>();
  p->initialize(withOid ? 2 : 1);
  EXPECT_EQ(p->put("a", attribute(8).release(), ""), 0);
  if (withOid) {
    auto oid = std::make_unique<PredExpr>();
    // The object id is no stored attribute: -2 stands where an ordinary reference has its byte
    // offset. The predicate on the object id further down builds its reference with the same
    // arguments.
    EXPECT_EQ(
        oid->put(AdtInfo::AttrType(AdtInfo::_OidAdt), -2, TV_Oid::kStoredLen, 0, false, true, true),
        0);
    EXPECT_EQ(p->put("__oid", oid.release(), ""), 0);
  }
  return p;
}

// A projected tuple: a (null or its value) and, with an object id, the id.
struct Out {
  std::optional<int32_t> a;
  std::optional<TV_Oid> oid;
};
// Reads the layout that projection() yields: 8 bytes of header, a as 4 big-endian bytes, then the
// 20 bytes of the id if projected, hence the limits 12 and 8 + 4 + 20 = 32. Bit 0 of byte 4 is a's
// null bit. A record under 12 bytes also comes back without a, just as a null does, so a test that
// must tell them apart has to check the size too.
Out decode(const RecordBytes& r) {
  Out o;
  if (r.size() < 12) return o;
  if ((r[4] & 1) == 0) o.a = static_cast<int32_t>(w_be::load32(r.data() + 8));
  if (r.size() >= 32) {
    TV_Oid id;
    id.fromBytes(r.data() + 12);
    o.oid = id;
  }
  return o;
}

// What ReadBack saw of the file it was asked for.
struct ReadBackSeen {
  // The value -1 in both fields means not reached: found still -1 says that ReadBack never ran its
  // lookup, and property still -1 that the store's property was not obtained.
  int found = -1;
  int property = -1;
  std::vector<RecordBytes> records;
};
// The operator that runs is built by the factory from the message, not the object the test holds,
// so its findings come back through this one static of the process. It must be reset before each
// use, since records are appended.
ReadBackSeen& readBack() {
  static ReadBackSeen s;
  return s;
}

// SCAN: reads back a file of this disk by its full name, in the session's
// transaction, for the test to see a stored output.
class ReadBack : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  // Writes the name as it stands, so the test has to give the full "<database>.<name>". The opcode
  // goes first and start does not read it again; it begins with the name.
  int pack(Valise& v) override {
    v.packAnInt(tarv_op_t::SCAN);
    v.packAString(outputName);
    return 0;
  }
  // Returns 0 even when the file is missing or cannot be opened, because a missing file is a
  // result some tests expect. Only a name that cannot be unpacked fails the operator; everything
  // else is left in ReadBackSeen for the test to judge.
  int start(Valise& v) override {
    char_array_t name;
    if (int e = unpackName(v, name)) return e;
    ReadBackSeen& s = readBack();
    stid_t store;
    s.found = LocalOps::mine().fnameToFid(name, store);
    if (s.found != 0) return 0;
    smlevel_3::sm_store_property_t p;
    if (!os_m::get_store_property(store, p).is_error()) s.property = p;
    FileInputStream in;
    if (in.open(store) != 0) return 0;
    Tuple t;
    bool eof = false;
    // A read error ends the loop just as the end of the file does, so tests compare the number of
    // records. The bytes are copied out of t because the next call reuses it.
    while (in.getNextTuple(t, eof) == 0 && !eof)
      s.records.emplace_back(t.body(), t.body() + t.length());
    return 0;
  }
};
RealOperator* makeReadBack() { return new ReadBack; }

class SelectTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // Clears what an earlier test read back, as the static outlives each fixture.
    readBack() = ReadBackSeen();
    // The table of makers belongs to the process, not to the fixture, so the previous SCAN maker
    // is kept for TearDown to put back. Without that, later tests would still get ReadBack for
    // SCAN.
    before = setOperatorMaker(tarv_op_t::SCAN, &makeReadBack);
  }
  void TearDown() override {
    (void)setOperatorMaker(tarv_op_t::SCAN, before);
    TupleTest::TearDown();
  }

  // R on the disks named, the input of a selection on them.
  static HeapFile* heapFile(const Placement& where) {
    // Allocated without an owner because the selection's initialize takes the input over; a caller
    // that never passes it on would leak it.
    auto* heap = new HeapFile;
    heap->outputName = "R";
    heap->setPlacement(where);
    heap->setOutputInfo(SplitPolicy(), where, true);
    return heap;
  }
  // A Select over R on the disks named, to one consumer (or to disk).
  static std::unique_ptr<Select> select(const Placement& where, const PredTreeNode& pred,
                                        const ProjList& proj, bool toDisk = false,
                                        bool temporary = true, const char* out = "OUT") {
    auto s = std::make_unique<Select>();
    // initialize copies the predicate and the projection, which is why callers may pass
    // temporaries such as *projection(false) that end with the full expression.
    EXPECT_EQ(s->initialize(heapFile(where), char_array_t(out, ""), temporary, pred, proj,
                            OptimizerEstimates()),
              0);
    s->setPlacement(where);
    s->setOutputInfo(roundRobin(), placementOf({{0}}), toDisk);
    return s;
  }
  static SplitPolicy roundRobin() {
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    return rr;
  }
  // The records a consumer port received from `senders` producers.
  std::vector<RecordBytes> consumed(RelationWorld& w, const Endpoint& port, int senders = 1) {
    // Reads pages until each of the senders has sent its last page, which may itself carry records
    // and so is added before it is counted. An unexpected page type stops the loop, as waiting on
    // for a last page might never end. With several senders, the order of records across them is
    // not fixed.
    std::vector<RecordBytes> got;
    for (int ended = 0; ended < senders;) {
      const NetPageSeen p = pageOf(w.next(port));
      EXPECT_TRUE(p.type == NetPage::kData || p.type == NetPage::kLast) << p.type;
      if (p.type != NetPage::kData && p.type != NetPage::kLast) break;
      got.insert(got.end(), p.records.begin(), p.records.end());
      if (p.type == NetPage::kLast) ++ended;
    }
    return got;
  }
  // Runs a second operator on disk 0, so it has to follow the run whose output it inspects. The
  // result is in readBack(), not returned.
  void readBackFile(RelationWorld& w, const char* name) {
    ReadBack r;
    r.outputName = name;
    r.setPlacement(placementOf({{0}}));
    EXPECT_EQ(w.run(r).wait, 0);
  }

  // A member of the fixture, so it outlives the RelationWorld local to each test, whose session
  // keeps a plain pointer to it.
  DbCatalog catalog;
  OperatorMaker before = nullptr;
};

TEST_F(SelectTest, KeepsOnlyTheTuplesItsPredicateHoldsFor) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  w.makeFile(0, "db.R", {row(1, 10), row(2, 20), row(std::nullopt, 30)});
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  struct Case {
    const char* what;
    std::unique_ptr<PredTreeNode> pred;
    std::vector<std::optional<int32_t>> want;
  };
  // Filled by push_back because Case holds a unique_ptr and cannot be copied, which an initializer
  // list would require.
  std::vector<Case> cases;
  cases.push_back({"a > 1: 1 false, NULL unknown", aAbove(1), {2}});
  cases.push_back({"no predicate", std::make_unique<PredTreeNode>(), {1, 2, std::nullopt}});
  cases.push_back({"a > 5", aAbove(5), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w.session.stats_queue.clear();
    auto op = select(placementOf({{0}}), *c.pred, *projection(false));
    const auto r = w.run(*op, consumer);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    std::vector<std::optional<int32_t>> got;
    for (const RecordBytes& t : consumed(w, consumer[0])) {
      EXPECT_EQ(t.size(), 12u) << "a's record";
      got.push_back(decode(t).a);
    }
    // The comparison includes the order: one instance reads one file, so the rows arrive as they
    // were stored.
    EXPECT_EQ(got, c.want);
    // The instance's counts reached the session.
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    stats_entry_t* s = w.session.stats_queue.back();
    EXPECT_EQ(s->opcode, tarv_op_t::SELECT);
    EXPECT_STREQ(s->resultExtentName, "OUT");
    EXPECT_EQ(s->updateStats._objCnt, static_cast<int32_t>(c.want.size()));
    // Each projected record is 8 bytes of header and 4 of a. Without a predicate the three rows
    // make 36 bytes, the null one included, because a null keeps its slot.
    EXPECT_EQ(s->updateStats._bytesLoaded, static_cast<int32_t>(12 * c.want.size()));
    // The queue holds plain pointers, so the entry is deleted by hand and then the queue is
    // cleared. An entry left behind would break the next case's count of one.
    delete s;
    w.session.stats_queue.clear();
  }
}

TEST_F(SelectTest, AnEmptyInputGivesNothingAndCountsOfZero) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  w.makeFile(0, "db.R", {});
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  auto op = select(placementOf({{0}}), *aAbove(0), *projection(true));
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  // consumed returns only after a last page, so this also shows that an instance with no tuples
  // still ends its stream.
  EXPECT_TRUE(consumed(w, consumer[0]).empty());
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 0);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._bytesLoaded, 0);
  delete w.session.stats_queue.back();
  w.session.stats_queue.clear();
}

// A predicate that tests the object id finds the row it names although
// the projection leaves the id out: each tuple carries its id for the
// predicate, and an id that names no row of the input keeps none.
TEST_F(SelectTest, APredicateOnTheObjectIdFindsItsRowWithoutProjectingIt) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  std::vector<rid_t> rids;
  w.makeFile(0, "db.R", {row(1, 10), row(2, 20), row(3, 30)}, &rids);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  auto idOf = [&](const rid_t& rid) {
    TV_Oid o;
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, o);
    o.file.disk.node = 0;
    return o;
  };
  // __oid = id AND a > k.
  auto idAndAbove = [](const TV_Oid& id, int32_t k) {
    auto ref = std::make_unique<PredExpr>();
    EXPECT_EQ(
        ref->put(AdtInfo::AttrType(AdtInfo::_OidAdt), -2, TV_Oid::kStoredLen, 0, false, true, true),
        0);
    OidAdt v;
    v.set(id);
    auto c = std::make_unique<PredExpr>();
    EXPECT_EQ(c->put(&v), 0);
    auto eq = std::make_unique<PredTreeNode>();
    EXPECT_EQ(eq->setPredicate(AdtInfo::_eq, std::move(ref), std::move(c)), 0);
    auto both = std::make_unique<PredTreeNode>();
    EXPECT_EQ(both->setAnd(std::move(eq), aAbove(k)), 0);
    return both;
  };
  // Same volume, store and page as the second row, but a slot beyond the three rows, so only the
  // slot keeps it from matching.
  TV_Oid elsewhere = idOf(rids[1]);
  elsewhere.slot = 99;
  // The third case names an existing row, but its a is 2 and a > 5 fails, which shows that both
  // sides of the AND are applied.
  const struct {
    const char* what;
    TV_Oid id;
    int32_t above;
    std::vector<std::optional<int32_t>> want;
  } cases[] = {
      {"the second row's id, a > 0", idOf(rids[1]), 0, {2}},
      {"the third row's id, a > 0", idOf(rids[2]), 0, {3}},
      {"the second row's id, a > 5", idOf(rids[1]), 5, {}},
      {"an id of no row", elsewhere, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto op = select(placementOf({{0}}), *idAndAbove(c.id, c.above), *projection(false));
    const auto r = w.run(*op, consumer);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    std::vector<std::optional<int32_t>> got;
    for (const RecordBytes& t : consumed(w, consumer[0])) got.push_back(decode(t).a);
    EXPECT_EQ(got, c.want);
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
  }
}

TEST_F(SelectTest, EveryDiskReadsItsOwnPartAndNamesEachRecordByItsObjectId) {
  RelationWorld w(2, 2);
  w.session.catObj = &catalog;
  std::vector<rid_t> rids[2];
  // Of disk 0's rows, a > 4 keeps 5 and 6 and drops 0; disk 1 adds 7. That gives the three results
  // expected below.
  w.makeFile(0, "db.R", {row(5, 0), row(6, 0), row(0, 0)}, &rids[0]);
  w.makeFile(1, "db.R", {row(7, 0)}, &rids[1]);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  auto op = select(placementOf({{0, 1}}), *aAbove(4), *projection(true));
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  std::vector<std::pair<int32_t, TV_Oid>> got;
  for (const RecordBytes& t : consumed(w, consumer[0], 2)) {
    const Out o = decode(t);
    ASSERT_TRUE(o.a.has_value() && o.oid.has_value());
    got.emplace_back(*o.a, *o.oid);
  }
  // Pages of the two instances may arrive in either order. Sorting by a gives 5, 6, 7, which lines
  // up with the entries of want: two records of disk 0, then one of disk 1.
  std::sort(got.begin(), got.end(), [](auto& x, auto& y) { return x.first < y.first; });
  ASSERT_EQ(got.size(), 3u);
  const std::pair<int, rid_t> want[] = {{0, rids[0][0]}, {0, rids[0][1]}, {1, rids[1][0]}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(got[i].first);
    const TV_Oid& id = got[i].second;
    const rid_t& rid = want[i].second;
    EXPECT_EQ(id.getNode(), 0) << "this data server's node";
    EXPECT_EQ(id.getDisk(), want[i].first) << "the disk of the instance that read it";
    EXPECT_EQ(id.file.vol, static_cast<uint16_t>(rid.vol()));
    EXPECT_EQ(id.file.store, rid.pid.store());
    EXPECT_EQ(id.page, rid.pid.page);
    EXPECT_EQ(id.slot, rid.slot);
  }
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 3) << "both instances summed";
  delete w.session.stats_queue.back();
  w.session.stats_queue.clear();
}

TEST_F(SelectTest, AStoredOutputIsMadeRegularOnlyWhenItOutlivesTheQuery) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  w.makeFile(0, "db.R", {row(1, 0), row(2, 0), row(3, 0)});
  struct Case {
    const char* out;
    bool temporary;
    int property;
  };
  const Case cases[] = {{"KEPT", false, smlevel_3::t_regular},
                        {"SCRATCH", true, smlevel_3::t_temporary}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    readBack() = ReadBackSeen();
    // The output goes to disk, so the run has no consumer. a > 1 leaves 2 and 3 in each case, and
    // the cases differ only in the temporary flag and the name.
    auto op = select(placementOf({{0}}), *aAbove(1), *projection(false), true, c.temporary, c.out);
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    readBackFile(w, (std::string("db.") + c.out).c_str());
    EXPECT_EQ(readBack().found, 0);
    EXPECT_EQ(readBack().property, c.property);
    ASSERT_EQ(readBack().records.size(), 2u);
    EXPECT_EQ(decode(readBack().records[0]).a, 2);
    EXPECT_EQ(decode(readBack().records[1]).a, 3);
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }
}

TEST_F(SelectTest, AMissingInputFailsTheOperatorAndWritesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  // The catalog knows R, so packing succeeds, and the failure comes from the data server, which
  // finds no file "db.R" on its disk. The output is a stored one so that a file made too early
  // could be seen.
  auto op = select(placementOf({{0}}), *aAbove(1), *projection(false), true, false, "NONE");
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(row_text(tarvFILE_NOT_FOUND)), std::string::npos) << r.errorText;
  EXPECT_NE(r.errorText.find("db.R"), std::string::npos) << r.errorText;
  readBackFile(w, "db.NONE");
  EXPECT_EQ(readBack().found, tarvFILE_NOT_FOUND) << "no output was made";
}

TEST_F(SelectTest, AStoredRecordTooShortForItsAttributesFailsTheOperator) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  // A count of two attributes, a's slot cut off after two of its bytes.
  const RecordBytes cut = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  // The good row is stored first so that one tuple has passed before the failure. The cut record
  // ends after byte 9, while a needs bytes 8 to 11.
  w.makeFile(0, "db.R", {row(2, 0), cut});
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  auto op = select(placementOf({{0}}), *aAbove(1), *projection(false));
  const auto r = w.run(*op, consumer);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find("ADT Error"), std::string::npos) << r.errorText;
  // The tuple before it went out; nothing of the cut record did.
  const std::vector<RecordBytes> got = consumed(w, consumer[0]);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(decode(got[0]).a, 2);
}

TEST_F(SelectTest, MemoryIsTakenAtTheMaximumOrElseAtTheMinimum) {
  Select op;
  op.predMemNeed._min_pages = 3;
  op.predMemNeed._max_pages = 10;
  op.projMemNeed._min_pages = 1;
  op.projMemNeed._max_pages = 5;
  // The two pages for the streams are added once, not per part: 3 + 1 + 2 = 6 and 10 + 5 + 2 = 17.
  EXPECT_EQ(op.findMinMem(), 6u);
  EXPECT_EQ(op.findMaxMem(), 17u);
  struct Case {
    unsigned offer;
    MemAlloc::AllocType kind;
    uint32_t pred, proj, used;
  };
  const Case cases[] = {
      {16, MemAlloc::MIN, 3, 1, 6},    // one page short of the maximum
      {6, MemAlloc::MIN, 3, 1, 6},     // the minimum
      {17, MemAlloc::MAX, 10, 5, 17},  // exactly the maximum
      {40, MemAlloc::MAX, 10, 5, 17},
  };
  // The choice is all or nothing: an offer of 16 covers 10 + 5 but not the two stream pages, so
  // both parts fall to their minimum and 16 - 6 = 10 pages stay in the offer. An offer of 40 takes
  // 17 and leaves 23.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    unsigned offer = c.offer;
    op.opGrant = {MemAlloc::HYBRID, 99};
    op.useMem(offer);
    EXPECT_EQ(op.predGrant.allocation, c.kind);
    EXPECT_EQ(op.projGrant.allocation, c.kind);
    EXPECT_EQ(op.predGrant.memAmount, c.pred);
    EXPECT_EQ(op.projGrant.memAmount, c.proj);
    EXPECT_EQ(op.getMemUsage(), c.used);
    EXPECT_EQ(offer, c.offer - c.used);
    EXPECT_EQ(op.opGrant.memAmount, 99u) << "the operator grant is not touched";
  }
  // Plain attributes need nothing beyond the two pages.
  auto plain = select(placementOf({{0}}), *aAbove(1), *projection(true));
  EXPECT_EQ(plain->findMinMem(), 2u);
  EXPECT_EQ(plain->findMaxMem(), 2u);
}

TEST_F(SelectTest, TheMessageNamesTheDatabaseTheInputAndTheOutput) {
  RelationWorld w(1, 1);
  ClientDesc& session = w.session;
  for (bool withCatalog : {true, false}) {
    SCOPED_TRACE(withCatalog);
    session.catObj = withCatalog ? &catalog : nullptr;
    auto op = select(placementOf({{0}}), *aAbove(1), *projection(false));
    Valise v;
    int packed = -1;
    // pack needs the session's catalog for the input relation's record, so it is called on a
    // thread of the session rather than directly from the test.
    session_testing::run_session(session, [&](tarvthread_t&) { packed = op->pack(v); });
    if (!withCatalog) {
      EXPECT_EQ(packed, tarvDB_NOT_OPEN);
      continue;
    }
    ASSERT_EQ(packed, 0);
    Valise in(v.data(), v.size(), Valise::Source::received);
    int32_t code = 0;
    in.unpackAnInt(code);
    EXPECT_EQ(code, tarv_op_t::SELECT);
    for (const char* want : {"db", "R", "OUT"}) {
      const char* s = nullptr;
      in.unpackAString(s);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, want);
    }
    TupleProcessor proc;
    EXPECT_EQ(proc.unpack(in), 0);
    // Nothing may follow the tuple processor at this point: the common part of the message is not
    // written by pack.
    EXPECT_EQ(in.remaining(), 0u);
    ASSERT_NE(op->statsEntry(), nullptr);
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::SELECT);
    EXPECT_STREQ(op->statsEntry()->resultExtentName, "OUT");
  }
}

// ---------------------------------------------------------------- SelectRid

class SelectRidTest : public SelectTest {
 protected:
  // A SelectRid of R for id, placed where id says unless at is given.
  static std::unique_ptr<SelectRid> selectRid(
      const TV_Oid& id, bool toDisk = false, const Placement* at = nullptr,
      tarv_op_t::file_type_t inType = tarv_op_t::DISK_FILE) {
    auto s = std::make_unique<SelectRid>();
    const Placement where = placementOf({{0}});
    HeapFile* heap = heapFile(where);
    // Set after heapFile has called setOutputInfo, so that inType is the value that stands, and
    // before initialize takes the input over.
    heap->outFileType = inType;
    EXPECT_EQ(s->initialize(heap, char_array_t("OUT_RID", ""), false, id, *aAbove(1000),
                            *projection(true), OptimizerEstimates()),
              0);
    Placement p;
    if (at != nullptr) {
      // A given placement bypasses placementRequirement, which would refuse ids of nodes or disks
      // that the cluster lacks. Tests use it to bring such an id as far as packing or the data
      // server.
      p = *at;
    } else {
      bool fixed = false;
      EXPECT_EQ(s->placementRequirement(fixed, p), 0);
      EXPECT_TRUE(fixed);
    }
    s->setPlacement(p);
    s->setOutputInfo(roundRobin(), placementOf({{0}}), toDisk);
    return s;
  }
  // The id of rid on disk 0 of node 0, then moved to node, through the
  // world's own runtime (a second local_t would share, and at its end
  // empty, the process's one transaction map).
  static TV_Oid oidOf(RelationWorld& w, const rid_t& rid, uint16_t node = 0) {
    TV_Oid o;
    LocalOps(w.harness.world.rt, 0).rid2oid(rid, o);
    o.file.disk.node = node;
    return o;
  }
};

TEST_F(SelectRidTest, ReadsTheOneRecordItsObjectIdNamesWithoutThePredicate) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  std::vector<rid_t> rids;
  w.makeFile(0, "db.R", {row(1, 0), row(2, 0), row(3, 0)}, &rids);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  const TV_Oid id = oidOf(w, rids[1]);
  // a > 1000 holds for no row: the predicate is not evaluated again.
  auto op = selectRid(id);
  EXPECT_EQ(op->getNumInstances(), 1u);
  const auto r = w.run(*op, consumer);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const std::vector<RecordBytes> got = consumed(w, consumer[0]);
  ASSERT_EQ(got.size(), 1u);
  const Out o = decode(got[0]);
  EXPECT_EQ(o.a, 2);
  ASSERT_TRUE(o.oid.has_value());
  EXPECT_EQ(*o.oid, id);
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  EXPECT_EQ(w.session.stats_queue.back()->opcode, tarv_op_t::SELECTRID);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 1);
  delete w.session.stats_queue.back();
  w.session.stats_queue.clear();
}

TEST_F(SelectRidTest, PlacesItsOneInstanceOnTheObjectsNodeAndDisk) {
  TV_Oid id;
  id.file.disk.node = 3;
  id.file.disk.disk = 5;
  SelectRid op;
  EXPECT_EQ(op.oid, TV_Oid::null);
  // Set directly, without initialize: the operator has no input here, so the check for a disk
  // without a part of the input relation does not come into play.
  op.oid = id;
  bool fixed = false;
  Placement p;
  // Refused until the cluster has node 3.
  {
    // With three nodes the highest is 2, so node 3 is refused and the placement stays empty. The
    // block ends this scope before the next one installs a cluster of four.
    operators_testing::FixedPort three(3, 3);
    ClusterPortScope scope(three);
    EXPECT_EQ(op.placementRequirement(fixed, p), tarvNODE_NOT_FOUND);
    EXPECT_EQ(p.count, 0u);
  }
  operators_testing::FixedPort four(4, 4);
  ClusterPortScope scope(four);
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  EXPECT_EQ(operators_testing::disksOf(p, 4), (std::vector<std::vector<int>>{{}, {}, {}, {5}}));
}

TEST_F(SelectRidTest, TheObjectIdTravelsAsTwentyBigEndianBytes) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  TV_Oid id;
  // Bytes 1 to 16 are all different, so a swapped byte or field would show. In the block, two zero
  // bytes follow the volume and two more the slot: 2 + 2 + 2 + 2 + 4 + 4 + 2 + 2 = 20.
  id.file.disk.node = 0x0102;
  id.file.disk.disk = 0x0304;
  id.file.vol = 0x0506;
  id.file.store = 0x0708090A;
  id.page = 0x0B0C0D0E;
  id.slot = 0x0F10;
  // Node 0x0102 is 258, which this world does not have, so the placement is given by hand.
  const Placement here = placementOf({{0}});
  auto op = selectRid(id, false, &here);
  Valise v;
  int packed = -1;
  session_testing::run_session(w.session, [&](tarvthread_t&) { packed = op->pack(v); });
  ASSERT_EQ(packed, 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  int32_t code = 0;
  in.unpackAnInt(code);
  EXPECT_EQ(code, tarv_op_t::SELECTRID);
  for (int i = 0; i < 3; ++i) {
    const char* s = nullptr;
    in.unpackAString(s);
  }
  // Starts as true, the opposite of what was packed, so the check fails if nothing is unpacked.
  bool temporary = true;
  in.unpackABool(temporary);
  EXPECT_FALSE(temporary);
  const void* block = nullptr;
  uint32_t n = 0;
  in.unpackAPointer(block, n);
  ASSERT_EQ(n, 20u);
  const auto* b = static_cast<const uint8_t*>(block);
  EXPECT_EQ(
      std::vector<uint8_t>(b, b + 20),
      (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0}));
  TupleProcessor proc;
  EXPECT_EQ(proc.unpack(in), 0);
  EXPECT_EQ(in.remaining(), 0u);
}

TEST_F(SelectRidTest, ARecordThatIsNotThereFailsWithThePinError) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  std::vector<rid_t> rids;
  w.makeFile(0, "db.R", {row(1, 0)}, &rids);
  const std::vector<Endpoint> consumer = {w.harness.world.port()};
  rid_t gone = rids[0];
  // Volume, store and page remain valid, so the id passes the check against the input relation's
  // store and the failure comes from reading the record itself.
  gone.slot = 40;
  auto op = selectRid(oidOf(w, gone));
  const auto r = w.run(*op, consumer);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_TRUE(r.errorText.find(row_text(tarvSM_ERROR)) != std::string::npos ||
              r.errorText.find(row_text(tarvRECORD_NOT_PINNED)) != std::string::npos)
      << r.errorText;
  // The stream is ended even though the operator failed; otherwise consumed would wait for a last
  // page.
  EXPECT_TRUE(consumed(w, consumer[0]).empty()) << "nothing written";
}

TEST_F(SelectRidTest, AnObjectIdOfAnotherStoreOrNodeIsRefusedBeforeAnythingIsRead) {
  // The cases need a cluster in which node 1 exists beside this one and node 7 does not.
  RelationWorld w(1, 1, 2);
  w.session.catObj = &catalog;
  std::vector<rid_t> r, s;
  w.makeFile(0, "db.R", {row(1, 0)}, &r);
  w.makeFile(0, "db.S", {row(2, 0)}, &s);
  TV_Oid otherVolume = oidOf(w, r[0]);
  // The addition is done in int, so the cast brings it back to 16 bits. A volume of 65535 would
  // wrap to 0, which still differs from the real one.
  otherVolume.file.vol = static_cast<uint16_t>(otherVolume.file.vol + 1);
  struct Case {
    const char* what;
    TV_Oid id;
  };
  const Case cases[] = {
      {"a record of another relation", oidOf(w, s[0])},
      {"a record of another volume", otherVolume},
      {"another node's record", oidOf(w, r[0], 1)},
      {"a node beyond the cluster's", oidOf(w, r[0], 7)},
      {"the null object id", TV_Oid::null},
  };
  const Placement here = placementOf({{0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Shipped to this disk whatever the id says, as a coordinator gone
    // wrong would.
    auto op = selectRid(c.id, true, &here);
    const auto result = w.run(*op);
    EXPECT_EQ(result.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(result.errorText.find(row_text(tarvFILE_NOT_FOUND)), std::string::npos)
        << result.errorText;
    readBackFile(w, "db.OUT_RID");
    EXPECT_EQ(readBack().found, tarvFILE_NOT_FOUND) << "no output was made";
  }
}

TEST_F(SelectRidTest, AnInputThatIsNoStoredRelationFailsTheOperator) {
  RelationWorld w(1, 1);
  w.session.catObj = &catalog;
  std::vector<rid_t> rids;
  w.makeFile(0, "db.R", {row(1, 0)}, &rids);
  // The id names an existing record, so the refusal can only come from the input being a network
  // file.
  auto op = selectRid(oidOf(w, rids[0]), true, nullptr, tarv_op_t::NET_FILE);
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(row_text(tarvCORRUPT_ARG_DATA)), std::string::npos) << r.errorText;
}

}  // namespace select_tests
}  // namespace
