// IndexedStore through the factory of a data server of this process: the
// message carries index names for the indexed attributes only, every stored
// tuple gets its entries, a missing index fails the instance before
// anything is stored, and its statistics are a Store's.
#include "access/indexed_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/store.h"
#include "framework/plan_placeholders.h"
#include "indexed_relations.h"
#include "integer_adt.h"
#include "interface/scan_index.h"
#include "local/local_ops.h"
#include "local/operator_factory.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "rid_element.h"
#include "store_lookup.h"
#include "tuple_processor.h"
#include "valise.h"
#include "w_endian.h"

namespace {
namespace indexed_store_tests {

using operators_testing::IndexedRelations;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// What IndexLook saw of one B+-tree over INT keys: per entry its key and
// the attribute value of the record its element names.
struct Entry {
  // The key comes from the index and recordValue from the record its element leads to; they agree
  // only if the entry points at a record holding that key.
  int32_t key;
  int32_t recordValue;
  bool operator==(const Entry& o) const { return key == o.key && recordValue == o.recordValue; }
  bool operator<(const Entry& o) const {
    return key != o.key ? key < o.key : recordValue < o.recordValue;
  }
};
// Filled by IndexLook::start() and read by the test after the run, which works because the data
// server runs in the same process.
std::map<std::string, std::vector<Entry>>& entriesSeen() {
  static std::map<std::string, std::vector<Entry>> s;
  return s;
}

// SCAN lent: reads every entry of the named indexes of its disk in the
// session's transaction; the record value is the INT at the offset given.
class IndexLook : public RealOperator {
 public:
  int numOfInputs() const override { return 0; }
  // Borrows the code of SCAN; entries() makes the factory build an IndexLook for that code while
  // the look runs.
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SCAN; }
  int collectStats(Valise&, bool) override { return 0; }
  int pack(Valise& v) override {
    v.packAnInt(myOpCode());
    v.packAnInt(static_cast<int32_t>(names.size()));
    for (const auto& [name, offset] : names) {
      v.packAString(name.c_str());
      v.packAnInt(offset);
    }
    return 0;
  }
  int start(Valise& v) override {
    int32_t n = 0;
    v.unpackAnInt(n);
    for (int32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      int32_t offset = 0;
      v.unpackAString(name);
      v.unpackAnInt(offset);
      // Tested before name becomes a map key, since a std::string can't be built from a null
      // pointer.
      if (name == nullptr) return tarvCORRUPT_ARG_DATA;
      std::vector<Entry>& out = entriesSeen()[name];
      // The lookup above has already made the map entry, so an index without entries shows up as
      // an empty vector. Clearing it keeps a second look at the same index from adding to the
      // first.
      out.clear();
      stid_t index;
      if (int e = LocalOps::mine().fnameToFid(name, index)) return e;
      // The bounds run from negative to positive infinity, so the scan visits the whole index,
      // negative keys included.
      scan_index_i scan(index, smlevel_0::ge, cvec_t::neg_inf, smlevel_0::le, cvec_t::pos_inf,
                        false, smlevel_0::t_cc_kvl);
      for (;;) {
        bool eof = false;
        if (scan.next(eof).is_error()) return tarvSM_ERROR;
        if (eof) break;
        int32_t key = 0;
        unsigned char element[kRidElementBytes];
        // The vectors only describe key and element; curr() writes the entry into those two
        // buffers through them.
        vec_t k(&key, sizeof key), el(element, sizeof element);
        uint32_t klen = sizeof key, elen = sizeof element;
        if (scan.curr(&k, klen, &el, elen).is_error()) return tarvSM_ERROR;
        FileInputStream in;
        Tuple t;
        if (int e = in.getTuple(loadRidElement(element), t, 0)) return e;
        // The record body holds the INT big-endian and needs converting, while the key from the
        // index is used as it comes. The value is read before oidUnpin(), while the record is
        // still pinned.
        const int32_t value = static_cast<int32_t>(w_be::load32(t.body() + offset));
        in.oidUnpin();
        out.push_back({key, value});
      }
    }
    return 0;
  }
  // Full index name, with the database in front, and the byte offset of the indexed attribute in
  // the tuple body.
  std::vector<std::pair<std::string, int32_t>> names;
};

class IndexedStoreTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    using T = AdtInfo;
    rels.add("IN", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 1);
    // Passed through: every attribute not null; rebuilt: b may be null.
    rels.add("KEPT", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 2);
    rels.add("OPEN", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, false}}, 3);
    rels.add("PLAIN", {{"a", T::_Int4Adt, true}, {"b", T::_Int4Adt, true}}, 4);
    // Maps a relation and attribute to the index name as the catalog gives it, without the
    // database; makeIndex() is called with the full name instead. Attribute a of OPEN has no
    // index, which gives the message test an attribute without a name.
    rels.indexes = {
        {{"KEPT", "a"}, "KEPT_A"}, {{"KEPT", "b"}, "KEPT_B"}, {{"OPEN", "b"}, "OPEN_B"}};
  }

  // Builds the body from the attributes of IN. The other relations have the same two INT columns,
  // so the records stored in them can be compared with these bytes directly. The bytes are copied
  // out because the Tuple ends with the function.
  RecordBytes row(int32_t a, int32_t b) {
    std::vector<AttrRec> attrs = rels.attrsOf("IN");
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("IN").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // A template, so that Store and IndexedStore get the same input, placement and output settings
  // and differ only in the operator under test.
  template <class Op>
  static std::unique_ptr<Op> store(const char* result) {
    // Not deleted here: the store takes over its input in initialize().
    auto* heap = new HeapFile;
    heap->outputName = "IN";
    heap->setPlacement(placementOf({{0}}));
    heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    auto s = std::make_unique<Op>();
    EXPECT_EQ(s->initialize(heap, char_array_t(result, ""), false, tarv_op_t::SELECT), 0);
    s->setPlacement(placementOf({{0}}));
    s->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
    return s;
  }
  std::vector<RecordBytes> records(RelationWorld& w, const char* name) {
    // A named local, so that the loan of the SCAN code lasts until the run below is over.
    operators_testing::LendCode lend(tarv_op_t::SCAN);
    operators_testing::StoreLookup look;
    look.names = {name};
    look.readRecords = true;
    look.setPlacement(placementOf({{0}}));
    EXPECT_EQ(w.run(look).wait, 0);
    return operators_testing::recordsSeen()[{0, name}];
  }
  std::map<std::string, std::vector<Entry>> entries(
      RelationWorld& w, std::vector<std::pair<std::string, int32_t>> names) {
    entriesSeen().clear();
    // The former maker is kept and put back after the run, since records() uses the same SCAN code
    // for another operator. The check on the run is an EXPECT, which doesn't leave the function,
    // so the maker is put back after a failed run too.
    const OperatorMaker before =
        setOperatorMaker(tarv_op_t::SCAN, [] { return static_cast<RealOperator*>(new IndexLook); });
    IndexLook look;
    look.names = std::move(names);
    look.setPlacement(placementOf({{0}}));
    EXPECT_EQ(w.run(look).wait, 0);
    (void)setOperatorMaker(tarv_op_t::SCAN, before);
    return entriesSeen();
  }
  void makeIndex(RelationWorld& w, const char* name) {
    w.inXct([&](bpthread_t&) {
      // Works on disk 0, the one disk the stores in these tests are placed on. ASSERT_EQ leaves
      // only the lambda, so the test itself goes on after a failure.
      const LocalOps ops(w.harness.world.rt, 0);
      stid_t s;
      ASSERT_EQ(ops.createIndex(name, AdtInfo::AttrType(AdtInfo::_Int4Adt), s), 0);
    });
  }
  // The queue holds plain pointers, so the entries are deleted before it is cleared. Tests call
  // this between runs because they expect exactly one entry after each.
  static void dropStats(RelationWorld& w) {
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }

  // Must stay ahead of rels, which is constructed from it; members are initialized in the order of
  // their declaration.
  FakeCatalog types;
  IndexedRelations rels{types};
};

