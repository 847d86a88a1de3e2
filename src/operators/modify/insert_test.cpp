// Insert through the factory of a data server of this process: the message
// with and without index names and large stores, the tuple stored with its
// index entries and the file made regular, inserted rows deleted again, and
// large values made again in the relation's own stores (a chunked array
// copied, an external one loaded from its data file beneath the data root
// only), read back once every record of their source is gone.
#include "modify/insert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "array_types.h"
#include "ascii_reader.h"
#include "data_source.h"
#include "error_table.h"
#include "indexed_file_stream.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "mem_access.h"
#include "modify/delete.h"
#include "modify_fixture.h"
#include "n_array_adt.h"
#include "proj_list.h"
#include "string_adt.h"

namespace {

using operators_testing::inSession;
using operators_testing::LargeModifyTest;
using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// The constants as an insert's values, named after relation's attributes.
void valuesOf(ProjList& list, const std::vector<AttrRec>& attrs,
              const std::vector<baseAdt*>& values) {
  list.initialize(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    auto* e = new PredExpr;
    ASSERT_EQ(e->put(values[i]), 0);
    // Values beyond the relation's attributes get a filler name, so that a list that is too long
    // can be built at all and its refusal is left to pack.
    const char* name = i < attrs.size() ? attrs[i].name : "extra";
    ASSERT_EQ(list.put(name, e, NullStoreName), 0);
  }
}

// Adds two relations to the fixture's catalog: P, with neither index nor large attribute, and BIG,
// whose array attribute t has stores. R, indexed on a, covers the remaining shape of message.
class InsertTest : public LargeModifyTest {
 protected:
  void SetUp() override {
    LargeModifyTest::SetUp();
    using T = AdtInfo;
    rels.add("P", {{"a", T::_Int4Adt, true}, {"s", T::_StringAdt, false}}, 3);
    rels.add("BIG", {{"a", T::_Int4Adt, true}, {"t", T::_Int4ArrayAdt, false}}, 4);
    rels.partitioned.insert("BIG");
    // Without this entry pack would fail for BIG with tarvSTORE_NOT_FOUND, as it does for NOSTORE
    // below.
    rels.storesFor("BIG", "t");
  }

  // An insert ready to pack or run on disk 0 of node 0. The list may go out of scope on return
  // because initialize copies it. The placement is set by hand, as no scheduler runs here.
  std::unique_ptr<Insert> insertOf(const char* relation, const std::vector<baseAdt*>& values) {
    ProjList list;
    valuesOf(list, rels.attrsOf(relation), values);
    auto op = std::make_unique<Insert>();
    EXPECT_EQ(op->initialize(list, char_array_t(relation, ""), 0, 0), 0);
    op->setPlacement(placementOf({{0}}));
    return op;
  }
  void chunked(Int4ArrayAdt& v, uint32_t rows, uint32_t cols) {
    operators_testing::chunkedArray(v, rows, cols, source);
  }
  // Attribute t of a stored tuple of BIG read into value.
  void readBack(const RecordBytes& stored, Int4ArrayAdt& value) {
    const AttrRec& t = rels.attrsOf("BIG")[1];
    Tuple tuple;
    tuple.load(reinterpret_cast<const char*>(stored.data()), static_cast<uint32_t>(stored.size()));
    // The stored attribute refers to chunks kept as records elsewhere, so the array needs the
    // access object before its elements can be fetched.
    value.setAccessPtr(&access);
    ASSERT_EQ(RealOperator::extractAttr(&t, tuple, &value), 0);
  }
  static smlevel_3::sm_store_property_t propertyOf(RelationWorld& w, const stid_t& store) {
    // Starts as a property that none of the tests expects, so a failed query cannot pass for an
    // insert file or a regular one.
    smlevel_3::sm_store_property_t p = smlevel_3::t_temporary;
    inSession(w, [&] { EXPECT_FALSE(os_m::get_store_property(store, p).is_error()); });
    return p;
  }
};

// What a data server reads of an insert's message, item by item.
struct Group {
  std::string attribute;
  std::string index;  // "" for none
  std::unique_ptr<baseAdt> value;
  std::unique_ptr<baseAdt> stores;  // for a large attribute
};
struct Message {
  int32_t code = 0, fixed = 0, count = 0;
  std::string db, relation, loadDir;
  std::vector<Group> groups;
  uint32_t addr = 0;
  int32_t port = 0;
};
// Unpacks in the order start does, and takes the same two decisions from the attribute record: an
// index name if its index type is set, a stores value if its type is large. A change to the
// message's layout has to be made here too.
void readMessage(const Valise& packed, Message& m) {
  Valise v(packed.data(), packed.size(), Valise::Source::received);
  const char *db = nullptr, *rel = nullptr, *dir = nullptr;
  v.unpackAnInt(m.code);
  v.unpackAString(db);
  v.unpackAString(rel);
  v.unpackAnInt(m.fixed);
  v.unpackAnInt(m.count);
  // Checked before the count is used, since it drives the loop.
  ASSERT_EQ(v.error(), 0);
  m.db = db != nullptr ? db : "";
  m.relation = rel != nullptr ? rel : "";
  for (int i = 0; i < m.count; ++i) {
    Group g;
    AttrRec a;
    ASSERT_EQ(a.unpack(v), 0);
    g.attribute = a.name;
    if (a.idx.type != IndexRec::NoIndex) {
      const char* index = nullptr;
      v.unpackAString(index);
      g.index = index != nullptr ? index : "";
    }
    baseAdt* raw = nullptr;
    ASSERT_EQ(v.unpackAnAdt(raw), 0);
    g.value.reset(raw);
    if (tarvAdtInfo.isLarge(a.type)) {
      // raw still points at the value that g.value now owns and is overwritten here. A failure
      // returns before the reset below, so no object ends up with two owners.
      ASSERT_EQ(v.unpackAnAdt(raw), 0);
      g.stores.reset(raw);
    }
    m.groups.push_back(std::move(g));
  }
  v.unpackAUInt(m.addr);
  v.unpackAnInt(m.port);
  v.unpackAString(dir);
  ASSERT_EQ(v.error(), 0);
  // A null string is made visible as different text, so the test can tell it from the empty string
  // it requires.
  m.loadDir = dir != nullptr ? dir : "(null)";
  EXPECT_EQ(v.remaining(), 0u) << "the common part is packed apart";
}

TEST_F(InsertTest, TheMessageCarriesIndexNamesAndLargeStoresOnlyWhereTheAttributeHasThem) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Known numbers, to be found again behind the attribute groups.
  w.session.ftp_in_addr = 0x7f000001;
  w.session.ftp_port = 4711;
  Int4Adt one(1), two(2);
  StringAdt text;
  text.setStrVal("hello");
  Int4ArrayAdt array;
  ASSERT_NO_FATAL_FAILURE(chunked(array, 300, 300));
  struct Case {
    const char* relation;
    std::vector<baseAdt*> values;
    std::vector<std::string> indexes;
    int large;  // the attribute with stores, or -1
  };
  const Case cases[] = {
      {"P", {&one, &text}, {"", ""}, -1},
      {"R", {&one, &two}, {"R_A", ""}, -1},
      {"BIG", {&two, &array}, {"", ""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation);
    auto op = insertOf(c.relation, c.values);
    Valise packed;
    // pack takes the catalog from the thread it runs on, so it has to be called inside a session.
    // A failed ASSERT in the lambda leaves the lambda, not the test.
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      ASSERT_EQ(op->pack(packed), 0)
          << BaseErrorManager::MyErrorManager()->GetInternalErrorString();
    });
    Message m;
    ASSERT_NO_FATAL_FAILURE(readMessage(packed, m));
    EXPECT_EQ(m.code, tarv_op_t::INSERT);
    EXPECT_EQ(m.db, "db");
    EXPECT_EQ(m.relation, c.relation);
    EXPECT_EQ(m.fixed, rels.rec(c.relation).fixedObjLen);
    ASSERT_EQ(m.count, 2);
    for (int i = 0; i < 2; ++i) {
      const Group& g = m.groups[static_cast<size_t>(i)];
      EXPECT_EQ(g.attribute, rels.attrsOf(c.relation)[static_cast<size_t>(i)].name);
      EXPECT_EQ(g.index, c.indexes[static_cast<size_t>(i)]);
      ASSERT_NE(g.value, nullptr);
      // Types are compared for both attributes, but contents only for the first, below: it is an
      // INT in all three relations, so the cast there holds.
      EXPECT_EQ(g.value->myType().baseType(),
                c.values[static_cast<size_t>(i)]->myType().baseType());
      if (i != c.large) {
        EXPECT_EQ(g.stores, nullptr);
        continue;
      }
      const auto* stores = dynamic_cast<const LargeStoresAdt*>(g.stores.get());
      ASSERT_NE(stores, nullptr);
      EXPECT_STREQ(stores->name(0), "db.BIG_T0");
      EXPECT_STREQ(stores->name(1), "db.BIG_T1");
    }
    EXPECT_EQ(dynamic_cast<Int4Adt*>(m.groups[0].value.get())->getIntVal(),
              dynamic_cast<Int4Adt*>(c.values[0])->getIntVal());
    EXPECT_EQ(m.addr, 0x7f000001u);
    EXPECT_EQ(m.port, 4711);
    EXPECT_EQ(m.loadDir, "") << "no load directory travels as the empty string";
    EXPECT_EQ(op->statsEntry()->opcode, tarv_op_t::INSERT);
  }
}