TEST_F(IndexedStoreTest, TheMessageNamesTheIndexesOfTheIndexedAttributesOnly) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // pack() gets its catalog and database name from the calling thread, so it has to be called
  // inside a session.
  session_testing::run_session(w.session, [&](tarvthread_t&) {
    auto op = store<IndexedStore>("OPEN");
    Valise packed;
    ASSERT_EQ(op->pack(packed), 0) << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    int32_t code = 0, fixed = 0, n = 0;
    const char *db = nullptr, *in = nullptr, *out = nullptr;
    v.unpackAnInt(code);
    v.unpackAString(db);
    v.unpackAString(in);
    v.unpackAString(out);
    EXPECT_EQ(code, tarv_op_t::IDXSTORE);
    EXPECT_STREQ(db, "db");
    EXPECT_STREQ(in, "IN");
    EXPECT_STREQ(out, "OPEN");
    TupleProcessor proc;
    ASSERT_EQ(proc.unpack(v), 0);
    v.unpackAnInt(fixed);
    v.unpackAnInt(n);
    EXPECT_EQ(fixed, rels.rec("OPEN").fixedObjLen);
    ASSERT_EQ(n, 2);
    // Null means that no name may follow the attribute. If pack() wrote one for a, the unpacking
    // of b would start in the wrong place and fail the checks below.
    const char* wanted[2] = {nullptr, "OPEN_B"};
    for (int i = 0; i < 2; ++i) {
      AttrRec a;
      ASSERT_EQ(a.unpack(v), 0);
      EXPECT_STREQ(a.name, i == 0 ? "a" : "b");
      if (wanted[i] == nullptr) {
        EXPECT_EQ(a.idx.type, IndexRec::NoIndex);
        continue;
      }
      EXPECT_EQ(a.idx.type, IndexRec::BtreeIndex);
      const char* index = nullptr;
      v.unpackAString(index);
      EXPECT_STREQ(index, wanted[i]);
    }
    // Both start at 1, so the zeros expected below can only have come from the message.
    uint32_t addr = 1;
    int32_t port = 1;
    v.unpackAUInt(addr);
    v.unpackAnInt(port);
    EXPECT_EQ(v.error(), 0);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(port, 0);
  });
}