// Not one value per attribute, or a large attribute whose stores the
// catalog lacks: refused when packed, nothing written.
TEST_F(InsertTest, APackThatCannotBeWholeWritesNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Indexed nowhere and given no stores, unlike BIG.
  rels.add("NOSTORE", {{"t", AdtInfo::_Int4ArrayAdt, false}}, 9);
  Int4Adt one(1);
  Int4ArrayAdt array;
  ASSERT_NO_FATAL_FAILURE(chunked(array, 300, 300));
  struct Case {
    const char* relation;
    std::vector<baseAdt*> values;
    int rc;
  };
  // R has two attributes, so one value is too few and three are too many. NOSTORE passes the count
  // and fails later, when its attribute record and value are already in the scratch message; v
  // must be empty even then.
  const Case cases[] = {
      {"R", {&one}, tarvPROJ_LIST_CORRUPT},
      {"R", {&one, &one, &one}, tarvPROJ_LIST_CORRUPT},
      {"NOSTORE", {&array}, tarvSTORE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relation) + " " + std::to_string(c.values.size()));
    auto op = insertOf(c.relation, c.values);
    Valise packed;
    // No expected code is -1, so a lambda that did not run would fail the comparison.
    int rc = -1;
    session_testing::run_session(w.session, [&](tarvthread_t&) { rc = op->pack(packed); });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(packed.size(), 0u);
  }
}

TEST_F(InsertTest, PlacesItsOneInstanceOnTheChosenNodeAndDisk) {
  ProjList none;
  none.initialize(-1);
  Insert op;
  ASSERT_EQ(op.initialize(none, char_array_t("R", ""), 3, 5), 0);
  bool fixed = false;
  Placement p;
  ASSERT_EQ(op.placementRequirement(fixed, p), 0);
  EXPECT_TRUE(fixed);
  EXPECT_EQ(p.count, 1u);
  // Nodes 0 to 2 get no disk and node 3 gets disk 5, the pair given to initialize.
  EXPECT_EQ(operators_testing::disksOf(p, 4), (std::vector<std::vector<int>>{{}, {}, {}, {5}}));
  EXPECT_EQ(op.outputSplit().code, tarv_op_t::IN_PLACE);
  EXPECT_EQ(op.numOfInputs(), 0);
  // The number is written out instead of the enumerator, so that a renumbering of the operation
  // codes, which travel in messages, is noticed.
  EXPECT_EQ(op.myOpCode(), 127);
}

// Two inserts of a = 1, each a record and an entry, the insert file made
// regular; a delete of a = 1 takes both; the index then finds nothing.
TEST_F(InsertTest, TwoInsertsThenADeleteLeaveTheFileAndItsIndexEmpty) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // No rows, but the file and its index both exist, which the insert needs to start.
  makeR(w, {});
  // An insert file until the session's transaction ends.
  inSession(w, [&] {
    ASSERT_FALSE(os_m::set_store_property(file, smlevel_3::t_insert_file).is_error());
  });
  // Confirms the starting point; otherwise the check for a regular file after the inserts could
  // pass without start having changed anything.
  ASSERT_EQ(propertyOf(w, file), smlevel_3::t_insert_file);
  Int4Adt one(1), ten(10), twenty(20);
  // Both rows have a = 1, so the index must accept a second entry under the same key. The second
  // insert also meets a file that the first has already made regular.
  for (baseAdt* b : {&ten, &twenty}) {
    auto op = insertOf("R", {&one, b});
    const auto r = w.run(*op);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const Statistics s = takeStats(w);
    EXPECT_EQ(s._objCnt, 1);
    EXPECT_EQ(s._bytesLoaded, static_cast<int32_t>(row(1, 10).size()));
  }
  EXPECT_EQ(propertyOf(w, file), smlevel_3::t_regular);
  Contents c = contents(w);
  EXPECT_EQ(c.records, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(c.keys, (std::vector<int32_t>{1, 1}));
  // The checks above see a alone; this one compares whole records, and so b too. Sorting removes
  // any dependence on the order in the file.
  EXPECT_EQ(operators_testing::sortedTexts(recordsOf(w, file)),
            operators_testing::sortedTexts({row(1, 10), row(1, 20)}));

  Delete del;
  ASSERT_EQ(del.initialize(*compare(0, AdtInfo::_eq, 1), char_array_t("R", "")), 0);
  del.setPlacement(placementOf({{0}}));
  const auto r = w.run(del);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(takeStats(w)._objCnt, -2);
  c = contents(w);
  EXPECT_TRUE(c.records.empty());
  EXPECT_TRUE(c.keys.empty());
  EXPECT_EQ(c.dangling, 0);
  // Becomes 0 once the scan is open, so an index that could not be opened is not mistaken for one
  // without entries.
  int found = -1;
  inSession(w, [&] {
    IndexedFileStream scan;
    ASSERT_EQ(scan.open(index, AdtInfo::AttrType(AdtInfo::_Int4Adt), AdtInfo::_eq, one,
                        IndexedFileStream::BTree),
              0);
    found = 0;
    for (;;) {
      rid_t rid;
      bool eof = false;
      ASSERT_EQ(scan.getNextRid(&rid, eof), 0);
      if (eof) break;
      ++found;
    }
    scan.close();
  });
  EXPECT_EQ(found, 0);
}

TEST_F(InsertTest, AnIndexMissingOnTheDiskStoresNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  // Makes the file without the index that the catalog still lists for a. The message therefore
  // names an index this disk lacks, and start fails while unpacking it, before execute.
  file = w.makeFile(0, "db.R", {});
  Int4Adt one(1);
  auto op = insertOf("R", {&one, &one});
  const auto r = w.run(*op);
  // The wait reports just that a data server failed; the cause has to be looked for in the error
  // text.
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvFILE_NOT_FOUND].message),
            std::string::npos)
      << r.errorText;
  dropStats(w);
  EXPECT_TRUE(recordsOf(w, file).empty());
}

// A chunked array (as a SETVAL result borrows its source's chunks) is
// copied: the stored value has records of its own in BIG's stores and reads
// back whole once every record of its source is gone.
TEST_F(InsertTest, AChunkedArrayIsCopiedAndReadsBackFromItsNewRecords) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  file = w.makeFile(0, "db.BIG", {});
  Int4ArrayAdt array;
  ASSERT_NO_FATAL_FAILURE(chunked(array, 400, 300));
  // Source chunks and the records the insert makes are kept in the same access object, so growth
  // past this count means that new chunks were written.
  const size_t sourceRecords = access.records.size();
  Int4Adt seven(7);
  auto op = insertOf("BIG", {&seven, &array});
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  dropStats(w);
  EXPECT_GT(access.records.size(), sourceRecords) << "records of its own";
  // Has to come before the read: a stored value that still shared a chunk with its source would
  // read correctly until the source is gone.
  dropSourceRecords();
  const std::vector<RecordBytes> stored = recordsOf(w, file);
  ASSERT_EQ(stored.size(), 1u);
  Int4ArrayAdt back;
  ASSERT_NO_FATAL_FAILURE(readBack(stored[0], back));
  ASSERT_TRUE(back.isChunked());
  EXPECT_EQ(back.dimSz(0), 400u);
  EXPECT_EQ(back.dimSz(1), 300u);
  // The column wraps at 300, so row 399 is read at column 99. The four expected values are 1, 0,
  // 201 and 400.
  for (uint32_t i : {0u, 1u, 200u, 399u}) {
    const uint32_t p[] = {i, i % 300};
    int x = -1;
    ASSERT_EQ(back.getVal(p, x), 0) << i;
    EXPECT_EQ(x, i == 1 ? 0 : static_cast<int>(i) + 1) << i;
  }
}