// Passed through (KEPT, both attributes indexed) or rebuilt (OPEN, b
// indexed): every stored record has one entry per index, keyed by its
// value; the statistics are those of a Store of the same input.
TEST_F(IndexedStoreTest, EveryStoredTupleHasItsEntriesAndTheStatisticsAreAStores) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // The value -5 occurs twice in a, so KEPT_A must hold two entries under one key. Negative
  // numbers, zero and 1 << 30 (1073741824) would show a wrong byte order or sign.
  const std::vector<RecordBytes> input = {row(-5, 50), row(7, -70), row(-5, 0), row(1 << 30, 3)};
  w.makeFile(0, "db.IN", input);
  for (const char* i : {"db.KEPT_A", "db.KEPT_B", "db.OPEN_B"}) makeIndex(w, i);
  // Offset of a in the body of a two-attribute tuple; b follows 4 bytes later, the size of an INT.
  const int32_t first = static_cast<int32_t>(Tuple::firstSlot(2));

  // The ordinary Store runs first on the same input, and its counts are the reference for both
  // cases below.
  auto plain = store<Store>("PLAIN");
  ASSERT_EQ(w.run(*plain).wait, 0);
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  const Statistics wanted = w.session.stats_queue.back()->updateStats;
  EXPECT_EQ(wanted._objCnt, 4);
  dropStats(w);

  struct Case {
    const char* result;
    std::vector<std::pair<std::string, int32_t>> indexes;  // name, its attribute's offset
  };
  const Case cases[] = {{"KEPT", {{"db.KEPT_A", first}, {"db.KEPT_B", first + 4}}},
                        {"OPEN", {{"db.OPEN_B", first + 4}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    auto op = store<IndexedStore>(c.result);
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    ASSERT_EQ(w.session.stats_queue.size(), 1u);
    const stats_entry_t* s = w.session.stats_queue.back();
    EXPECT_EQ(s->opcode, tarv_op_t::IDXSTORE);
    EXPECT_STREQ(s->resultExtentName, c.result);
    EXPECT_EQ(s->updateStats._objCnt, wanted._objCnt);
    EXPECT_EQ(s->updateStats._bytesLoaded, wanted._bytesLoaded);
    dropStats(w);

    const std::string full = std::string("db.") + c.result;
    // Compared in sorted form, so the test doesn't depend on the order in which the records are
    // read back.
    EXPECT_EQ(operators_testing::sortedTexts(records(w, full.c_str())),
              operators_testing::sortedTexts(input));
    for (const auto& [index, offset] : c.indexes) {
      SCOPED_TRACE(index);
      std::vector<Entry> got = entries(w, {{index, offset}})[index];
      std::vector<Entry> want;
      for (const RecordBytes& t : input) {
        const int32_t v = static_cast<int32_t>(w_be::load32(t.data() + offset));
        // Key and record value must both equal the input's value. For KEPT_B the sorted list is
        // -70, 0, 3, 50, each number standing twice in its entry.
        want.push_back({v, v});
      }
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
  }
}

// The index of a exists and that of b doesn't, so start() finds the first and fails on the second.
// That KEPT_A stays empty shows that the lookups are finished before the first insert.
TEST_F(IndexedStoreTest, AnIndexMissingOnTheDiskFailsBeforeAnythingIsStored) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.IN", {row(1, 10), row(2, 20)});
  makeIndex(w, "db.KEPT_A");  // KEPT_B is missing
  auto op = store<IndexedStore>("KEPT");
  const auto r = w.run(*op);
  // The coordinator reports only that a local server failed; the disk's own reason is looked for
  // in the error text.
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
            std::string::npos)
      << r.errorText;
  EXPECT_STREQ(InternalErrorMap::table[tarvFILE_NOT_FOUND].message,
               "File (extent or index) not found.");
  dropStats(w);
  // Neither the result file nor an entry was made.
  EXPECT_EQ(operators_testing::lookUpStore(w, 0, "db.KEPT").first, tarvFILE_NOT_FOUND);
  // The offset of 0 doesn't matter here: it is used only when an entry is found.
  EXPECT_TRUE(entries(w, {{"db.KEPT_A", 0}})["db.KEPT_A"].empty());
}

// execute() meets the end of the input on its first read and stores nothing, yet the result file
// must exist, since it is made when the streams are opened.
TEST_F(IndexedStoreTest, AnEmptyInputMakesTheFileAndNoEntry) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  w.makeFile(0, "db.IN", {});
  makeIndex(w, "db.OPEN_B");
  auto op = store<IndexedStore>("OPEN");
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 0);
  dropStats(w);
  EXPECT_EQ(operators_testing::lookUpStore(w, 0, "db.OPEN").first, 0);
  EXPECT_TRUE(records(w, "db.OPEN").empty());
  EXPECT_TRUE(entries(w, {{"db.OPEN_B", 0}})["db.OPEN_B"].empty());
}

}  // namespace indexed_store_tests
}  // namespace