// An external array literal is loaded into BIG's stores from its data file
// beneath the data root; a name that leads out of it loads nothing, and
// the insert stores nothing.
TEST_F(InsertTest, AnExternalArrayLoadsFromBeneathTheDataRootOnly) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  file = w.makeFile(0, "db.BIG", {});
  const uint32_t rows = 300, cols = 300;
  std::string bytes(static_cast<size_t>(rows) * cols * 4, '\0');
  // Element k holds k, big-endian, in row order, so the element at row r and column c is 300 r +
  // c. The file has 90,000 elements, or 360,000 bytes.
  for (uint32_t i = 0; i < rows * cols; ++i) w_be::store32(bytes.data() + 4 * size_t{i}, i);
  // The same bytes go inside and outside the data root, so a refused name fails because of where
  // it leads and not because the file is absent or too short.
  for (const std::string& at : {dataRoot() + "/a.dat", root + "/out.dat"}) {
    std::ofstream(at, std::ios::binary) << bytes;
  }
  struct Case {
    std::string name;
    bool loads;
  };
  // The cases share one relation file, so the refused names come first: they must leave it empty,
  // and the single record found at the end is then that of a.dat.
  const Case cases[] = {{"../out.dat", false}, {root + "/out.dat", false}, {"a.dat", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Int4ArrayAdt array;
    // The literal gives the dimensions and then the quoted file name. Parsing it leaves the array
    // external, which the islocal check confirms, so the loading is left to the insert.
    std::istringstream text("<300, 300>;\"" + c.name + "\"");
    AsciiReader reader(text);
    reader.set_delimiter_scheme(&AsciiStream::tarv_string);
    ASSERT_EQ(array.adtAsciiToMem(reader), 0);
    ASSERT_FALSE(array.islocal());
    Int4Adt seven(7);
    auto op = insertOf("BIG", {&seven, &array});
    const auto r = w.run(*op);
    dropStats(w);
    const std::vector<RecordBytes> stored = recordsOf(w, file);
    if (!c.loads) {
      EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
      EXPECT_TRUE(stored.empty());
      continue;
    }
    ASSERT_EQ(r.wait, 0) << r.errorText;
    ASSERT_EQ(stored.size(), 1u);
    Int4ArrayAdt back;
    ASSERT_NO_FATAL_FAILURE(readBack(stored[0], back));
    ASSERT_TRUE(back.isChunked());
    for (uint32_t i : {0u, 150u, 299u}) {
      // Points on the diagonal from the top right to the bottom left, where swapped dimensions
      // would show: (0, 299) holds 299, (150, 149) holds 45149 and (299, 0) holds 89700.
      const uint32_t p[] = {i, 299 - i};
      int x = -1;
      ASSERT_EQ(back.getVal(p, x), 0) << i;
      EXPECT_EQ(x, static_cast<int>(i * cols + 299 - i)) << i;
    }
  }
}

// Every cut of an insert's message is refused on the data server, and
// nothing is stored.
TEST_F(InsertTest, ACutMessageStoresNothing) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  makeR(w, {});
  Int4Adt one(1), two(2);
  // R is used because its message also carries an index name, so the cuts fall on that item too.
  auto op = insertOf("R", {&one, &two});
  int cuts = 0, refused = 0;
  startCuts<Insert>(w, *op, cuts, refused);
  // Guards the comparison below, which would hold with no cuts made at all.
  EXPECT_GT(cuts, 10);
  EXPECT_EQ(refused, cuts);
  const Contents c = contents(w);
  // Records and index keys are checked separately, since a partly executed insert could leave one
  // without the other.
  EXPECT_TRUE(c.records.empty());
  EXPECT_TRUE(c.keys.empty());
}

}  // namespace
